// Shape mass and inertia kernels, box-pair separations and the contact preparation
// terms against one-row models written here from their formulas, on every CPU level this
// machine can be forced to, over random input with NaN, infinities, -0 and subnormals;
// and the motion entries under the names the physics code uses.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/MotionKernels.h"
#include "Ecs/DoDB/Engine/PhysicsKernels.h"
#include "../DoDbTestUtil.h"

namespace {

using dodbtest::Levels;

using dodbtest::Bits;
using dodbtest::FromBits;
// Compares bit patterns, so there is no tolerance and 0.0f does not match -0.0f (0x00000000
// against 0x80000000). NaNs are the exception: two of them match whatever their sign or payload,
// since models and kernels may form them along different paths.
bool Same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || Bits(a) == Bits(b); }

// Single-precision pi given by its bits, so the models multiply by exactly this value.
const float kPiBits = FromBits(0x40490FDBu);

// The seed is fixed, so a test that creates its own generator starts the same engine sequence on
// each run. An extra draw anywhere shifts all values drawn after it.
struct PhysicsKernelsRng {
    std::mt19937 gen{2024};
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
    // Seven of the 24 cases are special or negative; the other 17 are ordinary values from 0 to 5.
    // That way many rows get past the models' sign guards while the rest still hit them.
    float Value() {
        switch (gen() % 24) {
            case 0: return 0.0f;
            case 1: return -0.0f;
            case 2: return std::nanf("");
            case 3: return INFINITY;
            case 4: return -INFINITY;
            // Adding 1 rules out zero. The masked part reaches 0x7FFFFF, so the largest possible
            // result is 0x00800000, the smallest normal number.
            case 5: return FromBits(0x00000001u + (gen() & 0x7FFFFF));  // subnormal
            case 6: return -Uniform(0.0f, 5.0f);
            default: return Uniform(0.0f, 5.0f);
        }
    }
    std::vector<float> Column(size_t n) {
        // A count of 0 still yields one element, so data() points at a real float when a kernel is
        // called with n = 0.
        std::vector<float> v(n ? n : 1);
        for (auto& x : v) x = Value();
        return v;
    }
};

// ---------------------------------------------------------------------------------------
// Models

float ModelMassCircle(float d, float r) {
    // NaN fails both comparisons and flows into the division, so a NaN density with radius 1 gives
    // NaN, while a NaN density with radius 0 gives 0. The kernels have to reproduce that
    // distinction.
    if (d <= 0 || r <= 0) return 0;
    // The parentheses fix the order of rounding. Results are compared bit for bit, so regrouping
    // the product could change the last bit and fail rows.
    return 1.0f / (d * (kPiBits * (r * r)));
}
float ModelMassBox(float d, float w, float h) {
    if (d <= 0 || w <= 0 || h <= 0) return 0;
    // w and h are half extents: the area is 2w * 2h = 4wh. With d = 1 and w = h = 0.5 the inverse
    // mass is 1.
    return 1.0f / (d * ((4.0f * w) * h));
}
float ModelMassCapsule(float d, float r, float h) {
    // h is tested with < rather than <=, because a capsule of half length 0 is still a valid
    // shape, namely a circle.
    if (d <= 0 || r <= 0 || h < 0) return 0;
    // The area is the two round ends, together one circle, plus a rectangle of 2r by 2h.
    return 1.0f / (d * ((kPiBits * (r * r)) + ((4.0f * r) * h)));
}
float ModelInertiaCircle(float m, float r) {
    if (m <= 0 || r <= 0) return 0;
    // Inverse of m * r * r / 2. For m = 2 and r = 0.5 this is 2 / (2 * 0.25) = 4.
    return 2.0f / (m * (r * r));
}
float ModelInertiaBox(float m, float x, float y) {
    if (m <= 0 || x <= 0 || y <= 0) return 0;
    // Inverse of m * (x * x + y * y) / 3, with x and y as half extents.
    return 3.0f / (m * (x * x + y * y));
}
float ModelInertiaCapsule(float m, float r, float h) {
    if (m <= 0 || r <= 0 || h < 0) return 0;
    const float pi = kPiBits, halfPi = kPiBits / 2.0f, third = 4.0f / 3.0f;
    // Here a is the capsule's area and j below its second moment about the centre at unit density.
    // The inertia is m * j / a, so the inverse returned is a / (m * j).
    float a = (pi * (r * r)) + ((4.0f * r) * h);
    // The rectangle gives 4/3 r h^3 + 4/3 r^3 h. The round ends, shifted out by h, give pi r^2 h^2
    // + 8/3 r^3 h plus the term added on the next line. The two r^3 h parts add up to the factor 4
    // here.
    float j = (((third * r) * (h * h)) * h + (pi * (r * r)) * (h * h)) + ((4.0f * (r * r)) * r) * h;
    j = j + (halfPi * (r * r)) * (r * r);
    return a / (m * j);
}

