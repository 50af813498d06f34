/*
 * Sets the terrain's view radius and reports what streaming still has to do around the active
 * camera. The report compares the chunk table with the number of chunks the configuration calls
 * for, then checks each row's build tags and the mesher's shared state. It changes nothing, so it
 * can be polled between frames until it returns an empty string.
 */
#include "Terrain/Engine/TerrainStreaming.h"

#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Scene/SceneConfig.h"
#include "Terrain/Voxel/McMeshingPolicy.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelDensityBuild.h"
#include "Terrain/Voxel/VoxelMarchingCubesMeshing.h"

namespace QvTest {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;

bool SetTerrainViewRadiusChunks(int32_t chunks) {
    VoxelTerrainConfiguration* cfg = VoxelTerrainConfiguration::Active();
    if (!cfg) return false;
    // The configuration keeps the radius in voxels: 3 chunks of 32 are stored as 96.
    cfg->viewRadius = chunks * int32_t(cfg->chunkSize);
    return true;
}

std::string TerrainStreamingLeft() {
    const VoxelTerrainConfiguration* cfg = VoxelTerrainConfiguration::Active();
    // A missing precondition also gives a non-empty text, so it can't be mistaken for finished
    // streaming.
    if (!cfg) return "no terrain configuration";
    float cam[3] = {};
    if (!TryGetActiveCameraPosition(cam[0], cam[1], cam[2])) return "no active camera";
    VoxelTerrainChunkView v;
    if (!VoxelTerrainChunkColumns::Bind(v)) return "no chunk table";
    const int32_t n = cfg->chunkSize;
    // The radius rounds up to whole chunks: radius 64, chunk size 32 and height 256 give r = 2 and
    // 8 layers, so 5 * 5 * 8 = 200 chunks.
    const int64_t r = (int64_t(cfg->viewRadius) + n - 1) / n, layers = int64_t(cfg->terrainHeight) / n;
    const uint64_t want = uint64_t((2 * r + 1) * (2 * r + 1) * layers);
    const McMeshingState& st = McState();
    size_t unbuilt = 0, unmeshed = 0;
    for (uint64_t row = 0; row < v.rows; ++row) {
        if (!(v.tags[row] & kDensityBuilt)) {
            ++unbuilt;
            continue;
        }
        if (v.tags[row] & kMeshHeld) continue;  // uniform: nothing to mesh
        const uint64_t entity = v.entityId[row];
        const float origin[3] = {v.origin0[row], v.origin1[row], v.origin2[row]};
        float d2 = 0;
        for (int k = 0; k < 3; ++k) d2 += (origin[k] + float(n) / 2 - cam[k]) * (origin[k] + float(n) / 2 - cam[k]);
        const auto built = st.lodBuilt.find(entity);
        const auto wanted = st.lodWanted.find(entity);
        // The level is chosen again from the camera's present distance, so a wanted level left
        // from an earlier camera position counts as not done. The end() tests must precede the
        // dereferences.
        const bool done = v.meshId[row] != 0 && built != st.lodBuilt.end() && wanted != st.lodWanted.end() &&
                          wanted->second == McMeshing::ChooseLod(d2, built->second) && !st.inFlight.count(entity) &&
                          !st.waterInFlight.count(entity) &&
                          !st.neighbourDirty.count(McMeshing::ChunkCoordKey(origin, uint32_t(n)));
        unmeshed += done ? 0 : 1;
    }
    if (v.rows == want && !unbuilt && !unmeshed && DensityJobList().empty() && st.batches.empty()) return {};
    return std::to_string(v.rows) + " of " + std::to_string(want) + " chunks declared, " + std::to_string(unbuilt) +
           " unbuilt, " + std::to_string(unmeshed) + " not meshed, " + std::to_string(DensityJobList().size()) +
           " density and " + std::to_string(st.batches.size()) + " mesh batches out";
}

}  // namespace QvTest
