// The benchmark program: each area registers one function that prints its own lines.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

typedef void (*BenchFunction)();

struct BenchRegistration
{
    BenchRegistration(const char* name, BenchFunction function);
};

// Seconds since an arbitrary start, from the performance counter.
double BenchNow();

// One figure against its limit: "check: NAME VALUE LIMIT ok|over", or "check: NAME - LIMIT
// failed" when the run behind it failed or measured nothing (no positive, finite value).
// Anything but ok makes the program end with a failure.
void BenchCheck(const char* pszName, double value, double limit, bool measured = true);

// A run that failed outside a check: prints "FAILED: ..." and fails the program.
void BenchFail(const char* pszFormat, ...);

// Median of a set of timings (seconds); not a number for none, which no check takes.
double BenchMedian(std::vector<double> times);

// Seconds per file of what no start-up can do without: open the file, read its first
// 1 KB, close it, plus one registry value read (the names of namesKey, in turn). Median
// of several passes over all the files.
double BenchFloorPerFile(const std::vector<std::string>& paths, HKEY namesKey,
                         const std::vector<std::string>& valueNames);

// HKEY_LOCAL_MACHINE string values, so that an area can set its own and put back the
// machine's afterwards. WriteMachineValue with NULL deletes the value.
bool ReadMachineValue(const char* pszKeyPath, const char* pszName, std::string& value);
void WriteMachineValue(const char* pszKeyPath, const char* pszName, const std::string* pValue);
