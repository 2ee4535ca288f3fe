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
    // Handles one delivery; on a thread other than the one that set the watch it only
    // hands the event types over to that thread.
    ULONG OnNotify(ULONG cNotification, LPNOTIFICATION lpNotifications);

    ULONG m_ulConnection;
    IMsgStore* m_pMsgStore;
    IDispatch* m_pApplication;

private:
    CStoreSink(const CStoreSink&) = delete;
    CStoreSink& operator=(const CStoreSink&) = delete;

    // The update itself, on the thread that set the watch.
    void HandleEvents(ULONG count, const ULONG* eventTypes);
    HRESULT CreateRelayWindow();
    void DestroyRelayWindow();
    static LRESULT CALLBACK RelayWndProc(HWND hwnd, UINT message, WPARAM wParam,
                                         LPARAM lParam);

    // Hidden message-only window of the watching thread; guarded by m_csRelay, since
    // MAPI's threads post to it.
    HWND m_hRelayWnd;
    DWORD m_dwWatchThreadId;
    CRITICAL_SECTION m_csRelay;
};

// Whether a change of the shared list is to be applied now (by the update mode, asking
// the user in the mode that says so).
BOOL IsAutoUpdateWanted();
