// The real DLL as Outlook loads it: registered in the prefix, created through its
// ProgID, connected with the stand-in Outlook through IDTExtensibility2, started and shut
// down; its Application sink receives the stand-in's events through the type library.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <mapix.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dialog_driver.h"
#include "english_text.h"
#include "OutlookInterfaces.h"
#include "Settings.h"
#include "Tandrel_h.h"
#include "helpers.h"
#include "registry_dump.h"
#include "sandbox.h"
#include "standin.h"
#include "sync_fixture.h"
#include "codepage_fixture.h"
#include "dll_fixture.h"
#include "trace.h"
#include "wine_paths.h"
#include "folders_fixture.h"

using folderstest::FindListItem;
using folderstest::FindTreeChild;
using folderstest::SelectListItem;
using synctest::BoxAnswerer;

namespace {

typedef HRESULT(STDAPICALLTYPE* CanUnloadFn)();
typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, void**);

HMODULE s_dll = NULL;
CanUnloadFn s_canUnload = NULL;
GetClassObjectFn s_getClassObject = NULL;

testing::Environment* const s_env = testing::AddGlobalTestEnvironment(new dlltest::DllEnvironment("dlladdin"));

std::string LanguageText(long id)
{
    return EnglishText(id);
}

// A top-level dialog of this process with the given caption, or NULL.
struct DialogSearch {
    std::string caption;
    HWND found;
};

