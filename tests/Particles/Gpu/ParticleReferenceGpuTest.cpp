// Generated particle kernels on lavapipe against the CPU reference simulation (the module
// twins of ParticleModuleTwin.h over the same frame constants and parameter block): each
// catalogue module alone over a few steps, then 240 steps of a whole stack under and over
// its pool's capacity with both compactions and with the depth sort. Integer words are
// compared exactly, floats within 1e-4 relative (lavapipe may fuse multiply-adds and has
// its own exp), packed colours within one step a channel.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "Particles/ParticleModuleCatalog.h"
#include "Particles/ParticleModuleTwin.h"
#include "Particles/ParticlePermutations.h"
#include "Particles/ParticlePool.h"
#include "Particles/ParticleStack.h"
#include "Particles/ParticleStackText.h"
#include "Particles/ParticleStep.h"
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

class ParticleReferenceGpu : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() { StartDevice(&ReleaseAll); }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        ASSERT_TRUE(ParticleGpu::CreateKernels());
    }
    void TearDown() override {
        ParticleGpu::BindingCache().clear();
        ParticleGpu::ResetPermutations();
        ParticleGpu::ReleasePools();
        QvGpuTest::GpuFixture::TearDown();
    }
};

constexpr float kDt = 1.0f / 64.0f;

std::vector<uint32_t> AsWords(const std::vector<uint8_t>& raw) {
    std::vector<uint32_t> w(raw.size() / 4);
    std::memcpy(w.data(), raw.data(), w.size() * 4);
    return w;
}

// A pool after a step, every buffer a check reads taken in one read-back: the counters, the
// live list the next step reads, the dead list and the three state streams, whole.
struct PoolWords {
    std::vector<uint32_t> counters, alive, dead, pos, vel, misc;
};
PoolWords ReadPool(const ParticlePool& pool, uint32_t counters) {
    const uint64_t c = pool.capacity;
    const std::vector<std::vector<uint8_t>> raw = QvGfxTest::ReadBufferRanges({{pool.Counters, 0, uint64_t(counters) * 4},
                                                                               {pool.Alive[pool.aliveParity & 1], 0, c * 4},
                                                                               {pool.DeadList, 0, c * 4},
                                                                               {pool.StatePos, 0, c * 12},
                                                                               {pool.StateVel, 0, c * 12},
                                                                               {pool.StateMisc, 0, c * 24}});
    PoolWords w;
    w.counters = AsWords(raw[0]);
    w.alive = AsWords(raw[1]);
    w.dead = AsWords(raw[2]);
    w.pos = AsWords(raw[3]);
    w.vel = AsWords(raw[4]);
    w.misc = AsWords(raw[5]);
    EXPECT_EQ(w.counters.size(), counters) << "read-back failed";
    return w;
}

