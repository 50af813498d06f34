// A second source of skinned FBX files: a skinned, animated glTF written here, exported to
// ASCII FBX by assimp's own exporter ("assimp export ... -ffbxa") at test time, then read by
// the FBX loader. Joints, weights and the take's name and length must come back as the
// glTF states them, and "assimp info" must count the same bones and takes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "FbxTestWriter.h"
#include "Import/Model/FbxLoader.h"
#include "Support/EngineTestSupport.h"
#include "Ui/Media/Model/GltfBuilder.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Import;

namespace {

struct Corner {
    float x, y, z;
    float rootWeight, leafWeight;
};

// Vertices with the weights the glTF gives them on joints Root (0) and Leaf (1).
const Corner kCorners[] = {
    {0, 0, 0, 1, 0}, {1, 0, 0.5f, 0.75f, 0.25f}, {1, 2, 0, 0.5f, 0.5f}, {0, 2, -0.5f, 0, 1}};

// Body (skinned mesh) beside Root -> Leaf; one take "Walk" of one second moving Root along x
// from 0 to 3.
std::string SkinnedGltf() {
    GltfTest::GltfBuilder g;
    std::vector<float> positions;
    std::vector<uint8_t> joints;
    std::vector<float> weights;
    for (const Corner& c : kCorners) {
        positions.insert(positions.end(), {c.x, c.y, c.z});
        joints.insert(joints.end(), {0, 1, 0, 0});
        weights.insert(weights.end(), {c.rootWeight, c.leafWeight, 0, 0});
    }
    const int pos = g.Floats(positions, "VEC3");
    const int idx = g.Indices({0, 1, 2, 0, 2, 3});
    const int jv = g.View(joints.data(), joints.size());
    const int jnt = g.Accessor(jv, 5121, 4, "VEC4");
    const int wgt = g.Floats(weights, "VEC4");
    const std::vector<float> ibm = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                    1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1};
    const int inv = g.Accessor(g.View(ibm.data(), 4 * ibm.size()), 5126, 2, "MAT4");
    const int times = g.Floats({0, 1}, "SCALAR");
    const int moves = g.Floats({0, 0, 0, 3, 0, 0}, "VEC3");
    g.Meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
                       ",\"JOINTS_0\":" + std::to_string(jnt) + ",\"WEIGHTS_0\":" + std::to_string(wgt) +
                       "},\"indices\":" + std::to_string(idx) + "}]}");
    g.Node("\"name\":\"Body\",\"mesh\":0,\"skin\":0");
    g.Node("\"name\":\"Root\",\"children\":[2]");
    g.Node("\"name\":\"Leaf\",\"translation\":[0,1,0]");
    g.Scenes.push_back("{\"nodes\":[0,1]}");
    g.TopExtra = "\"skins\":[{\"joints\":[1,2],\"inverseBindMatrices\":" + std::to_string(inv) + "}],";
    g.Animations.push_back("{\"name\":\"Walk\",\"samplers\":[{\"input\":" + std::to_string(times) + ",\"output\":" +
                           std::to_string(moves) +
                           ",\"interpolation\":\"LINEAR\"}],\"channels\":[{\"sampler\":0,\"target\":{\"node\":1,"
                           "\"path\":\"translation\"}}]}");
    return g.Json(false);
}

class FbxFromGltf : public QvTest::TempDirTest {};

TEST_F(FbxFromGltf, AssimpsExportReadsBackWithTheGltfsJointsWeightsAndTake) {
    QvTest::WriteWhole("arm.gltf", SkinnedGltf());
    ASSERT_EQ(std::system("assimp export arm.gltf arm.fbx -ffbxa > export.txt 2>&1 || cat export.txt | grep -v %"), 0);
    ImportedModel m;
    AnimImportSettings keep;
    keep.rootMotion = 1;
    bool ok = false;
    const std::string log = QvTest::CaptureLog([&] { ok = FbxLoader::Load("arm.fbx", m, 0, &keep); });
    ASSERT_TRUE(ok) << log;

    const ImportedSkeleton& sk = m.skeleton;
    ASSERT_EQ(sk.jointNames.size(), 2u);
    int root = -1, leaf = -1;
    for (size_t j = 0; j < sk.jointNames.size(); ++j) {
        if (sk.jointNames[j] == "Root") root = int(j);
        if (sk.jointNames[j] == "Leaf") leaf = int(j);
    }
    ASSERT_GE(root, 0);
    ASSERT_GE(leaf, 0);
    EXPECT_EQ(sk.parents[size_t(root)], -1);
    EXPECT_EQ(sk.parents[size_t(leaf)], root);
    // Leaf binds one unit up: its inverse bind matrix moves y down by one.
    EXPECT_NEAR(sk.inverseBindMatrices[size_t(leaf)].m[13], -1.0f, 1e-5);

    ASSERT_TRUE(m.HasSkin());
    ASSERT_EQ(m.TriangleCount(), 2u);
    for (size_t v = 0; v < m.VertexCount(); ++v) {
        const Corner* c = nullptr;
        for (const Corner& k : kCorners)
            if (std::fabs(m.positions[3 * v] - k.x) < 1e-5 && std::fabs(m.positions[3 * v + 1] - k.y) < 1e-5 &&
                std::fabs(-m.positions[3 * v + 2] - k.z) < 1e-5)
                c = &k;
        ASSERT_NE(c, nullptr) << v;
        float rootW = 0, leafW = 0;
        for (int k = 0; k < 4; ++k) {
            const int j = int(m.jointIndices[4 * v + k]);
            (j == root ? rootW : leafW) += m.jointWeights[4 * v + k];
        }
        EXPECT_NEAR(rootW, c->rootWeight, 1e-5) << v;
        EXPECT_NEAR(leafW, c->leafWeight, 1e-5) << v;
    }

    // The take's name and length survive the export. Its keys do not: assimp 5.2's FBX
    // exporter writes key times in ticks as seconds (the glTF's key at 1 s, 1000 ticks, lands
    // at 1000 s, past the take), so only the first key is read back and the motion is not
    // compared here; the takes of the in-house writer cover the sampling.
    ASSERT_EQ(m.clips.size(), 1u);
    const ImportedClip& walk = m.clips[0];
    EXPECT_EQ(walk.takeName, "Walk");
    EXPECT_NEAR(walk.takeDuration, 1.0f, 1e-3);
    EXPECT_EQ(walk.frameCount, 31u);
    EXPECT_EQ(walk.translations.size(), 62u);

    const FbxTest::Peer peer = FbxTest::AssimpInfo("arm.fbx", true);
    EXPECT_EQ(peer.bones, long(sk.parents.size()));
    EXPECT_EQ(peer.animations, long(m.clips.size()));
}

}  // namespace
