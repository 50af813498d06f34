// The world-canvas passes on lavapipe inside a camera pass of the sorted render path: a
// world canvas 1 m in front of a 3D camera holding a solid element and a label, with a cube
// between them and the camera over part of the element. The read-back scene colour shows
// the element's colour, the label's ink and the cube where it hides the canvas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Host/FrameClock.h"
#include "Rendering/RenderPath/PacketDraw.h"
#include "Rendering/RenderPath/RenderPathFixture.h"
#include "Systems/UiRendering/UiWorldPass.h"
#include "Ui/CanvasMetrics/UiCanvasMetrics.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Fonts/QvFont.h"
#include "Ui/Rows/UiCells.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Ui/TextStore/UiTextStore.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GpuReadback.h"
#include "graphics/UiPipelines/UiPipelines.h"

using namespace QvRenderPathTest;
namespace Ui = Oskeldar::Quorvane::Ui;
using Oskeldar::Quorvane::FrameClock;
using Oskeldar::Quorvane::Rendering::DrawPacket;
using Oskeldar::Quorvane::Rendering::PacketStreams;
using Oskeldar::Quorvane::Rendering::PacketTarget;
using Oskeldar::Quorvane::Rendering::ScenePasses;

namespace {

// The manifest's UI tables in the store, as the UI-only boot makes them.
struct TablesBoot : uirowstest::UiTablesTest {
    static void Run() { SetUpTestSuite(); }
    void Clear() { SetUp(); }
    void TestBody() override {}
};

template <typename T>
void Set(const char* table, const char* column, uint64_t row, T v) {
    T* p = uirowstest::Cells<T>(table, column);
    ASSERT_NE(p, nullptr) << table << "." << column;
    p[row] = v;
}

class UiWorldPassGpuTest : public RenderPathTest {
public:
    static void SetUpTestSuite() {
        RenderPathTest::SetUpTestSuite();
        Oskeldar::Quorvane::Graphics::InstallUiAndTwoDimensionalFamilies();
        testing::internal::CaptureStdout();
        Psc::BuildFamilies(Oskeldar::Quorvane::Graphics::kFeatureWorldUi);
        testing::internal::GetCapturedStdout();
        TablesBoot::Run();
    }
    void SetUp() override {
        RenderPathTest::SetUp();
        ASSERT_NE(Psc::GetPSO(PipelineType::UiWorld), nullptr);
        ASSERT_NE(Psc::GetPSO(PipelineType::UiTextWorld), nullptr);
        TablesBoot().Clear();
        Ui::UiWorldPass::Reset();
        Ui::UiTextWorldPass::Reset();
        Ui::FontRegistry::ResetForTesting();
        Ui::UiTextStore::Clear();
        const uint8_t white[4] = {255, 255, 255, 255};
        atlas_ = std::make_unique<Texture>();
        ASSERT_TRUE(MakeTexture(*atlas_, white));
        Ui::QvFont f;
        f.bakePx = 32;
        // One glyph whose box is 10 x 14 px above the baseline, over the whole (white) atlas.
        f.glyphs.push_back(Ui::QvFontGlyph{'A', 0, 0, 65535, 65535, 12 << 8, 0, -12 << 8, 10 << 8, 2 << 8, 0});
        font_ = Ui::FontRegistry::Register(f, atlas_.get());
        ASSERT_NE(font_, 0u);
    }
    void TearDown() override {
        Ui::UiWorldPass::Reset();
        Ui::UiTextWorldPass::Reset();
        Ui::UiTextStore::Clear();
        Ui::FontRegistry::ResetForTesting();
        atlas_.reset();
        RenderPathTest::TearDown();
    }

