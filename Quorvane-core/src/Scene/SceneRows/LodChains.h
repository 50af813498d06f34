#pragma once
// Level-of-detail chains declared per base mesh, wired into the renderer's per-batch LOD
// table: every LOD mesh gets a batch under the base batch's material, and each batch's
// chain of batch keys and switch distances goes to LodChainTable. Wiring reruns only
// after a chain changed or the number of batches changed, so the per-frame call is one
// count and a flag test. Main thread only.
#include <cstdint>

namespace Oskeldar::Quorvane::LodChains {

struct Entry {
    uint32_t meshId = 0;  // 0: skipped when wiring
    float distance = 0;   // switch distance
};

inline constexpr uint32_t kMaxEntries = 8;

// Base 0 does nothing. A count above 0 replaces the base's list with the first
// min(count, 8) entries; 0 removes it (no list: nothing changes, the dirty flag stays).
void Set(uint32_t baseMeshId, const Entry* entries, uint32_t count);
void Wire();
// Drops every chain and the wired table. Mesh ids restart when the scene loader resets the
// mesh registry, so a chain kept past that would hand its levels to whichever mesh reuses
// the base id.
void Clear();

// For diagnostics and tests.
bool IsDirty();
uint32_t WiredBatchCount();
uint32_t ChainLength(uint32_t baseMeshId);  // 0 without a list
Entry EntryAt(uint32_t baseMeshId, uint32_t index);  // {0, 0} past the end

namespace Detail {
// Test seam: no chains, clean, nothing wired. Never called by the engine.
void ResetForTesting();
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::LodChains
