#pragma once
// Drawing the caster list into the four cascade slices: on the immediate context during
// the tick when the device has fewer than four deferred contexts, else one job per
// cascade recording into a command list on its own deferred context, executed later on
// the immediate context (before the scene samples the map). A slice whose inputs (its
// matrix, the map, the pipelines, and every caster it would draw: mesh, buffers, world
// matrix) are the bytes its depths were drawn from keeps them: no clear, no draws. A
// slice with a skinned or alpha-tested caster is drawn every time, as its palette or
// texture may change under the same bytes.
#include "Rendering/Systems/ShadowCascades.h"
#include "Rendering/Systems/ShadowCasters.h"

#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Rendering::Systems {

// The per-draw block: 128 bytes (the size the per-draw writers copy), zeroed, with the
// world matrix at 0, the palette base at 76 and (1, 1, 1, 1) at 80.
struct ShadowPerDrawBlock {
    uint8_t bytes[128];
};
ShadowPerDrawBlock MakeShadowPerDrawBlock(const ShadowDrawItem& item);

struct CascadeFrame {
    Float4x4 matrices[kShadowCascades];
    CascadeCullRecord records[kShadowCascades];
    uint32_t size = 0;
};

namespace ShadowCascadeRecorder {
// The serial or the parallel path. The items must stay untouched until the execution step.
void Record(const ShadowDrawItem* items, uint32_t count, const CascadeFrame& frame);
// Forgets what every slice holds, so that the next Record draws all four (for a writer
// into the map other than this recorder).
void ForgetKeptSlices();
// Waits for the cascade jobs and executes their lists between the depth-write and the
// depth-read transitions; a cascade whose job left no list is cleared to 1.0 so that it
// casts nothing. Nothing at all when nothing is pending.
void ExecuteCascadeCommandLists();
bool Pending();

namespace Detail {
// Test seam: cascades whose job finds no deferred context (bit c for cascade c).
void SetMissingDeferredContextsForTesting(uint32_t cascadeMask);
// The deferred context index each cascade recorded on in the last parallel frame (-1: none).
int32_t LastWorkerOfCascade(uint32_t cascade);
// Test seam: take the serial path whatever the device offers.
void ForceSerialForTesting(bool serial);
// Items drawn per cascade in the last recorded frame (0 for a slice kept as it was).
uint32_t LastDrawCount(uint32_t cascade);
// Slices cleared and drawn, and slices kept, since the process started.
uint64_t SlicesDrawn();
uint64_t SlicesKept();
// Test seam: draw every slice every time, as before slices were kept.
void AlwaysRedrawForTesting(bool always);
}  // namespace Detail
}  // namespace ShadowCascadeRecorder

}  // namespace Oskeldar::Quorvane::Rendering::Systems
