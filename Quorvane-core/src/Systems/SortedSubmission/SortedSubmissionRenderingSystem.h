#pragma once
// `SortedSubmissionRenderingSystem` ("SortedSubmissionRendering", render phase): once per
// drawn frame draws every row of every table with a `sort_key` column for every 3D camera:
// the cameras and their frustums, the spatial upkeep of the renderable tables (re-sort,
// block bounds, deferred blocks), occlusion, per-camera cull and pack (on job workers when
// there are several cameras or many rows), the draws and the "SortedRS.*" statistics.
// Main thread; the per-camera jobs touch only their own pass and render query.
#include <cstdint>
#include <string>
#include <vector>

#include "Ecs/DoDB/Engine/RenderQuery.h"
#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/Systems/ISystem.h"
#include "Systems/SortedSubmission/CameraPass.h"

namespace Oskeldar::Quorvane::Rendering::Systems {

struct RenderableTableSet {
    Ecs::DoDB::ArchetypeQuery query;
    std::vector<const char*> scratch;
    std::vector<std::string> names;
    uint64_t generation = 0;
    uint64_t totalRows = 0;
    uint64_t catalogueVersion = ~uint64_t(0);
};

struct alignas(64) OcclusionCamera {
    float viewProjection[16] = {};
    float position[3] = {};
    float nearPlus2 = 0;
    uint8_t contentProfile = 0;
    void* depth = nullptr;
    Graphics::FrameBuffer* frameBuffer = nullptr;
    int32_t width = 0, height = 0;
    uint8_t reserved[16] = {};
};

// The engine camera projection (row vectors) for a vertical fov in radians and a window.
void CameraProjection(float fov, float nearPlane, float farPlane, float width, float height, float out[16]);

class SortedSubmissionRenderingSystem : public Quorvane::Systems::ISystem {
public:
    SortedSubmissionRenderingSystem();
    ~SortedSubmissionRenderingSystem() override;
    void Tick() override;
    void Start() override;
    const char* GetName() const override { return "SortedSubmissionRenderingSystem"; }

    // True when the catalogue version moved since the last call.
    bool RefreshTableSet();
    uint32_t EnsureRenderQueries(uint32_t cameras);
    void SelectSun(float direction[3], float colour[3]);
    // The scene's sun (the direction it shines along), a fixed one without a sun row.
    void SceneSun(float direction[3], float colour[3]);

    const RenderableTableSet& TableSet() const { return tables_; }
    const std::vector<CameraPass>& Passes() const { return passes_; }
    uint32_t BuiltQueries() const { return builtQueries_; }
    // Render queries built over the system's life (a rebuild adds one per camera).
    uint64_t QueryBuilds() const { return queryBuilds_; }
    const VisibleRowBudget& Budget() const { return budget_; }
    // The cull mode of the last drawn frame: 0 one thread, 1 parallel cameras, 2 large scene.
    uint8_t LastCullMode() const { return lastCullMode_; }
    uint32_t LastDrawnCameras() const { return lastDrawn_; }

protected:
    // The VR renderer derives from this one and shares its fields and per-camera stages.
    void SpatialUpkeep();
    void RefreshDeferredBlocks();
    bool RunOcclusion(uint32_t cameras);
    void CullAndPackAll(uint32_t cameras, bool indirect);

    Ecs::DoDB::ArchetypeQuery sunQuery_;
    uint32_t reportedLightRows_ = 0;
    RenderableTableSet tables_;
    uint8_t queriesDirty_ = 1;
    std::vector<Ecs::DoDB::RenderQuery> queries_;
    uint32_t builtQueries_ = 0;
    uint64_t queryBuilds_ = 0;
    VisibleRowBudget budget_;  // candidate rows, budget and the ceiling-warned flag
    std::vector<CameraPass> passes_;
    uint32_t previousMaxVisible_ = 0;
    uint8_t lastCullMode_ = 0;
    uint32_t lastDrawn_ = 0;
};

namespace Detail {
// The re-sort threshold and whether a re-sort ran last frame (process-wide).
float& ResortThreshold();
bool& ResortRan();
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Rendering::Systems
