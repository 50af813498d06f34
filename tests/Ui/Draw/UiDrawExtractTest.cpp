// The draw extraction over the engine manifest's UI tables: the frame-id guard and buffer
// choice, screen canvases and their warnings, draw targets, the display-layer state, the
// content signature, forced-damage keys, and the glyph pass through the UiText rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Host/EngineServices.h"
#include "Host/Redraw.h"
#include "Support/EngineTestSupport.h"
#include "Ui/Draw/ContinuousRedraw.h"
#include "Ui/Draw/UiDrawExtract.h"
#include "Ui/Draw/UiGlyphQuads.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Fonts/QvFont.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Ui/TextStore/UiTextStore.h"
#include "graphics/Textures/Texture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

// LCD subpixel text allowed for the whole program (the answer is kept after the first query).
const bool kSubpixelOn = (::setenv("QUORVANE_UI_TEXT_SUBPIXEL", "on", 1), true);

template <typename T>
void SetCell(const char* table, const char* column, uint64_t row, T v) {
    const Ecs::DoDB::TableHandle h(table, std::strlen(table));
    auto* p = static_cast<T*>(h.ColumnForWriteData(column));
    uint8_t* dirty = nullptr;
    if (!p) p = static_cast<T*>(h.GetColumnForWriteDirty(column, &dirty).data);
    ASSERT_NE(p, nullptr) << table << "." << column;
    p[row] = v;
}

uint64_t g_frame = 1;
uint64_t TestFrame() { return g_frame; }

std::vector<uint64_t> g_cameras;
void TestCameras(std::vector<uint64_t>& out) { out = g_cameras; }
// Handles 100 and up stand for frame buffers of size 800 x 600 (odd handles: 640 x 480);
// handle 50 has no colour texture.
bool TestFrameBuffer(uint64_t fb, UiDrawTarget& out) {
    if (fb < 100) return false;
    out = {fb, fb + 1, (fb & 1) ? 640u : 800u, (fb & 1) ? 480u : 600u};
    return true;
}
bool g_supports = true, g_ready = false, g_inFlight = false;
bool TestSupports(uint64_t) { return g_supports; }
bool TestPoll() { return g_ready; }
bool TestInFlight() { return g_inFlight; }
std::vector<uint64_t> g_models;
void TestModels(std::vector<uint64_t>& out) { out = g_models; }

class UiDrawExtractTest : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        UiDrawExtract::ResetServices();
        UiDrawExtract::Services& s = UiDrawExtract::MutableServices();
        s.frameCounter = &TestFrame;
        s.cameraTargets = &TestCameras;
        s.frameBufferInfo = &TestFrameBuffer;
        s.displayLayerSupports = &TestSupports;
        s.pollDisplayLayerBuild = &TestPoll;
        s.displayLayerBuildInFlight = &TestInFlight;
        s.modelEntities = &TestModels;
        g_cameras = {100};
        g_supports = true, g_ready = false, g_inFlight = false;
        g_models.clear();
        UiViewportFrameBuffers().clear();
        UiContinuousRedrawState().store(0);
        UiDrawExtract::Detail::ResetWarningsForTesting();
    }
    void TearDown() override {
        UiDrawExtract::ResetServices();
        UiViewportFrameBuffers().clear();
        UiContinuousRedrawState().store(0);
    }

    // One screen canvas per entry: {ui_space, tags, ui_ch, tint}.
    struct Canvas {
        uint8_t space = 0;
        uint64_t tags = 1;
        uint16_t height = 600;
        uint32_t tint = 0xFFFFFFFFu;
        uint8_t blend = 0;
    };
    std::vector<uint64_t> AddCanvases(const std::vector<Canvas>& canvases) {
        const std::vector<uint64_t> ids = uirowstest::NewEntities(canvases.size());
        const uint64_t first = uirowstest::AppendRows("UiCanvas", ids);
        for (size_t i = 0; i < canvases.size(); ++i) {
            SetCell<uint8_t>("UiCanvas", "ui_space", first + i, canvases[i].space);
            SetCell<uint64_t>("UiCanvas", "tags", first + i, canvases[i].tags);
            SetCell<uint16_t>("UiCanvas", "ui_cw", first + i, 800);
            SetCell<uint16_t>("UiCanvas", "ui_ch", first + i, canvases[i].height);
            SetCell<uint32_t>("UiCanvas", "ui_tint", first + i, canvases[i].tint);
            SetCell<uint8_t>("UiCanvas", "ui_blend", first + i, canvases[i].blend);
            SetCell<int16_t>("UiCanvas", "ui_sort_layer", first + i, int16_t(i));
        }
        return ids;
    }
};

