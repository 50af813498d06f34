// Triangles over a face's corner rings: the uncut fan, the convex fan and ear clipping with an
// exact validator, each finished by edge flips that remove needle triangles. Ring decisions
// are made on 2^22-unit integer projections so they never depend on rounding.
#include <algorithm>
#include <cmath>

#include "Csg/Kernel/CsgGeom.h"
#include "Csg/Kernel/CsgRecords.h"

namespace Oskeldar::Quorvane {

namespace {

// Turns corner rings into triangles whose indices refer to emitRing, not to the face set's
// vertices. For the general path, ProjectRings snaps the rings to integers, ClassifyRings assigns
// holes to outer rings by signed area, and Triangulate clips one outer ring with its holes; each
// step relies on the results of the one before. UncutFan takes a shortcut when a ring still
// follows the face's original outline. Both paths pass through SliverFixer, which flips edges in
// place, and the clipped result must then pass an exact check of area and edges.
constexpr uint64_t kFaceTriangulateGolden = 0x9E3779B97F4A7C15ull;

uint64_t Key(uint32_t a, uint32_t b) { return (uint64_t(a) << 32) | uint64_t(b); }

void Sub(const float* a, const float* b, double out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = double(a[k]) - double(b[k]);
}

void CrossD(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

double FaceTriangulateDot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double Dist2(const float* a, const float* b) {
    double d[3];
    Sub(a, b, d);
    return FaceTriangulateDot(d, d);
}

}  // namespace

namespace CsgGeom {

// Twice the signed area, summed as a fan from the first point; in a concave ring the surplus parts
// cancel by sign. Fewer than three points give 0.
int64_t RingArea2(const EarClipPoint* p, uint32_t n) {
    int64_t sum = 0;
    for (uint32_t j = 2; j < n; ++j) sum += Cross3(p[0], p[j - 1], p[j]);
    return sum;
}

bool IsConvexRing(const EarClipPoint* p, uint32_t n) {
    if (n < 3) return false;
    for (uint32_t i = 0; i < n; ++i)
        if (Cross3(p[(i + n - 1) % n], p[i], p[(i + 1) % n]) < 0) return false;
    // Left turns alone would also accept a ring that winds twice, such as a five-pointed star, but
    // that reverses four times in x where a convex ring does so twice. The loop runs to n
    // inclusive to compare the last edge with the first.
    int lastX = 0, lastY = 0, changesX = 0, changesY = 0;
    for (uint32_t i = 0; i <= n; ++i) {
        const EarClipPoint& a = p[i % n];
        const EarClipPoint& b = p[(i + 1) % n];
        int sx = b.x > a.x ? 1 : (b.x < a.x ? -1 : 0), sy = b.y > a.y ? 1 : (b.y < a.y ? -1 : 0);
        if (sx != 0) {
            if (lastX != 0 && sx != lastX) ++changesX;
            lastX = sx;
        }
        if (sy != 0) {
            if (lastY != 0 && sy != lastY) ++changesY;
            lastY = sy;
        }
    }
    return changesX <= 2 && changesY <= 2;
}

// Accepts only positive triangles that fill the outer ring minus its holes exactly and whose
// unpaired edges are the ring edges. Ring 0 must be the outer one. points and welded share the
// local indices used in tri, and table is scratch.
bool ValidateTriangulation(const std::vector<EarClipPoint>& points, const std::vector<uint32_t>& offsets,
                           const uint32_t* welded, const std::vector<uint32_t>& tri, std::vector<uint64_t>& table) {
    size_t count = tri.size();
    if (count == 0 || count % 3 != 0 || offsets.size() < 2) return false;
    int64_t sum = 0;
    for (size_t t = 0; t < count; t += 3) {
        uint32_t a = welded[tri[t]], b = welded[tri[t + 1]], c = welded[tri[t + 2]];
        if (a == b || b == c || a == c) return false;
        int64_t o = Cross3(points[tri[t]], points[tri[t + 1]], points[tri[t + 2]]);
        if (o <= 0) return false;
        sum += o;
    }
    int64_t expected = 0;
    for (size_t r = 0; r + 1 < offsets.size(); ++r) {
        int64_t area = RingArea2(points.data() + offsets[r], offsets[r + 1] - offsets[r]);
        area = area < 0 ? -area : area;
        expected += r == 0 ? area : -area;
    }
    if (sum != expected) return false;
    uint64_t size = 16;
    while (size < 2 * count) size <<= 1;
    uint64_t mask = size - 1;
    // There is one directed edge per index, so the table stays at most half full. Zero can mean
    // empty because a triangle with repeated welded ids was already rejected.
    table.assign(size, 0);
    auto find = [&](uint64_t key) {
        uint64_t slot = ((key * kFaceTriangulateGolden) >> 32) & mask;
        while (table[slot] != 0 && table[slot] != key) slot = (slot + 1) & mask;
        return slot;
    };
    auto has = [&](uint64_t key) { return table[find(key)] == key; };
    for (size_t t = 0; t < count; t += 3)
        for (int e = 0; e < 3; ++e) {
            uint64_t key = Key(welded[tri[t + e]], welded[tri[t + (e + 1) % 3]]);
            uint64_t slot = find(key);
            if (table[slot] == key) return false;
            table[slot] = key;
        }
    size_t open = 0;
    for (size_t t = 0; t < count; t += 3)
        for (int e = 0; e < 3; ++e)
            if (!has(Key(welded[tri[t + (e + 1) % 3]], welded[tri[t + e]]))) ++open;
    size_t ringEdges = 0;
    for (size_t r = 0; r + 1 < offsets.size(); ++r) {
        uint32_t s = offsets[r], n = offsets[r + 1] - s;
        for (uint32_t k = 0; k < n; ++k) {
            uint32_t a = welded[s + k], b = welded[s + (k + 1) % n];
            if (!has(Key(a, b)) || has(Key(b, a))) return false;
            ++ringEdges;
        }
    }
    // Each ring edge was found unpaired, so a surplus here would be a crack inside. A square cut
    // into two triangles has six directed edges; the diagonal pairs up, leaving four open edges
    // for four ring edges.
    return open == ringEdges;
}

// The cross product's length is the longest edge times the height over it, so this tests height <=
// t without a root. With edge 10, height 0.1 and t 0.2, 4 >= 1 makes a sliver. longest is the
// index of that edge's first corner; a triangle collapsed to a point counts as a sliver.
bool IsSliver(const float* a, const float* b, const float* c, float t, int& longest) {
    double ab = Dist2(a, b), bc = Dist2(b, c), ca = Dist2(c, a);
    longest = 0;
    double len = ab;
    if (bc > len) {
        longest = 1;
        len = bc;
    }
    if (ca > len) {
        longest = 2;
        len = ca;
    }
    double u[3], v[3], x[3];
    Sub(c, a, u);
    Sub(b, a, v);
    CrossD(u, v, x);
    return double(t) * double(t) * len >= FaceTriangulateDot(x, x);
}

bool IsGoodTriangle(const float* a, const float* b, const float* c, const float* n, float t) {
    double u[3], v[3], x[3], nd[3] = {n[0], n[1], n[2]};
    Sub(b, a, u);
    Sub(c, a, v);
    CrossD(u, v, x);
    int longest = 0;
    return FaceTriangulateDot(nd, x) > 0 && !IsSliver(a, b, c, t, longest);
}

// Measures against the infinite line, so a caller that needs p between a and b must test that
// separately. Coinciding a and b give false.
bool OffLine(const float* a, const float* p, const float* b, float t) {
    double u[3], v[3], x[3];
    Sub(p, a, u);
    Sub(b, a, v);
    CrossD(u, v, x);
    return FaceTriangulateDot(x, x) > FaceTriangulateDot(v, v) * double(t) * double(t);
}

}  // namespace CsgGeom

// Returns true once no sliver is left, false when a whole pass finds no legal flip; flips already
// made remain in tri. Each flip replaces at least one sliver with two good triangles, so the
// number of slivers falls and the loop ends.
bool SliverFixer::Run(const float* pos, std::vector<uint32_t>& tri, const float n[3], float t) {
    positions = pos;
    triangles = &tri;
    for (int k = 0; k < 3; ++k) normal[k] = n[k];
    tolerance = t;
    uint32_t count = uint32_t(tri.size() / 3);
    for (;;) {
        bool any = false;
        for (uint32_t j = 0; j < count && !any; ++j) {
            int longest = 0;
            any = CsgGeom::IsSliver(pos + 3 * size_t(tri[3 * j]), pos + 3 * size_t(tri[3 * j + 1]),
                                    pos + 3 * size_t(tri[3 * j + 2]), t, longest);
        }
        if (!any) return true;
        edges.clear();
        for (uint32_t j = 0; j < count; ++j)
            for (int e = 0; e < 3; ++e) edges.push_back({Key(tri[3 * j + e], tri[3 * j + (e + 1) % 3]), j});
        std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) { return x.key < y.key; });
        // The edge list describes the triangles as they were at the start of the pass. Letting
        // each take part in one flip at most keeps its entries valid where they are used.
        flipped.assign(count, 0);
        bool flippedAny = false;
        for (uint32_t j = 0; j < count; ++j)
            if (!flipped[j] && TryFlip(j)) flippedAny = true;
        if (!flippedAny) return false;
    }
}

