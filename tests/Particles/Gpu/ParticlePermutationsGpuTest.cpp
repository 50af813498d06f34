// Effect kernel permutations on lavapipe: a key compiles once, ids and kernel names follow
// the table, a full table refuses only new keys, a failed build stores nothing and is
// tried again, the cooked path is refused by this renderer, and table moves and resets
// empty the binding cache.
#include <string>

#include "Particles/ParticlePermutations.h"
#include "Particles/ParticleStack.h"
#include "Particles/ParticleStackText.h"
#include "Support/EngineTestSupport.h"
#include "graphics/GpuTestFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;

namespace {

// The suite's release hook. Permutations and pools go before the shared kernels.
void ParticlePermutationsGpuReleaseAll() {
    ParticleGpu::ResetPermutations();
    ParticleGpu::ReleasePools();
    ParticleGpu::Detail::ReleaseKernels();
}

// Empties the permutation table and the pools after each test. The tests rely on it, since they
// expect the first permutation they build to get id 0.
class ParticlePermutationsGpu : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() { StartDevice(&ParticlePermutationsGpuReleaseAll); }
    static void TearDownTestSuite() { StopDevice(); }
    void TearDown() override {
        ParticleGpu::ResetPermutations();
        ParticleGpu::ReleasePools();
        QvGpuTest::GpuFixture::TearDown();
    }
};

// The name does not enter the permutation key: stacks named "a" and "b" must give equal keys.
ParticleStack DefaultStack(const char* name) {
    ParticleStack s;
    s.InitDefault(name);
    return s;
}

// Uses EXPECT because gtest's ASSERT cannot be used in a function that returns a value; after a
// failed generation the caller still gets whatever text was written.
std::string Source(const ParticleStack& s) {
    std::string source;
    EXPECT_TRUE(s.GenerateHlsl(source).ok);
    return source;
}

// Builds one key from two stacks and another key from a third. A build is three compiles, one each
// for emit, emit fixup and simulate, so the compile counter tells a table hit from real work.
TEST_F(ParticlePermutationsGpu, OneKeyCompilesOnceAndNamesItsKernels) {
    const ParticleStack a = DefaultStack("a"), b = DefaultStack("b");
    ASSERT_EQ(a.PermutationKey(), b.PermutationKey());
    // Filled beforehand to show that a successful build clears the caller's error text.
    std::string error = "stale";
    const uint64_t c0 = ParticleGpu::Detail::SourceCompiles();
    // The null last argument means there is no cooked permutation, so the kernels are compiled
    // from the source passed in.
    const uint16_t first = ParticleGpu::BuildPermutation(a.PermutationKey(), Source(a), error, nullptr);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(error, "");
    const uint16_t second = ParticleGpu::BuildPermutation(b.PermutationKey(), Source(b), error, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(ParticleGpu::Detail::SourceCompiles(), c0 + 3) << "three stages, compiled once";

    ParticleStack other = DefaultStack("c");
    other.AddModule(other.types[0]);
    // The key is taken as given and not worked out from the source: 1234 is stored and then
    // appears in the kernel names.
    const uint16_t third = ParticleGpu::BuildPermutation(1234, Source(other), error, nullptr);
    ASSERT_EQ(third, 1) << error;
    const ParticlePermutation* p = ParticleGpu::GetPermutation(third);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->ready);
    EXPECT_EQ(p->key, 1234u);
    EXPECT_STREQ(p->emit.pipeline->GetDesc().Name, "Particle_1234_Emit_CSPSO");
    EXPECT_STREQ(p->emitFixup.pipeline->GetDesc().Name, "Particle_1234_EmitFixup_CSPSO");
    EXPECT_STREQ(p->simulate.pipeline->GetDesc().Name, "Particle_1234_Simulate_CSPSO");
    // Two permutations hold ids 0 and 1, so 2 is the first id out of range.
    EXPECT_EQ(ParticleGpu::GetPermutation(2), nullptr);
}

