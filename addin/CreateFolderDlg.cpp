#include "CreateFolderDlg.h"

#include <stdlib.h>

#include <string>

#include "LanguageSettings.h"
#include "helpers.h"
#include "trace.h"

CCreateFolderDlg::CCreateFolderDlg(IMAPIFolder* pParentFolder) : m_pParentFolder(pParentFolder), m_pNewFolder(NULL)
{
    if (m_pParentFolder != NULL)
        m_pParentFolder->AddRef();
}

CCreateFolderDlg::~CCreateFolderDlg()
{
    if (m_pNewFolder != NULL)
        m_pNewFolder->Release();
    if (m_pParentFolder != NULL)
        m_pParentFolder->Release();
}

LRESULT CCreateFolderDlg::OnInitDialog(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
{
    CenterWindow(GetParent());
    SetLanguageTexts();
    ::EnableWindow(GetDlgItem(IDOK), FALSE);
    return TRUE;
}

void CCreateFolderDlg::SetLanguageTexts()
{
    char* pszCaption = NULL;
    HRESULT hrCaption = GetLanguageText(&pszCaption, 39);
    SetWindowText(SUCCEEDED(hrCaption) && pszCaption != NULL ? pszCaption : "");
    free(pszCaption);
    HRESULT hrName = SetWindowLanguageText(GetDlgItem(IDC_CREATE_FOLDER_STATIC_NAME), 40, "CREATE_FOLDER_IDC_STATIC_NAME");
    HRESULT hrCancel = SetWindowLanguageText(GetDlgItem(IDCANCEL), 41, "CREATE_FOLDER_IDCANCEL");
    HRESULT hrOK = SetWindowLanguageText(GetDlgItem(IDOK), 42, "CREATE_FOLDER_IDOK");
    if (FAILED(hrCaption) || FAILED(hrName) || FAILED(hrCancel) || FAILED(hrOK))
        ShowLanguageError(m_hWnd);
}

LRESULT CCreateFolderDlg::OnChangeName(WORD wNotifyCode, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/)
{
    if (wNotifyCode != EN_CHANGE)
        return 0;
    ::EnableWindow(GetDlgItem(IDOK), ::GetWindowTextLengthA(GetDlgItem(IDC_CREATE_FOLDER_NAME)) > 0);
    return 0;
}

LRESULT CCreateFolderDlg::OnOK(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/)
{
    if (m_pNewFolder != NULL) {
        m_pNewFolder->Release();
        m_pNewFolder = NULL;
    }
    HRESULT hr = E_FAIL;
    if (m_pParentFolder != NULL) {
        std::string name = CWindow(GetDlgItem(IDC_CREATE_FOLDER_NAME)).GetWindowTextString();
        hr = m_pParentFolder->CreateFolder(FOLDER_GENERIC, (LPTSTR)name.c_str(), NULL, NULL, 0, &m_pNewFolder);
        if (FAILED(hr)) {
            m_pNewFolder = NULL;
            TRACE(TRACE_ERROR, "CreateFolder() failed. hr=0x%08lx\n", hr);
        }
    }
    if (FAILED(hr)) {
        char* pszText = NULL;
        HRESULT hrText = GetLanguageText(&pszText, 82);
        if (FAILED(hrText))
            TRACE(TRACE_ERROR, "GetLanguageText(id=%d) failed: hr = 0x%08lx\n", 82, hrText);
        ShowMessageBox(NULL, pszText, MB_ICONINFORMATION);
        free(pszText);
        return 0;
    }
    EndDialog(IDOK);
    return 0;
}

LRESULT CCreateFolderDlg::OnCancel(WORD /*wNotifyCode*/, WORD /*wID*/, HWND /*hWndCtl*/, BOOL& /*bHandled*/)
{
    EndDialog(IDCANCEL);
    return 0;
}
