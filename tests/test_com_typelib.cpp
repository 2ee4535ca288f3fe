// The add-in's type library as Outlook sees it once registered: every interface, its
// methods in vtable order with their DISPIDs, parameters and help strings, and the
// coclasses.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ComDispatch.h"
#include "ComModule.h"
#include "ComObject.h"
#include "Tandrel_h.h"
#include "typelib_fixture.h"
#include "wine_paths.h"

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new TypeLibEnvironment);

std::string Narrow(const WCHAR* text)
{
    if (!text)
        return "";
    char buffer[512];
    if (!WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof(buffer), NULL, NULL))
        return "?";
    return buffer;
}

std::string TypeName(ITypeInfo* pInfo, const TYPEDESC& desc)
{
    switch (desc.vt) {
    case VT_PTR: return TypeName(pInfo, *desc.lptdesc) + "*";
    case VT_DISPATCH: return "IDispatch*";
    case VT_UNKNOWN: return "IUnknown*";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_I4: return "long";
    case VT_BSTR: return "BSTR";
    case VT_VARIANT: return "VARIANT";
    case VT_HRESULT: return "HRESULT";
    case VT_USERDEFINED: {
        ITypeInfo* pRef = NULL;
        std::string name = "?";
        if (SUCCEEDED(pInfo->GetRefTypeInfo(desc.hreftype, &pRef))) {
            BSTR bstr = NULL;
            if (SUCCEEDED(pRef->GetDocumentation(MEMBERID_NIL, &bstr, NULL, NULL, NULL)))
                name = Narrow(bstr);
            SysFreeString(bstr);
            pRef->Release();
        }
        return name;
    }
    default: return "vt" + std::to_string(desc.vt);
    }
}

std::string Flags(USHORT flags)
{
    std::string text;
    if (flags & PARAMFLAG_FIN)
        text += "in";
    if (flags & PARAMFLAG_FOUT)
        text += text.empty() ? "out" : ", out";
    if (flags & PARAMFLAG_FRETVAL)
        text += ", retval";
    return "[" + text + "]";
}

// "0xf005 method OptionsPagesAdd([in] IUnknown* Pages)", with "help" when there is one.
std::string Describe(ITypeInfo* pInfo, const FUNCDESC* pFunc)
{
    char id[16];
    if (pFunc->memid < 0)
        wsprintfA(id, "%ld", pFunc->memid);
    else
        wsprintfA(id, "0x%lx", pFunc->memid);
    const char* kind = pFunc->invkind == INVOKE_FUNC ? "method"
                       : pFunc->invkind == INVOKE_PROPERTYGET ? "get"
                       : pFunc->invkind == INVOKE_PROPERTYPUT ? "put" : "?";
    BSTR names[16] = {};
    UINT count = 0;
    pInfo->GetNames(pFunc->memid, names, 16, &count);
    std::string text = std::string(id) + " " + kind + " " + Narrow(names[0]) + "(";
    for (SHORT i = 0; i < pFunc->cParams; ++i) {
        const ELEMDESC& param = pFunc->lprgelemdescParam[i];
        if (i)
            text += ", ";
        text += Flags(param.paramdesc.wParamFlags) + " " + TypeName(pInfo, param.tdesc);
        // A property's put half shares its id with the get half, whose names the lookup
        // by id gives: its parameter names cannot be read apart.
        if (pFunc->invkind != INVOKE_PROPERTYPUT && static_cast<UINT>(i) + 1 < count)
            text += " " + Narrow(names[i + 1]);
    }
    text += ")";
    if (TypeName(pInfo, pFunc->elemdescFunc.tdesc) != "HRESULT")
        text += " returns " + TypeName(pInfo, pFunc->elemdescFunc.tdesc);
    for (UINT i = 0; i < count; ++i)
        SysFreeString(names[i]);
    BSTR help = NULL;
    if (SUCCEEDED(pInfo->GetDocumentation(pFunc->memid, NULL, &help, NULL, NULL)) && help && *help)
        text += " \"" + Narrow(help) + "\"";
    SysFreeString(help);
    return text;
}

