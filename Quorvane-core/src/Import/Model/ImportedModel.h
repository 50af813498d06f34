#pragma once
// The one record every model loader fills and the import pipeline consumes. Attribute lists
// are parallel, one entry per vertex; a list counts as present only at its exact length.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Import {

struct ImportedSubmesh {
    int32_t firstIndex = 0;
    int32_t indexCount = 0;
    int32_t materialIndex = -1;
};

enum class TextureSource : int32_t { FilePath = 1, EmbeddedBytes = 2 };

struct ImportedTextureSlot {
    std::string slot;
    TextureSource source = TextureSource::FilePath;
    std::string rawPath;
    std::string relativePath;
    std::vector<uint8_t> bytes;
    std::string mime;
    int32_t uvSet = 0;
};

struct ImportedMaterial {
    std::string name;
    float baseColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<ImportedTextureSlot> textures;
};

// Column-major: four columns of four floats, translation in elements 12, 13 and 14. The
// alignment makes a vector of them 64-byte aligned storage.
struct alignas(64) ImportedMatrix {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
static_assert(sizeof(ImportedMatrix) == 64);

struct ImportedVec3 {
    float x = 0, y = 0, z = 0;
};
struct ImportedQuat {
    float x = 0, y = 0, z = 0, w = 1;
};

struct ImportedSkeleton {
    std::vector<std::string> jointNames;
    std::vector<int32_t> parents;
    std::vector<ImportedVec3> restTranslations;
    std::vector<ImportedQuat> restRotations;
    std::vector<ImportedVec3> restScales;
    std::vector<ImportedMatrix> inverseBindMatrices;

    void Clear();
};

struct ImportedClip {
    std::string name;
    std::string takeName;
    float duration = 0;
    float sampleRate = 0;
    uint32_t frameCount = 0;
    float takeDuration = 0;
    float takeSampleRate = 0;
    int32_t takeFrameCount = 0;
    // Joint-major: the key of frame f for joint j is at f + j * frameCount.
    std::vector<ImportedVec3> translations;
    std::vector<ImportedQuat> rotations;
    std::vector<ImportedVec3> scales;
    float bounds[6] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    bool clipFlag = true;
    uint64_t uuid = 0;
};

struct ImportedModel {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> uvs;
    std::vector<float> colors;
    std::vector<uint32_t> indices;
    std::vector<ImportedSubmesh> submeshes;
    std::vector<ImportedMaterial> materials;
    std::vector<float> jointIndices;
    std::vector<float> jointWeights;
    ImportedSkeleton skeleton;
    std::vector<ImportedClip> clips;
    bool indexedBySource = false;
    double unitScale = 1.0;
    bool hasSourceUnits = false;
    std::string sourceDir;

    void Clear();

    size_t VertexCount() const { return positions.size() / 3; }
    size_t TriangleCount() const { return indices.size() / 3; }
    bool HasNormals() const { return normals.size() == 3 * VertexCount(); }
    bool HasUvs() const { return uvs.size() == 2 * VertexCount(); }
    bool HasColors() const { return colors.size() == 4 * VertexCount(); }
    bool HasSkin() const {
        return jointIndices.size() == 4 * VertexCount() && jointWeights.size() == 4 * VertexCount();
    }
    bool IsSkinned() const { return !jointWeights.empty() && !skeleton.parents.empty(); }
};

}  // namespace Oskeldar::Quorvane::Import
