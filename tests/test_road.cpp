// Two users, one shared list, end to end: user A (Outlook 12, the XML list) and user B
// (Outlook 11, the registry list) are two Wine processes (road_user.exe), each with its
// own HKEY_CURRENT_USER, settings and stand-in Outlook, the real Tandrel.dll loaded
// through COM, and one shared "Public Folders" store in a file. This program is the
// road: it registers the DLL, drives both users step by step, plays the third writer,
// and checks both users' lists after every step and each process's leaks at its end.
//
// With TANDREL_DEMO_DIR set (a Windows path) the users photograph every dialog there,
// the lists before and after each step go to lists.txt and each process's trace log to
// trace_<user>.log.
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "CatHandler.h"
#include "dll_fixture.h"
#include "english_text.h"
#include "standin.h"
#include "wine_paths.h"

namespace {

const char* kStoreName = "Public Folders";
const char* kVersionA = "12.0.4518.1014";
const char* kVersionB = "11.0.5604";

std::string Env(const char* name)
{
    char value[1024] = "";
    DWORD n = GetEnvironmentVariableA(name, value, sizeof(value));
    return n > 0 && n < sizeof(value) ? value : "";
}

std::string LanguageText(long id)
{
    return EnglishText(id, " ");
}

std::string SetText(CCatHandler& handler, bool namesOnly = false)
{
    std::string text;
    ULONG count = 0;
    handler.GetCatCount(&count);
    for (ULONG i = 0; i < count; ++i) {
        CatElement e = {NULL, 0};
        if (FAILED(handler.GetCatItem(i, &e)))
            continue;
        text += (text.empty() ? "" : "|") + std::string(e.pszName ? e.pszName : "") + ":" +
                std::to_string(namesOnly ? -1 : e.lColor);
        free(e.pszName);
    }
    return text;
}

// Outlook 11 keeps names only: what user B's list holds for a shared list.
std::string NamesOnly(const std::string& list)
{
    std::string names;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find('|', at);
        std::string item = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        names += (names.empty() ? "" : "|") + item.substr(0, item.rfind(':')) + ":-1";
        at = end == std::string::npos ? list.size() : end + 1;
    }
    return names;
}

// ---- One user's process ----

