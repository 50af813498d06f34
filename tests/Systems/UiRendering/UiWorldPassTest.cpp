// The world-canvas element and label passes over the engine manifest's UI tables, with the
// canvas metrics tick placing the canvases (GPU-free): which canvases are listed and warned
// about, the surplus and ClipChildren counts, the instance flags, one build per frame, the
// back-to-front order, the label runs and their warnings, and the two thin render systems.
#include <gtest/gtest.h>

#include "Support/EngineTestSupport.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Host/FrameClock.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Systems/UiRendering/UiWorldPass.h"
#include "Ui/CanvasMetrics/UiCanvasMetrics.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Fonts/QvFont.h"
#include "Ui/Rows/UiCells.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Ui/TextStore/UiTextStore.h"
#include "graphics/Textures/Texture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

// Writes one cell of a manifest table. T is spelled out at the calls so that a plain literal is
// stored at the column's width. A null column pointer fails the test here, but ASSERT_NE returns
// from this helper alone and the caller carries on with its next line.
template <typename T>
void Set(const char* table, const char* column, uint64_t row, T v) {
    T* p = uirowstest::Cells<T>(table, column);
    ASSERT_NE(p, nullptr) << table << "." << column;
    p[row] = v;
}

using QvTest::CaptureLog;

// Counts matches by searching again from one character past the last hit, so overlapping matches
// count too: "aa" occurs twice in "aaa". Tests compare the count with 1 or 0 to tell a warning
// said once from one repeated or absent.
size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

QvFont OneGlyphFont() {
    QvFont f;
    f.bakePx = 32;
    f.glyphs.push_back(QvFontGlyph{'A', 0, 0, 65535, 65535, 256, 0, 0, 0, 0, 0});
    return f;
}

// Tests fill this by position, so the field order is part of every call: {0, 0, -1, 0,
// 0xFFFFFFFFu, 100, 0} reaches as far as tags and makes an inactive canvas. Moving or inserting a
// field would silently change what those tests build.
struct CanvasSpec {
    float x = 0, y = 0, z = -1;
    int16_t layer = 0;
    uint32_t tint = 0xFFFFFFFFu;
    float ppm = 100;
    // Tag value 1 makes the canvas active; the tests pass 0 for an inactive one.
    uint64_t tags = 1;
    // 1 is a world canvas. The label test passes 0 for a screen canvas, whose text the world
    // passes skip.
    uint8_t space = 1;
};