bool SliverFixer::TryFlip(uint32_t j) {
    std::vector<uint32_t>& tri = *triangles;
    auto at = [&](uint32_t v) { return positions + 3 * size_t(v); };
    uint32_t* tj = tri.data() + 3 * size_t(j);
    int longest = 0;
    if (!CsgGeom::IsSliver(at(tj[0]), at(tj[1]), at(tj[2]), tolerance, longest)) return false;
    // The sliver's longest edge runs p to q, with o opposite; the neighbour must hold q to p, with
    // r opposite. Swapping the diagonal to r-o turns p (0, 0), q (4, 0), o (2, 0.01), r (2, -2)
    // into two triangles of cross product 4.02 each. With no neighbour, pq is a ring edge and must
    // stay.
    uint32_t p = tj[longest], q = tj[(longest + 1) % 3], o = tj[(longest + 2) % 3];
    uint64_t key = Key(q, p);
    auto it = std::lower_bound(edges.begin(), edges.end(), key, [](const Edge& e, uint64_t k) { return e.key < k; });
    if (it == edges.end() || it->key != key) return false;
    uint32_t k = it->triangle;
    if (flipped[k]) return false;
    uint32_t* tk = tri.data() + 3 * size_t(k);
    int qi = 0;
    while (qi < 3 && tk[qi] != q) ++qi;
    if (qi == 3 || tk[(qi + 1) % 3] != p) return false;
    uint32_t r = tk[(qi + 2) % 3];
    if (!CsgGeom::IsGoodTriangle(at(p), at(r), at(o), normal, tolerance) ||
        !CsgGeom::IsGoodTriangle(at(r), at(q), at(o), normal, tolerance))
        return false;
    tj[0] = p, tj[1] = r, tj[2] = o;
    tk[0] = r, tk[1] = q, tk[2] = o;
    flipped[j] = flipped[k] = 1;
    return true;
}

