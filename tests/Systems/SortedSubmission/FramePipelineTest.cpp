// The renderer's frame pipeline over an in-process DoDB store without a render device (the
// draws find no device and draw nothing): no camera, nine cameras and the published
// frustums, two cameras culled as two jobs on four workers against one thread, the
// several-suns warning and the sun row, a catalogue change rebuilding every render query,
// and the statistics of a drawn frame.
#include "Systems/SortedSubmission/SortedSubmissionRenderingSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Host/Log.h"
#include "Host/Redraw.h"
#include "Host/ScreenPixels.h"
#include "Jobs/JobScheduler.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Ecs/Systems/SystemRegistry.h"
#include "Systems/BlockBounds/BlockBounds.h"
#include "Systems/Engine/EngineSystems.h"
#include "Systems/Stats/StatsBoard.h"
#include "Systems/WorldMatrix/WorldMatrixSystem.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Rendering::Systems;
namespace QS = Oskeldar::Quorvane::Systems;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Finding a column also marks its committed rows as valid, so some callers use it for that effect
// alone and drop the pointer. T has to match the cell width, as uint16_t does for a DODB_FLOAT16
// column. An unknown name records a failure and gives null, which callers index without a check.
template <class T>
T* Column(dodb_table* t, const std::string& name) {
    for (uint32_t i = 0; i < t->columnCount; ++i)
        if (name == t->columns[i].name) {
            // Only rows already committed are marked, so the table has to get its rows before its
            // columns are fetched.
            for (uint64_t r = 0; r < t->rows; ++r) dodb_bit_set(t->columns[i].validity, r);
            return reinterpret_cast<T*>(t->columns[i].data);
        }
    ADD_FAILURE() << name;
    return nullptr;
}

// Space is grown before the rows are committed, and after that t->rows covers them for Column. A
// failed grow or commit is recorded but the table is still returned; null comes back only when the
// table could not be made.
dodb_table* Table(const std::string& name, const std::vector<dodbtest::Col>& cols, uint64_t rows) {
    dodb_table* t = dodbtest::MakeTable(name, cols);
    if (!t) return nullptr;
    EXPECT_GE(dodb_table_grow(name.c_str(), name.size(), rows), 0);
    EXPECT_GE(dodb_table_commit_rows(name.c_str(), name.size(), rows), 0);
    return t;
}

