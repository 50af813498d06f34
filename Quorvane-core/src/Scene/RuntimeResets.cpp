/*
 * Holds the process-wide water state of the loaded scene and empties it between scenes. Fluid
 * water sits in the chunk store's bricks and the WaterFlowState tables, block water in the
 * BlockWaterFlowState maps. Each of the three resets covers its own part, so clearing everything
 * takes ResetChunkStoreAndWaterTables and both Reset functions. References to the containers
 * survive a reset; pointers and references to their elements do not.
 */
#include "Scene/RuntimeResets.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

namespace {
using U64Map = std::unordered_map<uint64_t, uint64_t>;
using U64Set = std::unordered_set<uint64_t>;
using U32Map = std::unordered_map<uint64_t, uint32_t>;
using BlockWaterChunkMap = std::unordered_map<uint64_t, BlockWaterChunk>;
}  // namespace

// Function-local statics: created on first use, thread-safely, and kept until exit.
#define QV_SINGLETON(Type, Name) \
    Type& Name() {               \
        static Type value{};     \
        return value;            \
    }

// s must be 0..63. The 64-bit one matters, since shifting a plain int by 32 or more is undefined.
uint8_t* FluidFillBrick::EnsureSubBlock(int s) {
    if (!fill[s]) fill[s] = std::make_unique<uint8_t[]>(512);  // value-initialised: zero
    allocatedMask |= uint64_t(1) << s;
    return fill[s].get();
}

ChunkStore& ChunkStore::Instance(int) {
    static ChunkStore store;
    return store;
}

uint8_t* ChunkStore::FindFillArray(uint64_t brickKey, int s) {
    auto it = bricks.find(brickKey);
    return it == bricks.end() ? nullptr : it->second.fill[s].get();
}

// The low six bits are the sub-block: address 323 is brick key 5, sub-block 3.
void ChunkStore::WakeSubBlock(uint64_t subBlockAddress) {
    const uint64_t key = BrickKeyOfAddress(subBlockAddress);
    const int s = int(subBlockAddress & 63);
    auto it = bricks.find(key);
    if (it == bricks.end() || !it->second.fill[s]) return;
    it->second.activeMask |= uint64_t(1) << s;
    it->second.quiet[s] = 0;
    activeBricks.insert(key);
}

namespace WaterFlowState {
using CapTable = std::unordered_map<uint64_t, FluidCapBrick>;
using SnapshotMap = std::unordered_map<uint64_t, FluidSnapshotEntry>;
// The map types need aliases because the comma in their template arguments would split the macro's
// arguments.
QV_SINGLETON(CapTable, ChunkTable)
QV_SINGLETON(SnapshotMap, PendingMap)
using ColumnWaterMap = std::unordered_map<uint64_t, ColumnWaterEntry>;
QV_SINGLETON(ColumnWaterMap, ListMap)
QV_SINGLETON(U64Set, ColumnWaterChunks)
QV_SINGLETON(U64Map, MapB)
QV_SINGLETON(U64Set, SetC)
QV_SINGLETON(U64Set, SetD)
QV_SINGLETON(U64Set, SetE)
QV_SINGLETON(WaterFlowRecord, Record)

void Reset() {
    ListMap().clear();
    ColumnWaterChunks().clear();
    SetD().clear();
    SetE().clear();
    MapB().clear();
    SetC().clear();
    WaterFlowRecord& r = Record();
    // This has to be a copy, as r refers to the record that the next line overwrites. The step
    // counter is not restored and starts again at 0.
    const WaterFlowRecord kept = r;
    r = WaterFlowRecord{};
    r.simulationEnabled = kept.simulationEnabled;
    r.overflowCheckArmed = kept.overflowCheckArmed;
    r.stepAlpha = kept.stepAlpha;
}
}  // namespace WaterFlowState

void ResetChunkStoreAndWaterTables() {
    ChunkStore& store = ChunkStore::Instance();
    store.bricks.clear();  // frees every brick's arrays
    store.seededChunks.clear();
    store.activeBricks.clear();
    store.addedTotal = store.evaporatedTotal = store.lostTotal = store.unloadedTotal = store.spareTotal = 0;
    // Capacities and snapshots are found by key, so leftovers would be taken for those of a new
    // brick or chunk with the same key.
    WaterFlowState::ChunkTable().clear();
    WaterFlowState::PendingMap().clear();
}

void BlockWaterChunk::MarkColumn(int32_t x, int32_t z, int32_t n) {
    // The masks hold 32 * 32 = 1024 bits. Column (2, 5) is bit 69, so word 1, bit 5; a wider chunk
    // would run past word 15.
    if (n > 32) return;
    auto set = [&](int32_t cx, int32_t cz) {
        if (cx < 0 || cz < 0 || cx >= n || cz >= n) return;
        const uint32_t bit = uint32_t(cx * 32 + cz);
        pendingColumns[bit >> 6] |= uint64_t(1) << (bit & 63);
    };
    set(x, z);
    set(x + 1, z);
    set(x - 1, z);
    set(x, z + 1);
    set(x, z - 1);
}

void BlockWaterChunk::MergePending() {
    for (int i = 0; i < 16; ++i) {
        activeColumns[i] |= pendingColumns[i];
        pendingColumns[i] = 0;
    }
}

namespace BlockWaterFlowState {
QV_SINGLETON(bool, Enabled)
QV_SINGLETON(BlockWaterChunkMap, ChunkMap)
QV_SINGLETON(U64Set, ChunkSet)
QV_SINGLETON(U32Map, SettleCounts)
QV_SINGLETON(U64Set, ActiveChunks)
QV_SINGLETON(uint64_t, RainPool)
QV_SINGLETON(BlockWaterReservoir, RainReservoir)
QV_SINGLETON(BlockWaterStats, Stats)

BlockWaterChunk& GetOrCreateChunk(uint64_t key, const uint8_t* types, uint64_t count, int32_t n) {
    BlockWaterChunk& c = ChunkMap()[key];
    // A matching size returns the levels as they are, even if types has changed since.
    if (c.levels.size() == count) return c;
    c.levels.assign(count, 0);
    const int32_t e = n + 1;
    // types must hold count bytes. For n = 16, e is 17 and cell (1, 2, 3) is at (1 * 17 + 2) * 17
    // + 3 = 326; the outer layer at index n stays dry. If the cube does not fit in count, all
    // levels stay 0.
    if (types && n > 0 && uint64_t(e) * e * e <= count)
        for (int32_t x = 0; x < n; ++x)
            for (int32_t z = 0; z < n; ++z)
                for (int32_t y = 0; y < n; ++y) {
                    const size_t i = (size_t(x) * e + z) * e + y;
                    if (types[i] == 5) c.levels[i] = 120;
                }
    for (uint64_t& w : c.pendingColumns) w = ~uint64_t(0);
    c.MergePending();
    return c;
}

void Reset() {
    Enabled() = false;
    SettleCounts().clear();
    ActiveChunks().clear();
    ChunkSet().clear();
    ChunkMap().clear();
    RainPool() = 0;
    BlockWaterReservoir& r = RainReservoir();
    r.amounts.clear();
    r.pendingTotal = 0;
    r.placedTotal = 0;
    // Cleared field by field, because assigning a fresh record would also reset the rate, radius
    // and settle steps.
    BlockWaterStats& st = Stats();
    st.lastStepMicros = 0;
    st.movedLastStep = 0;
    st.activeChunks = 0;
}
}  // namespace BlockWaterFlowState

#undef QV_SINGLETON

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
