// Free helpers of the add-in: resources and language warnings, Outlook and MAPI access,
// shared-list location, item properties.
#pragma once

#include <windows.h>

// The module whose resources the add-in reads: DllMain sets it to the DLL; test
// programs that link the resources set it to their own executable.
extern HINSTANCE g_hInstance;

// ---- Resources and language warnings ----

#include <string>

// A string resource of the add-in's module, at most 1023 characters; empty when missing.
std::string LoadResString(UINT uID);
// Every message box of the add-in: caption "Tandrel"; without an owner it is task-modal.
int ShowMessageBox(HWND hOwner, const char* pszText, UINT uType);
// Tells the user that a dialog's language texts could not all be set.
void ShowLanguageError(HWND hOwner);

// ---- Outlook and MAPI access ----

#include <ole2.h>
#include <oleauto.h>
#include <mapix.h>
#include <mapiutil.h>

#ifndef PR_IPM_APPOINTMENT_ENTRYID
#define PR_IPM_APPOINTMENT_ENTRYID PROP_TAG(PT_BINARY, 0x36D0)
#endif
#ifndef PR_ROAMING_XMLSTREAM
#define PR_ROAMING_XMLSTREAM PROP_TAG(PT_BINARY, 0x7C08)
#endif

// Owned SBinary copies: structure and bytes come from new; a NULL holder means no value.
HRESULT FreeSBinary(SBinary** ppBin);
HRESULT CopySBinary(SBinary** ppSource, SBinary** ppDest);
int CompareSBinary(SBinary* pA, SBinary* pB);
LONG RegSetSBinary(HKEY hKey, const char* pszValueName, SBinary* pBin);
// Upper-case hex, two digits per byte. *pText must be NULL or a BSTR; it is replaced.
HRESULT SBin2bstr(SBinary* pBin, BSTR* pText);

// The running Outlook's MAPI session, with a reference for the caller.
HRESULT GetMapiSession(IDispatch* pApplication, IMAPISession** ppSession);
HRESULT GetMapiSessionFromOutlook(IDispatch* pApplication, IMAPISession** ppSession);
// The current profile's PR_SEARCH_KEY as hex text: the per-profile settings key.
HRESULT GetSessionKey(IDispatch* pApplication, BSTR* pKey);
// The profile section's PR_SEARCH_KEY value; free it with MAPIFreeBuffer.
HRESULT GetProfileKey(IMAPISession* pSession, SPropValue** ppValue);
HRESULT GetItem(IMsgStore* pStore, ULONG cbEntryID, ENTRYID* pEntryID, IMessage** ppMessage,
                ULONG ulFlags);
// Texts come from new[]: release them with delete[]. A missing property leaves *ppText
// as it was and returns MAPI_W_ERRORS_RETURNED; one that the message cannot hand out
// through GetProps leaves it too and returns that error.
HRESULT GetItemSubject(IMessage* pMessage, char** ppText);
HRESULT GetItemBody(IMessage* pMessage, char** ppText);
// A string or binary property read whole through OpenProperty(IID_IStream), for values
// too large for GetProps (MAPI_E_NOT_ENOUGH_MEMORY).
HRESULT ReadPropStream(IMAPIProp* pProp, ULONG ulTag, std::string& bytes);
// ---- Text in the add-in's code page ----

// Unicode text into the ANSI code page. *pbExact is false when a character has no place
// in the code page (no best-fit look-alike is taken; such characters become the default
// character), so that the caller can leave the text out instead of using it altered.
HRESULT NarrowExact(const WCHAR* pszText, size_t cch, std::string* pText, bool* pbExact);
// Text for a trace line whatever the code page: printable ASCII as it is, every other
// character (the backslash too) as a backslash, "u" and four hex digits.
std::string TraceableText(const WCHAR* pszText, size_t cch);

// The plain-text body in both widths as the store hands them out (large ones through
// their streams). A store that keeps Unicode text gives both; one that keeps 8-bit text
// only may give no Unicode body. S_OK when either came; a message without a body gives
// the GetProps warning; a body that is there but cannot be read whole gives its failure.
struct ItemBodies
{
    std::string ansi;
    bool bAnsi = false;
    std::wstring wide;
    bool bWide = false;
};
HRESULT GetItemBodies(IMAPIProp* pMessage, ItemBodies* pBodies);
// The same from the values of PR_BODY_A and PR_BODY_W that a GetProps gave; S_FALSE
// when the message has no body.
HRESULT ReadItemBodies(IMAPIProp* pMessage, const SPropValue& bodyA, const SPropValue& bodyW, ItemBodies* pBodies);
// HrSetOneProp of a PT_STRING8 or PT_BINARY value; one too large for it is written
// through a stream created anew and committed. The caller saves the object.
HRESULT SetLargeProp(IMAPIProp* pProp, SPropValue* pValue);
HRESULT GetDefaultStore(IMAPISession* pSession, IMsgStore** ppStore);
HRESULT GetDefaultCalendar(IMsgStore* pStore, IMAPIFolder** ppFolder);
HRESULT GetOutlookVersion(IDispatch* pApplication, long* plMajor);
void EmptyStringHook(char* pszText);

