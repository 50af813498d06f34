// The face output: each source face merged into its corner rings and triangulated by the
// cheapest strategy that holds, or emitted fragment by fragment; a face falling back adds
// corners that faces already emitted must share, so the whole pass restarts.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <tuple>
#include "Csg/Kernel/CsgGeom.h"
#include "Csg/Kernel/CsgRecords.h"

namespace Oskeldar::Quorvane {

namespace {

void CloseSubmesh(const CsgFaceEmitter::OpenSubmesh& open, uint16_t tag, CsgMeshData& out) {
    CsgSubmesh sm;
    sm.firstIndex = open.firstIndex;
    sm.indexCount = uint32_t(out.indices.size()) - open.firstIndex;
    sm.role = open.role;
    sm.tag = tag;
    out.submeshes.push_back(sm);
}

// A vertex's position as its bit pattern: vertices of equal positions weld to one key.
using PositionBits = std::array<uint32_t, 3>;
PositionBits PositionKey(const CsgMeshData& out, uint32_t v) {
    PositionBits k;
    std::memcpy(k.data(), &out.positions[3 * size_t(v)], 12);
    return k;
}

// World-aligned texture coordinates for carved surfaces, by the normal's dominant component.
void PlanarUv(const float* n, const float* p, float scale, float uv[2]) {
    float s = 1.0f / (scale == 0.0f ? 1.0f : scale);
    float ax = n[0] < 0 ? -n[0] : n[0], ay = n[1] < 0 ? -n[1] : n[1], az = n[2] < 0 ? -n[2] : n[2];
    if (ax >= ay && ax >= az) {
        uv[0] = (n[0] > 0 ? p[2] : -p[2]) * s;
        uv[1] = p[1] * s;
    } else if (ay >= az) {
        uv[0] = p[0] * s;
        uv[1] = (n[1] > 0 ? p[2] : -p[2]) * s;
    } else {
        uv[0] = (n[2] > 0 ? -p[0] : p[0]) * s;
        uv[1] = p[1] * s;
    }
}

// Twice the area of a ring of positions about the normal n; its length added to `length`.
template <typename At>
double RingArea2About(const float* pos, At at, uint32_t count, const float* n, double& length) {
    double area = 0;
    const float* o = pos + 3 * size_t(at(0));
    for (uint32_t i = 0; i < count; ++i) {
        const float *p = pos + 3 * size_t(at(i)), *q = pos + 3 * size_t(at((i + 1) % count));
        double u[3], v[3], d2 = 0;
        for (int c = 0; c < 3; ++c) u[c] = double(p[c]) - o[c], v[c] = double(q[c]) - o[c], d2 += (v[c] - u[c]) * (v[c] - u[c]);
        area += (u[1] * v[2] - u[2] * v[1]) * n[0] + (u[2] * v[0] - u[0] * v[2]) * n[1] + (u[0] * v[1] - u[1] * v[0]) * n[2];
        length += std::sqrt(d2);
    }
    return area;
}

// The submesh holding a triangle.
size_t SubmeshOf(const CsgMeshData& out, uint32_t triangle) {
    size_t sm = 0;
    while (sm + 1 < out.submeshes.size() &&
           3 * size_t(triangle) >= out.submeshes[sm].firstIndex + size_t(out.submeshes[sm].indexCount))
        ++sm;
    return sm;
}

void InsertInto(CsgMeshData& out, size_t sm, const std::vector<uint32_t>& added) {
    const size_t at = out.submeshes[sm].firstIndex + size_t(out.submeshes[sm].indexCount);
    out.indices.insert(out.indices.begin() + at, added.begin(), added.end());
    out.submeshes[sm].indexCount += uint32_t(added.size());
    for (size_t later = sm + 1; later < out.submeshes.size(); ++later) out.submeshes[later].firstIndex += uint32_t(added.size());
}

// Splits a triangle's edge leaving `corner` at the points `inner` (sorted by distance
// along): the triangle keeps the first piece, the others' indices are returned. Normals and
// texture coordinates come from along the split edge.
std::vector<uint32_t> SplitEdgeAtPoints(CsgMeshData& out, uint32_t triangle, int corner,
                                        const std::vector<std::pair<double, std::array<float, 3>>>& inner) {
    uint32_t* tri = &out.indices[3 * size_t(triangle)];
    const uint32_t a = tri[corner], b = tri[(corner + 1) % 3], c = tri[(corner + 2) % 3];
    double len2 = 0;
    for (int q = 0; q < 3; ++q) {
        const double dq = double(out.positions[3 * size_t(b) + q]) - out.positions[3 * size_t(a) + q];
        len2 += dq * dq;
    }
    std::vector<uint32_t> chain = {a};
    for (const auto& [along, pos] : inner) {
        const float f = float(along / std::sqrt(len2));
        chain.push_back(uint32_t(out.positions.size() / 3));
        float nrm[3], uv[2], nl = 0;
        for (int q = 0; q < 3; ++q) {
            nrm[q] = out.normals[3 * size_t(a) + q] + f * (out.normals[3 * size_t(b) + q] - out.normals[3 * size_t(a) + q]);
            nl += nrm[q] * nrm[q];
        }
        nl = nl > 0 ? 1.0f / std::sqrt(nl) : 1.0f;
        for (int q = 0; q < 2; ++q) uv[q] = out.uvs[2 * size_t(a) + q] + f * (out.uvs[2 * size_t(b) + q] - out.uvs[2 * size_t(a) + q]);
        out.positions.insert(out.positions.end(), pos.begin(), pos.end());
        for (float& x : nrm) out.normals.push_back(x * nl);
        out.uvs.insert(out.uvs.end(), uv, uv + 2);
    }
    chain.push_back(b);
    tri = &out.indices[3 * size_t(triangle)];
    tri[0] = chain[0], tri[1] = chain[1], tri[2] = c;
    std::vector<uint32_t> added;
    for (size_t i = 1; i + 1 < chain.size(); ++i) added.insert(added.end(), {chain[i], chain[i + 1], c});
    return added;
}

// The same at the positions of the vertices `inner`, so the new edges pair with the
// neighbours' that end at those vertices.
std::vector<uint32_t> SplitEdgeChain(CsgMeshData& out, uint32_t triangle, int corner,
                                     const std::vector<std::pair<double, uint32_t>>& inner) {
    std::vector<std::pair<double, std::array<float, 3>>> points;
    for (const auto& [along, v] : inner)
        points.push_back({along, {out.positions[3 * size_t(v)], out.positions[3 * size_t(v) + 1], out.positions[3 * size_t(v) + 2]}});
    return SplitEdgeAtPoints(out, triangle, corner, points);
}

}  // namespace

CsgEvalStatus CsgFaceEmitter::Emit(const CsgFaceSet& set, const float tol[4], const CsgEvalOptions& opts,
                                   CsgMeshData& out) {
    faceSet = &set;
    for (int k = 0; k < 4; ++k) tolerances[k] = tol[k];
    options = &opts;
    ClearCorners();
    cornersAdded = false;
    // Collinear corners are shared with neighbouring faces and must stay.
    triangulator.KeepCollinear = true;
    Prepare();
    int result = 1;
    lastPasses = 0;
    while (result == 1) {
        result = Pass(out);
        ++lastPasses;
    }
    if (result == 2) {
        out.Clear();
        return CsgEvalStatus::TooComplex;
    }
    DropCancellingTriangles(out);
    DropSurplusSlivers(out);
    // Two faces computing one corner apart leave slits up to ~6e-4 long at scale 1, about
    // 3e-4 wide by area over half perimeter.
    CloseSliverHoles(out, 8 * tolerances[1], tolerances[0]);
    if (SplitEdgesAtInnerVertices(out)) DropCancellingTriangles(out);
    // A slit fill can leave a flat triangle beside one folded over it.
    bool unpaired = false;
    SeparateTouchingSheets(out, unpaired);
    if (unpaired) DropSurplusSlivers(out);
    return out.indices.empty() ? CsgEvalStatus::Empty : CsgEvalStatus::Ok;
}

int CsgFaceEmitter::Pass(CsgMeshData& out) {
    out.Clear();
    OpenSubmesh open;
    for (uint32_t f = 0; f < faceSet->sourceFaceCount; ++f) {
        if (fallbackFlags[f]) {
            EmitFragments(f, open, out);
            if (cornersAdded) {
                cornersAdded = false;
                return 1;
            }
        } else if (!EmitMergedFace(f, open, out)) {
            fallbackFlags[f] = 1;
            MarkFragmentCorners(f);
            return 1;
        }
        if (out.indices.size() > kMaxIndices) return 2;
    }
    if (open.open) CloseSubmesh(open, options->submeshTag, out);
    return 0;
}

bool CsgFaceEmitter::EmitMergedFace(uint32_t face, OpenSubmesh& open, CsgMeshData& out) {
    const float* n = FaceNormal(face);
    if (firstLoop[face] == firstLoop[face + 1]) return true;
    if (!CornerRings(face) || !RingsKeepFragmentArea(face, n)) return false;
    if (UncutFan(face, n)) {
        AppendPolygon(face, open, out);
        return true;
    }
    if (!ProjectRings(n) || !ClassifyRings()) return false;
    if (RingCount() == 1 && ringAreas[0] > 0 && CsgGeom::IsConvexRing(projected.data(), ringOffsets[1])) {
        emitRing.assign(cornerRing.begin(), cornerRing.end());
        FanTriangles(uint32_t(emitRing.size()));
        if (FixSlivers(n)) {
            AppendPolygon(face, open, out);
            return true;
        }
    }
    for (uint32_t r = 0; r < RingCount(); ++r) {
        if (ringAreas[r] < 0) continue;
        if (!Triangulate(r, n)) return false;
        AppendPolygon(face, open, out);
    }
    return true;
}

bool CsgFaceEmitter::RingsKeepFragmentArea(uint32_t face, const float* n) const {
    auto ring = [&](auto at, uint32_t count, double& length) { return RingArea2About(faceSet->positions, at, count, n, length); };
    double fragments = 0, rings = 0, length = 0, ignored = 0;
    for (uint32_t p = faceSet->faceFirstPolygon[face]; p < faceSet->faceFirstPolygon[face + 1]; ++p) {
        const uint32_t first = faceSet->polygonOffsets[p], count = faceSet->polygonOffsets[p + 1] - first;
        if (count >= 3) fragments += ring([&](uint32_t i) { return first + i; }, count, ignored);
    }
    for (uint32_t l = firstLoop[face]; l < firstLoop[face + 1]; ++l) {
        const uint32_t first = loopOffsets[l], count = loopOffsets[l + 1] - first;
        ring([&](uint32_t i) { return loopVertices[first + i]; }, count, length);
    }
    for (uint32_t r = 0; r < RingCount(); ++r) {
        const uint32_t first = ringOffsets[r], count = ringOffsets[r + 1] - first;
        rings += ring([&](uint32_t i) { return cornerRing[first + i]; }, count, ignored);
    }
    // Dropping vertices within the tolerance of their neighbours' line moves the outline by
    // at most that much; more means a corner was lost.
    return std::fabs(fragments - rings) <= 2.0 * tolerances[2] * length;
}

void CsgFaceEmitter::EmitFragments(uint32_t face, OpenSubmesh& open, CsgMeshData& out) {
    const float* n = FaceNormal(face);
    for (uint32_t p = faceSet->faceFirstPolygon[face]; p < faceSet->faceFirstPolygon[face + 1]; ++p) {
        FragmentRing(p);
        emitRing.clear();
        const uint32_t* w = faceSet->weldedIds;
        // Dropping the non-corners can bring two entries of one welded vertex together.
        for (uint32_t v : fragmentRing)
            if (cornerFlags[w[v]] && (emitRing.empty() || w[emitRing.back()] != w[v])) emitRing.push_back(v);
        while (emitRing.size() > 1 && w[emitRing.back()] == w[emitRing.front()]) emitRing.pop_back();
        // The same check as for merged faces: when the corners alone cut part of the fragment
        // off, the two points of a split tip become corners and the pass starts again.
        double length = 0, ignored = 0;
        const double whole = fragmentRing.size() >= 3 ? RingArea2About(faceSet->positions, [&](uint32_t i) { return fragmentRing[i]; },
                                                                       uint32_t(fragmentRing.size()), n, length)
                                                      : 0.0;
        const double kept = emitRing.size() >= 3 ? RingArea2About(faceSet->positions, [&](uint32_t i) { return emitRing[i]; },
                                                                  uint32_t(emitRing.size()), n, ignored)
                                                 : 0.0;
        if (std::fabs(whole - kept) > 2.0 * tolerances[2] * length) FlagSplitTips();
        if (emitRing.size() < 3) continue;
        FanTriangles(uint32_t(emitRing.size()));
        // A fan from a vertex inside a straight run leaves slivers no flip can mend; another
        // apex may give none. The fan goes out whether or not every sliver could be flipped.
        // When every apex keeps a sliver, the one whose flattest triangle is least flat.
        if (!FixSlivers(n)) {
            bool fixed = false;
            size_t best = 0, a = 0;
            double bestHeight = FlattestHeight();
            while (!fixed && ++a < emitRing.size()) {
                std::rotate(emitRing.begin(), emitRing.begin() + 1, emitRing.end());
                FanTriangles(uint32_t(emitRing.size()));
                fixed = FixSlivers(n);
                const double h = FlattestHeight();
                if (h > bestHeight) bestHeight = h, best = a;
            }
            if (!fixed) {
                std::rotate(emitRing.begin(), emitRing.begin() + (best + 1) % emitRing.size(), emitRing.end());
                FanTriangles(uint32_t(emitRing.size()));
                FixSlivers(n);
                const double h = FlattestHeight();
                if (h < tolerances[1] / 5 && EmitInnerPointFan(face, n, h, open, out)) continue;
            }
        }
        AppendPolygon(face, open, out);
    }
}

bool CsgFaceEmitter::EmitInnerPointFan(uint32_t face, const float* n, double beat, OpenSubmesh& open, CsgMeshData& out) {
    const uint32_t count = uint32_t(emitRing.size());
    const float* pos = faceSet->positions;
    auto at = [&](uint32_t i) { return pos + 3 * size_t(emitRing[i % count]); };
    // The least height over longest edge of the fan from s; negative when one of its
    // triangles turns the wrong way.
    auto score = [&](const double s[3]) {
        double least = INFINITY;
        for (uint32_t i = 0; i < count; ++i) {
            const float *a = at(i), *b = at(i + 1);
            double u[3], v[3], uu = 0, vv = 0, ww = 0;
            for (int c = 0; c < 3; ++c) {
                u[c] = a[c] - s[c], v[c] = b[c] - s[c];
                uu += u[c] * u[c], vv += v[c] * v[c], ww += (v[c] - u[c]) * (v[c] - u[c]);
            }
            const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
            if (x * n[0] + y * n[1] + z * n[2] <= 0) return -1.0;
            least = std::min(least, std::sqrt(x * x + y * y + z * z) / std::sqrt(std::max({uu, vv, ww})));
        }
        return least;
    };
    // Candidates: halfway from each corner to the nearest point of each edge not at it,
    // so a point across a thin fragment from a run of close corners is among them.
    double best = beat, point[3] = {0, 0, 0};
    uint32_t from = 0, edge = 0;
    double along = 0;
    bool found = false;
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t j = 0; j < count; ++j) {
            if (j == i || (j + 1) % count == i) continue;
            const float *p = at(i), *a = at(j), *b = at(j + 1);
            double d[3], dd = 0, t = 0;
            for (int c = 0; c < 3; ++c) d[c] = double(b[c]) - a[c], dd += d[c] * d[c], t += (double(p[c]) - a[c]) * d[c];
            t = dd > 0 ? std::clamp(t / dd, 0.0, 1.0) : 0.0;
            double s[3];
            for (int c = 0; c < 3; ++c) s[c] = (double(p[c]) + a[c] + t * d[c]) / 2;
            const double sc = score(s);
            if (sc > best) best = sc, found = true, from = i, edge = j, along = t, std::copy(s, s + 3, point);
        }
    if (!found) return false;
    triangles.clear();
    for (uint32_t i = 0; i < count; ++i) triangles.insert(triangles.end(), {count, i, (i + 1) % count});
    AppendPolygon(face, open, out);
    // The inner point follows the ring's vertices, its attributes halfway between the corner
    // and the edge point it came from.
    const uint32_t vi = emitRing[from], va = emitRing[edge], vb = emitRing[(edge + 1) % count];
    float nrm[3], nl = 0, uv[2];
    for (int c = 0; c < 3; ++c) {
        out.positions.push_back(float(point[c]));
        const float* nv = faceSet->normals;
        nrm[c] = 0.5f * (nv[3 * size_t(vi) + c] + nv[3 * size_t(va) + c] + float(along) * (nv[3 * size_t(vb) + c] - nv[3 * size_t(va) + c]));
        nl += nrm[c] * nrm[c];
    }
    nl = nl > 0 ? 1.0f / std::sqrt(nl) : 1.0f;
    for (float x : nrm) out.normals.push_back(x * nl);
    const uint32_t first = faceSet->faceFirstPolygon[face];
    if (faceSet->polygonRoles[first] == 2) {
        const float p[3] = {float(point[0]), float(point[1]), float(point[2])};
        PlanarUv(faceSet->polygonNormals + 3 * size_t(first), p, options->planarUvScale, uv);
    } else {
        const float* t = faceSet->uvs;
        for (int c = 0; c < 2; ++c)
            uv[c] = 0.5f * (t[2 * size_t(vi) + c] + t[2 * size_t(va) + c] + float(along) * (t[2 * size_t(vb) + c] - t[2 * size_t(va) + c]));
    }
    out.uvs.insert(out.uvs.end(), uv, uv + 2);
    return true;
}

