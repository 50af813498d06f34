// The import pipeline over records built here and small files: format detection, the weld
// (meshoptimizer's vertex remap as the independent count), scale and winding, units, index
// width, bounds, skinned clip bounds against a CPU skinning of our own, and appending.
#include <gtest/gtest.h>

#include <meshoptimizer.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "FbxTestWriter.h"
#include "Import/Model/MeshImport.h"
#include "Support/EngineTestSupport.h"
#include "Ui/Media/Model/GltfBuilder.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Import;

namespace {

// Tests write their sources by bare name, such as tri.obj, and hand the same name to the importer,
// so both must resolve it against the fixture's temporary directory. A name can be rewritten
// within one test, as the triangle loops do.
class MeshImportFiles : public QvTest::TempDirTest {};

// Content comes first, then the extension, and OBJ is what remains. The FBX signature wins over
// .obj, and the FBX text marker wins over .gltf even after 300 spaces, as it ends at byte 318. In
// late.gltf the marker runs from byte 1010 to 1028, past the searched part, so the extension
// decides. The match on extensions ignores case, as model.FBX and Model.GLB show.
TEST_F(MeshImportFiles, DetectFormat) {
    std::string late(1010, ' ');
    late += "FBXHeaderExtension";  // ends past byte 1024
    const struct {
        const char* name;
        // Built from a plain literal, a std::string stops at the first zero byte, so data.bin
        // holds only the five bytes "glTF" and 2. The FBX signature holds zeros that must reach
        // the file, hence its explicit length of 23.
        std::string bytes;
        ModelFormat want;
    } cases[] = {
        {"model.FBX", "v 0 0 0\n", ModelFormat::FBX},
        {"model.obj", std::string("Kaydara FBX Binary  \0\x1a\0", 23), ModelFormat::FBX},
        {"scene.gltf", std::string(300, ' ') + "FBXHeaderExtension", ModelFormat::FBX},
        {"late.gltf", late, ModelFormat::glTF},
        {"data.bin", "glTF\2\0\0\0", ModelFormat::glTF},
        {"noext", "hello", ModelFormat::OBJ},
        {"short.bin", "glT", ModelFormat::OBJ},
        {"Model.GLB", "", ModelFormat::glTF},
    };
    for (const auto& c : cases) {
        QvTest::WriteWhole(c.name, c.bytes);
        EXPECT_EQ(MeshImport::DetectFormat(c.name), c.want) << c.name;
    }
    // A file that cannot be opened is still classified by its name, and a null name gives OBJ
    // rather than a crash.
    EXPECT_EQ(MeshImport::DetectFormat("missing.fbx"), ModelFormat::FBX);
    EXPECT_EQ(MeshImport::DetectFormat("missing"), ModelFormat::OBJ);
    EXPECT_EQ(MeshImport::DetectFormat(nullptr), ModelFormat::OBJ);
}

// An OBJ triangle wound counter-clockwise about its normal (the file's right-handed
// convention) comes out of the load mirrored in Z, its normal with it, and wound so that
// (b - a) x (c - a) points along its normal: the engine's outward face.
TEST_F(MeshImportFiles, ObjFacesComeOutFacingTheirNormals) {
    // Take the first case: its corners give a cross product of (0, 0, 1). Negating Z leaves that
    // product alone, because the triangle is flat in Z, but turns the normal to (0, 0, -1). The
    // dot product would be -1, so the load has to swap two corners as well. The other cases face
    // along different axes, so a swap that depended on the axis would show.
    const struct {
        const char* obj;
        float normal[3];  // the file's
    } cases[] = {
        {"v 0 0 2\nv 1 0 2\nv 0 1 2\nvn 0 0 1\nf 1//1 2//1 3//1\n", {0, 0, 1}},
        {"v 0 0 0\nv 0 1 0\nv 1 0 0\nvn 0 0 -1\nf 1//1 2//1 3//1\n", {0, 0, -1}},
        {"v 0 0 0\nv 0 0 1\nv 0 1 0\nvn -1 0 0\nf 1//1 2//1 3//1\n", {-1, 0, 0}},
        {"v 0 3 0\nv 0 3 1\nv 1 3 0\nvn 0 1 0\nf 1//1 2//1 3//1\n", {0, 1, 0}},
    };
    for (const auto& c : cases) {
        QvTest::WriteWhole("tri.obj", c.obj);
        ImportedModel m;
        ASSERT_TRUE(MeshImport::LoadSource("tri.obj", m, 0, nullptr)) << c.obj;
        ASSERT_EQ(m.indices.size(), 3u) << c.obj;
        ASSERT_TRUE(m.HasNormals()) << c.obj;
        const float* p[3];
        // Corners are fetched through the index list, not in vertex order, because the winding
        // lives in the indices. Reading the positions straight through would miss a swap made
        // there.
        for (int k = 0; k < 3; ++k) p[k] = &m.positions[3 * size_t(m.indices[size_t(k)])];
        const float e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]},
                    e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const float cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                e1[0] * e2[1] - e1[1] * e2[0]};
        const float* n = &m.normals[3 * size_t(m.indices[0])];
        EXPECT_FLOAT_EQ(n[0], c.normal[0]) << c.obj;
        EXPECT_FLOAT_EQ(n[1], c.normal[1]) << c.obj;
        EXPECT_FLOAT_EQ(n[2], -c.normal[2]) << c.obj;
        // Only the sign matters: the length of the cross product is twice the triangle's area,
        // while a corner swap flips its direction.
        EXPECT_GT(cross[0] * n[0] + cross[1] * n[1] + cross[2] * n[2], 0.0f) << c.obj;
    }
    // The positions are the file's with Z negated.
    QvTest::WriteWhole("tri.obj", "v 1 2 3\nv 4 5 6\nv 7 8 -9\nf 1 2 3\n");
    ImportedModel m;
    ASSERT_TRUE(MeshImport::LoadSource("tri.obj", m, 0, nullptr));
    // The whole list is compared, so this also pins the vertex order: the corner swap must not
    // reorder the vertices themselves. The mixed signs show a true negation, with -9 becoming 9,
    // and not an absolute value.
    EXPECT_EQ(m.positions, (std::vector<float>{1, 2, -3, 4, 5, -6, 7, 8, 9}));
}

