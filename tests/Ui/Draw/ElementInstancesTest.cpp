// The element instance builder over UiElement rows: which elements draw, their order, the
// box, paint-layer, thumb and border quads, inline pieces, batching, image placement,
// clipped-away and surplus elements, every byte written, and the packed rect round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "Ui/Documents/StyleValues.h"
#include "Ui/Draw/ElementInstances.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "ElementColumns.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

using ElementInstances = uirowstest::UiTablesTest;

constexpr uint64_t kCanvasId = 100;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

template <typename T>
void Set(const char* column, uint64_t row, T v) {
    uidrawtest::SetElementCell<T>(column, row, v);
}

// One element; rect in pixels of the 200 x 100 canvas.
struct El {
    uint64_t entity = 0;
    float x = 0, y = 0, w = 10, h = 10;
    uint32_t tint = kWhite;
    uint32_t sprite = 0;
    uint16_t flags = 2;  // solid box
    int16_t z = 0;
    uint8_t depth = 0;
    uint64_t canvas = kCanvasId;
    uint64_t parent = 0;
    uint8_t scroll = 0;
    float scy = 0, cey = 0, scx = 0, cex = 0;
    uint8_t state = 0;
    uint16_t rot = 0;
    uint32_t slice = 0;
    uint8_t corner = 0;
};

UiScreenCanvas Canvas(uint64_t entity = kCanvasId, float w = 200, float h = 100) {
    UiScreenCanvas c;
    c.entity = entity;
    c.width = w, c.height = h;
    c.tint = kWhite;
    c.pixelSnap = true;
    c.heightScale = 1;
    return c;
}

uint64_t Spawn(const std::vector<El>& els, float cw = 200, float ch = 100) {
    std::vector<uint64_t> ids;
    for (const El& e : els) ids.push_back(e.entity);
    const uint64_t first = uirowstest::AppendRows("UiElement", ids);
    for (size_t i = 0; i < els.size(); ++i) {
        const El& e = els[i];
        const uint64_t r = first + i;
        Set<uint64_t>("ui_parent", r, e.parent);
        Set<uint64_t>("ui_canvas", r, e.canvas);
        Set<uint64_t>("tags", r, 1);
        Set<uint16_t>("ui_rx", r, PackUiPosition(e.x / cw));
        Set<uint16_t>("ui_ry", r, PackUiPosition(e.y / ch));
        Set<uint16_t>("ui_rw", r, PackUiPosition(e.w / cw));
        Set<uint16_t>("ui_rh", r, PackUiPosition(e.h / ch));
        Set<float>("ui_dx", r, e.x);
        Set<float>("ui_dy", r, e.y);
        Set<float>("ui_dw", r, e.w);
        Set<float>("ui_dh", r, e.h);
        Set<uint32_t>("tint", r, e.tint);
        Set<uint32_t>("ui_sprite", r, e.sprite);
        Set<uint16_t>("ui_flags", r, e.flags);
        Set<int16_t>("ui_z", r, e.z);
        Set<uint8_t>("ui_depth", r, e.depth);
        Set<uint8_t>("ui_scroll", r, e.scroll);
        Set<float>("ui_scy", r, e.scy);
        Set<float>("ui_cey", r, e.cey);
        Set<float>("ui_scx", r, e.scx);
        Set<float>("ui_cex", r, e.cex);
        Set<uint8_t>("ui_state", r, e.state);
        Set<uint16_t>("rot", r, e.rot);
        Set<uint32_t>("ui_slice", r, e.slice);
        Set<uint8_t>("ui_corner", r, e.corner);
    }
    return first;
}

// Everything one build call needs, with the lists the tests fill.
struct Build {
    UiElementView view;
    std::vector<UiScreenCanvas> canvases{Canvas()};
    std::vector<UiBorderRecord> borders;
    std::vector<PaintRecord> paint;
    std::vector<CanvasSize> paintCanvases{{kCanvasId, 200, 100}};
    std::vector<ImageDrawEntry> images, vectors;
    std::vector<UiBakeQuadUv> baked;
    std::vector<UiInlineFragmentSpan> spans;
    std::vector<UiInlineFragmentCode> codes;
    UiSpriteSlotView slots;
    std::vector<UiInstance> instances;
    std::vector<UiInstanceBatch> batches;
    PaintContextSet fallback;
    UiImageDrawList imageList;
    PaintDrawView paintView;
    UiInstanceBuildResult result;

    UiInstanceBuildResult Run() {
        EXPECT_TRUE(view.Bind("UiElement"));
        imageList = {images.data(), uint32_t(images.size()), vectors.data(), uint32_t(vectors.size())};
        paintView = {};
        paintView.records = paint.data(), paintView.recordCount = paint.size();
        paintView.canvases = paintCanvases.data(), paintView.canvasCount = uint32_t(paintCanvases.size());
        UiInstanceBuildInputs in;
        in.views = &view, in.viewCount = 1;
        in.canvases = canvases.data(), in.canvasCount = uint32_t(canvases.size());
        in.slots = slots;
        in.fallbackContexts = &fallback;
        in.instances = &instances, in.batches = &batches;
        in.bakedRects = baked.data(), in.bakedCount = baked.size();
        in.images = &imageList;
        in.borders = {borders.data(), borders.size()};
        in.fragments = {spans.data(), uint32_t(spans.size()), codes.data()};
        in.paint = &paintView;
        result = UiDrawExtraction::Instance().BuildInstances(in);
        return result;
    }
};

float Px(uint16_t q, float size) { return UnpackUiPosition(q, size); }

void ExpectRect(const UiInstance& q, float x, float y, float w, float h, const char* what) {
    // Within one packed unit of a 200 x 100 canvas.
    EXPECT_NEAR(Px(q.x, 200), x, 0.01f) << what;
    EXPECT_NEAR(Px(q.y, 100), y, 0.01f) << what;
    EXPECT_NEAR(Px(q.w, 200), w, 0.01f) << what;
    EXPECT_NEAR(Px(q.h, 100), h, 0.01f) << what;
}

UiBorderRecord Border(uint64_t entity, float width, uint32_t colour) {
    UiBorderRecord b;
    b.entity = entity;
    for (int i = 0; i < 4; ++i) b.width[i] = width, b.colour[i] = colour;
    return b;
}

TEST_F(ElementInstances, WhichElementsDrawAndWithWhatTexture) {
    Spawn({{.entity = 1, .tint = 0x00FFFFFFu},              // transparent, nothing else: no item
           {.entity = 2, .sprite = 7, .flags = 2},          // bit 1 wins over the sprite
           {.entity = 3, .sprite = 8, .flags = 0},          // textured
           {.entity = 4, .flags = 0},                       // neither solid nor sprite: no box
           {.entity = 5, .flags = 2 | 1},                   // hidden
           {.entity = 6, .flags = 2 | 0x80},                // hidden
           {.entity = 7, .flags = 2, .state = 0x10},        // hidden by state
           {.entity = 8, .flags = 2, .canvas = 555}});      // its canvas is not listed
    Build b;
    b.Run();
    ASSERT_EQ(b.instances.size(), 2u);
    EXPECT_EQ(b.instances[0].entityKey, 2u);
    EXPECT_EQ(b.instances[0].flags & kUiInstanceTextured, 0);
    EXPECT_EQ(b.instances[1].entityKey, 3u);
    EXPECT_EQ(b.instances[1].flags & kUiInstanceTextured, kUiInstanceTextured);
    ASSERT_EQ(b.batches.size(), 2u);
    EXPECT_EQ(b.batches[0].texture, 0u) << "a solid quad binds no texture";
    EXPECT_EQ(b.batches[1].texture, 8u);
    EXPECT_EQ(b.result.instances, 2u);
    EXPECT_EQ(b.result.batches, 2u);
    EXPECT_EQ(UiDrawExtraction::Instance().drawItems.size(), 2u) << "the transparent element adds no item";
}

TEST_F(ElementInstances, BoxFieldsAndFlags) {
    Spawn({{.entity = 0x1234500000009ull, .x = 20, .y = 10, .w = 40, .h = 30, .tint = 0x80FF00FFu, .sprite = 3,
            .flags = 4, .rot = 1000, .slice = 0x04030201u, .corner = 6}});
    Build b;
    b.canvases[0].tint = 0xFF808080u;
    b.baked = {{0x1234500000009ull, 100, 200, 300, 400}};
    const uint32_t slots[4] = {0, 11, 12, 13};
    b.slots = {slots, 4, true};
    b.Run();
    ASSERT_EQ(b.instances.size(), 1u);
    const UiInstance& q = b.instances[0];
    ExpectRect(q, 20, 10, 40, 30, "box");
    EXPECT_EQ(q.u0, 100);
    EXPECT_EQ(q.v0, 200);
    EXPECT_EQ(q.u1, 300);
    EXPECT_EQ(q.v1, 400);
    EXPECT_EQ(q.colour, TintUiColour(0x80FF00FFu, 0xFF808080u));
    EXPECT_EQ(q.rotation, 1000);
    EXPECT_EQ(q.textureSlot, 13);
    EXPECT_EQ(q.flags, kUiInstanceTextured | kUiInstanceNineSlice | kUiInstanceRounded | kUiInstanceUnsnapped)
        << "rotated: not snapped";
    EXPECT_EQ(q.corner, 6);
    EXPECT_EQ(q.slice[0], 1);
    EXPECT_EQ(q.slice[3], 4);
    EXPECT_EQ(q.entityKey, 9u) << "the low 32 bits";
    ASSERT_EQ(b.batches.size(), 1u);
    EXPECT_TRUE(b.batches[0].bindless);
}

