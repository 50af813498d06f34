// Rig checks, posing (sample, blend, compose, slot draws) and the clip clock, as
// hand-worked cases.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Import/Rig2D/Rig2D.h"

using namespace Oskeldar::Quorvane;

namespace {

// Checks the rig validator, the posing steps and the clip clock against cases whose answers were
// worked out by hand. The helpers assemble small rigs in memory, and each test passes one to the
// static Rig2D calls and compares the results with literal numbers. Posing runs in a fixed order:
// sample a clip to local poses, optionally blend two of them, compose with the parents, then place
// the slots. The tests take these stages one at a time with hand-filled inputs, so a failure
// points at a single stage. Angles are 16-bit with 65536 to a full turn, and stored scales count
// 256 as 1.
Rig2DBone Bone(uint16_t parent, float x = 0, float y = 0, uint16_t angle = 0, int16_t sx = 256, int16_t sy = 256) {
    Rig2DBone b;
    b.parent = parent;
    b.x = x;
    b.y = y;
    b.angle = angle;
    b.scaleX = sx;
    b.scaleY = sy;
    return b;
}

// A root (parent 0xFFFF) and a child 32 to its right. The bind offset of 32 is what the sampling
// tests look for when a bone has no position keys in play.
Rig2D TwoBones() {
    Rig2D r;
    r.bones = {Bone(0xFFFF), Bone(0, 32, 0)};
    return r;
}

// Nothing is checked here, so a test can build a clip that Validate refuses, such as one of zero
// duration.
Rig2DClip Clip(const char* name, uint16_t duration, bool loop, std::vector<Rig2DTrack> tracks = {}) {
    Rig2DClip c;
    c.name = name;
    c.durationMs = duration;
    c.loop = loop;
    c.tracks = std::move(tracks);
    return c;
}

// The position and scale keys stay empty, so sampling must leave those two channels at the bind
// pose. An empty key list gives a track that animates nothing.
Rig2DTrack RotTrack(uint16_t bone, std::vector<Rig2DRotationKey> keys) {
    Rig2DTrack t;
    t.bone = bone;
    t.rotationKeys = std::move(keys);
    return t;
}

}  // namespace

