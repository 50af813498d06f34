/*
 * Appends one terrain tile to shared arrays: a grid of vertices with slope normals, two triangles
 * per cell, then skirts hanging from the flagged edges. HorizonStride settles how many grid points
 * each step skips, and everything in Emit is laid out from that stride. Indices are offset by the
 * vertices already present, so several tiles can go into one output.
 */
#include "Terrain/Voxel/HorizonTile.h"

#include <algorithm>
#include <cmath>

namespace Oskeldar::Quorvane::Terrain::Voxel {

// Halves the requested step until it divides the span, so the last sample falls exactly on the
// tile's edge. A step of 8 over 13 points has span 12, which 8 does not divide but 4 does, giving
// 4. The result is at least 1.
int32_t HorizonStride(int32_t lodStep, int32_t gridSide, int32_t sidePoints) {
    const int32_t span = std::min(gridSide, sidePoints) - 1;
    int32_t k = lodStep > 1 ? lodStep : 1;
    while (k > 1 && (span <= 0 || span % k != 0)) k /= 2;
    return k;
}

void HorizonTile::Emit(const HorizonTile& tile, float ox, float oz, HorizonQuadrantArrays& out) {
    const int32_t d = tile.gridSide;
    if (!tile.heights || d < 2 || std::min(d, tile.sidePoints) < 2) return;
    const int32_t g = std::min(d, tile.sidePoints);
    const int32_t k = HorizonStride(tile.lodStep, d, tile.sidePoints);
    const int32_t c = (g - 1) / k, s = c + 1;
    const uint32_t base = out.VertexCount();
    // Without a type array every point counts as type 1, which push stores as material 0.
    auto type = [&](int32_t a, int32_t b) -> uint8_t { return tile.types ? tile.types[a * d + b] : 1; };
    auto land = [&](int32_t a, int32_t b) { return HorizonLandY(tile.heights[a * d + b]); };
    auto push = [&](float x, float y, float z, float nx, float ny, float nz, uint8_t t) {
        out.positions.insert(out.positions.end(), {x, y, z});
        out.normals.insert(out.normals.end(), {nx, ny, nz});
        out.materials.push_back(uint8_t(t - 1));
    };

    for (int32_t a = 0; a <= c; ++a)
        for (int32_t b = 0; b <= c; ++b) {
            const int32_t A = a * k, B = b * k;
            const uint8_t t = type(A, B);
            const float x = float(4 * A) + ox, z = float(4 * B) + oz;
            if (t == 5) {
                push(x, kHorizonWaterY, z, 0, 1, 0, t);
                continue;
            }
            // Slopes use the neighbours on both sides, or one side at the border. With stride 4 an
            // inner point spans 8 grid steps, or 32 units, and a border point 16. There is at
            // least one cell, so the distance is never zero.
            const int32_t ap = a < c ? A + k : A, am = a > 0 ? A - k : A;
            const int32_t bp = b < c ? B + k : B, bm = b > 0 ? B - k : B;
            const float hx = (land(ap, B) - land(am, B)) / float(4 * (ap - am));
            const float hz = (land(A, bp) - land(A, bm)) / float(4 * (bp - bm));
            const float len = std::sqrt(hx * hx + 1.0f + hz * hz);
            push(x, land(A, B), z, -hx / len, 1.0f / len, -hz / len, t);
        }

    // Matches the push order above, with b running fastest and s points per row.
    auto v = [&](int32_t a, int32_t b) { return base + uint32_t(a * s + b); };
    for (int32_t a = 0; a < c; ++a)
        for (int32_t b = 0; b < c; ++b)
            out.indices.insert(out.indices.end(),
                               {v(a, b), v(a + 1, b + 1), v(a + 1, b), v(a, b), v(a, b + 1), v(a + 1, b + 1)});

    if (tile.skirtEdges == 0) return;
    // Coarser tiles get deeper skirts: stride 4 gives 16 units.
    const float depth = float(k) * 1.5f + 10.0f;
    auto segment = [&](int32_t pa, int32_t pb, int32_t qa, int32_t qb) {
        // Each segment adds four vertices of its own, two on the edge and two lowered, because
        // skirt normals differ from the surface's.
        const uint32_t w = out.VertexCount();
        const int32_t P[2] = {pa * k, pb * k}, Q[2] = {qa * k, qb * k};
        for (int lowered = 0; lowered < 2; ++lowered)
            for (const int32_t* p : {P, Q})
                push(float(4 * p[0]) + ox, land(p[0], p[1]) - (lowered ? depth : 0.0f), float(4 * p[1]) + oz, 0, -1,
                     0, type(p[0], p[1]));
        // Both windings: the skirt is seen from either side.
        out.indices.insert(out.indices.end(),
                           {w, w + 1, w + 2, w + 2, w + 1, w + 3, w, w + 2, w + 1, w + 2, w + 3, w + 1});
    };
    // With three cells a side, one flagged edge adds 12 vertices and 36 indices.
    for (int32_t i = 0; i < c; ++i) {
        if (tile.skirtEdges & kSkirtMinusX) segment(0, i, 0, i + 1);
        if (tile.skirtEdges & kSkirtPlusX) segment(c, i, c, i + 1);
        if (tile.skirtEdges & kSkirtMinusZ) segment(i, 0, i + 1, 0);
        if (tile.skirtEdges & kSkirtPlusZ) segment(i, c, i + 1, c);
    }
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