BOOL CALLBACK MatchDialog(HWND hwnd, LPARAM lParam)
{
    DialogSearch* s = (DialogSearch*)lParam;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    char cls[64] = "", text[512] = "";
    GetClassNameA(hwnd, cls, sizeof(cls));
    GetWindowTextA(hwnd, text, sizeof(text));
    if (pid == GetCurrentProcessId() && IsWindowVisible(hwnd) && strcmp(cls, "#32770") == 0 && s->caption == text) {
        s->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

HWND FindDialog(const std::string& caption)
{
    DialogSearch search = {caption, NULL};
    EnumWindows(MatchDialog, (LPARAM)&search);
    return search.found;
}

// The screen as a BMP file, for a look at what the user sees.
void SaveScreen(const std::string& path)
{
    HDC screen = GetDC(NULL);
    int w = GetDeviceCaps(screen, HORZRES), h = GetDeviceCaps(screen, VERTRES);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    BITMAPINFOHEADER bi;
    ZeroMemory(&bi, sizeof(bi));
    bi.biSize = sizeof(bi);
    bi.biWidth = w;
    bi.biHeight = h;
    bi.biPlanes = 1;
    bi.biBitCount = 24;
    bi.biCompression = BI_RGB;
    std::vector<BYTE> bits(((w * 3 + 3) & ~3) * h);
    GetDIBits(mem, bmp, 0, h, bits.data(), (BITMAPINFO*)&bi, DIB_RGB_COLORS);
    BITMAPFILEHEADER bf = {0x4D42, (DWORD)(sizeof(bf) + sizeof(bi) + bits.size()), 0, 0, sizeof(bf) + sizeof(bi)};
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(&bf, sizeof(bf), 1, f);
        fwrite(&bi, sizeof(bi), 1, f);
        fwrite(bits.data(), 1, bits.size(), f);
        fclose(f);
    }
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(NULL, screen);
}

// One step of a user at the dialogs: wait for the dialog of that caption, click the
// controls in order (BM_CLICK), and wait until it has gone.
struct UserStep {
    std::string caption;
    std::vector<int> clicks;
    std::string screenshot;  // file name below build/screenshots, or empty
    std::function<void(HWND)> act = nullptr;  // before the clicks
};

class User
{
public:
    explicit User(std::vector<UserStep> steps) : m_steps(steps)
    {
        // An unowned window of the add-in's thread: a task-modal box disables it.
        m_probe = CreateWindowA("STATIC", "probe", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
        m_thread = std::thread([this] { Run(); });
    }
    ~User()
    {
        m_stop = true;
        m_thread.join();
        DestroyWindow(m_probe);
    }
    // What the user saw: the captions in order, and the state of the first dialog.
    std::vector<std::string> seen;
    std::vector<std::string> boxTexts;  // the message text of each message box seen
    std::vector<bool> boxTaskModal;     // each box: without owner, other windows disabled
    bool okDisabledAtFirst = false;
    int radiosCheckedAtFirst = -1;

private:
    void Run()
    {
        for (const UserStep& step : m_steps) {
            HWND dlg = NULL;
            for (int i = 0; i < 500 && !m_stop && !(dlg = FindDialog(step.caption)); ++i)
                Sleep(10);
            if (!dlg)
                return;
            seen.push_back(step.caption);
            if (HWND text = GetDlgItem(dlg, 0xFFFF)) {
                char buffer[1024] = "";
                GetWindowTextA(text, buffer, sizeof(buffer));
                boxTexts.push_back(buffer);
                boxTaskModal.push_back(GetWindow(dlg, GW_OWNER) == NULL && !IsWindowEnabled(m_probe));
            }
            if (seen.size() == 1) {
                okDisabledAtFirst = !IsWindowEnabled(GetDlgItem(dlg, IDOK));
                radiosCheckedAtFirst = 0;
                for (int id : {285, 286, 287})
                    if (SendMessageA(GetDlgItem(dlg, id), BM_GETCHECK, 0, 0) == BST_CHECKED)
                        ++radiosCheckedAtFirst;
            }
            if (!step.screenshot.empty()) {
                Sleep(400);  // painted
                std::string dir = std::string(TANDREL_BUILD_DIR) + "/screenshots";
                CreateDirectoryA(UnixToWine(dir).c_str(), NULL);
                SaveScreen(UnixToWine(dir + "/" + step.screenshot));
            }
            if (step.act)
                step.act(dlg);
            for (int id : step.clicks) {
                HWND control = GetDlgItem(dlg, id);
                if (id == IDCANCEL && (!control || !IsWindowEnabled(control)))
                    PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
                else
                    SendMessageA(control, BM_CLICK, 0, 0);
            }
            for (int i = 0; i < 500 && IsWindow(dlg); ++i)
                Sleep(10);
        }
    }
    std::vector<UserStep> m_steps;
    std::atomic<bool> m_stop{false};
    HWND m_probe = NULL;
    std::thread m_thread;
};

class AddinDll : public testing::Test
{
protected:
    void SetUp() override
    {
        // Every test loads the DLL afresh, as a new Outlook process would.
        ASSERT_EQ(dlltest::LoadedDll(), nullptr);
        s_dll = LoadLibraryA(dlltest::DllPath().c_str());
        ASSERT_NE(s_dll, nullptr) << GetLastError();
        s_canUnload = (CanUnloadFn)(void*)GetProcAddress(s_dll, "DllCanUnloadNow");
        s_getClassObject = (GetClassObjectFn)(void*)GetProcAddress(s_dll, "DllGetClassObject");
        ASSERT_TRUE(s_canUnload && s_getClassObject);
        ASSERT_TRUE(m_sandbox.Ok());
        m_mailbox = m_profile.AddStore("Mailbox", true);
        m_list = m_mailbox->IpmSubtree()->AddFolder("Shared")->AddMessage("Categories", "Work;3\r\n", "IPM.Post");
        m_config = m_mailbox->Calendar()->AddMessage("c", NULL, "IPM.Configuration.CategoryList", true);
        m_config->SetBinary(PR_ROAMING_XMLSTREAM, standin::Bytes{'m', 'i', 'n', 'e'});
        m_outlook.reset(new standin::Outlook(&m_profile, "12.0.4518.1014"));
        standin::AddConnectionPoint(m_outlook->ApplicationObject(), DIID_ApplicationEvents);
        // What Outlook has alive before the add-in comes: it must be so again at the end.
        m_liveObjects = standin::LiveObjects();
        m_applicationRefs = m_outlook->ApplicationRefs();
    }
    void TearDown() override
    {
        if (m_ext) {
            m_ext->Release();
            m_ext = NULL;
        }
        if (s_dll) {
            EXPECT_EQ(s_canUnload(), S_OK) << "an object of the DLL is still alive";
            // COM lets go of a library that can unload; then it is gone from the process.
            CoFreeUnusedLibrariesEx(0, 0);
            FreeLibrary(s_dll);
            s_dll = NULL;
            EXPECT_EQ(dlltest::LoadedDll(), nullptr) << "the DLL stays loaded";
        }
        EXPECT_EQ(standin::LiveObjects(), m_liveObjects) << "an object of Outlook is still held";
        EXPECT_EQ(m_outlook->ApplicationRefs(), m_applicationRefs) << "Outlook's Application is still held";
        standin::ClearFaults();
        m_outlook.reset();
    }

    // Unloads the DLL from the process and loads it again, as a new Outlook would.
    void ReloadDll()
    {
        ASSERT_EQ(s_canUnload(), S_OK);
        CoFreeUnusedLibrariesEx(0, 0);
        FreeLibrary(s_dll);
        s_dll = NULL;
        ASSERT_EQ(dlltest::LoadedDll(), nullptr) << "the DLL stays loaded";
        s_dll = LoadLibraryA(dlltest::DllPath().c_str());
        ASSERT_NE(s_dll, nullptr) << GetLastError();
        s_canUnload = (CanUnloadFn)(void*)GetProcAddress(s_dll, "DllCanUnloadNow");
        s_getClassObject = (GetClassObjectFn)(void*)GetProcAddress(s_dll, "DllGetClassObject");
    }

    // The settings as an earlier session of the add-in would have saved them.
    void StoreSettings(long mode, bool entryId, bool recordKey, bool noFirstRun = false)
    {
        standin::AddinScope scope(m_outlook->Application());
        g_Settings.Reset();
        standin::Bytes id = m_list->EntryId(), key = m_mailbox->RecordKey();
        SBinary idBin = {(ULONG)id.size(), id.data()}, keyBin = {(ULONG)key.size(), key.data()};
        if (entryId)
            g_Settings.SetItemEntryId(&idBin);
        if (recordKey)
            g_Settings.SetStoreRecordKey(&keyBin);
        g_Settings.SetAutoUpdateMode(mode);
        if (noFirstRun)
            g_Settings.SetNoFirstRunDlg();
        ASSERT_EQ(g_Settings.SaveSettings(), S_OK);
        g_Settings.Reset();
    }
    // What the settings in the registry hold now, read as the add-in reads them.
    long StoredMode()
    {
        standin::AddinScope scope(m_outlook->Application());
        g_Settings.Reset();
        g_Settings.LoadSettings();
        long mode = -1;
        g_Settings.GetAutoUpdateMode(&mode);
        g_Settings.Reset();
        return mode;
    }

    HRESULT Create()
    {
        CLSID clsid;
        HRESULT hr = CLSIDFromProgID(L"Tandrel.AddIn", &clsid);
        if (FAILED(hr))
            return hr;
        return CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, standin::IID_OfficeExtensibility2, (void**)&m_ext);
    }
    // Outlook's connection; the language registry is the program's own meanwhile.
    HRESULT Connect(ext_ConnectMode mode = ext_cm_Startup)
    {
        if (!m_ext && FAILED(Create()))
            return E_FAIL;
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, dlltest::g_machine);
        SAFEARRAY* custom = NULL;
        HRESULT hr = m_ext->OnConnection(m_outlook->Application(), mode, NULL, &custom);
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, NULL);
        return hr;
    }
    // The add-in started a second time while it runs (its IAddIn::Startup).
    HRESULT StartAgain()
    {
        IAddIn* addin = NULL;
        HRESULT hr = m_ext->QueryInterface(IID_IAddIn, (void**)&addin);
        if (FAILED(hr))
            return hr;
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, dlltest::g_machine);
        hr = addin->Startup(m_outlook->Application());
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, NULL);
        addin->Release();
        return hr;
    }
    // Outlook's disconnection: the add-in gives back Outlook's Application at once.
    HRESULT Disconnect()
    {
        SAFEARRAY* custom = NULL;
        HRESULT hr = m_ext->OnDisconnection(ext_dm_HostShutdown, &custom);
        EXPECT_EQ(m_outlook->ApplicationRefs(), m_applicationRefs) << "Shutdown kept Outlook's Application";
        return hr;
    }
    void Release()
    {
        m_ext->Release();
        m_ext = NULL;
    }
    int AppSinks() { return standin::SinkCount(m_outlook->ApplicationObject(), DIID_ApplicationEvents); }
    bool UserListHolds(const std::string& name)
    {
        standin::Bytes stream = m_config->Binary(PR_ROAMING_XMLSTREAM);
        return std::string(stream.begin(), stream.end()).find("name=\"" + name + "\"") != std::string::npos;
    }
    bool UserListUntouched() { return m_config->Binary(PR_ROAMING_XMLSTREAM) == standin::Bytes{'m', 'i', 'n', 'e'}; }

    standin::RegistrySandbox m_sandbox;
    standin::Profile m_profile{"Default"};
    standin::Store* m_mailbox = NULL;
    standin::Message* m_list = NULL;
    standin::Message* m_config = NULL;
    std::unique_ptr<standin::Outlook> m_outlook;
    standin::OfficeExtensibility2* m_ext = NULL;
    long m_liveObjects = 0;
    ULONG m_applicationRefs = 0;
};