class User {
public:
    User(const std::string& name, const std::string& args) : m_name(name)
    {
        SECURITY_ATTRIBUTES sa = {sizeof(sa), NULL, TRUE};
        HANDLE inRead = NULL, outWrite = NULL;
        CreatePipe(&inRead, &m_in, &sa, 0);
        CreatePipe(&m_out, &outWrite, &sa, 0);
        SetHandleInformation(m_in, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(m_out, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA si;
        ZeroMemory(&si, sizeof(si));
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = inRead;
        si.hStdOutput = outWrite;
        si.hStdError = outWrite;
        char exe[MAX_PATH];
        GetModuleFileNameA(NULL, exe, MAX_PATH);
        std::string path = exe;
        path = path.substr(0, path.find_last_of('\\') + 1) + "road_user.exe";
        std::string command = "\"" + path + "\" --user=" + name + " " + args;
        m_started = CreateProcessA(NULL, &command[0], NULL, NULL, TRUE, 0, NULL, NULL, &si, &m_process) != FALSE;
        CloseHandle(inRead);
        CloseHandle(outWrite);
        m_reader = std::thread([this] { ReadLines(); });
        EXPECT_TRUE(m_started) << command;
        EXPECT_EQ(Reply(60000), "OK ready") << name;
    }
    ~User()
    {
        if (m_started && WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT) {
            Send("quit");
            if (WaitForSingleObject(m_process.hProcess, 30000) != WAIT_OBJECT_0) {
                ADD_FAILURE() << m_name << " did not end";
                TerminateProcess(m_process.hProcess, 1);
            }
        }
        CloseHandle(m_in);
        m_reader.join();
        CloseHandle(m_out);
        if (m_started) {
            CloseHandle(m_process.hProcess);
            CloseHandle(m_process.hThread);
        }
    }

    void Send(const std::string& command)
    {
        std::string line = command + "\n";
        DWORD n = 0;
        WriteFile(m_in, line.data(), (DWORD)line.size(), &n, NULL);
    }
    // The next answer ("OK ..." or "ERR ..."), or "timeout".
    std::string Reply(DWORD ms = 30000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_replies.empty() || m_ended; }))
            return "timeout";
        if (m_replies.empty())
            return "ended";
        std::string r = m_replies.front();
        m_replies.pop_front();
        return r;
    }
    std::string Do(const std::string& command, DWORD ms = 30000)
    {
        DWORD start = GetTickCount();
        Send(command);
        std::string r = Reply(ms);
        if (GetTickCount() - start > 1500)
            printf("  (%s took %lu ms: %s)\n", m_name.c_str(), GetTickCount() - start, command.c_str());
        return r;
    }
    // "OK <data>": the data; anything else fails the test.
    std::string Data(const std::string& command, DWORD ms = 30000)
    {
        std::string r = Do(command, ms);
        EXPECT_EQ(r.compare(0, 2, "OK"), 0) << m_name << " " << command << ": " << r;
        return r.size() > 3 ? r.substr(3) : std::string();
    }
    void Ok(const std::string& command, DWORD ms = 30000) { EXPECT_EQ(Do(command, ms), "OK") << m_name << " " << command; }

    std::string List() { return Data("list"); }
    // The GDI objects the process holds now (the count, then the count by type).
    int Gdi() { return atoi(Data("gdi").c_str()); }
    // The user's waits answer with an error, and so fail the step, when their time is up
    // before their condition holds.
    std::string WaitList(const std::string& want, DWORD ms = 10000)
    {
        return Data("waitlist " + std::to_string(ms) + " " + want, ms + 30000);
    }
    // The windows this user has seen so far: "caption|text" each.
    std::vector<std::string> Seen()
    {
        std::string data = Data("seen");
        std::vector<std::string> seen;
        size_t space = data.find(' ');
        std::string rest = space == std::string::npos ? "" : data.substr(space + 1);
        size_t at = 0;
        while (!rest.empty() && at <= rest.size()) {
            size_t end = rest.find(" ;; ", at);
            seen.push_back(rest.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos)
                break;
            at = end + 4;
        }
        return seen;
    }
    size_t WaitSeen(size_t count, DWORD ms = 10000)
    {
        return (size_t)atoi(Data("wait " + std::to_string(count) + " " + std::to_string(ms), ms + 30000).c_str());
    }
    // Quits: every MAPI buffer, stand-in object, GDI and USER handle (as GetGuiResources
    // counts them: nothing under Wine) and window the process took since it started is
    // given back. The GDI objects in the process's table are shown, not checked: Wine
    // keeps some for the process's life (see Step7).
    void EndAndCheckLeaks()
    {
        Ok("stop");
        std::string leaks = Data("leaks");
        EXPECT_EQ(leaks.substr(0, leaks.find(" gditable")), "buffers=0 objects=0 gdi=0 user=0 windows=0") << m_name;
        printf("%s at the end: %s\n", m_name.c_str(), leaks.c_str());
        EXPECT_EQ(Do("quit"), "OK");
        EXPECT_EQ(WaitForSingleObject(m_process.hProcess, 30000), (DWORD)WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(m_process.hProcess, &code);
        EXPECT_EQ(code, 0u) << m_name;
    }

private:
    void ReadLines()
    {
        std::string pending;
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(m_out, buf, sizeof(buf), &n, NULL) && n > 0) {
            pending.append(buf, n);
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (line.compare(0, 3, "@@ ") == 0) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_replies.push_back(line.substr(3));
                    m_cv.notify_all();
                } else {
                    printf("    %s| %s\n", m_name.c_str(), line.c_str());
                }
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        m_cv.notify_all();
    }

    std::string m_name;
    bool m_started = false;
    PROCESS_INFORMATION m_process = {};
    HANDLE m_in = NULL, m_out = NULL;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::string> m_replies;
    bool m_ended = false;
};