// Output ends where a protected page starts, so a write past `n` faults.
struct GuardedOut {
    long page = sysconf(_SC_PAGESIZE);
    char* mem = nullptr;
    float* out = nullptr;
    size_t total = 0;
    explicit GuardedOut(size_t n) {
        // Rounds n floats up to whole pages and adds one more, so out[-1] is readable even for n =
        // 0. With 4096-byte pages, n = 1003 needs 4012 bytes and gets two pages.
        size_t body = ((n * 4 + page - 1) / page + 1) * page;
        mem = static_cast<char*>(mmap(nullptr, body + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        total = body + page;
        mprotect(mem + body, page, PROT_NONE);
        // out + n is the first byte of the protected page. For n = 0 any write through out faults,
        // and for n = 7 out starts 28 bytes before the page, so it also lacks vector alignment.
        out = reinterpret_cast<float*>(mem + body) - n;
        // Untouched floats read as 0x7f7f7f7f. The tests look for that pattern at out[-1] to
        // detect a write before the start, which the protected page cannot catch.
        std::memset(mem, 0x7f, body);
    }
    // Unmaps the body and the protected page together; out is invalid from here on.
    ~GuardedOut() { munmap(mem, total); }
};

class PhysicsKernels : public ::testing::Test {
protected:
    // The reset lives in TearDown because a failing ASSERT leaves the test body early, and the
    // forced level would otherwise carry over into the next test.
    void TearDown() override { dodb_cpu_force_level(-1); }
};

// Sizes on both sides of 8 and 16, plus none and one. 1003 leaves 3 rows after blocks of 8 and 11
// after blocks of 16, so both long loops and tails run.
const uint32_t kCounts[] = {0, 1, 7, 8, 9, 15, 16, 17, 1003};

TEST_F(PhysicsKernels, MassAndInertiaKernelsEqualTheirRowModels) {
    // One generator serves all levels and counts, so each combination gets fresh data. Levels are
    // therefore compared with the model, not with each other.
    PhysicsKernelsRng rng;
    using Three = void (*)(const float*, const float*, const float*, uint32_t, float*);
    using Two = void (*)(const float*, const float*, uint32_t, float*);
    // The same three columns feed all four kernels. Only their meaning changes: the first is
    // density for the mass kernels and mass for the inertia kernels.
    struct Case3 {
        const char* name;
        Three kernel;
        float (*model)(float, float, float);
    } three[] = {{"mass box", dodb_inv_mass_box, ModelMassBox},
                 {"mass capsule", dodb_inv_mass_capsule, ModelMassCapsule},
                 {"inertia box", dodb_kernel_inv_inertia_box, ModelInertiaBox},
                 {"inertia capsule", dodb_kernel_inv_inertia_capsule, ModelInertiaCapsule}};
    struct Case2 {
        const char* name;
        Two kernel;
        float (*model)(float, float);
    } two[] = {{"mass circle", dodb_inv_mass_circle, ModelMassCircle},
               {"inertia circle", dodb_kernel_inv_inertia_circle, ModelInertiaCircle}};
    for (int level : Levels())
        for (uint32_t n : kCounts) {
            dodb_cpu_force_level(level);
            auto a = rng.Column(n), b = rng.Column(n), c = rng.Column(n);
            for (const auto& k : three) {
                // A new buffer per kernel, so results of the previous kernel cannot pass for rows
                // this one failed to write.
                GuardedOut g(n);
                k.kernel(a.data(), b.data(), c.data(), n, g.out);
                for (uint32_t i = 0; i < n; ++i)
                    ASSERT_TRUE(Same(g.out[i], k.model(a[i], b[i], c[i])))
                        << k.name << " level " << level << " n " << n << " row " << i << ": " << a[i] << " " << b[i]
                        << " " << c[i] << " -> " << g.out[i];
                // The float just before the output must still hold the fill pattern; this is
                // checked for n = 0 too.
                EXPECT_EQ(Bits(g.out[-1]), 0x7f7f7f7fu);
            }
            for (const auto& k : two) {
                GuardedOut g(n);
                k.kernel(a.data(), b.data(), n, g.out);
                for (uint32_t i = 0; i < n; ++i)
                    ASSERT_TRUE(Same(g.out[i], k.model(a[i], b[i])))
                        << k.name << " level " << level << " n " << n << " row " << i << " -> " << g.out[i];
            }
        }
}

TEST_F(PhysicsKernels, MassAndInertiaCases) {
    for (int level : Levels()) {
        dodb_cpu_force_level(level);
        SCOPED_TRACE(level);
        // circle of density 1, radius 1: exactly 1 / pi in single precision
        float one = 1.0f, out = -1.0f;
        // Density and radius point at the same float. Multiplying by 1 is exact, so the division
        // is the only rounding and the result can be compared by bits.
        dodb_inv_mass_circle(&one, &one, 1, &out);
        EXPECT_EQ(Bits(out), Bits(1.0f / kPiBits));
        // capsule of half length 0 equals the circle; non-positive inputs give 0
        std::vector<float> d = {1.0f, 2.5f, 0.0f, -1.0f, 3.0f, 1.0f, 1.0f, 1.0f, 0.7f};
        // Rows 2 and 3 are rejected for their density, rows 4 and 5 for their radius. Row 6 has
        // only a bad half length, so it is zero for the capsule but not for the circle.
        std::vector<float> r = {1.0f, 0.3f, 1.0f, 1.0f, 0.0f, -2.0f, 1.0f, 1.0f, 1.9f};
        std::vector<float> h = {0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, -0.5f, 0.0f, 0.0f};
        GuardedOut circle(9), capsule(9), box(9);
        dodb_inv_mass_circle(d.data(), r.data(), 9, circle.out);
        dodb_inv_mass_capsule(d.data(), r.data(), h.data(), 9, capsule.out);
        dodb_inv_mass_box(d.data(), r.data(), h.data(), 9, box.out);
        // These rows have h = 0, so the capsule adds exactly 0 to the circle's area and no bit may
        // differ.
        for (int i : {0, 1, 7, 8}) EXPECT_EQ(Bits(capsule.out[i]), Bits(circle.out[i])) << i;
        // Comparing bits with 0u accepts +0 only; -0 would fail.
        for (int i : {2, 3, 4, 5}) EXPECT_EQ(Bits(circle.out[i]), 0u) << i;
        for (int i : {2, 3, 4, 5, 6}) EXPECT_EQ(Bits(capsule.out[i]), 0u) << i;
        EXPECT_GT(circle.out[8], 0.0f);  // the ninth row came from the padded tail
        EXPECT_EQ(Bits(box.out[0]), 0u);  // h = 0
        EXPECT_EQ(Bits(circle.out[-1]), 0x7f7f7f7fu);

        // inverse inertia: mass 0 or radius 0 gives 0, not infinity
        float m[3] = {0.0f, 2.0f, 2.0f}, rad[3] = {1.0f, 0.0f, 0.5f}, hl[3] = {0.0f, 0.0f, 0.0f}, ii[3], cap[3];
        ASSERT_EQ(dodb_inv_inertia_disc(m, rad, 3, ii), 0);
        EXPECT_EQ(ii[0], 0.0f);
        EXPECT_EQ(ii[1], 0.0f);
        // 2 / (2 * 0.5 * 0.5) = 4, exact in single precision.
        EXPECT_EQ(ii[2], 4.0f);
        dodb_kernel_inv_inertia_capsule(m, rad, hl, 3, cap);
        EXPECT_EQ(cap[0], 0.0f);
        EXPECT_EQ(cap[1], 0.0f);
        // With h = 0 the capsule formula reduces to the circle's, but pi appears above and below
        // the fraction and is rounded separately, so one step of difference is allowed.
        // Neighbouring positive floats have neighbouring bit patterns; widening to int64_t keeps
        // the unsigned difference from wrapping.
        EXPECT_LE(std::abs(int64_t(Bits(cap[2])) - int64_t(Bits(ii[2]))), 1);
        float bx[3];
        ASSERT_EQ(dodb_inv_inertia_box(m, rad, rad, 3, bx), 0);
        EXPECT_EQ(bx[0], 0.0f);
        EXPECT_EQ(bx[1], 0.0f);
        // 0.25 + 0.25 = 0.5, giving 3 / (2 * 0.5) = 3.
        EXPECT_EQ(Bits(bx[2]), Bits(3.0f / (2.0f * 0.5f)));
        // With zero rows null columns are accepted. With three rows, a null input or a null output
        // returns -9.
        EXPECT_EQ(dodb_inv_inertia_disc(nullptr, nullptr, 0, nullptr), 0);
        EXPECT_EQ(dodb_inv_inertia_disc(m, nullptr, 3, ii), -9);
        EXPECT_EQ(dodb_inv_inertia_box(m, rad, rad, 3, nullptr), -9);
        EXPECT_EQ(dodb_inv_inertia_circle(m, rad, 3, nullptr), -9);
    }
}

TEST_F(PhysicsKernels, InertiaEntriesEqualTheirModelsFromSeveralThreads) {
    PhysicsKernelsRng rng;
    // 4099 = 512 * 8 + 3, a long run that still ends in a partial block.
    const uint32_t n = 4099;
    auto m = rng.Column(n), x = rng.Column(n), y = rng.Column(n);
    for (int level : Levels()) {
        // Set before the threads start, so all four run at the same level.
        dodb_cpu_force_level(level);
        std::vector<std::vector<float>> box(4, std::vector<float>(n)), disc(4, std::vector<float>(n));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                // The threads share the input columns, which nobody writes, and each has its own
                // output vectors.
                dodb_inv_inertia_box(m.data(), x.data(), y.data(), n, box[t].data());
                dodb_inv_inertia_disc(m.data(), x.data(), n, disc[t].data());
            });
        // Joining comes before the comparisons: the results must be complete, and a failing ASSERT
        // that returned with threads still joinable would end the process through std::terminate.
        for (auto& t : threads) t.join();
        for (int t = 0; t < 4; ++t)
            for (uint32_t i = 0; i < n; ++i) {
                ASSERT_TRUE(Same(box[t][i], ModelInertiaBox(m[i], x[i], y[i]))) << level << " row " << i;
                ASSERT_TRUE(Same(disc[t][i], ModelInertiaCircle(m[i], x[i]))) << level << " row " << i;
            }
    }
}

