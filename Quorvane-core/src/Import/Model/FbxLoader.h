#pragma once
// FBX files (ASCII or binary) through assimp into an ImportedModel: one output vertex per
// triangle corner, X mirrored (-x, y, z) with the winding reversed, runs of faces that share
// a material as submeshes, the scene's materials with their texture references.
#include <string>
#include <vector>

#include "Import/Model/ImportedModel.h"

struct aiScene;
struct aiMaterial;
struct aiMesh;
struct aiTexture;

namespace Oskeldar::Quorvane::Import {

struct FbxLoader {
    // True when the model holds at least one vertex; a file that cannot be read leaves the
    // model untouched.
    static bool Load(const char* path, ImportedModel& model, int lodLevel);

    static ImportedMaterial ReadMaterialSlots(const aiScene& scene, const aiMaterial& material);
    // One texture of `material` of the given assimp type into a slot of `out`; false when it
    // gives none.
    static bool ReadTextureSlot(const aiScene& scene, ImportedMaterial& out, const char* slot,
                                const aiMaterial& material, int textureType);
    // The slot from a texture's paths and embedded bytes (`declaredMime` when the bytes are
    // of no known type); appended to `out.textures` when it survives.
    static bool FillTextureSlot(const std::string& slot, const std::string& rawPath, const std::string& relativePath,
                                const uint8_t* bytes, size_t byteCount, const std::string& declaredMime,
                                ImportedMaterial& out);
    // The names of the nodes that instance a mesh.
    static bool IsShadowOrOccluderMesh(const std::vector<std::string>& nodeNames);
    static int LodLevelOf(const std::vector<std::string>& nodeNames);
    static std::string DirectoryOf(const std::string& path);
    static std::string ToString(const char* text);
};

}  // namespace Oskeldar::Quorvane::Import