struct ExpectedInterface
{
    const IID* piid;
    const char* name;
    const char* help;
    std::vector<std::string> functions;  // in vtable order after IDispatch
};

const std::vector<ExpectedInterface>& Interfaces()
{
    static const std::vector<ExpectedInterface> s_expected = {
        { &IID_IAddIn, "IAddIn", "IAddIn-Schnittstelle", {
            "0x1 method Startup([in] IDispatch* Application)",
            "0x2 method Shutdown()",
            "0x3 get LanguageID([out, retval] long* pVal) \"Eigenschaft LanguageID\"",
            "0x3 put LanguageID([in] long) \"Eigenschaft LanguageID\"",
        } },
        { &IID_IApplicationSink, "IApplicationSink", "IApplicationSink Interface", {
            "0x1 method Connect([in] IUnknown* ConnectionPoint)",
            "0x2 method Disconnect()",
            "0xf002 method ItemSend([in] IDispatch* Item, [in] VARIANT_BOOL* Cancel)",
            "0xf003 method NewMail()",
            "0xf004 method Reminder([in] IDispatch* Item)",
            "0xf005 method OptionsPagesAdd([in] IUnknown* Pages)",
            "0xf006 method Startup()",
            "0xf007 method Quit()",
        } },
        { &IID_IExplorersSink, "IExplorersSink", "IExplorersSink Interface", {
            "0x1 method Connect([in] IUnknown* ConnectionPoint)",
            "0x2 method Disconnect()",
            "0xf001 method NewExplorer([in] IUnknown* Explorer)",
        } },
        { &IID_IExplorerSink, "IExplorerSink", "IExplorerSink Interface", {
            "0x1 method Connect([in] IUnknown* ConnectionPoint)",
            "0x2 method Disconnect()",
            "0xa get ID([out, retval] long* pVal)",
            "0xa put ID([in] long)",
            "0xf001 method Activate()",
            "0xf002 method FolderSwitch()",
            "0xf003 method BeforeFolderSwitch([in] IDispatch* NewFolder, [in] VARIANT_BOOL* Cancel)",
            "0xf004 method ViewSwitch()",
            "0xf005 method BeforeViewSwitch([in] VARIANT NewView, [in] VARIANT_BOOL* Cancel)",
            "0xf006 method Deactivate()",
            "0xf007 method SelectionChange()",
            "0xf008 method Close()",
        } },
        { &IID_IInspectorsSink, "IInspectorsSink", "IInspectorsSink Interface", {
            "0x1 method Connect([in] IUnknown* ConnectionPoint)",
            "0x2 method Disconnect()",
            "0xf001 method NewInspector([in] IUnknown* Inspector)",
        } },
        { &IID_IInspectorSink, "IInspectorSink", "IInspectorSink Interface", {
            "0x1 method Connect([in] IUnknown* ConnectionPoint)",
            "0x2 method Disconnect()",
            "0x3 get Inspector([out, retval] IDispatch** pVal)",
            "0x4 get ItemValid([out, retval] long* pVal)",
            "0xa get ID([out, retval] long* pVal)",
            "0xa put ID([in] long)",
            "0xf001 method Activate()",
            "0xf006 method Deactivate()",
            "0xf008 method Close()",
        } },
        { &IID_IItemSink, "IItemSink", "IItemSink Interface", {
            "0x1 method Connect([in] IUnknown* ConnectionPoint)",
            "0x2 method Disconnect()",
            "0x3 get Item([out, retval] IDispatch** pVal)",
            "0xf003 method Open([in, out] VARIANT_BOOL* Cancel)",
            "0xf006 method CustomAction([in] IDispatch* Action, [in] IDispatch* Response, [in] VARIANT_BOOL* Cancel)",
            "0xf008 method CustomPropertyChange([in] BSTR Name)",
            "0xf468 method Forward([in] IDispatch* Forward, [in] VARIANT_BOOL* Cancel)",
            "0xf004 method Close([in] VARIANT_BOOL* Cancel)",
            "0xf009 method PropertyChange([in] BSTR Name)",
            "0xf001 method Read()",
            "0xf466 method Reply([in] IDispatch* Response, [in] VARIANT_BOOL* Cancel)",
            "0xf467 method ReplyAll([in] IDispatch* Response, [in] VARIANT_BOOL* Cancel)",
            "0xf005 method Send([in] VARIANT_BOOL* Cancel)",
            "0xf002 method Write([in] VARIANT_BOOL* Cancel)",
            "0xf00a method BeforeCheckNames([in] VARIANT_BOOL* Cancel)",
            "0xf00b method AttachmentAdd([in] IUnknown* Attachment)",
            "0xf00c method AttachmentRead([in] IUnknown* Attachment)",
            "0xf00d method BeforeAttachmentSave([in] IUnknown* Attachment, [in] VARIANT_BOOL* Cancel)",
        } },
        { &IID_IPropPage, "IPropPage", "IPropPage Interface", {
            "-518 get Caption([out, retval] BSTR* pVal)",
            "0x1 get Application([out, retval] IDispatch** pVal) \"Eigenschaft Application\"",
            "0x1 put Application([in] IDispatch*) \"Eigenschaft Application\"",
            "0x2 put AddIn([in] IDispatch*)",
        } },
        { &IID_ICategoryColorComboBox, "ICategoryColorComboBox", "ICategoryColorComboBox Interface", {} },
    };
    return s_expected;
}

class TypeLibTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_HRESULT_SUCCEEDED(LoadRegTypeLib(LIBID_Tandrel, 1, 0, 0, &m_pLib)); }
    void TearDown() override
    {
        if (m_pLib)
            m_pLib->Release();
    }
    ITypeLib* m_pLib = NULL;
};

TEST_F(TypeLibTest, LibraryHasItsIdVersionAndHelpString)
{
    TLIBATTR* pAttr = NULL;
    ASSERT_HRESULT_SUCCEEDED(m_pLib->GetLibAttr(&pAttr));
    EXPECT_TRUE(IsEqualGUID(LIBID_Tandrel, pAttr->guid));
    EXPECT_EQ(1, pAttr->wMajorVerNum);
    EXPECT_EQ(0, pAttr->wMinorVerNum);
    EXPECT_EQ(SYS_WIN32, pAttr->syskind);
    m_pLib->ReleaseTLibAttr(pAttr);
    BSTR name = NULL, help = NULL;
    ASSERT_HRESULT_SUCCEEDED(m_pLib->GetDocumentation(-1, &name, &help, NULL, NULL));
    EXPECT_EQ("Tandrel", Narrow(name));
    EXPECT_EQ("Tandrel 1.0 Typbibliothek", Narrow(help));
    SysFreeString(name);
    SysFreeString(help);
}

TEST_F(TypeLibTest, ResolvesTheNamesOutlookAndTheSinksUse)
{
    struct Case { const IID* piid; const WCHAR* name; DISPID expected; };
    const Case cases[] = {
        { &IID_IApplicationSink, L"OptionsPagesAdd", 0xF005 },
        { &IID_IPropPage, L"Caption", -518 },
        { &IID_IItemSink, L"Forward", 0xF468 },
        { &IID_IAddIn, L"LanguageID", 3 },
    };
    for (const Case& c : cases) {
        ITypeInfo* pInfo = NULL;
        ASSERT_HRESULT_SUCCEEDED(m_pLib->GetTypeInfoOfGuid(*c.piid, &pInfo));
        LPOLESTR name = const_cast<LPOLESTR>(c.name);
        DISPID id = 0;
        EXPECT_HRESULT_SUCCEEDED(pInfo->GetIDsOfNames(&name, 1, &id));
        EXPECT_EQ(c.expected, id) << Narrow(c.name);
        pInfo->Release();
    }
}

