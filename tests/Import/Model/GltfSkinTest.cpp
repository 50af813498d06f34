// A skinned, animated glTF (embedded base64 buffer) through the mesh import pipeline, read
// beside it by assimp's own glTF importer: joint for joint (names, parents, rest poses,
// inverse bind matrices), weight for weight at every vertex, and the sampled clips against
// assimp's keys at the key times; the model's sidecar settings are read from its path.
#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "Import/Model/MeshImport.h"
#include "Support/EngineTestSupport.h"
#include "Ui/Media/Model/GltfBuilder.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Import;

namespace {

struct GltfSkinVertex {
    float p[3];
    uint16_t joints[4];  // into the skin's list: 0 Toe, 1 Hip, 2 Knee
    float weights[4];
};

const GltfSkinVertex kVertices[] = {
    {{0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}},
    {{1, 0.5f, 0.25f}, {1, 2, 0, 0}, {0.75f, 0.25f, 0, 0}},
    {{1, 1.5f, -0.5f}, {2, 1, 0, 0}, {0.5f, 0.5f, 0, 0}},
    {{0, 2.2f, 0.5f}, {0, 2, 1, 0}, {0.6f, 0.3f, 0.1f, 0}},
    {{-1, 2.5f, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}},
};

// Hip -> Knee -> Toe under the scene root (or under an "Armature" node turned about Y and
// moved, which is no joint), listed child first in the skin; the Body node's own offset is
// ignored for a skinned mesh. "Kick" bends the knee about X through 45 to 90 degrees
// (linear) and steps the hip up at 0.5 s; "Idle" grows the toe over 2 s.
std::string LegGltf(bool armature = false) {
    GltfTest::GltfBuilder g;
    std::vector<float> positions, weights;
    std::vector<uint16_t> joints;
    for (const GltfSkinVertex& v : kVertices) {
        positions.insert(positions.end(), v.p, v.p + 3);
        joints.insert(joints.end(), v.joints, v.joints + 4);
        weights.insert(weights.end(), v.weights, v.weights + 4);
    }
    const int pos = g.Floats(positions, "VEC3");
    const int idx = g.Indices({0, 1, 2, 0, 2, 3, 0, 3, 4});
    const int jnt = g.Accessor(g.View(joints.data(), 2 * joints.size()), 5123, std::size(kVertices), "VEC4");
    const int wgt = g.Floats(weights, "VEC4");
    // Each joint's bind is a translation (Hip at (0, 0.5, 0.25), then one unit up each).
    const std::vector<float> ibm = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -2.5f, -0.25f, 1,
                                    1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -0.5f, -0.25f, 1,
                                    1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1.5f, -0.25f, 1};
    const int inv = g.Accessor(g.View(ibm.data(), 4 * ibm.size()), 5126, 3, "MAT4");
    const float h = float(std::sqrt(0.5)), s45 = float(std::sin(M_PI / 8)), c45 = float(std::cos(M_PI / 8));
    const int kickTimes = g.Floats({0, 0.5f, 1}, "SCALAR");
    const int bends = g.Floats({0, 0, 0, 1, s45, 0, 0, c45, h, 0, 0, h}, "VEC4");
    const int stepTimes = g.Floats({0, 0.5f}, "SCALAR");
    const int steps = g.Floats({0, 0.5f, 0.25f, 0, 0.7f, 0.25f}, "VEC3");
    const int idleTimes = g.Floats({0, 2}, "SCALAR");
    const int grows = g.Floats({1, 1, 1, 2, 2, 2}, "VEC3");
    g.Meshes.push_back("{\"name\":\"Leg\",\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
                       ",\"JOINTS_0\":" + std::to_string(jnt) + ",\"WEIGHTS_0\":" + std::to_string(wgt) +
                       "},\"indices\":" + std::to_string(idx) + "}]}");
    g.Node("\"name\":\"Body\",\"mesh\":0,\"skin\":0,\"translation\":[5,0,0]");
    g.Node("\"name\":\"Hip\",\"children\":[2],\"translation\":[0,0.5,0.25]");
    g.Node("\"name\":\"Knee\",\"children\":[3],\"translation\":[0,1,0]");
    g.Node("\"name\":\"Toe\",\"translation\":[0,1,0]");
    if (armature) g.Node("\"name\":\"Armature\",\"children\":[1],\"rotation\":[0,0.7071068,0,0.7071068],"
                         "\"translation\":[0.5,0,0]");
    g.Scenes.push_back(armature ? "{\"nodes\":[0,4]}" : "{\"nodes\":[0,1]}");
    g.TopExtra = "\"skins\":[{\"joints\":[3,1,2],\"inverseBindMatrices\":" + std::to_string(inv) + "}],";
    auto sampler = [](int in, int out, const char* how) {
        return "{\"input\":" + std::to_string(in) + ",\"output\":" + std::to_string(out) + ",\"interpolation\":\"" +
               how + "\"}";
    };
    g.Animations.push_back("{\"name\":\"Kick\",\"samplers\":[" + sampler(kickTimes, bends, "LINEAR") + "," +
                           sampler(stepTimes, steps, "STEP") +
                           "],\"channels\":[{\"sampler\":0,\"target\":{\"node\":2,\"path\":\"rotation\"}},"
                           "{\"sampler\":1,\"target\":{\"node\":1,\"path\":\"translation\"}}]}");
    g.Animations.push_back("{\"name\":\"Idle\",\"samplers\":[" + sampler(idleTimes, grows, "LINEAR") +
                           "],\"channels\":[{\"sampler\":0,\"target\":{\"node\":3,\"path\":\"scale\"}}]}");
    return g.Json(false);
}

