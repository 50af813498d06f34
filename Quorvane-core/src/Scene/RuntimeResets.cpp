#include "Scene/RuntimeResets.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

namespace {
using U64Map = std::unordered_map<uint64_t, uint64_t>;
using U64Set = std::unordered_set<uint64_t>;
using U64Lists = std::unordered_map<uint64_t, std::vector<uint64_t>>;
}  // namespace

// Function-local statics: created on first use, thread-safely, and kept until exit.
#define QV_SINGLETON(Type, Name) \
    Type& Name() {               \
        static Type value{};     \
        return value;            \
    }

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
QV_SINGLETON(CapTable, ChunkTable)
QV_SINGLETON(SnapshotMap, PendingMap)
QV_SINGLETON(U64Lists, ListMap)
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
    WaterFlowState::ChunkTable().clear();
    WaterFlowState::PendingMap().clear();
}

namespace BlockWaterFlowState {
QV_SINGLETON(bool, Active)
QV_SINGLETON(U64Map, ChunkMap)
QV_SINGLETON(U64Set, ChunkSet)
QV_SINGLETON(U64Map, MapA)
QV_SINGLETON(U64Set, SetA)
QV_SINGLETON(uint64_t, PendingAmount)
QV_SINGLETON(BlockWaterRegions, Regions)
QV_SINGLETON(uint64_t, StatisticA)
QV_SINGLETON(uint64_t, StatisticB)

void Reset() {
    Active() = false;
    MapA().clear();
    SetA().clear();
    ChunkSet().clear();
    ChunkMap().clear();
    PendingAmount() = 0;
    BlockWaterRegions& r = Regions();
    r.amounts.clear();
    r.total = 0;
    r.valueA = 0;
    r.valueB = 0;
    StatisticA() = 0;
    StatisticB() = 0;
}
}  // namespace BlockWaterFlowState

#undef QV_SINGLETON

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
