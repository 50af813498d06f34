/*
 * Builds the inputs and the expected results for checks on brush solids. A test takes a transform
 * pair, puts its brush transform into a description through Desc, and compares the built geometry
 * with points sent through MapD, which calls RotateD once for the brush and once, inverted, for
 * the receiver. SameBits compares two finished solids exactly instead of within a tolerance. The
 * functions keep no state, and being inline they can be included by several test sources.
 */
#pragma once
// Double-precision references for brush solid tests: quaternion rotation, the composed
// brush-to-receiver map, the six shapes and the transform pairs of the solid table.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Csg/Kernel/BrushSolid.h"

namespace SolidCheck {

using namespace Oskeldar::Quorvane;

// The quaternion holds the half angle, hence 360 and not 180. 90 degrees about z gives (0, 0,
// 0.7071, 0.7071). The axis may have any length but zero.
inline CsgQuat AxisAngle(double ax, double ay, double az, double degrees) {
    double l = std::sqrt(ax * ax + ay * ay + az * az), h = degrees * 3.14159265358979323846 / 360.0;
    double s = std::sin(h) / l;
    return {float(ax * s), float(ay * s), float(az * s), float(std::cos(h))};
}

// Normalizes in double first, so the rounding of a float quaternion does not scale the result.
// Then t = 2 (q x v) and the result is v + w t + q x t, which needs no matrix.
inline void RotateD(const CsgQuat& qf, const double v[3], double out[3]) {
    double l = std::sqrt(double(qf.x) * qf.x + double(qf.y) * qf.y + double(qf.z) * qf.z + double(qf.w) * qf.w);
    double x = qf.x / l, y = qf.y / l, z = qf.z / l, w = qf.w / l;
    double tx = 2 * (y * v[2] - z * v[1]), ty = 2 * (z * v[0] - x * v[2]), tz = 2 * (x * v[1] - y * v[0]);
    out[0] = v[0] + w * tx + (y * tz - z * ty);
    out[1] = v[1] + w * ty + (z * tx - x * tz);
    out[2] = v[2] + w * tz + (x * ty - y * tx);
}

// Brush local point to receiver local point, composed in double from the two transforms.
inline void MapD(const BrushTransform& b, const BrushTransform& r, const float p[3], double out[3]) {
    double s[3] = {double(p[0]) * b.scale[0], double(p[1]) * b.scale[1], double(p[2]) * b.scale[2]}, w[3];
    RotateD(b.rotation, s, w);
    // The order matters: the brush scales, rotates and then moves, and the receiver's steps are
    // undone in reverse, so its position comes off before its rotation and its scale last.
    for (int i = 0; i < 3; ++i) w[i] += double(b.position[i]) - r.position[i];
    CsgQuat inv = {-r.rotation.x, -r.rotation.y, -r.rotation.z, r.rotation.w};
    RotateD(inv, w, out);
    // No receiver scale may be zero.
    for (int i = 0; i < 3; ++i) out[i] /= r.scale[i];
}

struct TransformPair {
    std::string name;
    BrushTransform brush, receiver;
};

// One negative scale factor mirrors the map and reverses the winding of faces. In the last pair
// the two mirrorings cancel in handedness, though the map is still not the identity.
inline std::vector<TransformPair> TransformPairs() {
    std::vector<TransformPair> pairs(5);
    pairs[0].name = "identity";
    pairs[1].name = "rotated and scaled";
    pairs[1].brush.rotation = AxisAngle(1, 1, 0, 30);
    pairs[1].brush.scale[0] = 1, pairs[1].brush.scale[1] = 2, pairs[1].brush.scale[2] = 0.5f;
    pairs[1].brush.position[0] = 0.3f, pairs[1].brush.position[1] = -0.7f, pairs[1].brush.position[2] = 1.25f;
    pairs[1].receiver.rotation = AxisAngle(0, 1, 1, 50);
    pairs[1].receiver.position[0] = -1.5f, pairs[1].receiver.position[1] = 0.5f, pairs[1].receiver.position[2] = 2;
    for (float& s : pairs[1].receiver.scale) s = 2;
    pairs[2].name = "brush mirrored";
    pairs[2].brush.scale[0] = -1;
    pairs[3].name = "receiver mirrored";
    pairs[3].receiver.scale[1] = -1;
    pairs[4].name = "both mirrored";
    pairs[4].brush.scale[0] = -1;
    pairs[4].receiver.scale[1] = -1;
    return pairs;
}

inline CsgBrushDesc Desc(uint8_t shape, BrushTransform t = {}) {
    CsgBrushDesc d;
    d.primitive.shape = shape;
    d.primitive.size[0] = 1, d.primitive.size[1] = 1.5f, d.primitive.size[2] = 0.75f;
    // Shape 0 gets equal sides; the other shapes keep three different sizes, so swapped axes show.
    if (shape == 0) d.primitive.size[0] = d.primitive.size[1] = d.primitive.size[2] = 1;
    d.transform = t;
    return d;
}

inline bool SameBits(const CsgSolid& a, const CsgSolid& b) {
    auto eq = [](const auto& x, const auto& y) {
        // The empty check comes first because data() of an empty vector may be null, which memcmp
        // must not be given.
        return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0);
    };
    return eq(a.facePlanes, b.facePlanes) && eq(a.positions, b.positions) && eq(a.normals, b.normals) &&
           eq(a.uvs, b.uvs) && eq(a.faceOffsets, b.faceOffsets) && std::memcmp(a.bounds, b.bounds, sizeof a.bounds) == 0;
}

}  // namespace SolidCheck
