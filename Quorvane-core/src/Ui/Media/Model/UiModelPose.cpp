// Pose sampling (glTF's step, linear, shortest-arc slerp and cubic Hermite), the orbit
// camera that frames the bounds, and the draw items sorted opaque by material, then
// blended far to near.
#include "Ui/Media/Model/UiModelData.h"

#include <algorithm>
#include <cmath>

namespace Oskeldar::Quorvane::Ui {

// Non-finite inputs fall back to yaw 0, pitch 0 and zoom 1, so Compute can use the result in
// trigonometry and as a divisor.
UiModelOrbit ClampOrbit(UiModelOrbit o) {
    UiModelOrbit r;
    if (std::isfinite(o.Yaw)) {
        // Wraps yaw into about -pi to pi. fmod keeps the sign of its input, hence the correction
        // for negatives. Yaw 4 gives 7.1416, then 0.8584, and finally -2.2832.
        float y = std::fmod(o.Yaw + 3.1415927f, 6.2831855f);
        if (y < 0) y += 6.2831855f;
        r.Yaw = y - 3.1415927f;
    }
    r.Pitch = std::isfinite(o.Pitch) ? std::clamp(o.Pitch, -1.4835298f, 1.4835298f) : 0.0f;
    r.Zoom = std::isfinite(o.Zoom) ? std::clamp(o.Zoom, 0.5f, 2.5f) : 1.0f;
    return r;
}

// Blocks hold in-tangent, value and out-tangent, m floats apiece. The segment uses the out-tangent
// of b0 and the in-tangent of b1, both scaled by dt because they are rates per unit of time. At u
// = 0.5 the weights are 0.5, 0.125, 0.5 and -0.125.
void HermiteSpline(const float* b0, const float* b1, int m, float dt, float u, float* out) {
    float u2 = u * u, u3 = u2 * u;
    float h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = -2 * u3 + 3 * u2, h11 = u3 - u2;
    for (int c = 0; c < m; ++c) {
        float v0 = b0[m + c], out0 = b0[2 * m + c], v1 = b1[m + c], in1 = b1[c];
        out[c] = h00 * v0 + h10 * dt * out0 + h01 * v1 + h11 * dt * in1;
    }
}

// The mode is tested before the path, so step and cubic rotations bypass the slerp. Rotation
// results may be off unit length here; SampleChannel normalises them.
void InterpolateChannel(const UiModelChannel& ch, const float* b0, const float* b1, int m, float dt, float u, float* out) {
    if (ch.Interpolation == 0) {
        std::copy(b0, b0 + m, out);
    } else if (ch.Interpolation == 2) {
        HermiteSpline(b0, b1, m, dt, u, out);
    } else if (ch.Path == 1) {
        float d = b0[0] * b1[0] + b0[1] * b1[1] + b0[2] * b1[2] + b0[3] * b1[3];
        // q and -q are the same rotation, so a negative dot product flips b1 to take the shorter
        // arc.
        float s = d < 0 ? -1.0f : 1.0f;
        float a = 1 - u, b = u;
        // For nearly equal rotations sinTheta approaches 0 and the division would lose precision,
        // so the plain linear weights stay in use.
        if (s * d < 0.9995f) {
            float theta = std::acos(s * d), sinTheta = std::sin(theta);
            a = std::sin((1 - u) * theta) / sinTheta;
            b = std::sin(u * theta) / sinTheta;
        }
        for (int c = 0; c < 4; ++c) out[c] = a * b0[c] + s * b * b1[c];
    } else {
        for (int c = 0; c < m; ++c) out[c] = b0[c] + (b1[c] - b0[c]) * u;
    }
}

void SampleChannel(const UiModelChannel& ch, const float* times, size_t timeCount, const float* values,
                   size_t valueCount, float t, float* out) {
    int m = ch.Path == 1 ? 4 : 3;
    // Floats per key: cubic keys carry three groups, so a cubic rotation has 12. If 30 values
    // remain from FirstValue, that makes 2 whole blocks and the key count drops to 2.
    int g = ch.Interpolation == 2 ? 3 * m : m;
    uint64_t k = ch.KeyCount;
    // Keys past the stored arrays are not read: the channel shrinks to what is there.
    if (uint64_t(ch.FirstKey) + k > timeCount) k = ch.FirstKey < timeCount ? timeCount - ch.FirstKey : 0;
    uint64_t blocks = ch.FirstValue < valueCount ? (valueCount - ch.FirstValue) / uint64_t(g) : 0;
    k = std::min(k, blocks);
    if (k == 0) {
        for (int c = 0; c < m; ++c) out[c] = c == 3 ? 1.0f : 0.0f;
        return;
    }
    const float* kt = times + ch.FirstKey;
    const float* kv = values + ch.FirstValue;
    if (t > kt[0] && t < kt[k - 1]) {
        // The strict bounds above keep j within 1 to k - 1, so both neighbours exist. This needs
        // ascending key times. With times 0, 1, 2 and t = 1, j is 2 and u is 0, which yields key 1
        // exactly.
        size_t j = size_t(std::upper_bound(kt, kt + k, t) - kt);
        float t0 = kt[j - 1], t1 = kt[j], dt = t1 - t0;
        float u = dt > 0 ? (t - t0) / dt : 0.0f;
        InterpolateChannel(ch, kv + (j - 1) * size_t(g), kv + j * size_t(g), m, dt, u, out);
    } else {
        // Outside the keys the nearest end is held; a NaN time fails both comparisons and takes
        // the last key. For cubic blocks the copy skips the in-tangent to reach the value.
        const float* block = kv + (t <= kt[0] ? 0 : size_t(k - 1) * size_t(g));
        std::copy(block + (ch.Interpolation == 2 ? m : 0), block + (ch.Interpolation == 2 ? 2 * m : m), out);
    }
    if (ch.Path == 1) {
        float len = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2] + out[3] * out[3]);
        if (len > 1e-12f) {
            for (int c = 0; c < 4; ++c) out[c] /= len;
        } else {
            out[0] = out[1] = out[2] = 0, out[3] = 1;
        }
    }
}

