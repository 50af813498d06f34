#include "Systems/SkyDayNight/SkyDayNightSystem.h"

#include <algorithm>
#include <string>

#include "Ecs/DoDB/Engine/KernelWrappers.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane::Systems {
namespace {

namespace Q = Ecs::DoDB;

constexpr uint32_t kDir = 0, kCol = 1;

[[maybe_unused]] const bool kProvided =
    ProvideSystemClass("SkyDayNightSystem", &MakeSystemOf<SkyDayNightSystem>);

}  // namespace

const Q::QueryBatch* ChooseSunRow(const std::vector<Q::QueryBatch>& batches, uint32_t& lastReported) {
    const Q::QueryBatch* chosen = nullptr;
    uint64_t total = 0;
    for (const Q::QueryBatch& b : batches) {
        if (b.rows == 0) continue;
        total += b.rows;
        if (!chosen || b.tableId < chosen->tableId) chosen = &b;
    }
    const uint32_t count = uint32_t(std::min<uint64_t>(total, UINT32_MAX));
    if (count > 1 && count != lastReported)
        LogWarn("Scene carries " + std::to_string(count) +
                " directional-light rows but the engine has one sun: table " + std::to_string(chosen->tableId) +
                " row 0 drives it and the rest are ignored");
    lastReported = count;
    return chosen;
}

SkyDayNightSystem::SkyDayNightSystem() : sunQuery{Q::Exact("dir", 3), Q::Exact("col", 3)} {}

void SkyDayNightSystem::Tick() {
    Graphics::SkyDayNightSettingsRecord& settings = Graphics::SkyDayNightSettings();
    Graphics::AdvanceSkyDayNight(settings, GetDeltaTime());
    const SkyDayNightConfig c = SkyDayNightConfig::Compute(settings);
    SkyDayNightConfig::Current() = c;
    WriteSunRow(c);
}

void SkyDayNightSystem::WriteSunRow(const SkyDayNightConfig& c) {
    if (!sunQuery.Built()) return;
    const Q::QueryBatch* sun = ChooseSunRow(sunQuery.Fetch(), lastWarnedSunRows);
    if (!sun) return;
    float* dir[3];
    float* col[3];
    if (!sun->Float3Column(kDir, dir) || !sun->Float3Column(kCol, col)) return;
    for (int l = 0; l < 3; ++l) {
        dir[l][0] = -c.sunDirection[l];
        col[l][0] = c.lightIntensity * c.lightColour[l];
    }
    Q::MarkDirty(sun->tableName, "dir_0", 0, 1);
    Q::MarkDirty(sun->tableName, "col_0", 0, 1);
}

}  // namespace Oskeldar::Quorvane::Systems
