// Sound against the voxel terrain's real chunk rows (tables from the shipped manifest): the
// chunk cache and the grid uploads read from the rows, the change hooks the audio system
// registers, a wall of solid chunks between listener and emitter occluding the voice, and the
// block water of the flow counting as water under the listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Audio/AcousticDirtyChunks.h"
#include "Audio/AcousticEnvironment.h"
#include "Audio/AcousticRay.h"
#include "Audio/AcousticState.h"
#include "Audio/AcousticVoxelSource.h"
#include "Audio/AudioClip.h"
#include "Audio/AudioEngine.h"
#include "Audio/AudioTables.h"
#include "Audio/ListenerColumn.h"
#include "Audio/VoiceBudget.h"
#include "Ecs/DoDB/DoDB.h"
#include "Ecs/EntityIds.h"
#include "Ecs/EntityRows.h"
#include "Host/FrameClock.h"
#include "Jobs/JobScheduler.h"
#include "Audio/PropagationGrid.h"
#include "Scene/RuntimeResets.h"
#include "Scene/SceneConfig.h"
#include "Scene/SceneRows/SceneRowsFixture.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelEdits.h"

namespace {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Audio;
namespace Voxel = Oskeldar::Quorvane::Terrain::Voxel;

// Voxels along one chunk side. Chunk c begins at voxel c * 16, so chunk -1 covers -16 up to 0.
constexpr int32_t kEdge = 16;

enum class Fill { Air, Solid, Room };  // Room: solid where a coordinate is 6 or more from 0
// The tests fill this by position, so field order matters: {0, 0, 1, Fill::Solid,
// Voxel::kDensityBuilt, 0, shortMask} keeps the mask at its full size and shortens the types. A
// new field belongs at the end.
struct ChunkSpec {
    int32_t cx, cy, cz;
    Fill fill = Fill::Solid;
    uint64_t tags = Voxel::kDensityBuilt;
    uint32_t bitmaskBytes = 0;  // 0: the size the edge needs
    uint32_t typeBytes = 0;     // 0: the size the edge needs
};

// Fixture for sound over real chunk rows. The engine, voice budget, clip registry, chunk index and
// terrain configuration are shared by the whole process, so SetUp puts them in a known state. A
// test places chunks and emitters, then creates the system, then calls Frame and reads the
// published results.
class TerrainSound : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        scenerowstest::ApplyEngineManifest();
        Voxel::VoxelChunkIndex::Instance().clear();
        VoxelTerrainConfiguration::Storage().chunkSize = kEdge;
        VoxelTerrainConfiguration::Storage().terrainHeight = 64;
        VoxelTerrainConfiguration::Declared() = true;
        Engine().Reset();
        VoiceBudget::Instance() = VoiceBudget{};
        VoiceBudget::Instance().SetTier(GetPlatformProfile(0));
        SceneVoiceSettings::Storage() = {};
        AudioClipRegistry::Clear();
        clip.frames = 48000;
        clip.channels = 1;
        clip.samples.assign(48000, 0.25f);
        // The registry is handed the clip's address, so the clip is a member and stays alive until
        // TearDown clears the registry.
        clipId = AudioClipRegistry::IdFor(&clip);
        AudioSystem::SceneTeardown();
        clock.Init();
    }
    void TearDown() override {
        // Goes first, while the engine, tables and chunk index it works with still stand. A test
        // stopped by a failed ASSERT leaves its system for this line to destroy.
        system.reset();
        Engine().Reset();
        AudioSystem::SceneTeardown();
        AudioClipRegistry::Clear();
        VoxelTerrainConfiguration::Declared() = false;
        VoxelTerrainConfiguration::Storage() = VoxelTerrainConfiguration{};
        Voxel::VoxelChunkIndex::Instance().clear();
        // The hooks are static and outlive the fixture. One left behind would let a later test's
        // chunk change call into an audio system that is gone.
        Voxel::VoxelChunkIndex::ChunkChangedHook = nullptr;
        Voxel::VoxelChunkIndex::ResetHook = nullptr;
        SceneRows::TearDown();
    }

    // A chunk row with its blobs: every sample occupied by type 1 (or all air).
    static int64_t Chunk(const ChunkSpec& c) {
        // The origin is in voxels, not chunks: chunk (1, 0, 1) lies at (16, 0, 16).
        const Voxel::Float3Key origin{float(c.cx * kEdge), float(c.cy * kEdge), float(c.cz * kEdge)};
        const int64_t row = Voxel::VoxelTerrainChunkColumns::Declare(origin, 0);
        EXPECT_GE(row, 0);
        const Voxel::ChunkBlobSizes sz = Voxel::BlobSizesFor(kEdge);
        const uint32_t maskBytes = c.bitmaskBytes ? c.bitmaskBytes : sz.bitmaskBytes;
        const uint32_t typeBytes = c.typeBytes ? c.typeBytes : sz.typeBytes;
        void *density = nullptr, *types = nullptr, *mask = nullptr;
        EXPECT_TRUE(Voxel::VoxelTerrainChunkColumns::BindBlobs(uint64_t(row), sz.densityBytes,
                                                               typeBytes, maskBytes, &density,
                                                               &types, &mask));
        const bool solid = c.fill == Fill::Solid;
        // Fills by the size that was bound, so a blob shortened by the spec is not overrun. 0xFF
        // marks 8 samples at once, since the mask holds one bit per sample; types hold one byte
        // per sample.
        if (mask) std::memset(mask, solid ? 0xFF : 0, maskBytes);
        if (types) std::memset(types, solid ? 1 : 0, typeBytes);
        // Writes sample by sample over the whole m x m x m lattice, so Room needs both blobs at
        // their default size.
        if (c.fill == Fill::Room) {
            const uint32_t m = sz.samplesPerEdge;
            auto* bits = static_cast<uint64_t*>(mask);
            auto* t = static_cast<uint8_t*>(types);
            for (uint32_t x = 0; x < m; ++x)
                for (uint32_t y = 0; y < m; ++y)
                    for (uint32_t z = 0; z < m; ++z) {
                        // World coordinates, so the eight chunks around the origin join into one
                        // room. In chunk -1, x = 10 gives -6 and is solid, while x = 11 gives -5
                        // and is air.
                        const int32_t w[3] = {c.cx * kEdge + int32_t(x), c.cy * kEdge + int32_t(y),
                                              c.cz * kEdge + int32_t(z)};
                        // The largest of the three distances decides, which makes the room a cube
                        // and not a ball.
                        if (std::max({std::abs(w[0]), std::abs(w[1]), std::abs(w[2])}) < 6) continue;
                        const uint32_t i = Voxel::SampleIndex(m, x, y, z);
                        // The mask is packed into 64-bit words: sample 70 is bit 6 of word 1.
                        bits[i / 64] |= 1ull << (i % 64);
                        t[i] = 1;
                    }
        }
        Voxel::VoxelTerrainChunkView v;
        EXPECT_TRUE(Voxel::VoxelTerrainChunkColumns::Bind(v));
        // The tags tell readers whether the density counts as built, so they are written after the
        // blobs are filled. Without kDensityBuilt the chunk is treated as absent, whatever its
        // blobs hold.
        v.tags[row] = c.tags;
        return row;
    }
    // The four chunks of z 16..32 around the axis from the origin along +z.
    static void Wall(Fill fill, uint64_t tags = Voxel::kDensityBuilt) {
        // The line x = y = 0 runs along the edge that these four chunks share, and the rays are
        // jittered to both sides of it, so one chunk alone would not block them.
        for (int32_t cx : {-1, 0})
            for (int32_t cy : {-1, 0}) Chunk({cx, cy, 1, fill, tags});
    }
    // Puts a looping emitter on the z axis, straight ahead of a listener at the origin. The attMax
    // of 100 keeps the distance of 40 used by the tests within range.
    uint64_t Emitter(float z) {
        uint64_t e = 0;
        EXPECT_TRUE(TryAllocateEntityId(&e));
        EmitterRowValues v;
        v.position[2] = z;
        v.clipId = clipId;
        v.attMax = 100;
        v.aflags = kEmitterPlay | kEmitterLoop;
        EXPECT_GE(AudioSystem::InsertEmitterRow(e, v), 0);
        return e;
    }
    // The step is fixed, so anything that moves over time moves equally on each run. Commands
    // queued by Update are processed right here on the test's thread, so the engine's published
    // values can be read as soon as this returns.
    void Frame() {
        clock.TickFixed(0.05f);
        system->Update();
        Engine().ProcessCommands();
    }
    // Reads row 0, so it fits tests with a single emitter.
    static float Occl() {
        return static_cast<float*>(Ecs::DoDB::TableHandle::FromName("AudioEmitter").ColumnForWriteData("occl"))[0];
    }

    // Members are destroyed in reverse order: system, declared last, goes before the clock and the
    // clip.
    AudioClip clip;
    uint32_t clipId = 0;
    FrameClock clock;
    std::unique_ptr<AudioSystem> system;
};

