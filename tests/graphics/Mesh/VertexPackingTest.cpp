// Half conversion against the F16C instruction, and vertex packing against plain
// reference encoders. No device needed.
#include "graphics/Mesh/HalfFloat.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/Mesh/VertexPacking.h"

#include <gtest/gtest.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace Oskeldar::Quorvane::Graphics;

namespace {

using S = VertexSemantic;
using F = VertexFormat;

__attribute__((target("f16c"))) uint16_t F16c(float f) {
    return uint16_t(_mm_extract_epi16(_mm_cvtps_ph(_mm_set_ss(f), _MM_FROUND_TO_NEAREST_INT), 0));
}
__attribute__((target("f16c"))) float F16cBack(uint16_t h) {
    return _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtsi32_si128(h)));
}

__attribute__((target("f16c"))) uint16_t F16cUp(float f) {
    return uint16_t(_mm_extract_epi16(_mm_cvtps_ph(_mm_set_ss(f), _MM_FROUND_TO_POS_INF), 0));
}

float Bits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}
uint32_t BitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST(HalfFloatTest, AllHalvesRoundTripAndMatchF16C) {
    ASSERT_TRUE(__builtin_cpu_supports("f16c")) << "reference instruction missing";
    for (uint32_t h = 0; h < 65536; ++h) {
        const float f = HalfToFloat(uint16_t(h));
        ASSERT_EQ(BitsOf(f), BitsOf(F16cBack(uint16_t(h)))) << std::hex << h;
        const bool nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF);
        // A NaN comes back quiet; everything else exactly.
        ASSERT_EQ(FloatToHalf(f), nan ? uint16_t(h | 0x200) : uint16_t(h)) << std::hex << h;
    }
}

// Both roundings: to nearest (ties to even) and toward +infinity.
TEST(HalfFloatTest, FloatSweepMatchesF16C) {
    ASSERT_TRUE(__builtin_cpu_supports("f16c")) << "reference instruction missing";
    std::vector<uint32_t> cases;
    // Around every half boundary (each f32 next to a half value and the midpoints), the
    // subnormal range, the overflow edge 65504 .. 65536 and the specials.
    for (uint32_t h = 0; h < 0x7C00; ++h) {
        const uint32_t b = BitsOf(HalfToFloat(uint16_t(h)));
        const uint32_t mid = b + (h < 0x400 ? 0 : 0x1000);  // the midpoint to the next half of a normal
        for (int64_t d = -2; d <= 2; ++d) {
            cases.push_back(uint32_t(int64_t(b) + d));
            cases.push_back(uint32_t(int64_t(mid) + d));
        }
    }
    for (float f = 65500.0f; f <= 65540.0f; f += 0.25f) cases.push_back(BitsOf(f));
    for (uint32_t b = 0x33000000u - 4; b < 0x33000000u + 4; ++b) cases.push_back(b);  // 2^-25
    for (uint32_t b = 0x387FC000u - 4; b < 0x38800000u + 4; ++b) cases.push_back(b);  // largest subnormal
    cases.insert(cases.end(), {0u, 1u, 0x007FFFFFu, 0x7F800000u, 0x7F800001u, 0x7FC00000u, 0x7FFFFFFFu,
                               0x477FE000u, 0x477FEFFFu, 0x477FF000u, 0x7F7FFFFFu});
    std::mt19937 rng(5);
    for (int i = 0; i < 200000; ++i) cases.push_back(rng());
    for (uint32_t b : cases) {
        for (uint32_t sign : {0u, 0x80000000u}) {
            const float f = Bits((b & 0x7FFFFFFFu) | sign);
            ASSERT_EQ(FloatToHalf(f), F16c(f)) << std::hex << BitsOf(f);
            // Rounding toward +infinity against the instruction in that mode.
            ASSERT_EQ(FloatToHalfUp(f), F16cUp(f)) << std::hex << BitsOf(f);
        }
    }
}

struct WriteCase {
    F format;
    float value;
    std::vector<uint8_t> want;
};

