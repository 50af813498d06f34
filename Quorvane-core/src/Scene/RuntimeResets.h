#pragma once
// Process-wide terrain and water bookkeeping that belongs to the loaded scene, and the
// resets a scene load runs before it reads the new file so that nothing of one scene
// carries into the next. Each container and record is created on first use and lives
// until exit; a reset empties it in place and never destroys it. Scene loading thread,
// between frames; the terrain jobs run within a frame, so there are no locks.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Oskeldar::Quorvane::Terrain::Voxel {

// Voxel water fill of one 32^3 brick: 64 sub-blocks of 8^3, each with its own 512 bytes
// indexed (x & 7) * 64 + (z & 7) * 8 + (y & 7). Arrays are owned by pointer so that the
// record can move inside its map while steps hold the arrays.
struct FluidFillBrick {
    uint64_t allocatedMask = 0;
    uint64_t activeMask = 0;
    uint8_t quiet[64] = {};     // unchanged steps in a row, saturating
    uint32_t changes[64] = {};  // changes since the chunk was last reported
    std::unique_ptr<uint8_t[]> fill[64];

    // The zeroed array of sub-block s, allocated on first use.
    uint8_t* EnsureSubBlock(int s);
};

// Capacities of one brick, computed per sub-block on first use.
struct FluidCapBrick {
    uint64_t computedMask = 0;
    std::unique_ptr<uint8_t[]> cap[64];
};

// A sub-block address is (brick key << 6) | s: the shift drops the five top bits of the x
// field, so the brick key comes back by sign-extending the 16 bits that remain (bricks within
// 2^15 of the origin on x, a million voxels).
inline uint64_t BrickKeyOfAddress(uint64_t address) {
    const uint64_t key = address >> 6;
    const uint64_t x16 = (key >> 42) & 0xFFFF;
    const uint64_t x21 = (x16 & 0x8000) ? (x16 | 0x1F0000) : x16;
    return (x21 << 42) | (key & ((uint64_t(1) << 42) - 1));
}

struct ChunkStore {
    std::unordered_map<uint64_t, FluidFillBrick> bricks;  // by brick key
    std::unordered_set<uint64_t> seededChunks;            // chunk keys whose terrain water was imported
    std::unordered_set<uint64_t> activeBricks;
    uint64_t addedTotal = 0;
    uint64_t evaporatedTotal = 0;
    uint64_t lostTotal = 0;
    uint64_t unloadedTotal = 0;  // fill of bricks freed with their chunk
    uint64_t spareTotal = 0;

    // The layer is accepted and ignored: there is one store.
    static ChunkStore& Instance(int layer = 0);
    uint8_t* FindFillArray(uint64_t brickKey, int s);
    // Sets the active bit of a sub-block that owns a fill array, zeroes its quiet counter and
    // lists its brick as active; nothing for a sub-block without water.
    void WakeSubBlock(uint64_t subBlockAddress);
};

// Empties the chunk store and zeroes its counters, and empties the water-flow chunk table
// and pending map.
void ResetChunkStoreAndWaterTables();

// The voxel water's switches: the simulation is switched on by the first pour and never off;
// the overflow check is armed by every wake; the step fraction and the step counter are
// published for the water renderers.
struct WaterFlowRecord {
    uint8_t simulationEnabled = 0;
    uint8_t overflowCheckArmed = 0;
    float stepAlpha = 0.0f;
    uint64_t stepCounter = 0;
    uint64_t statistics[3] = {};
};

// One chunk's published water: the (n+2)^3 padded fill of the last two steps that changed it.
struct FluidSnapshotEntry {
    std::shared_ptr<const std::vector<uint8_t>> previous;
    std::shared_ptr<const std::vector<uint8_t>> current;
    uint64_t version = 0;
    bool hasPrevious = false;
};

// One world column's column water: surface and bottom heights, and whether terrain bounds it.
struct ColumnWaterEntry {
    float top = 0.0f;
    float bottom = 0.0f;
    uint8_t bounded = 0;
};

namespace WaterFlowState {
std::unordered_map<uint64_t, FluidCapBrick>& ChunkTable();  // capacities by brick key
std::unordered_map<uint64_t, FluidSnapshotEntry>& PendingMap();  // snapshots by chunk key
// Column water by world column, key (X << 32) | Z with both as unsigned 32-bit.
std::unordered_map<uint64_t, ColumnWaterEntry>& ListMap();
// Chunk keys of chunks that hold column water; the unloader erases a removed chunk's key.
std::unordered_set<uint64_t>& ColumnWaterChunks();
std::unordered_map<uint64_t, uint64_t>& MapB();
std::unordered_set<uint64_t>& SetC();
std::unordered_set<uint64_t>& SetD();
std::unordered_set<uint64_t>& SetE();
WaterFlowRecord& Record();
// Empties all but the chunk table and pending map; zeroes the record except its two
// switches and its rate.
void Reset();
}  // namespace WaterFlowState

inline uint8_t& FluidSimulationEnabled() { return WaterFlowState::Record().simulationEnabled; }
inline uint8_t& FluidOverflowCheckArmed() { return WaterFlowState::Record().overflowCheckArmed; }
inline float& FluidStepAlpha() { return WaterFlowState::Record().stepAlpha; }
inline uint64_t& FluidStepCounter() { return WaterFlowState::Record().stepCounter; }
// Raised with the simulation by the first pour of voxel water, never lowered: from then on
// chunk water is read from the fill store.
inline uint8_t& BlockWaterActive() { return FluidSimulationEnabled(); }

// Block water of one chunk: a level per cell (0 dry, 120 full at rest, up to 255 when
// pressed by the column above) and two column masks at bit x * 32 + z, which cover chunks up
// to 32 voxels an edge; larger chunks step every column and ignore them.
struct BlockWaterChunk {
    std::vector<uint8_t> levels;  // (n+1)^3, indexed like the chunk's type blob
    uint64_t activeColumns[16] = {};
    uint64_t pendingColumns[16] = {};

    // Marks column (x, z) and its lateral neighbours inside the chunk for the next step.
    void MarkColumn(int32_t x, int32_t z, int32_t n);
    void MergePending();
};

// Settings and statistics of the block-water flow, one record for the process; the settings
// keep their initial values, the statistics are written by every step.
struct BlockWaterStats {
    float rateHz = 20.0f;
    float simRadius = 256.0f;
    uint32_t settleSteps = 12;
    uint64_t lastStepMicros = 0;
    uint32_t movedLastStep = 0;
    uint32_t activeChunks = 0;
};

struct BlockWaterReservoir {
    std::unordered_map<uint64_t, uint64_t> amounts;  // by packed region key
    uint64_t pendingTotal = 0;
    uint64_t placedTotal = 0;
};

namespace BlockWaterFlowState {
bool& Enabled();  // set when block water is first poured
std::unordered_map<uint64_t, BlockWaterChunk>& ChunkMap();
std::unordered_set<uint64_t>& ChunkSet();  // chunks whose block meshes must be rebuilt
std::unordered_map<uint64_t, uint32_t>& SettleCounts();
std::unordered_set<uint64_t>& ActiveChunks();
uint64_t& RainPool();
BlockWaterReservoir& RainReservoir();
BlockWaterStats& Stats();
// The chunk's record; (re)built from its types, pre-placed water at 120 and every column
// active, when its level array does not hold `count` bytes.
BlockWaterChunk& GetOrCreateChunk(uint64_t key, const uint8_t* types, uint64_t count, int32_t n);
// Empties the state; the settings survive, the statistics are zeroed.
void Reset();
}  // namespace BlockWaterFlowState

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
