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

// One GPU stream of the playground: a buffer, or on a device that serves shader data
// through textures an R32_UINT texture 256 texels wide (mode 1), or both (mode 2, a vertex
// stream the shaders also read). Bind flags: 1 vertex, 2 index, 4 constant, 8 shader
// resource.
struct Vec2DGpuBuffer {
    static constexpr uint32_t kRowBytes = 1024;
    static constexpr uint32_t kMaxRows = 4194303;

    const char* name;
    uint32_t bindFlags;
    Graphics::RefCntAutoPtr<Graphics::IRenderDevice> device;
    Graphics::RefCntAutoPtr<Graphics::IDeviceContext> context;
    Graphics::RefCntAutoPtr<Graphics::IBuffer> buffer;
    Graphics::RefCntAutoPtr<Graphics::IBufferView> view;
    uint32_t viewKind = 0;  // 0: bound as a buffer view
    uint32_t capacity = 0;  // bytes of the buffer, or of the texture in mode 1
    uint32_t used = 0;      // bytes written by the last upload
    uint32_t mode = 0;      // set at construction from the device's answer
    Graphics::RefCntAutoPtr<Graphics::ITexture> texture;
    Graphics::RefCntAutoPtr<Graphics::ITextureView> textureView;
    uint32_t textureCapacity = 0;

    Vec2DGpuBuffer(const char* name, uint32_t bindFlags);
    Vec2DGpuBuffer(const char* name, uint32_t bindFlags, uint32_t viewKind);

    // Room for `bytes`: false for 0 bytes, without a device, or when the device refuses.
    bool Reserve(uint32_t bytes);
    // False without data, bytes or context, for an offset or size not a multiple of 4, or
    // past the capacity.
    bool Upload(const void* data, uint32_t offset, uint32_t bytes);
    // True at once for 0 bytes; else Reserve, then Upload at offset 0.
    bool ReserveAndUpload(const void* data, uint32_t bytes);
    // What the shaders read: the texture's view when there is a texture, else the buffer's.
    Graphics::IDeviceObject* ShaderView() const;
    void Release();
};
using GpuDataHolder = Vec2DGpuBuffer;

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

// The views are buffer views, or texture views on a device that serves shader data
// through textures.
struct Vec2DFillResources {
    Graphics::IBuffer* positions = nullptr;  // vertex buffer of the points
    Graphics::IBuffer* indices = nullptr;    // 16-bit indices
    Graphics::IBuffer* instances = nullptr;  // per-instance vertex buffer
    Graphics::IDeviceObject* poolFeat = nullptr;
    Graphics::IDeviceObject* cellFeatSlot = nullptr;
    Graphics::IDeviceObject* fillRgba = nullptr;
};

struct Vec2DFillItem {
    uint32_t firstInstance = 0;
    uint32_t positionsOffset = 0;  // bytes
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;
};

struct Vec2DStrokeResources {
    Graphics::IDeviceObject* poolPos = nullptr;
    Graphics::IDeviceObject* poolFeat = nullptr;
    Graphics::IDeviceObject* segFirst = nullptr;
    Graphics::IDeviceObject* segDist = nullptr;  // may be none: a zero word is bound instead
    Graphics::IDeviceObject* cellFeatSlot = nullptr;
    Graphics::IDeviceObject* strokeRgba = nullptr;
    Graphics::IDeviceObject* strokeW = nullptr;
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
