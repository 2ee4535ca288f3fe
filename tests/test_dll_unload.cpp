// When COM may unload the real DLL: not while a store may still call one of its advise
// sinks. The DLL is registered in the prefix and loaded through COM only, as Outlook
// loads it, so CoFreeUnusedLibraries alone decides whether it stays. A program of its own:
// once a store keeps such a sink, the DLL stays loaded for the rest of the process.
#include <windows.h>
#include <ole2.h>
#include <mapix.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "OutlookInterfaces.h"
#include "dll_fixture.h"
#include "Settings.h"
#include "sandbox.h"
#include "saved_settings.h"
#include "standin.h"
#include "sync_fixture.h"

namespace {

using dlltest::CanUnloadNow;
using dlltest::LoadedDll;

testing::Environment* const s_env = testing::AddGlobalTestEnvironment(new dlltest::DllEnvironment("dllunload"));

class DllUnload : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(LoadedDll(), nullptr);
        ASSERT_TRUE(m_sandbox.Ok());
        m_mailbox = m_profile.AddStore("Mailbox", true);
        m_list = m_mailbox->IpmSubtree()->AddFolder("Shared")->AddMessage("Categories", "Work;3\r\n", "IPM.Post");
        m_config = m_mailbox->Calendar()->AddMessage("c", NULL, "IPM.Configuration.CategoryList", true);
        m_config->SetBinary(PR_ROAMING_XMLSTREAM, standin::Bytes{'m', 'i', 'n', 'e'});
        m_outlook.reset(new standin::Outlook(&m_profile, "12.0.4518.1014"));
        standin::AddConnectionPoint(m_outlook->ApplicationObject(), DIID_ApplicationEvents);

        // Settings of an earlier session: the start watches the list and shows nothing.
        ASSERT_EQ(SaveEarlierSettings(m_outlook->Application(), m_list, m_mailbox, UPDATE_AUTO), S_OK);
    }
    void TearDown() override { standin::ClearFaults(); }

    // Outlook's start of the add-in: created through its ProgID, connected.
    void Start()
    {
        CLSID clsid;
        ASSERT_EQ(CLSIDFromProgID(L"Tandrel.AddIn", &clsid), S_OK);
        standin::OfficeExtensibility2* ext = NULL;
        ASSERT_EQ(CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, standin::IID_OfficeExtensibility2,
                                   (void**)&ext),
                  S_OK);
        m_ext = ext;
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, dlltest::g_machine);
        SAFEARRAY* custom = NULL;
        HRESULT hr = m_ext->OnConnection(m_outlook->Application(), ext_cm_Startup, NULL, &custom);
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, NULL);
        ASSERT_EQ(hr, S_OK);
        ASSERT_EQ(m_mailbox->AdviseCount(), 1);
    }
    // Outlook's shutdown: disconnection and the last release.
    void ShutDown()
    {
        SAFEARRAY* custom = NULL;
        EXPECT_EQ(m_ext->OnDisconnection(ext_dm_HostShutdown, &custom), S_OK);
        m_ext->Release();
        m_ext = NULL;
    }
    void ChangeList(const std::string& body)
    {
        m_list->SaveExternally(standin::Prop::String(PR_BODY_A, body));
        synctest::RunPostedMessages();
    }
    bool UserListUntouched() { return m_config->Binary(PR_ROAMING_XMLSTREAM) == standin::Bytes{'m', 'i', 'n', 'e'}; }

    standin::RegistrySandbox m_sandbox;
    standin::Profile m_profile{"Default"};
    standin::Store* m_mailbox = NULL;
    standin::Message* m_list = NULL;
    standin::Message* m_config = NULL;
    std::unique_ptr<standin::Outlook> m_outlook;
    standin::OfficeExtensibility2* m_ext = NULL;
};

// Unadvise refused at shutdown. Retried with success at the last release, nothing is left
// and the DLL unloads as usual; refused there too, the store keeps MAPI's sink, whose
// callback is code of the DLL: the DLL stays, and a later change reaches that sink
// without a crash and imports nothing.
TEST_F(DllUnload, DllStaysWhileAStoreMayStillCallItsSink)
{
    Start();
    standin::FailCall("IMsgStore::Unadvise", 1, MAPI_E_CALL_FAILED);
    ShutDown();
    EXPECT_EQ(m_mailbox->AdviseCount(), 0) << "the last release tries again";
    EXPECT_EQ(CanUnloadNow(), S_OK);
    CoFreeUnusedLibrariesEx(0, 0);
    ASSERT_EQ(LoadedDll(), nullptr) << "nothing can call the DLL, yet it stays loaded";

    Start();
    standin::FailCall("IMsgStore::Unadvise", 1, MAPI_E_CALL_FAILED, 2);
    ShutDown();
    ASSERT_EQ(m_mailbox->AdviseCount(), 1) << "the store keeps the sink";
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    CoFreeUnusedLibrariesEx(0, 0);
    ASSERT_NE(LoadedDll(), nullptr) << "unloaded under a sink that the store may still call";
    // CoUninitialize frees every library COM loaded, whatever DllCanUnloadNow answers.
    FreeLibrary(LoadedDll());
    ASSERT_NE(LoadedDll(), nullptr) << "a forced free unloaded the DLL under that sink";

    int notified = m_mailbox->Notified(fnevObjectModified);
    ChangeList("Late;4\r\n");
    EXPECT_EQ(m_mailbox->Notified(fnevObjectModified), notified + 1) << "the change did not reach the sink";
    EXPECT_TRUE(UserListUntouched());
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
}

}  // namespace
