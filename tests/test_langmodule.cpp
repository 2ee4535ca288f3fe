// The language module: start-up, the loader thread, waits, shutdown, the text helpers,
// the language warning and the shipped language files with their install script.
#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdio.h>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LanguageSettings.h"
#include "helpers.h"
#include "lang_fixture.h"
#include "wine_paths.h"

using namespace langtest;

namespace {

const char* const FAILED_TEXT = "<failed>";

std::string Get(long textID, HRESULT* result = nullptr)
{
    char* text = (char*)1;
    HRESULT hr = GetLanguageText(&text, textID);
    if (result)
        *result = hr;
    if (FAILED(hr)) {
        EXPECT_EQ(text, nullptr);
        return FAILED_TEXT;
    }
    std::string copy = text;
    free(text);
    return copy;
}

// A language whose texts name their language and id, padded to a length of its own.
std::string NumberedFile(long languageID, int texts, bool badLineAtEnd = false)
{
    std::vector<std::pair<long, std::string>> lines;
    for (int n = 0; n < texts; ++n)
        lines.push_back({n, "L" + std::to_string(languageID) + " T" + std::to_string(n) + " " +
                                std::string((size_t)(n % 37), 'x')});
    std::string body = LngFile(languageID, lines);
    if (badLineAtEnd)
        body += "12a\tbroken\n";
    return body;
}

std::string Expected(long languageID, int n)
{
    return "L" + std::to_string(languageID) + " T" + std::to_string(n) + " " +
           std::string((size_t)(n % 37), 'x');
}

DWORD ReadCurrentLanguageValue()
{
    DWORD value = 0, size = sizeof(value);
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Morvane\\Tandrel", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        if (RegQueryValueExA(key, "CurrentLanguageID", NULL, NULL, (BYTE*)&value, &size) != ERROR_SUCCESS)
            value = 0;
        RegCloseKey(key);
    }
    return value;
}

class LanguageModuleTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = TempFolder("langmodule");
        m_registry.SetLangDir(m_folder);
        m_savedCurrent = ReadCurrentLanguageValue();
    }
    void TearDown() override
    {
        CloseLanguageModule();
        SetDefaultLanguageID(m_savedCurrent != 0 ? (long)m_savedCurrent : 1033);
        if (m_savedCurrent == 0) {
            HKEY key;
            if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Morvane\\Tandrel", 0, KEY_SET_VALUE, &key) ==
                ERROR_SUCCESS) {
                RegDeleteValueA(key, "CurrentLanguageID");
                RegCloseKey(key);
            }
        }
        RemoveFolder(m_folder);
    }
    // Installs a language file and its name.
    void Install(long languageID, const std::string& bytes, const std::string& file = "")
    {
        std::string name = file.empty() ? "l" + std::to_string(languageID) + ".lng" : file;
        WriteBytes(m_folder + "\\" + name, bytes);
        m_registry.SetName(languageID, "Language " + std::to_string(languageID));
    }
    void Start(long languageID)
    {
        ASSERT_EQ(InitLanguageModule(), S_OK);
        ASSERT_EQ(LoadLanguageFiles(languageID), S_OK);
        SetDefaultLanguageID(languageID);
    }

    std::string m_folder;
    LanguageRegistry m_registry;
    DWORD m_savedCurrent = 0;
};

TEST_F(LanguageModuleTest, CallsBeforeInitAndAfterClose)
{
    Install(4001, NumberedFile(4001, 3));
    CapturedLog log(TRACE_ERROR);
    EXPECT_EQ(Get(1), FAILED_TEXT);
    EXPECT_TRUE(log.Has("Please init module first!\n"));
    EXPECT_EQ(LoadLanguageFiles(4001), E_FAIL);
    EXPECT_TRUE(log.Has("Language module not initialized!\n"));
    EXPECT_EQ(CloseLanguageModule(), S_OK);

    Start(4001);
    EXPECT_EQ(Get(1), Expected(4001, 1));
    EXPECT_EQ(InitLanguageModule(), S_OK);  // changes nothing
    EXPECT_EQ(Get(2), Expected(4001, 2));
    EXPECT_EQ(CloseLanguageModule(), S_OK);
    EXPECT_EQ(CloseLanguageModule(), S_OK);
    HRESULT hr = S_OK;
    EXPECT_EQ(Get(1, &hr), FAILED_TEXT);
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(GetLanguageText(nullptr, 1), E_INVALIDARG);
}