struct Imported {
    std::vector<float> positions, uvs, normals, colours;
    std::vector<uint32_t> indices;
    ImportedSkeleton skeleton;
    std::vector<ImportedClip> clips;
    MeshImportSkin skin;
    bool skinned = false;
    bool ok = false;
};

// The pipeline with its settings read from the model's sidecar.
Imported ThroughThePipeline(const std::string& path) {
    Imported m;
    m.ok = MeshImport::ImportForBake(path.c_str(), m.positions, m.indices, m.uvs, m.normals, &m.colours, m.skeleton,
                                     m.clips, m.skin, m.skinned, 0, nullptr, nullptr);
    return m;
}

int JointNamed(const ImportedSkeleton& s, const std::string& name) {
    for (size_t j = 0; j < s.jointNames.size(); ++j)
        if (s.jointNames[j] == name) return int(j);
    return -1;
}

// q and -q are one rotation.
double QuatDistance(const ImportedQuat& a, const aiQuaternion& b) {
    const double dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    return 1.0 - std::fabs(dot);
}

struct GltfSkinPose {
    aiVector3D t, s;
    aiQuaternion q;
};

// A joint's pose in the model's space from assimp's node tree, with any of its parts
// replaced by a key: a root joint's local transform goes under its ancestors' (no joints).
GltfSkinPose PoseOf(const aiNode* node, const ImportedSkeleton& sk, const aiVector3D* t = nullptr,
            const aiQuaternion* q = nullptr, const aiVector3D* s = nullptr) {
    GltfSkinPose rest;
    node->mTransformation.Decompose(rest.s, rest.q, rest.t);
    aiMatrix4x4 local(s ? *s : rest.s, q ? *q : rest.q, t ? *t : rest.t);
    if (!node->mParent || JointNamed(sk, node->mParent->mName.C_Str()) < 0)
        for (const aiNode* p = node->mParent; p; p = p->mParent) local = p->mTransformation * local;
    GltfSkinPose out;
    local.Decompose(out.s, out.q, out.t);
    return out;
}

class GltfSkin : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        QvTest::WriteWhole("leg.gltf", LegGltf());
        QvTest::WriteWhole("armature.gltf", LegGltf(true));
    }
};

