/*
 * Turns a glTF skin into an ordered skeleton and resamples the document's animations into clips of
 * evenly spaced keys. ReadSkeleton runs first: it checks the skin, orders joints parents first and
 * returns the node of each joint. SampleClips takes that node list, so key arrays follow the
 * skeleton's joint order. Both work on double-precision translation, rotation and scale, fold the
 * nodes above a root joint into its pose, and mirror z only when writing results. No state is kept
 * between calls.
 */
#include "Import/Model/GltfSkin.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "Import/Model/FbxLoader.h"

namespace Oskeldar::Quorvane::Import::GltfSkin {

namespace {

bool SkinBounded(int index, size_t size) { return index >= 0 && size_t(index) < size; }

struct Trs {
    double t[3] = {0, 0, 0}, q[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
};

// Column-major: element (row, c) sits at m[c * 4 + row]. The bottom row is never written, so this
// relies on a default Mat4 being the identity. The quaternion may have any nonzero length, as it
// is divided by its norm here; blended keys depend on that.
Mat4 Compose(const Trs& p) {
    Mat4 r;
    double n = std::sqrt(p.q[0] * p.q[0] + p.q[1] * p.q[1] + p.q[2] * p.q[2] + p.q[3] * p.q[3]);
    if (!(n > 0)) n = INFINITY;  // no rotation at all: the identity
    const double x = p.q[0] / n, y = p.q[1] / n, z = p.q[2] / n, w = n == INFINITY ? 1.0 : p.q[3] / n;
    const double rot[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w),
                           2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                           2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)};
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) r.m[c * 4 + row] = rot[c * 3 + row] * p.s[c];
    r.m[12] = p.t[0], r.m[13] = p.t[1], r.m[14] = p.t[2];
    return r;
}

// Translation, rotation and scale of a matrix without shear; a mirroring matrix puts its
// sign on the x scale.
Trs Decompose(const Mat4& a) {
    Trs p;
    for (int i = 0; i < 3; ++i) p.t[i] = a.m[12 + i];
    double col[3][3];
    for (int c = 0; c < 3; ++c) {
        const double* v = a.m + 4 * c;
        p.s[c] = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // A column scaled to zero has no direction left, so the matching unit axis stands in and
        // the division by zero is avoided.
        for (int r = 0; r < 3; ++r) col[c][r] = p.s[c] > 0 ? v[r] / p.s[c] : (r == c ? 1.0 : 0.0);
    }
    const double det = col[0][0] * (col[1][1] * col[2][2] - col[2][1] * col[1][2]) -
                       col[1][0] * (col[0][1] * col[2][2] - col[2][1] * col[0][2]) +
                       col[2][0] * (col[0][1] * col[1][2] - col[1][1] * col[0][2]);
    // A quaternion cannot hold a reflection. Negating one column along with its scale leaves the
    // product unchanged and makes the determinant positive, which the extraction below needs.
    if (det < 0) {
        p.s[0] = -p.s[0];
        for (int r = 0; r < 3; ++r) col[0][r] = -col[0][r];
    }
    // Element (row i, column j) of the rotation is col[j][i].
    const double m00 = col[0][0], m11 = col[1][1], m22 = col[2][2];
    const double trace = m00 + m11 + m22;
    double* q = p.q;
    // Each branch solves first for a component known to be large, so the divisor stays away from
    // zero. The identity has trace 3, giving k = 0.25 and w = 1. A half turn about x has diagonal
    // 1, -1, -1 and trace -1, so the next branch gives k = 4, x = 1 and w = 0.
    if (trace > 0) {
        const double k = 0.5 / std::sqrt(trace + 1.0);
        q[3] = 0.25 / k;
        q[0] = (col[1][2] - col[2][1]) * k;
        q[1] = (col[2][0] - col[0][2]) * k;
        q[2] = (col[0][1] - col[1][0]) * k;
    } else if (m00 > m11 && m00 > m22) {
        const double k = 2.0 * std::sqrt(1.0 + m00 - m11 - m22);
        q[3] = (col[1][2] - col[2][1]) / k;
        q[0] = 0.25 * k;
        q[1] = (col[1][0] + col[0][1]) / k;
        q[2] = (col[2][0] + col[0][2]) / k;
    } else if (m11 > m22) {
        const double k = 2.0 * std::sqrt(1.0 + m11 - m00 - m22);
        q[3] = (col[2][0] - col[0][2]) / k;
        q[0] = (col[1][0] + col[0][1]) / k;
        q[1] = 0.25 * k;
        q[2] = (col[2][1] + col[1][2]) / k;
    } else {
        const double k = 2.0 * std::sqrt(1.0 + m22 - m00 - m11);
        q[3] = (col[0][1] - col[1][0]) / k;
        q[0] = (col[2][0] + col[0][2]) / k;
        q[1] = (col[2][1] + col[1][2]) / k;
        q[2] = 0.25 * k;
    }
    return p;
}

