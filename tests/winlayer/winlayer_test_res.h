// Ids of the window layer's test dialog.
#pragma once

#define IDD_WL_TEST    1000
#define IDC_WL_EDIT    1001
#define IDC_WL_BUTTON  1002
#define IDC_WL_LIST    1003
#define IDC_WL_LINK    1004
#define IDC_WL_COMBO   1005
