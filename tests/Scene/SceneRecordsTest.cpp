// The configuration records read back their built-in defaults in field order, against
// tables written from the records' definitions.
#include "Scene/SceneRecords.h"

#include "Support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Oskeldar::Quorvane {
namespace {

// The fields are listed in the order of the record, so the index in a failure message leads to the
// same place in got, in want and in the definition.
TEST(SceneRecords, Physics2DConfigurationDefaults) {
    const Physics2DConfiguration& p = Physics2DConfiguration::Storage();
    // Widening a float to double is exact, so the comparison can be exact too, provided want uses
    // float literals: 0.2f equals the stored value, 0.2 would not. The integer fields need the
    // explicit cast because brace initialisation refuses to narrow them.
    const double got[] = {p.gravityX, p.gravityY, p.maxSubstepSeconds, double(p.substepsPerFrame),
                          double(p.solverIterations), p.baumgarte, p.linearSlop, p.splitSlop, double(p.warmStart), double(p.warmStartFriction),
                          double(p.colouredSolve), double(p.flagD), double(p.countA), double(p.colouredMinContacts), double(p.reuseUnchangedRanges),
                          double(p.flagF), double(p.reuseGatherLayout), double(p.awakeCellSort), double(p.supportOrder), double(p.supportPass),
                          double(p.colourSweepIterations), p.sleepLinearThreshold, p.sleepAngularThreshold, p.sleepSeconds, p.gatherCellSize, p.gatherOriginX, p.gatherOriginY};
    const double want[] = {0.0, -9.81f, 0.004166667f, 8, 4, 0.2f, 0.005f, 0.0005f, 1, 1, 0, 0, 8, 16384,
                           1, 1, 0, 0, 0, 0, 4, 0.01f, 0.034906585f, 0.5f, 32.0f, 0.0f, 0.0f};
    // Both lengths are fixed at compile time, so a field added to one table alone stops the build
    // instead of shifting the comparison.
    static_assert(std::size(got) == 27 && std::size(want) == 27);
    for (size_t i = 0; i < 27; ++i) EXPECT_EQ(got[i], want[i]) << "field " << i;
    // The bits are compared because neighbouring floats can print alike; memcpy reads them without
    // breaking the aliasing rules.
    uint32_t angleBits = 0;
    std::memcpy(&angleBits, &p.sleepAngularThreshold, sizeof angleBits);
    EXPECT_EQ(angleBits, 0x3D0EFA35u);  // 2 degrees; 0x3D0EFA39 is a neighbouring float
    EXPECT_EQ(&Physics2DConfiguration::Storage(), &p);
}

TEST(SceneRecords, ImpactAudio2DBlockDefaults) {
    const ImpactAudio2DBlock c;
    const double got[] = {double(c.configured), c.minSpeed, c.fullSpeed, c.minGain, c.maxGain, c.slowPitch,
                          c.fastPitch, c.cooldown, double(c.maxVoices), double(c.seed), c.minDistance, c.maxDistance,
                          double(c.bus), double(c.emitterVoices)};
    // The seed has 32 bits and fits a double exactly, so it can share the table with the floats.
    const double want[] = {0, 0.35f, 12.0f, 0.05f, 1.0f, 1.12f, 0.88f, 0.075f, 8, 0x9E3779B9u, 1.0f, 40.0f, 0, 0};
    for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(got[i], want[i]) << "field " << i;
    EXPECT_TRUE(c.clipProfiles.empty());
    EXPECT_TRUE(c.materialPairs.empty());
    EXPECT_TRUE(c.customSounds.empty());
}

TEST(SceneRecords, BenchOrbitParamsDefaultsAndTheList) {
    const Systems::BenchOrbitParams b;
    const double got[] = {double(b.count), double(b.meshVariants), double(b.materialVariants), double(b.classVariants),
                          double(b.classBase), b.innerRadius, b.outerRadius, b.thickness, b.mu,
                          b.centreScale, b.spin, b.centre[0], b.centre[1], b.centre[2], b.scale,
                          b.lodMin, b.lodMax, double(b.spawnCentreBody)};
    const double want[] = {0, 1, 1, 1, 0, 60, 120, 8, 8000, 12, 1.5f, 0, 0, 240, 0.8f, 0, 0, 1};
    for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(got[i], want[i]) << "field " << i;
    // This seed cannot go through the double table: a double holds 53 significant bits and this
    // odd 64-bit value needs them all, so it would be rounded.
    EXPECT_EQ(b.seed, 0x9E3779B97F4A7C15ull);
    EXPECT_TRUE(b.meshUuid.empty());
    EXPECT_TRUE(b.texturePath.empty());

    // The list is static, so it is emptied first to keep earlier entries out of the counts.
    Systems::BenchOrbitConfigs::Clear();
    EXPECT_EQ(Systems::BenchOrbitConfigs::Count(), 0u);
    // Both entries start as copies of the defaults. The first must still have spawnCentreBody 1
    // after the second was changed to 0, so the list has to keep its entries apart and in the
    // order they were added.
    Systems::BenchOrbitParams far = b, near = b;
    far.meshUuid = "1f";
    near.meshUuid = "1f";
    near.texturePath = "2e";
    near.spawnCentreBody = 0;
    Systems::BenchOrbitConfigs::Add(far);
    Systems::BenchOrbitConfigs::Add(near);
    ASSERT_EQ(Systems::BenchOrbitConfigs::Count(), 2u);
    EXPECT_EQ(Systems::BenchOrbitConfigs::Get(0)->spawnCentreBody, 1);
    EXPECT_EQ(Systems::BenchOrbitConfigs::Get(1)->texturePath, "2e");
    EXPECT_EQ(Systems::BenchOrbitConfigs::Get(1)->meshUuid, "1f");
    // With two entries the valid indices are 0 and 1; an index past the end gives null, so callers
    // have to test the pointer.
    EXPECT_EQ(Systems::BenchOrbitConfigs::Get(2), nullptr);
    Systems::BenchOrbitConfigs::Clear();
    EXPECT_EQ(Systems::BenchOrbitConfigs::Count(), 0u);
    EXPECT_EQ(Systems::BenchOrbitConfigs::Get(0), nullptr);

    const Systems::OrbitalMotionConfig o;
    EXPECT_EQ(o.centre[0], 0.0f);
    EXPECT_EQ(o.centre[1], 0.0f);
    EXPECT_EQ(o.centre[2], 0.0f);
    EXPECT_EQ(o.strength, 0.0f);
    EXPECT_EQ(o.minRadius, 4.0f);
    EXPECT_FALSE(o.enabled);
}

TEST(SceneRecords, SkyDayNightDefaultsInOrder) {
    SkyDayNightConfig sky;
    // The bytes are filled with 0x7F first, so a float that SetDefaults left out would read about
    // 3.4e38 and fail, where a zeroed record would hide a missing 0.
    std::memset(&sky, 0x7F, sizeof sky);
    SkyDayNightConfig::SetDefaults(sky);
    const float want[35] = {0, 1, 0, 0, -1, 0, 1, 1, 0.97f, 0.9f, 0.72f, 0.78f, 0.92f, 1, 0.97f, 0.9f, 1.3f,
                            0.16f, 0.4f, 0.78f, 0.62f, 0.78f, 0.92f, 1, 0, 0, 0, 0.2f, 0, 0, 0.42f, 0.22f, 2.4f, 1, 4};
    float got[35];
    // Reads the first 140 bytes of the record as 35 floats, so the test depends on the field order
    // and on there being no gap or other type among them.
    std::memcpy(got, &sky, sizeof got);
    for (int i = 0; i < 35; ++i) EXPECT_EQ(got[i], want[i]) << "value " << i + 1;
    // The height is stored apart from the direction, so the two defaults have to agree.
    EXPECT_EQ(sky.sunHeight, sky.sunDirection[1]);
    EXPECT_EQ(sky.dayFactor, 1.0f);
}

class Fishtank : public QvTest::TempDirTest {};

TEST_F(Fishtank, ParseSetTryGetAndReset) {
    // The stored entry is static; without this reset TryGet could find one left from before.
    Fishtank2DConfig::Reset();
    Fishtank2DConfig got;
    EXPECT_FALSE(Fishtank2DConfig::TryGet(got));
    const Fishtank2DConfig d;
    EXPECT_EQ(d.count, 0u);
    EXPECT_EQ(d.half, 0.16f);
    EXPECT_EQ(d.interiorHalfWidth, 0.0f);
    EXPECT_EQ(d.floorY, 0.0f);
    EXPECT_TRUE(d.textureUuid.empty());

    // A fraction is cut off (8.9 gives 8), an empty field keeps its default, and a short line
    // leaves the fields beyond its end at their defaults.
    const Fishtank2DConfig a = Fishtank2DConfig::Parse({"8.9", "0.25", "", "-3"});
    EXPECT_EQ(a.count, 8u);
    EXPECT_EQ(a.half, 0.25f);
    EXPECT_EQ(a.interiorHalfWidth, 0.0f);
    EXPECT_EQ(a.floorY, -3.0f);
    EXPECT_TRUE(a.textureUuid.empty());
    // A negative count becomes 0, and a word keeps the default.
    const Fishtank2DConfig b = Fishtank2DConfig::Parse({"-5", "big", "2", "1", "1f00"});
    EXPECT_EQ(b.count, 0u);
    EXPECT_EQ(b.half, 0.16f);
    EXPECT_EQ(b.textureUuid, "1f00");
    // The count is capped at 4294967040, which is 2^32 - 256, the largest float that still fits 32
    // unsigned bits; converting 1e30 directly would be undefined behaviour.
    EXPECT_EQ(Fishtank2DConfig::Parse({"1e30"}).count, 4294967040u);
    EXPECT_EQ(Fishtank2DConfig::Parse({"nan"}).count, 0u);
    std::vector<std::string> warns;
    for (const std::string& m : QvTest::LogMessages())
        if (m.rfind("[WARN] ", 0) == 0) warns.push_back(m.substr(7));
    // The list is exact, so the negative, NaN, empty and oversized values above must have passed
    // silently.
    EXPECT_EQ(warns, std::vector<std::string>{"-Fishtank2D: 'big' is not a number -- keeping the default"});

    Fishtank2DConfig::Set(a);
    Fishtank2DConfig::Set(b);  // the last entry wins
    ASSERT_TRUE(Fishtank2DConfig::TryGet(got));
    EXPECT_EQ(got.interiorHalfWidth, 2.0f);
    EXPECT_EQ(got.textureUuid, "1f00");
    Fishtank2DConfig::Reset();
    EXPECT_FALSE(Fishtank2DConfig::TryGet(got));
}

}  // namespace
}  // namespace Oskeldar::Quorvane
