#include "SelectCatMsgDlg.h"

#include <commctrl.h>
#include <mapiutil.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "CatHandler.h"
#include "LanguageSettings.h"
#include "Settings.h"
#include "helpers.h"
#include "trace.h"

namespace {

const SizedSPropTagArray(3, s_ContentsColumns) = {3, {PR_ENTRYID, PR_SUBJECT_A, PR_MESSAGE_CLASS_A}};

enum { MSG_BODY, MSG_STORE_ENTRYID, MSG_MESSAGE_CLASS, MSG_STORE_RECORD_KEY, MSG_BODY_W, MSG_PROPS };
const SizedSPropTagArray(MSG_PROPS, s_MessageProps) = {
    MSG_PROPS, {PR_BODY_A, PR_STORE_ENTRYID, PR_MESSAGE_CLASS_A, PR_STORE_RECORD_KEY, PR_BODY_W}};

bool IsValue(const SPropValue& value, ULONG tag) { return value.ulPropTag == tag; }

// Only ordinary posts and mails can carry a shared list.
bool IsAcceptedClass(const char* messageClass)
{
    return messageClass != NULL &&
           (_strnicmp(messageClass, "IPM.Post", 8) == 0 || _strnicmp(messageClass, "IPM.Note", 8) == 0);
}

SBinary* ItemEntryId(HWND hList, int nItem)
{
    LVITEMA item = {};
    item.mask = LVIF_PARAM;
    item.iItem = nItem;
    if (!::SendMessageA(hList, LVM_GETITEMA, 0, (LPARAM)&item))
        return NULL;
    return (SBinary*)item.lParam;
}

SBinary* CopyOrNull(SBinary* pSource)
{
    if (pSource == NULL)
        return NULL;
    SBinary* pCopy = NULL;
    HRESULT hr = CopySBinary(&pSource, &pCopy);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "CopySBinary() failed. hr=0x%08lx\n", hr);
        return NULL;
    }
    return pCopy;
}

}  // namespace

CSelectCatMsgDlg::CSelectCatMsgDlg(IDispatch* pApplication)
    : m_pApplication(pApplication), m_pActiveFolder(NULL), m_pItemEntryId(NULL), m_pStoreRecordKey(NULL)
{
    if (m_pApplication != NULL)
        m_pApplication->AddRef();
    else
        TRACE(TRACE_ERROR, "m_pApplication == NULL. Should not happen.\n");
}

CSelectCatMsgDlg::~CSelectCatMsgDlg()
{
    FreeSBinary(&m_pStoreRecordKey);
    FreeSBinary(&m_pItemEntryId);
    if (m_pApplication != NULL)
        m_pApplication->Release();
}

SBinary* CSelectCatMsgDlg::GetItemEntryId()
{
    return CopyOrNull(m_pItemEntryId);
}

SBinary* CSelectCatMsgDlg::GetStoreRecordKey()
{
    return CopyOrNull(m_pStoreRecordKey);
}

LRESULT CSelectCatMsgDlg::OnInitDialog(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    CenterWindow(GetParent());
    ::EnableWindow(GetDlgItem(IDOK), FALSE);

    m_FolderTreeView.SubclassWindow(GetDlgItem(IDC_FOLDER_TREE));
    HRESULT hr = m_FolderTreeView.Init(m_pApplication);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "Init() failed. hr=0x%08lx\n", hr);

    m_FolderItemListView.SubclassWindow(GetDlgItem(IDC_SELECT_MSG_LIST));

    char* pszColumn = NULL;
    hr = GetLanguageText(&pszColumn, 25);
    if (FAILED(hr) || pszColumn == NULL) {
        // Without the column head the other texts stay as the template has them.
        TRACE(TRACE_ERROR, "GetLanguageText(id=%d) failed: hr = 0x%08lx\n", 25, hr);
        ShowLanguageError(m_hWnd);
    } else {
        LVCOLUMNA column = {};
        column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH;
        column.fmt = LVCFMT_LEFT;
        column.cx = 200;
        column.pszText = pszColumn;
        if (::SendMessageA(m_FolderItemListView, LVM_INSERTCOLUMNA, 0, (LPARAM)&column) == -1)
            TRACE(TRACE_ERROR, "InsertColumn() failed.\n");
        SelectSharedCatMsg();
        SetLanguageTexts();
    }
    free(pszColumn);
    return TRUE;
}

