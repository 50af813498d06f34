// The pan and HRTF backends as a table of listener-space vectors, and the listener-space
// functions against their closed forms: cutoff combination, one-pole coefficient, pitch
// slew, rotation by the conjugate orientation and the HRTF emitter choice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "Audio/HrtfDataset.h"
#include "Audio/HrtfImage.h"
#include "Audio/Spatializer.h"

using namespace Oskeldar::Quorvane::Audio;
using namespace Oskeldar::Quorvane;

namespace {

constexpr float kRear = 0.7943282f;  // 10^(-2/20)

SpatializerOutput Place(const ISpatializerBackend& b, SpatializerInput in) {
    SpatializerOutput out{-1, -1, -1, -1, -1};
    b.Spatialize(in, out);
    return out;
}

TEST(PanSpatializer, TableOfDirections) {
    const float c = std::sqrt(0.5f);
    struct Case {
        SpatializerInput in;
        SpatializerOutput want;
    } cases[] = {
        {{0, 0, 5, 5, 0, 0}, {c, c, 200000, 200000, 0}},
        {{0, 0, -5, 5, 0, 0}, {c * kRear, c * kRear, 200000, 200000, 0}},
        {{5, 0, 0, 5, 0, 0}, {0, 1, 2500, 200000, 0}},
        {{-5, 0, 0, 5, 0, 0}, {1, 0, 200000, 2500, 0}},
        {{5, 0, 0, 0, 0, 0}, {0, 1, 2500, 0, 0}},              // distance 0: base open, head shadow stays
        {{3, 0, 4, 0, 0, 0}, {0, 0, 2500 / 0.6f, 0, 0}},       // s = 0.6; gains checked below
        {{0, 0, 0, 10, 0, 0}, {c, c, 100000, 100000, 0}},      // zero vector
        {{0, 0, 5, 5, 300, 0}, {c, c, 300, 300, 0}},           // extra cutoff stricter than the air
        {{5, 0, 0, 1000, 0, 0}, {0, 1, 1000, 1000, 0}},        // air stricter than the head shadow
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "(" << k.in.x << ", " << k.in.y << ", " << k.in.z << ") distance "
                                        << k.in.distance << " extra " << k.in.extraCutoff);
        const SpatializerOutput o = Place(PanSpatializer::Instance(), k.in);
        // Gains from the constant-power law in double precision.
        const double len = std::sqrt(double(k.in.x) * k.in.x + double(k.in.y) * k.in.y + double(k.in.z) * k.in.z);
        const double s = len > 0 ? k.in.x / len : 0.0;
        const double theta = (s + 1) * M_PI / 4;
        const double r = len > 0 && k.in.z < 0 ? 1 - (-k.in.z / len) * 0.2056717872619629 : 1.0;
        EXPECT_NEAR(o.gainLeft, std::max(std::cos(theta), 0.0) * r, 1e-6);
        EXPECT_NEAR(o.gainRight, std::max(std::sin(theta), 0.0) * r, 1e-6);
        if (k.in.x == 0 || std::fabs(s) == 1) {
            EXPECT_NEAR(o.gainLeft, k.want.gainLeft, 1e-6);
            EXPECT_NEAR(o.gainRight, k.want.gainRight, 1e-6);
        }
        EXPECT_FLOAT_EQ(o.cutoffLeft, k.want.cutoffLeft);
        EXPECT_FLOAT_EQ(o.cutoffRight, k.want.cutoffRight);
        EXPECT_EQ(o.hrtfWeight, 0.0f);
        // Constant power: the squared gains sum to r squared.
        EXPECT_NEAR(o.gainLeft * o.gainLeft + o.gainRight * o.gainRight, r * r, 1e-6);
    }
    EXPECT_STREQ(PanSpatializer::Instance().Name(), "Pan");
    EXPECT_EQ(PanSpatializer::Instance().Dataset(), nullptr);
    EXPECT_EQ(&DefaultSpatializer(), &PanSpatializer::Instance());
}

