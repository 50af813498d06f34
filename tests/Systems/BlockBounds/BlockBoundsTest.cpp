// Block bounds over real DoDB tables: the block split and padding, the coherence measure
// against a naive double-precision model, which tables are filled, eligibility and its
// recomputation, inline against parallel fills, and the sphere of a box.
#include "Systems/BlockBounds/BlockBounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/Engine/MotionKernels.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Jobs/JobScheduler.h"
#include "graphics/Mesh/MeshTypes.h"

using namespace Oskeldar::Quorvane;
using Ecs::DoDB::BlockBoundsRegistry;
using Ecs::DoDB::BlockBoundsStore;

namespace {

uint16_t Half(float f) {
    const _Float16 h = static_cast<_Float16>(f);
    uint16_t u;
    std::memcpy(&u, &h, 2);
    return u;
}

// Three coordinate lanes and the radius as half bits. The four vectors must have equal length,
// because the size is taken from r alone.
struct Rows {
    std::vector<float> p[3];
    std::vector<uint16_t> r;
    uint64_t Size() const { return r.size(); }
};

// The model: per block the min/max of each lane padded by 2 x the largest radius + 4,
// then the mean of the relative block extents in double precision.
struct Model {
    // Six values per block: the three minima, then the three maxima, in the same layout as the
    // store's blocks.
    std::vector<double> boxes;
    double metric = 0;
};
// Needs at least one row, as the mean at the end divides by the number of blocks.
Model Naive(const Rows& rows) {
    Model m;
    // Rounds up: 4097 rows give (4097 + 4095) / 4096 = 2 blocks. The min(n, ...) in the loops cuts
    // the last block short.
    const uint64_t n = rows.Size(), blocks = (n + 4095) / 4096;
    for (uint64_t b = 0; b < blocks; ++b) {
        float rmax = 0;
        for (uint64_t i = b * 4096; i < std::min(n, (b + 1) * 4096); ++i) rmax = std::max(rmax, dodb_half_to_float(rows.r[i]));
        // The padding is computed in float on purpose: the test compares the boxes exactly, and
        // arithmetic in double could round differently.
        const float pad = rmax * 2.0f + 4.0f;
        double lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            float mn = INFINITY, mx = -INFINITY;
            for (uint64_t i = b * 4096; i < std::min(n, (b + 1) * 4096); ++i)
                mn = std::min(mn, rows.p[a][i]), mx = std::max(mx, rows.p[a][i]);
            lo[a] = mn - pad;
            hi[a] = mx + pad;
        }
        for (int a = 0; a < 3; ++a) m.boxes.push_back(float(lo[a]));
        for (int a = 0; a < 3; ++a) m.boxes.push_back(float(hi[a]));
    }
    // The table's extent is taken over the padded block boxes, so a single block covers exactly
    // the whole and scores 1.
    double tlo[3] = {1e30, 1e30, 1e30}, thi[3] = {-1e30, -1e30, -1e30};
    for (uint64_t b = 0; b < blocks; ++b)
        for (int a = 0; a < 3; ++a) tlo[a] = std::min(tlo[a], m.boxes[b * 6 + a]), thi[a] = std::max(thi[a], m.boxes[b * 6 + 3 + a]);
    double total = 0;
    for (uint64_t b = 0; b < blocks; ++b) {
        // An axis without extent adds nothing instead of dividing by zero, but the sum is still
        // divided by three.
        double s = 0;
        for (int a = 0; a < 3; ++a)
            if (thi[a] - tlo[a] > 1e-9) s += (m.boxes[b * 6 + 3 + a] - m.boxes[b * 6 + a]) / (thi[a] - tlo[a]);
        total += s / 3;
    }
    // 1 means that every block spans the whole table; the smaller the value, the more tightly the
    // rows are grouped.
    m.metric = total / double(blocks);
    return m;
}

