#pragma once
// The normalized rectangle encoding of the derived ui_rx .. ui_rh columns, and the lookup
// of per-element records kept sorted by entity. Any thread.
#include <cstdint>

namespace Oskeldar::Quorvane::Ui {

struct UiRectCodes {
    uint16_t x = 0, y = 0, w = 0, h = 0;
    uint8_t clamped = 0;  // bit 0 x, bit 1 y, bit 2 width, bit 3 height
};

namespace UiRect {
// x and width over W, y and height over H, each on [-1, 2] of its dimension mapped to
// 0 .. 65535 (so 0 encodes as 21845); a dimension not above 0 encodes every code as 21845.
UiRectCodes EncodeNormalized(float x, float y, float w, float h, float W, float H);
}  // namespace UiRect

namespace UiContextRows {
// Records sorted by their first field, a uint64 key; null for a null array, a count of 0
// or a missing key.
template <typename Record>
const Record* Find(const Record* records, uint32_t count, uint64_t key) {
    if (records == nullptr) return nullptr;
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const uint64_t k = *reinterpret_cast<const uint64_t*>(&records[mid]);
        if (k < key) lo = mid + 1;
        else hi = mid;
    }
    if (lo < count && *reinterpret_cast<const uint64_t*>(&records[lo]) == key) return &records[lo];
    return nullptr;
}
}  // namespace UiContextRows

}  // namespace Oskeldar::Quorvane::Ui