// ---- The road's world: the DLL, the shared store, the users' registries ----

struct Road {
    std::string root;          // below HKEY_CURRENT_USER: the users' registries
    std::string storeFile;
    std::string demo;          // Windows path, or empty
    HANDLE go[2] = {NULL, NULL};
    std::string goName[2];
    std::unique_ptr<standin::Profile> third;  // the third writer's own profile
    standin::Store* store = NULL;
    std::unique_ptr<User> a, b;
    int starts = 0;

    std::string Hkcu(const std::string& user) { return root + "\\" + user; }

    std::string UserArgs(const std::string& user, bool store = true)
    {
        std::string args = "--version=" + std::string(user == "A" ? kVersionA : kVersionB) + " --hkcu=\"" +
                           Hkcu(user) + "\" --store=\"" + storeFile + "\" --go=" + goName[user == "A" ? 0 : 1];
        if (!store)
            args += " --no-store";
        if (!demo.empty()) {
            args += " --demo=\"" + demo + "\"";
            // Each process writes a trace log of its own: the ini is read when the DLL loads.
            std::string log = demo + "\\trace_" + user + (user == "B" ? std::to_string(++starts) : "") + ".log";
            WritePrivateProfileStringA("CL", "DebugLevel", "4", "Tandrel.ini");
            WritePrivateProfileStringA("CL", "DebugFile", log.c_str(), "Tandrel.ini");
        }
        return args;
    }

    standin::Message* SharedList()
    {
        standin::Folder* folder = store->IpmSubtree()->FindFolder("Workgroup");
        return folder != NULL ? folder->FindMessage("Tandrel") : NULL;
    }
    // The shared list as its body reads, or "<damaged>".
    std::string Shared()
    {
        standin::Message* list = SharedList();
        if (list == NULL)
            return "<none>";
        CCatHandler handler;
        if (FAILED(handler.InterpretBodyText(list->String(PR_BODY_A).c_str())))
            return "<damaged>";
        return SetText(handler);
    }
    // User B's registry list while B's Outlook does not run.
    std::string RegistryListOfB()
    {
        HKEY key = NULL;
        std::string text;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, Hkcu("B").c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL) !=
            ERROR_SUCCESS)
            return "<no registry>";
        RegOverridePredefKey(HKEY_CURRENT_USER, key);
        CCatHandler handler;
        if (SUCCEEDED(handler.ReadCatListFromRegistry(11)))
            text = SetText(handler);
        RegOverridePredefKey(HKEY_CURRENT_USER, NULL);
        RegCloseKey(key);
        return text;
    }
    void SeedB()
    {
        HKEY key = NULL;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, Hkcu("B").c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL),
                  ERROR_SUCCESS);
        RegOverridePredefKey(HKEY_CURRENT_USER, key);
        CCatHandler handler;
        handler.AddCat("Phone calls", -1);
        handler.AddCat("Ideas", -1);
        EXPECT_EQ(handler.ImportCatListIntoRegistry(11), S_OK);
        RegOverridePredefKey(HKEY_CURRENT_USER, NULL);
        RegCloseKey(key);
    }
    // Both lists (and the shared one), printed and, for the demo, written down.
    void Record(const std::string& when)
    {
        std::string text = "== " + when + "\n  A:      " + (a ? a->List() : std::string("(not running)")) +
                           "\n  B:      " + (b ? b->List() : RegistryListOfB() + "  (not running)") +
                           "\n  shared: " + Shared() + "\n";
        printf("%s", text.c_str());
        if (!demo.empty()) {
            FILE* f = fopen((demo + "\\lists.txt").c_str(), "ab");
            if (f) {
                fputs(text.c_str(), f);
                fclose(f);
            }
        }
    }
};

