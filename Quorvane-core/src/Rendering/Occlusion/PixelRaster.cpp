/*
 * Rasterises occluder triangles into one horizontal band of a depth buffer at a time. RasterBand
 * walks the band's four bins run by run, picks a Fill variant by which layers exist and, when
 * there is a touched layer, calls MergeOccluder to consume the run's marks before the next run
 * writes its own. Triangles left over after the runs go through RasterRemainder without an
 * occluder id. SeamFill is a later pass over the layers the fills leave behind, so ClearRows has
 * to reset those layers before they are used for a new picture.
 */
#include "Rendering/Occlusion/PixelRaster.h"

#include <algorithm>
#include <cmath>

namespace Oskeldar::Quorvane {

// Corners are in 1/16 pixel, so a is twice the area in 1/256 pixel squared. Corners (0,0), (64,0),
// (0,64) give a = 4096 and, in a large enough buffer, a box of 0..4 both ways. At pixel (0,0) the
// edge values are 512, 3072, 512 against offsets 512, 1024, 512, so its square is wholly inside.
bool TriangleSetup(const ScreenTriangle& t, uint32_t width, uint32_t firstRow, uint32_t endRow,
                   TriangleSetupResult& o) {
    const int64_t X0 = t.x0, Y0 = t.y0, X1 = t.x1, Y1 = t.y1, X2 = t.x2, Y2 = t.y2;
    const int64_t a = (Y2 - Y0) * (X1 - X0) - (Y1 - Y0) * (X2 - X0);
    // The depth slopes below divide by a, so a zero area has to leave here.
    if (a <= 0 || width == 0 || endRow <= firstRow) return false;
    // The shift rounds down for negative coordinates too: -1 falls in pixel -1 before the clamp,
    // not in pixel 0. Both ends of the box are inclusive.
    o.x0 = std::max<int32_t>(int32_t(std::min({X0, X1, X2}) >> 4), 0);
    o.x1 = std::min<int32_t>(int32_t(std::max({X0, X1, X2}) >> 4), int32_t(width) - 1);
    o.y0 = std::max<int32_t>(int32_t(std::min({Y0, Y1, Y2}) >> 4), int32_t(firstRow));
    o.y1 = std::min<int32_t>(int32_t(std::max({Y0, Y1, Y2}) >> 4), int32_t(endRow) - 1);
    // The box fields are already written at this point, so the result is meaningful only when true
    // is returned.
    if (o.x1 < o.x0 || o.y1 < o.y0) return false;
    // Half a pixel is 8 units, so an edge value changes by at most 8 * (|dx| + |dy|) between a
    // pixel's centre and its corners. A value of at least the offset puts the whole square inside
    // the edge; one below minus the offset puts it wholly outside.
    o.offset[0] = (std::llabs(Y0 - Y1) + std::llabs(X1 - X0)) * 8;
    o.offset[1] = (std::llabs(Y1 - Y2) + std::llabs(X2 - X1)) * 8;
    o.offset[2] = (std::llabs(X0 - X2) + std::llabs(Y2 - Y0)) * 8;
    const int64_t X = 16 * int64_t(o.x0) + 8, Y = 16 * int64_t(o.y0) + 8;
    o.e[0] = (X1 - X0) * (Y - Y0) - (X - X0) * (Y1 - Y0);
    o.e[1] = (X2 - X1) * (Y - Y1) - (X - X1) * (Y2 - Y1);
    o.e[2] = (X0 - X2) * (Y - Y2) - (X - X2) * (Y0 - Y2);
    o.stepX[0] = 16 * (Y0 - Y1);
    o.stepX[1] = 16 * (Y1 - Y2);
    o.stepX[2] = 16 * (Y2 - Y0);
    o.stepY[0] = 16 * (X1 - X0);
    o.stepY[1] = 16 * (X2 - X1);
    o.stepY[2] = 16 * (X0 - X2);
    const float px0 = float(X0) / 16, py0 = float(Y0) / 16, px1 = float(X1) / 16, py1 = float(Y1) / 16,
                px2 = float(X2) / 16, py2 = float(Y2) / 16;
    const float z0 = t.z0, z1 = t.z1, z2 = t.z2;
    // Positions are in pixels here while a is in 1/256 pixel squared; the factor 256 turns the
    // slopes into depth per pixel.
    o.dzdx = ((py2 - py0) * (z1 - z0) - (py1 - py0) * (z2 - z0)) * 256.0f / float(a);
    o.dzdy = ((px1 - px0) * (z2 - z0) - (px2 - px0) * (z1 - z0)) * 256.0f / float(a);
    o.z = z0 + (float(o.x0) + 0.5f - px0) * o.dzdx + (float(o.y0) + 0.5f - py0) * o.dzdy;
    // Largest rise of the plane from a pixel's centre to a corner. Fill adds it to the centre
    // depth to get the farthest depth over the square.
    o.halfSpread = (std::fabs(o.dzdx) + std::fabs(o.dzdy)) * 0.5f;
    o.px0 = px0;
    o.py0 = py0;
    o.z0 = z0;
    return true;
}

void PixelLayers::ClearRows(uint32_t width, uint32_t firstRow, uint32_t endRow) const {
    // Without partial and flags nothing is cleared, not even ids or touched.
    if (!partial || !flags || endRow <= firstRow) return;
    const size_t from = size_t(firstRow) * width, to = size_t(endRow) * width;
    std::fill(partial + from, partial + to, kLowestFloat);
    std::fill(flags + from, flags + to, uint8_t(0));
    // The lowest float lets the first depth written win the later max.
    if (touched) std::fill(touched + from, touched + to, kLowestFloat);
    if (ids) std::fill(ids + from, ids + to, uint16_t(0xFFFF));
}

namespace {

// One body for the six kernels; the switches are compile-time so the inner loop carries
// no test for what a member does not need.
template <bool kLayers, bool kTouched, bool kTracked, bool kDirty>
uint8_t Fill(const PixelRaster::Band& band, const ScreenTriangle* tris, uint32_t n, const PixelLayers& l,
             uint16_t id, DirtyBox* box) {
    uint8_t changed = 0;
    const size_t w = band.width;
    for (uint32_t i = 0; i < n; ++i) {
        TriangleSetupResult s;
        if (!TriangleSetup(tris[i], band.width, band.firstRow, band.endRow, s)) continue;
        // The box grows by the clipped pixel box whether or not its pixels get covered, so it may
        // exceed the marked area but never falls short of it.
        if constexpr (kDirty) {
            box->v[0] = std::min(box->v[0], uint32_t(s.x0));
            box->v[1] = std::max(box->v[1], uint32_t(s.x1));
            box->v[2] = std::min(box->v[2], uint32_t(s.y0));
            box->v[3] = std::max(box->v[3], uint32_t(s.y1));
        }
        // Bit k set marks edge k as internal, which relaxes the silhouette and interior tests
        // below for that edge.
        const uint8_t internal = tris[i].flags;
        int64_t rowE[3] = {s.e[0], s.e[1], s.e[2]};
        float zr = s.z + s.halfSpread;
        for (int32_t y = s.y0; y <= s.y1; ++y) {
            int64_t e0 = rowE[0], e1 = rowE[1], e2 = rowE[2];
            const size_t row = size_t(y) * w;
            for (int32_t x = s.x0; x <= s.x1; ++x) {
                const float z = zr + float(x - s.x0) * s.dzdx;
                const size_t p = row + size_t(x);
                // With the triangle from TriangleSetup, edge 1 runs 3072, 2048, 1024, 0, -1024
                // along row 0 against an offset of 1024: pixels 0 to 2 are full, pixel 3 has its
                // centre on the edge and pixel 4 is only touched.
                if (e0 >= s.offset[0] && e1 >= s.offset[1] && e2 >= s.offset[2]) {
                    // Strict, so drawing an equal depth again does not report a change.
                    if (band.depth[p] > z) {
                        band.depth[p] = z;
                        if constexpr (kTracked) changed = 1;
                    }
                    if constexpr (kLayers) {
                        l.flags[p] |= 0x03;
                        // An id marks a centre this occluder covered; the seam fill needs it.
                        if (l.ids) l.ids[p] = id;
                    }
                    if constexpr (kTouched) {
                        // Full covers count too: touched must hold the farthest depth of the run
                        // over this pixel, or a merge could take one that is too near.
                        l.touched[p] = std::max(l.touched[p], z);
                        l.flags[p] |= 0x18;
                    }
                } else if constexpr (kLayers) {
                    if (e0 >= -s.offset[0] && e1 >= -s.offset[1] && e2 >= -s.offset[2]) {
                        l.partial[p] = std::max(l.partial[p], z);
                        const bool centre = e0 >= 0 && e1 >= 0 && e2 >= 0;
                        const int64_t ev[3] = {e0, e1, e2};
                        uint8_t bits;
                        if constexpr (kTouched) {
                            l.touched[p] = std::max(l.touched[p], z);
                            bits = centre ? 0x19 : 0x08;
                            // A non-internal edge that cuts the square marks a silhouette, and
                            // MergeOccluder then leaves the depth alone, because the area past
                            // that edge is not covered by a neighbouring triangle.
                            for (int k = 0; k < 3; ++k)
                                if (!(internal & (1u << k)) && ev[k] < s.offset[k]) bits |= 0x20;
                        } else {
                            bits = centre ? 0x01 : 0x00;
                        }
                        // Interior needs the centre inside the internal edges and the whole square
                        // inside the others. Offsets are never negative, so the centre is covered
                        // whenever the id is written here.
                        bool interior = true;
                        for (int k = 0; k < 3; ++k)
                            interior = interior && ev[k] >= ((internal & (1u << k)) ? 0 : s.offset[k]);
                        if (interior) {
                            bits |= 0x04;
                            if (l.ids) l.ids[p] = id;
                        }
                        l.flags[p] |= bits;
                    }
                }
                e0 += s.stepX[0];
                e1 += s.stepX[1];
                e2 += s.stepX[2];
            }
            for (int k = 0; k < 3; ++k) rowE[k] += s.stepY[k];
            zr += s.dzdy;
        }
    }
    return changed;
}

// Ids from 512 up, 0xFFFF included, are dropped. Id 130 sets bit 2 of word 2.
void SetUseful(uint64_t* useful, uint32_t id) {
    if (useful && id < 512) useful[id >> 6] |= uint64_t(1) << (id & 63);
}

}  // namespace

// The layered kernels write partial and flags, and the seam kernels touched as well, without a
// null test; only ids is optional. RasterBand and RasterRemainder check the layers before choosing
// a kernel.
uint8_t PixelRaster::FillSeamTracked(const Band& b, const ScreenTriangle* t, uint32_t n, const PixelLayers& l,
                                     uint16_t id, DirtyBox& box) {
    return Fill<true, true, true, true>(b, t, n, l, id, &box);
}
uint8_t PixelRaster::FillLayeredTracked(const Band& b, const ScreenTriangle* t, uint32_t n, const PixelLayers& l,
                                        uint16_t id) {
    return Fill<true, false, true, false>(b, t, n, l, id, nullptr);
}
// The empty layers and the null box are never dereferenced, because the branches that use them are
// compiled out.
uint8_t PixelRaster::FillDepthTracked(const Band& b, const ScreenTriangle* t, uint32_t n) {
    return Fill<false, false, true, false>(b, t, n, PixelLayers{}, 0xFFFF, nullptr);
}
void PixelRaster::FillSeam(const Band& b, const ScreenTriangle* t, uint32_t n, const PixelLayers& l, uint16_t id,
                           DirtyBox& box) {
    Fill<true, true, false, true>(b, t, n, l, id, &box);
}
void PixelRaster::FillLayered(const Band& b, const ScreenTriangle* t, uint32_t n, const PixelLayers& l,
                              uint16_t id) {
    Fill<true, false, false, false>(b, t, n, l, id, nullptr);
}
void PixelRaster::FillDepth(const Band& b, const ScreenTriangle* t, uint32_t n) {
    Fill<false, false, false, false>(b, t, n, PixelLayers{}, 0xFFFF, nullptr);
}

// Lowers depth where triangles of a run cover a pixel together but not alone. Two that share an
// internal edge through a pixel, with farthest depths 0.40 and 0.42, leave 0.42 in touched; if one
// covers the centre and no silhouette edge cuts the square, a depth of 1.0 becomes 0.42.
uint32_t PixelRaster::MergeOccluder(const Band& b, const PixelLayers& l, const DirtyBox& box) {
    // A box that no triangle has grown still has its minimum above its maximum, so an empty run
    // ends here.
    if (!l.flags || !l.touched || box.v[0] > box.v[1] || box.v[2] > box.v[3]) return 0;
    const uint32_t y0 = std::max(box.v[2], b.firstRow), y1 = std::min(box.v[3] + 1, b.endRow);
    const uint32_t x1 = std::min(box.v[1], b.width - 1);
    uint32_t count = 0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = box.v[0]; x <= x1; ++x) {
            const size_t p = size_t(y) * b.width + x;
            const uint8_t old = l.flags[p];
            if (!(old & 0x38)) continue;
            // The run bits and the touched depth are reset even when the depth is not taken;
            // otherwise the next occluder would inherit them. The low three bits stay for
            // SeamFill.
            l.flags[p] = uint8_t(old & ~0x38);
            const float v = l.touched[p];
            l.touched[p] = kLowestFloat;
            if ((old & 0x10) && !(old & 0x20) && v < 1.0f && v < b.depth[p]) {
                b.depth[p] = v;
                ++count;
            }
        }
    return count;
}

