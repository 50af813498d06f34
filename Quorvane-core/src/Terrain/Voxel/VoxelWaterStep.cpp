#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "Terrain/Voxel/VoxelWater.h"
#include "Terrain/Voxel/VoxelWaterInternal.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

FluidStepParameters StepParametersFor(float dt) {
    FluidStepParameters p;
    p.fallMax = int32_t(std::clamp(std::lroundf(dt * 40.0f), 1L, 12L));
    p.k = std::sqrt(19.62f) * 1.4f * dt;
    p.levels = (p.fallMax + 7) / 8;
    return p;
}

std::vector<ActiveSubBlock> CollectActiveSubBlocks(ChunkStore& store) {
    std::vector<ActiveSubBlock> list;
    for (uint64_t key : store.activeBricks) {
        auto it = store.bricks.find(key);
        if (it == store.bricks.end()) continue;
        for (uint64_t m = it->second.activeMask; m; m &= m - 1) {
            const int s = __builtin_ctzll(m);
            const SubBlockOrigin o = OriginOfSubBlock(key, s);
            list.push_back({key, uint32_t(s), o.y0, o.x0, o.z0});
        }
    }
    std::sort(list.begin(), list.end(), [](const ActiveSubBlock& a, const ActiveSubBlock& b) {
        if (a.y0 != b.y0) return a.y0 < b.y0;
        if (a.x0 != b.x0) return a.x0 < b.x0;
        return a.z0 < b.z0;
    });
    if (list.size() > kMaxStepSubBlocks) list.resize(kMaxStepSubBlocks);
    return list;
}

namespace {
bool AnyAboveCapacity(const uint8_t* fill, const uint8_t* cap) {
    // Saturating fill - capacity over the whole sub-block; the compiler vectorises the loop.
    uint8_t any = 0;
    for (int p = 0; p < 512; ++p) any |= uint8_t(fill[p] > cap[p] ? fill[p] - cap[p] : 0);
    return any != 0;
}

// Adds to a voxel's fill, creating its array, and marks its sub-block active and changed.
void AddWater(FluidStepContext& ctx, int32_t x, int32_t y, int32_t z, int32_t amount,
              std::unordered_set<uint64_t>& changed) {
    uint8_t& f = ctx.FillRef(x, y, z);
    f = uint8_t(std::clamp(int32_t(f) + amount, 0, 255));
    const uint64_t key = BrickKeyOf(x, y, z);
    const int s = SubBlockIndex(x, y, z);
    ctx.MarkActive(key, s);
    changed.insert(SubBlockAddress(key, s));
}
}  // namespace

void ResolveOverflow(FluidStepContext& ctx, const std::vector<ActiveSubBlock>& list,
                     std::unordered_set<uint64_t>& changed) {
    if (!FluidOverflowCheckArmed()) return;
    ChunkStore& store = *ctx.store;
    bool found = false;
    for (const ActiveSubBlock& e : list) {
        FluidFillBrick* b = ctx.FindBrick(e.brickKey);
        if (!b || !b->fill[e.s]) continue;
        const SubBlockOrigin o{e.x0, e.y0, e.z0};
        const uint8_t* cap = ctx.Capacities(e.brickKey, int(e.s), o);
        uint8_t* fill = b->fill[e.s].get();
        if (!AnyAboveCapacity(fill, cap)) continue;
        for (int x = 0; x < 8; ++x)
            for (int z = 0; z < 8; ++z)
                for (int y = 7; y >= 0; --y) {
                    const int p = x * 64 + z * 8 + y;
                    if (fill[p] <= cap[p]) continue;
                    found = true;
                    int32_t excess = fill[p] - cap[p];
                    fill[p] = cap[p];
                    ctx.MarkActive(e.brickKey, int(e.s));
                    changed.insert(SubBlockAddress(e.brickKey, int(e.s)));
                    const int32_t wx = e.x0 + x, wy = e.y0 + y, wz = e.z0 + z;
                    for (int up = 1; up <= 16 && excess > 0; ++up) {
                        const uint8_t c = ctx.Capacity(wx, wy + up, wz);
                        if (c == 0) {
                            store.lostTotal += uint64_t(excess);
                            excess = 0;
                            break;
                        }
                        const uint8_t f = ctx.Fill(wx, wy + up, wz);
                        if (f >= c) continue;
                        const int32_t t = std::min(int32_t(c) - int32_t(f), excess);
                        AddWater(ctx, wx, wy + up, wz, t, changed);
                        excess -= t;
                    }
                    if (excess > 0) store.lostTotal += uint64_t(excess);
                    // The carry may have created arrays and moved the brick record's cache.
                    b = ctx.FindBrick(e.brickKey);
                    fill = b->fill[e.s].get();
                }
    }
    if (!found) FluidOverflowCheckArmed() = 0;
}