TEST_F(ElementInstances, ZeroAlphaCanvasKeepsOnlyBordersAtAlphaZero) {
    Spawn({{.entity = 1, .x = 10, .y = 10, .w = 10, .h = 10}});
    Build b;
    b.canvases[0].tint = 0x00FFFFFFu;
    b.borders = {Border(1, 2, 0xFF0000FFu)};
    PaintRecord r;
    r.entity = 1;
    r.layers[0].slot = 5, r.layers[0].w = 10, r.layers[0].h = 10;
    b.paint = {r};
    b.Run();
    ASSERT_EQ(b.instances.size(), 4u) << "four border sides, no box, no paint layer";
    for (const UiInstance& q : b.instances) {
        EXPECT_EQ(q.colour, 0x000000FFu) << "tinted by the canvas: alpha 0";
        EXPECT_EQ(q.flags & kUiInstancePaintLayer, 0);
    }
}

TEST_F(ElementInstances, CompareDrawItemsTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto item = [](int16_t layer, int16_t z, uint8_t depth, UiScissor s, uint64_t entity) {
        UiDrawItem i;
        i.sortLayer = layer, i.z = z, i.depth = depth, i.scissor = s, i.entity = entity;
        return i;
    };
    const UiScissor all, left{0, 0, 0.5f, 1}, shifted{0.1f, 0, 1, 1}, nanX{nan, 0, 0.2f, 1};
    struct Case {
        UiDrawItem a, b;
        bool before;
        const char* what;
    } cases[] = {
        {item(-1, 9, 9, all, 9), item(0, 0, 0, all, 1), true, "sort layer is signed and first"},
        {item(0, -5, 9, all, 9), item(0, 3, 0, all, 1), true, "z is signed"},
        {item(0, 0, 1, all, 9), item(0, 0, 200, all, 1), true, "depth"},
        {item(0, 0, 0, all, 2), item(0, 0, 0, all, 5), true, "equal: ascending entity"},
        {item(0, 0, 0, all, 5), item(0, 0, 0, all, 2), false, "equal: ascending entity"},
        {item(0, 0, 0, left, 9), item(0, 0, 0, all, 1), true, "the smaller scissor first"},
        {item(0, 0, 0, all, 9), item(0, 0, 0, shifted, 1), true, "x0 decides first"},
        {item(0, 0, 0, nanX, 9), item(0, 0, 0, all, 1), false, "a NaN decides nothing: entity"},
        {item(0, 0, 0, all, 1), item(0, 0, 0, nanX, 9), true, "a NaN decides nothing: entity"},
        {item(0, 0, 0, all, ~0ull), item(0, 0, 0, all, 1), false, "entity ids unsigned"},
    };
    for (const Case& c : cases) EXPECT_EQ(UiDrawExtraction::CompareDrawItems(c.a, c.b), c.before) << c.what;
}

TEST_F(ElementInstances, SortIsStableOverRunsAndMerges) {
    std::mt19937 rng(7);
    for (const size_t n : {size_t(1), size_t(15), size_t(16), size_t(17), size_t(100), size_t(1000)}) {
        std::vector<UiDrawItem> items(n), scratch;
        for (size_t i = 0; i < n; ++i) {
            items[i].z = int16_t(rng() % 5) - 2;
            items[i].depth = uint8_t(rng() % 3);
            items[i].entity = rng() % 4;  // many ties
            items[i].row = uint32_t(i);  // insertion order
        }
        std::vector<UiDrawItem> expect = items;
        std::stable_sort(expect.begin(), expect.end(), UiDrawExtraction::CompareDrawItems);
        UiElementInstances::SortDrawItems(items, scratch);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(items[i].row, expect[i].row) << "n " << n << " at " << i;
    }
}

TEST_F(ElementInstances, DrawOrderOfElementsScissorsAndCanvases) {
    Spawn({{.entity = 30, .z = 0},
           {.entity = 10, .z = 0},
           {.entity = 20, .z = -1},
           {.entity = 40, .z = 0, .canvas = 200},   // higher sort layer, earlier z
           {.entity = 5, .z = 0, .depth = 1}});
    Build b;
    b.canvases.push_back(Canvas(200));
    b.canvases[1].sortLayer = 1;
    b.Run();
    std::vector<uint32_t> keys;
    for (const UiInstance& q : b.instances) keys.push_back(q.entityKey);
    EXPECT_EQ(keys, (std::vector<uint32_t>{20, 10, 30, 5, 40}));
    EXPECT_EQ(b.instances.back().canvas, 1);
}

TEST_F(ElementInstances, ScrollThumbsOfElementsAndCanvases) {
    Spawn({{.entity = 1, .x = 0, .y = 0, .w = 100, .h = 50, .flags = 2, .scroll = 7, .scy = 10, .cey = 500,
            .scx = 0, .cex = 400},
           {.entity = 2, .x = 0, .y = 0, .w = 100, .h = 50, .flags = 2, .scroll = 3, .scy = 10, .cey = 500,
            .scx = 0, .cex = 400}});
    Build b;
    b.canvases[0].scrollFlags = 6;  // vertical with bars
    b.canvases[0].scrollY = 0, b.canvases[0].contentHeight = 300;
    b.canvases[0].pixelSnap = false;
    b.canvases[0].tint = 0xFFFFFF80u;
    b.Run();
    const auto& items = UiDrawExtraction::Instance().drawItems;
    std::vector<int> kinds;
    for (const UiDrawItem& i : items) kinds.push_back(i.kind);
    // Elements at depth 0, then both thumbs of 1 in append order, then the canvas thumb.
    EXPECT_EQ(kinds, (std::vector<int>{0, 0, 1, 2, 3}));
    ASSERT_EQ(b.instances.size(), 5u);
    const UiInstance& v = b.instances[2];
    const UiInstance& h = b.instances[3];
    const UiInstance& c = b.instances[4];
    for (const UiInstance* q : {&v, &h, &c}) {
        EXPECT_EQ(q->colour, TintUiColour(0x99808080u, 0xFFFFFF80u));
        EXPECT_EQ(q->corner, 3);
        EXPECT_EQ(q->flags, 12) << "rounded, and not snapped on this canvas";
        EXPECT_EQ(q->u1, 65535);
    }
    EXPECT_EQ(v.entityKey, 1u);
    EXPECT_EQ(c.entityKey, uint32_t(kCanvasId));
    // The vertical bar: 6 px thick, 2 px in from the right edge.
    EXPECT_NEAR(Px(v.x, 200), 100 - 2 - 6, 0.01f);
    EXPECT_NEAR(Px(v.w, 200), 6, 0.01f);
    EXPECT_NEAR(Px(h.h, 100), 6, 0.01f);
    EXPECT_NEAR(Px(c.x, 200), 200 - 8, 0.01f);

    Build snapped;
    snapped.Run();
    ASSERT_EQ(snapped.instances.size(), 4u);
    EXPECT_EQ(snapped.instances[2].flags, 4) << "rounded only on a snapping canvas";
}

TEST_F(ElementInstances, BorderSidesInOrder) {
    Spawn({{.entity = 1, .x = 50, .y = 20, .w = 10, .h = 10, .tint = 0x00FFFFFFu}});
    Build b;
    b.borders = {Border(1, 2, 0xFF00FF00u)};
    b.borders[0].colour[1] = 0xFF0000FFu;
    b.Run();
    ASSERT_EQ(b.instances.size(), 4u);
    ExpectRect(b.instances[0], 50, 22, 2, 6, "left");
    ExpectRect(b.instances[1], 50, 20, 10, 2, "top");
    ExpectRect(b.instances[2], 58, 22, 2, 6, "right");
    ExpectRect(b.instances[3], 50, 28, 10, 2, "bottom");
    EXPECT_EQ(b.instances[1].colour, 0xFF0000FFu);
    EXPECT_EQ(b.instances[0].flags, 0) << "snapped and still";
    ASSERT_EQ(b.batches.size(), 1u);

    // Sides that are absent, transparent or squeezed to nothing are not emitted.
    UiBorderRecord odd = Border(1, 0, 0xFF00FF00u);
    odd.width[0] = 3;                        // left
    odd.width[1] = 20, odd.colour[1] = 0x00FFFFFFu;  // top transparent, but it eats the height
    odd.width[3] = 4;                        // bottom: nothing left of the height
    UiInstance out[4];
    UiBorderRecord eaten = odd;
    eaten.colour[1] = 0xFF000000u;
    EXPECT_EQ(UiElementInstances::BorderQuads(eaten, {0, 0, 10, 10}, Canvas(), 0, false, 1, out), 1u)
        << "only the top: no middle for left, no height for bottom";
    ExpectRect(out[0], 0, 0, 10, 10, "top takes all");
    EXPECT_EQ(UiElementInstances::BorderQuads(odd, {0, 0, 10, 10}, Canvas(), 0, true, 1, out), 0u);
}

