// A view's per-frame buffers and its finish job without the store: buffer sizes per
// profile, the statistics reset, and FinishJob's pyramid, occludee results and hidden
// boxes on a depth buffer filled here, with the reused-frame path keeping the levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Rendering/Occlusion/OcclusionCuller.h"
#include "Rendering/Occlusion/OcclusionTestMath.h"

using namespace Oskeldar::Quorvane;

namespace {

TEST(OcclusionViewBuffers, SizedPerProfile) {
    OcclusionView v;
    v.width = 256;
    v.height = 144;
    v.PrepareBuffers(false);
    const size_t px = 256 * 144;
    EXPECT_EQ(v.depth.size(), px);
    EXPECT_EQ(v.depth[px - 1], 1.0f);
    EXPECT_EQ(v.partialLayer.size(), px);
    EXPECT_EQ(v.pixelFlags.size(), px);
    EXPECT_EQ(v.occluderIds.size(), px);
    EXPECT_EQ(v.touchedLayer.size(), px);
    EXPECT_EQ(v.layerPointers[0], v.partialLayer.data());
    EXPECT_EQ(v.layerPointers[2], v.occluderIds.data());
    EXPECT_EQ(v.pyramidStorage.size(), 12282u);
    EXPECT_EQ(v.emitScratch.size(), 4u);
    EXPECT_EQ(v.bandUseful.size(), 8u);
    EXPECT_EQ(v.bandUseful[7].size(), 8u);  // 512 bits
    EXPECT_EQ(v.seamTime.size(), 8u);

    v.width = 680;
    v.height = 384;
    v.PrepareBuffers(true);
    EXPECT_TRUE(v.partialLayer.empty());
    EXPECT_EQ(v.layerPointers[0], nullptr);
    EXPECT_EQ(v.tilesPerRow, 85u);
    EXPECT_EQ(v.tileRows, 96u);
    EXPECT_EQ(v.tileLayer0.size(), 85u * 96u);
    EXPECT_EQ(v.tileMasks.size(), 85u * 96u);
    EXPECT_EQ(v.tileLayer1[0], 1.0f);
    EXPECT_EQ(v.pyramidStorage.size(), DepthPyramid::StorageSize(680, 384));

    v.candidates.resize(5);
    v.bins.clear();
    v.rasterPixels[3] = 9;
    v.emitTime[2] = 9;
    v.seamTime[1] = 9;
    v.ResetStats();
    EXPECT_EQ(v.bins.size(), 32u);
    EXPECT_EQ(v.bandCandidatePixels.size(), 40u);
    EXPECT_EQ(v.candidatePixels.size(), 5u);
    EXPECT_EQ(v.rasterPixels[3], 0u);
    EXPECT_EQ(v.emitTime[2], 0u);
    EXPECT_EQ(v.seamTime[1], 0u);
    v.bins[4].runs.push_back({1, 2});
    v.ResetStats();
    EXPECT_TRUE(v.bins[4].runs.empty());
}

TEST(OcclusionViewBuffers, TakeOccludeesCopiesTheSet) {
    OcclusionView v;
    const float boxes[12] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    const char* name = "Boxes";
    v.TakeOccludees({name, boxes, 2});
    EXPECT_EQ(v.occludeeCount, 2u);
    ASSERT_EQ(v.occludeeSets.size(), 1u);
    EXPECT_EQ(v.occludeeSets[0].name, name);
    EXPECT_EQ(v.occludeeSets[0].count, 2u);
    EXPECT_EQ(std::memcmp(v.occludeeBoxes.data(), boxes, sizeof(boxes)), 0);
    v.TakeOccludees({name, nullptr, 2});
    EXPECT_EQ(v.occludeeCount, 0u);
    EXPECT_TRUE(v.occludeeSets.empty());
}

TEST(OcclusionViewBuffers, FinishJobTestsOccludeesAgainstTheBuffer) {
    OcclusionTest::Camera cam = OcclusionTest::Perspective(1.0f, 16.0f / 9, 0.5f, 500);
    OcclusionView v;
    v.width = 64;
    v.height = 36;
    v.PrepareBuffers(false);
    std::memcpy(v.columnMajor, cam.m, sizeof(v.columnMajor));
    v.nearThreshold = 2;
    // An occluder at view depth 10 over the left half of the screen.
    const float wall = cam.m[10] + cam.m[14] / 10;
    for (uint32_t y = 0; y < 36; ++y)
        for (uint32_t x = 0; x < 32; ++x) v.depth[y * 64 + x] = wall;
    v.bandUseful[2][1] = 0x10;
    v.emitted[0] = 3;
    v.emitted[3] = 4;
    const float boxes[] = {-8, -1, 40, -6, 1, 42,   // behind the wall on the left: hidden
                           6, -1, 40, 8, 1, 42,     // on the right: visible
                           -1, -1, 1, 1, 1, 5,      // reaches the near threshold
                           -5, -1, 5, -4, 1, 6};    // in front of the wall
    v.TakeOccludees({"Set", boxes, 4});
    v.reused = 0;
    FinishJob(&v).Execute();
    EXPECT_EQ(v.contextReady, 1);
    EXPECT_EQ(v.results, (std::vector<uint8_t>{2, 1, 0, 1}));
    EXPECT_EQ(v.hiddenCount, 1u);
    EXPECT_EQ(v.hiddenBoxes[0], 1e30f);
    EXPECT_EQ(v.hiddenBoxes[3], -1e30f);
    EXPECT_EQ(std::memcmp(&v.hiddenBoxes[6], &boxes[6], 18 * sizeof(float)), 0);
    EXPECT_EQ(v.usefulUnion[1], 0x10u);
    EXPECT_EQ(v.emittedTotal, 7u);
    EXPECT_EQ(v.context.pyramid, &v.pyramid);

    // A reused frame keeps last frame's levels: clearing the buffer alone changes nothing
    // the coarse levels answer, while a full frame sees the cleared buffer.
    std::fill(v.depth.begin(), v.depth.end(), 1.0f);
    v.reused = 1;
    FinishJob(&v).Execute();
    EXPECT_EQ(v.pyramidStorage[0], wall);
    v.reused = 0;
    FinishJob(&v).Execute();
    EXPECT_EQ(v.hiddenCount, 0u);
    EXPECT_EQ(v.pyramidStorage[0], 1.0f);
}

}  // namespace