// The same triangle, counter-clockwise about its normal in the file (all three formats are
// right-handed), comes out of every loader wound the same way about its imported normal: the
// FBX and glTF loaders mirror and swap corners themselves, an OBJ gets both in the pipeline.
TEST_F(MeshImportFiles, EveryFormatsFacesComeOutWoundAsTheObjsAre) {
    // Each triangle is written out three times from the same numbers, once per format, so a
    // difference in the result can only come from the writers or the loaders.
    const struct {
        float p[9];
        float n[3];
    } triangles[] = {{{0, 0, 2, 1, 0, 2, 0, 1, 2}, {0, 0, 1}},
                     {{0, 0, 0, 0, 1, 0, 1, 0, 0}, {0, 0, -1}},
                     {{0, 0, 0, 0, 0, 1, 0, 1, 0}, {-1, 0, 0}},
                     {{0, 3, 0, 0, 3, 1, 1, 3, 0}, {0, 1, 0}}};
    for (const auto& t : triangles) {
        std::string obj;
        for (int k = 0; k < 3; ++k)
            obj += "v " + GltfTest::Num(t.p[3 * k]) + " " + GltfTest::Num(t.p[3 * k + 1]) + " " +
                   GltfTest::Num(t.p[3 * k + 2]) + "\n";
        obj += "vn " + GltfTest::Num(t.n[0]) + " " + GltfTest::Num(t.n[1]) + " " + GltfTest::Num(t.n[2]) +
               "\nf 1//1 2//1 3//1\n";
        QvTest::WriteWhole("tri.obj", obj);
        GltfTest::GltfBuilder g;
        const int pa = g.Floats(std::vector<float>(t.p, t.p + 9), "VEC3");
        // A glTF attribute holds one value per vertex, so the face normal is repeated three times.
        // The OBJ text above names a single normal from all three corners instead.
        const int na = g.Floats({t.n[0], t.n[1], t.n[2], t.n[0], t.n[1], t.n[2], t.n[0], t.n[1], t.n[2]}, "VEC3");
        g.Mesh(GltfTest::GltfBuilder::Primitive(pa, g.Indices({0, 1, 2}), -1, na));
        g.Node("\"mesh\":0");
        QvTest::WriteWhole("tri.gltf", g.Json(false));
        FbxTest::FbxMeshSpec mesh;
        mesh.model = "Tri";
        mesh.vertices.assign(t.p, t.p + 9);
        // FBX marks the last corner of a polygon by storing the bitwise complement of its index:
        // -3 is ~2, so this is the one triangle 0, 1, 2. A plain 2 would leave the polygon open.
        mesh.polygons = {0, 1, -3};
        for (int k = 0; k < 3; ++k) mesh.normals.insert(mesh.normals.end(), t.n, t.n + 3);
        FbxTest::FbxSpec spec;
        spec.meshes = {mesh};
        QvTest::WriteWhole("tri.fbx", FbxTest::WriteFbx(spec, FbxTest::Encoding::Binary));
        for (const char* path : {"tri.obj", "tri.gltf", "tri.fbx"}) {
            // The parentheses make the text a std::string before path is joined to it. Without
            // them two character pointers would be added, which does not compile.
            SCOPED_TRACE(path + (" normal " + GltfTest::Num(t.n[0]) + "," + GltfTest::Num(t.n[1]) + "," +
                                 GltfTest::Num(t.n[2])));
            ImportedModel m;
            ASSERT_TRUE(MeshImport::LoadSource(path, m, 0, nullptr));
            ASSERT_EQ(m.indices.size(), 3u);
            ASSERT_TRUE(m.HasNormals());
            const float* q[3];
            for (int k = 0; k < 3; ++k) q[k] = &m.positions[3 * size_t(m.indices[size_t(k)])];
            const float e1[3] = {q[1][0] - q[0][0], q[1][1] - q[0][1], q[1][2] - q[0][2]},
                        e2[3] = {q[2][0] - q[0][0], q[2][1] - q[0][1], q[2][2] - q[0][2]};
            const float cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                    e1[0] * e2[1] - e1[1] * e2[0]};
            const float* n = &m.normals[3 * size_t(m.indices[0])];
            EXPECT_GT(cross[0] * n[0] + cross[1] * n[1] + cross[2] * n[2], 0.0f);
        }
    }
}

