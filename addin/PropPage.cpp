#include "PropPage.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <htmlhelp.h>

#include "AddIn.h"
#include "CatHandler.h"
#include "CreateCatMsgDlg.h"
#include "DlgInfo.h"
#include "EditCatDlg.h"
#include "LanguageSettings.h"
#include "SelectCatMsgDlg.h"
#include "Settings.h"
#include "StoreSink.h"
#include "helpers.h"
#include "trace.h"


namespace {

// Control, language text and the key shown when the text is missing, in the order the
// texts are set.
struct PageText {
    int id;
    long lTextID;
    const char* pszKey;
};
const PageText s_pageTexts[] = {
    {IDC_PAGE_GRP_SHARED_CAT_LIST, 0, "ID_SHARED_CAT_LIST"},
    {IDC_PAGE_BUTTON_OPEN, 1, "ID_BUTTON_OPEN"},
    {IDC_PAGE_BUTTON_NEW, 2, "ID_BUTTON_NEW"},
    {IDC_PAGE_BUTTON_EDIT_CATEGORIES, 3, "ID_BUTTON_EDIT_CATEGORY_LIST"},
    {IDC_PAGE_GRP_AUTO_SYNC, 4, "ID_GRP_SETTINGS_FOR_AUTO_SYNC"},
    {IDC_PAGE_RADIO_UPDATE_AUTO, 5, "ID_RADIO_UPDATE_AUTO"},
    {IDC_PAGE_RADIO_UPDATE_REQUEST, 6, "ID_RADIO_UPDATE_REQUEST"},
    {IDC_PAGE_RADIO_UPDATE_MANUAL, 7, "ID_RADIO_UPDATE_MANUAL"},
    {IDC_PAGE_GRP_MANUAL_UPDATE, 8, "ID_GRP_MANUAL_UPDATE"},
    {IDC_PAGE_BUTTON_START_UPDATE, 9, "ID_BUTTON_START_UPDATE"},
    {IDC_PAGE_BUTTON_INFO, 11, "ID_BUTTON_INFO"},
    {IDC_PAGE_BUTTON_HELP, 12, "ID_BUTTON_HELP"},
};

const long TEXT_LIST_NOT_FOUND = 80;
const long TEXT_LIST_DAMAGED = 81;
const long TEXT_UPDATE_DONE = 84;
const long TEXT_UPDATE_FAILED = 100;
const long TEXT_HELP_FILE = 95;

// The help windows the help button opened. The host has HTML Help windows of its own in
// this process (Outlook's help): only these are ours to close. A window shows one help
// file, so a few are enough; a further one is not kept.
HWND s_hHelpViewers[4] = {};

void KeepHelpViewer(HWND hViewer)
{
    HWND* pFree = NULL;
    for (HWND& hKept : s_hHelpViewers) {
        if (hKept == hViewer)
            return;
        if (pFree == NULL && (hKept == NULL || !IsWindow(hKept)))
            pFree = &hKept;
    }
    if (pFree != NULL)
        *pFree = hViewer;
    else
        TRACE(TRACE_WARNING, "Help window %p not kept: too many open\n", (void*)hViewer);
}

// Still the help window we opened: a destroyed window's handle may name another by now.
bool IsOurHelpViewer(HWND hViewer)
{
    if (hViewer == NULL || !IsWindow(hViewer))
        return false;
    DWORD process = 0;
    GetWindowThreadProcessId(hViewer, &process);
    char szClass[32] = "";
    GetClassNameA(hViewer, szClass, sizeof(szClass));
    return process == GetCurrentProcessId() && strcmp(szClass, "HH Parent") == 0;
}

template <class I>
void ReleaseInterface(I*& p)
{
    if (p != NULL) {
        I* old = p;
        p = NULL;
        old->Release();
    }
}

}  // namespace

CPropPage::CPropPage()
    : m_pPageSite(NULL), m_bDirty(false), m_bInitialized(false), m_pAddIn(NULL), m_pApplication(NULL)
{
    m_bWindowOnly = true;
    CalcExtent(m_sizeExtent);
    m_sizeNatural = m_sizeExtent;
}

CPropPage::~CPropPage()
{
    ReleaseInterface(m_pAddIn);
    ReleaseInterface(m_pApplication);
    ReleaseInterface(m_pPageSite);
}

