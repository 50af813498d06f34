#pragma once
// An imported UI model (vertices packed for the GPU, primitives with local boxes,
// materials with decoded RGBA8 textures, nodes, clips and keys), its import from glTF
// bytes, and what an element needs to draw it: the pose at a clip time, the orbit
// camera and the sorted draw items. Row vectors: p * M, translation in the last row.
#include "Import/Gltf/GltfModelLoader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

using Import::UiModelChannel;
using Import::UiModelClip;
using Import::UiModelLimits;
using Import::UiModelNode;

struct UiModelVertex {
    float Position[3];
    int16_t Normal[3];
    uint16_t Pad;
    float Uv[2];
    uint8_t Color[4];
};
static_assert(sizeof(UiModelVertex) == 32, "the GPU vertex is 32 bytes");

struct UiModelPrimitive {
    uint32_t FirstIndex = 0, IndexCount = 0, FirstVertex = 0, VertexCount = 0;
    uint32_t Material = 0;
    float Min[3] = {3e38f, 3e38f, 3e38f};
    float Max[3] = {-3e38f, -3e38f, -3e38f};
};

struct UiModelMaterial {
    float BaseColor[4] = {1, 1, 1, 1};
    float Emissive[3] = {0, 0, 0};
    float Metallic = 1, Roughness = 1, NormalScale = 1, OcclusionStrength = 1, AlphaCutoff = 0.5f;
    uint8_t AlphaMode = 0, DoubleSided = 0, Unlit = 0;
    int32_t Images[5] = {-1, -1, -1, -1, -1};
    int32_t Textures[5] = {-1, -1, -1, -1, -1};
};

struct AlignedFree {
    void operator()(uint8_t* p) const;
};

struct UiModelTexture {
    uint32_t Image = 0, Width = 0, Height = 0, RowStride = 0;
    uint64_t PixelOffset = 0;
    uint8_t Srgb = 0;
    std::unique_ptr<uint8_t[], AlignedFree> Pixels;  // RGBA8 straight alpha, 64-byte aligned
    uint64_t PixelBytes = 0;
};

struct UiModelMeshRange {
    uint32_t FirstPrimitive = 0, PrimitiveCount = 0;
};

// World matrices, one 16-float row-major matrix per node, 64-byte aligned.
struct UiModelMatrices {
    struct alignas(64) Matrix {
        float M[16];
    };
    std::vector<Matrix> Items;
};

struct UiModelPose {
    std::vector<float> Trs;  // per node: translation 3, rotation 4, scale 3
    std::vector<uint8_t> Animated;
};

struct UiModelCamera {
    float View[16], Projection[16], ViewProjection[16];
    float Eye[3], Target[3], Right[3], Up[3];
    float Radius, Distance, Near, Far;

    static void Compute(UiModelCamera& out, const float boundsMin[3], const float boundsMax[3], float aspect, float yaw,
                        float pitch, float zoom);
};

struct UiModelDrawItem {
    uint32_t FirstIndex = 0, IndexCount = 0, FirstVertex = 0, Material = 0, Node = 0;
    uint8_t Blend = 0, Mirrored = 0;
    float Depth = 0;
};

struct UiModelDrawItems {
    std::vector<UiModelDrawItem> Items;
    uint32_t OpaqueCount = 0, TriangleCount = 0;
};

struct UiModelOrbit {
    float Yaw = 0, Pitch = 0, Zoom = 1;
};

UiModelOrbit ClampOrbit(UiModelOrbit orbit);

struct UiModelData {
    std::vector<UiModelVertex> Vertices;
    std::vector<uint16_t> Indices16;
    std::vector<uint32_t> Indices32;
    std::vector<UiModelPrimitive> Primitives;
    std::vector<UiModelMeshRange> Meshes;
    std::vector<UiModelMaterial> Materials;  // the default material last
    std::vector<UiModelTexture> Textures;
    std::vector<UiModelNode> Nodes;  // parents first
    std::vector<UiModelClip> Clips;
    std::vector<UiModelChannel> Channels;
    std::vector<float> KeyTimes, KeyValues;
    float BoundsMin[3] = {3e38f, 3e38f, 3e38f};
    float BoundsMax[3] = {-3e38f, -3e38f, -3e38f};
    uint32_t VertexCount = 0, IndexCount = 0, SkinnedMeshNodes = 0, MorphWeightMeshes = 0, FailedTextures = 0;

    // clip -1: the rest pose. No looping: times outside a channel's keys hold its ends.
    void EvaluatePose(int32_t clip, float time, UiModelPose& pose, UiModelMatrices& world) const;
    void BuildDrawItems(const UiModelMatrices& world, const float view[16], UiModelDrawItems& out) const;
};

// Channel sampling: out receives 3 floats (translation, scale) or 4 (rotation, normalised).
void SampleChannel(const UiModelChannel& channel, const float* keyTimes, size_t keyTimeCount, const float* keyValues,
                   size_t keyValueCount, float time, float* out);
void InterpolateChannel(const UiModelChannel& channel, const float* block0, const float* block1, int components,
                        float dt, float u, float* out);
void HermiteSpline(const float* block0, const float* block1, int components, float dt, float u, float* out);

namespace UiModelImport {

bool Import(const uint8_t* bytes, size_t size, const UiModelLimits& limits, UiModelData& model, std::string& error);

void PackVertices(const Import::GltfModelResult& in, UiModelData& model);
void CopyIndices(const Import::GltfModelResult& in, UiModelData& model);
void BuildPrimitives(const Import::GltfModelResult& in, UiModelData& model);
void LoadMaterials(const Import::GltfModelResult& in, const uint8_t* bytes, size_t size, uint32_t sideCap,
                   uint64_t texelBudget, UiModelData& model);
// budget is lowered by the texels of a decoded texture; a refusal costs nothing.
bool DecodeTexture(const uint8_t* bytes, size_t size, uint32_t sideCap, uint64_t& budget, UiModelTexture& texture);
void SceneBounds(UiModelData& model, const UiModelMatrices& world);

}  // namespace UiModelImport

}  // namespace Oskeldar::Quorvane::Ui
