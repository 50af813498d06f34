#include "SharedTextureTestSupport.h"

#include "graphics/SharedTextures/BindlessTextureTable.h"
#include "graphics/SharedTextures/TextureArrayTable.h"
#include "graphics/TextureRoute.h"
#include "graphics/Textures/TextureTables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace {
using namespace QvShared;

// The route decides once per process, so the undecided state is checked in a fresh
// process (the threadsafe style runs this test alone in a new run of the program).
TEST(TextureArrayRouteDeathTest, UndecidedWithoutADevice) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool ok = RenderDevice() == nullptr;
            for (int i = 0; i < 3; ++i) ok = ok && !TextureArrayTable::IsActive();
            ok = ok && TextureArrayTable::Instance().EnableState() == -1;
            ok = ok && TextureArrayTable::Instance().Place(nullptr) == 0u;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

class TextureArrayTableTest : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() { StartDevice(&ReleaseAll); }
    static void TearDownTestSuite() {
        StopDevice();
        // Once decided, the route check keeps its answer after the device is gone.
        EXPECT_EQ(RenderDevice(), nullptr);
        EXPECT_EQ(TextureArrayTable::Instance().EnableState(), 1);
        EXPECT_TRUE(TextureArrayTable::IsActive());
    }
    // Releases device objects and keeps the decided state.
    static void ReleaseAll() { TextureArrayTable::Instance().ReleaseGpu(); }
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        freed.clear();
        refreshes = 0;
        Graphics::Detail::ResetTextureRouteForTesting();
        Graphics::Detail::ResetTextureArrayTableForTesting();
        InstallTextureTables();
        TextureArrayTable::Instance().SetListener({[](uint32_t id) { freed.push_back(id); }, [] { ++refreshes; }});
        TextureArrayTable::Instance().SetEnabled(true);
    }
    void TearDown() override {
        TextureTables::Reset();
        Graphics::Detail::ResetTextureArrayTableForTesting();
        TextureArrayTable::Instance().SetListener({});
        Graphics::Detail::ResetTextureRouteForTesting();
        QvGpuTest::GpuFixture::TearDown();
    }
    static int FallbackLines() {
        int n = 0;
        for (const auto& m : QvTest::LogMessages())
            if (m.rfind("[WARN] [TextureArrayTable] ", 0) == 0 &&
                m.find(" -- affected materials keep their per-material texture bind (correct pixels, no set-pass "
                       "collapse). Raise the bucket/layer ceiling or the byte budget, or normalize texture sizes.") !=
                    std::string::npos)
                ++n;
        return n;
    }
    static inline std::vector<uint32_t> freed;
    static inline int refreshes = 0;
};

// Layer SLICE of the bound array at the pixel's texel (point sampling, level LEVEL).
const char* kSampleLayer = R"(
Texture2DArray g_Array;
SamplerState g_Sampler;
cbuffer Slice { float4 g_Slice; };
float4 PSMain(float4 pos : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET {
    return g_Array.SampleLevel(g_Sampler, float3(uv, g_Slice.x), g_Slice.y);
}
)";

std::vector<uint8_t> SampleLayer(ITextureView* array, uint32_t layer, uint32_t level, uint32_t w, uint32_t h,
                                 std::string& error) {
    RefCntAutoPtr<ISampler> sampler = PointSampler();
    const float slice[4] = {float(layer), float(level), 0, 0};
    BufferDesc bd;
    bd.Name = "slice";
    bd.Size = sizeof(slice);
    bd.BindFlags = BIND_UNIFORM_BUFFER;
    bd.Usage = USAGE_IMMUTABLE;
    BufferData data{slice, sizeof(slice)};
    RefCntAutoPtr<IBuffer> cb;
    RenderDevice()->CreateBuffer(bd, &data, &cb);
    Drawn d = DrawPixelShader(kSampleLayer, {}, w, h, [&](IShaderResourceBinding* srb) {
        if (!cb || !array) return false;
        srb->GetVariableByName(SHADER_TYPE_PIXEL, "g_Sampler")->Set(sampler);
        srb->GetVariableByName(SHADER_TYPE_PIXEL, "g_Array")->Set(array);
        srb->GetVariableByName(SHADER_TYPE_PIXEL, "Slice")->Set(cb);
        return true;
    });
    error = d.error;
    return d.pixels;
}

