// The add-in object in this program's own copy of the code: the trace lines of its
// connection, start-up and shutdown, which the DLL's tests cannot read.
#include <windows.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <string>

#include "AddIn.h"
#include "Application.h"
#include "LanguageSettings.h"
#include "OutlookInterfaces.h"
#include "Settings.h"
#include "dll_fixture.h"
#include "helpers.h"
#include "lang_fixture.h"
#include "sandbox.h"
#include "standin.h"
#include "sync_fixture.h"

namespace {

testing::Environment* const s_env = testing::AddGlobalTestEnvironment(new dlltest::MachineEnvironment("addinobject"));

// A line of the log at that level, from AddIn.cpp, ending in the message.
bool HasLine(const std::string& log, char level, const std::string& message)
{
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        size_t tag = line.find(std::string(1, level) + "[");
        if (tag == 9 && line.find("AddIn.cpp:") != std::string::npos && line.size() >= message.size() &&
            line.compare(line.size() - message.size(), message.size(), message) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

class AddinObject : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sandbox.Ok());
        g_hInstance = GetModuleHandleA(NULL);
        m_mailbox = m_profile.AddStore("Mailbox", true);
        m_list = m_mailbox->IpmSubtree()->AddFolder("Shared")->AddMessage("Categories", "Work;3\r\n", "IPM.Post");
        m_outlook.reset(new standin::Outlook(&m_profile));
        standin::AddConnectionPoint(m_outlook->ApplicationObject(), DIID_ApplicationEvents);
        // What Outlook has alive before the add-in comes: it must be so again at the end.
        m_liveObjects = standin::LiveObjects();
        m_applicationRefs = m_outlook->ApplicationRefs();
        ASSERT_EQ(CComObject<CAddIn>::CreateInstance(&m_addin), S_OK);
        m_addin->AddRef();
        EXPECT_EQ(g_pAddin, m_addin);
    }
    void TearDown() override
    {
        if (m_addin)
            m_addin->Release();
        EXPECT_EQ(g_pAddin, nullptr);
        EXPECT_EQ(g_ComModule.CanUnloadNow(), S_OK) << "an object of the add-in is still alive";
        EXPECT_EQ(standin::LiveObjects(), m_liveObjects) << "an object of Outlook is still held";
        EXPECT_EQ(m_outlook->ApplicationRefs(), m_applicationRefs) << "Outlook's Application is still held";
        g_Settings.Reset();
        m_outlook.reset();
    }
    void StoreSettings(long mode, bool entryId, bool noFirstRun)
    {
        // The object's own Application lets the settings find the profile.
        m_addin->m_pApplication = m_outlook->Application();
        m_addin->m_pApplication->AddRef();
        standin::Bytes id = m_list->EntryId(), key = m_mailbox->RecordKey();
        SBinary idBin = {(ULONG)id.size(), id.data()}, keyBin = {(ULONG)key.size(), key.data()};
        g_Settings.Reset();
        if (entryId) {
            g_Settings.SetItemEntryId(&idBin);
            g_Settings.SetStoreRecordKey(&keyBin);
        }
        g_Settings.SetAutoUpdateMode(mode);
        if (noFirstRun)
            g_Settings.SetNoFirstRunDlg();
        ASSERT_EQ(g_Settings.SaveSettings(), S_OK);
        m_addin->m_pApplication->Release();
        m_addin->m_pApplication = NULL;
    }
    HRESULT Connect(int mode)
    {
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, dlltest::g_machine);
        SAFEARRAY* custom = NULL;
        HRESULT hr = static_cast<IDTExtensibility2*>(m_addin)->OnConnection(m_outlook->Application(),
                                                                             (ext_ConnectMode)mode, NULL, &custom);
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, NULL);
        return hr;
    }
    // Outlook's disconnection: the add-in gives back Outlook's Application at once.
    HRESULT Disconnect(int mode)
    {
        SAFEARRAY* custom = NULL;
        HRESULT hr = static_cast<IDTExtensibility2*>(m_addin)->OnDisconnection((ext_DisconnectMode)mode, &custom);
        EXPECT_EQ(m_outlook->ApplicationRefs(), m_applicationRefs) << "Shutdown kept Outlook's Application";
        return hr;
    }

    standin::RegistrySandbox m_sandbox;
    standin::Profile m_profile{"Default"};
    standin::Store* m_mailbox = NULL;
    standin::Message* m_list = NULL;
    std::unique_ptr<standin::Outlook> m_outlook;
    CComObject<CAddIn>* m_addin = NULL;
    long m_liveObjects = 0;
    ULONG m_applicationRefs = 0;
};

