// The frame diff: hand-built frames for each rule, the host protocol of the extraction
// state, and random frame pairs painted on the CPU as flat quads, where every pixel that
// changed must lie inside the answered rectangle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "Ui/Draw/UiDrawFrame.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

// Target and canvas size in pixels for the hand-built frames; the painted pairs further down use a
// much smaller target of their own.
constexpr uint32_t kW = 800, kH = 600;

// A packed value is a fraction of the target, so size must be the width for x and w and the height
// for y and h. The range decodes to -1..2 targets, as Dec shows, which makes one step 3 / 65535 of
// the size: about 0.037 px across 800 px.
uint16_t UiFrameDiffPx(float pixels, float size) { return PackUiPosition(pixels / size); }

// Rotation, pivot and context stay zero, so the quad is upright and goes through paint context 0,
// the identity. The key is what forcedDamageKeys is matched against.
UiInstance UiFrameDiffQuad(float x, float y, float w, float h, uint32_t key, uint32_t colour = 0xFF0000FFu) {
    UiInstance q{};
    q.x = UiFrameDiffPx(x, kW), q.y = UiFrameDiffPx(y, kH), q.w = UiFrameDiffPx(w, kW), q.h = UiFrameDiffPx(h, kH);
    q.u1 = q.v1 = 65535;
    q.colour = colour;
    q.entityKey = key;
    return q;
}

// The pivot stays at packed 0, which decodes to -1 target (-800 px in x), not to the glyph's own
// corner. That has no effect while the rotation is zero, but a test that turns a glyph has to set
// the pivot as well.
UiGlyphQuad Glyph(float x, float y, float w, float h, uint32_t key) {
    UiGlyphQuad g{};
    g.x = UiFrameDiffPx(x, kW), g.y = UiFrameDiffPx(y, kH), g.w = UiFrameDiffPx(w, kW), g.h = UiFrameDiffPx(h, kH);
    g.colour = 0xFFFFFFFFu;
    g.entityKey = key;
    return g;
}

// A context is a 2x3 affine map: words 0 and 1 are the image of the x axis, 2 and 3 that of the y
// axis, 4 and 5 the shift in fractions of the target. Ones in words 0 and 3 leave positions as
// they are.
std::vector<float> Identity() {
    std::vector<float> c(kPaintContextWords, 0.0f);
    c[0] = c[3] = 1;
    return c;
}

// The smallest frame that can yield a rectangle: one target of non-zero size, one canvas, and an
// identity at index 0 of both context arrays. Two calls give equal frames, so a test sees just the
// difference it adds itself.
UiDrawFrame BaseFrame() {
    UiDrawFrame f;
    f.renderTargets.push_back({7, 8, kW, kH});
    UiScreenCanvas c;
    c.entity = 100, c.width = kW, c.height = kH;
    f.canvases.push_back(c);
    f.elementPaintContexts = Identity();
    f.textPaintContexts = Identity();
    f.contentSignature = 12345;
    return f;
}

void AddBatch(UiDrawFrame& f, uint32_t texture, std::initializer_list<UiInstance> quads) {
    UiInstanceBatch b;
    b.texture = texture;
    // Read before the quads are appended, so it is the index of the batch's first quad; after the
    // insert it would point past them.
    b.first = uint32_t(f.instances.size());
    b.count = uint32_t(quads.size());
    f.batches.push_back(b);
    f.instances.insert(f.instances.end(), quads);
}

// The decoder the diff uses, so expectations follow the packed values exactly.
float Dec(uint16_t q, float size) { return (float(q) * (1.0f / 65535.0f) * 3.0f - 1.0f) * size; }

// Expected low edge: round outwards, widen by two, clamp to 0..limit. For example 10.3 gives floor
// 10, then 8, and 1.5 gives -1, clamped to 0. The cast needs a value that fits int32.
int32_t Lo(float v, int32_t limit) { return std::max(0, std::min(int32_t(std::floor(v) - 2), limit)); }
// Expected high edge, exclusive: 90.2 gives ceil 91, then 93. The clamp comes last, so the
// widening can't push the edge past the target.
int32_t Hi(float v, int32_t limit) { return std::max(0, std::min(int32_t(std::ceil(v) + 2), limit)); }

// The kinds used throughout: 0 means nothing changed, 1 means the rectangle holds the change, 2
// means the whole target is redrawn. For kind 0 the rectangle must be all zeros as well.
TEST(UiFrameDiff, IdenticalFramesAreUnchanged) {
    UiDrawFrame a = BaseFrame();
    AddBatch(a, 0, {UiFrameDiffQuad(10, 10, 50, 20, 1), UiFrameDiffQuad(100, 40, 30, 30, 2)});
    a.glyphQuads.push_back(Glyph(12, 12, 8, 10, 1));
    a.textBatches.push_back({1, 2, 0, 1, UiScissor{}, 0, false, 0});
    const UiDrawFrame b = a;
    const UiDamage d = UiDrawExtraction::ComputeDamage(&a, b);
    EXPECT_EQ(d.kind, 0);
    EXPECT_EQ(d.x0, 0);
    EXPECT_EQ(d.y0, 0);
    EXPECT_EQ(d.x1, 0);
    EXPECT_EQ(d.y1, 0);
}