// RestOf and LocalOf call each other but cannot loop: a node with a matrix ends in LocalOf's copy,
// one without ends in the fields read here. An absent field keeps its neutral default.
Trs RestOf(const tinygltf::Node& n) {
    if (n.matrix.size() == 16) return Decompose(LocalOf(n));
    Trs p;
    if (n.translation.size() == 3) std::copy(n.translation.begin(), n.translation.end(), p.t);
    if (n.rotation.size() == 4) std::copy(n.rotation.begin(), n.rotation.end(), p.q);
    if (n.scale.size() == 3) std::copy(n.scale.begin(), n.scale.end(), p.s);
    return p;
}

// Lets callers skip a compose and decompose round trip, which would disturb the file's own values
// by rounding and could change the sign of a quaternion or scale.
bool IsIdentity(const Mat4& a) {
    const Mat4 id;
    for (int i = 0; i < 16; ++i)
        if (std::fabs(a.m[i] - id.m[i]) > 1e-12) return false;
    return true;
}

// The loader writes (x, y, -z): a pose conjugated by that mirror.
ImportedVec3 SkinMirrorT(const double t[3]) { return {float(t[0]), float(t[1]), float(-t[2])}; }
// Mirroring z reverses turns about x and y and keeps those about z. The division by the length
// matters for sampled keys, since cubic and near-parallel blends do not come out at unit length.
ImportedQuat SkinMirrorQ(const double q[4]) {
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(n > 0)) return {};
    return {float(-q[0] / n), float(-q[1] / n), float(q[2] / n), float(q[3] / n)};
}
// Scale needs no sign change: the z mirror is applied on both sides of a diagonal matrix and
// cancels out.
ImportedVec3 Scale(const double s[3]) { return {float(s[0]), float(s[1]), float(s[2])}; }

// Gives -1 for a node without a parent. Child indices outside the node list are ignored; if
// several nodes name the same child, the last one wins.
std::vector<int> ParentsOf(const tinygltf::Model& m) {
    std::vector<int> parent(m.nodes.size(), -1);
    for (size_t n = 0; n < m.nodes.size(); ++n)
        for (int c : m.nodes[n].children)
            if (SkinBounded(c, m.nodes.size())) parent[size_t(c)] = int(n);
    return parent;
}

// The world matrix of a root joint's nearest ancestors that are no joints (identity for a
// scene root): a root joint's pose is taken in the model's space.
Mat4 AncestorsOf(const tinygltf::Model& m, const std::vector<int>& parent, int node) {
    std::vector<int> chain;
    for (int p = parent[size_t(node)]; p != -1; p = parent[size_t(p)]) chain.push_back(p);
    Mat4 world;
    // The chain was gathered from the node upwards, so it is walked backwards to put the outermost
    // ancestor leftmost in the product.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) world = Mul(world, LocalOf(m.nodes[size_t(*it)]));
    return world;
}

