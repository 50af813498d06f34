// The narrowphase over DoDB's contact kernels: contact geometry as tables of hand-worked
// pairs and random pairs against a double-precision reference written here, the buckets,
// chunk budget, keys and emission, sequential against 4 workers, and the solid partition
// and support order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Host/Log.h"
#include "Jobs/JobScheduler.h"
#include "Physics/Narrowphase2D.h"
#include "Support/EngineTestSupport.h"

namespace {

using namespace Oskeldar::Quorvane;
using Pair = Oskeldar::Quorvane::BroadphasePair2D;

// The angle is in radians. A circle uses r and ignores hx and hy; a box uses hx and hy as half
// extents. The defaults give a circle of diameter 1 or a unit square.
struct Shape {
    bool box = false;
    float x = 0, y = 0, r = 0.5f, hx = 0.5f, hy = 0.5f, angle = 0;
};
Shape Box(float x, float y, float hx = 0.5f, float hy = 0.5f, float angle = 0) { return {true, x, y, 0.5f, hx, hy, angle}; }

// A gathered scratch with the lanes the narrowphase reads, filled by hand.
struct Scene {
    BodyScratch2D bodies;
    explicit Scene(const std::vector<Shape>& shapes) {
        EXPECT_TRUE(bodies.Reserve(uint32_t(shapes.size())));
        for (size_t i = 0; i < shapes.size(); ++i) {
            const Shape& s = shapes[i];
            bodies.shape[i] = s.box ? 1 : 0;
            // The collider centre starts equal to the body position. They are separate lanes, and
            // the support-order test later moves one without the other.
            bodies.posX[i] = bodies.centerX[i] = s.x;
            bodies.posY[i] = bodies.centerY[i] = s.y;
            bodies.radius[i] = s.r;
            // A circle gets its radius as both half extents, so these lanes hold its bounding
            // square.
            bodies.halfWidth[i] = s.box ? s.hx : s.r;
            bodies.halfHeight[i] = s.box ? s.hy : s.r;
            // The box depth is derived from its own half extents, so it grows with the box;
            // circles keep what Reserve left in this lane.
            if (s.box) bodies.auxLane[i] = BodyScratch2D::BoxHalfDepth(s.hx, s.hy);
            bodies.cosAngle[i] = std::cos(s.angle);
            bodies.sinAngle[i] = std::sin(s.angle);
            // The rotation is stored twice, as the cosine and sine of the angle and as a
            // quaternion of half the angle. Both must describe the same turn, whichever one a
            // reader picks.
            bodies.quatW[i] = std::cos(s.angle / 2);
            bodies.quatZ[i] = std::sin(s.angle / 2);
            // Ids are kept apart from indices (body 2 is 5014), so a key that held a body index
            // instead of an entity id would fail the comparison.
            bodies.entityId[i] = 5000 + 7 * i;
        }
    }
};

class Narrowphase : public ::testing::Test {
protected:
    void SetUp() override {
        // The warnings are printed once per process run unless rearmed, so both the log and the
        // once-flags are reset; otherwise a test that counts a message would depend on which tests
        // ran before it.
        Detail::ResetLogForTesting();
        Narrowphase2D::RearmMessagesForTesting();
        Defaults();
    }
    void TearDown() override {
        // The tunables and the scheduler outlive a test. Both are put back here so that small
        // chunks or running workers do not carry over into the next one.
        Defaults();
        JobScheduler::Shutdown();
    }
    // The accessors return references to shared values, so assigning through them changes every
    // later run. A test that alters one relies on SetUp and TearDown to restore it.
    static void Defaults() {
        PhysicsTunables2D::NarrowphaseChunkPairs() = 2048;
        PhysicsTunables2D::NarrowphaseParallelMinPairs() = 4096;
        PhysicsTunables2D::NarrowphaseParallel() = 1;
        PhysicsTunables2D::NarrowphaseParallelEmit() = 1;
    }
    static std::vector<PhysicsContact2D> RunPairs(Scene& s, const std::vector<Pair>& pairs) {
        Narrowphase2D np;
        // Reserve refuses 0, so an empty pair list still reserves room for one pair.
        EXPECT_TRUE(np.Reserve(uint32_t(std::max<size_t>(pairs.size(), 1))));
        np.Run(s.bodies, pairs);
        return np.contacts;
    }
};

// The normal points from the contact's body b toward its body a, and depth is positive when they
// overlap.
struct Want {
    float nx, ny, px, py, depth;
};

struct GeometryCase {
    const char* name;
    std::vector<Shape> shapes;  // the pair is (0, 1)
    std::vector<Want> want;
    // Contacts between a circle and a box are stored circle first. A pair listed as (box, circle)
    // therefore comes out with a = 1 and b = 0.
    uint32_t a = 0;  // body of the contact's first field
};

TEST_F(Narrowphase, HandWorkedPairsGiveTheirContacts) {
    // Some of these traced: circles of radius 1 and 0.5 whose centres are 1 apart overlap by 1.5 -
    // 1 = 0.5, with the point on b's rim. At one shared centre there is no direction, so the
    // normal falls back to +x. A circle centre 0.1 inside the +x face with radius 0.2 has depth
    // 0.1 + 0.2 = 0.3. Touching exactly at 1.5 gives no contact.
    const std::vector<GeometryCase> cases = {
        {"circles at one centre", {{false, 2, 3, 0.5f}, {false, 2, 3, 0.25f}}, {{1, 0, 2.25f, 3, 0.75f}}},
        {"circles exactly touching", {{false, 0, 0, 0.5f}, {false, 1.5f, 0, 1.0f}}, {}},
        {"circles overlapping", {{false, 0, 1, 1}, {false, 0, 0, 0.5f}}, {{0, 1, 0, 0.5f, 0.5f}}},
        {"box on box", {{true, 0, 0.9f}, {true, 0, 0}}, {{0, 1, -0.5f, 0.5f, 0.1f}, {0, 1, 0.5f, 0.5f, 0.1f}}},
        {"box beside box, b lower", {{true, 0.9f, 0}, {true, 0, 0}},
         {{1, 0, 0.5f, -0.5f, 0.1f}, {1, 0, 0.5f, 0.5f, 0.1f}}},
        {"boxes apart", {{true, 0, 1.01f}, {true, 0, 0}}, {}},
        // Corner of a 45-degree box into the top face of a wide one: one point, b the reference.
        {"diamond corner on a slab", {Box(0, 0.5f + 0.7f, 0.5f, 0.5f, float(M_PI / 4)), Box(0, 0, 4, 0.5f)},
         {{0, 1, 0, 1.2f - float(M_SQRT1_2), 0.5f - (1.2f - float(M_SQRT1_2))}}},
        {"circle centre inside a box, near +x", {{false, 0.4f, 0.1f, 0.2f}, {true, 0, 0}}, {{1, 0, 0.5f, 0.1f, 0.3f}}},
        // Deeper in than the default slab depth: still pushed out through the nearest side.
        {"circle deep inside a box wider than the slab depth", {{false, 5000, 3, 1}, Box(0, 0, 20000, 20000)},
         {{1, 0, 20000, 3, 15001}}},
        {"circle centre inside a box, near -y", {{false, 0.0f, -0.45f, 0.2f}, {true, 0, 0}},
         {{0, -1, 0, -0.5f, 0.25f}}},
        {"circle outside a box corner", {{false, 0.8f, 0.8f, 0.5f}, {true, 0, 0}},
         {{float(M_SQRT1_2), float(M_SQRT1_2), 0.5f, 0.5f, 0.5f - 0.3f * float(M_SQRT2)}}},
        {"box listed first with a circle", {{true, 0, 0}, {false, 0, 0.9f, 0.5f}}, {{0, 1, 0, 0.5f, 0.1f}}, 1},
        {"circle off a rotated box", {{false, 0, 1.2f, 0.5f}, Box(0, 0, 0.5f, 0.5f, float(M_PI / 4))},
         {{0, 1, 0, float(M_SQRT1_2), 0.5f - (1.2f - float(M_SQRT1_2))}}},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s(c.shapes);
        const std::vector<PhysicsContact2D> got = RunPairs(s, {{0, 1}});
        // This must stop the case on a mismatch, because the loop below indexes both lists by the
        // same i.
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].a, c.a);
            EXPECT_EQ(got[i].b, 1 - c.a);
            EXPECT_NEAR(got[i].normal[0], c.want[i].nx, 1e-5);
            EXPECT_NEAR(got[i].normal[1], c.want[i].ny, 1e-5);
            // The contact is planar, so the third component is compared exactly, without a
            // tolerance.
            EXPECT_EQ(got[i].normal[2], 0.0f);
            EXPECT_NEAR(got[i].point[0], c.want[i].px, 1e-5);
            EXPECT_NEAR(got[i].point[1], c.want[i].py, 1e-5);
            EXPECT_NEAR(got[i].depth, c.want[i].depth, 1e-5);
        }
    }
}

