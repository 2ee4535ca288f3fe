// The list view of categories (edit dialog) and of messages (select-message dialog).
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <mapix.h>

#include "ListView.h"
#include "WindowImpl.h"

class CCategoryListView : public CWindowImpl<CCategoryListView, CListViewCtrl>
{
public:
    BEGIN_MSG_MAP(CCategoryListView)
    END_MSG_MAP()

    CCategoryListView() = default;
    virtual ~CCategoryListView() = default;

    // Selects, focuses and shows the first item whose item data (an SBinary entry id)
    // names the same object as pEntryId in pStore. No match is no error.
    HRESULT SelectItemByEntryID(IMsgStore* pStore, SBinary* pEntryId);
    // The item's text, however long, malloc'ed for the caller to free; pszText must come
    // in NULL. FALSE (and NULL) when out of memory.
    BOOL GetItemText(int nItem, int nSubItem, char*& pszText);
};