TEST_F(UiDrawExtractTest, OncePerHostFrameUntilInvalidated) {
    AddCanvases({{}});
    UiDrawExtraction s;
    g_frame = 10;
    UiDrawExtract::Extract(s);
    ASSERT_EQ(s.Current().canvases.size(), 1u);
    EXPECT_EQ(s.frameId, 10u);
    EXPECT_EQ(s.Current().canvases[0].tint, 0xFFFFFFFFu);
    SetCell<uint32_t>("UiCanvas", "ui_tint", 0, 0xFF0000FFu);
    UiDrawExtract::Extract(s);
    EXPECT_EQ(s.Current().canvases[0].tint, 0xFFFFFFFFu) << "a second extraction in one host frame does nothing";
    s.Invalidate();
    UiDrawExtract::Extract(s);
    EXPECT_EQ(s.Current().canvases[0].tint, 0xFF0000FFu) << "after Invalidate it runs again";
    EXPECT_EQ(s.storedDamage.kind, 2);
}

TEST_F(UiDrawExtractTest, NeverWritesThePresentedBuffer) {
    AddCanvases({{}});
    UiDrawExtraction s;
    s.presentedValid = true, s.presentedBuffer = 0;
    for (uint64_t f = 20; f < 24; ++f) {
        g_frame = f;
        SetCell<uint16_t>("UiCanvas", "ui_cw", 0, uint16_t(f));
        UiDrawExtract::Extract(s);
        EXPECT_EQ(s.currentBuffer, 1u);
        EXPECT_EQ(s.frames[1].canvases[0].width, float(f));
        EXPECT_TRUE(s.frames[0].canvases.empty()) << "the presented buffer stays as it was";
    }
    s.MarkPresented();
    g_frame = 30;
    UiDrawExtract::Extract(s);
    EXPECT_EQ(s.currentBuffer, 0u);
}

TEST_F(UiDrawExtractTest, ScreenCanvasesAndTheirHeightScale) {
    const std::vector<uint64_t> ids =
        AddCanvases({{0, 1, 540}, {1, 1, 600}, {0, 2, 600}, {0, 3, 0}, {0, 1, 600, 0xFFFFFFFFu, 1}});
    UiDrawExtraction s;
    g_frame = 40;
    UiDrawExtract::Extract(s);
    const std::vector<UiScreenCanvas>& c = s.Current().canvases;
    ASSERT_EQ(c.size(), 3u) << "a world canvas and one without tags bit 0 take no index";
    EXPECT_EQ(c[0].entity, ids[0]);
    EXPECT_EQ(c[1].entity, ids[3]);
    EXPECT_EQ(c[2].entity, ids[4]);
    EXPECT_FLOAT_EQ(c[0].heightScale, 2.0f) << "1080 / 540";
    EXPECT_FLOAT_EQ(c[1].heightScale, 1.0f) << "ui_ch 0";
    EXPECT_EQ(c[1].sortLayer, 3);
    EXPECT_FALSE(c[0].displayBlend);
    EXPECT_TRUE(c[2].displayBlend);
    EXPECT_EQ(c[0].width, 800.0f);
}

TEST_F(UiDrawExtractTest, ZeroTintWarnsOncePerCanvas) {
    const std::vector<uint64_t> ids = AddCanvases({{0, 1, 600, 0x00FFFFFFu}, {0, 1, 600, 0x00000000u}, {}});
    auto message = [](uint64_t id) {
        return "[WARN] [Ui] screen canvas " + std::to_string(id) +
               " has a zero-alpha ui_tint, so none of its elements draw. If that is a deliberate fade this is "
               "expected; if the canvas was never given a tint, write 1,1,1,1.";
    };
    const int before[2] = {QvTest::LogCount(message(ids[0])), QvTest::LogCount(message(ids[1]))};
    UiDrawExtraction s;
    for (uint64_t f = 50; f < 53; ++f) {
        g_frame = f;
        UiDrawExtract::Extract(s);
        EXPECT_EQ(s.Current().canvases.size(), 3u) << "the canvas is listed all the same";
    }
    EXPECT_EQ(QvTest::LogCount(message(ids[0])), before[0] + 1);
    EXPECT_EQ(QvTest::LogCount(message(ids[1])), before[1] + 1);
    EXPECT_EQ(QvTest::LogCount(message(ids[2])), 0);
}

