// Pose sampling, the orbit clamp, the framing camera and the draw-item order, over models
// built in memory.
#include "Ui/Media/Model/UiModelData.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Oskeldar::Quorvane::Ui;

namespace {

// A model of `nodes` root nodes; node i holds mesh i of one primitive with box [-1, 1]^3.
UiModelData Boxes(size_t nodes, const std::vector<uint32_t>& materials = {}) {
    // Holds no vertices or indices, since posing and draw-item building use just nodes, boxes and
    // ranges. A given materials list needs one entry per node, and one default material is added,
    // so a test that uses higher indices must resize Materials.
    UiModelData m;
    for (size_t i = 0; i < nodes; ++i) {
        UiModelNode n;
        n.Mesh = int32_t(i);
        n.InScene = 1;
        m.Nodes.push_back(n);
        m.Meshes.push_back({uint32_t(i), 1});
        UiModelPrimitive p;
        p.FirstIndex = uint32_t(i * 3);
        p.IndexCount = 3;
        p.Material = materials.empty() ? 0 : materials[i];
        for (int c = 0; c < 3; ++c) p.Min[c] = -1, p.Max[c] = 1;
        m.Primitives.push_back(p);
    }
    m.Materials.push_back(UiModelMaterial{});
    return m;
}

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Path 0 is translation and 1 is rotation; interpolation 0 is step, 1 linear and 2 cubic spline.
// The channel drives node 0 unless the test changes it.
UiModelChannel Channel(uint8_t path, uint8_t interp, uint32_t keys, uint32_t firstKey = 0, uint32_t firstValue = 0) {
    UiModelChannel c;
    c.Node = 0;
    c.Path = path;
    c.Interpolation = interp;
    c.FirstKey = firstKey;
    c.KeyCount = keys;
    c.FirstValue = firstValue;
    return c;
}

}  // namespace

TEST(UiModelPose, ClampOrbit) {
    struct Case {
        UiModelOrbit in, out;
    };
    // Yaw wraps by a full turn (4 - 6.2831853 = -2.2831853), pitch stops at 85 degrees either way,
    // and zoom stays within 0.5 to 2.5. Values that are not finite become the defaults, so an
    // infinite zoom gives 1 and not 2.5.
    const Case cases[] = {
        {{4.0f, 0, 1}, {-2.2831855f, 0, 1}},  {{NAN, 0, 1}, {0, 0, 1}},       {{0, 0, 0}, {0, 0, 0.5f}},
        {{0, -2, 1}, {0, -1.4835298f, 1}},    {{0, 2, 9}, {0, 1.4835298f, 2.5f}}, {{0, NAN, INFINITY}, {0, 0, 1}},
        {{-3.5f, 0.5f, 1.5f}, {2.7831855f, 0.5f, 1.5f}},
    };
    for (const Case& c : cases) {
        UiModelOrbit r = ClampOrbit(c.in);
        EXPECT_NEAR(r.Yaw, c.out.Yaw, 1e-5);
        EXPECT_FLOAT_EQ(r.Pitch, c.out.Pitch);
        EXPECT_FLOAT_EQ(r.Zoom, c.out.Zoom);
    }
}

TEST(UiModelPose, RestPoseParentsAndIgnoredChannels) {
    UiModelData m = Boxes(2);
    m.Nodes[0].Translation[0] = 1;
    m.Nodes[0].Scale[1] = 2;
    m.Nodes[1].Parent = 0;
    m.Nodes[1].Translation[1] = 3;
    // A channel past the node count, in a clip: ignored.
    m.KeyTimes = {0};
    m.KeyValues = {7, 7, 7};
    UiModelChannel c = Channel(0, 1, 1);
    c.Node = 5;
    m.Channels = {c};
    m.Clips.push_back({"", 0, 1, 0});
    UiModelPose pose;
    UiModelMatrices world;
    // Clip -1 asks for the rest pose. Clip 0 holds nothing but the ignored channel, so both runs
    // must give the same matrices.
    for (int clip : {-1, 0}) {
        m.EvaluatePose(clip, 0.0f, pose, world);
        ASSERT_EQ(world.Items.size(), 2u);
        EXPECT_EQ(world.Items[0].M[12], 1);
        EXPECT_EQ(world.Items[0].M[5], 2);
        // Child: (0, 3, 0) through the parent's scale 2 on y and its translation.
        EXPECT_EQ(world.Items[1].M[12], 1);
        EXPECT_EQ(world.Items[1].M[13], 6);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(world.Items.data()) % 64, 0u);
    }
    // A node with a matrix of its own keeps it while not animated.
    m.Nodes[0].HasMatrix = 1;
    m.Nodes[0].Matrix[12] = 4;
    m.EvaluatePose(-1, 0.0f, pose, world);
    EXPECT_EQ(world.Items[0].M[12], 4);
    // The node's scale of 2 on y is still set, but its own matrix is used instead, so this entry
    // is 1.
    EXPECT_EQ(world.Items[0].M[5], 1);
}