Road* g_road = NULL;

class RoadEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(dlltest::CallExport("DllRegisterServer"), S_OK);
        m_registered = true;
        g_road = new Road;
        char name[96];
        snprintf(name, sizeof(name), "Software\\TandrelTests\\road_%lu", GetCurrentProcessId());
        g_road->root = name;
        char dir[MAX_PATH];
        GetTempPathA(MAX_PATH, dir);
        snprintf(name, sizeof(name), "tandrel_road_%lu.store", GetCurrentProcessId());
        g_road->storeFile = std::string(dir) + name;
        DeleteFileA(g_road->storeFile.c_str());
        g_road->demo = Env("TANDREL_DEMO_DIR");
        if (!g_road->demo.empty()) {
            CreateDirectoryA(g_road->demo.c_str(), NULL);
            DeleteFileA((g_road->demo + "\\lists.txt").c_str());
        }
        for (int i = 0; i < 2; ++i) {
            snprintf(name, sizeof(name), "TandrelRoadGo_%lu_%c", GetCurrentProcessId(), "AB"[i]);
            g_road->goName[i] = name;
            g_road->go[i] = CreateEventA(NULL, TRUE, FALSE, name);
        }
        // The workgroup's public folders, with the folder the list is to live in.
        g_road->third.reset(new standin::Profile("Third writer"));
        g_road->store = g_road->third->AddSharedStore(kStoreName, g_road->storeFile);
        ASSERT_NE(g_road->store, nullptr);
        g_road->store->IpmSubtree()->AddFolder("Workgroup");
        g_road->SeedB();
    }
    void TearDown() override
    {
        if (g_road) {
            g_road->a.reset();
            g_road->b.reset();
            g_road->third.reset();
            for (HANDLE h : g_road->go)
                CloseHandle(h);
            DeleteFileA(g_road->storeFile.c_str());
            RegDeleteTreeA(HKEY_CURRENT_USER, g_road->root.c_str());
            if (!g_road->demo.empty()) {
                char windows[MAX_PATH];
                GetWindowsDirectoryA(windows, MAX_PATH);
                DeleteFileA((std::string(windows) + "\\Tandrel.ini").c_str());
            }
            delete g_road;
            g_road = NULL;
        }
        if (m_registered) {
            EXPECT_EQ(dlltest::CallExport("DllUnregisterServer"), S_OK);
        }
    }

private:
    bool m_registered = false;
};
testing::Environment* const s_env = testing::AddGlobalTestEnvironment(new RoadEnvironment);

const std::string kFirstRun = LanguageText(43), kCreateList = LanguageText(31), kSelectList = LanguageText(22);

std::string Box(long text) { return "Tandrel|" + LanguageText(text); }

// The steps run in this order and build on each other.

TEST(Road, Step1_AStartsAndCreatesTheSharedListFromAsOwnCategories)
{
    Road& r = *g_road;
    r.a.reset(new User("A", r.UserArgs("A")));
    r.Record("1 before: A starts for the first time");
    EXPECT_EQ(r.a->List(), "Home:7|Private:1|Work:3");

    r.a->Ok("label step1");
    r.a->Ok("firstrun create");
    r.a->Ok("box yes");  // fill the new list with my own categories
    EXPECT_EQ(r.a->Data("start", 60000), "00000000");
    EXPECT_EQ(r.a->WaitSeen(3), 3u);
    std::vector<std::string> seen = r.a->Seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], kFirstRun + "|");
    EXPECT_EQ(seen[1], kCreateList + "|");
    EXPECT_EQ(seen[2], Box(38)) << "fill it with my own categories?";

    r.Record("1 after");
    EXPECT_EQ(r.Shared(), "Home:7|Private:1|Work:3") << "the new list holds A's categories";
    EXPECT_EQ(r.a->List(), "Home:7|Private:1|Work:3");
    EXPECT_EQ(r.RegistryListOfB(), "Ideas:-1|Phone calls:-1") << "B has not started";
}

