// GPU meshes: the five uploads read back from the GPU and compared with plain reference
// encoders, the index width rule, bounds rules, render bounds of skinned meshes, meshlet
// ratio, reset and the buffer names.
#include "graphics/GpuTestFixture.h"

#include "graphics/Mesh/HalfFloat.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/Mesh/MeshBufferArena.h"

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <thread>

using namespace Oskeldar::Quorvane::Graphics;
using QvGpuTest::ReadBuffer;
using QvTest::LogCount;

namespace {

const float kInf = std::numeric_limits<float>::infinity();
using U32s = std::vector<uint32_t>;
using F32s = std::vector<float>;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Comparing raw bytes makes the check exact: a NaN matches itself and 0 differs from -0, unlike a
// float comparison. The empty case is skipped because data() may then be null, which memcpy must
// not be given.
template <typename T>
std::vector<uint8_t> AsBytes(const std::vector<T>& v) {
    std::vector<uint8_t> out(v.size() * sizeof(T));
    if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
    return out;
}

std::vector<float> RandomFloats(size_t n, uint32_t seed, float lo, float hi) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(n);
    for (float& f : v) f = d(rng);
    return v;
}

// Stream 0 (or the dedicated vertex buffer) and stream 1 and the indices as the GPU holds them.
std::vector<uint8_t> Stream0(const Mesh& m, uint32_t stride) {
    // A mesh lives either in a shared page, at its base vertex, or in its own buffer from offset
    // 0. The stride comes from the caller and is not checked against the mesh, so a wrong one
    // reads other bytes.
    if (m.arenaPlacement.placed)
        return ReadBuffer(m.arenaPlacement.posBuffer, uint64_t(m.arenaPlacement.baseVertex) * stride,
                          uint64_t(m.vertexCount) * stride);
    return ReadBuffer(m.vertexBuffer0, 0, uint64_t(m.vertexCount) * stride);
}
std::vector<uint8_t> Stream1(const Mesh& m, uint32_t stride) {
    if (m.arenaPlacement.placed)
        return ReadBuffer(m.arenaPlacement.attrBuffer, uint64_t(m.arenaPlacement.baseVertex) * stride,
                          uint64_t(m.vertexCount) * stride);
    return ReadBuffer(m.vertexBuffer1, 0, uint64_t(m.vertexCount) * stride);
}
// The element size follows the format the mesh chose, so a mesh that picked the wrong width
// returns a different number of bytes than the test expects.
std::vector<uint8_t> Indices(const Mesh& m, uint32_t count) {
    const uint32_t size = IndexFormatBytes(m.indexFormat);
    if (m.arenaPlacement.placed)
        return ReadBuffer(m.arenaPlacement.indexBuffer, uint64_t(m.arenaPlacement.firstIndex) * size,
                          uint64_t(count) * size);
    return ReadBuffer(m.indexBuffer, 0, uint64_t(count) * size);
}

// Reference octahedral encoder written from the definition, in double precision.
void RefOct(double x, double y, double z, int16_t out[2]) {
    const double s = std::abs(x) + std::abs(y) + std::abs(z);
    // A zero normal would divide by zero; with k = 0 it encodes as (0, 0), the same code as (0, 0,
    // 1).
    const double k = s > 0 ? 1 / s : 0;
    double u = x * k, v = y * k;
    if (z * k < 0) {
        // Directions with negative z are folded over the diagonals. Both new values are worked out
        // before either is assigned, since each needs the other's old one. Zero counts as
        // positive, so (0, 0, -1) becomes (1, 1) and not (0, 0).
        const double nu = (1 - std::abs(v)) * (u >= 0 ? 1 : -1), nv = (1 - std::abs(u)) * (v >= 0 ? 1 : -1);
        u = nu, v = nv;
    }
    auto q = [](double a) { return int16_t(std::round(std::fmin(1, std::fmax(-1, a)) * 32767)); };
    out[0] = q(u), out[1] = q(v);
}

// The list holds min x, y, z and then max x, y, z. All six values are needed, because they are
// read by position with no check of the length.
void ExpectBox(const Aabb& b, std::initializer_list<float> want) {
    const float* w = want.begin();
    for (int a = 0; a < 3; ++a) {
        EXPECT_FLOAT_EQ(b.min[a], w[a]) << "min " << a;
        EXPECT_FLOAT_EQ(b.max[a], w[3 + a]) << "max " << a;
    }
}

