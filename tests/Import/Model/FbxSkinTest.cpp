// The FBX loader's skinned path over files written in the three encodings: the joints that
// the skin clusters name (a Null between two of them skipped), the z-mirrored rest pose and
// inverse bind matrices, four renormalised influences per corner, every take resampled with
// the frame ranges, root motion and flags of the animation settings, the 256-joint cap and
// the take-name collision. "assimp info" is the peer on bone and take counts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "FbxTestWriter.h"
#include "Import/Model/FbxLoader.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Import;
using namespace FbxTest;

namespace {

using Mat = std::vector<double>;  // column-major 4x4

Mat Mul(const Mat& a, const Mat& b) {
    Mat m(16, 0.0);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) m[4 * c + r] += a[4 * k + r] * b[4 * c + k];
    return m;
}

// Translation then rotations about z, y and x (degrees), applied to a point x first.
Mat Pose(double tx, double ty, double tz, double rx, double ry, double rz) {
    const double d = M_PI / 180;
    const double cx = std::cos(rx * d), sx = std::sin(rx * d), cy = std::cos(ry * d), sy = std::sin(ry * d),
                 cz = std::cos(rz * d), sz = std::sin(rz * d);
    const Mat x = {1, 0, 0, 0, 0, cx, sx, 0, 0, -sx, cx, 0, 0, 0, 0, 1};
    const Mat y = {cy, 0, -sy, 0, 0, 1, 0, 0, sy, 0, cy, 0, 0, 0, 0, 1};
    const Mat z = {cz, sz, 0, 0, -sz, cz, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Mat m = Mul(z, Mul(y, x));
    m[12] = tx, m[13] = ty, m[14] = tz;
    return m;
}

Mat FromTrs(const ImportedVec3& t, const ImportedQuat& q, const ImportedVec3& s) {
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    Mat m = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,
             2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,
             2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0,
             t.x, t.y, t.z, 1};
    for (int r = 0; r < 3; ++r) m[r] *= s.x, m[4 + r] *= s.y, m[8 + r] *= s.z;
    return m;
}

// A strip of two triangles up the y axis, vertices 0..3 at y 0, 0, 2, 2.
FbxMeshSpec Strip(const std::string& model) {
    FbxMeshSpec m;
    m.model = model;
    m.vertices = {0, 0, 0, 1, 0, 0.5, 1, 2, 0, 0, 2, -0.5};
    m.polygons = {0, 1, -3, 0, 2, -4};
    return m;
}

// Root (a joint) -> Mid (a Null) -> Leaf (a joint), both joints bound with a rotated pose;
// one take "Walk" of one second moving the root along x from 0 to 3.
FbxSpec Arm() {
    FbxSpec s;
    s.bones = {{"Root", -1, true, {0.5, 0, 0.25}, {0, 40, 0}},
               {"Mid", 0, false, {0, 1, 0}, {0, 0, 0}},
               {"Leaf", 1, true, {0, 0, 0}, {20, 0, 30}}};
    FbxMeshSpec m = Strip("Body");
    FbxClusterSpec root{0, {0, 1, 2}, {1, 0.75, 0.25}};
    root.transformLink = Pose(0.5, 0, 0.25, 0, 40, 0);
    FbxClusterSpec leaf{2, {2, 3}, {0.75, 1}};
    leaf.transformLink = Pose(0.2, 1, 0.1, 20, 0, 30);
    m.clusters = {root, leaf};
    s.meshes = {m};
    s.takes = {{"Walk", 0, 1, {{0, 'T', 0, {0, 1}, {0, 3}}, {2, 'R', 2, {0, 1}, {0, 90}}}}};
    return s;
}