// The store, the registries, the statistics board, the frustum list and the job scheduler are
// shared by the whole process, so each case starts by resetting them and ends by stopping the
// workers.
class FramePipeline : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Ecs::DoDB::EnsureRuntime());
        dodbtest::FreshStore();
        Rendering::BatchRegistry::Clear();
        Rendering::MeshRegistry::Reset();
        StatsBoard::Instance().ClearForTesting();
        // A count left by an earlier case would look the same as one published by this case.
        QS::CameraFrustumList::Current().count = 0;
    }
    // This runs after a failed assertion too, so the four workers one case starts cannot change
    // the cull mode another case sees.
    void TearDown() override { JobScheduler::Shutdown(); }

    // Renderable rows spread along +Z in front of cameras at the origin, every row visible.
    static void Renderables(const std::string& name, uint64_t rows) {
        dodb_table* t = Table(name,
                              {{"sort_key", DODB_UINT16}, {"gpu_slot", DODB_UINT32}, {"tags", DODB_UINT64},
                               {"pos", DODB_FLOAT, 0, 3}, {"bsr", DODB_FLOAT16}, {"bex", DODB_FLOAT16},
                               {"bey", DODB_FLOAT16}, {"bez", DODB_FLOAT16}},
                              rows);
        // A fatal assertion in a helper leaves only the helper; the calling case carries on.
        ASSERT_NE(t, nullptr);
        uint32_t* slots = Column<uint32_t>(t, "gpu_slot");
        uint64_t* tags = Column<uint64_t>(t, "tags");
        float* x = Column<float>(t, "pos_0");
        // Fetched only for its validity bits; the heights keep what the new table holds.
        Column<float>(t, "pos_1");
        float* z = Column<float>(t, "pos_2");
        for (const char* h : {"bsr", "bex", "bey", "bez"}) {
            // Half floats are handled as 16-bit cells, and memcpy moves the bits unchanged: 0.5 is
            // 0x3800. Assigning v to a uint16_t cell would convert it to the integer 0 instead.
            uint16_t* cells = Column<uint16_t>(t, h);
            const _Float16 v = 0.5f;
            for (uint64_t r = 0; r < rows; ++r) std::memcpy(&cells[r], &v, 2);
        }
        Column<uint16_t>(t, "sort_key");
        // Row 20, for example, gets x = 20 % 7 - 3 = 3 and z = 10 + 20 % 13 = 17. The positions
        // repeat every 91 rows, so larger tables stack rows on the same points, while gpu_slot
        // stays unique and tells the rows apart.
        for (uint64_t r = 0; r < rows; ++r) {
            slots[r] = uint32_t(r);
            tags[r] = 3;
            x[r] = float(r % 7) - 3.0f;  // within the narrowest camera's view at z >= 10
            z[r] = 10.0f + float(r % 13);
        }
    }
    // n cameras at the origin looking along +Z (identity view), fov 90 degrees.
    static void Cameras(uint32_t n) {
        std::vector<dodbtest::Col> cols = {{"fov", DODB_FLOAT},       {"viewport_w", DODB_FLOAT},
                                           {"viewport_h", DODB_FLOAT}, {"near_plane", DODB_FLOAT},
                                           {"far_plane", DODB_FLOAT}};
        for (int k = 0; k < 16; ++k) cols.push_back({"view_matrix_" + std::to_string(k), DODB_FLOAT});
        cols.push_back({"clear_color", DODB_FLOAT, 0, 3});
        cols.push_back({"framebuffer_handle", DODB_UINT64});
        cols.push_back({"tags", DODB_UINT64});
        dodb_table* t = Table("cams", cols, n);
        ASSERT_NE(t, nullptr);
        for (uint32_t r = 0; r < n; ++r) {
            // With nine cameras the last has 1.5708 - 0.4 = 1.1708 radians. The tangent of half
            // that is about 0.66, a half-width near 6.6 at z = 10, which leaves room for x up to
            // 3. Distinct angles also let a comparison of planes notice cameras in the wrong
            // order.
            Column<float>(t, "fov")[r] = 1.5707964f - 0.05f * float(r);  // each camera its own frustum
            Column<float>(t, "viewport_w")[r] = 160;
            Column<float>(t, "viewport_h")[r] = 100;
            Column<float>(t, "near_plane")[r] = 0.1f;
            Column<float>(t, "far_plane")[r] = 100;
            // Elements 0, 5, 10 and 15 are the diagonal, so the matrix is the identity in
            // row-major and column-major order alike.
            for (int k = 0; k < 16; ++k) Column<float>(t, "view_matrix_" + std::to_string(k))[r] = k % 5 == 0 ? 1 : 0;
            for (int k = 0; k < 3; ++k) Column<float>(t, "clear_color_" + std::to_string(k))[r] = 0.1f;
            Column<uint64_t>(t, "framebuffer_handle")[r] = 0;
            Column<uint64_t>(t, "tags")[r] = 0;
        }
    }
    static bool Published(const char* name, StatsBoard::Entry& e) { return StatsBoard::Instance().Find(name, e); }
};

// One case expects all of these names to be absent and another expects all of them after a drawn
// frame, so a statistic is covered by both once it is listed here.
const char* const kStats[] = {"SortedRS.Cull",         "SortedRS.Sort",           "SortedRS.Pack",
                              "SortedRS.Upload",       "SortedRS.Draw",           "SortedRS.OcclusionTest",
                              "SortedRS.OccluderRaster", "SortedRS.OccluderRasterWorkerSum",
                              "SortedRS.OccluderRasterStall"};

