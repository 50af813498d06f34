// The visible-row budget (its targets, the INFO and CEILING-BOUND lines, truncation counted
// per frame), the cull of one camera through the renderer's query over real DoDB tables
// (tag bit 1, the block-cull count, several threads), the occlusion cache's keep rules and
// the geometry operations against GLM.
#include "Systems/SortedSubmission/CameraPass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Host/Log.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Systems/BlockBounds/BlockBounds.h"
#include "Systems/SortedSubmission/RendererSeams.h"
#include "graphics/Mesh/Mesh.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Rendering::Systems;
using Ecs::DoDB::RenderQuery;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Each search resumes one character after the last hit, so overlapping matches count too: "aa" is
// found twice in "aaa". The texts looked for below cannot overlap themselves, so there the result
// is the plain number of occurrences.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The table store, the two registries and the log switch are shared by the whole process, so SetUp
// puts them in a known state before each test. VisibleRowMetrics is not reset here, which is why
// the truncation test compares its counter with a value taken beforehand.
class CameraCull : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Ecs::DoDB::EnsureRuntime());
        dodbtest::FreshStore();
        Rendering::BatchRegistry::Clear();
        Rendering::MeshRegistry::Reset();
        // The budget test reads INFO lines through CaptureStderr, so they have to go to standard
        // error. TearDown turns this off again so that the setting does not leak into later tests.
        SetLogInfoToStandardError(true);
    }
    void TearDown() override { SetLogInfoToStandardError(false); }

    // Rows with sort_key, gpu_slot, tags and the bounds the query culls by: the centre
    // `pos`, a radius `bsr` and the half extents `bex` .. `bez` (all half floats).
    static dodb_table* Renderables(const std::string& name, uint64_t rows) {
        // `pos` is declared with three lanes, which the table then exposes as the columns pos_0,
        // pos_1 and pos_2.
        std::vector<dodbtest::Col> cols = {{"sort_key", DODB_UINT16}, {"gpu_slot", DODB_UINT32}, {"tags", DODB_UINT64},
                                           {"pos", DODB_FLOAT, 0, 3},   {"bsr", DODB_FLOAT16},   {"bex", DODB_FLOAT16},
                                           {"bey", DODB_FLOAT16},       {"bez", DODB_FLOAT16}};
        dodb_table* t = dodbtest::MakeTable(name, cols);
        if (!t) return nullptr;
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns a pointer. Callers check the table itself with
        // ASSERT_NE.
        EXPECT_GE(dodb_table_grow(name.c_str(), name.size(), rows), 0);
        EXPECT_GE(dodb_table_commit_rows(name.c_str(), name.size(), rows), 0);
        uint32_t* slots = Column<uint32_t>(t, "gpu_slot");
        // The slot equals the row number, so a list of visible slots can be read directly as the
        // list of rows the cull kept.
        for (uint64_t r = 0; r < rows; ++r) slots[r] = uint32_t(r);
        for (const char* half : {"bsr", "bex", "bey", "bez"}) SetHalf(t, half, 0.5f);
        // Called only for the side effect: Column marks the rows of these lanes valid. No x or y
        // value is written here; sort_key below is treated the same way.
        for (const char* lane : {"pos_0", "pos_1"}) Column<float>(t, lane);
        float* z = Column<float>(t, "pos_2");
        for (uint64_t r = 0; r < rows; ++r) z[r] = 5.0f;  // in front of the camera
        uint64_t* tags = Column<uint64_t>(t, "tags");
        std::fill(tags, tags + rows, uint64_t(3));  // as rows spawn
        Column<uint16_t>(t, "sort_key");
        return t;
    }
    // The half float is written through its bit pattern: the value is converted to _Float16, its
    // two bytes are copied into a uint16_t, and those bits go to each row. 0.5 becomes 0x3800; a
    // value without an exact half is rounded.
    static void SetHalf(dodb_table* t, const char* name, float value) {
        uint16_t* cells = Column<uint16_t>(t, name);
        const _Float16 h = static_cast<_Float16>(value);
        uint16_t bits;
        std::memcpy(&bits, &h, 2);
        std::fill(cells, cells + t->rows, bits);
    }
    template <class T>
    static T* Column(dodb_table* t, const char* name) {
        // Besides finding the column by its exact name, this marks all current rows valid, so a
        // caller can write through the pointer without a separate validity step. T is not checked
        // against the column's declared type; the caller has to name the matching one.
        for (uint32_t i = 0; i < t->columnCount; ++i)
            if (std::strcmp(t->columns[i].name, name) == 0) {
                for (uint64_t r = 0; r < t->rows; ++r) dodb_bit_set(t->columns[i].validity, r);
                return reinterpret_cast<T*>(t->columns[i].data);
            }
        ADD_FAILURE() << name;
        return nullptr;
    }
    // A camera at the origin looking down +Z (left-handed), 90 degrees, square window.
    static void LookAlongZ(CameraPass& pass) {
        // With 90 degrees and a square window a point is in view when |x| and |y| are at most z
        // and z lies between 0.1 and 100. The camera has no rotation or offset, so the projection
        // alone yields planes in world space.
        const glm::mat4 proj = glm::perspectiveLH_NO(glm::radians(90.0f), 1.0f, 0.1f, 100.0f);
        RenderQuery::ExtractFrustumPlanes(glm::value_ptr(proj), &pass.planes[0][0]);
    }
};

