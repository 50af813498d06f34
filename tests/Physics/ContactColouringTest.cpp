// The contact colouring over real narrowphase contacts: its guards and cell rules as a
// table, graphs (a star, a chain, a pile on a floor) and 200 random scenes checked against
// a second computation of the cells, colours and slots written here, with and without
// workers and with chunks small enough to cut every scene many times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ColouringScene.h"
#include "Jobs/JobScheduler.h"
#include "Physics/ContactColouring2D.h"

namespace {

using namespace Oskeldar::Quorvane;
using ColouringTest::Body;
using ColouringTest::ColouringScene;

// The batch of a point from the formulas, written apart from the build.
int32_t ReferenceBatch(float px, float py, float cell, int64_t* cellX = nullptr, int64_t* cellY = nullptr) {
    const double cx = double(px) / double(cell), cy = double(py) / double(cell);
    if (std::isnan(cx) || std::isnan(cy) || std::isinf(cx) || std::isinf(cy)) return -1;
    // Such points are refused before the cast below, which is undefined for a double that int64_t
    // cannot hold. With cells of side 1, a coordinate of 2e12 is refused and 1e11 passes.
    if (std::fabs(cx) > 1e12 || std::fabs(cy) > 1e12) return -1;
    // floor and not a bare cast, which rounds toward zero: -0.1 belongs in cell -1, and a cast
    // would merge cells -1 and 0 into one of double width.
    const int64_t X = int64_t(std::floor(cx)), Y = int64_t(std::floor(cy));
    if (cellX) *cellX = X;
    if (cellY) *cellY = Y;
    // Unsigned products wrap by definition, where signed ones would overflow. A cell of -1 becomes
    // all ones, so its low bit still says odd.
    const uint64_t ux = uint64_t(X), uy = uint64_t(Y);
    uint64_t h = ux * 0x9E3779B97F4A7C15ull ^ uy * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    // The colour is the parity of the cell: (1, 0) gives 1, (0, 1) gives 2 and (-1, -1) gives 3.
    // Two different cells of one colour are therefore never neighbours, not even at a corner.
    const int32_t colour = int32_t((uy & 1) * 2 + (ux & 1));
    // Colour 0 takes batches 0 to 63, colour 1 takes 64 to 127, and so on to 255. Distant cells of
    // one colour can share a batch, but a cell is never split over two.
    return colour * 64 + int32_t(h & 63);
}

bool SameBytes(const PhysicsContact2D& l, const PhysicsContact2D& r) { return std::memcmp(&l, &r, sizeof l) == 0; }

struct Run {
    uint32_t first = 0, length = 0;
};
// Only neighbours in the list join: a pair that comes back after another pair starts a new run,
// and (b, a) does not match (a, b).
std::vector<Run> RunsOf(const std::vector<PhysicsContact2D>& c) {
    std::vector<Run> runs;
    for (uint32_t i = 0; i < c.size();) {
        uint32_t l = 1;
        while (i + l < c.size() && c[i + l].a == c[i].a && c[i + l].b == c[i].b) ++l;
        runs.push_back({i, l});
        i += l;
    }
    return runs;
}

// Every invariant of a build, checked from the caller's contacts alone.
void ExpectColouringHolds(const ContactColouring2D& col, const ColouringScene& s) {
    const uint32_t n = uint32_t(s.contacts.size());
    ASSERT_TRUE(col.built);
    ASSERT_EQ(col.count, n);
    // Placement: each contact once, pointing back at itself.
    std::vector<uint32_t> seen(n, 0);
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t g = col.sourceContact[k];
        ASSERT_LT(g, n);
        // n slots with sources below n, each seen once, make a permutation, so no contact is lost
        // or doubled.
        ++seen[g];
        ASSERT_TRUE(SameBytes(col.colouredContacts[k], s.contacts[g])) << k;
        ASSERT_EQ(col.colouredKeys[k], s.keys[g]) << k;
    }
    for (uint32_t g = 0; g < n; ++g) ASSERT_EQ(seen[g], 1u) << g;
    // Batches and colours tile [0, count) in batch order.
    uint32_t at = 0;
    for (uint32_t b = 0; b < 256; ++b) {
        // Empty batches need a start too: counts of 3, 0 and 2 require starts of 0, 3 and 3.
        ASSERT_EQ(col.batchStart[b], at) << b;
        at += col.batchCount[b];
    }
    ASSERT_EQ(at, n);
    uint32_t colourSum = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(col.colourFirst[c], col.batchStart[c * 64]);
        colourSum += col.colourCount[c];
    }
    EXPECT_EQ(colourSum, n);
    std::vector<uint32_t> batchAt(n);
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t k = col.batchStart[b]; k < col.batchStart[b] + col.batchCount[b]; ++k) batchAt[k] = b;
    // Runs: batch from the reference formula, whole and in order inside their batch.
    std::vector<uint32_t> coloredAt(n);
    // The inverse of sourceContact: if slot 5 holds contact 2, coloredAt[2] is 5.
    for (uint32_t k = 0; k < n; ++k) coloredAt[col.sourceContact[k]] = k;
    const std::vector<Run> runs = RunsOf(s.contacts);
    EXPECT_EQ(col.runs, runs.size());
    std::vector<int64_t> lastSourceInBatch(256, -1);
    // Per dynamic body and colour, 1 + the batch it was first seen in (0: not yet).
    std::vector<uint32_t> batchOfBodyColour(4 * s.bodies.invMass.size(), 0);
    for (const Run& r : runs) {
        const PhysicsContact2D& first = s.contacts[r.first];
        const int32_t want = ReferenceBatch(first.point[0], first.point[1], col.cellSize);
        const uint32_t k0 = coloredAt[r.first];
        // A refused point would give -1, which matches no batch and so stops here before it is
        // used as an index.
        ASSERT_EQ(int32_t(batchAt[k0]), want) << "run at " << r.first;
        EXPECT_EQ(col.runLength[r.first], r.length);
        EXPECT_EQ(int32_t(col.batchOfRun[r.first]), want);
        for (uint32_t j = 1; j < r.length; ++j) ASSERT_EQ(coloredAt[r.first + j], k0 + j) << "run split at " << r.first;
        ASSERT_GT(int64_t(r.first), lastSourceInBatch[want]) << "runs reordered in batch " << want;
        lastSourceInBatch[want] = r.first;
        // Within a colour, a dynamic body may appear in one batch only, so no two batches of that
        // colour move the same body. The cell size brings this about: it is at least twice the
        // widest extent, so contact points within a body's reach span at most two cells along an
        // axis, and neighbouring cells differ in colour.
        for (uint32_t body : {first.a, first.b}) {
            if (!(s.bodies.invMass[body] > 0)) continue;  // a static body may sit in many batches
            uint32_t& seenIn = batchOfBodyColour[4 * size_t(body) + uint32_t(want / 64)];
            if (seenIn == 0) seenIn = uint32_t(want) + 1;
            ASSERT_EQ(seenIn, uint32_t(want) + 1)
                << "dynamic body " << body << " in batches " << seenIn - 1 << " and " << want;
        }
    }
    // Chunks cut on run boundaries only, covering every contact.
    uint32_t cursor = 0;
    for (const ColouringChunk2D& c : col.chunks) {
        ASSERT_EQ(c.firstContact, cursor);
        if (c.firstContact > 0 && c.firstContact < n) {
            const PhysicsContact2D &l = s.contacts[c.firstContact - 1], &r = s.contacts[c.firstContact];
            ASSERT_FALSE(l.a == r.a && l.b == r.b) << "chunk cuts a run at " << c.firstContact;
        }
        cursor = c.endContact;
    }
    ASSERT_EQ(cursor, n);
    // Statistics.
    uint32_t nonEmpty = 0, largest = 0;
    for (uint32_t b = 0; b < 256; ++b)
        if (col.batchCount[b]) ++nonEmpty, largest = std::max(largest, col.batchCount[b]);
    EXPECT_EQ(col.nonEmptyBatches, nonEmpty);
    EXPECT_EQ(col.largestBatch, largest);
    EXPECT_EQ(col.smallestColour, *std::min_element(col.colourCount, col.colourCount + 4));
    EXPECT_EQ(col.largestColour, *std::max_element(col.colourCount, col.colourCount + 4));
}

