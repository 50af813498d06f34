/*
 * Checks how textures get numbered slots in a shared descriptor table, from the plain slot
 * bookkeeping through the sizing rules to drawing with the bound table. Slot 0 is reserved for a
 * white dummy, so 0 also serves as the "no slot" answer. The table is a process-wide singleton,
 * and the GPU fixture resets it around each test and feeds it made-up device answers. Those
 * answers must be in place before textures are created, because filling a texture already
 * registers it. Listeners then report freed slots and requests to resolve slots again, and a
 * revision counter tells users of the table that it changed.
 */
#include "SharedTextureTestSupport.h"

#include "graphics/SharedTextures/BindlessTextureTable.h"
#include "graphics/SharedTextures/SlotTable.h"
#include "graphics/TextureRoute.h"
#include "graphics/Textures/TextureTables.h"
#include "Ui/Sprites/SpriteTextureTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <thread>

namespace {
using namespace QvShared;

TEST(SlotTableTest, FreshTableReservesSlotZeroAndCountsFromOne) {
    SlotTable t(1024);
    EXPECT_EQ(t.owners.size(), 1u);
    EXPECT_EQ(t.owners[0], nullptr);
    EXPECT_TRUE(t.freeSlots.empty());
    EXPECT_TRUE(t.slotOf.empty());
    // The revision starts at 1, not 0. The two Allocate calls below raise it only to 2, because
    // asking again for a slot already held changes nothing.
    EXPECT_EQ(t.revision.load(), 1u);
    int a;
    EXPECT_EQ(t.Allocate(&a), 1u);
    EXPECT_EQ(t.Allocate(&a), 1u);  // an owner keeps its slot
    EXPECT_EQ(t.revision.load(), 2u);

    // Slot 0 needs room of its own, so a capacity of 0 is raised to 1. Such a table is full from
    // the start and answers 0.
    SlotTable zero(0);
    EXPECT_EQ(zero.capacity, 1u);
    EXPECT_TRUE(zero.Full());
    EXPECT_EQ(zero.Allocate(&a), 0u);
}

TEST(SlotTableTest, FreedSlotsAreReusedLastFreedFirst) {
    SlotTable t(8);
    int a, b, c, d, e;
    EXPECT_EQ(t.Allocate(&a), 1u);
    EXPECT_EQ(t.Allocate(&b), 2u);
    EXPECT_EQ(t.Allocate(&c), 3u);
    // Slot 2 is freed before slot 1, so the next owners receive 1 and then 2. Releasing an owner
    // that holds nothing returns 0, and c keeps slot 3 throughout.
    EXPECT_EQ(t.Release(&b), 2u);
    EXPECT_EQ(t.Release(&a), 1u);
    EXPECT_EQ(t.Release(&a), 0u);
    EXPECT_EQ(t.Allocate(&d), 1u);
    EXPECT_EQ(t.Allocate(&e), 2u);
    EXPECT_EQ(t.Find(&c), 3u);
}

// A plain model: the lowest-numbered list of slots, a stack of freed ones, a counter.
TEST(SlotTableTest, RandomSequencesMatchAPlainModel) {
    // A fixed seed gives the same sequence on each run, so a failure can be reproduced from the
    // capacity and step in its message.
    std::mt19937 rng(45);
    // Capacity 1 can never hand out a slot. 128 exceeds the 40 possible owners plus slot 0, so it
    // never fills, and the smaller ones can run full.
    for (uint32_t capacity : {1u, 2u, 5u, 17u, 128u}) {
        SlotTable t(capacity);
        // Only the addresses matter: each element serves as a distinct owner and its value is
        // never read.
        std::vector<int> owners(40);
        std::map<const void*, uint32_t> held;
        std::vector<uint32_t> stack;
        // Length starts at 1 because slot 0 is already taken.
        uint32_t length = 1, revision = 1;
        for (int step = 0; step < 4000; ++step) {
            const void* o = &owners[rng() % owners.size()];
            if (rng() % 2) {
                uint32_t want = 0;
                // The order is the rule under test: an existing slot first, then the most recently
                // freed one, and only then a new slot at the end while capacity lasts. If none
                // applies, want stays 0.
                if (held.count(o)) want = held[o];
                else if (!stack.empty()) want = stack.back(), stack.pop_back();
                else if (length < capacity) want = length++;
                if (want && !held.count(o)) held[o] = want, ++revision;
                ASSERT_EQ(t.Allocate(o), want) << "capacity " << capacity << " step " << step;
            } else {
                uint32_t want = 0;
                // Releasing an owner without a slot must return 0 and leave the revision alone.
                if (held.count(o)) want = held[o], held.erase(o), stack.push_back(want), ++revision;
                ASSERT_EQ(t.Release(o), want) << "capacity " << capacity << " step " << step;
            }
            ASSERT_EQ(t.revision.load(), revision);
            // The owner list never shrinks. A release leaves a hole for the free stack to fill, so
            // its size is the highest length reached so far.
            ASSERT_EQ(t.owners.size(), length);
        }
        for (const auto& [o, s] : held) EXPECT_EQ(t.Find(o), s);
    }
}

TEST(BindlessSizingTest, DeviceLimitsAndOverridesGiveTheTiers) {
    // Up to 32 the limit is used as it is, and above that 16 are held back, so 33 gives 17 and 200
    // gives 184. Results from 184 to 1023 drop to 184 and larger ones to 1024, which is why 1039
    // still gives 184 and 1040 gives 1024. A nonzero cap lowers the number before that step, so
    // 500 ends at 184. The floor is 2, the dummy plus one texture.
    const struct {
        uint32_t limit, cap, slots;
    } cases[] = {{32, 0, 32},     {33, 0, 17},     {199, 0, 183},  {200, 0, 184},   {1039, 0, 184},
                 {1040, 0, 1024}, {1, 0, 2},       {0, 0, 2},      {100000, 500, 184}, {100000, 100, 100},
                 {100000, 1, 2},  {200, 4000, 184}, {4096, 1024, 1024}};
    for (const auto& c : cases)
        EXPECT_EQ(BindlessCapacityFor(c.limit, c.cap), c.slots) << c.limit << " / " << c.cap;
}

TEST(BindlessSizingTest, CapOverrideAcceptsOnlyDecimalThatFits) {
    // 0 means no cap, and malformed text gives it too. 4294967296 is one more than 32 bits hold
    // and must be refused rather than wrapped. Spaces are not trimmed here, and "0100" is decimal
    // 100, not octal.
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {{nullptr, 0}, {"", 0},   {"abc", 0},         {"12x", 0},          {"4294967296", 0},
                 {"-1", 0},    {" 5", 0}, {"4294967295", 4294967295u}, {"500", 500}, {"0100", 100},
                 {"99999999999", 0}};
    for (const auto& c : cases) EXPECT_EQ(ParseBindlessTableCap(c.text), c.value) << (c.text ? c.text : "(unset)");
}

// Gives each test an empty table with recording listeners. The recorders are static so that
// listeners without captures can reach them.
class BindlessTableTest : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() { StartDevice(&ReleaseAll); }
    static void TearDownTestSuite() { StopDevice(); }
    static void ReleaseAll() {
        Graphics::Detail::ResetBindlessTableForTesting();
        Graphics::Detail::SetBindlessDeviceAnswersForTesting(nullptr);
    }
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        freed.clear();
        refreshes = 0;
        spriteFreed.clear();
        Graphics::Detail::SetBindlessDeviceAnswersForTesting(nullptr);
        Graphics::Detail::SetBindlessCapOverrideForTesting(nullptr);
        Graphics::Detail::ResetBindlessTableForTesting();
        Graphics::Detail::ResetTextureRouteForTesting();
        // This also installs the shipped listeners, so the recording ones have to be set after it
        // or they would be replaced.
        InstallTextureTables();
        SlotListener material{[](uint32_t s) { freed.push_back(s); }, [] { ++refreshes; }};
        SlotListener sprite{[](uint32_t s) { spriteFreed.push_back(s); }, [] { ++refreshes; }};
        BindlessTextureTable::Instance().SetMaterialListener(material);
        BindlessTextureTable::Instance().SetSpriteListener(sprite);
    }
    void TearDown() override {
        Graphics::Detail::ResetBindlessTableForTesting();
        // Empty listeners keep later tests from writing into this fixture's recorders.
        BindlessTextureTable::Instance().SetMaterialListener({});
        BindlessTextureTable::Instance().SetSpriteListener({});
        TextureTables::Reset();
        Graphics::Detail::SetBindlessDeviceAnswersForTesting(nullptr);
        Graphics::Detail::SetBindlessCapOverrideForTesting(nullptr);
        Graphics::Detail::ResetTextureRouteForTesting();
        QvGpuTest::GpuFixture::TearDown();
    }
    // Answers as a capable device with `limit` sampled images per stage would.
    static void Capable(uint32_t limit, const char* cap) {
        Graphics::Detail::BindlessDeviceAnswers a;
        a.runtimeArrays = true;
        // Left false on purpose: IsSupported() is still expected to be true with these answers, so
        // runtime arrays are enough for support.
        a.nonUniform = false;
        a.sampledImageLimit = limit;
        Graphics::Detail::SetBindlessDeviceAnswersForTesting(&a);
        Graphics::Detail::SetBindlessCapOverrideForTesting(cap);
    }
    // The freed lists keep slot numbers apart for each listener, but refreshes is shared, so one
    // notification that reaches both listeners adds 2.
    static inline std::vector<uint32_t> freed, spriteFreed;
    static inline int refreshes = 0;
};

