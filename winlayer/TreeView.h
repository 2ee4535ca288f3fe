// CTreeViewCtrl: the common tree view control; CTreeItem: one item of a tree, with the
// tree it belongs to; CTreeViewCtrlEx: the tree handing out CTreeItems.
#pragma once

#include "ImageList.h"
#include "Window.h"

class CTreeViewCtrl : public CWindow
{
public:
    CTreeViewCtrl(HWND hWnd = NULL) : CWindow(hWnd) {}
    CTreeViewCtrl& operator=(HWND hWnd) { m_hWnd = hWnd; return *this; }
    static const char* GetWndClassName() { return WC_TREEVIEWA; }

    HTREEITEM InsertItem(const TVINSERTSTRUCTA* pInsert) { return (HTREEITEM)SendMessage(TVM_INSERTITEMA, 0, (LPARAM)pInsert); }
    HTREEITEM InsertItem(UINT nMask, const char* pszText, int nImage, int nSelectedImage, UINT nState, UINT nStateMask,
                         LPARAM lParam, HTREEITEM hParent, HTREEITEM hInsertAfter)
    {
        TVINSERTSTRUCTA insert = {};
        insert.hParent = hParent;
        insert.hInsertAfter = hInsertAfter;
        insert.item.mask = nMask;
        insert.item.pszText = const_cast<char*>(pszText);
        insert.item.iImage = nImage;
        insert.item.iSelectedImage = nSelectedImage;
        insert.item.state = nState;
        insert.item.stateMask = nStateMask;
        insert.item.lParam = lParam;
        return InsertItem(&insert);
    }
    BOOL DeleteItem(HTREEITEM hItem) { return (BOOL)SendMessage(TVM_DELETEITEM, 0, (LPARAM)hItem); }
    BOOL DeleteAllItems() { return DeleteItem(TVI_ROOT); }
    BOOL GetItem(TVITEMA* pItem) const { return (BOOL)SendMessage(TVM_GETITEMA, 0, (LPARAM)pItem); }
    BOOL SetItem(const TVITEMA* pItem) { return (BOOL)SendMessage(TVM_SETITEMA, 0, (LPARAM)pItem); }
    BOOL GetItemText(HTREEITEM hItem, char* pszText, int nLen) const
    {
        TVITEMA item = {};
        item.mask = TVIF_TEXT;
        item.hItem = hItem;
        item.pszText = pszText;
        item.cchTextMax = nLen;
        return GetItem(&item);
    }
    BOOL SetItemText(HTREEITEM hItem, const char* pszText)
    {
        TVITEMA item = {};
        item.mask = TVIF_TEXT;
        item.hItem = hItem;
        item.pszText = const_cast<char*>(pszText);
        return SetItem(&item);
    }
    DWORD_PTR GetItemData(HTREEITEM hItem) const
    {
        TVITEMA item = {};
        item.mask = TVIF_PARAM;
        item.hItem = hItem;
        return GetItem(&item) ? (DWORD_PTR)item.lParam : 0;
    }
    BOOL SetItemData(HTREEITEM hItem, DWORD_PTR dwData)
    {
        TVITEMA item = {};
        item.mask = TVIF_PARAM;
        item.hItem = hItem;
        item.lParam = (LPARAM)dwData;
        return SetItem(&item);
    }
    BOOL SetItemImage(HTREEITEM hItem, int nImage, int nSelectedImage)
    {
        TVITEMA item = {};
        item.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
        item.hItem = hItem;
        item.iImage = nImage;
        item.iSelectedImage = nSelectedImage;
        return SetItem(&item);
    }
    BOOL GetItemImage(HTREEITEM hItem, int& nImage, int& nSelectedImage) const
    {
        TVITEMA item = {};
        item.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
        item.hItem = hItem;
        if (!GetItem(&item))
            return FALSE;
        nImage = item.iImage;
        nSelectedImage = item.iSelectedImage;
        return TRUE;
    }
    // The children flag decides whether the item shows a button before it is expanded.
    BOOL SetItemHasChildren(HTREEITEM hItem, BOOL bHasChildren)
    {
        TVITEMA item = {};
        item.mask = TVIF_CHILDREN;
        item.hItem = hItem;
        item.cChildren = bHasChildren ? 1 : 0;
        return SetItem(&item);
    }
    BOOL GetItemHasChildren(HTREEITEM hItem) const
    {
        TVITEMA item = {};
        item.mask = TVIF_CHILDREN;
        item.hItem = hItem;
        return GetItem(&item) && item.cChildren != 0;
    }
    UINT GetItemState(HTREEITEM hItem, UINT nStateMask) const
    {
        return (UINT)SendMessage(TVM_GETITEMSTATE, (WPARAM)hItem, nStateMask);
    }
    BOOL SetItemState(HTREEITEM hItem, UINT nState, UINT nStateMask)
    {
        TVITEMA item = {};
        item.mask = TVIF_STATE;
        item.hItem = hItem;
        item.state = nState;
        item.stateMask = nStateMask;
        return SetItem(&item);
    }

