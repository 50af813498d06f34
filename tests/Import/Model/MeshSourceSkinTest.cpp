// Whole-model loads of source files on lavapipe: a skinned FBX written by the test-side
// writer ends with the 40-byte skinned vertex, 32-bit indices, renormalised weights and a
// skin whose clips widen the render bounds, and so does a skinned glTF, inflated by its
// sidecar's factor; static files take the static upload; a file that does not import
// leaves an empty mesh and no message.
#include "graphics/GpuTestFixture.h"

#include "FbxTestWriter.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/Mesh/MeshBufferArena.h"
#include "Import/Model/MeshImport.h"
#include "Support/EngineTestSupport.h"
#include "Ui/Media/Model/GltfBuilder.h"

#include <algorithm>
#include <cstring>
#include <memory>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
using QvGpuTest::ReadBuffer;

namespace {

using MeshSourceSkinBytes = std::vector<uint8_t>;

// Four chained joints; vertex 0 is weighted 0.25 to each, the others wholly to the root.
// One take moves the root along x by 3.
FbxTest::FbxSpec Rig() {
    FbxTest::FbxSpec s;
    // The second value of each bone is its parent's position in this list, -1 for the root, so a
    // parent has to stand before its children.
    s.bones = {{"Root", -1, true, {0, 0, 0}, {0, 0, 0}},
               {"B1", 0, true, {0, 0, 0}, {0, 0, 0}},
               {"B2", 1, true, {0, 0, 0}, {0, 0, 0}},
               {"B3", 2, true, {0, 0, 0}, {0, 0, 0}}};
    FbxTest::FbxMeshSpec m;
    m.model = "Body";
    m.vertices = {0, 0, 0, 1, 0, 0.5, 1, 2, 0, 0, 2, -0.5};
    // FBX marks the last corner of a polygon by storing its index as -(i + 1): -3 is vertex 2 and
    // -4 is vertex 3, which makes the triangles 0 1 2 and 0 2 3.
    m.polygons = {0, 1, -3, 0, 2, -4};
    // Each cluster gives a bone, the vertices it moves and their weights. Four weights of 0.25 are
    // chosen because 0.25 * 255 is 63.75: rounding each one up gives 4 * 64 = 256, one more than a
    // byte-weighted vertex may sum to.
    m.clusters = {{0, {0, 1, 2, 3}, {0.25, 1, 1, 1}}, {1, {0}, {0.25}}, {2, {0}, {0.25}}, {3, {0}, {0.25}}};
    s.meshes = {m};
    // The curve belongs to bone 0 and axis 0: its keys at times 0 and 1 hold the values 0 and 3.
    s.takes = {{"Walk", 0, 1, {{0, 'T', 0, {0, 1}, {0, 3}}}}};
    return s;
}

// Root -> Leaf (one unit up) and a quad weighted between them; one take "Walk" of one
// second moving Root along x from 0 to 3.
std::string SkinnedGltf() {
    GltfTest::GltfBuilder g;
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0.5f, 1, 2, 0, 0, 2, -0.5f};
    // Four joint slots per vertex, matched slot by slot with the weights below. Vertex 0 names
    // joint 1 at weight 0, so it follows joint 0 alone; vertex 3 has joint 1 in its first slot and
    // follows that one wholly.
    const std::vector<uint8_t> joints = {0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0};
    // The 0.5 pair is the awkward one for byte weights: both halves come to 127.5, so rounding
    // them alike would give a sum of 254 or 256.
    const std::vector<float> weights = {1, 0, 0, 0, 0.75f, 0.25f, 0, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0};
    const int pos = g.Floats(positions, "VEC3");
    const int idx = g.Indices({0, 1, 2, 0, 2, 3});
    // 5121 is glTF's component type for unsigned bytes, so the count is 4 vertices of four joints
    // each, not 16.
    const int jnt = g.Accessor(g.View(joints.data(), joints.size()), 5121, 4, "VEC4");
    const int wgt = g.Floats(weights, "VEC4");
    // glTF matrices are stored column by column, so the last four numbers of each hold its
    // translation. The second matrix moves by -1 along y, which undoes Leaf's one unit up and
    // leaves the quad at its written positions in the bind pose.
    const std::vector<float> ibm = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                    1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1};
    const int inv = g.Accessor(g.View(ibm.data(), 4 * ibm.size()), 5126, 2, "MAT4");
    const int times = g.Floats({0, 1}, "SCALAR");
    // One translation per key time: the origin at 0 and (3, 0, 0) at 1.
    const int moves = g.Floats({0, 0, 0, 3, 0, 0}, "VEC3");
    g.Meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
                       ",\"JOINTS_0\":" + std::to_string(jnt) + ",\"WEIGHTS_0\":" + std::to_string(wgt) +
                       "},\"indices\":" + std::to_string(idx) + "}]}");
    // The order of these three calls sets the node numbers: Body is 0, Root 1 and Leaf 2. The
    // child list, the scene, the skin's joints and the animation target name nodes by these
    // numbers, so a node added in front would shift them all.
    g.Node("\"name\":\"Body\",\"mesh\":0,\"skin\":0");
    g.Node("\"name\":\"Root\",\"children\":[2]");
    g.Node("\"name\":\"Leaf\",\"translation\":[0,1,0]");
    g.Scenes.push_back("{\"nodes\":[0,1]}");
    // JOINTS_0 values index this joint list and not the nodes: 0 means node 1 (Root) and 1 means
    // node 2 (Leaf). The inverse bind matrices follow the same order.
    g.TopExtra = "\"skins\":[{\"joints\":[1,2],\"inverseBindMatrices\":" + std::to_string(inv) + "}],";
    g.Animations.push_back("{\"name\":\"Walk\",\"samplers\":[{\"input\":" + std::to_string(times) +
                           ",\"output\":" + std::to_string(moves) +
                           ",\"interpolation\":\"LINEAR\"}],\"channels\":[{\"sampler\":0,\"target\":{\"node\":1,"
                           "\"path\":\"translation\"}}]}");
    return g.Json(false);
}

