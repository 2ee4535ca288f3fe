#include <windows.h>

#include "helpers.h"
#include "trace.h"

HINSTANCE g_hInstance = NULL;

// ---- Resources and language warnings ----

// ---- Outlook and MAPI access ----

// ---- Shared-list location ----

// ---- Item property helpers ----
