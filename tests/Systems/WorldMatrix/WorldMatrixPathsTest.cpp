// One result whatever the path: the kernel, the scalar code, serial, waited parallel and
// in-flight runs give bit-identical slots and bounds, equal GLM's composition, and the
// in-flight run uploads nothing before WaitPendingRecompose; the slots read back from the
// GPU equal the CPU mirror.
#include "WorldMatrixTestSupport.h"

using namespace wmtest;
using Systems::WorldMatrixSystem;

namespace {

// What one path wrote, kept in forms that compare bit for bit. Centres are stored as the bit
// patterns of their floats, so 0 and -0 differ and equal NaNs match; the vector stays empty when
// the table has no centre columns.
struct Result {
    std::vector<float> records;
    std::vector<uint16_t> bounds;  // bsr, bex, bey, bez per row
    std::vector<uint32_t> centres;
};

// Reads row r from dynamic slot r, 12 floats or 48 bytes each. Call it once no job is writing and
// the slots are uploaded, because it copies the mirror and then compares it with the GPU's buffer.
Result Collect(dodb_table* t, uint64_t n) {
    Result out;
    float* records = nullptr;
    uint32_t capacity = 0;
    EXPECT_TRUE(Git::DynamicMirror(&records, nullptr, &capacity));
    EXPECT_GE(capacity, n);
    out.records.assign(records, records + n * 12);
    // Columns found once: a lookup per cell was most of this case's time under ThreadSanitizer.
    const uint16_t* bounds[4] = {Col<uint16_t>(t, "bsr"), Col<uint16_t>(t, "bex"), Col<uint16_t>(t, "bey"),
                                 Col<uint16_t>(t, "bez")};
    const float* centres[3] = {Col<float>(t, "bsx"), Col<float>(t, "bsy"), Col<float>(t, "bsz")};
    out.bounds.reserve(n * 4);
    if (centres[0]) out.centres.reserve(n * 3);
    for (uint64_t r = 0; r < n; ++r) {
        for (const uint16_t* b : bounds) out.bounds.push_back(b[r]);
        if (centres[0])
            for (const float* c : centres) out.centres.push_back(Bits(c[r]));
    }
    const std::vector<uint8_t> gpu =
        QvGpuTest::ReadBuffer(Git::DynamicXforms()->GetBuffer(), 0, n * 12 * sizeof(float));
    EXPECT_EQ(gpu.size(), n * 48);
    // The size check above does not stop the test, so the length is clamped to keep a short
    // readback from being read past its end.
    EXPECT_EQ(std::memcmp(gpu.data(), out.records.data(), std::min<size_t>(gpu.size(), n * 48)), 0)
        << "the GPU's dynamic slots differ from the mirror";
    return out;
}

// Without this a path that wrote no bounds would pass on the values of the path before it. The
// centre columns may be absent, the other four may not.
void ClearOutputs(dodb_table* t, uint64_t n) {
    for (const char* c : {"bsr", "bex", "bey", "bez"}) std::memset(Col<uint16_t>(t, c), 0, n * 2);
    for (const char* c : {"bsx", "bsy", "bsz"})
        if (float* f = Col<float>(t, c)) std::memset(f, 0, n * 4);
}

class WorldMatrixPaths : public WorldMatrixFixture {};

TEST_F(WorldMatrixPaths, EveryPathWritesTheSameSlotsAndBoundsAsGlm) {
    // The last three fields are what the tick log must report. Only the kernel with workers and
    // without the sync switch leaves its loop in flight; the scalar code with workers is scheduled
    // too, but has finished when the tick returns.
    struct Path {
        const char* name;
        uint32_t workers;
        bool noKernel, sync;
        uint32_t kernelTables, inFlight, loops;
    } paths[] = {
        {"kernel, serial", 0, false, false, 1, 0, 0},
        {"scalar, serial", 0, true, false, 0, 0, 0},
        {"kernel, 4 workers, waited", 4, false, true, 1, 0, 1},
        {"kernel, 4 workers, in flight", 4, false, false, 1, 1, 1},
        {"scalar, 4 workers", 4, true, false, 0, 0, 1},
    };
    // Under ThreadSanitizer an eighth of the rows: still nine jobs of the same shape with a
    // tail block, so the workers' writes meet the waits and reads as before.
#ifdef __SANITIZE_THREAD__
    const uint64_t n = 25000;
#else
    const uint64_t n = 200000;
#endif
    for (bool centres : {false, true}) {
        SCOPED_TRACE(centres ? "with centre columns" : "without centre columns");
        dodbtest::DropAllTables();
        Shape shape;
        shape.centres = centres;
        dodb_table* t = Movers("Movers", n, shape);
        ASSERT_NE(t, nullptr);
        // Filled once per shape, so the five paths compose the same input and their outputs can be
        // compared bit for bit.
        Randomise(t, n, 11, key_);
        std::vector<Result> results;
        for (const Path& p : paths) {
            SCOPED_TRACE(p.name);
            // Drops the slots of the path before, whose records would otherwise look like this
            // one's result.
            Git::ReleaseAll();
            ClearOutputs(t, n);
            Env("QV_WMS_NO_KERNEL", p.noKernel);
            Env("QV_WMS_SYNC", p.sync);
            Workers(p.workers);
            WorldMatrixSystem system;
            system.Tick();
            const WorldMatrixSystem::TickLog& log = system.LastTick();
            EXPECT_EQ(log.tables, 1u);
            EXPECT_EQ(log.allRowTables, 1u) << "every row turns";
            EXPECT_EQ(log.kernelTables, p.kernelTables);
            EXPECT_EQ(log.inFlightLoops, p.inFlight);
            EXPECT_EQ(log.scheduledLoops, p.loops);
            if (p.loops) {
                // The rows are cut into jobs of n / 9, rounded down, and the count is rounded up:
                // 200000 / 9 gives 22222 rows a job, nine of those cover 199998, and the last 2
                // rows make a tenth.
                EXPECT_EQ(log.lastJobs, (n + n / 9 - 1) / (n / 9));
            }
            if (p.inFlight) {
                EXPECT_TRUE(Systems::RecomposeInFlight());
                // A non-empty dirty range means the upload is still owed. WaitPendingRecompose
                // finishes the jobs and uploads, so the range is empty at the check below, as it
                // already is for the paths that end inside the tick.
                EXPECT_LT(Git::DirtyFirst(), Git::DirtyEnd()) << "uploaded while the jobs may still write";
                Systems::WaitPendingRecompose();
                EXPECT_FALSE(Systems::RecomposeInFlight());
            }
            EXPECT_GE(Git::DirtyFirst(), Git::DirtyEnd()) << "the slots were not uploaded";
            results.push_back(Collect(t, n));
        }
        // The serial kernel run, results[0], is the reference for the others.
        for (size_t i = 1; i < results.size(); ++i) {
            SCOPED_TRACE(paths[i].name);
            EXPECT_EQ(std::memcmp(results[i].records.data(), results[0].records.data(), n * 48), 0);
            EXPECT_EQ(results[i].bounds, results[0].bounds);
            EXPECT_EQ(results[i].centres, results[0].centres);
        }
        // Against GLM: the matrices, the centres and the radius rounded up to a half.
        const float lc[3] = {1, 1, 0};
        // The local sphere has radius 3 around (1, 1, 0). Without centre columns the offset of
        // that centre, sqrt(2), has to go into the radius, which makes it about 4.41.
        const float lr = centres ? 3.0f : std::sqrt(2.0f) + 3.0f;
        // 97 shares no factor with a power of two, so the samples fall at changing offsets in
        // blocks of such sizes.
        for (uint64_t r = 0; r < n; r += 97) {
            const glm::mat4 m = GlmWorld(t, r);
            const std::vector<float> rec(results[0].records.begin() + r * 12, results[0].records.begin() + r * 12 + 12);
            ASSERT_TRUE(RecordNear(rec, m, 1e-6f)) << "row " << r;
            // The largest scale by magnitude: a negative scale mirrors the mesh but does not
            // shrink its sphere.
            float smax = 0;
            for (const char* c : {"sclh_0", "sclh_1", "sclh_2"})
                smax = std::max(smax, std::fabs(FromHalf(Col<uint16_t>(t, c)[r])));
            const float radius = FromHalf(results[0].bounds[r * 4]);
            // The radius may be too large but not too small, or the sphere would no longer hold
            // the mesh. Neighbouring normal halves differ by at most 1/1024 of their value, so the
            // upper limit of 1/512 leaves room for the rounding up.
            ASSERT_GE(radius, lr * smax) << "row " << r;
            ASSERT_LE(radius, lr * smax * (1.0f + 1.0f / 512.0f)) << "row " << r;
            if (!centres) continue;
            const glm::vec4 c = m * glm::vec4(lc[0], lc[1], lc[2], 1.0f);
            for (int k = 0; k < 3; ++k) {
                float got;
                std::memcpy(&got, &results[0].centres[r * 3 + k], 4);
                // The tolerance is absolute up to a magnitude of 1 and grows with the coordinate
                // beyond it.
                ASSERT_NEAR(got, c[k], 1e-5f * std::max(1.0f, std::fabs(c[k]))) << "row " << r << " lane " << k;
            }
        }
    }
}

// An in-flight recompose ends before any other use of the dynamic instance table.
TEST_F(WorldMatrixPaths, OtherUsesOfTheDynamicSlotsWaitForAnInFlightRecompose) {
    // Each `use` has to end the recompose by itself; the test makes no explicit wait.
    struct Case {
        const char* name;
        void (*use)();
    } cases[] = {
        {"reading a slot", [] {
             float m[16];
             EXPECT_TRUE(Git::ReadSlot(Rendering::kDynamicSlotBit | 5, m));
         }},
        {"allocating a slot", [] {
             const Rendering::GpuInstance instance;
             EXPECT_NE(Git::AllocateSlot(0, &instance), Rendering::kNoGpuSlot);
         }},
        {"uploading", [] { Git::UploadDirty(); }},
    };
    const uint64_t n = 3 * 8192;
    dodb_table* t = Movers("Busy", n, Shape{});
    ASSERT_NE(t, nullptr);
    Randomise(t, n, 6, key_);
    Workers(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorldMatrixSystem system;
        system.Tick();
        // Guards the case: if the loop had already ended inside the tick, the check after `use`
        // would pass without testing anything.
        ASSERT_EQ(system.LastTick().inFlightLoops, 1u);
        c.use();
        // Checked before SlotRecord reads a slot, so that read cannot be what ended the recompose.
        EXPECT_FALSE(Systems::RecomposeInFlight());
        EXPECT_TRUE(RecordNear(SlotRecord(n - 1), GlmWorld(t, n - 1), 1e-6f));
    }
}

// The GPU store is offered only the only table with rows while the kernel is on; when it
// accepts, no CPU path writes the slots (the bounds still are), and the instance table's
// dirty range is suppressed.
struct OfferLog {
    int calls = 0;
    Systems::GpuComposeOffer last;
    bool answer = false;
};
// Global because the hook is a plain function and can carry no state of its own.
OfferLog g_offers;
// Records the offer and writes no slots even when it answers true, so after an accepted offer any
// correct record would have to come from the CPU.
bool RecordOffer(const Systems::GpuComposeOffer& offer) {
    ++g_offers.calls;
    g_offers.last = offer;
    return g_offers.answer;
}

TEST_F(WorldMatrixPaths, TheGpuStoreIsOfferedTheOnlyTableAndItsAnswerDecidesWhoWritesTheSlots) {
    struct Case {
        const char* name;
        bool second, noKernel, answer;
        int calls;
        bool slotsWritten;
    } cases[] = {
        {"accepted", false, false, true, 1, false},
        {"refused", false, false, false, 1, true},
        {"two tables", true, false, true, 0, true},
        {"kernel off", false, true, true, 0, true},
    };
    // Tables and slots start afresh for each case, so a record written in the case before cannot
    // pass for this one's.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dodbtest::DropAllTables();
        Git::ReleaseAll();
        Env("QV_WMS_NO_KERNEL", c.noKernel);
        dodb_table* t = Movers("Only", 64, Shape{});
        ASSERT_NE(t, nullptr);
        Randomise(t, 64, 3, key_);
        if (c.second) {
            ASSERT_NE(Movers("Other", 8, Shape{}, 1000, 64), nullptr);
        }
        // Clearing the log also sets the answer to false, so the case's answer goes in afterwards.
        g_offers = {};
        g_offers.answer = c.answer;
        Systems::SetGpuComposeFunction(&RecordOffer);
        WorldMatrixSystem system;
        system.Tick();
        EXPECT_EQ(g_offers.calls, c.calls);
        // Without a call `last` is still empty and there is nothing to compare.
        if (c.calls) {
            EXPECT_STREQ(g_offers.last.table, "Only");
            EXPECT_EQ(g_offers.last.rows, 64u);
            EXPECT_EQ(g_offers.last.slotMask, 0x7FFFFFFFu);
            EXPECT_EQ(g_offers.last.slotCapacity, Git::Capacity(0));
            // The offer points straight at the table's columns, not at copies, hence the
            // comparison of addresses.
            EXPECT_EQ(g_offers.last.pos[1], Col<float>(t, "pos_1"));
            EXPECT_EQ(g_offers.last.scale[2], Col<uint16_t>(t, "sclh_2"));
            EXPECT_EQ(g_offers.last.slots, Col<uint32_t>(t, "gpu_slot"));
            EXPECT_STREQ(g_offers.last.dirtyColumns[1], "pos_0");
            // `dirtyBits` runs parallel to `dirtyColumns`, and a null entry marks a column that
            // keeps none.
            EXPECT_EQ(g_offers.last.dirtyBits[0], nullptr) << "sclh_0 keeps no dirty bits";
            EXPECT_NE(g_offers.last.dirtyBits[1], nullptr);
            EXPECT_NE(g_offers.last.dirtyBits[2], nullptr);
        }
        const std::vector<float> rec = SlotRecord(5);
        // Tested in both directions: after an accepted offer the record must not match GLM, which
        // shows that the CPU left the slot alone.
        EXPECT_EQ(RecordNear(rec, GlmWorld(t, 5), 1e-6f), c.slotsWritten);
        EXPECT_NE(Col<uint16_t>(t, "bsr")[5], 0) << "bounds are the CPU's either way";
    }
}

}  // namespace
