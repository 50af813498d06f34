// Brush rows in DoDB started in process with the engine's own manifest: the table's
// columns, the attach with its refusals and sanitising, the bounds encoding bit for bit,
// the readers, and the deferred-attach registry with the spatial-index upkeep it drives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Csg/CsgBrush.h"
#include "Csg/CsgDeferredAttach.h"
#include "Ecs/SceneTables.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Scene/SceneRows/SceneRowsFixture.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;
using scenerowstest::CellOf;

namespace {

// Runs one statement and returns the store's result code, which the tests take as a failure when
// negative. The output goes into a 16 KiB buffer that is thrown away.
int64_t Sql(const std::string& text) {
    std::vector<uint8_t> out(1 << 14);
    return dodb_exec(text.data(), text.size(), out.data(), out.size());
}

// The smallest half not below v, found by walking the halves upward: a model of the
// rounding that shares no code with the encoder.
uint16_t HalfAtOrAbove(float v) {
    // Positive half bit patterns rise with their values, so counting the bits up visits the values
    // in ascending order. 0x7C00 is infinity, and the loop ends just before it.
    for (uint32_t h = 0; h < 0x7C00; ++h) {
        const int exponent = int(h >> 10), mantissa = int(h & 0x3FF);
        // Exponent 0 holds the subnormals, mantissa x 2^-24. Otherwise the hidden bit adds 1024:
        // for 0x3C00 the exponent is 15, and 1024 x 2^-10 = 1.
        const double value = exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1024 + mantissa, exponent - 25);
        // The first hit is the smallest one because the walk goes upward. Doubles hold both sides
        // exactly, so the comparison itself does no rounding.
        if (value >= double(v)) return uint16_t(h);
    }
    // Reached by values above 65504, the largest finite half.
    return 0x7C00;
}

// A global, since the hook is a plain function pointer and cannot carry a counter of its own.
// SetUp puts it back to 0 for each test.
int g_hookCalls = 0;
void CountHook() { ++g_hookCalls; }

class CsgBrushRows : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        // The base comes first, as the manifest is applied to the store that it sets up.
        SceneRows::SetUp();
        manifest_ = scenerowstest::ApplyEngineManifest();
        g_hookCalls = 0;
        CsgBrush::SetCreatedHook(&CountHook);
    }
    void TearDown() override {
        // The hook is process-wide, so it is removed before the base tears down and later tests do
        // not count into it.
        CsgBrush::SetCreatedHook(nullptr);
        SceneRows::TearDown();
    }
    // Leaves the primitive at the record's defaults. ReadersAnswerByEntityAndRefuseAMissingColumn
    // relies on that when it expects 24 segments.
    static CsgBrushRecord Brush(uint64_t entity, uint8_t op = 0, int32_t order = 0) {
        CsgBrushRecord r;
        r.entity = entity;
        r.op = op;
        r.order = order;
        return r;
    }
    // Recreates the table by SQL with the given column list.
    static void Recreate(const std::string& columns) {
        // An ASSERT in a helper returns only from the helper. The calling test carries on and
        // fails at its own checks.
        ASSERT_GE(Sql("DROP TABLE IF EXISTS CsgBrush"), 0);
        ASSERT_GE(Sql("CREATE TABLE CsgBrush (" + columns + ")"), 0);
    }
    EngineManifest manifest_;
};

// Order and spelling matter. One test cuts the last column off at the final comma, another removes
// csg_rings by its exact text.
constexpr const char* kAllColumns =
    "entity_id UINT64, csg_op UINT8, csg_order INT, csg_prim_type UINT8, csg_size_0 FLOAT, csg_size_1 FLOAT, "
    "csg_size_2 FLOAT, csg_segments UINT16, csg_rings UINT16, bsx FLOAT, bsy FLOAT, bsz FLOAT, bsr FLOAT16, "
    "bex FLOAT16, bey FLOAT16, bez FLOAT16";

