// The options page of the real DLL, as Outlook shows it: the add-in is registered,
// created and connected with the stand-in Outlook, the stand-in options dialog raises
// OptionsPagesAdd and hosts the page the DLL's sink adds. The page's dialog, banner and
// help file come from the DLL's own module and folder here.
#include <windows.h>
#include <ole2.h>
#include <mapix.h>
#include <htmlhelp.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <commctrl.h>

#include "OutlookInterfaces.h"
#include "dll_fixture.h"
#include "english_text.h"
#include "Settings.h"
#include "dialog_driver.h"
#include "optionsdlg.h"
#include "sandbox.h"
#include "saved_settings.h"
#include "screenshot.h"
#include "standin.h"
#include "trace.h"
#include "wine_paths.h"

namespace {

testing::Environment* const s_env = testing::AddGlobalTestEnvironment(new dlltest::DllEnvironment("proppagedll"));

class DllPage : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sandbox.Ok());
        m_mailbox = m_profile.AddStore("Mailbox", true);
        m_list = m_mailbox->IpmSubtree()->AddFolder("Shared")->AddMessage("Office list", "Work;3\r\n", "IPM.Post");
        m_config = m_mailbox->Calendar()->AddMessage("c", NULL, "IPM.Configuration.CategoryList", true);
        m_config->SetBinary(PR_ROAMING_XMLSTREAM, standin::Bytes{'m', 'i', 'n', 'e'});
        m_outlook.reset(new standin::Outlook(&m_profile, "12.0.4518.1014"));
        standin::AddConnectionPoint(m_outlook->ApplicationObject(), DIID_ApplicationEvents);
        // What Outlook has alive before the add-in comes: it must be so again at the end.
        m_liveObjects = standin::LiveObjects();
        m_applicationRefs = m_outlook->ApplicationRefs();

        // Settings of an earlier session, so that the start shows no first-run dialog.
        ASSERT_EQ(SaveEarlierSettings(m_outlook->Application(), m_list, m_mailbox, UPDATE_MANUAL), S_OK);

        CLSID clsid;
        ASSERT_EQ(CLSIDFromProgID(L"Tandrel.AddIn", &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, standin::IID_OfficeExtensibility2, (void**)&m_ext), S_OK);
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, dlltest::g_machine);
        SAFEARRAY* custom = NULL;
        HRESULT hr = m_ext->OnConnection(m_outlook->Application(), ext_cm_Startup, NULL, &custom);
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, NULL);
        ASSERT_EQ(hr, S_OK);
    }
    void TearDown() override
    {
        m_dialog.reset();
        if (m_ext)
            Disconnect();
        EXPECT_NE(dlltest::LoadedDll(), nullptr);
        EXPECT_EQ(dlltest::CanUnloadNow(), S_OK) << "an object of the DLL is still alive";
        CoFreeUnusedLibrariesEx(0, 0);
        EXPECT_EQ(standin::LiveObjects(), m_liveObjects) << "an object of Outlook is still held";
        EXPECT_EQ(m_outlook->ApplicationRefs(), m_applicationRefs) << "Outlook's Application is still held";
        standin::ClearFaults();
        m_outlook.reset();
    }

    // Outlook's disconnection and last release of the add-in; Shutdown gives back
    // Outlook's Application at once.
    void Disconnect()
    {
        SAFEARRAY* custom = NULL;
        EXPECT_EQ(m_ext->OnDisconnection(ext_dm_HostShutdown, &custom), S_OK);
        EXPECT_EQ(m_outlook->ApplicationRefs(), m_applicationRefs) << "Shutdown kept Outlook's Application";
        m_ext->Release();
        m_ext = NULL;
    }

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

    void Open()
    {
        m_dialog.reset(new standin::OptionsDialog);
        ASSERT_EQ(m_dialog->RaiseOptionsPagesAdd(m_outlook->ApplicationObject()), 1);
        ASSERT_EQ(m_dialog->PageCount(), 1u);
        ASSERT_EQ(m_dialog->Show(), S_OK);
        m_page = m_dialog->PageWindow(0);
        ASSERT_NE(m_page, nullptr);
    }

    standin::RegistrySandbox m_sandbox;
    standin::Profile m_profile{"Default"};
    standin::Store* m_mailbox = NULL;
    standin::Message* m_list = NULL;
    standin::Message* m_config = NULL;
    std::unique_ptr<standin::Outlook> m_outlook;
    standin::OfficeExtensibility2* m_ext = NULL;
    std::unique_ptr<standin::OptionsDialog> m_dialog;
    HWND m_page = NULL;
    long m_liveObjects = 0;
    ULONG m_applicationRefs = 0;
};

