// The tree of message stores and their folders in which the user picks a folder. Each
// level is read from MAPI when it is expanded for the first time.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>
#include <mapix.h>

#include "WindowImpl.h"
#include "TreeView.h"

// The record behind every tree item (its lParam); the item owns it.
struct FolderItemData
{
    FolderItemData(IMAPISession* pSess, IMsgStore* pMsgStore, IMAPIFolder* pMapiFolder);
    ~FolderItemData();
    FolderItemData(const FolderItemData&) = delete;
    FolderItemData& operator=(const FolderItemData&) = delete;

    SBinary* pStoreEntryID;  // store items only: the store's entry id
    IMAPISession* pSession;
    IMsgStore* pStore;       // store items: NULL until LoadFolder
    IMAPIFolder* pFolder;    // store items: the IPM subtree once LoadFolder opened it
};

class CFolderTreeViewCtrl : public CWindowImpl<CFolderTreeViewCtrl, CTreeViewCtrlEx>
{
public:
    CFolderTreeViewCtrl();
    virtual ~CFolderTreeViewCtrl();

    BEGIN_MSG_MAP(CFolderTreeViewCtrl)
        REFLECTED_NOTIFY_CODE_HANDLER(TVN_ITEMEXPANDINGA, OnItemExpanding)
        REFLECTED_NOTIFY_CODE_HANDLER(TVN_ITEMEXPANDINGW, OnItemExpanding)
        REFLECTED_NOTIFY_CODE_HANDLER(NM_CLICK, OnClick)
        REFLECTED_NOTIFY_CODE_HANDLER(TVN_KEYDOWN, OnKeyDown)
        REFLECTED_NOTIFY_CODE_HANDLER(TVN_DELETEITEMA, OnDeleteItem)
        REFLECTED_NOTIFY_CODE_HANDLER(TVN_DELETEITEMW, OnDeleteItem)
        REFLECTED_NOTIFY_CODE_HANDLER(TVN_SELCHANGINGA, OnSelChanging)
        REFLECTED_NOTIFY_CODE_HANDLER(TVN_SELCHANGINGW, OnSelChanging)
        MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
        MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDownMessage)
        MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        DEFAULT_REFLECTION_HANDLER()
    END_MSG_MAP()

    HRESULT Init(IDispatch* pApplication);
    HRESULT LoadFolder(FolderItemData* pItemData);
    HRESULT InsertFolder(HTREEITEM hParent, IMAPIFolder* pNewFolder);
    HRESULT SelectFolder(IMAPISession* pSession, IMsgStore* pStore, SBinary* pEntryID);
    int GetIconIndex(const char* containerClass);

    // The record of an item; NULL for none.
    FolderItemData* GetFolderItemData(HTREEITEM hItem) const;
    BOOL SetItemHasChildren(HTREEITEM hItem, BOOL bHasChildren);
    BOOL GetItemHasChildren(HTREEITEM hItem) const;
    BOOL SetItemImage(HTREEITEM hItem, int nImage, int nSelectedImage);

    // Unused hooks kept for the control's interface.
    int StubA(int) { return 0; }
    int StubB() { return 0; }
    bool StubC() { return false; }

    LRESULT OnItemExpanding(int idCtrl, LPNMHDR pnmh, BOOL& bHandled);
    LRESULT OnClick(int idCtrl, LPNMHDR pnmh, BOOL& bHandled);
    LRESULT OnKeyDown(int idCtrl, LPNMHDR pnmh, BOOL& bHandled);
    LRESULT OnDeleteItem(int idCtrl, LPNMHDR pnmh, BOOL& bHandled);
    LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnSetFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnSelChanging(int idCtrl, LPNMHDR pnmh, BOOL& bHandled);
    LRESULT OnKeyDownMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

    CImageList m_ImageList;  // owned; outlives the tree window
    int m_bMailFoldersOnly;

private:
    // Reads the folder's properties and, when it is to be shown, inserts a child item
    // for its record below hParent (the record then belongs to the item).
    bool m_bGettingFocus = false;  // the tree's own choice of an item on focus is refused

    HTREEITEM InsertFolderItem(HTREEITEM hParent, FolderItemData* pRecord, HRESULT* phr);
    // A level's folders from the hierarchy table of the item's folder.
    HRESULT ReadChildren(HTREEITEM hItem, FolderItemData* pItemData);
    void FreeAllRecords(HTREEITEM hFirst);
};
