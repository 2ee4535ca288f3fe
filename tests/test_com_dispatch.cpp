// Events reach a sink as Outlook raises them: an event source calls Invoke with the
// event's DISPID on the sink it was advised with, and the dispatch implementation over
// the registered type library calls the sink's method of that DISPID.
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ComAdvise.h"
#include "ComDispatch.h"
#include "ComObject.h"
#include "OutlookInterfaces.h"
#include "Tandrel_h.h"
#include "typelib_fixture.h"

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new TypeLibEnvironment);

// Reads the count from what Release returns after a matching AddRef: an object held once goes 1,
// 2, 1 and the result is 1. The count is unchanged afterwards. The pointer must not be null and
// the object must be alive.
ULONG RefCount(IUnknown* p)
{
    p->AddRef();
    return p->Release();
}

// An object with nothing but IUnknown, handed to the sinks as an event argument.
class CPlainObject : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<ICategoryColorComboBox, &LIBID_Tandrel>
{
public:
    // The object also answers ICategoryColorComboBox and, through it, IDispatch. The tests can
    // therefore pass the same object as VT_DISPATCH or as VT_UNKNOWN.
    COM_MAP_BEGIN(CPlainObject)
        COM_MAP_ENTRY(ICategoryColorComboBox)
        COM_MAP_ENTRY_IID(IID_IDispatch, ICategoryColorComboBox)
    COM_MAP_END()
};

// An event source with one connection point, calling its sinks as Outlook does: through
// the sink's IDispatch for the event interface, arguments in reverse order.
class CEventSource : public CComObjectRootEx<CComSingleThreadModel>,
                     public IConnectionPointContainer,
                     public IConnectionPoint
{
public:
    // Container and connection point are one COM object here, so they share one reference count,
    // and a reference taken through GetUnknown() keeps both alive.
    COM_MAP_BEGIN(CEventSource)
        COM_MAP_ENTRY(IConnectionPointContainer)
        COM_MAP_ENTRY(IConnectionPoint)
    COM_MAP_END()

    CEventSource() : m_iid(IID_NULL), m_nextCookie(1) {}
    // Each entry still in the map owns the reference taken in Advise, so sinks that were never
    // unadvised are released here.
    ~CEventSource()
    {
        for (auto& entry : m_sinks)
            entry.second->Release();
    }

    STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints**) { return E_NOTIMPL; }
    STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP)
    {
        *ppCP = NULL;
        // The source knows a single event interface. m_iid starts as IID_NULL, so a test has to
        // set it before advising, or the lookup of a real event interface fails.
        if (!IsEqualIID(riid, m_iid))
            return CONNECT_E_NOCONNECTION;
        *ppCP = this;
        // The pointer handed out carries its own reference, which the caller releases.
        GetUnknown()->AddRef();
        return S_OK;
    }

    STDMETHOD(GetConnectionInterface)(IID* piid)
    {
        *piid = m_iid;
        return S_OK;
    }
    STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** pp)
    {
        *pp = this;
        GetUnknown()->AddRef();
        return S_OK;
    }
    STDMETHOD(Advise)(IUnknown* pUnk, DWORD* pdwCookie)
    {
        // Asks for the event interface itself, not for IDispatch, so a sink that does not answer
        // that IID is refused. The result can be held as IDispatch because a dispinterface has the
        // IDispatch vtable. The reference from QueryInterface is kept by the map until Unadvise or
        // the destructor.
        IDispatch* pSink = NULL;
        if (FAILED(pUnk->QueryInterface(m_iid, reinterpret_cast<void**>(&pSink))))
            return CONNECT_E_CANNOTCONNECT;
        // Cookies count up from 1, which leaves 0 to mean "not connected".
        m_sinks[m_nextCookie] = pSink;
        *pdwCookie = m_nextCookie++;
        return S_OK;
    }
    STDMETHOD(Unadvise)(DWORD dwCookie)
    {
        // A cookie that was never issued, or was already unadvised, is not found and changes
        // nothing.
        auto it = m_sinks.find(dwCookie);
        if (it == m_sinks.end())
            return CONNECT_E_NOCONNECTION;
        // Gives back the reference from Advise; this must come before the erase, which invalidates
        // the iterator.
        it->second->Release();
        m_sinks.erase(it);
        return S_OK;
    }
    STDMETHOD(EnumConnections)(IEnumConnections**) { return E_NOTIMPL; }

    // args in the order of the method's parameters.
    HRESULT Fire(DISPID dispid, VARIANT* args = NULL, UINT count = 0)
    {
        // Holds at most eight arguments, so count must not exceed 8. The elements are bitwise
        // copies that own nothing: strings and interface pointers still belong to the caller, and
        // the array is not cleared.
        VARIANT reversed[8];
        // DISPPARAMS wants the last parameter first. For ItemSend(Item, Cancel), args[0] is Item
        // and args[1] is Cancel, so reversed[0] becomes Cancel and reversed[1] Item.
        for (UINT i = 0; i < count; ++i)
            reversed[i] = args[count - 1 - i];
        DISPPARAMS params = { reversed, NULL, count, 0 };
        // With no sinks the result stays S_OK, which the test relies on after unadvising. With
        // several sinks the result of the last one is returned.
        HRESULT hr = S_OK;
        // A sink must not unadvise itself from within the event, because erasing the current entry
        // would invalidate this loop's iterator.
        for (auto& entry : m_sinks) {
            UINT argErr = 0;
            hr = entry.second->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, NULL, NULL,
                                      &argErr);
        }
        return hr;
    }

    size_t SinkCount() const { return m_sinks.size(); }

    // Public so that a test can choose the event interface before it advises.
    IID m_iid;

