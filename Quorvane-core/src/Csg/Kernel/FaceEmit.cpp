// The face output: each source face merged into its corner rings and triangulated by the
// cheapest strategy that holds, or emitted fragment by fragment; a face falling back adds
// corners that faces already emitted must share, so the whole pass restarts.
#include <algorithm>
#include <array>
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

}  // namespace

CsgEvalStatus CsgFaceEmitter::Emit(const CsgFaceSet& set, const float tol[4], const CsgEvalOptions& opts,
                                   CsgMeshData& out) {
    faceSet = &set;
    for (int k = 0; k < 4; ++k) tolerances[k] = tol[k];
    options = &opts;
    ClearCorners();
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
    return out.indices.empty() ? CsgEvalStatus::Empty : CsgEvalStatus::Ok;
}

int CsgFaceEmitter::Pass(CsgMeshData& out) {
    out.Clear();
    OpenSubmesh open;
    for (uint32_t f = 0; f < faceSet->sourceFaceCount; ++f) {
        if (fallbackFlags[f]) {
            EmitFragments(f, open, out);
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
    if (!CornerRings(face)) return false;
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
        if (emitRing.size() < 3) continue;
        FanTriangles(uint32_t(emitRing.size()));
        FixSlivers(n);  // the fan goes out whether or not every sliver could be flipped
        AppendPolygon(face, open, out);
    }
}

void CsgFaceEmitter::DropCancellingTriangles(CsgMeshData& out) {
    const size_t count = out.indices.size() / 3;
    auto bits = [&](uint32_t v) {
        std::array<uint32_t, 3> b;
        std::memcpy(b.data(), &out.positions[3 * size_t(v)], 12);
        return b;
    };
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
    if (!any) return;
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