TEST(UiModelPose, SampleHoldsEndsAndInterpolates) {
    UiModelData m = Boxes(1);
    m.KeyTimes = {1, 2, 4};
    m.KeyValues = {0, 0, 0, 10, 20, 30, 20, 20, 20};
    m.Channels = {Channel(0, 1, 3)};
    m.Clips.push_back({"", 0, 1, 4});
    struct Case {
        float t, x, y;
    };
    // Times before the first key and after the last hold the end values, with no wrap at 9. At 1.5
    // the result is halfway to (10, 20), and at 3 it is halfway between the keys at 2 and 4.
    const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {1.5f, 5, 10}, {3, 15, 20}, {4, 20, 20}, {9, 20, 20}};
    UiModelPose pose;
    UiModelMatrices world;
    for (const Case& c : cases) {
        m.EvaluatePose(0, c.t, pose, world);
        EXPECT_FLOAT_EQ(world.Items[0].M[12], c.x) << c.t;
        EXPECT_FLOAT_EQ(world.Items[0].M[13], c.y) << c.t;
        EXPECT_EQ(pose.Animated[0], 1);
    }
    m.Channels[0].Interpolation = 0;  // step
    // Just before the key at 4, a step still holds the value of the key at 2.
    m.EvaluatePose(0, 3.9f, pose, world);
    EXPECT_FLOAT_EQ(world.Items[0].M[12], 10);
}

