#pragma once
// The draw operations the sorted-submission and UI renderers share: the three per-frame
// streams (instance records, texture slots, indirect commands), the predicates that say
// which pipeline family may draw, the binding of a batch for instanced drawing, the
// instanced and indirect draws, and the per-material path (one bind per batch, one draw
// per instance with a 128-byte per-draw block). Main thread only: everything goes through
// the immediate context.
#include <cstdint>

namespace Oskeldar::Quorvane::Graphics {
class Mesh;
class IBuffer;
class IDeviceContext;
class IPipelineState;
class IShaderResourceBinding;
class ITextureView;
struct Texture;
enum class PipelineType : int32_t;
}  // namespace Oskeldar::Quorvane::Graphics

namespace Oskeldar::Quorvane::Rendering {

// What a renderer passes for one batch. `shader` is the material's shader name (null
// without a shader); `arrayView` the view of a 2D texture array (block terrain).
struct RunMaterial {
    const char* shader = nullptr;
    Graphics::Texture* albedo = nullptr;
    Graphics::ITextureView* arrayView = nullptr;
    uint32_t materialId = 0;
    float colour[4] = {1, 1, 1, 1};
    Graphics::Texture* normalMap = nullptr;
    Graphics::Texture* metallicRoughnessMap = nullptr;
    Graphics::Texture* occlusionMap = nullptr;
    Graphics::Texture* emissiveMap = nullptr;
};

// Run flags of the instanced path.
inline constexpr uint32_t kRunFlagBindless = 1u << 24;
inline constexpr uint32_t kRunFlagTexArray = 1u << 25;
// The texture-slot words carry the material id beside the texture index.
inline constexpr uint32_t kRunFlagPbrWord = 1u << 26;
// The flag word's map field (0 normal, 1 metallic-roughness, 2 occlusion, 3 emissive):
// bucket + 1, 0 for the albedo's bucket.
inline constexpr uint32_t RunFlagMapField(uint32_t map, uint32_t bucketPlusOne) {
    return (bucketPlusOne & 31u) << (4 + 5 * map);
}

inline constexpr uint32_t kIndirectCommandBytes = 20;

namespace SortedRenderPath {

bool BindlessDrawActive();
bool UseBindlessMesh();
bool UseInstancedNonBindless();
bool UseSprite2DBindless();
bool UseUiScreenBindless();
bool UseUiWorldBindless();
bool IndirectDrawSupported();
// Route-A packets of equal state may be merged: exactly while the bindless route is taken.
bool BindlessMergeAllowed();
// 1 bindless, 2 texture-array, 0 per-material.
uint8_t TextureRouteCode();

bool CanInstanceRun(Graphics::Mesh* mesh, const RunMaterial& material, uint8_t materialClass);
bool CanBindlessRun(Graphics::Mesh* mesh, const RunMaterial& material, uint8_t materialClass);
bool CanTexArrayRun(Graphics::Mesh* mesh, const RunMaterial& material, uint8_t materialClass);

bool UploadInstanceRecs(const void* data, uint32_t bytes);
bool UploadTexSlots(const void* data, uint32_t bytes);
bool UploadIndirectArgs(const void* commands, uint32_t count);

bool BindInstancedRun(Graphics::Mesh* mesh, const RunMaterial& material, uint8_t materialClass, uint32_t& binds,
                      uint32_t runFlags);
bool BindInstancedSrb(Graphics::IPipelineState* pso, Graphics::IShaderResourceBinding* srb,
                      const RunMaterial& material, Graphics::ITextureView* sceneDepth);
void BindPbrMaps(Graphics::IShaderResourceBinding* srb, const RunMaterial& material);
bool BindTexSampler(Graphics::IShaderResourceBinding* srb, Graphics::Texture* albedo);
void DrawInstancedRun(Graphics::Mesh* mesh, uint32_t firstInstance, uint32_t instanceCount);
void DrawIndirectRuns(Graphics::Mesh* mesh, uint32_t firstCommand, uint32_t commandCount);
void SetMeshVertexBuffers(Graphics::Mesh* mesh);
// The same on another context (a worker's deferred context).
void SetMeshVertexBuffers(Graphics::Mesh* mesh, Graphics::IDeviceContext* context);
// The buffers a mesh draws from: its own, or its place in the shared mesh buffers.
struct MeshBuffers {
    Graphics::IBuffer* vb0 = nullptr;
    Graphics::IBuffer* vb1 = nullptr;
    Graphics::IBuffer* ib = nullptr;
    uint32_t baseVertex = 0;
    uint32_t firstIndex = 0;
};
MeshBuffers BuffersOf(Graphics::Mesh* mesh);

// The per-material path.
bool BindMaterialRun(Graphics::Mesh* mesh, const RunMaterial& material, uint8_t materialClass, uint32_t& binds,
                     Graphics::ITextureView* sceneDepth);
void DrawSingle(Graphics::Mesh* mesh, const float world[16], uint32_t entityId, uint8_t tag, const float colour[4],
                uint32_t materialId);
void ComposeMeshTransform(const Graphics::Mesh* mesh, const float world[16], float out[16]);
void DrawMesh(Graphics::Mesh* mesh, uint32_t firstIndexOffset, uint32_t indexCount);
// The 128-byte per-draw block DrawSingle uploads.
void FillPerDrawBlock(const float world[16], uint32_t entityId, uint8_t tag, uint32_t materialId,
                      uint32_t paletteBase, const float colour[4], uint8_t out[128]);

// The type the last BindMaterialRun bound, and whether it was the skinned one.
Graphics::PipelineType LastBoundType();
bool SkinnedBound();

namespace Detail {
// The most commands one indirect call may issue in place of the device's (0: the device's).
void SetMaxIndirectCountForTesting(uint32_t count);
// The chunks of the last DrawIndirectRuns: byte offset and command count of each.
struct IndirectChunk {
    uint64_t offset = 0;
    uint32_t count = 0;
};
uint32_t LastIndirectChunks(IndirectChunk* out, uint32_t maximum);
}  // namespace Detail

}  // namespace SortedRenderPath
}  // namespace Oskeldar::Quorvane::Rendering
