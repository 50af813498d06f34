// The per-emitter propagation step over a grid solved around a wall whose only opening is
// towards +z: the state takes the path, the smoothed values, the gain target and a
// direction towards the opening; an emitter outside the grid keeps an unset gain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Audio/AudioPropagation.h"
#include "Audio/EmitterPropagation.h"

using namespace Oskeldar::Quorvane::Audio;

namespace {

const float kListener[3] = {130.0f, 42.0f, 130.0f};  // cell (32, 10, 32)

TEST(EmitterPropagation, TheStateFollowsThePathAroundTheWall) {
    ASSERT_TRUE(AudioPropagation::Enabled());
    PropagationGrid g;
    g.Configure(32, 256);
    g.Recentre(kListener);
    std::fill(g.OccupancyData(), g.OccupancyData() + g.Occupancy().size(), uint8_t(0));
    const PropagationPlacement& p = g.Placement();
    for (int y = 0; y < int(p.sizeY); ++y)
        for (int z = 0; z <= 38; ++z) g.OccupancyData()[p.Index(34, y, z)] = 255;
    ASSERT_TRUE(g.RequestSolve(kListener, 1.0));
    ASSERT_TRUE(g.CollectSolve());

    const float emitter[3] = {4 * 36 + 1.5f, 4 * 10 + 0.5f, 4 * 32 + 2.0f};
    const float distance = std::sqrt((emitter[0] - kListener[0]) * (emitter[0] - kListener[0]) +
                                     (emitter[1] - kListener[1]) * (emitter[1] - kListener[1]) +
                                     (emitter[2] - kListener[2]) * (emitter[2] - kListener[2]));
    const PropagationQuery q = g.Query(emitter);
    ASSERT_EQ(q.hasPath, 1);
    ASSERT_EQ(q.inGrid, 1);
    ASSERT_GT(q.detour, 4.0f);
    AcousticState s;
    UpdatePropagation(g, s, emitter, distance, 1.0f / 60);
    EXPECT_TRUE(s.pathValid);
    EXPECT_TRUE(s.directionSet);
    EXPECT_EQ(s.pathLength, q.pathLength);
    EXPECT_EQ(s.detour, q.detour);
    // First values jump to their targets.
    EXPECT_FLOAT_EQ(s.detourOcclusion, AudioPropagation::OcclusionFromDetour(q.detour, q.lineMaxOccupancy, q.lineCrossesSolid));
    EXPECT_GT(s.detourOcclusion, 0.0f);
    EXPECT_FLOAT_EQ(s.excessLength, q.pathLength - distance);
    EXPECT_FLOAT_EQ(s.propagationTarget, AudioPropagation::ExcessPathGain(q.pathLength, distance));
    EXPECT_LT(s.propagationTarget, 1.0f);
    EXPECT_TRUE(s.propagationGainSet);
    EXPECT_EQ(s.propagationGain, s.propagationTarget);
    // The path leaves the listener towards the opening, not straight at the wall.
    EXPECT_GT(s.pathDirection[2], 0.3f);
    EXPECT_NEAR(std::hypot(s.pathDirection[0], s.pathDirection[1], s.pathDirection[2]), 1.0f, 1e-4f);

    // From a remembered direction along +x the next frame turns part of the way.
    s.pathDirection[0] = 1, s.pathDirection[1] = 0, s.pathDirection[2] = 0;
    s.propagationGain = 1;
    UpdatePropagation(g, s, emitter, distance, 0.15f);
    EXPECT_GT(s.pathDirection[2], 0.05f);
    EXPECT_LT(s.pathDirection[2], AudioPropagation::DirectionVector(q.firstStep).z);
    // The gain slews at 8 dB per second: 1.2 dB in 0.15 s.
    EXPECT_NEAR(20 * std::log10(s.propagationGain), std::max(-1.2f, 20 * std::log10(s.propagationTarget)), 1e-3f);

    // Outside the grid with no gain set: no path, and the gain stays as it was.
    AcousticState far;
    far.propagationGain = 0.7f;
    const float outside[3] = {100000, 42, 130};
    UpdatePropagation(g, far, outside, 99870, 0.1f);
    EXPECT_FALSE(far.pathValid);
    EXPECT_FALSE(far.propagationGainSet);
    EXPECT_EQ(far.propagationGain, 0.7f);
    EXPECT_EQ(far.pathLength, 0.0f);
}

// An emitter in the grid but not reached (its cell sealed off) has its gain at the floor; once a
// path reaches it the gain is the path's at once, not a climb from silence at 8 dB a second.
TEST(EmitterPropagation, APathFoundWhereThereWasNoneIsHeardAtOnce) {
    PropagationGrid g;
    g.Configure(32, 256);
    g.Recentre(kListener);
    std::fill(g.OccupancyData(), g.OccupancyData() + g.Occupancy().size(), uint8_t(0));
    const PropagationPlacement& p = g.Placement();
    // A shell of solid cells two cells out from the emitter's cell (36, 10, 32).
    for (int x = 34; x <= 38; ++x)
        for (int y = 8; y <= 12; ++y)
            for (int z = 30; z <= 34; ++z)
                if (std::max({std::abs(x - 36), std::abs(y - 10), std::abs(z - 32)}) == 2)
                    g.OccupancyData()[p.Index(x, y, z)] = 255;
    ASSERT_TRUE(g.RequestSolve(kListener, 1.0));
    ASSERT_TRUE(g.CollectSolve());
    const float emitter[3] = {4 * 36 + 2.0f, 4 * 10 + 2.0f, 4 * 32 + 2.0f};
    const float distance = std::hypot(emitter[0] - kListener[0], emitter[1] - kListener[1], emitter[2] - kListener[2]);
    AcousticState s;
    for (int frame = 0; frame < 30; ++frame) UpdatePropagation(g, s, emitter, distance, 1.0f / 60);
    ASSERT_EQ(g.Query(emitter).inGrid, 1);
    ASSERT_FALSE(s.pathValid);
    EXPECT_LE(s.propagationGain, 1e-9f);
    // An opening in the shell's near face.
    g.OccupancyData()[p.Index(34, 10, 32)] = 0;
    ASSERT_TRUE(g.RequestSolve(kListener, 2.0));
    ASSERT_TRUE(g.CollectSolve());
    const PropagationQuery q = g.Query(emitter);
    ASSERT_EQ(q.hasPath, 1);
    UpdatePropagation(g, s, emitter, distance, 1.0f / 60);
    EXPECT_TRUE(s.pathValid);
    EXPECT_GT(s.propagationTarget, 0.001f);
    EXPECT_EQ(s.propagationGain, s.propagationTarget);
}

}  // namespace
