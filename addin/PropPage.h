// The add-in's tab in Outlook's options dialog: an in-place ActiveX control whose window
// is dialog 201. Outlook calls it as a control and through its PropertyPage interface;
// the page reports changes through Outlook's PropertyPageSite.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>
#include <mapix.h>

#include "ComDispatch.h"
#include "ComObject.h"
#include "ControlImpl.h"
#include "MessageMap.h"
#include "OutlookInterfaces.h"
#include "Tandrel_h.h"
#include "resource.h"

class CPropPage : public CComObjectRootEx<CComSingleThreadModel>,
                  public IDispatchImpl<IPropPage, &LIBID_Tandrel>,
                  public CComCompositeControl<CPropPage>,
                  public IPersistStreamInitImpl<CPropPage>,
                  public IOleControlImpl<CPropPage>,
                  public IOleObjectImpl<CPropPage>,
                  public IOleInPlaceActiveObjectImpl<CPropPage>,
                  public IViewObjectExImpl<CPropPage>,
                  public IOleInPlaceObjectWindowlessImpl<CPropPage>,
                  public ISupportErrorInfo,
                  public CComCoClass<CPropPage, &CLSID_PropPage>,
                  public IDispatchImpl<PropertyPage, &LIBID_Tandrel>
{
public:
    enum { IDD = IDD_PROPPAGE };

    CPropPage();
    virtual ~CPropPage();

    COM_MAP_BEGIN(CPropPage)
        COM_MAP_ENTRY(IPropPage)
        COM_MAP_ENTRY_IID(IID_IDispatch, IPropPage)
        COM_MAP_ENTRY(IViewObjectEx)
        COM_MAP_ENTRY_IID(IID_IViewObject2, IViewObjectEx)
        COM_MAP_ENTRY_IID(IID_IViewObject, IViewObjectEx)
        COM_MAP_ENTRY(IOleInPlaceObjectWindowless)
        COM_MAP_ENTRY_IID(IID_IOleInPlaceObject, IOleInPlaceObjectWindowless)
        COM_MAP_ENTRY_IID(IID_IOleWindow, IOleInPlaceObjectWindowless)
        COM_MAP_ENTRY(IOleInPlaceActiveObject)
        COM_MAP_ENTRY(IOleControl)
        COM_MAP_ENTRY(IOleObject)
        COM_MAP_ENTRY(IPersistStreamInit)
        COM_MAP_ENTRY_IID(IID_IPersist, IPersistStreamInit)
        COM_MAP_ENTRY(ISupportErrorInfo)
        COM_MAP_ENTRY(PropertyPage)
    COM_MAP_END()

    BEGIN_MSG_MAP(CPropPage)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        COMMAND_HANDLER(IDC_PAGE_SHARED_CAT_LIST_NAME, EN_CHANGE, OnChangeSharedCatList)
        COMMAND_HANDLER(IDC_PAGE_RADIO_UPDATE_AUTO, BN_CLICKED, OnClickedRadioUpdateAuto)
        COMMAND_HANDLER(IDC_PAGE_RADIO_UPDATE_REQUEST, BN_CLICKED, OnClickedRadioUpdateRequest)
        COMMAND_HANDLER(IDC_PAGE_RADIO_UPDATE_MANUAL, BN_CLICKED, OnClickedRadioUpdateManual)
        COMMAND_HANDLER(IDC_PAGE_BUTTON_EDIT_CATEGORIES, BN_CLICKED, OnClickedButtonEditCategoryList)
        COMMAND_HANDLER(IDC_PAGE_BUTTON_OPEN, BN_CLICKED, OnClickedButtonOpen)
        COMMAND_HANDLER(IDC_PAGE_BUTTON_NEW, BN_CLICKED, OnClickedButtonNew)
        COMMAND_HANDLER(IDC_PAGE_BUTTON_START_UPDATE, BN_CLICKED, OnClickedButtonStartUpdate)
        COMMAND_HANDLER(IDC_PAGE_BUTTON_INFO, BN_CLICKED, OnClickedButtonInfo)
        COMMAND_HANDLER(IDC_PAGE_BUTTON_HELP, BN_CLICKED, OnClickedButtonHelp)
    END_MSG_MAP()

    // The module that holds dialog 201.
    static HINSTANCE GetDialogInstance();

    // IPropPage
    STDMETHOD(get_Caption)(BSTR* pbstrCaption);
    STDMETHOD(get_Application)(IDispatch** pVal);
    STDMETHOD(put_Application)(IDispatch* newVal);
    STDMETHOD(put_AddIn)(IDispatch* newVal);

    // PropertyPage
    STDMETHOD(GetPageInfo)(BSTR* HelpFile, long* HelpContext);
    STDMETHOD(get_Dirty)(VARIANT_BOOL* Dirty);
    STDMETHOD(Apply)();

    // IOleObject, IOleControl, ISupportErrorInfo
    STDMETHOD(SetClientSite)(IOleClientSite* pClientSite);
    STDMETHOD(GetControlInfo)(CONTROLINFO* pCI);
    STDMETHOD(OnAmbientPropertyChange)(DISPID dispid);
    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid);

    // Handlers of the page window.
    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnChangeSharedCatList(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnClickedRadioUpdateAuto(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnClickedRadioUpdateRequest(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnClickedRadioUpdateManual(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnClickedButtonEditCategoryList(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnClickedButtonOpen(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnClickedButtonNew(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnClickedButtonStartUpdate(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnClickedButtonInfo(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnClickedButtonHelp(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);

private:
    void OnClickedRadioUpdate(WORD wID, HWND hWndCtl);
    HRESULT SetLanguageTexts();
    HRESULT UpdateSharedCategoryListControl();
    HRESULT EnableDependingControls();
    void EnableControl(int id, BOOL bEnable);
    void SetDirty();
    void NotifyStatusChange();
    // A message box with a language text; a missing text is traced and shows no box.
    void ShowTextBox(HWND hOwner, long lTextID, UINT uType);

    PropertyPageSite* m_pPageSite;
    bool m_bDirty;
    bool m_bInitialized;
    IAddIn* m_pAddIn;
    _Application* m_pApplication;
};

// Closes the help windows that the page's help button opened and that are still there;
// the host's own HTML Help windows stay open.
void CloseHelpViewer();

// Makes a chosen message the shared list in g_Settings (memory only): its entry id and
// its store's record key both, or, on any failure, neither.
HRESULT HoldSharedListIdentity(SBinary* pEntryId, SBinary* pRecordKey);