void CsgFaceEmitter::FlagSplitTips() {
    const uint32_t* w = faceSet->weldedIds;
    const size_t n = fragmentRing.size();
    if (n < 4) return;
    auto dist2 = [&](uint32_t a, uint32_t b) {
        const float *A = faceSet->positions + 3 * size_t(a), *B = faceSet->positions + 3 * size_t(b);
        double d2 = 0;
        for (int k = 0; k < 3; ++k) d2 += (double(A[k]) - B[k]) * (double(A[k]) - B[k]);
        return d2;
    };
    // Two vertices far closer to each other than to their other neighbours, the tip between
    // them bending when seen past the pair.
    for (size_t j = 0; j < n; ++j) {
        const uint32_t prev = fragmentRing[(j + n - 1) % n], v = fragmentRing[j], x = fragmentRing[(j + 1) % n],
                       next = fragmentRing[(j + 2) % n];
        if (cornerFlags[w[v]] && cornerFlags[w[x]]) continue;
        const double d2 = dist2(v, x);
        if (16 * d2 > std::min(dist2(prev, v), dist2(x, next))) continue;
        if (!IsCorner(prev, v, next) && !IsCorner(prev, x, next)) continue;
        cornerFlags[w[v]] = cornerFlags[w[x]] = 1;
        cornersAdded = true;
    }
}