// A chunk is cached when its density is built and at least one of its two blobs is long enough. A
// short blob is dropped on its own and leaves a null pointer; with both short, the chunk stays
// out.
TEST_F(TerrainSound, CacheTakesBuiltChunksWithLongEnoughBlobs) {
    struct Case {
        const char* name;
        ChunkSpec chunk;
        bool cached, bitmask, types;
    };
    // One 64-bit word less than the edge needs. It also serves as a short type size, because a
    // byte per sample takes far more room than a bit per sample.
    const uint32_t shortMask = Voxel::BlobSizesFor(kEdge).bitmaskBytes - 8;
    const Case cases[] = {
        {"built", {0, 0, 1}, true, true, true},
        {"density not built", {0, 0, 1, Fill::Solid, 0}, false, false, false},
        {"short mask counts as absent", {0, 0, 1, Fill::Solid, Voxel::kDensityBuilt, shortMask}, true, false, true},
        {"short types", {0, 0, 1, Fill::Solid, Voxel::kDensityBuilt, 0, shortMask}, true, true, false},
        {"both blobs short", {0, 0, 1, Fill::Solid, Voxel::kDensityBuilt, shortMask, shortMask}, false, false,
         false},
    };
    auto cache = std::make_unique<AcousticChunkCache>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The index is kept apart from the tables, so both are emptied; otherwise it could still
        // name a row of the previous case.
        Voxel::VoxelChunkIndex::Instance().clear();
        scenerowstest::DropAllTables();
        scenerowstest::ApplyEngineManifest();
        Chunk(c.chunk);
        AcousticRayRequest r;
        // The ray runs from the origin to z = 40, which lies in chunk 40 / 16 = 2, so it passes
        // through chunk (0, 0, 1) on the way.
        r.emitter[2] = 40;
        cache->Rebuild(&r, 1, kEdge, r.listener, 1, nullptr, 0);
        const int32_t slot = cache->Find(MakeChunkKey(0, 0, 1));
        ASSERT_EQ(slot >= 0, c.cached);
        if (slot < 0) continue;
        EXPECT_EQ(cache->At(slot).bitmask != nullptr, c.bitmask);
        EXPECT_EQ(cache->At(slot).types != nullptr, c.types);
        // The chunks the rays cross but that have no row stay out.
        EXPECT_EQ(cache->Cached(), 1u);
        EXPECT_LT(cache->Find(MakeChunkKey(0, 0, 2)), 0);
    }
}

