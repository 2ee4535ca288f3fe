#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "LanguageSettings.h"
#include "LanguageDict.h"
#include "trace.h"

namespace {

struct LanguageLoadInfo
{
    long lLanguageID;
    char* pszFileLocation;
    BOOL bLoaded;
};

// The dictionary lock lives as long as the dictionary itself.
struct CriticalSectionHolder
{
    CriticalSectionHolder() { InitializeCriticalSection(&cs); }
    ~CriticalSectionHolder() { DeleteCriticalSection(&cs); }
    CRITICAL_SECTION cs;
};

// The stop event's name carries the process id: closing the module in one process
// must not stop the loader of another.
const char* const STOP_EVENT_NAME = "TD_LANGUAGE_MODULE_THREAD";
const char* const SETTINGS_KEY = "Software\\Morvane\\Tandrel";
const DWORD WAIT_STEP_MS = 100;

}  // namespace

static CriticalSectionHolder s_csDictionaryHolder;
static CRITICAL_SECTION& s_csDictionary = s_csDictionaryHolder.cs;
static CLanguageDict s_Dictionary;
static long s_lCurrentLanguageID = 1033;
static CRITICAL_SECTION s_csLanguageModule;
static BOOL s_bModuleInitialized = FALSE;
static long s_nLoadInfo = 0;
static LanguageLoadInfo* s_pLoadInfo = NULL;
static HANDLE s_hLoaderThread = NULL;
static HANDLE s_hStopEvent = NULL;
static LanguageLoaderHook s_pfnLoaderHook = NULL;

namespace {

class DictionaryLock
{
public:
    DictionaryLock() { EnterCriticalSection(&s_csDictionary); }
    ~DictionaryLock() { LeaveCriticalSection(&s_csDictionary); }
    DictionaryLock(const DictionaryLock&) = delete;
    DictionaryLock& operator=(const DictionaryLock&) = delete;
};

// Under the dictionary lock.
LanguageLoadInfo* FindRow(long lLanguageID)
{
    for (long i = 0; i < s_nLoadInfo; ++i)
        if (s_pLoadInfo[i].lLanguageID == lLanguageID)
            return &s_pLoadInfo[i];
    return NULL;
}

void StopEventName(char* pszName, size_t cchName)
{
    snprintf(pszName, cchName, "%s_%lu", STOP_EVENT_NAME, (unsigned long)GetCurrentProcessId());
}

// Under the dictionary lock.
void ReleaseLoadTable()
{
    for (long i = 0; i < s_nLoadInfo; ++i)
        free(s_pLoadInfo[i].pszFileLocation);
    free(s_pLoadInfo);
    s_pLoadInfo = NULL;
    s_nLoadInfo = 0;
}

}  // namespace

static DWORD WINAPI LanguageLoaderThread(LPVOID parameter)
{
    (void)parameter;
    EnterCriticalSection(&s_csLanguageModule);

    char eventName[64];
    StopEventName(eventName, sizeof(eventName));
    HANDLE stopEvent = OpenEventA(SYNCHRONIZE, FALSE, eventName);
    if (stopEvent == NULL)
        TRACE(TRACE_WARNING, "OpenEvent() failed: Error code %ld\n", (long)GetLastError());

    // The table stays as it is while this thread holds the module lock.
    long rows = 0;
    {
        DictionaryLock lock;
        rows = s_nLoadInfo;
    }
    for (long i = 0; i < rows; ++i) {
        LanguageLoadInfo& row = s_pLoadInfo[i];
        BOOL loaded;
        {
            DictionaryLock lock;
            loaded = row.bLoaded;
        }
        if (!loaded) {
            if (row.pszFileLocation != NULL && row.pszFileLocation[0] != '\0') {
                LanguageLoaderHook hook;
                {
                    DictionaryLock lock;
                    hook = s_pfnLoaderHook;
                }
                if (hook != NULL)
                    hook(row.lLanguageID, row.pszFileLocation);
                BOOL ok;
                {
                    DictionaryLock lock;
                    ok = s_Dictionary.Load(row.pszFileLocation);
                    row.bLoaded = ok;
                }
                if (!ok)
                    TRACE(TRACE_ERROR, "Failed to load language (ID:%ld, path=\"%s\")!\n",
                          row.lLanguageID, row.pszFileLocation);
            } else {
                TRACE(TRACE_WARNING, "No language file name specified for language ID %ld (index %ld)\n",
                      row.lLanguageID, i);
            }
        }
        if (stopEvent != NULL && WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0)
            break;
    }

    if (stopEvent != NULL)
        CloseHandle(stopEvent);
    LeaveCriticalSection(&s_csLanguageModule);
    return 0;
}

