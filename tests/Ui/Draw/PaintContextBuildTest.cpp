// The full paint context build and the frame cache over UiElement rows and paint records:
// shared contexts for descendants, child-clip contexts under rotated clippers, singular
// transforms, unlisted canvases, the 256 limit with its one warning, and build reuse.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ui/Draw/PaintContexts.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "ElementColumns.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

using PaintContextBuild = uirowstest::UiTablesTest;

template <typename T>
void PaintContextBuildSet(const char* column, uint64_t row, T v) {
    uidrawtest::SetElementCell<T>(column, row, v);
}

struct PaintContextBuildRow {
    uint64_t entity, parent, canvas;
    uint8_t depth;
    uint16_t flags;
};

// Every element 20 x 10 px at (20, 10) on a 200 x 100 canvas.
uint64_t PaintContextBuildSpawn(const std::vector<PaintContextBuildRow>& rows) {
    std::vector<uint64_t> ids;
    for (const PaintContextBuildRow& r : rows) ids.push_back(r.entity);
    const uint64_t first = uirowstest::AppendRows("UiElement", ids);
    for (size_t i = 0; i < rows.size(); ++i) {
        const uint64_t row = first + i;
        PaintContextBuildSet<uint64_t>("ui_parent", row, rows[i].parent);
        PaintContextBuildSet<uint64_t>("ui_canvas", row, rows[i].canvas);
        PaintContextBuildSet<uint8_t>("ui_depth", row, rows[i].depth);
        PaintContextBuildSet<uint16_t>("ui_flags", row, rows[i].flags);
        PaintContextBuildSet<uint16_t>("ui_rx", row, PackUiPosition(0.1f));
        PaintContextBuildSet<uint16_t>("ui_ry", row, PackUiPosition(0.1f));
        PaintContextBuildSet<uint16_t>("ui_rw", row, PackUiPosition(0.1f));
        PaintContextBuildSet<uint16_t>("ui_rh", row, PackUiPosition(0.1f));
    }
    return first;
}

PaintRecord Rotated(uint64_t entity) {
    PaintRecord r;
    r.entity = entity;
    r.xa = 0, r.xb = 1, r.xc = -1, r.xd = 0;  // a quarter turn about the centre
    return r;
}

const CanvasSize kCanvas{100, 200, 100};