TEST(UiModelPose, RotationsTakeTheShortArcAndCloseKeysBlendLinearly) {
    const float s45 = std::sin(0.7853982f), c45 = std::cos(0.7853982f);
    const float times[2] = {0, 1};
    // The second key negated: the same 90 degree turn about z, the other way round the sphere.
    const float far[8] = {0, 0, 0, 1, 0, 0, -s45, -c45};
    float out[4];
    SampleChannel(Channel(1, 1, 2), times, 2, far, 8, 0.5f, out);
    EXPECT_NEAR(out[2], std::sin(0.3926991f), 1e-6);
    EXPECT_NEAR(out[3], std::cos(0.3926991f), 1e-6);
    // Keys 0.02 rad apart: cosine above 0.9995, linear blend then normalised.
    const float near[8] = {0, 0, 0, 1, 0, 0, std::sin(0.01f), std::cos(0.01f)};
    SampleChannel(Channel(1, 1, 2), times, 2, near, 8, 0.25f, out);
    // The blend worked by hand: the first key is the identity, so it adds 0.75 to w and nothing to
    // z.
    float z = 0.25f * near[6], w = 0.75f + 0.25f * near[7], len = std::sqrt(z * z + w * w);
    EXPECT_FLOAT_EQ(out[2], z / len);
    EXPECT_FLOAT_EQ(out[3], w / len);
    // A zero-length result falls back to the identity.
    const float zero[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    SampleChannel(Channel(1, 1, 2), times, 2, zero, 8, 0.5f, out);
    EXPECT_EQ(out[3], 1);
}

TEST(UiModelPose, CubicSplineFollowsTheHermiteFormula) {
    // Keys at t = 1 and 3; per key [in-tangent, value, out-tangent] of 3 floats.
    const float times[2] = {1, 3};
    // The 9s and 7s are the first key's in-tangent and the last key's out-tangent. They play no
    // part between the two keys, so a layout mix-up would show in the result.
    const float values[18] = {9, 9, 9, 1, 10, 0, 2, 0, 4,  // key 0: V0 = (1, 10, 0), B0 = (2, 0, 4)
                              -1, 5, 0, 3, 10, 8, 7, 7, 7};  // key 1: A1 = (-1, 5, 0), V1 = (3, 10, 8)
    float out[3];
    SampleChannel(Channel(0, 2, 2), times, 2, values, 18, 1.5f, out);
    // u = 0.25, dt = 2: h00 0.84375, h10 0.140625, h01 0.15625, h11 -0.046875.
    EXPECT_FLOAT_EQ(out[0], 0.84375f * 1 + 0.140625f * 2 * 2 + 0.15625f * 3 - 0.046875f * 2 * -1);
    EXPECT_FLOAT_EQ(out[1], 0.84375f * 10 + 0.15625f * 10 - 0.046875f * 2 * 5);
    EXPECT_FLOAT_EQ(out[2], 0.140625f * 2 * 4 + 0.15625f * 8);
    // Outside the keys: the middle element of the block.
    SampleChannel(Channel(0, 2, 2), times, 2, values, 18, 5, out);
    EXPECT_EQ(out[0], 3);
    SampleChannel(Channel(0, 2, 2), times, 2, values, 18, 0, out);
    EXPECT_EQ(out[1], 10);
}

TEST(UiModelPose, CameraFramesTheBoundsForTheNarrowerSide) {
    // The minimum on x is above the maximum, so the box is invalid. The camera falls back to a
    // unit cube at the origin, whose half diagonal is sqrt(0.75).
    const float bad[3] = {1, 1, 1}, badMax[3] = {0, 2, 2};
    UiModelCamera cam;
    UiModelCamera::Compute(cam, bad, badMax, 1, 0, 0, 1);
    EXPECT_FLOAT_EQ(cam.Radius, std::sqrt(0.75f));
    for (int c = 0; c < 3; ++c) EXPECT_EQ(cam.Target[c], 0);

    const float lo[3] = {-1, 0, 2}, hi[3] = {3, 2, 4};
    struct Case {
        float aspect, halfAngle;
    };
    // The vertical half angle is 15 degrees. At aspect 0.5 the width is the tighter side, so its
    // smaller half angle, about 7.6 degrees, sets the distance and moves the camera from about 9.5
    // to 18.4 away. Aspect 0 is unusable and counts as square.
    const Case cases[] = {{2, 0.2617994f}, {1, 0.2617994f}, {0.5f, std::atan(0.5f * std::tan(0.2617994f))}, {0, 0.2617994f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aspect);
        UiModelCamera::Compute(cam, lo, hi, c.aspect, 0.3f, 0.2f, 1);
        // Half extents of 2, 1 and 1 give a bounding sphere of sqrt(6) about the centre (1, 1, 3),
        // which is the target transformed below.
        float radius = std::sqrt(2 * 2 + 1 + 1);
        EXPECT_FLOAT_EQ(cam.Radius, radius);
        EXPECT_NEAR(cam.Distance, radius / std::sin(c.halfAngle), 1e-4);
        // The target lies straight ahead at the distance.
        const float* v = cam.View;
        float t[3] = {1, 1, 3}, e[3];
        // Multiplies by a column-major view matrix, with the translation in elements 12 to 14. The
        // camera looks down -z, so the target lands at minus the distance.
        for (int k = 0; k < 3; ++k) e[k] = t[0] * v[k] + t[1] * v[4 + k] + t[2] * v[8 + k] + v[12 + k];
        EXPECT_NEAR(e[0], 0, 1e-4);
        EXPECT_NEAR(e[1], 0, 1e-4);
        EXPECT_NEAR(e[2], -cam.Distance, 1e-4);
        // Depth 0 at near, 1 at far.
        const float* p = cam.Projection;
        auto depth = [&](float z) { return (z * p[10] + p[14]) / (z * p[11]); };
        EXPECT_NEAR(depth(-cam.Near), 0, 1e-5);
        EXPECT_NEAR(depth(-cam.Far), 1, 1e-5);
        EXPECT_FLOAT_EQ(cam.Far, cam.Distance + radius);
    }
    UiModelCamera::Compute(cam, lo, hi, 1, 0, 0, 0.1f);  // zoom clamps to 0.5
    // The distance is divided by the zoom, so 0.5 doubles it to about 18.9.
    EXPECT_NEAR(cam.Distance, std::sqrt(6.0f) / std::sin(0.2617994f) / 0.5f, 1e-3);
    EXPECT_NEAR(cam.Near, cam.Distance - std::sqrt(6.0f), 1e-4);
}

TEST(UiModelPose, DrawItemsSkipFlatNodesAndMarkMirroredOnes) {
    UiModelData m = Boxes(3);
    // A zero scale flattens the node and leaves its matrix without an inverse, so it yields no
    // item. A single negative axis turns the triangle winding round, which is what Mirrored
    // records.
    m.Nodes[0].Scale[2] = 0;
    m.Nodes[1].Scale[0] = -1;
    UiModelPose pose;
    UiModelMatrices world;
    m.EvaluatePose(-1, 0, pose, world);
    UiModelDrawItems items;
    m.BuildDrawItems(world, kIdentity, items);
    ASSERT_EQ(items.Items.size(), 2u);
    EXPECT_EQ(items.Items[0].Node, 1u);
    EXPECT_EQ(items.Items[0].Mirrored, 1);
    EXPECT_EQ(items.Items[1].Node, 2u);
    EXPECT_EQ(items.Items[1].Mirrored, 0);
    EXPECT_EQ(items.TriangleCount, 2u);
    EXPECT_EQ(items.OpaqueCount, 2u);
}

TEST(UiModelPose, DrawItemsOpaqueByMaterialThenBlendedFarToNear) {
    // Nodes 0-2 blended at depths 5, 9, 7; nodes 3-6 opaque with materials 2, 0, 2, 0.
    UiModelData m = Boxes(7, {1, 1, 1, 2, 0, 2, 0});
    m.Materials.resize(3);
    m.Materials[1].AlphaMode = 2;
    const float depths[3] = {5, 9, 7};
    // With the identity view the camera looks down -z, so a node at z = -5 has depth 5.
    for (int i = 0; i < 3; ++i) m.Nodes[size_t(i)].Translation[2] = -depths[i];
    UiModelPose pose;
    UiModelMatrices world;
    m.EvaluatePose(-1, 0, pose, world);
    UiModelDrawItems items;
    m.BuildDrawItems(world, kIdentity, items);
    ASSERT_EQ(items.Items.size(), 7u);
    // Opaque items are grouped by material, 0 before 2, with equal materials kept in node order.
    // The blended ones follow, farthest first, at depths 9, 7 and 5, so nearer surfaces blend over
    // those behind.
    const uint32_t order[7] = {4, 6, 3, 5, 1, 2, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(items.Items[size_t(i)].Node, order[i]) << i;
    EXPECT_FLOAT_EQ(items.Items[4].Depth, 9);
    EXPECT_FLOAT_EQ(items.Items[6].Depth, 5);
    EXPECT_EQ(items.OpaqueCount, 4u);
    EXPECT_EQ(items.Items[4].Blend, 1);
    // Above 32 items the order rule is the same: 40 opaque items of alternating materials.
    UiModelData big = Boxes(40);
    big.Materials.resize(2);
    // Even nodes get material 1 and odd ones material 0, so the sort must move all the odd nodes
    // to the front while keeping node order inside each group.
    for (size_t i = 0; i < 40; ++i) big.Primitives[i].Material = uint32_t(i % 2 == 0 ? 1 : 0);
    big.EvaluatePose(-1, 0, pose, world);
    // items still holds the seven entries of the smaller model, so the build has to replace them
    // rather than append.
    big.BuildDrawItems(world, kIdentity, items);
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(items.Items[i].Node, uint32_t(2 * i + 1));
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(items.Items[20 + i].Node, uint32_t(2 * i));
}