HINSTANCE CPropPage::GetDialogInstance()
{
    return g_hInstance;
}

// ---- IPropPage ----

STDMETHODIMP CPropPage::get_Caption(BSTR* pbstrCaption)
{
    if (pbstrCaption == NULL)
        return E_POINTER;
    std::string name = LoadResString(IDS_PRODUCT_NAME);
    int cch = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, NULL, 0);
    BSTR caption = SysAllocStringLen(NULL, cch > 0 ? cch - 1 : 0);
    if (caption == NULL)
        return E_OUTOFMEMORY;
    if (cch > 0)
        MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, caption, cch);
    *pbstrCaption = caption;
    return S_OK;
}

STDMETHODIMP CPropPage::get_Application(IDispatch** pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = m_pApplication;
    if (m_pApplication != NULL)
        m_pApplication->AddRef();
    return S_OK;
}

STDMETHODIMP CPropPage::put_Application(IDispatch* newVal)
{
    ReleaseInterface(m_pApplication);
    if (newVal == NULL)
        return S_OK;
    HRESULT hr = newVal->QueryInterface(IID__Application, (void**)&m_pApplication);
    if (FAILED(hr)) {
        m_pApplication = NULL;
        TRACE(TRACE_ERROR, "QueryInterface() failed. hr=0x%08x\n", hr);
    }
    return hr;
}

STDMETHODIMP CPropPage::put_AddIn(IDispatch* newVal)
{
    ReleaseInterface(m_pAddIn);
    if (newVal == NULL)
        return S_OK;
    HRESULT hr = newVal->QueryInterface(IID_IAddIn, (void**)&m_pAddIn);
    if (FAILED(hr)) {
        m_pAddIn = NULL;
        TRACE(TRACE_ERROR, "QueryInterface() failed. hr=0x%08x\n", hr);
    }
    return hr;
}

// ---- PropertyPage ----

STDMETHODIMP CPropPage::GetPageInfo(BSTR* HelpFile, long* HelpContext)
{
    if (HelpFile == NULL || HelpContext == NULL)
        return E_POINTER;
    return E_NOTIMPL;
}

STDMETHODIMP CPropPage::get_Dirty(VARIANT_BOOL* Dirty)
{
    if (Dirty == NULL)
        return E_POINTER;
    *Dirty = m_bDirty ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP CPropPage::Apply()
{
    long lMode = UPDATE_MANUAL;
    if (m_hWndCD != NULL) {
        if (IsDlgButtonChecked(m_hWndCD, IDC_PAGE_RADIO_UPDATE_AUTO) == BST_CHECKED)
            lMode = UPDATE_AUTO;
        else if (IsDlgButtonChecked(m_hWndCD, IDC_PAGE_RADIO_UPDATE_REQUEST) == BST_CHECKED)
            lMode = UPDATE_REQUEST;
        else if (IsDlgButtonChecked(m_hWndCD, IDC_PAGE_RADIO_UPDATE_MANUAL) == BST_CHECKED)
            lMode = UPDATE_MANUAL;
        else
            TRACE(TRACE_WARNING, "No update option selected\n");
    } else {
        // Without its window the page has no radios to read: the held mode stays.
        g_Settings.GetAutoUpdateMode(&lMode);
    }
    g_Settings.SetAutoUpdateMode(lMode);

    HRESULT hr = g_Settings.SaveSettings();
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "SaveSettings() failed: hr=%lx\n", hr);

    if (g_pAddin != NULL) {
        hr = g_pAddin->SetSharedCategoriesSink();
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "SetSharedCategoriesSink() failed. hr=0x%08x\n", hr);
    }
    m_bDirty = false;
    return hr;
}

// ---- Control overrides ----

STDMETHODIMP CPropPage::SetClientSite(IOleClientSite* pClientSite)
{
    ReleaseInterface(m_pPageSite);
    HRESULT hr = IOleObjectImpl<CPropPage>::SetClientSite(pClientSite);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "SetClientSite() failed: hr=%lx\n", hr);
        return hr;
    }
    if (pClientSite != NULL) {
        HRESULT hrSite = pClientSite->QueryInterface(IID_PropertyPageSite, (void**)&m_pPageSite);
        if (FAILED(hrSite)) {
            m_pPageSite = NULL;
            TRACE(TRACE_ERROR, "QueryInterface() failed: hr=%lx\n", hrSite);
            return hrSite;
        }
    }
    return hr;
}

