#include "Engine/PipelineServices.h"

#include "Host/EngineServices.h"
#include "Host/ThreadFlags.h"
#include "Engine/Window/Window.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SceneMsaa.h"
#include "graphics/ShadowMap.h"

namespace Oskeldar::Quorvane {

void InstallPipelineServices() {
    namespace Psc = Graphics::PipelineStateCache;
    EngineServices& s = MutableEngineServices();
    // On the device worker the boot build leaves its two post-build steps to the main thread.
    if (!s.buildPipelines)
        s.buildPipelines = [](int32_t mode, uint32_t mask) {
            if (IsMainThread()) Psc::InitializeAndFinish(mode, mask);
            else Psc::Initialize(mode, mask);
        };
    if (!s.finishWorkerPipelines) s.finishWorkerPipelines = [] { Psc::FinishBootBuild(); };
    if (!s.rebuildAllPipelines) s.rebuildAllPipelines = [] { Psc::RebuildAll(); };
    if (!s.builtPipelineFamilies) s.builtPipelineFamilies = [] { return Psc::BuiltFamilies(); };
    if (!s.ensurePipelineFamilies) s.ensurePipelineFamilies = [](uint32_t mask) { Psc::BuildFamilies(mask); };
    if (!s.applyMsaaSwitch)
        s.applyMsaaSwitch = [] {
            Graphics::ApplyMsaaSwitch();
            Graphics::EnsureAntiAliasingPipelines();
        };
    if (!s.createShadowMap) s.createShadowMap = [](uint32_t size) { Graphics::ShadowMap::Initialize(size); };
    if (!s.reconcileSwapchainSize) s.reconcileSwapchainSize = [] { return Graphics::ReconcileSwapchainFormats(); };
    if (!s.displayLayerBuildInFlight) s.displayLayerBuildInFlight = [] { return Psc::DisplayLayerBuildInFlight(); };
    if (!s.finishDisplayLayerBuild) s.finishDisplayLayerBuild = [] { Psc::FinishDisplayLayerBuild(); };
    if (!s.psoDumpRequested) s.psoDumpRequested = [] { return Graphics::PsoDump::IsEnabled(); };
    if (!s.persistRenderStateCache) s.persistRenderStateCache = [] { Graphics::RenderStateCache::Persist(); };
}

}  // namespace Oskeldar::Quorvane