TEST_F(BindlessTableTest, ThisDeviceHasNoBindlessSoRegisterGivesNoSlot) {
    BindlessTextureTable& t = BindlessTextureTable::Instance();
    // The zeros expected below hold only on a device without runtime arrays, so the test stops
    // here on one that has them.
    ASSERT_NE(RenderDevice()->GetEnabledFeatures().ShaderResourceRuntimeArrays, DEVICE_FEATURE_STATE_ENABLED)
        << "this test expects lavapipe without runtime descriptor arrays";
    auto tex = SolidTexture(2, 2, 0xFF0000FF);
    ASSERT_TRUE(tex);
    EXPECT_FALSE(t.IsSupported());
    EXPECT_FALSE(t.IsActive());
    EXPECT_EQ(t.Register(tex.get()), 0u);
    EXPECT_EQ(TextureTables::BindlessRegister(tex.get()), 0u);
    // 1024 is the capacity before any sizing has taken place.
    EXPECT_EQ(t.Capacity(), 1024u);  // never sized
    EXPECT_EQ(t.Revision(), 1u);
}

TEST_F(BindlessTableTest, RouteOtherThanBindlessLeavesTheTableInactive) {
    Capable(1040, nullptr);
    BindlessTextureTable& t = BindlessTextureTable::Instance();
    EXPECT_TRUE(t.IsActive());
    for (const char* route : {"permaterial", "texarray"}) {
        ::setenv("QUORVANE_TEXTURE_ROUTE", route, 1);
        // Applies the new variable to the route. Support depends on the device alone, while being
        // active also needs the bindless route, so only IsActive() changes.
        TextureRoute();
        EXPECT_TRUE(t.IsSupported()) << route;
        EXPECT_FALSE(t.IsActive()) << route;
        auto tex = SolidTexture(2, 2, 0xFF0000FF);
        EXPECT_EQ(t.Register(tex.get()), 0u) << route;
    }
    ::unsetenv("QUORVANE_TEXTURE_ROUTE");
}

