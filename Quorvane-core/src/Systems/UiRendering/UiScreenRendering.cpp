/*
 * Replays a frame's element batches as instanced quads, changing as little pipeline, binding and
 * scissor state as it can. A tick runs the extraction, uploads the instance stream and paint
 * contexts once, then turns the batches into a command list for each render target and executes
 * it. Batches that belong above some text are left out here and drawn by the text pass through the
 * same executor. That pass uploads no screen paint contexts of its own, so its boxes read the ones
 * bound here as kind 0.
 */
#include "Systems/UiRendering/UiScreenRendering.h"

#include "Host/EngineServices.h"
#include "Rendering/RenderPath/SortedRenderPath.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Systems/UiRendering/UiRenderTargets.h"
#include "Ui/DisplayLayers/UiDisplayLayers.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/FrameBuffer.h"
#include "graphics/FrameUploads.h"
#include "graphics/GraphicsDevice.h"
#include "Rendering/MaterialBindings/BindlessBindings.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderObjects.h"
#include "graphics/SharedResources.h"
#include "graphics/Textures/Texture.h"
#include "graphics/UiPipelines/UiPipelines.h"

namespace Oskeldar::Quorvane::Rendering::Systems {
namespace {

using namespace Graphics;
namespace Psc = Graphics::PipelineStateCache;

// Initialising this constant is what registers both systems under their names; the value itself is
// never read. The text system is registered here too, not beside its own code.
[[maybe_unused]] const bool kProvided = [] {
    using Quorvane::Systems::MakeSystemOf;
    Quorvane::Systems::ProvideSystemClass("UiScreenRenderingSystem", &MakeSystemOf<UiScreenRenderingSystem>);
    Quorvane::Systems::ProvideSystemClass("UiTextRenderingSystem", &MakeSystemOf<UiTextRenderingSystem>);
    return true;
}();

}  // namespace

void UiScreenRenderingSystem::Tick() {
    CallIf(Services().uiExtract);
    Ui::UiDrawExtraction& ex = Ui::UiDrawExtraction::Instance();
    Ui::UiDrawFrame& frame = ex.Current();
    const bool layer = frame.displayLayerFlag;
    lastDraws_ = 0;
    lastQuads_ = {};
    // Computed in 64 bits so the limit is tested before the size is narrowed. With 40-byte
    // records, 107,374,183 instances take 4,294,967,320 bytes, which would wrap to 24 in 32 bits.
    const uint64_t bytes = uint64_t(frame.instances.size()) * sizeof(Ui::UiInstance);
    if (!frame.instances.empty() && bytes <= 0xFFFFFFFFu &&
        Rendering::SortedRenderPath::UploadInstanceRecs(frame.instances.data(), uint32_t(bytes))) {
        UploadUiPaintContexts(0, ex.elementContextsPresent, frame.elementPaintContexts);
        // The stream and contexts are shared, so they are uploaded once before this loop. Each
        // target adds its quads to lastQuads_, which is why that is reset per tick and not per
        // target.
        for (const Ui::UiDrawTarget& target : frame.renderTargets) lastDraws_ += DrawTarget(ex, target, layer);
        // Comes after the loop, so the Ensure calls made with this frameId are already done.
        Ui::UiDisplayLayers::Prune(ex.frameId);
        return;
    }
    // Nothing to draw (or the stream was refused): the layers are still made and cleared.
    if (layer)
        for (const Ui::UiDrawTarget& target : frame.renderTargets) Ui::UiDisplayLayers::Ensure(FrameBufferOf(target), ex.frameId);
    Ui::UiDisplayLayers::Prune(ex.frameId);
}

uint32_t UiScreenRenderingSystem::DrawTarget(Ui::UiDrawExtraction& ex, const Ui::UiDrawTarget& target, bool displayLayer) {
    uint32_t w = 0, h = 0;
    UiTargetSize(target, w, h);
    if (w == 0 || h == 0 || ImmediateContext() == nullptr) return 0;
    FrameBuffer* fb = FrameBufferOf(target);
    // A failed Ensure falls back to the scene targets. When it succeeds nothing below binds a
    // target, so the pass relies on the layer being bound by then. A null frame buffer can
    // therefore draw only through a layer.
    const bool intoLayer = displayLayer && Ui::UiDisplayLayers::Ensure(fb, ex.frameId);
    if (!intoLayer) {
        if (fb == nullptr) return 0;
        fb->BindSceneTargetsForUi();
        fb->BindSceneTargets();
    }
    SetFullViewport(w, h);
    const Ui::UiDrawFrame& frame = ex.Current();
    uint8_t constants[144];
    MakeUiFrameConstants(w, h, frame.canvases, constants);
    Psc::WriteUiScreenConstants(constants);
    // The builder state starts fresh for each target, so the list carries its own pipeline and
    // clip choices and assumes nothing left over from the target before.
    commands_.clear();
    UiCommandBuilderState state;
    // The batches of higher layers than the lowest text go between the text pass's runs.
    BuildUiCommands(frame.batches.data(), Ui::UiBatchesBeforeText(frame.batches), state, commands_);
    // The pipeline pair has to match what was bound above: the layer variants for a display layer,
    // the plain ones for the scene targets.
    const PipelineType textured = intoLayer ? PipelineType::UiScreenDisplayLayer : PipelineType::UiScreen;
    const PipelineType paint = intoLayer ? PipelineType::UiScreenBindlessDisplayLayer : PipelineType::UiScreenBindless;
    return ExecuteUiCommands(commands_, w, h, UiDamageScissor(ex.storedDamage, w, h), textured, paint, &lastQuads_);
}

// Replays the list the last DrawTarget left in commands_; its quads are added to lastQuads_ on top
// of those already counted.
uint32_t UiScreenRenderingSystem::ExecuteCommands(uint32_t w, uint32_t h, const UiPixelRect& damage,
                                                  PipelineType texturedType, PipelineType paintType) {
    return ExecuteUiCommands(commands_, w, h, damage, texturedType, paintType, &lastQuads_);
}

uint32_t ExecuteUiCommands(const std::vector<UiDrawCommand>& commands, uint32_t w, uint32_t h,
                           const UiPixelRect& damage, PipelineType texturedType, PipelineType paintType,
                           UiQuadCounts* counts, bool leanMembers) {
    // The counters are indexed by quad variant, so a new variant without a counter would write
    // past the array.
    static_assert(sizeof(UiQuadCounts::quads) / sizeof(uint32_t) == Psc::kUiQuadVariants);
    IDeviceContext* ctx = ImmediateContext();
    IPipelineState* textured = Psc::GetPSO(texturedType);
    IShaderResourceBinding* texturedSrb = Psc::GetSRB(texturedType);
    IBuffer* contexts = Psc::PaintContextBuffer(0);
    // Only the textured side is required up front. A missing paint pipeline is found at its
    // SelectPipeline command and drops just the paint batches.
    if (ctx == nullptr || textured == nullptr || texturedSrb == nullptr || contexts == nullptr) return 0;
    SetBindingVariable(texturedSrb, false, "uiPaintContexts", contexts);
    if (!BindInstanceStream()) return 0;
    // A draw needs all three flags. The texture flag starts true because paint batches have no
    // texture command; the scissor flag starts false, so nothing is drawn before the first clip
    // rectangle.
    bool pipelineReady = false, textureReady = true, scissorReady = false;
    // The members of the textured side: the general one and the lean ones, each set with
    // its binding when a batch first wants it; `set` is the one the context holds.
    IPipelineState* members[Psc::kUiQuadVariants] = {textured};
    IShaderResourceBinding* bindings[Psc::kUiQuadVariants] = {texturedSrb};
    // Marks variants already asked for, so one that came back null is not looked up again in this
    // list. The general member is filled in from the start.
    bool looked[Psc::kUiQuadVariants] = {true};
    IPipelineState* set = nullptr;
    uint8_t variant = 0;
    // The texture and clip mask bound last since the textured pipeline was set: a batch
    // with the same pair binds nothing again.
    bool bound = false;
    uint32_t boundTexture = 0, boundMask = 0;
    uint32_t draws = 0;
    for (const UiDrawCommand& c : commands) {
        switch (c.kind) {
            case UiCommandKind::SelectPipeline:
                // A texture that failed on the textured side must not block paint batches, and a
                // remembered pair is void once another pipeline's resources are committed.
                textureReady = true;
                bound = false;
                if (c.paint == 0) {
                    // The textured side's member is set by the batch's texture command.
                    set = nullptr;
                    pipelineReady = true;
                    break;
                }
                {
                    // Refreshed before the binding is fetched and committed, so the draws use the
                    // refreshed one.
                    Psc::RefreshUiScreenBindlessSrb();
                    IPipelineState* pso = Psc::GetPSO(paintType);
                    IShaderResourceBinding* srb = Psc::UiScreenBindlessSrb();
                    pipelineReady = pso != nullptr && srb != nullptr;
                    set = pso;
                    variant = 0;
                    if (pipelineReady) {
                        SetBindingVariable(srb, false, "uiPaintContexts", contexts);
                        ctx->SetPipelineState(pso);
                        // VERIFY does not transition resources, unlike the commit on the textured
                        // side, so these must already be in the states the shader needs.
                        ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_VERIFY);
                    }
                }
                break;
            case UiCommandKind::ClipRect: {
                const UiPixelRect r = UiClipScissor(c.rect, w, h, damage);
                // An empty result leaves the old scissor set but blocks draws until the next clip
                // rectangle. A clip covering columns 400 to 800 with damage covering 0 to 300
                // leaves nothing to draw.
                scissorReady = !r.Empty();
                if (scissorReady) SetScissor(r.left, r.top, r.right, r.bottom, w, h);
                break;
            }
            case UiCommandKind::Texture: {
                if (!pipelineReady) {
                    textureReady = false;
                    break;
                }
                // Out-of-range variants become 0, which keeps the index inside the three arrays
                // above.
                uint8_t want = leanMembers && c.variant < Psc::kUiQuadVariants ? c.variant : 0;
                if (!looked[want]) {
                    looked[want] = true;
                    const Psc::LeanUiQuad lean = Psc::LeanUiQuadMember(texturedType, want);
                    members[want] = lean.pso;
                    bindings[want] = lean.srb;
                    if (lean.srb) SetBindingVariable(lean.srb, false, "uiPaintContexts", contexts);
                }
                // Without a lean member the batch uses the general one, which gives the same
                // pixels.
                if (members[want] == nullptr) want = 0;
                if (members[want] != set) {
                    ctx->SetPipelineState(members[want]);
                    set = members[want];
                    variant = want;
                    // Each member has its own binding, so the texture and mask must be set and
                    // committed again even when the pair is unchanged.
                    bound = false;
                }
                // Two batches in a row with texture 7 and mask 0 commit once; the second goes
                // straight to its draw.
                if (bound && textureReady && c.texture == boundTexture && c.clipMask == boundMask) break;
                IShaderResourceBinding* srb = bindings[variant];
                ITextureView* view = nullptr;
                if (c.texture == 0) {
                    view = Psc::DummyWhiteMaterialMap();
                } else if (Graphics::Texture* t = Ui::SpriteTextureTable::Texture(c.texture)) {
                    view = t->view;
                }
                // A lean member reads the stand-in nowhere, but draws only where it exists,
                // as the general member does.
                const bool maskReady = (variant & Psc::kUiQuadBoxClip) != 0 ? Psc::DummyWhiteMaterialMap() != nullptr
                                                                             : BindClipMask(srb, c.clipMask);
                // An unknown sprite leaves the view null and drops the batch. An untextured
                // variant skips setting the sampler but still needs the white view to exist.
                textureReady = view != nullptr &&
                               ((variant & Psc::kUiQuadUntextured) != 0 || SetBindingVariable(srb, true, "texSampler", view)) &&
                               maskReady;
                // A failed pair is not remembered as bound, so the next batch that wants it tries
                // again.
                bound = textureReady;
                boundTexture = c.texture;
                boundMask = c.clipMask;
                if (textureReady) ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
                break;
            }
            case UiCommandKind::Draw:
                if (pipelineReady && textureReady && scissorReady && c.count != 0) {
                    if (set == nullptr) {
                        // A list without a texture command draws with the general member.
                        ctx->SetPipelineState(textured);
                        set = textured;
                        variant = 0;
                    }
                    DrawQuads(c.first, c.count);
                    ++draws;
                    // Counted under the member that really drew: a batch that wanted variant 3 but
                    // fell back adds to entry 0, as do paint batches.
                    if (counts) counts->quads[variant] += c.count;
                }
                break;
        }
    }
    return draws;
}

}  // namespace Oskeldar::Quorvane::Rendering::Systems