// Two triangles sharing an edge as six separate corners.
ImportedModel SixCorners() {
    // Corner 3 repeats corner 0 and corner 4 repeats corner 2 in position, normal and uv, so four
    // of the six vertices are distinct. The tests below build on those two numbers, 6 and 4.
    ImportedModel m;
    m.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0};
    for (int v = 0; v < 6; ++v) m.normals.insert(m.normals.end(), {0.0f, 0.0f, 1.0f});
    m.uvs.assign(12, 0.5f);
    m.indices = {0, 1, 2, 3, 4, 5};
    return m;
}

// Counts the distinct vertices without changing the model. It must run before Weld, which rewrites
// the lists it reads, and it needs full normal and uv lists, since it copies three and two floats
// per vertex without checking their lengths.
size_t MeshoptCount(const ImportedModel& m) {
    // The same vertex bytes the weld keys on: position, normal, uv.
    std::vector<float> packed;
    for (size_t v = 0; v < m.VertexCount(); ++v) {
        packed.insert(packed.end(), m.positions.begin() + ptrdiff_t(3 * v), m.positions.begin() + ptrdiff_t(3 * v + 3));
        packed.insert(packed.end(), m.normals.begin() + ptrdiff_t(3 * v), m.normals.begin() + ptrdiff_t(3 * v + 3));
        packed.insert(packed.end(), m.uvs.begin() + ptrdiff_t(2 * v), m.uvs.begin() + ptrdiff_t(2 * v + 2));
    }
    // The remap table needs one entry per vertex for meshoptimizer to fill. Its contents are
    // dropped, because only the returned count of unique vertices is compared.
    std::vector<unsigned> remap(m.VertexCount());
    // The packed vertex is 3 + 3 + 2 = 8 floats, or 32 bytes, and meshoptimizer compares those
    // bytes. The stride must change together with the fields packed above.
    return meshopt_generateVertexRemap(remap.data(), m.indices.data(), m.indices.size(), packed.data(), m.VertexCount(),
                                       8 * sizeof(float));
}

