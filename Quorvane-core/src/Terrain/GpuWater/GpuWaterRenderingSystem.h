#pragma once
// `GpuWaterRenderingSystem` ("GpuWaterRendering", render phase): once per drawn frame hands
// the frusta of up to eight 3D cameras to the GPU water simulation and, while a water slot
// is active, draws the water into every 3D camera's target. Main thread; no state of its
// own (the water's slots and buffers are the GPU water's).
#include <cstdint>
#include <vector>

#include "Ecs/DoDB/Engine/CameraQueries.h"
#include "Ecs/Systems/ISystem.h"
#include "Terrain/GpuWater/GpuWater.h"

namespace Oskeldar::Quorvane::Graphics {
class FrameBuffer;
}

namespace Oskeldar::Quorvane::Rendering::Systems {

namespace GW = Terrain::GpuWater;

struct WaterFrusta {
    static constexpr uint32_t kMaxCameras = 8;
    GW::Frustum cameras[kMaxCameras];
    uint32_t count = 0;
};

// The six outward planes (left, right, bottom, top, near, far) of M = view x projection,
// row vectors, each normalised when its normal is not zero.
void FrustumPlanes(const float view[16], const float projection[16], GW::Frustum& out);
// The scene depth a camera's water reads: the scene-depth copy of a multisampled frame
// buffer when it exists, else its depth view; none without a frame buffer.
Graphics::ITextureView* WaterDepthView(Graphics::FrameBuffer* frameBuffer);

// What the system calls, replaceable by the tests; the defaults are the real services.
struct GpuWaterRenderingCalls {
    void (*collectCameras)(std::vector<Ecs::DoDB::CameraQueries::Camera3DRecord>& out);
    void (*screenSize)(float& width, float& height);
    void (*simulate)(const GW::Frustum* frusta, uint32_t count);
    void (*stats)(GW::GpuWaterStats& out);
    void (*upload)(const float view[16], const float projection[16]);
    void (*bindTarget)(Graphics::FrameBuffer* frameBuffer);
    void (*draw)(const float view[16], Graphics::ITextureView* sceneDepth);
    void (*release)();
    static GpuWaterRenderingCalls& Current();
    static GpuWaterRenderingCalls Defaults();
};

class GpuWaterRenderingSystem final : public Quorvane::Systems::ISystem {
public:
    ~GpuWaterRenderingSystem() override;
    void Tick() override;
    void Stop() override;
    const char* GetName() const override { return "GpuWaterRenderingSystem"; }
};

}  // namespace Oskeldar::Quorvane::Rendering::Systems