void ExpectStatisticsZero(const ContactColouring2D& col) {
    EXPECT_FALSE(col.built);
    EXPECT_EQ(col.count + col.runs + col.nonEmptyBatches + col.largestBatch + col.largestColour, 0u);
    EXPECT_EQ(col.cellSize, 0.0f);
    EXPECT_EQ(col.maxExtent, 0.0f);
    for (uint32_t b = 0; b < 256; ++b) EXPECT_EQ(col.batchStart[b] + col.batchCount[b], 0u);
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(col.colourFirst[c] + col.colourCount[c], 0u);
}

class ContactColouring : public ::testing::Test {
protected:
    void SetUp() override { Defaults(); }
    void TearDown() override {
        // The tunables outlive a test, so small chunk sizes set in one would carry over to the
        // next.
        Defaults();
        JobScheduler::Shutdown();
    }
    static void Defaults() {
        PhysicsTunables2D::ColourParallelMinContacts() = 16384;
        PhysicsTunables2D::ColourChunkContacts() = 16384;
    }
    static void Workers(uint32_t n) {
        JobScheduler::Shutdown();
        if (n) JobScheduler::Init(n);
    }
};

// Circles of radius r in a row along x, each overlapping the next a little.
ColouringScene Row(uint32_t n, float r, float y = 0) {
    ColouringScene s;
    // Centres are 2r - 0.02 apart, so neighbours overlap by 0.02 and a row of n gives n - 1
    // contacts.
    for (uint32_t i = 0; i < n; ++i) s.shapes.push_back({false, (2 * r - 0.02f) * i, y, r, r, r, true});
    s.Fill();
    s.AllTouchingPairs();
    s.Collide();
    return s;
}