class FbxSkinFiles : public QvTest::TempDirTest, public testing::WithParamInterface<Encoding> {
protected:
    bool Load(const std::string& name, const FbxSpec& spec, ImportedModel& m,
              const AnimImportSettings* settings = nullptr) {
        QvTest::WriteWhole(name, WriteFbx(spec, GetParam()));
        bool ok = false;
        const std::string log = QvTest::CaptureLog([&] { ok = FbxLoader::Load(name.c_str(), m, 0, settings); });
        info_ = QvTest::LogMessages(log, "INFO");
        warn_ = QvTest::LogMessages(log, "WARN");
        error_ = QvTest::LogMessages(log, "ERROR");
        return ok;
    }
    void ExpectPeer(const std::string& name, const ImportedModel& m) {
        const Peer peer = AssimpInfo(name, true);
        EXPECT_EQ(peer.bones, long(m.skeleton.parents.size()));
        EXPECT_EQ(peer.animations, long(m.clips.size()));
        EXPECT_EQ(peer.faces, long(m.TriangleCount()));
    }
    std::vector<std::string> info_, warn_, error_;
};

TEST_P(FbxSkinFiles, JointsSkipNullsAndBindPoseSkinsBackToItself) {
    ImportedModel m;
    ASSERT_TRUE(Load("arm.fbx", Arm(), m));
    const ImportedSkeleton& sk = m.skeleton;
    ASSERT_EQ(sk.jointNames, (std::vector<std::string>{"Root", "Leaf"}));
    EXPECT_EQ(sk.parents, (std::vector<int32_t>{-1, 0}));
    ASSERT_EQ(sk.restTranslations.size(), 2u);
    ASSERT_EQ(sk.inverseBindMatrices.size(), 2u);
    // The root's rest translation is its bind pose's, mirrored in z.
    EXPECT_NEAR(sk.restTranslations[0].x, 0.5f, 1e-5);
    EXPECT_NEAR(sk.restTranslations[0].z, -0.25f, 1e-5);
    ASSERT_TRUE(m.HasSkin());
    ASSERT_EQ(info_.size(), 3u);
    EXPECT_EQ(info_[1], "  FbxLoader skin: 2 joint(s), 1 clip(s).");

    // Rest world matrices down the parent chain, times the inverse bind matrices, weighted:
    // every corner comes back to its own (mirrored) position.
    std::vector<Mat> world(2);
    for (size_t j = 0; j < 2; ++j) {
        const Mat local = FromTrs(sk.restTranslations[j], sk.restRotations[j], sk.restScales[j]);
        world[j] = sk.parents[j] < 0 ? local : Mul(world[size_t(sk.parents[j])], local);
    }
    for (size_t v = 0; v < m.VertexCount(); ++v) {
        double p[3] = {0, 0, 0}, sum = 0;
        for (int k = 0; k < 4; ++k) {
            const float w = m.jointWeights[4 * v + k];
            sum += w;
            if (w == 0) continue;
            const size_t j = size_t(m.jointIndices[4 * v + k]);
            ASSERT_LT(j, 2u);
            const Mat ibm(sk.inverseBindMatrices[j].m, sk.inverseBindMatrices[j].m + 16);
            const Mat skin = Mul(world[j], ibm);
            for (int r = 0; r < 3; ++r)
                p[r] += w * (skin[r] * m.positions[3 * v] + skin[4 + r] * m.positions[3 * v + 1] +
                             skin[8 + r] * m.positions[3 * v + 2] + skin[12 + r]);
        }
        EXPECT_NEAR(sum, 1.0, 1e-6) << v;
        for (int r = 0; r < 3; ++r) EXPECT_NEAR(p[r], m.positions[3 * v + r], 1e-5) << v << " " << r;
    }
    ExpectPeer("arm.fbx", m);
}

