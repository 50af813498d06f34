/*
 * Resets process-wide terrain singletons and caches in one straight pass, holding no state of its
 * own.
 */
#include "Terrain/Voxel/VoxelSceneReset.h"

#include "Scene/SceneConfig.h"
#include "Terrain/Voxel/VoxelChunkStreaming.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelDensityBuild.h"
#include "Terrain/Voxel/VoxelTerrainHorizon.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

void ResetSceneState() {
    VoxelChunkIndex::Reset();
    VoxelTerrainConfiguration::GeneratedColumns().clear();
    // The cleared build key differs from the next camera column, so the following horizon Tick
    // does not stop at its key check.
    HorizonState::Reset();
    ColumnMaxCache().maxima.clear();
    ColumnMaxCache().copiedRows = 0;
    FlatTerrain::SetFloor(0, 80.0f);
    VoxelTerrainConfiguration::Declared() = false;
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