// Fills a new store from the rows, using whatever job scheduler is running at the time of the
// call.
BlockBoundsStore Fill(const Rows& rows, const char* name = "T") {
    BlockBoundsStore s;
    Ecs::DoDB::FillBlockBoundsStore(rows.p[0].data(), rows.p[1].data(), rows.p[2].data(), rows.r.data(), rows.Size(),
                                    name, s);
    return s;
}

// The fixed seed makes the rows repeatable. Radii stay below about 3, so the padding is at most
// about 10 on a side.
Rows Random(uint64_t n, uint32_t seed) {
    Rows rows;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
    std::uniform_real_distribution<float> rad(0.0f, 3.0f);
    for (uint64_t i = 0; i < n; ++i) {
        for (int a = 0; a < 3; ++a) rows.p[a].push_back(u(rng));
        rows.r.push_back(Half(rad(rng)));
    }
    return rows;
}

// The parameter is the number of workers, and 0 leaves the scheduler off. The block bounds
// registry is process-wide, which is why the table tests put the parameter into their table names.
class BlockBounds : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        ASSERT_TRUE(Ecs::DoDB::EnsureRuntime());
        dodbtest::FreshStore();
        if (GetParam()) JobScheduler::Init(GetParam());
    }
    // Also runs when the scheduler was not started or the test has already stopped it, so Shutdown
    // must accept both.
    void TearDown() override { JobScheduler::Shutdown(); }
};

INSTANTIATE_TEST_SUITE_P(Workers, BlockBounds, ::testing::Values(0u, 1u, 4u));