class MeshTest : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() { StartDevice([] { MeshBufferArena::ReleaseAllPages(); }); }
    static void TearDownTestSuite() { StopDevice(); }
};

TEST_F(MeshTest, FreshMeshIsEmpty) {
    Mesh a, b(77);
    EXPECT_EQ(b.uuid, 77u);
    // The serial is handed out at construction and grows, so the mesh made second has the larger
    // one.
    EXPECT_GT(b.serial, a.serial);
    EXPECT_TRUE(a.bounds.IsEmpty());
    EXPECT_TRUE(a.renderBounds.IsEmpty());
    EXPECT_EQ(a.IndexCount(), 0u);
    EXPECT_EQ(a.VertexCount(), 0u);
    // An infinite ratio with state 1 is how a mesh without meshlets looks, both when new and after
    // Reset.
    EXPECT_EQ(a.meshletRadiusRatio, kInf);
    EXPECT_EQ(a.meshletRatioState, 1);
    EXPECT_FLOAT_EQ(a.boundsInflate, 1.25f);
    EXPECT_EQ(a.localTransform[0], 1.0f);
    EXPECT_EQ(a.localTransform[12], 0.0f);
    // A weak pointer is kept so that the test itself does not prolong the life object. Its expiry
    // after the scope shows that the mesh held the last strong reference.
    std::weak_ptr<Oskeldar::Quorvane::Assets::AssetLife<Mesh>> seen;
    {
        Mesh c;
        ASSERT_NE(c.Life(), nullptr);
        EXPECT_EQ(c.Life()->asset, &c);
        seen = c.Life();
    }
    EXPECT_TRUE(seen.expired());
}

TEST_F(MeshTest, SplitStreamsIndexWidthAndDefaults) {
    // These counts sit on both sides of the width switch: up to 65535 vertices the highest index
    // is 65534 and 16 bits are used, from 65536 on 32 bits. In indexFormat, 2 stands for the
    // narrow width and 3 for the wide one.
    for (uint32_t n : {65535u, 65536u}) {
        SCOPED_TRACE(n);
        const std::vector<float> pos = RandomFloats(size_t(n) * 3, n, -5, 5);
        const std::vector<uint32_t> idx = {0, 1, n - 1, n - 2, 65534, 3};
        Mesh m;
        m.SetSplitStreams(pos, {}, idx, {});
        ASSERT_TRUE(m.arenaPlacement.placed);
        EXPECT_EQ(m.indexFormat, n == 65535 ? 2 : 3);
        EXPECT_EQ(m.VertexCount(), n);
        EXPECT_EQ(m.IndexCount(), 6u);
        // The CPU copy stays 32 bits wide whichever width the GPU buffer has.
        EXPECT_EQ(m.cpuIndices, idx);
        EXPECT_EQ(Stream0(m, 12), AsBytes(pos));
        std::vector<uint8_t> want;
        if (n == 65535) {
            std::vector<uint16_t> narrow(idx.begin(), idx.end());
            want = AsBytes(narrow);
        } else {
            want = AsBytes(idx);
        }
        EXPECT_EQ(Indices(m, 6), want);
        // Without normals and texture coordinates: (0, 1, 0, 0, 0) per vertex.
        std::vector<float> attr;
        for (uint32_t i = 0; i < n; ++i) attr.insert(attr.end(), {0, 1, 0, 0, 0});
        EXPECT_EQ(Stream1(m, 20), AsBytes(attr));
        ASSERT_EQ(m.cpuX.size(), n);
        // Positions are kept on the CPU as one array per axis, so the last z must equal the last
        // float of the packed input.
        EXPECT_EQ(m.cpuZ[n - 1], pos[size_t(n) * 3 - 1]);
    }
}

TEST_F(MeshTest, SplitStreamsCarryNormalsAndUvs) {
    const std::vector<float> pos = {0, 0, 0, 1, 2, 3, -1, kNaN, 4};
    const std::vector<float> nrm = {0, 0, 1, 1, 0, 0};  // one vertex short
    const std::vector<float> uv = {0.25f, 0.5f, 1, 1, 0.75f, 0};
    Mesh m;
    m.SetSplitStreams(pos, uv, U32s{0, 1, 2}, nrm);
    // Normal and texture coordinate are interleaved as five floats, 20 bytes per vertex. The third
    // vertex has no normal in the input and gets the default (0, 1, 0), while keeping its own
    // texture coordinate.
    const std::vector<float> attr = {0, 0, 1, 0.25f, 0.5f, 1, 0, 0, 1, 1, 0, 1, 0, 0.75f, 0};
    EXPECT_EQ(Stream1(m, 20), AsBytes(attr));
    EXPECT_EQ(m.cpuUv, uv);
    // The skip is per component: the third vertex still supplies the smallest x, -1, and the
    // largest z, 4. The mesh has no skin, so its render bounds are the same box.
    ExpectBox(m.bounds, {-1, 0, 0, 1, 2, 4});  // the NaN y is skipped
    ExpectBox(m.renderBounds, {-1, 0, 0, 1, 2, 4});
    ASSERT_EQ(m.layout.size(), 3u);
    EXPECT_EQ(m.layout[2].slot, 1);
    EXPECT_EQ(m.layout[2].offset, 12u);
}