void ExpectLayerHolds(ITextureView* array, uint32_t layer, uint32_t seed, uint32_t w, uint32_t h, uint32_t level = 0) {
    std::string error;
    const std::vector<uint8_t> px = SampleLayer(array, layer, level, w, h, error);
    ASSERT_TRUE(error.empty()) << error;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            ASSERT_EQ(PixelAt(px, size_t(y) * w + x), PatternTexel(x, y, seed, level))
                << "layer " << layer << " level " << level << " texel " << x << "," << y;
}

TEST_F(TextureArrayTableTest, RouteCheckDecidesOnceADeviceExists) {
    EXPECT_TRUE(TextureArrayTable::IsActive());
    EXPECT_EQ(TextureArrayTable::Instance().EnableState(), 1);
    ::setenv("QUORVANE_TEXTURE_ROUTE", "permaterial", 1);
    TextureRoute();
    // Asked from several threads at once: every answer is false, the state stays decided.
    std::vector<std::thread> threads;
    std::atomic<int> trues{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 1000; ++k)
                if (TextureArrayTable::IsActive()) ++trues;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(trues.load(), 0);
    EXPECT_EQ(TextureArrayTable::Instance().EnableState(), 1);
    auto tex = PatternTexture(4, 4, 1);
    EXPECT_EQ(TextureArrayTable::Instance().Place(tex.get()), 0u);
    EXPECT_EQ(TextureArrayTable::Instance().BucketCount(), 0u);
    for (const char* route : {"texarray", "bindless", "other"}) {
        ::setenv("QUORVANE_TEXTURE_ROUTE", route, 1);
        TextureRoute();
        EXPECT_TRUE(TextureArrayTable::IsActive()) << route;
    }
    ::unsetenv("QUORVANE_TEXTURE_ROUTE");
}

TEST_F(TextureArrayTableTest, LayersBecomeReadyAfterFlushAndGrowthCopiesEveryLayerAgain) {
    TextureArrayTable& t = TextureArrayTable::Instance();
    std::vector<std::unique_ptr<Texture>> tex;
    tex.push_back(PatternTexture(4, 4, 1));  // creation places it
    EXPECT_EQ(t.Place(tex[0].get()), 0u);
    EXPECT_EQ(t.BucketCount(), 1u);
    EXPECT_EQ(t.LayerCapacity(0), 4u);
    EXPECT_EQ(t.ArrayView(0), nullptr);
    t.Flush();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(t.Place(tex[0].get()), 1u);
    ASSERT_NE(t.ArrayView(0), nullptr);
    EXPECT_EQ(t.ArrayView(0)->GetTexture()->GetDesc().ArraySize, 4u);
    for (uint32_t seed = 2; seed <= 3; ++seed) tex.push_back(PatternTexture(4, 4, seed));
    t.Flush();
    EXPECT_EQ(t.Place(tex[2].get()), 3u);
    EXPECT_EQ(t.LayerCapacity(0), 4u);
    ITextureView* first = t.ArrayView(0);
    RefCntAutoPtr<ITextureView> keep(first);

    tex.push_back(PatternTexture(4, 4, 4));  // layer 4 does not fit 4 slices
    EXPECT_EQ(t.LayerCapacity(0), 6u);
    EXPECT_FALSE(t.IsLayerReady(0, 4));
    EXPECT_EQ(t.Place(tex[3].get()), 0u);
    t.Flush();
    EXPECT_NE(t.ArrayView(0), first);
    EXPECT_EQ(t.ArrayView(0)->GetTexture()->GetDesc().ArraySize, 6u);
    for (uint32_t layer = 1; layer <= 4; ++layer) {
        EXPECT_EQ(t.Place(tex[layer - 1].get()), layer);
        ExpectLayerHolds(t.ArrayView(0), layer, layer, 4, 4);
    }
    ITextureView* out[8] = {};
    ASSERT_EQ(t.TakeRetired(out, 8), 1u);
    EXPECT_EQ(out[0], first);
    const auto refs = first->GetReferenceCounters()->GetNumStrongRefs();
    EXPECT_EQ(t.TakeRetired(out, 8), 0u);  // releases what the first call handed out
    EXPECT_EQ(first->GetReferenceCounters()->GetNumStrongRefs(), refs - 1);
}

