// The water step with gravity and sideways flow spread over the job scheduler: everything that
// allocates or hashes runs on the main thread before and after the jobs, which only read and
// write plain arrays through pointers resolved for them.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "Jobs/JobScheduler.h"
#include "Terrain/Voxel/VoxelWater.h"
#include "Terrain/Voxel/VoxelWaterInternal.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

// Empty types that name the capacities, fills and sideways scratch in the jobs' access
// declarations. They hold no data.
struct FluidCapTag {};
struct FluidFillTag {};
struct FluidLatScratchTag {};

namespace {

// Stands in for a missing array so that the jobs need no null tests: read as a capacity it means
// no room, read as a fill it means no water. It is shared and must not be written, which is why a
// slot's own fill stays null when absent instead of pointing here.
alignas(64) const uint8_t kZeroPage[512] = {};

// A run of consecutive entries in records that together form one vertical column of sub-blocks.
struct FluidColumnRange {
    uint32_t first = 0;
    uint32_t count = 0;
};

struct FluidColumnRecord {
    int32_t y0 = 0;
    uint8_t* fill = nullptr;
    const uint8_t* cap = kZeroPage;
    uint64_t address = 0;
    // 1 for an active sub-block whose water may fall, 0 for one that is present just to receive
    // water from above.
    uint8_t source = 0;
};

// Water that leaves a sub-block sideways, addressed by the world voxel it enters.
struct FluidExternalEntry {
    int32_t x = 0, y = 0, z = 0;
    int16_t delta = 0;
};

// Neighbour order: +x, -x, +z, -z.
struct FluidLatSlot {
    uint64_t address = 0;
    int32_t x0 = 0, y0 = 0, z0 = 0;
    // Null when the sub-block has no array; the gather job then leaves the slot with zero deltas.
    const uint8_t* fill = nullptr;
    const uint8_t* cap = kZeroPage;
    const uint8_t* belowFill = kZeroPage;
    const uint8_t* sideFill[4] = {kZeroPage, kZeroPage, kZeroPage, kZeroPage};
    const uint8_t* sideBelowFill[4] = {kZeroPage, kZeroPage, kZeroPage, kZeroPage};
    const uint8_t* belowCap = kZeroPage;
    const uint8_t* sideCap[4] = {kZeroPage, kZeroPage, kZeroPage, kZeroPage};
    const uint8_t* sideBelowCap[4] = {kZeroPage, kZeroPage, kZeroPage, kZeroPage};
    int16_t* delta = nullptr;
    FluidExternalEntry* external = nullptr;
    uint32_t externalCount = 0;
};

// Kept from step to step so that the vectors reuse their memory. The contents mean nothing between
// steps.
struct FluidMTScratch {
    std::vector<FluidColumnRange> ranges;
    std::vector<FluidColumnRecord> records;
    std::vector<uint8_t> changedFlags;
    std::vector<FluidLatSlot> slots;
    std::vector<int16_t> deltas;
    std::vector<FluidExternalEntry> externals;
    std::unordered_map<uint64_t, uint32_t> slotIndex;
    std::unordered_map<uint64_t, int32_t> leftover;  // by voxel key
    std::unordered_set<uint64_t> prepared;
    std::vector<uint64_t> created;
};

// One shared instance, so two steps must not run at the same time.
FluidMTScratch& Scratch() {
    static FluidMTScratch scratch;
    return scratch;
}

constexpr int32_t kSideX[4] = {1, -1, 0, 0};
constexpr int32_t kSideZ[4] = {0, 0, 1, -1};

// Moves water down in place. A job owns the records of its column, so it can write fills directly
// without seeing or disturbing another column.
struct FluidGravityJobMT : ParallelForJob {
    const FluidColumnRange* ranges = nullptr;
    FluidColumnRecord* records = nullptr;
    uint8_t* changed = nullptr;
    int32_t fallMax = 1;

