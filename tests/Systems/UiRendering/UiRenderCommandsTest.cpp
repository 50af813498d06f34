// The screen pass's command list, the scissors from batch rectangles and the frame's
// damage, the constant blocks as bytes, and the text pass's run plan: GPU-free.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Systems/UiRendering/UiScreenRendering.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "graphics/UiPipelines/UiPipelines.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Rendering::Systems;

namespace {

// NaN compares unequal to everything, itself included, so a value that holds it looks changed at
// every comparison. The rectangle and range cases below lean on that.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Ui::UiInstanceBatch Batch(bool paint, uint32_t texture, uint32_t first, uint32_t count, Ui::UiScissor r = {},
                          uint32_t clip = 0) {
    Ui::UiInstanceBatch b;
    b.bindless = paint;
    b.texture = texture;
    b.first = first;
    b.count = count;
    b.scissor = r;
    b.clipMask = clip;
    return b;
}

// Writes one letter per command, so a case can check the order and the count of a whole list with
// one string comparison. A pipeline command becomes P or S by its paint flag.
std::string Kinds(const std::vector<UiDrawCommand>& cmds) {
    std::string s;
    for (const UiDrawCommand& c : cmds) {
        switch (c.kind) {
            case UiCommandKind::SelectPipeline: s += c.paint ? "P" : "S"; break;
            case UiCommandKind::ClipRect: s += "C"; break;
            case UiCommandKind::Texture: s += "T"; break;
            case UiCommandKind::Draw: s += "D"; break;
        }
    }
    return s;
}

// Starts from a fresh builder state on each call, so the first batch has nothing to match and the
// expected strings open with a pipeline and a rectangle. Repeats are dropped only within one list.
std::vector<UiDrawCommand> Build(const std::vector<Ui::UiInstanceBatch>& batches) {
    std::vector<UiDrawCommand> out;
    UiCommandBuilderState state;
    BuildUiCommands(batches.data(), batches.size(), state, out);
    return out;
}