TEST_F(BindlessTableTest, SizingFollowsTheDeviceLimitAndTheCap) {
    const struct {
        uint32_t limit;
        const char* cap;
        uint32_t slots;
    } cases[] = {{200, nullptr, 184}, {1040, nullptr, 1024}, {128, "4", 4}, {100000, "abc", 1024}, {100000, "100", 100}};
    for (const auto& c : cases) {
        // An already sized table would keep the previous row's capacity, so it is reset before the
        // next answers are set. The reset also returns the revision to 1.
        Graphics::Detail::ResetBindlessTableForTesting();
        Capable(c.limit, c.cap);
        BindlessTextureTable& t = BindlessTextureTable::Instance();
        EXPECT_EQ(t.Capacity(), c.slots) << c.limit;
        EXPECT_EQ(t.SlotCapacity(), c.slots) << c.limit;
        EXPECT_EQ(t.Revision(), 1u);
    }
}

TEST_F(BindlessTableTest, ExhaustionWarnsOnceAndUnregisterNotifiesBothTables) {
    // A cap of 4 leaves three usable slots beside the dummy, so the last two of the five textures
    // go without.
    Capable(128, "4");
    BindlessTextureTable& t = BindlessTextureTable::Instance();
    std::vector<std::unique_ptr<Texture>> tex;
    for (uint32_t c : {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu, 0x808080FFu, 0x404040FFu})
        tex.push_back(SolidTexture(2, 2, c));
    // Filling a texture refreshes it, which registers it: the first three took slots 1 to 3.
    EXPECT_EQ(t.SlotOf(tex[0].get()), 1u);
    EXPECT_EQ(t.SlotOf(tex[3].get()), 0u);
    // Three successful registrations, each told to both listeners, make 6. The two textures that
    // found no slot notify nobody.
    EXPECT_EQ(refreshes, 6);
    refreshes = 0;
    EXPECT_EQ(t.Register(tex[0].get()), 1u);
    EXPECT_EQ(t.Register(tex[1].get()), 2u);
    EXPECT_EQ(t.Register(tex[2].get()), 3u);
    EXPECT_EQ(t.Register(tex[0].get()), 1u);
    EXPECT_EQ(t.Register(tex[3].get()), 0u);
    EXPECT_EQ(t.Register(tex[4].get()), 0u);
    const std::string warn =
        "[WARN] [BindlessTextureTable] slot table exhausted (4 slots incl. dummy) -- new textures sample the dummy "
        "white fallback until slots free up. Raise kMaxTextures or release unused textures.";
    // Several registrations have failed by now, at creation and through the explicit calls, yet
    // the warning may appear only once.
    EXPECT_EQ(QvTest::LogCount(warn), 1);

    t.Unregister(tex[3].get());  // never had a slot
    EXPECT_TRUE(freed.empty());
    EXPECT_TRUE(spriteFreed.empty());
    const uint32_t before = t.Revision();
    tex[1].reset();  // the destructor goes through the seam
    // The destroyed texture held slot 2, and both listeners must hear of it so that neither keeps
    // pointing at a slot that will be reused.
    EXPECT_EQ(freed, std::vector<uint32_t>{2});
    EXPECT_EQ(spriteFreed, std::vector<uint32_t>{2});
    EXPECT_EQ(t.Revision(), before + 1);
    // Refresh of an unslotted texture that now fits registers it and asks for re-resolution.
    t.Refresh(tex[3].get());
    // The fourth texture takes the slot just freed, and one new registration told to two listeners
    // gives 2 refreshes.
    EXPECT_EQ(t.SlotOf(tex[3].get()), 2u);
    EXPECT_EQ(refreshes, 2);
    refreshes = 0;
    const uint32_t r = t.Revision();
    t.Refresh(tex[3].get());
    // The texture keeps its slot here, so nothing needs to be resolved again, but the revision
    // still rises so that users of the table notice the refresh.
    EXPECT_EQ(t.Revision(), r + 1);
    EXPECT_EQ(refreshes, 0);
}