TEST_F(CsgBrushRows, TheTableHasTheSixteenColumnsAndItsSpatialIndex) {
    ASSERT_TRUE(CsgBrush::Attach(Brush(7)));
    // Room for 20 descriptors, more than the 16 wanted, so that an extra column is not hidden by a
    // full array.
    dodb_column_descriptor d[20] = {};
    ASSERT_EQ(dodb_table_describe("CsgBrush", 8, d, 20), 16);
    const struct {
        const char* name;
        uint32_t kind;
    } want[16] = {{"entity_id", DODB_UINT64},  {"csg_op", DODB_UINT8},        {"csg_order", DODB_INT},
                  {"csg_prim_type", DODB_UINT8}, {"csg_size_0", DODB_FLOAT},  {"csg_size_1", DODB_FLOAT},
                  {"csg_size_2", DODB_FLOAT},  {"csg_segments", DODB_UINT16}, {"csg_rings", DODB_UINT16},
                  {"bsx", DODB_FLOAT},         {"bsy", DODB_FLOAT},           {"bsz", DODB_FLOAT},
                  {"bsr", DODB_FLOAT16},       {"bex", DODB_FLOAT16},         {"bey", DODB_FLOAT16},
                  {"bez", DODB_FLOAT16}};
    dodb_table* table = dodb_table_find_exact("CsgBrush", 8);
    ASSERT_NE(table, nullptr);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_STREQ(d[i].name, want[i].name) << i;
        EXPECT_EQ(d[i].kind, want[i].kind) << want[i].name;
        EXPECT_EQ(dodb_column_dirty_mode(table, i), 0) << want[i].name << " must take plain writes";
    }
    // The frame upkeep makes the index once rows exist; a cull answers -9 without one.
    std::vector<uint8_t> visible(1);
    // Six planes of four floats, a normal and a distance. They face inward at 1e6 from the origin
    // and form a box that holds the new row's zero bounds, so the answer depends on the index and
    // not on the view.
    const float planes[24] = {1, 0, 0, 1e6f, -1, 0, 0, 1e6f, 0, 1, 0, 1e6f, 0, -1, 0, 1e6f, 0, 0, 1, 1e6f, 0, 0, -1, 1e6f};
    EXPECT_NE(dodb_table_frustum_cull("CsgBrush", 8, planes, visible.data()), 0) << "no index before the upkeep";
    SpatialIndexCache cache;
    (void)SpatialIndexes::RebuildIfRowsChanged(manifest_, &cache, 0);
    EXPECT_EQ(dodb_table_frustum_cull("CsgBrush", 8, planes, visible.data()), 0) << "CsgBrush_aabb_idx is missing";
    // Dropping the index by name is what proves the name, since the cull above is given only the
    // table's.
    EXPECT_GE(Sql("DROP SPATIAL INDEX CsgBrush_aabb_idx ON CsgBrush"), 0) << "the index has the manifest's name";
}