TEST_F(LanguageModuleTest, CurrentLanguageAtOnceTheOthersFromTheThread)
{
    for (long id = 4101; id <= 4106; ++id)
        Install(id, NumberedFile(id, 20));
    ASSERT_EQ(InitLanguageModule(), S_OK);
    ASSERT_EQ(LoadLanguageFiles(4103), S_OK);
    {
        CapturedLog log(TRACE_INFO);
        SetDefaultLanguageID(4103);
        EXPECT_EQ(Get(7), Expected(4103, 7));
        EXPECT_EQ(log.Text().find("Waiting for language"), std::string::npos);
        for (long id = 4101; id <= 4106; ++id) {
            SetDefaultLanguageID(id);
            EXPECT_EQ(Get(19), Expected(id, 19)) << id;
        }
        CloseLanguageModule();
    }
    EXPECT_EQ(GetDefaultLanguageID(), 4106);
    EXPECT_EQ(ReadCurrentLanguageValue(), 4106u);
}

// Holds the loader thread just before it loads a file of one language, until let go.
class LoaderGate
{
public:
    explicit LoaderGate(long languageID)
    {
        s_language = languageID;
        s_reached = CreateEventA(NULL, TRUE, FALSE, NULL);
        s_go = CreateEventA(NULL, TRUE, FALSE, NULL);
        SetLanguageLoaderHook(&LoaderGate::Hook);
    }
    ~LoaderGate()
    {
        SetEvent(s_go);
        SetLanguageLoaderHook(NULL);
        CloseHandle(s_reached);
        CloseHandle(s_go);
    }
    bool WaitReached() { return WaitForSingleObject(s_reached, 20000) == WAIT_OBJECT_0; }
    void Open() { SetEvent(s_go); }

private:
    static void Hook(long languageID, const char*)
    {
        if (languageID != s_language)
            return;
        SetEvent(s_reached);
        WaitForSingleObject(s_go, 30000);
    }
    static inline long s_language = 0;
    static inline HANDLE s_reached = NULL;
    static inline HANDLE s_go = NULL;
};

template <class Condition>
bool WaitUntil(Condition condition)
{
    for (DWORD start = GetTickCount(); GetTickCount() - start < 20000; Sleep(5))
        if (condition())
            return true;
    return false;
}

TEST_F(LanguageModuleTest, LookupWaitsWhileTheThreadLoads)
{
    Install(4201, NumberedFile(4201, 3));
    Install(4202, NumberedFile(4202, 3));
    CapturedLog log(TRACE_INFO);
    LoaderGate gate(4202);
    ASSERT_EQ(InitLanguageModule(), S_OK);
    ASSERT_EQ(LoadLanguageFiles(4201), S_OK);
    SetDefaultLanguageID(4202);
    ASSERT_TRUE(gate.WaitReached());

    // The thread stands before the file of 4202: a lookup of it waits for the thread.
    std::string text;
    std::thread lookup([&] { text = Get(2); });
    EXPECT_TRUE(WaitUntil([&] { return log.Has("Waiting for language 4202 to be loaded...\n"); }));
    EXPECT_FALSE(log.Has("Language 4202 loaded.\n"));
    gate.Open();
    lookup.join();
    EXPECT_EQ(text, Expected(4202, 2));
    CloseLanguageModule();
    std::string trace = log.Text();
    size_t waiting = trace.find("Waiting for language 4202 to be loaded...\n");
    size_t loaded = trace.find("Language 4202 loaded.\n");
    ASSERT_NE(waiting, std::string::npos);
    ASSERT_NE(loaded, std::string::npos);
    EXPECT_LT(waiting, loaded);
}

// Waits until the loader thread has ended: a lookup of a language whose only file never
// loads waits for exactly that. The current language is left at that id.
void WaitForTheLoaderToEnd(long unloadable)
{
    SetDefaultLanguageID(unloadable);
    char* text = (char*)1;
    EXPECT_EQ(GetLanguageText(&text, 1), E_FAIL);
}

