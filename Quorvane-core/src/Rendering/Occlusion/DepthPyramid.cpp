/*
 * Decides whether bounds are hidden behind an already drawn depth buffer, where a larger depth is
 * farther away. DepthPyramid reduces the buffer to coarser levels that each keep the farthest
 * depth; Init comes first, then BuildLevels, then queries. OcclusionTestContext turns a box or
 * sphere into a pixel rectangle and a nearest depth, and calls it hidden when the farthest depth
 * in the rectangle is still nearer. Each approximation errs towards visible, and bounds that cross
 * the near limit or miss the screen are reported as not hidden.
 */
#include "Rendering/Occlusion/DepthPyramid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Oskeldar::Quorvane {

// Halving stops as soon as either side reaches 1, so 8x3 has two levels, 8x3 and 4x1.
uint32_t DepthPyramid::LevelCount(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return 0;
    uint32_t n = 1;
    while (n < kMaxLevels && width > 1 && height > 1) {
        width /= 2;
        height /= 2;
        ++n;
    }
    return n;
}

// Counted in floats, without level 0, which is the caller's own buffer. For 8x3 that is 4. It must
// agree with the way Init lays the levels out.
uint64_t DepthPyramid::StorageSize(uint32_t width, uint32_t height) {
    const uint32_t n = LevelCount(width, height);
    uint64_t total = 0;
    for (uint32_t k = 1; k < n; ++k) total += uint64_t(width >> k) * (height >> k);
    return total;
}

// The pyramid keeps both pointers and copies nothing, so depth and storage must outlive it, and
// storage needs StorageSize floats. Clearing first leaves a failed Init with a count of 0.
bool DepthPyramid::Init(DepthPyramid& p, float* depth, uint32_t width, uint32_t height, float* storage) {
    std::memset(&p, 0, sizeof(p));
    if (!depth || width == 0 || height == 0) return false;
    p.count = LevelCount(width, height);
    p.levels[0] = depth;
    p.widths[0] = width;
    p.heights[0] = height;
    float* at = storage;
    for (uint32_t k = 1; k < p.count; ++k) {
        p.widths[k] = p.widths[k - 1] / 2;
        p.heights[k] = p.heights[k - 1] / 2;
        // The writable pointer of a level; level 0 has none, since its depths are only read.
        p.storage[k] = at;
        p.levels[k] = at;
        at += size_t(p.widths[k]) * p.heights[k];
    }
    return true;
}

// Ascending order matters, because each level is reduced from the one before it.
void DepthPyramid::BuildLevels(DepthPyramid& p) {
    for (uint32_t k = 1; k < p.count; ++k) BuildLevel(p, k, 0, p.heights[k]);
}

// Rows of one level can be built in separate ranges, since each row writes only its own texels,
// provided the source rows below are finished. A source height of 5 gives 2 rows, and the last
// covers source rows 2 to 4. Dropping the odd row could lose a farther depth and hide something
// visible.
void DepthPyramid::BuildLevel(DepthPyramid& p, uint32_t k, uint32_t firstRow, uint32_t endRow) {
    if (k == 0 || k >= p.count) return;
    const float* src = p.levels[k - 1];
    float* dst = p.storage[k];
    const uint32_t sw = p.widths[k - 1], sh = p.heights[k - 1];
    const uint32_t w = p.widths[k], h = p.heights[k];
    endRow = std::min(endRow, h);
    for (uint32_t r = firstRow; r < endRow; ++r) {
        // The last row and column also take an odd source row or column left over.
        const uint32_t rowEnd = r == h - 1 ? sh : 2 * r + 2;
        for (uint32_t c = 0; c < w; ++c) {
            const uint32_t colEnd = c == w - 1 ? sw : 2 * c + 2;
            float m = -3.4e38f;
            for (uint32_t sr = 2 * r; sr < rowEnd; ++sr) {
                const float* line = src + size_t(sr) * sw;
                for (uint32_t sc = 2 * c; sc < colEnd; ++sc) m = std::max(m, line[sc]);
            }
            dst[size_t(r) * w + c] = m;
        }
    }
}