TEST_F(FramePipeline, WithoutACameraOnlyTheSpatialUpkeepRuns) {
    Renderables("rows_nocam", 5000);
    SortedSubmissionRenderingSystem system;
    system.Tick();
    EXPECT_EQ(system.LastDrawnCameras(), 0u);
    EXPECT_EQ(system.BuiltQueries(), 0u);
    EXPECT_EQ(system.Budget().budget, 0u);
    EXPECT_EQ(QS::CameraFrustumList::Current().count, 0u);
    StatsBoard::Entry e;
    for (const char* name : kStats) EXPECT_FALSE(Published(name, e)) << name;
    // The block bounds of the renderable table were filled.
    const auto& store = Ecs::DoDB::BlockBoundsRegistry::Instance().Find("rows_nocam", 10);
    // The bounds are filled even though no query was built. Two blocks for 5000 rows means that a
    // block holds at least 2500 rows but fewer than 5000.
    EXPECT_EQ(store.rowCount, 5000u);
    EXPECT_EQ(store.blockCount, 2u);
}

TEST_F(FramePipeline, NineCamerasAreAllDrawnAndEightFrustumsPublished) {
    Renderables("rows_nine", 300);
    Cameras(9);
    SortedSubmissionRenderingSystem system;
    // The capture only keeps the tick's log out of the test output; the text is thrown away.
    CaptureStderr();
    system.Tick();
    GetCapturedStderr();
    EXPECT_EQ(system.LastDrawnCameras(), 9u);
    EXPECT_EQ(system.BuiltQueries(), 9u);
    const QS::CameraFrustumList& list = QS::CameraFrustumList::Current();
    // The sizes are asserted, not just expected, because the loops below index up to these counts.
    ASSERT_EQ(list.count, 8u);
    ASSERT_EQ(system.Passes().size(), 9u);
    // The comparison is bitwise, without tolerance, so the published planes must equal those of
    // the first eight passes exactly and in the same order.
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(std::memcmp(list.planes[i], system.Passes()[i].planes, 96), 0) << i;
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(system.Passes()[i].visibleCount, 300u) << i;
    // The projection of the Conventions from the window's size.
    const CameraPass& p = system.Passes()[0];
    float expected[16];
    // The expected matrix takes its size from the screen, not from the 160 by 100 in the camera
    // row.
    CameraProjection(p.fov, 0.1f, 100, ScreenPixelWidth(), ScreenPixelHeight(), expected);
    for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(p.projection[k], expected[k]) << k;
    StatsBoard::Entry e;
    for (const char* name : kStats) {
        ASSERT_TRUE(Published(name, e)) << name;
        // The stamp must be that of the frame just drawn, so a value from another frame would
        // fail.
        EXPECT_EQ(e.frame, DrawnFrameCount()) << name;
    }
    for (const char* zero : {"SortedRS.Sort", "SortedRS.OccluderRaster", "SortedRS.OccluderRasterWorkerSum",
                             "SortedRS.OccluderRasterStall"}) {
        // Zero has to be a published value: a missing entry fails here, before e could be read
        // with the previous name's contents.
        ASSERT_TRUE(Published(zero, e));
        EXPECT_EQ(e.value, 0u) << zero;
    }
}

TEST_F(FramePipeline, TwoCamerasOnFourWorkersAreTwoJobsWithTheOneThreadResult) {
    Renderables("rows_two", 2000);
    Cameras(2);
    std::vector<std::vector<uint32_t>> single;
    {
        // The scheduler is not started yet, so this system culls on the calling thread, and its
        // result becomes the reference. The scope destroys it before the workers start.
        SortedSubmissionRenderingSystem system;
        CaptureStderr();
        system.Tick();
        GetCapturedStderr();
        EXPECT_EQ(system.LastCullMode(), 0);
        for (const CameraPass& p : system.Passes())
            single.emplace_back(p.visibleSlots.begin(), p.visibleSlots.begin() + p.visibleCount);
    }
    // The workers have to exist before the second system ticks, or it would cull in mode 0 again.
    JobScheduler::Init(4);
    SortedSubmissionRenderingSystem system;
    system.Tick();
    EXPECT_EQ(system.BuiltQueries(), 2u);
    EXPECT_EQ(system.LastCullMode(), 1) << "one job per camera";
    ASSERT_EQ(system.Passes().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const CameraPass& p = system.Passes()[i];
        // Comparing vectors checks order as well as content, so the order in which the two jobs
        // finish must not show in the slots. Only the first visibleCount entries are taken, as the
        // buffer may be longer.
        EXPECT_EQ(std::vector<uint32_t>(p.visibleSlots.begin(), p.visibleSlots.begin() + p.visibleCount), single[i]);
        // Without this, two empty results would pass as equal.
        EXPECT_FALSE(single[i].empty());
    }
}

