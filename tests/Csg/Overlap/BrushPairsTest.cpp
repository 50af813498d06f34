// The brush pair search on CsgBrush rows whose box columns the test writes itself: the
// exact box test at its edges, the capacity and overflow, the all-pairs order, the tree
// path against the all-pairs path on many clustered boxes, and the fallback when the tree
// cannot be built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "Csg/BrushPairs.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "graphics/Mesh/HalfFloat.h"
#include "BrushRowsSupport.h"

using namespace Oskeldar::Quorvane;

namespace {

// Writes box cells straight into CsgBrush rows and checks the pairs CsgBrushBvh reports for them.
// QueryPairs finds the rows in the global store, so a test fills the table before it asks;
// PairsBruteForce is handed column pointers and a row count, and serves as the reference. A pair
// is one 64-bit entry of two row indices. The tree may name the two in either order, so its
// entries are put smaller row first before they are compared.
struct Box {
    float c[3];
    float e[3];
};

class BrushPairs : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        scenerowstest::ApplyEngineManifest();
    }
    // One row per box with entity ids 1.., the box cells written as given.
    static void Rows(const std::vector<Box>& boxes) {
        // An empty list adds nothing, which is how the case without rows reaches the query.
        if (boxes.empty()) return;
        scenerowstest::AddRows("CsgBrush", boxes.size());
        const Ecs::DoDB::TableHandle t("CsgBrush", 8);
        auto* ids = static_cast<uint64_t*>(t.GetColumnForWrite("entity_id").data);
        static const char* const kC[3] = {"bsx", "bsy", "bsz"};
        static const char* const kE[3] = {"bex", "bey", "bez"};
        for (int k = 0; k < 3; ++k) {
            auto* c = static_cast<float*>(t.GetColumnForWrite(kC[k]).data);
            auto* e = static_cast<uint16_t*>(t.GetColumnForWrite(kE[k]).data);
            // A fatal assertion leaves only this helper, so the calling test would run on with the
            // rows half written.
            ASSERT_TRUE(c && e);
            for (size_t i = 0; i < boxes.size(); ++i) {
                c[i] = boxes[i].c[k];
                // Extents are stored as 16-bit halves while centres stay full floats. 0.5 and 1
                // survive exactly; the random extents of the tree test are rounded here.
                e[i] = Graphics::FloatToHalf(boxes[i].e[k]);
            }
        }
        // Pair entries name row indices, not these ids: CsgPairEntry(0, 1) stands for entities 1
        // and 2.
        for (size_t i = 0; i < boxes.size(); ++i) ids[i] = i + 1;
    }
    static Box Cube(float x, float y, float z, float half) { return Box{{x, y, z}, {half, half, half}}; }
    // Takes the first n entries only, because the rest of the buffer is unused filler. The set
    // drops order and duplicates.
    static std::set<uint64_t> Set(const std::vector<uint64_t>& pairs, uint32_t n) {
        return std::set<uint64_t>(pairs.begin(), pairs.begin() + n);
    }
};