// Rewrites the file of one language with a damaged one just before the thread loads it.
struct DamageBeforeLoad
{
    static inline long s_language = 0;
    static inline std::string s_bytes;
    static void Hook(long languageID, const char* path)
    {
        if (languageID == s_language)
            WriteBytes(path, s_bytes);
    }
};

TEST_F(LanguageModuleTest, DamagedSecondFileOfTheCurrentLanguageLeavesItLoaded)
{
    Install(4251, NumberedFile(4251, 10), "a.lng");
    Install(4251, NumberedFile(4251, 10), "b.lng");
    Install(4259, NumberedFile(4259, 3, true));
    // Read up to a bad line before text 5.
    DamageBeforeLoad::s_language = 4251;
    DamageBeforeLoad::s_bytes = LngFile(4251, {{1, "early"}}) + "12a\tbroken\n5\tlate\n";
    SetLanguageLoaderHook(&DamageBeforeLoad::Hook);
    Start(4251);
    EXPECT_EQ(Get(5), Expected(4251, 5));
    WaitForTheLoaderToEnd(4259);
    SetLanguageLoaderHook(NULL);
    SetDefaultLanguageID(4251);
    // The thread did load the damaged second file.
    std::string damaged = DamageBeforeLoad::s_bytes;
    EXPECT_TRUE(ReadBytes(m_folder + "\\a.lng") == damaged || ReadBytes(m_folder + "\\b.lng") == damaged);
    for (int n : {1, 5, 9})
        EXPECT_EQ(Get(n), Expected(4251, n)) << n;
    CloseLanguageModule();
}

// Another process of the user closing its module signals an event of the old shared
// name; an event of this process's own name may be left signalled by an earlier run.
TEST_F(LanguageModuleTest, OnlyThisModulesCloseStopsItsLoader)
{
    char ownName[64];
    snprintf(ownName, sizeof(ownName), "TD_LANGUAGE_MODULE_THREAD_%lu", GetCurrentProcessId());
    // Languages of their own per case: the dictionary keeps what an earlier start loaded.
    struct Case {
        const char* name;
        bool signalledBeforeStart;
        long first;
    } cases[] = {
        {"TD_LANGUAGE_MODULE_THREAD", false, 4271},
        {ownName, true, 4275},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (long id = c.first; id < c.first + 3; ++id)
            Install(id, NumberedFile(id, 3));
        Install(4279, NumberedFile(4279, 3, true));
        HANDLE event = CreateEventA(NULL, TRUE, c.signalledBeforeStart, c.name);
        ASSERT_NE(event, nullptr);
        // The other process closes its module while this one's thread loads.
        static HANDLE s_othersClose;
        s_othersClose = c.signalledBeforeStart ? NULL : event;
        SetLanguageLoaderHook([](long, const char*) {
            if (s_othersClose != NULL)
                SetEvent(s_othersClose);
        });
        Start(c.first);
        WaitForTheLoaderToEnd(4279);
        SetLanguageLoaderHook(NULL);
        for (long id = c.first; id < c.first + 3; ++id) {
            SetDefaultLanguageID(id);
            EXPECT_EQ(Get(2), Expected(id, 2)) << id;
        }
        CloseLanguageModule();
        CloseHandle(event);
    }
}

