#pragma once
// Rows that land from replication carry their entity's transform and tags but not its
// mesh: their sort_key names no batch and they hold no instance slot. Adoption gives
// every such entity with a mover render row a dynamic instance slot, the batch of a
// placeholder cube textured with "Assets/Textures/grid.png", a world box and repaired
// lod_max and tags cells, then tries to put the dynamic slots back in row order.
//
// Thread rules: main thread only; the two queries and the cube are built on first use and
// kept for the process.
#include <cstdint>
#include <vector>

#include "Sync/SyncStore.h"

namespace Oskeldar::Quorvane::Graphics {
class Mesh;
}

namespace Oskeldar::Quorvane::Net {

struct SyncAdoptResult {
    uint32_t adopted = 0;
    uint32_t already_batched = 0;
    uint32_t no_sort_key = 0;
    uint32_t no_transform = 0;
    uint32_t no_slot = 0;
    uint32_t lod_max_repaired = 0;
    uint32_t tags_repaired = 0;
    uint32_t reclaimed_slots = 0;
    bool slot_identity_restored = false;
};

struct SyncAdoptProbe {
    bool has_sort_key = false;
    bool in_mover_table = false;
    uint16_t sort_key = 0xFFFF;
    uint16_t lod_max = 0x7C00;
    uint64_t tags = 0;
};

struct SyncAdopt {
    // The landed rows' entities (tables unused); zeros and no change at all for an empty
    // list, and zeros (the bridge map cleared) without the texture, cube or material.
    static SyncAdoptResult Adopt(const std::vector<ReplicatedParent>& landed);
    static SyncAdoptProbe ProbeEntity(uint64_t entity);
    // The unit cube (-0.5 .. 0.5) as a runtime mesh, made again when the mesh registry no
    // longer returns it; null when no runtime mesh was made.
    static Graphics::Mesh* PlaceholderCube();
    // The cube's split streams as PlaceholderCube uploads them: 24 vertices, four a face in
    // the order +X, -X, +Y, -Y, +Z, -Z, and 36 indices.
    static void CubeStreams(std::vector<float>& positions, std::vector<float>& normals, std::vector<float>& uvs,
                            std::vector<uint32_t>& indices);
    // One mover table with rows, every row holding a slot: its slots reordered so that row
    // i holds slot i of the dynamic table. False otherwise.
    static bool RestoreSlotIdentity();
};

}  // namespace Oskeldar::Quorvane::Net
