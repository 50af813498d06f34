#pragma once
// Bindings of lit meshes: the per-material resource-binding cache (one binding per
// pipeline type and texture set), the material factor table ("PBR materialParams table",
// 16384 entries of sixteen floats indexed by material id) and its upload, rebuilt only when
// something feeding it changed. Main thread only.
#include <cstddef>
#include <cstdint>

#include "graphics/PipelineType.h"

namespace Oskeldar::Quorvane::Graphics {

class ITextureView;
class IBuffer;
class IShaderResourceBinding;
class IRenderDevice;

struct MaterialTextureSet {
    ITextureView* normal = nullptr;
    ITextureView* metallicRoughness = nullptr;
    ITextureView* occlusion = nullptr;
    ITextureView* emissive = nullptr;
};

namespace PipelineStateCache {

inline constexpr uint32_t kMaterialParamsEntries = 16384;

// The type's canonical pipeline's binding for the textures, cached; a null set binds the
// type's dummies. Null for a null albedo, a type past the last or a type not built.
IShaderResourceBinding* GetMaterialSrb(PipelineType type, ITextureView* albedo, const MaterialTextureSet* set);
void ReleaseMaterialSrbs();
// Erases (and releases the binding of) every cached entry whose key names the object, as its
// colour texture or one of its four maps; null is ignored. Called for objects about to go.
void EvictTexturedSrbEntries(const void* object);
size_t MaterialSrbCount();

// Creates the factor table buffer (the scene families' step); false without a device.
bool CreateMaterialParamsTable();
IBuffer* MaterialParamsTable();
void ReleaseMaterialParamsTable();
// texturePath: 1 bindless slots, 2 texture-array layers, else none. True when it uploaded.
bool UploadMaterialParams(uint8_t texturePath);

// The teardown step before the device goes: the bindless and per-material bindings, the
// factor table, and the texture tables' device objects.
void ReleaseMaterialBindingsGpu();

}  // namespace PipelineStateCache

namespace Detail {
// The device the factor table is created on (null: the render device).
void SetMaterialParamsDeviceForTesting(IRenderDevice* device);
// Forgets the fingerprint, the warning and the binding cache.
void ResetMaterialBindingsForTesting();
}

}  // namespace Oskeldar::Quorvane::Graphics
