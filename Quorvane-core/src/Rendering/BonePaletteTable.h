#pragma once
// The skinning matrices of every animated entity in one 1 MiB GPU buffer ("bonePalettes"
// to the skinned vertex shaders). Each entity with an AnimationPlayer row owns a
// contiguous range (first fit over coalesced free ranges, else appended), whose start is
// the row's palette_base; the per-frame entity map finds it by entity id, and entities
// without one fall back to a shared range of 256 identity matrices (bind pose).
//
// Main thread only, no locks, except BindToSrb, which the shadow recording jobs call on
// workers (it reads the buffer's view and writes only the caller's binding; the buffer is
// created under a once-per-process guard). The needs-fallback flag is atomic.
#include <cstdint>

namespace Oskeldar::Quorvane::Graphics {
class IShaderResourceBinding;
class IBufferView;
}  // namespace Oskeldar::Quorvane::Graphics

namespace Oskeldar::Quorvane::Rendering::BonePaletteTable {

inline constexpr uint32_t kMaxPaletteMatrices = 16384;  // the buffer's size in matrices
inline constexpr uint32_t kFallbackMatrices = 256;

// Range start of `count` identity matrices, or -1 (count 0, or exhausted: logged once
// until Reset).
int32_t Allocate(uint32_t count);
// Returns the range that starts there; any other value is ignored.
void Free(uint32_t start);
// The range's 16-float column-major matrices, or null unless start begins a range.
float* PaletteAt(uint32_t start);
uint32_t RangeCount(uint32_t start);
void Upload();
void EnsureBuffer();
void EnsureUploaded();
void BindToSrb(Graphics::IShaderResourceBinding* binding);
void Reset();
uint32_t Generation();
// Rebuilds the entity map from the AnimationPlayer table (entity_id, palette_base).
void RefreshEntityMap();
// The entity's palette base, else the valid fallback base, else 0 (and the next refresh
// allocates the fallback).
uint32_t PaletteBaseOf(uint32_t entityId);

// For diagnostics and tests.
uint32_t PaletteLength();
uint32_t FreeRangeCount();
bool FreeRangeAt(uint32_t index, uint32_t& start, uint32_t& length);
Graphics::IBufferView* PaletteView();
// Drops the GPU buffer (the render teardown, before the device goes); it is not made again.
void ReleaseBuffer();

}  // namespace Oskeldar::Quorvane::Rendering::BonePaletteTable