struct Track {
    std::vector<float> times, values;  // values: 3 per key (times 3 for a cubic spline)
    int comps = 3;
    int interpolation = 1;  // 0 step, 1 linear, 2 cubic spline
};

// A channel's sampler as floats; false for one the file does not hold in full.
bool ReadTrack(const tinygltf::Model& m, const tinygltf::AnimationSampler& s, int comps, Track& out) {
    if (!SkinBounded(s.input, m.accessors.size()) || !SkinBounded(s.output, m.accessors.size())) return false;
    const auto& in = m.accessors[size_t(s.input)];
    const auto& values = m.accessors[size_t(s.output)];
    if (in.type != TINYGLTF_TYPE_SCALAR || values.type != (comps == 4 ? TINYGLTF_TYPE_VEC4 : TINYGLTF_TYPE_VEC3))
        return false;
    out.interpolation = s.interpolation == "STEP" ? 0 : s.interpolation == "CUBICSPLINE" ? 2 : 1;
    out.comps = comps;
    // A cubic spline stores an in-tangent, a value and an out-tangent per key: 5 rotation keys
    // need 15 elements, or 60 floats. Surplus output elements are accepted and left unread.
    const size_t keys = in.count, elements = out.interpolation == 2 ? 3 * keys : keys;
    if (keys == 0 || values.count < elements) return false;
    out.times.resize(keys);
    out.values.resize(elements * size_t(comps));
    if (!GltfAccess::ReadFloats(m, in, 1, keys, out.times.data()) ||
        !GltfAccess::ReadFloats(m, values, comps, elements, out.values.data()))
        return false;
    // Sample searches the times by bisection and checks nothing itself, so they must be finite and
    // never decrease. Equal neighbours are allowed.
    for (size_t k = 0; k < keys; ++k)
        if (!std::isfinite(out.times[k]) || (k > 0 && out.times[k] < out.times[k - 1])) return false;
    for (float v : out.values)
        if (!std::isfinite(v)) return false;
    return true;
}

void SkinSlerp(const double* a, const double* b, double u, double* out) {
    double bb[4] = {b[0], b[1], b[2], b[3]};
    double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    // q and -q are the same rotation; flipping one end makes the blend take the shorter arc.
    if (dot < 0) {
        dot = -dot;
        for (double& v : bb) v = -v;
    }
    double wa = 1 - u, wb = u;
    // For nearly equal rotations the sine approaches zero, and equal keys would give 0 / 0. The
    // plain linear weights set above are used instead, and callers normalize the result later.
    if (dot < 0.9995) {
        const double theta = std::acos(std::min(dot, 1.0)), s = std::sin(theta);
        wa = std::sin((1 - u) * theta) / s;
        wb = std::sin(u * theta) / s;
    }
    for (int i = 0; i < 4; ++i) out[i] = wa * a[i] + wb * bb[i];
}

