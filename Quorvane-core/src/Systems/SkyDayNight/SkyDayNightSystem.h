#pragma once
// `SkyDayNightSystem` ("SkyDayNight", update phase): advances the process-wide day, year and
// moon clock, computes the sky configuration from it, publishes it as
// `SkyDayNightConfig::Current` and lights the engine's one sun row with it: `dir` = the way
// the light travels (minus the sun's direction), `col` = intensity times colour. Main
// thread only.
#include <cstdint>
#include <vector>

#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/Systems/ISystem.h"
#include "graphics/SkySettings.h"

namespace Oskeldar::Quorvane::Systems {

// The engine has one sun (the sky, the renderer and the shadows all choose it here): row 0
// of the first non-empty table, in ascending table id, of the batches given. More than one
// row in total is reported once per change of the total, with `lastReported` holding the
// total last seen. Null when no table has a row.
const Ecs::DoDB::QueryBatch* ChooseSunRow(const std::vector<Ecs::DoDB::QueryBatch>& batches, uint32_t& lastReported);

class SkyDayNightSystem final : public ISystem {
public:
    SkyDayNightSystem();
    void Tick() override;
    const char* GetName() const override { return "SkyDayNightSystem"; }
    void WriteSunRow(const SkyDayNightConfig& config);

private:
    // Tables with three-lane `dir` and `col` columns, both written.
    Ecs::DoDB::ArchetypeQuery sunQuery;
    uint32_t lastWarnedSunRows = 0;
};

}  // namespace Oskeldar::Quorvane::Systems
