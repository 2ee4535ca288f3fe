// A small colour picker: one button for no colour and one icon button per category
// colour. Nothing in the add-in opens it yet.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "Button.h"
#include "DialogImpl.h"
#include "RedBlackTree.h"
#include "resource.h"

class CDlgCategoryColors : public CDialogImpl<CDlgCategoryColors>
{
public:
    enum { IDD = IDD_CATEGORY_COLORS };

    BEGIN_MSG_MAP(CDlgCategoryColors)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        COMMAND_ID_HANDLER(IDC_PICKER_NO_COLOR, OnClickedNoColor)
        COMMAND_RANGE_HANDLER(IDC_PICKER_COLOR_00, IDC_PICKER_COLOR_24, OnClickedColor)
    END_MSG_MAP()

    CDlgCategoryColors();
    virtual ~CDlgCategoryColors();

    CatColor GetColor() const { return m_Color; }

    // The colour a button of the template stands for; FALSE for any other id.
    static BOOL ButtonColor(UINT nID, CatColor* pColor);

private:
    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnClickedNoColor(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnClickedColor(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    BOOL InitIconList(HIMAGELIST& hImageList);

    CButton m_Buttons[26];      // [0] no colour, [k + 1] colour k
    HIMAGELIST m_ImageList;
    CatColor m_Color;
    HICON m_hIcons[26];         // the icons the buttons show, destroyed with the dialog
};
