// Sink of one Outlook inspector: follows the item it showed when connected, and prunes
// the inspector map on activation, deactivation and close.
#pragma once

#include <windows.h>
#include <ole2.h>

#include "ComDispatch.h"
#include "ComObject.h"
#include "Item.h"
#include "OutlookInterfaces.h"
#include "Tandrel_h.h"

class CInspectorSink : public CComObjectRootEx<CComSingleThreadModel>,
                       public CComCoClass<CInspectorSink, &CLSID_InspectorSink>,
                       public IDispatchImpl<IInspectorSink, &LIBID_Tandrel>
{
public:
    CInspectorSink();
    virtual ~CInspectorSink();

    COM_MAP_BEGIN(CInspectorSink)
        COM_MAP_ENTRY(IInspectorSink)
        COM_MAP_ENTRY_IID(IID_IDispatch, IInspectorSink)
        COM_MAP_ENTRY_IID(DIID_InspectorEvents, IInspectorSink)
    COM_MAP_END()

    STDMETHOD(Connect)(IUnknown* ConnectionPoint);
    STDMETHOD(Disconnect)();
    STDMETHOD(get_Inspector)(IDispatch** pVal);
    STDMETHOD(get_ItemValid)(long* pVal);
    STDMETHOD(get_ID)(long* pVal);
    STDMETHOD(put_ID)(long newVal);
    STDMETHOD(Activate)();
    STDMETHOD(Deactivate)();
    STDMETHOD(Close)();

    HRESULT ConnectItem();
    HRESULT DisconnectItem();

    _Inspector* m_pInspector;
    DWORD m_dwCookie;
    CComObject<CItemSink>* m_pItemSink;
    long m_lID;
};