// The texture command is not dropped the way the rectangle is: in "SCTDCTD" both batches use
// texture 4, yet T comes again after the new rectangle. In "SCTDPDSTD" the rectangle survives two
// pipeline switches while the texture is named again after the second. Paint batches get no T.
TEST(UiScreenCommands, PipelineRectangleAndTextureChangeOnlyWhenTheyDiffer) {
    const Ui::UiScissor a{0.1f, 0.1f, 0.5f, 0.5f}, b{0.1f, 0.1f, 0.5f, 0.6f}, nan{kNaN, 0, 1, 1};
    const struct {
        const char* what;
        std::vector<Ui::UiInstanceBatch> batches;
        const char* kinds;  // S textured pipeline, P paint pipeline, C clip, T texture, D draw
    } cases[] = {
        {"two paint batches, equal rectangles", {Batch(true, 0, 0, 3), Batch(true, 0, 3, 2)}, "PCDD"},
        {"textured batches take a texture each", {Batch(false, 4, 0, 1, a), Batch(false, 5, 1, 1, a)}, "SCTDTD"},
        {"a changed float is a new rectangle", {Batch(false, 4, 0, 1, a), Batch(false, 4, 1, 1, b)}, "SCTDCTD"},
        {"a paint switch keeps the rectangle", {Batch(false, 4, 0, 1, a), Batch(true, 0, 1, 1, a), Batch(false, 4, 2, 1, a)},
         "SCTDPDSTD"},
        {"a NaN rectangle differs from itself", {Batch(true, 0, 0, 1, nan), Batch(true, 0, 1, 1, nan)}, "PCDCD"},
        {"nothing for no batches", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Kinds(Build(c.batches)), c.kinds) << c.what;

    // One textured batch gives S, C, T, D, so index 1 is the rectangle, 2 the texture with its
    // clip mask and 3 the draw. The size is asserted first because the lines below index the list.
    const std::vector<UiDrawCommand> cmds = Build({Batch(false, 7, 10, 4, b, 3)});
    ASSERT_EQ(cmds.size(), 4u);
    EXPECT_EQ(cmds[1].rect[3], 0.6f);
    EXPECT_EQ(cmds[2].texture, 7u);
    EXPECT_EQ(cmds[2].clipMask, 3u);
    EXPECT_EQ(cmds[3].first, 10u);
    EXPECT_EQ(cmds[3].count, 4u);
    // Unused fields are 0 (and the rectangle 0, 0, 1, 1) outside their kind.
    EXPECT_EQ(cmds[3].texture, 0u);
    EXPECT_EQ(cmds[2].rect[2], 1.0f);
    EXPECT_EQ(cmds[0].count, 0u);
}

// A batch's texture command names the lean variant its bindings allow: no texture leaves
// out the texture sample, no clip mask the mask sample.
TEST(UiScreenCommands, ATextureCommandCarriesTheLeanVariantOfItsBatch) {
    namespace Psc = Graphics::PipelineStateCache;
    const struct {
        uint32_t texture, clip;
        uint8_t variant;
    } cases[] = {{0, 0, Psc::kUiQuadUntextured | Psc::kUiQuadBoxClip},
                 {6, 0, Psc::kUiQuadBoxClip},
                 {0, 4, Psc::kUiQuadUntextured},
                 {6, 4, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.texture) + " " + std::to_string(c.clip));
        EXPECT_EQ(UiQuadVariantOf(c.texture, c.clip), c.variant);
        // The leading batch has texture 4 and no mask, so its command at index 2 must keep the
        // box-clip variant whatever the second batch binds at index 4. Both share the default
        // rectangle, hence no second C. Texture 0 still gets a texture command, since that command
        // is what carries the variant.
        const std::vector<UiDrawCommand> cmds = Build({Batch(false, 4, 0, 1), Batch(false, c.texture, 1, 1, {}, c.clip)});
        ASSERT_EQ(Kinds(cmds), "SCTDTD");
        EXPECT_EQ(cmds[2].variant, Psc::kUiQuadBoxClip);
        EXPECT_EQ(cmds[4].variant, c.variant);
        EXPECT_EQ(cmds[5].variant, 0) << "only texture commands carry it";
    }
}