    // One world canvas of 200 x 100 px at 200 px per metre, centred at depth z (1 m in
    // front of the camera by default); an element over its middle half and a three-glyph
    // label in its lower left, or the label alone at the canvas's middle.
    void MakeRows(uint64_t canvas = 500, float z = -1.0f, bool element = true, float labelX = 0.05f,
                  float labelY = 0.78f) {
        const uint64_t elementId = canvas + 1, label = canvas + 2;
        const uint64_t c = uirowstest::AppendRows("UiCanvas", {canvas});
        Set<uint8_t>("UiCanvas", "ui_space", c, 1);
        Set<uint16_t>("UiCanvas", "ui_size_x", c, 200);
        Set<uint16_t>("UiCanvas", "ui_size_y", c, 100);
        Set<float>("UiCanvas", "ui_ppm", c, 200.0f);
        Set<float>("UiCanvas", "pos_2", c, z);
        Set<float>("UiCanvas", "rot_3", c, 1.0f);
        Set<uint32_t>("UiCanvas", "ui_tint", c, 0xFFFFFFFFu);
        Set<uint64_t>("UiCanvas", "tags", c, 1);
        auto add = [&](uint64_t entity, float x, float y, float w, float h, uint16_t flags, uint32_t tint) {
            const uint64_t r = uirowstest::AppendRows("UiElement", {entity});
            Set<uint64_t>("UiElement", "ui_canvas", r, canvas);
            Set<uint64_t>("UiElement", "tags", r, 1);
            Set<uint32_t>("UiElement", "tint", r, tint);
            Set<uint16_t>("UiElement", "ui_flags", r, flags);
            Set<uint16_t>("UiElement", "ui_rx", r, Ui::PackUiPosition(x));
            Set<uint16_t>("UiElement", "ui_ry", r, Ui::PackUiPosition(y));
            Set<uint16_t>("UiElement", "ui_rw", r, Ui::PackUiPosition(w));
            Set<uint16_t>("UiElement", "ui_rh", r, Ui::PackUiPosition(h));
        };
        if (element) add(elementId, 0.25f, 0.25f, 0.5f, 0.5f, 2, kElement);
        if (labelX < 0) return;
        add(label, labelX, labelY, 0.4f, 0.2f, 0, kLabel);
        const uint64_t t = uirowstest::AppendRows("UiText", {label});
        Set<uint8_t>("UiText", "ui_font", t, uint8_t(font_));
        ASSERT_TRUE(Ui::UiTextStore::Upsert(label, 0, "AAA"));
        Ui::UiTextEntry* e = Ui::UiTextStore::FindEntry(label);
        ASSERT_NE(e, nullptr);
        e->layout.Clear();
        for (int i = 0; i < 3; ++i) {
            Ui::GlyphQuad q;
            q.codePoint = 'A', q.glyph = 1;
            q.x0 = 14.0f * i, q.x1 = q.x0 + 10, q.y0 = 0, q.y1 = 14, q.penX = q.x0, q.baseline = 12;
            e->layout.quads.push_back(q);
        }
        e->layout.runSizes.resize(1);
        e->layout.runSizes[0].pixelSize = 32;
        e->layout.layoutWidth = 42;
        e->layout.height = 14;
        e->layoutValid = 1;
    }

