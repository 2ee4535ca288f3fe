// CWindowImpl<T, TBase>: a window whose messages go through T's message map first.
// Either it subclasses an existing window (a dialog's control, say), or Create makes a
// new one: a control of TBase's class, or a window of a class of our own.
//
//   class CMyCombo : public CWindowImpl<CMyCombo, CComboBox>
//   {
//       BEGIN_MSG_MAP(CMyCombo)
//           MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
//       END_MSG_MAP()
//   };
//   m_combo.SubclassWindow(GetDlgItem(IDC_COMBO));   // in WM_INITDIALOG
//
// Unhandled messages go to the window's previous procedure. The window is un-subclassed
// when it is destroyed (WM_NCDESTROY), and OnFinalMessage is called after that; an
// object may also be detached earlier with UnsubclassWindow. One object per window.
#pragma once

#include <windows.h>

#include <new>
#include <unordered_map>

#include "MessageMap.h"
#include "Window.h"

// A class of our own for windows that are not controls: DECLARE_WND_CLASS("name") in T.
#define DECLARE_WND_CLASS(name)                                                              \
    static const char* GetOwnWndClassName() { return name; }

namespace winlayer {

// The property under which a window keeps its object.
inline const char* WindowObjectProperty() { return "WinLayer.Object"; }

// Every message finds its window's object here. The property stays what says whether a
// window has an object; reading it on each message is a round trip to the window server
// under Wine, which made filling a large list several times slower. Entries come and go
// with the property, so a destroyed window's handle, even when reused, finds no object.
class WindowObjects
{
public:
    // False when the entry cannot be made (out of memory); the table is then as it was.
    // Nothing throws while the lock is held: a lock left held would stop every message
    // of every subclassed window, on Outlook's user-interface thread.
    static bool Set(HWND hWnd, void* pObject) noexcept
    {
        Table& table = Get();
        ExclusiveLock lock(table.lock);
        try {
            table.objects[hWnd] = pObject;
            return true;
        } catch (...) {
            return false;
        }
    }
    // Only the object's own entry goes: another object may have the handle by now.
    static void Remove(HWND hWnd, void* pObject) noexcept
    {
        Table& table = Get();
        ExclusiveLock lock(table.lock);
        auto it = table.objects.find(hWnd);
        if (it != table.objects.end() && it->second == pObject)
            table.objects.erase(it);
    }
    static void* Find(HWND hWnd) noexcept
    {
        Table& table = Get();
        ::AcquireSRWLockShared(&table.lock);
        auto it = table.objects.find(hWnd);
        void* pObject = it != table.objects.end() ? it->second : NULL;
        ::ReleaseSRWLockShared(&table.lock);
        return pObject;
    }

private:
    struct Table
    {
        SRWLOCK lock = SRWLOCK_INIT;
        std::unordered_map<HWND, void*> objects;
    };
    class ExclusiveLock
    {
    public:
        explicit ExclusiveLock(SRWLOCK& lock) : m_lock(lock) { ::AcquireSRWLockExclusive(&m_lock); }
        ~ExclusiveLock() { ::ReleaseSRWLockExclusive(&m_lock); }
        ExclusiveLock(const ExclusiveLock&) = delete;
        ExclusiveLock& operator=(const ExclusiveLock&) = delete;

    private:
        SRWLOCK& m_lock;
    };
    // Never destroyed: windows may still be let go of by static objects at unload. Made
    // in place, so that its making allocates nothing (an empty map allocates no buckets).
    static Table& Get() noexcept
    {
        alignas(Table) static unsigned char s_storage[sizeof(Table)];
        static Table* s_pTable = new (s_storage) Table;
        return *s_pTable;
    }
};

// The module this code lives in: a window class we register belongs to it.
inline HINSTANCE CodeModule()
{
    HMODULE hModule = NULL;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         (LPCSTR)&CodeModule, &hModule);
    return hModule;
}

