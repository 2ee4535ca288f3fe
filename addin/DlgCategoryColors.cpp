#include <windows.h>
#include <commctrl.h>
#include <stdlib.h>

#include "CategoryColorComboBox.h"
#include "DlgCategoryColors.h"
#include "helpers.h"
#include "trace.h"

namespace {

// The colour buttons in colour order: five rows of five.
const UINT s_uColorButtons[25] = {
    282, 283, 284, 285, 286, 287, 288, 289, 290, 291, 297, 298, 299,
    300, 301, 307, 308, 309, 310, 311, 312, 313, 314, 315, 316,
};

}  // namespace

CDlgCategoryColors::CDlgCategoryColors() : m_ImageList(NULL), m_Color(-1)
{
    for (HICON& icon : m_hIcons)
        icon = NULL;
}

CDlgCategoryColors::~CDlgCategoryColors()
{
    for (HICON& icon : m_hIcons) {
        if (icon)
            DestroyIcon(icon);
        icon = NULL;
    }
    if (m_ImageList)
        ImageList_Destroy(m_ImageList);
}

BOOL CDlgCategoryColors::ButtonColor(UINT nID, CatColor* pColor)
{
    if (nID == IDC_PICKER_NO_COLOR) {
        *pColor = -1;
        return TRUE;
    }
    for (int k = 0; k < 25; ++k) {
        if (s_uColorButtons[k] == nID) {
            *pColor = k;
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CDlgCategoryColors::InitIconList(HIMAGELIST& hImageList)
{
    hImageList = ImageList_Create(16, 16, ILC_COLOR24, 25, 1);
    if (hImageList == NULL)
        return FALSE;
    for (int image = 0; image < CAT_COLOR_IMAGES; ++image) {
        HICON icon = LoadCatColorIcon(image);
        int index = icon ? ImageList_AddIcon(hImageList, icon) : -1;
        if (icon)
            DestroyIcon(icon);
        if (index == -1)
            return FALSE;
    }
    return TRUE;
}

LRESULT CDlgCategoryColors::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    m_Buttons[0].Attach(GetDlgItem(IDC_PICKER_NO_COLOR));
    for (int k = 0; k < 25; ++k)
        m_Buttons[k + 1].Attach(GetDlgItem(s_uColorButtons[k]));

    BOOL haveIcons = InitIconList(m_ImageList);
    if (!haveIcons)
        TRACE(TRACE_ERROR, "InitIconList() failed.\n");

    BOOL nameFailed = FALSE;
    for (CatColor color = -1; color < 25; ++color) {
        char* name = NULL;
        HRESULT hr = CatColor2LPTSTR(color, &name);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "CatColor2LPTSTR() failed: hr = 0x%08lx\n", (long)hr);
            nameFailed = TRUE;
        }
        CButton& button = m_Buttons[color + 1];
        if (color == -1) {
            button.SetButtonStyle(BS_PUSHBUTTON);
            if (name)
                button.SetWindowText(name);
        } else if (haveIcons) {
            m_hIcons[color + 1] = ImageList_GetIcon(m_ImageList, color + 1, ILD_NORMAL);
            if (m_hIcons[color + 1]) {
                button.ModifyStyle(0, BS_ICON);
                button.SetIcon(m_hIcons[color + 1]);
            }
        }
        if (name && color != -1)
            button.SetWindowText(name);  // an icon button keeps its name for screen readers
        free(name);
    }
    if (nameFailed)
        ShowLanguageError(m_hWnd);
    return TRUE;
}

LRESULT CDlgCategoryColors::OnClickedNoColor(WORD, WORD, HWND, BOOL&)
{
    m_Color = -1;
    return 0;
}

LRESULT CDlgCategoryColors::OnClickedColor(WORD, WORD wID, HWND, BOOL&)
{
    CatColor color = -1;
    if (ButtonColor(wID, &color))
        m_Color = color;
    return 0;
}