TEST(PanSpatializer, MirroredSourcesSwapTheEars) {
    for (float x : {0.1f, 0.5f, 1.0f, 3.0f, 40.0f})
        for (float z : {-2.0f, 0.0f, 2.0f}) {
            const SpatializerOutput a = Place(PanSpatializer::Instance(), {x, 0.5f, z, 7, 0, 0});
            const SpatializerOutput b = Place(PanSpatializer::Instance(), {-x, 0.5f, z, 7, 0, 0});
            EXPECT_NEAR(a.gainLeft, b.gainRight, 1e-6);
            EXPECT_NEAR(a.gainRight, b.gainLeft, 1e-6);
            EXPECT_FLOAT_EQ(a.cutoffLeft, b.cutoffRight);
            EXPECT_FLOAT_EQ(a.cutoffRight, b.cutoffLeft);
        }
}

TEST(HrtfSpatializer, FollowsPanUnlessEligibleWithASet) {
    HrtfSpatializer& h = HrtfSpatializer::Instance();
    EXPECT_STREQ(h.Name(), "Hrtf");
    const SpatializerInput inputs[] = {{5, 0, 0, 5, 0, 1}, {-1, 2, -3, 0, 700, 1}, {0, 0, 0, 0, 0, 1}, {2, 0, 1, 4, 0, 0}};
    h.SetDataset(nullptr);
    for (const SpatializerInput& in : inputs) {
        const SpatializerOutput p = Place(PanSpatializer::Instance(), in), o = Place(h, in);
        EXPECT_EQ(std::memcmp(&p, &o, sizeof p), 0);
    }
    HrtfDataset empty;  // directionCount 0 counts as no set
    h.SetDataset(&empty);
    EXPECT_EQ(h.Dataset(), nullptr);
    HrtfDataset one;
    const auto image = QvAudioTest::MakeHrtfImage({});
    ASSERT_EQ(one.Parse(image.data(), image.size()), HrtfLoadResult::Ok);
    h.SetDataset(&one);
    EXPECT_EQ(h.Dataset(), &one);
    for (const SpatializerInput& in : inputs) {
        const SpatializerOutput p = Place(PanSpatializer::Instance(), in), o = Place(h, in);
        EXPECT_EQ(o.gainLeft, p.gainLeft);
        EXPECT_EQ(o.gainRight, p.gainRight);
        if (!in.hrtfEligible) {
            EXPECT_EQ(std::memcmp(&p, &o, sizeof p), 0);
            continue;
        }
        const float base = CombineCutoffs(in.distance > 0 ? 1000000 / in.distance : 0, in.extraCutoff);
        EXPECT_EQ(o.hrtfWeight, 1.0f);
        EXPECT_EQ(o.cutoffLeft, base);
        EXPECT_EQ(o.cutoffRight, base);
    }
    h.SetDataset(nullptr);
}

TEST(ListenerSpace, CutoffsCoefficientsAndSlew) {
    struct Combine {
        float a, b, want;
    } combine[] = {{0, 0, 0}, {300, 0, 300}, {0, 300, 300}, {300, 200, 200}, {200, 300, 200}, {-5, -7, 0}, {-5, 40, 40}};
    for (const Combine& c : combine) EXPECT_EQ(CombineCutoffs(c.a, c.b), c.want) << c.a << ", " << c.b;

    EXPECT_EQ(OnePoleCoefficient(24000), 1.0f);
    EXPECT_EQ(OnePoleCoefficient(30000), 1.0f);
    EXPECT_EQ(OnePoleCoefficient(0), 1.0f);
    EXPECT_EQ(OnePoleCoefficient(-3), 1.0f);
    EXPECT_EQ(OnePoleCoefficient(std::numeric_limits<float>::quiet_NaN()), 1.0f);
    for (double hz : {1000.0, 20.0, 12000.0})
        EXPECT_NEAR(OnePoleCoefficient(float(hz)), 1 - std::exp(-2 * M_PI * hz / 48000), 1e-6) << hz;

    struct Slew {
        float current, target, seconds, want;
    } slew[] = {
        {1, 2, 0.1f, float(std::pow(2.0, 1.0 / 6))},
        {1, 0.25f, 1, 0.5f},
        {1.5f, 1, 0, 1.5f},
        {3, 1, 0, 2},                                    // the current ratio clamps too
        {1, 0.5f, 0.1f, float(std::pow(2.0, -1.0 / 6))}, // a falling target is limited the same way
        {1, 1.05f, 0.1f, 1.05f},                         // inside the limit: the target itself
    };
    for (const Slew& s : slew)
        EXPECT_NEAR(PitchSlew(s.current, s.target, s.seconds), s.want, 1e-6) << s.current << " -> " << s.target;
}

