// Static meshes uploaded from a source model's streams on lavapipe (validation errors fail
// the fixture): OBJ files written here go through the import pipeline, and the vertex and
// index bytes read back from the GPU are compared with the test's own packing of the
// streams the pipeline returns for the same file.
#include "graphics/GpuTestFixture.h"

#include "graphics/Mesh/Mesh.h"
#include "graphics/Mesh/MeshBufferArena.h"
#include "graphics/Mesh/VertexPacking.h"
#include "Import/Model/MeshImport.h"
#include "Support/EngineTestSupport.h"

#include <cmath>
#include <cstring>
#include <memory>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
using QvGpuTest::ReadBuffer;

namespace {

using MeshSourceLoadBytes = std::vector<uint8_t>;

// A placed mesh shares its buffers with others, so its bytes begin baseVertex whole vertices in;
// otherwise it owns its buffers and starts at 0. The stride must be the one the mesh was packed
// with, as it scales both the offset and the size. The cast to 64 bits comes before the
// multiplication so that large offsets do not wrap.
MeshSourceLoadBytes StreamBytes(const Mesh& m, uint32_t stream, uint32_t stride) {
    if (m.arenaPlacement.placed)
        return ReadBuffer(stream == 0 ? m.arenaPlacement.posBuffer : m.arenaPlacement.attrBuffer,
                          uint64_t(m.arenaPlacement.baseVertex) * stride, uint64_t(m.vertexCount) * stride);
    return ReadBuffer(stream == 0 ? m.vertexBuffer0 : m.vertexBuffer1, 0, uint64_t(m.vertexCount) * stride);
}
// firstIndex counts indices, not bytes, so it is scaled by the index size: an offset of 6 means
// byte 12 with 16-bit indices and byte 24 with 32-bit ones.
MeshSourceLoadBytes IndexBytes(const Mesh& m) {
    const uint32_t size = IndexFormatBytes(m.indexFormat);
    if (m.arenaPlacement.placed)
        return ReadBuffer(m.arenaPlacement.indexBuffer, uint64_t(m.arenaPlacement.firstIndex) * size,
                          uint64_t(m.indexCount) * size);
    return ReadBuffer(m.indexBuffer, 0, uint64_t(m.indexCount) * size);
}

// The type of the argument decides how many bytes are written: four for a float, one for a
// uint8_t. Callers therefore cast where a narrow value is wanted. Going through memcpy avoids a
// write to a misaligned address once single bytes have been added.
template <class T>
void MeshSourceLoadPut(MeshSourceLoadBytes& out, T v) {
    const size_t at = out.size();
    out.resize(at + sizeof v);
    std::memcpy(out.data() + at, &v, sizeof v);
}

// The position list alone defines the vertex count. The other lists may be empty, so code that
// indexes them has to know or check their length first.
struct Streams {
    std::vector<float> pos, uv, nrm, col;
    std::vector<uint32_t> idx;
    uint32_t Count() const { return uint32_t(pos.size() / 3); }
};

Streams MeshSourceLoadImport(const std::string& path, bool colours) {
    Streams s;
    // A non-fatal check is used because the function returns a value, and a fatal one can only be
    // used where the return type is void. After a failure the streams come back empty. A null
    // colour list asks the import for no colours.
    EXPECT_TRUE(Import::MeshImport::ImportToStreams(path.c_str(), s.pos, s.idx, s.uv, s.nrm,
                                                    colours ? &s.col : nullptr, 0, nullptr))
        << path;
    return s;
}

// Split layout: positions in stream 0, normal and uv in stream 1.
void ExpectSplit(const Mesh& m, const Streams& s) {
    const uint32_t n = s.Count();
    // A fatal check here leaves this helper only, and the calling test goes on. It stops the byte
    // comparison when the counts already differ. The normals and uvs in s must be complete, since
    // they are read without a length check.
    ASSERT_EQ(m.vertexCount, n);
    MeshSourceLoadBytes p, a;
    for (uint32_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) MeshSourceLoadPut(p, s.pos[i * 3 + c]);
        for (int c = 0; c < 3; ++c) MeshSourceLoadPut(a, s.nrm[i * 3 + c]);
        for (int c = 0; c < 2; ++c) MeshSourceLoadPut(a, s.uv[i * 2 + c]);
    }
    EXPECT_EQ(StreamBytes(m, 0, 12), p);
    // Twenty bytes are three floats of normal and two of uv; stream 0 is the bare 12-byte
    // position.
    EXPECT_EQ(StreamBytes(m, 1, 20), a);
}