// The expected budgets are 65536 doubled until the candidates fit: 100 rows need no doubling,
// 70000 need one (131072) and 200000 need two (262144). Exactly 65536 rows still fit the first
// step. 8388609 rows are one past the cap, so the budget stops at 8388608 and a warning is due.
TEST_F(CameraCull, TheBudgetGrowsInStepsToItsCapAndNeverShrinks) {
    struct Case {
        std::vector<uint64_t> candidates;  // one frame each
        uint32_t cameras;
        uint32_t budget;
        std::vector<std::string> lines;  // every one once, in the whole log
        // Counted over all frames of a case: ten frames in a row at 8388609 rows give one warning,
        // not ten.
        size_t ceilingWarnings;
    } cases[] = {
        {{100}, 1, 65536,
         {"[INFO] [#377] visible-row budget 0 -> 65536 rows/camera (100 candidate rows, 1 MB per camera x 1 "
          "cameras)\n"},
         0},
        {{70000}, 2, 131072,
         {"[#377] visible-row budget 0 -> 131072 rows/camera (70000 candidate rows, 2 MB per camera x 2 cameras)"}, 0},
        {{65536}, 1, 65536, {"(65536 candidate rows, 1 MB per camera"}, 0},
        {{8388609, 8388609, 8388609, 8388609, 8388609, 8388609, 8388609, 8388609, 8388609, 8388609},
         1,
         8388608,
         {"[WARN] [#377] visible-row budget is CEILING-BOUND: 8388609 candidate rows vs a 8388608-row per-camera "
          "budget (hard cap 8388608). The cull WILL drop rows -- objects past the budget are simulated but never "
          "drawn. Watch visibleTruncationEvents in GET /metrics.\n",
          "0 -> 8388608 rows/camera (8388609 candidate rows, 160 MB per camera x 1 cameras)"},
         1},
        {{200000, 10}, 1, 262144, {"0 -> 262144 rows/camera (200000 candidate rows"}, 0},
        // The warning re-arms once the budget caught up, and comes again when it falls behind.
        {{9000000, 100, 9000000}, 1, 8388608, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candidates.front());
        // The state carries the budget from frame to frame within a case. A new one per case
        // starts at 0, which is why the expected INFO lines read "0 ->".
        VisibleRowBudget state;
        std::vector<CameraPass> passes(c.cameras);
        CaptureStderr();
        uint32_t frameBudgets = 0;
        for (uint64_t rows : c.candidates) {
            state.candidateRows = rows;
            UpdateVisibleRowBudget(state, passes, c.cameras);
            // In the case {200000, 10} the second frame needs only 10 rows, yet the budget has to
            // stay at 262144.
            EXPECT_GE(state.budget, frameBudgets);
            frameBudgets = state.budget;
        }
        const std::string log = GetCapturedStderr();
        EXPECT_EQ(state.budget, c.budget);
        for (const std::string& line : c.lines) EXPECT_EQ(Count(log, line), 1u) << line << "\n" << log;
        EXPECT_EQ(Count(log, "CEILING-BOUND"), c.ceilingWarnings) << log;
        // This text occurs in the INFO line ("visible-row budget 0 ->") and also in the warning
        // ("visible-row budget is CEILING-BOUND"), so the warnings are added to the one change.
        // The last case expects 1 + 2 = 3.
        EXPECT_EQ(Count(log, "visible-row budget "), 1u + c.ceilingWarnings) << log;  // one change
        for (const CameraPass& p : passes) {
            // The update sizes the output arrays of each camera to the budget, so the tests below
            // call it before they cull.
            EXPECT_EQ(p.visibleSlots.size(), c.budget);
            EXPECT_EQ(p.runs.size(), c.budget);
        }
        EXPECT_EQ(VisibleRowMetrics::Current().budget, c.budget);
        // At 20 bytes a row, 65536 rows take 1310720 bytes, or 1.25 MiB, which the log line shows
        // as 1 MB. The cap of 8388608 rows takes exactly 160 MiB.
        EXPECT_EQ(VisibleRowMetrics::Current().budgetBytesPerCamera, uint64_t(c.budget) * 20);
        EXPECT_EQ(VisibleRowMetrics::Current().candidateRows, c.candidates.back());
    }
}

