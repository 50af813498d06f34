// The serial water step and the settle pass, case by case and against a dense model of the
// overflow, gravity and sideways rules.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "VoxelWaterTestSupport.h"

namespace {

using namespace watertest;

// The water store is reached through statics and outlives a case, so both SetUp and TearDown empty
// it: no case inherits fills or leaves them to another suite.
class WaterStep : public ::testing::Test {
protected:
    void SetUp() override { EmptyWater(); }
    void TearDown() override { EmptyWater(); }
    // Runs one step with no loaded chunks, so the open space is what a case wrote with
    // SetCapacity. The default dt of 0.04 gives fallMax 2 and k of about 0.248, on which the
    // expected values below rest.
    static void Step(std::unordered_set<uint64_t>* chunks = nullptr, float dt = 0.04f) {
        VoxelWaterFlowSystem::SimulateSerial(ChunkStore::Instance(), NoChunks(), 32, 0, chunks, dt);
    }
    // Capacity 255 at every voxel of the box, 0 around it.
    static void OpenBox(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t z0, int32_t z1, uint8_t c = 255) {
        for (int32_t x = x0; x <= x1; ++x)
            for (int32_t y = y0; y <= y1; ++y)
                for (int32_t z = z0; z <= z1; ++z) SetCapacity(x, y, z, c);
    }
};

// Between its ends fallMax follows 40 * dt: 0.2 gives 8 and 0.25 gives 10, while 0.01 still falls
// 1 voxel and 1.0 stops at 12.
TEST_F(WaterStep, ParametersFromTheStepLength) {
    const struct {
        float dt;
        int32_t fallMax, levels;
    } cases[] = {{0.04f, 2, 1}, {0.01f, 1, 1}, {1.0f, 12, 2}, {0.2f, 8, 1}, {0.25f, 10, 2}};
    for (const auto& c : cases) {
        const FluidStepParameters p = StepParametersFor(c.dt);
        EXPECT_EQ(p.fallMax, c.fallMax) << c.dt;
        EXPECT_EQ(p.levels, c.levels) << c.dt;
    }
    EXPECT_NEAR(StepParametersFor(0.04f).k, 0.2480f, 5e-5f);
}

// A column one voxel wide, with capacity 0 around it, leaves gravity as the only rule that can
// move water. 255 at y = 10 ends at y = 8 although the column is open down to y = 2. 120 over 200
// finds 255 - 200 = 55 of room, so 65 stays.
TEST_F(WaterStep, GravityFallsAtMostFallMaxAndFillsWhatFits) {
    const struct {
        const char* what;
        int32_t floor;       // lowest open voxel
        uint8_t top, below;  // fills at y = 10 and y = 9
        uint8_t want10, want9, want8;
    } cases[] = {
        {"a full voxel falls two open voxels", 2, 255, 0, 0, 0, 255},
        {"120 onto 200 moves 55", 9, 120, 200, 65, 255, 0},
        {"onto a full voxel nothing", 9, 50, 255, 50, 255, 0},
    };
    for (const auto& c : cases) {
        EmptyWater();
        OpenBox(4, 4, c.floor, 12, 4, 4);
        SetFill(4, 10, 4, c.top);
        if (c.below) SetFill(4, 9, 4, c.below);
        Step();
        EXPECT_EQ(FillAt(4, 10, 4), c.want10) << c.what;
        EXPECT_EQ(FillAt(4, 9, 4), c.want9) << c.what;
        EXPECT_EQ(FillAt(4, 8, 4), c.want8) << c.what;
        EXPECT_EQ(FillAt(4, 7, 4), 0) << c.what << ": not further";
        EXPECT_EQ(StoredWater(), uint64_t(c.top) + c.below) << c.what;
    }
}

// The amount moved is the least of round((m - c) * k), (m - c) / 4, a quarter of the room in u,
// and m - 20. For 255 beside 55 that is min(50, 50, 50, 235) = 50; for 21 beside 0 it is min(5, 5,
// 63, 1) = 1. A dry u with no room beneath it refuses less than 26, so 40, which would give 10,
// flows only over a drop.
TEST_F(WaterStep, SidewaysRulesAtTheirThresholds) {
    // Voxel v at (10, 10, 10) on rock; neighbour u at (11, 10, 10).
    const struct {
        const char* what;
        uint8_t m, c;
        bool dropUnderU;  // an open voxel under u, else rock
        int moved;
    } cases[] = {
        {"20 never flows", 20, 0, true, 0},
        {"40 beside a dry voxel on rock stays", 40, 0, false, 0},
        {"40 beside a dry voxel over a drop moves 10", 40, 0, true, 10},
        {"255 beside 55 on a full floor moves 50", 255, 55, false, 50},
        {"21 over a drop moves m - 20 = 1", 21, 0, true, 1},
        {"equal fills stay", 90, 90, false, 0},
    };
    for (const auto& c : cases) {
        EmptyWater();
        SetCapacity(10, 10, 10, 255);
        SetCapacity(11, 10, 10, 255);
        // The voxel under u stays empty in this step: gravity runs before the sideways pass, so
        // water arriving at u can fall in the next step at the earliest.
        if (c.dropUnderU) SetCapacity(11, 9, 10, 255);
        SetFill(10, 10, 10, c.m);
        if (c.c) SetFill(11, 10, 10, c.c);
        Step();
        EXPECT_EQ(FillAt(10, 10, 10), c.m - c.moved) << c.what;
        EXPECT_EQ(FillAt(11, 10, 10), c.c + c.moved) << c.what;
        EXPECT_EQ(StoredWater(), uint64_t(c.m) + c.c) << c.what;
    }
}

// 200 in a capacity of 50 leaves 150 to push up. At 5 a voxel, 16 voxels take 80 and 70 are lost;
// at 20 a voxel, eight are enough; with rock at y = 3, the two voxels of 40 take 80 and 70 are
// lost again.
TEST_F(WaterStep, TheOverflowPassPushesExcessUpAndDropsWhatFindsNoRoom) {
    const struct {
        const char* what;
        uint8_t capAbove;  // for y = 1 .. 16
        int32_t rockAt;    // first y above with capacity 0 (0: none)
        uint64_t lost;
    } cases[] = {
        {"sixteen voxels of 5 take 80, 70 lost", 5, 0, 70},
        {"room enough", 20, 0, 0},
        {"rock at y = 3 stops the carry", 40, 3, 70},
    };
    for (const auto& c : cases) {
        EmptyWater();
        ChunkStore& store = ChunkStore::Instance();
        SetCapacity(0, 0, 0, 50);
        for (int32_t y = 1; y <= 17; ++y) SetCapacity(0, y, 0, (c.rockAt && y >= c.rockAt) ? 0 : c.capAbove);
        SetCapacity(0, 17, 0, c.rockAt ? 0 : 255);  // never reached: at most 16 voxels up
        SetFill(0, 0, 0, 200);
        store.addedTotal = 200;
        // Makes the step look for fills above capacity. A step that finds one leaves the flag at 1
        // so that the next looks again, and a step that finds none clears it; hence the second
        // Step below.
        FluidOverflowCheckArmed() = 1;
        Step();
        EXPECT_EQ(FillAt(0, 0, 0), 50) << c.what;
        EXPECT_EQ(FillAt(0, 17, 0), 0) << c.what;
        EXPECT_EQ(store.lostTotal, c.lost) << c.what;
        EXPECT_EQ(int64_t(StoredWater()), AccountedWater()) << c.what;
        EXPECT_EQ(FluidOverflowCheckArmed(), 1) << c.what << ": found some";
        Step();
        EXPECT_EQ(FluidOverflowCheckArmed(), 0) << c.what << ": nothing above capacity";
        for (int32_t y = 1; y <= 16; ++y) EXPECT_LE(FillAt(0, y, 0), c.capAbove) << c.what << " " << y;
    }
}

// 8193 sub-blocks hold water, one more than a step lists. The list runs from the bottom up, so the
// one at y = 8 is left out. It must stay awake with its quiet count untouched, or its water could
// fall asleep in mid-air.
TEST_F(WaterStep, BeyondTheListCapTheHighestSubBlockWaits) {
    ChunkStore& store = ChunkStore::Instance();
    // 8192 sub-blocks on one level, each with water resting on rock, and one above them.
    for (int32_t i = 0; i < 8192; ++i) {
        const int32_t x = (i % 128) * 8, z = (i / 128) * 8;
        SetCapacity(x, 0, z, 255);
        SetFill(x, 0, z, 100);
    }
    // y = 7 lies in the sub-block of (0, 0, 0), which is listed already. Opening it gives the 200
    // at y = 8 somewhere to fall without another entry, so only the cap holds that water back.
    SetCapacity(0, 7, 0, 255);
    SetCapacity(0, 8, 0, 255);
    SetFill(0, 8, 0, 200);
    ASSERT_EQ(CollectActiveSubBlocks(store).size(), 8192u);
    Step();
    EXPECT_EQ(FillAt(0, 8, 0), 200) << "did not fall";
    const FluidFillBrick& b = store.bricks[BrickKeyOf(0, 8, 0)];
    const int s = SubBlockIndex(0, 8, 0);
    EXPECT_TRUE(b.activeMask & (uint64_t(1) << s));
    EXPECT_EQ(b.quiet[s], 0) << "not settled";
    EXPECT_EQ(store.bricks[BrickKeyOf(8, 0, 0)].quiet[SubBlockIndex(8, 0, 0)], 1) << "a listed one settled";
}

// The dense model: fills and capacities of a box, every rule of one step applied in the
// same visiting order, outside the box capacity 0.
struct DenseBox {
    static constexpr int E = 64;
    // The box straddles 0 in x and y and lies below 0 in z, so negative brick coordinates take
    // part. With E = 64 it is two bricks long on each axis, and water crosses brick borders inside
    // it.
    int32_t ox = -32, oy = -32, oz = -64;  // whole bricks
    std::vector<uint8_t> fill = std::vector<uint8_t>(E * E * E), cap = std::vector<uint8_t>(E * E * E);
    uint64_t lost = 0;
    bool Inside(int x, int y, int z) const { return x >= 0 && y >= 0 && z >= 0 && x < E && y < E && z < E; }
    // y runs fastest, then z, then x, the same order as the 512 bytes of a sub-block.
    size_t I(int x, int y, int z) const { return (size_t(x) * E + size_t(z)) * E + size_t(y); }
    int F(int x, int y, int z) const { return Inside(x, y, z) ? fill[I(x, y, z)] : 0; }
    // Capacity 0 outside the box acts as rock. The rules stop on it before they write, so no index
    // outside the arrays is formed.
    int C(int x, int y, int z) const { return Inside(x, y, z) ? cap[I(x, y, z)] : 0; }