// Each case edits a fresh two-bone rig and names the one message expected. Together they fix the
// order of the checks (bones, then slots, then clips) and the exact wording, so rewording a
// message in Validate means changing it here too.
TEST(Rig2DValidate, FirstFaultInOrderWithItsMessage) {
    const struct {
        const char* name;
        std::function<void(Rig2D&)> edit;
        const char* want;  // "" valid
    } cases[] = {
        {"no bones", [](Rig2D& r) { r.bones.clear(); }, "rig has no bones"},
        {"self parent", [](Rig2D& r) { r.bones[1].parent = 1; }, "bone 1: parent must precede child (got 1)"},
        {"later parent", [](Rig2D& r) { r.bones = {Bone(0xFFFF), Bone(2), Bone(0)}; },
         "bone 1: parent must precede child (got 2)"},
        {"roots anywhere", [](Rig2D& r) { r.bones = {Bone(0xFFFF), Bone(0), Bone(0xFFFF), Bone(2)}; }, ""},
        {"first bone with a parent", [](Rig2D& r) { r.bones[0].parent = 0; },
         "bone 0: parent must precede child (got 0)"},
        {"slot bone 5", [](Rig2D& r) { r.slots.resize(1); r.slots[0].bone = 5; }, "slot 0: bone out of range"},
        {"second slot on bone 2", [](Rig2D& r) { r.slots.resize(2); r.slots[1].bone = 2; },
         "slot 1: bone out of range"},
        {"slot on the last bone", [](Rig2D& r) { r.slots.resize(1); r.slots[0].bone = 1; }, ""},
        {"zero duration", [](Rig2D& r) { r.clips = {Clip("wave", 0, true)}; }, "clip 'wave': zero duration"},
        {"track bone 2", [](Rig2D& r) { r.clips = {Clip("wave", 1000, true, {RotTrack(2, {})})}; },
         "clip 'wave': track bone out of range"},
        {"keys at 0 and the duration", [](Rig2D& r) {
             // Both ends are allowed: a key may sit at 0 and at exactly the duration, in all three
             // channels. The next case moves the last key to 1001 and must fail.
             r.clips = {Clip("wave", 1000, true, {RotTrack(1, {{0, 0}, {1000, 5}})})};
             r.clips[0].tracks[0].positionKeys = {{0, 1, 2}, {1000, 3, 4}};
             r.clips[0].tracks[0].scaleKeys = {{0, 256, 256}, {1000, 1, 1}};
         }, ""},
        {"rotation key at 1001", [](Rig2D& r) { r.clips = {Clip("wave", 1000, true, {RotTrack(1, {{0, 0}, {1001, 5}})})}; },
         "clip 'wave': keys must ascend and fit the duration"},
        {"two rotation keys at one time", [](Rig2D& r) { r.clips = {Clip("wave", 1000, true, {RotTrack(1, {{10, 0}, {10, 5}})})}; },
         "clip 'wave': keys must ascend and fit the duration"},
        {"position keys descending", [](Rig2D& r) {
             r.clips = {Clip("wave", 1000, true, {RotTrack(1, {})})};
             // Both times fit in 1000 ms, so only the order can be at fault.
             r.clips[0].tracks[0].positionKeys = {{500, 0, 0}, {400, 0, 0}};
         }, "clip 'wave': keys must ascend and fit the duration"},
        {"scale key past the end", [](Rig2D& r) {
             r.clips = {Clip("wave", 1000, true, {RotTrack(1, {})})};
             // A lone key cannot be out of order, so this one tests the duration limit for scale
             // keys by itself.
             r.clips[0].tracks[0].scaleKeys = {{1001, 256, 256}};
         }, "clip 'wave': keys must ascend and fit the duration"},
        {"second clip named", [](Rig2D& r) { r.clips = {Clip("idle", 10, true), Clip("run", 0, false)}; },
         "clip 'run': zero duration"},
        {"slot fault before clip fault", [](Rig2D& r) {
             // This rig has two faults, a slot on bone 9 and a clip of zero duration. Only the
             // slot's message may come back, because slots are checked before clips.
             r.slots.resize(1);
             r.slots[0].bone = 9;
             r.clips = {Clip("wave", 0, true)};
         }, "slot 0: bone out of range"},
    };
    for (const auto& c : cases) {
        Rig2D r = TwoBones();
        c.edit(r);
        // A marker text that Validate must leave alone when the rig is valid, which shows that it
        // writes the message only on failure.
        std::string error = "unchanged";
        const bool ok = Rig2D::Validate(r, &error);
        EXPECT_EQ(ok, *c.want == 0) << c.name;
        if (*c.want) EXPECT_EQ(error, c.want) << c.name;
        else EXPECT_EQ(error, "unchanged") << c.name;
        // The message argument is optional, and leaving it out must not change the verdict.
        EXPECT_EQ(Rig2D::Validate(r), ok) << c.name;  // without a message
    }
}