TEST_F(CameraCull, RowsWithoutTagBitOneAreNeverDrawnAndRunsFollowTheSortKey) {
    dodb_table* t = Renderables("cull_tags", 12);
    ASSERT_NE(t, nullptr);
    uint16_t* keys = Column<uint16_t>(t, "sort_key");
    uint64_t* tags = Column<uint64_t>(t, "tags");
    float* z = Column<float>(t, "pos_2");
    // The keys are interleaved, so table order is not key order and the expected result can only
    // come from grouping by key.
    const uint16_t kKeys[12] = {2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1};
    for (uint32_t r = 0; r < 12; ++r) {
        keys[r] = kKeys[r];
        // Rows 3, 7 and 11 lack bit 1 (one has every other bit); the rest carry it among others.
        tags[r] = r == 3 ? ~uint64_t(2) : r % 4 == 3 ? 1u : r % 4 == 2 ? 0x103u : 3u;
    }
    // With a radius of 0.5 around z = -5 no part of this row reaches the near plane at 0.1.
    z[5] = -5.0f;  // behind the camera
    RenderQuery q;
    ASSERT_GE(BuildRenderQuery(q, {"cull_tags"}), 0);
    VisibleRowBudget state;
    // Order matters from here on: the candidate count determines the budget, the budget sizes the
    // pass's arrays, and the planes must be set before the cull tests rows against them.
    state.candidateRows = 12;
    std::vector<CameraPass> passes(1);
    UpdateVisibleRowBudget(state, passes, 1);
    LookAlongZ(passes[0]);
    CullAndPackCamera(state, passes[0], q, false, false, 0);
    const CameraPass& p = passes[0];
    // Kept: every row but 3, 7, 11 (no tag bit 1) and 5 (outside), in key order, table order within a key.
    const std::vector<uint32_t> expected = {1, 4, 10, 2, 8, 0, 6, 9};
    ASSERT_EQ(p.visibleCount, expected.size());
    // Only the first visibleCount entries are results, since the array is as long as the budget.
    // Key 0 has rows 1, 4, 7, 10 and loses 7; key 1 has 2, 5, 8, 11 and loses 5 and 11; key 2 has
    // 0, 3, 6, 9 and loses 3.
    EXPECT_EQ(std::vector<uint32_t>(p.visibleSlots.begin(), p.visibleSlots.begin() + p.visibleCount), expected);
    ASSERT_EQ(p.runCount, 3u);
    // The runs leave no gaps: each first is the sum of the counts before it (0, 3, 3 + 2 = 5), and
    // the last run ends at 5 + 3 = 8, the visible count.
    const uint32_t firsts[3] = {0, 3, 5}, counts[3] = {3, 2, 3};
    for (uint32_t j = 0; j < 3; ++j) {
        EXPECT_EQ(uint32_t(p.runs[j].key), j);
        EXPECT_EQ(p.runs[j].first, firsts[j]);
        EXPECT_EQ(p.runs[j].count, counts[j]);
    }
    EXPECT_TRUE(p.hasVisible);
    EXPECT_FALSE(p.truncated);
    EXPECT_TRUE(p.frustumCountValid);
}

