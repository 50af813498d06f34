// The day/night model: sun and moon directions against closed forms and a double-precision
// GLM evaluation, the colour and intensity rules at noon, night and new moon, the
// pass-through values; the clock driven by the system's frames; the system over real DoDB
// tables lighting exactly one sun row with its dirty bits and one warning per change.
#include "Systems/SkyDayNight/SkyDayNightSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;
using Graphics::SkyDayNightSettingsRecord;
using Systems::SkyDayNightSystem;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The direction formula evaluated in doubles: hour angle h, declination d, latitude phi.
glm::dvec3 Direction(double h, double d, double phi) {
    // +x is east and +y is up. With h = d = phi = 0 the result is (0, 1, 0), straight overhead; at
    // latitude 48 it leans to -z, so +z is north. The vector has unit length by construction and
    // normalising only removes rounding.
    return glm::normalize(glm::dvec3(-std::cos(d) * std::sin(h),
                                     std::cos(d) * std::cos(phi) * std::cos(h) + std::sin(d) * std::sin(phi),
                                     std::sin(d) * std::cos(phi) - std::cos(d) * std::sin(phi) * std::cos(h)));
}

struct Bodies {
    glm::dvec3 sun, moon;
};

Bodies Reference(const SkyDayNightSettingsRecord& s) {
    const double h = (double(s.timeOfDay) - 0.5) * 2.0 * kPi;
    const double phi = double(s.latitudeDegrees) * kPi / 180.0;
    const double season = (s.dayOfYear - 80) * 2.0 * kPi / 365.0;
    const double m = double(s.moonPhase) * 2.0 * kPi;
    return {Direction(h, 0.40910518 * std::sin(season), phi), Direction(h - m, 0.40910518 * std::sin(season + m), phi)};
}

// `got` must point at three floats. The non-fatal check lets one run report more than one wrong
// lane.
void ExpectVec(const float* got, glm::dvec3 want, double tol, const std::string& what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " lane " << i;
}

// Fields not set here keep the record's defaults. The default moon phase of 0.2 matters only to
// checks that look at the moon.
SkyDayNightSettingsRecord At(float timeOfDay, int32_t day, float latitude, float moon = 0.2f) {
    SkyDayNightSettingsRecord s;
    s.timeOfDay = timeOfDay;
    s.dayOfYear = day;
    s.latitudeDegrees = latitude;
    s.moonPhase = moon;
    return s;
}

TEST(SkyDayNightCompute, SunDirectionAtNoonMidnightAndSixFollowsTheClosedForms) {
    // At noon the sun stands in the meridian at altitude 90 - |phi - delta|; at midnight it
    // is mirrored below; at 06:00 it rises in the east (+x) raised by the declination.
    struct Case {
        float time;
        int32_t day;
        float latitude;
    } cases[] = {{0.5f, 80, 0.0f}, {0.5f, 172, 48.0f}, {0.5f, 355, -33.0f}, {0.0f, 172, 48.0f},
                 {0.0f, 20, 60.0f}, {0.25f, 172, 48.0f}, {0.25f, 300, -10.0f}};
    // The latitudes cover the equator and both hemispheres, and the days lie on both sides of day
    // 80, so a wrong sign of phi or of the declination shows up.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.time) + " day " + std::to_string(c.day) + " lat " + std::to_string(c.latitude));
        const double phi = double(c.latitude) * kPi / 180.0;
        const double d = 0.40910518 * std::sin((c.day - 80) * 2.0 * kPi / 365.0);
        glm::dvec3 want;
        // h = 0 turns the general formula into cos(phi - d) and sin(d - phi). For day 172 at
        // latitude 48 the altitude is 90 - (48 - 23.44) = 65.44 degrees, so y is about 0.910 and z
        // about -0.416. Comparing floats with == works because 0.5, 0 and 0.25 are exact; a case
        // with another time needs its own closed form.
        if (c.time == 0.5f) want = {0.0, std::cos(phi - d), std::sin(d - phi)};
        // At midnight cos h = -1, which flips the term with cos(d) and gives the sum of the angles
        // where noon has the difference.
        if (c.time == 0.0f) want = {0.0, -std::cos(phi + d), std::sin(phi + d)};
        // At 06:00 sin h = -1 and cos h = 0, so only the declination lifts the sun: on day 300 it
        // is negative, and at latitude -10 that still gives a positive height.
        if (c.time == 0.25f) want = {std::cos(d), std::sin(d) * std::sin(phi), std::sin(d) * std::cos(phi)};
        const SkyDayNightConfig r = SkyDayNightConfig::Compute(At(c.time, c.day, c.latitude));
        ExpectVec(r.sunDirection, want, 2e-6, "sun");
        EXPECT_FLOAT_EQ(r.sunHeight, r.sunDirection[1]);
    }
}

