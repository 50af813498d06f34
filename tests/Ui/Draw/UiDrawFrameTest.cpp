// The draw frame's records and encodings, the element column view over the engine
// manifest's UiElement table, and the two-buffer protocol of the extraction state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Ui/Draw/UiDrawFrame.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

// Red goes in the lowest byte and alpha in the highest. The channels are not masked, so a value
// above 255 would spill into its neighbour.
uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

TEST(UiDrawEncodings, PackedPositions) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The range -1 to 2 is spread over the 16 bits, so a coordinate may lie one canvas side
    // outside on either end. 0.5 becomes 1.5 / 3 x 65535 = 32767.5, which rounds up to 32768.
    // Values beyond the range, infinities included, clamp to its ends, and NaN must give 0.
    const struct {
        float f;
        uint16_t q;
    } cases[] = {{0, 21845}, {1, 43690}, {-1, 0}, {2, 65535}, {3, 65535}, {-7, 0}, {nan, 0}, {0.5f, 32768},
                 {-std::numeric_limits<float>::infinity(), 0}, {std::numeric_limits<float>::infinity(), 65535}};
    for (const auto& c : cases) EXPECT_EQ(PackUiPosition(c.f), c.q) << c.f;

    const float size = 800;
    const struct {
        uint16_t q;
        float v;
    } back[] = {{21845, 0}, {43690, size}, {0, -size}, {65535, 2 * size}};
    // Unpacking is 3 x size x q / 65535 - size: with size 800, 43690 is two thirds of 2400, less
    // 800, hence 800. Both unpack functions must agree on these points.
    for (const auto& b : back) {
        EXPECT_NEAR(UnpackUiPosition(b.q, size), b.v, 1e-3f) << b.q;
        EXPECT_NEAR(UnpackUiPositionForDiff(b.q, size), b.v, 1e-3f) << b.q;
    }
    // A zero canvas side: every coordinate is the fraction 0.
    EXPECT_EQ(PackUiPosition(0.0f / 1.0f), 21845);
}

TEST(UiDrawEncodings, RoundTripWithinOnePackedUnit) {
    std::mt19937 rng(66);
    std::uniform_real_distribution<float> frac(-1.0f, 2.0f);
    const float size = 1920;
    // One packed step at this size is 3 x 1920 / 65535, about 0.088. Rounding to the nearest step
    // costs half of that, so the tolerance leaves the other half for float error.
    const float unit = 3.0f * size / 65535.0f;
    for (int i = 0; i < 10000; ++i) {
        const float f = frac(rng);
        const uint16_t q = PackUiPosition(f);
        EXPECT_NEAR(UnpackUiPositionForDiff(q, size), f * size, unit) << f;
        EXPECT_NEAR(UnpackUiPosition(q, size), f * size, unit) << f;
    }
}

TEST(UiDrawEncodings, TextureCoordinatesAndTint) {
    // Texture coordinates use all 16 bits for 0 to 1, unlike positions, so anything outside that
    // range clamps to an edge and NaN gives 0.
    const struct {
        float u;
        uint16_t q;
    } cases[] = {{0, 0}, {1, 65535}, {0.5f, 32768}, {-0.5f, 0}, {1.5f, 65535}, {std::nanf(""), 0}};
    for (const auto& c : cases) EXPECT_EQ(PackUiTexCoord(c.u), c.q) << c.u;

    // Each channel is the product divided by 255 and rounded, alpha included: 255 x 128 / 255 =
    // 128, and 0 stays 0.
    EXPECT_EQ(TintUiColour(Rgba(255, 0, 255, 128), Rgba(128, 128, 128, 255)), Rgba(128, 0, 128, 128));
    EXPECT_EQ(TintUiColour(Rgba(255, 255, 255, 255), Rgba(1, 2, 254, 255)), Rgba(1, 2, 254, 255));
    EXPECT_EQ(TintUiColour(Rgba(10, 20, 30, 40), 0u), 0u);
    // A shifted channel would land in the wrong byte: 200 x 100 rounds to 78 in every one.
    EXPECT_EQ(TintUiColour(Rgba(200, 200, 200, 200), Rgba(100, 100, 100, 100)), Rgba(78, 78, 78, 78));
}