TEST_F(CameraCull, BlockCullCountsOnOneThreadAndNoneOnSeveral) {
    // 3 blocks of 4096 rows: in front, behind, in front.
    dodb_table* t = Renderables("cull_blocks", 3 * 4096);
    ASSERT_NE(t, nullptr);
    float* z = Column<float>(t, "pos_2");
    float* x = Column<float>(t, "pos_0");
    for (uint32_t r = 0; r < 3 * 4096; ++r) {
        z[r] = r / 4096 == 1 ? -20.0f : 20.0f;
        // x runs from 0 to 6.3, while the view reaches 20 to either side at z = 20, so z alone
        // decides which blocks are in view.
        x[r] = float(r % 64) * 0.1f;
    }
    // Block bounds are taken from the rows' positions, so they are filled after z and x are
    // written. The expected count of one culled block rests on them.
    Ecs::DoDB::FillBlockBoundsStores();
    RenderQuery q;
    ASSERT_GE(BuildRenderQuery(q, {"cull_blocks"}), 0);
    VisibleRowBudget state;
    state.candidateRows = 3 * 4096;
    std::vector<CameraPass> passes(2);
    UpdateVisibleRowBudget(state, passes, 2);
    LookAlongZ(passes[0]);
    LookAlongZ(passes[1]);
    CullAndPackCamera(state, passes[0], q, false, false, 1);
    EXPECT_TRUE(passes[0].frustumCountValid);
    EXPECT_EQ(passes[0].frustumCulledBlocks, 1u);
    EXPECT_EQ(passes[0].visibleCount, 2u * 4096);

    RenderQuery q5;
    ASSERT_GE(BuildRenderQuery(q5, {"cull_blocks"}), 0);
    // The last argument is the thread count, 1 for the first camera and 5 here. With several
    // threads no block count is given: the flag is false and the count stays 0, so a 0 means "none
    // culled" only while the flag is true.
    CullAndPackCamera(state, passes[1], q5, false, false, 5);
    EXPECT_FALSE(passes[1].frustumCountValid);
    EXPECT_EQ(passes[1].frustumCulledBlocks, 0u);
    ASSERT_EQ(passes[1].visibleCount, passes[0].visibleCount);
    // The slots must match in order as well as in number: the thread count may affect the
    // statistics, but not the draw order.
    EXPECT_TRUE(std::equal(passes[0].visibleSlots.begin(), passes[0].visibleSlots.begin() + passes[0].visibleCount,
                           passes[1].visibleSlots.begin()));
    PublishVisibleRowMetrics(passes, 2);
    // The published values are sums over both cameras: 8192 + 8192 = 16384 rows and 1 + 0 blocks.
    // One camera without a valid count is enough to clear allCountsValid.
    EXPECT_EQ(VisibleRowMetrics::Current().visibleRows, 4u * 4096);
    EXPECT_EQ(VisibleRowMetrics::Current().frustumCulledBlocks, 1u);
    EXPECT_EQ(VisibleRowMetrics::Current().allCountsValid, 0);
}

TEST_F(CameraCull, AFullBudgetTruncatesEveryFrameAndCountsOneEventAFrame) {
    // More rows than the cap: the cull can never take them all.
    const uint64_t rows = 9000000;
    dodb_table* t = Renderables("cull_many", rows);
    ASSERT_NE(t, nullptr);
    RenderQuery q;
    ASSERT_GE(BuildRenderQuery(q, {"cull_many"}), 0);
    VisibleRowBudget state;
    state.candidateRows = rows;
    std::vector<CameraPass> passes(2);
    // The counter runs on across tests, so only the difference from this value can be checked.
    const uint64_t before = VisibleRowMetrics::Current().visibleTruncationEvents.load();
    CaptureStderr();
    for (int frame = 0; frame < 10; ++frame) {
        UpdateVisibleRowBudget(state, passes, 2);
        LookAlongZ(passes[0]);
        CullAndPackCamera(state, passes[0], q, false, false, 0);
        EXPECT_TRUE(passes[0].truncated);
        // 9000000 - 8388608 = 611392 rows find no place, and the count stops exactly at the cap.
        EXPECT_EQ(passes[0].visibleCount, kVisibleBudgetCap);
        EXPECT_FALSE(passes[0].frustumCountValid);
        // Publishing once per frame is what makes ten frames add ten events. The second camera is
        // never culled, so it does not count as truncated.
        PublishVisibleRowMetrics(passes, 2);
        EXPECT_EQ(VisibleRowMetrics::Current().truncatedCameras, 1u);
    }
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(Count(log, "CEILING-BOUND: 9000000 candidate rows vs a 8388608-row"), 1u) << log;
    EXPECT_EQ(VisibleRowMetrics::Current().visibleTruncationEvents.load() - before, 10u);
    // With the rows within the budget nothing is truncated.
    state.candidateRows = kVisibleBudgetCap;
    // The table still holds 9000000 rows and the query is not rebuilt; what differs from the loop
    // is the candidate count, which now equals the budget.
    UpdateVisibleRowBudget(state, passes, 1);
    CullAndPackCamera(state, passes[0], q, false, false, 0);
    EXPECT_FALSE(passes[0].truncated);
}

