#pragma once
// What the serial and the parallel water steps share inside the terrain library.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "Terrain/Voxel/VoxelWater.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

struct VoxelPos {
    int32_t x = 0, y = 0, z = 0;
    bool operator==(const VoxelPos& o) const { return x == o.x && y == o.y && z == o.z; }
};

// The eight fills of the (x, z) column of a sub-block, y upwards, as one word.
inline uint64_t ColumnWord(const uint8_t* fill, int x, int z) {
    uint64_t w;
    std::memcpy(&w, fill + x * 64 + z * 8, sizeof w);
    return w;
}
// Whether some byte of the word is above 20: adding 107 sets the top bit of each such byte
// under 128; a carry into the next byte comes only from a byte of 149 or more, already a yes.
inline bool HoldsAbove20(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    return (((w + ones * (127 - 20)) | w) & (ones * 128)) != 0;
}

// The eight bytes of an (x, z) column, y upwards, in the low lanes of a vector.
inline __m128i ColumnLanes(const uint8_t* a, int x, int z) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + x * 64 + z * 8));
}
// The bytes under a column's eight: its own seven moved up a lane, the lowest from the top
// of the sub-block below.
inline __m128i UnderLanes(__m128i column, uint8_t belowTop) {
    return _mm_or_si128(_mm_slli_epi64(column, 8), _mm_cvtsi32_si128(belowTop));
}
// Lanes where a >= b, unsigned.
inline __m128i AtLeast(__m128i a, __m128i b) {
    return _mm_cmpeq_epi8(_mm_max_epu8(a, b), a);
}
inline uint32_t LaneBits(__m128i lanes) {
    return uint32_t(_mm_movemask_epi8(lanes)) & 0xFFu;
}
// Lanes that may give sideways: above 20 and without room under them.
inline __m128i RestingLanes(__m128i m, __m128i fillUnder, __m128i capUnder) {
    return _mm_and_si128(AtLeast(m, _mm_set1_epi8(21)), AtLeast(fillUnder, capUnder));
}
// Bits y of the resting lanes whose flow onto the neighbour column (fills c, capacities cu)
// can be more than 0: it is at most (m - c) >> 2 and (cu - c) >> 2, so both differences
// must reach 4. A lane left out is one SidewaysAmount gives 0.
inline uint32_t SidewaysLanes(__m128i resting, __m128i m, __m128i c, __m128i cu) {
    const __m128i four = _mm_set1_epi8(4);
    const __m128i gap = _mm_and_si128(AtLeast(_mm_subs_epu8(m, c), four), AtLeast(_mm_subs_epu8(cu, c), four));
    return LaneBits(_mm_and_si128(resting, gap));
}
// Bits y of the lanes whose first fall can move water: wet, over a voxel with room.
inline uint32_t FallLanes(__m128i fill, __m128i fillUnder, __m128i capUnder) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i wet = _mm_andnot_si128(_mm_cmpeq_epi8(fill, zero), _mm_cmpeq_epi8(fill, fill));
    const __m128i room = _mm_andnot_si128(AtLeast(fillUnder, capUnder), wet);
    return LaneBits(room);
}

// lround(d * k) for every fill difference d a step can meet, worked out once per step.
struct SidewaysScale {
    int32_t of[256];
    explicit SidewaysScale(float k) {
        for (int d = 0; d < 256; ++d) of[d] = int32_t(std::lroundf(float(d) * k));
    }
};

// What flows from a voxel holding m onto a side neighbour of capacity cu holding c; a thin
// film moves onto a dry neighbour only where the voxel under it has room.
template <typename RoomUnder>
inline int32_t SidewaysAmount(int32_t m, int32_t cu, int32_t c, const SidewaysScale& scale, RoomUnder roomUnder) {
    if (cu == 0 || c >= m) return 0;
    const int32_t diff = m - c;
    const int32_t t = std::min({scale.of[diff], diff >> 2, (cu - c) >> 2, m - 20});
    if (t <= 0) return 0;
    if (c == 0 && t < 26 && !roomUnder()) return 0;
    return t;
}

// The settle pass over the step's work list, limited to the listed sub-blocks when the list
// was cut.
void SettleListed(FluidStepContext& ctx, ChunkStore& store, const std::vector<ActiveSubBlock>& list,
                  const std::unordered_set<uint64_t>& changed);

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
