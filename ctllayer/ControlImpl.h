// The OLE control interfaces of a window-only ActiveX control, and the composite
// control whose window is a child dialog made from the dialog template T::IDD.
//
//   class CThing : public CComObjectRootEx<CComSingleThreadModel>,
//                  public CComCompositeControl<CThing>,
//                  public IOleObjectImpl<CThing>, ... {
//   public:
//       enum { IDD = 201 };
//       static HINSTANCE GetDialogInstance();         // module holding the template
//       static const CLSID& GetObjectCLSID();
//       BOOL ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD);
//   };
//
// T's ProcessWindowMessage sees every message of the dialog after the composite control's
// own handling (background colour); WM_INITDIALOG arrives with m_hWndCD already set.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <olectl.h>
#include <ocidl.h>

#include "ControlBase.h"
#include "trace.h"

template <class T>
class CComCompositeControl : public CComControlBase
{
public:
    CComCompositeControl() : m_clrBackground(GetSysColor(COLOR_BTNFACE)) { m_bWindowOnly = true; }
    ~CComCompositeControl()
    {
        // The derived object is gone: its handlers must not see the window's last messages.
        if (m_hWndCD != NULL && IsWindow(m_hWndCD)) {
            SetWindowLongPtrA(m_hWndCD, DWLP_USER, 0);
            DestroyWindow(m_hWndCD);
        }
        m_hWndCD = NULL;
    }

    // T's message map (winlayer's BEGIN_MSG_MAP makes it), after the composite control's own.
    virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                      DWORD dwMsgMapID = 0) = 0;

    // The natural extent (HIMETRIC) from the size of the dialog template.
    void CalcExtent(SIZE& size)
    {
        SIZE pixels = {0, 0};
        if (!GetDialogTemplateSize(T::GetDialogInstance(), MAKEINTRESOURCEA(T::IDD), &pixels)) {
            size.cx = size.cy = 0;
            return;
        }
        PixelToHiMetric(&pixels, &size);
    }

    HWND CreateControlWindow(HWND hWndParent, const RECT& rcPos) override
    {
        HWND hWnd = CreateDialogParamA(T::GetDialogInstance(), MAKEINTRESOURCEA(T::IDD), hWndParent,
                                       &CComCompositeControl::DialogProc,
                                       (LPARAM) static_cast<CComCompositeControl*>(this));
        if (hWnd != NULL)
            SetWindowPos(hWnd, NULL, rcPos.left, rcPos.top, rcPos.right - rcPos.left, rcPos.bottom - rcPos.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        return hWnd;
    }

    IOleInPlaceActiveObject* GetInPlaceActiveObject() override
    {
        return static_cast<IOleInPlaceActiveObject*>(static_cast<T*>(this));
    }

    // Paints the dialog and its static controls in the container's ambient background.
    HRESULT SetBackgroundColorFromAmbient()
    {
        OLE_COLOR ambient = 0;
        HRESULT hr = GetAmbientBackColor(&ambient);
        if (FAILED(hr))
            return hr;
        COLORREF color = 0;
        hr = OleTranslateColor(ambient, NULL, &color);
        if (FAILED(hr))
            return hr;
        HBRUSH hBrush = CreateSolidBrush(color);
        if (hBrush == NULL)
            return E_OUTOFMEMORY;
        if (m_hbrBackground != NULL)
            DeleteObject(m_hbrBackground);
        m_hbrBackground = hBrush;
        m_clrBackground = color;
        return S_OK;
    }

protected:
    COLORREF m_clrBackground;

private:
    BOOL ProcessCompositeMessage(UINT uMsg, WPARAM wParam, LPARAM /*lParam*/, LRESULT& lResult)
    {
        switch (uMsg) {
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
            if (m_hbrBackground == NULL)
                return FALSE;
            SetBkColor((HDC)wParam, m_clrBackground);
            lResult = (LRESULT)m_hbrBackground;
            return TRUE;
        case WM_MOUSEACTIVATE:
            // A click into the page makes it the container's active object.
            if (!m_bUIActive && m_bInPlaceActive)
                InPlaceActivate(OLEIVERB_UIACTIVATE, NULL);
            return FALSE;
        }
        return FALSE;
    }

    static void TraceStoppedException(HWND hWnd, UINT uMsg) noexcept
    {
        char szClass[64] = "";
        if (!GetClassNameA(hWnd, szClass, sizeof(szClass)))
            szClass[0] = '\0';
        TRACE(TRACE_ERROR,
              "Message handler failed: exception stopped at the dialog procedure, window class \"%s\", message 0x%04x\n",
              szClass, uMsg);
    }

    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        CComCompositeControl* pThis;
        if (uMsg == WM_INITDIALOG) {
            pThis = reinterpret_cast<CComCompositeControl*>(lParam);
            SetWindowLongPtrA(hWnd, DWLP_USER, (LONG_PTR)pThis);
            pThis->m_hWndCD = hWnd;
        } else {
            pThis = reinterpret_cast<CComCompositeControl*>(GetWindowLongPtrA(hWnd, DWLP_USER));
        }
        if (pThis == NULL)
            return FALSE;

        LRESULT lResult = 0;
        BOOL handled = pThis->ProcessCompositeMessage(uMsg, wParam, lParam, lResult);
        if (!handled) {
            // A handler's exception must not unwind into the system's frames.
            try {
                handled = pThis->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0);
            } catch (...) {
                TraceStoppedException(hWnd, uMsg);
                lResult = 0;
                handled = TRUE;
            }
        }
        if (uMsg == WM_NCDESTROY) {
            SetWindowLongPtrA(hWnd, DWLP_USER, 0);
            if (pThis->m_hWndCD == hWnd)
                pThis->m_hWndCD = NULL;
            // The dialog manager's own clean-up (the dialog's font, say) runs only for
            // a dialog procedure that leaves this message to it.
            return FALSE;
        }
        if (!handled)
            return FALSE;
        switch (uMsg) {
        // These give their result as the procedure's return value.
        case WM_INITDIALOG:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
        case WM_QUERYDRAGICON:
            return (INT_PTR)lResult;
        }
        SetWindowLongPtrA(hWnd, DWLP_MSGRESULT, lResult);
        return TRUE;
    }
};

