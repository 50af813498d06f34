// The generated effect kernels (emit, emitFixup, simulate) of small stacks, dispatched on a
// pool on lavapipe and compared with a CPU model built on the C++ twin of "Particle.hlsli";
// the default stack's births included; and every catalogue module alone in a stack builds a
// permutation on the device.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Particles/ParticleModuleCatalog.h"
#include "Particles/ParticlePermutations.h"
#include "Particles/ParticleShaderTwin.h"
#include "Particles/ParticleStack.h"
#include "Particles/ParticleStackText.h"
#include "Support/EngineTestSupport.h"
#include "graphics/GpuTestFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace T = ParticleTwin;

namespace {

void ReleaseAll() {
    ParticleGpu::ResetPermutations();
    ParticleGpu::ReleasePools();
    ParticleGpu::Detail::ReleaseKernels();
}

class ParticleEffectKernelsGpu : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() { StartDevice(&ReleaseAll); }
    static void TearDownTestSuite() { StopDevice(); }
    void TearDown() override {
        ParticleGpu::ResetPermutations();
        ParticleGpu::ReleasePools();
        QvGpuTest::GpuFixture::TearDown();
    }
};

std::vector<uint32_t> Words(IBuffer* b, uint32_t count) {
    const std::vector<uint8_t> raw = QvGpuTest::ReadBuffer(b, 0, uint64_t(count) * 4);
    std::vector<uint32_t> w(raw.size() / 4);
    std::memcpy(w.data(), raw.data(), w.size() * 4);
    return w;
}
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

struct Frame {
    float emitter[3];
    float dt;
    uint32_t spawn, capacity, seed, base, effect, pad[3];
};
static_assert(sizeof(Frame) == 48);

// Lifetimes are whole multiples of dt (one to five steps), so that ageing is exact.
constexpr const char* kLifeBody = "p.life = 0.25 * float(1 + QvRandU32(rs) % 5);";
constexpr float kDt = 0.25f;

ParticlePermutation& Build(const ParticleStack& stack) {
    std::string source, error;
    EXPECT_TRUE(stack.GenerateHlsl(source).ok);
    const uint16_t id = ParticleGpu::BuildPermutation(stack.PermutationKey(), source, error, nullptr);
    EXPECT_NE(id, kNoParticlePermutation) << error;
    return *ParticleGpu::GetPermutation(id);
}

ParticleStack LifeAndAgeStack() {
    ParticleStack s;
    s.Clear();
    s.AddCustomModule(kLifeBody, 0);
    s.AddModule(ParticleModuleCatalog::Find("AgeAndKill"));
    return s;
}

void Emit(ParticlePermutation& perm, uint32_t slot, const Frame& f) {
    ParticlePool& pool = *ParticleGpu::GetPool(slot);
    GpuCompute::WriteDynamicBuffer(ParticleGpu::FixedKernels().frameCB, &f, sizeof f);
    ComputeKernel& emit = perm.emit;
    ComputeKernel& fixup = perm.emitFixup;
    ParticleGpu::BindPoolKernel(slot, pool.aliveParity, pool, emit, true, true, nullptr, nullptr);
    emit.Dispatch((f.spawn + 63) / 64, 1, 1);
    ParticleGpu::BindPoolKernel(slot, pool.aliveParity, pool, fixup, true, true, nullptr, nullptr);
    fixup.Dispatch(1, 1, 1);
}

