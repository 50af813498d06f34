/*
 * Gives the scene loader its small helpers: hooks for configuration blocks, text splitting, a
 * seeded noise table, a fallback material for meshes and audio clip numbers. The fallback is the
 * longest path: ApplyImportedMaterial goes from mesh uuid to mesh path, recorded material uuid,
 * material path, and then parameters and shader, asking an ImportedMaterialSource at each hop. The
 * engine's source answers from the catalogue, the import records and the installed loaders, which
 * it fetches anew whenever it needs one, so loaders installed later take effect. The hook table,
 * the loaders and that source are function-local statics shared by the whole process.
 */
#include "Scene/LoaderSupport.h"

#include <cstring>
#include <map>
#include <random>

#include "Assets/Catalogue.h"
#include "Assets/ImportedMaterial.h"
#include "Assets/MaterialFile.h"
#include "Audio/AudioClip.h"
#include "Ecs/SceneEntityDesc.h"
#include "Host/Log.h"
#include "Host/Startup.h"
#include "Import/Model/MeshMaterialImport.h"
#include "Scene/SceneValues.h"
#include "graphics/Mesh/Mesh.h"

namespace Oskeldar::Quorvane {
namespace {

// The size is spelled out: one more name does not compile until it is raised, while a size above
// the number of names would leave empty entries and make IsKnown accept an empty name.
constexpr std::string_view kKnownBlocks[14] = {
    "AudioConfiguration", "BenchOrbit", "Fishtank2D", "FlatTerrain", "Fog", "ImpactAudio2D", "Msaa",
    "OcclusionProfile", "Physics2D", "PostProcess", "RenderPath", "Script", "VoxelTerrainConfiguration",
    "VoxelTerrainConfigurationArray"};

// The repository's texture lookup, for the shared parameter reader.
class TextureBridge final : public SceneTextureSource {
public:
    // Keeps only a reference, so the source must outlive the bridge; ApplyImportedMaterial builds
    // one on the stack for its four map lookups.
    explicit TextureBridge(ImportedMaterialSource& source) : source_(source) {}
    Texture* TextureByUuid(uint64_t uuid) override { return source_.TextureByUuid(uuid); }

private:
    ImportedMaterialSource& source_;
};

// The catalogue's paths, the imports' own record in each model's sidecar, and the
// installed loaders.
class EngineImports final : public ImportedMaterialSource {
public:
    std::string CataloguePathOf(uint64_t uuid) override { return AssetsRepository::CataloguePathOf(uuid); }
    uint64_t ImportedMaterialUuid(const std::string& meshPath) override {
        return Import::MeshMaterialImport::ReadImportedMaterialUuid(meshPath);
    }
    // The file's properties in their order: kind as written, the four values' bytes, the
    // texture's uuid (a cube map's first face). Read afresh on every call, so an edited
    // file is seen; the record lives until the next call for the same path.
    const ImportedMaterial* MaterialByPath(const std::string& path) override {
        const ImportedMaterialLoaders& l = InstalledImportedMaterialLoaders();
        const MaterialFile* file = l.materialByPath ? l.materialByPath(path) : nullptr;
        // Leaving before materials_ is touched means a failed load adds no entry and does not
        // disturb an earlier record for the path.
        if (file == nullptr) return nullptr;
        // Map nodes stay in place, so a pointer handed out for one path survives loads of other
        // paths. The same record is refilled on a repeat, hence the clear below.
        ImportedMaterial& m = materials_[path];
        m.shader = file->shader;
        m.parameters.clear();
        for (const MaterialProperty& p : file->properties) {
            ImportedMaterialParameter q;
            q.name = p.name;
            q.kind = p.kind;
            // The values are copied as raw bytes, so the build must stop if the two sizes ever
            // differ.
            static_assert(sizeof(q.value) == sizeof(p.values));
            std::memcpy(q.value, p.values.data(), sizeof(q.value));
            // Only kinds 4 and 5 carry a texture uuid; other kinds get 0 whatever the property's
            // texture field holds.
            q.uuid = p.kind == 4 || p.kind == 5 ? p.texture : 0;
            m.parameters.push_back(std::move(q));
        }
        return &m;
    }
    const void* ShaderByPath(const std::string& path) override {
        const ImportedMaterialLoaders& l = InstalledImportedMaterialLoaders();
        return l.shaderByPath ? l.shaderByPath(path) : nullptr;
    }
    Graphics::Texture* TextureByUuid(uint64_t uuid) override {
        const ImportedMaterialLoaders& l = InstalledImportedMaterialLoaders();
        return l.textureByUuid && uuid != 0 ? l.textureByUuid(uuid) : nullptr;
    }

private:
    std::map<std::string, ImportedMaterial> materials_;
};

// Textures the last-resort search for a base colour must pass over; otherwise a material that
// lists its normal map first would show it as its colour.
bool IsMapName(const std::string& name) {
    return name == "normalMap" || name == "metallicRoughnessMap" || name == "occlusionMap" || name == "emissiveMap";
}

}  // namespace

bool SceneConfigBlocks::IsKnown(std::string_view name) {
    for (std::string_view known : kKnownBlocks)
        if (known == name) return true;
    return false;
}

std::unordered_map<std::string, SceneConfigBlocks::Hooks>& SceneConfigBlocks::Handlers() {
    static std::unordered_map<std::string, Hooks> handlers;
    return handlers;
}

// True means that a handler ran, not that it accepted the values, which are passed on unchecked.
bool SceneConfigBlocks::Dispatch(const BlockContext& context) {
    if (context.name == nullptr) return false;
    auto it = Handlers().find(*context.name);
    if (it == Handlers().end() || !it->second.handler) return false;
    it->second.handler(context);
    return true;
}

// The map has no defined order, so a reset must not rely on another having run, nor add or remove
// entries of Handlers while this loop walks it.
void SceneConfigBlocks::ResetAll() {
    for (auto& [name, hooks] : Handlers())
        if (hooks.reset) hooks.reset();
}

// For "a,,b," the pieces are "a", "" and "b": after the last comma start equals the size and the
// loop ends. The pieces are copies, so they outlive the text.
std::vector<std::string> SplitByDelimiter(std::string_view text, char delimiter) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        const size_t at = text.find(delimiter, start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            break;
        }
        pieces.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
    return pieces;
}