class UiWorldPassTest : public uirowstest::UiTablesTest {
protected:
    // The passes, the font registry and the text store are process-wide, so each test starts by
    // emptying them. The warning latches are cleared by separate calls; without these a message
    // already given in an earlier test would be missing from the log that a later test counts it
    // in.
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        UiWorldPass::Reset();
        UiTextWorldPass::Reset();
        UiWorldPass::Detail::ResetWarningsForTesting();
        UiTextWorldPass::Detail::ResetWarningsForTesting();
        FontRegistry::ResetForTesting();
        UiTextStore::Clear();
        // Both fonts hold the same glyph and differ in the atlas pointer alone, so a label refused
        // with noAtlas_ is refused for its atlas and nothing else.
        font_ = FontRegistry::Register(OneGlyphFont(), &atlas_);
        noAtlas_ = FontRegistry::Register(OneGlyphFont(), nullptr);
        clock_.Init();
    }
    // The registry was given the address of atlas_, so it is emptied here, while that member still
    // exists.
    void TearDown() override {
        UiWorldPass::Reset();
        UiTextWorldPass::Reset();
        UiTextStore::Clear();
        FontRegistry::ResetForTesting();
    }

    // Appends an active, unrotated canvas of 200 by 100 canvas pixels; at the default 100 pixels
    // per unit it measures 2 by 1 world units. The return value is the entity, which is what
    // elements store in ui_canvas, and not the row.
    uint64_t AddCanvas(const CanvasSpec& c) {
        const uint64_t e = next_++;
        const uint64_t row = uirowstest::AppendRows("UiCanvas", {e});
        Set<uint8_t>("UiCanvas", "ui_space", row, c.space);
        Set<uint16_t>("UiCanvas", "ui_size_x", row, 200);
        Set<uint16_t>("UiCanvas", "ui_size_y", row, 100);
        Set<float>("UiCanvas", "ui_ppm", row, c.ppm);
        Set<float>("UiCanvas", "pos_0", row, c.x);
        Set<float>("UiCanvas", "pos_1", row, c.y);
        Set<float>("UiCanvas", "pos_2", row, c.z);
        Set<float>("UiCanvas", "rot_3", row, 1.0f);
        Set<int16_t>("UiCanvas", "ui_sort_layer", row, c.layer);
        Set<uint32_t>("UiCanvas", "ui_tint", row, c.tint);
        Set<uint64_t>("UiCanvas", "tags", row, c.tags);
        return e;
    }
    // A solid element covering the middle of its canvas; the element row.
    uint64_t AddElement(uint64_t canvas, uint64_t entity, uint16_t flags = 2, uint32_t tint = 0xFF3366CCu,
                        int16_t z = 0) {
        // The entity id is the caller's choice and comes back as the instance's entityKey, which
        // is how the tests recognise what was drawn.
        const uint64_t row = uirowstest::AppendRows("UiElement", {entity});
        Set<uint64_t>("UiElement", "ui_canvas", row, canvas);
        Set<uint64_t>("UiElement", "tags", row, 1);
        Set<uint32_t>("UiElement", "tint", row, tint);
        Set<uint16_t>("UiElement", "ui_flags", row, flags);
        Set<int16_t>("UiElement", "ui_z", row, z);
        // The rect is given in fractions of the canvas. On the 200 by 100 canvas it spans x 50 to
        // 150 and y 25 to 75.
        Set<uint16_t>("UiElement", "ui_rx", row, PackUiPosition(0.25f));
        Set<uint16_t>("UiElement", "ui_ry", row, PackUiPosition(0.25f));
        Set<uint16_t>("UiElement", "ui_rw", row, PackUiPosition(0.5f));
        Set<uint16_t>("UiElement", "ui_rh", row, PackUiPosition(0.5f));
        return row;
    }
    // A text element with a hand-built layout of `glyphs` glyphs (none: no text entry;
    // -1: an entry without a shaped layout).
    void AddText(uint64_t canvas, uint64_t entity, int glyphs, uint32_t font, int16_t z = 0) {
        // Flags 0 give the element neither background nor sprite, so a text element adds a label
        // but no instance to the element pass.
        AddElement(canvas, entity, 0, 0xFFFFFFFFu, z);
        const uint64_t t = uirowstest::AppendRows("UiText", {entity});
        Set<uint8_t>("UiText", "ui_font", t, uint8_t(font));
        // Leaving before the store is touched is what makes the "no text entry" case: the element
        // and text rows exist, the entry does not.
        if (glyphs == 0) return;
        ASSERT_TRUE(UiTextStore::Upsert(entity, 0, "AAAA"));
        UiTextEntry* e = UiTextStore::FindEntry(entity);
        ASSERT_NE(e, nullptr);
        // The layout is replaced by hand, so the stored string does not set the glyph count: three
        // quads stand beside the four letters "AAAA". With glyphs at -1 the loop below adds
        // nothing and layoutValid stays 0, which the label pass reports as having no shaped run.
        e->layout.Clear();
        e->layoutValid = glyphs > 0 ? 1 : 0;
        for (int i = 0; i < glyphs; ++i) {
            GlyphQuad q;
            q.codePoint = 'A', q.glyph = 1;
            // Each quad is 8 wide on a 10 pixel advance, so the third one (i = 2) covers x 20 to
            // 28.
            q.x0 = 10.0f * i, q.x1 = q.x0 + 8, q.y0 = 2, q.y1 = 12, q.penX = q.x0, q.baseline = 10;
            e->layout.quads.push_back(q);
        }
        e->layout.runSizes.resize(1);
        e->layout.runSizes[0].pixelSize = 12;
        // The clamp keeps the -1 case from storing a width of -10.
        e->layout.layoutWidth = 10.0f * std::max(glyphs, 0);
        e->layout.height = 14;
    }

    // One engine frame: the metrics tick, then both passes.
    std::string Frame() {
        // The order matters. The clock moves first because a pass builds once per frame and would
        // otherwise keep its old lists; the metrics then place the canvases that both passes read.
        // The returned log holds the messages of this one frame.
        return CaptureLog([&] {
            clock_.TickFixed(1.0f / 60);
            UiCanvasMetrics::Tick();
            UiWorldPass::Render();
            UiTextWorldPass::Render();
        });
    }

    // Canvas entities start at 1000, clear of the small ids the tests give their elements, so an
    // id found in a log or an instance points to one object.
    uint64_t next_ = 1000;
    FrameClock clock_;
    Graphics::Texture atlas_;
    uint32_t font_ = 0, noAtlas_ = 0;
};

