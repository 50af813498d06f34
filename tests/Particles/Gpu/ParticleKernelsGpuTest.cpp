// The fixed particle kernels on lavapipe against CPU models over the same buffer contents:
// atomic and order-keeping compaction, the arguments kernel, and the four-pass radix sort;
// and the binding cache that gives each (kernel, pool slot, variant) its own binding set.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "Particles/ParticleKernels.h"
#include "Support/EngineTestSupport.h"
#include "graphics/GpuCompute.h"
#include "graphics/GpuTestFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;

namespace {

// Runs the fixed compute kernels on buffers filled from the CPU and compares what they leave
// behind with a plain CPU calculation. A test acquires a pool, writes its lists and counters,
// fills a constant buffer, binds, and only then dispatches. Each pool has two alive lists:
// compaction reads the one its parity selects and writes the other, and the sort then moves values
// back and forth between both. Kernels are shared by the whole suite, while pools and cached
// binding sets are dropped after each test.
void ParticleKernelsGpuReleaseAll() {
    ParticleGpu::ReleasePools();
    ParticleGpu::Detail::ReleaseKernels();
}

class ParticleKernelsGpu : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() {
        // Without a device nothing is compiled and nothing recorded: the call with a device
        // below still builds everything.
        noDeviceLog = QvTest::CaptureLog([] { noDeviceAnswer = ParticleGpu::CreateKernels(); });
        StartDevice(&ParticleKernelsGpuReleaseAll);
    }
    // Filled before the device starts and checked by the first test. Starting from true makes a
    // call that never ran show up as a failure.
    static inline bool noDeviceAnswer = true;
    static inline std::string noDeviceLog;
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        // Runs before each test, but only the first call builds anything; later ones find the
        // kernels ready.
        ASSERT_TRUE(ParticleGpu::CreateKernels());
    }
    void TearDown() override {
        // Cached sets refer to pool buffers, so both go together and the next test starts with an
        // empty cache.
        ParticleGpu::BindingCache().clear();
        ParticleGpu::ReleasePools();
        QvGpuTest::GpuFixture::TearDown();
    }
    static ParticleFixedKernels& K() { return ParticleGpu::FixedKernels(); }
};

// Reads the first count 32-bit words back to the CPU; the byte length is four times the word
// count.
std::vector<uint32_t> ParticleKernelsGpuWords(IBuffer* b, uint32_t count) {
    const std::vector<uint8_t> raw = QvGpuTest::ReadBuffer(b, 0, uint64_t(count) * 4);
    std::vector<uint32_t> w(raw.size() / 4);
    std::memcpy(w.data(), raw.data(), w.size() * 4);
    return w;
}
// Pool buffers are written with UpdateBuffer, while constant buffers go through WriteDynamicBuffer
// in PutCB below. Both take sizes in bytes.
void Put(IBuffer* b, const std::vector<uint32_t>& w) { GpuCompute::UpdateBuffer(b, w.data(), w.size() * 4); }
template <typename T>
void PutCB(IBuffer* b, const T& v) {
    GpuCompute::WriteDynamicBuffer(b, &v, sizeof v);
}

// The pointer leads into the pool table, so it goes stale when a later acquire makes the table's
// storage move. Code that acquires more pools must fetch the record again by slot.
struct Pool {
    uint32_t slot = 0;
    ParticlePool* p = nullptr;
};
// A negative slot means that the acquire failed. The result then has a null p and a wrapped slot
// number, so p has to be checked before slot is used.
Pool Acquire(uint32_t capacity, bool sort) {
    const int32_t s = ParticleGpu::AcquirePool(capacity, sort);
    return {uint32_t(s), s < 0 ? nullptr : ParticleGpu::GetPool(uint32_t(s))};
}

