// CStatic: labels and pictures.
#pragma once

#include "Window.h"

class CStatic : public CWindow
{
public:
    CStatic(HWND hWnd = NULL) : CWindow(hWnd) {}
    CStatic& operator=(HWND hWnd) { m_hWnd = hWnd; return *this; }
    static const char* GetWndClassName() { return WC_STATICA; }

    HICON SetIcon(HICON hIcon) { return (HICON)SendMessage(STM_SETICON, (WPARAM)hIcon); }
    HICON GetIcon() const { return (HICON)SendMessage(STM_GETICON); }
    HBITMAP SetBitmap(HBITMAP hBitmap) { return (HBITMAP)SendMessage(STM_SETIMAGE, IMAGE_BITMAP, (LPARAM)hBitmap); }
    HBITMAP GetBitmap() const { return (HBITMAP)SendMessage(STM_GETIMAGE, IMAGE_BITMAP); }
};