void CSelectCatMsgDlg::SetLanguageTexts()
{
    char* pszCaption = NULL;
    HRESULT hrCaption = GetLanguageText(&pszCaption, 22);
    SetWindowText(SUCCEEDED(hrCaption) && pszCaption != NULL ? pszCaption : "");
    free(pszCaption);
    HRESULT hrCancel = SetWindowLanguageText(GetDlgItem(IDCANCEL), 24, "ID_SELECT_CAT_MSG_IDCANCEL");
    HRESULT hrOK = SetWindowLanguageText(GetDlgItem(IDOK), 23, "ID_SELECT_CAT_MSG_IDOK");
    if (FAILED(hrCaption) || FAILED(hrCancel) || FAILED(hrOK))
        ShowLanguageError(m_hWnd);
}

void CSelectCatMsgDlg::SelectSharedCatMsg()
{
    IMAPISession* pSession = NULL;
    IMsgStore* pStore = NULL;
    SBinary* pRecordKey = NULL;
    SBinary* pEntryId = NULL;
    HRESULT hr = GetMapiSession(m_pApplication, &pSession);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetMapiSession() failed. hr=0x%08lx\n", hr);
    } else {
        hr = g_Settings.GetStoreRecordKey(&pRecordKey);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "GetStoreRecordKey() failed. hr=0x%08lx\n", hr);
    }
    if (SUCCEEDED(hr)) {
        hr = g_Settings.GetItemEntryId(&pEntryId);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "GetItemEntryId() failed. hr=0x%08lx\n", hr);
    }
    if (SUCCEEDED(hr) && pRecordKey != NULL) {
        hr = GetSharedCategoriesStore(m_pApplication, &pStore);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "GetSharedCategoriesStore() failed. hr=0x%08lx\n", hr);
    }
    if (SUCCEEDED(hr) && pStore != NULL && pEntryId != NULL) {
        hr = m_FolderTreeView.SelectFolder(pSession, pStore, pEntryId);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "SelectFolder() failed. hr=0x%08lx\n", hr);
    }
    if (SUCCEEDED(hr) && pStore != NULL && pEntryId != NULL) {
        hr = m_FolderItemListView.SelectItemByEntryID(pStore, pEntryId);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "SelectItemByEntryID() failed. hr=0x%08lx\n", hr);
    }
    if (pStore != NULL)
        pStore->Release();
    if (pSession != NULL)
        pSession->Release();
    FreeSBinary(&pRecordKey);
    FreeSBinary(&pEntryId);
}

LRESULT CSelectCatMsgDlg::OnOK(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/)
{
    // IDOK promises a chosen message: nothing while the button is off.
    if (!::IsWindowEnabled(GetDlgItem(IDOK)))
        return 0;
    EndDialog(IDOK);
    return 0;
}

LRESULT CSelectCatMsgDlg::OnCancel(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/)
{
    EndDialog(IDCANCEL);
    return 0;
}

LRESULT CSelectCatMsgDlg::OnFolderTreeSelChanged(int /*idCtrl*/, LPNMHDR pnmh, BOOL& /*bHandled*/)
{
    // A folder of thousands takes a moment: the list is painted once, when it is whole.
    CWaitCursor wait;
    CRedrawOff redrawOff(m_FolderItemListView);
    ListView_DeleteAllItems(m_FolderItemListView);
    SetDlgItemText(IDC_SELECT_MSG_PREVIEW, "");
    ::EnableWindow(GetDlgItem(IDOK), FALSE);

    LPNMTREEVIEWA pnmtv = (LPNMTREEVIEWA)pnmh;
    FolderItemData* pItemData = (FolderItemData*)pnmtv->itemNew.lParam;
    if (pItemData == NULL)
        return 0;
    HRESULT hr = m_FolderTreeView.LoadFolder(pItemData);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "LoadFolder() failed. hr=0x%08lx\n", hr);
        return 0;
    }
    if (pItemData->pFolder == NULL)
        return 0;
    m_pActiveFolder = pItemData->pFolder;
    FillMessageList();
    return 0;
}

