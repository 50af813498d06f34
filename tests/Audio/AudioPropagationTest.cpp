// The propagation shaping functions as tables of cases against their closed forms; the
// switch is read once per process, so each of its cases runs in a child process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "Audio/AudioPropagation.h"

using namespace Oskeldar::Quorvane::Audio;
using namespace Oskeldar::Quorvane;

namespace {

// Checks the AudioPropagation functions row by row against values worked out beforehand, with a
// trace naming the failing row while the remaining rows still run. The environment switch is
// tested apart, in child processes that report through their exit code. The other functions are
// called directly with plain values. The smoothing test carries a flag and a running value from
// call to call, so the order of its lines matters. Vector results are compared per component
// within a tolerance.
void ExpectVector(GMath::f32x3 got, GMath::f32x3 want, float tolerance = 1e-6f) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

TEST(AudioPropagation, SwitchReadsTheVariableOnce) {
    // The threadsafe style starts the test binary anew for each child, so a value cached by the
    // parent or an earlier case cannot leak into it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first character decides: 0, 00, 0.5 and 0n all switch off, while unset, empty, off and
    // no leave it on.
    struct Case {
        const char* value;  // null = unset
        bool on;
    } cases[] = {{nullptr, true}, {"1", true}, {"", true}, {"off", true}, {"no", true},
                 {"0", false},    {"00", false}, {"0.5", false}, {"0n", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value ? k.value : "(unset)");
        // The child exits with 1 for on, 0 for off, and 3 if the second read differs from the
        // first, a code that no row expects. The variable is changed inside the statement, so the
        // parent's environment stays untouched.
        EXPECT_EXIT(
            {
                if (k.value)
                    setenv("QUORVANE_AUDIO_PROPAGATION", k.value, 1);
                else
                    unsetenv("QUORVANE_AUDIO_PROPAGATION");
                const bool first = AudioPropagation::Enabled();
                // A later change of the variable is not seen.
                setenv("QUORVANE_AUDIO_PROPAGATION", first ? "0" : "1", 1);
                const bool second = AudioPropagation::Enabled();
                std::_Exit(first != second ? 3 : (first ? 1 : 0));
            },
            testing::ExitedWithCode(k.on ? 1 : 0), "");
    }
}

TEST(AudioPropagation, ExcessPathGainAndOcclusion) {
    // The loss is 0.75 dB per unit of path beyond the direct distance: 14 against 10 gives 3 dB,
    // or 0.7079. It stops at 60 dB, so an excess of 80 and one of 90 both give 0.001, while 79 is
    // still on the curve. A path shorter than the direct one gives 1, not a boost.
    struct Gain {
        float path, direct, want;
    } gains[] = {{10, 10, 1},   {14, 10, 0.7079458f}, {100, 10, 0.001f}, {5, 10, 1},
                 {11, 10, std::pow(10.0f, -0.75f / 20)}, {90, 10, 0.001f}, {89, 10, std::pow(10.0f, -59.25f / 20)}};
    for (const Gain& k : gains) {
        SCOPED_TRACE(testing::Message() << k.path << ", " << k.direct);
        EXPECT_NEAR(AudioPropagation::ExcessPathGain(k.path, k.direct), k.want, 1e-6f);
    }
    // The expected value is the smaller of two ramps. The detour ramp runs from 0.25 to 3, so
    // 1.625 gives 0.5; the lineMax ramp runs from 102 to 204, so 130 gives 28 / 102, which wins
    // over that 0.5. A nonzero crosses counts as a full line ramp, leaving the detour to decide.
    struct Occlusion {
        float detour;
        uint8_t lineMax, crosses;
        float want;
    } occlusions[] = {{3, 0, 1, 1},   {1.625f, 0, 1, 0.5f}, {3, 50, 0, 0},   {3, 153, 0, 0.5f}, {0.2f, 255, 1, 0},
                      {3, 102, 0, 0}, {10, 255, 0, 1},      {0.8f, 255, 0, 0.2f}, {1.625f, 130, 0, 28.0f / 102}};
    for (const Occlusion& k : occlusions) {
        SCOPED_TRACE(testing::Message() << k.detour << ", " << int(k.lineMax) << ", " << int(k.crosses));
        EXPECT_NEAR(AudioPropagation::OcclusionFromDetour(k.detour, k.lineMax, k.crosses), k.want, 1e-6f);
    }
}

TEST(AudioPropagation, SmoothIsAFirstOrderLag) {
    uint8_t initialised = 0;
    // With the flag at 0 the first call returns the target itself and sets the flag, whatever the
    // current value and step.
    EXPECT_EQ(AudioPropagation::Smooth(5, 2, 0.01f, initialised), 2.0f);
    EXPECT_EQ(initialised, 1);
    EXPECT_NEAR(AudioPropagation::Smooth(0, 1, 0.15f, initialised), 1 - std::exp(-1.0), 1e-6);
    EXPECT_NEAR(AudioPropagation::Smooth(0, 1, 0.15f, initialised), 0.632f, 0.001f);
    // A step of 0.3 is two time constants of 0.15, so the value covers 1 - e^-2 of the way from 4
    // to 2 and lands near 2.27.
    EXPECT_NEAR(AudioPropagation::Smooth(4, 2, 0.3f, initialised), 4 - 2 * (1 - std::exp(-2.0)), 1e-5);
    EXPECT_EQ(AudioPropagation::Smooth(4, 2, 0, initialised), 4.0f);
    EXPECT_EQ(AudioPropagation::Smooth(4, 2, -1, initialised), 4.0f);
    // Many small steps follow the same curve as one step over their sum.
    float v = 0;
    // The flag must already be 1 here, or the first step would jump straight to 1. Fifteen steps
    // of 0.01 add up to one time constant.
    for (int i = 0; i < 15; ++i) v = AudioPropagation::Smooth(v, 1, 0.01f, initialised);
    EXPECT_NEAR(v, 1 - std::exp(-1.0), 1e-5);
}

TEST(AudioPropagation, DirectionsSlerpBendAndNeighbours) {
    const float h = 0.7071068f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A t outside 0 to 1 is clamped and a NaN counts as 0. Opposite directions have no unique arc,
    // so the start is kept. A third of a quarter turn is 30 degrees, hence 0.866 and 0.5. The
    // nearly equal pair also needs renormalising: a bare lerp would give x = 0.99995, outside the
    // tolerance.
    struct Slerp {
        GMath::f32x3 from, to;
        float t;
        GMath::f32x3 want;
    } slerps[] = {
        {{1, 0, 0}, {0, 0, 1}, 0.5f, {h, 0, h}},
        {{1, 0, 0}, {-1, 0, 0}, 0.5f, {1, 0, 0}},
        {{1, 0, 0}, {0, 0, 1}, 0, {1, 0, 0}},
        {{1, 0, 0}, {0, 0, 1}, nan, {1, 0, 0}},
        {{1, 0, 0}, {0, 0, 1}, 1, {0, 0, 1}},
        {{1, 0, 0}, {0, 0, 1}, 3, {0, 0, 1}},
        {{1, 0, 0}, {0, 1, 0}, 1.0f / 3, {0.8660254f, 0.5f, 0}},
        {{1, 0, 0}, {0.9999f, 0.0141414f, 0}, 0.5f, {0.99997500f, 0.00707094f, 0}},  // nearly equal: lerp
    };
    for (const Slerp& k : slerps) {
        SCOPED_TRACE(testing::Message() << "t " << k.t << " to (" << k.to.x << ", " << k.to.y << ", " << k.to.z << ")");
        ExpectVector(AudioPropagation::SlerpDirection(k.from, k.to, k.t), k.want, 2e-6f);
    }
    // The result keeps the length of direct and turns it towards propagation, whose own length
    // does not count. A w of 1 or more keeps direct and 0 turns it fully. If either vector is
    // zero, direct comes back unchanged.
    struct Bend {
        GMath::f32x3 direct, propagation;
        float w;
        GMath::f32x3 want;
    } bends[] = {
        {{10, 0, 0}, {0, 0, 1}, 0, {0, 0, 10}},
        {{10, 0, 0}, {0, 0, 1}, 1, {10, 0, 0}},
        {{10, 0, 0}, {0, 0, 3}, 0.5f, {10 * h, 0, 10 * h}},
        {{10, 0, 0}, {0, 0, 0}, 0, {10, 0, 0}},
        {{0, 0, 0}, {0, 0, 1}, 0, {0, 0, 0}},
        {{0, 4, 0}, {1, 0, 0}, 2, {0, 4, 0}},
    };
    for (const Bend& k : bends) {
        SCOPED_TRACE(testing::Message() << "w " << k.w);
        ExpectVector(AudioPropagation::BendDirection(k.direct, k.propagation, k.w), k.want, 1e-5f);
    }
    const float r3 = 0.5773503f;
    // Indices walk the 3x3x3 block with x slowest and z fastest, skipping the centre, so from 13
    // on they sit one cell further. Index 21 is cell 22, that is (2, 1, 1), or +x after
    // subtracting 1. From 26 on the result is the zero vector.
    struct Neighbour {
        uint32_t index;
        GMath::f32x3 want;
    } neighbours[] = {{25, {r3, r3, r3}}, {21, {1, 0, 0}},   {0, {-r3, -r3, -r3}}, {1, {-h, -h, 0}},
                      {4, {-1, 0, 0}},    {12, {0, 0, -1}},  {13, {0, 0, 1}},      {15, {0, 1, 0}},      {16, {0, h, h}},
                      {26, {0, 0, 0}},    {255, {0, 0, 0}}};
    for (const Neighbour& k : neighbours) {
        SCOPED_TRACE(k.index);
        ExpectVector(AudioPropagation::DirectionVector(k.index), k.want);
    }
}

TEST(AudioPropagation, BlendPathsTable) {
    // The gain is the larger of a and g times the capped o, not their sum, while the share is that
    // product over the sum of both: 0.5 / 0.7 in the first row. The cutoff b is replaced only when
    // the second path is strictly louder.
    struct Case {
        float a, b;
        uint8_t valid;
        float g, e, o;
        PathBlend want;
    } cases[] = {
        {0.2f, 800, 1, 0.5f, 25, 1, {0.5f, 8829.1f, 1, 0.5f / 0.7f, 1}},
        {0.2f, 800, 0, 0.5f, 25, 1, {0.2f, 800, 0, 0, 0}},
        {0.2f, 800, 1, 0.5f, 25, -1, {0.2f, 800, 0, 0, 0}},
        {0.2f, 800, 1, 0.5f, 0, 1, {0.5f, 0, 1, 0.5f / 0.7f, 1}},        // no extra path: open
        {0.2f, 800, 1, 0.5f, 200, 3, {0.5f, 1000, 1, 0.5f / 0.7f, 1}},   // occlusion capped, cutoff floored
        {0.6f, 800, 1, 0.5f, 25, 1, {0.6f, 800, 1, 0.5f / 1.1f, 0}},     // the direct path stays louder
        {0.4f, 0, 1, 1, 10, 0.4f, {0.4f, 0, 0.4f, 0.5f, 0}},             // a tie is not dominance
        {0, 500, 0, 0, 0, 0, {0, 500, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.a << ", " << k.b << ", " << int(k.valid) << ", " << k.g << ", " << k.e
                                        << ", " << k.o);
        const PathBlend p = AudioPropagation::BlendPaths(k.a, k.b, k.valid, k.g, k.e, k.o);
        EXPECT_NEAR(p.gain, k.want.gain, 1e-6f);
        // Cutoffs run to thousands and are written to one decimal, hence the wider tolerance.
        EXPECT_NEAR(p.cutoff, k.want.cutoff, 0.05f);
        EXPECT_NEAR(p.occlusionWeight, k.want.occlusionWeight, 1e-6f);
        EXPECT_NEAR(p.propagatedShare, k.want.propagatedShare, 1e-6f);
        EXPECT_EQ(p.propagatedDominates, k.want.propagatedDominates);
    }
}

}  // namespace