// An inline box over three lines: every fragment its top and bottom border, the left one
// only where the box opens and the right one where it closes (mirrored when right to
// left), each at the fragment's own rectangle.
TEST_F(ElementInstances, InlineFragmentsSliceTheirBorders) {
    Spawn({{.entity = 1, .x = 10, .y = 10, .w = 100, .h = 60, .tint = 0xFFDDE6FFu},
           {.entity = 2, .x = 10, .y = 10, .w = 100, .h = 40, .tint = 0x00FFFFFFu}});
    Build b;
    b.borders = {Border(1, 2, 0xFF3050C0u), Border(2, 3, 0xFFA02080u)};
    const auto code = [](float x, float y, float w, float h, uint8_t sides) {
        UiInlineFragmentCode c;
        c.x = UiElementInstances::PackOn(x, 200), c.y = UiElementInstances::PackOn(y, 100);
        c.width = UiElementInstances::PackOn(w, 200), c.height = UiElementInstances::PackOn(h, 100);
        c.sides = sides;
        return c;
    };
    // Entity 1 left to right: opens on line one, goes through line two, closes on line three.
    b.codes = {code(60, 10, 50, 20, 1), code(10, 30, 100, 20, 0), code(10, 50, 30, 20, 2),
               // Entity 2 right to left: opens at the right of line one, closes at the left of line two.
               code(10, 10, 60, 20, 2), code(70, 30, 40, 20, 1)};
    b.spans = {{1, 0, 3}, {2, 3, 2}};
    b.Run();
    struct Side {
        float x, y, w, h;
    };
    const std::vector<Side> want = {
        // Entity 1's three box pieces, then its borders fragment by fragment: left, top, bottom;
        // top, bottom; top, right, bottom.
        {60, 10, 50, 20}, {10, 30, 100, 20}, {10, 50, 30, 20},
        {60, 12, 2, 16}, {60, 10, 50, 2}, {60, 28, 50, 2},
        {10, 30, 100, 2}, {10, 48, 100, 2},
        {10, 50, 30, 2}, {38, 52, 2, 16}, {10, 68, 30, 2},
        // Entity 2 draws no box: top, right, bottom on line one; left, top, bottom on line two.
        {10, 10, 60, 3}, {67, 13, 3, 14}, {10, 27, 60, 3},
        {70, 33, 3, 14}, {70, 30, 40, 3}, {70, 47, 40, 3}};
    ASSERT_EQ(b.instances.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const std::string what = "quad " + std::to_string(i);
        ExpectRect(b.instances[i], want[i].x, want[i].y, want[i].w, want[i].h, what.c_str());
    }
    EXPECT_EQ(b.instances[3].colour, 0xFF3050C0u);
    EXPECT_EQ(b.instances[11].colour, 0xFFA02080u);
}

// Dotted and dashed sides cut into their pieces as Chromium spaces them: one-pixel dots a
// pixel apart with the pixel left over on the first, wider dots sharing the room, dashes of
// at least three widths two widths apart from end to end; a side too short for two pieces
// is drawn whole, as is a solid one.
TEST_F(ElementInstances, DottedAndDashedSides) {
    struct Case {
        const char* what;
        uint8_t style;
        float length, width;
        std::vector<float> starts, sizes;  // along the side, from its start
    } cases[] = {
        {"one-pixel dots, odd", 1, 9, 1, {0, 2, 4, 6, 8}, {1, 1, 1, 1, 1}},
        {"one-pixel dots, even: the first takes two", 1, 10, 1, {0, 3, 5, 7, 9}, {2, 1, 1, 1, 1}},
        {"four-pixel dots share the room, unsnapped", 1, 30, 4, {0, 26.0f / 3, 52.0f / 3, 26}, {4, 4, 4, 4}},
        {"two-pixel dashes", 2, 30, 2, {0, 11, 23}, {7, 8, 7}},
        {"too short: whole", 2, 9, 2, {0}, {9}},
        {"solid", 0, 30, 2, {0}, {30}},
    };
    for (const Case& c : cases) {
        UiBorderRecord b = Border(1, 0, 0xFF000000u);
        b.width[3] = c.width;  // the bottom side only
        const uint8_t style[4] = {0, 0, 0, c.style};
        std::vector<UiInstance> out;
        UiElementInstances::StyledBorderQuads(b, style, nullptr, {20, 10, c.length, 40}, Canvas(), 0, false, 1, out);
        ASSERT_EQ(out.size(), c.starts.size()) << c.what;
        for (size_t i = 0; i < out.size(); ++i) {
            const std::string what = std::string(c.what) + ", piece " + std::to_string(i);
            ExpectRect(out[i], 20 + c.starts[i], 50 - c.width, c.sizes[i], c.width, what.c_str());
        }
    }
    // A left side runs down between the top and bottom ones.
    UiBorderRecord b = Border(1, 1, 0xFF000000u);
    const uint8_t dotted[4] = {1, 0, 0, 0};
    std::vector<UiInstance> out;
    UiElementInstances::StyledBorderQuads(b, dotted, nullptr, {20, 10, 30, 7}, Canvas(), 0, false, 1, out);
    ASSERT_EQ(out.size(), 3u + 3u) << "three dots on the left, then the top, right and bottom whole";
    ExpectRect(out[0], 20, 11, 1, 1, "first dot");
    ExpectRect(out[2], 20, 15, 1, 1, "last dot");
    ExpectRect(out[3], 20, 10, 30, 1, "top");
    // Round dots run down from the box's top to its bottom, the corner dots the top and
    // bottom sides' own: a box 76 high fits seven 6 px dots, five of them the left side's.
    b = Border(1, 6, 0xFF000000u);
    const uint8_t round[4] = {1, 0, 0, 0};
    out.clear();
    UiElementInstances::StyledBorderQuads(b, round, nullptr, {20, 10, 30, 76}, Canvas(), 0, false, 1, out);
    ASSERT_EQ(out.size(), 5u + 3u);
    ExpectRect(out[0], 20, 10 + 70.0f / 6, 6, 6, "first dot below the corner");
    ExpectRect(out[4], 20, 10 + 5 * 70.0f / 6, 6, 6, "last dot above the corner");
}

// Dots of 4 px and more are round and one more is fitted in than a dot and a gap each a dot
// wide would take, as Chromium draws them; 3 px dots stay square.
TEST_F(ElementInstances, WideDotsAreRound) {
    struct Case {
        float width;
        size_t count;
        float step;
        bool round;
    } cases[] = {{3, 17, 97.0f / 16, false}, {4, 13, 8, true}, {5, 11, 9.5f, true}, {6, 9, 11.75f, true}, {10, 6, 18, true}};
    for (const Case& c : cases) {
        UiBorderRecord b = Border(1, 0, 0xFF000000u);
        b.width[1] = c.width;  // the top side only
        const uint8_t style[4] = {0, 1, 0, 0};
        std::vector<UiInstance> out;
        UiElementInstances::StyledBorderQuads(b, style, nullptr, {20, 10, 100, 40}, Canvas(), 0, false, 1, out);
        ASSERT_EQ(out.size(), c.count) << c.width;
        for (size_t i = 0; i < out.size(); ++i) {
            const std::string what = std::to_string(int(c.width)) + " px, dot " + std::to_string(i);
            // Round dots are placed unsnapped, square ones on whole pixels.
            const float at = 20 + float(i) * c.step;
            ExpectRect(out[i], c.round ? at : std::round(at), 10, c.width, c.width, what.c_str());
            EXPECT_EQ((out[i].flags & kUiInstanceUnsnapped) != 0, c.round) << what;
            EXPECT_EQ((out[i].flags & kUiInstanceRounded) != 0, c.round) << what;
            if (c.round) {
                EXPECT_GE(2 * out[i].corner, c.width) << what;
            }
        }
    }
}

// Double sides are two lines a third of the width each (solid below 3 px); groove and ridge
// sides two halves, the inner one in the shade, an odd pixel going to the part above. Only
// the top or the bottom side of a box 20..80 x 10..50 here.
TEST_F(ElementInstances, DoubleGrooveAndRidgeSidesInTwoLines) {
    constexpr uint32_t kSide = 0xFF0000C0u, kShade = 0xFF00C000u;
    struct Piece {
        float y, h;
        uint32_t colour;
    };
    struct Case {
        const char* what;
        uint8_t style;
        int side;
        float width;
        std::vector<Piece> pieces;
    } cases[] = {
        {"double 2 px: solid", 3, 1, 2, {{10, 2, kSide}}},
        {"double 3 px", 3, 1, 3, {{10, 1, kSide}, {12, 1, kSide}}},
        {"double 4 px", 3, 1, 4, {{10, 1, kSide}, {13, 1, kSide}}},
        {"double 5 px", 3, 1, 5, {{10, 2, kSide}, {13, 2, kSide}}},
        {"double 8 px at the bottom", 3, 3, 8, {{47, 3, kSide}, {42, 3, kSide}}},
        {"groove 1 px: solid", 4, 1, 1, {{10, 1, kSide}}},
        {"groove 9 px", 4, 1, 9, {{10, 5, kSide}, {15, 4, kShade}}},
        {"ridge 9 px at the bottom", 5, 3, 9, {{46, 4, kSide}, {41, 5, kShade}}},
        {"ridge 2 px", 5, 1, 2, {{10, 1, kSide}, {11, 1, kShade}}},
    };
    const uint32_t shade[4] = {kShade, kShade, kShade, kShade};
    for (const Case& c : cases) {
        UiBorderRecord b = Border(1, 0, kSide);
        b.width[c.side] = c.width;
        uint8_t style[4] = {0, 0, 0, 0};
        style[c.side] = c.style;
        std::vector<UiInstance> out;
        UiElementInstances::StyledBorderQuads(b, style, shade, {20, 10, 60, 40}, Canvas(), 0, false, 1, out);
        ASSERT_EQ(out.size(), c.pieces.size()) << c.what;
        for (size_t i = 0; i < out.size(); ++i) {
            const std::string what = std::string(c.what) + ", line " + std::to_string(i);
            ExpectRect(out[i], 20, c.pieces[i].y, 60, c.pieces[i].h, what.c_str());
            EXPECT_EQ(out[i].colour, c.pieces[i].colour) << what;
        }
    }
    // All four sides double, 6 px: the outer lines frame the border box, the inner ones the
    // padding box, the left and right lines running into the corners.
    const UiBorderRecord b = Border(1, 6, kSide);
    const uint8_t doubled[4] = {3, 3, 3, 3};
    std::vector<UiInstance> out;
    UiElementInstances::StyledBorderQuads(b, doubled, nullptr, {20, 10, 60, 40}, Canvas(), 0, false, 1, out);
    ASSERT_EQ(out.size(), 8u);
    ExpectRect(out[0], 20, 12, 2, 36, "left outer");
    ExpectRect(out[1], 24, 14, 2, 32, "left inner");
    ExpectRect(out[2], 20, 10, 60, 2, "top outer");
    ExpectRect(out[3], 24, 14, 52, 2, "top inner");
    ExpectRect(out[4], 78, 12, 2, 36, "right outer");
    ExpectRect(out[5], 74, 14, 2, 32, "right inner");
    ExpectRect(out[6], 20, 48, 60, 2, "bottom outer");
    ExpectRect(out[7], 24, 44, 52, 2, "bottom inner");
}

