// The DLL's entry points: the COM server exports and the rundll32 entry points that
// register the add-in with Outlook for the current user.
#include <windows.h>
#include <ole2.h>

#include "AddIn.h"
#include "ComModule.h"
#include "DialogImpl.h"
#include "Registrar.h"
#include "Tandrel_h.h"
#include "helpers.h"
#include "trace.h"

COM_OBJECT_MAP_BEGIN(s_ObjectMap)
    COM_OBJECT_ENTRY(CLSID_AddIn, CAddIn)
COM_OBJECT_MAP_END()

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_hInstance = hInstance;
        g_ComModule.Init(s_ObjectMap, hInstance, &LIBID_Tandrel);
        DisableThreadLibraryCalls(hInstance);
        TraceInit("CL", "Tandrel.ini");
    } else if (reason == DLL_PROCESS_DETACH) {
        // At process exit the libraries our cached objects come from may be gone.
        if (reserved == NULL)
            g_ComModule.Term();
    }
    return TRUE;
}

STDAPI DllCanUnloadNow()
{
    const bool objectsAlive = g_ComModule.CanUnloadNow() != S_OK;
    // A box or dialog of the add-in waits for the user: its caller's code is on the stack.
    const bool boxesRunning = winlayer::CModalLoop::AnyRunning();
    return (objectsAlive || boxesRunning) ? S_FALSE : S_OK;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return g_ComModule.GetClassObject(rclsid, riid, ppv);
}

STDAPI DllRegisterServer()
{
    // Outlook marks an add-in as failed when its key names a class that is not
    // registered: the key comes last, and a failed step takes back what this call wrote
    // (a user without administrator rights fails on the type library or the class keys).
    // Only that: a registration or an add-in key that was there before stays as it was.
    HRESULT hr = S_OK;
    {
        RegistryJournal journal;
        hr = g_ComModule.WatchTypeLibKeys(journal);
        if (SUCCEEDED(hr))
            hr = g_ComModule.RegisterTypeLib();
        if (SUCCEEDED(hr))
            hr = g_ComModule.RegisterServer(FALSE);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "RegisterServer() failed: hr=%lx\n", hr);
            journal.Rollback();
            return hr;
        }
    }
    // The add-in key has no say in the result: the class and the type library do.
    RegisterAddin();
    return hr;
}

STDAPI DllUnregisterServer()
{
    UnregisterAddin();
    return g_ComModule.UnregisterServer(TRUE);
}

// rundll32 Tandrel.dll,RunDllRegisterAddin: Outlook's add-in key only, no COM class.
extern "C" void CALLBACK RunDllRegisterAddin(HWND, HINSTANCE, LPSTR, int)
{
    CoInitialize(NULL);
    RegisterAddin();
    CoUninitialize();
}

extern "C" void CALLBACK RunDllUnregisterAddin(HWND, HINSTANCE, LPSTR, int)
{
    CoInitialize(NULL);
    UnregisterAddin();
    CoUninitialize();
}
