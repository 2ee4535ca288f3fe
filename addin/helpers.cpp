#include <windows.h>

#include "helpers.h"
#include "trace.h"

HINSTANCE g_hInstance = NULL;

// ---- Resources and language warnings ----

#include <stdlib.h>
#include <string.h>

#include "DialogImpl.h"
#include "LanguageSettings.h"
#include "resource.h"

std::string LoadResString(UINT uID)
{
    char buffer[1024];
    memset(buffer, 0, sizeof(buffer));
    LoadStringA(g_hInstance, uID, buffer, sizeof(buffer));
    buffer[sizeof(buffer) - 1] = '\0';
    // Out of memory gives the empty text: the callers run under Outlook's frames.
    try {
        return buffer;
    } catch (const std::bad_alloc&) {
        TRACE(TRACE_ERROR, "LoadResString(%u) failed: hr=0x%08lx\n", uID, (long)E_OUTOFMEMORY);
        return std::string();
    }
}

int ShowMessageBox(HWND hOwner, const char* pszText, UINT uType)
{
    // The box's loop runs Outlook's messages: Outlook may let go of every object of the
    // add-in meanwhile, and the DLL must stay until the caller's code has returned.
    winlayer::CModalLoop running;
    // Without an owner, task-modal keeps Outlook's windows of this thread disabled.
    return MessageBoxA(hOwner, pszText != NULL ? pszText : "", "Tandrel",
                       hOwner ? uType : uType | MB_TASKMODAL);
}

void ShowLanguageError(HWND hOwner)
{
    char* text = NULL;
    std::string fallback;
    if (FAILED(GetLanguageText(&text, 78)) || text == NULL)
        fallback = LoadResString(IDS_LANGUAGE_WARNING);
    ShowMessageBox(hOwner, text != NULL ? text : fallback.c_str(), MB_ICONEXCLAMATION);
    free(text);
}

// ---- Outlook and MAPI access ----

#include <limits.h>
#include <new>
#include <stdio.h>
#include <string.h>

#include "Settings.h"

namespace {

// Reads an automation property by name: name lookup with one locale, the get with
// another, as the object model's callers do.
HRESULT GetDispatchProperty(IDispatch* pObject, const WCHAR* pszName, LCID lcidNames, LCID lcidInvoke,
                            VARIANT* pResult)
{
    if (pResult == NULL)
        return E_INVALIDARG;
    VariantInit(pResult);
    if (pObject == NULL)
        return E_INVALIDARG;
    LPOLESTR name = const_cast<LPOLESTR>(pszName);
    DISPID dispid = DISPID_UNKNOWN;
    HRESULT hr = pObject->GetIDsOfNames(IID_NULL, &name, 1, lcidNames, &dispid);
    if (FAILED(hr))
        return hr;
    DISPPARAMS none = {NULL, NULL, 0, 0};
    return pObject->Invoke(dispid, IID_NULL, lcidInvoke, DISPATCH_PROPERTYGET, &none, pResult, NULL, NULL);
}

// Copies a MAPI text into a new[] array.
HRESULT CopyText(const char* pszText, char** ppText)
{
    *ppText = NULL;
    if (pszText == NULL)
        return S_OK;
    size_t len = strlen(pszText);
    char* copy = new (std::nothrow) char[len + 1];
    if (copy == NULL)
        return E_OUTOFMEMORY;
    memcpy(copy, pszText, len + 1);
    *ppText = copy;
    return S_OK;
}

HRESULT GetItemText(IMessage* pMessage, ULONG ulTag, char** ppText)
{
    HRESULT hr = S_OK;
    if (pMessage == NULL || ppText == NULL) {
        hr = E_INVALIDARG;
        TRACE(TRACE_ERROR, "pMessage == NULL. hr = 0x%08x\n", hr);
        return hr;
    }
    SizedSPropTagArray(1, tags) = {1, {ulTag}};
    ULONG cValues = 0;
    LPSPropValue pValues = NULL;
    hr = pMessage->GetProps((LPSPropTagArray)&tags, 0, &cValues, &pValues);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetProps() failed. hr = 0x%08x\n", hr);
        return hr;
    }
    if (pValues == NULL || cValues < 1) {
        MAPIFreeBuffer(pValues);
        hr = MAPI_E_NOT_FOUND;
        TRACE(TRACE_ERROR, "GetProps() failed. hr = 0x%08x\n", hr);
        return hr;
    }
    if (PROP_TYPE(pValues[0].ulPropTag) != PT_ERROR) {
        HRESULT hrCopy = CopyText(pValues[0].Value.lpszA, ppText);
        if (FAILED(hrCopy)) {
            TRACE(TRACE_ERROR, "new failed. hr = 0x%08x\n", hrCopy);
            hr = hrCopy;
        }
    } else if (pValues[0].Value.err == MAPI_E_NOT_ENOUGH_MEMORY) {
        // Too large for GetProps: the whole text through its stream, or a failure.
        std::string text;
        hr = ReadPropStream(pMessage, ulTag, text);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "ReadPropStream() failed. hr = 0x%08x\n", hr);
        } else if (FAILED(hr = CopyText(text.c_str(), ppText))) {
            TRACE(TRACE_ERROR, "new failed. hr = 0x%08x\n", hr);
        }
    } else if (pValues[0].Value.err != MAPI_E_NOT_FOUND && FAILED(pValues[0].Value.err)) {
        // The text is there but GetProps cannot hand it out (too large, for one): read
        // as missing, a shared list would pass for an empty one.
        hr = pValues[0].Value.err;
        TRACE(TRACE_ERROR, "GetProps() failed. hr = 0x%08x\n", hr);
    }
    MAPIFreeBuffer(pValues);
    return hr;
}

}  // namespace

HRESULT FreeSBinary(SBinary** ppBin)
{
    if (ppBin == NULL || *ppBin == NULL)
        return S_OK;
    delete[] (*ppBin)->lpb;
    delete *ppBin;
    *ppBin = NULL;
    return S_OK;
}

HRESULT CopySBinary(SBinary** ppSource, SBinary** ppDest)
{
    if (ppDest == NULL)
        return E_INVALIDARG;
    // The copy may be of the destination itself: take the source's values first.
    SBinary* pSource = ppSource != NULL ? *ppSource : NULL;
    SBinary* pOld = *ppDest;
    *ppDest = NULL;
    HRESULT hr = S_OK;
    if (pSource != NULL) {
        SBinary* pCopy = new (std::nothrow) SBinary;
        if (pCopy == NULL) {
            hr = E_OUTOFMEMORY;
            TRACE(TRACE_ERROR, "new failed. hr = 0x%8x\n", hr);
        } else {
            pCopy->cb = pSource->cb;
            pCopy->lpb = NULL;
            if (pSource->cb > 0) {
                pCopy->lpb = new (std::nothrow) BYTE[pSource->cb];
                if (pCopy->lpb == NULL) {
                    hr = E_OUTOFMEMORY;
                    TRACE(TRACE_ERROR, "new failed. hr = 0x%08x\n", hr);
                    delete pCopy;
                    pCopy = NULL;
                } else if (pSource->lpb != NULL) {
                    memcpy(pCopy->lpb, pSource->lpb, pSource->cb);
                } else {
                    memset(pCopy->lpb, 0, pSource->cb);
                }
            }
            *ppDest = pCopy;
        }
    }
    FreeSBinary(&pOld);
    return hr;
}

int CompareSBinary(SBinary* pA, SBinary* pB)
{
    if (pA == NULL || pB == NULL)
        return pA == pB ? 0 : (pA == NULL ? -1 : 1);
    if (pA->cb != pB->cb)
        return (int)(pA->cb - pB->cb);
    if (pA->cb == 0)
        return 0;
    if (pA->lpb == NULL || pB->lpb == NULL)
        return pA->lpb == pB->lpb ? 0 : (pA->lpb == NULL ? -1 : 1);
    return memcmp(pA->lpb, pB->lpb, pA->cb);
}

