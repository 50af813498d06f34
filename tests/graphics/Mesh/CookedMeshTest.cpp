// Cooked ".qvmesh" images uploaded into GPU meshes on lavapipe (validation errors fail the
// fixture): the streams and indices read back equal to the image's bytes, the index check
// before any upload, and the file read's refusals.
#include "graphics/GpuTestFixture.h"

#include "graphics/Cooked/QvMesh.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/Mesh/MeshBufferArena.h"

#include <cstring>
#include <fstream>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
using QvGpuTest::ReadBuffer;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes StreamBytes(const Mesh& m, uint32_t stream, uint32_t stride) {
    if (m.arenaPlacement.placed)
        return ReadBuffer(stream == 0 ? m.arenaPlacement.posBuffer : m.arenaPlacement.attrBuffer,
                          uint64_t(m.arenaPlacement.baseVertex) * stride, uint64_t(m.vertexCount) * stride);
    return ReadBuffer(stream == 0 ? m.vertexBuffer0 : m.vertexBuffer1, 0, uint64_t(m.vertexCount) * stride);
}
Bytes IndexBytes(const Mesh& m) {
    const uint32_t size = IndexFormatBytes(m.indexFormat);
    if (m.arenaPlacement.placed)
        return ReadBuffer(m.arenaPlacement.indexBuffer, uint64_t(m.arenaPlacement.firstIndex) * size,
                          uint64_t(m.indexCount) * size);
    return ReadBuffer(m.indexBuffer, 0, uint64_t(m.indexCount) * size);
}

// Four vertices: positions (Float32 x 3) in stream 0, colours (UNorm8 x 4) in stream 1,
// two triangles in the given index width.
struct Quad {
    Bytes vb;
    Bytes ib;
    QvMesh mesh;
    explicit Quad(uint8_t indexFormat, bool twoStreams = true) {
        const float pos[12] = {0, 0, 0, 2, 0, 0, 2, 3, 0, 0, 3, 1};
        vb.resize(sizeof pos);
        std::memcpy(vb.data(), pos, sizeof pos);
        mesh.attributes = {{0, 0, 3, 0, 0}};
        if (twoStreams) {
            for (int i = 0; i < 16; ++i) vb.push_back(uint8_t(40 + i));
            mesh.attributes.push_back({3, 2, 4, 1, 0});
        }
        const uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
        const uint32_t width = IndexFormatBytes(indexFormat);
        for (uint32_t v : idx)
            for (uint32_t b = 0; b < width; ++b) ib.push_back(uint8_t(v >> (8 * b)));
        mesh.indexFormat = indexFormat;
        mesh.vertexCount = 4;
        mesh.indexCount = 6;
        const float box[6] = {0, 0, 0, 2, 3, 1};
        std::memcpy(mesh.bounds, box, sizeof box);
        mesh.submeshes = {{0, 6, 2}};
        mesh.vertexBytes = vb.data();
        mesh.vbBytes = uint32_t(vb.size());
        mesh.indexBytes = ib.data();
        mesh.ibBytes = uint32_t(ib.size());
        mesh.meshlets.meshlets = {{0, 0, 4, 2}};
        MeshletBounds b;
        b.radius = 0x3C00;  // 1.0
        mesh.meshlets.bounds = {b};
        mesh.meshlets.vertexIndices = {0, 1, 2, 3};
        mesh.meshlets.triangles = {0, 1, 2, 0, 2, 3};
    }
    Bytes Image() const { return QvMesh::Serialize(mesh); }
};

class CookedMeshTest : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() { StartDevice([] { MeshBufferArena::ReleaseAllPages(); }); }
    static void TearDownTestSuite() { StopDevice(); }
};

TEST_F(CookedMeshTest, TwoStreamsReadBackAsTheImageHoldsThem) {
    Quad q(2);
    const Bytes image = q.Image();
    Mesh m;
    std::string error;
    ASSERT_TRUE(m.LoadCookedImage(image.data(), image.size(), error)) << error;
    EXPECT_EQ(m.vertexCount, 4u);
    EXPECT_EQ(m.indexCount, 6u);
    EXPECT_EQ(m.indexFormat, 2);
    EXPECT_EQ(StreamBytes(m, 0, 12), Bytes(q.vb.begin(), q.vb.begin() + 48));
    EXPECT_EQ(StreamBytes(m, 1, 4), Bytes(q.vb.begin() + 48, q.vb.end()));
    EXPECT_EQ(IndexBytes(m), q.ib);
    EXPECT_EQ(m.bounds.max[1], 3.0f);
    EXPECT_EQ(m.bounds.max[2], 1.0f);
    ASSERT_EQ(m.submeshes.size(), 1u);
    EXPECT_EQ(m.submeshes[0], (Bytes{0, 0, 0, 0, 6, 0, 0, 0, 2}));
    ASSERT_TRUE(m.meshlets);
    EXPECT_EQ(m.meshlets->meshlets.size(), 1u);
    EXPECT_FLOAT_EQ(m.meshletRadiusRatio, 1.0f / BoundingSphereFromAabb(m.bounds).radius);
    EXPECT_EQ(m.layout.size(), 2u);
}

