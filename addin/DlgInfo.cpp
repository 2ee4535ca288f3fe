#include "DlgInfo.h"

#include <stdlib.h>
#include <string.h>

#include "LanguageSettings.h"
#include "helpers.h"
#include "trace.h"

LRESULT CDlgInfo::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    CenterWindow(GetParent());
    SetLanguageTexts();
    // The link takes the text just set as its label and its target.
    if (!m_HyperLink.SubclassWindow(GetDlgItem(IDC_STATIC_URL)))
        TRACE(TRACE_ERROR, "m_HyperLink.SubclassWindow() failed.\n");
    // The target comes from the language file: the shell is handed web addresses only,
    // never a program or file name (the fallback key among them).
    if (!IsWebAddress(m_HyperLink.GetHyperLink().c_str())) {
        TRACE(TRACE_WARNING, "Link target is not a web address, the link opens nothing: \"%s\"\n",
              m_HyperLink.GetHyperLink().c_str());
        m_HyperLink.SetHyperLink("");
    }
    // A visited link looks like a fresh one.
    m_HyperLink.m_clrVisited = m_HyperLink.m_clrLink;
    return TRUE;
}

bool CDlgInfo::IsWebAddress(const char* pszTarget)
{
    if (pszTarget == NULL)
        return false;
    size_t scheme;
    if (_strnicmp(pszTarget, "https://", 8) == 0)
        scheme = 8;
    else if (_strnicmp(pszTarget, "http://", 7) == 0)
        scheme = 7;
    else
        return false;
    if (pszTarget[scheme] == '\0')
        return false;
    for (const char* p = pszTarget; *p != '\0'; ++p)
        if ((unsigned char)*p <= ' ' || *p == '"')
            return false;
    return true;
}

void CDlgInfo::SetLanguageTexts()
{
    bool failed = false;
    char* caption = NULL;
    HRESULT hr = GetLanguageText(&caption, 50);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetLanguageText(id=%d) failed: hr = 0x%08lx\n", 50, hr);
        failed = true;
    }
    SetWindowText(caption != NULL ? caption : "");
    free(caption);
    if (FAILED(SetWindowLanguageText(GetDlgItem(IDC_STATIC_URL), 51, "ABOUT_IDC_STATIC_URL")))
        failed = true;
    if (failed)
        ShowLanguageError(m_hWnd);
}

LRESULT CDlgInfo::OnOK(WORD, WORD, HWND, BOOL&)
{
    EndDialog(IDOK);
    return 0;
}

LRESULT CDlgInfo::OnCancel(WORD, WORD, HWND, BOOL&)
{
    EndDialog(IDCANCEL);
    return 0;
}
