// Particle pools on lavapipe: the capacity clamp and its warning, slot reuse through the
// free list, the buffers each pool creates (names and sizes read from the device objects),
// the initial dead list and counters read back, and a buffer creation made to fail.
#include <cstring>
#include <string>
#include <vector>

#include "Particles/ParticlePool.h"
#include "Support/EngineTestSupport.h"
#include "graphics/GpuCompute.h"
#include "graphics/GpuTestFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;

namespace {

// Releases the pools after each test so that slot numbers start again at 0, which the tests assert
// directly. No kernels are built here, so ReleasePools alone serves as the suite's release hook.
class ParticlePoolGpu : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() { StartDevice(&ParticleGpu::ReleasePools); }
    static void TearDownTestSuite() { StopDevice(); }
    void TearDown() override {
        ParticleGpu::ReleasePools();
        QvGpuTest::GpuFixture::TearDown();
    }
};

// Reads a buffer back as 32-bit words. `bytes` should be a multiple of 4, since a remainder is
// dropped. The copy avoids reading a byte array through a uint32_t pointer.
std::vector<uint32_t> ParticlePoolGpuWords(IBuffer* b, uint64_t bytes) {
    const std::vector<uint8_t> raw = QvGpuTest::ReadBuffer(b, 0, bytes);
    std::vector<uint32_t> w(raw.size() / 4);
    std::memcpy(w.data(), raw.data(), w.size() * 4);
    return w;
}

// Capacity is rounded up to a multiple of 1024, with a floor of 1024 and a ceiling of 4194304. A
// warning is due when the request itself is over the ceiling, not when rounding merely reaches it.
TEST_F(ParticlePoolGpu, CapacityIsClampedAndOnlyTheCeilingWarns) {
    struct Case {
        uint32_t requested, capacity;
        bool warns;
    };
    // 5000 becomes 5 * 1024 = 5120, and 4194303 rounds up to the ceiling silently. 0xFFFFFFFF
    // would wrap to 0 if it were rounded up in 32 bits before being clamped.
    const Case cases[] = {{0, 1024, false},       {1, 1024, false},       {1024, 1024, false},
                          {1025, 2048, false},    {5000, 5120, false},    {4194303, 4194304, false},
                          {4194304, 4194304, false}, {4194305, 4194304, true}, {0xFFFFFFFFu, 4194304, true}};
    for (const Case& c : cases) {
        int32_t slot = -1;
        const std::string log = QvTest::CaptureLog([&] { slot = ParticleGpu::AcquirePool(c.requested, false); });
        ASSERT_GE(slot, 0) << c.requested;
        EXPECT_EQ(ParticleGpu::GetPool(uint32_t(slot))->capacity, c.capacity) << c.requested;
        // The free function has to agree with the capacity the pool was really given.
        EXPECT_EQ(ClampParticleCapacity(c.requested), c.capacity) << c.requested;
        const std::string warning = "[Particles] requested capacity " + std::to_string(c.requested) +
                                    " exceeds the pool ceiling 4194304; clamped to 4194304 -- this system will drop "
                                    "spawns permanently";
        EXPECT_EQ(log.find(warning) != std::string::npos, c.warns) << log;
        if (!c.warns) {
            EXPECT_EQ(log, "") << c.requested;
        }
        // Released in each turn because a pool at the ceiling takes about 256 MiB, at 64 bytes a
        // particle, and four of the cases are that large.
        ParticleGpu::ReleasePool(uint32_t(slot));
    }
}