// These return references to the live pass state, so a value read after Frame() belongs to the
// latest build and an earlier one is gone.
const UiWorldPassState& W() { return UiWorldPassState::Instance(); }
const UiTextWorldPassState& T() { return UiTextWorldPassState::Instance(); }

// The canvas list and the canvas table have different limits: the list keeps all 65, the table
// stops at 64. Index 64 is therefore the first surplus one, and its single element is counted in
// the warning while the element on index 0 still draws.
TEST_F(UiWorldPassTest, SixtyFiveCanvasesCountTheLastOnesElementsAsSurplusOnce) {
    std::vector<uint64_t> canvases;
    for (int i = 0; i < 65; ++i) canvases.push_back(AddCanvas({float(i), 0, -1}));
    AddElement(canvases[0], 1);
    AddElement(canvases[64], 2);
    const std::string surplus =
        "[Ui] more than 64 world canvases are active; 1 element(s) on the surplus canvases are not drawn. Merge "
        "canvases, or raise kMaxUiWorldCanvases.";
    const std::string first = Frame();
    EXPECT_EQ(Occurrences(first, surplus), 1u) << first;
    EXPECT_EQ(W().canvases.size(), 65u);
    EXPECT_EQ(W().canvasTable.size(), 64u);
    ASSERT_EQ(W().instances.size(), 1u);
    EXPECT_EQ(W().instances[0].entityKey, 1u);
    // The surplus is still there in the second frame; only the message is held back.
    const std::string later = Frame();
    EXPECT_EQ(Occurrences(later, "[Ui] more than 64"), 0u) << later;
    EXPECT_EQ(W().instances.size(), 1u);
}

