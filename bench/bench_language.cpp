// Start-up of the language module with 1 and with 40 installed languages: only the
// current language is loaded before LoadLanguageFiles returns, but every file's header and
// every name are read, so each file may cost about what opening it and reading one
// registry value cost, and not much more.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "Language.h"
#include "LanguageDict.h"
#include "LanguageFile.h"
#include "LanguageSettings.h"
#include "bench.h"
#include "trace.h"

namespace {

const char* const PRODUCT_KEY = "Software\\Morvane\\Tandrel";
const char* const NAMES_KEY = "Software\\Morvane\\Languages\\1033";
const long FIRST_ID = 6000;

std::string MakeFolder(const char* name)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string folder = std::string(temp) + name;
    CreateDirectoryA(folder.c_str(), NULL);
    return folder;
}

void WriteLanguage(const std::string& path, long id)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    fprintf(f, ";L_VER:0\r\n; L_ID:%ld\r\n", id);
    for (int n = 0; n < 100; ++n)
        fprintf(f, "%d\tText %d of language %ld, about as long as a dialog label\r\n", n, n, id);
    fclose(f);
}

void ClearFolder(const std::string& folder)
{
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + "\\*.lng").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do
            DeleteFileA((folder + "\\" + entry.cFileName).c_str());
        while (FindNextFileA(search, &entry));
        FindClose(search);
    }
}

bool ReadUserLanguage(DWORD& value)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, PRODUCT_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD size = sizeof(value);
    bool ok = RegQueryValueExA(key, "CurrentLanguageID", NULL, NULL, (BYTE*)&value, &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

void RemoveUserLanguage()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, PRODUCT_KEY, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, "CurrentLanguageID");
        RegCloseKey(key);
    }
}

// Seconds of InitLanguageModule + LoadLanguageFiles, not a number when it failed; the
// module is closed (the loader thread waited for) outside the measured time.
double StartOnce()
{
    double start = BenchNow();
    InitLanguageModule();
    HRESULT hr = LoadLanguageFiles(FIRST_ID);
    double elapsed = BenchNow() - start;
    CloseLanguageModule();
    if (FAILED(hr)) {
        BenchFail("LoadLanguageFiles failed: 0x%08lx", hr);
        return std::numeric_limits<double>::quiet_NaN();
    }
    return elapsed;
}

// Exactly the first count files l0.lng, l1.lng, ... in the folder.
void InstallLanguages(const std::string& folder, int count)
{
    for (int i = 0; i < 40; ++i) {
        std::string path = folder + "\\l" + std::to_string(i) + ".lng";
        if (i < count)
            WriteLanguage(path, FIRST_ID + i);
        else
            DeleteFileA(path.c_str());
    }
}

// Median of values, not a number when one of them is none.
double MedianOfAll(const std::vector<double>& values)
{
    for (double v : values)
        if (!(v > 0))
            return std::numeric_limits<double>::quiet_NaN();
    return BenchMedian(values);
}

