// The LOD chain table: refusals, stored levels, its own half conversion against a
// reference built on F16C, reset, and the reader rule against a plain model.
#include "Rendering/LodChainTable.h"

#include <gtest/gtest.h>
#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace Lod = Oskeldar::Quorvane::Rendering::LodChainTable;

namespace {

// The attribute allows F16C instructions in this function alone, without a build flag for the
// whole file. The processor must still have them, which HalfConversionOfTheTable checks before its
// comparisons.
__attribute__((target("f16c"))) uint16_t F16c(float f) {
    return uint16_t(_mm_extract_epi16(_mm_cvtps_ph(_mm_set_ss(f), _MM_FROUND_TO_NEAREST_INT), 0));
}
__attribute__((target("f16c"))) float F16cBack(uint16_t h) {
    return _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtsi32_si128(h)));
}

// The table's rule written from its definition on top of the hardware conversion.
uint16_t Reference(float f) {
    // signbit also sees the sign of -0.0 and of a NaN, which a comparison with zero would miss.
    const uint16_t sign = std::signbit(f) ? 0x8000 : 0;
    const float a = std::fabs(f);
    // NaN has no half of its own in this rule: it becomes infinity with its sign, like any
    // magnitude from 65536 up.
    if (std::isnan(f) || a >= 65536.0f) return sign | 0x7C00;
    // 2 to the power -14 is the smallest normal half. Anything below becomes a signed zero, so the
    // table holds no subnormal halves.
    if (a < std::ldexp(1.0f, -14)) return sign;
    const uint16_t h = F16c(f);
    // The hardware rounds magnitudes from 65520 up to infinity. Below 65536 the rule wants the
    // largest finite half instead, so 65535 gives 0x7BFF, which is 65504.
    return (h & 0x7FFF) == 0x7C00 ? uint16_t(sign | 0x7BFF) : h;
}

class LodChainTableTest : public ::testing::Test {
protected:
    // The table is state shared by the whole process, so it is cleared on both sides of each test.
    void SetUp() override { Lod::Reset(); }
    void TearDown() override { Lod::Reset(); }
};

TEST_F(LodChainTableTest, RefusalsChangeNothing) {
    const float t[2] = {10, 20};
    const uint32_t k[2] = {5, 6};
    // Keys run from 0 to 16383, so 16384 is the first one refused.
    EXPECT_FALSE(Lod::Set(16384, t, k, 2));
    EXPECT_FALSE(Lod::Set(3, t, k, 0));
    std::vector<float> many(256, 1.0f);
    std::vector<uint32_t> keys(256, 1);
    // 256 levels are refused and 255 are accepted, as the last line of the test shows.
    EXPECT_FALSE(Lod::Set(3, many.data(), keys.data(), 256));
    EXPECT_FALSE(Lod::Set(3, nullptr, k, 2));
    EXPECT_FALSE(Lod::Set(3, t, nullptr, 2));
    EXPECT_TRUE(Lod::IsEmpty());
    // Capacity zero and null pointers show that the refused calls did not even allocate the table.
    EXPECT_EQ(Lod::Capacity(), 0u);
    EXPECT_EQ(Lod::LevelCount(), 0u);
    EXPECT_EQ(Lod::Thresholds(), nullptr);
    EXPECT_EQ(Lod::LevelKeys(), nullptr);
    EXPECT_TRUE(Lod::Set(3, many.data(), keys.data(), 255));
}

TEST_F(LodChainTableTest, StoresHalvesAndLowKeyBits) {
    const float t[3] = {10, 20, 65536};
    const uint32_t k[3] = {5, 6, 70000};
    ASSERT_TRUE(Lod::Set(3, t, k, 2));
    EXPECT_EQ(Lod::Capacity(), 16384u);
    EXPECT_FALSE(Lod::IsEmpty());
    EXPECT_EQ(Lod::Counts()[3], 2);
    EXPECT_EQ(Lod::Offsets()[3], 0u);
    // 10 is 1.25 * 2^3: exponent 3 + 15 = 18 gives 0x4800 and the fraction 0.25 adds 0x100.
    EXPECT_EQ(Lod::Thresholds()[0], 0x4900);  // 10
    EXPECT_EQ(Lod::Thresholds()[1], 0x4D00);  // 20
    EXPECT_EQ(Lod::LevelKeys()[0], 5);
    EXPECT_EQ(Lod::LevelKeys()[1], 6);
    ASSERT_TRUE(Lod::Set(7, t, k, 3));
    // Key 3 took entries 0 and 1, so the run of key 7 starts at 2.
    EXPECT_EQ(Lod::Offsets()[7], 2u);
    EXPECT_EQ(Lod::Thresholds()[4], 0x7C00);  // 65536: infinity, never passed
    // Only the low 16 bits of a level key are kept: 70000 becomes 4464.
    EXPECT_EQ(Lod::LevelKeys()[4], uint16_t(70000 & 0xFFFF));
    // A second Set of the same key appends and points the key at the new run.
    ASSERT_TRUE(Lod::Set(3, t + 1, k + 1, 1));
    EXPECT_EQ(Lod::Counts()[3], 1);
    EXPECT_EQ(Lod::Offsets()[3], 5u);
    // 2 + 3 + 1 levels: the run that key 3 used before is still counted although no key points at
    // it.
    EXPECT_EQ(Lod::LevelCount(), 6u);

    Lod::Reset();
    EXPECT_TRUE(Lod::IsEmpty());
    EXPECT_EQ(Lod::Capacity(), 0u);
    // The next Set zeroes every per-key count first.
    ASSERT_TRUE(Lod::Set(9, t, k, 1));
    EXPECT_EQ(Lod::Counts()[3], 0);
    EXPECT_EQ(Lod::Counts()[7], 0);
    EXPECT_EQ(Lod::Counts()[9], 1);
    EXPECT_EQ(Lod::Offsets()[9], 0u);
}