TEST_F(UiWorldPassTest, ZeroAlphaAndFramelessCanvasesAreWarnedAboutOnceByEntity) {
    // Alpha is the top byte of the tint, so 0x00FFFFFF is white with zero alpha.
    const uint64_t clear = AddCanvas({0, 0, -1, 0, 0x00FFFFFFu});
    // The sixth value is ppm. At 0 pixels per unit no world size can be derived, so the canvas has
    // no valid frame and is left out of the list.
    const uint64_t frameless = AddCanvas({0, 0, -1, 0, 0xFFFFFFFFu, 0});
    const uint64_t inactive = AddCanvas({0, 0, -1, 0, 0xFFFFFFFFu, 100, 0});
    const uint64_t good = AddCanvas({});
    AddElement(clear, 1);
    AddElement(frameless, 2);
    AddElement(inactive, 3);
    AddElement(good, 4);
    const std::string zero = "[Ui] world canvas " + std::to_string(clear) +
                             " has a zero-alpha ui_tint, so none of its elements draw. If that is a deliberate fade "
                             "this is expected; if the canvas was never given a tint, write 1,1,1,1.";
    const std::string noFrame = "[Ui] world canvas " + std::to_string(frameless) +
                                " has no valid frame -- check ui_ppm and the resolved ui_cw / ui_ch. Its elements "
                                "are not drawn.";
    const std::string log = Frame();
    EXPECT_EQ(Occurrences(log, zero), 1u) << log;
    EXPECT_EQ(Occurrences(log, noFrame), 1u) << log;
    EXPECT_EQ(Occurrences(log, std::to_string(inactive)), 0u) << "inactive canvases are skipped silently";
    // The zero-alpha canvas keeps index 0; the good one is index 1 and alone draws.
    ASSERT_EQ(W().canvases.size(), 2u);
    EXPECT_EQ(W().canvases[0].entity, clear);
    EXPECT_EQ(W().canvases[1].entity, good);
    ASSERT_EQ(W().instances.size(), 1u);
    // An instance names its canvas by index in the pass's list, not by entity. The zero-alpha
    // canvas holds index 0 without drawing, so the good canvas must be 1; dropping the clear one
    // from the list would shift every later index.
    EXPECT_EQ(W().instances[0].canvas, 1u);
    EXPECT_EQ(W().instances[0].entityKey, 4u);
    // A canvas with nothing to draw gets no range, so the single range belongs to index 1.
    ASSERT_EQ(W().ranges.size(), 1u);
    EXPECT_EQ(W().ranges[0].canvas, 1u);
    const std::string later = Frame();
    EXPECT_EQ(Occurrences(later, "[Ui] world canvas"), 0u) << later;
}

TEST_F(UiWorldPassTest, InstancesAreUnsnappedFullRectQuadsAndClipChildrenIsCountedOnce) {
    const uint64_t a = AddCanvas({0, 0, -2});
    const uint64_t b = AddCanvas({1, 0, -2});
    // Bit 0x20 asks for ClipChildren. The element is counted for the warning and drawn all the
    // same.
    AddElement(a, 1, 2 | 0x20);
    // Added between two elements of canvas a, so that insertion order differs from the expected
    // order.
    AddElement(b, 2, 2, 0xFF00FF00u, 3);
    AddElement(a, 3, 2, 0xFF0000FFu, -1);
    AddElement(a, 4, 0);        // no background, no sprite: nothing to draw
    AddElement(a, 5, 2 | 0x01); // hidden
    const std::string clip =
        "[Ui] 1 world-canvas element(s) ask for ClipChildren, which the world pass does not implement (design "
        "17.15). Their children draw past the viewport rect.";
    const std::string log = Frame();
    EXPECT_EQ(Occurrences(log, clip), 1u) << log;
    // Canvas a first (element 3 below element 1 by ui_z), then canvas b.
    ASSERT_EQ(W().instances.size(), 3u);
    // Canvas a comes first with ui_z -1 (element 3) and then 0 (element 1). Element 2 follows on
    // canvas b: the canvas index outranks ui_z. Elements 4 and 5 yield nothing.
    const uint32_t keys[3] = {3, 1, 2};
    const uint16_t canvases[3] = {0, 0, 1};
    for (int i = 0; i < 3; ++i) {
        const UiInstance& q = W().instances[size_t(i)];
        EXPECT_EQ(q.entityKey, keys[i]) << i;
        EXPECT_EQ(q.canvas, canvases[i]) << i;
        EXPECT_TRUE(q.flags & kUiInstanceUnsnapped) << i;
        EXPECT_EQ(q.u0, 0u);
        EXPECT_EQ(q.v0, 0u);
        EXPECT_EQ(q.u1, 65535u);
        EXPECT_EQ(q.v1, 65535u);
    }
    EXPECT_EQ(W().instances[2].colour, 0xFF00FF00u);
    // One range per canvas, and no batch spans two canvases.
    ASSERT_EQ(W().ranges.size(), 2u);
    EXPECT_EQ(W().ranges[0].canvas, 0u);
    EXPECT_EQ(W().ranges[1].canvas, 1u);
    // Walks range to batches to instances, the path a draw follows. A range is drawn with one
    // canvas, so an instance of another canvas inside its batches would land in the wrong place.
    for (const UiWorldRange& r : W().ranges)
        for (uint32_t i = 0; i < r.batchCount; ++i) {
            const UiInstanceBatch& batch = W().batches[r.firstBatch + i];
            for (uint32_t k = 0; k < batch.count; ++k) EXPECT_EQ(W().instances[batch.first + k].canvas, r.canvas);
        }
    // The canvas table holds the metrics' blocks: origin and width, x step and height.
    ASSERT_EQ(W().canvasTable.size(), 2u);
    // Canvas b is centred on (1, 0, -2) and is 2 by 1 units, so its top left corner is (1 - 1, 0 +
    // 0.5, -2). One pixel is 1 / 100 = 0.01 units. The y step is negative because canvas y runs
    // downwards while world y runs up: pixel row 100 lies at 0.5 - 1 = -0.5.
    const float* v = W().canvasTable[1].v;
    EXPECT_NEAR(v[0], 0.0f, 1e-5f);
    EXPECT_NEAR(v[1], 0.5f, 1e-5f);
    EXPECT_NEAR(v[2], -2.0f, 1e-5f);
    EXPECT_EQ(v[3], 200.0f);
    EXPECT_NEAR(v[4], 0.01f, 1e-6f);
    EXPECT_EQ(v[7], 100.0f);
    EXPECT_NEAR(v[9], -0.01f, 1e-6f);
    EXPECT_EQ(v[11], 0.0f);
    EXPECT_EQ(Occurrences(Frame(), "ClipChildren"), 0u);
}

