// The FBX loader over FBX 7.4 files written here in both encodings (ASCII, and binary with
// plain and deflated arrays): Geometry with its layers, Model, Material, Texture, Video and
// Connections objects; "assimp info" is the peer on face counts
// and bounds, compared after the loader's mirror of z.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "FbxTestWriter.h"
#include "Import/Model/FbxLoader.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane::Import;
using namespace FbxTest;

namespace {

// One triangle per face; quads where asked.
FbxMeshSpec Quad(const std::string& model) {
    FbxMeshSpec m;
    m.model = model;
    m.vertices = {1, 0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 3};
    m.polygons = {0, 1, 2, -4};
    m.normals = {0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0};
    m.uvs = {0, 0, 1, 0, 1, 1, 0, 1};
    return m;
}

FbxMeshSpec Triangles(const std::string& model, const std::vector<int>& faceMaterials, const std::vector<int>& mats,
                      double x) {
    FbxMeshSpec m;
    m.model = model;
    for (size_t f = 0; f < faceMaterials.size(); ++f) {
        const double y = double(f);
        m.vertices.insert(m.vertices.end(), {x, y, 0, x + 1, y, 0, x, y + 1, 0});
        m.polygons.insert(m.polygons.end(), {int(3 * f), int(3 * f + 1), -int(3 * f + 2) - 1});
    }
    m.faceMaterials = faceMaterials;
    m.materials = mats;
    return m;
}

class FbxLoaderFiles : public QvTest::TempDirTest, public testing::WithParamInterface<Encoding> {
protected:
    // Loads `spec` written as `name`; the INFO and WARN messages land in info_ and warn_.
    bool Load(const std::string& name, const FbxSpec& spec, ImportedModel& m, int lod = 0) {
        QvTest::WriteWhole(name, WriteFbx(spec, GetParam()));
        bool ok = false;
        const std::string log = QvTest::CaptureLog([&] { ok = FbxLoader::Load(name.c_str(), m, lod); });
        info_ = QvTest::LogMessages(log, "INFO");
        warn_ = QvTest::LogMessages(log, "WARN");
        return ok;
    }
    void ExpectPeer(const std::string& name, const ImportedModel& m) {
        const Peer peer = AssimpInfo(name);
        EXPECT_EQ(peer.faces, long(m.TriangleCount()));
        float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
        for (size_t v = 0; v < m.VertexCount(); ++v)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], m.positions[3 * v + k]);
                hi[k] = std::max(hi[k], m.positions[3 * v + k]);
            }
        // The peer has no mirror: its z range is ours negated.
        EXPECT_NEAR(peer.min[2], -hi[2], 1e-5);
        EXPECT_NEAR(peer.max[2], -lo[2], 1e-5);
        for (int k = 0; k < 2; ++k) {
            EXPECT_NEAR(peer.min[k], lo[k], 1e-5);
            EXPECT_NEAR(peer.max[k], hi[k], 1e-5);
        }
    }
    std::vector<std::string> info_, warn_;
};

TEST_P(FbxLoaderFiles, QuadGivesTwoMirroredTriangles) {
    FbxSpec s;
    s.meshes = {Quad("Quad")};
    ImportedModel m;
    ASSERT_TRUE(Load("quad.fbx", s, m));
    ASSERT_EQ(m.VertexCount(), 6u);
    EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_FALSE(m.indexedBySource);
    EXPECT_TRUE(m.hasSourceUnits);
    // Every output position is a source vertex with z negated.
    for (size_t v = 0; v < 6; ++v) {
        const float x = m.positions[3 * v], z = -m.positions[3 * v + 2];
        EXPECT_TRUE(x == 1 || x == 2) << x;
        EXPECT_TRUE(z == 0 || z == 3) << z;
        EXPECT_GE(m.positions[3 * v + 1], 0);
    }
    // The corner at source vertex 2 (2, 1, 0) carries the normal (1, 0, 0), z mirrored.
    bool sawCorner = false;
    for (size_t v = 0; v < 6; ++v)
        if (m.positions[3 * v] == 2 && m.positions[3 * v + 1] == 1) {
            sawCorner = true;
            EXPECT_EQ(m.normals[3 * v], 1.0f);
            EXPECT_TRUE(std::signbit(m.normals[3 * v + 2]));
            EXPECT_EQ(m.uvs[2 * v], 1.0f);
            EXPECT_EQ(m.uvs[2 * v + 1], 1.0f);
        }
    EXPECT_TRUE(sawCorner);
    EXPECT_TRUE(m.colors.empty());
    ASSERT_EQ(info_.size(), 2u);
    EXPECT_EQ(info_[0],
              "FbxLoader: 'quad.fbx' -> 1 mesh(es), 6 corner(s), 2 tris, 1 material(s), 1 submesh(es), unit=1.");
    EXPECT_EQ(info_[1], "  FbxLoader vtx layout: pos+normal+uv (NO color).");
    ExpectPeer("quad.fbx", m);
}

