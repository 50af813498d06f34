#pragma once
// `SkyDayNightSystem` ("SkyDayNight", update phase): advances the process-wide day, year and
// moon clock, computes the sky configuration from it and publishes it as
// `SkyDayNightConfig::Current`. Which of two drives the sun is said once at INFO: with the
// scene's SkyClock line the clock does and lights the engine's one sun row (`dir` = the way
// the light travels, minus the sun's direction; `col` = intensity times colour); without it
// the scene's directional light does and the sky's sun follows that row. Main thread only.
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
    void ReportDriver(const Ecs::DoDB::QueryBatch* sun, const Graphics::SkyDayNightSettingsRecord& settings);

    // Tables with three-lane `dir` and `col` columns, both written.
    Ecs::DoDB::ArchetypeQuery sunQuery;
    uint32_t lastWarnedSunRows = 0;
    bool driverReported = false;
};

}  // namespace Oskeldar::Quorvane::Systems
