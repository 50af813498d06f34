// Combining a parent's world with a child's local transform, and back, against a plain
// point-mapping model on random transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Ecs/Hierarchy.h"

using Oskeldar::Quorvane::Ecs::Hierarchy::Combine;
using Oskeldar::Quorvane::Ecs::Hierarchy::Relative;
using Oskeldar::Quorvane::Ecs::Hierarchy::TrsTransform;

namespace {

TrsTransform Random(std::mt19937& rng, bool uniformScale) {
    std::uniform_real_distribution<float> pos(-10, 10), unit(-1, 1), scl(0.5f, 2);
    TrsTransform t;
    for (float& v : t.position) v = pos(rng);
    double q[4], n = 0;
    for (double& v : q) {
        v = unit(rng);
        n += v * v;
    }
    n = std::sqrt(n);
    for (int i = 0; i < 4; ++i) t.rotation[i] = float(q[i] / n);
    t.scale[0] = scl(rng);
    t.scale[1] = uniformScale ? t.scale[0] : scl(rng);
    t.scale[2] = uniformScale ? t.scale[0] : scl(rng);
    return t;
}

// The point p mapped by t: position + R(rotation) (scale * p), by the rotation formula
// v' = v + 2w (u x v) + 2 u x (u x v) with u the quaternion's vector part.
void TransformAlgebraApply(const TrsTransform& t, const double p[3], double out[3]) {
    const double v[3] = {p[0] * t.scale[0], p[1] * t.scale[1], p[2] * t.scale[2]};
    const double u[3] = {t.rotation[0], t.rotation[1], t.rotation[2]}, w = t.rotation[3];
    const double c1[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double c2[3] = {u[1] * c1[2] - u[2] * c1[1], u[2] * c1[0] - u[0] * c1[2], u[0] * c1[1] - u[1] * c1[0]};
    for (int i = 0; i < 3; ++i) out[i] = t.position[i] + v[i] + 2 * w * c1[i] + 2 * c2[i];
}

void TransformAlgebraExpectNear(const TrsTransform& a, const TrsTransform& b, float tolerance) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.position[i], b.position[i], tolerance) << "position " << i;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.scale[i], b.scale[i], tolerance) << "scale " << i;
    // q and -q are the same rotation.
    const float sign = a.rotation[3] * b.rotation[3] + a.rotation[0] * b.rotation[0] < 0 ? -1.0f : 1.0f;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(a.rotation[i], sign * b.rotation[i], tolerance) << "rotation " << i;
}

}  // namespace

TEST(TransformAlgebra, CombineMapsPointsLikeTheParentAfterTheChild) {
    std::mt19937 rng(7);
    for (int n = 0; n < 200; ++n) {
        // A uniformly scaled parent: then the two mappings agree exactly (no shear).
        const TrsTransform parent = Random(rng, true), child = Random(rng, false);
        const TrsTransform world = Combine(parent, child);
        const double p[3] = {1.5, -2.0, 0.25};
        double viaChild[3], nested[3], direct[3];
        TransformAlgebraApply(child, p, viaChild);
        TransformAlgebraApply(parent, viaChild, nested);
        TransformAlgebraApply(world, p, direct);
        for (int i = 0; i < 3; ++i) ASSERT_NEAR(direct[i], nested[i], 1e-3) << "case " << n << " axis " << i;
    }
}

TEST(TransformAlgebra, RelativeUndoesCombine) {
    std::mt19937 rng(11);
    for (int n = 0; n < 200; ++n) {
        SCOPED_TRACE(n);
        const TrsTransform parent = Random(rng, false), child = Random(rng, false);
        TransformAlgebraExpectNear(Relative(parent, Combine(parent, child)), child, 1e-5f);
    }
}

TEST(TransformAlgebra, KeepWorldUnderAScaledParent) {
    TrsTransform parent;
    parent.position[0] = 4;
    for (float& s : parent.scale) s = 2;
    TrsTransform world;
    world.position[0] = 10;
    const TrsTransform local = Relative(parent, world);
    EXPECT_FLOAT_EQ(local.position[0], 3);
    EXPECT_FLOAT_EQ(local.scale[0], 0.5f);
    TransformAlgebraExpectNear(Combine(parent, local), world, 1e-6f);

    // A parent axis of exactly 0 cannot be divided by: the child's value stays.
    parent.scale[1] = 0;
    world.scale[1] = 3;
    world.position[1] = 6;
    const TrsTransform flat = Relative(parent, world);
    EXPECT_FLOAT_EQ(flat.scale[1], 3);
    EXPECT_FLOAT_EQ(flat.position[1], 6);
    EXPECT_TRUE(std::isfinite(flat.position[1]));
}