float F(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

bool Near(float got, float want) { return std::fabs(got - want) <= 1e-4f * std::max(1.0f, std::fabs(want)); }

// The first `live` particles of a pool's live list, in its order.
std::vector<T::Particle> LiveStates(const PoolWords& w, uint32_t live) {
    std::vector<T::Particle> out;
    if (w.alive.size() < live) {
        ADD_FAILURE() << "the live list holds " << w.alive.size() << " entries, not " << live;
        return out;
    }
    for (uint32_t k = 0; k < live; ++k) {
        const uint32_t i = w.alive[k];
        if (size_t(i) * 6 + 6 > w.misc.size()) {
            ADD_FAILURE() << "live entry " << k << " names particle " << i << " past the pool";
            return out;
        }
        T::Particle p;
        p.pos = {F(w.pos[i * 3]), F(w.pos[i * 3 + 1]), F(w.pos[i * 3 + 2])};
        p.vel = {F(w.vel[i * 3]), F(w.vel[i * 3 + 1]), F(w.vel[i * 3 + 2])};
        p.life = F(w.misc[i * 6]);
        p.age = F(w.misc[i * 6 + 1]);
        p.size[0] = F(w.misc[i * 6 + 2]);
        p.size[1] = F(w.misc[i * 6 + 3]);
        p.colour = w.misc[i * 6 + 4];
        p.rot = w.misc[i * 6 + 5] & 0xFFFFu;
        p.flags = w.misc[i * 6 + 5] >> 16;
        out.push_back(p);
    }
    return out;
}

// Empty when equal, else the first difference.
std::string Differ(const T::Particle& got, const T::Particle& want) {
    const float g[] = {got.pos.x, got.pos.y, got.pos.z, got.vel.x, got.vel.y, got.vel.z,
                       got.life,  got.age,   got.size[0], got.size[1]};
    const float w[] = {want.pos.x, want.pos.y, want.pos.z, want.vel.x, want.vel.y, want.vel.z,
                       want.life,  want.age,   want.size[0], want.size[1]};
    static const char* names[] = {"pos.x", "pos.y", "pos.z", "vel.x", "vel.y", "vel.z", "life", "age", "size.x", "size.y"};
    for (int k = 0; k < 10; ++k)
        if (!Near(g[k], w[k])) return std::string(names[k]) + " " + std::to_string(g[k]) + " vs " + std::to_string(w[k]);
    for (int c = 0; c < 4; ++c) {
        const int a = int((got.colour >> (8 * c)) & 0xFF), b = int((want.colour >> (8 * c)) & 0xFF);
        if (std::abs(a - b) > 1) return "colour channel " + std::to_string(c) + " " + std::to_string(a) + " vs " + std::to_string(b);
    }
    if (got.rot != want.rot) return "rot " + std::to_string(got.rot) + " vs " + std::to_string(want.rot);
    if (got.flags != want.flags) return "flags " + std::to_string(got.flags) + " vs " + std::to_string(want.flags);
    return "";
}

// Equal as multisets: both sorted by age (a whole number of steps, so exact) and then x,
// each read-back state matched to an unmatched model state a few places either side (x
// may differ in its last bits between two close particles).
std::string DifferAsSets(std::vector<T::Particle> got, std::vector<T::Particle> want) {
    if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
    const auto order = [](const T::Particle& a, const T::Particle& b) {
        return a.age != b.age ? a.age < b.age : a.pos.x < b.pos.x;
    };
    std::sort(got.begin(), got.end(), order);
    std::sort(want.begin(), want.end(), order);
    std::vector<bool> used(want.size(), false);
    for (size_t i = 0; i < got.size(); ++i) {
        bool found = false;
        for (size_t j = i > 8 ? i - 8 : 0; j < std::min(want.size(), i + 9) && !found; ++j)
            if (!used[j] && Differ(got[i], want[j]).empty()) used[j] = found = true;
        if (!found) return "state " + std::to_string(i) + ": " + Differ(got[i], want[i]);
    }
    return "";
}

uint16_t Build(ParticleStack& stack) {
    std::string source, error;
    EXPECT_TRUE(stack.GenerateHlsl(source).ok);
    const uint16_t id = ParticleGpu::BuildPermutation(stack.PermutationKey(), source, error, nullptr);
    EXPECT_NE(id, kNoParticlePermutation) << error;
    return id;
}

std::vector<uint32_t> ParamWords(const T::TwinStack& twin) {
    std::vector<uint32_t> w(128, 0);
    std::memcpy(w.data(), twin.block.data(), std::min<size_t>(twin.block.size(), 128) * 4);
    return w;
}

ParticleStack StackOf(const std::string& modules, const char* blend) {
    ParticleStack s;
    const std::string text = std::string("//!qvparticle v1\n//! system name=Ref capacity=4096 blend=") + blend +
                             " sort=0 mesh= texture=\n" + modules;
    EXPECT_TRUE(s.LoadText(text)) << text;
    return s;
}

// Each catalogue module after a spawn that scatters positions and velocities (so that
// FloorBounce, VelocityClamp and the forces have work), four steps of 300 births then
// none, ordered: the read-back live states in list order equal the reference's.
TEST_F(ParticleReferenceGpu, EachModuleStepsAsItsTwin) {
    const auto& table = ParticleModuleCatalog::Table();
    for (uint16_t type = 0; type < ParticleModuleCatalog::kCount; ++type) {
        const ParticleModuleType& m = table[type];
        SCOPED_TRACE(std::string(m.name));
        const bool spawn = m.region == ParticleModuleRegion::Spawn;
        std::string spawnRegion =
            "    //! module 1 SpawnBox p=3,3,3\n    //! module 2 InitVelocityRandom p=1,30\n"
            "    //! module 3 InitLife p=0.02,0.2\n    //! module 4 InitColour p=0.8,0.6,0.4,0.9\n";
        std::string updateRegion;
        std::string line = "    //! module 5 " + std::string(m.name);
        // Non-default values where the defaults would leave nothing to see at these scales.
        if (m.name == "VelocityClamp") line += " p=5";
        if (m.name == "InitLife") line += " p=0.02,0.1";
        if (m.name == "AttractPoint") line += " p=1,2,-1,40";
        if (m.name == "SpawnOrbitRing") line += " p=0,1,0,2,4,0.5,30";
        if (m.name == "CentralGravity") line += " p=0,1,0,300,0.5";
        line += "\n";
        (spawn ? spawnRegion : updateRegion) += line;
        if (m.name != "AgeAndKill") updateRegion += "    //! module 6 AgeAndKill\n";
        ParticleStack stack = StackOf("//! region spawn\n" + spawnRegion + "//! endregion\n//! region update\n" +
                                          updateRegion + "//! endregion\n",
                                      "AlphaBlend");
        const uint16_t perm = Build(stack);
        T::TwinStack twin(stack);
        ASSERT_TRUE(twin.supported);
        const std::vector<uint32_t> params = ParamWords(twin);
        const int32_t slot = ParticleGpu::AcquirePool(1024, false);
        ASSERT_GE(slot, 0);
        ParticlePool& pool = *ParticleGpu::GetPool(uint32_t(slot));
        T::ReferenceStep ref{twin, 1024, {}};
        for (uint32_t step = 0; step < 4; ++step) {
            SCOPED_TRACE(step);
            ParticleFrameConstants f;
            f.emitter[0] = 0.5f, f.emitter[1] = -0.25f, f.emitter[2] = 2.0f;
            f.dt = kDt * float(1 + step);
            f.spawnCount = step < 2 ? 300 : 0;
            f.capacity = 1024;
            f.seed = 0x5EED + type;
            f.spawnBase = step * 300;
            f.effectId = 1;
            ASSERT_TRUE(ParticleGpu::SimulatePool(perm, uint32_t(slot), f, params.data(), true, {}));
            ref.Step(f, nullptr);
            ASSERT_TRUE(twin.supported);
            const PoolWords read = ReadPool(pool, 6);
            ASSERT_EQ(read.counters.size(), 6u);
            const std::vector<uint32_t>& w = read.counters;
            ASSERT_EQ(w[0], ref.live.size());
            const std::vector<T::Particle> got = LiveStates(read, w[0]);
            for (size_t i = 0; i < got.size(); ++i) {
                const std::string d = Differ(got[i], ref.live[i]);
                ASSERT_EQ(d, "") << "live entry " << i;
            }
        }
        ASSERT_GT(ref.died, 0u) << "the short lives end inside the four steps";
        ParticleGpu::ReleasePool(uint32_t(slot));
    }
}

}  // namespace

