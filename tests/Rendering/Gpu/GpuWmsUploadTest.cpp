// The store's column upload over the moving table's real dirty bits: which of none, scatter,
// span and full a frame picks, how many bytes travel, the dirty bits afterwards, the GPU
// columns read back against the DoDB columns, oversized copies, and the f32 to half
// conversion against the compiler's own.
#include "GpuWmsTestSupport.h"

using namespace QvWmsTest;

namespace {

const char* const kPos[3] = {"pos_0", "pos_1", "pos_2"};
const char* const kRot[4] = {"rot_0", "rot_1", "rot_2", "rot_3"};

class GpuWmsUpload : public WmsFixture {
protected:
    // The GPU position and rotation columns against the DoDB rows (rotations as halves).
    void ExpectColumnsEqualSources(const GpuWmsComposeInput& in) {
        for (uint32_t j = 0; j < 3; ++j) {
            const auto got = Cast<float>(ColumnBytes(j, uint64_t(in.rows) * 4));
            ASSERT_EQ(got.size(), in.rows);
            EXPECT_EQ(std::memcmp(got.data(), in.position[j], got.size() * 4), 0) << "position " << j;
            const auto scl = Cast<uint16_t>(ColumnBytes(7 + j, uint64_t(in.rows) * 2));
            EXPECT_EQ(std::memcmp(scl.data(), in.scale[j], scl.size() * 2), 0) << "scale " << j;
        }
        for (uint32_t j = 0; j < 4; ++j) {
            const auto got = Cast<uint16_t>(ColumnBytes(3 + j, uint64_t(in.rows) * 2));
            ASSERT_EQ(got.size(), in.rows);
            size_t bad = 0;
            for (uint32_t r = 0; r < in.rows; ++r) bad += got[r] != HalfBits(in.rotation[j][r]);
            EXPECT_EQ(bad, 0u) << "rotation " << j;
        }
    }
    void Change(uint32_t first, uint32_t end, uint32_t seed) {
        for (uint32_t r = first; r < end; ++r) WriteRow(r, seed);
    }
};

struct UploadCase {
    const char* name;
    uint32_t rows;
    uint32_t dirtyFirst, dirtyEnd;  // rows rewritten after the first frame
    bool scatter;                   // scatter kernels allowed
    WmsUploadMode mode;
    uint64_t spanFirst, spanEnd;
    uint32_t posIndices, rotIndices;  // rotation halves go as row pairs
};

TEST_F(GpuWmsUpload, TheModeFollowsTheDirtyRows) {
    const UploadCase cases[] = {
        {"no dirty row", 1000, 0, 0, true, WmsUploadMode::None, 0, 0, 0, 0},
        {"one row of 10000", 10000, 4321, 4322, true, WmsUploadMode::Scatter, 4288, 4352, 1, 1},
        {"rows 100 to 199 of 1000", 1000, 100, 200, true, WmsUploadMode::Scatter, 64, 256, 100, 50},
        {"rows 100 to 199, scatter refused", 1000, 100, 200, false, WmsUploadMode::Span, 64, 256, 0, 0},
        {"every row", 1000, 0, 1000, true, WmsUploadMode::Span, 0, 1000, 0, 0},
    };
    for (const UploadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Wms::Detail::SetScatterAllowedForTesting(c.scatter);
        MakeRows(c.rows, 21);
        Git::EnsureDynamic(c.rows);
        ASSERT_TRUE(Wms::TryCompose(Input()));  // new buffers: everything goes whole
        for (const auto& g : Wms::Detail::Statistics().groups) EXPECT_EQ(g.mode, WmsUploadMode::Full);
        EXPECT_EQ(DirtyCount("pos_0"), 0u);
        Change(c.dirtyFirst, c.dirtyEnd, 22);
        const uint64_t dirty = c.dirtyEnd - c.dirtyFirst;
        EXPECT_EQ(DirtyCount("pos_0"), dirty);
        Wms::Detail::ResetStats();
        const GpuWmsComposeInput in = Input();
        ASSERT_TRUE(Wms::TryCompose(in));
        const auto& pos = Wms::Detail::Statistics().groups[1];
        const auto& rot = Wms::Detail::Statistics().groups[2];
        for (const auto* g : {&pos, &rot}) {
            EXPECT_EQ(g->mode, c.mode);
            EXPECT_EQ(g->spanFirst, c.spanFirst);
            EXPECT_EQ(g->spanEnd, c.spanEnd);
            EXPECT_EQ(g->dirtyCount, dirty);
        }
        if (c.spanEnd > c.spanFirst) {
            EXPECT_FLOAT_EQ(pos.density, float(double(dirty) / double(c.spanEnd - c.spanFirst)));
        }
        uint64_t posBytes = 0, rotBytes = 0;
        if (c.mode == WmsUploadMode::Scatter) {
            EXPECT_EQ(pos.indices, c.posIndices);
            EXPECT_EQ(rot.indices, c.rotIndices);
            posBytes = uint64_t(c.posIndices) * (4 + 3 * 4);
            rotBytes = uint64_t(c.rotIndices) * (4 + 4 * 4);
        } else if (c.mode == WmsUploadMode::Span) {
            posBytes = (c.spanEnd - c.spanFirst) * 4 * 3;
            rotBytes = (c.spanEnd - c.spanFirst) * 2 * 4;
        }
        EXPECT_EQ(pos.bytes, posBytes);
        EXPECT_EQ(rot.bytes, rotBytes);
        // The bits go once the upload is done; none set stays none set.
        EXPECT_EQ(DirtyCount("pos_0"), 0u);
        EXPECT_EQ(DirtyCount("rot_0"), 0u);
        ExpectColumnsEqualSources(in);
        EXPECT_EQ(WrongRecords(in), 0u);
    }
}

TEST_F(GpuWmsUpload, ForceFullUploadsWholeWithoutDirtyRows) {
    MakeRows(1000, 31);
    Git::EnsureDynamic(1000);
    GpuWmsComposeInput in = Input();
    ASSERT_TRUE(Wms::TryCompose(in));
    Change(10, 11, 32);  // changed on the CPU, then the bits are dropped by someone else
    ClearBits("pos_0");
    GpuWmsColumn* cols[3] = {&Wms::Detail::Column(0), &Wms::Detail::Column(1), &Wms::Detail::Column(2)};
    const void* src[3] = {in.position[0], in.position[1], in.position[2]};
    Wms::Detail::ResetStats();
    EXPECT_EQ(Wms::UploadColumnGroup(kTable, "pos_0", Bits("pos_0"), src, cols, 3, 4, 1000, true, true, 0, nullptr,
                                     false),
              WmsUploadMode::Full);
    EXPECT_EQ(Wms::Detail::Statistics().groups[1].bytes, 1000u * 4 * 3);
    EXPECT_EQ(Wms::Detail::Statistics().groups[1].dirtyCount, 0u);
    for (uint32_t j = 0; j < 3; ++j) {
        const auto got = Cast<float>(ColumnBytes(j, 4000));
        EXPECT_EQ(std::memcmp(got.data(), in.position[j], 4000), 0) << j;
    }
    // The next change goes by itself again.
    Change(700, 701, 33);
    ASSERT_TRUE(Wms::TryCompose(Input()));
    EXPECT_EQ(Wms::Detail::Statistics().groups[1].mode, WmsUploadMode::Scatter);
    EXPECT_EQ(DirtyCount("pos_0"), 0u);
    ExpectColumnsEqualSources(Input());
}

TEST_F(GpuWmsUpload, HalfGroupsScatterAsRowPairs) {
    // 1001 rows: the last row's pair has no partner, so its high half is 0.
    std::vector<float> a(1001), b(1001), c(1001), d(1001);
    for (uint32_t r = 0; r < 1001; ++r) a[r] = b[r] = c[r] = d[r] = float(r) * 0.25f + 0.5f;
    std::vector<uint64_t> bits(16, 0);
    auto set = [&](uint32_t r) { bits[r / 64] |= uint64_t(1) << (r % 64); };
    for (uint32_t r : {4u, 5u, 9u, 1000u}) set(r);
    const void* src[4] = {a.data(), b.data(), c.data(), d.data()};
    std::vector<uint32_t> idx, payload;
    ASSERT_EQ(Wms::BuildScatterLists(bits.data(), 0, 1001, src, 4, 2, true, 1001, idx, payload), 3u);
    EXPECT_EQ(idx, (std::vector<uint32_t>{2, 4, 500}));
    ASSERT_EQ(payload.size(), 12u);
    for (int col = 0; col < 4; ++col) {
        EXPECT_EQ(payload[0 * 4 + col], HalfBits(a[4]) | uint32_t(HalfBits(a[5])) << 16);
        EXPECT_EQ(payload[1 * 4 + col], HalfBits(a[8]) | uint32_t(HalfBits(a[9])) << 16);
        EXPECT_EQ(payload[2 * 4 + col], uint32_t(HalfBits(a[1000])));
    }
    // Unconverted halves pair the same way; 4-byte columns take one row each.
    std::vector<uint16_t> h(1001);
    for (uint32_t r = 0; r < 1001; ++r) h[r] = HalfBits(a[r]);
    const void* hs[3] = {h.data(), h.data(), h.data()};
    ASSERT_EQ(Wms::BuildScatterLists(bits.data(), 0, 1001, hs, 3, 2, false, 1001, idx, payload), 3u);
    EXPECT_EQ(payload[8], uint32_t(h[1000]));
    ASSERT_EQ(Wms::BuildScatterLists(bits.data(), 0, 1001, src, 3, 4, false, 1001, idx, payload), 4u);
    EXPECT_EQ(idx, (std::vector<uint32_t>{4, 5, 9, 1000}));
    uint32_t w;
    std::memcpy(&w, &a[1000], 4);
    EXPECT_EQ(payload[9], w);
    EXPECT_EQ(Wms::BuildScatterLists(nullptr, 0, 1001, src, 3, 4, false, 1001, idx, payload), 0u);
}

TEST_F(GpuWmsUpload, AnOddRowCountScattersTheLastPairOnTheGpu) {
    MakeRows(1001, 41);
    Git::EnsureDynamic(1001);
    ASSERT_TRUE(Wms::TryCompose(Input()));
    Change(1000, 1001, 42);
    Change(10, 11, 42);
    const GpuWmsComposeInput in = Input();
    ASSERT_TRUE(Wms::TryCompose(in));
    EXPECT_EQ(Wms::Detail::Statistics().groups[2].mode, WmsUploadMode::Scatter);
    EXPECT_EQ(Wms::Detail::Statistics().groups[2].indices, 2u);
    ExpectColumnsEqualSources(in);
    const auto last = Cast<uint32_t>(QvGpuTest::ReadBuffer(Wms::Detail::Column(3).buffer, 500 * 4, 4));
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0] >> 16, 0u);
}