TEST_F(AddinDll, ClassObjectOnlyForTheAddinAndUnloadOnlyWhenNothingLives)
{
    const CLSID* others[] = {&CLSID_PropPage, &CLSID_ApplicationSink, &CLSID_ExplorersSink, &CLSID_ExplorerSink,
                             &CLSID_InspectorsSink, &CLSID_InspectorSink, &CLSID_ItemSink,
                             &CLSID_CategoryColorComboBox};
    for (const CLSID* clsid : others) {
        void* p = (void*)1;
        EXPECT_EQ(s_getClassObject(*clsid, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    }
    IClassFactory* factory = NULL;
    ASSERT_EQ(s_getClassObject(CLSID_AddIn, IID_IClassFactory, (void**)&factory), S_OK);
    EXPECT_EQ(s_canUnload(), S_OK);
    factory->LockServer(TRUE);
    EXPECT_EQ(s_canUnload(), S_FALSE);
    factory->LockServer(FALSE);
    EXPECT_EQ(s_canUnload(), S_OK);

    ASSERT_EQ(Create(), S_OK);
    EXPECT_EQ(s_canUnload(), S_FALSE);
    IAddIn* addin = NULL;
    ASSERT_EQ(m_ext->QueryInterface(IID_IAddIn, (void**)&addin), S_OK);
    IDispatch* dispatch = NULL;
    ASSERT_EQ(m_ext->QueryInterface(IID_IDispatch, (void**)&dispatch), S_OK);
    EXPECT_EQ((void*)dispatch, (void*)addin);  // IDispatch is IAddIn's
    dispatch->Release();
    addin->Release();
    // An outer object must ask for the inner IUnknown.
    IUnknown* inner = NULL;
    EXPECT_EQ(factory->CreateInstance(m_ext, IID_IDTExtensibility2, (void**)&inner), CLASS_E_NOAGGREGATION);
    factory->Release();
    Release();
    EXPECT_EQ(s_canUnload(), S_OK);
}

TEST_F(AddinDll, StartupWithSettingsWatchesTheSharedListByMode)
{
    struct Case {
        long mode;
        std::vector<int> answers;
        bool watched;
        bool imported;
    } cases[] = {
        {UPDATE_AUTO, {}, true, true},
        {UPDATE_REQUEST, {IDYES}, true, true},
        {UPDATE_REQUEST, {IDNO}, true, false},
        {UPDATE_MANUAL, {}, false, false},
    };
    for (const Case& c : cases) {
        m_config->SetBinary(PR_ROAMING_XMLSTREAM, standin::Bytes{'m', 'i', 'n', 'e'});
        StoreSettings(c.mode, true, true);
        {
            BoxAnswerer none;
            ASSERT_EQ(Connect(), S_OK) << c.mode;
            EXPECT_TRUE(none.boxes.empty()) << c.mode;  // an ordinary start shows nothing
        }
        EXPECT_TRUE(UserListUntouched()) << "no import at start";
        EXPECT_EQ(AppSinks(), 1);
        EXPECT_EQ(m_mailbox->AdviseCount(), c.watched ? 1 : 0) << c.mode;
        EXPECT_EQ(s_canUnload(), S_FALSE);

        BoxAnswerer boxes(c.answers);
        m_list->SaveExternally(standin::Prop::String(PR_BODY_A, "Fresh;4\r\n"));
        synctest::RunPostedMessages();
        EXPECT_EQ(UserListHolds("Fresh"), c.imported) << c.mode;
        EXPECT_EQ(boxes.boxes.size(), c.answers.size()) << c.mode;

        EXPECT_EQ(Disconnect(), S_OK);
        EXPECT_EQ(AppSinks(), 0);
        EXPECT_EQ(m_mailbox->AdviseCount(), 0);  // the watch ends with the shutdown
        Release();
        EXPECT_EQ(s_canUnload(), S_OK);
    }
}

TEST_F(AddinDll, Outlook2000WithoutSessionStartsAndWatches)
{
    m_outlook.reset(new standin::Outlook(&m_profile, "9.0.0.2711"));
    standin::AddConnectionPoint(m_outlook->ApplicationObject(), DIID_ApplicationEvents);
    StoreSettings(UPDATE_AUTO, true, true);
    {
        BoxAnswerer none;
        ASSERT_EQ(Connect(), S_OK);
        EXPECT_TRUE(none.boxes.empty());
    }
    EXPECT_EQ(m_mailbox->AdviseCount(), 1);
    EXPECT_EQ(Disconnect(), S_OK);
}

TEST_F(AddinDll, MovedOrDeletedListReachesTheWatchAndChangesNothing)
{
    // The watch asks for deleted, modified and moved events; only a modified list is
    // imported, and deleting or moving it is not reported to the user.
    standin::Folder* other = m_mailbox->IpmSubtree()->AddFolder("Elsewhere");
    struct Case {
        const char* what;
        ULONG event;
        std::function<void(standin::Message*)> act;
    } cases[] = {
        {"moved", fnevObjectMoved, [other](standin::Message* m) { m->MoveTo(other); }},
        {"deleted", fnevObjectDeleted, [](standin::Message* m) { m->Delete(); }},
    };
    for (const Case& c : cases) {
        m_list = m_mailbox->IpmSubtree()->FindFolder("Shared")->AddMessage("Categories", "Work;3\r\n", "IPM.Post");
        DeleteRegistryTree(HKEY_CURRENT_USER, REG_TANDREL_KEY);
        StoreSettings(UPDATE_REQUEST, true, true);
        ASSERT_EQ(Connect(), S_OK) << c.what;
        ASSERT_EQ(m_mailbox->AdviseCount(), 1) << c.what;
        int before = m_mailbox->Notified(c.event);
        {
            BoxAnswerer none;
            c.act(m_list);
            EXPECT_TRUE(none.boxes.empty()) << c.what;  // a modified list would be asked about
        }
        EXPECT_EQ(m_mailbox->Notified(c.event), before + 1) << c.what << ": the watch did not get it";
        EXPECT_TRUE(UserListUntouched()) << c.what;
        EXPECT_EQ(Disconnect(), S_OK);
        Release();
    }
}

TEST_F(AddinDll, StartupRunsTheLanguageModuleWithTheStoredLanguage)
{
    StoreSettings(UPDATE_MANUAL, true, true);
    ASSERT_EQ(Connect(), S_OK);
    IAddIn* addin = NULL;
    ASSERT_EQ(m_ext->QueryInterface(IID_IAddIn, (void**)&addin), S_OK);
    long id = 0;
    EXPECT_EQ(addin->get_LanguageID(&id), S_OK);
    EXPECT_EQ(id, 1033);
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, REG_TANDREL_KEY, "CurrentLanguageID"), 1033u);
    EXPECT_EQ(addin->get_LanguageID(NULL), E_INVALIDARG);
    // Made current and stored without a check that it is loaded.
    EXPECT_EQ(addin->put_LanguageID(1031), S_OK);
    EXPECT_EQ(addin->get_LanguageID(&id), S_OK);
    EXPECT_EQ(id, 1031);
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, REG_TANDREL_KEY, "CurrentLanguageID"), 1031u);
    addin->Release();
    EXPECT_EQ(Disconnect(), S_OK);
    Release();

    // The next start takes the stored language.
    ASSERT_EQ(Connect(), S_OK);
    ASSERT_EQ(m_ext->QueryInterface(IID_IAddIn, (void**)&addin), S_OK);
    EXPECT_EQ(addin->get_LanguageID(&id), S_OK);
    EXPECT_EQ(id, 1031);
    addin->Release();
    EXPECT_EQ(Disconnect(), S_OK);
}

