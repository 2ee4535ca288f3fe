// Store notification sink: watches the shared-list message and imports a changed list.
#include <windows.h>
#include <ole2.h>
#include <mapix.h>
#include <mapiutil.h>

#include <stdlib.h>
#include <string.h>

#include "StoreSink.h"
#include "CatHandler.h"
#include "ComModule.h"
#include "LanguageSettings.h"
#include "Settings.h"
#include "helpers.h"
#include "trace.h"

namespace {

const char s_szRelayClass[] = "TandrelStoreSinkRelay";
const long TEXT_CORRUPT_LIST = 81;
const long TEXT_ASK_UPDATE = 85;

// Posted to the relay window with a heap copy of one delivery's event types.
const UINT WM_STORE_EVENTS = WM_APP + 0x51;

struct EventCopy
{
    ULONG count;
    ULONG types[1];
};

EventCopy* CopyEvents(ULONG count, const NOTIFICATION* records)
{
    size_t size = sizeof(EventCopy) + (count ? count - 1 : 0) * sizeof(ULONG);
    EventCopy* copy = (EventCopy*)malloc(size);
    if (!copy)
        return NULL;
    copy->count = count;
    for (ULONG i = 0; i < count; ++i)
        copy->types[i] = records[i].ulEventType;
    return copy;
}

HINSTANCE CodeModule()
{
    HMODULE module = NULL;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCSTR)&CodeModule, &module);
    return module;
}

// One record per running watch. MAPI's callback gets the record's number as its
// context, never the sink: Unadvise does not wait for a delivery already under way on a
// MAPI thread, and such a late delivery must find nothing, not a destroyed sink.
struct WatchRecord
{
    ULONG ulContext;
    CStoreSink* pSink;
    WatchRecord* pNext;
};

struct CriticalSectionHolder
{
    CriticalSectionHolder() { InitializeCriticalSection(&cs); }
    ~CriticalSectionHolder() { DeleteCriticalSection(&cs); }
    CRITICAL_SECTION cs;
};

}  // namespace

static CriticalSectionHolder s_csWatchesHolder;
static CRITICAL_SECTION& s_csWatches = s_csWatchesHolder.cs;
static WatchRecord* s_pWatches = NULL;
static ULONG s_ulLastContext = 0;
// The boxes about the shared list now open, of them the questions, and whether a change
// waits for them to close; only the user-interface thread touches these.
static int s_nListBoxes = 0;
static int s_nListQuestions = 0;
static bool s_bChangeWaiting = false;

namespace {

class WatchesLock
{
public:
    WatchesLock() { EnterCriticalSection(&s_csWatches); }
    ~WatchesLock() { LeaveCriticalSection(&s_csWatches); }
    WatchesLock(const WatchesLock&) = delete;
    WatchesLock& operator=(const WatchesLock&) = delete;
};

// With the watches locked.
WatchRecord* FindWatch(ULONG context)
{
    for (WatchRecord* record = s_pWatches; record; record = record->pNext)
        if (record->ulContext == context)
            return record;
    return NULL;
}

// Whether the watch is still running; after a box, only then may its sink be used.
BOOL IsWatchRunning(ULONG context)
{
    if (!context)
        return FALSE;
    WatchesLock lock;
    return FindWatch(context) != NULL;
}

void ShowCorruptListBox()
{
    char* text = NULL;
    HRESULT hr = GetLanguageText(&text, TEXT_CORRUPT_LIST);
    if (FAILED(hr) || !text) {
        TRACE(TRACE_ERROR, "GetLanguageText(id=%d) failed: hr = 0x%08lx\n", (int)TEXT_CORRUPT_LIST,
              hr);
    } else {
        CSharedListBox report(CSharedListBox::REPORT);
        ShowMessageBox(NULL, text, MB_ICONHAND);
    }
    free(text);
}

// A change kept while a report was open goes to every running watch, as MAPI would.
void HandOverWaitingChange()
{
    NOTIFICATION modified;
    memset(&modified, 0, sizeof(modified));
    modified.ulEventType = fnevObjectModified;
    WatchesLock lock;
    for (WatchRecord* record = s_pWatches; record; record = record->pNext)
        record->pSink->OnNotify(1, &modified);
}

}  // namespace

