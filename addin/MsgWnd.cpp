#include "MsgWnd.h"

#include "Inspectors.h"
#include "helpers.h"
#include "trace.h"

CInspectorsSink* g_pTimerInspectorsSink = NULL;
HWND g_hMsgWnd = NULL;

static HRESULT LastErrorResult()
{
    DWORD error = GetLastError();
    return error == 0 ? S_OK : (HRESULT)((error & 0xFFFF) | 0x80070000);
}

HRESULT RegisterWindow(WNDCLASSA* pClass)
{
    if (pClass == NULL)
        return E_POINTER;
    ZeroMemory(pClass, sizeof(*pClass));
    pClass->style = CS_HREDRAW | CS_VREDRAW;
    pClass->lpfnWndProc = MsgWndProc;
    pClass->hInstance = g_hInstance;
    pClass->lpszClassName = MSGWND_CLASS_NAME;
    if (RegisterClassA(pClass) == 0)
        TRACE(TRACE_ERROR, "RegisterClass() failed: hr=%lx\n", 0L);  // registered before: fine
    return S_OK;
}

HRESULT CreateMsgWindow(HWND* phWnd)
{
    if (phWnd == NULL)
        return E_POINTER;
    WNDCLASSA wc;
    RegisterWindow(&wc);
    HWND hWnd = CreateWindowExA(0, MSGWND_CLASS_NAME, "", WS_POPUP | WS_DISABLED, 0, 0, 0, 0, NULL, NULL,
                                g_hInstance, NULL);
    if (hWnd == NULL) {
        HRESULT hr = LastErrorResult();
        if (hr == S_OK)
            hr = E_FAIL;  // a failure must not read as success
        TRACE(TRACE_ERROR, "CreateMsgWindow() failed: hr=%lx\n", hr);
        return hr;
    }
    *phWnd = hWnd;
    if (SetTimer(hWnd, MSGWND_TIMER_ID, MSGWND_TIMER_PERIOD, MsgWndTimerProc) == 0) {
        HRESULT hr = LastErrorResult();
        if (hr == S_OK)
            hr = E_FAIL;
        TRACE(TRACE_ERROR, "SetTimer() failed: hr=%lx\n", hr);
        return hr;
    }
    return S_OK;
}

HRESULT DestroyMsgWindow(HWND* phWnd)
{
    if (phWnd == NULL)
        return E_POINTER;
    HRESULT hrResult = S_OK;
    if (!KillTimer(*phWnd, MSGWND_TIMER_ID)) {
        hrResult = LastErrorResult();
        TRACE(TRACE_ERROR, "KillTimer() failed: hr=%lx\n", hrResult);
    }
    if (!DestroyWindow(*phWnd)) {
        HRESULT hr = LastErrorResult();
        if (hr == S_OK)
            hr = E_FAIL;
        TRACE(TRACE_ERROR, "DestroyWindow() failed: hr=%lx\n", hr);
        return hr;
    }
    *phWnd = NULL;
    if (!UnregisterClassA(MSGWND_CLASS_NAME, g_hInstance)) {
        HRESULT hr = LastErrorResult();
        TRACE(TRACE_ERROR, "UnregisterClass() failed: hr=%lx\n", hr);
        hrResult = hr;
    }
    return hrResult;
}

LRESULT CALLBACK MsgWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
    case WM_DESTROY:
        return 0;
    default:
        return DefWindowProcA(hWnd, message, wParam, lParam);
    }
}

VOID CALLBACK MsgWndTimerProc(HWND, UINT, UINT_PTR idEvent, DWORD)
{
    if (idEvent == MSGWND_TIMER_ID && g_pTimerInspectorsSink != NULL)
        g_pTimerInspectorsSink->LogActiveInspector();
}

HRESULT SetTimerInspectorsSink(CInspectorsSink* pSink)
{
    g_pTimerInspectorsSink = pSink;
    return S_OK;
}

HRESULT ResetTimerInspectorsSink()
{
    g_pTimerInspectorsSink = NULL;
    return S_OK;
}