TEST_F(LodChainTableTest, HalfConversionOfTheTable) {
    ASSERT_TRUE(__builtin_cpu_supports("f16c")) << "reference instruction missing";
    // The values sit on the edges of the rule. 65519 rounds down to 65504 while 65520 would round
    // to infinity; 2049 and 2051 lie halfway between two halves and go to the even one, 2048 and
    // 2052.
    const float cases[] = {0.0f, -0.0f, std::ldexp(1.0f, -14), std::nextafter(std::ldexp(1.0f, -14), 0.0f),
                           -std::ldexp(1.0f, -15), 65504.0f, 65519.0f, 65520.0f, 65535.9f, 65536.0f, -65536.0f,
                           1e30f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), 1.0f / 3.0f, 2049.0f, 2051.0f};
    for (float f : cases) {
        EXPECT_EQ(Lod::ThresholdToHalf(f), Reference(f)) << f;
    }
    // These four compare with literal bits, so they hold even if the reference shared a mistake
    // with the table.
    EXPECT_EQ(Lod::ThresholdToHalf(-std::ldexp(1.0f, -15)), 0x8000);
    EXPECT_EQ(Lod::ThresholdToHalf(65536.0f), 0x7C00);
    EXPECT_EQ(Lod::ThresholdToHalf(-70000.0f), 0xFC00);
    EXPECT_EQ(Lod::ThresholdToHalf(65535.0f), 0x7BFF);
    std::mt19937 rng(1);
    // Random bit patterns, not random values, so that NaNs, infinities and subnormals turn up as
    // well.
    for (int i = 0; i < 300000; ++i) {
        const uint32_t b = rng();
        float f;
        std::memcpy(&f, &b, 4);
        ASSERT_EQ(Lod::ThresholdToHalf(f), Reference(f)) << std::hex << b;
    }
}

TEST_F(LodChainTableTest, ReaderRuleAgainstAPlainModel) {
    // Random chains, then the level each distance picks, through the tables and a model.
    std::mt19937 rng(4);
    struct Chain { std::vector<float> t; std::vector<uint32_t> k; };
    std::vector<Chain> model(200);
    for (uint32_t key = 0; key < model.size(); ++key) {
        Chain& c = model[key];
        // From 0 to 8 levels; with 0 the key is never set and must read back as having no chain.
        const uint32_t n = rng() % 9;
        float d = 0;
        for (uint32_t i = 0; i < n; ++i) {
            // Steps of 1 to 50 keep the thresholds rising and at most 400. Whole numbers up to
            // 2048 are exact as halves, so the conversion cannot change which level is picked.
            d += float(1 + rng() % 50);
            c.t.push_back(d);
            c.k.push_back(rng() % 65536);
        }
        if (n) {
            ASSERT_TRUE(Lod::Set(key, c.t.data(), c.k.data(), n));
        }
    }
    for (int q = 0; q < 5000; ++q) {
        const uint32_t key = rng() % model.size();
        // The added 0.5 keeps a distance from ever being equal to a whole-number threshold.
        const float dist = float(rng() % 500) + 0.5f;
        const Chain& c = model[key];
        int want = -2;  // no chain
        if (!c.t.empty()) {
            size_t i = 0;
            while (i < c.t.size() && c.t[i] * c.t[i] < dist * dist) ++i;
            want = i < c.t.size() ? int(c.k[i]) : -1;
        }
        int got = -2;
        const uint32_t n = Lod::Counts()[key];
        if (n) {
            uint32_t i = 0;
            // Counts all passed thresholds without stopping early. As they rise, the count is also
            // the index of the first one not passed: with 10 and 20, a distance of 15.5 gives
            // level 1. A count of n means past the last level, reported as -1.
            for (uint32_t l = 0; l < n; ++l) {
                const float t = F16cBack(Lod::Thresholds()[Lod::Offsets()[key] + l]);
                if (t * t < dist * dist) ++i;
            }
            got = i < n ? int(Lod::LevelKeys()[Lod::Offsets()[key] + i]) : -1;
        }
        ASSERT_EQ(got, want) << key << " " << dist;
    }
}

}  // namespace
