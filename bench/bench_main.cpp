#include <windows.h>
#include <ole2.h>
#include <stdio.h>
#include <string.h>

#include "bench.h"

namespace {

struct Entry
{
    const char* name;
    BenchFunction function;
};

Entry s_entries[32];
int s_count = 0;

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

// Runs every area, or only those named on the command line.
int main(int argc, char** argv)
{
    OleInitialize(NULL);
    for (int i = 0; i < s_count; ++i) {
        bool wanted = argc < 2;
        for (int a = 1; a < argc; ++a)
            wanted = wanted || strcmp(argv[a], s_entries[i].name) == 0;
        if (!wanted)
            continue;
        printf("== %s\n", s_entries[i].name);
        s_entries[i].function();
        fflush(stdout);
    }
    OleUninitialize();
    return 0;
}