// Median seconds of the language list alone, as start-up builds it.
double MeasureList(int rounds)
{
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        CLanguageDict dict;
        ULONG count = 0;
        CLanguageInfo* list = NULL;
        double start = BenchNow();
        dict.GetSupportedLanguageList("Tandrel", 1033, &count, &list, "*.lng");
        times.push_back(BenchNow() - start);
        delete[] list;
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void BenchLanguage()
{
    // As in Outlook without a trace ini file: errors only.
    int savedLevel = TraceSetLevel(TRACE_ERROR);
    std::string folder = MakeFolder("tandrel_bench_lang");
    std::string savedDir;
    bool hadDir = ReadMachineValue(PRODUCT_KEY, "LangDir", savedDir);
    std::map<long, std::string> savedNames;
    for (long id = FIRST_ID; id < FIRST_ID + 40; ++id) {
        std::string name;
        if (ReadMachineValue(NAMES_KEY, std::to_string(id).c_str(), name))
            savedNames[id] = name;
        std::string ours = "Bench language " + std::to_string(id);
        WriteMachineValue(NAMES_KEY, std::to_string(id).c_str(), &ours);
    }
    WriteMachineValue(PRODUCT_KEY, "LangDir", &folder);

    ClearFolder(folder);
    std::vector<std::string> paths, valueNames;
    for (int i = 0; i < 40; ++i) {
        paths.push_back(folder + "\\l" + std::to_string(i) + ".lng");
        valueNames.push_back(std::to_string(FIRST_ID + i));
    }
    HKEY names = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, NAMES_KEY, 0, KEY_READ, &names) != ERROR_SUCCESS)
        names = NULL;
    // 1 and 40 files take turns, with the floor (what the start cannot do without for each
    // file, on the same files) between them, so that the machine's changing load falls on
    // each alike.
    std::vector<double> ones, forties, floors;
    for (int round = 0; round < 15; ++round) {
        InstallLanguages(folder, 1);
        ones.push_back(StartOnce());
        InstallLanguages(folder, 40);
        forties.push_back(StartOnce());
        floors.push_back(names != NULL ? BenchFloorPerFile(paths, names, valueNames)
                                       : std::numeric_limits<double>::quiet_NaN());
    }
    if (names != NULL)
        RegCloseKey(names);
    double one = MedianOfAll(ones), forty = MedianOfAll(forties), floor = MedianOfAll(floors);
    double listForty = MeasureList(15);
    InstallLanguages(folder, 1);
    double listOne = MeasureList(15);

    // A lookup of the current language: the loader thread has nothing left to do.
    long savedLanguage = GetDefaultLanguageID();
    DWORD savedValue = 0;
    bool hadValue = ReadUserLanguage(savedValue);
    SetDefaultLanguageID(FIRST_ID);
    InitLanguageModule();
    LoadLanguageFiles(FIRST_ID);
    Sleep(50);
    const int lookups = 20000;
    double start = BenchNow();
    for (int i = 0; i < lookups; ++i) {
        char* text = NULL;
        if (SUCCEEDED(GetLanguageText(&text, i % 100)))
            free(text);
    }
    double lookup = (BenchNow() - start) / lookups;
    CloseLanguageModule();
    SetDefaultLanguageID(hadValue ? (long)savedValue : savedLanguage);
    if (!hadValue)
        RemoveUserLanguage();

    double perFile = (forty - one) / 39;
    printf("language start, 1 language:   %.3f ms\n", one * 1000);
    printf("language start, 40 languages: %.3f ms\n", forty * 1000);
    printf("language start, added per file: %.3f ms; floor per file (open, read 1 KB, close, one "
           "registry value): %.3f ms\n",
           perFile * 1000, floor * 1000);
    BenchCheck("language-start-per-file", perFile / floor, 2.0, one > 0 && forty > 0 && floor > 0);
    printf("  of which the language list (one header and one name read per file): %.3f ms / %.3f ms\n",
           listOne * 1000, listForty * 1000);
    printf("language text lookup: %.2f us\n", lookup * 1e6);

    ClearFolder(folder);
    RemoveDirectoryA(folder.c_str());
    WriteMachineValue(PRODUCT_KEY, "LangDir", hadDir ? &savedDir : NULL);
    for (long id = FIRST_ID; id < FIRST_ID + 40; ++id) {
        auto found = savedNames.find(id);
        WriteMachineValue(NAMES_KEY, std::to_string(id).c_str(), found != savedNames.end() ? &found->second : NULL);
    }
    TraceSetLevel(savedLevel);
}

// A damaged file with one line of 1 MiB: as a text line of the body (LoadLanguage) and as
// line 1 (IsCapableToLoad reads it twice). Best of three each.
void BenchLongLine()
{
    int savedLevel = TraceSetLevel(TRACE_ERROR);
    std::string folder = MakeFolder("tandrel_bench_line");
    std::string line(1 << 20, 'x');
    std::string bodyPath = folder + "\\body.lng";
    std::string firstPath = folder + "\\first.lng";
    FILE* f = fopen(bodyPath.c_str(), "wb");
    if (f) {
        fprintf(f, ";L_VER:0\r\n; L_ID:%ld\r\n5\t%s\r\n", FIRST_ID, line.c_str());
        fclose(f);
    }
    f = fopen(firstPath.c_str(), "wb");
    if (f) {
        fprintf(f, ";L_VER:0 %s\r\n; L_ID:%ld\r\n5\tFive\r\n", line.c_str(), FIRST_ID);
        fclose(f);
    }
    double load = 1e9, check = 1e9;
    bool ok = true;
    for (int run = 0; run < 3; ++run) {
        CLanguage language;
        double start = BenchNow();
        ok = language.LoadLanguage(FIRST_ID, bodyPath.c_str()) && ok;
        load = std::min(load, BenchNow() - start);
        char* text = NULL;
        ok = language.Lookup(FIRST_ID, 5, &text) && text != NULL && strlen(text) == line.size() && ok;
        free(text);

        CLanguageFile reader;
        long id = 0;
        start = BenchNow();
        ok = reader.IsCapableToLoad(firstPath.c_str(), &id) && id == FIRST_ID && ok;
        check = std::min(check, BenchNow() - start);
    }
    printf("1 MiB line: LoadLanguage %.1f ms, IsCapableToLoad (as line 1) %.1f ms%s\n", load * 1e3,
           check * 1e3, ok ? "" : "  FAILED");
    BenchCheck("lng-line-1mib", std::max(load, check) * 1e3, 50, ok);
    DeleteFileA(bodyPath.c_str());
    DeleteFileA(firstPath.c_str());
    RemoveDirectoryA(folder.c_str());
    TraceSetLevel(savedLevel);
}

static BenchRegistration s_reg("language", &BenchLanguage);
static BenchRegistration s_regLine("language-line", &BenchLongLine);

}  // namespace
