// The dialog shown at start-up while the add-in is not set up for the profile: it only
// records which of three ways the user picked.
#pragma once

#include <windows.h>

#include "DialogImpl.h"
#include "resource.h"

class CFirstRunDlg : public CDialogImpl<CFirstRunDlg>
{
public:
    enum { IDD = IDD_FIRST_RUN };

    // The user's pick, read by the caller after IDOK: 1 create a new shared list,
    // 2 choose an existing one, 3 do not set up and do not ask again; 0 none yet.
    int m_nChoice;

    CFirstRunDlg() : m_nChoice(0) {}

    BEGIN_MSG_MAP(CFirstRunDlg)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        COMMAND_ID_HANDLER(IDOK, OnOK)
        COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
        COMMAND_ID_HANDLER(IDC_FIRSTRUN_CREATE_LIST, OnClickedCreateList)
        COMMAND_ID_HANDLER(IDC_FIRSTRUN_CHOOSE_LIST, OnClickedChooseList)
        COMMAND_ID_HANDLER(IDC_FIRSTRUN_NO_FIRST_RUN_DLG, OnClickedNoFirstRunDlg)
    END_MSG_MAP()

private:
    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnOK(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnCancel(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnClickedCreateList(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnClickedChooseList(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnClickedNoFirstRunDlg(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);

    void InitControls();
    void SetLanguageTexts();
    void Choose(int nChoice);
};
