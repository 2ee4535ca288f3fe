// The options page hosted the way Outlook hosts it: the Application sink adds it to the
// stand-in options dialog's PropertyPages, the dialog activates it in place, and the
// tests drive its controls, its Dirty/Apply and its buttons.
#include <windows.h>
#include <mapix.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <commctrl.h>

#include <gtest/gtest.h>

#include "AddIn.h"
#include "Application.h"
#include "CatHandler.h"
#include "LanguageSettings.h"
#include "PropPage.h"
#include "Settings.h"
#include "codepage_fixture.h"
#include "dialog_driver.h"
#include "dialog_layout.h"
#include "helpers.h"
#include "lang_fixture.h"
#include "optionsdlg.h"
#include "sandbox.h"
#include "screenshot.h"
#include "standin.h"
#include "typelib_fixture.h"
#include "wine_paths.h"

namespace {

const IID DIID_AppEvents = {0x0006304E, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

std::string LanguageText(long id)
{
    char* text = NULL;
    if (FAILED(GetLanguageText(&text, id)) || !text)
        return std::string();
    std::string copy = text;
    free(text);
    return copy;
}

// Starts the language module on the files of one folder; the machine-wide keys it reads
// are redirected to a key of the test's own for the start.
HRESULT StartLanguages(const std::string& folder, long languageId)
{
    char name[96];
    snprintf(name, sizeof(name), "Software\\TandrelTests\\proppage_lang_%lu", GetCurrentProcessId());
    HKEY root = NULL;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, name, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &root, NULL) != ERROR_SUCCESS)
        return E_FAIL;
    auto set = [root](const char* path, const char* value, const std::string& text) {
        HKEY key = NULL;
        RegCreateKeyExA(root, path, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL);
        RegSetValueExA(key, value, 0, REG_SZ, (const BYTE*)text.c_str(), (DWORD)text.size() + 1);
        RegCloseKey(key);
    };
    set("Software\\Morvane\\Tandrel", "LangDir", folder);
    set("Software\\Morvane\\Languages\\1033", "1033", "English");
    set("Software\\Morvane\\Languages\\1033", "1031", "German");
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, root);
    InitLanguageModule();
    HRESULT hr = LoadLanguageFiles(languageId);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, NULL);
    if (SUCCEEDED(hr))
        SetDefaultLanguageID(languageId);
    RegCloseKey(root);
    RegDeleteTreeA(HKEY_CURRENT_USER, name);
    return hr;
}

std::string SourceLanguages()
{
    return UnixToWine(std::string(TANDREL_SOURCE_DIR) + "/lang");
}

class LanguageEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        standin::RegistrySandbox sandbox;  // the current language id goes nowhere
        ASSERT_EQ(StartLanguages(SourceLanguages(), 1033), S_OK);
        ASSERT_EQ(LanguageText(95), "Tandrel.chm");
    }
    void TearDown() override { CloseLanguageModule(); }
};

testing::Environment* const s_typelib = testing::AddGlobalTestEnvironment(new TypeLibEnvironment);
testing::Environment* const s_language = testing::AddGlobalTestEnvironment(new LanguageEnvironment);

// The folder dialogs: a folder by its path of names below the stores, a message by subject.
HTREEITEM TreeChild(HWND tree, HTREEITEM parent, const std::string& text)
{
    HTREEITEM item = parent ? TreeView_GetChild(tree, parent) : TreeView_GetRoot(tree);
    for (; item != NULL; item = TreeView_GetNextSibling(tree, item)) {
        char buffer[256] = "";
        TVITEMA tvi = {};
        tvi.mask = TVIF_TEXT;
        tvi.hItem = item;
        tvi.pszText = buffer;
        tvi.cchTextMax = sizeof(buffer);
        SendMessageA(tree, TVM_GETITEMA, 0, (LPARAM)&tvi);
        if (text == buffer)
            return item;
    }
    return NULL;
}

bool SelectFolder(HWND dlg, const std::vector<std::string>& path)
{
    HWND tree = GetDlgItem(dlg, IDC_FOLDER_TREE);
    HTREEITEM item = NULL;
    for (size_t i = 0; i < path.size(); ++i) {
        item = TreeChild(tree, item, path[i]);
        if (item == NULL)
            return false;
        if (i + 1 < path.size())
            TreeView_Expand(tree, item, TVE_EXPAND);
    }
    return TreeView_SelectItem(tree, item) != FALSE;
}

bool ChooseMessage(HWND dlg, const std::string& subject)
{
    return SelectListViewItem(GetDlgItem(dlg, IDC_SELECT_MSG_LIST), subject);
}

// The dialog manager shows a modal dialog only once its queue is idle, after the driver's
// step: OK is pressed through its command, as enabled as the dialog left it.
void PressOK(HWND dlg)
{
    EXPECT_TRUE(IsItemEnabled(dlg, IDOK));
    if (IsItemEnabled(dlg, IDOK))
        Answer(dlg, IDOK);
}

std::string StreamText(standin::Message* message)
{
    standin::Bytes stream = message->Binary(PR_ROAMING_XMLSTREAM);
    return std::string(stream.begin(), stream.end());
}

DWORD ReadUpdateMode()
{
    DWORD value = 0xFFFF, size = sizeof(value);
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, REG_TANDREL_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0xFFFF;
    RegQueryValueExA(key, REG_TANDREL_UDPATE_MODE, NULL, NULL, (BYTE*)&value, &size);
    RegCloseKey(key);
    return value;
}