TEST_F(DllPage, PageOfTheDllShowsItsTextsAndBannerAndAppliesTheMode)
{
    Open();
    EXPECT_EQ(m_dialog->Title(0), L"Tandrel");
    EXPECT_EQ(ItemText(m_page, 207), "Office list");
    EXPECT_EQ(ItemText(m_page, 211), "&Update my categories now");
    EXPECT_TRUE(IsItemChecked(m_page, 205));
    HWND banner = GetDlgItem(m_page, 227);
    ASSERT_NE(banner, nullptr);
    EXPECT_NE(SendMessageA(banner, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
    EXPECT_FALSE(m_dialog->ApplyEnabled());
    EXPECT_TRUE(SaveScreenshot(ScreenshotPath("proppage_dll").c_str(), m_dialog->Window()));

    // The user picks "apply without asking" and presses Apply: stored, and the running
    // add-in watches the list.
    ASSERT_TRUE(Click(m_page, 203));
    EXPECT_TRUE(m_dialog->ApplyEnabled());
    // Of Outlook's page site only OnStatusChange (slot 11) was called.
    std::vector<int> slots = m_dialog->SiteSlotCalls(0);
    ASSERT_GE(slots.size(), 2u);
    EXPECT_EQ(slots, std::vector<int>(slots.size(), 11));
    EXPECT_EQ(m_mailbox->AdviseCount(), 0);
    EXPECT_EQ(m_dialog->ClickApply(), S_OK);
    EXPECT_EQ(StoredMode(), UPDATE_AUTO);
    EXPECT_EQ(m_mailbox->AdviseCount(), 1);
    // A change of the list now reaches the user's categories at once.
    m_list->SaveExternally(standin::Prop::String(PR_BODY_A, "Visitors;5\r\n"));
    standin::PumpMessages(200);
    standin::Bytes stream = m_config->Binary(PR_ROAMING_XMLSTREAM);
    EXPECT_NE(std::string(stream.begin(), stream.end()).find("Visitors"), std::string::npos);
}

// The HTML Help windows of this process other than those in skip.
std::vector<HWND> HelpWindows(const std::vector<HWND>& skip = {})
{
    std::vector<HWND> found;
    for (HWND h = FindWindowExA(NULL, NULL, "HH Parent", NULL); h != NULL; h = FindWindowExA(NULL, h, "HH Parent", NULL)) {
        DWORD process = 0;
        GetWindowThreadProcessId(h, &process);
        if (process == GetCurrentProcessId() && std::find(skip.begin(), skip.end(), h) == skip.end())
            found.push_back(h);
    }
    return found;
}

void CloseWindowIfThere(HWND hWnd)
{
    if (IsWindow(hWnd)) {
        SendMessageA(hWnd, WM_CLOSE, 0, 0);
        standin::PumpMessages(100);
    }
}

TEST_F(DllPage, HelpOpensTheHelpFileBesideTheDllAndShutdownClosesOnlyThatWindow)
{
    std::string chm = UnixToWine(std::string(TANDREL_BUILD_DIR) + "/dist/Tandrel.chm");
    ASSERT_NE(GetFileAttributesA(chm.c_str()), INVALID_FILE_ATTRIBUTES) << chm;
    // Outlook's own help is open already.
    std::string hostChm = UnixToWine(TANDREL_HOST_HELP_FILE);
    HWND host = HtmlHelpA(NULL, (hostChm + ">OutlookHelp").c_str(), HH_DISPLAY_TOC, 0);
    ASSERT_NE(host, nullptr);
    standin::PumpMessages(100);

    Open();
    ASSERT_TRUE(Click(m_page, 276));
    std::vector<HWND> viewers;
    for (int i = 0; i < 100 && viewers.empty(); ++i) {
        standin::PumpMessages(50);
        viewers = HelpWindows({host});
    }
    ASSERT_EQ(viewers.size(), 1u);
    HWND viewer = viewers[0];
    EXPECT_EQ(WindowText(viewer), "Tandrel Help");
    EXPECT_EQ(WindowText(host), "Outlook Help");
    EXPECT_TRUE(SaveScreenshot(ScreenshotPath("help_windows_before_shutdown").c_str()));
    // Outlook closes its dialog and shuts the add-in down: the add-in's viewer goes with
    // it, Outlook's own help stays.
    m_dialog.reset();
    Disconnect();
    for (int i = 0; i < 40 && IsWindow(viewer); ++i)
        standin::PumpMessages(50);
    EXPECT_FALSE(IsWindow(viewer)) << "the help viewer outlives the add-in";
    EXPECT_TRUE(IsWindow(host)) << "the add-in closed the host's help window";
    EXPECT_TRUE(IsWindowVisible(host));
    RedrawWindow(NULL, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    standin::PumpMessages(200);
    EXPECT_TRUE(SaveScreenshot(ScreenshotPath("help_host_window_after_shutdown").c_str()));
    CloseWindowIfThere(viewer);
    CloseWindowIfThere(host);
}

// Apply renews the running add-in's watch. An old connection that the store will not end
// does not stop it, and a change already handed over when Apply comes is not lost: either
// way the change is imported once.
TEST_F(DllPage, ApplyOfTheSameModeNeitherStopsNorDropsNorDoublesAChange)
{
    Open();
    ASSERT_TRUE(Click(m_page, 203));
    ASSERT_EQ(m_dialog->ClickApply(), S_OK);
    ASSERT_EQ(m_mailbox->AdviseCount(), 1);
    struct Case {
        const char* what;
        bool refuseUnadvise;
        bool changeBeforeApply;
        int connectionsAfter;
    } cases[] = {
        {"Unadvise refused once", true, false, 2},
        {"change queued before Apply", false, true, 1},  // the old one is ended now
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The user tries another mode and comes back to the one in force.
        ASSERT_TRUE(Click(m_page, 204));
        ASSERT_TRUE(Click(m_page, 203));
        ASSERT_TRUE(m_dialog->ApplyEnabled());
        if (c.refuseUnadvise)
            standin::FailCall("IMsgStore::Unadvise", 1, MAPI_E_CALL_FAILED);
        int before = m_config->SaveCount();
        std::string name = c.changeBeforeApply ? "Queued" : "Later";
        if (c.changeBeforeApply)
            m_list->SaveExternally(standin::Prop::String(PR_BODY_A, name + ";5\r\n"));
        EXPECT_EQ(m_dialog->ClickApply(), S_OK);
        EXPECT_EQ(m_config->SaveCount(), before) << "run before Apply";
        EXPECT_EQ(m_mailbox->AdviseCount(), c.connectionsAfter);
        if (!c.changeBeforeApply)
            m_list->SaveExternally(standin::Prop::String(PR_BODY_A, name + ";5\r\n"));
        standin::PumpMessages(200);
        EXPECT_EQ(m_config->SaveCount(), before + 1);
        standin::Bytes stream = m_config->Binary(PR_ROAMING_XMLSTREAM);
        EXPECT_NE(std::string(stream.begin(), stream.end()).find(name), std::string::npos);
    }
}

std::string StreamText(standin::Message* message)
{
    standin::Bytes stream = message->Binary(PR_ROAMING_XMLSTREAM);
    return std::string(stream.begin(), stream.end());
}

// The message of that subject in the select dialog's list (271).
bool ChooseMessage(HWND dlg, const std::string& subject)
{
    return SelectListViewItem(GetDlgItem(dlg, 271), subject);
}

// The list changes while the page asks whether to take the list just chosen: the one
// question covers it, and the Yes reads the list as it is by then.
TEST_F(DllPage, ChangeWhileThePagesQuestionIsOpenAsksNothingMore)
{
    Open();
    ASSERT_TRUE(Click(m_page, 204));  // ask first, and watch
    ASSERT_EQ(m_dialog->ClickApply(), S_OK);
    ASSERT_EQ(m_mailbox->AdviseCount(), 1);
    int imports = m_config->SaveCount();
    {
        DialogDriver driver;
        driver.Then([](HWND dlg) {
            EXPECT_TRUE(ChooseMessage(dlg, "Office list"));
            Answer(dlg, IDOK);
        });
        driver.Then([this](HWND box) {
            EXPECT_EQ(MessageBoxText(box), EnglishText(85));
            m_list->SaveExternally(standin::Prop::String(PR_BODY_A, "Fresh;4\r\n"));
            Answer(box, IDYES);
        });
        driver.Then([](HWND box) { Answer(box, IDYES); });  // a second question, should one come
        ASSERT_TRUE(Click(m_page, 208));
        standin::PumpMessages(200);
        EXPECT_EQ(driver.MessageBoxCount(), 1u);
        EXPECT_EQ(driver.Pending(), 1u);
    }
    EXPECT_EQ(m_config->SaveCount(), imports + 1) << "imported more than once";
    EXPECT_NE(StreamText(m_config).find("Fresh"), std::string::npos);

    // A change after the question is asked about as usual.
    DialogDriver later;
    later.Then([](HWND box) { Answer(box, IDNO); });
    m_list->SaveExternally(standin::Prop::String(PR_BODY_A, "Later;5\r\n"));
    standin::PumpMessages(200);
    EXPECT_EQ(later.Pending(), 0u);
    EXPECT_EQ(m_config->SaveCount(), imports + 1);
}

// The list changes while the page reports the update it was asked for: no question on top
// of the report; the change is asked about once the report has closed.
TEST_F(DllPage, ChangeWhileThePagesReportIsOpenIsAskedAboutAfterIt)
{
    Open();
    ASSERT_TRUE(Click(m_page, 204));  // ask first, and watch
    ASSERT_EQ(m_dialog->ClickApply(), S_OK);
    int imports = m_config->SaveCount();
    HWND report = NULL;
    bool onTopOfTheReport = true;
    {
        DialogDriver driver;
        driver.Then([&](HWND box) {
            report = box;
            EXPECT_EQ(MessageBoxText(box), EnglishText(84));
            m_list->SaveExternally(standin::Prop::String(PR_BODY_A, "Fresh;4\r\n"));
            Answer(box, IDOK);
        });
        driver.Then([&](HWND box) {
            EXPECT_EQ(MessageBoxText(box), EnglishText(85));
            // A handle may come again for a new box: the report is known by its text.
            onTopOfTheReport = IsWindow(report) && MessageBoxText(report) == EnglishText(84);
            Answer(box, IDYES);
        });
        ASSERT_TRUE(Click(m_page, 211));  // update now: imports, box 84
        standin::PumpMessages(200);
        EXPECT_EQ(driver.Pending(), 0u);
        EXPECT_EQ(driver.MessageBoxCount(), 2u);
    }
    EXPECT_FALSE(onTopOfTheReport);
    EXPECT_EQ(m_config->SaveCount(), imports + 2);
    EXPECT_NE(StreamText(m_config).find("Fresh"), std::string::npos);
}

}  // namespace
