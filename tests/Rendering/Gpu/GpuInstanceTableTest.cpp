// The static and dynamic GPU instance tables: growth with re-upload, slot reuse and the
// append-only flag, invalid and wrong-table slots, the dirty range, reorder, snapshots and
// a device that refuses buffers. Every upload is read back from the GPU buffer and
// compared with the record a plain transposition gives.
#include "graphics/GpuTestFixture.h"
#include "graphics/RefusingDevice.h"

#include "Rendering/GpuInstanceTable.h"
#include "graphics/GraphicsDevice.h"

#include <random>
#include <thread>

using namespace Oskeldar::Quorvane::Graphics;
using namespace Oskeldar::Quorvane::Rendering;
namespace Git = Oskeldar::Quorvane::Rendering::GpuInstanceTable;
using QvGpuTest::ReadBuffer;
using QvTest::LogCount;
using QvGpuTest::RefusingDevice;

namespace {

using Instance = Oskeldar::Quorvane::Rendering::GpuInstance;  // translation at 12..14

// A given seed yields the same instance on each call, so expected values need no storing. Elements
// 3, 7, 11 and 15 are the fourth row, which the 48-byte record has no room for, so they are fixed
// at 0, 0, 0, 1. The entity is non-zero for the small seeds used here (seed 4 gives 29), which
// keeps it apart from the 0 that a missing slot reports.
Instance MakeInstance(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-100, 100);
    Instance in;
    for (float& f : in.matrix) f = d(rng);
    in.matrix[3] = in.matrix[7] = in.matrix[11] = 0;
    in.matrix[15] = 1;
    in.entity = seed * 7 + 1;
    return in;
}

// The 48-byte record written out longhand: row r, column c is element 4c + r.
std::vector<float> RecordOf(const Instance& in) {
    std::vector<float> r;
    // Float 4 * row + col of the record is matrix[4 * col + row], so the translation in
    // matrix[12..14] ends up at record floats 3, 7 and 11.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) r.push_back(in.matrix[4 * col + row]);
    return r;
}

// Bytes left over after the last whole T are dropped. An empty readback gives an empty vector,
// which then fails a comparison instead of handing memcpy null pointers.
template <typename T>
std::vector<T> Cast(const std::vector<uint8_t>& b) {
    std::vector<T> out(b.size() / sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), b.data(), out.size() * sizeof(T));
    return out;
}

IBuffer* BufferOf(IBufferView* view) { return view ? view->GetBuffer() : nullptr; }

// first and n count rows, without the dynamic slot bit. They are widened before the multiplication
// so that a large row number cannot wrap at 32 bits. 4097 rows ask for 196656 bytes and give 49164
// floats.
std::vector<float> GpuRecords(IBufferView* xforms, uint32_t first, uint32_t n) {
    return Cast<float>(ReadBuffer(BufferOf(xforms), uint64_t(first) * 48, uint64_t(n) * 48));
}
std::vector<uint32_t> GpuIds(IBufferView* ids, uint32_t first, uint32_t n) {
    return Cast<uint32_t>(ReadBuffer(BufferOf(ids), uint64_t(first) * 4, uint64_t(n) * 4));
}

// The table lives behind namespace functions, so its contents would carry over between tests.
// SetUp drops the buffers and lifts the dirty suppression; the generation is not assumed to start
// again, so tests read it first and compare with gen0 + n.
class GpuInstanceTableTest : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() { StartDevice([] { Git::ReleaseAll(); }); }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        Git::ReleaseAll();
        Git::SetDirtySuppressed(false);
    }
    void TearDown() override {
        // A RefusingDevice is a local of the test body and is already destroyed when TearDown
        // runs, also after a failed ASSERT. The override has to go before anything else uses the
        // table, or the table would hold a dangling pointer.
        Git::Detail::SetDeviceForTesting(nullptr);
        QvGpuTest::GpuFixture::TearDown();
    }
};