// Every lookup keeps out of the thread's loading: no lookup's lines fall inside a Load.
TEST_F(LanguageModuleTest, LookupNeverRunsInsideALoad)
{
    const std::string longText(200000, 'w');
    Install(4281, NumberedFile(4281, 20));
    const long first = 4282, files = 8;
    for (long id = first; id < first + files; ++id)
        Install(id, LngFile(id, {{1, longText}, {2, longText}, {3, longText}}));
    Install(4299, NumberedFile(4299, 3, true));
    static volatile LONG s_rowsBegun;
    s_rowsBegun = 0;
    SetLanguageLoaderHook([](long, const char*) { InterlockedIncrement(&s_rowsBegun); });
    std::string trace;
    int lookups = 0;
    {
        CapturedLog log(TRACE_CALL);
        Start(4281);
        // All rows of the thread: the eight languages and the unloadable one.
        while (s_rowsBegun < files + 1) {
            EXPECT_EQ(Get(7), Expected(4281, 7));
            ++lookups;
            Sleep(1);  // leaves the thread its turn at the lock
        }
        WaitForTheLoaderToEnd(4299);
        SetLanguageLoaderHook(NULL);
        CloseLanguageModule();
        trace = log.Text();
    }
    EXPECT_GT(lookups, 0);
    bool inLoad = false;
    int loads = 0, inside = 0;
    for (size_t at = 0; at < trace.size();) {
        size_t end = trace.find('\n', at);
        if (end == std::string::npos)
            end = trace.size();
        std::string line = trace.substr(at, end - at);
        at = end + 1;
        if (line.find("-->Load()") != std::string::npos) {
            inLoad = true;
            ++loads;
        }
        if (inLoad && line.find("<--GetLanguageText()") != std::string::npos)
            ++inside;
        if (line.find("<--Load()") != std::string::npos)
            inLoad = false;
    }
    EXPECT_GE(loads, (int)files + 1);
    EXPECT_EQ(inside, 0);
}

TEST_F(LanguageModuleTest, BadCurrentLanguageFailsOnceTheThreadHasEnded)
{
    Install(4301, NumberedFile(4301, 200, true));
    Install(4302, NumberedFile(4302, 3));
    CapturedLog log(TRACE_WARNING);
    ASSERT_EQ(InitLanguageModule(), S_OK);
    ASSERT_EQ(LoadLanguageFiles(4301), S_OK);
    SetDefaultLanguageID(4301);
    EXPECT_TRUE(log.Has("Load() failed! Retrying operation later.\n"));
    EXPECT_EQ(Get(1), FAILED_TEXT);
    EXPECT_TRUE(log.Has("Failed to load language (ID:4301, path=\"" + m_folder + "\\l4301.lng\")!\n"))
        << log.Text();
    EXPECT_TRUE(log.Has("s_Dictionary.GetLanguageText() failed!\n"));
    // Once the thread is gone a lookup fails without waiting.
    DWORD start = GetTickCount();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Get(1), FAILED_TEXT);
    EXPECT_LT(GetTickCount() - start, 500u);
    SetDefaultLanguageID(4302);
    EXPECT_EQ(Get(2), Expected(4302, 2));
    CloseLanguageModule();
}

TEST_F(LanguageModuleTest, CloseDuringLoadingStopsAfterTheCurrentRow)
{
    const int files = 40;
    for (int i = 0; i < files; ++i)
        Install(4400 + i, NumberedFile(4400 + i, 1500, true));  // each parsed, then refused
    Install(4450, NumberedFile(4450, 3));
    CapturedLog log(TRACE_ERROR);
    ASSERT_EQ(InitLanguageModule(), S_OK);
    ASSERT_EQ(LoadLanguageFiles(4450), S_OK);
    Sleep(30);
    DWORD start = GetTickCount();
    EXPECT_EQ(CloseLanguageModule(), S_OK);
    DWORD closing = GetTickCount() - start;
    size_t tried = Count(log.Text(), "Failed to load language (ID:");
    EXPECT_LT(tried, (size_t)files) << "closing took " << closing << " ms";
    // The thread has ended: nothing more is tried.
    Sleep(200);
    EXPECT_EQ(Count(log.Text(), "Failed to load language (ID:"), tried);
    // Every row that was begun was finished.
    EXPECT_EQ(Count(log.Text(), "IsSelectorOK() failed!\n"), tried);
}