TEST_P(BlockBounds, BlocksSplitAt4096RowsAndArePaddedByTheLargestRadius) {
    struct Case {
        uint64_t rows;
        // The sizes lie on and around a block boundary. 40 * 4096 - 3 rows still make 40 blocks,
        // the last with 4093 rows.
        uint64_t blocks;
    } cases[] = {{1, 1}, {4096, 1}, {4097, 2}, {40 * 4096, 40}, {40 * 4096 - 3, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        Rows rows = Random(c.rows, uint32_t(c.rows));
        const BlockBoundsStore s = Fill(rows);
        const Model m = Naive(rows);
        EXPECT_EQ(s.blockCount, c.blocks);
        EXPECT_EQ(s.rowCount, c.rows);
        EXPECT_EQ(s.tableName, "T");
        ASSERT_EQ(s.blocks.size(), m.boxes.size());
        // Exact equality, while the coherence below gets a tolerance because the model sums it in
        // double.
        for (size_t i = 0; i < m.boxes.size(); ++i) ASSERT_EQ(s.blocks[i], float(m.boxes[i])) << i;
        EXPECT_NEAR(s.coherence, m.metric, 1e-6);
    }
    // The second block of 4097 rows covers the last row only.
    Rows rows = Random(4097, 3);
    // Radius 1.5 gives a padding of 1.5 * 2 + 4 = 7, so x becomes 10 - 7 = 3 to 17, y 13 to 27 and
    // z -12 to 2.
    rows.p[0][4096] = 10.0f, rows.p[1][4096] = 20.0f, rows.p[2][4096] = -5.0f, rows.r[4096] = Half(1.5f);
    const BlockBoundsStore s = Fill(rows);
    const std::vector<float> want = {3, 13, -12, 17, 27, 2};
    // Skips the six values of the first block.
    EXPECT_EQ(std::vector<float>(s.blocks.begin() + 6, s.blocks.end()), want);
}

TEST_P(BlockBounds, ARowAtTenWithRadiusOneAndAHalfIsPaddedBySeven) {
    Rows rows;
    for (int a = 0; a < 3; ++a) rows.p[a].push_back(a == 0 ? 10.0f : 0.0f);
    rows.r.push_back(Half(1.5f));
    const BlockBoundsStore s = Fill(rows);
    // The pad is r x 2 + 4 = 7 on each side.
    EXPECT_EQ(s.blocks[0], 3.0f);
    EXPECT_EQ(s.blocks[3], 17.0f);
    EXPECT_EQ(s.blocks[1], -7.0f);
}

TEST_P(BlockBounds, CoherenceCountsEachAxisAndSeparatesRandomFromSortedRows) {
    // Rows along x only: the pad gives y and z an extent of 8 in every block and in the
    // table alike, so those axes count 1 each; one block covers everything (metric 1), two
    // halves of a line cover about half of x each.
    struct Case {
        uint64_t rows;
        double metric;
    } cases[] = {{100, 1.0}, {8192, (2.0 + (4096 - 1 + 8.0) / (8192 - 1 + 8.0)) / 3.0}};
    // For 8192 rows each block spans 4095 + 8 = 4103 of the table's 8199 in x, about 0.5. With the
    // two full axes that gives (2 + 0.5) / 3, about 0.83.
    for (const Case& c : cases) {
        Rows line;
        for (uint64_t i = 0; i < c.rows; ++i) {
            line.p[0].push_back(float(i));
            line.p[1].push_back(0), line.p[2].push_back(0);
            // Zero bits are radius 0, which leaves the constant 4 as the padding on each side.
            line.r.push_back(0);
        }
        EXPECT_NEAR(Fill(line).coherence, c.metric, 1e-6) << c.rows;
        EXPECT_NEAR(Fill(line).coherence, Naive(line).metric, 1e-6) << c.rows;
    }

    // A million rows make 245 blocks. 4096 uniform rows nearly span the whole range on each axis,
    // so the metric stays close to 1.
    Rows random = Random(1000000, 9);
    const BlockBoundsStore r = Fill(random);
    EXPECT_GT(r.coherence, 0.9f);
    EXPECT_NEAR(r.coherence, Naive(random).metric, 1e-6);

    std::vector<uint64_t> order(random.Size());
    std::iota(order.begin(), order.end(), 0);
    // Sorts indices instead of the lanes, so that the y, z and radius of a row can follow its x in
    // the copy below.
    std::sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) { return random.p[0][a] < random.p[0][b]; });
    Rows sorted;
    for (uint64_t i : order) {
        for (int a = 0; a < 3; ++a) sorted.p[a].push_back(random.p[a][i]);
        sorted.r.push_back(random.r[i]);
    }
    // A slab is about 2000 / 245 = 8 wide plus at most 20 of padding, so x adds roughly 28 / 2020
    // = 0.014, well inside the 0.05 allowed.
    const BlockBoundsStore s = Fill(sorted);
    // y and z stay random inside each x slab, so only the x term falls.
    EXPECT_LT(s.coherence, (0.05f + 2.0f) / 3.0f);
    // The y and z terms alone keep the mean near 2 / 3, so a much lower value would mean that an
    // axis was lost.
    EXPECT_GT(s.coherence, 0.6f);
    EXPECT_NEAR(s.coherence, Naive(sorted).metric, 1e-6);

}

// The first fill runs with the fixture's workers, the second after the scheduler has stopped. With
// parameter 0 both run inline and the test shows repeatability.
TEST_P(BlockBounds, InlineAndParallelFillsAreBitIdentical) {
    const Rows rows = Random(40 * 4096, 21);
    const BlockBoundsStore here = Fill(rows);
    JobScheduler::Shutdown();
    const BlockBoundsStore inlineFill = Fill(rows);
    ASSERT_EQ(here.blocks.size(), inlineFill.blocks.size());
    // Bytes are compared, four per value, so even a difference in the sign of a zero would fail.
    EXPECT_EQ(std::memcmp(here.blocks.data(), inlineFill.blocks.data(), here.blocks.size() * 4), 0);
    EXPECT_EQ(std::memcmp(&here.coherence, &inlineFill.coherence, 4), 0);
}

