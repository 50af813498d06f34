// The 3D motion systems over real DoDB tables and the real job scheduler with 0, 1 and 4
// workers: which tables each takes, inline against chunked runs, the streaming choice,
// the exact arithmetic of each path, dirty marks, the quaternion step against GLM, and the
// orbital kick.
#include "Systems/Motion/MotionSystems.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/Engine/MotionKernels.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Jobs/JobScheduler.h"

using namespace Oskeldar::Quorvane;
using Systems::MoveByVelocitySystem;
using Systems::OrbitalMotionConfig;
using Systems::OrbitalMotionSystem;
using Systems::RotateByAngularVelocitySystem;

namespace {

constexpr uint32_t kDirty = DODB_COL_DIRTY;

// Describes one logical column. With more than one lane it becomes one stored column per lane,
// named with _0, _1 and so on; with a single lane the name is used as it stands. The dirty field
// asks DoDB to keep a bitmap of changed rows for it.
struct ColSpec {
    const char* name;
    uint32_t kind;
    uint32_t lanes;
    bool dirty;
};

// A table of n rows with the given columns, every cell 0 (entity_id first).
dodb_table* Table(const std::string& name, const std::vector<ColSpec>& cols, uint64_t n) {
    std::vector<dodbtest::Col> spec{{"entity_id", DODB_UINT64}};
    for (const auto& c : cols) spec.push_back({c.name, c.kind, c.dirty ? kDirty : 0u, c.lanes});
    dodb_table* t = dodbtest::MakeTable(name, spec);
    if (!t) return nullptr;
    EXPECT_EQ(dodb_table_grow(name.c_str(), name.size(), n), 0);
    EXPECT_GE(dodb_table_commit_rows(name.c_str(), name.size(), n), 0);
    EXPECT_EQ(t->rows, n);
    // New rows come marked; start every test from clean bits.
    for (const auto& c : cols) {
        if (!c.dirty) continue;
        // The bitmap is fetched through the first lane, which is also the lane through which the
        // tests read marks back.
        const std::string lane0 = c.lanes > 1 ? std::string(c.name) + "_0" : std::string(c.name);
        void* data = nullptr;
        uint8_t* dirty = nullptr;
        dodb_rows_epoch re{};
        // The byte count is rounded up so that a partly used last byte is cleared too: 8193 rows
        // take (8193 + 7) / 8 = 1025 bytes.
        if (dodb_column_get_dirty(name.c_str(), name.size(), lane0.c_str(), lane0.size(), &data, &dirty, &re) >= 0 &&
            dirty)
            std::memset(dirty, 0, (n + 7) / 8);
    }
    return t;
}

// T must match the stored kind. Half-precision columns are accessed as uint16_t, so callers read
// and write the raw bits and convert them with Half or dodb_half_to_float.
template <typename T>
T* MotionSystemsCol(dodb_table* t, const std::string& column) {
    for (uint32_t c = 0; c < t->columnCount; ++c)
        if (column == t->columns[c].name) return reinterpret_cast<T*>(t->columns[c].data);
    ADD_FAILURE() << "no column " << column;
    return nullptr;
}

// Returns one flag per row, or an empty vector when the column has no bitmap. An empty result
// differs from a vector of false flags, so a column that lost its tracking fails the comparison
// instead of passing as unmarked.
std::vector<bool> Pending(const std::string& table, const std::string& column, uint64_t n) {
    void* data = nullptr;
    uint8_t* dirty = nullptr;
    dodb_rows_epoch re{};
    std::vector<bool> bits;
    if (dodb_column_get_dirty(table.c_str(), table.size(), column.c_str(), column.size(), &data, &dirty, &re) < 0 ||
        !dirty)
        return bits;
    for (uint64_t r = 0; r < n; ++r) bits.push_back(dodb_bit_get(dirty, r));
    return bits;
}

// Comparing bit patterns is stricter than comparing floats: it tells -0 from +0, and a NaN equals
// itself when the bits agree.
uint32_t MotionSystemsBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Rounds to half precision and returns the storage bits, so 1.0 becomes 0x3C00. The value must be
// written to a column as an integer, not converted back to float.
uint16_t Half(float f) {
    const _Float16 h = static_cast<_Float16>(f);
    uint16_t u;
    std::memcpy(&u, &h, 2);
    return u;
}

// Tick takes no time argument, so the systems read the frame time from global clock state. That
// state outlives the local clock here, which lets one Step serve many ticks; TearDown resets it.
void Step(float dt) {
    FrameClock clock;
    clock.Init();
    clock.TickFixed(dt);
}

// Fills pos/vel lanes of rows [0, n) with distinct values (some zero velocities).
void FillMovers(dodb_table* t, uint64_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-50.0f, 50.0f);
    for (int l = 0; l < 3; ++l) {
        float* p = MotionSystemsCol<float>(t, "pos_" + std::to_string(l));
        float* v = MotionSystemsCol<float>(t, "vel_" + std::to_string(l));
        for (uint64_t i = 0; i < n; ++i) {
            p[i] = u(rng);
            // The zero falls on the same rows in all three lanes (3, 10, 17 and so on), so those
            // rows are fully at rest and a check of vel_0 alone can tell whether a row moves.
            v[i] = (i % 7 == 3) ? 0.0f : u(rng);
        }
    }
}

