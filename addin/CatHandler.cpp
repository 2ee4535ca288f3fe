// The category handler: the shared-list body, and the user's own Outlook category list
// in its registry form (Outlook 9 to 11) and its XML form (Outlook 12 and later).
#include <windows.h>
#include <ole2.h>
#include <mapix.h>
#include <mapiutil.h>
#include <msxml2.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "CatHandler.h"
#include "Settings.h"
#include "helpers.h"
#include "trace.h"

namespace {

// MSXML's version-independent DOM document and its interface.
const CLSID s_clsidDOMDocument =
    {0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID s_iidIXMLDOMDocument =
    {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID s_iidIXMLDOMDocument2 =
    {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID s_iidIXMLDOMElement =
    {0x2933BF86, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// The default namespace of Outlook's category list.
const wchar_t CATEGORY_LIST_NAMESPACE[] = L"CategoryList.xsd";

const char s_szRegistryKeyFormat[] = "Software\\Microsoft\\Office\\%d.0\\Outlook\\Categories";
const char s_szMasterList[] = "MasterList";

// A BSTR that frees itself.
class CBstr
{
public:
    CBstr() : m_bstr(NULL) {}
    explicit CBstr(const wchar_t* text) : m_bstr(SysAllocString(text)) {}
    ~CBstr() { SysFreeString(m_bstr); }
    CBstr(const CBstr&) = delete;
    CBstr& operator=(const CBstr&) = delete;
    operator BSTR() const { return m_bstr; }
    BSTR* operator&() { return &m_bstr; }
    bool empty() const { return m_bstr == NULL; }

private:
    BSTR m_bstr;
};

template <class T>
void SafeRelease(T*& p)
{
    if (p) {
        p->Release();
        p = NULL;
    }
}

// Failing Windows calls whose last error is 0 still have to fail.
HRESULT LastErrorResult()
{
    DWORD error = GetLastError();
    HRESULT hr = HRESULT_FROM_WIN32(error);
    return SUCCEEDED(hr) ? E_FAIL : hr;
}

// Out of memory is a result here, never an exception: these run under Outlook's frames.
HRESULT OutOfMemory(const char* what)
{
    TRACE(TRACE_ERROR, "%s: out of memory. hr=0x%lx\n", what, (long)E_OUTOFMEMORY);
    return E_OUTOFMEMORY;
}

HRESULT AnsiToWide(const char* text, std::wstring* wide, int length = -1)
{
    wide->clear();
    if (!text || length == 0 || (length == -1 && text[0] == '\0'))
        return S_OK;
    int count = MultiByteToWideChar(CP_ACP, 0, text, length, NULL, 0);
    if (count <= 0) {
        HRESULT hr = LastErrorResult();
        TRACE(TRACE_ERROR, "MultiByteToWideChar() failed: hr=0x%lx\n", hr);
        return hr;
    }
    try {
        wide->resize(count);
    } catch (const std::bad_alloc&) {
        return OutOfMemory("AnsiToWide()");
    }
    MultiByteToWideChar(CP_ACP, 0, text, length, &(*wide)[0], count);
    if (length == -1)
        wide->resize(count - 1);  // the NUL came along; shrinking allocates nothing
    return S_OK;
}

// Characters that the ANSI code page lacks become its default character.
HRESULT WideToAnsi(const wchar_t* text, std::string* ansi, int length = -1)
{
    ansi->clear();
    if (!text || length == 0 || (length == -1 && text[0] == L'\0'))
        return S_OK;
    int count = WideCharToMultiByte(CP_ACP, 0, text, length, NULL, 0, NULL, NULL);
    if (count <= 0) {
        HRESULT hr = LastErrorResult();
        TRACE(TRACE_ERROR, "WideCharToMultiByte() failed: hr=0x%lx\n", hr);
        return hr;
    }
    try {
        ansi->resize(count);
    } catch (const std::bad_alloc&) {
        return OutOfMemory("WideToAnsi()");
    }
    WideCharToMultiByte(CP_ACP, 0, text, length, &(*ansi)[0], count, NULL, NULL);
    if (length == -1)
        ansi->resize(count - 1);
    return S_OK;
}

// A BSTR of an ANSI text.
HRESULT AnsiToBstr(const char* text, BSTR* pBstr)
{
    *pBstr = NULL;
    std::wstring wide;
    HRESULT hr = AnsiToWide(text, &wide);
    if (FAILED(hr))
        return hr;
    *pBstr = SysAllocStringLen(wide.c_str(), (UINT)wide.size());
    return *pBstr ? S_OK : OutOfMemory("SysAllocStringLen()");
}

HRESULT AppendChildToParent(IXMLDOMNode* child, IXMLDOMNode* parent)
{
    IXMLDOMNode* added = NULL;
    HRESULT hr = parent->appendChild(child, &added);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "appendChild() failed: hr=0x%lx\n", hr);
    SafeRelease(added);
    return hr;
}

HRESULT AddWhiteSpaceToNode(IXMLDOMDocument* document, const wchar_t* text, IXMLDOMNode* node)
{
    CBstr space(text);
    if (space.empty())
        return OutOfMemory("AddWhiteSpaceToNode()");
    IXMLDOMText* textNode = NULL;
    HRESULT hr = document->createTextNode(space, &textNode);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "createTextNode() failed: hr=0x%lx\n", hr);
        return hr;
    }
    IXMLDOMNode* added = NULL;
    hr = node->appendChild(textNode, &added);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "appendChild() failed: hr=0x%lx\n", hr);
    SafeRelease(added);
    SafeRelease(textNode);
    return hr;
}

// The DOM document with the settings both directions use. External entities are never
// fetched, and where the parser offers it a document type declaration is refused.
HRESULT CreateCategoryDocument(IXMLDOMDocument** ppDocument)
{
    *ppDocument = NULL;
    IXMLDOMDocument* document = NULL;
    HRESULT hr = CoCreateInstance(s_clsidDOMDocument, NULL, CLSCTX_INPROC_SERVER,
                                  s_iidIXMLDOMDocument, (void**)&document);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "CoCreateInstance() failed: hr=0x%lx\n", hr);
        return hr;
    }
    hr = document->put_async(VARIANT_FALSE);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "put_async() failed: hr=0x%lx\n", hr);
        document->Release();
        return hr;
    }
    hr = document->put_validateOnParse(VARIANT_FALSE);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "put_validateOnParse() failed: hr=0x%lx\n", hr);
        document->Release();
        return hr;
    }
    hr = document->put_resolveExternals(VARIANT_FALSE);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "put_resolveExternals() failed: hr=0x%lx\n", hr);
        document->Release();
        return hr;
    }
    hr = document->put_preserveWhiteSpace(VARIANT_TRUE);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "put_preserveWhiteSpace() failed: hr=0x%lx\n", hr);
        document->Release();
        return hr;
    }
    IXMLDOMDocument2* document2 = NULL;
    if (SUCCEEDED(document->QueryInterface(s_iidIXMLDOMDocument2, (void**)&document2))) {
        CBstr name(L"ProhibitDTD");
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_BOOL;
        value.boolVal = VARIANT_TRUE;
        HRESULT hrProperty = name.empty() ? E_OUTOFMEMORY : document2->setProperty(name, value);
        if (FAILED(hrProperty))
            TRACE(TRACE_DEBUG, "setProperty(ProhibitDTD) not supported: hr=0x%lx\n", hrProperty);
        document2->Release();
    }
    *ppDocument = document;
    return S_OK;
}

