// Free helpers of the add-in: resources and language warnings, Outlook and MAPI access,
// shared-list location, item properties.
#pragma once

#include <windows.h>

// The module whose resources the add-in reads: DllMain sets it to the DLL; test
// programs that link the resources set it to their own executable.
extern HINSTANCE g_hInstance;

// ---- Resources and language warnings ----

#include <string>

// A string resource of the add-in's module, at most 1023 characters; empty when missing.
std::string LoadResString(UINT uID);
// Tells the user that a dialog's language texts could not all be set.
void ShowLanguageError(HWND hOwner);

// ---- Outlook and MAPI access ----

// ---- Shared-list location ----

// ---- Item property helpers ----