// The parameter is the number of job workers. Results and marks must not depend on it, so the same
// expectations run for each count.
class MotionSystems : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        dodbtest::FreshStore();
        // With 0 workers the scheduler is never started, which covers the systems running without
        // one.
        if (GetParam() > 0) JobScheduler::Init(GetParam());
        unsetenv("QV_NT_FORCE");
        // The streaming choice is cached after its first read, so it has to be forgotten or a
        // value from an earlier test would still apply.
        Systems::Detail::ForgetStreamingChoiceForTesting();
        // The schedule counters are global and keep adding up. Clearing them lets a test read
        // exact counts for its own ticks.
        Systems::Detail::MotionSchedules() = {};
        OrbitalMotionConfig::ResetCurrent();
    }
    void TearDown() override {
        JobScheduler::Shutdown();
        unsetenv("QV_NT_FORCE");
        Systems::Detail::ForgetStreamingChoiceForTesting();
        OrbitalMotionConfig::ResetCurrent();
        ResetFrameClockGlobals();
    }
};

INSTANTIATE_TEST_SUITE_P(Workers, MotionSystems, ::testing::Values(0u, 1u, 4u));

// Up to 8192 rows the kernel runs inline and no loop is counted. Beyond that the rows are cut into
// chunks of at most 8192: 3 * 8192 + 5 rows need 4 chunks. The counts are the same for 0, 1 and 4
// workers, so chunking here depends on the rows alone.
TEST_P(MotionSystems, MoveRunsOneKernelCallUpTo8192RowsAndChunksBeyond) {
    struct Case {
        uint64_t rows;
        uint32_t loops, chunks;
    } cases[] = {{8192, 0, 0}, {8193, 1, 2}, {3 * 8192 + 5, 1, 4}};
    const float dt = 1.0f / 60.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        dodbtest::FreshStore();
        // Positions carry dirty bits, which rules out streaming and keeps these cases on the fused
        // path.
        dodb_table* t = Table("Mover", {{"pos", DODB_FLOAT, 3, true}, {"vel", DODB_FLOAT, 3, false}}, c.rows);
        ASSERT_NE(t, nullptr);
        FillMovers(t, c.rows, 7);
        std::vector<std::vector<float>> want(3);
        for (int l = 0; l < 3; ++l) {
            const float* p = MotionSystemsCol<float>(t, "pos_" + std::to_string(l));
            const float* v = MotionSystemsCol<float>(t, "vel_" + std::to_string(l));
            // The expected values must be computed before the tick, because the system updates
            // positions in place. The fused form rounds once, and the bitwise check below depends
            // on that.
            for (uint64_t i = 0; i < c.rows; ++i) want[l].push_back(std::fma(v[i], dt, p[i]));
        }
        // Filling and stepping don't touch the counters, but the previous case did. A stale
        // lastChunks would otherwise be read for the inline case.
        Systems::Detail::MotionSchedules() = {};
        Step(dt);
        MoveByVelocitySystem().Tick();
        EXPECT_EQ(Systems::Detail::MotionSchedules().loops, c.loops);
        EXPECT_EQ(Systems::Detail::MotionSchedules().lastChunks, c.chunks);
        EXPECT_EQ(Systems::Detail::MotionSchedules().streamedTables, 0u);
        const std::vector<bool> dirty = Pending("Mover", "pos_0", c.rows);
        // Guards the indexing below: a column without a bitmap would give an empty vector.
        ASSERT_EQ(dirty.size(), c.rows);
        const float* v0 = MotionSystemsCol<float>(t, "vel_0");
        for (int l = 0; l < 3; ++l) {
            const float* p = MotionSystemsCol<float>(t, "pos_" + std::to_string(l));
            for (uint64_t i = 0; i < c.rows; ++i) {
                ASSERT_EQ(MotionSystemsBits(p[i]), MotionSystemsBits(want[l][i])) << "lane " << l << " row " << i;
            }
        }
        for (uint64_t i = 0; i < c.rows; ++i) {
            const bool moving = v0[i] != 0.0f;
            ASSERT_EQ(dirty[i], moving) << "row " << i;
        }
    }
}