TEST(SkyDayNightCompute, RandomSettingsMatchADoublePrecisionEvaluation) {
    // The fixed seed repeats the same settings on each run of a build, so the index i printed on
    // failure is enough to find the case again.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), lat(-90.0f, 90.0f);
    std::uniform_int_distribution<int32_t> day(1, 365);
    for (int i = 0; i < 10000; ++i) {
        const SkyDayNightSettingsRecord s = At(unit(rng), day(rng), lat(rng), unit(rng));
        const SkyDayNightConfig r = SkyDayNightConfig::Compute(s);
        const Bodies want = Reference(s);
        for (int k = 0; k < 3; ++k) {
            // ASSERT stops at the first mismatch; a broken formula could otherwise print up to
            // 60000 failures.
            ASSERT_NEAR(r.sunDirection[k], want.sun[k], 1e-5) << i;
            ASSERT_NEAR(r.moonDirection[k], want.moon[k], 1e-5) << i;
        }
    }
}

TEST(SkyDayNightCompute, ColoursAndIntensityAtNoonNightAndNewMoon) {
    const float kMoon[3] = {0.72f, 0.78f, 0.92f};
    // Noon at the equinox on the equator: the sun straight up and full daylight.
    SkyDayNightConfig r = SkyDayNightConfig::Compute(At(0.5f, 80, 0.0f));
    ExpectVec(r.sunDirection, {0, 1, 0}, 1e-6, "sun");
    // The sun's height of 1 is above the upper edges of both blends, 0.12 for day and 0.02 for
    // night, so the factors are exactly 1 and 0.
    EXPECT_FLOAT_EQ(r.dayFactor, 1.0f);
    EXPECT_FLOAT_EQ(r.nightFactor[0], 0.0f);
    EXPECT_FLOAT_EQ(r.nightFactor[1], 0.0f);
    ExpectVec(r.lightColour, {1.0, 0.97, 0.9}, 1e-6, "light");
    ExpectVec(r.sunlightColour, {1.0, 0.97, 0.9}, 1e-6, "sun colour");
    ExpectVec(r.zenithColour, {0.16, 0.4, 0.8}, 1e-6, "zenith");
    ExpectVec(r.horizonColour, {0.62, 0.78, 0.93}, 1e-6, "horizon");
    EXPECT_FLOAT_EQ(r.lightIntensity, 1.3f);
    EXPECT_FLOAT_EQ(r.moonVisibility, 0.0f);  // the moon at phase 0.2 is up, but it is day

    // Midnight at full moon: the moon straight up gives 0.14 of moonlight, the night sky.
    r = SkyDayNightConfig::Compute(At(0.0f, 80, 0.0f, 0.5f));
    ExpectVec(r.sunDirection, {0, -1, 0}, 1e-6, "sun");
    ExpectVec(r.moonDirection, {0, 1, 0}, 1e-6, "moon");
    EXPECT_FLOAT_EQ(r.nightFactor[0], 1.0f);
    EXPECT_FLOAT_EQ(r.dayFactor, 0.0f);
    // At full night the light takes the moon's colour entirely, while sunlightColour below still
    // holds the colour of a low sun.
    ExpectVec(r.lightColour, {kMoon[0], kMoon[1], kMoon[2]}, 1e-6, "light");
    ExpectVec(r.sunlightColour, {1.0, 0.52, 0.24}, 1e-6, "low sun colour");
    ExpectVec(r.zenithColour, {0.015, 0.03, 0.085}, 1e-6, "zenith");
    ExpectVec(r.horizonColour, {0.05, 0.07, 0.15}, 1e-6, "horizon");
    EXPECT_NEAR(r.lightIntensity, 0.14f, 1e-6);
    EXPECT_NEAR(r.moonVisibility, 1.0f, 1e-6);

    // New moon: the moon travels with the sun, so it is down too; 0.01225 is raised to 0.04.
    r = SkyDayNightConfig::Compute(At(0.0f, 80, 0.0f, 0.0f));
    EXPECT_LT(r.moonDirection[1], -0.99f);
    // With I = Q = 0 the product is 0.14 * 0.25 * 0.35 = 0.01225, below the floor of 0.04 that
    // keeps a night from going black.
    EXPECT_FLOAT_EQ(r.lightIntensity, 0.04f);
    EXPECT_FLOAT_EQ(r.moonVisibility, 0.0f);

    // A first-quarter moon on the horizon at midnight: I = 1/2 and Q = smoothstep of its height.
    const SkyDayNightSettingsRecord q = At(0.0f, 80, 0.0f, 0.25f);
    r = SkyDayNightConfig::Compute(q);
    // The height is about 0 here: the moon's hour angle is -3/2 pi, whose cosine is 0, and at the
    // equator the declination adds nothing.
    const double y = Reference(q).moon.y;
    double t = std::clamp((y + 0.1) / 0.25, 0.0, 1.0);
    const double up = t * t * (3 - 2 * t);
    // t = 0.1 / 0.25 = 0.4 gives up = 0.16 * 2.2 = 0.352, so the intensity is 0.14 * 0.625 *
    // 0.5788, about 0.0506. That is above the floor, so the formula itself is tested.
    EXPECT_NEAR(r.lightIntensity, std::max(0.04, 0.14 * (0.25 + 0.75 * 0.5) * (0.35 + 0.65 * up)), 1e-6);
}

