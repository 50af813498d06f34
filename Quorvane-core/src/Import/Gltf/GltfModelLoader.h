#pragma once
// The runtime glTF loader: the bytes of one self-contained glTF 2.0 file (a GLB, or JSON
// whose buffers are base64 data URIs) into flat vertex streams, indices, primitives,
// nodes, materials, image byte ranges and keyframes, under caller caps. It reads no file
// and decodes no image; every offset, size, alignment and float is checked before use.
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Import {

// The caps of one load; the last two fields are the texture decode's, not the loader's.
struct UiModelLimits {
    uint32_t MaxVertices = 2000000;
    uint32_t MaxIndices = 6000000;
    uint32_t MaxPrimitives = 4096;
    uint32_t MaxNodes = 4096;
    uint32_t MaxMaterials = 1024;
    uint32_t MaxImages = 256;
    uint32_t MaxChannels = 16384;
    uint32_t MaxKeyFloats = 8000000;
    uint32_t TextureSideCap = 2048;
    uint64_t TexelBudget = 67108864;
};

struct UiModelNode {
    int32_t Parent = -1;
    int32_t Mesh = -1;
    float Translation[3] = {0, 0, 0};
    float Rotation[4] = {0, 0, 0, 1};
    float Scale[3] = {1, 1, 1};
    // Row vectors, translation in the last row: the glTF column-major array read row by row.
    float Matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    uint8_t HasMatrix = 0;
    uint8_t InScene = 0;
};

struct UiModelClip {
    std::string Name;
    uint32_t FirstChannel = 0, ChannelCount = 0;
    float Duration = 0;
};

struct UiModelChannel {
    uint32_t Node = 0;
    uint8_t Path = 0;           // 0 translation, 1 rotation, 2 scale
    uint8_t Interpolation = 1;  // 0 step, 1 linear, 2 cubic spline
    uint32_t FirstKey = 0, KeyCount = 0, FirstValue = 0;
};

struct GltfModelPrimitive {
    uint32_t FirstVertex = 0, VertexCount = 0, FirstIndex = 0, IndexCount = 0;
    int32_t Material = -1;
};

struct GltfModelMesh {
    uint32_t FirstPrimitive = 0, PrimitiveCount = 0;
};

struct GltfModelMaterial {
    float BaseColor[4] = {1, 1, 1, 1};
    float Emissive[3] = {0, 0, 0};
    float Metallic = 1, Roughness = 1, NormalScale = 1, OcclusionStrength = 1, AlphaCutoff = 0.5f;
    uint8_t AlphaMode = 0;  // 0 opaque, 1 mask, 2 blend
    uint8_t DoubleSided = 0, Unlit = 0;
    // Base colour, metallic-roughness, normal, occlusion, emissive; -1 none.
    int32_t Images[5] = {-1, -1, -1, -1, -1};
};

inline constexpr uint64_t kImageToEnd = ~uint64_t(0);

// Either Bytes holds the image file, or it lies at Offset for Size bytes of the input.
struct GltfModelImage {
    uint64_t Offset = 0, Size = 0;
    std::vector<uint8_t> Bytes;
};

struct GltfModelResult {
    std::vector<float> Positions, Normals, Uvs;
    std::vector<uint8_t> Colors;  // empty when no primitive has vertex colours
    std::vector<uint32_t> Indices;  // relative to the primitive's first vertex
    std::vector<GltfModelPrimitive> Primitives;
    std::vector<GltfModelMesh> Meshes;
    std::vector<UiModelNode> Nodes;  // parents first
    std::vector<GltfModelMaterial> Materials;
    std::vector<GltfModelImage> Images;
    std::vector<UiModelClip> Clips;
    std::vector<UiModelChannel> Channels;
    std::vector<float> KeyTimes, KeyValues;
    uint32_t SkinnedMeshNodes = 0;
    uint32_t MorphTargetMeshes = 0;
};

namespace GltfModelLoader {

// False: one message in error and an empty result.
bool Load(const uint8_t* bytes, size_t size, const UiModelLimits& limits, GltfModelResult& model, std::string& error);

// Decoded size of a base64 payload of `length` characters ending at `end`.
uint64_t Base64Size(const char* payload, size_t length);

// File-system requests the parsing layer made (each refused); never above 0 unless a path leaks.
uint64_t FileRequests();

}  // namespace GltfModelLoader

}  // namespace Oskeldar::Quorvane::Import
