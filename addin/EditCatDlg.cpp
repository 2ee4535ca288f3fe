#include <windows.h>
#include <commctrl.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "EditCatDlg.h"
#include "LanguageSettings.h"
#include "StoreSink.h"
#include "helpers.h"
#include "trace.h"

namespace {

// Fallback names of the colours, for a language file that lacks one: the icon beside
// the name still shows the colour.
void FallbackColorName(CatColor color, char (&name)[32])
{
    if (color < 0)
        lstrcpynA(name, "ID_COLOR_NONE", sizeof(name));
    else
        wsprintfA(name, "ID_COLOR_%02ld", (long)color);
}

}  // namespace

CEditCatDlg::CEditCatDlg(_Application* pApplication)
    : m_bInputChanged(0),
      m_ImageList(NULL),
      m_pApplication(pApplication),
      m_hrLoad(S_OK),
      m_bListDamaged(FALSE),
      m_ulNamesLeftOut(0),
      m_nProgramChange(0),
      m_bImageListHanded(FALSE)
{
    if (m_pApplication == NULL)
        TRACE(TRACE_ERROR, "m_pApplication == NULL. Should not happen.\n");
    else
        m_pApplication->AddRef();
}

CEditCatDlg::~CEditCatDlg()
{
    if (m_pApplication != NULL) {
        m_pApplication->Release();
        m_pApplication = NULL;
    }
    // Once handed to the list view, the image list went with it.
    if (m_ImageList != NULL && !m_bImageListHanded)
        ImageList_Destroy(m_ImageList);
    m_ImageList = NULL;
}

// ---- Opening ----

LRESULT CEditCatDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    m_CatListView.SubclassWindow(GetDlgItem(IDC_EDITCAT_LIST));
    m_CatComboBox.SubclassWindow(GetDlgItem(IDC_EDITCAT_COLOR));

    InitIconList(m_ImageList);
    if (m_ImageList != NULL && m_CatListView.m_hWnd != NULL) {
        // Without LVS_SHAREIMAGELISTS the list view destroys the list with itself.
        ListView_SetImageList(m_CatListView.m_hWnd, m_ImageList, LVSIL_SMALL);
        m_bImageListHanded = TRUE;
    }
    ListView_SetExtendedListViewStyle(m_CatListView.m_hWnd,
                                      LVS_EX_FULLROWSELECT | LVS_EX_SUBITEMIMAGES);
    m_CatComboBox.SetColorItemHeight();

    char* pszColumnName = NULL;
    char* pszColumnColor = NULL;
    HRESULT hrName = GetLanguageText(&pszColumnName, 14);
    if (FAILED(hrName))
        TRACE(TRACE_ERROR, "GetLanguageText(id=%d) failed: hr = 0x%08lx\n", 14, (long)hrName);
    HRESULT hrColor = GetLanguageText(&pszColumnColor, 15);
    if (FAILED(hrColor))
        TRACE(TRACE_ERROR, "GetLanguageText(id=%d) failed: hr = 0x%08lx\n", 15, (long)hrColor);
    if (FAILED(hrName) || FAILED(hrColor))
        ShowLanguageError(m_hWnd);

    SetLanguageTexts();

    RECT rc = {};
    m_CatListView.GetWindowRect(&rc);
    char empty[] = "";
    LVCOLUMNA column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = pszColumnName ? pszColumnName : empty;
    column.cx = (rc.right - rc.left) - 100;
    column.iSubItem = 0;
    ListView_InsertColumn(m_CatListView.m_hWnd, 0, &column);
    column.pszText = pszColumnColor ? pszColumnColor : empty;
    column.cx = 80;
    column.iSubItem = 1;
    ListView_InsertColumn(m_CatListView.m_hWnd, 1, &column);

    LoadCategories();
    FitColorComboBox();

    HRESULT hr = RefreshAllControls(TRUE);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "RefreshAllControls() failed. hr = %08x", (unsigned)hr);

    if (!CanSave())
        ShowTextBox(m_hrLoad == MAPI_E_NOT_FOUND ? 80 : TEXT_LIST_NOT_READABLE, MB_ICONHAND);

    free(pszColumnName);
    free(pszColumnColor);
    return TRUE;
}