// Fills the table without compiling, then checks that a known key is still found while a new one
// is refused.
TEST_F(ParticlePermutationsGpu, FullTableRefusesOnlyNewKeys) {
    const ParticleStack s = DefaultStack("full");
    std::string error;
    ASSERT_EQ(ParticleGpu::BuildPermutation(7, Source(s), error, nullptr), 0);
    // Entry 0 already holds key 7, and the helper stops at the limit even though the count asked
    // for would go one past it. The fillers take keys from 1000000 upwards, starting at id 1.
    ParticleGpu::Detail::AppendUncompiledPermutations(kParticlePermutationLimit, 1000000);
    ASSERT_EQ(ParticleGpu::Detail::PermutationTable().size(), kParticlePermutationLimit);
    // Taken after the one real build. The refusal and the two hits below must leave it unchanged,
    // so both the lookup and the full check come before any compile.
    const uint64_t c0 = ParticleGpu::Detail::SourceCompiles();
    EXPECT_EQ(ParticleGpu::BuildPermutation(8, Source(s), error, nullptr), kNoParticlePermutation);
    EXPECT_EQ(error, "particle permutation table is full");
    EXPECT_EQ(ParticleGpu::BuildPermutation(7, Source(s), error, nullptr), 0);
    EXPECT_EQ(error, "");
    // Filler key 1000000 + n has id n + 1, so 1000000 + 65533 is id 65534. The empty source does
    // no harm because a key that is found is not compiled.
    EXPECT_EQ(ParticleGpu::BuildPermutation(1000000 + 65533, "", error, nullptr), 65534);
    EXPECT_EQ(ParticleGpu::Detail::SourceCompiles(), c0);
}

// Covers three ways a build can fail: a Custom module that does not compile, cooked stages this
// renderer cannot load, and an include that cannot be found.
TEST_F(ParticlePermutationsGpu, FailedBuildsStoreNothingAndAreTriedAgain) {
    ParticleStack bad = DefaultStack("bad");
    // Generating the source still succeeds, as Source expects; the undeclared name comes to light
    // in the compiler.
    bad.AddCustomModule("p.vel += undeclared_thing;", 1);
    const std::string source = Source(bad);
    // The second attempt must compile again and fail the same way, which shows that the failure
    // was not remembered under the key.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        std::string error;
        // Starts at 0, which is a valid id, so the value checked below must come from the call.
        uint16_t id = 0;
        const uint64_t c0 = ParticleGpu::Detail::SourceCompiles();
        const std::string log = QvTest::CaptureLog(
            [&] { id = ParticleGpu::BuildPermutation(bad.PermutationKey(), source, error, nullptr); });
        EXPECT_EQ(id, kNoParticlePermutation);
        EXPECT_EQ(error, "generated particle kernel failed to compile (check the module stack's Custom modules)");
        EXPECT_NE(log.find("undeclared_thing"), std::string::npos) << "the compiler's own lines: " << log;
        // The count rises by 3 although the build fails, so a failing stage does not stop the
        // others from being tried.
        EXPECT_EQ(ParticleGpu::Detail::SourceCompiles(), c0 + 3);
        EXPECT_TRUE(ParticleGpu::Detail::PermutationTable().empty());
    }

    // Passing a cooked permutation selects the other path: the source is empty and the three WGSL
    // stages are used instead. A Vulkan build refuses them, starting with the emit stage.
    CookedPermutation cooked;
    cooked.key = 99;
    cooked.stages = {"@compute fn a() {}", "@compute fn b() {}", "@compute fn c() {}"};
    std::string error;
    uint16_t id = 0;
    const std::string log = QvTest::CaptureLog([&] { id = ParticleGpu::BuildPermutation(99, "", error, &cooked); });
    EXPECT_EQ(id, kNoParticlePermutation);
    EXPECT_EQ(error, "cooked particle kernel failed to load (the .qvpk parsed, but the backend rejected its WGSL -- "
                     "re-cook with --cook-particles)");
    EXPECT_NE(log.find("[GpuCompute] cannot create compute kernel 'Particle_99_Emit' from WGSL: this build targets "
                       "Vulkan, not WebGPU"),
              std::string::npos)
        << log;
    EXPECT_TRUE(ParticleGpu::Detail::PermutationTable().empty());

    // A missing include stays in the source, and the compiler names it.
    std::string missing;
    const std::string log2 = QvTest::CaptureLog([&] {
        ParticleGpu::BuildPermutation(5, "#include \"NoSuchParticleFile.hlsli\"\n" + Source(DefaultStack("m")),
                                      missing, nullptr);
    });
    EXPECT_EQ(missing, "generated particle kernel failed to compile (check the module stack's Custom modules)");
    EXPECT_NE(log2.find("NoSuchParticleFile.hlsli"), std::string::npos) << log2;
}

