/*
 * Packs level chains of varying length into two parallel arrays, with a count and an offset per
 * sort key to say which run is its own. Set appends runs, Reset empties the arrays, and the
 * accessors hand out pointers into one static table. A later Set can move the arrays, so pointers
 * from Thresholds and LevelKeys have to be fetched again after it.
 */
#include "Rendering/LodChainTable.h"

#include <cstring>
#include <vector>

namespace Oskeldar::Quorvane::Rendering::LodChainTable {
namespace {

struct LodChainTableTable {
    uint32_t capacity = 0;
    uint8_t counts[kKeys] = {};
    uint32_t offsets[kKeys] = {};
    std::vector<uint16_t> thresholds;
    std::vector<uint16_t> keys;
};

LodChainTableTable& TheTable() {
    static LodChainTableTable table;
    return table;
}

}  // namespace

uint16_t ThresholdToHalf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000u);
    uint32_t a = bits & 0x7FFFFFFFu;
    if (a >= 0x47800000u) return uint16_t(sign | 0x7C00u);  // 65536 and above, infinity, NaN
    if (a < 0x38800000u) return sign;                       // below 2^-14
    // For 1.0f, 0x3F800000, the sum wraps to 0x07800FFF; shifted right by 13 that is 0x3C00, which
    // is 1.0 as a half.
    a += 0xC8000FFFu + ((a >> 13) & 1u);                    // rebias and round, ties to even
    uint32_t h = a >> 13;
    // Values from 65520 to just under 65536 would round up to infinity; they are held at 65504,
    // the largest finite half.
    if (h > 0x7BFFu) h = 0x7BFFu;
    return uint16_t(sign | h);
}

bool Set(uint32_t sortKey, const float* thresholds, const uint32_t* levelKeys, uint32_t count) {
    if (sortKey >= kKeys || count == 0 || count > kMaxLevels || !thresholds || !levelKeys) return false;
    LodChainTableTable& t = TheTable();
    // The first Set after a Reset clears the counts and offsets here, since Reset leaves them as
    // they were.
    if (t.capacity == 0) {
        std::memset(t.counts, 0, sizeof t.counts);
        std::memset(t.offsets, 0, sizeof t.offsets);
        t.capacity = kKeys;
    }
    // Setting a key again appends a new run and points the key at it; the old entries stay in the
    // arrays until Reset.
    const uint32_t first = uint32_t(t.thresholds.size());
    for (uint32_t k = 0; k < count; ++k) {
        t.thresholds.push_back(ThresholdToHalf(thresholds[k]));
        t.keys.push_back(uint16_t(levelKeys[k]));
    }
    t.counts[sortKey] = uint8_t(count);
    t.offsets[sortKey] = first;
    return true;
}

void Reset() {
    LodChainTableTable& t = TheTable();
    t.capacity = 0;
    t.thresholds.clear();
    t.keys.clear();
}

bool IsEmpty() {
    const LodChainTableTable& t = TheTable();
    return t.capacity == 0 || t.thresholds.empty();
}

uint32_t Capacity() { return TheTable().capacity; }
const uint8_t* Counts() { return TheTable().counts; }
const uint32_t* Offsets() { return TheTable().offsets; }
const uint16_t* Thresholds() { return IsEmpty() ? nullptr : TheTable().thresholds.data(); }
const uint16_t* LevelKeys() { return IsEmpty() ? nullptr : TheTable().keys.data(); }
uint32_t LevelCount() { return uint32_t(TheTable().thresholds.size()); }

}  // namespace Oskeldar::Quorvane::Rendering::LodChainTable
