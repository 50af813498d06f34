/*
 * Turns one occluder mesh into snapped screen triangles, filed into the eight row bands of one
 * emit chunk. EmitOccluder drives the work: it prepares the clip planes and the row-to-band table,
 * has TransformVertices fill the per-vertex arrays of the scratch, then has EmitTriangles read
 * them through the indices. Triangles inside the guard band use the stored screen positions, those
 * crossing a plane are clipped from the stored clip positions, and both end in BinTriangle. The
 * scratch links these steps, so their order is fixed and concurrent calls need separate scratches
 * and chunks.
 */
#include "Rendering/Occlusion/OccluderEmit.h"
#include "graphics/PipelineBuildHelpers.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace Oskeldar::Quorvane {

namespace {

constexpr float kMinW = 1e-6f;

// Positive when the corners run clockwise with y growing downwards: (0,0), (16,0), (16,16) gives
// 16 * 16 - 0 * 16 = 256. Snapped coordinates can differ by 65535, so a product can exceed a
// signed 32-bit integer; hence the 64-bit arguments.
int64_t TwiceArea(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    return (y2 - y0) * (x1 - x0) - (y1 - y0) * (x2 - x0);
}

int32_t SnapCoordinate(float v) {
    // NaN snaps to 0; it only occurs for vertices that are never used unclipped.
    if (!(v == v)) return 0;
    // This clamp is what makes the later int16_t casts into ScreenTriangle lossless.
    v = std::clamp(v, -32768.0f, 32767.0f);
    return int32_t(std::round(v));
}

// One bit per violated limit; 0 means usable without clipping. A w below kMinW or a non-finite
// value sets 0x01 alone, since comparing against w means nothing then. The limits must match the
// planes of ClipSetup::Build, because EmitTriangles decides from these bits whether to clip.
uint32_t Outcode(float x, float y, float z, float w, float gx, float gy) {
    if (!(w >= kMinW) || !std::isfinite(w) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return 0x01;
    uint32_t code = 0;
    if (z < -w) code |= 0x02;
    if (x < -gx * w) code |= 0x04;
    if (x > gx * w) code |= 0x08;
    if (y < -gy * w) code |= 0x10;
    if (y > gy * w) code |= 0x20;
    return code;
}

// The same accumulation order on every path, so the three widths agree bit for bit.
inline float RowDot(const float* row, float x, float y, float z) {
    return std::fma(row[0], x, std::fma(row[1], y, std::fma(row[2], z, row[3])));
}

// Works in groups of eight, then four, and returns how many vertices are done; the caller finishes
// the last zero to three with RowDot. For 15 vertices it returns 12. Needs a CPU with AVX2 and
// FMA.
__attribute__((target("avx2,fma"))) uint32_t TransformWide(const float* x, const float* y, const float* z,
                                                          uint32_t count, const float* m, float* const out[4]) {
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 vx = _mm256_loadu_ps(x + i), vy = _mm256_loadu_ps(y + i), vz = _mm256_loadu_ps(z + i);
        for (int r = 0; r < 4; ++r) {
            const float* row = m + 4 * r;
            __m256 acc = _mm256_fmadd_ps(_mm256_set1_ps(row[2]), vz, _mm256_set1_ps(row[3]));
            acc = _mm256_fmadd_ps(_mm256_set1_ps(row[1]), vy, acc);
            acc = _mm256_fmadd_ps(_mm256_set1_ps(row[0]), vx, acc);
            _mm256_storeu_ps(out[r] + i, acc);
        }
    }
    for (; i + 4 <= count; i += 4) {
        const __m128 vx = _mm_loadu_ps(x + i), vy = _mm_loadu_ps(y + i), vz = _mm_loadu_ps(z + i);
        for (int r = 0; r < 4; ++r) {
            const float* row = m + 4 * r;
            __m128 acc = _mm_fmadd_ps(_mm_set1_ps(row[2]), vz, _mm_set1_ps(row[3]));
            acc = _mm_fmadd_ps(_mm_set1_ps(row[1]), vy, acc);
            acc = _mm_fmadd_ps(_mm_set1_ps(row[0]), vx, acc);
            _mm_storeu_ps(out[r] + i, acc);
        }
    }
    return i;
}

struct ClipVertex {
    float v[4];
};

// Copies the triangle into each band its rows touch, so it can sit in several bins. Callers must
// have ruled out BoxOffBuffer first: only then do both clamped rows index bandOfRow validly.
void BinTriangle(const ScreenTriangle& t, const EmitTarget& target, const EmitScratch& s) {
    const int32_t minY = std::min({int32_t(t.y0), int32_t(t.y1), int32_t(t.y2)});
    const int32_t maxY = std::max({int32_t(t.y0), int32_t(t.y1), int32_t(t.y2)});
    const int32_t firstRow = std::max(0, minY >> 4);
    const int32_t lastRow = std::min(int32_t(target.height) - 1, maxY >> 4);
    const uint32_t first = s.bandOfRow[size_t(firstRow)], last = s.bandOfRow[size_t(lastRow)];
    for (uint32_t b = first; b <= last; ++b) target.bins[target.chunk * 8 + b].triangles.push_back(t);
}

bool BoxOffBuffer(int64_t minX, int64_t maxX, int64_t minY, int64_t maxY, const EmitTarget& target) {
    return maxX < 0 || minX > int64_t(target.width) * 16 - 1 || maxY < 0 || minY > int64_t(target.height) * 16 - 1;
}

}  // namespace