// The old place has to be redrawn as well as the new one, or the quad would leave its former image
// behind. The low edges therefore come from the old record and the high edges from the new one.
TEST(UiFrameDiff, MovedInstanceCoversOldAndNewBoundsWidenedByTwo) {
    UiDrawFrame a = BaseFrame();
    AddBatch(a, 0, {UiFrameDiffQuad(10.3f, 20.6f, 50, 20, 1), UiFrameDiffQuad(300, 300, 30, 30, 2)});
    UiDrawFrame b = a;
    b.instances[0] = UiFrameDiffQuad(40.2f, 25.1f, 50, 20, 1);
    const UiInstance &o = a.instances[0], &n = b.instances[0];
    const UiDamage d = UiDrawExtraction::ComputeDamage(&a, b);
    ASSERT_EQ(d.kind, 1);
    EXPECT_EQ(d.x0, Lo(Dec(o.x, kW), kW));
    EXPECT_EQ(d.y0, Lo(Dec(o.y, kH), kH));
    EXPECT_EQ(d.x1, Hi(Dec(n.x, kW) + Dec(n.w, kW), kW));
    EXPECT_EQ(d.y1, Hi(Dec(n.y, kH) + Dec(n.h, kH), kH));
    // Literal values guard against an error shared by the helpers and the diff: 10.3 gives 10 - 2
    // = 8, and 40.2 + 50 = 90.2 gives 91 + 2 = 93.
    EXPECT_EQ(d.x0, 8);
    EXPECT_EQ(d.x1, 93);

    // Clamped to the target: a quad hanging off the bottom-right corner.
    UiDrawFrame c = a;
    c.instances[1] = UiFrameDiffQuad(780, 590, 60, 60, 2);
    const UiDamage e = UiDrawExtraction::ComputeDamage(&a, c);
    ASSERT_EQ(e.kind, 1);
    EXPECT_EQ(e.x1, int32_t(kW));
    EXPECT_EQ(e.y1, int32_t(kH));
    // The left edge is still that of the old place at x 300, while the new quad would end at 840
    // and 650 without the clamp.
    EXPECT_EQ(e.x0, 298);
}

// The record does change, but old and new bounds both end left of the target. With the right edge
// at -3, widening gives -1, which clamps to 0; the rectangle is empty and the answer must turn
// into kind 0 with zeros, not a kind 1 without area.
TEST(UiFrameDiff, ChangeLeftOfTheTargetIsNothing) {
    UiDrawFrame a = BaseFrame();
    AddBatch(a, 0, {UiFrameDiffQuad(-200, 10, 150, 20, 1)});
    UiDrawFrame b = a;
    b.instances[0] = UiFrameDiffQuad(-300, 10, 297, 20, 1);  // right edge at -3
    b.instances[0].colour = 0xFF00FF00u;
    const UiDamage d = UiDrawExtraction::ComputeDamage(&a, b);
    EXPECT_EQ(d.kind, 0);
    EXPECT_EQ(d.x0, 0);
    EXPECT_EQ(d.x1, 0);
}

// The last batch keeps its quads but its first index moves from 2 to 3. Batches must therefore be
// matched by what they draw, not by where their span starts, or the quads at the bottom would be
// damaged too.
TEST(UiFrameDiff, BatchInsertedInTheMiddleDamagesOnlyItsInstances) {
    UiDrawFrame a = BaseFrame();
    AddBatch(a, 1, {UiFrameDiffQuad(0, 0, 100, 100, 1), UiFrameDiffQuad(100, 0, 100, 100, 2)});
    AddBatch(a, 3, {UiFrameDiffQuad(0, 400, 100, 100, 4), UiFrameDiffQuad(600, 400, 100, 100, 5)});
    UiDrawFrame b = BaseFrame();
    AddBatch(b, 1, {UiFrameDiffQuad(0, 0, 100, 100, 1), UiFrameDiffQuad(100, 0, 100, 100, 2)});
    AddBatch(b, 2, {UiFrameDiffQuad(300, 200, 50, 40, 3)});
    AddBatch(b, 3, {UiFrameDiffQuad(0, 400, 100, 100, 4), UiFrameDiffQuad(600, 400, 100, 100, 5)});
    const UiDamage d = UiDrawExtraction::ComputeDamage(&a, b);
    ASSERT_EQ(d.kind, 1);
    // Index 2 is the one quad of the inserted batch, after the two quads of the first batch.
    const UiInstance& q = b.instances[2];
    EXPECT_EQ(d.x0, Lo(Dec(q.x, kW), kW));
    EXPECT_EQ(d.y0, Lo(Dec(q.y, kH), kH));
    EXPECT_EQ(d.x1, Hi(Dec(q.x, kW) + Dec(q.w, kW), kW));
    EXPECT_EQ(d.y1, Hi(Dec(q.y, kH) + Dec(q.h, kH), kH));

    // Removing it again is the same rectangle.
    const UiDamage back = UiDrawExtraction::ComputeDamage(&b, a);
    // Damage is symmetric here: a removed quad needs its area repainted just as an added one does.
    EXPECT_EQ(back.kind, 1);
    EXPECT_EQ(back.x0, d.x0);
    EXPECT_EQ(back.y1, d.y1);
}