namespace {

// Reads the ten floats of a Trs entry, with the quaternion as x, y, z, w and assumed to be of unit
// length. Scale multiplies the rows, so with row vectors a point is scaled, then rotated, then
// translated.
void LocalMatrix(const float* trs, float* m) {
    const float* T = trs;
    float x = trs[3], y = trs[4], z = trs[5], w = trs[6];
    const float* S = trs + 7;
    float r[3][3] = {{1 - 2 * y * y - 2 * z * z, 2 * x * y + 2 * z * w, 2 * x * z - 2 * y * w},
                     {2 * x * y - 2 * z * w, 1 - 2 * x * x - 2 * z * z, 2 * y * z + 2 * x * w},
                     {2 * x * z + 2 * y * w, 2 * y * z - 2 * x * w, 1 - 2 * x * x - 2 * y * y}};
    for (int i = 0; i < 3; ++i) {
        for (int c = 0; c < 3; ++c) m[i * 4 + c] = r[i][c] * S[i];
        m[i * 4 + 3] = 0;
    }
    m[12] = T[0], m[13] = T[1], m[14] = T[2], m[15] = 1;
}

// With row vectors the product applies a first, then b. out must not overlap a or b, as it is
// written while they are still being read.
void Multiply(const float* a, const float* b, float* out) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a[i * 4 + k] * b[k * 4 + j];
            out[i * 4 + j] = s;
        }
}

}  // namespace