TEST(Road, Step2_BStartsChoosesTheListAndImportsIt)
{
    Road& r = *g_road;
    r.b.reset(new User("B", r.UserArgs("B")));
    r.Record("2 before: B starts for the first time");
    r.b->Ok("label step2");
    r.b->Ok("firstrun choose");
    r.b->Ok("box yes");  // import it now
    EXPECT_EQ(r.b->Data("start", 60000), "00000000");
    EXPECT_EQ(r.b->WaitSeen(3), 3u);
    std::vector<std::string> seen = r.b->Seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], kFirstRun + "|");
    EXPECT_EQ(seen[1], kSelectList + "|");
    EXPECT_EQ(seen[2], Box(85));

    r.Record("2 after");
    EXPECT_EQ(r.b->List(), NamesOnly(r.Shared())) << "B's registry list is the shared one";
    EXPECT_EQ(r.a->List(), "Home:7|Private:1|Work:3");
    EXPECT_EQ(r.a->Seen().size(), 3u) << "A was asked nothing";
}

TEST(Road, Step3_AEditsAndBFollowsByItsMode)
{
    Road& r = *g_road;
    r.a->Ok("label step3");
    r.b->Ok("label step3");
    r.a->Ok("mode auto");
    r.b->Ok("mode auto");
    size_t seenB = r.b->Seen().size();

    // Mode auto: add, recolour, delete and rename; B has it at once.
    r.Record("3 before: B in mode auto");
    r.a->Ok("edit add:Travel:5,color:Work:9,del:Private,ren:Home:House");
    std::string list = "House:7|Travel:5|Work:9";
    EXPECT_EQ(r.Shared(), list);
    EXPECT_EQ(r.a->WaitList(list), list);
    EXPECT_EQ(r.b->WaitList(NamesOnly(list)), NamesOnly(list));
    r.Record("3 after the edit in mode auto");
    EXPECT_EQ(r.b->Seen().size(), seenB) << "auto asks nothing";

    // Mode ask: Yes imports.
    r.b->Ok("mode ask");
    r.b->Ok("box yes");
    r.a->Ok("edit add:Budget:2");
    EXPECT_EQ(r.b->WaitSeen(seenB + 1), seenB + 1);
    EXPECT_EQ(r.b->Seen().back(), Box(85));
    list = "Budget:2|House:7|Travel:5|Work:9";
    EXPECT_EQ(r.b->WaitList(NamesOnly(list)), NamesOnly(list));
    r.Record("3 after the edit in mode ask, answered Yes");

    // No imports nothing; the next change asks again.
    r.b->Ok("box no");
    r.a->Ok("edit add:Audit:4");
    EXPECT_EQ(r.b->WaitSeen(seenB + 2), seenB + 2);
    EXPECT_EQ(r.b->Seen().back(), Box(85));
    r.b->Ok("pump 500");
    EXPECT_EQ(r.b->List(), NamesOnly(list)) << "No imports nothing";
    r.Record("3 after the edit in mode ask, answered No");
    r.b->Ok("box yes");
    r.a->Ok("edit add:Legal:6");
    EXPECT_EQ(r.b->WaitSeen(seenB + 3), seenB + 3);
    EXPECT_EQ(r.b->Seen().back(), Box(85)) << "the next change asks again";
    list = "Audit:4|Budget:2|House:7|Legal:6|Travel:5|Work:9";
    EXPECT_EQ(r.b->WaitList(NamesOnly(list)), NamesOnly(list));
    r.Record("3 after the next edit in mode ask, answered Yes");

    // Mode manual: nothing until B updates by hand.
    r.b->Ok("mode manual");
    r.a->Ok("edit add:Events:8");
    r.b->Ok("pump 1000");
    EXPECT_EQ(r.b->Seen().size(), seenB + 3) << "manual asks nothing";
    EXPECT_EQ(r.b->List(), NamesOnly(list));
    r.Record("3 after the edit in mode manual");
    r.b->Ok("box ok");  // the update is done
    r.b->Ok("update");
    EXPECT_EQ(r.b->WaitSeen(seenB + 4), seenB + 4);
    EXPECT_EQ(r.b->Seen().back(), Box(84));
    list = "Audit:4|Budget:2|Events:8|House:7|Legal:6|Travel:5|Work:9";
    EXPECT_EQ(r.b->List(), NamesOnly(list));
    EXPECT_EQ(r.a->WaitList(list), list) << "A in mode auto follows its own edits";
    r.Record("3 after B's \"Update my categories now\"");
    EXPECT_EQ(r.b->Data("pending"), "0");
    EXPECT_EQ(r.a->Data("pending"), "0");
}

