// Merging each face's fragments back into outline loops and marking the welded vertices that
// bend a loop or a fragment: a corner anywhere stays on every boundary it lies on, so the
// output has no T-junctions; a vertex that only splits straight edges is dropped everywhere.
#include <algorithm>
#include <cmath>

#include "Csg/Kernel/CsgGeom.h"
#include "Csg/Kernel/CsgRecords.h"

namespace Oskeldar::Quorvane {

namespace {

// Cancels the edges that two fragments of a face share, chains the rest into loops, then thins
// those loops to the vertices flagged as corners. Prepare must cover every face before CornerRings
// runs, because a flag set by a later face can keep a vertex in an earlier one. Edges connect by
// welded id, but loops store the unwelded index. A face whose loops can't be traced gets a
// fallback flag and marks corners from its fragments. fragmentRing is scratch that several methods
// overwrite.
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;

uint64_t EdgeKey(uint32_t from, uint32_t to) { return (uint64_t(from) << 32) | uint64_t(to); }

uint64_t HomeSlot(uint64_t key, uint64_t mask) { return ((key * kGolden) >> 32) & mask; }

}  // namespace

const float* CsgFaceEmitter::FaceNormal(uint32_t face) const {
    return faceSet->polygonNormals + 3 * size_t(faceSet->faceFirstPolygon[face]);
}

// Flags are indexed by welded id. Prepare calls this only when the array size differs, so repeated
// Prepare calls over the same vertex count accumulate marks.
void CsgFaceEmitter::ClearCorners() { cornerFlags.assign(faceSet->weldedVertexCount, 0); }

// Returns the vertex count left in fragmentRing; callers skip anything below 3. Welded ids A, B,
// C, B reduce to A, B: the last B matches the entry two back, so C is popped and the earlier B
// stands for both.
uint32_t CsgFaceEmitter::FragmentRing(uint32_t polygon) {
    const uint32_t* welded = faceSet->weldedIds;
    fragmentRing.clear();
    // A needle tip whose two base points weld together leaves a spike x, y, x: its two
    // edges cancel, and kept it would emit a triangle and its reverse.
    auto spike = [&](uint32_t v) {
        size_t n = fragmentRing.size();
        return n >= 2 && welded[fragmentRing[n - 2]] == welded[v];
    };
    for (uint32_t v = faceSet->polygonOffsets[polygon]; v < faceSet->polygonOffsets[polygon + 1]; ++v) {
        if (!fragmentRing.empty() && welded[fragmentRing.back()] == welded[v]) continue;
        if (spike(v)) {
            fragmentRing.pop_back();
            continue;
        }
        fragmentRing.push_back(v);
    }
    // The first pass can't see across the seam, and one removal can expose another, hence the
    // repetition. By welded id, x a b x y loses its last two entries and y x a b x its two ends;
    // both become x a b.
    for (bool changed = true; changed && fragmentRing.size() >= 2;) {
        changed = false;
        size_t n = fragmentRing.size();
        if (welded[fragmentRing[n - 1]] == welded[fragmentRing[0]]) {
            fragmentRing.pop_back();
            changed = true;
        } else if (n >= 3 && welded[fragmentRing[n - 2]] == welded[fragmentRing[0]]) {
            fragmentRing.resize(n - 2);
            changed = true;
        } else if (n >= 3 && welded[fragmentRing[n - 1]] == welded[fragmentRing[1]]) {
            fragmentRing.pop_back();
            fragmentRing.erase(fragmentRing.begin());
            changed = true;
        }
    }
    return uint32_t(fragmentRing.size());
}

// Leaves the edges without a reverse partner in boundaryEdges as welded from, welded to, and the
// two unwelded indices. False means a directed edge occurs twice or all edges cancel, and the face
// then uses its fragments.
bool CsgFaceEmitter::BoundaryEdges() {
    const uint32_t* welded = faceSet->weldedIds;
    size_t edges = edgeList.size() / 2;
    uint64_t size = 16;
    while (size < 2 * edges) size <<= 1;
    uint64_t mask = size - 1;
    // Zero marks an empty slot; it can't be a real key because FragmentRing leaves no equal welded
    // neighbours. At least half the slots stay empty, so every probe ends.
    edgeKeys.assign(size, 0);
    auto find = [&](uint64_t key) {
        uint64_t slot = HomeSlot(key, mask);
        while (edgeKeys[slot] != 0 && edgeKeys[slot] != key) slot = (slot + 1) & mask;
        return slot;
    };
    for (size_t e = 0; e < edges; ++e) {
        uint64_t key = EdgeKey(welded[edgeList[2 * e]], welded[edgeList[2 * e + 1]]);
        uint64_t slot = find(key);
        if (edgeKeys[slot] == key) return false;  // two fragments along one edge the same way
        edgeKeys[slot] = key;
    }
    boundaryEdges.clear();
    for (size_t e = 0; e < edges; ++e) {
        uint32_t a = edgeList[2 * e], b = edgeList[2 * e + 1];
        uint64_t reverse = EdgeKey(welded[b], welded[a]);
        if (edgeKeys[find(reverse)] == reverse) continue;
        boundaryEdges.insert(boundaryEdges.end(), {welded[a], welded[b], a, b});
    }
    size_t n = boundaryEdges.size() / 4;
    // Sort the 4-word records by (welded from, welded to) through an index permutation.
    std::vector<uint32_t>& order = fragmentRing;
    // order borrows fragmentRing, which is free here because the rings were already copied into
    // edgeList.
    order.resize(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
        uint64_t kx = EdgeKey(boundaryEdges[4 * x], boundaryEdges[4 * x + 1]);
        uint64_t ky = EdgeKey(boundaryEdges[4 * y], boundaryEdges[4 * y + 1]);
        return kx < ky;
    });
    std::vector<uint32_t> sorted(4 * n);
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k) sorted[4 * i + k] = boundaryEdges[4 * size_t(order[i]) + k];
    boundaryEdges.swap(sorted);
    return n > 0;
}

