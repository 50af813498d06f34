// The propagation grid's sizing, scrolling, chunk queue and rasterisation, checked cell by
// cell against world-cell copies and against a naive per-voxel count of chunk bitmasks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "Audio/PropagationGrid.h"

using namespace Oskeldar::Quorvane::Audio;

namespace {

// Rounds towards minus infinity for a positive b, where plain division rounds towards zero.
// FloorDiv(-1, 8) is -((1 + 7) / 8) = -1, while -1 / 8 would be 0 and put the cell into the wrong
// chunk.
int32_t FloorDiv(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Reporting zero rasterised cells takes a key off the queue without touching the occupancy or
// setting the dirty flag, so tests can start from an empty queue with the cells unchanged.
void DrainPending(PropagationGrid& g) {
    while (!g.Pending().empty()) g.ChunkRasterized(g.Pending().front(), 0);
}

// World cell -> occupancy of every cell of the grid.
std::map<std::tuple<int, int, int>, uint8_t> WorldCells(const PropagationGrid& g) {
    // Keyed by world cell and not by storage index, so that copies taken before and after a scroll
    // can be compared cell by cell.
    std::map<std::tuple<int, int, int>, uint8_t> out;
    const PropagationPlacement& p = g.Placement();
    for (int x = p.originX; x < p.originX + p.sizeX; ++x)
        for (int z = p.originZ; z < p.originZ + p.sizeZ; ++z)
            for (int y = 0; y < p.sizeY; ++y) out[{x, y, z}] = g.Occupancy()[p.Index(x, y, z)];
    return out;
}

// A cell is 4 units wide and the origin lies 32 cells below the listener's cell: 128 / 4 - 32 = 0.
const float kHome[3] = {128.0f, 10.0f, 128.0f};  // origin (0, 0)

}  // namespace

TEST(PropagationGrid, ChunkKeyFieldsReadBackSignExtended) {
    struct Row {
        int32_t x, y, z;
    };
    // Each field has 21 bits, so the third row holds the smallest and the largest value that fit,
    // -2^20 and 2^20 - 1.
    for (const Row& r : std::vector<Row>{{0, 0, 0}, {-1, 0, 5}, {-1048576, 1048575, -3}, {7, -8, 1048575}}) {
        const ChunkKey k = MakeChunkKey(r.x, r.y, r.z);
        EXPECT_EQ(ChunkKeyX(k), r.x);
        EXPECT_EQ(ChunkKeyY(k), r.y);
        EXPECT_EQ(ChunkKeyZ(k), r.z);
        // Three fields of 21 bits use 63 bits, which leaves the top bit clear even for negative
        // coordinates.
        EXPECT_EQ(k >> 63, 0u);
    }
    EXPECT_EQ(MakeChunkKey(1, 2, 3), (uint64_t(1) << 42) | (uint64_t(2) << 21) | 3u);
    // A negative x is cut to its 21 bits before the shift. Sign bits left above the field would
    // set bit 63.
    EXPECT_EQ(MakeChunkKey(-1, 0, 0), uint64_t(0x1FFFFF) << 42);
}

TEST(PropagationGrid, ConfigureSizesFillsAndQueues) {
    // sizeY is the height divided by 4 and rounded down, held between 1 and 128: 42 gives 10, 3
    // gives 1 and 1000 gives 128. With edge 16 a chunk is 4 cells, so 16 x 16 columns of 3 layers
    // make 768 keys.
    struct Row {
        int32_t edge, height, sizeY;
        size_t pending;
    };
    // Chunk edge 32 is 8 cells: 8 x 8 columns over 64 cells, ceil(sizeY / 8) layers.
    for (const Row& r : std::vector<Row>{{32, 256, 64, 512}, {32, 1000, 128, 1024}, {32, 3, 1, 64}, {16, 42, 10, 768}}) {
        SCOPED_TRACE(r.height);
        PropagationGrid g;
        g.Configure(r.edge, r.height);
        const PropagationPlacement& p = g.Placement();
        EXPECT_EQ(p.sizeX, 64);
        EXPECT_EQ(p.sizeZ, 64);
        EXPECT_EQ(p.sizeY, r.sizeY);
        EXPECT_EQ(p.originX, 0);
        EXPECT_EQ(p.originZ, 0);
        EXPECT_EQ(g.Occupancy().size(), size_t(64 * 64 * r.sizeY));
        // 255 is also what a completely solid chunk rasterises to, so a cell counts as solid until
        // its chunk has been read.
        EXPECT_TRUE(std::all_of(g.Occupancy().begin(), g.Occupancy().end(), [](uint8_t v) { return v == 255; }));
        EXPECT_EQ(g.Snapshot().size(), g.Occupancy().size());
        EXPECT_TRUE(std::all_of(g.FrontDistance().begin(), g.FrontDistance().end(), [](uint16_t v) { return v == 65535; }));
        EXPECT_TRUE(std::all_of(g.FrontFirstStep().begin(), g.FrontFirstStep().end(), [](uint8_t v) { return v == 255; }));
        EXPECT_FALSE(g.ResultsValid());
        EXPECT_TRUE(g.Dirty());
        EXPECT_FALSE(g.HasLastRequest());
        EXPECT_EQ(g.LastRequestTime(), -1e9);
        ASSERT_EQ(g.Pending().size(), r.pending);
        // cx outermost, cz in the middle, cy innermost.
        const int32_t c = r.edge / 4, layers = (r.sizeY + c - 1) / c;
        size_t i = 0;
        for (int32_t cx = 0; cx < 64 / c; ++cx)
            for (int32_t cz = 0; cz < 64 / c; ++cz)
                for (int32_t cy = 0; cy < layers; ++cy) EXPECT_EQ(g.Pending()[i++], MakeChunkKey(cx, cy, cz));
    }
}

TEST(PropagationGrid, ConfigureAgainKeepsStateAndZeroEmptiesIt) {
    PropagationGrid g;
    g.Configure(32, 256);
    // A value that Configure never writes marks the cell, so it shows whether the buffer was kept
    // or filled again.
    g.OccupancyData()[100] = 7;
    DrainPending(g);
    g.Configure(32, 256);  // the same values: nothing
    EXPECT_EQ(g.Occupancy()[100], 7);
    EXPECT_TRUE(g.Pending().empty());
    g.Configure(32, 512);  // new height: refilled
    EXPECT_EQ(g.Placement().sizeY, 128);
    EXPECT_EQ(g.Occupancy()[100], 255);

    // Each pair has one value that is zero or negative. The valid Configure before it makes sure
    // there is a populated grid to empty.
    for (auto [edge, height] : std::vector<std::pair<int, int>>{{0, 256}, {32, 0}, {-4, 256}}) {
        g.Configure(32, 256);
        g.Configure(edge, height);
        EXPECT_EQ(g.Placement().sizeX, 0);
        EXPECT_EQ(g.Placement().sizeY, 0);
        EXPECT_EQ(g.Placement().sizeZ, 0);
        EXPECT_EQ(g.ChunkEdge(), 0);
        EXPECT_EQ(g.WorldHeight(), 0u);
        EXPECT_TRUE(g.Occupancy().empty());
        EXPECT_TRUE(g.Pending().empty());
        // Every other operation returns at once.
        EXPECT_FALSE(g.Recentre(kHome));
        g.QueueChunk(MakeChunkKey(0, 0, 0));
        g.QueueAllChunks();
        g.QueueChunkRange(0, 63, 0, 63);
        EXPECT_TRUE(g.Pending().empty());
        ChunkKey out[8];
        EXPECT_EQ(g.TakePending(out, 8), 0u);
        g.ClearSliceX(0);
        g.ClearSliceZ(0);
        g.Reset();
        EXPECT_FALSE(g.RequestSolve(kHome, 1.0));
        // A query on an empty grid still returns a result, which says that the position is
        // outside.
        EXPECT_EQ(g.Query(kHome).inGrid, 0);
        EXPECT_TRUE(g.Pending().empty());
    }
    PropagationGrid& instance = PropagationGrid::Instance();
    EXPECT_EQ(&instance, &PropagationGrid::Instance());
    // This holds only while nothing earlier in the process has configured the shared grid. The
    // other tests here use grids of their own for that reason.
    EXPECT_EQ(instance.Placement().sizeX, 0);  // unconfigured until configured
}

TEST(PropagationGrid, RecentreOriginFromListener) {
    struct Row {
        float x, z;
        int32_t originX, originZ;
        bool moved;
    };
    PropagationGrid g;
    g.Configure(32, 256);
    // The rows build on each other, since moved compares with the origin left by the row before.
    // The origin is floor(x / 4) - 32: 10.5 gives 2 - 32 = -30, and -0.5 gives -1 - 32 = -33. From
    // -0.5 to -0.1 the listener stays in the same cell, so nothing moves.
    for (const Row& r : std::vector<Row>{{128.0f, 128.0f, 0, 0, false},
                                         {10.5f, 128.0f, -30, 0, true},
                                         {-0.5f, 130.0f, -33, 0, true},
                                         {-0.1f, 131.9f, -33, 0, false},
                                         {-4.0f, -4.0f, -33, -33, true},
                                         {-4.01f, 1000.0f, -34, 218, true}}) {
        const float p[3] = {r.x, 50.0f, r.z};
        EXPECT_EQ(g.Recentre(p), r.moved) << r.x;
        EXPECT_EQ(g.Placement().originX, r.originX) << r.x;
        EXPECT_EQ(g.Placement().originZ, r.originZ) << r.z;
    }
    // After a recentre to an origin that is not a multiple of 8 the grid overlaps 9 chunk
    // columns per axis.
    g.QueueAllChunks();
    // 9 x 9 columns of 8 layers. The exact count also shows that keys queued for earlier origins
    // are gone once their columns have left the grid.
    EXPECT_EQ(g.Pending().size(), 648u);
}

TEST(PropagationGrid, RecentreKeepsWorldCellsAndQueuesEnteringSlabs) {
    struct Row {
        int32_t dx, dz;
    };
    std::mt19937 rng(5);
    // 255 is left out, so a kept cell can never be mistaken for a cleared one.
    std::uniform_int_distribution<int> value(0, 254);
    // Shifts in cells. At 63 a single column is still shared with the old placement, and from 64
    // on nothing is.
    for (const Row& r : std::vector<Row>{{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {3, -5}, {-7, 9}, {63, 0},
                                         {0, -63}, {-63, 63}, {64, 0}, {-70, 5}, {10, 64}, {200, -300}}) {
        SCOPED_TRACE(testing::Message() << r.dx << "," << r.dz);
        PropagationGrid g;
        g.Configure(32, 256);
        ASSERT_FALSE(g.Recentre(kHome));
        for (size_t i = 0; i < g.Occupancy().size(); ++i) g.OccupancyData()[i] = uint8_t(value(rng));
        // The queue is emptied first, so whatever it holds afterwards was put there by Recentre.
        DrainPending(g);
        const auto before = WorldCells(g);
        const float p[3] = {kHome[0] + 4.0f * r.dx, kHome[1], kHome[2] + 4.0f * r.dz};
        ASSERT_TRUE(g.Recentre(p));
        EXPECT_FALSE(g.ResultsValid());
        EXPECT_TRUE(g.Dirty());
        const PropagationPlacement& pl = g.Placement();
        ASSERT_EQ(pl.originX, r.dx);
        ASSERT_EQ(pl.originZ, r.dz);
        // A shift of the full width on either axis leaves no common cell, so every cell must read
        // 255 and every overlapped chunk must be queued.
        const bool jump = std::abs(r.dx) >= 64 || std::abs(r.dz) >= 64;
        std::set<ChunkKey> expected;
        size_t cleared = 0;
        for (int x = pl.originX; x < pl.originX + 64; ++x)
            for (int z = pl.originZ; z < pl.originZ + 64; ++z)
                for (int y = 0; y < 64; ++y) {
                    const uint8_t now = g.Occupancy()[pl.Index(x, y, z)];
                    auto it = before.find({x, y, z});
                    if (jump || it == before.end()) {
                        ASSERT_EQ(now, 255) << x << " " << y << " " << z;
                        ++cleared;
                        // A chunk is queued whole as soon as one of its cells was cleared, even if
                        // its other cells kept their values.
                        expected.insert(MakeChunkKey(FloorDiv(x, 8), y / 8, FloorDiv(z, 8)));
                    } else {
                        ASSERT_EQ(now, it->second) << x << " " << y << " " << z;
                    }
                }
        if (!jump) {
            // The two entering slabs cross, and their common columns must be counted once. For (3,
            // -5) that is 64 x 8 - 15 = 497 columns of 64 cells.
            EXPECT_EQ(cleared, size_t(64 * (std::abs(r.dx) + std::abs(r.dz)) - std::abs(r.dx * r.dz)) * 64);
        }
        if (r.dz == 0 && std::abs(r.dx) == 1) {
            EXPECT_EQ(cleared, 64u * 64u);  // one slab of 64 x sizeY
        }
        const std::set<ChunkKey> pending(g.Pending().begin(), g.Pending().end());
        // The set drops duplicates, so equal sizes prove that the queue had none. The comparison
        // after it ignores the order.
        EXPECT_EQ(pending.size(), g.Pending().size());  // no duplicates
        EXPECT_EQ(pending, expected);
    }
}

TEST(PropagationGrid, PendingBoundDuplicatesAndPrune) {
    PropagationGrid g;
    g.Configure(32, 256);
    DrainPending(g);
    // All 4097 keys are different, one more than the queue holds. The last one, (0, 64, 0), is
    // turned away, and the older keys stay.
    for (int32_t i = 0; i < 4097; ++i) g.QueueChunk(MakeChunkKey(i % 64, i / 64, 0));
    ASSERT_EQ(g.Pending().size(), 4096u);
    EXPECT_EQ(std::count(g.Pending().begin(), g.Pending().end(), MakeChunkKey(4096 % 64, 4096 / 64, 0)), 0);
    DrainPending(g);
    g.QueueChunk(MakeChunkKey(3, 1, 2));
    g.QueueChunk(MakeChunkKey(3, 1, 2));
    // Queueing does not check whether the grid overlaps the column. This key lies outside and is
    // accepted, and only the pruning removes it.
    g.QueueChunk(MakeChunkKey(-3, 1, 2));
    EXPECT_EQ(g.Pending(), (std::vector<ChunkKey>{MakeChunkKey(3, 1, 2), MakeChunkKey(-3, 1, 2)}));
    // Pruning keeps, in order, the keys whose columns the grid overlaps; cy is not tested.
    g.QueueChunk(MakeChunkKey(7, 900, 7));
    // With origin 0 and 8 cells per chunk, the columns run from 0 to 7, so cx = 8 is the first one
    // outside.
    g.QueueChunk(MakeChunkKey(8, 0, 0));
    g.QueueChunk(MakeChunkKey(0, -5, -1));
    g.PrunePending();
    EXPECT_EQ(g.Pending(), (std::vector<ChunkKey>{MakeChunkKey(3, 1, 2), MakeChunkKey(7, 900, 7)}));
}

TEST(PropagationGrid, TakePendingRotatesAndChunkRasterizedRemoves) {
    PropagationGrid g;
    g.Configure(32, 256);
    DrainPending(g);
    for (int32_t i = 0; i < 10; ++i) g.QueueChunk(MakeChunkKey(i, 0, 0));
    ChunkKey out[8];
    // Each round goes on where the last one stopped. Ten keys taken eight at a time start at
    // positions 0, 8 and 6.
    const std::vector<std::vector<int>> rounds = {{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 0, 1, 2, 3, 4, 5}, {6, 7, 8, 9, 0, 1, 2, 3}};
    for (const auto& want : rounds) {
        ASSERT_EQ(g.TakePending(out, 8), 8u);
        for (size_t i = 0; i < 8; ++i) EXPECT_EQ(ChunkKeyX(out[i]), want[i]);
    }
    EXPECT_EQ(g.TakePending(out, 0), 0u);
    EXPECT_EQ(g.Pending().size(), 10u);  // taking does not remove

    // Not dirty after a request; rasterising no cells keeps it so, cells make it dirty.
    ASSERT_TRUE(g.RequestSolve(kHome, 0.0));
    // The solve has to be collected as well as requested, so that no work is outstanding when the
    // dirty flag is examined.
    ASSERT_TRUE(g.CollectSolve());
    ASSERT_FALSE(g.Dirty());
    g.ChunkRasterized(MakeChunkKey(2, 0, 0), 0);
    EXPECT_FALSE(g.Dirty());
    EXPECT_EQ(g.Pending().size(), 9u);
    // Removal moves the last key into the gap instead of shifting the rest, so the order of the
    // queue changes.
    EXPECT_EQ(ChunkKeyX(g.Pending()[2]), 9);  // the last key took its place
    g.ChunkRasterized(MakeChunkKey(40, 0, 0), 12);  // not pending: only the flag
    EXPECT_TRUE(g.Dirty());
    EXPECT_EQ(g.Pending().size(), 9u);
    // With fewer keys than the cursor it restarts at 0.
    while (g.Pending().size() > 3) g.ChunkRasterized(g.Pending().back(), 0);
    // After 24 keys taken from 10 the cursor stands at 4, which is past the three keys left. They
    // are handed out once each and not repeated to fill the request.
    ASSERT_EQ(g.TakePending(out, 8), 3u);
    EXPECT_EQ(out[0], g.Pending()[0]);
}

TEST(PropagationGrid, ResetAndClearSlices) {
    PropagationGrid g;
    g.Configure(32, 256);
    // Gives the origin (-45, -13), so the slices are cleared on a grid that is scrolled to
    // negative coordinates.
    const float p[3] = {-50.0f, 3.0f, 77.0f};
    g.Recentre(p);
    std::fill(g.OccupancyData(), g.OccupancyData() + g.Occupancy().size(), uint8_t(9));
    const PropagationPlacement pl = g.Placement();
    // The slice is named by its world cell and not by its offset in the grid.
    g.ClearSliceX(pl.originX + 5);
    // Offset 63 is the last column inside, next to the first one outside, which the following call
    // tries.
    g.ClearSliceZ(pl.originZ + 63);
    g.ClearSliceX(pl.originX + 64);  // outside: nothing
    for (int x = pl.originX; x < pl.originX + 64; ++x)
        for (int z = pl.originZ; z < pl.originZ + 64; ++z)
            for (int y = 0; y < 64; ++y) {
                const bool slab = x == pl.originX + 5 || z == pl.originZ + 63;
                ASSERT_EQ(g.Occupancy()[pl.Index(x, y, z)], slab ? 255 : 9);
            }
    // A finished request gives Reset something to undo: valid results, a last request and its
    // time.
    ASSERT_TRUE(g.RequestSolve(p, 2.0));
    ASSERT_TRUE(g.CollectSolve());
    DrainPending(g);
    g.Reset();
    // Reset forgets contents and results but keeps the size and the position, so the queue is
    // rebuilt for the scrolled origin.
    EXPECT_EQ(g.Placement(), pl);
    EXPECT_FALSE(g.ResultsValid());
    EXPECT_TRUE(g.Dirty());
    EXPECT_FALSE(g.HasLastRequest());
    EXPECT_EQ(g.LastRequestTime(), -1e9);
    EXPECT_TRUE(std::all_of(g.Occupancy().begin(), g.Occupancy().end(), [](uint8_t v) { return v == 255; }));
    EXPECT_TRUE(std::all_of(g.Snapshot().begin(), g.Snapshot().end(), [](uint8_t v) { return v == 255; }));
    EXPECT_TRUE(std::all_of(g.FrontDistance().begin(), g.FrontDistance().end(), [](uint16_t v) { return v == 65535; }));
    EXPECT_EQ(g.Pending().size(), 648u);  // origin (-45, -13): 9 x 9 columns
}

namespace {

// A chunk bitmask of edge n in the voxel terrain's layout: bit y + (n + 1) x (z + (n + 1) x x).
struct ChunkMask {
    int32_t n;
    std::vector<uint64_t> words;
    // Rounded up to whole words. Edge 32 has 33 x 33 x 33 = 35937 bits, which take 562 words.
    explicit ChunkMask(int32_t edge) : n(edge), words((size_t(edge + 1) * (edge + 1) * (edge + 1) + 63) / 64, 0) {}
    void Set(int32_t x, int32_t y, int32_t z) {
        // y runs fastest and x slowest. With n = 32, voxel (1, 0, 0) is bit 33 x 33 = 1089, that
        // is bit 1 of word 17.
        const size_t b = size_t(y) + size_t(n + 1) * (size_t(z) + size_t(n + 1) * size_t(x));
        words[b / 64] |= uint64_t(1) << (b % 64);
    }
    template <typename F> static ChunkMask Where(int32_t edge, F&& pred) {
        ChunkMask m(edge);
        // The loops include the index edge itself, so a predicate decides about the padding voxels
        // too.
        for (int32_t x = 0; x <= edge; ++x)
            for (int32_t z = 0; z <= edge; ++z)
                for (int32_t y = 0; y <= edge; ++y)
                    if (pred(x, y, z)) m.Set(x, y, z);
        return m;
    }
};

}  // namespace

TEST(PropagationGrid, RasterizeChunkTable) {
    const PropagationPlacement grid{0, 0, 64, 64, 64};
    const ChunkMask full = ChunkMask::Where(32, [](int, int, int) { return true; });
    // Every second x layer is set, so each cell has 32 of its 64 voxels, and (32 x 255 + 32) >> 6
    // = 128.
    const ChunkMask half = ChunkMask::Where(32, [](int x, int, int) { return x % 2 == 0; });
    // Only the padding voxels (index n on some axis) are set: they are never read.
    const ChunkMask padding = ChunkMask::Where(32, [](int x, int y, int z) { return x == 32 || y == 32 || z == 32; });
    struct Row {
        const char* name;
        const ChunkMask* mask;
        size_t words;  // words handed over; fewer than the mask needs count as no mask
        int32_t n, ox, oy, oz;
        uint32_t written;
        int value;  // every written cell's value
    };
    const size_t w = full.words.size();
    // An edge of 32 covers 8 x 8 x 8 = 512 cells. At ox = -16 the chunk spans cells -4 to 3, so
    // half of them are clipped and 256 remain. Edge 30 is not a multiple of the cell size and
    // writes nothing.
    const std::vector<Row> rows = {
        {"full", &full, w, 32, 32, 64, 96, 512, 255},
        {"no mask", nullptr, 0, 32, 32, 64, 96, 512, 0},
        {"half of each cell", &half, w, 32, 0, 0, 0, 512, 128},
        {"padding only", &padding, w, 32, 0, 0, 0, 512, 0},
        {"short mask", &full, w - 1, 32, 0, 0, 0, 512, 0},
        {"half outside in x", &full, w, 32, -16, 0, 0, 256, 255},
        {"half above the grid", &full, w, 32, 0, 240, 224, 256, 255},
        {"corner outside", &full, w, 32, 240, -16, -16, 4 * 4 * 4, 255},
        {"wholly outside", &full, w, 32, 256, 0, 0, 0, 255},
        {"edge 30", &full, w, 30, 0, 0, 0, 0, 255},
        {"edge 0", &full, w, 0, 0, 0, 0, 0, 255},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // 77 is no possible result in this table, so an untouched cell can be told from a written
        // one.
        std::vector<uint8_t> occ(grid.CellCount(), 77);
        const uint32_t got = PropagationGrid::RasterizeChunk(occ.data(), grid, r.mask ? r.mask->words.data() : nullptr,
                                                             r.words, r.n, r.ox, r.oy, r.oz);
        EXPECT_EQ(got, r.written);
        uint32_t changed = 0;
        for (int x = 0; x < 64; ++x)
            for (int z = 0; z < 64; ++z)
                for (int y = 0; y < 64; ++y) {
                    // The cells are worked out again from the row alone. The clipping to the grid
                    // comes from the loops, which visit only cells inside it.
                    const bool inChunk = r.n > 0 && r.n % 4 == 0 && x >= FloorDiv(r.ox, 4) &&
                                         x < FloorDiv(r.ox, 4) + r.n / 4 && y >= FloorDiv(r.oy, 4) &&
                                         y < FloorDiv(r.oy, 4) + r.n / 4 && z >= FloorDiv(r.oz, 4) &&
                                         z < FloorDiv(r.oz, 4) + r.n / 4;
                    const uint8_t v = occ[grid.Index(x, y, z)];
                    if (inChunk) {
                        ASSERT_EQ(v, r.value) << x << " " << y << " " << z;
                        ++changed;
                    } else {
                        ASSERT_EQ(v, 77) << x << " " << y << " " << z;
                    }
                }
        EXPECT_EQ(changed, r.written);
    }
    EXPECT_EQ(PropagationGrid::RasterizeChunk(nullptr, grid, full.words.data(), w, 32, 0, 0, 0), 0u);
    std::vector<uint8_t> occ(grid.CellCount(), 77);
    // A default placement has no cells, so even a valid buffer and a full mask must leave nothing
    // written.
    EXPECT_EQ(PropagationGrid::RasterizeChunk(occ.data(), PropagationPlacement{}, full.words.data(), w, 32, 0, 0, 0), 0u);
}

TEST(PropagationGrid, RasterizeChunkMatchesPerVoxelCount) {
    // Random masks on placements the caller captured (origins off zero, several heights),
    // against counting every voxel into its cell.
    std::mt19937 rng(17);
    for (int round = 0; round < 12; ++round) {
        // Any multiple of 4 from 4 to 32, since other edges write nothing.
        const int32_t n = 4 * (1 + int32_t(rng() % 8));
        const PropagationPlacement grid{-30 + int32_t(rng() % 9), 11 - int32_t(rng() % 9), 64, 1 + int32_t(rng() % 40), 64};
        const double density = (rng() % 100) / 100.0;
        std::bernoulli_distribution bit(density);
        ChunkMask mask(n);
        for (auto& word : mask.words)
            for (int b = 0; b < 64; ++b)
                if (bit(rng)) word |= uint64_t(1) << b;
        // The offsets need not be multiples of 4, and some chunks lie partly or wholly outside the
        // grid.
        const int32_t ox = 4 * grid.originX + int32_t(rng() % 300) - 20, oy = int32_t(rng() % 200) - 40,
                      oz = 4 * grid.originZ + int32_t(rng() % 300) - 20;
        std::vector<uint8_t> occ(grid.CellCount(), 33);
        const uint32_t got = PropagationGrid::RasterizeChunk(occ.data(), grid, mask.words.data(), mask.words.size(), n,
                                                             ox, oy, oz);
        std::map<std::tuple<int, int, int>, uint32_t> counts;
        // The padding voxels at index n were set at random as well, but the count stops before
        // them.
        for (int32_t x = 0; x < n; ++x)
            for (int32_t z = 0; z < n; ++z)
                for (int32_t y = 0; y < n; ++y) {
                    const size_t b = size_t(y) + size_t(n + 1) * (size_t(z) + size_t(n + 1) * size_t(x));
                    const uint32_t set = (mask.words[b / 64] >> (b % 64)) & 1u;
                    // The chunk's origin is floored to a cell first, and then the voxel's index
                    // within the chunk picks the cell. With ox = 5, voxel 3 goes to cell 1 + 0 =
                    // 1. Adding zero still creates the map entry, so empty cells count as written
                    // too.
                    counts[{FloorDiv(ox, 4) + x / 4, FloorDiv(oy, 4) + y / 4, FloorDiv(oz, 4) + z / 4}] += set;
                }
        std::vector<uint8_t> want(grid.CellCount(), 33);
        uint32_t inside = 0;
        for (const auto& [cell, count] : counts) {
            const auto [x, y, z] = cell;
            if (!grid.Contains(x, y, z)) continue;
            // Scales 0 to 64 voxels to 0 to 255 with rounding: one voxel gives (255 + 32) >> 6 =
            // 4, and 64 give 255.
            want[grid.Index(x, y, z)] = uint8_t(std::min(255u, (count * 255 + 32) >> 6));
            ++inside;
        }
        EXPECT_EQ(got, inside);
        // The whole buffer is compared, so a write outside the chunk's cells would fail as well.
        ASSERT_EQ(occ, want) << "round " << round;
    }
}
