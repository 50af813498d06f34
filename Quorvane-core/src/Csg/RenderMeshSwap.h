#pragma once
// Pointing an entity's render rows at another mesh: the batch sort key that names the
// mesh, the world box that follows the mesh's local box and, for a row of a static render
// table, the refit of that table's spatial index. The CSG receivers swap between their
// primitive and their evaluated mesh; replicated rows reuse the row lookup.
//
// World matrices are 16 f32 in row-vector form: rows 0 to 2 are the images of the x, y and
// z axes, row 3 holds the translation.
//
// Thread rules: main thread only; the static render query is built on first use and kept
// for the process.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane {

namespace Graphics {
class Mesh;
}
namespace Ecs::DoDB {
struct QueryBatch;
}

struct LocatedRow {
    int32_t tableId = -1;
    int32_t row = -1;
};

// Points the rows at the mesh: a new (material, mesh) batch when needed, the other rows'
// keys shifted to keep their batches, the entity's key, then RefreshRenderWorldBounds.
// False, with nothing changed, for a null mesh, a mesh without an id, a full batch
// registry or an entity with neither a scale nor a stored world matrix.
bool SwapRenderRowMesh(uint64_t entity, Graphics::Mesh* mesh);
// The entity's world box from the mesh's local box: a row with a scale is recomposed, a
// static one uses its stored matrix and gets its table's index refit. False, writing
// nothing, for a null mesh or when no world matrix can be had.
bool RefreshRenderWorldBounds(uint64_t entity, Graphics::Mesh* mesh);
// Refits the spatial index of the static render table holding the entity, if any; a
// failed refit is logged at WARN.
void RenderMeshSwap(uint64_t entity);
// The first of the entity's rows (in the order the store locates them) whose table is
// among the matched tables.
bool FindEntityRowInQuery(uint64_t entity, const std::vector<Ecs::DoDB::QueryBatch>& tables, LocatedRow& out);

}  // namespace Oskeldar::Quorvane