HRESULT CEditCatDlg::SetLanguageTexts()
{
    BOOL failed = FALSE;
    char* pszCaption = NULL;
    HRESULT hr = GetLanguageText(&pszCaption, 13);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetLanguageText(id=%d) failed: hr = 0x%08lx\n", 13, (long)hr);
        SetWindowText("");
        failed = TRUE;
    } else {
        SetWindowText(pszCaption ? pszCaption : "");
    }
    free(pszCaption);

    static const struct
    {
        int id;
        long text;
        const char* key;
    } s_controls[] = {
        {IDC_EDITCAT_ADD, 16, "ID_ADD_CATEGORY"},
        {IDC_EDITCAT_DELETE, 17, "ID_DELETE_CATEGORY"},
        {IDOK, 18, "ID_OK"},
        {IDCANCEL, 19, "ID_CANCEL"},
        {IDC_EDITCAT_STATIC_COLOR, 20, "ID_STATIC_COLOR"},
        {IDC_EDITCAT_STATIC_NAME, 21, "ID_STATIC_CATEGORY"},
    };
    for (const auto& control : s_controls) {
        if (FAILED(SetWindowLanguageText(GetDlgItem(control.id), control.text, control.key)))
            failed = TRUE;
    }
    if (failed)
        ShowLanguageError(m_hWnd);
    return failed ? E_FAIL : S_OK;
}

BOOL CEditCatDlg::InitIconList(HIMAGELIST& hImageList)
{
    hImageList = ImageList_Create(16, 16, ILC_COLOR24, CAT_COLOR_IMAGES, 0);
    if (hImageList == NULL) {
        TRACE(TRACE_ERROR, "ImageList_Create() failed.\n");
        return TRUE;
    }
    for (int image = 0; image < CAT_COLOR_IMAGES; ++image) {
        HICON icon = LoadCatColorIcon(image);
        if (icon == NULL || ImageList_AddIcon(hImageList, icon) == -1)
            TRACE(TRACE_ERROR, "Colour icon %u could not be added.\n", g_uCatColorIcons[image]);
        if (icon)
            DestroyIcon(icon);
    }
    return TRUE;
}

HRESULT CEditCatDlg::LoadCategories()
{
    InitColorComboBox();
    SetNameText("");
    m_CatComboBox.SetCurSel(0);

    m_bListDamaged = FALSE;
    m_ulNamesLeftOut = 0;
    HRESULT hr = m_CatHandler.InterpretBody(m_pApplication, &m_ulNamesLeftOut);
    m_hrLoad = FAILED(hr) ? hr : S_OK;
    if (SUCCEEDED(hr)) {
        HRESULT hrList = InitCategoryList();
        if (FAILED(hrList))
            TRACE(TRACE_ERROR, "InitCategoryList() failed. hr=0x%08x\n", (unsigned)hrList);
        return hr;
    }
    TRACE(TRACE_ERROR, "InterpretBody() failed. hr=%08x\n", (unsigned)hr);
    if (hr == MAPI_E_CORRUPT_DATA) {
        // The categories before the damaged line are shown; OK asks before it writes
        // them over the whole list.
        m_bListDamaged = TRUE;
        HRESULT hrList = InitCategoryList();
        if (FAILED(hrList))
            TRACE(TRACE_ERROR, "InitCategoryList() failed. hr=0x%08x\n", (unsigned)hrList);
        return S_OK;
    }
    // Whatever a failed read left in the set is not the list: show nothing, save nothing.
    m_CatHandler.ClearCats();
    InitCategoryList();
    return hr;
}