// Small helpers kept for the dialogs and diagnostics.
char* GetErrorText(HRESULT hr);  // malloc'ed; the caller frees it
HRESULT Hex2Bin(const char* pszHex, ULONG* pcb, BYTE** ppBytes);  // bytes from new[]
HRESULT EmptyHelper();
void NormalizeRect(RECT* pRect);
LONG RectWidth(const RECT* pRect);
LONG RectHeight(const RECT* pRect);
POINT RectCenter(const RECT* pRect);

// Shows the wait cursor while it lives.
class CWaitCursor
{
public:
    CWaitCursor() : m_hOld(::SetCursor(::LoadCursorA(NULL, (LPCSTR)IDC_WAIT))) {}
    ~CWaitCursor() { ::SetCursor(m_hOld); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

private:
    HCURSOR m_hOld;
};

// Turns a control's redraw off while it lives, and on again with one repaint of the whole
// control: a list or tree filled item by item with its redraw on repaints per item.
class CRedrawOff
{
public:
    explicit CRedrawOff(HWND hWnd) : m_hWnd(hWnd) { ::SendMessageA(m_hWnd, WM_SETREDRAW, FALSE, 0); }
    ~CRedrawOff()
    {
        ::SendMessageA(m_hWnd, WM_SETREDRAW, TRUE, 0);
        ::InvalidateRect(m_hWnd, NULL, TRUE);
    }
    CRedrawOff(const CRedrawOff&) = delete;
    CRedrawOff& operator=(const CRedrawOff&) = delete;

private:
    HWND m_hWnd;
};

// ---- Shared-list location ----

// The store that holds the shared list (S_OK and *ppStore untouched when none is set).
HRESULT GetSharedCategoriesStore(IDispatch* pApplication, IMsgStore** ppStore);
BOOL IsSharedCategoryListAvailable(IDispatch* pApplication);

// ---- Item property helpers ----

HRESULT GetTag(const GUID* pSet, const WCHAR* pszName, IUnknown* pObject, ULONG* pulTag);
HRESULT GetMAPIObject(IDispatch* pItem, IUnknown** ppObject);
HRESULT GetOOMMapiProp(IDispatch* pItem, ULONG ulPropTag, BSTR* pText);
HRESULT GetNamedPropLong(IDispatch* pItem, BSTR name, long* plValue);
HRESULT GetNamedPropString(IDispatch* pItem, BSTR name, BSTR* pValue);
HRESULT SetNamedPropLong(IDispatch* pItem, BSTR name, const long& lValue);
HRESULT SetNamedPropString(IDispatch* pItem, BSTR name, BSTR value);
HRESULT GetOOMProp(IDispatch* pObject, BSTR name, VARIANT* pValue);
HRESULT SetOOMProp(IDispatch* pObject, BSTR name, const VARIANT* pValue);
HRESULT TouchImportance(IDispatch* pItem);
HRESULT GetSent(IDispatch* pItem, bool* pbSent);
HRESULT GetClass(IDispatch* pItem, long* plClass);
HRESULT GetEntryID(IDispatch* pItem, BSTR* pEntryId);
HRESULT GetSubject(IDispatch* pItem, BSTR* pSubject);
HRESULT SetSubject(IDispatch* pItem, BSTR subject);
// out must hold the result (up to 255 + 255 + the subject's length + 1 characters).
bool ApplySubjectTemplate(const WCHAR* pszSubject, const WCHAR* pszTemplate, const WCHAR* pszTextU,
                          const WCHAR* pszTextC, WCHAR* pszOut);

// ---- Colour names ----

#include "RedBlackTree.h"

// The display name of a colour (-1 to 24) from the language texts; *ppText is malloc'ed
// and freed by the caller. A colour outside the range gives E_INVALIDARG.
HRESULT CatColor2LPTSTR(CatColor color, char** ppText);