namespace {

// 240 steps of 1/64 s of the stack below at a rate of 3,000 or 8,000 a second (the second
// exhausts the 4096 pool within a second of whole-second lives), AlphaBlend with ordered
// compaction, Additive with atomic compaction, and ordered with the depth sort from a
// camera that moves every step. After every step the counters and the two lists are
// checked, and the live states against the reference: in list order where the order is
// the model's, as a multiset otherwise (the atomic order is the GPU's threads'; the sorted
// order is also checked back to front on the read-back positions).
TEST_F(ParticleReferenceGpu, TwoHundredFortyStepsFollowTheReference) {
    const std::string modules =
        "//! region spawn\n    //! module 1 SpawnSphere p=0,0.5,0,1\n"
        "    //! module 2 InitVelocityCone p=0,1,0,0.4,2,5\n    //! module 3 InitLife p=1,1\n"
        "//! endregion\n//! region update\n    //! module 4 Gravity p=0,-9.81,0\n    //! module 5 Drag p=0.5\n"
        "    //! module 6 Integrate\n    //! module 7 AgeAndKill\n"
        "    //! module 8 ColourOverLife p=1,0.85,0.35,1,0.6,0.05,0,0\n//! endregion\n";
    struct Case {
        const char* name;
        float rate;
        const char* blend;
        bool ordered, sort;
    };
    for (const Case c : {Case{"3000/s alpha ordered", 3000, "AlphaBlend", true, false},
                         Case{"3000/s additive atomic", 3000, "Additive", false, false},
                         Case{"8000/s alpha ordered", 8000, "AlphaBlend", true, false},
                         Case{"8000/s additive atomic", 8000, "Additive", false, false},
                         Case{"3000/s alpha ordered, depth sorted", 3000, "AlphaBlend", true, true}}) {
        SCOPED_TRACE(c.name);
        ParticleStack stack = StackOf(modules, c.blend);
        const uint16_t perm = Build(stack);
        T::TwinStack twin(stack);
        ASSERT_TRUE(twin.supported);
        const std::vector<uint32_t> params = ParamWords(twin);
        const int32_t slot = ParticleGpu::AcquirePool(4096, c.sort);
        ASSERT_GE(slot, 0);
        ParticlePool& pool = *ParticleGpu::GetPool(uint32_t(slot));
        T::ReferenceStep ref{twin, 4096, {}};
        float accum = 0.0f;
        uint32_t base = 0, peak = 0, steps = 0;
        for (uint32_t step = 0; step < 240; ++step) {
            SCOPED_TRACE(step);
            accum += c.rate * kDt;
            const uint32_t spawn = uint32_t(accum);
            accum -= float(spawn);
            ParticleFrameConstants f;
            f.emitter[0] = 1.0f, f.emitter[1] = 2.0f, f.emitter[2] = -3.0f;
            f.dt = kDt;
            f.spawnCount = spawn;
            f.capacity = 4096;
            f.seed = 0xF1AE;
            f.spawnBase = base;
            f.effectId = 1;
            ParticleSortRequest sort;
            sort.depthSort = c.sort ? 1 : 0;
            sort.camera[0] = -6.0f + 0.05f * float(step);
            sort.camera[1] = 1.0f;
            sort.camera[2] = 8.0f - 0.1f * float(step);
            ASSERT_TRUE(ParticleGpu::SimulatePool(perm, uint32_t(slot), f, params.data(), c.ordered, sort));
            ref.Step(f, c.sort ? &sort : nullptr);
            base += spawn;
            ASSERT_TRUE(twin.supported);

            const PoolWords read = ReadPool(pool, 7);
            ASSERT_EQ(read.counters.size(), 7u);
            const std::vector<uint32_t>& w = read.counters;
            ASSERT_EQ(w[0] + w[1], 4096u);
            ASSERT_EQ(w[0], ref.live.size());
            ASSERT_EQ(w[2], ref.born);
            ASSERT_EQ(w[4], ref.refused);
            ASSERT_EQ(w[5], ref.died);
            ASSERT_EQ(read.alive.size(), 4096u);
            ASSERT_EQ(read.dead.size(), 4096u);
            std::vector<uint32_t> all(read.alive.begin(), read.alive.begin() + w[0]);
            all.insert(all.end(), read.dead.begin(), read.dead.begin() + w[1]);
            std::sort(all.begin(), all.end());
            for (uint32_t j = 0; j < 4096; ++j) ASSERT_EQ(all[j], j) << "live and dead lists are a permutation";

            const std::vector<T::Particle> got = LiveStates(read, w[0]);
            if (c.ordered && !c.sort) {
                for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(Differ(got[i], ref.live[i]), "") << "live entry " << i;
            } else {
                ASSERT_EQ(DifferAsSets(got, ref.live), "");
            }
            if (c.sort) {
                uint32_t previous = 0;
                for (size_t i = 0; i < got.size(); ++i) {
                    const float dx = got[i].pos.x - sort.camera[0], dy = got[i].pos.y - sort.camera[1],
                                dz = got[i].pos.z - sort.camera[2];
                    const uint32_t key = 0xFFFFFFFFu - Bits(dx * dx + dy * dy + dz * dz);
                    ASSERT_GE(key, previous) << "live entry " << i << " is nearer than the one after it";
                    previous = key;
                }
            }
            peak = std::max(peak, w[0]);
            ++steps;
        }
        EXPECT_EQ(steps, 240u);
        if (c.rate > 4096) {
            EXPECT_EQ(peak, 4096u) << "the pool is exhausted";
            EXPECT_GT(ref.refused, 0u);
        } else {
            // About a second's births live at once (those of the last 63 steps).
            EXPECT_GT(peak, 2900u);
            EXPECT_LE(peak, 3000u);
            EXPECT_EQ(ref.refused, 0u);
            EXPECT_GT(ref.died, 5000u) << "whole-second lives end from the 64th step on";
        }
        ParticleGpu::ReleasePool(uint32_t(slot));
    }
}

}  // namespace