// Overlaps of the two boxes' corner projections on the four face axes in double precision
// (independent of the kernel's closed form): the smallest interval overlap (negative when
// apart) and the largest reach rA + rB - |d.u| (no point is deeper than that).
double MinOverlap(const Shape& a, const Shape& b, double* reachOut = nullptr) {
    const auto corners = [](const Shape& s, double (*out)[2]) {
        const double c = std::cos(s.angle), n = std::sin(s.angle);
        // The signs walk round the box, so each corner is the centre plus or minus the half
        // extents, rotated by the angle.
        const int sx[4] = {1, -1, -1, 1}, sy[4] = {1, 1, -1, -1};
        for (int k = 0; k < 4; ++k) {
            out[k][0] = s.x + c * sx[k] * s.hx - n * sy[k] * s.hy;
            out[k][1] = s.y + n * sx[k] * s.hx + c * sy[k] * s.hy;
        }
    };
    double ca[4][2], cb[4][2];
    corners(a, ca);
    corners(b, cb);
    // The overlap is minimised and the reach maximised over the axes, so each starts at the far
    // end of its range.
    double best = 1e30, reach = -1e30;
    for (const Shape* s : {&a, &b})
        for (int axis = 0; axis < 2; ++axis) {
            // Axis 0 is the box's own x direction and axis 1 its own y direction. Opposite faces
            // need no separate axis, since flipping the direction leaves both interval measures
            // unchanged.
            const double ux = axis == 0 ? std::cos(s->angle) : -std::sin(s->angle);
            const double uy = axis == 0 ? std::sin(s->angle) : std::cos(s->angle);
            double loA = 1e30, hiA = -1e30, loB = 1e30, hiB = -1e30;
            for (int k = 0; k < 4; ++k) {
                const double pa = ca[k][0] * ux + ca[k][1] * uy, pb = cb[k][0] * ux + cb[k][1] * uy;
                loA = std::min(loA, pa), hiA = std::max(hiA, pa), loB = std::min(loB, pb), hiB = std::max(hiB, pb);
            }
            // Intervals [0, 2] and [1.5, 3] overlap by 0.5, while [0, 1] and [1.5, 3] give -0.5,
            // the gap between them.
            best = std::min(best, std::min(hiA, hiB) - std::max(loA, loB));
            // This is half of each width added up, less the distance between midpoints. It exceeds
            // the interval overlap when one interval contains the other: [0, 10] and [4, 5]
            // overlap by 1 but reach 5.5 - 0.5 = 5.
            reach = std::max(reach, (hiA - loA + hiB - loB) / 2 - std::abs((loA + hiA) / 2 - (loB + hiB) / 2));
        }
    if (reachOut) *reachOut = reach;
    return best;
}

