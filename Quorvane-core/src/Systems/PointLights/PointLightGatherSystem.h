#pragma once
// `PointLightGatherSystem` ("PointLightGather", update phase): every frame hands at most 16
// point lights, from the rows with a three-lane `pos` and `col`, a `radius` and an
// `intensity`, to the lights block the lit pipelines read. Tables are taken in ascending
// table id and rows in order; what lies beyond the sixteenth light is ignored that frame.
// A frame without lights uploads a count of 0. Main thread only.
#include <cstdint>

#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/Systems/ISystem.h"

namespace Oskeldar::Quorvane::Rendering {

// One gathered light: position, colour, intensity, radius.
struct GatheredPointLight {
    float position[3];
    float colour[3];
    float intensity;
    float radius;
};
static_assert(sizeof(GatheredPointLight) == 32);

// One light as the lights block takes it: position and intensity, then colour and radius.
struct PointLightUpload {
    float position[3];
    float intensity;
    float colour[3];
    float radius;
};
static_assert(sizeof(PointLightUpload) == 32);

class PointLightGatherSystem final : public Quorvane::Systems::ISystem {
public:
    static constexpr uint32_t kMaxLights = 16;

    PointLightGatherSystem();
    void Tick() override;
    const char* GetName() const override { return "PointLightGatherSystem"; }

    // Copies the rows of the query's non-empty tables, lowest table id first, into `out`
    // until `capacity` is reached; a table missing one of the needed arrays is skipped.
    static uint32_t GatherLights(Ecs::DoDB::ArchetypeQuery& query, uint32_t intensityColumn,
                                 GatheredPointLight* out, uint32_t capacity);

private:
    uint32_t intensityColumnIndex = 3;
    // pos (3), col (3), radius (1), intensity (1), all exact and read only.
    Ecs::DoDB::ArchetypeQuery lightQuery;
};

}  // namespace Oskeldar::Quorvane::Rendering