TEST_F(MeshTest, PackedStreamsHalfPositionsAndOctahedralNormals) {
    // The values probe the half format: 65519 lies above 65504, the largest finite half, 1e-6 is
    // below the smallest normal half, and -0.0 has to keep its sign bit.
    const std::vector<float> pos = {0.1f, -2.5f, 65519.0f, 1, 2, 3, 1e-6f, -0.0f, 3.14159f, 7, 8, 9};
    // One normal for each path of the encoder: straight up, folded to a corner, zero length, and a
    // general direction with negative z.
    const std::vector<float> nrm = {0, 0, 1, 0, 0, -1, 0, 0, 0, 0.3f, -0.8f, -0.52f};
    const std::vector<uint8_t> ids = {255, 3, 17};  // the fourth vertex has none
    Mesh m;
    m.SetPackedStreams(pos, U32s{0, 1, 2, 2, 3, 0}, nrm, ids);
    ASSERT_TRUE(m.arenaPlacement.placed);
    const std::vector<uint8_t> s0 = Stream0(m, 8), s1 = Stream1(m, 4);
    ASSERT_EQ(s0.size(), 32u);
    ASSERT_EQ(s1.size(), 16u);
    for (uint32_t i = 0; i < 4; ++i) {
        uint16_t h[4];
        std::memcpy(h, s0.data() + i * 8, 8);
        for (int a = 0; a < 3; ++a) EXPECT_EQ(h[a], FloatToHalf(pos[i * 3 + a])) << i << " " << a;
        // The fourth half of a vertex carries its id as a number, and a vertex past the end of the
        // id list gets 0.
        EXPECT_EQ(h[3], i < 3 ? FloatToHalf(float(ids[i])) : 0) << i;
        int16_t got[2], want[2];
        std::memcpy(got, s1.data() + i * 4, 4);
        RefOct(nrm[i * 3], nrm[i * 3 + 1], nrm[i * 3 + 2], want);
        EXPECT_EQ(got[0], want[0]) << i;
        EXPECT_EQ(got[1], want[1]) << i;
    }
    uint16_t id0;
    std::memcpy(&id0, s0.data() + 6, 2);
    // 255 is 1.9921875 x 2^7. The exponent 7 + 15 = 22 gives 0x5800 and the fraction 0.9921875 x
    // 1024 = 1016 gives 0x3F8, together 0x5BF8.
    EXPECT_EQ(id0, 0x5BF8);
    int16_t o[2];
    std::memcpy(o, s1.data() + 0, 4);
    EXPECT_EQ(o[0], 0);
    EXPECT_EQ(o[1], 0);
    std::memcpy(o, s1.data() + 4, 4);
    EXPECT_EQ(o[0], 32767);
    EXPECT_EQ(o[1], 32767);
    std::memcpy(o, s1.data() + 8, 4);
    EXPECT_EQ(o[0], 0);
    EXPECT_EQ(o[1], 0);
    EXPECT_EQ(m.cpuX[3], 7.0f);
    EXPECT_TRUE(m.cpuUv.empty());
    // The box comes from the float input and not from the packed halves; 65519 has no exact half
    // and would not survive the round trip.
    ExpectBox(m.bounds, {1e-6f, -2.5f, 3, 7, 8, 65519.0f});
}

