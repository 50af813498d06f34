// Occluder collection on the real store: explicit and automatic rows, the final order,
// rejections and the size test, LOD picks, the 512-row limits, the triangle budget and
// the mesh cap (each setting in a child process, since they are read once), tables whose
// shape the static query must skip or refuse, and a table added mid-run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

#include "Rendering/Occlusion/OcclusionSceneFixture.h"

using namespace occlusiontest;

namespace {

// Tests here fill the store with rows, run frames through Frame() and read the view that results.
// Candidates come out sorted by nearest depth, so expected id lists follow depth and not the order
// in which rows were added.
class Collection : public OcclusionScene {
protected:
    // RunFrame can return with jobs still running, so the wait comes before anything is read. The
    // returned reference is to the culler's own view 0, not to a copy, so a second call changes
    // what the first one returned. A wrong scheduled count is recorded as a failure but does not
    // stop the frame.
    const OcclusionView& Frame(uint32_t expectScheduled = 1) {
        const OcclusionCamera c = Camera();
        EXPECT_EQ(OcclusionCuller::RunFrame(&c, 1), expectScheduled);
        OcclusionCuller::WaitAndPublish();
        const OcclusionView& v = *OcclusionCuller::Instance().View(0);
        const CollectionCounters& k = v.counters;
        if (std::getenv("OCCL_DEBUG"))
            fprintf(stderr, "rows %u/%u rejected %u small %u nobounds %u over %u cap %u notri %u\n", k.explicitRows,
                    k.autoRows, k.rejected, k.tooSmall, k.withoutBounds, k.overBudget, k.overMeshCap,
                    k.withoutTriangles);
        return v;
    }
};

TEST_F(Collection, ExplicitThenAutomaticRowsFrontToBack) {
    Graphics::Mesh* box = StripMesh(20, 1);
    AddRows("Renderable", {{1, box, {0, 0, 30}},
                           {2, box, {2, 0, 10}},
                           {3, box, {-2, 1, 20}, kAutoRow},
                           {4, box, {0, 0, 15}, kDrawn},            // neither tag
                           {5, box, {1, 0, 25}, kExplicit | kAuto},  // explicit only, not twice
                           {6, box, {0, 0, -30}},                    // behind: the frustum drops it
                           {7, box, {0, 0, 12}, kOccluder}});        // not drawn
    const OcclusionView& v = Frame();
    // Depths 10, 20, 25 and 30 give 2, 3, 5, 1: the automatic row 3 is merged between explicit
    // ones by depth and not appended after them.
    EXPECT_EQ(Entities(v), (std::vector<uint64_t>{2, 3, 5, 1}));
    EXPECT_EQ(v.counters.explicitRows, 3u);
    EXPECT_EQ(v.counters.autoRows, 1u);
    // Four accepted strips of 20 triangles each make 80.
    EXPECT_EQ(v.occluderTriangles, 80u);
    const OccluderCandidate& near = v.candidates[0];
    EXPECT_EQ(near.triangleCount, 20u);
    EXPECT_EQ(near.vertexCount, 22u);
    // The translation sits in the fourth element of each row: x in world[3] and z in world[11].
    EXPECT_EQ(near.world[3], 2.0f);
    EXPECT_EQ(near.world[11], 10.0f);
    EXPECT_EQ(near.world[15], 1.0f);
    EXPECT_EQ(near.entityLow, 2);
    EXPECT_EQ(near.hasBounds, 1);
    // The bounds reach 1 from the centre on each axis, so the sphere around them has radius sqrt(1
    // + 1 + 1).
    EXPECT_FLOAT_EQ(near.sphere[3], std::sqrt(3.0f));
    // Depth is measured along the view direction, so the strip's x offset of 2 does not count. A
    // straight-line distance would be sqrt(104) here, and the score below 3/104.
    EXPECT_FLOAT_EQ(near.centreDepth, 10.0f);
    EXPECT_FLOAT_EQ(near.nearestDepth, 10.0f - std::sqrt(3.0f));
    // The score is radius squared over centre depth squared, 3 / 100, so it falls as the same mesh
    // moves away.
    EXPECT_FLOAT_EQ(near.score, 3.0f / 100.0f);
    EXPECT_NE(near.indices, nullptr);
    EXPECT_NE(near.neighbours, nullptr);
    EXPECT_EQ(near.x, box->cpuX.data());
    EXPECT_EQ(v.handles[0], 11u);
    EXPECT_EQ(v.handles[1], 22u);
    // The view's per-candidate arrays follow the sorted list.
    EXPECT_EQ(v.entityIds, (std::vector<uint64_t>{2, 3, 5, 1}));
    EXPECT_FLOAT_EQ(v.sphereZ[0], 10.0f);
}

// All three strips have the same radius and centre depth, and their x offsets do not change the
// depth. The id alone decides, whichever tag a row has and whatever order the rows were added in.
TEST_F(Collection, EqualNearestDepthsOrderByEntityId) {
    Graphics::Mesh* box = StripMesh(4, 1);
    AddRows("Renderable", {{9, box, {3, 0, 20}}, {4, box, {-3, 0, 20}}, {6, box, {0, 0, 20}, kAutoRow}});
    EXPECT_EQ(Entities(Frame()), (std::vector<uint64_t>{4, 6, 9}));
}

TEST_F(Collection, RejectionsAndTheSizeTest) {
    Graphics::Mesh* box = StripMesh(4, 1);
    Graphics::Mesh* noTriangles = StripMesh(4, 1);
    // Two indices are fewer than one triangle needs, which makes this mesh unusable as an
    // occluder.
    noTriangles->cpuIndices.resize(2);
    Graphics::Mesh* noBounds = StripMesh(6, 1, false);
    const float behind[3] = {0, 0, -40};
    AddRows("Renderable",
            {{1, box, {0, 0, 10}},
             {2, box, {0, 0, 11}, kExplicit, 1, -1, 9999},              // unknown sort key
             {3, box, {0, 0, 12}, kExplicit, 1, -1, 0xFFFFFFFFu, 0xFFFFFFFFu},  // no slot
             {4, noTriangles, {0, 0, 13}},
             {5, box, {0, 0, 400}, kExplicit, 0.005f},                  // under two pixels
             {6, box, {0, 0, 14}, kAutoRow, 0.005f},
             {8, noBounds, {1, 0, 16}},                                  // explicit: passes
             {9, noBounds, {-1, 0, 17}, kAutoRow}});                     // automatic: without bounds
    // A row whose table bounds are in view but whose instance sits behind the camera.
    const uint32_t slot = SlotFor(7, behind, 1);
    // The slot is filled first and passed in explicitly, so the row's own position (z 15) and the
    // instance's position (z -40) can disagree. The frustum test goes by the row and the size test
    // by the instance.
    AddRows("Renderable", {{7, box, {0, 0, 15}, kExplicit, 1, -1, 0xFFFFFFFFu, slot}});
    const OcclusionView& v = Frame();
    EXPECT_EQ(Entities(v), (std::vector<uint64_t>{1, 8}));
    // These are rows 2, 3 and 4. Each of the nine rows ends up in exactly one place: two listed,
    // three rejected, three too small and one without bounds.
    EXPECT_EQ(v.counters.rejected, 3u);
    EXPECT_EQ(v.counters.tooSmall, 3u);  // 5, 6 and the one behind the camera
    EXPECT_EQ(v.counters.withoutBounds, 1u);
    const OccluderCandidate& unbounded = v.candidates[1];
    EXPECT_EQ(unbounded.hasBounds, 0);
    // Without bounds no size can be worked out, so the huge score lets the explicit row pass the
    // size test. With radius 0 its nearest depth is simply its centre depth, 16.
    EXPECT_EQ(unbounded.score, 1e30f);
    EXPECT_EQ(unbounded.radius, 0.0f);
    EXPECT_FLOAT_EQ(unbounded.nearestDepth, 16.0f);

    // The builder itself: a sphere wholly behind the camera plane scores 0.
    OccluderCandidate c{};
    // The instance is at z -40 with radius about 1.73, so no part of it reaches the camera plane.
    // The call still succeeds: the builder reports a score of 0 and leaves it to its caller to
    // drop the candidate. It is given no entity id, so the 7 checked below is found through the
    // slot.
    const float origin[3] = {0, 0, 0}, dir[3] = {0, 0, 1};
    ASSERT_TRUE(OcclusionCuller::Instance().BuildCandidate(uint16_t(SortKeyOf(box)), slot, origin, LodSnapshot{}, 1600,
                                                           dir, 2, c));
    EXPECT_EQ(c.score, 0.0f);
    EXPECT_EQ(c.entityId, 7u);
}

TEST_F(Collection, LodPicksTheLevelMeshAndRejectsBeyondTheChain) {
    Graphics::Mesh* coarse = StripMesh(8, 1);
    Graphics::Mesh* fine = StripMesh(30, 1);
    Graphics::Mesh* mid = StripMesh(16, 1);
    const uint32_t baseKey = SortKeyOf(coarse);
    const float thresholds[] = {15, 25};
    const uint32_t levelKeys[] = {SortKeyOf(fine), SortKeyOf(mid)};
    // The chain hangs on the base mesh's key. Level 0 (fine) serves up to 15 and level 1 (mid) up
    // to 25, so depth 10 picks 30 triangles, depth 20 picks 16, and depth 40 is past the chain.
    // The base mesh's own 8 triangles are not used for any of the three rows.
    ASSERT_TRUE(Rendering::LodChainTable::Set(baseKey, thresholds, levelKeys, 2));
    AddRows("Renderable", {{1, coarse, {0, 0, 10}}, {2, coarse, {0, 0, 20}}, {3, coarse, {0, 0, 40}}});
    const OcclusionView& v = Frame();
    ASSERT_EQ(Entities(v), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(v.candidates[0].triangleCount, 30u);
    EXPECT_EQ(v.candidates[1].triangleCount, 16u);
    EXPECT_EQ(v.candidates[0].lodMatched, 1);
    EXPECT_EQ(v.counters.rejected, 1u);  // beyond the last level
    EXPECT_EQ(v.lodPicked, 2u);
}

TEST_F(Collection, AtMost512RowsAndNoRoomForAutomaticOnes) {
    Graphics::Mesh* box = StripMesh(2, 3);
    std::vector<RowSpec> rows;
    std::mt19937 rng(1);
    std::vector<float> depths;
    // 600 explicit rows exceed the limit by 88. At two triangles each, even all of them make only
    // 1200, far below the default budget of 200000, so the row limit is what cuts the list.
    for (uint64_t e = 1; e <= 600; ++e) {
        const float z = 5 + float(rng() % 100000) / 1000.0f;
        depths.push_back(z);
        rows.push_back({e, box, {0, 0, z}});
    }
    // At depth 5.5 this row would sort near the front if it were collected, so its absence shows
    // that explicit rows had already filled the list.
    rows.push_back({1000, box, {0, 0, 5.5f}, kAutoRow});
    AddRows("Renderable", rows);
    const OcclusionView& v = Frame();
    ASSERT_EQ(v.candidates.size(), 512u);
    EXPECT_EQ(v.counters.explicitRows, 512u);
    EXPECT_EQ(v.counters.autoRows, 0u);  // never even asked
    // Which 512 rows the store's query returns is its own business; the list holds
    // distinct explicit rows, sorted front to back.
    std::set<uint64_t> distinct;
    for (const OccluderCandidate& c : v.candidates) distinct.insert(c.entityId);
    EXPECT_EQ(distinct.size(), 512u);
    EXPECT_EQ(distinct.count(1000), 0u);
    for (size_t i = 1; i < v.candidates.size(); ++i)
        EXPECT_LE(v.candidates[i - 1].nearestDepth, v.candidates[i].nearestDepth);
}

TEST_F(Collection, SortingCutsTo512Nearest) {
    std::vector<OccluderCandidate> list(600);
    std::mt19937 rng(2);
    for (uint32_t i = 0; i < 600; ++i) {
        list[i] = OccluderCandidate{};
        list[i].entityId = i;
        // Only 50 different depths for 600 entries leave many ties, so the id order is exercised
        // as well as the depth order.
        list[i].nearestDepth = float(rng() % 50);
    }
    // NaN compares false with everything, which would break the strict ordering std::sort relies
    // on. The reference below therefore maps it to 1e9, beyond the largest real depth of 49.
    // Entity 17 then lands among the 88 entries that are cut.
    list[17].nearestDepth = NAN;  // sorts last
    std::vector<OccluderCandidate> copy = list;
    OcclusionCuller::SortCandidates(copy);
    ASSERT_EQ(copy.size(), 512u);
    std::sort(list.begin(), list.end(), [](const OccluderCandidate& a, const OccluderCandidate& b) {
        const float da = std::isnan(a.nearestDepth) ? 1e9f : a.nearestDepth;
        const float db = std::isnan(b.nearestDepth) ? 1e9f : b.nearestDepth;
        return da != db ? da < db : a.entityId < b.entityId;
    });
    for (uint32_t i = 0; i < 512; ++i) EXPECT_EQ(copy[i].entityId, list[i].entityId) << i;
}

TEST_F(Collection, TablesTheStaticQuerySkipsAndOneAddedMidRun) {
    Graphics::Mesh* box = StripMesh(4, 1);
    AddRows("Renderable", {{1, box, {0, 0, 10}}});
    // A vector sort_key: the static query's exact arity leaves the table out.
    ASSERT_EQ(RunStatement(std::string("CREATE TABLE OcclVector (entity_id UINT64, static ZEROSIZE, sort_key f32x2, "
                                       "gpu_slot UINT32, dist_sq FLOAT32, tags UINT64);"),
                           4096),
              0);
    // The odd table must not make the whole query fail: the frame is still scheduled and the good
    // table's row is found.
    EXPECT_EQ(Entities(Frame()), (std::vector<uint64_t>{1}));
    ASSERT_EQ(RunStatement(std::string("CREATE TABLE OcclExtra ") + kRenderableShape, 4096), 0);
    AddRows("OcclExtra", {{2, box, {0, 0, 8}}, {3, box, {0, 0, 9}, kAutoRow}});
    // The culler has already run a frame when OcclExtra appears, so it has to notice the new
    // table. Rows of both tables share one order: depths 8, 9, 10 give 2, 3, 1.
    EXPECT_EQ(Entities(Frame()), (std::vector<uint64_t>{2, 3, 1}));
    EXPECT_TRUE(OcclusionCuller::Instance().HarvestReady());
}

// --- settings read once: each case runs in a child process of its own ---

class CollectionDeathTest : public Collection {};

// In the threadsafe style the child starts the test program afresh, so no setting has been read
// before the body sets its variable. The variable must be set before the first frame. Only the
// exit code reaches the parent, so every condition that matters has to be part of the returned
// value.
TEST_F(CollectionDeathTest, ExplicitRowsStopAtTheBudget) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto body = [&]() -> int {
            ::setenv("QUORVANE_OCCLUDER_TRIANGLE_BUDGET", "1000", 1);
            AddRows("Renderable", {{1, StripMesh(300, 1), {0, 0, 10}},
                                   {2, StripMesh(800, 1), {0, 0, 11}},
                                   {3, StripMesh(100, 1), {0, 0, 12}},
                                   {4, StripMesh(50, 1), {0, 0, 13}}});
            const OcclusionView& v = Frame();
            // 300 fits, but 300 + 800 = 1100 does not, and collection stops there. Rows 3 and 4
            // would fit by themselves (400 and then 450), yet they are counted as over budget too,
            // which gives 3.
            const bool ok = Entities(v) == std::vector<uint64_t>{1} && v.counters.overBudget == 3 &&
                            v.occluderTriangles == 300 && v.counters.autoRows == 0;
            return (ok ? 0 : 1);};
    EXPECT_EXIT(std::_Exit(body()), testing::ExitedWithCode(0), "");
}

TEST_F(CollectionDeathTest, AutomaticPicksSkipWhatDoesNotFit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto body = [&]() -> int {
            ::setenv("QUORVANE_OCCLUDER_TRIANGLE_BUDGET", "1000", 1);
            // An explicit row takes 400 of the 1000; the automatic scores fall with distance.
            AddRows("Renderable", {{1, StripMesh(400, 1), {0, 0, 30}},
                                   {2, StripMesh(700, 1), {0, 0, 6}, kAutoRow},
                                   {3, StripMesh(200, 1), {0, 0, 8}, kAutoRow},
                                   {4, StripMesh(300, 1), {0, 0, 10}, kAutoRow},
                                   {5, StripMesh(150, 1), {0, 0, 12}, kAutoRow},
                                   {6, StripMesh(0, 1), {0, 0, 14}, kAutoRow}});
            const OcclusionView& v = Frame();
            // Taken by falling score: row 2 would reach 1100 and is skipped, row 3 brings the
            // total to 600, row 4 to 900, and row 5 would reach 1050 and is skipped. Row 6 has no
            // triangles and is rejected, but still counts among the 5 automatic rows. The final
            // list is then sorted by depth, which puts the explicit row last.
            const bool ok = Entities(v) == std::vector<uint64_t>{3, 4, 1} && v.counters.overBudget == 2 &&
                            v.occluderTriangles == 900 && v.counters.autoRows == 5 && v.counters.rejected == 1 &&
                            v.counters.overMeshCap == 0;
            return (ok ? 0 : 1);};
    EXPECT_EXIT(std::_Exit(body()), testing::ExitedWithCode(0), "");
}

TEST_F(CollectionDeathTest, TheMeshCapBindsOnlyAutomaticCandidates) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto body = [&]() -> int {
            ::setenv("QUORVANE_OCCLUDER_MESH_TRIANGLE_CAP", "1000", 1);
            AddRows("Renderable", {{1, StripMesh(1001, 1), {0, 0, 10}},
                                   {2, StripMesh(1001, 1), {0, 0, 11}, kAutoRow},
                                   {3, StripMesh(1000, 1), {0, 0, 12}, kAutoRow}});
            const OcclusionView& v = Frame();
            // A mesh of exactly 1000 triangles passes, so the cap is inclusive, and the explicit
            // row passes with 1001. The triangle budget has no variable set here and keeps its
            // default.
            const bool ok = Entities(v) == std::vector<uint64_t>{1, 3} && v.counters.overMeshCap == 1 &&
                            OcclusionCuller::TriangleBudget() == 200000;
            return (ok ? 0 : 1);};
    EXPECT_EXIT(std::_Exit(body()), testing::ExitedWithCode(0), "");
}

