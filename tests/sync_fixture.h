// Shared pieces of the synchronisation tests: a captured trace log, the category set as
// one comparable text, temporary files, and automatic answers to message boxes.
#pragma once

#include <windows.h>
#include <share.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CatHandler.h"
#include "trace.h"

extern FILE* g_pTraceFile;

namespace synctest {

inline std::string ReadBytes(const std::string& path)
{
    std::string text;
    FILE* f = _fsopen(path.c_str(), "rb", _SH_DENYNO);
    if (!f)
        return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Test programs run in parallel and share the temporary folder: each one gets a folder
// of its own (TMP and TEMP name it), removed again when the program ends.
inline void RemovePrivateTempFolder();
inline const std::string& PrivateTempFolder()
{
    static std::string folder;
    if (folder.empty()) {
        char dir[MAX_PATH];
        GetTempPathA(MAX_PATH, dir);
        char name[64];
        snprintf(name, sizeof(name), "tandrel_sync_%lu\\", GetCurrentProcessId());
        folder = std::string(dir) + name;
        CreateDirectoryA(folder.c_str(), NULL);
        SetEnvironmentVariableA("TMP", folder.c_str());
        SetEnvironmentVariableA("TEMP", folder.c_str());
        atexit(&RemovePrivateTempFolder);
    }
    return folder;
}

inline void RemovePrivateTempFolder()
{
    const std::string& folder = PrivateTempFolder();
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do
            DeleteFileA((folder + entry.cFileName).c_str());
        while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

inline std::string TempPath(const std::string& name)
{
    char dir[MAX_PATH];
    PrivateTempFolder();
    GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + name;
}

// The temporary files of the XML list ("XML_CAT" gives names beginning with "XML").
inline std::vector<std::string> XmlTempFiles()
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(TempPath("XML*.tmp").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do
            names.push_back(entry.cFileName);
        while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    return names;
}

// The set as "name:colour|name:colour", in its order.
inline std::string SetText(CCatHandler& handler)
{
    std::string text;
    ULONG count = 0;
    EXPECT_EQ(handler.GetCatCount(&count), S_OK);
    for (ULONG i = 0; i < count; ++i) {
        CatElement e = {NULL, 0};
        EXPECT_EQ(handler.GetCatItem(i, &e), S_OK);
        if (!text.empty())
            text += "|";
        text += std::string(e.pszName ? e.pszName : "<null>") + ":" + std::to_string(e.lColor);
        free(e.pszName);
    }
    return text;
}

// The body text the set is written as.
inline std::string BodyText(CCatHandler& handler)
{
    ULONG size = handler.m_treeCategories.getMasterCatMsgBodyLength() + 1;
    char* body = NULL;
    EXPECT_EQ(handler.m_treeCategories.buildMasterCatMsgBody(size, &body), S_OK);
    std::string text = body ? body : "";
    free(body);
    return text;
}

typedef std::vector<BYTE> Bytes;

inline std::string KeyPath(int version, int depth = 3)
{
    std::string path = "Software\\Microsoft\\Office\\" + std::to_string(version) + ".0";
    if (depth >= 2)
        path += "\\Outlook";
    if (depth >= 3)
        path += "\\Categories";
    return path;
}

inline bool KeyExists(const std::string& path)
{
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

struct Value
{
    bool present = false;
    DWORD type = 0;
    Bytes data;
};

inline Value ReadValue(int version)
{
    Value value;
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, KeyPath(version).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return value;
    DWORD size = 0;
    if (RegQueryValueExA(key, "MasterList", NULL, &value.type, NULL, &size) == ERROR_SUCCESS) {
        value.data.resize(size);
        if (RegQueryValueExA(key, "MasterList", NULL, &value.type,
                             size ? value.data.data() : NULL, &size) == ERROR_SUCCESS)
            value.present = true;
    }
    RegCloseKey(key);
    return value;
}

inline void WriteValue(int version, DWORD type, const Bytes& data)
{
    HKEY key = NULL;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, KeyPath(version).c_str(), 0, NULL, 0,
                              KEY_SET_VALUE, NULL, &key, NULL),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "MasterList", 0, type, data.empty() ? NULL : data.data(),
                             (DWORD)data.size()),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

inline void DeleteValue(int version)
{
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, KeyPath(version).c_str(), 0, KEY_SET_VALUE, &key) ==
        ERROR_SUCCESS) {
        RegDeleteValueA(key, "MasterList");
        RegCloseKey(key);
    }
}

// Outlook's registry category lists of versions 9 to 11 are real Outlook's keys: a
// snapshot puts back what a test changed (keys it created go again).
class OutlookRegistrySnapshot
{
public:
    OutlookRegistrySnapshot()
    {
        for (int version : {9, 10, 11}) {
            Saved saved;
            saved.version = version;
            for (int depth = 1; depth <= 3; ++depth)
                saved.existed[depth] = KeyExists(KeyPath(version, depth));
            saved.value = ReadValue(version);
            m_saved.push_back(saved);
        }
    }
    ~OutlookRegistrySnapshot()
    {
        for (const Saved& saved : m_saved) {
            if (saved.value.present)
                WriteValue(saved.version, saved.value.type, saved.value.data);
            else
                DeleteValue(saved.version);
            for (int depth = 3; depth >= 1; --depth)
                if (!saved.existed[depth])
                    RegDeleteKeyA(HKEY_CURRENT_USER, KeyPath(saved.version, depth).c_str());
        }
    }

private:
    struct Saved
    {
        int version = 0;
        bool existed[4] = {};
        Value value;
    };
    std::vector<Saved> m_saved;
};

// Captures the trace log of one test in a file of its own.
class TraceCapture
{
public:
    explicit TraceCapture(int level = TRACE_INFO)
    {
        char name[64];
        snprintf(name, sizeof(name), "tandrel_sync_%lu.log", GetCurrentProcessId());
        m_path = TempPath(name);
        Close();
        DeleteFileA(m_path.c_str());
        m_savedLevel = TraceSetLevel(level);
        TraceOpenLogFile(m_path.c_str());
    }
    ~TraceCapture()
    {
        Close();
        DeleteFileA(m_path.c_str());
        TraceSetLevel(m_savedLevel);
    }
    // The log file is written in text mode: its CR LF come back as LF.
    std::string Log()
    {
        std::string text = ReadBytes(m_path);
        std::string plain;
        for (size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
                plain += text[i];
        return plain;
    }
    bool Has(const std::string& text) { return Log().find(text) != std::string::npos; }

private:
    static void Close()
    {
        if (g_pTraceFile) {
            fclose(g_pTraceFile);
            g_pTraceFile = NULL;
        }
    }
    std::string m_path;
    int m_savedLevel = 0;
};

// Runs the messages posted to this thread: the store sink's update runs from its window
// once the call that delivered the change has returned.
inline void RunPostedMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Answers every message box of this thread with the queued answers (IDOK when none
// is left) and records the text and caption of each, read from inside the box's modal
// loop once it is set up.
struct SeenBox
{
    std::string text;
    std::string caption;
    DWORD threadId;
    HWND owner = NULL;
    // Another window of the thread was disabled while the box was open: a box without
    // owner was task-modal.
    bool othersDisabled = false;
};

class BoxAnswerer
{
public:
    explicit BoxAnswerer(std::vector<int> answers = {}) : m_answers(answers)
    {
        s_current = this;
        m_probe = CreateWindowA("STATIC", "probe", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
        m_hook = SetWindowsHookExA(WH_CBT, &BoxAnswerer::Hook, NULL, GetCurrentThreadId());
    }
    ~BoxAnswerer()
    {
        UnhookWindowsHookEx(m_hook);
        if (m_timer)
            KillTimer(NULL, m_timer);
        DestroyWindow(m_probe);
        s_current = NULL;
    }
    std::vector<SeenBox> boxes;
    // Called with each box before it is answered (the answer may be changed).
    std::function<void(HWND box, int& answer)> onBox;

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam)
    {
        BoxAnswerer* self = s_current;
        if (code == HCBT_ACTIVATE && self) {
            HWND hwnd = (HWND)wParam;
            char className[64] = "";
            GetClassNameA(hwnd, className, sizeof(className));
            // Handles of closed boxes come again for new ones.
            std::vector<HWND> open;
            for (HWND seen : self->m_noticed)
                if (IsWindow(seen))
                    open.push_back(seen);
            self->m_noticed.swap(open);
            bool known = false;
            for (HWND seen : self->m_noticed)
                known = known || seen == hwnd;
            if (strcmp(className, "#32770") == 0 && !known) {
                self->m_noticed.push_back(hwnd);
                self->m_pending.push_back(hwnd);
                if (!self->m_timer)
                    self->m_timer = SetTimer(NULL, 0, 1, &BoxAnswerer::Answer);
            }
        }
        return CallNextHookEx(NULL, code, wParam, lParam);
    }
    static void CALLBACK Answer(HWND, UINT, UINT_PTR, DWORD)
    {
        BoxAnswerer* self = s_current;
        if (!self)
            return;
        KillTimer(NULL, self->m_timer);
        self->m_timer = 0;
        std::vector<HWND> pending;
        pending.swap(self->m_pending);
        for (HWND hwnd : pending) {
            if (!IsWindow(hwnd))
                continue;
            SeenBox box;
            char buffer[2048] = "";
            GetWindowTextA(hwnd, buffer, sizeof(buffer));
            box.caption = buffer;
            buffer[0] = '\0';
            GetDlgItemTextA(hwnd, 0xFFFF, buffer, sizeof(buffer));
            box.text = buffer;
            box.threadId = GetCurrentThreadId();
            box.owner = GetWindow(hwnd, GW_OWNER);
            box.othersDisabled = !IsWindowEnabled(self->m_probe);
            self->boxes.push_back(box);
            int answer = IDOK;
            if (!self->m_answers.empty()) {
                answer = self->m_answers.front();
                self->m_answers.erase(self->m_answers.begin());
            }
            if (self->onBox)
                self->onBox(hwnd, answer);
            PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED),
                         (LPARAM)GetDlgItem(hwnd, answer));
        }
    }
    static inline BoxAnswerer* s_current = NULL;
    std::vector<int> m_answers;
    std::vector<HWND> m_noticed;
    std::vector<HWND> m_pending;
    HHOOK m_hook;
    HWND m_probe = NULL;
    UINT_PTR m_timer = 0;
};

}  // namespace synctest