LONG RegSetSBinary(HKEY hKey, const char* pszValueName, SBinary* pBin)
{
    static const BYTE none = 0;
    if (pBin == NULL || pBin->cb == 0 || pBin->lpb == NULL)
        return RegSetValueExA(hKey, pszValueName, 0, REG_BINARY, &none, 0);
    return RegSetValueExA(hKey, pszValueName, 0, REG_BINARY, pBin->lpb, pBin->cb);
}

HRESULT SBin2bstr(SBinary* pBin, BSTR* pText)
{
    if (pBin == NULL || pText == NULL)
        return E_INVALIDARG;
    if (pBin->cb > 0 && pBin->lpb == NULL)
        return E_INVALIDARG;
    if (pBin->cb > (UINT_MAX - 1) / 2)
        return E_OUTOFMEMORY;
    BSTR text = SysAllocStringLen(NULL, pBin->cb * 2);
    if (text == NULL) {
        // SysAllocStringLen sets no last error: 0x80070000 alone would read as success.
        TRACE(TRACE_ERROR, "SysAllocStringLen() failed. hr=0x%08lx\n", (long)E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    static const WCHAR digits[] = L"0123456789ABCDEF";
    for (ULONG i = 0; i < pBin->cb; ++i) {
        text[2 * i] = digits[pBin->lpb[i] >> 4];
        text[2 * i + 1] = digits[pBin->lpb[i] & 0x0F];
    }
    text[2 * pBin->cb] = L'\0';
    SysFreeString(*pText);
    *pText = text;
    return S_OK;
}

HRESULT GetMapiSession(IDispatch* pApplication, IMAPISession** ppSession)
{
    return GetMapiSessionFromOutlook(pApplication, ppSession);
}

// Outlook's NameSpace: the Application's "Session", or for an Outlook 2000, whose
// Application may not have that member, GetNamespace("MAPI").
static HRESULT GetMapiNameSpace(IDispatch* pApplication, VARIANT* pNameSpace)
{
    HRESULT hr = GetDispatchProperty(pApplication, L"Session", LOCALE_USER_DEFAULT, 0, pNameSpace);
    if (hr != DISP_E_UNKNOWNNAME && hr != DISP_E_MEMBERNOTFOUND)
        return hr;
    VariantClear(pNameSpace);
    LPOLESTR name = const_cast<LPOLESTR>(L"GetNamespace");
    DISPID dispid = DISPID_UNKNOWN;
    hr = pApplication->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &dispid);
    if (SUCCEEDED(hr)) {
        VARIANT vType;
        VariantInit(&vType);
        V_VT(&vType) = VT_BSTR;
        V_BSTR(&vType) = SysAllocString(L"MAPI");
        DISPPARAMS params = {&vType, NULL, 1, 0};
        hr = V_BSTR(&vType) != NULL
                 ? pApplication->Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD, &params, pNameSpace, NULL, NULL)
                 : E_OUTOFMEMORY;
        VariantClear(&vType);
    }
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "GetNamespace() failed: hr=%lx\n", hr);
    return hr;
}

HRESULT GetMapiSessionFromOutlook(IDispatch* pApplication, IMAPISession** ppSession)
{
    if (ppSession == NULL)
        return E_INVALIDARG;
    HRESULT hr = E_FAIL;
    if (pApplication != NULL) {
        VARIANT vNameSpace;
        hr = GetMapiNameSpace(pApplication, &vNameSpace);
        if (SUCCEEDED(hr) && V_VT(&vNameSpace) == VT_DISPATCH && V_DISPATCH(&vNameSpace) != NULL) {
            VARIANT vMapi;
            hr = GetDispatchProperty(V_DISPATCH(&vNameSpace), L"MAPIOBJECT", LOCALE_SYSTEM_DEFAULT, 0, &vMapi);
            if (SUCCEEDED(hr)) {
                if (V_VT(&vMapi) == VT_UNKNOWN && V_UNKNOWN(&vMapi) != NULL) {
                    IMAPISession* pSession = NULL;
                    hr = V_UNKNOWN(&vMapi)->QueryInterface(IID_IMAPISession, (void**)&pSession);
                    if (SUCCEEDED(hr) && pSession != NULL)
                        *ppSession = pSession;
                    else if (SUCCEEDED(hr))
                        hr = E_NOINTERFACE;
                } else {
                    hr = DISP_E_TYPEMISMATCH;
                }
                VariantClear(&vMapi);
            }
        } else if (SUCCEEDED(hr)) {
            hr = DISP_E_TYPEMISMATCH;
        }
        VariantClear(&vNameSpace);
        if (SUCCEEDED(hr))
            return hr;
    }
    // Second way: Outlook's own library, only as already loaded into this process
    // (loading it by name could pick up a planted DLL from the search path). The
    // route behind its export is Outlook's private one, which this build does not
    // take: having the library is not enough to get a session.
    HMODULE hOutlook = GetModuleHandleA("OUTLLIB.DLL");
    if (hOutlook == NULL)
        return E_FAIL;
    FARPROC pEntry = GetProcAddress(hOutlook, "HrDisplayFolderPickerForOutlookToday@0");
    if (pEntry == NULL)
        pEntry = GetProcAddress(hOutlook, "_HrDisplayFolderPickerForOutlookToday@0");
    (void)pEntry;
    return E_FAIL;
}

HRESULT GetProfileKey(IMAPISession* pSession, SPropValue** ppValue)
{
    if (pSession == NULL || ppValue == NULL)
        return E_INVALIDARG;
    LPPROFSECT pSection = NULL;
    HRESULT hr = pSession->OpenProfileSection((LPMAPIUID)&MUID_PROFILE_INSTANCE, NULL, 0, &pSection);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "OpenProfileSection() failed. hr=0x%08lx\n", hr);
        return hr;
    }
    hr = HrGetOneProp(pSection, PR_SEARCH_KEY, ppValue);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "HrGetOneProp() failed. hr=0x%08lx\n", hr);
    pSection->Release();
    return hr;
}

HRESULT GetSessionKey(IDispatch* pApplication, BSTR* pKey)
{
    HRESULT hr = S_OK;
    if (pApplication == NULL || pKey == NULL) {
        hr = E_INVALIDARG;
        TRACE(TRACE_ERROR, "pApplication == NULL. hr=0x%08x\n", hr);
        return hr;
    }
    IMAPISession* pSession = NULL;
    SPropValue* pValue = NULL;
    hr = GetMapiSession(pApplication, &pSession);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetMapiSession() failed. hr=0x%08x\n", hr);
        return hr;
    }
    hr = GetProfileKey(pSession, &pValue);
    if (SUCCEEDED(hr)) {
        if (pValue == NULL || pValue->ulPropTag != PR_SEARCH_KEY) {
            hr = E_FAIL;
            TRACE(TRACE_ERROR, "Invalid proifle key, failed. hr=0x%08lx\n", hr);
        } else {
            hr = SBin2bstr(&pValue->Value.bin, pKey);
        }
    }
    MAPIFreeBuffer(pValue);
    pSession->Release();
    return hr;
}