TEST_F(AddinDll, ApplicationEventsReachTheSinkThroughTheTypeLibrary)
{
    StoreSettings(UPDATE_MANUAL, true, true);
    ASSERT_EQ(Connect(), S_OK);
    standin::DispatchObject* app = m_outlook->ApplicationObject();

    // Outlook opens its options dialog three times.
    standin::DispatchObject* pages = standin::NewDispatchObject();
    standin::AddInterface(pages, IID_PropertyPages);
    std::vector<IDispatch*> added;  // Outlook keeps the pages while its dialog shows them
    std::vector<bool> titleEmpty;
    standin::AddMethod(pages, L"Add", [&](DISPPARAMS* params, VARIANT*) -> HRESULT {
        if (params->cArgs != 2)
            return DISP_E_BADPARAMCOUNT;
        if (params->rgvarg[1].vt != VT_DISPATCH || !params->rgvarg[1].pdispVal)
            return DISP_E_TYPEMISMATCH;
        added.push_back(params->rgvarg[1].pdispVal);
        added.back()->AddRef();
        titleEmpty.push_back(params->rgvarg[0].vt == VT_BSTR && SysStringLen(params->rgvarg[0].bstrVal) == 0);
        return S_OK;
    });
    for (int i = 0; i < 3; ++i) {
        VARIANT arg;
        arg.vt = VT_DISPATCH;
        arg.pdispVal = standin::AsDispatch(pages);
        DISPPARAMS params = {&arg, NULL, 1, 0};
        EXPECT_EQ(standin::FireEvent(app, DIID_ApplicationEvents, 0xF005, &params), 1);
        EXPECT_EQ(standin::LastEventResult(), S_OK);
    }
    // Three new pages, each with the product's name as its tab title.
    ASSERT_EQ(added.size(), 3u);
    EXPECT_NE(added[0], added[1]);
    EXPECT_NE(added[1], added[2]);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(titleEmpty[i]);
        VARIANT caption;
        VariantInit(&caption);
        DISPPARAMS none = {NULL, NULL, 0, 0};
        EXPECT_EQ(added[i]->Invoke(-518, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &caption, NULL, NULL), S_OK);
        EXPECT_EQ(caption.vt, VT_BSTR);
        if (caption.vt == VT_BSTR) {
            EXPECT_STREQ(caption.bstrVal, L"Tandrel");
        }
        VariantClear(&caption);
        PropertyPage* page = NULL;
        EXPECT_EQ(added[i]->QueryInterface(IID_PropertyPage, (void**)&page), S_OK);
        if (page)
            page->Release();
    }
    EXPECT_EQ(s_canUnload(), S_FALSE);
    // Something that is no page collection is refused.
    VARIANT notPages;
    notPages.vt = VT_DISPATCH;
    notPages.pdispVal = m_outlook->Application();
    DISPPARAMS params = {&notPages, NULL, 1, 0};
    standin::FireEvent(app, DIID_ApplicationEvents, 0xF005, &params);
    EXPECT_EQ(standin::LastEventResult(), E_NOINTERFACE);

    // ItemSend never cancels.
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT send[2];
    send[0].vt = VT_BYREF | VT_BOOL;
    send[0].pboolVal = &cancel;
    send[1].vt = VT_DISPATCH;
    send[1].pdispVal = m_outlook->Application();
    DISPPARAMS sendParams = {send, NULL, 2, 0};
    standin::FireEvent(app, DIID_ApplicationEvents, 0xF002, &sendParams);
    EXPECT_EQ(standin::LastEventResult(), S_OK);
    EXPECT_EQ(cancel, VARIANT_FALSE);
    for (DISPID quiet : {0xF003, 0xF006, 0xF007}) {
        standin::FireEvent(app, DIID_ApplicationEvents, quiet);
        EXPECT_EQ(standin::LastEventResult(), S_OK) << quiet;
    }
    // An event of a later Outlook reaches no code.
    standin::FireEvent(app, DIID_ApplicationEvents, 0xFA00);
    EXPECT_EQ(standin::LastEventResult(), DISP_E_MEMBERNOTFOUND);

    // The options dialog is modal: it has closed before Outlook shuts down.
    for (IDispatch* page : added)
        page->Release();
    EXPECT_EQ(Disconnect(), S_OK);
    EXPECT_EQ(standin::FireEvent(app, DIID_ApplicationEvents, 0xF005, &params), 0);
    standin::AsDispatch(pages)->Release();
}