double CsgFaceEmitter::FlattestHeight() const {
    double least = INFINITY;
    const float* pos = faceSet->positions;
    for (size_t t = 0; t < triangles.size(); t += 3) {
        const float* p[3];
        for (int k = 0; k < 3; ++k) p[k] = pos + 3 * size_t(emitRing[triangles[t + k]]);
        double u[3], v[3], longest2 = 0;
        for (int k = 0; k < 3; ++k) {
            double d2 = 0;
            for (int c = 0; c < 3; ++c) d2 += (double(p[(k + 1) % 3][c]) - p[k][c]) * (double(p[(k + 1) % 3][c]) - p[k][c]);
            longest2 = std::max(longest2, d2);
        }
        for (int c = 0; c < 3; ++c) u[c] = double(p[1][c]) - p[0][c], v[c] = double(p[2][c]) - p[0][c];
        const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
        least = std::min(least, longest2 > 0 ? std::sqrt((x * x + y * y + z * z) / longest2) : 0.0);
    }
    return least;
}

void CsgFaceEmitter::DropCancellingTriangles(CsgMeshData& out) {
    const size_t count = out.indices.size() / 3;
    auto bits = [&](uint32_t v) { return PositionKey(out, v); };
    cancelKeys.clear();
    for (size_t t = 0; t < count; ++t) {
        std::array<uint32_t, 3> p[3] = {bits(out.indices[3 * t]), bits(out.indices[3 * t + 1]),
                                        bits(out.indices[3 * t + 2])};
        int first = 0;
        for (int k = 1; k < 3; ++k)
            if (p[k] < p[first]) first = k;
        const std::array<uint32_t, 3>&a = p[first], &b = p[(first + 1) % 3], &c = p[(first + 2) % 3];
        CancelKey key;
        const bool forward = b < c;
        const std::array<uint32_t, 3>&lo = forward ? b : c, &hi = forward ? c : b;
        for (int k = 0; k < 3; ++k) key.bits[k] = a[k], key.bits[3 + k] = lo[k], key.bits[6 + k] = hi[k];
        key.forward = forward;
        key.triangle = uint32_t(t);
        cancelKeys.push_back(key);
    }
    std::sort(cancelKeys.begin(), cancelKeys.end(), [](const CancelKey& x, const CancelKey& y) {
        return std::tie(x.bits, x.forward, x.triangle) < std::tie(y.bits, y.forward, y.triangle);
    });
    cancelled.assign(count, 0);
    bool any = false;
    for (size_t g = 0; g < cancelKeys.size();) {
        size_t e = g, mid = g;
        while (e < cancelKeys.size() && cancelKeys[e].bits == cancelKeys[g].bits) mid += !cancelKeys[e].forward, ++e;
        // [g, mid) run one way round, [mid, e) the other: pairs of them enclose nothing.
        for (size_t k = 0; k < std::min(mid - g, e - mid); ++k) {
            cancelled[cancelKeys[g + k].triangle] = cancelled[cancelKeys[mid + k].triangle] = 1;
            any = true;
        }
        g = e;
    }
    if (any) RemoveMarkedTriangles(out);
}