HRESULT CEditCatDlg::InitColorComboBox()
{
    HRESULT hr = S_OK;
    BOOL nameMissing = FALSE;
    m_CatComboBox.ResetContent();
    for (CatColor color = -1; color < 25; ++color) {
        char* name = NULL;
        HRESULT hrName = CatColor2LPTSTR(color, &name);
        char fallback[32];
        const char* text = name;
        if (FAILED(hrName) || name == NULL) {
            TRACE(TRACE_ERROR, "CatColor2LPTSTR() failed: hr = 0x%08lx\n", (long)hrName);
            // Every colour keeps its entry, so entry k stays colour k - 1.
            FallbackColorName(color, fallback);
            text = fallback;
            nameMissing = TRUE;
        }
        int index = m_CatComboBox.AddString(text);
        free(name);
        if (index == CB_ERR || index == CB_ERRSPACE) {
            hr = E_FAIL;
            TRACE(TRACE_ERROR, "m_CatComboBox.AddString() failed: hr = 0x%08lx\n", (long)hr);
            break;
        }
    }
    if (nameMissing)
        ShowLanguageError(m_hWnd);
    return hr;
}

// Colour names differ in length by language: the combo grows to the left, taking the room
// from the name field, until its longest name shows in full, and its drop-down list is
// made as wide as the names need.
void CEditCatDlg::FitColorComboBox()
{
    HWND combo = m_CatComboBox.m_hWnd;
    int itemWidth = m_CatComboBox.GetWidestItemWidth();
    COMBOBOXINFO info = {};
    info.cbSize = sizeof(info);
    if (combo == NULL || itemWidth == 0 || !::GetComboBoxInfo(combo, &info))
        return;
    RECT rcCombo;
    ::GetWindowRect(combo, &rcCombo);
    ::MapWindowPoints(NULL, m_hWnd, (POINT*)&rcCombo, 2);
    int fieldWidth = info.rcItem.right - info.rcItem.left;
    int grow = itemWidth - fieldWidth;
    if (grow > 0) {
        HWND name = GetDlgItem(IDC_EDITCAT_NAME);
        HWND nameLabel = GetDlgItem(IDC_EDITCAT_STATIC_NAME);
        HWND colorLabel = GetDlgItem(IDC_EDITCAT_STATIC_COLOR);
        RECT rcName;
        ::GetWindowRect(name, &rcName);
        ::MapWindowPoints(NULL, m_hWnd, (POINT*)&rcName, 2);
        // The name field keeps at least half its width.
        int spare = (rcName.right - rcName.left) / 2;
        if (grow > spare)
            grow = spare;
        MoveBy(combo, -grow, grow);
        MoveBy(colorLabel, -grow, grow);
        MoveBy(name, 0, -grow);
        MoveBy(nameLabel, 0, -grow);
    }
    ::GetWindowRect(combo, &rcCombo);
    int listWidth = itemWidth + ::GetSystemMetrics(SM_CXVSCROLL) + 2 * ::GetSystemMetrics(SM_CXBORDER);
    if (listWidth > rcCombo.right - rcCombo.left)
        m_CatComboBox.SendMessage(CB_SETDROPPEDWIDTH, listWidth);
}