    // Sub-blocks bottom first, then x, then z: the step's list order.
    template <typename Visit>
    void EachSubBlock(Visit visit) const {
        // The height has to be the outermost loop: gravity must empty lower sub-blocks first, so
        // that water above them finds the room they free.
        for (int sy = 0; sy < E / 8; ++sy)
            for (int sx = 0; sx < E / 8; ++sx)
                for (int sz = 0; sz < E / 8; ++sz) visit(sx * 8, sy * 8, sz * 8);
    }
    // Overflow, gravity and sideways flow, in this order. The overflow pass leaves no fill above
    // its capacity, and the later passes keep it so; they count on it when they take capacity
    // minus fill as the room left.
    void Step(int fallMax, float k) {
        EachSubBlock([&](int x0, int y0, int z0) {
            for (int x = x0; x < x0 + 8; ++x)
                for (int z = z0; z < z0 + 8; ++z)
                    for (int y = y0 + 7; y >= y0; --y) {
                        // Inside a sub-block a column goes from the top down, so an overfull voxel
                        // hands its excess upward before the voxel below it competes for the same
                        // room.
                        const size_t i = I(x, y, z);
                        if (fill[i] <= cap[i]) continue;
                        int e = fill[i] - cap[i];
                        fill[i] = cap[i];
                        for (int u = 1; u <= 16 && e > 0; ++u) {
                            const int c = C(x, y + u, z);
                            if (c == 0) {
                                lost += uint64_t(e);
                                e = 0;
                                break;
                            }
                            const int f = F(x, y + u, z);
                            // A voxel at or above capacity is passed over but uses up one of the
                            // 16 tries. It may be an overfull one in a higher sub-block whose own
                            // turn is still to come.
                            if (f >= c) continue;
                            const int t = std::min(c - f, e);
                            fill[I(x, y + u, z)] = uint8_t(f + t);
                            e -= t;
                        }
                        lost += uint64_t(e);
                    }
        });
        EachSubBlock([&](int x0, int y0, int z0) {
            for (int x = x0; x < x0 + 8; ++x)
                for (int z = z0; z < z0 + 8; ++z)
                    for (int y = y0; y < y0 + 8; ++y) {
                        // Columns go from the bottom up here, so the voxel below has already moved
                        // and may have made room. Water that lands lower is behind the loop and is
                        // not moved twice in one pass.
                        const int l = fill[I(x, y, z)];
                        if (l == 0) continue;
                        int h = y;
                        // h follows the water down while l stays the whole amount. With fallMax 2,
                        // 255 at y = 10 goes to 9, then to 8, and stops there.
                        for (int n = 0; n < fallMax; ++n) {
                            const int c = C(x, h - 1, z);
                            if (c == 0) break;
                            const int b = F(x, h - 1, z);
                            if (b >= c) break;
                            const int t = std::min(c - b, l);
                            fill[I(x, h, z)] = uint8_t(std::max(0, fill[I(x, h, z)] - t));
                            fill[I(x, h - 1, z)] = uint8_t(b + t);
                            // The fall ends when the water joined other water, since l then no
                            // longer describes the voxel at h - 1, or when only a part fitted and
                            // the rest stays at h. 120 over 200 meets both conditions, with t =
                            // 55.
                            if (b != 0 || t < l) break;
                            --h;
                        }
                    }
        });
        // Sideways flows are summed here and applied after the loop, so each voxel reads the fills
        // gravity left and the visiting order has no effect.
        std::vector<int> delta(fill.size(), 0);
        const int dx[4] = {1, -1, 0, 0}, dz[4] = {0, 0, 1, -1};
        for (int x = 0; x < E; ++x)
            for (int z = 0; z < E; ++z)
                for (int y = 0; y < E; ++y) {
                    const int m = fill[I(x, y, z)];
                    if (m == 0 || C(x, y - 1, z) > F(x, y - 1, z)) continue;
                    for (int d = 0; d < 4; ++d) {
                        const int ux = x + dx[d], uz = z + dz[d];
                        const int cu = C(ux, y, uz), c = F(ux, y, uz);
                        if (cu == 0 || c >= m) continue;
                        // A flow is at most a quarter of the difference and a quarter of the
                        // target's room. Four neighbours together can therefore neither take more
                        // than m nor fill u beyond cu.
                        const int t = std::min({int(std::lroundf(float(m - c) * k)), (m - c) >> 2, (cu - c) >> 2, m - 20});
                        if (t <= 0) continue;
                        // A dry u with no room below takes at least 26 or nothing. At k = 0.248
                        // and capacity 255 spreading starts at m = 104, with min(26, 26, 63, 84) =
                        // 26; 103 gives 103 >> 2 = 25 and stays.
                        if (c == 0 && t < 26 && F(ux, y - 1, uz) >= C(ux, y - 1, uz)) continue;
                        delta[I(x, y, z)] -= t;
                        delta[I(ux, y, uz)] += t;
                    }
                }
        for (size_t i = 0; i < fill.size(); ++i) fill[i] = uint8_t(std::clamp(fill[i] + delta[i], 0, 255));
    }
};

// The model's fills and loss after a state's step. The states come from a fixed seed, so the
// model is stepped once per program and a later repeat holds the store to its digest.
struct ModelOutcome {
    size_t digest = 0;
    uint64_t lost = 0;
};
// The vector lives as long as the process and the fixture does not clear it, so a repeat in the
// same process finds the outcomes of the first run.
std::vector<std::optional<ModelOutcome>>& ModelOutcomes() {
    static std::vector<std::optional<ModelOutcome>> outcomes;
    return outcomes;
}
size_t Digest(const std::vector<uint8_t>& fill) {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(fill.data()), fill.size()));
}

