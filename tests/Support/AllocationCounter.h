#pragma once
#include <cstdint>

namespace QvTest {
// Calls of the global operator new in this program so far.
uint64_t AllocationCount();
// Bytes those calls asked for, in total (a bound on the peak of what they hold).
uint64_t AllocatedBytes();
// The largest single request since the last reset (any thread), to show a cap holds.
uint64_t LargestAllocation();
void ResetLargestAllocation();
// Called with every pointer the global operator delete is given (null: none); for a spy
// that must see which blocks a teardown freed.
void SetFreeObserver(void (*observer)(void*));
}  // namespace QvTest