TEST(MeshImportWeld, SharedCornersAndSignedZero) {
    ImportedModel m = SixCorners();
    const size_t peer = MeshoptCount(m);
    EXPECT_EQ(MeshImport::Weld(m), 4u);
    EXPECT_EQ(peer, 4u);
    // Vertices are numbered by first reference: corners 0, 1 and 2 keep their numbers, 3 joins 0,
    // 4 joins 2, and corner 5 becomes vertex 3. The attribute lists shrink along with the
    // positions, to 4 x 3 normals and 4 x 2 uvs.
    EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(m.normals.size(), 12u);
    EXPECT_EQ(m.uvs.size(), 8u);

    ImportedModel z = SixCorners();
    // The two zeros compare equal as floats but differ in their sign bit. The weld keys on bits,
    // so corner 3 no longer joins corner 0 and five vertices remain.
    z.normals[3 * 3] = -0.0f;  // corner 3 repeats corner 0 but for the sign of a zero
    EXPECT_EQ(MeshImport::Weld(z), 5u);
    EXPECT_EQ(MeshoptCount(SixCorners()), 4u);

    // A list of the wrong length is no attribute: out of the key, and emptied.
    ImportedModel w = SixCorners();
    // Three colour floats cannot cover six vertices, and dropping one float leaves 17 normals
    // where 18 are needed. The count of 4 below then comes from the position and uv alone.
    w.colors = {1, 1, 1};
    w.normals.pop_back();
    EXPECT_EQ(MeshImport::Weld(w), 4u);
    EXPECT_TRUE(w.normals.empty());
    EXPECT_TRUE(w.colors.empty());

    ImportedModel past = SixCorners();
    // With six vertices the valid indices are 0 to 5. An index past them is sent to vertex 0, so
    // the triangle stays in the list and no later step reads out of range.
    past.indices[4] = 99;
    MeshImport::Weld(past);
    EXPECT_EQ(past.indices[4], 0u);
}

TEST(MeshImportWeld, GridAgainstMeshoptimizer) {
    // A per-corner grid as an FBX loader delivers it, with a seam of differing uvs.
    ImportedModel m;
    // 120 x 120 cells of six corners give 86,400 vertices, enough to load the weld's lookup far
    // more than the six-corner model does.
    const int side = 120;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int corners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
            for (const auto& c : corners) {
                const float px = float(x + c[0]), py = float(y + c[1]);
                m.positions.insert(m.positions.end(), {px, py, 0});
                m.normals.insert(m.normals.end(), {0, 0, 1});
                // Cells in column 60 negate their u, so the points at x = 60 and x = 61 each exist
                // with two different uvs. That adds 2 x 121 vertices to the 121 x 121 grid points:
                // 14,641 + 242 = 14,883. Being in the middle, the column has no u of 0, whose
                // negation would differ only by its sign bit.
                m.uvs.insert(m.uvs.end(), {x == side / 2 ? -px : px, py});
                m.indices.push_back(uint32_t(m.indices.size()));
            }
        }
    const size_t peer = MeshoptCount(m);
    EXPECT_EQ(MeshImport::Weld(m), peer);
    // Without this check the two counts could agree although the weld and the peer both ignored
    // the uvs. A count above the bare number of grid points proves that the seam stayed split.
    EXPECT_GT(peer, size_t((side + 1) * (side + 1)));
}

// Two keys are equal only if both the count and the words agree. When count drops to 1 below, the
// words still match, so the count alone must tell the keys apart.
TEST(MeshImportWeld, KeyHashAndEquality) {
    WeldKey a, b;
    a.count = b.count = 2;
    a.words[0] = b.words[0] = 7;
    a.words[1] = 1, b.words[1] = 2;
    EXPECT_FALSE(a == b);
    b.words[1] = 1;
    EXPECT_TRUE(a == b);
    b.count = 1;
    EXPECT_FALSE(a == b);
    WeldKey empty;
    // A key with no words hashes to the starting value itself. This and the next check pin the
    // exact arithmetic, so changing a constant fails here even if welding still works.
    EXPECT_EQ(MeshImport::KeyHash(empty), 0x14650fb0739d0383ull);
    WeldKey one;
    one.count = 1;
    one.words[0] = 5;
    // Each step mixes the word in with xor first and multiplies second; the other order gives a
    // different number. The product wraps modulo 2 to the 64th, which is defined for unsigned
    // values.
    EXPECT_EQ(MeshImport::KeyHash(one), (0x14650fb0739d0383ull ^ 5ull) * 0x100000001b3ull);
}

