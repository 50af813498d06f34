/*
 * Draws a UI panel off screen with the live screen pass's instance builder, commands and
 * pipelines, and returns it as straight-alpha RGBA8. RenderPanel drives the rest: the elements
 * become private columns, then instances and batches, then draws into a target that is read back
 * and un-premultiplied. Two targets are possible: a display layer, whose bytes are already display
 * values, or a frame buffer, which goes through CheckUiScreenTarget before drawing and ReadBack
 * after it. Failures return false with a message in the result, and the GPU steps share the
 * immediate context, so their order matters.
 */
#include "Systems/UiRendering/UiBakeRender.h"

#include "Ecs/DoDB/DoDbCore.h"
#include "Host/Log.h"
#include "Rendering/RenderPath/SortedRenderPath.h"
#include "Systems/UiRendering/UiRenderTargets.h"
#include "Systems/UiRendering/UiScreenRendering.h"
#include "Ui/Bake/UiBake.h"
#include "Ui/DisplayLayers/UiDisplayLayers.h"
#include "Ui/Draw/ElementInstances.h"
#include "Ui/Draw/PaintContexts.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "Ui/LayoutTables/Borders.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/Media/Vector/UiVectorState.h"
#include "graphics/FrameBuffer.h"
#include "graphics/FrameUploads.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Oskeldar::Quorvane::Ui {
namespace {

using namespace Graphics;
namespace Rs = Rendering::Systems;

// 0 when not above 0, 255 at 1 or more, else the whole part of v x 255 + 0.5.
uint8_t UnitToByte(double v) {
    // Written as a negated test so that NaN also gives 0; a plain v <= 0 would let NaN through to
    // the integer cast.
    if (!(v > 0.0)) return 0;
    if (v >= 1.0) return 255;
    return uint8_t(v * 255.0 + 0.5);
}

// A linear channel as an sRGB byte (IEC 61966-2-1 transfer function).
uint8_t LinearToSrgbByte(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 1.0) return 255;
    // Linear 0.5 encodes to about 0.7354, and UnitToByte then gives 188. The small linear segment
    // near zero covers values up to 0.0031308.
    const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return UnitToByte(e);
}

// Inverse of the curve in LinearToSrgbByte, on the 0 to 1 scale; Unpremultiply uses the two as a
// pair to divide encoded colour in linear light.
double SrgbToLinear(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }

uint16_t PackOrZero(float offset, float side) {
    // A zero side has no fraction: the packed origin.
    return side == 0.0f ? uint16_t(21845) : PackUiPosition(offset / side);
}

bool Fail(UiBakeRenderResult& result, const char* message) {
    result.ok = false;
    result.message = message;
    return false;
}

// A view made without a format of its own has its texture's.
TEXTURE_FORMAT ViewFormat(ITextureView* view) {
    if (view == nullptr) return TEX_FORMAT_UNKNOWN;
    const TEXTURE_FORMAT f = view->GetDesc().Format;
    return f != TEX_FORMAT_UNKNOWN || view->GetTexture() == nullptr ? f : view->GetTexture()->GetDesc().Format;
}

// The display-layer screen pipeline once its build has settled (the bake starts the build
// when nothing did and waits for one in flight); false when the build was refused, where
// the live pass also stays in linear light.
bool DisplayLayerPipelineReady() {
    namespace Psc = PipelineStateCache;
    // A build is started only when there is neither a pipeline nor any build state yet, so a build
    // that is running or was refused is not started again.
    if (Psc::GetPSO(PipelineType::UiScreenDisplayLayer) == nullptr && Psc::DisplayLayerState() == 0)
        Psc::StartDisplayLayerBuild();
    // Settling the build here means the answer below is final for this bake, and the target and
    // the pipelines chosen from it agree.
    if (Psc::DisplayLayerBuildInFlight()) Psc::FinishDisplayLayerBuild();
    return Psc::DisplayLayerState() != 3 && Psc::GetPSO(PipelineType::UiScreenDisplayLayer) != nullptr;
}

}  // namespace

float HalfToFloat(uint16_t half) { return dodb_half_to_float(half); }

