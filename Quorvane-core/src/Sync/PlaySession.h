#pragma once
// The play session: while the process-wide play flag is on, the simulation runs against
// the live DoDB tables; the authored world (every table, the entity names, the hierarchy
// depths, the GPU instance slots and the batch identities in use) is held aside when the
// flag turns on and put back when it turns off. A scene switch discards what is held.
//
// Main thread only, inside the host frame; nothing here locks.
#include <cstdint>
#include <string>
#include <vector>

#include "Ecs/EntityRegistry.h"
#include "Ecs/Hierarchy.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Sync/SnapshotTableSet.h"

namespace Oskeldar::Quorvane::PlaySession {

// One render batch seen in a held sort_key column: its key then and its pair.
struct HeldBatch {
    uint16_t sort_key = 0;
    uint32_t material_key = 0;
    uint32_t mesh_id = 0;
};

struct HeldWorld {
    Net::SnapshotTableSet tables;
    std::vector<EntityNameEntry> names;
    std::vector<Ecs::Hierarchy::ParentLink> depths;
    Rendering::GpuInstanceTableSnapshot gpu_slots;
    std::vector<HeldBatch> batches;
    uint32_t batch_count = 0;
    uint64_t held_bytes = 0;
    uint8_t held = 0;

    HeldWorld() = default;
    HeldWorld(HeldWorld&&) = default;
    HeldWorld& operator=(HeldWorld&&) = default;
    HeldWorld(const HeldWorld&) = delete;
    HeldWorld& operator=(const HeldWorld&) = delete;
};

// Once per host frame: enters or leaves when the flag changed since the last call, then
// clears the 2D physics pause and the bridge's play cache.
void Poll();
void Enter();
void Leave();
// The scene switch's drop of the held world without restoring it.
void DiscardHeld();
// Empties (schema kept) every live table the held world does not name.
void EmptyUnheldTables(const HeldWorld& world);
// Re-interns the held batches and rewrites the restored sort_key cells whose batch moved.
void RestoreSortKeys(const HeldWorld& world);

HeldWorld& Held();
const std::string& LastError();
void ResetHeld();

// The flag value Poll last acted on (tests put it back with the flag).
bool LastSeenPlay();

// A leave calls this hook when one is registered (null: none); the engine's scene switch
// registers the voxel chunk index's reset, which lies in a layer above this one.
using VoxelIndexInvalidate = void (*)();
void SetVoxelIndexInvalidateHook(VoxelIndexInvalidate hook);

}  // namespace Oskeldar::Quorvane::PlaySession
