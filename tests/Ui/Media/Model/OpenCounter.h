#pragma once
// Counts and refuses every file open the process makes while a guard is alive.
#include <cstdint>

namespace GltfTest {

struct RefuseOpens {
    RefuseOpens();
    ~RefuseOpens();
    static uint64_t Count();
};

}  // namespace GltfTest