// The times are picked so that each result can be worked out on paper. One pose vector is reused
// throughout, so every call also has to replace what the call before it left there.
TEST(Rig2DSample, HandWorkedPoses) {
    Rig2D r = TwoBones();
    // Its bind scales of 128 and 512 must come out as 0.5 and 2.0, since a sampled pose holds
    // scales as plain factors.
    r.bones.push_back(Bone(0, 5, 6, 7, 128, 512));  // no track: stays at bind
    Rig2DTrack arm;
    arm.bone = 1;
    // The first key is at 100 and the last at 500, which leaves time on both sides within the clip
    // to show that the end keys are held rather than extended.
    arm.positionKeys = {{100, 0, 0}, {500, 10, -20}};
    // At 300 of 1000 the x scale is 256 + 0.3 x 256 = 332.8, or 1.3 after dividing by 256, and the
    // y scale is 512 - 76.8 = 435.2, or 1.7.
    arm.scaleKeys = {{0, 256, 512}, {1000, 512, 256}};
    Rig2DTrack turns = RotTrack(0, {{0, 64536}, {1000, 1000}});
    // The calls below pick clips by index: 0 loops and 1 stops with the same tracks, 2 has
    // rotation keys only, and 3 holds two tracks for one bone.
    r.clips = {Clip("loop", 1000, true, {arm, turns}), Clip("once", 1000, false, {arm, turns}),
               Clip("rotonly", 1000, true, {RotTrack(1, {{200, 300}, {400, 700}})}),
               Clip("twice", 1000, true, {RotTrack(1, {{0, 100}}), RotTrack(1, {{0, 200}})})};
    ASSERT_TRUE(Rig2D::Validate(r));
    std::vector<Rig2DBonePose> p, q;

    Rig2D::SampleClip(r, 0, 300, p);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_FLOAT_EQ(p[1].x, 5);     // half way from 100 to 500
    EXPECT_FLOAT_EQ(p[1].y, -10);
    EXPECT_FLOAT_EQ(p[1].scaleX, 1.3f);
    EXPECT_FLOAT_EQ(p[1].scaleY, 1.7f);
    EXPECT_EQ(p[1].angle, 0);       // bind: no rotation keys on the arm
    EXPECT_EQ(p[2].x, 5);
    EXPECT_EQ(p[2].y, 6);
    EXPECT_EQ(p[2].angle, 7);
    EXPECT_EQ(p[2].scaleX, 0.5f);
    EXPECT_EQ(p[2].scaleY, 2.0f);

    Rig2D::SampleClip(r, 0, 500, p);
    EXPECT_EQ(p[0].angle, 0);  // 1000 below a full turn to 1000, half way: the short way through 0
    Rig2D::SampleClip(r, 0, 250, p);
    // A quarter of the 2000 steps between the keys is 500, and 64536 + 500 = 65036.
    EXPECT_EQ(p[0].angle, 65036);

    Rig2D::SampleClip(r, 0, 50, p);  // before the first position key
    EXPECT_EQ(p[1].x, 0);
    EXPECT_EQ(p[1].y, 0);
    Rig2D::SampleClip(r, 0, 700, p);  // after the last
    EXPECT_EQ(p[1].x, 10);
    EXPECT_EQ(p[1].y, -20);

    // On the looping clip 2500 mod 1000 is 500, so both calls must give the same pose.
    Rig2D::SampleClip(r, 0, 2500, q);
    Rig2D::SampleClip(r, 0, 500, p);
    EXPECT_EQ(q[0].angle, p[0].angle);
    EXPECT_EQ(q[1].scaleX, p[1].scaleX);
    Rig2D::SampleClip(r, 1, 2500, q);  // clamped, not wrapped
    Rig2D::SampleClip(r, 1, 1000, p);
    EXPECT_EQ(q[0].angle, 1000);
    EXPECT_EQ(p[0].angle, 1000);
    EXPECT_EQ(q[1].scaleX, 2.0f);
    EXPECT_EQ(q[1].scaleY, 1.0f);

    Rig2D::SampleClip(r, 2, 300, p);  // rotation only: position and scale at bind
    // Half way between the keys at 200 and 400: 300 + 0.5 x 400 = 500.
    EXPECT_EQ(p[1].angle, 500);
    EXPECT_EQ(p[1].x, 32);
    EXPECT_EQ(p[1].y, 0);
    EXPECT_EQ(p[1].scaleX, 1.0f);
    Rig2D::SampleClip(r, 3, 0, p);  // the later track of a bone wins
    EXPECT_EQ(p[1].angle, 200);

    // The rig has four clips, so 4 is the first index past the end and 99 is far beyond it.
    for (uint32_t clip : {4u, 99u}) {  // past the clips: the bind pose
        Rig2D::SampleClip(r, clip, 300, p);
        EXPECT_EQ(p[1].x, 32) << clip;
        EXPECT_EQ(p[0].angle, 0) << clip;
    }
    // Validate would refuse this track, but the rig is not validated again, so SampleClip has to
    // check the bone index itself.
    r.clips[0].tracks.push_back(RotTrack(7, {{0, 9}}));  // out of range: skipped
    Rig2D::SampleClip(r, 0, 500, p);
    EXPECT_EQ(p.size(), 3u);
}

