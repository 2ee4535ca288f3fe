// The add-in object that Outlook connects: start-up (language module, Application sink,
// settings with the first-run dialogs, the watch on the shared list) and shutdown.
#pragma once

#include <windows.h>
#include <ole2.h>

#include "ComDispatch.h"
#include "ComObject.h"
#include "OutlookInterfaces.h"
#include "StoreSink.h"
#include "Tandrel_h.h"
#include "resource.h"

class CApplicationSink;

class CAddIn : public CComObjectRootEx<CComSingleThreadModel>,
               public CComCoClass<CAddIn, &CLSID_AddIn>,
               public IDispatchImpl<IAddIn, &LIBID_Tandrel>,
               public IDispatchImpl<IDTExtensibility2, &LIBID_AddInDesignerObjects>
{
public:
    CAddIn();
    virtual ~CAddIn();

    COM_REGISTRY_RESOURCE(IDR_ADDIN)

    COM_MAP_BEGIN(CAddIn)
        COM_MAP_ENTRY(IAddIn)
        COM_MAP_ENTRY_IID(IID_IDispatch, IAddIn)
        COM_MAP_ENTRY(IDTExtensibility2)
    COM_MAP_END()

    // IDTExtensibility2
    STDMETHOD(OnConnection)(IDispatch* Application, ext_ConnectMode ConnectMode, IDispatch* AddInInst,
                            SAFEARRAY** custom);
    STDMETHOD(OnDisconnection)(ext_DisconnectMode RemoveMode, SAFEARRAY** custom);
    STDMETHOD(OnAddInsUpdate)(SAFEARRAY** custom);
    STDMETHOD(OnStartupComplete)(SAFEARRAY** custom);
    STDMETHOD(OnBeginShutdown)(SAFEARRAY** custom);

    // IAddIn
    STDMETHOD(Startup)(IDispatch* Application);
    STDMETHOD(Shutdown)();
    STDMETHOD(get_LanguageID)(long* pVal);
    STDMETHOD(put_LanguageID)(long newVal);

    // Sets or ends the watch on the shared-list message by the update mode.
    HRESULT SetSharedCategoriesSink();
    // Starts the language module with the user's language.
    HRESULT getCurrentLanguage();

    // Outlook's Application object, one reference held; NULL while not started.
    IDispatch* m_pApplication;
    CComObject<CApplicationSink>* m_pApplicationSink;
    CStoreSink m_StoreSink;

private:
    HRESULT StartupSteps(IDispatch* Application);
    // Disconnects the Application sink, ends the watch, closes the language module and
    // lets Outlook's objects go.
    void Teardown();
    // The first-run dialogs, until settings load or the user declines.
    void RunFirstRun();
    void ChooseExistingList();
};

// The one add-in object of the process; NULL while none exists.
extern CAddIn* g_pAddin;

// Outlook's add-in key for the current user alone (registry script 214).
HRESULT RegisterAddin();
HRESULT UnregisterAddin();