TEST(SkyDayNightCompute, TwilightBlendsWithTheSunsHeight) {
    // At a sun height between the thresholds every factor is a partial blend; worked out
    // here from the height the model reports.
    for (float time : {0.22f, 0.235f, 0.25f, 0.27f, 0.76f}) {
        SCOPED_TRACE(time);
        const SkyDayNightConfig r = SkyDayNightConfig::Compute(At(time, 172, 48.0f));
        // The height comes from the double-precision reference and not from r, so an error in the
        // model's sun height also shows in the factors below.
        const double y = Reference(At(time, 172, 48.0f)).sun.y;
        // The edges may be given in falling order. With 0.28 and -0.06 the result rises as the sun
        // sinks: x = 0.11 gives t = -0.17 / -0.34 = 0.5 and so 0.5.
        auto smooth = [](double e0, double e1, double x) {
            const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
            return t * t * (3 - 2 * t);
        };
        // Day fades in between heights -0.08 and 0.12 and night fades out between -0.22 and 0.02,
        // so the two overlap and need not add up to 1. At 0.02, a is 0.5 and n already 0.
        const double a = smooth(-0.08, 0.12, y), n = 1 - smooth(-0.22, 0.02, y);
        // f is the weight of the twilight colours. Night takes away up to 60 percent of it.
        const double f = (1 - 0.6 * n) * smooth(0.28, -0.06, y);
        EXPECT_NEAR(r.dayFactor, a, 1e-5);
        EXPECT_NEAR(r.nightFactor[0], n, 1e-5);
        // Two blends in a fixed order: the day colour moves to the twilight colour by f, then that
        // result moves to the night colour by n. At y = 0.02, f is about 0.86 and n is 0, so
        // zenith red is 0.16 + 0.12 * 0.86 = 0.263.
        const double zenith0 = (0.16 + (0.28 - 0.16) * f) * (1 - n) + 0.015 * n;
        const double horizon2 = (0.93 + (0.27 - 0.93) * f) * (1 - n) + 0.15 * n;
        EXPECT_NEAR(r.zenithColour[0], zenith0, 1e-5);
        EXPECT_NEAR(r.horizonColour[2], horizon2, 1e-5);
        const double sunG = 0.52 + (0.97 - 0.52) * a;
        EXPECT_NEAR(r.sunlightColour[1], sunG, 1e-5);
        // The light starts from the sun's colour at this height and moves to moonlight by n; with
        // n = 0 it equals sunlightColour.
        EXPECT_NEAR(r.lightColour[1], sunG + (0.78 - sunG) * n, 1e-5);
    }
}