// The pipeline's reading of the file against assimp's scene of it.
void CompareWithAssimp(const char* path, const aiScene& scene) {
    const aiScene* peer_ = &scene;
    Imported m;
    const std::string log = QvTest::CaptureLog([&] { m = ThroughThePipeline(path); });
    ASSERT_TRUE(m.ok) << log;
    ASSERT_TRUE(m.skinned) << log;
    const aiMesh& mesh = *peer_->mMeshes[0];
    const ImportedSkeleton& sk = m.skeleton;
    ASSERT_EQ(sk.jointNames.size(), size_t(mesh.mNumBones));

    // Joints: parents first, each parent the bone above it in assimp's node tree; rest pose
    // and inverse bind mirrored across Z.
    for (size_t j = 0; j < sk.jointNames.size(); ++j) {
        SCOPED_TRACE(sk.jointNames[j]);
        const aiNode* node = peer_->mRootNode->FindNode(sk.jointNames[j].c_str());
        ASSERT_NE(node, nullptr);
        const aiBone* bone = nullptr;
        for (unsigned b = 0; b < mesh.mNumBones; ++b)
            if (sk.jointNames[j] == mesh.mBones[b]->mName.C_Str()) bone = mesh.mBones[b];
        ASSERT_NE(bone, nullptr);
        EXPECT_LT(sk.parents[j], int32_t(j));
        const int want = node->mParent ? JointNamed(sk, node->mParent->mName.C_Str()) : -1;
        EXPECT_EQ(sk.parents[j], want);
        const GltfSkinPose rest = PoseOf(node, sk);
        EXPECT_NEAR(sk.restTranslations[j].x, rest.t.x, 1e-5);
        EXPECT_NEAR(sk.restTranslations[j].y, rest.t.y, 1e-5);
        EXPECT_NEAR(sk.restTranslations[j].z, -rest.t.z, 1e-5);
        EXPECT_LT(QuatDistance(sk.restRotations[j], aiQuaternion(rest.q.w, -rest.q.x, -rest.q.y, rest.q.z)), 1e-6);
        EXPECT_NEAR(sk.restScales[j].y, rest.s.y, 1e-5);
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) {
                const float v = bone->mOffsetMatrix[r][c];
                EXPECT_NEAR(sk.inverseBindMatrices[j].m[c * 4 + r], (r == 2) != (c == 2) ? -v : v, 1e-6)
                    << "row " << r << " column " << c;
            }
    }
    EXPECT_EQ(sk.parents[size_t(JointNamed(sk, "Hip"))], -1);

    // Weights: every vertex, by position (mirrored), against the bones that name it.
    const size_t n = m.positions.size() / 3;
    ASSERT_EQ(n, size_t(mesh.mNumVertices));
    ASSERT_EQ(m.skin.jointIndices.size(), 4 * n);
    for (size_t v = 0; v < n; ++v) {
        SCOPED_TRACE(v);
        unsigned peer = mesh.mNumVertices;
        for (unsigned i = 0; i < mesh.mNumVertices; ++i) {
            const aiVector3D& p = mesh.mVertices[i];
            if (std::fabs(p.x - m.positions[3 * v]) < 1e-6 && std::fabs(p.y - m.positions[3 * v + 1]) < 1e-6 &&
                std::fabs(-p.z - m.positions[3 * v + 2]) < 1e-6)
                peer = i;
        }
        ASSERT_LT(peer, mesh.mNumVertices);
        std::map<std::string, double> ours, theirs;
        for (int k = 0; k < 4; ++k)
            if (m.skin.jointWeights[4 * v + size_t(k)] > 0)
                ours[sk.jointNames[m.skin.jointIndices[4 * v + size_t(k)]]] += m.skin.jointWeights[4 * v + size_t(k)];
        for (unsigned b = 0; b < mesh.mNumBones; ++b)
            for (unsigned k = 0; k < mesh.mBones[b]->mNumWeights; ++k)
                if (mesh.mBones[b]->mWeights[k].mVertexId == peer && mesh.mBones[b]->mWeights[k].mWeight > 0)
                    theirs[mesh.mBones[b]->mName.C_Str()] += mesh.mBones[b]->mWeights[k].mWeight;
        ASSERT_EQ(ours.size(), theirs.size());
        for (const auto& [name, weight] : theirs) EXPECT_NEAR(ours[name], weight, 1e-6) << name;
    }

    // Clips: one per animation in order, sampled at 30 Hz; at each of assimp's key times
    // the frame holds assimp's key (mirrored). Root motion is stripped by default, so the
    // hip's translations are the first frame's throughout.
    ASSERT_EQ(m.clips.size(), size_t(peer_->mNumAnimations));
    for (size_t c = 0; c < m.clips.size(); ++c) {
        const aiAnimation& anim = *peer_->mAnimations[c];
        const ImportedClip& clip = m.clips[c];
        SCOPED_TRACE(clip.name);
        EXPECT_EQ(clip.name, anim.mName.C_Str());
        const double ticks = anim.mTicksPerSecond > 0 ? anim.mTicksPerSecond : 1.0;
        EXPECT_NEAR(clip.takeDuration, anim.mDuration / ticks, 1e-4);
        EXPECT_EQ(clip.frameCount, uint32_t(std::llround(anim.mDuration / ticks * 30)) + 1);
        ASSERT_EQ(clip.translations.size(), size_t(clip.frameCount) * sk.jointNames.size());
        int compared = 0;
        for (unsigned ch = 0; ch < anim.mNumChannels; ++ch) {
            const aiNodeAnim& a = *anim.mChannels[ch];
            const int j = JointNamed(sk, a.mNodeName.C_Str());
            ASSERT_GE(j, 0) << a.mNodeName.C_Str();
            const aiNode* node = peer_->mRootNode->FindNode(a.mNodeName);
            ASSERT_NE(node, nullptr);
            auto frameAt = [&](double time) {
                const double f = time / ticks * 30.0;
                return std::fabs(f - std::round(f)) < 1e-3 ? long(std::lround(f)) : -1L;
            };
            const bool root = sk.parents[size_t(j)] < 0;
            for (unsigned k = 0; k < a.mNumPositionKeys; ++k) {
                const long f = frameAt(a.mPositionKeys[k].mTime);
                if (f < 0) continue;
                const aiVector3D want = PoseOf(node, sk, &a.mPositionKeys[root ? 0 : k].mValue).t;
                const ImportedVec3& got = clip.translations[size_t(j) * clip.frameCount + size_t(f)];
                EXPECT_NEAR(got.x, want.x, 1e-5) << "frame " << f;
                EXPECT_NEAR(got.y, want.y, 1e-5) << "frame " << f;
                EXPECT_NEAR(got.z, -want.z, 1e-5) << "frame " << f;
                ++compared;
            }
            for (unsigned k = 0; k < a.mNumRotationKeys; ++k) {
                const long f = frameAt(a.mRotationKeys[k].mTime);
                if (f < 0) continue;
                const aiQuaternion q = PoseOf(node, sk, nullptr, &a.mRotationKeys[k].mValue).q;
                const ImportedQuat& got = clip.rotations[size_t(j) * clip.frameCount + size_t(f)];
                EXPECT_LT(QuatDistance(got, aiQuaternion(q.w, -q.x, -q.y, q.z)), 1e-5) << "frame " << f;
                ++compared;
            }
            for (unsigned k = 0; k < a.mNumScalingKeys; ++k) {
                const long f = frameAt(a.mScalingKeys[k].mTime);
                if (f < 0) continue;
                const ImportedVec3& got = clip.scales[size_t(j) * clip.frameCount + size_t(f)];
                EXPECT_NEAR(got.x, PoseOf(node, sk, nullptr, nullptr, &a.mScalingKeys[k].mValue).s.x, 1e-5)
                    << "frame " << f;
                ++compared;
            }
        }
        EXPECT_GE(compared, 2);
    }
    // Between the knee's keys at 0 and 0.5 s the rotation is interpolated: frame 7 (7/30 s)
    // has turned 7/15 of the first key step's 45 degrees.
    const ImportedClip& kick = m.clips[0];
    const ImportedQuat& q7 = kick.rotations[size_t(JointNamed(sk, "Knee")) * kick.frameCount + 7];
    const double angle = 2.0 * std::atan2(std::sqrt(q7.x * q7.x + q7.y * q7.y + q7.z * q7.z), std::fabs(q7.w));
    EXPECT_NEAR(angle, (7.0 / 30.0) / 0.5 * M_PI / 4, 1e-5);
}

