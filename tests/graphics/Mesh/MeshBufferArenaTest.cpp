// The shared mesh pages: placement rules, page sizing, padding of partial words, refusals
// and release, with every upload read back from the GPU page and compared byte for byte.
#include "graphics/GpuTestFixture.h"

#include "graphics/Mesh/MeshBufferArena.h"

#include <random>

using namespace Oskeldar::Quorvane::Graphics;
using QvGpuTest::ReadBuffer;

namespace {

// The generator is seeded, so the same seed gives the same bytes on every run and a failed
// readback can be repeated. One full draw is spent per byte and its low eight bits are kept.
std::vector<uint8_t> MeshBufferArenaBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = uint8_t(rng());
    return v;
}

// PageInfo is asked by position in the page list, while a placement carries a page id, so the list
// is searched. A miss records a non-fatal failure and returns a zeroed info; the calling test then
// goes on with zeros.
MeshBufferPageInfo PageOf(const MeshArenaPlacement& p) {
    MeshBufferPageInfo info;
    for (uint32_t i = 0; i < MeshBufferArena::PageCount(); ++i)
        if (MeshBufferArena::PageInfo(i, info) && info.pageId == p.pageId) return info;
    ADD_FAILURE() << "no page " << p.pageId;
    return {};
}

// Consecutive seeds give the three streams different contents, so a position stream written into
// the attribute or index buffer shows up as a byte mismatch.
struct Streams {
    std::vector<uint8_t> pos, attr, idx;
    uint32_t vertices = 0, indices = 0;
    Streams(uint32_t posStride, uint32_t attrStride, uint32_t indexSize, uint32_t v, uint32_t i, uint32_t seed)
        : pos(MeshBufferArenaBytes(size_t(posStride) * v, seed)), attr(MeshBufferArenaBytes(size_t(attrStride) * v, seed + 1)),
          idx(MeshBufferArenaBytes(size_t(indexSize) * i, seed + 2)), vertices(v), indices(i) {}
};

MeshArenaPlacement Place(uint32_t ps, uint32_t as, uint8_t fmt, const Streams& s) {
    return MeshBufferArena::Allocate(ps, as, fmt, s.pos.data(), s.attr.data(), s.vertices, s.idx.data(), s.indices);
}

// The page buffers hold the streams at the placement's offsets.
void ExpectUploaded(const MeshArenaPlacement& p, uint32_t ps, uint32_t as, uint32_t indexSize, const Streams& s) {
    // ASSERT in a helper leaves the helper but not the test that called it. Here it keeps the
    // reads below from using the buffers of a refused placement.
    ASSERT_EQ(p.placed, 1);
    // Offsets come back in vertices and indices, so they are scaled by the stride to get bytes.
    // The length is that of the source stream, which leaves padding bytes out of this comparison.
    EXPECT_EQ(ReadBuffer(p.posBuffer, uint64_t(p.baseVertex) * ps, s.pos.size()), s.pos);
    EXPECT_EQ(ReadBuffer(p.attrBuffer, uint64_t(p.baseVertex) * as, s.attr.size()), s.attr);
    EXPECT_EQ(ReadBuffer(p.indexBuffer, uint64_t(p.firstIndex) * indexSize, s.idx.size()), s.idx);
}

class MeshBufferArenaTest : public QvGpuTest::GpuFixture {
public:
    // The device is started once for the suite. Every test places meshes with strides and an index
    // format that no other test here places successfully, so expected base offsets and live counts
    // don't hang on test order; keep that when adding a test.
    static void SetUpTestSuite() { StartDevice([] { MeshBufferArena::ReleaseAllPages(); }); }
    static void TearDownTestSuite() { StopDevice(); }
};