// Holds the loader thread inside the load of the first file the thread begins, that is
// while it holds the dictionary lock. The hook names the file; the point inside is the
// load's first trace line, which OutputDebugString raises as DBG_PRINTEXCEPTION_C to the
// vectored handlers of the process ("OutputDebugString", Win32 documentation).
class InsideLoadGate
{
public:
    InsideLoadGate()
    {
        s_begun.clear();
        s_armedThread = 0;
        s_inside = CreateEventA(NULL, TRUE, FALSE, NULL);
        s_go = CreateEventA(NULL, TRUE, FALSE, NULL);
        m_level = TraceSetLevel(TRACE_CALL);
        m_handler = AddVectoredExceptionHandler(1, &InsideLoadGate::Handler);
        SetLanguageLoaderHook(&InsideLoadGate::Hook);
    }
    ~InsideLoadGate()
    {
        SetEvent(s_go);
        SetLanguageLoaderHook(NULL);
        RemoveVectoredExceptionHandler(m_handler);
        TraceSetLevel(m_level);
        CloseHandle(s_inside);
        CloseHandle(s_go);
    }
    bool WaitInside() { return WaitForSingleObject(s_inside, 20000) == WAIT_OBJECT_0; }
    void Open() { SetEvent(s_go); }
    // The languages whose files the thread began, in order.
    static std::vector<long> Begun()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        return s_begun;
    }

private:
    static void Hook(long languageID, const char*)
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_begun.empty())
            s_armedThread = GetCurrentThreadId();
        s_begun.push_back(languageID);
    }
    static LONG CALLBACK Handler(EXCEPTION_POINTERS* info)
    {
        const EXCEPTION_RECORD* record = info->ExceptionRecord;
        if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2 ||
            s_armedThread == 0 || GetCurrentThreadId() != s_armedThread)
            return EXCEPTION_CONTINUE_SEARCH;
        const char* text = (const char*)record->ExceptionInformation[1];
        if (text != NULL && strstr(text, "-->Load()") != NULL) {
            s_armedThread = 0;
            SetEvent(s_inside);
            WaitForSingleObject(s_go, 30000);
        }
        return EXCEPTION_CONTINUE_SEARCH;
    }
    static inline std::mutex s_mutex;
    static inline std::vector<long> s_begun;
    static inline volatile DWORD s_armedThread = 0;
    static inline HANDLE s_inside = NULL;
    static inline HANDLE s_go = NULL;
    int m_level = 0;
    PVOID m_handler = NULL;
};

// The close asks the thread to stop at once, even while the thread holds the dictionary
// lock for a file: it returns once that file is done, and no further file is begun.
TEST_F(LanguageModuleTest, CloseWhileAFileLoadsStopsTheThreadAfterThatFile)
{
    for (long id = 4460; id < 4466; ++id)
        Install(id, NumberedFile(id, 50));
    char eventName[64];
    snprintf(eventName, sizeof(eventName), "TD_LANGUAGE_MODULE_THREAD_%lu", GetCurrentProcessId());
    std::atomic<bool> closed{false};
    std::thread closing;
    {
        InsideLoadGate gate;
        Start(4460);
        ASSERT_TRUE(gate.WaitInside()) << "the thread never began a file";
        HANDLE stopEvent = OpenEventA(SYNCHRONIZE, FALSE, eventName);
        ASSERT_NE(stopEvent, nullptr);
        EXPECT_EQ(WaitForSingleObject(stopEvent, 0), (DWORD)WAIT_TIMEOUT);

        closing = std::thread([&] {
            CloseLanguageModule();
            closed = true;
        });
        EXPECT_EQ(WaitForSingleObject(stopEvent, 5000), (DWORD)WAIT_OBJECT_0)
            << "the close did not ask the thread to stop while a file was loading";
        CloseHandle(stopEvent);
        Sleep(50);
        EXPECT_FALSE(closed) << "the close returned before the file was done";
        gate.Open();
        closing.join();
        EXPECT_TRUE(closed);
        EXPECT_EQ(InsideLoadGate::Begun().size(), 1u) << "the thread went on after the close";
    }
    if (closing.joinable())
        closing.join();
}

TEST_F(LanguageModuleTest, SecondLoadWhileTheThreadExistsDoesNothing)
{
    Install(4501, NumberedFile(4501, 3));
    Install(4502, NumberedFile(4502, 3));
    ASSERT_EQ(InitLanguageModule(), S_OK);
    ASSERT_EQ(LoadLanguageFiles(4501), S_OK);
    CapturedLog log(TRACE_ERROR);
    m_registry.RemoveLangDir();  // a new listing would fail now
    EXPECT_EQ(LoadLanguageFiles(4502), S_OK);
    EXPECT_EQ(log.Text(), "");
    CloseLanguageModule();
}

