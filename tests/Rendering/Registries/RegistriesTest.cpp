/*
 * Checks that equal materials share one id, that a material's texture slots appear and vanish
 * together, and that property writes are bounded and counted. A test interns a material, gets an
 * id and reads the record through Get, while the bindless and array tables change slots behind it
 * and the installed listeners carry those changes into the records. Tables, registry and overrides
 * are process-wide state, so the fixture resets them before and after a test. The property store
 * tests use no fixture and share one store that nothing here resets, which is why they keep to
 * separate id ranges.
 */
#include "graphics/GpuTestFixture.h"
#include "graphics/SharedTextures/SharedTextureTestSupport.h"

#include "Rendering/Registries/MaterialPropertyStore.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "graphics/SharedTextures/BindlessTextureTable.h"
#include "graphics/SharedTextures/TextureArrayTable.h"
#include "graphics/TextureRoute.h"
#include "graphics/Textures/Texture.h"
#include "graphics/Textures/TextureTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

namespace {
using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Rendering;
using Graphics::Texture;

// The caller owns the texture, so resetting the pointer destroys it. The slot tests use that to
// hand a slot back in the middle of a test.
std::unique_ptr<Texture> Solid(uint32_t rgba) { return QvShared::SolidTexture(2, 2, rgba); }

class RegistriesTest : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() { StartDevice(&ReleaseAll); }
    static void TearDownTestSuite() { StopDevice(); }
    static void ReleaseAll() {
        Graphics::Detail::ResetBindlessTableForTesting();
        Graphics::Detail::ResetTextureArrayTableForTesting();
    }
    // The resets come before the two install calls, so the listeners connect tables and a registry
    // that are back in their starting state. Both overrides return to null here, so a test that
    // needs fixed bindless answers has to call Capable itself.
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        Graphics::Detail::ResetTextureRouteForTesting();
        Graphics::Detail::ResetBindlessTableForTesting();
        Graphics::Detail::ResetTextureArrayTableForTesting();
        Graphics::Detail::SetBindlessDeviceAnswersForTesting(nullptr);
        Graphics::Detail::SetBindlessCapOverrideForTesting(nullptr);
        Rendering::Detail::ResetMaterialRegistryForTesting();
        Graphics::InstallTextureTables();
        MaterialRegistry::InstallTableListeners();
    }
    // Runs after the test body has returned, so the textures it held as locals are already
    // destroyed. The base fixture goes last, mirroring SetUp, where it went first.
    void TearDown() override {
        Graphics::TextureTables::Reset();
        ReleaseAll();
        Graphics::Detail::SetBindlessDeviceAnswersForTesting(nullptr);
        Graphics::Detail::SetBindlessCapOverrideForTesting(nullptr);
        Rendering::Detail::ResetMaterialRegistryForTesting();
        QvGpuTest::GpuFixture::TearDown();
    }
    // Replaces the device's own answers, so the slot numbers in the tests do not depend on the
    // hardware. The cap is text: "4" gives slots 1 to 3, since slot 0 stands for no slot, and null
    // leaves the cap unset. The tests call it before creating textures, because a texture takes
    // its slot on creation.
    static void Capable(const char* cap) {
        Graphics::Detail::BindlessDeviceAnswers a;
        a.runtimeArrays = true;
        a.sampledImageLimit = 1040;
        Graphics::Detail::SetBindlessDeviceAnswersForTesting(&a);
        Graphics::Detail::SetBindlessCapOverrideForTesting(cap);
    }
};

const void* P(uintptr_t v) { return reinterpret_cast<const void*>(v); }