TEST_F(ParticleEffectKernelsGpu, EmitTakesDeadIndicesInOrderAndSeedsEachBirth) {
    ASSERT_TRUE(ParticleGpu::CreateKernels());
    ParticlePermutation& perm = Build(LifeAndAgeStack());
    struct Case {
        uint32_t spawn, taken;
    };
    for (const Case c : {Case{100, 100}, Case{2000, 1024}, Case{0, 0}}) {
        SCOPED_TRACE(c.spawn);
        const int32_t slot = ParticleGpu::AcquirePool(1024, false);
        ASSERT_GE(slot, 0);
        const Frame f = {{1.0f, -2.0f, 3.5f}, kDt, c.spawn, 1024, 77, 5, 1, {0, 0, 0}};
        Emit(perm, uint32_t(slot), f);
        ParticlePool& pool = *ParticleGpu::GetPool(uint32_t(slot));
        EXPECT_EQ(Words(pool.Counters, 10),
                  (std::vector<uint32_t>{c.taken, 1024 - c.taken, c.taken, 0, c.spawn - c.taken, 0, 0, 0, 0, 0}));
        EXPECT_EQ(Words(pool.DispatchArgs, 4), (std::vector<uint32_t>{(c.taken + 63) / 64, 1, 1, 0}));
        const std::vector<uint32_t> in = Words(pool.Alive[0], 1024);
        for (uint32_t i = 0; i < c.taken; ++i) ASSERT_EQ(in[i], i) << "in-list position " << i;
        const std::vector<uint32_t> pos = Words(pool.StatePos, 1024 * 3), vel = Words(pool.StateVel, 1024 * 3),
                                    misc = Words(pool.StateMisc, 1024 * 6);
        for (uint32_t i = 0; i < c.taken; ++i) {
            uint32_t rs = T::Hash32(f.seed ^ T::Hash32(f.base + i));
            const float life = 0.25f * float(1 + T::RandU32(rs) % 5);
            const uint32_t want[6] = {Bits(life), 0, Bits(0.1f), Bits(0.1f), 0xFFFFFFFFu, 1u << 16};
            for (int w = 0; w < 6; ++w) ASSERT_EQ(misc[i * 6 + w], want[w]) << "particle " << i << " word " << w;
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(pos[i * 3 + k], Bits(f.emitter[k])) << i;
                ASSERT_EQ(vel[i * 3 + k], 0u) << i;
            }
        }
        ParticleGpu::ReleasePool(uint32_t(slot));
    }
}

TEST_F(ParticleEffectKernelsGpu, SimulateKillsAsTheCpuModelDoes) {
    ASSERT_TRUE(ParticleGpu::CreateKernels());
    ParticlePermutation& perm = Build(LifeAndAgeStack());
    const int32_t slot = ParticleGpu::AcquirePool(1024, false);
    ASSERT_GE(slot, 0);
    const Frame f = {{0, 0, 0}, kDt, 300, 1024, 9, 0, 1, {0, 0, 0}};
    Emit(perm, uint32_t(slot), f);
    ParticlePool& pool = *ParticleGpu::GetPool(uint32_t(slot));
    std::vector<uint32_t> steps(300);  // steps each particle lives
    for (uint32_t i = 0; i < 300; ++i) {
        uint32_t rs = T::Hash32(f.seed ^ T::Hash32(f.base + i));
        steps[i] = 1 + T::RandU32(rs) % 5;
    }
    // One step of simulate over the births (no compaction between, so the in list stays).
    ComputeKernel& simulate = perm.simulate;
    ParticleGpu::BindPoolKernel(uint32_t(slot), 0, pool, simulate, true, true, nullptr, nullptr);
    simulate.DispatchIndirect(pool.DispatchArgs, 0);
    std::vector<uint32_t> died;
    for (uint32_t i = 0; i < 300; ++i)
        if (steps[i] == 1) died.push_back(i);
    ASSERT_GT(died.size(), 20u);
    const std::vector<uint32_t> counters = Words(pool.Counters, 10);
    EXPECT_EQ(counters[0], 300u);
    EXPECT_EQ(counters[1], 724u + died.size());
    EXPECT_EQ(counters[5], died.size());
    const std::vector<uint32_t> flags = Words(pool.AliveFlags, 300);
    for (uint32_t j = 0; j < 300; ++j) ASSERT_EQ(flags[j], steps[j] > 1 ? 1u : 0u) << j;
    std::vector<uint32_t> dead = Words(pool.DeadList, 1024);
    std::vector<uint32_t> pushed(dead.begin() + 724, dead.begin() + 724 + died.size());
    std::sort(pushed.begin(), pushed.end());
    EXPECT_EQ(pushed, died);
    const std::vector<uint32_t> misc = Words(pool.StateMisc, 300 * 6);
    for (uint32_t i = 0; i < 300; ++i) {
        ASSERT_EQ(misc[i * 6 + 1], Bits(kDt)) << "age after one step";
        ASSERT_EQ(misc[i * 6 + 5] >> 16, steps[i] > 1 ? 1u : 0u) << i;
    }
    // The live list plus the dead list still name every particle once.
    std::vector<uint32_t> all(dead.begin(), dead.begin() + counters[1]);
    const std::vector<uint32_t> in = Words(pool.Alive[0], 300);
    for (uint32_t j = 0; j < 300; ++j)
        if (flags[j]) all.push_back(in[j]);
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 1024u);
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(all[i], i);
}