STDMETHODIMP CPropPage::GetControlInfo(CONTROLINFO* pCI)
{
    // Outlook sizes the page's site oddly: the page fills its parent's client area.
    if (m_hWndCD != NULL)
        SetWindowPos(m_hWndCD, NULL, 0, 0, 1000, 1000, SWP_NOZORDER | SWP_NOACTIVATE);
    if (pCI != NULL) {
        pCI->hAccel = NULL;
        pCI->cAccel = 0;
        pCI->dwFlags = 0;
    }
    return S_OK;
}

STDMETHODIMP CPropPage::OnAmbientPropertyChange(DISPID dispid)
{
    if (dispid == DISPID_AMBIENT_BACKCOLOR) {
        SetBackgroundColorFromAmbient();
        FireViewChange();
    }
    return IOleControlImpl<CPropPage>::OnAmbientPropertyChange(dispid);
}

STDMETHODIMP CPropPage::InterfaceSupportsErrorInfo(REFIID riid)
{
    return IsEqualIID(riid, IID_IPropPage) ? S_OK : S_FALSE;
}

// ---- Page window ----

void CPropPage::EnableControl(int id, BOOL bEnable)
{
    HWND hCtl = GetDlgItem(m_hWndCD, id);
    if (hCtl != NULL)
        EnableWindow(hCtl, bEnable);
}

void CPropPage::NotifyStatusChange()
{
    if (m_pPageSite == NULL)
        return;
    HRESULT hr = m_pPageSite->OnStatusChange();
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "OnStatusChange() failed: hr=%lx\n", hr);
}

void CPropPage::SetDirty()
{
    m_bDirty = true;
    NotifyStatusChange();
}

void CPropPage::ShowTextBox(HWND hOwner, long lTextID, UINT uType)
{
    char* pszText = NULL;
    HRESULT hr = GetLanguageText(&pszText, lTextID);
    if (FAILED(hr) || pszText == NULL) {
        TRACE(TRACE_ERROR, "GetLanguageText(id=%d) failed: hr = 0x%08lx\n", (int)lTextID, hr);
        free(pszText);
        return;
    }
    {
        // Every box of the page reports about the shared list.
        CSharedListBox report(CSharedListBox::REPORT);
        ShowMessageBox(hOwner, pszText, uType);
    }
    free(pszText);
}

HRESULT CPropPage::SetLanguageTexts()
{
    HRESULT hrAll = S_OK;
    for (const PageText& text : s_pageTexts) {
        HRESULT hr = SetWindowLanguageText(GetDlgItem(m_hWndCD, text.id), text.lTextID, text.pszKey);
        if (FAILED(hr))
            hrAll = hr;
    }
    if (FAILED(hrAll))
        ShowLanguageError(m_hWndCD);
    return hrAll;
}

HRESULT CPropPage::UpdateSharedCategoryListControl()
{
    IMsgStore* pStore = NULL;
    HRESULT hr = GetSharedCategoriesStore(m_pApplication, &pStore);
    if (FAILED(hr) || pStore == NULL)
        return hr;

    SBinary* pEntryId = NULL;
    IMessage* pMessage = NULL;
    char* pszSubject = NULL;
    hr = g_Settings.GetItemEntryId(&pEntryId);
    if (FAILED(hr) || pEntryId == NULL) {
        // Nothing configured: the field stays as it is.
        hr = S_OK;
    } else {
        hr = GetItem(pStore, pEntryId->cb, (ENTRYID*)pEntryId->lpb, &pMessage, 0);
        if (SUCCEEDED(hr)) {
            hr = GetItemSubject(pMessage, &pszSubject);
            if (SUCCEEDED(hr)) {
                const char* pszShown =
                    (pszSubject != NULL && pszSubject[0] != '\0') ? pszSubject : "(unnamed element)";
                SetDlgItemTextA(m_hWndCD, IDC_PAGE_SHARED_CAT_LIST_NAME, pszShown);
            }
        }
    }
    if (pMessage != NULL)
        pMessage->Release();
    pStore->Release();
    delete[] pszSubject;
    FreeSBinary(&pEntryId);
    return hr;
}

