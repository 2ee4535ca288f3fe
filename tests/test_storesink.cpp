// The store notification sink: the update by mode, the questions and warnings, and the
// hand-over of notifications from other threads to the thread that set the watch.
#include <windows.h>
#include <mapix.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CatHandler.h"
#include "LanguageSettings.h"
#include "Settings.h"
#include "helpers.h"
#include "StoreSink.h"
#include "standin.h"
#include "sync_fixture.h"
#include "wine_paths.h"

using synctest::BoxAnswerer;

namespace {

const ULONG WATCHED_EVENTS = fnevObjectDeleted | fnevObjectModified | fnevObjectMoved;

std::string LanguageText(long id)
{
    char* text = NULL;
    if (FAILED(GetLanguageText(&text, id)) || !text)
        return std::string();
    std::string copy = text;
    free(text);
    return copy;
}

// The language module reads its folder and names from the machine's registry: for this
// process that is redirected to a key of the test's own, pointing at the project's files.
class LanguageEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        char name[96];
        snprintf(name, sizeof(name), "Software\\TandrelTests\\storesink_%lu",
                 GetCurrentProcessId());
        m_root = name;
        HKEY root = NULL;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, m_root.c_str(), 0, NULL, 0, KEY_ALL_ACCESS,
                                  NULL, &root, NULL),
                  ERROR_SUCCESS);
        std::string folder = UnixToWine(std::string(TANDREL_SOURCE_DIR) + "/lang");
        SetString(root, "Software\\Morvane\\Tandrel", "LangDir", folder);
        SetString(root, "Software\\Morvane\\Languages\\1033", "1033", "English");
        SetString(root, "Software\\Morvane\\Languages\\1033", "1031", "German");
        ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, root), ERROR_SUCCESS);
        InitLanguageModule();
        HRESULT hr = LoadLanguageFiles(1033);
        SetDefaultLanguageID(1033);
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, NULL);
        RegCloseKey(root);
        ASSERT_EQ(hr, S_OK);
        ASSERT_FALSE(LanguageText(81).empty());
        ASSERT_FALSE(LanguageText(85).empty());
    }
    void TearDown() override
    {
        CloseLanguageModule();
        RegDeleteTreeA(HKEY_CURRENT_USER, m_root.c_str());
    }

private:
    static void SetString(HKEY root, const char* path, const char* value, const std::string& text)
    {
        HKEY key = NULL;
        ASSERT_EQ(RegCreateKeyExA(root, path, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL),
                  ERROR_SUCCESS);
        RegSetValueExA(key, value, 0, REG_SZ, (const BYTE*)text.c_str(), (DWORD)text.size() + 1);
        RegCloseKey(key);
    }
    std::string m_root;
};

testing::Environment* const s_language = testing::AddGlobalTestEnvironment(new LanguageEnvironment);

// Runs the messages posted to this thread until the condition holds or time is up.
template <class Condition>
bool PumpUntil(Condition condition, DWORD milliseconds = 5000)
{
    DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (condition())
            return true;
        if (GetTickCount() - start > milliseconds)
            return false;
        Sleep(5);
    }
}

void PumpFor(DWORD milliseconds)
{
    PumpUntil([] { return false; }, milliseconds);
}

class StoreSink : public testing::Test
{
protected:
    void SetUp() override
    {
        m_mailbox = m_profile.AddStore("Mailbox", true);
        m_list = m_mailbox->IpmSubtree()->AddFolder("Shared")->AddMessage(
            "Categories", "Work;3\r\nhome;-1\r\n", "IPM.Post");
        m_outlook.reset(new standin::Outlook(&m_profile, "12.0.4518.1014"));
        standin::Bytes key = m_mailbox->RecordKey();
        standin::Bytes id = m_list->EntryId();
        SBinary keyBin = {(ULONG)key.size(), key.data()};
        SBinary idBin = {(ULONG)id.size(), id.data()};
        ASSERT_EQ(g_Settings.SetStoreRecordKey(&keyBin), S_OK);
        ASSERT_EQ(g_Settings.SetItemEntryId(&idBin), S_OK);
        g_Settings.SetAutoUpdateMode(UPDATE_AUTO);
        // The user's own list before any update.
        m_config = m_mailbox->Calendar()->AddMessage("c", NULL, "IPM.Configuration.CategoryList",
                                                     true);
        m_config->SetBinary(PR_ROAMING_XMLSTREAM, standin::Bytes{'m', 'i', 'n', 'e'});
        m_sink.reset(new CStoreSink);
        m_sink->SetApplication(m_outlook->Application());
    }
    void TearDown() override
    {
        m_sink.reset();
        standin::ClearFaults();
        g_Settings.Reset();
        m_outlook.reset();
    }

