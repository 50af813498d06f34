// The culler's frame driver on the real store: the switch, the reuse of last frame's
// raster and everything that must break it, the accessors before and after the wait,
// the occludee box set, the candidate hash against an independent FNV-1a, views that
// persist per camera set, and a scheduler with no workers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include "Jobs/JobScheduler.h"
#include "Rendering/Occlusion/OcclusionSceneFixture.h"
#include "Rendering/Occlusion/OcclusionServices.h"
#include "Support/EngineTestSupport.h"

using namespace occlusiontest;

namespace {

// Three explicit strips stand at x -1, 0, 1 and depths 15, 20, 25. The rows are kept in the
// fixture so that a test can clear the table and write the same scene again.
class Driver : public OcclusionScene {
protected:
    void SetUp() override {
        OcclusionScene::SetUp();
        mesh = StripMesh(40, 1);
        for (uint64_t e = 1; e <= 3; ++e) {
            const float pos[3] = {float(e) - 2, 0, 10 + 5 * float(e)};
            // Each row keeps the instance slot made for it here. Writing the rows again reuses
            // those slots, so the candidates come out the same and last frame's raster can still
            // be reused.
            rows.push_back({e, mesh, {pos[0], pos[1], pos[2]}, kExplicit, 1, -1, 0xFFFFFFFFu, SlotFor(e, pos, 1)});
        }
        AddRows("Renderable", rows);
    }
    // Runs one frame for the cameras and waits; returns the scheduled count.
    uint32_t Frame(const std::vector<OcclusionCamera>& cams) {
        const uint32_t n = OcclusionCuller::RunFrame(cams.data(), uint32_t(cams.size()));
        OcclusionCuller::WaitAndPublish();
        return n;
    }
    uint32_t Frame(const OcclusionCamera& c) { return Frame(std::vector<OcclusionCamera>{c}); }
    // A view stays at the same address from frame to frame, so tests hold this reference across
    // several frames and see each new state through it.
    OcclusionView& View0() { return *OcclusionCuller::Instance().View(0); }
    // A failed ASSERT leaves only this helper, not the test that called it.
    void Refill(const std::vector<RowSpec>& r) {
        ASSERT_GE(dodb_table_clear("Renderable", 10), 0);
        AddRows("Renderable", r);
    }