    void Execute(uint32_t column) override {
        const FluidColumnRange range = ranges[column];
        FluidColumnRecord* rec = records + range.first;
        // Finds the record whose eight voxels contain height h; one with y0 = 16 covers 16 to 23.
        // A gap in the column gives -1, which ends a fall.
        auto find = [&](int32_t h) -> int32_t {
            for (uint32_t i = 0; i < range.count; ++i)
                if (rec[i].y0 <= h && h < rec[i].y0 + 8) return int32_t(i);
            return -1;
        };
        // Records are sorted bottom first and y rises within each, so lower water moves out of the
        // way before the water above it is tried.
        for (int x = 0; x < 8; ++x)
            for (int z = 0; z < 8; ++z)
                for (uint32_t r = 0; r < range.count; ++r) {
                    // Water only moves down, so a column dry now stays dry through its loop.
                    if (!rec[r].source || ColumnWord(rec[r].fill, x, z) == 0) continue;
                    // Voxels under the first that can fall neither move nor are moved onto.
                    const int32_t under = find(rec[r].y0 - 1);
                    // Index of the highest voxel in the column, which is what the sub-block above
                    // rests on: x = 2, z = 3 gives 128 + 24 + 7 = 159.
                    const int top = x * 64 + z * 8 + 7;
                    const __m128i f8 = ColumnLanes(rec[r].fill, x, z);
                    const uint32_t falls =
                        FallLanes(f8, UnderLanes(f8, under < 0 ? 0 : rec[under].fill[top]),
                                  UnderLanes(ColumnLanes(rec[r].cap, x, z), under < 0 ? 0 : rec[under].cap[top]));
                    if (!falls) continue;
                    // Starts at the lowest voxel that can fall but visits those above it too,
                    // because they may gain room once the lower ones have moved.
                    for (int y = __builtin_ctz(falls); y < 8; ++y) {
                        const int32_t l = rec[r].fill[x * 64 + z * 8 + y];
                        if (l == 0) continue;
                        int32_t h = rec[r].y0 + y;
                        // Follows one parcel for up to fallMax voxels. With capacities of 255, a
                        // parcel of 100 drops whole through empty voxels; on reaching one that
                        // holds 200 it passes on 55, leaves 45 behind and stops.
                        for (int step = 0; step < fallMax; ++step) {
                            const int32_t below = find(h - 1);
                            if (below < 0) break;
                            const int pb = x * 64 + z * 8 + ((h - 1) & 7);
                            const int32_t c = rec[below].cap[pb];
                            if (c == 0) break;
                            const int32_t b = rec[below].fill[pb];
                            if (b >= c) break;
                            const int32_t t = std::min(c - b, l);
                            const int32_t at = find(h);
                            uint8_t& from = rec[at].fill[x * 64 + z * 8 + (h & 7)];
                            from = uint8_t(std::max(0, int32_t(from) - t));
                            rec[below].fill[pb] = uint8_t(std::min(255, b + t));
                            // Flags are bytes indexed by record, so jobs on different columns
                            // write different bytes. The main thread turns them into addresses
                            // afterwards.
                            changed[range.first + uint32_t(at)] = 1;
                            changed[range.first + uint32_t(below)] = 1;
                            // The parcel goes on just when all of it entered an empty voxel;
                            // otherwise it has merged or been split.
                            if (b != 0 || t < l) break;
                            --h;
                        }
                    }
                }
    }
};

// Works out sideways flow without changing any fill: each slot records what leaves and arrives in
// its own delta and external arrays. All slots therefore see the same state, and the result does
// not depend on the order in which they run.
struct FluidLatGatherJobMT : ParallelForJob {
    FluidLatSlot* slots = nullptr;
    const SidewaysScale* scale = nullptr;