TEST(UiFrameDiff, InstanceInsertedInsideABatchDamagesOnlyItself) {
    UiDrawFrame a = BaseFrame();
    AddBatch(a, 0, {UiFrameDiffQuad(0, 0, 10, 10, 1), UiFrameDiffQuad(700, 500, 10, 10, 3)});
    UiDrawFrame b = BaseFrame();
    AddBatch(b, 0, {UiFrameDiffQuad(0, 0, 10, 10, 1), UiFrameDiffQuad(300, 300, 20, 20, 2), UiFrameDiffQuad(700, 500, 10, 10, 3)});
    const UiDamage d = UiDrawExtraction::ComputeDamage(&a, b);
    ASSERT_EQ(d.kind, 1);
    EXPECT_GE(d.x0, 296);
    EXPECT_LE(d.x1, 323);
    EXPECT_GE(d.y0, 296);
    EXPECT_LE(d.y1, 323);
}

// Each case alters state that isn't tied to a single quad's bounds, so no small rectangle could
// cover its effect. A capture-less lambda per case edits a copy of the same base frame.
TEST(UiFrameDiff, FrameWideChangesRedrawInFull) {
    struct Case {
        const char* name;
        void (*change)(UiDrawFrame&);
    };
    const Case cases[] = {
        {"element paint context", [](UiDrawFrame& f) { f.elementPaintContexts[4] = 0.25f; }},
        {"extra element context", [](UiDrawFrame& f) {
             // No quad refers to the appended context; a different array length alone is enough
             // for a full redraw.
             const std::vector<float> id = Identity();
             f.elementPaintContexts.insert(f.elementPaintContexts.end(), id.begin(), id.end());
         }},
        {"text paint context", [](UiDrawFrame& f) { f.textPaintContexts[5] = 0.5f; }},
        {"content signature (font, sprite, capacity, image, vector or paint revision)",
         [](UiDrawFrame& f) { f.contentSignature += 1; }},
        {"canvas scroll x", [](UiDrawFrame& f) { f.canvases[0].scrollX = 3; }},
        {"canvas scroll y", [](UiDrawFrame& f) { f.canvases[0].scrollY = 3; }},
        {"canvas tint", [](UiDrawFrame& f) { f.canvases[0].tint = 0x80FFFFFFu; }},
        {"canvas width", [](UiDrawFrame& f) { f.canvases[0].width = 801; }},
        {"canvas NaN scroll", [](UiDrawFrame& f) { f.canvases[0].scrollX = std::nanf(""); }},
        {"canvas added", [](UiDrawFrame& f) { f.canvases.push_back(f.canvases[0]); }},
        {"target width", [](UiDrawFrame& f) { f.renderTargets[0].width = 801; }},
        {"target texture", [](UiDrawFrame& f) { f.renderTargets[0].colourTexture = 9; }},
        {"target added", [](UiDrawFrame& f) { f.renderTargets.push_back({9, 10, kW, kH}); }},
        {"target of another size", [](UiDrawFrame& f) { f.renderTargets.push_back({9, 10, kW, kH / 2}); }},
        {"no target", [](UiDrawFrame& f) { f.renderTargets.clear(); }},
        {"display-layer flag", [](UiDrawFrame& f) { f.displayLayerFlag = true; }},
        {"viewport preview", [](UiDrawFrame& f) { f.viewportFlag = true; }},
    };
    // A small quad that stays the same in all the cases, so a diff that looked just at instances
    // would answer 0.
    UiDrawFrame a = BaseFrame();
    AddBatch(a, 0, {UiFrameDiffQuad(10, 10, 10, 10, 1)});
    for (const Case& c : cases) {
        UiDrawFrame b = a;
        c.change(b);
        const UiDamage d = UiDrawExtraction::ComputeDamage(&a, b);
        EXPECT_EQ(d.kind, 2) << c.name;
        if (!b.renderTargets.empty()) {
            // A full redraw reports the size of the new frame's first target: 801 in the target
            // width case, though the base has 800.
            EXPECT_EQ(d.x1, int32_t(b.renderTargets[0].width)) << c.name;
            EXPECT_EQ(d.y1, int32_t(b.renderTargets[0].height)) << c.name;
        } else {
            // Without a target there is no size to report, so the rectangle stays empty although
            // the kind is still 2.
            EXPECT_EQ(d.x1, 0) << c.name;
        }
        // A preview in the base frame counts alike.
        if (c.change == cases[16].change) {
            // The arguments are swapped, so the preview is now in the old frame. The index 16
            // counts from zero to the viewport case; a case inserted before it has to shift this
            // number.
            EXPECT_EQ(UiDrawExtraction::ComputeDamage(&b, a).kind, 2);
        }
    }
    // No base frame means nothing is known about what the target holds.
    EXPECT_EQ(UiDrawExtraction::ComputeDamage(nullptr, a).kind, 2);
    UiDrawFrame zero = a;
    zero.renderTargets[0].height = 0;
    // Equal frames would normally give 0, but a target with no height must be caught before that
    // comparison.
    EXPECT_EQ(UiDrawExtraction::ComputeDamage(&zero, zero).kind, 2);
    // The height scale is not compared.
    UiDrawFrame scaled = a;
    // Kind 0 is the expected answer here, unlike for the scroll, tint and width cases above.
    scaled.canvases[0].heightScale = 2;
    EXPECT_EQ(UiDrawExtraction::ComputeDamage(&a, scaled).kind, 0);
}