// Each state fills the box at random, steps the store once and compares it with the model. When
// the outcome is already known, the model itself is stepped only on a mismatch, to name the voxels
// that differ.
TEST_F(WaterStep, OneStepEqualsTheDenseModelOnRandomBoxes) {
    std::mt19937_64 rng(20261219);
    const int states = 250;  // 1000 pass as well; kept short for the suite under load
    ModelOutcomes().resize(states);
    DenseBox box;
    std::vector<uint8_t> got(box.fill.size());
    for (int state = 0; state < states; ++state) {
        EmptyWater();
        // Rock runs from 10 to 49 percent and wet voxels from 5 to 64; state 3 has 13 and 26.
        const int rock = 10 + state % 40, wet = 5 + (state * 7) % 60;
        for (int x = 0; x < DenseBox::E; ++x)
            for (int z = 0; z < DenseBox::E; ++z)
                for (int y = 0; y < DenseBox::E; ++y) {
                    const size_t i = box.I(x, y, z);
                    // One draw a voxel: two picks of 0..99 and two bytes from its 16- and 8-bit fields
                    // (a distribution call per field was a fifth of this case).
                    const uint64_t v = rng();
                    const int r = int((v & 0xFFFF) % 100), capByte = int((v >> 16) & 0xFF);
                    const int w = int(((v >> 24) & 0xFFFF) % 100), fillByte = int((v >> 40) & 0xFF);
                    box.cap[i] = uint8_t(r < rock ? 0 : (r < rock + 20 ? 8 + capByte % 248 : 255));
                    // The fill is drawn without regard to the capacity, so rock and partly open
                    // voxels can start overfull and give the overflow pass work.
                    box.fill[i] = uint8_t(w < wet ? fillByte : 0);
                }
        box.lost = 0;
        // Every sub-block owns an array and is freshly woken; capacities written whole.
        ChunkStore& store = ChunkStore::Instance();
        box.EachSubBlock([&](int x0, int y0, int z0) {
            const int32_t wx = box.ox + x0, wy = box.oy + y0, wz = box.oz + z0;
            const uint64_t key = BrickKeyOf(wx, wy, wz);
            const int s = SubBlockIndex(wx, wy, wz);
            FluidCapBrick& c = WaterFlowState::ChunkTable()[key];
            c.cap[s] = std::make_unique<uint8_t[]>(512);
            uint8_t* f = store.bricks[key].EnsureSubBlock(s);
            for (int x = 0; x < 8; ++x)
                for (int z = 0; z < 8; ++z)
                    for (int y = 0; y < 8; ++y) {
                        c.cap[s][x * 64 + z * 8 + y] = box.cap[box.I(x0 + x, y0 + y, z0 + z)];
                        f[x * 64 + z * 8 + y] = box.fill[box.I(x0 + x, y0 + y, z0 + z)];
                    }
        });
        // The wake marks the sub-blocks active and arms the overflow check, but it also clears
        // computedMask. The next line has to come after it, or the step would work out the
        // capacities again from no chunks and get 0.
        WakeWaterRegion(box.ox, box.ox + 63, box.oy, box.oy + 63, box.oz, box.oz + 63);
        for (auto& [key, c] : WaterFlowState::ChunkTable()) c.computedMask = ~uint64_t(0);  // keep the written ones
        // Every fifth state uses 0.2, where water falls up to 8 voxels, the height of a sub-block,
        // instead of 2.
        const float dt = state % 5 == 0 ? 0.2f : 0.04f;
        const FluidStepParameters p = StepParametersFor(dt);
        std::optional<ModelOutcome>& known = ModelOutcomes()[size_t(state)];
        bool stepped = false;
        if (!known) {
            // The model steps in place: from here on box.fill is the expected result, no longer
            // the starting state. The stepped flag keeps the mismatch branch from stepping it a
            // second time.
            box.Step(p.fallMax, p.k);
            stepped = true;
            known = ModelOutcome{Digest(box.fill), box.lost};
        }
        Step(nullptr, dt);
        // The store's fills in the box's layout; a missing array leaves the digest unmade.
        bool whole = true;
        box.EachSubBlock([&](int x0, int y0, int z0) {
            const uint8_t* f = store.FindFillArray(BrickKeyOf(box.ox + x0, box.oy + y0, box.oz + z0),
                                                   SubBlockIndex(box.ox + x0, box.oy + y0, box.oz + z0));
            if (!f) {
                // got still holds an earlier state's bytes for this sub-block, so its digest must
                // not be compared.
                whole = false;
                return;
            }
            for (int x = 0; x < 8; ++x)
                for (int z = 0; z < 8; ++z)
                    for (int y = 0; y < 8; ++y) got[box.I(x0 + x, y0 + y, z0 + z)] = f[x * 64 + z * 8 + y];
        });
        if (whole && Digest(got) == known->digest) {
            EXPECT_EQ(store.lostTotal, known->lost) << state;
        } else {
            // Not the model's outcome: the model steps this state again to say where.
            if (!stepped) box.Step(p.fallMax, p.k);
            size_t wrong = 0;
            box.EachSubBlock([&](int x0, int y0, int z0) {
                const uint8_t* f = store.FindFillArray(BrickKeyOf(box.ox + x0, box.oy + y0, box.oz + z0),
                                                       SubBlockIndex(box.ox + x0, box.oy + y0, box.oz + z0));
                for (int x = 0; x < 8; ++x)
                    for (int z = 0; z < 8; ++z)
                        for (int y = 0; y < 8; ++y) {
                            const int have = f ? f[x * 64 + z * 8 + y] : -1;
                            const int want = box.fill[box.I(x0 + x, y0 + y, z0 + z)];
                            // Each differing voxel is counted, but only the first four are
                            // reported.
                            if (have != want && ++wrong < 5)
                                ADD_FAILURE() << "state " << state << " at " << x0 + x << "," << y0 + y << ","
                                              << z0 + z << ": " << have << " != " << want;
                        }
            });
            // wrong is 0 here when the kept digest does not match what the model gives now.
            EXPECT_GT(wrong, 0u) << "state " << state << ": the store's digest differs but no voxel does";
            ASSERT_EQ(wrong, 0u);
            EXPECT_EQ(store.lostTotal, box.lost) << state;
        }
        // Thin films go only after eight quiet passes, and the wake set the counts to 0, so a
        // single step cannot evaporate water.
        EXPECT_EQ(store.evaporatedTotal, 0u) << state;
    }
}