TEST(UiDrawRecords, FieldsSitAtTheirOffsets) {
    // The renderers read these bytes as uploaded; check a record written field by field.
    UiInstance in{};
    // Nearly every byte written has its own value, so a swapped or shifted field shows up as a
    // wrong byte. The expected table assumes little-endian storage: x = 0x0102 puts 0x02 at offset
    // 0 and 0x01 at offset 1.
    in.x = 0x0102, in.u0 = 0x0304, in.colour = 0x05060708u, in.rotation = 0x090A, in.context = 0x0B0C;
    in.canvas = 0x0D0E, in.textureSlot = 0x0F10, in.pivotX = 0x11, in.pivotY = 0x12, in.flags = 0x13;
    in.corner = 0x14, in.slice[0] = 0x15, in.slice[3] = 0x16, in.entityKey = 0x1718191Au;
    uint8_t b[40];
    // The copy takes 40 bytes, so the record must be at least that large.
    std::memcpy(b, &in, 40);
    const struct {
        int offset;
        uint8_t byte;
    } bytes[] = {{0, 0x02}, {1, 0x01}, {8, 0x04}, {16, 0x08}, {19, 0x05}, {20, 0x0A}, {22, 0x0C}, {24, 0x0E},
                 {26, 0x10}, {28, 0x11}, {29, 0x12}, {30, 0x13}, {31, 0x14}, {32, 0x15}, {35, 0x16}, {36, 0x1A},
                 {39, 0x17}};
    for (const auto& x : bytes) EXPECT_EQ(b[x.offset], x.byte) << "instance byte " << x.offset;

    // The glyph record does not share the instance's tail: rotation sits at 24 instead of 20, and
    // the entity key at 32 instead of 36, followed by context and blur.
    UiGlyphQuad g{};
    g.pivotX = 0x2122, g.rotation = 0x2324, g.atlas = 0x2526, g.style = 0x2728, g.entityKey = 0x292A2B2Cu;
    g.context = 0x2D2E, g.blur = 0x2F30;
    std::memcpy(b, &g, 40);
    const struct {
        int offset;
        uint8_t byte;
    } glyph[] = {{20, 0x22}, {24, 0x24}, {28, 0x26}, {30, 0x28}, {32, 0x2C}, {36, 0x2E}, {38, 0x30}};
    for (const auto& x : glyph) EXPECT_EQ(b[x.offset], x.byte) << "glyph byte " << x.offset;
}

using ElementView = uirowstest::UiTablesTest;

TEST_F(ElementView, BindsEveryColumnOfTheManifestTable) {
    const uint64_t first = uirowstest::AppendRows("UiElement", {41, 42, 43});
    UiElementView v;
    ASSERT_TRUE(v.Bind("UiElement"));
    // Row numbers are taken relative to the first appended row, so rows already in the table do no
    // harm. The view's count covers the whole table.
    EXPECT_EQ(v.rows, first + 3);
    for (uint32_t c = 0; c < UiElementView::kColumnCount; ++c)
        EXPECT_NE(v.columns[c], nullptr) << UiElementView::kColumnNames[c];
    EXPECT_TRUE(v.IsComplete());
    EXPECT_EQ(v.Col<uint64_t>(UiElementView::kEntityId)[first + 1], 42u);

    // A failed Bind must also drop the pointers of the earlier successful one, or the view would
    // go on reading the old table's columns.
    EXPECT_FALSE(v.Bind("NoSuchTable"));
    EXPECT_FALSE(v.IsComplete());
    for (const void* p : v.columns) EXPECT_EQ(p, nullptr);
    // The canvas table lacks the element columns.
    ASSERT_TRUE(v.Bind("UiCanvas"));
    // Bind succeeds for any table that exists, whatever columns it has, so callers need IsComplete
    // before they read through the view.
    EXPECT_FALSE(v.IsComplete());
}

