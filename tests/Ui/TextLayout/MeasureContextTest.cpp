// The text measurer behind the layout solver's hooks: widths on the grid sharing layouts,
// the mended grid beyond twice the canvas, max- and min-content, baselines, inline box
// sizes through the solver, the after-solve pass, and a canvas solved with these hooks
// against the same canvas solved with a double that answers what the texts measure.
#include "Ui/TextLayout/MeasureContext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../LayoutSolver/TestCanvas.h"
#include "TextFixture.h"
#include "Ui/Layout/InlineFragments.h"

using namespace Oskeldar::Quorvane::Ui;
using namespace Oskeldar::Quorvane::Ui::TextTest;
using Oskeldar::Quorvane::Ui::LayoutTest::Canvas;
using Oskeldar::Quorvane::Ui::LayoutTest::kRoot;

namespace {

// Fixture that joins three views of one text: the store entry, its row in the columns, and the
// node index the solver uses. Build fills all three and Rebind hands them to the context and
// fetches the hooks, so a test edits columns first, rebinds, and then calls a hook. After a Rebind
// ctx.layoutCount starts from 0 again, while the entries in the store keep their layouts and
// cached widths.
class MeasureContextTest : public RegisteredFace {
protected:
    // Node n is entity 1000 + n; texts[n] empty pointer: no text row.
    void Build(const std::vector<const char*>& texts, float reference, uint8_t wrap = 1) {
        // Only the node list is emptied here. Rows and store entries stay, so a test that calls
        // Build a second time must first clear the store and assign fresh TextRows, or the new
        // texts would land after the old rows.
        entities.clear();
        for (size_t n = 0; n < texts.size(); ++n) {
            const uint64_t e = 1000 + n;
            entities.push_back(e);
            // A null text still takes a node number but gets no row. Row and node numbers
            // therefore drift apart after the first null: with texts {a, b, null, c}, node 3 is
            // row 2. An empty string does get a row.
            if (!texts[n]) continue;
            UiTextStore::Upsert(e, 0, texts[n]);
            const uint32_t r = rows.Add(e, uint8_t(font), wrap);
            // The row carries the revision of the text it was made for. Whoever changes the text
            // later has to copy the new revision over as well.
            rows.rev[r] = UiTextStore::FindByEntity(e)->textRevision;
        }
        // Binding comes last because pushing entities may move the vector's storage, and the
        // context is given its pointer and count.
        Rebind(reference);
    }
    void Rebind(float reference) {
        UiTextLayout::BuildMeasureContext(ctx, rows.Columns(), entities.data(), uint32_t(entities.size()), reference);
        hooks = UiTextLayout::MeasureHooks(ctx);
    }
    // Dereferences the lookup directly, so the node must have been built with a text.
    UiTextEntry& EntryOf(uint32_t node) { return *UiTextStore::FindByEntity(1000 + node); }
    TextRows rows;
    std::vector<uint64_t> entities;
    UiTextMeasureContext ctx;
    UiLayoutMeasureHooks hooks;
};

TEST_F(MeasureContextTest, NearbyWidthsShareALayoutAndWideBoxesAreNotCut) {
    // 36 words of 100 px: 3,950 px on one line.
    std::string longText;
    for (int i = 0; i < 36; ++i) longText += i ? " wwwww" : "wwwww";
    Build({"www www www www www www www www", longText.c_str()}, 1000);
    UiLayoutSize s;
    ASSERT_TRUE(hooks.measure(hooks.user, 0, 500.00f, &s));
    ASSERT_TRUE(hooks.measure(hooks.user, 0, 500.02f, &s));
    // 500.00 and 500.02 fall on the same grid width, so the second call reuses the first layout.
    EXPECT_EQ(ctx.layoutCount, 1u);
    // Seven words take 7 * 60 + 6 * 10 = 480; an eighth would need 550, so it wraps and the height
    // is two lines of 32.
    EXPECT_EQ(s.width, 480);  // seven words of 60 with their spaces
    EXPECT_EQ(s.height, 64);
    // 510 still holds seven words, so the size would not differ; only the layout count shows that
    // this width has its own place on the grid.
    ASSERT_TRUE(hooks.measure(hooks.user, 0, 510, &s));
    EXPECT_EQ(ctx.layoutCount, 2u);
    // A 5,000-wide box at R = 1000 is laid out at 5,000 plus the margin, not at 2,000.
    ASSERT_TRUE(hooks.measure(hooks.user, 1, 5000, &s));
    EXPECT_NEAR(EntryOf(1).layoutKey.width, 5000.25f, 0.05f);
    EXPECT_EQ(s.width, 3950);
    EXPECT_EQ(s.height, 32);
    // Width 0 is the max-content size, measured once and then cached.
    const uint64_t before = ctx.layoutCount;
    ASSERT_TRUE(hooks.measure(hooks.user, 0, 0, &s));
    // All eight words on one line: 8 * 60 + 7 * 10 = 550. Width 0 means no limit, not a box
    // without room.
    EXPECT_EQ(s.width, 550);
    EXPECT_EQ(s.height, 32);
    float w = 0;
    ASSERT_TRUE(hooks.max_width(hooks.user, 0, &w));
    EXPECT_EQ(w, 550);
    // One layout for both calls: measure at width 0 made it, and max_width answered from it.
    EXPECT_EQ(ctx.layoutCount, before + 1);
}

TEST_F(MeasureContextTest, MinContentAndNodesWithoutText) {
    Build({"www xx", "www xx", nullptr, "ww"}, 800, 1);
    // Both edits are by row. Row 1 is node 1, but node 2 has no text and no row, so row 2 belongs
    // to node 3.
    rows.wrap[1] = 0;
    rows.font[2] = 200;  // node 3: a font without a face
    Rebind(800);
    // min_width reads and writes its argument: the caller puts in the max-content width and the
    // hook replaces it only when the text can wrap. 118 is an arbitrary starting value that
    // neither text measures, so an untouched value can be told from a measured one.
    float mn = 118;
    ASSERT_TRUE(hooks.min_width(hooks.user, 0, &mn));
    EXPECT_EQ(mn, 60);
    mn = 118;
    ASSERT_TRUE(hooks.min_width(hooks.user, 1, &mn));
    EXPECT_EQ(mn, 118) << "text that does not wrap: min-content is max-content";
    float w = 5;
    EXPECT_FALSE(hooks.max_width(hooks.user, 2, &w)) << "a node without text";
    EXPECT_FALSE(hooks.min_width(hooks.user, 2, &w));
    // A hook that returns false leaves the output alone, so the caller's 5 survives both calls.
    EXPECT_EQ(w, 5);
    UiLayoutSize s{9, 9};
    // A text whose font has no face still counts as text: measure succeeds with an empty size,
    // unlike the node without text, which returns false.
    ASSERT_TRUE(hooks.measure(hooks.user, 3, 100, &s));
    EXPECT_EQ(s.width, 0);
    EXPECT_EQ(s.height, 0);
    float b = 0;
    EXPECT_FALSE(hooks.baseline(hooks.user, 3, 100, 50, &b)) << "no face: no baseline";
    EXPECT_FALSE(hooks.measure(hooks.user, 99, 100, &s)) << "past the nodes";
}

// Each solve of a canvas asks every wrapping text for its max- and min-content widths
// again. Between solves the shaping pass lays the text out at width 0 and the solve then
// at the box's width, which replaces that layout: both answers are kept under their key,
// and a text change measures them again.
TEST_F(MeasureContextTest, IntrinsicWidthsAreMeasuredOncePerKey) {
    struct Case {
        const char* name;
        uint8_t whiteSpace;  // 1 takes the rich paragraph path
    };
    for (const Case c : {Case{"plain", 0}, Case{"rich", 1}}) {
        SCOPED_TRACE(c.name);
        // Both rounds use entity 1000 and row 0. Without a fresh store and fresh rows the rich
        // round would find widths kept by the plain one, and Add would return row 1.
        UiTextStore::Clear();
        rows = TextRows();
        Build({"ww xx wwww"}, 800, 1);
        // Set after Build, which has already bound the context, hence the second Rebind before
        // anything is measured.
        rows.twhite[0] = c.whiteSpace;
        Rebind(800);
        ASSERT_TRUE(UiTextLayout::ShapeRow(rows.Columns(), 0, 0)) << "the shaping pass at width 0";
        float mx = 0, mn = 1000;
        ASSERT_TRUE(hooks.max_width(hooks.user, 0, &mx));
        EXPECT_EQ(mx, 40 + 10 + 60 + 10 + 80);
        // ShapeRow does not go through the context, so its layout is not in this count; a 1 here
        // would mean the hook laid the text out again.
        EXPECT_EQ(ctx.layoutCount, 0u) << "max-content read from the shaping pass's layout";
        ASSERT_TRUE(hooks.min_width(hooks.user, 0, &mn));
        // The widest single word, "wwww": 4 * 20 = 80.
        EXPECT_EQ(mn, 80);
        EXPECT_EQ(ctx.layoutCount, 1u) << "min-content measured";
        UiLayoutSize s;
        ASSERT_TRUE(hooks.measure(hooks.user, 0, 100, &s));
        // At 100 no two words share a line: 40 + 10 + 60 = 110 and 60 + 10 + 80 = 150 are both too
        // wide. Three lines of 32 make 96.
        EXPECT_EQ(s.height, 96);
        EXPECT_EQ(ctx.layoutCount, 2u);

        // The next solve: nothing measured again.
        Rebind(800);
        // Reset to values that are not the answers, so a hook that returned true without writing
        // would be caught.
        mx = 0;
        mn = 1000;
        ASSERT_TRUE(hooks.max_width(hooks.user, 0, &mx));
        ASSERT_TRUE(hooks.min_width(hooks.user, 0, &mn));
        EXPECT_EQ(mx, 200);
        EXPECT_EQ(mn, 80);
        // The layout in the entry is now the one made at width 100, so neither answer can be read
        // from it; zero layouts shows that both came from the kept widths.
        EXPECT_EQ(ctx.layoutCount, 0u);

        // A new text: both measured again, with its own widths.
        UiTextStore::SetText(1000, "xx ww");
        // Ties the row to the new text. The revision is what tells the widths kept for "ww xx
        // wwww" from those of the new text.
        rows.rev[0] = EntryOf(0).textRevision;
        Rebind(800);
        ASSERT_TRUE(hooks.max_width(hooks.user, 0, &mx));
        mn = 1000;
        ASSERT_TRUE(hooks.min_width(hooks.user, 0, &mn));
        EXPECT_EQ(mx, 60 + 10 + 40);
        EXPECT_EQ(mn, 60);
        EXPECT_EQ(ctx.layoutCount, 2u);
    }
}

TEST_F(MeasureContextTest, Baselines) {
    Build({"", "www\nwww", "www"}, 800, 1);
    float b = 0;
    // An empty string has a row but no lines, so there is no baseline to report.
    EXPECT_FALSE(hooks.baseline(hooks.user, 0, 100, 50, &b)) << "no lines";
    ASSERT_TRUE(hooks.baseline(hooks.user, 1, 100, 50, &b));
    // Two lines are 64 high in a box of 50. The baseline stays at 24 within the first line instead
    // of moving up by the overflow.
    EXPECT_EQ(b, 24) << "text taller than the box: no offset";
    // The vertical alignment sits in the bits from bit 2 up. One line of 32 in a box of 100 leaves
    // 68 free: middle adds half of it, 34, and bottom adds all 68.
    rows.align[2] = 1 << 2;  // middle
    Rebind(800);
    ASSERT_TRUE(hooks.baseline(hooks.user, 2, 100, 100, &b));
    EXPECT_EQ(b, 34 + 24);
    rows.align[2] = 2 << 2;  // bottom
    Rebind(800);
    ASSERT_TRUE(hooks.baseline(hooks.user, 2, 100, 100, &b));
    EXPECT_EQ(b, 68 + 24);
    rows.align[2] = 3 << 2;  // reads as top
    Rebind(800);
    ASSERT_TRUE(hooks.baseline(hooks.user, 2, 100, 100, &b));
    EXPECT_EQ(b, 24);
    // The container baseline hook reads the cached layout: first and last line.
    const UiLayoutBaselineHook hook = UiTextLayout::BaselineHook(ctx);
    // This hook takes no width, so it depends on the layout that hooks.baseline made for node 1
    // above. The third argument picks the line: 0 gives 24, and 1 gives the last line's baseline,
    // 32 + 24 = 56.
    ASSERT_TRUE(hook.baseline(hook.user, 1, 0, 64, &b));
    EXPECT_EQ(b, 24);
    ASSERT_TRUE(hook.baseline(hook.user, 1, 1, 64, &b));
    EXPECT_EQ(b, 56);
    EXPECT_FALSE(hook.baseline(hook.user, 0, 0, 64, &b));
}

TEST_F(MeasureContextTest, InlineBoxSizesThroughTheSolver) {
    Build({"ww ww", nullptr}, 800, 1);
    // Three items on one paragraph: an atomic one that is node 1, a non-atomic box (kind 0) on the
    // same node, and an atomic one whose entity is not in the canvas. Only atomic items get a size
    // entry.
    UiInlineRow item;
    item.entity = 1001;
    item.kind = 1;
    UiInlineRow missing = item;
    missing.entity = 4242;
    UiInlineRow box = item;
    box.kind = 0;
    const UiInlineRow items[] = {item, box, missing};
    ASSERT_TRUE(UiTextEntry::SetInlineItems(1000, items, 3));
    // Stands in for the solver's size query. It answers for node 1 only and counts those answers,
    // so the test can tell how often the text hooks ask.
    struct Solver {
        UiLayoutSize size{30, 12};
        int calls = 0;
        static bool Size(const void* s, uint32_t input, UiLayoutSize* out) {
            // The query passes its user pointer as const, but the call count has to change. The
            // cast is valid because the local solver object itself is not const.
            auto* self = const_cast<Solver*>(static_cast<const Solver*>(s));
            if (input != 1) return false;
            ++self->calls;
            *out = self->size;
            return true;
        }
    } solver;
    const UiLayoutSizeQuery q{&Solver::Size, &solver};
    UiLayoutSize s;
    ASSERT_TRUE(hooks.measure_query(hooks.user, 0, 200, q, &s));
    UiTextEntry& e = EntryOf(0);
    // An ASSERT, since the next lines index both entries.
    ASSERT_EQ(e.inlineBoxes.size(), 2u) << "the atomic items only";
    EXPECT_EQ(e.inlineBoxes[0], (UiInlineBoxSize{{30, 12, -1}}));
    EXPECT_EQ(e.inlineBoxes[1], (UiInlineBoxSize{{0, 0, -1}})) << "an item that is not a node";
    const uint32_t revision = e.inlineBoxRevision;
    float w = 0;
    // The sizes are asked for again, but the list comes out equal and keeps its revision. A new
    // revision for equal sizes would make an unchanged text look changed.
    ASSERT_TRUE(hooks.max_width_query(hooks.user, 0, q, &w));
    EXPECT_EQ(e.inlineBoxRevision, revision) << "an equal list keeps its revision";
    // One pixel more in width is enough to make the list differ and take a new revision.
    solver.size = {31, 12};
    ASSERT_TRUE(hooks.min_width_query(hooks.user, 0, q, &w));
    EXPECT_NE(e.inlineBoxRevision, revision);
    // One call each from measure_query, max_width_query and min_width_query: sizes are asked
    // afresh every time, and only the comparison afterwards decides whether anything changed.
    EXPECT_EQ(solver.calls, 3);
    // Exclusions: at most eight kept, cleared again by a plain measure.
    UiTextExclusion records[10];
    // Ten records that all differ, so the kept list depends on which eight are taken.
    for (int k = 0; k < 10; ++k) records[k] = {float(k), float(k + 1), 5, 0};
    ASSERT_TRUE(hooks.measure_exclusions(hooks.user, 0, 200, q, records, 10, &s));
    EXPECT_EQ(e.rects.size(), 8u);
    const uint32_t rectRevision = e.rectRevision;
    // Passing just the first eight gives the same list as passing all ten, which shows that the
    // surplus is dropped from the end.
    ASSERT_TRUE(hooks.measure_exclusions(hooks.user, 0, 200, q, records, 8, &s));
    EXPECT_EQ(e.rectRevision, rectRevision) << "the same records";
    // Exclusions belong to one measurement. If they stayed in the entry, a text no longer beside a
    // float would keep wrapping around it.
    ASSERT_TRUE(hooks.measure(hooks.user, 0, 200, &s));
    EXPECT_TRUE(e.rects.empty());
}

TEST_F(MeasureContextTest, AfterSolvePassWritesMeasuredSizes) {
    Build({"www www", nullptr, "xx"}, 800, 1);
    const UiLayoutRect rects[] = {{0, 0, 100, 0}, {0, 0, 10, 10}, {0, 0, 300, 0}};
    // The rectangles are a local array, so the context may use them only within this test.
    ctx.nodeRects = rects;
    ctx.nodeRectCount = 3;
    // The return value is the measured height. "www www" needs 130 and the box has 100, so it
    // takes two lines of 32; a node without text gives 0.
    EXPECT_EQ(UiTextLayout::MeasureTextNode(ctx, 0, rects[0]), 64);
    EXPECT_EQ(UiTextLayout::MeasureTextNode(ctx, 1, rects[1]), 0);
    EXPECT_EQ(UiTextLayout::MeasureTextNode(ctx, 2, rects[2]), 32);
    EXPECT_EQ(rows.tmw[0], 60);
    EXPECT_EQ(rows.tmh[0], 64);
    // Row 1 is node 2, because node 1 has no row. The width written is the widest line, 60, not
    // the 300 of the box.
    EXPECT_EQ(rows.tmw[1], 60);
    EXPECT_EQ(rows.tmh[1], 32);
}

TEST_F(MeasureContextTest, CaretPrefixesAndCulledRectangles) {
    UiTextRowValues row;
    row.font = uint8_t(font);
    row.sizePx = 32;
    const FontFace& face = *FontRegistry::Find(font);
    // The last argument is the length of the prefix: two of the three letters give 2 * 20 = 40.
    EXPECT_EQ(UiTextLayout::MeasurePrefix(face, row, "www", 2).widestLine, 40);
    // 20 + 30 less 2 of kerning, so a prefix is shaped as a run and is not a sum of single
    // advances.
    EXPECT_EQ(UiTextLayout::MeasurePrefix(face, row, "wx", 2).widestLine, 48) << "kerned";
    // A length past the end is cut to the text: 20 + 10 + 20 = 50.
    EXPECT_EQ(UiTextLayout::MeasurePrefix(face, row, "w w", 99).widestLine, 50);
    row.whiteSpace = 3;  // pre: the rich path, spaces counted
    // The prefix ends in two spaces and both count, 20 + 10 + 10 = 40; otherwise a caret after
    // trailing spaces would stand still.
    EXPECT_EQ(UiTextLayout::MeasurePrefix(face, row, "w  w", 3).widestLine, 40);
    struct Case {
        const char* name;
        UiLayoutRect r;
        uint8_t state;
        UiLayoutRect want;
    };
    // States: 0 is kept as it is, 1 is outside the view with the rectangle unchanged, 2 is
    // clipped. Clipping leaves 100 on either side of the 100-wide view, so x runs from -100 to
    // 200. In the last case y = -10 is already inside that range and stays, and the bottom is cut
    // at 200, giving a height of 210.
    const Case cases[] = {
        {"inside", {10, 10, 50, 50}, 0, {10, 10, 50, 50}},
        {"right of the view", {120, 10, 5, 5}, 1, {120, 10, 5, 5}},
        {"above the view", {10, -50, 5, 5}, 1, {10, -50, 5, 5}},
        {"wider than three canvases: clipped", {-500, 0, 2000, 50}, 2, {-100, 0, 300, 50}},
        {"taller: clipped, the left side kept", {0, -10, 50, 10000}, 2, {0, -10, 50, 210}},
    };
    for (const Case& c : cases) {
        const UiLayout::UiCullResult got = UiLayout::CullRect(c.r, 0, 0, 100, 100, 100, 100);
        EXPECT_EQ(got.state, c.state) << c.name;
        EXPECT_EQ(got.rect.x, c.want.x) << c.name;
        EXPECT_EQ(got.rect.y, c.want.y) << c.name;
        EXPECT_EQ(got.rect.w, c.want.w) << c.name;
        EXPECT_EQ(got.rect.h, c.want.h) << c.name;
    }
    EXPECT_EQ(UiLayout::CullRect({10, 10, 5, 5}, 0, 0, 0, 100, 100, 100).state, 1) << "an empty view";
    EXPECT_EQ(UiLayout::CullRect({-500, 0, 2000, 5}, 0, 0, 100, 100, 0, 100).state, 0) << "no extent: unchanged";
}

TEST_F(MeasureContextTest, InlineElementsTakeTheirPlacesAfterASolve) {
    // Fragment records live in a store outside the fixture's context, so it is emptied before and
    // after to keep records from crossing between tests.
    UiInlineFragments::Clear();
    // Node 0: "ww ww" with an inline box (node 1) round all of it and a span (node 2) on
    // the second word; node 3: "w" and an inline object (node 4) without a baseline.
    Build({"ww ww", nullptr, nullptr, "w\xEF\xBF\xBC", nullptr}, 800, 1);
    UiInlineRow box;
    box.entity = 1001;
    box.at = 0;
    // Offsets and lengths count bytes: "ww ww" is 5 long and its second word starts at 3. In node
    // 3 the object starts after "w" at 1 and covers the three escaped bytes.
    box.len = 5;
    box.kind = 0;
    ASSERT_TRUE(UiTextEntry::SetInlineItems(1000, &box, 1));
    UiTextSpanRun span;
    span.span = 1002;
    span.at = 3;
    span.len = 2;
    ASSERT_TRUE(UiTextEntry::SetSpanRuns(1000, &span, 1));
    UiInlineRow object;
    object.entity = 1004;
    object.at = 1;
    object.len = 3;
    object.kind = 1;
    // This value marks an object without a baseline of its own, so its bottom edge is used
    // instead.
    object.baseline = -32767;
    ASSERT_TRUE(UiTextEntry::SetInlineItems(1003, &object, 1));
    std::vector<UiLayoutRect> rects = {{10, 20, 50, 64}, {}, {}, {100, 200, 300, 32}, {0, 0, 10, 10}};
    ctx.nodeRects = rects.data();
    ctx.nodeRectCount = uint32_t(rects.size());
    // Placement works from finished layouts, so both paragraphs are laid out at their solved
    // widths first. At 50 the first one breaks into two lines, since 40 + 10 + 40 = 90.
    UiTextLayout::MeasureTextNode(ctx, 0, rects[0]);
    UiTextLayout::MeasureTextNode(ctx, 3, rects[3]);
    ASSERT_EQ(EntryOf(0).layout.lines.size(), 2u);
    std::vector<uint32_t> changed;
    UiTextLayout::UiInlineApplyCanvas canvas;
    canvas.rects = rects.data();
    canvas.count = uint32_t(rects.size());
    canvas.changed = &changed;
    canvas.referenceWidth = 800;
    canvas.referenceHeight = 600;
    const uint32_t dirty[] = {4};  // the object's node: its paragraph, node 3, runs
    UiTextLayout::ApplyInlineLayouts(ctx, canvas, dirty, 1, false);
    // The paragraph starts at 100 and "w" takes 20, so x is 120. The baseline is at 200 + 24 =
    // 224, and an object 10 high standing on it starts at 214.
    EXPECT_EQ(rects[4].x, 120);
    EXPECT_EQ(rects[4].y, 214) << "the object's bottom on the baseline";
    EXPECT_EQ(rects[1].w, 0) << "paragraph 0 was not asked for";
    // With the last argument true every paragraph runs and no dirty list is needed.
    UiTextLayout::ApplyInlineLayouts(ctx, canvas, nullptr, 0, true);
    const TextLayout& l = EntryOf(0).layout;
    ASSERT_EQ(l.inlineBoxRects.size(), 2u);
    // The box is split over two lines: flag 1 marks the piece where it opens and flag 2 the piece
    // where it closes.
    EXPECT_EQ(l.inlineBoxRects[0].flags, 1);
    EXPECT_EQ(l.inlineBoxRects[1].flags, 2);
    EXPECT_EQ(rects[1].x, 10);
    EXPECT_EQ(rects[1].y, 20);
    EXPECT_EQ(rects[1].w, 40);
    EXPECT_EQ(rects[1].h, 64) << "the union of the two fragments";
    const UiInlineFragmentRecord* rec = UiInlineFragments::Find(1001);
    ASSERT_NE(rec, nullptr);
    // Four floats per fragment: x, y, width, height. Line one is at y 20 and line two at 20 + 32 =
    // 52, so their union is 64 high, as checked above.
    EXPECT_EQ(rec->fragments, (std::vector<float>{10, 20, 40, 32, 10, 52, 40, 32}));
    ASSERT_EQ(rec->codes.size(), 2u);
    EXPECT_EQ(rec->codes[0].sides, 1) << "the left border where the box opens";
    EXPECT_EQ(rec->codes[1].sides, 2) << "the right border where it closes";
    EXPECT_EQ(rects[2].x, 10);
    EXPECT_EQ(rects[2].y, 52);
    EXPECT_EQ(rects[2].w, 40);
    EXPECT_EQ(rects[2].h, 32) << "the span's segment";
    const size_t before = changed.size();
    // A repeat over unchanged input must add nothing to the changed list, or each pass would
    // report the same nodes as moved again.
    UiTextLayout::ApplyInlineLayouts(ctx, canvas, nullptr, 0, true);
    EXPECT_EQ(changed.size(), before) << "nothing moved";
    UiInlineFragments::Clear();
}

// A double that answers what the texts measure: words of w (20) and spaces (10), 32 px
// lines broken greedily.
struct WordDouble {
    std::vector<std::vector<float>> words;  // per input; empty: no text