TEST_P(FbxSkinFiles, WeightsKeepFourInBoneOrderRenormalised) {
    // Six joints; the clusters list them in reverse node order, so bone order differs from
    // joint order. Vertex 0 carries all six weights, vertex 3 none.
    FbxSpec s;
    for (int b = 0; b < 6; ++b) s.bones.push_back({"J" + std::to_string(b), -1, true, {double(b), 0, 0}, {0, 0, 0}});
    FbxMeshSpec mesh = Strip("Fan");
    const double w[6] = {0.6, 0.5, 0.4, 0.2, 0.2, 0.3};  // by cluster order
    for (int c = 0; c < 6; ++c) {
        FbxClusterSpec cl{5 - c, {0}, {w[c]}};
        if (c == 0) cl.indexes = {0, 1, 2}, cl.weights = {w[0], 0.5, 1};
        cl.transformLink = Pose(5 - c, 0, 0, 0, 0, 0);
        mesh.clusters.push_back(cl);
    }
    s.meshes = {mesh};
    ImportedModel m;
    ASSERT_TRUE(Load("fan.fbx", s, m));
    ASSERT_EQ(m.skeleton.parents.size(), 6u);
    ASSERT_TRUE(m.HasSkin());
    const double sum = w[0] + w[1] + w[2] + w[3];
    bool sawZero = false, sawOne = false, sawThree = false;
    for (size_t v = 0; v < m.VertexCount(); ++v) {
        const float x = m.positions[3 * v], y = m.positions[3 * v + 1];
        const float* jw = &m.jointWeights[4 * v];
        const float* ji = &m.jointIndices[4 * v];
        if (x == 0 && y == 0) {  // vertex 0: joints J5, J4, J3, J2 in bone order
            sawZero = true;
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(m.skeleton.jointNames[size_t(ji[k])], "J" + std::to_string(5 - k));
                EXPECT_NEAR(jw[k], w[k] / sum, 1e-6);
            }
            EXPECT_NEAR(jw[0] + jw[1] + jw[2] + jw[3], 1.0, 1e-6);
        } else if (x == 1 && y == 0) {  // vertex 1: J5 alone at 0.5 becomes 1
            sawOne = true;
            EXPECT_EQ(m.skeleton.jointNames[size_t(ji[0])], "J5");
            EXPECT_FLOAT_EQ(jw[0], 1.0f);
            EXPECT_EQ(jw[1], 0.0f);
            EXPECT_EQ(ji[1], 0.0f);
        } else if (x == 0 && y == 2) {  // vertex 3: no weight, so joint 0 fully
            sawThree = true;
            EXPECT_EQ(ji[0], 0.0f);
            EXPECT_EQ(jw[0], 1.0f);
            EXPECT_EQ(jw[1] + jw[2] + jw[3], 0.0f);
        }
    }
    EXPECT_TRUE(sawZero && sawOne && sawThree);
    EXPECT_TRUE(warn_.empty());
    ExpectPeer("fan.fbx", m);
}

TEST_P(FbxSkinFiles, UnskinnedMeshBindsRigidlyToJointZeroWithOneWarning) {
    FbxSpec s = Arm();
    s.meshes.push_back(Strip("Prop"));
    s.meshes.push_back(Strip("Prop2"));
    ImportedModel m;
    ASSERT_TRUE(Load("mixed.fbx", s, m));
    ASSERT_EQ(warn_.size(), 1u);
    EXPECT_EQ(warn_[0], "FbxLoader: 'mixed.fbx' mixes unskinned meshes into a skinned load -- binding their vertices "
                        "rigidly to joint 0.");
    ASSERT_EQ(m.VertexCount(), 18u);
    size_t rigid = 0;
    for (size_t v = 0; v < m.VertexCount(); ++v)
        if (m.jointWeights[4 * v] == 1.0f && m.jointIndices[4 * v] == 0 && m.jointWeights[4 * v + 1] == 0) ++rigid;
    EXPECT_GE(rigid, 12u);
    ExpectPeer("mixed.fbx", m);
}

TEST_P(FbxSkinFiles, JointCapAt256) {
    for (int count : {256, 257}) {
        SCOPED_TRACE(count);
        FbxSpec s;
        FbxMeshSpec mesh = Strip("Crowd");
        for (int b = 0; b < count; ++b) {
            s.bones.push_back({"B" + std::to_string(b), -1, true, {0, double(b), 0}, {0, 0, 0}});
            mesh.clusters.push_back({b, {b % 4}, {1}});
        }
        s.meshes = {mesh};
        s.takes = {{"Idle", 0, 1, {{0, 'T', 1, {0, 1}, {0, 1}}}}};
        ImportedModel m;
        const bool ok = Load("crowd.fbx", s, m);
        if (count == 256) {
            ASSERT_TRUE(ok);
            ASSERT_EQ(info_.size(), 3u);
            EXPECT_EQ(info_[1], "  FbxLoader skin: 256 joint(s), 1 clip(s).");
            EXPECT_EQ(m.skeleton.inverseBindMatrices.size(), 256u);
            ExpectPeer("crowd.fbx", m);
        } else {
            EXPECT_FALSE(ok);
            ASSERT_EQ(error_.size(), 1u);
            EXPECT_EQ(error_[0], "FbxLoader: skinned load of 'crowd.fbx' failed: 257 joints exceeds the 256-joint GPU "
                                 "palette cap (uint8 blend indices).");
            EXPECT_TRUE(info_.empty());
            EXPECT_EQ(AssimpInfo("crowd.fbx", true).bones, 257);
        }
    }
}