// The frame is compared with itself, so the damage can come from the forced keys alone. Keys 3 and
// 0xF0000000 match no quad and must add nothing; 0x80000005 has its top bit set, so a signed
// comparison of keys would order it wrongly.
TEST(UiFrameDiff, ForcedKeysDamageEveryFrame) {
    UiDrawFrame a = BaseFrame();
    AddBatch(a, 0, {UiFrameDiffQuad(10, 10, 10, 10, 1), UiFrameDiffQuad(200, 100, 40, 30, 0x80000005u), UiFrameDiffQuad(400, 400, 10, 10, 9)});
    a.forcedDamageKeys = {3, 0x80000005u, 0xF0000000u};
    const UiDamage d = UiDrawExtraction::ComputeDamage(&a, a);
    ASSERT_EQ(d.kind, 1);
    const UiInstance& q = a.instances[1];
    EXPECT_EQ(d.x0, Lo(Dec(q.x, kW), kW));
    EXPECT_EQ(d.y0, Lo(Dec(q.y, kH), kH));
    EXPECT_EQ(d.x1, Hi(Dec(q.x, kW) + Dec(q.w, kW), kW));
    EXPECT_EQ(d.y1, Hi(Dec(q.y, kH) + Dec(q.h, kH), kH));
    // The quad spans x 200..240, so widening gives about 198 and 242; the tolerance of one covers
    // a packed edge that falls just beside a whole pixel.
    EXPECT_NEAR(d.x0, 198, 1);
    EXPECT_NEAR(d.x1, 242, 1);
}

// An instance pivot is a fraction of the quad's own size in 1/255 steps: 128 / 255 of 200 px is
// about 100.4, hence the centre near x 500.4. The union has to keep the wide upright shape and add
// the tall turned one.
TEST(UiFrameDiff, RotatedInstanceCoversBothRectangles) {
    UiDrawFrame a = BaseFrame();
    AddBatch(a, 0, {UiFrameDiffQuad(400, 300, 200, 20, 1)});
    UiDrawFrame b = a;
    b.instances[0].rotation = 16384;  // a quarter turn about the centre
    b.instances[0].pivotX = b.instances[0].pivotY = 128;
    const UiDamage d = UiDrawExtraction::ComputeDamage(&a, b);
    ASSERT_EQ(d.kind, 1);
    // Unrotated: x 400..600, y 300..320; rotated about (~500.4, ~310): x ~490..510, y ~210..410.
    EXPECT_LE(d.x0, 398);
    EXPECT_GE(d.x1, 602);
    EXPECT_LE(d.y0, 212);
    EXPECT_GE(d.y1, 408);
    EXPECT_LE(d.y0, 298);
}

// Unlike an instance's pivot, a glyph's is a packed position on the target and may lie far outside
// the glyph. Here y 100..110 turns to 90..100, so the union runs from about y 90 to 110 before
// widening. Treating the pivot as relative to the quad would put the new box elsewhere.
TEST(UiFrameDiff, RotatedGlyphTurnsAboutItsAbsolutePivot) {
    UiDrawFrame a = BaseFrame();
    a.glyphQuads.push_back(Glyph(100, 100, 10, 10, 1));
    a.textBatches.push_back({1, 2, 0, 1, UiScissor{}, 0, false, 0});
    UiDrawFrame b = a;
    b.glyphQuads[0].rotation = 32768;  // a half turn about (200, 100): lands at x 290..300
    b.glyphQuads[0].pivotX = UiFrameDiffPx(200, kW);
    b.glyphQuads[0].pivotY = UiFrameDiffPx(100, kH);
    const UiDamage d = UiDrawExtraction::ComputeDamage(&a, b);
    ASSERT_EQ(d.kind, 1);
    EXPECT_LE(d.x0, 98);
    EXPECT_GE(d.x1, 302);
    EXPECT_LE(d.y0, 92);
    EXPECT_GE(d.y1, 110);
    EXPECT_LE(d.y1, 114);
}

// The shift of 0.5 is a fraction of the target, 400 px of 800. The quad packed at x 10 is painted
// at 410, and bounds taken before the context would miss it altogether.
TEST(UiFrameDiff, ContextsMoveTheBounds) {
    UiDrawFrame a = BaseFrame();
    std::vector<float> shifted = Identity();
    shifted[4] = 0.5f;  // half the target to the right
    a.elementPaintContexts.insert(a.elementPaintContexts.end(), shifted.begin(), shifted.end());
    AddBatch(a, 0, {UiFrameDiffQuad(10, 10, 20, 20, 1)});
    // Index 0 is the identity from BaseFrame; the shifted context was appended after it.
    a.instances[0].context = 1;
    UiDrawFrame b = a;
    b.instances[0].colour = 0xFF00FF00u;
    const UiDamage d = UiDrawExtraction::ComputeDamage(&a, b);
    ASSERT_EQ(d.kind, 1);
    const UiInstance& q = a.instances[0];
    EXPECT_EQ(d.x0, Lo(Dec(q.x, kW) + 400, kW));
    EXPECT_EQ(d.x1, Hi(Dec(q.x, kW) + Dec(q.w, kW) + 400, kW));
    EXPECT_NEAR(d.x0, 408, 1);
}