TEST_F(BrushPairs, TheBoxTestAndTheCapacityAtTheirEdges) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<Box> boxes;
        // The limit passed to the query; the buffer itself has 8 places in every case.
        uint32_t capacity;
        std::vector<uint64_t> want;  // in the order written
        bool overflow;
    };
    // Boxes pair when on every axis the centre distance is at most the sum of the half extents.
    // Centres 0 and 1 with halves 0.5 give 1 against 1, a pair; 1.001 against 1 is none. A NaN
    // centre fails the comparison, so row 1 drops out while rows 0 and 2 still pair.
    const Case cases[] = {
        {"touching faces (gap 0)", {Cube(0, 0, 0, 0.5f), Cube(1, 0, 0, 0.5f)}, 8, {CsgPairEntry(0, 1)}, false},
        {"touching on y", {Cube(0, 0, 0, 0.5f), Cube(0, 1, 0, 0.5f)}, 8, {CsgPairEntry(0, 1)}, false},
        {"a gap of 0.001", {Cube(0, 0, 0, 0.5f), Cube(1.001f, 0, 0, 0.5f)}, 8, {}, false},
        {"apart on z only", {Cube(0, 0, 0, 0.5f), Cube(0.2f, 0.2f, 3, 0.5f)}, 8, {}, false},
        {"a NaN centre", {Cube(0, 0, 0, 0.5f), Cube(nan, 0, 0, 0.5f), Cube(0.1f, 0, 0, 0.5f)}, 8,
         {CsgPairEntry(0, 2)}, false},
        {"three overlapping, capacity 2", {Cube(0, 0, 0, 1), Cube(0.5f, 0, 0, 1), Cube(1, 0, 0, 1)}, 2, {}, true},
        {"one row", {Cube(0, 0, 0, 1)}, 8, {}, false},
        {"no rows", {}, 8, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The store is global, so it is restarted to keep the rows of the previous case out of
        // this one.
        scenerowstest::StopStore();
        scenerowstest::StartStore();
        scenerowstest::ApplyEngineManifest();
        Rows(c.boxes);
        CsgBrushBvh finder;
        std::vector<uint64_t> out(8, 0);
        bool overflow = false;
        const uint32_t n = finder.QueryPairs(out.data(), c.capacity, overflow);
        EXPECT_EQ(overflow, c.overflow);
        EXPECT_EQ(finder.rowCount, c.boxes.size());
        if (c.overflow) {
            // Three pairs exist for two places. Which two are kept is left open, so the check asks
            // only that both are real pairs and differ.
            EXPECT_EQ(n, c.capacity);
            const std::set<uint64_t> all = {CsgPairEntry(0, 1), CsgPairEntry(0, 2), CsgPairEntry(1, 2)};
            for (uint32_t i = 0; i < n; ++i) EXPECT_TRUE(all.count(out[i])) << out[i];
            EXPECT_NE(out[0], out[1]);
            continue;
        }
        // Fatal, since the loop below indexes want by n.
        ASSERT_EQ(n, c.want.size());
        for (uint32_t i = 0; i < n; ++i) {  // the tree may name a pair either way round
            const uint32_t a = uint32_t(out[i]), b = uint32_t(out[i] >> 32);
            EXPECT_EQ(CsgPairEntry(std::min(a, b), std::max(a, b)), c.want[i]);
        }
    }
}

// Rows 0, 1 and 2 overlap one another and the box at 40 touches none, so three pairs are due. The
// return value is the number written and found the number that exist, which is why a capacity of 1
// gives 1 and 3.
TEST_F(BrushPairs, TheAllPairsPathOrdersByFirstThenSecondRow) {
    Rows({Cube(0, 0, 0, 1), Cube(0.5f, 0, 0, 1), Cube(1, 0, 0, 1), Cube(40, 0, 0, 1)});
    CsgBrushBoxColumns c;
    const Ecs::DoDB::TableHandle t("CsgBrush", 8);
    static const char* const kC[3] = {"bsx", "bsy", "bsz"};
    static const char* const kE[3] = {"bex", "bey", "bez"};
    for (int k = 0; k < 3; ++k) {
        c.centre[k] = static_cast<const float*>(t.GetColumn(kC[k]).data);
        c.extent[k] = static_cast<const uint16_t*>(t.GetColumn(kE[k]).data);
    }
    c.rows = t.RowCount();
    uint64_t out[4] = {};
    uint32_t found = 0;
    EXPECT_EQ(CsgBrushBvh::PairsBruteForce(c, out, 4, found), 3u);
    EXPECT_EQ(found, 3u);
    EXPECT_EQ(out[0], CsgPairEntry(0, 1));
    EXPECT_EQ(out[1], CsgPairEntry(0, 2));
    EXPECT_EQ(out[2], CsgPairEntry(1, 2));
    // Counted past the capacity.
    EXPECT_EQ(CsgBrushBvh::PairsBruteForce(c, out, 1, found), 1u);
    EXPECT_EQ(found, 3u);
}

TEST_F(BrushPairs, NullOutputZeroCapacityAndOneRowLeaveTheBuffersAlone) {
    Rows({Cube(0, 0, 0, 1), Cube(0.5f, 0, 0, 1)});
    CsgBrushBvh finder;
    // Starts as true, so the check below proves that even a refused query resets it.
    bool overflow = true;
    uint64_t out[4];
    EXPECT_EQ(finder.QueryPairs(nullptr, 4, overflow), 0u);
    EXPECT_FALSE(overflow);
    EXPECT_EQ(finder.QueryPairs(out, 0, overflow), 0u);
    // The query must turn back before it sizes its working buffers, not merely return 0.
    EXPECT_TRUE(finder.treeBuffer.empty() && finder.candidates.empty());
    ASSERT_EQ(finder.QueryPairs(out, 4, overflow), 1u);
    // A real query has now grown both buffers. The single row that follows must neither grow nor
    // shrink them, so the sizes are kept for comparison.
    const size_t tree = finder.treeBuffer.size(), candidates = finder.candidates.size();
    EXPECT_GT(tree, 0u);
    scenerowstest::StopStore();
    scenerowstest::StartStore();
    scenerowstest::ApplyEngineManifest();
    Rows({Cube(0, 0, 0, 1)});
    EXPECT_EQ(finder.QueryPairs(out, 4, overflow), 0u);
    EXPECT_EQ(finder.treeBuffer.size(), tree);
    EXPECT_EQ(finder.candidates.size(), candidates);
}