TEST_F(MeshBufferArenaTest, PageSizedFromTheFirstMeshAndSharedByTheNext) {
    Streams a(12, 20, 2, 100, 300, 1), b(12, 20, 2, 50, 90, 7);
    const MeshArenaPlacement pa = Place(12, 20, 2, a);
    ASSERT_EQ(pa.placed, 1);
    MeshBufferPageInfo info = PageOf(pa);
    // The index buffer is 4 MiB, so 2-byte indices give 2097152 slots. The first mesh has 300 /
    // 100 = 3 indices per vertex, and 2097152 / 3 rounds down to 699050 vertices. The total counts
    // 12 + 20 = 32 bytes per vertex plus the 4 MiB.
    EXPECT_EQ(info.indexCapacity, 2097152u);
    EXPECT_EQ(info.vertexCapacity, 699050u);
    EXPECT_EQ(info.totalBytes, 699050u * 32 + (4u << 20));
    EXPECT_EQ(pa.baseVertex, 0u);
    EXPECT_EQ(pa.firstIndex, 0u);
    EXPECT_STREQ(pa.posBuffer->GetName(), "MeshBufferArena pos VB page");
    EXPECT_STREQ(pa.attrBuffer->GetName(), "MeshBufferArena attr VB page");
    EXPECT_STREQ(pa.indexBuffer->GetName(), "MeshBufferArena IB page (2-stream)");
    EXPECT_EQ(pa.indexBuffer->GetDesc().Size, 4u << 20);

    const MeshArenaPlacement pb = Place(12, 20, 2, b);
    EXPECT_EQ(pb.pageId, pa.pageId);
    EXPECT_EQ(pb.posBuffer, pa.posBuffer);
    EXPECT_EQ(pb.baseVertex, 100u);
    EXPECT_EQ(pb.firstIndex, 300u);
    // The first mesh is read back after the second upload, which also shows that the second did
    // not write over it.
    ExpectUploaded(pa, 12, 20, 2, a);
    ExpectUploaded(pb, 12, 20, 2, b);
    info = PageOf(pb);
    EXPECT_EQ(info.usedVertices, 150u);
    EXPECT_EQ(info.usedIndices, 390u);
    EXPECT_EQ(info.liveCount, 2u);

    // Another index format never shares the page.
    Streams c(12, 20, 4, 10, 30, 11);
    const MeshArenaPlacement pc = Place(12, 20, 4, c);
    EXPECT_NE(pc.pageId, pa.pageId);
    ExpectUploaded(pc, 12, 20, 4, c);
}

TEST_F(MeshBufferArenaTest, FillMarksAlignToWholeWordsInEveryStream) {
    // Both vertex streams share one base vertex, so the mark has to suit both strides. The
    // attribute stride of 8 fits at any count; the position stride of 6 is what forces one vertex
    // to be skipped.
    Streams a(6, 8, 2, 3, 3, 21), b(6, 8, 2, 5, 6, 22);
    const MeshArenaPlacement pa = Place(6, 8, 2, a);
    ASSERT_EQ(pa.placed, 1);
    const MeshArenaPlacement pb = Place(6, 8, 2, b);
    ASSERT_EQ(pb.pageId, pa.pageId);
    EXPECT_EQ(pb.baseVertex, 4u);  // 3 x 6 = 18 is not a multiple of 4, 4 x 6 = 24 is
    EXPECT_EQ(pb.firstIndex, 4u);  // 3 x 2 bytes, raised to 4 x 2
    ExpectUploaded(pa, 6, 8, 2, a);
    ExpectUploaded(pb, 6, 8, 2, b);
}

TEST_F(MeshBufferArenaTest, PartialWordIsPaddedWithZero) {
    Streams s(4, 4, 1, 3, 3, 31);
    s.idx = {7, 9, 11};
    const MeshArenaPlacement p = Place(4, 4, 1, s);
    ASSERT_EQ(p.placed, 1);
    EXPECT_EQ(PageOf(p).indexCapacity, 4194304u);
    // Four bytes are read although three were given, so the pad is part of the check. With
    // one-byte indices firstIndex is already a byte offset.
    EXPECT_EQ(ReadBuffer(p.indexBuffer, p.firstIndex, 4), (std::vector<uint8_t>{7, 9, 11, 0}));
    // A 6-byte position stream (3 vertices of stride 2) is padded the same way.
    Streams t(2, 4, 2, 3, 4, 33);
    const MeshArenaPlacement q = Place(2, 4, 2, t);
    ASSERT_EQ(q.placed, 1);
    std::vector<uint8_t> expected = t.pos;
    expected.resize(8, 0);
    EXPECT_EQ(ReadBuffer(q.posBuffer, uint64_t(q.baseVertex) * 2, 8), expected);
}