// Expects x0 <= x1 and y0 <= y1, in level 0 pixels and inclusive. The finest level where the
// rectangle spans at most two texels each way is used: x from 5 to 9 spans 5 texels, then 2..4,
// then 1..2, so level 2. The result may include depths outside the rectangle, which can only raise
// the maximum.
float DepthPyramid::MaxInRect(const DepthPyramid& p, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    if (p.count == 0) return -3.4e38f;
    // Used when no level is small enough, as for a long strip; the scan then simply visits more
    // texels.
    uint32_t k = p.count - 1;
    for (uint32_t l = 0; l < p.count; ++l) {
        // The clamp sends leftover pixels to the texel that absorbed them: in a width of 5, pixel
        // 4 shifts to 2 at level 1 and is clamped to 1, which covers columns 2 to 4.
        const uint32_t mx = p.widths[l] - 1, my = p.heights[l] - 1;
        const uint32_t dx = std::min(mx, x1 >> l) - std::min(mx, x0 >> l);
        const uint32_t dy = std::min(my, y1 >> l) - std::min(my, y0 >> l);
        if (dx < 2 && dy < 2) {
            k = l;
            break;
        }
    }
    const uint32_t mx = p.widths[k] - 1, my = p.heights[k] - 1;
    const uint32_t cx0 = std::min(mx, x0 >> k), cx1 = std::min(mx, x1 >> k);
    const uint32_t cy0 = std::min(my, y0 >> k), cy1 = std::min(my, y1 >> k);
    const float* level = p.levels[k];
    float m = -3.4e38f;
    for (uint32_t y = cy0; y <= cy1; ++y)
        for (uint32_t x = cx0; x <= cx1; ++x) m = std::max(m, level[size_t(y) * p.widths[k] + x]);
    return m;
}

bool ProjectedRect::WorthTesting(const ProjectedRect& rect, uint32_t subBoundCount, float fraction) {
    if (rect.straddlesNear || rect.offScreen) return false;
    if (subBoundCount < 8 || subBoundCount > 1024) return false;
    // Written as a negation so that a NaN fraction is refused too.
    if (!(fraction <= 0.7f)) return false;
    // Both ends are inclusive, so x from 10 to 13 is 4 pixels wide and a 4x4 rectangle just
    // passes. The 64-bit arithmetic avoids overflow.
    const uint64_t area = (uint64_t(rect.x1) - rect.x0 + 1) * (uint64_t(rect.y1) - rect.y0 + 1);
    return area >= 16;
}

void OcclusionTestContext::Build(OcclusionTestContext& c, const DepthPyramid* pyramid, const float m[16],
                                 float nearThreshold) {
    c.pyramid = pyramid;
    // The input is column-major; storing rows lets each clip coordinate be one dot product.
    for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col) c.rows[4 * r + col] = m[4 * col + r];
    for (int r = 0; r < 4; ++r) {
        const float* row = c.rows + 4 * r;
        c.rowNorms[r] = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
    }
    c.nearThreshold = nearThreshold;
    c.fastDepth = 0;
    c.depthC = c.depthK = 0;
    const float* r2 = c.rows + 8;
    const float* r3 = c.rows + 12;
    // When the z row's xyz part is a multiple of the w row's, z = C * w + K and depth is C + K /
    // w. Rows (0, 0, 1.001, -0.1001) and (0, 0, 1, 0) give C = 1.001 and K = -0.1001, so w = 0.1
    // has depth 0. A w row without xyz, as in an orthographic matrix, keeps the general path.
    const float s = r3[0] * r3[0] + r3[1] * r3[1] + r3[2] * r3[2];
    if (s > 1e-20f) {
        const float cc = (r2[0] * r3[0] + r2[1] * r3[1] + r2[2] * r3[2]) / s;
        const float rx = r2[0] - cc * r3[0], ry = r2[1] - cc * r3[1], rz = r2[2] - cc * r3[2];
        const float r2len = r2[0] * r2[0] + r2[1] * r2[1] + r2[2] * r2[2];
        if (rx * rx + ry * ry + rz * rz <= std::max(r2len, 1e-20f) * 1e-10f) {
            c.fastDepth = 1;
            c.depthC = cc;
            c.depthK = r2[3] - cc * r3[3];
        }
    }
}

