// Free helpers of the add-in: resources and language warnings, Outlook and MAPI access,
// shared-list location, item properties.
#pragma once

#include <windows.h>

// The module whose resources the add-in reads: DllMain sets it to the DLL; test
// programs that link the resources set it to their own executable.
extern HINSTANCE g_hInstance;

// ---- Resources and language warnings ----

// ---- Outlook and MAPI access ----

// ---- Shared-list location ----

// ---- Item property helpers ----