TEST_F(TypeLibTest, EveryInterfaceIsDualFromIDispatchWithItsMethodsInOrder)
{
    for (const ExpectedInterface& want : Interfaces()) {
        SCOPED_TRACE(want.name);
        ITypeInfo* pDispatch = NULL;
        ASSERT_HRESULT_SUCCEEDED(m_pLib->GetTypeInfoOfGuid(*want.piid, &pDispatch));
        TYPEATTR* pAttr = NULL;
        ASSERT_HRESULT_SUCCEEDED(pDispatch->GetTypeAttr(&pAttr));
        EXPECT_EQ(TKIND_DISPATCH, pAttr->typekind);
        const WORD dual = TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE;
        EXPECT_EQ(dual, pAttr->wTypeFlags & dual);
        pDispatch->ReleaseTypeAttr(pAttr);
        BSTR name = NULL, help = NULL;
        pDispatch->GetDocumentation(MEMBERID_NIL, &name, &help, NULL, NULL);
        EXPECT_EQ(want.name, Narrow(name));
        EXPECT_EQ(want.help, Narrow(help));
        SysFreeString(name);
        SysFreeString(help);

        // The vtable half of the dual interface.
        HREFTYPE hRef = 0;
        ITypeInfo* pVtbl = NULL;
        ASSERT_HRESULT_SUCCEEDED(pDispatch->GetRefTypeOfImplType(-1, &hRef));
        ASSERT_HRESULT_SUCCEEDED(pDispatch->GetRefTypeInfo(hRef, &pVtbl));
        ASSERT_HRESULT_SUCCEEDED(pVtbl->GetTypeAttr(&pAttr));
        EXPECT_EQ(TKIND_INTERFACE, pAttr->typekind);
        EXPECT_EQ(1, pAttr->cImplTypes);
        const WORD automation = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
        EXPECT_EQ(automation, pAttr->wTypeFlags & automation);
        WORD funcCount = pAttr->cFuncs;
        pVtbl->ReleaseTypeAttr(pAttr);

        ITypeInfo* pBase = NULL;
        ASSERT_HRESULT_SUCCEEDED(pVtbl->GetRefTypeOfImplType(0, &hRef));
        ASSERT_HRESULT_SUCCEEDED(pVtbl->GetRefTypeInfo(hRef, &pBase));
        ASSERT_HRESULT_SUCCEEDED(pBase->GetDocumentation(MEMBERID_NIL, &name, NULL, NULL, NULL));
        EXPECT_EQ("IDispatch", Narrow(name));
        SysFreeString(name);
        pBase->Release();

        std::vector<std::string> functions;
        for (WORD i = 0; i < funcCount; ++i) {
            FUNCDESC* pFunc = NULL;
            ASSERT_HRESULT_SUCCEEDED(pVtbl->GetFuncDesc(i, &pFunc));
            // Slots follow the three of IUnknown and the four of IDispatch.
            EXPECT_EQ(static_cast<SHORT>((7 + i) * sizeof(void*)), pFunc->oVft) << i;
            functions.push_back(Describe(pVtbl, pFunc));
            pVtbl->ReleaseFuncDesc(pFunc);
        }
        EXPECT_EQ(want.functions, functions);
        pVtbl->Release();
        pDispatch->Release();
    }
}