TEST_P(FbxLoaderFiles, MaterialRunsContinueAcrossMeshes) {
    FbxSpec s;
    s.materials = {{"A", {0.8, 0.8, 0.8}, "", "", ""}, {"B", {0.8, 0.8, 0.8}, "", "", ""}};
    // The second mesh lists B first, so its faces arrive B then A.
    s.meshes = {Triangles("First", {0, 0, 1}, {0, 1}, 0), Triangles("Second", {0, 1}, {1, 0}, 5)};
    ImportedModel m;
    ASSERT_TRUE(Load("runs.fbx", s, m));
    ASSERT_EQ(m.materials.size(), 2u);
    const int a = m.materials[0].name == "A" ? 0 : 1;
    const int b = 1 - a;
    ASSERT_EQ(m.submeshes.size(), 3u);
    EXPECT_EQ(m.submeshes[0].firstIndex, 0);
    EXPECT_EQ(m.submeshes[0].indexCount, 6);
    EXPECT_EQ(m.submeshes[0].materialIndex, a);
    EXPECT_EQ(m.submeshes[1].firstIndex, 6);
    EXPECT_EQ(m.submeshes[1].indexCount, 6);
    EXPECT_EQ(m.submeshes[1].materialIndex, b);
    EXPECT_EQ(m.submeshes[2].firstIndex, 12);
    EXPECT_EQ(m.submeshes[2].indexCount, 3);
    EXPECT_EQ(m.submeshes[2].materialIndex, a);
    ExpectPeer("runs.fbx", m);
}

TEST_P(FbxLoaderFiles, UnitScale) {
    struct Case {
        double unit, original, expected;
        const char* text;
    };
    const Case cases[] = {{-1000, 1, 0.01, "unit=0.01"}, {-1000, 0, 1, "unit=1"}, {-1000, -1, 1, "unit=1"},
                          {2.54, 2.54, 0.0254, "unit=0.0254"}, {100, 100, 1, "unit=1"}};
    // A file with only "UnitScaleFactor" is not in the table: assimp reports the default
    // "OriginalUnitScaleFactor" (1) for it, so it reads as centimetres.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FbxSpec s;
        s.meshes = {Quad("Quad")};
        s.unit = c.unit;
        s.originalUnit = c.original;
        ImportedModel m;
        ASSERT_TRUE(Load("unit.fbx", s, m));
        EXPECT_NEAR(m.unitScale, c.expected, 1e-7);
        ASSERT_FALSE(info_.empty());
        EXPECT_NE(info_[0].find(std::string(c.text) + "."), std::string::npos) << info_[0];
    }
}

TEST_P(FbxLoaderFiles, ColourLayers) {
    FbxSpec white;
    white.meshes = {Quad("Quad")};
    white.meshes[0].colors.assign(16, 1.0);
    ImportedModel m;
    ASSERT_TRUE(Load("white.fbx", white, m));
    EXPECT_TRUE(m.colors.empty());
    ASSERT_EQ(info_.size(), 2u);
    EXPECT_NE(info_[0].find("unit=1 (all-white color layer dropped)."), std::string::npos) << info_[0];
    EXPECT_EQ(info_[1], "  FbxLoader vtx layout: pos+normal+uv+color.");

    FbxSpec grey = white;
    grey.meshes[0].colors[4] = 0.5;
    ASSERT_TRUE(Load("grey.fbx", grey, m));
    EXPECT_EQ(m.colors.size(), 24u);
    EXPECT_NE(info_[0].find("unit=1 (with vertex colors)."), std::string::npos) << info_[0];
}

TEST_P(FbxLoaderFiles, ShadowMeshesAndLodLevels) {
    FbxSpec shadow;
    shadow.meshes = {Quad("Rock"), Quad("Rock_SHADOW"), Quad("Wall_oc")};
    ImportedModel m;
    ASSERT_TRUE(Load("shadow.fbx", shadow, m));
    EXPECT_EQ(m.TriangleCount(), 2u);
    EXPECT_NE(info_[0].find("-> 3 mesh(es), 6 corner(s)"), std::string::npos) << info_[0];

    FbxSpec lod;
    lod.meshes = {Quad("Rock_LOD0"), Triangles("Rock_lod1", {-1}, {}, 7), Quad("Tree")};
    ASSERT_TRUE(Load("lod.fbx", lod, m, 1));
    EXPECT_EQ(m.TriangleCount(), 1u);
    EXPECT_EQ(m.positions[0], 7.0f);
    EXPECT_NE(info_[0].find(" [LOD FBX -> loaded level 1 only]."), std::string::npos) << info_[0];
    ASSERT_TRUE(Load("lod.fbx", lod, m, 0));
    EXPECT_EQ(m.TriangleCount(), 2u);

    EXPECT_TRUE(FbxLoader::IsShadowOrOccluderMesh({"a", "x_Shadow"}));
    EXPECT_FALSE(FbxLoader::IsShadowOrOccluderMesh({"shadow", "_o"}));
    EXPECT_TRUE(FbxLoader::IsShadowOrOccluderMesh({"_OC"}));
    EXPECT_EQ(FbxLoader::LodLevelOf({"Tree"}), -1);
    EXPECT_EQ(FbxLoader::LodLevelOf({"Tree", "xLoD7y"}), 7);
    EXPECT_EQ(FbxLoader::LodLevelOf({"lod", "lodx", "lod3"}), 3);
}

