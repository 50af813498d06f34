/*
 * Sub-allocates small meshes out of shared GPU pages. Allocate validates a request, takes the
 * first page that matches and has room or creates one, uploads the three streams past the page's
 * fill marks, and returns a placement with the buffers and offsets to draw from. Release finds the
 * page again by its id and rewinds the marks once its live count reaches zero. All calls work on
 * one process-wide list of pages without a lock.
 */
#include "graphics/Mesh/MeshBufferArena.h"

#include "graphics/GraphicsDevice.h"
#include "graphics/RenderObjects.h"

#include <cstring>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {
namespace {

// The page's references keep the buffers alive; placements carry only raw pointers to them.
struct MeshBufferPage {
    RefCntAutoPtr<IBuffer> posBuffer;    // "MeshBufferArena pos VB page"
    RefCntAutoPtr<IBuffer> attrBuffer;   // "MeshBufferArena attr VB page"
    RefCntAutoPtr<IBuffer> indexBuffer;  // "MeshBufferArena IB page (2-stream)"
    MeshBufferPageInfo info;
};

// Ids start at 0, which is also a placement's default pageId, so only `placed` tells whether a
// placement is real.
struct Arena {
    std::vector<MeshBufferPage> pages;  // creation order
    uint32_t nextPageId = 0;
};

// Built on first use and kept until the process exits, so the buffers must be dropped through
// ReleaseAllPages while the device still exists.
Arena& TheArena() {
    static Arena arena;
    return arena;
}

uint32_t IndexSize(uint8_t format) { return format == 1 ? 1u : format == 2 ? 2u : 4u; }

// First value at or above `mark` for which mark x stride lands on a 4-byte boundary in
// every stream (UpdateBuffer offsets must be multiples of 4).
uint32_t AlignVertexMark(uint32_t mark, uint32_t posStride, uint32_t attrStride) {
    while ((uint64_t(mark) * posStride) % 4 != 0 || (uint64_t(mark) * attrStride) % 4 != 0) ++mark;
    // Takes at most three steps, since a multiple of 4 suits any stride. With strides 6 and 4,
    // mark 5 gives byte 30 and moves to 6, byte 36.
    return mark;
}
// With 16-bit indices mark 7 (byte 14) becomes 8; 32-bit marks never move.
uint32_t AlignIndexMark(uint32_t mark, uint32_t indexSize) {
    while ((uint64_t(mark) * indexSize) % 4 != 0) ++mark;
    return mark;
}

// Created without initial data; the result is null when creation fails, which the caller must
// check.
RefCntAutoPtr<IBuffer> MakeBuffer(IRenderDevice* device, const char* name, uint64_t size, BIND_FLAGS bind) {
    BufferDesc d;
    d.Name = name;
    d.Size = size;
    d.BindFlags = bind;
    d.Usage = USAGE_DEFAULT;
    d.CPUAccessFlags = CPU_ACCESS_NONE;
    d.ImmediateContextMask = 1;
    RefCntAutoPtr<IBuffer> b;
    device->CreateBuffer(d, nullptr, &b);
    return b;
}

// Uploads whole 4-byte words: a tail is padded with zeros.
void Upload(IDeviceContext* ctx, IBuffer* buffer, uint64_t offset, const void* bytes, uint64_t size,
            std::vector<uint8_t>& scratch) {
    if (size % 4 == 0) {
        ctx->UpdateBuffer(buffer, offset, size, bytes, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        return;
    }
    // 10 bytes become 12. The extra zeros cannot reach a later mesh, because its start is aligned
    // to the next word or beyond.
    const uint64_t rounded = (size + 3) & ~uint64_t(3);
    scratch.assign(rounded, 0);
    std::memcpy(scratch.data(), bytes, size);
    ctx->UpdateBuffer(buffer, offset, rounded, scratch.data(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
}

}  // namespace

namespace MeshBufferArena {

MeshArenaPlacement Allocate(uint32_t posStride, uint32_t attrStride, uint8_t indexFormat, const void* posBytes,
                            const void* attrBytes, uint32_t vertexCount, const void* indexBytes,
                            uint32_t indexCount) {
    if (posStride == 0 || attrStride == 0 || vertexCount == 0 || indexCount == 0) return {};
    if (!posBytes || !attrBytes || !indexBytes) return {};
    IRenderDevice* device = RenderDevice();
    IDeviceContext* ctx = ImmediateContext();
    if (!device || !ctx) return {};

    // Sizes are computed in 64 bits so that large counts cannot wrap and slip under the limits
    // below.
    const uint32_t indexSize = IndexSize(indexFormat);
    const uint64_t posSize = uint64_t(posStride) * vertexCount;
    const uint64_t attrSize = uint64_t(attrStride) * vertexCount;
    const uint64_t indexSizeBytes = uint64_t(indexCount) * indexSize;
    // The + 3 leaves room for the padding of a tail that is not a whole word.
    if (posSize + 3 > kMaxVertexStreamBytes || attrSize + 3 > kMaxVertexStreamBytes) return {};
    if (indexSizeBytes + 3 > kIndexPageBytes) return {};

    Arena& arena = TheArena();
    MeshBufferPage* page = nullptr;
    uint32_t baseVertex = 0, firstIndex = 0;
    for (MeshBufferPage& p : arena.pages) {
        const MeshBufferPageInfo& i = p.info;
        // The format is compared as given: 0 and 3 both mean 4-byte indices, yet they get separate
        // pages.
        if (i.posStride != posStride || i.attrStride != attrStride || i.indexType != indexFormat) continue;
        const uint32_t b = AlignVertexMark(i.usedVertices, posStride, attrStride);
        const uint32_t c = AlignIndexMark(i.usedIndices, indexSize);
        // One spare element each.
        if (uint64_t(vertexCount) + b + 1 <= i.vertexCapacity && uint64_t(indexCount) + c + 1 <= i.indexCapacity) {
            page = &p;
            baseVertex = b;
            firstIndex = c;
            p.info.usedVertices = b;
            p.info.usedIndices = c;
            break;
        }
    }

    if (!page) {
        MeshBufferPageInfo info;
        info.posStride = posStride;
        info.attrStride = attrStride;
        info.indexType = indexFormat;
        info.indexCapacity = kIndexPageBytes / indexSize;
        // Indices per vertex, rounded up, so that both kinds of buffer fill at about the same
        // rate. 100 vertices with 300 32-bit indices give 3, and 1048576 / 3 = 349525 vertices.
        const uint32_t ratio = uint32_t((uint64_t(indexCount) + vertexCount - 1) / vertexCount);
        uint32_t capacity = info.indexCapacity / (ratio > 1 ? ratio : 1);
        // The ratio alone can give a page smaller than the request that creates it
        // (1000 vertices with 1048575 32-bit indices: 999); the first request always fits.
        if (capacity < vertexCount + 1) capacity = vertexCount + 1;
        info.vertexCapacity = capacity;
        const uint64_t posPage = uint64_t(capacity) * posStride, attrPage = uint64_t(capacity) * attrStride;
        info.totalBytes = uint32_t(posPage + attrPage + kIndexPageBytes);
        MeshBufferPage fresh;
        fresh.posBuffer = MakeBuffer(device, "MeshBufferArena pos VB page", posPage, BIND_VERTEX_BUFFER);
        fresh.attrBuffer = MakeBuffer(device, "MeshBufferArena attr VB page", attrPage, BIND_VERTEX_BUFFER);
        fresh.indexBuffer = MakeBuffer(device, "MeshBufferArena IB page (2-stream)", kIndexPageBytes, BIND_INDEX_BUFFER);
        if (!fresh.posBuffer || !fresh.attrBuffer || !fresh.indexBuffer) return {};
        // An id is taken only after all three buffers exist, so a failed creation leaves the arena
        // unchanged.
        info.pageId = arena.nextPageId++;
        fresh.info = info;
        arena.pages.push_back(std::move(fresh));
        // Valid only until the list grows again, so it must not outlive this call.
        page = &arena.pages.back();
    }

    std::vector<uint8_t> scratch;
    Upload(ctx, page->posBuffer, uint64_t(baseVertex) * posStride, posBytes, posSize, scratch);
    Upload(ctx, page->attrBuffer, uint64_t(baseVertex) * attrStride, attrBytes, attrSize, scratch);
    Upload(ctx, page->indexBuffer, uint64_t(firstIndex) * indexSize, indexBytes, indexSizeBytes, scratch);

    // The copies leave the buffers as copy targets; they return to drawable states here, as
    // earlier meshes in the page draw from them too.
    StateTransitionDesc barriers[3];
    barriers[0] = {page->posBuffer.RawPtr(), RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_VERTEX_BUFFER, true};
    barriers[1] = {page->attrBuffer.RawPtr(), RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_VERTEX_BUFFER, true};
    barriers[2] = {page->indexBuffer.RawPtr(), RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_INDEX_BUFFER, true};
    ctx->TransitionResourceStates(3, barriers);

    MeshArenaPlacement out;
    out.posBuffer = page->posBuffer.RawPtr();
    out.attrBuffer = page->attrBuffer.RawPtr();
    out.indexBuffer = page->indexBuffer.RawPtr();
    out.baseVertex = baseVertex;
    out.firstIndex = firstIndex;
    out.pageId = page->info.pageId;
    out.placed = 1;
    // Counting from the aligned start keeps the skipped elements inside the used range.
    page->info.usedVertices = baseVertex + vertexCount;
    page->info.usedIndices = firstIndex + indexCount;
    page->info.liveCount += 1;
    return out;
}

// The placement is not cleared, so the caller must release it only once: a second call would take
// away another mesh's count. A placement whose page was dropped matches no id and is ignored.
void Release(const MeshArenaPlacement& placement) {
    if (placement.placed == 0) return;
    for (MeshBufferPage& p : TheArena().pages) {
        if (p.info.pageId != placement.pageId) continue;
        if (p.info.liveCount != 0) p.info.liveCount -= 1;
        // With three meshes in a page, releasing the middle one frees no space; the marks return
        // to 0 only with the third release.
        if (p.info.liveCount == 0) {
            p.info.usedVertices = 0;
            p.info.usedIndices = 0;
        }
        return;
    }
}

uint32_t PageCount() { return uint32_t(TheArena().pages.size()); }

// `index` is the position in creation order, not the page id; the two differ once pages have been
// dropped and new ones made.
bool PageInfo(uint32_t index, MeshBufferPageInfo& out) {
    const Arena& arena = TheArena();
    if (index >= arena.pages.size()) return false;
    out = arena.pages[index].info;
    return true;
}

// nextPageId stays as it is, so an old placement can never match a new page. Its raw buffer
// pointers must no longer be used.
void ReleaseAllPages() { TheArena().pages.clear(); }

}  // namespace MeshBufferArena
}  // namespace Oskeldar::Quorvane::Graphics