TEST_F(LanguageModuleTest, CurrentLanguageWithoutARow)
{
    Install(4601, NumberedFile(4601, 3));
    CapturedLog log(TRACE_ERROR);
    EXPECT_EQ(SetDefaultLanguageID(4699), S_OK);
    EXPECT_EQ(ReadCurrentLanguageValue(), 4699u);
    ASSERT_EQ(InitLanguageModule(), S_OK);
    ASSERT_EQ(LoadLanguageFiles(4699), S_OK);
    EXPECT_EQ(Get(1), FAILED_TEXT);
    EXPECT_TRUE(log.Has("Language ID 4699 not found. Try SetDefaultLanguageID() first!\n"));

    HWND button = CreateWindowA("BUTTON", "template", WS_POPUP, 0, 0, 50, 20, NULL, NULL, NULL, NULL);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(SetWindowLanguageText(button, 12, "ID_BUTTON_HELP"), E_FAIL);
    char text[64];
    GetWindowTextA(button, text, sizeof(text));
    EXPECT_STREQ(text, "ID_BUTTON_HELP");
    EXPECT_TRUE(log.Has("GetLanguageText(id=12) failed: hr = 0x80004005\n"));
    DestroyWindow(button);
    CloseLanguageModule();
}

TEST_F(LanguageModuleTest, StartFailures)
{
    CapturedLog log(TRACE_ERROR);
    ASSERT_EQ(InitLanguageModule(), S_OK);
    WriteBytes(m_folder + "\\v1.lng", ";L_VER:1\n; L_ID:4701\n1\tx\n");
    EXPECT_EQ(LoadLanguageFiles(4701), E_FAIL);
    EXPECT_TRUE(log.Has("No languages available!\n"));

    m_registry.RemoveLangDir();
    EXPECT_EQ(LoadLanguageFiles(4701), E_FAIL);
    EXPECT_TRUE(log.Has("GetSupportedLanguageList() failed: hr = 0x80004005 \n")) << log.Text();

    // A later attempt that finds languages starts normally.
    m_registry.SetLangDir(m_folder);
    Install(4702, NumberedFile(4702, 3));
    EXPECT_EQ(LoadLanguageFiles(4702), S_OK);
    SetDefaultLanguageID(4702);
    EXPECT_EQ(Get(2), Expected(4702, 2));
    CloseLanguageModule();
}

TEST_F(LanguageModuleTest, TextsComeWithTheirEscapesResolved)
{
    Install(4801, LngFile(4801, {{1, "One\\nTwo"}, {2, "Back\\\\slash\\t"}}));
    Start(4801);
    EXPECT_EQ(Get(1), "One\nTwo");
    EXPECT_EQ(Get(2), "Back\\slash");
    HWND label = CreateWindowA("STATIC", "template", WS_POPUP, 0, 0, 50, 20, NULL, NULL, NULL, NULL);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(SetWindowLanguageText(label, 1, "KEY"), S_OK);
    char text[64];
    GetWindowTextA(label, text, sizeof(text));
    EXPECT_STREQ(text, "One\nTwo");
    DestroyWindow(label);
    CloseLanguageModule();
}

TEST(ReplaceNewlineChar, Table)
{
    struct Case {
        const char* source;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"one\\ntwo", "one\ntwo"},
        {"a\\\\b", "a\\b"},
        {"tab\\tgone", "tabgone"},
        {"end\\", "end"},
        {"\\n\\n", "\n\n"},
        {"x\\\x08y", "x\x08y"},
        {"x\\\ry", "x\ry"},
        {"\\\\n", "\\n"},
        {"\xC4\\n\xFC", "\xC4\n\xFC"},
    };
    for (const Case& c : cases) {
        char* result = nullptr;
        ASSERT_EQ(ReplaceNewlineChar(&result, c.source), S_OK) << c.source;
        EXPECT_STREQ(result, c.expected) << c.source;
        free(result);
    }
    CapturedLog log(TRACE_ERROR);
    char* untouched = (char*)1;
    EXPECT_EQ(ReplaceNewlineChar(&untouched, nullptr), E_INVALIDARG);
    EXPECT_EQ(untouched, (char*)1);
    EXPECT_TRUE(log.Has("Invalid source specified!\n"));
    EXPECT_EQ(ReplaceNewlineChar(nullptr, "x"), E_INVALIDARG);
}