void CSelectCatMsgDlg::FillMessageList()
{
    IMAPITable* pTable = NULL;
    HRESULT hr = m_pActiveFolder->GetContentsTable(0, &pTable);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetContentsTable() failed. hr=0x%08lx\n", hr);
        return;
    }
    hr = pTable->SetColumns((LPSPropTagArray)&s_ContentsColumns, 0);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "SetColumns() failed. hr=0x%08lx\n", hr);
        pTable->Release();
        return;
    }
    std::vector<MessageRow> rows;
    for (;;) {
        LPSRowSet pRows = NULL;
        hr = pTable->QueryRows(50, 0, &pRows);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "pContentsTable->QueryRows() failed. hr=0x%08lx\n", hr);
            break;
        }
        bool bEnd = pRows == NULL || pRows->cRows == 0;
        for (ULONG i = 0; !bEnd && i < pRows->cRows; ++i) {
            const SRow& row = pRows->aRow[i];
            if (row.cValues < 2 || PROP_TYPE(row.lpProps[0].ulPropTag) != PT_BINARY)
                continue;
            const char* subject = PROP_TYPE(row.lpProps[1].ulPropTag) == PT_STRING8 && row.lpProps[1].Value.lpszA != NULL
                                      ? row.lpProps[1].Value.lpszA
                                      : "";
            SBinary* pSource = &row.lpProps[0].Value.bin;
            SBinary* pCopy = NULL;
            if (FAILED(CopySBinary(&pSource, &pCopy))) {
                TRACE(TRACE_ERROR, "CopySBinary() failed. hr=0x%08lx\n", E_OUTOFMEMORY);
                continue;
            }
            try {
                rows.push_back(MessageRow{subject, pCopy});
            } catch (const std::bad_alloc&) {
                // The rows so far are shown; this one and the rest are not.
                TRACE(TRACE_ERROR, "push_back() failed. hr=0x%08lx\n", E_OUTOFMEMORY);
                FreeSBinary(&pCopy);
                bEnd = true;
                break;
            }
        }
        if (pRows != NULL)
            FreeProws(pRows);
        if (bEnd)
            break;
    }
    pTable->Release();
    InsertMessageRows(rows);
}

// The list keeps its items in ascending order of their text. Inserted one by one, a
// sorted list walks its items for each new one, and a folder of thousands took over a
// minute; so the rows are put in that order here (the list's own comparison, lstrcmp),
// appended with the list's sorting off, and the sorting is switched on again.
void CSelectCatMsgDlg::InsertMessageRows(std::vector<MessageRow>& rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const MessageRow& a, const MessageRow& b) {
        return lstrcmpA(a.subject.c_str(), b.subject.c_str()) < 0;
    });
    HWND list = m_FolderItemListView;
    LONG style = ::GetWindowLongA(list, GWL_STYLE);
    ::SetWindowLongA(list, GWL_STYLE, style & ~(LVS_SORTASCENDING | LVS_SORTDESCENDING));
    int next = ListView_GetItemCount(list);
    for (MessageRow& row : rows) {
        LVITEMA item = {};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = next;
        item.pszText = const_cast<char*>(row.subject.c_str());
        item.lParam = (LPARAM)row.pEntryId;
        if (::SendMessageA(list, LVM_INSERTITEMA, 0, (LPARAM)&item) == -1) {
            TRACE(TRACE_ERROR, "InsertItem(%s) failed.\n", row.subject.c_str());
            FreeSBinary(&row.pEntryId);
        } else {
            ++next;
        }
    }
    ::SetWindowLongA(list, GWL_STYLE, style);
}

