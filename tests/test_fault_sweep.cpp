// The fault sweep: each main path of the add-in runs once for every allocation it makes
// and once for every MAPI or object-model call it makes, with exactly that one failing.
// Whatever fails, nothing crashes, no exception leaves the add-in, a failure is returned,
// the user's list and the shared list are each either as before or wholly new, and
// nothing the path allocated is left over.
#include <windows.h>
#include <mapix.h>

#include <stdlib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AddIn.h"
#include "CatHandler.h"
#include "Settings.h"
#include "StoreSink.h"
#include "guarded_sink.h"
#include "fault_hook.h"
#include "helpers.h"
#include "registry_dump.h"
#include "sandbox.h"
#include "standin.h"
#include "sync_fixture.h"

namespace {

const char kOldShared[] = "Alpha;1\r\nbeta;-1\r\nGamma;24\r\n";
const char kNewShared[] = "Delta;3\r\nepsilon;-1\r\nK\xE4se & Co;5\r\nZeta;0\r\n";
const char kOldUserXml[] =
    "<?xml version=\"1.0\"?>\n<categories xmlns=\"CategoryList.xsd\">"
    "<category name=\"Mine\" color=\"7\" renameOnFirstUse=\"0\"/>"
    "<category name=\"Yours\" color=\"2\" renameOnFirstUse=\"0\"/></categories>";
// The user's own list in the registry form: "Mine;Yours;Ours", as Outlook 2000 keeps it
// (ANSI text) or as later versions do (UTF-16), each with its NUL.
std::vector<BYTE> OldUserRegistry(int version)
{
    if (version == 9) {
        std::string text = "Mine;Yours;Ours";
        return std::vector<BYTE>((const BYTE*)text.c_str(), (const BYTE*)(text.c_str() + text.size() + 1));
    }
    std::wstring text = L"Mine;Yours;Ours";
    return std::vector<BYTE>((const BYTE*)text.c_str(), (const BYTE*)(text.c_str() + text.size() + 1));
}

enum Form { XML_FORM, REGISTRY_FORM };

std::string RegistryText(const synctest::Value& value)
{
    if (!value.present)
        return "<none>";
    return std::to_string(value.type) + ":" + std::string(value.data.begin(), value.data.end());
}

class FaultSweep : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The C++ runtime sets itself up for exceptions on the first throw of a thread
        // and keeps what it allocates then: that happens here, not inside a sweep.
        try {
            throw std::bad_alloc();
        } catch (const std::bad_alloc&) {
        }
        ASSERT_TRUE(faults::Install());
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_sandbox.Ok());
        m_mailbox = m_profile.AddStore("Mailbox", true);
        m_list = m_mailbox->IpmSubtree()->AddFolder("Shared")->AddMessage("Categories", kOldShared,
                                                                         "IPM.Post");
        m_config = m_mailbox->Calendar()->AddMessage("IPM.Configuration.CategoryList", NULL,
                                                     "IPM.Configuration.CategoryList", true);
        m_newBody = standin::Prop::String(PR_BODY_A, kNewShared);
    }
    void TearDown() override
    {
        standin::ClearFaults();
        g_Settings.Reset();
        m_addin.reset();
        m_outlook.reset();
    }

    void UseOutlook(const char* version)
    {
        m_outlook.reset(new standin::Outlook(&m_profile, version));
        m_addin.reset(new standin::AddinScope(m_outlook->Application()));
        ASSERT_NE(m_addin->Get(), nullptr);
        m_version = atoi(version);
        m_form = m_version >= 12 ? XML_FORM : REGISTRY_FORM;
    }
    IDispatch* App() { return m_outlook->Application(); }

    void HoldIdentity()
    {
        standin::Bytes key = m_mailbox->RecordKey();
        standin::Bytes id = m_list->EntryId();
        SBinary keyBin = {(ULONG)key.size(), key.data()};
        SBinary idBin = {(ULONG)id.size(), id.data()};
        ASSERT_EQ(g_Settings.SetStoreRecordKey(&keyBin), S_OK);
        ASSERT_EQ(g_Settings.SetItemEntryId(&idBin), S_OK);
    }

    // Both lists as they were before the path.
    void ResetLists()
    {
        m_list->SetString(PR_BODY_A, kOldShared);
        std::string xml = kOldUserXml;
        m_config->SetBinary(PR_ROAMING_XMLSTREAM, standin::Bytes(xml.begin(), xml.end()));
        if (m_form == REGISTRY_FORM)
            synctest::WriteValue(m_version, m_version == 9 ? REG_SZ : REG_BINARY,
                                 OldUserRegistry(m_version));
    }
    // The user's list of the running version's form, and the shared list.
    std::string Lists(bool userListOnly = false)
    {
        std::string user;
        if (m_form == XML_FORM) {
            standin::Bytes stream = m_config->Binary(PR_ROAMING_XMLSTREAM);
            user = std::string(stream.begin(), stream.end());
        } else {
            user = RegistryText(synctest::ReadValue(m_version));
        }
        if (userListOnly)
            return "user=[" + user + "]";
        return "user=[" + user + "] shared=[" + m_list->String(PR_BODY_A) + "]";
    }

    struct Path {
        std::function<void()> reset;   // before each run
        std::function<HRESULT()> run;  // the path itself, armed
        std::function<void()> after;   // after each run, what the caller of the path does
        bool returnsResult = true;     // false: a callback, whose failures are only traced
        bool userListOnly = false;     // the shared list changes anyway (another user saved it)
        // Not the lists but this state is what the path changes.
        std::function<std::string()> observe;
        // A failure may leave a part done (settings are written and read value by value).
        bool partialOnFailure = false;
        bool callFaults = true;  // sweep the MAPI and object-model calls too
        // A callback's source file: a run that leaves the list as it was must have an
        // error line of its own there naming the failed step and its result.
        const char* handlerFile = NULL;
    };

    // The failure lines "<Step>() failed... hr=<failure code>" the file wrote at error level.
    static std::vector<std::string> HandlerFailures(const std::string& log, const char* file)
    {
        std::vector<std::string> lines;
        std::regex line(std::string("E\\[[^\\]\n]*") + std::regex_replace(file, std::regex("\\."), "\\.") +
                        ":[0-9]+\\] [A-Za-z_]+\\(\\) failed[^\n]*hr *= *(0x)?[89A-Fa-f][0-9A-Fa-f]{7}");
        for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
            lines.push_back(it->str());
        return lines;
    }

    std::string Observe(const Path& path)
    {
        return path.observe ? path.observe() : Lists(path.userListOnly);
    }

    // Runs the path without faults, then once per allocation and once per MAPI call.
    void Sweep(const Path& path, const char* name)
    {
        path.reset();
        std::string before = Observe(path);
        faults::ForgetLive();
        faults::Arm(0);
        HRESULT hr = path.run();
        long allocations = faults::Disarm();
        std::string after = Observe(path);
        path.after();
        ASSERT_EQ(hr, S_OK) << name;
        ASSERT_NE(after, before) << name << ": the path changes nothing";
        long objects = standin::LiveObjects();
        long buffers = standin::MapiLiveBuffers();
        EXPECT_EQ(faults::LiveBlocks(), 0) << name;
        EXPECT_EQ(faults::LiveBstrs(), 0) << name;

        long allocationRuns = 0;
        for (long nth = 1; nth < 100000; ++nth) {
            bool fired = RunOnce(path, name, "allocation", nth, before, after, objects, buffers,
                                 [](long n) { faults::Arm(n); },
                                 [] { faults::Disarm(); return faults::Fired(); });
            if (!fired)
                break;
            ++allocationRuns;
        }
        long callRuns = 0;
        for (long nth = 1; path.callFaults && nth < 100000; ++nth) {
            bool fired = RunOnce(path, name, "MAPI call", nth, before, after, objects, buffers,
                                 [](long n) { standin::FailNthCall(n, MAPI_E_CALL_FAILED); },
                                 [] {
                                     bool failed = standin::NthCallFailed();
                                     standin::FailNthCall(0, S_OK);
                                     return failed;
                                 });
            if (!fired)
                break;
            ++callRuns;
        }
        if (!HasFailure()) {
            EXPECT_EQ(allocationRuns, allocations) << name;
            EXPECT_TRUE(callRuns > 0 || !path.callFaults) << name;
        }
        printf("%s: %ld allocation faults, %ld call faults\n", name, allocationRuns, callRuns);
    }

    bool RunOnce(const Path& path, const char* name, const char* what, long nth,
                 const std::string& before, const std::string& after, long objects, long buffers,
                 const std::function<void(long)>& arm, const std::function<bool()>& disarm)
    {
        bool failedBefore = HasFailure();
        path.reset();
        faults::ForgetLive();
        std::vector<std::string> temp = synctest::XmlTempFiles();
        std::unique_ptr<synctest::TraceCapture> trace;
        if (path.handlerFile)
            trace.reset(new synctest::TraceCapture(TRACE_ERROR));
        HRESULT hr = E_UNEXPECTED;
        bool escaped = false;
        arm(nth);
        try {
            hr = path.run();
        } catch (...) {
            escaped = true;
        }
        bool fired = disarm();
        std::string lists = Observe(path);
        path.after();
        std::string where = std::string(name) + ", " + what + " " + std::to_string(nth);
        EXPECT_FALSE(escaped) << where << ": an exception left the add-in";
        if (!(path.partialOnFailure && FAILED(hr)))
            EXPECT_TRUE(lists == before || lists == after) << where << ": " << lists;
        if (path.returnsResult && SUCCEEDED(hr))
            EXPECT_EQ(lists, after) << where << ": success without the change";
        if (trace && lists == before) {
            std::string log = trace->Log();
            EXPECT_FALSE(HandlerFailures(log, path.handlerFile).empty())
                << where << ": nothing imported, and " << path.handlerFile
                << " traced no failed step with its result:\n" << log;
        }
        trace.reset();
        EXPECT_EQ(faults::LiveBlocks(), 0) << where << ": heap blocks left over";
        EXPECT_EQ(faults::LiveBstrs(), 0) << where << ": BSTRs left over";
        if (faults::LiveBlocks() || faults::LiveBstrs())
            faults::PrintLive();
        EXPECT_EQ(standin::LiveObjects(), objects) << where << ": MAPI objects left over";
        EXPECT_EQ(standin::MapiLiveBuffers(), buffers) << where << ": MAPI buffers left over";
        EXPECT_EQ(synctest::XmlTempFiles(), temp) << where << ": temporary file left over";
        // The first run that finds something ends the sweep of this path.
        return fired && HasFailure() == failedBefore;
    }

    Path Import()
    {
        Path path;
        path.reset = [this] {
            ResetLists();
            m_list->SetString(PR_BODY_A, kNewShared);
        };
        path.run = [this] {
            CCatHandler handler;
            HRESULT hr = handler.InterpretBody(App());
            return FAILED(hr) ? hr : handler.ImportIntoOutlook(App());
        };
        path.after = [] {};
        return path;
    }

    Path NotifiedImport()
    {
        Path path;
        path.reset = [this] { ResetLists(); };
        path.run = [this] {
            m_list->SaveExternally(m_newBody);  // another user saves the shared list
            m_profile.FlushNotifications();     // delivered on MAPI's thread, when it is
            // The import runs from the sink's window once the save has returned.
            MSG msg;
            while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
            return S_OK;
        };
        path.after = [] {};
        path.returnsResult = false;
        path.userListOnly = true;
        path.handlerFile = "StoreSink.cpp";
        return path;
    }

    Path SaveFromEditor()
    {
        Path path;
        path.reset = [this] {
            ResetLists();
            m_edited.reset(new CCatHandler);
            m_list->SetString(PR_BODY_A, kNewShared);
            ASSERT_EQ(m_edited->InterpretBody(App()), S_OK);
            m_list->SetString(PR_BODY_A, kOldShared);
        };
        path.run = [this] { return m_edited->SaveChangesIntoMsg(App()); };
        path.after = [this] { m_edited.reset(); };
        return path;
    }

    Path FillNewList()
    {
        Path path;
        path.reset = [this] { ResetLists(); };
        path.run = [this] {
            CCatHandler handler;
            return handler.ExportFromOutlook(App());
        };
        path.after = [] {};
        return path;
    }

    // The watch: started by an update mode that watches, ended by one that does not.
    Path Watch(bool start)
    {
        Path path;
        path.reset = [this, start] {
            NewAddin();
            g_Settings.SetAutoUpdateMode(UPDATE_AUTO);
            if (!start)
                ASSERT_EQ(m_addin->Get()->SetSharedCategoriesSink(), S_OK);
            g_Settings.SetAutoUpdateMode(start ? UPDATE_AUTO : UPDATE_MANUAL);
        };
        path.run = [this] { return m_addin->Get()->SetSharedCategoriesSink(); };
        path.observe = [this] { return "connections=" + std::to_string(m_mailbox->AdviseCount()); };
        path.after = [this] { m_addin.reset(); };  // the add-in object ends what is left
        // A failing Unadvise keeps its connection for the add-in object's end to retry.
        path.callFaults = true;
        return path;
    }

    HRESULT AdviseOn(CStoreSink* sink)
    {
        IMsgStore* store = NULL;
        HRESULT hr = GetSharedCategoriesStore(App(), &store);
        if (FAILED(hr) || !store)
            return FAILED(hr) ? hr : E_FAIL;
        standin::Bytes id = m_list->EntryId();
        hr = sink->Advise(store, (ULONG)id.size(), (ENTRYID*)id.data(),
                          fnevObjectDeleted | fnevObjectModified | fnevObjectMoved);
        store->Release();
        return hr;
    }

    void NewAddin()
    {
        m_addin.reset();
        m_addin.reset(new standin::AddinScope(App()));
        ASSERT_NE(m_addin->Get(), nullptr);
        m_addin->Get()->m_StoreSink.SetApplication(App());
    }

    std::string SettingsInRegistry()
    {
        return DumpRegistryKey(HKEY_CURRENT_USER, "Software\\Morvane");
    }

    static std::string Hex(SBinary* value)
    {
        if (!value)
            return "<none>";
        std::string text;
        char digits[3];
        for (ULONG i = 0; i < value->cb; ++i) {
            snprintf(digits, sizeof(digits), "%02X", value->lpb[i]);
            text += digits;
        }
        return text;
    }

    std::string SettingsInMemory()
    {
        long mode = -1;
        g_Settings.GetAutoUpdateMode(&mode);
        SBinary* id = NULL;
        SBinary* key = NULL;
        g_Settings.GetItemEntryId(&id);
        g_Settings.GetStoreRecordKey(&key);
        std::string text = "mode=" + std::to_string(mode) + " id=" + Hex(id) + " key=" + Hex(key) +
                           " noFirstRun=" + std::to_string(g_Settings.GetNoFirstRunDlg());
        FreeSBinary(&id);
        FreeSBinary(&key);
        return text;
    }

    Path SaveSettings()
    {
        Path path;
        path.reset = [this] {
            RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Morvane");
            HoldIdentity();
            g_Settings.SetAutoUpdateMode(UPDATE_REQUEST);
        };
        path.run = [] { return g_Settings.SaveSettings(); };
        path.observe = [this] { return SettingsInRegistry(); };
        path.after = [] {};
        path.partialOnFailure = true;
        return path;
    }

    Path LoadSettings()
    {
        Path path;
        path.reset = [] { g_Settings.Reset(); };
        path.run = [] { return g_Settings.LoadSettings(); };
        path.observe = [this] { return SettingsInMemory(); };
        path.after = [] { g_Settings.Reset(); };
        path.partialOnFailure = true;
        return path;
    }

    standin::RegistrySandbox m_sandbox;
    standin::Profile m_profile{"Default"};
    standin::Store* m_mailbox = NULL;
    standin::Message* m_list = NULL;
    standin::Message* m_config = NULL;
    standin::Prop m_newBody;
    std::unique_ptr<standin::Outlook> m_outlook;
    std::unique_ptr<standin::AddinScope> m_addin;
    std::unique_ptr<CCatHandler> m_edited;
    Form m_form = XML_FORM;
    int m_version = 12;
};