TEST_F(ParticleKernelsGpu, ElevenKernelsInTableOrderAndEightBuffersOnce) {
    EXPECT_FALSE(noDeviceAnswer);
    EXPECT_EQ(noDeviceLog, "");
    for (int i = 0; i < ParticleFixedKernels::kKernelCount; ++i) {
        ComputeKernel& k = K().Kernel(i);
        ASSERT_TRUE(k.IsUsable()) << kParticleFixedKernelTable[i].name;
        // The table and Kernel(i) share one index order, so a swapped row shows up as a wrong
        // pipeline name.
        EXPECT_EQ(std::string(k.pipeline->GetDesc().Name), std::string(kParticleFixedKernelTable[i].name) + "_CSPSO");
    }
    struct Want {
        IBuffer* b;
        const char* name;
        uint64_t size;
    };
    // The sort has one parameter buffer for each of its four passes, because the passes differ in
    // their key shift. All four can then be filled before the first pass is dispatched.
    const Want want[] = {{K().frameCB, "Particle.FrameCB", 48},   {K().paramCB, "Particle.ParamCB", 512},
                         {K().compactCB, "Particle.CompactCB", 16}, {K().argsCB, "Particle.ArgsCB", 16},
                         {K().sortCB[0], "Particle.SortCB0", 32},  {K().sortCB[1], "Particle.SortCB1", 32},
                         {K().sortCB[2], "Particle.SortCB2", 32},  {K().sortCB[3], "Particle.SortCB3", 32}};
    for (const Want& w : want) {
        ASSERT_NE(w.b, nullptr) << w.name;
        EXPECT_STREQ(w.b->GetDesc().Name, w.name);
        EXPECT_EQ(w.b->GetDesc().Size, w.size) << w.name;
        EXPECT_TRUE(w.b->GetDesc().BindFlags & BIND_UNIFORM_BUFFER) << w.name;
    }
    const IPipelineState* first = K().sortScatter.pipeline;
    const IBuffer* cb = K().frameCB;
    std::string log;
    log = QvTest::CaptureLog([] { EXPECT_TRUE(ParticleGpu::CreateKernels()); EXPECT_TRUE(ParticleGpu::KernelsReady()); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(K().sortScatter.pipeline.RawPtr(), first) << "a second call does no work";
    EXPECT_EQ(K().frameCB.RawPtr(), cb);
}

// The CPU model of both compaction variants: the in list's entries j < n whose flag is
// set, in in-list order.
std::vector<uint32_t> Survivors(const std::vector<uint32_t>& in, const std::vector<uint32_t>& flags, uint32_t n) {
    std::vector<uint32_t> out;
    // A flag belongs to a position in the list, not to the particle index stored there. With in =
    // 7, 2, 9 and flags = 1, 0, 1 the survivors are 7 and 9.
    for (uint32_t j = 0; j < n && j < in.size(); ++j)
        if (flags[j]) out.push_back(in[j]);
    return out;
}

// n is the length of the in list and may not exceed capacity. parity selects which of the two
// alive buffers is the in list.
struct CompactCase {
    const char* name;
    uint32_t capacity, n;
    int pattern;  // 0 random, 1 none, 2 all, 3 only the last entry, 4 around block edges
    uint32_t parity;
};

std::vector<uint32_t> Flags(const CompactCase& c, std::mt19937& rng) {
    std::vector<uint32_t> f(c.capacity, 0);
    for (uint32_t j = 0; j < c.capacity; ++j) {
        switch (c.pattern) {
            case 0: f[j] = rng() & 1; break;
            case 2: f[j] = 1; break;
            case 3: f[j] = j + 1 == c.n; break;
            // Blocks hold 256 entries, so this sets positions 0, 1, 254 and 255 of each block and
            // about one in seven of the rest. Survivors then sit on both sides of each block
            // boundary, where a wrong block offset would show.
            case 4: f[j] = (j % 256) < 2 || (j % 256) > 253 || rng() % 7 == 0; break;
            // Pattern 1 ends up here and keeps the zeros.
            default: break;
        }
        if (j >= c.n && rng() % 2) f[j] = 1;  // flags past the in list must be ignored
    }
    return f;
}

TEST_F(ParticleKernelsGpu, CompactionEqualsTheCpuFilter) {
    // A list of 700 ends inside the third of four blocks (2 * 256 + 188), which covers a full, a
    // partial and an empty block at once. 3001 likewise ends inside the twelfth of sixteen.
    const CompactCase cases[] = {
        {"700 random", 1024, 700, 0, 0},  {"700 random, odd parity", 1024, 700, 0, 1},
        {"no survivor", 1024, 700, 1, 0}, {"all survive", 1024, 700, 2, 1},
        {"only the last", 1024, 700, 3, 0}, {"block edges of 4096", 4096, 4096, 4, 0},
        {"block edges, partial", 4096, 3001, 4, 1}, {"empty in list", 2048, 0, 2, 0},
    };
    std::mt19937 rng(177);
    for (const CompactCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool ordered : {false, true}) {
            SCOPED_TRACE(ordered ? "ordered" : "atomic");
            Pool pool = Acquire(c.capacity, false);
            ASSERT_NE(pool.p, nullptr);
            // The buffers below are indexed by c.parity but the bind uses the pool's own
            // aliveParity, so the two must agree. A fresh pool starts at 0 and one flip makes it
            // 1.
            if (c.parity) ParticleGpu::FlipAlive(pool.slot);
            std::vector<uint32_t> in(c.capacity);
            std::iota(in.begin(), in.end(), 0u);
            // Shuffling makes particle indices differ from list positions, so a kernel that wrote
            // positions or lost the list order would not match.
            std::shuffle(in.begin(), in.end(), rng);
            const std::vector<uint32_t> flags = Flags(c, rng);
            Put(pool.p->Alive[c.parity], in);
            // Indices stay below the capacity, so none can equal this marker, and an entry that
            // still holds it was not written.
            Put(pool.p->Alive[c.parity ^ 1], std::vector<uint32_t>(c.capacity, 0xEEEEEEEEu));
            Put(pool.p->AliveFlags, flags);
            // Word 0 is the length of the in list, word 1 the capacity left over, and word 3
            // receives the number of survivors. For 700 of 1024 the first four words are 700, 324,
            // 0, 0.
            Put(pool.p->Counters, {c.n, c.capacity - c.n, 0, 0, 0, 0, 0, 0, 0, 0});
            const uint32_t cb[4] = {c.capacity, 0, 0, 0};
            PutCB(K().compactCB, cb);
            // Rounds up to whole blocks, so 1024 gives 4 and 4096 gives 16.
            const uint32_t blocks = (c.capacity + 255) / 256;
            auto bind = [&](ComputeKernel& k) {
                ParticleGpu::BindPoolKernel(pool.slot, pool.p->aliveParity, *pool.p, k, false, false, K().compactCB,
                                            "QvCompactParams");
            };
            // The ordered variant needs its three steps in this order: count the survivors of each
            // block, turn the counts into start offsets, then write each block from its own
            // offset. The offsets keep the list order no matter which group runs first.
            if (ordered) {
                bind(K().compactCount);
                // One group covers 64 blocks, so 4 or 16 blocks need a single group. The emit step
                // below gets one group for each block instead.
                K().compactCount.Dispatch((blocks + 63) / 64, 1, 1);
                bind(K().compactScan);
                K().compactScan.Dispatch(1, 1, 1);
                bind(K().compactEmit);
                K().compactEmit.Dispatch(blocks, 1, 1);
            } else {
                bind(K().compactAtomic);
                // The groups cover the whole capacity, 64 positions each, so 1024 gives 16. The
                // constants hold only the capacity, so the kernel has to take the list length from
                // the counters to leave out the positions past it.
                K().compactAtomic.Dispatch((c.capacity + 63) / 64, 1, 1);
            }
            const std::vector<uint32_t> want = Survivors(in, flags, c.n);
            const std::vector<uint32_t> counters = ParticleKernelsGpuWords(pool.p->Counters, 10);
            ASSERT_EQ(counters[3], want.size());
            EXPECT_EQ(counters[0], c.n) << "compaction changes only word 3";
            std::vector<uint32_t> got = ParticleKernelsGpuWords(pool.p->Alive[c.parity ^ 1], c.capacity);
            for (size_t i = want.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0xEEEEEEEEu) << "written past the count";
            got.resize(want.size());
            if (ordered) {
                EXPECT_EQ(got, want);
                // Entry b is the number of survivors before block b, and the extra last entry is
                // the total. Blocks with 3, 0 and 5 survivors would give 0, 3, 3, 8.
                const std::vector<uint32_t> offsets = ParticleKernelsGpuWords(pool.p->BlockOffsets, blocks + 1);
                uint32_t acc = 0;
                for (uint32_t b = 0; b < blocks; ++b) {
                    ASSERT_EQ(offsets[b], acc) << "block " << b;
                    for (uint32_t j = b * 256; j < (b + 1) * 256 && j < c.n; ++j) acc += flags[j] != 0;
                }
                EXPECT_EQ(offsets[blocks], acc);
            } else {
                // The atomic variant promises which entries survive but not their order, since
                // threads claim output places as they run. Both sides are sorted before the
                // comparison.
                std::vector<uint32_t> sortedWant = want;
                std::sort(got.begin(), got.end());
                std::sort(sortedWant.begin(), sortedWant.end());
                EXPECT_EQ(got, sortedWant);
            }
            // Handing the pool back lets the next round start from a new one at parity 0, which
            // the flip above counts on.
            ParticleGpu::ReleasePool(pool.slot);
        }
    }
}

TEST_F(ParticleKernelsGpu, ArgsKernelWritesDrawAndDispatchRecords) {
    // The counts sit around the group size of 64: 0 needs no group, 63 and 64 need one, and 65
    // needs two. 1024 is a full pool.
    for (uint32_t n : {0u, 1u, 63u, 64u, 65u, 1000u, 1024u}) {
        SCOPED_TRACE(n);
        Pool pool = Acquire(1024, false);
        // Word 3 holds the count that compaction would have left. The other words get distinct
        // values so that a word changed by mistake is noticed.
        Put(pool.p->Counters, {5, 1024 - n, 7, n, 3, 9, 41, 0, 0, 0});
        const uint32_t cb[4] = {1024, 4, 0, 0};
        PutCB(K().argsCB, cb);
        ParticleGpu::BindPoolKernel(pool.slot, 0, *pool.p, K().args, false, false, K().argsCB, "QvArgsParams");
        K().args.Dispatch(1, 1, 1);
        // The kernel moves word 3 into word 0, clears word 3 and adds one to word 6. For n = 65
        // the words go from 5, 959, 7, 65, 3, 9, 41 to 65, 959, 7, 0, 3, 9, 42.
        EXPECT_EQ(ParticleKernelsGpuWords(pool.p->Counters, 10), (std::vector<uint32_t>{n, 1024 - n, 7, 0, 3, 9, 42, 0, 0, 0}));
        // An indirect draw record: vertices per instance, taken from the second constant above,
        // then the instance count, first vertex and first instance.
        EXPECT_EQ(ParticleKernelsGpuWords(pool.p->DrawArgs, 4), (std::vector<uint32_t>{4, n, 0, 0}));
        // With no survivors the group count is 0, so an indirect dispatch from this record does no
        // work.
        EXPECT_EQ(ParticleKernelsGpuWords(pool.p->DispatchArgs, 4), (std::vector<uint32_t>{(n + 63) / 64, 1, 1, 0}));
        ParticleGpu::ReleasePool(pool.slot);
    }
}

// Gives the bit pattern of the float, not its rounded value. For non-negative floats these
// patterns sort in the same order as the numbers, which is what lets a radix sort work on
// distances.
uint32_t ParticleKernelsGpuBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

TEST_F(ParticleKernelsGpu, RadixSortGivesTheStableOrderOfDepthKeys) {
    // 50000 is a multiple of neither 64 nor 256, so the last group of each indirect dispatch is
    // only partly filled.
    constexpr uint32_t kCap = 65536, kLive = 50000;
    Pool pool = Acquire(kCap, true);
    ASSERT_NE(pool.p, nullptr);
    for (uint32_t parity : {1u, 0u}) {
        SCOPED_TRACE(parity);
        // The same pool serves both rounds, so it is flipped only when it is not already at the
        // wanted parity.
        if (pool.p->aliveParity != parity) ParticleGpu::FlipAlive(pool.slot);
        std::mt19937 rng(4242 + parity);
        // Whole-number coordinates keep every squared distance exact in float, so fused
        // multiply-adds cannot change a key; the narrow range gives many equal distances.
        std::uniform_int_distribution<int> coord(-40, 40);
        std::vector<float> pos(size_t(kCap) * 3);
        for (float& f : pos) f = float(coord(rng));
        GpuCompute::UpdateBuffer(pool.p->StatePos, pos.data(), pos.size() * 4);
        std::vector<uint32_t> all(kCap);
        std::iota(all.begin(), all.end(), 0u);
        std::shuffle(all.begin(), all.end(), rng);
        // The live list is the start of a shuffle of all indices: distinct values, out of order,
        // with gaps where particles are not alive.
        std::vector<uint32_t> values(all.begin(), all.begin() + kLive);
        std::vector<uint32_t> list = values;
        list.resize(kCap, 0xEEEEEEEEu);
        // The sort works on the compacted list, the one opposite the pool's parity, and takes its
        // length from counter word 3. Writing both here stands in for a compaction run.
        Put(pool.p->Alive[parity ^ 1], list);
        Put(pool.p->Counters, {0, kCap - kLive, 0, kLive, 0, 0, 0, 0, 0, 0});
        const float cam[3] = {3.0f, -2.0f, 5.0f};
        for (uint32_t p = 0; p < 4; ++p) {
            // The camera position goes in as raw float bits, followed by the capacity and the key
            // shift. The shifts are 0, 8, 16 and 24, so each pass sorts by eight bits, lowest
            // first.
            uint32_t cb[8] = {ParticleKernelsGpuBits(cam[0]), ParticleKernelsGpuBits(cam[1]), ParticleKernelsGpuBits(cam[2]), kCap, p * 8, 0, 0, 0};
            PutCB(K().sortCB[p], cb);
        }
        const uint32_t par = pool.p->aliveParity;
        // This has to run before the indirect dispatches below, because it writes the group counts
        // they read.
        ParticleGpu::BindSortKernel(*pool.p, pool.slot, par, K().sortArgs, 0);
        K().sortArgs.Dispatch(1, 1, 1);
        ParticleGpu::BindSortKernel(*pool.p, pool.slot, par, K().sortKeys, 0);
        // Byte offset 0 holds the record for groups of 64 entries. The histogram and scatter steps
        // use the record at byte 16, for blocks of 256.
        K().sortKeys.DispatchIndirect(pool.p->SortArgs, 0);
        // Each pass counts digits per block, scans the counts into start positions and scatters
        // keys and values into the other buffers. A pass must keep the order of equal digits, or
        // it would undo the work of the passes before it.
        for (uint32_t p = 0; p < 4; ++p) {
            ParticleGpu::BindSortKernel(*pool.p, pool.slot, par, K().sortHistogram, p);
            K().sortHistogram.DispatchIndirect(pool.p->SortArgs, 16);
            ParticleGpu::BindSortKernel(*pool.p, pool.slot, par, K().sortScanRows, p);
            K().sortScanRows.Dispatch(1, 1, 1);
            ParticleGpu::BindSortKernel(*pool.p, pool.slot, par, K().sortScanTotals, p);
            K().sortScanTotals.Dispatch(1, 1, 1);
            ParticleGpu::BindSortKernel(*pool.p, pool.slot, par, K().sortScatter, p);
            K().sortScatter.DispatchIndirect(pool.p->SortArgs, 16);
        }
        // For 50000 live particles the two group counts are 782 and 196.
        EXPECT_EQ(ParticleKernelsGpuWords(pool.p->SortArgs, 8),
                  (std::vector<uint32_t>{(kLive + 63) / 64, 1, 1, 0, (kLive + 255) / 256, 1, 1, 0}));

        std::vector<std::pair<uint32_t, uint32_t>> model;  // key, value in compacted order
        for (uint32_t v : values) {
            const float dx = pos[v * 3] - cam[0], dy = pos[v * 3 + 1] - cam[1], dz = pos[v * 3 + 2] - cam[2];
            // Subtracting from the largest value reverses the order, so an ascending sort puts the
            // farthest particle first. A squared distance of 1 gives key 0xC07FFFFF, and 4 gives
            // the smaller key 0xBF7FFFFF.
            model.push_back({0xFFFFFFFFu - ParticleKernelsGpuBits(dx * dx + dy * dy + dz * dz), v});
        }
        // Stability matters: equal keys must stay in list order, or the values could not be
        // compared entry by entry.
        std::stable_sort(model.begin(), model.end(), [](auto& a, auto& b) { return a.first < b.first; });
        std::vector<uint32_t> wantKeys, wantValues;
        for (auto& [k, v] : model) wantKeys.push_back(k), wantValues.push_back(v);
        // Four is an even number of passes, so the last scatter ends in the same key and value
        // buffers that the first pass read from.
        std::vector<uint32_t> gotValues = ParticleKernelsGpuWords(pool.p->Alive[parity ^ 1], kLive);
        std::vector<uint32_t> gotKeys = ParticleKernelsGpuWords(pool.p->SortKey[0], kLive);
        EXPECT_EQ(gotKeys, wantKeys);
        EXPECT_EQ(gotValues, wantValues) << "values end sorted in the compacted list, equal distances in list order";
        size_t ties = 0;
        // Squared distances are whole numbers of at most 43*43 + 42*42 + 45*45 = 5638, so 50000
        // particles share at most 5639 keys and at least 44361 neighbours tie.
        for (size_t i = 1; i < model.size(); ++i) ties += model[i].first == model[i - 1].first;
        EXPECT_GT(ties, kLive / 2) << "the fixture must hold equal distances";
    }
}

// Reads from the kernel's current binding set, so it must follow the bind under test. The result
// is null both when the shader has no such variable and when nothing is bound to it.
IDeviceObject* Bound(ComputeKernel& k, const char* name) {
    IShaderResourceVariable* v = k.bindings->GetVariableByName(SHADER_TYPE_COMPUTE, name);
    return v ? v->Get(0) : nullptr;
}
// A buffer has one default view of this kind, so comparing pointers tells which buffer is bound.
IDeviceObject* Uav(IBuffer* b) { return b->GetDefaultView(BUFFER_VIEW_UNORDERED_ACCESS); }

TEST_F(ParticleKernelsGpu, SortPassesBindThePingPongBuffers) {
    Pool pool = Acquire(1024, true);
    for (uint32_t parity : {0u, 1u}) {
        for (uint32_t pass = 0; pass < 4; ++pass) {
            SCOPED_TRACE("parity " + std::to_string(parity) + " pass " + std::to_string(pass));
            // Only the bindings are inspected and nothing is dispatched, so the pool's buffers
            // need no contents.
            ParticleGpu::BindSortKernel(*pool.p, pool.slot, parity, K().sortScatter, pass);
            // Each pass reads what the one before it wrote. At parity 0 the values go from
            // Alive[1] to Alive[0] in pass 0 and back again in pass 1.
            const bool even = pass % 2 == 0;
            const ParticlePool& p = *pool.p;
            EXPECT_EQ(Bound(K().sortScatter, "QvSortKeySrc"), Uav(p.SortKey[even ? 0 : 1]));
            EXPECT_EQ(Bound(K().sortScatter, "QvSortKeyDst"), Uav(p.SortKey[even ? 1 : 0]));
            EXPECT_EQ(Bound(K().sortScatter, "QvSortValSrc"), Uav(p.Alive[even ? parity ^ 1 : parity]));
            EXPECT_EQ(Bound(K().sortScatter, "QvSortValDst"), Uav(p.Alive[even ? parity : parity ^ 1]));
            EXPECT_EQ(Bound(K().sortScatter, "QvSortHist"), Uav(p.SortHist));
            EXPECT_EQ(Bound(K().sortScatter, "QvSortParams"), K().sortCB[pass].RawPtr());
        }
        ParticleGpu::BindSortKernel(*pool.p, pool.slot, parity, K().sortArgs, 0);
        EXPECT_EQ(Bound(K().sortArgs, "QvSortArgs"), Uav(pool.p->SortArgs));
        ParticleGpu::BindPoolKernel(pool.slot, parity, *pool.p, K().compactAtomic, false, false, K().compactCB,
                                    "QvCompactParams");
        EXPECT_EQ(Bound(K().compactAtomic, "QvAliveIn"), Uav(pool.p->Alive[parity]));
        EXPECT_EQ(Bound(K().compactAtomic, "QvAliveOut"), Uav(pool.p->Alive[parity ^ 1]));
        EXPECT_EQ(Bound(K().compactAtomic, "QvCounters"), Uav(pool.p->Counters));
        EXPECT_EQ(Bound(K().compactAtomic, "QvCompactParams"), K().compactCB.RawPtr());
        ParticleGpu::BindPoolKernel(pool.slot, parity, *pool.p, K().args, false, false, K().argsCB, "QvArgsParams");
        EXPECT_EQ(Bound(K().args, "QvIndirect"), Uav(pool.p->DispatchArgs));
        EXPECT_EQ(Bound(K().args, "QvDrawArgs"), Uav(pool.p->DrawArgs));
        // Keeps the pool's own parity in step with the loop variable handed to the binds.
        ParticleGpu::FlipAlive(pool.slot);
    }
}

TEST_F(ParticleKernelsGpu, BindingCacheReusesSetsUntilThePoolChanges) {
    Pool a = Acquire(1024, false);
    // Plays one frame for a slot: bind, note the set in use, flip the parity. The record is
    // fetched on each call because the table may have moved since the last one.
    auto step = [&](uint32_t slot) {
        ParticlePool& p = *ParticleGpu::GetPool(slot);
        ParticleGpu::BindPoolKernel(slot, p.aliveParity, p, K().args, false, false, K().argsCB, "QvArgsParams");
        IShaderResourceBinding* set = K().args.bindings;
        ParticleGpu::FlipAlive(slot);
        return set;
    };
    const uint64_t s0 = ParticleGpu::Detail::BindingSetsCreated();
    IShaderResourceBinding* even = step(a.slot);
    IShaderResourceBinding* odd = step(a.slot);
    EXPECT_NE(even, odd);
    EXPECT_EQ(ParticleGpu::Detail::BindingSetsCreated(), s0 + 2);
    // Two steps bring the parity back to where it began, so i = 0 meets the first set again and i
    // = 1 the second.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(step(a.slot), i % 2 == 0 ? even : odd);
    EXPECT_EQ(ParticleGpu::Detail::BindingSetsCreated(), s0 + 2) << "a steady pool makes no new sets";
    EXPECT_EQ(ParticleGpu::BindingCache().size(), 2u);

    // Grow the table until its storage moves: the pool record is elsewhere now.
    const ParticlePool* before = ParticleGpu::Detail::PoolTable().data();
    while (ParticleGpu::Detail::PoolTable().data() == before) ASSERT_GE(ParticleGpu::AcquirePool(1024, false), 0);
    step(a.slot);
    step(a.slot);
    EXPECT_EQ(ParticleGpu::Detail::BindingSetsCreated(), s0 + 4) << "a moved pool gets new sets for both parities";
    step(a.slot);
    EXPECT_EQ(ParticleGpu::Detail::BindingSetsCreated(), s0 + 4);

    // The same slot taken again holds new buffers at the same record address.
    const ParticlePool* record = ParticleGpu::GetPool(a.slot);
    ParticleGpu::ReleasePool(a.slot);
    // Slot and record address are both the same as before, so a cache that checked only those
    // would hand back sets that refer to the released buffers.
    ASSERT_EQ(ParticleGpu::AcquirePool(1024, false), int32_t(a.slot));
    ASSERT_EQ(ParticleGpu::GetPool(a.slot), record);
    IShaderResourceBinding* fresh = step(a.slot);
    // Only one parity has been stepped since the pool was replaced, hence one new set and not two.
    EXPECT_EQ(ParticleGpu::Detail::BindingSetsCreated(), s0 + 5);
    EXPECT_EQ(Bound(K().args, "QvDrawArgs"), Uav(ParticleGpu::GetPool(a.slot)->DrawArgs));
    EXPECT_NE(fresh, nullptr);
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// In a child process (the failure is final for a process): an engine root whose shader
// folder lacks the sort kernels' file.
// The child's work: its exit code says whether the failure came once and stuck.
[[noreturn]] void MissingSortFileChild() {
    namespace fs = std::filesystem;
    // The process id keeps the folders of test processes running at the same time apart.
    const fs::path root = fs::temp_directory_path() / ("qvparticle_root_" + std::to_string(::getpid()));
    fs::create_directories(root / "CoreShaders/HLSL");
    // Everything but the sort file is linked, so the kernels from other files still compile and
    // only the sort can fail.
    for (const auto& e : fs::directory_iterator(fs::path(QV_GRAPHICS_SHADER_ROOT) / "CoreShaders/HLSL"))
        if (e.path().filename() != "ParticleSort.hlsl")
            fs::create_symlink(e.path(), root / "CoreShaders/HLSL" / e.path().filename());
    QvGfxTest::DeviceSuite::Start(1, root.string());
    // Both start at the failing value, so a call that did not run cannot pass.
    bool first = true, later = true;
    const std::string log = QvTest::CaptureLog([&] {
        first = ParticleGpu::CreateKernels();
        // Both halves must be false: the second call may not succeed after the first failure, and
        // the kernels may not report ready.
        later = ParticleGpu::CreateKernels() || ParticleGpu::KernelsReady();
    });
    std::fputs(log.c_str(), stderr);
    // Read before the release below. It shows that a kernel which compiled stays usable even
    // though the set as a whole failed.
    const bool compacted = ParticleGpu::FixedKernels().compactAtomic.IsUsable();
    ParticleGpu::Detail::ReleaseKernels();
    QvGfxTest::DeviceSuite::Stop();
    fs::remove_all(root);
    const int errors = CountOf(log, "[Particles] fixed compute kernels unavailable (compact/args/sort failed to "
                                    "compile) -- no particle system will simulate this session");
    // Success needs all four: both calls failed, the error was logged exactly once, and the
    // compaction kernel was built.
    std::exit(!first && !later && errors == 1 && compacted ? 0 : 1);
}

TEST(ParticleKernelsOnce, MissingSortFileDisablesEveryParticleSystem) {
    // The child starts as a new process, so kernels already built in the parent cannot hide the
    // missing file, and the lasting failure stays out of the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(MissingSortFileChild(), testing::ExitedWithCode(0),
                "Failed to read compute shader file: .*CoreShaders/HLSL/ParticleSort.hlsl");
}

}  // namespace
