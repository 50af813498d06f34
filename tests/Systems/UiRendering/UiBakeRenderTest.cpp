// The bake render pass: the staging columns, the read-back conversions (against a Python
// model and IEEE binary16), page encoding decoded back with stb_image, and panels drawn on
// lavapipe with the validation layer on through the live instance builder and the UiScreen
// pipeline (run once with an sRGB RGBA8 scene colour and once with RGBA16F).
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Support/EngineTestSupport.h"
#include "Ui/Bake/UiBake.h"
#include "Systems/UiRendering/UiBakeRender.h"
#include "Systems/UiRendering/UiScreenRendering.h"
#include "Ui/DisplayLayers/UiDisplayLayers.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GpuTestFixture.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SceneMsaa.h"
#include "graphics/SharedResources.h"
#include "graphics/UiPipelines/UiPipelines.h"

namespace {
using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;

// The layout matches the r, g, b, a byte order of the read-back texels on a little-endian host,
// which lets At return a number that compares directly with this one.
uint32_t Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// A solid, active, static element box in canvas pixels.
UiBakeElement Box(uint64_t id, uint64_t parent, uint8_t depth, float x, float y, float w, float h, uint32_t tint) {
    // Fields not set here keep the defaults of UiBakeElement; a test that needs a corner, a
    // rotation or a state changes the element afterwards.
    UiBakeElement e;
    e.entity = id;
    e.parent = parent;
    e.depth = depth;
    e.rx = x, e.ry = y, e.rw = w, e.rh = h;
    e.tint = tint;
    e.flags = 0x2;  // solid fill
    e.active = true;
    e.isStatic = true;
    return e;
}

// The request only borrows the elements, so the vector has to outlive it and must not grow while
// it is in use. The texel size is the rectangle times ss: 100 x 40 at ss 2 asks for 200 x 80.
UiBakeRenderRequest Request(const std::vector<UiBakeElement>& elements, UiBakeRect rect, uint32_t ss) {
    UiBakeRenderRequest r;
    r.canvas = 900;
    r.elements = elements.data();
    r.count = uint32_t(elements.size());
    r.rect = rect;
    r.texelW = rect.w * ss;
    r.texelH = rect.h * ss;
    return r;
}

// ---- GPU-free parts --------------------------------------------------------------------

TEST(UiBakeStaging, ColumnsAreTheSnapshotsRelativeToTheUnionRectangle) {
    std::vector<UiBakeElement> els = {Box(7, 3, 1, 10, 20, 100, 40, Rgba(1, 2, 3, 4)),
                                      Box(9, 7, 2, 60, -20, 50, 80, Rgba(5, 6, 7, 8))};
    // The second element gives the columns checked below values of its own, negative ones among
    // them, so a column that is skipped or filled from the wrong field shows up.
    els[1].vel0 = 1.5f, els[1].vel1 = -2.0f;
    els[1].rot = 16384, els[1].pvx = 12, els[1].pvy = 200, els[1].z = -3, els[1].flags = 0x28;
    els[1].sprite = 44, els[1].slice = 0x01020304u, els[1].corner = 6;
    els[1].hiddenByState = true;
    els[1].active = false;
    UiBakeStagingColumns s;
    UiBake::BuildStagingColumns(Request(els, {10, 20, 100, 40}, 1), s);
    ASSERT_EQ(s.entityId.size(), 2u);
    EXPECT_EQ(s.entityId, (std::vector<uint64_t>{7, 9}));
    EXPECT_EQ(s.parent, (std::vector<uint64_t>{3, 7}));
    EXPECT_EQ(s.canvas, (std::vector<uint64_t>{900, 900}));
    // Fractions 0, 1 and 0.5 of the rectangle; -1 and 2 sides are the packing's ends.
    EXPECT_EQ(s.rx, (std::vector<uint16_t>{21845, 32768}));
    // For the second element y is (-20 - 20) / 40 = -1, which packs to 0, and its height 80 / 40 =
    // 2 packs to 65535. Its x, (60 - 10) / 100 = 0.5, gives 32767.5 and rounds up to 32768.
    EXPECT_EQ(s.ry, (std::vector<uint16_t>{21845, 0}));
    EXPECT_EQ(s.rw, (std::vector<uint16_t>{43690, 32768}));
    EXPECT_EQ(s.rh, (std::vector<uint16_t>{43690, 65535}));
    EXPECT_EQ(s.vel0[1], 1.5f);
    EXPECT_EQ(s.vel1[1], -2.0f);
    EXPECT_EQ(s.rot[1], 16384);
    EXPECT_EQ(s.pvx[1], 12);
    EXPECT_EQ(s.pvy[1], 200);
    EXPECT_EQ(s.z[1], -3);
    EXPECT_EQ(s.depth, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(s.flags, (std::vector<uint16_t>{0x2, 0x28}));
    EXPECT_EQ(s.tint, (std::vector<uint32_t>{Rgba(1, 2, 3, 4), Rgba(5, 6, 7, 8)}));
    EXPECT_EQ(s.sprite[1], 44u);
    EXPECT_EQ(s.slice[1], 0x01020304u);
    EXPECT_EQ(s.corner[1], 6);
    // Hidden by state becomes 16 in the state column and inactive becomes tag 0. Such an element
    // still gets its row: staging copies the snapshot and leaves the culling to later steps.
    EXPECT_EQ(s.state, (std::vector<uint8_t>{0, 16}));
    EXPECT_EQ(s.tags, (std::vector<uint64_t>{1, 0}));

    // A rectangle without width or height packs 21845 on that axis.
    UiBake::BuildStagingColumns(Request(els, {10, 20, 0, 0}, 1), s);
    // There is nothing to divide by here, so every fraction counts as 0. The columns still hold
    // two entries, which shows that a second call replaces the earlier rows instead of appending
    // to them.
    EXPECT_EQ(s.rx, (std::vector<uint16_t>{21845, 21845}));
    EXPECT_EQ(s.rh, (std::vector<uint16_t>{21845, 21845}));
    // No elements: every array empty.
    UiBakeRenderRequest none;
    // The columns still hold two rows from the call before, so an empty request has to clear them
    // and not just return.
    UiBake::BuildStagingColumns(none, s);
    EXPECT_TRUE(s.entityId.empty() && s.tags.empty() && s.rx.empty());
}

TEST(UiBakeReadback, HalfToFloatFollowsBinary16) {
    struct Case {
        uint16_t half;
        float want;
    };
    // Every finite binary16 value fits a float exactly, so the results are compared without a
    // tolerance. For 0x7BFF the exponent gives 2^15 and the full mantissa 2 - 2^-10, together
    // 65504.
    const Case cases[] = {
        {0x0000, 0.0f},
        {0x0001, std::ldexp(1.0f, -24)},           // smallest subnormal
        {0x0200, std::ldexp(1.0f, -15)},           // a subnormal
        {0x03FF, std::ldexp(1023.0f, -24)},        // largest subnormal
        {0x0400, std::ldexp(1.0f, -14)},           // smallest normal
        {0x3800, 0.5f},
        {0x3C00, 1.0f},
        {0x3C01, 1.0f + std::ldexp(1.0f, -10)},
        {0xC000, -2.0f},
        {0x7BFF, 65504.0f},
        {0x8001, -std::ldexp(1.0f, -24)},
        {0x7C00, INFINITY},
        {0xFC00, -INFINITY},
    };
    for (const Case& c : cases) EXPECT_EQ(HalfToFloat(c.half), c.want) << std::hex << c.half;
    // Negative zero compares equal to zero, so its sign has to be checked separately.
    EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)) && HalfToFloat(0x8000) == 0.0f);
    // NaN never equals itself, hence isnan instead of a table row. The patterns cover both signs
    // and the smallest payload, 0x7C01, which is one bit away from infinity.
    for (uint16_t nan : {0x7E00, 0x7C01, 0x7FFF, 0xFE00, 0xFC01}) EXPECT_TRUE(std::isnan(HalfToFloat(nan))) << std::hex << nan;
}