class PropPage : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sandbox.Ok());
        m_buffers = standin::MapiLiveBuffers();
        m_badFrees = standin::MapiBadFrees();
        m_mailbox = m_profile.AddStore("Mailbox", true);
        m_list = m_mailbox->IpmSubtree()->AddFolder("Shared")->AddMessage("Team categories",
                                                                          "Work;3\r\nHome;-1\r\n", "IPM.Post");
        m_config = m_mailbox->Calendar()->AddMessage("c", NULL, CATEGORY_LIST_MESSAGE_CLASS, true);
        m_config->SetBinary(PR_ROAMING_XMLSTREAM, standin::Bytes{'m', 'i', 'n', 'e'});
        m_other = m_list->Parent()->AddMessage("Other list", "Blue;7\r\n", "IPM.Post");
        m_outlook.reset(new standin::Outlook(&m_profile, "12.0.4518.1014"));
        standin::AddConnectionPoint(m_outlook->ApplicationObject(), DIID_AppEvents);
        // What Outlook has alive before the add-in comes: it must be so again at the end.
        m_liveObjects = standin::LiveObjects();
        m_applicationRefs = m_outlook->ApplicationRefs();
        m_addin.reset(new standin::AddinScope(m_outlook->Application()));
        g_Settings.Reset();

        ASSERT_EQ(CComObject<CApplicationSink>::CreateInstance(&m_sink), S_OK);
        m_sink->AddRef();
        ASSERT_EQ(m_sink->Connect(m_outlook->Application()), S_OK);
    }
    void TearDown() override
    {
        m_dialog.reset();
        if (m_sink) {
            m_sink->Disconnect();
            m_sink->Release();
        }
        m_addin.reset();
        EXPECT_EQ(g_ComModule.CanUnloadNow(), S_OK) << "an object of the add-in is still alive";
        EXPECT_EQ(standin::LiveObjects(), m_liveObjects) << "an object of Outlook is still held";
        EXPECT_EQ(m_outlook->ApplicationRefs(), m_applicationRefs) << "Outlook's Application is still held";
        g_Settings.Reset();
        standin::ClearFaults();
        m_outlook.reset();
        // Whatever the page read through MAPI it gave back.
        EXPECT_EQ(standin::MapiLiveBuffers(), m_buffers);
        EXPECT_EQ(standin::MapiBadFrees(), m_badFrees);
    }

    // Stores the settings the page will load: the list (a message of the mailbox), the mode.
    void Configure(long mode, standin::Message* message, standin::Store* store = NULL)
    {
        standin::Bytes key = (store ? store : m_mailbox)->RecordKey();
        standin::Bytes id = message->EntryId();
        SBinary keyBin = {(ULONG)key.size(), key.data()};
        SBinary idBin = {(ULONG)id.size(), id.data()};
        ASSERT_EQ(g_Settings.SetStoreRecordKey(&keyBin), S_OK);
        ASSERT_EQ(g_Settings.SetItemEntryId(&idBin), S_OK);
        ASSERT_EQ(g_Settings.SetAutoUpdateMode(mode), S_OK);
        ASSERT_EQ(g_Settings.SaveSettings(), S_OK);
        g_Settings.Reset();
    }

    // Outlook opens its options dialog: OptionsPagesAdd, then the page is shown.
    void Open()
    {
        m_dialog.reset(new standin::OptionsDialog);
        ASSERT_EQ(m_dialog->RaiseOptionsPagesAdd(m_outlook->ApplicationObject()), 1);
        ASSERT_EQ(m_dialog->PageCount(), 1u);
        ASSERT_EQ(m_dialog->Show(), S_OK);
        m_page = m_dialog->PageWindow(0);
        ASSERT_NE(m_page, nullptr);
    }

    bool Dirty()
    {
        standin::OutlookPropertyPage* page = NULL;
        EXPECT_EQ(m_dialog->PageInterface(0, standin::IID_OutlookPropertyPage, (void**)&page), S_OK);
        VARIANT_BOOL dirty = VARIANT_FALSE;
        if (page) {
            EXPECT_EQ(page->get_Dirty(&dirty), S_OK);
            page->Release();
        }
        return dirty == VARIANT_TRUE;
    }

    HRESULT ApplyPage()
    {
        standin::OutlookPropertyPage* page = NULL;
        HRESULT hr = m_dialog->PageInterface(0, standin::IID_OutlookPropertyPage, (void**)&page);
        if (FAILED(hr))
            return hr;
        hr = page->Apply();
        page->Release();
        return hr;
    }

    long HeldMode()
    {
        long mode = -1;
        g_Settings.GetAutoUpdateMode(&mode);
        return mode;
    }

    void Screenshot(const char* name)
    {
        EXPECT_TRUE(SaveScreenshot(ScreenshotPath(name).c_str(), m_dialog->Window()));
    }

    standin::RegistrySandbox m_sandbox;
    standin::Profile m_profile{"Default"};
    standin::Store* m_mailbox = NULL;
    standin::Message* m_list = NULL;
    standin::Message* m_config = NULL;
    standin::Message* m_other = NULL;
    std::unique_ptr<standin::Outlook> m_outlook;
    std::unique_ptr<standin::AddinScope> m_addin;
    CComObject<CApplicationSink>* m_sink = NULL;
    std::unique_ptr<standin::OptionsDialog> m_dialog;
    HWND m_page = NULL;
    long m_buffers = 0;
    long m_badFrees = 0;
    long m_liveObjects = 0;
    ULONG m_applicationRefs = 0;
};

TEST_F(PropPage, OutlookAddsItUnderItsCaptionAndHostsItInPlace)
{
    Configure(UPDATE_REQUEST, m_list);
    DialogDriver driver;
    Open();
    EXPECT_EQ(m_dialog->Title(0), L"Tandrel");
    EXPECT_EQ(m_dialog->AddResult(0), S_OK);
    // The page's window is dialog 201 inside the container's window, filling it.
    EXPECT_EQ(GetParent(m_page), m_dialog->SiteWindow(0));
    EXPECT_TRUE(IsWindowVisible(m_page));
    EXPECT_EQ(GetWindowLongA(m_page, GWL_STYLE) & (WS_CHILD | WS_CAPTION), WS_CHILD);
    EXPECT_TRUE(GetWindowLongA(m_page, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
    RECT rc;
    GetWindowRect(m_page, &rc);
    EXPECT_EQ(rc.right - rc.left, 1000);
    // Texts come from the language file.
    EXPECT_EQ(ItemText(m_page, 210), LanguageText(0));
    EXPECT_EQ(ItemText(m_page, 208), LanguageText(1));
    EXPECT_EQ(ItemText(m_page, 204), LanguageText(6));
    EXPECT_EQ(ItemText(m_page, 276), LanguageText(12));
    EXPECT_EQ(ItemText(m_page, 207), "Team categories");
    EXPECT_TRUE(IsItemChecked(m_page, 204));
    EXPECT_TRUE(IsItemEnabled(m_page, 225));
    EXPECT_TRUE(IsItemEnabled(m_page, 211));
    // Opened clean, though filling the subject field reported a change on the way.
    EXPECT_FALSE(Dirty());
    EXPECT_GE(m_dialog->StatusChanges(0), 1);
    EXPECT_FALSE(m_dialog->ApplyEnabled());
    EXPECT_TRUE(driver.Windows().empty());
    Screenshot("proppage_hosted");
}

TEST_F(PropPage, AnswersTheControlInterfacesAndNoOthers)
{
    Open();
    const IID answered[] = {IID_IPropPage, IID_IDispatch, IID_IViewObjectEx, IID_IViewObject2, IID_IViewObject,
                            IID_IOleInPlaceObjectWindowless, IID_IOleInPlaceObject, IID_IOleWindow,
                            IID_IOleInPlaceActiveObject, IID_IOleControl, IID_IOleObject,
                            IID_IPersistStreamInit, IID_IPersist, IID_ISupportErrorInfo,
                            standin::IID_OutlookPropertyPage};
    for (const IID& iid : answered) {
        IUnknown* p = NULL;
        EXPECT_EQ(m_dialog->PageInterface(0, iid, (void**)&p), S_OK);
        if (p)
            p->Release();
    }
    const IID refused[] = {IID_IClassFactory, IID_IPersistStorage, IID_IProvideClassInfo, IID_IOleInPlaceSite};
    for (const IID& iid : refused) {
        IUnknown* p = NULL;
        EXPECT_EQ(m_dialog->PageInterface(0, iid, (void**)&p), E_NOINTERFACE);
    }

    ISupportErrorInfo* errorInfo = NULL;
    ASSERT_EQ(m_dialog->PageInterface(0, IID_ISupportErrorInfo, (void**)&errorInfo), S_OK);
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IPropPage), S_OK);
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IOleObject), S_FALSE);
    errorInfo->Release();

    standin::OutlookPropertyPage* page = NULL;
    ASSERT_EQ(m_dialog->PageInterface(0, standin::IID_OutlookPropertyPage, (void**)&page), S_OK);
    BSTR help = NULL;
    long context = 0;
    EXPECT_EQ(page->GetPageInfo(&help, &context), E_NOTIMPL);
    EXPECT_EQ(page->GetPageInfo(NULL, &context), E_POINTER);
    EXPECT_EQ(page->GetPageInfo(&help, NULL), E_POINTER);
    EXPECT_EQ(help, nullptr);
    EXPECT_EQ(page->get_Dirty(NULL), E_POINTER);
    page->Release();

    // Window-only, with the natural extent of dialog 201.
    IOleObject* object = NULL;
    ASSERT_EQ(m_dialog->PageInterface(0, IID_IOleObject, (void**)&object), S_OK);
    DWORD status = 0;
    EXPECT_EQ(object->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    EXPECT_TRUE(status & OLEMISC_SETCLIENTSITEFIRST);
    object->Release();
    IViewObjectEx* view = NULL;
    ASSERT_EQ(m_dialog->PageInterface(0, IID_IViewObjectEx, (void**)&view), S_OK);
    DVEXTENTINFO info = {sizeof(info), DVEXTENT_CONTENT, {0, 0}};
    SIZEL natural = {0, 0};
    EXPECT_EQ(view->GetNaturalExtent(DVASPECT_CONTENT, -1, NULL, NULL, &info, &natural), S_OK);
    view->Release();
    RECT units = {0, 0, 277, 241};
    MapDialogRect(m_page, &units);
    HDC hdc = GetDC(NULL);
    int dpi = GetDeviceCaps(hdc, LOGPIXELSX);
    ReleaseDC(NULL, hdc);
    EXPECT_NEAR(natural.cx, MulDiv(units.right, 2540, dpi), 30);
    EXPECT_NEAR(natural.cy, MulDiv(units.bottom, 2540, dpi), 30);
}

