#pragma once
// The engine's drawable geometry. A mesh owns its GPU vertex and index buffers, or a
// placement in the shared mesh pages; its vertex layout; CPU copies of positions, texture
// coordinates and indices; its bounds; optionally meshlets, a skin and a dequantisation
// transform. Five uploads: split streams, packed streams, two ready streams, one custom
// interleaved stream and block-array voxel vertices.
//
// No lock: uploads, resets and reads of one mesh must not overlap, and uploads run on the
// main thread (the mesh pages upload through the immediate context). The serial counter
// is the only shared state and is atomic.
#include "graphics/Mesh/MeshBufferArena.h"
#include "graphics/Mesh/MeshTypes.h"
#include "graphics/RenderObjects.h"
#include "graphics/VertexLayout.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Import {
struct ImportedClip;
}

namespace Oskeldar::Quorvane::Graphics {

struct VertexAttributeTriple {
    uint8_t semantic = 0;
    uint8_t format = 0;
    uint8_t components = 0;
};

struct VertexLayoutOverride;

// A model imported and packed for a cook: every stream's bytes one after another, the
// indices as u32 (always) and as u16 (when narrowed to format 2), bounds and counts.
struct CookedMeshData {
    std::vector<VertexAttribute> attributes;
    std::vector<uint8_t> vertexBytes;
    std::vector<uint32_t> indices32;
    std::vector<uint16_t> indices16;
    uint8_t indexFormat = 3;
    Aabb bounds;
    uint32_t vertexCount = 0;
};

// Over-aligned so that every way a mesh is made (the repository's storage, make_unique)
// gets the 64-byte alignment its teardown frees with.
class alignas(64) Mesh {
public:
    // Imports the model and packs it into the recipe (override), the layout, the split
    // layout or the 36-byte vertex; false, with the output untouched, for red-to-position,
    // skinned or empty imports. Defined with the import pipeline (library qv_mesh_source).
    static bool BakeFromSource(const std::string& sourcePath, const std::vector<VertexAttribute>* layout,
                               const VertexLayoutOverride* override, CookedMeshData& out);
    // The first vertex's position (the first Position attribute, Float32 x 3 or more) and
    // the stride of its stream; false when there is none or the bytes are too short.
    static bool LocateCookedPositions(const CookedMeshData& data, const uint8_t*& first, uint32_t& stride);

    // Imports the model (no colours) into the split layout; an import that fails leaves
    // the mesh empty without a message. Defined with the import pipeline
    // (Import/Model/MeshSourceLoad.cpp, library qv_mesh_source).
    void LoadDefault(const std::string& path);
    // A recipe (bindings and all) or a plain layout over the imported streams; false, with
    // the mesh untouched, when the import fails or has no vertices or indices, and when an
    // attribute lies outside stream 0 (only stream 0 is packed). A layout load of a
    // red-to-position source quantises whatever the layout asked for.
    bool PackByRecipe(const std::string& path, const VertexLayoutOverride& recipe);
    bool PackByLayout(const std::string& path, const std::vector<VertexAttribute>& layout);
    // The whole model (LOD as the importer reads it): a skinned one as the 40-byte skinned
    // vertex with 32-bit indices and a new skin holding the skeleton and clips, render
    // bounds inflated by the model's boundsInflate; a static one through UploadStatic. An
    // import that fails leaves the mesh empty without a message.
    void LoadSource(const std::string& path, int lod);
    // Position, normal, uv (floats), four joint bytes, four weights renormalised to 255.
    void SetSkinnedStreams(std::span<const float> positions, std::span<const float> normals,
                           std::span<const float> uvs, std::span<const uint8_t> joints,
                           std::span<const float> weights, std::span<const uint32_t> indices);
    explicit Mesh(const std::string& path);  // a fresh uuid
    Mesh(const std::string& path, uint64_t assetUuid, int lod = 0);
    // An empty attribute list loads the default layout; a failed pack warns and does so.
    Mesh(const std::string& path, uint64_t assetUuid, const VertexLayoutOverride& recipe);
    Mesh(const std::string& path, uint64_t assetUuid, const std::vector<VertexAttribute>& layout);
    // Static model streams: the quantised vertex for red-to-position sources; the split
    // layout when every vertex has a normal and texture coordinates and there are no
    // colours; else the 36-byte interleaved vertex, 16-bit indices up to 65535 vertices.
    void UploadStatic(std::span<const float> positions, std::span<const float> uvs, std::span<const float> normals,
                      std::span<const float> colours, std::span<const uint32_t> indices, bool redToPosition);
    // Positions quantised to their box (4 bytes a vertex, red in w), the transform back to
    // object space, meshlets; a flat axis quantises with half extent 1.
    void UploadNormalizedToBounds(std::span<const float> positions, std::span<const float> colours,
                                  std::span<const uint32_t> indices);