TEST(UiBakeReadback, ConvertHalfTexelAndUnpremultiplyCases) {
    struct HalfCase {
        uint16_t in[4];
        uint8_t want[4];
    };
    const HalfCase halves[] = {
        {{0x3C00, 0, 0, 0x3C00}, {255, 0, 0, 255}},
        {{0x3800, 0, 0, 0x3800}, {255, 0, 0, 128}},        // half-transparent red: straight, not dark
        {{0x3400, 0x3400, 0, 0x3800}, {188, 188, 0, 128}},  // 0.5 linear under alpha 0.5: sRGB 188
        {{0x3C00, 0x3C00, 0x3C00, 0x0001}, {0, 0, 0, 0}},   // an alpha that rounds to 0
        {{0x3C00, 0, 0, 0}, {0, 0, 0, 0}},
        {{0x3C00, 0, 0, 0xBC00}, {0, 0, 0, 0}},             // negative alpha
        {{0x3C00, 0, 0, 0x7E00}, {0, 0, 0, 0}},             // NaN alpha
        {{0x7C00, 0x7E00, 0xBC00, 0x7C00}, {255, 0, 0, 255}},  // infinite alpha and red, NaN and negative
        {{0x0001, 0, 0, 0x3C00}, {0, 0, 0, 255}},           // 2^-24 x 12.92 x 255 stays below a half
        {{0x4000, 0, 0, 0x4000}, {255, 0, 0, 255}},         // alpha above 1 divides by 1
    };
    for (const HalfCase& c : halves) {
        // Input is premultiplied linear colour, output straight sRGB bytes. In the third case 0.25
        // is divided by alpha 0.5 to give 0.5 linear, which encodes to 187.5 and rounds to 188,
        // while alpha becomes 127.5 and rounds to 128.
        const std::array<uint8_t, 4> got = UiBake::ConvertHalfTexel(c.in);
        // Converted to int so that a failure prints numbers and not characters.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(int(got[k]), int(c.want[k])) << std::hex << c.in[0] << " " << c.in[3] << " channel " << k;
    }

    struct ByteCase {
        uint8_t in[4];
        bool srgb;
        uint8_t want[4];
    };
    // Without sRGB the bytes are divided directly: 64 x 255 / 128 is 127.5 and rounds to 128, and
    // 200 goes past the top and is held at 255. With sRGB the division happens in linear light:
    // 188 decodes to about 0.503, and over alpha 0.502 that is just above 1, so 255.
    const ByteCase bytes[] = {
        {{64, 32, 0, 128}, false, {128, 64, 0, 128}},
        {{128, 200, 1, 128}, false, {255, 255, 2, 128}},
        {{188, 0, 0, 128}, true, {255, 0, 0, 128}},
        {{9, 9, 9, 0}, true, {0, 0, 0, 0}},
        {{9, 9, 9, 0}, false, {0, 0, 0, 0}},
        {{200, 100, 50, 255}, true, {200, 100, 50, 255}},
    };
    for (const ByteCase& c : bytes) {
        uint8_t t[4];
        // Unpremultiply works in place, so it gets a copy and the table stays as it was.
        std::memcpy(t, c.in, 4);
        UiBake::Unpremultiply(t, 1, c.srgb);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(int(t[k]), int(c.want[k])) << int(c.in[0]) << " srgb " << c.srgb << " channel " << k;
    }
}