// 36 bytes: position, normal, uv as floats, colour as rounded bytes; a missing normal is
// (0, 1, 0) and a missing colour white.
void ExpectInterleaved(const Mesh& m, const Streams& s) {
    const uint32_t n = s.Count();
    ASSERT_EQ(m.vertexCount, n);
    ASSERT_EQ(m.stride0, 36);
    MeshSourceLoadBytes v;
    for (uint32_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) MeshSourceLoadPut(v, s.pos[i * 3 + c]);
        const float up[3] = {0, 1, 0};
        // A stream counts as present only if its length fits the vertex count exactly, so a short
        // one is replaced as a whole and not in part.
        for (int c = 0; c < 3; ++c) MeshSourceLoadPut(v, s.nrm.size() == size_t(n) * 3 ? s.nrm[i * 3 + c] : up[c]);
        for (int c = 0; c < 2; ++c) MeshSourceLoadPut(v, s.uv.size() == size_t(n) * 2 ? s.uv[i * 2 + c] : 0.0f);
        for (int c = 0; c < 4; ++c) {
            const float f = s.col.size() == size_t(n) * 4 ? s.col[i * 4 + c] : 1.0f;
            // Halves round away from zero: 0.5 x 255 = 127.5 becomes 128. Truncating would give
            // 127 and fail on the grey vertex of the coloured OBJ.
            MeshSourceLoadPut(v, uint8_t(std::lround(std::clamp(f, 0.0f, 1.0f) * 255)));
        }
    }
    EXPECT_EQ(StreamBytes(m, 0, 36), v);
}

void ExpectIndices(const Mesh& m, const Streams& s, uint8_t format) {
    ASSERT_EQ(m.indexFormat, format);
    ASSERT_EQ(m.indexCount, s.idx.size());
    MeshSourceLoadBytes b;
    // Format 2 stores 16-bit indices, so the cast loses nothing as long as the format check above
    // has passed for a mesh small enough to need it. In any other format the index goes in at its
    // full 32 bits.
    for (uint32_t i : s.idx) format == 2 ? MeshSourceLoadPut(b, uint16_t(i)) : MeshSourceLoadPut(b, i);
    EXPECT_EQ(IndexBytes(m), b);
}

// A grid of w x h vertices in the xy plane, two triangles a cell.
Streams Grid(uint32_t w, uint32_t h, bool colours) {
    Streams s;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Height and uv change from vertex to vertex, so a packer that mixes up rows or
            // vertices cannot produce the right bytes by chance.
            s.pos.insert(s.pos.end(), {float(x), float(y), 0.5f * float((x + y) % 3)});
            s.uv.insert(s.uv.end(), {float(x) / float(w), float(y) / float(h)});
            s.nrm.insert(s.nrm.end(), {0, 0, 1});
            if (colours) s.col.insert(s.col.end(), {float(x % 5) / 4, 0.25f, 0.5f, 1});
        }
    // The test is written y + 1 < h because h - 1 would wrap to a huge number for an unsigned
    // height of 0. Each cell gives (a, a + 1, a + w) and (a + 1, a + w + 1, a + w).
    for (uint32_t y = 0; y + 1 < h; ++y)
        for (uint32_t x = 0; x + 1 < w; ++x) {
            const uint32_t a = y * w + x;
            s.idx.insert(s.idx.end(), {a, a + 1, a + w, a + 1, a + w + 1, a + w});
        }
    return s;
}

// Takes its argument by value, so clearing the lists leaves the caller's streams alone.
Streams Bare(Streams s) {
    s.uv.clear();
    s.nrm.clear();
    return s;
}

// The two faces use different normals, so positions 1 and 3 each appear with two normals and the
// file has six distinct corners from four positions.
const char* kMeshSourceLoadPlainObj =
    "v 0 0 0\nv 2 0 0\nv 2 3 0\nv 0 3 1\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\nvn 0 1 0\n"
    "f 1/1/1 2/2/1 3/3/1\nf 1/1/2 3/3/2 4/4/2\n";