uint32_t CsgFaceEmitter::NextLoopEdge(uint32_t edge, const float normal[3]) const {
    uint32_t n = uint32_t(boundaryEdges.size() / 4);
    uint32_t target = boundaryEdges[4 * size_t(edge) + 1];
    // The records are sorted by start id, so this finds the first edge leaving target and the
    // other candidates follow it directly.
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (boundaryEdges[4 * size_t(mid)] < target) lo = mid + 1;
        else hi = mid;
    }
    uint32_t best = kNone, count = 0;
    double bestTurn = 0;
    CsgGeom::AxisPair axes = CsgGeom::DominantAxes(normal);
    const float* pos = faceSet->positions;
    auto dir = [&](uint32_t e, double& d1, double& d2) {
        const float* a = pos + 3 * size_t(boundaryEdges[4 * size_t(e) + 2]);
        const float* b = pos + 3 * size_t(boundaryEdges[4 * size_t(e) + 3]);
        d1 = double(b[axes.first]) - double(a[axes.first]);
        d2 = double(b[axes.second]) - double(a[axes.second]);
    };
    double d1 = 0, d2 = 0;
    for (uint32_t c = lo; c < n && boundaryEdges[4 * size_t(c)] == target; ++c) {
        if (visited[c]) continue;
        if (count == 0) dir(edge, d1, d2);
        double e1, e2;
        dir(c, e1, e2);
        // The largest signed angle wins, the sharpest left turn in the projected axes. Arriving
        // along (1, 0), candidate (0, 1) gives +90 degrees and (0, -1) gives -90, so the first is
        // taken.
        double turn = std::atan2(d1 * e2 - d2 * e1, d1 * e1 + d2 * e2);
        if (count == 0 || turn > bestTurn) {
            best = c;
            bestTurn = turn;
        }
        ++count;
    }
    return best;
}

// A loop closes when an edge ends at its starting welded id. On failure the vertices and loops
// appended so far stay in place, and Prepare cuts them off.
bool CsgFaceEmitter::TraceLoops(const float normal[3]) {
    uint32_t n = uint32_t(boundaryEdges.size() / 4);
    visited.assign(n, 0);
    for (uint32_t first = 0; first < n; ++first) {
        if (visited[first]) continue;
        uint32_t start = boundaryEdges[4 * size_t(first)];
        uint32_t loopStart = uint32_t(loopVertices.size());
        uint32_t edge = first, steps = 0;
        for (;;) {
            visited[edge] = 1;
            loopVertices.push_back(boundaryEdges[4 * size_t(edge) + 2]);
            if (boundaryEdges[4 * size_t(edge) + 1] == start) break;
            if (++steps > n) return false;
            edge = NextLoopEdge(edge, normal);
            if (edge == kNone) return false;
        }
        uint32_t count = uint32_t(loopVertices.size()) - loopStart;
        if (count < 3) return false;
        loopOffsets.push_back(uint32_t(loopVertices.size()));
    }
    return true;
}

bool CsgFaceEmitter::TraceFaceLoops(uint32_t face) {
    uint32_t p0 = faceSet->faceFirstPolygon[face], p1 = faceSet->faceFirstPolygon[face + 1];
    // A lone fragment has no shared edges to cancel, so its cleaned ring is the loop. A degenerate
    // one adds no loop yet still succeeds.
    if (p1 - p0 == 1) {
        if (FragmentRing(p0) >= 3) {
            loopVertices.insert(loopVertices.end(), fragmentRing.begin(), fragmentRing.end());
            loopOffsets.push_back(uint32_t(loopVertices.size()));
        }
        return true;
    }
    edgeList.clear();
    for (uint32_t p = p0; p < p1; ++p) {
        uint32_t n = FragmentRing(p);
        if (n < 3) continue;
        for (uint32_t j = 0; j < n; ++j) edgeList.insert(edgeList.end(), {fragmentRing[j], fragmentRing[(j + 1) % n]});
    }
    if (edgeList.empty()) return true;
    if (!BoundaryEdges()) return false;
    return TraceLoops(FaceNormal(face));
}