TEST_F(CookedMeshTest, OneStreamGoesUpAsACustomLayoutAndEightBitIndicesKeepTheirCounts) {
    for (uint8_t format : {1, 3}) {
        Quad q(format, false);
        q.mesh.meshlets = MeshletSet{};
        const Bytes image = q.Image();
        Mesh m;
        std::string error;
        ASSERT_TRUE(m.LoadCookedImage(image.data(), image.size(), error)) << error;
        EXPECT_EQ(StreamBytes(m, 0, 12), q.vb);
        EXPECT_EQ(m.indexCount, 6u);
        EXPECT_FALSE(m.meshlets);
        // Eight-bit indices stay 8-bit only where the device draws them; else 16-bit.
        const bool u8 = RenderDevice()->GetEnabledFeatures().IndexUInt8 == DEVICE_FEATURE_STATE_ENABLED;
        const uint8_t want = format == 1 && !u8 ? 2 : format;
        ASSERT_EQ(m.indexFormat, want);
        Bytes expected;
        for (uint32_t v : {0u, 1u, 2u, 0u, 2u, 3u})
            for (uint32_t b = 0; b < IndexFormatBytes(want); ++b) expected.push_back(uint8_t(v >> (8 * b)));
        EXPECT_EQ(IndexBytes(m), expected) << int(format);
    }
}

TEST_F(CookedMeshTest, AnIndexPastTheVerticesIsRefusedBeforeAnyUpload) {
    for (uint8_t format : {1, 2, 3}) {
        Quad q(format);
        q.ib[IndexFormatBytes(format) * 5] = 4;  // the sixth index names vertex 4 of 4
        const Bytes image = q.Image();
        Mesh m;
        std::string error;
        EXPECT_FALSE(m.LoadCookedImage(image.data(), image.size(), error));
        EXPECT_EQ(error, "index 5 is 4, past vertexCount 4") << int(format);
        EXPECT_FALSE(m.vertexBuffer0);
        EXPECT_FALSE(m.arenaPlacement.placed);
        EXPECT_EQ(m.uploaded, 0u);
    }
    // A count without an index width has no bytes behind it: the mesh gets no indices.
    Quad none(0);
    none.mesh.ibBytes = 0;
    const Bytes image = none.Image();
    Mesh m;
    std::string error;
    ASSERT_TRUE(m.LoadCookedImage(image.data(), image.size(), error)) << error;
    EXPECT_EQ(m.indexCount, 0u);
    // The reader's refusals come through as they are.
    Bytes bad = Quad(2).Image();
    bad[4] = 5;
    EXPECT_FALSE(m.LoadCookedImage(bad.data(), bad.size(), error));
    EXPECT_EQ(error, "version 5 outside supported 6..6");
}

TEST_F(CookedMeshTest, CookedFilesThroughTheCheckedRead) {
    const std::string good = "good.qvmesh", empty = "empty.qvmesh";
    ASSERT_TRUE(QvMesh::WriteFile(good, Quad(2).mesh));
    { std::ofstream touch(empty); }
    Mesh m;
    std::string error;
    ASSERT_TRUE(m.LoadCookedFile(good, error)) << error;
    EXPECT_EQ(m.vertexCount, 4u);
    EXPECT_FALSE(m.LoadCookedFile(empty, error));
    EXPECT_EQ(error, "empty file " + empty);
    EXPECT_FALSE(m.LoadCookedFile("missing.qvmesh", error));
    EXPECT_EQ(error, "cannot open missing.qvmesh");
}

// Between the device suites no device exists: one that cannot draw 8-bit indices.
TEST(CookedMeshWithoutDevice, EightBitIndicesAreWidenedAndKeepTheirCounts) {
    ASSERT_EQ(RenderDevice(), nullptr);
    Quad q(1, false);
    const Bytes image = q.Image();
    Mesh m;
    std::string error;
    ASSERT_TRUE(m.LoadCookedImage(image.data(), image.size(), error)) << error;
    EXPECT_EQ(m.indexFormat, 2);
    EXPECT_EQ(m.indexCount, 6u);
    EXPECT_EQ(m.cpuIndices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(m.vertexCount, 4u);
}

}  // namespace
