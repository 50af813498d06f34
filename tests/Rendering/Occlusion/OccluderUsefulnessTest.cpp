// Occluder usefulness: idle occluders are disabled after 30 frames, retested two at a time
// every 30 frames with a still camera, re-enabled by a move or a turn, forgotten after 600
// unseen frames in the sweep one frame in 256; and the once-per-frame wait's publication.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Rendering/Occlusion/OcclusionCuller.h"

using namespace Oskeldar::Quorvane;

namespace {

const float kOrigin[3] = {0, 0, 0};
const float kForward[3] = {0, 0, 1};
const uint64_t kNone[8] = {};

// One frame as the culler runs it: begin, collect (Skips), report after the raster.
std::vector<uint64_t> Frame(OccluderUsefulness& u, uint64_t f, const std::vector<uint64_t>& ids,
                            const uint64_t* useful = kNone, const float* p = kOrigin, const float* d = kForward) {
    u.BeginFrame(f, p, d);
    std::vector<uint64_t> drawn;
    for (uint64_t id : ids)
        if (!u.Skips(id)) drawn.push_back(id);
    u.Report(drawn, useful);
    return drawn;
}

TEST(OccluderUsefulness, IdleOccluderDisabledAtThirtyAndSkippedAfter) {
    OccluderUsefulness u;
    const uint64_t useful0[8] = {1, 0, 0, 0, 0, 0, 0, 0};  // candidate 0 always helps
    for (uint64_t f = 100; f < 130; ++f) {
        const auto drawn = Frame(u, f, {7, 9}, useful0);
        EXPECT_EQ(drawn.size(), 2u) << f;
        EXPECT_EQ(u.map[9].disabled, 0) << f;
    }
    // f - 100 reaches 30 at frame 130: disabled there, skipped from 131 on.
    EXPECT_EQ(Frame(u, 130, {7, 9}, useful0).size(), 2u);
    EXPECT_EQ(u.map[9].disabled, 1);
    EXPECT_EQ(u.map[7].disabled, 0);
    EXPECT_EQ(u.disabledCount, 1u);
    // The still camera's last retest batch was chosen at frame 130, so 131 retests nothing.
    EXPECT_EQ(Frame(u, 131, {7, 9}, useful0), (std::vector<uint64_t>{7}));
}

TEST(OccluderUsefulness, StillCameraRetestsTwoEveryThirtyFrames) {
    OccluderUsefulness u;
    std::vector<uint64_t> ids;
    for (uint64_t id = 1; id <= 6; ++id) ids.push_back(id);
    Frame(u, 0, ids);
    for (uint64_t f = 1; f <= 30; ++f) Frame(u, f, ids);
    ASSERT_EQ(u.disabledCount, 6u);
    // Frame 30 chose a batch; frames 31 to 59 reuse nothing and retest nobody.
    for (uint64_t f = 31; f < 60; ++f) EXPECT_TRUE(Frame(u, f, ids).empty()) << f;
    EXPECT_EQ(Frame(u, 60, ids), (std::vector<uint64_t>{1, 2}));
    for (uint64_t f = 61; f < 90; ++f) EXPECT_TRUE(Frame(u, f, ids).empty()) << f;
    EXPECT_EQ(Frame(u, 90, ids), (std::vector<uint64_t>{3, 4}));
    // A retest that proves useful is enabled again.
    const uint64_t first[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Frame(u, 120, ids, first), (std::vector<uint64_t>{5, 6}));
    EXPECT_EQ(u.map[5].disabled, 0);
    EXPECT_EQ(u.map[6].disabled, 1);
    EXPECT_EQ(u.disabledCount, 5u);
}

TEST(OccluderUsefulness, MoveOrTurnReEnables) {
    const float turn3[3] = {std::sin(3.0f * 3.14159265f / 180), 0, std::cos(3.0f * 3.14159265f / 180)};
    struct Case {
        const char* name;
        float position[3];
        const float* direction;
        bool enabled;
    };
    const Case cases[] = {
        {"move 0.6", {0.6f, 0, 0}, kForward, true},
        {"move 0.5", {0.5f, 0, 0}, kForward, false},
        {"turn 3 degrees", {0, 0, 0}, turn3, true},
    };
    for (const Case& c : cases) {
        OccluderUsefulness u;
        for (uint64_t f = 0; f <= 30; ++f) Frame(u, f, {1, 2, 3});
        ASSERT_EQ(u.disabledCount, 3u) << c.name;
        u.BeginFrame(31, c.position, c.direction);
        EXPECT_EQ(u.disabledCount, c.enabled ? 0u : 3u) << c.name;
        for (uint64_t id : {1, 2, 3}) EXPECT_EQ(u.map[id].disabled, c.enabled ? 0 : 1) << c.name;
    }
}

TEST(OccluderUsefulness, ForgetsAfterSixHundredUnseenFrames) {
    OccluderUsefulness u;
    Frame(u, 0, {1, 2});
    Frame(u, 30, {1, 2});  // both idle: disabled
    ASSERT_EQ(u.disabledCount, 2u);
    EXPECT_EQ(Frame(u, 167, {1, 2}).size(), 2u);  // retested, still idle: both seen at 167
    EXPECT_TRUE(Frame(u, 168, {2}).empty());       // skipped, but seen at 168
    u.BeginFrame(512, kOrigin, kForward);
    EXPECT_EQ(u.map.size(), 2u);
    u.BeginFrame(700, kOrigin, kForward);  // not a multiple of 256: no sweep
    EXPECT_EQ(u.map.size(), 2u);
    // 768 - 167 = 601 frames unseen: erased; 768 - 168 = 600: kept.
    u.BeginFrame(768, kOrigin, kForward);
    EXPECT_EQ(u.map.count(1), 0u);
    EXPECT_EQ(u.map.count(2), 1u);
    EXPECT_EQ(u.keys, (std::vector<uint64_t>{2}));
    EXPECT_EQ(u.disabledCount, 1u);
    EXPECT_LT(u.cursor, 1u + u.keys.size());
    // Erasing the last disabled entry leaves the count at 0.
    u.BeginFrame(1024, kOrigin, kForward);
    EXPECT_TRUE(u.map.empty());
    EXPECT_TRUE(u.keys.empty());
    EXPECT_EQ(u.disabledCount, 0u);
    EXPECT_EQ(u.cursor, 0u);
}

std::vector<std::pair<std::string, uint64_t>> g_published;
void Capture(const char* name, uint64_t value) { g_published.emplace_back(name, value); }

TEST(OcclusionWait, PublishesZeroWithoutCameraSetsAndOnlyOncePerFrame) {
    OcclusionCuller::SetPublishHook(&Capture);
    g_published.clear();
    EXPECT_EQ(OcclusionCuller::RunFrame(nullptr, 0), 0u);
    OcclusionCuller::WaitAndPublish();
    ASSERT_EQ(g_published.size(), 3u);
    EXPECT_EQ(g_published[0], (std::pair<std::string, uint64_t>{"SortedRS.OccluderRaster", 0}));
    EXPECT_EQ(g_published[1].first, "SortedRS.OccluderRasterWorkerSum");
    EXPECT_EQ(g_published[2].first, "SortedRS.OccluderRasterStall");
    OcclusionCuller::WaitAndPublish();
    EXPECT_EQ(g_published.size(), 3u);
    OcclusionCuller::RunFrame(nullptr, 0);
    OcclusionCuller::WaitAndPublish();
    EXPECT_EQ(g_published.size(), 6u);
    OcclusionCuller::SetPublishHook(nullptr);
}

}  // namespace