// The guard band reaches up to 1024 pixels past each side, but not beyond pixel 2047 on the right
// or bottom, which is 32752 in sixteenths and fits int16_t. At width 1024 the margin is 1023
// pixels and gx is about 2.998.
ClipSetup ClipSetup::Build(uint32_t width, uint32_t height) {
    ClipSetup c{};
    const float w = float(std::max(width, 1u)), h = float(std::max(height, 1u));
    const float gx = 1.0f + 2.0f * float(std::min<int64_t>(2047 - int64_t(width), 1024)) / w;
    const float gy = 1.0f + 2.0f * float(std::min<int64_t>(2047 - int64_t(height), 1024)) / h;
    // The first row keeps w from reaching 0, so SnapVertex can divide by it after clipping.
    // TransformVertices reads gx and gy from rows 2 and 4, so the rows cannot be reordered alone.
    const float rows[6][5] = {{0, 0, 0, 1, kMinW}, {0, 0, 1, 1, 0},   {1, 0, 0, gx, 0},
                              {-1, 0, 0, gx, 0},   {0, 1, 0, gy, 0},  {0, -1, 0, gy, 0}};
    std::copy(&rows[0][0], &rows[0][0] + 30, &c.planes[0][0]);
    c.width = float(width);
    c.height = float(height);
    return c;
}

// Only grows, and all arrays together, so clipX stands for the rest. They may be longer than the
// current mesh: loop over the vertex count, not the size.
void EmitScratch::Reserve(uint32_t n) {
    if (clipX.size() >= n) return;
    clipX.resize(n);
    clipY.resize(n);
    clipZ.resize(n);
    clipW.resize(n);
    outcode.resize(n);
    screenX.resize(n);
    screenY.resize(n);
    depth.resize(n);
    invW.resize(n);
}