// Moves a child dx pixels to the right and makes it dWidth pixels wider.
void CEditCatDlg::MoveBy(HWND hChild, int dx, int dWidth)
{
    RECT rc;
    if (hChild == NULL || !::GetWindowRect(hChild, &rc))
        return;
    ::MapWindowPoints(NULL, m_hWnd, (POINT*)&rc, 2);
    ::SetWindowPos(hChild, NULL, rc.left + dx, rc.top, rc.right - rc.left + dWidth, rc.bottom - rc.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

HRESULT CEditCatDlg::InitCategoryList()
{
    HWND list = m_CatListView.m_hWnd;
    HRESULT hr = S_OK;
    ++m_nProgramChange;
    // Painted once when the list is whole: a list of thousands redrawn per item took minutes.
    CRedrawOff redrawOff(list);
    ListView_DeleteAllItems(list);
    ULONG count = 0;
    m_CatHandler.GetCatCount(&count);
    ListView_SetItemCount(list, (int)count);
    for (ULONG i = 0; i < count; ++i) {
        CatElement element = {NULL, -1};
        HRESULT hrItem = m_CatHandler.GetCatItem(i, &element);
        if (FAILED(hrItem) || element.pszName == NULL) {
            TRACE(TRACE_ERROR, "m_CatHandler.GetCatItem() failed: hr = 0x%08lx\n", (long)hrItem);
            continue;
        }
        LVITEMA item = {};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        item.iItem = (int)i;
        item.iSubItem = 0;
        item.pszText = element.pszName;
        item.iImage = -1;
        int index = ListView_InsertItem(list, &item);
        if (index == -1) {
            hr = E_FAIL;
            TRACE(TRACE_ERROR, "m_CatListView.InsertItem() failed. pName=%s\n", element.pszName);
            free(element.pszName);
            continue;
        }
        LVITEMA sub = {};
        sub.mask = LVIF_IMAGE;
        sub.iItem = index;
        sub.iSubItem = 1;
        sub.iImage = (int)element.lColor + 1;
        free(element.pszName);
        if (!ListView_SetItem(list, &sub)) {
            hr = E_FAIL;
            TRACE(TRACE_ERROR, "m_CatListView.SetItem() failed.\n");
            break;
        }
        hr = S_OK;
    }
    --m_nProgramChange;
    return hr;
}

// ---- Showing and refreshing ----

void CEditCatDlg::SetNameText(const char* pszText)
{
    ++m_nProgramChange;
    SetDlgItemText(IDC_EDITCAT_NAME, pszText);
    --m_nProgramChange;
}

HRESULT CEditCatDlg::ShowSelectedCategory()
{
    int selected = ListView_GetNextItem(m_CatListView.m_hWnd, -1, LVNI_SELECTED);
    if (selected == -1) {
        SetNameText("");
        m_CatComboBox.SetCurSel(0);
        return S_OK;
    }
    CatElement element = {NULL, -1};
    HRESULT hr = m_CatHandler.GetCatItem((ULONG)selected, &element);
    if (FAILED(hr) || element.pszName == NULL) {
        TRACE(TRACE_ERROR, "m_CatHandler.GetCatItem() failed: hr = 0x%08lx\n", (long)hr);
        return FAILED(hr) ? hr : E_FAIL;
    }
    SetNameText(element.pszName);
    m_CatComboBox.SetCurSel((int)element.lColor + 1);
    m_bInputChanged = 0;
    free(element.pszName);
    return S_OK;
}

HRESULT CEditCatDlg::RefreshAllControls(BOOL bFromSelection)
{
    HRESULT hr = S_OK;
    if (bFromSelection)
        hr = ShowSelectedCategory();
    BOOL canSave = CanSave();
    HWND name = GetDlgItem(IDC_EDITCAT_NAME);
    BOOL haveName = ::GetWindowTextLengthA(name) > 0;
    BOOL selected = ListView_GetNextItem(m_CatListView.m_hWnd, -1, LVNI_SELECTED) != -1;
    ::EnableWindow(GetDlgItem(IDC_EDITCAT_ADD), canSave && m_bInputChanged && haveName);
    ::EnableWindow(GetDlgItem(IDC_EDITCAT_DELETE), canSave && selected);
    if (!canSave) {
        // A list that could not be read is shown empty and cannot be changed.
        ::EnableWindow(name, FALSE);
        m_CatComboBox.EnableWindow(FALSE);
        ::EnableWindow(GetDlgItem(IDOK), FALSE);
    }
    return hr;
}

// ---- User input ----

LRESULT CEditCatDlg::OnCategoryListItemChanged(int, LPNMHDR, BOOL&)
{
    if (m_nProgramChange > 0)
        return 0;
    m_bInputChanged = 0;
    RefreshAllControls(TRUE);
    return 0;
}

LRESULT CEditCatDlg::OnChangeCategoryName(WORD, WORD, HWND hWndCtl, BOOL&)
{
    if (m_nProgramChange > 0 || ::GetFocus() != hWndCtl)
        return 0;
    m_bInputChanged = 1;
    RefreshAllControls(FALSE);
    return 0;
}

LRESULT CEditCatDlg::OnSelChangeColor(WORD, WORD, HWND hWndCtl, BOOL&)
{
    if (m_nProgramChange > 0 || ::GetFocus() != hWndCtl)
        return 0;
    m_bInputChanged = 1;
    RefreshAllControls(FALSE);
    return 0;
}

// Only the set changes: the caller refills the list once for the whole action.
HRESULT CEditCatDlg::RemoveCategory(const char* pszName)
{
    HRESULT hr = m_CatHandler.RemoveCat(pszName, -1);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "m_CatHandler.RemoveCat() failed: hr = 0x%08lx\n", (long)hr);
    return hr;
}

HRESULT CEditCatDlg::AddCategoryFromInput()
{
    HWND field = GetDlgItem(IDC_EDITCAT_NAME);
    int length = ::GetWindowTextLengthA(field);
    std::string name(length + 1, '\0');
    int copied = ::GetWindowTextA(field, &name[0], length + 1);
    name.resize(copied > 0 ? copied : 0);

    int entry = m_CatComboBox.GetCurSel();
    if (entry == CB_ERR)
        return S_FALSE;
    CatColor color = -1;
    long2CatColor((long)entry - 1, &color);

    // The body format cannot carry every name: refuse it before anything changes.
    if (!CCatHandler::IsCarriableName(name.c_str())) {
        TRACE(TRACE_WARNING, "Category name refused: <%s>\n", name.c_str());
        ShowTextBox(TEXT_CATEGORY_NAME_REFUSED, MB_ICONEXCLAMATION);
        return E_INVALIDARG;
    }

    // Adding a name that is there replaces it (new spelling, new colour). Keep the old
    // category to put back if the add fails.
    CatElement previous = {NULL, -1};
    ULONG count = 0;
    m_CatHandler.GetCatCount(&count);
    CatElement probe = {(char*)name.c_str(), color};
    for (ULONG i = 0; i < count; ++i) {
        CatElement element = {NULL, -1};
        if (FAILED(m_CatHandler.GetCatItem(i, &element)) || element.pszName == NULL)
            continue;
        if (m_CatHandler.m_treeCategories.compareElem(element, probe) == 0) {
            previous = element;
            break;
        }
        free(element.pszName);
    }

    RemoveCategory(name.c_str());
    HRESULT hr = m_CatHandler.AddCat(name.c_str(), (long)color);
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "AddCat() failed: hr = 0x%8x\n", (unsigned)hr);
        if (previous.pszName != NULL)
            m_CatHandler.AddCat(previous.pszName, previous.lColor);
        InitCategoryList();
        if (hr == E_INVALIDARG)
            ShowTextBox(TEXT_CATEGORY_NAME_REFUSED, MB_ICONEXCLAMATION);
    } else {
        HRESULT hrList = InitCategoryList();
        if (FAILED(hrList)) {
            TRACE(TRACE_ERROR, "InitCategoryList() failed: hr = 0x%08lx\n", (long)hrList);
        } else {
            m_bInputChanged = 0;
            HRESULT hrRefresh = RefreshAllControls(TRUE);
            if (FAILED(hrRefresh))
                TRACE(TRACE_ERROR, "RefreshAllControls() failed: hr = 0x%08lx\n", (long)hrRefresh);
        }
    }
    free(previous.pszName);
    return hr;
}