HRESULT CPropPage::EnableDependingControls()
{
    BOOL bAvailable = IsSharedCategoryListAvailable(m_pApplication);
    EnableControl(IDC_PAGE_BUTTON_EDIT_CATEGORIES, bAvailable);
    EnableControl(IDC_PAGE_BUTTON_START_UPDATE, bAvailable);
    return S_OK;
}

LRESULT CPropPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    bHandled = TRUE;
    CCatHandler catHandler;

    SetLanguageTexts();

    HRESULT hr = g_Settings.LoadSettings();
    if (FAILED(hr)) {
        TRACE(TRACE_WARNING, "LoadSettings() failed. hr = 0x%08x\n", hr);
        g_Settings.Reset();
    }

    long lMode = UPDATE_MANUAL;
    g_Settings.GetAutoUpdateMode(&lMode);
    int radio = IDC_PAGE_RADIO_UPDATE_MANUAL;
    if (lMode == UPDATE_AUTO)
        radio = IDC_PAGE_RADIO_UPDATE_AUTO;
    else if (lMode == UPDATE_REQUEST)
        radio = IDC_PAGE_RADIO_UPDATE_REQUEST;
    SendDlgItemMessageA(m_hWndCD, radio, BM_SETCHECK, BST_CHECKED, 0);

    m_bInitialized = true;

    hr = UpdateSharedCategoryListControl();
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "UpdateSharedCategoryListControl() failed. hr=%08x\n", hr);
        if (hr == MAPI_E_NOT_FOUND) {
            EnableControl(IDC_PAGE_BUTTON_EDIT_CATEGORIES, FALSE);
            EnableControl(IDC_PAGE_RADIO_UPDATE_AUTO, FALSE);
            EnableControl(IDC_PAGE_RADIO_UPDATE_REQUEST, FALSE);
            EnableControl(IDC_PAGE_RADIO_UPDATE_MANUAL, FALSE);
            ShowTextBox(m_hWndCD, TEXT_LIST_NOT_FOUND, MB_ICONHAND);
        }
    } else {
        // The list is only checked here; nothing is imported.
        hr = catHandler.InterpretBody(m_pApplication);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "InterpretBody() failed. hr=%08x\n", hr);
            if (hr == MAPI_E_NOT_FOUND)
                ShowTextBox(m_hWndCD, TEXT_LIST_NOT_FOUND, MB_ICONHAND);
            else if (hr == MAPI_E_CORRUPT_DATA)
                ShowTextBox(m_hWndCD, TEXT_LIST_DAMAGED, MB_ICONHAND);
        }
    }

    EnableDependingControls();

    // Filling the subject field marked the page dirty: a freshly opened page is clean.
    m_bDirty = false;
    NotifyStatusChange();
    return 0;
}

LRESULT CPropPage::OnChangeSharedCatList(WORD, WORD, HWND, BOOL& bHandled)
{
    bHandled = TRUE;
    if (m_bInitialized)
        SetDirty();
    return 0;
}

void CPropPage::OnClickedRadioUpdate(WORD wID, HWND hWndCtl)
{
    if (!m_bInitialized)
        return;
    long lHeld = UPDATE_MANUAL;
    g_Settings.GetAutoUpdateMode(&lHeld);
    bool bChecked = SendMessageA(hWndCtl, BM_GETCHECK, 0, 0) == BST_CHECKED;
    long lMode = UPDATE_MANUAL;
    if (wID == IDC_PAGE_RADIO_UPDATE_AUTO)
        lMode = UPDATE_AUTO;
    else if (wID == IDC_PAGE_RADIO_UPDATE_REQUEST)
        lMode = UPDATE_REQUEST;
    if (bChecked && lMode != lHeld)
        SetDirty();
}

LRESULT CPropPage::OnClickedRadioUpdateAuto(WORD, WORD wID, HWND hWndCtl, BOOL& bHandled)
{
    bHandled = TRUE;
    OnClickedRadioUpdate(wID, hWndCtl);
    return 0;
}

LRESULT CPropPage::OnClickedRadioUpdateRequest(WORD, WORD wID, HWND hWndCtl, BOOL& bHandled)
{
    bHandled = TRUE;
    OnClickedRadioUpdate(wID, hWndCtl);
    return 0;
}

LRESULT CPropPage::OnClickedRadioUpdateManual(WORD, WORD wID, HWND hWndCtl, BOOL& bHandled)
{
    bHandled = TRUE;
    OnClickedRadioUpdate(wID, hWndCtl);
    return 0;
}