    Graphics::Mesh* mesh = nullptr;
    std::vector<RowSpec> rows;
};

TEST(OcclusionSwitchValue, OnlyAnOnWordTurnsTheCullerOnAndAStrayValueIsNamed) {
    const struct {
        const char* value;
        uint8_t on;
        const char* info;
        const char* warn;
    } cases[] = {
        {nullptr, 0, nullptr, nullptr},
        {"", 0, nullptr, nullptr},
        {"0", 0, nullptr, nullptr},
        {" off ", 0, nullptr, nullptr},
        {"1", 1, "[Occlusion] the software occlusion culler is on ($QUORVANE_OCCLUSION)", nullptr},
        {"Yes", 1, "[Occlusion] the software occlusion culler is on ($QUORVANE_OCCLUSION)", nullptr},
        {"2", 0, nullptr,
         "[Occlusion] $QUORVANE_OCCLUSION='2' is not a switch value (1/on/true/yes or 0/off/false/no) -- the "
         "occlusion culler stays off"},
    };
    for (const auto& c : cases) {
        // The switch starts at the opposite of the expected value, so a reader that left it alone
        // would fail. For the stray '2' it starts on and has to end off.
        SetOcclusionSwitchForTesting(c.on ? 0 : 1);
        const std::string log = QvTest::CaptureLog([&] { ReadOcclusionSwitch(c.value); });
        const char* name = c.value ? c.value : "(unset)";
        EXPECT_EQ(OcclusionSwitchEnabled(), c.on) << name;
        // Both levels are compared with complete lists, so an extra message fails the case as
        // surely as a missing one.
        const auto infos = QvTest::LogMessages(log, "INFO"), warns = QvTest::LogMessages(log, "WARN");
        EXPECT_EQ(infos, c.info ? std::vector<std::string>{c.info} : std::vector<std::string>{}) << name;
        EXPECT_EQ(warns, c.warn ? std::vector<std::string>{c.warn} : std::vector<std::string>{}) << name;
    }
    SetOcclusionSwitchForTesting(0);
}

TEST_F(Driver, SwitchOffOrNoCamerasDoNothing) {
    const OcclusionCamera c = Camera();
    ASSERT_EQ(Frame(c), 1u);
    OcclusionView& v = View0();
    v.handles[0] = 777;  // a mark the driver would overwrite
    SetOcclusionSwitchForTesting(0);
    // A different size and a changed mark make any work visible: a frame that ran would overwrite
    // handles[0] with the camera's handle.
    const OcclusionCamera other = Camera(320, 200);
    EXPECT_EQ(OcclusionCuller::RunFrame(&other, 1), 0u);
    EXPECT_EQ(v.handles[0], 777u);
    // The earlier frame left one active view. Switching off has to clear that count, or callers
    // would still be handed the old result.
    EXPECT_EQ(OcclusionCuller::Instance().ActiveCount(), 0u);
    EXPECT_EQ(OcclusionCuller::GetTestContext(0), nullptr);
    SetOcclusionSwitchForTesting(1);
    // Either half of an empty camera list is enough: a null pointer with a count of 1, or a valid
    // pointer with a count of 0.
    EXPECT_EQ(OcclusionCuller::RunFrame(nullptr, 1), 0u);
    EXPECT_EQ(OcclusionCuller::RunFrame(&c, 0), 0u);
    EXPECT_EQ(v.handles[0], 777u);
}

TEST_F(Driver, ReuseRule) {
    // The view is filled by hand and no frame is run, so the comparison is tested alone. Matrix
    // and position start equal to their records, and each case then changes one number.
    OcclusionView v;
    for (int k = 0; k < 16; ++k) v.rowMajor[k] = v.lastMatrix[k] = float(k) - 7.5f;
    // Element 3 is zero so that the -0.0 case has a +0.0 to be compared with. They are equal as
    // floats although their bits differ, so a byte comparison would fail this case.
    v.rowMajor[3] = v.lastMatrix[3] = 0.0f;
    const float pos[3] = {1, 2, 3};
    std::memcpy(v.lastPosition, pos, sizeof(pos));
    v.positionValid = v.recordValid = 1;
    v.lastHash = 42;
    EXPECT_TRUE(v.MatchesLastFrame(pos, 42));
    EXPECT_FALSE(v.MatchesLastFrame(pos, 43));
    const struct {
        int element;  // -1: the position's x instead
        float value;
        bool reuses;
    } cases[] = {{3, -0.0f, true},
                 {5, std::nextafter(-2.5f, 0.0f), false},
                 {0, NAN, false},
                 {15, INFINITY, false},
                 {-1, std::nextafter(1.0f, 2.0f), false},
                 {-1, NAN, false},
                 {-1, 1.0f, true}};
    for (const auto& c : cases) {
        // Each case works on a fresh copy, so an earlier change cannot be the reason a later case
        // fails to match.
        OcclusionView w = v;
        float p[3] = {1, 2, 3};
        if (c.element < 0)
            p[0] = c.value;
        else
            w.rowMajor[c.element] = c.value;
        EXPECT_EQ(w.MatchesLastFrame(p, 42), c.reuses) << c.element << " " << c.value;
    }
    OcclusionView nan = v;
    nan.rowMajor[7] = nan.lastMatrix[7] = NAN;  // NaN against itself still differs
    EXPECT_FALSE(nan.MatchesLastFrame(pos, 42));
    // Everything else still matches here, so the flag alone must prevent reuse.
    v.recordValid = 0;
    EXPECT_FALSE(v.MatchesLastFrame(pos, 42));
}

TEST_F(Driver, IdenticalFramesReuseTheRasterAndChangesScheduleItAgain) {
    const OcclusionCamera base = Camera();
    ASSERT_EQ(Frame(base), 1u);
    OcclusionView& v = View0();
    EXPECT_EQ(v.reused, 0);
    ASSERT_EQ(v.candidates.size(), 3u);
    ASSERT_EQ(Frame(base), 1u);
    EXPECT_EQ(v.reused, 1);

    // A reused frame keeps the pyramid levels and the statistics; a full one rebuilds and
    // clears them. The marks below tell which of the two ran.
    auto mark = [&] {
        // Neither value is one a full frame leaves behind: it clears the depth to 1.0 and the
        // pixel count to 0. If a reused frame rebuilt the levels from this 0.25, pyramidStorage[0]
        // would no longer be 1.0.
        std::fill(v.depth.begin(), v.depth.end(), 0.25f);  // the levels stay at 1.0 unless rebuilt
        v.rasterPixels[0] = 77;
    };
    auto reusedLastFrame = [&]() -> bool {
        const bool kept = v.pyramidStorage[0] == 1.0f && v.rasterPixels[0] == 77;
        const bool rebuilt = v.pyramidStorage[0] == 1.0f && v.rasterPixels[0] == 0 && v.depth[0] == 1.0f;
        // Anything between the two outcomes fails, such as cleared statistics with the old depth.
        // The view's own reused flag is then checked against what the marks show.
        EXPECT_TRUE(kept || rebuilt);
        EXPECT_EQ(v.reused, kept ? 1 : 0);
        return kept;
    };
    mark();
    ASSERT_EQ(Frame(base), 1u);
    EXPECT_TRUE(reusedLastFrame());

    // apply gets a copy of the base camera and may also write to the store. Camera changes last
    // for one case, while row changes stay in the store for the cases that follow.
    struct Change {
        const char* what;
        std::function<void(OcclusionCamera&)> apply;
        bool reuses;
    };
    const std::vector<Change> changes = {
        {"one ulp in a matrix element", [](OcclusionCamera& c) { c.matrix[0] = std::nextafter(c.matrix[0], 10.0f); },
         false},
        {"-0.0 for +0.0", [](OcclusionCamera& c) { c.matrix[1] = -0.0f; }, true},
        {"camera moved", [](OcclusionCamera& c) { c.position[1] = 1e-6f; }, false},
        {"NaN camera position", [](OcclusionCamera& c) { c.position[2] = NAN; }, false},
        {"new requested size", [](OcclusionCamera& c) { c.requestedWidth = 320, c.requestedHeight = 180; }, false},
        {"same rows written again", [&](OcclusionCamera&) { Refill(rows); }, true},
        {"candidate added",
         [&](OcclusionCamera&) {
             const float pos[3] = {0, 1, 40};
             AddRows("Renderable", {{9, mesh, {0, 1, 40}, kExplicit, 1, -1, 0xFFFFFFFFu, SlotFor(9, pos, 1)}});
         },
         false},
        {"candidate removed", [&](OcclusionCamera&) { Refill({rows[0], rows[2]}); }, false},
        {"world matrix changed",
         [&](OcclusionCamera&) {
             Refill(rows);
             // The instance record keeps its translation in the last four elements, unlike a
             // candidate's world matrix, which has it at the end of each row.
             const Rendering::GpuInstance record{
                 {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, rows[1].pos[0] + 0.001f, 0, rows[1].pos[2], 1}, 2};
             Rendering::GpuInstanceTable::WriteSlot(rows[1].slot, &record);
         },
         false},
    };
    for (const Change& c : changes) {
        // Settle on the base camera (and the rows as they stand), then apply the change.
        Frame(base);
        // The frame above made the base camera the record, so the change is compared with a known
        // state and not with what the previous case left.
        OcclusionCamera cam = base;
        c.apply(cam);
        mark();
        ASSERT_EQ(Frame(cam), 1u) << c.what;
        EXPECT_EQ(reusedLastFrame(), c.reuses) << c.what;
        // The changed state is now the record: the same frame again reuses, unless the
        // change was a NaN, which never does.
        mark();
        Frame(cam);
        EXPECT_EQ(reusedLastFrame(), !std::isnan(cam.position[2])) << c.what << " (repeated)";
    }
}

TEST_F(Driver, AccessorsOnlyAfterTheWait) {
    const OcclusionCamera c = Camera();
    ASSERT_EQ(OcclusionCuller::RunFrame(&c, 1), 1u);
    EXPECT_EQ(OcclusionCuller::GetTestContext(0), nullptr);  // not waited for
    // A nonzero start value shows that a failed lookup writes 0 to the count and does not leave it
    // untouched.
    uint64_t n = 9;
    EXPECT_EQ(OcclusionCuller::FindOccludeeBoxes(0, "Boxes", &n), nullptr);
    EXPECT_EQ(n, 0u);
    OcclusionCuller::WaitAndPublish();
    const OcclusionTestContext* ctx = OcclusionCuller::GetTestContext(0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->pyramid, &View0().pyramid);
    EXPECT_EQ(ctx->nearThreshold, 2.0f);
    EXPECT_EQ(ctx->fastDepth, 1);
    EXPECT_EQ(OcclusionCuller::GetTestContext(1), nullptr);  // at the active count
    // A box behind the strips is not hidden: nothing is rasterised in this build.
    const float mn[3] = {-1, -1, 80}, mx[3] = {1, 1, 82};
    EXPECT_FALSE(OcclusionTestContext::IsHidden(*ctx, OcclusionTestContext::ProjectAabb(*ctx, mn, mx)));
    ASSERT_EQ(OcclusionCuller::RunFrame(&c, 1), 1u);
    // The result of the previous frame must not be readable while the new one may still be writing
    // to the same view.
    EXPECT_EQ(OcclusionCuller::GetTestContext(0), nullptr);  // a new frame until its wait
    // Leaves no frame in flight when the fixture is torn down.
    OcclusionCuller::WaitAndPublish();
}

TEST_F(Driver, TheRenderersNamesReachTheSameState) {
    EXPECT_TRUE(OcclusionCuller::IsEnabled());
    SetOcclusionSwitchForTesting(0);
    EXPECT_FALSE(OcclusionCuller::IsEnabled());
    SetOcclusionSwitchForTesting(1);
    RenderTableRegistry::Entries().push_back({"Boxes", {0, 0, 20, 1, 1, 21}, 1, 1, 1});
    const OcclusionCamera c = Camera();
    ASSERT_EQ(OcclusionCuller::RunFrame(&c, 1), 1u);
    EXPECT_EQ(OcclusionCuller::CameraResult(0), nullptr);
    // This call is the wait under another name: after it the frame counts as waited for and the
    // results can be read.
    OcclusionCuller::RasterOccluders();
    EXPECT_EQ(OcclusionCuller::Instance().Waited(), 1);
    EXPECT_EQ(OcclusionCuller::CameraResult(0), OcclusionCuller::GetTestContext(0));
    // Needed beside the equality above, which two null pointers would also pass.
    EXPECT_NE(OcclusionCuller::CameraResult(0), nullptr);
    uint64_t a = 0, b = 0;
    EXPECT_EQ(OcclusionCuller::TableData(0, "Boxes", &a), OcclusionCuller::FindOccludeeBoxes(0, "Boxes", &b));
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 1u);
    OcclusionCuller::LogContentProfile(1);
    EXPECT_EQ(OcclusionCuller::ContentProfileFlag(), 1);
    OcclusionCuller::ResetContentProfile();
    EXPECT_EQ(OcclusionCuller::ContentProfileFlag(), 0);
}

