#include "CreateCatMsgDlg.h"

#include <commctrl.h>
#include <mapiutil.h>
#include <stdlib.h>

#include "CatHandler.h"
#include "CreateFolderDlg.h"
#include "LanguageSettings.h"
#include "Settings.h"
#include "StoreSink.h"
#include "helpers.h"
#include "trace.h"

namespace {

HRESULT SetStringProp(IMessage* pMessage, ULONG ulTag, const char* pszValue)
{
    SPropValue value = {};
    value.ulPropTag = ulTag;
    value.Value.lpszA = const_cast<char*>(pszValue);
    return HrSetOneProp(pMessage, &value);
}

// Names the new message in the settings and saves them. Any failure puts the previous
// identity back, in memory and, where the save had begun, in the registry, so that a
// half-written identity never names a message of one store with the key of another.
HRESULT StoreSharedListIdentity(SBinary* pEntryId, SBinary* pRecordKey)
{
    SBinary* pOldEntryId = NULL;
    SBinary* pOldRecordKey = NULL;
    HRESULT hr = g_Settings.GetItemEntryId(&pOldEntryId);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetItemEntryId() failed. hr=0x%08lx\n", hr);
        return hr;
    }
    hr = g_Settings.GetStoreRecordKey(&pOldRecordKey);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetStoreRecordKey() failed. hr=0x%08lx\n", hr);
        FreeSBinary(&pOldEntryId);
        return hr;
    }
    bool bSaveStarted = false;
    hr = g_Settings.SetItemEntryId(pEntryId);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "SetItemEntryId() failed. hr=0x%08lx\n", hr);
    } else {
        hr = g_Settings.SetStoreRecordKey(pRecordKey);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "SetStoreRecordKey() failed. hr=0x%08lx\n", hr);
    }
    if (SUCCEEDED(hr)) {
        bSaveStarted = true;
        hr = g_Settings.SaveSettings();
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "SaveSettings() failed. hr=0x%08lx\n", hr);
    }
    if (FAILED(hr)) {
        HRESULT hrRestore = g_Settings.SetItemEntryId(pOldEntryId);
        if (FAILED(hrRestore))
            TRACE(TRACE_ERROR, "SetItemEntryId() failed. hr=0x%08lx\n", hrRestore);
        hrRestore = g_Settings.SetStoreRecordKey(pOldRecordKey);
        if (FAILED(hrRestore))
            TRACE(TRACE_ERROR, "SetStoreRecordKey() failed. hr=0x%08lx\n", hrRestore);
        if (bSaveStarted && pOldEntryId != NULL && pOldRecordKey != NULL) {
            hrRestore = g_Settings.SaveSettings();
            if (FAILED(hrRestore))
                TRACE(TRACE_ERROR, "SaveSettings() failed. hr=0x%08lx\n", hrRestore);
        }
    }
    FreeSBinary(&pOldEntryId);
    FreeSBinary(&pOldRecordKey);
    return hr;
}

}  // namespace

CCreateCatMsgDlg::CCreateCatMsgDlg(IDispatch* pApplication)
    : m_hSelectedItem(NULL), m_pApplication(pApplication), m_pSelectedFolder(NULL)
{
    if (m_pApplication != NULL)
        m_pApplication->AddRef();
    else
        TRACE(TRACE_ERROR, "m_pApplication == NULL. Should not happen.\n");
}

CCreateCatMsgDlg::~CCreateCatMsgDlg()
{
    if (m_pApplication != NULL)
        m_pApplication->Release();
}

LRESULT CCreateCatMsgDlg::OnInitDialog(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    CenterWindow(GetParent());
    SetLanguageTexts();
    ::EnableWindow(GetDlgItem(IDC_CREATE_CAT_MSG_NEW_FOLDER), FALSE);
    ::EnableWindow(GetDlgItem(IDOK), FALSE);
    m_bstrSubject = "Tandrel";
    SetDlgItemText(IDC_CREATE_CAT_MSG_SUBJECT, m_bstrSubject.c_str());

    m_FolderTreeView.SubclassWindow(GetDlgItem(IDC_FOLDER_TREE));
    HRESULT hr = m_FolderTreeView.Init(m_pApplication);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "Init() failed. hr=0x%08lx\n", hr);
    return TRUE;
}