// The last key is at 500 in a 1000 ms loop. The arm therefore holds 16384 up to 999 and jumps back
// to 0 at 1000; nothing is interpolated from the last key to the first.
TEST(Rig2DSample, TheSampleRigTurnsItsArm) {
    Rig2D r = TwoBones();
    r.slots.resize(1);
    r.slots[0].bone = 1;
    r.clips = {Clip("wave", 1000, true, {RotTrack(1, {{0, 0}, {500, 16384}})})};
    ASSERT_TRUE(Rig2D::Validate(r));
    const struct {
        uint32_t t;
        uint16_t angle;
    } cases[] = {{0, 0}, {250, 8192}, {500, 16384}, {999, 16384}, {1000, 0}, {1250, 8192}, {125, 4096}};
    std::vector<Rig2DBonePose> p;
    for (const auto& c : cases) {
        Rig2D::SampleClip(r, 0, c.t, p);
        EXPECT_EQ(p[1].angle, c.angle) << c.t;
    }
}

// The step between two angles is the signed 16-bit difference, scaled by the weight and cut toward
// zero. From 65036 to 500 that is +1000, so half way gives 65536, which wraps to 0.
TEST(Rig2DBlend, ShortWayUnclampedAndTheShorterPose) {
    std::vector<Rig2DBonePose> a(3), b(5), out;
    a[0].angle = 65036;
    b[0].angle = 500;
    a[1].x = 1;
    b[1].x = 3;
    a[1].scaleY = 2;
    b[1].scaleY = 4;
    a[2].angle = 100;
    b[2].angle = 40000;  // more than half a turn up: goes down through 0
    Rig2D::BlendPoses(a, b, 0.5f, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].angle, 0);
    EXPECT_EQ(out[1].x, 2);
    EXPECT_EQ(out[1].scaleY, 3);
    // 40000 - 100 = 39900 reads as -25636 in 16 signed bits. Half of it is -12818, and 100 - 12818
    // wraps to 52818.
    EXPECT_EQ(out[2].angle, uint16_t(100 + (int16_t(uint16_t(40000 - 100)) / 2)));
    Rig2D::BlendPoses(a, b, 0.0f, out);
    EXPECT_EQ(out[0].angle, 65036);
    Rig2D::BlendPoses(a, b, 1.0f, out);
    EXPECT_EQ(out[0].angle, 500);
    EXPECT_EQ(out[1].x, 3);
    Rig2D::BlendPoses(a, b, 2.0f, out);  // not clamped
    EXPECT_EQ(out[1].x, 5);
    // Twice the step of 1000 from 65036 is 67036, which wraps to 1500.
    EXPECT_EQ(out[0].angle, 1500);
    // The arguments are swapped so that the second pose is now the shorter one; the result must
    // still have three bones.
    Rig2D::BlendPoses(b, a, 0.25f, out);
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].angle, 250);  // 500 + trunc(-1000 x 0.25)
    // The output is also the first input here, so BlendPoses must not clear or overwrite a pose
    // before it has read it.
    Rig2D::BlendPoses(a, b, 0.5f, a);  // in place
    EXPECT_EQ(a[0].angle, 0);
}

