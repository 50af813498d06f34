#pragma once
// The passes the sorted-submission renderer calls but does not own: the sky pass, the
// occlusion culler, the shadow cascades' command lists and the particle pass. Each is a
// hook, those passes' own from the start (the occlusion hooks are the software culler's,
// see OcclusionSeams.h), and a test may replace any of them. Main thread, except the occlusion result tests, which the per-camera
// culls call and must be safe to call from several threads for different cameras.
#include <cstdint>

namespace Oskeldar::Quorvane::Graphics {
class FrameBuffer;
}

namespace Oskeldar::Quorvane::Rendering::Systems {

struct OcclusionCamera;

struct RendererSeams {
    // Sky.
    void (*skyDraw)(Graphics::FrameBuffer* frameBuffer, const float view[16], const float projection[16]) = nullptr;
    void (*skyRefreshDayNight)() = nullptr;
    // Particles.
    void (*particleDraw)(Graphics::FrameBuffer* frameBuffer, const float view[16],
                         const float projection[16]) = nullptr;
    // Shadows.
    void (*executeCascadeCommandLists)() = nullptr;
    // Occlusion culler: off while `occlusionEnabled` is empty or answers false.
    bool (*occlusionEnabled)() = nullptr;
    uint8_t (*occlusionContentProfileFlag)() = nullptr;
    int (*occlusionRunFrame)(const OcclusionCamera* cameras, uint32_t count) = nullptr;
    void (*occlusionRasterOccluders)() = nullptr;
    const void* (*occlusionCameraResult)(uint32_t camera) = nullptr;
    // Per-table block data of one camera, or null; the block count it holds in `blocks`.
    const float* (*occlusionTableData)(uint32_t camera, const char* table, uint64_t& blocks) = nullptr;
    // Screen rectangles are {min x, min y, max x, max y, depth}.
    bool (*projectBox)(const void* result, const float centre[3], const float halfExtent[3], float rect[5]) = nullptr;
    bool (*projectSphere)(const void* result, const float centre[3], float radius, float rect[5]) = nullptr;
    bool (*rectOccluded)(const void* result, const float rect[5]) = nullptr;
    bool (*meshletTestWorthwhile)(const void* result, const float rect[5], uint32_t meshlets,
                                  float parameter) = nullptr;
    bool (*allMeshletsOccluded)(const void* result, const float* x, const float* y, const float* z, const float* r,
                                uint32_t count, uint32_t& tested) = nullptr;

    static RendererSeams& Installed();
};

}  // namespace Oskeldar::Quorvane::Rendering::Systems