void EmitScratch::BuildBandTable(uint32_t bands, uint32_t rows, uint32_t granule) {
    if (bands == bandKey && rows == rowKey && granule == granuleKey && bandOfRow.size() == rows) return;
    granule = std::max(granule, 1u);
    bands = std::max(bands, 1u);
    const uint32_t groups = rows / granule, per = groups / bands, extra = groups % bands;
    // Groups below big belong to the larger bands. With 90 rows, granule 4 and 8 bands there are
    // 22 groups, per = 2, extra = 6 and big = 18: row 71 is group 17, band 17 / 3 = 5; row 72 is
    // group 18, band 6.
    const uint32_t big = (per + 1) * extra;
    bandOfRow.resize(rows);
    for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t g = r / granule;
        const uint32_t band = g < big ? g / (per + 1) : extra + (g - big) / std::max(per, 1u);
        // Rows after the last full group can run one band over: row 88 of that example gets 6 + 4
        // / 2 = 8 and joins band 7.
        bandOfRow[r] = uint16_t(std::min(band, bands - 1));
    }
    bandKey = bands;
    rowKey = rows;
    granuleKey = granule;
}

void MultiplyMatrix4x4(const float a[16], const float b[16], float out[16]) {
    // Summed into a local first, so out may be the same array as a or b.
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[4 * i + k] * b[4 * k + j];
            r[4 * i + j] = sum;
        }
    std::copy(r, r + 16, out);
}

// Shared by the unclipped and clipped paths, so a vertex used by both kinds of triangle lands on
// one position. y is negated because row 0 is the top: at height 200, y / w = 1 gives 0 and -1
// gives 3200.
SnappedVertex SnapVertex(const ClipSetup& clip, float x, float y, float z, float w) {
    const float iw = 1.0f / w;
    const float sx = std::fma(0.5f * x, iw, 0.5f) * clip.width * 16.0f;
    const float sy = std::fma(-0.5f * y, iw, 0.5f) * clip.height * 16.0f;
    return SnappedVertex{SnapCoordinate(sx), SnapCoordinate(sy), z * iw};
}

void TransformVertices(const float* x, const float* y, const float* z, uint32_t count, const float matrix[16],
                       const ClipSetup& clip, EmitScratch& s) {
    s.Reserve(count);
    float* const out[4] = {s.clipX.data(), s.clipY.data(), s.clipZ.data(), s.clipW.data()};
    uint32_t i = count ? TransformWide(x, y, z, count, matrix, out) : 0;
    for (; i < count; ++i)
        for (int r = 0; r < 4; ++r) out[r][i] = RowDot(matrix + 4 * r, x[i], y[i], z[i]);
    const float gx = clip.planes[2][3], gy = clip.planes[4][3];
    for (uint32_t v = 0; v < count; ++v) {
        s.outcode[v] = Outcode(s.clipX[v], s.clipY[v], s.clipZ[v], s.clipW[v], gx, gy);
        const SnappedVertex p = SnapVertex(clip, s.clipX[v], s.clipY[v], s.clipZ[v], s.clipW[v]);
        s.invW[v] = 1.0f / s.clipW[v];
        s.depth[v] = p.z;
        s.screenX[v] = p.x;
        s.screenY[v] = p.y;
    }
}