TEST(VertexPackingTest, WriteComponentsPerFormat) {
    auto le16 = [](int v) { return std::vector<uint8_t>{uint8_t(v & 0xFF), uint8_t((v >> 8) & 0xFF)}; };
    auto le32 = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    const WriteCase cases[] = {
        {F::UNorm8, 0.5f, {128}},         {F::UNorm8, 1.2f, {255}},          {F::UNorm8, -0.1f, {0}},
        {F::SNorm8, -0.5f, {0xC0}},       {F::SNorm8, 2.0f, {127}},          {F::SNorm16, -1.5f, le16(-32767)},
        {F::UNorm16, 0.5f, le16(32768)},  {F::SInt8, 200.0f, {127}},         {F::SInt8, -200.0f, {0x80}},
        {F::UInt8, 2.5f, {3}},            {F::UInt8, -7.0f, {0}},            {F::UInt16, 70000.0f, le16(65535)},
        {F::SInt16, -2.5f, le16(-3)},     {F::UInt32, -3.7f, le32(0)},       {F::UInt32, 3.5f, le32(4)},
        {F::SInt32, -3.7f, le32(uint32_t(-4))}, {F::Float32, 1.5f, le32(0x3FC00000u)},
        {F::Float16, 1.0f, le16(0x3C00)},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.format) << " " << c.value);
        std::vector<uint8_t> out(c.want.size() + 1, 0xEE);
        WriteComponents(out.data(), &c.value, 1, uint8_t(c.format), 1, 0);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), c.want);
        EXPECT_EQ(out.back(), 0xEE);  // nothing past the component
    }
    // Fill values past the available ones; no bytes for unknown formats or zero components.
    const float two[2] = {0.25f, 0.75f};
    uint8_t four[4];
    WriteComponents(four, two, 2, uint8_t(F::UNorm8), 4, 1.0f);
    EXPECT_EQ(std::vector<uint8_t>(four, four + 4), (std::vector<uint8_t>{64, 191, 255, 255}));
    uint8_t untouched[4] = {9, 9, 9, 9};
    WriteComponents(untouched, two, 2, 12, 4, 1.0f);
    WriteComponents(untouched, two, 2, uint8_t(F::UNorm8), 0, 1.0f);
    EXPECT_EQ(std::vector<uint8_t>(untouched, untouched + 4), (std::vector<uint8_t>{9, 9, 9, 9}));
}

TEST(VertexPackingTest, PackByAttributesFillsAndRenormalises) {
    VertexLayout l;
    VertexLayoutBuilder::Add(l, S::Position, F::Float32, 4, 0);
    VertexLayoutBuilder::Add(l, S::Normal, F::SNorm8, 4, 0);
    VertexLayoutBuilder::Add(l, S::Color, F::UNorm8, 4, 0);
    VertexLayoutBuilder::Add(l, S::BlendWeight, F::UNorm8, 4, 0);
    VertexLayoutBuilder::Add(l, S::Tangent, F::Float32, 4, 1);  // other stream: not written
    const std::vector<float> pos = {1, 2, 3}, weights = {0.5f, 0.3f, 0.2f, 0.0f};
    MeshSourceStreams src;
    src.positions = pos;
    src.blendWeights = weights;
    const std::vector<uint8_t> out = PackByAttributes(l.attributes, src, 1);
    ASSERT_EQ(out.size(), 28u);
    float p[4];
    std::memcpy(p, out.data(), 16);
    EXPECT_EQ(p[3], 1.0f);  // fourth position component is the fill value
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.begin() + 20), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 20, out.begin() + 24), (std::vector<uint8_t>{255, 255, 255, 255}));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 24, out.end()), (std::vector<uint8_t>{127, 77, 51, 0}));

    // Against a naive sum rule on random weights: the result adds up to 255 unless clamped.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(0, 1);
    for (int i = 0; i < 2000; ++i) {
        uint8_t w[4];
        for (uint8_t& x : w) x = uint8_t(rng() % 256);
        int sum = w[0] + w[1] + w[2] + w[3], big = 0;
        for (int k = 1; k < 4; ++k)
            if (w[k] > w[big]) big = k;
        uint8_t ref[4] = {w[0], w[1], w[2], w[3]};
        if (sum) ref[big] = uint8_t(std::clamp(int(w[big]) - sum + 255, 0, 255));
        RenormalizeBlendWeights(w, 4);
        ASSERT_EQ(std::memcmp(w, ref, 4), 0);
    }
}

TEST(VertexPackingTest, PackWithBindingsCursorScaleBiasAndDefaults) {
    VertexLayoutOverride r;
    r.attributes.push_back({uint8_t(S::TexCoord2), uint8_t(F::Float32), 6, 0, 0});  // 24 bytes, 4 written
    r.attributes.push_back({uint8_t(S::Position), uint8_t(F::Float32), 3, 0, 24});
    ComponentBinding constant{2, 0, 0, 7.0f, 1, 0};
    ComponentBinding fromY{1, uint8_t(S::Position), 1, 0, 2.0f, 1.0f};
    // Six entries for the first attribute (entries 4 and 5 unused), then one for Position.
    r.bindings = {constant, fromY, {}, {}, constant, constant, {1, uint8_t(S::Position), 2, 0, -1, 0}};
    const std::vector<float> pos = {10, 20, 30};
    MeshSourceStreams src;
    src.positions = pos;
    const std::vector<uint8_t> out = PackWithBindings(r, src, 1);
    ASSERT_EQ(out.size(), 36u);
    float f[9];
    std::memcpy(f, out.data(), 36);
    EXPECT_EQ(f[0], 7.0f);
    EXPECT_EQ(f[1], 41.0f);  // 20 x 2 + 1
    EXPECT_EQ(f[2], 0.0f);   // default entry: own semantic (no source), fill 0
    EXPECT_EQ(f[3], 0.0f);
    EXPECT_EQ(f[4], 0.0f);  // components 5 and 6 are not written
    EXPECT_EQ(f[5], 0.0f);
    EXPECT_EQ(f[6], -30.0f);  // cursor moved by 6: the seventh entry
    EXPECT_EQ(f[7], 20.0f);   // past the list: default entry, own component
    EXPECT_EQ(f[8], 30.0f);
}

