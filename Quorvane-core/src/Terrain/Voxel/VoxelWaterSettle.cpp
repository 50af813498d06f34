/*
 * Ends a water step by putting sub-blocks that have stopped changing to sleep and levelling the
 * pools they belong to. SettleWater walks the active bricks, counts quiet steps and unreported
 * changes, evaporates thin films in sub-blocks that go quiet and records one wet voxel of each as
 * a seed. LevelPool then spreads out from the seeds not yet handled and redistributes the water
 * from the bottom up. The handled set carries finished voxels from one call to the next, and the
 * neighbours of changed sub-blocks are woken last.
 */
#include <algorithm>
#include <map>

#include "Terrain/Voxel/VoxelWater.h"
#include "Terrain/Voxel/VoxelWaterInternal.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

namespace {
constexpr uint8_t kQuietSteps = 8;
constexpr uint32_t kChangesPerReport = 64;
constexpr uint8_t kEvaporationLimit = 6;
constexpr size_t kLevellingLimit = 8192;
}  // namespace

void SettleWater(FluidStepContext& ctx, ChunkStore& store, const std::unordered_set<uint64_t>& changed,
                 const std::unordered_set<uint64_t>* listed) {
    // Sorted, so that levelling runs in the same order whatever the set's history.
    std::vector<uint64_t> keys(store.activeBricks.begin(), store.activeBricks.end());
    std::sort(keys.begin(), keys.end());
    std::vector<uint64_t> drop;
    std::vector<VoxelPos> recorded;
    for (uint64_t key : keys) {
        FluidFillBrick* b = ctx.FindBrick(key);
        if (!b) {
            drop.push_back(key);
            continue;
        }
        // Works on a copy of the mask, so clearing bits in activeMask below does not disturb the
        // loop.
        for (uint64_t m = b->activeMask; m; m &= m - 1) {
            const int s = __builtin_ctzll(m);
            const uint64_t address = SubBlockAddress(key, s);
            // With a list given, sub-blocks outside it neither age nor fall asleep here; a null
            // list takes in all active ones.
            if (listed && !listed->count(address)) continue;
            if (changed.count(address)) {
                b->quiet[s] = 0;
                ++b->changes[s];
            } else if (b->quiet[s] < 255) {
                // Stops at 255, because wrapping to 0 would make a quiet sub-block look freshly
                // changed.
                ++b->quiet[s];
            }
            const SubBlockOrigin o = OriginOfSubBlock(key, s);
            // Water that keeps moving is reported at its 64th change. Water that changes once and
            // then rests is reported at the eighth quiet step, just before it goes to sleep.
            if (b->changes[s] >= kChangesPerReport || (b->quiet[s] >= kQuietSteps && b->changes[s] != 0)) {
                ctx.ReportChunk(o.x0, o.y0, o.z0);
                b->changes[s] = 0;
            }
            if (b->quiet[s] < kQuietSteps) continue;
            if (uint8_t* fill = b->fill[s].get()) {
                bool first = true;
                for (int x = 0; x < 8; ++x)
                    for (int z = 0; z < 8; ++z)
                        for (int y = 0; y < 8; ++y) {
                            uint8_t& f = fill[x * 64 + z * 8 + y];
                            if (f == 0) continue;
                            const int32_t wx = o.x0 + x, wy = o.y0 + y, wz = o.z0 + z;
                            // One seed per sub-block is enough, as LevelPool finds the rest of the
                            // body. It is taken before evaporation, so it may be dry by the time
                            // it is used.
                            if (first) {
                                recorded.push_back({wx, wy, wz});
                                first = false;
                            }
                            const uint8_t above = y < 7 ? fill[x * 64 + z * 8 + y + 1] : ctx.Fill(wx, wy + 1, wz);
                            // Voxels are visited from the bottom up: with 5 under 4, the lower
                            // voxel stays because water still lies on it, and the upper one
                            // evaporates if it is dry above.
                            if (f <= kEvaporationLimit && above == 0) {
                                store.evaporatedTotal += f;
                                f = 0;
                                ctx.ReportChunk(wx, wy, wz);
                            }
                        }
                // The lookup above may have moved the cache to another brick.
                b = ctx.FindBrick(key);
            }
            b->activeMask &= ~(uint64_t(1) << s);
        }
        if (b->activeMask == 0) drop.push_back(key);
    }
    for (uint64_t key : drop) store.activeBricks.erase(key);

    // Seeds that lie in a pool already dealt with are skipped, so a pool spanning many sub-blocks
    // is levelled once.
    std::unordered_set<uint64_t> handled;
    for (const VoxelPos& v : recorded)
        if (!handled.count(LevellingKey(v.x, v.y, v.z))) LevelPool(ctx, v.x, v.y, v.z, handled);

    // Runs after the sleep pass, so a neighbour that went quiet in this same step is awake again.
    // The six positions lie just outside the faces of the sub-block.
    for (uint64_t address : changed) {
        const SubBlockOrigin o = OriginOfAddress(address);
        const VoxelPos around[6] = {{o.x0 + 8, o.y0, o.z0}, {o.x0 - 1, o.y0, o.z0}, {o.x0, o.y0 + 8, o.z0},
                                    {o.x0, o.y0 - 1, o.z0}, {o.x0, o.y0, o.z0 + 8}, {o.x0, o.y0, o.z0 - 1}};
        for (const VoxelPos& v : around) store.WakeSubBlock(SubBlockAddressOf(v.x, v.y, v.z));
    }
}

