// The particle effects registry over ".qvparticle" assets in a catalogue booted from the
// test's folder, with kernels built on lavapipe.
#include <filesystem>
#include <string>

#include "Assets/Catalogue.h"
#include "Particles/CookedKernelPack.h"
#include "Particles/ParticleEffects.h"
#include "Particles/ParticleFixture.h"
#include "Particles/ParticlePermutations.h"
#include "Support/EngineTestSupport.h"
#include "graphics/GpuTestFixture.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

// Loads particle effects by uuid and checks the ids handed out, the cached entries, and the
// default stack used when an asset has no path or cannot be parsed. The tests write asset files
// with uuid sidecars, scan them with Boot(), load them and read the registry entry back by id.
// Effects, permutations, pools and kernels live outside the tests, so this function drops them all
// from the effects down to the kernels. The cooked-kernel path runs in a child process that starts
// and stops its own device.
void ParticleEffectsGpuReleaseAll() {
    ParticleEffects::Clear();
    ParticleGpu::ResetPermutations();
    ParticleGpu::ReleasePools();
    ParticleGpu::Detail::ReleaseKernels();
}

// The system argument is pasted in whole, so it can carry several settings, such as "name=B
// blend=AlphaBlend sort=1". A replaced update body must end with its own newline, or the closing
// marker lands on its last line.
std::string Doc(const std::string& system, const std::string& update = "    //! module 2 Integrate\n") {
    return "//!qvparticle v1\n//! system " + system + "\n//! region spawn\n    //! module 1 SpawnPoint p=1,2,3\n"
           "//! endregion\n//! region update\n" + update + "//! endregion\n";
}

class ParticleEffectsGpu : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() { StartDevice(&ParticleEffectsGpuReleaseAll); }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        AssetsRepository::ClearCatalogue();
    }
    void TearDown() override {
        // Effects go first because each holds a permutationId that refers to the table reset next.
        // The fixed kernels are not released here, only by the suite's release function.
        ParticleEffects::Clear();
        ParticleGpu::ResetPermutations();
        AssetsRepository::ClearCatalogue();
        QvGpuTest::GpuFixture::TearDown();
    }
    // Writes the asset and its sidecar; the catalogue is scanned by Boot().
    static std::string Asset(const std::string& name, uint64_t uuid, const std::string* text) {
        const std::string path = "Assets/fx/" + name;
        fs::create_directories("Assets/fx");
        // A null text writes only the sidecar, which leaves the path free for something else, such
        // as the directory in the folder case.
        if (text) QvTest::WriteWhole(path, *text);
        QvTest::WriteWhole(path + ".mt", "uuid: " + FormatHex(uuid) + "\n");
        return path;
    }
    // Uppercase hex without prefix or padding: 0xF1 gives "F1". Sixteen digits and the terminator
    // are the most a 64-bit value needs, so 32 bytes are enough.
    static std::string FormatHex(uint64_t v) {
        char b[32];
        std::snprintf(b, sizeof b, "%llX", static_cast<unsigned long long>(v));
        return b;
    }
    static void Boot() { AssetsRepository::ScanAssetRoots(true); }
};

TEST_F(ParticleEffectsGpu, OneLoadPerUuidAndDenseIds) {
    const std::string text = Doc("name=Fire");
    const std::string path = Asset("fire.qvparticle", 0xF1, &text);
    Boot();
    // Neither 0x51 nor 0x52 has an asset, yet each takes an id, so the real asset loaded third
    // gets 3.
    EXPECT_EQ(ParticleGpu::LoadEffect(0x51), 1) << "uncatalogued";
    EXPECT_EQ(ParticleGpu::LoadEffect(0x52), 2);
    const int32_t fire = ParticleGpu::LoadEffect(0xF1);
    EXPECT_EQ(fire, 3) << "ids are dense even after failures";
    fs::remove(path);
    EXPECT_EQ(ParticleGpu::LoadEffect(0xF1), 3) << "the file is not read again";
    // The uncatalogued loads left an error behind, so an empty string shows that a later
    // successful load resets it.
    EXPECT_EQ(ParticleEffects::LastError(), "");
    EXPECT_EQ(ParticleEffects::Count(), 3u);
    // Ids run from 1 to Count(), so 0 and 4 are the nearest values outside the range on either
    // side.
    EXPECT_EQ(ParticleEffects::Get(0), nullptr);
    EXPECT_EQ(ParticleEffects::Get(4), nullptr);
    const ParticleEffect* e = ParticleEffects::Get(3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->uuid, 0xF1u);
    EXPECT_TRUE(e->ready);
    EXPECT_EQ(e->failure, "");
    EXPECT_EQ(e->stack->name, "Fire");
    EXPECT_EQ(e->params.size(), 128u);
    EXPECT_EQ(e->changed, 1);
    ASSERT_NE(ParticleGpu::GetPermutation(e->permutationId), nullptr);
    // Comparing keys through the table shows that the effect points at the permutation of its own
    // stack, not just at some valid entry.
    EXPECT_EQ(ParticleGpu::GetPermutation(e->permutationId)->key, e->stack->PermutationKey());

    // After a clear the asset is read afresh (a new text under the same path) and ids start
    // at 1 again.
    QvTest::WriteWhole(path, Doc("name=Again"));
    // Only the effects are dropped. The catalogue still maps the uuid to its path, so the next
    // load works without another Boot().
    ParticleEffects::Clear();
    EXPECT_EQ(ParticleEffects::Count(), 0u);
    EXPECT_EQ(ParticleGpu::LoadEffect(0xF1), 1);
    EXPECT_EQ(ParticleEffects::Get(1)->stack->name, "Again");
}