// Needs the arrays TransformVertices filled for the same mesh. neighbours and enable may be null;
// neighbours holds three triangle numbers per triangle, one per index edge, negative for none. The
// result counts source triangles, not clipped pieces or bin entries.
uint32_t EmitTriangles(const uint16_t* indices, uint32_t n, const ClipSetup& clip, const EmitTarget& target,
                       EmitScratch& s, const int32_t* neighbours, const uint8_t* enable) {
    const uint32_t* oc = s.outcode.data();
    const int32_t* sx = s.screenX.data();
    const int32_t* sy = s.screenY.data();
    // The occluders are asset meshes: their front faces run clockwise on screen, so the
    // screen order (a, b, c) below is the index order, and the rasteriser's positive area is
    // a front face. Counter-clockwise fronts would take the order (a, c, b).
    constexpr bool kSwap = Graphics::PipelineBuildHelpers::kMeshFrontCounterClockwise;
    auto corners = [indices](uint32_t i, uint32_t& a, uint32_t& b, uint32_t& c) {
        a = indices[3 * i];
        b = indices[3 * i + (kSwap ? 2 : 1)];
        c = indices[3 * i + (kSwap ? 1 : 2)];
    };
    if (neighbours) {
        // Facing is settled for all triangles before any is emitted, since an edge flag may depend
        // on a later triangle. One that needs clipping counts as not facing, so its neighbours
        // keep the shared edge as an outer one.
        s.facing.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t a, b, c;
            corners(i, a, b, c);
            s.facing[i] = (oc[a] | oc[b] | oc[c]) == 0 && TwiceArea(sx[a], sy[a], sx[b], sy[b], sx[c], sy[c]) >= 1;
        }
    }
    uint32_t emitted = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (enable && !enable[i]) continue;
        uint32_t a, b, c;
        corners(i, a, b, c);
        // Codes 0x04, 0x14 and 0x06 share 0x04, so the triangle lies wholly beyond one limit.
        // Codes 0x04, 0x08 and 0 share none, but their union is not 0, so that triangle goes to
        // the clipper.
        if (oc[a] & oc[b] & oc[c]) {
            ++s.outside;
            continue;
        }
        if ((oc[a] | oc[b] | oc[c]) == 0) {
            if (neighbours && !s.facing[i]) {
                ++s.backFacing;
                continue;
            }
            uint8_t flags = 0;
            if (neighbours) {
                // Index edge k (corner k to k + 1) -> its screen edge's bit: 1 (v0, v1), 2 (v1, v2), 4 (v2, v0).
                static constexpr uint8_t kScreenBit[3] = {kSwap ? uint8_t(4) : uint8_t(1), 2, kSwap ? uint8_t(1) : uint8_t(4)};
                for (int k = 0; k < 3; ++k) {
                    const int32_t nb = neighbours[3 * size_t(i) + k];
                    if (nb >= 0 && uint32_t(nb) < n && s.facing[size_t(nb)]) flags |= kScreenBit[k];
                }
            }
            const int64_t area = TwiceArea(sx[a], sy[a], sx[b], sy[b], sx[c], sy[c]);
            const int64_t minX = std::min({sx[a], sx[b], sx[c]}), maxX = std::max({sx[a], sx[b], sx[c]});
            const int64_t minY = std::min({sy[a], sy[b], sy[c]}), maxY = std::max({sy[a], sy[b], sy[c]});
            if (area < 1 || BoxOffBuffer(minX, maxX, minY, maxY, target)) {
                ++s.rejected;
                continue;
            }
            const ScreenTriangle t{int16_t(sx[a]), int16_t(sy[a]), int16_t(sx[b]), int16_t(sy[b]),
                                   int16_t(sx[c]), int16_t(sy[c]), s.depth[a], s.depth[b], s.depth[c], flags};
            BinTriangle(t, target, s);
            ++emitted;
            continue;
        }
        // Clipped path: the polygon (a, b, c) against the six planes in order.
        ClipVertex poly[16], next[16];
        uint32_t count = 0;
        bool finite = true;
        for (uint32_t v : {a, b, c}) {
            poly[count++] = ClipVertex{{s.clipX[v], s.clipY[v], s.clipZ[v], s.clipW[v]}};
            for (float f : poly[count - 1].v) finite = finite && std::isfinite(f);
        }
        if (!finite) {
            ++s.clippedAway;
            continue;
        }
        for (int p = 0; p < 6 && count >= 3; ++p) {
            const float* pl = clip.planes[p];
            auto dist = [pl](const ClipVertex& q) {
                return pl[0] * q.v[0] + pl[1] * q.v[1] + pl[2] * q.v[2] + pl[3] * q.v[3] - pl[4];
            };
            uint32_t out = 0;
            for (uint32_t k = 0; k < count; ++k) {
                const ClipVertex& P = poly[k];
                const ClipVertex& Q = poly[(k + 1) % count];
                const float dP = dist(P), dQ = dist(Q);
                if (dP >= 0 && out < 16) next[out++] = P;
                if ((dP >= 0) != (dQ >= 0) && out < 16) {
                    const float t = dP / (dP - dQ);
                    ClipVertex r;
                    for (int e = 0; e < 4; ++e) r.v[e] = P.v[e] + (Q.v[e] - P.v[e]) * t;
                    next[out++] = r;
                }
            }
            std::copy(next, next + out, poly);
            count = out;
        }
        if (count < 3) {
            ++s.clippedAway;
            continue;
        }
        SnappedVertex sv[16];
        for (uint32_t k = 0; k < count; ++k) sv[k] = SnapVertex(clip, poly[k].v[0], poly[k].v[1], poly[k].v[2], poly[k].v[3]);
        bool any = false;
        // Fans out from vertex 0 and flags the edges the fan itself creates: five vertices give
        // (0,1,2) with flags 4, (0,2,3) with 5 and (0,3,4) with 1. neighbours is not consulted
        // here, so the polygon's own edges stay unflagged.
        for (uint32_t l = 2; l < count; ++l) {
            const SnappedVertex &p0 = sv[0], &p1 = sv[l - 1], &p2 = sv[l];
            const int64_t area = TwiceArea(p0.x, p0.y, p1.x, p1.y, p2.x, p2.y);
            const int64_t minX = std::min({p0.x, p1.x, p2.x}), maxX = std::max({p0.x, p1.x, p2.x});
            const int64_t minY = std::min({p0.y, p1.y, p2.y}), maxY = std::max({p0.y, p1.y, p2.y});
            if (area < 1 || BoxOffBuffer(minX, maxX, minY, maxY, target)) continue;
            uint8_t flags = 0;
            if (l > 2) flags |= 0x01;
            if (l < count - 1) flags |= 0x04;
            const ScreenTriangle t{int16_t(p0.x), int16_t(p0.y), int16_t(p1.x), int16_t(p1.y),
                                   int16_t(p2.x), int16_t(p2.y), p0.z, p1.z, p2.z, flags};
            BinTriangle(t, target, s);
            any = true;
        }
        if (any) ++emitted;
    }
    return emitted;
}