BOOL IsAutoUpdateWanted()
{
    long mode = UPDATE_MANUAL;
    HRESULT hr = g_Settings.GetAutoUpdateMode(&mode);
    if (FAILED(hr)) {
        TRACE(TRACE_DEBUG, "GetAutoUpdateMode() failed: hr=%lx\n", hr);
        mode = UPDATE_MANUAL;
    }
    if (mode == UPDATE_AUTO)
        return TRUE;
    if (mode != UPDATE_REQUEST)
        return FALSE;
    char* text = NULL;
    hr = GetLanguageText(&text, TEXT_ASK_UPDATE);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetLanguageText(id=%d) failed: hr = 0x%08lx\n",
              (int)TEXT_ASK_UPDATE, hr);
    }
    int answer = 0;
    {
        CSharedListBox question(CSharedListBox::QUESTION);
        answer = ShowMessageBox(NULL, text, MB_YESNO | MB_ICONQUESTION);
    }
    free(text);
    return answer == IDYES;
}

CSharedListBox::CSharedListBox(Kind kind) : m_kind(kind)
{
    ++s_nListBoxes;
    if (m_kind == QUESTION)
        ++s_nListQuestions;
}

CSharedListBox::~CSharedListBox()
{
    if (m_kind == QUESTION)
        --s_nListQuestions;
    if (--s_nListBoxes == 0 && s_bChangeWaiting) {
        s_bChangeWaiting = false;
        HandOverWaitingChange();
    }
}

bool CSharedListBox::AnyOpen()
{
    return s_nListBoxes != 0;
}

bool CSharedListBox::Asking()
{
    return s_nListQuestions != 0;
}

void CSharedListBox::KeepChange()
{
    s_bChangeWaiting = true;
}

struct CStoreSink::LeftConnection
{
    IMsgStore* pMsgStore;  // own reference
    ULONG ulConnection;
    LeftConnection* pNext;
};

CStoreSink::CStoreSink()
    : m_ulConnection(0),
      m_pMsgStore(NULL),
      m_pApplication(NULL),
      m_ulContext(0),
      m_hRelayWnd(NULL),
      m_bConnectionLeft(FALSE),
      m_pLeftConnections(NULL)
{
}

CStoreSink::~CStoreSink()
{
    // Every connection that could not be ended gets one more try.
    UnAdvise();
    // What still fails leaves the store holding MAPI's sink: its context is gone, so
    // whatever it still delivers finds nothing, and the module locks of those
    // connections stay, so the DLL is not unloaded under that sink.
    ForgetLeftConnections();
    if (m_pMsgStore) {
        m_pMsgStore->Release();
        m_pMsgStore = NULL;
    }
    if (m_pApplication) {
        m_pApplication->Release();
        m_pApplication = NULL;
    }
}

HRESULT CStoreSink::SetApplication(IDispatch* pApplication)
{
    if (pApplication)
        pApplication->AddRef();
    if (m_pApplication)
        m_pApplication->Release();
    m_pApplication = pApplication;
    return S_OK;
}

