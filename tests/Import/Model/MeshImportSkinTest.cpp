// The pipeline on a skinned FBX written by the test-side writer: the refusal of a non-uniform
// scale with its log lines, a uniform scale doubling the rig's translations, and the bake
// entry appending after a static model with the skin kept in step with the positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FbxTestWriter.h"
#include "Import/Model/MeshImport.h"
#include "Support/EngineTestSupport.h"
#include "Ui/Media/Model/GltfBuilder.h"

using namespace Oskeldar::Quorvane::Import;
using namespace FbxTest;

namespace {

// Two joints over a strip of two triangles; one take moving the root along x.
FbxSpec Rig() {
    FbxSpec s;
    s.bones = {{"Root", -1, true, {0.5, 0, 0.25}, {0, 0, 0}}, {"Leaf", 0, true, {0, 1, 0}, {0, 0, 0}}};
    FbxMeshSpec m;
    m.model = "Body";
    m.vertices = {0, 0, 0, 1, 0, 0.5, 1, 2, 0, 0, 2, -0.5};
    // A negative index closes a polygon and stands for -(index + 1), so the triangles are 0, 1, 2
    // and 0, 2, 3.
    m.polygons = {0, 1, -3, 0, 2, -4};
    // Vertex 2 belongs to both joints, with 0.25 here and 0.75 for Leaf. Vertex 1 has Root alone
    // at 0.75, so its raw weights do not add up to 1.
    FbxClusterSpec root{0, {0, 1, 2}, {1, 0.75, 0.25}};
    root.transformLink = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5, 0, 0.25, 1};
    FbxClusterSpec leaf{1, {2, 3}, {0.75, 1}};
    // The link matrix is in world space with its translation in the last four numbers. Leaf sits
    // at Root's (0.5, 0, 0.25) plus its own (0, 1, 0), which gives (0.5, 1, 0.25).
    leaf.transformLink = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5, 1, 0.25, 1};
    m.clusters = {root, leaf};
    s.meshes = {m};
    s.takes = {{"Walk", 0, 1, {{0, 'T', 0, {0, 1}, {0, 3}}}}};
    return s;
}

class MeshImportSkinFile : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Written without a sidecar, so a test that needs an import scale adds rig.fbx.mt itself.
        QvTest::WriteWhole("rig.fbx", WriteFbx(Rig(), Encoding::Binary));
    }
};

