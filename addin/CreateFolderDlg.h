// The small dialog in which the user names a new folder below a given one; it creates
// the folder itself and hands it to its caller.
#pragma once

#include <windows.h>
#include <mapix.h>

#include "DialogImpl.h"
#include "resource.h"

class CCreateFolderDlg : public CDialogImpl<CCreateFolderDlg>
{
public:
    enum { IDD = IDD_CREATE_FOLDER };

    explicit CCreateFolderDlg(IMAPIFolder* pParentFolder);
    virtual ~CCreateFolderDlg();

    BEGIN_MSG_MAP(CCreateFolderDlg)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        COMMAND_ID_HANDLER(IDOK, OnOK)
        COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
        COMMAND_ID_HANDLER(IDC_CREATE_FOLDER_NAME, OnChangeName)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnOK(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnCancel(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnChangeName(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);

    IMAPIFolder* m_pParentFolder;
    // The folder made on OK (one reference); read it after IDOK.
    IMAPIFolder* m_pNewFolder;

private:
    void SetLanguageTexts();
};
