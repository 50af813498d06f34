#pragma once
// FBX files (ASCII or binary) through assimp into an ImportedModel: each static mesh placed by
// the nodes that instance it (their transforms, pivots included), one output vertex per
// triangle corner, Z mirrored (x, y, -z) as the glTF and OBJ loaders give theirs, with the
// winding reversed, runs of faces that share
// a material as submeshes, the scene's materials with their texture references; a scene
// whose meshes carry bones adds the skeleton, four influences per vertex and resampled clips.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Assets/AnimImport.h"
#include "Import/Model/ImportedModel.h"

#include <assimp/matrix4x4.h>

struct aiScene;
struct aiMaterial;
struct aiMesh;
struct aiTexture;
struct aiNode;

namespace Oskeldar::Quorvane::Import {

struct FbxLoader {
    // One output vertex's source: the assimp mesh and the mesh's vertex.
    struct SkinCorner {
        uint32_t mesh = 0;
        uint32_t vertex = 0;
    };
    using JointMap = std::unordered_map<const aiNode*, int32_t>;

    // True when the model holds at least one vertex; a file that cannot be read leaves the
    // model untouched. `settings` null: the defaults (30 Hz, root motion stripped).
    static bool Load(const char* path, ImportedModel& model, int lodLevel,
                     const AnimImportSettings* settings = nullptr);

    static bool ReadSkinnedModel(const aiScene& scene, const std::string& path, const std::vector<SkinCorner>& corners,
                                 ImportedModel& model, const AnimImportSettings* settings);
    // The joints (nodes that some bone names), parents before children, with the mirrored
    // rest poses and inverse bind matrices; false past 256 joints or with none.
    static bool ReadSkin(const aiScene& scene, const std::string& path, float translationFactor,
                         ImportedSkeleton& skeleton, std::vector<const aiNode*>& joints, JointMap& nodeToJoint);
    static void CollectJoints(const aiNode* node, int32_t parent, const std::unordered_set<std::string>& boneNames,
                              std::vector<const aiNode*>& joints, std::vector<int32_t>& parents);
    // Four joint bytes and weights per corner, renormalised.
    static void ReadSkinWeights(const aiScene& scene, const std::string& path, const std::vector<SkinCorner>& corners,
                                const JointMap& nodeToJoint, std::vector<uint8_t>& jointBytes,
                                std::vector<float>& weights);
    static void SampleClips(const aiScene& scene, const std::vector<const aiNode*>& joints, float translationFactor,
                            std::vector<ImportedClip>& clips, const AnimImportSettings* settings);
    // A take's frames cut to the settings' entry of its sanitised name (frame count and
    // duration); the first kept frame, 0 when nothing is cut.
    static uint32_t CutToClipEntry(const AnimImportSettings& settings, float rate, ImportedClip& clip);
    static void StripRootMotion(const AnimImportSettings& settings, const ImportedSkeleton& skeleton,
                                std::vector<ImportedClip>& clips);
    static void ApplyClipFlags(const AnimImportSettings& settings, std::vector<ImportedClip>& clips);
    static void CheckTakeNames(const std::string& path, const std::vector<ImportedClip>& clips);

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
    // The node's transform in the scene: its own after those of its parents.
    static aiMatrix4x4 WorldOf(const aiNode* node);
    static std::string ToString(const char* text);
};

}  // namespace Oskeldar::Quorvane::Import