TEST(Road, Step4_BStartsWithoutTheSharedStoreThenWithItAgain)
{
    Road& r = *g_road;
    r.b->Ok("mode auto");
    r.b->EndAndCheckLeaks();
    r.b.reset();
    std::string list = r.Shared();
    std::string before = NamesOnly(list);

    r.b.reset(new User("B", r.UserArgs("B", false)));
    r.Record("4 before: B starts while the shared store is gone");
    r.b->Ok("label step4-nostore");
    r.b->Ok("box ok");
    EXPECT_EQ(r.b->Data("start", 60000), "00000000") << "the start goes on";
    EXPECT_EQ(r.b->WaitSeen(1), 1u);
    std::vector<std::string> seen = r.b->Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], Box(79));
    r.a->Ok("edit add:Remote:1");
    r.b->Ok("pump 1000");
    EXPECT_EQ(r.b->List(), before) << "no watch, no import";
    EXPECT_EQ(r.b->Seen().size(), 1u);
    r.Record("4 after A's edit, B without the store");
    r.b->EndAndCheckLeaks();
    r.b.reset();

    r.b.reset(new User("B", r.UserArgs("B")));
    r.b->Ok("label step4-storeback");
    EXPECT_EQ(r.b->Data("start", 60000), "00000000");
    r.b->Ok("pump 300");
    EXPECT_EQ(r.b->Seen().size(), 0u) << "an ordinary start shows nothing";
    EXPECT_EQ(r.b->List(), before) << "and imports nothing";
    r.a->Ok("edit add:Visitors:2");
    list = r.Shared();
    EXPECT_NE(list.find("Remote:1"), std::string::npos);
    EXPECT_NE(list.find("Visitors:2"), std::string::npos);
    EXPECT_EQ(r.b->WaitList(NamesOnly(list)), NamesOnly(list)) << "the store is back: watched again";
    r.Record("4 after A's edit, B with the store back");
}

TEST(Road, Step5_ADamagedListIsReportedOnceAndNotImported)
{
    Road& r = *g_road;
    r.a->Ok("label step5");
    r.b->Ok("label step5");
    std::string list = r.Shared();
    std::string listA = r.a->List(), listB = r.b->List();
    standin::Message* shared = r.SharedList();
    ASSERT_NE(shared, nullptr);
    std::string good = shared->String(PR_BODY_A);
    size_t seenA = r.a->Seen().size(), seenB = r.b->Seen().size();
    r.a->Ok("box ok");
    r.b->Ok("box ok");
    r.Record("5 before: a third writer saves a damaged list");
    shared->SaveExternally(standin::Prop::String(PR_BODY_A, "Work;9\r\nBroken;x\r\nHouse;7\r\n"));
    EXPECT_EQ(r.Shared(), "<damaged>");
    EXPECT_EQ(r.b->WaitSeen(seenB + 1), seenB + 1);
    EXPECT_EQ(r.a->WaitSeen(seenA + 1), seenA + 1);
    r.b->Ok("pump 1000");
    std::vector<std::string> seen = r.b->Seen();
    ASSERT_EQ(seen.size(), seenB + 1) << "box 81 once";
    EXPECT_EQ(seen.back(), Box(81));
    EXPECT_EQ(r.a->Seen().back(), Box(81));
    EXPECT_EQ(r.b->List(), listB) << "nothing imported";
    EXPECT_EQ(r.a->List(), listA);
    r.Record("5 after");
    // The third writer puts the good list back; both take it again.
    shared->SaveExternally(standin::Prop::String(PR_BODY_A, good));
    EXPECT_EQ(r.a->WaitList(list), list);
    EXPECT_EQ(r.b->WaitList(NamesOnly(list)), NamesOnly(list));
}

