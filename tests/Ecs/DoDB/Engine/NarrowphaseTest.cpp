// Narrowphase contact kernels: the hand-checked cases, the argument contract, and 100,000
// random box and sphere pairs against a separating-axis model in double precision, with
// the contacts identical on every forced CPU level.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/PhysicsKernels.h"
#include "../DoDbTestUtil.h"

using dodbtest::Bits;
using dodbtest::Levels;

namespace {

class Narrowphase : public ::testing::Test {
protected:
    // Also runs after a failed ASSERT, so the next test does not inherit the forced level.
    void TearDown() override { dodb_cpu_force_level(-1); }
};

// cols() hands out pointers into the vectors, so it has to be called after the last push_back;
// growing a vector can move its storage and leave the pointers dangling. The same holds for the
// two box types below.
struct Spheres {
    std::vector<float> x, y, z, r;
    SphereColumns cols() const { return {x.data(), y.data(), z.data(), r.data()}; }
};

struct Boxes2 {
    std::vector<float> x, y, hx, hy, c, s;
    void Add(float px, float py, float ex, float ey, float angle = 0.0f) {
        x.push_back(px);
        y.push_back(py);
        hx.push_back(ex);
        hy.push_back(ey);
        // Angle 0 stores exactly 1 and 0, which the tests rely on when they compare axis-aligned
        // normals with EXPECT_EQ.
        c.push_back(angle == 0.0f ? 1.0f : std::cos(angle));
        s.push_back(angle == 0.0f ? 0.0f : std::sin(angle));
    }
    BoxColumns2D cols() const { return {x.data(), y.data(), hx.data(), hy.data(), c.data(), s.data()}; }
};

struct Boxes3 {
    // Centre in 0 to 2, half extents in 3 to 5, then the quaternion with w first in 6 to 9. Add,
    // cols() and the random sphere-box test all depend on this order.
    std::vector<float> v[10];
    void Add(float x, float y, float z, float hx, float hy, float hz, float qw = 1, float qx = 0, float qy = 0,
             float qz = 0) {
        const float a[10] = {x, y, z, hx, hy, hz, qw, qx, qy, qz};
        for (int k = 0; k < 10; ++k) v[k].push_back(a[k]);
    }
    BoxColumns3D cols() const {
        return {v[0].data(), v[1].data(), v[2].data(), v[3].data(), v[4].data(),
                v[5].data(), v[6].data(), v[7].data(), v[8].data(), v[9].data()};
    }
};

TEST_F(Narrowphase, SphereCases) {
    Spheres s{{1.5f, 0.0f, 2.0f, 5.0f, 5.0f}, {0, 0, 0, 1, 1}, {0, 0, 0, 2, 2}, {1, 1, 1, 0.25f, 0.5f}};
    SphereColumns c = s.cols();
    std::vector<BroadphasePair2D> pairs{{0, 1}, {2, 1}, {3, 4}};
    std::vector<PhysicsContact2D> out(4);
    // Starts at a wrong value so that the check below proves the call sets the count instead of
    // adding to it.
    uint32_t n = 99;
    ASSERT_EQ(dodb_contacts_sphere_sphere(pairs.data(), 3, &c, out.data(), 4, &n), 0);
    // Spheres that just touch, 2.0 apart with radii 1 + 1, give no contact, whereas touching boxes
    // in the next test do give contacts of depth 0.
    ASSERT_EQ(n, 2u);  // 1.5 apart: contact; 2.0 apart: none; same centre: contact
    EXPECT_EQ(out[0].bodyA, 0u);
    EXPECT_EQ(out[0].bodyB, 1u);
    EXPECT_EQ(out[0].normal[0], 1.0f);
    EXPECT_EQ(out[0].normal[1], 0.0f);
    EXPECT_EQ(out[0].normal[2], 0.0f);
    EXPECT_EQ(out[0].point[0], 1.0f);  // B's centre + rB * normal
    EXPECT_EQ(out[0].depth, 0.5f);
    EXPECT_EQ(out[1].bodyA, 3u);
    // Coinciding centres define no direction, and +x is the expected fallback.
    EXPECT_EQ(out[1].normal[0], 1.0f);
    EXPECT_EQ(out[1].depth, 0.75f);  // rA + rB
}

TEST_F(Narrowphase, BoxCases) {
    for (int level : Levels()) {
        dodb_cpu_force_level(level);
        Boxes2 b;
        b.Add(0.0f, 0.0f, 0.5f, 0.5f);
        b.Add(0.9f, 0.0f, 0.5f, 0.5f);
        b.Add(3.0f, 0.0f, 0.5f, 0.5f);
        b.Add(4.0f, 0.0f, 0.5f, 0.5f);  // touching box 2
        BoxColumns2D c = b.cols();
        // one pair per vector block and tail, so both separation paths are used
        std::vector<BroadphasePair2D> pairs(9, {2, 3});
        // Pairs 1 to 7 keep the touching boxes 2 and 3. Pair 0 fills the first place of a block of
        // eight, and pair 8 is left over as the tail.
        pairs[0] = {0, 1};
        pairs[8] = {1, 0};
        std::vector<PhysicsContact2D> out(32);
        uint32_t n = 0;
        ASSERT_EQ(dodb_contacts_box_box_2d(pairs.data(), 9, &c, out.data(), 32, &n), 0);
        // Nine pairs with two contacts each, in pair order: contacts 0 and 1 belong to pair 0, 2
        // to 15 to the touching pairs, 16 and 17 to pair 8.
        ASSERT_EQ(n, 18u);
        for (int k = 0; k < 2; ++k) {
            // 0.5 + 0.5 - 0.9 = 0.1.
            EXPECT_NEAR(out[k].depth, 0.1f, 1e-6);
            EXPECT_EQ(out[k].normal[0], -1.0f);  // from B (larger x) toward A
            EXPECT_EQ(out[k].normal[1], 0.0f);
            EXPECT_EQ(out[k].normal[2], 0.0f);
            EXPECT_EQ(out[k].point[2], 0.0f);
        }
        // The two contacts must be different ends of the overlapping edge, not the same point
        // twice.
        EXPECT_NE(out[0].point[1], out[1].point[1]);
        for (int k = 2; k < 16; ++k) {
            // Comparing the bits rejects -0, which EXPECT_EQ on the floats would accept.
            EXPECT_EQ(Bits(out[k].depth), 0u) << k;  // touching: depth +0
            EXPECT_EQ(out[k].normal[0], -1.0f);
        }
        for (int k = 16; k < 18; ++k) {  // roles swapped: A at the larger x
            EXPECT_EQ(out[k].bodyA, 1u);
            EXPECT_EQ(out[k].normal[0], 1.0f);
            EXPECT_NEAR(out[k].depth, 0.1f, 1e-6);
        }
        // a box standing on its corner on a wide floor: the floor's face is the
        // reference, one contact at the corner with the floor's normal
        Boxes2 f;
        // Turned by 45 degrees, the box has its lowest corner 0.7071 below its centre, at y =
        // -0.0071. The floor's top is at -1 + 1 = 0, so the depth is about 0.0071. The
        // neighbouring corners are up at y = 0.7, hence a single contact.
        f.Add(0.0f, 0.7f, 0.5f, 0.5f, 0.78539816f);
        f.Add(0.0f, -1.0f, 5.0f, 1.0f);
        BoxColumns2D fc = f.cols();
        BroadphasePair2D onCorner{0, 1};
        ASSERT_EQ(dodb_contacts_box_box_2d(&onCorner, 1, &fc, out.data(), 32, &n), 0);
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(out[0].normal[0], 0.0f);
        EXPECT_EQ(out[0].normal[1], 1.0f);
        EXPECT_NEAR(out[0].depth, 0.5 * std::sqrt(2.0) - 0.7, 1e-6);
        EXPECT_NEAR(out[0].point[0], 0.0f, 1e-6);
    }
}

TEST_F(Narrowphase, SphereBoxDeepestFace) {
    // Sphere 0 has its centre inside box 0, sphere 1 sits at the centre of the flat box, and
    // sphere 2 is outside box 2: its centre is 0.4 from the face at x = 2.5, so with radius 0.5
    // the depth is 0.1.
    Spheres s{{0.0f, 0.0f, 2.9f}, {0.3f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.2f, 0.1f, 0.5f}};
    Boxes3 b;
    b.Add(0, 0, 0, 1.0f, 0.5f, 1.0f);  // centre 0.2 below the +y face, 0.8 from the x faces
    b.Add(0, 0, 0, 1.0f, 0.5f, 0.0f);  // flat box: the +z face at distance 0 wins
    b.Add(2.0f, 0, 0, 0.5f, 0.5f, 0.5f);
    SphereColumns sc = s.cols();
    BoxColumns3D bc = b.cols();
    std::vector<BroadphasePair2D> pairs{{0, 0}, {1, 1}, {2, 2}};
    std::vector<PhysicsContact2D> out(3);
    uint32_t n = 0;
    ASSERT_EQ(dodb_contacts_sphere_box(pairs.data(), 3, &sc, &bc, out.data(), 3, &n), 0);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(out[0].normal[0], 0.0f);
    EXPECT_EQ(out[0].normal[1], 1.0f);
    EXPECT_EQ(out[0].normal[2], 0.0f);
    // For a centre inside the box the depth is the distance to the nearest face plus the radius,
    // here 0.2 + 0.2 = 0.4.
    EXPECT_FLOAT_EQ(out[0].depth, (0.5f - 0.3f) + 0.2f);
    // The contact point lies on the box's face, not on the sphere's surface.
    EXPECT_EQ(out[0].point[1], 0.5f);
    EXPECT_EQ(out[1].normal[2], 1.0f);
    EXPECT_EQ(out[1].normal[1], 0.0f);
    // The face distance is 0, so only the radius 0.1 remains.
    EXPECT_FLOAT_EQ(out[1].depth, 0.1f);
    // outside: the closest box point, depth r - distance
    EXPECT_EQ(out[2].normal[0], 1.0f);
    EXPECT_EQ(out[2].point[0], 2.5f);
    EXPECT_NEAR(out[2].depth, 0.1f, 1e-6);
}

TEST_F(Narrowphase, CapacityAndArguments) {
    Boxes2 b;
    b.Add(0.0f, 0.0f, 0.5f, 0.5f);
    b.Add(0.9f, 0.0f, 0.5f, 0.5f);
    b.Add(0.0f, 0.95f, 0.5f, 0.5f);
    BoxColumns2D c = b.cols();
    std::vector<BroadphasePair2D> pairs{{0, 1}, {5000, 5000}};
    std::vector<PhysicsContact2D> out(2);
    std::memset(out.data(), 0xEE, sizeof(PhysicsContact2D) * 2);
    uint32_t n = 7;
    // capacity 1, three contacts: one written, 3 reported
    std::vector<BroadphasePair2D> three{{0, 1}, {2, 2 - 2}};
    // The pairs are (0, 1), overlapping by 0.1 along x, and (2, 0), overlapping by 0.05 along y.
    // Both give two contacts, so n is 4 although only one fits: the count tells how many were
    // found, not how many were written, and a caller has to compare it with the capacity before
    // reading.
    ASSERT_EQ(dodb_contacts_box_box_2d(three.data(), 2, &c, out.data(), 1, &n), 0);
    EXPECT_EQ(n, 4u);  // two per pair
    std::vector<BroadphasePair2D> spheresThree{{0, 1}, {0, 2}, {1, 2}};
    // The centres are at most 1.0 apart and the radii add up to 2, so all three pairs touch.
    Spheres s{{0, 0.5f, 1.0f}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}};
    SphereColumns sc = s.cols();
    // Fills the output with a known pattern again, since the box call above may have written to
    // it.
    std::memset(out.data(), 0xEE, sizeof(PhysicsContact2D) * 2);
    ASSERT_EQ(dodb_contacts_sphere_sphere(spheresThree.data(), 3, &sc, out.data(), 1, &n), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(out[0].bodyB, 1u);
    EXPECT_EQ(out[1].bodyA, 0xEEEEEEEEu);  // nothing past the capacity

    // a null out count: -9, nothing written
    EXPECT_EQ(dodb_contacts_sphere_sphere(spheresThree.data(), 3, &sc, out.data(), 2, nullptr), -9);
    EXPECT_EQ(dodb_contacts_box_box_2d(three.data(), 2, &c, out.data(), 2, nullptr), -9);
    EXPECT_EQ(dodb_contacts_sphere_box(three.data(), 2, &sc, nullptr, out.data(), 2, nullptr), -9);
    EXPECT_EQ(out[1].bodyA, 0xEEEEEEEEu);
    // a pair count of 0 with null columns: 0 and a zeroed count
    n = 5;
    EXPECT_EQ(dodb_contacts_box_box_2d(nullptr, 0, nullptr, nullptr, 0, &n), 0);
    EXPECT_EQ(n, 0u);
    n = 5;
    EXPECT_EQ(dodb_contacts_sphere_box(nullptr, 0, nullptr, nullptr, nullptr, 0, &n), 0);
    EXPECT_EQ(n, 0u);
    // null pieces with pairs: -9 and the count zeroed
    BoxColumns2D missing = c;
    // Works on a copy, so c keeps its valid sin pointer.
    missing.sin = nullptr;
    n = 5;
    EXPECT_EQ(dodb_contacts_box_box_2d(three.data(), 2, &missing, out.data(), 2, &n), -9);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(dodb_contacts_sphere_sphere(spheresThree.data(), 3, &sc, nullptr, 2, &n), -9);
    SphereColumns noRadius = sc;
    noRadius.radius = nullptr;
    EXPECT_EQ(dodb_contacts_sphere_sphere(spheresThree.data(), 3, &noRadius, out.data(), 2, &n), -9);
    Boxes3 b3;
    b3.Add(0, 0, 0, 1, 1, 1);
    BoxColumns3D bc = b3.cols();
    bc.qz = nullptr;
    EXPECT_EQ(dodb_contacts_sphere_box(spheresThree.data(), 1, &sc, &bc, out.data(), 2, &n), -9);
}

// ---------------------------------------------------------------------------------------
// Random pairs against a double-precision separating-axis model

struct DBox {
    double x, y, hx, hy, c, s;
};

// Widening float to double is exact, so the model sees the very boxes the kernel gets.
DBox NarrowphaseWiden(const Boxes2& b, uint32_t i) { return {b.x[i], b.y[i], b.hx[i], b.hy[i], b.c[i], b.s[i]}; }

// Separations along A's x, A's y, B's x, B's y.
void DoubleSeparations(const DBox& a, const DBox& b, double* sep, double axes[4][2]) {
    // On each axis the separation is the distance between the centres minus both projected half
    // widths: positive is a gap, negative an overlap. Two rectangles are apart exactly when one of
    // these four axes shows a gap, so the largest value decides. For half extents of 0.5 and
    // centres 0.9 apart along x, the x axes give -0.1 and the y axes -1, so the boxes overlap by
    // 0.1.
    double dx = b.x - a.x, dy = b.y - a.y;
    double ax[4][2] = {{a.c, a.s}, {-a.s, a.c}, {b.c, b.s}, {-b.s, b.c}};
    // Half the width of box k along the unit vector (ux, uy). For half extents of 0.5 and an axis
    // at 45 degrees this is 0.5 * 0.7071 + 0.5 * 0.7071 = 0.7071.
    auto proj = [](const DBox& k, double ux, double uy) {
        return k.hx * std::fabs(k.c * ux + k.s * uy) + k.hy * std::fabs(-k.s * ux + k.c * uy);
    };
    // Entries 0 and 1 belong to A, 2 and 3 to B, and even ones are x axes. The matching loop in
    // the random test picks box and half extent by this order.
    for (int i = 0; i < 4; ++i) {
        sep[i] = std::fabs(dx * ax[i][0] + dy * ax[i][1]) - proj(a, ax[i][0], ax[i][1]) - proj(b, ax[i][0], ax[i][1]);
        axes[i][0] = ax[i][0];
        axes[i][1] = ax[i][1];
    }
}

TEST_F(Narrowphase, RandomBoxPairsAgreeWithTheDoubleModel) {
    std::mt19937 gen(77);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f), e(0.0f, 1.0f), ang(-3.2f, 3.2f);
    const uint32_t kPairs = 100000;
    Boxes2 b;
    std::vector<BroadphasePair2D> pairs;
    for (uint32_t i = 0; i < kPairs; ++i) {
        int kind = int(gen() % 8);
        auto ext = [&] { return (gen() % 16 == 0) ? 0.0f : 0.05f + e(gen); };  // some degenerate
        float ax = u(gen), ay = u(gen), ahx = ext(), ahy = ext();
        if (kind == 0) {  // axis-aligned, near touching along x
            const float gaps[] = {-1e-3f, -1e-6f, 0.0f, 1e-6f, 1e-3f};
            float bhx = ext(), bhy = ext();
            b.Add(ax, ay, ahx, ahy);
            // The centres are apart by both half extents plus the chosen gap, so the separation
            // along x is that gap up to float rounding, on either side of touching.
            b.Add(ax + (ahx + bhx) + gaps[gen() % 5], ay + 0.5f * u(gen), bhx, bhy);
        } else {
            b.Add(ax, ay, ahx, ahy, ang(gen));
            // C++ leaves the order of evaluating these arguments open, so the same seed can
            // produce other boxes with another compiler. Expected values must not be tied to
            // particular pairs.
            b.Add(ax + 1.5f * u(gen), ay + 1.5f * u(gen), ext(), ext(), ang(gen));
        }
        // Each pair owns two boxes of its own, so bodyA identifies the pair. The check further
        // down needs this to group the contacts.
        pairs.push_back({2 * i, 2 * i + 1});
    }
    BoxColumns2D c = b.cols();
    std::vector<PhysicsContact2D> first;
    for (int level : Levels()) {
        dodb_cpu_force_level(level);
        // Two contacts per pair is the maximum, so nothing is cut off and n can be used as the new
        // size.
        std::vector<PhysicsContact2D> out(2 * kPairs);
        uint32_t n = 0;
        ASSERT_EQ(dodb_contacts_box_box_2d(pairs.data(), kPairs, &c, out.data(), uint32_t(out.size()), &n), 0);
        out.resize(n);
        // The first level becomes the reference. The model check after this loop looks only at
        // that result, which covers the other levels because they have to match it byte for byte.
        if (first.empty()) {
            first = out;
        } else {  // every level gives the same contacts, bit for bit
            ASSERT_EQ(out.size(), first.size()) << "level " << level;
            ASSERT_EQ(std::memcmp(out.data(), first.data(), out.size() * sizeof(PhysicsContact2D)), 0) << level;
        }
        // the vector separations equal the one-pair form on every pair
        std::vector<float> vs(size_t(kPairs) * 4), ss(size_t(kPairs) * 4);
        // Passes at most 64 pairs per call; the last call gets 100000 - 1562 * 64 = 32. Each pair
        // fills four floats, hence the offset base * 4.
        for (uint32_t base = 0; base < kPairs; base += 64) {
            uint32_t m = std::min<uint32_t>(64, kPairs - base);
            dodb_kernel_box_separations_2d(pairs.data() + base, m, &c, vs.data() + size_t(base) * 4);
            dodb_box_separations_2d(pairs.data() + base, m, &c, ss.data() + size_t(base) * 4);
        }
        ASSERT_EQ(std::memcmp(vs.data(), ss.data(), vs.size() * 4), 0) << "level " << level;
    }