// The root's x translation of every key of a clip (joint 0 is "Root").
std::vector<float> RootX(const ImportedClip& c) {
    std::vector<float> x;
    for (uint32_t f = 0; f < c.frameCount; ++f) x.push_back(c.translations[f].x);
    return x;
}

TEST_P(FbxSkinFiles, TakesResampleWithRangesRootMotionAndFlags) {
    FbxSpec s = Arm();
    s.takes.push_back({"Pose", 0, 0, {{0, 'T', 0, {0}, {2}}}});
    ImportedModel m;
    ASSERT_TRUE(Load("takes.fbx", s, m));
    ASSERT_EQ(m.clips.size(), 2u);
    const ImportedClip& walk = m.clips[0];
    EXPECT_EQ(walk.name, "Walk");
    EXPECT_EQ(walk.takeName, "Walk");
    EXPECT_NEAR(walk.takeDuration, 1.0f, 1e-6);
    EXPECT_EQ(walk.takeFrameCount, 31);
    EXPECT_EQ(walk.frameCount, 31u);
    EXPECT_EQ(walk.sampleRate, 30.0f);
    EXPECT_EQ(walk.translations.size(), 62u);
    EXPECT_EQ(walk.rotations.size(), 62u);
    EXPECT_EQ(walk.scales.size(), 62u);
    EXPECT_TRUE(walk.clipFlag);
    EXPECT_EQ(walk.uuid, 0u);
    EXPECT_TRUE(std::isinf(walk.bounds[0]) && walk.bounds[0] > 0);
    // Without settings the root stays where its first key is.
    for (float x : RootX(walk)) EXPECT_EQ(x, walk.translations[0].x);
    // The leaf turns about z: its mirrored rotation's z component moves, frame 0 to 30.
    EXPECT_NE(walk.rotations[31].z, walk.rotations[61].z);
    const ImportedClip& pose = m.clips[1];
    EXPECT_EQ(pose.takeDuration, 0.0f);
    EXPECT_EQ(pose.takeFrameCount, 2);
    EXPECT_EQ(pose.frameCount, 2u);
    EXPECT_EQ(pose.translations.size(), 4u);
    EXPECT_NEAR(pose.translations[0].x, 2.0f, 1e-5);
    EXPECT_NEAR(pose.translations[1].x, 2.0f, 1e-5);
    ExpectPeer("takes.fbx", m);

    struct Case {
        AnimClipEntry entry;
        uint32_t frames;
        float firstX, lastX, duration;
        bool flag;
    };
    const Case cases[] = {
        {{"Walk", 10, 20, "", 0, 0}, 11, 1.0f, 2.0f, 10.0f / 30, true},
        {{"Walk", 10, 0, "", 0, 0}, 31, 0.0f, 3.0f, 1.0f, true},     // end 0: the whole take
        {{"Walk", 20, 10, "", 0, 0}, 31, 0.0f, 3.0f, 1.0f, true},    // end before start
        {{"Walk", 40, 50, "", 0, 0}, 31, 0.0f, 3.0f, 1.0f, true},    // start past the take
        {{"Walk", 25, 90, "", 0, 1}, 6, 2.5f, 3.0f, 5.0f / 30, false},  // end clamped, flag 0
        {{"Other", 10, 20, "", 0, 1}, 31, 0.0f, 3.0f, 1.0f, true},   // names another take
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.startFrame * 1000 + c.entry.endFrame);
        AnimImportSettings keep;
        keep.rootMotion = 1;
        keep.clips = {c.entry};
        ASSERT_TRUE(Load("takes.fbx", s, m, &keep));
        const ImportedClip& clip = m.clips[0];
        ASSERT_EQ(clip.frameCount, c.frames);
        EXPECT_EQ(clip.takeFrameCount, 31);
        EXPECT_NEAR(clip.duration, c.duration, 1e-6);
        EXPECT_EQ(clip.clipFlag, c.flag);
        const std::vector<float> x = RootX(clip);
        EXPECT_NEAR(x.front(), c.firstX, 1e-5);
        EXPECT_NEAR(x.back(), c.lastX, 1e-5);
        // Sampled at the frames of the range: evenly spaced along the linear key.
        for (size_t f = 1; f < x.size(); ++f) EXPECT_NEAR(x[f] - x[f - 1], 0.1f, 1e-5);
    }

    AnimImportSettings at60;
    at60.resampleHz = 60;
    ASSERT_TRUE(Load("takes.fbx", s, m, &at60));
    EXPECT_EQ(m.clips[0].frameCount, 61u);
    EXPECT_EQ(m.clips[0].sampleRate, 60.0f);
    for (float x : RootX(m.clips[0])) EXPECT_EQ(x, m.clips[0].translations[0].x);
}