TEST_F(TypeLibTest, CoclassesImplementTheirInterfaceAsDefault)
{
    struct ExpectedCoclass { const CLSID* pclsid; const char* name; const char* help; bool creatable; const char* iface; };
    const ExpectedCoclass coclasses[] = {
        { &CLSID_AddIn, "AddIn", "AddIn Class", true, "IAddIn" },
        { &CLSID_ApplicationSink, "ApplicationSink", "ApplicationSink Class", false, "IApplicationSink" },
        { &CLSID_ExplorersSink, "ExplorersSink", "ExplorersSink Class", false, "IExplorersSink" },
        { &CLSID_InspectorsSink, "InspectorsSink", "InspectorsSink Class", false, "IInspectorsSink" },
        { &CLSID_InspectorSink, "InspectorSink", "InspectorSink Class", false, "IInspectorSink" },
        { &CLSID_ExplorerSink, "ExplorerSink", "ExplorerSink Class", false, "IExplorerSink" },
        { &CLSID_ItemSink, "ItemSink", "ItemSink Class", false, "IItemSink" },
        { &CLSID_PropPage, "PropPage", "PropPage Class", true, "IPropPage" },
        { &CLSID_CategoryColorComboBox, "CategoryColorComboBox", "CategoryColorComboBox Class", true,
          "ICategoryColorComboBox" },
    };
    for (const ExpectedCoclass& want : coclasses) {
        SCOPED_TRACE(want.name);
        ITypeInfo* pInfo = NULL;
        ASSERT_HRESULT_SUCCEEDED(m_pLib->GetTypeInfoOfGuid(*want.pclsid, &pInfo));
        TYPEATTR* pAttr = NULL;
        ASSERT_HRESULT_SUCCEEDED(pInfo->GetTypeAttr(&pAttr));
        EXPECT_EQ(TKIND_COCLASS, pAttr->typekind);
        EXPECT_EQ(want.creatable, (pAttr->wTypeFlags & TYPEFLAG_FCANCREATE) != 0);
        EXPECT_EQ(1, pAttr->cImplTypes);
        pInfo->ReleaseTypeAttr(pAttr);
        INT implFlags = 0;
        EXPECT_HRESULT_SUCCEEDED(pInfo->GetImplTypeFlags(0, &implFlags));
        EXPECT_TRUE(implFlags & IMPLTYPEFLAG_FDEFAULT);
        HREFTYPE hRef = 0;
        ITypeInfo* pIface = NULL;
        ASSERT_HRESULT_SUCCEEDED(pInfo->GetRefTypeOfImplType(0, &hRef));
        ASSERT_HRESULT_SUCCEEDED(pInfo->GetRefTypeInfo(hRef, &pIface));
        BSTR name = NULL, help = NULL;
        pIface->GetDocumentation(MEMBERID_NIL, &name, NULL, NULL, NULL);
        EXPECT_EQ(want.iface, Narrow(name));
        SysFreeString(name);
        pIface->Release();
        pInfo->GetDocumentation(MEMBERID_NIL, &name, &help, NULL, NULL);
        EXPECT_EQ(want.name, Narrow(name));
        EXPECT_EQ(want.help, Narrow(help));
        SysFreeString(name);
        SysFreeString(help);
        pInfo->Release();
    }
    // Nine interfaces and nine classes, nothing else.
    EXPECT_EQ(18u, m_pLib->GetTypeInfoCount());
}

std::string ReadDefault(const std::string& key)
{
    char data[MAX_PATH * 2] = "";
    LONG size = sizeof(data);
    if (RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), data, &size) != ERROR_SUCCESS)
        return "(missing)";
    return data;
}

std::string GuidText(REFGUID guid)
{
    WCHAR text[40];
    StringFromGUID2(guid, text, 40);
    return Narrow(text);
}

TEST(TypeLibRegistration, RegistersTheModuleFileAndTheInterfacesForAutomation)
{
    char modulePath[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(NULL, modulePath, MAX_PATH), 0u);
    std::string libKey = "TypeLib\\" + GuidText(LIBID_Tandrel) + "\\1.0";
    EXPECT_EQ("Tandrel 1.0 Typbibliothek", ReadDefault(libKey));
    EXPECT_EQ(modulePath, ReadDefault(libKey + "\\0\\win32"));
    for (const ExpectedInterface& want : Interfaces()) {
        std::string key = "Interface\\" + GuidText(*want.piid);
        EXPECT_EQ(want.name, ReadDefault(key));
        EXPECT_EQ(GuidText(LIBID_Tandrel), ReadDefault(key + "\\TypeLib"));
        // The standard automation marshaler.
        EXPECT_EQ("{00020424-0000-0000-C000-000000000046}", ReadDefault(key + "\\ProxyStubClsid32"));
    }
}

// A page-like object: its caption is read by DISPID, as Outlook reads a tab's title.
class CCaptionObject : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<IPropPage, &LIBID_Tandrel>
{
public:
    COM_MAP_BEGIN(CCaptionObject)
        COM_MAP_ENTRY(IPropPage)
        COM_MAP_ENTRY_IID(IID_IDispatch, IPropPage)
    COM_MAP_END()

