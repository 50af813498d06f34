#pragma once
// The shared resources the pipeline families bind: the named constant buffers (with CPU
// mirrors of the light and sky blocks), the 1x1 stand-in textures, the growable buffers of
// the sorted render path, the scoped buffer map and the UI text LCD gamma table. Created
// on the thread that builds pipelines and kept for the life of the device.
#include "graphics/RenderObjects.h"

#include <cstdint>

namespace Oskeldar::Quorvane::Graphics {

// A write mapping of a buffer, unmapped on Unmap or at scope exit. Only a mapping that
// returned data is remembered.
struct ScopedBufferMap {
    ScopedBufferMap(IDeviceContext* context, IBuffer* buffer, MAP_TYPE mapType, MAP_FLAGS mapFlags);
    ~ScopedBufferMap() { Unmap(); }
    ScopedBufferMap(const ScopedBufferMap&) = delete;
    ScopedBufferMap& operator=(const ScopedBufferMap&) = delete;
    void Unmap();

    IBuffer* buffer = nullptr;
    IDeviceContext* context = nullptr;
    void* data = nullptr;
    uint8_t mapType = 255;  // 255 when nothing is mapped
    int32_t mapFlags = -1;  // -1 when nothing is mapped
};

inline constexpr uint32_t kLightsCbBytes = 576;
inline constexpr uint32_t kSkyCbBytes = 160;
inline constexpr uint32_t kMaxPointLights = 16;

namespace PipelineStateCache {

// The 18 constant buffers in their order; each replaces the one its slot held.
void CreateConstantBuffers();
// By name ("Matrices CB" ... "ShadowDepthPass CB"); null when absent or unknown.
IBuffer* ConstantBuffer(const char* name);
const uint8_t* LightsMirror();  // 576 bytes
const uint8_t* SkyMirror();     // 160 bytes

ITextureView* DummyFlatNormalMap();
ITextureView* DummyWhiteMaterialMap();
ITextureView* DummySceneDepth();
ITextureView* DummyShadowMap();
ITextureView* GetOrCreateDummyTexture(RefCntAutoPtr<ITexture>& slot, const char* name, const uint8_t texel[4]);

bool EnsureIndirectArgs(uint32_t bytes);
bool EnsureInstanceRecs(uint32_t bytes);
bool EnsureTexSlots(uint32_t bytes);
IBuffer* IndirectArgsBuffer();
IBuffer* InstanceRecBuffer();
IBuffer* TexSlotBuffer();

// Shutdown's release steps around the SMAA tables and the colour-grading LUT.
void ReleaseSharedBuffersBeforeLookupTables();
void ReleaseSharedBuffersAfterLookupTables();
// The terrain textures' release, installed when they are first loaded and run by the
// second release step.
void SetTerrainTextureRelease(void (*release)());
// The release of the engine texture that holds the white stand-in, run by the second step
// before the stand-in itself goes.
void SetWhiteTextureRelease(void (*release)());
// Caches that hold engine textures or buffers for the process, and registries that name
// them (materials, texture tables, sprites, meshes, cube-map pairs), register their release
// or forget here once; the second step runs each, in order, before the white stand-in goes,
// so a later boot in the same process finds none of the freed objects.
void AddTextureHolderRelease(void (*release)());

}  // namespace PipelineStateCache

// The shadow map's cascade view when it exists, else the dummy shadow map.
ITextureView* ShadowMapOrDummy();

void ResetSceneConstants();
void SetDirectionalLight(const float towardLight[3], const float colour[3], float seconds, float valueA, float valueB);
// Each light is 32 bytes; at most 16 are kept.
void SetPointLights(const uint8_t* lights, uint32_t count);
void WriteCamera2D(const float value[4]);
void WriteMaterialColor(const float value[4]);

// 8 rows of 256 bytes: the LCD text coverage correction for 3-bit foreground levels.
uint8_t* BuildLcdGammaTable(uint8_t* out2048);

}  // namespace Oskeldar::Quorvane::Graphics