namespace {
// The capacities of the sub-block at a voxel when already computed, else null.
const uint8_t* ComputedCapacities(int32_t x, int32_t y, int32_t z) {
    auto& table = WaterFlowState::ChunkTable();
    auto it = table.find(BrickKeyOf(x, y, z));
    if (it == table.end()) return nullptr;
    const int s = SubBlockIndex(x, y, z);
    if (!(it->second.computedMask & (uint64_t(1) << s))) return nullptr;
    return it->second.cap[s].get();
}

void GravityPass(FluidStepContext& ctx, const std::vector<ActiveSubBlock>& list, int32_t fallMax,
                 std::unordered_set<uint64_t>& changed) {
    for (const ActiveSubBlock& e : list) {
        FluidFillBrick* b = ctx.FindBrick(e.brickKey);
        if (!b || !b->fill[e.s]) continue;
        uint8_t* own = b->fill[e.s].get();
        // Inside the own sub-block the levels are read from its arrays (the carry writes the
        // same fill array); below it, and while its capacities are not computed, through the
        // context.
        const uint8_t* ownCap = ComputedCapacities(e.x0, e.y0, e.z0);
        // A move within the own sub-block writes its array directly and marks it once: the
        // marks and the changed set are the same whatever number of moves made them.
        bool ownMarked = false;
        auto markOwn = [&] {
            if (ownMarked) return;
            ownMarked = true;
            b->allocatedMask |= uint64_t(1) << e.s;
            ctx.MarkActive(e.brickKey, int(e.s));
            changed.insert(SubBlockAddress(e.brickKey, int(e.s)));
        };
        for (int x = 0; x < 8; ++x)
            for (int z = 0; z < 8; ++z) {
                // Water only moves down, so a column dry now stays dry through its loop.
                if (ColumnWord(own, x, z) == 0) continue;
                // Over computed capacities the voxels under the first that can fall neither
                // move nor are moved onto; the lowest one's fall is asked of the context.
                int first = 0;
                if (ownCap) {
                    const __m128i f8 = ColumnLanes(own, x, z);
                    const uint32_t falls = FallLanes(f8, UnderLanes(f8, 0), UnderLanes(ColumnLanes(ownCap, x, z), 0)) |
                                           (own[x * 64 + z * 8] != 0 ? 1u : 0u);
                    if (!falls) continue;
                    first = __builtin_ctz(falls);
                }
                for (int y = first; y < 8; ++y) {
                    const int32_t l = own[x * 64 + z * 8 + y];
                    if (l == 0) continue;
                    const int32_t wx = e.x0 + x, wz = e.z0 + z;
                    int32_t h = e.y0 + y;
                    for (int step = 0; step < fallMax; ++step) {
                        const bool inside = ownCap && h - 1 >= e.y0;
                        const int pb = x * 64 + z * 8 + ((h - 1) & 7);
                        const int32_t c = inside ? ownCap[pb] : ctx.Capacity(wx, h - 1, wz);
                        if (c == 0) break;
                        const int32_t below = inside ? own[pb] : ctx.Fill(wx, h - 1, wz);
                        if (below >= c) break;
                        const int32_t t = std::min(c - below, l);
                        if (inside) {
                            uint8_t& from = own[x * 64 + z * 8 + (h & 7)];
                            from = uint8_t(std::clamp(int32_t(from) - t, 0, 255));
                            own[pb] = uint8_t(std::clamp(below + t, 0, 255));
                            markOwn();
                        } else {
                            AddWater(ctx, wx, h, wz, -t, changed);
                            AddWater(ctx, wx, h - 1, wz, t, changed);
                        }
                        if (below != 0 || t < l) break;
                        --h;
                    }
                }
            }
    }
}

// The sideways pass's pending changes: a 512-entry array per sub-block that flow touches,
// found through an open-addressed index on (brick key, sub-block). Index and arrays stay
// between steps, so a step in a warm table allocates nothing.
class SidewaysDeltas {
public:
    void Clear() {
        for (const Slot& slot : slots_) index_[slot.at] = 0;
        slots_.clear();
        lastKey_ = ~uint64_t(0);
        lastSub_ = -1;
    }
    // The zeroed-on-first-use deltas of sub-block s of the brick.
    int16_t* Of(uint64_t brickKey, int s) {
        if (brickKey == lastKey_ && s == lastSub_) return lastDelta_;
        if ((slots_.size() + 1) * 2 > index_.size()) Grow();
        const size_t mask = index_.size() - 1;
        size_t at = Home(brickKey, s) & mask;
        for (; index_[at] != 0; at = (at + 1) & mask) {
            const Slot& slot = slots_[index_[at] - 1];
            if (slot.brickKey == brickKey && slot.s == s) return Remember(brickKey, s, arrays_[index_[at] - 1].get());
        }
        const size_t n = slots_.size();
        slots_.push_back({brickKey, s, at});
        index_[at] = uint32_t(n + 1);
        if (arrays_.size() <= n) arrays_.push_back(std::make_unique<int16_t[]>(512));
        int16_t* d = arrays_[n].get();
        std::memset(d, 0, 512 * sizeof(int16_t));
        return Remember(brickKey, s, d);
    }
    // Calls f(brickKey, s, deltas) for each touched sub-block in the order first touched.
    template <typename F>
    void ForEach(F f) const {
        for (size_t i = 0; i < slots_.size(); ++i) f(slots_[i].brickKey, slots_[i].s, arrays_[i].get());
    }

private:
    struct Slot {
        uint64_t brickKey = 0;
        int s = 0;
        size_t at = 0;  // position in the index
    };
    static size_t Home(uint64_t brickKey, int s) {
        const uint64_t h = (brickKey * 64 + uint64_t(s)) * 0x9E3779B97F4A7C15ull;
        return size_t(h ^ (h >> 29));
    }
    int16_t* Remember(uint64_t brickKey, int s, int16_t* d) {
        lastKey_ = brickKey;
        lastSub_ = s;
        lastDelta_ = d;
        return d;
    }
    void Grow() {
        index_.assign(std::max<size_t>(1024, index_.size() * 2), 0);
        const size_t mask = index_.size() - 1;
        for (size_t i = 0; i < slots_.size(); ++i) {
            size_t at = Home(slots_[i].brickKey, slots_[i].s) & mask;
            while (index_[at] != 0) at = (at + 1) & mask;
            index_[at] = uint32_t(i + 1);
            slots_[i].at = at;
        }
    }

