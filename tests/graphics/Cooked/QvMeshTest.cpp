// The cooked mesh image: round trips, a golden image assembled by hand from the layout
// table, and every refusal of the reader and the writer.
#include "graphics/Cooked/QvMesh.h"
#include "Host/FileUtils.h"

#include "../../Support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

using namespace Oskeldar::Quorvane;
using Graphics::MeshletBounds;
using Graphics::MeshletHeader;
using Graphics::MeshletSet;
using Graphics::VertexAttribute;
using Graphics::VertexFormat;
using Graphics::VertexSemantic;

namespace {

using Bytes = std::vector<uint8_t>;

void LeU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void LeF32(Bytes& b, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    LeU32(b, u);
}

VertexAttribute Attr(VertexSemantic s, VertexFormat f, uint8_t n, uint8_t stream) {
    return VertexAttribute{uint8_t(s), uint8_t(f), n, stream, 0};
}

// The small mesh of the golden image: Position Float32 x 3 and TexCoord0 Float16 x 2 in
// stream 0 (16 bytes), Normal SNorm8 x 4 in stream 1 (4 bytes); three vertices, one
// triangle of 16-bit indices, one submesh and one meshlet.
struct SmallMesh {
    Bytes vb = Bytes(60);
    Bytes ib = {0, 0, 1, 0, 2, 0};
    QvMesh mesh;
    SmallMesh() {
        for (size_t i = 0; i < vb.size(); ++i) vb[i] = uint8_t(i * 7 + 1);
        mesh.attributes = {Attr(VertexSemantic::Position, VertexFormat::Float32, 3, 0),
                           Attr(VertexSemantic::Normal, VertexFormat::SNorm8, 4, 1),
                           Attr(VertexSemantic::TexCoord0, VertexFormat::Float16, 2, 0)};
        mesh.indexFormat = 2;
        mesh.vertexCount = 3;
        mesh.indexCount = 3;
        const float b[6] = {-1, -2, -3, 4, 5, 6};
        std::memcpy(mesh.bounds, b, sizeof b);
        mesh.submeshes = {{7, 8, 9}};
        mesh.vertexBytes = vb.data();
        mesh.vbBytes = uint32_t(vb.size());
        mesh.indexBytes = ib.data();
        mesh.ibBytes = uint32_t(ib.size());
        MeshletBounds mb;
        mb.centre[0] = 0.5f;
        mb.radius = 0x3C01;
        mb.axis[0] = 3;
        mb.axis[1] = -4;
        mb.cutoff = 100;
        mesh.meshlets.meshlets = {{0, 0, 3, 1}};
        mesh.meshlets.bounds = {mb};
        mesh.meshlets.vertexIndices = {2, 0, 1};
        mesh.meshlets.triangles = {0, 1, 2};
    }
};

Bytes GoldenImage() {
    Bytes g = {'Q', 'V', 'M', 'S'};
    LeU32(g, 6);
    LeU32(g, 1);  // flags: meshlets follow
    LeU32(g, 3);
    LeU32(g, 3);
    g.push_back(2);
    for (float f : {-1.f, -2.f, -3.f, 4.f, 5.f, 6.f}) LeF32(g, f);
    g.push_back(3);
    for (uint8_t b : {0, 0, 3, 0, 1, 3, 4, 1, 4, 1, 2, 0}) g.push_back(b);
    LeU32(g, 60);
    LeU32(g, 6);
    LeU32(g, 1);
    LeU32(g, 7);
    LeU32(g, 8);
    g.push_back(9);
    EXPECT_EQ(g.size(), 79u);
    g.push_back(0);  // to 80
    for (size_t i = 0; i < 60; ++i) g.push_back(uint8_t(i * 7 + 1));
    for (uint8_t b : {0, 0, 1, 0, 2, 0}) g.push_back(b);
    g.push_back(0);
    g.push_back(0);  // to 148
    LeU32(g, 1);
    LeU32(g, 3);
    LeU32(g, 1);
    for (uint32_t v : {0u, 0u, 3u, 1u}) LeU32(g, v);
    LeF32(g, 0.5f);
    LeF32(g, 0);
    LeF32(g, 0);
    for (uint8_t b : {0x01, 0x3C, 3, 0xFC, 100, 0, 0, 0}) g.push_back(b);
    for (uint32_t v : {2u, 0u, 1u}) LeU32(g, v);
    for (uint8_t b : {0, 1, 2}) g.push_back(b);
    return g;
}

struct Image {
    explicit Image(Bytes b) : bytes(std::move(b)) {}
    Bytes bytes;
    QvMesh view;
    std::string error;
    bool Read() { return QvMesh::Read(bytes.data(), bytes.size(), view, error); }
};

}  // namespace

