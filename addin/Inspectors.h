// Sink of Outlook's inspectors collection: every inspector, open or new, gets a sink of
// its own, filed in the inspector map.
#pragma once

#include <windows.h>
#include <ole2.h>

#include "ComDispatch.h"
#include "ComObject.h"
#include "OutlookInterfaces.h"
#include "Tandrel_h.h"

class CInspectorsSink : public CComObjectRootEx<CComSingleThreadModel>,
                        public CComCoClass<CInspectorsSink, &CLSID_InspectorsSink>,
                        public IDispatchImpl<IInspectorsSink, &LIBID_Tandrel>
{
public:
    CInspectorsSink();
    virtual ~CInspectorsSink();

    COM_MAP_BEGIN(CInspectorsSink)
        COM_MAP_ENTRY(IInspectorsSink)
        COM_MAP_ENTRY_IID(IID_IDispatch, IInspectorsSink)
        COM_MAP_ENTRY_IID(DIID_InspectorsEvents, IInspectorsSink)
    COM_MAP_END()

    STDMETHOD(Connect)(IUnknown* ConnectionPoint);
    STDMETHOD(Disconnect)();
    STDMETHOD(NewInspector)(IUnknown* Inspector);

    HRESULT ConnectExisting();
    // Traces whether Outlook has an active inspector (the message window's hourly log).
    void LogActiveInspector();

    _Inspectors* m_pInspectors;
    DWORD m_dwCookie;
};