void CsgFaceEmitter::DropSurplusSlivers(CsgMeshData& out) {
    using Key = PositionBits;
    auto key = [&](uint32_t v) { return PositionKey(out, v); };
    using Edge = std::pair<Key, Key>;
    const size_t count = out.indices.size() / 3;
    // Each triangle edge with its place (3 t + corner), sorted by the edge.
    std::vector<std::pair<Edge, uint32_t>> edges;
    edges.reserve(3 * count);
    for (size_t t = 0; t < count; ++t)
        for (int k = 0; k < 3; ++k)
            edges.push_back({{key(out.indices[3 * t + k]), key(out.indices[3 * t + (k + 1) % 3])}, uint32_t(3 * t + k)});
    std::sort(edges.begin(), edges.end());
    // Distinct directed edges with their use counts, and the distinct edge of each place, so
    // a triangle's own edges are found without a search.
    std::vector<Edge> unique;
    std::vector<int> uses;
    std::vector<uint32_t> edgeAt(3 * count);
    for (const auto& [e, place] : edges) {
        if (unique.empty() || unique.back() != e) unique.push_back(e), uses.push_back(0);
        ++uses.back();
        edgeAt[place] = uint32_t(unique.size() - 1);
    }
    auto uses_of = [&](const Key& a, const Key& b) -> int* {
        auto it = std::lower_bound(unique.begin(), unique.end(), Edge{a, b});
        return it != unique.end() && *it == Edge{a, b} ? &uses[size_t(it - unique.begin())] : nullptr;
    };
    cancelled.assign(count, 0);
    bool any = false;
    for (size_t t = 0; t < count; ++t) {
        Key k[3];
        const float* p[3];
        for (int c = 0; c < 3; ++c) k[c] = key(out.indices[3 * t + c]), p[c] = &out.positions[3 * size_t(out.indices[3 * t + c])];
        bool surplus = true;
        for (int c = 0; c < 3 && surplus; ++c) {
            const int f = uses[edgeAt[3 * t + c]];
            const int* r = uses_of(k[(c + 1) % 3], k[c]);
            surplus = f > (r ? *r : 0);
        }
        int longest = 0;
        if (!surplus || !CsgGeom::IsSliver(p[0], p[1], p[2], 8 * tolerances[1], longest)) continue;
        for (int c = 0; c < 3; ++c) --uses[edgeAt[3 * t + c]];
        cancelled[t] = 1;
        any = true;
    }
    // A flap of two slivers folded over its neighbours: the edge between them pairs, the
    // four around them are each used more often than their reverse.
    std::vector<std::pair<Edge, uint32_t>> owners;
    auto surplusEdge = [&](const Key& a, const Key& b) {
        const int* f = uses_of(a, b);
        const int* r = uses_of(b, a);
        return f && *f > (r ? *r : 0);
    };
    auto flat = [&](uint32_t t) {
        const float* p[3];
        for (int c = 0; c < 3; ++c) p[c] = &out.positions[3 * size_t(out.indices[3 * t + c])];
        int longest = 0;
        return CsgGeom::IsSliver(p[0], p[1], p[2], 8 * tolerances[1], longest);
    };
    for (size_t t = 0; t < count; ++t) {
        if (cancelled[t] || !flat(uint32_t(t))) continue;
        Key k[3];
        for (int c = 0; c < 3; ++c) k[c] = key(out.indices[3 * t + c]);
        int inner = -1, surplusCount = 0;
        for (int c = 0; c < 3; ++c) {
            if (surplusEdge(k[c], k[(c + 1) % 3])) ++surplusCount;
            else inner = c;
        }
        if (surplusCount != 2) continue;
        if (owners.empty()) {
            owners.reserve(3 * count);
            for (size_t u = 0; u < count; ++u)
                for (int c = 0; c < 3; ++c)
                    owners.push_back({{key(out.indices[3 * u + c]), key(out.indices[3 * u + (c + 1) % 3])}, uint32_t(u)});
            std::sort(owners.begin(), owners.end());
        }
        // The one live triangle across the inner edge.
        const Edge across{k[(inner + 1) % 3], k[inner]};
        auto lo = std::lower_bound(owners.begin(), owners.end(), std::pair<Edge, uint32_t>{across, 0});
        uint32_t other = UINT32_MAX;
        int live = 0;
        for (auto it = lo; it != owners.end() && it->first == across; ++it)
            if (!cancelled[it->second]) other = it->second, ++live;
        Key o[3];
        int outer = 0;
        if (live == 1 && other != t && flat(other)) {
            for (int c = 0; c < 3; ++c) o[c] = key(out.indices[3 * size_t(other) + c]);
            for (int c = 0; c < 3; ++c)
                if (!(o[c] == across.first && o[(c + 1) % 3] == across.second)) outer += surplusEdge(o[c], o[(c + 1) % 3]);
        }
        if (outer != 2) {
            // A lone sliver so folded: without it its inner edge is a slit's side, which
            // the slit fill closes.
            for (int c = 0; c < 3; ++c) --*uses_of(k[c], k[(c + 1) % 3]);
            cancelled[t] = 1;
            any = true;
            continue;
        }
        for (int c = 0; c < 3; ++c) --*uses_of(k[c], k[(c + 1) % 3]), --*uses_of(o[c], o[(c + 1) % 3]);
        cancelled[t] = cancelled[other] = 1;
        any = true;
    }
    if (any) RemoveMarkedTriangles(out);
}

void CsgFaceEmitter::RemoveMarkedTriangles(CsgMeshData& out) {
    size_t write = 0;
    std::vector<CsgSubmesh> kept;
    for (CsgSubmesh sm : out.submeshes) {
        const size_t start = write;
        for (uint32_t i = sm.firstIndex; i < sm.firstIndex + sm.indexCount; i += 3) {
            if (cancelled[i / 3]) continue;
            for (int k = 0; k < 3; ++k) out.indices[write++] = out.indices[i + k];
        }
        sm.firstIndex = uint32_t(start);
        sm.indexCount = uint32_t(write - start);
        if (sm.indexCount) kept.push_back(sm);
    }
    out.indices.resize(write);
    out.submeshes.swap(kept);
}

void CsgFaceEmitter::CloseSliverHoles(CsgMeshData& out, float width, float clearance) {
    // Splits change the open edges, so the loops are found again after a round of them.
    for (int round = 0; round < 4 && SliverHoleRound(out, width, clearance, round < 3); ++round) {
    }
}