TEST(QvMesh, TheGoldenImageIsWhatSerializeWritesAndReadsBack) {
    SmallMesh s;
    const Bytes golden = GoldenImage();
    EXPECT_EQ(QvMesh::Serialize(s.mesh), golden);
    Image im{golden};
    ASSERT_TRUE(im.Read()) << im.error;
    ASSERT_EQ(im.view.attributes.size(), 3u);
    EXPECT_EQ(im.view.attributes[0].offset, 0u);
    EXPECT_EQ(im.view.attributes[1].offset, 0u);
    EXPECT_EQ(im.view.attributes[2].offset, 12u);
    EXPECT_EQ(im.view.attributes[2].slot, 0);
    EXPECT_EQ(im.view.flags, 1u);
    EXPECT_EQ(im.view.vertexCount, 3u);
    EXPECT_EQ(im.view.indexCount, 3u);
    EXPECT_EQ(im.view.indexFormat, 2);
    EXPECT_EQ(std::memcmp(im.view.bounds, s.mesh.bounds, sizeof s.mesh.bounds), 0);
    ASSERT_EQ(im.view.submeshes.size(), 1u);
    EXPECT_EQ(im.view.submeshes[0].first, 7u);
    EXPECT_EQ(im.view.submeshes[0].second, 8u);
    EXPECT_EQ(im.view.submeshes[0].third, 9);
    // The blobs are viewed in place, on 4-byte boundaries.
    EXPECT_EQ(im.view.vertexBytes, im.bytes.data() + 80);
    EXPECT_EQ(Bytes(im.view.vertexBytes, im.view.vertexBytes + im.view.vbBytes), s.vb);
    EXPECT_EQ(Bytes(im.view.indexBytes, im.view.indexBytes + im.view.ibBytes), s.ib);
    const MeshletSet& m = im.view.meshlets;
    ASSERT_EQ(m.meshlets.size(), 1u);
    EXPECT_EQ(m.meshlets[0].vertexCount, 3u);
    EXPECT_EQ(m.meshlets[0].triangleCount, 1u);
    ASSERT_EQ(m.bounds.size(), 1u);
    EXPECT_EQ(m.bounds[0].centre[0], 0.5f);
    EXPECT_EQ(m.bounds[0].radius, 0x3C01);
    EXPECT_EQ(m.bounds[0].axis[0], 3);
    EXPECT_EQ(m.bounds[0].axis[1], -4);
    EXPECT_EQ(m.bounds[0].cutoff, 100);
    EXPECT_EQ(m.vertexIndices, (std::vector<uint32_t>{2, 0, 1}));
    EXPECT_EQ(m.triangles, (Bytes{0, 1, 2}));
}

TEST(QvMesh, FlagsBitZeroFollowsANonEmptyMeshletSet) {
    SmallMesh s;
    s.mesh.meshlets = MeshletSet{};
    s.mesh.meshlets.vertexIndices = {1};  // no headers: no section
    s.mesh.extraFlags = 0x40;
    Image im{QvMesh::Serialize(s.mesh)};
    ASSERT_TRUE(im.Read()) << im.error;
    EXPECT_EQ(im.view.flags, 0x40u);
    EXPECT_TRUE(im.view.meshlets.meshlets.empty());
    EXPECT_TRUE(im.view.meshlets.vertexIndices.empty());
    EXPECT_EQ(im.bytes.size(), 148u - 2);  // the index blob ends the image
}

