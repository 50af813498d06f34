// World-matrix recomposition and the squared-distance kernel against a plain scalar model
// written here, on every CPU level this machine can be forced to, and against a
// double-precision GLM compose of the same transform.
#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <immintrin.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/RecomposeKernels.h"
#include "../DoDbTestUtil.h"

namespace {

using dodbtest::Levels;

// Runs the detection before reading the flag, because g_dodb_cpu is the global this check relies
// on. Tests that use the half conversions below must pass this check first.
bool HaveF16c() {
    dodb_detect_cpu_features();
    return g_dodb_cpu.f16c != 0;
}

// The target attribute lets this one function use F16C while the rest of the file is built without
// it, so calling it on a processor lacking F16C would hit an illegal instruction. Rounding goes
// toward positive infinity, so the half is never below v: 65510 lies above the largest finite
// half, 65504, and becomes infinity.
__attribute__((target("f16c"))) uint16_t CpuHalfUp(float v) {
    return uint16_t(_mm_extract_epi16(_mm_cvtps_ph(_mm_set_ss(v), _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC), 0));
}
__attribute__((target("f16c"))) uint16_t CpuHalfNearest(float v) {
    return uint16_t(_mm_extract_epi16(_mm_cvtps_ph(_mm_set_ss(v), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC), 0));
}
// Widening is exact for every finite half, so a value that passes through here adds no rounding of
// its own to a comparison.
__attribute__((target("f16c"))) float CpuWiden(uint16_t h) { return _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtsi32_si128(h))); }

float RecomposeKernelsFromBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}
// Comparing these bits is stricter than comparing floats: +0 and -0 differ, and a NaN equals
// itself when its payload matches.
uint32_t RecomposeKernelsBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// The model: one row composed in plain scalar code.
struct RecomposeKernelsModel {
    // Three rows of four floats, with the translation in the last column at indexes 3, 7 and 11.
    float m[12];
    float c[3];
    // Bits of a half float, rounded up so that the stored radius still encloses the sphere.
    uint16_t r;
};

// Returns b when either side is NaN or the two compare equal, which is also how the SSE maximum
// instruction treats its second operand. Swapping the operands would change those cases.
float Mx(float a, float b) { return a > b ? a : b; }

RecomposeKernelsModel ModelRow(float sx, float sy, float sz, float x, float y, float z, float w, float px, float py, float pz,
               const DoDBBoundsSphere& s) {
    // Doubling one factor up front supplies the 2 of the quaternion-to-matrix formula. The results
    // are compared bit for bit, so regrouping these products could change a last digit and fail
    // the tests.
    float x2 = x + x, y2 = y + y, z2 = z + z;
    float xx = x * x2, yy = y * y2, zz = z * z2, xy = x * y2, xz = x * z2, yz = y * z2;
    float wx = w * x2, wy = w * y2, wz = w * z2;
    RecomposeKernelsModel o{};
    // ax, ay and az are the rotated unit axes, each multiplied by its own scale. They are the
    // columns of the matrix, so the loop below transposes them into rows.
    float ax[3] = {(1.0f - (yy + zz)) * sx, (xy + wz) * sx, (xz - wy) * sx};
    float ay[3] = {(xy - wz) * sy, (1.0f - (xx + zz)) * sy, (yz + wx) * sy};
    float az[3] = {(xz + wy) * sz, (yz - wx) * sz, (1.0f - (xx + yy)) * sz};
    float p[3] = {px, py, pz};
    for (int k = 0; k < 3; ++k) {
        o.m[4 * k] = ax[k];
        o.m[4 * k + 1] = ay[k];
        o.m[4 * k + 2] = az[k];
        o.m[4 * k + 3] = p[k];
        // Starts from the translation and adds the x, y and z terms in that order, rounding once
        // per step. Another nesting order is equal on paper but not in its bits.
        o.c[k] = std::fma(s.cz, az[k], std::fma(s.cy, ay[k], std::fma(s.cx, ax[k], p[k])));
    }
    // A sphere under uneven scale is bounded by the largest absolute scale. With radius 2 and
    // scales 1, -5, 1 the result is 2 * 5 = 10.
    o.r = CpuHalfUp(s.radius * Mx(Mx(std::fabs(sx), std::fabs(sy)), std::fabs(sz)));
    return o;
}

// A mover table as plain columns.
struct RecomposeKernelsTable {
    size_t rows;
    std::vector<float> pos[3], rot[4], centre[3];
    // Scales and radii are half-float bits. radius[0] is the sphere radius and radius[1] to
    // radius[3] are passed as the x, y and z extents.
    std::vector<uint16_t> scale[3], radius[4], bindex;
    std::vector<uint32_t> slot, ids;
    std::vector<uint64_t> idsrc, flags, dirty;
    std::vector<DoDBBoundsSphere> bounds;
    // Owned by the table and released in the destructor. It holds capacity records of 48 bytes,
    // indexed by slot and not by row.
    float* matrices = nullptr;
    size_t capacity;

