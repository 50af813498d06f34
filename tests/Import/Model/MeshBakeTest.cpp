// Bakes of source models written by the tests into cooked-mesh data: the layout chosen, the
// bytes against the test's own packing of the pipeline's streams, the refusals, the box
// recomputed when the report has none, and a cooked file written from a bake and loaded on
// lavapipe giving the same vertex and index bytes as the direct load of the same model.
#include "graphics/GpuTestFixture.h"

#include "Assets/Repository/Cooking.h"
#include "FbxTestWriter.h"
#include "graphics/Mesh/MeshBufferArena.h"
#include "Import/Model/MeshBake.h"
#include "Support/EngineTestSupport.h"

#include <algorithm>
#include <cstring>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
using QvGpuTest::ReadBuffer;

namespace {

using Bytes = std::vector<uint8_t>;
// Short names for the attribute tables below, whose entries read semantic, format, component
// count, stream slot and byte offset.
constexpr uint8_t kPos = uint8_t(VertexSemantic::Position), kUv = uint8_t(VertexSemantic::TexCoord0);
constexpr uint8_t kF32 = uint8_t(VertexFormat::Float32), kSn8 = uint8_t(VertexFormat::SNorm8);

// Two triangles over four corners. Corners 1 and 3 appear in both faces but with different
// normals, so no two of the six face corners are alike in everything.
const char* kPlainObj =
    "v 0 0 0\nv 2 0 0\nv 2 3 0\nv 0 3 1\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\nvn 0 1 0\n"
    "f 1/1/1 2/2/1 3/3/1\nf 1/1/2 3/3/2 4/4/2\n";
// Three colour numbers follow each position. Both faces share one normal, so corners 1 and 3
// repeat exactly and the six face corners name just four distinct vertices.
const char* kColouredObj =
    "v 0 0 0 1 0 0\nv 2 0 0 0 1 0\nv 2 3 0 0 0 1\nv 0 3 1 0.5 0.5 0.5\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "vn 0 0 1\nf 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n";

// What the import pipeline itself gives for a source. Bakes are compared with this rather than
// with fixed numbers, so vertex order and welding need not be spelled out here.
struct Imported {
    std::vector<float> pos, uv, nrm, col;
    std::vector<uint32_t> idx;
    Import::MeshImportResult report;
    uint32_t Count() const { return uint32_t(pos.size() / 3); }
};
// The skeleton, clips and skin are demanded by the call and dropped, as these sources are static.
// EXPECT is used because ASSERT cannot stand in a function that returns a value.
Imported Import(const char* path) {
    Imported s;
    Import::ImportedSkeleton skeleton;
    std::vector<Import::ImportedClip> clips;
    Import::MeshImportSkin w;
    bool skinned = false;
    EXPECT_TRUE(Import::MeshImport::ImportForBake(path, s.pos, s.idx, s.uv, s.nrm, &s.col, skeleton, clips, w, skinned,
                                                  0, &s.report, nullptr));
    return s;
}
// Appends the raw bytes of a value. T must be trivially copyable; memcpy avoids any need for
// alignment inside the byte vector.
template <class T>
void Put(Bytes& out, T v) {
    const size_t at = out.size();
    out.resize(at + sizeof v);
    std::memcpy(out.data() + at, &v, sizeof v);
}

class MeshBakeTest : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() { StartDevice([] { MeshBufferArena::ReleaseAllPages(); }); }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        GpuFixture::SetUp();
        QvTest::WriteWhole("plain.obj", kPlainObj);
        QvTest::WriteWhole("coloured.obj", kColouredObj);
    }
};