TEST(UiBakeReadback, ConversionsMatchThePythonModelExactly) {
    // The fixed seed brings a failing texel back on the next run with the same standard library.
    std::mt19937 rng(20261217);
    std::vector<std::array<uint16_t, 4>> halves;
    const uint16_t special[] = {0x0000, 0x0001, 0x03FF, 0x0400, 0x1C00, 0x2E66, 0x3400, 0x3800, 0x3A00,
                                0x3BFF, 0x3C00, 0x3C01, 0x4000, 0x7BFF, 0x7C00, 0x7E00, 0x8001, 0xBC00, 0xFC00};
    // Pairs each special alpha with each special channel value, 19 x 19 = 361 texels. The second
    // channel is the first with its sign flipped, so negative input is covered at every alpha.
    for (uint16_t a : special)
        for (uint16_t c : special) halves.push_back({c, uint16_t(c ^ 0x8000), uint16_t(c >> 1), a});
    std::uniform_int_distribution<uint32_t> any(0, 0xFFFF), unit(0, 0x3C00);
    for (int i = 0; i < 4000; ++i) {
        // The range 0 to 0x3C00 holds the half patterns from 0.0 to 1.0. Positive halves sort like
        // their integers, so taking a channel modulo a + 1 keeps it at or below alpha; the + 1
        // also avoids a modulo by zero when alpha is 0.
        const uint16_t a = uint16_t(unit(rng));
        // Mostly premultiplied texels (channels up to alpha), some of every bit pattern.
        if (i % 4 == 0)
            halves.push_back({uint16_t(any(rng)), uint16_t(any(rng)), uint16_t(any(rng)), uint16_t(any(rng))});
        else
            halves.push_back({uint16_t(unit(rng) % (a + 1u)), uint16_t(unit(rng) % (a + 1u)), uint16_t(unit(rng) % (a + 1u)), a});
    }
    const auto dir = std::filesystem::temp_directory_path();
    // The process id keeps test processes running side by side from sharing a file.
    const std::string in = (dir / ("qv-bake-model-in-" + std::to_string(::getpid()))).string();
    const std::string out = (dir / ("qv-bake-model-out-" + std::to_string(::getpid()))).string();
    {
        // The stream lives in a block of its own so that it is flushed and closed before the model
        // opens the file.
        std::ofstream f(in);
        for (const auto& h : halves) f << std::hex << h[0] << ' ' << h[1] << ' ' << h[2] << ' ' << h[3] << '\n';
    }
    const std::string cmd = std::string("/usr/bin/python3 ") + QV_BAKE_READBACK_MODEL + " '" + in + "' '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(out);
    ASSERT_TRUE(f.good()) << "the model wrote no " << out;
    // Hands out the model's texels strictly in file order. The checks below must therefore run in
    // the order the model writes: all byte texels without sRGB, all with it, then the halves. It
    // reads ints because a uint8_t would be read as a single character, and returns false once the
    // output runs out.
    auto next = [&f](uint8_t want[4]) {
        int v[4] = {-1, -1, -1, -1};
        f >> v[0] >> v[1] >> v[2] >> v[3];
        for (int k = 0; k < 4; ++k) want[k] = uint8_t(v[k]);
        return bool(f);
    };
    uint32_t straightened = 0;
    for (bool srgb : {false, true}) {
        std::vector<uint8_t> texels;
        // Covers every pair of channel value and alpha, 65536 texels per setting. Multiplying by
        // 37, an odd number, only reorders the 256 values, so the third channel also meets every
        // value at every alpha.
        for (int a = 0; a < 256; ++a)
            for (int v = 0; v < 256; ++v)
                texels.insert(texels.end(), {uint8_t(v), uint8_t(255 - v), uint8_t((v * 37) & 255), uint8_t(a)});
        // The conversion overwrites its input, and the failure text and the count below both need
        // the original texel.
        const std::vector<uint8_t> before = texels;
        UiBake::Unpremultiply(texels.data(), texels.size() / 4, srgb);
        for (size_t i = 0; i < texels.size() / 4; ++i) {
            uint8_t want[4];
            ASSERT_TRUE(next(want)) << "model output ended early";
            ASSERT_EQ(std::memcmp(want, &texels[i * 4], 4), 0)
                << "srgb " << srgb << " texel " << int(before[i * 4]) << "," << int(before[i * 4 + 1]) << ","
                << int(before[i * 4 + 2]) << "," << int(before[i * 4 + 3]) << ": got " << int(texels[i * 4]) << ","
                << int(texels[i * 4 + 1]) << "," << int(texels[i * 4 + 2]) << " want " << int(want[0]) << ","
                << int(want[1]) << "," << int(want[2]);
            // Counts the texels that the conversion changed, over both settings. If most came
            // through unaltered, the comparison would prove little, and the check after the loop
            // catches that.
            straightened += std::memcmp(&before[i * 4], &texels[i * 4], 4) != 0;
        }
    }
    EXPECT_GT(straightened, 60000u) << "the cases hardly exercise the division";
    for (const auto& h : halves) {
        uint8_t want[4];
        ASSERT_TRUE(next(want)) << "model output ended early";
        const std::array<uint8_t, 4> got = UiBake::ConvertHalfTexel(h.data());
        ASSERT_EQ(std::memcmp(want, got.data(), 4), 0)
            << std::hex << h[0] << " " << h[1] << " " << h[2] << " " << h[3] << std::dec << ": got " << int(got[0])
            << "," << int(got[1]) << "," << int(got[2]) << "," << int(got[3]) << " want " << int(want[0]) << ","
            << int(want[1]) << "," << int(want[2]) << "," << int(want[3]);
    }
    // A failed ASSERT above returns before this point, so both files remain for inspection after a
    // mismatch.
    std::remove(in.c_str());
    std::remove(out.c_str());
}

