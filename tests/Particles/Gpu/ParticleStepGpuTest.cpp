// One pool's simulation step on lavapipe: the dispatches it records (names, group counts,
// indirect offsets, order) read from the dispatch hook, its refusals, the once-per-process
// sort warning and the parity flip; and many steps of a stack with whole-step lifetimes
// against a CPU model of births, deaths and refusals, with the live and dead lists
// together a permutation of the pool's indices after every step.
#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "Particles/ParticleModuleCatalog.h"
#include "Particles/ParticlePermutations.h"
#include "Particles/ParticleShaderTwin.h"
#include "Particles/ParticleStack.h"
#include "Particles/ParticleStackText.h"
#include "Particles/ParticleStep.h"
#include "Support/EngineTestSupport.h"
#include "graphics/GpuTestFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace T = ParticleTwin;
using Record = GpuCompute::Detail::DispatchRecord;

namespace {

// Drives whole simulation steps on the GPU and compares what they record and leave behind with
// expectations held on the CPU. A test builds a permutation, acquires a pool, calls SimulatePool
// with frame constants, then checks either the dispatches the fixture's hook collected or words
// read back from the pool's buffers. The pool's aliveParity changes with a successful step, so the
// list just written is picked by the parity as it stands after the call. Tests that track births
// advance spawnBase by the number asked for, because a birth's random stream depends on its
// running number.
void ParticleStepGpuReleaseAll() {
    GpuCompute::Detail::SetDispatchHook({});
    ParticleGpu::ResetPermutations();
    ParticleGpu::ReleasePools();
    ParticleGpu::Detail::ReleaseKernels();
}

class ParticleStepGpu : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() { StartDevice(&ParticleStepGpuReleaseAll); }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        ASSERT_TRUE(ParticleGpu::CreateKernels());
        // The callback captures this fixture object, so it must not outlive the test; TearDown
        // removes it before anything else is released.
        GpuCompute::Detail::SetDispatchHook([this](const Record& r) { records.push_back(r); });
    }
    void TearDown() override {
        // Runs even when SetUp stopped at a fatal failure or a test removed the hook itself, so it
        // clears the hook without asking whether one is set. The pool and permutation releases
        // that follow then cannot append to records.
        GpuCompute::Detail::SetDispatchHook({});
        ParticleGpu::BindingCache().clear();
        ParticleGpu::ResetPermutations();
        ParticleGpu::ReleasePools();
        QvGpuTest::GpuFixture::TearDown();
    }
    // Dispatches in the order they were recorded, growing across steps until a test clears it. The
    // depth sort test compares the list without clearing it first, so that test also requires that
    // building a permutation and acquiring a pool record nothing.
    std::vector<Record> records;
};

// Lifetimes of one to five whole steps, so that no death waits on a rounding.
constexpr float kParticleStepGpuDt = 0.25f;
// LifeModel::Step repeats this draw, so the two must change together. A first draw of 7 gives 7 %
// 5 = 2 and a life of 0.25 * 3 = 0.75 s, three steps of kParticleStepGpuDt. Quarters are exact in
// binary, so summed ages meet the lifetime exactly.
constexpr const char* kParticleStepGpuLifeBody = "p.life = 0.25 * float(1 + QvRandU32(rs) % 5);";

// Returns the permutation id even when the build fails, since gtest's ASSERT macros need a void
// function. The EXPECT lines report the failure, and a later SimulatePool refuses
// kNoParticlePermutation. The lifetime is spelled out in the body, and the tests using this stack
// step it with a null parameter block.
uint16_t BuildLifeStack() {
    ParticleStack s;
    s.Clear();
    s.AddCustomModule(kParticleStepGpuLifeBody, 0);
    s.AddModule(ParticleModuleCatalog::Find("AgeAndKill"));
    std::string source, error;
    EXPECT_TRUE(s.GenerateHlsl(source).ok);
    const uint16_t id = ParticleGpu::BuildPermutation(s.PermutationKey(), source, error, nullptr);
    EXPECT_NE(id, kNoParticlePermutation) << error;
    return id;
}

