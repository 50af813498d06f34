#pragma once
// The render systems that put the screen UI on its targets: the screen pass draws the
// element batches of the current draw frame, the text pass then draws the glyph runs and
// composites the display layers. Both only bind pipelines, textures and scissors and issue
// one instanced 4-vertex draw per batch or run; the extraction built the streams. The
// command building, the scissors and the text run plan are pure and shared by both
// passes. Main (render) thread only.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Ecs/Systems/ISystem.h"
#include "graphics/PipelineType.h"

namespace Oskeldar::Quorvane::Ui {
struct UiInstanceBatch;
struct UiTextBatch;
struct UiScissor;
struct UiDamage;
struct UiDrawTarget;
struct UiDrawExtraction;
struct UiScreenCanvas;
}  // namespace Oskeldar::Quorvane::Ui

namespace Oskeldar::Quorvane::Graphics {
class IShaderResourceBinding;
class IPipelineState;
}  // namespace Oskeldar::Quorvane::Graphics

namespace Oskeldar::Quorvane::Rendering::Systems {

// Pixels; right and bottom exclusive.
struct UiPixelRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool Empty() const { return right <= left || bottom <= top; }
    bool operator==(const UiPixelRect&) const = default;
};

enum class UiCommandKind : uint8_t { SelectPipeline = 0, ClipRect = 1, Texture = 2, Draw = 3 };

struct UiDrawCommand {
    UiCommandKind kind = UiCommandKind::SelectPipeline;
    uint8_t paint = 0;        // SelectPipeline
    uint32_t texture = 0;     // Texture
    uint32_t first = 0;       // Draw
    uint32_t count = 0;       // Draw
    float rect[4] = {0, 0, 1, 1};  // ClipRect
    uint32_t clipMask = 0;    // Texture
    uint8_t variant = 0;      // Texture: the lean quad variant the batch allows
};

// The lean quad variant of a batch (UiPipelines.h): without a texture or a clip mask the
// batch binds the white stand-in there, whose samples a variant leaves out.
uint8_t UiQuadVariantOf(uint32_t texture, uint32_t clipMask);

// Quads drawn per quad variant (0 the general pipeline).
struct UiQuadCounts {
    uint32_t quads[4] = {};
};

struct UiCommandBuilderState {
    bool pipelineChosen = false;
    bool rectChosen = false;
    bool paint = false;
    float rect[4] = {0, 0, 1, 1};
};

// Appends the commands of the batches: a pipeline switch when the paint flag changes, a
// clip rectangle when any of its floats differs (exactly; NaN always differs), a texture
// (with the batch's quad variant) for batches off the bindless path and one draw per batch.
void BuildUiCommands(const Ui::UiInstanceBatch* batches, size_t count, UiCommandBuilderState& state,
                     std::vector<UiDrawCommand>& out);

// The frame's damage as a scissor: the damaged rectangle clipped to the target, else the
// whole target.
UiPixelRect UiDamageScissor(const Ui::UiDamage& damage, uint32_t width, uint32_t height);
// A batch or run rectangle (target fractions) rounded to pixels, clamped to the target and
// cut to the damage scissor; empty when nothing is left (and for NaN edges).
UiPixelRect UiClipScissor(const Ui::UiScissor& rect, uint32_t width, uint32_t height, const UiPixelRect& damage);
UiPixelRect UiClipScissor(const float rect[4], uint32_t width, uint32_t height, const UiPixelRect& damage);

// The 144-byte "UiScreen CB" image for a target and the frame's canvas sizes.
void MakeUiScreenConstants(uint32_t width, uint32_t height, const float (*canvasSizes)[2], uint32_t canvasCount,
                           uint8_t out144[144]);
// The same from the frame's screen canvases.
void MakeUiFrameConstants(uint32_t width, uint32_t height, const std::vector<Ui::UiScreenCanvas>& canvases,
                          uint8_t out144[144]);

