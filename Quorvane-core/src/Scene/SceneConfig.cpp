#include "Scene/SceneConfig.h"

#include "Host/Log.h"
#include "Scene/SceneValues.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace Oskeldar::Quorvane {
namespace {
float& AppliedGain() {
    static float gain = 1.0f;
    return gain;
}
}  // namespace

SceneAudioSettings& SceneAudioSettings::Storage() {
    static SceneAudioSettings settings;
    return settings;
}

void SceneAudioSettings::Reset() {
    Storage() = SceneAudioSettings{};
    Audio::ApplySceneConfiguration(1.0f);
}

void Audio::ApplySceneConfiguration(float masterGain) {
    // NaN fails both comparisons and would pass a plain clamp; it is silence here.
    AppliedGain() = masterGain > 0.0f ? std::min(masterGain, 4.0f) : 0.0f;
}

float Audio::AppliedSceneGain() { return AppliedGain(); }

void Scene::ParseAudioConfiguration(const std::vector<std::string>& values) {
    float master = FloatAtOr(values, 0, 1.0f);
    if (!(master >= 0.0f)) master = 0.0f;
    const float voicesValue = FloatAtOr(values, 1, 64.0f);
    // Compared before truncating: an infinite or huge value has no integer form.
    const int32_t voices = voicesValue > 0.0f ? (voicesValue >= 64.0f ? 64 : int32_t(voicesValue)) : 0;
    float c = FloatAtOr(values, 2, 343.0f);
    if (!(c > 0.0f)) c = 343.0f;
    float doppler = FloatAtOr(values, 3, 1.0f);
    if (!(doppler >= 0.0f)) doppler = 1.0f;

    SceneAudioSettings& s = SceneAudioSettings::Storage();
    s.masterGain = master;
    s.audibleVoices = voices;
    s.speedOfSound = c;
    s.dopplerFactor = doppler;
    s.setByScene = true;
    Audio::ApplySceneConfiguration(master);

    std::ostringstream line;
    line.imbue(std::locale::classic());
    line << "  AudioConfiguration: master " << master << ", " << voices << " audible voices, c=" << c;
    LogInfo(line.str());
}

FlatTerrainFloor& FlatTerrain::Floor() {
    static FlatTerrainFloor floor;
    return floor;
}

void FlatTerrain::SetFloor(uint8_t enabled, float height) {
    FlatTerrainFloor& f = Floor();
    f.height = std::min(4090.0f, std::max(66.0f, height));
    f.enabled = enabled;
}

}  // namespace Oskeldar::Quorvane