LRESULT CEditCatDlg::OnClickedAddCategory(WORD, WORD, HWND, BOOL&)
{
    if (CanSave())
        AddCategoryFromInput();
    GotoDlgCtrl(GetDlgItem(IDC_EDITCAT_NAME));
    return 0;
}

LRESULT CEditCatDlg::OnClickedDeleteCategory(WORD, WORD, HWND, BOOL&)
{
    int selected = ListView_GetNextItem(m_CatListView.m_hWnd, -1, LVNI_SELECTED);
    if (selected != -1) {
        CatElement element = {NULL, -1};
        HRESULT hr = m_CatHandler.GetCatItem((ULONG)selected, &element);
        if (FAILED(hr) || element.pszName == NULL) {
            TRACE(TRACE_ERROR, "m_CatHandler.GetCatItem() failed: hr = 0x%08lx\n", (long)hr);
            return 0;
        }
        hr = m_CatHandler.RemoveCat(element.pszName, element.lColor);
        free(element.pszName);
        if (FAILED(hr)) {
            TRACE(TRACE_ERROR, "m_CatHandler.RemoveCat() failed: hr = 0x%08lx\n", (long)hr);
            return 0;
        }
    }
    InitCategoryList();
    RefreshAllControls(TRUE);
    return 0;
}

