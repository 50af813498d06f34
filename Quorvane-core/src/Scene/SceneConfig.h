#pragma once
// Process-wide settings a scene's configuration lines set: the audio settings (with the
// gain handed to the audio engine) and the flat-terrain floor. Each record is created on
// first use and lives until exit; a scene load puts it back to its defaults before it
// reads the lines. Written by the scene loader on the engine frame's thread; no locks.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "Audio/AudioHost.h"  // Audio::ApplySceneConfiguration, which the scene lines call

namespace Oskeldar::Quorvane {
class SceneAssetSource;
struct Shader;
namespace Graphics {
struct Texture;
}
using Texture = Graphics::Texture;  // the engine's texture record
struct Texture2DArray;

struct SceneAudioSettings {
    float masterGain = 1.0f;     // never negative
    int32_t audibleVoices = 64;  // 0..64
    float speedOfSound = 343.0f; // metres per second, above 0
    float dopplerFactor = 1.0f;  // 0 turns Doppler off; never negative
    bool setByScene = false;

    static SceneAudioSettings& Storage();
    // Defaults, not set by scene, and gain 1 handed to the audio engine.
    static void Reset();
};

namespace Scene {
// The AudioConfiguration line: master gain, audible voices, speed of sound, Doppler factor;
// a missing or unreadable value keeps its default silently. Logs one INFO line.
void ParseAudioConfiguration(const std::vector<std::string>& values);
}  // namespace Scene

struct FlatTerrainFloor {
    float height = 0.0f;  // 66..4090 once set
    uint8_t enabled = 0;
};

namespace FlatTerrain {
FlatTerrainFloor& Floor();
// Stores min(4090, max(66, height)) and the flag.
void SetFloor(uint8_t enabled, float height);
}  // namespace FlatTerrain

// A point of the voxel terrain that keeps water coming: the water flow pours a ball of the
// radius there on every tick, as a pour does, so that water runs from it unattended.
struct SceneWaterSource {
    float centre[3] = {};
    float radius = 1.5f;
};

namespace WaterSources {
// The scene's sources (a scene's configs hold one line of a name: one source); emptied at
// every scene load.
std::vector<SceneWaterSource>& List();
}  // namespace WaterSources

// The voxel terrain's configuration; the terrain systems treat it as absent until a
// scene declares it.
struct VoxelTerrainConfiguration {
    static constexpr int kBlockKinds = 9;
    static constexpr int kFaces = 6;
    Shader* shader = nullptr;
    Texture* texture = nullptr;            // exactly one of texture and textureArray is set
    Texture2DArray* textureArray = nullptr;
    uint8_t faceLayers[kBlockKinds][kFaces]{};  // 255: no layer
    uint16_t terrainHeight = 256;  // voxels; divided by the chunk size, the chunk layers
    uint8_t columnRadius = 4;      // chunks
    uint8_t chunkSize = 32;        // voxels, a multiple of 16 expected; never 0
    int32_t viewRadius = 448;      // voxels
    int32_t unloadMargin = 3;      // chunks beyond the view radius
    int32_t maxSpawnsPerTick = 128;
    int32_t maxColumnsPerTick = 96;
    int32_t maxUnloadsPerTick = 48;

    VoxelTerrainConfiguration() { ResetDefaults(*this); }

    static VoxelTerrainConfiguration Build(Shader* shader, Texture* texture, uint8_t columnRadius,
                                           uint8_t chunkSize, uint16_t terrainHeight);
    static VoxelTerrainConfiguration BuildArray(Shader* shader, Texture2DArray* textureArray, uint8_t columnRadius,
                                                uint8_t chunkSize, uint16_t terrainHeight);
    static VoxelTerrainConfiguration& Storage();
    // Writes the default face layer table.
    static void ResetDefaults(VoxelTerrainConfiguration& record);
    static bool& Declared();
    // The scene's configuration while it declares one, else null.
    static VoxelTerrainConfiguration* Active();
    // Keys of the terrain columns generated so far (grid_x in the high 32 bits, grid_z low):
    // the spawner inserts each column once; the horizon rebuilds when the count grows.
    static std::unordered_set<uint64_t>& GeneratedColumns();
};

namespace Terrain::Voxel {
// Creates the terrain generator (MT19937, seed 5489) on first use, then re-seeds it.
void SeedTerrainRandom(uint32_t seed);
uint32_t NextTerrainRandom();
// The terrain noise sits above the scene layer; it installs this to be re-seeded with the
// configuration line's seed. Null calls nothing.
using TerrainSeedHook = void (*)(int32_t seed);
void SetTerrainSeedHook(TerrainSeedHook hook);
}  // namespace Terrain::Voxel

namespace Scene {
// VoxelTerrainConfiguration / VoxelTerrainConfigurationArray: shader, texture (or texture
// array), column radius, chunk size, terrain height[, seed]. A line short of five values,
// with a non-integer at positions 2 to 5 or a chunk size whose low 8 bits are 0 is refused
// with a WARN and the previous configuration stays.
void ParseVoxelTerrainConfiguration(const std::vector<std::string>& values, bool textureArray,
                                    SceneAssetSource& assets);
// VoxelWaterSource: x, y, z[, radius]: adds the source. A line short of three values or
// with a value that is no finite number is refused with a WARN; a radius out of 0.5..8
// is clamped.
void ParseWaterSource(const std::vector<std::string>& values);
}  // namespace Scene

}  // namespace Oskeldar::Quorvane
