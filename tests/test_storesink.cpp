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
#include "ComModule.h"
#include "LanguageSettings.h"
#include "Settings.h"
#include "helpers.h"
#include "screenshot.h"
#include "StoreSink.h"
#include "guarded_sink.h"
#include "standin.h"
#include "sync_fixture.h"
#include "codepage_fixture.h"
#include "dll_fixture.h"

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
        HKEY root = NULL;
        ASSERT_NO_FATAL_FAILURE(dlltest::CreateMachineKey("storesink", &root, &m_root));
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

    HRESULT Watch() { return WatchWith(m_sink.get()); }
    HRESULT WatchWith(CStoreSink* sink)
    {
        IMsgStore* store = NULL;
        HRESULT hr = GetSharedCategoriesStore(m_outlook->Application(), &store);
        if (FAILED(hr) || !store)
            return FAILED(hr) ? hr : E_FAIL;
        standin::Bytes id = m_list->EntryId();
        hr = sink->Advise(store, (ULONG)id.size(), (ENTRYID*)id.data(), WATCHED_EVENTS);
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
        ULONG result = (ULONG)CStoreSink::NotifyCallback(m_sink->NotifyContext(),
                                                        (ULONG)records.size(), records.data());
        Drain();
        return result;
    }
    // Runs what the sink's window was handed.
    static void Drain()
    {
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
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
        if (c.mode == UPDATE_REQUEST && c.answers[0] == IDYES)
            boxes.onBox = [](HWND, int&) {
                SaveScreenshot(ScreenshotPath("update_question").c_str(), NULL);
            };
        ChangeList("Fresh;4\r\n");
        PumpFor(50);
        EXPECT_EQ(UserListHolds("Fresh"), c.imported) << c.mode;
        EXPECT_EQ(!UserListUntouched(), c.imported) << c.mode;
        ASSERT_EQ(boxes.boxes.size(), c.questions) << c.mode;
        for (const synctest::SeenBox& box : boxes.boxes) {
            EXPECT_EQ(box.caption, "Tandrel");
            EXPECT_EQ(box.text, LanguageText(85));
            EXPECT_EQ(box.owner, nullptr);
            EXPECT_TRUE(box.othersDisabled) << "no owner: task-modal";
        }
    }
}