// XML 1.0 has no place for control characters other than tab and the line ends, which a
// set never holds.
bool IsXmlName(const char* name)
{
    for (const unsigned char* p = (const unsigned char*)name; *p; ++p)
        if (*p < 0x20 && *p != '\t')
            return false;
    return true;
}

// A temporary file of its own for one DOM save or load.
HRESULT MakeTempFile(char* file)
{
    char folder[MAX_PATH];
    file[0] = '\0';
    if (GetTempPathA(MAX_PATH, folder) == 0) {
        HRESULT hr = LastErrorResult();
        TRACE(TRACE_ERROR, "GetTempPath() failed: hr=0x%lx\n", hr);
        return hr;
    }
    if (GetTempFileNameA(folder, "XML_CAT", 0, file) == 0) {
        HRESULT hr = LastErrorResult();
        TRACE(TRACE_ERROR, "GetTempFileName() failed: hr=0x%lx\n", hr);
        file[0] = '\0';
        return hr;
    }
    return S_OK;
}

HRESULT FileVariant(const char* file, VARIANT* value)
{
    VariantInit(value);
    BSTR name = NULL;
    HRESULT hr = AnsiToBstr(file, &name);
    if (FAILED(hr))
        return hr;
    value->vt = VT_BSTR;
    value->bstrVal = name;
    return S_OK;
}

// A category list element in Outlook's namespace: created without one, MSXML 6 would
// write xmlns="" on it and the elements would no longer be Outlook's.
HRESULT CreateListElement(IXMLDOMDocument* document, const wchar_t* tag, IXMLDOMElement** ppElement)
{
    *ppElement = NULL;
    CBstr name(tag);
    CBstr space(CATEGORY_LIST_NAMESPACE);
    if (name.empty() || space.empty())
        return OutOfMemory("createNode()");
    VARIANT type;
    VariantInit(&type);
    type.vt = VT_I4;
    type.lVal = NODE_ELEMENT;
    IXMLDOMNode* node = NULL;
    HRESULT hr = document->createNode(type, name, space, &node);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "createNode() failed: hr=0x%lx\n", hr);
        return hr;
    }
    hr = node->QueryInterface(s_iidIXMLDOMElement, (void**)ppElement);
    node->Release();
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "QueryInterface(IXMLDOMElement) failed: hr=0x%lx\n", hr);
    return hr;
}

HRESULT SetStringAttribute(IXMLDOMElement* element, const wchar_t* name, const wchar_t* text)
{
    CBstr attribute(name);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(text);
    if (!value.bstrVal || attribute.empty()) {
        VariantClear(&value);
        return E_OUTOFMEMORY;
    }
    HRESULT hr = element->setAttribute(attribute, value);
    VariantClear(&value);
    return hr;
}

}  // namespace

CCatHandler::CCatHandler()
{
}

CCatHandler::~CCatHandler()
{
    ClearCats();
}

// ---- Shared-list body ----

BOOL CCatHandler::IsCarriableName(const char* name)
{
    // A body line is "name;colour": the name must be there and must not hold the
    // separator or a line end, or the list would read back damaged.
    return name && name[0] != '\0' && strpbrk(name, ";\r\n") == NULL;
}

HRESULT CCatHandler::AddCat(const char* name, long lColor)
{
    if (!IsCarriableName(name)) {
        TRACE(TRACE_ERROR, "Category name not allowed in the shared list: <%s>. hr=0x%08lx\n",
              name ? name : "(null)", (long)E_INVALIDARG);
        return E_INVALIDARG;
    }
    if (m_treeCategories.isMember(name, lColor)) {
        TRACE(TRACE_WARNING, "Skip category. Category exists = <%s,%d>\n", name, (int)lColor);
        return CAT_S_EXISTS;
    }
    if (!m_treeCategories.insertElem(name, lColor)) {
        TRACE(TRACE_ERROR, "insertElem() failed.\n");
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CCatHandler::AddCat(const char* name, const char* colourText)
{
    if (!colourText)
        colourText = "";
    // The component's own locale, never the host's: Outlook shares the runtime library.
    UseUserDefaultCategoryLocale();
    errno = 0;
    char* end = NULL;
    long value = strtol(colourText, &end, 10);
    int error = errno;
    if ((value == 0 && (error != 0 || end == colourText)) ||
        (error != 0 && (value == LONG_MAX || value == LONG_MIN))) {
        HRESULT hr = MAPI_E_CORRUPT_DATA;
        TRACE(TRACE_ERROR, "strtol(\"%s\") failed: hr = 0x%08lx\n", colourText, (long)hr);
        return hr;
    }
    CatColor colour = -1;
    HRESULT hr = long2CatColor(value, &colour);
    if (FAILED(hr)) {
        TRACE(TRACE_WARNING, "lColor = %d out of color range. hr = 0x%8x\n", (int)value,
              (unsigned)hr);
        colour = -1;
    }
    hr = AddCat(name, (long)colour);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "AddCat() failed: hr = 0x%8x\n", (unsigned)hr);
    return hr;
}

HRESULT CCatHandler::RemoveCat(const char* name, long lColor)
{
    if (name)
        m_treeCategories.deleteElem(name, lColor);
    return S_OK;
}

HRESULT CCatHandler::ClearCats()
{
    m_treeCategories.makeEmpty();
    return S_OK;
}

HRESULT CCatHandler::GetCatCount(ULONG* pCount)
{
    if (!pCount) {
        TRACE(TRACE_ERROR, "pCount == NULL. hr=0x%lx\n", (long)E_INVALIDARG);
        return E_INVALIDARG;
    }
    *pCount = m_treeCategories.count();
    return S_OK;
}

HRESULT CCatHandler::GetCatItem(ULONG index, CatElement* pElement)
{
    if (!pElement) {
        TRACE(TRACE_ERROR, "pElement == NULL. hr=0x%lx\n", (long)E_INVALIDARG);
        return E_INVALIDARG;
    }
    HRESULT hr = m_treeCategories.getElem(index, pElement);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "getElem() failed: hr=0x%lx\n", hr);
    return hr;
}