enum class UiTextDraw : uint8_t { Main = 0, LcdPair = 1, MaskPair = 2 };

struct UiTextStep {
    uint32_t run = 0;
    UiPixelRect scissor;
    UiTextDraw draw = UiTextDraw::Main;
    bool rewriteConstants = false;  // before the draw, with `range`
    float range = 0;
};

// The text pass over one target: runs with no instances, an empty scissor, or a mask page
// while the mask pipelines are unusable are skipped; a distance-field run whose face's
// range differs from the current one (NaN always differs) rewrites the constants first.
// `current` is the range the constants hold and is updated.
void PlanUiTextRuns(const Ui::UiTextBatch* runs, size_t count, uint32_t width, uint32_t height,
                    const UiPixelRect& damage, bool lcdUsable, bool maskUsable, float (*rangeOf)(uint32_t font),
                    float& current, std::vector<UiTextStep>& out);

// The distance range of a registered face, 0 for any other id.
float UiFaceDistanceRange(uint32_t font);

// Runs a command list against the bound targets with the screen pipeline pair (textured,
// paint), binding the shared instance stream and the screen paint contexts; the number of
// draws issued, 0 when a pipeline, binding or buffer is missing. A texture command's lean
// variant draws its batch when that member can be drawn, else the textured member does
// (the same pixels). The live screen pass and the panel bake share it. Without
// `leanMembers` every batch draws with the textured member and asks for no lean one (the
// text pass's boxes: a lean member is built after enough passes, not enough lists).
uint32_t ExecuteUiCommands(const std::vector<UiDrawCommand>& commands, uint32_t width, uint32_t height,
                           const UiPixelRect& scissor, Graphics::PipelineType textured, Graphics::PipelineType paint,
                           UiQuadCounts* counts = nullptr, bool leanMembers = true);

class UiScreenRenderingSystem final : public Quorvane::Systems::ISystem {
public:
    void Tick() override;
    const char* GetName() const override { return "UiScreenRenderingSystem"; }

    // Draws issued for one target (0 for a zero size or when nothing could be bound).
    uint32_t DrawTarget(Ui::UiDrawExtraction& extraction, const Ui::UiDrawTarget& target, bool displayLayer);
    uint32_t ExecuteCommands(uint32_t width, uint32_t height, const UiPixelRect& damage,
                             Graphics::PipelineType textured, Graphics::PipelineType paint);

    const std::vector<UiDrawCommand>& Commands() const { return commands_; }
    uint32_t LastDraws() const { return lastDraws_; }
    // The last tick's quads per variant, over its targets.
    const UiQuadCounts& LastQuads() const { return lastQuads_; }

private:
    std::vector<UiDrawCommand> commands_;
    uint32_t lastDraws_ = 0;
    UiQuadCounts lastQuads_;
};

class UiTextRenderingSystem final : public Quorvane::Systems::ISystem {
public:
    void Tick() override;
    const char* GetName() const override { return "UiTextRenderingSystem"; }

    uint32_t DrawTarget(Ui::UiDrawExtraction& extraction, const Ui::UiDrawTarget& target);

    bool LcdTextAvailable() const { return lcdAvailable_ != 0; }
    bool GlyphMasksPresent() const { return masksPresent_ != 0; }
    // What the last tick did, for callers that watch the pass.
    uint32_t LastDraws() const { return lastDraws_; }
    uint32_t LastConstantWrites() const { return constantWrites_; }

private:
    uint8_t lcdAvailable_ = 0;
    uint8_t masksPresent_ = 0;
    uint32_t lastDraws_ = 0;
    uint32_t constantWrites_ = 0;
    std::vector<UiTextStep> steps_;
    uint32_t glyphBase_ = 0;                // glyphs' first record in the uploaded stream
    std::vector<uint8_t> stream_;           // element quads then glyphs, when they interleave
    std::vector<UiDrawCommand> boxCommands_;
};

}  // namespace Oskeldar::Quorvane::Rendering::Systems
