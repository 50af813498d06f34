/*
 * Splits an indexed triangle mesh into small clusters and gives each one a sphere and a normal
 * cone for culling. Build checks the input, lets meshoptimizer cluster it, copies the result into
 * tightly packed arrays and then runs ComputeBounds on each cluster. ComputeBounds takes its
 * sphere centre from RitterSphere or the centroid and its cone from the TriangleNormal results.
 * Quantised values are rounded in the conservative direction, so a stored sphere or cone covers at
 * least what was measured, up to the largest finite half float. The functions share no state and
 * pass everything through their arguments.
 */
#include "graphics/Mesh/HalfFloat.h"
#include "graphics/Mesh/MeshTypes.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Oskeldar::Quorvane::Graphics {

namespace {

using MeshletBuilder::Vec3;

constexpr uint32_t kMaxVertices = 64;
constexpr uint32_t kMaxTriangles = 124;
constexpr float kConeWeight = 0.25f;
constexpr float kTiny = 1e-20f;

// Copying bytes lets the base and stride have any alignment; ComputeBounds relies on this when it
// reads the caller's own buffer.
Vec3 At(const uint8_t* base, uint32_t stride, uint32_t i) {
    float p[3];
    std::memcpy(p, base + size_t(i) * stride, 12);
    return {p[0], p[1], p[2]};
}
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(const Vec3& a) { return std::sqrt(Dot(a, a)); }
// Zero counts as positive. The octahedral fold needs a non-zero sign: direction (0, 0, -1) folds
// to (1, 1), while a sign of 0 would give (0, 0), the code of (0, 0, 1).
float Sign(float x) { return x >= 0 ? 1.0f : -1.0f; }

int8_t QuantiseSnorm(float x) {
    const float q = std::round(x * 127.0f);  // halves away from zero
    // The negated test also sends NaN to -127, so the cast below only sees values inside the
    // int8_t range.
    if (!(q > -127.0f)) return -127;
    if (q >= 127.0f) return 127;
    return int8_t(q);
}

// The smallest half-float code whose value is at least r (0 for r <= 0, 0x7BFF from 65504).
uint16_t HalfAtLeast(float r) {
    if (!(r > 0)) return 0;
    if (r >= 65504.0f) return 0x7BFF;
    uint16_t lo = 0, hi = 0x7BFF;
    // Codes from 0 to 0x7BFF rise in the same order as the values they stand for, so a binary
    // search works. The answer stays within [lo, hi] throughout, and the early returns ensure that
    // one exists.
    while (lo < hi) {
        const uint16_t mid = uint16_t((lo + hi) / 2);
        if (HalfToFloat(mid) >= r)
            hi = mid;
        else
            lo = uint16_t(mid + 1);
    }
    return lo;
}

}  // namespace

float MeshletSet::MaxRadiusRatio(float divisor) const {
    const float inf = std::numeric_limits<float>::infinity();
    if (bounds.empty() || !(divisor > 0)) return inf;
    float largest = -inf;
    for (const MeshletBounds& b : bounds) {
        const float radius = HalfToFloat(b.radius);
        // std::max would drop a NaN in its second argument, so NaN has to be returned explicitly
        // to reach the caller.
        if (std::isnan(radius)) return radius;
        largest = std::max(largest, radius);
    }
    return largest / divisor;
}

Vec3 MeshletBuilder::RitterSphere(const std::vector<Vec3>& points) {
    if (points.empty()) return {};
    size_t minI[3] = {0, 0, 0}, maxI[3] = {0, 0, 0};
    auto coord = [&](size_t i, int a) { return a == 0 ? points[i].x : a == 1 ? points[i].y : points[i].z; };
    for (size_t i = 1; i < points.size(); ++i)
        for (int a = 0; a < 3; ++a) {
            // Strict comparisons keep the earliest point on ties, which makes the result depend on
            // point order in a repeatable way.
            if (coord(i, a) < coord(minI[a], a)) minI[a] = i;
            if (coord(i, a) > coord(maxI[a], a)) maxI[a] = i;
        }
    float d[3];
    for (int a = 0; a < 3; ++a) {
        const Vec3 e = Sub(points[maxI[a]], points[minI[a]]);
        d[a] = Dot(e, e);
    }
    // Ties go to the earlier axis: squared spans of 4, 9 and 9 choose y, because z must beat both
    // of the others.
    const int axis = (d[2] > d[0] && d[2] > d[1]) ? 2 : d[1] > d[0] ? 1 : 0;
    const Vec3& p = points[minI[axis]];
    const Vec3& q = points[maxI[axis]];
    Vec3 centre{(p.x + q.x) * 0.5f, (p.y + q.y) * 0.5f, (p.z + q.z) * 0.5f};
    float radius = std::sqrt(std::max({d[0], d[1], d[2]})) * 0.5f;
    for (const Vec3& v : points) {
        const float dist = Length(Sub(v, centre));
        // Growth keeps the far side of the old sphere and just reaches the new point. With radius
        // 2 and a point at distance 4, the new radius is 3 and the centre moves a quarter of the
        // way, 1 unit, towards the point. The division is sound because dist exceeds a radius that
        // is at least 0.
        if (dist > radius) {
            const float grown = (dist + radius) * 0.5f;
            const float k = (grown - radius) / dist;
            centre.x += (v.x - centre.x) * k;
            centre.y += (v.y - centre.y) * k;
            centre.z += (v.z - centre.z) * k;
            radius = grown;
        }
    }
    // Only the centre is returned; ComputeBounds measures the radius again from the points, so
    // rounding gathered while growing does not reach it.
    return centre;
}

