/*
 * Searches the bounds columns of the brush table for overlapping rows. QueryPairs binds the six
 * columns and lets PairsByTree collect candidates, falling back to PairsBruteForce when the tree
 * fails. Both filter through BoxesOverlap and count what they find apart from what they store,
 * which is how the caller learns that its buffer was too small.
 */
#include "Csg/BrushPairs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Ecs/DoDB/DoDbSpatialTree.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "graphics/Mesh/HalfFloat.h"

namespace Oskeldar::Quorvane {
namespace {

template <typename T>
const T* Cells(const Ecs::DoDB::ColumnView& view) {
    // A column of another width is treated as missing, because reading it as T would misplace each
    // cell after the first.
    return view.data != nullptr && view.width == sizeof(T) ? static_cast<const T*>(view.data) : nullptr;
}

}  // namespace

uint32_t CsgBrushBvh::QueryPairs(uint64_t* out, uint32_t capacity, bool& overflow) {
    overflow = false;
    rowCount = 0;
    if (out == nullptr || capacity == 0) return 0;
    const Ecs::DoDB::TableHandle table(tableName, std::strlen(tableName));
    if (!table.Found()) return 0;
    CsgBrushBoxColumns c;
    c.rows = table.RowCount();
    static const char* const kCentre[3] = {"bsx", "bsy", "bsz"};
    static const char* const kExtent[3] = {"bex", "bey", "bez"};
    for (int i = 0; i < 3; ++i) {
        c.centre[i] = Cells<float>(table.GetColumn(kCentre[i]));
        c.extent[i] = Cells<uint16_t>(table.GetColumn(kExtent[i]));
        if (c.centre[i] == nullptr || c.extent[i] == nullptr) return 0;
    }
    rowCount = c.rows;
    if (c.rows <= 1) return 0;
    uint32_t written = 0, found = 0;
    // PairsByTree can fail only before it writes to out, so the brute force pass starts on an
    // unused buffer.
    if (!PairsByTree(c, out, capacity, written, found, overflow)) {
        overflow = false;
        written = PairsBruteForce(c, out, capacity, found);
    }
    overflow = overflow || found > capacity;
    return written;
}

bool CsgBrushBvh::PairsByTree(const CsgBrushBoxColumns& c, uint64_t* out, uint32_t capacity, uint32_t& written,
                              uint32_t& found, bool& overflow) {
    const uint64_t n = c.rows;
    const uint64_t size = dodb_spatial_bytes_bare(n);
    if (size == 0) return false;
    if (treeBuffer.size() < size) treeBuffer.resize(size, 0);
    const dodb_vec3_arrays centres{c.centre[0], c.centre[1], c.centre[2]};
    const dodb_half3_arrays halves{c.extent[0], c.extent[1], c.extent[2]};
    if (dodb_spatial_build_half(treeBuffer.data(), std::min(size, treeByteLimit), &centres, &halves, n) < 0)
        return false;
    // Room for each possible pair, up to the cap: 4 rows need 6 entries. From 1449 rows on, which
    // could form 1049076 pairs, the cap of 1048576 applies.
    const uint64_t m = std::min(n * (n - 1) / 2, kMaxCandidates);
    if (candidates.size() < m) candidates.resize(m, 0);
    static_assert(sizeof(dodb_spatial_pair) == sizeof(uint64_t));
    uint32_t candidateCount = 0;
    if (dodb_spatial_pairs_within(treeBuffer.data(), n, reinterpret_cast<dodb_spatial_pair*>(candidates.data()),
                                  uint32_t(m), &candidateCount) < 0)
        return false;
    // The reported count can be larger than the buffer. It is cut back so the loop stays inside
    // candidates, and overflow is raised because the candidates left out were never tested.
    if (candidateCount > m) {
        candidateCount = uint32_t(m);
        overflow = true;
    }
    written = 0;
    found = 0;
    for (uint32_t i = 0; i < candidateCount; ++i) {
        const uint64_t entry = candidates[i];
        const uint32_t a = uint32_t(entry), b = uint32_t(entry >> 32);
        if (a >= n || b >= n || !BoxesOverlap(c, a, b)) continue;
        ++found;
        if (written < capacity) out[written++] = entry;
    }
    return true;
}

uint32_t CsgBrushBvh::PairsBruteForce(const CsgBrushBoxColumns& c, uint64_t* out, uint32_t capacity,
                                      uint32_t& found) {
    uint32_t written = 0;
    found = 0;
    const uint32_t n = uint32_t(std::min<uint64_t>(c.rows, UINT32_MAX));
    // Starting l above j visits each pair once and never pairs a row with itself.
    for (uint32_t j = 0; j + 1 < n; ++j)
        for (uint32_t l = j + 1; l < n; ++l) {
            if (!BoxesOverlap(c, j, l)) continue;
            ++found;
            if (written < capacity) out[written++] = CsgPairEntry(j, l);
        }
    return written;
}

bool CsgBrushBvh::BoxesOverlap(const CsgBrushBoxColumns& c, uint32_t a, uint32_t b) {
    for (int k = 0; k < 3; ++k) {
        // Boxes meet on an axis when their half extents together reach across the distance between
        // centres: 1 and 0.5 with centres 1.5 apart still overlap. One separated axis is enough to
        // reject the pair.
        const float e = Graphics::HalfToFloat(c.extent[k][a]) + Graphics::HalfToFloat(c.extent[k][b]);
        // Written so that a NaN on either side fails.
        if (!(e >= std::fabs(c.centre[k][a] - c.centre[k][b]))) return false;
    }
    return true;
}

}  // namespace Oskeldar::Quorvane