    // Builds rows with identity rotation, unit scale and zero position, each with its own slot,
    // and fills the outputs with marker values so that a test can tell an untouched row from a
    // written one. A cap of zero means one record per row.
    explicit RecomposeKernelsTable(size_t n, size_t cap = 0) : rows(n), capacity(cap ? cap : n) {
        for (auto& v : pos) v.assign(n, 0.0f);
        for (auto& v : rot) v.assign(n, 0.0f);
        rot[3].assign(n, 1.0f);
        for (auto& v : centre) v.assign(n, -1.0f);
        for (auto& v : scale) v.assign(n, 0x3c00);
        for (auto& v : radius) v.assign(n, 0xabcd);
        bindex.assign(n, 0);
        slot.resize(n);
        for (size_t i = 0; i < n; ++i) slot[i] = uint32_t(i);
        ids.assign(capacity, 0);
        idsrc.resize(n);
        // The upper half is a constant 7 and the lower half differs per row, so a stored 32-bit id
        // shows which row it came from and that the upper half was dropped.
        for (size_t i = 0; i < n; ++i) idsrc[i] = (uint64_t(7) << 32) | (i + 100);
        flags.assign(n, 0);
        // Every row starts dirty, so a cleared bit proves the row was processed. The extra word
        // keeps data() valid even for zero rows.
        dirty.assign((n + 63) / 64 + 1, ~uint64_t(0));
        bounds = {{0.5f, -0.25f, 1.0f, 2.0f}};
        // aligned_alloc wants a size that is a multiple of the alignment, so the bytes are rounded
        // up to 64. One record needs 48 bytes, which rounds to 64, and the spare 64 make it 128.
        matrices = static_cast<float*>(std::aligned_alloc(64, (capacity * 48 + 63) / 64 * 64 + 64));
        // All-ones bytes read back as NaN, which marks a record that was never written.
        std::memset(matrices, 0xff, capacity * 48);
    }
    ~RecomposeKernelsTable() { std::free(matrices); }
    // A copy would share the raw matrices pointer, and both destructors would free it.
    RecomposeKernelsTable(const RecomposeKernelsTable&) = delete;

    // The returned arguments point straight into this table's vectors. They stay valid only while
    // the table lives and no column is reallocated, so replace whole columns or bounds before
    // calling this, as bounds_count is captured here too.
    DoDBRecomposeArgs Args(uint64_t count, int32_t first = 0) {
        DoDBRecomposeArgs a{};
        a.pos_x = pos[0].data(), a.pos_y = pos[1].data(), a.pos_z = pos[2].data();
        a.rot_x = rot[0].data(), a.rot_y = rot[1].data(), a.rot_z = rot[2].data(), a.rot_w = rot[3].data();
        a.scale_x = scale[0].data(), a.scale_y = scale[1].data(), a.scale_z = scale[2].data();
        a.id_source = idsrc.data();
        a.slot = slot.data();
        // Keeps the low 31 bits of a slot, so the top bit can carry a flag without changing which
        // record is addressed.
        a.slot_mask = 0x7fffffffu;
        a.slot_capacity = uint32_t(capacity);
        a.count = count;
        a.matrices = matrices;
        a.ids = ids.data();
        a.centre_x = centre[0].data(), a.centre_y = centre[1].data(), a.centre_z = centre[2].data();
        a.radius = radius[0].data(), a.extent_x = radius[1].data(), a.extent_y = radius[2].data(),
        a.extent_z = radius[3].data();
        a.bounds_index = bindex.data();
        a.bounds = bounds.data();
        a.bounds_count = uint32_t(bounds.size());
        a.first_row = first;
        a.dirty_bits = dirty.data();
        return a;
    }
    const float* Record(uint32_t s) const { return matrices + size_t(s) * 12; }
    // One bit per row, 64 to a word: row 4096 is bit 0 of word 64. The shift binds tighter than
    // the mask, so the result is that single bit.
    bool Dirty(size_t r) const { return dirty[r >> 6] >> (r & 63) & 1; }

    // Overwrites positions, rotations and scales in place, leaving slots, ids and bounds alone.
    // The same seed reproduces the same table.
    void Randomise(std::mt19937& g) {
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::uniform_real_distribution<float> p(-1000.0f, 1000.0f);
        std::uniform_int_distribution<int> pick(0, 15);
        for (size_t i = 0; i < rows; ++i) {
            for (auto& v : pos) v[i] = p(g);
            float q[4], n = 0;
            // Sums the squares while drawing, so that the quaternion can be divided by its length
            // below; the model's matrix formula assumes unit length.
            for (float& c : q) c = u(g), n += c * c;
            n = std::sqrt(n);
            for (int k = 0; k < 4; ++k) rot[k][i] = q[k] / n;
            for (auto& v : scale) {
                int k = pick(g);
                // Out of sixteen draws on average, one is large (up to 30000, still finite as a
                // half), one is tiny enough to be a subnormal half, one is exactly zero, and the
                // rest lie within 8 of zero. Signs are mixed, so mirrored axes occur as well.
                float s = k == 0 ? 3e4f * u(g) : k == 1 ? 1e-6f * u(g) : k == 2 ? 0.0f : 8.0f * u(g);
                v[i] = CpuHalfNearest(s);
            }
        }
    }
};