// Outlook's editor on a Unicode store saves the list as PR_BODY_W: in every mode a name
// this computer's code page cannot hold never reaches the user's list, under any spelling;
// the others are imported whole.
TEST_F(StoreSink, NameOutsideTheCodePageIsLeftOutInEveryMode)
{
    ASSERT_EQ(GetACP(), 1252u) << "the list is made for code page 1252";
    ASSERT_EQ(Watch(), S_OK);
    struct Case {
        long mode;
        std::vector<int> answers;
        bool imported;
    } cases[] = {
        {UPDATE_AUTO, {}, true},
        {UPDATE_REQUEST, {IDYES}, true},
        {UPDATE_REQUEST, {IDNO}, false},
        {UPDATE_MANUAL, {}, false},
    };
    for (const Case& c : cases) {
        m_config->SetBinary(PR_ROAMING_XMLSTREAM, standin::Bytes{'m', 'i', 'n', 'e'});
        g_Settings.SetAutoUpdateMode(c.mode);
        BoxAnswerer boxes(c.answers);
        synctest::TraceCapture trace;
        m_list->SaveExternally(standin::Prop::Unicode(PR_BODY_W, codepagetest::kUnicodeList));
        PumpFor(50);
        EXPECT_EQ(boxes.boxes.size(), c.answers.size()) << c.mode;
        standin::Bytes stream = m_config->Binary(PR_ROAMING_XMLSTREAM);
        if (!c.imported) {
            EXPECT_TRUE(UserListUntouched()) << c.mode;
            continue;
        }
        CCatHandler imported;
        ASSERT_EQ(imported.ReadCatListFromXML(stream.data(), (ULONG)stream.size()), S_OK);
        EXPECT_EQ(synctest::SetText(imported), codepagetest::kUnicodeListSet) << c.mode;
        EXPECT_TRUE(codepagetest::HoldsNoAlteredForeignName(std::string(stream.begin(), stream.end())))
            << c.mode;
        EXPECT_TRUE(trace.Has(codepagetest::kForeignNameLeftOut)) << c.mode << trace.Log();
        // The shared list itself is left as it was.
        EXPECT_EQ(m_list->Unicode(PR_BODY_W), codepagetest::kUnicodeList) << c.mode;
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
    EXPECT_EQ(boxes.boxes[0].owner, nullptr);
    EXPECT_TRUE(boxes.boxes[0].othersDisabled) << "no owner: task-modal";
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

// MAPI delivers the user's own save inside SaveChanges: nothing calls back into the store
// or Outlook then, and the update follows once the save has returned.
TEST_F(StoreSink, OwnSaveIsHandledAfterTheSaveReturns)
{
    ASSERT_EQ(Watch(), S_OK);
    for (long mode : {UPDATE_AUTO, UPDATE_REQUEST}) {
        SCOPED_TRACE(mode);
        m_config->SetBinary(PR_ROAMING_XMLSTREAM, standin::Bytes{'m', 'i', 'n', 'e'});
        g_Settings.SetAutoUpdateMode(mode);
        BoxAnswerer boxes({IDYES});
        CCatHandler editor;
        ASSERT_EQ(editor.AddCat("Saved", 2L), S_OK);
        long delivered = standin::MapiCallCount("IMAPIAdviseSink::OnNotify");
        long reentered = standin::CallsDuringDelivery();
        ASSERT_EQ(editor.SaveChangesIntoMsg(m_outlook->Application()), S_OK);
        EXPECT_GT(standin::MapiCallCount("IMAPIAdviseSink::OnNotify"), delivered);
        EXPECT_EQ(standin::CallsDuringDelivery(), reentered)
            << "called during the delivery: " << standin::FirstCallDuringDelivery();
        EXPECT_TRUE(UserListUntouched());
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_TRUE(PumpUntil([&] { return UserListHolds("Saved"); }));
        EXPECT_EQ(boxes.boxes.size(), mode == UPDATE_REQUEST ? 1u : 0u);
    }
}

// Unadvise does not wait for a delivery already under way on a MAPI thread: held there
// while the watch ends or the sink goes, it touches nothing of the sink and imports nothing.
TEST_F(StoreSink, DeliveryUnderWayWhenTheWatchEndsOrTheSinkGoes)
{
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "sink destroyed" : "watch ended");
        GuardedSink sink(m_outlook->Application());
        m_profile.DeliverOnWorkerThread(true);
        ASSERT_EQ(WatchWith(sink.Get()), S_OK);
        standin::HoldNextNotification();
        ChangeList("Late;5\r\n");
        ASSERT_TRUE(standin::WaitNotificationHeld(10000));
        EXPECT_EQ(sink.Get()->UnAdvise(), S_OK);
        if (destroy)
            sink.Destroy();
        standin::ReleaseHeldNotification();
        m_profile.FlushNotifications();
        PumpFor(100);
        EXPECT_TRUE(UserListUntouched());
        m_profile.DeliverOnWorkerThread(false);
    }
}

// Outlook may end the watch or destroy the add-in (and the sink) while a box of the sink
// is open; once the box is answered nothing of the sink runs and nothing is imported.
TEST_F(StoreSink, WatchEndedOrSinkGoneWhileABoxIsOpen)
{
    struct Case {
        long mode;
        const char* body;
        bool destroy;
        int answer;
    } cases[] = {
        {UPDATE_REQUEST, "Asked;4\r\n", false, IDYES},
        {UPDATE_REQUEST, "Asked;4\r\n", true, IDYES},
        {UPDATE_AUTO, "A;1\r\nB;x\r\n", false, IDOK},
        {UPDATE_AUTO, "A;1\r\nB;x\r\n", true, IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.body) + (c.destroy ? " destroyed" : " ended"));
        GuardedSink sink(m_outlook->Application());
        g_Settings.SetAutoUpdateMode(c.mode);
        ASSERT_EQ(WatchWith(sink.Get()), S_OK);
        BoxAnswerer boxes({c.answer});
        boxes.onBox = [&](HWND, int&) {
            if (c.destroy)
                sink.Destroy();
            else
                EXPECT_EQ(sink.Get()->UnAdvise(), S_OK);
        };
        ChangeList(c.body);
        PumpFor(100);
        EXPECT_EQ(boxes.boxes.size(), 1u);
        EXPECT_TRUE(UserListUntouched());
    }
    // A question asked afterwards is answered as usual.
    g_Settings.SetAutoUpdateMode(UPDATE_REQUEST);
    ASSERT_EQ(Watch(), S_OK);
    BoxAnswerer boxes({IDYES});
    ChangeList("Later;3\r\n");
    EXPECT_TRUE(PumpUntil([&] { return UserListHolds("Later"); }));
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