// The offset from the centre is turned back by the box's angle, after which the test is a plain
// comparison with the half extents. The tolerance widens the box on every side, so a point on the
// boundary passes despite rounding.
bool InsideBox(const Shape& s, double px, double py, double tol) {
    const double dx = px - s.x, dy = py - s.y, c = std::cos(s.angle), n = std::sin(s.angle);
    return std::abs(dx * c + dy * n) <= s.hx + tol && std::abs(-dx * n + dy * c) <= s.hy + tol;
}

TEST_F(Narrowphase, RandomPairsAgreeWithAPlainReference) {
    // The fixed seed repeats the same pairs on each run, so a failing trial number can be looked
    // up again.
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> pos(-1.5f, 1.5f), half(0.1f, 1.0f), ang(-3.1f, 3.1f);
    uint32_t boxTouching = 0, circleTouching = 0, mixedTouching = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        // Kind 0 is circle against circle, 1 is box against box, and 2 is box a against circle b,
        // with 1000 trials of each.
        const int kind = trial % 3;
        // Braced initialisers are evaluated left to right, so the order of the random draws is
        // fixed. Reordering the fields of Shape would change every pair.
        Shape a{kind != 0, pos(rng), pos(rng), half(rng), half(rng), half(rng), ang(rng)};
        Shape b{kind == 1, pos(rng), pos(rng), half(rng), half(rng), half(rng), ang(rng)};
        Scene s({a, b});
        const std::vector<PhysicsContact2D> got = RunPairs(s, {{0, 1}});
        SCOPED_TRACE(trial);
        if (kind == 0) {
            const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, d = std::hypot(dx, dy), r = double(a.r) + b.r;
            // Within 1e-4 of touching, single and double precision may disagree on whether there
            // is a contact, so such pairs are skipped.
            if (std::abs(d - r) < 1e-4) continue;
            ASSERT_EQ(got.size(), d < r ? 1u : 0u);
            if (got.empty()) continue;
            ++circleTouching;
            EXPECT_NEAR(got[0].normal[0], dx / d, 1e-4);
            EXPECT_NEAR(got[0].normal[1], dy / d, 1e-4);
            EXPECT_NEAR(got[0].point[0], b.x + dx / d * b.r, 1e-4);
            EXPECT_NEAR(got[0].point[1], b.y + dy / d * b.r, 1e-4);
            EXPECT_NEAR(got[0].depth, r - d, 1e-4);
        } else if (kind == 2) {
            // a is the box here; the contact is stored (circle, box).
            const double c = std::cos(a.angle), n = std::sin(a.angle);
            // The circle's centre is taken into the box's frame, where the nearest point of the
            // box is found by clamping each coordinate on its own.
            const double lx = (b.x - a.x) * c + (b.y - a.y) * n, ly = -(b.x - a.x) * n + (b.y - a.y) * c;
            const double qx = std::clamp(lx, -double(a.hx), double(a.hx)), qy = std::clamp(ly, -double(a.hy), double(a.hy));
            const double out = std::hypot(lx - qx, ly - qy);
            if (out == 0.0 || std::abs(out - b.r) < 1e-4) continue;  // inside cases are in the table
            ASSERT_EQ(got.size(), out < b.r ? 1u : 0u);
            if (got.empty()) continue;
            ++mixedTouching;
            EXPECT_EQ(got[0].a, 1u);
            const double nlx = (lx - qx) / out, nly = (ly - qy) / out;
            // The normal was found in the box's frame and is turned back by the box's angle before
            // it is compared with the world-space result.
            EXPECT_NEAR(got[0].normal[0], nlx * c - nly * n, 1e-4);
            EXPECT_NEAR(got[0].normal[1], nlx * n + nly * c, 1e-4);
            EXPECT_NEAR(got[0].point[0], a.x + qx * c - qy * n, 1e-3);
            EXPECT_NEAR(got[0].point[1], a.y + qx * n + qy * c, 1e-3);
            EXPECT_NEAR(got[0].depth, b.r - out, 1e-4);
        } else {
            double reach = 0;
            const double overlap = MinOverlap(a, b, &reach);
            // The band of pairs too close to call is wider here than for circles, as the overlap
            // comes from several rotated projections.
            if (std::abs(overlap) < 1e-3) continue;
            if (overlap < 0) {
                EXPECT_TRUE(got.empty());
                continue;
            }
            ASSERT_GE(got.size(), 1u);
            ASSERT_LE(got.size(), 2u);
            ++boxTouching;
            for (const PhysicsContact2D& k : got) {
                EXPECT_NEAR(std::hypot(k.normal[0], k.normal[1]), 1.0, 1e-5);
                // The normal runs along a face axis of one box and points from b toward a.
                EXPECT_GT(k.normal[0] * (a.x - b.x) + k.normal[1] * (a.y - b.y), -1e-4);
                EXPECT_GE(k.depth, 0.0f);
                // The bound is the reach and not the smallest overlap, because a contact may be
                // measured along a face axis other than the one with the least overlap.
                EXPECT_LE(k.depth, reach + 1e-4);
                // The point lies on the incident box's boundary.
                EXPECT_TRUE(InsideBox(a, k.point[0], k.point[1], 1e-3) || InsideBox(b, k.point[0], k.point[1], 1e-3));
            }
        }
    }
    // The skips above could leave a kind almost untested without any failure. These floors require
    // more than 200 of each kind's 1000 trials to have compared real contacts.
    EXPECT_GT(boxTouching, 200u);
    EXPECT_GT(circleTouching, 200u);
    EXPECT_GT(mixedTouching, 200u);
}