TEST_F(MeshTest, BlockArrayQuantisationFaceCodesAndTheIndexLimit) {
    const std::vector<float> pos = {-1.0f, 254.6f, 300, 3.49f, 0, 255, 10, 20, 30, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    // The expected fourth byte is a face code: +X, -X, +Y, -Y, +Z and -Z give 0 to 5 in that
    // order. The first normal lies along no axis and gets 5 as well.
    const std::vector<float> nrm = {0.3f, 0.3f, 0.3f, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1};
    // Texture coordinates and the extra value are rounded and clamped to a byte: 254.5 gives 255,
    // 12.5 gives 13, -3 gives 0, 7.7 gives 8 and 300 gives 255. Vertices beyond the end of these
    // lists get 0.
    const std::vector<float> uv = {0.4f, 254.5f, 12.5f, -3};
    const std::vector<float> val = {7.7f, 300};
    Mesh m;
    m.addBlockArrayData(pos, uv, U32s{0, 1, 2, 3, 4, 5, 6, 0, 1}, nrm, val);
    ASSERT_TRUE(m.vertexBuffer0);
    ASSERT_TRUE(m.indexBuffer);
    EXPECT_STREQ(m.vertexBuffer0->GetName(), "Mesh VB (block-array u8 packed)");
    EXPECT_STREQ(m.indexBuffer->GetName(), "Mesh IB (block-array u16)");
    // y 254.6 packs as 254 with 153 / 255 in the eighth byte.
    const std::vector<uint8_t> want = {0, 254, 255, 5, 0, 255, 8, 153,  3, 0, 255, 0, 13, 0, 255, 0,
                                       10, 20, 30, 1, 0, 0, 0, 0,  1, 1, 1, 2, 0, 0, 0, 0,
                                       2, 2, 2, 3, 0, 0, 0, 0,     3, 3, 3, 4, 0, 0, 0, 0,
                                       4, 4, 4, 5, 0, 0, 0, 0};
    EXPECT_EQ(ReadBuffer(m.vertexBuffer0, 0, want.size()), want);
    EXPECT_EQ(ReadBuffer(m.indexBuffer, 0, 18), AsBytes(std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 0, 1}));
    EXPECT_EQ(m.indexFormat, 2);
    // The box keeps the unpacked values, so -1 and 300 remain although the packed bytes stop at 0
    // and 255.
    ExpectBox(m.bounds, {-1, 0, 1, 10, 254.6f, 300});

    // From 65535 vertices on the indices go up 32 bits wide, so a large chunk still draws.
    for (uint32_t n : {65534u, 65535u, 98304u * 4}) {
        SCOPED_TRACE(n);
        std::vector<float> p(size_t(n) * 3, 1.0f);
        p[0] = 9;
        Mesh b;
        // The box is filled beforehand with a range wider than the data. Ending at 1 to 9 shows
        // that the upload replaces the old box and does not grow it.
        b.bounds.min[0] = -42;
        b.bounds.max[0] = 42;
        const U32s idx = {0, 1, n - 1, n - 1, 65535, 2};
        b.addBlockArrayData(p, {}, idx, {}, {});
        ASSERT_TRUE(b.vertexBuffer0);
        ASSERT_TRUE(b.indexBuffer);
        EXPECT_EQ(b.IndexCount(), 6u);
        EXPECT_EQ(b.VertexCount(), n);
        EXPECT_EQ(b.bounds.min[0], 1.0f);
        EXPECT_EQ(b.bounds.max[0], 9.0f);
        EXPECT_EQ(b.cpuIndices, idx);
        if (n < 65535) {
            EXPECT_EQ(b.indexFormat, 2);
            EXPECT_STREQ(b.indexBuffer->GetName(), "Mesh IB (block-array u16)");
            EXPECT_EQ(ReadBuffer(b.indexBuffer, 0, 12), AsBytes(std::vector<uint16_t>(idx.begin(), idx.end())));
        } else {
            EXPECT_EQ(b.indexFormat, 3);
            EXPECT_STREQ(b.indexBuffer->GetName(), "Mesh IB (block-array u32)");
            EXPECT_EQ(ReadBuffer(b.indexBuffer, 0, 24), AsBytes(idx));
        }
        const std::string line = "[ERROR] Mesh::addBlockArrayData: vertex count " + std::to_string(n) +
                                 " exceeds uint16 index range (65535). Chunk needs uint32 indices or smaller voxel chunks.";
        // This message must not be logged for any of the three counts, since the wide ones now
        // upload instead of being turned away.
        EXPECT_EQ(LogCount(line), 0);
    }
}

