// The slots over frames on lavapipe with chunk rows in DoDB and water-flow snapshots: the
// reasons a chunk is not adopted, adoption and the first drawn frame, no slot, eviction and
// hand-back, re-adoption, release of settled slots, interpolation, culling and Release.
#include "GpuWaterSlotTestSupport.h"

using namespace QvGpuWaterTest;

namespace {

// Each test adds chunk rows, publishes water grids into the pending map under a version, moves the
// step counter and calls Simulate once per frame, or calls PrepareChunk directly. It then looks at
// the slot table, the stats and the set of chunks the GPU has taken over. A slot is adopted, drawn
// from the next frame, and later released when dry or handed back when wet. All this state is
// global, so tests that loop over cases run TearDown and SetUp between them. The eviction tests
// start from a full table of 16 slots.
TEST_F(GpuWaterSlots, PrepareChunkGivesEachReasonFromItsOwnCase) {
    struct Case {
        const char* name;
        void (*arrange)(uint64_t key);
        const char* reason;  // null: prepared
    };
    // Each failing case has a single obstacle and is otherwise complete, so the reason it reports
    // can only come from that obstacle.
    const Case cases[] = {
        {"no voxel terrain", [](uint64_t k) { ChunkRowsAccess::Add(1, 0, 2, kN); Publish(k, 3, Pool(2, 6, 5, 2, 6));
                                                VoxelTerrainConfiguration::Declared() = false; },
         "no voxel terrain"},
        {"no chunk row", [](uint64_t k) { Publish(k, 3, Pool(2, 6, 5, 2, 6)); }, "chunk not loaded / density not ready"},
        {"density not built", [](uint64_t k) { ChunkRowsAccess::Add(1, 0, 2, kN, false); Publish(k, 3, Pool(2, 6, 5, 2, 6)); },
         "chunk not loaded / density not ready"},
        {"no density blob", [](uint64_t k) {
             const int64_t row = ChunkRowsAccess::Add(1, 0, 2, kN);
             Publish(k, 3, Pool(2, 6, 5, 2, 6));
             V::VoxelTerrainChunkView view;
             ASSERT_TRUE(V::VoxelTerrainChunkColumns::Bind(view));
             // The row still counts as built and only its data is gone, which sets this case apart
             // from a density that is not ready.
             view.densityBlob[row].data = nullptr;
             view.densityBlob[row].length = 0;
         }, "no density blob"},
        {"buffer creation failed", [](uint64_t k) { ChunkRowsAccess::Add(1, 0, 2, kN); Publish(k, 3, Pool(2, 6, 5, 2, 6));
                                                       // Arms one failure for the buffer of this name, so
                                                       // preparation stops partway and must still leave the
                                                       // slot inactive.
                                                       GpuCompute::Detail::FailNextBufferNamed("GpuWater.soup"); },
         "buffer creation failed"},
        {"empty grid and no store water", [](uint64_t k) { ChunkRowsAccess::Add(1, 0, 2, kN); Publish(k, 3, {}); },
         "chunk has no v2 water"},
        {"the state's grid", [](uint64_t k) { ChunkRowsAccess::Add(1, 0, 2, kN); Publish(k, 3, Pool(2, 6, 5, 2, 6)); },
         nullptr},
        {"the chunk store's water", [](uint64_t k) {
             ChunkRowsAccess::Add(1, 0, 2, kN);
             // Nothing is published here, so the water has to come from the store. The cell is at
             // world (20, 3, 37), which in chunk (1, 0, 2) of edge 16 is local (4, 3, 5).
             V::ChunkStore::Instance().seededChunks.insert(k);
             watertest::SetFill(kN + 4, 3, 2 * kN + 5, 255);
         }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // By hand, to give each case an empty store and slot table. The calls still pair up with
        // the SetUp before the test and the TearDown after it.
        TearDown();
        SetUp();
        const uint64_t key = Key(1, 0, 2);
        c.arrange(key);
        const char* reason = nullptr;
        const bool ok = GW::PrepareChunk(0, key, &reason);
        const GW::GpuWaterChunkSlot& s = GW::GpuWaterChunkSlots()[0];
        if (c.reason) {
            EXPECT_FALSE(ok);
            EXPECT_STREQ(reason, c.reason);
            // A refused chunk must not stay in the set of GPU chunks, nor its slot active.
            EXPECT_FALSE(s.active);
            EXPECT_EQ(V::GpuWaterChunks().count(key), 0u);
        } else {
            EXPECT_TRUE(ok) << (reason ? reason : "");
            EXPECT_TRUE(s.active && s.freshThisFrame && s.hasWater);
            EXPECT_EQ(s.chunkKey, key);
            // The origin is the chunk coordinate times the edge: 16 on x and 32 on z.
            EXPECT_EQ(s.origin[0], float(kN));
            EXPECT_EQ(s.origin[2], float(2 * kN));
            EXPECT_EQ(V::GpuWaterChunks().count(key), 1u);
            // Preparation dispatches the slot by itself, so the arguments already hold a vertex
            // count without a Simulate.
            EXPECT_EQ(GW::Detail::Count().dispatches, 1u);
            EXPECT_GT(Words(Read(0, GW::kArgs, 0, 16))[0], 0u);
        }
    }
}

TEST_F(GpuWaterSlots, AChunkAdoptedThisFrameIsDrawnFromTheNext) {
    const int64_t row = ChunkRowsAccess::Add(0, 0, 0, kN);
    // Created before the adoption, so that there is a companion to remove.
    const uint64_t companion = Ecs::CompanionEntity::GetOrCreate(EntityOf(row));
    Publish(Key(0, 0, 0), 7, Pool(3, 9, 6, 3, 9));
    StepTo(7);
    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The first call adopts the chunk, which makes the slot active but leaves it out of the draw
    // order.
    GW::Simulate(nullptr, 0);
    EXPECT_TRUE(Stats().anyActive);
    EXPECT_TRUE(GW::Detail::DrawOrder(view).empty());
    // The CPU water companion went with the adoption.
    EXPECT_EQ(Ecs::CompanionEntity::Map().count(EntityOf(row)), 0u);
    EXPECT_NE(companion, 0u);
    // Nothing new was published; the second call only ends the slot's fresh frame, and with that
    // it is drawn.
    GW::Simulate(nullptr, 0);
    EXPECT_EQ(GW::Detail::DrawOrder(view), std::vector<uint32_t>({0}));
}

TEST_F(GpuWaterSlots, FullTableWithinTheStaleStepsLeavesANewChunkWithoutASlot) {
    // One chunk per step, so the slots end up with versions 10 to 25 and none is past the limit
    // when the newcomer arrives.
    for (int i = 0; i < 16; ++i) {
        ChunkRowsAccess::Add(i, 0, 0, kN);
        Publish(Key(i, 0, 0), 10 + uint64_t(i), Pool(2, 5, 4, 2, 5));
        StepTo(10 + uint64_t(i));
        GW::Simulate(nullptr, 0);
    }
    ASSERT_EQ(Stats().activeSlots, 16u);
    ChunkRowsAccess::Add(0, 0, 5, kN);
    Publish(Key(0, 0, 5), 34, Pool(2, 5, 4, 2, 5));
    StepTo(34);  // the oldest slot is at 10: 10 + 25 > 34
    GW::Simulate(nullptr, 0);
    EXPECT_EQ(SlotOf(Key(0, 0, 5)), -1);
    // The refusal is counted, nothing is evicted, and the chunk stays out of the GPU set.
    EXPECT_EQ(Stats().noSlotFailures, 1u);
    EXPECT_EQ(Stats().evictions, 0u);
    EXPECT_EQ(V::GpuWaterChunks().count(Key(0, 0, 5)), 0u);
}

// Slots 0 and 1 stale (version 10 and 11); slot 0 dry, slot 1 wet; the rest fresh.
class GpuWaterEviction : public GpuWaterSlots {
protected:
    // Fills all 16 slots. By step 40 versions 10 and 11 are stale, since 10 + 25 = 35 and 11 + 25
    // = 36 are both behind it, while the other 14 slots are at 40.
    void Fill() {
        for (int i = 0; i < 16; ++i) {
            ChunkRowsAccess::Add(i, 0, 0, kN);
            const uint64_t version = i < 2 ? 10 + uint64_t(i) : 40;
            Publish(Key(i, 0, 0), version, Pool(2, 5, 4, 2, 5));
            StepTo(version);
            GW::Simulate(nullptr, 0);
        }
        // Slot 0's water has drained: its grid is all dry from now, but its version stays old.
        GW::GpuWaterChunkSlots()[0].hasWater = 0;
        GW::GpuWaterChunkSlots()[0].lastStep = 0.5f;  // not settled: not released by itself
        ASSERT_EQ(Stats().activeSlots, 16u);
    }
    // Brings in one more chunk at the given step and runs a single frame, so each call is one
    // attempt to find a slot.
    void Newcomer(int32_t cz, uint64_t step) {
        ChunkRowsAccess::Add(0, 0, cz, kN);
        Publish(Key(0, 0, cz), step, Pool(2, 5, 4, 2, 5));
        StepTo(step);
        GW::Simulate(nullptr, 0);
    }
};

TEST_F(GpuWaterEviction, TheStalestDrySlotIsReusedAndAWetOneIsHandedBack) {
    Fill();
    // A dry slot has nothing to hand over, so the newcomer gets it in the same frame.
    Newcomer(3, 40);
    // Slot 0 (dry, version 10) went to the newcomer.
    EXPECT_EQ(SlotOf(Key(0, 0, 3)), 0);
    EXPECT_EQ(Stats().evictions, 1u);
    EXPECT_EQ(V::GpuWaterChunks().count(Key(0, 0, 0)), 0u);
    // The next newcomer finds slot 1 (wet, version 11): handed back, no slot this time.
    Newcomer(4, 40);
    const GW::GpuWaterChunkSlot& s1 = GW::GpuWaterChunkSlots()[1];
    // A wet slot cannot be reused at once. It is parked with its old key and the newcomer goes
    // without, which counts as an eviction and as a failure to find a slot.
    EXPECT_EQ(SlotOf(Key(0, 0, 4)), -1);
    EXPECT_TRUE(s1.parked);
    EXPECT_EQ(s1.chunkKey, Key(1, 0, 0));
    // Handing back puts the chunk into SetC and takes it out of the GPU set in the same frame.
    EXPECT_EQ(V::WaterFlowState::SetC().count(Key(1, 0, 0)), 1u);
    EXPECT_EQ(V::GpuWaterChunks().count(Key(1, 0, 0)), 0u);
    EXPECT_EQ(Stats().evictions, 2u);
    EXPECT_EQ(Stats().noSlotFailures, 1u);
    // Still drawn while handing back.
    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const std::vector<uint32_t> order = GW::Detail::DrawOrder(view);
    EXPECT_NE(std::find(order.begin(), order.end(), 1u), order.end());
}

TEST_F(GpuWaterEviction, AHandedBackSlotFreesWhenTheCpuMeshRowExistsOrAfter120Frames) {
    for (const bool cpuRow : {true, false}) {
        SCOPED_TRACE(cpuRow ? "CPU water row spawned" : "no CPU water row");
        TearDown();
        SetUp();
        Fill();
        Newcomer(3, 40);
        Newcomer(4, 40);
        GW::GpuWaterChunkSlot& s1 = GW::GpuWaterChunkSlots()[1];
        ASSERT_TRUE(s1.parked);
        // Read now, because the slot will belong to another chunk once it has been freed.
        const uint64_t entity = s1.chunkEntity;
        // The newcomer, still stepped at the current step, asks every frame and gets the
        // slot the frame it frees.
        for (int f = 0; f < 5; ++f) GW::Simulate(nullptr, 0);
        ASSERT_TRUE(s1.parked) << "freed before the CPU mesh";
        EXPECT_EQ(SlotOf(Key(0, 0, 4)), -1);
        if (cpuRow) {
            SpawnCpuWaterRow(entity);
        } else {
            // Five frames have passed since parking, and 115 more make 120. The slot is still
            // parked at that count and goes on the next frame.
            for (int f = 5; f < 120; ++f) GW::Simulate(nullptr, 0);
            EXPECT_TRUE(s1.parked);
            EXPECT_EQ(s1.parkedFrames, 120u);
        }
        GW::Simulate(nullptr, 0);
        EXPECT_FALSE(s1.parked);
        EXPECT_EQ(SlotOf(Key(1, 0, 0)), -1);
        // The slot is freed and given to the waiting chunk within one Simulate call, so no frame
        // passes with it empty.
        EXPECT_EQ(SlotOf(Key(0, 0, 4)), 1);
    }
}

TEST_F(GpuWaterEviction, AChunkSteppedAgainWhileHandingBackIsPreparedAgain) {
    Fill();
    Newcomer(3, 40);
    Newcomer(4, 40);
    GW::GpuWaterChunkSlot& s1 = GW::GpuWaterChunkSlots()[1];
    ASSERT_TRUE(s1.parked);
    // New water for the parked chunk itself. The slot is taken back into use in place, with
    // version 41, and the chunk returns to the GPU set.
    Publish(Key(1, 0, 0), 41, Pool(2, 7, 6, 2, 7));
    StepTo(41);
    GW::Simulate(nullptr, 0);
    EXPECT_TRUE(s1.active);
    EXPECT_FALSE(s1.parked);
    EXPECT_EQ(s1.dataFrame, 41u);
    EXPECT_EQ(V::GpuWaterChunks().count(Key(1, 0, 0)), 1u);
}

TEST_F(GpuWaterSlots, ASettledDrySlotIsReleasedAndAnUnchangedOneDispatchesNothing) {
    ChunkRowsAccess::Add(2, 0, 2, kN);
    Publish(Key(2, 0, 2), 5, Pool(3, 6, 5, 3, 6), Pool(3, 6, 4, 3, 6));
    StepTo(5);
    V::FluidStepAlpha() = 0.25f;
    GW::Simulate(nullptr, 0);  // adopted with alpha 1
    GW::Simulate(nullptr, 0);  // same step, no new grid: alpha stays 1, nothing dispatched
    // Taken once the slot has come to rest, so the next frame shows that an unchanged slot costs
    // no dispatch.
    const uint64_t dispatches = Stats().dispatches;
    GW::Simulate(nullptr, 0);
    EXPECT_EQ(Stats().dispatches, dispatches);
    // New data at step 6: uploaded with its previous grid and blended at the step fraction.
    Publish(Key(2, 0, 2), 6, Pool(3, 6, 6, 3, 6), Pool(3, 6, 5, 3, 6));
    StepTo(6);
    GW::Simulate(nullptr, 0);
    const GW::GpuWaterChunkSlot& s = GW::GpuWaterChunkSlots()[0];
    EXPECT_EQ(s.lastStep, 0.25f);
    EXPECT_TRUE(GW::Flags()[0].hasPrevious);
    // Only the fraction moves, with no new grid, and that alone calls for another dispatch. With
    // the one at 0.25 this makes the two counted below.
    V::FluidStepAlpha() = 0.75f;
    GW::Simulate(nullptr, 0);
    EXPECT_EQ(s.lastStep, 0.75f);
    EXPECT_EQ(Stats().dispatches, dispatches + 2);
    // The water drains: a dry grid at step 7, then a later step with alpha 1 releases it.
    Publish(Key(2, 0, 2), 7, std::vector<uint8_t>(Pool(0, -1, 0, 0, -1)));
    StepTo(7);
    V::FluidStepAlpha() = 1.0f;
    GW::InterpolateWater() = 0;
    GW::Simulate(nullptr, 0);
    EXPECT_TRUE(s.active);  // still at the current step
    // The step has to move past the slot's version 7 before a dry slot at alpha 1 is let go.
    StepTo(8);
    GW::Simulate(nullptr, 0);
    EXPECT_TRUE(s.Free());
    EXPECT_EQ(V::GpuWaterChunks().count(Key(2, 0, 2)), 0u);
    // A dry chunk has no water to hand back, so it is not put into SetC.
    EXPECT_EQ(V::WaterFlowState::SetC().count(Key(2, 0, 2)), 0u);
}

TEST_F(GpuWaterSlots, WithInterpolationOffAlphaIsOneAndThePreviousGridIsNeverWritten) {
    GW::InterpolateWater() = 0;
    ChunkRowsAccess::Add(2, 0, 2, kN);
    Publish(Key(2, 0, 2), 5, Pool(3, 6, 5, 3, 6));
    StepTo(5);
    GW::Simulate(nullptr, 0);
    const uint32_t L = kN + 2;
    const std::vector<uint8_t> marker(size_t(L) * L * L, 0x5C);
    // Written after the adoption, so any later upload of a previous grid would overwrite the
    // marker.
    GpuCompute::UpdateBuffer(GW::GpuWaterChunkSlots()[0].buffers[GW::kPrevFill], marker.data(), marker.size());
    for (uint64_t step = 6; step < 9; ++step) {
        // Each step offers a previous grid and a fraction of 0.4, and both must be ignored.
        Publish(Key(2, 0, 2), step, Pool(3, 6, int(step), 3, 6), Pool(3, 6, int(step) - 1, 3, 6));
        StepTo(step);
        V::FluidStepAlpha() = 0.4f;
        GW::Simulate(nullptr, 0);
        EXPECT_EQ(GW::GpuWaterChunkSlots()[0].lastStep, 1.0f);
        EXPECT_FALSE(GW::Flags()[0].hasPrevious);
    }
    EXPECT_EQ(Read(0, GW::kPrevFill, 0, marker.size()), marker);
}

TEST_F(GpuWaterSlots, ACulledSlotKeepsItsSoupAndNoFrustaMeansVisible) {
    ChunkRowsAccess::Add(0, 0, 0, kN);
    Publish(Key(0, 0, 0), 5, Pool(3, 6, 5, 3, 6));
    StepTo(5);
    GW::Simulate(nullptr, 0);
    const std::vector<uint8_t> args = Read(0, GW::kArgs, 0, 16);
    // A frustum far from the chunk: [1000, 1010]^3.
    GW::Frustum away{};
    // The planes point outward, so inside means at or below zero. On each axis they are -x + 1000
    // and x - 1010; at the chunk's far edge, 16, the first gives 984, well outside.
    for (int a = 0; a < 3; ++a) {
        float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
        lo[a] = -1, hi[a] = 1;
        away.planes[2 * a] = {lo[0], lo[1], lo[2], 1000};
        away.planes[2 * a + 1] = {hi[0], hi[1], hi[2], -1010};
    }
    Publish(Key(0, 0, 0), 6, Pool(3, 12, 9, 3, 12));
    StepTo(6);
    const uint64_t uploads = Stats().uploads;
    // New data is waiting, but the slot is out of view: no upload, version still 5 and the same
    // arguments. It stays in the draw order with the soup it had.
    GW::Simulate(&away, 1);
    EXPECT_EQ(Stats().uploads, uploads);
    EXPECT_EQ(Stats().culledSlots, 1u);
    EXPECT_EQ(GW::GpuWaterChunkSlots()[0].dataFrame, 5u);
    EXPECT_EQ(Read(0, GW::kArgs, 0, 16), args);
    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(GW::Detail::DrawOrder(view), std::vector<uint32_t>({0}));
    // Without any frustum the slot counts as visible and catches up with the grid it skipped.
    GW::Simulate(nullptr, 0);
    EXPECT_EQ(Stats().culledSlots, 0u);
    EXPECT_EQ(GW::GpuWaterChunkSlots()[0].dataFrame, 6u);
    EXPECT_NE(Read(0, GW::kArgs, 0, 16), args);
}

TEST_F(GpuWaterSlots, TheTimerReportsASmoothedTimeAfterAFewFrames) {
    ChunkRowsAccess::Add(0, 0, 0, kN);
    for (uint64_t step = 1; step < 12; ++step) {
        // The pool's top changes from step to step (3, 4, 5, 6, 2 and so on), so every frame has
        // new work to time.
        Publish(Key(0, 0, 0), step, Pool(3, 6, 2 + int(step % 5), 3, 6));
        StepTo(step);
        GW::Simulate(nullptr, 0);
        ImmediateContext()->Flush();
        // Waiting lets the GPU finish its timestamps, so that a later frame can collect them.
        ImmediateContext()->WaitForIdle();
    }
    const GW::GpuWaterStats s = Stats();
    ASSERT_GT(s.gpuTimeSamples, 0u);
    // Only the sign is checked, as the duration depends on the machine.
    EXPECT_GE(s.smoothedGpuMicros, 0.0f);
    EXPECT_GE(s.lastGpuMicros, 0.0f);
}

TEST_F(GpuWaterSlots, ReleaseHandsWetChunksBackAndZeroesEverything) {
    ChunkRowsAccess::Add(0, 0, 0, kN);
    ChunkRowsAccess::Add(1, 0, 0, kN);
    Publish(Key(0, 0, 0), 5, Pool(3, 6, 5, 3, 6));
    Publish(Key(1, 0, 0), 5, Pool(3, 6, 5, 3, 6));
    StepTo(5);
    GW::Simulate(nullptr, 0);
    ASSERT_EQ(Stats().activeSlots, 2u);
    // Marks one of the two as dry, to show that Release hands back wet chunks only. The slot is
    // looked up by key, so the test does not rely on which slot each chunk got.
    GW::GpuWaterChunkSlots()[SlotOf(Key(1, 0, 0))].hasWater = 0;
    GW::Release();
    EXPECT_EQ(V::WaterFlowState::SetC().count(Key(0, 0, 0)), 1u);
    EXPECT_EQ(V::WaterFlowState::SetC().count(Key(1, 0, 0)), 0u);
    EXPECT_TRUE(V::GpuWaterChunks().empty());
    for (const auto& s : GW::GpuWaterChunkSlots()) {
        EXPECT_TRUE(s.Free());
        for (const auto& b : s.buffers) EXPECT_FALSE(b);
    }
    const GW::GpuWaterStats st = Stats();
    // The counters are summed because counts are not negative: the sum is zero when each of them
    // is.
    EXPECT_EQ(st.dispatches + st.uploads + st.evictions + st.noSlotFailures + st.gpuTimeSamples, 0u);
    EXPECT_EQ(st.smoothedGpuMicros, 0.0f);
}

}  // namespace