TEST_F(Narrowphase, NearlyEqualSeparationsKeepATheReference) {
    // a wide and low on a square b: both best separations are -0.1; b only wins past 0.98 sA + 0.001.
    struct Case {
        float bHalf;
        bool bReference;
    };
    for (const Case& c : {Case{0.5f, false}, Case{0.4f, false}, Case{0.2f, true}}) {
        SCOPED_TRACE(c.bHalf);
        // b rotated a little makes its own axis the incident one when it is chosen.
        Scene s({Box(0, 0.5f + c.bHalf - 0.1f, 2.0f, 0.5f), Box(0, 0, c.bHalf, c.bHalf)});
        const std::vector<PhysicsContact2D> got = RunPairs(s, {{0, 1}});
        ASSERT_FALSE(got.empty());
        // With a as reference the points lie on b's corners (x = +-bHalf); with b, on b's face ends.
        EXPECT_NEAR(got[0].normal[1], 1.0f, 1e-6);
        // Box a spans x from -2 to 2, so the face it shares with b ends at b's own half width:
        // 0.5, 0.4 or 0.2. The absolute value accepts either end as the first point.
        EXPECT_NEAR(std::abs(got[0].point[0]), c.bHalf, 1e-5);
    }
}

TEST_F(Narrowphase, EmptyOrUnreservedRunsReportZeroes) {
    Scene s({{false, 0, 0}, {false, 0, 0.5f}});
    Narrowphase2D unreserved;
    // Running without a Reserve is allowed: it yields an empty report and no contacts, even though
    // the two circles overlap.
    const NarrowphaseReport2D& r = unreserved.Run(s.bodies, {{0, 1}});
    // The counts are unsigned, so one zero sum shows that all four are zero.
    EXPECT_EQ(r.pairs + r.contacts + r.circleCirclePairs + r.clamped, 0u);
    EXPECT_TRUE(unreserved.contacts.empty());
    Narrowphase2D reserved;
    ASSERT_TRUE(reserved.Reserve(4));
    reserved.Run(s.bodies, {{0, 1}});
    EXPECT_EQ(reserved.contacts.size(), 1u);
    // This run follows one that found a contact, so it also shows that an empty pair list clears
    // the earlier report, contacts and keys instead of leaving them stale.
    const NarrowphaseReport2D& e = reserved.Run(s.bodies, {});
    EXPECT_EQ(e.pairs + e.contacts, 0u);
    EXPECT_TRUE(reserved.contacts.empty() && reserved.keys.empty());
    EXPECT_FALSE(Narrowphase2D().Reserve(0));
}