TEST_F(BindlessTableTest, ClampAfterTexturesHoldSlotsKeepsTheLargerTable) {
    Capable(100000, nullptr);
    BindlessTextureTable& t = BindlessTextureTable::Instance();
    std::vector<std::unique_ptr<Texture>> tex;
    for (int i = 0; i < 3; ++i) {
        tex.push_back(SolidTexture(1, 1, 0x112233FF));
        // Registration already happened at creation, so this call returns the existing slot.
        // Numbers run from 1 because slot 0 is the dummy.
        ASSERT_EQ(t.Register(tex.back().get()), uint32_t(i + 1));
    }
    // The device answer changes under a table that already holds slots.
    Graphics::Detail::MarkBindlessUnsizedForTesting();
    Capable(200, nullptr);
    t.SizeToDevice();
    // The two capacities part ways here. Capacity() reports the new limit, 200 - 16 = 184, while
    // the slot storage stays at 1024 because textures already hold slots in it.
    EXPECT_EQ(t.Capacity(), 184u);
    EXPECT_EQ(t.SlotCapacity(), 1024u);
    EXPECT_TRUE(QvTest::LogHas(
        "[WARN] [BindlessTextureTable] device sampled-image limit (200) clamps the table to 184 slots but 3 are "
        "already allocated -- keeping the larger table; descriptor allocation may fail."));
}

TEST_F(BindlessTableTest, InstalledTablesClearTheSpriteSlotOfAFreedTexture) {
    // Replaces the recording listeners from SetUp, so the test exercises the real path from a
    // freed texture to the sprite table.
    InstallTextureTables();  // the shipped listeners
    Ui::SpriteTextureTable::ListenToBindlessTable();
    Capable(1040, nullptr);
    Ui::SpriteTextureTable::Reset();
    auto a = SolidTexture(2, 2, 0xFF0000FF);
    auto b = SolidTexture(2, 2, 0x00FF00FF);
    const uint32_t ida = Ui::SpriteTextureTable::Register(a.get());
    const uint32_t idb = Ui::SpriteTextureTable::Register(b.get());
    EXPECT_EQ(Ui::SpriteTextureTable::BindlessSlot(ida), 1u);
    EXPECT_EQ(Ui::SpriteTextureTable::BindlessSlot(idb), 2u);
    // Destroying the texture must clear the slot stored under its sprite id. Otherwise that id
    // would go on to sample whichever texture takes slot 1 next.
    a.reset();
    EXPECT_EQ(Ui::SpriteTextureTable::BindlessSlot(ida), 0u);
    EXPECT_EQ(Ui::SpriteTextureTable::BindlessSlot(idb), 2u);
    // Removes b while the texture still exists, since its pointer is part of the call.
    Ui::SpriteTextureTable::Unregister(idb, b.get());
    Ui::SpriteTextureTable::Reset();
}