TEST(Road, Step6_BothEditAtOnceAndTheLastWriterWins)
{
    Road& r = *g_road;
    r.a->Ok("label step6");
    r.b->Ok("label step6");
    std::string before = r.Shared();
    r.Record("6 before: A and B edit at once");
    // Both dialogs are open with their edits made before either saves; A saves first.
    r.a->Send("edit-held add:Alpha:3");
    r.b->Send("edit-held add:Beta:4");
    EXPECT_EQ(r.a->Reply(), "HELD");
    EXPECT_EQ(r.b->Reply(), "HELD");
    SetEvent(r.go[0]);
    EXPECT_EQ(r.a->Reply(), "OK");
    std::string afterA = r.Shared();
    EXPECT_NE(afterA.find("Alpha:3"), std::string::npos);
    SetEvent(r.go[1]);
    EXPECT_EQ(r.b->Reply(), "OK");

    // B saved last: its list, loaded before A's save, is the list now, and A's edit is
    // gone; the body reads whole, and both users have it.
    std::string list = r.Shared();
    EXPECT_NE(list, "<damaged>");
    EXPECT_NE(list.find("Beta:4"), std::string::npos);
    EXPECT_EQ(list.find("Alpha:3"), std::string::npos);
    CCatHandler expected;
    ASSERT_EQ(expected.InterpretBodyText(r.SharedList()->String(PR_BODY_A).c_str()), S_OK);
    EXPECT_EQ(r.a->WaitList(list), list);
    EXPECT_EQ(r.b->WaitList(NamesOnly(list)), NamesOnly(list));
    r.Record("6 after");
}

TEST(Road, Step7_EachProcessGivesEverythingBack)
{
    Road& r = *g_road;
    // Wine's GetGuiResources counts nothing, and Wine keeps GDI objects for the process's
    // life (icons of message boxes, device contexts) once a kind of window has shown. So
    // GDI is checked by repeating: a second round of the same dialogs, once each kind has
    // shown, must leave the process's GDI objects as the first round left them.
    r.a->Ok("label step7");
    r.b->Ok("label step7");
    int after[2][2];
    for (int round = 0; round < 2; ++round) {
        for (User* user : {r.a.get(), r.b.get()}) {
            user->Ok("mode auto");
            user->Ok("box ok");
            user->Ok("update");
        }
        r.a->Ok(round == 0 ? "edit add:Zeta:2" : "edit del:Zeta");
        r.b->Ok("pump 300");
        after[round][0] = r.a->Gdi();
        after[round][1] = r.b->Gdi();
    }
    EXPECT_EQ(after[1][0], after[0][0]) << "A's dialogs give back their GDI objects";
    EXPECT_EQ(after[1][1], after[0][1]) << "B's dialogs give back their GDI objects";
    r.Record("7 at the end");

    EXPECT_EQ(r.a->Data("pending"), "0");
    EXPECT_EQ(r.b->Data("pending"), "0");
    for (const std::string& s : r.a->Seen())
        EXPECT_EQ(s.find("|unexpected"), std::string::npos) << "A: " << s;
    for (const std::string& s : r.b->Seen())
        EXPECT_EQ(s.find("|unexpected"), std::string::npos) << "B: " << s;
    r.a->EndAndCheckLeaks();
    r.b->EndAndCheckLeaks();
    r.a.reset();
    r.b.reset();
}

}  // namespace
