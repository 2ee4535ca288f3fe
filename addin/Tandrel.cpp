// The DLL's entry points.
#include <windows.h>

#include "helpers.h"
#include "trace.h"



extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        g_hInstance = hInstance;
        DisableThreadLibraryCalls(hInstance);
        TraceInit("CL", "Tandrel.ini");
    }
    return TRUE;
}