const char* CCatHandler::GetNextLine(const char* pos, char* line)
{
    if (*pos == ';') {
        *line = '\0';
        return pos + 1;
    }
    for (;;) {
        char ch = *pos;
        if (ch == '\0') {
            *line = '\0';
            return NULL;
        }
        if (ch == '\r' || ch == '\n') {
            *line = '\0';
            return pos + 1;
        }
        *line++ = ch;
        ++pos;
    }
}

void CCatHandler::SplitCatLine(const char* line, char* name, char* colourText)
{
    const char* separator = strchr(line, ';');
    if (!separator) {
        strcpy(name, line);
        colourText[0] = '\0';
        return;
    }
    size_t nameLength = separator - line;
    memcpy(name, line, nameLength);
    name[nameLength] = '\0';
    const char* colour = separator + 1;
    const char* second = strchr(colour, ';');
    size_t colourLength = second ? (size_t)(second - colour) : strlen(colour);
    memcpy(colourText, colour, colourLength);
    colourText[colourLength] = '\0';
}

HRESULT CCatHandler::InterpretBodyText(const char* body, HRESULT hrNoLine)
{
    ClearCats();
    if (!body)
        return hrNoLine;
    size_t size = strlen(body) + 1;
    char* line = (char*)malloc(size);
    char* name = (char*)malloc(size);
    char* colourText = (char*)malloc(size);
    HRESULT hr = hrNoLine;
    if (!line || !name || !colourText) {
        hr = E_OUTOFMEMORY;
        TRACE(TRACE_ERROR, "malloc() failed: hr=0x%lx\n", hr);
    } else {
        const char* pos = body;
        while (pos) {
            pos = GetNextLine(pos, line);
            TRACE(TRACE_DEBUG, "Line: <%s>\n", line);
            if (line[0] == '\0')
                continue;
            SplitCatLine(line, name, colourText);
            TRACE(TRACE_DEBUG, "Category: <%s>, <%s>\n", name, colourText);
            hr = AddCat(name, colourText);
            if (FAILED(hr)) {
                TRACE(TRACE_ERROR, "AddCat() failed: hr = 0x%8x\n", (unsigned)hr);
                break;
            }
        }
    }
    free(line);
    free(name);
    free(colourText);
    return hr;
}

HRESULT CCatHandler::InterpretBody(IDispatch* pApplication, ULONG* pcLeftOut)
{
    ClearCats();
    char* body = NULL;
    HRESULT hr = GetBody(pApplication, &body, pcLeftOut);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetBody() failed. hr=%08x\n", (unsigned)hr);
        return hr;
    }
    if (!body)
        return hr;
    hr = InterpretBodyText(body, hr);
    delete[] body;
    return hr;
}

HRESULT CCatHandler::BodyInCodePage(const ItemBodies& bodies, std::string* pBody, ULONG* pcLeftOut)
{
    try {
        pBody->clear();
        if (!bodies.bWide) {
            *pBody = bodies.ansi;
            return S_OK;
        }
        if (bodies.bAnsi) {
            // An 8-bit text that reads back as the Unicode one is the body itself, byte for byte.
            std::wstring widened;
            HRESULT hr = AnsiToWide(bodies.ansi.c_str(), &widened, (int)bodies.ansi.size());
            if (FAILED(hr))
                return hr;
            if (widened == bodies.wide) {
                *pBody = bodies.ansi;
                return S_OK;
            }
        }
        // Lines as the reader cuts them (CR, LF, CR LF counted as one line end for the
        // numbers); the name is the text after any leading ';' up to the next one.
        const std::wstring& wide = bodies.wide;
        size_t length = wide.size();
        size_t pos = 0;
        ULONG lineNumber = 1;
        while (pos < length) {
            size_t end = pos;
            while (end < length && wide[end] != L'\r' && wide[end] != L'\n')
                ++end;
            size_t name = pos;
            while (name < end && wide[name] == L';')
                ++name;
            size_t nameEnd = name;
            while (nameEnd < end && wide[nameEnd] != L';')
                ++nameEnd;
            std::string text;
            bool exact = true;
            HRESULT hr = NarrowExact(wide.c_str() + name, nameEnd - name, &text, &exact);
            if (FAILED(hr))
                return hr;
            if (!exact) {
                TRACE(TRACE_WARNING,
                      "Line %lu: category name not in this computer's code page, left out: <%s>\n",
                      lineNumber, TraceableText(wide.c_str() + name, nameEnd - name).c_str());
                if (pcLeftOut)
                    ++*pcLeftOut;
            } else {
                // The name is exact; the rest of the line is read only for its colour.
                bool lineExact = true;
                hr = NarrowExact(wide.c_str() + pos, end - pos, &text, &lineExact);
                if (FAILED(hr))
                    return hr;
                *pBody += text;
            }
            if (end < length) {
                // A line left out goes with its line end: the text reads on without a gap.
                if (exact)
                    *pBody += (char)wide[end];
                if (wide[end] == L'\r' && end + 1 < length && wide[end + 1] == L'\n') {
                    ++end;
                    if (exact)
                        *pBody += '\n';
                }
                ++lineNumber;
            }
            pos = end + 1;
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        pBody->clear();
        return OutOfMemory("BodyInCodePage()");
    }
}

HRESULT CCatHandler::GetBody(IDispatch* pApplication, char** ppBody, ULONG* pcLeftOut)
{
    IMsgStore* store = NULL;
    SBinary* entryId = NULL;
    IMessage* message = NULL;
    HRESULT hr = GetSharedCategoriesStore(pApplication, &store);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetSharedCategoriesStore() failed. hr=%08x\n", (unsigned)hr);
        return hr;
    }
    if (!store)
        return hr;
    hr = g_Settings.GetItemEntryId(&entryId);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetItemEntryId() failed. hr=%08x\n", (unsigned)hr);
    } else if (!entryId) {
        // A store without a message is a shared list that cannot be found.
        hr = MAPI_E_NOT_FOUND;
        TRACE(TRACE_ERROR, "No entry id of the shared list. hr=%08x\n", (unsigned)hr);
    } else {
        hr = GetItem(store, entryId->cb, (ENTRYID*)entryId->lpb, &message, 0);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "GetItem() failed. hr=%08x\n", (unsigned)hr);
        } else {
            ItemBodies bodies;
            hr = GetItemBodies(message, &bodies);
            if (FAILED(hr)) {
                TRACE(TRACE_ERROR, "GetItemBody() failed. hr=%08x\n", (unsigned)hr);
            } else if (bodies.bAnsi || bodies.bWide) {
                std::string text;
                HRESULT hrText = BodyInCodePage(bodies, &text, pcLeftOut);
                char* copy = SUCCEEDED(hrText) ? new (std::nothrow) char[text.size() + 1] : NULL;
                if (FAILED(hrText)) {
                    hr = hrText;
                    TRACE(TRACE_ERROR, "BodyInCodePage() failed. hr=%08x\n", (unsigned)hr);
                } else if (!copy) {
                    hr = OutOfMemory("GetBody()");
                } else {
                    memcpy(copy, text.c_str(), text.size() + 1);
                    *ppBody = copy;
                }
            }
        }
    }
    FreeSBinary(&entryId);
    SafeRelease(message);
    SafeRelease(store);
    return hr;
}