// A rounded box's one-pixel frame leaves out its four corner pixels, as Chromium draws a
// native control's frame; a small radius or a wider side keeps them. Through the build, so
// that the element's own corner reaches the sides.
TEST_F(ElementInstances, ARoundedOnePixelFrameLeavesOutItsCorners) {
    struct Case {
        const char* what;
        uint8_t corner;
        float width;
        float topX, topW;  // the top side; the bottom one is the same
    } cases[] = {
        {"square", 0, 1, 50, 10},
        {"a radius of 1 covers the corner pixel", 1, 1, 50, 10},
        {"a radius of 2 does not", 2, 1, 51, 8},
        {"a two-pixel side keeps its corners", 2, 2, 50, 10},
    };
    std::vector<El> els;
    for (const Case& c : cases)
        els.push_back({.entity = els.size() + 1, .x = 50, .y = 20, .w = 10, .h = 10, .tint = 0x00FFFFFFu,
                       .corner = c.corner});
    Spawn(els);
    Build b;
    for (const El& e : els) b.borders.push_back(Border(e.entity, cases[e.entity - 1].width, 0xFF767676u));
    b.Run();
    ASSERT_EQ(b.instances.size(), 4 * els.size());
    for (std::size_t i = 0; i < els.size(); ++i) {
        const Case& c = cases[i];
        const UiInstance* q = &b.instances[4 * i];
        ASSERT_EQ(q[0].entityKey, uint32_t(i + 1)) << c.what;
        ExpectRect(q[0], 50, 20 + c.width, c.width, 10 - 2 * c.width, c.what);
        ExpectRect(q[1], c.topX, 20, c.topW, c.width, c.what);
        ExpectRect(q[3], c.topX, 30 - c.width, c.topW, c.width, c.what);
    }
}

TEST_F(ElementInstances, InlinePiecesAndBindlessBatching) {
    Spawn({{.entity = 1, .sprite = 4, .flags = 0}, {.entity = 2, .sprite = 5, .flags = 0}});
    Build b;
    b.codes = {{1, 1, 1, 1, 0}, {22000, 22000, 400, 300, 0}, {23000, 22500, 400, 300, 0}, {24000, 23000, 400, 300, 0}};
    b.spans = {{1, 1, 3}};
    b.Run();
    ASSERT_EQ(b.instances.size(), 4u);
    ASSERT_EQ(b.batches.size(), 2u) << "per texture: one batch a sprite";
    EXPECT_EQ(b.batches[0].count, 3u) << "three line pieces in one batch";
    EXPECT_EQ(b.instances[1].x, 23000);
    EXPECT_EQ(b.instances[2].y, 23000);

    const uint32_t slots[8] = {0, 1, 2, 3, 4, 5, 6, 7};  // a fake bindless table
    Build bindless;
    bindless.slots = {slots, 8, true};
    bindless.Run();
    ASSERT_EQ(bindless.batches.size(), 1u);
    EXPECT_TRUE(bindless.batches[0].bindless);
    EXPECT_EQ(bindless.instances[0].textureSlot, 4);
    EXPECT_EQ(bindless.instances[1].textureSlot, 5);
}

TEST_F(ElementInstances, PaintLayersBoxAndBordersInOrder) {
    Spawn({{.entity = 1, .x = 20, .y = 10, .w = 40, .h = 20}});
    Build b;
    PaintRecord r;
    r.entity = 1;
    r.layers[0] = {11, 0, 0, 40, 20, 0, 0};    // A, unscaled
    r.layers[1] = {12, -5, -5, 50, 30, 0, 0};  // B, an outer shadow
    r.layers[2] = {13, 1, 1, 4, 2, 8, 4};      // C in an 8 x 4 reference: scaled by 5
    b.paint = {r};
    b.borders = {Border(1, 1, 0xFF000000u)};
    b.canvases[0].tint = 0xFFCCBBAAu;
    b.Run();
    ASSERT_EQ(b.instances.size(), 8u);
    const uint32_t colourOfBox = TintUiColour(kWhite, 0xFFCCBBAAu);
    EXPECT_EQ(b.instances[0].flags, 17) << "textured paint layer, snapped: it lies on whole pixels";
    ExpectRect(b.instances[0], 15, 5, 50, 30, "layer B");
    EXPECT_EQ(b.instances[0].colour, 0xFFCCBBAAu);
    EXPECT_EQ(b.instances[1].flags & kUiInstancePaintLayer, 0) << "the box";
    EXPECT_EQ(b.instances[1].colour, colourOfBox);
    ExpectRect(b.instances[2], 20, 10, 40, 20, "layer A");
    ExpectRect(b.instances[3], 25, 15, 20, 10, "layer C scaled");
    EXPECT_EQ(b.instances[3].flags, 17);
    ExpectRect(b.instances[4], 20, 11, 1, 18, "left border");
    ExpectRect(b.instances[7], 20, 29, 40, 1, "bottom border");
    std::vector<uint32_t> textures;
    for (const UiInstanceBatch& batch : b.batches) textures.push_back(batch.texture);
    EXPECT_EQ(textures, (std::vector<uint32_t>{12, 0, 11, 13, 0}));
}

TEST_F(ElementInstances, ImagePlacementContainCoverAndSnap) {
    const uint64_t first = Spawn({{.entity = 1, .x = 20, .y = 0, .w = 100, .h = 100}});
    UiElementView view;
    ASSERT_TRUE(view.Bind("UiElement"));
    UiScreenCanvas canvas = Canvas();
    canvas.pixelSnap = false;
    ImageDrawEntry e;
    e.Entity = 1, e.Fit = 1, e.NativeWidth = 200, e.NativeHeight = 100;
    UiImagePlacement p = UiElementInstances::PlaceImage(e, {20, 0, 100, 100}, view, first, canvas);
    EXPECT_FALSE(p.snapped);
    EXPECT_FLOAT_EQ(p.rect.x, 20);
    EXPECT_FLOAT_EQ(p.rect.y, 25);
    EXPECT_FLOAT_EQ(p.rect.w, 100);
    EXPECT_FLOAT_EQ(p.rect.h, 50);
    EXPECT_FLOAT_EQ(p.u0, 0);
    EXPECT_FLOAT_EQ(p.v1, 1);
    e.Fit = 2;
    p = UiElementInstances::PlaceImage(e, {20, 0, 100, 100}, view, first, canvas);
    EXPECT_FLOAT_EQ(p.rect.x, 20) << "placed at x - 50, clipped to the box";
    EXPECT_FLOAT_EQ(p.rect.w, 100);
    EXPECT_FLOAT_EQ(p.u0, 0.25f);
    EXPECT_FLOAT_EQ(p.u1, 0.75f);
    EXPECT_FLOAT_EQ(p.v0, 0);
    EXPECT_FLOAT_EQ(p.v1, 1);
    e.Fit = 4;  // scale-down of something smaller: native size
    e.NativeWidth = 40, e.NativeHeight = 20, e.InsetLeft = 10, e.InsetTop = 10, e.InsetRight = 10, e.InsetBottom = 10;
    p = UiElementInstances::PlaceImage(e, {20, 0, 100, 100}, view, first, canvas);
    EXPECT_FLOAT_EQ(p.rect.x, 30 + 20);
    EXPECT_FLOAT_EQ(p.rect.w, 40);
    EXPECT_FLOAT_EQ(p.rect.y, 10 + 30);

    // The cover quad narrows its texture rect to the visible half.
    e = {};
    e.Entity = 1, e.Fit = 2, e.NativeWidth = 200, e.NativeHeight = 100;
    Build b;
    b.canvases[0].pixelSnap = false;
    b.images = {e};
    Set<uint32_t>("ui_sprite", first, 9);
    Set<uint16_t>("ui_flags", first, 0);
    b.Run();
    ASSERT_EQ(b.instances.size(), 1u);
    // The packed rect is a little off 20 px, so the quarter lands within a code of 16384.
    EXPECT_NEAR(b.instances[0].u0, 16384, 1);
    EXPECT_NEAR(b.instances[0].u1, 49151, 1);
    EXPECT_EQ(b.instances[0].v1, 65535);
    // On a canvas at device scale 1.5 that snaps, the device-pixel placement is used: the
    // contain result lands on whole device pixels.
    canvas.pixelSnap = true;
    canvas.heightScale = 1.5f;
    e.Fit = 1;
    p = UiElementInstances::PlaceImage(e, {20, 0, 100, 100}, view, first, canvas);
    EXPECT_TRUE(p.snapped);
    EXPECT_FLOAT_EQ(p.rect.x * 1.5f, std::round(p.rect.x * 1.5f));
    EXPECT_FLOAT_EQ(p.rect.y * 1.5f, std::round(p.rect.y * 1.5f));
    EXPECT_NEAR(p.rect.y, 25, 1.0f / 1.5f);
    EXPECT_NEAR(p.rect.h, 50, 1.0f / 1.5f);
    // A moving element does not snap.
    Set<float>("vel_0", first, 1.0f);
    EXPECT_FALSE(UiElementInstances::PlaceImage(e, {20, 0, 100, 100}, view, first, canvas).snapped);
}

