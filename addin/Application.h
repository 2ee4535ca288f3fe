// Sink of Outlook's application events: adds the options page whenever Outlook opens
// its options dialog; the other events are only acknowledged.
#pragma once

#include <windows.h>
#include <ole2.h>

#include "ComDispatch.h"
#include "ComObject.h"
#include "OutlookInterfaces.h"
#include "Tandrel_h.h"

class CApplicationSink : public CComObjectRootEx<CComSingleThreadModel>,
                         public CComCoClass<CApplicationSink, &CLSID_ApplicationSink>,
                         public IDispatchImpl<IApplicationSink, &LIBID_Tandrel>
{
public:
    CApplicationSink();
    virtual ~CApplicationSink();

    COM_MAP_BEGIN(CApplicationSink)
        COM_MAP_ENTRY(IApplicationSink)
        COM_MAP_ENTRY_IID(IID_IDispatch, IApplicationSink)
        COM_MAP_ENTRY_IID(DIID_ApplicationEvents, IApplicationSink)
    COM_MAP_END()

    // ConnectionPoint is Outlook's Application object itself.
    STDMETHOD(Connect)(IUnknown* ConnectionPoint);
    STDMETHOD(Disconnect)();
    STDMETHOD(ItemSend)(IDispatch* Item, VARIANT_BOOL* Cancel);
    STDMETHOD(NewMail)();
    STDMETHOD(Reminder)(IDispatch* Item);
    STDMETHOD(OptionsPagesAdd)(IUnknown* Pages);
    STDMETHOD(Startup)();
    STDMETHOD(Quit)();

    IDispatch* m_pApplication;
    DWORD m_dwCookie;
};

// Keeps the very pointer the caller passed, with one reference, whatever interface
// pointer QueryInterface for IID hands back (Outlook's cleanup counts on that object).
HRESULT HoldSameDispatch(IUnknown* pObject, REFIID iid, IDispatch** ppHeld);

// A late-bound call by member name: flags DISPATCH_METHOD or DISPATCH_PROPERTYGET, the
// arguments in their natural order (cArgs of them), the result into *pResult.
HRESULT InvokeByName(IDispatch* pObject, const WCHAR* name, WORD flags, VARIANT* pArgs, UINT cArgs,
                     VARIANT* pResult);
// A property of an object that is itself an object (NULL when the value is empty).
HRESULT GetDispatchProperty(IDispatch* pObject, const WCHAR* name, IDispatch** ppValue);
