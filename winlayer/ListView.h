// CListViewCtrl: the common list view control (report view above all).
#pragma once

#include <string>

#include "ImageList.h"
#include "Window.h"

class CListViewCtrl : public CWindow
{
public:
    CListViewCtrl(HWND hWnd = NULL) : CWindow(hWnd) {}
    CListViewCtrl& operator=(HWND hWnd) { m_hWnd = hWnd; return *this; }
    static const char* GetWndClassName() { return WC_LISTVIEWA; }

    // Columns
    int InsertColumn(int nCol, const char* pszHeading, int nFormat = LVCFMT_LEFT, int nWidth = -1, int nSubItem = -1)
    {
        LVCOLUMNA column = {};
        column.mask = LVCF_TEXT | LVCF_FMT;
        column.pszText = const_cast<char*>(pszHeading != NULL ? pszHeading : "");
        column.fmt = nFormat;
        if (nWidth != -1) {
            column.mask |= LVCF_WIDTH;
            column.cx = nWidth;
        }
        if (nSubItem != -1) {
            column.mask |= LVCF_SUBITEM;
            column.iSubItem = nSubItem;
        }
        return (int)SendMessage(LVM_INSERTCOLUMNA, (WPARAM)nCol, (LPARAM)&column);
    }
    BOOL DeleteColumn(int nCol) { return (BOOL)SendMessage(LVM_DELETECOLUMN, (WPARAM)nCol); }
    int GetColumnWidth(int nCol) const { return (int)SendMessage(LVM_GETCOLUMNWIDTH, (WPARAM)nCol); }
    BOOL SetColumnWidth(int nCol, int cx) { return (BOOL)SendMessage(LVM_SETCOLUMNWIDTH, (WPARAM)nCol, MAKELPARAM(cx, 0)); }

    // Items; InsertItem gives the new index or -1.
    int InsertItem(const LVITEMA* pItem) { return (int)SendMessage(LVM_INSERTITEMA, 0, (LPARAM)pItem); }
    int InsertItem(int nItem, const char* pszText, int nImage = -1)
    {
        LVITEMA item = {};
        item.mask = LVIF_TEXT;
        item.iItem = nItem;
        item.pszText = const_cast<char*>(pszText != NULL ? pszText : "");
        if (nImage != -1) {
            item.mask |= LVIF_IMAGE;
            item.iImage = nImage;
        }
        return InsertItem(&item);
    }
    BOOL SetItem(const LVITEMA* pItem) { return (BOOL)SendMessage(LVM_SETITEMA, 0, (LPARAM)pItem); }
    BOOL SetItem(int nItem, int nSubItem, UINT nMask, const char* pszText, int nImage, UINT nState, UINT nStateMask,
                 LPARAM lParam)
    {
        LVITEMA item = {};
        item.mask = nMask;
        item.iItem = nItem;
        item.iSubItem = nSubItem;
        item.pszText = const_cast<char*>(pszText);
        item.iImage = nImage;
        item.state = nState;
        item.stateMask = nStateMask;
        item.lParam = lParam;
        return SetItem(&item);
    }
    BOOL GetItem(LVITEMA* pItem) const { return (BOOL)SendMessage(LVM_GETITEMA, 0, (LPARAM)pItem); }
    BOOL SetItemText(int nItem, int nSubItem, const char* pszText)
    {
        LVITEMA item = {};
        item.iSubItem = nSubItem;
        item.pszText = const_cast<char*>(pszText);
        return (BOOL)SendMessage(LVM_SETITEMTEXTA, (WPARAM)nItem, (LPARAM)&item);
    }
    // Copies at most nLen - 1 characters; the length copied.
    int GetItemText(int nItem, int nSubItem, char* pszText, int nLen) const
    {
        LVITEMA item = {};
        item.iSubItem = nSubItem;
        item.pszText = pszText;
        item.cchTextMax = nLen;
        return (int)SendMessage(LVM_GETITEMTEXTA, (WPARAM)nItem, (LPARAM)&item);
    }
    BOOL SetItemData(int nItem, DWORD_PTR dwData)
    {
        return SetItem(nItem, 0, LVIF_PARAM, NULL, 0, 0, 0, (LPARAM)dwData);
    }
    DWORD_PTR GetItemData(int nItem) const
    {
        LVITEMA item = {};
        item.mask = LVIF_PARAM;
        item.iItem = nItem;
        return GetItem(&item) ? (DWORD_PTR)item.lParam : 0;
    }
    int GetItemImage(int nItem, int nSubItem = 0) const
    {
        LVITEMA item = {};
        item.mask = LVIF_IMAGE;
        item.iItem = nItem;
        item.iSubItem = nSubItem;
        return GetItem(&item) ? item.iImage : -1;
    }
    BOOL SetItemState(int nItem, UINT nState, UINT nMask)
    {
        LVITEMA item = {};
        item.state = nState;
        item.stateMask = nMask;
        return (BOOL)SendMessage(LVM_SETITEMSTATE, (WPARAM)nItem, (LPARAM)&item);
    }
    UINT GetItemState(int nItem, UINT nMask) const { return (UINT)SendMessage(LVM_GETITEMSTATE, (WPARAM)nItem, nMask); }
    BOOL SelectItem(int nItem)
    {
        if (!SetItemState(nItem, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED))
            return FALSE;
        return EnsureVisible(nItem, FALSE);
    }
    BOOL EnsureVisible(int nItem, BOOL bPartialOK) { return (BOOL)SendMessage(LVM_ENSUREVISIBLE, (WPARAM)nItem, bPartialOK); }
    BOOL DeleteItem(int nItem) { return (BOOL)SendMessage(LVM_DELETEITEM, (WPARAM)nItem); }
    BOOL DeleteAllItems() { return (BOOL)SendMessage(LVM_DELETEALLITEMS); }
    int GetItemCount() const { return (int)SendMessage(LVM_GETITEMCOUNT); }
    int GetSelectedCount() const { return (int)SendMessage(LVM_GETSELECTEDCOUNT); }
    // The next item after nItem (-1: from the start) with the LVNI_ flags.
    int GetNextItem(int nItem, int nFlags) const { return (int)SendMessage(LVM_GETNEXTITEM, (WPARAM)nItem, MAKELPARAM(nFlags, 0)); }
    int GetSelectedIndex() const { return GetNextItem(-1, LVNI_SELECTED); }
    int FindItem(const LVFINDINFOA* pFindInfo, int nStart = -1) const
    {
        return (int)SendMessage(LVM_FINDITEMA, (WPARAM)nStart, (LPARAM)pFindInfo);
    }

    // Looks
    HIMAGELIST SetImageList(HIMAGELIST hImageList, int nImageList)
    {
        return (HIMAGELIST)SendMessage(LVM_SETIMAGELIST, (WPARAM)nImageList, (LPARAM)hImageList);
    }
    HIMAGELIST GetImageList(int nImageList) const { return (HIMAGELIST)SendMessage(LVM_GETIMAGELIST, (WPARAM)nImageList); }
    DWORD SetExtendedListViewStyle(DWORD dwExStyle, DWORD dwExMask = 0)
    {
        return (DWORD)SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, dwExMask, dwExStyle);
    }
    DWORD GetExtendedListViewStyle() const { return (DWORD)SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE); }
};