// 4097 instances are one more than the first capacity of 4096, so exactly one allocation, the
// last, has to grow the table. The generation moves once for the first buffers and once for that
// growth.
TEST_F(GpuInstanceTableTest, FirstSlotMakesBuffersAndGrowthReuploads) {
    const uint32_t gen0 = Git::Generation();
    std::vector<Instance> ins;
    for (uint32_t i = 0; i < 4097; ++i) ins.push_back(MakeInstance(i));
    const uint32_t first = Git::AllocateSlot(1, &ins[0]);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(Git::Generation(), gen0 + 1);
    IBuffer* xf = BufferOf(Git::StaticXforms());
    IBuffer* id = BufferOf(Git::StaticEntityIds());
    ASSERT_TRUE(xf && id);
    EXPECT_STREQ(xf->GetName(), "GpuInstanceTable xform (static)");
    EXPECT_STREQ(id->GetName(), "GpuInstanceTable eid (static)");
    EXPECT_EQ(xf->GetDesc().Size, 4096u * 48);
    EXPECT_EQ(id->GetDesc().Size, 4096u * 4);
    EXPECT_EQ(xf->GetDesc().ElementByteStride, 48u);
    EXPECT_EQ(GpuRecords(Git::StaticXforms(), 0, 1), RecordOf(ins[0]));
    EXPECT_EQ(GpuIds(Git::StaticEntityIds(), 0, 1), std::vector<uint32_t>{ins[0].entity});

    // Slot 0 is taken, so this fills the table exactly to its capacity. ASSERT stops at the first
    // wrong slot instead of reporting thousands of followers.
    for (uint32_t i = 1; i < 4096; ++i) ASSERT_EQ(Git::AllocateSlot(1, &ins[i]), i);
    EXPECT_EQ(Git::Capacity(1), 4096u);
    EXPECT_EQ(Git::AllocateSlot(1, &ins[4096]), 4096u);
    EXPECT_EQ(Git::Capacity(1), 8192u);
    EXPECT_EQ(Git::Generation(), gen0 + 2);
    // The buffer is asked for again: xf was fetched before the growth and need not be the table's
    // buffer any more.
    EXPECT_EQ(BufferOf(Git::StaticXforms())->GetDesc().Size, 8192u * 48);
    std::vector<float> want;
    std::vector<uint32_t> wantIds;
    for (const Instance& in : ins) {
        const std::vector<float> r = RecordOf(in);
        want.insert(want.end(), r.begin(), r.end());
        wantIds.push_back(in.entity);
    }
    // Rows 0 to 4095 were written before the growth. Finding them in the present buffer shows that
    // growing carried the old rows over and did not just add the new one.
    EXPECT_EQ(GpuRecords(Git::StaticXforms(), 0, 4097), want);
    EXPECT_EQ(GpuIds(Git::StaticEntityIds(), 0, 4097), wantIds);

    // Read back from the mirror: the matrix with its fourth row (0, 0, 0, 1).
    Instance odd = MakeInstance(99);
    // The fourth row is deliberately not 0, 0, 0, 1, so a ReadSlot that handed back the caller's
    // matrix instead of rebuilding the row would be caught.
    odd.matrix[3] = 5, odd.matrix[7] = 6, odd.matrix[11] = 7, odd.matrix[15] = 8;
    Git::WriteSlot(17, &odd);
    float m[16];
    ASSERT_TRUE(Git::ReadSlot(17, m));
    for (int k = 0; k < 16; ++k) {
        // k % 4 == 3 picks elements 3, 7, 11 and 15. The values 5, 6, 7 and 8 written there must
        // come back as 0, 0, 0 and 1.
        const float expect = (k % 4 == 3) ? (k == 15 ? 1.0f : 0.0f) : odd.matrix[k];
        EXPECT_EQ(m[k], expect) << k;
    }
    EXPECT_EQ(Git::EntityOfSlot(17), odd.entity);
    // No upload call stands between WriteSlot and this readback: a write to a static slot reaches
    // the GPU by itself.
    EXPECT_EQ(GpuRecords(Git::StaticXforms(), 17, 1), RecordOf(odd));
}