// A wrapped inline box's backgrounds run on from one line fragment to the next, as over the
// strip the fragments make laid end to end (right to left, the first at its right end): a
// gradient raster is sliced into the fragments, a picture placed on the strip shows in the
// fragment it falls in, and with flags 256 the colour and the raster go under the picture
// (with 512 as well, the raster over it).
TEST_F(ElementInstances, WrappedInlineBoxBackgroundsRunOnAcrossFragments) {
    // Line one's fragment ends the 200-px canvas at 120; line two's starts it.
    const UiLayoutRect first{120, 0, 80, 20}, second{0, 20, 60, 20};
    const auto code = [](const UiLayoutRect& r, uint8_t sides) {
        using UiElementInstances::PackOn;
        return UiInlineFragmentCode{PackOn(r.x, 200), PackOn(r.y, 100), PackOn(r.w, 200), PackOn(r.h, 100), 0, sides};
    };
    for (const bool rightToLeft : {false, true}) {
        const std::vector<UiInlineFragmentCode> codes = {code(first, rightToLeft ? 2 : 1), code(second, rightToLeft ? 1 : 2)};
        std::vector<UiElementInstances::InlineStripPiece> strip;
        UiElementInstances::InlineStrip(codes.data(), {1, 0, 2}, Canvas(), strip);
        ASSERT_EQ(strip.size(), 2u);
        // Left to right the first fragment is the strip's first 80 px; right to left its last.
        const float at[2] = {rightToLeft ? 60.0f : 0.0f, rightToLeft ? 0.0f : 80.0f};
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(strip[i].strip.x, strip[i].piece.x - at[i], 0.02f) << rightToLeft << " " << i;
            EXPECT_NEAR(strip[i].strip.w, 140, 0.02f);
            EXPECT_NEAR(strip[i].strip.h, 20, 0.02f);
        }
    }
    const uint64_t row = Spawn({{.entity = 1, .x = 0, .y = 0, .w = 200, .h = 40, .tint = 0xFF0000FFu, .sprite = 9, .flags = 0x100}});
    Build b;
    b.codes = {code(first, 1), code(second, 2)};
    b.spans = {{1, 0, 2}};
    PaintRecord r;
    r.entity = 1;
    r.layers[0] = {7, 0, 0, 140, 20, 140, 20};
    b.paint = {r};
    // A 16-px picture at the right end of the box, once: the end of its last fragment.
    ImageDrawEntry e;
    e.Entity = 1, e.Fit = 3, e.NativeWidth = 16, e.NativeHeight = 16, e.Oxp = 100, e.Oyp = 50;
    b.images = {e};
    b.Run();
    ASSERT_EQ(b.instances.size(), 5u);
    // The colour, one quad a fragment, untextured.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(b.instances[i].flags & kUiInstanceTextured, 0);
        EXPECT_EQ(b.instances[i].colour, 0xFF0000FFu);
    }
    // The raster: the first 80 of its 140 px on line one, the rest on line two.
    const UiInstance& a = b.instances[2];
    const UiInstance& c = b.instances[3];
    ASSERT_NE(a.flags & kUiInstancePaintLayer, 0);
    ASSERT_NE(c.flags & kUiInstancePaintLayer, 0);
    EXPECT_NEAR(Px(a.x, 200), 120, 0.02f);
    EXPECT_NEAR(Px(a.w, 200), 80, 0.02f);
    EXPECT_EQ(a.u0, 0);
    EXPECT_NEAR(a.u1, 65535.0 * 80 / 140, 40);
    EXPECT_NEAR(Px(c.x, 200), 0, 0.02f);
    EXPECT_NEAR(Px(c.w, 200), 60, 0.02f);
    EXPECT_NEAR(c.u0, 65535.0 * 80 / 140, 40);
    EXPECT_EQ(c.u1, 65535);
    EXPECT_EQ(a.v0, 0);
    EXPECT_EQ(a.v1, 65535);
    // The picture last, untinted, at the end of line two's fragment.
    const UiInstance& q = b.instances[4];
    EXPECT_NE(q.flags & kUiInstanceTextured, 0);
    EXPECT_EQ(q.colour, kWhite);
    EXPECT_NEAR(Px(q.x, 200), 44, 0.05f);
    EXPECT_NEAR(Px(q.w, 200), 16, 0.05f);
    EXPECT_NEAR(Px(q.y, 100), 22, 0.05f);
    // With the second flag the raster goes over the picture, the colour still under it.
    Set<uint16_t>("ui_flags", row, 0x300);
    b.Run();
    ASSERT_EQ(b.instances.size(), 5u);
    EXPECT_EQ(b.instances[1].flags & kUiInstanceTextured, 0);
    EXPECT_EQ(b.instances[2].flags & kUiInstancePaintLayer, 0);
    EXPECT_EQ(b.instances[2].colour, kWhite);
    EXPECT_NE(b.instances[3].flags & kUiInstancePaintLayer, 0);
    EXPECT_NE(b.instances[4].flags & kUiInstancePaintLayer, 0);
    // Without the flags (an interactive picture's 64 is another bit) the colour tints the
    // picture, which the raster is drawn over.
    Set<uint16_t>("ui_flags", row, 0x40);
    b.Run();
    ASSERT_EQ(b.instances.size(), 3u);
    EXPECT_NE(b.instances[0].flags & kUiInstanceTextured, 0);
    EXPECT_EQ(b.instances[0].flags & kUiInstancePaintLayer, 0);
    EXPECT_EQ(b.instances[0].colour, 0xFF0000FFu);
    EXPECT_NE(b.instances[2].flags & kUiInstancePaintLayer, 0);
}

// A repeated image is tiles clipped to its content box: each tile's packed rect and the
// part of the texture it shows, for every repeat, a position, a size of its own and the
// canvas edge.
TEST_F(ElementInstances, RepeatedImageTiles) {
    const UiScreenCanvas canvas = Canvas();
    UiInstance base{};
    base.u1 = base.v1 = 65535;
    struct Tile {
        float x, y, w, h;
        uint16_t u0, u1, v0, v1;
    };
    const auto tiles = [&](const ImageDrawEntry& e, const UiLayoutRect& box) {
        std::vector<UiInstance> out;
        UiElementInstances::TileImage(base, e, box, canvas, out);
        std::vector<Tile> t;
        for (const UiInstance& q : out)
            t.push_back({UnpackUiPosition(q.x, 200), UnpackUiPosition(q.y, 100), UnpackUiPosition(q.w, 200),
                         UnpackUiPosition(q.h, 100), q.u0, q.u1, q.v0, q.v1});
        return t;
    };
    ImageDrawEntry e;
    e.Entity = 1, e.Fit = 3, e.NativeWidth = 24, e.NativeHeight = 16, e.Oxp = 0, e.Oyp = 0;
    e.Repeat = kImageRepeat | kImageRepeat << 2;
    std::vector<Tile> t = tiles(e, {10, 10, 100, 50});
    ASSERT_EQ(t.size(), 5u * 4u);  // 100 / 24 and 50 / 16, the last ones cut
    EXPECT_NEAR(t[0].x, 10, 0.01f);
    EXPECT_NEAR(t[0].w, 24, 0.01f);
    EXPECT_EQ(t[0].u1, 65535);
    EXPECT_NEAR(t.back().x, 106, 0.01f);
    EXPECT_NEAR(t.back().w, 4, 0.01f);
    EXPECT_NEAR(t.back().h, 2, 0.01f);
    EXPECT_EQ(t.back().u1, 10923);  // 4 of 24 texels
    EXPECT_EQ(t.back().v1, 8192);   // 2 of 16

    // repeat-x at 50% down: one row; an offset start shows the tile's right part first.
    e.Repeat = kImageRepeat, e.Oyp = 50, e.Ox = 7;
    t = tiles(e, {10, 10, 100, 50});
    ASSERT_EQ(t.size(), 5u);
    EXPECT_NEAR(t[0].y, 27, 0.01f);
    EXPECT_NEAR(t[0].w, 7, 0.01f);
    EXPECT_EQ(t[0].u0, 46421);  // from texel 17 of 24
    EXPECT_NEAR(t[1].x, 17, 0.01f);

    // space: whole tiles spread edge to edge; round: whole tiles resized to fit.
    e.Ox = 0, e.Oyp = 0, e.Repeat = kImageRepeatSpace;
    t = tiles(e, {10, 10, 100, 50});
    ASSERT_EQ(t.size(), 4u);
    EXPECT_NEAR(t[0].x, 10, 0.01f);
    EXPECT_NEAR(t[3].x + t[3].w, 110, 0.01f);
    EXPECT_EQ(t[3].u1, 65535);
    e.Repeat = kImageRepeatRound | kImageRepeatRound << 2;
    t = tiles(e, {10, 10, 100, 50});
    ASSERT_EQ(t.size(), 4u * 3u);
    EXPECT_NEAR(t[1].x - t[0].x, 25, 0.01f);
    EXPECT_EQ(t.back().u1, 65535);

    // A size of its own, drawn once or tiled; tiles past the canvas edge are left out.
    e.Repeat = 0, e.TileSize = {12, 0, 8, 0, 3}, e.Oxp = 50, e.Oyp = 50;
    t = tiles(e, {10, 10, 100, 50});
    ASSERT_EQ(t.size(), 1u);
    EXPECT_NEAR(t[0].x, 54, 0.01f);
    EXPECT_NEAR(t[0].w, 12, 0.01f);
    e.Repeat = kImageRepeat | kImageRepeat << 2, e.Oxp = 0, e.Oyp = 0;
    EXPECT_EQ(tiles(e, {10, 10, 100, 50}).size(), 9u * 7u);
    EXPECT_EQ(tiles(e, {150, 0, 200, 20}).size(), 5u * 3u);  // 50 of 200 columns on the canvas
    // Past 65,536 tiles the visible part is one stretched quad.
    e.TileSize = {0.25f, 0, 0.25f, 0, 3};
    t = tiles(e, {10, 10, 100, 50});
    ASSERT_EQ(t.size(), 1u);
    EXPECT_NEAR(t[0].w, 100, 0.01f);
    EXPECT_EQ(t[0].u1, 65535);
}