TEST(SkyDayNightCompute, PassThroughValuesAndDetail) {
    struct Case {
        int32_t level;
        float value;
    } cases[] = {{0, 2.0f}, {1, 4.0f}, {2, 6.0f}, {5, 4.0f}, {-1, 4.0f}};
    // Levels 0, 1 and 2 give 2, 4 and 6. A level outside that range, whether 5 or -1, falls back
    // to the 4 of level 1.
    for (const Case& c : cases) {
        SkyDayNightSettingsRecord s;
        s.quality = c.level;
        EXPECT_EQ(SkyDayNightConfig::Compute(s).quality, c.value) << c.level;
    }
    SkyDayNightSettingsRecord s;
    s.shaderParamA = 3.5f;
    s.shaderParamB = 0.42f;
    s.shaderParamC = 0.7f;  // the water value wins when larger
    s.shaderParamD = 0.3f;
    s.scrollX = 1.25f;
    s.scrollY = -2.5f;
    s.moonPhase = 0.61f;
    SkyDayNightConfig r = SkyDayNightConfig::Compute(s);
    // Slot 0 holds the larger of shaderParamB and shaderParamC, here max(0.42, 0.7). Slots 1 and 2
    // take shaderParamD and shaderParamA, so the order differs from that of the record.
    EXPECT_EQ(r.settings[0], 0.7f);
    EXPECT_EQ(r.settings[1], 0.3f);
    EXPECT_EQ(r.settings[2], 3.5f);
    EXPECT_EQ(r.constant, 1.0f);
    EXPECT_EQ(r.cloudOffset[0], 1.25f);
    EXPECT_EQ(r.cloudOffset[1], -2.5f);
    EXPECT_EQ(r.moonPhase, 0.61f);
    // Lowering shaderParamC below shaderParamB makes the other side of the maximum win.
    s.shaderParamC = 0.1f;
    EXPECT_EQ(SkyDayNightConfig::Compute(s).settings[0], 0.42f);
}

// ---- the system ----

void Frame(float dt) {
    // The clock object dies here, yet the system's Tick takes no argument: the frame time reaches
    // it through the global clock state that TearDown resets. Call this before the Tick that
    // should see dt.
    FrameClock clock;
    clock.Init();
    clock.TickFixed(dt);
}