TEST(ListenerSpace, RotationAndOrientation) {
    // Yaw 90: the listener faces +x, so a source at world +x is straight ahead.
    const GMath::Quaternion q = OrientationFromPitchYaw(0, 90);
    const GMath::f32x3 ahead = RotateIntoListenerSpace({1, 0, 0}, q);
    EXPECT_NEAR(ahead.x, 0, 1e-6);
    EXPECT_NEAR(ahead.y, 0, 1e-6);
    EXPECT_NEAR(ahead.z, 1, 1e-6);
    // Rotating by q itself (the conjugate of its conjugate) takes +z to +x.
    const GMath::f32x3 turned = RotateIntoListenerSpace({0, 0, 1}, {-q.x, -q.y, -q.z, q.w});
    EXPECT_NEAR(turned.x, 1, 1e-6);
    EXPECT_NEAR(turned.z, 0, 1e-6);
    // Against a rotation matrix built in double precision from the pitch and yaw.
    for (float pitch : {-80.0f, -10.0f, 0.0f, 33.0f})
        for (float yaw : {-170.0f, 0.0f, 45.0f, 200.0f}) {
            const double p = pitch * M_PI / 180, y = yaw * M_PI / 180;
            const double v[3] = {0.3, -1.2, 2.5};
            // World = Ry(yaw) Rx(pitch) listener, so listener = Rx^T Ry^T world.
            const double a[3] = {std::cos(y) * v[0] - std::sin(y) * v[2], v[1], std::sin(y) * v[0] + std::cos(y) * v[2]};
            const double want[3] = {a[0], std::cos(p) * a[1] + std::sin(p) * a[2], -std::sin(p) * a[1] + std::cos(p) * a[2]};
            const GMath::f32x3 got = RotateIntoListenerSpace({0.3f, -1.2f, 2.5f}, OrientationFromPitchYaw(pitch, yaw));
            EXPECT_NEAR(got.x, want[0], 1e-5) << pitch << ", " << yaw;
            EXPECT_NEAR(got.y, want[1], 1e-5) << pitch << ", " << yaw;
            EXPECT_NEAR(got.z, want[2], 1e-5) << pitch << ", " << yaw;
        }
    // A huge angle reduces exactly: 1e6 degrees is 640 modulo the half angle's 720-degree
    // period. With both angles at 1e6 the two sign flips against 280 (1e6 mod 360) cancel and
    // the quaternion is the same; with one of them it is the same rotation, negated.
    const GMath::Quaternion big = OrientationFromPitchYaw(1e6f, 1e6f), same = OrientationFromPitchYaw(640, 640);
    EXPECT_EQ(std::memcmp(&big, &same, sizeof big), 0);
    const GMath::Quaternion mod = OrientationFromPitchYaw(280, 280);
    EXPECT_NEAR(big.x, mod.x, 1e-6);
    EXPECT_NEAR(big.y, mod.y, 1e-6);
    EXPECT_NEAR(big.z, mod.z, 1e-6);
    EXPECT_NEAR(big.w, mod.w, 1e-6);
    const GMath::Quaternion one = OrientationFromPitchYaw(1e6f, 30), oneMod = OrientationFromPitchYaw(280, 30);
    EXPECT_NEAR(one.x, -oneMod.x, 1e-6);
    EXPECT_NEAR(one.w, -oneMod.w, 1e-6);
    const GMath::f32x3 r1 = RotateIntoListenerSpace({1, 2, 3}, one), r2 = RotateIntoListenerSpace({1, 2, 3}, oneMod);
    EXPECT_NEAR(r1.x, r2.x, 1e-5);
    EXPECT_NEAR(r1.y, r2.y, 1e-5);
    EXPECT_NEAR(r1.z, r2.z, 1e-5);
    const GMath::Quaternion inf = OrientationFromPitchYaw(std::numeric_limits<float>::infinity(), 0);
    EXPECT_TRUE(std::isnan(inf.x) && std::isnan(inf.w));
    const GMath::Quaternion nan = OrientationFromPitchYaw(0, std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(std::isnan(nan.y) && std::isnan(nan.w));
}

TEST(ListenerSpace, LateralAmount) {
    EXPECT_EQ(LateralAmount(0, 0, 0), 0.0f);
    EXPECT_EQ(LateralAmount(std::numeric_limits<float>::quiet_NaN(), 0, 1), 0.0f);
    EXPECT_EQ(LateralAmount(std::numeric_limits<float>::infinity(), 0, 0), 0.0f);
    EXPECT_FLOAT_EQ(LateralAmount(3, 0, 4), 0.6f);
    EXPECT_FLOAT_EQ(LateralAmount(-7, 0, 0), -1.0f);
}

TEST(SelectHrtfEmitters, NearestWithinBudgetAndFirst64) {
    SpatialEmitter e[70];
    for (uint32_t i = 0; i < 70; ++i) {
        e[i].position[0] = float(70 - i);  // later records nearer
        e[i].hrtfWanted = i >= 64 ? 7 : 1;
    }
    SelectHrtfEmitters(e, 70, {0, 0, 0}, 64);
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(e[i].hrtfWanted, 1) << i;
    for (uint32_t i = 64; i < 70; ++i) EXPECT_EQ(e[i].hrtfWanted, 7) << i;

    // Ten records around a listener at (1, 1, 1); the distances repeat, so ties decide.
    SpatialEmitter t[10];
    const float d[10] = {5, 2, 9, 2, 1, 7, 2, 3, 0.5f, 8};
    for (int i = 0; i < 10; ++i) {
        t[i].position[0] = 1;
        t[i].position[1] = 1 + d[i];
        t[i].position[2] = 1;
        t[i].hrtfWanted = 1;
    }
    SelectHrtfEmitters(t, 10, {1, 1, 1}, 4);
    const uint8_t want[10] = {0, 1, 0, 1, 1, 0, 0, 0, 1, 0};  // 0.5, 1, then the first two of the 2s
    for (int i = 0; i < 10; ++i) EXPECT_EQ(t[i].hrtfWanted, want[i]) << i;
    SelectHrtfEmitters(t, 10, {1, 1, 1}, 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(t[i].hrtfWanted, 0) << i;
    // A NaN position sorts last instead of breaking the order.
    t[0].position[0] = std::numeric_limits<float>::quiet_NaN();
    SelectHrtfEmitters(t, 10, {1, 1, 1}, 9);
    EXPECT_EQ(t[0].hrtfWanted, 0);
    for (int i = 1; i < 10; ++i) EXPECT_EQ(t[i].hrtfWanted, 1) << i;
}

TEST(SpatialEmitter, Defaults) {
    const SpatialEmitter e;
    EXPECT_EQ(e.gain, 1.0f);
    EXPECT_EQ(e.pitchMultiplier, 1.0f);
    EXPECT_EQ(e.minDistance, 1.0f);
    EXPECT_EQ(e.maxDistance, 40.0f);
    EXPECT_EQ(e.directness, 1.0f);
    EXPECT_EQ(e.extraCutoff, 0.0f);
    EXPECT_EQ(e.voice, 0u);
    EXPECT_EQ(e.hrtfWanted, 0);
}

}  // namespace
