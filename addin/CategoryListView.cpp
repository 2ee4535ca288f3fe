#include <windows.h>
#include <commctrl.h>
#include <mapix.h>

#include <stdlib.h>

#include "CategoryListView.h"
#include "trace.h"

HRESULT CCategoryListView::SelectItemByEntryID(IMsgStore* pStore, SBinary* pEntryId)
{
    if (pStore == NULL || pEntryId == NULL)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    for (int item = ListView_GetNextItem(m_hWnd, -1, LVNI_ALL); item != -1;
         item = ListView_GetNextItem(m_hWnd, item, LVNI_ALL)) {
        LVITEMA lvi = {};
        lvi.mask = LVIF_PARAM;
        lvi.iItem = item;
        if (!ListView_GetItem(m_hWnd, &lvi) || lvi.lParam == 0)
            continue;
        SBinary* itemId = (SBinary*)lvi.lParam;
        ULONG result = 0;
        hr = pStore->CompareEntryIDs(pEntryId->cb, (ENTRYID*)pEntryId->lpb, itemId->cb,
                                     (ENTRYID*)itemId->lpb, 0, &result);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "CompareEntryIDs() failed. hr=0x%08lx\t\n", (long)hr);
            continue;
        }
        if (result) {
            ListView_SetItemState(m_hWnd, item, LVIS_SELECTED | LVIS_FOCUSED,
                                  LVIS_SELECTED | LVIS_FOCUSED);
            ListView_EnsureVisible(m_hWnd, item, FALSE);
            break;
        }
    }
    return hr;
}

BOOL CCategoryListView::GetItemText(int nItem, int nSubItem, char*& pszText)
{
    int size = 256;
    for (;;) {
        pszText = (char*)malloc(size);
        if (pszText == NULL)
            return FALSE;
        pszText[0] = '\0';
        LVITEMA lvi = {};
        lvi.iSubItem = nSubItem;
        lvi.pszText = pszText;
        lvi.cchTextMax = size;
        int length = (int)::SendMessageA(m_hWnd, LVM_GETITEMTEXTA, (WPARAM)nItem, (LPARAM)&lvi);
        if (length < size - 1)
            return TRUE;
        free(pszText);
        pszText = NULL;
        size *= 2;
    }
}
