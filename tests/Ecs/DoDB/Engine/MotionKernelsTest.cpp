// Motion kernels and their entry points against plain scalar models, on random input,
// on every CPU path this machine can be forced to (none, AVX2, AVX-512), for the lengths
// around the vector widths.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/KernelWrappers.h"
#include "Ecs/DoDB/Engine/MotionKernels.h"

namespace DoDB = Oskeldar::Quorvane::Ecs::DoDB;

namespace {

// One column per component, so each component reaches a kernel through its own float pointer.
template <size_t N>
using Lanes = std::array<std::vector<float>, N>;

// 23 is 16 + 7 and 4099 is 4096 + 3, so both leave a tail after whole blocks of 8 and of 16 rows;
// 0, 1 and 7 have no whole block at all.
const uint64_t kLengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 23, 4099};

// A level is kept only when the force call returns the level that was asked for, so a machine
// without AVX-512 gets a shorter list instead of a failure. Level 0 is in the list without being
// probed.
std::vector<int> MotionKernelsLevels() {
    dodb_detect_cpu_features();
    std::vector<int> v{0};
    if (dodb_cpu_force_level(1) == 1) v.push_back(1);
    if (dodb_cpu_force_level(2) == 2) v.push_back(2);
    dodb_cpu_force_level(-1);
    return v;
}

// Compares bit patterns, because == would accept 0.0f for -0.0f (0x00000000 against 0x80000000)
// and would reject two NaNs. NaNs count as equal whatever their sign and payload, so a kernel need
// not reproduce the model's exact NaN bits.
bool SameFloat(float a, float b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    uint32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return x == y;
}

::testing::AssertionResult SameColumns(const std::vector<float>& got, const std::vector<float>& want) {
    // Must come first: the loop runs to got.size() and indexes want with the same i.
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "size";
    for (size_t i = 0; i < got.size(); ++i)
        if (!SameFloat(got[i], want[i]))
            return ::testing::AssertionFailure() << "row " << i << ": " << got[i] << " vs " << want[i];
    return ::testing::AssertionSuccess();
}

// The fixed seed repeats the same sequence for each new object, and each test makes its own, so
// the order of tests does not change the data. Within a test one generator runs on across the
// levels: each level sees different rows and is checked against the model, not against another
// level.
struct MotionKernelsRng {
    std::mt19937 gen{12345};
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
    // mostly ordinary values, some zeros of both signs, NaN when allowed
    float Value(bool specials) {
        // Each special value has a chance of 1 in 16, leaving 13 in 16 for ordinary values.
        int r = int(gen() % 16);
        if (specials && r == 0) return 0.0f;
        if (specials && r == 1) return -0.0f;
        if (specials && r == 2) return std::nanf("");
        return Uniform(-10.0f, 10.0f);
    }
    // at least one element, so that a count of 0 still comes with real pointers
    std::vector<float> Column(uint64_t n, bool specials) {
        // With n = 0 the single element is still compared afterwards, so a kernel that touches a
        // row despite a count of 0 is caught.
        std::vector<float> v(n ? n : 1);
        for (auto& x : v) x = Value(specials);
        return v;
    }
};

class Paths : public ::testing::Test {
protected:
    // Runs even when an ASSERT leaves the test early, so a forced level cannot leak into the next
    // test.
    void TearDown() override { dodb_cpu_force_level(-1); }
};