TEST(UiBakeEncode, PagesEncodeAsPngThatDecodesBack) {
    const uint32_t w = 5, h = 3;
    std::vector<uint8_t> px(w * h * 4);
    // Stepping by 29, which is odd, makes all 60 bytes different. A swapped channel or row
    // therefore cannot decode to the same picture, and the unequal sides expose an exchanged width
    // and height.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 29 + 7);
    // The output and the message start with leftovers, to show that a successful call replaces the
    // one and clears the other.
    std::vector<uint8_t> png = {1, 2, 3};
    std::string message = "stale";
    ASSERT_TRUE(UiBake::EncodePage(px.data(), w, h, png, message));
    EXPECT_TRUE(message.empty());
    ASSERT_GT(png.size(), 8u);
    int dw = 0, dh = 0, channels = 0;
    unsigned char* decoded = stbi_load_from_memory(png.data(), int(png.size()), &dw, &dh, &channels, 4);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(dw, int(w));
    EXPECT_EQ(dh, int(h));
    // stb reports the channel count stored in the file even though four were requested, so this
    // proves that alpha was really written.
    EXPECT_EQ(channels, 4);
    EXPECT_EQ(std::memcmp(decoded, px.data(), px.size()), 0);
    stbi_image_free(decoded);

    struct Bad {
        const uint8_t* texels;
        uint32_t w, h;
    };
    for (const Bad& b : {Bad{nullptr, 4, 4}, Bad{px.data(), 0, 3}, Bad{px.data(), 5, 0}}) {
        // Refilled for each case, because a refused page must leave an empty output and not the
        // bytes of an earlier one.
        png = {1};
        EXPECT_FALSE(UiBake::EncodePage(b.texels, b.w, b.h, png, message));
        EXPECT_EQ(message, "the atlas page has no pixels");
        EXPECT_TRUE(png.empty());
    }
}

TEST(UiBakeRenderRefusals, NothingToBakeAndNoExtentComeFirst) {
    const std::vector<UiBakeElement> one = {Box(1, 0, 1, 0, 0, 10, 10, Rgba(255, 0, 0))};
    UiBakeRenderResult r;
    // Leftover texels stand for a result that is used again; a refusal must not let them pass for
    // a new picture.
    r.texels = {1, 2, 3};
    UiBakeRenderRequest req = Request(one, {0, 0, 10, 10}, 1);
    req.count = 0;
    EXPECT_FALSE(UiBake::RenderPanel(req, r));
    EXPECT_EQ(r.message, "nothing to bake");
    EXPECT_TRUE(r.texels.empty()) << "the result is cleared first";
    req = Request(one, {0, 0, 10, 10}, 1);
    req.elements = nullptr;
    EXPECT_FALSE(UiBake::RenderPanel(req, r));
    EXPECT_EQ(r.message, "nothing to bake");
    // One zero side is enough for a refusal, so each side is tried alone before both together. The
    // elements are valid here, which gets the request past the first check.
    for (auto [tw, th] : {std::pair<uint32_t, uint32_t>{0, 10}, {10, 0}, {0, 0}}) {
        req = Request(one, {0, 0, 10, 10}, 1);
        req.texelW = tw, req.texelH = th;
        EXPECT_FALSE(UiBake::RenderPanel(req, r));
        EXPECT_EQ(r.message, "the bake target has no extent");
        EXPECT_FALSE(r.ok);
    }
}

// ---- On lavapipe ---------------------------------------------------------------------

class UiBakeRenderGpu : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() {
        release = &ReleaseAll;
        QvGfxTest::DeviceSuite::Start(2, QV_GRAPHICS_SHADER_ROOT);
        Graphics::InstallUiAndTwoDimensionalFamilies();
    }
    static void TearDownTestSuite() { StopDevice(); }
    static void ReleaseAll() { Psc::ReleaseEverything(); }
    void SetUp() override {
        GpuFixture::SetUp();
        Graphics::SetRenderProfile(0);
        Graphics::SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        // The cache and the UI pipeline flags are cleared before anything is built, so each test
        // starts from the same set of pipelines, whatever an earlier one added or dropped.
        Psc::Detail::ResetForTesting();
        Graphics::Detail::ResetUiPipelineFlagsForTesting();
        Psc::CreateConstantBuffers();
        Psc::BuildFamilies(Graphics::kFeatureScreenUi);
        ASSERT_NE(Psc::GetPSO(Graphics::PipelineType::UiScreen), nullptr);
    }
    void TearDown() override {
        // The cache lets go of its pipelines before the base fixture takes down its part.
        Psc::Detail::ResetForTesting();
        GpuFixture::TearDown();
    }

    // Rows are packed without padding, width x 4 bytes each. The caller keeps x and y inside the
    // picture; nothing is checked here.
    static uint32_t At(const UiBakeRenderResult& r, uint32_t x, uint32_t y) {
        uint32_t v = 0;
        std::memcpy(&v, &r.texels[(size_t(y) * r.width + x) * 4], 4);
        return v;
    }
    static std::string Hex(uint32_t v) {
        std::ostringstream s;
        s << std::hex << v;
        return s.str();
    }
};