private:
    // Maps a cookie to a sink; each pointer owns one reference.
    std::map<DWORD, IDispatch*> m_sinks;
    DWORD m_nextCookie;
};

// Records the calls and arguments that arrive. The map answers DIID_ApplicationEvents with
// IApplicationSink, so the source's QueryInterface succeeds and its Invoke calls land in the
// IDispatch half of the dual interface. Without that entry Advise would return
// CONNECT_E_CANNOTCONNECT.
class CTestApplicationSink : public CComObjectRootEx<CComSingleThreadModel>,
                             public IDispatchImpl<IApplicationSink, &LIBID_Tandrel>
{
public:
    COM_MAP_BEGIN(CTestApplicationSink)
        COM_MAP_ENTRY(IApplicationSink)
        COM_MAP_ENTRY_IID(IID_IDispatch, IApplicationSink)
        COM_MAP_ENTRY_IID(DIID_ApplicationEvents, IApplicationSink)
    COM_MAP_END()

    STDMETHOD(Connect)(IUnknown*) { return Record("Connect"); }
    STDMETHOD(Disconnect)() { return Record("Disconnect"); }
    STDMETHOD(ItemSend)(IDispatch* Item, VARIANT_BOOL* Cancel)
    {
        // Stored without AddRef, as are the other argument pointers: they serve for comparing
        // addresses after the call and must not be dereferenced later.
        m_pDispatchArg = Item;
        m_pCancelArg = Cancel;
        if (Cancel)
            *Cancel = VARIANT_TRUE;  // shows the caller's own variable is reached
        return Record("ItemSend");
    }
    STDMETHOD(NewMail)() { return Record("NewMail"); }
    STDMETHOD(Reminder)(IDispatch* Item)
    {
        m_pDispatchArg = Item;
        return Record("Reminder");
    }
    STDMETHOD(OptionsPagesAdd)(IUnknown* Pages)
    {
        m_pUnknownArg = Pages;
        m_pagesRefs = Pages ? RefCount(Pages) : 0;
        return Record("OptionsPagesAdd");
    }
    STDMETHOD(Startup)() { return Record("Startup"); }
    STDMETHOD(Quit)() { return Record("Quit"); }

    // Appends the name and a semicolon, so one string shows which methods ran, how often and in
    // what order. It returns S_OK so that a handler can end with it.
    HRESULT Record(const char* name)
    {
        m_calls += name;
        m_calls += ";";
        return S_OK;
    }

    std::string m_calls;
    IDispatch* m_pDispatchArg = NULL;
    IUnknown* m_pUnknownArg = NULL;
    VARIANT_BOOL* m_pCancelArg = NULL;
    ULONG m_pagesRefs = 0;
};

