// Resource ids of Tandrel.dll.
#pragma once

// ---- String table ----
#define IDS_PRODUCT_NAME        100
#define IDS_LANGUAGE_WARNING    101

// ---- Registration scripts and type library ----

// ---- Dialogs, controls, icons and bitmaps ----