TEST_F(FaultSweep, ImportIntoTheXmlList)
{
    UseOutlook("12.0.4518.1014");
    HoldIdentity();
    Sweep(Import(), "XML import");
}

TEST_F(FaultSweep, ImportIntoTheRegistryList)
{
    for (const char* version : {"11.0.5604", "9.0.0.2711"}) {
        UseOutlook(version);
        HoldIdentity();
        Sweep(Import(), version[0] == '9' ? "registry import, Outlook 2000" : "registry import");
    }
}

TEST_F(FaultSweep, ImportThroughAStoreNotification)
{
    for (const char* version : {"12.0.4518.1014", "11.0.5604", "9.0.0.2711"}) {
        UseOutlook(version);
        HoldIdentity();
        g_Settings.SetAutoUpdateMode(UPDATE_AUTO);
        CStoreSink& sink = m_addin->Get()->m_StoreSink;
        sink.SetApplication(App());
        ASSERT_EQ(m_addin->Get()->SetSharedCategoriesSink(), S_OK);
        ASSERT_EQ(m_mailbox->AdviseCount(), 1);
        Sweep(NotifiedImport(), m_version == 12 ? "notified XML import"
                                : m_version == 11 ? "notified registry import"
                                                  : "notified registry import, Outlook 2000");
        EXPECT_EQ(sink.UnAdvise(), S_OK);
        sink.SetApplication(NULL);
        m_addin.reset();
    }
}

