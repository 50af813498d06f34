#pragma once
// The small readers that scene configuration and entity lines use on one value text: a
// number, a name id, a texture or a decoded text. A line is its key and the value split at
// commas, pieces unchanged. Readers report failure through their result and never log;
// the line that called them words the warning. Scene loading thread only.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Scene/SceneRecords.h"

namespace Oskeldar::Quorvane {
struct ImportedMaterial;
struct SidecarTree;
namespace Graphics {
struct Texture;
}
using Texture = Graphics::Texture;  // the engine's texture record
struct Shader;
struct Texture2DArray;


// The asset repository's texture lookup by asset uuid.
class SceneTextureSource {
public:
    virtual ~SceneTextureSource() = default;
    virtual Texture* TextureByUuid(uint64_t uuid) = 0;
};

// The shader and texture-array lookups beside it, for the terrain lines.
class SceneAssetSource : public SceneTextureSource {
public:
    virtual Shader* ShaderByUuid(uint64_t uuid) = 0;
    virtual Texture2DArray* TextureArrayByUuid(uint64_t uuid) = 0;
};

namespace Scene {

using ValueList = std::vector<std::string>;

// True when the items of the child under key hold one whose value is exactly text; the
// child is created when missing, as SidecarTree::Child does.
bool ListContains(SidecarTree& node, const std::string& key, std::string_view text);

std::string TextAt(const ValueList& values, size_t i);

enum class FloatStatus : uint8_t { Read, Defaulted, NotANumber };
// The default when i is past the end or the value is empty (Defaulted); a value that is no
// finite float in range gives the default too, as NotANumber, so the line can warn.
float FloatAt(const ValueList& values, size_t i, float fallback, FloatStatus* status = nullptr);
// The one WARN a line logs for a NotANumber value: "-key on 'entity': ..." for an entity
// line, "-key: ..." for a configuration line (entity empty).
void WarnNotANumber(const std::string& key, const std::string& entity, const std::string& value);
// FloatAt that logs WarnNotANumber for a value it could not use.
float FloatAtOrWarn(const ValueList& values, size_t i, float fallback, const std::string& key,
                    const std::string& entity);
// FloatAtOrWarn for a coordinate, direction or colour, where a NaN or an infinity (which
// FloatAt reads) would spread through every transform: such a value keeps the default too,
// with its WARN.
float FiniteFloatAtOrWarn(const ValueList& values, size_t i, float fallback, const std::string& key,
                          const std::string& entity);
// ReadFloat of value i, or the default.
float FloatAtOr(const ValueList& values, size_t i, float fallback);
// None for a missing or empty value and for "0", without asking the source; otherwise the
// texture whose uuid the value gives in hexadecimal.
Texture* TextureAt(const ValueList& values, size_t i, SceneTextureSource& source);

// An asset uuid in hexadecimal after optional blanks; false for "", "0" and non-hex text.
bool ReadAssetUuid(std::string_view text, uint64_t& out);

bool ReadFloat(std::string_view text, float& out);
bool ReadFiniteFloat(std::string_view text, float& out);
bool ReadUnsigned(std::string_view text, uint32_t& out);
// Names compare with A-Z folded and equal length.
bool PhysicsMaterialId(std::string_view name, uint32_t& out);   // 0..8
// Custom names (after the eight built-in ones) are added to config.customSounds as written;
// a name's id is 8 plus its position.
bool ImpactSoundId(std::string_view name, ImpactAudio2DBlock& config, int16_t& out);  // 0..63
bool ParseCsgOp(std::string_view name, uint8_t& out);           // 0..2
bool IsTierDefault(std::string_view text);
bool IsPhysicsBodyKey(std::string_view key);

// The texture of the material's first parameter named exactly `name` ("normalMap",
// "metallicRoughnessMap", "occlusionMap", "emissiveMap"), when that parameter is a texture
// with a uuid; none otherwise, without asking the source.
Texture* MaterialTextureParameter(const ImportedMaterial& material, std::string_view name,
                                  SceneTextureSource& source);

// "%2C" (any case) back to a comma and "%25" to a percent sign; any other "%" stays.
std::string UnescapeValue(std::string_view text);

}  // namespace Scene
}  // namespace Oskeldar::Quorvane