TEST_F(RegistriesTest, DefaultRecordAndIdentity) {
    EXPECT_EQ(MaterialRegistry::Count(), 1u);
    // With no shader and no texture the call lands on record 0, although the colour passed, (1, 0,
    // 0, 1), differs from that record's four ones.
    EXPECT_EQ(MaterialRegistry::Intern(nullptr, nullptr, nullptr, 1, 0, 0, 1, nullptr, nullptr, nullptr, nullptr), 0u);
    const MaterialRecord d = MaterialRegistry::Get(0);
    EXPECT_EQ(d.shader, nullptr);
    EXPECT_EQ(d.albedo, nullptr);
    for (float c : d.colour) EXPECT_EQ(c, 1.0f);
    EXPECT_EQ(MaterialRegistry::Count(), 1u);

    // Pointers that are never dereferenced: no texture, so no table is asked.
    const uint32_t a = MaterialRegistry::Intern(P(0x10), nullptr, nullptr, 0.5f, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(MaterialRegistry::Intern(P(0x10), nullptr, nullptr, 0.5f, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), a);
    // -0.0f equals 0 as a float but has another bit pattern. A second id here shows that identity
    // goes by the bits, not by float comparison.
    const uint32_t b = MaterialRegistry::Intern(P(0x10), nullptr, nullptr, 0.5f, -0.0f, 1, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(MaterialRegistry::Get(b).colour[1], -0.0f);
    // The comparison above would also pass for +0, so the sign is checked on its own.
    EXPECT_TRUE(std::signbit(MaterialRegistry::Get(b).colour[1]));
    // Count() is the first id past the end, here 3 after records 0, 1 and 2. Reading it yields the
    // default contents instead of failing.
    const MaterialRecord past = MaterialRegistry::Get(MaterialRegistry::Count());
    EXPECT_EQ(past.shader, nullptr);
    EXPECT_EQ(past.colour[0], 1.0f);
    EXPECT_EQ(MaterialRegistry::Get(a).colour[0], 0.5f);
}

// The hash written out again from its definition, bytes taken through memcpy.
uint64_t ModelHash(const uintptr_t pointers[3], const float colour[4], const uintptr_t maps[4]) {
    // FNV-1a over the pointer's eight bytes, low byte first; the shifts fix that order whatever
    // the byte order of the machine. A null pointer is hashed too, as eight zero bytes, so an
    // empty map still contributes a fold.
    auto fnv = [](uintptr_t p) {
        uint8_t bytes[8];
        uint64_t v = p;
        for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(v >> (8 * i));
        uint64_t h = 14695981039346656037ull;
        for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
        return h;
    };
    uint64_t seed = 14695981039346656037ull;
    // Mixes a value into the running seed, with unsigned arithmetic wrapping modulo 2^64. The old
    // seed is part of the sum, so the result depends on the order of the folds: three pointers,
    // four colour components, four maps.
    auto fold = [&seed](uint64_t v) { seed = seed ^ (v + 11400714819323198485ull + (seed << 6) + (seed >> 2)); };
    for (int i = 0; i < 3; ++i) fold(fnv(pointers[i]));
    for (int i = 0; i < 4; ++i) {
        uint32_t bits;
        // The colour goes in as raw bits without the byte hash, which keeps 0.0f and -0.0f apart.
        std::memcpy(&bits, &colour[i], 4);
        fold(bits);
    }
    for (int i = 0; i < 4; ++i) fold(fnv(maps[i]));
    return seed;
}

TEST_F(RegistriesTest, HashMatchesAnIndependentComputation) {
    const struct {
        uintptr_t p[3];
        float c[4];
        uintptr_t m[4];
    } cases[] = {{{0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}},
                 {{0x7f0012345678, 0x55aa00ff1234, 0}, {0.25f, -0.0f, 3.5f, 1}, {0x1000, 0, 0x2000, 0xdeadbeef}},
                 {{0xffffffffffffffff, 1, 2}, {-1, 0, 1e30f, -1e-30f}, {3, 4, 5, 6}}};
    for (const auto& c : cases)
        EXPECT_EQ(MaterialRegistry::Hash(P(c.p[0]), P(c.p[1]), P(c.p[2]), c.c, P(c.m[0]), P(c.m[1]), P(c.m[2]),
                                         P(c.m[3])),
                  ModelHash(c.p, c.c, c.m));
    // The same two pointers in swapped places must give different hashes: position counts, not
    // just the set of values.
    const float c1[4] = {1, 1, 1, 1};
    EXPECT_NE(MaterialRegistry::Hash(P(1), P(2), nullptr, c1, nullptr, nullptr, nullptr, nullptr),
              MaterialRegistry::Hash(P(2), P(1), nullptr, c1, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(RegistriesTest, AMapWithoutASlotLeavesTheWholeMaterialWithout) {
    Capable("4");  // three usable slots
    // The textures take slots in declaration order: albedo 1, x 2, y 3. That leaves none for
    // normal, whose slot reads 0.
    auto albedo = Solid(0xFF0000FF), x = Solid(0x00FF00FF), y = Solid(0x0000FFFF), normal = Solid(0x8080FFFF);
    auto& table = Graphics::BindlessTextureTable::Instance();
    ASSERT_EQ(table.SlotOf(albedo.get()), 1u);
    ASSERT_EQ(table.SlotOf(normal.get()), 0u);
    const uint32_t id = MaterialRegistry::Intern(P(0x10), albedo.get(), nullptr, 1, 1, 1, 1, normal.get(), nullptr,
                                                 nullptr, nullptr);
    const MaterialRecord r = MaterialRegistry::Get(id);
    // The albedo does own slot 1, yet the record shows 0: one map without a slot withdraws the
    // whole set, so a reader of the record does not meet a half-resolved material.
    EXPECT_EQ(r.albedoSlot, 0u);
    for (uint32_t s : r.mapSlots) EXPECT_EQ(s, 0u);
    // A slot frees up: the refresh of the map registers it and the material resolves again.
    x.reset();
    table.Refresh(normal.get());
    const MaterialRecord again = MaterialRegistry::Get(id);
    EXPECT_EQ(again.albedoSlot, 1u);
    // Destroying x gave back slot 2, and normal picks it up.
    EXPECT_EQ(again.mapSlots[0], 2u);
}

TEST_F(RegistriesTest, ForgettingAMapSlotClearsTheAlbedoSlotToo) {
    Capable(nullptr);
    auto albedo = Solid(0xFF0000FF), occlusion = Solid(0x404040FF), other = Solid(0x00FF00FF);
    const uint32_t id = MaterialRegistry::Intern(P(0x10), albedo.get(), nullptr, 1, 1, 1, 1, nullptr, nullptr,
                                                 occlusion.get(), nullptr);
    // Takes slot 3 and shares no texture with the first material, so it must come through the
    // unregistering untouched.
    const uint32_t unrelated = MaterialRegistry::Intern(P(0x10), other.get(), nullptr, 1, 1, 1, 1, nullptr, nullptr,
                                                        nullptr, nullptr);
    MaterialRecord r = MaterialRegistry::Get(id);
    EXPECT_EQ(r.albedoSlot, 1u);
    EXPECT_EQ(r.mapSlots[2], 2u);
    // Slot 0 means no slot. Forgetting it must change no record, otherwise materials without
    // textures would match.
    EXPECT_EQ(MaterialRegistry::ForgetBindlessSlot(0), 0u);
    // Nothing tells the registry directly; the listener installed in SetUp has to carry the change
    // into the records before they are read.
    Graphics::BindlessTextureTable::Instance().Unregister(occlusion.get());
    r = MaterialRegistry::Get(id);
    EXPECT_EQ(r.albedoSlot, 0u);
    EXPECT_EQ(r.mapSlots[2], 0u);
    EXPECT_EQ(MaterialRegistry::Get(unrelated).albedoSlot, 3u);
    // The return value counts changed records: 1 for the material whose occlusion map gets a slot
    // again, and 0 below, where a second refresh finds nothing to do.
    EXPECT_EQ(MaterialRegistry::RefreshBindlessSlots(), 1u);
    EXPECT_EQ(MaterialRegistry::Get(id).mapSlots[2], 2u);  // the freed slot, reused
    EXPECT_EQ(MaterialRegistry::RefreshBindlessSlots(), 0u);
}

TEST_F(RegistriesTest, ArrayPlacementsFollowUploadsAndForgetting) {
    auto& arrays = Graphics::TextureArrayTable::Instance();
    arrays.SetEnabled(true);
    auto albedo = Solid(0xFF0000FF), normal = Solid(0x8080FFFF);
    const uint32_t id = MaterialRegistry::Intern(P(0x10), albedo.get(), nullptr, 1, 1, 1, 1, normal.get(), nullptr,
                                                 nullptr, nullptr);
    EXPECT_EQ(MaterialRegistry::Get(id).albedoArrayPlacement, 0u);  // not uploaded yet
    arrays.Flush();  // the upload pass asks the registry to refresh
    MaterialRecord r = MaterialRegistry::Get(id);
    EXPECT_EQ(r.albedoArrayPlacement, 1u);
    EXPECT_EQ(r.mapArrayPlacements[0], 2u);
    // Dropping one map's placement clears the albedo's as well, the same all-or-none rule as for
    // bindless slots.
    arrays.Forget(normal.get());
    r = MaterialRegistry::Get(id);
    EXPECT_EQ(r.albedoArrayPlacement, 0u);
    EXPECT_EQ(r.mapArrayPlacements[0], 0u);
    arrays.SetEnabled(false);
}

// Ids run from 0 to 16383 and slots from 0 to 3. A read past the last id gives ones, which is why
// the four components sum to 4, and writes out of range are dropped without moving the version.
TEST(MaterialPropertyStoreTest, SlotsMasksAndVersion) {
    Float4 v = MaterialPropertyStore::Get(16384, 0);
    EXPECT_EQ(v.x + v.y + v.z + v.w, 4.0f);
    const uint32_t v0 = MaterialPropertyStore::Version();
    MaterialPropertyStore::Set(16384, 0, {2, 2, 2, 2});
    MaterialPropertyStore::Set(1, 4, {2, 2, 2, 2});
    EXPECT_EQ(MaterialPropertyStore::Version(), v0);
    EXPECT_FALSE(MaterialPropertyStore::IsSet(16384, 0));
    MaterialPropertyStore::Set(5, 3, {0.5f, 0.25f, 0, -1});
    // One bit per slot: slot 3 gives 1 << 3 = 8.
    EXPECT_EQ(MaterialPropertyStore::SetMask(5), 8);
    EXPECT_TRUE(MaterialPropertyStore::IsSet(5, 3));
    EXPECT_FALSE(MaterialPropertyStore::IsSet(5, 2));
    EXPECT_EQ(MaterialPropertyStore::Get(5, 3).w, -1.0f);
    EXPECT_EQ(MaterialPropertyStore::Get(5, 2).x, 1.0f);
    float all[16];
    MaterialPropertyStore::GetAll(6, all);
    for (float f : all) EXPECT_EQ(f, 1.0f);
    MaterialPropertyStore::GetAll(5, all);
    // Slot s starts at index 4 * s, so slot 3 fills 12 to 15. Index 11 is the last component of
    // slot 2, which was not written and reads 1.
    EXPECT_EQ(all[12], 0.5f);
    EXPECT_EQ(all[15], -1.0f);
    EXPECT_EQ(all[11], 1.0f);
    const uint32_t v1 = MaterialPropertyStore::Version();
    MaterialPropertyStore::Set(7, 0, {3, 3, 3, 3});
    MaterialPropertyStore::Set(7, 0, {3, 3, 3, 3});
    // The second write stores the same value and still counts: the version follows accepted
    // writes, not changes.
    EXPECT_EQ(MaterialPropertyStore::Version(), v1 + 2);
}

// The reader checks that the version does not go backwards while this thread writes. A plain bool
// is enough for monotonic, because the reader alone writes it and it is read here after join.
TEST(MaterialPropertyStoreTest, VersionIsReadableWhileTheMainThreadWrites) {
    std::atomic<bool> done{false};
    bool monotonic = true;
    std::thread reader([&] {
        uint32_t last = 0;
        while (!done.load()) {
            const uint32_t now = MaterialPropertyStore::Version();
            if (now < last) monotonic = false;
            last = now;
        }
    });
    const uint32_t before = MaterialPropertyStore::Version();
    // The upper half of the ids only: the store lives for the process, and the slot test
    // above reads ids of the lower half as never written.
    for (uint32_t i = 0; i < 20000; ++i) MaterialPropertyStore::Set(8192 + i % 8192, i % 4, {1, 1, 1, 1});
    done = true;
    reader.join();
    EXPECT_TRUE(monotonic);
    // Ids and slots repeat after 8192 steps with the same value, and those writes count one by one
    // like the first ones.
    EXPECT_EQ(MaterialPropertyStore::Version(), before + 20000);
}

}  // namespace