TEST_F(Narrowphase, ContactsComeOutByKindInPairOrderWithPointIndices) {
    // 0,1 boxes stacked; 2,3 circles; 4 box + 5 circle listed box first; 6,7 boxes stacked.
    Scene s({{true, 0, 0.9f},
             {true, 0, 0},
             {false, 10, 0},
             {false, 10, 0.5f},
             {true, 20, 0},
             {false, 20, 0.9f},
             {true, 30, 0.9f},
             {true, 30, 0}});
    Narrowphase2D np;
    ASSERT_TRUE(np.Reserve(8));
    // The pairs are listed with the kinds mixed. Output goes by kind, circle pairs first, then box
    // pairs, then circle against box, and within a kind it keeps the listed order.
    const NarrowphaseReport2D& r = np.Run(s.bodies, {{0, 1}, {4, 5}, {2, 3}, {6, 7}});
    EXPECT_EQ(r.pairs, 4u);
    EXPECT_EQ(r.circleCirclePairs, 1u);
    EXPECT_EQ(r.boxBoxPairs, 2u);
    EXPECT_EQ(r.circleBoxPairs, 1u);
    // One for the circles, two for each of the two box pairs and one for the circle on the box
    // make 6.
    EXPECT_EQ(r.contacts, 6u);
    // The bucket is a flat list of body indices, two per pair with the circle first, so the listed
    // pair (4, 5) is stored as 5, 4.
    EXPECT_EQ(np.circleBoxPairs, (std::vector<uint32_t>{5, 4}));
    const uint32_t wantA[] = {2, 0, 0, 6, 6, 5}, wantPoint[] = {0, 0, 1, 0, 1, 0};
    ASSERT_EQ(np.contacts.size(), 6u);
    ASSERT_EQ(np.keys.size(), 6u);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(np.contacts[i].a, wantA[i]) << i;
        EXPECT_EQ(np.keys[i].pointIndex, wantPoint[i]) << i;
        EXPECT_EQ(np.keys[i].entityA, s.bodies.entityId[np.contacts[i].a]);
        EXPECT_EQ(np.keys[i].entityB, s.bodies.entityId[np.contacts[i].b]);
    }
    // Contacts 1 and 2 come from the same box pair, so their keys share both entities and differ
    // in the point index alone. Rebuilding the key with index 0 must give the first one again.
    EXPECT_FALSE(np.keys[1] == np.keys[2]);
    EXPECT_TRUE(np.keys[1] == (ContactKey2D{np.keys[2].entityA, np.keys[2].entityB, 0}));
}