// Output is packed: a key that gives no upload leaves no gap, and the others keep their order.
// Here the keys for chunks 0 and 2 land in out[0] and out[1]. A chunk that is not built, has a
// short mask or has no row is left out.
TEST_F(TerrainSound, UploadsCompactTheValidChunkRowsInOrder) {
    const uint32_t shortMask = Voxel::BlobSizesFor(kEdge).bitmaskBytes - 8;
    Chunk({0, 0, 0});
    Chunk({1, 0, 0, Fill::Solid, 0});                                          // not built
    Chunk({2, 0, 0, Fill::Solid, Voxel::kDensityBuilt | Voxel::kMeshHeld});  // pending: empty
    Chunk({3, 0, 0, Fill::Solid, Voxel::kDensityBuilt, shortMask});           // mask too short
    const ChunkKey keys[] = {MakeChunkKey(0, 0, 0), MakeChunkKey(1, 0, 0), MakeChunkKey(2, 0, 0),
                             MakeChunkKey(3, 0, 0), MakeChunkKey(4, 0, 0)};
    ChunkUpload out[8];
    ASSERT_EQ(AudioSystem::ResolveChunkUploads(keys, 5, kEdge, out), 2u);
    EXPECT_EQ(out[0].key, keys[0]);
    ASSERT_NE(out[0].bitmask, nullptr);
    // Counted in 64-bit words, hence the division of the byte size by 8.
    EXPECT_EQ(out[0].bitWords, Voxel::BlobSizesFor(kEdge).bitmaskBytes / 8);
    EXPECT_EQ(out[0].bitmask[0], ~0ull);
    EXPECT_EQ(out[1].key, keys[2]);
    // A pending chunk is still uploaded, with a null mask that stands for empty, so a reader has
    // to check the pointer before using bitWords.
    EXPECT_EQ(out[1].bitmask, nullptr);
    // In voxels: chunk 2 x 16 = 32.
    EXPECT_EQ(out[1].origin[0], 32);
    EXPECT_EQ(out[1].valid, 1);
}