// Outlook disconnects and releases the add-in while its question about a change is
// open: once the user answers Yes, nothing of the add-in runs and nothing is imported.
TEST_F(AddinDll, DisconnectWhileAskingImportsNothingOnYes)
{
    StoreSettings(UPDATE_REQUEST, true, true);
    {
        BoxAnswerer none;
        ASSERT_EQ(Connect(), S_OK);
    }
    ASSERT_EQ(m_mailbox->AdviseCount(), 1);
    BoxAnswerer boxes({IDYES});
    boxes.onBox = [this](HWND, int&) {
        EXPECT_EQ(Disconnect(), S_OK);
        Release();
    };
    m_list->SaveExternally(standin::Prop::String(PR_BODY_A, "Fresh;4\r\n"));
    synctest::RunPostedMessages();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, LanguageText(85));
    EXPECT_EQ(m_ext, nullptr);
    EXPECT_TRUE(UserListUntouched());
    EXPECT_EQ(m_mailbox->AdviseCount(), 0);
    EXPECT_EQ(s_canUnload(), S_OK);
}

TEST_F(AddinDll, MissingSharedListStoreWarnsAndStartsWithoutTheWatch)
{
    StoreSettings(UPDATE_AUTO, true, true);
    m_profile.RemoveStore(m_mailbox);
    BoxAnswerer boxes;
    EXPECT_EQ(Connect(), S_OK);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Tandrel");
    EXPECT_EQ(boxes.boxes[0].text, LanguageText(79));
    EXPECT_EQ(boxes.boxes[0].owner, nullptr);
    EXPECT_TRUE(boxes.boxes[0].othersDisabled) << "no owner: task-modal";
    EXPECT_EQ(AppSinks(), 1);
    EXPECT_EQ(Disconnect(), S_OK);
}

TEST_F(AddinDll, NoListAndNoFirstRunFlagStartsQuietlyWithoutWatch)
{
    StoreSettings(UPDATE_REQUEST, false, false, true);
    BoxAnswerer boxes;
    EXPECT_EQ(Connect(ext_ConnectMode(7)), S_OK);  // an unknown connect mode starts too
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].caption << ": " << boxes.boxes[0].text;
    EXPECT_EQ(m_mailbox->AdviseCount(), 0);
    EXPECT_EQ(AppSinks(), 1);
    EXPECT_EQ(Disconnect(), S_OK);
}

TEST_F(AddinDll, WatchThatCannotBeSetWarnsAndStartsAndTheNextStartWatchesAgain)
{
    // A failed start would make Outlook switch the add-in off for good: each of these
    // starts succeeds, tells the user and runs without the watch.
    struct Case {
        const char* what;
        bool recordKey;
        std::function<void()> fault;
    } cases[] = {
        {"network error opening the store", true, [this] { m_mailbox->RefuseOpen(MAPI_E_NETWORK_ERROR); }},
        {"entry id stored without its record key", false, [] {}},
        {"no right to watch", true, [] { standin::FailCall("IMsgStore::Advise", 1, MAPI_E_NO_ACCESS); }},
    };
    for (const Case& c : cases) {
        DeleteRegistryTree(HKEY_CURRENT_USER, REG_TANDREL_KEY);
        StoreSettings(UPDATE_AUTO, true, c.recordKey, true);
        c.fault();
        {
            BoxAnswerer boxes;
            EXPECT_EQ(Connect(), S_OK) << c.what;
            ASSERT_EQ(boxes.boxes.size(), 1u) << c.what;
            EXPECT_EQ(boxes.boxes[0].caption, "Tandrel");
            EXPECT_EQ(boxes.boxes[0].text, LanguageText(79)) << c.what;
        }
        EXPECT_EQ(m_mailbox->AdviseCount(), 0) << c.what;
        EXPECT_EQ(AppSinks(), 1) << c.what;
        EXPECT_EQ(Disconnect(), S_OK);
        Release();
        EXPECT_EQ(s_canUnload(), S_OK) << c.what;

        // The store is back: the next start watches again and a change is imported.
        m_mailbox->RefuseOpen(S_OK);
        standin::ClearFaults();
        StoreSettings(UPDATE_AUTO, true, true, true);
        {
            BoxAnswerer none;
            EXPECT_EQ(Connect(), S_OK) << c.what;
            EXPECT_TRUE(none.boxes.empty()) << c.what;
        }
        EXPECT_EQ(m_mailbox->AdviseCount(), 1) << c.what;
        m_list->SaveExternally(standin::Prop::String(PR_BODY_A, "Again;5\r\n"));
        synctest::RunPostedMessages();
        EXPECT_TRUE(UserListHolds("Again")) << c.what;
        EXPECT_EQ(Disconnect(), S_OK);
        Release();
        m_config->SetBinary(PR_ROAMING_XMLSTREAM, standin::Bytes{'m', 'i', 'n', 'e'});
    }
}