// When a record that needs bounds can't be bounded, the answer has to be a full redraw rather than
// a rectangle that might miss it. Each array holds two contexts, so index 2 is the first one out
// of range.
TEST(UiFrameDiff, BadRecordsRedrawInFull) {
    struct Case {
        const char* name;
        uint16_t context;
        float poison;  // written into context 1's first word
        bool glyph;
    };
    const Case cases[] = {
        {"context one past the array", 2, 1.0f, false},
        {"context far past the array", 60000, 1.0f, false},
        {"NaN bounds through a context", 1, std::numeric_limits<float>::quiet_NaN(), false},
        {"infinite bounds through a context", 1, std::numeric_limits<float>::infinity(), false},
        {"glyph context one past the array", 2, 1.0f, true},
        {"glyph NaN bounds", 1, std::numeric_limits<float>::quiet_NaN(), true},
    };
    for (const Case& c : cases) {
        UiDrawFrame a = BaseFrame();
        std::vector<float> ctx = Identity();
        ctx[0] = c.poison;
        std::vector<float>& words = c.glyph ? a.textPaintContexts : a.elementPaintContexts;
        words.insert(words.end(), ctx.begin(), ctx.end());
        if (c.glyph) {
            a.glyphQuads.push_back(Glyph(10, 10, 10, 10, 1));
            a.glyphQuads[0].context = c.context;
            a.textBatches.push_back({1, 2, 0, 1, UiScissor{}, 0, false, 0});
        } else {
            AddBatch(a, 0, {UiFrameDiffQuad(10, 10, 10, 10, 1)});
            a.instances[0].context = c.context;
        }
        UiDrawFrame b = a;
        if (c.glyph)
            b.glyphQuads[0].colour ^= 1;
        else
            b.instances[0].colour ^= 1;
        EXPECT_EQ(UiDrawExtraction::ComputeDamage(&a, b).kind, 2) << c.name;
        // The NaN cases need care here: a float comparison would find a NaN context word unequal
        // to itself and answer 2 for a frame compared with itself.
        EXPECT_EQ(UiDrawExtraction::ComputeDamage(&a, a).kind, 0) << c.name << ": unchanged records are not bounded";
        if (!c.glyph) {
            a.forcedDamageKeys = {1};
            // Forcing the key makes the diff bound a record that didn't change, so the bad context
            // now counts.
            EXPECT_EQ(UiDrawExtraction::ComputeDamage(&a, a).kind, 2) << c.name << " (forced)";
        }
    }
}

// A span that doesn't fit its stream must not be read. Taken as empty in the new frame, it leaves
// the two old quads without partners, and the rectangle reaches from the first to the second.
TEST(UiFrameDiff, SpanPastItsStreamComparesAsEmpty) {
    UiDrawFrame a = BaseFrame();
    AddBatch(a, 0, {UiFrameDiffQuad(10, 10, 10, 10, 1), UiFrameDiffQuad(600, 500, 10, 10, 2)});
    UiDrawFrame b = a;
    b.batches[0].count = 3;  // runs one past the stream: its old instances count as removed
    const UiDamage d = UiDrawExtraction::ComputeDamage(&a, b);
    ASSERT_EQ(d.kind, 1);
    EXPECT_EQ(d.x0, Lo(Dec(a.instances[0].x, kW), kW));
    EXPECT_EQ(d.x1, Hi(Dec(a.instances[1].x, kW) + Dec(a.instances[1].w, kW), kW));
    // In 32 bits 0xFFFFFFFF + 3 wraps to 2, exactly the stream's size, so a range check on the
    // wrapped sum would let the span through.
    b.batches[0].first = 0xFFFFFFFFu;  // no overflow into a valid span
    EXPECT_EQ(UiDrawExtraction::ComputeDamage(&a, b).kind, 1);
}

// The quad's x range -100..200 becomes -1e11..2e11 px, and converting such a float to int32 is
// undefined in C++. The clamp must therefore happen while the value is still a float.
TEST(UiFrameDiff, BoundsBeyondTheIntegerRangeClampToTheTarget) {
    UiDrawFrame a = BaseFrame();
    std::vector<float> wide = Identity();
    wide[0] = 1e9f;  // x scaled a billion times: finite, far past int32
    wide[3] = 1e9f;
    a.elementPaintContexts.insert(a.elementPaintContexts.end(), wide.begin(), wide.end());
    AddBatch(a, 0, {UiFrameDiffQuad(-100, -50, 300, 200, 1)});
    a.instances[0].context = 1;
    UiDrawFrame b = a;
    b.instances[0].colour ^= 0xFF;
    const UiDamage d = UiDrawExtraction::ComputeDamage(&a, b);
    ASSERT_EQ(d.kind, 1);
    EXPECT_EQ(d.x0, 0);
    EXPECT_EQ(d.y0, 0);
    EXPECT_EQ(d.x1, int32_t(kW));
    EXPECT_EQ(d.y1, int32_t(kH));
}

// Only kind 1 uses the stored coordinates, cut to the size passed in. Kinds 0 and 2 yield the
// whole target whatever the coordinates say, so the same out-of-range numbers are fed to both.
TEST(UiFrameDiff, DamageRectClampsARectangleAndWidensTheRest) {
    UiDrawExtraction s;
    int32_t r[4];
    s.SetDamage({1, -5, 10, 3000, 40});
    s.DamageRect(1920, 1080, r);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], 10);
    EXPECT_EQ(r[2], 1920);
    EXPECT_EQ(r[3], 40);
    for (uint8_t kind : {uint8_t(0), uint8_t(2)}) {
        s.SetDamage({kind, -5, 10, 3000, 40});
        s.DamageRect(1920, 1080, r);
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(r[1], 0);
        EXPECT_EQ(r[2], 1920);
        EXPECT_EQ(r[3], 1080);
    }
}

