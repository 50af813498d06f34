// Arbitrary bytes as an "alt-svc" file; a store that loads saves a file that loads again
// to the same number of used slots.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Net/AltSvc/AltSvcStore.h"

using namespace Oskeldar::Brevanta::Http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr uint32_t kSlots = 8;
    static AltSvcEntry entries[kSlots];
    static char area[kSlots * kAltSvcHostSlot];
    AltSvcStore store;
    store.Init(entries, area, kSlots);
    const int64_t steady = 1000, wall = 1700000000;
    auto r = store.Load(std::span(data, size), steady, wall);
    if (!r) return 0;
    if (*r > kSlots) __builtin_trap();
    std::vector<uint8_t> out(kAltSvcFileHeader + kAltSvcRecordMax * store.CountUsed());
    auto n = store.Save(steady, wall, out);
    if (!n) __builtin_trap();
    static AltSvcEntry entries2[kSlots];
    static char area2[kSlots * kAltSvcHostSlot];
    AltSvcStore again;
    again.Init(entries2, area2, kSlots);
    auto r2 = again.Load(std::span(out.data(), size_t(*n)), steady, wall);
    if (!r2 || *r2 != *r) __builtin_trap();
    return 0;
}