TEST(MeshImportProcess, WeldModes) {
    // Mode 0 welds even a model that its source already indexed, mode 1 does not weld, and mode 2
    // welds only when the source brought no indexing of its own. An unknown value such as 7
    // behaves like mode 0.
    const struct {
        uint8_t mode;
        bool bySource;
        uint32_t verts;
    } cases[] = {{0, true, 4}, {1, false, 6}, {2, true, 6}, {2, false, 4}, {7, true, 4}};
    for (const auto& c : cases) {
        ImportedModel m = SixCorners();
        m.indexedBySource = c.bySource;
        ImportSettings s;
        s.importWeld = c.mode;
        const MeshImportResult r = MeshImport::Process(m, s);
        EXPECT_EQ(r.vertexCount, c.verts) << int(c.mode);
        // The source count is taken before the weld, so it stays 6 in each case, while vertexCount
        // follows the result. The triangle count stays at 2 because welding renumbers corners but
        // drops none.
        EXPECT_EQ(r.sourceVertexCount, 6u);
        EXPECT_EQ(r.triangleCount, 2u);
        EXPECT_EQ(r.welded, c.verts == 4);
        EXPECT_TRUE(r.ok);
    }
    // Without a weld an index past the vertices becomes 0 too.
    ImportedModel m = SixCorners();
    // Six is the first index past six vertices, so this tests the exact edge of the range check.
    m.indices[2] = 6;
    ImportSettings never;
    never.importWeld = 1;
    MeshImport::Process(m, never);
    EXPECT_EQ(m.indices[2], 0u);
}

TEST(MeshImportProcess, ScaleNormalsAndWinding) {
    // The winding flips when the product of the three factors is negative. One or three negative
    // factors mirror the model, but (-1, -1, 1) is a half turn about Z and keeps the winding.
    const struct {
        std::array<float, 3> scale;
        bool reversed;
    } cases[] = {{{1, 1, 1}, false}, {{2, 2, 2}, false}, {{2, 1, 1}, false}, {{-1, 1, 1}, true},
                 {{-1, -1, -1}, true}, {{-1, -1, 1}, false}};
    for (const auto& c : cases) {
        ImportedModel m;
        m.positions = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        m.normals = {0, 0, 2, 0.6f, 0.8f, 0, 1, 1, 0};  // the first one unnormalised on purpose
        m.indices = {0, 1, 2};
        ImportSettings s;
        s.importScale = c.scale;
        // Mode 1 leaves the weld out, so any change in the index order below is the work of the
        // mirror alone.
        s.importWeld = 1;
        const MeshImportResult r = MeshImport::Process(m, s);
        const std::string name = std::to_string(c.scale[0]) + "," + std::to_string(c.scale[1]) + "," +
                                 std::to_string(c.scale[2]);
        EXPECT_EQ(r.windingReversed, c.reversed) << name;
        const std::vector<uint32_t> want = c.reversed ? std::vector<uint32_t>{0, 2, 1} : std::vector<uint32_t>{0, 1, 2};
        EXPECT_EQ(m.indices, want) << name;
        for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(m.positions[size_t(3 + k)], float(4 + k) * c.scale[size_t(k)]) << name;
            EXPECT_EQ(r.scale[k], double(c.scale[size_t(k)]));
        }
        const bool uniformPositive = c.scale[0] == c.scale[1] && c.scale[1] == c.scale[2] && c.scale[0] > 0;
        if (uniformPositive) {
            // A uniform positive scale does not change the direction of a normal, so the normals
            // are skipped altogether. The deliberate length of 2 surviving is the proof.
            EXPECT_EQ(m.normals[2], 2.0f) << name;  // untouched, not even normalised
        } else {
            // Normals are divided by the scale, not multiplied, to stay perpendicular to the
            // stretched surface, and are then brought back to unit length. With scale (2, 1, 1)
            // the normal (1, 1, 0) becomes (0.5, 1, 0), and after normalising about (0.447, 0.894,
            // 0).
            double q[3] = {1.0 / c.scale[0], 1.0 / c.scale[1], 0};
            const double len = std::sqrt(q[0] * q[0] + q[1] * q[1]);
            EXPECT_NEAR(m.normals[6], q[0] / len, 1e-6) << name;
            EXPECT_NEAR(m.normals[7], q[1] / len, 1e-6) << name;
            EXPECT_NEAR(m.normals[2], c.scale[2] > 0 ? 1.0f : -1.0f, 1e-6) << name;
        }
    }
}