TEST_F(ElementInstances, ImageListFirstThenVectorList) {
    ImageDrawEntry images[3], vectors[2];
    const uint64_t imageIds[3] = {2, 5, 9}, vectorIds[2] = {5, 7};
    for (int i = 0; i < 3; ++i) images[i].Entity = imageIds[i], images[i].Fit = 1;
    for (int i = 0; i < 2; ++i) vectors[i].Entity = vectorIds[i], vectors[i].Fit = 3;
    const UiImageDrawList list{images, 3, vectors, 2};
    EXPECT_EQ(UiElementInstances::FindImageEntry(&list, 5), &images[1]) << "the image list wins";
    EXPECT_EQ(UiElementInstances::FindImageEntry(&list, 7), &vectors[1]);
    EXPECT_EQ(UiElementInstances::FindImageEntry(&list, 9), &images[2]);
    EXPECT_EQ(UiElementInstances::FindImageEntry(&list, 1), nullptr);
    EXPECT_EQ(UiElementInstances::FindImageEntry(&list, 8), nullptr);
    EXPECT_EQ(UiElementInstances::FindImageEntry(nullptr, 5), nullptr);
    const UiImageDrawList onlyVectors{nullptr, 0, vectors, 2};
    EXPECT_EQ(UiElementInstances::FindImageEntry(&onlyVectors, 5), &vectors[0]);
}

TEST_F(ElementInstances, FitImageExactClipsToTwoCanvasExtents) {
    const uint64_t first = Spawn({{.entity = 1, .x = 0, .y = 0, .w = 200, .h = 100}});
    UiElementView view;
    ASSERT_TRUE(view.Bind("UiElement"));
    UiScreenCanvas canvas = Canvas();
    canvas.pixelSnap = false;
    UiInstance q{};
    q.u0 = 0, q.u1 = 65535, q.v0 = 0, q.v1 = 65535;
    // 1200 px wide from x = -400: [-200, 400] stays, the middle half of it.
    UiElementInstances::FitImageExact(q, nullptr, {-400, 0, 1200, 100}, view, first, canvas);
    EXPECT_EQ(q.x, 0);
    EXPECT_EQ(q.w, PackUiPosition(3.0f));
    EXPECT_NEAR(q.u0, 65535.0 * 200 / 1200, 1.0);
    EXPECT_NEAR(q.u1, 65535.0 * 800 / 1200, 1.0);
    EXPECT_EQ(q.v1, 65535);
    UiInstance untouched{};
    untouched.x = 123;
    UiElementInstances::FitImageExact(untouched, nullptr, {0, 0, 1, 1}, view, first, Canvas(kCanvasId, 0, 100));
    EXPECT_EQ(untouched.x, 123) << "a zero canvas side leaves the quad";
}

TEST_F(ElementInstances, ClippedAwayAndSurplusElements) {
    Spawn({{.entity = 1, .w = 20, .h = 20},
           {.entity = 2, .w = 20, .h = 20, .flags = 2, .scroll = 6, .cey = 500},  // masked, no mask texture
           {.entity = 3, .canvas = 9000},
           {.entity = 4, .canvas = 9000}});
    Build b;
    for (uint64_t i = 1; i < 9; ++i) b.canvases.push_back(Canvas(9000 - 8 + i));  // index 8 is entity 9000
    PaintRecord r;
    r.entity = 2;
    r.flags = 0x10;  // clips with a mask whose texture is not there yet
    r.clipBounds[2] = 20, r.clipBounds[3] = 20;
    b.paint = {r};
    b.Run();
    ASSERT_EQ(b.instances.size(), 1u) << "element 2 and its thumb are skipped";
    EXPECT_EQ(b.instances[0].entityKey, 1u);
    EXPECT_EQ(b.result.surplus, 2u);

    // With its mask texture present it draws, with its thumb.
    b.paint[0].layers[3].slot = 6;
    b.Run();
    EXPECT_EQ(b.instances.size(), 3u);
    EXPECT_EQ(b.batches.back().clipMask, 6u);
}

TEST_F(ElementInstances, ContextsReachTheQuads) {
    // A rotated parent: its child shares its context; an element on a canvas the paint view
    // does not list draws unclipped with context 0.
    Spawn({{.entity = 1, .w = 40, .h = 40, .flags = 2 | 0x20},
           {.entity = 2, .x = 5, .y = 5, .w = 10, .h = 10, .depth = 1, .parent = 1},
           {.entity = 3, .canvas = 200}});
    Build b;
    b.canvases.push_back(Canvas(200));
    PaintRecord r;
    r.entity = 1;
    r.xa = 0, r.xb = 1, r.xc = -1, r.xd = 0;
    b.paint = {r};
    b.Run();
    ASSERT_EQ(b.instances.size(), 3u);
    // Depth first: 1 and 3 at depth 0, then the child.
    const UiInstance &parent = b.instances[0], &other = b.instances[1], &child = b.instances[2];
    ASSERT_EQ(parent.entityKey, 1u);
    ASSERT_EQ(other.entityKey, 3u);
    ASSERT_EQ(child.entityKey, 2u);
    EXPECT_NE(parent.context, 0);
    EXPECT_EQ(parent.flags & kUiInstanceUnsnapped, kUiInstanceUnsnapped) << "a rotated context";
    EXPECT_NE(child.context, 0) << "the child draws in a context of the rotation";
    EXPECT_NE(child.context, parent.context) << "under a rotated clipper: a child-clip context";
    EXPECT_EQ(other.context, 0);
    EXPECT_EQ(other.flags & kUiInstanceUnsnapped, 0);
    ASSERT_EQ(b.batches.size(), 2u) << "contexts do not split batches; scissors do";
    EXPECT_EQ(b.batches[0].count, 2u);
    EXPECT_EQ(b.batches[0].scissor.x0, 0.0f) << "unclipped";
    EXPECT_EQ(b.batches[0].scissor.x1, 1.0f);
    EXPECT_LT(b.batches[1].scissor.x1, 0.5f) << "the child is clipped to its rotated parent";
}

TEST_F(ElementInstances, ZeroCanvasSidePacksAsZero) {
    PaintRecordLayer layer{5, 3, 3, 10, 10, 0, 0};
    const UiInstance q = UiElementInstances::PaintLayerInstance(layer, {10, 10, 20, 20}, Canvas(1, 0, 0), 0, {}, 1);
    EXPECT_EQ(q.x, 21845);
    EXPECT_EQ(q.y, 21845);
    EXPECT_EQ(q.w, 21845);
    EXPECT_EQ(q.h, 21845);
    UiInstance out[4];
    ASSERT_EQ(UiElementInstances::BorderQuads(Border(1, 2, 0xFF000000u), {0, 0, 10, 10}, Canvas(1, 0, 0), 0, false,
                                              1, out),
              4u);
    EXPECT_EQ(out[2].x, 21845);
}

TEST_F(ElementInstances, EveryByteIsWritten) {
    std::vector<El> els;
    for (uint64_t i = 1; i <= 40; ++i)
        els.push_back({.entity = i, .x = float(i), .y = float(i % 7), .w = 12, .h = 9, .sprite = uint32_t(i % 3),
                       .flags = uint16_t(i % 2 ? 2 : 0), .z = int16_t(i % 4), .scroll = uint8_t(i % 5 == 0 ? 6 : 0),
                       .cey = 300, .corner = uint8_t(i % 3)});
    Spawn(els);
    std::vector<uint8_t> bytes[2];
    for (int pass = 0; pass < 2; ++pass) {
        Build b;
        b.borders = {Border(3, 1, 0xFF00FF00u), Border(8, 2, 0xFF0000FFu)};
        PaintRecord r;
        r.entity = 5;
        r.layers[1] = {7, -2, -2, 16, 13, 0, 0};
        b.paint = {r};
        // Garbage in the stream's storage, different each pass.
        b.instances.assign(512, UiInstance{});
        std::memset(b.instances.data(), pass ? 0x5A : 0xA5, b.instances.size() * sizeof(UiInstance));
        b.Run();
        ASSERT_GT(b.instances.size(), 40u);
        bytes[pass].resize(b.instances.size() * sizeof(UiInstance));
        std::memcpy(bytes[pass].data(), b.instances.data(), bytes[pass].size());
    }
    EXPECT_EQ(bytes[0], bytes[1]);
}