TEST_F(UiDrawExtractTest, DrawTargets) {
    AddCanvases({{}});
    const struct {
        std::vector<uint64_t> cameras, previews;
        std::vector<uint64_t> drawTargets;
        size_t records;
    } cases[] = {
        {{100, 100}, {}, {100}, 1},            // two cameras on one frame buffer
        {{100, 102}, {102}, {100}, 1},         // a preview's frame buffer draws no screen UI
        {{0, 100}, {}, {0, 100}, 1},           // the window has no record
        {{50}, {}, {50}, 0},                   // no colour texture
        {{102, 101}, {}, {102, 101}, 2},       // records in discovery order
    };
    UiDrawExtraction s;
    uint64_t f = 60;
    for (const auto& c : cases) {
        g_cameras = c.cameras;
        UiViewportFrameBuffers() = c.previews;
        g_frame = f++;
        UiDrawExtract::Extract(s);
        EXPECT_EQ(s.drawTargets, c.drawTargets);
        ASSERT_EQ(s.Current().renderTargets.size(), c.records);
        EXPECT_EQ(s.targetHeights.size(), c.records);
        EXPECT_EQ(s.Current().viewportFlag, !c.previews.empty());
    }
    EXPECT_EQ(s.Current().renderTargets[1].height, 480u);
    EXPECT_EQ(s.Current().renderTargets[0].colourTexture, 103u);
}

TEST_F(UiDrawExtractTest, ContentSignature) {
    EXPECT_EQ(UiDrawExtract::ContentSignature(1, 2, 3, 4, 5, 6), 30569571u);
    const uint64_t base = UiDrawExtract::ContentSignature(1, 2, 3, 4, 5, 6);
    for (int i = 0; i < 6; ++i) {
        uint32_t v[6] = {1, 2, 3, 4, 5, 6};
        v[i] += 1;
        EXPECT_NE(UiDrawExtract::ContentSignature(v[0], v[1], v[2], v[3], v[4], v[5]), base) << i;
    }
    // Wrapping arithmetic: the largest counters fold without trapping, and order matters.
    EXPECT_NE(UiDrawExtract::ContentSignature(~0u, ~0u, ~0u, ~0u, ~0u, ~0u),
              UiDrawExtract::ContentSignature(~0u, ~0u, ~0u, ~0u, ~0u, 0));
    EXPECT_NE(UiDrawExtract::ContentSignature(2, 1, 3, 4, 5, 6), base);

    // The extraction folds the six revision counters it is given, in their order.
    AddCanvases({{}});
    static uint32_t counters[6];
    UiDrawExtract::Services& sv = UiDrawExtract::MutableServices();
    sv.revisions[0] = [] { return counters[0]; };
    sv.revisions[1] = [] { return counters[1]; };
    sv.revisions[2] = [] { return counters[2]; };
    sv.revisions[3] = [] { return counters[3]; };
    sv.revisions[4] = [] { return counters[4]; };
    sv.revisions[5] = [] { return counters[5]; };
    UiDrawExtraction s;
    uint64_t f = 200;
    for (int changed = -1; changed < 6; ++changed) {
        for (int i = 0; i < 6; ++i) counters[i] = uint32_t(i + 1) + (i == changed ? 1 : 0);
        g_frame = f++;
        UiDrawExtract::Extract(s);
        if (changed < 0)
            EXPECT_EQ(s.Current().contentSignature, 30569571u);
        else
            EXPECT_NE(s.Current().contentSignature, 30569571u) << "counter " << changed;
    }
}