TEST_P(FbxLoaderFiles, MeshWithoutUvs) {
    FbxSpec s;
    s.meshes = {Quad("Quad")};
    s.meshes[0].uvs.clear();
    ImportedModel m;
    ASSERT_TRUE(Load("nouv.fbx", s, m));
    for (float f : m.uvs) EXPECT_EQ(f, 0.0f);
    EXPECT_EQ(m.uvs.size(), 12u);
    EXPECT_EQ(info_.back(), "  FbxLoader vtx layout: pos+normal (NO uv) (NO color).");
}

TEST_P(FbxLoaderFiles, MaterialsAndTextures) {
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    FbxSpec s;
    s.materials = {{"Wood", {0.5, 0.25, 0.125}, "wood.png", "wood.png", ""},
                   {"Packed", {1, 1, 1}, "packed.png", "packed.png", png},
                   {"Noise", {1, 1, 1}, "noise.bin", "noise.bin", std::string("0123456789abcdef", 16)},
                   {"Stone", {1, 1, 1}, "/abs/stone.png", "/abs/stone.png", ""}};
    s.meshes = {Triangles("Tri", {0, 1, 2, 3}, {0, 1, 2, 3}, 0)};
    ImportedModel m;
    ASSERT_TRUE(Load("mats.fbx", s, m));
    ASSERT_EQ(m.materials.size(), 4u);
    const ImportedMaterial& wood = m.materials[0];
    EXPECT_EQ(wood.name, "Wood");
    EXPECT_FLOAT_EQ(wood.baseColor[0], 0.5f);
    EXPECT_FLOAT_EQ(wood.baseColor[1], 0.25f);
    EXPECT_FLOAT_EQ(wood.baseColor[2], 0.125f);
    EXPECT_EQ(wood.baseColor[3], 1.0f);
    ASSERT_EQ(wood.textures.size(), 1u);
    EXPECT_EQ(wood.textures[0].slot, "albedo");
    EXPECT_EQ(wood.textures[0].source, TextureSource::FilePath);
    EXPECT_EQ(wood.textures[0].relativePath, "wood.png");
    EXPECT_EQ(wood.textures[0].rawPath, "");
    // assimp hands over one path (the RelativeFilename): an absolute one becomes rawPath.
    ASSERT_EQ(m.materials[3].textures.size(), 1u);
    EXPECT_EQ(m.materials[3].textures[0].rawPath, "/abs/stone.png");
    EXPECT_EQ(m.materials[3].textures[0].relativePath, "");
    const ImportedMaterial& packed = m.materials[1];
    ASSERT_EQ(packed.textures.size(), 1u);
    EXPECT_EQ(packed.textures[0].source, TextureSource::EmbeddedBytes);
    EXPECT_EQ(packed.textures[0].mime, "image/png");
    EXPECT_EQ(std::string(packed.textures[0].bytes.begin(), packed.textures[0].bytes.end()), png);
    EXPECT_TRUE(m.materials[2].textures.empty());
    ASSERT_EQ(warn_.size(), 1u);
    EXPECT_EQ(warn_[0],
              "FbxLoader: material texture slot 'albedo' carries 16 embedded byte(s) of an UNRECOGNISED image "
              "format; it will not be imported.");
}

TEST_P(FbxLoaderFiles, BadFiles) {
    QvTest::WriteWhole("garbage.fbx", std::string("\x01\x02 this is no model \xff\xfe", 22));
    ImportedModel m;
    m.positions = {1, 2, 3};
    m.sourceDir = "kept";
    std::string log = QvTest::CaptureLog([&] { EXPECT_FALSE(FbxLoader::Load("garbage.fbx", m, 0)); });
    std::vector<std::string> warn = QvTest::LogMessages(log, "WARN");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(warn[0].rfind("FbxLoader: failed to load 'garbage.fbx': ", 0), 0u) << warn[0];
    EXPECT_GT(warn[0].size(), std::string("FbxLoader: failed to load 'garbage.fbx': ").size());
    EXPECT_EQ(m.positions.size(), 3u);
    EXPECT_EQ(m.sourceDir, "kept");

    FbxSpec empty;
    FbxMeshSpec noFaces;
    noFaces.model = "Empty";
    noFaces.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    empty.meshes = {noFaces};
    EXPECT_FALSE(Load("empty.fbx", empty, m));
    ASSERT_EQ(warn_.size(), 1u);
    EXPECT_EQ(warn_[0], "FbxLoader: 'empty.fbx' contained no mesh geometry.");
}