TEST_F(TextureArrayTableTest, EveryMipLevelIsCopiedIntoItsLayer) {
    TextureArrayTable& t = TextureArrayTable::Instance();
    auto a = PatternTexture(8, 8, 11, 4);
    auto b = PatternTexture(8, 8, 12, 4);
    t.Flush();
    ASSERT_EQ(t.Place(b.get()), 2u);
    for (uint32_t level = 0; level < 4; ++level) {
        const uint32_t side = 8 >> level;
        ExpectLayerHolds(t.ArrayView(0), 1, 11, side, side, level);
        ExpectLayerHolds(t.ArrayView(0), 2, 12, side, side, level);
    }
}

TEST_F(TextureArrayTableTest, GrowthSequenceAndTheLayerCeiling) {
    TextureArrayTable& t = TextureArrayTable::Instance();
    std::vector<std::unique_ptr<Texture>> tex;
    std::vector<uint32_t> capacities;
    for (uint32_t i = 0; i < 127; ++i) {
        tex.push_back(SolidTexture(1, 1, 0x000000FFu | i << 8));
        if (capacities.empty() || capacities.back() != t.LayerCapacity(0)) capacities.push_back(t.LayerCapacity(0));
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{4, 6, 9, 13, 19, 28, 42, 63, 94, 128}));
    EXPECT_EQ(FallbackLines(), 0);
    tex.push_back(SolidTexture(1, 1, 0xFFFFFFFF));
    EXPECT_EQ(t.Place(tex.back().get()), 0u);
    EXPECT_TRUE(QvTest::LogHas(
        "[WARN] [TextureArrayTable] a shape bucket hit its 128-layer ceiling -- affected materials keep their "
        "per-material texture bind (correct pixels, no set-pass collapse). Raise the bucket/layer ceiling or the byte "
        "budget, or normalize texture sizes."));
    t.Flush();
    EXPECT_EQ(t.Place(tex[126].get()), 127u);
    EXPECT_EQ(t.Place(tex[127].get()), 0u);

    // A 17th shape is refused too, without a second line.
    std::vector<std::unique_ptr<Texture>> shapes;
    for (uint32_t w = 2; w <= 17; ++w) shapes.push_back(SolidTexture(w, 1, 0x102030FF));
    EXPECT_EQ(t.BucketCount(), 16u);
    EXPECT_EQ(t.Place(shapes.back().get()), 0u);
    EXPECT_EQ(FallbackLines(), 1);
}

TEST_F(TextureArrayTableTest, SeventeenthShapeWarnsFirst) {
    TextureArrayTable& t = TextureArrayTable::Instance();
    std::vector<std::unique_ptr<Texture>> shapes;
    for (uint32_t w = 1; w <= 17; ++w) shapes.push_back(SolidTexture(w, 1, 0x102030FF));
    EXPECT_EQ(t.BucketCount(), 16u);
    EXPECT_EQ(t.Place(shapes.back().get()), 0u);
    EXPECT_TRUE(QvTest::LogHas(
        "[WARN] [TextureArrayTable] all 16 shape buckets are in use and this texture's width/height/format/mips "
        "matches none -- affected materials keep their per-material texture bind (correct pixels, no set-pass "
        "collapse). Raise the bucket/layer ceiling or the byte budget, or normalize texture sizes."));
    EXPECT_EQ(FallbackLines(), 1);
}

TEST_F(TextureArrayTableTest, ByteBudgetRefusesTheNinthLargeTexture) {
    const ArrayShape big{2048, 2048, uint32_t(TEX_FORMAT_RGBA8_UNORM), 12, 4};
    EXPECT_EQ(TextureArrayTable::BucketBytes(big, 1), 22369620u);
    EXPECT_EQ(TextureArrayTable::BucketBytes(big, 9), 201326580u);
    EXPECT_EQ(TextureArrayTable::BucketBytes(big, 13), 290805060u);
    TextureArrayTable& t = TextureArrayTable::Instance();
    TextureDesc d;
    d.Name = "large";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = d.Height = 2048;
    d.MipLevels = 12;
    d.Format = TEX_FORMAT_RGBA8_UNORM;
    d.BindFlags = BIND_SHADER_RESOURCE;
    std::vector<std::unique_ptr<Texture>> tex;
    for (int i = 0; i < 8; ++i) {
        tex.push_back(AdoptedTexture(d, nullptr));
        ASSERT_TRUE(tex.back());
    }
    EXPECT_EQ(t.LayerCapacity(0), 9u);
    EXPECT_EQ(FallbackLines(), 0);
    tex.push_back(AdoptedTexture(d, nullptr));
    ASSERT_TRUE(tex.back());
    EXPECT_EQ(t.Place(tex.back().get()), 0u);
    EXPECT_EQ(t.LayerCapacity(0), 9u);
    EXPECT_TRUE(QvTest::LogHas(
        "[WARN] [TextureArrayTable] growing a shape bucket would exceed the 256 MB array-texture budget -- affected "
        "materials keep their per-material texture bind (correct pixels, no set-pass collapse). Raise the "
        "bucket/layer ceiling or the byte budget, or normalize texture sizes."));
    EXPECT_EQ(FallbackLines(), 1);
    EXPECT_EQ(t.LayerCount(0), 8u);  // the refused texture's layer went back
    tex.pop_back();
    EXPECT_TRUE(freed.empty());
}

