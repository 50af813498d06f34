#include "Scene/SceneConfig.h"

#include "Audio/AudioHost.h"
#include "Audio/AudioTables.h"
#include "Host/Log.h"
#include "Scene/LinePlace.h"
#include "Scene/SceneValues.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

namespace Oskeldar::Quorvane {

SceneAudioSettings& SceneAudioSettings::Storage() {
    static SceneAudioSettings settings;
    return settings;
}

void SceneAudioSettings::Reset() {
    Storage() = SceneAudioSettings{};
    Audio::SceneVoiceSettings::Storage() = {};
    Audio::ApplySceneConfiguration(1.0f);
}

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
    Audio::SceneVoiceSettings::Storage() = {true, uint32_t(voices), c, doppler};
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

namespace {
constexpr uint8_t kDefaultFaceLayers[VoxelTerrainConfiguration::kBlockKinds][VoxelTerrainConfiguration::kFaces] = {
    {255, 255, 255, 255, 255, 255}, {1, 1, 0, 2, 1, 1}, {2, 2, 2, 2, 2, 2},
    {3, 3, 3, 3, 3, 3},             {4, 4, 4, 4, 4, 4}, {5, 5, 5, 5, 5, 5},
    {7, 7, 6, 6, 7, 7},             {8, 8, 8, 8, 8, 8}, {255, 255, 255, 255, 255, 255},
};

std::mt19937& TerrainRandom() {
    static std::mt19937 engine(5489u);
    return engine;
}

// A decimal integer between optional blanks; the line's blanks after commas are usual.
bool ReadLineInteger(std::string_view text, uint32_t& out) {
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t a = 0, b = text.size();
    while (a < b && blank(text[a])) ++a;
    while (b > a && blank(text[b - 1])) --b;
    return Scene::ReadUnsigned(text.substr(a, b - a), out);
}

Shader* ShaderAt(const std::vector<std::string>& values, size_t i, SceneAssetSource& assets) {
    uint64_t uuid = 0;
    return i < values.size() && Scene::ReadAssetUuid(values[i], uuid) ? assets.ShaderByUuid(uuid) : nullptr;
}

VoxelTerrainConfiguration BuildCommon(Shader* shader, uint8_t columnRadius, uint8_t chunkSize, uint16_t terrainHeight) {
    VoxelTerrainConfiguration c;
    c.shader = shader;
    c.columnRadius = columnRadius;
    c.chunkSize = chunkSize;
    c.terrainHeight = terrainHeight;
    if (chunkSize % 16 != 0) LogWarn(ScenePlace::Placed("Chunk size is not divisable by 16 without residuals."));
    return c;
}
}  // namespace

VoxelTerrainConfiguration VoxelTerrainConfiguration::Build(Shader* shader, Texture* texture, uint8_t columnRadius,
                                                           uint8_t chunkSize, uint16_t terrainHeight) {
    VoxelTerrainConfiguration c = BuildCommon(shader, columnRadius, chunkSize, terrainHeight);
    c.texture = texture;
    return c;
}

VoxelTerrainConfiguration VoxelTerrainConfiguration::BuildArray(Shader* shader, Texture2DArray* textureArray,
                                                                uint8_t columnRadius, uint8_t chunkSize,
                                                                uint16_t terrainHeight) {
    VoxelTerrainConfiguration c = BuildCommon(shader, columnRadius, chunkSize, terrainHeight);
    c.textureArray = textureArray;
    return c;
}

VoxelTerrainConfiguration& VoxelTerrainConfiguration::Storage() {
    static VoxelTerrainConfiguration active;
    return active;
}

void VoxelTerrainConfiguration::ResetDefaults(VoxelTerrainConfiguration& record) {
    std::memcpy(record.faceLayers, kDefaultFaceLayers, sizeof record.faceLayers);
}

bool& VoxelTerrainConfiguration::Declared() {
    static bool declared = false;
    return declared;
}

VoxelTerrainConfiguration* VoxelTerrainConfiguration::Active() { return Declared() ? &Storage() : nullptr; }

std::unordered_set<uint64_t>& VoxelTerrainConfiguration::GeneratedColumns() {
    static std::unordered_set<uint64_t> columns;
    return columns;
}

void Terrain::Voxel::SeedTerrainRandom(uint32_t seed) { TerrainRandom().seed(seed); }
uint32_t Terrain::Voxel::NextTerrainRandom() { return uint32_t(TerrainRandom()()); }

namespace {
Terrain::Voxel::TerrainSeedHook g_terrainSeedHook = nullptr;
}
void Terrain::Voxel::SetTerrainSeedHook(TerrainSeedHook hook) { g_terrainSeedHook = hook; }

std::vector<SceneWaterSource>& WaterSources::List() {
    static std::vector<SceneWaterSource> sources;
    return sources;
}

void Scene::ParseWaterSource(const std::vector<std::string>& values) {
    SceneWaterSource source;
    bool ok = values.size() >= 3;
    for (size_t i = 0; ok && i < 3; ++i) {
        FloatStatus status = FloatStatus::Defaulted;
        source.centre[i] = FloatAt(values, i, 0.0f, &status);
        // An infinite coordinate reads as a float but names no voxel.
        ok = status == FloatStatus::Read && std::isfinite(source.centre[i]);
    }
    FloatStatus status = FloatStatus::Defaulted;
    const float radius = FloatAt(values, 3, source.radius, &status);
    ok = ok && status != FloatStatus::NotANumber;
    if (!ok) {
        std::string raw;
        for (size_t i = 0; i < values.size(); ++i) raw += (i ? "," : "") + values[i];
        LogWarn(ScenePlace::Placed("-VoxelWaterSource: '" + raw + "' is not x, y, z[, radius] -- line ignored"));
        return;
    }
    source.radius = std::clamp(radius, 0.5f, 8.0f);
    WaterSources::List().push_back(source);
    std::ostringstream line;
    line.imbue(std::locale::classic());
    line << "  VoxelWaterSource at (" << source.centre[0] << ", " << source.centre[1] << ", " << source.centre[2]
         << "), radius " << source.radius;
    LogInfo(line.str());
}

void Scene::ParseVoxelTerrainConfiguration(const std::vector<std::string>& values, bool textureArray,
                                           SceneAssetSource& assets) {
    const char* key = textureArray ? "VoxelTerrainConfigurationArray" : "VoxelTerrainConfiguration";
    uint32_t radius = 0, chunk = 0, extent = 0, seed = 5489;
    bool ok = values.size() >= 5 && ReadLineInteger(values[2], radius) && ReadLineInteger(values[3], chunk) &&
              ReadLineInteger(values[4], extent) && (values.size() < 6 || ReadLineInteger(values[5], seed));
    // A chunk size of 0 would pass the multiple-of-16 check and then divide the extent.
    ok = ok && uint8_t(chunk) != 0;
    if (!ok) {
        std::string raw;
        for (size_t i = 0; i < values.size(); ++i) raw += (i ? "," : "") + values[i];
        LogWarn(ScenePlace::Placed(std::string("-") + key + ": '" + raw + "' is malformed -- line ignored"));
        return;
    }
    Shader* shader = ShaderAt(values, 0, assets);
    uint64_t uuid = 0;
    const bool named = ReadAssetUuid(values[1], uuid);
    VoxelTerrainConfiguration& active = VoxelTerrainConfiguration::Storage();
    if (textureArray)
        active = VoxelTerrainConfiguration::BuildArray(shader, named ? assets.TextureArrayByUuid(uuid) : nullptr,
                                                       uint8_t(radius), uint8_t(chunk), uint16_t(extent));
    else
        active = VoxelTerrainConfiguration::Build(shader, named ? assets.TextureByUuid(uuid) : nullptr,
                                                  uint8_t(radius), uint8_t(chunk), uint16_t(extent));
    VoxelTerrainConfiguration::Declared() = true;
    Terrain::Voxel::SeedTerrainRandom(seed);
    if (g_terrainSeedHook) g_terrainSeedHook(int32_t(seed));
}

}  // namespace Oskeldar::Quorvane