void Sample(const Track& k, double time, double* out) {
    const int c = k.comps;
    const size_t n = k.times.size();
    const bool cubic = k.interpolation == 2;
    // `part` picks in-tangent 0, value 1 or out-tangent 2 and has no effect on other tracks. Key
    // 2, part 1 of a cubic translation is element 7, so it starts at float 21.
    auto value = [&](size_t key, int part) { return &k.values[(cubic ? 3 * key + size_t(part) : key) * size_t(c)]; };
    auto copy = [&](const float* v) {
        for (int i = 0; i < c; ++i) out[i] = v[i];
    };
    // Outside its own keys a track holds its end value. This matters because the clip's range
    // spans all joints' tracks, and one track may start later or end sooner than another.
    if (time <= k.times[0] || n == 1) return copy(value(0, 1));
    if (time >= k.times[n - 1]) return copy(value(n - 1, 1));
    const size_t b = size_t(std::upper_bound(k.times.begin(), k.times.end(), float(time)) - k.times.begin());
    const size_t a = b - 1;
    const double dt = double(k.times[b]) - double(k.times[a]);
    const double u = dt > 0 ? (time - double(k.times[a])) / dt : 0.0;
    if (k.interpolation == 0) return copy(value(a, 1));
    if (cubic) {
        // Hermite weights: at u = 0.5 both values weigh 0.5 and the tangents 0.125 and -0.125.
        // Tangents are per second, hence the factor dt. The segment uses the out-tangent of its
        // first key and the in-tangent of its second.
        const double u2 = u * u, u3 = u2 * u;
        const double h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = -2 * u3 + 3 * u2, h11 = u3 - u2;
        const float *p0 = value(a, 1), *m0 = value(a, 2), *p1 = value(b, 1), *m1 = value(b, 0);
        for (int i = 0; i < c; ++i) out[i] = h00 * p0[i] + h10 * dt * m0[i] + h01 * p1[i] + h11 * dt * m1[i];
        return;
    }
    const float *p0 = value(a, 1), *p1 = value(b, 1);
    if (c == 4) {
        const double qa[4] = {p0[0], p0[1], p0[2], p0[3]}, qb[4] = {p1[0], p1[1], p1[2], p1[3]};
        return SkinSlerp(qa, qb, u, out);
    }
    for (int i = 0; i < c; ++i) out[i] = p0[i] + (double(p1[i]) - double(p0[i])) * u;
}

}  // namespace

// Returns a * b for column vectors, so b applies first; a parent's matrix goes on the left.
Mat4 Mul(const Mat4& a, const Mat4& b) {
    Mat4 r;
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += a.m[k * 4 + row] * b.m[c * 4 + k];
            r.m[c * 4 + row] = s;
        }
    return r;
}

Mat4 LocalOf(const tinygltf::Node& n) {
    if (n.matrix.size() == 16) {
        Mat4 r;
        for (int i = 0; i < 16; ++i) r.m[i] = n.matrix[size_t(i)];
        return r;
    }
    return Compose(RestOf(n));
}

