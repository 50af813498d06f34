// Posing of 1,000 seeded random valid rigs (sample two clips, blend, compose, place the
// slots) against the formulas written again here in double precision: positions and
// scales within 1e-4 (relative past 1), angles exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Import/Rig2D/Rig2D.h"

using namespace Oskeldar::Quorvane;

namespace {

// Poses random rigs twice, once through the Rig2D calls and once through a plain double-precision
// model, and compares the two. The model runs its own chain of sample, blend and compose, and
// feeds each stage from its own results, so an error in the tested code cannot leak into the
// expected values. Turning between angles is one shared function for sampling and blending, and
// placing a point in a parent is one shared function for bones and slots. Everything random comes
// from one seeded generator, so adding, removing or reordering a draw changes every rig after it.
Rig2DBone Rig2DReferenceBone(uint16_t parent, float x, float y, uint16_t angle, int16_t sx, int16_t sy) {
    Rig2DBone b;
    b.parent = parent;
    b.x = x;
    b.y = y;
    b.angle = angle;
    b.scaleX = sx;
    b.scaleY = sy;
    return b;
}

// The tracks are left empty for RandomRig to fill, since their key times depend on the duration
// set here.
Rig2DClip Rig2DReferenceClip(const char* name, uint16_t duration, bool loop) {
    Rig2DClip c;
    c.name = name;
    c.durationMs = duration;
    c.loop = loop;
    return c;
}

}  // namespace

