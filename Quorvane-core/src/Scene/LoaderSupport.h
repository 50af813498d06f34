#pragma once
// Pieces of the scene loader that stand on their own: the configuration block names the
// loader reads itself and the hook table for any other name, the comma splitter, the
// noise permutation reseed, the imported-material fallback for mesh entities without a
// material (with its base colour choice) and the audio clip resolver of the impact-audio
// block. Scene loading thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Scene/ImportedMaterialLoaders.h"

namespace Oskeldar::Quorvane {
struct ImportedMaterial;
struct SceneEntityDesc;
namespace Graphics {
struct Texture;
}

namespace SceneConfigBlocks {
struct BlockContext {
    const std::string* name = nullptr;
    const std::vector<std::string>* values = nullptr;  // the value split at commas
};
struct Hooks {
    std::function<void(const BlockContext&)> handler;
    std::function<void()> reset;
};
// Exactly the 14 names the loader parses itself, case-sensitive.
bool IsKnown(std::string_view name);
// Name to hooks; the engine registers none.
std::unordered_map<std::string, Hooks>& Handlers();
// False when the name has no entry or its handler is empty.
bool Dispatch(const BlockContext& context);
void ResetAll();
}  // namespace SceneConfigBlocks

// Pieces up to each delimiter: consecutive delimiters give empty pieces, one at the very
// end adds none, an empty text gives none.
std::vector<std::string> SplitByDelimiter(std::string_view text, char delimiter);

struct NoisePermutation {
    std::vector<uint32_t> table;  // 512 entries; 256..511 repeat 0..255
    int32_t seed = 0;
    // Entries 0..255 shuffled with MT19937 seeded with the seed (one draw per i from 1 to
    // 255, j uniform in 0..i by rejection), then copied into 256..511.
    static void Reseed(NoisePermutation& permutation, int32_t seed);
};

// The uuid of the material's base colour texture: "baseColorMap", else "texSampler", else
// the first texture that is none of the four maps; 0 when there is none.
uint64_t PickBaseColorTexture(const ImportedMaterial& material);

// What the imported-material fallback asks the asset repository and the import records.
class ImportedMaterialSource {
public:
    virtual ~ImportedMaterialSource() = default;
    virtual std::string CataloguePathOf(uint64_t uuid) = 0;                // empty: not catalogued
    virtual uint64_t ImportedMaterialUuid(const std::string& meshPath) = 0;  // 0: none recorded
    virtual const ImportedMaterial* MaterialByPath(const std::string& path) = 0;
    virtual const void* ShaderByPath(const std::string& path) = 0;
    virtual Graphics::Texture* TextureByUuid(uint64_t uuid) = 0;
};

// The engine's source: mesh and material paths from the asset catalogue, the material a
// model's import recorded from its sidecar, and the material file, shader and textures
// through the installed loaders (a material file's properties as its parameters).
ImportedMaterialSource& EngineImportedMaterials();

namespace Scene {
// A mesh entity without a material takes the one its import recorded; stops silently at
// the first missing piece. Logs "Scene: mesh '...' had no -Material:, using imported
// material '...'." when it fills the description.
void ApplyImportedMaterial(SceneEntityDesc& desc, ImportedMaterialSource& source);
}  // namespace Scene

// The clip (an `Audio::AudioClip`) whose hexadecimal uuid the text gives, numbered by the
// one clip registry (`Audio::AudioClipRegistry`); 0 for none.
uint32_t ResolveAudioClipId(const std::string& uuidText, const std::function<const void*(uint64_t)>& clipByUuid);

}  // namespace Oskeldar::Quorvane