void CCreateCatMsgDlg::SetLanguageTexts()
{
    char* pszCaption = NULL;
    HRESULT hrCaption = GetLanguageText(&pszCaption, 31);
    SetWindowText(SUCCEEDED(hrCaption) && pszCaption != NULL ? pszCaption : "");
    free(pszCaption);
    static const struct {
        int nID;
        long lTextID;
        const char* pszKey;
    } s_Texts[] = {
        {IDC_CREATE_CAT_MSG_STATIC_FOLDER, 32, "CREATE_CAT_MSG_IDC_STATIC_FOLDER"},
        {IDC_CREATE_CAT_MSG_NEW_FOLDER, 33, "CREATE_CAT_MSG_IDC_CREATE_FOLDER"},
        {IDC_CREATE_CAT_MSG_STATIC_SUBJECT, 34, "CREATE_CAT_MSG_IDC_STATIC_SUBJECT"},
        {IDC_CREATE_CAT_MSG_HINTS, 35, "CREATE_CAT_MSG_IDC_STATIC_HINTS"},
        {IDCANCEL, 36, "CREATE_CAT_MSG_IDCANCEL"},
        {IDOK, 37, "CREATE_CAT_MSG_IDOK"},
    };
    bool bFailed = FAILED(hrCaption);
    for (const auto& text : s_Texts) {
        if (FAILED(SetWindowLanguageText(GetDlgItem(text.nID), text.lTextID, text.pszKey)))
            bFailed = true;
    }
    if (bFailed)
        ShowLanguageError(m_hWnd);
}

void CCreateCatMsgDlg::UpdateButtons()
{
    ::EnableWindow(GetDlgItem(IDC_CREATE_CAT_MSG_NEW_FOLDER), m_pSelectedFolder != NULL);
    ::EnableWindow(GetDlgItem(IDOK), m_pSelectedFolder != NULL && !m_bstrSubject.empty());
}

LRESULT CCreateCatMsgDlg::OnFolderTreeSelChanged(int /*idCtrl*/, LPNMHDR pnmh, BOOL& /*bHandled*/)
{
    LPNMTREEVIEWA pnmtv = (LPNMTREEVIEWA)pnmh;
    m_pSelectedFolder = NULL;
    m_hSelectedItem = pnmtv->itemNew.hItem;
    FolderItemData* pItemData = (FolderItemData*)pnmtv->itemNew.lParam;
    if (pItemData != NULL) {
        HRESULT hr = m_FolderTreeView.LoadFolder(pItemData);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "LoadFolder() failed. hr=0x%08lx\n", hr);
        else if (pItemData->pFolder != NULL)
            m_pSelectedFolder = pItemData->pFolder;
    }
    UpdateButtons();
    return 0;
}

LRESULT CCreateCatMsgDlg::OnChangeSubject(WORD wNotifyCode, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/)
{
    if (wNotifyCode != EN_CHANGE)
        return 0;
    m_bstrSubject = CWindow(GetDlgItem(IDC_CREATE_CAT_MSG_SUBJECT)).GetWindowTextString();
    ::EnableWindow(GetDlgItem(IDOK), m_pSelectedFolder != NULL && !m_bstrSubject.empty());
    return 0;
}

LRESULT CCreateCatMsgDlg::OnClickedCreateFolder(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/,
                                                BOOL& /*bHandled*/)
{
    if (m_pSelectedFolder == NULL)
        return 0;
    CCreateFolderDlg dlg(m_pSelectedFolder);
    if (dlg.DoModal(::GetActiveWindow()) == IDOK) {
        HRESULT hr = m_FolderTreeView.InsertFolder(m_hSelectedItem, dlg.m_pNewFolder);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "InsertFolder() failed. hr=0x%08lx\n", hr);
    }
    return 0;
}