TEST_F(UiBakeRenderGpu, AHalfTransparentRedElementReadsBackStraightAndEncodes) {
    // The panel sits at (30, 50) on its canvas; the picture starts at its corner.
    const std::vector<UiBakeElement> els = {Box(11, 0, 1, 30, 50, 16, 8, Rgba(255, 0, 0, 128))};
    UiBakeRenderRequest req = Request(els, {30, 50, 16, 8}, 1);
    req.ownTexture = true;
    UiBakeRenderResult r;
    bool ok = false;
    const std::string log = QvTest::CaptureLog([&] { ok = UiBake::RenderPanel(req, r); });
    ASSERT_TRUE(ok) << r.message;
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.message.empty());
    ASSERT_EQ(r.width, 16u);
    ASSERT_EQ(r.height, 8u);
    ASSERT_EQ(r.texels.size(), 16u * 8 * 4);
    // The element fills the target exactly, so every texel up to the edges must match. Red has to
    // stay at 255 beside alpha 128; a texel left premultiplied would carry a darker red.
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            ASSERT_EQ(At(r, x, y), Rgba(255, 0, 0, 128)) << x << "," << y << " is " << Hex(At(r, x, y));
    // The full list is compared, so the pass must log this one line and nothing else at that
    // level.
    EXPECT_EQ(QvTest::LogMessages(log, "INFO"), std::vector<std::string>{"[UiBake] rendered 1 instances in 1 draw(s) at 16x8"});

    int w = 0, h = 0, n = 0;
    unsigned char* decoded = stbi_load_from_memory(r.encoded.data(), int(r.encoded.size()), &w, &h, &n, 4);
    ASSERT_NE(decoded, nullptr) << "the own texture's PNG does not decode";
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(std::memcmp(decoded, r.texels.data(), r.texels.size()), 0);
    stbi_image_free(decoded);

    // A picture for an atlas page is not encoded here.
    req.ownTexture = false;
    // The same result object is used again, so the PNG of the first call has to be cleared and not
    // carried over.
    ASSERT_TRUE(UiBake::RenderPanel(req, r)) << r.message;
    EXPECT_TRUE(r.encoded.empty());
    EXPECT_EQ(r.texels.size(), 16u * 8 * 4);
}

TEST_F(UiBakeRenderGpu, SupersamplingDrawsTheCanvasPixelsAtTwiceTheTexels) {
    // A 100 x 40 blue panel with a green inner box 10 px in from every side, at (200, 300).
    // The panel's corners are rounded by 10 canvas pixels, which the shader measures with
    // the canvas size of the constants: 20 texels here, 10 if the texel size stood there.
    const uint32_t blue = Rgba(0, 0, 255), green = Rgba(0, 255, 0), clear = Rgba(0, 0, 0, 0);
    std::vector<UiBakeElement> els = {Box(20, 0, 1, 200, 300, 100, 40, blue), Box(21, 20, 2, 210, 310, 80, 20, green),
                                      Box(22, 20, 2, 200, 300, 5, 5, Rgba(0, 0, 0, 0))};  // invisible
    // Only the outer panel is rounded; the inner box keeps square corners, so its texels can be
    // counted exactly below.
    els[0].corner = 10;
    UiBakeRenderRequest req = Request(els, {200, 300, 100, 40}, 2);
    UiBakeRenderResult r;
    bool ok = false;
    const std::string log = QvTest::CaptureLog([&] { ok = UiBake::RenderPanel(req, r); });
    ASSERT_TRUE(ok) << r.message;
    ASSERT_EQ(r.width, 200u);
    ASSERT_EQ(r.height, 80u);
    // Three elements go in and two instances come out, because the box with zero alpha is dropped
    // before drawing.
    EXPECT_EQ(QvTest::LogMessages(log, "INFO"), std::vector<std::string>{"[UiBake] rendered 2 instances in 1 draw(s) at 200x80"});
    struct Probe {
        uint32_t x, y, want;
    };
    // The border is 10 canvas pixels: 20 texels on every side.
    const Probe probes[] = {{1, 40, blue},   {19, 40, blue},   {20, 40, green},  {179, 40, green}, {180, 40, blue},
                            {198, 40, blue}, {100, 1, blue},   {100, 78, blue},  {100, 19, blue},  {100, 20, green},
                            {100, 59, green}, {100, 60, blue}, {20, 20, green},  {179, 59, green}, {19, 19, blue},
                            {180, 60, blue}, {0, 0, clear},    {4, 4, clear},    {195, 75, clear}, {9, 9, blue},
                            {190, 70, blue}, {4, 75, clear},   {195, 4, clear}};
    // The corner points tell the two radii apart. With 20 texels the arc's centre is (20, 20), and
    // texel (4, 4) lies about 21.9 away, outside the panel; with 10 it would be blue. Texel (9,
    // 9), about 14.8 away, is inside.
    for (const Probe& p : probes) EXPECT_EQ(At(r, p.x, p.y), p.want) << p.x << "," << p.y << " is " << Hex(At(r, p.x, p.y));
    uint32_t greens = 0, other = 0;
    for (uint32_t y = 0; y < r.height; ++y)
        for (uint32_t x = 0; x < r.width; ++x) {
            const uint32_t v = At(r, x, y);
            greens += v == green;
            // Away from the rounded corners and the panel's antialiased outline every texel
            // is the panel's or the box's.
            if (y >= 20 && y < 60 && x > 0 && x + 1 < r.width) other += v != green && v != blue;
        }
    // The inner box is 80 x 20 canvas pixels, so 160 x 40 texels at ss 2. An exact count also
    // rules out a soft or shifted edge.
    EXPECT_EQ(greens, 160u * 40u);
    EXPECT_EQ(other, 0u);
    // The outline keeps the panel's colour at partial coverage: straight, not darkened.
    EXPECT_EQ(At(r, 0, 40) & 0xFFFFFFu, blue & 0xFFFFFFu) << Hex(At(r, 0, 40));
}