// --- settling ------------------------------------------------------------------------------

class WaterSettle : public WaterStep {
protected:
    std::unordered_set<uint64_t> chunks;
    // One settle pass without a flow step; changed names the sub-blocks to treat as changed. The
    // context is new each time, so the counts of changes and quiet passes have to survive outside
    // it.
    void Settle(const std::unordered_set<uint64_t>& changed) {
        FluidStepContext ctx(ChunkStore::Instance(), &NoChunks(), 32, &chunks);
        SettleWater(ctx, ChunkStore::Instance(), changed, nullptr);
    }
    bool Active(int32_t x, int32_t y, int32_t z) {
        const FluidFillBrick& b = ChunkStore::Instance().bricks[BrickKeyOf(x, y, z)];
        return b.activeMask & (uint64_t(1) << SubBlockIndex(x, y, z));
    }
};

// The reports at 64 and 128 leave two of the 130 changes unreported. The eighth quiet pass puts
// the sub-block to sleep and reports its chunk once more, which covers those two.
TEST_F(WaterSettle, ReportsEverySixtyFourChangesAndOnceMoreWhenItSleeps) {
    SetFill(10, 10, 10, 100);
    const uint64_t address = SubBlockAddressOf(10, 10, 10);
    std::vector<int> reports;
    for (int step = 1; step <= 130; ++step) {
        chunks.clear();
        Settle({address});
        if (!chunks.empty()) reports.push_back(step);
    }
    EXPECT_EQ(reports, (std::vector<int>{64, 128}));
    for (int quiet = 1; quiet <= 8; ++quiet) {
        chunks.clear();
        Settle({});
        EXPECT_EQ(chunks.size(), quiet == 8 ? 1u : 0u) << quiet;
        EXPECT_EQ(Active(10, 10, 10), quiet < 8) << quiet;
    }
    EXPECT_EQ(chunks.count(ChunkKey::Pack(0, 0, 0)), 1u);
}