TEST_F(GpuWmsUpload, ACopyPastItsColumnIsDroppedAndRebuiltWholeNextFrame) {
    MakeRows(5000, 51);
    Git::EnsureDynamic(5000);
    GpuWmsComposeInput in = Input();
    in.rows = 4096;
    ASSERT_TRUE(Wms::TryCompose(in));
    GpuWmsColumn* cols[3] = {&Wms::Detail::Column(0), &Wms::Detail::Column(1), &Wms::Detail::Column(2)};
    const void* src[3] = {in.position[0], in.position[1], in.position[2]};
    Wms::UploadColumnGroup(kTable, "pos_0", nullptr, src, cols, 3, 4, 5000, false, false, 0, nullptr, false);
    EXPECT_EQ(QvTest::LogCount("[ERROR] [#173] resident copy: 'PosX' copy of 20000 B at +0 exceeds its 16384 B "
                               "capacity -- dropped; column rebuilt + fully re-uploaded next frame."),
              1);
    EXPECT_EQ(Wms::Detail::Column(0).capacity, 0u);
    EXPECT_EQ(Wms::Detail::Column(0).size, 0u);
    Wms::Detail::ResetStats();
    ASSERT_TRUE(Wms::TryCompose(in));
    for (const auto& g : Wms::Detail::Statistics().groups) EXPECT_EQ(g.mode, WmsUploadMode::Full);
    ExpectColumnsEqualSources(in);
}