// Bounds each clip coordinate separately as the centre's value plus or minus the half extents
// weighted by absolute coefficients. With x from 2 to 6 and a row of (0.5, 0, 0, 0) that is 2 plus
// or minus 1.
ClipBox ClipBoxFromAabb(const OcclusionTestContext& c, const float min[3], const float max[3]) {
    const float cx = (min[0] + max[0]) * 0.5f, cy = (min[1] + max[1]) * 0.5f, cz = (min[2] + max[2]) * 0.5f;
    const float hx = (max[0] - min[0]) * 0.5f, hy = (max[1] - min[1]) * 0.5f, hz = (max[2] - min[2]) * 0.5f;
    float lo[4], hi[4];
    for (int k = 0; k < 4; ++k) {
        const float* r = c.rows + 4 * k;
        const float v = r[0] * cx + r[1] * cy + r[2] * cz + r[3];
        const float e = std::fabs(r[0]) * hx + std::fabs(r[1]) * hy + std::fabs(r[2]) * hz;
        lo[k] = v - e;
        hi[k] = v + e;
    }
    return ClipBox{lo[0], hi[0], lo[1], hi[1], lo[2], hi[2], lo[3], hi[3]};
}

ProjectedRect OcclusionTestContext::ProjectClipBox(const OcclusionTestContext& c, const ClipBox& b) {
    ProjectedRect rect;
    // Past this check w is positive across the whole box, so the divisions below are well defined.
    const float limit = std::max(c.nearThreshold, 1e-6f);
    if (std::isnan(c.nearThreshold) || std::isnan(b.wMin) || limit >= b.wMin) {
        rect.straddlesNear = 1;
        return rect;
    }
    const float i0 = 1.0f / b.wMin, i1 = 1.0f / b.wMax;
    // A numerator may have either sign, so all four quotients are needed: x from -1 to 2 with w
    // from 1 to 4 gives -1, -0.25, 2 and 0.5.
    const float xs[4] = {b.xMin * i0, b.xMin * i1, b.xMax * i0, b.xMax * i1};
    const float ys[4] = {b.yMin * i0, b.yMin * i1, b.yMax * i0, b.yMax * i1};
    float xmin = xs[0], xmax = xs[0], ymin = ys[0], ymax = ys[0];
    for (int i = 1; i < 4; ++i) {
        xmin = std::min(xmin, xs[i]);
        xmax = std::max(xmax, xs[i]);
        ymin = std::min(ymin, ys[i]);
        ymax = std::max(ymax, ys[i]);
    }
    if (c.fastDepth) {
        // Depending on the sign of K, either end of the w range can be nearest. This is tighter
        // than the general path, which pairs z and w extremes that may not occur together.
        rect.nearestDepth = std::min(c.depthC + c.depthK * i0, c.depthC + c.depthK * i1);
    } else {
        rect.nearestDepth =
            std::min(std::min(b.zMin * i0, b.zMin * i1), std::min(b.zMax * i0, b.zMax * i1));
    }
    // A missing or empty pyramid has size 0, which makes the rectangle come out off screen below.
    const double W = c.pyramid ? c.pyramid->widths[0] : 0, H = c.pyramid ? c.pyramid->heights[0] : 0;
    const double c0 = std::floor(double((xmin * 0.5f + 0.5f) * float(W)));
    const double c1 = std::floor(double((xmax * 0.5f + 0.5f) * float(W)));
    // Row 0 is at the top, so the largest y gives the first row.
    const double r0 = std::floor(double((0.5f - ymax * 0.5f) * float(H)));
    const double r1 = std::floor(double((0.5f - ymin * 0.5f) * float(H)));
    // The negated comparisons also catch NaN coordinates.
    if (!(c1 >= 0) || !(c0 <= W - 1) || !(r1 >= 0) || !(r0 <= H - 1)) {
        rect.offScreen = 1;
        return rect;
    }
    // Clamping comes before the conversion, since turning a negative or too large double into
    // uint32_t is undefined.
    rect.x0 = uint32_t(std::max(c0, 0.0));
    rect.y0 = uint32_t(std::max(r0, 0.0));
    rect.x1 = uint32_t(std::min(c1, W - 1));
    rect.y1 = uint32_t(std::min(r1, H - 1));
    return rect;
}