// The first argument of AllocateSlot picks the table, 0 for dynamic and 1 for static. Dynamic
// slots carry the top bit, so row 2 of that table is 0x80000002, while static slots are the plain
// row number.
TEST_F(GpuInstanceTableTest, FreedSlotsComeBackLastFirst) {
    const Instance a = MakeInstance(1), b = MakeInstance(2), c = MakeInstance(3);
    const uint32_t d0 = Git::AllocateSlot(0, &a), d1 = Git::AllocateSlot(0, &a), d2 = Git::AllocateSlot(0, &a);
    EXPECT_EQ(d0, 0x80000000u);
    EXPECT_EQ(d2, 0x80000002u);
    EXPECT_TRUE(Git::DynamicAppendOnly());
    EXPECT_EQ(Git::DynamicCount(), 3u);
    Git::FreeSlot(d0);
    Git::FreeSlot(d1);
    // One free is enough to end append-only, since a later allocation may then land in the middle.
    // Only ClearAll brings the flag back here; taking the slots again further down does not.
    EXPECT_FALSE(Git::DynamicAppendOnly());
    Git::ClearAll();
    EXPECT_TRUE(Git::DynamicAppendOnly());
    for (int i = 0; i < 3; ++i) Git::AllocateSlot(0, &a);
    Git::FreeSlot(0x80000000u);
    Git::FreeSlot(0x80000001u);
    // Row 0 was freed before row 1, so b gets row 1 and c gets row 0.
    EXPECT_EQ(Git::AllocateSlot(0, &b), 0x80000001u);
    EXPECT_EQ(Git::AllocateSlot(0, &c), 0x80000000u);
    EXPECT_FALSE(Git::DynamicAppendOnly());
    // The expected records start with c, since c sits in row 0 although b was allocated first.
    std::vector<float> cb = RecordOf(c);
    const std::vector<float> bRecord = RecordOf(b);
    cb.insert(cb.end(), bRecord.begin(), bRecord.end());
    EXPECT_EQ(GpuRecords(Git::DynamicXforms(), 0, 2), cb);
    EXPECT_EQ(GpuIds(Git::DynamicEntityIds(), 0, 2), (std::vector<uint32_t>{c.entity, b.entity}));
    EXPECT_EQ(Git::DynamicCount(), 3u);

    // The static table reuses too, but leaves the flag alone.
    Git::ClearAll();
    EXPECT_TRUE(Git::DynamicAppendOnly());
    const uint32_t s0 = Git::AllocateSlot(1, &a);
    Git::FreeSlot(s0);
    EXPECT_EQ(Git::AllocateSlot(1, &b), s0);
    EXPECT_TRUE(Git::DynamicAppendOnly());
    Git::FreeSlot(5);  // past the count: ignored
    EXPECT_EQ(Git::FreeListSize(1), 0u);
}

TEST_F(GpuInstanceTableTest, NoSlotAndWrongTableSlotsAreIgnored) {
    const Instance a = MakeInstance(4), b = MakeInstance(5);
    // s is 0 and d is 0x80000000, the same row number in two tables. A dynamic writer that ignored
    // the top bit and accepted s would land on d's record, which the checks on d below would show.
    const uint32_t s = Git::AllocateSlot(1, &a), d = Git::AllocateSlot(0, &a);
    float m[16];
    EXPECT_FALSE(Git::ReadSlot(kNoGpuSlot, m));
    EXPECT_EQ(Git::EntityOfSlot(kNoGpuSlot), 0u);
    Git::FreeSlot(kNoGpuSlot);
    Git::WriteSlot(kNoGpuSlot, &b);
    Git::WriteDynamicDeferred(kNoGpuSlot, &b);
    Git::WriteDynamicMirror(kNoGpuSlot, b.matrix, 1);
    EXPECT_EQ(Git::FreeListSize(0) + Git::FreeListSize(1), 0u);
    EXPECT_EQ(Git::DirtyEnd(), 0u);
    // Static slots go nowhere through the dynamic writers.
    Git::WriteDynamicDeferred(s, &b);
    Git::WriteDynamicMirror(s, b.matrix, 77);
    EXPECT_EQ(Git::EntityOfSlot(s), a.entity);
    EXPECT_EQ(Git::EntityOfSlot(d), a.entity);
    EXPECT_EQ(Git::DirtyEnd(), 0u);
    ASSERT_TRUE(Git::ReadSlot(d, m));
    EXPECT_EQ(m[12], a.matrix[12]);
    EXPECT_FALSE(Git::ReadSlot(0x80000005u, m));  // past the count
    EXPECT_EQ(Git::EntityOfSlot(0x80000005u), 0u);
}