// A set variable decides for every size: a value starting with 1 forces streaming even at 100
// rows, while "0" and "yes" turn it off even at 300000. When it is unset, streaming starts at
// 262144 rows, and 262143 still take the normal path. Dirty tracking on the positions overrules
// both.
TEST_P(MotionSystems, StreamingIsChosenByTheEnvironmentOnceAndOnlyWithoutDirtyBits) {
    struct Case {
        const char* env;  // null: unset
        uint64_t rows;
        bool dirtyPos;
        bool streams;
    } cases[] = {
        {"1", 100, false, true},      {"1x", 100, false, true},      {"0", 100, false, false},
        {"0", 300000, false, false},  {"yes", 300000, false, false}, {nullptr, 262143, false, false},
        {nullptr, 262144, false, true}, {"1", 100, true, false},     {nullptr, 300000, true, false},
    };
    const float dt = 0.1f;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " " + std::to_string(c.rows));
        dodbtest::FreshStore();
        if (c.env) setenv("QV_NT_FORCE", c.env, 1);
        else unsetenv("QV_NT_FORCE");
        // Must follow the change of the environment and precede the tick, so that the next read
        // picks up this case's value.
        Systems::Detail::ForgetStreamingChoiceForTesting();
        Systems::Detail::MotionSchedules() = {};
        dodb_table* t =
            Table("Mover", {{"pos", DODB_FLOAT, 3, c.dirtyPos}, {"vel", DODB_FLOAT, 3, false}}, c.rows);
        ASSERT_NE(t, nullptr);
        FillMovers(t, c.rows, 11);
        std::vector<std::vector<float>> want(3);
        for (int l = 0; l < 3; ++l) {
            const float* p = MotionSystemsCol<float>(t, "pos_" + std::to_string(l));
            const float* v = MotionSystemsCol<float>(t, "vel_" + std::to_string(l));
            for (uint64_t i = 0; i < c.rows; ++i) {
                // The volatile variable forces the product to be rounded to float and keeps the
                // compiler from fusing it with the addition. The streaming path rounds twice, so
                // its last bit can differ from the fused result, and the bitwise comparison would
                // notice.
                const volatile float prod = v[i] * dt;  // rounded after the multiply
                want[l].push_back(c.streams ? p[i] + prod : std::fma(v[i], dt, p[i]));
            }
        }
        Step(dt);
        MoveByVelocitySystem().Tick();
        EXPECT_EQ(Systems::Detail::MotionSchedules().streamedTables, c.streams ? 1u : 0u);
        // Mismatches are counted and checked once, so a broken path gives one failure and not one
        // for each of up to 900000 cells.
        uint64_t wrong = 0;
        for (int l = 0; l < 3; ++l) {
            const float* p = MotionSystemsCol<float>(t, "pos_" + std::to_string(l));
            for (uint64_t i = 0; i < c.rows; ++i) wrong += MotionSystemsBits(p[i]) != MotionSystemsBits(want[l][i]);
        }
        EXPECT_EQ(wrong, 0u);
    }
    // Read once: a change after the first read does not count.
    dodbtest::FreshStore();
    setenv("QV_NT_FORCE", "1", 1);
    Systems::Detail::ForgetStreamingChoiceForTesting();
    // Ten rows are far below the size threshold, so true can come only from the variable. The
    // second call still returns true after the variable turns to 0, because the choice is cached.
    EXPECT_TRUE(MoveByVelocitySystem::StreamsRows(10));
    setenv("QV_NT_FORCE", "0", 1);
    EXPECT_TRUE(MoveByVelocitySystem::StreamsRows(10));
}

