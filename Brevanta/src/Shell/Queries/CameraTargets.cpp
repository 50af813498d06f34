// The 2D cameras' render targets follow the window's size; see UiQueries.h.
#include <cstring>

#include "Ecs/CameraQueries.h"
#include "Ecs/DoDB/Engine/CameraQueries.h"
#include "Shell/Queries/UiQueries.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GraphicsDevice.h"

namespace Oskeldar::Brevanta::Browser {

bool ResizeCamera2DTargets(std::uint32_t width, std::uint32_t height) {
    const auto& cameras = Quorvane::Ecs::CameraQueries::AllCameras2D();
    if (cameras.empty()) return false;
    bool all = true;
    bool drained = false;
    for (const Quorvane::Ecs::Camera2DRecord& camera : cameras) {
        Quorvane::Graphics::FrameBuffer* fb = Quorvane::Graphics::FrameBuffer::FromHandle(camera.framebufferHandle);
        const auto columns = Quorvane::Ecs::DoDB::CameraQueries::CameraColumnsForTable(camera.tableId);
        // One camera that cannot be resized must not leave the others at the old size.
        if (!fb || !columns.viewportW || !columns.viewportH || camera.row >= columns.rows) {
            all = false;
            continue;
        }
        if (fb->width != width || fb->height != height) {
            // The frames already submitted still draw into the old targets.
            if (!drained) Quorvane::Graphics::WaitGpuIdleAndReleaseStale();
            drained = true;
            fb->Create(width, height, 0, true);
        }
        const float w = static_cast<float>(width), h = static_cast<float>(height);
        std::memcpy(static_cast<std::uint8_t*>(columns.viewportW) + camera.row * sizeof(float), &w, sizeof w);
        std::memcpy(static_cast<std::uint8_t*>(columns.viewportH) + camera.row * sizeof(float), &h, sizeof h);
    }
    return all;
}

}  // namespace Oskeldar::Brevanta::Browser