// Builds a table the system accepts as a sun: `dir` and `col` with three float lanes, which become
// columns dir_0 to dir_2 and col_0 to col_2. Returns null if the table can't be made, so callers
// check it first.
dodb_table* SunTable(const std::string& name, uint64_t rows, bool dirty) {
    const uint32_t flags = dirty ? uint32_t(DODB_COL_DIRTY) : 0u;
    dodb_table* t = dodbtest::MakeTable(
        name, {{"entity_id", DODB_UINT64}, {"dir", DODB_FLOAT, flags, 3}, {"col", DODB_FLOAT, flags, 3}});
    if (!t) return nullptr;
    // Growing comes before committing, since the commit turns the room made by the grow into rows.
    // Both take the number of rows to add, not the new total.
    EXPECT_GE(dodb_table_grow(name.c_str(), name.size(), rows), 0);
    EXPECT_GE(dodb_table_commit_rows(name.c_str(), name.size(), rows), 0);
    // Clears the pending bits of the two lanes that Pending is asked about, so a bit seen later
    // was set by the system and not by filling the table. One bit per row, rounded up to bytes: 1
    // row needs 1 byte, 9 rows need 2.
    if (dirty)
        for (const char* c : {"dir_0", "col_0"}) {
            void* data = nullptr;
            uint8_t* bits = nullptr;
            dodb_rows_epoch re{};
            if (dodb_column_get_dirty(name.c_str(), name.size(), c, std::strlen(c), &data, &bits, &re) >= 0 && bits)
                std::memset(bits, 0, (rows + 7) / 8);
        }
    return t;
}

// Takes the lane's column name, such as `dir_1`, not `dir`. An unknown name records a failure and
// returns null.
float* Lane(dodb_table* t, const std::string& column) {
    for (uint32_t c = 0; c < t->columnCount; ++c)
        if (column == t->columns[c].name) return reinterpret_cast<float*>(t->columns[c].data);
    ADD_FAILURE() << "no column " << column;
    return nullptr;
}

// Returns an empty vector when the column has no dirty bits. That equals neither {true} nor
// {false}, so an untracked column can't pass for a clean one.
std::vector<bool> Pending(const std::string& table, const char* column, uint64_t n) {
    void* data = nullptr;
    uint8_t* bits = nullptr;
    dodb_rows_epoch re{};
    std::vector<bool> out;
    if (dodb_column_get_dirty(table.c_str(), table.size(), column, std::strlen(column), &data, &bits, &re) < 0 || !bits)
        return out;
    for (uint64_t r = 0; r < n; ++r) out.push_back(dodb_bit_get(bits, r));
    return out;
}

// The settings and the published configuration are process-wide, so they are put back to their
// defaults on both sides of a test, and the frame clock's globals afterwards.
class SkyDayNightRows : public ::testing::Test {
protected:
    void SetUp() override {
        dodbtest::FreshStore();
        Graphics::ResetSkyDayNightSettings();
        SkyDayNightConfig::SetDefaults(SkyDayNightConfig::Current());
    }
    void TearDown() override {
        Graphics::ResetSkyDayNightSettings();
        SkyDayNightConfig::SetDefaults(SkyDayNightConfig::Current());
        ResetFrameClockGlobals();
    }
};