float MeshletBuilder::MaxDistanceSquared(const Vec3& from, const std::vector<Vec3>& points) {
    float best = 0;
    for (const Vec3& v : points) {
        const Vec3 e = Sub(v, from);
        best = std::max(best, Dot(e, e));
    }
    return best;
}

bool MeshletBuilder::TriangleNormal(const Vec3& a, const Vec3& b, const Vec3& c, Vec3& normal) {
    const Vec3 u = Sub(b, a), v = Sub(c, a);
    const Vec3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    const float len = Length(n);
    // Written as a negation so that a NaN length is rejected along with degenerate triangles. The
    // output normal is left untouched in that case.
    if (!(len > kTiny)) return false;
    normal = {n.x / len, n.y / len, n.z / len};
    return true;
}

MeshletBounds MeshletBuilder::ComputeBounds(const MeshletHeader& header, const MeshletSet& set,
                                            const float* positions, uint32_t byteStride) {
    MeshletBounds out;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(positions);
    // Points are gathered in meshlet-local order, so the corner bytes of the triangles can index
    // them directly.
    std::vector<Vec3> points(header.vertexCount);
    for (uint32_t k = 0; k < header.vertexCount; ++k)
        points[k] = At(base, byteStride, set.vertexIndices[size_t(header.vertexOffset) + k]);
    Vec3 centre{};
    if (!points.empty()) {
        // The sum runs in double to limit rounding error when coordinates are large.
        double sum[3] = {0, 0, 0};
        for (const Vec3& p : points) {
            sum[0] += p.x;
            sum[1] += p.y;
            sum[2] += p.z;
        }
        const double inv = 1.0 / double(points.size());
        const Vec3 centroid{float(sum[0] * inv), float(sum[1] * inv), float(sum[2] * inv)};
        const Vec3 ritter = RitterSphere(points);
        // Neither centre is best for every shape, so the one with the nearer farthest point wins;
        // a tie goes to the centroid.
        centre = MaxDistanceSquared(ritter, points) < MaxDistanceSquared(centroid, points) ? ritter : centroid;
    }
    out.centre[0] = centre.x;
    out.centre[1] = centre.y;
    out.centre[2] = centre.z;
    const float r = std::sqrt(MaxDistanceSquared(centre, points));
    // Stepping to the next float makes up for the square root rounding down, before the half-float
    // conversion rounds up again. Even a meshlet whose points all coincide therefore gets a small
    // positive radius.
    out.radius = HalfAtLeast(std::nextafter(r, std::numeric_limits<float>::infinity()));

    std::vector<Vec3> normals;
    Vec3 sum{};
    const uint8_t* corners = set.triangles.data() + size_t(header.triangleOffset) * 3;
    for (uint32_t t = 0; t < header.triangleCount; ++t) {
        Vec3 n;
        // Degenerate triangles have no usable direction and take no part in the cone.
        if (!TriangleNormal(points[corners[t * 3]], points[corners[t * 3 + 1]], points[corners[t * 3 + 2]], n))
            continue;
        normals.push_back(n);
        sum.x += n.x;
        sum.y += n.y;
        sum.z += n.z;
    }
    const float sumLength = Length(sum);
    // With no usable normals, or normals that cancel out as on two opposite faces, the record
    // keeps its default cone, which culls nothing.
    if (normals.empty() || !(sumLength > kTiny)) return out;
    const Vec3 d{sum.x / sumLength, sum.y / sumLength, sum.z / sumLength};
    // Octahedral encoding: dividing by the sum of absolute components puts the direction on an
    // octahedron, where x and y are enough to describe it. The lower half, z below 0, is folded
    // out over the corners of the square.
    const float t = std::fabs(d.x) + std::fabs(d.y) + std::fabs(d.z);
    const float s = t > kTiny ? 1.0f / t : 0.0f;
    float u = d.x * s, v = d.y * s;
    if (d.z < 0) {
        const float fu = (1 - std::fabs(v)) * Sign(u), fv = (1 - std::fabs(u)) * Sign(v);
        u = fu;
        v = fv;
    }
    out.axis[0] = QuantiseSnorm(u);
    out.axis[1] = QuantiseSnorm(v);
    // The axis is decoded again from the stored bytes, and the cutoff is measured against that
    // decoded axis. Using the exact direction instead would ignore the quantisation error and
    // could make the cone too narrow.
    float x = std::max<float>(out.axis[0], -127) / 127.0f, y = std::max<float>(out.axis[1], -127) / 127.0f;
    float z = 1 - std::fabs(x) - std::fabs(y);
    if (z < 0) {
        const float fx = (1 - std::fabs(y)) * Sign(x), fy = (1 - std::fabs(x)) * Sign(y);
        x = fx;
        y = fy;
    }
    Vec3 axis{x, y, z};
    const float axisLength = Length(axis);
    axis = axisLength > kTiny ? Vec3{x / axisLength, y / axisLength, z / axisLength} : Vec3{};
    float m = 1;
    // The smallest dot product belongs to the normal that strays farthest from the axis, and it
    // decides how wide the cone is.
    for (const Vec3& n : normals) m = std::min(m, Dot(axis, n));
    const float c = std::nextafter(m, -2.0f);
    if (c <= -1) {
        out.cutoff = -127;
    } else {
        // Flooring keeps the stored cutoff at or below the measured one, for negative values too:
        // 0.5 becomes 63 rather than 64, and -0.3 becomes -39 rather than -38.
        const float q = std::floor(std::min(1.0f, c) * 127.0f);
        out.cutoff = q <= -127 ? int8_t(-127) : q >= 127 ? int8_t(127) : int8_t(q);
    }
    return out;
}

