// The skinned half of the FBX loader: joints from the nodes that the meshes' bones name, the
// rest pose and inverse bind matrices mirrored across Z like the positions, four renormalised
// influences per corner, and every take resampled at a fixed rate.
#include <assimp/anim.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "Host/Log.h"
#include "Import/Model/FbxLoader.h"

namespace Oskeldar::Quorvane::Import {

namespace {

// ReadSkinWeights stores a joint number in one byte, so 256 joints give the numbers 0 to 255. One
// more joint would wrap round to 0 there, which is why ReadSkin refuses the load first.
constexpr size_t kMaxJoints = 256;

// Searches depth-first, testing a node before its children, so when several nodes place the same
// mesh the earliest in tree order wins. A branch nested deeper than 4096 levels counts as having
// no hit, which bounds the recursion.
const aiNode* FirstInstancing(const aiNode* node, unsigned mesh, int depth) {
    if (!node || depth > 4096) return nullptr;
    for (unsigned i = 0; i < node->mNumMeshes; ++i)
        if (node->mMeshes[i] == mesh) return node;
    for (unsigned i = 0; i < node->mNumChildren; ++i)
        if (const aiNode* hit = FirstInstancing(node->mChildren[i], mesh, depth + 1)) return hit;
    return nullptr;
}

// The mesh index is kept beside the bone because an offset matrix is relative to the space of its
// own mesh. The bone pointer is borrowed from the scene.
struct FirstBone {
    const aiBone* bone = nullptr;
    unsigned mesh = 0;
};

// Reflection across Z negates only the z component, and `factor` rescales the length: (1, 2, 3) at
// factor 1 becomes (1, 2, -3).
ImportedVec3 MirrorT(const aiVector3D& t, float factor) { return {t.x * factor, t.y * factor, -t.z * factor}; }
// The same reflection applied to a rotation: a turn about Z is unchanged, while turns about X or Y
// reverse direction. It has to stay paired with MirrorT, or joints would turn the wrong way in the
// mirrored space.
ImportedQuat MirrorQ(const aiQuaternion& q) { return {-q.x, -q.y, q.z, q.w}; }

bool Finite(const aiVector3D& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool Finite(const aiQuaternion& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// Keys with a finite time and value, each later than the one kept before it, so the list
// ascends for the search below.
template <class Key>
std::vector<Key> UsableKeys(const Key* keys, unsigned count) {
    // Key times 0, 5, 5, 3, 8 leave 0, 5, 8: of two keys at one time the first stays, and a key
    // that steps back is dropped. A null array gives an empty list, which SampleClips takes as a
    // component that is not animated.
    std::vector<Key> out;
    if (!keys) return out;
    for (unsigned i = 0; i < count; ++i)
        if (std::isfinite(keys[i].mTime) && Finite(keys[i].mValue) && (out.empty() || keys[i].mTime > out.back().mTime))
            out.push_back(keys[i]);
    return out;
}

// The pair of keys around `time` and the blend weight; the first and last keys hold outside.
template <class Key>
void Bracket(const std::vector<Key>& keys, double time, size_t& a, size_t& b, float& w) {
    // These values already answer a single key and any time up to the first key. The callers index
    // keys[a] straight away, so the list must not be empty.
    a = b = 0;
    w = 0;
    if (keys.size() < 2 || time <= keys.front().mTime) return;
    if (time >= keys.back().mTime) {
        a = b = keys.size() - 1;
        return;
    }
    // The first key at or after `time`, past the first.
    b = size_t(std::lower_bound(keys.begin() + 1, keys.end(), time,
                                [](const Key& k, double t) { return k.mTime < t; }) -
               keys.begin());
    if (b >= keys.size()) b = keys.size() - 1;
    // The search began at the second key, so b is at least 1 and this cannot underflow. With keys
    // at 0, 10 and 20 and time 15, b is 2, a is 1 and the weight is 5 / 10 = 0.5.
    a = b - 1;
    const double span = keys[b].mTime - keys[a].mTime;
    w = span > 0 ? float((time - keys[a].mTime) / span) : 0.0f;
}

// Needs at least one key. SampleClips uses the rest value for an empty list instead of calling
// this, and the same holds for Slerp.
aiVector3D Lerp(const std::vector<aiVectorKey>& keys, double time) {
    size_t a, b;
    float w;
    Bracket(keys, time, a, b, w);
    return keys[a].mValue + (keys[b].mValue - keys[a].mValue) * w;
}

aiQuaternion Slerp(const std::vector<aiQuatKey>& keys, double time) {
    size_t a, b;
    float w;
    Bracket(keys, time, a, b, w);
    aiQuaternion q;
    aiQuaternion::Interpolate(q, keys[a].mValue, keys[b].mValue, w);
    // File keys need not have unit length, so the blended result is normalised before it is used
    // as a rotation.
    return q.Normalize();
}

// One joint's filtered keys within one take. Each list stands alone: an empty one leaves that
// component at the node's rest value while the others still animate.
struct Channel {
    std::vector<aiVectorKey> positions, scales;
    std::vector<aiQuatKey> rotations;
};

}  // namespace

// Appends in depth-first order, so a parent joint always gets a lower number than the joints below
// it. Nodes that no bone names are passed through: in Hips > Helper > Leg with Helper unnamed,
// Leg's parent becomes Hips.
void FbxLoader::CollectJoints(const aiNode* node, int32_t parent, const std::unordered_set<std::string>& boneNames,
                              std::vector<const aiNode*>& joints, std::vector<int32_t>& parents) {
    // An explicit stack: a hostile file may nest nodes deeply.
    struct Visit {
        const aiNode* node;
        int32_t parent;
    };
    std::vector<Visit> stack{{node, parent}};
    while (!stack.empty()) {
        const Visit v = stack.back();
        stack.pop_back();
        if (!v.node) continue;
        int32_t below = v.parent;
        // The match is by name alone, so two nodes that share a bone's name both become joints.
        if (boneNames.count(v.node->mName.C_Str())) {
            // The number is taken before the push, so it is this joint's own index and becomes the
            // parent of the joints below it.
            below = int32_t(joints.size());
            joints.push_back(v.node);
            parents.push_back(v.parent);
        }
        // Children go on in reverse so that the first child is popped first, which keeps joint
        // numbers in document order.
        for (unsigned i = v.node->mNumChildren; i-- > 0;) stack.push_back({v.node->mChildren[i], below});
    }
}

// Builds the joint list, rest pose and inverse bind matrices. Both failure checks come before the
// skeleton is cleared, so a false result leaves the caller's skeleton as it was, although `joints`
// may already be filled.
bool FbxLoader::ReadSkin(const aiScene& scene, const std::string& path, float factor, ImportedSkeleton& skeleton,
                         std::vector<const aiNode*>& joints, JointMap& nodeToJoint) {
    std::unordered_set<std::string> boneNames;
    std::unordered_map<std::string, FirstBone> firstBone;
    for (unsigned mi = 0; mi < scene.mNumMeshes; ++mi) {
        const aiMesh* mesh = scene.mMeshes[mi];
        if (!mesh || !mesh->mBones) continue;
        for (unsigned b = 0; b < mesh->mNumBones; ++b) {
            if (!mesh->mBones[b]) continue;
            const std::string name = mesh->mBones[b]->mName.C_Str();
            boneNames.insert(name);
            // emplace keeps the first entry, so when several meshes share a bone name, the first
            // mesh that has it supplies the bind pose.
            firstBone.emplace(name, FirstBone{mesh->mBones[b], mi});
        }
    }
    std::vector<int32_t> parents;
    CollectJoints(scene.mRootNode, -1, boneNames, joints, parents);
    if (joints.empty()) {
        LogWarn("FbxLoader: '" + path + "' has skin deformers but no joint nodes.");
        return false;
    }
    if (joints.size() > kMaxJoints) {
        LogError("FbxLoader: skinned load of '" + path + "' failed: " + std::to_string(joints.size()) +
                 " joints exceeds the " + std::to_string(kMaxJoints) + "-joint GPU palette cap (uint8 blend indices).");
        return false;
    }
    skeleton.Clear();
    skeleton.parents = parents;
    // bindWorld takes joint space to world space at bind time; inverseBind takes mesh space to
    // joint space.
    std::vector<aiMatrix4x4> bindWorld(joints.size());
    std::vector<aiMatrix4x4> inverseBind(joints.size());
    for (size_t j = 0; j < joints.size(); ++j) {
        const auto hit = firstBone.find(joints[j]->mName.C_Str());
        if (hit != firstBone.end()) {
            const aiBone& bone = *hit->second.bone;
            inverseBind[j] = bone.mOffsetMatrix;
            aiMatrix4x4 offsetInverse = bone.mOffsetMatrix;
            offsetInverse.Inverse();
            // Read right to left: the inverted offset takes joint space to mesh space, then the
            // world matrix of the node that places the mesh takes that to world space.
            bindWorld[j] = FbxLoader::WorldOf(FirstInstancing(scene.mRootNode, hit->second.mesh, 0)) * offsetInverse;
        } else {
            bindWorld[j] = FbxLoader::WorldOf(joints[j]);
            inverseBind[j] = bindWorld[j];
            inverseBind[j].Inverse();
        }
    }
    for (size_t j = 0; j < joints.size(); ++j) {
        nodeToJoint.emplace(joints[j], int32_t(j));
        skeleton.jointNames.push_back(joints[j]->mName.C_Str());
        // A root joint keeps its full world matrix, so transforms of non-joint nodes above it are
        // folded into its rest pose. Other joints are made relative to their parent joint, which
        // need not be their direct parent node.
        aiMatrix4x4 local = bindWorld[j];
        if (parents[j] >= 0) {
            aiMatrix4x4 parentInverse = bindWorld[size_t(parents[j])];
            parentInverse.Inverse();
            local = parentInverse * bindWorld[j];
        }
        aiVector3D t, s;
        aiQuaternion q;
        // Decompose fills scale, rotation and translation in that order. The mirror is applied to
        // the separate parts afterwards, and scale needs none because a diagonal matrix is
        // unchanged by it.
        local.Decompose(s, q, t);
        skeleton.restTranslations.push_back(MirrorT(t, factor));
        skeleton.restRotations.push_back(MirrorQ(q));
        skeleton.restScales.push_back({s.x, s.y, s.z});
        const aiMatrix4x4& m = inverseBind[j];
        // Assimp indexes as m[row][column], while the array below is written column by column, so
        // the translation lands in elements 12 to 14. Only those three elements take `factor`, and
        // the bottom row is written as 0, 0, 0, 1.
        ImportedMatrix out;
        // S m S with S = diag(1, 1, -1): the entries of row or column z (not both) change sign.
        const float cols[16] = {m[0][0],  m[1][0],  -m[2][0], 0, m[0][1], m[1][1], -m[2][1], 0,
                                -m[0][2], -m[1][2], m[2][2],  0, m[0][3] * factor, m[1][3] * factor,
                                -m[2][3] * factor, 1};
        std::copy(cols, cols + 16, out.m);
        skeleton.inverseBindMatrices.push_back(out);
    }
    return true;
}

// Writes four joint bytes and four weights per corner, parallel to `corners`. A corner without
// usable influences gets joint 0 at weight 1, so that it still follows some joint.
void FbxLoader::ReadSkinWeights(const aiScene& scene, const std::string& path, const std::vector<SkinCorner>& corners,
                                const JointMap& nodeToJoint, std::vector<uint8_t>& jointBytes,
                                std::vector<float>& weights) {
    jointBytes.assign(4 * corners.size(), 0);
    weights.assign(4 * corners.size(), 0.0f);
    std::unordered_map<std::string, int32_t> jointByName;
    for (const auto& [node, joint] : nodeToJoint) {
        auto [it, fresh] = jointByName.emplace(node->mName.C_Str(), joint);
        // Joints that share a name resolve to the lowest number, so the result does not depend on
        // the order in which the map is walked.
        if (!fresh && joint < it->second) it->second = joint;
    }
    // Per mesh, built on first use: every vertex's (joint, weight) pairs in bone order, as
    // offsets into one list.
    struct Influences {
        bool built = false;
        // Vertex v owns pairs[first[v]] up to, but not including, pairs[first[v + 1]], so this
        // holds one entry more than there are vertices.
        std::vector<uint32_t> first;
        std::vector<std::pair<int32_t, float>> pairs;
    };
    std::vector<Influences> byMesh(scene.mNumMeshes);
    bool warned = false;
    for (size_t v = 0; v < corners.size(); ++v) {
        const SkinCorner& c = corners[v];
        const aiMesh* mesh = c.mesh < scene.mNumMeshes ? scene.mMeshes[c.mesh] : nullptr;
        if (!mesh || mesh->mNumBones == 0 || !mesh->mBones) {
            // The joint byte is already 0 from the assign above, so setting the weight is enough
            // to bind the vertex to joint 0.
            weights[4 * v] = 1.0f;
            if (!warned)
                LogWarn("FbxLoader: '" + path + "' mixes unskinned meshes into a skinned load -- "
                        "binding their vertices rigidly to joint 0.");
            warned = true;
            continue;
        }
        Influences& inf = byMesh[c.mesh];
        if (!inf.built) {
            inf.built = true;
            // Counts are stored one place up, so that the running sum turns them into start
            // offsets. Three vertices with 2, 0 and 1 influences give {0, 2, 0, 1}, then {0, 2, 2,
            // 3}.
            std::vector<uint32_t> count(mesh->mNumVertices + 1, 0);
            // Both passes go through this one walk and its filters, so the fill writes exactly as
            // many pairs as were counted. Bones without a joint are passed on as -1 and dropped
            // when the influences are read.
            auto each = [&](auto&& visit) {
                for (unsigned b = 0; b < mesh->mNumBones; ++b) {
                    const aiBone* bone = mesh->mBones[b];
                    if (!bone || !bone->mWeights) continue;
                    const auto hit = jointByName.find(bone->mName.C_Str());
                    const int32_t joint = hit == jointByName.end() ? -1 : hit->second;
                    for (unsigned k = 0; k < bone->mNumWeights; ++k)
                        if (bone->mWeights[k].mVertexId < mesh->mNumVertices)
                            visit(bone->mWeights[k].mVertexId, joint, bone->mWeights[k].mWeight);
                }
            };
            each([&](unsigned vid, int32_t, float) { ++count[vid + 1]; });
            for (size_t i = 1; i < count.size(); ++i) count[i] += count[i - 1];
            // Copied before the second pass, because that pass advances `count` as its write
            // cursor.
            inf.first = count;
            inf.pairs.resize(count.back());
            each([&](unsigned vid, int32_t joint, float w) { inf.pairs[count[vid]++] = {joint, w}; });
        }
        size_t taken = 0;
        float sum = 0;
        // A corner whose vertex lies beyond the mesh skips the loop and falls through to joint 0.
        // With 3 vertices `first` has 4 entries, so vertex 2 passes and vertex 3 does not.
        if (c.vertex + 1 < inf.first.size())
            for (uint32_t k = inf.first[c.vertex]; k < inf.first[c.vertex + 1] && taken < 4; ++k) {
                const auto [joint, w] = inf.pairs[k];
                if (joint < 0 || !std::isfinite(w)) continue;
                jointBytes[4 * v + taken] = uint8_t(joint & 0xFF);
                weights[4 * v + taken] = w;
                sum += w;
                ++taken;
            }
        if (sum > 0) {
            // Weights 0.6 and 0.2 sum to 0.8 and become 0.75 and 0.25.
            for (size_t k = 0; k < taken; ++k) weights[4 * v + k] *= 1.0f / sum;
        } else {
            jointBytes[4 * v] = 0;
            weights[4 * v] = 1.0f;
        }
    }
}

// Appends one clip per take. Keys are stored joint by joint, so frame k of joint j sits at j *
// frameCount + k; StripRootMotion indexes by the same layout.
void FbxLoader::SampleClips(const aiScene& scene, const std::vector<const aiNode*>& joints, float factor,
                            std::vector<ImportedClip>& clips, const AnimImportSettings* settings) {
    const AnimImportSettings defaults;
    const AnimImportSettings& set = settings ? *settings : defaults;
    // A rate outside 1 to 240, or NaN, falls back to 30.
    const float r = (set.resampleHz >= 1.0f && set.resampleHz <= 240.0f) ? set.resampleHz : 30.0f;
    for (unsigned ai = 0; ai < scene.mNumAnimations; ++ai) {
        const aiAnimation* anim = scene.mAnimations[ai];
        if (!anim) continue;
        ImportedClip clip;
        clip.name = clip.takeName = anim->mName.C_Str();
        // Without a positive tick rate, key times are read as seconds.
        const double ticks = anim->mTicksPerSecond > 0 ? anim->mTicksPerSecond : 1.0;
        const double length = anim->mDuration / ticks;
        clip.takeDuration = std::isfinite(length) && length > 0 ? float(length) : 0.0f;
        clip.takeSampleRate = clip.sampleRate = r;
        // Both ends are sampled, so 2 seconds at 30 Hz give 61 frames. A take of no length gets
        // two frames, both at time 0.
        clip.takeFrameCount = clip.takeDuration > 0 ? int32_t(std::llround(double(clip.takeDuration) * r)) + 1 : 2;
        clip.frameCount = uint32_t(clip.takeFrameCount);
        clip.duration = clip.takeDuration;
        // Must follow the take fields, which it reads, and precede the sampling, which uses the
        // shortened frameCount. The take fields go on describing the whole take.
        const uint32_t firstFrame = CutToClipEntry(set, r, clip);
        std::unordered_map<std::string, const aiNodeAnim*> channels;
        for (unsigned c = 0; c < anim->mNumChannels; ++c)
            if (anim->mChannels && anim->mChannels[c]) channels.emplace(anim->mChannels[c]->mNodeName.C_Str(), anim->mChannels[c]);
        const size_t keys = size_t(clip.frameCount) * joints.size();
        clip.translations.reserve(keys);
        clip.rotations.reserve(keys);
        clip.scales.reserve(keys);
        for (const aiNode* joint : joints) {
            aiVector3D restT, restS;
            aiQuaternion restQ;
            // The fallback is the node's own transform, not the bind pose in the skeleton.
            joint->mTransformation.Decompose(restS, restQ, restT);
            Channel ch;
            const auto hit = channels.find(joint->mName.C_Str());
            if (hit != channels.end()) {
                ch.positions = UsableKeys(hit->second->mPositionKeys, hit->second->mNumPositionKeys);
                ch.rotations = UsableKeys(hit->second->mRotationKeys, hit->second->mNumRotationKeys);
                ch.scales = UsableKeys(hit->second->mScalingKeys, hit->second->mNumScalingKeys);
            }
            for (uint32_t k = 0; k < clip.frameCount; ++k) {
                // Time counts from the start of the take, hence the added firstFrame. The minimum
                // matters when rounding adds a frame past the end: 1.02 s at 30 Hz gives 32
                // frames, and the last would fall at 1.033 s but is held to 1.02 s.
                const double seconds = std::min(double(clip.takeDuration), double(k + firstFrame) / r);
                const double at = seconds * ticks;
                const aiVector3D t = ch.positions.empty() ? restT : Lerp(ch.positions, at);
                const aiQuaternion q = ch.rotations.empty() ? restQ : Slerp(ch.rotations, at);
                const aiVector3D s = ch.scales.empty() ? restS : Lerp(ch.scales, at);
                clip.translations.push_back(MirrorT(t, factor));
                clip.rotations.push_back(MirrorQ(q));
                clip.scales.push_back({s.x, s.y, s.z});
            }
        }
        clips.push_back(std::move(clip));
    }
}

// Narrows the clip to the range of the first entry that matches the sanitized take name, and
// returns the frame where sampling starts. Without a usable range it returns 0 and leaves the clip
// whole.
uint32_t FbxLoader::CutToClipEntry(const AnimImportSettings& settings, float rate, ImportedClip& clip) {
    const std::string sanitized = SanitizeClipName(clip.takeName);
    for (const AnimClipEntry& e : settings.clips) {
        if (e.name != sanitized) continue;
        // A range of 0 to 0 counts as not set.
        if ((e.startFrame != 0 || e.endFrame != 0) && e.startFrame < clip.frameCount) {
            const uint32_t last = std::min(e.endFrame, clip.frameCount - 1);
            // Both ends are included: frames 10 to 40 at 30 Hz leave 31 frames lasting 1 second.
            // An end past the take is pulled back to its last frame, and a range of a single frame
            // is ignored.
            if (last > e.startFrame) {
                clip.frameCount = last - e.startFrame + 1;
                clip.duration = float(last - e.startFrame) / rate;
                return e.startFrame;
            }
        }
        break;
    }
    return 0;
}

// Holds each root joint's translation at its value in the first frame; rotation and scale still
// animate. Since clips are already cut, that is the first frame of the cut range.
void FbxLoader::StripRootMotion(const AnimImportSettings& settings, const ImportedSkeleton& skeleton,
                                std::vector<ImportedClip>& clips) {
    if (settings.rootMotion == 1) return;
    for (ImportedClip& clip : clips) {
        if (clip.frameCount == 0) continue;
        for (size_t j = 0; j < skeleton.parents.size(); ++j) {
            if (skeleton.parents[j] >= 0) continue;
            // Start of joint j's run of frames in the layout written by the samplers.
            const size_t first = j * clip.frameCount;
            if (first >= clip.translations.size()) continue;
            for (size_t f = 1; f < clip.frameCount && first + f < clip.translations.size(); ++f)
                clip.translations[first + f] = clip.translations[first];
        }
    }
}

void FbxLoader::ApplyClipFlags(const AnimImportSettings& settings, std::vector<ImportedClip>& clips) {
    for (ImportedClip& clip : clips) {
        const std::string sanitized = SanitizeClipName(clip.takeName);
        for (const AnimClipEntry& e : settings.clips) {
            if (e.name != sanitized) continue;
            // An entry that carries no flag leaves the clip's own value alone.
            if (e.hasFlag) clip.clipFlag = e.flag != 0;
            break;
        }
    }
}

// Only warns; the clips stay in place and the load goes on.
void FbxLoader::CheckTakeNames(const std::string& path, const std::vector<ImportedClip>& clips) {
    std::vector<std::string> names;
    for (const ImportedClip& clip : clips) names.push_back(clip.takeName);
    const std::string twice = AssetsRepository::FirstSanitizedCollision(names);
    if (twice.empty()) return;
    LogWarn("FbxLoader: '" + path + "' has more than one take that sanitizes to '" + twice +
            "'. They will share one clips: UUID and name lookups will bind only the first -- rename the takes in the "
            "source (#183).");
}

// The model's vertices must be in place already, since VertexCount sizes the joint arrays, and
// `corners` must follow the same order. ReadSkin runs first because weights and clips both depend
// on its joint numbering.
bool FbxLoader::ReadSkinnedModel(const aiScene& scene, const std::string& path, const std::vector<SkinCorner>& corners,
                                 ImportedModel& model, const AnimImportSettings* settings) {
    constexpr float kFactor = 1.0f;
    std::vector<const aiNode*> joints;
    JointMap nodeToJoint;
    if (!ReadSkin(scene, path, kFactor, model.skeleton, joints, nodeToJoint)) return false;
    std::vector<uint8_t> bytes;
    std::vector<float> weights;
    ReadSkinWeights(scene, path, corners, nodeToJoint, bytes, weights);
    SampleClips(scene, joints, kFactor, model.clips, settings);
    const AnimImportSettings defaults;
    StripRootMotion(settings ? *settings : defaults, model.skeleton, model.clips);
    // Without settings there are no clip entries to apply, whereas the root motion step above
    // still runs on the default settings.
    if (settings) ApplyClipFlags(*settings, model.clips);
    CheckTakeNames(path, model.clips);
    const size_t n = model.VertexCount();
    model.jointIndices.assign(4 * n, 0.0f);
    model.jointWeights.assign(4 * n, 0.0f);
    // The second bound keeps the copy within the corner data when there are more vertices than
    // corners.
    for (size_t i = 0; i < 4 * n && i < bytes.size(); ++i) {
        model.jointIndices[i] = float(bytes[i]);
        model.jointWeights[i] = weights[i];
    }
    return true;
}

}  // namespace Oskeldar::Quorvane::Import