TEST_F(SkyDayNightRows, TheClockAdvancesThroughTheFrames) {
    SkyDayNightSystem sys;
    // A reference to the live settings: the system advances this record in place, and the test
    // changes it between frames.
    SkyDayNightSettingsRecord& s = Graphics::SkyDayNightSettings();
    // 36 s at 1/20 s frames move the default clock from 0.3 to 0.6.
    for (int i = 0; i < 720; ++i) {
        Frame(0.05f);
        sys.Tick();
    }
    // 720 frames of 0.05 s are 36 s, and 0.3 + 36 / 120 = 0.6, so the default day lasts 120 s. The
    // tolerance allows for the rounding of 720 small float additions.
    EXPECT_NEAR(s.timeOfDay, 0.6f, 1e-4);
    EXPECT_EQ(s.dayOfYear, 172);
    // 49 s more cross 1.0 and start day 173.
    for (int i = 0; i < 980; ++i) {
        Frame(0.05f);
        sys.Tick();
    }
    EXPECT_EQ(s.dayOfYear, 173);
    // 0.6 + 49 / 120 = 1.00833; the whole day goes to dayOfYear and 1/120 remains.
    EXPECT_NEAR(s.timeOfDay, 1.0f / 120.0f, 2e-4);
    // The published record is the model of the settings now.
    const SkyDayNightConfig want = SkyDayNightConfig::Compute(s);
    // Comparing bytes covers the entire record, including fields no other check here names.
    EXPECT_EQ(std::memcmp(&SkyDayNightConfig::Current(), &want, sizeof want), 0);

    // A short day: one 0.1 s frame from 0 adds 2.5 days.
    s.timeOfDay = 0.0f;
    s.dayLengthSeconds = 0.04f;
    // 0.1 / 0.04 = 2.5 days from day 364: two whole days pass 365 and wrap to day 1, not 366 or 0,
    // and the half day remains as time 0.5.
    s.dayOfYear = 364;
    Frame(0.1f);
    sys.Tick();
    EXPECT_EQ(s.dayOfYear, 1);
    EXPECT_NEAR(s.timeOfDay, 0.5f, 1e-5);

    // Paused: time, day and moon stand, the scroll moves.
    s.paused = 1;
    const float moon = s.moonPhase, scroll = s.scrollX, scrollZ = s.scrollY;
    Frame(0.1f);
    sys.Tick();
    EXPECT_NEAR(s.timeOfDay, 0.5f, 1e-5);
    EXPECT_EQ(s.dayOfYear, 1);
    EXPECT_EQ(s.moonPhase, moon);
    // The scroll follows frame time and not the day clock: 0.1 s * 0.015 = 0.0015 in x, and 0.35
    // of that in y.
    EXPECT_NEAR(s.scrollX, scroll + 0.1f * 0.015f, 1e-7);
    EXPECT_NEAR(s.scrollY, scrollZ + 0.1f * 0.015f * 0.35f, 1e-7);
    // A paused clock still publishes, otherwise the clouds would stop with it.
    EXPECT_EQ(SkyDayNightConfig::Current().cloudOffset[0], s.scrollX);
}

TEST_F(SkyDayNightRows, NoonLightsRowZeroOfTheLowestTableWithItsDirtyBits) {
    dodb_table* a = SunTable("SunA", 1, true);
    dodb_table* b = SunTable("SunB", 2, false);
    ASSERT_TRUE(a && b);
    // The table with the lowest slot drives the sun, so the checks below depend on SunA having
    // been given the lower one.
    ASSERT_LT(a->slot, b->slot);
    SkyDayNightSettingsRecord& s = Graphics::SkyDayNightSettings();
    s.timeOfDay = 0.5f;
    s.dayOfYear = 80;
    s.latitudeDegrees = 0.0f;
    // Pausing holds the time at exactly noon, and clockFromScene lets the clock write the row;
    // without it the scene's own light would lead.
    s.paused = 1;
    s.clockFromScene = 1;
    ::testing::internal::CaptureStderr();
    SkyDayNightSystem sys;
    Frame(1.0f / 60.0f);
    sys.Tick();
    // The second tick sees the same three rows and must not repeat the warning.
    sys.Tick();
    const std::vector<std::string> warns = QvTest::LogMessages(::testing::internal::GetCapturedStderr(), "WARN");
    EXPECT_EQ(warns, std::vector<std::string>{"Scene carries 3 directional-light rows but the engine has one sun: table " +
                                              std::to_string(a->slot) + " row 0 drives it and the rest are ignored"});
    // The row stores the direction in which the light travels, the opposite of sunDirection: a sun
    // at (0, 1, 0) writes (0, -1, 0).
    const float dir[3] = {Lane(a, "dir_0")[0], Lane(a, "dir_1")[0], Lane(a, "dir_2")[0]};
    EXPECT_NEAR(dir[0], 0.0f, 1e-6);
    EXPECT_NEAR(dir[1], -1.0f, 1e-6);
    EXPECT_NEAR(dir[2], 0.0f, 1e-6);
    // Colour and intensity share the three lanes: 1.3 * (1, 0.97, 0.9) = (1.3, 1.261, 1.17).
    EXPECT_NEAR(Lane(a, "col_0")[0], 1.3f * 1.0f, 1e-6);
    EXPECT_NEAR(Lane(a, "col_1")[0], 1.3f * 0.97f, 1e-6);
    EXPECT_NEAR(Lane(a, "col_2")[0], 1.3f * 0.9f, 1e-6);
    EXPECT_EQ(Pending("SunA", "dir_0", 1), std::vector<bool>{true});
    EXPECT_EQ(Pending("SunA", "col_0", 1), std::vector<bool>{true});
    // SunB's rows were counted for the warning but must keep their initial zeros.
    for (const char* c : {"dir_0", "dir_1", "dir_2", "col_0", "col_1", "col_2"})
        for (int r = 0; r < 2; ++r) EXPECT_EQ(Lane(b, c)[r], 0.0f) << c << " row " << r;
}