// A candidate of 0xFFFF records no run. Runs hold only counts and are matched to triangles by
// position from the start of a list, so within a chunk the calls with a real candidate must come
// before those with 0xFFFF.
uint32_t EmitOccluder(const float* x, const float* y, const float* z, uint32_t vertexCount, const uint16_t* indices,
                      uint32_t triangleCount, const float world[16], const float viewProjection[16],
                      const EmitTarget& target, EmitScratch& scratch, uint16_t candidate,
                      const int32_t* neighbours, uint32_t rowGranule, const uint8_t* enable) {
    if (target.width == 0 || target.height == 0) return 0;
    const ClipSetup clip = ClipSetup::Build(target.width, target.height);
    scratch.BuildBandTable(8, target.height, rowGranule);
    size_t before[8] = {};
    OcclusionBin* bins = target.bins + size_t(target.chunk) * 8;
    if (candidate != 0xFFFF)
        for (int b = 0; b < 8; ++b) before[b] = bins[b].triangles.size();
    float combined[16];
    MultiplyMatrix4x4(viewProjection, world, combined);
    TransformVertices(x, y, z, vertexCount, combined, clip, scratch);
    // Indices past the vertex arrays would read outside them; such a triangle is dropped
    // by treating the whole mesh as empty.
    for (uint32_t i = 0; i < 3 * triangleCount; ++i)
        if (indices[i] >= vertexCount) return 0;
    const uint32_t emitted = EmitTriangles(indices, triangleCount, clip, target, scratch, neighbours, enable);
    if (candidate != 0xFFFF)
        for (int b = 0; b < 8; ++b) {
            const size_t grown = bins[b].triangles.size() - before[b];
            if (grown) bins[b].runs.push_back(TriangleRun{candidate, uint32_t(grown)});
        }
    return emitted;
}

}  // namespace Oskeldar::Quorvane