// On false, `why` holds a phrase describing the problem and the three outputs stay empty, because
// every check comes before the first write. On success, jointNodes and the skeleton arrays share
// one order, and skinToJoint translates from the skin's own list to it.
bool ReadSkeleton(const tinygltf::Model& m, int skin, ImportedSkeleton& out, std::vector<int>& jointNodes,
                  std::vector<int32_t>& skinToJoint, std::string& why) {
    out.Clear();
    jointNodes.clear();
    skinToJoint.clear();
    if (!SkinBounded(skin, m.skins.size())) return why = "names no skin", false;
    const tinygltf::Skin& s = m.skins[size_t(skin)];
    if (s.joints.empty()) return why = "has a skin without joints", false;
    if (s.joints.size() > 256)
        return why = "has a skin of " + std::to_string(s.joints.size()) + " joints (at most 256)", false;
    std::unordered_map<int, size_t> slot;  // node -> index in the skin's list
    for (size_t i = 0; i < s.joints.size(); ++i) {
        // A repeated node would leave two list entries sharing one slot, so the one-to-one mapping
        // below would break; the failed emplace catches it.
        if (!SkinBounded(s.joints[i], m.nodes.size()) || !slot.emplace(s.joints[i], i).second)
            return why = "has a skin whose joint list names a missing or repeated node", false;
    }
    std::vector<float> inverse;
    // The accessor is optional. Without it `inverse` stays empty and each joint gets a
    // default-constructed matrix.
    if (s.inverseBindMatrices >= 0) {
        if (!SkinBounded(s.inverseBindMatrices, m.accessors.size())) return why = "has a missing inverse bind accessor", false;
        const auto& a = m.accessors[size_t(s.inverseBindMatrices)];
        inverse.resize(16 * s.joints.size());
        if (a.type != TINYGLTF_TYPE_MAT4 || a.count < s.joints.size() ||
            !GltfAccess::ReadFloats(m, a, 16, s.joints.size(), inverse.data()))
            return why = "has an inverse bind accessor that does not hold a matrix per joint", false;
    }
    const std::vector<int> parent = ParentsOf(m);
    // The nearest ancestor that is itself in the skin's list, or -1 for a root joint; nodes in
    // between that are not joints get no skeleton entry.
    auto jointParent = [&](int node) {
        for (int p = parent[size_t(node)]; p != -1; p = parent[size_t(p)])
            if (slot.count(p)) return p;
        return -1;
    };
    // Parents first: each joint after the chain of joint ancestors it needs.
    std::vector<bool> placed(s.joints.size(), false);
    // Holds skin-list indices in output order. For a list B, C, A where A is the parent of B and B
    // of C, B pulls in A first, then C follows: order is 2, 0, 1 and skinToJoint becomes 1, 2, 0.
    std::vector<int> order;
    for (size_t i = 0; i < s.joints.size(); ++i) {
        std::vector<size_t> chain;
        for (int node = s.joints[i]; node != -1; node = jointParent(node)) {
            const size_t k = slot[node];
            // A placed joint already has its joint ancestors placed, so the climb can stop here.
            if (placed[k]) break;
            chain.push_back(k);
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            placed[*it] = true;
            order.push_back(int(*it));
        }
    }
    skinToJoint.assign(s.joints.size(), -1);
    for (size_t j = 0; j < order.size(); ++j) skinToJoint[size_t(order[j])] = int32_t(j);
    for (size_t j = 0; j < order.size(); ++j) {
        const size_t k = size_t(order[j]);
        const int node = s.joints[k];
        const int p = jointParent(node);
        jointNodes.push_back(node);
        out.jointNames.push_back(m.nodes[size_t(node)].name);
        // skinToJoint must be complete before this loop. The parent's index is always lower than
        // j.
        out.parents.push_back(p == -1 ? -1 : skinToJoint[slot[p]]);
        Trs rest = RestOf(m.nodes[size_t(node)]);
        if (p == -1) {
            const Mat4 above = AncestorsOf(m, parent, node);
            if (!IsIdentity(above)) rest = Decompose(Mul(above, Compose(rest)));
        }
        out.restTranslations.push_back(SkinMirrorT(rest.t));
        out.restRotations.push_back(SkinMirrorQ(rest.q));
        out.restScales.push_back(Scale(rest.s));
        ImportedMatrix ib;
        if (!inverse.empty())
            for (int c = 0; c < 4; ++c)
                for (int r = 0; r < 4; ++r) {
                    // Matrices are stored in skin-list order, hence k and not j. The z mirror on
                    // both sides flips an element when exactly one of its row and column is 2: the
                    // z translation changes sign, the z diagonal does not.
                    const float v = inverse[16 * k + size_t(c * 4 + r)];
                    ib.m[c * 4 + r] = (r == 2) != (c == 2) ? -v : v;
                }
        out.inverseBindMatrices.push_back(ib);
    }
    return true;
}