HRESULT CStoreSink::Advise(IMsgStore* pMsgStore, ULONG cbEntryId, ENTRYID* lpEntryId,
                           ULONG ulEventMask)
{
    if (!pMsgStore) {
        TRACE(TRACE_ERROR, "pMsgStore == NULL. hr=0x%08x\n", (unsigned)E_INVALIDARG);
        return E_INVALIDARG;
    }
    // The running watch ends first; what its window was handed and has not run yet is
    // run under the new watch.
    HRESULT hr = EndWatch(TRUE);
    if (FAILED(hr)) {
        // The old connection stays for another try. Its context is gone, so it delivers
        // nothing beside the new one: a change is still imported once.
        TRACE(TRACE_ERROR, "UnAdvise() failed. hr=0x%08x\n", (unsigned)hr);
        hr = KeepLeftConnection();
        if (FAILED(hr)) {
            DisconnectContext();
            return hr;
        }
    }
    pMsgStore->AddRef();
    if (m_pMsgStore)
        m_pMsgStore->Release();
    m_pMsgStore = pMsgStore;

    hr = ConnectContext();
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "ConnectContext() failed. hr=0x%08x\n", (unsigned)hr);
        return hr;
    }

    IMAPIAdviseSink* sink = NULL;
    hr = HrAllocAdviseSink(&CStoreSink::NotifyCallback, NotifyContext(), &sink);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "HrAllocAdviseSink() failed. hr=0x%08x\n", (unsigned)hr);
        DisconnectContext();
        return hr;
    }
    ULONG connection = 0;
    hr = m_pMsgStore->Advise(cbEntryId, lpEntryId, ulEventMask, sink, &connection);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "Advise() failed. hr=0x%08x\n", (unsigned)hr);
        DisconnectContext();
    } else {
        m_ulConnection = connection;
    }
    sink->Release();
    return hr;
}

HRESULT CStoreSink::UnAdvise()
{
    // What is still queued is dropped.
    return EndWatch(FALSE);
}

HRESULT CStoreSink::EndWatch(BOOL keepQueue)
{
    // Whatever the store answers, nothing of the ended watch runs any more.
    DisconnectContext(keepQueue);
    RetryLeftConnections();
    if (!m_pMsgStore || !m_ulConnection)
        return S_OK;
    HRESULT hr = m_pMsgStore->Unadvise(m_ulConnection);
    if (FAILED(hr)) {
        // Connection and store are kept, so the destructor or the next watch tries again.
        // Until then the store may still call MAPI's sink, whose callback is our code:
        // the module lock keeps the DLL loaded.
        TRACE(TRACE_ERROR, "Unadvise() failed. hr=0x%08x\n", (unsigned)hr);
        if (!m_bConnectionLeft) {
            g_ComModule.Lock();
            m_bConnectionLeft = TRUE;
        }
        return hr;
    }
    if (m_bConnectionLeft) {
        g_ComModule.Unlock();
        m_bConnectionLeft = FALSE;
    }
    m_pMsgStore->Release();
    m_pMsgStore = NULL;
    m_ulConnection = 0;
    return S_OK;
}

// The connection that could not be ended goes, with its store and its module lock, to
// those waiting for another try; the fields are free for a new watch.
HRESULT CStoreSink::KeepLeftConnection()
{
    LeftConnection* left = (LeftConnection*)malloc(sizeof(LeftConnection));
    if (!left) {
        TRACE(TRACE_ERROR, "malloc() failed: hr=0x%lx\n", (long)E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    left->pMsgStore = m_pMsgStore;
    left->ulConnection = m_ulConnection;
    left->pNext = m_pLeftConnections;
    m_pLeftConnections = left;
    m_pMsgStore = NULL;
    m_ulConnection = 0;
    m_bConnectionLeft = FALSE;
    return S_OK;
}

void CStoreSink::RetryLeftConnections()
{
    LeftConnection** link = &m_pLeftConnections;
    while (*link) {
        LeftConnection* left = *link;
        HRESULT hr = left->pMsgStore->Unadvise(left->ulConnection);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "Unadvise() failed. hr=0x%08x\n", (unsigned)hr);
            link = &left->pNext;
            continue;
        }
        *link = left->pNext;
        left->pMsgStore->Release();
        free(left);
        g_ComModule.Unlock();
    }
}

// COM frees a library at CoUninitialize whatever DllCanUnloadNow says, so a module lock
// alone does not keep the DLL under a sink that no one can take back any more.
static void PinModule()
{
    HMODULE self = NULL;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            (LPCSTR)(void*)&CStoreSink::NotifyCallback, &self))
        TRACE(TRACE_ERROR, "GetModuleHandleEx() failed. hr=0x%08x\n",
              (unsigned)HRESULT_FROM_WIN32(GetLastError()));
}