// The counterpart for item events, with DIID_ItemEvents answered by IItemSink. Its DISPIDs overlap
// those of the application events but name other methods, which the item test uses to show that
// each sink goes by its own interface.
class CTestItemSink : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<IItemSink, &LIBID_Tandrel>
{
public:
    COM_MAP_BEGIN(CTestItemSink)
        COM_MAP_ENTRY(IItemSink)
        COM_MAP_ENTRY_IID(IID_IDispatch, IItemSink)
        COM_MAP_ENTRY_IID(DIID_ItemEvents, IItemSink)
    COM_MAP_END()

    STDMETHOD(Connect)(IUnknown*) { return Record("Connect"); }
    STDMETHOD(Disconnect)() { return Record("Disconnect"); }
    STDMETHOD(get_Item)(IDispatch** pVal)
    {
        *pVal = NULL;
        return Record("Item");
    }
    STDMETHOD(Open)(VARIANT_BOOL* Cancel)
    {
        // The incoming value has to be saved before the next line overwrites it; the test checks
        // both directions.
        m_cancelSeen = *Cancel;
        *Cancel = VARIANT_TRUE;
        return Record("Open");
    }
    STDMETHOD(CustomAction)(IDispatch*, IDispatch*, VARIANT_BOOL*) { return Record("CustomAction"); }
    STDMETHOD(CustomPropertyChange)(BSTR Name)
    {
        // The length comes from the BSTR itself, so embedded null characters would be kept. A null
        // BSTR is a valid empty string in COM and gets its own marker, to tell it from an
        // allocated empty one.
        m_text = Name ? std::wstring(Name, SysStringLen(Name)) : L"(null)";
        return Record("CustomPropertyChange");
    }
    STDMETHOD(Forward)(IDispatch*, VARIANT_BOOL*) { return Record("Forward"); }
    STDMETHOD(Close)(VARIANT_BOOL*) { return Record("Close"); }
    STDMETHOD(PropertyChange)(BSTR Name)
    {
        m_text = Name ? std::wstring(Name, SysStringLen(Name)) : L"(null)";
        return Record("PropertyChange");
    }
    STDMETHOD(Read)() { return Record("Read"); }
    STDMETHOD(Reply)(IDispatch* Response, VARIANT_BOOL* Cancel)
    {
        // Unlike Open, this method leaves Cancel as it is and records the address it was given.
        m_pDispatchArg = Response;
        m_pCancelArg = Cancel;
        return Record("Reply");
    }
    STDMETHOD(ReplyAll)(IDispatch*, VARIANT_BOOL*) { return Record("ReplyAll"); }
    STDMETHOD(Send)(VARIANT_BOOL* Cancel)
    {
        m_pCancelArg = Cancel;
        return Record("Send");
    }
    STDMETHOD(Write)(VARIANT_BOOL*) { return Record("Write"); }
    STDMETHOD(BeforeCheckNames)(VARIANT_BOOL*) { return Record("BeforeCheckNames"); }
    STDMETHOD(AttachmentAdd)(IUnknown* Attachment)
    {
        m_pUnknownArg = Attachment;
        return Record("AttachmentAdd");
    }
    STDMETHOD(AttachmentRead)(IUnknown*) { return Record("AttachmentRead"); }
    STDMETHOD(BeforeAttachmentSave)(IUnknown*, VARIANT_BOOL*) { return Record("BeforeAttachmentSave"); }

    HRESULT Record(const char* name)
    {
        m_calls += name;
        m_calls += ";";
        return S_OK;
    }

    std::string m_calls;
    std::wstring m_text;
    IDispatch* m_pDispatchArg = NULL;
    IUnknown* m_pUnknownArg = NULL;
    VARIANT_BOOL* m_pCancelArg = NULL;
    VARIANT_BOOL m_cancelSeen = 0;
};

