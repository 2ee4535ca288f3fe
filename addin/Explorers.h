// Sink of Outlook's explorers collection: every explorer, open or new, gets a sink of
// its own, filed in the explorer map.
#pragma once

#include <windows.h>
#include <ole2.h>

#include "ComDispatch.h"
#include "ComObject.h"
#include "OutlookInterfaces.h"
#include "Tandrel_h.h"

class CExplorersSink : public CComObjectRootEx<CComSingleThreadModel>,
                       public CComCoClass<CExplorersSink, &CLSID_ExplorersSink>,
                       public IDispatchImpl<IExplorersSink, &LIBID_Tandrel>
{
public:
    CExplorersSink();
    virtual ~CExplorersSink();

    COM_MAP_BEGIN(CExplorersSink)
        COM_MAP_ENTRY(IExplorersSink)
        COM_MAP_ENTRY_IID(IID_IDispatch, IExplorersSink)
        COM_MAP_ENTRY_IID(DIID_ExplorersEvents, IExplorersSink)
    COM_MAP_END()

    STDMETHOD(Connect)(IUnknown* ConnectionPoint);
    STDMETHOD(Disconnect)();
    STDMETHOD(NewExplorer)(IUnknown* Explorer);

    // A sink for every explorer already open.
    HRESULT ConnectExisting();

    _Explorers* m_pExplorers;
    DWORD m_dwCookie;
};