bool CsgFaceEmitter::ProjectRings(const float normal[3]) {
    CsgGeom::AxisPair axes = CsgGeom::DominantAxes(normal);
    const float* pos = faceSet->positions;
    if (cornerRing.empty()) return false;
    double minU = INFINITY, maxU = -INFINITY, minV = INFINITY, maxV = -INFINITY;
    for (uint32_t v : cornerRing) {
        double u = pos[3 * size_t(v) + axes.first], w = pos[3 * size_t(v) + axes.second];
        minU = std::min(minU, u), maxU = std::max(maxU, u);
        minV = std::min(minV, w), maxV = std::max(maxV, w);
    }
    double extent = std::max(maxU - minU, maxV - minV);
    // Written as a negation so that a NaN extent fails too.
    if (!(extent > 0)) return false;
    // One scale and origin serve all rings, keeping their shape and relative position. The wider
    // axis spans 0 to 4194304; for an extent of 8, an offset of 2 lands on 1048576.
    double scale = 4194304.0 / extent;
    projected.resize(cornerRing.size());
    for (size_t i = 0; i < cornerRing.size(); ++i) {
        const float* p = pos + 3 * size_t(cornerRing[i]);
        projected[i].x = int32_t(std::lround((double(p[axes.first]) - minU) * scale));
        projected[i].y = int32_t(std::lround((double(p[axes.second]) - minV) * scale));
    }
    ringAreas.clear();
    for (uint32_t r = 0; r < RingCount(); ++r) {
        int64_t area = CsgGeom::RingArea2(projected.data() + ringOffsets[r], ringOffsets[r + 1] - ringOffsets[r]);
        if (area == 0) return false;
        ringAreas.push_back(area);
    }
    return true;
}

