#pragma once
// GPU tests of what draws into UI display layers: one lavapipe device per suite with the UI
// and 2D pipeline families (display-space colour, no HDR scene), the pipeline cache and the
// layer buffers started afresh around every test.
#include <cstdlib>

#include "Ui/DisplayLayers/UiDisplayLayers.h"
#include "graphics/GpuTestFixture.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SharedResources.h"
#include "graphics/UiPipelines/UiPipelines.h"

namespace QvGpuTest {

class UiLayerGpuFixture : public GpuFixture {
public:
    static void SetUpTestSuite() {
        ::setenv("QUORVANE_POST_HDR", "off", 1);
        release = &ReleaseAll;
        QvGfxTest::DeviceSuite::Start(2, QV_GRAPHICS_SHADER_ROOT);
        InstallUiAndTwoDimensionalFamilies();
    }
    static void TearDownTestSuite() { StopDevice(); }
    static void ReleaseAll() {
        Oskeldar::Quorvane::Ui::UiDisplayLayers::ReleaseBuffers();
        PipelineStateCache::ReleaseEverything();
    }
    void SetUp() override {
        GpuFixture::SetUp();
        SetRenderProfile(0);
        SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        PipelineStateCache::Detail::ResetForTesting();
        Detail::ResetUiPipelineFlagsForTesting();
        PipelineStateCache::CreateConstantBuffers();
        Oskeldar::Quorvane::Ui::UiDisplayLayers::ReleaseBuffers();
    }
    void TearDown() override {
        Oskeldar::Quorvane::Ui::UiDisplayLayers::ReleaseBuffers();
        PipelineStateCache::FinishDisplayLayerBuild();
        PipelineStateCache::Detail::ResetForTesting();
        GpuFixture::TearDown();
    }
};

}  // namespace QvGpuTest