bool CsgFaceEmitter::SliverHoleRound(CsgMeshData& out, float width, float clearance, bool split) {
    using Key = PositionBits;
    auto key = [&](uint32_t v) { return PositionKey(out, v); };
    // (from, to, from vertex, triangle) of every directed edge, sorted by its endpoints.
    struct Edge {
        Key from, to;
        uint32_t vertex, triangle;
    };
    std::vector<Edge> edges;
    const uint32_t triangleCount = uint32_t(out.indices.size() / 3);
    for (uint32_t t = 0; t < triangleCount; ++t)
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = out.indices[3 * t + k], b = out.indices[3 * t + (k + 1) % 3];
            edges.push_back({key(a), key(b), a, t});
        }
    auto less = [](const Edge& x, const Edge& y) { return std::tie(x.from, x.to) < std::tie(y.from, y.to); };
    std::sort(edges.begin(), edges.end(), less);
    auto count = [&](const Key& f, const Key& t) {
        Edge probe{f, t, 0, 0};
        auto r = std::equal_range(edges.begin(), edges.end(), probe, less);
        return size_t(r.second - r.first);
    };
    // Open edges: used once, their reverse never; a vertex leaving by two open edges of
    // loops not yet closed is ambiguous, so loops through it are left alone.
    std::vector<Edge> open;
    for (size_t i = 0; i < edges.size();) {
        // A run of one directed edge in the sorted list: its count is the run's length.
        size_t end = i + 1;
        while (end < edges.size() && edges[end].from == edges[i].from && edges[end].to == edges[i].to) ++end;
        if (end - i == 1 && count(edges[i].to, edges[i].from) == 0) open.push_back(edges[i]);
        i = end;
    }
    if (open.empty()) return false;
    std::vector<uint8_t> used(open.size(), 0);
    auto next = [&](const Key& from) -> int {
        Edge probe{from, {}, 0, 0};
        auto it = std::lower_bound(open.begin(), open.end(), probe,
                                   [](const Edge& x, const Edge& y) { return x.from < y.from; });
        // Edges of loops already closed no longer count.
        int found = -1;
        for (; it != open.end() && it->from == from; ++it) {
            if (used[size_t(it - open.begin())]) continue;
            if (found >= 0) return -1;
            found = int(it - open.begin());
        }
        return found;
    };
    struct Fill {
        uint32_t triangle;  // the loop's first edge's triangle: its submesh takes the fill
        std::vector<uint32_t> vertices, edges;
    };
    std::vector<Fill> fills;
    // Only a gap narrower than the width: its area over its half perimeter.
    auto thin = [&](const std::vector<uint32_t>& loop) {
        double area[3] = {0, 0, 0}, perimeter = 0;
        const float* o = &out.positions[3 * size_t(open[loop[0]].vertex)];
        for (size_t i = 0; i < loop.size(); ++i) {
            const float* p = &out.positions[3 * size_t(open[loop[i]].vertex)];
            const float* q = &out.positions[3 * size_t(open[loop[(i + 1) % loop.size()]].vertex)];
            double u[3], v[3], d2 = 0;
            for (int c = 0; c < 3; ++c) u[c] = double(p[c]) - o[c], v[c] = double(q[c]) - o[c], d2 += (v[c] - u[c]) * (v[c] - u[c]);
            area[0] += u[1] * v[2] - u[2] * v[1], area[1] += u[2] * v[0] - u[0] * v[2], area[2] += u[0] * v[1] - u[1] * v[0];
            perimeter += std::sqrt(d2);
        }
        return 0.5 * std::sqrt(area[0] * area[0] + area[1] * area[1] + area[2] * area[2]) <= width * 0.5 * perimeter;
    };
    auto fill = [&](const std::vector<uint32_t>& loop) {
        Fill f{open[loop[0]].triangle, {}, loop};
        for (size_t i = loop.size(); i-- > 0;) f.vertices.push_back(open[loop[i]].vertex);  // reversed
        fills.push_back(std::move(f));
        for (uint32_t e : loop) used[e] = 1;
    };
    auto range = [&](const Key& from) {
        Edge probe{from, {}, 0, 0};
        return std::equal_range(open.begin(), open.end(), probe, [](const Edge& x, const Edge& y) { return x.from < y.from; });
    };
    // Three-edge slits first, found through every way on from a shared vertex, so slits
    // meeting at one point close each on its own.
    std::vector<uint32_t> loop;
    for (size_t i = 0; i < open.size(); ++i) {
        auto [b0, b1] = range(open[i].to);
        for (auto j = b0; j != b1 && !used[i]; ++j) {
            if (used[size_t(j - open.begin())]) continue;
            auto [c0, c1] = range(j->to);
            for (auto k = c0; k != c1; ++k) {
                if (k->to != open[i].from || used[size_t(k - open.begin())]) continue;
                loop = {uint32_t(i), uint32_t(j - open.begin()), uint32_t(k - open.begin())};
                if (thin(loop)) fill(loop);
                break;
            }
        }
    }
    // A slit along a curved neighbour collects many short edges on one side.
    constexpr size_t kLongest = 16;
    for (size_t start = 0; start < open.size(); ++start) {
        if (used[start]) continue;
        loop.clear();
        int e = int(start);
        auto inLoop = [&](int x) { return std::find(loop.begin(), loop.end(), uint32_t(x)) != loop.end(); };
        while (e >= 0 && !used[size_t(e)] && !inLoop(e) && loop.size() <= kLongest) {
            loop.push_back(uint32_t(e));
            e = next(open[size_t(e)].to);
            if (e == int(start)) break;
        }
        if (e != int(start) || loop.size() < 3 || !thin(loop)) continue;
        fill(loop);
    }
    // A loop vertex lying inside one of the loop's edges, off its line by less than the
    // clearance, is a corner that edge's triangle lacks: the triangle is split there rather
    // than the loop filled with triangles of no width.
    struct Split {
        uint32_t triangle;
        int corner;                                     // the open edge leaves this corner
        std::vector<std::pair<double, uint32_t>> inner;  // (distance along, vertex)
    };
    std::vector<Split> splits;
    for (const Fill& f : fills) {
        if (!split) break;
        for (uint32_t e : f.edges) {
            const uint32_t t = open[e].triangle;
            int k = 0;
            while (k < 2 && out.indices[3 * t + k] != open[e].vertex) ++k;
            const float* a = &out.positions[3 * size_t(out.indices[3 * t + k])];
            const float* b = &out.positions[3 * size_t(out.indices[3 * t + (k + 1) % 3])];
            double d[3], len2 = 0;
            for (int c = 0; c < 3; ++c) d[c] = double(b[c]) - a[c], len2 += d[c] * d[c];
            const double len = std::sqrt(len2);
            Split sp{t, k, {}};
            for (uint32_t e2 : f.edges) {
                const Key kv = key(open[e2].vertex);
                if (kv == open[e].from || kv == open[e].to) continue;
                const float* q = &out.positions[3 * size_t(open[e2].vertex)];
                double w[3], along = 0, off2 = 0;
                for (int c = 0; c < 3; ++c) w[c] = double(q[c]) - a[c], along += w[c] * d[c];
                along /= len;
                if (!(along > clearance && along < len - clearance)) continue;
                for (int c = 0; c < 3; ++c) off2 += (w[c] - along * d[c] / len) * (w[c] - along * d[c] / len);
                if (off2 < double(clearance) * clearance) sp.inner.push_back({along, open[e2].vertex});
            }
            if (sp.inner.empty()) continue;
            // A triangle with a second open edge would keep it beside a split-off part
            // that doubles its third edge; such loops are filled.
            bool taken = false;
            for (uint32_t e2 : f.edges) taken = taken || (e2 != e && open[e2].triangle == t);
            for (const Split& other : splits) taken = taken || other.triangle == t;
            if (!taken) splits.push_back(std::move(sp));
        }
    }
    if (!splits.empty()) {
        std::vector<std::pair<size_t, std::vector<uint32_t>>> additions;
        for (Split& sp : splits) {
            std::sort(sp.inner.begin(), sp.inner.end());
            const size_t sm = SubmeshOf(out, sp.triangle);
            additions.push_back({sm, SplitEdgeChain(out, sp.triangle, sp.corner, sp.inner)});
        }
        for (const auto& [sm, added] : additions) InsertInto(out, sm, added);
        return true;
    }
    std::vector<size_t> fillSubmeshes;
    for (const Fill& f : fills) fillSubmeshes.push_back(SubmeshOf(out, f.triangle));
    for (size_t fi = 0; fi < fills.size(); ++fi) {
        const Fill& f = fills[fi];
        const std::vector<std::array<uint32_t, 3>>& tris = FillTriangles(out, f.vertices, clearance);
        const size_t sm = fillSubmeshes[fi];
        const uint32_t base = uint32_t(out.positions.size() / 3);
        for (uint32_t v : f.vertices) {
            out.positions.insert(out.positions.end(), &out.positions[3 * size_t(v)], &out.positions[3 * size_t(v)] + 3);
            out.normals.insert(out.normals.end(), &out.normals[3 * size_t(v)], &out.normals[3 * size_t(v)] + 3);
            out.uvs.insert(out.uvs.end(), &out.uvs[2 * size_t(v)], &out.uvs[2 * size_t(v)] + 2);
        }
        std::vector<uint32_t> added;
        for (const auto& t : tris) added.insert(added.end(), {base + t[0], base + t[1], base + t[2]});
        InsertInto(out, sm, added);
    }
    return false;
}