// CreateInstance hands out an object with no reference yet, so the AddRef here makes the count 1.
// The caller owns that reference and ends with Release.
template <class T>
CComObject<T>* Make()
{
    CComObject<T>* p = NULL;
    EXPECT_HRESULT_SUCCEEDED(CComObject<T>::CreateInstance(&p));
    p->AddRef();
    return p;
}

// The variant refers to the caller's variable and holds no copy, so the variable must outlive
// every call that uses it.
VARIANT ByRefBool(VARIANT_BOOL* p)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BYREF | VT_BOOL;
    V_BOOLREF(&v) = p;
    return v;
}

// Takes no reference: the variant borrows the pointer. It must not go through VariantClear, which
// would release a reference that was never added.
VARIANT Dispatch(IDispatch* p)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_DISPATCH;
    V_DISPATCH(&v) = p;
    return v;
}

// Borrows its pointer in the same way, but is tagged VT_UNKNOWN, for parameters declared as
// IUnknown*.
VARIANT Unknown(IUnknown* p)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_UNKNOWN;
    V_UNKNOWN(&v) = p;
    return v;
}

// In ATL a CComObject locks its module for as long as it lives. Comparing the lock count before
// and after a test therefore exposes an object that was never destroyed.
class DispatchTest : public ::testing::Test
{
protected:
    void SetUp() override { m_baseLocks = g_ComModule.GetLockCount(); }
    void TearDown() override { EXPECT_EQ(m_baseLocks, g_ComModule.GetLockCount()); }
    LONG m_baseLocks = 0;
};

TEST_F(DispatchTest, ApplicationEventsReachTheMethodOfTheirDispid)
{
    CComObject<CTestApplicationSink>* pSink = Make<CTestApplicationSink>();
    CComObject<CEventSource>* pSource = Make<CEventSource>();
    // Has to be set before AtlAdvise, which looks up the connection point by this IID.
    pSource->m_iid = DIID_ApplicationEvents;
    CComObject<CPlainObject>* pPages = Make<CPlainObject>();
    CComObject<CPlainObject>* pItem = Make<CPlainObject>();
    EXPECT_EQ(1u, RefCount(pSink->GetUnknown()));

    DWORD cookie = 0;
    ASSERT_HRESULT_SUCCEEDED(AtlAdvise(pSource->GetUnknown(), pSink->GetUnknown(), DIID_ApplicationEvents, &cookie));
    EXPECT_NE(0u, cookie);
    // One reference is the test's and one the source's; a higher count would mean that AtlAdvise
    // kept one of its own.
    EXPECT_EQ(2u, RefCount(pSink->GetUnknown()));

    // Outlook hands its page collection as an IDispatch; the method takes IUnknown*.
    VARIANT pages = Dispatch(static_cast<IDispatch*>(pPages));
    EXPECT_HRESULT_SUCCEEDED(pSource->Fire(0xF005, &pages, 1));
    EXPECT_EQ("OptionsPagesAdd;", pSink->m_calls);
    // Equal to GetUnknown(), so the VT_DISPATCH argument arrived as the object's own IUnknown.
    EXPECT_EQ(pPages->GetUnknown(), pSink->m_pUnknownArg);
    EXPECT_EQ(1u, RefCount(pPages->GetUnknown()));  // nothing kept after the call

    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT args[2] = { Dispatch(static_cast<IDispatch*>(pItem)), ByRefBool(&cancel) };
    pSink->m_calls.clear();
    EXPECT_HRESULT_SUCCEEDED(pSource->Fire(0xF002, args, 2));
    EXPECT_EQ("ItemSend;", pSink->m_calls);
    EXPECT_EQ(static_cast<IDispatch*>(pItem), pSink->m_pDispatchArg);
    // The same address, not just the same value: the method writes straight into the caller's
    // variable, and nothing has to be copied back.
    EXPECT_EQ(&cancel, pSink->m_pCancelArg);
    EXPECT_EQ(VARIANT_TRUE, cancel);

    pSink->m_calls.clear();
    EXPECT_HRESULT_SUCCEEDED(pSource->Fire(0xF003));
    EXPECT_HRESULT_SUCCEEDED(pSource->Fire(0xF006));
    EXPECT_HRESULT_SUCCEEDED(pSource->Fire(0xF007));
    EXPECT_EQ("NewMail;Startup;Quit;", pSink->m_calls);

    // Ids the interface does not declare, such as those of a later Outlook, reach nothing.
    pSink->m_calls.clear();
    // 0xF001 and 0xF008 lie just outside the range 0xF002 to 0xF007 fired above, and 0x1234 is far
    // from it. Each must return an error without calling a method.
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, pSource->Fire(0xF008));
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, pSource->Fire(0xF001));
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, pSource->Fire(0x1234));
    EXPECT_EQ("", pSink->m_calls);

    ASSERT_HRESULT_SUCCEEDED(AtlUnadvise(pSource->GetUnknown(), DIID_ApplicationEvents, cookie));
    EXPECT_EQ(0u, pSource->SinkCount());
    EXPECT_EQ(1u, RefCount(pSink->GetUnknown()));
    // No sink is left, so Fire succeeds without calling anything, and the empty string confirms
    // it.
    EXPECT_HRESULT_SUCCEEDED(pSource->Fire(0xF003));
    EXPECT_EQ("", pSink->m_calls);

    EXPECT_EQ(1u, RefCount(pItem->GetUnknown()));
    pItem->Release();
    pPages->Release();
    pSource->Release();
    // Released last, after the source is gone, so a result of 0 shows that nobody else still held
    // the sink.
    EXPECT_EQ(0u, pSink->Release());
}