bool MeshletBuilder::Build(const float* positions, uint32_t byteStride, uint32_t vertexCount, const uint32_t* indices,
                           uint32_t indexCount, MeshletSet& out) {
    if (!positions || !indices || vertexCount == 0 || indexCount == 0 || indexCount % 3 != 0) return false;
    // Every index is checked up front because both the library and ComputeBounds use indices to
    // read positions without a further check.
    for (uint32_t i = 0; i < indexCount; ++i)
        if (indices[i] >= vertexCount) return false;
    // The library reads aligned floats at a stride of 12 to 256 bytes in steps of 4; any
    // other input gets a tight copy.
    const float* clusterPositions = positions;
    size_t clusterStride = byteStride;
    std::vector<float> tight;
    if (byteStride % 4 != 0 || byteStride < 12 || byteStride > 256 ||
        reinterpret_cast<uintptr_t>(positions) % alignof(float) != 0) {
        tight.resize(size_t(vertexCount) * 3);
        for (uint32_t i = 0; i < vertexCount; ++i) {
            const Vec3 p = At(reinterpret_cast<const uint8_t*>(positions), byteStride, i);
            tight[size_t(i) * 3] = p.x;
            tight[size_t(i) * 3 + 1] = p.y;
            tight[size_t(i) * 3 + 2] = p.z;
        }
        clusterPositions = tight.data();
        clusterStride = 12;
    }
    // The scratch arrays must hold the library's worst case, with full vertex and triangle room
    // for each possible meshlet; the real count is known only afterwards.
    const size_t bound = meshopt_buildMeshletsBound(indexCount, kMaxVertices, kMaxTriangles);
    std::vector<meshopt_Meshlet> scratch(bound);
    std::vector<unsigned int> scratchVertices(bound * kMaxVertices);
    std::vector<unsigned char> scratchTriangles(bound * kMaxTriangles * 3);
    const size_t count = meshopt_buildMeshlets(scratch.data(), scratchVertices.data(), scratchTriangles.data(),
                                               indices, indexCount, clusterPositions, vertexCount, clusterStride,
                                               kMaxVertices, kMaxTriangles, kConeWeight);
    if (count == 0) return false;
    MeshletSet set;
    set.meshlets.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const meshopt_Meshlet& m = scratch[i];
        // Offsets are taken before this meshlet's data is appended, so they mark its start. The
        // library's triangle offset counts corner bytes, while the header's counts triangles:
        // after a first meshlet of 5 triangles, the next has offset 5 and its corners begin at
        // byte 15.
        set.meshlets.push_back({uint32_t(set.vertexIndices.size()), uint32_t(set.triangles.size() / 3), m.vertex_count,
                                m.triangle_count});
        set.vertexIndices.insert(set.vertexIndices.end(), scratchVertices.begin() + m.vertex_offset,
                                 scratchVertices.begin() + m.vertex_offset + m.vertex_count);
        set.triangles.insert(set.triangles.end(), scratchTriangles.begin() + m.triangle_offset,
                             scratchTriangles.begin() + m.triangle_offset + size_t(m.triangle_count) * 3);
    }
    set.bounds.resize(count);
    for (size_t i = 0; i < count; ++i)
        set.bounds[i] = ComputeBounds(set.meshlets[i], set, positions, byteStride);
    // The result is built in a local set and moved out last, so every false return leaves the
    // caller's set as it was.
    out = std::move(set);
    return true;
}

}  // namespace Oskeldar::Quorvane::Graphics