// Red, green and blue follow the coordinates on each v line. All corners share one normal, so
// there are only four distinct ones.
const char* kMeshSourceLoadColouredObj =
    "v 0 0 0 1 0 0\nv 2 0 0 0 1 0\nv 2 3 0 0 0 1\nv 0 3 1 0.5 0.5 0.5\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "vn 0 0 1\nf 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n";
const char* kBareObj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n";

class MeshSourceLoadTest : public QvGpuTest::GpuFixture {
public:
    // One device serves the whole suite. The arena's pages belong to no single mesh, so the
    // fixture is handed a callback that releases them all.
    static void SetUpTestSuite() { StartDevice([] { MeshBufferArena::ReleaseAllPages(); }); }
    static void TearDownTestSuite() { StopDevice(); }
};

TEST_F(MeshSourceLoadTest, DefaultLoadUploadsTheSplitLayout) {
    for (const char* text : {kMeshSourceLoadPlainObj, kMeshSourceLoadColouredObj, kBareObj}) {
        QvTest::WriteWhole("m.obj", text);
        const Streams s = MeshSourceLoadImport("m.obj", false);
        ASSERT_GT(s.Count(), 0u);
        // The upload pads what the file leaves out, so the expectation is padded the same way,
        // with uvs of 0 and normals of (0, 1, 0). The copy keeps s as it was imported for the
        // index check.
        Streams full = s;
        full.uv.resize(size_t(s.Count()) * 2, 0.0f);
        if (full.nrm.size() != size_t(s.Count()) * 3)
            for (uint32_t i = full.nrm.size() / 3; i < s.Count(); ++i) full.nrm.insert(full.nrm.end(), {0, 1, 0});
        Mesh m;
        m.LoadDefault("m.obj");
        ExpectSplit(m, full);
        ExpectIndices(m, s, 2);
    }
}

// Complete normals and uvs without colours give the split layout. A colour list, or a missing
// normal or uv list, gives the interleaved one. The index width is chosen separately, so the large
// grids appear with both layouts.
TEST_F(MeshSourceLoadTest, StaticUploadChoosesTheLayoutAndIndexWidth) {
    QvTest::WriteWhole("plain.obj", kMeshSourceLoadPlainObj);
    QvTest::WriteWhole("coloured.obj", kMeshSourceLoadColouredObj);
    QvTest::WriteWhole("bare.obj", kBareObj);
    struct Case {
        const char* name;
        Streams s;
        bool split;
        uint8_t format;
    };
    const Case cases[] = {
        {"complete streams without colours", MeshSourceLoadImport("plain.obj", true), true, 2},
        {"colours from the file", MeshSourceLoadImport("coloured.obj", true), false, 2},
        {"no normals or uvs", Bare(MeshSourceLoadImport("bare.obj", true)), false, 2},
        {"70,000 vertices without colours", Grid(350, 200, false), true, 3},
        {"70,000 vertices with colours", Grid(350, 200, true), false, 3},
        {"65,535 vertices with colours", Grid(255, 257, true), false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m;
        m.UploadStatic(c.s.pos, c.s.uv, c.s.nrm, c.s.col, c.s.idx, false);
        if (c.split)
            ExpectSplit(m, c.s);
        else
            ExpectInterleaved(m, c.s);
        ExpectIndices(m, c.s, c.format);
        EXPECT_EQ(m.hasLocalTransform, 0);
    }
}

// Corners of a box with a flat z: every quantised lane is -127, 0 or 127, z is 0 with half
// extent 1, and red runs from -127 (0) to 127 (1).
TEST_F(MeshSourceLoadTest, RedToPositionQuantisesToTheBox) {
    Streams s;
    // X runs from -2 to 2 and y from 1 to 3, so the centre is (0, 2, 5) and the half extents are 2
    // and 1. The flat z would have half extent 0, and 1 is used instead to keep the division
    // valid.
    s.pos = {-2, 1, 5, 2, 1, 5, 2, 3, 5, -2, 3, 5, 0, 2, 5};
    s.col = {0, 0, 0, 1, 1, 0, 0, 1, 0.5f, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1};
    s.uv = {0, 0, 1, 0, 1, 1, 0, 1, 0.5f, 0.5f};
    s.nrm = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    s.idx = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};
    Mesh m;
    m.UploadStatic(s.pos, s.uv, s.nrm, s.col, s.idx, true);
    ASSERT_EQ(m.stride0, 4);
    // Vertex 0 is (-2, 1, 5) with red 0: (-2 - 0) / 2 and (1 - 2) / 1 are both -1, giving 0x81,
    // which is -127 as a signed byte. Z gives 0, and red 0 maps to -127 again. Vertex 2 has red
    // 0.5, which lands on 0.
    const MeshSourceLoadBytes expect = {0x81, 0x81, 0, 0x81, 127, 0x81, 0, 127, 127, 127, 0, 0,
                          0x81, 127, 0,  127, 0,    0,   0, 0x81};
    EXPECT_EQ(StreamBytes(m, 0, 4), expect);
    // This path keeps 32-bit indices although the mesh has only five vertices.
    ExpectIndices(m, s, 3);
    EXPECT_EQ(m.hasLocalTransform, 1);
    // The matrix undoes the quantising: half extents on the diagonal and the centre in elements 12
    // to 14. A lane of -1 in x and y returns to -2 and 2 - 1 = 1. The bounds checked below are in
    // these restored units.
    const float transform[16] = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 2, 5, 1};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m.localTransform[i], transform[i]) << i;
    EXPECT_FLOAT_EQ(m.bounds.min[0], -2);
    EXPECT_FLOAT_EQ(m.bounds.max[1], 3);
    EXPECT_NE(m.meshlets, nullptr);
}