TEST_F(Paths, ConstantsMove2DAndIntervals) {
    MotionKernelsRng rng;
    for (int level : MotionKernelsLevels())
        for (uint64_t n : kLengths) {
            // Building the list ended with a call for level -1, so the level has to be set again
            // in here.
            dodb_cpu_force_level(level);
            std::vector<float> x = rng.Column(n, true), v = rng.Column(n, true), lo = rng.Column(n, false),
                               hi = rng.Column(n, false);
            float c = rng.Uniform(-3, 3), dt = rng.Uniform(0.001f, 0.1f);
            // The kernels write in place; x, lo and hi stay untouched as the input of the model
            // below.
            auto add = x, mul = x, p = x, l = lo, h = hi;
            dodb_kernel_add_constant(add.data(), c, n);
            dodb_kernel_mul_constant(mul.data(), c, n);
            dodb_kernel_move_by_velocity_2d(p.data(), v.data(), dt, n);
            dodb_kernel_translate_interval(l.data(), h.data(), v.data(), dt, n);
            auto addM = x, mulM = x, pM = x, lM = lo, hM = hi;
            for (uint64_t i = 0; i < n; ++i) {
                addM[i] = x[i] + c;
                mulM[i] = x[i] * c;
                // fma rounds once. The comparison is bit for bit, so the kernel has to fuse on
                // every level, level 0 and the tail rows included; a separate multiply and add
                // could differ in the last bit.
                pM[i] = std::fma(v[i], dt, x[i]);
                // Unlike the move above, the product is rounded first and then added to both ends,
                // so lo and hi shift by the same t.
                float t = v[i] * dt;
                lM[i] = lo[i] + t;
                hM[i] = hi[i] + t;
            }
            SCOPED_TRACE(testing::Message() << "level " << level << " n " << n);
            EXPECT_TRUE(SameColumns(add, addM));
            EXPECT_TRUE(SameColumns(mul, mulM));
            EXPECT_TRUE(SameColumns(p, pM));
            EXPECT_TRUE(SameColumns(l, lM));
            EXPECT_TRUE(SameColumns(h, hM));
        }
}

// The value of first is the bit of row 0. With 60, a block of eight rows covers bits 60 to 67 and
// crosses from word 0 into word 1; with 125, three rows land in word 1 and the rest from word 2
// on.
TEST_F(Paths, MoveByVelocity3DWithDirtyBits) {
    MotionKernelsRng rng;
    for (int level : MotionKernelsLevels())
        for (uint64_t n : kLengths)
            for (uint64_t first : {uint64_t(0), uint64_t(60), uint64_t(125)}) {
                dodb_cpu_force_level(level);
                Lanes<3> p, v;  // std::array: copies below are real copies
                for (int l = 0; l < 3; ++l) {
                    p[l] = rng.Column(n, false);
                    v[l] = rng.Column(n, false);
                }
                // many resting rows, some with a NaN or signed-zero component
                for (uint64_t i = 0; i < n; ++i) {
                    int r = int(rng.gen() % 4);
                    if (r == 0) v[0][i] = v[1][i] = v[2][i] = 0.0f;
                    if (r == 1) {
                        v[0][i] = -0.0f;
                        v[1][i] = 0.0f;
                        v[2][i] = (rng.gen() & 1) ? std::nanf("") : 0.0f;
                    }
                }
                auto q = p;
                // The last row's bit lies in word (first + n) / 64 at the latest, so at least one
                // spare word follows it and a mark set too far shows up in the comparison.
                std::vector<uint64_t> bits((first + n) / 64 + 2, 0), bitsM = bits;
                DoDB::MoveByVelocityKernel(q[0].data(), q[1].data(), q[2].data(), v[0].data(), v[1].data(),
                                           v[2].data(), 0.016f, bits.data(), first, n);
                // Rounds down to whole blocks of eight: n = 23 gives 16, and rows 16 to 22 form
                // the tail.
                uint64_t blocks = n & ~uint64_t(7);
                for (uint64_t i = 0; i < n; ++i) {
                    // The position is updated for every row, marked or not; the mark is decided
                    // from the velocity alone.
                    for (int l = 0; l < 3; ++l) p[l][i] = std::fma(v[l][i], 0.016f, p[l][i]);
                    bool moving;
                    // Blocks and tail treat NaN differently. In a block a row rests only if all
                    // three components equal zero, so (-0, 0, NaN) is marked. In the tail
                    // islessgreater is false for NaN, so the same row is not marked. With n = 9
                    // that velocity marks row 0 but not row 8. A change to the kernel's block size
                    // or tail test has to be mirrored here.
                    if (i < blocks) moving = !(v[0][i] == 0.0f && v[1][i] == 0.0f && v[2][i] == 0.0f);
                    else moving = std::islessgreater(v[0][i], 0.0f) || std::islessgreater(v[1][i], 0.0f) ||
                                  std::islessgreater(v[2][i], 0.0f);
                    if (moving) bitsM[(first + i) / 64] |= uint64_t(1) << ((first + i) % 64);
                }
                SCOPED_TRACE(testing::Message() << "level " << level << " n " << n << " first " << first);
                for (int l = 0; l < 3; ++l) EXPECT_TRUE(SameColumns(q[l], p[l]));
                EXPECT_EQ(bits, bitsM);
            }
}