// Each case stores one brush and reads back every cell. Sizes are held between 0.0001 and 1e6, and
// NaN takes the floor as zero does. 500 segments come down to 256, and 1 ring goes up to 2. For
// shape 3 the y size may not be below x, so {3, 1, 2} is stored as {3, 3, 2}.
TEST_F(CsgBrushRows, AttachStoresTheSanitisedRecordOnceAndCallsTheHook) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        uint8_t shape, op;
        int32_t order;
        float size[3];
        uint16_t segments, rings;
        float wantSize[3];
        uint16_t wantSegments, wantRings;
    };
    const Case cases[] = {
        {"zero, two and NaN sizes", 0, 0, 0, {0, 2, nan}, 24, 16, {0.0001f, 2, 0.0001f}, 24, 16},
        {"a size past the ceiling", 1, 1, 3, {2e6f, 1, 1}, 24, 16, {1e6f, 1, 1}, 24, 16},
        {"segments and rings clamped", 2, 0, 0, {1, 1, 1}, 500, 1, {1, 1, 1}, 256, 2},
        {"a capsule's y raised to its x", 3, 0, 0, {3, 1, 2}, 24, 16, {3, 3, 2}, 24, 16},
        {"op and order unchanged", 4, 2, -5, {1, 1, 1}, 3, 128, {1, 1, 1}, 3, 128},
    };
    // Raised before each use, so the brushes get entities 101 to 105. The refusal check below
    // comes back to 101.
    uint64_t entity = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CsgBrushRecord r = Brush(++entity, c.op, c.order);
        r.primitive.shape = c.shape;
        for (int i = 0; i < 3; ++i) r.primitive.size[i] = c.size[i];
        r.primitive.segments = c.segments;
        r.primitive.rings = c.rings;
        const int hooksBefore = g_hookCalls;
        ASSERT_TRUE(CsgBrush::Attach(r));
        EXPECT_EQ(g_hookCalls, hooksBefore + 1);
        EXPECT_EQ(CellOf<uint8_t>("CsgBrush", "csg_op", entity), c.op);
        EXPECT_EQ(CellOf<int32_t>("CsgBrush", "csg_order", entity), c.order);
        EXPECT_EQ(CellOf<uint8_t>("CsgBrush", "csg_prim_type", entity), c.shape);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(CellOf<float>("CsgBrush", ("csg_size_" + std::to_string(i)).c_str(), entity), c.wantSize[i]) << i;
        EXPECT_EQ(CellOf<uint16_t>("CsgBrush", "csg_segments", entity), c.wantSegments);
        EXPECT_EQ(CellOf<uint16_t>("CsgBrush", "csg_rings", entity), c.wantRings);
        // An attach leaves the bounds at zero. The half cells are read as their raw 16 bits.
        for (const char* b : {"bsx", "bsy", "bsz"}) EXPECT_EQ(CellOf<float>("CsgBrush", b, entity), 0.0f) << b;
        for (const char* b : {"bsr", "bex", "bey", "bez"}) EXPECT_EQ(CellOf<uint16_t>("CsgBrush", b, entity), 0) << b;
    }
    // The result is the number of rows, not a yes or no.
    EXPECT_EQ(CsgBrush::TableExists(), 5u);

    // Refusals write nothing, log nothing and call no hook.
    const int hooks = g_hookCalls;
    // Differs from the stored brush in op, order and size, so if the second attach overwrote the
    // row, the read below would show it.
    CsgBrushRecord again = Brush(101, 1, 9);
    again.primitive.size[0] = 5;
    const std::string log = QvTest::CaptureLog([&] {
        EXPECT_FALSE(CsgBrush::Attach(Brush(0)));
        EXPECT_FALSE(CsgBrush::Attach(again));
    });
    EXPECT_EQ(log, "");
    EXPECT_EQ(g_hookCalls, hooks);
    EXPECT_EQ(CsgBrush::TableExists(), 5u);
    CsgBrushRecord first;
    ASSERT_TRUE(CsgBrush::Read(101, first));
    EXPECT_EQ(first.op, 0);
    // The zero size of the first case as it was sanitised, not the 5 of the refused brush.
    EXPECT_EQ(first.primitive.size[0], 0.0001f);
}

TEST_F(CsgBrushRows, ARefusedInsertIsLoggedWithItsCodeAndCallsNoHook) {
    // One column more than the cells the attach hands the store.
    Recreate(std::string(kAllColumns) + ", extra UINT32");
    // The attach has to answer false instead of leaving a row with cells missing, and it names the
    // entity and the store's code in a single error line.
    std::string log = QvTest::CaptureLog([] { EXPECT_FALSE(CsgBrush::Attach(Brush(42))); });
    EXPECT_EQ(QvTest::LogMessages(log, "ERROR"),
              std::vector<std::string>{"CsgBrush: attach on entity 42 failed to spawn a row (-4)"});
    EXPECT_EQ(g_hookCalls, 0);
    EXPECT_EQ(CsgBrush::TableExists(), 0u);
    // One fewer, the bounds' last column dropped.
    Recreate(std::string(kAllColumns).substr(0, std::string(kAllColumns).rfind(',')));
    log = QvTest::CaptureLog([] { EXPECT_FALSE(CsgBrush::Attach(Brush(43))); });
    EXPECT_EQ(QvTest::LogMessages(log, "ERROR"),
              std::vector<std::string>{"CsgBrush: attach on entity 43 failed to spawn a row (-4)"});
    EXPECT_EQ(CsgBrush::TableExists(), 0u);
    // The same shape re-created takes rows again.
    Recreate(kAllColumns);
    EXPECT_TRUE(CsgBrush::Attach(Brush(44)));
    // Counts from the start of the test, so it also shows that neither of the two refused attaches
    // called the hook.
    EXPECT_EQ(g_hookCalls, 1);
}