TEST_F(MeshSourceLoadTest, RedToPositionIsFoundInThePathText) {
    // The match is a plain, case-sensitive substring search anywhere in the path. It needs no
    // extension and allows text after the name, but one missing letter or a lower-case spelling
    // fails.
    const std::pair<const char*, bool> cases[] = {
        {"Assets/Models/RedToPosition.obj", true}, {"RedToPosition", true}, {"a/RedToPositionX.glb", true},
        {"redtoposition.obj", false},            {"RedToPositio", false},  {"Assets/Models/Red.obj", false},
        {"", false},
    };
    for (const auto& [path, red] : cases) EXPECT_EQ(IsRedToPositionSource(path), red) << path;
}

TEST_F(MeshSourceLoadTest, AFileThatDoesNotImportLeavesAnEmptyMesh) {
    QvTest::WriteWhole("broken.obj", "this is not a model\n");
    for (const char* path : {"broken.obj", "missing.obj"}) {
        Mesh m;
        const std::string log = QvTest::CaptureLog([&] { m.LoadDefault(path); });
        EXPECT_EQ(m.vertexCount, 0u) << path;
        EXPECT_EQ(m.indexCount, 0u) << path;
        EXPECT_EQ(m.vertexBuffer0, nullptr) << path;
        EXPECT_EQ(m.indexBuffer, nullptr) << path;
        EXPECT_FALSE(m.arenaPlacement.placed) << path;
        // LoadDefault itself logs no line of its own for the failure; the warning tested further
        // down comes from the constructor that takes a recipe.
        EXPECT_EQ(log.find("Mesh:"), std::string::npos) << log;
    }
}

constexpr uint8_t kMeshSourceLoadPos = uint8_t(VertexSemantic::Position), kCol = uint8_t(VertexSemantic::Color),
                  kMeshSourceLoadUv = uint8_t(VertexSemantic::TexCoord0);
constexpr uint8_t kMeshSourceLoadF32 = uint8_t(VertexFormat::Float32), kUn8 = uint8_t(VertexFormat::UNorm8);

// Kind 1 reads one component of a source attribute and writes source x scale + bias. The defaults,
// 1 and 0, pass it through unchanged.
ComponentBinding From(uint8_t semantic, uint8_t component, float scale = 1, float bias = 0) {
    ComponentBinding b;
    b.kind = 1;
    b.sourceSemantic = semantic;
    b.sourceComponent = component;
    b.scale = scale;
    b.bias = bias;
    return b;
}
// Kind 2 ignores the source and writes the same value for each vertex.
ComponentBinding Constant(float v) {
    ComponentBinding b;
    b.kind = 2;
    b.constant = v;
    return b;
}

