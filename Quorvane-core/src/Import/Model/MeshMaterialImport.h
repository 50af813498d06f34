#pragma once
// The material side of a model import: the image type of embedded texture bytes, and the
// first-load import of a model's materials and albedo textures into "Assets/Materials" and
// "Assets/Textures" with sidecar uuids, recorded in the model's sidecar.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Import/Model/ImportedModel.h"

namespace Oskeldar::Quorvane::Import {

enum class TextureResolution : int32_t { Unresolved = 0, RawPath = 1, RelativeToSource = 2, BasenameNearSource = 3 };

struct MeshMaterialImport {
    // The MIME type of an image file by its first bytes; empty when no signature matches.
    static std::string SniffImageMime(const uint8_t* bytes, size_t length);
    // A root ("/", "\\") or a drive letter with its separator ("C:/", "c:\\").
    static bool IsAbsolutePath(const std::string& path);

    // Imports the model's materials unless its sidecar names a primary material that the
    // catalogue still finds on disk: one deleted since would leave the model in the wrong
    // colour.
    static void Run(const std::string& modelPath);
    // The sidecar names a primary material, and the catalogue finds no file for it.
    static bool ImportedMaterialGone(const std::string& modelPath);
    static uint64_t ReadImportedMaterialUuid(const std::string& modelPath);
    static bool WriteImportedMaterialKey(const std::string& modelPath, uint64_t uuid);
    static size_t WriteMaterial(const ImportedModel& model, const std::string& sourcePath,
                                std::vector<std::pair<std::string, uint64_t>>& out);
    static uint64_t ImportTexture(const ImportedModel& model, const ImportedMaterial& material,
                                  const ImportedTextureSlot& slot, const std::string& sourcePath);
    static uint64_t ImportEmbeddedImage(const ImportedMaterial& material, const ImportedTextureSlot& slot,
                                        const std::string& sourcePath);
    static std::pair<TextureResolution, std::string> ResolveTexturePath(const std::string& raw,
                                                                        const std::string& relative,
                                                                        const std::string& folder);
    // Only a file stb_image reads a header from is copied; one already inside the project's
    // "Assets" folder is used where it is.
    static bool CopyIntoProject(const std::string& resolved, std::string& assetPath);
    static bool StoreTextureBytes(const std::string& name, const std::vector<uint8_t>& bytes, std::string& assetPath);
    static uint64_t EnsureSidecarUuid(const std::string& assetPath);
    static std::string ExtensionForMime(const std::string& mime);
    static const char* ResolutionName(TextureResolution r);
    static std::string SanitizeName(const std::string& text, const std::string& fallback);
    static std::string MeshBaseName(const std::string& path);
    static std::string JoinPath(const std::string& a, const std::string& b);
    static std::string Basename(const std::string& path);
    static bool FileExists(const std::string& path);
};

// One top-level "key:" line of a sidecar, read without parsing the file.
struct SidecarKeyLine {
    static std::string Read(const std::string& sidecarPath, const std::string& key);
    static std::string ReadUuidOrNew(const std::string& sidecarPath);
};

}  // namespace Oskeldar::Quorvane::Import