// Windows of our own classes meet their object on the first message: the object that
// is creating a window on this thread waits here.
struct CreatingWindow
{
    virtual WNDPROC AttachCreated(HWND hWnd) = 0;

protected:
    ~CreatingWindow() = default;
};

inline thread_local CreatingWindow* t_pCreating = NULL;

inline LRESULT CALLBACK StartWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    CreatingWindow* pCreating = t_pCreating;
    t_pCreating = NULL;
    if (pCreating == NULL)
        return ::DefWindowProcA(hWnd, uMsg, wParam, lParam);
    WNDPROC proc = pCreating->AttachCreated(hWnd);
    return proc(hWnd, uMsg, wParam, lParam);
}

}  // namespace winlayer

template <class T, class TBase = CWindow>
class CWindowImpl : public TBase, public CMessageMap, private winlayer::CreatingWindow
{
public:
    CWindowImpl() = default;
    CWindowImpl(const CWindowImpl&) = delete;
    CWindowImpl& operator=(const CWindowImpl&) = delete;
    virtual ~CWindowImpl()
    {
        // The object goes: its window must not call into it any more.
        if (this->m_hWnd != NULL && ::IsWindow(this->m_hWnd))
            UnsubclassWindow(TRUE);
        else if (this->m_hWnd != NULL)
            winlayer::WindowObjects::Remove(this->m_hWnd, this);
    }

    static const char* GetOwnWndClassName() { return "WinLayerWindow"; }