// Positive rings are outer and negative ones are holes; ProjectRings has already refused zero
// areas. A single outer ring takes every hole untested, otherwise the smallest outer ring
// containing the hole's first point owns it. A hole inside none fails the face.
bool CsgFaceEmitter::ClassifyRings() {
    uint32_t rings = RingCount();
    holeOwners.assign(rings, kNone);
    if (rings == 0) return false;
    uint32_t outers = 0, onlyOuter = kNone;
    for (uint32_t r = 0; r < rings; ++r)
        if (ringAreas[r] > 0) ++outers, onlyOuter = r;
    if (outers == 0) return false;
    for (uint32_t h = 0; h < rings; ++h) {
        if (ringAreas[h] > 0) continue;
        if (outers == 1) {
            holeOwners[h] = onlyOuter;
            continue;
        }
        const EarClipPoint& pt = projected[ringOffsets[h]];
        uint32_t best = kNone;
        for (uint32_t r = 0; r < rings; ++r) {
            if (ringAreas[r] <= 0 || (best != kNone && ringAreas[r] >= ringAreas[best])) continue;
            uint32_t s = ringOffsets[r], n = ringOffsets[r + 1] - s;
            bool inside = false;
            for (uint32_t i = 0, prev = n - 1; i < n; prev = i++) {
                const EarClipPoint& P = projected[s + prev];
                const EarClipPoint& Q = projected[s + i];
                // Counts crossings to the right of the point. The uneven comparison skips level
                // edges and counts a shared vertex at the point's height once. For (1, 1), the
                // edge (4, 0) to (4, 4) toggles, while (0, 4) to (0, 0) lies to the left and
                // doesn't.
                if ((P.y > pt.y) == (Q.y > pt.y)) continue;
                int64_t c = CsgGeom::Cross3(P, Q, pt);
                if (c != 0 && (c > 0) == (Q.y > P.y)) inside = !inside;
            }
            if (inside) best = r;
        }
        if (best == kNone) return false;
        holeOwners[h] = best;
    }
    return true;
}

void CsgFaceEmitter::FanTriangles(uint32_t count) {
    triangles.clear();
    for (uint32_t i = 2; i < count; ++i) triangles.insert(triangles.end(), {0u, i - 1, i});
}

// Copies positions into emitRing order because the triangles use those local indices. It also
// fills emitWelded, which Triangulate then hands to the validator, so it must run first.
bool CsgFaceEmitter::FixSlivers(const float normal[3]) {
    emitPositions.resize(3 * emitRing.size());
    emitWelded.resize(emitRing.size());
    for (size_t i = 0; i < emitRing.size(); ++i) {
        for (int k = 0; k < 3; ++k) emitPositions[3 * i + k] = faceSet->positions[3 * size_t(emitRing[i]) + k];
        emitWelded[i] = faceSet->weldedIds[emitRing[i]];
    }
    return sliverFixer.Run(emitPositions.data(), triangles, normal, tolerances[2]);
}