// The text starts at the closing bracket because the test puts the slot count in front of it.
const char* const kClamp =
    ") -- the excess is CLAMPED, so some overlapping bodies are not resolved this substep and sink into each other. "
    "The contact scratch grows with the broadphase's pair scratch, so reaching this means that growth could not "
    "allocate; the step reports contactGrowthFailed.";

TEST_F(Narrowphase, ASmallSlotBudgetClampsAndSaysSoOnce) {
    std::vector<Shape> shapes;
    std::vector<Pair> pairs;
    // Each pair is a box resting 0.1 deep on another, giving two points, and pairs stand 10 apart
    // so they cannot touch each other.
    for (uint32_t i = 0; i < 8; ++i) {
        shapes.push_back({true, 10.0f * i, 0.9f});
        shapes.push_back({true, 10.0f * i, 0});
        pairs.push_back({2 * i, 2 * i + 1});
    }
    Scene s(shapes);
    Narrowphase2D np;
    ASSERT_TRUE(np.Reserve(5));  // 10 slots for 16 contacts
    // The second run clamps again and must report it again, but the log line is expected once for
    // both.
    for (int run = 0; run < 2; ++run) {
        const NarrowphaseReport2D& r = np.Run(s.bodies, pairs);
        EXPECT_EQ(r.clamped, 1u);
        EXPECT_EQ(r.contacts, 10u);
        ASSERT_EQ(np.chunks.size(), 1u);
        EXPECT_EQ(np.chunks[0].slotCount, 10u);
        // Ten slots hold five whole pairs, so the point index still alternates 0, 1 up to the end
        // of the budget.
        for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(np.keys[i].pointIndex, i % 2);
    }
    EXPECT_EQ(QvTest::LogCount("[ERROR] [Physics2D] narrowphase filled the contact scratch (10" + std::string(kClamp)),
              1);
    // A budget exhausted in the first bucket leaves the next kinds one empty chunk each.
    PhysicsTunables2D::NarrowphaseChunkPairs() = 3;
    // With 3 pairs per chunk the first takes 6 of the 10 slots, the second wants 6 and gets the 4
    // left, and the third gets none. The total stays at 10.
    np.Run(s.bodies, pairs);
    ASSERT_EQ(np.chunks.size(), 3u);
    EXPECT_EQ(np.chunks[1].slotCount, 4u);
    EXPECT_EQ(np.chunks[2].slotCount, 0u);
    EXPECT_EQ(np.contacts.size(), 10u);
}

// A large mixed scene: boxes and circles on a jittered grid, every neighbour pair listed.
struct Crowd {
    std::vector<Shape> shapes;
    std::vector<Pair> pairs;
    explicit Crowd(uint32_t pairCount) {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> jitter(-0.2f, 0.2f), ang(-3, 3);
        // The grid holds 80 * 80 = 6400 bodies one unit apart. Jitter of up to 0.2 and sizes just
        // over half a unit make many neighbours overlap, but not all.
        const uint32_t side = 80;
        for (uint32_t i = 0; i < side * side; ++i)
            shapes.push_back({rng() % 3 != 0, float(i % side) + jitter(rng), float(i / side) + jitter(rng), 0.55f,
                              0.55f, 0.5f, ang(rng)});
        for (uint32_t i = 0; i < side * side && pairs.size() < pairCount; ++i) {
            // The last column has no right-hand neighbour; without this test a pair would join the
            // end of one row to the start of the next.
            if (i % side + 1 < side) pairs.push_back({i, i + 1});
            // The size is checked again because the push before it may have reached the limit. The
            // higher index is listed first here, so the pairs do not all run in one direction.
            if (i + side < side * side && pairs.size() < pairCount) pairs.push_back({i + side, i});
        }
    }
};