// Returns true when at least one voxel was rewritten. The voxels of a pool that is too large or
// has a single voxel are marked handled as well, so later seeds among them do not repeat the
// search.
bool LevelPool(FluidStepContext& ctx, int32_t x, int32_t y, int32_t z, std::unordered_set<uint64_t>& handled) {
    auto giveUp = [&handled](const std::vector<VoxelPos>& voxels) {
        for (const VoxelPos& v : voxels) handled.insert(LevellingKey(v.x, v.y, v.z));
        return false;
    };
    auto neighbours = [](const VoxelPos& v, VoxelPos out[6]) {
        out[0] = {v.x + 1, v.y, v.z};
        out[1] = {v.x - 1, v.y, v.z};
        out[2] = {v.x, v.y + 1, v.z};
        out[3] = {v.x, v.y - 1, v.z};
        out[4] = {v.x, v.y, v.z + 1};
        out[5] = {v.x, v.y, v.z - 1};
    };
    // The wet body, depth first.
    std::vector<VoxelPos> body, stack{{x, y, z}};
    std::unordered_set<uint64_t> visited;
    int32_t maxY = y;
    while (!stack.empty()) {
        const VoxelPos v = stack.back();
        stack.pop_back();
        // A voxel can be pushed by several neighbours; the first visit is the one that counts.
        if (!visited.insert(LevellingKey(v.x, v.y, v.z)).second || ctx.Fill(v.x, v.y, v.z) == 0) continue;
        if (body.size() >= kLevellingLimit) return giveUp(body);
        body.push_back(v);
        maxY = std::max(maxY, v.y);
        VoxelPos next[6];
        neighbours(v, next);
        for (const VoxelPos& u : next) stack.push_back(u);
    }
    // Reached when the seed itself is dry, for instance after evaporation.
    if (body.empty()) return false;

    // Every open voxel joined to the body up to its highest water.
    std::vector<VoxelPos> region = body;
    std::unordered_set<uint64_t> seen;
    for (const VoxelPos& v : body) seen.insert(LevellingKey(v.x, v.y, v.z));
    stack = body;
    while (!stack.empty()) {
        const VoxelPos v = stack.back();
        stack.pop_back();
        VoxelPos next[6];
        neighbours(v, next);
        for (const VoxelPos& u : next) {
            // Voxels are marked before their capacity is looked up, so solid ones are tested once.
            // Those above the highest water are left out, which keeps levelling from raising water
            // beyond that height.
            if (u.y > maxY || !seen.insert(LevellingKey(u.x, u.y, u.z)).second || ctx.Capacity(u.x, u.y, u.z) == 0)
                continue;
            if (region.size() >= kLevellingLimit) return giveUp(region);
            region.push_back(u);
            stack.push_back(u);
        }
    }
    if (region.size() < 2) return giveUp(region);

    std::vector<int32_t> cap(region.size()), fill(region.size(), 0);
    uint64_t sum = 0;
    int32_t lowY = region[0].y, highY = region[0].y;
    // The map is ordered by height, so the loop below fills the lowest level first.
    std::map<int32_t, std::vector<size_t>> levels;  // region order within a level
    for (size_t j = 0; j < region.size(); ++j) {
        cap[j] = ctx.Capacity(region[j].x, region[j].y, region[j].z);
        sum += ctx.Fill(region[j].x, region[j].y, region[j].z);
        lowY = std::min(lowY, region[j].y);
        highY = std::max(highY, region[j].y);
        levels[region[j].y].push_back(j);
    }
    for (auto& [level, members] : levels) {
        if (sum == 0) break;
        uint64_t total = 0;
        for (size_t j : members) total += uint64_t(cap[j]);
        // The rest does not fill this level, so it is shared evenly and the remainder goes to the
        // first voxels with room. With 100 left and capacities 20 and 255, the even share of 50
        // gives 20 and 50, and the remaining 30 raises the second to 80.
        if (sum < total) {
            const uint64_t q = sum / members.size();
            for (size_t j : members) {
                fill[j] = int32_t(std::min<uint64_t>(uint64_t(cap[j]), q));
                sum -= uint64_t(fill[j]);
            }
            for (size_t j : members) {
                if (sum == 0) break;
                const uint64_t more = std::min<uint64_t>(uint64_t(cap[j] - fill[j]), sum);
                fill[j] += int32_t(more);
                sum -= more;
            }
            break;  // the level took the rest
        }
        for (size_t j : members) fill[j] = cap[j];
        sum -= total;
    }
    // Water is left over when the pool held more than its voxels have capacity for; it is added to
    // the lost total.
    if (sum > 0) ctx.store->lostTotal += sum;

    bool wrote = false;
    for (size_t j = 0; j < region.size(); ++j) {
        const VoxelPos& v = region[j];
        handled.insert(LevellingKey(v.x, v.y, v.z));
        if (fill[j] > 0) {
            uint8_t& f = ctx.FillRef(v.x, v.y, v.z);
            // Comparing first means that a pool which is already level reports no chunk and
            // returns false.
            if (f != fill[j]) {
                f = uint8_t(fill[j]);
                ctx.ReportChunk(v.x, v.y, v.z);
                wrote = true;
            }
        } else if (ctx.Fill(v.x, v.y, v.z) != 0) {
            ctx.FillRef(v.x, v.y, v.z) = 0;
            ctx.ReportChunk(v.x, v.y, v.z);
            wrote = true;
        }
    }
    return wrote;
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