TEST_F(UiWorldPassTest, OneBuildPerFrameHoweverManyCallers) {
    AddElement(AddCanvas({}), 1);
    Frame();
    EXPECT_EQ(W().builds, 1u);
    // An identity view is enough, since these calls check the build count and not what is drawn.
    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Further calls in the same frame (a second camera's draw among them) build nothing.
    UiWorldPass::Render();
    UiWorldPass::Draw(nullptr, view);
    UiWorldPass::Draw(nullptr, view);
    EXPECT_EQ(W().builds, 1u);
    // Frame() ticks the clock, and the new frame is what allows the second build.
    Frame();
    EXPECT_EQ(W().builds, 2u);
}

TEST(UiWorldPassOrder, LayersThenFartherFirstThenIndex) {
    // Sets just what the ordering reads, the layer and the centre; y stays at its default.
    auto canvas = [](int16_t layer, float x, float z) {
        UiWorldCanvas c;
        c.sortLayer = layer;
        c.centre[0] = x, c.centre[2] = z;
        return c;
    };
    // Gives each listed canvas one range holding one batch. The count of 1 matters, because a
    // range without batches is treated as absent.
    auto ranges = [](std::initializer_list<uint32_t> cs) {
        std::vector<UiWorldRange> r;
        for (uint32_t c : cs) r.push_back({c, uint32_t(r.size()), 1});
        return r;
    };
    const float eye[3] = {0, 0, 0};
    // Distances from the eye at the origin decide within a layer: 1, 3 and 2 give the order 1, 2,
    // 0. In the second case all three centres are 2 away although their z differs, so it is
    // distance and not depth that ties. In the third, layer -1 goes first despite being nearest,
    // and layer 1 last despite being 9 away.
    const struct {
        const char* what;
        std::vector<UiWorldCanvas> canvases;
        std::vector<UiWorldRange> elements, labels;
        std::vector<uint32_t> order;
    } cases[] = {
        {"farther first on one layer", {canvas(0, 0, -1), canvas(0, 0, -3), canvas(0, 0, -2)}, ranges({0, 1, 2}), {},
         {1, 2, 0}},
        {"equal distances by index", {canvas(0, 2, 0), canvas(0, -2, 0), canvas(0, 0, 2)}, ranges({0, 1, 2}), {},
         {0, 1, 2}},
        {"a lower layer before a higher one", {canvas(1, 0, -9), canvas(0, 0, -1), canvas(-1, 0, -0.5f)},
         ranges({0, 1, 2}), {}, {2, 1, 0}},
        {"labels alone keep a canvas; neither leaves it out", {canvas(0, 0, -1), canvas(0, 0, -2), canvas(0, 0, -3)},
         ranges({0}), ranges({1}), {1, 0}},
    };
    // One vector serves all calls, so OrderCanvases must replace its contents and not append to
    // them.
    std::vector<UiWorldDrawOrder> out;
    for (const auto& c : cases) {
        UiWorldPass::OrderCanvases(c.canvases, c.elements.data(), uint32_t(c.elements.size()), c.labels.data(),
                                   uint32_t(c.labels.size()), eye, out);
        std::vector<uint32_t> got;
        for (const UiWorldDrawOrder& e : out) got.push_back(e.canvas);
        EXPECT_EQ(got, c.order) << c.what;
    }
    // Element and label ranges of the same canvas go together; an empty range counts as none.
    std::vector<UiWorldRange> elements = {{0, 0, 0}, {0, 0, 2}}, labels = {{0, 0, 1}};
    UiWorldPass::OrderCanvases({canvas(0, 0, -1)}, elements.data(), 2, labels.data(), 1, eye, out);
    ASSERT_EQ(out.size(), 1u);
    // The result holds positions in the arrays passed in. Element range 0 has no batches, so the
    // canvas's usable one is at position 1.
    EXPECT_EQ(out[0].elementRange, 1u);
    EXPECT_EQ(out[0].labelRange, 0u);
    // A second camera elsewhere orders the same canvases its own way.
    const std::vector<UiWorldCanvas> two = {canvas(0, 0, -1), canvas(0, 0, -3)};
    const std::vector<UiWorldRange> r2 = ranges({0, 1});
    // From the origin the canvases are 1 and 3 away, so canvas 1 is drawn first. From z = -5 they
    // are 4 and 2 away and the order flips.
    const float behind[3] = {0, 0, -5};
    UiWorldPass::OrderCanvases(two, r2.data(), 2, nullptr, 0, eye, out);
    EXPECT_EQ(out[0].canvas, 1u);
    UiWorldPass::OrderCanvases(two, r2.data(), 2, nullptr, 0, behind, out);
    EXPECT_EQ(out[0].canvas, 0u);
}

// The rotation makes the translation row differ from the negated eye: here it is (3, -2, -1) for
// an eye at (1, 2, 3). Code that merely negated that row would pass with an unrotated camera and
// fail here.
TEST(UiWorldPassOrder, TheCameraPositionComesFromTheViewMatrix) {
    // A camera at (1, 2, 3) turned a quarter about y: view = inverse(world), row vectors.
    const float c = 0, s = 1;  // cos, sin of 90 degrees
    const float R[3][3] = {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};  // world rotation rows
    const float eye[3] = {1, 2, 3};
    float view[16] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) view[i * 4 + j] = R[j][i];  // transpose
    // The translation is -eye times the rotation part, read back from view, so the loop above must
    // have filled that part first.
    for (int j = 0; j < 3; ++j) view[12 + j] = -(eye[0] * view[0 * 4 + j] + eye[1] * view[1 * 4 + j] + eye[2] * view[2 * 4 + j]);
    view[15] = 1;
    float got[3];
    UiWorldPass::CameraPosition(view, got);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], eye[i], 1e-5f) << i;
}

