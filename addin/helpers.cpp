#include <windows.h>

#include "helpers.h"
#include "trace.h"

HINSTANCE g_hInstance = NULL;

// ---- Resources and language warnings ----

#include <stdlib.h>
#include <string.h>

#include "LanguageSettings.h"
#include "resource.h"

std::string LoadResString(UINT uID)
{
    char buffer[1024];
    memset(buffer, 0, sizeof(buffer));
    LoadStringA(g_hInstance, uID, buffer, sizeof(buffer));
    buffer[sizeof(buffer) - 1] = '\0';
    return buffer;
}

void ShowLanguageError(HWND hOwner)
{
    char* text = NULL;
    std::string fallback;
    if (FAILED(GetLanguageText(&text, 78)) || text == NULL)
        fallback = LoadResString(IDS_LANGUAGE_WARNING);
    MessageBoxA(hOwner, text != NULL ? text : fallback.c_str(), "Tandrel", MB_ICONEXCLAMATION);
    free(text);
}

// ---- Outlook and MAPI access ----

// ---- Shared-list location ----

// ---- Item property helpers ----
