#pragma once
// Live camera pictures inside UI elements. Every admitted UiViewport element gets a colour
// target of its solved size, its camera's framebuffer_handle points there, and the camera's
// Active bit is set on exactly the drawn frames on which the preview refreshes; the element
// draws the target through the sprite texture table. A live preview owns its camera's
// handle and Active bit and gives them back when released. At most kMaxLiveViewports are
// live. The preview list, the target pool and the once-only message sets are process-wide.
// Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "Ecs/Systems/ISystem.h"

namespace Oskeldar::Quorvane::Systems {

inline constexpr uint32_t kMaxLiveViewports = 4;

// Where a camera lives: the first of its rows in a table with a framebuffer_handle column.
struct CameraSlot {
    std::string table;
    uint64_t row = 0;
    uint8_t found = 0;
    // The table holds the editor camera, or the row's tags bit 8 is set.
    uint8_t presentedElsewhere = 0;

    // False, writing nothing, when not found, the table is gone, the column cannot be
    // written or the row is past the end.
    bool SetFrameBuffer(uint64_t handle) const;
};

CameraSlot FindCameraSlot(uint64_t camera);

// One per UiViewport row, sorted by element id.
struct ViewportRequest {
    uint64_t element = 0;
    uint64_t camera = 0;
    uint8_t rate = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t found = 0;
    uint8_t presentedElsewhere = 0;
};

// 0 admitted, 1 the cap is full, 2 the camera is owned by an earlier element, 3 the camera
// is presented elsewhere; the texts the messages print.
const char* ViewportVerdictName(uint8_t verdict);

// The canvas's u16 column ("ui_cw" or "ui_ch") as f32; 0 when the row or column is missing.
float ReadCanvasSize(uint64_t canvas, const char* column);
// The element's target size from its solved rectangle: each dimension 1 to 4096, or 0.
void ViewportElementSize(uint64_t element, int32_t& width, int32_t& height);
// Whether a live, already rendered preview refreshes on drawn frame `frame`.
bool ViewportRateDue(uint64_t element, uint8_t rate, uint64_t frame);

// A live or bound preview as the tests and tools see it.
struct ViewportPreviewInfo {
    uint64_t element = 0;
    uint64_t camera = 0;
    uint32_t width = 0, height = 0;
    uint64_t lastRefresh = 0;
    uint8_t rendered = 0;
    uint8_t bound = 0;
    uint32_t spriteSlot = 0;
    uint64_t frameBuffer = 0;  // the target's frame-buffer handle, 0 for none
};

class UiViewportSystem final : public ISystem {
public:
    ~UiViewportSystem() override;
    void Tick() override;
    void Stop() override;
    const char* GetName() const override { return "UiViewportSystem"; }
    bool IsUiSystem() const override { return true; }

    // The last tick's requests and their verdicts, index for index.
    const std::vector<ViewportRequest>& Requests() const { return requests_; }
    const std::vector<uint8_t>& Verdicts() const { return verdicts_; }
    uint32_t LiveCount() const { return live_; }

    static std::vector<ViewportPreviewInfo> Previews();
    static uint32_t PooledTargets();
    // Frees the pooled targets' textures and frame buffers; for device shutdown only.
    static void ReleasePooledTargets();

private:
    std::vector<ViewportRequest> requests_;
    std::vector<uint8_t> verdicts_;
    uint32_t live_ = 0;
};

}  // namespace Oskeldar::Quorvane::Systems
