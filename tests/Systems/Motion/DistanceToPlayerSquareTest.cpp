// The squared distance to the active camera over real DoDB tables: the source columns
// chosen per table, the values kept without a camera, and the one error for tables that
// have nothing to measure from.
#include "Systems/Motion/DistanceToPlayerSquareSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;
using Systems::DistanceToPlayerSquareSystem;

namespace {

// Growing first reserves room and the commit then makes n rows live. Cells a test doesn't write
// are expected to read 0, which the camera-at-origin distances rely on. Null comes back when the
// table can't be created, so callers assert on it.
dodb_table* Make(const std::string& name, const std::vector<dodbtest::Col>& cols, uint64_t n) {
    dodb_table* t = dodbtest::MakeTable(name, cols);
    if (!t) return nullptr;
    EXPECT_GE(dodb_table_grow(name.c_str(), name.size(), n), 0);
    EXPECT_GE(dodb_table_commit_rows(name.c_str(), name.size(), n), 0);
    return t;
}

// T must match the stored kind, because the column bytes are simply reinterpreted. A multi-lane
// column is found one lane at a time, under names such as pos_0. An unknown name is recorded as a
// test failure.
template <typename T>
T* Col(dodb_table* t, const std::string& column) {
    for (uint32_t c = 0; c < t->columnCount; ++c)
        if (column == t->columns[c].name) return reinterpret_cast<T*>(t->columns[c].data);
    ADD_FAILURE() << "no column " << column;
    return nullptr;
}

class DistanceToPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Ecs::DoDB::EnsureRuntime());
        dodbtest::FreshStore();
        // Row -1 means no camera is active. The value is global, so it is cleared here and again
        // in TearDown to keep a camera from leaking into the next test.
        SetActiveCameraRow(-1);
        // The missing-source error is reported once and then held back, even for new system
        // instances. Without rearming, the error test would depend on which tests ran earlier.
        Systems::Detail::RearmDistanceSourceErrorForTesting();
    }
    void TearDown() override { SetActiveCameraRow(-1); }
    // A game camera at (x, y, z), tagged active.
    static void Camera(float x, float y, float z) {
        dodb_table* c = Make("Cams",
                             {{"entity_id", DODB_UINT64}, {"tags", DODB_UINT64}, {"pos", DODB_FLOAT, 0, 3},
                              {"fov", DODB_FLOAT}},
                             1);
        ASSERT_NE(c, nullptr);
        Col<uint64_t>(c, "entity_id")[0] = 77;
        Col<uint64_t>(c, "tags")[0] = 0x100;
        Col<float>(c, "pos_0")[0] = x;
        Col<float>(c, "pos_1")[0] = y;
        Col<float>(c, "pos_2")[0] = z;
    }
};

// Centres and positions are filled with different values, so a wrong source shows. In row 1 the
// position (1, 2, 3) lies on the camera and gives 0, while the centre (-2, -2, -2) gives 9 + 16 +
// 25 = 50.
TEST_F(DistanceToPlayer, MeasuresFromTheCentreOnlyWhenAllThreeCentreColumnsExist) {
    Camera(1, 2, 3);
    struct Case {
        const char* table;
        std::vector<const char*> centres;
        bool fromCentre;
    } cases[] = {{"AllCentres", {"bsx", "bsy", "bsz"}, true},
                 {"TwoCentres", {"bsx", "bsy"}, false},
                 {"NoCentres", {}, false}};
    const uint64_t n = 21;  // vector body and tail
    std::vector<dodb_table*> tables;
    for (const Case& c : cases) {
        std::vector<dodbtest::Col> cols{{"entity_id", DODB_UINT64}, {"pos", DODB_FLOAT, 0, 3}, {"dist_sq", DODB_FLOAT}};
        for (const char* b : c.centres) cols.push_back({b, DODB_FLOAT});
        dodb_table* t = Make(c.table, cols, n);
        ASSERT_NE(t, nullptr);
        for (uint64_t i = 0; i < n; ++i) {
            for (int l = 0; l < 3; ++l) Col<float>(t, "pos_" + std::to_string(l))[i] = float(i) + float(l);
            // TwoCentres gets its two centre columns filled as well, so mixing bsx and bsy with a
            // position lane would give a wrong distance.
            for (const char* b : c.centres) Col<float>(t, b)[i] = -float(i) * 2.0f;
        }
        tables.push_back(t);
    }
    DistanceToPlayerSquareSystem().Tick();
    const float cam[3] = {1, 2, 3};
    for (size_t k = 0; k < tables.size(); ++k) {
        SCOPED_TRACE(cases[k].table);
        for (uint64_t i = 0; i < n; ++i) {
            float d[3];
            for (int l = 0; l < 3; ++l)
                d[l] = (cases[k].fromCentre ? -float(i) * 2.0f : float(i) + float(l)) - cam[l];
            // The inputs are small integers, so each square and sum is exact in float and the
            // comparison needs no tolerance.
            const float want = std::fma(d[2], d[2], std::fma(d[1], d[1], d[0] * d[0]));
            ASSERT_EQ(Col<float>(tables[k], "dist_sq")[i], want) << i;
        }
    }
}

