#pragma once
// The render services the engine host calls at boot, once a frame and at shutdown, and the
// writers of the shared camera, sun-and-time and sky constant blocks. Main thread only,
// except that the boot request is read on the device worker.
#include <cstdint>

namespace Oskeldar::Quorvane {
struct SkyDayNightConfig;
}

namespace Oskeldar::Quorvane::Rendering {

struct BootRequest {
    bool buildOnWorker = false;
    uint32_t profile = 0;
    uint32_t features = 0;
};

namespace RenderServices {
// False (and the flag cleared) when the features name lit 3D (0x20) or anti-aliasing (0x40).
bool RequestBootPipelinesOnWorker(uint32_t profile, uint32_t features);
BootRequest StoredBootRequest();
void FrameStep();
// Releases once per pipeline build: the UI GPU objects, the UI model renderer, the shadow
// map, the environment lighting and the pipeline-state cache's pipelines and bindings.
void Shutdown();
// Releases Shutdown has made since process start.
uint32_t ReleaseCount();
}  // namespace RenderServices

// Installs the host's render-service slots (boot request, frame step, shutdown, route
// questions).
void InstallRenderServices();

namespace CameraMatrices {
// Row-major row-vector matrices (p x V x P).
void Upload(const float view[16], const float projection[16]);
// The 256-byte block Upload writes.
void Compose(const float view[16], const float projection[16], uint8_t out[256]);
}  // namespace CameraMatrices

namespace FrameConstants {
void WriteSunAndTime(const float direction[3], const float colour[3]);
void WriteSky(const SkyDayNightConfig& config);
// The 160-byte block WriteSky writes, from the config and the process-wide settings.
void ComposeSky(const SkyDayNightConfig& config, float out[40]);
}  // namespace FrameConstants

// The UI bake pump of the frame step: the host's services install it (null: nothing).
namespace UiBake {
void SetPump(void (*pump)());
void Pump();
}
// Releases the cascade shadow map.
namespace ShadowMapService {
void Shutdown();
}
// The environment lighting's frame update and release, installed with the render services
// (null: nothing).
namespace EnvironmentIblService {
void SetUpdate(void (*update)());
void Update();
void SetRelease(void (*release)());
void Release();
}

}  // namespace Oskeldar::Quorvane::Rendering