HRESULT GetItem(IMsgStore* pStore, ULONG cbEntryID, ENTRYID* pEntryID, IMessage** ppMessage, ULONG ulFlags)
{
    if (pStore == NULL)
        return MAPI_E_NOT_FOUND;
    if (ppMessage == NULL)
        return E_INVALIDARG;
    ULONG ulObjType = 0;
    IUnknown* pObject = NULL;
    HRESULT hr = pStore->OpenEntry(cbEntryID, pEntryID, NULL, ulFlags, &ulObjType, &pObject);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "OpenEntry() failed. hr=0x%08x\n", hr);
        // Some stores say so for an entry id they no longer hold: a message not found.
        if (hr == MAPI_E_UNKNOWN_ENTRYID)
            hr = MAPI_E_NOT_FOUND;
        return hr;
    }
    if (ulObjType != MAPI_MESSAGE || pObject == NULL) {
        hr = MAPI_E_NOT_FOUND;
        TRACE(TRACE_ERROR, "OpenEntry() failed ulObjType != MAPI_MESSAGE. hr = 0x%08x\n", hr);
    } else {
        *ppMessage = (IMessage*)pObject;
        pObject->AddRef();
    }
    if (pObject != NULL)
        pObject->Release();
    return hr;
}

HRESULT GetItemSubject(IMessage* pMessage, char** ppText)
{
    return GetItemText(pMessage, PR_SUBJECT_A, ppText);
}

HRESULT GetItemBody(IMessage* pMessage, char** ppText)
{
    return GetItemText(pMessage, PR_BODY_A, ppText);
}

HRESULT ReadPropStream(IMAPIProp* pProp, ULONG ulTag, std::string& bytes)
{
    bytes.clear();
    if (pProp == NULL)
        return E_INVALIDARG;
    IStream* pStream = NULL;
    HRESULT hr = pProp->OpenProperty(ulTag, &IID_IStream, STGM_READ, 0, (LPUNKNOWN*)&pStream);
    if (FAILED(hr) || pStream == NULL) {
        if (SUCCEEDED(hr))
            hr = E_FAIL;
        TRACE(TRACE_ERROR, "OpenProperty() failed. hr=0x%08lx\n", hr);
        return hr;
    }
    char buffer[4096];
    for (;;) {
        ULONG cbRead = 0;
        hr = pStream->Read(buffer, sizeof(buffer), &cbRead);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "Read() failed. hr=0x%08lx\n", hr);
            break;
        }
        hr = S_OK;
        if (cbRead == 0)
            break;
        try {
            bytes.append(buffer, cbRead);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
            TRACE(TRACE_ERROR, "append() failed. hr=0x%08lx\n", hr);
            break;
        }
    }
    pStream->Release();
    // A part of the value never passes for the whole of it.
    if (FAILED(hr))
        bytes.clear();
    return hr;
}

// ---- Text in the add-in's code page ----

HRESULT NarrowExact(const WCHAR* pszText, size_t cch, std::string* pText, bool* pbExact)
{
    *pbExact = true;
    try {
        pText->clear();
        if (pszText == NULL || cch == 0)
            return S_OK;
        if (cch > (size_t)INT_MAX)
            return E_INVALIDARG;
        // No best-fit mapping: a character the code page lacks must show as missing, never
        // as a look-alike. Code pages that refuse these flags (UTF-8) are checked by the
        // round trip alone.
        BOOL bUsedDefault = FALSE;
        DWORD dwFlags = WC_NO_BEST_FIT_CHARS;
        BOOL* pUsedDefault = &bUsedDefault;
        int n = WideCharToMultiByte(CP_ACP, dwFlags, pszText, (int)cch, NULL, 0, NULL, pUsedDefault);
        if (n <= 0 && (GetLastError() == ERROR_INVALID_FLAGS || GetLastError() == ERROR_INVALID_PARAMETER)) {
            dwFlags = 0;
            pUsedDefault = NULL;
            n = WideCharToMultiByte(CP_ACP, dwFlags, pszText, (int)cch, NULL, 0, NULL, NULL);
        }
        if (n <= 0) {
            HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
            if (SUCCEEDED(hr))
                hr = E_FAIL;
            TRACE(TRACE_ERROR, "WideCharToMultiByte() failed: hr=0x%08lx\n", hr);
            return hr;
        }
        pText->resize(n);
        WideCharToMultiByte(CP_ACP, dwFlags, pszText, (int)cch, &(*pText)[0], n, NULL, pUsedDefault);
        if (bUsedDefault) {
            *pbExact = false;
            return S_OK;
        }
        // The text must read back as it was.
        int back = MultiByteToWideChar(CP_ACP, 0, pText->data(), n, NULL, 0);
        std::wstring wide(back > 0 ? back : 0, L'\0');
        if (back > 0)
            MultiByteToWideChar(CP_ACP, 0, pText->data(), n, &wide[0], back);
        *pbExact = wide.size() == cch && wide.compare(0, cch, pszText, cch) == 0;
        return S_OK;
    } catch (const std::bad_alloc&) {
        pText->clear();
        TRACE(TRACE_ERROR, "NarrowExact() failed. hr=0x%08lx\n", (long)E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
}

std::string TraceableText(const WCHAR* pszText, size_t cch)
{
    std::string out;
    try {
        for (size_t i = 0; pszText != NULL && i < cch; ++i) {
            WCHAR ch = pszText[i];
            if (ch >= 0x20 && ch < 0x7F && ch != L'\\') {
                out += (char)ch;
            } else {
                char escape[8];
                snprintf(escape, sizeof(escape), "\\u%04X", (unsigned)ch);
                out += escape;
            }
        }
    } catch (const std::bad_alloc&) {
        out.clear();
    }
    return out;
}

HRESULT ReadItemBodies(IMAPIProp* pMessage, const SPropValue& bodyA, const SPropValue& bodyW, ItemBodies* pBodies)
{
    pBodies->bAnsi = false;
    pBodies->bWide = false;
    HRESULT hrAnsi = S_OK;
    try {
        pBodies->ansi.clear();
        pBodies->wide.clear();
        if (bodyA.ulPropTag == PR_BODY_A) {
            if (bodyA.Value.lpszA != NULL) {
                pBodies->ansi = bodyA.Value.lpszA;
                pBodies->bAnsi = true;
            }
        } else if (PROP_TYPE(bodyA.ulPropTag) == PT_ERROR && bodyA.Value.err == MAPI_E_NOT_ENOUGH_MEMORY) {
            // Too large for GetProps: the whole text through its stream, or a failure.
            hrAnsi = ReadPropStream(pMessage, PR_BODY_A, pBodies->ansi);
            if (FAILED(hrAnsi)) {
                TRACE(TRACE_ERROR, "ReadPropStream() failed. hr = 0x%08x\n", (unsigned)hrAnsi);
                return hrAnsi;
            }
            pBodies->ansi.resize(strlen(pBodies->ansi.c_str()));
            pBodies->bAnsi = true;
        } else if (PROP_TYPE(bodyA.ulPropTag) == PT_ERROR && bodyA.Value.err != MAPI_E_NOT_FOUND &&
                   FAILED(bodyA.Value.err)) {
            // There but not handed out: read as missing, a list would pass for an empty one.
            hrAnsi = bodyA.Value.err;
            TRACE(TRACE_ERROR, "GetProps() failed. hr = 0x%08x\n", (unsigned)hrAnsi);
            return hrAnsi;
        }
        if (bodyW.ulPropTag == PR_BODY_W) {
            if (bodyW.Value.lpszW != NULL) {
                pBodies->wide = bodyW.Value.lpszW;
                pBodies->bWide = true;
            }
        } else if (PROP_TYPE(bodyW.ulPropTag) == PT_ERROR && bodyW.Value.err == MAPI_E_NOT_ENOUGH_MEMORY) {
            std::string bytes;
            HRESULT hrWide = ReadPropStream(pMessage, PR_BODY_W, bytes);
            if (FAILED(hrWide)) {
                // Without it the 8-bit text may hold look-alikes: no body rather than that.
                TRACE(TRACE_ERROR, "ReadPropStream() failed. hr = 0x%08x\n", (unsigned)hrWide);
                pBodies->bAnsi = false;
                pBodies->ansi.clear();
                return hrWide;
            }
            pBodies->wide.assign(bytes.size() / sizeof(WCHAR), L'\0');
            if (!pBodies->wide.empty())
                memcpy(&pBodies->wide[0], bytes.data(), pBodies->wide.size() * sizeof(WCHAR));
            pBodies->wide.resize(wcslen(pBodies->wide.c_str()));
            pBodies->bWide = true;
        }
        // Any other answer for the Unicode body: the store keeps 8-bit text only.
    } catch (const std::bad_alloc&) {
        pBodies->bAnsi = false;
        pBodies->bWide = false;
        TRACE(TRACE_ERROR, "ReadItemBodies() failed. hr = 0x%08x\n", (unsigned)E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    return pBodies->bWide || pBodies->bAnsi ? S_OK : S_FALSE;
}

HRESULT GetItemBodies(IMAPIProp* pMessage, ItemBodies* pBodies)
{
    if (pMessage == NULL || pBodies == NULL) {
        TRACE(TRACE_ERROR, "pMessage == NULL. hr = 0x%08x\n", (unsigned)E_INVALIDARG);
        return E_INVALIDARG;
    }
    pBodies->bAnsi = false;
    pBodies->bWide = false;
    SizedSPropTagArray(2, tags) = {2, {PR_BODY_A, PR_BODY_W}};
    ULONG cValues = 0;
    LPSPropValue pValues = NULL;
    HRESULT hr = pMessage->GetProps((LPSPropTagArray)&tags, 0, &cValues, &pValues);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetProps() failed. hr = 0x%08x\n", (unsigned)hr);
        return hr;
    }
    if (pValues == NULL || cValues < 2) {
        MAPIFreeBuffer(pValues);
        hr = MAPI_E_NOT_FOUND;
        TRACE(TRACE_ERROR, "GetProps() failed. hr = 0x%08x\n", (unsigned)hr);
        return hr;
    }
    HRESULT hrRead = ReadItemBodies(pMessage, pValues[0], pValues[1], pBodies);
    MAPIFreeBuffer(pValues);
    // No body at all: the warning of the property read.
    return hrRead == S_FALSE ? hr : hrRead;
}

namespace {

HRESULT WriteWholeStream(IStream* pStream, const BYTE* pData, ULONG cb)
{
    ULONG done = 0;
    while (done < cb) {
        ULONG chunk = cb - done < 65536 ? cb - done : 65536;
        ULONG written = 0;
        HRESULT hr = pStream->Write(pData + done, chunk, &written);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "Write() failed. hr=0x%08lx\n", hr);
            return hr;
        }
        if (written == 0) {
            TRACE(TRACE_ERROR, "Write() wrote nothing. hr=0x%08lx\n", STG_E_MEDIUMFULL);
            return STG_E_MEDIUMFULL;
        }
        done += written;
    }
    return S_OK;
}

}  // namespace

HRESULT SetLargeProp(IMAPIProp* pProp, SPropValue* pValue)
{
    if (pProp == NULL || pValue == NULL)
        return E_INVALIDARG;
    HRESULT hr = HrSetOneProp(pProp, pValue);
    if (hr != MAPI_E_NOT_ENOUGH_MEMORY)
        return hr;
    TRACE(TRACE_DEBUG, "HrSetOneProp() too large, written through a stream. hr=0x%08lx\n", hr);
    const BYTE* pData = NULL;
    ULONG cb = 0;
    if (PROP_TYPE(pValue->ulPropTag) == PT_STRING8 && pValue->Value.lpszA != NULL) {
        pData = (const BYTE*)pValue->Value.lpszA;
        cb = (ULONG)strlen(pValue->Value.lpszA);
    } else if (PROP_TYPE(pValue->ulPropTag) == PT_BINARY) {
        pData = pValue->Value.bin.lpb;
        cb = pValue->Value.bin.cb;
    } else {
        return hr;
    }
    IStream* pStream = NULL;
    hr = pProp->OpenProperty(pValue->ulPropTag, &IID_IStream, STGM_WRITE, MAPI_CREATE | MAPI_MODIFY,
                             (LPUNKNOWN*)&pStream);
    if (FAILED(hr) || pStream == NULL) {
        if (SUCCEEDED(hr))
            hr = E_FAIL;
        TRACE(TRACE_ERROR, "OpenProperty() failed. hr=0x%08lx\n", hr);
        return hr;
    }
    // A broken write is never committed; the caller then does not save either.
    hr = WriteWholeStream(pStream, pData, cb);
    if (SUCCEEDED(hr)) {
        hr = pStream->Commit(STGC_DEFAULT);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "Commit() failed. hr=0x%08lx\n", hr);
    }
    pStream->Release();
    return hr;
}