// jointNodes must hold valid node indices, as ReadSkeleton returns them. Clips are appended, one
// per animation, with keys grouped by joint: frame f of joint j is at j * frameCount + f.
void SampleClips(const tinygltf::Model& m, const std::vector<int>& jointNodes, const AnimImportSettings& settings,
                 std::vector<ImportedClip>& clips) {
    // A rate outside 1 to 240, or NaN, falls back to 30.
    const float r = (settings.resampleHz >= 1.0f && settings.resampleHz <= 240.0f) ? settings.resampleHz : 30.0f;
    const std::vector<int> parent = ParentsOf(m);
    std::unordered_map<int, size_t> joint;
    for (size_t j = 0; j < jointNodes.size(); ++j) joint.emplace(jointNodes[j], j);
    for (const tinygltf::Animation& anim : m.animations) {
        struct Tracks {
            Track t, q, s;
            bool hasT = false, hasQ = false, hasS = false;
        };
        std::vector<Tracks> tracks(jointNodes.size());
        // The time range covers only channels that drive a joint and could be read. Starting
        // inverted shows when there were none.
        double first = INFINITY, last = -INFINITY;
        for (const tinygltf::AnimationChannel& ch : anim.channels) {
            const auto hit = joint.find(ch.target_node);
            if (hit == joint.end() || !SkinBounded(ch.sampler, anim.samplers.size())) continue;
            Tracks& k = tracks[hit->second];
            const auto& sampler = anim.samplers[size_t(ch.sampler)];
            Track* into = nullptr;
            bool* has = nullptr;
            int comps = 3;
            if (ch.target_path == "translation") into = &k.t, has = &k.hasT;
            else if (ch.target_path == "rotation") into = &k.q, has = &k.hasQ, comps = 4;
            else if (ch.target_path == "scale") into = &k.s, has = &k.hasS;
            if (!into || !ReadTrack(m, sampler, comps, *into)) continue;
            *has = true;
            first = std::min(first, double(into->times.front()));
            last = std::max(last, double(into->times.back()));
        }
        ImportedClip clip;
        clip.name = clip.takeName = anim.name;
        // With no usable channel the range collapses to zero, and the clip holds the rest pose.
        if (!(first <= last)) first = last = 0;
        clip.takeDuration = last - first > 0 ? float(last - first) : 0.0f;
        clip.takeSampleRate = clip.sampleRate = r;
        // Both ends get a frame: keys from 0.5 to 2.5 s at 30 Hz last 2 s and give 61 frames. A
        // take of no length gets 2 equal frames.
        clip.takeFrameCount = clip.takeDuration > 0 ? int32_t(std::llround(double(clip.takeDuration) * r)) + 1 : 2;
        clip.frameCount = uint32_t(clip.takeFrameCount);
        clip.duration = clip.takeDuration;
        // Must come after the take's length and rate are set and before keys are sized: frameCount
        // is read again below, and the returned frame offsets the sampling.
        const uint32_t firstFrame = FbxLoader::CutToClipEntry(settings, r, clip);
        const size_t keys = size_t(clip.frameCount) * jointNodes.size();
        clip.translations.reserve(keys);
        clip.rotations.reserve(keys);
        clip.scales.reserve(keys);
        for (size_t j = 0; j < jointNodes.size(); ++j) {
            const int node = jointNodes[j];
            const Trs rest = RestOf(m.nodes[size_t(node)]);
            bool root = true;
            // A joint counts as a root when no ancestor at any height is a joint, which matches
            // ReadSkeleton's parent of -1.
            for (int p = parent[size_t(node)]; p != -1 && root; p = parent[size_t(p)]) root = !joint.count(p);
            const Mat4 above = root ? AncestorsOf(m, parent, node) : Mat4{};
            const bool moved = !IsIdentity(above);
            const Tracks& k = tracks[j];
            for (uint32_t f = 0; f < clip.frameCount; ++f) {
                // Frames count from the first key time, not from zero. The clamp handles rounding:
                // 1.02 s at 30 Hz gives 32 frames, whose last would fall at 1.033 s and is held at
                // 1.02.
                const double at = first + std::min(double(clip.takeDuration), double(f + firstFrame) / r);
                // Starting from rest keeps the node's own value for any part without a track.
                Trs pose = rest;
                if (k.hasT) Sample(k.t, at, pose.t);
                if (k.hasQ) Sample(k.q, at, pose.q);
                if (k.hasS) Sample(k.s, at, pose.s);
                // The same folding as for the rest pose in ReadSkeleton, so that a root joint's
                // keys and rest share one space. It must follow the sampling, since tracks are
                // local to the node.
                if (moved) pose = Decompose(Mul(above, Compose(pose)));
                clip.translations.push_back(SkinMirrorT(pose.t));
                clip.rotations.push_back(SkinMirrorQ(pose.q));
                clip.scales.push_back(Scale(pose.s));
            }
        }
        clips.push_back(std::move(clip));
    }
}

}  // namespace Oskeldar::Quorvane::Import::GltfSkin