struct Rec {
    float m[12];
};

class Recompose : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveF16c()) GTEST_SKIP() << "the processor lacks F16C, which the model's conversion needs";
    }
    // Tests leave the last level of their loop forced, and the level outlives the fixture object,
    // so this call ends that before another test runs.
    void TearDown() override { dodb_cpu_force_level(-1); }
};

// Reads the row's inputs back out of the table and composes the expected result. An index past the
// bounds falls back to a radius of -1; only the matrix of such a result is meaningful, since
// bounds never enter it.
RecomposeKernelsModel ModelOf(const RecomposeKernelsTable& t, size_t i) {
    const DoDBBoundsSphere none{0, 0, 0, -1};
    return ModelRow(CpuWiden(t.scale[0][i]), CpuWiden(t.scale[1][i]), CpuWiden(t.scale[2][i]), t.rot[0][i],
                    t.rot[1][i], t.rot[2][i], t.rot[3][i], t.pos[0][i], t.pos[1][i], t.pos[2][i],
                    t.bindex[i] < t.bounds.size() ? t.bounds[t.bindex[i]] : none);
}

::testing::AssertionResult RowMatches(const RecomposeKernelsTable& t, size_t i, bool matrix, bool centre) {
    // The expectation is recomputed from the inputs at this moment, so a test must not change them
    // between the kernel call and this check.
    RecomposeKernelsModel m = ModelOf(t, i);
    if (matrix) {
        // Applies the same mask that Args passes to the kernel: 0x80000014 addresses record 20.
        // With matrix set, the masked slot has to be below capacity, or the record read here is
        // out of range.
        uint32_t s = t.slot[i] & 0x7fffffffu;
        if (std::memcmp(t.Record(s), m.m, 48) != 0)
            return ::testing::AssertionFailure() << "matrix of row " << i << " differs";
        if (t.ids[s] != uint32_t(t.idsrc[i])) return ::testing::AssertionFailure() << "id of row " << i;
    }
    if (centre)
        for (int k = 0; k < 3; ++k)
            if (RecomposeKernelsBits(t.centre[k][i]) != RecomposeKernelsBits(m.c[k]))
                return ::testing::AssertionFailure() << "centre " << k << " of row " << i << ": " << t.centre[k][i]
                                                     << " vs " << m.c[k];
    // A sphere reaches equally far along each axis, so the three extents must equal the radius
    // exactly.
    for (int k = 0; k < 4; ++k)
        if (t.radius[k][i] != m.r)
            return ::testing::AssertionFailure() << "radius " << k << " of row " << i << ": " << t.radius[k][i]
                                                 << " vs " << m.r;
    return ::testing::AssertionSuccess();
}