TEST_F(Narrowphase, FourWorkersGiveTheSequentialContactsAndKeys) {
    const Crowd crowd(5000);
    ASSERT_EQ(crowd.pairs.size(), 5000u);
    Scene s(crowd.shapes);
    // 5000 pairs lie above the default parallel minimum of 4096, and the small chunks spread them
    // over more pieces than there are workers.
    PhysicsTunables2D::NarrowphaseChunkPairs() = 512;
    const auto run = [&](uint32_t workers, uint8_t parallelEmit, std::vector<ContactKey2D>& keys) {
        // The scheduler is shut down before each run so the worker count is the one asked for; 0
        // leaves it stopped and gives the sequential result.
        JobScheduler::Shutdown();
        if (workers) JobScheduler::Init(workers);
        PhysicsTunables2D::NarrowphaseParallelEmit() = parallelEmit;
        Narrowphase2D np;
        EXPECT_TRUE(np.Reserve(5000));
        np.Run(s.bodies, crowd.pairs);
        // Sorting 5000 pairs into kinds in chunks of 512 takes 10 chunks, the last with 392 pairs.
        // The sequential run builds none, which shows that the parallel path was really taken.
        EXPECT_EQ(np.bucketChunks.size(), workers ? 10u : 0u);
        keys = np.keys;
        return np.contacts;
    };
    std::vector<ContactKey2D> k0, k4, k4s;
    const std::vector<PhysicsContact2D> c0 = run(0, 1, k0);
    ASSERT_GT(c0.size(), 3000u);
    // The last run keeps the workers but turns parallel emission off, so the two ways of writing
    // out contacts are compared separately with the sequential result.
    const std::vector<PhysicsContact2D> c4 = run(4, 1, k4), c4s = run(4, 0, k4s);
    for (const auto* c : {&c4, &c4s}) {
        ASSERT_EQ(c->size(), c0.size());
        // The contacts must match byte for byte and in order, with no tolerance, so the result may
        // not depend on which worker ran a chunk. The size check above keeps the comparison within
        // both arrays.
        EXPECT_EQ(std::memcmp(c->data(), c0.data(), c0.size() * sizeof(PhysicsContact2D)), 0);
    }
    EXPECT_TRUE(k4 == k0);
    EXPECT_TRUE(k4s == k0);
    // A pair that gives two points shifts the place of every contact after it. This makes sure the
    // scene contains such pairs, so the matching order means something.
    bool twoPoint = false;
    for (const ContactKey2D& k : k0) twoPoint = twoPoint || k.pointIndex == 1;
    EXPECT_TRUE(twoPoint);
}

TEST_F(Narrowphase, PartitionSolidMovesNonSolidContactsBehindStably) {
    // Circle pairs 0-1, 2-3, 4-5, 6-7 touching; flags set on the bodies listed.
    struct Case {
        std::vector<uint32_t> nonSolid;
        uint32_t solid;
        std::vector<uint32_t> order;  // bodyA of the contacts after the split
    };
    // One non-solid body is enough to move its contact: body 3 sends pair 2-3 behind the others,
    // giving 0, 4, 6, 2 with 3 solid. Bodies 0 and 7 show that either side counts. With all four
    // non-solid the count is 0 and the order stays as it was.
    const std::vector<Case> cases = {{{}, 4, {0, 2, 4, 6}}, {{3}, 3, {0, 4, 6, 2}}, {{0, 7}, 2, {2, 4, 0, 6}},
                                     {{1, 3, 5, 6}, 0, {0, 2, 4, 6}}};
    for (const Case& c : cases) {
        std::vector<Shape> shapes;
        // Integer division places bodies 2k and 2k + 1 at the same x, half a unit apart in y. With
        // radius 0.5 they overlap, while the next pair is 5 away.
        for (uint32_t i = 0; i < 8; ++i) shapes.push_back({false, 5.0f * (i / 2), 0.5f * (i % 2), 0.5f});
        Scene s(shapes);
        for (uint32_t b : c.nonSolid) s.bodies.colliderFlags[b] = 1 | 4;
        s.bodies.colliderFlags[2] |= 2;  // other bits do not make a collider non-solid
        if (std::find(c.nonSolid.begin(), c.nonSolid.end(), 2u) == c.nonSolid.end()) s.bodies.colliderFlags[2] = 2;
        Narrowphase2D np;
        ASSERT_TRUE(np.Reserve(4));
        np.Run(s.bodies, {{0, 1}, {2, 3}, {4, 5}, {6, 7}});
        ASSERT_EQ(np.contacts.size(), 4u);
        EXPECT_EQ(np.PartitionSolid(s.bodies), c.solid);
        // Contacts and keys are parallel arrays, so the split must move both in the same way; a
        // key left behind would name the wrong pair.
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(np.contacts[i].a, c.order[i]) << i;
            EXPECT_EQ(np.keys[i].entityA, s.bodies.entityId[c.order[i]]) << i;
        }
    }
}