// The query matches lane counts exactly, so a pos with four lanes is a different shape and not a
// mover with a spare lane. The matching table in the same store shows that the tick did run.
TEST_P(MotionSystems, TablesWithAFourthPositionLaneOrMissingVelocityAreNotMoved) {
    dodb_table* four = Table("Four", {{"pos", DODB_FLOAT, 4, true}, {"vel", DODB_FLOAT, 3, false}}, 3);
    dodb_table* novel = Table("NoVel", {{"pos", DODB_FLOAT, 3, true}}, 3);
    dodb_table* good = Table("Good", {{"pos", DODB_FLOAT, 3, true}, {"vel", DODB_FLOAT, 3, false}}, 3);
    ASSERT_TRUE(four && novel && good);
    for (dodb_table* t : {four, good}) MotionSystemsCol<float>(t, "vel_0")[1] = 2.0f;
    Step(0.1f);
    MoveByVelocitySystem().Tick();
    EXPECT_EQ(MotionSystemsCol<float>(four, "pos_0")[1], 0.0f);
    // Exact equality holds here: doubling 0.1f changes just the exponent, and adding it to 0 loses
    // nothing.
    EXPECT_EQ(MotionSystemsCol<float>(good, "pos_0")[1], 0.2f);
    EXPECT_EQ(Pending("Four", "pos_0", 3), std::vector<bool>(3, false));
    // In the moved table just the row with a velocity is marked; rows 0 and 2 stay clean.
    EXPECT_EQ(Pending("Good", "pos_0", 3), (std::vector<bool>{false, true, false}));
}

// One step of the integration through GLM: q' = q + h * (w (x) q), normalised.
glm::quat GlmStep(glm::quat q, glm::vec3 w, float dt) {
    // The angular velocity becomes a quaternion with zero real part. Multiplying it from the left
    // makes the turn act about world axes; swapping the factors would turn about the body's own
    // axes.
    const glm::quat wq(0.0f, w.x, w.y, w.z);
    glm::quat d = wq * q;
    // GLM's constructor takes w first, while the table keeps w in the last lane, rot_3. Code
    // moving values between the two must reorder them.
    glm::quat r(q.w + dt * 0.5f * d.w, q.x + dt * 0.5f * d.x, q.y + dt * 0.5f * d.y, q.z + dt * 0.5f * d.z);
    return glm::normalize(r);
}