ImportedModel Skinned() {
    ImportedModel m;
    // Vertex 0 follows the root, vertex 1 the arm, and vertex 2 is split half and half, so one
    // small model covers single and blended weights. Joint indices and weights come four per
    // vertex, with weight 0 in unused places.
    m.positions = {0, 0, 0, 1, 0, 0, 0, 2, 0};
    m.indices = {0, 1, 2};
    m.jointIndices = {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0};
    m.jointWeights = {1, 0, 0, 0, 1, 0, 0, 0, 0.5f, 0.5f, 0, 0};
    m.skeleton.jointNames = {"root", "arm"};
    m.skeleton.parents = {-1, 0};
    m.skeleton.restTranslations = {{0, 0, 0}, {1, 0, 0}};
    m.skeleton.restRotations = {{}, {}};
    m.skeleton.restScales = {{1, 1, 1}, {1, 1, 1}};
    m.skeleton.inverseBindMatrices.resize(2);
    // Element 12 is the x translation of the matrix. The arm rests at x = 1, so moving by -1
    // brings a vertex into the arm's own space.
    m.skeleton.inverseBindMatrices[1].m[12] = -1;
    ImportedClip c;
    c.frameCount = 3;
    const float s = std::sqrt(0.5f);
    // root slides along x; arm turns about z by 0, 90 and 180 degrees.
    c.translations = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    // Keys are stored joint by joint: the root's three frames come first, then the arm's, so a key
    // sits at frame + joint x frameCount. A quaternion holds the half angle, so 90 degrees about z
    // is (0, 0, s, s) and 180 degrees is (0, 0, 1, 0).
    c.rotations = {{}, {}, {}, {0, 0, 0, 1}, {0, 0, s, s}, {0, 0, 1, 0}};
    c.scales = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    m.clips = {c};
    return m;
}

TEST(MeshImportProcess, SkinnedScaleAndRefusal) {
    ImportedModel m = Skinned();
    ImportSettings s;
    s.importScale = {1, 2, 1};
    s.importWeld = 1;
    MeshImportResult r = MeshImport::Process(m, s);
    // A skinned model refuses a scale that differs by axis, and it must refuse before changing
    // anything: the arm's rest translation is still 1 afterwards.
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(m.skeleton.restTranslations[1].x, 1.0f);

    m = Skinned();
    s.importScale = {2, 2, 2};
    r = MeshImport::Process(m, s);
    EXPECT_FALSE(r.refused);
    // A uniform scale has to reach each length in the skeleton together: rest translations,
    // inverse bind translations and clip keys. If one were left behind, the skin would tear away
    // from its joints. Rotations carry no length and stay as they were.
    EXPECT_EQ(m.skeleton.restTranslations[1].x, 2.0f);
    EXPECT_EQ(m.skeleton.inverseBindMatrices[1].m[12], -2.0f);
    EXPECT_EQ(m.clips[0].translations[2].x, 4.0f);
    EXPECT_EQ(m.clips[0].rotations[4].z, std::sqrt(0.5f));
}

// Rotates v by the unit quaternion q: v + 2w(u x v) + 2u x (u x v).
ImportedVec3 Rotate(const ImportedQuat& q, ImportedVec3 v) {
    const float u[3] = {q.x, q.y, q.z};
    // For a quarter turn about z, (0, 0, s, s) with s = sqrt(0.5), and v = (1, 0, 0): c1 is (0, s,
    // 0) and c2 is (-0.5, 0, 0). The result is (1 - 1, 2 x 0.5, 0) = (0, 1, 0).
    const float c1[3] = {u[1] * v.z - u[2] * v.y, u[2] * v.x - u[0] * v.z, u[0] * v.y - u[1] * v.x};
    const float c2[3] = {u[1] * c1[2] - u[2] * c1[1], u[2] * c1[0] - u[0] * c1[2], u[0] * c1[1] - u[1] * c1[0]};
    return {v.x + 2 * (q.w * c1[0] + c2[0]), v.y + 2 * (q.w * c1[1] + c2[1]), v.z + 2 * (q.w * c1[2] + c2[2])};
}

