#include "graphics/SkySettings.h"

#include <algorithm>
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
namespace {

constexpr float kTwoPi = 6.28318530718f;
constexpr float kTilt = 0.40910518f;  // the earth's axial tilt in radians

float Smoothstep(float e0, float e1, float x) {
    float t = (x - e0) / (e1 - e0);
    t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
    return t * t * (3.0f - 2.0f * t);
}

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

void Lerp3(const float a[3], const float b[3], float t, float out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = Lerp(a[i], b[i], t);
}

// The direction of a body at hour angle h and declination d seen from latitude phi; y up.
void BodyDirection(float h, float d, float phi, float out[3]) {
    const float x = -std::cos(d) * std::sin(h);
    const float y = std::cos(d) * std::cos(phi) * std::cos(h) + std::sin(d) * std::sin(phi);
    const float z = std::sin(d) * std::cos(phi) - std::cos(d) * std::sin(phi) * std::cos(h);
    const float len = std::sqrt(x * x + y * y + z * z);
    const float inv = len > 0.0f ? 1.0f / len : 0.0f;
    out[0] = x * inv;
    out[1] = y * inv;
    out[2] = z * inv;
}

}  // namespace

SkyDayNightConfig& SkyDayNightConfig::Current() {
    static SkyDayNightConfig config = [] {
        SkyDayNightConfig c;
        SetDefaults(c);
        return c;
    }();
    return config;
}

SkyDayNightConfig SkyDayNightConfig::Compute(const Graphics::SkyDayNightSettingsRecord& s) {
    SkyDayNightConfig c{};
    const float hour = (s.timeOfDay - 0.5f) * kTwoPi;
    const float phi = s.latitudeDegrees * 0.017453292f;
    const float season = float(s.dayOfYear - 80) * kTwoPi / 365.0f;
    BodyDirection(hour, kTilt * std::sin(season), phi, c.sunDirection);
    if (s.sceneSunSet)
        for (int i = 0; i < 3; ++i) c.sunDirection[i] = s.sceneSun[i];
    const float m = s.moonPhase * kTwoPi;
    BodyDirection(hour - m, kTilt * std::sin(season + m), phi, c.moonDirection);

    const float y = c.sunDirection[1];
    c.sunHeight = y;
    const float day = Smoothstep(-0.08f, 0.12f, y);
    const float night = 1.0f - Smoothstep(-0.22f, 0.02f, y);
    c.dayFactor = day;
    c.nightFactor[0] = c.nightFactor[1] = night;
    const float sunset = (1.0f - 0.6f * night) * Smoothstep(0.28f, -0.06f, y);

    static const float kZenithDay[3] = {0.16f, 0.4f, 0.8f}, kZenithSunset[3] = {0.28f, 0.26f, 0.52f},
                       kZenithNight[3] = {0.015f, 0.03f, 0.085f};
    static const float kHorizonDay[3] = {0.62f, 0.78f, 0.93f}, kHorizonSunset[3] = {0.96f, 0.52f, 0.27f},
                       kHorizonNight[3] = {0.05f, 0.07f, 0.15f};
    static const float kSunLow[3] = {1.0f, 0.52f, 0.24f}, kSunHigh[3] = {1.0f, 0.97f, 0.9f},
                       kMoon[3] = {0.72f, 0.78f, 0.92f};
    float t[3];
    Lerp3(kZenithDay, kZenithSunset, sunset, t);
    Lerp3(t, kZenithNight, night, c.zenithColour);
    Lerp3(kHorizonDay, kHorizonSunset, sunset, t);
    Lerp3(t, kHorizonNight, night, c.horizonColour);
    Lerp3(kSunLow, kSunHigh, day, c.sunlightColour);
    for (int i = 0; i < 3; ++i) c.moonlightColour[i] = kMoon[i];
    Lerp3(c.sunlightColour, c.moonlightColour, night, c.lightColour);

    const float lit = (1.0f - std::cos(m)) * 0.5f;
    const float moonUp = Smoothstep(-0.1f, 0.15f, c.moonDirection[1]);
    const float moonLight = 0.14f * Lerp(0.25f, 1.0f, lit) * Lerp(0.35f, 1.0f, moonUp);
    c.lightIntensity = std::max(0.04f, Lerp(1.3f, moonLight, night));

    c.moonVisibility = night * moonUp;
    c.moonPhase = s.moonPhase;
    c.cloudOffset[0] = s.scrollX;
    c.cloudOffset[1] = s.scrollY;
    // The record's C is the water value eased by the block-water flow, its D the pass-through C.
    c.settings[0] = std::max(s.shaderParamB, s.shaderParamC);
    c.settings[1] = s.shaderParamD;
    c.settings[2] = s.shaderParamA;
    c.constant = 1.0f;
    c.quality = s.quality == 0 ? 2.0f : s.quality == 2 ? 6.0f : 4.0f;
    return c;
}

void SkyDayNightConfig::SetDefaults(SkyDayNightConfig& r) {
    r = SkyDayNightConfig{{0, 1, 0}, {0, -1, 0}, 1, {1, 0.97f, 0.9f}, {0.72f, 0.78f, 0.92f}, {1, 0.97f, 0.9f}, 1.3f,
                          {0.16f, 0.4f, 0.78f}, {0.62f, 0.78f, 0.92f}, 1, {0, 0}, 0, 0.2f, {0, 0},
                          {0.42f, 0.22f, 2.4f}, 1, 4};
}

}  // namespace Oskeldar::Quorvane