TEST_F(ElementInstances, BoxRectsRoundTripThroughTheDiffDecoder) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> pos(-150, 350), size(0, 250);
    std::vector<El> els;
    for (uint64_t i = 1; i <= 10000; ++i) els.push_back({.entity = i, .x = pos(rng), .y = pos(rng) / 2, .w = size(rng),
                                                         .h = size(rng) / 2});
    Spawn(els);
    Build b;
    b.Run();
    ASSERT_EQ(b.instances.size(), els.size());
    const float unitX = 200.0f * 3 / 65535, unitY = 100.0f * 3 / 65535;
    for (const UiInstance& q : b.instances) {
        ASSERT_GE(q.entityKey, 1u);
        const El& r = els[q.entityKey - 1];
        ASSERT_NEAR(UnpackUiPositionForDiff(q.x, 200), r.x, unitX) << q.entityKey;
        ASSERT_NEAR(UnpackUiPositionForDiff(q.y, 100), r.y, unitY) << q.entityKey;
        // An extent carries the same bias, so it decodes like a position plus the full side.
        ASSERT_NEAR(UnpackUiPositionForDiff(q.w, 200), r.w, unitX) << q.entityKey;
        ASSERT_NEAR(UnpackUiPositionForDiff(q.h, 100), r.h, unitY) << q.entityKey;
    }
}

}  // namespace

// A paint raster laid on whole pixels (give or take the packed position's step) is drawn
// snapped, so that its texels land on pixels and a hard edge stays hard; one between pixels,
// or on a canvas that does not snap, keeps its exact place.
TEST_F(ElementInstances, PaintLayersOnWholePixelsAreSnapped) {
    const PaintRecordLayer layer{5, 0, 0, 400, 100, 400, 100};
    const struct {
        UiLayoutRect element;
        bool snap;
        bool snapped;
    } rows[] = {
        {{10, 86, 400, 100}, true, true},
        {{10.0197f, 85.9876f, 400.026f, 100.014f}, true, true},  // as unpacked from the element's columns
        {{10.5f, 86, 400, 100}, true, false},
        {{10, 86.25f, 400, 100}, true, false},
        {{10, 86, 400.5f, 100}, true, false},
        {{10, 86, 400, 100}, false, false},
    };
    for (const auto& r : rows) {
        UiScreenCanvas c = Canvas(1, 1280, 800);
        c.pixelSnap = r.snap;
        const UiInstance q = UiElementInstances::PaintLayerInstance(layer, r.element, c, 0, {}, 1);
        EXPECT_EQ((q.flags & kUiInstanceUnsnapped) == 0, r.snapped) << r.element.x << " " << r.element.y << " " << r.element.w;
        EXPECT_NE(q.flags & kUiInstancePaintLayer, 0);
    }
}

// A rounded border's corner pieces: the padding box's corner outside the inner radii (the
// outer ones less the adjacent widths), one piece where the two sides share a colour, two
// halves where they do not, none where the curve stays within the side.
TEST_F(ElementInstances, RoundedBorderCornerPieces) {
    const uint32_t red = 0xFF0000FFu, blue = 0xFFFF0000u;
    const UiLayoutRect box{20, 10, 100, 60};
    const float ten[4] = {10, 10, 10, 10};
    UiInstance out[8];
    {
        const UiBorderRecord b = Border(1, 4, red);
        ASSERT_EQ(UiElementInstances::BorderCornerQuads(b, box, ten, ten, Canvas(), 0, 1, out), 4u);
        const float at[4][2] = {{24, 14}, {110, 14}, {110, 60}, {24, 60}};
        for (int k = 0; k < 4; ++k) {
            ExpectRect(out[k], at[k][0], at[k][1], 6, 6, "a 4 px side under a 10 px radius");
            EXPECT_EQ(out[k].pivotX, k);
            EXPECT_EQ(out[k].pivotY, 0) << "one colour: the whole piece";
            EXPECT_EQ(out[k].slice[0], 4);
            EXPECT_EQ(out[k].slice[1], 4);
            EXPECT_EQ(out[k].colour, red);
            EXPECT_EQ(out[k].flags, kUiInstanceBorderCorner | kUiInstanceUnsnapped);
        }
    }
    {
        const UiBorderRecord b = Border(1, 10, red);
        EXPECT_EQ(UiElementInstances::BorderCornerQuads(b, box, ten, ten, Canvas(), 0, 1, out), 0u)
            << "a side as wide as the radius leaves a square inner corner";
    }
    {
        UiBorderRecord b = Border(1, 2, red);
        b.colour[1] = blue;  // top
        b.width[0] = 5;      // left
        const float rx[4] = {20, 0, 0, 0}, ry[4] = {10, 0, 0, 0};
        ASSERT_EQ(UiElementInstances::BorderCornerQuads(b, box, rx, ry, Canvas(), 0, 1, out), 2u);
        ExpectRect(out[0], 25, 12, 15, 8, "elliptical, inner radii 15 x 8");
        EXPECT_EQ(out[0].pivotY, 1);
        EXPECT_EQ(out[0].colour, blue) << "the top side's half";
        EXPECT_EQ(out[1].pivotY, 2);
        EXPECT_EQ(out[1].colour, red) << "the left side's half";
        EXPECT_EQ(out[0].slice[0], 5);
        EXPECT_EQ(out[0].slice[1], 2);
    }
    {
        UiBorderRecord b = Border(1, 3, 0x00FFFFFFu);
        b.colour[2] = b.colour[3] = red;  // right and bottom drawn
        ASSERT_EQ(UiElementInstances::BorderCornerQuads(b, box, ten, ten, Canvas(), 0, 1, out), 3u)
            << "transparent pieces and halves are left out";
        EXPECT_EQ(out[0].pivotX, 1);
        EXPECT_EQ(out[0].pivotY, 2) << "top-right: the right side's half";
        EXPECT_EQ(out[1].pivotX, 2);
        EXPECT_EQ(out[1].pivotY, 0);
        EXPECT_EQ(out[2].pivotX, 3);
        EXPECT_EQ(out[2].pivotY, 1) << "bottom-left: the bottom side's half";
    }
}

// The corner radii an element's rounded border-box clip gives: percentages of the box's
// width and height, and adjacent radii that pass their side scaled down together by the
// smallest ratio of side to sum.
TEST_F(ElementInstances, CornerRadiiOfARoundedBorderBoxClip) {
    struct Case {
        const char* clip;
        float w, h;
        bool ok;
        float rx[4], ry[4];
    } cases[] = {
        {"inset(0 round 9999px)", 160, 36, true, {18, 18, 18, 18}, {18, 18, 18, 18}},
        {"inset(0 round 50%)", 100, 60, true, {50, 50, 50, 50}, {30, 30, 30, 30}},
        {"inset(0 round 80px 20px / 40px 60px)", 150, 80, true, {64, 16, 64, 16}, {32, 48, 32, 48}},
        {"inset(0 round 0 50px 10px 70px)", 150, 100, true, {0, 50, 10, 70}, {0, 50, 10, 70}},
        {"inset(0 round 0 60px 10px 90px)", 120, 75, true, {0, 50, 8.33333f, 75}, {0, 50, 8.33333f, 75}},
        {"inset(2px round 10px)", 100, 60, false, {}, {}},
        {"padding-box inset(0 round 10px)", 100, 60, false, {}, {}},
        {"inset(0)", 100, 60, false, {}, {}},
        {"circle(50%)", 100, 60, false, {}, {}},
    };
    UiPaintState& state = UiPaintState::Instance();
    for (const Case& c : cases) {
        auto data = std::make_shared<UiPaintData>();
        std::string message;
        ASSERT_TRUE(UiStyleParser::ReadClip(c.clip, data->clip, message)) << c.clip << ": " << message;
        state.SetData(77, data);
        float rx[4] = {}, ry[4] = {};
        ASSERT_EQ(UiElementInstances::ElementCornerRadii(77, c.w, c.h, rx, ry), c.ok) << c.clip;
        for (int k = 0; c.ok && k < 4; ++k) {
            EXPECT_NEAR(rx[k], c.rx[k], 1e-3) << c.clip << " corner " << k;
            EXPECT_NEAR(ry[k], c.ry[k], 1e-3) << c.clip << " corner " << k;
        }
    }
    state.Remove(77);
    float rx[4], ry[4];
    EXPECT_FALSE(UiElementInstances::ElementCornerRadii(77, 100, 60, rx, ry)) << "no paint data";
}

// A border under one radius of 3 px or more: the sides between the corners' squares, then a
// ring for each corner (one quad, or two halves where the colours differ); a radius below
// 3 px or narrower than a side leaves the border to the straight sides.
// How far a point is from the centre line of a border `half` wide round box `r` with
// corners of radius `radius`.
float OffCentreLine(float x, float y, const UiLayoutRect& r, float half, float radius) {
    const float rc = radius - half;
    const float qx = std::fabs(x - (r.x + r.w / 2)) - (r.w / 2 - half - rc);
    const float qy = std::fabs(y - (r.y + r.h / 2)) - (r.h / 2 - half - rc);
    const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f);
    return std::fabs(outside - rc);
}