// ---------------------------------------------------------------------------------------
// Separations

void ModelSeparations(const BroadphasePair2D& p, const float* const* col, float* out) {
    // Half width of box b's shadow on the unit axis (ux, uy). Its own axes are (c, s) and (-s, c);
    // each contributes its half extent times the absolute cosine of its angle to the axis.
    auto proj = [&](uint32_t b, float ux, float uy) {
        float c = col[4][b], s = col[5][b];
        return col[2][b] * std::fabs(c * ux + s * uy) + col[3][b] * std::fabs((-s) * ux + c * uy);
    };
    uint32_t a = p.bodyA, b = p.bodyB;
    float dx = col[0][b] - col[0][a], dy = col[1][b] - col[1][a];
    // The axes are A's x and y, then B's x and y. This order is the layout of the four output
    // values of a pair.
    float axes[4][2] = {{col[4][a], col[5][a]}, {-col[5][a], col[4][a]}, {col[4][b], col[5][b]}, {-col[5][b], col[4][b]}};
    for (int k = 0; k < 4; ++k) {
        float ux = axes[k][0], uy = axes[k][1];
        float ra = proj(a, ux, uy), rb = proj(b, ux, uy);
        // Distance of the centres along the axis less both half widths: positive for a gap, 0 for
        // touching, negative for overlap. The half widths are summed first, which matters for the
        // last bit.
        out[k] = std::fabs(dx * ux + dy * uy) - (ra + rb);
    }
}