// Each box goes through two writers, the brush columns into row 1 and the render rows' function
// into row 0, and both must give the same bits. In the third case x runs from -70000 to 70000: the
// centre is 0, and the half extent of 70000 exceeds what a half can hold and becomes infinity,
// 0x7C00. On z, 4 to 8 gives the centre 6 and the extent 2, 0x4000.
TEST_F(CsgBrushRows, BoundsAreEncodedAsTheRenderRowsEncodeThem) {
    ASSERT_TRUE(CsgBrush::Attach(Brush(1)));
    ASSERT_TRUE(CsgBrush::Attach(Brush(2)));
    struct Case {
        const char* what;
        float min[3], max[3];
        float centre[3];
        uint16_t radius, extent[3];
    };
    // Halves rounded toward +infinity: 0.1 is stored as 0x2E67 (0.10003662109375), where
    // round-to-nearest gives 0x2E66; sqrt(3) x 1.0001 as 0x3EEE (1.732421875). A radius of
    // 0 is taken from the model.
    const Case cases[] = {
        {"a 0.2 cube", {0, 0, 0}, {0.2f, 0.2f, 0.2f}, {0.1f, 0.1f, 0.1f}, 0, {0x2E67, 0x2E67, 0x2E67}},
        {"unit half extents", {-1, -1, -1}, {1, 1, 1}, {0, 0, 0}, 0x3EEE, {0x3C00, 0x3C00, 0x3C00}},
        {"past the half range", {-70000, 0, 4}, {70000, 2, 8}, {0, 1, 6}, 0x7C00, {0x7C00, 0x3C00, 0x4000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CsgBrushBoundsColumns b;
        ASSERT_TRUE(CsgBrushBoundsColumns::Bind(b));
        ASSERT_EQ(b.rows, 2u);
        // Takes a row index, not an entity: row 1 belongs to entity 2, the second one attached.
        b.Write(1, c.min, c.max);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(b.centre[i][1], c.centre[i]) << i;
        // Taken from x alone and used for all three axes. That is enough because only the cube
        // leaves its radius to the model.
        const float h = (c.max[0] - c.min[0]) * 0.5f;
        EXPECT_EQ(b.radius[1], c.radius != 0 ? c.radius : HalfAtOrAbove(std::sqrt(h * h + h * h + h * h) * 1.0001f));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(b.extent[i][1], c.extent[i]) << i;
        // Holds for the later cases only because row 0 is set back to zero at the end of each
        // pass.
        EXPECT_EQ(b.radius[0], 0) << "another row is left alone";
        // The render rows' writer gives the same cells for the same box.
        Ecs::DoDB::PushEntityWorldAabbToDoDB(1, GMath::f32x3{c.min[0], c.min[1], c.min[2]},
                                             GMath::f32x3{c.max[0], c.max[1], c.max[2]});
        // Compares the bytes, so even 0 and -0 would count as different.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(&b.centre[i][0], &b.centre[i][1], 4), 0) << i;
        EXPECT_EQ(b.radius[0], b.radius[1]);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(b.extent[i][0], b.extent[i][1]) << i;
        const float zero[3] = {0, 0, 0};
        // Clears what the render writer left in row 0, ready for the next case.
        b.Write(0, zero, zero);
    }
}

TEST_F(CsgBrushRows, ReadersAnswerByEntityAndRefuseAMissingColumn) {
    EXPECT_EQ(CsgBrush::TableExists(), 0u) << "empty";
    // A marker value: a search that fails must leave the caller's row as it was.
    uint32_t row = 99;
    EXPECT_FALSE(CsgBrush::FindRow(5, row));
    EXPECT_EQ(row, 99u);
    for (uint64_t e : {5u, 6u, 7u}) {
        // Each entity gets values of its own, so a read from the wrong row shows. Entity 7 has op
        // 2 and order -70.
        CsgBrushRecord r = Brush(e, uint8_t(e - 5), int32_t(e) * -10);
        r.primitive.shape = 1;
        r.primitive.size[2] = float(e);
        ASSERT_TRUE(CsgBrush::Attach(r));
    }
    EXPECT_EQ(CsgBrush::TableExists(), 3u);
    ASSERT_TRUE(CsgBrush::FindRow(6, row));
    EXPECT_EQ(row, 1u);
    CsgBrushRecord got;
    ASSERT_TRUE(CsgBrush::Read(7, got));
    EXPECT_EQ(got.entity, 7u);
    EXPECT_EQ(got.op, 2);
    EXPECT_EQ(got.order, -70);
    EXPECT_EQ(got.primitive.shape, 1);
    EXPECT_EQ(got.primitive.size[2], 7.0f);
    EXPECT_EQ(got.primitive.segments, 24);
    // Filled with values no stored row has. A failed read must leave them all alone and not hand
    // back a half-filled record.
    CsgBrushRecord untouched = Brush(1234, 2, 77);
    untouched.primitive.size[1] = 9;
    const CsgBrushRecord before = untouched;
    EXPECT_FALSE(CsgBrush::Read(8, untouched));
    EXPECT_EQ(untouched.entity, before.entity);
    EXPECT_EQ(untouched.order, before.order);
    EXPECT_TRUE(untouched.primitive == before.primitive);

    // A second row of one entity, put there by SQL: the first is the one read.
    ASSERT_GE(Sql("INSERT INTO CsgBrush (entity_id, csg_op, csg_order) VALUES (5, 1, 555)"), 0);
    ASSERT_TRUE(CsgBrush::Read(5, got));
    // The order from the first attach, 5 x -10, and not the 555 of the row added later.
    EXPECT_EQ(got.order, -50);

    ASSERT_GE(Sql("DROP TABLE CsgBrush"), 0);
    EXPECT_EQ(CsgBrush::TableExists(), 0u) << "missing";
    EXPECT_FALSE(CsgBrush::FindRow(5, row));
    // Takes out "csg_rings UINT16, ", 18 characters with the comma and the space, which leaves a
    // valid list of fifteen columns.
    Recreate(std::string(kAllColumns).replace(std::string(kAllColumns).find("csg_rings UINT16, "), 18, ""));
    ASSERT_GE(Sql("INSERT INTO CsgBrush (entity_id, csg_op) VALUES (5, 1)"), 0);
    EXPECT_EQ(CsgBrush::TableExists(), 1u);
    CsgBrushColumns columns;
    // Binding is all or nothing. One missing column fails it, and the entity pointer stays null
    // although entity_id is there. Read fails with it, while FindRow needs only the entity column.
    EXPECT_FALSE(CsgBrushColumns::Bind(columns));
    EXPECT_EQ(columns.entity, nullptr);
    EXPECT_FALSE(CsgBrush::Read(5, got));
    EXPECT_TRUE(CsgBrush::FindRow(5, row)) << "entity_id alone is still there";
}

TEST_F(CsgBrushRows, DeferredEntriesAreKeptReplacedInPlaceAndRunEveryTime) {
    // Entries outlive the test (a repeated run finds the earlier run's entries still
    // there), so each call is recorded under the run's own name prefix in a static list.
    static std::vector<std::string> calls;
    calls.clear();
    // The run count only grows, so a repeat of the test in the same process gets a new prefix and
    // its entries do not replace the old ones.
    const std::string tag = "t" + std::to_string(CsgDeferredAttach::RunCount()) + ".";
    // The callbacks capture by value because the registry keeps them after this test has returned,
    // when its locals are gone.
    auto record = [tag](const std::string& what) { return [tag, what] { calls.push_back(tag + what); }; };
    // Returns this run's calls with the prefix removed and empties the list, so the next check
    // sees only what was called since.
    auto mine = [&] {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.rfind(tag, 0) == 0) out.push_back(c.substr(tag.size()));
        calls.clear();
        return out;
    };
    const int32_t runs = CsgDeferredAttach::RunCount();
    CsgDeferredAttach::RunPending();
    EXPECT_EQ(CsgDeferredAttach::RunCount(), runs + 1) << "a run counts whatever it calls";

    CsgDeferredAttach::Queue(tag + "a", record("f"));
    CsgDeferredAttach::Queue(tag + "b", record("b"));
    // Queued under a name already present: it takes over the place of f, ahead of b, and does not
    // move to the end.
    CsgDeferredAttach::Queue(tag + "a", record("g"));
    CsgDeferredAttach::Queue(tag + "c", std::function<void()>());
    CsgDeferredAttach::Queue(tag + "A", {});
    CsgDeferredAttach::RunPending();
    EXPECT_EQ(mine(), (std::vector<std::string>{"g", "b"})) << "g replaced f in its place; empty callbacks ignored";

    // A name queued during a run waits for the next one; the entries stay.
    CsgDeferredAttach::Queue(tag + "b", [tag, record] {
        calls.push_back(tag + "b2");
        // Queued anew on each run, but under one name, so the last run below still calls it just
        // once.
        CsgDeferredAttach::Queue(tag + "late", record("late"));
    });
    CsgDeferredAttach::RunPending();
    // "late" is missing although it was queued during this run, and g ran again because entries
    // are not used up.
    EXPECT_EQ(mine(), (std::vector<std::string>{"g", "b2"}));
    CsgDeferredAttach::RunPending();
    EXPECT_EQ(mine(), (std::vector<std::string>{"g", "b2", "late"}));
    // Four calls of RunPending since the count was taken, the empty one at the start included.
    EXPECT_EQ(CsgDeferredAttach::RunCount(), runs + 4);
}

TEST_F(CsgBrushRows, ARunRebuildsTheSpatialIndexesOnceWithoutARowChange) {
    ASSERT_TRUE(CsgBrush::Attach(Brush(3)));
    SpatialIndexCache cache;
    // Passes the run count along with the cache. A changed count has to bring a rebuild even when
    // no row has been added or removed.
    const auto upkeep = [&] {
        return SpatialIndexes::RebuildIfRowsChanged(manifest_, &cache, uint32_t(CsgDeferredAttach::RunCount()));
    };
    EXPECT_GE(upkeep().created, 1u);
    // Empties the statement log, so the check below sees only what the second upkeep sends.
    scenerowstest::Statements().clear();
    EXPECT_EQ(upkeep().created, 0u);
    EXPECT_TRUE(scenerowstest::Statements().empty());
    // Changes nothing but the run count, which makes it the only possible cause of the rebuild
    // that follows.
    CsgDeferredAttach::RunPending();
    const SpatialIndexCounts c = upkeep();
    EXPECT_GE(c.created, 1u);
    // Counts exact matches of the whole statement, which pins the column order too: three centres,
    // then three extents, without the radius.
    size_t creates = 0;
    for (const std::string& s : scenerowstest::Statements())
        creates += s == "CREATE SPATIAL INDEX CsgBrush_aabb_idx ON CsgBrush (bsx, bsy, bsz, bex, bey, bez)";
    EXPECT_EQ(creates, 1u);
    scenerowstest::Statements().clear();
    // The cache has taken in the new run count, so the same count does not trigger a second
    // rebuild.
    EXPECT_EQ(upkeep().created, 0u) << "once";
    EXPECT_TRUE(scenerowstest::Statements().empty());
}

}  // namespace