namespace {

#ifndef PR_HTML
#define PR_HTML PROP_TAG(PT_BINARY, 0x1013)
#endif

// Outlook's editor keeps the body also as RTF and HTML: left beside the new text, they
// would show the old list and could be saved back over it.
HRESULT DropFormattedBodies(IMessage* message)
{
    SizedSPropTagArray(2, formats) = {2, {PR_RTF_COMPRESSED, PR_HTML}};
    return message->DeleteProps((LPSPropTagArray)&formats, NULL);
}

}  // namespace

HRESULT CCatHandler::SetBody(IDispatch* pApplication, const char* body)
{
    IMsgStore* store = NULL;
    SBinary* entryId = NULL;
    IMessage* message = NULL;
    HRESULT hr = GetSharedCategoriesStore(pApplication, &store);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetSharedCategoriesStore() failed. hr = %08x\n", (unsigned)hr);
        return hr;
    }
    hr = g_Settings.GetItemEntryId(&entryId);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetItemEntryId() failed. hr = %08x\n", (unsigned)hr);
    } else if (!entryId) {
        hr = MAPI_E_NOT_FOUND;
        TRACE(TRACE_ERROR, "No entry id of the shared list. hr = %08x\n", (unsigned)hr);
    } else {
        hr = GetItem(store, entryId->cb, (ENTRYID*)entryId->lpb, &message, MAPI_MODIFY);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "GetItem() failed. hr = %08x\n", (unsigned)hr);
        } else {
            SPropValue value;
            memset(&value, 0, sizeof(value));
            value.ulPropTag = PR_BODY_A;
            value.Value.lpszA = (LPSTR)(body ? body : "");
            hr = SetLargeProp(message, &value);
            if (FAILED(hr)) {
                TRACE(TRACE_ERROR, "HrSetOneProp() failed. hr = %08x\n", (unsigned)hr);
            } else if (FAILED(hr = DropFormattedBodies(message))) {
                TRACE(TRACE_ERROR, "DeleteProps() failed. hr = %08x\n", (unsigned)hr);
            } else {
                hr = message->SaveChanges(FORCE_SAVE);
                if (FAILED(hr))
                    TRACE(TRACE_ERROR, "SaveChanges() failed. hr = %08x\n", (unsigned)hr);
            }
        }
    }
    FreeSBinary(&entryId);
    SafeRelease(message);
    SafeRelease(store);
    return hr;
}

HRESULT CCatHandler::SaveChangesIntoMsg(IDispatch* pApplication)
{
    ULONG size = m_treeCategories.getMasterCatMsgBodyLength() + 1;
    char* body = NULL;
    HRESULT hr = m_treeCategories.buildMasterCatMsgBody(size, &body);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "buildMasterCatMsgBody() failed. hr = %08x\n", (unsigned)hr);
        return hr;
    }
    hr = SetBody(pApplication, body);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "SetBody() failed. hr = %08x\n", (unsigned)hr);
    free(body);
    return hr;
}

// ---- Choice by Outlook version ----

HRESULT CCatHandler::ImportIntoOutlook(IDispatch* pApplication)
{
    if (m_treeCategories.count() == 0) {
        // An empty shared list never empties the user's own list.
        TRACE(TRACE_WARNING, "m_treeCategories.count() == 0.\n");
        return S_OK;
    }
    long version = 0;
    HRESULT hr = GetOutlookVersion(pApplication, &version);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetOutlookVersion() failed. hr = %08x\n", (unsigned)hr);
        return hr;
    }
    ULONG major = (ULONG)version;
    if (major < 9) {
        TRACE(TRACE_WARNING, "Unsupported Outlook Version: %d\n", (int)version);
        return S_OK;
    }
    if (major <= 11) {
        hr = ImportCatListIntoRegistry(version);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "ImportCatListIntoRegistry() failed. hr = %08x\n", (unsigned)hr);
        return hr;
    }
    if (major == 12) {
        hr = ImportCatListIntoOutlook(pApplication, 12);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "ImportCatListIntoOutlook() failed. hr = %08x\n", (unsigned)hr);
        return hr;
    }
    TRACE(TRACE_WARNING, "Unknown Outlook Version: %d\n", (int)version);
    return ImportCatListIntoOutlook(pApplication, 12);
}

HRESULT CCatHandler::ExportFromOutlook(IDispatch* pApplication)
{
    long version = 0;
    HRESULT hr = GetOutlookVersion(pApplication, &version);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetOutlookVersion() failed. hr = %08x\n", (unsigned)hr);
        return hr;
    }
    ULONG major = (ULONG)version;
    if (major < 9) {
        TRACE(TRACE_WARNING, "Unsupported Outlook Version: %d\n", (int)version);
        return S_OK;
    }
    if (major <= 11) {
        hr = ExportCatListFromRegistry(pApplication, version);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "ExportCatListFromRegistry() failed. hr = %08x\n", (unsigned)hr);
        return hr;
    }
    if (major == 12) {
        hr = ExportCatListFromOutlook(pApplication, 12);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "ExportCatListFromOutlook() failed. hr = %08x\n", (unsigned)hr);
        return hr;
    }
    TRACE(TRACE_WARNING, "Unknown Outlook Version: %d\n", (int)version);
    return ExportCatListFromOutlook(pApplication, 12);
}

// ---- Registry form ----

HRESULT CCatHandler::CategoriesAsString(std::wstring& text)
{
    text.clear();
    ULONG count = 0;
    GetCatCount(&count);
    for (ULONG i = 0; i < count; ++i) {
        CatElement element = {NULL, -1};
        HRESULT hr = GetCatItem(i, &element);
        if (FAILED(hr))
            return hr;
        std::wstring name;
        hr = AnsiToWide(element.pszName, &name);
        free(element.pszName);
        if (FAILED(hr)) {
            text.clear();
            return hr;
        }
        try {
            text += name;
            if (i + 1 < count)
                text += L';';
        } catch (const std::bad_alloc&) {
            text.clear();
            return OutOfMemory("CategoriesAsString()");
        }
    }
    return S_OK;
}