// Equal content isn't enough for a small answer: the earlier frame must have been marked as
// presented. The order is BeginFrame, fill Current, ask for Damage, then MarkPresented.
TEST(UiFrameDiff, HostProtocolNeedsAPresentedBase) {
    UiDrawExtraction s;
    s.BeginFrame(1);
    s.Current() = BaseFrame();
    EXPECT_EQ(s.Damage().kind, 2) << "first frame after boot";
    s.MarkPresented();
    s.BeginFrame(2);
    s.Current() = BaseFrame();
    EXPECT_EQ(s.Damage().kind, 0);
    // The base is dropped, so the third frame needs a full redraw even though its content equals
    // the second's.
    s.Invalidate();
    s.BeginFrame(3);
    s.Current() = BaseFrame();
    EXPECT_EQ(s.Damage().kind, 2) << "after Invalidate";
    // A new extraction resets the stored damage to a full redraw.
    s.SetDamage({1, 1, 1, 5, 5});
    s.BeginFrame(4);
    // BeginFrame must discard the rectangle set just before, since it belongs to another frame.
    EXPECT_EQ(s.storedDamage.kind, 2);
    EXPECT_EQ(s.storedDamage.x1, 0);
}

// ---- Soundness against a naive painter --------------------------------------------------

constexpr int kPw = 64, kPh = 48;

// Corners in order around the quad, which Inside relies on when it walks from each corner to the
// next.
struct Poly {
    float x[4], y[4];
};

// Written apart from Dec, with a plain division; the last float bits may differ, far below the two
// pixels of widening.
float DecP(uint16_t q, float size) { return (float(q) / 65535.0f * 3.0f - 1.0f) * size; }

// The quad as painted: rotated about its pivot, then through its paint context.
Poly Shape(float x, float y, float w, float h, float cx, float cy, uint16_t rotation, const float* m) {
    // A full turn is 65536 steps, so 16384 is 90 degrees.
    const double t = double(rotation) / 65536.0 * 2.0 * M_PI;
    const float xs[4] = {x, x + w, x + w, x}, ys[4] = {y, y, y + h, y + h};
    Poly p;
    for (int i = 0; i < 4; ++i) {
        double px = xs[i], py = ys[i];
        // Rotation comes before the context because the pivot is given in the quad's untransformed
        // space.
        if (rotation) {
            const double dx = px - cx, dy = py - cy;
            px = cx + dx * std::cos(t) - dy * std::sin(t);
            py = cy + dx * std::sin(t) + dy * std::cos(t);
        }
        if (m) {
            // The matrix works on fractions of the target, so pixels are divided by the size first
            // and multiplied back after. On a target that isn't square, applying it to pixels
            // directly would skew the result.
            const double nx = px / kPw, ny = py / kPh;
            px = (m[0] * nx + m[2] * ny + m[4]) * kPw;
            py = (m[1] * nx + m[3] * ny + m[5]) * kPh;
        }
        p.x[i] = float(px), p.y[i] = float(py);
    }
    return p;
}

// Looks at which side of each edge the point lies on. A convex quad contains it when no two edges
// disagree, so either winding works and points on an edge count as inside. For the unit square,
// (2, 0.5) is positive against the top edge and negative against the right one, hence outside.
bool Inside(const Poly& p, float x, float y) {
    int pos = 0, neg = 0;
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) & 3;
        const float c = (p.x[j] - p.x[i]) * (y - p.y[i]) - (p.y[j] - p.y[i]) * (x - p.x[i]);
        if (c > 0) ++pos;
        if (c < 0) --neg;
    }
    return pos == 0 || neg == 0;
}

// Samples pixel centres and overwrites without blending, so the last quad drawn wins and a change
// of drawing order shows up as changed pixels.
void Fill(std::vector<uint32_t>& px, const Poly& p, uint32_t colour) {
    for (int y = 0; y < kPh; ++y)
        for (int x = 0; x < kPw; ++x)
            if (Inside(p, x + 0.5f, y + 0.5f)) px[size_t(y) * kPw + x] = colour;
}

// Null stands for the identity at index 0 and lets Shape skip the matrix. The index isn't checked,
// so the generated records have to stay within the array.
const float* Ctx(const std::vector<float>& words, uint16_t index) {
    return index == 0 ? nullptr : words.data() + size_t(index) * kPaintContextWords;
}

// Instances go first and glyphs on top, each in batch order. Texture, font and scissor play no
// part: colours and shapes alone decide the pixels.
std::vector<uint32_t> Paint(const UiDrawFrame& f) {
    std::vector<uint32_t> px(size_t(kPw) * kPh, 0);
    for (const UiInstanceBatch& b : f.batches)
        for (uint32_t i = b.first; i < b.first + b.count && i < f.instances.size(); ++i) {
            const UiInstance& q = f.instances[i];
            const float x = DecP(q.x, kPw), y = DecP(q.y, kPh), w = DecP(q.w, kPw), h = DecP(q.h, kPh);
            // The instance pivot is scaled by the quad's size and added to its corner, while the
            // glyph pivot below is decoded as a position of its own.
            Fill(px, Shape(x, y, w, h, x + q.pivotX / 255.0f * w, y + q.pivotY / 255.0f * h, q.rotation,
                           Ctx(f.elementPaintContexts, q.context)),
                 q.colour);
        }
    for (const UiTextBatch& b : f.textBatches)
        for (uint32_t i = b.first; i < b.first + b.count && i < f.glyphQuads.size(); ++i) {
            const UiGlyphQuad& g = f.glyphQuads[i];
            const float x = DecP(g.x, kPw), y = DecP(g.y, kPh), w = DecP(g.w, kPw), h = DecP(g.h, kPh);
            Fill(px, Shape(x, y, w, h, DecP(g.pivotX, kPw), DecP(g.pivotY, kPh), g.rotation,
                           Ctx(f.textPaintContexts, g.context)),
                 g.colour);
        }
    return px;
}

