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
// This group's dialog, control and icon numbers are fixed and lie below 300; icons share
// numbers with controls, which is fine for resources of different types.
#define IDD_EDIT_CATEGORIES         211
#define IDC_EDITCAT_DELETE          220
#define IDC_EDITCAT_ADD             221
#define IDC_EDITCAT_COLOR           223
#define IDC_EDITCAT_NAME            224
#define IDC_EDITCAT_LIST            268
#define IDC_EDITCAT_STATIC_NAME     269
#define IDC_EDITCAT_STATIC_COLOR    272

// The colour picker (no caller opens it): button 281 is no colour, then colours 0 to 24.
#define IDD_CATEGORY_COLORS         299
#define IDC_PICKER_NO_COLOR         281
#define IDC_PICKER_COLOR_00         282
#define IDC_PICKER_COLOR_01         283
#define IDC_PICKER_COLOR_02         284
#define IDC_PICKER_COLOR_03         285
#define IDC_PICKER_COLOR_04         286
#define IDC_PICKER_COLOR_05         287
#define IDC_PICKER_COLOR_06         288
#define IDC_PICKER_COLOR_07         289
#define IDC_PICKER_COLOR_08         290
#define IDC_PICKER_COLOR_09         291
#define IDC_PICKER_COLOR_10         297
#define IDC_PICKER_COLOR_11         298
#define IDC_PICKER_COLOR_12         299
#define IDC_PICKER_COLOR_13         300
#define IDC_PICKER_COLOR_14         301
#define IDC_PICKER_COLOR_15         307
#define IDC_PICKER_COLOR_16         308
#define IDC_PICKER_COLOR_17         309
#define IDC_PICKER_COLOR_18         310
#define IDC_PICKER_COLOR_19         311
#define IDC_PICKER_COLOR_20         312
#define IDC_PICKER_COLOR_21         313
#define IDC_PICKER_COLOR_22         314
#define IDC_PICKER_COLOR_23         315
#define IDC_PICKER_COLOR_24         316

// Colour icons in image order: no colour, then colours 0 to 24 (image = colour + 1).
#define IDI_COLOR_NONE              293
#define IDI_COLOR_00                287
#define IDI_COLOR_01                284
#define IDI_COLOR_02                285
#define IDI_COLOR_03                278
#define IDI_COLOR_04                281
#define IDI_COLOR_05                289
#define IDI_COLOR_06                283
#define IDI_COLOR_07                267
#define IDI_COLOR_08                286
#define IDI_COLOR_09                282
#define IDI_COLOR_10                288
#define IDI_COLOR_11                266
#define IDI_COLOR_12                280
#define IDI_COLOR_13                269
#define IDI_COLOR_14                277
#define IDI_COLOR_15                276
#define IDI_COLOR_16                273
#define IDI_COLOR_17                274
#define IDI_COLOR_18                279
#define IDI_COLOR_19                270
#define IDI_COLOR_20                290
#define IDI_COLOR_21                272
#define IDI_COLOR_22                268
#define IDI_COLOR_23                275
#define IDI_COLOR_24                271

// ---- Folder tree, select-message, create-folder, create-shared-list dialogs (400-499) ----
// This group's dialog, control and icon numbers are fixed ones, outside 400-499.
#define IDD_SELECT_CAT_MSG              213
#define IDD_CREATE_CAT_MSG              303
#define IDD_CREATE_FOLDER               304
#define IDC_FOLDER_TREE                 266
#define IDC_SELECT_MSG_PREVIEW          270
#define IDC_SELECT_MSG_LIST             271
#define IDC_CREATE_CAT_MSG_SUBJECT      288
#define IDC_CREATE_CAT_MSG_STATIC_FOLDER 289
#define IDC_CREATE_CAT_MSG_NEW_FOLDER   290
#define IDC_CREATE_CAT_MSG_STATIC_SUBJECT 291
#define IDC_CREATE_CAT_MSG_HINTS        292
#define IDC_CREATE_FOLDER_NAME          293
#define IDC_CREATE_FOLDER_STATIC_NAME   295
// Folder tree icons (16x16, 32-bit with mask).
#define IDI_FOLDER_229  229
#define IDI_FOLDER_MAIL 230
#define IDI_FOLDER_APPOINTMENT 231
#define IDI_FOLDER_CONTACT 232
#define IDI_FOLDER_233  233
#define IDI_FOLDER_234  234
#define IDI_FOLDER_ACTIVITY 235
#define IDI_FOLDER_236  236
#define IDI_FOLDER_237  237
#define IDI_FOLDER_238  238
#define IDI_FOLDER_239  239
#define IDI_FOLDER_240  240
#define IDI_FOLDER_241  241
#define IDI_FOLDER_242  242
#define IDI_FOLDER_243  243
#define IDI_FOLDER_244  244
#define IDI_FOLDER_STICKYNOTE 245
#define IDI_FOLDER_246  246
#define IDI_FOLDER_247  247
#define IDI_STORE_PROVIDER 248
#define IDI_FOLDER_TASK 249
#define IDI_STORE_250   250
#define IDI_STORE_251   251
#define IDI_STORE       252
#define IDI_STORE_DEFAULT 253
#define IDI_STORE_254   254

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
// The page's ids are fixed by the page's design and lie in 200-299: dialog and control
// ids are separate name spaces from those of the other sections' dialogs.
#define IDD_PROPPAGE                      201
#define IDC_PAGE_RADIO_UPDATE_AUTO        203
#define IDC_PAGE_RADIO_UPDATE_REQUEST     204
#define IDC_PAGE_RADIO_UPDATE_MANUAL      205
#define IDC_PAGE_GRP_AUTO_SYNC            206
#define IDC_PAGE_SHARED_CAT_LIST_NAME     207
#define IDC_PAGE_BUTTON_OPEN              208
#define IDC_PAGE_GRP_SHARED_CAT_LIST      210
#define IDC_PAGE_BUTTON_START_UPDATE      211
#define IDC_PAGE_BUTTON_EDIT_CATEGORIES   225
#define IDC_PAGE_BANNER                   227
#define IDC_PAGE_GRP_MANUAL_UPDATE        228
#define IDC_PAGE_BUTTON_INFO              275
#define IDC_PAGE_BUTTON_HELP              276
#define IDC_PAGE_BUTTON_NEW               286