void NoisePermutation::Reseed(NoisePermutation& p, int32_t seed) {
    p.seed = seed;
    p.table.assign(512, 0);
    for (uint32_t i = 0; i < 256; ++i) p.table[i] = i;
    std::mt19937 rng(static_cast<uint32_t>(seed));
    constexpr uint32_t M = 0xFFFFFFFFu;
    // Swaps entry i with one at or below it, so after each step the first i + 1 entries are a
    // shuffle of 0..i. The sequence of draws fixes the table for a seed; altering it gives another
    // table for the same seed.
    for (uint32_t i = 1; i < 256; ++i) {
        const uint32_t n = i + 1;
        uint32_t r;
        // Draws again when r falls in the incomplete last group of n values, which would favour
        // small remainders. For i = 2, n is 3 and M % 3 is 0, so only r = 4294967295 is refused;
        // for i = 1, M % 2 equals i, the last group is complete and every draw is accepted.
        do {
            r = static_cast<uint32_t>(rng());
        } while (!(r / n < M / n || M % n == i));
        const uint32_t j = r % n;
        if (j != i) std::swap(p.table[i], p.table[j]);
    }
    // With the repeat, a sum of an entry and an offset up to 255 can index the table without
    // wrapping: 255 + 255 = 510 is below 512.
    for (uint32_t i = 0; i < 256; ++i) p.table[256 + i] = p.table[i];
}