LRESULT CSelectCatMsgDlg::OnMessageListDeleteItem(int /*idCtrl*/, LPNMHDR pnmh, BOOL& /*bHandled*/)
{
    LPNMLISTVIEW pnmlv = (LPNMLISTVIEW)pnmh;
    SBinary* pCopy = (SBinary*)pnmlv->lParam;
    FreeSBinary(&pCopy);
    return 0;
}

LRESULT CSelectCatMsgDlg::OnMessageListItemChanged(int /*idCtrl*/, LPNMHDR pnmh, BOOL& /*bHandled*/)
{
    LPNMLISTVIEW pnmlv = (LPNMLISTVIEW)pnmh;
    // Only a selected item becomes the chosen message: the focus moving on, or the old
    // item losing its selection, must not change what OK hands out behind the user's back.
    if (pnmlv->iItem < 0 || !(pnmlv->uChanged & LVIF_STATE) || !(pnmlv->uNewState & LVIS_SELECTED))
        return 0;
    SetDlgItemText(IDC_SELECT_MSG_PREVIEW, "");
    SBinary* pItemId = ItemEntryId(m_FolderItemListView, pnmlv->iItem);
    if (pItemId == NULL || m_pActiveFolder == NULL)
        return 0;
    // From here on the item is the chosen one: OK stays off unless its message proves usable.
    ::EnableWindow(GetDlgItem(IDOK), FALSE);
    HRESULT hr = CopySBinary(&pItemId, &m_pItemEntryId);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "CopySBinary() failed. hr=0x%08lx\n", hr);
        return 0;
    }
    ULONG ulObjType = 0;
    IMAPIProp* pMessage = NULL;
    hr = m_pActiveFolder->OpenEntry(m_pItemEntryId->cb, (LPENTRYID)m_pItemEntryId->lpb, NULL, 0, &ulObjType,
                                    (LPUNKNOWN*)&pMessage);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "m_pActiveFolder->OpenEntry() failed. hr=0x%08lx\n", hr);
        return 0;
    }
    ULONG cValues = 0;
    LPSPropValue pValues = NULL;
    hr = pMessage->GetProps((LPSPropTagArray)&s_MessageProps, 0, &cValues, &pValues);
    if (FAILED(hr) || pValues == NULL || cValues < MSG_PROPS) {
        TRACE(TRACE_ERROR, "GetProps(PR_BODY) failed. hr=0x%08lx\n", hr);
        MAPIFreeBuffer(pValues);
        pMessage->Release();
        return 0;
    }
    {
        // The body as the list is read: a name this computer's code page cannot hold is
        // left out, never shown under a look-alike spelling. A large one comes through
        // its stream.
        ItemBodies bodies;
        std::string body;
        hr = ReadItemBodies(pMessage, pValues[MSG_BODY], pValues[MSG_BODY_W], &bodies);
        if (SUCCEEDED(hr) && hr != S_FALSE)
            hr = CCatHandler::BodyInCodePage(bodies, &body, NULL);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "ReadItemBodies() failed. hr=0x%08lx\n", hr);
        else if (hr != S_FALSE)
            SetDlgItemText(IDC_SELECT_MSG_PREVIEW, body.c_str());
    }
    if (IsValue(pValues[MSG_STORE_RECORD_KEY], PR_STORE_RECORD_KEY)) {
        SBinary* pSource = &pValues[MSG_STORE_RECORD_KEY].Value.bin;
        hr = CopySBinary(&pSource, &m_pStoreRecordKey);
        if (FAILED(hr))
            TRACE(TRACE_ERROR, "CopySBinary() failed. hr=0x%08lx\n", hr);
    }
    bool bAccepted = IsValue(pValues[MSG_MESSAGE_CLASS], PR_MESSAGE_CLASS_A) &&
                     IsAcceptedClass(pValues[MSG_MESSAGE_CLASS].Value.lpszA);
    ::EnableWindow(GetDlgItem(IDOK), bAccepted);
    MAPIFreeBuffer(pValues);
    pMessage->Release();
    return 0;
}