// The count is in 32-bit words while the read takes bytes, so 7 counters become 28 bytes. Widening
// to 64 bits before the multiplication keeps large counts from wrapping.
std::vector<uint32_t> ParticleStepGpuWords(IBuffer* b, uint32_t count) {
    const std::vector<uint8_t> raw = QvGpuTest::ReadBuffer(b, 0, uint64_t(count) * 4);
    std::vector<uint32_t> w(raw.size() / 4);
    std::memcpy(w.data(), raw.data(), w.size() * 4);
    return w;
}

// The capacity has to be the one the pool was acquired with. The fixed seed lets the CPU model
// repeat the shader's draws, and base is the number of births requested in earlier steps, so that
// later births draw from new streams.
ParticleFrameConstants ParticleStepGpuFrame(uint32_t spawn, uint32_t capacity, uint32_t base = 0) {
    ParticleFrameConstants f;
    f.dt = kParticleStepGpuDt;
    f.spawnCount = spawn;
    f.capacity = capacity;
    f.seed = 41;
    f.spawnBase = base;
    f.effectId = 1;
    return f;
}

// Short names: the pipeline name without its "_CSPSO" suffix, the permutation's kernels
// as emit, fixup and simulate.
std::string Name(const Record& r) {
    std::string n = r.pipeline;
    const std::string suffix = "_CSPSO";
    // The strict comparison leaves a name alone when it is nothing but the suffix.
    // "ParticleArgs_CSPSO" loses its last 6 of 18 characters and becomes "ParticleArgs".
    if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        n.resize(n.size() - suffix.size());
    // The underscore separates a permutation's kernels from the shared ones: "ParticleCompactEmit"
    // also contains "Emit" but lacks this prefix, so it keeps its full name.
    if (n.rfind("Particle_", 0) == 0) {
        // Fixup has to be tested before emit, because a name with "EmitFixup" in it contains
        // "Emit" too and would otherwise be reported as the emit kernel.
        if (n.find("EmitFixup") != std::string::npos || n.find("Fixup") != std::string::npos) return "fixup";
        if (n.find("Emit") != std::string::npos) return "emit";
        if (n.find("Sim") != std::string::npos) return "simulate";
    }
    return n;
}
std::string Describe(const Record& r) {
    // A negative offset marks a direct dispatch, described by its group counts. An indirect one
    // takes its counts from a GPU buffer, so its text carries the offset instead, as in "simulate
    // @0".
    if (r.indirectOffset >= 0) return Name(r) + " @" + std::to_string(r.indirectOffset);
    return Name(r) + " " + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.z);
}
std::vector<std::string> Describe(const std::vector<Record>& rs) {
    std::vector<std::string> out;
    for (const Record& r : rs) out.push_back(Describe(r));
    return out;
}

