// Message maps: a class lists the messages, WM_COMMAND notifications and WM_NOTIFY codes
// it handles, each routed to one handler. The map becomes the class's
// ProcessWindowMessage, which the window and dialog procedures call first; a message the
// map leaves unhandled goes on to the default processing.
//
//   BEGIN_MSG_MAP(CMyDlg)
//       MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
//       COMMAND_ID_HANDLER(IDOK, OnOK)
//       COMMAND_HANDLER(IDC_NAME, EN_CHANGE, OnChangeName)
//       NOTIFY_HANDLER(IDC_LIST, LVN_ITEMCHANGED, OnItemChanged)
//   END_MSG_MAP()
//
// Handler forms:
//   LRESULT OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
//   LRESULT OnCommand(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
//   LRESULT OnNotify(int idCtrl, LPNMHDR pnmh, BOOL& bHandled);
// bHandled is TRUE on entry; a handler that clears it lets the search go on.
#pragma once

#include <windows.h>
#include <olectl.h>

#include "trace.h"

// The message numbers a parent uses to hand a control's notifications back to the control.
#ifndef OCM__BASE
#define OCM__BASE (WM_USER + 0x1c00)
#endif

// A handler's exception stopped at a window or dialog procedure goes to the trace log,
// with what tells the window and the message apart.
inline void WinLayerTraceStoppedException(HWND hWnd, UINT uMsg, const char* pszWhere) noexcept
{
    char szClass[64] = "";
    if (!::GetClassNameA(hWnd, szClass, sizeof(szClass)))
        szClass[0] = '\0';
    TRACE(TRACE_ERROR, "Message handler failed: exception stopped at the %s, window class \"%s\", message 0x%04x\n",
          pszWhere, szClass, uMsg);
}

class CMessageMap
{
public:
    virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                      LRESULT& lResult, DWORD dwMsgMapID = 0) = 0;

    // What the window and dialog procedures call: an exception of a handler (out of
    // memory in a string, say) must not unwind into the system's frames, where it ends
    // the process. The message then counts as handled, with the result 0; WM_NCDESTROY
    // counts as unhandled, so the window's own procedure still cleans up.
    BOOL ProcessMessageNoThrow(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                               LRESULT& lResult, const char* pszWhere = "window procedure") noexcept
    {
        try {
            return ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0);
        } catch (...) {
            WinLayerTraceStoppedException(hWnd, uMsg, pszWhere);
            lResult = 0;
            return uMsg != WM_NCDESTROY;
        }
    }

protected:
    ~CMessageMap() = default;
};

// Sends a control's notification (WM_COMMAND, WM_NOTIFY, owner-draw, scroll and colour
// messages) back to the control as OCM__BASE + message. bHandled is cleared when the
// message is none of these or names no control.
inline LRESULT WinLayerReflectNotifications(HWND hWndParent, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                            BOOL& bHandled)
{
    HWND hWndChild = NULL;
    switch (uMsg) {
    case WM_COMMAND:
        hWndChild = (HWND)lParam;
        break;
    case WM_NOTIFY:
        if (lParam != 0)
            hWndChild = ((LPNMHDR)lParam)->hwndFrom;
        break;
    case WM_PARENTNOTIFY:
        switch (LOWORD(wParam)) {
        case WM_CREATE:
        case WM_DESTROY:
            hWndChild = (HWND)lParam;
            break;
        default:
            hWndChild = ::GetDlgItem(hWndParent, HIWORD(wParam));
            break;
        }
        break;
    case WM_DRAWITEM:
        if (wParam != 0 && lParam != 0)
            hWndChild = ((LPDRAWITEMSTRUCT)lParam)->hwndItem;
        break;
    case WM_MEASUREITEM:
        if (wParam != 0 && lParam != 0)
            hWndChild = ::GetDlgItem(hWndParent, ((LPMEASUREITEMSTRUCT)lParam)->CtlID);
        break;
    case WM_COMPAREITEM:
        if (wParam != 0 && lParam != 0)
            hWndChild = ((LPCOMPAREITEMSTRUCT)lParam)->hwndItem;
        break;
    case WM_DELETEITEM:
        if (wParam != 0 && lParam != 0)
            hWndChild = ((LPDELETEITEMSTRUCT)lParam)->hwndItem;
        break;
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        hWndChild = (HWND)lParam;
        break;
    default:
        break;
    }
    if (hWndChild == NULL || hWndChild == hWndParent || !::IsWindow(hWndChild)) {
        bHandled = FALSE;
        return 1;
    }
    return ::SendMessageA(hWndChild, OCM__BASE + uMsg, wParam, lParam);
}

inline bool WinLayerIsReflected(UINT uMsg)
{
    return uMsg >= OCM__BASE + WM_NOTIFY && uMsg <= OCM__BASE + WM_PARENTNOTIFY;
}

#define BEGIN_MSG_MAP(theClass)                                                              \
public:                                                                                      \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,            \
                              LRESULT& lResult, DWORD dwMsgMapID = 0) override               \
    {                                                                                        \
        BOOL bHandled = TRUE;                                                                \
        (void)hWnd; (void)uMsg; (void)wParam; (void)lParam; (void)lResult; (void)bHandled;   \
        switch (dwMsgMapID) {                                                                \
        case 0:

// An alternate map (picked by dwMsgMapID) inside the same class.
#define ALT_MSG_MAP(msgMapID)                                                                \
            break;                                                                           \
        case msgMapID:

#define END_MSG_MAP()                                                                        \
            break;                                                                           \
        default:                                                                             \
            break;                                                                           \
        }                                                                                    \
        return FALSE;                                                                        \
    }