TEST_F(UiBakeRenderGpu, AnElementThatClipsItsChildrenClipsThemInThePicture) {
    // A white parent clipping its children holds a red child that overflows it to the
    // right and below; a sibling outside the clipping parent is drawn whole. ss 2.
    const uint32_t white = Rgba(255, 255, 255), red = Rgba(255, 0, 0), blue = Rgba(0, 0, 255), clear = 0;
    std::vector<UiBakeElement> els = {Box(50, 0, 1, 100, 100, 20, 20, white), Box(53, 0, 1, 100, 125, 30, 5, blue),
                                      Box(51, 50, 2, 110, 110, 20, 20, red)};
    // Added with |= because the solid fill bit must stay, or the parent itself would not be drawn.
    els[0].flags |= kUiFlagClipsChildren;
    UiBakeRenderResult r;
    ASSERT_TRUE(UiBake::RenderPanel(Request(els, {100, 100, 30, 30}, 2), r)) << r.message;
    ASSERT_EQ(r.width, 60u);
    struct Probe {
        uint32_t x, y, want;
    };
    const Probe probes[] = {{5, 5, white},   {19, 30, white}, {25, 25, red},   {39, 39, red},  {40, 30, clear},
                            {30, 45, clear}, {50, 48, clear}, {50, 35, clear}, {55, 55, blue}, {10, 52, blue}};
    // In texels the parent spans 0 to 39 and the child would span 20 to 59 on both axes. Red must
    // end at 39, so (40, 30) and (30, 45) are clear although the child covers them. The sibling
    // fills rows 50 to 59 over the full width.
    for (const Probe& p : probes) EXPECT_EQ(At(r, p.x, p.y), p.want) << p.x << "," << p.y << " is " << Hex(At(r, p.x, p.y));
}