// A change while the question is open asks nothing more: Yes imports the list as it is
// by then, No imports nothing, and the next change asks again.
TEST_F(StoreSink, OneQuestionAtATime)
{
    g_Settings.SetAutoUpdateMode(UPDATE_REQUEST);
    ASSERT_EQ(Watch(), S_OK);
    for (int answer : {IDYES, IDNO}) {
        SCOPED_TRACE(answer);
        m_config->SetBinary(PR_ROAMING_XMLSTREAM, standin::Bytes{'m', 'i', 'n', 'e'});
        BoxAnswerer boxes({answer});
        boxes.onBox = [&](HWND, int&) {
            if (boxes.boxes.size() == 1)
                ChangeList("Latest;7\r\n");
        };
        int before = Imports();
        ChangeList("First;6\r\n");
        PumpFor(100);
        EXPECT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(Imports(), before + (answer == IDYES ? 1 : 0));
        EXPECT_EQ(UserListHolds("Latest"), answer == IDYES);
        EXPECT_FALSE(UserListHolds("First"));
    }
    BoxAnswerer again({IDYES});
    ChangeList("Next;8\r\n");
    EXPECT_TRUE(PumpUntil([&] { return UserListHolds("Next"); }));
    EXPECT_EQ(again.boxes.size(), 1u);
}

// A change while a report about the list is open opens no second box on top of it: it is
// handled once the report has closed.
TEST_F(StoreSink, ChangeWhileAReportIsOpenIsHandledAfterIt)
{
    g_Settings.SetAutoUpdateMode(UPDATE_REQUEST);
    ASSERT_EQ(Watch(), S_OK);
    HWND report = NULL;
    bool onTopOfTheReport = false;
    BoxAnswerer boxes({IDYES, IDOK, IDYES});
    boxes.onBox = [&](HWND box, int&) {
        if (boxes.boxes.size() == 2) {
            report = box;
            ChangeList("Fixed;2\r\n");
        } else if (boxes.boxes.size() == 3) {
            char text[1024] = "";
            GetDlgItemTextA(report, 0xFFFF, text, sizeof(text));
            onTopOfTheReport = IsWindow(report) && LanguageText(81) == text;
        }
    };
    int before = Imports();
    ChangeList("A;1\r\nB;x\r\n");
    EXPECT_TRUE(PumpUntil([&] { return UserListHolds("Fixed"); }));
    ASSERT_EQ(boxes.boxes.size(), 3u);
    EXPECT_EQ(boxes.boxes[0].text, LanguageText(85));
    EXPECT_EQ(boxes.boxes[1].text, LanguageText(81));
    EXPECT_EQ(boxes.boxes[2].text, LanguageText(85));
    EXPECT_FALSE(onTopOfTheReport);
    EXPECT_EQ(Imports(), before + 1);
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

}

// A failing Unadvise keeps connection and store for another try; meanwhile nothing of
// the ended watch runs, and the next watch ends the old connection first.
TEST_F(StoreSink, FailedUnadviseKeepsTheConnectionForAnotherTry)
{
    ASSERT_EQ(Watch(), S_OK);
    standin::FailCall("IMsgStore::Unadvise", 1, MAPI_E_CALL_FAILED);
    EXPECT_EQ(m_sink->UnAdvise(), MAPI_E_CALL_FAILED);
    EXPECT_NE(m_sink->m_ulConnection, 0u);
    EXPECT_NE(m_sink->m_pMsgStore, nullptr);
    EXPECT_EQ(m_mailbox->AdviseCount(), 1);
    ChangeList("Ended;1\r\n");
    PumpFor(50);
    EXPECT_TRUE(UserListUntouched());

    // The next watch ends the old connection first, then makes one of its own.
    ASSERT_EQ(Watch(), S_OK);
    EXPECT_EQ(m_mailbox->AdviseCount(), 1);
    int before = Imports();
    ChangeList("Once;2\r\n");
    PumpFor(50);
    EXPECT_EQ(Imports(), before + 1);

    // A second failure, then the destructor tries again.
    standin::FailCall("IMsgStore::Unadvise", 1, MAPI_E_CALL_FAILED);
    EXPECT_EQ(m_sink->UnAdvise(), MAPI_E_CALL_FAILED);
    m_sink.reset();
    EXPECT_EQ(m_mailbox->AdviseCount(), 0);

    // When even that fails, the store keeps MAPI's sink, which then finds nothing to run;
    // the module stays locked, since that sink calls into the code.
    LONG locks = g_ComModule.GetLockCount();
    m_sink.reset(new CStoreSink);
    m_sink->SetApplication(m_outlook->Application());
    ASSERT_EQ(Watch(), S_OK);
    standin::FailCall("IMsgStore::Unadvise", 1, MAPI_E_CALL_FAILED, 2);
    EXPECT_EQ(m_sink->UnAdvise(), MAPI_E_CALL_FAILED);
    m_sink.reset();
    EXPECT_EQ(m_mailbox->AdviseCount(), 1);
    EXPECT_EQ(g_ComModule.GetLockCount(), locks + 1);
    m_config->SetBinary(PR_ROAMING_XMLSTREAM, standin::Bytes{'m', 'i', 'n', 'e'});
    ChangeList("Orphan;3\r\n");
    PumpFor(50);
    EXPECT_TRUE(UserListUntouched());
}

