#include "Ui/RowStage/UiDirtyRange.h"

#include <cstring>

namespace Oskeldar::Quorvane::Ui::DirtyBits {

namespace {

// Whole bytes in the middle, masks at the two ends.
void Apply(uint8_t* bitmap, uint64_t first, uint64_t count, bool set) {
    if (!bitmap || count == 0) return;
    uint64_t bit = first;
    const uint64_t end = first + count;
    while (bit < end && (bit & 7) != 0) {
        const uint8_t m = uint8_t(1u << (bit & 7));
        bitmap[bit >> 3] = set ? uint8_t(bitmap[bit >> 3] | m) : uint8_t(bitmap[bit >> 3] & ~m);
        ++bit;
    }
    if (end - bit >= 8) {
        const uint64_t bytes = (end - bit) >> 3;
        std::memset(bitmap + (bit >> 3), set ? 0xFF : 0x00, bytes);
        bit += bytes << 3;
    }
    while (bit < end) {
        const uint8_t m = uint8_t(1u << (bit & 7));
        bitmap[bit >> 3] = set ? uint8_t(bitmap[bit >> 3] | m) : uint8_t(bitmap[bit >> 3] & ~m);
        ++bit;
    }
}

}  // namespace

void SetRange(uint8_t* bitmap, uint64_t first, uint64_t count) { Apply(bitmap, first, count, true); }

void ClearRange(uint8_t* bitmap, uint64_t first, uint64_t count) { Apply(bitmap, first, count, false); }

}  // namespace Oskeldar::Quorvane::Ui::DirtyBits