HRESULT GetDefaultStore(IMAPISession* pSession, IMsgStore** ppStore)
{
    if (pSession == NULL || ppStore == NULL)
        return E_INVALIDARG;
    IMAPITable* pTable = NULL;
    LPSRowSet pRows = NULL;
    IMsgStore* pStore = NULL;
    HRESULT hr = pSession->GetMsgStoresTable(0, &pTable);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetMsgStoresTable() failed. hr=0x%08x\n", hr);
        return hr;
    }
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    SPropValue isDefault;
    isDefault.ulPropTag = PR_DEFAULT_STORE;
    isDefault.Value.b = TRUE;
    SRestriction parts[2];
    parts[0].rt = RES_EXIST;
    parts[0].res.resExist.ulReserved1 = 0;
    parts[0].res.resExist.ulPropTag = PR_DEFAULT_STORE;
    parts[0].res.resExist.ulReserved2 = 0;
    parts[1].rt = RES_PROPERTY;
    parts[1].res.resProperty.relop = RELOP_EQ;
    parts[1].res.resProperty.ulPropTag = PR_DEFAULT_STORE;
    parts[1].res.resProperty.lpProp = &isDefault;
    SRestriction both;
    both.rt = RES_AND;
    both.res.resAnd.cRes = 2;
    both.res.resAnd.lpRes = parts;

    hr = pTable->SetColumns((LPSPropTagArray)&columns, 0);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "SetColumns() failed. hr=0x%08x\n", hr);
    } else if (FAILED(hr = pTable->Restrict(&both, 0))) {
        TRACE(TRACE_ERROR, "Restrict() failed. hr=0x%08x\n", hr);
    } else if (FAILED(hr = pTable->QueryRows(1, 0, &pRows))) {
        TRACE(TRACE_ERROR, "QueryRows() failed. hr=0x%08x\n", hr);
    } else if (pRows == NULL || pRows->cRows == 0 || pRows->aRow[0].cValues < 1 ||
               PROP_TYPE(pRows->aRow[0].lpProps[0].ulPropTag) != PT_BINARY) {
        hr = MAPI_E_NOT_FOUND;
        TRACE(TRACE_ERROR, "failed: !pRows->cRows. hr=0x%08x\n", hr);
    } else {
        SBinary& entry = pRows->aRow[0].lpProps[0].Value.bin;
        hr = pSession->OpenMsgStore((ULONG_PTR)GetActiveWindow(), entry.cb, (LPENTRYID)entry.lpb, NULL,
                                    MDB_WRITE, &pStore);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "OpenMsgStore() failed. hr=0x%08x\n", hr);
        } else {
            *ppStore = pStore;
            pStore->AddRef();
        }
    }
    FreeProws(pRows);
    if (pStore != NULL)
        pStore->Release();
    pTable->Release();
    return hr;
}