TEST_F(ParticleEffectsGpu, MissingUuidPathAndBadFilesRunTheDefaultStack) {
    // Uuid 0 is turned away before an entry is made: the answer is 0, nothing is logged and the
    // count stays 0. The reason can still be read from LastError().
    std::string log = QvTest::CaptureLog([] { EXPECT_EQ(ParticleGpu::LoadEffect(0), 0); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(ParticleEffects::LastError(), "particle system has no asset uuid");
    EXPECT_EQ(ParticleEffects::Count(), 0u);

    // Its key is what every fallback below must match.
    const ParticleStack defaults;
    log = QvTest::CaptureLog([] { EXPECT_EQ(ParticleGpu::LoadEffect(0xABCDEF0123), 1); });
    EXPECT_NE(log.find("[WARN] [Particles] no path for particle asset ABCDEF0123"), std::string::npos) << log;
    EXPECT_EQ(ParticleEffects::LastError(), "no path for particle asset ABCDEF0123");
    ASSERT_TRUE(ParticleEffects::Get(1)->ready);
    EXPECT_EQ(ParticleEffects::Get(1)->stack->PermutationKey(), defaults.PermutationKey());

    // One asset that the catalogue knows but the loader cannot parse. When directory is set, text
    // is not used and a folder is created at the asset's path.
    struct Bad {
        const char* name;
        uint64_t uuid;
        bool directory;
        std::string text;
        const char* diagnostic;  // start of the first diagnostic, or "" for none
    };
    // The row below keeps this text up to and including "p=0,": find gives the start and + 4 adds
    // those four characters. The document then ends inside a parameter list with the update region
    // still open.
    const std::string cut = Doc("name=Cut", "    //! module 2 Gravity p=0,");
    const Bad bad[] = {
        {"garbage.qvparticle", 0xB1, false, "not a particle document\n", ": "},
        {"empty.qvparticle", 0xB2, false, "", ""},
        {"cut.qvparticle", 0xB3, false, cut.substr(0, cut.find("p=0,") + 4), ": "},
        {"folder.qvparticle", 0xB4, true, "", ""},
    };
    for (const Bad& b : bad) {
        const std::string path = Asset(b.name, b.uuid, b.directory ? nullptr : &b.text);
        if (b.directory) fs::create_directories(path);
    }
    Boot();
    // The load without a path took id 1 and uuid 0 took none, so the four bad files get 2 to 5.
    uint32_t expectedId = 2;
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        int32_t id = 0;
        log = QvTest::CaptureLog([&] { id = ParticleGpu::LoadEffect(b.uuid); });
        EXPECT_EQ(id, int32_t(expectedId++));
        const std::string head = "parse failed for Assets/fx/" + std::string(b.name);
        EXPECT_NE(log.find("[ERROR] [Particles] " + head), std::string::npos) << log;
        // With position 0, rfind can match only at the start, which makes this a prefix test. Rows
        // with an empty diagnostic accept whatever follows the file name.
        EXPECT_EQ(ParticleEffects::LastError().rfind(head + b.diagnostic, 0), 0u) << ParticleEffects::LastError();
        const ParticleEffect* e = ParticleEffects::Get(uint32_t(id));
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(e->ready) << e->failure;
        EXPECT_EQ(e->failure, "") << "the default stack built";
        EXPECT_EQ(e->stack->PermutationKey(), defaults.PermutationKey());
    }
    // Five effects exist by now, and all of them run the default stack.
    EXPECT_EQ(ParticleGpu::Detail::PermutationTable().size(), 1u) << "every default stack shares one permutation";
}

TEST_F(ParticleEffectsGpu, FlagsFollowTheBlendModeAndCapacityZeroStaysUnready) {
    struct Case {
        const char* system;
        uint64_t uuid;
        uint8_t blend;
        bool ordered, sorted, ready;
        const char* failure;
    };
    // Depth sorting needs both alpha blending and sort=1. Row A asks for it with additive blending
    // and does not get it, while row C keeps ordered compaction without the sort. Row D names no
    // blend mode and reads back 0, the same as Additive.
    const Case cases[] = {
        {"name=A blend=Additive sort=1", 0xC1, 0, false, false, true, ""},
        {"name=B blend=AlphaBlend sort=1", 0xC2, 1, true, true, true, ""},
        {"name=C blend=AlphaBlend sort=0", 0xC3, 1, true, false, true, ""},
        {"name=D capacity=0", 0xC4, 0, false, false, false, "system capacity is 0 -- nothing can ever spawn"},
    };
    for (const Case& c : cases) {
        const std::string text = Doc(c.system);
        // The file name is the uuid in decimal, 193 for 0xC1. It only has to be unique, since
        // loading goes by the uuid in the sidecar.
        Asset(std::to_string(c.uuid) + ".qvparticle", c.uuid, &text);
    }
    Boot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system);
        const int32_t id = ParticleGpu::LoadEffect(c.uuid);
        const ParticleEffect* e = ParticleEffects::Get(uint32_t(id));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->blendMode, c.blend);
        EXPECT_EQ(e->orderedCompaction, c.ordered);
        EXPECT_EQ(e->depthSort, c.sorted);
        EXPECT_EQ(e->ready, c.ready);
        EXPECT_EQ(e->failure, c.failure);
        // An unready effect holds 0xFFFF in place of a table id, and a ready one must not.
        EXPECT_EQ(e->permutationId == 0xFFFF, !c.ready);
    }
    EXPECT_EQ(ParticleEffects::RetryCookedPacks(), 0u);
}