TEST(MeshImportProcess, ClipBoundsEncloseTheCpuSkinnedVertices) {
    ImportedModel m = Skinned();
    MeshImport::ComputeClipBounds(m);
    const ImportedClip& c = m.clips[0];
    // Independent skinning: a joint's world point is parent(rotate(local point) + translation).
    for (uint32_t f = 0; f < c.frameCount; ++f) {
        for (size_t v = 0; v < 3; ++v) {
            float out[3] = {0, 0, 0};
            for (int i = 0; i < 4; ++i) {
                const float w = m.jointWeights[4 * v + size_t(i)];
                if (w == 0) continue;
                const int j = int(m.jointIndices[4 * v + size_t(i)]);
                ImportedVec3 p{m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]};
                // The fixture gives its bind matrices no change but the x translation of the arm,
                // so adding m[12] is enough here. A fixture with rotated bind matrices would need
                // the full product.
                p.x += m.skeleton.inverseBindMatrices[size_t(j)].m[12];
                // The walk starts at the weighted joint and climbs to the root, whose parent is
                // -1. Rotation comes before translation at each joint; swapping them would swing
                // the joint's own offset around as well.
                for (int k = j; k >= 0; k = m.skeleton.parents[size_t(k)]) {
                    const size_t at = f + size_t(k) * c.frameCount;
                    p = Rotate(c.rotations[at], p);
                    p.x += c.translations[at].x, p.y += c.translations[at].y, p.z += c.translations[at].z;
                }
                out[0] += w * p.x, out[1] += w * p.y, out[2] += w * p.z;
            }
            for (int k = 0; k < 3; ++k) {
                // Enclosing is tested on both sides with a small tolerance for rounding. Bounds
                // that are far too large would pass here, so the checks after the loop pin two of
                // the faces.
                EXPECT_LE(c.bounds[k], out[k] + 1e-5f) << f << " " << v;
                EXPECT_GE(c.bounds[3 + k], out[k] - 1e-5f) << f << " " << v;
            }
        }
    }
    // Tight: the root at x = 2 carries the arm's vertex, and the half-weighted one, to x = 3 at frame 2.
    EXPECT_NEAR(c.bounds[3], 3.0f, 1e-5f);
    EXPECT_NEAR(c.bounds[0], 0.0f, 1e-5f);
    // Joint indices past the skeleton and short key lists are skipped, never read.
    ImportedModel bad = Skinned();
    // This breaks vertex 1 only, since nine is past the two joints. The rotation list then holds
    // five keys where two joints by three frames need six. Vertices 0 and 2 still have valid
    // joints, so an infinite minimum shows that no vertex of this clip entered the bounds.
    bad.jointIndices[4] = 9;
    bad.clips[0].rotations.pop_back();
    MeshImport::ComputeClipBounds(bad);
    EXPECT_TRUE(std::isinf(bad.clips[0].bounds[0]));
}

TEST(MeshImportProcess, UnitsIndexWidthAndBounds) {
    const struct {
        bool useUnits;
        double want;
    } units[] = {{true, 0.01}, {false, 1.0}};
    for (const auto& u : units) {
        ImportedModel m = SixCorners();
        m.hasSourceUnits = true;
        m.unitScale = 0.01;
        ImportSettings s;
        s.importUseSourceUnits = u.useUnits;
        EXPECT_DOUBLE_EQ(MeshImport::Process(m, s).scale[1], u.want);
    }
    // The vertex count picks the width, not the largest index in use: 65,536 vertices get format 3
    // although their indices stop at 2. Format 2 fills indices16 with a 16-bit copy, and format 3
    // leaves it empty.
    const struct {
        size_t vertices;
        std::vector<uint32_t> indices;
        uint8_t format;
        bool overflow;
    } widths[] = {{65535, {0, 1, 65534}, 2, false}, {65536, {0, 1, 2}, 3, false}, {3, {}, 2, false},
                  // An index past the vertices becomes 0 before the width is chosen, so it cannot overflow.
                  {3, {0, 1, 70000}, 2, false}};
    for (const auto& w : widths) {
        ImportedModel m;
        m.positions.assign(3 * w.vertices, 0.0f);
        m.indices = w.indices;
        ImportSettings s;
        s.importWeld = 1;
        const MeshImportResult r = MeshImport::Process(m, s);
        EXPECT_EQ(r.indexFormat, w.format) << w.vertices;
        EXPECT_EQ(r.indexOverflow, w.overflow) << w.vertices;
        if (w.format == 2) {
            ASSERT_EQ(r.indices16.size(), m.indices.size());
            for (size_t i = 0; i < m.indices.size(); ++i) EXPECT_EQ(r.indices16[i], m.indices[i]);
        } else {
            EXPECT_TRUE(r.indices16.empty());
        }
        // With narrowing switched off even three vertices get the wide format, so the setting
        // overrules the count.
        ImportSettings wide = s;
        wide.importNarrowIndices = false;
        ImportedModel again;
        again.positions.assign(9, 0.0f);
        EXPECT_EQ(MeshImport::Process(again, wide).indexFormat, 3);
    }
    ImportedModel b;
    const float nan = std::nanf("");
    // A NaN is left out for its own axis only, not with its whole vertex. X comes from 3 and -2, y
    // from 1 and 5, and z from 2 and -1.
    b.positions = {nan, 1, 2, 3, nan, -1, -2, 5, nan};
    const auto box = MeshImport::ComputeBounds(b);
    EXPECT_EQ(box, (std::array<float, 6>{-2, 1, -1, 3, 5, 2}));
    const auto none = MeshImport::ComputeBounds(ImportedModel{});
    // With no vertices the minimum lies above the maximum, which lets a caller tell an empty box
    // from a box around a single point.
    EXPECT_TRUE(none[0] > none[3]);
}