TEST_F(PaintContextBuild, ContextsAreSharedAndChildClipsGetTheirOwn) {
    const uint64_t first = PaintContextBuildSpawn({{1, 0, 100, 0, 0},
                                  {2, 1, 100, 1, 0},      // rotated, does not clip
                                  {3, 2, 100, 2, 0},
                                  {4, 3, 100, 3, 0},
                                  {5, 1, 100, 1, 0x20},   // rotated, clips its children
                                  {6, 5, 100, 2, 0},
                                  {7, 0, 999, 0, 0},      // its canvas is not listed
                                  {8, 1, 100, 1, 0}});    // singular, with the clip flag
    std::vector<PaintRecord> records = {Rotated(2), Rotated(5), Rotated(7), Rotated(8)};
    records[3].xa = 1e-11f, records[3].xb = 0, records[3].xc = 0, records[3].xd = 1e-11f;
    records[3].flags = 0x10;
    PaintDrawView paint;
    paint.records = records.data(), paint.recordCount = records.size();
    paint.canvases = &kCanvas, paint.canvasCount = 1;
    EXPECT_TRUE(PaintViewNeedsContexts(paint));

    UiElementView view;
    ASSERT_TRUE(view.Bind("UiElement"));
    PaintContextSet set;
    BuildPaintContexts(&view, 1, paint, set);
    ASSERT_TRUE(set.transformsValid);
    ASSERT_EQ(set.table.size(), 5u) << "2, 5, the children of 5, and 8";
    const auto ctx = [&](uint64_t entity) { return set.drawContext[first + entity - 1]; };
    EXPECT_EQ(ctx(1), 0);
    const uint16_t c2 = ctx(2);
    EXPECT_NE(c2, 0);
    EXPECT_EQ(set.table[c2].kind, kPaintContextPlain);
    EXPECT_EQ(ctx(3), c2);
    EXPECT_EQ(ctx(4), c2) << "descendants share the context";
    const uint16_t c5 = ctx(5), c6 = ctx(6);
    EXPECT_NE(c5, 0);
    EXPECT_NE(c6, c5);
    EXPECT_EQ(set.table[c5].kind, kPaintContextPlain);
    EXPECT_EQ(set.table[c6].kind, kPaintContextBoxClip);
    EXPECT_EQ(set.table[c6].entity, 5u);
    EXPECT_EQ(ctx(7), 0) << "unlisted canvas";
    EXPECT_EQ(set.clip[first + 6].x0, 0.0f);
    EXPECT_EQ(set.clip[first + 6].x1, 1.0f);

    // The quarter turn about the box centre (30, 15): x' = -y + 45, y' = x - 15.
    const Affine2D& t = set.table[c2].transform;
    EXPECT_FLOAT_EQ(t.a, 0);
    EXPECT_FLOAT_EQ(t.b, 1);
    EXPECT_FLOAT_EQ(t.c, -1);
    EXPECT_NEAR(t.tx, 45, 0.05);  // the box is packed: within a packed unit
    EXPECT_NEAR(t.ty, -15, 0.05);
    EXPECT_TRUE(PaintContextSet::IsTransformed(&set, c2));
    // Its GPU form on the 200 x 100 canvas: a, b W/H, c H/W, d, tx/W, ty/H.
    const PaintContextGpu g = set.table[c2].ToGpu(0);
    const float want[6] = {0, 2, -0.5f, 0, 45 / 200.0f, -15 / 100.0f};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(g.v[i], want[i], 3e-4f) << i;

    // Singular: identity inverse, and a clip shape that holds nothing.
    const PaintContext& s = set.table[ctx(8)];
    EXPECT_EQ(s.kind, kPaintContextMask);
    EXPECT_EQ(s.inverse.a, 1.0f);
    EXPECT_EQ(s.inverse.d, 1.0f);
    EXPECT_EQ(s.clipTransform.a, 0.0f);
    EXPECT_EQ(s.clipTransform.d, 0.0f);
    EXPECT_LT(s.clipTransform.tx, -1e29f);

    // NaN counts as a transform.
    PaintRecord nan;
    nan.entity = 1;
    nan.xe = std::nanf("");
    PaintDrawView nanView;
    nanView.records = &nan, nanView.recordCount = 1;
    EXPECT_TRUE(PaintViewNeedsContexts(nanView));
    PaintRecord plain;
    nanView.records = &plain;
    EXPECT_FALSE(PaintViewNeedsContexts(nanView));
}

TEST_F(PaintContextBuild, TheTableHoldsTwoHundredFiftySixAndWarnsOnce) {
    std::vector<PaintContextBuildRow> rows;
    std::vector<PaintRecord> records;
    for (uint64_t e = 1; e <= 256; ++e) {
        rows.push_back({e, 0, 100, 0, 0});
        records.push_back(Rotated(e));
    }
    const uint64_t first = PaintContextBuildSpawn(rows);
    PaintDrawView paint;
    paint.records = records.data(), paint.recordCount = records.size();
    paint.canvases = &kCanvas, paint.canvasCount = 1;
    UiElementView view;
    ASSERT_TRUE(view.Bind("UiElement"));
    PaintContextSet set;
    const bool warnedBefore = Detail::PaintContextOverflowWarned();
    ::testing::internal::CaptureStderr();
    BuildPaintContexts(&view, 1, paint, set);
    BuildPaintContexts(&view, 1, paint, set);  // a later overflowing frame
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(set.overflow, 1u);
    EXPECT_EQ(set.table.size(), 256u);
    EXPECT_EQ(set.drawContext[first + 255], 0) << "the 256th element needing a context";
    EXPECT_EQ(set.drawContext[first + 254], 255);
    const std::string line =
        "[UiPaint] 1 elements need a transform or clip context past the 256 a frame holds; they and their subtrees "
        "draw and hit-test untransformed and unclipped.";
    // Once per process: a repeated run of this test sees the flag already set and no line.
    const size_t at = log.find(line);
    if (warnedBefore) {
        EXPECT_EQ(at, std::string::npos) << log;
    } else {
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "logged once";
    }
    EXPECT_TRUE(Detail::PaintContextOverflowWarned());
}

