#include "Csg/Kernel/BrushSolid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "Csg/Kernel/VertexWelder.h"

namespace Oskeldar::Quorvane {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

float ClampScale(float s) {
    if (!(std::fabs(s) > 1e-4f)) return s < 0 ? -1e-4f : 1e-4f;
    if (std::fabs(s) > 1e6f) return s < 0 ? -1e6f : 1e6f;
    return s;
}

float FiniteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

CsgQuat Conjugate(const CsgQuat& q) { return {-q.x, -q.y, -q.z, q.w}; }

CsgQuat Multiply(const CsgQuat& a, const CsgQuat& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

void Rotate(const CsgQuat& q, const float v[3], float out[3]) {
    // v + 2w(u × v) + 2u × (u × v)
    float tx = 2 * (q.y * v[2] - q.z * v[1]);
    float ty = 2 * (q.z * v[0] - q.x * v[2]);
    float tz = 2 * (q.x * v[1] - q.y * v[0]);
    out[0] = v[0] + q.w * tx + (q.y * tz - q.z * ty);
    out[1] = v[1] + q.w * ty + (q.z * tx - q.x * tz);
    out[2] = v[2] + q.w * tz + (q.x * ty - q.y * tx);
}

void Cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The welded triangles grouped by plane: a triangle joins the first group whose normal it
// meets within minDot and whose offset within planeTol. False when some group's triangles
// do not bound one loop.
bool GroupByPlane(const Assets::PrimitiveMeshData& mesh, const std::vector<uint32_t>& welded,
                  const VertexWelder& welder, bool mirror, float weldTol, float planeTol, float minDot,
                  std::vector<PlaneGroup>& groups, std::vector<GroupTriangle>& triangles) {
    const size_t vertexCount = welded.size();
    groups.clear();
    triangles.clear();
    std::vector<uint32_t> groupOf;
    for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        uint32_t src[3] = {mesh.indices[i], mesh.indices[i + 1], mesh.indices[i + 2]};
        if (mirror) std::swap(src[1], src[2]);
        if (src[0] >= vertexCount || src[1] >= vertexCount || src[2] >= vertexCount) continue;
        uint32_t a = welded[src[0]], b = welded[src[1]], c = welded[src[2]];
        if (a == b || b == c || a == c) continue;
        const float *pa = welder.Point(a), *pb = welder.Point(b), *pc = welder.Point(c);
        float e1[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
        float e2[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
        float cross[3];
        Cross(e1, e2, cross);
        float len = std::sqrt(Dot(cross, cross));
        if (!(len > weldTol * weldTol)) continue;
        float n[3] = {cross[0] / len, cross[1] / len, cross[2] / len};
        float d = -Dot(n, pa);
        // Close offsets and normals are not enough: on a brush pressed thin, facets a fraction
        // of a degree apart have offsets within the tolerance while their far corners stand
        // well off each other's plane. A triangle joins a face only with its corners on it.
        auto onPlane = [&](const PlaneGroup& group) {
            for (const float* p : {pa, pb, pc})
                if (!(std::fabs(Dot(group.normal, p) + group.d) <= planeTol)) return false;
            return true;
        };
        uint32_t g = 0;
        for (; g < groups.size(); ++g)
            if (Dot(n, groups[g].normal) > minDot && std::fabs(d - groups[g].d) <= planeTol && onPlane(groups[g])) break;
        if (g == groups.size()) {
            PlaneGroup ng;
            std::copy(n, n + 3, ng.normal);
            ng.d = d;
            groups.push_back(ng);
        }
        for (int k = 0; k < 3; ++k) groups[g].accumulated[k] += cross[k];
        groups[g].count++;
        triangles.push_back({{a, b, c}, {src[0], src[1], src[2]}, kNone});
        groupOf.push_back(g);
    }
    // Prepending from the last triangle leaves every list in ascending order.
    for (size_t i = triangles.size(); i-- > 0;) {
        triangles[i].next = groups[groupOf[i]].head;
        groups[groupOf[i]].head = uint32_t(i);
    }
    std::vector<uint32_t> loopIds, loopSources;
    for (const PlaneGroup& group : groups)
        if (!CsgKernel::FaceBoundaryLoop(group, triangles, loopIds, loopSources)) return false;
    return true;
}

}  // namespace

void CsgSolid::Clear() {
    facePlanes.clear();
    positions.clear();
    normals.clear();
    uvs.clear();
    faceOffsets.clear();
    const float inf = std::numeric_limits<float>::infinity();
    bounds[0] = bounds[1] = bounds[2] = inf;
    bounds[3] = bounds[4] = bounds[5] = -inf;
}

namespace CsgKernel {

CsgQuat NormalizeQuaternion(const CsgQuat& q) {
    float l2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (!(l2 > 1e-12f)) return {0, 0, 0, 1};
    float l = std::sqrt(l2);
    return {q.x / l, q.y / l, q.z / l, q.w / l};
}

CsgBrushDesc SanitizeBrushDesc(const CsgBrushDesc& desc) {
    CsgBrushDesc s = desc;
    s.primitive = Assets::PrimitiveMeshes::Sanitize(desc.primitive);
    s.csgSegments = std::clamp<uint16_t>(desc.csgSegments, 3, 64);
    s.csgRings = std::clamp<uint16_t>(desc.csgRings, 2, 32);
    for (int i = 0; i < 3; ++i) {
        s.transform.position[i] = FiniteOrZero(desc.transform.position[i]);
        s.transform.scale[i] = ClampScale(desc.transform.scale[i]);
    }
    s.transform.rotation = NormalizeQuaternion(desc.transform.rotation);
    return s;
}

void TransformPoint(const BrushToReceiver& t, const float p[3], float out[3]) {
    float s[3] = {t.brushScale[0] * p[0], t.brushScale[1] * p[1], t.brushScale[2] * p[2]};
    float r[3];
    Rotate(t.rotation, s, r);
    for (int i = 0; i < 3; ++i) out[i] = (t.translation[i] + r[i]) * t.inverseReceiverScale[i];
}

void TransformNormal(const BrushToReceiver& t, const float n[3], float out[3]) {
    float s[3] = {n[0] * t.inverseBrushScale[0], n[1] * t.inverseBrushScale[1], n[2] * t.inverseBrushScale[2]};
    float r[3];
    Rotate(t.rotation, s, r);
    for (int i = 0; i < 3; ++i) r[i] *= t.receiverScale[i];
    float l = std::sqrt(Dot(r, r));
    for (int i = 0; i < 3; ++i) out[i] = l > 0 ? r[i] / l : 0.0f;
}

}  // namespace CsgKernel

BrushToReceiver::BrushToReceiver(const BrushTransform& brush, const BrushTransform& receiver) {
    float rs[3];
    float det[2] = {1, 1};
    for (int i = 0; i < 3; ++i) {
        brushScale[i] = ClampScale(brush.scale[i]);
        rs[i] = ClampScale(receiver.scale[i]);
        receiverScale[i] = rs[i];
        inverseReceiverScale[i] = 1.0f / rs[i];
        inverseBrushScale[i] = 1.0f / brushScale[i];
        det[0] *= rs[i];
        det[1] *= brushScale[i];
    }
    CsgQuat qb = CsgKernel::NormalizeQuaternion(brush.rotation);
    CsgQuat qr = CsgKernel::NormalizeQuaternion(receiver.rotation);
    CsgQuat inv = Conjugate(qr);
    rotation = Multiply(inv, qb);
    float delta[3];
    for (int i = 0; i < 3; ++i) delta[i] = FiniteOrZero(brush.position[i]) - FiniteOrZero(receiver.position[i]);
    Rotate(inv, delta, translation);
    mirror = (det[0] < 0) != (det[1] < 0);
}

namespace CsgKernel {

bool FaceBoundaryLoop(const PlaneGroup& group, const std::vector<GroupTriangle>& triangles,
                      std::vector<uint32_t>& loopIds, std::vector<uint32_t>& loopSources) {
    loopIds.clear();
    loopSources.clear();
    struct Edge {
        uint32_t a, b, source, order;
    };
    std::vector<Edge> edges;
    uint32_t order = 0;
    for (uint32_t t = group.head; t != kNone; t = triangles[t].next) {
        const GroupTriangle& tri = triangles[t];
        for (int k = 0; k < 3; ++k) edges.push_back({tri.welded[k], tri.welded[(k + 1) % 3], tri.source[k], order++});
    }
    // First record of each directed edge wins.
    std::sort(edges.begin(), edges.end(),
              [](const Edge& l, const Edge& r) { return std::tie(l.a, l.b, l.order) < std::tie(r.a, r.b, r.order); });
    edges.erase(std::unique(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) { return l.a == r.a && l.b == r.b; }),
                edges.end());
    auto recorded = [&](uint32_t a, uint32_t b) {
        return std::binary_search(edges.begin(), edges.end(), Edge{a, b, 0, 0},
                                  [](const Edge& l, const Edge& r) { return std::tie(l.a, l.b) < std::tie(r.a, r.b); });
    };
    std::vector<Edge> boundary;
    for (const Edge& e : edges)
        if (!recorded(e.b, e.a)) boundary.push_back(e);
    if (boundary.size() < 3) return false;
    // Sorted by start vertex: a repeated start is a vertex with two outgoing edges.
    for (size_t i = 1; i < boundary.size(); ++i)
        if (boundary[i].a == boundary[i - 1].a) return false;
    const uint32_t start = boundary[0].a;
    uint32_t v = start;
    for (size_t steps = 0;; ++steps) {
        if (steps >= boundary.size()) return false;
        auto it = std::lower_bound(boundary.begin(), boundary.end(), v, [](const Edge& e, uint32_t x) { return e.a < x; });
        if (it == boundary.end() || it->a != v) return false;
        loopIds.push_back(v);
        loopSources.push_back(it->source);
        v = it->b;
        if (v == start) break;
    }
    return loopIds.size() == boundary.size();
}

void BuildBrushMeshes(const CsgBrushDesc& descIn, const BrushTransform& receiverTransform, CsgSolid& out) {
    out.Clear();
    const CsgBrushDesc desc = SanitizeBrushDesc(descIn);
    Assets::PrimitiveDesc prim = desc.primitive;
    prim.segments = desc.csgSegments;
    prim.rings = desc.csgRings;
    Assets::PrimitiveMeshData mesh;
    Assets::PrimitiveMeshes::Build(prim, mesh);
    if (mesh.indices.empty()) return;

    const BrushToReceiver t(desc.transform, receiverTransform);
    const size_t vertexCount = mesh.positions.size() / 3;
    std::vector<float> mapped(vertexCount * 3), mappedNormals(vertexCount * 3);
    float maxAbs = 0;
    for (size_t v = 0; v < vertexCount; ++v) {
        TransformPoint(t, &mesh.positions[v * 3], &mapped[v * 3]);
        TransformNormal(t, &mesh.normals[v * 3], &mappedNormals[v * 3]);
        for (int k = 0; k < 3; ++k) maxAbs = std::max(maxAbs, std::fabs(mapped[v * 3 + k]));
    }
    const float scale = std::isfinite(maxAbs) ? std::max(maxAbs, 1.0f) : 1.0f;
    const float weldTol = scale * 4e-5f, planeTol = scale * 1e-5f;

    VertexWelder welder;
    welder.Reset(weldTol);
    std::vector<uint32_t> welded(vertexCount);
    for (size_t v = 0; v < vertexCount; ++v) welded[v] = welder.Weld(&mapped[v * 3]);

    std::vector<PlaneGroup> groups;
    std::vector<GroupTriangle> triangles;
    // A flattened curved brush has facets a fraction of a degree apart whose offsets differ
    // by less than the plane tolerance, so the first grouping joins facets that are not
    // neighbours into one face without a single boundary. Its own facets' planes then
    // differ by more than float noise: grouped again with tolerances that only merge truly
    // coplanar triangles, each facet keeps its own face.
    if (!GroupByPlane(mesh, welded, welder, t.mirror, weldTol, planeTol, 0.9999f, groups, triangles) &&
        !GroupByPlane(mesh, welded, welder, t.mirror, weldTol, planeTol * 1e-2f, 0.9999999f, groups, triangles))
        return;

    out.faceOffsets.push_back(0);
    std::vector<uint32_t> loopIds, loopSources;
    for (const PlaneGroup& group : groups) {
        if (!FaceBoundaryLoop(group, triangles, loopIds, loopSources)) {
            out.Clear();
            return;
        }
        float n[3] = {group.accumulated[0], group.accumulated[1], group.accumulated[2]};
        float l = std::sqrt(Dot(n, n));
        for (float& c : n) c = l > 0 ? c / l : 0.0f;
        float centroid[3] = {0, 0, 0};
        for (uint32_t id : loopIds)
            for (int k = 0; k < 3; ++k) centroid[k] += welder.Point(id)[k];
        for (float& c : centroid) c /= float(loopIds.size());
        out.facePlanes.push_back({n[0], n[1], n[2], -Dot(n, centroid)});
        for (size_t v = 0; v < loopIds.size(); ++v) {
            const float* p = welder.Point(loopIds[v]);
            const uint32_t s = loopSources[v];
            out.positions.insert(out.positions.end(), p, p + 3);
            out.normals.insert(out.normals.end(), &mappedNormals[s * 3], &mappedNormals[s * 3] + 3);
            out.uvs.push_back(mesh.uvs[s * 2]);
            out.uvs.push_back(mesh.uvs[s * 2 + 1]);
            for (int k = 0; k < 3; ++k) {
                if (std::isnan(p[k])) continue;
                out.bounds[k] = std::min(out.bounds[k], p[k]);
                out.bounds[k + 3] = std::max(out.bounds[k + 3], p[k]);
            }
        }
        out.faceOffsets.push_back(uint32_t(out.positions.size() / 3));
    }
    // Pressed far thinner than the weld tolerance, the two sides' corners weld into faces
    // that fold: the boolean classifies by the face planes, so such a solid is no solid.
    // The farthest point each plane sees, without a branch per point.
    const uint32_t pointCount = welder.Count();
    const float* points = pointCount ? welder.Point(0) : nullptr;
    for (const CsgPlane& pl : out.facePlanes) {
        float farthest = -INFINITY;
        for (uint32_t i = 0; i < pointCount; ++i) {
            const float* p = points + 3 * size_t(i);
            farthest = std::max(farthest, pl.nx * p[0] + pl.ny * p[1] + pl.nz * p[2]);
        }
        if (farthest + pl.d > planeTol) {
            out.Clear();
            return;
        }
    }
}

CsgQuat QuaternionFromRows(const float r0[3], const float r1[3], const float r2[3]) {
    const float m00 = r0[0], m01 = r0[1], m02 = r0[2], m10 = r1[0], m11 = r1[1], m12 = r1[2];
    const float m20 = r2[0], m21 = r2[1], m22 = r2[2];
    const float trace = m00 + m11 + m22;
    CsgQuat q;
    if (trace > 0) {
        float s = 2 * std::sqrt(trace + 1);
        q = {(m12 - m21) / s, (m20 - m02) / s, (m01 - m10) / s, s / 4};
    } else if (m00 > m11 && m00 > m22) {
        float s = 2 * std::sqrt(1 + m00 - m11 - m22);
        q = {s / 4, (m01 + m10) / s, (m02 + m20) / s, (m12 - m21) / s};
    } else if (m11 > m22) {
        float s = 2 * std::sqrt(1 + m11 - m00 - m22);
        q = {(m01 + m10) / s, s / 4, (m12 + m21) / s, (m20 - m02) / s};
    } else {
        float s = 2 * std::sqrt(1 + m22 - m00 - m11);
        q = {(m02 + m20) / s, (m12 + m21) / s, s / 4, (m01 - m10) / s};
    }
    return q;
}

}  // namespace CsgKernel
}  // namespace Oskeldar::Quorvane
