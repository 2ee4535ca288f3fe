// Shared pieces of the language tests: temp folders and files, a captured trace log,
// and a snapshot of the machine-wide language registry that is put back afterwards.
#pragma once

#include <windows.h>
#include <share.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trace.h"

extern FILE* g_pTraceFile;

namespace langtest {

inline std::string TempFolder(const std::string& name)
{
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    char unique[64];
    snprintf(unique, sizeof(unique), "tdl_%lu_", GetCurrentProcessId());
    std::string path = std::string(dir) + unique + name;
    CreateDirectoryA(path.c_str(), NULL);
    return path;
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

inline std::string ReadBytes(const std::string& path, const char* mode = "rb")
{
    std::string text;
    FILE* f = _fsopen(path.c_str(), mode, _SH_DENYNO);
    if (!f)
        return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

// Deletes a folder with the files in it (one level is all the tests make).
inline void RemoveFolder(const std::string& folder)
{
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = entry.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string path = folder + "\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveFolder(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

// A language file in the usual form: version, id, then "id TAB text" lines.
inline std::string LngFile(long languageID, const std::vector<std::pair<long, std::string>>& texts)
{
    std::string body = ";L_VER:0\n; L_ID:" + std::to_string(languageID) + "\n; test texts\n";
    for (const auto& t : texts)
        body += std::to_string(t.first) + "\t" + t.second + "\n";
    return body;
}

inline size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Sends the trace log to a file of its own for the life of the object.
class CapturedLog
{
public:
    explicit CapturedLog(int level = TRACE_WARNING)
    {
        m_path = TempFolder("logs") + "\\trace" + std::to_string(s_serial++) + ".log";
        DeleteFileA(m_path.c_str());
        m_previous = g_pTraceFile;
        g_pTraceFile = nullptr;
        TraceOpenLogFile(m_path.c_str());
        m_level = TraceSetLevel(level);
    }
    ~CapturedLog()
    {
        TraceSetLevel(m_level);
        if (g_pTraceFile)
            fclose(g_pTraceFile);
        g_pTraceFile = m_previous;
        DeleteFileA(m_path.c_str());
    }
    // The log is written in text mode: read it so, and its line ends are "\n" again.
    std::string Text() const { return ReadBytes(m_path, "r"); }
    bool Has(const std::string& part) const { return Text().find(part) != std::string::npos; }

private:
    static inline int s_serial = 0;
    std::string m_path;
    FILE* m_previous = nullptr;
    int m_level = 0;
};

// Errors only, as in Outlook without a trace ini file (the level before set-up would trace
// every call); tests that read the log raise it for themselves.
class QuietTraceEnvironment : public testing::Environment
{
public:
    void SetUp() override { m_level = TraceSetLevel(TRACE_ERROR); }
    void TearDown() override { TraceSetLevel(m_level); }

private:
    int m_level = 0;
};
inline testing::Environment* const s_quietTrace =
    testing::AddGlobalTestEnvironment(new QuietTraceEnvironment);

inline const char* const PRODUCT_KEY = "Software\\Morvane\\Tandrel";
inline const char* const NAMES_KEY = "Software\\Morvane\\Languages\\1033";

// Every value of one HKLM key, to be put back exactly.
class KeySnapshot
{
public:
    explicit KeySnapshot(const char* path) : m_path(path)
    {
        HKEY key;
        m_existed = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) == ERROR_SUCCESS;
        if (!m_existed)
            return;
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD nameSize = sizeof(name);
            BYTE data[4096];
            DWORD dataSize = sizeof(data);
            DWORD type = 0;
            if (RegEnumValueA(key, i, name, &nameSize, NULL, &type, data, &dataSize) != ERROR_SUCCESS)
                break;
            m_values[name] = {type, std::string((const char*)data, dataSize)};
        }
        RegCloseKey(key);
    }
    ~KeySnapshot()
    {
        HKEY key;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, m_path.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key,
                            NULL) != ERROR_SUCCESS)
            return;
        std::vector<std::string> names;
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD nameSize = sizeof(name);
            if (RegEnumValueA(key, i, name, &nameSize, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
                break;
            names.push_back(name);
        }
        for (const auto& name : names)
            RegDeleteValueA(key, name.c_str());
        for (const auto& v : m_values)
            RegSetValueExA(key, v.first.c_str(), 0, v.second.first, (const BYTE*)v.second.second.data(),
                           (DWORD)v.second.second.size());
        RegCloseKey(key);
        if (!m_existed)
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, m_path.c_str());
    }

private:
    std::string m_path;
    bool m_existed = false;
    std::map<std::string, std::pair<DWORD, std::string>> m_values;
};

inline void SetMachineString(const char* keyPath, const char* name, const std::string& value)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)value.c_str(), (DWORD)value.size() + 1);
    RegCloseKey(key);
}

inline void DeleteMachineValue(const char* keyPath, const char* name)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, name);
        RegCloseKey(key);
    }
}

// The machine's language registry as a test sets it, put back when the test ends.
class LanguageRegistry
{
public:
    LanguageRegistry() : m_product(PRODUCT_KEY), m_names(NAMES_KEY) {}
    void SetLangDir(const std::string& folder) { SetMachineString(PRODUCT_KEY, "LangDir", folder); }
    void SetName(long languageID, const std::string& name)
    {
        SetMachineString(NAMES_KEY, std::to_string(languageID).c_str(), name);
    }
    void RemoveName(long languageID) { DeleteMachineValue(NAMES_KEY, std::to_string(languageID).c_str()); }
    void RemoveLangDir() { DeleteMachineValue(PRODUCT_KEY, "LangDir"); }

private:
    KeySnapshot m_product;
    KeySnapshot m_names;
};

}  // namespace langtest