bool CsgFaceEmitter::SplitEdgesAtInnerVertices(CsgMeshData& out) {
    using Key = PositionBits;
    auto key = [&](uint32_t v) { return PositionKey(out, v); };
    const double weld = tolerances[1], line = weld / 10;
    const uint32_t triangleCount = uint32_t(out.indices.size() / 3);
    // A pocket of zero volume is made of slivers, so only their edges are looked at.
    std::vector<uint32_t> slivers;
    for (uint32_t t = 0; t < triangleCount; ++t) {
        int longest = 0;
        const float* p[3];
        for (int k = 0; k < 3; ++k) p[k] = &out.positions[3 * size_t(out.indices[3 * t + k])];
        if (CsgGeom::IsSliver(p[0], p[1], p[2], 8 * tolerances[1], longest)) slivers.push_back(t);
    }
    if (slivers.empty()) return false;
    // Distinct positions sorted by x, each with one vertex holding it.
    using Point = std::pair<std::array<float, 3>, uint32_t>;
    std::vector<Point> points;
    for (uint32_t v = 0; v < out.positions.size() / 3; ++v)
        points.push_back({{out.positions[3 * size_t(v)], out.positions[3 * size_t(v) + 1], out.positions[3 * size_t(v) + 2]}, v});
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end(), [](const Point& x, const Point& y) { return x.first == y.first; }),
                 points.end());
    struct Split {
        uint32_t triangle;
        int corner;
        std::vector<std::pair<double, uint32_t>> inner;  // (distance along, vertex), sorted
    };
    std::vector<Split> candidates;
    for (uint32_t t : slivers)
        for (int k = 0; k < 3; ++k) {
            const float* a = &out.positions[3 * size_t(out.indices[3 * t + k])];
            const float* b = &out.positions[3 * size_t(out.indices[3 * t + (k + 1) % 3])];
            double d[3], len2 = 0;
            for (int c = 0; c < 3; ++c) d[c] = double(b[c]) - a[c], len2 += d[c] * d[c];
            const double len = std::sqrt(len2);
            if (len <= 2 * weld) continue;
            Split sp{t, k, {}};
            auto it = std::lower_bound(points.begin(), points.end(),
                                       Point{{float(std::min(a[0], b[0]) - weld), -INFINITY, -INFINITY}, 0});
            for (; it != points.end() && it->first[0] <= std::max(a[0], b[0]) + weld; ++it) {
                double w[3], along = 0, off2 = 0;
                for (int c = 0; c < 3; ++c) w[c] = double(it->first[c]) - a[c], along += w[c] * d[c];
                along /= len;
                if (along <= weld || along >= len - weld) continue;
                for (int c = 0; c < 3; ++c) off2 += (w[c] - along * d[c] / len) * (w[c] - along * d[c] / len);
                if (off2 < line * line) sp.inner.push_back({along, it->second});
            }
            if (sp.inner.empty()) continue;
            std::sort(sp.inner.begin(), sp.inner.end());
            candidates.push_back(std::move(sp));
        }
    if (candidates.empty()) return false;
    // Directed edges (from, to, triangle, corner), sorted by their endpoints.
    struct Edge {
        Key from, to;
        uint32_t triangle;
        int corner;
    };
    std::vector<Edge> edges;
    edges.reserve(3 * size_t(triangleCount));
    for (uint32_t t = 0; t < triangleCount; ++t)
        for (int k = 0; k < 3; ++k) edges.push_back({key(out.indices[3 * t + k]), key(out.indices[3 * t + (k + 1) % 3]), t, k});
    auto less = [](const Edge& x, const Edge& y) { return std::tie(x.from, x.to) < std::tie(y.from, y.to); };
    std::sort(edges.begin(), edges.end(), less);
    auto find = [&](const Key& f, const Key& t) {
        return std::equal_range(edges.begin(), edges.end(), Edge{f, t, 0, 0}, less);
    };
    // Whether the pieces of a split keep the triangle's winding.
    auto piecesKeepWinding = [&](uint32_t t, int corner, const std::vector<std::pair<double, uint32_t>>& inner) {
        const float* p[3];
        for (int k = 0; k < 3; ++k) p[k] = &out.positions[3 * size_t(out.indices[3 * t + (corner + k) % 3])];
        auto normal = [](const float* a, const float* b, const float* c, double n[3]) {
            double u[3], v[3];
            for (int q = 0; q < 3; ++q) u[q] = double(b[q]) - a[q], v[q] = double(c[q]) - a[q];
            n[0] = u[1] * v[2] - u[2] * v[1], n[1] = u[2] * v[0] - u[0] * v[2], n[2] = u[0] * v[1] - u[1] * v[0];
        };
        double whole[3];
        normal(p[0], p[1], p[2], whole);
        const float* prev = p[0];
        for (size_t i = 0; i <= inner.size(); ++i) {
            const float* next = i < inner.size() ? &out.positions[3 * size_t(inner[i].second)] : p[1];
            double n[3];
            normal(prev, next, p[2], n);
            if (n[0] * whole[0] + n[1] * whole[1] + n[2] * whole[2] <= 0) return false;
            prev = next;
        }
        return true;
    };
    // Both triangles of an edge paired once each way are split at the same points, so the
    // edge's pieces pair up again; a triangle is split along one edge only.
    std::vector<Split> splits;
    std::vector<uint8_t> taken(triangleCount, 0);
    for (Split& sp : candidates) {
        const uint32_t t = sp.triangle;
        const Key from = key(out.indices[3 * t + sp.corner]), to = key(out.indices[3 * t + (sp.corner + 1) % 3]);
        const auto fwd = find(from, to), rev = find(to, from);
        if (fwd.second - fwd.first != 1 || rev.second - rev.first != 1) continue;
        const Edge& r = *rev.first;
        if (taken[t] || taken[r.triangle] || r.triangle == t) continue;
        double len2 = 0;
        for (int c = 0; c < 3; ++c) {
            const double dc = double(out.positions[3 * size_t(out.indices[3 * t + (sp.corner + 1) % 3]) + c]) -
                              out.positions[3 * size_t(out.indices[3 * t + sp.corner]) + c];
            len2 += dc * dc;
        }
        // The reverse edge runs the other way: the same points at the remaining distances.
        std::vector<std::pair<double, uint32_t>> back;
        for (size_t k = sp.inner.size(); k-- > 0;) back.push_back({std::sqrt(len2) - sp.inner[k].first, sp.inner[k].second});
        if (!piecesKeepWinding(t, sp.corner, sp.inner) || !piecesKeepWinding(r.triangle, r.corner, back)) continue;
        taken[t] = taken[r.triangle] = 1;
        const uint32_t other = r.triangle;
        const int otherCorner = r.corner;
        splits.push_back(std::move(sp));
        splits.push_back({other, otherCorner, std::move(back)});
    }
    if (splits.empty()) return false;
    std::vector<std::pair<size_t, std::vector<uint32_t>>> additions;
    for (const Split& sp : splits) {
        const size_t sm = SubmeshOf(out, sp.triangle);
        additions.push_back({sm, SplitEdgeChain(out, sp.triangle, sp.corner, sp.inner)});
    }
    for (const auto& [sm, added] : additions) InsertInto(out, sm, added);
    return true;
}