TEST_F(DispatchTest, ItemEventsConvertBstrObjectAndByReferenceArguments)
{
    CComObject<CTestItemSink>* pSink = Make<CTestItemSink>();
    CComObject<CEventSource>* pSource = Make<CEventSource>();
    pSource->m_iid = DIID_ItemEvents;
    CComObject<CPlainObject>* pObject = Make<CPlainObject>();
    DWORD cookie = 0;
    ASSERT_HRESULT_SUCCEEDED(AtlAdvise(pSource->GetUnknown(), pSink->GetUnknown(), DIID_ItemEvents, &cookie));

    VARIANT name;
    VariantInit(&name);
    V_VT(&name) = VT_BSTR;
    // The test owns this string. Since Fire passes borrowed copies, the same variant can be fired
    // twice and is cleared once, after the second call.
    V_BSTR(&name) = SysAllocString(L"Categories");
    EXPECT_HRESULT_SUCCEEDED(pSource->Fire(0xF009, &name, 1));
    EXPECT_EQ("PropertyChange;", pSink->m_calls);
    EXPECT_EQ(L"Categories", pSink->m_text);
    EXPECT_HRESULT_SUCCEEDED(pSource->Fire(0xF008, &name, 1));
    // The record was not cleared in between, so it holds both calls in order.
    EXPECT_EQ("PropertyChange;CustomPropertyChange;", pSink->m_calls);
    VariantClear(&name);

    // The same DISPID as the Application's OptionsPagesAdd means Send here.
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT byRef = ByRefBool(&cancel);
    pSink->m_calls.clear();
    EXPECT_HRESULT_SUCCEEDED(pSource->Fire(0xF005, &byRef, 1));
    EXPECT_EQ("Send;", pSink->m_calls);
    EXPECT_EQ(&cancel, pSink->m_pCancelArg);

    // [in, out]: the method sees the caller's value and its change comes back.
    cancel = VARIANT_FALSE;
    // A value that is neither VARIANT_TRUE nor VARIANT_FALSE, so finding VARIANT_FALSE afterwards
    // proves that Open read it from the caller. byRef still points at cancel and can be reused.
    pSink->m_cancelSeen = 0x55;
    EXPECT_HRESULT_SUCCEEDED(pSource->Fire(0xF003, &byRef, 1));
    EXPECT_EQ(VARIANT_FALSE, pSink->m_cancelSeen);
    EXPECT_EQ(VARIANT_TRUE, cancel);

    // Two arguments keep their order.
    VARIANT args[2] = { Dispatch(static_cast<IDispatch*>(pObject)), ByRefBool(&cancel) };
    pSink->m_calls.clear();
    EXPECT_HRESULT_SUCCEEDED(pSource->Fire(0xF466, args, 2));
    EXPECT_EQ("Reply;", pSink->m_calls);
    EXPECT_EQ(static_cast<IDispatch*>(pObject), pSink->m_pDispatchArg);
    EXPECT_EQ(&cancel, pSink->m_pCancelArg);

    // Covers an argument already tagged VT_UNKNOWN, where the application test passed VT_DISPATCH
    // for the same parameter type.
    VARIANT attachment = Unknown(pObject->GetUnknown());
    EXPECT_HRESULT_SUCCEEDED(pSource->Fire(0xF00B, &attachment, 1));
    EXPECT_EQ(pObject->GetUnknown(), pSink->m_pUnknownArg);

    pSink->m_calls.clear();
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, pSource->Fire(0xF00E));
    // 0xF007 is Quit for the application sink, but here it is a gap between Send at 0xF005 and
    // CustomPropertyChange at 0xF008.
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, pSource->Fire(0xF007));
    EXPECT_EQ("", pSink->m_calls);

    ASSERT_HRESULT_SUCCEEDED(AtlUnadvise(pSource->GetUnknown(), DIID_ItemEvents, cookie));
    // The object went through as a dispatch and as an unknown argument, and neither call left a
    // reference behind.
    EXPECT_EQ(1u, RefCount(pObject->GetUnknown()));
    pObject->Release();
    pSource->Release();
    EXPECT_EQ(0u, pSink->Release());
}