// Position (2x, y, z + 1) and the colour as (b, g, r, 1): 16 bytes a vertex.
VertexLayoutOverride SwizzleRecipe() {
    VertexLayoutOverride r;
    r.attributes = {{kMeshSourceLoadPos, kMeshSourceLoadF32, 3, 0, 0}, {kCol, kUn8, 4, 0, 12}};
    // Bindings run on through the attributes in order, three for the position and then four for
    // the colour, which makes the seven the log reports. The default binding in second place lets
    // y through as it is.
    r.bindings = {From(kMeshSourceLoadPos, 0, 2), ComponentBinding{}, From(kMeshSourceLoadPos, 2, 1, 1), From(kCol, 2), From(kCol, 1),
                  From(kCol, 0), Constant(1)};
    return r;
}
MeshSourceLoadBytes SwizzlePacked(const Streams& s) {
    MeshSourceLoadBytes v;
    for (uint32_t i = 0; i < s.Count(); ++i) {
        MeshSourceLoadPut(v, s.pos[i * 3] * 2);
        MeshSourceLoadPut(v, s.pos[i * 3 + 1]);
        MeshSourceLoadPut(v, s.pos[i * 3 + 2] + 1);
        // No clamp is needed, because the colours in the test file already lie between 0 and 1.
        for (float f : {s.col[i * 4 + 2], s.col[i * 4 + 1], s.col[i * 4], 1.0f}) MeshSourceLoadPut(v, uint8_t(std::lround(f * 255)));
    }
    return v;
}

bool IsSplit(const Mesh& m) { return m.layout.size() == 3 && m.layout[1].slot == 1 && m.explicitLayout == 0; }