    bool Lines(uint32_t i, float width, UiLayoutSize* out) const {
        if (i >= words.size() || words[i].empty()) return false;
        float line = 0, widest = 0;
        int lines = 1;
        for (size_t k = 0; k < words[i].size(); ++k) {
            const float w = words[i][k];
            // The first word never wraps, even if it is wider than the box, and a width of 0 means
            // no limit. With words {60, 60} and width 100, 60 + 10 + 60 = 130 is too wide, so the
            // result is 60 by 64.
            if (k && width > 0 && line + 10 + w > width) {
                widest = std::max(widest, line);
                line = w;
                ++lines;
            } else {
                line += (k ? 10 : 0) + w;
            }
        }
        *out = {std::max(widest, line), 32.0f * lines};
        return true;
    }
    // The same beside float bands: each 32 px line loses the insets of the bands it meets.
    bool LinesBeside(uint32_t i, float width, const UiTextExclusion* r, uint32_t n, UiLayoutSize* out) const {
        if (i >= words.size() || words[i].empty()) return false;
        float top = 0, widest = 0;
        size_t k = 0;
        while (k < words[i].size()) {
            float left = 0, right = 0, bottom = 0;
            bool narrowed = false;
            for (uint32_t e = 0; e < n; ++e)
                if (r[e].top < top + 32 && r[e].bottom > top) {
                    // Several bands may meet one line. The widest inset on each side applies, and
                    // bottom is the nearest end among them, the first place where more room can
                    // appear.
                    left = std::max(left, r[e].left_inset);
                    right = std::max(right, r[e].right_inset);
                    bottom = narrowed ? std::min(bottom, r[e].bottom) : r[e].bottom;
                    narrowed = true;
                }
            const float room = width - left - right;
            float line = words[i][k];
            // Moving down always makes progress, because a band that meets the line ends below
            // top. Once no band is met, a word is placed even if it is too wide, so the loop ends.
            if (narrowed && line > room) {  // the word does not fit beside: below the band
                top = bottom;
                continue;
            }
            size_t next = k + 1;
            while (next < words[i].size() && line + 10 + words[i][next] <= room) line += 10 + words[i][next++];
            widest = std::max(widest, line);
            k = next;
            top += 32;
        }
        *out = {widest, top};
        return true;
    }
    UiLayoutMeasureHooks Hooks() {
        UiLayoutMeasureHooks h;
        // The hooks point back at this object, so it has to outlive every solve that uses them.
        h.user = this;
        h.measure_exclusions = [](void* u, uint32_t i, float w, const UiLayoutSizeQuery&, const UiTextExclusion* r,
                                  uint32_t n, UiLayoutSize* out) {
            return static_cast<WordDouble*>(u)->LinesBeside(i, w, r, n, out);
        };
        h.max_width = [](void* u, uint32_t i, float* out) {
            // Max-content is the greedy break with width 0, which puts all words on one line.
            UiLayoutSize s;
            if (!static_cast<WordDouble*>(u)->Lines(i, 0, &s)) return false;
            *out = s.width;
            return true;
        };
        h.min_width = [](void* u, uint32_t i, float* io) {
            auto* d = static_cast<WordDouble*>(u);
            // Checked first because max_element on an empty list gives the end iterator, which
            // must not be read. The result can only lower the value passed in, never raise it.
            if (i >= d->words.size() || d->words[i].empty()) return false;
            *io = std::min(*io, *std::max_element(d->words[i].begin(), d->words[i].end()));
            return true;
        };
        h.measure = [](void* u, uint32_t i, float w, UiLayoutSize* out) {
            return static_cast<WordDouble*>(u)->Lines(i, w, out);
        };
        // A fixed 24, the first line's baseline for top-aligned text, so width and height are
        // ignored.
        h.baseline = [](void* u, uint32_t i, float, float, float* out) {
            auto* d = static_cast<WordDouble*>(u);
            if (i >= d->words.size() || d->words[i].empty()) return false;
            *out = 24;
            return true;
        };
        return h;
    }
};

TEST_F(MeasureContextTest, ASolveWithTheseHooksMatchesTheDouble) {
    // A 300-wide flow of three texts and an hstack of two intrinsic-width texts.
    Canvas cv;
    cv.box = true;
    const uint32_t root = cv.Add(kRoot, 300, 600, 4);
    const uint32_t a = cv.Add(root, 300);
    const uint32_t b = cv.Add(root, 300);
    const uint32_t stack = cv.Add(root, 300, 40, 1);
    const uint32_t s1 = cv.Add(stack);
    const uint32_t s2 = cv.Add(stack);
    const uint32_t c = cv.Add(root, 300);
    // Bit 2 takes the height from the text and bit 1 the width. The flow's texts are 300 wide and
    // measured for height only; those in the stack are measured for both.
    for (uint32_t t : {a, b, c}) cv.szm[t] = 2;
    for (uint32_t t : {s1, s2}) cv.szm[t] = 1 | 2;
    // Texts and words are indexed by canvas node, so node n of the context and input n of the
    // solver are the same element.
    std::vector<const char*> texts(cv.Size(), nullptr);
    texts[a] = "www www";                                    // one line
    texts[b] = "wwwww wwwww wwwww wwwww wwwww";              // 100-wide words: two lines
    texts[s1] = "ww ww";
    texts[s2] = "www";
    texts[c] = "wwwwwwwwwwwwww ww";                          // 280, then 40 on the next line
    Build(texts, 300);
    WordDouble d;
    d.words.resize(cv.Size());
    d.words[a] = {60, 60};
    d.words[b] = {100, 100, 100, 100, 100};
    d.words[s1] = {40, 40};
    d.words[s2] = {60};
    d.words[c] = {280, 40};
    const UiLayoutMeasureHooks dh = d.Hooks();
    // Each solve gets its own cache; a shared one could answer the second solve with the first
    // one's results and the comparison would prove nothing.
    UiLayoutCache real, doubled;
    const auto got = cv.Solve(300, 600, real, &hooks);
    const auto want = cv.Solve(300, 600, doubled, &dh);
    for (uint32_t n = 0; n < cv.Size(); ++n) {
        EXPECT_EQ(got[n].x, want[n].x) << n;
        EXPECT_EQ(got[n].y, want[n].y) << n;
        EXPECT_EQ(got[n].w, want[n].w) << n;
        EXPECT_EQ(got[n].h, want[n].h) << n;
    }
    EXPECT_EQ(got[a].h, 32);
    // 100 + 10 + 100 = 210 fits in 300 but a third word would need 320, so five words take three
    // lines.
    EXPECT_EQ(got[b].h, 96) << "300 px: two words a line";
    EXPECT_EQ(got[c].h, 64);
    // 40 + 10 + 40 = 90, and the next text in the stack starts right there.
    EXPECT_EQ(got[s1].w, 90) << "max-content";
    EXPECT_EQ(got[s2].x, 90);
    // Guards against a solve that never reached the real hooks.
    EXPECT_GT(ctx.layoutCount, 0u);
}

// The box-pass canvases of the solver's own tests, with texts in place of the measuring
// double's boxes: shrink-to-fit and flex intrinsic widths and a baseline-aligned row.
TEST_F(MeasureContextTest, BoxPassCanvasesWithTextsMatchTheDouble) {
    constexpr uint8_t kFree = 0, kFlow = 4, kFlex = 5;
    struct Text {
        const char* text;
        std::vector<float> words;
    };
    // fai doubles as the switch between two setups: 0 gives a shrink-to-fit container with its
    // intrinsic widths checked, and non-zero gives a 300-wide row checked for baseline alignment.
    struct Case {
        const char* name;
        uint8_t mode;
        uint8_t fdir, fai;
        float pad;  // left and right, px
        std::vector<Text> texts;
        float wantMax, wantMin;  // the container's intrinsic widths, < 0 not checked
    };
    const Case cases[] = {
        {"a free container: its widest text", kFree, 0, 0, 0, {{"ww ww", {40, 40}}, {"www www", {60, 60}}}, 130, -1},
        {"a flow: its widest text", kFlow, 0, 0, 0, {{"wwwww ww", {100, 40}}, {"www", {60}}}, 150, 100},
        {"a wrapping row flex: widest word plus edges", kFlex, 1 << 2, 0, 5,
         {{"ww www", {40, 60}}, {"wwww", {80}}, {"w w", {20, 20}}}, 250, 90},
        {"a row flex without wrapping: the sum", kFlex, 0, 0, 5,
         {{"ww www", {40, 60}}, {"wwww", {80}}, {"w w", {20, 20}}}, 250, 170},
        {"a baseline-aligned row of one- and two-line texts", kFlex, 0, 8, 0,
         {{"wwwww wwwww", {100, 100}}, {"ww", {40}}}, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas cv;
        cv.box = true;
        const uint32_t root = cv.Add(kRoot, 400, 600, kFlow);
        const uint32_t f = cv.Add(root, c.fai ? 300 : 0, 100, c.mode);
        cv.szm[f] = c.fai ? 0 : 1;
        cv.fdir[f] = c.fdir;
        cv.fai[f] = c.fai;
        // Lengths are stored in 1/64 px, so a padding of 5 becomes 320.
        cv.len[UiLayoutLen::kPdl][f] = int32_t(c.pad * 64);
        cv.len[UiLayoutLen::kPdr][f] = int32_t(c.pad * 64);
        std::vector<uint32_t> nodes;
        for (size_t k = 0; k < c.texts.size(); ++k) {
            nodes.push_back(cv.Add(f));
            cv.szm[nodes.back()] = 1 | 2;
        }
        // The first text gets a fixed width of 200 and only its height is measured. Its words need
        // 210, so it breaks into two lines next to a one-line neighbour.
        if (c.fai) cv.szm[nodes[0]] = 2, cv.sdx[nodes[0]] = 200;
        std::vector<const char*> texts(cv.Size(), nullptr);
        WordDouble d;
        d.words.resize(cv.Size());
        for (size_t k = 0; k < nodes.size(); ++k) {
            texts[nodes[k]] = c.texts[k].text;
            d.words[nodes[k]] = c.texts[k].words;
        }
        // Every case reuses entities from 1000 up, and Build does not remove the previous case's
        // entries or rows.
        UiTextStore::Clear();
        rows = TextRows{};
        Build(texts, 400);
        const UiLayoutMeasureHooks dh = d.Hooks();
        UiLayoutCache real, doubled;
        const auto got = cv.Solve(400, 600, real, &hooks);
        const auto want = cv.Solve(400, 600, doubled, &dh);
        for (uint32_t n = 0; n < cv.Size(); ++n) {
            EXPECT_EQ(got[n].x, want[n].x) << n;
            EXPECT_EQ(got[n].y, want[n].y) << n;
            EXPECT_EQ(got[n].w, want[n].w) << n;
            EXPECT_EQ(got[n].h, want[n].h) << n;
        }
        // Intrinsic widths are stored by slot, not by node, so the node has to be translated
        // first.
        const uint32_t slot = real.input_slot[f];
        if (c.wantMax >= 0) {
            EXPECT_FLOAT_EQ(real.max_content_width[slot], c.wantMax);
        }
        if (c.wantMin >= 0) {
            EXPECT_FLOAT_EQ(real.min_content_width[slot], c.wantMin);
        }
        if (c.fai) {
            EXPECT_EQ(got[nodes[0]].h, 64) << "two lines at 200";
            // Both texts have their first baseline 24 below their top, so aligned baselines mean
            // equal y although the heights are 64 and 32.
            EXPECT_EQ(got[nodes[1]].y, got[nodes[0]].y) << "first baselines aligned";
        }
        EXPECT_GT(ctx.layoutCount, 0u);
    }
}

TEST_F(MeasureContextTest, ASolveBesideAFloatMatchesTheDouble) {
    // A 300-wide flow: a left float 100 x 40, then a text of three 100-wide words, which
    // wraps at 200 beside the float and at 300 below it.
    constexpr uint16_t kLeft = 1 << 5;
    Canvas cv;
    cv.box = true;
    const uint32_t root = cv.Add(kRoot, 300, 600, 4);
    const uint32_t fl = cv.Add(root, 100, 40);
    // The float takes 100 of the 300 and is 40 high, so it reaches past the first 32 px line into
    // the second.
    cv.bflags[fl] = kLeft;
    const uint32_t t = cv.Add(root, 300);
    cv.szm[t] = 2;
    std::vector<const char*> texts(cv.Size(), nullptr);
    texts[t] = "wwwww wwwww wwwww wwwww";
    Build(texts, 300);
    WordDouble d;
    d.words.resize(cv.Size());
    d.words[t] = {100, 100, 100, 100};
    const UiLayoutMeasureHooks dh = d.Hooks();
    UiLayoutCache real, doubled;
    const auto got = cv.Solve(300, 600, real, &hooks);
    const auto want = cv.Solve(300, 600, doubled, &dh);
    for (uint32_t n = 0; n < cv.Size(); ++n) {
        EXPECT_EQ(got[n].x, want[n].x) << n;
        EXPECT_EQ(got[n].y, want[n].y) << n;
        EXPECT_EQ(got[n].w, want[n].w) << n;
        EXPECT_EQ(got[n].h, want[n].h) << n;
    }
    // The lines at 0 and 32 both meet the float and have 200 left, too little for 210, so each
    // holds one word. The line at 64 is clear and takes the other two, ending at 96.
    EXPECT_EQ(got[t].h, 96) << "one word a line beside the float, two below it";
    // A plain measure empties this list, so entries left here show that the text's last
    // measurement was made with exclusions.
    EXPECT_FALSE(EntryOf(t).rects.empty()) << "the float was handed to the entry";
}

}  // namespace