TEST_F(DispatchTest, TheDispatchHalfAnswersFromTheTypeLibrary)
{
    CComObject<CTestApplicationSink>* pSink = Make<CTestApplicationSink>();
    IDispatch* pDispatch = NULL;
    ASSERT_HRESULT_SUCCEEDED(pSink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&pDispatch)));

    UINT count = 0;
    EXPECT_HRESULT_SUCCEEDED(pDispatch->GetTypeInfoCount(&count));
    EXPECT_EQ(1u, count);
    ITypeInfo* pInfo = NULL;
    // Index 0 is the sole valid one, in line with the count of 1 above.
    EXPECT_EQ(DISP_E_BADINDEX, pDispatch->GetTypeInfo(1, 0, &pInfo));
    ASSERT_HRESULT_SUCCEEDED(pDispatch->GetTypeInfo(0, 0, &pInfo));
    TYPEATTR* pAttr = NULL;
    ASSERT_HRESULT_SUCCEEDED(pInfo->GetTypeAttr(&pAttr));
    // The type information describes the sink's dual interface, not the event interface it is
    // advised for.
    EXPECT_TRUE(IsEqualIID(IID_IApplicationSink, pAttr->guid));
    // The attributes belong to the type info and must be handed back before it is released.
    pInfo->ReleaseTypeAttr(pAttr);
    pInfo->Release();

    LPOLESTR names[] = { const_cast<LPOLESTR>(L"OptionsPagesAdd") };
    DISPID id = 0;
    EXPECT_HRESULT_SUCCEEDED(pDispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
    // The same DISPID that the application test fires for this method, so lookup by name and call
    // by id agree.
    EXPECT_EQ(0xF005, id);
    LPOLESTR unknownName[] = { const_cast<LPOLESTR>(L"NoSuchEvent") };
    EXPECT_EQ(DISP_E_UNKNOWNNAME, pDispatch->GetIDsOfNames(IID_NULL, unknownName, 1, 0, &id));
    // The IID parameter is reserved and has to be IID_NULL, even for a name that exists; Invoke
    // below refuses other values too.
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE, pDispatch->GetIDsOfNames(IID_IDispatch, names, 1, 0, &id));

    DISPPARAMS none = { NULL, NULL, 0, 0 };
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
              pDispatch->Invoke(0xF003, IID_IDispatch, 0, DISPATCH_METHOD, &none, NULL, NULL, NULL));
    // Differs from the refused call in the IID and in a locale other than 0, which does not
    // prevent the call. The single "NewMail;" below shows that the refused call never reached the
    // method.
    EXPECT_HRESULT_SUCCEEDED(pDispatch->Invoke(0xF003, IID_NULL, 0x0407, DISPATCH_METHOD, &none, NULL, NULL, NULL));
    EXPECT_EQ("NewMail;", pSink->m_calls);

    pDispatch->Release();
    EXPECT_EQ(0u, pSink->Release());
}