    HRESULT Watch()
    {
        IMsgStore* store = NULL;
        HRESULT hr = GetSharedCategoriesStore(m_outlook->Application(), &store);
        if (FAILED(hr) || !store)
            return FAILED(hr) ? hr : E_FAIL;
        standin::Bytes id = m_list->EntryId();
        hr = m_sink->Advise(store, (ULONG)id.size(), (ENTRYID*)id.data(), WATCHED_EVENTS);
        store->Release();
        return hr;
    }
    // Another user saves the shared list.
    void ChangeList(const std::string& body)
    {
        m_list->SaveExternally(standin::Prop::String(PR_BODY_A, body));
    }
    int Imports() { return m_config->SaveCount(); }
    bool UserListHolds(const std::string& name)
    {
        standin::Bytes stream = m_config->Binary(PR_ROAMING_XMLSTREAM);
        return std::string(stream.begin(), stream.end()).find("name=\"" + name + "\"") !=
               std::string::npos;
    }
    bool UserListUntouched()
    {
        return m_config->Binary(PR_ROAMING_XMLSTREAM) == standin::Bytes{'m', 'i', 'n', 'e'};
    }
    ULONG Deliver(std::vector<ULONG> types)
    {
        std::vector<NOTIFICATION> records(types.size());
        for (size_t i = 0; i < types.size(); ++i) {
            memset(&records[i], 0, sizeof(NOTIFICATION));
            records[i].ulEventType = types[i];
        }
        return (ULONG)CStoreSink::NotifyCallback(m_sink.get(), (ULONG)records.size(),
                                                records.data());
    }

    standin::Profile m_profile{"Default"};
    standin::Store* m_mailbox = NULL;
    standin::Message* m_list = NULL;
    standin::Message* m_config = NULL;
    std::unique_ptr<standin::Outlook> m_outlook;
    std::unique_ptr<CStoreSink> m_sink;
};

TEST_F(StoreSink, ChangeIsAppliedByTheUpdateMode)
{
    struct Case {
        long mode;
        std::vector<int> answers;
        bool imported;
        size_t questions;
    } cases[] = {
        {UPDATE_MANUAL, {}, false, 0},
        {UPDATE_AUTO, {}, true, 0},
        {UPDATE_REQUEST, {IDYES}, true, 1},
        {UPDATE_REQUEST, {IDNO}, false, 1},
        {7, {}, false, 0},
    };
    ASSERT_EQ(Watch(), S_OK);
    for (const Case& c : cases) {
        m_config->SetBinary(PR_ROAMING_XMLSTREAM, standin::Bytes{'m', 'i', 'n', 'e'});
        g_Settings.SetAutoUpdateMode(c.mode);
        BoxAnswerer boxes(c.answers);
        ChangeList("Fresh;4\r\n");
        PumpFor(50);
        EXPECT_EQ(UserListHolds("Fresh"), c.imported) << c.mode;
        EXPECT_EQ(!UserListUntouched(), c.imported) << c.mode;
        ASSERT_EQ(boxes.boxes.size(), c.questions) << c.mode;
        for (const synctest::SeenBox& box : boxes.boxes) {
            EXPECT_EQ(box.caption, "Tandrel");
            EXPECT_EQ(box.text, LanguageText(85));
        }
    }
}

TEST_F(StoreSink, EveryModifiedEventOfADeliveryImportsAgain)
{
    ASSERT_EQ(Watch(), S_OK);
    int before = Imports();
    EXPECT_EQ(Deliver({fnevObjectModified, fnevObjectDeleted, fnevObjectModified}), 0u);
    EXPECT_EQ(Imports(), before + 2);
    EXPECT_TRUE(UserListHolds("Work"));
    EXPECT_TRUE(UserListHolds("home"));

    g_Settings.SetAutoUpdateMode(UPDATE_REQUEST);
    BoxAnswerer boxes({IDNO, IDYES});
    before = Imports();
    Deliver({fnevObjectModified, fnevObjectModified});
    EXPECT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(Imports(), before + 1);
}