    STDMETHOD(get_Caption)(BSTR* pVal)
    {
        *pVal = SysAllocString(L"Tandrel");
        return S_OK;
    }
    STDMETHOD(get_Application)(IDispatch** pVal)
    {
        *pVal = NULL;
        return S_OK;
    }
    STDMETHOD(put_Application)(IDispatch*) { return S_OK; }
    STDMETHOD(put_AddIn)(IDispatch*) { return S_OK; }
};

HRESULT ReadCaption(IDispatch* pDispatch, std::string* caption)
{
    DISPPARAMS none = { NULL, NULL, 0, 0 };
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = pDispatch->Invoke(-518, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, NULL, NULL);
    if (SUCCEEDED(hr) && V_VT(&result) == VT_BSTR)
        *caption = Narrow(V_BSTR(&result));
    VariantClear(&result);
    return hr;
}

TEST(TypeLibRegistration, UnregisterRemovesItAndMayRunTwice)
{
    CComObject<CCaptionObject>* pObject = NULL;
    ASSERT_HRESULT_SUCCEEDED(CComObject<CCaptionObject>::CreateInstance(&pObject));
    pObject->AddRef();
    IDispatch* pDispatch = static_cast<IPropPage*>(pObject);

    ASSERT_HRESULT_SUCCEEDED(g_ComModule.UnRegisterTypeLib());
    // Without the registered library no call reaches the object.
    std::string caption;
    EXPECT_HRESULT_FAILED(ReadCaption(pDispatch, &caption));
    EXPECT_EQ("", caption);
    ITypeLib* pLib = NULL;
    EXPECT_HRESULT_FAILED(LoadRegTypeLib(LIBID_Tandrel, 1, 0, 0, &pLib));
    EXPECT_EQ("(missing)", ReadDefault("TypeLib\\" + GuidText(LIBID_Tandrel) + "\\1.0"));
    EXPECT_EQ("(missing)", ReadDefault("Interface\\" + GuidText(IID_IApplicationSink)));
    EXPECT_HRESULT_SUCCEEDED(g_ComModule.UnRegisterTypeLib());

    ASSERT_HRESULT_SUCCEEDED(g_ComModule.RegisterTypeLib());
    ASSERT_HRESULT_SUCCEEDED(LoadRegTypeLib(LIBID_Tandrel, 1, 0, 0, &pLib));
    pLib->Release();
    EXPECT_HRESULT_SUCCEEDED(ReadCaption(pDispatch, &caption));
    EXPECT_EQ("Tandrel", caption);
    EXPECT_EQ(0u, pObject->Release());
}

TEST(TypeLibResource, TheDllCarriesTheLibraryAndTheRegistryScripts)
{
    std::string dll = UnixToWine(TANDREL_DLL_FILE);
    WCHAR path[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, dll.c_str(), -1, path, MAX_PATH);
    ITypeLib* pLib = NULL;
    ASSERT_HRESULT_SUCCEEDED(LoadTypeLibEx(path, REGKIND_NONE, &pLib));
    TLIBATTR* pAttr = NULL;
    ASSERT_HRESULT_SUCCEEDED(pLib->GetLibAttr(&pAttr));
    EXPECT_TRUE(IsEqualGUID(LIBID_Tandrel, pAttr->guid));
    EXPECT_EQ(1, pAttr->wMajorVerNum);
    EXPECT_EQ(0, pAttr->wMinorVerNum);
    pLib->ReleaseTLibAttr(pAttr);
    EXPECT_EQ(18u, pLib->GetTypeInfoCount());
    pLib->Release();

    // And both registry scripts.
    HMODULE hDll = LoadLibraryExA(dll.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, hDll);
    EXPECT_NE(nullptr, FindResourceA(hDll, MAKEINTRESOURCEA(101), "REGISTRY"));
    EXPECT_NE(nullptr, FindResourceA(hDll, MAKEINTRESOURCEA(214), "REGISTRY"));
    FreeLibrary(hDll);
}

}  // namespace