HRESULT InitLanguageModule()
{
    DictionaryLock lock;
    if (s_bModuleInitialized)
        return S_OK;
    InitializeCriticalSection(&s_csLanguageModule);
    s_bModuleInitialized = TRUE;
    s_nLoadInfo = 0;
    s_pLoadInfo = NULL;
    s_hLoaderThread = NULL;
    s_hStopEvent = NULL;
    return S_OK;
}

// Builds the load table from the language list; the caller holds the module lock.
static HRESULT BuildLoadTable(CLanguageInfo* list, ULONG count)
{
    LanguageLoadInfo* table = (LanguageLoadInfo*)calloc(count, sizeof(LanguageLoadInfo));
    if (table == NULL) {
        TRACE(TRACE_ERROR, "malloc() failed: Unable to allocate load info structure array!\n");
        return E_OUTOFMEMORY;
    }
    HRESULT hr = S_OK;
    for (ULONG i = 0; i < count; ++i) {
        table[i].lLanguageID = list[i].GetLanguageID();
        table[i].bLoaded = FALSE;
        hr = list[i].GetFileLocation(&table[i].pszFileLocation);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "GetFileLocation() failed: hr =0x%08lx\n", hr);
            table[i].lLanguageID = 0;
            table[i].pszFileLocation = NULL;
            break;
        }
    }
    DictionaryLock lock;
    // A table left by an earlier attempt that started no thread is replaced.
    ReleaseLoadTable();
    s_pLoadInfo = table;
    s_nLoadInfo = (long)count;
    return hr;
}

HRESULT LoadLanguageFiles(long lLanguageID)
{
    {
        DictionaryLock lock;
        if (!s_bModuleInitialized) {
            TRACE(TRACE_ERROR, "Language module not initialized!\n");
            return E_FAIL;
        }
    }
    EnterCriticalSection(&s_csLanguageModule);
    {
        DictionaryLock lock;
        if (s_hLoaderThread != NULL) {
            LeaveCriticalSection(&s_csLanguageModule);
            return S_OK;
        }
    }

    ULONG count = 0;
    CLanguageInfo* list = NULL;
    HRESULT hr = s_Dictionary.GetSupportedLanguageList("Tandrel", 1033, &count, &list, "*.lng");
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetSupportedLanguageList() failed: hr = 0x%lx \n", hr);
    } else if (count == 0) {
        TRACE(TRACE_ERROR, "No languages available!\n");
        hr = E_FAIL;
    } else {
        hr = BuildLoadTable(list, count);
    }
    delete[] list;
    if (FAILED(hr)) {
        LeaveCriticalSection(&s_csLanguageModule);
        return hr;
    }

    {
        DictionaryLock lock;
        LanguageLoadInfo* row = FindRow(lLanguageID);
        if (row != NULL) {
            row->bLoaded = s_Dictionary.Load(row->pszFileLocation);
            if (!row->bLoaded)
                TRACE(TRACE_WARNING, "Load() failed! Retrying operation later.\n");
        }
    }

    char eventName[64];
    StopEventName(eventName, sizeof(eventName));
    HANDLE stopEvent = CreateEventA(NULL, TRUE, FALSE, eventName);
    if (stopEvent == NULL)
        TRACE(TRACE_WARNING, "CreateEvent() failed: Error code %ld\n", (long)GetLastError());
    else if (GetLastError() == ERROR_ALREADY_EXISTS)
        ResetEvent(stopEvent);  // a left-over event must not stop the new thread at once
    HANDLE thread = CreateThread(NULL, 0, LanguageLoaderThread, NULL, 0, NULL);
    if (thread == NULL) {
        TRACE(TRACE_ERROR, "CreateThread() feiled: Error code %ld\n", (long)GetLastError());
        hr = E_FAIL;
    }
    {
        DictionaryLock lock;
        // An event left by an earlier attempt whose thread did not start is replaced.
        if (s_hStopEvent != NULL)
            CloseHandle(s_hStopEvent);
        s_hStopEvent = stopEvent;
        s_hLoaderThread = thread;
    }
    LeaveCriticalSection(&s_csLanguageModule);
    return hr;
}