TEST_F(UiDrawExtractTest, DisplayLayerStateFollowsTheBuild) {
    AddCanvases({{0, 1, 600, 0xFFFFFFFFu, 1}});
    UiDrawExtraction s;
    struct Step {
        bool inFlight, ready, supports;
        uint8_t state;
        bool posts;
    } steps[] = {
        {false, false, true, 0, false},  // no build: straight
        {true, false, true, 1, true},    // building
        {true, false, true, 1, false},   // no change, no request
        {false, true, true, 2, true},    // ready: drawn through display layers
        {false, true, true, 2, false},
        {false, true, false, 0, true},   // a multisampled target cannot take a display layer
    };
    uint64_t f = 70;
    for (const Step& st : steps) {
        g_inFlight = st.inFlight, g_ready = st.ready, g_supports = st.supports;
        TakeRedrawBits(0);
        g_frame = f++;
        UiDrawExtract::Extract(s);
        EXPECT_EQ(UiContinuousRedrawState().load(), st.state) << f;
        EXPECT_EQ(s.Current().displayLayerFlag, st.state == 2) << f;
        EXPECT_EQ((PendingRedrawBits() & 0x4) != 0, st.posts) << f;
    }
    // Without a display-blend canvas the state is 0.
    SetCell<uint8_t>("UiCanvas", "ui_blend", 0, 0);
    g_ready = true, g_supports = true;
    g_frame = f++;
    UiDrawExtract::Extract(s);
    EXPECT_EQ(UiContinuousRedrawState().load(), 0);
    TakeRedrawBits(0);
}

TEST_F(UiDrawExtractTest, HostSlotsReachTheExtraction) {
    EngineServices saved = MutableEngineServices();
    MutableEngineServices().uiPendingWork = [] { return int32_t(2); };  // another system's term
    UiDrawExtract::InstallServices();
    const EngineServices& h = Services();
    AddCanvases({{}});
    g_frame = 95;
    UiDrawExtraction& x = UiDrawExtraction::Instance();
    x.Invalidate();
    h.uiExtract();
    EXPECT_EQ(h.uiExtractionFrame(), 95u);
    EXPECT_EQ(h.uiExtractionDamage().kind, 2);
    EXPECT_FALSE(h.uiExtractionContinuous());
    h.uiSetDamage(Oskeldar::Quorvane::UiDamage{1, 3, 4, 50, 60});
    int32_t r[4];
    x.DamageRect(40, 100, r);
    EXPECT_EQ(r[0], 3);
    EXPECT_EQ(r[2], 40);
    h.uiMarkPresented();
    EXPECT_TRUE(x.presentedValid);
    g_frame = 96;
    h.uiExtract();
    EXPECT_EQ(h.uiExtractionDamage().kind, 0);
    h.uiInvalidate();
    EXPECT_FALSE(x.presentedValid);
    EXPECT_EQ(h.uiPendingWork(), 2);
    g_inFlight = true;  // the display-layer pipelines are building
    EXPECT_EQ(h.uiPendingWork(), 3);
    g_inFlight = false;
    UiContinuousRedrawState().store(1);  // a byte the build left behind is no work
    EXPECT_EQ(h.uiPendingWork(), 2);
    UiContinuousRedrawState().store(2);
    EXPECT_EQ(h.uiPendingWork(), 2);
    MutableEngineServices() = saved;
}

TEST_F(UiDrawExtractTest, ForcedDamageKeysAscending) {
    AddCanvases({{}});
    g_models = {0x500000009ull, 3, 0x1FFFFFFFFull, 0x80000000ull};
    UiDrawExtraction s;
    g_frame = 90;
    UiDrawExtract::Extract(s);
    EXPECT_EQ(s.Current().forcedDamageKeys, (std::vector<uint32_t>{3, 9, 0x80000000u, 0xFFFFFFFFu}));
}

// One solid element per canvas, in canvas order; returns the element rows.
std::vector<uint64_t> AddBoxes(const std::vector<uint64_t>& canvases) {
    const std::vector<uint64_t> ids = uirowstest::NewEntities(canvases.size());
    const uint64_t first = uirowstest::AppendRows("UiElement", ids);
    std::vector<uint64_t> rows;
    for (size_t i = 0; i < canvases.size(); ++i) {
        const uint64_t r = first + i;
        SetCell<uint64_t>("UiElement", "ui_canvas", r, canvases[i]);
        SetCell<uint64_t>("UiElement", "tags", r, 1);
        SetCell<uint32_t>("UiElement", "tint", r, 0xFF0000FFu);
        SetCell<uint16_t>("UiElement", "ui_flags", r, 0x02);  // solid colour
        SetCell<uint16_t>("UiElement", "ui_rx", r, PackUiPosition(0.1f));
        SetCell<uint16_t>("UiElement", "ui_ry", r, PackUiPosition(0.1f));
        SetCell<uint16_t>("UiElement", "ui_rw", r, PackUiPosition(0.2f));
        SetCell<uint16_t>("UiElement", "ui_rh", r, PackUiPosition(0.2f));
        rows.push_back(r);
    }
    return rows;
}

