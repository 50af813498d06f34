/*
 * Decides whether the host has to draw a frame and turns render-system names into a feature mask.
 * RedrawDecision sorts the scene first: one holding a system other than the two UI ones is marked
 * continuous, while a UI-only scene is judged by pending work and then by the damage its UI
 * extraction reports. The screenshot check shares the same UI-only test, so both agree on what
 * such a scene is.
 */
#include "Engine/DrawDecision.h"

#include "Engine/RenderFrame.h"
#include "Engine/Scene.h"
#include "Engine/Window/Window.h"
#include "Host/EngineServices.h"
#include "graphics/PipelineType.h"
#include "graphics/Textures/TextureSwapQueue.h"

#include <cstring>

namespace Oskeldar::Quorvane {

namespace {
void EmptyWindowEventHook() {
    if (Graphics::LiveWindowCount() > 0) Graphics::PostEmptyWindowEvent();
}

// An empty list passes, while a null system or a null name counts as not UI, so doubt leads to
// drawing.
bool OnlyUiRenderSystems(const Scene& scene) {
    for (const auto& system : scene.renderSystems) {
        const char* name = system ? system->GetName() : nullptr;
        if (!name || (std::strcmp(name, "UiScreenRenderingSystem") != 0 && std::strcmp(name, "UiTextRenderingSystem") != 0))
            return false;
    }
    return true;
}
}  // namespace

void ResetHostDrawState(bool engineDecides, bool hasWindow) {
    ResetHostDrawStats(engineDecides);
    // Without a window the hook is cleared; when the engine does not decide, the current hook
    // stays as it is.
    if (engineDecides) SetMainLoopWakeHook(hasWindow ? EmptyWindowEventHook : nullptr);
}

bool NoPictureWorkWaitsForADrawnFrame() {
    const EngineServices& s = Services();
    return CallOr(s.uiDeferredItemCount, 0u) == 0 && Graphics::TextureSwapQueue::Count() == 0 &&
           !CallOr(s.displayLayerBuildInFlight, false);
}

bool ScreenshotFrameMayGoUndrawn(const Scene& scene) {
    return OnlyUiRenderSystems(scene) && NoPictureWorkWaitsForADrawnFrame();
}

DrawDecision RedrawDecision(const Scene& scene, uint32_t bits) {
    DrawDecision d;
    d.bits = bits;
    // This return and the next one leave before the extraction, so draw and damage keep their
    // defaults.
    if (!OnlyUiRenderSystems(scene)) {
        d.continuous = true;
        return d;
    }
    const EngineServices& s = Services();
    // A queued texture swap changes pixels no damage rectangle knows of.
    if ((bits & Redraw::kForceFull) != 0 || GetHostDrawStats().framesDrawn == 0 || HasScreenshotRequest() ||
        CallOr(s.uiDeferredItemCount, 0u) > 0 || Graphics::TextureSwapQueue::Count() != 0)
        return d;
    // Must precede the reads below, which take this extraction's result; damage of kind 0 means no
    // draw.
    CallIf(s.uiExtract);
    d.continuous = CallOr(s.uiExtractionContinuous, false);
    d.damage = CallOr(s.uiExtractionDamage, UiDamage{});
    d.draw = d.damage.kind != 0;
    return d;
}

// An unknown name sets all of 0x7f. ViewMatrix adds nothing, so alone it gives 0, while
// UiScreenRendering gives 0x01 | 0x10 = 0x11.
uint32_t RenderSystemMask(const std::vector<std::string>& names) {
    uint32_t mask = 0;
    for (const auto& n : names) {
        if (n == "UiScreenRendering") mask |= 0x01;
        else if (n == "UiWorldRendering") mask |= 0x02;
        else if (n == "Sprite2DRendering") mask |= 0x04;
        else if (n == "Vec2DPlaygroundRendering") mask |= 0x08;
        else if (n == "ViewMatrix") mask |= 0;
        else mask |= 0x7f;
    }
    return mask != 0 ? (mask | 0x10) : 0;
}

std::string RenderSystemMaskNames(uint32_t mask) { return Graphics::RenderFeatureNames(mask); }

}  // namespace Oskeldar::Quorvane
