// The benchmark program: each area registers one function that prints its own lines.
#pragma once

typedef void (*BenchFunction)();

struct BenchRegistration
{
    BenchRegistration(const char* name, BenchFunction function);
};

// Seconds since an arbitrary start, from the performance counter.
double BenchNow();