TEST(MoveByVelocity, BlockMarksSpillIntoTheNextWordAndMissingInputsChangeNothing) {
    std::vector<float> p(8, 1.0f), v(8, 2.0f);
    uint64_t bits[2] = {0, 0};
    // Row 0 is bit 60, so rows 0 to 3 fill the top four bits of word 0 and rows 4 to 7 the low
    // four bits of word 1. Only the marks are checked, which is why one array can serve as all
    // three position columns.
    DoDB::MoveByVelocityKernel(p.data(), p.data(), p.data(), v.data(), v.data(), v.data(), 1.0f, bits, 60, 8);
    EXPECT_EQ(bits[0], 0xFull << 60);
    EXPECT_EQ(bits[1], 0xFull);
    std::vector<float> keep(8, 1.0f);
    uint64_t none[2] = {0, 0};
    std::vector<float> q = keep;
    // One null velocity column is enough to make the whole call do nothing, though the other
    // pointers are valid.
    DoDB::MoveByVelocityKernel(q.data(), q.data(), q.data(), v.data(), nullptr, v.data(), 1.0f, none, 0, 8);
    DoDB::MoveByVelocityKernel(q.data(), q.data(), q.data(), v.data(), v.data(), v.data(), 1.0f, none, 0, 0);
    EXPECT_EQ(q, keep);
    EXPECT_EQ(none[0], 0u);
}

TEST_F(Paths, GravityAndDampingEntries) {
    MotionKernelsRng rng;
    for (int level : MotionKernelsLevels())
        for (uint64_t n : kLengths)
            for (int variant = 0; variant < 4; ++variant) {
                dodb_cpu_force_level(level);
                // Bit 0 of variant turns the mask on and bit 1 the per-row array, so the four
                // variants cover every combination.
                bool withMask = variant & 1, perRow = variant & 2;
                Lanes<3> lanes;
                for (auto& l : lanes) l = rng.Column(n, true);
                std::vector<float> mask = rng.Column(n, true), scale = rng.Column(n, true),
                                   damp = rng.Column(n, true);
                for (auto& d : damp) d *= 10.0f;  // often d * dt >= 1
                const float g[3] = {0.5f, -9.81f, 1.25f};
                float dt = 1.0f / 60.0f;
                auto gl = lanes, dl = lanes;
                float* gp[3] = {gl[0].data(), gl[1].data(), gl[2].data()};
                float* dp[3] = {dl[0].data(), dl[1].data(), dl[2].data()};
                const float* m = withMask ? mask.data() : nullptr;
                ASSERT_EQ(dodb_apply_gravity(g, n, m, gp, dt, perRow ? scale.data() : nullptr), 0);
                ASSERT_EQ(dodb_apply_damping(0.75f, n, m, dp, dt, perRow ? damp.data() : nullptr), 0);
                auto gm = lanes, dm = lanes;
                // g * dt is rounded before the row's scale is applied. Grouping it as g * (dt *
                // scale) could change the last bit and fail the comparison.
                const float v[3] = {g[0] * dt, g[1] * dt, g[2] * dt};
                float fu = 1.0f - 0.75f * dt;
                for (uint64_t i = 0; i < n; ++i) {
                    // A row is skipped for a mask of zero, either sign, or below; a NaN mask lets
                    // the row through.
                    if (withMask && !std::isnan(mask[i]) && mask[i] <= 0.0f) continue;
                    float f = fu;
                    if (perRow) {
                        // Negative and NaN damping both become 0, which gives f = 1 and leaves the
                        // row as it was. The per-row value replaces the uniform 0.75 rather than
                        // adding to it.
                        float d = damp[i] > 0.0f ? damp[i] : 0.0f;
                        f = 1.0f - d * dt;
                    }
                    for (int l = 0; l < 3; ++l) {
                        gm[l][i] = perRow ? gm[l][i] + v[l] * scale[i] : gm[l][i] + v[l];
                        // With d = 90 and dt = 1/60, f is -0.5 and the lane becomes +0, even if it
                        // held NaN. While f is positive, NaN and -0 survive the multiplication.
                        dm[l][i] = f > 0.0f ? dm[l][i] * f : 0.0f;
                    }
                }
                SCOPED_TRACE(testing::Message() << "level " << level << " n " << n << " variant " << variant);
                for (int l = 0; l < 3; ++l) {
                    EXPECT_TRUE(SameColumns(gl[l], gm[l]));
                    EXPECT_TRUE(SameColumns(dl[l], dm[l]));
                }
            }
}