TEST_F(PaintContextBuild, CacheBuildsOncePerFrame) {
    PaintContextBuildSpawn({{1, 0, 100, 0, 0x20}, {2, 1, 100, 1, 0}});
    UiElementView view;
    ASSERT_TRUE(view.Bind("UiElement"));
    PaintContextCache& cache = PaintContextCache::Instance();
    const uint32_t builds = cache.buildCount, reuses = cache.reuseCount;
    PaintDrawView none;
    const PaintContextResult a = cache.Get(500, &view, 1, none);
    const PaintContextResult b = cache.Get(500, &view, 1, none);
    EXPECT_EQ(cache.buildCount - builds, 1u);
    EXPECT_EQ(cache.reuseCount - reuses, 1u);
    EXPECT_EQ(a.set, b.set);
    EXPECT_TRUE(a.hasContexts) << "a clipping element";
    EXPECT_FALSE(a.set->transformsValid) << "clip-only";
    cache.Get(501, &view, 1, none);
    EXPECT_EQ(cache.buildCount - builds, 2u) << "the next frame builds again";

    // Nothing clips or transforms: no contexts, one identity record.
    PaintContextBuildSet<uint16_t>("ui_flags", view.rows - 2, 0);
    const PaintContextResult c = cache.Get(502, &view, 1, none);
    EXPECT_FALSE(c.hasContexts);
    std::vector<float> gpu;
    EXPECT_FALSE(PaintContextSet::WriteGpuRecords(c.set, UiSpriteSlotView{}, gpu));
    EXPECT_EQ(gpu.size(), 16u);
}

}  // namespace

// A clip that is an element's own rounded corners masks the element, and its descendants
// only when it clips its content; its outer shadows draw in the parent's context. Any other
// clip masks the element, its shadows and its descendants.
TEST_F(PaintContextBuild, OwnCornersLeaveShadowsAndUnclippedChildrenWhole) {
    const uint64_t first = PaintContextBuildSpawn({{1, 0, 100, 0, 0},
                                                   {2, 1, 100, 1, 0},     // own corners
                                                   {3, 2, 100, 2, 0},
                                                   {4, 1, 100, 1, 0x20},  // own corners, clips its content
                                                   {5, 4, 100, 2, 0},
                                                   {6, 1, 100, 1, 0},     // a clip shape
                                                   {7, 6, 100, 2, 0}});
    std::vector<PaintRecord> records(3);
    const uint64_t clipped[3] = {2, 4, 6};
    for (int i = 0; i < 3; ++i) {
        records[std::size_t(i)].entity = clipped[i];
        records[std::size_t(i)].flags = i < 2 ? 0x50 : 0x10;
        records[std::size_t(i)].layers[3].slot = 9;
    }
    PaintDrawView paint;
    paint.records = records.data(), paint.recordCount = records.size();
    paint.canvases = &kCanvas, paint.canvasCount = 1;
    UiElementView view;
    ASSERT_TRUE(view.Bind("UiElement"));
    PaintContextSet set;
    BuildPaintContexts(&view, 1, paint, set);
    const auto at = [&](uint64_t entity) { return first + entity - 1; };
    for (uint64_t e : clipped) {
        const uint16_t c = set.drawContext[at(e)];
        ASSERT_NE(c, 0) << e;
        EXPECT_EQ(set.table[c].kind, kPaintContextMask) << e;
        EXPECT_EQ(set.table[c].entity, e);
    }
    EXPECT_EQ(set.drawContext[at(3)], 0) << "the child of a box with rounded corners alone";
    EXPECT_EQ(set.clip[at(3)].x1, 1.0f) << "nor is it cut to the box";
    EXPECT_EQ(set.drawContext[at(5)], set.drawContext[at(4)]) << "a clipped content takes the corners";
    EXPECT_EQ(set.drawContext[at(7)], set.drawContext[at(6)]) << "a clip shape clips the descendants";
    EXPECT_EQ(set.outerContext[at(2)], 0) << "own corners: the shadows outside";
    EXPECT_EQ(set.outerContext[at(4)], 0);
    EXPECT_EQ(set.outerClip[at(4)].x1, 1.0f);
    EXPECT_EQ(set.outerContext[at(6)], set.drawContext[at(6)]) << "a clip shape clips the shadows";
}