bool CsgFaceEmitter::SeparateTouchingSheets(CsgMeshData& out, bool& unpaired) {
    struct Edge {
        PositionBits from, to;
        uint32_t triangle;
        int corner;
    };
    const uint32_t triangleCount = uint32_t(out.indices.size() / 3);
    std::vector<Edge> edges;
    edges.reserve(3 * size_t(triangleCount));
    for (uint32_t t = 0; t < triangleCount; ++t)
        for (int k = 0; k < 3; ++k)
            edges.push_back({PositionKey(out, out.indices[3 * t + k]), PositionKey(out, out.indices[3 * t + (k + 1) % 3]), t, k});
    auto less = [](const Edge& x, const Edge& y) { return std::tie(x.from, x.to) < std::tie(y.from, y.to); };
    std::sort(edges.begin(), edges.end(), less);
    auto at = [&](uint32_t t, int k) { return &out.positions[3 * size_t(out.indices[3 * t + k % 3])]; };
    // Twice the distance off a line at which a vertex counts as inside its edge.
    const double offset = tolerances[1] / 5;
    std::vector<uint8_t> taken(triangleCount, 0);
    struct Split {
        uint32_t triangle;
        int corner;
        std::array<float, 3> point;
        double along;
    };
    std::vector<Split> splits;
    for (size_t g = 0; g < edges.size();) {
        size_t e = g;
        while (e < edges.size() && edges[e].from == edges[g].from && edges[e].to == edges[g].to) ++e;
        const Edge& first = edges[g];
        const size_t forward = e - g;
        const size_t gStart = g;
        g = e;
        auto rev = std::equal_range(edges.begin(), edges.end(), Edge{first.to, first.from, 0, 0}, less);
        unpaired = unpaired || size_t(rev.second - rev.first) != forward;
        if (forward != 2 || !(first.from < first.to) || rev.second - rev.first != 2) continue;
        // The four triangles round the edge, by the angle of their third corner about it.
        const Edge* round[4] = {&edges[gStart], &edges[gStart + 1], &*rev.first, &*(rev.first + 1)};
        const float *a = at(first.triangle, first.corner), *b = at(first.triangle, first.corner + 1);
        double d[3], len = 0;
        for (int c = 0; c < 3; ++c) d[c] = double(b[c]) - a[c], len += d[c] * d[c];
        len = std::sqrt(len);
        if (len <= 2 * tolerances[1]) continue;
        for (double& x : d) x /= len;
        auto across = [&](const Edge* r, double w[3]) {
            const float* c3 = at(r->triangle, r->corner + 2);
            double along = 0;
            for (int c = 0; c < 3; ++c) w[c] = double(c3[c]) - a[c], along += w[c] * d[c];
            double l = 0;
            for (int c = 0; c < 3; ++c) w[c] -= along * d[c], l += w[c] * w[c];
            l = std::sqrt(l);
            for (int c = 0; c < 3; ++c) w[c] = l > 0 ? w[c] / l : 0;
        };
        double x[3], y[3];
        across(round[0], x);
        y[0] = d[1] * x[2] - d[2] * x[1], y[1] = d[2] * x[0] - d[0] * x[2], y[2] = d[0] * x[1] - d[1] * x[0];
        std::array<std::pair<double, int>, 4> angles;
        for (int i = 0; i < 4; ++i) {
            double w[3];
            across(round[i], w);
            double angle = std::atan2(w[0] * y[0] + w[1] * y[1] + w[2] * y[2], w[0] * x[0] + w[1] * x[1] + w[2] * x[2]);
            angles[i] = {angle < 0 ? angle + 2 * M_PI : angle, i};
        }
        std::sort(angles.begin(), angles.end());
        // Consistently wound sheets alternate their direction round the edge. Two triangles
        // lying on one another (a fin or a fold of no width) may sort either way round.
        auto alternate = [&] {
            bool yes = true;
            for (int i = 0; i < 4; ++i) yes = yes && ((angles[i].second < 2) != (angles[(i + 1) % 4].second < 2));
            return yes;
        };
        constexpr double kSameAngle = 1e-3;
        for (int i = 0; i < 4 && !alternate(); ++i) {
            const double gap = i < 3 ? angles[i + 1].first - angles[i].first : angles[0].first + 2 * M_PI - angles[3].first;
            if (gap >= kSameAngle) continue;
            std::swap(angles[i].second, angles[(i + 1) % 4].second);
            if (!alternate()) std::swap(angles[i].second, angles[(i + 1) % 4].second);
        }
        if (!alternate()) continue;
        // The wedges between neighbours round the edge, narrowest first; the first whose
        // moved middle keeps clear of the four triangles' other edges.
        std::array<std::pair<double, int>, 4> wedges;
        for (int i = 0; i < 4; ++i)
            wedges[i] = {i < 3 ? angles[i + 1].first - angles[i].first : angles[0].first + 2 * M_PI - angles[3].first, i};
        std::sort(wedges.begin(), wedges.end());
        auto clear = [&](const std::array<float, 3>& m) {
            for (const Edge* r : round)
                for (int k = 1; k < 3; ++k) {
                    const float *p = at(r->triangle, r->corner + k), *q = at(r->triangle, r->corner + k + 1);
                    double u[3], w[3], uu = 0, uw = 0;
                    for (int c = 0; c < 3; ++c) u[c] = double(q[c]) - p[c], w[c] = double(m[c]) - p[c], uu += u[c] * u[c], uw += u[c] * w[c];
                    const double s = uu > 0 ? std::clamp(uw / uu, 0.0, 1.0) : 0.0;
                    double off2 = 0;
                    for (int c = 0; c < 3; ++c) off2 += (w[c] - s * u[c]) * (w[c] - s * u[c]);
                    if (off2 < offset * offset) return false;
                }
            return true;
        };
        for (const auto& [opening, i] : wedges) {
            const Edge* pair[2] = {round[angles[i].second], round[angles[(i + 1) % 4].second]};
            if (taken[pair[0]->triangle] || taken[pair[1]->triangle] || pair[0]->triangle == pair[1]->triangle) break;
            // Their middle moves into the wedge, off the other sheet's edge.
            const double bisector = angles[i].first + opening / 2;
            std::array<float, 3> m;
            for (int c = 0; c < 3; ++c)
                m[c] = float(a[c] + d[c] * len / 2 + offset * (std::cos(bisector) * x[c] + std::sin(bisector) * y[c]));
            if (!clear(m)) continue;
            taken[pair[0]->triangle] = taken[pair[1]->triangle] = 1;
            for (const Edge* r : pair) splits.push_back({r->triangle, r->corner, m, len / 2});
            break;
        }
    }
    if (splits.empty()) return false;
    std::vector<std::pair<size_t, std::vector<uint32_t>>> additions;
    for (const Split& sp : splits)
        additions.push_back({SubmeshOf(out, sp.triangle), SplitEdgeAtPoints(out, sp.triangle, sp.corner, {{sp.along, sp.point}})});
    for (const auto& [sm, added] : additions) InsertInto(out, sm, added);
    return true;
}