// A connection that the store will not end does not stop the next watch: the new one
// connects beside it, a change is imported once, and the old one is ended at a later
// try (the next watch, the destructor). Until then the module is locked, as the store
// may still call MAPI's sink for it.
TEST_F(StoreSink, FailedUnadviseDoesNotStopTheNextWatch)
{
    const LONG locks = g_ComModule.GetLockCount();
    for (bool retryByDestructor : {false, true}) {
        SCOPED_TRACE(retryByDestructor ? "retried by the destructor" : "retried by the next watch");
        m_sink.reset(new CStoreSink);
        m_sink->SetApplication(m_outlook->Application());
        ASSERT_EQ(Watch(), S_OK);
        standin::FailCall("IMsgStore::Unadvise", 1, MAPI_E_CALL_FAILED);
        ASSERT_EQ(Watch(), S_OK);
        EXPECT_EQ(m_mailbox->AdviseCount(), 2);
        EXPECT_EQ(g_ComModule.GetLockCount(), locks + 1);
        int before = Imports();
        ChangeList(retryByDestructor ? "Twice;2\r\n" : "Once;2\r\n");
        PumpFor(50);
        EXPECT_EQ(Imports(), before + 1);
        EXPECT_TRUE(UserListHolds(retryByDestructor ? "Twice" : "Once"));
        if (retryByDestructor) {
            m_sink.reset();
            EXPECT_EQ(m_mailbox->AdviseCount(), 0);
        } else {
            ASSERT_EQ(Watch(), S_OK);
            EXPECT_EQ(m_mailbox->AdviseCount(), 1);
        }
        EXPECT_EQ(g_ComModule.GetLockCount(), locks);
    }
}

// A change already handed to the watch's window when the watch is renewed is run once
// after the renewal, by the mode then in force, whichever thread MAPI delivered it on.
TEST_F(StoreSink, ChangeHandedOverBeforeARenewalIsHandledOnce)
{
    struct Case {
        bool onWorker;
        long modeAfter;
        std::vector<int> answers;
    } cases[] = {
        {false, UPDATE_AUTO, {}},
        {true, UPDATE_AUTO, {}},
        {false, UPDATE_REQUEST, {IDYES}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.onWorker ? "worker thread" : "this thread") + ", mode " +
                     std::to_string(c.modeAfter));
        m_config->SetBinary(PR_ROAMING_XMLSTREAM, standin::Bytes{'m', 'i', 'n', 'e'});
        g_Settings.SetAutoUpdateMode(UPDATE_AUTO);
        m_profile.DeliverOnWorkerThread(c.onWorker);
        ASSERT_EQ(Watch(), S_OK);
        int before = Imports();
        ChangeList("Queued;5\r\n");
        m_profile.FlushNotifications();
        EXPECT_EQ(Imports(), before);  // handed over, not yet run
        g_Settings.SetAutoUpdateMode(c.modeAfter);
        BoxAnswerer boxes(c.answers);
        ASSERT_EQ(Watch(), S_OK);
        EXPECT_TRUE(PumpUntil([&] { return Imports() > before; }));
        PumpFor(50);
        EXPECT_EQ(Imports(), before + 1);
        EXPECT_TRUE(UserListHolds("Queued"));
        EXPECT_EQ(boxes.boxes.size(), c.answers.size());
        m_profile.DeliverOnWorkerThread(false);
    }
}

}  // namespace