TEST_F(Driver, OccludeeBoxSetsByNameAndSize) {
    auto& entries = RenderTableRegistry::Entries();
    std::vector<float> small = {-1, -1, 30, 1, 1, 31}, big = {-2, -2, 40, 2, 2, 41, 0, 0, 5, 1, 1, 6};
    uint32_t nan = 0x7FC00005u;
    // The NaN is written as bits to keep its exact pattern. It also makes a float comparison of
    // the result useless, since NaN is not equal to itself, so memcmp is used below.
    std::memcpy(&big[6], &nan, 4);
    entries.push_back({"Small", small, 1, 10, 1});
    entries.push_back({"Boxes", big, 2, 50, 1});
    entries.push_back({"Unusable", big, 2, 900, 0});
    entries.push_back({"Empty", {}, 0, 1000, 1});
    entries.push_back({"Later", small, 1, 50, 1});  // a tie: the first met wins
    ASSERT_EQ(Frame(Camera()), 1u);
    uint64_t n = 0;
    // One set is chosen for the frame, the largest that can be used. 900 is marked unusable and
    // 1000 has no boxes, which leaves two sets at 50, of which the earlier is taken.
    const float* hidden = OcclusionCuller::FindOccludeeBoxes(0, "Boxes", &n);
    ASSERT_NE(hidden, nullptr);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(std::memcmp(hidden, big.data(), 12 * sizeof(float)), 0);  // nothing hidden: copied bit for bit
    EXPECT_EQ(View0().hiddenCount, 0u);
    EXPECT_EQ(View0().results, (std::vector<uint8_t>{1, 0}));  // the second box crosses the near threshold
    // The name must match exactly: a prefix, a longer name and different case all fail. So do the
    // names of sets that exist but were not chosen.
    for (const char* other : {"Boxe", "Boxes2", "boxes", "Small", "Later", "Unusable", ""}) {
        n = 7;
        EXPECT_EQ(OcclusionCuller::FindOccludeeBoxes(0, other, &n), nullptr) << other;
        EXPECT_EQ(n, 0u) << other;
    }
    EXPECT_EQ(OcclusionCuller::FindOccludeeBoxes(1, "Boxes", &n), nullptr);
    entries.clear();
    ASSERT_EQ(Frame(Camera()), 1u);
    EXPECT_EQ(OcclusionCuller::FindOccludeeBoxes(0, "Boxes", &n), nullptr);  // no occludees this frame
    EXPECT_EQ(View0().occludeeCount, 0u);
}