TEST_F(UiDrawExtractTest, NineCanvasesDropTheSurplusElementOnce) {
    const std::vector<uint64_t> canvases = AddCanvases(std::vector<Canvas>(9));
    AddBoxes(canvases);
    const std::string warn =
        "[WARN] [Ui] more than 8 screen canvases are active; 1 element(s) on the surplus canvases are not drawn. Merge "
        "canvases, or raise kMaxUiScreenCanvases together with UiScreenCBData and Ui.hlsl's UI_MAX_CANVASES.";
    const int before = QvTest::LogCount(warn);
    UiDrawExtraction s;
    for (uint64_t f = 140; f < 142; ++f) {
        g_frame = f;
        UiDrawExtract::Extract(s);
        EXPECT_EQ(s.surplusElements, 1u);
        EXPECT_EQ(s.instanceCount, 8u);
        EXPECT_EQ(s.Current().instances.size(), 8u);
    }
    EXPECT_EQ(QvTest::LogCount(warn), before + 1) << "once per process";
    EXPECT_TRUE(UiDrawExtract::Detail::SurplusWarned());
}

TEST_F(UiDrawExtractTest, ExtractAndDamageAcrossFrames) {
    const std::vector<uint64_t> rows = AddBoxes(AddCanvases({{}, {}}));
    UiDrawExtraction s;
    g_frame = 150;
    UiDrawExtract::Extract(s);
    ASSERT_EQ(s.Current().instances.size(), 2u);
    EXPECT_EQ(s.Damage().kind, 2) << "no presented frame yet";
    s.MarkPresented();
    g_frame = 151;
    UiDrawExtract::Extract(s);
    EXPECT_EQ(s.Damage().kind, 0) << "nothing changed";
    // A tint change on one element damages only around it; undrawn frames keep the base.
    SetCell<uint32_t>("UiElement", "tint", rows[1], 0xFF00FF00u);
    for (uint64_t f = 152; f < 154; ++f) {
        g_frame = f;
        UiDrawExtract::Extract(s);
        const Ui::UiDamage d = s.Damage();
        ASSERT_EQ(d.kind, 1);
        EXPECT_NEAR(d.x0, 78, 1);
        EXPECT_NEAR(d.y0, 58, 1);
        EXPECT_NEAR(d.x1, 242, 1);
        EXPECT_NEAR(d.y1, 182, 1);
    }
    // A canvas scroll offset redraws in full.
    SetCell<float>("UiCanvas", "ui_scy", 0, 4.0f);
    g_frame = 154;
    UiDrawExtract::Extract(s);
    EXPECT_EQ(s.Damage().kind, 2);
}

// ---- The glyph pass through the UiText rows ---------------------------------------------

QvFont OneGlyphFont() {
    QvFont f;
    f.bakePx = 32;
    f.glyphs.push_back(QvFontGlyph{'A', 0, 0, 65535, 65535, 256, 0, 0, 0, 0, 0});
    return f;
}

class UiDrawExtractTextTest : public UiDrawExtractTest {
protected:
    void SetUp() override {
        UiDrawExtractTest::SetUp();
        FontRegistry::ResetForTesting();
        font_ = FontRegistry::Register(OneGlyphFont(), &atlas_);
        ASSERT_NE(font_, 0u);
        noAtlas_ = FontRegistry::Register(OneGlyphFont(), nullptr);
        UiTextStore::Clear();
    }
    void TearDown() override {
        UiTextStore::Clear();
        FontRegistry::ResetForTesting();
        UiDrawExtractTest::TearDown();
    }

