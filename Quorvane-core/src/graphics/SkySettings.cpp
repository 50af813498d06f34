#include "graphics/SkySettings.h"

#include <cmath>

namespace Oskeldar::Quorvane::Graphics {

SkyDayNightSettingsRecord& SkyDayNightSettings() {
    static SkyDayNightSettingsRecord s;
    return s;
}

SkySunDefaultsRecord& SkySunDefaults() {
    static SkySunDefaultsRecord s;
    return s;
}

void ResetSkyDayNightSettings() { SkyDayNightSettings() = SkyDayNightSettingsRecord{}; }

void AdvanceSkyDayNight(SkyDayNightSettingsRecord& s, float dt) {
    if (!s.paused && s.dayLengthSeconds > 0.0f) {
        s.timeOfDay += dt / s.dayLengthSeconds;
        const float whole = std::floor(s.timeOfDay);
        if (whole > 0.0f) {
            const int32_t n = int32_t(whole);
            s.timeOfDay -= whole;
            s.dayOfYear = int32_t(((int64_t(s.dayOfYear) + n - 1) % 365 + 365) % 365) + 1;
        }
        if (s.lunarPeriodDays > 0.0f) {
            s.moonPhase += dt / s.dayLengthSeconds / s.lunarPeriodDays;
            s.moonPhase -= std::floor(s.moonPhase);
        }
    }
    s.scrollX += dt * s.scrollSpeed * s.scrollDirX;
    s.scrollY += dt * s.scrollSpeed * s.scrollDirY;
}

}  // namespace Oskeldar::Quorvane::Graphics

namespace Oskeldar::Quorvane {

void SkyDayNightConfig::SetDefaults(SkyDayNightConfig& r) {
    r = SkyDayNightConfig{{0, 1, 0}, {0, -1, 0}, 1, {1, 0.97f, 0.9f}, {0.72f, 0.78f, 0.92f}, {1, 0.97f, 0.9f}, 1.3f,
                          {0.16f, 0.4f, 0.78f}, {0.62f, 0.78f, 0.92f}, 1, {0, 0}, 0, 0.2f, {0, 0},
                          {0.42f, 0.22f, 2.4f}, 1, 4};
}

}  // namespace Oskeldar::Quorvane
