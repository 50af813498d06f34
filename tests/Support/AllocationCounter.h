#pragma once
#include <cstdint>

namespace QvTest {
// Calls of the global operator new in this program so far.
uint64_t AllocationCount();
}  // namespace QvTest