// The fraction of y goes to the eighth byte, rounded to 255ths with halves up; whole
// numbers and the clamped ends keep a zero there.
TEST_F(MeshTest, BlockArrayKeepsTheFractionOfY) {
    struct Case {
        float y;
        uint8_t whole, fraction;
    };
    // Whole parts are cut off, not rounded. For 1.5 the fraction is 0.5 x 255 = 127.5, which goes
    // up to 128; for 2.75 it is 191.25, giving 191. 254.999 becomes 254 and 255, which decodes to
    // 255 and is off by just 0.001.
    const Case cases[] = {{1.5f, 1, 128},         {3.0f, 3, 0},   {2.75f, 2, 191},         {7.125f, 7, 32},
                          {0.25f, 0, 64},         {-0.5f, 0, 0},  {255.0f, 255, 0},       {300.0f, 255, 0},
                          {254.999f, 254, 255},   {12.0f, 12, 0}};
    std::vector<float> pos;
    for (const Case& c : cases) pos.insert(pos.end(), {1, c.y, 2});
    Mesh m;
    m.addBlockArrayData(pos, {}, U32s{0, 1, 2}, {}, {});
    const std::vector<uint8_t> bytes = ReadBuffer(m.vertexBuffer0, 0, std::size(cases) * 8);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].y);
        EXPECT_EQ(bytes[i * 8 + 1], cases[i].whole);
        EXPECT_EQ(bytes[i * 8 + 7], cases[i].fraction);
        // Clamped inputs such as -0.5 and 300 cannot be recovered, so the round trip is checked
        // strictly between 0 and 255. Half a step, 0.5 / 255, is the largest error rounding may
        // cause.
        if (cases[i].y > 0 && cases[i].y < 255) {
            EXPECT_NEAR(bytes[i * 8 + 1] + bytes[i * 8 + 7] / 255.0f, cases[i].y, 0.5f / 255);
        }
    }
}

TEST_F(MeshTest, TwoStreamUploadsEightBitIndicesAndKeepsBoundsForOtherStrides) {
    std::vector<VertexAttribute> layout;
    VertexLayout l;
    VertexLayoutBuilder::Add(l, VertexSemantic::Position, VertexFormat::Float32, 3, 0);
    VertexLayoutBuilder::Add(l, VertexSemantic::Normal, VertexFormat::SNorm8, 4, 1);
    layout = l.attributes;
    const std::vector<float> s0 = {1, 2, 3, -4, 5, 6, 0, 0, -9};
    const std::vector<uint8_t> s1 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<uint8_t> idx = {2, 1, 0};
    Mesh m;
    m.SetTwoStream(layout, s0.data(), s1.data(), 3, idx.data(), 3, 1);
    ASSERT_TRUE(m.arenaPlacement.placed);
    EXPECT_EQ(m.stride0, 12);
    EXPECT_EQ(m.explicitLayout, 1u);
    EXPECT_EQ(Stream0(m, 12), AsBytes(s0));
    EXPECT_EQ(Stream1(m, 4), s1);
    EXPECT_EQ(Indices(m, 3), idx);
    // The 8-bit indices stay one byte wide on the GPU, while the CPU copy is widened to 32 bits.
    EXPECT_EQ(m.cpuIndices, (std::vector<uint32_t>{2, 1, 0}));
    EXPECT_EQ(m.cpuY, (std::vector<float>{2, 5, 0}));
    ExpectBox(m.bounds, {-4, 0, -9, 1, 5, 6});

    // A stream-0 stride of 16 keeps the box the mesh had.
    VertexLayout wide;
    VertexLayoutBuilder::Add(wide, VertexSemantic::Position, VertexFormat::Float32, 4, 0);
    VertexLayoutBuilder::Add(wide, VertexSemantic::Normal, VertexFormat::SNorm8, 4, 1);
    // Both vertices lie far outside the box of the first upload, so a box recomputed from this
    // data could not pass for the old one.
    const std::vector<float> w0 = {100, 100, 100, 1, 200, 200, 200, 1};
    const std::vector<uint16_t> widx = {1, 0, 1};
    m.SetTwoStream(wide.attributes, w0.data(), s1.data(), 2, widx.data(), 3, 2);
    // Bounds are left alone for this stride, and they outlive the reset that the second upload
    // causes. The CPU positions do not: they are emptied and not filled again.
    ExpectBox(m.bounds, {-4, 0, -9, 1, 5, 6});
    EXPECT_EQ(m.cpuIndices, (std::vector<uint32_t>{1, 0, 1}));
    EXPECT_TRUE(m.cpuX.empty());  // position is not f32 x 3
    EXPECT_GE(m.resetCount, 1u);
}