// The same eight quiet passes with no change before them: nothing is pending, so no chunk is
// reported. The brick leaves activeBricks once its last sub-block sleeps.
TEST_F(WaterSettle, AWokenSubBlockThatNeverChangesSleepsSilently) {
    SetFill(10, 10, 10, 100);
    for (int quiet = 1; quiet <= 8; ++quiet) {
        Settle({});
        EXPECT_EQ(Active(10, 10, 10), quiet < 8) << quiet;
    }
    EXPECT_TRUE(chunks.empty());
    EXPECT_EQ(ChunkStore::Instance().activeBricks.count(BrickKeyOf(10, 10, 10)), 0u);
    EXPECT_EQ(FillAt(10, 10, 10), 100);
}

// The 5 at x = 10, the 1 and the 6 go, 12 of the 24 in all, while 7 stays. The 5 at x = 12
// outlasts the 1 above it, so it was judged with that 1 still in place.
TEST_F(WaterSettle, ThinFilmsEvaporateOnlyUnderDryVoxels) {
    ChunkStore& store = ChunkStore::Instance();
    SetFill(10, 10, 10, 5);  // dry above: evaporates
    SetFill(12, 10, 10, 5);  // under 1: keeps it; the 1 has nothing above and goes
    SetFill(12, 11, 10, 1);
    SetFill(14, 10, 10, 7);  // above the limit
    SetFill(10, 15, 10, 6);  // top layer: the voxel above lies in the next sub-block
    SetFill(10, 16, 10, 0);
    store.addedTotal = 24;
    for (int i = 0; i < 8; ++i) Settle({});
    EXPECT_EQ(FillAt(10, 10, 10), 0);
    EXPECT_EQ(FillAt(12, 10, 10), 5);
    EXPECT_EQ(FillAt(12, 11, 10), 0);
    EXPECT_EQ(FillAt(14, 10, 10), 7);
    EXPECT_EQ(FillAt(10, 15, 10), 0);
    EXPECT_EQ(store.evaporatedTotal, 12u);
    EXPECT_EQ(int64_t(StoredWater()), AccountedWater());
    // Evaporation counts as a change: the chunk is reported although no pass was given a changed
    // address.
    EXPECT_EQ(chunks.count(ChunkKey::Pack(0, 0, 0)), 1u);
}

