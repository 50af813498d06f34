#pragma once
// Configuration records that scene lines fill for systems that read them later (2D
// physics, impact audio, the bench-orbit spawner, the sky pass), with their built-in
// defaults. Field order is the records' contract; the meaning of the unnamed tuning values
// lies with their consumers. Scene loading thread and the engine frame's thread; no locks.
#include "Physics/ImpactAudio2D.h"
#include "Physics/Physics2DConfiguration.h"
#include "Systems/Motion/OrbitalMotionConfig.h"
#include "graphics/SkySettings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {
namespace Systems {

// One BenchOrbit line (copied whole for the near ring).
struct BenchOrbitParams {
    uint32_t count = 0;             // 0: no spawn
    uint32_t meshVariants = 1;      // 0 is taken as 1
    uint32_t materialVariants = 1;  // 0 is taken as 1
    uint32_t classVariants = 1;     // 0 is taken as 1
    uint32_t classBase = 0;         // first class nibble
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    float innerRadius = 60.0f;
    float outerRadius = 120.0f;
    float thickness = 8.0f;         // full height along Y
    float mu = 8000.0f;             // the attractor's strength
    float centreScale = 12.0f;      // also the attractor's minimum radius (at least 4)
    float spin = 1.5f;              // largest angular velocity component
    float centre[3] = {0.0f, 0.0f, 240.0f};
    std::string meshUuid;           // hexadecimal asset uuid; empty: an inline cube
    std::string texturePath;        // empty: the default instance texture
    float scale = 0.8f;
    float lodMin = 0.0f;
    float lodMax = 0.0f;            // 0 and 65504 or more: no upper limit
    uint8_t spawnCentreBody = 1;    // 0 in the near-ring copy
};

// The bench-orbit spawner's list of lines.
namespace BenchOrbitConfigs {
void Clear();
void Add(const BenchOrbitParams& params);
size_t Count();
// Null past the end.
const BenchOrbitParams* Get(size_t index);
}  // namespace BenchOrbitConfigs

// The bench-orbit view record is Systems/Motion/OrbitalMotionConfig.h's.

}  // namespace Systems

// The Fishtank2D entry: one process-wide record and a present flag.
struct Fishtank2DConfig {
    uint32_t count = 0;               // bodies; 0 spawns nothing
    float half = 0.16f;               // half-size of the largest body; <= 0 is read as 0.5
    float interiorHalfWidth = 0.0f;   // <= 0: the spawner chooses the grid
    float floorY = 0.0f;
    std::string textureUuid;          // hexadecimal; empty: no texture

    // Defaults and the present flag cleared.
    static void Reset();
    // A record from the entry's values; a missing or empty value keeps its default, one that
    // is no number keeps it with a WARN.
    static Fishtank2DConfig Parse(const std::vector<std::string>& values);
    static void Set(const Fishtank2DConfig& record);
    // False while no record is present.
    static bool TryGet(Fishtank2DConfig& out);
};


}  // namespace Oskeldar::Quorvane