// Copies the rest pose, lets the clip's channels overwrite their own part, then builds the world
// matrices in node order. A clip index out of range gives the rest pose, as -1 does.
void UiModelData::EvaluatePose(int32_t clip, float time, UiModelPose& pose, UiModelMatrices& world) const {
    size_t n = Nodes.size();
    pose.Trs.resize(n * 10);
    pose.Animated.assign(n, 0);
    world.Items.resize(n);
    for (size_t i = 0; i < n; ++i) {
        float* p = pose.Trs.data() + i * 10;
        std::copy(Nodes[i].Translation, Nodes[i].Translation + 3, p);
        std::copy(Nodes[i].Rotation, Nodes[i].Rotation + 4, p + 3);
        std::copy(Nodes[i].Scale, Nodes[i].Scale + 3, p + 7);
    }
    if (clip >= 0 && size_t(clip) < Clips.size()) {
        const UiModelClip& c = Clips[size_t(clip)];
        for (uint64_t k = c.FirstChannel; k < uint64_t(c.FirstChannel) + c.ChannelCount && k < Channels.size(); ++k) {
            const UiModelChannel& ch = Channels[size_t(k)];
            if (ch.Node >= n || ch.KeyCount == 0 || ch.Path > 2) continue;
            // Points at the part the channel drives: offset 0 for translation, 3 for rotation, 7
            // for scale. If two channels drive the same part, the later one wins.
            float* p = pose.Trs.data() + size_t(ch.Node) * 10 + (ch.Path == 0 ? 0 : ch.Path == 1 ? 3 : 7);
            SampleChannel(ch, KeyTimes.data(), KeyTimes.size(), KeyValues.data(), KeyValues.size(), time, p);
            pose.Animated[ch.Node] = 1;
        }
    }
    float local[16];
    for (size_t i = 0; i < n; ++i) {
        const UiModelNode& node = Nodes[i];
        // A node's fixed matrix applies until a channel touches the node; from then on its matrix
        // is rebuilt from the Trs entry, including the parts that are not animated.
        if (pose.Animated[i] || !node.HasMatrix) LocalMatrix(pose.Trs.data() + i * 10, local);
        else std::copy(node.Matrix, node.Matrix + 16, local);
        int32_t parent = node.Parent;
        // A parent has to come earlier in the array, so that its world matrix is already computed.
        // A node with any other parent index is placed as a root.
        if (parent >= 0 && size_t(parent) < i) Multiply(local, world.Items[size_t(parent)].M, world.Items[i].M);
        else std::copy(local, local + 16, world.Items[i].M);
    }
}

void UiModelCamera::Compute(UiModelCamera& out, const float lo[3], const float hi[3], float aspect, float yaw, float pitch,
                            float zoom) {
    UiModelOrbit o = ClampOrbit({yaw, pitch, zoom});
    // Inverted or NaN bounds are replaced by a unit cube at the origin, which still gives a usable
    // camera.
    bool valid = lo[0] <= hi[0] && lo[1] <= hi[1] && lo[2] <= hi[2];
    float target[3], half[3];
    for (int c = 0; c < 3; ++c) {
        target[c] = valid ? (lo[c] + hi[c]) / 2 : 0.0f;
        half[c] = valid ? (hi[c] - lo[c]) / 2 : 0.5f;
    }
    float radius = std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]);
    if (!(radius > 0.000001f)) radius = 1;
    float a = aspect > 0.001f ? aspect : 1.0f;
    float k = std::tan(0.2617994f);
    // Takes the smaller of the vertical and horizontal half angles, so a narrow view moves the
    // camera back until the sides fit as well.
    float h = std::min(0.2617994f, std::atan(a * k));
    // At this distance the bounding sphere touches the edges of the view at zoom 1. With radius 1
    // and aspect 1 the distance is about 3.86; at aspect 0.5 it grows to about 7.53.
    float distance = radius / std::sin(h) / o.Zoom;
    float sy = std::sin(o.Yaw), cy = std::cos(o.Yaw), sp = std::sin(o.Pitch), cp = std::cos(o.Pitch);
    // f points from the target to the eye, so the camera looks along negative view z.
    // BuildDrawItems depends on that sign for its depths.
    float f[3] = {sy * cp, sp, cy * cp};
    float r[3] = {cy, 0, -sy};
    float up[3] = {-sy * sp, cp, -cy * sp};
    float eye[3];
    for (int c = 0; c < 3; ++c) eye[c] = target[c] + distance * f[c];
    float nearZ = std::max(0.01f * radius, distance - radius), farZ = distance + radius;
    auto dot = [](const float* x, const float* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    float view[16] = {r[0], up[0], f[0], 0, r[1], up[1], f[1], 0, r[2], up[2], f[2], 0,
                      -dot(r, eye), -dot(up, eye), -dot(f, eye), 1};
    float proj[16] = {};
    proj[0] = 1 / (k * a);
    proj[5] = 1 / k;
    // Maps view z = -near to depth 0 and z = -far to depth 1; proj[11] = -1 puts the distance in
    // front of the eye into w.
    proj[10] = farZ / (nearZ - farZ);
    proj[11] = -1;
    proj[14] = nearZ * farZ / (nearZ - farZ);
    std::copy(view, view + 16, out.View);
    std::copy(proj, proj + 16, out.Projection);
    Multiply(view, proj, out.ViewProjection);
    std::copy(eye, eye + 3, out.Eye);
    std::copy(target, target + 3, out.Target);
    std::copy(r, r + 3, out.Right);
    std::copy(up, up + 3, out.Up);
    out.Radius = radius;
    out.Distance = distance;
    out.Near = nearZ;
    out.Far = farZ;
}