#define MESSAGE_HANDLER(msg, func)                                                           \
    if (uMsg == (UINT)(msg)) {                                                               \
        bHandled = TRUE;                                                                     \
        lResult = func(uMsg, wParam, lParam, bHandled);                                      \
        if (bHandled)                                                                        \
            return TRUE;                                                                     \
    }

#define MESSAGE_RANGE_HANDLER(msgFirst, msgLast, func)                                       \
    if (uMsg >= (UINT)(msgFirst) && uMsg <= (UINT)(msgLast)) {                               \
        bHandled = TRUE;                                                                     \
        lResult = func(uMsg, wParam, lParam, bHandled);                                      \
        if (bHandled)                                                                        \
            return TRUE;                                                                     \
    }

#define WINLAYER_COMMAND_HANDLER(msg, test, func)                                            \
    if (uMsg == (UINT)(msg) && (test)) {                                                     \
        bHandled = TRUE;                                                                     \
        lResult = func(HIWORD(wParam), LOWORD(wParam), (HWND)lParam, bHandled);              \
        if (bHandled)                                                                        \
            return TRUE;                                                                     \
    }

#define WINLAYER_NOTIFY_HANDLER(msg, test, func)                                             \
    if (uMsg == (UINT)(msg) && lParam != 0 && (test)) {                                      \
        bHandled = TRUE;                                                                     \
        lResult = func((int)wParam, (LPNMHDR)lParam, bHandled);                              \
        if (bHandled)                                                                        \
            return TRUE;                                                                     \
    }

#define COMMAND_HANDLER(id, code, func)                                                      \
    WINLAYER_COMMAND_HANDLER(WM_COMMAND, LOWORD(wParam) == (WORD)(id) && HIWORD(wParam) == (WORD)(code), func)
#define COMMAND_ID_HANDLER(id, func)                                                         \
    WINLAYER_COMMAND_HANDLER(WM_COMMAND, LOWORD(wParam) == (WORD)(id), func)
#define COMMAND_CODE_HANDLER(code, func)                                                     \
    WINLAYER_COMMAND_HANDLER(WM_COMMAND, HIWORD(wParam) == (WORD)(code), func)
#define COMMAND_RANGE_HANDLER(idFirst, idLast, func)                                         \
    WINLAYER_COMMAND_HANDLER(WM_COMMAND, LOWORD(wParam) >= (WORD)(idFirst) && LOWORD(wParam) <= (WORD)(idLast), func)

#define NOTIFY_HANDLER(id, cd, func)                                                         \
    WINLAYER_NOTIFY_HANDLER(WM_NOTIFY, ((LPNMHDR)lParam)->idFrom == (UINT_PTR)(id) && ((LPNMHDR)lParam)->code == (UINT)(cd), func)
#define NOTIFY_ID_HANDLER(id, func)                                                          \
    WINLAYER_NOTIFY_HANDLER(WM_NOTIFY, ((LPNMHDR)lParam)->idFrom == (UINT_PTR)(id), func)
#define NOTIFY_CODE_HANDLER(cd, func)                                                        \
    WINLAYER_NOTIFY_HANDLER(WM_NOTIFY, ((LPNMHDR)lParam)->code == (UINT)(cd), func)

// Handlers in a control's own map for what its parent reflected back.
#define REFLECTED_COMMAND_CODE_HANDLER(code, func)                                           \
    WINLAYER_COMMAND_HANDLER(OCM__BASE + WM_COMMAND, HIWORD(wParam) == (WORD)(code), func)
#define REFLECTED_NOTIFY_CODE_HANDLER(cd, func)                                              \
    WINLAYER_NOTIFY_HANDLER(OCM__BASE + WM_NOTIFY, ((LPNMHDR)lParam)->code == (UINT)(cd), func)

// Hands every message to another map: a base class's, or a member's.
#define CHAIN_MSG_MAP(theChainClass)                                                         \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult))            \
        return TRUE;
#define CHAIN_MSG_MAP_MEMBER(theChainMember)                                                 \
    if ((theChainMember).ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult))          \
        return TRUE;

// In a parent's map: send the children's notifications back to them.
#define REFLECT_NOTIFICATIONS()                                                              \
    {                                                                                        \
        bHandled = TRUE;                                                                     \
        lResult = WinLayerReflectNotifications(hWnd, uMsg, wParam, lParam, bHandled);        \
        if (bHandled)                                                                        \
            return TRUE;                                                                     \
    }

// In a control's map, last: a reflected message nobody handled gets the answer the
// parent's default processing would have given.
#define DEFAULT_REFLECTION_HANDLER()                                                         \
    if (WinLayerIsReflected(uMsg)) {                                                         \
        lResult = ::DefWindowProcA(hWnd, uMsg - OCM__BASE, wParam, lParam);                  \
        return TRUE;                                                                         \
    }