HRESULT CCreateCatMsgDlg::CreateSharedListMessage()
{
    IMessage* pMessage = NULL;
    HRESULT hr = m_pSelectedFolder->CreateMessage(NULL, 0, &pMessage);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "CreateMessage() failed. hr=0x%08lx\n", hr);
        return hr;
    }
    hr = SetStringProp(pMessage, PR_SUBJECT_A, m_bstrSubject.c_str());
    if (SUCCEEDED(hr))
        hr = SetStringProp(pMessage, PR_MESSAGE_CLASS_A, "IPM.Post");
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "HrSetOneProp() failed. hr=0x%08lx\n", hr);
    if (SUCCEEDED(hr)) {
        // Kept open for reading: some stores hand out the new message's entry id only
        // after this save, and a save without it may close the message.
        hr = pMessage->SaveChanges(FORCE_SAVE | KEEP_OPEN_READONLY);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "SaveChanges() failed. hr=0x%08lx\n", hr);
    }
    bool bSaved = SUCCEEDED(hr);
    LPSPropValue pEntryId = NULL;
    LPSPropValue pRecordKey = NULL;
    if (SUCCEEDED(hr)) {
        hr = HrGetOneProp(pMessage, PR_ENTRYID, &pEntryId);
        if (SUCCEEDED(hr))
            hr = HrGetOneProp(pMessage, PR_STORE_RECORD_KEY, &pRecordKey);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "HrGetOneProp() failed. hr=0x%08lx\n", hr);
    }
    if (SUCCEEDED(hr))
        hr = StoreSharedListIdentity(&pEntryId->Value.bin, &pRecordKey->Value.bin);
    pMessage->Release();
    // A saved message that the settings do not name would be a list nobody finds.
    if (FAILED(hr) && bSaved)
        RemoveSavedMessage(pEntryId);
    MAPIFreeBuffer(pEntryId);
    MAPIFreeBuffer(pRecordKey);
    return hr;
}

void CCreateCatMsgDlg::RemoveSavedMessage(LPSPropValue pEntryId)
{
    if (pEntryId == NULL) {
        TRACE(TRACE_ERROR, "The new message has no entry id: it stays. hr=0x%08lx\n", MAPI_E_NOT_FOUND);
        return;
    }
    SBinary entry = pEntryId->Value.bin;
    ENTRYLIST list = {1, &entry};
    HRESULT hr = m_pSelectedFolder->DeleteMessages(&list, 0, NULL, 0);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "DeleteMessages() failed. hr=0x%08lx\n", hr);
}

LRESULT CCreateCatMsgDlg::OnOK(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/)
{
    if (m_pSelectedFolder == NULL || m_bstrSubject.empty())
        return 0;
    if (SUCCEEDED(CreateSharedListMessage()))
        EndDialog(IDOK);
    return 0;
}

LRESULT CCreateCatMsgDlg::OnCancel(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/)
{
    EndDialog(IDCANCEL);
    return 0;
}

HRESULT ExportOwnCategories(IDispatch* pApplication)
{
    CCatHandler handler;
    char* pszQuestion = NULL;
    HRESULT hr = GetLanguageText(&pszQuestion, 38);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "GetLanguageText(id=%d) failed: hr = 0x%08lx\n", 38, hr);
    hr = S_OK;
    int answer = 0;
    {
        // A change of the watched list meanwhile waits for this question.
        CSharedListBox report(CSharedListBox::REPORT);
        answer = ShowMessageBox(NULL, pszQuestion, MB_YESNO | MB_ICONQUESTION);
    }
    if (answer == IDYES) {
        hr = handler.ExportFromOutlook(pApplication);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "ExportFromOutlook() failed. hr=0x%08lx\n", hr);
    }
    free(pszQuestion);
    return hr;
}
