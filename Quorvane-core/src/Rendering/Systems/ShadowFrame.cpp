/*
 * Decides whether a frame can have sun shadows and, if so, fits the cascades back to back and
 * writes their constants.
 */
#include "Rendering/Systems/ShadowFrame.h"

#include "graphics/GraphicsDevice.h"
#include "graphics/ShadowMap.h"

namespace Oskeldar::Quorvane::Rendering::Systems {

void FitFrame(const ShadowFrameInputs& in, const ShadowSettings& s, uint32_t mapSize, float aspect,
              CascadeFrame& frame) {
    const CameraBasis& c = in.camera;
    // Each slice starts where the last one ended, so no depth is left uncovered: the default
    // settings give 0.01 to 15, 15 to 30, 30 to 60 and 60 to 120.
    float nearDist = s.firstNear;
    for (uint32_t i = 0; i < kShadowCascades; ++i) {
        frame.matrices[i] = ShadowMath::FitCascade(c.position, c.forward, c.right, c.up, in.fov, aspect, in.sunDir,
                                                   nearDist, s.cascadeFar[i], s.backOffCap, mapSize, frame.records[i]);
        nearDist = s.cascadeFar[i];
    }
    frame.size = mapSize;
}

bool BeginShadowFrame(const ShadowFrameInputs& in, const ShadowSettings& s, CascadeFrame& frame) {
    const uint32_t size = Graphics::ShadowMap::Size();
    Graphics::ISwapChain* chain = Graphics::CurrentSwapChain();
    // Zero size and zero width are refused because both are divisors below. The default block
    // replaces the constants of an earlier frame.
    if (!in.hasCamera || !in.hasSun || size == 0 || !chain || chain->GetDesc().Width == 0) {
        ShadowMath::WriteDefaultConstants();
        return false;
    }
    const float aspect = float(chain->GetDesc().Height) / float(chain->GetDesc().Width);
    FitFrame(in, s, size, aspect, frame);
    ShadowMath::WriteConstants(
        ShadowMath::FrameConstants(frame.matrices, frame.records, s.cascadeFar, s.paramA, s.paramB, size));
    return true;
}

}  // namespace Oskeldar::Quorvane::Rendering::Systems
