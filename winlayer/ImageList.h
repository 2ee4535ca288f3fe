// CImageList: a common-control image list handle. It does not own the list: whoever
// keeps it calls Destroy (a list view or tree view given the list may own it instead).
#pragma once

#include <windows.h>
#include <commctrl.h>

class CImageList
{
public:
    HIMAGELIST m_hImageList;

    CImageList(HIMAGELIST hImageList = NULL) : m_hImageList(hImageList) {}
    CImageList& operator=(HIMAGELIST hImageList) { m_hImageList = hImageList; return *this; }
    operator HIMAGELIST() const { return m_hImageList; }
    bool IsNull() const { return m_hImageList == NULL; }

    void Attach(HIMAGELIST hImageList) { m_hImageList = hImageList; }
    HIMAGELIST Detach() { HIMAGELIST h = m_hImageList; m_hImageList = NULL; return h; }

    BOOL Create(int cx, int cy, UINT nFlags, int nInitial, int nGrow)
    {
        if (m_hImageList != NULL)
            return FALSE;
        m_hImageList = ::ImageList_Create(cx, cy, nFlags, nInitial, nGrow);
        return m_hImageList != NULL;
    }
    BOOL Destroy()
    {
        if (m_hImageList == NULL)
            return FALSE;
        BOOL done = ::ImageList_Destroy(m_hImageList);
        m_hImageList = NULL;
        return done;
    }

    // The new image's index, or -1.
    int AddIcon(HICON hIcon) { return ::ImageList_AddIcon(m_hImageList, hIcon); }
    int Add(HBITMAP hBitmap, HBITMAP hMask = NULL) { return ::ImageList_Add(m_hImageList, hBitmap, hMask); }
    int Add(HBITMAP hBitmap, COLORREF crMask) { return ::ImageList_AddMasked(m_hImageList, hBitmap, crMask); }
    int ReplaceIcon(int nImage, HICON hIcon) { return ::ImageList_ReplaceIcon(m_hImageList, nImage, hIcon); }
    BOOL Remove(int nImage) { return ::ImageList_Remove(m_hImageList, nImage); }
    int GetImageCount() const { return ::ImageList_GetImageCount(m_hImageList); }
    BOOL GetIconSize(int& cx, int& cy) const { return ::ImageList_GetIconSize(m_hImageList, &cx, &cy); }
    HICON GetIcon(int nImage, UINT nFlags = ILD_NORMAL) const { return ::ImageList_GetIcon(m_hImageList, nImage, nFlags); }
    BOOL Draw(HDC hDC, int nImage, int x, int y, UINT nStyle = ILD_NORMAL)
    {
        return ::ImageList_Draw(m_hImageList, nImage, hDC, x, y, nStyle);
    }
    COLORREF SetBkColor(COLORREF cr) { return ::ImageList_SetBkColor(m_hImageList, cr); }
};
