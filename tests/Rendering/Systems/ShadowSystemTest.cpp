// The shadow rendering system over an in-process DoDB store without a render device (no
// shadow map, so every frame writes the default block and draws nothing): the listed name
// makes it, the live-system count, the one-sun warning, a refused render query and a
// table created after the system started.
#include "Rendering/Systems/ShadowRenderingSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/Systems/SystemRegistry.h"
#include "Jobs/JobScheduler.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Systems/Engine/EngineSystems.h"
#include "Systems/WorldMatrix/WorldMatrixSystem.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Rendering::Systems;
namespace QS = Oskeldar::Quorvane::Systems;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Resumes one character after each hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Finds a column by its exact name and returns its data as a T array with one entry per row. T is
// not checked against the column's declared type, so the caller must name the matching one. An
// unknown name fails the test and returns null.
template <class T>
T* Column(dodb_table* t, const std::string& name) {
    for (uint32_t i = 0; i < t->columnCount; ++i)
        if (name == t->columns[i].name) {
            // Marks the rows the table holds at this moment as valid, so the rows must be
            // committed before a column is fetched for writing.
            for (uint64_t r = 0; r < t->rows; ++r) dodb_bit_set(t->columns[i].validity, r);
            return reinterpret_cast<T*>(t->columns[i].data);
        }
    ADD_FAILURE() << name;
    return nullptr;
}

// Makes a table with the given number of rows ready to be filled through Column. Room is grown
// first and the rows are committed into it afterwards. Returns null when the store refuses the
// table, which callers assert on.
dodb_table* Table(const std::string& name, const std::vector<dodbtest::Col>& cols, uint64_t rows) {
    dodb_table* t = dodbtest::MakeTable(name, cols);
    if (!t) return nullptr;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns a pointer.
    EXPECT_GE(dodb_table_grow(name.c_str(), name.size(), rows), 0);
    EXPECT_GE(dodb_table_commit_rows(name.c_str(), name.size(), rows), 0);
    return t;
}

class ShadowSystem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Ecs::DoDB::EnsureRuntime());
        dodbtest::FreshStore();
        Rendering::BatchRegistry::Clear();
        Rendering::MeshRegistry::Reset();
        // The count outlives a single test, so it is set back to zero here for the exact values
        // the first test expects.
        QS::LiveShadowRenderingSystems() = 0;
    }
    void TearDown() override { JobScheduler::Shutdown(); }

    // Makes the single camera row that the ticking tests need. A fatal assertion in here leaves
    // only this helper, and the calling test runs on.
    static void Camera() {
        std::vector<dodbtest::Col> cols = {{"fov", DODB_FLOAT},       {"viewport_w", DODB_FLOAT},
                                           {"viewport_h", DODB_FLOAT}, {"near_plane", DODB_FLOAT},
                                           {"far_plane", DODB_FLOAT}};
        // The view matrix is sixteen separate float columns, while clear_color is one entry of
        // width 3 whose parts are reached below as clear_color_0 to clear_color_2.
        for (int k = 0; k < 16; ++k) cols.push_back({"view_matrix_" + std::to_string(k), DODB_FLOAT});
        cols.push_back({"clear_color", DODB_FLOAT, 0, 3});
        cols.push_back({"framebuffer_handle", DODB_UINT64});
        cols.push_back({"tags", DODB_UINT64});
        dodb_table* t = Table("cams", cols, 1);
        ASSERT_NE(t, nullptr);
        Column<float>(t, "fov")[0] = 1.0f;
        Column<float>(t, "viewport_w")[0] = 160;
        Column<float>(t, "viewport_h")[0] = 100;
        Column<float>(t, "near_plane")[0] = 0.1f;
        Column<float>(t, "far_plane")[0] = 100;
        // Multiples of 5 (0, 5, 10, 15) are the diagonal of a 4 x 4 matrix, so this writes the
        // identity.
        for (int k = 0; k < 16; ++k) Column<float>(t, "view_matrix_" + std::to_string(k))[0] = k % 5 == 0 ? 1 : 0;
        for (int k = 0; k < 3; ++k) Column<float>(t, "clear_color_" + std::to_string(k))[0] = 0;
        Column<uint64_t>(t, "framebuffer_handle")[0] = 0;
        Column<uint64_t>(t, "tags")[0] = 0;
    }
    // Makes a table of suns that all point straight down. Only dir_1 is written; the other
    // direction parts and the colour are left as the new table has them.
    static dodb_table* Sun(const std::string& name, uint64_t rows) {
        dodb_table* t = Table(name, {{"dir", DODB_FLOAT, 0, 3}, {"col", DODB_FLOAT, 0, 3}}, rows);
        if (t)
            for (uint64_t r = 0; r < rows; ++r) Column<float>(t, "dir_1")[r] = -1;
        return t;
    }
};