TEST_F(CameraCull, TheOcclusionCacheKeepsWhatItCannotTest) {
    // Every rectangle counts as occluded; only instances the test cannot place survive.
    RendererSeams& seams = RendererSeams::Installed();
    // `seams` refers to the one installed object, so a copy is needed to put it back at the end.
    // The checks in between are EXPECTs, which carry on after a failure, so the restore is still
    // reached.
    const RendererSeams saved = seams;
    seams.projectBox = [](const void*, const float*, const float*, float*) { return true; };
    seams.projectSphere = [](const void*, const float*, float, float*) { return true; };
    // An instance that got as far as this test would be reported occluded. A true from
    // OccludedInstanceTest below therefore means it was kept because no rectangle was tested for
    // it.
    seams.rectOccluded = [](const void*, const float*) { return true; };
    Graphics::Mesh inverted;  // min x > max x: no box, no sphere
    inverted.bounds.min[0] = 1, inverted.bounds.max[0] = -1;
    const uint32_t meshId = Rendering::MeshRegistry::IdOf(&inverted);
    const uint32_t key = Rendering::BatchRegistry::Intern(0, meshId);
    CameraPass pass;
    pass.visibleSlots = {7, 8};
    pass.runs = {RunRecord{key, 0, 2}};
    pass.runCount = 1;
    pass.visibleCount = 2;
    OcclusionTestContext context;
    context.pass = &pass;
    EXPECT_TRUE(OccludedInstanceTest(context, 0, 0));
    // The second instance of the run goes through the same context, so the answer must also hold
    // once the run's data is cached.
    EXPECT_TRUE(OccludedInstanceTest(context, 0, 1));
    EXPECT_FALSE(context.cache.hasBox);
    EXPECT_FALSE(context.cache.hasSphere);
    // A run whose sort key names no batch keeps its instances too.
    pass.runs = {RunRecord{999, 0, 2}};
    // A new context, because the first one already holds what it found for run 0 and pass.runs has
    // been replaced since.
    OcclusionTestContext other;
    other.pass = &pass;
    EXPECT_TRUE(OccludedInstanceTest(other, 0, 0));
    seams = saved;
}