HRESULT GetDefaultCalendar(IMsgStore* pStore, IMAPIFolder** ppFolder)
{
    if (pStore == NULL || ppFolder == NULL)
        return E_INVALIDARG;
    ULONG cbInbox = 0;
    LPENTRYID pInboxId = NULL;
    LPSTR pszExplicitClass = NULL;
    ULONG ulObjType = 0;
    IUnknown* pInbox = NULL;
    LPSPropValue pCalendarId = NULL;
    IUnknown* pCalendar = NULL;
    HRESULT hr = pStore->GetReceiveFolder(NULL, 0, &cbInbox, &pInboxId, &pszExplicitClass);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetReceiveFolder() failed. hr=0x%08x\n", hr);
    } else if (FAILED(hr = pStore->OpenEntry(cbInbox, pInboxId, NULL, MAPI_MODIFY, &ulObjType, &pInbox))) {
        TRACE(TRACE_ERROR, "OpenEntry() failed. hr=0x%08x\n", hr);
    } else if (ulObjType != MAPI_FOLDER) {
        hr = E_FAIL;
        TRACE(TRACE_ERROR, "failed: ulObjType != MAPI_FOLDER. hr=0x%08x\n", hr);
    } else if (FAILED(hr = HrGetOneProp((IMAPIProp*)(IMAPIFolder*)pInbox, PR_IPM_APPOINTMENT_ENTRYID, &pCalendarId))) {
        TRACE(TRACE_ERROR, "HrGetOneProp() failed. hr=0x%08x\n", hr);
    } else if (FAILED(hr = pStore->OpenEntry(pCalendarId->Value.bin.cb, (LPENTRYID)pCalendarId->Value.bin.lpb,
                                             NULL, MAPI_MODIFY, &ulObjType, &pCalendar))) {
        TRACE(TRACE_ERROR, "OpenEntry() failed. hr=0x%08x\n", hr);
    } else if (ulObjType != MAPI_FOLDER) {
        // Handing out another kind of object as a folder would break every caller.
        hr = E_FAIL;
        TRACE(TRACE_ERROR, "failed: ulObjType != MAPI_FOLDER. hr=0x%08x\n", hr);
    } else {
        *ppFolder = (IMAPIFolder*)pCalendar;
        pCalendar->AddRef();
    }
    if (pCalendar != NULL)
        pCalendar->Release();
    MAPIFreeBuffer(pCalendarId);
    if (pInbox != NULL)
        pInbox->Release();
    MAPIFreeBuffer(pszExplicitClass);
    MAPIFreeBuffer(pInboxId);
    return hr;
}

HRESULT GetOutlookVersion(IDispatch* pApplication, long* plMajor)
{
    HRESULT hr = S_OK;
    if (pApplication == NULL || plMajor == NULL) {
        hr = E_INVALIDARG;
        TRACE(TRACE_ERROR, "pApplication == NULL, GetOutlookVersion() failed. hr = %08x\n", hr);
        return hr;
    }
    VARIANT vVersion;
    hr = GetDispatchProperty(pApplication, L"Version", LOCALE_USER_DEFAULT, 0, &vVersion);
    if (SUCCEEDED(hr) && V_VT(&vVersion) != VT_BSTR)
        hr = VariantChangeType(&vVersion, &vVersion, 0, VT_BSTR);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "get_Version() failed. hr = %08x\n", hr);
        VariantClear(&vVersion);
        return hr;
    }
    const WCHAR* p = V_BSTR(&vVersion) != NULL ? V_BSTR(&vVersion) : L"";
    while (*p == L' ' || (*p >= L'\t' && *p <= L'\r'))
        ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-')
        negative = *p++ == L'-';
    long major = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p)
        major = major > (LONG_MAX - 9) / 10 ? LONG_MAX : major * 10 + (*p - L'0');
    *plMajor = negative ? -major : major;
    VariantClear(&vVersion);
    return S_OK;
}

void EmptyStringHook(char* pszText)
{
    (void)pszText;
}

char* GetErrorText(HRESULT hr)
{
    char szSystem[1024] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, HRESULT_CODE(hr), 0,
                   szSystem, sizeof(szSystem), NULL);
    char szCode[32];
    snprintf(szCode, sizeof(szCode), "\r\n(%08lx)", (unsigned long)hr);
    size_t len = 2 + strlen(szSystem) + strlen(szCode) + 1;
    char* pszText = (char*)malloc(len);
    if (pszText != NULL)
        snprintf(pszText, len, "\r\n%s%s", szSystem, szCode);
    return pszText;
}

HRESULT Hex2Bin(const char* pszHex, ULONG* pcb, BYTE** ppBytes)
{
    if (pszHex == NULL || pcb == NULL || ppBytes == NULL)
        return E_INVALIDARG;
    ULONG cb = (ULONG)(strlen(pszHex) / 2);
    BYTE* pBytes = new (std::nothrow) BYTE[cb > 0 ? cb : 1];
    if (pBytes == NULL)
        return E_OUTOFMEMORY;
    for (ULONG i = 0; i < cb; ++i) {
        unsigned int value = 0;
        char pair[3] = {pszHex[2 * i], pszHex[2 * i + 1], '\0'};
        if (sscanf(pair, "%02x", &value) != 1)
            value = 0;
        pBytes[i] = (BYTE)value;
    }
    *pcb = cb;
    *ppBytes = pBytes;
    return S_OK;
}

HRESULT EmptyHelper()
{
    return S_OK;
}

void NormalizeRect(RECT* pRect)
{
    if (pRect == NULL)
        return;
    // Each axis on its own, so that an already normal rectangle stays as it is.
    if (pRect->left > pRect->right) {
        LONG t = pRect->left;
        pRect->left = pRect->right;
        pRect->right = t;
    }
    if (pRect->top > pRect->bottom) {
        LONG t = pRect->top;
        pRect->top = pRect->bottom;
        pRect->bottom = t;
    }
}

LONG RectWidth(const RECT* pRect)
{
    return pRect->right - pRect->left;
}

LONG RectHeight(const RECT* pRect)
{
    return pRect->bottom - pRect->top;
}

POINT RectCenter(const RECT* pRect)
{
    POINT pt;
    pt.x = (pRect->left + pRect->right) / 2;
    pt.y = (pRect->top + pRect->bottom) / 2;
    return pt;
}

// ---- Shared-list location ----

HRESULT GetSharedCategoriesStore(IDispatch* pApplication, IMsgStore** ppStore)
{
    HRESULT hr = S_OK;
    if (pApplication == NULL || ppStore == NULL) {
        hr = E_INVALIDARG;
        TRACE(TRACE_ERROR, "pApplication == NULL. hr=0x%08x\n", hr);
        return hr;
    }
    SBinary* pRecordKey = NULL;
    SBinary* pEntryId = NULL;
    IMAPISession* pSession = NULL;
    IMAPITable* pTable = NULL;
    LPSRowSet pRows = NULL;
    IMsgStore* pStore = NULL;

    hr = g_Settings.GetStoreRecordKey(&pRecordKey);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetStoreRecordKey() failed. hr=0x%08x\n", hr);
        return hr;
    }
    if (pRecordKey == NULL) {
        TRACE(TRACE_WARNING, "pBinRecordKey == NULL\n");
        return S_OK;
    }
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_RECORD_KEY}};
    if (FAILED(hr = GetMapiSession(pApplication, &pSession))) {
        TRACE(TRACE_ERROR, "GetMapiSession() failed. hr=0x%08x\n", hr);
    } else if (FAILED(hr = pSession->GetMsgStoresTable(0, &pTable))) {
        TRACE(TRACE_ERROR, "GetMsgStoresTable() failed. hr=0x%08x\n", hr);
    } else if (FAILED(hr = pTable->SetColumns((LPSPropTagArray)&columns, 0))) {
        TRACE(TRACE_ERROR, "SetColumns() failed. hr=0x%08lx\n", hr);
    } else {
        bool found = false;
        for (;;) {
            FreeProws(pRows);
            pRows = NULL;
            hr = pTable->QueryRows(25, 0, &pRows);
            if (FAILED(hr)) {
                TRACE(TRACE_ERROR, "lpTable->QueryRows() failed. hr=0x%08lx\n", hr);
                break;
            }
            if (pRows == NULL || pRows->cRows == 0)
                break;
            for (ULONG i = 0; i < pRows->cRows; ++i) {
                SRow& row = pRows->aRow[i];
                if (row.cValues < 2 || PROP_TYPE(row.lpProps[0].ulPropTag) != PT_BINARY ||
                    PROP_TYPE(row.lpProps[1].ulPropTag) != PT_BINARY)
                    continue;
                if (CompareSBinary(&row.lpProps[1].Value.bin, pRecordKey) == 0) {
                    SBinary* pMatch = &row.lpProps[0].Value.bin;
                    if (FAILED(hr = CopySBinary(&pMatch, &pEntryId)))
                        break;
                    found = true;
                }
            }
            if (FAILED(hr) || found)
                break;
        }
        if (SUCCEEDED(hr)) {
            if (!found) {
                hr = MAPI_E_NOT_FOUND;
            } else {
                hr = pSession->OpenMsgStore(0, pEntryId->cb, (LPENTRYID)pEntryId->lpb, NULL,
                                            MDB_NO_MAIL | MAPI_BEST_ACCESS, &pStore);
                if (FAILED(hr)) {
                    TRACE(TRACE_ERROR, "OpenMsgStore() failed. hr=0x%08x\n", hr);
                    if (hr == MAPI_E_UNKNOWN_ENTRYID)
                        hr = MAPI_E_NOT_FOUND;
                } else {
                    *ppStore = pStore;
                    pStore->AddRef();
                }
            }
        }
    }
    FreeProws(pRows);
    if (pTable != NULL)
        pTable->Release();
    if (pStore != NULL)
        pStore->Release();
    if (pSession != NULL)
        pSession->Release();
    FreeSBinary(&pEntryId);
    FreeSBinary(&pRecordKey);
    return hr;
}