// Freed slots form a stack: after releasing 1 and then 2, the next two pools get 2 and then 1. The
// table grows only when that stack is empty.
TEST_F(ParticlePoolGpu, ReleasedSlotsAreReusedLastInFirstOut) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ParticleGpu::AcquirePool(1024, false), i);
    ParticleGpu::ReleasePool(2);
    EXPECT_EQ(ParticleGpu::AcquirePool(1024, false), 2);
    ParticleGpu::ReleasePool(1);
    ParticleGpu::ReleasePool(2);
    EXPECT_EQ(ParticleGpu::AcquirePool(1024, false), 2);
    EXPECT_EQ(ParticleGpu::AcquirePool(1024, false), 1);
    EXPECT_EQ(ParticleGpu::AcquirePool(1024, false), 3) << "an empty free list appends";

    // Releasing a slot twice must leave a single free entry. With two entries, two later pools
    // would both be given slot 0.
    ParticleGpu::ReleasePool(0);
    ParticleGpu::ReleasePool(0);
    ParticleGpu::ReleasePool(99);  // out of range: ignored
    EXPECT_EQ(ParticleGpu::Detail::FreeSlots(), std::vector<uint32_t>{0});
    EXPECT_EQ(ParticleGpu::AcquirePool(1024, false), 0);
    // Slots 0 to 3 are taken again at this point, so the table grows to a fifth slot.
    EXPECT_EQ(ParticleGpu::AcquirePool(1024, false), 4) << "the double release left one entry";

    // Unlike releasing one slot, this empties the table too, so numbering restarts at 0.
    ParticleGpu::ReleasePools();
    EXPECT_TRUE(ParticleGpu::Detail::PoolTable().empty());
    EXPECT_TRUE(ParticleGpu::Detail::FreeSlots().empty());
    EXPECT_EQ(ParticleGpu::AcquirePool(1024, false), 0);
}

// A released slot keeps its place in the table, but GetPool, InitPool and FlipAlive treat it like
// a number out of range. Slot 0 stays live throughout to show that flipping slot 1 does not touch
// it.
TEST_F(ParticlePoolGpu, ReleasedSlotIsRefusedAndKeepsItsParity) {
    ASSERT_EQ(ParticleGpu::AcquirePool(1024, false), 0);
    ASSERT_EQ(ParticleGpu::AcquirePool(1024, true), 1);
    ParticleGpu::FlipAlive(1);
    EXPECT_EQ(ParticleGpu::GetPool(1)->aliveParity, 1u);
    ParticleGpu::FlipAlive(1);
    EXPECT_EQ(ParticleGpu::GetPool(1)->aliveParity, 0u);
    ParticleGpu::ReleasePool(1);
    EXPECT_EQ(ParticleGpu::GetPool(1), nullptr);
    EXPECT_EQ(ParticleGpu::GetPool(2), nullptr);
    EXPECT_FALSE(ParticleGpu::InitPool(1));
    EXPECT_FALSE(ParticleGpu::InitPool(7));
    // Had the flip on the released slot taken effect, its parity would read 1 below.
    ParticleGpu::FlipAlive(1);
    ParticleGpu::FlipAlive(7);
    // Read straight from the table, since GetPool returns null for this slot.
    const ParticlePool& released = ParticleGpu::Detail::PoolTable()[1];
    EXPECT_EQ(released.aliveParity, 0u);
    EXPECT_EQ(released.capacity, 0u);
    EXPECT_FALSE(released.StatePos || released.SortHist) << "a released slot holds no buffers";
    ASSERT_NE(ParticleGpu::GetPool(0), nullptr);
    EXPECT_EQ(ParticleGpu::GetPool(0)->aliveParity, 0u);
}

// What a buffer's device object should report. `indirect` says whether it carries the
// indirect-argument bind flag.
struct Expected {
    const char* name;
    uint64_t size;
    bool indirect;
};

// The expected buffers of a pool of capacity `c`; the four sort buffers come last and are present
// only when `sort` is set.
std::vector<Expected> ExpectedBuffers(uint64_t c, bool sort) {
    // Blocks of 256 particles, rounded up: 4 for 1024 and 20 for 5120. The offsets hold one word
    // more than there are blocks, so 20 bytes for 1024, and the histogram has one extra 1024-byte
    // row, so 5 * 1024.
    const uint64_t blocks = (c + 255) / 256;
    std::vector<Expected> e = {{"Particle.StatePos", c * 12, false},    {"Particle.StateVel", c * 12, false},
                               {"Particle.StateMisc", c * 24, false},   {"Particle.AliveA", c * 4, false},
                               {"Particle.AliveB", c * 4, false},       {"Particle.DeadList", c * 4, false},
                               {"Particle.AliveFlags", c * 4, false},   {"Particle.BlockOffsets", blocks * 4 + 4, false},
                               {"Particle.Counters", 40, false},        {"Particle.DispatchArgs", 16, true},
                               {"Particle.DrawArgs", 16, true}};
    if (sort) {
        e.push_back({"Particle.SortKeyA", c * 4, false});
        e.push_back({"Particle.SortKeyB", c * 4, false});
        e.push_back({"Particle.SortHist", (blocks + 1) * 1024, false});
        e.push_back({"Particle.SortArgs", 32, true});
    }
    return e;
}

