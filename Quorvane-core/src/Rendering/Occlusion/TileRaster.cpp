/*
 * Rasterises occluder triangles into tiles of 8x4 pixels, each with a 32-bit mask and two depths:
 * layer0 for set bits, layer1 for clear ones. RasterTriangles finds one column span per row with
 * three EdgeWalkers, cuts it at tile borders and passes the pieces to MergeTile, which fits them
 * into the two depths. FillTiles sets the start state before rastering, and ResolveBand expands
 * the tiles to pixels afterwards. Bands consist of whole tile rows, so no two of them share a
 * tile.
 */
#include "Rendering/Occlusion/TileRaster.h"

#include <algorithm>
#include <bit>

#include "Rendering/Occlusion/PixelRaster.h"

namespace Oskeldar::Quorvane {

namespace {

// Plain division truncates towards zero: -7 / 4 gives -1, this gives -2. Rounding down keeps the
// remainders in EdgeWalker non-negative.
int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace

// Solves e + s * column >= 0: a falling edge yields the last column inside, a rising edge the
// first. remainder is the edge value at that column, within [0, step).
void EdgeWalker::Init(EdgeWalker& w, int64_t e, int64_t s, int64_t t) {
    w = EdgeWalker{};
    if (s == 0) return;
    if (s < 0) {
        w.direction = -1;
        w.step = -s;
        w.column = FloorDiv(e, w.step);
        w.remainder = e - w.step * w.column;
    } else {
        w.direction = 1;
        w.step = s;
        w.column = -FloorDiv(e, w.step);  // ceil(-e / m)
        w.remainder = e + w.step * w.column;
    }
    w.whole = FloorDiv(t, w.step);
    w.part = t - w.step * w.whole;
}

// Moves the crossing down one row without dividing. With e = 5, s = -4, t = 3 the column is 1 and
// the remainder 1; the next row reaches 1 + 3 = 4, carries and gives column 2, the same as 8 / 4.
void EdgeWalker::NextRow() {
    if (direction == 0) return;
    remainder += part;
    int64_t carry = 0;
    if (remainder >= step) {
        remainder -= step;
        carry = 1;
    }
    column += direction < 0 ? whole + carry : -(whole + carry);
}

// Mask 0xFF at 0.25 over a layer1 of 1.0 meets mask 0xFF00 at 0.5: skipping costs 0.5 * 8 = 4,
// merging 0.25 * 8 = 2, keeping 4. The masks join at 0.5 and layer1 stays 1.0.
bool TileRaster::MergeTile(uint32_t& L, float& Z0, float& Z1, uint32_t J, float K) {
    const uint32_t M = L & J, P = J & ~L, Q = L & ~J, O = ~(L | J);
    const float m = float(std::popcount(M)), p = float(std::popcount(P)), q = float(std::popcount(Q)),
                o = float(std::popcount(O));
    if (!((M && K < Z0) || (P && K < Z1))) return false;
    const float S = std::min(Z0, K);
    float U = K;
    if (M || Q) {
        U = -3.4028235e38f;
        if (M) U = std::max(U, S);
        if (Q) U = std::max(U, Z0);
        if (P) U = std::max(U, K);
    }
    // With the mask kept, layer0 can take S only if the new piece covers the whole mask, and
    // layer1 can take K alone only if the piece fills all the clear bits.
    const float X = (M && !Q) ? S : Z0;
    float Y = P ? K : Z1;
    if (O) Y = std::max(Y, Z1);
    // Each cost sums over the pixels how far the stored depth would lie behind the best one known.
    const float skip = (Z1 - K) * p + (Z0 - S) * m;
    const float merge = (U - Z0) * q + (U - S) * m + (U - K) * p;
    const float keep = (X - S) * m + (X - Z0) * q + (Y - K) * p + (Y - Z1) * o;
    if (skip <= merge && skip <= keep) return false;
    const uint32_t oldL = L;
    const float oldZ0 = Z0, oldZ1 = Z1;
    // A tie goes to the merge: it records the coverage, and the kept option gives the
    // same depths (a tile filled row by row at one depth ends full).
    if (keep < merge) {
        Z0 = X;
        Z1 = (!P && !O) ? X : Y;
    } else {
        L = L | J;
        Z0 = U;
        // With a full mask no pixel reads layer1, so it follows layer0.
        if (!O) Z1 = U;
    }
    return L != oldL || Z0 != oldZ0 || Z1 != oldZ1;
}

bool TileRaster::RasterTriangles(const TileBuffers& tb, uint32_t firstRow, uint32_t endRow,
                                 const ScreenTriangle* tris, uint32_t count, uint32_t& pixels) {
    bool changed = false;
    endRow = std::min(endRow, tb.tileRows * 4);
    for (uint32_t i = 0; i < count; ++i) {
        TriangleSetupResult s;
        if (!TriangleSetup(tris[i], tb.tilesPerRow * 8, firstRow, endRow, s)) continue;
        EdgeWalker w[3];
        int64_t e[3];
        for (int k = 0; k < 3; ++k) {
            EdgeWalker::Init(w[k], s.e[k], s.stepX[k], s.stepY[k]);
            e[k] = s.e[k];
        }
        const int64_t width = s.x1 - s.x0;
        for (int32_t y = s.y0; y <= s.y1; ++y) {
            // A pixel counts when its centre is inside, so the offsets from the set-up play no
            // part here. Columns are relative to s.x0.
            int64_t start = 0, end = width;
            for (int k = 0; k < 3; ++k) {
                if (w[k].direction > 0) start = std::max(start, w[k].column);
                else if (w[k].direction < 0) end = std::min(end, w[k].column);
                else if (e[k] < 0) end = -1;
            }
            if (start <= end) {
                const int32_t sx = s.x0 + int32_t(start), ex = s.x0 + int32_t(end);
                const float D = s.z0 + (float(y) + 0.5f - s.py0) * s.dzdy;
                const uint32_t rowShift = 8 * (uint32_t(y) & 3);
                for (int32_t t = sx / 8; t <= ex / 8; ++t) {
                    const int32_t lo = std::max(8 * t, sx), hi = std::min(8 * t + 7, ex);
                    // Columns 5 to 9 in row 6 give 0xE00000 in the first tile and 0x030000 in the
                    // second.
                    const uint32_t J = ((uint32_t(1) << (hi - lo + 1)) - 1) << (lo - 8 * t) << rowShift;
                    // Depth is linear along the row, so the farther end bounds the whole piece.
                    const float K = std::max(D + (float(lo) + 0.5f - s.px0) * s.dzdx,
                                             D + (float(hi) + 0.5f - s.px0) * s.dzdx);
                    const size_t tile = size_t(uint32_t(y) / 4) * tb.tilesPerRow + uint32_t(t);
                    const uint32_t before = tb.masks[tile];
                    if (MergeTile(tb.masks[tile], tb.layer0[tile], tb.layer1[tile], J, K)) changed = true;
                    // Only newly set mask bits count; a piece that leaves the mask as it was adds
                    // nothing.
                    pixels += uint32_t(std::popcount(tb.masks[tile] & ~before));
                }
            }
            for (int k = 0; k < 3; ++k) {
                w[k].NextRow();
                e[k] += s.stepY[k];
            }
        }
    }
    return changed;
}

// For height 360 there are 90 tile rows: bands 0 and 1 get 12 (48 pixel rows), the others 11, and
// band 7 is [316, 360).
void TileBandRows(uint32_t height, uint32_t band, uint32_t& first, uint32_t& end) {
    const uint32_t rows = height / 4, per = rows / 8, extra = rows % 8;
    const uint32_t s = std::min(band, extra) + band * per;
    first = 4 * s;
    end = 4 * (s + per + (band < extra ? 1 : 0));
}

void TileRaster::RasterBand(const TileBuffers& tb, const OcclusionBin* bins, uint32_t band, uint64_t* useful,
                            uint32_t* candidatePixels, uint32_t candidateCount) {
    uint32_t first, end;
    TileBandRows(tb.height, band, first, end);
    if (end <= first || tb.tilesPerRow == 0) return;
    for (uint32_t k = 0; k < 4; ++k) {
        const OcclusionBin& bin = bins[k * 8 + band];
        const size_t total = bin.triangles.size();
        size_t at = 0;
        for (const TriangleRun& run : bin.runs) {
            const uint32_t count = uint32_t(std::min<size_t>(run.triangles, total - at));
            uint32_t pixels = 0;
            const bool changed = RasterTriangles(tb, first, end, bin.triangles.data() + at, count, pixels);
            if (changed && useful && run.candidate < 512) useful[run.candidate >> 6] |= uint64_t(1) << (run.candidate & 63);
            // Adds to the caller's totals, which are not reset here.
            if (candidatePixels && run.candidate < candidateCount) candidatePixels[run.candidate] += pixels;
            at += count;
        }
        uint32_t ignored = 0;
        if (at < total) RasterTriangles(tb, first, end, bin.triangles.data() + at, uint32_t(total - at), ignored);
    }
}

// With the mask empty, all pixels of the tile read value from layer1.
void TileRaster::FillTiles(const TileBuffers& tb, uint32_t firstTile, uint32_t endTile, float value) {
    std::fill(tb.layer0 + firstTile, tb.layer0 + endTile, value);
    std::fill(tb.layer1 + firstTile, tb.layer1 + endTile, value);
    std::fill(tb.masks + firstTile, tb.masks + endTile, 0u);
}

void TileRaster::ResolveBand(const TileBuffers& tb, float* depth, uint32_t band) {
    uint32_t first, end;
    TileBandRows(tb.height, band, first, end);
    for (uint32_t y = first; y < end && y < tb.height; ++y)
        for (uint32_t t = 0; t < tb.tilesPerRow; ++t) {
            const size_t tile = size_t(y / 4) * tb.tilesPerRow + t;
            const uint32_t r = (tb.masks[tile] >> (8 * (y & 3))) & 0xFF;
            // Tiles can reach past tb.width; those columns are dropped here.
            for (uint32_t c = 0; c < 8 && 8 * t + c < tb.width; ++c)
                depth[size_t(y) * tb.width + 8 * t + c] = (r >> c & 1) ? tb.layer0[tile] : tb.layer1[tile];
        }
}

}  // namespace Oskeldar::Quorvane