TEST_F(MeshBakeTest, BakesChooseTheLayoutAndLocateThePositions) {
    // Offsets are in bytes: three floats take 12, so the UVs start there and a vertex takes 20.
    // With the UVs first, the position starts at 8.
    const std::vector<VertexAttribute> posUv = {{kPos, kF32, 3, 0, 0}, {kUv, kF32, 2, 0, 12}};
    const std::vector<VertexAttribute> uvThenPos = {{kUv, kF32, 2, 0, 0}, {kPos, kF32, 3, 0, 8}};
    const std::vector<VertexAttribute> snormPos = {{kPos, kSn8, 4, 0, 0}};
    struct Case {
        const char* path;
        const std::vector<VertexAttribute>* layout;
        uint32_t bytesPerVertex;
        bool located;
        uint32_t stride;
        uint32_t offset;
    };
    // bytesPerVertex adds up all streams, while stride belongs to the one that holds the
    // positions. Plain: 12 for the position alone, plus 12 + 8 for normal and UV in a second
    // stream, 32 in all. Coloured: everything in one stream, 12 + 12 + 8 and 4 for the colour, 36.
    // Positions stored as SNorm8 cannot be read as floats, so they are not located.
    const Case cases[] = {
        {"plain.obj", nullptr, 32, true, 12, 0},      {"coloured.obj", nullptr, 36, true, 36, 0},
        {"plain.obj", &posUv, 20, true, 20, 0},       {"coloured.obj", &uvThenPos, 20, true, 20, 8},
        {"plain.obj", &snormPos, 4, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.bytesPerVertex));
        const Imported s = Import(c.path);
        CookedMeshData d;
        std::string log;
        bool ok = false;
        log = QvTest::CaptureLog([&] { ok = Mesh::BakeFromSource(c.path, c.layout, nullptr, d); });
        ASSERT_TRUE(ok);
        // A warning here would mean that the box was recomputed instead of taken from the
        // pipeline's report.
        EXPECT_EQ(log.find("[WARN]"), std::string::npos) << log;
        ASSERT_EQ(d.vertexCount, s.Count());
        ASSERT_EQ(d.vertexBytes.size(), size_t(c.bytesPerVertex) * s.Count());
        EXPECT_EQ(d.indices32, s.idx);
        EXPECT_EQ(d.indexFormat, s.report.indexFormat);
        EXPECT_EQ(d.indices16, s.report.indices16);
        for (int a = 0; a < 3; ++a) {
            // The report keeps its box as six floats, the three minima and then the three maxima.
            EXPECT_EQ(d.bounds.min[a], s.report.bounds[a]);
            EXPECT_EQ(d.bounds.max[a], s.report.bounds[3 + a]);
        }
        const uint8_t* first = nullptr;
        uint32_t stride = 0;
        ASSERT_EQ(Mesh::LocateCookedPositions(d, first, stride), c.located);
        // Without float positions, first and stride mean nothing.
        if (!c.located) continue;
        // The pointer leads into the bake's own bytes, so it lasts only as long as vertexBytes is
        // left alone.
        EXPECT_EQ(first, d.vertexBytes.data() + c.offset);
        EXPECT_EQ(stride, c.stride);
        // Compares the 12 bytes of each position, so the floats must match bit for bit.
        for (uint32_t i = 0; i < s.Count(); ++i) EXPECT_EQ(std::memcmp(first + i * stride, &s.pos[i * 3], 12), 0) << i;
    }
}

TEST_F(MeshBakeTest, TheSplitBakeHoldsPositionsThenNormalsAndUvs) {
    const Imported s = Import("plain.obj");
    CookedMeshData d;
    ASSERT_TRUE(Mesh::BakeFromSource("plain.obj", nullptr, nullptr, d));
    // The expected bytes are packed by hand: all positions first, then normal and UV vertex by
    // vertex. With n vertices the second block starts at byte 12 * n.
    Bytes expect;
    for (float p : s.pos) Put(expect, p);
    for (uint32_t i = 0; i < s.Count(); ++i) {
        for (int c = 0; c < 3; ++c) Put(expect, s.nrm[i * 3 + c]);
        for (int c = 0; c < 2; ++c) Put(expect, s.uv[i * 2 + c]);
    }
    EXPECT_EQ(d.vertexBytes, expect);
    ASSERT_EQ(d.attributes.size(), 3u);
    // The attribute after the position is the first one in the second stream.
    EXPECT_EQ(d.attributes[1].slot, 1);
}