// Every class of f32 against the compiler's own conversion, for lengths that are and are not
// multiples of eight.
TEST(GpuWmsConvert, ConvertCopyRoundsToNearestEven) {
    std::vector<uint32_t> bits = {0x00000000, 0x80000000, 0x3F800000, 0x477FE000, 0x477FEFFF, 0x477FF000, 0x477FF001,
                                  0x7F7FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000, 0x7F800001, 0xFFC01234, 0x33000000,
                                  0x33000001, 0x33800000, 0x387FC000, 0x387FE000, 0x38800000, 0x3F801000, 0x3F803000,
                                  0x3F800FFF, 0x3F801001, 0x00000001, 0x807FFFFF, 0x38000000, 0x37800000};
    std::mt19937 rng(7);
    for (int i = 0; i < (1 << 20); ++i) bits.push_back(uint32_t(rng()));
    // Tie patterns around every exponent of the half range.
    for (uint32_t e = 100; e < 145; ++e) bits.push_back((e << 23) | 0x1000 | ((e & 1) << 13));
    // Five past a multiple of eight, so the whole source ends in a tail the eight-wide path leaves.
    while (bits.size() % 8 != 5) bits.push_back(uint32_t(rng()));
    std::vector<float> src(bits.size());
    std::memcpy(src.data(), bits.data(), bits.size() * 4);
    for (const size_t n : {src.size() - 5, src.size(), size_t(3)}) {
        SCOPED_TRACE(n);
        std::vector<uint16_t> got(n + 1, 0xBEEF);
        Wms::ConvertCopy(got.data(), TrsStagedCopy{src.data(), 3, 0, n * 2, true});
        size_t bad = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint16_t want = HalfBits(src[i]);
            const bool nan = std::isnan(src[i]);
            const bool ok = nan ? ((got[i] & 0x7C00) == 0x7C00 && (got[i] & 0x3FF) && (got[i] >> 15) == (want >> 15))
                                : got[i] == want;
            if (!ok && bad++ < 5) ADD_FAILURE() << std::hex << bits[i] << ": " << got[i] << " vs " << want;
        }
        EXPECT_EQ(bad, 0u);
        EXPECT_EQ(got[n], 0xBEEF);  // nothing past the count
    }
    // A copy at a byte offset reads its floats from twice that offset.
    std::vector<uint16_t> slice(4);
    Wms::ConvertCopy(slice.data(), TrsStagedCopy{src.data(), 3, 8, 8, true});
    for (int i = 0; i < 4; ++i) EXPECT_EQ(slice[i], HalfBits(src[4 + i]));  // byte offset 8 = half 4
}

}  // namespace