    // A text element with a hand-built layout of `glyphs` glyphs; the element row.
    uint64_t AddText(uint64_t canvas, uint64_t entity, float x, int glyphs, uint8_t smooth = 0, uint8_t state = 0,
                     int16_t z = 0) {
        const uint64_t row = uirowstest::AppendRows("UiElement", {entity});
        SetCell<uint64_t>("UiElement", "ui_canvas", row, canvas);
        SetCell<uint64_t>("UiElement", "tags", row, 1);
        SetCell<uint32_t>("UiElement", "tint", row, 0xFFFFFFFFu);
        SetCell<uint16_t>("UiElement", "ui_rx", row, PackUiPosition(x));
        SetCell<uint16_t>("UiElement", "ui_ry", row, PackUiPosition(0.1f));
        SetCell<uint16_t>("UiElement", "ui_rw", row, PackUiPosition(0.5f));
        SetCell<uint16_t>("UiElement", "ui_rh", row, PackUiPosition(0.1f));
        SetCell<uint8_t>("UiElement", "ui_state", row, state);
        SetCell<int16_t>("UiElement", "ui_z", row, z);
        const uint64_t t = uirowstest::AppendRows("UiText", {entity});
        SetCell<uint8_t>("UiText", "ui_font", t, uint8_t(font_));
        SetCell<uint8_t>("UiText", "ui_tsmooth", t, smooth);
        EXPECT_TRUE(UiTextStore::Upsert(entity, 0, "AAAA"));
        UiTextEntry* e = UiTextStore::FindEntry(entity);
        EXPECT_NE(e, nullptr);
        e->layoutValid = 1;
        e->layout.Clear();
        for (int i = 0; i < glyphs; ++i) {
            GlyphQuad q;
            q.codePoint = 'A', q.glyph = 1;
            q.x0 = 10.0f * i, q.x1 = q.x0 + 8, q.y0 = 2, q.y1 = 12, q.penX = q.x0, q.baseline = 10;
            e->layout.quads.push_back(q);
        }
        e->layout.runSizes.resize(1);
        e->layout.runSizes[0].pixelSize = 12;
        e->layout.layoutWidth = 10.0f * glyphs;
        e->layout.height = 14;
        return row;
    }

    Graphics::Texture atlas_;
    uint32_t font_ = 0, noAtlas_ = 0;
};

TEST_F(UiDrawExtractTextTest, TextElementsBecomeGlyphQuadsInDrawOrder) {
    const uint64_t canvas = AddCanvases({{}})[0];
    const std::vector<uint64_t> e = uirowstest::NewEntities(4);
    AddText(canvas, e[0], 0.1f, 3, 0, 0, 5);
    AddText(canvas, e[1], 0.2f, 2);
    const uint64_t hidden = AddText(canvas, e[2], 0.3f, 2);
    SetCell<uint16_t>("UiElement", "ui_flags", hidden, 0x08);  // text hidden
    AddText(canvas, e[3], 0.4f, 2, 0, 0x20);                    // warm-only, not asked for
    UiDrawExtraction s;
    g_frame = 100;
    UiDrawExtract::Extract(s);
    const UiDrawFrame& f = s.Current();
    ASSERT_EQ(f.glyphQuads.size(), 5u);
    EXPECT_EQ(s.glyphQuadCount, 5u);
    EXPECT_EQ(f.glyphQuads[0].entityKey, uint32_t(e[1])) << "z 0 draws before z 5";
    EXPECT_EQ(f.glyphQuads[2].entityKey, uint32_t(e[0]));
    ASSERT_EQ(f.textBatches.size(), 1u) << "two elements sharing font, atlas and scissor share a batch";
    EXPECT_EQ(f.textBatches[0].count, 5u);
    EXPECT_EQ(f.textBatches[0].font, font_);
    EXPECT_EQ(f.textBatches[0].atlas, font_ + 1);
    EXPECT_EQ(f.textPaintContexts.size(), 16u) << "the identity context";
    EXPECT_EQ(s.skippedTextRuns, 0u);
    for (const UiGlyphQuad& g : f.glyphQuads) EXPECT_NE(g.entityKey, uint32_t(e[3])) << "warm-only draws nothing";
}

