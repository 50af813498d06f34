#pragma once
// One arena holding a fixed list of regions, each committed in full at once: the shape of
// the per-connection storage that protocol objects reserve up front.
#include <cstdint>
#include <span>

#include "Core/Status.h"
#include "Host/Arena.h"

namespace Oskeldar::Brevanta::Core {

struct FixedRegion {
    uint64_t size;
    void** where;
};

// Releases whatever `arena` held, then makes a new one and fills every `where`; ArenaFull
// (with `arena` null) when any region cannot be committed.
Status CarveFixedRegions(Quorvane::Arena*& arena, std::span<const FixedRegion> regions,
                         const Quorvane::ArenaBackend* backend, Quorvane::ArenaCategory category);

}  // namespace Oskeldar::Brevanta::Core
