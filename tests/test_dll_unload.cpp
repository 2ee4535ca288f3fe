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
#include "Settings.h"
#include "sandbox.h"
#include "standin.h"
#include "sync_fixture.h"
#include "trace.h"
#include "wine_paths.h"

namespace {

typedef HRESULT(STDAPICALLTYPE* ExportFn)();

HKEY s_machine = NULL;  // stands in for HKEY_LOCAL_MACHINE while the add-in starts
std::string s_machinePath;

void SetString(HKEY root, const char* path, const char* value, const std::string& text)
{
    HKEY key = NULL;
    ASSERT_EQ(RegCreateKeyExA(root, path, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL), ERROR_SUCCESS);
    RegSetValueExA(key, value, 0, REG_SZ, (const BYTE*)text.c_str(), (DWORD)text.size() + 1);
    RegCloseKey(key);
}

HRESULT CallExport(const char* name)
{
    HMODULE dll = LoadLibraryA(UnixToWine(TANDREL_DIST_DLL).c_str());
    if (!dll)
        return HRESULT_FROM_WIN32(GetLastError());
    ExportFn fn = (ExportFn)(void*)GetProcAddress(dll, name);
    HRESULT hr = fn ? fn() : E_FAIL;
    FreeLibrary(dll);
    return hr;
}

HMODULE LoadedDll()
{
    return GetModuleHandleA(UnixToWine(TANDREL_DIST_DLL).c_str());
}

// DllCanUnloadNow of the loaded DLL, as COM asks it.
HRESULT CanUnloadNow()
{
    HMODULE dll = LoadedDll();
    ExportFn fn = dll ? (ExportFn)(void*)GetProcAddress(dll, "DllCanUnloadNow") : NULL;
    return fn ? fn() : E_UNEXPECTED;
}

// The DLL registered as regsvr32 would; the language registry that the installer writes,
// in a key of the program's own.
class DllEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        TraceSetLevel(TRACE_ERROR);
        ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
        m_registered = true;
        char name[96];
        snprintf(name, sizeof(name), "Software\\TandrelTests\\dllunload_%lu", GetCurrentProcessId());
        s_machinePath = name;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, name, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &s_machine, NULL),
                  ERROR_SUCCESS);
        SetString(s_machine, "Software\\Morvane\\Tandrel", "LangDir",
                  UnixToWine(std::string(TANDREL_SOURCE_DIR) + "/lang"));
        SetString(s_machine, "Software\\Morvane\\Languages\\1033", "1033", "English");
        SetString(s_machine, "Software\\Morvane\\Languages\\1033", "1031", "German");
    }
    void TearDown() override
    {
        if (s_machine) {
            RegCloseKey(s_machine);
            RegDeleteTreeA(HKEY_CURRENT_USER, s_machinePath.c_str());
        }
        if (m_registered) {
            EXPECT_EQ(CallExport("DllUnregisterServer"), S_OK);
        }
    }

private:
    bool m_registered = false;
};
testing::Environment* const s_env = testing::AddGlobalTestEnvironment(new DllEnvironment);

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
        standin::AddinScope scope(m_outlook->Application());
        g_Settings.Reset();
        standin::Bytes id = m_list->EntryId(), key = m_mailbox->RecordKey();
        SBinary idBin = {(ULONG)id.size(), id.data()}, keyBin = {(ULONG)key.size(), key.data()};
        g_Settings.SetItemEntryId(&idBin);
        g_Settings.SetStoreRecordKey(&keyBin);
        g_Settings.SetAutoUpdateMode(UPDATE_AUTO);
        ASSERT_EQ(g_Settings.SaveSettings(), S_OK);
        g_Settings.Reset();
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
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, s_machine);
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
