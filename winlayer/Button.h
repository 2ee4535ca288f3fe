// CButton: push buttons, check boxes, radio buttons, group boxes.
#pragma once

#include "Window.h"

class CButton : public CWindow
{
public:
    CButton(HWND hWnd = NULL) : CWindow(hWnd) {}
    CButton& operator=(HWND hWnd) { m_hWnd = hWnd; return *this; }
    static const char* GetWndClassName() { return WC_BUTTONA; }

    int GetCheck() const { return (int)SendMessage(BM_GETCHECK); }
    void SetCheck(int nCheck) { SendMessage(BM_SETCHECK, (WPARAM)nCheck); }
    UINT GetState() const { return (UINT)SendMessage(BM_GETSTATE); }
    void SetButtonStyle(UINT nStyle, BOOL bRedraw = TRUE) { SendMessage(BM_SETSTYLE, nStyle, bRedraw); }
    HICON SetIcon(HICON hIcon) { return (HICON)SendMessage(BM_SETIMAGE, IMAGE_ICON, (LPARAM)hIcon); }
    HBITMAP SetBitmap(HBITMAP hBitmap) { return (HBITMAP)SendMessage(BM_SETIMAGE, IMAGE_BITMAP, (LPARAM)hBitmap); }
    // As if the user clicked it: BN_CLICKED reaches the parent before this returns.
    void Click() { SendMessage(BM_CLICK); }
};