    size_t next = 0, checked = 0, touching = 0;
    for (uint32_t i = 0; i < kPairs; ++i) {
        // Contacts come in pair order, so those of pair i are the run that starts at next. A pair
        // without a contact leaves next where it is, and made is 0.
        size_t begin = next;
        while (next < first.size() && first[next].bodyA == pairs[i].bodyA) ++next;
        size_t made = next - begin;
        ASSERT_LE(made, 2u);
        DBox A = NarrowphaseWiden(b, pairs[i].bodyA), B = NarrowphaseWiden(b, pairs[i].bodyB);
        double sep[4], axes[4][2];
        DoubleSeparations(A, B, sep, axes);
        double worst = std::max(std::max(sep[0], sep[1]), std::max(sep[2], sep[3]));
        // This close to touching, float and double may rightly disagree on whether there is a
        // contact, so such pairs are only counted.
        if (std::fabs(worst) <= 1e-5) {
            ++touching;
        } else {
            ASSERT_EQ(made > 0, worst < 0) << "pair " << i << " separation " << worst;
        }
        for (size_t k = begin; k < next; ++k) {
            const PhysicsContact2D& ct = first[k];
            ++checked;
            double nx = ct.normal[0], ny = ct.normal[1];
            EXPECT_EQ(ct.normal[2], 0.0f);
            EXPECT_EQ(ct.point[2], 0.0f);
            ASSERT_NEAR(std::sqrt(nx * nx + ny * ny), 1.0, 1e-5) << "pair " << i;
            ASSERT_GE(ct.depth, 0.0f);
            // from B toward A
            ASSERT_GE(nx * (A.x - B.x) + ny * (A.y - B.y), -1e-5) << "pair " << i;
            // The normal is a face axis of one of the boxes (of both when they are
            // aligned); the depth is the point's depth below that box's face across the
            // normal, and no deeper than the penetration along that axis.
            bool matched = false;
            // Serves only the failure message: the smallest mismatch among the axes that were
            // tried.
            double best = 1e9;
            for (int axis = 0; axis < 4 && !matched; ++axis) {
                // Only axes parallel to the normal, in either direction, can be the reference.
                // Aligned boxes offer two of them, so the loop goes on until one also fits the
                // depth.
                if (std::fabs(std::fabs(nx * axes[axis][0] + ny * axes[axis][1]) - 1.0) > 1e-5) continue;
                const DBox& R = axis < 2 ? A : B;
                double half = (axis % 2 == 0) ? R.hx : R.hy;
                // The normal points from B to A, so A's face towards B lies against it and B's
                // face along it. With A at 0, B at 0.9, half extents 0.5 and normal (-1, 0), A's
                // face is at 0.5 and B's at 0.4; a point at x = 0.4 is 0.1 below A's face.
                double sign = axis < 2 ? -1.0 : 1.0;  // the reference face faces the other box
                double fx = R.x + sign * half * nx, fy = R.y + sign * half * ny;
                double depth = -sign * ((ct.point[0] - fx) * nx + (ct.point[1] - fy) * ny);
                best = std::min(best, std::fabs(depth - ct.depth));
                matched = std::fabs(depth - ct.depth) <= 1e-5 && double(ct.depth) <= -sep[axis] + 1e-5;
            }
            ASSERT_TRUE(matched) << "pair " << i << " depth " << ct.depth << " off by " << best;
        }
    }
    // Any contact left over would belong to no pair or be out of pair order.
    EXPECT_EQ(next, first.size());
    // Keeps the test from passing on hardly any contacts; the next line does the same for the
    // near-touching pairs.
    EXPECT_GT(checked, kPairs / 4);
    EXPECT_GT(touching, 0u);
}