// An OBJ grid of w x h distinct vertices, each with its own uv and normal (and colour).
std::string GridObj(uint32_t w, uint32_t h, bool colours) {
    std::string t;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // The z value runs through 0 to 4, so the grid is uneven rather than flat.
            t += "v " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string((x * 7 + y) % 5);
            if (colours) t += x % 2 ? " 1 0 0" : " 0 0 1";
            t += "\nvt " + std::to_string(x) + " " + std::to_string(y) + "\nvn 0 0 1\n";
        }
    // Testing y + 1 < h rather than y < h - 1 keeps an empty grid empty, since h - 1 would wrap
    // round for an unsigned 0.
    for (uint32_t y = 0; y + 1 < h; ++y)
        for (uint32_t x = 0; x + 1 < w; ++x) {
            // OBJ counts from one. The same number serves for position, uv and normal, so each
            // grid point gives one corner triple and a loader that merges equal triples ends with
            // exactly w * h vertices.
            auto corner = [](uint32_t i) {
                const std::string n = std::to_string(i + 1);
                return " " + n + "/" + n + "/" + n;
            };
            // a is a cell's first corner and c the point one row on. With w = 100 the first cell
            // has a = 0 and c = 100, written as the faces 1 2 101 and 2 102 101.
            const uint32_t a = y * w + x, c = a + w;
            t += "f" + corner(a) + corner(a + 1) + corner(c) + "\nf" + corner(a + 1) + corner(c + 1) + corner(c) + "\n";
        }
    return t;
}

// One device serves the whole suite. Meshes may be placed in pages of the shared arena instead of
// owning their buffers, so StartDevice is also handed a callback that releases those pages.
class MeshSourceSkinTest : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() { StartDevice([] { MeshBufferArena::ReleaseAllPages(); }); }
    static void TearDownTestSuite() { StopDevice(); }
};

