// The about box: banner, product name and version, and a link to the product's site
// (its text and target come from the language file).
#pragma once

#include <windows.h>

#include "DialogImpl.h"
#include "Hyperlink.h"
#include "resource.h"

class CDlgInfo : public CDialogImpl<CDlgInfo>
{
public:
    enum { IDD = IDD_ABOUT };

    CHyperLink m_HyperLink;

    // An http:// or https:// address without blanks or quotes: the only links it opens.
    static bool IsWebAddress(const char* pszTarget);

    BEGIN_MSG_MAP(CDlgInfo)
        COMMAND_ID_HANDLER(IDOK, OnOK)
        COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    END_MSG_MAP()

private:
    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnOK(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnCancel(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);

    void SetLanguageTexts();
};