// GLM's reference: the axes are the matrix's first three columns (glm's column-major).
TEST_F(CameraCull, GeometryAgreesWithGlm) {
    // The seed is fixed, but C++ leaves open the order in which constructor arguments draw their
    // numbers, so the matrices can differ between compilers. The checks compare with GLM on the
    // same matrix and do not depend on particular values.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-3, 3);
    for (int i = 0; i < 200; ++i) {
        glm::mat4 m(1.0f);
        m = glm::translate(m, glm::vec3(u(rng), u(rng), u(rng)));
        m = glm::rotate(m, u(rng), glm::normalize(glm::vec3(u(rng), u(rng), u(rng)) + glm::vec3(0.01f)));
        if (i % 3 == 0) m = glm::scale(m, glm::vec3(std::fabs(u(rng)) + 0.1f, std::fabs(u(rng)) + 0.1f, 1.5f));
        // On a pure rotation this shear gives axes of squared length 1, 1.25 and 1. The largest
        // axis is then 1.118, but the matrix stretches some directions by about 1.281, so the
        // largest axis alone would make a bounding sphere too small. The root of the sum, 1.803,
        // is never too small.
        if (i % 5 == 0) m[1] += 0.5f * m[0];  // sheared
        const float* a = glm::value_ptr(m);
        // Reference scale: the largest axis for orthogonal axes, else the root of the sum.
        const glm::vec3 ax[3] = {glm::vec3(m[0]), glm::vec3(m[1]), glm::vec3(m[2])};
        const double sum = glm::dot(ax[0], ax[0]) + glm::dot(ax[1], ax[1]) + glm::dot(ax[2], ax[2]);
        // The limit is relative to the matrix's size so that scaling does not change the answer.
        // Even the weakest shear here passes it: a first axis of length 0.1 gives a dot product of
        // 0.005, against a limit of at most about 0.0012.
        const bool ortho = std::fabs(glm::dot(ax[0], ax[1])) <= sum * 1e-4 &&
                           std::fabs(glm::dot(ax[0], ax[2])) <= sum * 1e-4 &&
                           std::fabs(glm::dot(ax[1], ax[2])) <= sum * 1e-4;
        const double ref = ortho ? std::sqrt(std::max({glm::dot(ax[0], ax[0]), glm::dot(ax[1], ax[1]),
                                                       glm::dot(ax[2], ax[2])}))
                                 : std::sqrt(sum);
        EXPECT_NEAR(MaxAxisScale(a), ref, 1e-6 * std::max(1.0, ref));
        EXPECT_EQ(ortho, i % 5 != 0) << i;
        const float c[3] = {u(rng), u(rng), u(rng)};
        float oc[3], orad = 0;
        const float s = TransformSphere(a, c, 0.75f, oc, orad);
        const glm::vec4 gc = m * glm::vec4(c[0], c[1], c[2], 1);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(oc[k], gc[k], 1e-5) << i;
        EXPECT_NEAR(orad, 0.75 * ref, 1e-6 * std::max(1.0, ref));
        // Exact equality: the returned scale must be the very value MaxAxisScale gives, not merely
        // a close one.
        EXPECT_EQ(s, MaxAxisScale(a));

        Graphics::MeshletBounds rec[3];
        // The smallest normal half is about 6.10e-5, so 6.0e-5 is stored as a subnormal. The
        // largest finite half is 65504, so 70000 turns into infinity.
        const float radii[3] = {0.5f, 6.0e-5f /* subnormal half */, 70000.0f /* infinity */};
        for (int k = 0; k < 3; ++k) {
            rec[k].centre[0] = u(rng), rec[k].centre[1] = u(rng), rec[k].centre[2] = u(rng);
            const _Float16 h = static_cast<_Float16>(radii[k]);
            std::memcpy(&rec[k].radius, &h, 2);
        }
        float x[3], y[3], z[3], r[3];
        TransformMeshletSpheres(a, rec, 3, x, y, z, r);
        for (int k = 0; k < 3; ++k) {
            const glm::vec4 g = m * glm::vec4(rec[k].centre[0], rec[k].centre[1], rec[k].centre[2], 1);
            EXPECT_NEAR(x[k], g.x, 1e-5);
            EXPECT_NEAR(y[k], g.y, 1e-5);
            EXPECT_NEAR(z[k], g.z, 1e-5);
            _Float16 h;
            std::memcpy(&h, &rec[k].radius, 2);
            // The expectation starts from the stored half, not from radii[k], because the
            // conversion rounds. The factor 1.00001 makes the result slightly larger than the
            // exact radius.
            const float expected = MaxAxisScale(a) * 1.00001f * float(h);
            // Infinity needs its own check: the difference of two infinities is NaN, which
            // EXPECT_NEAR would reject.
            if (k == 2) EXPECT_TRUE(std::isinf(r[k]));
            else EXPECT_NEAR(r[k], expected, 1e-6 * std::max(1.0f, expected));
            if (k == 1) {
                EXPECT_GT(r[k], 0.0f);  // the subnormal is not flushed
            }
        }
    }
}

TEST_F(CameraCull, ColumnIndexByNameFindsTheFirstExactName) {
    // "pos_0" stands before "pos", so a prefix match would wrongly give 0 for "pos". The second
    // "pos" at index 3 shows that the first one wins.
    const std::vector<std::string> cols = {"pos_0", "pos", "sort_key", "pos"};
    struct Case {
        const char* name;
        // 0xFFFFFFFF stands for "not found", since 0 is a valid index. "Pos" and "po" expect it
        // because case and length must match.
        uint32_t index;
    } cases[] = {{"pos", 1}, {"pos_0", 0}, {"sort_key", 2}, {"Pos", 0xFFFFFFFFu}, {"po", 0xFFFFFFFFu},
                 {"", 0xFFFFFFFFu}, {nullptr, 0xFFFFFFFFu}};
    for (const Case& c : cases) EXPECT_EQ(ColumnIndexByName(cols, c.name), c.index) << (c.name ? c.name : "null");
}

}  // namespace
