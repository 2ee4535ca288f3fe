// CDialogImpl<T>: a dialog built from the dialog template T::IDD in the add-in's resource
// module (g_hInstance), whose messages go through T's message map.
//
//   class CMyDlg : public CDialogImpl<CMyDlg>
//   {
//   public:
//       enum { IDD = 300 };
//       BEGIN_MSG_MAP(CMyDlg)
//           MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
//           COMMAND_ID_HANDLER(IDOK, OnOK)
//           COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
//       END_MSG_MAP()
//       ...
//   };
//   CMyDlg dlg;
//   INT_PTR result = dlg.DoModal();      // parent: the active window
//
// A handled message answers with the handler's result (through DWLP_MSGRESULT where the
// dialog manager wants it there). Nothing ends the dialog by itself: map IDOK and
// IDCANCEL (the latter is what Escape and the close box send) and call EndDialog.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "MessageMap.h"
#include "Window.h"

// The module holding the dialog templates: the add-in's DLL (set by its entry point).
extern HINSTANCE g_hInstance;

namespace winlayer {

// Templates may hold list views, tree views and the like: their classes must exist.
inline void InitCommonControlClasses()
{
    static bool s_done = false;
    if (s_done)
        return;
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    s_done = ::InitCommonControlsEx(&icc) != FALSE;
}

// Counts the modal loops of this module that are running, its dialogs and message boxes
// alike: while one runs, its caller's code is on the stack, so the module must stay loaded.
class CModalLoop
{
public:
    CModalLoop() { ::InterlockedIncrement(&Count()); }
    ~CModalLoop() { ::InterlockedDecrement(&Count()); }
    CModalLoop(const CModalLoop&) = delete;
    CModalLoop& operator=(const CModalLoop&) = delete;

    static bool AnyRunning() { return Count() != 0; }

private:
    static LONG& Count()
    {
        static LONG s_count = 0;
        return s_count;
    }
};

}  // namespace winlayer

template <class T, class TBase = CWindow>
class CDialogImpl : public TBase, public CMessageMap
{
public:
    CDialogImpl() = default;
    CDialogImpl(const CDialogImpl&) = delete;
    CDialogImpl& operator=(const CDialogImpl&) = delete;

    // Runs the dialog modally; its EndDialog code, or -1 when it cannot be made.
    INT_PTR DoModal(HWND hWndParent = ::GetActiveWindow(), LPARAM dwInitParam = 0)
    {
        if (this->m_hWnd != NULL)
            return -1;
        m_bModal = true;
        m_lInitParam = dwInitParam;
        winlayer::InitCommonControlClasses();
        winlayer::CModalLoop running;
        return ::DialogBoxParamA(g_hInstance, MAKEINTRESOURCEA(T::IDD), hWndParent, GetDialogProc(),
                                 (LPARAM)this);
    }

    BOOL EndDialog(INT_PTR nRetCode) { return ::EndDialog(this->m_hWnd, nRetCode); }

    // A modeless dialog (a child page, say); DestroyWindow ends it.
    HWND Create(HWND hWndParent, LPARAM dwInitParam = 0)
    {
        if (this->m_hWnd != NULL)
            return NULL;
        m_bModal = false;
        m_lInitParam = dwInitParam;
        winlayer::InitCommonControlClasses();
        return ::CreateDialogParamA(g_hInstance, MAKEINTRESOURCEA(T::IDD), hWndParent, GetDialogProc(),
                                    (LPARAM)this);
    }

    bool IsModal() const { return m_bModal; }

    virtual DLGPROC GetDialogProc() { return DialogProc; }
    // Called once the dialog window is gone and this object is detached from it.
    virtual void OnFinalMessage(HWND /*hWnd*/) {}

protected:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        CDialogImpl* pThis;
        if (uMsg == WM_INITDIALOG) {
            pThis = (CDialogImpl*)lParam;
            if (pThis == NULL)
                return FALSE;
            ::SetWindowLongPtrA(hWnd, DWLP_USER, (LONG_PTR)pThis);
            pThis->m_hWnd = hWnd;
            lParam = pThis->m_lInitParam;
        } else {
            pThis = (CDialogImpl*)::GetWindowLongPtrA(hWnd, DWLP_USER);
            // Messages before WM_INITDIALOG (WM_SETFONT, ...) get the default handling.
            if (pThis == NULL)
                return FALSE;
        }
        LRESULT lResult = 0;
        BOOL handled = pThis->ProcessMessageNoThrow(hWnd, uMsg, wParam, lParam, lResult, "dialog procedure");
        if (uMsg == WM_NCDESTROY) {
            ::SetWindowLongPtrA(hWnd, DWLP_USER, 0);
            pThis->m_hWnd = NULL;
            pThis->OnFinalMessage(hWnd);
            return FALSE;
        }
        if (!handled)
            return uMsg == WM_INITDIALOG;  // unmapped: let the dialog manager set the focus
        switch (uMsg) {
        // These answer through the dialog procedure's own result.
        case WM_INITDIALOG:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
        case WM_QUERYDRAGICON:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            return (INT_PTR)lResult;
        default:
            ::SetWindowLongPtrA(hWnd, DWLP_MSGRESULT, (LONG_PTR)lResult);
            return TRUE;
        }
    }

private:
    LPARAM m_lInitParam = 0;
    bool m_bModal = false;
};