TEST_F(AddinDll, WatchFailureWithoutText79FailsTheStartAndLeavesNothingConnected)
{
    // The English file without text 79, in a language folder of its own.
    std::string folder = UnixToWine(std::string(TANDREL_BUILD_DIR) + "/tests/lang_without_79");
    CreateDirectoryA(folder.c_str(), NULL);
    FILE* in = fopen((std::string(TANDREL_SOURCE_DIR) + "/lang/english.lng").c_str(), "rb");
    FILE* out = fopen((folder + "\\english.lng").c_str(), "wb");
    ASSERT_TRUE(in && out);
    char line[2048];
    while (fgets(line, sizeof(line), in))
        if (strncmp(line, "79\t", 3) != 0)
            fputs(line, out);
    fclose(in);
    fclose(out);

    StoreSettings(UPDATE_AUTO, true, true, true);
    m_mailbox->RefuseOpen(MAPI_E_NETWORK_ERROR);
    dlltest::SetString(dlltest::g_machine, "Software\\Morvane\\Tandrel", "LangDir", folder);
    HRESULT hr;
    {
        BoxAnswerer boxes;
        hr = Connect();
        EXPECT_TRUE(boxes.boxes.empty());
    }
    dlltest::SetString(dlltest::g_machine, "Software\\Morvane\\Tandrel", "LangDir", dlltest::LangDir());
    m_mailbox->RefuseOpen(S_OK);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    // The failed start undoes what it set up: no sink, no watch, nothing alive.
    EXPECT_EQ(AppSinks(), 0);
    EXPECT_EQ(m_mailbox->AdviseCount(), 0);
    Release();
    EXPECT_EQ(s_canUnload(), S_OK);
    DeleteFileA((folder + "\\english.lng").c_str());
    RemoveDirectoryA(folder.c_str());
}

TEST_F(AddinDll, WithoutLanguageFilesNothingStarts)
{
    StoreSettings(UPDATE_AUTO, true, true);
    std::string empty = UnixToWine(std::string(TANDREL_BUILD_DIR) + "/tests");  // no *.lng there
    dlltest::SetString(dlltest::g_machine, "Software\\Morvane\\Tandrel", "LangDir", empty);
    HRESULT hr = Connect();
    dlltest::SetString(dlltest::g_machine, "Software\\Morvane\\Tandrel", "LangDir", dlltest::LangDir());
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_EQ(AppSinks(), 0);
    EXPECT_EQ(m_mailbox->AdviseCount(), 0);
    Release();
    EXPECT_EQ(s_canUnload(), S_OK);
}

const int RADIO_CREATE = 285, RADIO_CHOOSE = 286, RADIO_NO_FIRST_RUN = 287;

TEST_F(AddinDll, FirstRunDialogNotAgainIsRememberedForTheProfile)
{
    std::string caption = LanguageText(43);
    {
        User user({{caption, {RADIO_NO_FIRST_RUN, IDOK}, "startup_firstrun.bmp"}});
        EXPECT_EQ(Connect(), S_OK);
        ASSERT_EQ(user.seen.size(), 1u);
        EXPECT_TRUE(user.okDisabledAtFirst);
        EXPECT_EQ(user.radiosCheckedAtFirst, 0);
    }
    EXPECT_EQ(m_mailbox->AdviseCount(), 0);
    EXPECT_EQ(Disconnect(), S_OK);
    Release();
    // A new Outlook process: the DLL unloaded and loaded again, so only what was saved
    // is left. The next start asks nothing.
    ReloadDll();
    BoxAnswerer none;
    EXPECT_EQ(Connect(), S_OK);
    EXPECT_TRUE(none.boxes.empty());
    EXPECT_EQ(Disconnect(), S_OK);
}

TEST_F(AddinDll, FirstRunDialogCancelledComesBackAtTheNextStart)
{
    std::string caption = LanguageText(43);
    for (int start = 0; start < 2; ++start) {
        User user({{caption, {RADIO_CHOOSE, IDCANCEL}, ""}});
        EXPECT_EQ(Connect(), S_OK);
        EXPECT_EQ(user.seen.size(), 1u) << start;
        EXPECT_EQ(Disconnect(), S_OK);
        Release();
    }
    // Nothing was chosen, so nothing was saved.
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, REG_TANDREL_KEY, "UpdateMode"), 0xDEADBEEFu);
}

TEST_F(AddinDll, FirstRunChoicesWhoseDialogIsCancelledAskAgainAtOnce)
{
    std::string caption = LanguageText(43);
    User user({{caption, {RADIO_CREATE, IDOK}, ""},
               {LanguageText(31), {IDCANCEL}, "startup_createlist.bmp"},
               {caption, {RADIO_CHOOSE, IDOK}, ""},
               {LanguageText(22), {IDCANCEL}, "startup_selectlist.bmp"},
               {caption, {IDCANCEL}, ""}});
    EXPECT_EQ(Connect(), S_OK);
    std::vector<std::string> expected = {caption, LanguageText(31), caption, LanguageText(22), caption};
    EXPECT_EQ(user.seen, expected);
    EXPECT_EQ(m_mailbox->AdviseCount(), 0);
    EXPECT_EQ(Disconnect(), S_OK);
}

// Outlook's own thread disconnects the add-in from inside the modal loop of a dialog
// that the start-up shows: a message sent from the user's thread runs there.
standin::OfficeExtensibility2* s_disconnectTarget = NULL;

LRESULT CALLBACK DisconnectWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_APP && s_disconnectTarget) {
        SAFEARRAY* custom = NULL;
        return s_disconnectTarget->OnDisconnection(ext_dm_UserClosed, &custom);
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(AddinDll, ShutdownWhileTheFirstRunDialogIsOpenEndsTheStart)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DisconnectWndProc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "TandrelTestDisconnect";
    RegisterClassA(&wc);
    HWND relay = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, wc.hInstance, NULL);
    ASSERT_NE(relay, nullptr);
    ASSERT_EQ(Create(), S_OK);
    s_disconnectTarget = m_ext;

    std::string caption = LanguageText(43);
    HRESULT hrShutdown = E_FAIL;
    User user({{caption, {RADIO_CHOOSE, IDOK}, "",
                [&](HWND) { hrShutdown = (HRESULT)SendMessageA(relay, WM_APP, 0, 0); }},
               {LanguageText(22), {IDCANCEL}, ""},
               {caption, {IDCANCEL}, ""}});
    EXPECT_EQ(Connect(), S_OK);
    EXPECT_EQ(hrShutdown, S_OK);
    // Nothing more is asked of the user, nothing is set up again.
    EXPECT_EQ(user.seen, std::vector<std::string>{caption});
    EXPECT_EQ(AppSinks(), 0);
    EXPECT_EQ(m_mailbox->AdviseCount(), 0);
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, REG_TANDREL_KEY, "UpdateMode"), 0xDEADBEEFu);
    s_disconnectTarget = NULL;
    DestroyWindow(relay);
    UnregisterClassA(wc.lpszClassName, wc.hInstance);
}

