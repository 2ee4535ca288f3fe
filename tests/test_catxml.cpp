// Outlook's XML category list: the document the writer builds, node by node, the
// reader's rules, external entities, and the temporary files on every path.
#include <windows.h>
#include <ole2.h>
#include <msxml2.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CatHandler.h"
#include "sync_fixture.h"
#include "wine_paths.h"

using synctest::SetText;
using synctest::XmlTempFiles;

namespace {

const IID s_iidIXMLDOMDocument =
    {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const CLSID s_clsidDOMDocument =
    {0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

std::wstring Text(BSTR b)
{
    return b ? std::wstring(b, SysStringLen(b)) : std::wstring();
}

// A DOM of the test's own, loaded from the writer's bytes through a file.
IXMLDOMDocument* LoadDocument(const std::string& bytes)
{
    std::string path = synctest::TempPath("tandrel_catxml_check.xml");
    synctest::WriteBytes(path, bytes);
    IXMLDOMDocument* doc = NULL;
    EXPECT_EQ(CoCreateInstance(s_clsidDOMDocument, NULL, CLSCTX_INPROC_SERVER,
                               s_iidIXMLDOMDocument, (void**)&doc),
              S_OK);
    if (!doc)
        return NULL;
    doc->put_async(VARIANT_FALSE);
    doc->put_preserveWhiteSpace(VARIANT_TRUE);
    std::wstring wpath(path.begin(), path.end());
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocString(wpath.c_str());
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(doc->load(source, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    VariantClear(&source);
    DeleteFileA(path.c_str());
    return doc;
}

std::wstring NodeName(IXMLDOMNode* node)
{
    BSTR name = NULL;
    node->get_nodeName(&name);
    std::wstring text = Text(name);
    SysFreeString(name);
    return text;
}

std::wstring NodeValue(IXMLDOMNode* node)
{
    VARIANT value;
    VariantInit(&value);
    node->get_nodeValue(&value);
    std::wstring text = value.vt == VT_BSTR ? Text(value.bstrVal) : L"<not a string>";
    VariantClear(&value);
    return text;
}

// Attribute names and values of an element, in document order: "name=value,...".
std::wstring Attributes(IXMLDOMNode* node)
{
    std::wstring text;
    IXMLDOMNamedNodeMap* map = NULL;
    node->get_attributes(&map);
    if (!map)
        return L"<none>";
    long n = 0;
    map->get_length(&n);
    for (long i = 0; i < n; ++i) {
        IXMLDOMNode* a = NULL;
        map->get_item(i, &a);
        // A namespace declaration is no attribute of the category. Wine counts one in
        // the map but does not hand it out.
        if (!a)
            continue;
        if (NodeName(a) == L"xmlns") {
            a->Release();
            continue;
        }
        if (!text.empty())
            text += L",";
        text += NodeName(a) + L"=" + NodeValue(a);
        a->Release();
    }
    map->Release();
    return text;
}

std::wstring NamespaceOf(IXMLDOMNode* node)
{
    BSTR ns = NULL;
    node->get_namespaceURI(&ns);
    std::wstring text = Text(ns);
    SysFreeString(ns);
    return text;
}

DOMNodeType Type(IXMLDOMNode* node)
{
    DOMNodeType type = NODE_INVALID;
    node->get_nodeType(&type);
    return type;
}

class CatXml : public testing::Test
{
protected:
    void SetUp() override { m_tempBefore = XmlTempFiles(); }
    void TearDown() override { EXPECT_EQ(XmlTempFiles(), m_tempBefore); }

    std::vector<std::string> m_tempBefore;
};

TEST_F(CatXml, DocumentHoldsOneElementPerCategoryBetweenLineBreaks)
{
    CCatHandler handler;
    ASSERT_EQ(handler.AddCat("Zed", 24L), S_OK);
    ASSERT_EQ(handler.AddCat("K\xE4se & Co", 5L), S_OK);
    ASSERT_EQ(handler.AddCat("none", -1L), S_OK);
    std::string text;
    ASSERT_EQ(handler.CategoriesAsXML(text), S_OK);
    // The name reaches the file as UTF-8, the ampersand escaped.
    EXPECT_NE(text.find("K\xC3\xA4se &amp; Co"), std::string::npos) << text;

    IXMLDOMDocument* doc = LoadDocument(text);
    ASSERT_NE(doc, nullptr);
    IXMLDOMNode* first = NULL;
    ASSERT_EQ(doc->get_firstChild(&first), S_OK);
    EXPECT_EQ(Type(first), NODE_PROCESSING_INSTRUCTION);
    EXPECT_EQ(NodeName(first), L"xml");
    first->Release();

    IXMLDOMElement* root = NULL;
    ASSERT_EQ(doc->get_documentElement(&root), S_OK);
    EXPECT_EQ(NodeName(root), L"categories");
    // Root and categories are in Outlook's namespace, so that no MSXML writes xmlns=""
    // on a category.
    EXPECT_EQ(NamespaceOf(root), L"CategoryList.xsd");
    EXPECT_NE(text.find("<categories xmlns=\"CategoryList.xsd\""), std::string::npos) << text;
    EXPECT_EQ(text.find("xmlns=\"\""), std::string::npos) << text;

    IXMLDOMNodeList* children = NULL;
    ASSERT_EQ(root->get_childNodes(&children), S_OK);
    long n = 0;
    children->get_length(&n);
    ASSERT_EQ(n, 7);  // 2n + 1
    const wchar_t* expected[] = {
        L"name=K\u00e4se & Co,color=5,renameOnFirstUse=0",
        L"name=none,color=-1,renameOnFirstUse=0",
        L"name=Zed,color=24,renameOnFirstUse=0",
    };
    for (long i = 0; i < n; ++i) {
        IXMLDOMNode* child = NULL;
        children->get_item(i, &child);
        ASSERT_NE(child, nullptr);
        if (i % 2 == 0) {
            EXPECT_EQ(Type(child), NODE_TEXT) << i;
            EXPECT_EQ(NodeValue(child), i + 1 == n ? L"\n" : L"\n\t") << i;
        } else {
            EXPECT_EQ(Type(child), NODE_ELEMENT) << i;
            EXPECT_EQ(NodeName(child), L"category");
            EXPECT_EQ(NamespaceOf(child), L"CategoryList.xsd") << i;
            EXPECT_EQ(Attributes(child), expected[i / 2]) << i;
            VARIANT_BOOL hasChildren = VARIANT_TRUE;
            child->hasChildNodes(&hasChildren);
            EXPECT_EQ(hasChildren, VARIANT_FALSE);
        }
        child->Release();
    }
    children->Release();
    root->Release();
    doc->Release();
}

TEST_F(CatXml, OneCategoryGivesThreeChildren)
{
    CCatHandler handler;
    ASSERT_EQ(handler.AddCat("Only", 0L), S_OK);
    std::string text;
    ASSERT_EQ(handler.CategoriesAsXML(text), S_OK);
    IXMLDOMDocument* doc = LoadDocument(text);
    ASSERT_NE(doc, nullptr);
    IXMLDOMElement* root = NULL;
    ASSERT_EQ(doc->get_documentElement(&root), S_OK);
    IXMLDOMNodeList* children = NULL;
    root->get_childNodes(&children);
    long n = 0;
    children->get_length(&n);
    EXPECT_EQ(n, 3);
    children->Release();
    root->Release();
    doc->Release();
}

struct ReadCase
{
    const char* what;
    std::string xml;
    const char* set;
};

std::string Wrap(const std::string& inner)
{
    return "<?xml version=\"1.0\"?>\n<categories xmlns=\"CategoryList.xsd\">" + inner +
           "</categories>";
}

TEST_F(CatXml, ReaderTakesNameAndColourOnly)
{
    synctest::TraceCapture trace;
    const ReadCase cases[] = {
        {"as Outlook writes it, with a byte-order mark",
         "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n"
         "<categories default=\"Red Category\" lastSavedSession=\"2\" "
         "lastSavedTime=\"2009-03-02T10:11:12.000\" xmlns=\"CategoryList.xsd\">"
         "<category name=\"Red Category\" color=\"0\" keyboardShortcut=\"0\" usageCount=\"7\" "
         "lastTimeUsedNotes=\"1601-01-01T00:00:00.000\" lastTimeUsed=\"2009-03-02T10:11:12.000\" "
         "lastSessionUsed=\"0\" guid=\"{3A6D9B56-1B5F-4D7A-9C3C-5B7D0C2F0E11}\" "
         "renameOnFirstUse=\"1\"/>"
         "<category name=\"Blue Category\" color=\"7\" keyboardShortcut=\"0\" usageCount=\"0\" "
         "guid=\"{7C1E2A0B-0D24-4F61-A3B5-1E9C8D7F6A52}\" renameOnFirstUse=\"1\"/>"
         "</categories>",
         "Blue Category:7|Red Category:0"},
        {"missing colour", Wrap("<category name=\"A\"/><category name=\"B\" color=\"2\"/>"),
         "B:2"},
        {"colour that is not a number",
         Wrap("<category name=\"A\" color=\"abc\"/><category name=\"B\" color=\"2\"/>"), "B:2"},
        {"colour out of range",
         Wrap("<category name=\"A\" color=\"30\"/><category name=\"B\" color=\"-2\"/>"),
         "A:-1|B:-1"},
        {"colour with leading space and trailing text",
         Wrap("<category name=\"A\" color=\" 7\"/><category name=\"B\" color=\"3x\"/>"),
         "A:7|B:3"},
        {"same name in other case",
         Wrap("<category name=\"Work\" color=\"3\"/><category name=\"WORK\" color=\"5\"/>"),
         "Work:3"},
        {"nested deeper", Wrap("<group><sub><category name=\"Deep\" color=\"1\"/></sub></group>"),
         "Deep:1"},
        {"categories not at the top",
         "<other><category name=\"Out\" color=\"1\"/>"
         "<categories><category name=\"In\" color=\"2\"/></categories></other>",
         ""},
        {"other elements and text ignored",
         Wrap("text<note name=\"N\" color=\"1\"/><category name=\"C\" color=\"4\">x</category>"),
         "C:4"},
        {"names the body cannot carry are skipped, the rest is read",
         Wrap("<category name=\"\" color=\"1\"/><category name=\"a;b\" color=\"1\"/>"
              "<category name=\"line&#10;break\" color=\"1\"/><category name=\"ok\" color=\"1\"/>"),
         "ok:1"},
        {"names the code page cannot hold are left out",
         Wrap("<category name=\"K&#xE4;se\" color=\"1\"/>"
              "<category name=\"\xE6\x97\xA5\" color=\"2\"/>"
              "<category name=\"&#x141;\xC3\xB3" "d&#x17A;\" color=\"3\"/>"),
         "K\xE4se:1"},
        {"not XML at all", "this is no XML <categories>", ""},
        {"empty stream", "", ""},
    };
    for (const ReadCase& c : cases) {
        CCatHandler handler;
        ASSERT_EQ(handler.AddCat("Before", 1L), S_OK);
        EXPECT_EQ(handler.ReadCatListFromXML((const BYTE*)c.xml.data(), (ULONG)c.xml.size()),
                  S_OK)
            << c.what;
        EXPECT_EQ(SetText(handler), c.set) << c.what;
    }
    // The element with the colour 'abc' was dropped by AddCat.
    EXPECT_TRUE(trace.Has("AddCat() failed: hr=0x8004011b\n")) << trace.Log();
    EXPECT_TRUE(trace.Has("Category name not in this computer's code page, left out: "
                          "<\\u0141\\u00F3d\\u017A>\n"))
        << trace.Log();
}

TEST_F(CatXml, ExternalEntityIsNotResolved)
{
    std::string secret = synctest::TempPath("tandrel_catxml_secret.xml");
    synctest::WriteBytes(secret, "<category name=\"Leaked\" color=\"2\"/>");
    std::string url = "file:///" + secret;
    for (char& ch : url)
        if (ch == '\\')
            ch = '/';
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE categories [\n<!ENTITY ext SYSTEM \"" +
                      url + "\">\n]>\n<categories><category name=\"Plain\" color=\"1\"/>&ext;" +
                      "</categories>";
    CCatHandler handler;
    EXPECT_EQ(handler.ReadCatListFromXML((const BYTE*)xml.data(), (ULONG)xml.size()), S_OK);
    EXPECT_EQ(SetText(handler).find("Leaked"), std::string::npos) << SetText(handler);
    DeleteFileA(secret.c_str());
}

TEST_F(CatXml, WrittenDocumentReadsBack)
{
    CCatHandler written;
    ASSERT_EQ(written.AddCat("K\xE4se & \"Co\" <x>", 5L), S_OK);
    ASSERT_EQ(written.AddCat("none", -1L), S_OK);
    ASSERT_EQ(written.AddCat("tab\there", 24L), S_OK);
    std::string text;
    ASSERT_EQ(written.CategoriesAsXML(text), S_OK);
    CCatHandler read;
    ASSERT_EQ(read.ReadCatListFromXML((const BYTE*)text.data(), (ULONG)text.size()), S_OK);
    EXPECT_EQ(SetText(read), SetText(written));
}

// A control character would make the whole document unreadable, for Outlook too.
TEST_F(CatXml, NamesXmlCannotCarryAreLeftOut)
{
    synctest::TraceCapture trace;
    CCatHandler handler;
    ASSERT_EQ(handler.AddCat("bell\x01here", 5L), S_OK);
    ASSERT_EQ(handler.AddCat("ok", 6L), S_OK);
    ASSERT_EQ(handler.AddCat("esc\x1B", 7L), S_OK);
    std::string text;
    ASSERT_EQ(handler.CategoriesAsXML(text), S_OK);
    CCatHandler read;
    ASSERT_EQ(read.ReadCatListFromXML((const BYTE*)text.data(), (ULONG)text.size()), S_OK);
    EXPECT_EQ(SetText(read), "ok:6");
    EXPECT_TRUE(trace.Has("Category name cannot be written as XML, skipped: <bell\x01here>\n"))
        << trace.Log();

    // Nothing left to write: no document that would empty the user's list.
    CCatHandler onlyBad;
    ASSERT_EQ(onlyBad.AddCat("\x02", 1L), S_OK);
    text = "stale";
    EXPECT_EQ(onlyBad.CategoriesAsXML(text), E_INVALIDARG);
    EXPECT_EQ(text, "");
}

// ---- DOM failures: real documents whose save or load fails ----

template <class Method>
size_t VtableSlot(Method method)
{
    // g++ represents a pointer to a virtual member as 1 + the slot's byte offset.
    union {
        Method m;
        uintptr_t raw[2];
    } u;
    u.m = method;
    return (u.raw[0] - 1) / sizeof(void*);
}

HRESULT WINAPI FailingSave(void*, VARIANT)
{
    return E_FAIL;
}

HRESULT WINAPI FailingLoad(void*, VARIANT, VARIANT_BOOL* ok)
{
    if (ok)
        *ok = VARIANT_FALSE;
    return E_FAIL;
}

class FailingDomFactory : public IClassFactory
{
public:
    FailingDomFactory(IClassFactory* real, bool failSave) : m_real(real), m_failSave(failSave)
    {
        size_t slots = VtableSlot(&IXMLDOMDocument2::getProperty) + 1;
        m_vtable.resize(slots);
    }
    HRESULT WINAPI QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = this;
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    ULONG WINAPI AddRef() override { return 2; }
    ULONG WINAPI Release() override { return 1; }
    HRESULT WINAPI CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        HRESULT hr = m_real->CreateInstance(outer, riid, ppv);
        if (FAILED(hr))
            return hr;
        void** object = (void**)*ppv;
        void** original = (void**)*object;
        for (size_t i = 0; i < m_vtable.size(); ++i)
            m_vtable[i] = original[i];
        if (m_failSave)
            m_vtable[VtableSlot(&IXMLDOMDocument::save)] = (void*)&FailingSave;
        else
            m_vtable[VtableSlot(&IXMLDOMDocument::load)] = (void*)&FailingLoad;
        *object = m_vtable.data();
        ++created;
        return S_OK;
    }
    HRESULT WINAPI LockServer(BOOL) override { return S_OK; }
    virtual ~FailingDomFactory() {}

    int created = 0;

private:
    IClassFactory* m_real;
    bool m_failSave;
    std::vector<void*> m_vtable;
};

// Registers the failing factory for the DOM class for the life of the object.
class FailingDom
{
public:
    explicit FailingDom(bool failSave)
    {
        EXPECT_EQ(CoGetClassObject(s_clsidDOMDocument, CLSCTX_INPROC_SERVER, NULL,
                                   IID_IClassFactory, (void**)&m_real),
                  S_OK);
        m_factory = new FailingDomFactory(m_real, failSave);
        EXPECT_EQ(CoRegisterClassObject(s_clsidDOMDocument, m_factory, CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &m_cookie),
                  S_OK);
    }
    ~FailingDom()
    {
        CoRevokeClassObject(m_cookie);
        delete m_factory;
        m_real->Release();
    }
    int Created() const { return m_factory->created; }

private:
    IClassFactory* m_real = NULL;
    FailingDomFactory* m_factory = NULL;
    DWORD m_cookie = 0;
};

TEST_F(CatXml, FailedSaveLeavesNoTemporaryFile)
{
    synctest::TraceCapture trace;
    CCatHandler handler;
    ASSERT_EQ(handler.AddCat("A", 1L), S_OK);
    std::string text = "stale";
    {
        FailingDom dom(true);
        EXPECT_EQ(handler.CategoriesAsXML(text), E_FAIL);
        EXPECT_EQ(dom.Created(), 1);
    }
    EXPECT_EQ(text, "");
    EXPECT_TRUE(trace.Has("save() failed: hr=0x80004005\n")) << trace.Log();
}

TEST_F(CatXml, FailedLoadLeavesSetAndNoTemporaryFile)
{
    synctest::TraceCapture trace;
    CCatHandler handler;
    ASSERT_EQ(handler.AddCat("Kept", 1L), S_OK);
    std::string xml = Wrap("<category name=\"New\" color=\"2\"/>");
    {
        FailingDom dom(false);
        EXPECT_EQ(handler.ReadCatListFromXML((const BYTE*)xml.data(), (ULONG)xml.size()), E_FAIL);
        EXPECT_EQ(dom.Created(), 1);
    }
    EXPECT_EQ(SetText(handler), "Kept:1");
    EXPECT_TRUE(trace.Has("load() failed: hr=0x80004005\n")) << trace.Log();
}

}  // namespace
