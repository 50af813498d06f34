// The Morton re-sort: its row threshold and refusal, the permutation against a naive
// interleaved key with std::stable_sort, every column kind (BOOL bits and NULLs included)
// keeping its row's values, the dirty bits, SQL and the entity index finding rows in the
// new order, the dynamic GPU slots following the rows, and 0 and 4 workers agreeing.
#include "Systems/SpatialResort/SpatialResort.h"

#include <algorithm>
#include <numeric>

#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EntityRows.h"
#include "Support/EngineTestSupport.h"
#include "WorldMatrixTestSupport.h"

namespace {

using namespace wmtest;
namespace RD = Ecs::DoDB::ResortDetail;
using Ecs::DoDB::SpatialResort;
using Systems::FrameCullRecord;

// The reference key: each axis is scaled to a cell from 0 to 63 and bit b of axis a goes to bit 3
// * b + a, which makes 18 bits. Cells (1, 2, 3) give 1 from x, 16 from y and 4 + 32 from z, so the
// key is 53.
uint32_t NaiveKey(float x, float y, float z, const float lo[3], const float s[3]) {
    const float v[3] = {x, y, z};
    uint32_t key = 0;
    for (int a = 0; a < 3; ++a) {
        const uint32_t q = uint32_t(int64_t((v[a] - lo[a]) * s[a])) & 63u;
        for (int b = 0; b < 6; ++b) key |= ((q >> b) & 1u) << (3 * b + a);
    }
    return key;
}

// Returns the expected order as old row numbers: element j is the row that moves to place j. It is
// written for clarity, not speed, so that it shares no shortcut with the code under test.
std::vector<uint32_t> NaivePermutation(const std::vector<float> (&p)[3]) {
    const size_t n = p[0].size();
    float lo[3], s[3];
    for (int a = 0; a < 3; ++a) {
        float mn = 1e30f, mx = -1e30f;
        for (float v : p[a])
            if (!std::isnan(v)) mn = std::min(mn, v), mx = std::max(mx, v);
        // NaN positions are left out of the bounds above; otherwise one bad row could spoil the
        // scale for the whole axis.
        lo[a] = mn;
        // 63.999 keeps the largest value in cell 63. With 64 it would reach cell 64, which the
        // mask in NaiveKey turns into 0, next to the smallest. An axis with almost no extent
        // divides by 1 instead of by nearly zero.
        s[a] = 63.999f / (mx - mn > 1e-6f ? mx - mn : 1.0f);
    }
    std::vector<uint32_t> keys(n), idx(n);
    for (size_t i = 0; i < n; ++i) keys[i] = NaiveKey(p[0][i], p[1][i], p[2][i], lo, s);
    std::iota(idx.begin(), idx.end(), 0u);
    // Rows with equal keys keep their old order, so there is exactly one correct permutation and
    // the tests can compare for equality.
    std::stable_sort(idx.begin(), idx.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    return idx;
}

// Runs a query and returns the number of rows in its result, a 32-bit count that starts at byte 5
// of the output. The copy avoids an unaligned read, and the buffer starts zeroed.
uint32_t CountRows(const std::string& sql) {
    std::vector<uint8_t> out(1 << 20, 0);
    const int64_t rc = dodb_exec(sql.data(), sql.size(), out.data(), out.size());
    EXPECT_GT(rc, 0) << sql;
    uint32_t n = 0;
    std::memcpy(&n, out.data() + 5, 4);
    return n;
}

class Resort : public WorldMatrixFixture {
protected:
    void SetUp() override {
        WorldMatrixFixture::SetUp();
        // The re-sort takes its table from this global record, so a name left by an earlier test
        // must not carry over.
        FrameCullRecord::Current() = {};
    }
};

// Calls the permutation builder directly, which is why the NaN case can use 5000 rows, fewer than
// the 8192 that SpatialResort asks for.
TEST_F(Resort, MortonPermutationEqualsAStableSortOfTheInterleavedKey) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-50.0f, 80.0f);
    struct Case {
        const char* what;
        uint32_t n;
        int axes;  // 3: all spread; 1: x only; 0: one position
        bool nan;
    } cases[] = {{"spread", 20000, 3, false}, {"x only", 9000, 1, false}, {"one position", 8192, 0, false},
                 {"with NaN", 5000, 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> p[3];
        for (int a = 0; a < 3; ++a) {
            p[a].resize(c.n);
            // Axes beyond `axes` get the constant 7.5, so they have no extent and should add
            // nothing to the key.
            for (uint32_t i = 0; i < c.n; ++i) p[a][i] = a < c.axes ? u(rng) : 7.5f;
        }
        if (c.nan) p[1][17] = std::nanf("");
        std::vector<uint32_t> keys, counts, perm;
        RD::BuildMortonPermutation(p[0].data(), p[1].data(), p[2].data(), c.n, keys, counts, perm);
        EXPECT_EQ(perm, NaivePermutation(p));
        if (c.axes == 1) {
            // The x bits are 0, 3, 6, 9, 12 and 15, or 0x9249; the mask below is the rest of the
            // 18 bits. ORing all keys shows whether any row set a y or z bit, and the second check
            // makes sure that x did set some.
            uint32_t others = 0;
            for (uint32_t k : keys) others |= k & 0x36DB6u;  // the y and z bits
            EXPECT_EQ(others, 0u);
            EXPECT_NE(std::accumulate(keys.begin(), keys.end(), 0u, [](uint32_t a, uint32_t k) { return a | k; }), 0u);
        }
        if (c.axes == 0) {
            // With a single position all keys are equal, and a stable sort then has to leave the
            // rows where they are.
            std::vector<uint32_t> identity(c.n);
            std::iota(identity.begin(), identity.end(), 0u);
            EXPECT_EQ(perm, identity);
        }
    }
}

// The first loop sets the row threshold: 8191 rows are left alone and 8192 are sorted. The second
// gives the table 9000 rows, enough to pass the threshold, so the refusal can only come from its
// variable-width columns.
TEST_F(Resort, ThresholdAndRefusal) {
    for (uint64_t n : {8191u, 8192u}) {
        SCOPED_TRACE(n);
        dodbtest::FreshStore();
        dodb_table* t = Movers("Field", n, Shape{});
        ASSERT_NE(t, nullptr);
        Randomise(t, n, 3, key_);
        FrameCullRecord::Current().table = "Field";
        // Kept to show that a re-sort that reports false has not moved the first row.
        const float first = Col<float>(t, "pos_0")[0];
        EXPECT_EQ(SpatialResort(), n == 8192);
        if (n == 8191) {
            EXPECT_EQ(Col<float>(t, "pos_0")[0], first);
        }
    }
    for (uint32_t kind : {uint32_t(DODB_VARCHAR), uint32_t(DODB_BLOB)}) {
        dodbtest::FreshStore();
        ASSERT_NE(dodbtest::MakeTable("Named", {{"entity_id", DODB_UINT64}, {"pos", DODB_FLOAT, 0, 3},
                                                {"label", kind}, {"note", DODB_VARCHAR}}),
                  nullptr);
        ASSERT_EQ(dodb_table_grow("Named", 5, 9000), 0);
        ASSERT_GE(dodb_table_commit_rows("Named", 5, 9000), 0);
        FrameCullRecord::Current().table = "Named";
        bool result = true;
        const std::string log = QvTest::CaptureLog([&] { result = SpatialResort(); });
        EXPECT_FALSE(result);
        // `note` is variable-width as well, but the message names `label`, the earlier of the two.
        EXPECT_NE(log.find("[ERROR] [SpatialResort] refusing to re-sort 'Named': column 'label' is variable-width and "
                           "cannot be permuted"),
                  std::string::npos)
            << log;
        // A second attempt on the same table is refused again but without a message, so a
        // per-frame caller does not fill the log. The table made after the next FreshStore has the
        // same name and must still be reported once.
        const std::string again = QvTest::CaptureLog([&] { result = SpatialResort(); });
        EXPECT_FALSE(result);
        EXPECT_EQ(again.find("SpatialResort"), std::string::npos) << again;
    }
}

// Fills a table with one column of each fixed-width kind, re-sorts it and checks that whole rows
// moved together. It is repeated with 0 and 4 workers, and the two resulting orders must be the
// same.
TEST_F(Resort, EveryKindKeepsItsRowsValuesAndSqlFindsTheNewRows) {
    const uint32_t n = 20000;  // five 4096-row ranges: the workers take them
    using C = dodbtest::Col;
    const std::vector<C> cols{{"entity_id", DODB_UINT64}, {"pos", DODB_FLOAT, DODB_COL_DIRTY, 3},
                              {"i8", DODB_INT8},          {"u8", DODB_UINT8},
                              {"i16", DODB_INT16},        {"u16", DODB_UINT16},
                              {"h", DODB_FLOAT16},        {"i32", DODB_INT},
                              {"u32", DODB_UINT32, DODB_COL_DIRTY}, {"f", DODB_FLOAT},
                              {"i64", DODB_BIGINT},       {"d", DODB_DOUBLE},
                              {"ts", DODB_TIMESTAMP},     {"flag", DODB_BOOL, DODB_COL_DIRTY},
                              {"marker", DODB_ZEROSIZE}};
    std::vector<std::vector<uint64_t>> results;
    for (uint32_t workers : {0u, 4u}) {
        SCOPED_TRACE(workers);
        Workers(workers);
        dodbtest::FreshStore();
        dodb_table* t = dodbtest::MakeTable("Kinds", cols);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(dodb_table_grow("Kinds", 5, n), 0);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(-100.0f, 100.0f);
        // Each row's cells derive from its entity id, so a row read anywhere names its values.
        auto fill = [&](uint64_t e, uint32_t r) {
            Col<uint64_t>(t, "entity_id")[r] = e;
            Col<int8_t>(t, "i8")[r] = int8_t(e * 7);
            Col<uint8_t>(t, "u8")[r] = uint8_t(e * 3);
            Col<int16_t>(t, "i16")[r] = int16_t(e * 11);
            Col<uint16_t>(t, "u16")[r] = uint16_t(e * 13);
            // The remainder stays below 1000 because a 16-bit float holds whole numbers exactly
            // only up to 2048.
            Col<uint16_t>(t, "h")[r] = Half(float(e % 1000));
            Col<int32_t>(t, "i32")[r] = int32_t(e * 17);
            Col<uint32_t>(t, "u32")[r] = uint32_t(e * 19);
            Col<float>(t, "f")[r] = float(e) * 0.5f;
            Col<int64_t>(t, "i64")[r] = int64_t(e) * -23;
            Col<double>(t, "d")[r] = double(e) * 0.25;
            Col<int64_t>(t, "ts")[r] = int64_t(e) * 1000003;
        };
        for (uint32_t r = 0; r < n; ++r) {
            fill(1000 + r, r);
            for (int a = 0; a < 3; ++a) Col<float>(t, "pos_" + std::to_string(a))[r] = u(rng);
        }
        dodb_column* flag = nullptr;
        for (uint32_t c = 0; c < t->columnCount; ++c)
            if (std::string(t->columns[c].name) == "flag") flag = &t->columns[c];
        ASSERT_NE(flag, nullptr);
        // BOOL cells are packed one bit per row, so the re-sort has to move single bits here,
        // where the other columns move whole elements.
        for (uint32_t r = 0; r < n; ++r) dodb_bit_put(flag->data, r, (1000 + r) % 3 == 0);
        ASSERT_GE(dodb_table_commit_rows("Kinds", 5, n), 0);
        // A NULL that must travel with its row.
        dodb_column* i32 = nullptr;
        for (uint32_t c = 0; c < t->columnCount; ++c)
            if (std::string(t->columns[c].name) == "i32") i32 = &t->columns[c];
        // Row 5 holds entity 1005, the one entity whose `i32` validity bit must be clear after the
        // sort, wherever its row ends up.
        dodb_bit_clear(i32->validity, 5);
        i32->flags |= DODB_COL_HAS_NULLS;
        std::vector<float> before[3];
        // Copies, because the re-sort rewrites these columns; they feed the expected permutation
        // and the position checks.
        for (int a = 0; a < 3; ++a) before[a].assign(Col<float>(t, "pos_" + std::to_string(a)), Col<float>(t, "pos_" + std::to_string(a)) + n);
        // The query and the lookups below run before the sort on purpose: whatever they build
        // describes the old order, and the searches after the sort fail if any of it is still
        // used.
        ASSERT_EQ(CountRows("SELECT entity_id FROM Kinds WHERE entity_id = 1007"), 1u);  // zone maps built
        for (uint64_t e = 1000; e < 1000 + 16; ++e) {  // and the entity index
            uint32_t row = 0;
            ASSERT_TRUE(Ecs::DoDB::TryFindEntityRowInTable(e, "Kinds", &row));
            ASSERT_EQ(row, e - 1000);
        }
        uint8_t* dirty = nullptr;
        Ecs::DoDB::TableHandle::FromName("Kinds").GetColumnForWriteDirty("u32", &dirty);
        ASSERT_NE(dirty, nullptr);
        // One bit per row, so 20000 rows take 2500 bytes. Clearing them here means that a bit
        // found set later was set by the re-sort.
        std::memset(dirty, 0, (n + 7) / 8);
        FrameCullRecord::Current().table = "Kinds";
        ASSERT_TRUE(SpatialResort());
        const std::vector<uint32_t> perm = NaivePermutation(before);
        std::vector<uint64_t> ids(n);
        for (uint32_t j = 0; j < n; ++j) {
            const uint64_t e = Col<uint64_t>(t, "entity_id")[j];
            ids[j] = e;
            // perm[j] is the old row and old row r held entity 1000 + r, so if perm[0] were 37,
            // row 0 must now hold entity 1037. The cells below are then checked against that
            // entity.
            ASSERT_EQ(e, 1000 + perm[j]) << j;
            ASSERT_EQ(Col<int8_t>(t, "i8")[j], int8_t(e * 7));
            ASSERT_EQ(Col<uint8_t>(t, "u8")[j], uint8_t(e * 3));
            ASSERT_EQ(Col<int16_t>(t, "i16")[j], int16_t(e * 11));
            ASSERT_EQ(Col<uint16_t>(t, "u16")[j], uint16_t(e * 13));
            ASSERT_EQ(Col<uint16_t>(t, "h")[j], Half(float(e % 1000)));
            ASSERT_EQ(Col<int32_t>(t, "i32")[j], int32_t(e * 17));
            ASSERT_EQ(Col<uint32_t>(t, "u32")[j], uint32_t(e * 19));
            ASSERT_EQ(Col<float>(t, "f")[j], float(e) * 0.5f);
            ASSERT_EQ(Col<int64_t>(t, "i64")[j], int64_t(e) * -23);
            ASSERT_EQ(Col<double>(t, "d")[j], double(e) * 0.25);
            ASSERT_EQ(Col<int64_t>(t, "ts")[j], int64_t(e) * 1000003);
            ASSERT_EQ(dodb_bit_get(flag->data, j), (e % 3 == 0)) << j;
            ASSERT_EQ(dodb_bit_get(i32->validity, j), e != 1005) << j;
            for (int a = 0; a < 3; ++a)
                ASSERT_EQ(Col<float>(t, "pos_" + std::to_string(a))[j], before[a][e - 1000]);
            ASSERT_TRUE((dirty[j / 8] >> (j % 8)) & 1) << "row " << j << " not marked";
        }
        for (uint32_t s = 0; s < 1000; ++s) {
            // 7919 shares no factor with 20000, so the 1000 steps reach 1000 different entities
            // spread over the table. Step 3 gives 23757 % 20000 = 3757, entity 4757.
            const uint64_t e = 1000 + (s * 7919u) % n;
            ASSERT_EQ(CountRows("SELECT entity_id FROM Kinds WHERE entity_id = " + std::to_string(e)), 1u) << e;
            uint32_t row = 0;
            ASSERT_TRUE(Ecs::DoDB::TryFindEntityRowInTable(e, "Kinds", &row)) << e;
            // The row found by the index must be where the column scan above saw this entity.
            ASSERT_EQ(ids[row], e);
        }
        results.push_back(ids);
    }
    // The order must not depend on how the work was split among the workers.
    EXPECT_EQ(results[0], results[1]);
}

// When the table's rows occupy all dynamic slots, the re-sort renumbers the slots to match the
// rows. Three things have to follow together: the row's gpu_slot, the transform stored in the slot
// and the slot's entity.
TEST_F(Resort, RowsFillingTheDynamicSlotsTakeSlotIAndTheirOwnTransforms) {
    const uint64_t n = 9000;
    // Each slot starts with its row's entity id (Movers numbers the entities from 1).
    for (uint64_t i = 0; i < n; ++i) {
        Rendering::GpuInstance instance;
        instance.entity = uint32_t(i + 1);
        // Slots are handed out in order from 0, so slot i starts out with entity i + 1, the entity
        // of row i before the sort.
        ASSERT_EQ(Git::AllocateSlot(0, &instance), Rendering::kDynamicSlotBit | uint32_t(i));
    }
    dodb_table* t = Movers("Field", n, Shape{});
    ASSERT_NE(t, nullptr);
    Randomise(t, n, 21, key_);
    Env("QV_WMS_SYNC", true);
    {
        Systems::WorldMatrixSystem system;
        system.Tick();
    }
    // The precondition of the test: there are as many dynamic slots as rows, with none belonging
    // to anything else.
    ASSERT_EQ(Git::DynamicCount(), n);
    ASSERT_TRUE(SpatialResort());
    // The buffer is read back from the GPU below, so the changes made by the re-sort have to be
    // uploaded first.
    Git::UploadDirty();
    // A transform record is 48 bytes, twelve floats; record i starts at byte i * 48.
    const std::vector<uint8_t> gpu = QvGpuTest::ReadBuffer(Git::DynamicXforms()->GetBuffer(), 0, n * 48);
    ASSERT_EQ(gpu.size(), n * 48);
    for (uint64_t i = 0; i < n; ++i) {
        ASSERT_EQ(Col<uint32_t>(t, "gpu_slot")[i], Rendering::kDynamicSlotBit | uint32_t(i)) << i;
        std::vector<float> rec(12);
        std::memcpy(rec.data(), gpu.data() + i * 48, 48);
        // The expected matrix is computed from the row as it stands after the sort, so a transform
        // left in its old slot would be compared with another entity's position.
        ASSERT_TRUE(RecordNear(rec, GlmWorld(t, i), 1e-6f)) << i;
        ASSERT_EQ(Git::EntityOfSlot(Rendering::kDynamicSlotBit | uint32_t(i)), uint32_t(Col<uint64_t>(t, "entity_id")[i]));
    }
}

// Measures the purpose of the re-sort: blocks of neighbouring rows should cover little space. A
// lower coherence value is better here, from over 0.9 for shuffled rows to under 0.35 after
// sorting.
TEST_F(Resort, AShuffledMillionRowsBecomeSpatiallyCoherent) {
    const uint64_t n = 1000000;
    dodb_table* t = Movers("Crowd", n, Shape{});
    ASSERT_NE(t, nullptr);
    Randomise(t, n, 31, key_);  // random positions: every block spans the whole field
    // Rebuilds the block bounds from the columns at each call and looks the columns up anew, so
    // the second call measures the new row order.
    auto coherence = [&] {
        Ecs::DoDB::BlockBoundsStore store;
        Ecs::DoDB::FillBlockBoundsStore(Col<float>(t, "pos_0"), Col<float>(t, "pos_1"), Col<float>(t, "pos_2"),
                                        Col<uint16_t>(t, "bsr"), n, "Crowd", store);
        return store.coherence;
    };
    const float before = coherence();
    FrameCullRecord::Current().table = "Crowd";
    ASSERT_TRUE(SpatialResort());
    const float after = coherence();
    EXPECT_GT(before, 0.9f);
    EXPECT_LT(after, 0.35f);
}

}  // namespace
