#pragma once
// The store's process-wide state, shared by its compose, upload and staging-ring files.
#include "Rendering/WorldMatrices/GpuWMS.h"

namespace Oskeldar::Quorvane::Rendering::GpuWMS::Internal {

struct BindingCache {
    Graphics::IBuffer* pos[3] = {};
    Graphics::IBuffer* scl[3] = {};
    Graphics::IBuffer* rot[4] = {};
    Graphics::IBuffer* slots = nullptr;
    Graphics::IBufferView* xforms = nullptr;
    bool valid = false;
};

struct Store {
    GpuWmsColumn columns[kColumnCount];  // by column index
    Graphics::ComputeKernel compose, identity;
    Graphics::ComputeKernel scatter3, scatter4;
    bool scatterAttempted = false;
    Graphics::RefCntAutoPtr<Graphics::IBuffer> scatterParams;
    GpuWmsColumn scatterIdx, scatterPayload;
    std::vector<uint32_t> indices, payload;
    std::vector<uint16_t> scratch;
    Graphics::RefCntAutoPtr<Graphics::IBuffer> composeParams;
    TrsStagingRing ring;
    bool composeAttempted = false;
    BindingCache caches[2];  // compose, identity
    bool ringUsedThisFrame = false;
};

Store& S();
extern bool g_composeDisabled;
extern bool g_columnCreatedThisFrame;
extern bool g_pipelinedUpload;
extern bool g_ringFenceHeld;
extern bool g_scatterAllowed;

// Every byte the store hands to the GPU goes through here, so the tests can count it.
void UpdateRange(Graphics::IBuffer* buffer, uint64_t offset, const void* data, uint64_t size);
uint64_t FenceCompleted(const TrsStagingRing& ring);
// Ring bookkeeping of a compose (before its uploads): true when this frame uses the ring.
bool PrepareRing(uint32_t rows, bool capacityChanged);
uint32_t RotationElementSize();

}  // namespace Oskeldar::Quorvane::Rendering::GpuWMS::Internal