namespace {

// The formulas again, in double precision and written for clarity, not speed.
struct RefPose {
    double x, y;
    // The angle stays a 16-bit integer while the rest is double, so that it wraps as the tested
    // code's does and can be compared exactly.
    uint16_t angle;
    // Plain factors, already divided by 256.
    double sx, sy;
};

// Finds the keys a and b around t and the fraction num / den between them. With keys at 100 and
// 500 and t = 300 it gives 0, 1 and 200 / 400. The list must not be empty and must ascend.
template <typename Key> void RefPair(const std::vector<Key>& k, uint32_t t, size_t& a, size_t& b, double& num,
                                     double& den) {
    // Before the first key and after the last, a and b are the same key, and 0 / 1 lets callers
    // divide without a special case.
    num = 0, den = 1;
    if (t <= k.front().timeMs) { a = b = 0; return; }
    if (t >= k.back().timeMs) { a = b = k.size() - 1; return; }
    // Needs no bounds check, because t is below the last key's time by now. If t falls exactly on
    // a middle key, b is that key and the fraction is 1.
    for (b = 1; k[b].timeMs < t; ++b) {}
    a = b - 1;
    num = double(t) - k[a].timeMs;
    den = double(k[b].timeMs) - k[a].timeMs;
}

// Goes the short way round: from 64536 to 1000 the plain difference is -63536, which becomes
// +2000. An exact half turn up, 32768, becomes -32768 and so goes down, as a signed 16-bit
// difference would.
uint16_t RefTurn(uint16_t a, uint16_t b, double fraction) {
    int d = int(b) - int(a);
    if (d > 32767) d -= 65536;
    if (d < -32768) d += 65536;
    // The step is cut toward zero, not rounded, which the exact angle comparison depends on. The
    // four added turns keep the sum positive, since % on a negative number would give a negative
    // remainder.
    return uint16_t((int64_t(a) + int64_t(std::trunc(d * fraction)) + 65536 * 4) % 65536);
}

std::vector<RefPose> RefSample(const Rig2D& r, uint32_t c, uint32_t t) {
    std::vector<RefPose> p;
    // Every bone starts at its bind pose, and the tracks below overwrite only the channels that
    // have keys.
    for (const Rig2DBone& b : r.bones) p.push_back({b.x, b.y, b.angle, b.scaleX / 256.0, b.scaleY / 256.0});
    // Leaves with the bind pose for a clip index past the end, and before the remainder below
    // could divide by 0.
    if (c >= r.clips.size() || r.clips[c].durationMs == 0) return p;
    const Rig2DClip& clip = r.clips[c];
    t = clip.loop ? t % clip.durationMs : std::min<uint32_t>(t, clip.durationMs);
    // Tracks apply in order, so when two of them move the same channel of one bone the later one
    // wins.
    for (const Rig2DTrack& tr : clip.tracks) {
        RefPose& q = p[tr.bone];
        size_t a, b;
        double n, d;
        if (!tr.positionKeys.empty()) {
            RefPair(tr.positionKeys, t, a, b, n, d);
            q.x = tr.positionKeys[a].x + (tr.positionKeys[b].x - tr.positionKeys[a].x) * n / d;
            q.y = tr.positionKeys[a].y + (tr.positionKeys[b].y - tr.positionKeys[a].y) * n / d;
        }
        if (!tr.rotationKeys.empty()) {
            RefPair(tr.rotationKeys, t, a, b, n, d);
            q.angle = RefTurn(tr.rotationKeys[a].angle, tr.rotationKeys[b].angle, n / d);
        }
        if (!tr.scaleKeys.empty()) {
            RefPair(tr.scaleKeys, t, a, b, n, d);
            // Interpolates in stored units and divides by 256 at the end. The subtraction is done
            // in int, so two 16-bit scales cannot overflow it.
            q.sx = (tr.scaleKeys[a].scaleX + (tr.scaleKeys[b].scaleX - tr.scaleKeys[a].scaleX) * n / d) / 256.0;
            q.sy = (tr.scaleKeys[a].scaleY + (tr.scaleKeys[b].scaleY - tr.scaleKeys[a].scaleY) * n / d) / 256.0;
        }
    }
    return p;
}

// Stops at the shorter pose and does not clamp the weight.
std::vector<RefPose> RefBlend(const std::vector<RefPose>& a, const std::vector<RefPose>& b, float w) {
    std::vector<RefPose> out;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        out.push_back({a[i].x + (b[i].x - a[i].x) * w, a[i].y + (b[i].y - a[i].y) * w,
                       RefTurn(a[i].angle, b[i].angle, double(w)), a[i].sx + (b[i].sx - a[i].sx) * w,
                       a[i].sy + (b[i].sy - a[i].sy) * w});
    return out;
}

// Moves (x, y) from the pose's space into its parent's: scale, turn, add.
void RefPlace(const RefPose& p, double x, double y, double& ox, double& oy) {
    const double th = p.angle * (2 * M_PI / 65536);
    // The scale comes before the turn, so unequal scales act along the pose's own axes; swapping
    // the two gives a different point whenever sx and sy differ and the angle is not a half or
    // full turn.
    const double lx = p.sx * x, ly = p.sy * y;
    ox = p.x + lx * std::cos(th) - ly * std::sin(th);
    oy = p.y + lx * std::sin(th) + ly * std::cos(th);
}

std::vector<RefPose> RefCompose(const Rig2D& r, const std::vector<RefPose>& local) {
    // Starting from a copy means that roots, which the loop skips, already hold their world pose.
    std::vector<RefPose> w = local;
    for (size_t i = 0; i < local.size(); ++i) {
        if (r.bones[i].parent == 0xFFFF) continue;
        // Already a world pose, because a valid rig lists each parent before its children. For the
        // same reason this reference and w[i] are never the same element.
        const RefPose& p = w[r.bones[i].parent];
        RefPlace(p, local[i].x, local[i].y, w[i].x, w[i].y);
        w[i].angle = uint16_t((p.angle + local[i].angle) % 65536);
        w[i].sx = p.sx * local[i].sx;
        w[i].sy = p.sy * local[i].sy;
    }
    return w;
}

::testing::AssertionResult Close(double got, double want, const char* what) {
    // Up to a size of 1 the allowed error is 1e-4; past that it grows with the value, so 50 may be
    // off by 0.005. A NaN fails, since it compares false.
    if (std::fabs(got - want) <= 1e-4 * std::max(1.0, std::fabs(want))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << ": " << got << " against " << want;
}

// Builds rigs that are valid by construction, so a refusal by Validate in the test is itself a
// failure.
Rig2D RandomRig(std::mt19937& g) {
    auto in = [&g](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
    auto real = [&g](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(g); };
    Rig2D r;
    const int bones = in(1, 8);
    // The first bone has to be a root, and testing i == 0 first also avoids drawing from the empty
    // range 0 to -1. About one in five of the other bones becomes a further root.
    for (int i = 0; i < bones; ++i)
        r.bones.push_back(Rig2DReferenceBone(i == 0 || in(0, 4) == 0 ? 0xFFFF : uint16_t(in(0, i - 1)), real(-50, 50),
                               real(-50, 50), uint16_t(in(0, 65535)), int16_t(in(128, 384)), int16_t(in(128, 384))));
    // Slot scales run from -512 to 512, so mirrored and zero-sized slots occur, while bone scales
    // stay between 0.5 and 1.5.
    for (int s = in(0, 4); s > 0; --s)
        r.slots.push_back({uint16_t(in(0, bones - 1)), "1", real(-20, 20), real(-20, 20), uint16_t(in(0, 65535)),
                           int16_t(in(-512, 512)), int16_t(in(-512, 512)), int16_t(in(-100, 100))});
    auto times = [&](uint16_t duration) {
        std::vector<uint16_t> t;
        // Each step is at least 1, so the times strictly ascend, and the loop stops once one
        // passes the duration. For 1000 ms the steps are 1 to 334. A clip shorter than the first
        // time drawn gets no keys at all.
        for (int k = in(1, 5), at = in(0, 50); k > 0 && at <= duration; --k, at += in(1, duration / 3 + 1))
            t.push_back(uint16_t(at));
        return t;
    };
    for (int c = in(1, 3); c > 0; --c) {
        // The duration starts at 1 because Validate refuses 0.
        Rig2DClip clip = Rig2DReferenceClip("c", uint16_t(in(1, 3000)), in(0, 1) == 1);
        for (int k = in(0, 4); k > 0; --k) {
            Rig2DTrack t;
            // Bones are drawn independently, so two tracks of a clip can share one.
            t.bone = uint16_t(in(0, bones - 1));
            // About a third of the times are dropped, which keeps the rest ascending and gives the
            // three channels different or even empty key lists.
            for (uint16_t at : times(clip.durationMs)) if (in(0, 2)) t.positionKeys.push_back({at, real(-50, 50), real(-50, 50)});
            for (uint16_t at : times(clip.durationMs)) if (in(0, 2)) t.rotationKeys.push_back({at, uint16_t(in(0, 65535))});
            for (uint16_t at : times(clip.durationMs)) if (in(0, 2)) t.scaleKeys.push_back({at, int16_t(in(128, 384)), int16_t(in(128, 384))});
            clip.tracks.push_back(std::move(t));
        }
        r.clips.push_back(std::move(clip));
    }
    return r;
}

}  // namespace

TEST(Rig2DPosing, RandomRigsAgreeWithTheDoublePrecisionModel) {
    std::mt19937 g(20261219);
    std::vector<Rig2DBonePose> pa, pb, blended, world;
    std::vector<Rig2DSlotDraw> draws;
    for (int n = 0; n < 1000; ++n) {
        const Rig2D r = RandomRig(g);
        ASSERT_TRUE(Rig2D::Validate(r)) << n;
        // The first index may equal the clip count, which tests the fall back to the bind pose;
        // the second always names a clip, and there is at least one.
        const uint32_t ca = uint32_t(g() % (r.clips.size() + 1)), cb = uint32_t(g() % r.clips.size());
        // Times run to 6999 and clips last at most 3000, so many samples must wrap or clamp.
        const uint32_t ta = g() % 7000, tb = g() % 7000;
        // Weights go from 0 to 1 with both ends included.
        const float w = float(g() % 1001) / 1000.0f;
        Rig2D::SampleClip(r, ca, ta, pa);
        Rig2D::SampleClip(r, cb, tb, pb);
        Rig2D::BlendPoses(pa, pb, w, blended);
        Rig2D::ComposeWorld(r, blended, world);
        Rig2D::BuildSlotDraws(r, world, draws);
        const auto ra = RefSample(r, ca, ta), rb = RefSample(r, cb, tb);
        const auto rw = RefCompose(r, RefBlend(ra, rb, w));
        ASSERT_EQ(world.size(), rw.size()) << n;
        for (size_t i = 0; i < rw.size(); ++i) {
            // The sampled pose is checked before the world pose, so a sampling error is reported
            // as such and not as a composing one. The first mismatch ends the test and prints the
            // rig's number.
            ASSERT_EQ(pa[i].angle, ra[i].angle) << n << " bone " << i;
            ASSERT_TRUE(Close(pa[i].x, ra[i].x, "sampled x")) << n << " bone " << i;
            ASSERT_TRUE(Close(pa[i].scaleY, ra[i].sy, "sampled scale y")) << n << " bone " << i;
            ASSERT_EQ(world[i].angle, rw[i].angle) << n << " bone " << i;
            ASSERT_TRUE(Close(world[i].x, rw[i].x, "x")) << n << " bone " << i;
            ASSERT_TRUE(Close(world[i].y, rw[i].y, "y")) << n << " bone " << i;
            ASSERT_TRUE(Close(world[i].scaleX, rw[i].sx, "scale x")) << n << " bone " << i;
            ASSERT_TRUE(Close(world[i].scaleY, rw[i].sy, "scale y")) << n << " bone " << i;
        }
        ASSERT_EQ(draws.size(), r.slots.size());
        for (size_t s = 0; s < r.slots.size(); ++s) {
            const Rig2DSlot& slot = r.slots[s];
            // The expected draw is built on the model's bone, not on the tested world pose.
            const RefPose& b = rw[slot.bone];
            double x, y;
            RefPlace(b, slot.x, slot.y, x, y);
            ASSERT_TRUE(Close(draws[s].x, x, "slot x")) << n << " slot " << s;
            ASSERT_TRUE(Close(draws[s].y, y, "slot y")) << n << " slot " << s;
            ASSERT_EQ(draws[s].angle, uint16_t((b.angle + slot.angle) % 65536)) << n << " slot " << s;
            // The slot's scale is still in stored units and needs the division by 256; the bone's
            // was already converted in RefSample.
            ASSERT_TRUE(Close(draws[s].scaleX, slot.scaleX / 256.0 * b.sx, "slot scale x")) << n << " slot " << s;
            ASSERT_TRUE(Close(draws[s].scaleY, slot.scaleY / 256.0 * b.sy, "slot scale y")) << n << " slot " << s;
            ASSERT_EQ(draws[s].order, slot.order);
        }
    }
}

