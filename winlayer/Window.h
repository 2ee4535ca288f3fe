// CWindow: a thin, non-owning wrapper of a window handle. Copying it copies the handle;
// destroying it leaves the window alone.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>

class CWindow
{
public:
    HWND m_hWnd;

    CWindow(HWND hWnd = NULL) : m_hWnd(hWnd) {}
    CWindow& operator=(HWND hWnd) { m_hWnd = hWnd; return *this; }
    operator HWND() const { return m_hWnd; }

    // A control wrapper names its window class here; NULL: no control class.
    static const char* GetWndClassName() { return NULL; }

    void Attach(HWND hWnd) { m_hWnd = hWnd; }
    HWND Detach() { HWND hWnd = m_hWnd; m_hWnd = NULL; return hWnd; }
    BOOL IsWindow() const { return m_hWnd != NULL && ::IsWindow(m_hWnd); }

    BOOL DestroyWindow()
    {
        if (!::DestroyWindow(m_hWnd))
            return FALSE;
        m_hWnd = NULL;
        return TRUE;
    }

    // Messages
    LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::SendMessageA(m_hWnd, uMsg, wParam, lParam);
    }
    BOOL PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::PostMessageA(m_hWnd, uMsg, wParam, lParam);
    }

    // Texts
    BOOL SetWindowText(const char* pszText) { return ::SetWindowTextA(m_hWnd, pszText); }
    int GetWindowText(char* pszBuffer, int cchMax) const { return ::GetWindowTextA(m_hWnd, pszBuffer, cchMax); }
    int GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
    // The whole text, however long.
    std::string GetWindowTextString() const
    {
        int length = GetWindowTextLength();
        std::string text(length + 1, '\0');
        int copied = ::GetWindowTextA(m_hWnd, &text[0], length + 1);
        text.resize(copied > 0 ? copied : 0);
        return text;
    }

    // State and style
    BOOL EnableWindow(BOOL bEnable = TRUE) { return ::EnableWindow(m_hWnd, bEnable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    DWORD GetStyle() const { return (DWORD)::GetWindowLongA(m_hWnd, GWL_STYLE); }
    DWORD GetExStyle() const { return (DWORD)::GetWindowLongA(m_hWnd, GWL_EXSTYLE); }
    BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd)
    {
        DWORD style = GetStyle();
        DWORD newStyle = (style & ~dwRemove) | dwAdd;
        if (style == newStyle)
            return FALSE;
        ::SetWindowLongA(m_hWnd, GWL_STYLE, (LONG)newStyle);
        return TRUE;
    }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    HWND GetParent() const { return ::GetParent(m_hWnd); }
    HWND SetFocus() { return ::SetFocus(m_hWnd); }
    void SetFont(HFONT hFont, BOOL bRedraw = TRUE) { SendMessage(WM_SETFONT, (WPARAM)hFont, MAKELPARAM(bRedraw, 0)); }
    HFONT GetFont() const { return (HFONT)SendMessage(WM_GETFONT); }
    void SetRedraw(BOOL bRedraw = TRUE) { SendMessage(WM_SETREDRAW, (WPARAM)bRedraw); }

    // Geometry and painting
    BOOL GetClientRect(RECT* pRect) const { return ::GetClientRect(m_hWnd, pRect); }
    BOOL GetWindowRect(RECT* pRect) const { return ::GetWindowRect(m_hWnd, pRect); }
    BOOL MoveWindow(int x, int y, int cx, int cy, BOOL bRepaint = TRUE)
    {
        return ::MoveWindow(m_hWnd, x, y, cx, cy, bRepaint);
    }
    BOOL SetWindowPos(HWND hWndInsertAfter, int x, int y, int cx, int cy, UINT uFlags)
    {
        return ::SetWindowPos(m_hWnd, hWndInsertAfter, x, y, cx, cy, uFlags);
    }
    BOOL Invalidate(BOOL bErase = TRUE) { return ::InvalidateRect(m_hWnd, NULL, bErase); }
    BOOL UpdateWindow() { return ::UpdateWindow(m_hWnd); }
    BOOL ScreenToClient(POINT* pPoint) const { return ::ScreenToClient(m_hWnd, pPoint); }
    BOOL ClientToScreen(POINT* pPoint) const { return ::ClientToScreen(m_hWnd, pPoint); }

    // Centres the window over hWndCenter, or over its owner (the desktop's work area when
    // it has none), keeping it on the screen.
    BOOL CenterWindow(HWND hWndCenter = NULL)
    {
        if (hWndCenter == NULL)
            hWndCenter = ::GetWindow(m_hWnd, GW_OWNER);
        RECT work;
        ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
        RECT area = work;
        if (hWndCenter != NULL && ::IsWindowVisible(hWndCenter) && !::IsIconic(hWndCenter))
            ::GetWindowRect(hWndCenter, &area);
        RECT own;
        ::GetWindowRect(m_hWnd, &own);
        int cx = own.right - own.left, cy = own.bottom - own.top;
        int x = (area.left + area.right - cx) / 2;
        int y = (area.top + area.bottom - cy) / 2;
        if (x + cx > work.right) x = work.right - cx;
        if (y + cy > work.bottom) y = work.bottom - cy;
        if (x < work.left) x = work.left;
        if (y < work.top) y = work.top;
        return ::SetWindowPos(m_hWnd, NULL, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // Dialog items
    HWND GetDlgItem(int nID) const { return ::GetDlgItem(m_hWnd, nID); }
    BOOL SetDlgItemText(int nID, const char* pszText) { return ::SetDlgItemTextA(m_hWnd, nID, pszText); }
    UINT GetDlgItemText(int nID, char* pszBuffer, int cchMax) const
    {
        return ::GetDlgItemTextA(m_hWnd, nID, pszBuffer, cchMax);
    }
    LRESULT SendDlgItemMessage(int nID, UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return ::SendDlgItemMessageA(m_hWnd, nID, uMsg, wParam, lParam);
    }
    BOOL CheckDlgButton(int nID, UINT uCheck) { return ::CheckDlgButton(m_hWnd, nID, uCheck); }
    UINT IsDlgButtonChecked(int nID) const { return ::IsDlgButtonChecked(m_hWnd, nID); }
    BOOL CheckRadioButton(int nFirst, int nLast, int nCheck)
    {
        return ::CheckRadioButton(m_hWnd, nFirst, nLast, nCheck);
    }
    // Moves the focus as Tab would, or to hWndCtrl (a dialog's own focus step).
    void NextDlgCtrl() { SendMessage(WM_NEXTDLGCTL, 0, 0); }
    void GotoDlgCtrl(HWND hWndCtrl) { SendMessage(WM_NEXTDLGCTL, (WPARAM)hWndCtrl, 1); }

    int MessageBox(const char* pszText, const char* pszCaption, UINT uType = MB_OK)
    {
        return ::MessageBoxA(m_hWnd, pszText, pszCaption, uType);
    }
};
