#include <windows.h>
#include <ole2.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "bench.h"

namespace {

struct Entry
{
    const char* name;
    BenchFunction function;
};

Entry s_entries[32];
int s_count = 0;
int s_checks = 0;
int s_failures = 0;

}  // namespace

BenchRegistration::BenchRegistration(const char* name, BenchFunction function)
{
    if (s_count < (int)(sizeof(s_entries) / sizeof(s_entries[0])))
        s_entries[s_count++] = Entry{name, function};
}

double BenchNow()
{
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

void BenchCheck(const char* pszName, double value, double limit, bool measured)
{
    ++s_checks;
    if (!measured || !std::isfinite(value) || value <= 0) {
        printf("check: %s - %.2f failed\n", pszName, limit);
        ++s_failures;
        return;
    }
    bool ok = value <= limit;
    printf("check: %s %.2f %.2f %s\n", pszName, value, limit, ok ? "ok" : "over");
    if (!ok)
        ++s_failures;
}

void BenchFail(const char* pszFormat, ...)
{
    char text[512];
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(text, sizeof(text), pszFormat, args);
    va_end(args);
    printf("FAILED: %s\n", text);
    ++s_failures;
}

double BenchMedian(std::vector<double> times)
{
    if (times.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double BenchFloorPerFile(const std::vector<std::string>& paths, HKEY namesKey,
                         const std::vector<std::string>& valueNames)
{
    if (paths.empty() || valueNames.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::vector<double> passes;
    for (int pass = 0; pass < 15; ++pass) {
        double start = BenchNow();
        for (size_t i = 0; i < paths.size(); ++i) {
            FILE* f = fopen(paths[i].c_str(), "r");
            if (f == NULL)
                return std::numeric_limits<double>::quiet_NaN();
            char head[1024];
            size_t read = fread(head, 1, sizeof(head), f);
            fclose(f);
            char value[256];
            DWORD size = sizeof(value);
            LONG error = RegQueryValueExA(namesKey, valueNames[i % valueNames.size()].c_str(), NULL, NULL,
                                          (BYTE*)value, &size);
            if (read == 0 || error != ERROR_SUCCESS)
                return std::numeric_limits<double>::quiet_NaN();
        }
        passes.push_back((BenchNow() - start) / (double)paths.size());
    }
    return BenchMedian(passes);
}

bool ReadMachineValue(const char* pszKeyPath, const char* pszName, std::string& value)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pszKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    char buffer[1024];
    DWORD size = sizeof(buffer);
    bool ok = RegQueryValueExA(key, pszName, NULL, NULL, (BYTE*)buffer, &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (ok)
        value.assign(buffer, strnlen(buffer, size));
    return ok;
}

void WriteMachineValue(const char* pszKeyPath, const char* pszName, const std::string* pValue)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, pszKeyPath, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL) !=
        ERROR_SUCCESS)
        return;
    if (pValue)
        RegSetValueExA(key, pszName, 0, REG_SZ, (const BYTE*)pValue->c_str(), (DWORD)pValue->size() + 1);
    else
        RegDeleteValueA(key, pszName);
    RegCloseKey(key);
}

// Runs every area, or only those named on the command line. Ends with 0 only when every
// area ran and gave its checks, and every check says ok.
int main(int argc, char** argv)
{
    for (int a = 1; a < argc; ++a) {
        bool known = false;
        for (int i = 0; i < s_count; ++i)
            known = known || strcmp(argv[a], s_entries[i].name) == 0;
        if (!known) {
            printf("FAILED: unknown area \"%s\"; the areas are:", argv[a]);
            for (int i = 0; i < s_count; ++i)
                printf(" %s", s_entries[i].name);
            printf("\n");
            return 2;
        }
    }
    OleInitialize(NULL);
    for (int i = 0; i < s_count; ++i) {
        bool wanted = argc < 2;
        for (int a = 1; a < argc; ++a)
            wanted = wanted || strcmp(argv[a], s_entries[i].name) == 0;
        if (!wanted)
            continue;
        printf("== %s\n", s_entries[i].name);
        int checks = s_checks;
        s_entries[i].function();
        if (s_checks == checks)
            BenchFail("the area %s gave no check", s_entries[i].name);
        fflush(stdout);
    }
    OleUninitialize();
    printf("bench: %d checks, %d failed\n", s_checks, s_failures);
    fflush(stdout);
    return s_failures == 0 ? 0 : 1;
}