// Has to list the buffers in the same order as ExpectedBuffers, because the test pairs the two by
// index.
std::vector<IBuffer*> PoolBuffers(const ParticlePool& p) {
    return {p.StatePos,  p.StateVel,     p.StateMisc,    p.Alive[0], p.Alive[1], p.DeadList,   p.AliveFlags, p.BlockOffsets,
            p.Counters,  p.DispatchArgs, p.DrawArgs,     p.SortKey[0], p.SortKey[1], p.SortHist, p.SortArgs};
}

TEST_F(ParticlePoolGpu, BuffersHaveTheirNamesSizesAndKinds) {
    for (uint32_t capacity : {1024u, 5120u}) {
        for (bool sort : {false, true}) {
            SCOPED_TRACE(std::to_string(capacity) + (sort ? " sorted" : " unsorted"));
            const int32_t slot = ParticleGpu::AcquirePool(capacity, sort);
            ASSERT_GE(slot, 0);
            const ParticlePool& p = *ParticleGpu::GetPool(uint32_t(slot));
            EXPECT_EQ(p.hasSortStreams, sort ? 1 : 0);
            EXPECT_EQ(p.aliveParity, 0u);
            const std::vector<Expected> want = ExpectedBuffers(capacity, sort);
            const std::vector<IBuffer*> got = PoolBuffers(p);
            uint64_t total = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                // An unsorted pool has 11 expected buffers, so indices 11 to 14, the sort
                // references, must be null.
                if (i >= want.size()) {
                    EXPECT_EQ(got[i], nullptr) << "sort reference " << i << " of a pool without sort streams";
                    continue;
                }
                ASSERT_NE(got[i], nullptr) << want[i].name;
                const BufferDesc& d = got[i]->GetDesc();
                EXPECT_STREQ(d.Name, want[i].name);
                EXPECT_EQ(d.Size, want[i].size) << want[i].name;
                EXPECT_EQ((d.BindFlags & BIND_INDIRECT_DRAW_ARGS) != 0, want[i].indirect) << want[i].name;
                EXPECT_TRUE(d.BindFlags & BIND_UNORDERED_ACCESS) << want[i].name;
                // Argument buffers are written by compute and read by the indirect command, so a
                // shader-resource flag is not asked of them.
                if (!want[i].indirect) {
                    EXPECT_TRUE(d.BindFlags & BIND_SHADER_RESOURCE) << want[i].name;
                }
                EXPECT_EQ(d.Mode, BUFFER_MODE_RAW) << want[i].name;
                total += d.Size;
            }
            // Ties the size formula to what the device made: 1024 unsorted is 65536 + 20 + 40 + 16
            // + 16 = 65628 bytes.
            EXPECT_EQ(ParticlePoolBytes(capacity, sort), total);
            ParticleGpu::ReleasePool(uint32_t(slot));
        }
    }
}