TEST_F(PhysicsKernels, BoxSeparationsEqualTheModelOnEveryLevel) {
    PhysicsKernelsRng rng;
    const uint32_t bodies = 300;
    std::vector<std::vector<float>> col(6);
    for (int k = 0; k < 6; ++k) col[k] = rng.Column(bodies);
    // Bodies 0, 3, 6 and so on get a matching cosine and sine. The other bodies keep two unrelated
    // random values there, and positions and half extents stay random for all of them.
    for (uint32_t i = 0; i < bodies; i += 3) {  // most bodies ordinary rotated boxes
        float ang = rng.Uniform(-3.2f, 3.2f);
        col[4][i] = std::cos(ang);
        col[5][i] = std::sin(ang);
    }
    const float* cp[6] = {col[0].data(), col[1].data(), col[2].data(), col[3].data(), col[4].data(), col[5].data()};
    BoxColumns2D boxes{cp[0], cp[1], cp[2], cp[3], cp[4], cp[5]};
    for (uint32_t n : {0u, 1u, 7u, 8u, 9u, 17u, 64u, 1001u}) {
        std::vector<BroadphasePair2D> pairs(n ? n : 1);
        // Bodies are drawn independently, so a pair may name the same body twice or repeat an
        // earlier pair.
        for (auto& p : pairs) p = {uint32_t(rng.gen() % bodies), uint32_t(rng.gen() % bodies)};
        std::vector<float> want(size_t(n) * 4 + 1);
        // Computed once before the level loop, so all levels and all three forms are held to the
        // same expected values.
        for (uint32_t i = 0; i < n; ++i) ModelSeparations(pairs[i], cp, want.data() + size_t(i) * 4);
        for (int level : Levels()) {
            dodb_cpu_force_level(level);
            // Three entries that take the same data: one with six loose column pointers and two
            // with the column struct.
            for (int form = 0; form < 3; ++form) {
                GuardedOut g(size_t(n) * 4);
                if (form == 0) dodb_kernel_box_pair_separation(pairs.data(), n, cp[0], cp[1], cp[2], cp[3], cp[4], cp[5], g.out);
                if (form == 1) dodb_kernel_box_separations_2d(pairs.data(), n, &boxes, g.out);
                if (form == 2) dodb_box_separations_2d(pairs.data(), n, &boxes, g.out);
                for (size_t i = 0; i < size_t(n) * 4; ++i)
                    ASSERT_TRUE(Same(g.out[i], want[i])) << "level " << level << " form " << form << " n " << n << " value " << i;
            }
        }
    }
}