TEST_F(TerrainSound, TheSystemListensToChunkChangesWhileItLives) {
    Chunk({0, 0, 1});
    Chunk({1, 0, 1});
    system = std::make_unique<AudioSystem>();
    ASSERT_TRUE(Voxel::VoxelChunkIndex::ChunkChangedHook);
    ASSERT_TRUE(Voxel::VoxelChunkIndex::ResetHook);
    // Takes the chunk's origin in voxels, so this removes chunk (1, 0, 1); the change hook then
    // marks that one chunk dirty.
    EXPECT_TRUE(Voxel::VoxelChunkIndex::RemoveStaleRows({16, 0, 16}));
    ChunkKey keys[64];
    AcousticDirtyChunks::Drained d = AcousticDirtyChunks::Drain(keys, 64);
    ASSERT_EQ(d.count, 1u);
    EXPECT_FALSE(d.overflow);
    EXPECT_EQ(keys[0], MakeChunkKey(1, 0, 1));
    // A reset of the index does not list its chunks one by one. It raises the overflow flag, which
    // a reader of the drained keys must check as well as the count.
    Voxel::VoxelChunkIndex::Reset();
    d = AcousticDirtyChunks::Drain(keys, 64);
    EXPECT_TRUE(d.overflow);
    // The destructor takes both hooks out again, so the chunk index never calls a dead system.
    system.reset();
    EXPECT_FALSE(Voxel::VoxelChunkIndex::ChunkChangedHook);
    EXPECT_FALSE(Voxel::VoxelChunkIndex::ResetHook);
}