// In a child process (the switch is read once per process): with cooked kernels on, an
// asset without a pack fails with the pack's missing-file message, one with a pack fails
// because this renderer refuses WGSL, and no pack is ever reported as still loading.
[[noreturn]] void CookedChild() {
    ::setenv("QUORVANE_PARTICLE_COOKED_KERNELS", "1", 1);
    QvGfxTest::DeviceSuite::Start(1, QV_GRAPHICS_SHADER_ROOT);
    const std::string text = Doc("name=Cooked");
    // Parsing the same text here gives the key that the pack must be indexed by and that the
    // expected message quotes in decimal.
    ParticleStack stack;
    stack.LoadText(text);
    const uint64_t key = stack.PermutationKey();
    ParticleEffectsGpu::Asset("nopack.qvparticle", 0xD1, &text);
    ParticleEffectsGpu::Asset("packed.qvparticle", 0xD2, &text);
    ParticleEffectsGpu::Boot();
    // Each entry point is 18 characters long, which is where the three 18s passed to Spans() come
    // from.
    const std::string payload = "@compute fn e() {}@compute fn f() {}@compute fn s() {}";
    const std::vector<uint8_t> image =
        ParticleFixture::PackImage(0xD2, {ParticleFixture::Spans(key, 0, 18, 18, 18)}, payload);
    fs::create_directories("lib");
    // The pack is named after the uuid in hex, and D1 gets none on purpose. Building the string
    // from iterators keeps zero bytes that a C string would stop at.
    QvTest::WriteWhole("lib/D2.qvpk", std::string(image.begin(), image.end()));
    // The checks are gathered in one flag because the parent sees only the exit code and stderr of
    // this process.
    bool ok = CookedKernelPack::Enabled();
    const std::string log = QvTest::CaptureLog([&] {
        const ParticleEffect* none = ParticleEffects::Get(uint32_t(ParticleGpu::LoadEffect(0xD1)));
        ok = ok && none && !none->ready && !none->cookedPending &&
             none->failure.rfind("[Particles][cooked] asset D1 permutation " + std::to_string(key) +
                                     ": NO cooked kernel pack at ", 0) == 0;
        const ParticleEffect* packed = ParticleEffects::Get(uint32_t(ParticleGpu::LoadEffect(0xD2)));
        ok = ok && packed && !packed->ready &&
             packed->failure == "cooked particle kernel failed to load (the .qvpk parsed, but the backend rejected "
                                "its WGSL -- re-cook with --cook-particles)";
        ok = ok && ParticleEffects::RetryCookedPacks() == 0;
    });
    // CaptureLog took the output, so it is replayed here for the parent, which matches its pattern
    // against stderr.
    std::fputs(log.c_str(), stderr);
    // Everything built on the device has to be released before the device stops.
    ParticleEffectsGpuReleaseAll();
    QvGfxTest::DeviceSuite::Stop();
    std::exit(ok ? 0 : 1);
}

TEST(ParticleEffectsCooked, CookedKernelsAreRefusedOnThisRenderer) {
    // This style starts the test binary again instead of only forking, so the child does not
    // inherit a switch already read or a device already started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CookedChild(), testing::ExitedWithCode(0),
                "cannot create compute kernel 'Particle_[0-9]+_Emit' from WGSL: this build targets Vulkan");
}

}  // namespace