// The parent's scales differ (2 and 1), which makes the order visible: turning the child's offset
// before scaling it would give (5, 17) instead of (5, 27).
TEST(Rig2DCompose, ScaleAlongTheParentsAxesThenItsTurn) {
    Rig2D r;
    // A chain of three, so the grandchild is right only if its parent's world pose, not its local
    // one, was used.
    r.bones = {Bone(0xFFFF), Bone(0), Bone(1)};
    std::vector<Rig2DBonePose> local(3), world;
    local[0] = {5, 7, 16384, 2, 1};
    local[1] = {10, 0, 60000, 1.5f, 3};
    local[2] = {0, 1, 10000, 1, 1};
    Rig2D::ComposeWorld(r, local, world);
    ASSERT_EQ(world.size(), 3u);
    EXPECT_EQ(world[0].x, 5);
    EXPECT_NEAR(world[1].x, 5, 1e-5);
    EXPECT_NEAR(world[1].y, 27, 1e-5);  // (10, 0) scaled to (20, 0), turned a quarter
    EXPECT_EQ(world[1].angle, uint16_t(16384 + 60000));
    // Scales multiply per axis without regard to the turn: 2 x 1.5 and 1 x 3 both give 3.
    EXPECT_EQ(world[1].scaleX, 3);
    EXPECT_EQ(world[1].scaleY, 3);
    // Grandchild (0, 1): scaled by (3, 3) to (0, 3), turned by 76384 mod 65536 = 10848.
    const double theta = 10848 * 2 * M_PI / 65536;
    EXPECT_NEAR(world[2].x, 5 - 3 * std::sin(theta), 1e-4);
    EXPECT_NEAR(world[2].y, 27 + 3 * std::cos(theta), 1e-4);
    EXPECT_EQ(world[2].angle, uint16_t(10848 + 10000));
}

// Draws come out one per slot in slot order. A slot's angle is added to the bone's and its scale,
// divided by 256, is multiplied in: 128 / 256 x 2 = 1 and 512 / 256 x 3 = 6.
TEST(Rig2DSlotDraws, EachSlotIsItsBonesWorldPoseMovedByItsOffset) {
    Rig2D r;
    r.bones = {Bone(0xFFFF), Bone(0)};
    r.slots.resize(2);
    r.slots[0] = {1, "A", 1, 1, 100, 128, 512, -4};
    r.slots[1] = {0, "B", 0, 0, 65535, 256, 256, 9};
    std::vector<Rig2DBonePose> world(2);
    world[0] = {-1, -2, 2, 1, 1};
    world[1] = {1, 2, 16384, 2, 3};
    std::vector<Rig2DSlotDraw> d;
    Rig2D::BuildSlotDraws(r, world, d);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_NEAR(d[0].x, -2, 1e-5);  // offset (1, 1) scaled to (2, 3), turned a quarter: (-3, 2)
    EXPECT_NEAR(d[0].y, 4, 1e-5);
    EXPECT_EQ(d[0].angle, 16484);
    EXPECT_EQ(d[0].scaleX, 1.0f);
    EXPECT_EQ(d[0].scaleY, 6.0f);
    EXPECT_EQ(d[0].order, -4);
    EXPECT_EQ(d[1].x, -1);
    EXPECT_EQ(d[1].y, -2);
    // 2 + 65535 = 65537, which is 1 after a full turn is taken off.
    EXPECT_EQ(d[1].angle, 1);  // wrapped
    EXPECT_EQ(d[1].order, 9);
    // The output vector still holds two draws from the first call and must shrink to one.
    r.slots.resize(1);
    Rig2D::BuildSlotDraws(r, world, d);
    EXPECT_EQ(d.size(), 1u);
}