    // The scene colour's bytes, row by row from the top.
    static std::vector<uint8_t> Bytes(Oskeldar::Quorvane::Graphics::FrameBuffer& fb) {
        ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), fb.sceneColor, "world ui read", 4);
        EXPECT_EQ(r.bytes.size(), size_t(W) * H * 4);
        return r.bytes;
    }

    // One camera pass: the cube, then (when asked) the world UI at the world-UI slot.
    bool DrawFrame(Oskeldar::Quorvane::Graphics::FrameBuffer& fb, DrawPacket& cube, const uint32_t* slot,
                   bool withUi) {
        fb.lastClearedFrame = ~0ull;
        PacketStreams streams;
        streams.visibleSlots = slot;
        streams.visibleCount = 1;
        static const uint32_t words[1] = {0};
        streams.texSlotWords = words;
        streams.routeWords = true;
        struct Pass {
            Oskeldar::Quorvane::Graphics::FrameBuffer* fb;
            static void Draw(void* user) {
                const Mat view = Identity();
                Ui::UiWorldPass::Draw(static_cast<Pass*>(user)->fb, view.data());
            }
        } pass{&fb};
        ScenePasses passes;
        if (withUi) passes = {&Pass::Draw, &pass};
        PacketTarget target;
        target.frameBuffer = &fb;
        return Srp::DrawPackets(&cube, 1, streams, passes, nullptr, target);
    }

    // The pixel under a canvas pixel of a canvas above at depth z (top-left corner
    // (-0.5, 0.25, z)).
    std::pair<uint32_t, uint32_t> CanvasPixel(float px, float py, float z = -1.0f) const {
        return PixelOf(-0.5f + px / 200.0f, 0.25f - py / 200.0f, z);
    }

    static constexpr uint32_t kElement = 0xFF2040D0u;  // (208, 64, 32) display values
    static constexpr uint32_t kLabel = 0xFF30C828u;    // (40, 200, 48)
    std::unique_ptr<Texture> atlas_;
    uint32_t font_ = 0;
};

TEST_F(UiWorldPassGpuTest, ElementAndLabelLandOnTheCanvasAndTheCubeHidesWhatItCovers) {
    MakeRows();
    Oskeldar::Quorvane::Graphics::FrameBuffer fb;
    fb.Create(W, H, 1, true);
    ASSERT_TRUE(fb.sceneColor);
    const TEXTURE_FORMAT format = fb.sceneColor->GetDesc().Format;
    ASSERT_TRUE(format == TEX_FORMAT_RGBA8_UNORM_SRGB || format == TEX_FORMAT_RGBA8_UNORM)
        << "the test reads the scene colour as RGBA8 (QUORVANE_POST_HDR=off)";

    FrameClock clock;
    clock.Init();
    clock.TickFixed(1.0f / 60);
    Oskeldar::Quorvane::Ui::UiCanvasMetrics::Tick();
    auto cubeMesh = BoxMesh(0.05f);
    const uint32_t slot = SlotAt(0.12f, 0.0f, -0.8f, 7);
    Git::UploadDirty();
    DrawPacket cube;
    cube.mesh = cubeMesh.get();
    cube.material = Material();
    cube.slotCount = 1;

    testing::internal::CaptureStderr();
    ASSERT_TRUE(DrawFrame(fb, cube, &slot, false));
    const std::vector<uint8_t> bare = Bytes(fb);
    ASSERT_TRUE(DrawFrame(fb, cube, &slot, true));
    const std::vector<uint8_t> ui = Bytes(fb);
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warnings.find("[Ui]"), std::string::npos) << warnings;
    EXPECT_EQ(warnings.find("Diligent Engine: ERROR"), std::string::npos) << warnings;

    const Ui::UiWorldPassState& s = Ui::UiWorldPassState::Instance();
    const Ui::UiTextWorldPassState& t = Ui::UiTextWorldPassState::Instance();
    ASSERT_TRUE(s.uploaded);
    ASSERT_TRUE(t.uploaded);
    EXPECT_EQ(s.instances.size(), 1u);
    ASSERT_EQ(t.glyphs.size(), 3u);
    EXPECT_EQ(s.drawCalls, 1u);
    EXPECT_EQ(t.drawCalls, 1u);

    auto at = [&](const std::vector<uint8_t>& px, std::pair<uint32_t, uint32_t> p) {
        const size_t i = (size_t(p.second) * W + p.first) * 4;
        return std::array<int, 3>{px[i], px[i + 1], px[i + 2]};
    };
    // The element's colour at the projected centre of its rectangle.
    const auto centre = at(ui, CanvasPixel(100, 50));
    const int want[3] = {0xD0, 0x40, 0x20};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(centre[size_t(c)], want[c], 2) << "element channel " << c;
    EXPECT_NE(at(bare, CanvasPixel(100, 50)), centre) << "the bare frame has no element there";

    // Ink at the middle of every glyph box of the label, none below the label.
    for (const Ui::UiGlyphQuad& g : t.glyphs) {
        const float gx = Ui::UnpackUiPosition(g.x, 200) + Ui::UnpackUiPosition(g.w, 200) * 0.5f;
        const float gy = Ui::UnpackUiPosition(g.y, 100) + Ui::UnpackUiPosition(g.h, 100) * 0.5f;
        const auto ink = at(ui, CanvasPixel(gx, gy));
        EXPECT_NEAR(ink[0], 0x28, 3) << gx << ", " << gy;
        EXPECT_NEAR(ink[1], 0xC8, 3) << gx << ", " << gy;
        EXPECT_NEAR(ink[2], 0x30, 3) << gx << ", " << gy;
    }
    const auto clearArea = CanvasPixel(150, 90);
    EXPECT_EQ(at(ui, clearArea), at(bare, clearArea)) << "nothing is drawn where the canvas has no element";

    // The cube stands in front of the element: where it covers it the UI frame is the bare one.
    // (The lit cube's own shade is not compared: only that it, not the element, is there.)
    const auto cubeCentre = PixelOf(0.12f, 0.0f, -0.75f);
    const auto hidden = at(ui, cubeCentre);
    EXPECT_GT(hidden[1], 0x40 + 60) << "the cube hides the element (depth tested)";
    EXPECT_GT(at(bare, cubeCentre)[1], 0x40 + 60) << "the cube is drawn there";
    EXPECT_EQ(at(bare, CanvasPixel(10, 10)), (std::array<int, 3>{0, 0, 0})) << "the clear colour around it";
    // Just beside the cube, on the element, the element shows.
    const auto beside = at(ui, PixelOf(0.0f, 0.05f, -1.0f));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(beside[size_t(c)], want[c], 2) << "beside the cube, channel " << c;
    fb.Release();
}

