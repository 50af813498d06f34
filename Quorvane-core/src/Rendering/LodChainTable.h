#pragma once
// Per sort key, the chain of LOD levels to draw: each level a distance threshold (half
// precision) and the sort key drawn at that level. Readers pick level i = the number of
// thresholds whose square is below the row's squared camera distance, and draw nothing
// when i reaches the level count. Sort keys 0..16383, at most 255 levels a key.
//
// Written on the main thread before the frame's render work, read by that frame's
// render-query and occlusion work, never while it is being written.
#include <cstdint>

namespace Oskeldar::Quorvane::Rendering::LodChainTable {

inline constexpr uint32_t kKeys = 16384;
inline constexpr uint32_t kMaxLevels = 255;

// Appends the levels and points the key at them; false (nothing changed) for a key past
// 16383, a count of 0 or above 255, or a missing array.
bool Set(uint32_t sortKey, const float* thresholds, const uint32_t* levelKeys, uint32_t count);
void Reset();
bool IsEmpty();

uint32_t Capacity();  // 0 until the first Set after a reset, then 16384
const uint8_t* Counts();      // per key, valid below Capacity()
const uint32_t* Offsets();    // per key: first level
const uint16_t* Thresholds(); // per level; null while empty
const uint16_t* LevelKeys();  // per level; null while empty
uint32_t LevelCount();

// The table's half conversion: nearest, ties to even; below 2^-14 a signed zero (no
// subnormals), 65536 and above, infinities and NaN a signed infinity, and the finite
// values that round past 65504 stay 65504.
uint16_t ThresholdToHalf(float value);

}  // namespace Oskeldar::Quorvane::Rendering::LodChainTable