HRESULT CCatHandler::ImportCatListIntoRegistry(long version)
{
    char path[256];
    _snprintf(path, sizeof(path), s_szRegistryKeyFormat, (int)version);
    path[sizeof(path) - 1] = '\0';

    HKEY key = NULL;
    LONG error = RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, NULL, REG_OPTION_NON_VOLATILE,
                                 KEY_SET_VALUE, NULL, &key, NULL);
    if (error != ERROR_SUCCESS) {
        TRACE(TRACE_ERROR, "RegCreateKeyEx() failed: lError=0x%lx\n", error);
        return HRESULT_FROM_WIN32(error);
    }
    std::wstring text;
    HRESULT hr = CategoriesAsString(text);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "CategoriesAsString() failed: hr=0x%lx\n", hr);
        RegCloseKey(key);
        return hr;
    }
    if (version <= 9) {
        std::string ansi;
        hr = WideToAnsi(text.c_str(), &ansi, (int)text.size());
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "WideToAnsi() failed: hr=0x%lx\n", hr);
            RegCloseKey(key);
            return hr;
        }
        error = RegSetValueExA(key, s_szMasterList, 0, REG_SZ, (const BYTE*)ansi.c_str(),
                               (DWORD)ansi.size() + 1);
    } else {
        error = RegSetValueExA(key, s_szMasterList, 0, REG_BINARY, (const BYTE*)text.c_str(),
                               (DWORD)(text.size() * sizeof(wchar_t) + sizeof(wchar_t)));
    }
    if (error != ERROR_SUCCESS) {
        TRACE(TRACE_ERROR, "RegSetValueEx() failed: lError=0x%lx\n", error);
        hr = HRESULT_FROM_WIN32(error);
    }
    RegCloseKey(key);
    return hr;
}

// A name that the set cannot take for lack of memory ends the read: a list short of it
// would become everybody's list. A name the body cannot carry is only passed over.
static HRESULT AddRegistryName(CCatHandler* handler, const char* name)
{
    HRESULT hr = handler->AddCat(name, "-1");
    if (hr == E_OUTOFMEMORY) {
        TRACE(TRACE_ERROR, "AddCat() failed: hr=0x%lx\n", hr);
        return hr;
    }
    return S_OK;
}

HRESULT CCatHandler::AddCatsFromRegistryValue(DWORD type, const BYTE* data, DWORD size)
{
    // The text ends at its first NUL or at the end of the data, whichever comes first.
    if (type == REG_SZ) {
        const char* text = (const char*)data;
        size_t length = 0;
        while (length < size && text[length] != '\0')
            ++length;
        size_t start = 0;
        while (start <= length) {
            size_t stop = start;
            while (stop < length && text[stop] != ';')
                ++stop;
            if (stop > start) {
                std::string piece;
                try {
                    piece.assign(text + start, stop - start);
                } catch (const std::bad_alloc&) {
                    return OutOfMemory("AddCatsFromRegistryValue()");
                }
                HRESULT hr = AddRegistryName(this, piece.c_str());
                if (FAILED(hr))
                    return hr;
            }
            start = stop + 1;
        }
        return S_OK;
    }
    if (type == REG_BINARY) {
        // The data need not be aligned for wchar_t: the characters are copied out.
        size_t characters = size / sizeof(wchar_t);
        std::wstring text;
        try {
            text.assign(characters, L'\0');
        } catch (const std::bad_alloc&) {
            return OutOfMemory("AddCatsFromRegistryValue()");
        }
        if (characters)
            memcpy(&text[0], data, characters * sizeof(wchar_t));
        size_t length = text.find(L'\0');
        if (length == std::wstring::npos)
            length = characters;
        size_t start = 0;
        while (start <= length) {
            size_t stop = start;
            while (stop < length && text[stop] != L';')
                ++stop;
            if (stop > start) {
                std::string piece;
                bool exact = true;
                HRESULT hr = NarrowExact(text.c_str() + start, stop - start, &piece, &exact);
                if (SUCCEEDED(hr) && !exact) {
                    // Under another spelling it would become a new category for everybody.
                    TRACE(TRACE_WARNING,
                          "Category name not in this computer's code page, left out: <%s>\n",
                          TraceableText(text.c_str() + start, stop - start).c_str());
                } else if (SUCCEEDED(hr)) {
                    hr = AddRegistryName(this, piece.c_str());
                }
                if (FAILED(hr))
                    return hr;
            }
            start = stop + 1;
        }
        return S_OK;
    }
    TRACE(TRACE_ERROR, "Unknown format\n");
    return S_FALSE;
}

HRESULT CCatHandler::ReadCatListFromRegistry(long version)
{
    char path[256];
    _snprintf(path, sizeof(path), s_szRegistryKeyFormat, (int)version);
    path[sizeof(path) - 1] = '\0';

    HKEY key = NULL;
    LONG error = RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key);
    if (error != ERROR_SUCCESS) {
        TRACE(TRACE_ERROR, "RegOpenKeyEx() failed: lError=0x%lx\n", error);
        return HRESULT_FROM_WIN32(error);
    }
    DWORD type = 0;
    DWORD size = 0;
    BYTE* data = NULL;
    HRESULT hr = S_OK;
    error = RegQueryValueExA(key, s_szMasterList, NULL, &type, NULL, &size);
    if (error == ERROR_SUCCESS) {
        data = (BYTE*)calloc(size + sizeof(wchar_t), 1);
        if (!data) {
            hr = E_OUTOFMEMORY;
            TRACE(TRACE_ERROR, "calloc() failed: hr=0x%lx\n", hr);
        } else {
            error = RegQueryValueExA(key, s_szMasterList, NULL, &type, data, &size);
        }
    }
    if (error != ERROR_SUCCESS) {
        TRACE(TRACE_ERROR, "RegQueryValueEx() failed: lError=0x%lx\n", error);
        hr = HRESULT_FROM_WIN32(error);
    }
    if (SUCCEEDED(hr))
        hr = AddCatsFromRegistryValue(type, data, size);
    free(data);
    RegCloseKey(key);
    return hr;
}

HRESULT CCatHandler::ExportCatListFromRegistry(IDispatch* pApplication, long version)
{
    HRESULT hr = ReadCatListFromRegistry(version);
    if (FAILED(hr) || hr == S_FALSE)
        return FAILED(hr) ? hr : S_OK;  // S_FALSE: a value of another type, nothing saved
    hr = SaveChangesIntoMsg(pApplication);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "SaveChangesIntoMsg() failed: hr=0x%lx\n", hr);
    return hr;
}

// ---- XML form ----