TEST_F(FramePipeline, SeveralSunsWarnOnceUntilTheCountChangesAndTheLowestTableLights) {
    dodb_table* a = Table("sun_a", {{"dir", DODB_FLOAT, 0, 3}, {"col", DODB_FLOAT, 0, 3}}, 1);
    dodb_table* b = Table("sun_b", {{"dir", DODB_FLOAT, 0, 3}, {"col", DODB_FLOAT, 0, 3}}, 2);
    ASSERT_TRUE(a && b);
    // The warning names the table with the lowest slot, so the expected text holds only if sun_a
    // got the lower one.
    ASSERT_LT(a->slot, b->slot);
    // The direction has length 5, so normalising it gives (0, -0.6, 0.8), as checked below. The
    // colour is expected back unchanged.
    const float dirA[3] = {0, -3, 4}, colA[3] = {0.5f, 0.25f, 1};
    for (int k = 0; k < 3; ++k) {
        Column<float>(a, "dir_" + std::to_string(k))[0] = dirA[k];
        Column<float>(a, "col_" + std::to_string(k))[0] = colA[k];
        for (int r = 0; r < 2; ++r) {
            // These values differ from those of sun_a, so light taken from the wrong table shows
            // up in the results.
            Column<float>(b, "dir_" + std::to_string(k))[r] = 1;
            Column<float>(b, "col_" + std::to_string(k))[r] = 9;
        }
    }
    SortedSubmissionRenderingSystem system;
    // The starting values differ from the expected ones, so a call that wrote nothing would fail.
    float dir[3] = {0.472f, -0.595f, 0.65f}, col[3] = {1, 1, 1};
    CaptureStderr();
    system.SelectSun(dir, col);
    // The count is still 1 + 2 = 3, so this second call must stay silent.
    system.SelectSun(dir, col);
    std::string log = GetCapturedStderr();
    const std::string warn = "[WARN] Scene carries 3 directional-light rows but the engine has one sun: table " +
                             std::to_string(a->slot) + " row 0 drives it and the rest are ignored\n";
    EXPECT_EQ(Count(log, warn), 1u) << log;
    EXPECT_FLOAT_EQ(dir[0], 0);
    EXPECT_FLOAT_EQ(dir[1], -0.6f);
    EXPECT_FLOAT_EQ(dir[2], 0.8f);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(col[k], colA[k]);
    // One row fewer: the count changed, and a lone sun gives no warning.
    ASSERT_EQ(dodb_table_drop("sun_b", 5), 0);
    CaptureStderr();
    system.SelectSun(dir, col);
    log = GetCapturedStderr();
    EXPECT_EQ(Count(log, "directional-light rows"), 0u) << log;
    // The old pointer belonged to the dropped table, so b is assigned anew. With three rows here
    // and one in sun_a the count goes from 1 to 4, which has to warn again.
    b = Table("sun_b", {{"dir", DODB_FLOAT, 0, 3}, {"col", DODB_FLOAT, 0, 3}}, 3);
    ASSERT_NE(b, nullptr);
    for (int k = 0; k < 3; ++k)
        for (int r = 0; r < 3; ++r) Column<float>(b, "dir_" + std::to_string(k))[r] = 1;
    CaptureStderr();
    system.SelectSun(dir, col);
    log = GetCapturedStderr();
    EXPECT_EQ(Count(log, "Scene carries 4 directional-light rows"), 1u) << log;
}