TEST_P(FbxSkinFiles, TakesThatSanitiseAlikeWarnOnce) {
    FbxSpec s = Arm();
    s.takes.push_back(s.takes[0]);
    s.takes.push_back(s.takes[0]);
    s.takes[0].name = "Walk:1";
    s.takes[1].name = "Walk,1";
    s.takes[2].name = "Run";
    ImportedModel m;
    ASSERT_TRUE(Load("names.fbx", s, m));
    ASSERT_EQ(m.clips.size(), 3u);
    EXPECT_EQ(m.clips[0].takeName, "Walk:1");
    EXPECT_EQ(m.clips[1].takeName, "Walk,1");
    ASSERT_EQ(warn_.size(), 1u);
    EXPECT_EQ(warn_[0], "FbxLoader: 'names.fbx' has more than one take that sanitizes to 'Walk_1'. They will share "
                        "one clips: UUID and name lookups will bind only the first -- rename the takes in the source "
                        "(#183).");
    ExpectPeer("names.fbx", m);
}

TEST_P(FbxSkinFiles, BrokenSkinDataIsSkippedNeverRead) {
    // A cluster index past the control points, a weight and a key that are not numbers (NaN
    // only travels in the binary encodings; the text one writes it as 0), and a curve whose
    // key list is shorter than its times.
    FbxSpec s = Arm();
    const double nan = GetParam() == Encoding::Ascii ? 0.0 : std::nan("");
    s.meshes[0].clusters[0].indexes = {0, 99, 1, -5};
    s.meshes[0].clusters[0].weights = {1, 1, nan, 1};
    s.takes[0].curves.push_back({2, 'T', 1, {0, 0.5, 1}, {0, nan, 1}});
    ImportedModel m;
    if (!Load("broken.fbx", s, m)) {
        EXPECT_FALSE(warn_.empty() && error_.empty());
        return;
    }
    ASSERT_TRUE(m.HasSkin());
    for (size_t v = 0; v < m.VertexCount(); ++v) {
        float sum = 0;
        for (int k = 0; k < 4; ++k) {
            EXPECT_TRUE(std::isfinite(m.jointWeights[4 * v + k]));
            EXPECT_LT(m.jointIndices[4 * v + k], float(m.skeleton.parents.size()));
            sum += m.jointWeights[4 * v + k];
        }
        EXPECT_NEAR(sum, 1.0f, 1e-6);
    }
    for (const ImportedClip& c : m.clips) {
        ASSERT_EQ(c.translations.size(), size_t(c.frameCount) * m.skeleton.parents.size());
        for (const ImportedVec3& t : c.translations) EXPECT_TRUE(std::isfinite(t.x + t.y + t.z));
        for (const ImportedQuat& q : c.rotations) EXPECT_TRUE(std::isfinite(q.x + q.y + q.z + q.w));
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, FbxSkinFiles,
                         testing::Values(Encoding::Ascii, Encoding::Binary, Encoding::BinaryDeflated),
                         [](const testing::TestParamInfo<Encoding>& info) {
                             return info.param == Encoding::Ascii ? "Ascii"
                                    : info.param == Encoding::Binary ? "Binary"
                                                                      : "BinaryDeflated";
                         });

}  // namespace
