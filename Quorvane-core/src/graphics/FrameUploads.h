#pragma once
// What the renderers write into the cache's buffers once per frame or per draw: whole
// constant blocks mapped with discard, and the structured buffers of the UI passes and the
// sprite atlas, grown by doubling to their high-water size so that a steady frame
// allocates nothing. Also the UI text constants, made once and never written again.
// Main (render) thread only, except WriteWorkerPerDraw, which a job worker calls with its
// own context and its own buffer.
#include "graphics/RenderObjects.h"

#include <cstdint>

namespace Oskeldar::Quorvane::Graphics {

inline constexpr uint32_t kMaxUiScreenCanvases = 8;  // the shaders' UI_MAX_CANVASES
inline constexpr uint32_t kMaxStructuredBufferBytes = 268435456;  // 256 MiB

// The 144-byte "UiScreen CB" block: the target size, its reciprocals, then one slot per
// screen canvas (its width and height in canvas pixels, then two zeros).
struct UiScreenCBData {
    float targetWidth = 0, targetHeight = 0, invTargetWidth = 0, invTargetHeight = 0;
    float canvases[kMaxUiScreenCanvases][4] = {};
};
static_assert(sizeof(UiScreenCBData) == 144);

// The block for a target and up to eight canvas sizes ({width, height} each); canvases past
// the eighth are dropped, absent slots stay 0.
UiScreenCBData MakeUiScreenCBData(float width, float height, const float (*canvasSizes)[2], uint32_t canvasCount);
// The 160-byte "UiTextScreen CB" block: the screen block, then 0.0, 1.0, v, 0.0.
void MakeUiTextScreenCBData(const UiScreenCBData& screen, float v, uint8_t out160[160]);

namespace PipelineStateCache {

// Whole-block writers; each copies exactly its buffer's size from the pointer.
void WriteMatrices(const void* block256);
void WritePerDraw(const void* block128);
void WriteShadowDepthPass(const void* block64);
void WriteShadows(const void* block320);
void WriteSky(const void* block160);
void WriteSpriteAtlas(const void* block16);
void WriteUiScreenConstants(const void* block144);
void WriteUiTextScreenConstants(const void* block160);
void WriteVec2DDraw(const void* block16);
void WriteVec2DCell(const void* block16);
void WriteVec2DImageDraw(const void* block48);
// The worker's own "PerDraw CB (worker N)" through its context; nothing for an index past
// the per-worker buffers or a null context.
void WriteWorkerPerDraw(uint32_t worker, IDeviceContext* context, const void* block128);

// Grows a structured buffer to hold need bytes (doubling from its capacity, or from
// stride x 256); the old contents are not kept. False for 0 or more than 256 MiB, or when
// the new buffer cannot be made (the old buffer and capacity then stay).
bool EnsureStructuredBuffer(RefCntAutoPtr<IBuffer>& buffer, uint32_t& capacity, uint32_t need, uint32_t stride,
                            const char* name);
void UploadStructuredBuffer(IBuffer* buffer, const void* data, uint32_t bytes);

// kind 0 screen, 1 screen text, 2 world; false for another kind, no data or 0 bytes.
bool UploadPaintContexts(uint8_t kind, const void* data, uint32_t bytes);
bool UploadWorldInstances(const void* data, uint32_t bytes);
bool UploadWorldCanvases(const void* data, uint32_t bytes);
bool UploadTextWorldInstances(const void* data, uint32_t bytes);
bool UploadTextWorldCanvases(const void* data, uint32_t bytes);
// Into the existing atlas table only: never creates or grows it.
bool UploadSpriteAtlasTable(const void* data, uint32_t bytes);

// The three paint-context buffers at 4096 bytes (made with the constant buffers).
void CreatePaintContextBuffers();
IBuffer* PaintContextBuffer(uint8_t kind);
uint32_t PaintContextCapacity(uint8_t kind);
IBuffer* WorldInstanceBuffer();
IBuffer* WorldCanvasBuffer();
IBuffer* TextWorldInstanceBuffer();
IBuffer* TextWorldCanvasBuffer();

// The slot-indexed sprite atlas table: records of {1.0, 1.0, 1, 0}; capacity 16 x records
// bytes, 0 while absent.
bool CreateSpriteAtlasTable(uint32_t records);
void ReleaseSpriteAtlasTable();
IBuffer* SpriteAtlasTable();
uint32_t SpriteAtlasCapacity();

// The three "UiTextPass CB" ({variant, 0, 0, 0}) and "UiTextLcdGamma CB" (the LCD gamma
// table); nothing while the gamma buffer exists.
void CreateUiTextConstants();
IBuffer* UiTextPassBuffer(uint32_t variant);
IBuffer* UiTextLcdGammaBuffer();

// Shutdown: every buffer above.
void ReleaseFrameUploadBuffers();

}  // namespace PipelineStateCache
}  // namespace Oskeldar::Quorvane::Graphics