TEST_F(PropPage, ApplicationPropertyHoldsOutlooksApplication)
{
    Open();
    IPropPage* page = NULL;
    ASSERT_EQ(m_dialog->PageInterface(0, IID_IPropPage, (void**)&page), S_OK);
    IDispatch* app = NULL;
    ASSERT_EQ(page->get_Application(&app), S_OK);
    ASSERT_NE(app, nullptr);
    app->Release();
    EXPECT_EQ(page->get_Application(NULL), E_POINTER);
    BSTR caption = NULL;
    EXPECT_EQ(page->get_Caption(&caption), S_OK);
    EXPECT_STREQ(caption, L"Tandrel");
    SysFreeString(caption);

    // An object that is no Outlook Application is refused and traced; nothing is held.
    standin::DispatchObject* other = standin::NewDispatchObject();
    {
        langtest::CapturedLog log(TRACE_ERROR);
        EXPECT_EQ(page->put_Application(standin::AsDispatch(other)), E_NOINTERFACE);
        EXPECT_TRUE(log.Has("QueryInterface() failed. hr=0x80004002"));
    }
    ASSERT_EQ(page->get_Application(&app), S_OK);
    EXPECT_EQ(app, nullptr);
    standin::AsDispatch(other)->Release();
    EXPECT_EQ(page->put_Application(NULL), S_OK);

    // The add-in object can be handed over too; anything else is refused.
    EXPECT_EQ(page->put_AddIn(static_cast<IAddIn*>(m_addin->Get())), S_OK);
    EXPECT_EQ(page->put_AddIn(standin::AsDispatch(m_outlook->ApplicationObject())), E_NOINTERFACE);
    EXPECT_EQ(page->put_AddIn(NULL), S_OK);
    page->Release();
}

