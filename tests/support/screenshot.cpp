#include "screenshot.h"

#include <stdio.h>

#include <vector>

#include "wine_paths.h"

bool SaveScreenshot(const char* pszPath, HWND hWnd)
{
    RECT area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (hWnd != NULL) {
        RedrawWindow(hWnd, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        // Paint what is still waiting (only paints: a step must not run other messages).
        MSG msg;
        for (int i = 0; i < 20 && PeekMessageA(&msg, NULL, WM_PAINT, WM_PAINT, PM_REMOVE); ++i) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        GdiFlush();
        GetWindowRect(hWnd, &area);
    }
    int cx = area.right - area.left, cy = area.bottom - area.top;
    if (cx <= 0 || cy <= 0)
        return false;

    // A window is read from its own surface (under Wine the screen may lag behind what
    // the window has drawn); the whole screen from the screen DC.
    HDC hScreen = hWnd != NULL ? GetWindowDC(hWnd) : GetDC(NULL);
    int xSource = hWnd != NULL ? 0 : area.left, ySource = hWnd != NULL ? 0 : area.top;
    HDC hMem = CreateCompatibleDC(hScreen);
    BITMAPINFO bmi = {};
    bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
    bmi.bmiHeader.biWidth = cx;
    bmi.bmiHeader.biHeight = cy;  // bottom-up, as .bmp files store it
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 24;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* bits = NULL;
    HBITMAP hBitmap = CreateDIBSection(hScreen, &bmi, DIB_RGB_COLORS, &bits, NULL, 0);
    bool ok = false;
    if (hBitmap != NULL) {
        HGDIOBJ hOld = SelectObject(hMem, hBitmap);
        ok = BitBlt(hMem, 0, 0, cx, cy, hScreen, xSource, ySource, SRCCOPY) != FALSE;
        SelectObject(hMem, hOld);
        GdiFlush();
    }
    if (ok) {
        DWORD stride = ((DWORD)cx * 3 + 3) & ~3u;
        DWORD imageSize = stride * (DWORD)cy;
        BITMAPFILEHEADER file = {};
        file.bfType = 0x4D42;  // "BM"
        file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
        file.bfSize = file.bfOffBits + imageSize;
        bmi.bmiHeader.biSizeImage = imageSize;
        FILE* f = fopen(pszPath, "wb");
        ok = f != NULL;
        if (f != NULL) {
            ok = fwrite(&file, sizeof(file), 1, f) == 1 && fwrite(&bmi.bmiHeader, sizeof(bmi.bmiHeader), 1, f) == 1 &&
                 fwrite(bits, 1, imageSize, f) == imageSize;
            fclose(f);
        }
    }
    if (hBitmap != NULL)
        DeleteObject(hBitmap);
    DeleteDC(hMem);
    ReleaseDC(hWnd, hScreen);
    return ok;
}

std::string ScreenshotPath(const std::string& name)
{
    std::string folder = UnixToWine(std::string(TANDREL_BUILD_DIR) + "/screenshots");
    CreateDirectoryA(folder.c_str(), NULL);
    return folder + "\\" + name + ".bmp";
}