// ---- Closing ----

BOOL CEditCatDlg::ListHoldsNamesLeftOut()
{
    // The list as it is now: another user may have saved such a name meanwhile.
    char* body = NULL;
    ULONG leftOut = 0;
    HRESULT hr = m_CatHandler.GetBody(m_pApplication, &body, &leftOut);
    delete[] body;
    if (FAILED(hr)) {
        TRACE(TRACE_ERROR, "GetBody() failed. hr=0x%08x\n", (unsigned)hr);
        return m_ulNamesLeftOut > 0;
    }
    return leftOut > 0;
}

LRESULT CEditCatDlg::OnOK(WORD, WORD, HWND, BOOL&)
{
    if (!CanSave())
        return 0;
    if (ListHoldsNamesLeftOut()) {
        TRACE(TRACE_WARNING, "The shared list holds names this computer cannot hold: not saved.\n");
        ShowTextBox(TEXT_NAMES_NOT_IN_CODE_PAGE, MB_ICONEXCLAMATION);
        EndDialog(IDOK);
        return 0;
    }
    // Pending input is added first; input that cannot be added keeps the dialog open.
    if (::IsWindowEnabled(GetDlgItem(IDC_EDITCAT_ADD))) {
        HRESULT hr = AddCategoryFromInput();
        if (FAILED(hr)) {
            GotoDlgCtrl(GetDlgItem(IDC_EDITCAT_NAME));
            return 0;
        }
    }
    if (m_bListDamaged &&
        ShowTextBox(TEXT_SAVE_DAMAGED_LIST, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) != IDYES)
        return 0;
    HRESULT hr = m_CatHandler.SaveChangesIntoMsg(m_pApplication);
    if (FAILED(hr)) {
        // The edits are still here: the user may try again or cancel.
        TRACE(TRACE_ERROR, "SaveChangesIntoMsg() failed. hr=0x%08x\n", (unsigned)hr);
        ShowTextBox(TEXT_LIST_NOT_SAVED, MB_ICONHAND);
        return 0;
    }
    EndDialog(IDOK);
    return 0;
}

LRESULT CEditCatDlg::OnCancel(WORD, WORD, HWND, BOOL&)
{
    EndDialog(IDCANCEL);
    return 0;
}

// ---- Owner-drawn colour combo and warnings ----

LRESULT CEditCatDlg::OnDrawItem(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    const DRAWITEMSTRUCT* pItem = (const DRAWITEMSTRUCT*)lParam;
    if (wParam != IDC_EDITCAT_COLOR || pItem == NULL) {
        bHandled = FALSE;
        return 0;
    }
    CCategoryColorComboBox::DrawColorItem(pItem, m_ImageList);
    return TRUE;
}

LRESULT CEditCatDlg::OnMeasureItem(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    MEASUREITEMSTRUCT* pItem = (MEASUREITEMSTRUCT*)lParam;
    if (wParam != IDC_EDITCAT_COLOR || pItem == NULL) {
        bHandled = FALSE;
        return 0;
    }
    pItem->itemHeight = 18;
    return TRUE;
}

int CEditCatDlg::ShowTextBox(long lTextID, UINT uType)
{
    char* text = NULL;
    HRESULT hr = GetLanguageText(&text, lTextID);
    if (FAILED(hr))
        TRACE(TRACE_ERROR, "GetLanguageText(id=%d) failed: hr = 0x%08lx\n", (int)lTextID, (long)hr);
    int answer = 0;
    {
        // The dialog's boxes are about the shared list being edited.
        CSharedListBox report(CSharedListBox::REPORT);
        answer = ShowMessageBox(m_hWnd, text, uType);
    }
    free(text);
    return answer;
}