TEST_F(Narrowphase, RandomSpherePairsAgreeWithTheDoubleModelFromSeveralThreads) {
    std::mt19937 gen(91);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f), r(0.0f, 0.8f);
    const uint32_t kPairs = 100000;
    Spheres s;
    std::vector<BroadphasePair2D> pairs;
    for (uint32_t i = 0; i < kPairs; ++i) {
        for (int k = 0; k < 2; ++k) {
            s.x.push_back(u(gen));
            s.y.push_back(u(gen));
            // About half of the z values are 0, so some pairs lie entirely in one plane.
            s.z.push_back(gen() % 2 ? 0.0f : u(gen));
            s.r.push_back(r(gen));
        }
        pairs.push_back({2 * i, 2 * i + 1});
    }
    SphereColumns c = s.cols();
    // four threads, each on its own quarter of the pairs and of the output
    const uint32_t quarter = kPairs / 4;
    // One slot per pair is enough, as two spheres give at most one contact.
    std::vector<PhysicsContact2D> out(kPairs);
    uint32_t counts[4] = {};
    std::vector<std::thread> threads;
    // The threads share the pairs and columns for reading only; each writes to its own slice of
    // out and its own count, so no lock is needed. Results may be read only after the joins.
    for (uint32_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            dodb_contacts_sphere_sphere(pairs.data() + t * quarter, quarter, &c, out.data() + t * quarter, quarter,
                                        &counts[t]);
        });
    for (auto& t : threads) t.join();
    size_t made = 0;
    for (uint32_t t = 0; t < 4; ++t) {
        // Each call packs its contacts at the start of its own slice, so a slice is read from t *
        // quarter for counts[t] entries, and what follows is unused.
        size_t next = t * quarter, end = next + counts[t];
        for (uint32_t i = t * quarter; i < (t + 1) * quarter; ++i) {
            uint32_t a = pairs[i].bodyA, bb = pairs[i].bodyB;
            double dx = double(s.x[a]) - s.x[bb], dy = double(s.y[a]) - s.y[bb], dz = double(s.z[a]) - s.z[bb];
            double dist = std::sqrt(dx * dx + dy * dy + dz * dz), R = double(s.r[a]) + s.r[bb];
            bool has = next < end && out[next].bodyA == a;
            if (std::fabs(dist - R) > 1e-5) {
                ASSERT_EQ(has, dist < R) << "pair " << i;
            }
            if (!has) continue;
            const PhysicsContact2D& ct = out[next++];
            ++made;
            ASSERT_NEAR(ct.depth, R - dist, 1e-5) << i;
            double len = std::sqrt(double(ct.normal[0]) * ct.normal[0] + double(ct.normal[1]) * ct.normal[1] +
                                   double(ct.normal[2]) * ct.normal[2]);
            ASSERT_NEAR(len, 1.0, 1e-5);
            // For nearly coinciding centres the direction is mostly rounding error, so only depth
            // and length are checked there.
            if (dist > 1e-4) {
                ASSERT_NEAR(ct.normal[0], dx / dist, 1e-4) << i;
                ASSERT_NEAR(ct.normal[1], dy / dist, 1e-4) << i;
            }
        }
        EXPECT_EQ(next, end);
    }
    EXPECT_GT(made, size_t(kPairs / 10));
}

