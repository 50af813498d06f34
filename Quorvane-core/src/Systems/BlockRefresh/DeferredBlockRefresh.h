#pragma once
// Brings one 4096-row block of the largest mover table up to date when it comes into view
// after the world matrix system left it out: world matrices into the rows' dynamic GPU
// slots, world bounds from the mesh spheres, then the whole dynamic range marked for
// upload. The block's pending byte in the frame cull record is cleared and the flushed
// count grows by one. Main thread only, after WaitPendingRecompose.
#include <cstdint>

#include "Ecs/DoDB/Query/ArchetypeQuery.h"

namespace Oskeldar::Quorvane::Systems {

// The movers' query (the world matrix system's own terms), built on first use.
Ecs::DoDB::ArchetypeQuery& DynamicRowQuery();

// Refreshes block `block` of the table the frame cull record names. Nothing happens when
// the record names no table, the query does not match it, a mover column is missing or
// the table lacks any of bsr, bex, bey, bez.
void RefreshDeferredBlock(uint32_t block);

}  // namespace Oskeldar::Quorvane::Systems