HRESULT SetDefaultLanguageID(long lLanguageID)
{
    TRACE(TRACE_INFO, "Language ID will be set to %ld.\n", lLanguageID);
    {
        DictionaryLock lock;
        s_lCurrentLanguageID = lLanguageID;
    }
    HKEY key = NULL;
    LONG error = RegCreateKeyExA(HKEY_CURRENT_USER, SETTINGS_KEY, 0, NULL, REG_OPTION_NON_VOLATILE,
                                 KEY_WRITE, NULL, &key, NULL);
    if (error != ERROR_SUCCESS) {
        TRACE(TRACE_ERROR, "Failed to open registry key. Language settings can not be saved.\n");
        return S_OK;
    }
    DWORD value = (DWORD)lLanguageID;
    error = RegSetValueExA(key, "CurrentLanguageID", 0, REG_DWORD, (const BYTE*)&value, sizeof(value));
    if (error != ERROR_SUCCESS)
        TRACE(TRACE_WARNING, "Failed to save current language key.\n");
    RegCloseKey(key);
    return S_OK;
}

long GetDefaultLanguageID()
{
    DictionaryLock lock;
    return s_lCurrentLanguageID;
}

// Waits while the current language is still to come from the loader thread; returns
// FALSE when the module was closed meanwhile.
static BOOL WaitForLanguage(long lLanguageID)
{
    TRACE(TRACE_INFO, "Waiting for language %ld to be loaded...\n", lLanguageID);
    HANDLE thread = NULL;  // own handle: the module's may be closed while we wait
    BOOL initialized = TRUE;
    for (;;) {
        {
            DictionaryLock lock;
            if (!s_bModuleInitialized) {
                initialized = FALSE;
                break;
            }
            LanguageLoadInfo* row = FindRow(lLanguageID);
            if (row != NULL && row->bLoaded) {
                TRACE(TRACE_INFO, "Language %ld loaded.\n", lLanguageID);
                break;
            }
            if (row == NULL || s_hLoaderThread == NULL ||
                WaitForSingleObject(s_hLoaderThread, 0) == WAIT_OBJECT_0)
                break;
            if (thread == NULL)
                DuplicateHandle(GetCurrentProcess(), s_hLoaderThread, GetCurrentProcess(), &thread,
                                SYNCHRONIZE, FALSE, 0);
        }
        // Ends early when the thread ends; no lock is held while waiting.
        if (thread != NULL)
            WaitForSingleObject(thread, WAIT_STEP_MS);
        else
            Sleep(WAIT_STEP_MS);
    }
    if (thread != NULL)
        CloseHandle(thread);
    return initialized;
}

HRESULT GetLanguageText(char** ppszText, long lTextID)
{
    if (ppszText == NULL) {
        TRACE(TRACE_ERROR, "Invalid text pointer specified!\n");
        return E_INVALIDARG;
    }
    *ppszText = NULL;

    long languageID;
    BOOL loaded;
    {
        DictionaryLock lock;
        if (!s_bModuleInitialized) {
            TRACE(TRACE_ERROR, "Please init module first!\n");
            return E_FAIL;
        }
        languageID = s_lCurrentLanguageID;
        LanguageLoadInfo* row = FindRow(languageID);
        if (row == NULL) {
            TRACE(TRACE_ERROR, "Language ID %ld not found. Try SetDefaultLanguageID() first!\n",
                  languageID);
            return E_FAIL;
        }
        loaded = row->bLoaded;
    }
    if (!loaded && !WaitForLanguage(languageID)) {
        TRACE(TRACE_ERROR, "Please init module first!\n");
        return E_FAIL;
    }

    char* raw;
    {
        DictionaryLock lock;
        raw = s_Dictionary.GetLanguageText(languageID, lTextID);
    }
    if (raw == NULL) {
        TRACE(TRACE_ERROR, "s_Dictionary.GetLanguageText() failed!\n");
        return E_FAIL;
    }
    char* resolved = NULL;
    HRESULT hr = ReplaceNewlineChar(&resolved, raw);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "ReplaceNewlineChar() failed: hr = 0x%08lx\n", hr);
        *ppszText = raw;
        return S_OK;
    }
    free(raw);
    *ppszText = resolved;
    return S_OK;
}