// The third case has the same solid blobs as the first but no built tag, and must sound exactly
// like open air.
TEST_F(TerrainSound, AWallOfSolidChunksOccludesAndAnOpenFieldDoesNot) {
    struct Case {
        const char* name;
        Fill fill;
        uint64_t tags;
        bool occluded;
    };
    const Case cases[] = {
        {"solid wall", Fill::Solid, Voxel::kDensityBuilt, true},
        {"open field", Fill::Air, Voxel::kDensityBuilt, false},
        {"wall whose density is not built", Fill::Solid, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Voxel::VoxelChunkIndex::Instance().clear();
        scenerowstest::DropAllTables();
        scenerowstest::ApplyEngineManifest();
        AudioSystem::SceneTeardown();
        Wall(c.fill, c.tags);
        const uint64_t e = Emitter(40);
        system = std::make_unique<AudioSystem>();
        // One frame is enough here: the first trace sets the band straight to its result. Later
        // changes of the target are approached gradually, as the next test shows.
        Frame();
        ASSERT_EQ(system->PublishedCount(), 1u);
        const int32_t slot = AcousticStateMap::Instance().Find(e);
        ASSERT_GE(slot, 0);
        const AcousticState& s = AcousticStateMap::Instance().Value(slot);
        EXPECT_TRUE(s.traced);
        if (c.occluded) {
            EXPECT_LT(s.transmissionLow, 0.01f);
            EXPECT_EQ(s.clearRays, 0u);
            // Occlusion runs opposite to transmission: near 1 behind the wall and near 0 in the
            // open. It is written back to the emitter's row, which is where Occl reads it.
            EXPECT_GT(Occl(), 0.99f);
            EXPECT_LT(system->Published()[0].gain, 0.01f);
        } else {
            EXPECT_NEAR(s.transmissionLow, 1.0f, 1e-6f);
            // Nine rays are traced for the emitter, and in the open they all get through.
            EXPECT_EQ(s.clearRays, 9u);
            EXPECT_NEAR(Occl(), 0.0f, 1e-6f);
            EXPECT_FLOAT_EQ(system->Published()[0].gain, 1.0f);
        }
        // Destroyed before the next case drops the tables under it.
        system.reset();
    }
}

TEST_F(TerrainSound, RemovingTheWallRetracesTheEmitterAsOpen) {
    Wall(Fill::Solid);
    const uint64_t e = Emitter(40);
    system = std::make_unique<AudioSystem>();
    Frame();
    const int32_t slot = AcousticStateMap::Instance().Find(e);
    ASSERT_GE(slot, 0);
    ASSERT_LT(AcousticStateMap::Instance().Value(slot).targetLow, 0.01f);
    for (int32_t cx : {-1, 0})
        for (int32_t cy : {-1, 0})
            ASSERT_TRUE(Voxel::VoxelChunkIndex::RemoveStaleRows({float(cx * kEdge), float(cy * kEdge), 16.0f}));
    // One dirty entry for each removed chunk, put there by the hook of the living system. The next
    // frame drains them and traces the emitter again.
    EXPECT_EQ(AcousticDirtyChunks::Count(), 4u);
    Frame();
    EXPECT_EQ(AcousticDirtyChunks::Count(), 0u);
    // The slot is looked up afresh, because an index taken before the frame need not still belong
    // to this emitter.
    const AcousticState& s = AcousticStateMap::Instance().Value(AcousticStateMap::Instance().Find(e));
    EXPECT_NEAR(s.targetLow, 1.0f, 1e-6f);
    EXPECT_EQ(s.clearRays, 9u);
    // The band slews towards the open target rather than jumping.
    EXPECT_LT(s.transmissionLow, 0.01f);
}

// A column row with a surface-type blob of m x m entries, each its index.
uint64_t ColumnRow(int32_t gx, int32_t gz, float maxNum, uint32_t m) {
    uint64_t e = 0;
    EXPECT_TRUE(TryAllocateEntityId(&e));
    static const dodb_blob_slot kEmpty{};
    // In the table's column order. Both blob slots start empty, and the surface blob gets its
    // memory below, once the row exists. With m = 0 it stays empty.
    const void* cells[6] = {&e, &gx, &gz, &kEmpty, &kEmpty, &maxNum};
    const int64_t row = Ecs::DoDB::InsertRow("VoxelTerrainColumn", cells);
    EXPECT_GE(row, 0);
    if (m > 0) {
        // The numbers after the names are their lengths without the terminator, 18 and 17, and
        // must change along with the names.
        auto* blob = static_cast<uint8_t*>(
            dodb_blob_cell("VoxelTerrainColumn", 18, "surface_type_blob", 17, uint64_t(row), m * m));
        EXPECT_NE(blob, nullptr);
        for (uint32_t i = 0; blob && i < m * m; ++i) blob[i] = uint8_t(i);
    }
    return e;
}

TEST_F(TerrainSound, TheColumnUnderTheListener) {
    const float at[3] = {21, 0, 6};  // cell (1, 0); 4-voxel sample (1, 2) of the column
    ListenerColumn c = ListenerColumn::Query(at);
    EXPECT_FALSE(c.found);
    // Three ways to find nothing are told apart: no table, a table without rows (here), and rows
    // but none for this cell (below).
    EXPECT_EQ(c.status, ListenerColumn::kNoRows);
    ColumnRow(0, 0, 0.5f, 5);
    c = ListenerColumn::Query(at);
    EXPECT_EQ(c.status, ListenerColumn::kNoRow);
    ColumnRow(1, 0, 0.25f, 5);
    c = ListenerColumn::Query(at);
    ASSERT_TRUE(c.found);
    EXPECT_EQ(c.status, ListenerColumn::kFound);
    EXPECT_EQ(c.cellX, 1);
    EXPECT_EQ(c.cellZ, 0);
    EXPECT_EQ(c.maxNum, 0.25f);
    // A 5 x 5 blob over 16 voxels has a sample every 4. The listener is 5 voxels into the cell in
    // x and 6 in z; 5 / 4 = 1.25 goes to sample 1 and 6 / 4 = 1.5 to sample 2. Rows run along x,
    // so the entry is 1 * 5 + 2 = 7.
    EXPECT_EQ(c.surfaceType, 1 * 5 + 2);
    // The sky starts at 160 x 0.25 + 42.
    EXPECT_FALSE(ListenerColumn::IsAboveTerrain(c, 81.9f));
    // The limit itself, 40 + 42 = 82, already counts as above.
    EXPECT_TRUE(ListenerColumn::IsAboveTerrain(c, 82.0f));
    // A blob that is not a square of at least 2 leaves the surface type 0.
    ColumnRow(2, 0, 1, 1);
    // x = 40 lies in cell 40 / 16 = 2, the one with the 1 x 1 blob.
    const float third[3] = {40, 0, 0};
    c = ListenerColumn::Query(third);
    EXPECT_TRUE(c.found);
    EXPECT_EQ(c.surfaceType, 0);
    scenerowstest::DropAllTables();
    c = ListenerColumn::Query(at);
    EXPECT_EQ(c.status, ListenerColumn::kNoTable);
    VoxelTerrainConfiguration::Declared() = false;
    c = ListenerColumn::Query(at);
    // Without declared terrain the status is kFound although found is false, so status alone does
    // not tell a caller that there is a column.
    EXPECT_EQ(c.status, ListenerColumn::kFound);
    EXPECT_FALSE(c.found);
}

TEST_F(TerrainSound, ProbesFindTheRoomAroundTheListener) {
    struct Case {
        const char* name;
        Fill fill;
        uint32_t misses;
    };
    const Case cases[] = {{"closed room", Fill::Room, 0}, {"open field", Fill::Air, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Voxel::VoxelChunkIndex::Instance().clear();
        scenerowstest::DropAllTables();
        scenerowstest::ApplyEngineManifest();
        AudioSystem::SceneTeardown();
        for (int32_t cx : {-1, 0})
            for (int32_t cy : {-1, 0})
                for (int32_t cz : {-1, 0}) Chunk({cx, cy, cz, c.fill});
        system = std::make_unique<AudioSystem>();
        // Sixteen frames are enough to fill all 64 probes, which means at least 4 a frame on
        // average. The estimate is read only after that.
        for (int f = 0; f < 16; ++f) Frame();
        const RoomEstimate room = ProbeTable::Instance().Analyse();
        EXPECT_EQ(ProbeTable::Instance().PresentCount(), 64u);
        EXPECT_EQ(room.misses, c.misses);
        const EarlyReflectionSettings& early = Engine().publishedEarly;
        if (c.misses == 0) {
            // Walls 6 voxels away on the positive side, 5 on the negative.
            EXPECT_GE(room.meanDistance, 5.0f);
            // The farthest points are the corners, 6 * sqrt(3) = 10.4 voxels away, with 1 voxel of
            // slack.
            EXPECT_LE(room.meanDistance, 6.0f * std::sqrt(3.0f) + 1.0f);
            ProbeHit axes[6];
            for (int k = 0; k < 6; ++k) {
                // The six axis hits are written by hand, positive sides at even places and
                // negative at odd, and run through the same function the system uses. The
                // published values must therefore agree in full, not just be plausible.
                axes[k].distance = k % 2 == 0 ? 6.0f : 5.0f;
                axes[k].absorptionLow = AcousticMaterial::Get(1).absorptionLow;
                axes[k].absorptionHigh = AcousticMaterial::Get(1).absorptionHigh;
                axes[k].material = 1;
                axes[k].miss = 0;
            }
            const EarlyReflectionSettings want = EarlyReflectionsFromProbes(axes, 343);
            EXPECT_GT(want.leftDelay, 0.0f);
            EXPECT_FLOAT_EQ(early.leftDelay, want.leftDelay);
            EXPECT_FLOAT_EQ(early.rightDelay, want.rightDelay);
            EXPECT_FLOAT_EQ(early.leftGain, want.leftGain);
            EXPECT_FLOAT_EQ(early.rightGain, want.rightGain);
            // Closed: the room's own reverb, not the silent preset of surface 0.
            EXPECT_GT(Engine().publishedReverb.wet, 0.0f);
        } else {
            // All 64 probes miss, so there is no wall to reflect from, and both the early
            // reflections and the reverb stay silent.
            EXPECT_EQ(early.leftGain, 0.0f);
            EXPECT_EQ(early.rightGain, 0.0f);
            EXPECT_EQ(Engine().publishedReverb.wet, 0.0f);
        }
        system.reset();
    }
}

TEST_F(TerrainSound, ThePropagatedPathGoesAroundTheWall) {
    // The grid is solved in a job, so the scheduler has to run before the first frame.
    JobScheduler::Init(2);
    // Open chunks cover x from -64 to 64, and the solid slab at z 16 to 32 covers x from -32 to 32
    // through all four layers of y. That leaves a way round at either end in x.
    for (int32_t cx = -4; cx < 4; ++cx)
        for (int32_t cy = 0; cy < 4; ++cy)
            for (int32_t cz = -2; cz < 4; ++cz) Chunk({cx, cy, cz, cz == 1 && cx >= -2 && cx < 2 ? Fill::Solid : Fill::Air});
    const uint64_t e = Emitter(40);
    system = std::make_unique<AudioSystem>();
    PropagationGrid& grid = PropagationGrid::Instance();
    bool valid = false;
    for (int f = 0; f < 400 && !valid; ++f) {
        Frame();
        // Waits for a solve in progress, so the number of frames needed does not hang on thread
        // timing. The loop gives up after 400 frames, and the ASSERT below reports it.
        if (grid.SolveHandle()) JobScheduler::Wait(grid.SolveHandle());
        const int32_t slot = AcousticStateMap::Instance().Find(e);
        valid = slot >= 0 && AcousticStateMap::Instance().Value(slot).pathValid;
    }
    ASSERT_TRUE(valid);
    const AcousticState& s = AcousticStateMap::Instance().Value(AcousticStateMap::Instance().Find(e));
    // Around an edge 32 voxels off the axis: longer than the 40 of the straight line.
    EXPECT_GT(s.pathLength, 45.0f);
    EXPECT_GT(s.excessLength, 0.0f);
    EXPECT_GT(std::fabs(s.pathDirection[0]), 0.1f) << "the path leaves sideways";
    // The system goes before the scheduler that runs its solves.
    system.reset();
    JobScheduler::Shutdown();
}

TEST_F(TerrainSound, WithPropagationOffTheWallStillOccludesButNoPathIsKept) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process reads the switch anew
    // The block runs in a child process, so the environment variable and the scheduler do not
    // reach other tests. The child reports through its exit code, and _Exit ends it at once
    // without running destructors.
    EXPECT_EXIT(
        {
            setenv("QUORVANE_AUDIO_PROPAGATION", "0", 1);
            JobScheduler::Init(2);
            for (int32_t cx = -4; cx < 4; ++cx)
                for (int32_t cy = -1; cy < 4; ++cy)  // below 0 too: the jittered rays start under y 0
                    for (int32_t cz = -2; cz < 4; ++cz)
                        Chunk({cx, cy, cz, cz == 1 && cx >= -2 && cx < 2 ? Fill::Solid : Fill::Air});
            const uint64_t e = Emitter(40);
            system = std::make_unique<AudioSystem>();
            for (int f = 0; f < 60; ++f) Frame();
            const int32_t slot = AcousticStateMap::Instance().Find(e);
            int code = slot < 0 ? 4 : 0;
            if (slot >= 0) {
                const AcousticState& st = AcousticStateMap::Instance().Value(slot);
                // The exit code is a set of bits: 1 for a path that was kept, 2 for a wall that
                // does not block, and 4 when the emitter has no state at all. A code of 3 means
                // the first two together.
                if (st.pathValid || st.pathLength != 0 || st.propagationGain != 0) code |= 1;
                // Written as a negated comparison so that a NaN fails as well.
                if (!(st.transmissionLow < 0.01f)) code |= 2;
            }
            std::_Exit(code);
        },
        testing::ExitedWithCode(0), "");
}

// Block water held by the flow's chunk map over dry cells of real chunk rows: while the flow is
// active a non-zero fill counts as water at each of the two samples; off, only type-5 cells do.
TEST_F(TerrainSound, BlockWaterInTheFlowCountsTowardsTheUnderwaterAmount) {
    namespace Flow = Voxel::BlockWaterFlowState;
    // The blobs hold one more sample per side than the chunk has voxels, 17 for 16. The indices
    // below go wrong if kEdge is used instead.
    const uint32_t m = kEdge + 1;
    // Each of the two samples adds half, so amount is 0, 0.5 or 1. The size of a fill does not
    // matter, only whether it is 0: a level of 1 counts as much as 120.
    struct Case {
        const char* name;
        bool active;
        uint8_t fillUpper, fillLower;  // cells (4, 5, 4) and (4, 4, 4)
        bool pourUpper;                // a real pour turns the upper cell to type 5
        bool inMap;                    // the chunk has a block-water record
        float amount;
    };
    const Case cases[] = {
        {"flow off ignores the fill", false, 120, 120, false, true, 0},
        {"flow off keeps poured water", false, 0, 0, true, true, 0.5f},
        {"both samples filled", true, 120, 60, false, true, 1},
        {"only the lower sample filled", true, 0, 1, false, true, 0.5f},
        {"a level of 0 is dry", true, 0, 0, false, true, 0},
        {"no record for the chunk", true, 0, 0, false, false, 0},
        {"poured upper and filled lower", true, 0, 200, true, true, 1},
        {"poured upper alone", true, 0, 0, true, true, 0.5f},
    };
    auto cache = std::make_unique<AcousticChunkCache>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Voxel::VoxelChunkIndex::Instance().clear();
        scenerowstest::DropAllTables();
        scenerowstest::ApplyEngineManifest();
        // Levels and records are static, so those of the previous case must go before the chunk is
        // made again.
        Flow::Reset();
        Chunk({0, 0, 0, Fill::Air});
        const uint64_t key = Voxel::ChunkKey::Pack(0, 0, 0);
        if (c.pourUpper) {
            const float centre[3] = {4, 5, 4};
            // A radius of 0.5 around the cell changes exactly one voxel.
            ASSERT_EQ(Voxel::PourBlockWater(centre, 0.5f, kEdge), 1);
        }
        if (c.inMap) {
            Voxel::VoxelTerrainChunkView v;
            ASSERT_TRUE(Voxel::VoxelTerrainChunkColumns::Bind(v));
            // The record is given the chunk's type blob, so the pour has to come before it.
            Voxel::BlockWaterChunk& w =
                Flow::GetOrCreateChunk(key, v.typeBlob[0].data, uint64_t(m) * m * m, kEdge);
            // A fill of 0 writes nothing, which leaves the level the record was made with.
            if (c.fillUpper) w.levels[Voxel::SampleIndex(m, 4, 5, 4)] = c.fillUpper;
            if (c.fillLower) w.levels[Voxel::SampleIndex(m, 4, 4, 4)] = c.fillLower;
            // A fill elsewhere in the chunk is not read.
            w.levels[Voxel::SampleIndex(m, 5, 4, 4)] = 120;
        } else {
            Flow::ChunkMap().erase(key);
        }
        Flow::Enabled() = c.active;
        // The samples 0.15 above and below y = 5 fall into cells 5 and 4, while x and z of 4.5
        // fall into cell 4. These are the two cells filled above.
        const float p[3] = {4.5f, 5.0f, 4.5f};  // samples at y 5.15 and 4.85
        // There are no rays here; the listener's position alone brings its chunk into the cache.
        cache->Rebuild(nullptr, 0, kEdge, p, 1, nullptr, 0);
        ASSERT_GE(cache->Find(MakeChunkKey(0, 0, 0)), 0);
        const AcousticRay::Amount a = AcousticRay::SubmersionAt(*cache, p);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.amount, c.amount);
    }
    // TearDown does not touch the flow itself, so its static state is cleared here.
    Flow::Reset();
}

}  // namespace