// Sampling slot SLOT of a fixed array of the table's size (this device cannot index it
// dynamically, so the slot is compiled in).
const char* kSampleSlot = R"(
Texture2D g_Textures[TABLE_CAP];
SamplerState g_Sampler;
float4 PSMain(float4 pos : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET {
    return g_Textures[SLOT].Sample(g_Sampler, uv);
}
)";

TEST_F(BindlessTableTest, BoundTableSamplesEachTextureAndWhiteAfterUnregister) {
    Capable(128, "4");
    BindlessTextureTable& t = BindlessTextureTable::Instance();
    const uint32_t colours[] = {0xFF0000FF, 0x00FF0080, 0x2040C0FF};
    std::vector<std::unique_ptr<Texture>> tex;
    for (uint32_t c : colours) {
        tex.push_back(SolidTexture(4, 4, c));
        ASSERT_NE(t.Register(tex.back().get()), 0u);
    }
    RefCntAutoPtr<ISampler> sampler = PointSampler();
    // Builds and draws one shader per slot. TABLE_CAP has to equal the table's capacity, because
    // the array is bound as a whole.
    auto draw = [&](uint32_t slot) {
        return DrawPixelShader(kSampleSlot, {{"TABLE_CAP", std::to_string(t.Capacity())}, {"SLOT", std::to_string(slot)}},
                               4, 4, [&](IShaderResourceBinding* srb) {
                                   srb->GetVariableByName(SHADER_TYPE_PIXEL, "g_Sampler")->Set(sampler);
                                   return t.BindToSrb(srb, "g_Textures");
                               });
    };
    for (uint32_t slot = 0; slot < 4; ++slot) {
        Drawn d = draw(slot);
        ASSERT_TRUE(d.error.empty()) << d.error;
        // Slot 0 shows the white dummy, and slot n shows colours[n - 1], since the textures
        // registered in order.
        const uint32_t want = slot == 0 ? 0xFFFFFFFFu : colours[slot - 1];
        for (size_t i = 0; i < 16; ++i) ASSERT_EQ(PixelAt(d.pixels, i), want) << "slot " << slot << " pixel " << i;
    }
    // After its texture is gone slot 2 must show white again rather than a dead view, while slot 3
    // keeps its colour.
    tex[1].reset();
    Drawn d = draw(2);
    ASSERT_TRUE(d.error.empty()) << d.error;
    EXPECT_EQ(PixelAt(d.pixels, 5), 0xFFFFFFFFu);
    d = draw(3);
    EXPECT_EQ(PixelAt(d.pixels, 5), colours[2]);
    EXPECT_FALSE(t.BindToSrb(nullptr, "g_Textures"));
}

TEST_F(BindlessTableTest, RevisionIsReadableWhileAnotherThreadRegisters) {
    Capable(1040, nullptr);
    BindlessTextureTable& t = BindlessTextureTable::Instance();
    std::vector<std::unique_ptr<Texture>> tex;
    for (int i = 0; i < 16; ++i) tex.push_back(SolidTexture(1, 1, 0x000000FFu | uint32_t(i) << 8));
    std::atomic<bool> done{false};
    // Neither variable is atomic. The reader thread alone touches them while it runs, and the main
    // thread looks at monotonic only after join().
    uint32_t lastSeen = 0;
    bool monotonic = true;
    std::thread reader([&] {
        while (!done.load()) {
            const uint32_t r = t.Revision();
            if (r < lastSeen) monotonic = false;
            lastSeen = r;
        }
    });
    // All slots are released and then taken again while the reader polls, so the revision moves in
    // both phases.
    for (auto& x : tex) t.Unregister(x.get());
    for (auto& x : tex) t.Refresh(x.get());
    done = true;
    reader.join();
    EXPECT_TRUE(monotonic);
    // Sixteen registrations at creation, sixteen releases, sixteen registrations again.
    EXPECT_EQ(t.Revision(), 1u + 48u);
    // Only a nonzero slot is required. Freed slots are reused last first, so the first texture
    // returns in slot 16 instead of 1.
    for (size_t i = 0; i < tex.size(); ++i) EXPECT_NE(t.SlotOf(tex[i].get()), 0u);
}

}  // namespace
