/*
 * Checks that the three resets run at scene load leave the chunk store and both water states
 * empty. FillEverything dirties the shared singletons, LoadReset runs the resets, and ExpectEmpty
 * reads the same state back. The data lives in static objects, so what one test leaves behind is
 * what the next one starts from; both tests therefore end on emptied tables. The tests also pin
 * down which reset owns which tables, and that a reset empties the objects in place instead of
 * replacing them.
 */
#include "Scene/RuntimeResets.h"

#include <gtest/gtest.h>

namespace Oskeldar::Quorvane::Terrain::Voxel {
namespace {

// Containers get an entry keyed by n while counters grow by n, so a second call with another n
// adds to the first. Pass a nonzero n: with 0 the counters would stay 0, and a reset that skipped
// them would still pass.
void FillEverything(uint64_t n) {
    ChunkStore& store = ChunkStore::Instance();
    store.bricks[n].EnsureSubBlock(3)[7] = uint8_t(n);
    store.seededChunks.insert(n);
    store.activeBricks.insert(n + 1);
    // The list holds addresses so that the loop changes the members themselves and not copies.
    for (uint64_t* c : {&store.addedTotal, &store.evaporatedTotal, &store.lostTotal, &store.unloadedTotal,
                        &store.spareTotal})
        *c += n;
    WaterFlowState::ChunkTable()[n].computedMask = 1;
    WaterFlowState::PendingMap()[n].version = 2;
    WaterFlowState::Record().stepCounter += n;
    WaterFlowState::ListMap()[n] = {3.0f, 1.0f, 1};
    WaterFlowState::ColumnWaterChunks().insert(n);
    WaterFlowState::MapB()[n] = 4;
    WaterFlowState::SetC().insert(n);
    WaterFlowState::SetD().insert(n);
    WaterFlowState::SetE().insert(n);
    for (uint64_t& s : WaterFlowState::Record().statistics) s += n;
    BlockWaterFlowState::Enabled() = true;
    BlockWaterFlowState::ChunkMap()[n].levels.assign(8, 5);
    BlockWaterFlowState::ChunkSet().insert(n);
    BlockWaterFlowState::SettleCounts()[n] = 6;
    BlockWaterFlowState::ActiveChunks().insert(n);
    BlockWaterFlowState::RainPool() += n;
    BlockWaterFlowState::RainReservoir().amounts[n] = 7;
    BlockWaterFlowState::RainReservoir().pendingTotal += n;
    BlockWaterFlowState::RainReservoir().placedTotal += n;
    BlockWaterFlowState::Stats().lastStepMicros += n;
    BlockWaterFlowState::Stats().movedLastStep += uint32_t(n);
    BlockWaterFlowState::Stats().activeChunks += uint32_t(n);
}

// The three resets in the scene load's order.
void LoadReset() {
    // This first reset leaves ChunkTable and PendingMap filled; the second call clears them along
    // with the chunk store, and the third covers the block water state.
    WaterFlowState::Reset();
    ResetChunkStoreAndWaterTables();
    BlockWaterFlowState::Reset();
}

void ExpectEmpty() {
    const ChunkStore& store = ChunkStore::Instance();
    EXPECT_TRUE(store.bricks.empty());
    EXPECT_TRUE(store.seededChunks.empty());
    EXPECT_TRUE(store.activeBricks.empty());
    for (uint64_t c : {store.addedTotal, store.evaporatedTotal, store.lostTotal, store.unloadedTotal, store.spareTotal})
        EXPECT_EQ(c, 0u);
    EXPECT_EQ(WaterFlowState::Record().stepCounter, 0u);
    EXPECT_TRUE(WaterFlowState::ChunkTable().empty());
    EXPECT_TRUE(WaterFlowState::PendingMap().empty());
    EXPECT_TRUE(WaterFlowState::ListMap().empty());
    EXPECT_TRUE(WaterFlowState::ColumnWaterChunks().empty());
    EXPECT_TRUE(WaterFlowState::MapB().empty());
    EXPECT_TRUE(WaterFlowState::SetC().empty());
    EXPECT_TRUE(WaterFlowState::SetD().empty());
    EXPECT_TRUE(WaterFlowState::SetE().empty());
    for (uint64_t s : WaterFlowState::Record().statistics) EXPECT_EQ(s, 0u);
    EXPECT_FALSE(BlockWaterFlowState::Enabled());
    EXPECT_TRUE(BlockWaterFlowState::ChunkMap().empty());
    EXPECT_TRUE(BlockWaterFlowState::ChunkSet().empty());
    EXPECT_TRUE(BlockWaterFlowState::SettleCounts().empty());
    EXPECT_TRUE(BlockWaterFlowState::ActiveChunks().empty());
    EXPECT_EQ(BlockWaterFlowState::RainPool(), 0u);
    EXPECT_TRUE(BlockWaterFlowState::RainReservoir().amounts.empty());
    EXPECT_EQ(BlockWaterFlowState::RainReservoir().pendingTotal, 0u);
    EXPECT_EQ(BlockWaterFlowState::RainReservoir().placedTotal, 0u);
    const BlockWaterStats& st = BlockWaterFlowState::Stats();
    EXPECT_EQ(st.lastStepMicros, 0u);
    EXPECT_EQ(st.movedLastStep, 0u);
    EXPECT_EQ(st.activeChunks, 0u);
    // The settings are not statistics: they survive every reset.
    EXPECT_EQ(st.rateHz, 20.0f);
    EXPECT_EQ(st.simRadius, 256.0f);
    EXPECT_EQ(st.settleSteps, 12u);
}

TEST(SceneLoadResets, TerrainAndWaterStartEmptyOnEveryLoadInTheSameObjects) {
    // The addresses are taken before the loads and compared after them, because code that keeps a
    // reference to one of these singletons must still see the live object after a scene load.
    ChunkStore* store = &ChunkStore::Instance();
    auto* table = &WaterFlowState::ChunkTable();
    auto* regions = &BlockWaterFlowState::RainReservoir();
    // These three are set once, before the loop, so surviving both loads proves that the resets
    // treat them as settings and not as run data.
    WaterFlowState::Record().simulationEnabled = 1;
    WaterFlowState::Record().overflowCheckArmed = 2;
    WaterFlowState::Record().stepAlpha = 0.75f;
    // Load 1 fills keys 10 and 11, load 2 fills 20 and 21; the second round shows that the resets
    // also work on state they have emptied before.
    for (uint64_t load = 1; load <= 2; ++load) {
        FillEverything(load * 10);
        FillEverything(load * 10 + 1);
        LoadReset();
        ExpectEmpty();
        EXPECT_EQ(FluidSimulationEnabled(), 1);
        EXPECT_EQ(FluidOverflowCheckArmed(), 2);
        EXPECT_EQ(FluidStepAlpha(), 0.75f);
    }
    EXPECT_EQ(&ChunkStore::Instance(), store);
    EXPECT_EQ(&WaterFlowState::ChunkTable(), table);
    EXPECT_EQ(&BlockWaterFlowState::RainReservoir(), regions);
}

TEST(SceneLoadResets, WaterFlowResetLeavesTheChunkTablesToTheChunkStoreReset) {
    FillEverything(5);
    WaterFlowState::Reset();
    // One entry each, from the single fill with 5, which also relies on the tables being empty
    // when the test begins.
    EXPECT_EQ(WaterFlowState::ChunkTable().size(), 1u);
    EXPECT_EQ(WaterFlowState::PendingMap().size(), 1u);
    EXPECT_TRUE(WaterFlowState::ListMap().empty());
    EXPECT_FALSE(ChunkStore::Instance().bricks.empty());
    ResetChunkStoreAndWaterTables();
    EXPECT_TRUE(WaterFlowState::ChunkTable().empty());
    EXPECT_TRUE(BlockWaterFlowState::Enabled());  // only its own reset clears it
    BlockWaterFlowState::Reset();
    ExpectEmpty();
}

}  // namespace
}  // namespace Oskeldar::Quorvane::Terrain::Voxel