TEST(QvMesh, ReaderRefusalsNameTheirFault) {
    SmallMesh s;
    const Bytes good = QvMesh::Serialize(s.mesh);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> edit;
        std::string error;
    };
    auto put32 = [](Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    const std::vector<Case> cases = {
        {"too short", [](Bytes& b) { b.resize(3); }, "bad magic (not a QVMESH image)"},
        {"other magic", [](Bytes& b) { b[3] = 'X'; }, "bad magic (not a QVMESH image)"},
        {"magic only", [](Bytes& b) { b.resize(4); }, "version 0 outside supported 6..6"},
        {"version 5", [&](Bytes& b) { put32(b, 4, 5); }, "version 5 outside supported 6..6"},
        {"cut in the header", [](Bytes& b) { b.resize(50); }, "truncated image (header/blob sizes exceed file)"},
        {"cut in the vertices", [](Bytes& b) { b.resize(120); }, "truncated image (header/blob sizes exceed file)"},
        {"huge submesh count", [&](Bytes& b) { put32(b, 66, 0xFFFFFFFF); },
         "truncated image (header/blob sizes exceed file)"},
        {"index count off", [&](Bytes& b) { put32(b, 16, 4); },
         "blob-size mismatch: vbBytes 60 / ibBytes 6 disagree with vertexCount*stride / indexCount*width"},
        {"meshlet counts", [&](Bytes& b) { put32(b, 148, 2); }, "meshlet section counts exceed file size"},
        {"refs count", [&](Bytes& b) { put32(b, 152, 100); }, "meshlet section counts exceed file size"},
        {"cut triangles", [](Bytes& b) { b.resize(b.size() - 1); }, "truncated meshlet section"},
        {"65 vertices", [&](Bytes& b) { put32(b, 168, 65); }, "meshlet 0 header out of range"},
        {"no vertices", [&](Bytes& b) { put32(b, 168, 0); }, "meshlet 0 header out of range"},
        {"125 triangles", [&](Bytes& b) { put32(b, 172, 125); }, "meshlet 0 header out of range"},
        {"refs past V", [&](Bytes& b) { put32(b, 160, 1); }, "meshlet 0 header out of range"},
        {"corner = vertexCount", [](Bytes& b) { b[b.size() - 1] = 3; }, "meshlet 0 local corner out of range"},
        {"ref = vertexCount", [&](Bytes& b) { put32(b, 196, 3); }, "meshlet vertex ref 0 out of range"},
    };
    for (const Case& c : cases) {
        Image im{good};
        c.edit(im.bytes);
        im.view.meshlets.meshlets = {{0, 0, 1, 1}};
        EXPECT_FALSE(im.Read()) << c.name;
        EXPECT_EQ(im.error, c.error) << c.name;
        if (c.error.rfind("meshlet ", 0) == 0 || c.error == "truncated meshlet section") {
            EXPECT_TRUE(im.view.meshlets.meshlets.empty()) << c.name;
        }
    }
}

TEST(QvMesh, WriterKeepsInconsistentBlobsAndTheReaderRefusesThem) {
    Bytes vb(12), ib(6);
    QvMesh m;
    m.attributes = {Attr(VertexSemantic::Position, VertexFormat::Float32, 3, 0)};
    m.vertexCount = 2;
    m.indexCount = 3;
    m.indexFormat = 2;
    m.vertexBytes = vb.data();
    m.vbBytes = 12;
    m.indexBytes = ib.data();
    m.ibBytes = 6;
    Image im{QvMesh::Serialize(m)};
    ASSERT_FALSE(im.bytes.empty());
    EXPECT_FALSE(im.Read());
    EXPECT_EQ(im.error, "blob-size mismatch: vbBytes 12 / ibBytes 6 disagree with vertexCount*stride / indexCount*width");
}

TEST(QvMesh, StrideZeroAndWidthZeroReadOnlyWithEmptyBlobs) {
    Bytes some(4);
    struct Case {
        uint8_t indexFormat;
        uint32_t vertexCount, vbBytes, indexCount, ibBytes;
        bool reads;
    };
    for (const Case& c : {Case{3, 5, 0, 0, 0, true}, Case{3, 5, 4, 0, 0, false}, Case{0, 0, 0, 9, 0, true},
                          Case{0, 0, 0, 2, 4, false}, Case{7, 0, 0, 2, 0, true}}) {
        QvMesh m;
        m.indexFormat = c.indexFormat;
        m.vertexCount = c.vertexCount;
        m.indexCount = c.indexCount;
        m.vertexBytes = some.data();
        m.vbBytes = c.vbBytes;
        m.indexBytes = some.data();
        m.ibBytes = c.ibBytes;
        Image im{QvMesh::Serialize(m)};
        EXPECT_EQ(im.Read(), c.reads) << int(c.indexFormat) << " " << c.vbBytes << " " << c.ibBytes;
    }
}

