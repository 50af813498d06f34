#pragma once
// `ShadowRenderingSystem` ("ShadowRendering", render phase): each frame picks the camera
// and the one sun, fits the four cascades, writes "Shadows CB" and records the visible
// casters into the shadow map. The sorted-submission renderer executes the recorded lists
// before it draws, so it must come after this system in the render list.
#include <cstdint>
#include <string>
#include <vector>

#include "Ecs/DoDB/Engine/RenderQuery.h"
#include "Ecs/DoDB/Engine/RenderQueryEngine.h"
#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/Systems/ISystem.h"
#include "Rendering/Systems/ShadowCasters.h"
#include "Rendering/Systems/ShadowFrame.h"

namespace Oskeldar::Quorvane::Rendering::Systems {

class ShadowRenderingSystem final : public Quorvane::Systems::ISystem {
public:
    static constexpr uint32_t kMaxShadowRows = 8192;

    ShadowRenderingSystem();
    ~ShadowRenderingSystem() override;
    void Tick() override;
    void Start() override;
    const char* GetName() const override { return "ShadowRenderingSystem"; }

    static void ExecuteCascadeCommandLists();

    bool QueryBuilt() const { return queryBuilt_; }
    // The last frame: whether the cascades were fitted, and how many casters were listed.
    bool LastFrameFitted() const { return lastFitted_; }
    uint32_t LastCasterCount() const { return lastCasters_; }
    uint32_t LastVisibleRows() const { return lastVisible_; }
    const CascadeFrame& LastFrame() const { return frame_; }

private:
    void Count();
    void BuildQuery();
    void FrameWork();
    bool PickSun(float dir[3]);

    Ecs::DoDB::RenderQuery query_;
    bool queryBuilt_ = false;
    Ecs::DoDB::ArchetypeQuery renderables_;
    std::vector<std::string> names_;
    uint64_t namesGeneration_ = 0;
    uint64_t lastBuildGeneration_ = ~uint64_t(0);
    uint64_t catalogueVersion_ = ~uint64_t(0);
    bool counted_ = false;
    std::vector<uint32_t> sortKeys_;  // wider than the u16 keys written
    std::vector<dodb_rq_group> batches_;
    std::vector<uint32_t> slots_;
    ShadowCasterCache cache_;
    Ecs::DoDB::ArchetypeQuery suns_;
    uint32_t lastSunRows_ = 0;
    ShadowSettings settings_;
    CascadeFrame frame_{};
    bool lastFitted_ = false;
    uint32_t lastCasters_ = 0;
    uint32_t lastVisible_ = 0;
};

}  // namespace Oskeldar::Quorvane::Rendering::Systems