// The folder Mailbox/Shared in a dialog's folder tree (266), as the user opens it.
void SelectSharedFolder(HWND dlg)
{
    HWND tree = GetDlgItem(dlg, 266);
    HTREEITEM store = FindTreeChild(tree, NULL, "Mailbox");
    if (!store)
        return;
    TreeView_Expand(tree, store, TVE_EXPAND);
    if (HTREEITEM shared = FindTreeChild(tree, store, "Shared"))
        TreeView_SelectItem(tree, shared);
}

void ChooseMessage(HWND dlg, const std::string& subject)
{
    SelectSharedFolder(dlg);
    HWND list = GetDlgItem(dlg, 271);
    int item = FindListItem(list, subject);
    if (item >= 0)
        SelectListItem(list, item);
}

TEST_F(AddinDll, FirstRunChoosingAnExistingListStoresItAndImportsOnRequest)
{
    struct Case {
        const char* body;
        int answer;
        bool imported;
        bool damaged;
    } cases[] = {
        {"Work;3\r\nhome;-1\r\n", IDYES, true, false},
        {"Work;3\r\n", IDNO, false, false},
        {"Work;3\r\nBad;x\r\n", IDYES, false, true},
    };
    for (const Case& c : cases) {
        m_list->SetString(PR_BODY_A, c.body);
        m_config->SetBinary(PR_ROAMING_XMLSTREAM, standin::Bytes{'m', 'i', 'n', 'e'});
        std::vector<UserStep> steps = {
            {LanguageText(43), {RADIO_CHOOSE, IDOK}, ""},
            {LanguageText(22), {IDOK}, "", [](HWND dlg) { ChooseMessage(dlg, "Categories"); }},
            {"Tandrel", {c.answer}, ""}};
        if (c.damaged)
            steps.push_back({"Tandrel", {IDOK}, ""});
        User user(steps);
        ASSERT_EQ(Connect(), S_OK) << c.body;
        ASSERT_EQ(user.seen.size(), steps.size()) << c.body;
        ASSERT_GE(user.boxTexts.size(), 1u);
        EXPECT_EQ(user.boxTexts[0], LanguageText(85));
        if (c.damaged) {
            EXPECT_EQ(user.boxTexts.back(), LanguageText(81));
        }
        for (size_t i = 0; i < user.boxTaskModal.size(); ++i)
            EXPECT_TRUE(user.boxTaskModal[i]) << c.body << " box " << i << ": no owner, task-modal";
        EXPECT_EQ(UserListHolds("Work"), c.imported) << c.body;
        EXPECT_EQ(UserListUntouched(), !c.imported) << c.body;
        // Stored in any case, asking first, and watched.
        EXPECT_EQ(StoredMode(), UPDATE_REQUEST) << c.body;
        EXPECT_EQ(m_mailbox->AdviseCount(), 1) << c.body;
        EXPECT_EQ(Disconnect(), S_OK);
        Release();

        // The next start finds the settings: no dialog.
        BoxAnswerer none;
        EXPECT_EQ(Connect(), S_OK);
        EXPECT_TRUE(none.boxes.empty());
        EXPECT_EQ(Disconnect(), S_OK);
        Release();
        // Back to no settings for the next case.
        DeleteRegistryTree(HKEY_CURRENT_USER, REG_TANDREL_KEY);
    }
}

// The first-run choice of a list that Outlook's editor saved as PR_BODY_W on a Unicode
// store: the name this computer's code page cannot hold is not imported, under any
// spelling; the others are.
TEST_F(AddinDll, FirstRunChoiceLeavesOutANameTheCodePageCannotHold)
{
    ASSERT_EQ(GetACP(), 1252u) << "the list is made for code page 1252";
    m_list->SetUnicode(PR_BODY_W, codepagetest::kUnicodeList);
    std::vector<UserStep> steps = {
        {LanguageText(43), {RADIO_CHOOSE, IDOK}, ""},
        {LanguageText(22), {IDOK}, "", [](HWND dlg) { ChooseMessage(dlg, "Categories"); }},
        {"Tandrel", {IDYES}, ""}};
    User user(steps);
    ASSERT_EQ(Connect(), S_OK);
    ASSERT_EQ(user.seen.size(), steps.size());
    EXPECT_TRUE(UserListHolds("Work"));
    EXPECT_TRUE(UserListHolds("K\xC3\xA4se"));  // UTF-8
    standin::Bytes stream = m_config->Binary(PR_ROAMING_XMLSTREAM);
    std::string xml(stream.begin(), stream.end());
    EXPECT_EQ(xml.find("color=\"3\""), std::string::npos) << xml;
    EXPECT_TRUE(codepagetest::HoldsNoAlteredForeignName(xml)) << xml;
    EXPECT_EQ(Disconnect(), S_OK);
    Release();
}

TEST_F(AddinDll, FirstRunCreatingANewListMakesAndWatchesIt)
{
    standin::Folder* shared = m_mailbox->IpmSubtree()->FindFolder("Shared");
    User user({{LanguageText(43), {RADIO_CREATE, IDOK}, ""},
               {LanguageText(31), {IDOK}, "startup_createlist_chosen.bmp", SelectSharedFolder},
               {"Tandrel", {IDNO}, ""}});  // do not fill it with my own categories
    ASSERT_EQ(Connect(), S_OK);
    EXPECT_EQ(user.seen.size(), 3u);
    standin::Message* created = shared->FindMessage("Tandrel");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->String(PR_MESSAGE_CLASS_A), "IPM.Post");
    EXPECT_EQ(StoredMode(), UPDATE_REQUEST);
    EXPECT_EQ(m_mailbox->AdviseCount(), 1);
    EXPECT_TRUE(UserListUntouched());
    EXPECT_EQ(Disconnect(), S_OK);
}

