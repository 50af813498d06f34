#pragma once
// The small text assets beside models and textures: material files (a shader name and
// typed properties), a model sidecar's import keys with the import preset they may name,
// the model's animation import block as the import pipeline reads it, and import preset
// files. Readers never fail: a missing file reads as empty text. Stateless; callers own
// their records.
#include "AnimImport.h"
#include "graphics/Mesh/VertexPacking.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {
struct SidecarTree;

struct MaterialProperty {
    std::string name;
    uint8_t kind = 3;  // 0 float, 1 vec2, 2 vec3, 3 color, 4 texture, 5 cubemap
    std::array<float, 4> values{1.0f, 1.0f, 1.0f, 1.0f};
    uint64_t texture = 0;  // kind 4, or the first face of kind 5
    std::array<uint64_t, 6> faces{};

    // "name,kind,data..."; false (the property untouched past what was read) without a
    // name and a kind.
    static bool Parse(const std::string& text, MaterialProperty& out);
    // The six exact words; any other word sets kind 3 and answers false.
    static bool ParseKind(const std::string& word, MaterialProperty& out);
    static std::string ToText(const MaterialProperty& property);
};

struct MaterialFile {
    std::string shader;  // the caller's default stays when the file names none
    std::vector<MaterialProperty> properties;

    void Load(const std::string& path);
    // Through the sidecar writer with line ends kept; true when the write was accepted.
    bool Save(const std::string& path) const;
};

struct ImportSettings {
    std::array<float, 3> importScale{1.0f, 1.0f, 1.0f};
    bool importUseSourceUnits = true;
    uint8_t importWeld = 0;  // 0 always, 1 never, 2 unless the loader indexed the model
    bool importNarrowIndices = true;

    static ImportSettings ApplyKeys(const SidecarTree& tree, ImportSettings settings);
    // Defaults, then the preset the model's sidecar names (as given or beside the model),
    // then the sidecar's own keys.
    static ImportSettings ReadImportPreset(const std::string& modelPath);
    // The sidecar's animation import block; its warnings logged as WARN lines.
    static AnimImportSettings ReadAnimImport(const std::string& modelPath);
};

struct ImportPreset {
    uint64_t uuid = 0;  // set by the repository from the preset's own sidecar
    std::string name;
    Graphics::VertexLayoutOverride vertexLayout;
    ImportSettings settings;

    void Load(const std::string& path);
};

}  // namespace Oskeldar::Quorvane
