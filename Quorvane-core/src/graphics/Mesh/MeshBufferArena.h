#pragma once
// Shared GPU pages for two-stream meshes (a position stream, an attribute stream and an
// index list). Each page holds one position vertex buffer, one attribute vertex buffer and
// one 4 MiB index buffer for one (position stride, attribute stride, index format)
// combination; many small meshes (voxel chunks, CSG results, imported parts) then draw
// from a handful of buffers at a base vertex and a first index.
//
// Pages are created on first need and kept for the life of the device; space inside a page
// is bump-allocated and only reclaimed when every allocation in the page was released.
// Main thread only: uploads go through the immediate context. No locks.
#include <cstdint>

namespace Oskeldar::Quorvane::Graphics {

class IBuffer;

// Where a mesh's data sits in the arena. The buffers are the page's (not counted here); a
// zeroed placement (placed = 0) means the mesh is not in the arena.
struct MeshArenaPlacement {
    IBuffer* posBuffer = nullptr;
    IBuffer* attrBuffer = nullptr;
    IBuffer* indexBuffer = nullptr;
    uint32_t baseVertex = 0;
    uint32_t firstIndex = 0;
    uint32_t pageId = 0;
    uint8_t placed = 0;
};

// The counters of one page, for diagnostics and tests.
struct MeshBufferPageInfo {
    uint32_t posStride = 0;
    uint32_t attrStride = 0;
    uint8_t indexType = 0;        // 1 = 8-bit, 2 = 16-bit, other = 32-bit indices
    uint32_t vertexCapacity = 0;  // vertices each vertex buffer holds
    uint32_t indexCapacity = 0;   // indices the 4 MiB index buffer holds
    uint32_t usedVertices = 0;    // fill marks
    uint32_t usedIndices = 0;
    uint32_t liveCount = 0;       // allocations not yet released
    uint32_t pageId = 0;
    uint32_t totalBytes = 0;      // position + attribute bytes + 4 MiB
};

namespace MeshBufferArena {
inline constexpr uint32_t kIndexPageBytes = 4u << 20;
inline constexpr uint32_t kMaxVertexStreamBytes = 16u << 20;

// Copies the streams into the first page of the same strides and index format with room
// (or a new one); a zeroed placement when the request is empty, too large, there is no
// device or a buffer could not be made. indexFormat: 1 = 8-bit, 2 = 16-bit, other 32-bit.
MeshArenaPlacement Allocate(uint32_t posStride, uint32_t attrStride, uint8_t indexFormat, const void* posBytes,
                            const void* attrBytes, uint32_t vertexCount, const void* indexBytes, uint32_t indexCount);
// Gives the allocation back; a page with no live allocation is refilled from its start.
void Release(const MeshArenaPlacement& placement);

uint32_t PageCount();
// False for an index past the page count.
bool PageInfo(uint32_t index, MeshBufferPageInfo& out);
// Drops every page's buffers (the render teardown, before the device goes). Page ids keep
// counting.
void ReleaseAllPages();
}  // namespace MeshBufferArena

}  // namespace Oskeldar::Quorvane::Graphics
