#pragma once
// The generated terrain columns as their readers see them: one row per chunk column with its
// grid position, its largest surface value and the coarse surface height and type blobs.
// Read by the terrain horizon, the voxel terrain and the acoustic terrain probe. Main thread.
#include <cstdint>

struct dodb_blob_slot;

namespace Oskeldar::Quorvane {

struct VoxelTerrainColumnView {
    int32_t* gridX = nullptr;
    int32_t* gridZ = nullptr;
    float* maxNum = nullptr;                     // null when the table has no such column
    dodb_blob_slot* surfaceBlob = nullptr;       // f32 values, likewise
    dodb_blob_slot* surfaceTypeBlob = nullptr;   // bytes, likewise
    uint64_t rows = 0;

    // Fills the view from the VoxelTerrainColumn table; false (the view emptied) when the
    // table is absent or lacks grid_x or grid_z. The pointers hold until rows are added.
    static bool Bind(VoxelTerrainColumnView& view);
};

}  // namespace Oskeldar::Quorvane