// Each row gives the clip, its time, the previous clip, its time, the fade's elapsed time and the
// fade's length, before and after one step. The weight returned is elapsed over length after the
// step, as in 180 / 200 = 0.9, and 1 when no fade runs. The step that ends a fade still advances
// the previous clip (430 to 460) and then zeroes both fade fields.
TEST(Rig2DClock, AdvanceClipTimeCases) {
    Rig2D r;
    r.bones = {Bone(0xFFFF)};
    // The clip of zero duration is deliberate: the clock must leave its time alone rather than
    // take a remainder by 0. The 60000 ms clips are stepped by 70000, which does not fit in 16
    // bits.
    r.clips = {Clip("loop", 1000, true), Clip("once", 1000, false), Clip("zero", 0, true), Clip("long", 60000, true),
               Clip("longonce", 60000, false)};
    const struct {
        const char* name;
        Rig2DPlayback before;
        uint32_t elapsed;
        Rig2DPlayback after;
        float weight;
    } cases[] = {
        {"looping wraps", {0, 900, 0, 0, 0, 0}, 250, {0, 150, 0, 0, 0, 0}, 1.0f},
        {"once stops at its end", {1, 900, 0, 0, 0, 0}, 250, {1, 1000, 0, 0, 0, 0}, 1.0f},
        {"past the clips keeps its time", {7, 123, 0, 0, 0, 0}, 250, {7, 123, 0, 0, 0, 0}, 1.0f},
        {"zero duration keeps its time", {2, 77, 0, 0, 0, 0}, 250, {2, 77, 0, 0, 0, 0}, 1.0f},
        {"no fade leaves the previous clock", {0, 0, 1, 400, 0, 0}, 30, {0, 30, 1, 400, 0, 0}, 1.0f},
        {"fade runs", {0, 0, 1, 400, 150, 200}, 30, {0, 30, 1, 430, 180, 200}, 0.9f},
        {"fade ends", {0, 30, 1, 430, 180, 200}, 30, {0, 60, 1, 460, 0, 0}, 1.0f},
        {"previous clip wraps", {1, 0, 0, 990, 0, 100}, 20, {1, 20, 0, 10, 20, 100}, 0.2f},
        {"70 s on a 60 s loop", {3, 0, 0, 0, 0, 0}, 70000, {3, 10000, 0, 0, 0, 0}, 1.0f},
        {"70 s on a 60 s clip that stops", {4, 0, 0, 0, 0, 0}, 70000, {4, 60000, 0, 0, 0, 0}, 1.0f},
        {"the largest elapsed time", {0, 999, 0, 0, 0, 0}, 4294967295u, {0, 294, 0, 0, 0, 0}, 1.0f},
        {"a fade ended by a huge step", {0, 0, 0, 0, 65535, 65535}, 4294967295u, {0, 295, 0, 295, 0, 0}, 1.0f},
    };
    // The largest steps need sums wider than 32 bits. 999 + 4294967295 is 4294968294, whose
    // remainder by 1000 is 294; wrapped to 32 bits it would be 998. A fade at 65535 would likewise
    // wrap to 65534 and seem unfinished.
    for (const auto& c : cases) {
        // AdvanceClipTime changes the playback in place, so each case works on a copy.
        Rig2DPlayback s = c.before;
        const float w = Rig2D::AdvanceClipTime(s, c.elapsed, r);
        EXPECT_EQ(s.clip, c.after.clip) << c.name;
        EXPECT_EQ(s.time_ms, c.after.time_ms) << c.name;
        EXPECT_EQ(s.clip_prev, c.after.clip_prev) << c.name;
        EXPECT_EQ(s.time_prev_ms, c.after.time_prev_ms) << c.name;
        EXPECT_EQ(s.blend_ms, c.after.blend_ms) << c.name;
        EXPECT_EQ(s.blend_total, c.after.blend_total) << c.name;
        // The weight may miss by at most one float step above the expected value, which leaves
        // room for rounding in the division but for nothing more.
        EXPECT_LE(std::fabs(w - c.weight), std::nextafter(c.weight, 2.0f) - c.weight) << c.name << " " << w;
    }
}
