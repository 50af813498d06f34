#pragma once
// Every pair of CsgBrush rows whose world boxes overlap, from the bounds columns the
// overlap pass has just written: DoDB's eight-wide tree over the rows gives candidates,
// an exact box test keeps the real ones; when the tree cannot be built or queried, every
// pair of rows is tested directly. Pairs name rows by index, valid until the table changes.
//
// Thread rules: main thread only, inside the overlap pass.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane {

// Read-only views of the six box columns: centres f32, half extents as halves.
struct CsgBrushBoxColumns {
    const float* centre[3] = {};
    const uint16_t* extent[3] = {};
    uint64_t rows = 0;
};

// A pair entry: the first row in the low 32 bits, the second in the high 32 bits.
inline uint64_t CsgPairEntry(uint32_t first, uint32_t second) { return uint64_t(second) << 32 | first; }

struct CsgBrushBvh {
    const char* tableName = "CsgBrush";
    uint64_t rowCount = 0;                // of the last search
    std::vector<uint8_t> treeBuffer;      // grows, never shrinks
    std::vector<uint64_t> candidates;     // likewise
    // The tree is built in at most this many bytes; a test shortens it to make the build fail.
    uint64_t treeByteLimit = UINT64_MAX;

    static constexpr uint64_t kMaxCandidates = 1048576;

    // At most capacity entries into out; overflow when more overlapping pairs exist.
    uint32_t QueryPairs(uint64_t* out, uint32_t capacity, bool& overflow);
    bool PairsByTree(const CsgBrushBoxColumns& columns, uint64_t* out, uint32_t capacity, uint32_t& written,
                     uint32_t& found, bool& overflow);
    static uint32_t PairsBruteForce(const CsgBrushBoxColumns& columns, uint64_t* out, uint32_t capacity,
                                    uint32_t& found);
    // Touching boxes overlap; a NaN fails.
    static bool BoxesOverlap(const CsgBrushBoxColumns& columns, uint32_t a, uint32_t b);
};

}  // namespace Oskeldar::Quorvane