// The user's own save of the list (the edit dialog's) is a change like anybody's.
TEST_F(StoreSink, OwnSaveIsHandledByTheMode)
{
    ASSERT_EQ(Watch(), S_OK);
    struct Case {
        long mode;
        std::vector<int> answers;
        const char* name;
        bool imported;
    } cases[] = {
        {UPDATE_AUTO, {}, "Mine", true},
        {UPDATE_REQUEST, {IDNO}, "Refused", false},
        {UPDATE_REQUEST, {IDYES}, "Accepted", true},
    };
    for (const Case& c : cases) {
        m_config->SetBinary(PR_ROAMING_XMLSTREAM, standin::Bytes{'m', 'i', 'n', 'e'});
        g_Settings.SetAutoUpdateMode(c.mode);
        BoxAnswerer boxes(c.answers);
        CCatHandler editor;
        ASSERT_EQ(editor.AddCat(c.name, 2L), S_OK);
        EXPECT_EQ(editor.SaveChangesIntoMsg(m_outlook->Application()), S_OK) << c.name;
        PumpFor(50);
        EXPECT_EQ(UserListHolds(c.name), c.imported) << c.name;
        EXPECT_EQ(UserListUntouched(), !c.imported) << c.name;
        EXPECT_EQ(boxes.boxes.size(), c.answers.size()) << c.name;
    }
}

TEST_F(StoreSink, DeletedOrMovedListDoesNothing)
{
    ASSERT_EQ(Watch(), S_OK);
    BoxAnswerer boxes;
    EXPECT_EQ(Deliver({fnevObjectDeleted, fnevObjectMoved}), 0u);
    m_list->MoveTo(m_mailbox->IpmSubtree());
    PumpFor(50);
    EXPECT_TRUE(UserListUntouched());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(StoreSink, DamagedListWarnsOnceAndImportsNothing)
{
    ASSERT_EQ(Watch(), S_OK);
    m_list->SetString(PR_BODY_A, "A;1\r\nB;2\r\nC;x\r\nD;4\r\n");
    BoxAnswerer boxes;
    EXPECT_EQ(Deliver({fnevObjectModified, fnevObjectModified}), 0u);
    EXPECT_TRUE(UserListUntouched());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Tandrel");
    EXPECT_EQ(boxes.boxes[0].text, LanguageText(81));
}

TEST_F(StoreSink, EmptiedListLeavesTheUsersCategories)
{
    ASSERT_EQ(Watch(), S_OK);
    ChangeList("");
    PumpFor(50);
    EXPECT_TRUE(UserListUntouched());
}

TEST_F(StoreSink, MissingListOrFailedImportOnlyTraces)
{
    synctest::TraceCapture trace;
    ASSERT_EQ(Watch(), S_OK);
    BoxAnswerer boxes;
    standin::FailCall("IMessage::SaveChanges", 1, MAPI_E_CALL_FAILED);
    Deliver({fnevObjectModified, fnevObjectModified});
    EXPECT_TRUE(UserListUntouched());
    g_Settings.Reset();
    g_Settings.SetAutoUpdateMode(UPDATE_AUTO);
    standin::Bytes id = {1, 2, 3};
    SBinary idBin = {(ULONG)id.size(), id.data()};
    standin::Bytes key = m_mailbox->RecordKey();
    SBinary keyBin = {(ULONG)key.size(), key.data()};
    g_Settings.SetStoreRecordKey(&keyBin);
    g_Settings.SetItemEntryId(&idBin);
    Deliver({fnevObjectModified});
    EXPECT_TRUE(UserListUntouched());
    EXPECT_TRUE(boxes.boxes.empty());
    std::string log = trace.Log();
    EXPECT_NE(log.find("ImportIntoOutlook() failed. hr=0x80004005"), std::string::npos) << log;
    EXPECT_NE(log.find("InterpretBody() failed. hr="), std::string::npos) << log;
}

TEST_F(StoreSink, NotificationFromAnotherThreadRunsOnTheWatchingThread)
{
    DWORD workThread = 0;
    int versionReads = 0;
    standin::AddProperty(m_outlook->ApplicationObject(), L"Version", [&](VARIANT* result) {
        workThread = GetCurrentThreadId();
        ++versionReads;
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(L"12.0.4518.1014");
        return S_OK;
    });
    m_profile.DeliverOnWorkerThread(true);
    ASSERT_EQ(Watch(), S_OK);
    ChangeList("Threaded;5\r\n");
    m_profile.FlushNotifications();
    EXPECT_TRUE(UserListUntouched());  // handed over, not yet run
    EXPECT_TRUE(PumpUntil([&] { return UserListHolds("Threaded"); }));
    ASSERT_EQ(workThread, GetCurrentThreadId());  // else the question below would block elsewhere
    EXPECT_EQ(versionReads, 1);

    // Mode 2 asks on this thread too.
    g_Settings.SetAutoUpdateMode(UPDATE_REQUEST);
    BoxAnswerer boxes({IDYES});
    ChangeList("Asked;6\r\n");
    m_profile.FlushNotifications();
    EXPECT_TRUE(PumpUntil([&] { return UserListHolds("Asked"); }));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].threadId, GetCurrentThreadId());
    m_profile.DeliverOnWorkerThread(false);
}