TEST_F(ShadowSystem, TheListedNameMakesItAndEachInstanceCountsItselfOnce) {
    QS::RegisterEngineSystems();
    QS::SystemList list;
    CaptureStderr();
    // The created system is put into the list, which owns it: clearing the list at the end brings
    // the live count back to zero.
    QS::CreateListedSystem("ShadowRendering", QS::kPhaseRender, list);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(log.find("no system is registered"), std::string::npos) << log;
    ASSERT_EQ(list.size(), 1u);
    ASSERT_NE(dynamic_cast<ShadowRenderingSystem*>(list.front().get()), nullptr);
    EXPECT_STREQ(list.front()->GetName(), "ShadowRenderingSystem");
    EXPECT_EQ(QS::LiveShadowRenderingSystems(), 1u);
    {
        ShadowRenderingSystem second;
        EXPECT_EQ(QS::LiveShadowRenderingSystems(), 2u);
        // The start hook of a counted system does not count it again.
        second.Start();
        list.front()->Start();
        EXPECT_EQ(QS::LiveShadowRenderingSystems(), 2u);
    }
    // Leaving the block destroyed the second instance, which took itself off the count.
    EXPECT_EQ(QS::LiveShadowRenderingSystems(), 1u);
    list.clear();
    EXPECT_EQ(QS::LiveShadowRenderingSystems(), 0u);
}

TEST_F(ShadowSystem, SeveralSunRowsWarnOnceForEachChangeOfTheirCount) {
    Camera();
    dodb_table* a = Sun("sun_a", 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(Sun("sun_b", 1), nullptr);
    ShadowRenderingSystem system;
    // The sun of the table made first is expected to win, so the text is built from that table's
    // slot.
    const std::string warn = "[WARN] Scene carries 2 directional-light rows but the engine has one sun: table " +
                             std::to_string(a->slot) + " row 0 drives it and the rest are ignored\n";
    struct Step {
        const char* what;
        int change;  // 0 none, -1 drop sun_b, +1 make sun_b again
        size_t warnings;
    };
    // The sun counts seen by the five ticks are 2, 2, 1, 2, 2. The warning comes on the first and
    // fourth: the drop to one sun is silent, yet it makes the return to two a new change.
    const Step steps[] = {{"first frame", 0, 1}, {"same count", 0, 0}, {"one sun", -1, 0}, {"two again", 1, 1},
                          {"still two", 0, 0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.change < 0) {
            ASSERT_EQ(dodb_table_drop("sun_b", 5), 0);
        }
        if (s.change > 0) {
            ASSERT_NE(Sun("sun_b", 1), nullptr);
        }
        // Each tick is captured on its own, so a warning is charged to the step that caused it.
        CaptureStderr();
        system.Tick();
        const std::string log = GetCapturedStderr();
        EXPECT_EQ(Count(log, warn), s.warnings) << log;
        // The looser search also catches a warning with another count, table or row, which the
        // exact text would miss.
        EXPECT_EQ(Count(log, "directional-light rows"), s.warnings) << log;
        // No shadow map without a device: the default block, nothing fitted or drawn.
        EXPECT_FALSE(system.LastFrameFitted());
        EXPECT_EQ(system.LastCasterCount(), 0u);
    }
}

// A failed build is remembered: it is logged once and not tried again until a table is made or
// dropped.
TEST_F(ShadowSystem, ARefusedQueryIsLoggedAndRetriedWhenTheCatalogueMoves) {
    // A table with a sort key but no bounds to cull by: the build fails.
    ASSERT_NE(Table("rows_bad", {{"sort_key", DODB_UINT16}, {"gpu_slot", DODB_UINT32}, {"tags", DODB_UINT64}}, 4),
              nullptr);
    Camera();
    // Capturing starts before the system is constructed, so the single error expected below covers
    // construction and both ticks.
    CaptureStderr();
    ShadowRenderingSystem system;
    system.Tick();
    system.Tick();
    std::string log = GetCapturedStderr();
    EXPECT_EQ(Count(log, "[ERROR] [ShadowRenderingSystem] RenderQuery build failed rc=-3\n"), 1u) << log;
    EXPECT_FALSE(system.QueryBuilt());
    // A renderable table made after the system started: the catalogue moved, so the next
    // tick builds again (and fails again while the bad table stays).
    ASSERT_NE(Table("rows_late", {{"sort_key", DODB_UINT16}, {"gpu_slot", DODB_UINT32}, {"tags", DODB_UINT64}}, 1),
              nullptr);
    CaptureStderr();
    system.Tick();
    log = GetCapturedStderr();
    EXPECT_EQ(Count(log, "RenderQuery build failed rc="), 1u) << log;
    // Both tables lack bounds, so both must go before a build can succeed.
    ASSERT_EQ(dodb_table_drop("rows_bad", 8), 0);
    ASSERT_EQ(dodb_table_drop("rows_late", 9), 0);
    // This table has the position and the four bounds columns the others lack. The drops and this
    // creation all happen before one tick, which then builds against the final set of tables.
    ASSERT_NE(Table("rows_good",
                    {{"sort_key", DODB_UINT16}, {"gpu_slot", DODB_UINT32}, {"tags", DODB_UINT64},
                     {"pos", DODB_FLOAT, 0, 3}, {"bsr", DODB_FLOAT16}, {"bex", DODB_FLOAT16}, {"bey", DODB_FLOAT16},
                     {"bez", DODB_FLOAT16}},
                    2),
              nullptr);
    CaptureStderr();
    system.Tick();
    log = GetCapturedStderr();
    EXPECT_EQ(Count(log, "RenderQuery build failed"), 0u) << log;
    EXPECT_TRUE(system.QueryBuilt());
}

}  // namespace
