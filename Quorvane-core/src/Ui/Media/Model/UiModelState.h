#pragma once
// The UI model system: one load record per distinct src= text, loaded and imported on a
// worker (shared lane) only once an on-screen element wants it, handed to the renderer
// through the GPU hooks, one render target per shown element, the element's clip advanced
// every tick, and pose, camera and draw items recomputed only when the element's cache key
// changed. Results go to the UiModel row (ui_mdl_st, ui_mdl_dur, ui_mdl_rw, ui_mdl_rh,
// ui_mdl_time, ui_mdl_play) and the element's ui_sprite.
//
// Main thread only, except the load job, which touches only its own slot and the file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Ui/Media/Model/UiModelData.h"

namespace Oskeldar::Quorvane::Ui {

struct SharedPointerRecord;

// Filled by the renderer; any entry may be empty.
struct UiModelGpuHooks {
    // The renderer may free the model's CPU copies of vertices, indices and pixels.
    uint64_t (*UploadModel)(UiModelData* model, uint64_t& gpuBytes) = nullptr;
    void (*ReleaseModel)(uint64_t gpuModel) = nullptr;
    uint32_t (*CreateTarget)(uint32_t width, uint32_t height, uint64_t& target) = nullptr;
    void (*ReleaseTarget)(uint32_t id, uint64_t target) = nullptr;
    uint64_t (*TrimGpu)() = nullptr;
    // Set: every queued source fails at once with this text.
    const char* RefusalText = nullptr;
};

// One frame's draw of one element; the pointers stay valid until the next Update, Trim or
// ReleaseAll.
struct UiModelDrawRecord {
    uint64_t Entity = 0;
    uint64_t GpuModel = 0;
    uint64_t Target = 0;
    uint32_t TargetWidth = 0, TargetHeight = 0;
    const UiModelData* Model = nullptr;
    const UiModelDrawItems* Items = nullptr;
    const UiModelMatrices* World = nullptr;
    const UiModelCamera* Camera = nullptr;
};

struct UiModelDrawList {
    const UiModelDrawRecord* Records = nullptr;
    uint32_t Count = 0;
};

// ui_mdl_st values.
enum class UiModelStatus : uint8_t { Pending = 0, Ready = 1, Failed = 2 };

struct UiModelDescription {
    uint8_t State = 2;
    std::string Source, Message;
    uint32_t Users = 0, Vertices = 0, Triangles = 0, Primitives = 0, Materials = 0, Textures = 0,
             FailedTextures = 0, Nodes = 0, Clips = 0, SkinnedMeshNodes = 0, MorphWeightMeshes = 0;
    float Duration = 0;
    uint64_t CpuBytes = 0, GpuBytes = 0;
    uint32_t TargetId = 0, TargetWidth = 0, TargetHeight = 0;
    float Yaw = 0, Pitch = 0, Zoom = 1, Time = 0;
    uint8_t Play = 0, Shown = 0;
};

// A pointer as the drag sees it.
struct UiModelPointer {
    uint8_t HasPosition = 0;
    float X = 0, Y = 0;
    uint64_t Entity = 0;  // under the pointer
    uint8_t Held = 0;     // button down
};

struct UiModelWheelPointer {
    uint8_t Valid = 0;
    uint64_t Entity = 0;
};

class UiModelState {
public:
    static UiModelState& Instance();

    void Configure(const UiModelGpuHooks& hooks);
    // The number of ui_sprite writes.
    uint32_t Update(float dt);
    void SetSource(uint64_t entity, const std::string& source);
    void ForgetElement(uint64_t entity);
    void ForgetElements(const std::vector<uint64_t>& sortedEntities);
    bool GetSource(uint64_t entity, std::string& out) const;
    uint32_t TargetId(uint64_t entity) const;
    // Empty: the path names a regular file by an absolute path.
    static std::string ValidateSource(const std::string& path);
    // Rebuilds the list (idempotent within a frame) and returns it.
    UiModelDrawList DrawList();
    // After drawing: clears the drawn elements' to-draw marks and empties the list.
    void EndFrame();
    bool Drag(uint8_t pointerSource, const UiModelPointer& pointer, bool press);
    bool Wheel(const UiModelWheelPointer& pointer, float steps);
    bool ReadOrbit(uint64_t entity, UiModelOrbit& out) const;
    bool WriteOrbit(uint64_t entity, const UiModelOrbit& orbit);
    // Whether the entity is a model element with a stage (its last scanned ui_mdl_stage is 1).
    bool StageElement(uint64_t entity) const;
    uint64_t Trim();
    void ReleaseAll();
    uint32_t PendingCount() const;
    bool DescribeElement(uint64_t entity, UiModelDescription& out) const;

    const UiModelGpuHooks& Hooks() const { return hooks_; }
    // Loads started since the process began, for the tests.
    uint32_t LoadsStarted() const { return loadsStarted_; }

    struct Impl;

private:
    UiModelState();
    ~UiModelState();
    UiModelState(const UiModelState&) = delete;
    UiModelState& operator=(const UiModelState&) = delete;

    friend struct Impl;
    UiModelGpuHooks hooks_;
    std::unique_ptr<Impl> impl_;
    uint32_t loadsStarted_ = 0;
};

namespace UiModel {
// What the UI program services install into the scroll system's wheel and drag slots
// (`UiModel::WheelZoom`, `UiModel::OrbitDrag`), which it asks first: true when the model
// took the wheel (its zoom changed) or the drag (a drag that began on a stage continues;
// the pointer is down while its record's `wasDown` is set).
bool ModelWheelZoom(const SharedPointerRecord& pointer0, float wheelYSum);
bool ModelOrbitDrag(uint8_t pointerIndex, const SharedPointerRecord& pointer, bool pressEdge);
}  // namespace UiModel

// Adds the model count to the host's UI work counter, fills the model cache release and
// adds the scene load's release.
void InstallUiModelServices();

}  // namespace Oskeldar::Quorvane::Ui