// Their module locks are kept, and the DLL is pinned: nothing can tell any more when the
// store lets go of MAPI's sink.
void CStoreSink::ForgetLeftConnections()
{
    if (m_pLeftConnections || m_bConnectionLeft)
        PinModule();
    while (m_pLeftConnections) {
        LeftConnection* left = m_pLeftConnections;
        m_pLeftConnections = left->pNext;
        TRACE(TRACE_WARNING, "Connection %lu left in its store: the DLL stays loaded.\n",
              left->ulConnection);
        left->pMsgStore->Release();
        free(left);
    }
    if (m_bConnectionLeft)
        TRACE(TRACE_WARNING, "Connection %lu left in its store: the DLL stays loaded.\n",
              m_ulConnection);
}

LPVOID CStoreSink::NotifyContext() const
{
    return (LPVOID)(ULONG_PTR)m_ulContext;
}

LONG WINAPI CStoreSink::NotifyCallback(LPVOID lpvContext, ULONG cNotification,
                                       LPNOTIFICATION lpNotifications)
{
    ULONG context = (ULONG)(ULONG_PTR)lpvContext;
    BOOL found = FALSE;
    {
        // Held while the sink posts: the sink cannot be destroyed meanwhile.
        WatchesLock lock;
        WatchRecord* record = FindWatch(context);
        if (record) {
            found = TRUE;
            record->pSink->OnNotify(cNotification, lpNotifications);
        }
    }
    if (!found)
        TRACE(TRACE_WARNING, "Notification without a watch ignored.\n");
    return 0;
}

ULONG CStoreSink::OnNotify(ULONG cNotification, LPNOTIFICATION lpNotifications)
{
    if ((cNotification && !lpNotifications) || !m_hRelayWnd)
        return 0;
    // Even on the watching thread the work waits for MAPI's call to return: MAPI may
    // deliver inside the very SaveChanges that made the change. Its records live only
    // during this call, so the window gets a copy.
    EventCopy* copy = CopyEvents(cNotification, lpNotifications);
    if (!copy) {
        TRACE(TRACE_ERROR, "malloc() failed: hr=0x%lx\n", (long)E_OUTOFMEMORY);
        return 0;
    }
    if (!PostMessageA(m_hRelayWnd, WM_STORE_EVENTS, 0, (LPARAM)copy)) {
        TRACE(TRACE_ERROR, "PostMessage() failed: lError=0x%lx\n", GetLastError());
        free(copy);
    }
    return 0;
}

void CStoreSink::HandleEvents(ULONG count, const ULONG* eventTypes)
{
    // A box runs a message loop: Outlook may end the watch or destroy the add-in, and
    // with it this sink, before it returns.
    const ULONG context = m_ulContext;
    CCatHandler handler;
    for (ULONG i = 0; i < count; ++i) {
        if (eventTypes[i] != fnevObjectModified)
            continue;
        if (CSharedListBox::Asking()) {
            // The open question covers this change: a Yes reads the list as it is then.
            TRACE(TRACE_DEBUG, "Change while asking: left to the open question.\n");
            return;
        }
        if (CSharedListBox::AnyOpen()) {
            TRACE(TRACE_DEBUG, "Change while a box is open: handled once it has closed.\n");
            CSharedListBox::KeepChange();
            return;
        }
        BOOL wanted = IsAutoUpdateWanted();
        if (!IsWatchRunning(context)) {
            TRACE(TRACE_WARNING, "Watch ended while asking: nothing imported.\n");
            return;
        }
        if (!wanted)
            continue;
        if (m_pApplication == NULL)
            break;  // the add-in shut down while the user was asked
        HRESULT hr = handler.InterpretBody(m_pApplication);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "InterpretBody() failed. hr=%08x\n", (unsigned)hr);
            if (hr == MAPI_E_CORRUPT_DATA)
                ShowCorruptListBox();  // the delivery ends here: nothing of the sink after it
            return;
        }
        hr = handler.ImportIntoOutlook(m_pApplication);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "ImportIntoOutlook() failed. hr=0x%08x\n", (unsigned)hr);
            return;
        }
    }
}