namespace UiBake {

void BuildStagingColumns(const UiBakeRenderRequest& request, UiBakeStagingColumns& s) {
    // A null element array counts as zero rows, whatever count says. The resizes below also shrink
    // columns that held more rows before, so all columns end up the same length.
    const size_t n = request.elements ? request.count : 0;
    for (auto* v : {&s.entityId, &s.parent, &s.canvas, &s.tags}) v->resize(n);
    for (auto* v : {&s.rx, &s.ry, &s.rw, &s.rh, &s.rot, &s.flags}) v->resize(n);
    for (auto* v : {&s.vel0, &s.vel1}) v->resize(n);
    for (auto* v : {&s.pvx, &s.pvy, &s.depth, &s.state, &s.corner}) v->resize(n);
    for (auto* v : {&s.sprite, &s.tint, &s.slice}) v->resize(n);
    s.z.resize(n);
    // The union rectangle becomes the canvas: origins are shifted by its corner and every side is
    // divided by its size. With a rectangle at x 100 and 200 wide, an element at 150 that is 50
    // wide packs the fractions 0.25 and 0.25.
    const float rx = float(request.rect.x), ry = float(request.rect.y);
    const float rw = float(request.rect.w), rh = float(request.rect.h);
    for (size_t i = 0; i < n; ++i) {
        const UiBakeElement& e = request.elements[i];
        s.entityId[i] = e.entity;
        s.parent[i] = e.parent;
        // Every row gets the one canvas id, the same id RenderPanel gives its UiScreenCanvas,
        // whichever canvas the element lives on in the scene.
        s.canvas[i] = request.canvas;
        s.rx[i] = PackOrZero(e.rx - rx, rw);
        s.ry[i] = PackOrZero(e.ry - ry, rh);
        s.rw[i] = PackOrZero(e.rw, rw);
        s.rh[i] = PackOrZero(e.rh, rh);
        s.vel0[i] = e.vel0;
        s.vel1[i] = e.vel1;
        s.rot[i] = e.rot;
        s.pvx[i] = e.pvx;
        s.pvy[i] = e.pvy;
        s.z[i] = e.z;
        s.depth[i] = e.depth;
        s.flags[i] = e.flags;
        s.sprite[i] = e.sprite;
        s.tint[i] = e.tint;
        s.slice[i] = e.slice;
        s.corner[i] = e.corner;
        // Only the hidden bit and, below, the active bit are carried over; any other state or tag
        // of the live element does not reach the bake.
        s.state[i] = e.hiddenByState ? 16 : 0;
        s.tags[i] = e.active ? 1 : 0;
    }
}

const char* CheckUiScreenTarget(const FrameBuffer& fb) {
    // Compares attachment count, formats and sample count with the pipeline's own description,
    // since a graphics pipeline can only draw into targets that match what it was created for.
    IPipelineState* pso = PipelineStateCache::GetPSO(PipelineType::UiScreen);
    if (pso == nullptr) return "the UiScreen pipeline is not built in this boot";
    const char* mismatch = "the bake framebuffer is not the target the UiScreen pipeline was built for";
    const GraphicsPipelineDesc& g = pso->GetGraphicsPipelineDesc();
    // The extra target is optional: a frame buffer with it must meet a two-target pipeline, and
    // one without it a one-target pipeline.
    const uint32_t targets = fb.extraTargetRtv ? 2u : 1u;
    if (g.NumRenderTargets < 1 || g.NumRenderTargets > 2 || g.NumRenderTargets != targets) return mismatch;
    ITextureView* colour[2] = {fb.sceneColorRtv, fb.extraTargetRtv};
    for (uint32_t i = 0; i < targets; ++i)
        if (!colour[i] || ViewFormat(colour[i]) != g.RTVFormats[i]) return mismatch;
    if (ViewFormat(fb.depthDsv) != g.DSVFormat) return mismatch;  // unknown on both sides without depth
    // Reading the texture through colour[0] is possible here because the loop above has already
    // refused a null first view.
    if (colour[0]->GetTexture()->GetDesc().SampleCount != g.SmplDesc.Count) return mismatch;
    return nullptr;
}

bool ReadBack(FrameBuffer& fb, std::vector<uint8_t>& texels, uint32_t& width, uint32_t& height, std::string& message) {
    // The outputs are emptied first and filled only after the last check, so a failed call leaves
    // no texels and a size of 0 x 0.
    texels.clear();
    width = height = 0;
    message.clear();
    IDeviceContext* ctx = ImmediateContext();
    if (ctx == nullptr) {
        message = "no graphics context";
        return false;
    }
    // The scene colour must stop being a render target before it is resolved and copied.
    ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    const char* unresolved = "the bake target did not resolve to one sample";
    if (!fb.ResolveScene(ctx)) {
        message = unresolved;
        return false;
    }
    // A multisampled target has its single-sample picture in the resolve texture; without one the
    // scene colour itself is read.
    ITexture* texture = fb.sceneColorResolve ? fb.sceneColorResolve.RawPtr() : fb.sceneColor.RawPtr();
    if (texture == nullptr) {
        message = unresolved;
        return false;
    }
    // The format decides the row size and the conversion: 8-bit formats are un-premultiplied in
    // place, half floats are converted texel by texel. Other formats are refused.
    uint32_t bytesPerTexel = 4;
    bool half = false, srgb = false;
    switch (texture->GetDesc().Format) {
        case TEX_FORMAT_RGBA8_UNORM: break;
        case TEX_FORMAT_RGBA8_UNORM_SRGB: srgb = true; break;
        case TEX_FORMAT_RGBA16_FLOAT:
            bytesPerTexel = 8;
            half = true;
            break;
        default: message = "the scene colour format is not one the bake can read back with its alpha"; return false;
    }
    std::vector<uint8_t> raw;
    uint32_t w = 0, h = 0;
    if (!GpuReadback::ReadTexelRows(texture, bytesPerTexel, raw, w, h) || raw.empty()) {
        message = "the bake readback failed";
        return false;
    }
    const size_t count = size_t(w) * h;
    // Both conversions below index count texels without further checks, so a short buffer has to
    // be refused here. A 64 x 32 half-float picture needs 2048 x 8 = 16384 bytes.
    if (raw.size() < count * bytesPerTexel) {
        message = "the bake readback did not convert to straight RGBA8";
        return false;
    }
    if (half) {
        texels.resize(count * 4);
        for (size_t i = 0; i < count; ++i) {
            uint16_t halves[4];
            // Copied rather than cast, because the byte buffer holds no uint16_t objects to point
            // at.
            std::memcpy(halves, raw.data() + i * 8, 8);
            const std::array<uint8_t, 4> t = ConvertHalfTexel(halves);
            std::memcpy(texels.data() + i * 4, t.data(), 4);
        }
    } else {
        // Drops any bytes past the last texel, so that the caller gets exactly width x height x 4.
        raw.resize(count * 4);
        texels = std::move(raw);
        Unpremultiply(texels.data(), count, srgb);
    }
    width = w;
    height = h;
    return true;
}

std::array<uint8_t, 4> ConvertHalfTexel(const uint16_t halves[4]) {
    const double a = HalfToFloat(halves[3]);
    // Alpha that is zero, negative or NaN yields a fully clear texel, which also keeps the
    // division below from dividing by zero.
    if (!(a > 0.0)) return {0, 0, 0, 0};
    const uint8_t alpha = a >= 1.0 ? uint8_t(255) : uint8_t(a * 255.0 + 0.5);
    // Very faint texels are cleared too: alpha 0.001 gives 0.255 + 0.5, which truncates to 0, and
    // colour under a zero alpha byte would have no meaning.
    if (alpha == 0) return {0, 0, 0, 0};
    // Alpha above 1 is stored as 255, so the colour is divided by 1 at most to match. For colour
    // 0.25 with alpha 0.5 the quotient is 0.5, and the texel holds colour 188 and alpha 128.
    const double divisor = std::min(a, 1.0);
    std::array<uint8_t, 4> out{};
    for (int c = 0; c < 3; ++c) out[c] = LinearToSrgbByte(double(HalfToFloat(halves[c])) / divisor);
    out[3] = alpha;
    return out;
}

void Unpremultiply(uint8_t* texels, size_t count, bool srgb) {
    if (texels == nullptr) return;
    for (size_t i = 0; i < count; ++i) {
        uint8_t* t = texels + i * 4;
        // Nothing can be recovered by dividing by zero alpha, so the colour is set to black.
        if (t[3] == 0) {
            t[0] = t[1] = t[2] = 0;
            continue;
        }
        // Opaque texels already equal their straight form; skipping them also spares them a
        // rounding pass.
        if (t[3] == 255) continue;
        const double alpha = t[3] / 255.0;
        for (int c = 0; c < 3; ++c) {
            const double x = t[c] / 255.0;
            // Without srgb, a colour byte of 20 under alpha 51 becomes 20 / 51 = 0.392, stored as
            // 100. A colour byte larger than its alpha gives a quotient above 1, which both
            // helpers clamp to 255.
            t[c] = srgb ? LinearToSrgbByte(SrgbToLinear(x) / alpha) : UnitToByte(x / alpha);
        }
    }
}

bool RenderPanel(const UiBakeRenderRequest& request, UiBakeRenderResult& result) {
    // Clears what an earlier bake left, so that old texels or an old message cannot be taken for
    // this one's.
    result = UiBakeRenderResult{};
    if (request.elements == nullptr || request.count == 0) return Fail(result, "nothing to bake");
    if (request.texelW == 0 || request.texelH == 0) return Fail(result, "the bake target has no extent");
    IDeviceContext* ctx = ImmediateContext();
    if (ctx == nullptr) return Fail(result, "no graphics context");

    // 2. The private columns and one element view over them.
    UiBakeStagingColumns s;
    // The view takes raw pointers into these vectors, so s must stay alive and must not be resized
    // until BuildInstances has run.
    BuildStagingColumns(request, s);
    UiElementView view;
    using C = UiElementView;
    // The position in this list is the column index in the view. Swapping two entries still
    // compiles, since they are untyped pointers, but feeds the builder the wrong data.
    const void* columns[C::kRequiredColumns] = {
        s.entityId.data(), s.parent.data(), s.canvas.data(), s.rx.data(),    s.ry.data(),     s.rw.data(),
        s.rh.data(),       s.vel0.data(),   s.vel1.data(),   s.rot.data(),   s.pvx.data(),    s.pvy.data(),
        s.z.data(),        s.depth.data(),  s.flags.data(),  s.state.data(), s.sprite.data(), s.tint.data(),
        s.slice.data(),    s.corner.data(), s.tags.data()};
    for (uint32_t c = 0; c < C::kRequiredColumns; ++c) view.columns[c] = columns[c];
    view.rows = request.count;
    if (!view.IsComplete() || s.entityId.size() != request.count) return Fail(result, "the staging columns did not build");

    // 3. The live instance builder over the one view and one canvas the rectangle's size.
    UiScreenCanvas canvas;
    canvas.entity = request.canvas;
    canvas.sortLayer = 0;
    // The size is in canvas pixels, not texels; supersampling comes in later, through the
    // constants.
    canvas.width = float(request.rect.w);
    canvas.height = float(request.rect.h);
    canvas.tint = request.canvasTint;
    canvas.pixelSnap = request.pixelSnap;
    canvas.displayBlend = request.displayBlend;
    canvas.heightScale = 0;
    PaintContextSet contexts;
    std::vector<UiInstance> instances;
    std::vector<UiInstanceBatch> batches;
    std::vector<UiBorderRecord> borderRecords;
    UiImageDrawList images = UiImageState::Instance().DrawList();
    // Vector elements are fitted from the same list's second half, as on screen.
    UiVectorState::Instance().AppendDrawList(images);
    // The inputs hold pointers to the locals above, which therefore have to outlive the call. The
    // view and the canvas are single objects passed as arrays of one.
    UiInstanceBuildInputs in;
    in.views = &view;
    in.viewCount = 1;
    in.canvases = &canvas;
    in.canvasCount = 1;
    in.fallbackContexts = &contexts;
    in.instances = &instances;
    in.batches = &batches;
    in.images = &images;
    in.borders = UiBorders::Gather(borderRecords);
    const UiInstanceBuildResult built = UiDrawExtraction::Instance().BuildInstances(in);
    // A bake draws no text: batches split by layer alone join again.
    std::vector<UiTextBatch> noText;
    ScheduleUiDrawLayers(batches, noText);

    // 4. The instances into the shared stream, with the paint contexts they index.
    if (instances.empty() || built.instances == 0) return Fail(result, "the subtree packed no instances");
    const uint64_t bytes = uint64_t(instances.size()) * sizeof(UiInstance);
    // The upload takes a 32-bit byte count, so a larger total is refused before the cast could cut
    // it short.
    if (bytes > 0xFFFFFFFFu || !Rendering::SortedRenderPath::UploadInstanceRecs(instances.data(), uint32_t(bytes)))
        return Fail(result, "the bake instance upload failed");
    std::vector<float> contextRecords;
    // When the bake has no contexts of its own, UploadUiPaintContexts writes one identity record
    // instead.
    const bool ownContexts = PaintContextSet::WriteGpuRecords(&contexts, UiSpriteSlotView{}, contextRecords);
    Rs::UploadUiPaintContexts(0, ownContexts, contextRecords);

    // 5-7. A private target of the texel size, cleared transparent, with one viewport. A
    // canvas that blends in display space draws into a display layer on screen, so its
    // picture is drawn into one too (premultiplied display values), not into linear light.
    const bool displaySpace = request.displayBlend && DisplayLayerPipelineReady();
    // Transparent black is the neutral start for premultiplied blending: texels the panel never
    // covers read back with alpha 0.
    const float clear[4] = {0, 0, 0, 0};
    FrameBuffer fb;
    RefCntAutoPtr<ITexture> layer;
    if (displaySpace) {
        // The layer is held by a reference declared outside this block because it is read back
        // long after the branch ends.
        if (!UiDisplayLayers::CreateTexture(request.texelW, request.texelH, layer))
            return Fail(result, "the bake's display layer could not be made");
        ITextureView* rtv = layer->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
        ctx->ClearRenderTarget(rtv, clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        ctx->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    } else {
        fb.Create(request.texelW, request.texelH, 0, true);
        if (!fb.sceneColor || !fb.sceneColorRtv) return Fail(result, "the bake framebuffer has no colour target");
        // Must pass before anything is drawn; a mismatch ends the bake with the reason as its
        // message.
        if (const char* reason = CheckUiScreenTarget(fb)) return Fail(result, reason);
        fb.BindSceneTargetsForUi();
        fb.BindSceneTargets();
        // Clearing comes after binding, and the extra colour and depth targets are cleared only
        // where the frame buffer has them.
        ctx->ClearRenderTarget(fb.sceneColorRtv, clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        if (fb.extraTargetRtv)
            ctx->ClearRenderTarget(fb.extraTargetRtv, clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        if (fb.depthDsv)
            ctx->ClearDepthStencil(fb.depthDsv, CLEAR_DEPTH_FLAG | CLEAR_STENCIL_FLAG, 1.0f, 0,
                                   RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    }
    Rs::SetFullViewport(request.texelW, request.texelH);

    // 8. Target in texels, canvas in canvas pixels: ss above 1 draws at ss times the resolution.
    const float canvasSize[1][2] = {{float(request.rect.w), float(request.rect.h)}};
    // A 200 x 100 rectangle baked at 400 x 200 texels keeps its layout in canvas units and is
    // drawn at twice the resolution.
    const UiScreenCBData constants =
        MakeUiScreenCBData(float(request.texelW), float(request.texelH), canvasSize, 1);
    PipelineStateCache::WriteUiScreenConstants(&constants);

    // 9. The live screen pass's commands and pipelines against the private target.
    std::vector<Rs::UiDrawCommand> commands;
    // A fresh state makes the first batch choose its pipeline and clip rectangle, so nothing is
    // assumed from the live pass.
    Rs::UiCommandBuilderState state;
    Rs::BuildUiCommands(batches.data(), batches.size(), state, commands);
    // Stands in for the damage rectangle of the live pass: the whole target, so that only each
    // batch's own clip narrows the drawing.
    const Rs::UiPixelRect all{0, 0, int32_t(request.texelW), int32_t(request.texelH)};
    const uint32_t draws = Rs::ExecuteUiCommands(
        commands, request.texelW, request.texelH, all,
        displaySpace ? PipelineType::UiScreenDisplayLayer : PipelineType::UiScreen,
        displaySpace ? PipelineType::UiScreenBindlessDisplayLayer : PipelineType::UiScreenBindless);
    // No draw would leave a blank picture, which is reported as a failure. The target is unbound
    // first, as it is released on return.
    if (draws == 0) {
        ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
        return Fail(result, "the bake pass issued no draw");
    }

    // 10, 11. Straight RGBA8, encoded when the panel keeps a texture of its own. The layer's
    // display values are the bytes themselves: un-premultiplied without an sRGB round.
    std::vector<uint8_t> texels;
    uint32_t w = 0, h = 0;
    std::string message;
    if (displaySpace) {
        // The layer has to be unbound before it is copied; on the other path ReadBack does this
        // itself.
        ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
        if (!GpuReadback::ReadTexelRows(layer.RawPtr(), 4, texels, w, h) || texels.empty())
            return Fail(result, "the bake readback failed");
        // Same guard as in ReadBack: the resize and the conversion rely on w x h x 4 bytes being
        // there.
        if (texels.size() < size_t(w) * h * 4) return Fail(result, "the bake readback did not convert to straight RGBA8");
        texels.resize(size_t(w) * h * 4);
        Unpremultiply(texels.data(), size_t(w) * h, false);
    } else if (!ReadBack(fb, texels, w, h, message)) {
        result.message = message;
        return false;
    }
    result.width = w;
    result.height = h;
    // The PNG is an extra for panels that keep their own texture; the raw texels are returned
    // either way. Encoding has to come before the move below, which empties the local vector.
    if (request.ownTexture &&
        (!GpuReadback::EncodeRgba8Png(texels.data(), w, h, result.encoded) || result.encoded.empty())) {
        // Drops a partial encoding so that a failed bake cannot hand it on.
        result.encoded.clear();
        return Fail(result, "the bake image did not encode");
    }
    result.texels = std::move(texels);
    LogLine(0, 0) << "[UiBake] rendered " << uint32_t(instances.size()) << " instances in " << draws
                         << " draw(s) at " << request.texelW << "x" << request.texelH;
    result.ok = true;
    return true;
}

}  // namespace UiBake
}  // namespace Oskeldar::Quorvane::Ui