// For 1083 rows, per is 135 and extra is 3: band 2 gets [272, 408), band 3 gets [408, 543) and
// band 7 ends at 1083, so the bands meet without gap or overlap.
void PixelBandRows(uint32_t height, uint32_t band, uint32_t& first, uint32_t& end) {
    const uint32_t per = height / 8, extra = height % 8;
    first = std::min(band, extra) + band * per;
    end = first + per + (band < extra ? 1 : 0);
}

// Handles the leftover triangles as one occluder with id 0xFFFF: they can lower depth and merge
// with each other, but SeamFill skips pixels that carry this id.
void PixelRaster::RasterRemainder(float* depth, uint32_t width, uint32_t firstRow, uint32_t endRow,
                                  const ScreenTriangle* t, uint32_t n, const PixelLayers& l, uint32_t& outPixels) {
    const Band b{depth, width, firstRow, endRow};
    if (l.partial && l.flags && l.touched) {
        DirtyBox box;
        FillSeam(b, t, n, l, 0xFFFF, box);
        outPixels += MergeOccluder(b, l, box);
    } else if (l.partial && l.flags) {
        FillLayered(b, t, n, l, 0xFFFF);
    } else {
        FillDepth(b, t, n);
    }
}

void PixelRaster::RasterBand(float* depth, uint32_t width, uint32_t height, const OcclusionBin* bins, uint32_t band,
                             uint64_t* useful, const PixelLayers& l, uint32_t& outPixels) {
    uint32_t s, e;
    PixelBandRows(height, band, s, e);
    if (e <= s || width == 0) return;
    const Band b{depth, width, s, e};
    const bool layers = l.partial && l.flags, touched = layers && l.touched;
    for (uint32_t k = 0; k < 4; ++k) {
        const OcclusionBin& bin = bins[k * 8 + band];
        const ScreenTriangle* tris = bin.triangles.data();
        const size_t total = bin.triangles.size();
        size_t at = 0;
        for (const TriangleRun& run : bin.runs) {
            // A run longer than the stored triangles is cut short. at never exceeds total, so the
            // subtraction cannot wrap.
            const uint32_t count = uint32_t(std::min<size_t>(run.triangles, total - at));
            uint8_t changed = 0;
            uint32_t merged = 0;
            if (touched) {
                DirtyBox box;
                // Without a useful bitset the untracked kernel runs and the comma expression
                // supplies the 0.
                changed = useful ? FillSeamTracked(b, tris + at, count, l, run.candidate, box)
                                 : (FillSeam(b, tris + at, count, l, run.candidate, box), 0);
                merged = MergeOccluder(b, l, box);
                // Counts pixels lowered by the merge, not those a fill wrote directly.
                outPixels += merged;
            } else if (layers) {
                changed = useful ? FillLayeredTracked(b, tris + at, count, l, run.candidate)
                                 : (FillLayered(b, tris + at, count, l, run.candidate), 0);
            } else {
                changed = useful ? FillDepthTracked(b, tris + at, count) : (FillDepth(b, tris + at, count), 0);
            }
            // A merge can lower depth where the fill itself changed nothing, so either one marks
            // the occluder as useful.
            if (changed || merged) SetUseful(useful, run.candidate);
            at += count;
        }
        if (at < total) RasterRemainder(depth, width, s, e, tris + at, uint32_t(total - at), l, outPixels);
    }
}