// Runs the system and a GLM model side by side for sixty steps and compares them lane by lane. The
// last case has 8232 rows, enough to pass the 8192-row limit and exercise the chunked
// half-precision path.
TEST_P(MotionSystems, RotationOfBothPrecisionsFollowsGlmOverSixtySteps) {
    std::mt19937 rng(5);
    std::normal_distribution<float> g;
    const glm::vec3 w(0.3f, 1.0f, -0.5f);
    struct Case {
        const char* table;
        bool half;
        uint64_t rows;
    } cases[] = {{"Full", false, 40}, {"Half", true, 40}, {"HalfChunked", true, 8192 + 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        dodbtest::FreshStore();
        dodb_table* t = Table(c.table,
                              {{"rot", DODB_FLOAT, 4, true},
                               {c.half ? "avh" : "angvel", c.half ? uint32_t(DODB_FLOAT16) : uint32_t(DODB_FLOAT), 3,
                                false}},
                              c.rows);
        ASSERT_NE(t, nullptr);
        std::vector<glm::quat> model;
        float* q[4];
        for (int l = 0; l < 4; ++l) q[l] = MotionSystemsCol<float>(t, "rot_" + std::to_string(l));
        for (uint64_t i = 0; i < c.rows; ++i) {
            // Four normally distributed components, once normalised, give orientations spread
            // evenly over all rotations, so no axis is favoured.
            glm::quat r = glm::normalize(glm::quat(g(rng), g(rng), g(rng), g(rng)));
            q[0][i] = r.x, q[1][i] = r.y, q[2][i] = r.z, q[3][i] = r.w;
            model.push_back(r);
            for (int l = 0; l < 3; ++l) {
                if (c.half) MotionSystemsCol<uint16_t>(t, "avh_" + std::to_string(l))[i] = Half(w[l]);
                else MotionSystemsCol<float>(t, "angvel_" + std::to_string(l))[i] = w[l];
            }
        }
        // The model must use the velocity as the table holds it. 0.3 has no exact half-precision
        // value, and its rounding error would otherwise build up over sixty steps and look like a
        // kernel error.
        const glm::vec3 wm = c.half ? glm::vec3(dodb_half_to_float(Half(w.x)), dodb_half_to_float(Half(w.y)), dodb_half_to_float(Half(w.z))) : w;
        Step(1.0f / 60.0f);
        RotateByAngularVelocitySystem sys;
        // Position of avh in the query's term list, which runs rot, angvel, avh and counts from 0.
        EXPECT_EQ(sys.AvhTerm(), 2u);
        Systems::Detail::MotionSchedules() = {};
        for (int s = 0; s < 60; ++s) {
            sys.Tick();
            for (auto& m : model) m = GlmStep(m, wm, 1.0f / 60.0f);
        }
        // One loop per tick for the chunked table, none for the 40-row tables that run inline.
        EXPECT_EQ(Systems::Detail::MotionSchedules().loops, c.rows > 8192 ? 60u : 0u);
        double worst = 0;
        for (uint64_t i = 0; i < c.rows; ++i) {
            // Takes the largest error over all lanes and rows. Lanes can be compared directly,
            // without allowing for q and -q being the same rotation, because both sides start from
            // the same values and neither flips the sign.
            worst = std::max({worst, double(std::fabs(q[0][i] - model[i].x)), double(std::fabs(q[1][i] - model[i].y)),
                              double(std::fabs(q[2][i] - model[i].z)), double(std::fabs(q[3][i] - model[i].w))});
        }
        EXPECT_LT(worst, 1e-6);
        EXPECT_EQ(Pending(c.table, "rot_0", c.rows), std::vector<bool>(c.rows, true));
    }
}

// Pins a difference between the two paths. The half-precision path skips a row whose velocity is
// zero, leaving its bits and its mark untouched, while the full-precision path integrates,
// renormalises and marks each row. In both tables row 0 is at rest and row 1 turns.
TEST_P(MotionSystems, ZeroAngularVelocityKeepsHalfRowsAndRenormalisesFullRows) {
    // Not unit length, so a renormalisation shows.
    const float q0[4] = {0.5f, 0.5f, 0.5f, 0.6f};
    dodb_table* full = Table("Full", {{"rot", DODB_FLOAT, 4, true}, {"angvel", DODB_FLOAT, 3, false}}, 2);
    dodb_table* half = Table("Half", {{"rot", DODB_FLOAT, 4, true}, {"avh", DODB_FLOAT16, 3, false}}, 2);
    ASSERT_TRUE(full && half);
    for (dodb_table* t : {full, half})
        for (int l = 0; l < 4; ++l)
            for (int r = 0; r < 2; ++r) MotionSystemsCol<float>(t, "rot_" + std::to_string(l))[r] = q0[l];
    MotionSystemsCol<float>(full, "angvel_1")[1] = 1.0f;
    MotionSystemsCol<uint16_t>(half, "avh_1")[1] = Half(1.0f);
    // Just the sign bit is set, so a test of the raw bits against 0 would wrongly take this row as
    // turning.
    MotionSystemsCol<uint16_t>(half, "avh_0")[0] = 0x8000;  // negative zero is zero too
    Step(0.1f);
    RotateByAngularVelocitySystem().Tick();
    // The squared length is 3 * 0.25 + 0.36 = 1.11, so normalising scales by about 0.949 and takes
    // 0.5 to about 0.475. That is far outside the 1e-6 tolerance, so a missing renormalisation
    // can't pass.
    const float n = 1.0f / std::sqrt(0.25f * 3 + 0.36f);
    for (int l = 0; l < 4; ++l) {
        EXPECT_EQ(MotionSystemsBits(MotionSystemsCol<float>(half, "rot_" + std::to_string(l))[0]), MotionSystemsBits(q0[l])) << l;
        EXPECT_NEAR(MotionSystemsCol<float>(full, "rot_" + std::to_string(l))[0], q0[l] * n, 1e-6f) << l;
        // The turning row must differ from a plain renormalisation, which shows that the velocity
        // was really applied.
        EXPECT_NE(MotionSystemsCol<float>(half, "rot_" + std::to_string(l))[1], q0[l] * n) << l;
    }
    EXPECT_EQ(Pending("Half", "rot_0", 2), (std::vector<bool>{false, true}));
    EXPECT_EQ(Pending("Full", "rot_0", 2), (std::vector<bool>{true, true}));
}

TEST_P(MotionSystems, AngularVelocityIsAboutWorldAxes) {
    // A quarter turn about world x, then about world y: with world axes the second turn is
    // applied on the left, q = qy * qx.
    dodb_table* t = Table("Turn", {{"rot", DODB_FLOAT, 4, true}, {"angvel", DODB_FLOAT, 3, false}}, 1);
    ASSERT_NE(t, nullptr);
    // Sets w to 1 and leaves the rest 0, the identity rotation. An all-zero quaternion would have
    // no length to normalise by.
    MotionSystemsCol<float>(t, "rot_3")[0] = 1.0f;
    const int steps = 600;
    const float dt = 1.0f / 60.0f;
    // 600 steps of 1/60 s last 10 s, so a quarter turn needs about 0.157 radians per second. Each
    // step then turns by only about 0.0026 radians, which keeps the integration error small.
    const float rate = float(M_PI / 2) / (steps * dt);
    RotateByAngularVelocitySystem sys;
    Step(dt);
    MotionSystemsCol<float>(t, "angvel_0")[0] = rate;
    for (int s = 0; s < steps; ++s) sys.Tick();
    // The first turn has to stop before the second starts. With both rates set at once the result
    // would be a turn about a diagonal axis, and the order of the factors would no longer show.
    MotionSystemsCol<float>(t, "angvel_0")[0] = 0.0f;
    MotionSystemsCol<float>(t, "angvel_1")[0] = rate;
    for (int s = 0; s < steps; ++s) sys.Tick();
    const glm::quat qx = glm::angleAxis(float(M_PI / 2), glm::vec3(1, 0, 0));
    const glm::quat qy = glm::angleAxis(float(M_PI / 2), glm::vec3(0, 1, 0));
    const glm::quat world = qy * qx, local = qx * qy;
    const glm::quat got(MotionSystemsCol<float>(t, "rot_3")[0], MotionSystemsCol<float>(t, "rot_0")[0], MotionSystemsCol<float>(t, "rot_1")[0],
                        MotionSystemsCol<float>(t, "rot_2")[0]);
    // The absolute value is needed because q and -q describe the same rotation.
    EXPECT_GT(std::fabs(glm::dot(got, world)), 0.9999f);
    // The two candidates are well apart: world is (0.5, 0.5, 0.5, -0.5) and local is (0.5, 0.5,
    // 0.5, 0.5) in x, y, z, w order, so their dot product is 0.5. Passing both checks rules out
    // body axes.
    EXPECT_LT(std::fabs(glm::dot(got, local)), 0.9f);
}

// An orbital table of n rows (pos, vel, rot, sclh, sort_key).
dodb_table* Orbiters(uint64_t n) {
    // The kick works on pos and vel, but the system's query also names rot, sclh and sort_key. A
    // table lacking one of them would not be matched, so they are present here even though these
    // tests leave them at 0.
    return Table("Orbit",
                 {{"pos", DODB_FLOAT, 3, true},
                  {"vel", DODB_FLOAT, 3, true},
                  {"rot", DODB_FLOAT, 4, false},
                  {"sclh", DODB_FLOAT16, 3, false},
                  {"sort_key", DODB_UINT16, 1, false}},
                 n);
}

// Each case switches off one condition and leaves the others able to kick. The row sits 10 from
// the centre and has a velocity, so neither the zero pull at the centre nor the skip of rows at
// rest can explain an unchanged result.
TEST_P(MotionSystems, OrbitalKickDoesNothingWhenOffOrWithoutTime) {
    struct Case {
        const char* name;
        bool enabled;
        float strength, dt;
    } cases[] = {{"disabled", false, 5, 0.1f}, {"no strength", true, 0, 0.1f}, {"negative", true, -1, 0.1f},
                 {"no time", true, 5, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dodbtest::FreshStore();
        dodb_table* t = Orbiters(1);
        ASSERT_NE(t, nullptr);
        MotionSystemsCol<float>(t, "pos_0")[0] = 10.0f;
        MotionSystemsCol<float>(t, "vel_1")[0] = 1.0f;
        // The fields are given in order: centre, strength, minimum radius, enabled. The object is
        // global, so SetUp and TearDown reset it.
        OrbitalMotionConfig::Current() = {{0, 0, 0}, c.strength, 4.0f, c.enabled};
        Step(c.dt);
        OrbitalMotionSystem().Tick();
        EXPECT_EQ(MotionSystemsCol<float>(t, "vel_0")[0], 0.0f);
        EXPECT_EQ(MotionSystemsCol<float>(t, "vel_1")[0], 1.0f);
        EXPECT_EQ(Pending("Orbit", "vel_0", 1), std::vector<bool>{false});
    }
}

// Each row isolates one rule, with its x written as the centre (1) plus a distance: 2 and 3 inside
// the minimum radius, 0 at the centre, 2 at rest, 2 with a NaN velocity and 8 outside.
TEST_P(MotionSystems, OrbitalKickGrowsLinearlyInsideTheMinimumRadiusAndSkipsRowsAtRest) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        float px, vx, vy;
    } rows[] = {{1 + 2, 0, 1}, {1 + 3, 0, 1}, {1, 0, 1}, {1 + 2, 0, 0}, {1 + 2, 0, nan}, {1 + 8, 0, 1}};
    dodb_table* t = Orbiters(6);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 6; ++i) {
        MotionSystemsCol<float>(t, "pos_0")[i] = rows[i].px;
        MotionSystemsCol<float>(t, "vel_0")[i] = rows[i].vx;
        MotionSystemsCol<float>(t, "vel_1")[i] = rows[i].vy;
    }
    // Strength times frame time is 320 * 0.1 = 32, the k of the expectations below.
    OrbitalMotionConfig::Current() = {{1, 0, 0}, 320.0f, 4.0f, true};
    Step(0.1f);
    OrbitalMotionSystem().Tick();
    const float* vx = MotionSystemsCol<float>(t, "vel_0");
    // Inside the minimum radius the pull is k * d / m^3: 32 * 2 / 64 = 1 and 32 * 3 / 64 = 1.5.
    EXPECT_FLOAT_EQ(vx[0], -1.0f);
    EXPECT_FLOAT_EQ(vx[1], -1.5f);
    // Cross-multiplying checks the ratio exactly and without a division: -1 * 3 equals -1.5 * 2.
    EXPECT_EQ(vx[0] * 3, vx[1] * 2) << "kicks in the ratio 2 : 3";
    // Inside the radius the divisor is the fixed m^3 and not the distance, so a row at the centre
    // gets a pull of 0 instead of a division by zero.
    EXPECT_EQ(vx[2], 0.0f) << "at the centre";
    EXPECT_EQ(vx[3], 0.0f) << "at rest";
    EXPECT_EQ(MotionSystemsCol<float>(t, "vel_1")[3], 0.0f);
    // A NaN compares unequal to 0, so the row isn't taken to be at rest. The x lane is still
    // computed normally, since lanes don't mix.
    EXPECT_FLOAT_EQ(vx[4], -1.0f) << "a NaN lane counts as moving";
    // At distance 8 the pull is 32 / 64 = 0.5, directed back towards the centre.
    EXPECT_FLOAT_EQ(vx[5], -32.0f / 64.0f) << "outside: k / r^2";
    // The kick marks the whole table, including the row at rest that it didn't change. This
    // differs from the move, which marks moving rows.
    EXPECT_EQ(Pending("Orbit", "vel_0", 6), std::vector<bool>(6, true));
}