    std::vector<uint32_t> index_;  // slot + 1, 0 for empty; a power of two long
    std::vector<Slot> slots_;
    std::vector<std::unique_ptr<int16_t[]>> arrays_;  // one per slot, kept for later steps
    uint64_t lastKey_ = ~uint64_t(0);
    int lastSub_ = -1;
    int16_t* lastDelta_ = nullptr;
};

SidewaysDeltas& ThreadDeltas() {
    thread_local SidewaysDeltas deltas;
    return deltas;
}

constexpr int32_t kWaterStepSideX[4] = {1, -1, 0, 0};
constexpr int32_t kWaterStepSideZ[4] = {0, 0, 1, -1};

// The sub-blocks a sideways gather reads, in sub-block steps: the own one, the one below,
// the four sides in kSide order, then the four below those.
constexpr int kAround = 10;
constexpr int32_t kAroundX[kAround] = {0, 0, 1, -1, 0, 0, 1, -1, 0, 0};
constexpr int32_t kAroundY[kAround] = {0, -1, 0, 0, 0, 0, -1, -1, -1, -1};
constexpr int32_t kAroundZ[kAround] = {0, 0, 0, 0, 1, -1, 0, 0, 1, -1};
alignas(64) const uint8_t kDry[512] = {};

void SidewaysPass(FluidStepContext& ctx, const std::vector<ActiveSubBlock>& list, float k,
                  std::unordered_set<uint64_t>& changed) {
    SidewaysDeltas& deltas = ThreadDeltas();
    deltas.Clear();
    const SidewaysScale scale(k);
    for (const ActiveSubBlock& e : list) {
        FluidFillBrick* b = ctx.FindBrick(e.brickKey);
        if (!b || !b->fill[e.s]) continue;
        const uint8_t* own = b->fill[e.s].get();
        // Nothing is written until the deltas go in, so the arrays around stay put; a
        // capacity array not computed yet is asked through the context, which computes it
        // where the same voxel asked first before.
        const uint8_t* fills[kAround];
        const uint8_t* caps[kAround];
        for (int r = 0; r < kAround; ++r) {
            const int32_t ax = e.x0 + 8 * kAroundX[r], ay = e.y0 + 8 * kAroundY[r], az = e.z0 + 8 * kAroundZ[r];
            const uint8_t* f = r == 0 ? own : ctx.store->FindFillArray(BrickKeyOf(ax, ay, az), SubBlockIndex(ax, ay, az));
            fills[r] = f ? f : kDry;
            caps[r] = ComputedCapacities(ax, ay, az);
        }
        auto capacity = [&](int r, int32_t x, int32_t y, int32_t z) -> int32_t {
            return caps[r] ? caps[r][VoxelIndex(x, y, z)] : ctx.Capacity(x, y, z);
        };
        // With every capacity around computed, a column's eight voxels are held against
        // each side at once and only the (y, side) pairs that can move something go
        // through the rules, in their order; else every pair does.
        bool computed = true;
        for (int r = 0; r < kAround; ++r) computed = computed && caps[r];
        int16_t* ownDelta = nullptr;
        for (int x = 0; x < 8; ++x)
            for (int z = 0; z < 8; ++z) {
                if (ColumnWord(own, x, z) == 0) continue;
                uint32_t sides[4] = {0xFFu, 0xFFu, 0xFFu, 0xFFu}, any = 0xFFu;
                if (computed) {
                    const int top = x * 64 + z * 8 + 7;
                    const __m128i m8 = ColumnLanes(own, x, z);
                    const __m128i resting =
                        RestingLanes(m8, UnderLanes(m8, fills[1][top]), UnderLanes(ColumnLanes(caps[0], x, z), caps[1][top]));
                    any = 0;
                    for (int d = 0; d < 4; ++d) {
                        const int nx = x + kWaterStepSideX[d], nz = z + kWaterStepSideZ[d];
                        const int r = nx >= 0 && nx < 8 && nz >= 0 && nz < 8 ? 0 : 2 + d;
                        sides[d] = SidewaysLanes(resting, m8, ColumnLanes(fills[r], nx & 7, nz & 7),
                                                 ColumnLanes(caps[r], nx & 7, nz & 7));
                        any |= sides[d];
                    }
                }
                for (; any; any &= any - 1) {
                    const int y = __builtin_ctz(any);
                    const int p = x * 64 + z * 8 + y;
                    const int32_t m = own[p];
                    if (m == 0) continue;
                    const int32_t wx = e.x0 + x, wy = e.y0 + y, wz = e.z0 + z;
                    const int under = y > 0 ? 0 : 1;
                    if (capacity(under, wx, wy - 1, wz) > fills[under][VoxelIndex(wx, wy - 1, wz)]) continue;
                    for (int d = 0; d < 4; ++d) {
                        if (!(sides[d] & (1u << y))) continue;
                        const int nx = x + kWaterStepSideX[d], nz = z + kWaterStepSideZ[d];
                        const bool inside = nx >= 0 && nx < 8 && nz >= 0 && nz < 8;
                        const int r = inside ? 0 : 2 + d, rb = y > 0 ? r : (inside ? 1 : 6 + d);
                        const int32_t ux = wx + kWaterStepSideX[d], uz = wz + kWaterStepSideZ[d];
                        const int q = VoxelIndex(ux, wy, uz);
                        const int32_t t = SidewaysAmount(m, capacity(r, ux, wy, uz), fills[r][q], scale, [&] {
                            return fills[rb][VoxelIndex(ux, wy - 1, uz)] < capacity(rb, ux, wy - 1, uz);
                        });
                        if (t <= 0) continue;
                        if (!ownDelta) ownDelta = deltas.Of(e.brickKey, int(e.s));
                        ownDelta[p] = int16_t(ownDelta[p] - t);
                        int16_t* to = inside ? ownDelta : deltas.Of(BrickKeyOf(ux, wy, uz), SubBlockIndex(ux, wy, uz));
                        to[q] = int16_t(to[q] + t);
                    }
                }
            }
    }
    deltas.ForEach([&](uint64_t brickKey, int s, const int16_t* d) {
        int first = 0;
        while (first < 512 && d[first] == 0) ++first;
        if (first == 512) return;
        uint8_t* fill = ctx.EnsureBrick(brickKey).EnsureSubBlock(s);
        for (int q = first; q < 512; ++q)
            if (d[q] != 0) fill[q] = uint8_t(std::clamp(int32_t(fill[q]) + d[q], 0, 255));
        ctx.MarkActive(brickKey, s);
        changed.insert(SubBlockAddress(brickKey, s));
    });
}
}  // namespace