TEST(QvMesh, MeshletLimitsAndOffsetsCountedInTriangles) {
    // Two meshlets: the first of 64 vertices and 10 triangles, the second of 64 vertices
    // and 124 triangles starting at triangle 10 (its corners at byte 30).
    const uint32_t vertices = 64;
    Bytes vb(vertices * 12);
    QvMesh m;
    m.attributes = {Attr(VertexSemantic::Position, VertexFormat::Float32, 3, 0)};
    m.vertexCount = vertices;
    m.indexFormat = 0;
    m.vertexBytes = vb.data();
    m.vbBytes = uint32_t(vb.size());
    MeshletSet& set = m.meshlets;
    set.meshlets = {{0, 0, 64, 10}, {64, 10, 64, 124}};
    set.bounds.resize(2);
    for (uint32_t i = 0; i < 128; ++i) set.vertexIndices.push_back(i % 64);
    for (uint32_t t = 0; t < 134 * 3; ++t) set.triangles.push_back(uint8_t(t % 64));
    set.triangles[30] = 63;
    Image im{QvMesh::Serialize(m)};
    ASSERT_TRUE(im.Read()) << im.error;
    ASSERT_EQ(im.view.meshlets.meshlets.size(), 2u);
    EXPECT_EQ(im.view.meshlets.meshlets[1].triangleOffset, 10u);
    EXPECT_EQ(im.view.meshlets.triangles[30], 63);
    EXPECT_EQ(im.view.meshlets.bounds[1].cutoff, -127);
    // A corner of the second meshlet past its vertex count is found at byte 30.
    set.meshlets[1].vertexCount = 63;
    Image bad{QvMesh::Serialize(m)};
    EXPECT_FALSE(bad.Read());
    EXPECT_EQ(bad.error, "meshlet 1 local corner out of range");
}

TEST(QvMesh, EmptyMeshletSectionReadsAsAnEmptySet) {
    QvMesh m;
    m.indexFormat = 0;
    Bytes img = QvMesh::Serialize(m);
    img[8] = 1;  // flags bit 0, then M = V = T = 0
    for (int i = 0; i < 12; ++i) img.push_back(0);
    Image im{img};
    ASSERT_TRUE(im.Read()) << im.error;
    EXPECT_TRUE(im.view.meshlets.meshlets.empty());
}

TEST(QvMesh, WriterRefusals) {
    const std::string log = QvTest::CaptureLog([] {
        QvMesh wide;
        wide.attributes.resize(256);
        EXPECT_TRUE(QvMesh::Serialize(wide).empty());
        QvMesh odd;
        odd.meshlets.meshlets.resize(2);
        odd.meshlets.bounds.resize(1);
        odd.meshlets.triangles.resize(3);
        EXPECT_TRUE(QvMesh::Serialize(odd).empty());
        odd.meshlets.bounds.resize(2);
        odd.meshlets.triangles.resize(4);
        EXPECT_TRUE(QvMesh::Serialize(odd).empty());
        EXPECT_FALSE(QvMesh::WriteFile("/nonexistent-folder/x.qvmesh", QvMesh{}));
    });
    EXPECT_EQ(QvTest::LogMessages(log, "ERROR"),
              (std::vector<std::string>{
                  "QvMesh::Serialize: 256 attributes exceed the u8 attributeCount field.",
                  "QvMesh::Serialize: malformed meshlet set (headers 2 / metadata 1 / triangleBytes 3).",
                  "QvMesh::Serialize: malformed meshlet set (headers 2 / metadata 2 / triangleBytes 4).",
                  "QvMesh::WriteFile: cannot open /nonexistent-folder/x.qvmesh"}));
}

class QvMeshFile : public QvTest::TempDirTest {};

TEST_F(QvMeshFile, WriteFileThenTheCheckedWholeFileRead) {
    SmallMesh s;
    ASSERT_TRUE(QvMesh::WriteFile("m.qvmesh", s.mesh));
    Bytes bytes;
    std::string error;
    ASSERT_TRUE(ReadWholeFileChecked("m.qvmesh", bytes, error)) << error;
    EXPECT_EQ(bytes, GoldenImage());
    QvTest::WriteWhole("empty.qvmesh", "");
    EXPECT_FALSE(ReadWholeFileChecked("empty.qvmesh", bytes, error));
    EXPECT_EQ(error, "empty file empty.qvmesh");
    EXPECT_FALSE(ReadWholeFileChecked("missing.qvmesh", bytes, error));
    EXPECT_EQ(error, "cannot open missing.qvmesh");
    std::filesystem::create_directory("folder.qvmesh");
    EXPECT_FALSE(ReadWholeFileChecked("folder.qvmesh", bytes, error));
    EXPECT_EQ(error, "cannot open folder.qvmesh");
}