HRESULT CCatHandler::GetCategoryMsg(IDispatch* pApplication, long version,
                                    IMessage** ppMessage)
{
    (void)version;
    if (!ppMessage)
        return E_INVALIDARG;
    *ppMessage = NULL;

    IMAPISession* session = NULL;
    IMsgStore* store = NULL;
    IMAPIFolder* calendar = NULL;
    IMAPITable* table = NULL;
    SRowSet* rows = NULL;
    HRESULT hr = GetMapiSession(pApplication, &session);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetMapiSession() failed. hr=0x%08x\n", (unsigned)hr);
        goto done;
    }
    hr = GetDefaultStore(session, &store);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetDefaultStore() failed. hr=0x%08x\n", (unsigned)hr);
        goto done;
    }
    hr = GetDefaultCalendar(store, &calendar);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetDefaultCalendar() failed. hr=0x%08x\n", (unsigned)hr);
        goto done;
    }
    hr = calendar->GetContentsTable(MAPI_ASSOCIATED, &table);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetContentsTable() failed. hr=0x%08x\n", (unsigned)hr);
        goto done;
    }
    {
        SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
        hr = table->SetColumns((LPSPropTagArray)&columns, 0);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "SetColumns() failed. hr=0x%08x\n", (unsigned)hr);
            goto done;
        }
    }
    {
        SPropValue classValue;
        memset(&classValue, 0, sizeof(classValue));
        classValue.ulPropTag = PR_MESSAGE_CLASS_A;
        classValue.Value.lpszA = (LPSTR)CATEGORY_LIST_MESSAGE_CLASS;
        SRestriction parts[2];
        memset(parts, 0, sizeof(parts));
        parts[0].rt = RES_EXIST;
        parts[0].res.resExist.ulPropTag = PR_MESSAGE_CLASS_A;
        parts[1].rt = RES_CONTENT;
        parts[1].res.resContent.ulFuzzyLevel = FL_FULLSTRING | FL_IGNORECASE;
        parts[1].res.resContent.ulPropTag = PR_MESSAGE_CLASS_A;
        parts[1].res.resContent.lpProp = &classValue;
        SRestriction both;
        memset(&both, 0, sizeof(both));
        both.rt = RES_AND;
        both.res.resAnd.cRes = 2;
        both.res.resAnd.lpRes = parts;
        hr = table->Restrict(&both, 0);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "Restrict() failed. hr=0x%08x\n", (unsigned)hr);
            goto done;
        }
    }
    hr = table->QueryRows(1, 0, &rows);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "QueryRows() failed. hr=0x%08x\n", (unsigned)hr);
        goto done;
    }
    if (rows && rows->cRows) {
        SPropValue* column = rows->aRow[0].lpProps;
        if (rows->aRow[0].cValues < 1 || PROP_TYPE(column->ulPropTag) != PT_BINARY) {
            hr = MAPI_E_NOT_FOUND;
            TRACE(TRACE_ERROR, "OpenEntry() failed. hr=0x%08x\n", (unsigned)hr);
            goto done;
        }
        ULONG type = 0;
        IUnknown* object = NULL;
        hr = calendar->OpenEntry(column->Value.bin.cb, (ENTRYID*)column->Value.bin.lpb, NULL,
                                 MAPI_MODIFY, &type, &object);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "OpenEntry() failed. hr=0x%08x\n", (unsigned)hr);
            goto done;
        }
        *ppMessage = (IMessage*)object;
    } else {
        TRACE(TRACE_ERROR, "failed: !pRows->cRows. hr=0x%08x\n", (unsigned)MAPI_E_NOT_FOUND);
        IMessage* message = NULL;
        hr = calendar->CreateMessage(NULL, MAPI_ASSOCIATED, &message);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "CreateMessage() failed. hr=0x%08lx\n", hr);
            goto done;
        }
        *ppMessage = message;
        SPropValue values[2];
        memset(values, 0, sizeof(values));
        values[0].ulPropTag = PR_MESSAGE_CLASS_A;
        values[0].Value.lpszA = (LPSTR)CATEGORY_LIST_MESSAGE_CLASS;
        values[1].ulPropTag = PR_SUBJECT_A;
        values[1].Value.lpszA = (LPSTR)CATEGORY_LIST_MESSAGE_CLASS;
        hr = message->SetProps(2, values, NULL);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "SetProps() failed. hr=0x%08lx\n", hr);
            goto done;
        }
        hr = message->SaveChanges(KEEP_OPEN_READWRITE);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "SaveChanges() failed. hr=0x%08lx\n", hr);
            goto done;
        }
    }

done:
    if (rows)
        FreeProws(rows);
    SafeRelease(table);
    SafeRelease(calendar);
    SafeRelease(store);
    SafeRelease(session);
    return hr;
}

namespace {

// The text about to be saved must read back, through the reader Outlook's list is read
// with, as the very categories written; anything else would replace the user's list by
// something other than the shared one.
HRESULT ConfirmXMLReadsBack(CRedBlackTree& written, const std::string& text)
{
    CCatHandler check;
    HRESULT hr = check.ReadCatListFromXML((const BYTE*)text.data(), (ULONG)text.size());
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "ReadCatListFromXML() failed: hr=0x%lx\n", hr);
        return hr;
    }
    ULONG readBack = check.m_treeCategories.count();
    ULONG j = 0;
    for (ULONG i = 0; i < written.count(); ++i) {
        CatElement mine = {NULL, -1};
        hr = written.getElem(i, &mine);
        if (FAILED(hr) || !mine.pszName) {
            hr = FAILED(hr) ? hr : E_FAIL;
            TRACE(TRACE_ERROR, "getElem() failed: hr=0x%lx\n", hr);
            return hr;
        }
        if (!IsXmlName(mine.pszName)) {
            free(mine.pszName);  // skipped by the writer
            continue;
        }
        CatElement back = {NULL, -1};
        hr = j < readBack ? check.m_treeCategories.getElem(j, &back) : S_OK;
        ++j;
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "getElem() failed: hr=0x%lx\n", hr);
            free(mine.pszName);
            return hr;
        }
        bool same = back.pszName && strcmp(mine.pszName, back.pszName) == 0 &&
                    mine.lColor == back.lColor;
        if (!same) {
            hr = E_FAIL;
            TRACE(TRACE_ERROR, "XML text does not read back as <%s,%d>: hr=0x%lx\n",
                  mine.pszName, (int)mine.lColor, hr);
        }
        free(mine.pszName);
        free(back.pszName);
        if (FAILED(hr))
            return hr;
    }
    if (j != readBack) {
        hr = E_FAIL;
        TRACE(TRACE_ERROR, "XML text reads back as %lu categories, not %lu: hr=0x%lx\n",
              readBack, j, hr);
        return hr;
    }
    return S_OK;
}

}  // namespace