// The second half proves that the table does match: once a camera stands at the origin, the same
// system overwrites both rows, and x = 100 gives 10000. The first tick therefore left them alone
// for want of a camera.
TEST_F(DistanceToPlayer, WithoutAnActiveCameraLastFramesValuesStay) {
    dodb_table* t = Make("Movers", {{"pos", DODB_FLOAT, 0, 3}, {"dist_sq", DODB_FLOAT}}, 2);
    ASSERT_NE(t, nullptr);
    Col<float>(t, "dist_sq")[0] = 12.5f;
    Col<float>(t, "dist_sq")[1] = 3.0f;
    Col<float>(t, "pos_0")[1] = 100.0f;
    DistanceToPlayerSquareSystem sys;
    sys.Tick();
    EXPECT_EQ(Col<float>(t, "dist_sq")[0], 12.5f);
    EXPECT_EQ(Col<float>(t, "dist_sq")[1], 3.0f);
    Camera(0, 0, 0);
    sys.Tick();
    EXPECT_EQ(Col<float>(t, "dist_sq")[0], 0.0f);
    EXPECT_EQ(Col<float>(t, "dist_sq")[1], 10000.0f);
}

TEST_F(DistanceToPlayer, TablesWithoutSourceColumnsGiveOneErrorNamingTheFirst) {
    Camera(0, 0, 0);
    // A lone bsx doesn't make a usable centre, so BareA counts as having no source, just like
    // BareB.
    dodb_table* a = Make("BareA", {{"entity_id", DODB_UINT64}, {"dist_sq", DODB_FLOAT}, {"bsx", DODB_FLOAT}}, 3);
    dodb_table* b = Make("BareB", {{"entity_id", DODB_UINT64}, {"dist_sq", DODB_FLOAT}}, 3);
    ASSERT_TRUE(a && b);
    Col<float>(a, "dist_sq")[1] = 4.0f;
    ::testing::internal::CaptureStderr();
    DistanceToPlayerSquareSystem sys;
    sys.Tick();
    sys.Tick();
    // A second instance stays silent too, because the reported state is shared between instances
    // and not kept per system.
    DistanceToPlayerSquareSystem().Tick();
    const std::vector<std::string> errors = QvTest::LogMessages(::testing::internal::GetCapturedStderr(), "ERROR");
    const std::string want = "[DistanceToPlayerSquare] table " + std::to_string(a->slot) +
                             " has dist_sq but no bsx/bsy/bsz or pos_0/1/2 -- dist_sq stays 0 and any lod_min > 0 "
                             "culls every row.";
    // Comparing the whole list pins the count as well as the text: three ticks over two bare
    // tables leave one message, carrying the slot of the first table.
    EXPECT_EQ(errors, std::vector<std::string>{want});
    // The seeded 4 survives, so a table without a source is not written at all.
    EXPECT_EQ(Col<float>(a, "dist_sq")[1], 4.0f);
}

TEST(DistanceToPlayerClass, IsInTheBuild) {
    // The factory looks the class up by its string name and hands over a raw pointer that the
    // caller must delete.
    Systems::ISystem* s = Systems::MakeSystemClass("DistanceToPlayerSquareSystem");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->GetName(), "DistanceToPlayerSquareSystem");
    delete s;
}

}  // namespace