    // Routes hWnd's messages through this object. Fails for a window that has an object
    // already, or when this object has a window.
    BOOL SubclassWindow(HWND hWnd)
    {
        if (this->m_hWnd != NULL || hWnd == NULL || !::IsWindow(hWnd))
            return FALSE;
        if (::GetPropA(hWnd, winlayer::WindowObjectProperty()) != NULL)
            return FALSE;
        if (!::SetPropA(hWnd, winlayer::WindowObjectProperty(), (HANDLE)this))
            return FALSE;
        // Without its entry the window stays as it was, its own procedure on top.
        if (!winlayer::WindowObjects::Set(hWnd, (CWindowImpl*)this)) {
            ::RemovePropA(hWnd, winlayer::WindowObjectProperty());
            return FALSE;
        }
        m_pfnSuperWindowProc = (WNDPROC)::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, (LONG_PTR)GetWindowProc());
        if (m_pfnSuperWindowProc == NULL) {
            winlayer::WindowObjects::Remove(hWnd, (CWindowImpl*)this);
            ::RemovePropA(hWnd, winlayer::WindowObjectProperty());
            return FALSE;
        }
        this->m_hWnd = hWnd;
        return TRUE;
    }

    // Gives the window back its previous procedure. Without bForce it fails when a later
    // subclasser sits on top of ours (restoring would cut it off).
    HWND UnsubclassWindow(BOOL bForce = FALSE)
    {
        HWND hWnd = this->m_hWnd;
        if (hWnd == NULL)
            return NULL;
        WNDPROC current = (WNDPROC)::GetWindowLongPtrA(hWnd, GWLP_WNDPROC);
        if (current == GetWindowProc())
            ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, (LONG_PTR)m_pfnSuperWindowProc);
        else if (!bForce)
            return NULL;
        // Like the entry, the property goes only when it is this object's.
        winlayer::WindowObjects::Remove(hWnd, (CWindowImpl*)this);
        if (::GetPropA(hWnd, winlayer::WindowObjectProperty()) == (HANDLE)this)
            ::RemovePropA(hWnd, winlayer::WindowObjectProperty());
        m_pfnSuperWindowProc = NULL;
        this->m_hWnd = NULL;
        return hWnd;
    }

    // A new window: of TBase's control class when it has one, else of T's own class.
    HWND Create(HWND hWndParent, const RECT& rect, const char* pszName = NULL, DWORD dwStyle = 0,
                DWORD dwExStyle = 0, UINT nID = 0, LPVOID pParam = NULL)
    {
        if (this->m_hWnd != NULL)
            return NULL;
        const char* controlClass = TBase::GetWndClassName();
        if (controlClass != NULL) {
            HWND hWnd = ::CreateWindowExA(dwExStyle, controlClass, pszName, dwStyle, rect.left, rect.top,
                                          rect.right - rect.left, rect.bottom - rect.top, hWndParent,
                                          (HMENU)(UINT_PTR)nID, winlayer::CodeModule(), pParam);
            if (hWnd != NULL && !SubclassWindow(hWnd)) {
                ::DestroyWindow(hWnd);
                hWnd = NULL;
            }
            return hWnd;
        }
        const char* ownClass = T::GetOwnWndClassName();
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof(wc);
        if (!::GetClassInfoExA(winlayer::CodeModule(), ownClass, &wc)) {
            wc.cbSize = sizeof(wc);
            wc.style = CS_DBLCLKS;
            wc.lpfnWndProc = winlayer::StartWindowProc;
            wc.hInstance = winlayer::CodeModule();
            wc.hCursor = ::LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
            wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
            wc.lpszClassName = ownClass;
            if (!::RegisterClassExA(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
                return NULL;
        }
        winlayer::t_pCreating = this;
        HWND hWnd = ::CreateWindowExA(dwExStyle, ownClass, pszName, dwStyle, rect.left, rect.top,
                                      rect.right - rect.left, rect.bottom - rect.top, hWndParent,
                                      (HMENU)(UINT_PTR)nID, winlayer::CodeModule(), pParam);
        winlayer::t_pCreating = NULL;
        // A window this object could not attach to is no window of ours.
        if (hWnd != NULL && this->m_hWnd != hWnd) {
            ::DestroyWindow(hWnd);
            hWnd = NULL;
        }
        return hWnd;
    }

    // The previous procedure's answer: what the window would have done without us.
    LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        if (m_pfnSuperWindowProc == NULL)
            return ::DefWindowProcA(this->m_hWnd, uMsg, wParam, lParam);
        return ::CallWindowProcA(m_pfnSuperWindowProc, this->m_hWnd, uMsg, wParam, lParam);
    }

    virtual WNDPROC GetWindowProc() { return WindowProc; }
    // Called once the window is gone and this object is detached from it.
    virtual void OnFinalMessage(HWND /*hWnd*/) {}

protected:
    WNDPROC m_pfnSuperWindowProc = NULL;

    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        CWindowImpl* pThis = (CWindowImpl*)winlayer::WindowObjects::Find(hWnd);
        if (pThis == NULL)
            return ::DefWindowProcA(hWnd, uMsg, wParam, lParam);
        LRESULT lResult = 0;
        BOOL handled = pThis->ProcessMessageNoThrow(hWnd, uMsg, wParam, lParam, lResult);
        if (uMsg != WM_NCDESTROY)
            return handled ? lResult : pThis->DefWindowProc(uMsg, wParam, lParam);
        // The last message: the previous procedure sees it too, then the object lets go.
        if (!handled)
            lResult = pThis->DefWindowProc(uMsg, wParam, lParam);
        pThis->UnsubclassWindow(TRUE);
        pThis->OnFinalMessage(hWnd);
        return lResult;
    }

private:
    WNDPROC AttachCreated(HWND hWnd) override
    {
        if (!::SetPropA(hWnd, winlayer::WindowObjectProperty(), (HANDLE)this))
            return ::DefWindowProcA;
        // Not attached: the window gets the default handling, and Create destroys it.
        if (!winlayer::WindowObjects::Set(hWnd, (CWindowImpl*)this)) {
            ::RemovePropA(hWnd, winlayer::WindowObjectProperty());
            return ::DefWindowProcA;
        }
        ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, (LONG_PTR)GetWindowProc());
        m_pfnSuperWindowProc = ::DefWindowProcA;
        this->m_hWnd = hWnd;
        return GetWindowProc();
    }
};
