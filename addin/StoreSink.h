// Watch on the shared-list message: a MAPI store notification starts the automatic update.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <mapix.h>

class CStoreSink
{
public:
    CStoreSink();
    virtual ~CStoreSink();

    HRESULT SetApplication(IDispatch* pApplication);
    HRESULT Advise(IMsgStore* pMsgStore, ULONG cbEntryId, ENTRYID* lpEntryId,
                   ULONG ulEventMask);
    HRESULT UnAdvise();

    static LONG WINAPI NotifyCallback(LPVOID lpvContext, ULONG cNotification,
                                      LPNOTIFICATION lpNotifications);
    // Hands one delivery's event types to the relay window of the watching thread; the
    // update itself never runs inside MAPI's call. Called with the watches locked.
    ULONG OnNotify(ULONG cNotification, LPNOTIFICATION lpNotifications);
    // The context MAPI's callback gets for the running watch; NULL without one.
    LPVOID NotifyContext() const;

    ULONG m_ulConnection;
    IMsgStore* m_pMsgStore;
    IDispatch* m_pApplication;

private:
    CStoreSink(const CStoreSink&) = delete;
    CStoreSink& operator=(const CStoreSink&) = delete;

    // A connection whose Unadvise failed: the store may still call MAPI's sink for it,
    // and that sink's callback is code of this DLL.
    struct LeftConnection;

    // The update itself, on the thread that set the watch.
    void HandleEvents(ULONG count, const ULONG* eventTypes);
    // Ends the running watch; keepQueue leaves what its window was handed for the watch
    // that follows at once.
    HRESULT EndWatch(BOOL keepQueue);
    HRESULT KeepLeftConnection();
    void RetryLeftConnections();
    void ForgetLeftConnections();
    HRESULT ConnectContext();
    HRESULT CreateRelayWindow();
    void DisconnectContext(BOOL keepQueue = FALSE);
    static LRESULT CALLBACK RelayWndProc(HWND hwnd, UINT message, WPARAM wParam,
                                         LPARAM lParam);

    // Number of the running watch in the watch records (0: none) and the hidden
    // message-only window of its thread; both change only with the watches locked.
    ULONG m_ulContext;
    HWND m_hRelayWnd;
    // TRUE: the Unadvise of m_ulConnection failed, and the connection holds a module
    // lock. Older such connections, each with its store and a lock, wait for another try.
    BOOL m_bConnectionLeft;
    LeftConnection* m_pLeftConnections;
};

// Whether a change of the shared list is to be applied now (by the update mode, asking
// the user in the mode that says so).
BOOL IsAutoUpdateWanted();

// Lives while a box that asks about or reports the shared list is open, on any path (the
// boxes are modal on the user-interface thread). A change that arrives meanwhile opens
// no second box: during a question it is left to the question (a Yes reads the list as it
// is then, a No takes nothing); during a report it is handled once the last such box
// has closed.
class CSharedListBox
{
public:
    enum Kind { QUESTION, REPORT };
    explicit CSharedListBox(Kind kind);
    ~CSharedListBox();

    static bool AnyOpen();
    static bool Asking();
    // A change came while only reports were open: it is handed to the running watches
    // once they have closed.
    static void KeepChange();

private:
    CSharedListBox(const CSharedListBox&) = delete;
    CSharedListBox& operator=(const CSharedListBox&) = delete;

    Kind m_kind;
};