TEST_F(MeshBakeTest, SourcesThatAreNotBakedLeaveTheOutputUntouched) {
    FbxTest::FbxSpec rig;
    rig.bones = {{"Root", -1, true, {0, 0, 0}, {0, 0, 0}}};
    FbxTest::FbxMeshSpec m;
    m.model = "Body";
    m.vertices = {0, 0, 0, 1, 0, 0, 1, 1, 0};
    // FBX marks the last corner of a polygon by storing -(index + 1), so -3 is vertex 2.
    m.polygons = {0, 1, -3};
    m.clusters = {{0, {0, 1, 2}, {1, 1, 1}}};
    rig.meshes = {m};
    QvTest::WriteWhole("rig.fbx", FbxTest::WriteFbx(rig, FbxTest::Encoding::Binary));
    {
        // Imports the rig once by itself. If it came out unskinned, the refusal below would prove
        // nothing about skinned models.
        std::vector<float> p, t, n, c;
        std::vector<uint32_t> i;
        Import::ImportedSkeleton skeleton;
        std::vector<Import::ImportedClip> clips;
        Import::MeshImportSkin w;
        bool skinned = false;
        ASSERT_TRUE(Import::MeshImport::ImportForBake("rig.fbx", p, i, t, n, &c, skeleton, clips, w, skinned, 0,
                                                      nullptr, nullptr));
        ASSERT_TRUE(skinned) << "the fixture must be a skinned model";
    }
    // The content equals coloured.obj, which does bake, so it is the file name that leads to the
    // refusal.
    QvTest::WriteWhole("RedToPosition.obj", kColouredObj);
    QvTest::WriteWhole("broken.obj", "not a model\n");
    // A UV attribute in stream 1, given once as a recipe and once as part of an explicit layout.
    // Both ways are refused for plain.obj, which bakes without them.
    VertexLayoutOverride secondStream;
    secondStream.attributes = {{kUv, kF32, 2, 1, 0}};
    const std::vector<VertexAttribute> twoStreams = {{kPos, kF32, 3, 0, 0}, {kUv, kF32, 2, 1, 0}};
    struct Case {
        const char* path;
        const std::vector<VertexAttribute>* layout;
        const VertexLayoutOverride* recipe;
    };
    const Case cases[] = {{"rig.fbx", nullptr, nullptr},
                          {"RedToPosition.obj", nullptr, nullptr},
                          {"broken.obj", nullptr, nullptr},
                          {"plain.obj", nullptr, &secondStream},
                          {"plain.obj", &twoStreams, nullptr}};
    for (const Case& c : cases) {
        CookedMeshData d;
        // Starts as true, so the false checked below has to come from the call.
        bool baked = true;
        const std::string log = QvTest::CaptureLog([&] { baked = Mesh::BakeFromSource(c.path, c.layout, c.recipe, d); });
        EXPECT_FALSE(baked) << c.path;
        // Only the skinned model says why, once.
        const std::vector<std::string> said = QvTest::LogMessages(log, "INFO");
        EXPECT_EQ(QvTest::LinesStartingWith(said, "Mesh::BakeFromSource: not cooking"),
                  std::string(c.path) == "rig.fbx" ? 1u : 0u)
            << c.path << log;
        if (std::string(c.path) == "rig.fbx") {
            EXPECT_NE(std::find(said.begin(), said.end(),
                                "Mesh::BakeFromSource: not cooking 'rig.fbx' -- it is skinned (1 joint(s), 0 take(s)) "
                                "and the cooked mesh image holds no skeleton, skin weights or takes, so it is "
                                "imported from its source on every load."),
                      said.end())
                << log;
        }
        // A refusal must not leave a half-filled result, so each field still has the value of a
        // freshly made CookedMeshData.
        EXPECT_TRUE(d.vertexBytes.empty()) << c.path;
        EXPECT_TRUE(d.attributes.empty()) << c.path;
        EXPECT_TRUE(d.bounds.IsEmpty()) << c.path;
        EXPECT_EQ(d.indexFormat, 3) << c.path;
    }
}

