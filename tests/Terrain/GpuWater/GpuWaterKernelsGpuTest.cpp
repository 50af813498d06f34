// The three compute stages on lavapipe against the CPU water surface: the field of the
// blended block, the triangle soup as a set of wound triangles, the draw arguments, the
// soup capacity; the cell box, the widened tables and a missing kernel.
#include "GpuWaterTestSupport.h"

#include "Terrain/Voxel/TransvoxelTables.h"

using namespace QvGpuWaterTest;

namespace {

// Each builder fills the current and previous fill blocks of a WaterChunk, which LoadSlot puts
// into slot 0 for GW::Dispatch to turn into a field, a triangle soup, counts and draw arguments.
// The main test reads those buffers back and recomputes each stage on the CPU over the slot's own
// cell box. The other tests lower the soup capacity, take away one kernel or the tables, record
// the group counts, or compare the table words. Kernels, tables and slots are shared state, so a
// test that breaks them builds them again.
struct GpuWaterKernelsGpuWet {
    int x, y, z;
};

// A plain function pointer is enough for make because the builders keep no state; the random ones
// carry seed and density as template arguments. n is the chunk's edge in cells, without the halo.
struct Grid {
    const char* name;
    uint32_t n;
    void (*make)(WaterChunk&);
};

void GpuWaterKernelsGpuPond(WaterChunk& c) {
    c.Bowl(6.0f, 20.0f, 16.0f, 15.0f, 11.0f);
    for (int x = 6; x <= 26; ++x)
        for (int z = 5; z <= 25; ++z)
            for (int y = 5; y <= 12; ++y) c.At(c.fill, x, y, z) = y == 12 ? 140 : 255;
    // The earlier pond is one cell smaller on every side and one layer lower, so the rim and the
    // top layer are wet in one block only and the blend has real differences to work on.
    for (int x = 7; x <= 25; ++x)
        for (int z = 6; z <= 24; ++z)
            for (int y = 5; y <= 11; ++y) c.At(c.previous, x, y, z) = y == 11 ? 60 : 255;
}
void Waterfall(WaterChunk& c) {
    c.Bowl(3.0f, 12.0f, 20.0f, 20.0f, 9.0f);
    // A sheet from above the block (the halo top) down to a pool.
    for (int y = 3; y <= int(c.n); ++y)
        for (int z = 10; z <= 13; ++z) c.At(c.fill, 8, y, z) = 255, c.At(c.fill, 9, y, z) = 200;
    // The pool is written after the sheet and wins where they overlap: at x = 9, z = 12 and 13,
    // level 200 becomes 255 at y = 3 and 90 at y = 4.
    for (int x = 9; x <= 24; ++x)
        for (int z = 12; z <= 26; ++z) c.At(c.fill, x, 3, z) = 255, c.At(c.fill, x, 4, z) = 90;
    // Earlier the sheet ended at y = 6 and there was no pool, so the two blocks differ in shape as
    // well as in level.
    for (int y = 6; y <= int(c.n); ++y)
        for (int z = 10; z <= 12; ++z) c.At(c.previous, 8, y, z) = 255;
}
void TwoBodies(WaterChunk& c) {
    c.Bowl(2.0f, 2.0f, 0.0f, 0.0f, 1.0f);
    // One dry voxel between them: the spans merge across the gap.
    for (int x = 4; x <= 12; ++x)
        for (int z = 4; z <= 12; ++z) {
            for (int y = 3; y <= 6; ++y) c.At(c.fill, x, y, z) = 255;
            for (int y = 8; y <= 10; ++y) c.At(c.fill, x, y, z) = y == 10 ? 100 : 255;
        }
    // A second pair, each one cell thick, with two dry cells (y = 5 and 6) between them.
    for (int x = 18; x <= 22; ++x)
        for (int z = 3; z <= 9; ++z) c.At(c.fill, x, 4, z) = 255, c.At(c.fill, x, 7, z) = 255;
    for (int x = 5; x <= 11; ++x)
        for (int z = 5; z <= 11; ++z)
            for (int y = 3; y <= 5; ++y) c.At(c.previous, x, y, z) = 255;
}
// Density is the chance in percent that a cell is wet. The seed also moves the bowl: seed 7 gives
// 4 + 2 = 6, 10 + 0 = 10 and 8 + 1 = 9 for the first, third and fifth arguments.
template <uint32_t Seed, int Density>
void RandomFill(WaterChunk& c) {
    std::mt19937 rng(Seed);
    c.Bowl(4.0f + float(Seed % 5), 14.0f, 10.0f + float(Seed % 7), 12.0f, 8.0f + float(Seed % 3));
    // Levels start at 1, so a picked cell is never dry by accident.
    std::uniform_int_distribution<int> pick(0, 99), level(1, 255);
    // Signed on purpose: the loops start at -1 in the halo, and against an unsigned bound -1 would
    // turn into a huge number and end them at once.
    const int N = int(c.n);
    for (int x = -1; x <= N; ++x)
        for (int z = -1; z <= N; ++z)
            for (int y = -1; y <= N; ++y) {
                // Fill and previous are drawn independently, so a cell may be wet in either, both
                // or neither. A level is drawn only on a hit, so one more or one fewer draw here
                // changes all later cells of the grid.
                if (pick(rng) < Density) c.At(c.fill, x, y, z) = uint8_t(level(rng));
                if (pick(rng) < Density) c.At(c.previous, x, y, z) = uint8_t(level(rng));
            }
}
void Corner(WaterChunk& c) {
    // Water only in the halo and the first cells: the box clamps to the chunk.
    c.At(c.fill, -1, -1, -1) = 255;
    c.At(c.fill, 0, 0, 0) = 180;
    // For n = 16 this is (16, 3, 15): outside the chunk on x, inside on y and z.
    c.At(c.fill, int(c.n), 3, int(c.n) - 1) = 255;
    c.At(c.previous, 1, 1, 1) = 255;
}

// A grid added here must give triangles under each of the four blends, because the field test ends
// by requiring 8 x 4 = 32 non-empty surfaces.
const Grid kGrids[] = {
    {"pond", 32, GpuWaterKernelsGpuPond},
    {"waterfall touching the block top", 32, Waterfall},
    {"two bodies one dry voxel apart", 32, TwoBodies},
    {"sparse random fill", 32, RandomFill<7, 3>},
    {"dense random fill", 16, RandomFill<11, 40>},
    {"random fill of a small chunk", 16, RandomFill<3, 12>},
    {"water in the halo and corners", 16, Corner},
    {"pond in a small chunk", 16, RandomFill<19, 1>},
};

// alpha goes to Dispatch in every case, but the CPU side blends only when previous is set;
// otherwise it takes the current fill as it is.
struct Blend {
    const char* name;
    bool previous;
    float alpha;
};
const Blend kBlends[] = {{"no previous grid", false, 1.0f},
                         {"previous grid at alpha 0", true, 0.0f},
                         {"previous grid at alpha 0.5", true, 0.5f},
                         {"previous grid at alpha 1", true, 1.0f}};

class GpuWaterKernels : public GpuWaterFixture {};

TEST_F(GpuWaterKernels, FieldSoupAndArgumentsEqualTheCpuWaterSurface) {
    size_t nonEmpty = 0;
    for (const Grid& g : kGrids)
        for (const Blend& b : kBlends) {
            SCOPED_TRACE(std::string(g.name) + ", " + b.name);
            WaterChunk c(g.n);
            g.make(c);
            ASSERT_TRUE(LoadSlot(0, c, b.previous));
            // A reference, so that lastStep below shows what Dispatch stored.
            const GW::GpuWaterChunkSlot& s = GW::GpuWaterChunkSlots()[0];
            ASSERT_TRUE(s.hasWater);
            const uint64_t dispatches = GW::Detail::Count().dispatches;
            GW::Dispatch(0, b.alpha);
            // The counter goes up once for a whole Dispatch call, not once for each kernel it
            // runs.
            ASSERT_EQ(GW::Detail::Count().dispatches, dispatches + 1);
            EXPECT_EQ(s.lastStep, b.alpha);

            // The CPU on the same blended block and box.
            std::vector<uint8_t> block = c.fill;
            if (b.previous)
                V::VoxelWaterMesh::BlendFill(c.previous.data(), c.fill.data(), block.size(), b.alpha, block.data());
            // The CPU uses the box the slot worked out, so both sides cover the same samples.
            // Samples outside it are not compared.
            const V::WaterBox box{s.cellBox[0], s.cellBox[1], s.cellBox[2], s.cellBox[3], s.cellBox[4], s.cellBox[5]};
            const std::vector<float> densities = c.Densities();
            std::vector<float> cpuField;
            V::VoxelWaterMesh::BuildField(c.n, densities.data(), nullptr, c.origin, false, nullptr, true, block.data(),
                                          &box, cpuField);

            // A row of n cells has n + 1 corner samples: for n = 32 that is 33 x 33 x 33 = 35937
            // floats, or 143748 bytes.
            const uint32_t m = c.n + 1;
            const std::vector<uint8_t> fieldBytes = Read(0, GW::kField, 0, uint64_t(m) * m * m * 4);
            ASSERT_EQ(fieldBytes.size(), size_t(m) * m * m * 4);
            std::vector<float> gpuField(cpuField.size());
            std::memcpy(gpuField.data(), fieldBytes.data(), fieldBytes.size());
            size_t wrong = 0, wet = 0;
            for (int32_t x = box.x0; x <= box.x1; ++x)
                for (int32_t z = box.z0; z <= box.z1; ++z)
                    for (int32_t y = box.y0; y <= box.y1; ++y) {
                        const size_t i = V::SampleIndex(m, uint32_t(x), uint32_t(y), uint32_t(z));
                        // Written as a negated <= so that a NaN on either side counts as wrong; a
                        // plain > would let it through.
                        if (!(std::fabs(gpuField[i] - cpuField[i]) <= 1e-5f)) ++wrong, ADD_FAILURE() << x << "," << y << "," << z << " gpu " << gpuField[i] << " cpu " << cpuField[i];
                        if (cpuField[i] > 0.0f) ++wet;
                    }
            EXPECT_EQ(wrong, 0u);
            // Two fields that are dry everywhere would agree as well, so at least one wet sample
            // is required.
            EXPECT_GT(wet, 0u);

            // Count, arguments and soup.
            const std::vector<uint32_t> count = Words(Read(0, GW::kCount, 0, 8));
            const std::vector<uint32_t> args = Words(Read(0, GW::kArgs, 0, 16));
            ASSERT_EQ(count.size(), 2u);
            ASSERT_EQ(args.size(), 4u);
            // The first count word is the full number of soup vertices, while the draw gets no
            // more than the buffer can hold. The other three arguments are one instance and zero
            // offsets.
            EXPECT_EQ(args[0], std::min(count[0], GW::kSoupCapacity));
            EXPECT_EQ(args[1], 1u);
            EXPECT_EQ(args[2], 0u);
            EXPECT_EQ(args[3], 0u);
            V::ChunkSurface cpu;
            // The CPU extracts from the GPU's field, not its own. A rounding difference within
            // 1e-5 could otherwise move a sample across the surface and change the triangle count,
            // which would blur the two stages together.
            V::McExtract::RegularCells(c.n, gpuField.data(), nullptr, cpu, false, nullptr, c.origin, &box);
            EXPECT_EQ(count[0], cpu.indices.size());
            // One soup vertex is three floats, 12 bytes, and there is one for each CPU index,
            // since the soup shares no vertices.
            const std::vector<uint8_t> soup = Read(0, GW::kSoup, 0, uint64_t(args[0]) * 12);
            const std::vector<Triangle> gpuTriangles = SoupTriangles(soup, args[0]);
            EXPECT_EQ(UnmatchedTriangles(SurfaceTriangles(cpu), gpuTriangles, 1e-4f), 0u);
            if (!cpu.indices.empty()) ++nonEmpty;
        }
    EXPECT_EQ(nonEmpty, std::size(kGrids) * std::size(kBlends));
}

// The head of the soup gets a known pattern, the capacity drops to 300 vertices (100 whole
// triangles), and after the dispatch the pattern must be gone before byte 3600 and intact from
// there on.
TEST_F(GpuWaterKernels, NothingPastTheSoupCapacityIsWritten) {
    WaterChunk c(32);
    GpuWaterKernelsGpuPond(c);
    ASSERT_TRUE(LoadSlot(0, c, false));
    const uint64_t soupBytes = uint64_t(GW::kSoupCapacity) * 12;
    const uint64_t checked = 12000 * 12;  // the pond's soup is well below this
    std::vector<uint8_t> pattern(checked);
    // 37 is odd, so the pattern runs through all 256 byte values before it repeats; zeroed or
    // shifted data cannot pass for it.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 37 + 11);
    ASSERT_LT(checked, soupBytes);
    GpuCompute::UpdateBuffer(GW::GpuWaterChunkSlots()[0].buffers[GW::kSoup], pattern.data(), pattern.size());
    GW::Detail::McCapacity() = 300;
    GW::Dispatch(0, 1.0f);
    const std::vector<uint32_t> count = Words(Read(0, GW::kCount, 0, 8));
    const std::vector<uint32_t> args = Words(Read(0, GW::kArgs, 0, 16));
    // With 300 vertices or fewer nothing would be cut off and the checks below would prove
    // nothing.
    ASSERT_GT(count[0], 300u);
    EXPECT_EQ(args[0], 300u);
    // The first word keeps the uncut total and the second holds the capped one.
    EXPECT_EQ(count[1], 300u);
    const std::vector<uint8_t> soup = Read(0, GW::kSoup, 0, checked);
    ASSERT_EQ(soup.size(), checked);
    EXPECT_TRUE(std::equal(soup.begin() + 300 * 12, soup.end(), pattern.begin() + 300 * 12));
    EXPECT_FALSE(std::equal(soup.begin(), soup.begin() + 300 * 12, pattern.begin()));
}

TEST_F(GpuWaterKernels, AMissingKernelOrTableMakesDispatchDoNothing) {
    for (int broken = 0; broken <= 5; ++broken) {
        SCOPED_TRACE(broken == 5 ? "tables" : "kernel " + std::to_string(broken));
        // Both calls are needed in every round: they bring back what the round before removed, so
        // exactly one thing is missing each time.
        GW::Detail::ReleaseKernels();
        ASSERT_TRUE(GW::CreateKernels());
        WaterChunk c(16);
        Corner(c);
        ASSERT_TRUE(LoadSlot(0, c, false));
        const uint32_t marker[4] = {77, 78, 79, 80};
        // Eight bytes set the two count words to 77 and 78. Together with lastStep at -1, which no
        // blend in these tests uses, they show whether a dispatch got part of the way.
        GpuCompute::UpdateBuffer(GW::GpuWaterChunkSlots()[0].buffers[GW::kCount], marker, 8);
        GW::GpuWaterChunkSlots()[0].lastStep = -1.0f;
        if (broken == 5) {
            // Only the kernels' view of the tables goes: the buffer itself stays referenced
            // by nothing else.
            GW::Detail::ReleaseTablesForTesting();
        } else {
            GW::Detail::Kernel(broken).Reset();
        }
        const uint64_t dispatches = GW::Detail::Count().dispatches;
        GW::Dispatch(0, 1.0f);
        EXPECT_EQ(GW::Detail::Count().dispatches, dispatches);
        EXPECT_EQ(GW::GpuWaterChunkSlots()[0].lastStep, -1.0f);
        EXPECT_EQ(Words(Read(0, GW::kCount, 0, 8)), std::vector<uint32_t>({77, 78}));
    }
    // The last round leaves the tables released, and the tests that follow need a complete set.
    GW::Detail::ReleaseKernels();
    ASSERT_TRUE(GW::CreateKernels());
}

// The expected counts fit groups of 64: 1089 columns need 18, because 17 x 64 = 1088 is one short,
// and 32768 / 64 = 512. Scan and arguments take a single group whatever the box.
TEST_F(GpuWaterKernels, DispatchRunsTheFiveKernelsWithTheBoxsGroupCounts) {
    struct Case {
        const char* name;
        std::vector<GpuWaterKernelsGpuWet> wet;  // cells set to 200 in a chunk of 32
        std::vector<std::string> expected;
    };
    // One wet cell at (5, 7, 9): box x 4..7, y 6..10, z 8..11, so 16 sample columns and 48 cells.
    // Cells spread over the chunk: box 0..32 on every axis, so 1089 columns and 32768 cells.
    const Case cases[] = {
        {"one wet cell", {{5, 7, 9}},
         {"WaterFieldK1_CSPSO 1", "WaterMcK2Count_CSPSO 1", "WaterMcK2Scan_CSPSO 1", "WaterMcK2Emit_CSPSO 1",
          "WaterArgsK3_CSPSO 1"}},
        {"the whole chunk", {{0, 0, 0}, {31, 31, 31}},
         {"WaterFieldK1_CSPSO 18", "WaterMcK2Count_CSPSO 512", "WaterMcK2Scan_CSPSO 1", "WaterMcK2Emit_CSPSO 512",
          "WaterArgsK3_CSPSO 1"}},
        {"no cells: only the arguments", {}, {"WaterArgsK3_CSPSO 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaterChunk chunk(32);
        for (const GpuWaterKernelsGpuWet& w : c.wet) chunk.At(chunk.fill, w.x, w.y, w.z) = 200;
        ASSERT_TRUE(LoadSlot(0, chunk, false));
        std::vector<std::string> got;
        // Set after LoadSlot, so only what Dispatch issues is recorded. The hook holds a reference
        // to got and must be cleared before this round ends.
        GpuCompute::Detail::SetDispatchHook([&](const GpuCompute::Detail::DispatchRecord& r) {
            // A group count above 1 in y or z adds words to the entry, so the comparison of
            // strings fails on it too.
            got.push_back(r.pipeline + " " + std::to_string(r.x) + (r.y == 1 && r.z == 1 ? "" : " not one group high"));
        });
        GW::Dispatch(0, 1.0f);
        GpuCompute::Detail::SetDispatchHook({});
        EXPECT_EQ(got, c.expected);
        if (c.wet.empty()) {
            // The arguments kernel still has to run on an empty box; without it the indirect draw
            // would keep the vertex count of earlier water.
            EXPECT_EQ(Words(Read(0, GW::kArgs, 0, 16))[0], 0u);
        }
    }
}

// The layout is 256 class words, then 16 records of 16 words, then 256 rows of 12: 256 + 256 +
// 3072 = 3584 words, or 14336 bytes.
TEST_F(GpuWaterKernels, TheTablesBufferHoldsTheRegularCellTablesWidened) {
    namespace T = V::Transvoxel;
    ASSERT_TRUE(GW::CreateKernels());
    const std::vector<uint32_t>& words = GW::TableWords();
    ASSERT_EQ(words.size(), GW::kTableWords);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(words[i], T::regularCellClass[i]) << i;
    // Each record is one word of counts and 15 vertex indices, so class 2 starts at 256 + 32 =
    // 288.
    for (int c = 0; c < 16; ++c) {
        ASSERT_EQ(words[256 + 16 * c], T::regularCellData[c].geometryCounts) << c;
        for (int k = 0; k < 15; ++k) ASSERT_EQ(words[256 + 16 * c + 1 + k], T::regularCellData[c].vertexIndex[k]);
    }
    // The last entry, case 255 and vertex 11, lands on 512 + 3060 + 11 = 3583, the final word.
    for (int cs = 0; cs < 256; ++cs)
        for (int v = 0; v < 12; ++v) ASSERT_EQ(words[512 + 12 * cs + v], T::regularVertexData[cs][v]);
    ImmediateContext()->Flush();
    const std::vector<uint32_t> onGpu = Words(QvGpuTest::ReadBuffer(GW::Detail::TablesBuffer(), 0, 14336));
    EXPECT_EQ(onGpu, words);
}

}  // namespace