TEST_F(ElementView, CompleteExactlyWhenTheRequiredColumnsExist) {
    UiElementView bound;
    ASSERT_TRUE(bound.Bind("UiElement"));
    for (uint32_t c = 0; c < UiElementView::kColumnCount; ++c) {
        // Each pass starts from a fresh copy of the full binding, so exactly one column is missing
        // at a time.
        UiElementView v = bound;
        v.columns[c] = nullptr;
        // Columns 0 to 20 are required and those from 21 on are optional. The rule rests on the
        // order of the column list, so a required column has to be placed before index 21.
        EXPECT_EQ(v.IsComplete(), c >= 21u) << UiElementView::kColumnNames[c];
    }
}

TEST(UiDrawExtractionState, BuffersAlternateAroundThePresentedOne) {
    UiDrawExtraction& x = UiDrawExtraction::Instance();
    EXPECT_EQ(&x, &UiDrawExtraction::Instance());
    // The extraction is one shared instance, so whatever an earlier test left in it, the last
    // frame id included, is cleared first.
    x.Invalidate();

    ASSERT_TRUE(x.BeginFrame(10));
    const uint32_t first = x.currentBuffer;
    x.Current().instances.resize(5);
    x.storedDamage = {1, 1, 2, 3, 4};
    EXPECT_FALSE(x.BeginFrame(10)) << "a second call in one host frame does nothing";
    EXPECT_EQ(x.Current().instances.size(), 5u);
    EXPECT_EQ(x.storedDamage.kind, 1);

    // Without a presented buffer the same one is written again, emptied but not released.
    const size_t capacity = x.Current().instances.capacity();
    ASSERT_TRUE(x.BeginFrame(11));
    EXPECT_EQ(x.currentBuffer, first);
    EXPECT_TRUE(x.Current().instances.empty());
    EXPECT_EQ(x.Current().instances.capacity(), capacity);
    // A new frame resets the damage to kind 2 with its rectangle cleared, while the repeated call
    // above left kind 1 alone.
    EXPECT_EQ(x.storedDamage.kind, 2);
    EXPECT_EQ(x.storedDamage.x1, 0);

    // Presented: the next frames alternate and never write the presented buffer.
    x.Current().instances.resize(7);
    x.MarkPresented();
    // MarkPresented is called only once, so the presented buffer stays the same through all four
    // frames, and its seven instances must survive each BeginFrame.
    for (uint64_t frame = 12; frame < 16; ++frame) {
        ASSERT_TRUE(x.BeginFrame(frame));
        EXPECT_NE(x.currentBuffer, x.presentedBuffer) << frame;
        EXPECT_EQ(x.frames[x.presentedBuffer].instances.size(), 7u) << "the diff base stays intact";
    }
    x.Invalidate();
    // Id 15 was the last one begun, so without the Invalidate this call would return false, as the
    // second call with 10 did.
    EXPECT_TRUE(x.BeginFrame(15)) << "an invalidated frame id extracts again";
}