BOOL IsSharedCategoryListAvailable(IDispatch* pApplication)
{
    IMsgStore* pStore = NULL;
    SBinary* pEntryId = NULL;
    IMessage* pMessage = NULL;
    BOOL bAvailable = FALSE;
    HRESULT hr = GetSharedCategoriesStore(pApplication, &pStore);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetSharedCategoriesStore() failed. hr=0x%08lx\n", hr);
    } else if (FAILED(hr = g_Settings.GetItemEntryId(&pEntryId))) {
        TRACE(TRACE_ERROR, "GetItemEntryId() failed. hr=%08x\n", hr);
    } else if (pEntryId != NULL) {
        hr = GetItem(pStore, pEntryId->cb, (ENTRYID*)pEntryId->lpb, &pMessage, 0);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "GetItem() failed. hr=%08x\n", hr);
        } else {
            bAvailable = TRUE;
            pMessage->Release();
        }
    }
    if (pStore != NULL)
        pStore->Release();
    FreeSBinary(&pEntryId);
    return bAvailable;
}

// ---- Item property helpers ----

namespace {

const LCID ITEM_LCID = 0x400;  // the user's default locale

// Wide text to 8-bit text (new[]); NULL gives the empty text.
char* NarrowText(const WCHAR* pszText)
{
    const WCHAR* text = pszText != NULL ? pszText : L"";
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, NULL, 0, NULL, NULL);
    if (n <= 0)
        n = 1;
    char* out = new (std::nothrow) char[n];
    if (out == NULL)
        return NULL;
    out[0] = '\0';
    WideCharToMultiByte(CP_ACP, 0, text, -1, out, n, NULL, NULL);
    return out;
}

BSTR WideText(const char* pszText)
{
    const char* text = pszText != NULL ? pszText : "";
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, NULL, 0);
    BSTR out = SysAllocStringLen(NULL, n > 0 ? n - 1 : 0);
    if (out != NULL && n > 0)
        MultiByteToWideChar(CP_ACP, 0, text, -1, out, n);
    return out;
}

void ReplaceBstr(BSTR* pTarget, BSTR value)
{
    SysFreeString(*pTarget);
    *pTarget = value;
}

// The MAPI properties behind an item, with the named property's tag.
HRESULT OpenNamedProp(IDispatch* pItem, BSTR name, IMAPIProp** ppProp, ULONG* pulTag)
{
    IUnknown* pObject = NULL;
    HRESULT hr = GetMAPIObject(pItem, &pObject);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetMAPIObject() failed: hr=%lx\n", hr);
        return hr;
    }
    hr = pObject->QueryInterface(IID_IMAPIProp, (void**)ppProp);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "QueryInterface() failed: hr=%lx\n", hr);
    } else {
        hr = GetTag(&PS_PUBLIC_STRINGS, name != NULL ? name : L"", *ppProp, pulTag);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "GetTag() failed: hr=%lx\n", hr);
            (*ppProp)->Release();
            *ppProp = NULL;
        }
    }
    pObject->Release();
    return hr;
}

// Reads a property of a type the caller requires.
HRESULT GetTypedProp(IDispatch* pItem, const WCHAR* pszName, VARTYPE vt, VARIANT* pValue)
{
    BSTR name = SysAllocString(pszName);
    if (name == NULL)
        return E_OUTOFMEMORY;
    VariantInit(pValue);
    HRESULT hr = GetOOMProp(pItem, name, pValue);
    SysFreeString(name);
    if (FAILED(hr))
        return hr;
    if (V_VT(pValue) != vt) {
        VariantClear(pValue);
        return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

}  // namespace

HRESULT GetTag(const GUID* pSet, const WCHAR* pszName, IUnknown* pObject, ULONG* pulTag)
{
    if (pulTag == NULL || pSet == NULL || pszName == NULL || pObject == NULL)
        return E_INVALIDARG;
    *pulTag = 0;
    IMAPIProp* pProp = NULL;
    HRESULT hr = pObject->QueryInterface(IID_IMAPIProp, (void**)&pProp);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "QueryInterface() failed: hr=%lx\n", hr);
        return hr;
    }
    MAPINAMEID nameId;
    nameId.lpguid = const_cast<GUID*>(pSet);
    nameId.ulKind = MNID_STRING;
    nameId.Kind.lpwstrName = const_cast<WCHAR*>(pszName);
    LPMAPINAMEID names[1] = {&nameId};
    LPSPropTagArray pTags = NULL;
    hr = pProp->GetIDsFromNames(1, names, MAPI_CREATE, &pTags);
    if (hr != S_OK) {
        hr = (HRESULT)((ULONG)hr | 0x80000000UL);
        TRACE(TRACE_ERROR, "GetIDsFromNames() failed: hr=%lx\n", hr);
    } else if (pTags == NULL || pTags->cValues < 1) {
        hr = MAPI_E_CALL_FAILED;
        TRACE(TRACE_ERROR, "GetIDsFromNames() failed: hr=%lx\n", hr);
    } else {
        *pulTag = pTags->aulPropTag[0] & 0xFFFF0000UL;
    }
    MAPIFreeBuffer(pTags);
    pProp->Release();
    return hr;
}

HRESULT GetMAPIObject(IDispatch* pItem, IUnknown** ppObject)
{
    if (pItem == NULL || ppObject == NULL)
        return E_INVALIDARG;
    LPOLESTR name = const_cast<LPOLESTR>(L"MAPIOBJECT");
    DISPID dispid = DISPID_UNKNOWN;
    HRESULT hr = pItem->GetIDsOfNames(IID_NULL, &name, 1, ITEM_LCID, &dispid);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetIDsOfNames() failed: hr=%lx\n", hr);
        return hr;
    }
    DISPPARAMS none = {NULL, NULL, 0, 0};
    VARIANT result;
    VariantInit(&result);
    hr = pItem->Invoke(dispid, IID_NULL, ITEM_LCID, DISPATCH_PROPERTYGET, &none, &result, NULL, NULL);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "Invoke() failed: hr=%lx\n", hr);
    } else if (V_VT(&result) != VT_UNKNOWN) {
        hr = DISP_E_TYPEMISMATCH;
    } else if (V_UNKNOWN(&result) == NULL) {
        hr = E_POINTER;
    } else {
        *ppObject = V_UNKNOWN(&result);
        (*ppObject)->AddRef();
    }
    VariantClear(&result);
    return hr;
}