TEST_F(DispatchTest, AdviseFailuresLeaveTheSinkAlone)
{
    CComObject<CTestApplicationSink>* pSink = Make<CTestApplicationSink>();
    CComObject<CEventSource>* pSource = Make<CEventSource>();
    pSource->m_iid = DIID_ApplicationEvents;
    CComObject<CPlainObject>* pPlain = Make<CPlainObject>();
    CComObject<CTestItemSink>* pOther = Make<CTestItemSink>();

    // Starts at a value other than 0, so the check after the first failure proves that AtlAdvise
    // resets the cookie.
    DWORD cookie = 99;
    EXPECT_EQ(E_INVALIDARG, AtlAdvise(NULL, pSink->GetUnknown(), DIID_ApplicationEvents, &cookie));
    EXPECT_EQ(0u, cookie);
    EXPECT_EQ(E_INVALIDARG, AtlAdvise(pSource->GetUnknown(), NULL, DIID_ApplicationEvents, &cookie));
    EXPECT_EQ(E_POINTER, AtlAdvise(pSource->GetUnknown(), pSink->GetUnknown(), DIID_ApplicationEvents, NULL));
    // The failures move along the path of a connection: this object has no connection point
    // container, the next call asks the container for an interface it lacks, and the one after
    // that gets as far as the source's Advise.
    EXPECT_EQ(E_NOINTERFACE, AtlAdvise(pPlain->GetUnknown(), pSink->GetUnknown(), DIID_ApplicationEvents, &cookie));
    EXPECT_EQ(CONNECT_E_NOCONNECTION,
              AtlAdvise(pSource->GetUnknown(), pSink->GetUnknown(), DIID_ExplorerEvents, &cookie));
    // A sink that does not answer the event interface is refused by the source.
    EXPECT_EQ(CONNECT_E_CANNOTCONNECT,
              AtlAdvise(pSource->GetUnknown(), pOther->GetUnknown(), DIID_ApplicationEvents, &cookie));
    EXPECT_EQ(CONNECT_E_NOCONNECTION, AtlUnadvise(pSource->GetUnknown(), DIID_ApplicationEvents, 12345));
    EXPECT_EQ(E_INVALIDARG, AtlUnadvise(NULL, DIID_ApplicationEvents, 1));
    EXPECT_EQ(0u, pSource->SinkCount());
    // Counts of 1 show that the failed attempts released every interface they had obtained on the
    // way.
    EXPECT_EQ(1u, RefCount(pSink->GetUnknown()));
    EXPECT_EQ(1u, RefCount(pSource->GetUnknown()));

    pOther->Release();
    pPlain->Release();
    pSource->Release();
    pSink->Release();
}

