#pragma once
// Process-wide terrain and water bookkeeping that belongs to the loaded scene, and the
// resets a scene load runs before it reads the new file so that nothing of one scene
// carries into the next. Each container and record is created on first use and lives
// until exit; a reset empties it in place and never destroys it. Scene loading thread,
// between frames; the terrain jobs run within a frame, so there are no locks.
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Oskeldar::Quorvane::Terrain::Voxel {

struct ChunkEntry {
    uint64_t state = 0;
};

struct ChunkStore {
    std::unordered_map<uint64_t, ChunkEntry> chunks;  // by chunk key
    std::unordered_set<uint64_t> setA;
    std::unordered_set<uint64_t> setB;
    uint64_t counters[5] = {};

    static ChunkStore& Instance();
};

// Empties the chunk store and zeroes its counters, and empties the water-flow chunk table
// and pending map.
void ResetChunkStoreAndWaterTables();

struct WaterFlowRecord {
    uint8_t switchA = 0;
    uint8_t switchB = 0;
    float rate = 0.0f;
    uint64_t statistics[4] = {};
};

namespace WaterFlowState {
std::unordered_map<uint64_t, uint64_t>& ChunkTable();
std::unordered_map<uint64_t, uint64_t>& PendingMap();
std::unordered_map<uint64_t, std::vector<uint64_t>>& ListMap();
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

struct BlockWaterRegions {
    std::unordered_map<uint64_t, uint64_t> amounts;  // by packed region key
    uint64_t total = 0;
    uint64_t valueA = 0;
    uint64_t valueB = 0;
};

namespace BlockWaterFlowState {
bool& Active();  // set when the player edits voxels
std::unordered_map<uint64_t, uint64_t>& ChunkMap();
std::unordered_set<uint64_t>& ChunkSet();
std::unordered_map<uint64_t, uint64_t>& MapA();
std::unordered_set<uint64_t>& SetA();
uint64_t& PendingAmount();
BlockWaterRegions& Regions();
uint64_t& StatisticA();
uint64_t& StatisticB();
void Reset();
}  // namespace BlockWaterFlowState

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
