// GDI objects. CFont, CBitmap, CBrush and CPen own their handle and delete it when they
// go (Detach gives it up). CDCHandle wraps a device context it does not own; CPaintDC,
// CClientDC and CMemoryDC get and release their own.
#pragma once

#include <windows.h>

template <class THandle>
class CGdiObject
{
public:
    THandle m_hObject = NULL;

    CGdiObject() = default;
    explicit CGdiObject(THandle h) : m_hObject(h) {}
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;
    ~CGdiObject() { DeleteObject(); }
    operator THandle() const { return m_hObject; }
    bool IsNull() const { return m_hObject == NULL; }

    void Attach(THandle h)
    {
        DeleteObject();
        m_hObject = h;
    }
    THandle Detach()
    {
        THandle h = m_hObject;
        m_hObject = NULL;
        return h;
    }
    BOOL DeleteObject()
    {
        if (m_hObject == NULL)
            return FALSE;
        BOOL done = ::DeleteObject(m_hObject);
        m_hObject = NULL;
        return done;
    }
};

class CFont : public CGdiObject<HFONT>
{
public:
    CFont() = default;
    explicit CFont(HFONT h) : CGdiObject<HFONT>(h) {}
    HFONT CreateFontIndirect(const LOGFONTA* pLogFont)
    {
        Attach(::CreateFontIndirectA(pLogFont));
        return m_hObject;
    }
    BOOL GetLogFont(LOGFONTA* pLogFont) const
    {
        return ::GetObjectA(m_hObject, sizeof(LOGFONTA), pLogFont) == sizeof(LOGFONTA);
    }
};

class CBitmap : public CGdiObject<HBITMAP>
{
public:
    CBitmap() = default;
    explicit CBitmap(HBITMAP h) : CGdiObject<HBITMAP>(h) {}
    HBITMAP LoadBitmap(HINSTANCE hInstance, UINT nID)
    {
        Attach(::LoadBitmapA(hInstance, MAKEINTRESOURCEA(nID)));
        return m_hObject;
    }
    HBITMAP CreateCompatibleBitmap(HDC hDC, int cx, int cy)
    {
        Attach(::CreateCompatibleBitmap(hDC, cx, cy));
        return m_hObject;
    }
    BOOL GetSize(SIZE& size) const
    {
        BITMAP bm;
        if (::GetObjectA(m_hObject, sizeof(bm), &bm) != sizeof(bm))
            return FALSE;
        size.cx = bm.bmWidth;
        size.cy = bm.bmHeight;
        return TRUE;
    }
};

class CBrush : public CGdiObject<HBRUSH>
{
public:
    CBrush() = default;
    explicit CBrush(HBRUSH h) : CGdiObject<HBRUSH>(h) {}
    HBRUSH CreateSolidBrush(COLORREF cr)
    {
        Attach(::CreateSolidBrush(cr));
        return m_hObject;
    }
};

class CPen : public CGdiObject<HPEN>
{
public:
    CPen() = default;
    explicit CPen(HPEN h) : CGdiObject<HPEN>(h) {}
    HPEN CreatePen(int nStyle, int nWidth, COLORREF cr)
    {
        Attach(::CreatePen(nStyle, nWidth, cr));
        return m_hObject;
    }
};

class CDCHandle
{
public:
    HDC m_hDC;

    CDCHandle(HDC hDC = NULL) : m_hDC(hDC) {}
    operator HDC() const { return m_hDC; }
    bool IsNull() const { return m_hDC == NULL; }

    HGDIOBJ SelectObject(HGDIOBJ hObject) { return ::SelectObject(m_hDC, hObject); }
    HFONT SelectFont(HFONT hFont) { return (HFONT)::SelectObject(m_hDC, hFont); }
    HBITMAP SelectBitmap(HBITMAP hBitmap) { return (HBITMAP)::SelectObject(m_hDC, hBitmap); }
    HBRUSH SelectBrush(HBRUSH hBrush) { return (HBRUSH)::SelectObject(m_hDC, hBrush); }
    HPEN SelectPen(HPEN hPen) { return (HPEN)::SelectObject(m_hDC, hPen); }
    COLORREF SetTextColor(COLORREF cr) { return ::SetTextColor(m_hDC, cr); }
    COLORREF SetBkColor(COLORREF cr) { return ::SetBkColor(m_hDC, cr); }
    int SetBkMode(int nMode) { return ::SetBkMode(m_hDC, nMode); }
    int DrawText(const char* pszText, int cchText, RECT* pRect, UINT uFormat)
    {
        return ::DrawTextA(m_hDC, pszText, cchText, pRect, uFormat);
    }
    BOOL TextOut(int x, int y, const char* pszText, int cchText)
    {
        return ::TextOutA(m_hDC, x, y, pszText, cchText);
    }
    BOOL FillRect(const RECT* pRect, HBRUSH hBrush) { return ::FillRect(m_hDC, pRect, hBrush) != 0; }
    BOOL FillSolidRect(const RECT* pRect, COLORREF cr)
    {
        COLORREF old = ::SetBkColor(m_hDC, cr);
        BOOL done = ::ExtTextOutA(m_hDC, 0, 0, ETO_OPAQUE, pRect, NULL, 0, NULL);
        ::SetBkColor(m_hDC, old);
        return done;
    }
    BOOL DrawFocusRect(const RECT* pRect) { return ::DrawFocusRect(m_hDC, pRect); }
    BOOL Rectangle(int x1, int y1, int x2, int y2) { return ::Rectangle(m_hDC, x1, y1, x2, y2); }
    BOOL BitBlt(int x, int y, int cx, int cy, HDC hSrcDC, int xSrc, int ySrc, DWORD dwRop)
    {
        return ::BitBlt(m_hDC, x, y, cx, cy, hSrcDC, xSrc, ySrc, dwRop);
    }
    BOOL GetTextExtent(const char* pszText, int cchText, SIZE* pSize) const
    {
        return ::GetTextExtentPoint32A(m_hDC, pszText, cchText, pSize);
    }
    int SaveDC() { return ::SaveDC(m_hDC); }
    BOOL RestoreDC(int nSaved) { return ::RestoreDC(m_hDC, nSaved); }
};

// BeginPaint/EndPaint of a window's WM_PAINT.
class CPaintDC : public CDCHandle
{
public:
    HWND m_hWnd;
    PAINTSTRUCT m_ps;

    explicit CPaintDC(HWND hWnd) : m_hWnd(hWnd) { m_hDC = ::BeginPaint(hWnd, &m_ps); }
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;
    ~CPaintDC() { ::EndPaint(m_hWnd, &m_ps); }
};

// The client area's DC, or the screen's for a NULL window.
class CClientDC : public CDCHandle
{
public:
    HWND m_hWnd;

    explicit CClientDC(HWND hWnd) : m_hWnd(hWnd) { m_hDC = ::GetDC(hWnd); }
    CClientDC(const CClientDC&) = delete;
    CClientDC& operator=(const CClientDC&) = delete;
    ~CClientDC()
    {
        if (m_hDC != NULL)
            ::ReleaseDC(m_hWnd, m_hDC);
    }
};

// A memory DC compatible with hDC.
class CMemoryDC : public CDCHandle
{
public:
    explicit CMemoryDC(HDC hDC) { m_hDC = ::CreateCompatibleDC(hDC); }
    CMemoryDC(const CMemoryDC&) = delete;
    CMemoryDC& operator=(const CMemoryDC&) = delete;
    ~CMemoryDC()
    {
        if (m_hDC != NULL)
            ::DeleteDC(m_hDC);
    }
};