LRESULT CPropPage::OnClickedButtonEditCategoryList(WORD, WORD, HWND, BOOL& bHandled)
{
    bHandled = TRUE;
    // The dialog writes a saved edit itself; the watch or the start button brings it home.
    CEditCatDlg dlg(m_pApplication);
    dlg.DoModal(GetActiveWindow());
    return 0;
}

HRESULT HoldSharedListIdentity(SBinary* pEntryId, SBinary* pRecordKey)
{
    // A dialog that ended with OK but named no message, or no store, changes nothing.
    if (pEntryId == NULL) {
        TRACE(TRACE_ERROR, "SetItemEntryId() failed. hr = 0x%8x\n", E_POINTER);
        return E_POINTER;
    }
    if (pRecordKey == NULL) {
        TRACE(TRACE_ERROR, "SetStoreRecordKey() failed. hr = 0x%8x\n", E_POINTER);
        return E_POINTER;
    }
    SBinary* pOldEntryId = NULL;
    HRESULT hr = g_Settings.GetItemEntryId(&pOldEntryId);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetItemEntryId() failed. hr = 0x%8x\n", hr);
        return hr;
    }
    hr = g_Settings.SetItemEntryId(pEntryId);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "SetItemEntryId() failed. hr = 0x%8x\n", hr);
    } else {
        hr = g_Settings.SetStoreRecordKey(pRecordKey);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "SetStoreRecordKey() failed. hr = 0x%8x\n", hr);
            // The new message with the old store's key would name no list at all.
            HRESULT hrRestore = g_Settings.SetItemEntryId(pOldEntryId);
            if (FAILED(hrRestore))
                TRACE(TRACE_ERROR, "SetItemEntryId() failed. hr = 0x%8x\n", hrRestore);
        }
    }
    FreeSBinary(&pOldEntryId);
    return hr;
}

LRESULT CPropPage::OnClickedButtonOpen(WORD, WORD, HWND, BOOL& bHandled)
{
    bHandled = TRUE;
    SBinary* pEntryId = NULL;
    SBinary* pRecordKey = NULL;
    CSelectCatMsgDlg dlg(m_pApplication);
    if (dlg.DoModal(GetActiveWindow()) == IDOK) {
        pEntryId = dlg.GetItemEntryId();
        pRecordKey = dlg.GetStoreRecordKey();
        HRESULT hr = HoldSharedListIdentity(pEntryId, pRecordKey);
        if (SUCCEEDED(hr)) {
            // Held in memory only: the registry follows on Apply.
            EnableControl(IDC_PAGE_BUTTON_START_UPDATE, TRUE);
            EnableControl(IDC_PAGE_BUTTON_EDIT_CATEGORIES, TRUE);
            EnableControl(IDC_PAGE_RADIO_UPDATE_AUTO, TRUE);
            EnableControl(IDC_PAGE_RADIO_UPDATE_REQUEST, TRUE);
            EnableControl(IDC_PAGE_RADIO_UPDATE_MANUAL, TRUE);
            UpdateSharedCategoryListControl();
            SetDirty();

            if (IsAutoUpdateWanted()) {
                CCatHandler catHandler;
                hr = catHandler.InterpretBody(m_pApplication);
                if (FAILED(hr)) {
                    TRACE(TRACE_ERROR, "InterpretBody() failed. hr=%08x\n", hr);
                    if (hr == MAPI_E_CORRUPT_DATA)
                        ShowTextBox(NULL, TEXT_LIST_DAMAGED, MB_ICONHAND);
                } else {
                    hr = catHandler.ImportIntoOutlook(m_pApplication);
                    if (FAILED(hr))
                        TRACE(TRACE_ERROR, "ImportIntoOutlook() failed. hr=0x%08x\n", hr);
                }
            }
        }
    }
    FreeSBinary(&pEntryId);
    FreeSBinary(&pRecordKey);
    EnableDependingControls();
    return 0;
}

