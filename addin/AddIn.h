// The add-in object that Outlook connects. Only what other parts reach through
// g_pAddin is declared here.
#pragma once

#include <windows.h>
#include <ole2.h>

class CAddIn {
public:
    // Outlook's Application object, one reference held; NULL while not started.
    IDispatch* m_pApplication;

    // Sets or ends the watch on the shared-list message by the update mode.
    HRESULT SetSharedCategoriesSink();
};

// The one add-in object of the process; NULL while none exists.
extern CAddIn* g_pAddin;