// FNV-1a 64 over the documented byte stream, written out byte by byte.
uint64_t ReferenceHash(const std::vector<OccluderCandidate>& list) {
    std::vector<uint8_t> bytes;
    // Every number goes in as eight bytes, lowest first, even the 32-bit ones: 0x0102 becomes 02
    // 01 and six zeros. A candidate therefore adds 104 bytes, and a list of two hashes 8 + 208 =
    // 216.
    auto put = [&](uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    };
    put(list.size());
    for (const OccluderCandidate& c : list) {
        put(c.entityId);
        put(c.triangleCount);
        const auto* w = reinterpret_cast<const uint8_t*>(c.world);
        bytes.insert(bytes.end(), w, w + 64);
        put(c.vertexCount);
        put(c.sourceIndexCount);
        // The address is hashed, not the vertices behind it, so editing vertex data in place does
        // not change the hash.
        put(reinterpret_cast<uintptr_t>(c.x));
    }
    uint64_t h = 0x14650fb0739d0383ull;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

TEST_F(Driver, CandidateListHashMatchesAnIndependentFnv) {
    std::mt19937_64 rng(9);
    std::set<uint64_t> seen;
    for (int round = 0; round < 200; ++round) {
        std::vector<OccluderCandidate> list(rng() % 20);
        for (OccluderCandidate& c : list) {
            c = OccluderCandidate{};
            c.entityId = rng();
            c.triangleCount = uint32_t(rng());
            for (float& f : c.world) f = float(int64_t(rng() % 2001) - 1000) / 7.0f;
            c.vertexCount = uint32_t(rng());
            c.sourceIndexCount = uint32_t(rng());
            // Clearing the low two bits keeps the made-up address aligned for a float. It must
            // never be dereferenced.
            c.x = reinterpret_cast<const float*>(uintptr_t(rng() & ~uint64_t(3)));
            c.score = float(rng() % 100);  // not part of the hash
        }
        const uint64_t h = CandidateListHash(list.data(), list.size());
        EXPECT_EQ(h, ReferenceHash(list));
        seen.insert(h);
        if (!list.empty()) {
            list[0].score += 1;
            EXPECT_EQ(CandidateListHash(list.data(), list.size()), h);
            // The smallest possible step in one matrix element has to change the hash, while the
            // whole unit added to the score above must not.
            list[0].world[5] = std::nextafter(list[0].world[5], 1e9f);
            EXPECT_NE(CandidateListHash(list.data(), list.size()), h);
        }
    }
    // The bound is well below 200 because empty lists all share one hash, and about one round in
    // twenty has an empty list.
    EXPECT_GT(seen.size(), 150u);
    // With no entries only the count is hashed, so the null pointer is never read.
    EXPECT_EQ(CandidateListHash(nullptr, 0), ReferenceHash({}));
}

TEST_F(Driver, EveryCameraSetKeepsItsOwnView) {
    std::vector<OcclusionCamera> cams(3, Camera());
    cams[1].handles[0] = 101;
    cams[2].handles[0] = 202;
    cams[2].requestedWidth = 64;
    cams[2].requestedHeight = 32;
    ASSERT_EQ(Frame(cams), 3u);
    OcclusionCuller& culler = OcclusionCuller::Instance();
    ASSERT_GE(culler.ViewCount(), 3u);
    // The pointers are kept to show that the next frame finds the same views again. Reuse depends
    // on this, because each view holds the record of its own last frame.
    OcclusionView* views[3] = {culler.View(0), culler.View(1), culler.View(2)};
    for (OcclusionView* v : views) EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % 64, 0u);
    EXPECT_EQ(std::set<OcclusionView*>(views, views + 3).size(), 3u);
    EXPECT_EQ(views[1]->handles[0], 101u);
    EXPECT_EQ(views[2]->width, 64u);
    EXPECT_EQ(views[2]->height, 32u);
    EXPECT_EQ(views[0]->width, 256u);
    ASSERT_EQ(Frame(cams), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(culler.View(uint32_t(i)), views[i]);
        EXPECT_EQ(views[i]->reused, 1) << i;
        EXPECT_NE(OcclusionCuller::GetTestContext(uint32_t(i)), nullptr);
    }
    // One camera: the other views stay as they were and are not handed out.
    ASSERT_EQ(Frame(cams[0]), 1u);
    EXPECT_EQ(culler.ActiveCount(), 1u);
    EXPECT_EQ(views[2]->handles[0], 202u);
    // The old view still says it is ready. What stops the lookup is the index lying beyond this
    // frame's active count, so a reader must go through the accessor and not the view's flag.
    EXPECT_EQ(views[2]->contextReady, 1);
    EXPECT_EQ(OcclusionCuller::GetTestContext(2), nullptr);
}