TEST_F(StoreSink, NothingQueuedRunsAfterUnAdviseOrDestruction)
{
    m_profile.DeliverOnWorkerThread(true);
    ASSERT_EQ(Watch(), S_OK);
    ChangeList("Late;5\r\n");
    m_profile.FlushNotifications();
    EXPECT_EQ(m_sink->UnAdvise(), S_OK);
    PumpFor(100);
    EXPECT_TRUE(UserListUntouched());

    // A delivery that arrives from another thread after the watch ended is dropped too.
    std::thread late([&] { Deliver({fnevObjectModified}); });
    late.join();
    PumpFor(50);
    EXPECT_TRUE(UserListUntouched());

    ASSERT_EQ(Watch(), S_OK);
    ChangeList("Later;6\r\n");
    m_profile.FlushNotifications();
    m_sink.reset();
    EXPECT_EQ(m_mailbox->AdviseCount(), 0);
    PumpFor(100);
    EXPECT_TRUE(UserListUntouched());
    m_profile.DeliverOnWorkerThread(false);
}

TEST_F(StoreSink, AdviseAndUnAdvise)
{
    EXPECT_EQ(m_sink->UnAdvise(), S_OK);
    EXPECT_EQ(m_sink->Advise(NULL, 0, NULL, WATCHED_EVENTS), E_INVALIDARG);
    EXPECT_EQ(m_sink->m_ulConnection, 0u);
    ASSERT_EQ(Watch(), S_OK);
    EXPECT_NE(m_sink->m_ulConnection, 0u);
    EXPECT_EQ(m_mailbox->AdviseCount(), 1);
    // A second watch replaces the first.
    ASSERT_EQ(Watch(), S_OK);
    EXPECT_EQ(m_mailbox->AdviseCount(), 1);
    EXPECT_EQ(m_sink->UnAdvise(), S_OK);
    EXPECT_EQ(m_mailbox->AdviseCount(), 0);
    EXPECT_EQ(m_sink->m_ulConnection, 0u);
    EXPECT_EQ(m_sink->m_pMsgStore, nullptr);

    standin::FailCall("IMsgStore::Advise", 1, MAPI_E_NO_SUPPORT);
    EXPECT_EQ(Watch(), MAPI_E_NO_SUPPORT);
    EXPECT_EQ(m_sink->m_ulConnection, 0u);
    EXPECT_NE(m_sink->m_pMsgStore, nullptr);

    ASSERT_EQ(Watch(), S_OK);
    standin::FailCall("IMsgStore::Unadvise", 1, MAPI_E_CALL_FAILED);
    EXPECT_EQ(m_sink->UnAdvise(), MAPI_E_CALL_FAILED);
    EXPECT_EQ(m_sink->m_ulConnection, 0u);
    EXPECT_NE(m_sink->m_pMsgStore, nullptr);
}

}  // namespace
