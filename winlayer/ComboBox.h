// CComboBox: drop-down lists and combo boxes, owner-drawn ones included.
#pragma once

#include <string>

#include "Window.h"

class CComboBox : public CWindow
{
public:
    CComboBox(HWND hWnd = NULL) : CWindow(hWnd) {}
    CComboBox& operator=(HWND hWnd) { m_hWnd = hWnd; return *this; }
    static const char* GetWndClassName() { return WC_COMBOBOXA; }

    // CB_ERR or CB_ERRSPACE on failure, else the new entry's index.
    int AddString(const char* pszText) { return (int)SendMessage(CB_ADDSTRING, 0, (LPARAM)pszText); }
    int InsertString(int nIndex, const char* pszText) { return (int)SendMessage(CB_INSERTSTRING, (WPARAM)nIndex, (LPARAM)pszText); }
    int DeleteString(int nIndex) { return (int)SendMessage(CB_DELETESTRING, (WPARAM)nIndex); }
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
    int GetCount() const { return (int)SendMessage(CB_GETCOUNT); }
    // CB_SETCURSEL sends no CBN_SELCHANGE.
    int SetCurSel(int nIndex) { return (int)SendMessage(CB_SETCURSEL, (WPARAM)nIndex); }
    int GetCurSel() const { return (int)SendMessage(CB_GETCURSEL); }
    int GetLBTextLen(int nIndex) const { return (int)SendMessage(CB_GETLBTEXTLEN, (WPARAM)nIndex); }
    // The entry's text; empty for an index out of range.
    std::string GetLBText(int nIndex) const
    {
        int length = GetLBTextLen(nIndex);
        if (length == CB_ERR)
            return std::string();
        std::string text(length + 1, '\0');
        int copied = (int)SendMessage(CB_GETLBTEXT, (WPARAM)nIndex, (LPARAM)&text[0]);
        text.resize(copied > 0 ? copied : 0);
        return text;
    }
    DWORD_PTR GetItemData(int nIndex) const { return (DWORD_PTR)SendMessage(CB_GETITEMDATA, (WPARAM)nIndex); }
    int SetItemData(int nIndex, DWORD_PTR dwData) { return (int)SendMessage(CB_SETITEMDATA, (WPARAM)nIndex, (LPARAM)dwData); }
    int FindStringExact(int nStart, const char* pszText) const
    {
        return (int)SendMessage(CB_FINDSTRINGEXACT, (WPARAM)nStart, (LPARAM)pszText);
    }
    int SetItemHeight(int nIndex, UINT cyItem) { return (int)SendMessage(CB_SETITEMHEIGHT, (WPARAM)nIndex, cyItem); }
    int GetItemHeight(int nIndex) const { return (int)SendMessage(CB_GETITEMHEIGHT, (WPARAM)nIndex); }
    BOOL GetDroppedState() const { return (BOOL)SendMessage(CB_GETDROPPEDSTATE); }
    void ShowDropDown(BOOL bShow = TRUE) { SendMessage(CB_SHOWDROPDOWN, bShow); }
};