// True if v lies farther than tolerances[2] from the line through p and s, compared in squares to
// avoid a root and a division. With p (0, 0), s (4, 0) and v (2, 1), 16 is tested against 16 t²,
// so the distance is 1. Coinciding p and s give false.
bool CsgFaceEmitter::IsCorner(uint32_t p, uint32_t v, uint32_t s) const {
    const float* P = faceSet->positions + 3 * size_t(p);
    const float* V = faceSet->positions + 3 * size_t(v);
    const float* S = faceSet->positions + 3 * size_t(s);
    double a[3], b[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = double(V[k]) - double(P[k]);
        b[k] = double(S[k]) - double(P[k]);
    }
    double c0 = a[1] * b[2] - a[2] * b[1], c1 = a[2] * b[0] - a[0] * b[2], c2 = a[0] * b[1] - a[1] * b[0];
    double t = double(tolerances[2]);
    return c0 * c0 + c1 * c1 + c2 * c2 > t * t * (b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
}

void CsgFaceEmitter::MarkRingCorners(const uint32_t* ring, uint32_t n) {
    for (uint32_t j = 0; j < n; ++j) {
        uint32_t v = ring[j];
        if (IsCorner(ring[(j + n - 1) % n], v, ring[(j + 1) % n])) cornerFlags[faceSet->weldedIds[v]] = 1;
    }
}

void CsgFaceEmitter::MarkLoopCorners(uint32_t face) {
    // While Prepare is running, the next face has no firstLoop entry yet, so the current loop
    // count ends the range.
    uint32_t end = face + 1 < firstLoop.size() ? firstLoop[face + 1] : LoopCount();
    for (uint32_t l = firstLoop[face]; l < end; ++l)
        MarkRingCorners(loopVertices.data() + loopOffsets[l], loopOffsets[l + 1] - loopOffsets[l]);
}

void CsgFaceEmitter::MarkFragmentCorners(uint32_t face) {
    for (uint32_t p = faceSet->faceFirstPolygon[face]; p < faceSet->faceFirstPolygon[face + 1]; ++p) {
        uint32_t n = FragmentRing(p);
        if (n >= 3) MarkRingCorners(fragmentRing.data(), n);
    }
}

void CsgFaceEmitter::Prepare() {
    uint32_t faces = faceSet->sourceFaceCount;
    loopVertices.clear();
    loopOffsets.assign(1, 0);
    firstLoop.clear();
    fallbackFlags.assign(faces, 0);
    if (cornerFlags.size() != faceSet->weldedVertexCount) ClearCorners();
    for (uint32_t f = 0; f < faces; ++f) {
        uint32_t before = LoopCount();
        firstLoop.push_back(before);
        if (TraceFaceLoops(f)) {
            MarkLoopCorners(f);
            continue;
        }
        // Drops the partial loops of the failed face. The offsets must shrink first, since their
        // new last entry gives the vertex count to keep.
        loopOffsets.resize(before + 1);
        loopVertices.resize(loopOffsets.back());
        fallbackFlags[f] = 1;
        MarkFragmentCorners(f);
    }
    firstLoop.push_back(LoopCount());
}

// Keeps a vertex that is straight here if any face flagged it. False means a loop fell below three
// distinct corners, leaving the rings only partly built.
bool CsgFaceEmitter::CornerRings(uint32_t face) {
    const uint32_t* welded = faceSet->weldedIds;
    cornerRing.clear();
    ringOffsets.assign(1, 0);
    for (uint32_t l = firstLoop[face]; l < firstLoop[face + 1]; ++l) {
        size_t ringStart = cornerRing.size();
        for (uint32_t i = loopOffsets[l]; i < loopOffsets[l + 1]; ++i) {
            uint32_t v = loopVertices[i];
            if (!cornerFlags[welded[v]]) continue;
            if (cornerRing.size() > ringStart && welded[cornerRing.back()] == welded[v]) continue;
            cornerRing.push_back(v);
        }
        while (cornerRing.size() - ringStart >= 2 && welded[cornerRing.back()] == welded[cornerRing[ringStart]])
            cornerRing.pop_back();
        if (cornerRing.size() - ringStart < 3) return false;
        ringOffsets.push_back(uint32_t(cornerRing.size()));
    }
    return true;
}

}  // namespace Oskeldar::Quorvane