TEST_F(CollectionDeathTest, ARefusedHarvestLogsOncePerProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto body = [&]() -> int {
            AddRows("Renderable", {{1, StripMesh(4, 1), {0, 0, 10}}});
            // The static columns without bounds or tags: the harvest cannot be built.
            RunStatement("CREATE TABLE OcclBare (entity_id UINT64, static ZEROSIZE, sort_key UINT16, gpu_slot UINT32, "
                         "dist_sq FLOAT32);",
                         4096);
            const OcclusionCamera c = Camera();
            // Two failing frames in a row show both halves of the rule: each schedules nothing,
            // and only one of them logs.
            const uint32_t first = OcclusionCuller::RunFrame(&c, 1);
            const uint32_t second = OcclusionCuller::RunFrame(&c, 1);
            const std::string line = "[ERROR] [Occlusion] occluder harvest query build failed rc=";
            size_t count = 0;
            for (const std::string& m : QvTest::LogMessages())
                if (m.rfind(line, 0) == 0 && m.find(" -- occlusion culling inactive") != std::string::npos) ++count;
            dodb_table_drop("OcclBare", 8);
            // The failure is not permanent: once the table that blocked the query is gone, the
            // next frame builds it and schedules again.
            const uint32_t third = OcclusionCuller::RunFrame(&c, 1);  // the list changed back
            return (first == 0 && second == 0 && count == 1 && third == 1 ? 0 : 1);};
    EXPECT_EXIT(std::_Exit(body()), testing::ExitedWithCode(0), "");
}

}  // namespace