TEST_F(MeshTest, CustomLayoutBoundsAndIndexChoice) {
    VertexLayout f;
    // The texture coordinate comes first, so the position starts at byte 8 of a 20-byte vertex. A
    // bounds pass that read from byte 0 would pick up the 9s.
    VertexLayoutBuilder::Add(f, VertexSemantic::TexCoord0, VertexFormat::Float32, 2, 0);
    VertexLayoutBuilder::Add(f, VertexSemantic::Position, VertexFormat::Float32, 3, 0);
    const std::vector<float> v = {9, 9, 1, 2, 3, 9, 9, -1, kNaN, 5};
    const std::vector<uint16_t> idx = {0, 1, 1};
    Mesh m;
    // Format 0 leaves the index width to the mesh, which picks 16 bits for two vertices. The index
    // data passed in must already have that width.
    m.SetCustomLayout(f.attributes, v.data(), 2, idx.data(), 3, 0);
    EXPECT_EQ(m.indexFormat, 2);
    EXPECT_EQ(m.stride0, 20);
    ASSERT_TRUE(m.vertexBuffer0);
    EXPECT_STREQ(m.vertexBuffer0->GetName(), "Mesh VB (custom layout)");
    EXPECT_STREQ(m.indexBuffer->GetName(), "Mesh IB (custom layout)");
    EXPECT_FALSE(m.arenaPlacement.placed);
    EXPECT_EQ(ReadBuffer(m.vertexBuffer0, 0, 40), AsBytes(v));
    EXPECT_EQ(ReadBuffer(m.indexBuffer, 0, 6), AsBytes(idx));
    ExpectBox(m.bounds, {-1, 2, 3, 1, 2, 5});

    // No Float32 position (a quantised one, or none at all): the empty box.
    VertexLayout q;
    VertexLayoutBuilder::Add(q, VertexSemantic::Position, VertexFormat::SNorm8, 4, 0);
    const std::vector<int8_t> qv = {1, 2, 3, 4};
    // The same mesh is used again, so the empty box also shows that the earlier one was discarded,
    // unlike a SetTwoStream call with a stride of 16.
    m.SetCustomLayout(q.attributes, qv.data(), 1, idx.data(), 1, 0);
    EXPECT_TRUE(m.bounds.IsEmpty());
    VertexLayout none;
    VertexLayoutBuilder::Add(none, VertexSemantic::Color, VertexFormat::UNorm8, 4, 0);
    m.SetCustomLayout(none.attributes, qv.data(), 1, idx.data(), 1, 0);
    EXPECT_TRUE(m.bounds.IsEmpty());
}