// The file read both ways, with its legs under the scene root and under a turned armature.
TEST_F(GltfSkin, JointsWeightsAndKeysMatchAssimpsReading) {
    for (const char* path : {"leg.gltf", "armature.gltf"}) {
        SCOPED_TRACE(path);
        Assimp::Importer importer;
        const aiScene* peer = importer.ReadFile(path, 0);
        ASSERT_NE(peer, nullptr) << importer.GetErrorString();
        ASSERT_EQ(peer->mNumMeshes, 1u);
        ASSERT_TRUE(peer->mMeshes[0]->HasBones());
        CompareWithAssimp(path, *peer);
    }
}

// The sidecar beside the model sets the rate, cuts "Kick" to frames 2 to 8 and keeps root
// motion; without a sidecar nothing is printed about one.
TEST_F(GltfSkin, TheSidecarsAnimationSettingsAreReadFromTheModelsPath) {
    QvTest::WriteWhole("leg.gltf.mt", "animImport:\n  -resampleHz,10\n  -rootMotion,keep\n  -clip,Kick,2,8\n");
    Imported m;
    const std::string log = QvTest::CaptureLog([&] { m = ThroughThePipeline("leg.gltf"); });
    ASSERT_TRUE(m.ok && m.skinned) << log;
    EXPECT_EQ(log.find("animImport:"), std::string::npos) << log;
    ASSERT_EQ(m.clips.size(), 2u);
    const ImportedClip& kick = m.clips[0];
    EXPECT_EQ(kick.sampleRate, 10.0f);
    EXPECT_EQ(kick.frameCount, 7u);
    EXPECT_NEAR(kick.duration, 0.6f, 1e-6);
    EXPECT_EQ(kick.takeFrameCount, 11);
    EXPECT_EQ(m.clips[1].frameCount, 21u);
    // Kept root motion: the hip steps up at 0.5 s, the cut's fourth frame (frame 5).
    const size_t hip = size_t(JointNamed(m.skeleton, "Hip"));
    for (uint32_t f = 0; f < kick.frameCount; ++f)
        EXPECT_NEAR(kick.translations[hip * kick.frameCount + f].y, f + 2 < 5 ? 0.5f : 0.7f, 1e-6) << f;

    std::remove("leg.gltf.mt");
    testing::internal::CaptureStderr();
    const Imported plain = ThroughThePipeline("leg.gltf");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Failed to open file"), std::string::npos) << err;
    ASSERT_EQ(plain.clips.size(), 2u);
    EXPECT_EQ(plain.clips[0].frameCount, 31u);
    for (uint32_t f = 0; f < plain.clips[0].frameCount; ++f)
        EXPECT_NEAR(plain.clips[0].translations[hip * plain.clips[0].frameCount + f].y, 0.5f, 1e-6) << f;
}

// A glTF without a skin still loads as static geometry with no joints.
TEST_F(GltfSkin, AModelWithoutASkinHasNoSkeleton) {
    GltfTest::GltfBuilder g;
    g.TriangleMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    g.Node("\"mesh\":0");
    QvTest::WriteWhole("flat.gltf", g.Json(false));
    Imported m;
    const std::string log = QvTest::CaptureLog([&] { m = ThroughThePipeline("flat.gltf"); });
    ASSERT_TRUE(m.ok) << log;
    EXPECT_FALSE(m.skinned);
    EXPECT_TRUE(m.skeleton.jointNames.empty());
    EXPECT_TRUE(m.clips.empty());
}

}  // namespace