LRESULT CPropPage::OnClickedButtonNew(WORD, WORD, HWND, BOOL& bHandled)
{
    bHandled = TRUE;
    CCreateCatMsgDlg dlg(m_pApplication);
    if (dlg.DoModal(GetActiveWindow()) == IDOK) {
        // The dialog has stored and saved the new list; no import follows.
        ExportOwnCategories(m_pApplication);
        EnableControl(IDC_PAGE_BUTTON_START_UPDATE, TRUE);
        EnableControl(IDC_PAGE_BUTTON_EDIT_CATEGORIES, TRUE);
        EnableControl(IDC_PAGE_RADIO_UPDATE_AUTO, TRUE);
        EnableControl(IDC_PAGE_RADIO_UPDATE_REQUEST, TRUE);
        EnableControl(IDC_PAGE_RADIO_UPDATE_MANUAL, TRUE);
        UpdateSharedCategoryListControl();
        SetDirty();
    }
    EnableDependingControls();
    return 0;
}

LRESULT CPropPage::OnClickedButtonStartUpdate(WORD, WORD, HWND, BOOL& bHandled)
{
    bHandled = TRUE;
    CCatHandler catHandler;
    HRESULT hr = catHandler.InterpretBody(m_pApplication);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "InterpretBody() failed. hr=%08x\n", hr);
        // The user asked for the update: a failure is told, by its cause where one has a text.
        long lTextID = TEXT_UPDATE_FAILED;
        if (hr == MAPI_E_CORRUPT_DATA)
            lTextID = TEXT_LIST_DAMAGED;
        else if (hr == MAPI_E_NOT_FOUND)
            lTextID = TEXT_LIST_NOT_FOUND;
        ShowTextBox(m_hWndCD, lTextID, MB_ICONHAND);
        return 0;
    }
    hr = catHandler.ImportIntoOutlook(m_pApplication);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "ImportIntoOutlook() failed. hr = %08x\n", hr);
        ShowTextBox(m_hWndCD, TEXT_UPDATE_FAILED, MB_ICONHAND);
        return 0;
    }
    ShowTextBox(m_hWndCD, TEXT_UPDATE_DONE, MB_ICONINFORMATION);
    return 0;
}

LRESULT CPropPage::OnClickedButtonInfo(WORD, WORD, HWND, BOOL& bHandled)
{
    bHandled = TRUE;
    CDlgInfo dlg;
    dlg.DoModal(GetActiveWindow());
    return 0;
}

LRESULT CPropPage::OnClickedButtonHelp(WORD, WORD, HWND, BOOL& bHandled)
{
    bHandled = TRUE;
    char* pszHelpFile = NULL;
    HRESULT hr = GetLanguageText(&pszHelpFile, TEXT_HELP_FILE);
    if (FAILED(hr) || pszHelpFile == NULL) {
        TRACE(TRACE_ERROR, "GetLanguageText(id=%d) failed: hr = 0x%08lx\n", (int)TEXT_HELP_FILE, hr);
        free(pszHelpFile);
        return 0;
    }

    char szPath[MAX_PATH];
    DWORD cch = GetModuleFileNameA(g_hInstance, szPath, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH) {
        TRACE(TRACE_ERROR, "GetModuleFileName() failed: LastError = 0x%08lx\n", GetLastError());
        free(pszHelpFile);
        return 0;
    }
    char* pszSlash = strrchr(szPath, '\\');
    if (pszSlash == NULL) {
        TRACE(TRACE_ERROR, "strrchr() failed.\n");
        free(pszHelpFile);
        return 0;
    }
    size_t folder = (size_t)(pszSlash + 1 - szPath);
    size_t name = strlen(pszHelpFile);
    if (folder + name >= MAX_PATH) {
        TRACE(TRACE_ERROR, "Help file path too long: \"%s\"\n", pszHelpFile);
        free(pszHelpFile);
        return 0;
    }
    memcpy(pszSlash + 1, pszHelpFile, name + 1);
    free(pszHelpFile);

    TRACE(TRACE_INFO, "Opening help file \"%s\"\n", szPath);
    HWND hViewer = HtmlHelpA(NULL, szPath, HH_DISPLAY_TOC, 0);
    if (hViewer != NULL)
        KeepHelpViewer(hViewer);
    return 0;
}

void CloseHelpViewer()
{
    for (HWND& hViewer : s_hHelpViewers) {
        if (IsOurHelpViewer(hViewer)) {
            // A hung viewer must not hold up Outlook's shutdown.
            DWORD_PTR result = 0;
            if (!SendMessageTimeoutA(hViewer, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 5000, &result))
                TRACE(TRACE_ERROR, "Closing the help window failed: LastError = 0x%08lx\n", GetLastError());
        }
        hViewer = NULL;
    }
}