// Element and text batches as their builders leave them (split wherever the layer changes),
// and the interleaving: which text each element batch follows, and what joins again.
TEST(UiDrawLayers, BoxesOfHigherLayersGoBetweenTheTextBatches) {
    struct Box {
        int32_t layer;
        uint32_t texture;
    };
    struct Case {
        const char* what;
        std::vector<Box> boxes;
        std::vector<int32_t> text;                  // one batch each, all joinable
        // The number of text batches drawn before this element batch: {0, 1} means first boxes,
        // one text batch, second boxes, then the remaining text.
        std::vector<uint32_t> textBefore;           // per element batch after the schedule
        std::vector<uint32_t> boxCounts, textCounts;  // quads per batch after the schedule
    };
    const int32_t page = UiDrawLayer(0, 0), flt = UiDrawLayer(0, 1), positioned = UiDrawLayer(0, 2);
    // Neighbouring boxes join when they share a texture and no text has to come between them, so
    // textures 0 and 7 stay apart. Text batches join across a layer change, as page then float
    // gives {2}, but two of the same layer stay {1, 1}, since the builder split them for another
    // reason.
    const Case cases[] = {
        {"one layer keeps its batches", {{page, 0}, {page, 7}}, {page, page}, {0, 0}, {1, 1}, {1, 1}},
        {"a float lies under its block's text and joins the block's batch", {{page, 0}, {flt, 0}}, {page}, {0}, {2}, {1}},
        {"a float's own text draws over the float", {{page, 0}, {flt, 0}}, {page, flt}, {0}, {2}, {2}},
        {"a positioned box covers the text below it and its own text covers it",
         {{page, 0}, {positioned, 0}}, {page, positioned}, {0, 1}, {1, 1}, {1, 1}},
        {"a positioned box over float text", {{flt, 0}, {positioned, 0}}, {flt, positioned}, {0, 1}, {1, 1}, {1, 1}},
        {"text of a negative level draws before the page's blocks",
         {{UiDrawLayer(0, -2), 0}, {page, 0}}, {UiDrawLayer(0, -2), page}, {0, 1}, {1, 1}, {1, 1}},
        {"boxes above every text draw last", {{page, 0}, {UiDrawLayer(0, 6), 0}, {UiDrawLayer(0, 8), 0}}, {page},
         {0, 1}, {1, 2}, {1}},
        {"boxes of another canvas keep their place before the text",
         {{page, 0}, {UiDrawLayer(1, 0), 0}}, {page, UiDrawLayer(1, 0)}, {0}, {2}, {2}},
        {"a canvas of negative levels beside one of positive levels",
         {{UiDrawLayer(0, -2), 0}, {UiDrawLayer(0, 2), 0}, {UiDrawLayer(1, -2), 0}}, {UiDrawLayer(0, 0)}, {0, 1}, {1, 2}, {1}},
        {"no text", {{page, 0}, {positioned, 0}}, {}, {0}, {2}, {}},
        {"a canvas thumb goes with the boxes before it", {{page, 0}, {kUiDrawLayerWithPrevious, 0}}, {page, positioned},
         {0}, {2}, {2}},
        {"and after them when they follow text", {{positioned, 0}, {kUiDrawLayerWithPrevious, 0}}, {page}, {1}, {2}, {1}},
    };
    for (const Case& c : cases) {
        std::vector<UiInstanceBatch> boxes;
        for (const Box& b : c.boxes) {
            UiInstanceBatch x;
            // Every batch begins where the one before it ends, so the ranges are contiguous and a
            // join only has to add up the counts.
            x.first = uint32_t(boxes.size());
            x.count = 1;
            x.texture = b.texture;
            x.layer = b.layer;
            boxes.push_back(x);
        }
        std::vector<UiTextBatch> text;
        for (const int32_t layer : c.text) {
            UiTextBatch t;
            t.font = 3;
            t.first = uint32_t(text.size());
            t.count = 1;
            t.layer = layer;
            text.push_back(t);
        }
        // Both lists are rewritten in place, so the results are read back from the same vectors,
        // which may have become shorter.
        ScheduleUiDrawLayers(boxes, text);
        std::vector<uint32_t> before, boxCounts, textCounts;
        for (const UiInstanceBatch& b : boxes) before.push_back(b.textBefore), boxCounts.push_back(b.count);
        for (const UiTextBatch& t : text) textCounts.push_back(t.count);
        EXPECT_EQ(before, c.textBefore) << c.what;
        EXPECT_EQ(boxCounts, c.boxCounts) << c.what;
        EXPECT_EQ(textCounts, c.textCounts) << c.what;
        // The helper must count the batches that precede all text: 1 for {0, 1}, and 0 for {1}.
        EXPECT_EQ(UiBatchesBeforeText(boxes), size_t(std::count(before.begin(), before.end(), 0u))) << c.what;
    }
    {  // two passes of one run (a shadow and its text) stay apart though they could join
        std::vector<UiInstanceBatch> boxes;
        std::vector<UiTextBatch> text(2);
        text[1].first = text[0].count = text[1].count = 1;
        ScheduleUiDrawLayers(boxes, text);
        EXPECT_EQ(text.size(), 2u);
    }
}

}  // namespace
