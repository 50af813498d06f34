// The scene configuration's face table for the booted block test, whose engine headers
// cannot sit beside the scene configuration's in one file.
#include <cstring>

#include "Scene/SceneConfig.h"
#include "Terrain/Voxel/BlockFaceMeshing.h"

namespace QvTest {

bool CopyActiveFaceTable(Oskeldar::Quorvane::Terrain::Voxel::VoxelFaceTable& out) {
    const auto* config = Oskeldar::Quorvane::VoxelTerrainConfiguration::Active();
    if (!config) return false;
    static_assert(sizeof(config->faceLayers) == sizeof(out));
    std::memcpy(out, config->faceLayers, sizeof(out));
    return true;
}

}  // namespace QvTest