HRESULT GetOOMMapiProp(IDispatch* pItem, ULONG ulPropTag, BSTR* pText)
{
    if (pText == NULL)
        return E_INVALIDARG;
    IUnknown* pObject = NULL;
    HRESULT hr = GetMAPIObject(pItem, &pObject);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetMAPIObject() failed: hr=%lx\n", hr);
        return hr;
    }
    IMAPIProp* pProp = NULL;
    hr = pObject->QueryInterface(IID_IMAPIProp, (void**)&pProp);
    pObject->Release();
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "QueryInterface() failed: hr=%lx\n", hr);
        return hr;
    }
    // A tag array of the call's own, so that calls on several threads do not meet.
    SizedSPropTagArray(1, tags) = {1, {ulPropTag}};
    ULONG cValues = 0;
    LPSPropValue pValues = NULL;
    hr = pProp->GetProps((LPSPropTagArray)&tags, 0, &cValues, &pValues);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetProps() failed: hr=%lx\n", hr);
    } else if (pValues == NULL || cValues < 1 || pValues[0].ulPropTag != ulPropTag) {
        hr = S_FALSE;
    } else {
        hr = S_OK;
        BSTR text = NULL;
        switch (PROP_TYPE(ulPropTag)) {
        case PT_STRING8:
            text = WideText(pValues[0].Value.lpszA);
            break;
        case PT_UNICODE:
            text = SysAllocString(pValues[0].Value.lpszW != NULL ? pValues[0].Value.lpszW : L"");
            break;
        case PT_BINARY:
            hr = SBin2bstr(&pValues[0].Value.bin, pText);
            break;
        default:
            hr = E_INVALIDARG;
        }
        if (PROP_TYPE(ulPropTag) == PT_STRING8 || PROP_TYPE(ulPropTag) == PT_UNICODE) {
            if (text == NULL)
                hr = E_OUTOFMEMORY;
            else
                ReplaceBstr(pText, text);
        }
    }
    MAPIFreeBuffer(pValues);
    pProp->Release();
    return hr;
}

HRESULT GetNamedPropLong(IDispatch* pItem, BSTR name, long* plValue)
{
    if (plValue == NULL)
        return E_INVALIDARG;
    *plValue = 0;
    IMAPIProp* pProp = NULL;
    ULONG ulTag = 0;
    HRESULT hr = OpenNamedProp(pItem, name, &pProp, &ulTag);
    if (FAILED(hr))
        return hr;
    LPSPropValue pValue = NULL;
    ULONG ulWanted = PROP_TAG(PT_LONG, PROP_ID(ulTag));
    hr = HrGetOneProp(pProp, ulWanted, &pValue);
    if (hr == MAPI_E_NOT_FOUND) {
        hr = S_OK;
    } else if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "HrGetOneProp() failed: hr=%lx\n", hr);
    } else if (pValue != NULL && pValue->ulPropTag == ulWanted) {
        *plValue = pValue->Value.l;
    }
    MAPIFreeBuffer(pValue);
    pProp->Release();
    return hr;
}

HRESULT GetNamedPropString(IDispatch* pItem, BSTR name, BSTR* pValue)
{
    if (pValue == NULL)
        return E_INVALIDARG;
    BSTR empty = SysAllocString(L"");
    if (empty == NULL)
        return E_OUTOFMEMORY;
    ReplaceBstr(pValue, empty);
    IMAPIProp* pProp = NULL;
    ULONG ulTag = 0;
    HRESULT hr = OpenNamedProp(pItem, name, &pProp, &ulTag);
    if (FAILED(hr))
        return hr;
    LPSPropValue pProp8 = NULL;
    ULONG ulWanted = PROP_TAG(PT_STRING8, PROP_ID(ulTag));
    hr = HrGetOneProp(pProp, ulWanted, &pProp8);
    if (hr == MAPI_E_NOT_FOUND) {
        hr = S_OK;
    } else if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "HrGetOneProp() failed: hr=%lx\n", hr);
    } else if (pProp8 != NULL && pProp8->ulPropTag == ulWanted) {
        BSTR text = WideText(pProp8->Value.lpszA);
        if (text == NULL)
            hr = E_OUTOFMEMORY;
        else
            ReplaceBstr(pValue, text);
    }
    MAPIFreeBuffer(pProp8);
    pProp->Release();
    return hr;
}

HRESULT SetNamedPropLong(IDispatch* pItem, BSTR name, const long& lValue)
{
    IMAPIProp* pProp = NULL;
    ULONG ulTag = 0;
    HRESULT hr = OpenNamedProp(pItem, name, &pProp, &ulTag);
    if (FAILED(hr))
        return hr;
    SPropValue value;
    value.ulPropTag = PROP_TAG(PT_LONG, PROP_ID(ulTag));
    value.dwAlignPad = 0;
    value.Value.l = lValue;
    hr = HrSetOneProp(pProp, &value);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "HrPutOneProp() failed: hr=%lx\n", hr);
    pProp->Release();
    return hr;
}

HRESULT SetNamedPropString(IDispatch* pItem, BSTR name, BSTR bstrValue)
{
    char* pszValue = NarrowText(bstrValue);
    if (pszValue == NULL)
        return E_OUTOFMEMORY;
    IMAPIProp* pProp = NULL;
    ULONG ulTag = 0;
    HRESULT hr = OpenNamedProp(pItem, name, &pProp, &ulTag);
    if (SUCCEEDED(hr)) {
        SPropValue value;
        value.ulPropTag = PROP_TAG(PT_STRING8, PROP_ID(ulTag));
        value.dwAlignPad = 0;
        value.Value.lpszA = pszValue;
        hr = HrSetOneProp(pProp, &value);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "HrPutOneProp() failed: hr=%lx\n", hr);
        pProp->Release();
    }
    delete[] pszValue;
    return hr;
}

HRESULT GetOOMProp(IDispatch* pObject, BSTR name, VARIANT* pValue)
{
    if (pObject == NULL || name == NULL || pValue == NULL)
        return E_INVALIDARG;
    DISPID dispid = DISPID_UNKNOWN;
    HRESULT hr = pObject->GetIDsOfNames(IID_NULL, &name, 1, ITEM_LCID, &dispid);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetIDsOfNames() failed: hr=%lx\n", hr);
        return hr;
    }
    DISPPARAMS none = {NULL, NULL, 0, 0};
    VARIANT result;
    VariantInit(&result);
    hr = pObject->Invoke(dispid, IID_NULL, ITEM_LCID, DISPATCH_PROPERTYGET, &none, &result, NULL, NULL);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "Invoke() failed: hr=%lx\n", hr);
    else
        hr = VariantCopy(pValue, &result);
    VariantClear(&result);
    return hr;
}

HRESULT SetOOMProp(IDispatch* pObject, BSTR name, const VARIANT* pValue)
{
    if (pObject == NULL || name == NULL || pValue == NULL)
        return E_INVALIDARG;
    DISPID dispid = DISPID_UNKNOWN;
    HRESULT hr = pObject->GetIDsOfNames(IID_NULL, &name, 1, ITEM_LCID, &dispid);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetIDsOfNames() failed: hr=%lx\n", hr);
        return hr;
    }
    VARIANT arg = *pValue;  // a shallow copy: Invoke does not change its arguments
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {&arg, &named, 1, 1};
    hr = pObject->Invoke(dispid, IID_NULL, ITEM_LCID, DISPATCH_PROPERTYPUT, &params, NULL, NULL, NULL);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "Invoke() failed: hr=%lx\n", hr);
    return hr;
}