    HTREEITEM GetNextItem(HTREEITEM hItem, UINT nCode) const { return (HTREEITEM)SendMessage(TVM_GETNEXTITEM, nCode, (LPARAM)hItem); }
    HTREEITEM GetRootItem() const { return GetNextItem(NULL, TVGN_ROOT); }
    HTREEITEM GetChildItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_CHILD); }
    HTREEITEM GetNextSiblingItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_NEXT); }
    HTREEITEM GetParentItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PARENT); }
    HTREEITEM GetSelectedItem() const { return GetNextItem(NULL, TVGN_CARET); }
    BOOL SelectItem(HTREEITEM hItem) { return (BOOL)SendMessage(TVM_SELECTITEM, TVGN_CARET, (LPARAM)hItem); }
    BOOL Expand(HTREEITEM hItem, UINT nCode = TVE_EXPAND) { return (BOOL)SendMessage(TVM_EXPAND, nCode, (LPARAM)hItem); }
    BOOL EnsureVisible(HTREEITEM hItem) { return (BOOL)SendMessage(TVM_ENSUREVISIBLE, 0, (LPARAM)hItem); }
    BOOL SortChildren(HTREEITEM hItem, BOOL bRecurse = FALSE) { return (BOOL)SendMessage(TVM_SORTCHILDREN, bRecurse, (LPARAM)hItem); }
    UINT GetCount() const { return (UINT)SendMessage(TVM_GETCOUNT); }
    HTREEITEM HitTest(TVHITTESTINFO* pInfo) const { return (HTREEITEM)SendMessage(TVM_HITTEST, 0, (LPARAM)pInfo); }

    HIMAGELIST SetImageList(HIMAGELIST hImageList, int nImageList = TVSIL_NORMAL)
    {
        return (HIMAGELIST)SendMessage(TVM_SETIMAGELIST, (WPARAM)nImageList, (LPARAM)hImageList);
    }
    HIMAGELIST GetImageList(int nImageList = TVSIL_NORMAL) const { return (HIMAGELIST)SendMessage(TVM_GETIMAGELIST, (WPARAM)nImageList); }
};

// One item together with its tree; a NULL item or tree makes every call fail.
class CTreeItem
{
public:
    HTREEITEM m_hTreeItem;
    CTreeViewCtrl* m_pTreeView;

    CTreeItem(HTREEITEM hTreeItem = NULL, CTreeViewCtrl* pTreeView = NULL) : m_hTreeItem(hTreeItem), m_pTreeView(pTreeView) {}
    operator HTREEITEM() const { return m_hTreeItem; }
    bool IsNull() const { return m_hTreeItem == NULL || m_pTreeView == NULL; }
    CTreeViewCtrl* GetTreeView() const { return m_pTreeView; }

    DWORD_PTR GetData() const { return IsNull() ? 0 : m_pTreeView->GetItemData(m_hTreeItem); }
    BOOL SetData(DWORD_PTR dwData) { return !IsNull() && m_pTreeView->SetItemData(m_hTreeItem, dwData); }
    BOOL GetText(char* pszText, int nLen) const { return !IsNull() && m_pTreeView->GetItemText(m_hTreeItem, pszText, nLen); }
    BOOL SetText(const char* pszText) { return !IsNull() && m_pTreeView->SetItemText(m_hTreeItem, pszText); }
    BOOL SetImage(int nImage, int nSelectedImage) { return !IsNull() && m_pTreeView->SetItemImage(m_hTreeItem, nImage, nSelectedImage); }
    BOOL SetHasChildren(BOOL bHasChildren) { return !IsNull() && m_pTreeView->SetItemHasChildren(m_hTreeItem, bHasChildren); }
    BOOL HasChildren() const { return !IsNull() && m_pTreeView->GetItemHasChildren(m_hTreeItem); }
    BOOL Select() { return !IsNull() && m_pTreeView->SelectItem(m_hTreeItem); }
    BOOL Expand(UINT nCode = TVE_EXPAND) { return !IsNull() && m_pTreeView->Expand(m_hTreeItem, nCode); }
    BOOL EnsureVisible() { return !IsNull() && m_pTreeView->EnsureVisible(m_hTreeItem); }
    BOOL Delete() { return !IsNull() && m_pTreeView->DeleteItem(m_hTreeItem); }
    CTreeItem GetParent() const { return Related(TVGN_PARENT); }
    CTreeItem GetChild() const { return Related(TVGN_CHILD); }
    CTreeItem GetNextSibling() const { return Related(TVGN_NEXT); }

private:
    CTreeItem Related(UINT nCode) const
    {
        if (IsNull())
            return CTreeItem();
        return CTreeItem(m_pTreeView->GetNextItem(m_hTreeItem, nCode), m_pTreeView);
    }
};

class CTreeViewCtrlEx : public CTreeViewCtrl
{
public:
    CTreeViewCtrlEx(HWND hWnd = NULL) : CTreeViewCtrl(hWnd) {}
    CTreeViewCtrlEx& operator=(HWND hWnd) { m_hWnd = hWnd; return *this; }

    CTreeItem Item(HTREEITEM hItem) { return CTreeItem(hItem, this); }
    CTreeItem GetRootItem() { return Item(CTreeViewCtrl::GetRootItem()); }
    CTreeItem GetSelectedItem() { return Item(CTreeViewCtrl::GetSelectedItem()); }
    CTreeItem InsertItem(const TVINSERTSTRUCTA* pInsert) { return Item(CTreeViewCtrl::InsertItem(pInsert)); }
    CTreeItem InsertItem(const char* pszText, int nImage, int nSelectedImage, LPARAM lParam, HTREEITEM hParent,
                         HTREEITEM hInsertAfter = TVI_LAST)
    {
        return Item(CTreeViewCtrl::InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM, pszText, nImage,
                                              nSelectedImage, 0, 0, lParam, hParent, hInsertAfter));
    }
};