// MAPI may call the sink on a thread of its own: the import still runs on this one.
TEST_F(FaultSweep, ImportThroughAStoreNotificationFromAnotherThread)
{
    m_profile.DeliverOnWorkerThread(true);
    UseOutlook("12.0.4518.1014");
    HoldIdentity();
    g_Settings.SetAutoUpdateMode(UPDATE_AUTO);
    CStoreSink& sink = m_addin->Get()->m_StoreSink;
    sink.SetApplication(App());
    ASSERT_EQ(m_addin->Get()->SetSharedCategoriesSink(), S_OK);
    Sweep(NotifiedImport(), "notified XML import from another thread");
    EXPECT_EQ(sink.UnAdvise(), S_OK);
    sink.SetApplication(NULL);
    m_addin.reset();
    m_profile.DeliverOnWorkerThread(false);
}

TEST_F(FaultSweep, SaveFromTheEditor)
{
    UseOutlook("12.0.4518.1014");
    HoldIdentity();
    Sweep(SaveFromEditor(), "editor save");
}

TEST_F(FaultSweep, FillANewListWithTheUsersOwnCategories)
{
    for (const char* version : {"12.0.4518.1014", "11.0.5604"}) {
        UseOutlook(version);
        HoldIdentity();
        Sweep(FillNewList(), m_version == 12 ? "XML fill" : "registry fill");
    }
}