TEST_P(BlockBounds, AMissingLaneOrNoRowsEmptiesTheStoreAndKeepsTheMetric) {
    Rows rows = Random(10, 1);
    BlockBoundsStore s = Fill(rows);
    const float metric = s.coherence;
    // Refills the same store with the y lane missing. The counts and the name are cleared, while
    // the coherence keeps the value of the last good fill.
    Ecs::DoDB::FillBlockBoundsStore(rows.p[0].data(), nullptr, rows.p[2].data(), rows.r.data(), 10, "T", s);
    EXPECT_EQ(s.blockCount, 0u);
    EXPECT_EQ(s.rowCount, 0u);
    EXPECT_EQ(s.tableName, "");
    EXPECT_EQ(s.coherence, metric);
    // A store that has not been filled starts at 1, the same value as a single block that covers
    // everything.
    EXPECT_EQ(BlockBoundsStore{}.coherence, 1.0f);
}

// A table of n rows with the given extra columns.
dodb_table* Table(const std::string& name, const std::vector<dodbtest::Col>& cols, uint64_t n) {
    dodb_table* t = dodbtest::MakeTable(name, cols);
    if (!t) return nullptr;
    // Growing makes room and committing makes the rows visible. No cell is written here, so the
    // tests that use this table look at counts and eligibility, not at box values.
    EXPECT_GE(dodb_table_grow(name.c_str(), name.size(), n), 0);
    EXPECT_GE(dodb_table_commit_rows(name.c_str(), name.size(), n), 0);
    return t;
}

// The same table name is used first with matching columns, then with an extra bsx column that
// excludes the table. The entry has to survive the change and be emptied.
TEST_P(BlockBounds, TheFrameRefreshFillsMatchingTablesAndEmptiesThoseThatStopMatching) {
    const std::string name = "Bounded" + std::to_string(GetParam());
    const std::vector<dodbtest::Col> base = {{"pos", DODB_FLOAT, 0, 3}, {"bsr", DODB_FLOAT16}};
    ASSERT_NE(Table(name, base, 5000), nullptr);
    Ecs::DoDB::FillBlockBoundsStores();
    // The reference is kept while the table is dropped and made again, so the registry must not
    // move its entries.
    BlockBoundsRegistry::Entry& e = BlockBoundsRegistry::Instance().FindOrAdd(name);
    // 5000 rows are one block of 4096 and one of 904.
    EXPECT_EQ(e.store.blockCount, 2u);
    EXPECT_EQ(e.store.rowCount, 5000u);
    // Find returns the entry's own store, not a copy.
    EXPECT_EQ(&BlockBoundsRegistry::Instance().Find(name.c_str(), name.size()), &e.store);
    const size_t entries = BlockBoundsRegistry::Instance().Entries().size();

    ASSERT_EQ(dodb_table_drop(name.c_str(), name.size()), 0);
    std::vector<dodbtest::Col> withBsx = base;
    withBsx.push_back({"bsx", DODB_FLOAT});
    ASSERT_NE(Table(name, withBsx, 5000), nullptr);
    Ecs::DoDB::FillBlockBoundsStores();
    EXPECT_EQ(&BlockBoundsRegistry::Instance().FindOrAdd(name), &e) << "the entry stays where it was";
    EXPECT_EQ(BlockBoundsRegistry::Instance().Entries().size(), entries);
    EXPECT_EQ(e.store.blockCount, 0u);
    EXPECT_EQ(e.store.rowCount, 0u);
    EXPECT_EQ(e.store.tableName, "");
    // An unknown name yields an empty store rather than an error.
    EXPECT_EQ(BlockBoundsRegistry::Instance().Find("NoSuchTable", 11).blockCount, 0u);
}

