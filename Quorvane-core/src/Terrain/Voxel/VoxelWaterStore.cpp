/*
 * Turns terrain density into per-voxel water capacities and keeps the stored fill that a water
 * step reads and changes. Bricks span 32 voxels a side and split into 64 sub-blocks of 512 voxels,
 * whose arrays are created on demand. FluidStepContext answers voxel queries through the last
 * brick it looked up, one for fill and one for capacity. Capacities are computed on first request
 * and stay in a table outside the context until WakeWaterRegion invalidates them or
 * ReleaseChunkWater drops them.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Ecs/DoDB/DoDbCore.h"
#include "Terrain/Voxel/VoxelWater.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

// The index s packs y in its low two bits, then z, then x. For brick (-1, 0, 2) and s = 27 that
// gives x 1, z 2, y 3, so the origin is x0 = -24, y0 = 24, z0 = 80.
SubBlockOrigin OriginOfSubBlock(uint64_t brickKey, int s) {
    int32_t bx = 0, by = 0, bz = 0;
    ChunkKey::Unpack(brickKey, &bx, &by, &bz);
    return {(bx * 4 + ((s >> 4) & 3)) * 8, (by * 4 + (s & 3)) * 8, (bz * 4 + ((s >> 2) & 3)) * 8};
}

// Rounds toward negative infinity where C++ division truncates, so voxel -1 with n = 32 lands in
// chunk -1 rather than 0, while -32 divides evenly and stays at -1.
int32_t FloorDivide(int32_t v, int32_t n) {
    int32_t q = v / n;
    if ((v % n != 0) && ((v < 0) != (n < 0))) --q;
    return q;
}

// Positive density is solid: eight positive corners give 0. Otherwise the corners are averaged
// after mapping -1..1 to 0..1, and the result is inverted. All corners at -1 give 255; all at 0
// give 127.5, rounded to 128, hence 127.
uint8_t VoxelCapacity(const float corners[8]) {
    float lowest = 1e30f;
    for (int i = 0; i < 8; ++i) lowest = std::min(lowest, corners[i]);
    if (lowest > 0.0f) return 0;
    float sum = 0.0f;
    for (int i = 0; i < 8; ++i) sum += std::clamp(0.5f * corners[i] + 0.5f, 0.0f, 1.0f);
    const long g = std::lroundf(sum * 0.125f * 255.0f);
    const long c = 255 - g;
    return c < 8 ? 0 : uint8_t(c);
}

// Null means no usable densities. The exact length check keeps a blob built for another chunk size
// from being indexed with this n.
const uint16_t* ChunkDensities(const VoxelTerrainChunkView& view, uint64_t row, int32_t n) {
    if (!view.bound || row >= view.rows || !view.densityBlob || n <= 0) return nullptr;
    const dodb_blob_slot& b = view.densityBlob[row];
    if (!b.data || b.length != BlobSizesFor(uint32_t(n)).densityBytes) return nullptr;
    return reinterpret_cast<const uint16_t*>(b.data);
}

const uint8_t* ChunkTypes(const VoxelTerrainChunkView& view, uint64_t row, int32_t n) {
    if (!view.bound || row >= view.rows || !view.typeBlob || n <= 0) return nullptr;
    const dodb_blob_slot& b = view.typeBlob[row];
    if (!b.data || b.length != BlobSizesFor(uint32_t(n)).typeBytes) return nullptr;
    return b.data;
}

// A miss is remembered as null too, so a brick created during the context's life has to come from
// EnsureBrick, which replaces the remembered null.
FluidFillBrick* FluidStepContext::FindBrick(uint64_t key) {
    if (key == fillKey) return fillBrick;
    auto it = store->bricks.find(key);
    fillKey = key;
    fillBrick = it == store->bricks.end() ? nullptr : &it->second;
    return fillBrick;
}

FluidFillBrick& FluidStepContext::EnsureBrick(uint64_t key) {
    if (key == fillKey && fillBrick) return *fillBrick;
    fillKey = key;
    fillBrick = &store->bricks.try_emplace(key).first->second;
    return *fillBrick;
}

FluidCapBrick& FluidStepContext::CapBrick(uint64_t key) {
    if (key == capKey && capBrick) return *capBrick;
    capKey = key;
    capBrick = &WaterFlowState::ChunkTable().try_emplace(key).first->second;
    return *capBrick;
}

// Without a particular voxel asked for, the chunk is the one holding the sub-block's lowest
// corner.
const uint8_t* FluidStepContext::Capacities(uint64_t brickKey, int s, const SubBlockOrigin& o) {
    return Capacities(brickKey, s, o, o.x0, o.y0, o.z0);
}

const uint8_t* FluidStepContext::Capacities(uint64_t brickKey, int s, const SubBlockOrigin& o, int32_t vx, int32_t vy,
                                            int32_t vz) {
    FluidCapBrick& cb = CapBrick(brickKey);
    const uint64_t bit = uint64_t(1) << s;
    if (cb.computedMask & bit) return cb.cap[s].get();
    // An array left from before an invalidation is reused, so it must be zeroed again below.
    if (!cb.cap[s]) cb.cap[s] = std::make_unique<uint8_t[]>(512);
    uint8_t* out = cb.cap[s].get();
    std::memset(out, 0, 512);
    if (n > 0 && columns) {
        // The chunk of the asked voxel; voxels of the sub-block in other chunks stay 0.
        const int32_t cx = FloorDivide(vx, n) * n, cy = FloorDivide(vy, n) * n, cz = FloorDivide(vz, n) * n;
        const int64_t row = VoxelChunkIndex::Find({float(cx), float(cy), float(cz)});
        if (row >= 0 && uint64_t(row) < columns->rows && columns->tags && (columns->tags[row] & kDensityBuilt)) {
            if (const uint16_t* d = ChunkDensities(*columns, uint64_t(row), n))
                ComputeSubBlockCapacities(o, cx, cy, cz, n, [d](uint32_t i) { return dodb_half_to_float(d[i]); },
                                          out);
        }
    }
    // Set even when no density was found, so the zeros are kept and later queries skip the lookup.
    // Capacity 0 blocks flow until the bit is cleared.
    cb.computedMask |= bit;
    return out;
}

uint8_t FluidStepContext::Capacity(int32_t x, int32_t y, int32_t z) {
    const uint64_t key = BrickKeyOf(x, y, z);
    const int s = SubBlockIndex(x, y, z);
    FluidCapBrick& cb = CapBrick(key);
    if (cb.computedMask & (uint64_t(1) << s)) return cb.cap[s][VoxelIndex(x, y, z)];
    // Masking with ~7 rounds down for negatives as well: -3 becomes -8.
    return Capacities(key, s, {x & ~7, y & ~7, z & ~7}, x, y, z)[VoxelIndex(x, y, z)];
}

uint8_t FluidStepContext::Fill(int32_t x, int32_t y, int32_t z) {
    FluidFillBrick* b = FindBrick(BrickKeyOf(x, y, z));
    if (!b) return 0;
    const uint8_t* a = b->fill[SubBlockIndex(x, y, z)].get();
    return a ? a[VoxelIndex(x, y, z)] : 0;
}

// Creates brick and array as needed but does not mark the sub-block active; AddWater does that
// after writing.
uint8_t& FluidStepContext::FillRef(int32_t x, int32_t y, int32_t z) {
    FluidFillBrick& b = EnsureBrick(BrickKeyOf(x, y, z));
    return b.EnsureSubBlock(SubBlockIndex(x, y, z))[VoxelIndex(x, y, z)];
}

// Keeps activeMask and activeBricks in step, since the collection of a step's work goes through
// both, and restarts the quiet count.
void FluidStepContext::MarkActive(uint64_t brickKey, int s) {
    FluidFillBrick& b = EnsureBrick(brickKey);
    b.activeMask |= uint64_t(1) << s;
    b.quiet[s] = 0;
    store->activeBricks.insert(brickKey);
}

void FluidStepContext::ReportChunk(int32_t x, int32_t y, int32_t z) {
    if (!changedChunks || n <= 0) return;
    const int32_t cx = FloorDivide(x, n), cy = FloorDivide(y, n), cz = FloorDivide(z, n);
    changedChunks->insert(ChunkKey::Pack(cx, cy, cz));
    // A voxel on a chunk's low face also lies in the padding that GatherPaddedBlock reads for the
    // lower neighbour. With n = 32, x = 64 reports chunks 2 and 1.
    if (x == cx * n) changedChunks->insert(ChunkKey::Pack(cx - 1, cy, cz));
    if (y == cy * n) changedChunks->insert(ChunkKey::Pack(cx, cy - 1, cz));
    if (z == cz * n) changedChunks->insert(ChunkKey::Pack(cx, cy, cz - 1));
}

void WakeWaterRegion(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t z0, int32_t z1, int) {
    // Recomputed capacities may fall below the stored fill; ResolveOverflow returns at once unless
    // armed.
    FluidOverflowCheckArmed() = 1;
    ChunkStore& store = ChunkStore::Instance();
    auto& caps = WaterFlowState::ChunkTable();
    for (int32_t bx = BrickCoord(x0 - 1); bx <= BrickCoord(x1 + 1); ++bx)
        for (int32_t by = BrickCoord(y0 - 1); by <= BrickCoord(y1 + 2); ++by)
            for (int32_t bz = BrickCoord(z0 - 1); bz <= BrickCoord(z1 + 1); ++bz) {
                const uint64_t key = ChunkKey::Pack(bx, by, bz);
                // Done before the skip below, so bricks without water recompute their capacities
                // too. The arrays themselves are kept.
                if (auto c = caps.find(key); c != caps.end()) c->second.computedMask = 0;
                auto it = store.bricks.find(key);
                if (it == store.bricks.end() || it->second.allocatedMask == 0) continue;
                FluidFillBrick& b = it->second;
                // Resting water is reactivated as well, as it may now have somewhere to go.
                b.activeMask |= b.allocatedMask;
                for (int s = 0; s < 64; ++s)
                    if (b.allocatedMask & (uint64_t(1) << s)) b.quiet[s] = 0;
                store.activeBricks.insert(key);
            }
}

// Writes fill for the chunk plus one voxel on every side, y varying fastest. With n = 32 the edge
// is 34, and the chunk's own first voxel is at (1 * 34 + 1) * 34 + 1 = 1191. Returns false,
// leaving out untouched, for a chunk not seeded.
bool GatherPaddedBlock(const float origin[3], int32_t n, int, std::vector<uint8_t>& out) {
    if (n <= 0) return false;
    const int32_t X0 = int32_t(std::lroundf(origin[0])), Y0 = int32_t(std::lroundf(origin[1])),
                  Z0 = int32_t(std::lroundf(origin[2]));
    ChunkStore& store = ChunkStore::Instance();
    if (!store.seededChunks.count(ChunkKeyOfVoxel(X0, Y0, Z0, n))) return false;
    const size_t e = size_t(n) + 2;
    // Bricks and sub-blocks without arrays are skipped below and so read as dry.
    out.assign(e * e * e, 0);
    for (int32_t bx = BrickCoord(X0 - 1); bx <= BrickCoord(X0 + n); ++bx)
        for (int32_t by = BrickCoord(Y0 - 1); by <= BrickCoord(Y0 + n); ++by)
            for (int32_t bz = BrickCoord(Z0 - 1); bz <= BrickCoord(Z0 + n); ++bz) {
                const uint64_t key = ChunkKey::Pack(bx, by, bz);
                auto it = store.bricks.find(key);
                if (it == store.bricks.end()) continue;
                const FluidFillBrick& b = it->second;
                for (int s = 0; s < 64; ++s) {
                    if (!(b.allocatedMask & (uint64_t(1) << s)) || !b.fill[s]) continue;
                    const SubBlockOrigin o = OriginOfSubBlock(key, s);
                    const uint8_t* a = b.fill[s].get();
                    // The bounds intersect the sub-block with the padded box, which keeps the
                    // index within out.
                    for (int x = std::max(o.x0, X0 - 1); x <= std::min(o.x0 + 7, X0 + n); ++x)
                        for (int z = std::max(o.z0, Z0 - 1); z <= std::min(o.z0 + 7, Z0 + n); ++z)
                            for (int y = std::max(o.y0, Y0 - 1); y <= std::min(o.y0 + 7, Y0 + n); ++y)
                                out[(size_t(x - X0 + 1) * e + size_t(z - Z0 + 1)) * e + size_t(y - Y0 + 1)] =
                                    a[VoxelIndex(x, y, z)];
                }
            }
    return true;
}

// Chunk size 64 covers 2 bricks a side, so cx = 3 releases bricks 6 and 7 along x. Erasing
// invalidates brick pointers remembered by a FluidStepContext, so none may be in use on this
// store.
void ReleaseChunkWater(int32_t cx, int32_t cy, int32_t cz, uint32_t chunkSize) {
    const int32_t b = chunkSize >= 32 ? int32_t(chunkSize / 32) : 1;
    ChunkStore& store = ChunkStore::Instance();
    for (int32_t i = 0; i < b; ++i)
        for (int32_t j = 0; j < b; ++j)
            for (int32_t k = 0; k < b; ++k) {
                const uint64_t key = ChunkKey::Pack(cx * b + i, cy * b + j, cz * b + k);
                if (auto it = store.bricks.find(key); it != store.bricks.end()) {
                    // The water is added to unloadedTotal before the arrays go, which keeps it
                    // accounted for.
                    for (const auto& a : it->second.fill)
                        if (a)
                            for (int p = 0; p < 512; ++p) store.unloadedTotal += a[p];
                    store.bricks.erase(it);
                }
                WaterFlowState::ChunkTable().erase(key);
            }
    store.seededChunks.erase(ChunkKey::Pack(cx, cy, cz));
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
