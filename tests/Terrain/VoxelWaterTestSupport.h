#pragma once
// Shared pieces of the voxel water tests: an empty store, capacities written straight into
// the capacity table (so a step never looks at chunks), chunk rows on the real DoDB with
// densities written through the half conversion, and the conservation sum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "Ecs/DoDB/DoDbCore.h"
#include "Scene/RuntimeResets.h"
#include "Scene/SceneConfig.h"
#include "Scene/SceneRows/SceneRowsFixture.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelWater.h"

namespace watertest {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;

inline void EmptyWater() {
    WaterFlowState::Reset();
    ResetChunkStoreAndWaterTables();
    FluidOverflowCheckArmed() = 0;
    FluidStepCounter() = 0;
}

// Marks the voxel's sub-block computed (0 elsewhere in it) and writes the capacity.
inline void SetCapacity(int32_t x, int32_t y, int32_t z, uint8_t c) {
    FluidCapBrick& b = WaterFlowState::ChunkTable()[BrickKeyOf(x, y, z)];
    const int s = SubBlockIndex(x, y, z);
    if (!b.cap[s]) b.cap[s] = std::make_unique<uint8_t[]>(512);
    if (!(b.computedMask & (uint64_t(1) << s))) std::memset(b.cap[s].get(), 0, 512);
    b.computedMask |= uint64_t(1) << s;
    b.cap[s][VoxelIndex(x, y, z)] = c;
}

// Writes a fill and wakes its sub-block.
inline void SetFill(int32_t x, int32_t y, int32_t z, uint8_t f) {
    ChunkStore& store = ChunkStore::Instance();
    FluidFillBrick& b = store.bricks[BrickKeyOf(x, y, z)];
    b.EnsureSubBlock(SubBlockIndex(x, y, z))[VoxelIndex(x, y, z)] = f;
    store.WakeSubBlock(SubBlockAddressOf(x, y, z));
}

inline uint8_t FillAt(int32_t x, int32_t y, int32_t z) {
    const uint8_t* a = ChunkStore::Instance().FindFillArray(BrickKeyOf(x, y, z), SubBlockIndex(x, y, z));
    return a ? a[VoxelIndex(x, y, z)] : 0;
}

inline uint64_t StoredWater() {
    uint64_t sum = 0;
    for (const auto& [key, b] : ChunkStore::Instance().bricks)
        for (const auto& a : b.fill)
            if (a)
                for (int p = 0; p < 512; ++p) sum += a[p];
    return sum;
}

// What the statistics say the store holds.
inline int64_t AccountedWater() {
    const ChunkStore& s = ChunkStore::Instance();
    return int64_t(s.addedTotal) - int64_t(s.evaporatedTotal) - int64_t(s.lostTotal) - int64_t(s.unloadedTotal);
}

// An unbound view: capacities not already in the table come out 0.
inline const VoxelTerrainChunkView& NoChunks() {
    static VoxelTerrainChunkView view;
    return view;
}

// Chunk rows of the engine manifest's chunk table, declared as the spawner declares them.
class ChunkRows : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        scenerowstest::ApplyEngineManifest();
        VoxelChunkIndex::Instance().clear();
        VoxelTerrainConfiguration::Storage() = VoxelTerrainConfiguration{};
        VoxelTerrainConfiguration::Declared() = true;
        EmptyWater();
    }
    void TearDown() override {
        VoxelTerrainConfiguration::Declared() = false;
        VoxelChunkIndex::Instance().clear();
        EmptyWater();
        FluidSimulationEnabled() = 0;
        SceneRows::TearDown();
    }
    // A chunk of size n at the origin whose corner densities and types come from the
    // functions of world coordinates; densityBytes/typeBytes override the blob lengths.
    static int64_t AddChunk(int32_t ox, int32_t oy, int32_t oz, int32_t n,
                            const std::function<float(int32_t, int32_t, int32_t)>& density,
                            const std::function<uint8_t(int32_t, int32_t, int32_t)>& type, bool built = true,
                            uint32_t densityBytes = 0, uint32_t typeBytes = 0, bool uniform = false) {
        const int64_t row = VoxelTerrainChunkColumns::Declare({float(ox), float(oy), float(oz)}, 1);
        EXPECT_GE(row, 0);
        if (row < 0) return row;
        const ChunkBlobSizes s = BlobSizesFor(uint32_t(n));
        const uint32_t db = densityBytes ? densityBytes : s.densityBytes, tb = typeBytes ? typeBytes : s.typeBytes;
        void *d = nullptr, *t = nullptr, *b = nullptr;
        EXPECT_TRUE(VoxelTerrainChunkColumns::BindBlobs(uint64_t(row), db, tb, s.bitmaskBytes, &d, &t, &b));
        auto* half = static_cast<uint16_t*>(d);
        auto* types = static_cast<uint8_t*>(t);
        const uint32_t m = uint32_t(n) + 1;
        for (uint32_t ix = 0; ix < m; ++ix)
            for (uint32_t iz = 0; iz < m; ++iz)
                for (uint32_t iy = 0; iy < m; ++iy) {
                    const uint32_t i = SampleIndex(m, ix, iy, iz);
                    const int32_t wx = ox + int32_t(ix), wy = oy + int32_t(iy), wz = oz + int32_t(iz);
                    if (2 * i + 1 < db) half[i] = dodb_float_to_half_rne(density(wx, wy, wz));
                    if (i < tb) types[i] = type(wx, wy, wz);
                }
        VoxelTerrainChunkView view;
        EXPECT_TRUE(VoxelTerrainChunkColumns::Bind(view));
        if (built) VoxelTerrainChunkColumns::MarkDensityBuilt(view, uint64_t(row), uniform);
        return row;
    }
    static VoxelTerrainChunkView View() {
        VoxelTerrainChunkView v;
        EXPECT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        return v;
    }
};

}  // namespace watertest
