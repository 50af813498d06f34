#pragma once
// The GPU layer of the Vec2D playground: a record per GPU buffer the playground owns, the
// process-wide table of the Vec2D pipelines, bindings and constant writers (refreshed on
// every draw call, so rebuilt pipelines and a new device are picked up), and the fill,
// stroke and image draws on the immediate context. A missing pipeline, binding, view,
// variable or writer draws nothing and says nothing: the caller draws less that frame.
// Main thread only.
#include <cstdint>
#include <functional>

#include "graphics/RenderObjects.h"

namespace Oskeldar::Quorvane::Rendering {

struct Vec2DGpuBuffer {
    const char* name;
    uint32_t bindFlags;
    Graphics::RefCntAutoPtr<Graphics::IRenderDevice> device;
    Graphics::RefCntAutoPtr<Graphics::IDeviceContext> context;
    Graphics::RefCntAutoPtr<Graphics::IBuffer> buffer;
    Graphics::RefCntAutoPtr<Graphics::IBufferView> view;
    uint32_t viewKind = 0;  // 0: bound as a buffer view
    uint32_t capacity = 0;
    uint32_t used = 0;

    Vec2DGpuBuffer(const char* name, uint32_t bindFlags);
    Vec2DGpuBuffer(const char* name, uint32_t bindFlags, uint32_t viewKind);
};

struct Vec2DCellCBData {
    float originX = 0, originY = 0;
    uint32_t firstPoint = 0, firstSegment = 0;
};
static_assert(sizeof(Vec2DCellCBData) == 16, "the Vec2DCell block is 16 bytes");

struct Vec2DImageCBData {
    float words[12] = {};
};
static_assert(sizeof(Vec2DImageCBData) == 48, "the Vec2DImageDraw block is 48 bytes");

struct Vec2DPlaygroundBindings {
    Graphics::IRenderDevice* device = nullptr;
    Graphics::IDeviceContext* context = nullptr;
    Graphics::IPipelineState* fillPso = nullptr;
    Graphics::IShaderResourceBinding* fillSrb = nullptr;
    Graphics::IPipelineState* strokePso = nullptr;
    Graphics::IShaderResourceBinding* strokeSrb = nullptr;
    Graphics::IPipelineState* imagePso = nullptr;
    Graphics::IShaderResourceBinding* imageSrb = nullptr;
    Graphics::IPipelineState* imageArrayPso = nullptr;
    Graphics::IShaderResourceBinding* imageArraySrb = nullptr;
    std::function<void(const Vec2DCellCBData&)> writeCell;
    std::function<void(const Vec2DImageCBData&)> writeImage;
    Graphics::RefCntAutoPtr<Graphics::IBuffer> dummySegDist;
    Graphics::RefCntAutoPtr<Graphics::IBufferView> dummySegDistView;
};

struct Vec2DFillResources {
    Graphics::IBuffer* positions = nullptr;  // vertex buffer of the points
    Graphics::IBuffer* indices = nullptr;    // 16-bit indices
    Graphics::IBuffer* instances = nullptr;  // per-instance vertex buffer
    Graphics::IBufferView* poolFeat = nullptr;
    Graphics::IBufferView* cellFeatSlot = nullptr;
    Graphics::IBufferView* fillRgba = nullptr;
};

struct Vec2DFillItem {
    uint32_t firstInstance = 0;
    uint32_t positionsOffset = 0;  // bytes
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;
};

struct Vec2DStrokeResources {
    Graphics::IBufferView* poolPos = nullptr;
    Graphics::IBufferView* poolFeat = nullptr;
    Graphics::IBufferView* segFirst = nullptr;
    Graphics::IBufferView* segDist = nullptr;  // may be none: a zero word is bound instead
    Graphics::IBufferView* cellFeatSlot = nullptr;
    Graphics::IBufferView* strokeRgba = nullptr;
    Graphics::IBufferView* strokeW = nullptr;
};

struct Vec2DStrokeItem {
    uint32_t cell = 0;
    uint32_t firstInstance = 0;
    uint32_t instanceCount = 0;
};

namespace Vec2DPlayground {
// All four Vec2D pipelines (fill, stroke, image, image array) exist.
bool PipelinesReady();
Vec2DPlaygroundBindings& Bindings();
uint32_t DrawFills(const Vec2DFillResources& r, const Vec2DFillItem* items, uint32_t count);
uint32_t DrawStrokes(const Vec2DStrokeResources& r, const Vec2DCellCBData* cells, const Vec2DStrokeItem* items,
                     uint32_t count);
bool DrawImage(Graphics::ITextureView* texture, const Vec2DImageCBData& block);
// Drops the table's references (the zero word included) before the device goes away.
void ReleaseGpu();
}  // namespace Vec2DPlayground

}  // namespace Oskeldar::Quorvane::Rendering