TEST_F(FaultSweep, SetAndEndTheWatch)
{
    UseOutlook("12.0.4518.1014");
    HoldIdentity();
    Sweep(Watch(true), "watch set");
    Sweep(Watch(false), "watch ended");
}

TEST_F(FaultSweep, SaveAndLoadTheSettings)
{
    UseOutlook("12.0.4518.1014");
    Sweep(SaveSettings(), "settings save");
    // The settings just saved are the ones loaded.
    SaveSettings().reset();
    ASSERT_EQ(g_Settings.SaveSettings(), S_OK);
    g_Settings.Reset();
    Sweep(LoadSettings(), "settings load");
}

// Lists too large for one GetProps or SetProps go through property streams.
TEST_F(FaultSweep, ListsThroughPropertyStreams)
{
    m_mailbox->SetPropertyLimit(40);  // above the message class, below the lists
    UseOutlook("12.0.4518.1014");
    HoldIdentity();
    Sweep(Import(), "XML import through streams");
    Sweep(SaveFromEditor(), "editor save through streams");
    Sweep(FillNewList(), "XML fill through streams");
    // A store that refuses them only when the message is saved.
    m_mailbox->SetLargeValueRefusal(standin::Store::REFUSE_AT_SAVE);
    Sweep(Import(), "XML import, refused at the save");
    Sweep(SaveFromEditor(), "editor save, refused at the save");
    Sweep(FillNewList(), "XML fill, refused at the save");
}

