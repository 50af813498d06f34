/*
 * Draws the frame's glyph runs over the elements, interleaves the element batches that belong
 * above some text, and composites display layers onto their targets. A tick uploads one instance
 * stream, finds out which optional pipelines the runs want, then plans and draws the runs of each
 * target. It has to follow the screen pass in the frame, since it adds to the layers that pass
 * filled and its boxes read the paint contexts uploaded there. Paths that cannot draw text still
 * composite, or the elements in the layer would not reach the target.
 */
#include <cstring>

#include "Host/EngineServices.h"
#include "Host/Redraw.h"
#include "Rendering/RenderPath/SortedRenderPath.h"
#include "Systems/UiRendering/UiRenderTargets.h"
#include "Systems/UiRendering/UiScreenRendering.h"
#include "Ui/DisplayLayers/UiDisplayLayers.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/GlyphMasks/GlyphMasks.h"
#include "Ui/GlyphPages/UiGlyphMaskPages.h"
#include "graphics/FrameBuffer.h"
#include "graphics/FrameUploads.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderObjects.h"
#include "graphics/Textures/Texture.h"
#include "graphics/UiPipelines/UiPipelines.h"

namespace Oskeldar::Quorvane::Rendering::Systems {

namespace {

using namespace Graphics;
namespace Psc = Graphics::PipelineStateCache;

// The bit passed to RequestRedraw when the mask pipelines become usable.
constexpr uint32_t kRedrawTextMasks = 1u << 4;

struct TextPipeline {
    IPipelineState* pso = nullptr;
    IShaderResourceBinding* srb = nullptr;
    explicit operator bool() const { return pso != nullptr && srb != nullptr; }
};

// The pipeline and binding of a type with the text paint contexts bound; a null pair when
// any is missing.
TextPipeline TextPipelineOf(PipelineType type) {
    TextPipeline p{Psc::GetPSO(type), Psc::GetSRB(type)};
    IBuffer* contexts = Psc::PaintContextBuffer(1);
    // A missing context buffer also yields the null pair, so callers have one test for everything
    // a run needs.
    if (!p || contexts == nullptr) return {};
    SetBindingVariable(p.srb, false, "uiTextPaintContexts", contexts);
    return p;
}

// LCD and mask runs are drawn twice, with a keep and an add pipeline; one half alone does not make
// a usable pair.
bool BothUsable(const TextPipeline& a, const TextPipeline& b) { return bool(a) && bool(b); }

void WriteTextConstants(const Ui::UiDrawFrame& frame, uint32_t w, uint32_t h, float range) {
    UiScreenCBData screen;
    // Writes 144 bytes through the cast, so the struct must be at least that large. The range is
    // added in the 160-byte text block.
    MakeUiFrameConstants(w, h, frame.canvases, reinterpret_cast<uint8_t*>(&screen));
    uint8_t block[160];
    MakeUiTextScreenCBData(screen, range, block);
    Psc::WriteUiTextScreenConstants(block);
}

// 1 when the run was drawn; `base` is where the glyphs start in the bound stream.
uint32_t DrawRun(const TextPipeline& p, const Ui::UiTextBatch& run, uint32_t base, IPipelineState*& current) {
    IDeviceContext* ctx = ImmediateContext();
    // `current` carries the pipeline over from run to run. Whoever sets another pipeline on the
    // context in between must reset it to null.
    if (current != p.pso) {
        ctx->SetPipelineState(p.pso);
        current = p.pso;
    }
    ITextureView* atlas = nullptr;
    // A nonzero mask page takes precedence over the font's atlas. If neither gives a view the run
    // is skipped, and `current` still matches the context.
    if (run.maskPage != 0) {
        atlas = Ui::UiGlyphMaskPages::PageView(run.maskPage);
    } else if (Graphics::Texture* t = Ui::FontRegistry::FindAtlas(run.font)) {
        atlas = t->view;
    }
    if (atlas == nullptr) return 0;
    SetBindingVariable(p.srb, true, "atlasSampler", atlas);
    if (!BindClipMask(p.srb, run.clipMask)) return 0;
    ctx->CommitShaderResources(p.srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // A run counts its glyphs from its own start. With 120 element quads ahead of them, a run
    // whose first is 30 starts at record 150.
    DrawQuads(base + run.first, run.count);
    return 1;
}

}  // namespace

void UiTextRenderingSystem::Tick() {
    CallIf(Services().uiExtract);
    // Uploaded before the runs below ask for page views.
    Ui::UiGlyphMaskPages::Upload();
    // A display-layer build in flight makes the mask pair itself.
    if (Ui::GlyphMasks::ActiveCount() != 0 && !Psc::DisplayLayerUsable() && !Psc::DisplayLayerBuildInFlight()) {
        Psc::CreateUiTextMask();
        // Runs on mask pages are skipped while their pipelines are unusable, so another frame is
        // requested once they can be drawn.
        if (Psc::DisplayLayerUsable()) RequestRedraw(kRedrawTextMasks);
    }
    Ui::UiDrawExtraction& ex = Ui::UiDrawExtraction::Instance();
    Ui::UiDrawFrame& frame = ex.Current();
    lastDraws_ = 0;
    constantWrites_ = 0;
    // Element batches of layers above some text are drawn between the runs, from one stream
    // that holds the element quads and then the glyphs (both 40-byte records).
    glyphBase_ = Ui::UiBatchesBeforeText(frame.batches) < frame.batches.size() ? uint32_t(frame.instances.size()) : 0;
    // Counts element quads and glyphs at one record size, which holds only while both structs have
    // equal size. Three quads and five glyphs make 320 bytes, with the glyphs starting at byte
    // 120.
    const uint64_t bytes = (uint64_t(glyphBase_) + frame.glyphQuads.size()) * sizeof(Ui::UiGlyphQuad);
    bool uploaded = false;
    if (!frame.glyphQuads.empty() && bytes <= 0xFFFFFFFFu) {
        // With no boxes between runs the glyphs are uploaded directly, without a copy through
        // stream_.
        if (glyphBase_ == 0) {
            uploaded = Rendering::SortedRenderPath::UploadInstanceRecs(frame.glyphQuads.data(), uint32_t(bytes));
        } else {
            stream_.resize(size_t(bytes));
            // Element quads go first so their batches keep their record indices; only the glyph
            // runs need glyphBase_ added.
            std::memcpy(stream_.data(), frame.instances.data(), size_t(glyphBase_) * sizeof(Ui::UiInstance));
            std::memcpy(stream_.data() + size_t(glyphBase_) * sizeof(Ui::UiInstance), frame.glyphQuads.data(),
                        frame.glyphQuads.size() * sizeof(Ui::UiGlyphQuad));
            uploaded = Rendering::SortedRenderPath::UploadInstanceRecs(stream_.data(), uint32_t(bytes));
        }
    }
    if (uploaded) {
        UploadUiPaintContexts(1, ex.textContextsPresent, frame.textPaintContexts);
        bool wantsLcd = false, masks = false;
        for (const Ui::UiTextBatch& run : frame.textBatches) {
            wantsLcd = wantsLcd || run.subpixel;
            masks = masks || run.maskPage != 0;
        }
        // The LCD pipelines are requested only when some run is subpixel. The mask flag below says
        // only that a run uses a mask page; whether its pipelines exist is tested per target.
        lcdAvailable_ = wantsLcd && Psc::CreateUiTextScreenLcd() ? 1 : 0;
        masksPresent_ = masks ? 1 : 0;
        for (const Ui::UiDrawTarget& target : frame.renderTargets) lastDraws_ += DrawTarget(ex, target);
        return;
    }
    // No text: the layers the screen pass drew still go onto their targets.
    for (const Ui::UiDrawTarget& target : frame.renderTargets) {
        uint32_t w = 0, h = 0;
        UiTargetSize(target, w, h);
        if (w == 0 || h == 0) continue;
        const UiPixelRect d = UiDamageScissor(ex.storedDamage, w, h);
        Ui::UiDisplayLayers::Composite(FrameBufferOf(target), ex.frameId, {d.left, d.top, d.right, d.bottom});
    }
}

uint32_t UiTextRenderingSystem::DrawTarget(Ui::UiDrawExtraction& ex, const Ui::UiDrawTarget& target) {
    uint32_t w = 0, h = 0;
    UiTargetSize(target, w, h);
    if (w == 0 || h == 0 || ImmediateContext() == nullptr) return 0;
    FrameBuffer* fb = FrameBufferOf(target);
    // Text joins the elements in the layer when this frame has one, else it goes straight onto the
    // scene targets.
    const bool inLayer = fb != nullptr && Ui::UiDisplayLayers::Bind(fb, ex.frameId);
    if (!inLayer) {
        if (fb == nullptr) return 0;
        fb->BindSceneTargetsForUi();
        fb->BindSceneTargets();
    }
    SetFullViewport(w, h);
    SetScissor(0, 0, int32_t(w), int32_t(h), w, h);
    const Ui::UiDrawFrame& frame = ex.Current();
    WriteTextConstants(frame, w, h, 0.0f);
    ++constantWrites_;
    // Mirrors the range just written. For a face of range 4 the plan rewrites the constants once,
    // and following runs of that face reuse them.
    float current = 0.0f;
    const UiPixelRect damage = UiDamageScissor(ex.storedDamage, w, h);
    const Ui::UiDisplayRect layerRect{damage.left, damage.top, damage.right, damage.bottom};
    const TextPipeline main = TextPipelineOf(inLayer ? PipelineType::UiTextScreenDisplayLayer : PipelineType::UiTextScreen);
    if (!main) {
        // The elements are already in the layer, so it is composited even though no text can be
        // drawn.
        if (inLayer) Ui::UiDisplayLayers::Composite(fb, ex.frameId, layerRect);
        return 0;
    }
    TextPipeline lcdKeep, lcdAdd, maskKeep, maskAdd;
    // Inside a layer the LCD pair needs its own readiness check. Pairs left null here are reported
    // to the plan as unusable.
    if (lcdAvailable_ && (!inLayer || Psc::DisplayLayerTextReady())) {
        lcdKeep = TextPipelineOf(inLayer ? PipelineType::UiTextScreenLcdKeepDisplayLayer : PipelineType::UiTextScreenLcdKeep);
        lcdAdd = TextPipelineOf(inLayer ? PipelineType::UiTextScreenLcdAddDisplayLayer : PipelineType::UiTextScreenLcdAdd);
    }
    if (masksPresent_) {
        maskKeep = TextPipelineOf(inLayer ? PipelineType::UiTextMaskKeepDisplayLayer : PipelineType::UiTextMaskKeep);
        maskAdd = TextPipelineOf(inLayer ? PipelineType::UiTextMaskAddDisplayLayer : PipelineType::UiTextMaskAdd);
    }
    if (!BindInstanceStream()) {
        if (inLayer) Ui::UiDisplayLayers::Composite(fb, ex.frameId, layerRect);
        return 0;
    }
    steps_.clear();
    PlanUiTextRuns(frame.textBatches.data(), frame.textBatches.size(), w, h, damage, BothUsable(lcdKeep, lcdAdd),
                   BothUsable(maskKeep, maskAdd), &UiFaceDistanceRange, current, steps_);
    IPipelineState* currentPso = nullptr;
    uint32_t draws = 0;
    // The element batches still to draw, each after the text batches it names.
    size_t nextBox = Ui::UiBatchesBeforeText(frame.batches);
    // The boxes use the screen constants, not the text ones. They are written only if this target
    // has boxes to draw, and then once.
    bool screenConstants = false;
    // Draws the pending boxes that belong before run `textDrawn`. With textBefore values 2, 2 and
    // 5, a step for run 3 draws the first two and a step for run 5 the third. The scan stops at
    // the first larger value, so it counts on the batches being in ascending order. Runs the plan
    // skipped do not hold boxes back.
    auto boxesUpTo = [&](uint32_t textDrawn) {
        size_t end = nextBox;
        while (end < frame.batches.size() && frame.batches[end].textBefore <= textDrawn) ++end;
        if (end == nextBox) return;
        if (!screenConstants) {
            uint8_t constants[144];
            MakeUiFrameConstants(w, h, frame.canvases, constants);
            Psc::WriteUiScreenConstants(constants);
            screenConstants = true;
        }
        boxCommands_.clear();
        UiCommandBuilderState state;
        BuildUiCommands(frame.batches.data() + nextBox, end - nextBox, state, boxCommands_);
        draws += ExecuteUiCommands(boxCommands_, w, h, damage,
                                   inLayer ? PipelineType::UiScreenDisplayLayer : PipelineType::UiScreen,
                                   inLayer ? PipelineType::UiScreenBindlessDisplayLayer : PipelineType::UiScreenBindless,
                                   nullptr, false);
        // Moves on even if nothing was drawn, so no box is tried twice.
        nextBox = end;
        // The executor set pipelines of its own, so the next run must set its pipeline again.
        currentPso = nullptr;
    };
    for (const UiTextStep& step : steps_) {
        boxesUpTo(step.run);
        const Ui::UiTextBatch& run = frame.textBatches[step.run];
        // Set after the boxes, because they change the scissor too.
        SetScissor(step.scissor.left, step.scissor.top, step.scissor.right, step.scissor.bottom, w, h);
        if (step.rewriteConstants) {
            WriteTextConstants(frame, w, h, step.range);
            ++constantWrites_;
        }
        switch (step.draw) {
            case UiTextDraw::MaskPair:
                // Keep comes before add over the same quads, and each counts as a draw.
                draws += DrawRun(maskKeep, run, glyphBase_, currentPso);
                draws += DrawRun(maskAdd, run, glyphBase_, currentPso);
                break;
            case UiTextDraw::LcdPair:
                draws += DrawRun(lcdKeep, run, glyphBase_, currentPso);
                draws += DrawRun(lcdAdd, run, glyphBase_, currentPso);
                break;
            case UiTextDraw::Main: draws += DrawRun(main, run, glyphBase_, currentPso); break;
        }
    }
    // The largest index releases every box still waiting, including those above the last run and
    // those left when no step was planned.
    boxesUpTo(~0u);
    // Comes last, once both text and boxes are in the layer, and is limited to the damaged
    // rectangle.
    if (inLayer) Ui::UiDisplayLayers::Composite(fb, ex.frameId, layerRect);
    return draws;
}

}  // namespace Oskeldar::Quorvane::Rendering::Systems
