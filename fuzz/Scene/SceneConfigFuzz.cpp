// Outside configuration lines through the two voxel terrain lines, the AudioConfiguration
// line and the Fishtank2D entry: a refused voxel line leaves the active record alone, a stored
// one never has chunk size 0, and the audio settings stay inside their ranges. Then the
// PostProcess, ImpactAudio2D, 2D body and joint readers with the ranges their records
// promise, and each of the fourteen configuration lines as the loader applies it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Assets/Sidecar.h"
#include "Scene/ConfigLines.h"
#include "Scene/LoaderSupport.h"
#include "Scene/SceneConfig.h"
#include "Scene/SceneRecords.h"
#include "Scene/SceneValues.h"

using namespace Oskeldar::Quorvane;

namespace {
// Each lookup misses, so the readers run as they would for a scene whose assets cannot be found.
struct NoAssets : SceneAssetSource {
    Texture* TextureByUuid(uint64_t) override { return nullptr; }
    Shader* ShaderByUuid(uint64_t) override { return nullptr; }
    Texture2DArray* TextureArrayByUuid(uint64_t) override { return nullptr; }
};

// The sample-count outcomes by the request's own rules, without a device.
struct FuzzEnv final : SceneConfigEnv {
    NoAssets assets;
    int clip = 0;
    // Depends on the count alone: 1 and 4 give 258, 8 gives 259, and every other count gives 256.
    uint32_t RequestMsaa(uint32_t count) override {
        if (count != 1 && count != 4 && count != 8) return 256;
        return 257 + count % 3;
    }
    uint32_t EffectiveMsaa() override { return 1; }
    // Holds the range check for both routes to these settings: the direct parse in the entry point
    // and a PostProcess line sent through ApplyConfigLine. The float tests are written as negated
    // ranges so that NaN fails them too.
    void ApplyPostProcess(const PostProcessSettings& s) override {
        if (s.tonemap > 4 || s.ssao > 5 || s.aoTechnique > 2 || s.ssaoHalfRes > 2 || s.aa > 4 ||
            (s.ssaoDenoise > 3 && s.ssaoDenoise != 255) || !(s.ev >= -16 && s.ev <= 16) ||
            !(s.lutBlend >= 0 && s.lutBlend <= 1))
            std::abort();
    }
    // Odd uuids find a clip and even ones do not, which lets the input choose either outcome. The
    // pointer is only a non-null address, not a real clip.
    const void* AudioClipByUuid(uint64_t uuid) override { return uuid & 1 ? &clip : nullptr; }
    SceneAssetSource& Assets() override { return assets; }
};

// The first byte after the selector picks an entry modulo 14, so a change in the length of this
// list must be matched there.
const char* const kConfigNames[] = {"AudioConfiguration", "BenchOrbit", "Fishtank2D", "FlatTerrain", "Fog",
                                    "ImpactAudio2D", "Msaa", "OcclusionProfile", "Physics2D", "PostProcess",
                                    "RenderPath", "Script", "VoxelTerrainConfiguration",
                                    "VoxelTerrainConfigurationArray"};
const char* const kBodyKeys[] = {"Collider2D", "PhysicsBody2D", "PhysicsMaterialOverride2D"};

bool Finite(float v) { return std::isfinite(v); }
}  // namespace

// The first byte modulo 16 picks the reader: 0 and 1 the voxel lines, 2 audio, 3 Fishtank2D, 4
// PostProcess, 5 ImpactAudio2D, 6 to 8 the body keys, 9 joints, and 10 to 15 a whole configuration
// line. The remaining bytes are the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int which = data[0] % 16;
    const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> values;
    // Empty pieces are kept, so values has at least one entry: an empty text gives one empty
    // string, and "1,,2" gives three pieces.
    for (size_t start = 0;;) {
        const size_t comma = raw.find(',', start);
        values.push_back(raw.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    FuzzEnv env;
    if (which == 4) {
        env.ApplyPostProcess(Scene::ParsePostProcess(values));
        return 0;
    }
    if (which == 5) {
        ImpactAudio2DBlock config;
        // The second round parses the same values into a record that is already filled, so the
        // limits must also hold when a line is repeated.
        for (int round = 0; round < 2; ++round) Scene::ParseImpactAudio2D(values, config);
        if (!(config.minSpeed > 0 && config.minSpeed < config.fullSpeed) || config.customSounds.size() > 56)
            std::abort();
        for (const auto& p : config.materialPairs)
            if (p.materialA < 0 || p.materialA > 31 || p.materialB < 0 || p.materialB > 31) std::abort();
        return 0;
    }
    // The subtraction maps 6, 7 and 8 onto the three entries of kBodyKeys.
    if (which >= 6 && which <= 8) {
        Body2DSpec spec;
        Scene::Parse2DBodies(kBodyKeys[which - 6], values, spec, "fuzz");
        if (spec.material >= 32 || spec.shape > 1 || !(spec.linearDamping >= 0) || !(spec.angularDamping >= 0) ||
            !Finite(spec.gravityScale))
            std::abort();
        return 0;
    }
    if (which == 9) {
        Joint2DSpec spec;
        if (Scene::ParseJoint2D(values, spec)) {
            for (float v : {spec.rest, spec.stiffness, spec.damping, spec.breakValue})
                if (!(v >= 0) || !Finite(v)) std::abort();
            if (spec.partner.empty() || spec.kind > 2) std::abort();
        }
        return 0;
    }
    // The text spends its first byte on the name, so an empty one has to leave before raw[0] picks
    // it.
    if (which >= 10) {
        if (raw.empty()) return 0;
        const std::string name = kConfigNames[uint8_t(raw[0]) % 14];
        SidecarTree node;
        node.value = raw.substr(1);
        for (const std::string& v : SplitByDelimiter(node.value, ';')) node.items.emplace_back().value = v;
        Scene::ApplyConfigLine(name, node, env);
        // These records are shared storage, not part of env, so the ranges are checked after each
        // line, whichever name was applied.
        const Physics2DConfiguration& p = Physics2DConfiguration::Storage();
        if (!(p.maxSubstepSeconds > 0) || p.substepsPerFrame == 0 || p.solverIterations == 0 || p.colourSweepIterations == 0 ||
            p.supportPass > 1 || !Finite(p.gatherCellSize) || !Finite(p.gatherOriginX) || !Finite(p.gatherOriginY))
            std::abort();
        if (VoxelTerrainConfiguration::Storage().chunkSize == 0) std::abort();
        return 0;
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
    // The storage outlives a single input, so known values are written first. With fewer than five
    // values the line must be refused, and 48 and 77 must still be there afterwards.
    VoxelTerrainConfiguration& active = VoxelTerrainConfiguration::Storage();
    active.chunkSize = 48;
    active.columnRadius = 77;
    Scene::ParseVoxelTerrainConfiguration(values, which == 1, assets);
    if (active.chunkSize == 0) std::abort();
    if (values.size() < 5 && (active.chunkSize != 48 || active.columnRadius != 77)) std::abort();
    return 0;
}