// Neighbours are read through flags and ids, which this pass does not write, so the scan order
// does not matter. The rows just outside the range are read as well, so their fills must be
// finished first.
uint32_t SeamFill(float* depth, uint32_t width, uint32_t height, uint32_t firstRow, uint32_t endRow,
                  const PixelLayers& l, uint64_t* useful) {
    // Only a crack inside one occluder is closed: its pixel and all eight neighbours must
    // carry that occluder's id (an id is written only where the occluder covered the
    // centre). Between two occluders the flags cannot tell a real crack narrower than a
    // pixel from a seam, so without ids nothing is filled.
    if (!l.partial || !l.flags || !l.ids || width == 0 || height == 0) return 0;
    endRow = std::min(endRow, height);
    uint32_t count = 0;
    for (uint32_t y = firstRow; y < endRow; ++y) {
        // At the border the pixel's own row or column stands in for the neighbour that does not
        // exist.
        const uint32_t up = y == 0 ? 0 : y - 1, down = y + 1 >= height ? height - 1 : y + 1;
        for (uint32_t x = 0; x < width; ++x) {
            const size_t p = size_t(y) * width + x;
            const uint16_t id = l.ids[p];
            if (depth[p] < 1.0f || !(l.flags[p] & 0x04) || id == 0xFFFF) continue;
            const uint32_t left = x == 0 ? 0 : x - 1, right = x + 1 >= width ? width - 1 : x + 1;
            bool all = true;
            for (uint32_t r : {up, y, down})
                for (uint32_t c : {left, x, right}) {
                    const size_t q = size_t(r) * width + c;
                    all = all && (l.flags[q] & 0x01) && l.ids[q] == id;
                }
            if (!all) continue;
            // partial holds the farthest depth of the triangles that cut this pixel, so the filled
            // value stays conservative.
            depth[p] = std::min(l.partial[p], 1.0f);
            ++count;
            SetUseful(useful, id);
        }
    }
    return count;
}

}  // namespace Oskeldar::Quorvane