TEST(MotionEntries, ArgumentChecks) {
    float x[4] = {1, 2, 3, 4};
    float* lanes[3] = {x, x, nullptr};
    float* ok[3] = {x, x, x};
    const float g[3] = {0, -1, 0};
    EXPECT_EQ(dodb_apply_gravity(g, 4, nullptr, lanes, 0.1f, nullptr), -9);
    EXPECT_EQ(dodb_apply_gravity(nullptr, 4, nullptr, ok, 0.1f, nullptr), -9);
    // A step of zero or less is not an error: the call returns 0 and changes nothing. All lanes
    // are the same x, so the -1 in g would show in x[0], which is checked below.
    EXPECT_EQ(dodb_apply_gravity(g, 4, nullptr, ok, 0.0f, nullptr), 0);
    EXPECT_EQ(dodb_apply_gravity(g, 4, nullptr, ok, -1.0f, x), 0);
    EXPECT_EQ(dodb_apply_damping(1.0f, 4, nullptr, lanes, 0.1f, x), -9);
    EXPECT_EQ(x[0], 1.0f);
    // damping with d * dt >= 1 zeroes every lane, negative and NaN ones too
    float a[8] = {-5, std::nanf(""), 3, -0.0f, 1, 2, 3, 4};
    // d * dt is 50, far past 1. The uniform damping passed is 0, so the zeroing can only come from
    // this array.
    float d[8] = {100, 100, 100, 100, 100, 100, 100, 100};
    float* al[3] = {a, a, a};
    EXPECT_EQ(dodb_apply_damping(0, 8, nullptr, al, 0.5f, d), 0);
    for (float f : a) EXPECT_TRUE(SameFloat(f, 0.0f));
    float* q[4] = {x, x, x, nullptr};
    const float* av[3] = {x, x, x};
    EXPECT_EQ(dodb_rotate_by_angular_velocity(q, av, 0.1f, 4), -9);
    uint16_t h[1] = {0};
    EXPECT_EQ(dodb_rotate_by_angular_velocity_half(x, x, x, nullptr, h, h, h, 0.1f, 1, nullptr, 0), -9);
}

struct Q {
    float x, y, z, w;
};
// Adds h times the product of (a, 0) and q, then normalises; h is half the time step. For q = (0,
// 0, 0, 1), a = (0, 0, 1) and h = 0.5 the sum is (0, 0, 0.5, 1) and the result about (0, 0, 0.447,
// 0.894). The brackets fix the order of rounding and must stay, as results are compared bit for
// bit.
Q ModelRotate(Q q, float ax, float ay, float az, float h) {
    float d = (ax * q.x + ay * q.y) + az * q.z;
    float ex = q.w * ax + (ay * q.z - az * q.y);
    float ey = q.w * ay + (az * q.x - ax * q.z);
    float ez = q.w * az + (ax * q.y - ay * q.x);
    q = {q.x + ex * h, q.y + ey * h, q.z + ez * h, q.w - d * h};
    float s = ((q.x * q.x + q.y * q.y) + q.z * q.z) + q.w * q.w;
    // Without this test an all-zero quaternion would turn into NaN, from 0 times infinity.
    if (s > 0.0f) {
        float r = 1.0f / std::sqrt(s);
        q = {q.x * r, q.y * r, q.z * r, q.w * r};
    }
    return q;
}
// Exponent 0 means m * 2^-24, other exponents (1024 + m) * 2^(e - 25): 0x3C00 has e = 15 and m =
// 0, so 1024 / 1024 = 1. Exponent 31, infinity and NaN, is not modelled, and callers have to keep
// it out.
float ModelHalf(uint16_t h) {
    int e = (h >> 10) & 31, m = h & 1023;
    float v = e == 0 ? std::ldexp(float(m), -24) : std::ldexp(float(1024 + m), e - 25);
    return (h & 0x8000) ? -v : v;
}