TEST_F(GpuInstanceTableTest, DirtyRangeUploadsTransformsOnly) {
    // EnsureDynamic raises the count to 10 without any AllocateSlot, so rows 0 to 9 can be written
    // by slot number at once.
    Git::EnsureDynamic(10);
    EXPECT_EQ(Git::DynamicCount(), 10u);
    EXPECT_EQ(Git::Capacity(0), 4096u);
    const Instance a = MakeInstance(6), b = MakeInstance(7);
    Git::WriteDynamicDeferred(0x80000007u, &a);
    Git::WriteDynamicDeferred(0x80000003u, &b);
    // The dirty range is a single half-open span. Writes to rows 7 and 3 make it [3, 8), which
    // also takes in the unwritten rows 4 to 6. An end of 0 means that nothing is dirty.
    EXPECT_EQ(Git::DirtyFirst(), 3u);
    EXPECT_EQ(Git::DirtyEnd(), 8u);
    Git::UploadDirty();
    EXPECT_EQ(Git::DirtyEnd(), 0u);
    EXPECT_EQ(GpuRecords(Git::DynamicXforms(), 3, 1), RecordOf(b));
    EXPECT_EQ(GpuRecords(Git::DynamicXforms(), 7, 1), RecordOf(a));
    EXPECT_EQ(Git::EntityOfSlot(0x80000003u), b.entity);
    // Mirror writes mark nothing; MarkDynamicDirty covers the count unless suppressed.
    float* records = nullptr;
    uint32_t* ids = nullptr;
    uint32_t cap = 0;
    // The pointers lead into the live mirror, not to a copy: the 42 written through
    // WriteDynamicMirror below shows up in ids[1] without fetching them again.
    ASSERT_TRUE(Git::DynamicMirror(&records, &ids, &cap));
    EXPECT_EQ(cap, 4096u);
    Git::WriteDynamicMirror(0x80000001u, a.matrix, 42);
    EXPECT_EQ(ids[1], 42u);
    EXPECT_EQ(Git::DirtyEnd(), 0u);
    Git::SetDirtySuppressed(true);
    // While suppressed, the mark leaves the range empty. The same call after lifting the
    // suppression gives [0, 10), the count and not the capacity of 4096.
    Git::MarkDynamicDirty();
    EXPECT_EQ(Git::DirtyEnd(), 0u);
    Git::SetDirtySuppressed(false);
    Git::MarkDynamicDirty();
    EXPECT_EQ(Git::DirtyFirst(), 0u);
    EXPECT_EQ(Git::DirtyEnd(), 10u);
    Git::UploadDirty();
    // Row 1 was written to the mirror only. It gets to the GPU through the mark and the upload
    // above, so whoever writes the mirror directly has to make both calls.
    EXPECT_EQ(GpuRecords(Git::DynamicXforms(), 1, 1), RecordOf(a));
    ASSERT_NE(Git::DynamicXformsUav(), nullptr);
    Git::TransitionDynamicForRead();
}