TEST_F(SkyDayNightRows, TheWarningComesAgainOnlyWhenTheCountChanges) {
    dodb_table* a = SunTable("SunA", 2, false);
    ASSERT_NE(a, nullptr);
    SkyDayNightSystem sys;
    const std::string tail = " directional-light rows but the engine has one sun: table " + std::to_string(a->slot) +
                             " row 0 drives it and the rest are ignored";
    ::testing::internal::CaptureStderr();
    sys.Tick();
    sys.Tick();
    // Adds one row to the two already there, so the count goes from 2 to 3 and the same system has
    // to warn again, once for the two ticks that follow.
    ASSERT_GE(dodb_table_grow("SunA", 4, 1), 0);
    ASSERT_GE(dodb_table_commit_rows("SunA", 4, 1), 0);
    sys.Tick();
    sys.Tick();
    const std::vector<std::string> warns = QvTest::LogMessages(::testing::internal::GetCapturedStderr(), "WARN");
    EXPECT_EQ(warns, (std::vector<std::string>{"Scene carries 2" + tail, "Scene carries 3" + tail}));
}

TEST_F(SkyDayNightRows, WhoDrivesTheSunIsSaidOnceAndTheScenesLightStaysAsWritten) {
    dodb_table* a = SunTable("SunA", 1, true);
    ASSERT_NE(a, nullptr);
    // Deliberately not of unit length, so a system that wrote a normalised direction back would be
    // noticed.
    const float written[3] = {0.3f, -1.0f, 0.2f}, colour[3] = {0.5f, 0.6f, 0.7f};
    for (int l = 0; l < 3; ++l) {
        Lane(a, "dir_" + std::to_string(l))[0] = written[l];
        Lane(a, "col_" + std::to_string(l))[0] = colour[l];
    }
    const float len = std::sqrt(0.3f * 0.3f + 1.0f + 0.2f * 0.2f);
    SkyDayNightSettingsRecord& s = Graphics::SkyDayNightSettings();
    s.timeOfDay = 0.0f;  // midnight: the clock's sun is far below the horizon
    // clockFromScene keeps its reset value here, which leaves the scene's light in charge.
    const std::string log = QvTest::CaptureLog([] {
        SkyDayNightSystem sys;
        for (int i = 0; i < 3; ++i) {
            Frame(1.0f / 60.0f);
            sys.Tick();
        }
    });
    for (int l = 0; l < 3; ++l) {
        // Exact equality, because the row must not be rewritten at all, not even with a rounded
        // copy.
        EXPECT_EQ(Lane(a, "dir_" + std::to_string(l))[0], written[l]) << l;
        EXPECT_EQ(Lane(a, "col_" + std::to_string(l))[0], colour[l]) << l;
        // The sky's sun is the reversed, normalised light direction. The length is sqrt(1.13),
        // about 1.063, so the sun stands at (-0.282, 0.941, -0.188).
        EXPECT_NEAR(SkyDayNightConfig::Current().sunDirection[l], -written[l] / len, 1e-6) << l;
    }
    // The bit cleared by SunTable is still clear, so an unchanged row is not reported as changed.
    EXPECT_EQ(Pending("SunA", "dir_0", 1), std::vector<bool>{false});
    // The sky is lit by that sun: a day sky although the clock stands at midnight.
    EXPECT_EQ(SkyDayNightConfig::Current().dayFactor, 1.0f);
    EXPECT_EQ(QvTest::LogMessages(log, "INFO"),
              std::vector<std::string>{"Sun: the scene's directional light (table " + std::to_string(a->slot) +
                                       " row 0) drives it and the sky follows it; a SkyClock line hands it to the "
                                       "day/night clock"});

    // With the clock handed the sun by the scene, a still clock at noon lights the row.
    s.timeOfDay = 0.5f;
    s.dayOfYear = 80;
    s.latitudeDegrees = 0.0f;
    // A day length of 0 means a clock that stands still, so it must not be divided by. The time is
    // still exactly 0.5 after three frames, and the message says so.
    s.dayLengthSeconds = 0.0f;
    s.clockFromScene = 1;
    const std::string clockLog = QvTest::CaptureLog([] {
        SkyDayNightSystem sys;
        for (int i = 0; i < 3; ++i) {
            Frame(1.0f / 60.0f);
            sys.Tick();
        }
    });
    EXPECT_EQ(s.timeOfDay, 0.5f);
    // The row now follows the noon sun overhead and loses the direction the scene had written.
    EXPECT_NEAR(Lane(a, "dir_1")[0], -1.0f, 1e-6);
    EXPECT_EQ(QvTest::LogMessages(clockLog, "INFO"),
              std::vector<std::string>{"Sun: the day/night clock of the scene's SkyClock line drives it (time of day "
                                       "0.500, standing still); it overwrites the directional light's direction and "
                                       "colour"});
}