HRESULT SetWindowLanguageText(HWND hWnd, long lTextID, const char* pszFallbackKey)
{
    char* text = NULL;
    HRESULT hr = GetLanguageText(&text, lTextID);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetLanguageText(id=%d) failed: hr = 0x%08lx\n", (int)lTextID, hr);
        SetWindowTextA(hWnd, pszFallbackKey);
        return hr;
    }
    SetWindowTextA(hWnd, text);
    free(text);
    return hr;
}

HRESULT ReplaceNewlineChar(char** ppszResult, const char* pszSource)
{
    if (pszSource == NULL) {
        TRACE(TRACE_ERROR, "Invalid source specified!\n");
        return E_INVALIDARG;
    }
    if (ppszResult == NULL) {
        TRACE(TRACE_ERROR, "Invalid result pointer specified!\n");
        return E_INVALIDARG;
    }
    size_t length = strlen(pszSource);
    char* result = (char*)calloc(length + 1, 1);
    if (result == NULL) {
        TRACE(TRACE_ERROR, "malloc() failed: Unable to allocate memory for string!\n");
        return E_OUTOFMEMORY;
    }
    char* out = result;
    for (const char* p = pszSource; *p != '\0'; ++p) {
        if (*p != '\\') {
            *out++ = *p;
            continue;
        }
        ++p;
        if (*p == '\0')
            break;  // a final lone backslash is dropped
        switch (*p) {
        case 'n':  *out++ = '\n'; break;
        case '\\': *out++ = '\\'; break;
        case '\b': *out++ = '\b'; break;
        case '\r': *out++ = '\r'; break;
        default:   break;  // unknown escapes vanish with their backslash
        }
    }
    *ppszResult = result;
    return S_OK;
}

void SetLanguageLoaderHook(LanguageLoaderHook pfnHook)
{
    DictionaryLock lock;
    s_pfnLoaderHook = pfnHook;
}

// Asks the loader thread to stop, through an event handle of our own: the module's handle
// is read under the dictionary lock, which the loader holds for every file it loads.
static void SignalStopEvent()
{
    char eventName[64];
    StopEventName(eventName, sizeof(eventName));
    HANDLE stopEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName);
    if (stopEvent == NULL)
        return;  // no loader was started
    SetEvent(stopEvent);
    CloseHandle(stopEvent);
}

HRESULT CloseLanguageModule()
{
    // Before anything that waits for the loader: it stops after the file it is on, not
    // after the whole run.
    SignalStopEvent();
    HANDLE thread;
    HANDLE stopEvent;
    {
        DictionaryLock lock;
        if (!s_bModuleInitialized)
            return S_OK;
        thread = s_hLoaderThread;
        stopEvent = s_hStopEvent;
    }
    if (thread != NULL) {
        if (stopEvent != NULL)
            SetEvent(stopEvent);
        WaitForSingleObject(thread, INFINITE);
    }

    EnterCriticalSection(&s_csLanguageModule);
    {
        DictionaryLock lock;
        if (s_hLoaderThread != NULL)
            CloseHandle(s_hLoaderThread);
        s_hLoaderThread = NULL;
        if (s_hStopEvent != NULL)
            CloseHandle(s_hStopEvent);
        s_hStopEvent = NULL;
        s_bModuleInitialized = FALSE;
        ReleaseLoadTable();
    }
    LeaveCriticalSection(&s_csLanguageModule);
    DeleteCriticalSection(&s_csLanguageModule);
    return S_OK;
}