// Calls the kick directly on plain arrays, with no table or clock involved. The arrays are kicked
// once in a single call and once in two parts, and the results must agree bit for bit.
TEST_P(MotionSystems, OrbitalKickChunksFrom16384RowsWithWorkersAndMatchesTheInlineLoop) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-20.0f, 20.0f);
    const uint64_t n = 16384;
    std::vector<float> p[3], v[3];
    for (int l = 0; l < 3; ++l)
        for (uint64_t i = 0; i < n; ++i) p[l].push_back(u(rng)), v[l].push_back(i % 5 == 0 ? 0.0f : u(rng));
    const OrbitalMotionConfig cfg{{1, 2, 3}, 7.0f, 4.0f, true};
    // Builds a view of the three lanes starting at a row offset. It borrows the vectors' memory,
    // so they must not grow while a view is in use.
    auto view = [](std::vector<float>* a, uint64_t off, uint64_t rows) {
        return Ecs::DoDB::float3View{a[0].data() + off, a[1].data() + off, a[2].data() + off, rows};
    };
    // The copy has to be made before the first kick, since velocities are changed in place and
    // both runs must start equal.
    std::vector<float> w[3] = {v[0], v[1], v[2]};
    Systems::Detail::MotionSchedules() = {};
    OrbitalMotionSystem::KickTable(view(p, 0, n), view(v, 0, n), n, cfg, 0.25f);
    // With at least one worker, 16384 rows are split into 4 chunks, whether there are 1 or 4
    // workers. With none, the kick stays inline, unlike the move, which still counts a loop.
    EXPECT_EQ(Systems::Detail::MotionSchedules().loops, GetParam() ? 1u : 0u);
    EXPECT_EQ(Systems::Detail::MotionSchedules().lastChunks, GetParam() ? 4u : 0u);
    Systems::Detail::MotionSchedules() = {};
    // One row below the limit stays inline even with workers. The remaining row is kicked by a
    // separate call, so together the two calls cover the same n rows without a chunked loop.
    OrbitalMotionSystem::KickTable(view(p, 0, n - 1), view(w, 0, n - 1), n - 1, cfg, 0.25f);
    OrbitalMotionSystem::KickTable(view(p, n - 1, 1), view(w, n - 1, 1), 1, cfg, 0.25f);
    EXPECT_EQ(Systems::Detail::MotionSchedules().loops, 0u);
    for (int l = 0; l < 3; ++l)
        for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(MotionSystemsBits(v[l][i]), MotionSystemsBits(w[l][i])) << l << " " << i;
}