// The binding cache is keyed by kernel address, and the kernels live inside the table's elements.
// So the cache must be emptied when the vector reallocates and when the table is reset, and must
// be kept when an append fits in place.
TEST_F(ParticlePermutationsGpu, TableMovesAndResetsEmptyTheBindingCache) {
    const ParticleStack s = DefaultStack("move");
    const std::string source = Source(s);
    std::string error;
    ASSERT_EQ(ParticleGpu::BuildPermutation(1, source, error, nullptr), 0) << error;
    const int32_t slot = ParticleGpu::AcquirePool(1024, false);
    ASSERT_GE(slot, 0);
    ParticlePool& pool = *ParticleGpu::GetPool(uint32_t(slot));
    ParticlePermutation* p = ParticleGpu::GetPermutation(0);
    // Puts one entry in the cache, keyed by the simulate kernel of permutation 0.
    ParticleGpu::BindPoolKernel(uint32_t(slot), 0, pool, p->simulate, true, true, nullptr, nullptr);
    ASSERT_EQ(ParticleGpu::BindingCache().size(), 1u);

    // Fill to the storage's end, so that the next append moves it; an append that does not
    // move it keeps the cache.
    const std::vector<ParticlePermutation>& table = ParticleGpu::Detail::PermutationTable();
    // How far the first append grew the storage depends on the standard library. With a capacity
    // of 1 the table is already full; with 4, three fillers are added under keys 500 to 502.
    if (table.size() < table.capacity()) {
        ParticleGpu::Detail::AppendUncompiledPermutations(table.capacity() - table.size(), 500);
        EXPECT_EQ(ParticleGpu::BindingCache().size(), 1u);
    }
    ASSERT_EQ(table.size(), table.capacity());
    const size_t next = table.size();
    // With size equal to capacity, this append has to reallocate. The added comment line makes the
    // source differ, but it is the new key 2 that causes a new entry.
    ASSERT_EQ(ParticleGpu::BuildPermutation(2, source + "\n// another\n", error, nullptr), next) << error;
    EXPECT_TRUE(ParticleGpu::BindingCache().empty()) << "cache keys are kernel addresses, which moved";

    // Permutation 0 is looked up again because `p` points into the storage that was just replaced.
    ParticleGpu::BindPoolKernel(uint32_t(slot), 0, pool, ParticleGpu::GetPermutation(0)->simulate, true, true, nullptr,
                                nullptr);
    ASSERT_FALSE(ParticleGpu::BindingCache().empty());
    ParticleGpu::ResetPermutations();
    EXPECT_TRUE(ParticleGpu::BindingCache().empty());
    EXPECT_TRUE(ParticleGpu::Detail::PermutationTable().empty());
    const uint64_t c0 = ParticleGpu::Detail::SourceCompiles();
    // Key 1 compiles afresh and gets id 0. Had its old mapping survived the reset, the call would
    // have returned an id into an empty table without compiling.
    EXPECT_EQ(ParticleGpu::BuildPermutation(1, source, error, nullptr), 0) << "the key map was emptied too";
    EXPECT_EQ(ParticleGpu::Detail::SourceCompiles(), c0 + 3);
}

}  // namespace
