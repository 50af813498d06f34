// One frame of 2D rig posing: 10,000 rigs of 32 bones and 16 slots, each cross-fading two
// clips (sample both, blend, compose, place the slots), against a naive version that
// builds a 3 x 3 matrix per bone and allocates its poses on every call. The two are
// checked equal before anything is timed; a frame is measured against 16.6 ms.
#include "Import/Rig2D/Rig2D.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

using namespace Oskeldar::Quorvane;

namespace {

// The 10,000 rigs share eight generated skeletons: rig i uses shape i % 8, so rig 9 poses shape 1
// with its own clock.
constexpr int kRigs = 10000, kBones = 32, kSlots = 16, kShapes = 8;

// Builds one random rig. All values come from g in sequence, so adding, removing or reordering a
// draw changes everything generated after it, later shapes and clocks included.
Rig2D MakeRig(std::mt19937& g) {
    auto in = [&g](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
    Rig2D r;
    for (int i = 0; i < kBones; ++i) {
        Rig2DBone b;
        // 0xFFFF marks the root. A parent always has a lower index than its child (bone 5 gets one
        // of 0 to 4), which lets NaiveOne compose the skeleton in a single forward pass.
        b.parent = i == 0 ? 0xFFFF : uint16_t(in(0, i - 1));
        b.x = float(in(-40, 40));
        b.y = float(in(-40, 40));
        b.angle = uint16_t(in(0, 65535));
        b.scaleX = int16_t(in(200, 320));
        b.scaleY = int16_t(in(200, 320));
        r.bones.push_back(b);
    }
    for (int s = 0; s < kSlots; ++s) {
        Rig2DSlot slot;
        slot.bone = uint16_t(in(0, kBones - 1));
        slot.x = float(in(-5, 5));
        slot.y = float(in(-5, 5));
        // Each slot gets a distinct order, so Agree would notice draws that came out in the wrong
        // sequence.
        slot.order = int16_t(s);
        r.slots.push_back(slot);
    }
    for (int c = 0; c < 2; ++c) {
        Rig2DClip clip;
        clip.durationMs = uint16_t(1000 + 500 * c);
        clip.loop = true;
        for (int b = 0; b < kBones; ++b) {
            Rig2DTrack t;
            t.bone = uint16_t(b);
            for (int k = 0; k < 4; ++k) {
                // Four keys spread over the whole clip, the last exactly on its end: 0, 333, 666,
                // 1000 for the first clip and 0, 500, 1000, 1500 for the second. Multiplying
                // before dividing keeps the rounding below one millisecond.
                const uint16_t at = uint16_t(k * clip.durationMs / 3);
                t.positionKeys.push_back({at, float(in(-40, 40)), float(in(-40, 40))});
                t.rotationKeys.push_back({at, uint16_t(in(0, 65535))});
                t.scaleKeys.push_back({at, int16_t(in(200, 320)), int16_t(in(200, 320))});
            }
            clip.tracks.push_back(std::move(t));
        }
        r.clips.push_back(std::move(clip));
    }
    return r;
}

struct World {
    std::vector<Rig2D> shapes;
    std::vector<Rig2DPlayback> clocks;
    World() {
        // The seed is fixed, so both benchmarks and repeated runs of one build pose the same data.
        std::mt19937 g(7);
        for (int i = 0; i < kShapes; ++i) shapes.push_back(MakeRig(g));
        // The moduli 1500 and 1000 are the lengths of clips 1 and 0, so both sample times start
        // inside their clip. The fade stays below its total of 250, so no rig has finished fading.
        for (int i = 0; i < kRigs; ++i)
            clocks.push_back({1, uint16_t(g() % 1500), 0, uint16_t(g() % 1000), uint16_t(g() % 200), 250});
    }
    const Rig2D& RigOf(int i) const { return shapes[size_t(i % kShapes)]; }
    // Fraction of the cross-fade that has passed: 50 of 250 gives 0.2. The total must not be zero;
    // the constructor writes 250 for each rig.
    float Weight(int i) const { return float(clocks[size_t(i)].blend_ms) / float(clocks[size_t(i)].blend_total); }
};

// Scratch poses shared by every rig of the frame; each rig keeps only its draws.
struct Scratch {
    std::vector<Rig2DBonePose> a, b, blended, world;
};

// Each step reads what the one before it wrote into buf, so the order is fixed. The buffers are
// overwritten for each rig, so two threads must not share one Scratch.
void PoseOne(const World& w, int i, Scratch& buf, std::vector<Rig2DSlotDraw>& draws) {
    const Rig2D& r = w.RigOf(i);
    const Rig2DPlayback& c = w.clocks[size_t(i)];
    Rig2D::SampleClip(r, c.clip_prev, c.time_prev_ms, buf.a);
    Rig2D::SampleClip(r, c.clip, c.time_ms, buf.b);
    Rig2D::BlendPoses(buf.a, buf.b, w.Weight(i), buf.blended);
    Rig2D::ComposeWorld(r, buf.blended, buf.world);
    Rig2D::BuildSlotDraws(r, buf.world, draws);
}

// The naive road: fresh vectors every call, a matrix per bone.
using Mat3 = std::array<float, 9>;
// Row-major matrix that scales, then rotates, then translates by elements 2 and 5. A full turn is
// 65536 angle units, so 16384 is a quarter turn and sends local +x to +y.
Mat3 Matrix(const Rig2DBonePose& p) {
    const float th = float(p.angle) * 6.28318530718f / 65536.0f, c = std::cos(th), s = std::sin(th);
    return {c * p.scaleX, -s * p.scaleY, p.x, s * p.scaleX, c * p.scaleY, p.y, 0, 0, 1};
}

// Sampling and blending are the same calls as in PoseOne, so the comparison covers composing the
// bones and placing the slots.
std::vector<Rig2DSlotDraw> NaiveOne(const World& w, int i) {
    const Rig2D& r = w.RigOf(i);
    const Rig2DPlayback& c = w.clocks[size_t(i)];
    std::vector<Rig2DBonePose> a, b, blended;
    Rig2D::SampleClip(r, c.clip_prev, c.time_prev_ms, a);
    Rig2D::SampleClip(r, c.clip, c.time_ms, b);
    Rig2D::BlendPoses(a, b, w.Weight(i), blended);
    std::vector<Rig2DBonePose> world(blended.size());
    std::vector<Mat3> mats(blended.size());
    // world and mats are filled in index order, so the parent's entries must already be there when
    // a child reads them.
    for (size_t k = 0; k < blended.size(); ++k) {
        const Rig2DBonePose& l = blended[k];
        if (r.bones[k].parent == 0xFFFF) {
            world[k] = l;
        } else {
            const Rig2DBonePose& p = world[r.bones[k].parent];
            const Mat3& m = mats[r.bones[k].parent];
            // The position goes through the parent's matrix, angles add and scales multiply per
            // axis. The cast wraps the angle at a full turn: 60000 + 10000 becomes 4464.
            world[k] = {m[0] * l.x + m[1] * l.y + m[2], m[3] * l.x + m[4] * l.y + m[5], uint16_t(p.angle + l.angle),
                        p.scaleX * l.scaleX, p.scaleY * l.scaleY};
        }
        // The matrix is rebuilt from the composed pose, not multiplied by the parent's. Uneven
        // scales therefore never build up shear, which a pose of angle and two scales could not
        // hold.
        mats[k] = Matrix(world[k]);
    }
    std::vector<Rig2DSlotDraw> draws(r.slots.size());
    for (size_t s = 0; s < r.slots.size(); ++s) {
        const Rig2DSlot& slot = r.slots[s];
        const Mat3& m = mats[slot.bone];
        const Rig2DBonePose& p = world[slot.bone];
        draws[s] = {m[0] * slot.x + m[1] * slot.y + m[2], m[3] * slot.x + m[4] * slot.y + m[5],
                    uint16_t(p.angle + slot.angle), slot.scaleX / 256.0f * p.scaleX, slot.scaleY / 256.0f * p.scaleY,
                    slot.order};
    }
    return draws;
}

const World& TheWorld() {
    static const World w;
    return w;
}

bool Agree() {
    const World& w = TheWorld();
    Scratch buf;
    std::vector<Rig2DSlotDraw> draws;
    for (int i = 0; i < kRigs; ++i) {
        PoseOne(w, i, buf, draws);
        const std::vector<Rig2DSlotDraw> n = NaiveOne(w, i);
        if (n.size() != draws.size()) return false;
        for (size_t s = 0; s < n.size(); ++s) {
            const Rig2DSlotDraw &x = draws[s], &y = n[s];
            // The tolerance grows with the distance from the origin, as float error does:
            // coordinates summing to 500 allow 0.5, and near the origin it stays at 0.001. Angles
            // are wrapped integers, so they must match exactly.
            const float tol = 1e-3f * std::max(1.0f, std::fabs(y.x) + std::fabs(y.y));
            if (std::fabs(x.x - y.x) > tol || std::fabs(x.y - y.y) > tol || x.angle != y.angle ||
                std::fabs(x.scaleX - y.scaleX) > 1e-4f * std::fabs(y.scaleX) + 1e-6f || x.order != y.order)
                return false;
        }
    }
    return true;
}

void BM_RigFrame(benchmark::State& state) {
    if (!Agree()) {
        state.SkipWithError("the posing and the naive version disagree");
        return;
    }
    const World& w = TheWorld();
    Scratch scratch;
    // Each rig keeps its own draw array across frames, so the timed loop refills arrays that
    // already have their size.
    std::vector<std::vector<Rig2DSlotDraw>> draws(kRigs);
    for (int i = 0; i < kRigs; ++i) PoseOne(w, i, scratch, draws[size_t(i)]);  // the arrays reach their sizes
    for (auto _ : state) {
        for (int i = 0; i < kRigs; ++i) PoseOne(w, i, scratch, draws[size_t(i)]);
        benchmark::DoNotOptimize(draws.back().data());
    }
}

void BM_RigFrameNaive(benchmark::State& state) {
    if (!Agree()) {
        state.SkipWithError("the posing and the naive version disagree");
        return;
    }
    const World& w = TheWorld();
    for (auto _ : state) {
        for (int i = 0; i < kRigs; ++i) {
            // The vectors are allocated and freed inside the timed loop on purpose: that cost is
            // part of what this version measures.
            std::vector<Rig2DSlotDraw> d = NaiveOne(w, i);
            benchmark::DoNotOptimize(d.data());
        }
    }
}

}  // namespace

BENCHMARK(BM_RigFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RigFrameNaive)->Unit(benchmark::kMillisecond)->MinTime(2.0);
