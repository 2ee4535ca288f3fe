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

// ---- Options page (500-599) ----