HRESULT CStoreSink::ConnectContext()
{
    DisconnectContext(TRUE);
    if (!m_hRelayWnd) {
        HRESULT hr = CreateRelayWindow();
        if (FAILED(hr))
            return hr;
    }
    WatchRecord* record = (WatchRecord*)malloc(sizeof(WatchRecord));
    if (!record) {
        TRACE(TRACE_ERROR, "malloc() failed: hr=0x%lx\n", (long)E_OUTOFMEMORY);
        DisconnectContext();
        return E_OUTOFMEMORY;
    }
    WatchesLock lock;
    if (++s_ulLastContext == 0)
        ++s_ulLastContext;
    record->ulContext = s_ulLastContext;
    record->pSink = this;
    record->pNext = s_pWatches;
    s_pWatches = record;
    m_ulContext = record->ulContext;
    return S_OK;
}

HRESULT CStoreSink::CreateRelayWindow()
{
    HINSTANCE module = CodeModule();
    WNDCLASSEXA windowClass;
    memset(&windowClass, 0, sizeof(windowClass));
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &CStoreSink::RelayWndProc;
    windowClass.hInstance = module;
    windowClass.lpszClassName = s_szRelayClass;
    if (!RegisterClassExA(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        DWORD error = GetLastError();
        TRACE(TRACE_ERROR, "RegisterClassEx() failed: lError=0x%lx\n", error);
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    HWND hwnd = CreateWindowExA(0, s_szRelayClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                                module, NULL);
    if (!hwnd) {
        DWORD error = GetLastError();
        TRACE(TRACE_ERROR, "CreateWindowEx() failed: lError=0x%lx\n", error);
        UnregisterClassA(s_szRelayClass, module);
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, (LONG_PTR)this);
    WatchesLock lock;
    m_hRelayWnd = hwnd;
    return S_OK;
}

void CStoreSink::DisconnectContext(BOOL keepQueue)
{
    // Only a window of this thread can be handed on: another thread's queue is closed
    // by that thread.
    BOOL keepWindow = keepQueue && m_hRelayWnd &&
                      GetWindowThreadProcessId(m_hRelayWnd, NULL) == GetCurrentThreadId();
    WatchRecord* found = NULL;
    HWND hwnd = NULL;
    {
        WatchesLock lock;
        for (WatchRecord** link = &s_pWatches; *link; link = &(*link)->pNext) {
            if ((*link)->ulContext == m_ulContext) {
                found = *link;
                *link = found->pNext;
                break;
            }
        }
        m_ulContext = 0;
        if (!keepWindow) {
            hwnd = m_hRelayWnd;
            m_hRelayWnd = NULL;
        }
    }
    free(found);
    if (!hwnd)
        return;
    // From here on nobody posts to the window; what is queued is dropped and freed.
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    if (GetWindowThreadProcessId(hwnd, NULL) == GetCurrentThreadId()) {
        MSG msg;
        while (PeekMessageA(&msg, hwnd, WM_STORE_EVENTS, WM_STORE_EVENTS, PM_REMOVE))
            free((void*)msg.lParam);
        DestroyWindow(hwnd);
        // A class left behind would point into this DLL after Outlook unloaded it.
        UnregisterClassA(s_szRelayClass, CodeModule());
    } else {
        // The queue is the watching thread's: it frees the copies and closes the window.
        PostMessageA(hwnd, WM_CLOSE, 0, 0);
    }
}

LRESULT CALLBACK CStoreSink::RelayWndProc(HWND hwnd, UINT message, WPARAM wParam,
                                          LPARAM lParam)
{
    if (message == WM_STORE_EVENTS) {
        EventCopy* copy = (EventCopy*)lParam;
        CStoreSink* sink = (CStoreSink*)GetWindowLongPtrA(hwnd, GWLP_USERDATA);
        if (sink && copy)
            sink->HandleEvents(copy->count, copy->types);
        free(copy);
        return 0;
    }
    if (message == WM_CLOSE && !GetWindowLongPtrA(hwnd, GWLP_USERDATA)) {
        MSG msg;
        while (PeekMessageA(&msg, hwnd, WM_STORE_EVENTS, WM_STORE_EVENTS, PM_REMOVE))
            free((void*)msg.lParam);
        DestroyWindow(hwnd);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}
