// CHyperLink: a static control turned into a link. It shows its label underlined in the
// link colour (the visited colour once clicked), shows the hand cursor over the label,
// and opens its target through the shell ("open") on a click or on Enter/Space.
//
//   m_link.SubclassWindow(GetDlgItem(IDC_URL));   // label and target: the control's text
//   m_link.m_clrVisited = m_link.m_clrLink;        // never shows as visited
#pragma once

#include <string>

#include "Gdi.h"
#include "Static.h"
#include "WindowImpl.h"

class CHyperLink : public CWindowImpl<CHyperLink, CStatic>
{
public:
    COLORREF m_clrLink = RGB(0, 0, 255);
    COLORREF m_clrVisited = RGB(128, 0, 128);
    bool m_bVisited = false;

    // How a target is opened; tests put their own here so no browser starts.
    typedef HINSTANCE(WINAPI* ShellExecuteFunc)(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, INT);
    static ShellExecuteFunc s_pfnShellExecute;

    CHyperLink() = default;

    // Attaches to the static; an empty label becomes the control's text, an empty target
    // the label.
    BOOL SubclassWindow(HWND hWnd);

    const std::string& GetLabel() const { return m_strLabel; }
    const std::string& GetHyperLink() const { return m_strTarget; }
    void SetLabel(const char* pszLabel);
    void SetHyperLink(const char* pszTarget) { m_strTarget = pszTarget != NULL ? pszTarget : ""; }

    // Opens the target; TRUE when the shell took it.
    BOOL Navigate();

    BEGIN_MSG_MAP(CHyperLink)
        MESSAGE_HANDLER(WM_PAINT, OnPaint)
        MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
        MESSAGE_HANDLER(WM_NCHITTEST, OnNcHitTest)
        MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
        MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
        MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
        MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
        MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
        MESSAGE_HANDLER(WM_SETFOCUS, OnFocus)
        MESSAGE_HANDLER(WM_KILLFOCUS, OnFocus)
        MESSAGE_HANDLER(WM_SETTEXT, OnSetText)
    END_MSG_MAP()

private:
    std::string m_strLabel;
    std::string m_strTarget;
    CFont m_fontLink;

    // Where the label is drawn, in client coordinates.
    RECT LabelRect();
    bool OverLabel(POINT ptClient);
    void MakeLinkFont();

    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    LRESULT OnNcHitTest(UINT, WPARAM, LPARAM, BOOL&) { return HTCLIENT; }
    LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnLButtonUp(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnKeyDown(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnGetDlgCode(UINT, WPARAM, LPARAM, BOOL&) { return DLGC_WANTCHARS; }
    LRESULT OnFocus(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSetText(UINT, WPARAM, LPARAM, BOOL&);
};