std::string TriGltf() {
    GltfTest::GltfBuilder b;
    const int p = b.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    const int n = b.Floats({0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3");
    const int uv = b.Floats({0, 0, 1, 0, 0, 1}, "VEC2");
    b.Mesh(GltfTest::GltfBuilder::Primitive(p, b.Indices({0, 1, 2}), -1, n, uv));
    b.Node("\"mesh\":0");
    const auto bytes = b.DataUriGltf();
    return std::string(bytes.begin(), bytes.end());
}

TEST_F(MeshImportFiles, RunLogsAndAppendsInStep) {
    QvTest::WriteWhole("tri.gltf", TriGltf());
    // The settings file carries the source's full name plus .mt, and Run picks it up by itself.
    // The mirror in x is what makes the log report a reversed winding.
    QvTest::WriteWhole("tri.gltf.mt", "importScale:-1,1,1\n");
    ImportedModel m;
    MeshImportResult r;
    bool ok = false;
    std::string log = QvTest::CaptureLog([&] { ok = MeshImport::Run("tri.gltf", m, r, 0, nullptr); });
    ASSERT_TRUE(ok);
    const auto info = QvTest::LogMessages(log, "INFO");
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[1], "MeshImport: 'tri.gltf' 3 -> 3 verts (1 tris), scale [-1, 1, 1], indices uint16, winding "
                       "reversed (mirroring scale).");
    // The loader wrote (2, 1, 0), the pipeline swapped to (2, 0, 1), the weld numbered by first
    // reference (0, 1, 2), the mirror swapped corners 1 and 2 again.
    EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 2, 1}));

    // Appending after two vertices that had no normals or uvs: every list stays in step.
    std::vector<float> positions = {9, 9, 9, 8, 8, 8}, uvs, normals, colors;
    std::vector<uint32_t> indices = {0, 1, 0};
    MeshImportResult rr;
    QvTest::CaptureLog([&] { ok = MeshImport::ImportToStreams("tri.gltf", positions, indices, uvs, normals, &colors, 0, &rr); });
    ASSERT_TRUE(ok);
    EXPECT_EQ(positions.size(), 15u);
    EXPECT_EQ(normals.size(), 15u);
    EXPECT_EQ(uvs.size(), 10u);
    EXPECT_TRUE(colors.empty());  // neither side has colours
    // The old vertices receive the default normal (0, 1, 0).
    EXPECT_EQ(std::vector<float>(normals.begin(), normals.begin() + 3), (std::vector<float>{0, 1, 0}));
    // The imported indices (0, 2, 1) are moved up by the two vertices already present, giving (2,
    // 4, 3). The first three entries are the caller's own.
    EXPECT_EQ(std::vector<uint32_t>(indices.begin() + 3, indices.end()), (std::vector<uint32_t>{2, 4, 3}));
    // The appended list is 32-bit and shared with the caller's earlier data, so the result reports
    // the wide format and holds no 16-bit copy.
    EXPECT_EQ(rr.indexFormat, 3);
    EXPECT_TRUE(rr.indices16.empty());

    // A failed load leaves every list untouched.
    const auto before = positions;
    QvTest::CaptureLog([&] { ok = MeshImport::ImportToStreams("absent.gltf", positions, indices, uvs, normals, &colors, 0, &rr); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(positions, before);
}

}  // namespace
