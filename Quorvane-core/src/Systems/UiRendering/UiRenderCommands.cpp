/*
 * Turns UI batches and text runs into plain command lists, scissor rectangles and constant bytes,
 * without issuing GPU calls itself. BuildUiCommands records pipeline, clip, texture and draw steps
 * and leaves out pipeline and clip steps that change nothing. The scissor functions map clip
 * fractions to target pixels within the damaged area, and PlanUiTextRuns uses them to drop
 * invisible runs and to decide when the text constants change. What was last chosen is kept by the
 * caller and passed in by reference, so it can carry over from one call to the next.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Systems/UiRendering/UiScreenRendering.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "Ui/Fonts/FontRegistry.h"
#include "graphics/FrameUploads.h"
#include "graphics/UiPipelines/UiPipelines.h"

namespace Oskeldar::Quorvane::Rendering::Systems {
namespace {

// Exact comparison is enough, as its purpose is only to skip repeats. A rectangle with a NaN edge
// gets a new clip command every time, and UiClipScissor makes it empty.
bool SameRect(const float a[4], const float b[4]) {
    for (int i = 0; i < 4; ++i)
        if (!(a[i] == b[i])) return false;  // NaN never equals
    return true;
}

// floor(size x f + 0.5) clamped to 0 .. size; false for NaN.
bool Edge(float f, uint32_t size, int32_t& out) {
    const double v = std::floor(double(size) * double(f) + 0.5);
    // Tested before the cast, since converting NaN to an integer is undefined. Infinite edges on a
    // non-empty target are clamped to 0 or size.
    if (std::isnan(v)) return false;
    out = int32_t(std::clamp(v, 0.0, double(size)));
    return true;
}

}  // namespace

uint8_t UiQuadVariantOf(uint32_t texture, uint32_t clipMask) {
    // The two flags are independent: no texture and no mask sets both, a texture with a mask sets
    // neither.
    return uint8_t((texture == 0 ? Graphics::PipelineStateCache::kUiQuadUntextured : 0) |
                   (clipMask == 0 ? Graphics::PipelineStateCache::kUiQuadBoxClip : 0));
}

void BuildUiCommands(const Ui::UiInstanceBatch* batches, size_t count, UiCommandBuilderState& state,
                     std::vector<UiDrawCommand>& out) {
    for (size_t i = 0; i < count; ++i) {
        const Ui::UiInstanceBatch& b = batches[i];
        const float rect[4] = {b.scissor.x0, b.scissor.y0, b.scissor.x1, b.scissor.y1};
        // The chosen flag is needed besides the comparison, because before the first batch the
        // stored paint value stands for no real choice.
        if (!state.pipelineChosen || b.bindless != state.paint) {
            UiDrawCommand c;
            c.kind = UiCommandKind::SelectPipeline;
            c.paint = b.bindless ? 1 : 0;
            out.push_back(c);
            state.pipelineChosen = true;
            state.paint = b.bindless;
        }
        // Two ordinary batches sharing one rectangle give six commands: pipeline, clip, texture,
        // draw, texture, draw.
        if (!state.rectChosen || !SameRect(rect, state.rect)) {
            UiDrawCommand c;
            c.kind = UiCommandKind::ClipRect;
            std::memcpy(c.rect, rect, sizeof rect);
            out.push_back(c);
            state.rectChosen = true;
            std::memcpy(state.rect, rect, sizeof rect);
        }
        // Bindless batches get no texture command; the others get one each, even when the texture
        // repeats.
        if (!b.bindless) {
            UiDrawCommand c;
            c.kind = UiCommandKind::Texture;
            c.texture = b.texture;
            c.clipMask = b.clipMask;
            c.variant = UiQuadVariantOf(b.texture, b.clipMask);
            out.push_back(c);
        }
        UiDrawCommand d;
        d.kind = UiCommandKind::Draw;
        d.first = b.first;
        d.count = b.count;
        out.push_back(d);
    }
}

UiPixelRect UiDamageScissor(const Ui::UiDamage& damage, uint32_t width, uint32_t height) {
    const UiPixelRect whole{0, 0, int32_t(width), int32_t(height)};
    // Only kind 1 limits drawing to a rectangle; any other kind redraws the whole target.
    if (damage.kind != 1) return whole;
    UiPixelRect r;
    // Damage may reach outside the target: x from -10 to 50 on a width of 40 becomes 0 to 40.
    r.left = std::clamp(damage.x0, 0, int32_t(width));
    r.top = std::clamp(damage.y0, 0, int32_t(height));
    r.right = std::clamp(damage.x1, 0, int32_t(width));
    r.bottom = std::clamp(damage.y1, 0, int32_t(height));
    if (r.Empty()) return UiPixelRect{};
    return r;
}

UiPixelRect UiClipScissor(const float rect[4], uint32_t width, uint32_t height, const UiPixelRect& damage) {
    UiPixelRect r;
    // Edges are fractions of the target, rounded to the nearest pixel. On a width of 800, 0.25 to
    // 0.75 gives 200 to 600, and damage from 300 to 500 narrows that to 300 to 500. One NaN edge
    // makes the result empty.
    if (!Edge(rect[0], width, r.left) || !Edge(rect[1], height, r.top) || !Edge(rect[2], width, r.right) ||
        !Edge(rect[3], height, r.bottom))
        return UiPixelRect{};
    r.left = std::max(r.left, damage.left);
    r.top = std::max(r.top, damage.top);
    r.right = std::min(r.right, damage.right);
    r.bottom = std::min(r.bottom, damage.bottom);
    if (r.Empty()) return UiPixelRect{};
    return r;
}

UiPixelRect UiClipScissor(const Ui::UiScissor& rect, uint32_t width, uint32_t height, const UiPixelRect& damage) {
    const float r[4] = {rect.x0, rect.y0, rect.x1, rect.y1};
    return UiClipScissor(r, width, height, damage);
}

void MakeUiScreenConstants(uint32_t width, uint32_t height, const float (*canvasSizes)[2], uint32_t canvasCount,
                           uint8_t out144[144]) {
    const Graphics::UiScreenCBData d = Graphics::MakeUiScreenCBData(float(width), float(height), canvasSizes, canvasCount);
    // The constant block must fit the 144 bytes of the output; if it grows, the array size has to
    // grow in every signature.
    std::memcpy(out144, &d, sizeof d);
}

void MakeUiFrameConstants(uint32_t width, uint32_t height, const std::vector<Ui::UiScreenCanvas>& canvases,
                          uint8_t out144[144]) {
    std::vector<float> sizes;
    // Width and height pairs lie back to back in canvas order, which is the layout the cast below
    // reads as float[2] rows.
    sizes.reserve(canvases.size() * 2);
    for (const Ui::UiScreenCanvas& c : canvases) {
        sizes.push_back(c.width);
        sizes.push_back(c.height);
    }
    MakeUiScreenConstants(width, height, reinterpret_cast<const float(*)[2]>(sizes.data()), uint32_t(canvases.size()),
                          out144);
}

void PlanUiTextRuns(const Ui::UiTextBatch* runs, size_t count, uint32_t width, uint32_t height,
                    const UiPixelRect& damage, bool lcdUsable, bool maskUsable, float (*rangeOf)(uint32_t font),
                    float& current, std::vector<UiTextStep>& out) {
    for (size_t i = 0; i < count; ++i) {
        const Ui::UiTextBatch& run = runs[i];
        if (run.count == 0) continue;
        const UiPixelRect scissor = UiClipScissor(run.scissor, width, height, damage);
        if (scissor.Empty()) continue;
        UiTextStep step;
        // Steps keep the index into runs, as skipped runs make the two lists differ in length.
        step.run = uint32_t(i);
        step.scissor = scissor;
        // Runs with a mask page leave the distance range alone, so current still holds for the
        // next ordinary run.
        if (run.maskPage != 0) {
            if (!maskUsable) continue;
            step.draw = UiTextDraw::MaskPair;
        } else {
            const float range = rangeOf != nullptr ? rangeOf(run.font) : 0.0f;
            // With current at 0 and runs of range 4, 4 and 8, the first and third rewrite the
            // constants. Runs skipped above never reach this point, so current matches the steps
            // actually recorded.
            if (!(range == current)) {
                step.rewriteConstants = true;
                step.range = range;
                current = range;
            }
            step.draw = run.subpixel && lcdUsable ? UiTextDraw::LcdPair : UiTextDraw::Main;
        }
        out.push_back(step);
    }
}

float UiFaceDistanceRange(uint32_t font) {
    const Ui::FontFace* face = Ui::FontRegistry::Find(font);
    // An unknown font gives 0, the same range PlanUiTextRuns uses when it has no callback.
    return face != nullptr ? face->distanceRange : 0.0f;
}

}  // namespace Oskeldar::Quorvane::Rendering::Systems
