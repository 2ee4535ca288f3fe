// Resource ids of Tandrel.dll.
#pragma once

// ---- String table ----
#define IDS_PRODUCT_NAME        100
#define IDS_LANGUAGE_WARNING    101

// ---- Registration scripts and type library ----
#define IDR_ADDIN          101   // REGISTRY: the AddIn class and Outlook's add-in key
#define IDR_OUTLOOK_ADDIN  214   // REGISTRY: Outlook's add-in key alone

// ---- Dialogs, controls, icons and bitmaps ----
// Each group of windows keeps to its own id range and its own section below.

// ---- Colour controls and edit-categories dialog (300-399) ----

// ---- Folder tree, select-message, create-folder, create-shared-list dialogs (400-499) ----

// ---- First-run and about dialogs, shared icons and bitmaps (200-299) ----
// Made by make_shared_images.py: the product icon and the banner across the top of the
// options page, the first-run dialog and the about box.
#define IDI_TANDREL                     200
#define IDB_BANNER                      302   // fixed id outside the group's range
#define IDC_BANNER                      227   // the banner's picture control (about box, options page)
// About box
#define IDD_ABOUT                       291
#define IDC_STATIC_URL                  294
// First-run dialog
#define IDD_FIRST_RUN                   300   // fixed id outside the group's range
#define IDC_STATIC_FIRST_RUN_INFO       284
#define IDC_FIRSTRUN_CREATE_LIST        285
#define IDC_FIRSTRUN_CHOOSE_LIST        286
#define IDC_FIRSTRUN_NO_FIRST_RUN_DLG   287

// ---- Options page (500-599) ----