TEST_F(SkyDayNightRows, WithoutASunRowTheConfigurationIsStillPublished) {
    // A table with a four-lane dir is not a sun table.
    dodb_table* t = dodbtest::MakeTable("Other", {{"dir", DODB_FLOAT, 0, 4}, {"col", DODB_FLOAT, 0, 3}});
    ASSERT_NE(t, nullptr);
    ASSERT_GE(dodb_table_grow("Other", 5, 1), 0);
    ASSERT_GE(dodb_table_commit_rows("Other", 5, 1), 0);
    SkyDayNightSettingsRecord& s = Graphics::SkyDayNightSettings();
    s.timeOfDay = 0.0f;
    s.paused = 1;
    ::testing::internal::CaptureStderr();
    // One tick without a Frame call is enough, as the paused clock needs no frame time.
    SkyDayNightSystem().Tick();
    EXPECT_TRUE(QvTest::LogMessages(::testing::internal::GetCapturedStderr(), "WARN").empty());
    EXPECT_LT(SkyDayNightConfig::Current().sunDirection[1], 0.0f);
    // With no light to read or write, the sky still comes from the clock's settings, so the
    // published colour equals a direct Compute.
    EXPECT_EQ(SkyDayNightConfig::Current().lightColour[0], SkyDayNightConfig::Compute(s).lightColour[0]);
    // The four-lane table was passed over and its cells keep their zeros, although its `col` has
    // the three lanes of a sun table.
    EXPECT_EQ(Lane(t, "dir_1")[0], 0.0f);
}

TEST(SkyDayNightClass, IsInTheBuild) {
    // The caller owns the returned system and deletes it below. The null check must stay fatal,
    // since the next line dereferences the pointer.
    Systems::ISystem* s = Systems::MakeSystemClass("SkyDayNightSystem");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->GetName(), "SkyDayNightSystem");
    delete s;
}

}  // namespace
