// The fault sweep's hook: on the armed thread it counts the allocations the add-in's code
// makes (operator new, malloc and its kin, SysAllocString and its kin) and fails the Nth.
// Allocations made inside a stand-in call are the platform's and are neither counted nor
// failed. Every counted block and BSTR is tracked until it is freed, so a test can tell
// what the code under test left behind.
#pragma once

#include <windows.h>

namespace faults {

// Redirects the program's imports of the C runtime's and OLE Automation's allocators to
// the hook. Returns false when one of them was not found. Call once, before arming.
bool Install();

// From now on, on this thread: count, and fail the nth allocation (0: fail none).
void Arm(long nth);
// Stops counting; returns how many allocations were counted.
long Disarm();
// Whether the failing allocation was reached since Arm.
bool Fired();

// Counted blocks and BSTRs not freed yet.
long LiveBlocks();
long LiveBstrs();
// Prints where each of them was allocated (return addresses, for addr2line).
void PrintLive();
// Forget what is tracked (after a test has reported it).
void ForgetLive();

// The next allocation the code makes on this thread (outside stand-in calls) sets reached
// and waits until resume is set or the time is up; only that one.
void HoldNextAllocation(HANDLE reached, HANDLE resume, DWORD milliseconds);
// Whether that allocation was reached and its wait is over.
bool HoldOver();
// No allocation of any thread is held any more.
void EndHold();

}  // namespace faults