// The copies of deliveries still queued for the sink's window when the watch ends are
// freed with it, not left in the queue of a window that is gone.
TEST_F(FaultSweep, EndingTheWatchFreesWhatWasQueuedForIt)
{
    UseOutlook("12.0.4518.1014");
    HoldIdentity();
    g_Settings.SetAutoUpdateMode(UPDATE_AUTO);
    ResetLists();
    std::string before = Lists(true);
    CStoreSink sink;
    sink.SetApplication(App());
    ASSERT_EQ(AdviseOn(&sink), S_OK);
    faults::ForgetLive();
    faults::Arm(0);
    m_list->SaveExternally(m_newBody);  // delivered inside the save: queued, not run
    m_list->SaveExternally(m_newBody);
    long queued = faults::LiveBlocks();
    HRESULT hr = sink.UnAdvise();
    long left = faults::LiveBlocks();
    faults::Disarm();
    synctest::RunPostedMessages();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(queued, 2);
    EXPECT_EQ(left, 0) << "queued changes left over when the watch ended";
    if (left)
        faults::PrintLive();
    EXPECT_EQ(Lists(true), before);
    sink.SetApplication(NULL);
}

// MAPI calls the sink on a thread of its own whenever it likes: a delivery that has found
// its watch keeps the watch from ending, and the sink from going, until it has handed the
// change over; deliveries racing watches that start and end find a watch or nothing.
TEST_F(FaultSweep, DeliveriesOnAMapiThreadWhileWatchesStartAndEnd)
{
    UseOutlook("12.0.4518.1014");
    HoldIdentity();
    g_Settings.SetAutoUpdateMode(UPDATE_AUTO);
    ResetLists();
    std::string before = Lists(true);
    NOTIFICATION modified;
    memset(&modified, 0, sizeof(modified));
    modified.ulEventType = fnevObjectModified;

    // Held right after its lookup of the watch (at the allocation of the change's copy),
    // until the watch has ended or for at most a second.
    const DWORD holdMs = 1000;
    HANDLE reached = CreateEventA(NULL, TRUE, FALSE, NULL);
    HANDLE resume = CreateEventA(NULL, TRUE, FALSE, NULL);
    {
        GuardedSink sink(App());
        ASSERT_EQ(AdviseOn(sink.Get()), S_OK);
        LPVOID context = sink.Get()->NotifyContext();
        std::thread mapi([&] {
            faults::HoldNextAllocation(reached, resume, holdMs);
            CStoreSink::NotifyCallback(context, 1, &modified);
        });
        bool held = WaitForSingleObject(reached, 10000) == WAIT_OBJECT_0;
        EXPECT_TRUE(held) << "the delivery did not find its watch";
        EXPECT_EQ(sink.Get()->UnAdvise(), S_OK);
        bool deliveryWasOver = faults::HoldOver();
        sink.Destroy();
        SetEvent(resume);
        mapi.join();
        faults::EndHold();
        EXPECT_TRUE(!held || deliveryWasOver) << "the watch ended under a delivery that had found it";
    }
    CloseHandle(reached);
    CloseHandle(resume);

    CStoreSink sink;
    sink.SetApplication(App());
    std::atomic<ULONG_PTR> context(0);
    std::atomic<bool> done(false);
    std::atomic<long> deliveries(0);
    std::thread mapi([&] {
        while (!done.load()) {
            CStoreSink::NotifyCallback((LPVOID)context.load(), 1, &modified);
            ++deliveries;
            SwitchToThread();
        }
    });
    for (int round = 0; round < 200 && !HasFailure(); ++round) {
        EXPECT_EQ(AdviseOn(&sink), S_OK);
        context.store((ULONG_PTR)sink.NotifyContext());
        SwitchToThread();
        EXPECT_EQ(sink.UnAdvise(), S_OK);
    }
    done.store(true);
    mapi.join();
    EXPECT_GT(deliveries.load(), 0);
    synctest::RunPostedMessages();
    EXPECT_EQ(Lists(true), before) << "a change of an ended watch was imported";
    sink.SetApplication(NULL);
}

}  // namespace