void VoxelWaterFlowSystem::SimulateSerial(ChunkStore& store, const VoxelTerrainChunkView& columns, int32_t n, int,
                                          std::unordered_set<uint64_t>* changedChunks, float dt) {
    ++FluidStepCounter();
    FluidStepContext ctx(store, &columns, n, changedChunks);
    if (store.activeBricks.empty()) return;
    const FluidStepParameters p = StepParametersFor(dt);
    const std::vector<ActiveSubBlock> list = CollectActiveSubBlocks(store);
    std::unordered_set<uint64_t> changed;
    ResolveOverflow(ctx, list, changed);
    GravityPass(ctx, list, p.fallMax, changed);
    SidewaysPass(ctx, list, p.k, changed);
    SettleListed(ctx, store, list, changed);
}

void SettleListed(FluidStepContext& ctx, ChunkStore& store, const std::vector<ActiveSubBlock>& list,
                  const std::unordered_set<uint64_t>& changed) {
    if (list.size() == kMaxStepSubBlocks) {
        std::unordered_set<uint64_t> listed;
        listed.reserve(list.size());
        for (const ActiveSubBlock& e : list) listed.insert(SubBlockAddress(e.brickKey, int(e.s)));
        SettleWater(ctx, store, changed, &listed);
    } else {
        SettleWater(ctx, store, changed, nullptr);
    }
}

void VoxelWaterFlowSystem::Simulate(ChunkStore& store, const VoxelTerrainChunkView& columns, int32_t n, int layer,
                                    std::unordered_set<uint64_t>* changedChunks, float dt) {
    int active = 0;
    for (uint64_t key : store.activeBricks) {
        auto it = store.bricks.find(key);
        if (it == store.bricks.end()) continue;
        active += __builtin_popcountll(it->second.activeMask);
        if (active >= 64) break;
    }
    if (active < 64)
        SimulateSerial(store, columns, n, layer, changedChunks, dt);
    else
        SimulateParallel(store, columns, n, layer, changedChunks, dt);
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