HRESULT CCatHandler::CategoriesAsXML(std::string& text)
{
    text.clear();
    IXMLDOMDocument* document = NULL;
    IXMLDOMProcessingInstruction* instruction = NULL;
    IXMLDOMElement* categories = NULL;
    IXMLDOMElement* category = NULL;
    CatElement element = {NULL, -1};
    char file[MAX_PATH] = "";
    FILE* stream = NULL;
    ULONG written = 0;

    HRESULT hr = CreateCategoryDocument(&document);
    if (FAILED(hr))
        goto done;
    {
        CBstr target(L"xml");
        CBstr data(L"version='1.0' encoding='UTF-8'");
        if (target.empty() || data.empty()) {
            hr = OutOfMemory("createProcessingInstruction()");
            goto done;
        }
        hr = document->createProcessingInstruction(target, data, &instruction);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "createProcessingInstruction() failed: hr=0x%lx\n", hr);
            goto done;
        }
    }
    hr = AppendChildToParent(instruction, document);
    if (FAILED(hr))
        goto done;
    SafeRelease(instruction);
    hr = CreateListElement(document, L"categories", &categories);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "createElement() failed: hr=0x%lx\n", hr);
        goto done;
    }
    hr = AppendChildToParent(categories, document);
    if (FAILED(hr))
        goto done;

    for (ULONG i = 0; i < m_treeCategories.count(); ++i) {
        hr = m_treeCategories.getElem(i, &element);
        if (FAILED(hr) || !element.pszName) {
            if (SUCCEEDED(hr))
                hr = E_FAIL;
            TRACE(TRACE_ERROR, "getElem() failed: hr=0x%lx\n", hr);
            goto done;
        }
        if (!IsXmlName(element.pszName)) {
            // Written as it is, it would leave a document nobody can read, Outlook included.
            TRACE(TRACE_ERROR, "Category name cannot be written as XML, skipped: <%s>\n",
                  element.pszName);
            free(element.pszName);
            element.pszName = NULL;
            continue;
        }
        hr = AddWhiteSpaceToNode(document, L"\n\t", categories);
        if (FAILED(hr))
            goto done;
        hr = CreateListElement(document, L"category", &category);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "createElement() failed: hr=0x%lx\n", hr);
            goto done;
        }
        {
            std::wstring name;
            hr = AnsiToWide(element.pszName, &name);
            if (SUCCEEDED(hr))
                hr = SetStringAttribute(category, L"name", name.c_str());
            if (FAILED(hr)) {
                TRACE(TRACE_ERROR, "setAttribute(bstr_t(\"name\")) failed: hr=0x%lx\n", hr);
                goto done;
            }
        }
        {
            CBstr attribute(L"color");
            VARIANT value;
            VariantInit(&value);
            value.vt = VT_I4;
            value.lVal = element.lColor;
            hr = attribute.empty() ? E_OUTOFMEMORY : category->setAttribute(attribute, value);
            if (FAILED(hr)) {
                TRACE(TRACE_ERROR, "setAttribute(bstr_t(\"color\")) failed: hr=0x%lx\n", hr);
                goto done;
            }
        }
        hr = SetStringAttribute(category, L"renameOnFirstUse", L"0");
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "setAttribute(bstr_t(\"renameOnFirstUse\")) failed: hr=0x%lx\n",
                  hr);
            goto done;
        }
        hr = AppendChildToParent(category, categories);
        if (FAILED(hr))
            goto done;
        SafeRelease(category);
        free(element.pszName);
        element.pszName = NULL;
        ++written;
    }
    if (written == 0 && m_treeCategories.count() > 0) {
        // A list without its categories would empty the user's own list.
        hr = E_INVALIDARG;
        TRACE(TRACE_ERROR, "No category can be written as XML: hr=0x%lx\n", hr);
        goto done;
    }
    hr = AddWhiteSpaceToNode(document, L"\n", categories);
    if (FAILED(hr))
        goto done;

    hr = MakeTempFile(file);
    if (FAILED(hr))
        goto done;
    {
        VARIANT target;
        hr = FileVariant(file, &target);
        if (SUCCEEDED(hr))
            hr = document->save(target);
        VariantClear(&target);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "save() failed: hr=0x%lx\n", hr);
            goto done;
        }
    }
    stream = fopen(file, "rb");
    if (!stream) {
        hr = E_FAIL;
        TRACE(TRACE_ERROR, "fopen() failed: hr=0x%lx\n", hr);
        goto done;
    }
    {
        char buffer[16384];
        size_t read;
        try {
            while ((read = fread(buffer, 1, sizeof(buffer), stream)) > 0)
                text.append(buffer, read);
        } catch (const std::bad_alloc&) {
            hr = OutOfMemory("fread()");
            goto done;
        }
        // A short or empty read must not become the user's whole category list.
        if (ferror(stream) || text.empty()) {
            hr = E_FAIL;
            TRACE(TRACE_ERROR, "fread() failed: hr=0x%lx\n", hr);
            goto done;
        }
    }
    TRACE(TRACE_DEBUG, "XMLDoc = \n%s\n", text.c_str());
    hr = ConfirmXMLReadsBack(m_treeCategories, text);

done:
    if (stream)
        fclose(stream);
    if (file[0])
        remove(file);
    free(element.pszName);
    SafeRelease(category);
    SafeRelease(categories);
    SafeRelease(instruction);
    SafeRelease(document);
    if (FAILED(hr))
        text.clear();
    return hr;
}

HRESULT CCatHandler::ImportCatListIntoOutlook(IDispatch* pApplication, long version)
{
    std::string text;
    HRESULT hr = CategoriesAsXML(text);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "CategoriesAsXML() failed: hr=0x%lx\n", hr);
        return hr;
    }
    IMessage* message = NULL;
    hr = GetCategoryMsg(pApplication, version, &message);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetCategoryMsg() failed: hr=0x%lx\n", hr);
        SafeRelease(message);
        return hr;
    }
    SPropValue value;
    memset(&value, 0, sizeof(value));
    value.ulPropTag = PR_ROAMING_XMLSTREAM;
    value.Value.bin.cb = (ULONG)text.size();
    value.Value.bin.lpb = (LPBYTE)&text[0];
    hr = SetLargeProp(message, &value);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "HrSetOneProp() failed: hr=0x%lx\n", hr);
    } else {
        hr = message->SaveChanges(FORCE_SAVE);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "SaveChanges() failed: hr=0x%lx\n", hr);
    }
    SafeRelease(message);
    return hr;
}