ProjectedRect OcclusionTestContext::ProjectAabb(const OcclusionTestContext& c, const float min[3], const float max[3]) {
    return ProjectClipBox(c, ClipBoxFromAabb(c, min, max));
}

ProjectedRect OcclusionTestContext::ProjectSphere(const OcclusionTestContext& c, float x, float y, float z,
                                                  float radius) {
    // A negative or NaN radius becomes 0, a point.
    const float r = radius > 0 ? radius : 0;
    float lo[4], hi[4];
    for (int k = 0; k < 4; ++k) {
        const float* row = c.rows + 4 * k;
        const float v = row[0] * x + row[1] * y + row[2] * z + row[3];
        // A row's length times the radius is the furthest its value can move within the sphere.
        lo[k] = v - r * c.rowNorms[k];
        hi[k] = v + r * c.rowNorms[k];
    }
    return ProjectClipBox(c, ClipBox{lo[0], hi[0], lo[1], hi[1], lo[2], hi[2], lo[3], hi[3]});
}

bool OcclusionTestContext::IsHidden(const OcclusionTestContext& c, const ProjectedRect& rect) {
    if (rect.straddlesNear || rect.offScreen || !c.pyramid) return false;
    // Strictly less, so a surface at exactly the stored depth does not count as hidden.
    return DepthPyramid::MaxInRect(*c.pyramid, rect.x0, rect.y0, rect.x1, rect.y1) < rect.nearestDepth;
}

// Stops at the first sphere that is not hidden; if that is the third of ten, tested is 3. No
// spheres at all gives false, so an empty set is not culled.
bool OcclusionTestContext::AllSpheresHidden(const OcclusionTestContext& c, const float* xs, const float* ys,
                                            const float* zs, const float* radii, uint32_t count, uint32_t* tested) {
    if (tested) *tested = 0;
    if (count == 0) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (tested) *tested = i + 1;
        if (!IsHidden(c, ProjectSphere(c, xs[i], ys[i], zs[i], radii[i]))) return false;
    }
    return true;
}

// Indices are absolute into both arrays, so disjoint ranges can be tested separately. A box is min
// xyz, then max xyz. Results are 0 for not testable, 1 for not hidden and 2 for hidden.
void OcclusionTestContext::TestBoxes(const OcclusionTestContext& c, const float* boxes, uint64_t first, uint64_t end,
                                     uint8_t* results) {
    for (uint64_t i = first; i < end; ++i) {
        const float* b = boxes + 6 * i;
        const ProjectedRect rect = ProjectAabb(c, b, b + 3);
        if (rect.straddlesNear || rect.offScreen || !c.pyramid)
            results[i] = 0;
        else
            results[i] = DepthPyramid::MaxInRect(*c.pyramid, rect.x0, rect.y0, rect.x1, rect.y1) < rect.nearestDepth
                             ? 2
                             : 1;
    }
}

// Hidden boxes become inverted ones, min above max, instead of being removed, so each box keeps
// its index. The output needs room for 6 * count floats and must not overlap the input, because of
// memcpy.
uint64_t WriteHiddenBoxes(const uint8_t* results, const float* boxes, uint64_t count, float* out) {
    static const float kInverted[6] = {1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
    uint64_t hidden = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (results[i] == 2) {
            std::memcpy(out + 6 * i, kInverted, sizeof(kInverted));
            ++hidden;
        } else {
            std::memcpy(out + 6 * i, boxes + 6 * i, 6 * sizeof(float));
        }
    }
    return hidden;
}

}  // namespace Oskeldar::Quorvane