// All draws share one generator, so adding, dropping or reordering a draw changes every frame pair
// after it.
struct Random {
    std::mt19937 rng;
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    float Real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    // Six opaque colours, none equal to the cleared value 0. With so few, a recolouring sometimes
    // picks the colour already there and leaves the record unchanged.
    uint32_t Colour() { return 0xFF000000u | uint32_t(Int(1, 6)) * 0x203040u; }

    UiInstance Inst(uint32_t key, uint16_t contexts) {
        UiInstance q{};
        q.x = PackUiPosition(Real(-0.2f, 1.0f)), q.y = PackUiPosition(Real(-0.2f, 1.0f));
        q.w = PackUiPosition(Real(0.02f, 0.4f)), q.h = PackUiPosition(Real(0.02f, 0.4f));
        q.colour = Colour();
        // About one quad in four is turned; the rest take the upright path.
        q.rotation = Int(0, 3) == 0 ? uint16_t(Int(1, 65535)) : 0;
        q.pivotX = uint8_t(Int(0, 255)), q.pivotY = uint8_t(Int(0, 255));
        // The upper bound is inclusive, so contexts must be at least 1.
        q.context = uint16_t(Int(0, contexts - 1));
        q.entityKey = key;
        return q;
    }
    UiGlyphQuad Glyph(uint32_t key, uint16_t contexts) {
        const UiInstance i = Inst(key, contexts);
        UiGlyphQuad g{};
        g.x = i.x, g.y = i.y, g.w = PackUiPosition(Real(0.01f, 0.1f)), g.h = PackUiPosition(Real(0.01f, 0.1f));
        g.colour = i.colour, g.rotation = i.rotation, g.context = i.context, g.entityKey = key;
        g.pivotX = PackUiPosition(Real(0, 1)), g.pivotY = PackUiPosition(Real(0, 1));
        return g;
    }
    // The count includes the identity at index 0. The others rotate, scale evenly by 0.5 to 1.5
    // and shift, so quads can end up partly or wholly off the target.
    std::vector<float> Contexts(int count) {
        std::vector<float> c = Identity();
        for (int i = 1; i < count; ++i) {
            std::vector<float> m(kPaintContextWords, 0.0f);
            const float a = Real(0, 6.28f), s = Real(0.5f, 1.5f);
            m[0] = s * std::cos(a), m[1] = s * std::sin(a), m[2] = -s * std::sin(a), m[3] = s * std::cos(a);
            m[4] = Real(-0.3f, 0.5f), m[5] = Real(-0.3f, 0.5f);
            c.insert(c.end(), m.begin(), m.end());
        }
        return c;
    }
};

// Streams as lists of batches; flattened into a frame after mutation.
struct Model {
    // The first and count fields inside these batch records aren't kept up to date; Flatten works
    // them out from the lists, which lets a mutation insert or erase freely.
    std::vector<std::pair<UiInstanceBatch, std::vector<UiInstance>>> batches;
    std::vector<std::pair<UiTextBatch, std::vector<UiGlyphQuad>>> text;
    std::vector<float> contexts, textContexts;
};

// Target and canvas are the same for each model, so two flattened frames differ just in contexts,
// batches and records. An emptied list still gives a batch, with a count of zero.
UiDrawFrame Flatten(const Model& m) {
    UiDrawFrame f;
    f.renderTargets.push_back({1, 2, kPw, kPh});
    f.canvases.push_back(UiScreenCanvas{});
    f.elementPaintContexts = m.contexts;
    f.textPaintContexts = m.textContexts;
    for (const auto& [b, list] : m.batches) {
        UiInstanceBatch batch = b;
        batch.first = uint32_t(f.instances.size()), batch.count = uint32_t(list.size());
        f.batches.push_back(batch);
        f.instances.insert(f.instances.end(), list.begin(), list.end());
    }
    for (const auto& [b, list] : m.text) {
        UiTextBatch batch = b;
        batch.first = uint32_t(f.glyphQuads.size()), batch.count = uint32_t(list.size());
        f.textBatches.push_back(batch);
        f.glyphQuads.insert(f.glyphQuads.end(), list.begin(), list.end());
    }
    return f;
}