TEST_F(UiWorldPassGpuTest, ASecondCameraDrawsTheSameInstancesWithoutARebuild) {
    MakeRows();
    Oskeldar::Quorvane::Graphics::FrameBuffer fb;
    fb.Create(W, H, 1, true);
    FrameClock clock;
    clock.Init();
    clock.TickFixed(1.0f / 60);
    Oskeldar::Quorvane::Ui::UiCanvasMetrics::Tick();
    auto cubeMesh = BoxMesh(0.05f);
    const uint32_t slot = SlotAt(0.12f, 0.0f, -0.8f, 7);
    Git::UploadDirty();
    DrawPacket cube;
    cube.mesh = cubeMesh.get();
    cube.material = Material();
    cube.slotCount = 1;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(DrawFrame(fb, cube, &slot, true));
    const std::vector<uint8_t> first = Bytes(fb);
    ASSERT_TRUE(DrawFrame(fb, cube, &slot, true));
    const std::vector<uint8_t> second = Bytes(fb);
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warnings.find("Diligent Engine: ERROR"), std::string::npos) << warnings;
    const Ui::UiWorldPassState& s = Ui::UiWorldPassState::Instance();
    EXPECT_EQ(s.builds, 1u);
    EXPECT_EQ(s.drawCalls, 2u) << "one element draw per camera pass";
    EXPECT_EQ(Ui::UiTextWorldPassState::Instance().drawCalls, 2u);
    // The element and label pixels of the two passes agree (the lit cube's shading is not
    // what this compares).
    auto same = [&](std::pair<uint32_t, uint32_t> p, const char* what) {
        const size_t i = (size_t(p.second) * W + p.first) * 4;
        for (int c = 0; c < 4; ++c) EXPECT_EQ(first[i + c], second[i + c]) << what << " channel " << c;
    };
    same(CanvasPixel(100, 50), "element centre");
    same(PixelOf(0.0f, 0.05f, -1.0f), "element beside the cube");
    for (const Ui::UiGlyphQuad& g : Ui::UiTextWorldPassState::Instance().glyphs)
        same(CanvasPixel(Ui::UnpackUiPosition(g.x, 200) + Ui::UnpackUiPosition(g.w, 200) * 0.5f,
                         Ui::UnpackUiPosition(g.y, 100) + Ui::UnpackUiPosition(g.h, 100) * 0.5f),
             "glyph");
    fb.Release();
}