// A preferred name counts only if its first parameter is of the texture kind; otherwise the next
// name is tried. A named texture whose uuid is 0 still ends the search, so the result is 0 even if
// other textures follow.
uint64_t PickBaseColorTexture(const ImportedMaterial& material) {
    auto firstNamed = [&](const char* name) -> const ImportedMaterialParameter* {
        for (const ImportedMaterialParameter& p : material.parameters)
            if (p.name == name) return &p;
        return nullptr;
    };
    for (const char* name : {"baseColorMap", "texSampler"})
        if (const ImportedMaterialParameter* p = firstNamed(name); p && p->kind == kMaterialParameterTexture)
            return p->uuid;
    for (const ImportedMaterialParameter& p : material.parameters)
        if (p.kind == kMaterialParameterTexture && !IsMapName(p.name)) return p.uuid;
    return 0;
}

ImportedMaterialLoaders& InstalledImportedMaterialLoaders() {
    static ImportedMaterialLoaders loaders;
    return loaders;
}

ImportedMaterialSource& EngineImportedMaterials() {
    static EngineImports source;
    return source;
}

void Scene::ApplyImportedMaterial(SceneEntityDesc& desc, ImportedMaterialSource& source) {
    if (!desc.hasMesh || desc.hasMaterial || desc.mesh == nullptr) return;
    const std::string meshPath = source.CataloguePathOf(desc.mesh->uuid);
    if (meshPath.empty()) return;
    const uint64_t materialUuid = source.ImportedMaterialUuid(meshPath);
    if (materialUuid == 0) return;
    const std::string materialPath = source.CataloguePathOf(materialUuid);
    if (materialPath.empty()) return;
    const ImportedMaterial* material = source.MaterialByPath(materialPath);
    if (material == nullptr) return;
    const void* shader = source.ShaderByPath("CoreShaders/" + material->shader + ".shader");
    if (shader == nullptr) return;
    const uint64_t base = PickBaseColorTexture(*material);
    TextureBridge textures(source);
    // Every lookup that can end the fallback is done by now, so an early return leaves the
    // description untouched. A missing texture does not end it: the material is applied with a
    // null texture.
    desc.hasMaterial = true;
    desc.shader = shader;
    desc.shaderName = material->shader;
    desc.texture = base != 0 ? source.TextureByUuid(base) : nullptr;
    desc.materialValue = 0;
    desc.normalMap = MaterialTextureParameter(*material, "normalMap", textures);
    desc.metallicRoughnessMap = MaterialTextureParameter(*material, "metallicRoughnessMap", textures);
    desc.occlusionMap = MaterialTextureParameter(*material, "occlusionMap", textures);
    desc.emissiveMap = MaterialTextureParameter(*material, "emissiveMap", textures);
    // White leaves the colour unchanged when there is no "tint". Only the first such parameter
    // counts, and just its first three floats are taken, so a fourth colour factor would keep its
    // value.
    float tint[3] = {1, 1, 1};
    for (const ImportedMaterialParameter& p : material->parameters)
        if (p.name == "tint") {
            std::memcpy(tint, p.value, sizeof(tint));
            break;
        }
    for (int i = 0; i < 3; ++i) desc.colourFactors[i] = tint[i];
    LogInfo("Scene: mesh '" + meshPath + "' had no -Material:, using imported material '" + materialPath + "'.");
}

// Text that parses to 0 or an empty lookup gives 0 without asking the registry. The cast is
// unchecked, so clipByUuid must return pointers to Audio::AudioClip.
uint32_t ResolveAudioClipId(const std::string& uuidText, const std::function<const void*(uint64_t)>& clipByUuid) {
    const uint64_t uuid = ParseHexU64(uuidText);
    if (uuid == 0 || !clipByUuid) return 0;
    return Audio::AudioClipRegistry::IdFor(static_cast<const Audio::AudioClip*>(clipByUuid(uuid)));
}

}  // namespace Oskeldar::Quorvane