TEST_F(GpuInstanceTableTest, ReorderPermutesRecordsAndIds) {
    std::vector<Instance> ins;
    for (uint32_t i = 0; i < 6; ++i) {
        ins.push_back(MakeInstance(20 + i));
        // The pointer into ins is good only until the next push_back, which may move the vector.
        // The table therefore has to take its copy during the call.
        Git::AllocateSlot(0, &ins.back());
    }
    // A freed row still counts: the count stays at 6, so a reorder has to name six rows even
    // though five are in use.
    Git::FreeSlot(0x80000002u);
    const uint32_t wrong[5] = {0x80000004u, 0x80000003u, 0x80000002u, 0x80000001u, 0x80000000u};
    Git::ReorderDynamic(wrong, 5);  // 5 rows against a count of 6: nothing happens
    EXPECT_EQ(Git::FreeListSize(0), 1u);
    EXPECT_FALSE(Git::DynamicAppendOnly());
    EXPECT_EQ(Git::EntityOfSlot(0x80000000u), ins[0].entity);

    // Entry i names the row whose record moves to row i. The last one is row 4096 + 5000 = 9096,
    // past the capacity of 4096. Row 1 is not named and its record is lost; row 2 was freed, yet
    // its record is still there and moves like the others.
    const uint32_t order[6] = {0x80000005u, 0x80000003u, 0x80000000u, 0x80000004u, 0x80000002u, 0x80001000u + 5000};
    EXPECT_EQ(Git::FirstOutOfOrder(order, 6), 0);
    Git::ReorderDynamic(order, 6);
    // An accepted reorder leaves a table without holes: the free list is emptied, append-only
    // holds again and all six rows are dirty, while the count stays the same.
    EXPECT_EQ(Git::FreeListSize(0), 0u);
    EXPECT_EQ(Git::DynamicCount(), 6u);
    EXPECT_TRUE(Git::DynamicAppendOnly());
    EXPECT_EQ(Git::DirtyFirst(), 0u);
    EXPECT_EQ(Git::DirtyEnd(), 6u);
    Git::UploadDirty();
    const uint32_t from[5] = {5, 3, 0, 4, 2};
    std::vector<float> want;
    std::vector<uint32_t> wantIds;
    for (uint32_t src : from) {
        const std::vector<float> r = RecordOf(ins[src]);
        want.insert(want.end(), r.begin(), r.end());
        wantIds.push_back(ins[src].entity);
    }
    // The row whose source is past the capacity: identity, no entity.
    want.insert(want.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    wantIds.push_back(0);
    EXPECT_EQ(GpuRecords(Git::DynamicXforms(), 0, 6), want);
    EXPECT_EQ(GpuIds(Git::DynamicEntityIds(), 0, 6), wantIds);
    const uint32_t inOrder[3] = {0x80000000u, 0x80000001u, 0x80000002u};
    EXPECT_EQ(Git::FirstOutOfOrder(inOrder, 3), -1);
    EXPECT_EQ(Git::FirstOutOfOrder(nullptr, 3), -1);
    // Entries {row 3, row 0} give 0, an index counted from the pointer passed in. The -1 above
    // stands both for rows already in place and for a null array.
    EXPECT_EQ(Git::FirstOutOfOrder(order + 1, 2), 0);
}

TEST_F(GpuInstanceTableTest, SnapshotRestoreUploadsExactlyItsRows) {
    std::vector<Instance> ins;
    for (uint32_t i = 0; i < 12; ++i) ins.push_back(MakeInstance(40 + i));
    for (uint32_t i = 0; i < 10; ++i) Git::AllocateSlot(1, &ins[i]);
    GpuInstanceTableSnapshot snap;
    Git::CaptureSnapshot(snap);
    EXPECT_EQ(snap.staticTable.count, 10u);
    EXPECT_EQ(snap.dynamicTable.count, 0u);

    // Play changes everything: new static records in slots 0..11, some dynamic rows.
    Git::ClearAll();
    std::vector<Instance> later;
    for (uint32_t i = 0; i < 12; ++i) {
        later.push_back(MakeInstance(90 + i));
        Git::AllocateSlot(1, &later.back());
    }
    // Allocating and freeing one dynamic row leaves a free-list entry and a cleared append-only
    // flag, so the restore has both to undo.
    Git::AllocateSlot(0, &later[0]);
    Git::FreeSlot(0x80000000u);

    Git::RestoreSnapshot(snap);
    EXPECT_EQ(Git::StaticCount(), 10u);
    EXPECT_EQ(Git::DynamicCount(), 0u);
    EXPECT_EQ(Git::FreeListSize(0), 0u);
    EXPECT_TRUE(Git::DynamicAppendOnly());
    std::vector<float> want;
    for (uint32_t i = 0; i < 12; ++i) {
        // The snapshot holds 10 rows and the later run wrote 12. Rows 10 and 11 keep the later
        // records in the buffer although they are past the restored count, which shows that the
        // restore uploads its own rows and not the whole buffer.
        const std::vector<float> r = RecordOf(i < 10 ? ins[i] : later[i]);  // 10 and 11 untouched
        want.insert(want.end(), r.begin(), r.end());
    }
    EXPECT_EQ(GpuRecords(Git::StaticXforms(), 0, 12), want);
    std::vector<uint32_t> ids = GpuIds(Git::StaticEntityIds(), 0, 12);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(ids[i], i < 10 ? ins[i].entity : later[i].entity) << i;
}

TEST_F(GpuInstanceTableTest, RefusedBuffersGiveNoSlotAndOneLine) {
    const uint32_t gen0 = Git::Generation();
    RefusingDevice refusing(RenderDevice());
    Git::Detail::SetDeviceForTesting(&refusing);
    const Instance a = MakeInstance(60);
    EXPECT_EQ(Git::AllocateSlot(1, &a), kNoGpuSlot);
    // The second call asks the device again, as the refused count of at least 2 shows, but adds no
    // second log line.
    EXPECT_EQ(Git::AllocateSlot(1, &a), kNoGpuSlot);
    EXPECT_GE(refusing.refused, 2);
    EXPECT_EQ(Git::Capacity(1), 0u);
    // This getter makes a missing table by itself, as ViewGetterMakesAnEmptyTable shows, so it
    // runs into the refusal too and gives null.
    EXPECT_EQ(Git::StaticXforms(), nullptr);
    EXPECT_EQ(Git::Generation(), gen0);
    const std::string line =
        "[ERROR] [#371] GPU instance table could not grow to 1 rows (GpuInstanceTable xform (static)): the render "
        "device could not create the transform buffer -- the table keeps its current capacity and rows past it are "
        "refused. Rendering continues.";
    EXPECT_EQ(LogCount(line), 1);

    // A table that has buffers keeps them, its capacity and its rows when growth is refused.
    Git::Detail::SetDeviceForTesting(nullptr);
    // With the override lifted the table fills up to its capacity, so the next allocation has to
    // grow and meets the refusing device again.
    for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(Git::AllocateSlot(1, &a), i);
    IBuffer* before = BufferOf(Git::StaticXforms());
    Git::Detail::SetDeviceForTesting(&refusing);
    EXPECT_EQ(Git::AllocateSlot(1, &a), kNoGpuSlot);
    EXPECT_EQ(Git::Capacity(1), 4096u);
    EXPECT_EQ(BufferOf(Git::StaticXforms()), before);
    EXPECT_EQ(GpuRecords(Git::StaticXforms(), 4095, 1), RecordOf(a));
    EXPECT_EQ(Git::EntityOfSlot(4095), a.entity);
    // A restore that cannot grow keeps count = min(capacity, snapshot count).
    GpuInstanceTableSnapshot snap;
    // The snapshot is made by hand with 12 floats and one id per row. Its 5000 rows exceed the
    // capacity of 4096 while the device still refuses to grow.
    snap.staticTable.count = 5000;
    snap.staticTable.records.assign(5000 * 12, 0.0f);
    snap.staticTable.ids.assign(5000, 1);
    Git::RestoreSnapshot(snap);
    EXPECT_EQ(Git::StaticCount(), 4096u);
    // Slot 4095 still reports 421 (60 * 7 + 1) and not the snapshot's id of 1, so this row was not
    // overwritten although the count was set.
    EXPECT_EQ(Git::EntityOfSlot(4095), a.entity);
}

TEST_F(GpuInstanceTableTest, ViewGetterMakesAnEmptyTable) {
    const uint32_t gen0 = Git::Generation();
    ASSERT_NE(Git::DynamicEntityIds(), nullptr);
    EXPECT_EQ(Git::Capacity(0), 4096u);
    EXPECT_EQ(Git::DynamicCount(), 0u);
    // Asking for one view makes both buffers of the dynamic table in a single generation step. The
    // static table comes into being only when StaticXforms is called below, which is the second
    // step.
    EXPECT_EQ(Git::Generation(), gen0 + 1);
    EXPECT_STREQ(BufferOf(Git::DynamicXforms())->GetName(), "GpuInstanceTable xform (dynamic)");
    EXPECT_STREQ(BufferOf(Git::DynamicEntityIds())->GetName(), "GpuInstanceTable eid (dynamic)");
    // The dynamic transforms are also written by compute shaders and need unordered access; the
    // static ones are made without it.
    EXPECT_NE(BufferOf(Git::DynamicXforms())->GetDesc().BindFlags & BIND_UNORDERED_ACCESS, 0u);
    EXPECT_EQ(BufferOf(Git::StaticXforms())->GetDesc().BindFlags & BIND_UNORDERED_ACCESS, 0u);
    EXPECT_EQ(Git::Generation(), gen0 + 2);
}

TEST_F(GpuInstanceTableTest, RecomposeJobsWriteDisjointMirrorRecords) {
    Git::EnsureDynamic(4000);
    float* records = nullptr;
    uint32_t* ids = nullptr;
    uint32_t capacity = 0;
    ASSERT_TRUE(Git::DynamicMirror(&records, &ids, &capacity));
    std::vector<std::thread> jobs;
    // Job 2 writes rows 2000 to 2999, floats 24000 to 35999. The ranges do not overlap, so the
    // threads need no lock.
    for (uint32_t j = 0; j < 4; ++j)
        jobs.emplace_back([records, j] {
            for (uint32_t i = j * 1000; i < (j + 1) * 1000; ++i)
                for (uint32_t k = 0; k < 12; ++k) records[size_t(i) * 12 + k] = float(i * 12 + k);
        });
    // The jobs have to end before the mark and the upload, or the upload would read records still
    // being written.
    for (auto& t : jobs) t.join();
    Git::MarkDynamicDirty();
    Git::UploadDirty();
    const std::vector<float> gpu = GpuRecords(Git::DynamicXforms(), 0, 4000);
    ASSERT_EQ(gpu.size(), 48000u);
    // Each float holds its own index, so a misplaced record shows at once. 47999 is far below
    // 2^24, so the integers are exact as floats and can be compared for equality.
    for (uint32_t i = 0; i < 48000; ++i) ASSERT_EQ(gpu[i], float(i)) << i;
}

}  // namespace