TEST_F(ContactColouring, GuardsAndCellRules) {
    // The cell is twice the widest extent times 1.001953125, which comes to 1 here, so a
    // coordinate is also a distance in cells.
    const float unitExtent = 0.5f / 1.001953125f;
    struct Case {
        std::string name;
        std::function<void(ColouringScene&)> edit;  // after the scene's contacts are made
        // False where no usable cell exists: a point that is not finite or too far out, or no
        // dynamic body with an extent.
        bool builds;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        {"a plain row", [](ColouringScene&) {}, true},
        {"a NaN point", [nan](ColouringScene& s) { s.contacts[3].point[0] = nan; }, false},
        {"an infinite point", [inf](ColouringScene& s) { s.contacts[5].point[1] = -inf; }, false},
        {"a point 2e12 cells out", [](ColouringScene& s) { s.contacts[0].point[0] = 2e12f; }, false},
        {"a point 1e11 cells out", [](ColouringScene& s) { s.contacts[0].point[0] = 1e11f; }, true},
        {"all dynamic bodies of zero extent",
         [](ColouringScene& s) { std::fill(s.bodies.radius.begin(), s.bodies.radius.end(), 0.0f); }, false},
        {"no body with inverse mass",
         [](ColouringScene& s) { std::fill(s.bodies.invMass.begin(), s.bodies.invMass.end(), 0.0f); }, false},
        {"the largest body asleep",
         [](ColouringScene& s) {
             // Body 9 becomes about six times as wide as the rest and sleeps, so the cell has to
             // grow to about 6 on account of the sleeping tier.
             s.bodies.radius[9] = 3.0f;
             s.awake.count = 9;
             s.sleeping = {9, 1, 1};
         },
         true},
        {"a large body outside the tiers",
         [](ColouringScene& s) {
             // Body 9 is now in neither tier and is not measured, so the cell stays at 1. It still
             // fits the one-batch rule, since the last circle of a row has a single contact.
             s.bodies.radius[9] = 3.0f;
             s.awake.count = 9;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColouringScene s = Row(10, unitExtent);
        ASSERT_GE(s.contacts.size(), 9u);
        c.edit(s);
        ContactColouring2D col;
        ASSERT_TRUE(col.Reserve(uint32_t(s.contacts.size())));
        EXPECT_EQ(col.Build(s.bodies, s.awake, s.sleeping, s.contacts, s.keys, uint32_t(s.contacts.size())), c.builds);
        if (!c.builds) {
            ExpectStatisticsZero(col);
            continue;
        }
        float widest = 0;
        for (uint32_t i = s.awake.first; i < s.awake.first + s.awake.count; ++i) widest = std::max(widest, s.bodies.radius[i]);
        for (uint32_t i = s.sleeping.first; i < s.sleeping.first + s.sleeping.count; ++i)
            widest = std::max(widest, s.bodies.radius[i]);
        EXPECT_EQ(col.maxExtent, widest);
        EXPECT_GE(col.cellSize, 2 * widest);
        EXPECT_LE(col.cellSize, 2 * widest * 1.002f);
        ExpectColouringHolds(col, s);
    }
}

TEST_F(ContactColouring, RunsFallInTheCellOfTheirFirstPoint) {
    // Bodies of extent 0.5 / 1.001953125 give cells of side 1.
    ColouringScene s = Row(3, 0.5f / 1.001953125f);
    ASSERT_EQ(s.contacts.size(), 2u);
    struct Point {
        float x, y;
        int64_t cellX, cellY;
        uint32_t colour;
    };
    // (-2.5, 3.5) lies in cell (-3, 3), both odd, hence colour 3; (0.2, -1.5) lies in (0, -2),
    // both even, hence 0. The points keep about 0.01 or more from a cell line, so the rounding
    // allowed in the cell size cannot move them across.
    const std::vector<Point> table = {
        {0.1f, 0.1f, 0, 0, 0}, {-0.1f, -0.1f, -1, -1, 3}, {1.5f, 0.2f, 1, 0, 1},
        {0.2f, -1.5f, 0, -2, 0}, {-2.5f, 3.5f, -3, 3, 3}, {0.7f, 1.01f, 0, 1, 2},
    };
    for (const Point& p : table) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        // The two contacts belong to different pairs, so the second is a run of its own and
        // batchOfRun[1] is its batch.
        s.contacts[1].point[0] = p.x;
        s.contacts[1].point[1] = p.y;
        ContactColouring2D col;
        ASSERT_TRUE(col.Reserve(2));
        ASSERT_TRUE(col.Build(s.bodies, s.awake, s.sleeping, s.contacts, s.keys, 2));
        EXPECT_NEAR(col.cellSize, 1.0f, 1e-6f);
        int64_t X = 0, Y = 0;
        const int32_t want = ReferenceBatch(p.x, p.y, col.cellSize, &X, &Y);
        EXPECT_EQ(X, p.cellX);
        EXPECT_EQ(Y, p.cellY);
        EXPECT_EQ(uint32_t(want / 64), p.colour);
        EXPECT_EQ(int32_t(col.batchOfRun[1]), want);
        EXPECT_EQ(ContactColouring2D::BatchOfPoint(p.x, p.y, col.cellSize), want);
        EXPECT_EQ(col.colourCount[p.colour] >= 1, true);
    }
}

TEST_F(ContactColouring, ABoxPairAcrossCellsStaysOneRun) {
    // Two boxes side by side whose two contact points straddle a cell line.
    ColouringScene s;
    // The facing sides overlap near x = 0.49 and reach from y = -0.5 to 0.5, so the cell line at y
    // = 0 passes between their ends.
    s.shapes = {{true, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, true}, {true, 0.98f, 0.0f, 0.5f, 0.5f, 0.5f, true}};
    for (int i = 0; i < 6; ++i) s.shapes.push_back({false, 5.0f + 0.9f * i, 7.0f, 0.47f, 0.47f, 0.47f, true});
    s.Fill();
    s.AllTouchingPairs();
    s.Collide();
    uint32_t box = 0;
    // An index sum of 1 means bodies 0 and 1 in either order; the boxes keep those places because
    // Fill's partition is stable and every shape here is dynamic. With no such run the search ends
    // on the last contact and the assertion reports it.
    while (box + 1 < s.contacts.size() && !(s.contacts[box].a + s.contacts[box].b == 1 && s.contacts[box + 1].a == s.contacts[box].a &&
                                            s.contacts[box + 1].b == s.contacts[box].b))
        ++box;
    ASSERT_LT(box + 1, s.contacts.size()) << "the two boxes should make a run of two";
    ContactColouring2D col;
    ASSERT_TRUE(col.Reserve(uint32_t(s.contacts.size())));
    ASSERT_TRUE(col.Build(s.bodies, s.awake, s.sleeping, s.contacts, s.keys, uint32_t(s.contacts.size())));
    const float cell = col.cellSize;
    int64_t y0 = 0, y1 = 0, x0 = 0, x1 = 0;
    ReferenceBatch(s.contacts[box].point[0], s.contacts[box].point[1], cell, &x0, &y0);
    ReferenceBatch(s.contacts[box + 1].point[0], s.contacts[box + 1].point[1], cell, &x1, &y1);
    ASSERT_TRUE(x0 != x1 || y0 != y1) << "the fixture's points should lie in two cells";
    ExpectColouringHolds(col, s);
}

TEST_F(ContactColouring, CountKeysAndReserveGuards) {
    ColouringScene s = Row(10, 0.4f);
    const uint32_t n = uint32_t(s.contacts.size());
    ContactColouring2D col;
    EXPECT_FALSE(col.Reserve(0));
    EXPECT_EQ(col.capacity, 0u);
    ASSERT_TRUE(col.Reserve(n));
    EXPECT_EQ(col.capacity, n);
    EXPECT_FALSE(col.Build(s.bodies, s.awake, s.sleeping, s.contacts, s.keys, 0));
    ExpectStatisticsZero(col);
    ASSERT_TRUE(col.Reserve(n - 1));
    EXPECT_FALSE(col.Build(s.bodies, s.awake, s.sleeping, s.contacts, s.keys, n));
    ExpectStatisticsZero(col);
    ASSERT_TRUE(col.Reserve(n));
    // With one key too few the build still succeeds, but every key comes out as the default and
    // none is copied.
    std::vector<ContactKey2D> shortKeys(s.keys.begin(), s.keys.end() - 1);
    ASSERT_TRUE(col.Build(s.bodies, s.awake, s.sleeping, s.contacts, shortKeys, n));
    for (uint32_t k = 0; k < n; ++k) EXPECT_EQ(col.colouredKeys[k], ContactKey2D{}) << k;
    ASSERT_TRUE(col.Build(s.bodies, s.awake, s.sleeping, s.contacts, s.keys, n));
    ExpectColouringHolds(col, s);
    // This returns false yet still acts: it empties the arrays and clears the results of the build
    // above.
    EXPECT_FALSE(col.Reserve(0));
    EXPECT_EQ(col.capacity, 0u);
    EXPECT_TRUE(col.colouredContacts.empty());
    ExpectStatisticsZero(col);
}

TEST_F(ContactColouring, TenContactsMakeOneChunkWithOrWithoutWorkers) {
    ColouringScene s = Row(11, 0.3f);
    ASSERT_EQ(s.contacts.size(), 10u);
    std::vector<uint32_t> order[2];
    // Ten contacts are far below the minimum of 16384 for working in parallel, so four workers
    // must leave a single chunk and the same order.
    for (uint32_t w : {0u, 4u}) {
        Workers(w);
        ContactColouring2D col;
        ASSERT_TRUE(col.Reserve(10));
        ASSERT_TRUE(col.Build(s.bodies, s.awake, s.sleeping, s.contacts, s.keys, 10));
        EXPECT_EQ(col.chunks.size(), 1u);
        ExpectColouringHolds(col, s);
        order[w ? 1 : 0] = col.sourceContact;
    }
    EXPECT_EQ(order[0], order[1]);
}

// Graphs of contacts whose shape stresses the batches.
TEST_F(ContactColouring, GraphsKeepDynamicBodiesInOneBatchPerColour) {
    struct Graph {
        std::string name;
        std::function<std::vector<Body>()> make;
        // 0 leaves the count unchecked, as in the pyramid.
        uint32_t runs;  // touching pairs the graph is made of
    };
    const std::vector<Graph> graphs = {
        {"a star: one circle touched by eight",
         [] {
             std::vector<Body> b = {{false, 0, 0, 0.5f, 0.5f, 0.5f, true}};
             for (int i = 0; i < 8; ++i) {
                 const float t = float(i) * 0.785398f;
                 // 0.74 from the centre against radii of 0.5 + 0.25 overlaps the middle circle by
                 // 0.01. The small ones are about 0.57 apart, more than their 0.5, so they do not
                 // touch each other.
                 b.push_back({false, 0.74f * std::cos(t), 0.74f * std::sin(t), 0.25f, 0.25f, 0.25f, true});
             }
             return b;
         },
         8},
        {"a chain of twenty boxes",
         [] {
             std::vector<Body> b;
             for (int i = 0; i < 20; ++i) b.push_back({true, 0.98f * i - 7.3f, 0.3f, 0.5f, 0.5f, 0.5f, true});
             return b;
         },
         19},
        {"a column of boxes on a static floor",
         [] {
             std::vector<Body> b = {{true, 0, -0.5f, 20.0f, 0.5f, 0.5f, false}};
             // The lowest box reaches 0.01 into the floor and each box 0.01 into the one below:
             // one run with the floor and 11 between boxes make 12.
             for (int i = 0; i < 12; ++i) b.push_back({true, 0.2f, 0.49f + 0.99f * i, 0.5f, 0.5f, 0.5f, true});
             return b;
         },
         12},
        {"a floor under a row of separate boxes",
         [] {
             std::vector<Body> b = {{true, 0, -0.5f, 40.0f, 0.5f, 0.5f, false}};
             // Boxes 2.1 apart meet only the floor, so all 30 runs share one static body, which
             // may sit in many batches.
             for (int i = 0; i < 30; ++i) b.push_back({true, -30.0f + 2.1f * i, 0.49f, 0.5f, 0.5f, 0.5f, true});
             return b;
         },
         30},
        {"a pyramid of ten on a floor between walls",
         [] {
             std::vector<Body> b = {{true, 0, -0.5f, 10.0f, 0.5f, 0.5f, false},
                                    {true, -5.49f, 3, 0.5f, 4.0f, 0.5f, false},
                                    {true, 5.49f, 3, 0.5f, 4.0f, 0.5f, false}};
             for (int row = 0; row < 4; ++row)
                 for (int i = 0; i < 4 - row; ++i)
                     b.push_back({true, -1.5f + row * 0.5f + i * 0.99f, 0.49f + 0.99f * row, 0.5f, 0.5f, 0.5f, true});
             return b;
         },
         0},
    };
    for (const Graph& g : graphs) {
        SCOPED_TRACE(g.name);
        ColouringScene s;
        s.shapes = g.make();
        // Fill comes first because it moves the static bodies to the end; pairs made before it
        // would point at the wrong shapes.
        s.Fill();
        s.AllTouchingPairs();
        s.Collide();
        ASSERT_FALSE(s.contacts.empty());
        if (g.runs) {
            EXPECT_EQ(RunsOf(s.contacts).size(), g.runs);
        }
        for (uint32_t w : {0u, 4u}) {
            Workers(w);
            PhysicsTunables2D::ColourParallelMinContacts() = 1;
            PhysicsTunables2D::ColourChunkContacts() = 3;
            ContactColouring2D col;
            ASSERT_TRUE(col.Reserve(uint32_t(s.contacts.size())));
            ASSERT_TRUE(col.Build(s.bodies, s.awake, s.sleeping, s.contacts, s.keys, uint32_t(s.contacts.size())));
            if (w) {
                EXPECT_GT(col.chunks.size(), 1u);
            }
            ExpectColouringHolds(col, s);
        }
    }
}

// A random scene: a jittered lattice of boxes and circles whose neighbours overlap a
// little, with static floors and walls; sizes vary per scene and per body.
ColouringScene RandomScene(uint32_t seed, uint32_t side) {
    // The seed and the fixed order of draws rebuild the same scene, which the comparison between
    // the two passes relies on. A draw added or moved changes all that follow it.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float size = 0.2f + 1.3f * unit(rng);
    // The pitch is 1.56 sizes: at size 1 and before jitter, two neighbours at full scale overlap
    // by 0.44 and two at 0.6 stay 0.36 apart, so not every neighbour touches.
    const float pitch = 2 * size * 0.78f;
    const float originX = (unit(rng) - 0.5f) * 400.0f, originY = (unit(rng) - 0.5f) * 400.0f;
    ColouringScene s;
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            if (unit(rng) < 0.1f) continue;
            const float scale = 0.6f + 0.4f * unit(rng);
            const float cx = originX + x * pitch + (unit(rng) - 0.5f) * 0.05f * size;
            const float cy = originY + y * pitch + (unit(rng) - 0.5f) * 0.05f * size;
            if (unit(rng) < 0.5f)
                s.shapes.push_back({true, cx, cy, size * scale, size * (0.55f + 0.45f * unit(rng)), 0.5f, true});
            else
                s.shapes.push_back({false, cx, cy, 0, 0, size * scale, true});
        }
    const float span = side * pitch;
    s.shapes.push_back({true, originX + span / 2, originY - size * 0.98f, span, size * 0.1f + 0.05f, 0.5f, false});
    s.shapes.push_back({true, originX - size * 0.98f, originY + span / 2, size * 0.1f + 0.05f, span, 0.5f, false});
    s.shapes.push_back({true, originX + span - pitch + size * 0.98f, originY + span / 2, size * 0.1f + 0.05f, span, 0.5f, false});
    s.Fill(uint32_t(s.shapes.size()) / 7);
    // Pairs among lattice neighbours through a grid of cells (a border of empty ones round
    // the occupied span), and with the statics by brute force.
    const auto cellOf = [&](float v, float o) { return int64_t(std::floor((v - o) / pitch + 0.5f)); };
    uint32_t dynamicEnd = 0;
    while (dynamicEnd < s.shapes.size() && s.shapes[dynamicEnd].dynamic) ++dynamicEnd;
    int64_t loX = 0, loY = 0, hiX = 0, hiY = 0;
    for (uint32_t i = 0; i < dynamicEnd; ++i) {
        // Rounding to the nearest lattice place gives back the place a body was made for, as the
        // jitter is at most 0.025 sizes against a pitch of 1.56.
        const int64_t cx = cellOf(s.shapes[i].x, originX), cy = cellOf(s.shapes[i].y, originY);
        loX = i ? std::min(loX, cx) : cx, hiX = i ? std::max(hiX, cx) : cx;
        loY = i ? std::min(loY, cy) : cy, hiY = i ? std::max(hiY, cy) : cy;
    }
    // hi - lo + 1 cells and an empty one on either side, so a body at the edge can look at its
    // neighbours without leaving the grid.
    const int64_t gridW = hiX - loX + 3, gridH = hiY - loY + 3;
    std::vector<std::vector<uint32_t>> cells(dynamicEnd ? size_t(gridW * gridH) : 0);
    const auto cell = [&](int64_t cx, int64_t cy) -> std::vector<uint32_t>& {
        return cells[size_t((cy - loY + 1) * gridW + (cx - loX + 1))];
    };
    for (uint32_t i = 0; i < dynamicEnd; ++i) cell(cellOf(s.shapes[i].x, originX), cellOf(s.shapes[i].y, originY)).push_back(i);
    for (uint32_t i = 0; i < dynamicEnd; ++i) {
        const int64_t cx = cellOf(s.shapes[i].x, originX), cy = cellOf(s.shapes[i].y, originY);
        // Nine cells are enough: bodies two places apart have centres at least 3.07 sizes apart,
        // while their half widths add up to 2 at most. Taking j > i lists a pair once.
        for (int64_t dy = -1; dy <= 1; ++dy)
            for (int64_t dx = -1; dx <= 1; ++dx)
                for (uint32_t j : cell(cx + dx, cy + dy))
                    if (j > i && ColouringScene::Touch(s.shapes[i], s.shapes[j])) s.pairs.push_back({i, j});
        for (uint32_t j = dynamicEnd; j < s.shapes.size(); ++j)
            if (ColouringScene::Touch(s.shapes[i], s.shapes[j])) s.pairs.push_back({i, j});
    }
    s.Collide();
    return s;
}

