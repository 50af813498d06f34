// The 2D physics stage systems over SQL-made body tables: the substep plan and the
// configuration's fallbacks, gravity, damping, the quantised angle, the mover-dirty bit,
// split velocities, chunked jobs on 4 workers against the inline result, the masked pass
// for fragmented sleepers, the order of the stages, and a free fall against the closed
// form of the semi-implicit Euler step.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Ecs/DoDB/Sql/ResultDecode.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Physics/GatherFixture.h"
#include "Physics/Physics2DStepPlan.h"
#include "Systems/Physics2D/Physics2DStages.h"

namespace gathertest {
namespace {

using Systems::ApplyDamping2DSystem;
using Systems::ApplyGravity2DSystem;
using Systems::Integrate2DSystem;
using Systems::Physics2DStepSystem;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A VEC2 column is reached one lane at a time, so `pos` is written through `pos_0` and `pos_1`.
// Rows must come out of Table with a positive `inv_mass`, because several tests expect bodies to
// fall without setting it. `grav_scale` is set by the tests that need gravity on this layout.
const char* const kBody =
    "entity_id UINT64, pos VEC2, vel VEC2, inv_mass FLOAT32, ang_vel FLOAT32, lin_damp FLOAT32, "
    "ang_damp FLOAT32, grav_scale FLOAT32, asleep UINT8, rot UINT16, tags UINT64";

// The stage observer is a plain function pointer and cannot capture anything, so Record reaches
// the test's vectors through these globals. `g_calls` is used without a check and must be set
// before the observer is installed; `g_lengths` may stay null.
std::vector<std::string>* g_calls = nullptr;
std::vector<float>* g_lengths = nullptr;
void Record(const char* stage, float dt) {
    g_calls->push_back(stage);
    if (g_lengths) g_lengths->push_back(dt);
}

// Compares floats by representation: 0.0 and -0.0 differ, and a NaN equals the same NaN, neither
// of which holds for `==` on floats.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Shared ground for the stage tests. The step plan, the dispatch counters, the pending corrections
// and the observer are process-wide state, so they are put back around each test, or one test's
// frames and counts would show up in the next.
class Stages2D : public GatherFixture {
protected:
    void SetUp() override {
        GatherFixture::SetUp();
        Physics2DWorld::Reset();
        Physics2DSubstepPlan::Reset();
        Physics::DispatchCounts2D::Clear();
        Physics2D::ClearPendingCorrections();
    }
    void TearDown() override {
        // The observer writes into vectors that are locals of a test body and are gone by now, so
        // it has to be removed before a later test ticks a stage.
        Systems::Detail::SetStageObserver(nullptr);
        g_lengths = nullptr;
        Physics2D::ClearPendingCorrections();
        Physics2DSubstepPlan::Reset();
        ResetFrameClockGlobals();
        GatherFixture::TearDown();
    }
    // A fresh store with the manifest, as at the start of a test.
    void Restart() {
        // Lets one test build a table of the same name again for its next case. The calls name the
        // base class, so this fixture's own TearDown does not run: an installed observer and the
        // current substep plan survive a restart.
        GatherFixture::TearDown();
        GatherFixture::SetUp();
        Physics2DWorld::Reset();
        Physics::DispatchCounts2D::Clear();
    }
    static void Frame(float dt) {
        // One clock serves all tests of the process. Each call starts a new frame of the given
        // length, and that is what lets the substep plan be computed again.
        static FrameClock clock;
        clock.TickFixed(dt);
    }
    static float* F(const std::string& t, const char* c) { return Col<float>(t, c); }
};

TEST_F(Stages2D, TheSubstepPlanCutsTheClampedFrameTime) {
    const struct {
        float frame, substep;
        uint32_t cap, count;
        float seconds;
    } cases[] = {
        {1.0f / 60.0f, 1.0f / 240.0f, 8, 4, 1.0f / 240.0f},  // an exact multiple does not round up
        {0.1f, 1.0f / 240.0f, 8, 8, 0.0125f},               // capped: longer substeps
        {0.5f, 1.0f / 240.0f, 8, 8, 0.0125f},               // clamped to 0.1 first
        {0.1f, 1.0f / 240.0f, 2, 2, 0.05f},
        {0.01f, 0.004f, 8, 3, 0.01f / 3.0f},
        {0.0f, 1.0f / 240.0f, 8, 0, 0.0f},
        {-1.0f, 1.0f / 240.0f, 8, 0, 0.0f},
    };
    for (const auto& c : cases) {
        const Physics2DSubstepPlan p = Physics2DSubstepPlan::Compute(c.frame, c.substep, c.cap);
        EXPECT_EQ(p.count, c.count) << c.frame << " / " << c.substep;
        EXPECT_FLOAT_EQ(p.seconds, c.seconds) << c.frame << " / " << c.substep;
    }
}

TEST_F(Stages2D, ThePlanIsComputedOncePerFrameFromTheSanitisedConfiguration) {
    Frame(1.0f / 60.0f);
    EXPECT_EQ(Physics2DSubstepPlan::Current().count, 4u);
    // The new length would give one substep, but the plan of this frame is already fixed. Stages
    // ticked one after another in a frame must agree on the count, so a configuration change waits
    // for the next frame.
    Physics2DConfiguration::Storage().maxSubstepSeconds = 1.0f / 60.0f;
    EXPECT_EQ(Physics2DSubstepPlan::Current().count, 4u) << "a second stage tick of the frame reuses its plan";
    Frame(1.0f / 60.0f);
    EXPECT_EQ(Physics2DSubstepPlan::Current().count, 1u);
    Physics2DConfiguration::Storage().maxSubstepSeconds = kNaN;  // sanitised to 1/240
    Physics2DConfiguration::Storage().substepsPerFrame = 0;       // sanitised to 8
    // With the fallbacks in place 0.1 s asks for 24 substeps of 1/240 and is capped to 8. Storage
    // itself still holds the NaN and the 0, so the plan has to sanitise what it reads.
    Frame(0.1f);
    const Physics2DSubstepPlan p = Physics2DSubstepPlan::Current();
    EXPECT_EQ(p.count, 8u);
    EXPECT_FLOAT_EQ(p.seconds, 0.0125f);
    Physics2DConfiguration::Storage() = Physics2DConfiguration{};
    Physics2DConfiguration::Storage().maxSubstepSeconds = 1.0f / 60.0f;
    // Still the capped plan of this frame, although the configuration now asks for 0.1 * 60 = 6
    // substeps, which is what the reset below brings out.
    EXPECT_EQ(Physics2DSubstepPlan::Current().count, 8u);
    Physics2DSubstepPlan::Reset();
    EXPECT_EQ(Physics2DSubstepPlan::Current().count, 6u) << "after a reset the same frame recomputes";
}

// Fields fall back in different ways: lengths and counts that make no sense return to their
// default, negative or NaN tolerances become 0, and the two gather origins are dropped together
// when one is NaN. Gravity is passed through even as NaN. The cases marked "kept" guard against a
// fallback that overwrites good values.
TEST_F(Stages2D, SanitiseBringsEachFieldWithAFallbackBack) {
    using C = Physics2DConfiguration;
    const struct {
        const char* name;
        // Lambdas without captures convert to plain function pointers, which keeps the table a
        // simple constant array.
        void (*set)(C&);
        bool (*holds)(const C&);
    } cases[] = {
        {"substep 0", [](C& c) { c.maxSubstepSeconds = 0; }, [](const C& c) { return c.maxSubstepSeconds == 1.0f / 240.0f; }},
        {"substep NaN", [](C& c) { c.maxSubstepSeconds = kNaN; }, [](const C& c) { return c.maxSubstepSeconds == 1.0f / 240.0f; }},
        {"substep negative", [](C& c) { c.maxSubstepSeconds = -1; }, [](const C& c) { return c.maxSubstepSeconds == 1.0f / 240.0f; }},
        {"max substeps 0", [](C& c) { c.substepsPerFrame = 0; }, [](const C& c) { return c.substepsPerFrame == 8u; }},
        {"max substeps 3 kept", [](C& c) { c.substepsPerFrame = 3; }, [](const C& c) { return c.substepsPerFrame == 3u; }},
        {"iterations 0", [](C& c) { c.solverIterations = 0; }, [](const C& c) { return c.solverIterations == 4u; }},
        {"position 5 negative", [](C& c) { c.baumgarte = -0.1f; }, [](const C& c) { return c.baumgarte == 0.0f; }},
        {"position 6 NaN", [](C& c) { c.linearSlop = kNaN; }, [](const C& c) { return c.linearSlop == 0.0f; }},
        {"split slop negative", [](C& c) { c.splitSlop = -1; }, [](const C& c) { return c.splitSlop == 0.0f; }},
        {"sleep time NaN", [](C& c) { c.sleepSeconds = kNaN; }, [](const C& c) { return c.sleepSeconds == 0.0f; }},
        {"sleep speed negative", [](C& c) { c.sleepLinearThreshold = -2; }, [](const C& c) { return c.sleepLinearThreshold == 0.0f; }},
        {"position 19 at 2", [](C& c) { c.supportPass = 2; }, [](const C& c) { return c.supportPass == 0; }},
        {"position 19 at 1 kept", [](C& c) { c.supportPass = 1; }, [](const C& c) { return c.supportPass == 1; }},
        {"position 10 infinite", [](C& c) { c.gatherCellSize = kInf; }, [](const C& c) { return c.gatherCellSize == 32.0f; }},
        {"position 10 at 8 kept", [](C& c) { c.gatherCellSize = 8; }, [](const C& c) { return c.gatherCellSize == 8.0f; }},
        {"one NaN of the pair", [](C& c) { c.gatherOriginX = 3; c.gatherOriginY = kNaN; },
         [](const C& c) { return c.gatherOriginX == 0.0f && c.gatherOriginY == 0.0f; }},
        {"a finite pair kept", [](C& c) { c.gatherOriginX = 3; c.gatherOriginY = -2; },
         [](const C& c) { return c.gatherOriginX == 3.0f && c.gatherOriginY == -2.0f; }},
        {"position 14 at 0", [](C& c) { c.countA = 0; }, [](const C& c) { return c.countA == 8u; }},
        {"position 20 at 0", [](C& c) { c.colourSweepIterations = 0; }, [](const C& c) { return c.colourSweepIterations == 1u; }},
        {"gravity NaN kept", [](C& c) { c.gravityY = kNaN; }, [](const C& c) { return std::isnan(c.gravityY); }},
    };
    for (const auto& c : cases) {
        // Starts from the defaults again for each case, so a value set by one case cannot hide or
        // cause the result of another.
        C record;
        c.set(record);
        EXPECT_TRUE(c.holds(C::Sanitise(record))) << c.name;
    }
}

// The velocity gains gravity * scale * dt: -10 * 2 * 0.1 = -2 for the doubled case. A body whose
// inverse mass is zero or negative counts as immovable and keeps its velocity, as does a sleeping
// one.
TEST_F(Stages2D, GravityChangesOnlyMovableAwakeBodiesByTheirScale) {
    const struct {
        const char* name;
        float gx, gy, invMass, scale;
        float wantVx, wantVy;
    } cases[] = {
        {"plain", 0, -10, 1, 1, 0, -1},
        {"scale 2 doubles", 0, -10, 1, 2, 0, -2},
        {"scale 0", 0, -10, 1, 0, 0, 0},
        {"inverse mass 0", 0, -10, 0, 1, 0, 0},
        {"inverse mass negative", 0, -10, -1, 1, 0, 0},
        {"asleep", 0, -10, 1, 1, 0, 0},
        {"sideways", 5, 0, 1, 1, 0.5f, 0},
        {"no gravity", 0, 0, 1, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        Table("Bodies", kBody, 1);
        F("Bodies", "inv_mass")[0] = c.invMass;
        F("Bodies", "grav_scale")[0] = c.scale;
        // The sleeping case is picked by its name. Making one side a std::string compares the
        // text; two `const char*` would compare addresses.
        Col<uint8_t>("Bodies", "asleep")[0] = c.name == std::string("asleep") ? 1 : 0;
        Physics2DConfiguration::Storage().gravityX = c.gx;
        Physics2DConfiguration::Storage().gravityY = c.gy;
        ApplyGravity2DSystem gravity;
        gravity.Substep(0.1f);
        EXPECT_FLOAT_EQ(F("Bodies", "vel_0")[0], c.wantVx);
        EXPECT_FLOAT_EQ(F("Bodies", "vel_1")[0], c.wantVy);
    }
}

// The other component is 0, so a shortcut that skips the pass without gravity must not take NaN
// for zero. The bad value is meant to reach the velocity, where it can be seen.
TEST_F(Stages2D, AGravityComponentThatIsNaNStillApplies) {
    Table("Bodies", kBody, 1);
    Physics2DConfiguration::Storage().gravityX = kNaN;
    Physics2DConfiguration::Storage().gravityY = 0.0f;
    ApplyGravity2DSystem().Substep(0.1f);
    EXPECT_TRUE(std::isnan(F("Bodies", "vel_0")[0]));
}

TEST_F(Stages2D, GravityScaleIsOneWithoutTheColumnAndATableWithoutInvMassIsLeft) {
    Table("Plain", "entity_id UINT64, pos VEC2, vel VEC2, inv_mass FLOAT32", 3);
    Table("Mover", "entity_id UINT64, pos VEC2, vel VEC2", 3);
    Table("Deep", "entity_id UINT64, pos VEC3, vel VEC3, inv_mass FLOAT32", 3);
    // Runs on the default gravity, so a body of scale 1 gains -9.81 * 0.5 = -4.905. The one call
    // visits all three tables, and the match on columns decides which of them change.
    ApplyGravity2DSystem().Substep(0.5f);
    for (uint32_t r = 0; r < 3; ++r) {
        EXPECT_FLOAT_EQ(F("Plain", "vel_1")[r], -9.81f * 0.5f);
        EXPECT_EQ(F("Mover", "vel_1")[r], 0.0f);
        EXPECT_EQ(F("Deep", "vel_1")[r], 0.0f) << "a third lane keeps a table out";
    }
}

// The factor is 1 - coefficient * dt, held between 0 and 1. With 5 at 0.1 s it is 0.5 and 4
// becomes 2; with 30 it would be -2 and turn the body around, so it stops at 0. A negative
// coefficient would speed the body up and counts as 0.
TEST_F(Stages2D, DampingScalesByOneMinusCoefficientTimesDtAndNeverReverses) {
    const struct {
        const char* name;
        float invMass, lin, ang, dt;
        float wantV, wantW;
    } cases[] = {
        {"half and a quarter", 1, 5, 2.5f, 0.1f, 2.0f, 4.5f},
        {"20 at 0.1 zeroes", 1, 20, 20, 0.1f, 0.0f, 0.0f},
        {"30 at 0.1 zeroes, no reversal", 1, 30, 30, 0.1f, 0.0f, 0.0f},
        {"negative acts as 0", 1, -3, -3, 0.1f, 4.0f, 6.0f},
        {"inverse mass 0", 0, 5, 5, 0.1f, 4.0f, 6.0f},
        {"dt 0", 1, 5, 5, 0.0f, 4.0f, 6.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        Table("Bodies", kBody, 1);
        F("Bodies", "inv_mass")[0] = c.invMass;
        F("Bodies", "lin_damp")[0] = c.lin;
        F("Bodies", "ang_damp")[0] = c.ang;
        F("Bodies", "vel_0")[0] = 4.0f;
        // The second lane has the opposite sign, so the check covers both lanes and shows that
        // damping keeps the direction of each.
        F("Bodies", "vel_1")[0] = -4.0f;
        F("Bodies", "ang_vel")[0] = 6.0f;
        ApplyDamping2DSystem().Damp(c.dt);
        EXPECT_FLOAT_EQ(F("Bodies", "vel_0")[0], c.wantV);
        EXPECT_FLOAT_EQ(F("Bodies", "vel_1")[0], -c.wantV);
        EXPECT_FLOAT_EQ(F("Bodies", "ang_vel")[0], c.wantW);
    }
}

TEST_F(Stages2D, TheQuantisedAngleCarriesItsFractionSoTheAverageRateIsExact) {
    // 0.3 quanta per substep.
    const float dt = 1.0f / 240.0f;
    // Solved backwards from the wanted step: w * dt * kQuantaPerRadian comes out as 0.3. Rounding
    // each substep alone would give 0 and the body would never turn.
    const float w = 0.3f / (dt * Physics::kQuantaPerRadian);
    uint16_t rot = 0;
    float carry = 0.0f;
    uint32_t last = 0;
    std::vector<uint32_t> gaps;
    for (uint32_t s = 1; s <= 1000; ++s) {
        const uint16_t before = rot;
        const bool stepped = Physics::AdvanceQuantisedAngle(rot, carry, w, dt);
        EXPECT_EQ(stepped, rot != before);
        if (stepped) {
            // The cast back to 16 bits keeps the difference right when the angle wraps from 65535
            // to 0, since the subtraction itself is done in int.
            EXPECT_EQ(uint16_t(rot - before), 1u) << s;
            // `last` is 0 until the first step, so the run-up to it is not counted as a gap; it is
            // shorter, as the carry starts at 0 and steps at about 0.6 on the second substep.
            if (last) gaps.push_back(s - last);
            last = s;
        }
        EXPECT_GT(carry, -1.0f);
        EXPECT_LT(carry, 1.0f);
    }
    // 1000 substeps of 0.3 quanta make 300. A step comes every 1 / 0.3 = 3.33 substeps on average,
    // hence the gaps of 3 or 4 below.
    EXPECT_EQ(rot, 300u);
    for (uint32_t g : gaps) EXPECT_TRUE(g == 3 || g == 4) << g;
    const struct {
        uint16_t rot;
        float carry, quanta;
        uint16_t wantRot;
        float wantCarry;
    } cases[] = {
        {65535, 0.0f, 1.0f, 0, 0.0f},          // wraps
        {0, 0.0f, -1.0f, 65535, 0.0f},         // wraps back
        {10, 0.0f, 0.4f, 10, 0.4f},            // below half a quantum: carried
        {10, 0.4f, 0.2f, 11, -0.4f},           // reaches half: steps, remainder negative
        {0, 0.0f, 70000.0f, 4464, 0.0f},       // 70000 mod 65536
        {7, 0.0f, kNaN, 7, 0.0f},              // NaN neither steps nor carries
    };
    for (const auto& c : cases) {
        uint16_t r = c.rot;
        float k = c.carry;
        // Passing 1 / kQuantaPerRadian as the time cancels the conversion, so the speed argument
        // is directly the number of quanta to advance. For example, a carry of 0.4 plus 0.2 gives
        // 0.6, which rounds to one step and leaves -0.4.
        Physics::AdvanceQuantisedAngle(r, k, c.quanta, 1.0f / Physics::kQuantaPerRadian);
        EXPECT_EQ(r, c.wantRot) << c.quanta;
        EXPECT_NEAR(k, c.wantCarry, 1e-4f) << c.quanta;
    }
}

// A row is marked when a velocity differs from zero. NaN differs from everything and so is marked;
// -0.0 equals 0.0 and is not. Marking still rows would cost later work for nothing, and missing a
// moving one would leave its followers stale.
TEST_F(Stages2D, IntegrationMovesTurnsAndMarksExactlyTheRowsThatMove) {
    const struct {
        const char* name;
        float vx, vy, w;
        uint8_t asleep;
        bool tagged;
    } cases[] = {
        {"still", 0, 0, 0, 0, false},
        {"moving", 1, 0, 0, 0, true},
        {"moving down", 0, -2, 0, 0, true},
        {"turning", 0, 0, 3, 0, true},
        {"NaN velocity", kNaN, 0, 0, 0, true},
        {"minus zero", -0.0f, -0.0f, -0.0f, 0, false},
        {"asleep and moving", 5, 5, 5, 1, false},
    };
    const uint32_t n = uint32_t(std::size(cases));
    Table("Bodies", kBody, n);
    for (uint32_t i = 0; i < n; ++i) {
        F("Bodies", "vel_0")[i] = cases[i].vx;
        F("Bodies", "vel_1")[i] = cases[i].vy;
        F("Bodies", "ang_vel")[i] = cases[i].w;
        Col<uint8_t>("Bodies", "asleep")[i] = cases[i].asleep;
        // Bit 0 is set beforehand to show that the integration adds 0x800 to the tags and leaves
        // the other bits alone: 0x1 becomes 0x801.
        Col<uint64_t>("Bodies", "tags")[i] = 0x1;
    }
    Integrate2DSystem integrate;
    integrate.Step(0.5f);
    for (uint32_t i = 0; i < n; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Col<uint64_t>("Bodies", "tags")[i], c.tagged ? 0x801u : 0x1u);
        // A NaN velocity gives a position that no comparison can match, and the sleeper is checked
        // after the loop, by its row number 6 in the table of cases.
        if (c.asleep || std::isnan(c.vx)) continue;
        EXPECT_FLOAT_EQ(F("Bodies", "pos_0")[i], c.vx * 0.5f);
        EXPECT_FLOAT_EQ(F("Bodies", "pos_1")[i], c.vy * 0.5f);
        const float a = c.w * 0.5f * Physics::kQuantaPerRadian;
        // Rounds to the nearest quantum, halves upwards: 3 * 0.5 * kQuantaPerRadian is about
        // 15645.6 and becomes 15646. Going through int32 first keeps the cast to 16 bits defined
        // for a negative angle.
        EXPECT_EQ(Col<uint16_t>("Bodies", "rot")[i], uint16_t(int32_t(std::floor(a + 0.5f))));
    }
    EXPECT_EQ(F("Bodies", "pos_0")[6], 0.0f) << "a sleeper does not move";
    EXPECT_EQ(Col<uint16_t>("Bodies", "rot")[6], 0u);
}

// The stage goes by the kind of the `rot` column as well as its name; writing 16-bit quanta into a
// float column would corrupt it.
TEST_F(Stages2D, ARotColumnOfAnotherKindIsNotTurned) {
    Table("Bodies", "entity_id UINT64, pos VEC2, vel VEC2, inv_mass FLOAT32, ang_vel FLOAT32, rot FLOAT32", 1);
    F("Bodies", "ang_vel")[0] = 2.0f;
    F("Bodies", "rot")[0] = 0.25f;
    Integrate2DSystem integrate;
    integrate.Step(0.5f);
    EXPECT_EQ(F("Bodies", "rot")[0], 0.25f);
    EXPECT_EQ(integrate.Carries(0), nullptr);
}

TEST_F(Stages2D, SplitVelocitiesMovePositionsMarkRowsAndAreClearedAfterTheTable) {
    Table("Bodies", kBody, 3);
    // The corrections are found by table name and sized to its rows. The bodies' own velocities
    // stay 0, so whatever moves here comes from the split values: 2 * 0.25 = 0.5 and -4 * 0.25 =
    // -1.
    Physics2D::PendingCorrections& split = Physics2D::PendingCorrectionsFor("Bodies", 3);
    split.vx[1] = 2.0f;
    split.vy[1] = -4.0f;
    split.w[2] = 1.0f;
    split.pending = 1;
    Integrate2DSystem().Step(0.25f);
    EXPECT_FLOAT_EQ(F("Bodies", "pos_0")[1], 0.5f);
    EXPECT_FLOAT_EQ(F("Bodies", "pos_1")[1], -1.0f);
    const uint64_t* tags = Col<uint64_t>("Bodies", "tags");
    EXPECT_EQ(tags[0], 0u);
    EXPECT_EQ(tags[1], 0x800u);
    EXPECT_EQ(tags[2], 0x800u) << "the angular split turned the row";
    EXPECT_EQ(Col<uint16_t>("Bodies", "rot")[2], uint16_t(std::floor(0.25f * Physics::kQuantaPerRadian + 0.5f)));
    EXPECT_EQ(Physics2D::FindPendingCorrections("Bodies"), nullptr) << "cleared after the table";
    // The reference is still read after the lookup returned null: the entry stays allocated and
    // its values are zeroed, so a correction is applied once and not again in the next substep.
    EXPECT_EQ(split.vx[1], 0.0f);
}

// A table of n bodies with varied velocities, masses, damping and angles.
void FillVaried(GatherFixture& f, const std::string& name, uint32_t n, bool alternateSleep) {
    // The table comes first, because the column pointers taken below point into its storage.
    f.Table(name, kBody, n);
    // The fixed seed makes two calls with the same arguments fill identical tables, which the
    // comparisons between two runs depend on.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    float* v0 = GatherFixture::Col<float>(name, "vel_0");
    float* v1 = GatherFixture::Col<float>(name, "vel_1");
    float* w = GatherFixture::Col<float>(name, "ang_vel");
    float* m = GatherFixture::Col<float>(name, "inv_mass");
    float* ld = GatherFixture::Col<float>(name, "lin_damp");
    float* ad = GatherFixture::Col<float>(name, "ang_damp");
    float* gs = GatherFixture::Col<float>(name, "grav_scale");
    uint8_t* asleep = GatherFixture::Col<uint8_t>(name, "asleep");
    for (uint32_t i = 0; i < n; ++i) {
        v0[i] = u(rng);
        v1[i] = u(rng);
        w[i] = u(rng);
        // Every seventh row is immovable, the others get an inverse mass from 1 to 4. The
        // immovable rows exercise the per-row mass check inside the passes.
        m[i] = i % 7 == 0 ? 0.0f : 1.0f + std::abs(u(rng));
        ld[i] = std::abs(u(rng));
        ad[i] = std::abs(u(rng));
        gs[i] = u(rng);
        // Sleeping odd rows break the table up as far as possible: each run of awake rows is one
        // row long.
        asleep[i] = alternateSleep ? uint8_t(i & 1) : 0;
    }
}

// Holds the columns the stages may write, floats as their bits, so that the defaulted comparison
// means equal to the last bit and not merely close.
struct Snapshot {
    std::vector<uint32_t> p0, p1, v0, v1, w;
    std::vector<uint16_t> rot;
    std::vector<uint64_t> tags;
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const std::string& t, uint32_t n) {
    Snapshot s;
    for (uint32_t i = 0; i < n; ++i) {
        s.p0.push_back(Bits(GatherFixture::Col<float>(t, "pos_0")[i]));
        s.p1.push_back(Bits(GatherFixture::Col<float>(t, "pos_1")[i]));
        s.v0.push_back(Bits(GatherFixture::Col<float>(t, "vel_0")[i]));
        s.v1.push_back(Bits(GatherFixture::Col<float>(t, "vel_1")[i]));
        s.w.push_back(Bits(GatherFixture::Col<float>(t, "ang_vel")[i]));
        s.rot.push_back(GatherFixture::Col<uint16_t>(t, "rot")[i]);
        s.tags.push_back(GatherFixture::Col<uint64_t>(t, "tags")[i]);
    }
    return s;
}

// Four substeps of gravity, damping and integration, as the ordered step runs them.
void FourSubsteps() {
    // Collision is left out and the time is passed directly, so no frame or substep plan is needed
    // and the dispatch counts come from these three stages alone.
    ApplyGravity2DSystem gravity;
    ApplyDamping2DSystem damping;
    Integrate2DSystem integrate;
    for (int s = 0; s < 4; ++s) {
        gravity.Substep(1.0f / 240.0f);
        damping.Damp(1.0f / 240.0f);
        integrate.Step(1.0f / 240.0f);
    }
}

TEST_F(Stages2D, FourWorkersRun4096RowChunksAndEqualTheInlineResultBitForBit) {
    const uint32_t n = 20000;
    FillVaried(*this, "Bodies", n, false);
    FourSubsteps();
    // Taken before Restart, which discards the table.
    const Snapshot inlineRun = Take("Bodies", n);
    EXPECT_EQ(Physics::DispatchCounts2D::Get().chunks, 0u);
    EXPECT_EQ(Physics::DispatchCounts2D::Get().inlineRuns, 4u * 4u) << "gravity, two damping passes, integration";

    Restart();
    FillVaried(*this, "Bodies", n, false);
    Physics::DispatchCounts2D::Clear();
    // Without this call the passes run inline, as in the first half. The store and the rows are
    // already in place, so the stages are the work the workers are given.
    JobScheduler::Init(4);
    FourSubsteps();
    // Stops the workers before the counts and columns are read, and leaves the following tests on
    // the inline path.
    JobScheduler::Shutdown();
    const Physics::DispatchCounts2D counts = Physics::DispatchCounts2D::Get();
    EXPECT_EQ(counts.inlineRuns, 0u);
    EXPECT_EQ(counts.chunkedRuns, 4u * 4u);
    // 20000 rows make four chunks of 4096 and one of 3616. With four passes in each of four
    // substeps that is 16 * 5 = 80.
    EXPECT_EQ(counts.chunks, 4u * 4u * 5u) << "ceil(20000 / 4096) chunks per run";
    EXPECT_EQ(counts.largestChunk, 4096u);
    EXPECT_TRUE(Take("Bodies", n) == inlineRun);
}

// The same result must come from two ways through a table: one call per awake run, or one pass
// over all rows that masks out the sleepers.
TEST_F(Stages2D, FragmentedSleepersTakeOneMaskedPassWithTheRunByRunResult) {
    const uint32_t n = 1000;
    FillVaried(*this, "Bodies", n, true);
    FourSubsteps();  // the world reports no excluded bodies: run by run
    const Snapshot byRuns = Take("Bodies", n);
    EXPECT_EQ(Physics::DispatchCounts2D::Get().maskedPasses, 0u);
    // 500 awake rows, each a run of its own, times 16 passes: 8000 calls, against 16 in the masked
    // half.
    EXPECT_EQ(Physics::DispatchCounts2D::Get().inlineRuns, 4u * 4u * (n / 2));

    Restart();
    FillVaried(*this, "Bodies", n, true);
    const Snapshot before = Take("Bodies", n);
    Physics::DispatchCounts2D::Clear();
    // A count of 1 is enough to open the masked path; it need not match the 500 sleepers. It is
    // global and goes back to 0 right after the run.
    Physics2D::SetExcludedRowCount(1);
    FourSubsteps();
    Physics2D::SetExcludedRowCount(0);
    // Damping folds once per substep yet makes two passes, linear and angular, so there are 12
    // folds but 16 inline runs.
    EXPECT_EQ(Physics::DispatchCounts2D::Get().maskedPasses, 3u * 4u) << "gravity, damping and integration fold";
    EXPECT_EQ(Physics::DispatchCounts2D::Get().inlineRuns, 4u * 4u) << "one pass each";
    const Snapshot masked = Take("Bodies", n);
    EXPECT_TRUE(masked == byRuns);
    // The odd rows are the sleepers. Equality with the first run would also hold if both ways
    // moved them, so they are compared with the values from before the stages.
    for (uint32_t i = 1; i < n; i += 2) {
        ASSERT_EQ(masked.p0[i], before.p0[i]) << i;
        ASSERT_EQ(masked.v1[i], before.v1[i]) << i;
        ASSERT_EQ(masked.rot[i], before.rot[i]) << i;
        ASSERT_EQ(masked.tags[i], 0u) << i;
    }
}

TEST_F(Stages2D, TheOrderedStepRunsEachSubstepWholeWhileSingleSystemsRunTheirsInListOrder) {
    Table("Bodies", kBody, 2);
    std::vector<std::string> calls;
    g_calls = &calls;
    Systems::Detail::SetStageObserver(&Record);
    Frame(1.0f / 120.0f);  // two substeps
    Physics2DStepSystem step;
    step.Tick();
    // The ordered step finishes one substep through all four stages before the next begins, and
    // runs the end-of-step pass once, after the last integration.
    EXPECT_EQ(calls, (std::vector<std::string>{"gravity", "damping", "collide", "integrate", "gravity", "damping",
                                               "collide", "integrate", "end-of-step"}));
    calls.clear();
    Frame(1.0f / 120.0f);
    ApplyGravity2DSystem gravity;
    ApplyDamping2DSystem damping;
    Systems::Collide2DSystem collide;
    Integrate2DSystem integrate;
    for (Systems::ISystem* s : std::initializer_list<Systems::ISystem*>{&gravity, &damping, &collide, &integrate})
        s->Tick();
    // Ticked alone, a system runs all substeps of the frame before the next system starts. The
    // end-of-step pass then belongs to the collision system's tick and so comes before the
    // integration.
    EXPECT_EQ(calls, (std::vector<std::string>{"gravity", "gravity", "damping", "damping", "collide", "collide",
                                               "end-of-step", "integrate", "integrate"}));
    std::vector<float> lengths;
    g_lengths = &lengths;
    calls.clear();
    Frame(1.0f / 60.0f);
    collide.Tick();
    // Exact comparison of floats works here because multiplying by 4 is exact in binary, so the
    // total carries no rounding of its own.
    EXPECT_EQ(lengths, (std::vector<float>{1.0f / 240.0f, 1.0f / 240.0f, 1.0f / 240.0f, 1.0f / 240.0f,
                                           4.0f * (1.0f / 240.0f)}))
        << "four collision substeps, then the end-of-step pass with their total";
    calls.clear();
    lengths.clear();
    Frame(0.0f);
    step.Tick();
    EXPECT_EQ(calls, std::vector<std::string>{"end-of-step"}) << "a frame time of 0: only the end-of-step pass";
    EXPECT_EQ(lengths, std::vector<float>{0.0f});
    // `lengths` is about to go out of scope, so the global must not keep pointing at it.
    g_lengths = nullptr;
}

TEST_F(Stages2D, TheStageClassesReachTheEngineRegistration) {
    for (const char* cls :
         {"ApplyGravity2DSystem", "ApplyDamping2DSystem", "Collide2DSystem", "Integrate2DSystem", "Physics2DStepSystem"}) {
        EXPECT_TRUE(Systems::SystemClassInBuild(cls)) << cls;
        // The caller owns the returned object and deletes it through the interface pointer.
        Systems::ISystem* s = Systems::MakeSystemClass(cls);
        ASSERT_NE(s, nullptr) << cls;
        EXPECT_STREQ(s->GetName(), cls);
        delete s;
    }
}

// A body dropped from rest and stepped by the ordered system for 2 s at 60 frames per
// second against the closed form of the semi-implicit Euler step every rigid-body
// integrator of this kind takes (v += g h, then x += v h): after k substeps
// v = k g h and y = y0 + g h^2 k (k + 1) / 2.
TEST_F(Stages2D, AFreeFallMatchesTheSemiImplicitEulerClosedForm) {
    // Without the columns for damping, sleep and gravity scale nothing but gravity acts on the
    // body, and its scale is 1, as the closed form assumes.
    Table("Bodies", "entity_id UINT64, pos VEC2, vel VEC2, inv_mass FLOAT32", 1);
    F("Bodies", "pos_1")[0] = 100.0f;
    Physics2DStepSystem step;
    const double g = -9.81, h = 1.0 / 240.0;
    double maxPos = 0, maxVel = 0;
    for (int frame = 1; frame <= 120; ++frame) {
        Frame(1.0f / 60.0f);
        step.Tick();
        // A frame of 1/60 s is cut into four substeps of 1/240. After the last frame k = 480,
        // which gives v = -19.62 and y = 100 - 19.661 = 80.339. The exact parabola would give
        // 80.38, far outside the tolerance, so the order of the two Euler updates matters here.
        const double k = 4.0 * frame;
        // The largest error over all frames is kept, so a deviation in the middle of the fall
        // cannot cancel out by the end.
        maxPos = std::max(maxPos, std::abs(F("Bodies", "pos_1")[0] - (100.0 + g * h * h * k * (k + 1) / 2)));
        maxVel = std::max(maxVel, std::abs(F("Bodies", "vel_1")[0] - g * h * k));
    }
    EXPECT_LT(maxPos, 1e-4);
    EXPECT_LT(maxVel, 1e-4);
    EXPECT_EQ(F("Bodies", "pos_0")[0], 0.0f);
}

// A scan after the stages sees the moved cells: writing a column in place must leave its
// zone map (kept for the integer columns `rot` and `tags`) stale, or a page whose
// remembered range excludes the filter is skipped.
TEST_F(Stages2D, SqlScansAfterTheStagesSeeTheMovedPositions) {
    Table("Bodies", kBody, 100);
    for (uint32_t r = 0; r < 100; ++r) {
        F("Bodies", "pos_1")[r] = 100.0f;
        F("Bodies", "grav_scale")[r] = 1.0f;
        F("Bodies", "ang_vel")[r] = 1.0f;  // about 10430 quanta a second
    }
    auto count = [](const std::string& where) {
        // An empty result gives -1, which no expected count equals, so it cannot pass for a count
        // of 0.
        const resultdecode::Result r = resultdecode::Ok("SELECT COUNT(*) FROM Bodies WHERE " + where);
        return r.rows.empty() ? int64_t(-1) : r.at(0, 0).i;
    };
    // These counts come before the stages so that the scans have met the old cells; a range
    // remembered from them is what would hide the new values below.
    EXPECT_EQ(count("pos_1 > 99"), 100);
    EXPECT_EQ(count("rot > 5000"), 0);
    EXPECT_EQ(count("tags > 0"), 0);
    Physics2DStepSystem step;
    // One second is 240 substeps: the bodies fall about 4.93 to 95.07 and reach -9.81, and the
    // angle gets to about 10430 quanta, well short of a wrap that could bring it back under 5000.
    for (int f = 0; f < 60; ++f) {
        Frame(1.0f / 60.0f);
        step.Tick();
    }
    // Reads the column directly first, which tells a stage that did not move the body from a scan
    // that did not see the move.
    EXPECT_LT(F("Bodies", "pos_1")[0], 96.0f);
    EXPECT_EQ(count("pos_1 < 96"), 100);
    EXPECT_EQ(count("vel_1 < -9"), 100);
    EXPECT_EQ(count("pos_1 > 99"), 0);
    EXPECT_EQ(count("rot > 5000"), 100);
    EXPECT_EQ(count("tags > 0"), 100);
}

}  // namespace
}  // namespace gathertest