// Holds the library's round-up conversion to the processor's own over exact halves, their
// neighbours, special patterns and ten million random bit patterns. The random ones include NaNs
// and infinities, as any 32 bits form a float.
TEST(HalfUp, EqualsTheProcessorsRoundUpConversion) {
    if (!HaveF16c()) GTEST_SKIP() << "the processor lacks F16C";
    std::vector<uint32_t> probes;
    // every half value widened, with its neighbours one float ulp either side
    for (uint32_t h = 0; h < 0x10000; ++h) {
        uint32_t b = RecomposeKernelsBits(CpuWiden(uint16_t(h)));
        // Round-up changes its answer right at an exact half, so both neighbours are probed.
        // Unsigned wrap is harmless: pattern 0 minus one becomes 0xffffffff, a NaN, which is just
        // another probe.
        for (int d = -1; d <= 1; ++d) probes.push_back(b + uint32_t(d));
    }
    for (uint32_t b : {0u, 0x80000000u, 0x477fe000u, 0x47800000u, 0x7f800000u, 0x7fc00001u, 0xff800001u, 1u})
        probes.push_back(b);
    std::mt19937 g(99);
    for (int i = 0; i < 10'000'000; ++i) probes.push_back(uint32_t(g()));
    size_t bad = 0;
    for (uint32_t b : probes) {
        float v = RecomposeKernelsFromBits(b);
        // The counter is touched only on a mismatch, so it totals all of them while only the first
        // five are printed.
        if (dodb_f32_to_f16_up(v) != CpuHalfUp(v) && bad++ < 5)
            ADD_FAILURE() << std::hex << "float 0x" << b << ": 0x" << dodb_f32_to_f16_up(v) << " vs 0x" << CpuHalfUp(v);
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(dodb_f32_to_f16_up(0.0f), 0x0000);
    // Anything finite above 65504 has no finite half at or above it, so both this and 65520 must
    // become infinity.
    EXPECT_EQ(dodb_f32_to_f16_up(70000.0f), 0x7c00);
    EXPECT_EQ(dodb_f32_to_f16_up(65520.0f), 0x7c00);
}

// Spoils one requirement at a time and expects -9 with row 0 still holding its markers. The zero
// count shows that arguments are checked before an empty call is accepted.
TEST_F(Recompose, RefusedArgumentsWriteNothing) {
    struct Case {
        const char* what;
        void (*spoil)(DoDBRecomposeArgs&);
    };
    // Every lambda captures nothing, so it converts to the plain function pointer in Case. The
    // address 8 is non-null but unreadable, so that call has to be refused before the pointer is
    // used; moving matrices by one float breaks its 64-byte alignment.
    const Case cases[] = {
        {"no rotation in full mode", [](DoDBRecomposeArgs& a) { a.rot_w = nullptr; }},
        {"no position in full mode", [](DoDBRecomposeArgs& a) { a.pos_y = nullptr; }},
        {"no scale", [](DoDBRecomposeArgs& a) { a.scale_z = nullptr; }},
        {"matrices without slots", [](DoDBRecomposeArgs& a) { a.slot = nullptr; }},
        {"no matrices and no radius", [](DoDBRecomposeArgs& a) { a.matrices = nullptr, a.radius = nullptr; }},
        {"ids without id source", [](DoDBRecomposeArgs& a) { a.id_source = nullptr; }},
        {"id source without ids", [](DoDBRecomposeArgs& a) { a.ids = nullptr; }},
        {"dirty bits with flag words", [](DoDBRecomposeArgs& a) { a.flag_words = reinterpret_cast<uint64_t*>(8); }},
        {"radius without extents", [](DoDBRecomposeArgs& a) { a.extent_y = nullptr; }},
        {"radius without bounds", [](DoDBRecomposeArgs& a) { a.bounds = nullptr; }},
        {"centre x without centre z", [](DoDBRecomposeArgs& a) { a.centre_z = nullptr; }},
        {"streaming into an unaligned array", [](DoDBRecomposeArgs& a) { a.streaming = 1, a.matrices += 1; }},
    };
    for (int level : Levels())
        for (const Case& c : cases)
            for (uint64_t count : {uint64_t(0), uint64_t(16)}) {
                dodb_cpu_force_level(level);
                RecomposeKernelsTable t(16);
                DoDBRecomposeArgs a = t.Args(count);
                c.spoil(a);
                SCOPED_TRACE(testing::Message() << c.what << ", level " << level << ", count " << count);
                EXPECT_EQ(dodb_world_matrix_recompose(&a), -9);
                // These four checks look for the constructor's markers in the radius, the centre,
                // the matrix and the dirty bit.
                EXPECT_EQ(t.radius[0][0], 0xabcd);
                EXPECT_EQ(RecomposeKernelsBits(t.centre[0][0]), RecomposeKernelsBits(-1.0f));
                EXPECT_TRUE(std::isnan(t.Record(0)[0]));
                EXPECT_TRUE(t.Dirty(0));
            }
    EXPECT_EQ(dodb_world_matrix_recompose(nullptr), -9);
    RecomposeKernelsTable t(8);
    DoDBRecomposeArgs a = t.Args(0);
    // An empty call with valid arguments is a success that handled zero rows, distinct from the
    // refusal above.
    EXPECT_EQ(dodb_world_matrix_recompose(&a), 0);
}

// One row and eight rows are used so that the vector levels go through both their single-row and
// their eight-row path.
TEST_F(Recompose, IdentityRotationScaleAndPosition) {
    for (int level : Levels())
        for (uint64_t n : {uint64_t(1), uint64_t(8)}) {
            dodb_cpu_force_level(level);
            RecomposeKernelsTable t(n);
            for (size_t i = 0; i < n; ++i) {
                t.scale[0][i] = CpuHalfNearest(2), t.scale[1][i] = CpuHalfNearest(3), t.scale[2][i] = CpuHalfNearest(4);
                t.pos[0][i] = 5, t.pos[1][i] = 6, t.pos[2][i] = 7;
            }
            DoDBRecomposeArgs a = t.Args(n);
            ASSERT_EQ(dodb_world_matrix_recompose(&a), int64_t(n));
            // With no rotation the scales sit on the diagonal and the position fills the last
            // column. A transposed layout would put 5, 6, 7 at indexes 12 and up or in the bottom
            // row, and fail here.
            const float want[12] = {2, 0, 0, 5, 0, 3, 0, 6, 0, 0, 4, 7};
            for (size_t i = 0; i < n; ++i)
                for (int k = 0; k < 12; ++k) EXPECT_EQ(t.Record(uint32_t(i))[k], want[k]) << level << " " << i << " " << k;
        }
}

// Pages are 4096 rows and the walk covers rows 4000 to 8299. Page 0 gives 96 rows, page 1 is
// skipped and page 2 gives 108, so the call returns 204.
TEST_F(Recompose, PageSkipCountsOnlyTheRowsItRefreshes) {
    for (int level : Levels()) {
        dodb_cpu_force_level(level);
        RecomposeKernelsTable t(8300);
        std::vector<uint8_t> skip = {0, 1, 0};
        DoDBRecomposeArgs a = t.Args(8300 - 4000, 4000);
        a.page_skip = skip.data();
        ASSERT_EQ(dodb_world_matrix_recompose(&a), 204) << level;
        // Row 3999 lies before the first row and the other three lie in the skipped page, so all
        // must stay dirty.
        for (size_t r : {size_t(3999), size_t(4096), size_t(6000), size_t(8191)}) EXPECT_TRUE(t.Dirty(r)) << r;
        for (size_t r : {size_t(4000), size_t(4095), size_t(8192), size_t(8299)}) {
            EXPECT_FALSE(t.Dirty(r)) << r;
            EXPECT_TRUE(RowMatches(t, r, true, true));
        }
        EXPECT_EQ(t.radius[0][5000], 0xabcd);
        // the same walk through a row list
        RecomposeKernelsTable l(8300);
        std::vector<uint32_t> list;
        // List entries are absolute row numbers, so first_row stays 0 and the page to skip follows
        // from the entry, not from its place in the list.
        for (uint32_t r = 4000; r < 8300; ++r) list.push_back(r);
        DoDBRecomposeArgs b = l.Args(list.size());
        b.row_list = list.data();
        b.page_skip = skip.data();
        EXPECT_EQ(dodb_world_matrix_recompose(&b), 204) << level;
        EXPECT_TRUE(l.Dirty(4096));
        EXPECT_FALSE(l.Dirty(8299));
    }
}

// A slot outside the capacity suppresses only the matrix: the row still counts, loses its dirty
// bit and gets its centre and radius.
TEST_F(Recompose, SlotsAtCapacityAndTheDynamicBit) {
    for (int level : Levels())
        for (uint64_t n : {uint64_t(1), uint64_t(8), uint64_t(16)}) {
            dodb_cpu_force_level(level);
            // There are more records than rows, so slot 20 belongs to no other row and a stray
            // write from row 0 would land in memory the test can inspect.
            RecomposeKernelsTable t(n, 32);
            t.slot[0] = 32;  // equal to the capacity
            // Gives row 0 a matrix unlike any other row's, so finding it in any of the 32 records
            // identifies a wrong write.
            t.pos[0][0] = 42;
            if (n > 1) t.slot[1] = 0x80000000u | 20;  // dynamic bit over slot 20
            DoDBRecomposeArgs a = t.Args(n);
            ASSERT_EQ(dodb_world_matrix_recompose(&a), int64_t(n));
            EXPECT_FALSE(t.Dirty(0));
            EXPECT_TRUE(RowMatches(t, 0, false, true));  // bounded regardless
            for (uint32_t s = 0; s < 32; ++s) {
                if (std::memcmp(t.Record(s), ModelOf(t, 0).m, 48) == 0) ADD_FAILURE() << "row 0 written at slot " << s;
            }
            if (n > 1) {
                EXPECT_TRUE(RowMatches(t, 1, true, true));
            }
        }
}

// Checks how a count is split: 9 is 8 + 1, 7 is all single rows, and 17 is 16 + 1. At level 0
// every row is counted as a single one.
TEST_F(Recompose, NineRowsTakeTheEightRowPathOnceSevenNever) {
    for (int level : Levels()) {
        dodb_cpu_force_level(level);
        bool vector = level > 0;
        for (auto [n, eight, one] : {std::tuple{9u, 8u, 1u}, std::tuple{7u, 0u, 7u}, std::tuple{17u, 16u, 1u}}) {
            RecomposeKernelsTable t(n);
            DoDBRecomposeArgs a = t.Args(n);
            ASSERT_EQ(dodb_world_matrix_recompose(&a), int64_t(n));
            // Read straight after the call it describes, since another recompose would replace the
            // counts.
            DoDBRecomposePaths p = dodb_recompose_last_paths();
            EXPECT_EQ(p.eight_rows, vector ? eight : 0u) << level << " " << n;
            EXPECT_EQ(p.one_row, vector ? one : n) << level << " " << n;
            for (size_t i = 0; i < n; ++i) EXPECT_TRUE(RowMatches(t, i, true, true));
        }
    }
}

TEST_F(Recompose, FlagClearTouchesOnlyItsBits) {
    for (int level : Levels())
        for (uint64_t n : {uint64_t(3), uint64_t(8)}) {
            dodb_cpu_force_level(level);
            RecomposeKernelsTable t(n);
            // Row 1 lacks the bit to be cleared and must come back unchanged. The others go from
            // 0xfff to 0x7ff and keep bit 40, which would be lost if only the low 32 bits were
            // written back.
            for (size_t i = 0; i < n; ++i) t.flags[i] = i == 1 ? 0x5005 : 0xfff | (uint64_t(1) << 40);
            DoDBRecomposeArgs a = t.Args(n);
            // Dirty bits and flag words exclude each other, and passing both is refused.
            a.dirty_bits = nullptr;
            a.flag_words = t.flags.data();
            a.flag_clear = 0x800;
            ASSERT_EQ(dodb_world_matrix_recompose(&a), int64_t(n));
            for (size_t i = 0; i < n; ++i)
                EXPECT_EQ(t.flags[i], i == 1 ? 0x5005u : 0x7ffu | (uint64_t(1) << 40)) << level << " " << i;
        }
}

// The sign of the scale has to survive in the matrix and the centre but not in the radius, which
// uses absolute values.
TEST_F(Recompose, NegativeScaleMirrorsTheAxisAndWidensTheRadius) {
    for (int level : Levels())
        for (uint64_t n : {uint64_t(1), uint64_t(8)}) {
            dodb_cpu_force_level(level);
            RecomposeKernelsTable t(n);
            for (size_t i = 0; i < n; ++i) t.scale[1][i] = CpuHalfNearest(-5.0f);
            DoDBRecomposeArgs a = t.Args(n);
            ASSERT_EQ(dodb_world_matrix_recompose(&a), int64_t(n));
            EXPECT_EQ(t.Record(0)[5], -5.0f);
            EXPECT_EQ(CpuWiden(t.radius[0][0]), 10.0f);  // 2 * |-5|
            EXPECT_EQ(t.centre[1][0], 5.0f * 0.25f);     // local y -0.25 mirrored
        }
}

TEST_F(Recompose, StreamingWritesArriveAfterTheCall) {
    for (int level : Levels()) {
        dodb_cpu_force_level(level);
        RecomposeKernelsTable t(16);
        DoDBRecomposeArgs a = t.Args(16);
        a.streaming = 1;
        std::mt19937 g(5);
        // Filling the table after Args is fine here because values change in place and the column
        // pointers stay the same.
        t.Randomise(g);
        ASSERT_EQ(dodb_world_matrix_recompose(&a), 16);
        for (size_t i = 0; i < 16; ++i) EXPECT_TRUE(RowMatches(t, i, true, true));
    }
}

TEST_F(Recompose, OneFormulaOnEveryPath) {
    // A multiple of 8, and so is the last partial chunk of 1696 rows, which is why the eight-row
    // path can be expected to take every row.
    const size_t n = 100'000;
    std::mt19937 g(2024);
    RecomposeKernelsTable src(n);
    src.Randomise(g);
    // radii: zero, NaN, negative, and products between 65504 and 65536, above, and subnormal
    src.bounds = {{1, 2, 3, 0.0f},   {-4, 0.5f, 9, std::nanf("")}, {0, 0, 0, -1.0f}, {1, 1, 1, 2.2f},
                  {0, 0, 0, 65510.0f}, {0, 0, 0, 9e4f},              {0, 0, 0, 1e-30f}, {3, -2, 1, 7.0f}};
    // A permutation of the slots scatters the writes while still giving every row a record of its
    // own, so no matrix overwrites another.
    std::vector<uint32_t> shuffled(n);
    for (size_t i = 0; i < n; ++i) shuffled[i] = uint32_t(i);
    std::shuffle(shuffled.begin(), shuffled.end(), g);
    // shared gives each chunk of 4096 rows a single bounds index and walks the rows through a
    // list; scattered uses the shuffled slots; matrices and centres choose which outputs are
    // requested.
    struct Mode {
        const char* what;
        bool scattered, shared, matrices, centres;
    };
    const Mode modes[] = {
        {"block kernel", true, true, true, true},       {"full, contiguous slots", false, false, true, true},
        {"full, scattered slots", true, false, true, true}, {"bounds only", false, false, false, false},
        {"matrices, no centres", false, false, true, false},
    };
    for (int level : Levels())
        for (const Mode& m : modes) {
            dodb_cpu_force_level(level);
            RecomposeKernelsTable t(n);
            // Every mode and level starts from the same inputs in a new table, so results of an
            // earlier run cannot pass for this one's.
            for (int k = 0; k < 3; ++k) t.pos[k] = src.pos[k], t.scale[k] = src.scale[k];
            for (int k = 0; k < 4; ++k) t.rot[k] = src.rot[k];
            t.bounds = src.bounds;
            for (size_t i = 0; i < n; ++i) {
                t.bindex[i] = m.shared ? uint16_t((i / 4096) % 8) : uint16_t(g() % 9);  // 8 is out of range
                if (m.scattered) t.slot[i] = shuffled[i];
            }
            DoDBRecomposeArgs a = t.Args(n);
            // chunks of 4096 rows in reverse order, so that runs break where the shared bounds change
            std::vector<uint32_t> list;
            // The index is tested before it is decremented, so the unsigned counter runs from 24
            // down to 0 without wrapping. The partial chunk, rows 98304 to 99999, comes first.
            for (size_t c = (n + 4095) / 4096; c-- > 0;)
                for (size_t r = c * 4096; r < std::min(n, c * 4096 + 4096); ++r) list.push_back(uint32_t(r));
            if (m.shared) a.row_list = list.data();
            // These four go together: ids without a source, a source without ids, or matrices
            // without slots would be refused.
            if (!m.matrices) a.matrices = nullptr, a.ids = nullptr, a.id_source = nullptr, a.slot = nullptr;
            if (!m.centres) a.centre_x = a.centre_y = a.centre_z = nullptr;
            // The radius depends on scale and bounds alone, so position and rotation may be absent
            // when neither matrices nor centres are asked for.
            if (!m.matrices && !m.centres) {
                a.pos_x = a.pos_y = a.pos_z = nullptr;
                a.rot_x = a.rot_y = a.rot_z = a.rot_w = nullptr;
            }
            ASSERT_EQ(dodb_world_matrix_recompose(&a), int64_t(n));
            DoDBRecomposePaths p = dodb_recompose_last_paths();
            SCOPED_TRACE(testing::Message() << m.what << ", level " << level);
            if (level > 0) {
                EXPECT_EQ(p.eight_rows, n);
                if (m.shared) {
                    EXPECT_GT(p.block_runs, 0u);
                }
            }
            size_t bad = 0;
            for (size_t i = 0; i < n && bad < 5; ++i) {
                const DoDBBoundsSphere s = t.bindex[i] < 8 ? t.bounds[t.bindex[i]] : DoDBBoundsSphere{0, 0, 0, -1};
                // Written as a negation so that a NaN radius is caught along with negative ones.
                // Zero is a valid radius and goes on to the full check.
                if (!(s.radius >= 0)) {
                    bool kept = t.radius[0][i] == 0xabcd && RecomposeKernelsBits(t.centre[0][i]) == RecomposeKernelsBits(-1.0f);
                    if (!kept) ++bad, ADD_FAILURE() << "row " << i << " without bounds was written";
                    // Missing bounds leave the radius and centre untouched, but the matrix must
                    // still be composed.
                    if (m.matrices && std::memcmp(t.Record(t.slot[i]), ModelOf(t, i).m, 48) != 0)
                        ++bad, ADD_FAILURE() << "matrix of row " << i;
                    continue;
                }
                auto r = RowMatches(t, i, m.matrices, m.centres);
                if (!r) ++bad, ADD_FAILURE() << r.message();
                float widened = CpuWiden(t.radius[0][i]);
                float product = s.radius * Mx(Mx(std::fabs(CpuWiden(t.scale[0][i])), std::fabs(CpuWiden(t.scale[1][i]))),
                                              std::fabs(CpuWiden(t.scale[2][i])));
                // Independent of the bit comparison, this checks that the stored radius never
                // falls short of the product. Infinity passes, and the negation makes a NaN fail.
                if (!(widened >= product)) ++bad, ADD_FAILURE() << "row " << i << " radius " << widened << " < " << product;
            }
            EXPECT_EQ(bad, 0u);
        }
}

TEST_F(Recompose, MatricesMatchADoublePrecisionCompose) {
    std::mt19937 g(77);
    RecomposeKernelsTable t(4096);
    t.Randomise(g);
    // Scales run from 0.25 to 10.24 and are never zero or negative, so dividing by the largest one
    // below is well defined.
    for (size_t i = 0; i < t.rows; ++i)
        for (auto& s : t.scale) s[i] = CpuHalfNearest(0.25f + float(g() % 1000) / 100.0f);
    DoDBRecomposeArgs a = t.Args(t.rows);
    ASSERT_EQ(dodb_world_matrix_recompose(&a), int64_t(t.rows));
    double worst = 0;
    for (size_t i = 0; i < t.rows; ++i) {
        // GLM in double precision is the reference: translate * rotate * scale.
        const glm::dvec3 s(CpuWiden(t.scale[0][i]), CpuWiden(t.scale[1][i]), CpuWiden(t.scale[2][i]));
        // The quaternion constructor takes w first, hence rot[3] before the others.
        const glm::dmat4 m = glm::translate(glm::dmat4(1.0), glm::dvec3(t.pos[0][i], t.pos[1][i], t.pos[2][i])) *
                             glm::mat4_cast(glm::dquat(t.rot[3][i], t.rot[0][i], t.rot[1][i], t.rot[2][i])) *
                             glm::scale(glm::dmat4(1.0), s);
        // Rotation errors grow with scale, so they are measured relative to the row's largest
        // scale. Translation is only copied and has to match exactly.
        const double smax = std::max({s.x, s.y, s.z});
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)  // GLM indexes column first
                worst = std::max(worst, std::fabs(t.Record(uint32_t(i))[4 * r + c] - m[c][r]) / smax);
            EXPECT_EQ(t.Record(uint32_t(i))[4 * r + 3], t.pos[r][i]);
            EXPECT_EQ(double(t.pos[r][i]), m[3][r]);
        }
    }
    EXPECT_LT(worst, 1e-6);
}

