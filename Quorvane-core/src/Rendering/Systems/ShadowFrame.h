#pragma once
// The per-frame start of the sun's shadows once camera and sun are known: the four
// cascade fits over the camera's slices and the constant block the lit pipelines read,
// or the default block when the frame has no camera, no sun, no shadow map or no swap
// chain (then nothing is drawn).
#include "Rendering/Systems/ShadowCascades.h"
#include "Rendering/Systems/ShadowCascadeRecorder.h"

namespace Oskeldar::Quorvane::Rendering::Systems {

struct ShadowSettings {
    float cascadeFar[kShadowCascades] = {15, 30, 60, 120};
    float firstNear = 0.01f;
    float backOffCap = 50;
    float paramA = 12;
    float paramB = 2;
};

struct ShadowFrameInputs {
    bool hasCamera = false;
    CameraBasis camera{};
    float fov = 1.0f;  // vertical, radians
    bool hasSun = false;
    float sunDir[3] = {0, -1, 0};  // the direction the light travels
};

// Fits the four cascades (cascade c from the previous far, the first from firstNear) for a
// map of mapSize texels and a viewport of height / width aspect.
void FitFrame(const ShadowFrameInputs& in, const ShadowSettings& settings, uint32_t mapSize, float aspect,
              CascadeFrame& frame);

// Writes "Shadows CB" for this frame: the fitted block when camera, sun, shadow map and
// swap chain exist (true, frame filled), else the default block (false).
bool BeginShadowFrame(const ShadowFrameInputs& in, const ShadowSettings& settings, CascadeFrame& frame);

}  // namespace Oskeldar::Quorvane::Rendering::Systems