uint64_t Fingerprint(const ContactColouring2D& col) {
    uint64_t h = 1469598103934665603ull;
    const auto mix = [&](const void* p, size_t n) {
        // Each byte is mixed in before the multiplication, so the hash depends on the order of the
        // contacts as well as on their content.
        for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char*>(p)[i]) * 1099511628211ull;
    };
    mix(col.sourceContact.data(), col.count * sizeof(uint32_t));
    mix(col.colouredContacts.data(), col.count * sizeof(PhysicsContact2D));
    mix(col.batchCount, sizeof col.batchCount);
    return h;
}

TEST_F(ContactColouring, RandomScenesHoldEveryInvariantWithAndWithoutWorkers) {
    constexpr uint32_t kScenes = 200;
    // Scenes 49, 99, 149 and 199 are 300 wide, the others ending in 9 are 90, and the rest are 6
    // to 35.
    const auto sideOf = [](uint32_t i) -> uint32_t { return i % 50 == 49 ? 300 : i % 10 == 9 ? 90 : 6 + (i * 7) % 30; };
    // A size of 1 does not split a run of two, since chunks end on run boundaries.
    const auto chunkOf = [](uint32_t i) -> uint32_t { return i % 3 == 0 ? 1 : i % 3 == 1 ? 61 : 16384; };
    std::vector<uint64_t> withWorkers(kScenes);
    uint32_t largest = 0;
    // Pass 0 runs with four workers and records the fingerprints; pass 1 runs with none and
    // compares against them.
    for (uint32_t pass = 0; pass < 2; ++pass) {
        Workers(pass == 0 ? 4 : 0);
        for (uint32_t i = 0; i < kScenes; ++i) {
            SCOPED_TRACE("scene " + std::to_string(i));
            ColouringScene s = RandomScene(1000 + i, sideOf(i));
            ASSERT_FALSE(s.contacts.empty());
            largest = std::max(largest, uint32_t(s.contacts.size()));
            // Odd scenes go parallel from one contact up, while even ones keep the usual minimum.
            // The widest scenes all have odd numbers.
            PhysicsTunables2D::ColourParallelMinContacts() = i % 2 ? 1 : 16384;
            PhysicsTunables2D::ColourChunkContacts() = chunkOf(i);
            ContactColouring2D col;
            ASSERT_TRUE(col.Reserve(uint32_t(s.contacts.size())));
            ASSERT_TRUE(col.Build(s.bodies, s.awake, s.sleeping, s.contacts, s.keys, uint32_t(s.contacts.size())));
            if (pass == 0 && i % 2 && chunkOf(i) < s.contacts.size()) {
                EXPECT_GT(col.chunks.size(), 1u);
            }
            if (pass == 1) {
                EXPECT_EQ(col.chunks.size(), 1u);
            }
            ExpectColouringHolds(col, s);
            // A failed ASSERT in the helper returns from the helper alone, so the test has to stop
            // itself.
            if (HasFatalFailure()) return;
            if (pass == 0) withWorkers[i] = Fingerprint(col);
            else EXPECT_EQ(Fingerprint(col), withWorkers[i]) << "workers changed the coloured order";
        }
    }
    // This holds the generator to its scale: without a scene of more than 100000 contacts the test
    // would lose its large case.
    EXPECT_GT(largest, 100000u);
    EXPECT_LE(largest, 200000u);
}

}  // namespace
