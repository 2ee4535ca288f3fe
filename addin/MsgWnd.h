// A hidden message window whose hourly timer logs whether Outlook has an active
// inspector.
#pragma once

#include <windows.h>

class CInspectorsSink;

#define MSGWND_CLASS_NAME "Tandrel MsgWnd"
#define MSGWND_TIMER_ID 1
#define MSGWND_TIMER_PERIOD 3600000

// No reference held: the sink resets it before it goes.
extern CInspectorsSink* g_pTimerInspectorsSink;
extern HWND g_hMsgWnd;

HRESULT RegisterWindow(WNDCLASSA* pClass);
HRESULT CreateMsgWindow(HWND* phWnd);
HRESULT DestroyMsgWindow(HWND* phWnd);
LRESULT CALLBACK MsgWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
VOID CALLBACK MsgWndTimerProc(HWND hWnd, UINT message, UINT_PTR idEvent, DWORD dwTime);
HRESULT SetTimerInspectorsSink(CInspectorsSink* pSink);
HRESULT ResetTimerInspectorsSink();