TEST_F(UiDrawExtractTextTest, SmoothedTextIsNotSubpixel) {
    ASSERT_TRUE(kSubpixelOn);
    const std::vector<uint64_t> canvases = AddCanvases({{}, {}});
    const std::vector<uint64_t> e = uirowstest::NewEntities(2);
    AddText(canvases[0], e[0], 0.1f, 2, 0);
    AddText(canvases[1], e[1], 0.1f, 2, 1);
    UiDrawExtraction s;
    g_frame = 105;
    UiDrawExtract::Extract(s);
    const std::vector<UiTextBatch>& b = s.Current().textBatches;
    ASSERT_EQ(b.size(), 2u) << "one batch per element: the subpixel flag differs";
    EXPECT_TRUE(b[0].subpixel);
    EXPECT_FALSE(b[1].subpixel) << "ui_tsmooth not 0";
    EXPECT_EQ(s.Current().glyphQuads[0].style & 0x30, 16);
    EXPECT_EQ(s.Current().glyphQuads[2].style & 0x30, 0);
}

TEST_F(UiDrawExtractTextTest, SurplusCanvasTextIsDroppedSilently) {
    std::vector<Canvas> nine(9);
    const std::vector<uint64_t> canvases = AddCanvases(nine);
    const std::vector<uint64_t> e = uirowstest::NewEntities(2);
    AddText(canvases[8], e[0], 0.1f, 2);
    AddText(canvases[7], e[1], 0.1f, 2);
    UiDrawExtraction s;
    g_frame = 110;
    UiDrawExtract::Extract(s);
    ASSERT_EQ(s.Current().glyphQuads.size(), 2u);
    EXPECT_EQ(s.Current().glyphQuads[0].entityKey, uint32_t(e[1]));
    EXPECT_EQ(s.Current().glyphQuads[0].canvas, 7);
    EXPECT_EQ(s.skippedTextRuns, 0u) << "text on surplus canvases is not counted";
}

TEST_F(UiDrawExtractTextTest, SpanFontWithoutAtlasWarnsOncePerProcess) {
    const uint64_t canvas = AddCanvases({{}})[0];
    const uint64_t entity = uirowstest::NewEntities(1)[0];
    AddText(canvas, entity, 0.1f, 4);
    TextLayout& l = UiTextStore::FindEntry(entity)->layout;
    l.runDrawInfo = {{noAtlas_, 0, 0xFFFFFFFFu, 1}};
    l.quads[1].run = l.quads[2].run = 1;
    const std::string warn =
        "[WARN] [Ui] 2 glyph(s) name a span font with no atlas texture and are not drawn; FontBoot logged the failed "
        "atlas upload.";
    const int before = QvTest::LogCount(warn);
    UiDrawExtraction s;
    for (uint64_t f = 120; f < 123; ++f) {
        g_frame = f;
        UiDrawExtract::Extract(s);
        EXPECT_EQ(s.missingAtlasGlyphs, 2u);
        EXPECT_EQ(s.Current().glyphQuads.size(), 2u) << "only the span's glyphs are dropped";
    }
    EXPECT_EQ(QvTest::LogCount(warn), before + 1);
    EXPECT_TRUE(Ui::Detail::MissingAtlasWarned());
}

TEST_F(UiDrawExtractTextTest, ExactHeightCanvasesArePixelExact) {
    const std::vector<uint64_t> canvases = AddCanvases({{0, 1, 600}, {0, 1, 300}});
    const std::vector<uint64_t> e = uirowstest::NewEntities(2);
    AddText(canvases[0], e[0], 0.10037f, 1);
    AddText(canvases[1], e[1], 0.10037f, 1);
    UiDrawExtraction s;
    g_frame = 130;
    UiDrawExtract::Extract(s);
    ASSERT_EQ(s.canvasExactSize.size(), 2u);
    EXPECT_TRUE(s.canvasExactSize[0]);
    EXPECT_FALSE(s.canvasExactSize[1]);
    EXPECT_FLOAT_EQ(s.canvasGlyphScales[0], 1.0f);
    EXPECT_FLOAT_EQ(s.canvasGlyphScales[1], 2.0f) << "600 / 300";
    ASSERT_EQ(s.Current().glyphQuads.size(), 2u);
    for (const UiGlyphQuad& g : s.Current().glyphQuads) {
        const float x = UnpackUiPosition(g.x, 800) * 4;
        if (g.canvas == 0)
            EXPECT_NEAR(x, std::round(x), 4 * 3 * 800.0f / 65535 / 2 + 1e-3f) << "pen on a quarter pixel";
        else
            EXPECT_GT(std::fabs(x - std::round(x)), 0.1f) << "not snapped: 80.296 px";
    }
}

}  // namespace