TEST_F(AddinObject, ConnectAndRemoveModesAreTraced)
{
    struct Case {
        int connect;
        const char* connectLine;
        int remove;
        const char* removeLine;
    } cases[] = {
        {0, "ConnectMode: ext_cm_AfterStartup\n", 0, "RemoveMode: ext_dm_HostShutdown\n"},
        {1, "ConnectMode: ext_cm_Startup\n", 1, "RemoveMode: ext_dm_UserClosed\n"},
        {2, "ConnectMode: ext_cm_External\n", 5, "RemoveMode unknown: 5\n"},
        {3, "ConnectMode: ext_cm_CommandLine\n", 0, "RemoveMode: ext_dm_HostShutdown\n"},
        {7, "ConnectMode unknown: 7\n", 0, "RemoveMode: ext_dm_HostShutdown\n"},
    };
    StoreSettings(UPDATE_MANUAL, true, false);
    for (const Case& c : cases) {
        langtest::CapturedLog log(TRACE_DEBUG);
        EXPECT_EQ(Connect(c.connect), S_OK) << c.connect;
        EXPECT_EQ(Disconnect(c.remove), S_OK);
        EXPECT_TRUE(HasLine(log.Text(), 'D', c.connectLine)) << log.Text();
        EXPECT_TRUE(HasLine(log.Text(), 'D', c.removeLine)) << log.Text();
    }
}

TEST_F(AddinObject, NoEntryIdInMemoryWarnsAndSetsNoWatch)
{
    StoreSettings(UPDATE_AUTO, false, true);
    langtest::CapturedLog log(TRACE_DEBUG);
    EXPECT_EQ(Connect(1), S_OK);
    EXPECT_TRUE(HasLine(log.Text(), 'W', "] pEntryID == NULL\n")) << log.Text();
    EXPECT_TRUE(HasLine(log.Text(), 'D', "] LoadSettings() failed: hr=80070002\n")) << log.Text();
    EXPECT_EQ(m_mailbox->AdviseCount(), 0);
    EXPECT_EQ(Disconnect(0), S_OK);
}

TEST_F(AddinObject, FailedStartIsTracedAndUndone)
{
    // No Outlook connection point: the Application sink cannot connect.
    standin::Outlook bare(&m_profile);
    ULONG bareRefs = bare.ApplicationRefs();
    StoreSettings(UPDATE_MANUAL, true, false);
    langtest::CapturedLog log(TRACE_ERROR);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, dlltest::g_machine);
    SAFEARRAY* custom = NULL;
    HRESULT hr = static_cast<IDTExtensibility2*>(m_addin)->OnConnection(bare.Application(), ext_cm_Startup, NULL,
                                                                         &custom);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, NULL);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_TRUE(log.Has("] AtlAdvise() failed: hr=")) << log.Text();
    char line[64];
    snprintf(line, sizeof(line), "] Connect() failed: hr=%lx\n", hr);
    EXPECT_TRUE(HasLine(log.Text(), 'E', line)) << log.Text();
    snprintf(line, sizeof(line), "] Init() failed: hr=%lx\n", hr);
    EXPECT_TRUE(HasLine(log.Text(), 'E', line)) << log.Text();
    // Nothing is left running: no Application held, no sink, the language module closed.
    EXPECT_EQ(m_addin->m_pApplication, nullptr);
    EXPECT_EQ(m_addin->m_pApplicationSink, nullptr);
    EXPECT_EQ(bare.ApplicationRefs(), bareRefs);
    char* text = NULL;
    EXPECT_TRUE(FAILED(GetLanguageText(&text, 43)));
    free(text);
}

TEST_F(AddinObject, WatchFailureIsTracedAsAnErrorWithItsResult)
{
    StoreSettings(UPDATE_AUTO, true, false);
    m_mailbox->RefuseOpen(MAPI_E_NETWORK_ERROR);
    langtest::CapturedLog log(TRACE_DEBUG);
    synctest::BoxAnswerer boxes;
    EXPECT_EQ(Connect(1), S_OK);
    char line[64];
    snprintf(line, sizeof(line), "] SetSharedCategoriesSink() failed: hr=%lx\n", (long)MAPI_E_NETWORK_ERROR);
    EXPECT_TRUE(HasLine(log.Text(), 'E', line)) << log.Text();
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(m_mailbox->AdviseCount(), 0);
    EXPECT_EQ(Disconnect(0), S_OK);
    m_mailbox->RefuseOpen(S_OK);
}

TEST_F(AddinObject, NullApplicationIsRefused)
{
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, dlltest::g_machine);
    HRESULT hr = m_addin->Startup(NULL);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, NULL);
    EXPECT_EQ(hr, E_POINTER);
    EXPECT_EQ(m_addin->m_pApplicationSink, nullptr);
}

TEST_F(AddinObject, ShutdownWithoutStartAndTheOtherEventsSucceed)
{
    SAFEARRAY* custom = NULL;
    EXPECT_EQ(m_addin->OnAddInsUpdate(&custom), S_OK);
    EXPECT_EQ(m_addin->OnStartupComplete(&custom), S_OK);
    EXPECT_EQ(m_addin->OnBeginShutdown(&custom), S_OK);
    EXPECT_EQ(m_addin->Shutdown(), S_OK);
}

}  // namespace
