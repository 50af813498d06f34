#pragma once
// The process-wide day/night sky settings (advanced each frame by the day/night system,
// reset by scene loading) and the sky's sun defaults. Written on the main thread only.
#include <cstdint>

namespace Oskeldar::Quorvane::Graphics {

struct SkyDayNightSettingsRecord {
    float timeOfDay = 0.3f;          // fraction of a day, 0.5 = noon; wraps at 1
    float dayLengthSeconds = 120.0f;  // 0 or less stops the clock
    uint8_t paused = 0;               // non-zero stops the day and moon clocks
    uint8_t driveSky = 1;
    float latitudeDegrees = 48.0f;
    int32_t dayOfYear = 172;  // 1 to 365
    float shaderParamA = 2.4f;
    float shaderParamB = 0.42f;
    float shaderParamC = 0.0f;
    float shaderParamD = 0.22f;
    float scrollDirX = 1.0f;
    float scrollDirY = 0.35f;
    float scrollSpeed = 0.015f;  // per second
    float scrollX = 0.0f;
    float scrollY = 0.0f;
    float moonPhase = 0.2f;         // fraction of a lunar cycle; wraps at 1
    float lunarPeriodDays = 29.53f;  // 0 or less freezes the phase
    int32_t quality = 1;             // 0, 1 or 2
    // Set by the scene's SkyClock line: the clock then drives the sun and overwrites the
    // scene's directional light. Otherwise that light drives the sun and the sky follows it.
    uint8_t clockFromScene = 0;
    // The way towards the scene's sun, used in place of the clock's while sceneSunSet.
    uint8_t sceneSunSet = 0;
    float sceneSun[3] = {0.0f, 1.0f, 0.0f};
};

struct SkySunDefaultsRecord {
    float colour[3] = {0.72f, 0.82f, 0.92f};
    float valueA = 250.0f;
    float valueB = 460.0f;
    float valueC = 1.0f;
    uint8_t enabled = 1;
};

SkyDayNightSettingsRecord& SkyDayNightSettings();
SkySunDefaultsRecord& SkySunDefaults();
// Back to the defaults (scene loading).
void ResetSkyDayNightSettings();
// One frame of dt seconds: the day, year and moon clocks unless paused, and the scroll.
void AdvanceSkyDayNight(SkyDayNightSettingsRecord& s, float dt);

}  // namespace Oskeldar::Quorvane::Graphics

namespace Oskeldar::Quorvane {

// The sky parameters, 35 floats in this order; the day/night system overwrites them every
// frame once it runs, and the sky pass reads them.
// Field names of the day/night model: sunlightColour is the sun's colour, moonlightColour
// the moon's, cloudOffset the scroll offsets (x, z), settings the pass-through values
// (B, C, A), constant the fourth one and quality the detail value.
struct SkyDayNightConfig {
    float sunDirection[3];
    float moonDirection[3];
    float sunHeight;
    float sunlightColour[3];
    float moonlightColour[3];
    float lightColour[3];
    float lightIntensity;
    float zenithColour[3];
    float horizonColour[3];
    float dayFactor;
    float nightFactor[2];
    float moonVisibility;
    float moonPhase;
    float cloudOffset[2];
    float settings[3];
    float constant;
    float quality;

    static void SetDefaults(SkyDayNightConfig& record);
    // The published configuration; holds the defaults until something is computed.
    static SkyDayNightConfig& Current();
    // The day/night model: sun and moon from the clock and latitude (the sun from the
    // scene's light when the settings carry one), then the sky and light colours from the
    // sun's height. Pure; the one place the sky's colours are defined.
    static SkyDayNightConfig Compute(const Graphics::SkyDayNightSettingsRecord& settings);
};
static_assert(sizeof(SkyDayNightConfig) == 35 * sizeof(float));

}  // namespace Oskeldar::Quorvane