// LevelPool shares out connected water from the lowest layer up. 31 over three voxels is 10 each,
// and the 1 left over goes to the first. 200 + 200 + 100 = 500 fits into a lower layer of 510,
// which gives 250 and 250 and dries the upper layer.
TEST_F(WaterSettle, LevellingSpreadsAClosedBasin) {
    const struct {
        const char* what;
        std::vector<std::array<int32_t, 3>> open;
        std::vector<uint8_t> before, after;
    } cases[] = {
        {"30 in three", {{{8, 8, 8}}, {{9, 8, 8}}, {{10, 8, 8}}}, {30, 0, 0}, {10, 10, 10}},
        {"31 in three", {{{8, 8, 8}}, {{9, 8, 8}}, {{10, 8, 8}}}, {31, 0, 0}, {11, 10, 10}},
        {"two wide, two high",
         {{{8, 8, 8}}, {{9, 8, 8}}, {{8, 9, 8}}, {{9, 9, 8}}},
         {200, 200, 100, 0},
         {250, 250, 0, 0}},
        {"water at the far end", {{{8, 8, 8}}, {{9, 8, 8}}, {{10, 8, 8}}}, {0, 0, 90}, {30, 30, 30}},
    };
    for (const auto& c : cases) {
        EmptyWater();
        uint64_t total = 0;
        for (size_t i = 0; i < c.open.size(); ++i) {
            SetCapacity(c.open[i][0], c.open[i][1], c.open[i][2], 255);
            if (c.before[i]) SetFill(c.open[i][0], c.open[i][1], c.open[i][2], c.before[i]);
            total += c.before[i];
        }
        size_t start = 0;
        while (c.before[start] == 0) ++start;
        std::unordered_set<uint64_t> handled;
        FluidStepContext ctx(ChunkStore::Instance(), &NoChunks(), 32, &chunks);
        EXPECT_TRUE(LevelPool(ctx, c.open[start][0], c.open[start][1], c.open[start][2], handled)) << c.what;
        for (size_t i = 0; i < c.open.size(); ++i)
            EXPECT_EQ(FillAt(c.open[i][0], c.open[i][1], c.open[i][2]), c.after[i]) << c.what << " " << i;
        EXPECT_EQ(StoredWater(), total) << c.what;
        EXPECT_EQ(handled.size(), c.open.size()) << c.what;
        EXPECT_FALSE(LevelPool(ctx, c.open[start][0], c.open[start][1], c.open[start][2], handled))
            << c.what << ": already level";
    }
}