float F(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// Within 1e-5 of the value's size (at least 1, so that components near zero compare
// absolutely): lavapipe may fuse multiply-adds.
bool Near(float got, float want) { return std::fabs(got - want) <= 1e-5f * std::max(1.0f, std::fabs(want)); }

TEST_F(ParticleEffectKernelsGpu, DefaultStackBirthsEqualTheCpuModel) {
    ASSERT_TRUE(ParticleGpu::CreateKernels());
    ParticleStack stack;  // the default stack
    ParticlePermutation& perm = Build(stack);
    std::array<uint8_t, 3> flags{};
    std::vector<float> block;
    stack.FillParamBlock(flags, block);
    ASSERT_EQ(block.size(), 128u);
    GpuCompute::WriteDynamicBuffer(ParticleGpu::FixedKernels().paramCB, block.data(), 512);
    const int32_t slot = ParticleGpu::AcquirePool(4096, false);
    ASSERT_GE(slot, 0);
    const Frame f = {{10.0f, 20.0f, -5.0f}, kDt, 3000, 4096, 0xC0FFEE, 1234, 1, {0, 0, 0}};
    Emit(perm, uint32_t(slot), f);
    ParticlePool& pool = *ParticleGpu::GetPool(uint32_t(slot));
    const std::vector<uint32_t> pos = Words(pool.StatePos, 3000 * 3), vel = Words(pool.StateVel, 3000 * 3),
                                misc = Words(pool.StateMisc, 3000 * 6);
    uint32_t far = 0;
    for (uint32_t i = 0; i < 3000; ++i) {
        SCOPED_TRACE(i);
        // SpawnSphere (radius 1), InitVelocityCone (+Y, 0.3 rad, 4 .. 6), InitLife (1 .. 2),
        // InitSize (0.1 .. 0.2, aspect 1), InitRotationRandom: the default stack's births.
        uint32_t rs = T::Hash32(f.seed ^ T::Hash32(f.base + i));
        const T::Float3 dir = T::RandUnitSphere(rs);
        const float wantPos[3] = {f.emitter[0] + dir.x, f.emitter[1] + dir.y, f.emitter[2] + dir.z};
        const T::Float3 cone = T::ConeDir(rs, {0.0f, 1.0f, 0.0f}, 0.3f);
        const float speed = T::RandRange(rs, 4.0f, 6.0f);
        const float wantVel[3] = {cone.x * speed, cone.y * speed, cone.z * speed};
        const float life = T::RandRange(rs, 1.0f, 2.0f);
        const float size = T::RandRange(rs, 0.1f, 0.2f);
        const uint32_t rot = T::RandBam(rs);
        const uint32_t p = i;  // births take particle indices in order
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(Near(F(pos[p * 3 + k]), wantPos[k])) << k << ": " << F(pos[p * 3 + k]) << " vs " << wantPos[k];
            ASSERT_TRUE(Near(F(vel[p * 3 + k]), wantVel[k])) << k << ": " << F(vel[p * 3 + k]) << " vs " << wantVel[k];
        }
        ASSERT_TRUE(Near(F(misc[p * 6 + 0]), life));
        ASSERT_EQ(misc[p * 6 + 1], 0u);
        ASSERT_TRUE(Near(F(misc[p * 6 + 2]), size));
        ASSERT_TRUE(Near(F(misc[p * 6 + 3]), size));
        ASSERT_EQ(misc[p * 6 + 4], 0xFFFFFFFFu);
        ASSERT_EQ(misc[p * 6 + 5], rot | (1u << 16));
        far += std::fabs(wantVel[1]) > 3.0f;
    }
    EXPECT_GT(far, 2900u) << "the cone points up";
}

TEST_F(ParticleEffectKernelsGpu, EveryCatalogueModuleAloneBuildsAPermutation) {
    ASSERT_TRUE(ParticleGpu::CreateKernels());
    for (uint16_t type = 0; type < ParticleModuleCatalog::kCount; ++type) {
        SCOPED_TRACE(ParticleModuleCatalog::Table()[type].name);
        ParticleStack s;
        s.Clear();
        s.AddModule(type);
        std::string source, error;
        ASSERT_TRUE(s.GenerateHlsl(source).ok);
        EXPECT_NE(ParticleGpu::BuildPermutation(s.PermutationKey(), source, error, nullptr), kNoParticlePermutation)
            << error;
    }
    EXPECT_EQ(ParticleGpu::Detail::PermutationTable().size(), size_t(ParticleModuleCatalog::kCount));
}

}  // namespace