// Canvas fractions are scaled to the target, rounded, clamped and then cut to the damage. For the
// cut case, 0.25 * 1280 = 320 is raised to the damage's 400, 0.25 * 720 = 180 and 0.75 * 1280 =
// 960 stand, and 0.75 * 720 = 540 drops to 300. An empty result has to equal the default
// rectangle, not some inverted leftover.
TEST(UiScreenCommands, ClipRectanglesRoundClampAndMeetTheDamage) {
    const UiPixelRect whole{0, 0, 1280, 720};
    const struct {
        const char* what;
        float rect[4];
        UiPixelRect damage;
        UiPixelRect want;
    } cases[] = {
        {"the unit rectangle is the target", {0, 0, 1, 1}, whole, {0, 0, 1280, 720}},
        {"just under half a pixel rounds down", {0.4999f / 1280, 0, 1, 1}, whole, {0, 0, 1280, 720}},
        {"just over half a pixel rounds up", {0.5001f / 1280, 0, 1, 1}, whole, {1, 0, 1280, 720}},
        {"edges beyond the target are clamped", {-0.5f, -1, 2, 3}, whole, {0, 0, 1280, 720}},
        {"cut to the damage", {0.25f, 0.25f, 0.75f, 0.75f}, {400, 100, 1000, 300}, {400, 180, 960, 300}},
        {"outside the damage is empty", {0, 0, 0.1f, 0.1f}, {400, 100, 1000, 300}, {}},
        {"a NaN edge is empty", {kNaN, 0, 1, 1}, whole, {}},
        {"an inverted rectangle is empty", {0.6f, 0, 0.4f, 1}, whole, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(UiClipScissor(c.rect, 1280, 720, c.damage), c.want) << c.what;
}

// The first damage field picks the mode: 2 redraws everything, 0 says nothing changed and 1 uses
// the rectangle. In mode 0 the coordinates 5, 5, 6, 6 are ignored and the whole target comes back.
// The four numbers are edges, not a corner and a size, so 400 is cut to 320 and 250 to 200.
TEST(UiScreenCommands, TheDamageScissorIsTheDamageInsideTheTargetOrTheWholeTarget) {
    const struct {
        const char* what;
        Ui::UiDamage damage;
        UiPixelRect want;
    } cases[] = {
        {"full redraw", {2, 0, 0, 0, 0}, {0, 0, 320, 200}},
        {"nothing changed draws the whole target", {0, 5, 5, 6, 6}, {0, 0, 320, 200}},
        {"a rectangle", {1, 10, 20, 30, 40}, {10, 20, 30, 40}},
        {"cut to the target", {1, -10, -5, 400, 250}, {0, 0, 320, 200}},
        {"outside the target is empty", {1, 330, 0, 340, 10}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(UiDamageScissor(c.damage, 320, 200), c.want) << c.what;
}

TEST(UiScreenConstants, TheBlockHoldsTheTargetAndTheFirstEightCanvases) {
    float canvases[9][2];
    for (int i = 0; i < 9; ++i) {
        canvases[i][0] = 100.0f + float(i);
        canvases[i][1] = 50.0f + float(i);
    }
    uint8_t block[144];
    // The fill pattern is not zero, so padding that the function failed to write could not pass
    // the zero checks below.
    std::memset(block, 0xAB, sizeof block);
    MakeUiScreenConstants(1280, 720, canvases, 9, block);
    float f[36];
    std::memcpy(f, block, sizeof f);
    EXPECT_EQ(f[0], 1280.0f);
    EXPECT_EQ(f[1], 720.0f);
    EXPECT_EQ(f[2], 1.0f / 1280.0f);
    EXPECT_EQ(f[3], 1.0f / 720.0f);
    // Canvas i starts at float 4 + 4 * i as width, height, 0, 0. Canvas 7 thus ends at float 35,
    // the last of the 144 bytes, and the ninth canvas passed in has to be dropped because the
    // block has no room for it.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(f[4 + i * 4], 100.0f + float(i));
        EXPECT_EQ(f[5 + i * 4], 50.0f + float(i));
        EXPECT_EQ(f[6 + i * 4], 0.0f);
        EXPECT_EQ(f[7 + i * 4], 0.0f);
    }
    // Two canvases: the later slots are zero.
    MakeUiScreenConstants(320, 200, canvases, 2, block);
    std::memcpy(f, block, sizeof f);
    EXPECT_EQ(f[8], 101.0f);
    // Slot 2 starts at float 4 + 2 * 4 = 12. The block still held eight canvases from the first
    // call, so zeros here show that unused slots are overwritten and not merely left alone.
    for (int i = 12; i < 36; ++i) EXPECT_EQ(f[i], 0.0f) << i;
}

// The range lookup handed to PlanUiTextRuns as a function pointer, which keeps the plan free of a
// font registry. The 0 for other fonts equals the range PlanOf starts from, so such a face asks
// for no rewrite.
float RangeOf(uint32_t font) {
    switch (font) {
        case 1: return 4.0f;
        case 2: return 6.0f;
        case 3: return kNaN;
        default: return 0.0f;  // not registered
    }
}

Ui::UiTextBatch GlyphRun(uint32_t font, uint32_t count, bool lcd = false, uint32_t mask = 0, Ui::UiScissor r = {}) {
    Ui::UiTextBatch b;
    b.font = font;
    b.count = count;
    b.subpixel = lcd;
    b.maskPage = mask;
    b.scissor = r;
    return b;
}

struct Plan {
    std::vector<UiTextStep> steps;
    uint32_t rewrites = 0;
};

// The current range starts at 0 for each plan. Fonts 1, 2, 2 then go 0 to 4 (rewrite), 4 to 6
// (rewrite) and 6 to 6 (none), which makes two rewrites.
Plan PlanOf(const std::vector<Ui::UiTextBatch>& runs, bool lcd, bool masks, UiPixelRect damage = {0, 0, 320, 200}) {
    Plan p;
    float current = 0.0f;
    PlanUiTextRuns(runs.data(), runs.size(), 320, 200, damage, lcd, masks, &RangeOf, current, p.steps);
    for (const UiTextStep& s : p.steps) p.rewrites += s.rewriteConstants ? 1 : 0;
    return p;
}

TEST(UiTextPlan, ConstantsFollowTheFaceRangeAndRunsPickTheirPipelines) {
    // Two faces: one rewrite each; one face: one; a face the registry lacks keeps the initial 0.
    EXPECT_EQ(PlanOf({GlyphRun(1, 3), GlyphRun(2, 3), GlyphRun(2, 1)}, false, false).rewrites, 2u);
    EXPECT_EQ(PlanOf({GlyphRun(1, 3), GlyphRun(1, 2), GlyphRun(1, 1)}, false, false).rewrites, 1u);
    EXPECT_EQ(PlanOf({GlyphRun(9, 3), GlyphRun(9, 2)}, false, false).rewrites, 0u);
    EXPECT_EQ(PlanOf({GlyphRun(3, 1), GlyphRun(3, 1)}, false, false).rewrites, 2u) << "a NaN range always differs";
    const Plan two = PlanOf({GlyphRun(1, 3), GlyphRun(2, 3)}, false, false);
    ASSERT_EQ(two.steps.size(), 2u);
    EXPECT_EQ(two.steps[0].range, 4.0f);
    EXPECT_EQ(two.steps[1].range, 6.0f);

    // A quarter of the 320 px target is 80, which ends left of the damage's x = 100 in the last
    // case, so the run with this scissor is dropped.
    const Ui::UiScissor left{0, 0, 0.25f, 1};
    const struct {
        const char* what;
        std::vector<Ui::UiTextBatch> runs;
        bool lcd, masks;
        std::vector<UiTextDraw> draws;
    } cases[] = {
        {"an LCD run without LCD pipelines draws once with the main one", {GlyphRun(1, 2, true)}, false, false,
         {UiTextDraw::Main}},
        {"an LCD run with them draws the pair", {GlyphRun(1, 2, true)}, true, false, {UiTextDraw::LcdPair}},
        {"a mask run without mask pipelines is skipped", {GlyphRun(1, 2, false, 1), GlyphRun(1, 1)}, true, false,
         {UiTextDraw::Main}},
        {"a mask run with them draws the pair", {GlyphRun(1, 2, false, 1)}, false, true, {UiTextDraw::MaskPair}},
        {"empty runs are skipped", {GlyphRun(1, 0), GlyphRun(1, 1)}, false, false, {UiTextDraw::Main}},
    };
    // Comparing the whole list of draws also catches a run that should have been skipped. The
    // skipped mask case turns LCD on to show that LCD pipelines do not serve mask runs.
    for (const auto& c : cases) {
        const Plan p = PlanOf(c.runs, c.lcd, c.masks);
        std::vector<UiTextDraw> draws;
        for (const UiTextStep& s : p.steps) draws.push_back(s.draw);
        EXPECT_EQ(draws, c.draws) << c.what;
    }
    // A run outside the damage is skipped; the scissor of the rest is cut to it.
    const Plan cut = PlanOf({GlyphRun(1, 1, false, 0, left), GlyphRun(1, 1)}, false, false, {100, 10, 200, 50});
    ASSERT_EQ(cut.steps.size(), 1u);
    // The step's run is an index into the input runs, not into the steps, so the surviving second
    // run keeps its number 1.
    EXPECT_EQ(cut.steps[0].run, 1u);
    EXPECT_EQ(cut.steps[0].scissor, (UiPixelRect{100, 10, 200, 50}));
}

}  // namespace