TEST_F(MeshSourceSkinTest, SkinnedModelGetsTheSkinnedVertexAndItsClips) {
    QvTest::WriteWhole("rig.fbx", FbxTest::WriteFbx(Rig(), FbxTest::Encoding::Binary));
    std::vector<float> pos, uv, nrm, col;
    std::vector<uint32_t> idx;
    Import::ImportedSkeleton skeleton;
    std::vector<Import::ImportedClip> clips;
    Import::MeshImportSkin w;
    bool skinned = false;
    // The importer is run directly on the same file to get the expected values. The test thus
    // checks what Mesh makes of the import, not the import itself.
    ASSERT_TRUE(Import::MeshImport::ImportForBake("rig.fbx", pos, idx, uv, nrm, &col, skeleton, clips, w, skinned, 0,
                                                  nullptr, nullptr));
    ASSERT_TRUE(skinned);
    const uint32_t n = uint32_t(pos.size() / 3);

    Mesh m("rig.fbx", 0x51, 0);
    // The count and stride checks are fatal because the reads below take their sizes and offsets
    // from them.
    ASSERT_EQ(m.vertexCount, n);
    ASSERT_EQ(m.stride0, 40);
    // Format 3 goes with the four-byte indices compared below; a skinned mesh gets it even with as
    // few vertices as here.
    ASSERT_EQ(m.indexFormat, 3);
    ASSERT_EQ(m.indexCount, idx.size());
    MeshSourceSkinBytes ib(idx.size() * 4);
    std::memcpy(ib.data(), idx.data(), ib.size());
    // A mesh either owns its index buffer or shares one of the arena's. firstIndex counts indices,
    // so it is multiplied by 4 for a byte offset: index 100 starts at byte 400.
    EXPECT_EQ(ReadBuffer(m.indexBuffer ? m.indexBuffer : m.arenaPlacement.indexBuffer,
                         m.arenaPlacement.placed ? uint64_t(m.arenaPlacement.firstIndex) * 4 : 0, ib.size()),
              ib);
    // baseVertex counts whole vertices, hence the factor 40 to reach the mesh's first byte in a
    // shared buffer.
    const MeshSourceSkinBytes vb = m.arenaPlacement.placed
                         ? ReadBuffer(m.arenaPlacement.posBuffer, uint64_t(m.arenaPlacement.baseVertex) * 40, n * 40)
                         : ReadBuffer(m.vertexBuffer0, 0, uint64_t(n) * 40);
    ASSERT_EQ(vb.size(), size_t(n) * 40);
    int quarters = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // Layout of the 40 bytes: position at 0, normal at 12, uv at 24, four joint bytes at 32
        // and four weight bytes at 36.
        const uint8_t* v = vb.data() + size_t(i) * 40;
        float f[8];
        // The bytes are copied out because a byte pointer may not simply be read as floats.
        std::memcpy(f, v, 32);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(f[c], pos[i * 3 + c]) << i;
        for (int c = 0; c < 3; ++c) EXPECT_EQ(f[3 + c], nrm[i * 3 + c]) << i;
        for (int c = 0; c < 2; ++c) EXPECT_EQ(f[6 + c], uv[i * 2 + c]) << i;
        int sum = 0;
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(v[32 + c], w.jointIndices[i * 4 + c]) << i;
            sum += v[36 + c];
        }
        // The byte weights have to sum to exactly 255, or the skinned position would be scaled
        // slightly.
        EXPECT_EQ(sum, 255) << i;
        // 0.25 is exact in a float, so == finds the evenly weighted vertex. Its bytes show where
        // the surplus of 4 * 64 = 256 is taken off: from the first weight.
        if (w.jointWeights[i * 4] == 0.25f) {
            ++quarters;
            EXPECT_EQ(MeshSourceSkinBytes(v + 36, v + 40), (MeshSourceSkinBytes{63, 64, 64, 64})) << i;
        }
    }
    // Without this count the check above would pass unnoticed if no vertex with that weight came
    // out of the import. The importer may split a vertex, so the number is left open.
    EXPECT_GT(quarters, 0);

    ASSERT_NE(m.skin, nullptr);
    EXPECT_EQ(m.skin->skeleton.jointCount, 4u);
    // The whole imported skeleton stays beside the count, for the playback to sample.
    ASSERT_NE(m.skin->imported, nullptr);
    EXPECT_EQ(m.skin->imported->parents, skeleton.parents);
    ASSERT_EQ(m.skin->imported->inverseBindMatrices.size(), skeleton.inverseBindMatrices.size());
    for (size_t j = 0; j < skeleton.inverseBindMatrices.size(); ++j)
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(m.skin->imported->inverseBindMatrices[j].m[k], skeleton.inverseBindMatrices[j].m[k]) << j;
    // A fatal check, since the loop below indexes both lists by the same number.
    ASSERT_EQ(m.skin->clips.size(), clips.size());
    for (size_t c = 0; c < clips.size(); ++c) {
        EXPECT_EQ(m.skin->clips[c].name, clips[c].name);
        for (int a = 0; a < 3; ++a) {
            // A clip's bounds hold the three minima first and the three maxima after them.
            EXPECT_LE(m.renderBounds.min[a], clips[c].bounds[a]);
            EXPECT_GE(m.renderBounds.max[a], clips[c].bounds[3 + a]);
        }
    }
    // Render bounds: the union of the bind box and the clips' boxes, inflated by 1.25 about
    // its centre.
    ASSERT_FALSE(m.bounds.IsEmpty());
    for (int a = 0; a < 3; ++a) {
        float lo = m.bounds.min[a], hi = m.bounds.max[a];
        for (const Import::ImportedClip& c : clips) {
            // A box whose minimum lies above its maximum is empty and must not take part in the
            // union.
            if (c.bounds[0] > c.bounds[3]) continue;
            lo = std::min(lo, c.bounds[a]);
            hi = std::max(hi, c.bounds[3 + a]);
        }
        // Widening works on the half size: lo = 0 and hi = 4 give centre 2 and half 2 * 1.25 =
        // 2.5, so the box runs from -0.5 to 4.5.
        const float centre = (lo + hi) / 2, half = (hi - lo) / 2 * 1.25f;
        EXPECT_NEAR(m.renderBounds.min[a], centre - half, 1e-5f) << a;
        EXPECT_NEAR(m.renderBounds.max[a], centre + half, 1e-5f) << a;
    }
}