TEST_F(ParticleStepGpu, RecordsTheDispatchesOfEachCase) {
    const uint16_t perm = BuildLifeStack();
    struct Case {
        const char* name;
        uint32_t capacity, spawn;
        bool ordered;
        std::vector<std::string> want;
    };
    const std::vector<std::string> ordered1024 = {"ParticleCompactCount 1,1,1", "ParticleCompactScan 1,1,1",
                                                  "ParticleCompactEmit 4,1,1"};
    // Takes head by value, so it can append to its own copy and return it while the shared
    // ordered1024 list stays unchanged for the next case.
    auto join = [](std::vector<std::string> head, const std::vector<std::string>& mid, const std::string& tail) {
        head.insert(head.end(), mid.begin(), mid.end());
        head.push_back(tail);
        return head;
    };
    // The sizes sit on rounding edges. Emit covers 64 births a group, so 64 need 1 group, 65 need
    // 2 and 129 need 3. Atomic compaction covers 64 slots a group: 1024 / 64 = 16 and 5120 / 64 =
    // 80. Ordered compaction at 4194304 slots counts in groups of 16384, giving 256, and emits in
    // groups of 256, giving 16384. With no births the emit dispatch is left out, but the fixup
    // still runs.
    const Case cases[] = {
        {"no spawn, ordered", 1024, 0, true,
         join({"fixup 1,1,1", "simulate @0"}, ordered1024, "ParticleArgs 1,1,1")},
        {"65 spawns, atomic", 1024, 65, false,
         {"emit 2,1,1", "fixup 1,1,1", "simulate @0", "ParticleCompactAtomic 16,1,1", "ParticleArgs 1,1,1"}},
        {"64 spawns, ordered", 1024, 64, true,
         join({"emit 1,1,1", "fixup 1,1,1", "simulate @0"}, ordered1024, "ParticleArgs 1,1,1")},
        {"ceiling, ordered", 4194304, 1, true,
         {"emit 1,1,1", "fixup 1,1,1", "simulate @0", "ParticleCompactCount 256,1,1", "ParticleCompactScan 1,1,1",
          "ParticleCompactEmit 16384,1,1", "ParticleArgs 1,1,1"}},
        {"5120, atomic", 5120, 129, false,
         {"emit 3,1,1", "fixup 1,1,1", "simulate @0", "ParticleCompactAtomic 80,1,1", "ParticleArgs 1,1,1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t slot = ParticleGpu::AcquirePool(c.capacity, false);
        ASSERT_GE(slot, 0);
        records.clear();
        EXPECT_TRUE(ParticleGpu::SimulatePool(perm, uint32_t(slot), ParticleStepGpuFrame(c.spawn, c.capacity), nullptr, c.ordered, {}));
        EXPECT_EQ(Describe(records), c.want);
        ParticleGpu::ReleasePool(uint32_t(slot));
    }
}

TEST_F(ParticleStepGpu, DepthSortAddsEighteenDispatchesBeforeTheArguments) {
    const uint16_t perm = BuildLifeStack();
    const int32_t slot = ParticleGpu::AcquirePool(1024, true);
    ASSERT_GE(slot, 0);
    ParticleSortRequest sort;
    sort.depthSort = 1;
    sort.camera[2] = -5;
    std::string log = QvTest::CaptureLog([&] {
        EXPECT_TRUE(ParticleGpu::SimulatePool(perm, uint32_t(slot), ParticleStepGpuFrame(10, 1024), nullptr, false, sort));
    });
    // This pool was acquired with sort streams, so asking for the sort must not log the warning
    // that the next test provokes.
    EXPECT_EQ(log, "");
    std::vector<std::string> want = {"emit 1,1,1", "fixup 1,1,1", "simulate @0", "ParticleCompactAtomic 16,1,1",
                                     "ParticleSortArgs 1,1,1", "ParticleSortKeys @0"};
    // Each of the four passes adds a histogram, two scans and a scatter. Those 16 dispatches plus
    // the sort's arguments and keys make the 18, beside the 5 of an unsorted atomic step with
    // births.
    for (int p = 0; p < 4; ++p)
        for (const char* s : {"ParticleSortHistogram @16", "ParticleSortScanRows 1,1,1", "ParticleSortScanTotals 1,1,1",
                              "ParticleSortScatter @16"})
            want.push_back(s);
    want.push_back("ParticleArgs 1,1,1");
    EXPECT_EQ(Describe(records), want);
    EXPECT_EQ(want.size(), 5u + 18u);
}

TEST_F(ParticleStepGpu, PoolsWithoutSortStreamsWarnOnceAndStepUnsorted) {
    const uint16_t perm = BuildLifeStack();
    // The warning fires once per process, so an earlier test could have used it up; resetting it
    // makes the result independent of test order.
    ParticleGpu::Detail::ForgetSortWarning();
    const int32_t a = ParticleGpu::AcquirePool(1024, false), b = ParticleGpu::AcquirePool(2048, false);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ParticleSortRequest sort;
    sort.depthSort = 1;
    const std::string log = QvTest::CaptureLog([&] {
        for (int frame = 0; frame < 2; ++frame) {
            EXPECT_TRUE(ParticleGpu::SimulatePool(perm, uint32_t(a), ParticleStepGpuFrame(5, 1024), nullptr, false, sort));
            EXPECT_TRUE(ParticleGpu::SimulatePool(perm, uint32_t(b), ParticleStepGpuFrame(5, 2048), nullptr, false, sort));
        }
    });
    // Pool a is stepped first, so the single warning must name its slot. Pool b and the second
    // frame ask for the same sort and must stay silent: four requests, one line.
    const std::string line = "[Particles] pool " + std::to_string(a) +
                             " was allocated without sort streams but its asset now asks for the depth sort -- "
                             "drawing unsorted until the scene reloads and the pool is re-acquired";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    size_t warnings = 0;
    for (size_t at = log.find("without sort streams"); at != std::string::npos;
         at = log.find("without sort streams", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << log;
    for (const Record& r : records) EXPECT_EQ(Name(r).rfind("ParticleSort", 0), std::string::npos) << Describe(r);
}

TEST_F(ParticleStepGpu, RefusalsRecordNothingAndTheParityFlipsEachStep) {
    const uint16_t perm = BuildLifeStack();
    const int32_t slot = ParticleGpu::AcquirePool(1024, false);
    ASSERT_GE(slot, 0);
    const uint32_t s = uint32_t(slot);
    // Appends one record at the end of the table, so its index is the size less one, and unready +
    // 1 is the first index past the end.
    ParticleGpu::Detail::AppendUncompiledPermutations(1, 0xABCDEF);
    const uint16_t unready = uint16_t(ParticleGpu::Detail::PermutationTable().size() - 1);
    ParticleGpu::GetPermutation(unready)->ready = false;  // a record whose build failed
    struct Refusal {
        const char* name;
        uint16_t perm;
        uint32_t slot;
    };
    const Refusal refusals[] = {{"permutation past the table", uint16_t(unready + 1), s},
                                {"no permutation", kNoParticlePermutation, s},
                                {"unready permutation", unready, s},
                                {"slot never acquired", perm, s + 7}};
    const uint32_t parity0 = ParticleGpu::GetPool(s)->aliveParity;
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        records.clear();
        EXPECT_FALSE(ParticleGpu::SimulatePool(r.perm, r.slot, ParticleStepGpuFrame(10, 1024), nullptr, true, {}));
        EXPECT_TRUE(records.empty());
        // The parity read is that of the valid pool s, also in the case that names another slot. A
        // refusal that flipped it would make the next step read the stale live list.
        EXPECT_EQ(ParticleGpu::GetPool(s)->aliveParity, parity0);
    }
    EXPECT_TRUE(ParticleGpu::SimulatePool(perm, s, ParticleStepGpuFrame(10, 1024), nullptr, true, {}));
    EXPECT_EQ(ParticleGpu::GetPool(s)->aliveParity, parity0 ^ 1);
    EXPECT_TRUE(ParticleGpu::SimulatePool(perm, s, ParticleStepGpuFrame(10, 1024), nullptr, true, {}));
    EXPECT_EQ(ParticleGpu::GetPool(s)->aliveParity, parity0);

    // Repeats the call that has just succeeded with the same permutation and slot, so the release
    // is the one thing that can turn it into a refusal.
    ParticleGpu::ReleasePool(s);
    records.clear();
    EXPECT_FALSE(ParticleGpu::SimulatePool(perm, s, ParticleStepGpuFrame(10, 1024), nullptr, true, {}));
    EXPECT_TRUE(records.empty()) << "a released pool";
}

// The CPU model of the whole step for whole-step lifetimes: births take dead indices while
// any are free, each lives 1 .. 5 steps counting its birth step.
struct LifeModel {
    uint32_t capacity;
    std::vector<uint32_t> remaining;  // steps left of each live particle
    // The first two are running totals since the model began, while born is overwritten by each
    // step. The pool's counters they are compared with behave the same way.
    uint32_t refused = 0, died = 0, born = 0;

    void Step(uint32_t spawn, uint32_t base, uint32_t seed) {
        std::vector<uint32_t> next;
        // Room is measured before the old particles age, so indices freed by this step's deaths
        // serve births from the next step on. With capacity 1024 and 560 live, 464 are free: of
        // 700 requested births 464 are born and 236 refused, however many die in the loop below.
        const uint32_t free = capacity - uint32_t(remaining.size());
        for (uint32_t r : remaining) {
            if (r > 1) next.push_back(r - 1);
            else ++died;
        }
        born = std::min(spawn, free);
        refused += spawn - born;
        for (uint32_t i = 0; i < born; ++i) {
            // A birth's stream comes from its running number, so it does not depend on which pool
            // index the particle gets. The births that are refused are the last ones of the
            // request.
            uint32_t rs = T::Hash32(seed ^ T::Hash32(base + i));
            const uint32_t life = 1 + T::RandU32(rs) % 5;
            // Newborns are simulated in the step that emits them. A life of 1 therefore dies at
            // once and never shows in the live list, while a life of 3 is stored as 2 and is still
            // listed after its second step.
            if (life > 1) next.push_back(life - 1);
            else ++died;
        }
        remaining = next;
    }
};

TEST_F(ParticleStepGpu, ManyStepsFollowTheLifeModelAndKeepEveryIndex) {
    const uint16_t perm = BuildLifeStack();
    // This test looks at buffers, not dispatches, so nothing needs collecting over its steps.
    GpuCompute::Detail::SetDispatchHook({});
    struct Case {
        const char* name;
        uint32_t spawn;
        bool ordered;
    };
    // At 150 births a step at most 4 * 150 = 600 particles outlive a step, and 600 + 150 stays
    // below 1024, so nothing is refused. At 700 the pool soon runs out of dead indices and the
    // refusal path is exercised.
    for (const Case c : {Case{"under capacity, ordered", 150, true}, Case{"exhausting, atomic", 700, false},
                         Case{"exhausting, ordered", 700, true}}) {
        SCOPED_TRACE(c.name);
        const int32_t slot = ParticleGpu::AcquirePool(1024, false);
        ASSERT_GE(slot, 0);
        ParticlePool& pool = *ParticleGpu::GetPool(uint32_t(slot));
        LifeModel model{1024, {}};
        uint32_t base = 0;
        for (int step = 0; step < 12; ++step) {
            SCOPED_TRACE(step);
            const ParticleFrameConstants f = ParticleStepGpuFrame(c.spawn, 1024, base);
            ASSERT_TRUE(ParticleGpu::SimulatePool(perm, uint32_t(slot), f, nullptr, c.ordered, {}));
            model.Step(c.spawn, base, f.seed);
            // Advances by the births requested, not those born; the refused numbers are skipped,
            // and the shader and the model stay on the same streams.
            base += c.spawn;
            // As compared below, word 0 is the live count, 1 the dead count, 2 this step's births,
            // 4 and 5 the refused and died totals, and 6 the steps taken since the pool was
            // acquired.
            const std::vector<uint32_t> w = ParticleStepGpuWords(pool.Counters, 7);
            ASSERT_EQ(w[0] + w[1], 1024u);
            ASSERT_EQ(w[0], model.remaining.size());
            EXPECT_EQ(w[2], model.born);
            EXPECT_EQ(w[4], model.refused);
            EXPECT_EQ(w[5], model.died);
            EXPECT_EQ(w[6], uint32_t(step + 1));
            std::vector<uint32_t> all = ParticleStepGpuWords(pool.Alive[pool.aliveParity & 1], w[0]);
            const std::vector<uint32_t> dead = ParticleStepGpuWords(pool.DeadList, w[1]);
            all.insert(all.end(), dead.begin(), dead.end());
            std::sort(all.begin(), all.end());
            std::vector<uint32_t> every(1024);
            std::iota(every.begin(), every.end(), 0u);
            // The counts alone could add up while one index was lost and another listed twice;
            // comparing the sorted union with 0 to 1023 catches that.
            ASSERT_EQ(all, every) << "live and dead lists are a permutation of the pool";
            // Four vertices for each instance, with one instance per live particle.
            EXPECT_EQ(ParticleStepGpuWords(pool.DrawArgs, 4), (std::vector<uint32_t>{4, w[0], 0, 0}));
        }
        ParticleGpu::ReleasePool(uint32_t(slot));
    }
}

TEST_F(ParticleStepGpu, SteadyStepsCreateNoBindingSets) {
    const uint16_t perm = BuildLifeStack();
    const int32_t a = ParticleGpu::AcquirePool(1024, true), b = ParticleGpu::AcquirePool(4096, false);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ParticleSortRequest sort;
    sort.depthSort = 1;
    auto frame = [&] {
        EXPECT_TRUE(ParticleGpu::SimulatePool(perm, uint32_t(a), ParticleStepGpuFrame(3, 1024), nullptr, true, sort));
        EXPECT_TRUE(ParticleGpu::SimulatePool(perm, uint32_t(b), ParticleStepGpuFrame(3, 4096), nullptr, false, {}));
    };
    // The live list's parity alternates, so the first frame creates the sets for one parity and
    // the second those for the other. Taking the count after a single frame would make the second
    // look like a leak.
    frame();
    frame();
    const uint64_t sets = ParticleGpu::Detail::BindingSetsCreated();
    for (int i = 0; i < 1000; ++i) frame();
    EXPECT_EQ(ParticleGpu::Detail::BindingSetsCreated(), sets) << "both parities are cached after two steps";
}

}  // namespace

namespace {

// The default stack reads its parameter block: stepping it without one binds zeros rather
// than nothing (the fixture fails on the layer's "no resource bound" error), and steps
// with its block as well.
TEST_F(ParticleStepGpu, TheParameterBlockIsAlwaysBound) {
    ParticleStack stack;
    std::string source, error;
    ASSERT_TRUE(stack.GenerateHlsl(source).ok);
    const uint16_t perm = ParticleGpu::BuildPermutation(stack.PermutationKey(), source, error, nullptr);
    ASSERT_NE(perm, kNoParticlePermutation) << error;
    std::array<uint8_t, 3> flags{};
    std::vector<float> block;
    stack.FillParamBlock(flags, block);
    std::vector<uint32_t> params(128, 0);
    // Copies at most 128 words and leaves zeros after a shorter block. The floats are moved as raw
    // bits, which is how the step takes its parameters.
    std::memcpy(params.data(), block.data(), std::min<size_t>(block.size(), 128) * 4);
    const int32_t slot = ParticleGpu::AcquirePool(1024, false);
    ASSERT_GE(slot, 0);
    EXPECT_TRUE(ParticleGpu::SimulatePool(perm, uint32_t(slot), ParticleStepGpuFrame(64, 1024), nullptr, false, {}));
    EXPECT_TRUE(ParticleGpu::SimulatePool(perm, uint32_t(slot), ParticleStepGpuFrame(64, 1024, 64), params.data(), true, {}));
    const std::vector<uint32_t> w = ParticleStepGpuWords(ParticleGpu::GetPool(uint32_t(slot))->Counters, 7);
    EXPECT_EQ(w[0] + w[1], 1024u);
    EXPECT_EQ(w[6], 2u);
}

}  // namespace

namespace {

// For non-negative finite floats the bit patterns sort like the values, which lets a distance
// serve as an integer key. Squared distances 1 and 4 have bits 0x3F800000 and 0x40800000;
// subtracted from all ones they give 0xC07FFFFF and 0xBF7FFFFF, so the farther particle has the
// smaller key and ascending keys run back to front.
uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Births scattered over a 10-unit cube; with the depth sort on and the camera moving every
// step, the live list the step leaves is back to front from that step's camera (the
// kernels' key: all ones less the bits of the squared distance), whatever the compaction.
TEST_F(ParticleStepGpu, DepthSortedStepsLeaveTheLiveListBackToFront) {
    ParticleStack s;
    s.Clear();
    // Lives run from 2 to 7 steps, so no particle dies in its birth step and the 300 births of a
    // step are still there to be sorted.
    s.AddCustomModule("p.life = 0.25 * float(2 + QvRandU32(rs) % 6); p.pos = float3(QvRandU32(rs) % 1000, "
                      "QvRandU32(rs) % 1000, QvRandU32(rs) % 1000) * 0.01;",
                      0);
    s.AddModule(ParticleModuleCatalog::Find("AgeAndKill"));
    std::string source, error;
    ASSERT_TRUE(s.GenerateHlsl(source).ok);
    const uint16_t perm = ParticleGpu::BuildPermutation(s.PermutationKey(), source, error, nullptr);
    ASSERT_NE(perm, kNoParticlePermutation) << error;
    for (bool ordered : {false, true}) {
        SCOPED_TRACE(ordered ? "ordered" : "atomic");
        const int32_t slot = ParticleGpu::AcquirePool(2048, true);
        ASSERT_GE(slot, 0);
        ParticlePool& pool = *ParticleGpu::GetPool(uint32_t(slot));
        uint32_t base = 0;
        for (int step = 0; step < 8; ++step) {
            SCOPED_TRACE(step);
            ParticleSortRequest sort;
            sort.depthSort = 1;
            // Over the eight steps x goes from -3 to 4 and z from 20 to -8, taking the camera
            // through the cube and out the other side. An order left over from an earlier step
            // would therefore fail the check.
            sort.camera[0] = -3.0f + float(step);
            sort.camera[1] = 5;
            sort.camera[2] = 20.0f - 4.0f * float(step);
            ASSERT_TRUE(ParticleGpu::SimulatePool(perm, uint32_t(slot), ParticleStepGpuFrame(300, 2048, base), nullptr, ordered, sort));
            base += 300;
            const std::vector<uint32_t> w = ParticleStepGpuWords(pool.Counters, 2);
            ASSERT_EQ(w[0] + w[1], 2048u);
            ASSERT_GT(w[0], 200u);
            const std::vector<uint32_t> live = ParticleStepGpuWords(pool.Alive[pool.aliveParity & 1], w[0]);
            // Live indices may point anywhere in the pool, so the whole stream is read. Particle v
            // occupies words 3v to 3v + 2, and the bound on v below has to come before that
            // indexing.
            const std::vector<uint32_t> posBits = ParticleStepGpuWords(pool.StatePos, 2048 * 3);
            std::vector<float> pos(posBits.size());
            std::memcpy(pos.data(), posBits.data(), pos.size() * 4);
            uint32_t previous = 0;
            for (size_t i = 0; i < live.size(); ++i) {
                const uint32_t v = live[i];
                ASSERT_LT(v, 2048u);
                const float dx = pos[v * 3] - sort.camera[0], dy = pos[v * 3 + 1] - sort.camera[1],
                            dz = pos[v * 3 + 2] - sort.camera[2];
                const uint32_t key = 0xFFFFFFFFu - FloatBits(dx * dx + dy * dy + dz * dz);
                // Equal keys are accepted, since particles at the same distance may come in either
                // order.
                ASSERT_GE(key, previous) << "live entry " << i << " is nearer than the one after it";
                previous = key;
            }
            // Sorting rewrites the live list, so this checks on a copy that it moved indices
            // without dropping or repeating one.
            std::vector<uint32_t> all = live;
            const std::vector<uint32_t> dead = ParticleStepGpuWords(pool.DeadList, w[1]);
            all.insert(all.end(), dead.begin(), dead.end());
            std::sort(all.begin(), all.end());
            for (uint32_t j = 0; j < 2048; ++j) ASSERT_EQ(all[j], j);
        }
        ParticleGpu::ReleasePool(uint32_t(slot));
    }
}

}  // namespace