TEST_F(Paths, RotationEntriesFloatAndHalf) {
    MotionKernelsRng rng;
    for (int level : MotionKernelsLevels())
        for (uint64_t n : kLengths)
            for (float dt : {0.02f, 1.5f}) {  // a large step makes rounding-order slips visible
            dodb_cpu_force_level(level);
            const float h = dt * 0.5f;
            Lanes<4> q;
            Lanes<3> a;
            for (auto& l : q) l = rng.Column(n, false);
            for (auto& l : a) l = rng.Column(n, false);
            std::vector<uint16_t> ah[3];
            for (int l = 0; l < 3; ++l) {
                ah[l].resize(n ? n : 1);
                // The mask 0x7BFF clears the lowest exponent bit, so the exponent never reaches
                // 31, which ModelHalf cannot handle. In this loop h is the half value and hides
                // the half step declared above.
                for (auto& h : ah[l]) h = uint16_t(rng.gen() & 0x7BFF) | uint16_t((rng.gen() & 1) << 15);
            }
            for (uint64_t i = 0; i < n; ++i) {
                int r = int(rng.gen() % 5);
                if (r == 0)  // resting: +0 and -0 halves
                    for (int l = 0; l < 3; ++l) ah[l][i] = (rng.gen() & 1) ? 0x8000 : 0;
                if (r == 1)
                    for (auto& l : q) l[i] = 0.0f;  // all-zero quaternion stays zero
                if (r == 2)
                    for (auto& l : a) l[i] = 0.0f;
            }
            auto qf = q, qh = q;
            float* pf[4] = {qf[0].data(), qf[1].data(), qf[2].data(), qf[3].data()};
            const float* pa[3] = {a[0].data(), a[1].data(), a[2].data()};
            ASSERT_EQ(dodb_rotate_by_angular_velocity(pf, pa, dt, n), 0);
            std::vector<uint64_t> bits(n / 64 + 2, 0), bitsM = bits;
            DoDB::RotateByAngularVelocityKernel(qh[0].data(), qh[1].data(), qh[2].data(), qh[3].data(),
                                                ah[0].data(), ah[1].data(), ah[2].data(), dt, bits.data(), 3, n);
            auto mf = q, mh = q;
            for (uint64_t i = 0; i < n; ++i) {
                Q r = ModelRotate({q[0][i], q[1][i], q[2][i], q[3][i]}, a[0][i], a[1][i], a[2][i], h);
                // The float entry is modelled for every row, so this stands before the skip below:
                // even a resting row is normalised.
                mf[0][i] = r.x, mf[1][i] = r.y, mf[2][i] = r.z, mf[3][i] = r.w;
                // Dropping the sign bits makes +0 and -0 both count as rest. Such a row of the
                // half kernel is neither rotated, normalised nor marked, so mh keeps the input
                // quaternion.
                if (((ah[0][i] | ah[1][i] | ah[2][i]) & 0x7FFF) == 0) continue;
                r = ModelRotate({q[0][i], q[1][i], q[2][i], q[3][i]}, ModelHalf(ah[0][i]), ModelHalf(ah[1][i]),
                                ModelHalf(ah[2][i]), h);
                mh[0][i] = r.x, mh[1][i] = r.y, mh[2][i] = r.z, mh[3][i] = r.w;
                bitsM[(3 + i) / 64] |= uint64_t(1) << ((3 + i) % 64);
            }
            SCOPED_TRACE(testing::Message() << "level " << level << " n " << n << " dt " << dt);
            for (int l = 0; l < 4; ++l) {
                EXPECT_TRUE(SameColumns(qf[l], mf[l]));
                EXPECT_TRUE(SameColumns(qh[l], mh[l]));
            }
            EXPECT_EQ(bits, bitsM);
        }
}

TEST(HalfFloat, WidensEveryFiniteValueExactly) {
    // The counter is wider than 16 bits because a uint16_t would wrap to 0 and never end the loop.
    for (uint32_t h = 0; h < 0x10000; ++h) {
        if (((h >> 10) & 31) == 31) continue;
        ASSERT_TRUE(SameFloat(dodb_half_to_float(uint16_t(h)), ModelHalf(uint16_t(h)))) << h;
    }
    EXPECT_TRUE(std::isinf(dodb_half_to_float(0x7C00)));
    EXPECT_TRUE(std::isnan(dodb_half_to_float(0x7E00)));
}

}  // namespace
