// One mover block refreshed after the world matrix system left it out: the same slots and
// bounds as the system's scalar recompose, bit for bit and on the GPU after the upload;
// partial last blocks, tables it must leave alone, the radius from the largest scale, and
// the pending bytes and flushed count of the frame cull record.
#include "Systems/BlockRefresh/DeferredBlockRefresh.h"

#include "WorldMatrixTestSupport.h"

namespace {

using namespace wmtest;
using Systems::FrameCullRecord;
using Systems::RefreshDeferredBlock;
using Systems::WorldMatrixSystem;

// Records hold 12 floats per slot. Bounds hold the raw 16-bit halves bsr, bex, bey, bez for each
// row, so row r starts at r * 4. Centres hold the float bits of bsx, bsy, bsz and stay empty when
// the table has no such columns. Comparing bits keeps rounding differences visible.
struct Outputs {
    std::vector<float> records;
    std::vector<uint16_t> bounds;
    std::vector<uint32_t> centres;
};

// Snapshots the first n mirror slots and the rows' bounds, then uploads and checks the GPU copy
// against the snapshot. Records are taken in slot order, so the callers that index them by row
// rely on row r using slot r.
Outputs Collect(dodb_table* t, uint64_t n) {
    Outputs out;
    float* records = nullptr;
    uint32_t capacity = 0;
    EXPECT_TRUE(Git::DynamicMirror(&records, nullptr, &capacity));
    EXPECT_GE(capacity, n);
    out.records.assign(records, records + n * 12);
    for (uint64_t r = 0; r < n; ++r) {
        for (const char* c : {"bsr", "bex", "bey", "bez"}) out.bounds.push_back(Col<uint16_t>(t, c)[r]);
        if (Col<float>(t, "bsx"))
            for (const char* c : {"bsx", "bsy", "bsz"}) out.centres.push_back(Bits(Col<float>(t, c)[r]));
    }
    // The upload has to come before the read-back, or the buffer would still show what an earlier
    // upload left. A slot takes 48 bytes, which is 12 floats of 4 bytes.
    Git::UploadDirty();
    const std::vector<uint8_t> gpu = QvGpuTest::ReadBuffer(Git::DynamicXforms()->GetBuffer(), 0, n * 48);
    EXPECT_EQ(gpu.size(), n * 48);
    // The size check above does not stop the test, so the compared length is capped at what was
    // really read.
    EXPECT_EQ(std::memcmp(gpu.data(), out.records.data(), std::min<size_t>(gpu.size(), n * 48)), 0)
        << "the GPU's dynamic slots differ from the mirror";
    return out;
}

// Zero records and bounds, so only what a refresh writes shows.
void ClearOutputs(dodb_table* t, uint64_t n) {
    // Wiping the system's results matters because they are the very values the refresh should
    // produce; a refresh that did nothing would otherwise pass.
    const float zero[16] = {};
    for (uint64_t r = 0; r < n; ++r) Git::WriteDynamicMirror(Col<uint32_t>(t, "gpu_slot")[r], zero, 0);
    Git::MarkDynamicDirty();
    for (const char* c : {"bsr", "bex", "bey", "bez"}) std::memset(Col<uint16_t>(t, c), 0, n * 2);
    // A table made without centres has no bsx, bsy or bsz, and Col gives null for them.
    for (const char* c : {"bsx", "bsy", "bsz"})
        if (float* f = Col<float>(t, c)) std::memset(f, 0, n * 4);
}

class DeferredRefresh : public WorldMatrixFixture {};

// The system recomposes the table once as the reference, the outputs are zeroed, and the blocks
// are then refreshed by hand in the order 2, 0, 1. Running it with and without centre columns
// covers both table layouts.
TEST_F(DeferredRefresh, RefreshedBlocksEqualTheScalarRecomposeBitForBit) {
    // That is 8292 rows: blocks 0 and 1 are full, and block 2 covers rows 8192 to 8291.
    const uint64_t n = 2 * 4096 + 100;  // the last block is short
    for (bool centres : {true, false}) {
        SCOPED_TRACE(centres ? "with centres" : "without centres");
        Reset();
        // The batch key is interned again after Reset in each pass, before Randomise hands it to
        // the rows.
        key_ = uint16_t(Rendering::BatchRegistry::Intern(Rendering::MaterialKey(0, 1), Rendering::MeshRegistry::IdOf(&mesh_)));
        dodbtest::FreshStore();
        Shape shape;
        shape.centres = centres;
        dodb_table* t = Movers("Field", n, shape);
        ASSERT_NE(t, nullptr);
        Randomise(t, n, 77, key_);
        // Both switches are set before the system is constructed. Collect reads the results
        // straight after the tick with no wait in between, so the recompose must have finished by
        // the time Tick returns.
        Env("QV_WMS_NO_KERNEL", true);
        Env("QV_WMS_SYNC", true);
        {
            WorldMatrixSystem system;
            system.Tick();
        }
        const Outputs want = Collect(t, n);
        ASSERT_EQ(FrameCullRecord::Current().table, "Field");
        ClearOutputs(t, n);
        FrameCullRecord& record = FrameCullRecord::Current();
        // There is one pending byte per block. The system has just recomposed the whole table, so
        // the test marks all three blocks by hand to imitate blocks that were left out.
        record.pending.assign(3, 1);
        record.anyPending = true;
        // The short block first: only its 100 rows change.
        const uint64_t flushed = record.flushed;
        RefreshDeferredBlock(2);
        // The count goes up by one per refreshed block, however few rows the block has.
        EXPECT_EQ(record.flushed, flushed + 1);
        EXPECT_EQ(record.pending, (std::vector<uint8_t>{1, 1, 0}));
        EXPECT_TRUE(record.anyPending);
        Outputs partial = Collect(t, n);
        for (uint64_t r = 0; r < n; ++r) {
            // Block 2 starts at 2 * 4096 = 8192. Rows below that must still show the zeros from
            // ClearOutputs, which proves the refresh stayed inside its block.
            const bool refreshed = r >= 8192;
            for (int k = 0; k < 12; ++k) {
                const float got = partial.records[r * 12 + k];
                if (refreshed) {
                    ASSERT_EQ(Bits(got), Bits(want.records[r * 12 + k])) << r;
                } else {
                    ASSERT_EQ(got, 0.0f) << r;
                }
            }
            if (!refreshed) {
                // Index r * 4 is the row's bsr, the first of its four bounds.
                ASSERT_EQ(partial.bounds[r * 4], 0) << r;
            }
        }
        RefreshDeferredBlock(0);
        RefreshDeferredBlock(1);
        // Three refreshes in total, counted from the value saved before the first one. The
        // anyPending flag drops only now, with the last pending byte gone; it was still set after
        // block 2 alone.
        EXPECT_EQ(record.flushed, flushed + 3);
        EXPECT_EQ(record.pending, (std::vector<uint8_t>{0, 0, 0}));
        EXPECT_FALSE(record.anyPending);
        const Outputs got = Collect(t, n);
        // The sizes must match before the memcmp, which uses one length for both buffers.
        ASSERT_EQ(got.records.size(), want.records.size());
        EXPECT_EQ(std::memcmp(got.records.data(), want.records.data(), got.records.size() * 4), 0);
        EXPECT_EQ(got.bounds, want.bounds);
        // In the pass without centres both lists are empty, so this comparison matters only in the
        // other pass.
        EXPECT_EQ(got.centres, want.centres);
        // The records are the rows' own transforms, not merely equal to the system's.
        EXPECT_TRUE(RecordNear(SlotRecord(8200), GlmWorld(t, 8200), 1e-6f));
    }
}

// Each case breaks one condition and keeps the other: a recorded table that lacks bex, then a
// complete table recorded under another name. In both, the refresh must return without touching
// rows, slots, the pending byte or the flushed count.
TEST_F(DeferredRefresh, TablesItMustLeaveAlone) {
    struct Case {
        const char* what;
        bool withBex;
        bool named;
    } cases[] = {{"no bex column", false, true}, {"not the recorded table", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dodbtest::FreshStore();
        using C = dodbtest::Col;
        std::vector<C> cols{{"entity_id", DODB_UINT64}, {"pos", DODB_FLOAT, DODB_COL_DIRTY, 3},
                            {"rot", DODB_FLOAT, DODB_COL_DIRTY, 4}, {"sclh", DODB_FLOAT16, 0, 3},
                            {"sort_key", DODB_UINT16}, {"gpu_slot", DODB_UINT32}, {"bsr", DODB_FLOAT16},
                            {"bey", DODB_FLOAT16}, {"bez", DODB_FLOAT16}};
        if (c.withBex) cols.push_back({"bex", DODB_FLOAT16});
        dodb_table* t = dodbtest::MakeTable("Odd", cols);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(dodb_table_grow("Odd", 3, 4), 0);
        for (uint64_t r = 0; r < 4; ++r) {
            Col<uint64_t>(t, "entity_id")[r] = 10 + r;
            Col<float>(t, "rot_3")[r] = 1;
            // With a scale of 1 and a position of 5 on x, a refresh that did run would put 5 in
            // element 3 of the slot's record. The final check looks there for the zero written
            // below.
            Col<float>(t, "pos_0")[r] = 5;
            for (const char* s : {"sclh_0", "sclh_1", "sclh_2"}) Col<uint16_t>(t, s)[r] = Half(1);
            Col<uint16_t>(t, "sort_key")[r] = key_;
            Col<uint32_t>(t, "gpu_slot")[r] = Rendering::kDynamicSlotBit | uint32_t(r);
            // A recognisable bit pattern that must survive, since an untouched bound cannot be
            // told from a written one if both are zero.
            Col<uint16_t>(t, "bsr")[r] = 0x1234;
        }
        ASSERT_GE(dodb_table_commit_rows("Odd", 3, 4), 0);
        Git::EnsureDynamic(4);
        const float zero[16] = {};
        for (uint32_t r = 0; r < 4; ++r) Git::WriteDynamicMirror(Rendering::kDynamicSlotBit | r, zero, 0);
        FrameCullRecord& record = FrameCullRecord::Current();
        record.table = c.named ? "Odd" : "Other";
        // The block is marked pending, so it is the table and not an idle record that makes the
        // refresh hold back. The byte must stay 1 because the work was not done.
        record.pending.assign(1, 1);
        const uint64_t flushed = record.flushed;
        RefreshDeferredBlock(0);
        EXPECT_EQ(record.flushed, flushed);
        EXPECT_EQ(record.pending[0], 1);
        EXPECT_EQ(Col<uint16_t>(t, "bsr")[0], 0x1234);
        EXPECT_EQ(SlotRecord(3)[3], 0.0f);  // the translation never arrived
    }
}

// The mesh's sphere has radius 1, so a row's expected radius equals its largest absolute scale:
// (2, -3, 1) gives 3 and (0.5, 0.25, -0.75) gives 0.75. A negative scale counts by its size.
TEST_F(DeferredRefresh, RadiusIsTheSphereTimesTheLargestAbsoluteScaleAndUnknownKeysKeepBounds) {
    Graphics::Mesh unit;  // a unit sphere about the origin: the box from -1 to 1 on x
    // The box is collapsed to the origin on all axes and then widened on x alone. Its y and z
    // sizes stay zero, so the bey and bez expected below can come only from the sphere, not from
    // the box.
    for (int a = 0; a < 3; ++a) unit.bounds.min[a] = unit.bounds.max[a] = 0;
    unit.bounds.min[0] = -1, unit.bounds.max[0] = 1;
    const uint16_t unitKey = uint16_t(Rendering::BatchRegistry::Intern(Rendering::MaterialKey(0, 2),
                                                                       Rendering::MeshRegistry::IdOf(&unit)));
    for (bool centres : {true, false}) {
        SCOPED_TRACE(centres);
        dodbtest::FreshStore();
        Shape shape;
        shape.centres = centres;
        dodb_table* t = Movers("Scaled", 3, shape);
        ASSERT_NE(t, nullptr);
        Git::EnsureDynamic(3);
        struct Row {
            float s[3];
            uint16_t key;
            // Expected bits of all four bounds columns. The third row's key was not interned here,
            // so its expectation is the prefilled pattern and its scale of 2 must have no effect.
            uint16_t radius;
        } rows[] = {{{2, -3, 1}, unitKey, Half(3)}, {{0.5f, 0.25f, -0.75f}, unitKey, Half(0.75f)}, {{2, 2, 2}, 0xFFFE, 0x4321}};
        for (uint64_t r = 0; r < 3; ++r) {
            for (int l = 0; l < 3; ++l) Col<uint16_t>(t, "sclh_" + std::to_string(l))[r] = Half(rows[r].s[l]);
            Col<uint16_t>(t, "sort_key")[r] = rows[r].key;
            // The prefill serves both outcomes: rows with a known key must replace it and the row
            // with the unknown key must keep it.
            for (const char* c : {"bsr", "bex", "bey", "bez"}) Col<uint16_t>(t, c)[r] = 0x4321;
        }
        FrameCullRecord::Current().table = "Scaled";
        RefreshDeferredBlock(0);
        for (uint64_t r = 0; r < 3; ++r)
            for (const char* c : {"bsr", "bex", "bey", "bez"}) EXPECT_EQ(Col<uint16_t>(t, c)[r], rows[r].radius) << r << c;
    }
}

// Follows a left-out block through its life: a full first frame, a frame that culls blocks 1 and
// 2, a frame that sees them again, and the refreshes that finally clear them.
TEST_F(DeferredRefresh, BlocksTheSystemLeavesOutStayPendingUntilRefreshed) {
    const uint64_t n = 3 * 4096;
    dodb_table* t = Movers("Field", n, Shape{});
    ASSERT_NE(t, nullptr);
    Randomise(t, n, 9, key_);
    for (uint64_t r = 0; r < n; ++r) {
        // Block 0 spans x from -10 to 9 and the other two span 1000 to 1019, so a box around the
        // origin separates whole blocks.
        Col<float>(t, "pos_0")[r] = r < 4096 ? float(r % 20) - 10.0f : 1000.0f + float(r % 20);
        Col<float>(t, "pos_1")[r] = Col<float>(t, "pos_2")[r] = 0.0f;
    }
    WorldMatrixSystem system;
    system.Tick();
    Systems::WaitPendingRecompose();  // the first frame's jobs read pos
    Systems::CameraFrustumList& frusta = Systems::CameraFrustumList::Current();
    // A point is inside a plane when x, y, z times the normal plus the last number is not
    // negative, so the six planes bound a cube from -50 to 50. At x = 1000 the second plane gives
    // -1000 + 50 = -950, which is outside.
    const float planes[6][4] = {{1, 0, 0, 50}, {-1, 0, 0, 50}, {0, 1, 0, 50}, {0, -1, 0, 50}, {0, 0, 1, 50}, {0, 0, -1, 50}};
    std::memcpy(frusta.planes[0], planes, sizeof planes);
    frusta.count = 1;
    // Moving the rows makes a skipped recompose visible: slots of the left-out blocks keep the
    // first frame's height while the rows are one unit higher. The block bounds are refilled after
    // the move and before the tick that culls.
    for (uint64_t r = 0; r < n; ++r) Col<float>(t, "pos_1")[r] += 1.0f;
    Ecs::DoDB::FillBlockBoundsStores();
    system.Tick();
    FrameCullRecord& record = FrameCullRecord::Current();
    ASSERT_EQ(record.blocks, (std::vector<uint8_t>{0, 1, 1}));
    EXPECT_EQ(record.pending, (std::vector<uint8_t>{0, 1, 1}));
    EXPECT_TRUE(record.anyPending);
    // Row 4103 is the eighth row of block 1, the first block that was left out.
    const uint32_t row = 4096 + 7;
    EXPECT_FALSE(RecordNear(SlotRecord(row), GlmWorld(t, row), 1e-6f)) << "left out, so stale";
    // Seen again in the next frame: the block stays pending until the refresh.
    frusta.count = 0;
    // Without a frustum nothing is culled, yet the system does not clear the pending bytes itself.
    // They fall only through RefreshDeferredBlock.
    system.Tick();
    EXPECT_EQ(record.pending, (std::vector<uint8_t>{0, 1, 1}));
    const uint64_t flushed = record.flushed;
    // Lets the tick's jobs finish first, so the refresh and the record checks do not run alongside
    // them.
    Systems::WaitPendingRecompose();
    RefreshDeferredBlock(1);
    EXPECT_EQ(record.pending, (std::vector<uint8_t>{0, 0, 1}));
    EXPECT_EQ(record.flushed, flushed + 1);
    EXPECT_TRUE(RecordNear(SlotRecord(row), GlmWorld(t, row), 1e-6f));
    // Block 2 is the last one pending, so this refresh also lowers anyPending.
    RefreshDeferredBlock(2);
    EXPECT_FALSE(record.anyPending);
}

}  // namespace
