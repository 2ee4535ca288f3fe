// Sink of one Outlook explorer; it takes itself out of the explorer map on Close.
#pragma once

#include <windows.h>
#include <ole2.h>

#include "ComDispatch.h"
#include "ComObject.h"
#include "OutlookInterfaces.h"
#include "Tandrel_h.h"

class CExplorerSink : public CComObjectRootEx<CComSingleThreadModel>,
                      public CComCoClass<CExplorerSink, &CLSID_ExplorerSink>,
                      public IDispatchImpl<IExplorerSink, &LIBID_Tandrel>
{
public:
    CExplorerSink();
    virtual ~CExplorerSink();

    COM_MAP_BEGIN(CExplorerSink)
        COM_MAP_ENTRY(IExplorerSink)
        COM_MAP_ENTRY_IID(IID_IDispatch, IExplorerSink)
        COM_MAP_ENTRY_IID(DIID_ExplorerEvents, IExplorerSink)
    COM_MAP_END()

    STDMETHOD(Connect)(IUnknown* ConnectionPoint);
    STDMETHOD(Disconnect)();
    STDMETHOD(get_ID)(long* pVal);
    STDMETHOD(put_ID)(long newVal);
    STDMETHOD(Activate)();
    STDMETHOD(FolderSwitch)();
    STDMETHOD(BeforeFolderSwitch)(IDispatch* NewFolder, VARIANT_BOOL* Cancel);
    STDMETHOD(ViewSwitch)();
    STDMETHOD(BeforeViewSwitch)(VARIANT NewView, VARIANT_BOOL* Cancel);
    STDMETHOD(Deactivate)();
    STDMETHOD(SelectionChange)();
    STDMETHOD(Close)();

    _Explorer* m_pExplorer;
    DWORD m_dwCookie;
    long m_lID;
};
