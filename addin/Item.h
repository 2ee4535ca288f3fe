// Sink of one Outlook item's events; it only acknowledges them.
#pragma once

#include <windows.h>
#include <ole2.h>

#include "ComDispatch.h"
#include "ComObject.h"
#include "OutlookInterfaces.h"
#include "Tandrel_h.h"

class CItemSink : public CComObjectRootEx<CComSingleThreadModel>,
                  public CComCoClass<CItemSink, &CLSID_ItemSink>,
                  public IDispatchImpl<IItemSink, &LIBID_Tandrel>
{
public:
    CItemSink();
    virtual ~CItemSink();

    COM_MAP_BEGIN(CItemSink)
        COM_MAP_ENTRY(IItemSink)
        COM_MAP_ENTRY_IID(IID_IDispatch, IItemSink)
        COM_MAP_ENTRY_IID(DIID_ItemEvents, IItemSink)
    COM_MAP_END()

    STDMETHOD(Connect)(IUnknown* ConnectionPoint);
    STDMETHOD(Disconnect)();
    STDMETHOD(get_Item)(IDispatch** pVal);
    STDMETHOD(Open)(VARIANT_BOOL* Cancel);
    STDMETHOD(CustomAction)(IDispatch* Action, IDispatch* Response, VARIANT_BOOL* Cancel);
    STDMETHOD(CustomPropertyChange)(BSTR Name);
    STDMETHOD(Forward)(IDispatch* Forward, VARIANT_BOOL* Cancel);
    STDMETHOD(Close)(VARIANT_BOOL* Cancel);
    STDMETHOD(PropertyChange)(BSTR Name);
    STDMETHOD(Read)();
    STDMETHOD(Reply)(IDispatch* Response, VARIANT_BOOL* Cancel);
    STDMETHOD(ReplyAll)(IDispatch* Response, VARIANT_BOOL* Cancel);
    STDMETHOD(Send)(VARIANT_BOOL* Cancel);
    STDMETHOD(Write)(VARIANT_BOOL* Cancel);
    STDMETHOD(BeforeCheckNames)(VARIANT_BOOL* Cancel);
    STDMETHOD(AttachmentAdd)(IUnknown* Attachment);
    STDMETHOD(AttachmentRead)(IUnknown* Attachment);
    STDMETHOD(BeforeAttachmentSave)(IUnknown* Attachment, VARIANT_BOOL* Cancel);

    IDispatch* m_pItem;
    DWORD m_dwCookie;
};