TEST_F(BrushPairs, TheTreeFindsWhatTheAllPairsPathFindsAndFallsBackToIt) {
    // Clustered boxes, so that pairs are many; a few NaN and touching boxes among them.
    std::mt19937 rng(20261219);
    std::uniform_real_distribution<float> cluster(-200, 200), spread(-3, 3), half(0.05f, 1.5f);
    std::vector<Box> boxes;
    float centre[3] = {};
    for (int i = 0; i < 10000; ++i) {
        // Each run of 50 boxes shares a centre, which makes 200 clusters.
        if (i % 50 == 0)
            for (float& v : centre) v = cluster(rng);
        Box b{};
        for (int k = 0; k < 3; ++k) b.c[k] = centre[k] + spread(rng), b.e[k] = half(rng);
        // Hits 11 boxes, from 0 to 9970. With NaN on y they must appear in no pair on either path.
        if (i % 997 == 0) b.c[1] = std::numeric_limits<float>::quiet_NaN();
        boxes.push_back(b);
    }
    // The sum uses the extents before they are rounded to halves in the row. The test therefore
    // asks only that both paths agree on this pair, not that it exists.
    boxes[20].c[0] = boxes[21].c[0] + boxes[21].e[0] + boxes[20].e[0];  // touching may round either way
    Rows(boxes);
    const uint32_t capacity = 1 << 20;
    std::vector<uint64_t> byTree(capacity), brute(capacity);
    CsgBrushBvh finder;
    bool overflow = false;
    const uint32_t n = finder.QueryPairs(byTree.data(), capacity, overflow);
    EXPECT_FALSE(overflow);
    // Guards against two nearly empty results agreeing by chance.
    ASSERT_GT(n, 10000u) << "the clusters should give many pairs";

    CsgBrushBoxColumns c;
    const Ecs::DoDB::TableHandle t("CsgBrush", 8);
    static const char* const kC[3] = {"bsx", "bsy", "bsz"};
    static const char* const kE[3] = {"bex", "bey", "bez"};
    for (int k = 0; k < 3; ++k) {
        c.centre[k] = static_cast<const float*>(t.GetColumn(kC[k]).data);
        c.extent[k] = static_cast<const uint16_t*>(t.GetColumn(kE[k]).data);
    }
    c.rows = t.RowCount();
    uint32_t found = 0;
    const uint32_t m = CsgBrushBvh::PairsBruteForce(c, brute.data(), capacity, found);
    // Equal counts show that the reference was not itself cut off by the capacity.
    ASSERT_EQ(m, found);
    // The tree may name a pair either way round.
    std::set<uint64_t> tree;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t a = uint32_t(byTree[i]), b = uint32_t(byTree[i] >> 32);
        tree.insert(CsgPairEntry(std::min(a, b), std::max(a, b)));
    }
    // Entries were put smaller row first, so a pair given once as (a, b) and once as (b, a) also
    // counts as a repeat here.
    EXPECT_EQ(tree.size(), n) << "a pair was reported twice";
    EXPECT_TRUE(tree == Set(brute, m)) << "tree " << tree.size() << " all-pairs " << m;

    // A tree that cannot be built in its buffer: the all-pairs result, in its order.
    CsgBrushBvh shortTree;
    // 64 bytes cannot hold a tree over 10000 boxes, which forces the fallback.
    shortTree.treeByteLimit = 64;
    std::vector<uint64_t> fallback(capacity);
    const uint32_t k = shortTree.QueryPairs(fallback.data(), capacity, overflow);
    EXPECT_FALSE(overflow);
    ASSERT_EQ(k, m);
    // Compared place by place without sorting, so the order is checked as well as the content.
    EXPECT_TRUE(std::equal(fallback.begin(), fallback.begin() + k, brute.begin()));
}

}  // namespace
