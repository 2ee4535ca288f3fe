#include "FirstRunDlg.h"

#include <stdlib.h>

#include "LanguageSettings.h"
#include "helpers.h"
#include "trace.h"

LRESULT CFirstRunDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    CenterWindow(GetParent());
    InitControls();
    SetLanguageTexts();
    return TRUE;
}

// OK waits for a choice.
void CFirstRunDlg::InitControls()
{
    CWindow(GetDlgItem(IDOK)).EnableWindow(FALSE);
}

void CFirstRunDlg::SetLanguageTexts()
{
    bool failed = false;
    char* caption = NULL;
    HRESULT hr = GetLanguageText(&caption, 43);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetLanguageText(id=%d) failed: hr = 0x%08lx\n", 43, hr);
        failed = true;
    }
    SetWindowText(caption != NULL ? caption : "");
    free(caption);

    static const struct
    {
        int nControl;
        long lTextID;
        const char* pszKey;
    } s_texts[] = {
        {IDC_STATIC_FIRST_RUN_INFO, 44, "FIRST_RUN_IDC_STATIC_FIRST_RUN_INFO"},
        {IDC_FIRSTRUN_CREATE_LIST, 45, "FIRST_RUN_IDC_FIRSTRUN_CREATE_LIST"},
        {IDC_FIRSTRUN_CHOOSE_LIST, 46, "FIRST_RUN_IDC_FIRSTRUN_CHOOSE_LIST"},
        {IDC_FIRSTRUN_NO_FIRST_RUN_DLG, 47, "FIRST_RUN_IDC_FIRSTRUN_NO_FIRST_RUN_DLG"},
        {IDOK, 48, "FIRST_RUN_IDOK"},
        {IDCANCEL, 49, "FIRST_RUN_IDCANCEL"},
    };
    for (const auto& text : s_texts)
        if (FAILED(SetWindowLanguageText(GetDlgItem(text.nControl), text.lTextID, text.pszKey)))
            failed = true;
    if (failed)
        ShowLanguageError(m_hWnd);
}

void CFirstRunDlg::Choose(int nChoice)
{
    m_nChoice = nChoice;
    CWindow(GetDlgItem(IDOK)).EnableWindow(TRUE);
}

LRESULT CFirstRunDlg::OnClickedCreateList(WORD, WORD, HWND, BOOL&)
{
    Choose(1);
    return 0;
}

LRESULT CFirstRunDlg::OnClickedChooseList(WORD, WORD, HWND, BOOL&)
{
    Choose(2);
    return 0;
}

LRESULT CFirstRunDlg::OnClickedNoFirstRunDlg(WORD, WORD, HWND, BOOL&)
{
    Choose(3);
    return 0;
}

LRESULT CFirstRunDlg::OnOK(WORD, WORD, HWND, BOOL&)
{
    EndDialog(IDOK);
    return 0;
}

LRESULT CFirstRunDlg::OnCancel(WORD, WORD, HWND, BOOL&)
{
    EndDialog(IDCANCEL);
    return 0;
}