TEST_F(FramePipeline, ACatalogueChangeRebuildsEveryRenderQuery) {
    Renderables("rows_alter", 100);
    Cameras(3);
    SortedSubmissionRenderingSystem system;
    CaptureStderr();
    system.Tick();
    system.Tick();
    GetCapturedStderr();
    // QueryBuilds adds up over the system's life while BuiltQueries gives the queries now held.
    // Three cameras over two ticks make 3 builds, and the altered table then brings the total to 6
    // with still 3 held.
    EXPECT_EQ(system.QueryBuilds(), 3u) << "built once, kept while nothing changes";
    std::vector<uint8_t> out(256);
    const std::string sql = "ALTER TABLE rows_alter ADD COLUMN extra INT";
    ASSERT_GE(dodb_exec(sql.c_str(), sql.size(), out.data(), out.size()), 0);
    CaptureStderr();
    system.Tick();
    GetCapturedStderr();
    EXPECT_EQ(system.QueryBuilds(), 6u);
    EXPECT_EQ(system.BuiltQueries(), 3u);
    EXPECT_EQ(system.Passes()[0].visibleCount, 100u);
}

TEST_F(FramePipeline, ARefusedQueryIsLoggedAndNothingIsDrawn) {
    // A table with a sort key but no bounds to cull by: the build fails for every camera.
    ASSERT_NE(Table("rows_bad", {{"sort_key", DODB_UINT16}, {"gpu_slot", DODB_UINT32}, {"tags", DODB_UINT64}}, 4),
              nullptr);
    Cameras(1);
    SortedSubmissionRenderingSystem system;
    CaptureStderr();
    system.Tick();
    const std::string log = GetCapturedStderr();
    // A single camera makes a single line. The trailing newline is part of the match, so nothing
    // may follow the archetype count.
    EXPECT_EQ(Count(log, "[ERROR] [SortedSubmissionRS] RenderQuery build failed rc=-3 (archetypes=1)\n"), 1u) << log;
    EXPECT_EQ(system.LastDrawnCameras(), 0u);
    StatsBoard::Entry e;
    // A frame that draws nothing must not publish timings either.
    EXPECT_FALSE(Published("SortedRS.Cull", e));
}

