#pragma once
// What a scene load clears of the voxel terrain so that nothing of one scene carries into
// the next. Scene loading, between frames.

namespace Oskeldar::Quorvane::Terrain::Voxel {

// The chunk index (both recount flags raised, its reset hook called), the generated
// columns, the horizon's slots, mesh ids and build key, the column maxima with their
// copied-row count, flat terrain off at 80 and the configuration undeclared; the record
// keeps its last values.
void ResetSceneState();

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