// The shape of the add-in object: its own dual interface and Office's connection
// interface, each with a dispatch half over its own library, which is not registered here.
class CTwoInterfaces : public CComObjectRootEx<CComSingleThreadModel>,
                       public IDispatchImpl<IAddIn, &LIBID_Tandrel>,
                       public IDispatchImpl<IDTExtensibility2, &LIBID_AddInDesignerObjects>
{
public:
    // Both bases derive from IDispatch, so a request for it has to be tied to one of them, here
    // IAddIn. The other dispatch half is reached through IDTExtensibility2.
    COM_MAP_BEGIN(CTwoInterfaces)
        COM_MAP_ENTRY(IAddIn)
        COM_MAP_ENTRY_IID(IID_IDispatch, IAddIn)
        COM_MAP_ENTRY(IDTExtensibility2)
    COM_MAP_END()

    STDMETHOD(Startup)(IDispatch*) { return Record("Startup"); }
    STDMETHOD(Shutdown)() { return Record("Shutdown"); }
    STDMETHOD(get_LanguageID)(long* pVal)
    {
        *pVal = 1031;
        return Record("get_LanguageID");
    }
    STDMETHOD(put_LanguageID)(long value)
    {
        m_language = value;
        return Record("put_LanguageID");
    }
    STDMETHOD(OnConnection)(IDispatch*, ext_ConnectMode mode, IDispatch*, SAFEARRAY**)
    {
        // Keeps the mode in the same field as the language, so the test can see that the argument
        // arrived.
        m_language = mode;
        return Record("OnConnection");
    }
    STDMETHOD(OnDisconnection)(ext_DisconnectMode, SAFEARRAY**) { return Record("OnDisconnection"); }
    STDMETHOD(OnAddInsUpdate)(SAFEARRAY**) { return Record("OnAddInsUpdate"); }
    STDMETHOD(OnStartupComplete)(SAFEARRAY**) { return Record("OnStartupComplete"); }
    STDMETHOD(OnBeginShutdown)(SAFEARRAY**) { return Record("OnBeginShutdown"); }

    HRESULT Record(const char* name)
    {
        m_calls += name;
        m_calls += ";";
        return S_OK;
    }
    std::string m_calls;
    long m_language = 0;
};

TEST_F(DispatchTest, EachDualInterfaceDispatchesThroughItsOwnLibrary)
{
    CComObject<CTwoInterfaces>* pObject = Make<CTwoInterfaces>();
    IDispatch* pDispatch = NULL;
    ASSERT_HRESULT_SUCCEEDED(pObject->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&pDispatch)));
    // The cast goes through IAddIn because a direct cast to IDispatch would be ambiguous with two
    // such bases.
    EXPECT_EQ(static_cast<IDispatch*>(static_cast<IAddIn*>(pObject)), pDispatch);

    // A property get and put by DISPID on the add-in's interface.
    VARIANT result;
    VariantInit(&result);
    DISPPARAMS none = { NULL, NULL, 0, 0 };
    // Get and put share DISPID 3; the flag decides which method runs. The declared long comes back
    // as VT_I4.
    ASSERT_HRESULT_SUCCEEDED(pDispatch->Invoke(3, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, NULL, NULL));
    EXPECT_EQ(VT_I4, V_VT(&result));
    EXPECT_EQ(1031, V_I4(&result));
    VARIANT value;
    VariantInit(&value);
    V_VT(&value) = VT_I2;  // converted to the declared long
    V_I2(&value) = 1036;
    // COM requires the new value of a property put to be passed as a named argument with this id,
    // hence one argument and one named argument in put.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put = { &value, &named, 1, 1 };
    ASSERT_HRESULT_SUCCEEDED(pDispatch->Invoke(3, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, NULL, NULL, NULL));
    EXPECT_EQ(1036, pObject->m_language);
    EXPECT_EQ("get_LanguageID;put_LanguageID;", pObject->m_calls);

    // Office's library is not registered: its dispatch half fails, its vtable works.
    IDTExtensibility2* pExtensibility = NULL;
    ASSERT_HRESULT_SUCCEEDED(
        pObject->QueryInterface(IID_IDTExtensibility2, reinterpret_cast<void**>(&pExtensibility)));
    pObject->m_calls.clear();
    // The dispatch half needs its type library to map the DISPID to a method, so the call fails
    // before OnConnection or another method is reached.
    EXPECT_HRESULT_FAILED(pExtensibility->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, NULL, NULL, NULL));
    EXPECT_EQ("", pObject->m_calls);
    // A direct vtable call needs no type information and works without the registered library.
    EXPECT_HRESULT_SUCCEEDED(pExtensibility->OnConnection(NULL, ext_cm_Startup, NULL, NULL));
    EXPECT_EQ(ext_cm_Startup, pObject->m_language);
    EXPECT_EQ("OnConnection;", pObject->m_calls);

    pExtensibility->Release();
    pDispatch->Release();
    // Make and the two QueryInterface calls took three references, so the third Release must reach
    // 0.
    EXPECT_EQ(0u, pObject->Release());
}

}  // namespace