// Each thread takes one chunk of 4096 rows, which is exactly 64 dirty words, so no two threads
// modify the same word. Smaller chunks not aligned to 64 rows would race on the shared bits.
TEST_F(Recompose, DisjointChunksFromSeveralThreadsEqualOneCall) {
    // Four full chunks plus 13 rows, so the last thread also has rows left over after a group of
    // eight.
    const size_t n = 4 * 4096 + 13;
    std::mt19937 g(3);
    RecomposeKernelsTable one(n), many(n);
    one.Randomise(g);
    for (int k = 0; k < 3; ++k) many.pos[k] = one.pos[k], many.scale[k] = one.scale[k];
    for (int k = 0; k < 4; ++k) many.rot[k] = one.rot[k];
    DoDBRecomposeArgs a = one.Args(n);
    ASSERT_EQ(dodb_world_matrix_recompose(&a), int64_t(n));
    std::vector<std::thread> workers;
    // Each worker writes only its own element, so no lock is needed; the elements are read after
    // all threads have joined.
    std::vector<int64_t> got(5, -1);
    for (size_t c = 0; c < 5; ++c)
        workers.emplace_back([&, c] {
            size_t lo = c * 4096, hi = std::min(n, lo + 4096);
            DoDBRecomposeArgs b = many.Args(hi - lo, int32_t(lo));
            got[c] = dodb_world_matrix_recompose(&b);
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(got[0] + got[1] + got[2] + got[3] + got[4], int64_t(n));
    EXPECT_EQ(std::memcmp(one.matrices, many.matrices, n * 48), 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(std::memcmp(one.centre[k].data(), many.centre[k].data(), n * 4), 0);
    EXPECT_EQ(one.radius[0], many.radius[0]);
    EXPECT_EQ(one.dirty, many.dirty);
}

// Runs without the fixture, so it resets the forced level itself at the end. The counts cover
// nothing, less than one group of eight, an exact 16, and larger sizes with a remainder of 5.
TEST(DistanceSq, EveryPathEqualsTheFusedFormulaAndWritesOnlyItsRows) {
    const long page = sysconf(_SC_PAGESIZE);
    std::mt19937 g(11);
    std::uniform_real_distribution<float> u(-100, 100);
    for (int level : Levels())
        for (uint64_t n : {uint64_t(0), uint64_t(5), uint64_t(16), uint64_t(21), uint64_t(37)}) {
            dodb_cpu_force_level(level);
            std::vector<float> lane[3];
            for (auto& l : lane) {
                // One spare element gives even the empty case a real array to point to.
                l.resize(n + 1);
                for (float& v : l) v = u(g);
            }
            const float* xyz[3] = {lane[0].data(), lane[1].data(), lane[2].data()};
            const float point[3] = {u(g), u(g), u(g)};
            // the output ends right where a protected page starts
            char* mem = static_cast<char*>(mmap(nullptr, size_t(2 * page), PROT_READ | PROT_WRITE,
                                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
            ASSERT_NE(mem, MAP_FAILED);
            ASSERT_EQ(mprotect(mem + page, size_t(page), PROT_NONE), 0);
            // With 5 rows the output starts 20 bytes before the protected page, so a store past
            // the last row faults at once instead of silently passing.
            float* out = reinterpret_cast<float*>(mem + page) - n;
            std::memset(mem, 0x7f, size_t(page));
            dodb_kernel_distance_sq(out, xyz, point, n);
            for (uint64_t i = 0; i < n; ++i) {
                float dx = xyz[0][i] - point[0], dy = xyz[1][i] - point[1], dz = xyz[2][i] - point[2];
                // The x term is rounded on its own, then y and z are fused onto it. The bit
                // comparison below depends on this order.
                float want = std::fma(dz, dz, std::fma(dy, dy, dx * dx));
                EXPECT_EQ(RecomposeKernelsBits(out[i]), RecomposeKernelsBits(want)) << "level " << level << " n " << n << " row " << i;
            }
            // Catches a write just before the output, where the fill pattern must remain. With
            // zero rows this is the last byte of the writable page.
            EXPECT_EQ(reinterpret_cast<unsigned char*>(out)[-1], 0x7f);
            munmap(mem, size_t(2 * page));
        }
    dodb_cpu_force_level(-1);
}

}  // namespace