// Outlook's messages run inside every box of the add-in, and Outlook may let go of the
// add-in meanwhile: while the box is open the DLL must not be unloaded, since the code
// that showed it runs on once the box returns. The watch's boxes come from its relay
// window, in no call of Outlook's to an object of the DLL: nothing else keeps it then.
TEST_F(AddinDll, DllStaysWhileABoxOfTheAddinIsOpen)
{
    struct Case {
        const char* what;
        long mode;
        const char* body;
        long text;
        int answer;
    } cases[] = {
        {"question of the watch", UPDATE_REQUEST, "Fresh;4\r\n", 85, IDYES},
        {"damaged list reported by the watch", UPDATE_AUTO, "Work;3\r\nBad;x\r\n", 81, IDOK},
    };
    for (const Case& c : cases) {
        StoreSettings(c.mode, true, true);
        {
            BoxAnswerer none;
            ASSERT_EQ(Connect(), S_OK) << c.what;
        }
        HRESULT inside = E_FAIL;
        BoxAnswerer boxes({c.answer});
        boxes.onBox = [&](HWND, int&) {
            EXPECT_EQ(Disconnect(), S_OK);
            Release();
            inside = s_canUnload();
        };
        m_list->SaveExternally(standin::Prop::String(PR_BODY_A, c.body));
        synctest::RunPostedMessages();
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.what;
        EXPECT_EQ(boxes.boxes[0].text, LanguageText(c.text)) << c.what;
        EXPECT_EQ(inside, S_FALSE) << c.what;
        EXPECT_EQ(s_canUnload(), S_OK) << c.what << ": once the box has returned";
        EXPECT_TRUE(UserListUntouched()) << c.what;
    }
}

// A watch already runs when the first-run dialog comes (the add-in is started again and
// finds no settings any more): the list changes while the first-run question is open. The
// one question covers it, and the Yes reads the list as it is by then.
TEST_F(AddinDll, ChangeWhileTheFirstRunQuestionIsOpenAsksNothingMore)
{
    StoreSettings(UPDATE_REQUEST, true, true);
    {
        BoxAnswerer none;
        ASSERT_EQ(Connect(), S_OK);
    }
    ASSERT_EQ(m_mailbox->AdviseCount(), 1);
    DeleteRegistryTree(HKEY_CURRENT_USER, REG_TANDREL_KEY);
    int imports = m_config->SaveCount();
    DialogDriver driver;
    driver.Then([](HWND dlg) {
        EXPECT_TRUE(Click(dlg, RADIO_CHOOSE));
        Answer(dlg, IDOK);
    });
    driver.Then([](HWND dlg) {
        ChooseMessage(dlg, "Categories");
        Answer(dlg, IDOK);
    });
    driver.Then([this](HWND box) {
        EXPECT_EQ(MessageBoxText(box), LanguageText(85));
        m_list->SaveExternally(standin::Prop::String(PR_BODY_A, "Fresh;4\r\n"));
        Answer(box, IDYES);
    });
    driver.Then([](HWND box) { Answer(box, IDYES); });  // a second question, should one come
    EXPECT_EQ(StartAgain(), S_OK);
    synctest::RunPostedMessages();
    EXPECT_EQ(driver.MessageBoxCount(), 1u);
    EXPECT_EQ(driver.Pending(), 1u);
    EXPECT_EQ(m_config->SaveCount(), imports + 1) << "imported more than once";
    EXPECT_TRUE(UserListHolds("Fresh"));
    EXPECT_EQ(StoredMode(), UPDATE_REQUEST);
    EXPECT_EQ(Disconnect(), S_OK);
}

// The question whether to fill a new list with the user's own categories is about the
// shared list too: a change of the watched list meanwhile opens no question on top of it,
// and is asked about once it has closed.
TEST_F(AddinDll, ChangeWhileTheFillQuestionIsOpenIsAskedAboutAfterIt)
{
    StoreSettings(UPDATE_REQUEST, true, true);
    {
        BoxAnswerer none;
        ASSERT_EQ(Connect(), S_OK);
    }
    ASSERT_EQ(m_mailbox->AdviseCount(), 1);
    DeleteRegistryTree(HKEY_CURRENT_USER, REG_TANDREL_KEY);
    HWND fill = NULL;
    bool onTopOfTheFillQuestion = true;
    DialogDriver driver;
    driver.Then([](HWND dlg) {
        EXPECT_TRUE(Click(dlg, RADIO_CREATE));
        Answer(dlg, IDOK);
    });
    driver.Then([](HWND dlg) {
        SelectSharedFolder(dlg);
        Answer(dlg, IDOK);
    });
    driver.Then([&](HWND box) {
        fill = box;
        EXPECT_EQ(MessageBoxText(box), LanguageText(38));
        m_list->SaveExternally(standin::Prop::String(PR_BODY_A, "Fresh;4\r\n"));
        Answer(box, IDNO);
    });
    driver.Then([&](HWND box) {
        EXPECT_EQ(MessageBoxText(box), LanguageText(85));
        // A handle may come again for a new box: the question is known by its text.
        onTopOfTheFillQuestion = IsWindow(fill) && MessageBoxText(fill) == LanguageText(38);
        Answer(box, IDNO);
    });
    EXPECT_EQ(StartAgain(), S_OK);
    synctest::RunPostedMessages();
    EXPECT_EQ(driver.Pending(), 0u);
    EXPECT_EQ(driver.MessageBoxCount(), 2u);
    EXPECT_FALSE(onTopOfTheFillQuestion);
    EXPECT_TRUE(UserListUntouched());
    EXPECT_EQ(Disconnect(), S_OK);
}

}  // namespace
