#pragma once
// The occludee side of the software occlusion culler: a max-depth pyramid over the
// occluder depth buffer, and the test context that projects world boxes and spheres to a
// pixel rectangle with a nearest depth. A bound is hidden when its nearest depth lies
// strictly beyond the largest occluder depth anywhere in its rectangle; a bound that
// reaches the near threshold or leaves the screen is never hidden.
//
// Depth is z/w: larger is farther, 1.0 is the cleared value; clip w is the view depth.
// Building writes; projecting and testing only read, from any number of threads.
#include <cstdint>

namespace Oskeldar::Quorvane {

struct DepthPyramid {
    static constexpr uint32_t kMaxLevels = 16;
    const float* levels[kMaxLevels];
    float* storage[kMaxLevels];  // null for level 0, which is the depth buffer itself
    uint32_t widths[kMaxLevels];
    uint32_t heights[kMaxLevels];
    uint32_t count;

    // False (record zeroed) without a buffer or with a zero side. storage must hold
    // StorageSize(width, height) floats.
    static bool Init(DepthPyramid& p, float* depth, uint32_t width, uint32_t height, float* storage);
    // Floats for levels 1 to count - 1 together.
    static uint64_t StorageSize(uint32_t width, uint32_t height);
    static uint32_t LevelCount(uint32_t width, uint32_t height);
    static void BuildLevels(DepthPyramid& p);
    // Rows [firstRow, min(endRow, height)) of level k from level k - 1.
    static void BuildLevel(DepthPyramid& p, uint32_t k, uint32_t firstRow, uint32_t endRow);
    // Largest depth over the level-0 rectangle, read at the first level where it spans at
    // most two texels each way.
    static float MaxInRect(const DepthPyramid& p, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1);
};

// Clip-space intervals of a bound.
struct ClipBox {
    float xMin, xMax, yMin, yMax, zMin, zMax, wMin, wMax;
};

struct ProjectedRect {
    uint8_t straddlesNear = 0;
    uint8_t offScreen = 0;
    uint32_t x0 = 0, y0 = 0;  // inclusive level-0 pixel bounds, y0 the top row
    uint32_t x1 = 0xFFFFFFFFu, y1 = 0xFFFFFFFFu;
    float nearestDepth = 0;

    // Whether a draw's sub-spheres are worth testing once its own bound was visible.
    static bool WorthTesting(const ProjectedRect& rect, uint32_t subBoundCount, float fraction);
};

struct OcclusionTestContext {
    const DepthPyramid* pyramid = nullptr;
    float rows[16] = {};  // row r at 4r: clip = row . (x, y, z, 1)
    float rowNorms[4] = {};
    uint8_t fastDepth = 0;  // clip z = C * clip w + K
    float depthC = 0, depthK = 0;
    float nearThreshold = 0;

    static void Build(OcclusionTestContext& c, const DepthPyramid* pyramid, const float columnMajor[16],
                      float nearThreshold);
    static ProjectedRect ProjectClipBox(const OcclusionTestContext& c, const ClipBox& box);
    static ProjectedRect ProjectAabb(const OcclusionTestContext& c, const float min[3], const float max[3]);
    static ProjectedRect ProjectSphere(const OcclusionTestContext& c, float x, float y, float z, float radius);
    static bool IsHidden(const OcclusionTestContext& c, const ProjectedRect& rect);
    // True when every sphere is hidden; tested counts the spheres looked at, the one that
    // stopped the walk included.
    static bool AllSpheresHidden(const OcclusionTestContext& c, const float* xs, const float* ys, const float* zs,
                                 const float* radii, uint32_t count, uint32_t* tested);
    // boxes: 6 floats each (min xyz, max xyz). results: 0 not testable, 1 visible, 2 hidden.
    static void TestBoxes(const OcclusionTestContext& c, const float* boxes, uint64_t first, uint64_t end,
                          uint8_t* results);
};

ClipBox ClipBoxFromAabb(const OcclusionTestContext& c, const float min[3], const float max[3]);

// Hidden boxes become the inverted box (1e30 .. -1e30), which contains no point; the rest
// are copied bit for bit. Returns the hidden count.
uint64_t WriteHiddenBoxes(const uint8_t* results, const float* boxes, uint64_t count, float* out);

}  // namespace Oskeldar::Quorvane
