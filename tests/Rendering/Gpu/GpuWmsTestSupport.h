/*
 * Drives rows from a DoDB table through the GPU matrix store and checks what arrives against a CPU
 * reference. The fixture starts the device and DoDB once per suite, and Fresh empties the store,
 * the instance table and the moving table before each test. A test then calls MakeRows, sizes the
 * instance table, and passes Input to the store. GpuRecords and ColumnBytes read the results back,
 * and WrongRecords compares records with CpuMatrix. The row count set by MakeRows is shared by the
 * helpers, so it has to come first.
 */
#pragma once
// The GPU world-matrix store's tests: one lavapipe device with the validation layer and a job
// scheduler of 4 workers, DoDB with the engine manifest's moving table, rows written through
// the cell write path (which sets the real dirty bits), and the CPU and GLM references.
#include "graphics/GpuTestFixture.h"

#include "Ecs/DoDB/DirtyColumns.h"
#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/ManifestTables.h"
#include "Host/Log.h"
#include "Host/TrsMatrix.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/WorldMatrices/GpuWMS.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace QvWmsTest {
using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
using namespace Oskeldar::Quorvane::Rendering;
namespace Wms = Oskeldar::Quorvane::Rendering::GpuWMS;
namespace Git = Oskeldar::Quorvane::Rendering::GpuInstanceTable;

inline constexpr const char* kTable = "RenderableDynamic";

// The bits are copied out unchanged, so 1.0f gives 0x3C00, and 65520.0f, halfway past the largest
// half, gives infinity, 0x7C00.
inline uint16_t HalfBits(float f) {
    const _Float16 h = static_cast<_Float16>(f);  // the compiler's own rounding: nearest even
    uint16_t bits;
    std::memcpy(&bits, &h, 2);
    return bits;
}
inline float HalfValue(uint16_t bits) {
    _Float16 h;
    std::memcpy(&h, &bits, 2);
    return static_cast<float>(h);
}

// Trailing bytes that do not fill a T are dropped: 10 bytes read as float give 2 values.
template <typename T>
std::vector<T> Cast(const std::vector<uint8_t>& b) {
    std::vector<T> out(b.size() / sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), b.data(), out.size() * sizeof(T));
    return out;
}

// Null as long as the instance table has no view, so size the table before reading records.
inline IBuffer* XformBuffer() {
    IBufferView* v = Git::DynamicXformsUav();
    return v ? v->GetBuffer() : nullptr;
}

// The 48-byte record the instance table keeps for a CPU-composed matrix.
inline std::vector<float> RecordOf(const GMath::f32m4x4& m) {
    std::vector<float> r;
    // The matrix is stored column by column and the record row by row: record element 3 (row 0,
    // column 3) comes from m.m[12]. The fourth row is left out, which leaves 12 floats.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) r.push_back(m.m[4 * col + row]);
    return r;
}