TEST_F(FramePipeline, AnIncoherentMoverTableIsReSortedOnceUntilItsMetricRisesAgain) {
    // 65,536 movers scattered at random: the block bounds' coherence metric is near 1.
    const uint64_t rows = 65536;
    dodb_table* t = Table("movers",
                          {{"sort_key", DODB_UINT16}, {"gpu_slot", DODB_UINT32}, {"tags", DODB_UINT64},
                           {"pos", DODB_FLOAT, DODB_COL_DIRTY, 3}, {"bsr", DODB_FLOAT16}},
                          rows);
    ASSERT_NE(t, nullptr);
    // These pointers are read and written across the ticks below, so the test relies on the
    // re-sort moving values within the same column storage.
    float* p[3] = {Column<float>(t, "pos_0"), Column<float>(t, "pos_1"), Column<float>(t, "pos_2")};
    Column<uint16_t>(t, "bsr");
    Column<uint16_t>(t, "sort_key");
    Column<uint32_t>(t, "gpu_slot");
    Column<uint64_t>(t, "tags");
    // A fixed seed makes each run scatter alike. It is captured by reference, so the second
    // scatter continues the sequence and gives other positions.
    uint32_t seed = 99;
    auto scatter = [&] {
        for (uint64_t r = 0; r < rows; ++r)
            for (int a = 0; a < 3; ++a) {
                seed = seed * 1664525u + 1013904223u;
                // The top 24 bits fit a float exactly and give a fraction from 0 up to but not
                // including 1, mapped to -500 up to 500; a fraction of 0.5 lands on 0.
                p[a][r] = float(seed >> 8) / float(1 << 24) * 1000.0f - 500.0f;
            }
    };
    scatter();
    // The registry outlives the store: a metric this case left in an earlier pass would
    // re-sort on the first tick.
    Ecs::DoDB::BlockBoundsStore& kept = Ecs::DoDB::BlockBoundsRegistry::Instance().FindOrAdd("movers").store;
    kept.blocks.clear();
    kept.blockCount = kept.rowCount = 0;
    // This lies above the 0.35 threshold set below, so a first tick without a re-sort cannot be
    // explained by a low metric.
    kept.coherence = 1.0f;
    QS::FrameCullRecord::Current().table = "movers";
    // The threshold and the flag are process-wide and are changed by ticks, so both are put back
    // to known values first.
    Rendering::Systems::Detail::ResortThreshold() = 0.35f;
    Rendering::Systems::Detail::ResortRan() = false;
    SortedSubmissionRenderingSystem system;
    system.Tick();  // the first fill: no metric yet when the upkeep looks
    EXPECT_FALSE(Rendering::Systems::Detail::ResortRan());
    const auto& store = Ecs::DoDB::BlockBoundsRegistry::Instance().Find("movers", 6);
    ASSERT_EQ(store.rowCount, rows);
    // Copied by value, because store is a reference and later ticks overwrite the metric.
    const float scattered = store.coherence;
    ASSERT_GT(scattered, 0.35f);
    const float firstX = p[0][0];
    system.Tick();
    EXPECT_TRUE(Rendering::Systems::Detail::ResortRan()) << "re-sorted";
    EXPECT_NE(p[0][0], firstX);
    const float sorted = store.coherence;  // filled after the re-sort
    EXPECT_LT(sorted, scattered);
    std::vector<float> order(p[0], p[0] + rows);
    system.Tick();
    // After a re-sort the threshold is 15 percent above the metric reached, but never below 0.35:
    // a metric of 0.4 gives 0.46, and 0.2 gives 0.35.
    EXPECT_FLOAT_EQ(Rendering::Systems::Detail::ResortThreshold(), std::max(sorted * 1.15f, 0.35f));
    EXPECT_FALSE(Rendering::Systems::Detail::ResortRan()) << "not again while the metric stays below the threshold";
    // Compares every x value with the copy taken after the re-sort, so a re-sort that ran without
    // raising the flag would show here too.
    EXPECT_TRUE(std::equal(order.begin(), order.end(), p[0]));
    // Scattered again, the metric passes the threshold and the table is re-sorted.
    scatter();
    // The upkeep looks at the metric before the fill renews it, so a change in the data takes
    // effect one tick later, which is why two ticks are needed.
    system.Tick();  // the fill sees the scatter
    system.Tick();
    EXPECT_TRUE(Rendering::Systems::Detail::ResortRan());
    // The record outlives this case and would otherwise go on naming this table.
    QS::FrameCullRecord::Current().table.clear();
}

TEST_F(FramePipeline, TheRendererRowAndTheLegacyRowsMakeThisSystem) {
    // Registration has to come first, since the names below are looked up among the registered
    // systems.
    QS::RegisterEngineSystems();
    for (const char* name : {"SortedSubmissionRendering", "OpaqueMeshRendering", "CutoutMeshRendering",
                             "EmissiveMeshRendering", "BlendMeshRendering", "VoxelTerrainRendering"}) {
        SCOPED_TRACE(name);
        // A fresh list for each name, so the size check counts only what that name created.
        QS::SystemList list;
        CaptureStderr();
        QS::CreateListedSystem(name, QS::kPhaseRender, list);
        // Listed twice, still one renderer.
        QS::CreateListedSystem(name, QS::kPhaseRender, list);
        const std::string log = GetCapturedStderr();
        EXPECT_EQ(log.find("no system is registered"), std::string::npos) << log;
        // Asserted because front() on an empty list is undefined.
        ASSERT_EQ(list.size(), 1u);
        EXPECT_NE(dynamic_cast<SortedSubmissionRenderingSystem*>(list.front().get()), nullptr);
        EXPECT_STREQ(list.front()->GetName(), "SortedSubmissionRenderingSystem");
    }
}

}  // namespace
