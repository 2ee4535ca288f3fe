#include "Hyperlink.h"

#include <shellapi.h>

CHyperLink::ShellExecuteFunc CHyperLink::s_pfnShellExecute = ::ShellExecuteA;

BOOL CHyperLink::SubclassWindow(HWND hWnd)
{
    if (!CWindowImpl<CHyperLink, CStatic>::SubclassWindow(hWnd))
        return FALSE;
    if (m_strLabel.empty())
        m_strLabel = GetWindowTextString();
    if (m_strTarget.empty())
        m_strTarget = m_strLabel;
    // Without SS_NOTIFY a static lets every mouse message through to its parent.
    ModifyStyle(0, SS_NOTIFY);
    MakeLinkFont();
    Invalidate();
    return TRUE;
}

void CHyperLink::SetLabel(const char* pszLabel)
{
    m_strLabel = pszLabel != NULL ? pszLabel : "";
    if (m_hWnd != NULL)
        Invalidate();
}

BOOL CHyperLink::Navigate()
{
    if (m_strTarget.empty())
        return FALSE;
    HINSTANCE result = s_pfnShellExecute(NULL, "open", m_strTarget.c_str(), NULL, NULL, SW_SHOWNORMAL);
    if ((INT_PTR)result <= 32)
        return FALSE;
    m_bVisited = true;
    if (m_hWnd != NULL)
        Invalidate();
    return TRUE;
}

void CHyperLink::MakeLinkFont()
{
    HFONT hFont = GetFont();
    if (hFont == NULL)
        hFont = (HFONT)::GetStockObject(DEFAULT_GUI_FONT);
    LOGFONTA lf;
    if (::GetObjectA(hFont, sizeof(lf), &lf) != sizeof(lf))
        return;
    lf.lfUnderline = TRUE;
    m_fontLink.CreateFontIndirect(&lf);
}

RECT CHyperLink::LabelRect()
{
    RECT client;
    GetClientRect(&client);
    RECT text = client;
    CClientDC dc(m_hWnd);
    HFONT hOld = dc.SelectFont(m_fontLink.IsNull() ? GetFont() : (HFONT)m_fontLink);
    dc.DrawText(m_strLabel.c_str(), -1, &text, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    dc.SelectFont(hOld);
    if (text.right > client.right)
        text.right = client.right;
    if (text.bottom > client.bottom)
        text.bottom = client.bottom;
    return text;
}

bool CHyperLink::OverLabel(POINT ptClient)
{
    RECT label = LabelRect();
    return ::PtInRect(&label, ptClient) != FALSE;
}

LRESULT CHyperLink::OnPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    CPaintDC dc(m_hWnd);
    RECT client;
    GetClientRect(&client);
    // The parent's background, as a plain static would get it.
    HBRUSH hBrush = (HBRUSH)::SendMessageA(GetParent(), WM_CTLCOLORSTATIC, (WPARAM)dc.m_hDC, (LPARAM)m_hWnd);
    dc.FillRect(&client, hBrush != NULL ? hBrush : ::GetSysColorBrush(COLOR_BTNFACE));
    HFONT hOld = dc.SelectFont(m_fontLink.IsNull() ? GetFont() : (HFONT)m_fontLink);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(m_bVisited ? m_clrVisited : m_clrLink);
    RECT text = client;
    dc.DrawText(m_strLabel.c_str(), -1, &text, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
    dc.SelectFont(hOld);
    if (::GetFocus() == m_hWnd) {
        RECT focus = LabelRect();
        dc.DrawFocusRect(&focus);
    }
    return 0;
}

LRESULT CHyperLink::OnSetCursor(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    POINT pt;
    ::GetCursorPos(&pt);
    ScreenToClient(&pt);
    if (!OverLabel(pt)) {
        bHandled = FALSE;
        return 0;
    }
    ::SetCursor(::LoadCursorA(NULL, (LPCSTR)IDC_HAND));
    return TRUE;
}

LRESULT CHyperLink::OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    POINT pt = {(short)LOWORD(lParam), (short)HIWORD(lParam)};
    if (OverLabel(pt)) {
        SetFocus();
        ::SetCapture(m_hWnd);
    }
    return 0;
}

LRESULT CHyperLink::OnLButtonUp(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    if (::GetCapture() != m_hWnd)
        return 0;
    ::ReleaseCapture();
    POINT pt = {(short)LOWORD(lParam), (short)HIWORD(lParam)};
    if (OverLabel(pt))
        Navigate();
    return 0;
}

LRESULT CHyperLink::OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& bHandled)
{
    if (wParam != VK_RETURN && wParam != VK_SPACE) {
        bHandled = FALSE;
        return 0;
    }
    Navigate();
    return 0;
}

LRESULT CHyperLink::OnFocus(UINT, WPARAM, LPARAM, BOOL&)
{
    Invalidate();
    return 0;
}

LRESULT CHyperLink::OnSetText(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&)
{
    LRESULT result = DefWindowProc(uMsg, wParam, lParam);
    const char* pszText = (const char*)lParam;
    bool followLabel = m_strTarget.empty() || m_strTarget == m_strLabel;
    m_strLabel = pszText != NULL ? pszText : "";
    if (followLabel)
        m_strTarget = m_strLabel;
    Invalidate();
    return result;
}