template <class T>
class IOleObjectImpl : public IOleObject
{
public:
    STDMETHOD(SetClientSite)(IOleClientSite* pClientSite) { return Self()->SetSite(pClientSite); }
    STDMETHOD(GetClientSite)(IOleClientSite** ppClientSite)
    {
        if (ppClientSite == NULL)
            return E_POINTER;
        *ppClientSite = Self()->m_spClientSite;
        if (*ppClientSite != NULL)
            (*ppClientSite)->AddRef();
        return S_OK;
    }
    STDMETHOD(SetHostNames)(LPCOLESTR, LPCOLESTR) { return S_OK; }
    STDMETHOD(Close)(DWORD /*dwSaveOption*/)
    {
        Self()->DeactivateInPlace();
        if (Self()->m_spOleAdviseHolder != NULL)
            Self()->m_spOleAdviseHolder->SendOnClose();
        // A container may rely on Close alone to get its interfaces back.
        Self()->ReleaseContainerSites();
        return S_OK;
    }
    STDMETHOD(SetMoniker)(DWORD, IMoniker*) { return E_NOTIMPL; }
    STDMETHOD(GetMoniker)(DWORD, DWORD, IMoniker** ppmk)
    {
        if (ppmk != NULL)
            *ppmk = NULL;
        return E_NOTIMPL;
    }
    STDMETHOD(InitFromData)(IDataObject*, WINBOOL, DWORD) { return E_NOTIMPL; }
    STDMETHOD(GetClipboardData)(DWORD, IDataObject** ppDataObject)
    {
        if (ppDataObject != NULL)
            *ppDataObject = NULL;
        return E_NOTIMPL;
    }
    STDMETHOD(DoVerb)(LONG iVerb, LPMSG /*lpmsg*/, IOleClientSite* /*pActiveSite*/, LONG /*lindex*/,
                      HWND /*hwndParent*/, LPCRECT lprcPosRect)
    {
        switch (iVerb) {
        case OLEIVERB_PRIMARY:
        case OLEIVERB_SHOW:
        case OLEIVERB_INPLACEACTIVATE:
        case OLEIVERB_UIACTIVATE:
            return Self()->InPlaceActivate(iVerb, lprcPosRect);
        case OLEIVERB_HIDE:
            Self()->DeactivateUI();
            if (Self()->m_hWndCD != NULL)
                ShowWindow(Self()->m_hWndCD, SW_HIDE);
            return S_OK;
        case OLEIVERB_OPEN:
        case OLEIVERB_DISCARDUNDOSTATE:
            return E_NOTIMPL;
        }
        if (iVerb < 0)
            return E_NOTIMPL;
        // An unknown positive verb acts as the primary one.
        HRESULT hr = Self()->InPlaceActivate(OLEIVERB_PRIMARY, lprcPosRect);
        return FAILED(hr) ? hr : OLEOBJ_S_INVALIDVERB;
    }
    STDMETHOD(EnumVerbs)(IEnumOLEVERB** ppEnumOleVerb)
    {
        if (ppEnumOleVerb != NULL)
            *ppEnumOleVerb = NULL;
        return E_NOTIMPL;
    }
    STDMETHOD(Update)() { return S_OK; }
    STDMETHOD(IsUpToDate)() { return S_OK; }
    STDMETHOD(GetUserClassID)(CLSID* pClsid)
    {
        if (pClsid == NULL)
            return E_POINTER;
        *pClsid = T::GetObjectCLSID();
        return S_OK;
    }
    STDMETHOD(GetUserType)(DWORD, LPOLESTR* pszUserType)
    {
        if (pszUserType != NULL)
            *pszUserType = NULL;
        return OLE_S_USEREG;
    }
    STDMETHOD(SetExtent)(DWORD dwDrawAspect, SIZEL* psizel)
    {
        if (dwDrawAspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (psizel == NULL)
            return E_POINTER;
        Self()->m_sizeExtent = *psizel;
        return S_OK;
    }
    STDMETHOD(GetExtent)(DWORD dwDrawAspect, SIZEL* psizel)
    {
        if (dwDrawAspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (psizel == NULL)
            return E_POINTER;
        *psizel = Self()->m_sizeExtent;
        return S_OK;
    }
    STDMETHOD(Advise)(IAdviseSink* pAdvSink, DWORD* pdwConnection)
    {
        if (Self()->m_spOleAdviseHolder == NULL) {
            HRESULT hr = CreateOleAdviseHolder(&Self()->m_spOleAdviseHolder);
            if (FAILED(hr))
                return hr;
        }
        return Self()->m_spOleAdviseHolder->Advise(pAdvSink, pdwConnection);
    }
    STDMETHOD(Unadvise)(DWORD dwConnection)
    {
        if (Self()->m_spOleAdviseHolder == NULL)
            return OLE_E_NOCONNECTION;
        return Self()->m_spOleAdviseHolder->Unadvise(dwConnection);
    }
    STDMETHOD(EnumAdvise)(IEnumSTATDATA** ppenumAdvise)
    {
        if (ppenumAdvise == NULL)
            return E_POINTER;
        *ppenumAdvise = NULL;
        if (Self()->m_spOleAdviseHolder == NULL)
            return E_FAIL;
        return Self()->m_spOleAdviseHolder->EnumAdvise(ppenumAdvise);
    }
    STDMETHOD(GetMiscStatus)(DWORD /*dwAspect*/, DWORD* pdwStatus)
    {
        if (pdwStatus == NULL)
            return E_POINTER;
        *pdwStatus = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
                     OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST;
        return S_OK;
    }
    STDMETHOD(SetColorScheme)(LOGPALETTE*) { return E_NOTIMPL; }

private:
    T* Self() { return static_cast<T*>(this); }
};

template <class T>
class IOleInPlaceObjectWindowlessImpl : public IOleInPlaceObjectWindowless
{
public:
    STDMETHOD(GetWindow)(HWND* phwnd)
    {
        if (phwnd == NULL)
            return E_POINTER;
        *phwnd = Self()->m_hWndCD;
        return *phwnd != NULL ? S_OK : E_FAIL;
    }
    STDMETHOD(ContextSensitiveHelp)(WINBOOL) { return E_NOTIMPL; }
    STDMETHOD(InPlaceDeactivate)() { return Self()->DeactivateInPlace(); }
    STDMETHOD(UIDeactivate)() { return Self()->DeactivateUI(); }
    STDMETHOD(SetObjectRects)(LPCRECT prcPosRect, LPCRECT prcClipRect)
    {
        return Self()->MoveControl(prcPosRect, prcClipRect);
    }
    STDMETHOD(ReactivateAndUndo)() { return E_NOTIMPL; }
    // The control is never windowless: a container has no messages to hand it.
    STDMETHOD(OnWindowMessage)(UINT, WPARAM, LPARAM, LRESULT* plResult)
    {
        if (plResult != NULL)
            *plResult = 0;
        return S_FALSE;
    }
    STDMETHOD(GetDropTarget)(IDropTarget** ppDropTarget)
    {
        if (ppDropTarget != NULL)
            *ppDropTarget = NULL;
        return E_NOTIMPL;
    }

private:
    T* Self() { return static_cast<T*>(this); }
};

template <class T>
class IOleInPlaceActiveObjectImpl : public IOleInPlaceActiveObject
{
public:
    STDMETHOD(GetWindow)(HWND* phwnd)
    {
        if (phwnd == NULL)
            return E_POINTER;
        *phwnd = Self()->m_hWndCD;
        return *phwnd != NULL ? S_OK : E_FAIL;
    }
    STDMETHOD(ContextSensitiveHelp)(WINBOOL) { return E_NOTIMPL; }
    // Keys inside the page move between its controls; Enter, Escape and a Tab that would
    // wrap around go to the container (its OK, Cancel and its next control).
    STDMETHOD(TranslateAccelerator)(LPMSG lpmsg)
    {
        HWND hWnd = Self()->m_hWndCD;
        if (lpmsg == NULL || hWnd == NULL)
            return S_FALSE;
        if (lpmsg->message < WM_KEYFIRST || lpmsg->message > WM_KEYLAST)
            return S_FALSE;
        if (lpmsg->hwnd != hWnd && !IsChild(hWnd, lpmsg->hwnd))
            return S_FALSE;
        if (lpmsg->message == WM_KEYDOWN || lpmsg->message == WM_CHAR) {
            WPARAM key = lpmsg->wParam;
            if (key == VK_RETURN || key == VK_ESCAPE)
                return S_FALSE;
            if (key == VK_TAB && lpmsg->message == WM_KEYDOWN) {
                bool back = GetKeyState(VK_SHIFT) < 0;
                HWND hFirst = GetNextDlgTabItem(hWnd, NULL, FALSE);
                HWND hLast = hFirst != NULL ? GetNextDlgTabItem(hWnd, hFirst, TRUE) : NULL;
                HWND hFocus = GetFocus();
                if (hFirst == NULL || hFocus == (back ? hFirst : hLast))
                    return S_FALSE;
            }
        }
        return IsDialogMessageA(hWnd, lpmsg) ? S_OK : S_FALSE;
    }
    STDMETHOD(OnFrameWindowActivate)(WINBOOL) { return S_OK; }
    STDMETHOD(OnDocWindowActivate)(WINBOOL) { return S_OK; }
    STDMETHOD(ResizeBorder)(LPCRECT, IOleInPlaceUIWindow*, WINBOOL) { return S_OK; }
    STDMETHOD(EnableModeless)(WINBOOL) { return S_OK; }

private:
    T* Self() { return static_cast<T*>(this); }
};

template <class T>
class IOleControlImpl : public IOleControl
{
public:
    STDMETHOD(GetControlInfo)(CONTROLINFO*) { return E_NOTIMPL; }
    STDMETHOD(OnMnemonic)(MSG*) { return E_NOTIMPL; }
    STDMETHOD(OnAmbientPropertyChange)(DISPID) { return S_OK; }
    STDMETHOD(FreezeEvents)(WINBOOL bFreeze)
    {
        if (bFreeze)
            ++Self()->m_nFreezeEvents;
        else if (Self()->m_nFreezeEvents > 0)
            --Self()->m_nFreezeEvents;
        return S_OK;
    }

private:
    T* Self() { return static_cast<T*>(this); }
};

template <class T>
class IViewObjectExImpl : public IViewObjectEx
{
public:
    // The window paints itself; a container that asks for a picture (printing, a
    // preview) gets the page's background.
    STDMETHOD(Draw)(DWORD dwDrawAspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC hdcDraw, LPCRECTL lprcBounds,
                    LPCRECTL, WINBOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR)
    {
        if (dwDrawAspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (hdcDraw == NULL)
            return E_INVALIDARG;
        if (lprcBounds == NULL)
            return E_POINTER;
        RECT rc = {lprcBounds->left, lprcBounds->top, lprcBounds->right, lprcBounds->bottom};
        HBRUSH hBrush = Self()->m_hbrBackground;
        FillRect(hdcDraw, &rc, hBrush != NULL ? hBrush : GetSysColorBrush(COLOR_BTNFACE));
        return S_OK;
    }
    STDMETHOD(GetColorSet)(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** ppColorSet)
    {
        if (ppColorSet != NULL)
            *ppColorSet = NULL;
        return S_FALSE;
    }
    STDMETHOD(Freeze)(DWORD, LONG, void*, DWORD*) { return E_NOTIMPL; }
    STDMETHOD(Unfreeze)(DWORD) { return E_NOTIMPL; }
    STDMETHOD(SetAdvise)(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink)
    {
        if (pAdvSink != NULL)
            pAdvSink->AddRef();
        if (Self()->m_spAdviseSink != NULL)
            Self()->m_spAdviseSink->Release();
        Self()->m_spAdviseSink = pAdvSink;
        Self()->m_dwViewAdviseFlags = advf;
        (void)aspects;
        return S_OK;
    }
    STDMETHOD(GetAdvise)(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink)
    {
        if (pAspects != NULL)
            *pAspects = DVASPECT_CONTENT;
        if (pAdvf != NULL)
            *pAdvf = Self()->m_dwViewAdviseFlags;
        if (ppAdvSink != NULL) {
            *ppAdvSink = Self()->m_spAdviseSink;
            if (*ppAdvSink != NULL)
                (*ppAdvSink)->AddRef();
        }
        return S_OK;
    }
    STDMETHOD(GetExtent)(DWORD dwDrawAspect, LONG, DVTARGETDEVICE*, LPSIZEL lpsizel)
    {
        if (dwDrawAspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (lpsizel == NULL)
            return E_POINTER;
        *lpsizel = Self()->m_sizeExtent;
        return S_OK;
    }
    STDMETHOD(GetRect)(DWORD, LPRECTL) { return E_NOTIMPL; }
    STDMETHOD(GetViewStatus)(DWORD* pdwStatus)
    {
        if (pdwStatus == NULL)
            return E_POINTER;
        *pdwStatus = VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND;
        return S_OK;
    }
    STDMETHOD(QueryHitPoint)(DWORD dwAspect, LPCRECT pRectBounds, POINT ptlLoc, LONG, DWORD* pHitResult)
    {
        if (dwAspect != DVASPECT_CONTENT)
            return E_FAIL;
        if (pRectBounds == NULL || pHitResult == NULL)
            return E_POINTER;
        *pHitResult = PtInRect(pRectBounds, ptlLoc) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
        return S_OK;
    }
    STDMETHOD(QueryHitRect)(DWORD dwAspect, LPCRECT pRectBounds, LPCRECT pRectLoc, LONG, DWORD* pHitResult)
    {
        if (dwAspect != DVASPECT_CONTENT)
            return E_FAIL;
        if (pRectBounds == NULL || pRectLoc == NULL || pHitResult == NULL)
            return E_POINTER;
        RECT both;
        *pHitResult = IntersectRect(&both, pRectBounds, pRectLoc) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
        return S_OK;
    }
    STDMETHOD(GetNaturalExtent)(DWORD dwAspect, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO* pExtentInfo,
                                LPSIZEL pSizel)
    {
        if (dwAspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (pExtentInfo == NULL || pSizel == NULL)
            return E_POINTER;
        if (pExtentInfo->dwExtentMode != DVEXTENT_CONTENT)
            return E_NOTIMPL;
        *pSizel = Self()->m_sizeNatural;
        return S_OK;
    }

private:
    T* Self() { return static_cast<T*>(this); }
};

// A control without persistent properties: loading and saving have nothing to do.
template <class T>
class IPersistStreamInitImpl : public IPersistStreamInit
{
public:
    STDMETHOD(GetClassID)(CLSID* pClassID)
    {
        if (pClassID == NULL)
            return E_POINTER;
        *pClassID = T::GetObjectCLSID();
        return S_OK;
    }
    STDMETHOD(IsDirty)() { return S_FALSE; }
    STDMETHOD(Load)(LPSTREAM pStm) { return pStm != NULL ? S_OK : E_POINTER; }
    STDMETHOD(Save)(LPSTREAM pStm, WINBOOL) { return pStm != NULL ? S_OK : E_POINTER; }
    STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pCbSize)
    {
        if (pCbSize == NULL)
            return E_POINTER;
        pCbSize->QuadPart = 0;
        return S_OK;
    }
    STDMETHOD(InitNew)() { return S_OK; }
};