TEST_F(UiBakeRenderGpu, TargetsThePipelineWasNotBuiltForAreRefused) {
    const char* mismatch = "the bake framebuffer is not the target the UiScreen pipeline was built for";
    Graphics::FrameBuffer fb;
    fb.Create(8, 8, 0, true);
    ASSERT_TRUE(fb.sceneColorRtv);
    // A null return means that the target fits; otherwise the function returns the text of the
    // refusal.
    EXPECT_EQ(UiBake::CheckUiScreenTarget(fb), nullptr) << "a fresh frame buffer is the pipeline's target";

    // Each case changes one thing about the target; each is refused.
    auto texture = [](Graphics::TEXTURE_FORMAT format) {
        Graphics::TextureDesc d;
        d.Name = "bake mismatch target";
        d.Type = Graphics::RESOURCE_DIM_TEX_2D;
        d.Width = d.Height = 8;
        d.Format = format;
        d.BindFlags = Graphics::BIND_RENDER_TARGET | Graphics::BIND_SHADER_RESOURCE;
        Graphics::RefCntAutoPtr<Graphics::ITexture> t;
        Graphics::RenderDevice()->CreateTexture(d, nullptr, &t);
        return t;
    };
    // The scene colour format depends on the run, so the mismatching one is chosen as whichever of
    // the two is not in use.
    const Graphics::TEXTURE_FORMAT other = Graphics::SceneColorFormat() == Graphics::TEX_FORMAT_RGBA16_FLOAT
                                               ? Graphics::TEX_FORMAT_RGBA8_UNORM
                                               : Graphics::TEX_FORMAT_RGBA16_FLOAT;
    {
        auto t = texture(other);
        ASSERT_TRUE(t);
        // Keeps a reference to the real view while the member points elsewhere. Without it the
        // assignment could drop the last reference, and there would be nothing to put back.
        Graphics::RefCntAutoPtr<Graphics::ITextureView> keep = fb.sceneColorRtv;
        fb.sceneColorRtv = t->GetDefaultView(Graphics::TEXTURE_VIEW_RENDER_TARGET);
        EXPECT_STREQ(UiBake::CheckUiScreenTarget(fb), mismatch) << "another colour format";
        fb.sceneColorRtv = keep;
    }
    {
        auto t = texture(Graphics::SceneColorFormat());
        fb.extraTargetRtv = t->GetDefaultView(Graphics::TEXTURE_VIEW_RENDER_TARGET);
        EXPECT_STREQ(UiBake::CheckUiScreenTarget(fb), mismatch) << "a second colour target";
        // Released again so that the next case differs from a valid target by its missing depth
        // view alone.
        fb.extraTargetRtv.Release();
    }
    {
        Graphics::RefCntAutoPtr<Graphics::ITextureView> keep = fb.depthDsv;
        fb.depthDsv.Release();
        EXPECT_STREQ(UiBake::CheckUiScreenTarget(fb), mismatch) << "no depth target";
        fb.depthDsv = keep;
    }
    // Shows that each case undid its change, so every refusal above came from the one thing
    // altered.
    EXPECT_EQ(UiBake::CheckUiScreenTarget(fb), nullptr) << "restored";
    fb.Release();

    // The engine's sample count changed and the pipelines are not rebuilt yet: the pass's
    // own frame buffer is multisampled and is refused before anything is drawn.
    const std::vector<UiBakeElement> els = {Box(31, 0, 1, 0, 0, 8, 8, Rgba(255, 255, 255))};
    UiBakeRenderResult r;
    // Changes the sample count without rebuilding the pipelines, which leaves UiScreen built for
    // one sample while the new frame buffer gets four.
    Graphics::ResolveSceneMsaa(Graphics::RenderDevice(), 4);
    ASSERT_EQ(Graphics::SceneSampleCount(), 4u) << "lavapipe offers 4 samples for the scene formats";
    bool ok = true;
    const std::string log = QvTest::CaptureLog([&] { ok = UiBake::RenderPanel(Request(els, {0, 0, 8, 8}, 1), r); });
    // The count is global, so it goes back to 1 before the checks, and a failure among them cannot
    // leak four samples into later tests.
    Graphics::ResolveSceneMsaa(Graphics::RenderDevice(), 1);
    ASSERT_EQ(Graphics::SceneSampleCount(), 1u);
    EXPECT_FALSE(ok);
    EXPECT_EQ(r.message, mismatch);
    EXPECT_TRUE(r.texels.empty());
    EXPECT_EQ(r.width, 0u);
    EXPECT_TRUE(QvTest::LogMessages(log, "INFO").empty()) << "nothing was drawn";

    // Without the pipeline at all.
    Psc::Detail::ResetForTesting();
    Graphics::FrameBuffer plain;
    plain.Create(8, 8, 0, true);
    EXPECT_STREQ(UiBake::CheckUiScreenTarget(plain), "the UiScreen pipeline is not built in this boot");
    EXPECT_FALSE(UiBake::RenderPanel(Request(els, {0, 0, 8, 8}, 1), r));
    EXPECT_EQ(r.message, "the UiScreen pipeline is not built in this boot");
}

TEST_F(UiBakeRenderGpu, SubtreesThatPackNothingAreRefused) {
    // Transparent, inactive, hidden by state and outside the canvas: no instance.
    std::vector<UiBakeElement> els = {Box(41, 0, 1, 0, 0, 8, 8, Rgba(255, 0, 0, 0)),
                                      Box(42, 41, 2, 0, 0, 8, 8, Rgba(255, 0, 0))};
    // The parent has zero alpha throughout, so the child alone decides whether anything is packed.
    // Each step below takes it out in a different way and then puts it back.
    els[1].active = false;
    UiBakeRenderResult r;
    EXPECT_FALSE(UiBake::RenderPanel(Request(els, {0, 0, 8, 8}, 1), r));
    EXPECT_EQ(r.message, "the subtree packed no instances");
    els[1].active = true;
    els[1].hiddenByState = true;
    EXPECT_FALSE(UiBake::RenderPanel(Request(els, {0, 0, 8, 8}, 1), r));
    EXPECT_EQ(r.message, "the subtree packed no instances");
    els[1].hiddenByState = false;
    UiBakeRenderRequest req = Request(els, {0, 0, 8, 8}, 1);
    // Both elements are multiplied by an alpha of 0 here, so even the opaque child comes to
    // nothing.
    req.canvasTint = Rgba(255, 255, 255, 0);  // the canvas tint multiplies every colour
    EXPECT_FALSE(UiBake::RenderPanel(req, r));
    EXPECT_EQ(r.message, "the subtree packed no instances");
    // The same subtree with nothing switched off now renders, so the refusals came from the
    // changes. It also shows that a fully transparent parent does not hide its child.
    ASSERT_TRUE(UiBake::RenderPanel(Request(els, {0, 0, 8, 8}, 1), r)) << r.message;
    EXPECT_EQ(At(r, 3, 3), Rgba(255, 0, 0));
}

