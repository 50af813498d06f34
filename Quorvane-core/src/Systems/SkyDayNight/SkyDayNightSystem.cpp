/*
 * Each tick advances the sky clock and then takes one of two paths. With `clockFromScene` set, the
 * configuration is computed and published first and then written into the sun row. Otherwise the
 * sun row is read first, and the configuration is computed from the direction found there. Both
 * paths pick the row with `ChooseSunRow` and share `lastWarnedSunRows`, so switching path does not
 * repeat the warning about surplus lights.
 */
#include "Systems/SkyDayNight/SkyDayNightSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "Ecs/DoDB/Engine/KernelWrappers.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane::Systems {
namespace {

namespace Q = Ecs::DoDB;

// Positions in the column list the constructor gives `sunQuery`; reordering that list means
// changing these too.
constexpr uint32_t kDir = 0, kCol = 1;

[[maybe_unused]] const bool kProvided =
    ProvideSystemClass("SkyDayNightSystem", &MakeSystemOf<SkyDayNightSystem>);

}  // namespace

// The result points into `batches`, so it is usable only while that vector lives and stays
// unchanged.
const Q::QueryBatch* ChooseSunRow(const std::vector<Q::QueryBatch>& batches, uint32_t& lastReported) {
    const Q::QueryBatch* chosen = nullptr;
    uint64_t total = 0;
    for (const Q::QueryBatch& b : batches) {
        if (b.rows == 0) continue;
        total += b.rows;
        if (!chosen || b.tableId < chosen->tableId) chosen = &b;
    }
    // Clamped before narrowing, because a total above 32 bits would otherwise wrap to a small
    // count.
    const uint32_t count = uint32_t(std::min<uint64_t>(total, UINT32_MAX));
    if (count > 1 && count != lastReported)
        LogWarn("Scene carries " + std::to_string(count) +
                " directional-light rows but the engine has one sun: table " + std::to_string(chosen->tableId) +
                " row 0 drives it and the rest are ignored");
    // Stored even for zero or one row, so a scene going from 3 rows to 1 and back to 3 is warned
    // about again.
    lastReported = count;
    return chosen;
}

SkyDayNightSystem::SkyDayNightSystem() : sunQuery{Q::Exact("dir", 3), Q::Exact("col", 3)} {}

void SkyDayNightSystem::Tick() {
    Graphics::SkyDayNightSettingsRecord& settings = Graphics::SkyDayNightSettings();
    Graphics::AdvanceSkyDayNight(settings, GetDeltaTime());
    if (settings.clockFromScene) {
        settings.sceneSunSet = 0;
        const SkyDayNightConfig c = SkyDayNightConfig::Compute(settings);
        SkyDayNightConfig::Current() = c;
        WriteSunRow(c);
        return;
    }
    // The scene's light stays as written; the sky takes its sun from it (re-read each frame,
    // as a scene may turn its light).
    const Q::QueryBatch* sun = sunQuery.Built() ? ChooseSunRow(sunQuery.Fetch(), lastWarnedSunRows) : nullptr;
    float* dir[3];
    settings.sceneSunSet = 0;
    if (sun && sun->Float3Column(kDir, dir)) {
        // The row holds the way the light travels, so it is negated to point at the sun: (0, -2,
        // 0) becomes (0, 2, 0) with length 2, stored as (0, 1, 0).
        const float d[3] = {-dir[0][0], -dir[1][0], -dir[2][0]};
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // A zero, NaN or infinite length fails here and leaves `sceneSunSet` at 0.
        if (len > 1e-6f && std::isfinite(len)) {
            for (int l = 0; l < 3; ++l) settings.sceneSun[l] = d[l] / len;
            settings.sceneSunSet = 1;
        }
    }
    ReportDriver(sun, settings);
    SkyDayNightConfig::Current() = SkyDayNightConfig::Compute(settings);
}

void SkyDayNightSystem::ReportDriver(const Q::QueryBatch* sun, const Graphics::SkyDayNightSettingsRecord& s) {
    // Only the first call logs; a driver that changes later is not announced.
    if (driverReported) return;
    driverReported = true;
    if (s.clockFromScene) {
        char line[200];
        if (s.dayLengthSeconds > 0 && !s.paused)
            std::snprintf(line, sizeof line, "time of day %.3f, a day lasting %g s", double(s.timeOfDay),
                          double(s.dayLengthSeconds));
        else
            std::snprintf(line, sizeof line, "time of day %.3f, standing still", double(s.timeOfDay));
        LogInfo(std::string("Sun: the day/night clock of the scene's SkyClock line drives it (") + line +
                "); it overwrites the directional light's direction and colour");
    } else if (s.sceneSunSet && sun) {
        LogInfo("Sun: the scene's directional light (table " + std::to_string(sun->tableId) +
                " row 0) drives it and the sky follows it; a SkyClock line hands it to the day/night clock");
    } else {
        LogInfo("Sun: the scene has no directional light; the day/night clock places the sky's sun");
    }
}

void SkyDayNightSystem::WriteSunRow(const SkyDayNightConfig& c) {
    const Q::QueryBatch* sun = sunQuery.Built() ? ChooseSunRow(sunQuery.Fetch(), lastWarnedSunRows) : nullptr;
    ReportDriver(sun, Graphics::SkyDayNightSettings());
    if (!sun) return;
    float* dir[3];
    float* col[3];
    // Both columns are fetched before either is written, so direction and colour change together
    // or not at all.
    if (!sun->Float3Column(kDir, dir) || !sun->Float3Column(kCol, col)) return;
    for (int l = 0; l < 3; ++l) {
        dir[l][0] = -c.sunDirection[l];
        col[l][0] = c.lightIntensity * c.lightColour[l];
    }
    Q::MarkDirty(sun->tableName, "dir_0", 0, 1);
    Q::MarkDirty(sun->tableName, "col_0", 0, 1);
}

}  // namespace Oskeldar::Quorvane::Systems