INSTANTIATE_TEST_SUITE_P(Encodings, FbxLoaderFiles,
                         testing::Values(Encoding::Ascii, Encoding::Binary, Encoding::BinaryDeflated),
                         [](const testing::TestParamInfo<Encoding>& info) {
                             return info.param == Encoding::Ascii ? "Ascii"
                                    : info.param == Encoding::Binary ? "Binary"
                                                                      : "BinaryDeflated";
                         });

// assimp frees an embedded image's buffer twice when the text of a text file's Content
// is no base64 it decodes (a byte outside the alphabet, a pad before the end, three pads),
// in any string of the value and wherever the key stands: such a file is refused before
// assimp reads it, with one WARN. Good text, binary files and a quoted key load as before.
class FbxLoaderContent : public QvTest::TempDirTest {};

TEST_F(FbxLoaderContent, EmbeddedImageTextThatIsNoBase64IsRefused) {
    FbxSpec s;
    s.materials = {{"Packed", {1, 1, 1}, "packed.png", "packed.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)}};
    s.meshes = {Triangles("Tri", {0}, {0}, 0)};
    const std::string good = WriteFbx(s, Encoding::Ascii);
    const size_t key = good.find("Content: ");
    ASSERT_NE(key, std::string::npos);
    const size_t eol = good.find('\n', key);
    struct Case {
        const char* what;
        std::string line;  // in place of the Content line
        bool loads;
    };
    const Case cases[] = {
        {"good text", good.substr(key, eol - key), true},
        {"two pads", "Content: , \"iVBORw0KGgoAAAANSUhEUg==\"", true},
        {"an empty string", "Content: , \"\"", true},
        {"the key quoted", "P: \"Content:\", \"a.png\"", true},
        {"a dot", "Content: , \"iVBORw0K.png\"", false},
        {"a blank", "Content: , \"iVBO Rw0K\"", false},
        {"the URL alphabet", "Content: , \"iVBO-_0K\"", false},
        {"a pad before the end", "Content: , \"iVBO=w0K\"", false},
        {"three pads", "Content: , \"iVBORw0KG===\"", false},
        {"the second string", "Content: , \"iVBORw0K\", \"a.png\"", false},
        {"on the next line", "Content: ,\n\t\t\"a.png\"", false},
        {"after another key on its line", "Type: \"Clip\" Content: \"a.png\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QvTest::WriteWhole("content.fbx", good.substr(0, key) + c.line + good.substr(eol));
        ImportedModel m;
        bool ok = false;
        const std::string log = QvTest::CaptureLog([&] { ok = FbxLoader::Load("content.fbx", m, 0); });
        const std::vector<std::string> warn = QvTest::LogMessages(log, "WARN");
        EXPECT_EQ(ok, c.loads);
        if (c.loads) continue;
        ASSERT_EQ(warn.size(), 1u);
        EXPECT_EQ(warn[0].rfind("FbxLoader: failed to load 'content.fbx': the embedded image text at byte ", 0), 0u)
            << warn[0];
        EXPECT_NE(warn[0].find(" is no base64"), std::string::npos) << warn[0];
    }
    // The binary encoding holds the image's bytes, which no text check reads.
    QvTest::WriteWhole("content.fbx", WriteFbx(s, Encoding::Binary));
    ImportedModel m;
    EXPECT_TRUE(FbxLoader::Load("content.fbx", m, 0));
    ASSERT_EQ(m.materials.size(), 1u);
    EXPECT_EQ(m.materials[0].textures.size(), 1u);
}

TEST(FbxLoaderText, DirectoryAndText) {
    EXPECT_EQ(FbxLoader::DirectoryOf("a/b\\c.fbx"), "a/b");
    EXPECT_EQ(FbxLoader::DirectoryOf("c.fbx"), "");
    EXPECT_EQ(FbxLoader::ToString(nullptr), "");
    ImportedMaterial mat;
    EXPECT_FALSE(FbxLoader::FillTextureSlot("normal", "", "", nullptr, 0, "", mat));
    const uint8_t noise[4] = {1, 2, 3, 4};
    EXPECT_TRUE(FbxLoader::FillTextureSlot("albedo", "", "", noise, 4, "image/x-declared", mat));
    ASSERT_EQ(mat.textures.size(), 1u);
    EXPECT_EQ(mat.textures[0].mime, "image/x-declared");
}

}  // namespace
