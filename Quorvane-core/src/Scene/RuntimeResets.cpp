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

ChunkStore& ChunkStore::Instance() {
    static ChunkStore store;
    return store;
}

namespace WaterFlowState {
QV_SINGLETON(U64Map, ChunkTable)
QV_SINGLETON(U64Map, PendingMap)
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
    r.switchA = kept.switchA;
    r.switchB = kept.switchB;
    r.rate = kept.rate;
}
}  // namespace WaterFlowState

void ResetChunkStoreAndWaterTables() {
    ChunkStore& store = ChunkStore::Instance();
    store.chunks.clear();
    store.setA.clear();
    store.setB.clear();
    for (uint64_t& c : store.counters) c = 0;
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
