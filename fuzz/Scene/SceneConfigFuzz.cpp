// Outside configuration lines through the two voxel terrain lines, the AudioConfiguration
// line and the Fishtank2D entry: a refused voxel line leaves the active record alone, a stored
// one never has chunk size 0, and the audio settings stay inside their ranges.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Scene/SceneConfig.h"
#include "Scene/SceneRecords.h"
#include "Scene/SceneValues.h"

using namespace Oskeldar::Quorvane;

namespace {
struct NoAssets : SceneAssetSource {
    Texture* TextureByUuid(uint64_t) override { return nullptr; }
    Shader* ShaderByUuid(uint64_t) override { return nullptr; }
    TextureArray* TextureArrayByUuid(uint64_t) override { return nullptr; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int which = data[0] % 4;
    const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> values;
    for (size_t start = 0;;) {
        const size_t comma = raw.find(',', start);
        values.push_back(raw.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (which == 3) {
        const Fishtank2DConfig f = Fishtank2DConfig::Parse(values);
        if (values.size() < 5 && !f.textureUuid.empty()) std::abort();
        return 0;
    }
    if (which == 2) {
        Scene::ParseAudioConfiguration(values);
        const SceneAudioSettings& s = SceneAudioSettings::Storage();
        if (!(s.masterGain >= 0) || s.audibleVoices < 0 || s.audibleVoices > 64 || !(s.speedOfSound > 0) ||
            !(s.dopplerFactor >= 0) || !(Audio::AppliedSceneGain() >= 0 && Audio::AppliedSceneGain() <= 4))
            std::abort();
        return 0;
    }
    NoAssets assets;
    VoxelTerrainConfiguration& active = VoxelTerrainConfiguration::Storage();
    active.chunkSize = 48;
    active.columnRadius = 77;
    Scene::ParseVoxelTerrainConfiguration(values, which == 1, assets);
    if (active.chunkSize == 0) std::abort();
    if (values.size() < 5 && (active.chunkSize != 48 || active.columnRadius != 77)) std::abort();
    return 0;
}