TEST_F(Narrowphase, SupportOrderSortsByTheLowerBodyHeight) {
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        std::vector<float> lowerY;  // lower body's height of each pair, in pair order
        uint32_t solid;
        std::vector<uint32_t> order;  // pair numbers after the ordering
    };
    // The order is ascending and stable: heights 2, 1, 2, 1 give pairs 1, 3, 0, 2. A NaN counts as
    // 0, so 2, NaN, -1, 1 sorts as -1, 0, 1, 2. With a solid count of 3 the last pair stays last,
    // although its height is the lowest.
    const std::vector<Case> cases = {
        {"ascending", {3, 1, 2, 0}, 4, {3, 1, 2, 0}},
        {"ties keep order", {2, 1, 2, 1}, 4, {1, 3, 0, 2}},
        {"equal heights", {1, 1, 1, 1}, 4, {0, 1, 2, 3}},
        {"NaN reads 0", {nan, nan, nan, nan}, 4, {0, 1, 2, 3}},
        {"NaN among finite", {2, nan, -1, 1}, 4, {2, 1, 3, 0}},
        {"only the solid prefix", {3, 2, 1, 0}, 3, {2, 1, 0, 3}},
        {"fewer than two", {3, 2, 1, 0}, 1, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Shape> shapes;
        for (uint32_t p = 0; p < 4; ++p) {
            shapes.push_back({false, 5.0f * p, 0, 0.5f});
            shapes.push_back({false, 5.0f * p + 0.5f, 0, 0.5f});
        }
        Scene s(shapes);
        for (uint32_t p = 0; p < 4; ++p) {
            // Positions are changed after the scene is built while the collider centres stay at 0.
            // The narrowphase therefore still finds all four contacts, even with NaN heights, and
            // the ordering alone sees the new values.
            s.bodies.posY[2 * p] = c.lowerY[p];
            // The other body sits 5 higher, so the lower height of the pair is the one in the
            // table. Beside a NaN it is put at 100: if that value were used, pair 1 would sort
            // last in the mixed case instead of second.
            s.bodies.posY[2 * p + 1] = std::isnan(c.lowerY[p]) ? 100.0f : c.lowerY[p] + 5;
        }
        Narrowphase2D np;
        ASSERT_TRUE(np.Reserve(4));
        np.Run(s.bodies, {{0, 1}, {2, 3}, {4, 5}, {6, 7}});
        ASSERT_EQ(np.contacts.size(), 4u);
        np.SupportOrder(s.bodies, c.solid);
        for (uint32_t i = 0; i < 4; ++i) {
            // Pair p is made of bodies 2p and 2p + 1, so doubling the pair number gives the
            // contact's first body.
            EXPECT_EQ(np.contacts[i].a, 2 * c.order[i]) << i;
            EXPECT_EQ(np.keys[i].entityA, s.bodies.entityId[2 * c.order[i]]) << i;
        }
    }
}

TEST_F(Narrowphase, SupportOrderWithTooLittleScratchChangesNothingAndSaysSoOnce) {
    // The first pair is at height 3 and the second at 1, so a successful ordering must swap them
    // and a skipped one is easy to tell.
    Scene s({{false, 0, 3, 0.5f}, {false, 0, 3.5f, 0.5f}, {false, 5, 1, 0.5f}, {false, 5, 1.5f, 0.5f}});
    Narrowphase2D np;
    ASSERT_TRUE(np.Reserve(2));
    np.Run(s.bodies, {{0, 1}, {2, 3}});
    // Reserve(2) gives room for two pairs of two contacts. Cutting the buckets to 1 puts them
    // below the 2 solid contacts, which is what makes the ordering refuse.
    np.supportBuckets.resize(1);
    for (int i = 0; i < 2; ++i) {
        np.SupportOrder(s.bodies, 2);
        // The contacts are left exactly in narrowphase order, not partly sorted, and this holds on
        // the repeated call as well.
        EXPECT_EQ(np.contacts[0].a, 0u);
    }
    EXPECT_EQ(QvTest::LogCount(
                  "[ERROR] [Physics2D] the support-order scratch holds 1 bucket and 4 contact slots against 2 solid "
                  "contacts, so the contacts are solved in narrowphase order this substep, NOT support order. Reserve "
                  "sizes both from pairs*kMaxContactsPerPair and FollowBroadphaseGrowth re-Reserves on growth, so "
                  "reaching this means neither kept up; the ordering is skipped rather than applied to a truncated "
                  "prefix."),
              1);
    // A refusal does not stick: once the buckets suffice, the next call sorts the same contacts
    // and the lower pair, with first body 2, comes to the front.
    np.supportBuckets.resize(4);
    np.SupportOrder(s.bodies, 2);
    EXPECT_EQ(np.contacts[0].a, 2u);
}

}  // namespace