    void Execute(uint32_t index) override {
        FluidLatSlot& s = slots[index];
        // The delta storage is reused without being cleared, so this has to happen even for a slot
        // that returns early.
        std::memset(s.delta, 0, 512 * sizeof(int16_t));
        s.externalCount = 0;
        if (!s.fill) return;
        const uint8_t* own = s.fill;
        for (int x = 0; x < 8; ++x)
            for (int z = 0; z < 8; ++z) {
                if (!HoldsAbove20(ColumnWord(own, x, z))) continue;
                // The column's eight voxels against each side at once: only the (y, side)
                // pairs that can move something go through the rules below, in their order.
                const int top = x * 64 + z * 8 + 7;
                const __m128i m8 = ColumnLanes(own, x, z);
                const __m128i resting = RestingLanes(m8, UnderLanes(m8, s.belowFill[top]),
                                                     UnderLanes(ColumnLanes(s.cap, x, z), s.belowCap[top]));
                uint32_t sides[4], any = 0;
                for (int d = 0; d < 4; ++d) {
                    const int nx = x + kSideX[d], nz = z + kSideZ[d];
                    const bool inside = nx >= 0 && nx < 8 && nz >= 0 && nz < 8;
                    // The mask wraps a step across the border into the neighbour: nx = 8 reads x =
                    // 0 of the +x side, and nx = -1 reads x = 7 of the -x side.
                    sides[d] = SidewaysLanes(resting, m8, ColumnLanes(inside ? own : s.sideFill[d], nx & 7, nz & 7),
                                             ColumnLanes(inside ? s.cap : s.sideCap[d], nx & 7, nz & 7));
                    any |= sides[d];
                }
                // Clears the lowest set bit on each pass, so voxels are taken from the bottom up.
                for (; any; any &= any - 1) {
                    const int y = __builtin_ctz(any);
                    const int p = x * 64 + z * 8 + y;
                    // The level is read once, so the amounts for all four sides are computed from
                    // the same starting value.
                    const int32_t m = own[p];
                    for (int d = 0; d < 4; ++d) {
                        if (!(sides[d] & (1u << y))) continue;
                        const int nx = x + kSideX[d], nz = z + kSideZ[d];
                        const bool inside = nx >= 0 && nx < 8 && nz >= 0 && nz < 8;
                        const int q = (nx & 7) * 64 + (nz & 7) * 8 + y;
                        const uint8_t* nf = inside ? own : s.sideFill[d];
                        const uint8_t* nc = inside ? s.cap : s.sideCap[d];
                        const uint8_t* nbf = inside ? s.belowFill : s.sideBelowFill[d];
                        const uint8_t* nbc = inside ? s.belowCap : s.sideBelowCap[d];
                        // The callback tells whether the voxel under the neighbour still has room.
                        // At y = 0 that voxel lies in the sub-block below, where its index is q +
                        // 7.
                        const int32_t t = SidewaysAmount(m, nc[q], nf[q], *scale, [&] {
                            return y > 0 ? nf[q - 1] < nc[q - 1] : nbf[q + 7] < nbc[q + 7];
                        });
                        if (t <= 0) continue;
                        s.delta[p] = int16_t(s.delta[p] - t);
                        // Flow that stays inside goes straight into this slot's deltas. Flow
                        // across a border is listed instead, as the receiving slot may be in use
                        // by another job.
                        if (inside)
                            s.delta[q] = int16_t(s.delta[q] + t);
                        else
                            s.external[s.externalCount++] = {s.x0 + nx, s.y0 + y, s.z0 + nz, int16_t(t)};
                    }
                }
            }
    }
};

}  // namespace

