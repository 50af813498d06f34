// Arbitrary bytes as a GLB or a JSON glTF through the loader and the whole import (the
// textures' decode included), under small caps so one input stays fast. No input may
// open a file: the parsing layer's file requests are checked after every run.
#include "Ui/Media/Model/UiModelData.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Oskeldar::Quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Import::UiModelLimits limits;
    limits.MaxVertices = 200000;
    limits.MaxIndices = 600000;
    limits.MaxKeyFloats = 200000;
    limits.TextureSideCap = 64;
    limits.TexelBudget = 1 << 16;
    Import::GltfModelResult result;
    std::string error;
    Import::GltfModelLoader::Load(data, size, limits, result, error);
    Ui::UiModelData model;
    if (Ui::UiModelImport::Import(data, size, limits, model, error)) {
        Ui::UiModelPose pose;
        Ui::UiModelMatrices world;
        model.EvaluatePose(model.Clips.empty() ? -1 : 0, model.Clips.empty() ? 0.0f : model.Clips[0].Duration * 0.5f,
                           pose, world);
        Ui::UiModelCamera camera;
        Ui::UiModelCamera::Compute(camera, model.BoundsMin, model.BoundsMax, 1.5f, 0.3f, 0.2f, 1);
        Ui::UiModelDrawItems items;
        model.BuildDrawItems(world, camera.View, items);
    }
    if (Import::GltfModelLoader::FileRequests() != 0) std::abort();
    return 0;
}