TEST_F(MeshBufferArenaTest, RefusalsGiveAZeroedPlacement) {
    Streams s(12, 8, 2, 4, 6, 41);
    // The count is taken before the refused requests and compared after them: a refusal must not
    // leave a new page behind.
    const uint32_t pages = MeshBufferArena::PageCount();
    struct Case { uint32_t ps, as, v, i; bool nullPos, nullAttr, nullIdx; };
    const Case cases[] = {
        {0, 8, 4, 6, false, false, false}, {12, 0, 4, 6, false, false, false}, {12, 8, 0, 6, false, false, false},
        {12, 8, 4, 0, false, false, false}, {12, 8, 4, 6, true, false, false}, {12, 8, 4, 6, false, true, false},
        {12, 8, 4, 6, false, false, true},
    };
    // Each case spoils one argument of an otherwise valid request: a zero stride, a zero count or
    // a null pointer. The counts stay within what the streams in s hold.
    for (const Case& c : cases) {
        const MeshArenaPlacement p = MeshBufferArena::Allocate(
            c.ps, c.as, 2, c.nullPos ? nullptr : s.pos.data(), c.nullAttr ? nullptr : s.attr.data(), c.v,
            c.nullIdx ? nullptr : s.idx.data(), c.i);
        EXPECT_EQ(p.placed, 0);
        EXPECT_EQ(p.posBuffer, nullptr);
    }
    // Vertex streams over 16 MiB (with the padding room): 16777216 / 16 vertices of stride 16.
    std::vector<uint8_t> big(16u << 20);
    // 1048576 vertices of 16 bytes are exactly 16 MiB, so it is the padding room that takes the
    // request over the limit. The attribute stream is only 4 MiB and would not be refused for its
    // size.
    EXPECT_EQ(MeshBufferArena::Allocate(16, 4, 2, big.data(), big.data(), 1u << 20, s.idx.data(), 3).placed, 0);
    EXPECT_EQ(MeshBufferArena::PageCount(), pages);

    // 8-bit index bytes: 4194302 + 3 exceeds 4 MiB, 4194301 + 3 does not.
    std::vector<uint8_t> idx(4194302);
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8_t(i % 3);
    std::vector<uint8_t> v3(3 * 8, 1);
    EXPECT_EQ(MeshBufferArena::Allocate(8, 8, 1, v3.data(), v3.data(), 3, idx.data(), 4194302).placed, 0);
    const MeshArenaPlacement ok = MeshBufferArena::Allocate(8, 8, 1, v3.data(), v3.data(), 3, idx.data(), 4194301);
    ASSERT_EQ(ok.placed, 1);
    // The array holds one byte more than was accepted, hence end - 1. The read starts at 4194301 -
    // 12 without adding firstIndex, which relies on this mesh being the first in its page.
    std::vector<uint8_t> tail(idx.end() - 13, idx.end() - 1);  // the last 12 accepted bytes
    tail.push_back(0);                                         // and the zero pad
    EXPECT_EQ(ReadBuffer(ok.indexBuffer, 4194301 - 12, 13), tail);
    // The page was made to hold its first request although the ratio says otherwise.
    EXPECT_GE(PageOf(ok).vertexCapacity, 4u);
    MeshBufferArena::Release(ok);
}

