/*
 * Draws one camera. `DrawCameraPass` binds the back buffer if the pass has no frame buffer,
 * uploads the matrices, and hands packets, streams and target to `SortedRenderPath::DrawPackets`,
 * with `DrawScenePasses` as a callback. The streams point into the pass's own vectors, so these
 * must not be resized during the draw.
 */
#include <chrono>

#include "Rendering/RenderPath/RenderServices.h"
#include "Systems/SortedSubmission/CameraPass.h"
#include "Systems/SortedSubmission/RendererSeams.h"
#include "Systems/UiRendering/UiWorldPass.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GraphicsDevice.h"

namespace Oskeldar::Quorvane::Rendering::Systems {

namespace {

// Lives on the stack of `DrawCameraPass`, so the callback must not be kept beyond that call.
struct ScenePassArgs {
    CameraPass* pass;
};

// Sky, particles, then the world-space UI, into whatever targets are bound.
void DrawScenePasses(void* user) {
    CameraPass& p = *static_cast<ScenePassArgs*>(user)->pass;
    const RendererSeams& seams = RendererSeams::Installed();
    if (seams.skyDraw) seams.skyDraw(p.frameBuffer, p.view, p.projection);
    if (seams.particleDraw) seams.particleDraw(p.frameBuffer, p.view, p.projection);
    Ui::UiWorldPass::Draw(p.frameBuffer, p.view);
}

void BindBackBuffer() {
    Graphics::ISwapChain* chain = Graphics::CurrentSwapChain();
    Graphics::IDeviceContext* context = Graphics::ImmediateContext();
    if (!chain || !context) return;
    Graphics::ITextureView* rtv = chain->GetCurrentBackBufferRTV();
    Graphics::ITextureView* dsv = chain->GetDepthBufferDSV();
    // A colour view is required, but a null depth view is passed on as it is.
    if (!rtv) return;
    context->SetRenderTargets(1, &rtv, dsv, Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
}

}  // namespace

// The two unnamed matrices are ignored in favour of those in the pass. Both times are added to the
// caller's totals, not assigned.
void DrawCameraPass(CameraPass& pass, bool packed, const float*, const float*, uint64_t& uploadNs, uint64_t& drawNs,
                    PacketDrawStats* stats) {
    const auto start = std::chrono::steady_clock::now();
    if (!pass.frameBuffer) BindBackBuffer();  // a frame buffer is bound by the draw below
    CameraMatrices::Upload(pass.view, pass.projection);
    ScenePassArgs args{&pass};
    ScenePasses passes{&DrawScenePasses, &args};
    PacketTarget target;
    target.frameBuffer = pass.frameBuffer;
    for (int i = 0; i < 3; ++i) target.clearSrgb[i] = pass.clearColour[i];
    PacketStreams streams;
    streams.visibleSlots = pass.visibleSlots.data();
    streams.visibleCount = pass.hasVisible ? pass.visibleCount : 0;
    streams.texSlotWords = pass.texSlotWords.data();
    streams.routeWords = pass.routeA + pass.routeB + pass.routeC > 0;
    streams.indirectRecords = pass.indirect.data();
    // Five elements make one indirect record, so 15 elements are 3 records.
    streams.indirectCount = uint32_t(pass.indirect.size() / 5);
    PacketDrawStats local;
    PacketDrawStats& s = stats ? *stats : local;
    // An unpacked pass still makes the call with zero packets, handing over the target and the
    // scene passes.
    const uint32_t count = packed ? uint32_t(pass.packets.size()) : 0;
    SortedRenderPath::DrawPackets(pass.packets.data(), count, streams, passes, &s, target);
    const uint64_t total = uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    uploadNs += s.uploadNs;
    // The subtraction is unsigned, so an upload time above the total adds 0 instead of wrapping.
    drawNs += total > s.uploadNs ? total - s.uploadNs : 0;
}

}  // namespace Oskeldar::Quorvane::Rendering::Systems