TEST_F(PhysicsKernels, TouchingBoxesHaveZeroSeparationOnTheirXAxes) {
    // Centres 1 apart in x at equal height, half extents 0.5, no rotation. On an x axis that is 1
    // - (0.5 + 0.5) = 0, on a y axis 0 - (0.5 + 0.5) = -1.
    float x[2] = {0.0f, 1.0f}, y[2] = {2.0f, 2.0f}, hx[2] = {0.5f, 0.5f}, hy[2] = {0.5f, 0.5f}, c[2] = {1, 1},
          s[2] = {0, 0};
    std::vector<BroadphasePair2D> pairs(9, {0, 1});  // a full vector block and a tail pair
    for (int level : Levels()) {
        dodb_cpu_force_level(level);
        // Prefilled with 9 so that a value the kernel leaves out cannot look like an expected 0 or
        // -1.
        std::vector<float> out(36, 9.0f);
        dodb_kernel_box_pair_separation(pairs.data(), 9, x, y, hx, hy, c, s, out.data());
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(out[i * 4 + 0], 0.0f);
            EXPECT_EQ(out[i * 4 + 1], -1.0f);
            EXPECT_EQ(out[i * 4 + 2], 0.0f);
            EXPECT_EQ(out[i * 4 + 3], -1.0f);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Contact preparation and friction tangent

struct M3 {
    float x, y, z;
};
M3 MSub(M3 a, M3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
M3 MCross(M3 a, M3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// x and y are added first, then z. Another order could round differently and break the bitwise
// comparison.
float MDot(M3 a, M3 b) {
    float s = a.x * b.x + a.y * b.y;
    return s + a.z * b.z;
}

struct Bodies {
    std::vector<float> c[9];  // position, velocity, angular: x, y, z each
    dodb_contact_context ctx{};
    // Stores raw pointers into the columns and the contact list without owning them. Call it after
    // all of them are filled, and again if one is resized; the contacts must outlive the use of
    // ctx.
    void Point(const std::vector<PhysicsContact2D>& contacts) {
        ctx.contacts = contacts.data();
        for (int k = 0; k < 3; ++k) {
            ctx.position[k] = c[k].data();
            ctx.velocity[k] = c[3 + k].data();
            ctx.angular[k] = c[6 + k].data();
        }
    }
    // which selects a triple of columns: 0 position, 1 velocity, 2 angular velocity.
    M3 Get(int which, uint32_t i) const { return {c[which * 3][i], c[which * 3 + 1][i], c[which * 3 + 2][i]}; }
};

// Writes 24 floats in groups of four: the arms ra and rb, their cross products with the normal,
// then the scalars. The unused lanes are +0 and are compared as well.
void ModelPrepare(const Bodies& b, const PhysicsContact2D& k, float* out) {
    M3 p{k.point[0], k.point[1], k.point[2]}, n{k.normal[0], k.normal[1], k.normal[2]};
    M3 ra = MSub(p, b.Get(0, k.bodyA)), rb = MSub(p, b.Get(0, k.bodyB));
    M3 wa = MCross(b.Get(2, k.bodyA), ra), wb = MCross(b.Get(2, k.bodyB), rb);
    M3 va = b.Get(1, k.bodyA), vb = b.Get(1, k.bodyB);
    // Velocity of each body at the contact point: linear velocity plus angular velocity crossed
    // with the arm.
    M3 A{va.x + wa.x, va.y + wa.y, va.z + wa.z}, B{vb.x + wb.x, vb.y + wb.y, vb.z + wb.z};
    M3 an = MCross(ra, n), bn = MCross(rb, n);
    float v[24] = {ra.x, ra.y, ra.z, 0, rb.x, rb.y, rb.z, 0, an.x, an.y, an.z, 0, bn.x, bn.y, bn.z, 0,
                   MDot(MSub(A, B), n), MDot(an, an), MDot(bn, bn), 0, 0, 0, 0, 0};
    std::memcpy(out, v, sizeof v);
}

void ModelTangent(const Bodies& b, const PhysicsContact2D& k, const float* r, float* out) {
    // Clears all 16 floats first, so the early return below leaves a zero result whose last value,
    // the flag, is 0.
    std::memset(out, 0, 64);
    M3 n{k.normal[0], k.normal[1], k.normal[2]}, ra{r[0], r[1], r[2]}, rb{r[4], r[5], r[6]};
    M3 wa = MCross(b.Get(2, k.bodyA), ra), wb = MCross(b.Get(2, k.bodyB), rb);
    M3 va = b.Get(1, k.bodyA), vb = b.Get(1, k.bodyB);
    M3 vr = MSub(M3{va.x + wa.x, va.y + wa.y, va.z + wa.z}, M3{vb.x + wb.x, vb.y + wb.y, vb.z + wb.z});
    float dn = MDot(vr, n);
    // Removes the normal part of the relative velocity. The random normals are not of unit length,
    // so the rest need not be perpendicular to them; only the arithmetic is being compared.
    M3 vt{vr.x - dn * n.x, vr.y - dn * n.y, vr.z - dn * n.z};
    float q = MDot(vt, vt);
    // A NaN in q makes this comparison false, so such a contact goes on and yields NaN values with
    // the flag set to 1.
    if (q <= FromBits(0x2B8CBCCC)) return;  // 9.9999999600e-13
    // One reciprocal multiplied three times rounds differently from three divisions, so the form
    // matters.
    float len = std::sqrt(q), inv = 1.0f / len;
    M3 t{vt.x * inv, vt.y * inv, vt.z * inv};
    M3 at = MCross(ra, t), bt = MCross(rb, t);
    float v[16] = {t.x, t.y, t.z, 0, at.x, at.y, at.z, 0, bt.x, bt.y, bt.z, 0, len, MDot(at, at), MDot(bt, bt), 1.0f};
    std::memcpy(out, v, sizeof v);
}

TEST_F(PhysicsKernels, ContactPreparationAndTangentEqualTheModel) {
    // Ties the bit pattern used in ModelTangent to the literal 1e-12f.
    EXPECT_EQ(FromBits(0x2B8CBCCC), 1e-12f);
    PhysicsKernelsRng rng;
    const uint32_t bodies = 64;
    Bodies b;
    for (auto& col : b.c) col = rng.Column(bodies);
    // Even-numbered bodies become fully finite while odd ones keep their special values, so both
    // real tangents and NaN propagation occur.
    for (auto& col : b.c)
        for (uint32_t i = 0; i < bodies; i += 2) col[i] = rng.Uniform(-3.0f, 3.0f);
    std::vector<PhysicsContact2D> contacts(500);
    for (auto& k : contacts) {
        k.bodyA = rng.gen() % bodies;
        k.bodyB = rng.gen() % bodies;
        for (float& v : k.normal) v = (rng.gen() % 4) ? rng.Uniform(-1, 1) : rng.Value();
        for (float& v : k.point) v = (rng.gen() % 4) ? rng.Uniform(-4, 4) : rng.Value();
        // Neither model reads the depth.
        k.depth = rng.Uniform(0, 1);
    }
    b.Point(contacts);
    int tangents = 0;
    for (int level : Levels()) {
        dodb_cpu_force_level(level);
        for (uint32_t i = 0; i < contacts.size(); ++i) {
            float got[24], want[24], gt[16], wt[16];
            dodb_kernel_contact_prepare(&b.ctx, i, got);
            ModelPrepare(b, contacts[i], want);
            for (int k = 0; k < 24; ++k) ASSERT_TRUE(Same(got[k], want[k])) << "contact " << i << " value " << k;
            // The kernel continues from its own prepared terms and the model from its own. Those
            // were just found equal, so a mismatch here belongs to the tangent step.
            dodb_kernel_contact_tangent(&b.ctx, i, got, gt);
            ModelTangent(b, contacts[i], want, wt);
            for (int k = 0; k < 16; ++k) ASSERT_TRUE(Same(gt[k], wt[k])) << "contact " << i << " tangent " << k;
            tangents += gt[15] == 1.0f;
        }
    }
    // Keeps the comparison from passing on all-zero outputs alone: over all levels, more than 100
    // contacts must have produced a tangent.
    EXPECT_GT(tangents, 100);

    // relative velocity purely along the normal: the all-zero output with flag 0
    Bodies s;
    for (auto& col : s.c) col.assign(2, 0.0f);
    s.c[3][0] = 2.0f;  // body 0 moves along x, the normal
    s.c[0][1] = 1.0f;
    // The arms are (0.5, 0, 0) and (-0.5, 0, 0). The relative velocity is (2, 0, 0), and taking
    // away 2 times the normal leaves exactly zero, below the threshold.
    std::vector<PhysicsContact2D> one{{0, 1, {1, 0, 0}, {0.5f, 0, 0}, 0.1f}};
    s.Point(one);
    float prep[24], tan[16];
    // A non-zero fill, so the zeros checked below must have been written by the kernel.
    std::memset(tan, 0x55, sizeof tan);
    dodb_kernel_contact_prepare(&s.ctx, 0, prep);
    EXPECT_EQ(prep[16], 2.0f);
    dodb_kernel_contact_tangent(&s.ctx, 0, prep, tan);
    for (float v : tan) EXPECT_EQ(Bits(v), 0u);
}

// ---------------------------------------------------------------------------------------
// Motion entries under their physics names

TEST_F(PhysicsKernels, MotionEntriesUnderThePhysicsNames) {
    // Builds half-precision bit patterns. signbit is needed because -0.0f == 0.0f and a comparison
    // would lose the sign.
    auto half = [](float f) {
        // exact for the values used here: 0, -0, 1
        return uint16_t(f == 1.0f ? 0x3C00 : (std::signbit(f) ? 0x8000 : 0));
    };
    for (int level : Levels()) {
        dodb_cpu_force_level(level);
        SCOPED_TRACE(level);
        // (-0, 0, 0) is still; (0, 0, 1) rotates and marks
        float qx[2] = {0, 0}, qy[2] = {0, 0}, qz[2] = {0, 0}, qw[2] = {1, 1};
        uint16_t ax[2] = {half(-0.0f), 0}, ay[2] = {0, 0}, az[2] = {0, half(1.0f)};
        uint64_t dirty[2] = {0, 0};
        ASSERT_EQ(dodb_rotate_by_angvel_f16(qx, qy, qz, qw, ax, ay, az, 0.1f, 2, dirty, 0), 0);
        EXPECT_EQ(qw[0], 1.0f);
        EXPECT_EQ(qz[0], 0.0f);
        // The expected pair is the first-order step (0.05, 1) scaled to unit length: 0.05 /
        // sqrt(1.0025) = 0.04994. The exact sine of 0.05 is 0.04998, which the tolerance of 1e-5
        // would reject.
        EXPECT_NEAR(qz[1], 0.04994f, 1e-5);
        EXPECT_NEAR(qw[1], 0.99875f, 1e-5);
        // Only bit 1 is set, so the row with -0 was not marked as changed.
        EXPECT_EQ(dirty[0], 2u);

        // first row 60 with 8 changed rows: bits 60..63 of word 0 and 0..3 of word 1
        std::vector<float> x(8, 0), y(8, 0), z(8, 0), w(8, 1);
        std::vector<uint16_t> hx(8, 0), hy(8, 0), hz(8, half(1.0f));
        // Cleared so that the bit from the call above cannot remain in the words checked next.
        dirty[0] = dirty[1] = 0;
        ASSERT_EQ(dodb_rotate_by_angvel_f16(x.data(), y.data(), z.data(), w.data(), hx.data(), hy.data(), hz.data(),
                                            0.1f, 8, dirty, 60),
                  0);
        EXPECT_EQ(dirty[0], 0xF000000000000000ull);
        EXPECT_EQ(dirty[1], 0xFull);

        // 19 rows give the values of an all-scalar run
        PhysicsKernelsRng rng;
        // The generator is created anew for each level, so all levels rotate the same 19 rows, two
        // blocks of 8 and a tail of 3.
        std::vector<float> q[4], a[3];
        for (auto& c : q) c = rng.Column(19);
        for (auto& c : a) c = rng.Column(19);
        // Copied before the first call, because the rotation overwrites its quaternions in place.
        std::vector<float> q0[4] = {q[0], q[1], q[2], q[3]};
        float* qp[4] = {q[0].data(), q[1].data(), q[2].data(), q[3].data()};
        float* qs[4] = {q0[0].data(), q0[1].data(), q0[2].data(), q0[3].data()};
        const float* ap[3] = {a[0].data(), a[1].data(), a[2].data()};
        ASSERT_EQ(dodb_rotate_by_angvel(qp, ap, 0.05f, 19), 0);
        dodb_cpu_force_level(0);
        ASSERT_EQ(dodb_rotate_by_angvel(qs, ap, 0.05f, 19), 0);
        // Back to the level under test; the damping and gravity checks below still depend on it.
        dodb_cpu_force_level(level);
        for (int l = 0; l < 4; ++l)
            for (int i = 0; i < 19; ++i) ASSERT_TRUE(Same(q[l][i], q0[l][i])) << l << " " << i;

        // damping: k = 20 at dt 0.1 zeroes, k = -3 leaves; a mask of 0 skips, NaN does not
        float vx[4] = {5, 5, 5, 5}, vy[4] = {1, 1, 1, 1}, vz[4] = {2, 2, 2, 2};
        // The velocities are updated in place, so the gravity checks start from what damping left
        // behind.
        float* v3[3] = {vx, vy, vz};
        float k[4] = {20.0f, -3.0f, 20.0f, 20.0f}, mask[4] = {1.0f, 1.0f, 0.0f, std::nanf("")};
        ASSERT_EQ(dodb_apply_damping_per_row(4, mask, v3, 0.1f, k), 0);
        EXPECT_EQ(vx[0], 0.0f);
        EXPECT_EQ(vx[1], 5.0f);
        EXPECT_EQ(vx[2], 5.0f);
        EXPECT_EQ(vx[3], 0.0f);

        // gravity with and without the scale array
        const float g[3] = {0.0f, -10.0f, 0.0f};
        float scale[4] = {1.0f, 2.0f, 0.0f, 1.0f};
        ASSERT_EQ(dodb_add_scaled_vec3(g, 4, mask, v3, 0.5f, scale), 0);
        // Damping had zeroed this row; gravity adds -10 * 0.5 * 1. The next row still held 1 and
        // has scale 2, so it receives -10.
        EXPECT_EQ(vy[0], 0.0f - 5.0f);
        EXPECT_EQ(vy[1], 1.0f - 10.0f);
        EXPECT_EQ(vy[2], 1.0f);  // masked
        // A null mask selects all rows, so row 2, skipped until now, moves from 1 to -4.
        ASSERT_EQ(dodb_add_vec3(g, 4, nullptr, v3, 0.5f), 0);
        EXPECT_EQ(vy[2], 1.0f - 5.0f);
        // Unlike the mask, the vector itself is required.
        EXPECT_EQ(dodb_add_vec3(nullptr, 4, nullptr, v3, 0.5f), -9);
    }
}

}  // namespace