TEST_F(Driver, NoCandidateSkipsTheCameraSet) {
    Refill({});
    EXPECT_EQ(Frame(Camera()), 0u);
    // The camera set still counts as active although nothing was scheduled for it, so the active
    // count and RunFrame's result can differ.
    EXPECT_EQ(OcclusionCuller::Instance().ActiveCount(), 1u);
    EXPECT_EQ(View0().scheduled, 0);
    EXPECT_EQ(OcclusionCuller::GetTestContext(0), nullptr);
}

TEST_F(Driver, RunsWithoutWorkers) {
    JobScheduler::Shutdown();  // submissions now run at once on this thread
    const OcclusionCamera c = Camera();
    ASSERT_EQ(OcclusionCuller::RunFrame(&c, 1), 1u);
    // These checks come before the wait on purpose: with no workers the whole chain of jobs has to
    // finish inside RunFrame, and a job that waited for a later submission would hang.
    EXPECT_NE(View0().finishDuration, 0u);  // the finish job already ran
    EXPECT_EQ(View0().contextReady, 1);
    OcclusionCuller::WaitAndPublish();
    EXPECT_NE(OcclusionCuller::GetTestContext(0), nullptr);
    ASSERT_EQ(OcclusionCuller::RunFrame(&c, 1), 1u);
    EXPECT_EQ(View0().reused, 1);
    OcclusionCuller::WaitAndPublish();
    // Starts the workers again for the tests that follow, since the scheduler is shared by the
    // whole process.
    JobScheduler::Init(4);
}

}  // namespace