// Succeeds only if every outline point appears in the ring in order and any extra corner lies on
// the outline edge being walked. The fan then starts at outline point 0.
bool CsgFaceEmitter::UncutFan(uint32_t face, const float normal[3]) {
    if (RingCount() != 1) return false;
    uint32_t o0 = faceSet->faceOutlineOffset[face], no = faceSet->faceOutlineOffset[face + 1] - o0;
    uint32_t nr = ringOffsets[1];
    if (no < 3 || nr < no) return false;
    const float* outline = faceSet->outlinePositions + 3 * size_t(o0);
    auto outlinePoint = [&](uint32_t j) { return outline + 3 * size_t(j); };
    auto at = [&](uint32_t v) { return faceSet->positions + 3 * size_t(v); };
    // Compared with squared distances, so tolerances[3] is itself a squared length, unlike
    // tolerances[2].
    double pointTol2 = tolerances[3];
    uint32_t start = kNone;
    for (uint32_t i = 0; i < nr && start == kNone; ++i)
        if (Dist2(at(cornerRing[i]), outlinePoint(0)) <= pointTol2) start = i;
    if (start == kNone) return false;
    emitRing.clear();
    emitRing.push_back(cornerRing[start]);
    uint32_t j = 1;
    for (uint32_t k = 1; k < nr; ++k) {
        uint32_t e = cornerRing[(start + k) % nr];
        const float* P = at(e);
        if (j < no && Dist2(P, outlinePoint(j)) <= pointTol2) {
            ++j;
        } else {
            const float* A = outlinePoint(j - 1);
            // The modulo closes the outline: after all four points of a square have matched, an
            // extra corner is tested against the edge from point 3 to point 0.
            const float* B = outlinePoint(j % no);
            if (CsgGeom::OffLine(A, P, B, tolerances[2])) return false;
            double pa[3], ba[3], pb[3], ab[3];
            Sub(P, A, pa), Sub(B, A, ba), Sub(P, B, pb), Sub(A, B, ab);
            if (!(FaceTriangulateDot(pa, ba) > 0 && FaceTriangulateDot(pb, ab) > 0)) return false;
        }
        emitRing.push_back(e);
    }
    if (j != no) return false;
    FanTriangles(nr);
    return FixSlivers(normal);
}

// Points and emitRing grow together, so a triangle index addresses the same corner in both.
void CsgFaceEmitter::AppendClipRing(uint32_t ring) {
    if (clip.ringOffsets.empty()) clip.ringOffsets.push_back(0);
    for (uint32_t i = ringOffsets[ring]; i < ringOffsets[ring + 1]; ++i) {
        clip.points.push_back(projected[i]);
        emitRing.push_back(cornerRing[i]);
    }
    clip.ringOffsets.push_back(uint32_t(clip.points.size()));
}

bool CsgFaceEmitter::Triangulate(uint32_t outer, const float normal[3]) {
    clip.points.clear();
    clip.ringOffsets.clear();
    emitRing.clear();
    AppendClipRing(outer);
    for (uint32_t r = 0; r < RingCount(); ++r)
        if (holeOwners[r] == outer) AppendClipRing(r);
    clip.ringCount = uint32_t(clip.ringOffsets.size() - 1);
    triangles.clear();
    // Corners straight in this face must stay, since the validator demands every ring edge.
    triangulator.KeepCollinear = true;
    triangulator.Triangulate(clip, triangles);
    // The first triangle with area decides the winding for all; flat ones give no sign. It must be
    // positive before the flips, which compare against the face normal.
    for (size_t t = 0; t < triangles.size(); t += 3) {
        int64_t o = CsgGeom::Cross3(clip.points[triangles[t]], clip.points[triangles[t + 1]], clip.points[triangles[t + 2]]);
        if (o == 0) continue;
        if (o < 0)
            for (size_t s = 0; s < triangles.size(); s += 3) std::swap(triangles[s + 1], triangles[s + 2]);
        break;
    }
    if (!FixSlivers(normal)) return false;
    return CsgGeom::ValidateTriangulation(clip.points, clip.ringOffsets, emitWelded.data(), triangles, validationTable);
}

}  // namespace Oskeldar::Quorvane