TEST_F(UiWorldPassGpuTest, AFartherCanvasAndItsLabelDrawBeforeANearerOnesElements) {
    // The world pipelines test depth but do not write it, so the order alone decides what a
    // nearer canvas's element covers: the farther canvas's label must be drawn before it.
    MakeRows(600, -1.5f, false, 0.3f, 0.4f);
    Oskeldar::Quorvane::Graphics::FrameBuffer fb;
    fb.Create(W, H, 1, true);
    FrameClock clock;
    clock.Init();
    auto cubeMesh = BoxMesh(0.01f);
    const uint32_t slot = SlotAt(0.6f, 0.4f, -3.0f, 7);  // out of the way
    Git::UploadDirty();
    DrawPacket cube;
    cube.mesh = cubeMesh.get();
    cube.material = Material();
    cube.slotCount = 1;
    auto glyphPixels = [&] {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const Ui::UiGlyphQuad& g : Ui::UiTextWorldPassState::Instance().glyphs)
            out.push_back(CanvasPixel(Ui::UnpackUiPosition(g.x, 200) + Ui::UnpackUiPosition(g.w, 200) * 0.5f,
                                      Ui::UnpackUiPosition(g.y, 100) + Ui::UnpackUiPosition(g.h, 100) * 0.5f, -1.5f));
        return out;
    };
    auto pixel = [&](const std::vector<uint8_t>& px, std::pair<uint32_t, uint32_t> p) {
        const size_t i = (size_t(p.second) * W + p.first) * 4;
        return std::array<int, 3>{px[i], px[i + 1], px[i + 2]};
    };
    testing::internal::CaptureStderr();
    // The far label alone: its ink shows.
    clock.TickFixed(1.0f / 60);
    Oskeldar::Quorvane::Ui::UiCanvasMetrics::Tick();
    ASSERT_TRUE(DrawFrame(fb, cube, &slot, true));
    const std::vector<uint8_t> alone = Bytes(fb);
    const auto glyphs = glyphPixels();
    ASSERT_EQ(glyphs.size(), 3u);
    for (const auto& g : glyphs) EXPECT_NEAR(pixel(alone, g)[1], 0xC8, 3) << "the far label's ink";
    // A nearer canvas (listed first, so index 0) whose element covers the far label.
    TablesBoot().Clear();
    Ui::UiTextStore::Clear();
    MakeRows(500, -1.0f, true, -1.0f);
    MakeRows(600, -1.5f, false, 0.3f, 0.4f);
    clock.TickFixed(1.0f / 60);
    Oskeldar::Quorvane::Ui::UiCanvasMetrics::Tick();
    ASSERT_TRUE(DrawFrame(fb, cube, &slot, true));
    const std::vector<uint8_t> both = Bytes(fb);
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warnings.find("Diligent Engine: ERROR"), std::string::npos) << warnings;
    ASSERT_EQ(Ui::UiWorldPassState::Instance().canvases.size(), 2u);
    ASSERT_EQ(Ui::UiWorldPassState::Instance().order.size(), 2u);
    EXPECT_EQ(Ui::UiWorldPassState::Instance().order[0].canvas, 1u) << "the farther canvas first";
    const int want[3] = {0xD0, 0x40, 0x20};
    for (const auto& g : glyphPixels())
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel(both, g)[size_t(c)], want[c], 2) << "the near element covers the label";
    fb.Release();
}

}  // namespace