// A translucent child over its panel drawn by the live screen pass (through a display layer
// composited onto the target when the canvas blends in display space) and baked: the
// picture is the screen's for both blends. The two blends differ by far more than the
// tolerance where the child lies, so a bake that ignores the canvas's blend fails.
TEST_F(UiBakeRenderGpu, ABakedTranslucentChildMatchesTheLiveScreenForBothBlends) {
    namespace Layers = Ui::UiDisplayLayers;
    // The fixture builds only the screen UI family; the display-space blend also needs its layer
    // variant and the composite pipeline.
    Psc::CreateUiScreen(true);
    Psc::CreateUiDisplayLayerComposite();
    ASSERT_NE(Psc::GetPSO(Graphics::PipelineType::UiScreenDisplayLayer), nullptr);
    ASSERT_NE(Psc::GetPSO(Graphics::PipelineType::UiDisplayLayerComposite), nullptr);
    constexpr uint32_t kW = 64, kH = 48;
    struct Part {
        float x, y, w, h;
        uint32_t colour;
    };
    const Part parts[] = {{0, 0, kW, kH, Rgba(40, 90, 200)},
                          {16, 12, 32, 24, Rgba(230, 180, 20, 128)},
                          {4, 4, 20, 10, Rgba(255, 255, 255, 64)},
                          {40, 30, 20, 14, Rgba(200, 30, 60, 190)}};
    std::vector<UiBakeElement> els;
    std::vector<UiInstance> quads;
    for (const Part& p : parts) {
        // The first part becomes the root, id 70 at depth 1; the others get ids 71 to 73 at depth
        // 2 under it. The same parts fill the live quads, so both paths draw the same boxes in the
        // same order.
        els.push_back(Box(70 + els.size(), els.empty() ? 0 : 70, els.empty() ? 1 : 2, p.x, p.y, p.w, p.h, p.colour));
        UiInstance q{};
        // The live path takes positions as packed fractions of the canvas, whereas the bake
        // elements above stay in canvas pixels.
        q.x = PackUiPosition(p.x / kW), q.y = PackUiPosition(p.y / kH);
        q.w = PackUiPosition(p.w / kW), q.h = PackUiPosition(p.h / kH);
        q.u1 = q.v1 = 65535;
        q.colour = p.colour;
        quads.push_back(q);
    }
    std::vector<uint8_t> lives[2];
    // Static so that the number keeps rising across both blends and across repeated runs of this
    // test in one process; the extraction is never handed the same frame twice by it.
    static uint64_t frame = 5000;
    for (const bool display : {false, true}) {
        SCOPED_TRACE(display ? "blend=display" : "linear blend");
        Graphics::FrameBuffer fb;
        fb.Create(kW, kH, 1, true);
        ASSERT_TRUE(fb.sceneColorRtv);
        const float clear[4] = {0, 0, 0, 0};
        // Starts from full transparency, so whatever alpha is read back was put there by the
        // quads.
        Graphics::ImmediateContext()->ClearRenderTarget(fb.sceneColorRtv, clear,
                                                        Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        UiDrawExtraction& ex = UiDrawExtraction::Instance();
        ex.BeginFrame(++frame);
        ex.storedDamage = {};
        UiDrawFrame& f = ex.Current();
        UiScreenCanvas canvas;
        canvas.entity = 900;
        canvas.width = kW, canvas.height = kH;
        canvas.displayBlend = display;
        f.canvases.push_back(canvas);
        f.renderTargets.push_back({fb.Handle(), 0, kW, kH});
        f.displayLayerFlag = display;
        f.instances = quads;
        UiInstanceBatch b;
        b.first = 0;
        b.count = uint32_t(quads.size());
        f.batches.push_back(b);
        Rendering::Systems::UiScreenRenderingSystem screen;
        screen.Tick();
        EXPECT_EQ(screen.LastDraws(), 1u);
        // With the display blend Tick draws into a layer and not onto the target, so the layer has
        // to be composited before the read-back. The linear blend draws straight onto the target
        // and needs no second step.
        if (display) {
            ASSERT_EQ(Layers::Count(), 1u);
            ASSERT_TRUE(Layers::Composite(&fb, ex.frameId, {0, 0, int32_t(kW), int32_t(kH)}));
        }
        uint32_t w = 0, h = 0;
        std::string message;
        std::vector<uint8_t>& live = lives[display];
        ASSERT_TRUE(UiBake::ReadBack(fb, live, w, h, message)) << message;
        ASSERT_EQ(w * h, kW * kH);
        // The extraction and the layers are shared state. They are emptied before the bake so that
        // nothing of the live frame can end up in its picture.
        ex.Invalidate();
        ex.Current().Clear();
        Layers::ReleaseBuffers();
        fb.Release();

        UiBakeRenderRequest req = Request(els, {0, 0, kW, kH}, 1);
        req.displayBlend = display;
        UiBakeRenderResult r;
        ASSERT_TRUE(UiBake::RenderPanel(req, r)) << r.message;
        ASSERT_EQ(r.texels.size(), live.size());
        uint32_t near = 0;
        int worst = 0;
        for (size_t i = 0; i < live.size(); i += 4) {
            int d = 0;
            // A texel's distance is that of its worst channel, alpha included, so one wrong
            // channel cannot hide behind three good ones.
            for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(live[i + c]) - int(r.texels[i + c])));
            near += d <= 4;
            worst = std::max(worst, d);
        }
        // Of 3072 texels at least 3041 must be within 4 steps, which leaves room for at most 31
        // that differ more.
        EXPECT_GE(near, kW * kH * 99 / 100) << "the worst channel is off by " << worst;
    }
    // The blends really differ under the translucent child (its middle, at (32, 24)).
    const size_t mid = (size_t(24) * kW + 32) * 4;
    int apart = 0;
    for (int c = 0; c < 3; ++c) apart = std::max(apart, std::abs(int(lives[0][mid + c]) - int(lives[1][mid + c])));
    // Three times the tolerance of 4 used above, so a bake in the wrong blend could not pass as a
    // match here.
    EXPECT_GT(apart, 12);
}

}  // namespace
