// Fills the audio layer's voxel source from the chunk table and its index, so the sound rays,
// the propagation grid and the changed-chunk list read the terrain's chunk rows.
#include "Audio/AcousticDirtyChunks.h"
#include "Audio/AcousticVoxelSource.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Scene/RuntimeResets.h"
#include "Scene/SceneConfig.h"
#include "Terrain/Voxel/VoxelChunkTable.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {
namespace {

VoxelTerrainChunkView& BoundView() {
    static VoxelTerrainChunkView view;
    return view;
}

int32_t ActiveChunkSize() {
    return VoxelTerrainConfiguration::Declared() ? VoxelTerrainConfiguration::Storage().chunkSize : 0;
}

int32_t ActiveWorldHeight() {
    return VoxelTerrainConfiguration::Declared() ? VoxelTerrainConfiguration::Storage().terrainHeight
                                                        : 0;
}

bool BindChunks() { return VoxelTerrainChunkColumns::Bind(BoundView()); }

bool Lookup(const float origin[3], Audio::VoxelChunkBlobs* out) {
    const VoxelTerrainChunkView& v = BoundView();
    const int64_t row = VoxelChunkIndex::Find(Float3Key{origin[0], origin[1], origin[2]});
    if (!v.bound || row < 0 || uint64_t(row) >= v.rows) return false;
    out->tags = v.tags[row];
    out->bitmask = v.bitmaskBlob[row].data;
    out->bitmaskBytes = v.bitmaskBlob[row].data ? v.bitmaskBlob[row].length : 0;
    out->types = v.typeBlob[row].data;
    out->typeBytes = v.typeBlob[row].data ? v.typeBlob[row].length : 0;
    return true;
}

void SetHooks(bool on) {
    if (!on) {
        VoxelChunkIndex::ChunkChangedHook = nullptr;
        VoxelChunkIndex::ResetHook = nullptr;
        return;
    }
    VoxelChunkIndex::ChunkChangedHook = [](const Float3Key& o) {
        const float origin[3] = {o.x, o.y, o.z};
        Audio::AcousticDirtyChunks::OnChunkChanged(origin);
    };
    VoxelChunkIndex::ResetHook = [] { Audio::AcousticDirtyChunks::OnAllChunksChanged(); };
}

int32_t BlockWaterFill(const int32_t chunk[3], uint64_t index) {
    if (!BlockWaterFlowState::Enabled()) return -1;
    const auto& map = BlockWaterFlowState::ChunkMap();
    const auto it = map.find(ChunkKey::Pack(chunk[0], chunk[1], chunk[2]));
    if (it == map.end() || index >= it->second.levels.size()) return 0;
    return it->second.levels[index];
}

[[maybe_unused]] const bool kAcousticSourceProvided = [] {
    Audio::AcousticVoxelSource s;
    s.chunkSize = &ActiveChunkSize;
    s.worldHeight = &ActiveWorldHeight;
    s.bind = &BindChunks;
    s.lookup = &Lookup;
    s.setHooks = &SetHooks;
    s.blockWaterFill = &BlockWaterFill;
    Audio::AcousticVoxelSource::Provide(s);
    return true;
}();

}  // namespace
}  // namespace Oskeldar::Quorvane::Terrain::Voxel
