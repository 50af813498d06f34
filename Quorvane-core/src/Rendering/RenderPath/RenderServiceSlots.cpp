#include "Ecs/DoDB/Engine/CameraQueries.h"
#include "Host/EngineServices.h"
#include "Rendering/Ibl/EnvironmentIBL.h"
#include "Rendering/Post/PostChain.h"
#include "Rendering/RenderPath/RenderServices.h"
#include "Rendering/RenderPath/SortedRenderPath.h"
#include "Rendering/Sky/SkyPassDraw.h"
#include "Rendering/Vec2D/Vec2DPlayground.h"
#include "Rendering/WorldMatrices/GpuWMS.h"
#include "Rendering/Xr/XrRuntime.h"
#include "graphics/FrameBuffer.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SharedTextures/TextureArrayTable.h"
#include "graphics/SkyPass.h"
#include "graphics/SkySettings.h"

namespace Oskeldar::Quorvane::Rendering {

using namespace Graphics;
namespace Psc = Graphics::PipelineStateCache;

void InstallRenderServices() {
    EngineServices& s = MutableEngineServices();
    // Camera rows name their frame buffers by handle.
    Ecs::DoDB::CameraQueries::SetFrameBufferResolver(&FrameBuffer::ResolveCameraHandle);
    s.canBuildOnDeviceWorker = [](int32_t mode, uint32_t mask) {
        return RenderServices::RequestBootPipelinesOnWorker(uint32_t(mode), mask);
    };
    s.renderServicesFrameStep = [] { RenderServices::FrameStep(); };
    s.xrBootProbe = [] { Xr::XrBootProbe(); };
    s.xrShutdown = [] { Xr::XrShutdown(); };
    EnvironmentIblService::SetUpdate(&EnvironmentIBL::Update);
    EnvironmentIblService::SetRelease(&EnvironmentIBL::Release);
    // The capture compares against the day/night state of the sky's settings, computed
    // here: the sky pass publishes it only on drawn frames, and frames may go undrawn.
    EnvironmentIBL::SetSkyConfigSource([]() -> const SkyDayNightConfig& { return SkyPass::PublishSkyConfig(); });
    // Called right after the lit 3D pipelines exist under the full profile.
    s.createSkyPipeline = [] { SkyPass::RegisterBuiltinSkyKinds(); };
    // The staging ring's fill job of the last frame ends before this frame's systems run.
    s.sceneRenderingFrameStep = [] { GpuWMS::WaitStagingFill(); };
    // The frame step's bake pump lives with the UI, which the host does not link.
    UiBake::SetPump([] { CallIf(Services().uiBakePump); });
    // The UI's texture holders installed before this chain their own release onto the slot.
    const Slot<void()> previous = s.releaseSceneRendererGpu;
    s.releaseSceneRendererGpu = [previous] {
        if (previous) previous();
        GpuWMS::ReleaseGpuObjects();
        PostChain::ReleaseGpuObjects();
        Vec2DPlayground::ReleaseGpu();
        RenderServices::Shutdown();
    };
    s.bindlessActiveAndMeshReady = [] { return SortedRenderPath::BindlessDrawActive(); };
    s.instancedMeshReady = [] { return Psc::TexArrayFamilyReady(); };
    s.textureArraysSelected = [] { return TextureArrayTable::IsActive(); };
    s.runPostChain = [](const PostProcessSettings& settings, ITextureView* backBuffer) {
        PostChain::RunFrame(nullptr, settings, PostOutputDestination{backBuffer, 1});
    };
    s.postChainWillCoverBackBuffer = [](uint32_t w, uint32_t h) { return PostChain::WillCoverBackBuffer(w, h); };
    s.postChainCoveredBackBuffer = [] { return PostChain::Stats().lastFrameCoveredBackBuffer != 0; };
}

}  // namespace Oskeldar::Quorvane::Rendering