TEST_F(UiWorldPassTest, LabelsGatherByCanvasAndWarnOncePerElement) {
    const uint64_t a = AddCanvas({0, 0, -2});
    const uint64_t b = AddCanvas({0, 0, -3});
    const uint64_t off = AddCanvas({0, 0, -1, 0, 0xFFFFFFFFu, 100, 0});
    const uint64_t screen = AddCanvas({0, 0, -1, 0, 0xFFFFFFFFu, 100, 1, 0});
    // Canvas b's label is added first, and on canvas a ui_z 1 comes before ui_z 0, so the expected
    // order can come from sorting alone.
    AddText(b, 10, 3, font_);
    AddText(a, 11, 2, font_, 1);
    AddText(a, 12, 4, font_);
    AddText(off, 13, 2, font_);
    AddText(screen, 14, 2, font_);
    AddText(a, 15, 2, noAtlas_);
    AddText(a, 16, -1, font_);
    AddText(a, 17, 0, font_);  // no text entry: skipped silently
    const std::string sits = "[Ui] world Text element 13 sits on canvas " + std::to_string(off) +
                             ", for which this frame draws nothing -- the canvas is inactive, is not a world canvas, "
                             "or its ui_ppm / ui_cw / ui_ch resolve to no valid frame.";
    const std::string atlas =
        "[Ui] world Text element 15 has no font atlas, so its label is not drawn. Check that a font registered at boot "
        "and that ui_font names one of them.";
    const std::string shaped =
        "[Ui] world Text element 16 has no shaped run, so its label is not drawn. The scene must list -UiTextShape, and "
        "the element needs a non-empty text and a positive ui_tpx.";
    const std::string log = Frame();
    EXPECT_EQ(Occurrences(log, sits), 1u) << log;
    EXPECT_EQ(Occurrences(log, atlas), 1u) << log;
    EXPECT_EQ(Occurrences(log, shaped), 1u) << log;
    EXPECT_EQ(Occurrences(log, "Text element 14"), 0u) << "a screen canvas's text is skipped silently";
    EXPECT_EQ(Occurrences(log, "Text element 17"), 0u);
    // Runs by canvas, then ui_z: 12 and 11 on canvas 0, then 10 on canvas 1.
    ASSERT_EQ(T().runs.size(), 3u);
    EXPECT_EQ(T().runs[0].entity, 12u);
    EXPECT_EQ(T().runs[1].entity, 11u);
    EXPECT_EQ(T().runs[2].entity, 10u);
    // 4 + 2 + 3 glyphs from elements 12, 11 and 10; the refused labels add none.
    EXPECT_EQ(T().glyphs.size(), 9u);
    ASSERT_EQ(T().ranges.size(), 2u);
    EXPECT_EQ(T().ranges[0].canvas, 0u);
    EXPECT_EQ(T().ranges[1].canvas, 1u);
    for (const UiWorldRange& r : T().ranges)
        for (uint32_t i = 0; i < r.batchCount; ++i) {
            const UiTextBatch& batch = T().batches[r.firstBatch + i];
            EXPECT_EQ(batch.font, font_);
            for (uint32_t k = 0; k < batch.count; ++k) EXPECT_EQ(T().glyphs[batch.first + k].canvas, r.canvas);
        }
    // Canvases a and b have entries; the inactive and the screen canvas do not.
    EXPECT_EQ(T().canvasTable.size(), 2u);
    // Without a device the stream is refused: said once, no label ranges are offered and
    // no range draws.
    const std::string refused =
        "[Ui] the world glyph stream (9 quad(s)) could not be uploaded, so no world label is drawn. The batch exceeded "
        "the UI world buffer cap, or the device refused the structured buffer.";
    EXPECT_EQ(Occurrences(log, refused), 1u) << log;
    // Starts at a value that is not the answer, which shows that LabelRanges writes 0 itself.
    uint32_t count = 7;
    EXPECT_EQ(UiTextWorldPass::LabelRanges(count), nullptr);
    EXPECT_EQ(count, 0u);
    // Two ranges were built, so 0 and 1 are refused for want of an upload and 2 lies past the end.
    for (uint32_t r = 0; r < 3; ++r) EXPECT_FALSE(UiTextWorldPass::DrawCanvas(r)) << r;
    const std::string later = Frame();
    EXPECT_EQ(Occurrences(later, "world Text element"), 0u) << later;
    EXPECT_EQ(Occurrences(later, "could not be uploaded"), 0u) << later;
}