// The search stops after 8192 of the 10000 voxels and returns false without moving water; handled
// keeps those it reached.
TEST_F(WaterSettle, WaterOnWideOpenGroundIsNotLevelled) {
    // A 100 x 100 open plain on rock, 10000 voxels at one level.
    for (int32_t x = 0; x < 100; ++x)
        for (int32_t z = 0; z < 100; ++z) SetCapacity(x, 8, z, 255);
    SetFill(50, 8, 50, 200);
    SetFill(10, 8, 10, 100);
    std::unordered_set<uint64_t> handled;
    FluidStepContext ctx(ChunkStore::Instance(), &NoChunks(), 32, &chunks);
    EXPECT_FALSE(LevelPool(ctx, 50, 8, 50, handled));
    EXPECT_EQ(FillAt(50, 8, 50), 200);
    EXPECT_EQ(handled.size(), 8192u);
    // Both fall asleep and are recorded; neither is levelled.
    for (int i = 0; i < 8; ++i) Settle({});
    EXPECT_EQ(FillAt(50, 8, 50), 200);
    EXPECT_EQ(FillAt(10, 8, 10), 100);
    EXPECT_TRUE(chunks.empty());
}

// With chunks of 32, x = 32 is the first layer of chunk 1 and also reports chunk 0, while x = 31
// reports chunk 0 alone. (64, 64, 64) lies on three lower faces and adds one chunk for each, but
// no diagonal ones.
TEST_F(WaterSettle, ChangesOnALowerFaceReportTheChunkBelowToo) {
    const struct {
        int32_t x, y, z;
        std::vector<std::array<int32_t, 3>> want;
    } cases[] = {
        {32, 5, 5, {{{1, 0, 0}}, {{0, 0, 0}}}},
        {31, 5, 5, {{{0, 0, 0}}}},
        {5, 0, 5, {{{0, 0, 0}}, {{0, -1, 0}}}},
        {-32, 5, -1, {{{-1, 0, -1}}, {{-2, 0, -1}}}},
        {64, 64, 64, {{{2, 2, 2}}, {{1, 2, 2}}, {{2, 1, 2}}, {{2, 2, 1}}}},
    };
    for (const auto& c : cases) {
        chunks.clear();
        FluidStepContext ctx(ChunkStore::Instance(), &NoChunks(), 32, &chunks);
        ctx.ReportChunk(c.x, c.y, c.z);
        std::unordered_set<uint64_t> want;
        for (const auto& k : c.want) want.insert(ChunkKey::Pack(k[0], k[1], k[2]));
        EXPECT_EQ(chunks, want) << c.x << "," << c.y << "," << c.z;
    }
}

TEST_F(WaterSettle, AChangeWakesTheSixFaceNeighboursThatHoldWater) {
    // The changed sub-block spans 8 to 15 on each axis, so 18 and 2 lie in the sub-blocks just
    // after and just before it.
    const int32_t around[6][3] = {{18, 10, 10}, {2, 10, 10}, {10, 18, 10}, {10, 2, 10}, {10, 10, 18}, {10, 10, 2}};
    for (const auto& a : around) SetFill(a[0], a[1], a[2], 50);
    SetFill(18, 18, 10, 50);  // an edge neighbour stays asleep
    SetFill(10, 10, 10, 50);
    // Eight quiet passes put the sub-blocks to sleep, so one found awake later was woken by the
    // change.
    for (int i = 0; i < 8; ++i) Settle({});
    for (const auto& a : around) ASSERT_FALSE(Active(a[0], a[1], a[2]));
    Settle({SubBlockAddressOf(10, 10, 10)});
    for (const auto& a : around) EXPECT_TRUE(Active(a[0], a[1], a[2])) << a[0] << "," << a[1] << "," << a[2];
    EXPECT_FALSE(Active(18, 18, 10));
}

}  // namespace