TEST_F(MeshBakeTest, AReportWithoutABoxIsRecomputedWithAWarning) {
    // Three vertices whose box runs from (-4, -1, 0.5) to (3, 5, 7). Each axis takes its limits
    // from different vertices, so a box made from one vertex would not pass.
    const std::vector<float> pos = {3, -1, 2, -4, 5, 0.5f, 1, 1, 7};
    const std::vector<uint32_t> idx = {0, 1, 2};
    struct Case {
        bool pipelineRan;
        bool box;
        const char* warn;  // null: no warning, the report's box kept
    };
    // The report's box is kept only when the pipeline ran and also left a box. If either is
    // missing, the box is recomputed, and the warning tells which case it was.
    const Case cases[] = {{false, true, "pipelineRan=0"}, {true, false, "pipelineRan=1"}, {false, false, "pipelineRan=0"},
                          {true, true, nullptr}};
    for (const Case& c : cases) {
        Import::MeshImportResult report;
        report.ok = c.pipelineRan;
        if (c.box) {
            // Much wider than the vertices need, so a box that was kept cannot be mistaken for a
            // recomputed one.
            const float b[6] = {-10, -10, -10, 10, 10, 10};
            std::memcpy(report.bounds, b, sizeof b);
        }
        CookedMeshData d;
        bool ok = false;
        // Calls the step behind BakeFromSource directly, with streams and a report made by hand.
        // UVs, normals and colours are left empty.
        const std::string log = QvTest::CaptureLog(
            [&] { ok = BakeImported("x.obj", {pos, {}, {}, {}, idx}, report, nullptr, nullptr, d); });
        ASSERT_TRUE(ok);
        if (!c.warn) {
            EXPECT_EQ(log.find("[WARN]"), std::string::npos) << log;
            EXPECT_EQ(d.bounds.min[0], -10);
            EXPECT_EQ(d.bounds.max[2], 10);
            continue;
        }
        EXPECT_NE(log.find(std::string("[WARN] Mesh::BakeFromSource: 'x.obj' came back without a pipeline-computed "
                                       "AABB (") + c.warn +
                           "). Recomputed locally -- but this means the loader route for this format did not run "
                           "MeshImport::Run, so it also skipped welding, the import-scale bake and index narrowing."),
                  std::string::npos)
            << log;
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(d.bounds.min[a], std::min({pos[a], pos[3 + a], pos[6 + a]})) << a;
            EXPECT_EQ(d.bounds.max[a], std::max({pos[a], pos[3 + a], pos[6 + a]})) << a;
        }
        // Only positions were given, at 12 bytes each, yet a vertex takes 36.
        EXPECT_EQ(d.vertexBytes.size(), 36u * 3);
    }
}

// The bake written as a cooked file and loaded draws what the direct load draws.
TEST_F(MeshBakeTest, ACookedBakeUploadsTheDirectLoadsBytes) {
    // One source bakes to two streams and the other to a single one, so both ways of storing
    // vertices are loaded back.
    for (const char* path : {"plain.obj", "coloured.obj"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(writeCookedQvmesh(path, nullptr, nullptr, "out.qvmesh"));
        Mesh cooked, direct(path, 5);
        std::string error;
        ASSERT_TRUE(cooked.LoadCookedFile("out.qvmesh", error)) << error;
        ASSERT_EQ(cooked.vertexCount, direct.vertexCount);
        ASSERT_EQ(cooked.layout.size(), direct.layout.size());
        for (size_t i = 0; i < direct.layout.size(); ++i) {
            EXPECT_EQ(cooked.layout[i].slot, direct.layout[i].slot);
            EXPECT_EQ(cooked.layout[i].offset, direct.layout[i].offset);
            EXPECT_EQ(cooked.layout[i].format, direct.layout[i].format);
        }
        const VertexLayout list{direct.layout};
        // Compared stream by stream, since the strides differ.
        for (uint32_t slot = 0; slot < VertexLayout::StreamCount(list); ++slot) {
            const uint32_t stride = VertexLayout::StreamStride(list, slot);
            auto bytes = [&](const Mesh& m) {
                // A mesh placed in the arena shares its buffers with others, so its data starts at
                // baseVertex * stride: with base 10 and stride 36, at byte 360. The two meshes may
                // lie at different places, or one may have buffers of its own that start at 0, and
                // the bytes must still agree.
                if (m.arenaPlacement.placed)
                    return ReadBuffer(slot == 0 ? m.arenaPlacement.posBuffer : m.arenaPlacement.attrBuffer,
                                      uint64_t(m.arenaPlacement.baseVertex) * stride, uint64_t(m.vertexCount) * stride);
                return ReadBuffer(slot == 0 ? m.vertexBuffer0 : m.vertexBuffer1, 0, uint64_t(m.vertexCount) * stride);
            };
            EXPECT_EQ(bytes(cooked), bytes(direct)) << slot;
        }
        // The index copies kept on the CPU must match as well, along with the format they are
        // stored in.
        EXPECT_EQ(cooked.cpuIndices, direct.cpuIndices);
        EXPECT_EQ(cooked.indexFormat, direct.indexFormat);
    }
}

}  // namespace