// Checks what a new pool holds, then that InitPool brings it back after the buffers have been
// overwritten.
TEST_F(ParticlePoolGpu, InitialContentsReadBack) {
    ASSERT_EQ(ParticleGpu::AcquirePool(1024, true), 0);
    ParticlePool& p = *ParticleGpu::GetPool(0);
    const std::vector<uint32_t> dead = ParticlePoolGpuWords(p.DeadList, 1024 * 4);
    ASSERT_EQ(dead.size(), 1024u);
    // The dead list starts with every index in descending order, from 1023 down to 0.
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(dead[i], 1023 - i) << i;
    // Ten words, zero except the second, which holds the capacity: the whole pool is dead at the
    // start.
    EXPECT_EQ(ParticlePoolGpuWords(p.Counters, 40), (std::vector<uint32_t>{0, 1024, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Dirty every uploaded buffer, then a second upload restores all of it.
    const std::vector<uint32_t> junk(1024, 0xDEADBEEFu);
    GpuCompute::UpdateBuffer(p.DeadList, junk.data(), 4096);
    GpuCompute::UpdateBuffer(p.Counters, junk.data(), 40);
    GpuCompute::UpdateBuffer(p.DrawArgs, junk.data(), 16);
    GpuCompute::UpdateBuffer(p.DispatchArgs, junk.data(), 16);
    GpuCompute::UpdateBuffer(p.SortArgs, junk.data(), 32);
    ASSERT_TRUE(ParticleGpu::InitPool(0));
    EXPECT_EQ(ParticlePoolGpuWords(p.DeadList, 12), (std::vector<uint32_t>{1023, 1022, 1021}));
    EXPECT_EQ(ParticlePoolGpuWords(p.Counters, 40), (std::vector<uint32_t>{0, 1024, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ParticlePoolGpuWords(p.DrawArgs, 16), std::vector<uint32_t>(4, 0));
    EXPECT_EQ(ParticlePoolGpuWords(p.DispatchArgs, 16), std::vector<uint32_t>(4, 0));
    EXPECT_EQ(ParticlePoolGpuWords(p.SortArgs, 32), std::vector<uint32_t>(8, 0));

    // The list is built for the rounded capacity: a request for 3000 gives 3072 entries, from 3071
    // down to 0.
    ASSERT_EQ(ParticleGpu::AcquirePool(3000, false), 1);
    const std::vector<uint32_t> dead3 = ParticlePoolGpuWords(ParticleGpu::GetPool(1)->DeadList, 3072 * 4);
    EXPECT_EQ(dead3.front(), 3071u);
    EXPECT_EQ(dead3.back(), 0u);
    EXPECT_EQ(ParticlePoolGpuWords(ParticleGpu::GetPool(1)->Counters, 8), (std::vector<uint32_t>{0, 3072}));
}

// Makes one named buffer fail at a time: early, late, an argument buffer, and two from the sort
// set. Whichever fails, the error must give the size of the whole pool rather than the part
// already created.
TEST_F(ParticlePoolGpu, FailedBufferGivesTheErrorWithTheBytesAskedForAndFreesTheSlot) {
    struct Case {
        const char* failing;
        const char* service;
        uint32_t capacity;
        bool sort;
        uint64_t bytes;
    };
    // 64 bytes a particle, block offsets, counters and arguments; sort streams add 8 bytes a
    // particle, the histogram and their arguments.
    const Case cases[] = {
        {"Particle.StatePos", "CreateRawBuffer failed: ", 1024, false, 65628},
        {"Particle.Counters", "CreateRawBuffer failed: ", 1024, false, 65628},
        {"Particle.DrawArgs", "CreateIndirectArgsBuffer failed: ", 1024, false, 65628},
        {"Particle.SortHist", "CreateRawBuffer failed: ", 1024, true, 65628 + 8192 + 5 * 1024 + 32},
        {"Particle.SortArgs", "CreateIndirectArgsBuffer failed: ", 5120, true, 5120 * 72 + 20 * 4 + 4 + 72 + 21 * 1024 + 32},
    };
    // Occupies slot 0, so each failing pool tries slot 1.
    ASSERT_EQ(ParticleGpu::AcquirePool(1024, false), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        // Arms one failure, so the pool made after the loop succeeds.
        GpuCompute::Detail::FailNextBufferNamed(c.failing);
        // Starts as a valid slot number, so the -1 checked below must come from the call.
        int32_t slot = 0;
        const std::string log = QvTest::CaptureLog([&] { slot = ParticleGpu::AcquirePool(c.capacity, c.sort); });
        EXPECT_EQ(slot, -1);
        EXPECT_NE(log.find(std::string(c.service) + c.failing), std::string::npos) << log;
        const std::string error = "[Particles] pool allocation failed at capacity " + std::to_string(c.capacity) + " (" +
                                  std::to_string(c.bytes) + " bytes) -- this system will not simulate";
        EXPECT_NE(log.find(error), std::string::npos) << log;
        // Slot 1 is taken from the free list and put back in each turn, so the list must hold it
        // exactly once after every case.
        EXPECT_EQ(ParticleGpu::Detail::FreeSlots(), std::vector<uint32_t>{1});
        EXPECT_EQ(ParticleGpu::GetPool(1), nullptr);
        EXPECT_FALSE(ParticleGpu::Detail::PoolTable()[1].StatePos) << "buffers made before the failure are released";
    }
    EXPECT_EQ(ParticleGpu::AcquirePool(1024, false), 1) << "the freed slot is taken again";
}

}  // namespace
