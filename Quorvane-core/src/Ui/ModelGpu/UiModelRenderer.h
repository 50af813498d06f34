#pragma once
// The GPU side of UI models: every loaded model's vertex and index buffers and textures,
// one "UiModel" target texture per model element (a sprite), one shared pair of
// multisampled colour and depth targets that only grows, two 176-byte constant buffers,
// a white fallback texture, six model pipelines made on first use (3 x blended + face
// mode) and the resolve pipeline. Each drawn frame, the host's render pass draws the
// model state's draw list into the shared targets and resolves each into its element's
// target. Main thread only.
#include <cstdint>
#include <string>

#include "Ui/Media/Model/UiModelState.h"

namespace Oskeldar::Quorvane::Graphics {
class IRenderDevice;
}

namespace Oskeldar::Quorvane::Ui {

namespace UiModelRenderer {

// The hook table UiModelSystem's start hands to the model state.
UiModelGpuHooks Hooks();

bool CreatePipelines();
uint64_t UploadModel(UiModelData* model, uint64_t& gpuBytes);
void ReleaseModel(uint64_t gpuModel);
uint32_t CreateTarget(uint32_t width, uint32_t height, uint64_t& target);
void ReleaseTarget(uint32_t slot, uint64_t target);
uint64_t TrimSharedTargets();
void RenderPass();
void Release();

// Fills the host's frame step and adds the release to the render teardown.
void InstallServices();

// The arithmetic of the constant buffers and the variant choice.
uint32_t VariantIndex(bool blended, bool mirrored, bool doubleSided);
void FrameConstants(const UiModelCamera& camera, float out[44]);
void DrawConstants(const float world[16], const UiModelMaterial& material, bool blended, float out[44]);
// width x height x 4 plus a third of that: the bytes of a texture with its mip chain.
uint64_t TextureBytes(uint32_t width, uint32_t height);

struct Stats {
    bool tried = false, ready = false;
    uint32_t sampleCount = 0;
    std::string resolveSamplesMacro;  // the "UI_MODEL_SAMPLES" value of the resolve shaders
    uint32_t sharedWidth = 0, sharedHeight = 0;
    uint32_t variantsTried = 0, variantsMade = 0;  // bit per variant index
    uint64_t gpuModels = 0, targets = 0;
    uint64_t entriesDrawn = 0, primitivesDrawn = 0;  // since the state was built
};
Stats GetStats();

// What a GPU model holds, for the checks.
struct ModelInfo {
    uint64_t vertexBytes = 0, indexBytes = 0, textureBytes = 0, totalBytes = 0;
    bool indices32 = false;
    uint32_t textures = 0, emptyTextures = 0;
};
bool DescribeModel(uint64_t gpuModel, ModelInfo& out);

namespace Detail {
// Replaces the device's sample-count query (bit c set: c samples); null restores it.
void SetSampleCountQuery(uint32_t (*query)(Graphics::IRenderDevice*, uint32_t format, uint32_t bindFlags));
// Replaces the shader directory (empty restores "CoreShaders/HLSL").
void SetShaderDirectory(const std::string& directory);
// The "UiModel draw" floats last written, for the checks.
const float* LastDrawConstants();
}  // namespace Detail

}  // namespace UiModelRenderer
}  // namespace Oskeldar::Quorvane::Ui