// The first table has what drawing needs: pos with three lanes, bsr with one, sort_key and
// gpu_slot. The others each differ from it in one respect, by a missing column or a wrong lane
// count.
TEST_P(BlockBounds, EligibilityNeedsTheDrawingColumnsAndIsRecomputedOnlyWhenTheCatalogueMoves) {
    const std::string p = std::to_string(GetParam());
    struct Case {
        std::string name;
        std::vector<dodbtest::Col> cols;
        bool eligible;
    } cases[] = {
        {"Full" + p, {{"pos", DODB_FLOAT, 0, 3}, {"bsr", DODB_FLOAT16}, {"sort_key", DODB_UINT16}, {"gpu_slot", DODB_UINT32}}, true},
        {"NoKey" + p, {{"pos", DODB_FLOAT, 0, 3}, {"bsr", DODB_FLOAT16}, {"gpu_slot", DODB_UINT32}}, false},
        {"NoSlot" + p, {{"pos", DODB_FLOAT, 0, 3}, {"bsr", DODB_FLOAT16}, {"sort_key", DODB_UINT16}}, false},
        {"FourPos" + p, {{"pos", DODB_FLOAT, 0, 4}, {"bsr", DODB_FLOAT16}, {"sort_key", DODB_UINT16}, {"gpu_slot", DODB_UINT32}}, false},
        {"BsrLanes" + p, {{"pos", DODB_FLOAT, 0, 3}, {"bsr", DODB_FLOAT16, 0, 2}, {"sort_key", DODB_UINT16}, {"gpu_slot", DODB_UINT32}}, false},
    };
    BlockBoundsRegistry& reg = BlockBoundsRegistry::Instance();
    for (const Case& c : cases) {
        ASSERT_NE(Table(c.name, c.cols, 3), nullptr) << c.name;
        // The entry is added before the refresh, so that a table which turns out not to be
        // eligible still has a flag to check.
        reg.FindOrAdd(c.name);
    }
    // An entry with no table behind it must come out as not eligible.
    reg.FindOrAdd("Dropped" + p);
    Ecs::DoDB::FillBlockBoundsStores();
    for (const Case& c : cases) EXPECT_EQ(reg.FindOrAdd(c.name).eligible, c.eligible ? 1 : 0) << c.name;
    EXPECT_EQ(reg.FindOrAdd("Dropped" + p).eligible, 0);
    // The pass counter makes the recomputation visible: a refresh with an unchanged catalogue
    // leaves it alone, and the drop below raises it by exactly one.
    const uint64_t passes = reg.EligibilityPasses();
    Ecs::DoDB::FillBlockBoundsStores();
    EXPECT_EQ(reg.EligibilityPasses(), passes) << "same catalogue version";
    ASSERT_EQ(dodb_table_drop(cases[0].name.c_str(), cases[0].name.size()), 0);
    Ecs::DoDB::FillBlockBoundsStores();
    EXPECT_EQ(reg.EligibilityPasses(), passes + 1);
    EXPECT_EQ(reg.FindOrAdd(cases[0].name).eligible, 0);
}

TEST(BoundingSphereOfABox, CentreAndHalfDiagonalOrZerosWhenInverted) {
    struct Case {
        Graphics::Aabb box;
        float centre[3], radius;
    } cases[] = {
        {{{0, 0, 0}, {2, 2, 2}}, {1, 1, 1}, std::sqrt(3.0f)},
        {{{1, 0, 0}, {0, 5, 5}}, {0, 0, 0}, 0},
        {{{-1, 2, 3}, {1, 2, 7}}, {0, 2, 5}, std::sqrt(1.0f + 4.0f)},
    };
    // The second box is inverted in x alone, yet the whole sphere is zero. The third is flat in y,
    // which is allowed: half extents 1, 0 and 2 give a radius of sqrt(5).
    for (const Case& c : cases) {
        const Graphics::BoundingSphere s = Graphics::BoundingSphereFromAabb(c.box);
        for (int a = 0; a < 3; ++a) EXPECT_EQ(s.centre[a], c.centre[a]);
        EXPECT_FLOAT_EQ(s.radius, c.radius);
    }
}

}  // namespace