TEST(UiFrameDiffSoundness, EveryChangedPixelLiesInsideTheDamage) {
    // A fixed seed makes a failing pair repeatable with the same standard library; the output of
    // the distributions may differ between libraries.
    Random r{std::mt19937(110)};
    int rectangles = 0, fulls = 0, unchanged = 0;
    uint32_t key = 1;
    for (int pair = 0; pair < 1000; ++pair) {
        Model m;
        const int contexts = r.Int(1, 3);
        m.contexts = r.Contexts(contexts);
        m.textContexts = r.Contexts(r.Int(1, 2));
        const uint16_t textContexts = uint16_t(m.textContexts.size() / kPaintContextWords);
        for (int b = r.Int(1, 4); b > 0; --b) {
            UiInstanceBatch batch;
            batch.texture = uint32_t(r.Int(0, 3));
            std::vector<UiInstance> list;
            // Each record gets a fresh key, and the copy below keeps those keys, so both frames
            // name the surviving records alike.
            for (int i = r.Int(1, 4); i > 0; --i) list.push_back(r.Inst(key++, uint16_t(contexts)));
            m.batches.push_back({batch, list});
        }
        for (int b = r.Int(0, 2); b > 0; --b) {
            UiTextBatch batch;
            batch.font = uint32_t(r.Int(1, 2));
            std::vector<UiGlyphQuad> list;
            for (int i = r.Int(1, 4); i > 0; --i) list.push_back(r.Glyph(key++, textContexts));
            m.text.push_back({batch, list});
        }
        Model n = m;
        for (int changes = r.Int(1, 3); changes > 0; --changes) {
            // This pick is always possible because batch removal leaves at least one batch. The
            // chosen list may be empty, though, so the cases that need a record test for that
            // first.
            auto& [batch, list] = n.batches[size_t(r.Int(0, int(n.batches.size()) - 1))];
            switch (r.Int(0, 9)) {
                case 0: {  // move
                    if (list.empty()) break;
                    UiInstance& q = list[size_t(r.Int(0, int(list.size()) - 1))];
                    q.x = PackUiPosition(r.Real(-0.2f, 1.0f));
                    break;
                }
                case 1:  // colour
                    if (!list.empty()) list[size_t(r.Int(0, int(list.size()) - 1))].colour = r.Colour();
                    break;
                case 2:  // insertion
                    list.insert(list.begin() + r.Int(0, int(list.size())), r.Inst(key++, uint16_t(contexts)));
                    break;
                case 3:  // removal
                    if (!list.empty()) list.erase(list.begin() + r.Int(0, int(list.size()) - 1));
                    break;
                case 4: {  // batch insertion
                    UiInstanceBatch b;
                    b.texture = 7;
                    // Growing the outer vector may invalidate the bindings batch and list, so
                    // nothing may touch them after this; the next round binds anew. The same holds
                    // for the batch removal below.
                    n.batches.insert(n.batches.begin() + r.Int(0, int(n.batches.size())),
                                     {b, {r.Inst(key++, uint16_t(contexts))}});
                    break;
                }
                case 5:  // batch removal
                    if (n.batches.size() > 1) n.batches.erase(n.batches.begin() + r.Int(0, int(n.batches.size()) - 1));
                    break;
                case 6:  // rotation
                    if (!list.empty()) list[size_t(r.Int(0, int(list.size()) - 1))].rotation = uint16_t(r.Int(0, 65535));
                    break;
                case 7:  // context change
                    // Adds to one word of any context, used by a quad or not; the frame is then
                    // expected to take the full redraw path.
                    n.contexts[size_t(r.Int(0, int(n.contexts.size()) - 1))] += 0.1f;
                    break;
                case 8: {  // glyph move or colour
                    if (n.text.empty() || n.text[0].second.empty()) break;
                    auto& glyphs = n.text[size_t(r.Int(0, int(n.text.size()) - 1))].second;
                    if (glyphs.empty()) break;
                    UiGlyphQuad& g = glyphs[size_t(r.Int(0, int(glyphs.size()) - 1))];
                    g.y = PackUiPosition(r.Real(-0.2f, 1.0f));
                    g.colour = r.Colour();
                    break;
                }
                case 9: {  // glyph insertion or rotation
                    if (n.text.empty()) break;
                    auto& glyphs = n.text[size_t(r.Int(0, int(n.text.size()) - 1))].second;
                    if (!glyphs.empty() && r.Int(0, 1))
                        glyphs[0].rotation = uint16_t(r.Int(1, 65535));
                    else
                        glyphs.insert(glyphs.begin() + r.Int(0, int(glyphs.size())), r.Glyph(key++, textContexts));
                    break;
                }
            }
        }
        const UiDrawFrame a = Flatten(m), b = Flatten(n);
        const UiDamage d = UiDrawExtraction::ComputeDamage(&a, b);
        if (d.kind == 2) {
            ++fulls;
            // A full redraw covers all pixels by definition, so there is nothing to check and
            // painting is skipped.
            continue;
        }
        d.kind == 1 ? ++rectangles : ++unchanged;
        const std::vector<uint32_t> pa = Paint(a), pb = Paint(b);
        for (int y = 0; y < kPh; ++y)
            for (int x = 0; x < kPw; ++x) {
                if (pa[size_t(y) * kPw + x] == pb[size_t(y) * kPw + x]) continue;
                // The rectangle is half-open: x1 and y1 lie just outside. Requiring kind 1 also
                // makes a single changed pixel fail the test when the diff answered 0.
                ASSERT_TRUE(d.kind == 1 && x >= d.x0 && x < d.x1 && y >= d.y0 && y < d.y1)
                    << "pair " << pair << ": pixel (" << x << ", " << y << ") changed outside kind "
                    << int(d.kind) << " {" << d.x0 << ", " << d.y0 << ", " << d.x1 << ", " << d.y1 << "}";
            }
    }
    // The model must exercise the rectangle path, not only full redraws.
    EXPECT_GT(rectangles, 300);
    // A lower bound here too, so that a change to the generator can't quietly stop testing context
    // changes.
    EXPECT_GT(fulls, 50);
    RecordProperty("rectangles", rectangles);
    RecordProperty("unchanged", unchanged);
}

}  // namespace