TEST_F(TextureArrayTableTest, BlockCompressedTexturesAreRefusedWithOneWarning) {
    TextureArrayTable& t = TextureArrayTable::Instance();
    ASSERT_TRUE(RenderDevice()->IsTextureFormatSupported(TEX_FORMAT_BC1_UNORM, BIND_SHADER_RESOURCE, 1))
        << "lavapipe samples BC1";
    TextureDesc d;
    d.Name = "bc1";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = d.Height = 4;
    d.Format = TEX_FORMAT_BC1_UNORM;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.Usage = USAGE_IMMUTABLE;
    const uint8_t block[8] = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
    TextureSubResData sub;
    sub.pData = block;
    sub.Stride = 8;
    TextureData data;
    data.pSubResources = &sub;
    data.NumSubresources = 1;
    auto a = AdoptedTexture(d, &data);
    auto b = AdoptedTexture(d, &data);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(t.Place(a.get()), 0u);
    EXPECT_EQ(t.Place(b.get()), 0u);
    EXPECT_EQ(t.BucketCount(), 0u);
    EXPECT_EQ(QvTest::LogCount(
                  "[WARN] [TextureArrayTable] a block-compressed texture cannot be bucketed yet -- the byte budget and "
                  "the layer copy both assume an uncompressed layout. It keeps its per-material texture bind (correct "
                  "pixels, no set-pass collapse); supporting it needs block-aware bytes AND block-aware mip "
                  "dimensions."),
              1);
    EXPECT_EQ(FallbackLines(), 0);
}

TEST_F(TextureArrayTableTest, ForgetNotifiesTheLayerAndTheLayerIsReused) {
    TextureArrayTable& t = TextureArrayTable::Instance();
    auto a = PatternTexture(4, 4, 1);
    auto b = PatternTexture(4, 4, 2);
    auto other = PatternTexture(8, 8, 3);
    t.Flush();
    EXPECT_EQ(t.Place(other.get()), (1u << 16) | 1u);
    const uint32_t before = t.Revision();
    b.reset();  // destruction forgets it
    EXPECT_EQ(freed, std::vector<uint32_t>{2});
    EXPECT_EQ(t.Revision(), before + 1);
    other.reset();
    EXPECT_EQ(freed, (std::vector<uint32_t>{2, (1u << 16) | 1u}));
    auto c = PatternTexture(4, 4, 4);
    t.Flush();
    EXPECT_EQ(t.Place(c.get()), 2u);
    ExpectLayerHolds(t.ArrayView(0), 2, 4, 4, 4);
    ExpectLayerHolds(t.ArrayView(0), 1, 1, 4, 4);
}

TEST_F(TextureArrayTableTest, RefreshRecopiesAndAShapeChangeMovesBuckets) {
    TextureArrayTable& t = TextureArrayTable::Instance();
    auto a = PatternTexture(4, 4, 1);
    t.Flush();
    ASSERT_EQ(t.Place(a.get()), 1u);
    // New contents of the same shape: the layer stays ready and is copied again.
    std::vector<uint8_t> texels(4 * 4 * 4);
    for (size_t i = 0; i < 16; ++i) {
        const uint32_t c = PatternTexel(uint32_t(i % 4), uint32_t(i / 4), 9);
        texels[i * 4] = uint8_t(c >> 24), texels[i * 4 + 1] = uint8_t(c >> 16), texels[i * 4 + 2] = uint8_t(c >> 8),
        texels[i * 4 + 3] = uint8_t(c);
    }
    Texture::MipSpan span{texels.data(), texels.size()};
    ASSERT_TRUE(a->CreateCooked(4, 4, 0, &span, 1));
    EXPECT_EQ(t.Place(a.get()), 1u);
    t.Flush();
    ExpectLayerHolds(t.ArrayView(0), 1, 9, 4, 4);
    // A different shape: forgotten in the old bucket, placed in a new one.
    std::vector<uint8_t> wide(8 * 4 * 4, 0x7F);
    Texture::MipSpan wideSpan{wide.data(), wide.size()};
    ASSERT_TRUE(a->CreateCooked(8, 4, 0, &wideSpan, 1));
    EXPECT_EQ(freed, std::vector<uint32_t>{1});
    EXPECT_EQ(t.BucketCount(), 2u);
    t.Flush();
    EXPECT_EQ(t.Place(a.get()), (1u << 16) | 1u);
}