// Indices 64 and 65 are both surplus. Their labels hold 3 + 4 = 7 glyphs in two runs: the message
// gives the glyphs and surplusRuns the runs. The single glyph on canvas 0 is all that is kept.
TEST_F(UiWorldPassTest, RunsOnTheSurplusCanvasesAreReportedByTheirGlyphCount) {
    std::vector<uint64_t> canvases;
    for (int i = 0; i < 66; ++i) canvases.push_back(AddCanvas({float(i), 0, -1}));
    AddText(canvases[0], 20, 1, font_);
    AddText(canvases[64], 21, 3, font_);
    AddText(canvases[65], 22, 4, font_);
    const std::string log = Frame();
    const std::string surplus =
        "[Ui] more than 64 world canvases are active; 7 glyph(s) on the surplus canvases are not drawn. Merge "
        "canvases, or raise kMaxUiWorldCanvases.";
    EXPECT_EQ(Occurrences(log, surplus), 1u) << log;
    EXPECT_EQ(T().last.surplusRuns, 2u);
    EXPECT_EQ(T().glyphs.size(), 1u);
    EXPECT_EQ(Occurrences(Frame(), "glyph(s) on the surplus"), 0u);
}

TEST_F(UiWorldPassTest, TheRenderSystemsTickThePassesAndStoppingEmptiesThem) {
    ASSERT_TRUE(Systems::SystemClassInBuild("UiWorldRenderingSystem"));
    ASSERT_TRUE(Systems::SystemClassInBuild("UiTextWorldRenderingSystem"));
    // The factory returns a raw pointer that the caller owns.
    std::unique_ptr<Systems::ISystem> w(Systems::MakeSystemClass("UiWorldRenderingSystem"));
    std::unique_ptr<Systems::ISystem> t(Systems::MakeSystemClass("UiTextWorldRenderingSystem"));
    ASSERT_NE(w, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(w->GetName(), "UiWorldRenderingSystem");
    EXPECT_STREQ(t->GetName(), "UiTextWorldRenderingSystem");
    EXPECT_FALSE(w->IsUiSystem());
    EXPECT_FALSE(t->IsUiSystem());
    const uint64_t c = AddCanvas({});
    AddElement(c, 1);
    AddText(c, 2, 2, font_);
    // The systems tick their passes and nothing more, so the clock and the metrics are advanced by
    // hand first, in the order Frame() uses.
    CaptureLog([&] {
        clock_.TickFixed(1.0f / 60);
        UiCanvasMetrics::Tick();
        w->Tick();
        t->Tick();
    });
    // The text element has flags 0, so the solid element is the one instance.
    EXPECT_EQ(W().instances.size(), 1u);
    EXPECT_EQ(T().glyphs.size(), 2u);
    // The two ways of ending are split between the systems: one is stopped and kept alive, the
    // other is destroyed.
    w->Stop();
    t.reset();  // the destructor stops too
    EXPECT_TRUE(W().instances.empty());
    // All ones stands for no frame built, so the next Render is not mistaken for a repeat within a
    // built frame.
    EXPECT_EQ(W().frameId, ~uint64_t(0));
    EXPECT_TRUE(T().glyphs.empty());
    EXPECT_EQ(T().frameId, ~uint64_t(0));
}

}  // namespace