TEST_F(MeshImportSkinFile, NonUniformScaleIsRefused) {
    QvTest::WriteWhole("rig.fbx.mt", "importScale:1,2,1\n");
    ImportedModel m;
    MeshImportResult r;
    bool ok = true;
    const std::string log = QvTest::CaptureLog([&] { ok = MeshImport::Run("rig.fbx", m, r, 0, nullptr); });
    EXPECT_FALSE(ok);
    // The flag tells a deliberate refusal from a source that could not be read.
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(m.VertexCount(), 0u);
    EXPECT_TRUE(m.skeleton.parents.empty());
    const auto errors = QvTest::LogMessages(log, "ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "MeshImport: 'rig.fbx' REFUSED: skinned, with a non-uniform import scale (1, 2, 1). An "
                         "anisotropic scale does not commute with the joint rotations, so the rig cannot be baked. "
                         "Make the asset's importScale uniform.");
    const auto info = QvTest::LogMessages(log, "INFO");
    ASSERT_FALSE(info.empty());
    // rfind with position 0 tests for a prefix. The summary line is logged last, even when the
    // import is refused.
    EXPECT_EQ(info.back().rfind("MeshImport: 'rig.fbx' ", 0), 0u);
    EXPECT_NE(info.back().find("scale [1, 2, 1], indices uint16."), std::string::npos);

    // The bake entry appends to what the caller already has. One vertex is put in beforehand to
    // show that a refusal leaves it alone, and skinned starts as true.
    std::vector<float> positions = {1, 2, 3}, uvs, normals;
    std::vector<uint32_t> indices;
    ImportedSkeleton skeleton;
    std::vector<ImportedClip> clips;
    MeshImportSkin skin;
    bool skinned = true;
    QvTest::CaptureLog([&] {
        ok = MeshImport::ImportForBake("rig.fbx", positions, indices, uvs, normals, nullptr, skeleton, clips, skin,
                                       skinned, 0, nullptr, nullptr);
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(positions, (std::vector<float>{1, 2, 3}));
    EXPECT_TRUE(skin.jointIndices.empty());
}

TEST_F(MeshImportSkinFile, UniformScaleAndBakeAfterAStaticModel) {
    ImportedModel plain;
    MeshImportResult r1;
    // The unscaled import is the yardstick for the doubling checks and must run before the sidecar
    // is written. ASSERT inside a lambda leaves only the lambda, so the check on the next line is
    // what stops the test.
    QvTest::CaptureLog([&] { ASSERT_TRUE(MeshImport::Run("rig.fbx", plain, r1, 0, nullptr)); });
    ASSERT_FALSE(plain.skeleton.parents.empty());

    QvTest::WriteWhole("rig.fbx.mt", "importScale:2\n");
    // A static triangle first, so the bake appends after three vertices without a skin.
    GltfTest::GltfBuilder b;
    const int p = b.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    b.Mesh(GltfTest::GltfBuilder::Primitive(p, -1));
    b.Node("\"mesh\":0");
    const auto tri = b.DataUriGltf();
    QvTest::WriteWhole("tri.gltf", std::string(tri.begin(), tri.end()));
    std::vector<float> positions, uvs, normals, colors;
    std::vector<uint32_t> indices;
    bool ok = false;
    QvTest::CaptureLog([&] { ok = MeshImport::ImportToStreams("tri.gltf", positions, indices, uvs, normals, &colors, 0, nullptr); });
    ASSERT_TRUE(ok);
    ImportedSkeleton skeleton;
    std::vector<ImportedClip> clips;
    MeshImportSkin skin;
    bool skinned = false;
    MeshImportResult r;
    QvTest::CaptureLog([&] {
        // Gets the same vectors that already hold the static triangle, so the rig's vertices and
        // indices are added behind it.
        ok = MeshImport::ImportForBake("rig.fbx", positions, indices, uvs, normals, &colors, skeleton, clips, skin,
                                       skinned, 0, &r, nullptr);
    });
    ASSERT_TRUE(ok);
    ASSERT_TRUE(skinned);
    const size_t verts = positions.size() / 3;
    EXPECT_EQ(normals.size(), 3 * verts);
    EXPECT_EQ(uvs.size(), 2 * verts);
    ASSERT_EQ(skin.jointIndices.size(), 4 * verts);
    ASSERT_EQ(skin.jointWeights.size(), 4 * verts);
    // The triangle came without a skin, so its vertices are filled in as fully bound to joint 0.
    // Otherwise the rig's weights would sit three vertices too early.
    for (size_t v = 0; v < 3; ++v) {
        EXPECT_EQ(skin.jointIndices[4 * v], 0);
        EXPECT_EQ(skin.jointWeights[4 * v], 1.0f);
        EXPECT_EQ(skin.jointWeights[4 * v + 1], 0.0f);
    }
    EXPECT_EQ(r.indexFormat, 3);
    // The rig alone is reported with uint16 indices, but appended behind other vertices it hands
    // over no 16-bit copy.
    EXPECT_TRUE(r.indices16.empty());
    // The first three indices are the triangle's. The rest must be moved up by its three vertices,
    // so the rig's vertex 0 becomes 3.
    for (size_t i = 3; i < indices.size(); ++i) EXPECT_GE(indices[i], 3u);
    // Doubled: rest translations, inverse-bind translations and clip translations.
    ASSERT_EQ(skeleton.restTranslations.size(), plain.skeleton.restTranslations.size());
    for (size_t j = 0; j < skeleton.restTranslations.size(); ++j) {
        EXPECT_FLOAT_EQ(skeleton.restTranslations[j].x, 2 * plain.skeleton.restTranslations[j].x);
        EXPECT_FLOAT_EQ(skeleton.restTranslations[j].y, 2 * plain.skeleton.restTranslations[j].y);
        // Element 13 is the y translation of a matrix with its translation in elements 12 to 14.
        // It has to scale with the rest pose, or the skinned mesh would be pulled out of shape.
        EXPECT_FLOAT_EQ(skeleton.inverseBindMatrices[j].m[13], 2 * plain.skeleton.inverseBindMatrices[j].m[13]);
    }
    ASSERT_EQ(clips.size(), plain.clips.size());
    ASSERT_FALSE(clips.empty());
    for (size_t k = 0; k < clips[0].translations.size(); ++k)
        EXPECT_FLOAT_EQ(clips[0].translations[k].x, 2 * plain.clips[0].translations[k].x);
    // The clip box of the scaled rig is the plain one's doubled.
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(clips[0].bounds[k], 2 * plain.clips[0].bounds[k], 1e-4) << k;
}

}  // namespace
