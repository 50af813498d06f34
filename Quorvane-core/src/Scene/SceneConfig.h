#pragma once
// Process-wide settings a scene's configuration lines set: the audio settings (with the
// gain handed to the audio engine) and the flat-terrain floor. Each record is created on
// first use and lives until exit; a scene load puts it back to its defaults before it
// reads the lines. Written by the scene loader on the engine frame's thread; no locks.
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {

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

namespace Audio {
// The scene's master gain for the audio engine, limited to [0, 4].
void ApplySceneConfiguration(float masterGain);
float AppliedSceneGain();
}  // namespace Audio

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

}  // namespace Oskeldar::Quorvane