// The order of phases matters: capacities and fall targets are made ready first, then gravity
// runs, then sideways flow is gathered from the fallen state and applied, and settling comes last
// with the full changed set.
void VoxelWaterFlowSystem::SimulateParallel(ChunkStore& store, const VoxelTerrainChunkView& columns, int32_t n, int,
                                            std::unordered_set<uint64_t>* changedChunks, float dt) {
    ++FluidStepCounter();
    FluidStepContext ctx(store, &columns, n, changedChunks);
    if (store.activeBricks.empty()) return;
    const FluidStepParameters p = StepParametersFor(dt);
    // The list is fixed here, so sub-blocks that become active later in the step are not sources
    // in it.
    const std::vector<ActiveSubBlock> list = CollectActiveSubBlocks(store);
    std::unordered_set<uint64_t> changed;
    ResolveOverflow(ctx, list, changed);

    FluidMTScratch& sc = Scratch();
    sc.prepared.clear();
    sc.created.clear();
    sc.ranges.clear();
    sc.records.clear();
    sc.slotIndex.clear();
    sc.leftover.clear();

    // Computes the capacities of a sub-block at most once per step, however many neighbours ask.
    // Masking with ~7 rounds down to the sub-block origin for negative values too: 13 gives 8 and
    // -3 gives -8.
    auto prepare = [&](int32_t x, int32_t y, int32_t z) {
        const uint64_t key = BrickKeyOf(x, y, z);
        const int s = SubBlockIndex(x, y, z);
        if (sc.prepared.insert(SubBlockAddress(key, s)).second) ctx.Capacities(key, s, {x & ~7, y & ~7, z & ~7});
    };
    // Capacities prepared for the sub-block at a voxel, or the zero page.
    auto capAt = [&](int32_t x, int32_t y, int32_t z) -> const uint8_t* {
        auto& table = WaterFlowState::ChunkTable();
        auto it = table.find(BrickKeyOf(x, y, z));
        if (it == table.end()) return kZeroPage;
        const int s = SubBlockIndex(x, y, z);
        // Capacities that were not computed read as no room, so water cannot enter such a
        // sub-block.
        if (!(it->second.computedMask & (uint64_t(1) << s)) || !it->second.cap[s]) return kZeroPage;
        return it->second.cap[s].get();
    };
    auto fillAt = [&](int32_t x, int32_t y, int32_t z) -> uint8_t* {
        return store.FindFillArray(BrickKeyOf(x, y, z), SubBlockIndex(x, y, z));
    };

    // Capacities of everything the jobs read.
    for (const ActiveSubBlock& e : list) {
        prepare(e.x0, e.y0, e.z0);
        // Covers the sub-blocks a fall can reach. The loop below adds the sides and the ones under
        // them, which the sideways rules read.
        for (int32_t v = 1; v <= p.levels; ++v) prepare(e.x0, e.y0 - 8 * v, e.z0);
        for (int d = 0; d < 4; ++d) {
            prepare(e.x0 + 8 * kSideX[d], e.y0, e.z0 + 8 * kSideZ[d]);
            prepare(e.x0 + 8 * kSideX[d], e.y0 - 8, e.z0 + 8 * kSideZ[d]);
        }
    }
    // Fall targets below sources whose lowest layers hold water.
    for (const ActiveSubBlock& e : list) {
        const uint8_t* src = fillAt(e.x0, e.y0, e.z0);
        if (!src) continue;
        for (int32_t v = 1; v <= p.levels; ++v) {
            // Number of lowest layers from which water can reach the sub-block v levels down. With
            // fallMax = 10 the first level gives 10, capped to all 8 layers, and the second gives
            // 2, so just y = 0 and y = 1 count.
            const int32_t w = p.fallMax - 8 * v + 8;
            if (w <= 0) break;
            const int32_t ty = e.y0 - 8 * v;
            if (fillAt(e.x0, ty, e.z0)) continue;
            const int layers = std::min(w, 8);
            bool wet = false;
            for (int q = 0; q < 512 && !wet; ++q) wet = (q & 7) < layers && src[q] != 0;
            const uint8_t* cap = capAt(e.x0, ty, e.z0);
            bool room = false;
            for (int q = 0; q < 512 && !room; ++q) room = cap[q] > 0;
            if (!wet || !room) continue;
            const uint64_t key = BrickKeyOf(e.x0, ty, e.z0);
            const int s = SubBlockIndex(e.x0, ty, e.z0);
            // Allocated now because the jobs cannot allocate. The address is remembered so that an
            // unused array can be released at the end of the step.
            ctx.EnsureBrick(key).EnsureSubBlock(s);
            sc.created.push_back(SubBlockAddress(key, s));
        }
    }
    // Columns of sub-blocks, bottom first.
    std::vector<uint32_t> order(list.size());
    std::iota(order.begin(), order.end(), 0u);
    // Used for grouping, so it does not matter that negative coordinates sort after positive ones.
    auto columnKey = [&](uint32_t i) { return (uint64_t(uint32_t(list[i].x0)) << 32) | uint32_t(list[i].z0); };
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const uint64_t ka = columnKey(a), kb = columnKey(b);
        return ka != kb ? ka < kb : list[a].y0 < list[b].y0;
    });
    for (size_t i = 0; i < order.size();) {
        size_t j = i;
        while (j < order.size() && columnKey(order[j]) == columnKey(order[i])) ++j;
        const uint32_t first = uint32_t(sc.records.size());
        const int32_t x0 = list[order[i]].x0, z0 = list[order[i]].z0;
        auto has = [&](int32_t y0) {
            for (size_t r = first; r < sc.records.size(); ++r)
                if (sc.records[r].y0 == y0) return true;
            return false;
        };
        // Active sub-blocks go in first, so that has() below finds them and does not add the same
        // sub-block a second time as a mere target.
        for (size_t a = i; a < j; ++a) {
            const ActiveSubBlock& e = list[order[a]];
            if (uint8_t* f = fillAt(e.x0, e.y0, e.z0))
                sc.records.push_back({e.y0, f, capAt(e.x0, e.y0, e.z0), SubBlockAddress(e.brickKey, int(e.s)), 1});
        }
        for (size_t a = i; a < j; ++a) {
            const ActiveSubBlock& e = list[order[a]];
            for (int32_t v = 1; v <= p.levels; ++v) {
                const int32_t ty = e.y0 - 8 * v;
                if (has(ty)) continue;
                if (uint8_t* f = fillAt(x0, ty, z0))
                    sc.records.push_back({ty, f, capAt(x0, ty, z0), SubBlockAddressOf(x0, ty, z0), 0});
            }
        }
        // The targets were appended after the sources, so the column is sorted again into the
        // bottom-first order the gravity job relies on.
        std::sort(sc.records.begin() + first, sc.records.end(),
                  [](const FluidColumnRecord& a, const FluidColumnRecord& b) { return a.y0 < b.y0; });
        sc.ranges.push_back({first, uint32_t(sc.records.size()) - first});
        i = j;
    }
    sc.changedFlags.assign(sc.records.size(), 0);

    sc.slots.assign(list.size(), FluidLatSlot{});
    sc.deltas.resize(list.size() * 512);
    // 256 entries are enough for one slot: each of its four sides has 64 border voxels, and a
    // voxel sends at most one entry through a side.
    sc.externals.resize(list.size() * 256);
    for (size_t i = 0; i < list.size(); ++i) {
        const ActiveSubBlock& e = list[i];
        FluidLatSlot& s = sc.slots[i];
        s.address = SubBlockAddress(e.brickKey, int(e.s));
        s.x0 = e.x0;
        s.y0 = e.y0;
        s.z0 = e.z0;
        s.fill = fillAt(e.x0, e.y0, e.z0);
        s.cap = capAt(e.x0, e.y0, e.z0);
        auto orZero = [](const uint8_t* a) { return a ? a : kZeroPage; };
        s.belowFill = orZero(fillAt(e.x0, e.y0 - 8, e.z0));
        s.belowCap = capAt(e.x0, e.y0 - 8, e.z0);
        for (int d = 0; d < 4; ++d) {
            const int32_t nx = e.x0 + 8 * kSideX[d], nz = e.z0 + 8 * kSideZ[d];
            s.sideFill[d] = orZero(fillAt(nx, e.y0, nz));
            s.sideBelowFill[d] = orZero(fillAt(nx, e.y0 - 8, nz));
            s.sideCap[d] = capAt(nx, e.y0, nz);
            s.sideBelowCap[d] = capAt(nx, e.y0 - 8, nz);
        }
        // These pointers stay good as long as the two vectors are not resized, which must hold
        // until the deltas are applied.
        s.delta = sc.deltas.data() + i * 512;
        s.external = sc.externals.data() + i * 256;
        sc.slotIndex[s.address] = uint32_t(i);
    }

    FluidGravityJobMT gravity;
    gravity.ranges = sc.ranges.data();
    gravity.records = sc.records.data();
    gravity.changed = sc.changedFlags.data();
    gravity.fallMax = p.fallMax;
    // Columns share no record, so any grain gives the same bits; one job a column cost
    // more in submissions and wake-ups than the columns' own work.
    JobScheduler::Wait(JobScheduler::ScheduleParallelFor(gravity, uint32_t(sc.ranges.size()), 0,
                                                         AccessDecl{}.Read<FluidCapTag>().Write<FluidFillTag>()));
    // The changed set and the store are updated after the wait, since the jobs may not touch
    // hashed containers.
    for (size_t r = 0; r < sc.records.size(); ++r)
        if (sc.changedFlags[r]) {
            changed.insert(sc.records[r].address);
            store.WakeSubBlock(sc.records[r].address);
        }

    FluidLatGatherJobMT gather;
    gather.slots = sc.slots.data();
    // The job keeps a pointer to this local, which is valid because the wait below finishes before
    // the function returns.
    const SidewaysScale scale(p.k);
    gather.scale = &scale;
    JobScheduler::Wait(JobScheduler::ScheduleParallelFor(
        gather, uint32_t(sc.slots.size()), 0,
        AccessDecl{}.Read<FluidFillTag, FluidCapTag>().Write<FluidLatScratchTag>()));

    // Hands each border flow to the slot that receives it. Flow into a sub-block without a slot is
    // summed by voxel, because several sides can feed the same one.
    for (const FluidLatSlot& s : sc.slots)
        for (uint32_t i = 0; i < s.externalCount; ++i) {
            const FluidExternalEntry& x = s.external[i];
            auto it = sc.slotIndex.find(SubBlockAddressOf(x.x, x.y, x.z));
            if (it != sc.slotIndex.end()) {
                int16_t& d = sc.slots[it->second].delta[VoxelIndex(x.x, x.y, x.z)];
                d = int16_t(d + x.delta);
            } else {
                sc.leftover[ChunkKey::Pack(x.x, x.y, x.z)] += x.delta;
            }
        }
    for (const FluidLatSlot& s : sc.slots) {
        if (!s.fill) continue;
        // The jobs see this array as const; they are finished by now, so the main thread is its
        // sole writer.
        uint8_t* fill = const_cast<uint8_t*>(s.fill);
        bool any = false;
        for (int q = 0; q < 512; ++q)
            if (s.delta[q] != 0) {
                fill[q] = uint8_t(std::clamp(int32_t(fill[q]) + s.delta[q], 0, 255));
                any = true;
            }
        if (any) {
            changed.insert(s.address);
            store.WakeSubBlock(s.address);
        }
    }
    // Each key is a different voxel, so the map's iteration order does not affect the resulting
    // fills.
    for (const auto& [voxelKey, d] : sc.leftover) {
        if (d == 0) continue;
        int32_t x = 0, y = 0, z = 0;
        ChunkKey::Unpack(voxelKey, &x, &y, &z);
        uint8_t& f = ctx.FillRef(x, y, z);
        f = uint8_t(std::clamp(int32_t(f) + d, 0, 255));
        ctx.MarkActive(BrickKeyOf(x, y, z), SubBlockIndex(x, y, z));
        changed.insert(SubBlockAddressOf(x, y, z));
    }
    // Targets that received nothing go again; one that water reached and left keeps its
    // array as the serial step keeps it.
    for (uint64_t address : sc.created) {
        if (changed.count(address)) continue;
        const uint64_t key = BrickKeyOfAddress(address);
        // The low six bits of an address are the sub-block index within its brick.
        const int s = int(address & 63);
        auto it = store.bricks.find(key);
        if (it == store.bricks.end() || !it->second.fill[s]) continue;
        FluidFillBrick& b = it->second;
        const uint8_t* a = b.fill[s].get();
        bool dry = true;
        for (int q = 0; q < 512 && dry; ++q) dry = a[q] == 0;
        if (!dry) continue;
        b.fill[s].reset();
        b.allocatedMask &= ~(uint64_t(1) << s);
        b.activeMask &= ~(uint64_t(1) << s);
        if (b.allocatedMask == 0 && b.activeMask == 0 && !store.activeBricks.count(key)) {
            // The context may have this brick cached, so it has to let go of it before the brick
            // is erased.
            ctx.ForgetFillBrick();
            store.bricks.erase(it);
        }
    }
    SettleListed(ctx, store, list, changed);
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