TEST_F(Narrowphase, SpecialValuesGiveTheSameContactsOnEveryLevel) {
    std::mt19937 gen(13);
    auto value = [&]() -> float {
        switch (gen() % 12) {
            case 0: return std::nanf("");
            case 1: return INFINITY;
            case 2: return -INFINITY;
            case 3: return -0.0f;
            // The patterns run from 1 to 0x800000, which in single precision are the positive
            // subnormals and the smallest normal number.
            case 4: return dodbtest::FromBits(1u + (gen() & 0x7FFFFF));
            default: return std::uniform_real_distribution<float>(-1.0f, 1.0f)(gen);
        }
    };
    Boxes2 b;
    for (int i = 0; i < 2000; ++i) {
        // Cosine and sine are drawn independently, so most rows are no real rotation and no
        // geometric model applies. The test asks for equal bytes across the levels and a few rules
        // that hold for any input.
        b.x.push_back(value());
        b.y.push_back(value());
        b.hx.push_back(value());
        b.hy.push_back(value());
        b.c.push_back(value());
        b.s.push_back(value());
    }
    std::vector<BroadphasePair2D> pairs;
    // A pair may name the same box twice or repeat an earlier pair.
    for (int i = 0; i < 5000; ++i) pairs.push_back({uint32_t(gen() % 2000), uint32_t(gen() % 2000)});
    BoxColumns2D c = b.cols();
    std::vector<PhysicsContact2D> first;
    for (int level : Levels()) {
        dodb_cpu_force_level(level);
        std::vector<PhysicsContact2D> out(2 * pairs.size());
        uint32_t n = 0;
        ASSERT_EQ(dodb_contacts_box_box_2d(pairs.data(), uint32_t(pairs.size()), &c, out.data(),
                                           uint32_t(out.size()), &n),
                  0);
        out.resize(n);
        for (const auto& k : out) {
            EXPECT_EQ(k.normal[2], 0.0f);
            // Written as a negated comparison so that a NaN depth passes; EXPECT_GE would reject
            // it. The next line rules out a depth of -0.
            EXPECT_FALSE(k.depth < 0.0f);
            EXPECT_NE(Bits(k.depth), 0x80000000u);
        }
        if (first.empty()) first = out;
        ASSERT_EQ(out.size(), first.size()) << level;
        ASSERT_EQ(std::memcmp(out.data(), first.data(), out.size() * sizeof(PhysicsContact2D)), 0) << level;
    }
    EXPECT_GT(first.size(), 100u);
}