// Checks the query each class declares. The terms decide which tables match, while reads and
// writes name the columns used, so a term may stand in neither list, as rot does for the orbital
// system.
TEST(MotionSystemClasses, TheThreeClassesAreInTheBuildWithTheirQueries) {
    struct Case {
        const char* cls;
        std::vector<std::string> terms, reads, writes;
    } cases[] = {
        {"MoveByVelocitySystem", {"pos", "vel"}, {"vel"}, {"pos"}},
        {"RotateByAngularVelocitySystem", {"rot", "angvel", "avh"}, {"angvel"}, {"rot"}},
        {"OrbitalMotionSystem", {"pos", "vel", "rot", "sclh", "sort_key"}, {"pos"}, {"vel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        ASSERT_TRUE(Systems::SystemClassInBuild(c.cls));
        Systems::ISystem* s = Systems::MakeSystemClass(c.cls);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->GetName(), c.cls);
        EXPECT_FALSE(s->IsUiSystem());
        const Systems::MotionQueryDescription* d = nullptr;
        // The description isn't reached through ISystem, so the object is tried as each of the
        // three classes. A failed cast gives null, and just the matching one sets d.
        if (auto* m = dynamic_cast<MoveByVelocitySystem*>(s)) d = &m->Description();
        if (auto* r = dynamic_cast<RotateByAngularVelocitySystem*>(s)) d = &r->Description();
        if (auto* o = dynamic_cast<OrbitalMotionSystem*>(s)) d = &o->Description();
        ASSERT_NE(d, nullptr);
        std::vector<std::string> terms, reads, writes;
        for (const auto& t : d->terms) {
            terms.push_back(t.name);
            // Exact arity is what keeps a table with a four-lane pos out of these queries.
            EXPECT_TRUE(t.exactArity) << t.name;
        }
        for (const char* r : d->reads) reads.push_back(r);
        for (const char* w : d->writes) writes.push_back(w);
        EXPECT_EQ(terms, c.terms);
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(writes, c.writes);
        // The description belongs to the system, so d must not be used after this point.
        delete s;
    }
}

TEST(OrbitalMotionConfigDefaults, ResetPutsEveryFieldBack) {
    // Starts from values that differ from the defaults, so a field the reset forgot would show.
    // The default minimum radius is 4, not 0.
    OrbitalMotionConfig::Current() = {{1, 2, 3}, 9.0f, 12.0f, true};
    OrbitalMotionConfig::ResetCurrent();
    const OrbitalMotionConfig& c = OrbitalMotionConfig::Current();
    EXPECT_EQ(c.centre[0], 0.0f);
    EXPECT_EQ(c.centre[2], 0.0f);
    EXPECT_EQ(c.strength, 0.0f);
    EXPECT_EQ(c.minRadius, 4.0f);
    EXPECT_FALSE(c.enabled);
}

}  // namespace