TEST_F(MeshSourceLoadTest, RecipeLoadsPackThroughTheBindingsOrFallBack) {
    QvTest::WriteWhole("coloured.obj", kMeshSourceLoadColouredObj);
    VertexLayoutOverride secondStream = SwizzleRecipe();
    // Recipes pack into stream 0 only, so moving the colour to slot 1 makes the recipe fail and
    // brings on the warning and the default layout.
    secondStream.attributes[1].slot = 1;
    secondStream.attributes[1].offset = 0;
    VertexLayoutOverride flagged = SwizzleRecipe();
    flagged.normalizePositionToBounds = true;
    const std::string warn = "[WARN] Mesh: recipe load failed for coloured.obj (uuid=AB12); falling back to default layout.";
    struct Case {
        const char* name;
        VertexLayoutOverride recipe;
        std::string info;  // empty: the default split layout
        std::string warn;
    };
    const Case cases[] = {
        {"bindings", SwizzleRecipe(),
         "Mesh: 'coloured.obj' packed via RECIPE -> 16 B/vertex, 2 attr(s), 7 binding(s), normalizeBounds=0.", ""},
        {"flag", flagged,
         "Mesh: 'coloured.obj' packed via RECIPE -> 16 B/vertex, 2 attr(s), 7 binding(s), normalizeBounds=1.", ""},
        {"no attributes", VertexLayoutOverride{}, "", ""},
        {"an attribute on stream 1", secondStream, "", warn},
    };
    const Streams s = MeshSourceLoadImport("coloured.obj", true);
    // The default layout carries no colours, so its expected streams come from an import that does
    // not ask for them.
    const Streams split = MeshSourceLoadImport("coloured.obj", false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Mesh> m;
        // The mesh is built inside the capture so that its log lines are caught, but is held
        // outside so that it lives on for the checks.
        const std::string log = QvTest::CaptureLog([&] { m = std::make_unique<Mesh>("coloured.obj", 0xAB12, c.recipe); });
        EXPECT_EQ(m->uuid, 0xABu * 256 + 0x12);
        if (c.info.empty()) {
            EXPECT_TRUE(IsSplit(*m));
            ExpectSplit(*m, split);
            EXPECT_EQ(log.find("RECIPE"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find("[INFO] " + c.info), std::string::npos) << log;
            ASSERT_EQ(m->stride0, 16);
            // The flagged recipe is held to the same bytes as the plain one; in these checks the
            // flag shows only in the log line.
            EXPECT_EQ(StreamBytes(*m, 0, 16), SwizzlePacked(s));
        }
        // The same indices serve both layouts. The four corners differ in position, so asking for
        // colours splits none of them.
        ExpectIndices(*m, s, 2);
        EXPECT_EQ(log.find("[WARN]") != std::string::npos, !c.warn.empty()) << log;
        if (!c.warn.empty()) {
            EXPECT_NE(log.find(c.warn), std::string::npos) << log;
        }
    }
}

TEST_F(MeshSourceLoadTest, LayoutLoadsPackStreamZeroOrQuantiseRedToPosition) {
    QvTest::WriteWhole("plain.obj", kMeshSourceLoadPlainObj);
    QvTest::WriteWhole("RedToPosition.obj", kMeshSourceLoadColouredObj);
    const std::vector<VertexAttribute> posUv = {{kMeshSourceLoadPos, kMeshSourceLoadF32, 3, 0, 0}, {kMeshSourceLoadUv, kMeshSourceLoadF32, 2, 0, 12}};
    const std::vector<VertexAttribute> twoStreams = {{kMeshSourceLoadPos, kMeshSourceLoadF32, 3, 0, 0}, {kMeshSourceLoadUv, kMeshSourceLoadF32, 2, 1, 0}};
    for (const char* path : {"plain.obj", "RedToPosition.obj"}) {
        SCOPED_TRACE(path);
        const Streams s = MeshSourceLoadImport(path, true);
        const bool red = std::string(path) == "RedToPosition.obj";
        Mesh m(path, 7, posUv);
        EXPECT_EQ(m.hasLocalTransform, red ? 1 : 0);
        // The name overrules the requested layout: the mesh comes out as 4-byte quantised vertices
        // with meshlets and wide indices, and not as the 20-byte position and uv.
        if (red) {
            EXPECT_EQ(m.stride0, 4);
            EXPECT_NE(m.meshlets, nullptr);
            ExpectIndices(m, s, 3);
        } else {
            ASSERT_EQ(m.stride0, 20);
            MeshSourceLoadBytes v;
            for (uint32_t i = 0; i < s.Count(); ++i) {
                for (int c = 0; c < 3; ++c) MeshSourceLoadPut(v, s.pos[i * 3 + c]);
                for (int c = 0; c < 2; ++c) MeshSourceLoadPut(v, s.uv[i * 2 + c]);
            }
            EXPECT_EQ(StreamBytes(m, 0, 20), v);
            ExpectIndices(m, s, 2);
        }
        // Recipes ignore the name.
        Mesh r(path, 7, SwizzleRecipe());
        EXPECT_EQ(r.stride0, 16);
        EXPECT_EQ(r.hasLocalTransform, 0);
    }
    std::unique_ptr<Mesh> m;
    // The uv sits on slot 1 here, which the explicit layout path rejects just as the recipe path
    // does, so the mesh ends up split.
    const std::string log = QvTest::CaptureLog([&] { m = std::make_unique<Mesh>("plain.obj", 0xF00, twoStreams); });
    EXPECT_NE(log.find("[WARN] Mesh: layout load failed for plain.obj (uuid=F00); falling back to default layout."),
              std::string::npos)
        << log;
    EXPECT_TRUE(IsSplit(*m));
}

TEST_F(MeshSourceLoadTest, AFileThatDoesNotImportWarnsAndStaysEmpty) {
    QvTest::WriteWhole("broken.obj", "this is not a model\n");
    std::unique_ptr<Mesh> m;
    const std::string log = QvTest::CaptureLog([&] { m = std::make_unique<Mesh>("broken.obj", 0xAB12, SwizzleRecipe()); });
    // The warning announces the fallback before it is tried. The fallback reads the same broken
    // file and fails too, so the mesh stays empty with no buffers and no arena placement.
    EXPECT_NE(log.find("[WARN] Mesh: recipe load failed for broken.obj (uuid=AB12); falling back to default layout."),
              std::string::npos)
        << log;
    EXPECT_EQ(m->vertexCount, 0u);
    EXPECT_EQ(m->vertexBuffer0, nullptr);
    EXPECT_FALSE(m->arenaPlacement.placed);
}

}  // namespace
