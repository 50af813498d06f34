#pragma once
// Bit ranges of a byte bitmap (bit i is bit i mod 8 of byte i / 8).
#include <cstdint>

namespace Oskeldar::Quorvane::Ui::DirtyBits {

// Sets bits first .. first + count - 1; nothing for a null bitmap or a count of 0.
void SetRange(uint8_t* bitmap, uint64_t first, uint64_t count);
// Clears the same range.
void ClearRange(uint8_t* bitmap, uint64_t first, uint64_t count);

}  // namespace Oskeldar::Quorvane::Ui::DirtyBits
