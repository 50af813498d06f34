// The world sphere of an occluder: MaxAxisScale on orthogonal and sheared matrices, and
// TransformSphere containing every transformed point of the source sphere.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "graphics/Mesh/MeshTypes.h"

using namespace Oskeldar::Quorvane::Graphics;

namespace {

TEST(SphereTransform, MaxAxisScale) {
    const float c = std::cos(0.7f), s = std::sin(0.7f);
    const struct {
        const char* what;
        float m[16];
        float expected;
    } cases[] = {
        {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 1},
        {"scale (1, 3, 2)", {1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1}, 3},
        {"rotated, scale 2", {2 * c, 2 * s, 0, 0, -2 * s, 2 * c, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}, 2},
        {"sheared", {1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 2},  // root of 1 + 2 + 1
        {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0},
    };
    for (const auto& k : cases) EXPECT_NEAR(MaxAxisScale(k.m), k.expected, 1e-5f) << k.what;
}

TEST(SphereTransform, ContainsEveryTransformedPoint) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-2, 2);
    for (int round = 0; round < 200; ++round) {
        float m[16] = {};
        for (int i = 0; i < 12; ++i) m[i] = u(rng);
        m[3] = m[7] = m[11] = 0;
        m[12] = u(rng) * 10;
        m[13] = u(rng) * 10;
        m[14] = u(rng) * 10;
        m[15] = 1;
        BoundingSphere in;
        in.centre[0] = u(rng);
        in.centre[1] = u(rng);
        in.centre[2] = u(rng);
        in.radius = std::fabs(u(rng)) + 0.1f;
        const BoundingSphere out = TransformSphere(m, in);
        for (int p = 0; p < 50; ++p) {
            float d[3] = {u(rng), u(rng), u(rng)};
            const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (len < 1e-3f) continue;
            float q[3];
            for (int a = 0; a < 3; ++a) q[a] = in.centre[a] + d[a] / len * in.radius;
            float w[3];
            for (int r = 0; r < 3; ++r) w[r] = m[r] * q[0] + m[4 + r] * q[1] + m[8 + r] * q[2] + m[12 + r];
            const float dx = w[0] - out.centre[0], dy = w[1] - out.centre[1], dz = w[2] - out.centre[2];
            ASSERT_LE(std::sqrt(dx * dx + dy * dy + dz * dz), out.radius * 1.0001f + 1e-4f) << round;
        }
    }
}

}  // namespace