    Mesh();
    explicit Mesh(uint64_t assetUuid);
    ~Mesh();
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    // Positions and normals are 3 floats a vertex, texture coordinates 2; missing normals
    // are (0, 1, 0) and missing texture coordinates (0, 0).
    void SetSplitStreams(std::span<const float> positions, std::span<const float> uvs,
                         std::span<const uint32_t> indices, std::span<const float> normals);
    // Half positions with the material byte as fourth component, octahedral normals; one
    // normal per position is required (a missing one packs as the zero vector).
    void SetPackedStreams(std::span<const float> positions, std::span<const uint32_t> indices,
                          std::span<const float> normals, std::span<const uint8_t> materialIds);
    // Two ready streams (stream 1 may be null when its stride is 0) and indices already in
    // the given format.
    void SetTwoStream(const std::vector<VertexAttribute>& layout, const void* stream0, const void* stream1,
                      uint32_t vertexCount, const void* indexBytes, uint32_t indexCount, uint8_t indexFormat);
    // One ready interleaved stream; index format 0 chooses 16-bit up to 65535 vertices and
    // 32-bit above (the bytes must already be in that width).
    void SetCustomLayout(const std::vector<VertexAttribute>& layout, const void* vertexBytes, uint32_t vertexCount,
                         const void* indexBytes, uint32_t indexCount, uint8_t indexFormat);
    // 8-byte voxel vertices (x, y, z, face code, u, v, layer, the fraction of y in 255ths) with
    // 16-bit indices, 32-bit from 65535 vertices on.
    void addBlockArrayData(std::span<const float> positions, std::span<const float> uvs,
                           std::span<const uint32_t> indices, std::span<const float> normals,
                           std::span<const float> values);

    // A cooked ".qvmesh" image: two streams or more go up as two buffers (every stream from
    // 1 in the second), one as a custom layout; then bounds, submeshes and meshlets. The
    // indices are checked against the vertex count before any upload; 8-bit indices are
    // widened to 16 bits where the device cannot draw them. False with one message.
    bool LoadCookedImage(const uint8_t* bytes, size_t size, std::string& error);
    bool LoadCookedFile(const std::string& path, std::string& error);

    void SetMeshlets(MeshletSet&& set);
    void BuildMeshlets(std::span<const float> positions, std::span<const uint32_t> indices);
    void RefreshMeshletRatio();
    void UpdateRenderBounds();
    void UpdateBounds() {
        RefreshMeshletRatio();
        UpdateRenderBounds();
    }
    void Reset();
    // Quantised positions: `bounds` = the box of the unquantised positions and the local
    // transform maps unit-box coordinates (row vector x M) back to object space.
    void SetNormalizeTransform(const Aabb& box, const float centre[3], const float halfExtent[3]);

    const std::vector<VertexAttribute>& Layout();
    uint32_t IndexCount() const { return indexCount; }
    uint32_t VertexCount() const { return vertexCount; }
    std::shared_ptr<Assets::AssetLife<Mesh>> Life() const { return life; }

    // The record, in its field order.
    uint64_t uuid = 0;
    std::shared_ptr<Assets::AssetLife<Mesh>> life;
    uint32_t uploaded = 0;
    uint32_t explicitLayout = 0;
    RefCntAutoPtr<IBuffer> vertexBuffer0;
    RefCntAutoPtr<IBuffer> indexBuffer;
    RefCntAutoPtr<IBuffer> vertexBuffer1;
    MeshArenaPlacement arenaPlacement;
    uint64_t serial = 0;
    std::vector<float> cpuX, cpuY, cpuZ;
    std::vector<float> cpuUv;
    std::vector<uint32_t> cpuIndices;
    uint32_t vertexCount = 0;
    uint8_t stride0 = 0;
    std::vector<std::vector<uint8_t>> submeshes;  // cooked submesh records, kept as given
    std::unique_ptr<MeshletSet> meshlets;
    float meshletRadiusRatio = 0;
    uint8_t meshletRatioState = 1;  // 1 no meshlets, 0 finite ratio, 2 non-finite
    std::unique_ptr<MeshSkin> skin;
    // The import's animation takes as the source load delivered them; null without any.
    std::shared_ptr<std::vector<Import::ImportedClip>> takes;
    Aabb renderBounds;
    float boundsInflate = 1.25f;
    std::vector<VertexAttributeTriple> attributes;
    std::vector<VertexAttribute> layout;
    uint8_t layoutBuilt = 0;
    Aabb bounds;
    uint32_t resetCount = 0;
    float localTransform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // translation at 12..14
    uint8_t hasLocalTransform = 0;
    uint8_t indexFormat = 0;
    uint32_t indexCount = 0;

private:
    void BeginUpload();
    void ReleaseArena();
    void CreateVertexBuffer(RefCntAutoPtr<IBuffer>& field, const char* name, const void* bytes, uint64_t size);
    void CreateIndexBuffer(const char* name, const void* bytes, uint64_t size);
    void CopyPositionsAndIndices(const std::vector<VertexAttribute>& layout, const void* stream0, uint32_t stride,
                                 const void* indexBytes, uint32_t indexCount, uint8_t indexFormat);
};

// Box of three-float points read with a byte stride: NaN coordinates are skipped per axis,
// infinities count.
Aabb ComputeBounds(const uint8_t* bytes, uint32_t byteStride, uint32_t count);
// Sources whose name carries "RedToPosition" upload with quantised positions.
bool IsRedToPositionSource(const std::string& path);

// The process-wide serial counter's next value (the first handed out is 1).
uint64_t NextMeshSerial();

// Octahedral encoding of a normal into two SNorm16 values.
void EncodeOctahedral(float x, float y, float z, int16_t out[2]);

}  // namespace Oskeldar::Quorvane::Graphics