TEST_F(MeshSourceSkinTest, StaticFilesTakeTheStaticUpload) {
    QvTest::WriteWhole("plain.obj", "v 0 0 0\nv 2 0 0\nv 2 3 0\nvt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\nf 1/1/1 2/2/1 3/3/1\n");
    QvTest::WriteWhole("tint.obj", "v 0 0 0 1 0 0\nv 2 0 0 0 1 0\nv 2 3 0 0 0 1\nf 1 2 3\n");
    // The text is the same as in tint.obj, so the different stride, format and local transform
    // expected below come from the file name alone.
    QvTest::WriteWhole("tintRedToPosition.obj", "v 0 0 0 1 0 0\nv 2 0 0 0 1 0\nv 2 3 0 0 0 1\nf 1 2 3\n");
    // 350 * 200 = 70000 vertices are more than a 16-bit index can name, which is why this row
    // expects format 3. The coloured grid with 100 * 100 = 10000 stays at format 2.
    QvTest::WriteWhole("grid.obj", GridObj(350, 200, false));
    QvTest::WriteWhole("tintgrid.obj", GridObj(100, 100, true));
    struct Case {
        const char* path;
        uint32_t vertices;
        uint8_t stride0;  // 0: the split layout
        uint8_t format;
        uint8_t localTransform;
    };
    const Case cases[] = {{"plain.obj", 3, 0, 2, 0},
                          {"tint.obj", 3, 36, 2, 0},
                          {"tintRedToPosition.obj", 3, 4, 3, 1},
                          {"grid.obj", 70000, 0, 3, 0},
                          {"tintgrid.obj", 10000, 36, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Mesh m(c.path);
        EXPECT_EQ(m.vertexCount, c.vertices);
        EXPECT_EQ(m.stride0, c.stride0);
        EXPECT_EQ(m.indexFormat, c.format);
        EXPECT_EQ(m.hasLocalTransform, c.localTransform);
        EXPECT_EQ(m.skin, nullptr);
    }
    // Two loads of one path are separate meshes and must not share an identity.
    Mesh a("plain.obj"), b("plain.obj");
    EXPECT_NE(a.uuid, b.uuid);
}

TEST_F(MeshSourceSkinTest, AFileThatDoesNotImportLeavesAnEmptyMeshSilently) {
    QvTest::WriteWhole("broken.fbx", "not a model");
    for (const char* path : {"broken.fbx", "missing.gltf"}) {
        // Declared outside the lambda so that the mesh is still there to inspect once the log
        // capture has ended.
        std::unique_ptr<Mesh> m;
        const std::string log = QvTest::CaptureLog([&] { m = std::make_unique<Mesh>(path, 9); });
        EXPECT_EQ(m->vertexCount, 0u) << path;
        EXPECT_EQ(m->vertexBuffer0, nullptr) << path;
        EXPECT_EQ(m->indexBuffer, nullptr) << path;
        EXPECT_FALSE(m->arenaPlacement.placed) << path;
        EXPECT_EQ(m->skin, nullptr) << path;
        // Only messages that carry the "Mesh:" prefix are ruled out; other text in the log does
        // not fail the test.
        EXPECT_EQ(log.find("Mesh:"), std::string::npos) << log;
    }
}

// A skinned glTF loads as the skinned FBX does: the 40-byte vertex with the pipeline's joints
// and weights renormalised to 255; its render bounds take the inflation its sidecar names
// (1.25 without one), about the bind box joined with the walk's box when root motion is kept.
TEST_F(MeshSourceSkinTest, ASkinnedGltfGetsTheSkinnedVertexAndItsSidecarsInflation) {
    QvTest::WriteWhole("walk.gltf", SkinnedGltf());
    struct Case {
        const char* sidecar;  // null: none
        float inflate;
        bool walks;  // root motion kept: the clip's box reaches x = 3 further
    };
    for (const Case& c : {Case{nullptr, 1.25f, false}, Case{"animImport:\n  -boundsInflate,2\n  -rootMotion,keep\n", 2.0f, true}}) {
        SCOPED_TRACE(c.sidecar ? c.sidecar : "no sidecar");
        // A sidecar left by an earlier run would change the row that expects none. The result is
        // ignored because the file may well not exist.
        std::remove("walk.gltf.mt");
        if (c.sidecar) QvTest::WriteWhole("walk.gltf.mt", c.sidecar);
        std::vector<float> pos, uv, nrm, col;
        std::vector<uint32_t> idx;
        Import::ImportedSkeleton skeleton;
        std::vector<Import::ImportedClip> clips;
        Import::MeshImportSkin w;
        bool skinned = false;
        // Runs after the sidecar is in place, so this import and the Mesh below work from the same
        // settings.
        ASSERT_TRUE(Import::MeshImport::ImportForBake("walk.gltf", pos, idx, uv, nrm, &col, skeleton, clips, w, skinned,
                                                      0, nullptr, nullptr));
        ASSERT_TRUE(skinned);
        ASSERT_EQ(clips.size(), 1u);
        const uint32_t n = uint32_t(pos.size() / 3);
        ASSERT_EQ(n, 4u);

        Mesh m("walk.gltf", 0x52, 0);
        ASSERT_EQ(m.vertexCount, n);
        ASSERT_EQ(m.stride0, 40);
        ASSERT_EQ(m.indexFormat, 3);
        const MeshSourceSkinBytes vb = m.arenaPlacement.placed
                             ? ReadBuffer(m.arenaPlacement.posBuffer, uint64_t(m.arenaPlacement.baseVertex) * 40, n * 40)
                             : ReadBuffer(m.vertexBuffer0, 0, uint64_t(n) * 40);
        ASSERT_EQ(vb.size(), size_t(n) * 40);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* v = vb.data() + size_t(i) * 40;
            float f[3];
            std::memcpy(f, v, 12);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(f[k], pos[i * 3 + k]) << i;
            int sum = 0;
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(v[32 + k], w.jointIndices[i * 4 + k]) << i;
                // A tolerance of one step is needed because renormalising may move a byte: two
                // weights of 0.5 are 127.5 each and can only reach 255 as 127 and 128.
                EXPECT_NEAR(v[36 + k], w.jointWeights[i * 4 + k] * 255.0f, 1.0f) << i;
                sum += v[36 + k];
            }
            EXPECT_EQ(sum, 255) << i;
        }
        ASSERT_NE(m.skin, nullptr);
        EXPECT_EQ(m.skin->skeleton.jointCount, 2u);
        ASSERT_EQ(m.skin->clips.size(), 1u);
        EXPECT_EQ(m.skin->clips[0].name, "Walk");
        EXPECT_EQ(m.boundsInflate, c.inflate);
        const Import::ImportedClip& walk = clips[0];
        // The quad is 1 wide. Kept root motion carries it 3 further along x, so the box grows to
        // 4; otherwise the walk stays in place and the width is 1.
        EXPECT_NEAR(walk.bounds[3] - walk.bounds[0], c.walks ? 4.0f : 1.0f, 1e-5f);
        for (int a = 0; a < 3; ++a) {
            // m.bounds is the bind box alone, so the clip's box is joined to it here before the
            // factor is applied. A range of 0 to 4 with factor 2 becomes -2 to 6, and 0 to 1 with
            // 1.25 becomes -0.125 to 1.125.
            const float lo = std::min(m.bounds.min[a], walk.bounds[a]), hi = std::max(m.bounds.max[a], walk.bounds[3 + a]);
            const float centre = (lo + hi) / 2, half = (hi - lo) / 2 * c.inflate;
            EXPECT_NEAR(m.renderBounds.min[a], centre - half, 1e-5f) << a;
            EXPECT_NEAR(m.renderBounds.max[a], centre + half, 1e-5f) << a;
        }
    }
}

}  // namespace