TEST(VertexPackingTest, InterleavedVertex) {
    const std::vector<float> pos = {1, 2, 3, 4, 5, 6}, uv = {0.5f, 0.25f}, col = {1, 0.5f, 0, 2};
    const std::vector<uint8_t> out = PackInterleaved36(pos, uv, {}, col, 2);
    ASSERT_EQ(out.size(), 72u);
    float v0[8], v1[8];
    std::memcpy(v0, out.data(), 32);
    std::memcpy(v1, out.data() + 36, 32);
    EXPECT_EQ(std::vector<float>(v0, v0 + 8), (std::vector<float>{1, 2, 3, 0, 1, 0, 0.5f, 0.25f}));
    EXPECT_EQ(std::vector<float>(v1, v1 + 8), (std::vector<float>{4, 5, 6, 0, 1, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 32, out.begin() + 36), (std::vector<uint8_t>{255, 128, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 68, out.end()), (std::vector<uint8_t>{255, 255, 255, 255}));
    const auto& l = InterleavedLayout();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[3].offset, 32u);
    EXPECT_EQ(VertexLayout::StreamStride(VertexLayout{l}, 0), 36u);
}

TEST(VertexPackingTest, BoundsRecipeRoundTripsThroughTheLocalTransform) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> d(-50, 120);
    std::vector<float> pos(300), col(400, 0.0f);
    for (float& p : pos) p = d(rng);
    for (size_t i = 0; i < 100; ++i) col[i * 4] = float(i) / 99.0f;
    Aabb box;
    for (size_t i = 0; i < 100; ++i)
        for (int a = 0; a < 3; ++a) {
            box.min[a] = std::min(box.min[a], pos[i * 3 + a]);
            box.max[a] = std::max(box.max[a], pos[i * 3 + a]);
        }
    float c[3], e[3];
    for (int a = 0; a < 3; ++a) c[a] = (box.min[a] + box.max[a]) / 2, e[a] = (box.max[a] - box.min[a]) / 2;
    const VertexLayoutOverride r = BoundsRecipe(c, e);
    EXPECT_FALSE(r.normalizePositionToBounds);
    MeshSourceStreams src;
    src.positions = pos;
    src.colours = col;
    const std::vector<uint8_t> out = PackWithBindings(r, src, 100);
    ASSERT_EQ(out.size(), 400u);
    Mesh m;
    m.SetNormalizeTransform(box, c, e);
    EXPECT_EQ(m.hasLocalTransform, 1);
    EXPECT_EQ(m.renderBounds.max[0], box.max[0]);
    const float* M = m.localTransform;
    for (size_t i = 0; i < 100; ++i) {
        const int8_t* q = reinterpret_cast<const int8_t*>(out.data() + i * 4);
        const float u[4] = {q[0] / 127.0f, q[1] / 127.0f, q[2] / 127.0f, 1.0f};
        for (int a = 0; a < 3; ++a) {
            // Row vector times the matrix: element 4r + c is row r, column c.
            float back = 0;
            for (int k = 0; k < 4; ++k) back += u[k] * M[4 * k + a];
            EXPECT_NEAR(back, pos[i * 3 + a], e[a] / 127.0f * 0.5f + 1e-3f) << i << " " << a;
            EXPECT_GE(q[a], -127);
        }
        EXPECT_EQ(q[3], int8_t(std::lround(std::clamp(col[i * 4] * 2 - 1, -1.0f, 1.0f) * 127)));
    }
}

TEST(VertexPackingTest, SourcesAndFillValues) {
    EXPECT_EQ(SourceComponents(uint8_t(S::Position)), 3u);
    EXPECT_EQ(SourceComponents(uint8_t(S::TexCoord1)), 1u);
    EXPECT_EQ(SourceComponents(uint8_t(S::Tangent)), 0u);
    EXPECT_EQ(FillValue(uint8_t(S::Color)), 1.0f);
    EXPECT_EQ(FillValue(uint8_t(S::Normal)), 0.0f);
}

}  // namespace
