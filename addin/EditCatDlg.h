// The dialog in which a user edits the shared category list: names and colours, written
// back into the shared-list message on OK.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "CatHandler.h"
#include "CategoryColorComboBox.h"
#include "CategoryListView.h"
#include "DialogImpl.h"
#include "OutlookInterfaces.h"
#include "resource.h"

// Language texts of the dialog's own warnings.
#define TEXT_CATEGORY_NAME_REFUSED   96
#define TEXT_SAVE_DAMAGED_LIST       97
#define TEXT_LIST_NOT_READABLE       98
#define TEXT_LIST_NOT_SAVED          99
#define TEXT_NAMES_NOT_IN_CODE_PAGE  101

class CEditCatDlg : public CDialogImpl<CEditCatDlg>
{
public:
    enum { IDD = IDD_EDIT_CATEGORIES };

    BEGIN_MSG_MAP(CEditCatDlg)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        MESSAGE_HANDLER(WM_DRAWITEM, OnDrawItem)
        MESSAGE_HANDLER(WM_MEASUREITEM, OnMeasureItem)
        COMMAND_ID_HANDLER(IDOK, OnOK)
        COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
        COMMAND_ID_HANDLER(IDC_EDITCAT_DELETE, OnClickedDeleteCategory)
        COMMAND_ID_HANDLER(IDC_EDITCAT_ADD, OnClickedAddCategory)
        NOTIFY_HANDLER(IDC_EDITCAT_LIST, LVN_ITEMCHANGED, OnCategoryListItemChanged)
        COMMAND_HANDLER(IDC_EDITCAT_NAME, EN_CHANGE, OnChangeCategoryName)
        COMMAND_HANDLER(IDC_EDITCAT_COLOR, CBN_SELCHANGE, OnSelChangeColor)
    END_MSG_MAP()

    explicit CEditCatDlg(_Application* pApplication);
    ~CEditCatDlg();

    BOOL m_bInputChanged;
    HIMAGELIST m_ImageList;
    _Application* m_pApplication;
    CCatHandler m_CatHandler;
    CCategoryListView m_CatListView;
    CCategoryColorComboBox m_CatComboBox;

    // What the opening read gave: S_OK, or the read's failure. A list read only up to a
    // damaged line may be saved after the user agrees; a list that could not be read at
    // all is never saved over.
    HRESULT m_hrLoad;
    BOOL m_bListDamaged;
    BOOL CanSave() const { return SUCCEEDED(m_hrLoad) || m_bListDamaged; }
    // Names of the list that this computer's code page cannot hold, left out when it was
    // opened. Saving would drop them for everybody: such a list is never saved over.
    ULONG m_ulNamesLeftOut;
    BOOL ListHoldsNamesLeftOut();

    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnDrawItem(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnMeasureItem(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT OnOK(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnCancel(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnClickedDeleteCategory(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnClickedAddCategory(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnCategoryListItemChanged(int idCtrl, LPNMHDR pnmh, BOOL& bHandled);
    LRESULT OnChangeCategoryName(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);
    LRESULT OnSelChangeColor(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled);

    HRESULT SetLanguageTexts();
    BOOL InitIconList(HIMAGELIST& hImageList);
    HRESULT LoadCategories();
    HRESULT InitColorComboBox();
    HRESULT InitCategoryList();
    HRESULT ShowSelectedCategory();
    HRESULT RefreshAllControls(BOOL bFromSelection);
    HRESULT RemoveCategory(const char* pszName);

private:
    // Widens the colour combo (and its drop-down) until every colour name shows in full.
    void FitColorComboBox();
    void MoveBy(HWND hChild, int dx, int dWidth);
    // Adds the name and colour in the fields; S_FALSE when there was nothing to add.
    HRESULT AddCategoryFromInput();
    // A message box with a language text (empty when the text is missing).
    int ShowTextBox(long lTextID, UINT uType);
    // The field's text set by the program, which is no user input.
    void SetNameText(const char* pszText);

    int m_nProgramChange;
    BOOL m_bImageListHanded;
};