// Answers every message box of this thread and remembers what it showed, read from the
// box's own loop once it is set up.
struct BoxWatch
{
    struct Box {
        std::string first;   // caption
        std::string second;  // text
        bool othersDisabled; // an unowned window of the thread was disabled: task-modal
    };
    static inline std::vector<Box> s_boxes;
    static inline HHOOK s_hook = NULL;
    static inline HWND s_probe = NULL;
    static inline HWND s_pending = NULL;
    static void CALLBACK Read(HWND, UINT, UINT_PTR timer, DWORD)
    {
        KillTimer(NULL, timer);
        HWND box = s_pending;
        s_pending = NULL;
        if (box == NULL || !IsWindow(box))
            return;
        char caption[256] = "", text[1024] = "";
        GetWindowTextA(box, caption, sizeof(caption));
        GetDlgItemTextA(box, 0xFFFF, text, sizeof(text));
        s_boxes.push_back({caption, text, !IsWindowEnabled(s_probe)});
        PostMessageA(box, WM_COMMAND, IDOK, 0);
    }
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam)
    {
        if (code == HCBT_ACTIVATE) {
            HWND box = (HWND)wParam;
            char name[32] = "";
            GetClassNameA(box, name, sizeof(name));
            if (strcmp(name, "#32770") == 0 && s_pending != box) {
                s_pending = box;
                SetTimer(NULL, 0, 1, &BoxWatch::Read);
            }
        }
        return CallNextHookEx(s_hook, code, wParam, lParam);
    }
    BoxWatch()
    {
        s_boxes.clear();
        s_probe = CreateWindowA("STATIC", "probe", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
        s_hook = SetWindowsHookExA(WH_CBT, Hook, NULL, GetCurrentThreadId());
    }
    ~BoxWatch()
    {
        UnhookWindowsHookEx(s_hook);
        DestroyWindow(s_probe);
    }
};

// The string resources come from the real DLL.
class ResourceTest : public LanguageModuleTest
{
protected:
    void SetUp() override
    {
        LanguageModuleTest::SetUp();
        m_saved = g_hInstance;
        std::string dll = UnixToWine(TANDREL_BUILD_DIR "/dist/Tandrel.dll");
        m_dll = LoadLibraryExA(dll.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(m_dll, nullptr) << dll;
        g_hInstance = m_dll;
    }
    void TearDown() override
    {
        g_hInstance = m_saved;
        if (m_dll)
            FreeLibrary(m_dll);
        LanguageModuleTest::TearDown();
    }
    HINSTANCE m_saved = NULL;
    HMODULE m_dll = NULL;
};

const char* const RESOURCE_WARNING =
    "The language file can not be loaded or is corrupt.\nThe dialog can not be shown correctly.";

TEST_F(ResourceTest, StringResources)
{
    EXPECT_EQ(LoadResString(100), "Tandrel");
    EXPECT_EQ(LoadResString(101), RESOURCE_WARNING);
    EXPECT_EQ(LoadResString(9999), "");
}

TEST_F(ResourceTest, LanguageWarningFallsBackToTheResource)
{
    {
        BoxWatch watch;
        ShowLanguageError(NULL);  // no module at all
        ASSERT_EQ(BoxWatch::s_boxes.size(), 1u);
        EXPECT_EQ(BoxWatch::s_boxes[0].first, "Tandrel");
        EXPECT_EQ(BoxWatch::s_boxes[0].second, RESOURCE_WARNING);
        EXPECT_TRUE(BoxWatch::s_boxes[0].othersDisabled) << "no owner: task-modal";
    }
    // A language without text 78.
    Install(4901, LngFile(4901, {{1, "One"}}));
    Start(4901);
    {
        BoxWatch watch;
        ShowLanguageError(NULL);
        ASSERT_EQ(BoxWatch::s_boxes.size(), 1u);
        EXPECT_EQ(BoxWatch::s_boxes[0].second, RESOURCE_WARNING);
    }
    CloseLanguageModule();
    // A language with it.
    Install(4902, LngFile(4902, {{78, "Texts are missing.\\nSorry."}}));
    Start(4902);
    {
        BoxWatch watch;
        ShowLanguageError(NULL);
        ASSERT_EQ(BoxWatch::s_boxes.size(), 1u);
        EXPECT_EQ(BoxWatch::s_boxes[0].first, "Tandrel");
        EXPECT_EQ(BoxWatch::s_boxes[0].second, "Texts are missing.\nSorry.");
    }
    CloseLanguageModule();
}

// Lookups on this thread while the loader thread parses 40 files, over several starts.
TEST_F(LanguageModuleTest, LookupsWhileTheThreadLoadsFortyFiles)
{
    const long first = 5000;
    const int files = 40, texts = 100;
    for (int i = 0; i < files; ++i)
        Install(first + i, NumberedFile(first + i, texts));
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(InitLanguageModule(), S_OK);
        ASSERT_EQ(LoadLanguageFiles(first), S_OK);
        int failures = 0;
        for (int i = 0; i < 4000 && failures < 5; ++i) {
            long language = first + (i / 100) % files;
            if (i % 100 == 0)
                SetDefaultLanguageID(language);
            int n = (i * 7) % texts;
            std::string text = Get(n);
            if (text != Expected(language, n)) {
                ADD_FAILURE() << "language " << language << " text " << n << ": " << text;
                ++failures;
            }
        }
        ASSERT_EQ(CloseLanguageModule(), S_OK);
    }
}