// Expects world matrices evaluated from this model's nodes. The list is rebuilt on each call, and
// after the sort the first OpaqueCount items are the opaque ones.
void UiModelData::BuildDrawItems(const UiModelMatrices& world, const float view[16], UiModelDrawItems& out) const {
    out.Items.clear();
    out.OpaqueCount = 0;
    out.TriangleCount = 0;
    for (size_t j = 0; j < Nodes.size() && j < world.Items.size(); ++j) {
        const UiModelNode& node = Nodes[j];
        if (!node.InScene || node.Mesh < 0 || size_t(node.Mesh) >= Meshes.size()) continue;
        const UiModelMeshRange& range = Meshes[size_t(node.Mesh)];
        if (range.PrimitiveCount == 0) continue;
        const float* m = world.Items[j].M;
        // The determinant of the 3x3 part shows how the node changes volume. Zero means it is
        // flattened and is skipped; a negative value means it is mirrored, which reverses the
        // triangle winding.
        float det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
                    m[2] * (m[4] * m[9] - m[5] * m[8]);
        if (det == 0) continue;
        uint8_t mirrored = det < 0 ? 1 : 0;
        for (uint32_t k = 0; k < range.PrimitiveCount; ++k) {
            size_t pi = size_t(range.FirstPrimitive) + k;
            if (pi >= Primitives.size()) break;
            const UiModelPrimitive& p = Primitives[pi];
            float c[3], w[3];
            for (int a = 0; a < 3; ++a) c[a] = (p.Min[a] + p.Max[a]) / 2;
            for (int a = 0; a < 3; ++a) w[a] = c[0] * m[a] + c[1] * m[4 + a] + c[2] * m[8 + a] + m[12 + a];
            // Only the view-space z of the box centre is needed. It is negative in front of the
            // camera, so Depth holds -z and grows with distance.
            float z = w[0] * view[2] + w[1] * view[6] + w[2] * view[10] + view[14];
            UiModelDrawItem item;
            item.FirstIndex = p.FirstIndex;
            item.IndexCount = p.IndexCount;
            item.FirstVertex = p.FirstVertex;
            item.Material = p.Material;
            item.Node = uint32_t(j);
            item.Blend = p.Material < Materials.size() && Materials[p.Material].AlphaMode == 2 ? 1 : 0;
            item.Mirrored = mirrored;
            item.Depth = -z;
            out.Items.push_back(item);
            out.TriangleCount += p.IndexCount / 3;
        }
    }
    // A NaN depth sorts as the nearest, so the order stays a strict weak one.
    auto key = [](float d) { return std::isnan(d) ? -INFINITY : d; };
    // Opaque items are grouped by material, and the stable sort keeps node order within a group.
    // Blended items follow, farthest first, so that nearer ones are drawn over them.
    std::stable_sort(out.Items.begin(), out.Items.end(), [&](const UiModelDrawItem& x, const UiModelDrawItem& y) {
        if (x.Blend != y.Blend) return x.Blend < y.Blend;
        if (!x.Blend) return x.Material < y.Material;
        return key(x.Depth) > key(y.Depth);
    });
    for (const auto& item : out.Items) out.OpaqueCount += item.Blend == 0 ? 1 : 0;
}

}  // namespace Oskeldar::Quorvane::Ui
