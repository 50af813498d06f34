/*
 * Cuts one convex polygon by a list of planes and keeps the pieces that meet inside or outside
 * constraints against solids given by their face planes. Vertices go into an open polygon; closing
 * it records its end offset, centroid and radius, which later tests use as a cheap sphere check.
 * Fragment works from a stack: it classifies a piece, splits it by the next crossing plane and
 * pushes both halves. Parents stay in the arrays, so the kept list, not the soup, names the
 * result.
 */
#include "Csg/Kernel/PolygonSoup.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <tuple>

namespace Oskeldar::Quorvane {

void PolygonSoup::Reset() {
    positions.clear();
    normals.clear();
    uvs.clear();
    offsets.clear();
    // The leading 0 is needed before a polygon is closed: ClosePolygon takes its start from
    // offsets.back(), and PolygonCount subtracts one from the size.
    offsets.push_back(0);
    centroids.clear();
    radii.clear();
}

void PolygonSoup::AppendVertex(const float position[3], const float normal[3], const float uv[2]) {
    positions.insert(positions.end(), position, position + 3);
    normals.insert(normals.end(), normal, normal + 3);
    uvs.insert(uvs.end(), uv, uv + 2);
}

void PolygonSoup::ClosePolygon() {
    // The open polygon is whatever was appended since the last close. With nothing appended it
    // becomes an empty polygon with its centroid at the origin and radius 0.
    const uint32_t start = offsets.back(), count = uint32_t(positions.size() / 3);
    float c[3] = {0, 0, 0};
    for (uint32_t v = start; v < count; ++v)
        for (int k = 0; k < 3; ++k) c[k] += positions[v * 3 + k];
    if (count > start)
        for (float& x : c) x /= float(count - start);
    float r2 = 0;
    for (uint32_t v = start; v < count; ++v) {
        float dx = positions[v * 3] - c[0], dy = positions[v * 3 + 1] - c[1], dz = positions[v * 3 + 2] - c[2];
        r2 = std::max(r2, dx * dx + dy * dy + dz * dz);
    }
    centroids.insert(centroids.end(), c, c + 3);
    radii.push_back(std::sqrt(r2));
    offsets.push_back(count);
}

bool PolygonSoup::SplitByPlane(uint32_t k, const CsgPlane& plane, float x, PolygonSplitter& s) {
    // With a unit plane normal, a centroid farther off than radius plus tolerance puts all
    // vertices on one side: distance 5 with radius 2 cannot cross.
    if (std::fabs(CsgKernel::PlaneDistance(plane, &centroids[size_t(k) * 3])) > x + radii[k]) return false;
    const uint32_t b = offsets[k], m = offsets[k + 1] - b;
    s.distances.clear();
    uint32_t front = 0, back = 0;
    for (uint32_t i = 0; i < m; ++i) {
        float d = CsgKernel::PlaneDistance(plane, &positions[size_t(b + i) * 3]);
        s.distances.push_back(d);
        front += d > x;
        back += d < -x;
    }
    if (front == 0 || back == 0) return false;
    // Copied first: appending the halves may move the soup's storage.
    s.positions.assign(positions.begin() + size_t(b) * 3, positions.begin() + size_t(b + m) * 3);
    s.normals.assign(normals.begin() + size_t(b) * 3, normals.begin() + size_t(b + m) * 3);
    s.uvs.assign(uvs.begin() + size_t(b) * 2, uvs.begin() + size_t(b + m) * 2);
    // The first pass builds the front half, the second flips the signs and builds the back half;
    // Fragment relies on that order. Vertices within the tolerance go to both halves, so an edge
    // gets a split point only when its ends lie beyond the tolerance on opposite sides. Distances
    // 1, 1, -1, -1 give two quads, each with two corners and two split points.
    for (float sigma : {1.0f, -1.0f}) {
        for (uint32_t i = 0; i < m; ++i) {
            const uint32_t j = (i + 1) % m;
            const float h = sigma * s.distances[i], g = sigma * s.distances[j];
            if (h >= -x) AppendVertex(&s.positions[i * 3], &s.normals[i * 3], &s.uvs[i * 2]);
            if ((h > x && g < -x) || (h < -x && g > x)) CsgKernel::IntersectionVertex(i, j, plane, s, *this);
        }
        ClosePolygon();
    }
    return true;
}

bool PolygonSoup::Fragment(const std::vector<CsgPlane>& cutPlanes, const std::vector<CsgConstraint>& constraints,
                           float x, PolygonSplitter& splitter, std::vector<uint64_t>& stack, std::vector<uint32_t>& kept,
                           const CsgPlaneOwners* owners) {
    kept.clear();
    stack.clear();
    // An entry holds the next plane to try in its high 32 bits and the polygon index in its low
    // 32, so 0 is polygon 0 from plane 0.
    stack.push_back(0);
    std::vector<uint8_t>& settled = splitter.settled;
    while (!stack.empty()) {
        const uint64_t entry = stack.back();
        stack.pop_back();
        const uint32_t k = uint32_t(entry), first = uint32_t(entry >> 32);
        const uint32_t b = offsets[k], e = offsets[k + 1];
        settled.assign(constraints.size(), 0);
        bool drop = false;
        for (size_t ci = 0; ci < constraints.size() && !drop; ++ci) {
            const CsgConstraint& con = constraints[ci];
            const float* c = &centroids[size_t(k) * 3];
            const float r = radii[k];
            bool outside = false, allInside = true;
            for (const CsgPlane& pl : con.solid->facePlanes) {
                const float g = CsgKernel::PlaneDistance(pl, c);
                if (g - r > x) {
                    outside = true;
                    break;
                }
                if (g + r < -x) continue;
                // The sphere is not conclusive: the vertices are.
                float lo = INFINITY, hi = -INFINITY;
                if (owners)
                    for (uint32_t v = b; v < e; ++v) {
                        const float d = CsgKernel::PlaneDistance(pl, &positions[size_t(v) * 3]);
                        lo = std::min(lo, d), hi = std::max(hi, d);
                    }
                if (owners && e > b && lo > x) {
                    outside = true;
                    break;
                }
                if (!(owners && e > b && hi < -x)) allInside = false;
            }
            // Face distances are positive outside the solid. A piece that straddles a face is
            // neither outside nor all inside, so it survives here and its halves are tested again.
            drop = outside ? con.inside : (!con.inside && allInside);
            settled[ci] = outside || allInside;
        }
        if (drop) continue;
        bool split = false;
        for (uint32_t i = first; i < cutPlanes.size(); ++i) {
            if (owners) {
                bool needed = false;
                // A plane is skipped once the constraints owning it are all settled, since cutting
                // there cannot change their verdict on this piece.
                for (uint32_t o = owners->offsets[i]; o < owners->offsets[i + 1] && !needed; ++o)
                    needed = !settled[owners->owners[o]];
                if (!needed) continue;
            }
            if (SplitByPlane(k, cutPlanes[i], x, splitter)) {
                // Halves resume after the plane that cut them, which bounds the depth by the
                // number of planes. A cut by plane 2 that brings the soup to 5 polygons pushes 4,
                // then 3, both to resume at plane 3.
                const uint64_t next = uint64_t(i + 1) << 32;
                stack.push_back(next | (PolygonCount() - 1));  // back half
                stack.push_back(next | (PolygonCount() - 2));  // front half, taken next
                split = true;
                break;
            }
        }
        if (!split) kept.push_back(k);
        // Parents count towards the limit too. On false, kept holds just the pieces finished so
        // far.
        if (PolygonCount() > kMaxPolygons) return false;
    }
    return true;
}

namespace CsgKernel {

void IntersectionVertex(uint32_t i, uint32_t j, const CsgPlane& plane, const PolygonSplitter& sp, PolygonSoup& soup) {
    const float *pi = &sp.positions[i * 3], *pj = &sp.positions[j * 3];
    auto bits = [](const float* p) {
        return std::make_tuple(std::bit_cast<uint32_t>(p[0]), std::bit_cast<uint32_t>(p[1]), std::bit_cast<uint32_t>(p[2]));
    };
    // Canonical endpoint order, so that both polygons along an edge agree to the bit.
    const bool swap = bits(pj) < bits(pi);
    const uint32_t s = swap ? j : i, e = swap ? i : j;
    const float *ps = &sp.positions[s * 3], *pe = &sp.positions[e * 3];
    const float ds = PlaneDistance(plane, ps), de = PlaneDistance(plane, pe);
    const float denom = ds - de;
    // The ends' distances are taken again in canonical order, so t does not depend on the edge's
    // direction. Distances 3 and -1 give t = 0.75.
    const float t = denom == 0 ? 0.0f : ds / denom;
    float p[3], n[3], uv[2];
    const float *ns = &sp.normals[s * 3], *ne = &sp.normals[e * 3];
    const float *us = &sp.uvs[s * 2], *ue = &sp.uvs[e * 2];
    for (int k = 0; k < 3; ++k) {
        p[k] = ps[k] + (pe[k] - ps[k]) * t;
        n[k] = ns[k] + (ne[k] - ns[k]) * t;
    }
    for (int k = 0; k < 2; ++k) uv[k] = us[k] + (ue[k] - us[k]) * t;
    const float l2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    // Opposed normals can cancel, as (1,0,0) and (-1,0,0) do at t = 0.5; the start vertex's normal
    // then stands in for a direction that cannot be normalized.
    if (l2 > 1e-12f) {
        const float l = std::sqrt(l2);
        for (float& c : n) c /= l;
    } else {
        for (int k = 0; k < 3; ++k) n[k] = ns[k];
    }
    soup.AppendVertex(p, n, uv);
}

}  // namespace CsgKernel
}  // namespace Oskeldar::Quorvane