// The language files and the install script exactly as they are shipped.
TEST_F(LanguageModuleTest, ShippedLanguagesInstallAndAreComplete)
{
    std::string dist = UnixToWine(TANDREL_BUILD_DIR "/dist");
    std::string target = TempFolder("shipped");
    std::string langFolder = target + "\\lang";
    CreateDirectoryA(langFolder.c_str(), NULL);
    ASSERT_TRUE(CopyFileA((dist + "\\install-languages.cmd").c_str(),
                          (target + "\\install-languages.cmd").c_str(), FALSE));
    for (const char* name : {"english.lng", "german.lng"})
        ASSERT_TRUE(CopyFileA((dist + "\\lang\\" + name).c_str(), (langFolder + "\\" + name).c_str(), FALSE))
            << name;
    m_registry.RemoveLangDir();
    m_registry.RemoveName(1033);
    m_registry.RemoveName(1031);

    std::string command = "cmd.exe /c \"" + target + "\\install-languages.cmd\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessA(NULL, &command[0], NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL,
                               &startup, &process));
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    DWORD exitCode = 99;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(exitCode, 0u);

    HKEY key;
    char value[MAX_PATH] = "";
    DWORD size = sizeof(value);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, PRODUCT_KEY, 0, KEY_READ, &key), ERROR_SUCCESS);
    RegQueryValueExA(key, "LangDir", NULL, NULL, (BYTE*)value, &size);
    RegCloseKey(key);
    EXPECT_STREQ(value, langFolder.c_str());

    const long ids[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                        21, 22, 23, 24, 25, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45,
                        46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65,
                        66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 84, 85, 95,
                        96, 97, 98, 99, 100, 101};
    Start(1031);
    for (long language : {1031L, 1033L}) {
        SetDefaultLanguageID(language);
        std::set<std::string> colours;
        for (long id : ids) {
            std::string text = Get(id);
            EXPECT_NE(text, FAILED_TEXT) << "language " << language << " text " << id;
            EXPECT_FALSE(text.empty()) << "language " << language << " text " << id;
            if (id >= 52 && id <= 77)
                colours.insert(text);
        }
        EXPECT_EQ(colours.size(), 26u) << "colour names must differ";
        EXPECT_EQ(Get(95).substr(Get(95).size() - 4), ".chm");
    }
    SetDefaultLanguageID(1031);
    EXPECT_EQ(Get(57), "Gr\xFCn");  // code page 1252
    EXPECT_EQ(Get(100), "Ihre Kategorien konnten nicht aktualisiert werden.");
    SetDefaultLanguageID(1033);
    EXPECT_EQ(Get(57), "Green");
    CloseLanguageModule();
    RemoveFolder(target);
}

}  // namespace