TEST_F(PropPage, AmbientBackgroundColourPaintsThePage)
{
    Open();
    HDC hdc = GetDC(m_page);
    IOleControl* control = NULL;
    ASSERT_EQ(m_dialog->PageInterface(0, IID_IOleControl, (void**)&control), S_OK);
    EXPECT_EQ(control->OnAmbientPropertyChange(DISPID_AMBIENT_BACKCOLOR), S_OK);
    HBRUSH brush = (HBRUSH)SendMessageA(m_page, WM_CTLCOLORSTATIC, (WPARAM)hdc, (LPARAM)GetDlgItem(m_page, 206));
    ASSERT_NE(brush, nullptr);
    LOGBRUSH lb = {};
    GetObjectA(brush, sizeof(lb), &lb);
    EXPECT_EQ(lb.lbColor, GetSysColor(COLOR_BTNFACE));  // the site's ambient colour
    EXPECT_EQ(GetBkColor(hdc), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(control->OnAmbientPropertyChange(DISPID_AMBIENT_FONT), S_OK);
    CONTROLINFO info = {sizeof(info), (HACCEL)1, 5, 7};
    EXPECT_EQ(control->GetControlInfo(&info), S_OK);
    EXPECT_EQ(info.hAccel, nullptr);
    EXPECT_EQ(info.cAccel, 0);
    EXPECT_EQ(info.dwFlags, 0u);
    control->Release();
    ReleaseDC(m_page, hdc);
}

TEST_F(PropPage, NoListConfiguredOpensWithoutABox)
{
    DialogDriver driver;
    g_Settings.SetAutoUpdateMode(UPDATE_AUTO);  // what the running add-in held
    Open();
    EXPECT_TRUE(driver.Windows().empty());
    EXPECT_EQ(ItemText(m_page, 207), "");
    EXPECT_FALSE(IsItemEnabled(m_page, 225));
    EXPECT_FALSE(IsItemEnabled(m_page, 211));
    for (int radio : {203, 204, 205})
        EXPECT_TRUE(IsItemEnabled(m_page, radio)) << radio;
    // Nothing could be loaded: the page and the running add-in start from mode 0.
    EXPECT_TRUE(IsItemChecked(m_page, 205));
    EXPECT_EQ(HeldMode(), UPDATE_MANUAL);
    EXPECT_FALSE(Dirty());
}

TEST_F(PropPage, RadioOfTheStoredModeIsChecked)
{
    const struct {
        long mode;
        int radio;
    } cases[] = {{UPDATE_AUTO, 203}, {UPDATE_REQUEST, 204}, {UPDATE_MANUAL, 205}};
    for (const auto& c : cases) {
        Configure(c.mode, m_list);
        Open();
        for (int radio : {203, 204, 205})
            EXPECT_EQ(IsItemChecked(m_page, radio), radio == c.radio) << c.mode << " " << radio;
        m_dialog.reset();
    }
}

TEST_F(PropPage, MessageWithoutSubjectShowsUnnamedElement)
{
    m_list->SetString(PR_SUBJECT_A, "");
    Configure(UPDATE_AUTO, m_list);
    Open();
    EXPECT_EQ(ItemText(m_page, 207), "(unnamed element)");
    m_dialog.reset();
    m_list->RemoveProp(PR_SUBJECT_A);
    Open();
    EXPECT_EQ(ItemText(m_page, 207), "(unnamed element)");
}

TEST_F(PropPage, MissingListGivesText80AndDisablesTheControls)
{
    standin::Store* other = m_profile.AddStore("Public", false);
    standin::Message* elsewhere = other->IpmSubtree()->AddMessage("Elsewhere", "A;1\r\n", "IPM.Post");
    const char* cases[] = {"message deleted", "store gone"};
    for (const char* what : cases) {
        SCOPED_TRACE(what);
        if (std::string(what) == "message deleted") {
            Configure(UPDATE_AUTO, m_list);
            m_list->Delete();
        } else {
            Configure(UPDATE_AUTO, elsewhere, other);
            m_profile.RemoveStore(other);
        }
        DialogDriver driver;
        driver.Then([](HWND box) { Answer(box, IDOK); });
        langtest::CapturedLog log(TRACE_ERROR);
        Open();
        ASSERT_EQ(driver.Windows().size(), 1u);
        EXPECT_EQ(driver.Windows()[0].text, LanguageText(80));
        EXPECT_EQ(driver.Windows()[0].caption, "Tandrel");
        EXPECT_TRUE(log.Has("UpdateSharedCategoryListControl() failed. hr=8004010f"));
        EXPECT_EQ(ItemText(m_page, 207), "");
        for (int id : {225, 211, 203, 204, 205})
            EXPECT_FALSE(IsItemEnabled(m_page, id)) << id;
        EXPECT_FALSE(Dirty());
        m_dialog.reset();
    }
}

TEST_F(PropPage, DamagedListGivesText81AndKeepsTheButtons)
{
    m_list->SetString(PR_BODY_A, "Work;red\r\n");
    Configure(UPDATE_REQUEST, m_list);
    DialogDriver driver;
    driver.Then([](HWND box) { Answer(box, IDOK); });
    Open();
    ASSERT_EQ(driver.Windows().size(), 1u);
    EXPECT_EQ(driver.Windows()[0].text, LanguageText(81));
    EXPECT_TRUE(IsItemEnabled(m_page, 225));
    EXPECT_TRUE(IsItemEnabled(m_page, 211));
    EXPECT_EQ(ItemText(m_page, 207), "Team categories");
    // Nothing was imported.
    EXPECT_EQ(m_config->Binary(PR_ROAMING_XMLSTREAM), (standin::Bytes{'m', 'i', 'n', 'e'}));
}

// Outlook's page site is dual, its members in Outlook's type-library order: the page
// reports changes through OnStatusChange in slot 11 and calls nothing else of it, and it
// adds itself to the collection by name.
TEST_F(PropPage, OpeningAndChangingASettingCallOnlyOnStatusChange)
{
    Configure(UPDATE_REQUEST, m_list);
    Open();
    ASSERT_TRUE(Click(m_page, 203));
    std::vector<int> slots = m_dialog->SiteSlotCalls(0);
    ASSERT_GE(slots.size(), 2u);
    EXPECT_EQ(slots, std::vector<int>(slots.size(), 11));
    EXPECT_EQ((int)slots.size(), m_dialog->StatusChanges(0));
    EXPECT_TRUE(m_dialog->ApplyEnabled());
    EXPECT_EQ(m_dialog->PagesSlotCalls(), (std::vector<int>{5, 6}));  // GetIDsOfNames, Invoke
}

TEST_F(PropPage, RadiosMarkThePageDirtyOnlyForAnotherMode)
{
    Configure(UPDATE_REQUEST, m_list);
    Open();
    m_dialog->ResetStatusChanges();
    ASSERT_TRUE(Click(m_page, 204));  // the held mode
    EXPECT_FALSE(Dirty());
    EXPECT_EQ(m_dialog->StatusChanges(0), 0);
    EXPECT_FALSE(m_dialog->ApplyEnabled());

    ASSERT_TRUE(Click(m_page, 203));
    EXPECT_TRUE(Dirty());
    EXPECT_EQ(m_dialog->StatusChanges(0), 1);
    EXPECT_TRUE(m_dialog->ApplyEnabled());
    EXPECT_EQ(HeldMode(), UPDATE_REQUEST);  // not before Apply

    ASSERT_TRUE(Click(m_page, 204));  // back: stays dirty
    EXPECT_TRUE(Dirty());
}

TEST_F(PropPage, ApplySavesTheModeAndRenewsTheWatch)
{
    Configure(UPDATE_MANUAL, m_list);
    Open();
    EXPECT_EQ(m_mailbox->AdviseCount(), 0);
    const struct {
        int radio;
        long mode;
        int advises;
    } cases[] = {{203, UPDATE_AUTO, 1}, {205, UPDATE_MANUAL, 0}, {204, UPDATE_REQUEST, 1}};
    for (const auto& c : cases) {
        ASSERT_TRUE(Click(m_page, c.radio));
        ASSERT_TRUE(Dirty());
        EXPECT_EQ(m_dialog->ClickApply(), S_OK) << c.mode;
        EXPECT_FALSE(Dirty());
        EXPECT_EQ(HeldMode(), c.mode);
        EXPECT_EQ(ReadUpdateMode(), (DWORD)c.mode);
        EXPECT_EQ(m_mailbox->AdviseCount(), c.advises) << c.mode;
    }
    // The list's identity went to the registry with the mode.
    g_Settings.Reset();
    EXPECT_EQ(g_Settings.LoadSettings(), S_OK);
    EXPECT_EQ(HeldMode(), UPDATE_REQUEST);
}

TEST_F(PropPage, ApplyWithoutACheckedRadioStoresModeZero)
{
    Configure(UPDATE_AUTO, m_list);
    Open();
    for (int radio : {203, 204, 205})
        SendDlgItemMessageA(m_page, radio, BM_SETCHECK, BST_UNCHECKED, 0);
    langtest::CapturedLog log(TRACE_WARNING);
    EXPECT_EQ(ApplyPage(), S_OK);
    EXPECT_TRUE(log.Has("No update option selected\n"));
    EXPECT_EQ(HeldMode(), UPDATE_MANUAL);
    EXPECT_EQ(ReadUpdateMode(), (DWORD)UPDATE_MANUAL);
}

TEST_F(PropPage, ApplyOfAPageThatNeverHadAWindowKeepsTheHeldMode)
{
    Configure(UPDATE_REQUEST, m_list);
    ASSERT_EQ(g_Settings.LoadSettings(), S_OK);
    m_dialog.reset(new standin::OptionsDialog);
    ASSERT_EQ(m_dialog->RaiseOptionsPagesAdd(m_outlook->ApplicationObject()), 1);
    ASSERT_EQ(m_dialog->PageCount(), 1u);
    // No radios to read: the mode is not silently turned to 0.
    EXPECT_EQ(ApplyPage(), S_OK);
    EXPECT_EQ(HeldMode(), UPDATE_REQUEST);
    EXPECT_EQ(ReadUpdateMode(), (DWORD)UPDATE_REQUEST);
    EXPECT_EQ(m_mailbox->AdviseCount(), 1);
}

TEST_F(PropPage, ApplyRenewsTheWatchEvenWhenSavingFails)
{
    Configure(UPDATE_MANUAL, m_list);
    Open();
    ASSERT_TRUE(Click(m_page, 203));
    // The profile's key cannot be had: saving fails, the watch is still set.
    standin::FailCall("IMAPISession::OpenProfileSection", 1, MAPI_E_CALL_FAILED, 100);
    langtest::CapturedLog log(TRACE_ERROR);
    EXPECT_EQ(ApplyPage(), S_OK);
    standin::ClearFaults();
    EXPECT_TRUE(log.Has("SaveSettings() failed: hr="));
    EXPECT_EQ(m_mailbox->AdviseCount(), 1);
    EXPECT_FALSE(Dirty());
}

TEST_F(PropPage, ApplyHandsUpTheFailureOfTheRenewal)
{
    Configure(UPDATE_MANUAL, m_list);
    Open();
    ASSERT_TRUE(Click(m_page, 204));
    standin::FailCall("IMsgStore::Advise", 1, MAPI_E_NO_SUPPORT);
    langtest::CapturedLog log(TRACE_ERROR);
    EXPECT_EQ(ApplyPage(), MAPI_E_NO_SUPPORT);
    EXPECT_TRUE(log.Has("SetSharedCategoriesSink() failed. hr=0x80040102"));
    EXPECT_EQ(ReadUpdateMode(), (DWORD)UPDATE_REQUEST);
}

TEST_F(PropPage, StartUpdateImportsInEveryModeAndSaysSo)
{
    Configure(UPDATE_MANUAL, m_list);
    Open();
    DialogDriver driver;
    driver.Then([](HWND box) { Answer(box, IDOK); });
    ASSERT_TRUE(Click(m_page, 211));
    ASSERT_EQ(driver.Windows().size(), 1u);
    EXPECT_EQ(driver.Windows()[0].text, LanguageText(84));
    standin::Bytes stream = m_config->Binary(PR_ROAMING_XMLSTREAM);
    std::string xml(stream.begin(), stream.end());
    EXPECT_NE(xml.find("Work"), std::string::npos);
    EXPECT_NE(xml.find("Home"), std::string::npos);
    EXPECT_FALSE(Dirty());
}

// A list saved as PR_BODY_W by Outlook's editor on a Unicode store, with a name this
// computer's code page cannot hold: the manual update and the import of a chosen list
// leave that name out, never import a look-alike, and take the others whole.
TEST_F(PropPage, UpdateAndChoiceLeaveOutANameTheCodePageCannotHold)
{
    ASSERT_EQ(GetACP(), 1252u) << "the list is made for code page 1252";
    m_list->SetUnicode(PR_BODY_W, codepagetest::kUnicodeList);
    m_other->SetUnicode(PR_BODY_W, codepagetest::kUnicodeList);
    for (int button : {211, 208}) {
        SCOPED_TRACE(button == 211 ? "update now" : "choose a list");
        m_config->SetBinary(PR_ROAMING_XMLSTREAM, standin::Bytes{'m', 'i', 'n', 'e'});
        Configure(UPDATE_AUTO, m_list);
        Open();
        DialogDriver driver;
        if (button == 208)
            driver.Then([](HWND dlg) {
                EXPECT_TRUE(ChooseMessage(dlg, "Other list"));
                PressOK(dlg);
            });
        else
            driver.Then([](HWND box) { Answer(box, IDOK); });
        langtest::CapturedLog log(TRACE_WARNING);
        ASSERT_TRUE(Click(m_page, button));
        standin::Bytes stream = m_config->Binary(PR_ROAMING_XMLSTREAM);
        CCatHandler imported;
        ASSERT_EQ(imported.ReadCatListFromXML(stream.data(), (ULONG)stream.size()), S_OK);
        ULONG count = 0;
        imported.GetCatCount(&count);
        std::string names;
        for (ULONG i = 0; i < count; ++i) {
            CatElement e = {NULL, 0};
            ASSERT_EQ(imported.GetCatItem(i, &e), S_OK);
            names += std::string(names.empty() ? "" : "|") + e.pszName + ":" + std::to_string(e.lColor);
            free(e.pszName);
        }
        EXPECT_EQ(names, codepagetest::kUnicodeListSet);
        EXPECT_TRUE(codepagetest::HoldsNoAlteredForeignName(std::string(stream.begin(), stream.end())));
        EXPECT_TRUE(log.Has(codepagetest::kForeignNameLeftOut)) << log.Text();
        m_dialog.reset();
    }
}

TEST_F(PropPage, StartUpdateOfADamagedListImportsNothing)
{
    Configure(UPDATE_AUTO, m_list);
    Open();
    m_list->SetString(PR_BODY_A, "Work;x\r\n");
    DialogDriver driver;
    driver.Then([](HWND box) { Answer(box, IDOK); });
    langtest::CapturedLog log(TRACE_ERROR);
    ASSERT_TRUE(Click(m_page, 211));
    ASSERT_EQ(driver.Windows().size(), 1u);
    EXPECT_EQ(driver.Windows()[0].text, LanguageText(81));
    EXPECT_TRUE(log.Has("InterpretBody() failed. hr=8004011b")) << log.Text();
    EXPECT_EQ(m_config->Binary(PR_ROAMING_XMLSTREAM), (standin::Bytes{'m', 'i', 'n', 'e'}));
}

// A manual update that fails tells the user why, and the user's own list stays as it was.
TEST_F(PropPage, FailedStartUpdateTellsTheCauseAndChangesNothing)
{
    standin::Folder* shared = m_list->Parent();
    struct Case {
        const char* what;
        std::function<void()> fault;
        long text;
        const char* trace;
        const char* screenshot;
    } cases[] = {
        {"damaged list", [this] { m_list->SetString(PR_BODY_A, "Work;3\r\nBad;x\r\n"); }, 81,
         "InterpretBody() failed. hr=8004011b", NULL},
        {"list deleted", [this] { m_list->Delete(); }, 80, "InterpretBody() failed. hr=8004010f", NULL},
        {"list unreadable", [] { standin::FailCall("IMessage::GetProps", 1, MAPI_E_CALL_FAILED); }, 100,
         "InterpretBody() failed. hr=", "proppage_update_failed"},
        {"own list not saved", [] { standin::FailCall("IMessage::SaveChanges", 1, MAPI_E_NO_ACCESS); }, 100,
         "ImportIntoOutlook() failed. hr = 80070005", NULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_list = shared->AddMessage("Team categories", "Work;3\r\nHome;-1\r\n", "IPM.Post");
        Configure(UPDATE_MANUAL, m_list);
        Open();
        ASSERT_TRUE(IsItemEnabled(m_page, 211));
        c.fault();
        DialogDriver driver;
        driver.Then([&](HWND box) {
            if (c.screenshot)
                EXPECT_TRUE(SaveScreenshot(ScreenshotPath(c.screenshot).c_str(), box));
            Answer(box, IDOK);
        });
        langtest::CapturedLog log(TRACE_ERROR);
        ASSERT_TRUE(Click(m_page, 211));
        standin::ClearFaults();
        EXPECT_EQ(driver.Windows().size(), 1u) << "the user is told once";
        if (!driver.Windows().empty()) {
            EXPECT_EQ(driver.Windows()[0].caption, "Tandrel");
            EXPECT_EQ(driver.Windows()[0].text, LanguageText(c.text));
        }
        EXPECT_TRUE(log.Has(c.trace)) << log.Text();
        EXPECT_EQ(StreamText(m_config), "mine");
        m_dialog.reset();
    }
}

TEST_F(PropPage, HelpOpensTheFileNamedByText95BesideTheModule)
{
    Open();
    char module[MAX_PATH];
    GetModuleFileNameA(g_hInstance, module, MAX_PATH);
    std::string expected = module;
    expected = expected.substr(0, expected.rfind('\\') + 1) + "Tandrel.chm";
    DeleteFileA(expected.c_str());
    DialogDriver driver;
    langtest::CapturedLog log(TRACE_INFO);
    DWORD start = GetTickCount();
    ASSERT_TRUE(Click(m_page, 276));
    EXPECT_LT(GetTickCount() - start, 5000u);
    // A missing help file shows nothing and hangs nothing.
    EXPECT_TRUE(log.Has("Opening help file \"" + expected + "\"\n")) << log.Text();
    standin::PumpMessages(200);
    EXPECT_TRUE(driver.Windows().empty());
    EXPECT_TRUE(IsWindow(m_page));
}

#ifdef TANDREL_HELP_FILE
TEST_F(PropPage, HelpShowsTheShippedHelpFile)
{
    char module[MAX_PATH];
    GetModuleFileNameA(g_hInstance, module, MAX_PATH);
    std::string beside = module;
    beside = beside.substr(0, beside.rfind('\\') + 1) + "Tandrel.chm";
    ASSERT_TRUE(CopyFileA(UnixToWine(TANDREL_HELP_FILE).c_str(), beside.c_str(), FALSE));
    Open();
    ASSERT_TRUE(Click(m_page, 276));
    HWND viewer = NULL;
    for (int i = 0; i < 100 && viewer == NULL; ++i) {
        standin::PumpMessages(50);
        viewer = FindWindowA("HH Parent", NULL);
    }
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(WindowText(viewer), "Tandrel Help");
    // The viewer has no owner: it outlives the options dialog.
    EXPECT_EQ(GetWindow(viewer, GW_OWNER), nullptr);
    SendMessageA(viewer, WM_CLOSE, 0, 0);
    standin::PumpMessages(100);
    m_dialog.reset();
    DeleteFileA(beside.c_str());
}
#endif

TEST_F(PropPage, HelpDoesNothingWithoutText95)
{
    // A language file with a few texts only: no help file name, and controls without text.
    std::string folder = langtest::TempFolder("sparse_lang");
    langtest::WriteBytes(folder + "\\sparse.lng", langtest::LngFile(1031, {{0, "Gemeinsame Liste"}, {80, "x"}}));
    CloseLanguageModule();
    ASSERT_EQ(StartLanguages(folder, 1031), S_OK);
    Configure(UPDATE_AUTO, m_list);
    {
        DialogDriver driver;
        driver.Then([](HWND box) { Answer(box, IDOK); });  // the language warning
        Open();
        ASSERT_EQ(driver.Windows().size(), 1u);
        EXPECT_TRUE(driver.Windows()[0].messageBox);
        // Shown is the text where there is one, else the control's key.
        EXPECT_EQ(ItemText(m_page, 210), "Gemeinsame Liste");
        EXPECT_EQ(ItemText(m_page, 276), "ID_BUTTON_HELP");
        Screenshot("proppage_missing_texts");

        langtest::CapturedLog log(TRACE_INFO);
        ASSERT_TRUE(Click(m_page, 276));
        EXPECT_FALSE(log.Has("Opening help file"));
        EXPECT_TRUE(log.Has("GetLanguageText(id=95) failed"));
    }
    m_dialog.reset();
    CloseLanguageModule();
    langtest::RemoveFolder(folder);
    ASSERT_EQ(StartLanguages(SourceLanguages(), 1033), S_OK);
}

TEST_F(PropPage, InfoOpensTheAboutBoxOverTheOptionsDialog)
{
    Open();
    HWND owner = NULL;
    bool banner = false;
    DialogDriver driver;
    driver.Then([&](HWND dlg) {
        owner = GetWindow(dlg, GW_OWNER);
        banner = GetDlgItem(dlg, 227) != NULL;
        Answer(dlg, IDOK);
    });
    ASSERT_TRUE(Click(m_page, 275));
    EXPECT_EQ(driver.Pending(), 0u);
    ASSERT_EQ(driver.Windows().size(), 1u);
    EXPECT_FALSE(driver.Windows()[0].messageBox);
    EXPECT_EQ(owner, m_dialog->Window());
    EXPECT_TRUE(banner);
    EXPECT_FALSE(Dirty());
}

TEST_F(PropPage, EditOpensTheEditDialogAndChangesNothingOnThePage)
{
    Configure(UPDATE_AUTO, m_list);
    Open();
    HWND owner = NULL;
    std::string caption;
    DialogDriver driver;
    driver.Then([&](HWND dlg) {
        owner = GetWindow(dlg, GW_OWNER);
        caption = WindowText(dlg);
        Answer(dlg, IDCANCEL);
    });
    ASSERT_TRUE(Click(m_page, 225));
    ASSERT_EQ(driver.Windows().size(), 1u);
    EXPECT_FALSE(driver.Windows()[0].messageBox);
    EXPECT_EQ(owner, m_dialog->Window());
    EXPECT_FALSE(Dirty());
    EXPECT_EQ(m_list->SaveCount(), 0);
    EXPECT_EQ(ItemText(m_page, 207), "Team categories");
}

// The identity the registry holds (the page's choice reaches it on Apply only).
standin::Bytes StoredEntryId()
{
    CSettings stored;
    SBinary* id = NULL;
    if (FAILED(stored.LoadSettings()) || FAILED(stored.GetItemEntryId(&id)) || id == NULL)
        return standin::Bytes();
    standin::Bytes bytes(id->lpb, id->lpb + id->cb);
    FreeSBinary(&id);
    return bytes;
}

TEST_F(PropPage, ChooseInAskModeAsksBeforeImportingAndKeepsTheChoiceOnNo)
{
    Configure(UPDATE_REQUEST, m_list);
    Open();
    DialogDriver driver;
    driver.Then([](HWND dlg) {
        EXPECT_TRUE(ChooseMessage(dlg, "Other list"));
        PressOK(dlg);
    });
    driver.Then([](HWND box) { Answer(box, IDNO); });
    ASSERT_TRUE(Click(m_page, 208));
    EXPECT_EQ(driver.Pending(), 0u);
    ASSERT_EQ(driver.Windows().size(), 2u);
    EXPECT_EQ(driver.Windows()[1].text, LanguageText(85));
    EXPECT_EQ(driver.Windows()[1].owner, nullptr);
    EXPECT_TRUE(driver.Windows()[1].othersDisabled) << "no owner: task-modal";
    EXPECT_EQ(ItemText(m_page, 207), "Other list");
    EXPECT_TRUE(Dirty());
    EXPECT_TRUE(m_dialog->ApplyEnabled());
    EXPECT_EQ(StreamText(m_config), "mine");
    EXPECT_EQ(StoredEntryId(), m_list->EntryId());
    // Apply brings the choice to the registry and the watch to the new message.
    EXPECT_EQ(m_dialog->ClickApply(), S_OK);
    EXPECT_EQ(StoredEntryId(), m_other->EntryId());
    EXPECT_EQ(m_mailbox->AdviseCount(), 1);
}

TEST_F(PropPage, ChooseInAutoModeImportsTheChosenList)
{
    Configure(UPDATE_AUTO, m_list);
    Open();
    DialogDriver driver;
    driver.Then([](HWND dlg) {
        EXPECT_TRUE(ChooseMessage(dlg, "Other list"));
        PressOK(dlg);
    });
    ASSERT_TRUE(Click(m_page, 208));
    EXPECT_EQ(driver.Windows().size(), 1u);
    EXPECT_NE(StreamText(m_config).find("Blue"), std::string::npos);
    EXPECT_EQ(StreamText(m_config).find("Work"), std::string::npos);
    EXPECT_TRUE(Dirty());
}

TEST_F(PropPage, ChoosingADamagedListWarnsWithATaskModalBoxAndImportsNothing)
{
    Configure(UPDATE_AUTO, m_list);
    Open();
    m_other->SetString(PR_BODY_A, "Work;x\r\n");
    DialogDriver driver;
    driver.Then([](HWND dlg) {
        EXPECT_TRUE(ChooseMessage(dlg, "Other list"));
        PressOK(dlg);
    });
    driver.Then([](HWND box) { Answer(box, IDOK); });
    ASSERT_TRUE(Click(m_page, 208));
    EXPECT_EQ(driver.Pending(), 0u);
    ASSERT_EQ(driver.Windows().size(), 2u);
    EXPECT_EQ(driver.Windows()[1].text, LanguageText(81));
    EXPECT_EQ(driver.Windows()[1].owner, nullptr);
    EXPECT_TRUE(driver.Windows()[1].othersDisabled) << "no owner: task-modal";
    EXPECT_EQ(StreamText(m_config), "mine");
}

TEST_F(PropPage, ChoosingAfterAMissingListEnablesTheControlsAgain)
{
    Configure(UPDATE_MANUAL, m_list);
    m_list->Delete();
    DialogDriver driver;
    driver.Then([](HWND box) { Answer(box, IDOK); });  // text 80
    driver.Then([](HWND dlg) {
        EXPECT_TRUE(SelectFolder(dlg, {"Mailbox", "Shared"}));
        EXPECT_TRUE(ChooseMessage(dlg, "Other list"));
        PressOK(dlg);
    });
    Open();
    for (int id : {225, 211, 203, 204, 205})
        ASSERT_FALSE(IsItemEnabled(m_page, id)) << id;
    ASSERT_TRUE(Click(m_page, 208));
    EXPECT_EQ(driver.Pending(), 0u);
    for (int id : {225, 211, 203, 204, 205})
        EXPECT_TRUE(IsItemEnabled(m_page, id)) << id;
    EXPECT_EQ(ItemText(m_page, 207), "Other list");
    EXPECT_EQ(StreamText(m_config), "mine");  // mode 0: chosen, not imported
}

TEST_F(PropPage, ChooseCancelledChangesNothingButLooksAtTheListAgain)
{
    Configure(UPDATE_AUTO, m_list);
    Open();
    ASSERT_TRUE(IsItemEnabled(m_page, 225));
    m_list->Delete();  // meanwhile, by another user
    DialogDriver driver;
    driver.Then([](HWND dlg) { Answer(dlg, IDCANCEL); });
    ASSERT_TRUE(Click(m_page, 208));
    EXPECT_EQ(driver.Windows().size(), 1u);
    EXPECT_FALSE(IsItemEnabled(m_page, 225));
    EXPECT_FALSE(IsItemEnabled(m_page, 211));
    EXPECT_FALSE(Dirty());
    EXPECT_EQ(ItemText(m_page, 207), "Team categories");
}

// A chosen message is held with its store's key or not at all: the entry id of one list
// with the key of another names nothing.
TEST_F(PropPage, ChosenListIsHeldWholeOrNotAtAll)
{
    Configure(UPDATE_MANUAL, m_list);
    ASSERT_EQ(g_Settings.LoadSettings(), S_OK);
    standin::Bytes otherId = m_other->EntryId();
    standin::Bytes key = m_mailbox->RecordKey();
    SBinary otherBin = {(ULONG)otherId.size(), otherId.data()};
    SBinary keyBin = {(ULONG)key.size(), key.data()};
    auto held = []() {
        SBinary* id = NULL;
        EXPECT_EQ(g_Settings.GetItemEntryId(&id), S_OK);
        standin::Bytes bytes = id ? standin::Bytes(id->lpb, id->lpb + id->cb) : standin::Bytes();
        FreeSBinary(&id);
        return bytes;
    };
    EXPECT_EQ(HoldSharedListIdentity(&otherBin, NULL), E_POINTER);
    EXPECT_EQ(held(), m_list->EntryId());
    EXPECT_EQ(HoldSharedListIdentity(NULL, &keyBin), E_POINTER);
    EXPECT_EQ(held(), m_list->EntryId());
    EXPECT_EQ(HoldSharedListIdentity(&otherBin, &keyBin), S_OK);
    EXPECT_EQ(held(), otherId);
    EXPECT_TRUE(IsSharedCategoryListAvailable(m_outlook->Application()));
    // Memory only: the registry still names the old list.
    EXPECT_EQ(StoredEntryId(), m_list->EntryId());
}

TEST_F(PropPage, NewCreatesTheListWithoutImporting)
{
    Open();
    ASSERT_FALSE(IsItemEnabled(m_page, 225));
    std::string question;
    DialogDriver driver;
    driver.Then([](HWND dlg) {
        EXPECT_TRUE(SelectFolder(dlg, {"Mailbox", "Shared"}));
        SetItemText(dlg, IDC_CREATE_CAT_MSG_SUBJECT, "New list");
        PressOK(dlg);
    });
    driver.Then([&](HWND box) {
        question = MessageBoxText(box);
        Answer(box, IDNO);
    });
    ASSERT_TRUE(Click(m_page, 286));
    EXPECT_EQ(driver.Pending(), 0u);
    EXPECT_EQ(question, LanguageText(38));
    standin::Message* created = m_list->Parent()->FindMessage("New list", false);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(ItemText(m_page, 207), "New list");
    EXPECT_TRUE(IsItemEnabled(m_page, 225));
    EXPECT_TRUE(IsItemEnabled(m_page, 211));
    EXPECT_TRUE(Dirty());
    EXPECT_EQ(StreamText(m_config), "mine");
    Screenshot("proppage_after_new");
}

TEST_F(PropPage, NewCancelledChangesNothing)
{
    Configure(UPDATE_REQUEST, m_list);
    Open();
    DialogDriver driver;
    driver.Then([](HWND dlg) { Answer(dlg, IDCANCEL); });
    ASSERT_TRUE(Click(m_page, 286));
    EXPECT_EQ(driver.Windows().size(), 1u);
    EXPECT_FALSE(Dirty());
    EXPECT_TRUE(IsItemEnabled(m_page, 225));
    EXPECT_EQ(ItemText(m_page, 207), "Team categories");
}

TEST_F(PropPage, DeactivatedPageComesBackWithAFreshWindow)
{
    Configure(UPDATE_AUTO, m_list);
    Open();
    IOleInPlaceObject* inPlace = NULL;
    ASSERT_EQ(m_dialog->PageInterface(0, IID_IOleInPlaceObject, (void**)&inPlace), S_OK);
    HWND first = m_page;
    EXPECT_EQ(inPlace->InPlaceDeactivate(), S_OK);
    EXPECT_FALSE(IsWindow(first));
    HWND none = (HWND)1;
    EXPECT_EQ(inPlace->GetWindow(&none), E_FAIL);
    EXPECT_EQ(none, nullptr);

    // The settings changed meanwhile: the new window shows them.
    Configure(UPDATE_MANUAL, m_other);
    IOleObject* object = NULL;
    ASSERT_EQ(m_dialog->PageInterface(0, IID_IOleObject, (void**)&object), S_OK);
    RECT pos = {0, 0, 300, 200};
    EXPECT_EQ(object->DoVerb(OLEIVERB_SHOW, NULL, NULL, 0, m_dialog->SiteWindow(0), &pos), S_OK);
    HWND second = m_dialog->PageWindow(0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetParent(second), m_dialog->SiteWindow(0));
    EXPECT_EQ(ItemText(second, 207), "Other list");
    EXPECT_TRUE(IsItemChecked(second, 205));
    EXPECT_FALSE(Dirty());

    // Moved and hidden as the container says.
    RECT moved = {5, 6, 205, 106};
    EXPECT_EQ(inPlace->SetObjectRects(&moved, &moved), S_OK);
    RECT rc;
    GetWindowRect(second, &rc);
    MapWindowPoints(NULL, m_dialog->SiteWindow(0), (POINT*)&rc, 2);
    EXPECT_EQ(rc.left, 5);
    EXPECT_EQ(rc.bottom - rc.top, 100);
    EXPECT_EQ(object->DoVerb(OLEIVERB_HIDE, NULL, NULL, 0, NULL, NULL), S_OK);
    EXPECT_FALSE(IsWindowVisible(second));
    EXPECT_EQ(object->DoVerb(-42, NULL, NULL, 0, NULL, NULL), E_NOTIMPL);
    object->Release();
    inPlace->Release();
}

TEST_F(PropPage, UiActivationMakesThePageTheFramesActiveObject)
{
    Open();
    EXPECT_EQ(m_dialog->ActiveObject(), nullptr);  // in place only
    IOleObject* object = NULL;
    ASSERT_EQ(m_dialog->PageInterface(0, IID_IOleObject, (void**)&object), S_OK);
    IOleInPlaceActiveObject* mine = NULL;
    ASSERT_EQ(m_dialog->PageInterface(0, IID_IOleInPlaceActiveObject, (void**)&mine), S_OK);
    EXPECT_EQ(object->DoVerb(OLEIVERB_UIACTIVATE, NULL, NULL, 0, NULL, NULL), S_OK);
    EXPECT_EQ(m_dialog->ActiveObject(), mine);
    EXPECT_EQ(GetParent(m_page), m_dialog->SiteWindow(0));  // the same window still
    IOleInPlaceObject* inPlace = NULL;
    ASSERT_EQ(m_dialog->PageInterface(0, IID_IOleInPlaceObject, (void**)&inPlace), S_OK);
    EXPECT_EQ(inPlace->UIDeactivate(), S_OK);
    EXPECT_EQ(m_dialog->ActiveObject(), nullptr);
    EXPECT_TRUE(IsWindow(m_page));
    // A click into the page makes it active again, as in Outlook.
    SendMessageA(m_page, WM_MOUSEACTIVATE, (WPARAM)m_dialog->Window(), MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
    EXPECT_EQ(m_dialog->ActiveObject(), mine);
    inPlace->Release();
    mine->Release();
    object->Release();
}

TEST_F(PropPage, KeysMoveBetweenThePageControlsAndLeaveEnterToOutlook)
{
    Configure(UPDATE_AUTO, m_list);
    Open();
    IOleInPlaceActiveObject* active = NULL;
    ASSERT_EQ(m_dialog->PageInterface(0, IID_IOleInPlaceActiveObject, (void**)&active), S_OK);
    SetFocus(GetDlgItem(m_page, 225));
    ASSERT_EQ(GetFocus(), GetDlgItem(m_page, 225));
    MSG tab = {GetFocus(), WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
    EXPECT_EQ(active->TranslateAccelerator(&tab), S_OK);
    EXPECT_EQ(GetFocus(), GetDlgItem(m_page, 203));  // the checked radio of the group
    MSG enter = {GetFocus(), WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
    EXPECT_EQ(active->TranslateAccelerator(&enter), S_FALSE);
    // Tab from the last control goes on to the options dialog's own controls.
    SetFocus(GetDlgItem(m_page, 276));
    MSG last = {GetFocus(), WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
    EXPECT_EQ(active->TranslateAccelerator(&last), S_FALSE);
    // Keys of other windows are not the page's.
    MSG outside = {m_dialog->Window(), WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
    EXPECT_EQ(active->TranslateAccelerator(&outside), S_FALSE);
    active->Release();
}

// A view advise sink that counts its references.
class CountedAdviseSink : public IAdviseSink
{
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv)
    {
        if (!ppv)
            return E_POINTER;
        *ppv = NULL;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IAdviseSink))
            return E_NOINTERFACE;
        *ppv = static_cast<IAdviseSink*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() { return ++refs; }
    STDMETHOD_(ULONG, Release)() { return --refs; }
    STDMETHOD_(void, OnDataChange)(FORMATETC*, STGMEDIUM*) {}
    STDMETHOD_(void, OnViewChange)(DWORD, LONG) {}
    STDMETHOD_(void, OnRename)(IMoniker*) {}
    STDMETHOD_(void, OnSave)() {}
    STDMETHOD_(void, OnClose)() {}
    ULONG refs = 1;
};

// A container may end a control with IOleObject::Close alone: the page then lets go of
// the in-place site and the view advise sink it was handed.
TEST_F(PropPage, CloseAloneReleasesTheInPlaceSiteAndTheViewSink)
{
    Configure(UPDATE_AUTO, m_list);
    Open();
    CountedAdviseSink sink;
    IViewObject* view = NULL;
    ASSERT_EQ(m_dialog->PageInterface(0, IID_IViewObject, (void**)&view), S_OK);
    ASSERT_EQ(view->SetAdvise(DVASPECT_CONTENT, 0, &sink), S_OK);
    EXPECT_EQ(sink.refs, 2u);
    ULONG siteRefs = m_dialog->SiteReferences(0);
    IOleObject* object = NULL;
    ASSERT_EQ(m_dialog->PageInterface(0, IID_IOleObject, (void**)&object), S_OK);

    EXPECT_EQ(object->Close(OLECLOSE_NOSAVE), S_OK);
    EXPECT_EQ(sink.refs, 1u);
    IAdviseSink* held = (IAdviseSink*)1;
    EXPECT_EQ(view->GetAdvise(NULL, NULL, &held), S_OK);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(m_dialog->SiteReferences(0), siteRefs - 1);  // the in-place site
    object->Release();
    view->Release();
}

TEST_F(PropPage, ClosingTheDialogReleasesThePage)
{
    Configure(UPDATE_AUTO, m_list);
    LONG before = g_ComModule.GetLockCount();
    Open();
    EXPECT_GT(g_ComModule.GetLockCount(), before);
    HWND page = m_page;
    m_dialog->Close();
    EXPECT_FALSE(IsWindow(page));
    EXPECT_EQ(g_ComModule.GetLockCount(), before);
}

TEST_F(PropPage, ControlsByTheirNumbers)
{
    Configure(UPDATE_AUTO, m_list);
    Open();
    layouttest::CheckDialog(m_page, CPropPage::IDD);
    EXPECT_EQ(CPropPage::IDD, 201);
}

}  // namespace