HRESULT TouchImportance(IDispatch* pItem)
{
    VARIANT value;
    HRESULT hr = GetTypedProp(pItem, L"Importance", VT_I4, &value);
    if (FAILED(hr)) {
        if (hr != DISP_E_TYPEMISMATCH)
            TRACE(TRACE_ERROR, "GetOOMProp() failed: hr=%lx\n", hr);
        return hr;
    }
    BSTR name = SysAllocString(L"Importance");
    if (name == NULL)
        return E_OUTOFMEMORY;
    hr = SetOOMProp(pItem, name, &value);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "SetOOMProp() failed: hr=%lx\n", hr);
    SysFreeString(name);
    VariantClear(&value);
    return hr;
}

HRESULT GetSent(IDispatch* pItem, bool* pbSent)
{
    if (pbSent == NULL)
        return E_INVALIDARG;
    VARIANT value;
    HRESULT hr = GetTypedProp(pItem, L"Sent", VT_BOOL, &value);
    if (FAILED(hr)) {
        if (hr != DISP_E_TYPEMISMATCH)
            TRACE(TRACE_ERROR, "GetOOMProp() failed: hr=%lx\n", hr);
        return hr;
    }
    *pbSent = V_BOOL(&value) == VARIANT_TRUE;
    return S_OK;
}

HRESULT GetClass(IDispatch* pItem, long* plClass)
{
    if (plClass == NULL)
        return E_INVALIDARG;
    VARIANT value;
    HRESULT hr = GetTypedProp(pItem, L"Class", VT_I4, &value);
    if (FAILED(hr)) {
        if (hr != DISP_E_TYPEMISMATCH)
            TRACE(TRACE_ERROR, "GetOOMProp() failed: hr=%lx\n", hr);
        return hr;
    }
    *plClass = V_I4(&value);
    return S_OK;
}

HRESULT GetEntryID(IDispatch* pItem, BSTR* pEntryId)
{
    if (pEntryId == NULL)
        return E_INVALIDARG;
    VARIANT value;
    HRESULT hr = GetTypedProp(pItem, L"EntryID", VT_BSTR, &value);
    if (FAILED(hr)) {
        if (hr != DISP_E_TYPEMISMATCH)
            TRACE(TRACE_ERROR, "GetOOMProp() failed: hr=%lx\n", hr);
        return hr;
    }
    ReplaceBstr(pEntryId, V_BSTR(&value));  // the BSTR moves to the caller
    return S_OK;
}

HRESULT GetSubject(IDispatch* pItem, BSTR* pSubject)
{
    if (pSubject == NULL)
        return E_INVALIDARG;
    VARIANT value;
    HRESULT hr = GetTypedProp(pItem, L"Subject", VT_BSTR, &value);
    if (FAILED(hr))
        return hr;
    ReplaceBstr(pSubject, V_BSTR(&value));
    return S_OK;
}

HRESULT SetSubject(IDispatch* pItem, BSTR subject)
{
    VARIANT value;
    VariantInit(&value);
    V_VT(&value) = VT_BSTR;
    V_BSTR(&value) = SysAllocString(subject != NULL ? subject : L"");
    if (V_BSTR(&value) == NULL)
        return E_OUTOFMEMORY;
    BSTR name = SysAllocString(L"Subject");
    HRESULT hr = name != NULL ? SetOOMProp(pItem, name, &value) : E_OUTOFMEMORY;
    SysFreeString(name);
    VariantClear(&value);
    return hr;
}

bool ApplySubjectTemplate(const WCHAR* pszSubject, const WCHAR* pszTemplate, const WCHAR* pszTextU,
                          const WCHAR* pszTextC, WCHAR* pszOut)
{
    const size_t BUFFER = 256;
    if (pszSubject == NULL || pszTemplate == NULL || pszOut == NULL)
        return false;
    const WCHAR* textU = pszTextU != NULL ? pszTextU : L"";
    const WCHAR* textC = pszTextC != NULL ? pszTextC : L"";

    // Expand the template; the buffer's limit is kept instead of trusted.
    WCHAR expanded[BUFFER];
    size_t len = 0;
    size_t headEnd = 0, tailStart = 0;
    bool hasBody = false;
    auto append = [&expanded, &len, BUFFER](const WCHAR* text, size_t count) {
        for (size_t i = 0; i < count && len < BUFFER - 1; ++i)
            expanded[len++] = text[i];
    };
    for (const WCHAR* p = pszTemplate; *p != L'\0'; ++p) {
        if (*p != L'%') {
            append(p, 1);
            continue;
        }
        WCHAR c = *++p;
        if (c == L'\0')
            break;
        if (c == L'%')
            append(L"%", 1);
        else if (c == L'u' || c == L'U')
            append(textU, wcslen(textU));
        else if (c == L'c' || c == L'C')
            append(textC, wcslen(textC));
        else if (c == L's' || c == L'S') {
            if (!hasBody)
                headEnd = len;
            hasBody = true;
            tailStart = len;
        }
    }
    if (!hasBody)
        headEnd = tailStart = len;
    const WCHAR* head = expanded;
    size_t headLen = headEnd;
    const WCHAR* tail = expanded + tailStart;
    size_t tailLen = len - tailStart;

    // Reply and forward prefixes: runs of 1 to 3 letters followed by ": ".
    size_t prefixEnd = 0;
    for (;;) {
        size_t letters = 0;
        while (letters < 4 && pszSubject[prefixEnd + letters] != L'\0' &&
               IsCharAlphaW(pszSubject[prefixEnd + letters]))
            ++letters;
        if (letters < 1 || letters > 3 || pszSubject[prefixEnd + letters] != L':' ||
            pszSubject[prefixEnd + letters + 1] != L' ')
            break;
        if (prefixEnd + letters + 2 > BUFFER - 1)
            break;
        prefixEnd += letters + 2;
    }
    WCHAR prefixes[BUFFER];
    memcpy(prefixes, pszSubject, prefixEnd * sizeof(WCHAR));
    prefixes[prefixEnd] = L'\0';
    const WCHAR* body = pszSubject + prefixEnd;
    size_t bodyLen = wcslen(body);

    if (bodyLen >= headLen + tailLen && wcsncmp(body, head, headLen) == 0 &&
        wcsncmp(body + bodyLen - tailLen, tail, tailLen) == 0)
        return false;

    WCHAR* out = pszOut;
    memcpy(out, prefixes, prefixEnd * sizeof(WCHAR));
    out += prefixEnd;
    memcpy(out, head, headLen * sizeof(WCHAR));
    out += headLen;
    if (hasBody) {
        memmove(out, body, bodyLen * sizeof(WCHAR));
        out += bodyLen;
    }
    memcpy(out, tail, tailLen * sizeof(WCHAR));
    out += tailLen;
    *out = L'\0';
    return true;
}

// ---- Colour names ----

// Text 52 names no colour, 53 + k the colour k.
HRESULT CatColor2LPTSTR(CatColor color, char** ppText)
{
    if (ppText == NULL)
        return E_POINTER;
    *ppText = NULL;
    if (color < -1 || color > 24) {
        // No text id belongs to such a colour; never ask for a neighbour's text.
        TRACE(TRACE_ERROR, "CatColor2LPTSTR(): color = %ld out of range. hr = 0x%08lx\n",
              (long)color, (long)E_INVALIDARG);
        return E_INVALIDARG;
    }
    long id = 53 + color;
    HRESULT hr = GetLanguageText(ppText, id);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "GetLanguageText(id=%d) failed: hr = 0x%08lx\n", (int)id, (long)hr);
    return hr;
}