TEST_F(Narrowphase, RandomSphereBoxPairsAgreeWithTheDoubleModel) {
    std::mt19937 gen(21);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f), e(0.05f, 1.0f), r(0.01f, 0.6f);
    const uint32_t kPairs = 20000;
    Spheres s;
    Boxes3 b;
    for (uint32_t i = 0; i < kPairs; ++i) {
        double q[4] = {u(gen), u(gen), u(gen), u(gen)};
        double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        // Every fourth box gets the identity rotation; len is set to 1 so that the division below
        // leaves it exact.
        if (i % 4 == 0) q[0] = 1, q[1] = q[2] = q[3] = 0, len = 1;  // axis-aligned
        b.Add(u(gen), u(gen), u(gen), e(gen), e(gen), e(gen), float(q[0] / len), float(q[1] / len),
              float(q[2] / len), float(q[3] / len));
        // The sphere is placed relative to the box just added, at most 1.5 away on each axis,
        // which gives centres inside as well as outside.
        s.x.push_back(b.v[0].back() + 1.5f * u(gen));
        s.y.push_back(b.v[1].back() + 1.5f * u(gen));
        s.z.push_back(b.v[2].back() + 1.5f * u(gen));
        s.r.push_back(r(gen));
    }
    std::vector<BroadphasePair2D> pairs;
    for (uint32_t i = 0; i < kPairs; ++i) pairs.push_back({i, i});
    SphereColumns sc = s.cols();
    BoxColumns3D bc = b.cols();
    std::vector<PhysicsContact2D> out(kPairs);
    uint32_t n = 0;
    ASSERT_EQ(dodb_contacts_sphere_box(pairs.data(), kPairs, &sc, &bc, out.data(), kPairs, &n), 0);
    size_t next = 0, inside = 0, outside = 0;
    for (uint32_t i = 0; i < kPairs; ++i) {
        // world to box frame in double: rotate by the conjugate quaternion
        double w = b.v[6][i], qx = -double(b.v[7][i]), qy = -double(b.v[8][i]), qz = -double(b.v[9][i]);
        double d[3] = {double(s.x[i]) - b.v[0][i], double(s.y[i]) - b.v[1][i], double(s.z[i]) - b.v[2][i]};
        // c is q x d + w * d and l is d + 2 * (q x c), which rotates d by a unit quaternion
        // without building a matrix. For a box turned 90 degrees about z, d = (0, 1, 0) becomes l
        // = (1, 0, 0): world +y is the box's own +x.
        double cx = qy * d[2] - qz * d[1] + w * d[0], cy = qz * d[0] - qx * d[2] + w * d[1],
               cz = qx * d[1] - qy * d[0] + w * d[2];
        double l[3] = {d[0] + 2 * (qy * cz - qz * cy), d[1] + 2 * (qz * cx - qx * cz), d[2] + 2 * (qx * cy - qy * cx)};
        double h[3] = {b.v[3][i], b.v[4][i], b.v[5][i]}, gap = 0, face = 1e9;
        for (int k = 0; k < 3; ++k) {
            // Clamping gives the closest point of the box, so gap sums up the squared distance and
            // is 0 for a centre inside. face is the distance to the nearest face and means
            // something only in that inside case.
            double c = std::min(std::max(l[k], -h[k]), h[k]);
            gap += (l[k] - c) * (l[k] - c);
            face = std::min(face, h[k] - std::fabs(l[k]));
        }
        double dist = std::sqrt(gap), rad = s.r[i];
        bool has = next < n && out[next].bodyA == i;
        // gap is squared, so 1e-10 stands for a distance of 1e-5. Centres inside or that close to
        // the surface are left out here, as are pairs that barely touch.
        if (gap > 1e-10 && std::fabs(dist - rad) > 1e-5) {
            ASSERT_EQ(has, dist < rad) << "pair " << i;
        }
        if (!has) continue;
        const PhysicsContact2D& ct = out[next++];
        double nl = std::sqrt(double(ct.normal[0]) * ct.normal[0] + double(ct.normal[1]) * ct.normal[1] +
                              double(ct.normal[2]) * ct.normal[2]);
        ASSERT_NEAR(nl, 1.0, 1e-5) << i;
        if (gap > 1e-10) {
            ++outside;
            ASSERT_NEAR(ct.depth, rad - dist, 1e-5) << i;
        } else {
            ++inside;
            // From inside, the sphere has to travel to the nearest face and then its own radius
            // further: with face 0.2 and radius 0.2 the depth is 0.4.
            ASSERT_NEAR(ct.depth, face + rad, 1e-5) << i;
        }
    }
    EXPECT_EQ(next, n);
    // Both branches must have been reached often enough for the depth checks above to mean
    // something.
    EXPECT_GT(inside, 100u);
    EXPECT_GT(outside, 100u);
}

}  // namespace