const std::vector<std::array<uint32_t, 3>>& CsgFaceEmitter::FillTriangles(const CsgMeshData& out,
                                                                        const std::vector<uint32_t>& ring,
                                                                        float clearance) {
    const uint32_t n = uint32_t(ring.size());
    auto at = [&](uint32_t k) { return &out.positions[3 * size_t(ring[k % n])]; };
    // Two strips of the ring from tip s to tip e, the one walking forward, the other back,
    // joined by triangles taken in order along s to e; tips next to each other give a fan.
    auto zip = [&](uint32_t s, uint32_t e, std::vector<std::array<uint32_t, 3>>& tris) {
        tris.clear();
        const float *ps = at(s), *pe = at(e);
        auto along = [&](uint32_t k) {
            const float* p = at(k);
            double t = 0;
            for (int c = 0; c < 3; ++c) t += (double(p[c]) - ps[c]) * (double(pe[c]) - ps[c]);
            return t;
        };
        const uint32_t forward = (e + n - s) % n, back = n - forward;
        auto a = [&](uint32_t i) { return (s + i) % n; };
        auto b = [&](uint32_t j) { return (s + n - j) % n; };
        tris.push_back({s, a(1), b(1)});
        uint32_t i = 1, j = 1;
        while (i + j < n - 1) {
            if (j == back || (i < forward && along(a(i + 1)) <= along(b(j + 1)))) {
                tris.push_back({a(i), a(i + 1), b(j)});
                ++i;
            } else {
                tris.push_back({a(i), b(j + 1), b(j)});
                ++j;
            }
        }
    };
    // The least distance from a ring vertex to a diagonal it is not an end of, and the area.
    auto score = [&](const std::vector<std::array<uint32_t, 3>>& tris) {
        double least = INFINITY, area = 0;
        for (const auto& t : tris) {
            double u[3], v[3];
            for (int c = 0; c < 3; ++c) u[c] = double(at(t[1])[c]) - at(t[0])[c], v[c] = double(at(t[2])[c]) - at(t[0])[c];
            const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
            area += std::sqrt(x * x + y * y + z * z);
            for (int k = 0; k < 3; ++k) {
                const uint32_t p = t[k], q = t[(k + 1) % 3];
                if ((p + 1) % n == q || (q + 1) % n == p) continue;  // a ring edge
                const float *pp = at(p), *pq = at(q);
                double d[3], len2 = 0;
                for (int c = 0; c < 3; ++c) d[c] = double(pq[c]) - pp[c], len2 += d[c] * d[c];
                for (uint32_t r = 0; r < n; ++r) {
                    if (r == p || r == q) continue;
                    const float* pr = at(r);
                    double w[3], s = 0;
                    for (int c = 0; c < 3; ++c) w[c] = double(pr[c]) - pp[c], s += w[c] * d[c];
                    s = len2 > 0 ? std::clamp(s / len2, 0.0, 1.0) : 0.0;
                    double off2 = 0;
                    for (int c = 0; c < 3; ++c) off2 += (w[c] - s * d[c]) * (w[c] - s * d[c]);
                    least = std::min(least, std::sqrt(off2));
                }
            }
        }
        return std::pair<double, double>{std::min(least, double(clearance)), area};
    };
    // A diagonal passing by a ring vertex leaves it inside a triangle edge; among the fills
    // whose diagonals keep clear, the least area, so a slit closes with slivers.
    std::pair<double, double> best{-1, 0};
    for (uint32_t s = 0; s < n; ++s)
        for (uint32_t e = 0; e < n; ++e) {
            if (e == s) continue;
            zip(s, e, fillTrial);
            const auto sc = score(fillTrial);
            if (sc.first > best.first || (sc.first == best.first && sc.second < best.second)) {
                best = sc;
                fillBest.swap(fillTrial);
            }
        }
    return fillBest;
}

void CsgFaceEmitter::AppendPolygon(uint32_t face, OpenSubmesh& open, CsgMeshData& out) {
    if (triangles.empty()) return;
    uint32_t first = faceSet->faceFirstPolygon[face];
    uint8_t role = faceSet->polygonRoles[first];
    uint32_t indexCount = uint32_t(out.indices.size());
    if (open.open && open.role != role) {
        CloseSubmesh(open, options->submeshTag, out);
        open.open = 0;
    }
    if (!open.open) open = {indexCount, role, 1};
    uint32_t base = uint32_t(out.positions.size() / 3);
    const float* n = faceSet->polygonNormals + 3 * size_t(first);
    for (uint32_t e : emitRing) {
        const float* p = faceSet->positions + 3 * size_t(e);
        out.positions.insert(out.positions.end(), p, p + 3);
        const float* nv = faceSet->normals + 3 * size_t(e);
        out.normals.insert(out.normals.end(), nv, nv + 3);
        if (role == 2) {
            float uv[2];
            PlanarUv(n, p, options->planarUvScale, uv);
            out.uvs.insert(out.uvs.end(), uv, uv + 2);
        } else {
            const float* t = faceSet->uvs + 2 * size_t(e);
            out.uvs.insert(out.uvs.end(), t, t + 2);
        }
    }
    for (uint32_t k : triangles) out.indices.push_back(base + k);
}

}  // namespace Oskeldar::Quorvane