// One "category" element into the set. A missing or unreadable attribute or a colour
// that is not a number skips the element; only a lack of memory is a failure, since the
// list would go on without that category.
static HRESULT ReadCategoryElement(CCatHandler* handler, IXMLDOMNamedNodeMap* attributes,
                                   IXMLDOMNode** nameNode, IXMLDOMNode** colorNode)
{
    CBstr nameAttribute(L"name");
    CBstr colorAttribute(L"color");
    if (nameAttribute.empty() || colorAttribute.empty())
        return OutOfMemory("getNamedItem()");
    HRESULT hr = attributes->getNamedItem(nameAttribute, nameNode);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "getNamedItem() failed: hr=0x%lx\n", hr);
        return hr == E_OUTOFMEMORY ? hr : S_OK;
    }
    if (!*nameNode)
        return S_OK;
    hr = attributes->getNamedItem(colorAttribute, colorNode);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "getNamedItem() failed: hr=0x%lx\n", hr);
        return hr == E_OUTOFMEMORY ? hr : S_OK;
    }
    if (!*colorNode)
        return S_OK;

    VARIANT nameValue;
    VARIANT colorValue;
    VariantInit(&nameValue);
    VariantInit(&colorValue);
    std::string name;
    std::string colourText;
    hr = (*nameNode)->get_nodeValue(&nameValue);
    if (SUCCEEDED(hr) && nameValue.vt != VT_BSTR)
        hr = VariantChangeType(&nameValue, &nameValue, 0, VT_BSTR);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "get_nodeValue() failed: hr=0x%lx\n", hr);
    } else {
        const wchar_t* wideName = nameValue.bstrVal ? nameValue.bstrVal : L"";
        bool exact = true;
        hr = NarrowExact(wideName, wcslen(wideName), &name, &exact);
        if (SUCCEEDED(hr) && !exact) {
            // Under another spelling it would become a new category for everybody.
            TRACE(TRACE_WARNING, "Category name not in this computer's code page, left out: <%s>\n",
                  TraceableText(wideName, wcslen(wideName)).c_str());
            VariantClear(&nameValue);
            return S_OK;
        }
        HRESULT hrColour = S_OK;
        if (SUCCEEDED(hr)) {
            hrColour = (*colorNode)->get_nodeValue(&colorValue);
            if (SUCCEEDED(hrColour) && colorValue.vt != VT_BSTR)
                hrColour = VariantChangeType(&colorValue, &colorValue, 0, VT_BSTR);
            if (FAILED(hrColour))
                TRACE(TRACE_ERROR, "get_nodeValue() failed: hr=0x%lx\n", hrColour);
            else
                hr = WideToAnsi(colorValue.bstrVal ? colorValue.bstrVal : L"", &colourText);
        }
        if (SUCCEEDED(hr) && hrColour == E_OUTOFMEMORY)
            hr = hrColour;
        if (SUCCEEDED(hr)) {
            HRESULT hrAdd = handler->AddCat(name.c_str(), FAILED(hrColour) ? "-1" : colourText.c_str());
            if (FAILED(hrAdd))
                TRACE(TRACE_ERROR, "AddCat() failed: hr=0x%lx\n", hrAdd);
            if (hrAdd == E_OUTOFMEMORY)
                hr = hrAdd;
        }
    }
    VariantClear(&nameValue);
    VariantClear(&colorValue);
    return hr == E_OUTOFMEMORY ? hr : S_OK;
}

HRESULT CCatHandler::ReadCatListFromXML(const BYTE* bytes, ULONG size)
{
    IXMLDOMDocument* document = NULL;
    IXMLDOMNodeList* nodes = NULL;
    char file[MAX_PATH] = "";
    HRESULT hr = CreateCategoryDocument(&document);
    if (FAILED(hr))
        goto done;
    hr = MakeTempFile(file);
    if (FAILED(hr))
        goto done;
    {
        FILE* stream = fopen(file, "wb");
        if (!stream) {
            hr = E_FAIL;
            TRACE(TRACE_ERROR, "fopen() failed: hr=0x%lx\n", hr);
            goto done;
        }
        // A part of the list must not pass for the whole of it.
        size_t written = size ? fwrite(bytes, 1, size, stream) : 0;
        int closed = fclose(stream);
        if (written != size || closed != 0) {
            hr = E_FAIL;
            TRACE(TRACE_ERROR, "fwrite() failed: hr=0x%lx\n", hr);
            goto done;
        }
    }
    {
        VARIANT source;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        hr = FileVariant(file, &source);
        if (SUCCEEDED(hr))
            hr = document->load(source, &loaded);
        VariantClear(&source);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "load() failed: hr=0x%lx\n", hr);
            goto done;
        }
    }
    {
        CBstr pattern(L"categories//category");
        hr = pattern.empty() ? OutOfMemory("selectNodes()") : document->selectNodes(pattern, &nodes);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "selectNodes() failed: hr=0x%lx\n", hr);
            goto done;
        }
    }
    hr = S_OK;
    if (nodes) {
        long length = 0;
        hr = nodes->get_length(&length);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "get_length() failed: hr=0x%lx\n", hr);
            goto done;
        }
        ClearCats();
        for (long i = 0; i < length; ++i) {
            IXMLDOMNode* node = NULL;
            IXMLDOMNamedNodeMap* attributes = NULL;
            IXMLDOMNode* nameNode = NULL;
            IXMLDOMNode* colorNode = NULL;
            hr = nodes->get_item(i, &node);
            if (FAILED(hr)) {
                TRACE(TRACE_ERROR, "get_item() failed: hr=0x%lx\n", hr);
                goto done;
            }
            hr = S_OK;
            if (!node)
                continue;
            hr = node->get_attributes(&attributes);
            node->Release();
            if (FAILED(hr)) {
                TRACE(TRACE_ERROR, "get_attributes() failed: hr=0x%lx\n", hr);
                goto done;
            }
            hr = S_OK;
            if (!attributes)
                continue;
            hr = ReadCategoryElement(this, attributes, &nameNode, &colorNode);
            SafeRelease(colorNode);
            SafeRelease(nameNode);
            SafeRelease(attributes);
            if (FAILED(hr))
                goto done;  // out of memory: a part of the list must not pass for all of it
        }
    }

done:
    if (file[0])
        remove(file);
    SafeRelease(nodes);
    SafeRelease(document);
    return hr;
}

HRESULT CCatHandler::ExportCatListFromOutlook(IDispatch* pApplication, long version)
{
    IMessage* message = NULL;
    HRESULT hr = GetCategoryMsg(pApplication, version, &message);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetCategoryMsg() failed: hr=0x%lx\n", hr);
        SafeRelease(message);
        return hr;
    }
    SPropValue* stream = NULL;
    std::string large;
    const BYTE* bytes = NULL;
    ULONG size = 0;
    hr = HrGetOneProp(message, PR_ROAMING_XMLSTREAM, &stream);
    if (hr == MAPI_E_NOT_ENOUGH_MEMORY) {
        // Too large for one read: the whole list through its stream.
        hr = ReadPropStream(message, PR_ROAMING_XMLSTREAM, large);
        bytes = (const BYTE*)large.data();
        size = (ULONG)large.size();
    } else if (SUCCEEDED(hr)) {
        bytes = stream->Value.bin.lpb;
        size = stream->Value.bin.cb;
    }
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "HrGetOneProp() failed: hr=0x%lx\n", hr);
        SafeRelease(message);
        return hr;
    }
    hr = ReadCatListFromXML(bytes, size);
    SafeRelease(message);
    if (SUCCEEDED(hr)) {
        hr = SaveChangesIntoMsg(pApplication);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "SaveChangesIntoMsg() failed: hr=0x%lx\n", hr);
    }
    MAPIFreeBuffer(stream);
    return hr;
}