class WmsFixture : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() {
        QvGpuTest::GpuFixture::release = [] {
            Wms::Detail::ResetForTesting();
            Git::ReleaseAll();
        };
        QvGfxTest::DeviceSuite::Start(4, QV_GRAPHICS_SHADER_ROOT);
        ASSERT_TRUE(Ecs::DoDB::EnsureRuntime()) << "DoDB did not start";
    }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        Oskeldar::Quorvane::Detail::ResetLogForTesting();
        Fresh();
    }
    // A store as a new process has it, an empty instance table and an empty moving table.
    void Fresh() {
        Wms::Detail::ResetForTesting();
        // These switches outlive a fixture object, so they go back to their defaults here and in
        // TearDown; otherwise one test's ring or scatter setting would reach the next.
        Wms::Detail::SetPipelinedUploadForTesting(false);
        Wms::Detail::HoldRingFenceForTesting(false);
        Wms::Detail::SetScatterAllowedForTesting(true);
        Git::ReleaseAll();
        // Dropping first lets a test call Fresh again for each of its cases.
        dodb_table_drop_if_exists(kTable, std::strlen(kTable));
        const EngineManifest m = EngineManifest::ReadFile(QV_REPO_MANIFEST);
        bool made = false;
        for (const TableDecl& t : m.archetypes)
            if (t.name == kTable) {
                const std::string sql = Ecs::DoDB::BuildCreateTableSql(t);
                std::vector<uint8_t> out(256);
                ASSERT_GE(dodb_exec(sql.data(), sql.size(), out.data(), out.size()), 0) << sql;
                made = true;
            }
        ASSERT_TRUE(made) << "the manifest has no moving table";
    }
    void TearDown() override {
        // A fill job from the last frame may still be running; it has to end before the store is
        // reset and the table dropped.
        Wms::WaitStagingFill();
        Wms::Detail::ResetForTesting();
        Wms::Detail::SetPipelinedUploadForTesting(false);
        Wms::Detail::HoldRingFenceForTesting(false);
        Wms::Detail::SetScatterAllowedForTesting(true);
        Git::ReleaseAll();
        dodb_table_drop_if_exists(kTable, std::strlen(kTable));
        QvGpuTest::GpuFixture::TearDown();
    }

    // A failed lookup is recorded as a test failure, and the pointer starts out null. EXPECT is
    // used because ASSERT cannot return from a function with a value.
    static void* Column(const char* name) {
        void* data = nullptr;
        dodb_rows_epoch epoch{};
        EXPECT_GE(dodb_column_get(kTable, std::strlen(kTable), name, std::strlen(name), &data, &epoch), 0) << name;
        return data;
    }
    static void Write(const char* column, uint64_t row, const void* v, uint64_t size) {
        ASSERT_EQ(dodb_column_write_cell(kTable, std::strlen(kTable), column, std::strlen(column), row, v, size), 0)
            << column;
    }
    static void ClearBits(const char* column) {
        const DoDB::DirtyScan s = DoDB::ScanDirty(kTable, column);
        if (s.valid) DoDB::ClearDirty(kTable, column, s);
    }
    // The same bitmap DirtyCount reads by bytes, seen as 64-bit words: row 100 is bit 36 of word
    // 1, which is bit 4 of byte 12.
    static const uint64_t* Bits(const char* column) {
        return reinterpret_cast<const uint64_t*>(DoDB::DirtyBits(kTable, column));
    }
    // The set bits of the live bitmap below the row count (a peek: a scan would move them).
    uint64_t DirtyCount(const char* column) const {
        const uint8_t* bits = DoDB::DirtyBits(kTable, column);
        uint64_t n = 0;
        for (uint32_t r = 0; bits && r < rows; ++r) n += (bits[r / 8] >> (r % 8)) & 1;
        return n;
    }

    // Rows with random positions, unit quaternions and half scales (negative and 0 among
    // them), written cell by cell; the dirty bits are cleared afterwards.
    void MakeRows(uint32_t n, uint32_t seed) {
        rows = n;
        ASSERT_GE(dodb_table_grow(kTable, std::strlen(kTable), n), 0);
        ASSERT_GE(dodb_table_commit_rows(kTable, std::strlen(kTable), n), 0);
        for (uint32_t r = 0; r < n; ++r) WriteRow(r, seed);
        // One column stands for each group, the same three that Input names, so only these need
        // clearing. Rows written after this point are what the next scan finds.
        for (const char* c : {"sclh_0", "pos_0", "rot_0"}) ClearBits(c);
        // Each row takes the slot of its own number, which the short WrongRecords relies on.
        SetSlots([](uint32_t r) { return r | kDynamicSlotBit; });
    }
    void WriteRow(uint32_t r, uint32_t seed) {
        // Values depend only on the seed and the row, not on the order of writing. Rewriting a row
        // with the same seed gives the same values, so a test that needs a visible change passes
        // another seed.
        std::mt19937 rng(seed * 7919u + r);
        std::uniform_real_distribution<float> d(-50, 50), u(-1, 1);
        const float p[3] = {d(rng), d(rng), d(rng)};
        float q[4] = {u(rng), u(rng), u(rng), u(rng)};
        const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        // A quaternion too short to normalise becomes the identity, 0, 0, 0, 1; the address test
        // picks out the last element.
        for (float& v : q) v = len > 1e-3f ? v / len : (&v == &q[3] ? 1.f : 0.f);
        float s[3] = {1 + u(rng) * 3, 1 + u(rng) * 3, 1 + u(rng) * 3};
        // Rows 3, 100, 197 and so on get a flat y scale; rows 5, 94, 183 and so on have their x
        // scale's sign flipped.
        if (r % 97 == 3) s[1] = 0;
        if (r % 89 == 5) s[0] = -s[0];
        const char* pos[3] = {"pos_0", "pos_1", "pos_2"};
        const char* rot[4] = {"rot_0", "rot_1", "rot_2", "rot_3"};
        const char* scl[3] = {"sclh_0", "sclh_1", "sclh_2"};
        for (int j = 0; j < 3; ++j) Write(pos[j], r, &p[j], 4);
        for (int j = 0; j < 4; ++j) Write(rot[j], r, &q[j], 4);
        for (int j = 0; j < 3; ++j) {
            // The table holds scales as halves, and CpuMatrix reads the same halves back, so this
            // rounding adds no difference between the two sides.
            const uint16_t h = HalfBits(s[j]);
            Write(scl[j], r, &h, 2);
        }
    }
    template <typename F>
    void SetSlots(F slotOf) {
        uint32_t* slots = static_cast<uint32_t*>(Column("gpu_slot"));
        ASSERT_NE(slots, nullptr);
        for (uint32_t r = 0; r < rows; ++r) slots[r] = slotOf(r);
    }

    // The pointers lead into the live table, so gather them again after the table is remade or
    // grown.
    GpuWmsComposeInput Input() {
        GpuWmsComposeInput in;
        const char* pos[3] = {"pos_0", "pos_1", "pos_2"};
        const char* rot[4] = {"rot_0", "rot_1", "rot_2", "rot_3"};
        const char* scl[3] = {"sclh_0", "sclh_1", "sclh_2"};
        for (int j = 0; j < 3; ++j) in.position[j] = static_cast<const float*>(Column(pos[j]));
        for (int j = 0; j < 4; ++j) in.rotation[j] = static_cast<const float*>(Column(rot[j]));
        for (int j = 0; j < 3; ++j) in.scale[j] = static_cast<const uint16_t*>(Column(scl[j]));
        in.table = kTable;
        // The order is scale, position, rotation, and the upload statistics use the same group
        // numbers: 1 is position, 2 is rotation.
        in.dirtyNames[0] = "sclh_0";
        in.dirtyNames[1] = "pos_0";
        in.dirtyNames[2] = "rot_0";
        in.dirtyBits[0] = Bits("sclh_0");
        in.dirtyBits[1] = Bits("pos_0");
        in.dirtyBits[2] = Bits("rot_0");
        in.slots = static_cast<const uint32_t*>(Column("gpu_slot"));
        in.rows = rows;
        in.slotMask = 0x7FFFFFFFu;
        // Taken at the time of the call, so the instance table must be sized before Input.
        in.slotCapacity = Git::Capacity(0);
        return in;
    }

    // The record the CPU compose gives row r (rotation rounded to halves first when asked).
    GMath::f32m4x4 CpuMatrix(const GpuWmsComposeInput& in, uint32_t r, bool halfRotation) const {
        GMath::Quaternion q{in.rotation[0][r], in.rotation[1][r], in.rotation[2][r], in.rotation[3][r]};
        // Rounding an element between 0.5 and 1 to a half can move it by about 2.4e-4, well over
        // the 1e-5 tolerance, so the reference has to round as the store does.
        if (halfRotation) {
            q.x = HalfValue(HalfBits(q.x));
            q.y = HalfValue(HalfBits(q.y));
            q.z = HalfValue(HalfBits(q.z));
            q.w = HalfValue(HalfBits(q.w));
        }
        GMath::f32m4x4 m;
        ComposeTrsMatrix(m, {in.position[0][r], in.position[1][r], in.position[2][r]}, q,
                         {HalfValue(in.scale[0][r]), HalfValue(in.scale[1][r]), HalfValue(in.scale[2][r])});
        return m;
    }

    static std::vector<float> GpuRecords(uint32_t firstSlot, uint32_t n) {
        return Cast<float>(QvGpuTest::ReadBuffer(XformBuffer(), uint64_t(firstSlot) * 48, uint64_t(n) * 48));
    }
    // Columns 0 to 2 are position, 3 to 6 rotation and 7 to 9 scale.
    static std::vector<uint8_t> ColumnBytes(uint32_t index, uint64_t bytes) {
        return QvGpuTest::ReadBuffer(Wms::Detail::Column(index).buffer, 0, bytes);
    }

    // Records of the rows' slots that differ from the CPU compose by more than 1e-5 relative.
    template <typename SlotOfRow>
    size_t WrongRecords(const GpuWmsComposeInput& in, bool halfRotation, SlotOfRow slotOf) {
        const std::vector<float> got = GpuRecords(0, Git::Capacity(0));
        size_t bad = 0;
        for (uint32_t r = 0; r < in.rows; ++r) {
            const std::vector<float> want = RecordOf(CpuMatrix(in, r, halfRotation));
            const size_t at = size_t(slotOf(r)) * 12;
            // The tolerance follows the record's largest element but never drops below 1e-5: with
            // a translation of 40 it is 4e-4 for all twelve elements.
            float scale = 1;
            for (float v : want) scale = std::max(scale, std::fabs(v));
            // The comparison is negated so that a NaN counts as wrong, and a slot beyond the
            // buffer counts as wrong too.
            for (int k = 0; k < 12; ++k)
                if (at + k >= got.size() || !(std::fabs(got[at + k] - want[k]) <= 1e-5f * scale)) {
                    if (bad < 3) ADD_FAILURE() << "row " << r << " element " << k;
                    // Counts elements, not rows, so one bad row can add 12; only the first three
                    // are printed.
                    ++bad;
                }
        }
        return bad;
    }
    size_t WrongRecords(const GpuWmsComposeInput& in) {
        return WrongRecords(in, Wms::HalfRotations(), [](uint32_t r) { return r; });
    }

    // Fresh leaves this as it was, so call MakeRows after it before using Input, SetSlots or
    // DirtyCount.
    uint32_t rows = 0;
};

}  // namespace QvWmsTest