// A plain model: buckets in order of first shape, per bucket a layer count and a stack of
// freed layers.
TEST_F(TextureArrayTableTest, RandomCreateAndDestroyMatchesAPlainModel) {
    TextureArrayTable& t = TextureArrayTable::Instance();
    struct ModelBucket {
        uint32_t w, h, length = 1;
        std::vector<uint32_t> stack;
    };
    std::vector<ModelBucket> buckets;
    std::map<const Texture*, uint32_t> id, colour;
    std::vector<std::unique_ptr<Texture>> live;
    std::mt19937 rng(45);
    const uint32_t shapes[][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}};
    for (int step = 0; step < 300; ++step) {
        if (live.empty() || rng() % 3 != 0) {
            const auto& sh = shapes[rng() % 4];
            uint32_t b = 0;
            while (b < buckets.size() && (buckets[b].w != sh[0] || buckets[b].h != sh[1])) ++b;
            if (b == buckets.size()) buckets.push_back(ModelBucket{sh[0], sh[1], 1, {}});
            ModelBucket& m = buckets[b];
            uint32_t layer = 0;
            if (!m.stack.empty()) layer = m.stack.back(), m.stack.pop_back();
            else if (m.length < 128) layer = m.length++;
            const uint32_t c = 0x000000FFu | uint32_t(step) << 8;
            live.push_back(SolidTexture(sh[0], sh[1], c));
            id[live.back().get()] = layer ? b << 16 | layer : 0;
            colour[live.back().get()] = c;
        } else {
            const size_t k = rng() % live.size();
            const uint32_t gone = id[live[k].get()];
            id.erase(live[k].get());
            freed.clear();
            live.erase(live.begin() + long(k));
            if (gone) {
                buckets[gone >> 16].stack.push_back(gone & 0xFFFF);
                ASSERT_EQ(freed, std::vector<uint32_t>{gone}) << "step " << step;
            } else {
                ASSERT_TRUE(freed.empty()) << "step " << step;
            }
        }
        if (step % 7 == 0) {
            t.Flush();
            for (const auto& x : live) ASSERT_EQ(t.Place(x.get()), id[x.get()]) << "step " << step;
        }
    }
    EXPECT_EQ(t.BucketCount(), buckets.size());
    t.Flush();
    for (size_t i = 0; i < live.size(); i += 9) {
        const uint32_t at = id[live[i].get()];
        std::string error;
        const std::vector<uint8_t> px = SampleLayer(t.ArrayView(at >> 16), at & 0xFFFF, 0, 1, 1, error);
        ASSERT_TRUE(error.empty()) << error;
        EXPECT_EQ(PixelAt(px, 0), colour[live[i].get()]) << "texture " << i;
    }
}

TEST_F(TextureArrayTableTest, DisabledUploadsWaitAndReenablingRebuilds) {
    TextureArrayTable& t = TextureArrayTable::Instance();
    t.SetEnabled(false);
    auto a = PatternTexture(4, 4, 5);
    t.Flush();
    EXPECT_EQ(t.Place(a.get()), 0u);
    EXPECT_EQ(t.ArrayView(0), nullptr);
    t.SetEnabled(true);
    t.Flush();
    EXPECT_EQ(t.Place(a.get()), 1u);
    ITextureView* first = t.ArrayView(0);
    t.SetEnabled(false);
    t.SetEnabled(true);
    t.Flush();
    EXPECT_NE(t.ArrayView(0), first);
    ExpectLayerHolds(t.ArrayView(0), 1, 5, 4, 4);
    ITextureView* out[8] = {};
    EXPECT_EQ(t.TakeRetired(out, 8), 1u);
    EXPECT_EQ(t.TakeRetired(nullptr, 8), 0u);
}

}  // namespace