// Dotted and dashed borders under one radius go round the arcs in whole periods from where
// the top side's straight part begins: the boxes and the counts Chromium draws (a box of
// 120 x 60 inside each border).
TEST_F(ElementInstances, RoundedDotsAndDashesRunRoundTheCorners) {
    struct Case {
        const char* what;
        uint8_t style;
        float width, radius;
        size_t marks;  // dots or dashes all round
        float mark;    // a dash's length (a dot's: its width)
        bool round;
    } cases[] = {{"6 px round dots", 1, 6, 20, 30, 6, true},  {"4 px round dots", 1, 4, 12, 45, 4, true},
                 {"3 px square dots", 1, 3, 10, 60, 3, false}, {"6 px dashes", 2, 6, 20, 20, 12, false},
                 {"3 px dashes", 2, 3, 10, 40, 6, false},      {"2 px dashes", 2, 2, 8, 36, 6, false}};
    for (const Case& c : cases) {
        const UiLayoutRect box{20, 10, 120 + 2 * c.width, 60 + 2 * c.width};
        const UiBorderRecord b = Border(1, c.width, 0xFF202020u);
        std::vector<UiInstance> out;
        // Unsnapped, so that the pieces' lengths add up exactly.
        UiScreenCanvas canvas = Canvas();
        canvas.pixelSnap = false;
        ASSERT_TRUE(UiElementInstances::RoundedPatternQuads(b, c.style, box, c.radius, canvas, 0, false, 1, out))
            << c.what;
        float ink = 0;
        bool corners[4] = {};
        for (const UiInstance& q : out) {
            const float x = Px(q.x, 200), y = Px(q.y, 100), w = Px(q.w, 200), h = Px(q.h, 100);
            const float cx = x + w / 2, cy = y + h / 2;
            // A chord of a twelfth of a turn lies within 0.6 px of its arc here.
            EXPECT_LE(OffCentreLine(cx, cy, box, c.width / 2, c.radius), 0.6f) << c.what << " at " << cx << ", " << cy;
            // A left or right side's straight pieces run down, all others across (turned on the arcs).
            const bool down = q.rotation == 0 && (std::fabs(cx - box.x - c.width / 2) < 0.05f ||
                                                  std::fabs(cx - box.x - box.w + c.width / 2) < 0.05f);
            EXPECT_NEAR(down ? w : h, c.width, 0.01f) << c.what << ": as thick as the border";
            ink += c.round ? 1 : down ? h : w;
            EXPECT_EQ((q.flags & kUiInstanceRounded) != 0, c.round) << c.what;
            const bool left = cx < box.x + c.radius, right = cx > box.x + box.w - c.radius;
            const bool top = cy < box.y + c.radius, bottom = cy > box.y + box.h - c.radius;
            const int k = top && left ? 0 : top && right ? 1 : bottom && right ? 2 : bottom && left ? 3 : -1;
            if (k < 0) continue;
            corners[k] = true;
            if (!c.round) {
                EXPECT_NE(q.rotation, 0) << c.what << ": a piece on an arc follows it";
            }
        }
        for (int k = 0; k < 4; ++k) EXPECT_TRUE(corners[k]) << c.what << ": marks on arc " << k;
        if (c.round) {
            EXPECT_EQ(out.size(), c.marks) << c.what;
        } else {
            // Pieces split where the straight parts meet the arcs and along the arcs.
            EXPECT_NEAR(ink, float(c.marks) * c.mark, 0.01f * float(c.marks) * c.mark) << c.what;
        }
        // The first mark begins (a dot: is centred) where the top side's straight part does.
        ASSERT_FALSE(out.empty());
        const float firstX = Px(out[0].x, 200);
        EXPECT_NEAR(c.round ? firstX + c.width / 2 : firstX, box.x + c.radius, 0.02f) << c.what;
        EXPECT_NEAR(Px(out[0].y, 100), box.y, 0.02f) << c.what;
    }
    // A line longer than 32768 px, where a thousandth of a pixel is lost to rounding: 2 px
    // dashes round 200 x 17000 at radius 20 are whole dashes, each split at most once where
    // a straight part meets an arc.
    const UiLayoutRect tall{0, 0, 200, 17000};
    UiScreenCanvas canvas = Canvas(kCanvasId, 200, 17000);
    canvas.pixelSnap = false;
    std::vector<UiInstance> out;
    ASSERT_TRUE(UiElementInstances::RoundedPatternQuads(Border(1, 2, 0xFF202020u), 2, tall, 20, canvas, 0, false, 1, out));
    const float length = 2 * (160 + 16960) + 4 * 19 * 1.5707963f;
    const size_t dashes = size_t(std::lround(length / 10));
    EXPECT_GE(out.size(), dashes);
    EXPECT_LE(out.size(), dashes + 8);
}

// A double border under one radius is two rings a third of the width each: the outer on the
// border box's curve, the inner on the padding box's with the radius less the width between.
TEST_F(ElementInstances, RoundedDoubleBordersAreTwoRings) {
    const UiLayoutRect box{20, 10, 138, 78};
    const UiBorderRecord b = Border(1, 9, 0xFF202020u);
    std::vector<UiInstance> out;
    ASSERT_TRUE(UiElementInstances::RoundedPatternQuads(b, 3, box, 20, Canvas(), 0, false, 1, out));
    ASSERT_EQ(out.size(), 16u) << "four sides and four corner rings each";
    ExpectRect(out[1], 40, 10, 98, 3, "the outer ring's top");
    ExpectRect(out[4], 20, 10, 20, 20, "the outer ring's top-left corner");
    EXPECT_EQ(out[4].slice[0], 3);
    ExpectRect(out[9], 26 + 14, 16, 138 - 12 - 28, 3, "the inner ring's top, 6 px in");
    ExpectRect(out[12], 26, 16, 14, 14, "the inner ring's top-left corner, radius 14");
    EXPECT_EQ(out[12].slice[1], 3);
}

// Any other border keeps the rounded solid path: sides of two widths or two colours, a
// solid style, a double one too thin to split, no radius, more dots than are worth quads.
TEST_F(ElementInstances, RoundedPatternsNeedOneWidthAndColour) {
    const UiLayoutRect box{20, 10, 130, 70};
    UiBorderRecord wider = Border(1, 4, 0xFF202020u), coloured = wider;
    wider.width[2] = 6;
    coloured.colour[3] = 0xFF0000FFu;
    struct Case {
        const char* what;
        UiBorderRecord border;
        uint8_t style;
        float radius;
    } cases[] = {{"two widths", wider, 1, 12},
                 {"two colours", coloured, 2, 12},
                 {"solid", Border(1, 4, 0xFF202020u), 0, 12},
                 {"double thinner than 3 px", Border(1, 2, 0xFF202020u), 3, 12},
                 {"square corners", Border(1, 4, 0xFF202020u), 1, 0},
                 {"a hairline's dots past four thousand", Border(1, 0.01f, 0xFF202020u), 1, 12}};
    for (const Case& c : cases) {
        std::vector<UiInstance> out;
        EXPECT_FALSE(UiElementInstances::RoundedPatternQuads(c.border, c.style, box, c.radius, Canvas(), 0, false, 1, out))
            << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
}

TEST_F(ElementInstances, RoundedBorderSidesAndCornerRings) {
    const uint32_t red = 0xFF0000FFu, blue = 0xFFFF0000u;
    const UiLayoutRect box{20, 10, 100, 60};
    UiInstance out[12];
    {
        const UiBorderRecord b = Border(1, 2, red);
        ASSERT_EQ(UiElementInstances::RoundedBorderQuads(b, box, 10, Canvas(), 0, false, 1, out), 8u);
        ExpectRect(out[0], 20, 20, 2, 40, "left between the corners");
        ExpectRect(out[1], 30, 10, 80, 2, "top");
        ExpectRect(out[2], 118, 20, 2, 40, "right");
        ExpectRect(out[3], 30, 68, 80, 2, "bottom");
        const float at[4][2] = {{20, 10}, {110, 10}, {110, 60}, {20, 60}};
        for (int k = 0; k < 4; ++k) {
            const UiInstance& q = out[4 + k];
            ExpectRect(q, at[k][0], at[k][1], 10, 10, "a corner's square");
            EXPECT_EQ(q.pivotX, k);
            EXPECT_EQ(q.pivotY, 4) << "the whole ring";
            EXPECT_EQ(q.slice[0], 2);
            EXPECT_EQ(q.slice[1], 2);
            EXPECT_EQ(q.flags, kUiInstanceBorderCorner | kUiInstanceUnsnapped);
        }
    }
    {
        UiBorderRecord b = Border(1, 3, red);
        b.colour[1] = blue;
        ASSERT_EQ(UiElementInstances::RoundedBorderQuads(b, box, 200, Canvas(), 0, false, 1, out), 2u + 6u)
            << "the radius limited to half the height leaves no straight left or right side; two halves where "
               "the top meets a side";
        ExpectRect(out[0], 50, 10, 40, 3, "top");
        ExpectRect(out[2], 20, 10, 30, 30, "the top-left square");
        EXPECT_EQ(out[2].pivotY, 5);
        EXPECT_EQ(out[2].colour, blue);
        EXPECT_EQ(out[3].pivotY, 6);
        EXPECT_EQ(out[3].colour, red);
    }
    const UiBorderRecord thin = Border(1, 1, red), wide = Border(1, 6, red);
    EXPECT_EQ(UiElementInstances::RoundedBorderQuads(thin, box, 2, Canvas(), 0, false, 1, out), 0u) << "under 3 px";
    EXPECT_EQ(UiElementInstances::RoundedBorderQuads(wide, box, 4, Canvas(), 0, false, 1, out), 0u) << "a side past the radius";
}