TEST_F(MeshTest, DedicatedBuffersCarryTheirNames) {
    // A request with no indices is declined by the pages: the mesh makes its own buffers.
    const std::vector<float> pos = {0, 0, 0, 1, 1, 1};
    Mesh split;
    // An empty index list makes the index count zero, which the arena refuses. The mesh then gets
    // its two vertex buffers and no index buffer.
    split.SetSplitStreams(pos, {}, {}, {});
    ASSERT_FALSE(split.arenaPlacement.placed);
    EXPECT_STREQ(split.vertexBuffer0->GetName(), "Mesh VB pos (f32x3)");
    EXPECT_STREQ(split.vertexBuffer1->GetName(), "Mesh VB attr (norm+uv)");
    EXPECT_FALSE(split.indexBuffer);
    Mesh packed;
    packed.SetPackedStreams(pos, {}, F32s{0, 1, 0, 1, 0, 0}, {});
    EXPECT_STREQ(packed.vertexBuffer0->GetName(), "Mesh VB pos (f16x3+matId)");
    EXPECT_STREQ(packed.vertexBuffer1->GetName(), "Mesh VB attr (octN)");
    // A layout with nothing on stream 1 (stride 0) is declined too.
    VertexLayout one;
    VertexLayoutBuilder::Add(one, VertexSemantic::Position, VertexFormat::Float32, 3, 0);
    const std::vector<uint32_t> idx = {0, 1, 0};
    Mesh two;
    two.SetTwoStream(one.attributes, pos.data(), nullptr, 2, idx.data(), 3, 3);
    ASSERT_FALSE(two.arenaPlacement.placed);
    EXPECT_STREQ(two.vertexBuffer0->GetName(), "Mesh VB s0 (2-stream)");
    EXPECT_STREQ(two.indexBuffer->GetName(), "Mesh IB (2-stream)");
    EXPECT_EQ(ReadBuffer(two.indexBuffer, 0, 12), AsBytes(idx));
    // Vertex streams past the page limit: 838861 vertices of 20 attribute bytes.
    const uint32_t n = 838861;
    std::vector<float> big(size_t(n) * 3, 0.5f);
    Mesh large;
    large.SetSplitStreams(big, {}, U32s{0, 1, 2}, {});
    ASSERT_FALSE(large.arenaPlacement.placed);
    // The width follows the vertex count and not the largest index, which is just 2 here.
    EXPECT_EQ(large.indexFormat, 3);
    ASSERT_TRUE(large.indexBuffer);
    EXPECT_STREQ(large.indexBuffer->GetName(), "Mesh IB");
    EXPECT_EQ(ReadBuffer(large.indexBuffer, 0, 12), AsBytes(std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(MeshTest, ResetKeepsItsListedFields) {
    const std::vector<float> pos = {0, 0, 0, 2, 4, 6};
    Mesh m;
    m.skin = std::make_unique<MeshSkin>();
    m.SetSplitStreams(pos, F32s{0, 0, 1, 1}, U32s{0, 1, 1}, {});
    MeshletSet set;
    set.meshlets.push_back({0, 0, 2, 1});
    set.bounds.push_back({{0, 0, 0}, FloatToHalf(1.0f)});
    m.SetMeshlets(std::move(set));
    EXPECT_EQ(m.meshletRatioState, 0);
    // The box from (0, 0, 0) to (2, 4, 6) has the diagonal sqrt(4 + 16 + 36) = sqrt(56), and half
    // of it is the sphere radius. The meshlet radius of 1 divided by that is about 0.267.
    EXPECT_FLOAT_EQ(m.meshletRadiusRatio, 1.0f / (std::sqrt(56.0f) * 0.5f));
    const float c[3] = {0, 0, 0}, e[3] = {1, 1, 1};
    // This gives the mesh a local transform, so that the identity and the cleared flag checked
    // after Reset come from Reset itself.
    m.SetNormalizeTransform(m.bounds, c, e);
    const uint64_t serial = m.serial;
    const uint32_t resets = m.resetCount;
    const Aabb box = m.bounds;
    const auto attrs = m.attributes.size();
    IBuffer* page = m.arenaPlacement.posBuffer;
    MeshBufferPageInfo before{};
    for (uint32_t i = 0; i < MeshBufferArena::PageCount(); ++i)
        if (MeshBufferArena::PageInfo(i, before) && before.pageId == m.arenaPlacement.pageId) break;
    ASSERT_NE(page, nullptr);

    m.Reset();
    // The mesh object stays the same but takes a new serial, so anything that remembered the old
    // serial can tell that the contents changed.
    EXPECT_NE(m.serial, serial);
    EXPECT_EQ(m.resetCount, resets + 1);
    EXPECT_EQ(m.uploaded, 0u);
    EXPECT_EQ(m.IndexCount(), 0u);
    EXPECT_FALSE(m.arenaPlacement.placed);
    EXPECT_FALSE(m.vertexBuffer0 || m.vertexBuffer1 || m.indexBuffer);
    EXPECT_TRUE(m.cpuX.empty() && m.cpuY.empty() && m.cpuZ.empty() && m.cpuUv.empty() && m.cpuIndices.empty());
    EXPECT_EQ(m.layoutBuilt, 0);
    EXPECT_EQ(m.hasLocalTransform, 0);
    EXPECT_EQ(m.localTransform[0], 1.0f);
    EXPECT_EQ(m.meshlets, nullptr);
    EXPECT_EQ(m.meshletRatioState, 1);
    // Kept: vertex count, bounds, attributes, skin, stride 0 and index format.
    EXPECT_EQ(m.VertexCount(), 2u);
    // The bytes are compared, so the box has to come through Reset bit for bit and not merely
    // within a tolerance.
    EXPECT_EQ(std::memcmp(&m.bounds, &box, sizeof box), 0);
    EXPECT_EQ(m.attributes.size(), attrs);
    EXPECT_NE(m.skin, nullptr);
    EXPECT_EQ(m.indexFormat, 2);
    // Layout rebuilt from the attributes, all on stream 0.
    const auto& l = m.Layout();
    // The rebuilt layout puts position, normal and texture coordinate one after another at 0, 12
    // and 24. In the two-stream layout of SetSplitStreams the texture coordinate was in slot 1 at
    // offset 12.
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[1].slot, 0);
    EXPECT_EQ(l[1].offset, 12u);
    EXPECT_EQ(l[2].offset, 24u);
}

TEST_F(MeshTest, SkinnedRenderBounds) {
    Mesh m;
    const std::vector<float> pos = {0, 0, 0, 2, 4, 8};
    m.SetSplitStreams(pos, {}, U32s{0, 1, 0}, {});
    m.skin = std::make_unique<MeshSkin>();
    m.skin->clips.resize(2);  // both empty
    m.UpdateRenderBounds();
    // With empty clip boxes the mesh box is used: centre (1, 2, 4) and half size (1, 2, 4), grown
    // about the centre by the default factor of 1.25.
    ExpectBox(m.renderBounds, {1 - 1.25f, 2 - 2.5f, 4 - 5, 1 + 1.25f, 2 + 2.5f, 4 + 5});
    Aabb clip;
    clip.min[0] = -10, clip.min[1] = 0, clip.min[2] = 0;
    clip.max[0] = 0, clip.max[1] = 0, clip.max[2] = 0;
    m.skin->clips[1].bounds = clip;
    m.boundsInflate = 2;
    m.UpdateRenderBounds();
    // The clip box joined with the mesh box runs from (-10, 0, 0) to (2, 4, 8): centre (-4, 2, 4),
    // half size (6, 2, 4), doubled by the factor of 2. The first clip is still empty and must add
    // nothing.
    ExpectBox(m.renderBounds, {-4 - 12, 2 - 4, 4 - 8, -4 + 12, 2 + 4, 4 + 8});
    m.skin.reset();
    m.UpdateRenderBounds();
    // Without a skin the plain box is returned, although boundsInflate is still 2.
    ExpectBox(m.renderBounds, {0, 0, 0, 2, 4, 8});
}

TEST_F(MeshTest, BuiltMeshletsGetAFiniteRatioAndEmptySetsNone) {
    Mesh m;
    const std::vector<float> pos = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    m.SetSplitStreams(pos, {}, U32s{0, 1, 2}, {});
    m.BuildMeshlets(pos, std::vector<uint32_t>{0, 1, 2});
    ASSERT_NE(m.meshlets, nullptr);
    EXPECT_EQ(m.meshlets->meshlets.size(), 1u);
    EXPECT_EQ(m.meshletRatioState, 0);
    EXPECT_TRUE(std::isfinite(m.meshletRadiusRatio));
    // Exact equality works because the expected value is made from the same stored half radius and
    // the same bounding sphere.
    EXPECT_EQ(m.meshletRadiusRatio,
              HalfToFloat(m.meshlets->bounds[0].radius) / BoundingSphereFromAabb(m.bounds).radius);
    MeshletSet empty;
    m.SetMeshlets(std::move(empty));
    // An empty set is not stored: the pointer goes back to null, replacing the meshlets built
    // above.
    EXPECT_EQ(m.meshlets, nullptr);
    MeshletSet noBounds;
    noBounds.meshlets.push_back({});
    m.SetMeshlets(std::move(noBounds));
    ASSERT_NE(m.meshlets, nullptr);
    EXPECT_EQ(m.meshletRadiusRatio, kInf);
    // Meshlets without bounds are kept, but no ratio can be formed. State 2 tells this apart from
    // state 1, a mesh with no meshlets, and from state 0, a usable ratio.
    EXPECT_EQ(m.meshletRatioState, 2);
}

TEST_F(MeshTest, SerialsStayUniqueAcrossThreads) {
    // The outer vector gets its full size before any thread starts, so the references the threads
    // capture stay valid. Each thread appends to its own inner vector, so no lock is needed.
    std::vector<std::vector<uint64_t>> seen(4);
    std::vector<std::thread> threads;
    for (auto& s : seen)
        threads.emplace_back([&s] {
            for (int i = 0; i < 2000; ++i) {
                Mesh m;
                s.push_back(m.serial);
                m.Reset();
                s.push_back(m.serial);
            }
        });
    // All threads must be joined before the lists are read, and a thread object destroyed while
    // still joinable would end the program.
    for (auto& t : threads) t.join();
    std::set<uint64_t> all;
    for (const auto& s : seen) all.insert(s.begin(), s.end());
    // Four threads x 2000 meshes x 2 serials, one from construction and one from Reset, make
    // 16000. A serial given out twice would merge in the set and lower the count.
    EXPECT_EQ(all.size(), 16000u);
    EXPECT_EQ(all.count(0), 0u);
}

}  // namespace