TEST_F(MeshBufferArenaTest, NewPageAlwaysHoldsTheRequestThatMadeIt) {
    // 1000 vertices with 1048575 32-bit indices: ratio 1049 would give 999 vertices.
    Streams s(12, 16, 4, 1000, 1048575, 51);
    const MeshArenaPlacement p = Place(12, 16, 4, s);
    ASSERT_EQ(p.placed, 1);
    const MeshBufferPageInfo info = PageOf(p);
    // 1048575 / 1000 rounds up to 1049, and 1048576 / 1049 rounds down to 999, too few for the
    // mesh itself. The capacity must instead cover its 1000 vertices and one spare.
    EXPECT_GE(info.vertexCapacity, 1001u);
    EXPECT_EQ(p.posBuffer->GetDesc().Size, uint64_t(info.vertexCapacity) * 12);
    ExpectUploaded(p, 12, 16, 4, s);
    MeshBufferArena::Release(p);
}

TEST_F(MeshBufferArenaTest, FullPageMakesAnotherAndReleaseResetsMarks) {
    // A page sized for one mesh of ratio 2^20 (two vertices) holds two vertices plus the
    // spare: the second request opens a new page.
    Streams a(4, 4, 4, 2, 1048575, 61);
    const MeshArenaPlacement pa = Place(4, 4, 4, a);
    ASSERT_EQ(pa.placed, 1);
    Streams b(4, 4, 4, 1, 3, 62);
    const MeshArenaPlacement pb = Place(4, 4, 4, b);
    ASSERT_EQ(pb.placed, 1);
    // The index space is used up as well: 4 MiB holds 1048576 indices of 4 bytes, the first mesh
    // takes 1048575, and the three of the second no longer fit.
    EXPECT_NE(pb.pageId, pa.pageId);

    MeshBufferArena::Release(pa);
    MeshBufferPageInfo info = PageOf(pa);
    EXPECT_EQ(info.liveCount, 0u);
    EXPECT_EQ(info.usedVertices, 0u);
    EXPECT_EQ(info.usedIndices, 0u);
    // Releasing the same placement again must leave the count at 0. Were the unsigned count to
    // wrap, the page would look occupied and its marks would not be reset again.
    MeshBufferArena::Release(pa);  // twice
    EXPECT_EQ(PageOf(pa).liveCount, 0u);

    // The emptied first page takes the next fitting request from offset 0.
    const MeshArenaPlacement pc = Place(4, 4, 4, b);
    // The page of pb has the same strides and format and is still live, yet the request goes to
    // the older, emptied page.
    EXPECT_EQ(pc.pageId, pa.pageId);
    EXPECT_EQ(pc.baseVertex, 0u);
    EXPECT_EQ(pc.firstIndex, 0u);
    ExpectUploaded(pc, 4, 4, 4, b);
    EXPECT_EQ(PageOf(pc).liveCount, 1u);
    MeshBufferArena::Release(MeshArenaPlacement{});  // not placed: nothing happens
    EXPECT_EQ(PageOf(pc).liveCount, 1u);
    MeshBufferArena::Release(pb);
    MeshBufferArena::Release(pc);
}

TEST_F(MeshBufferArenaTest, ReleaseKeepsSpaceWhileAnyAllocationLives) {
    Streams a(8, 12, 2, 10, 30, 71), b(8, 12, 2, 10, 30, 72);
    const MeshArenaPlacement pa = Place(8, 12, 2, a), pb = Place(8, 12, 2, b);
    ASSERT_EQ(pa.pageId, pb.pageId);
    // With one of two meshes released the live count drops to 1, but the fill mark stays at 20
    // vertices. The ten freed at the front are not reused, so the next mesh starts at 20, and
    // resetting the mark here would overwrite pb.
    MeshBufferArena::Release(pa);
    MeshBufferPageInfo info = PageOf(pb);
    EXPECT_EQ(info.liveCount, 1u);
    EXPECT_EQ(info.usedVertices, 20u);
    const MeshArenaPlacement pc = Place(8, 12, 2, a);
    EXPECT_EQ(pc.baseVertex, 20u);
    ExpectUploaded(pb, 8, 12, 2, b);
    ExpectUploaded(pc, 8, 12, 2, a);
}

}  // namespace
