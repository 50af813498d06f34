// The TRS staging ring behind its test-only setting, 4 job workers: its size and line, the
// direct first frame and the one-frame delay after it, slots still pending on the GPU, the
// setting off and the VR mode, and a release between fill and flush.
#include "GpuWmsTestSupport.h"

#include "Host/EngineServices.h"
#include "Rendering/RenderPath/RenderServices.h"
#include "graphics/TextureRoute.h"

using namespace QvWmsTest;

namespace {

int RingLines() {
    int n = 0;
    for (const std::string& m : QvTest::LogMessages())
        if (m.find("] [#315] ") != std::string::npos) ++n;
    return n;
}

class GpuWmsStaging : public WmsFixture {
protected:
    void TearDown() override {
        Graphics::Detail::SetRenderModeForTesting(RenderMode::Editor);
        WmsFixture::TearDown();
    }
    std::vector<float> GpuPosX(uint32_t n) { return Cast<float>(ColumnBytes(0, uint64_t(n) * 4)); }
    // One engine frame: the host's wait for the last fill, then the world-matrix compose.
    bool Frame() {
        Wms::WaitStagingFill();
        return Wms::TryCompose(Input());
    }
    void Change(uint32_t first, uint32_t end, uint32_t seed) {
        for (uint32_t r = first; r < end; ++r) WriteRow(r, seed);
    }
    std::vector<float> PosX() {
        const float* p = static_cast<const float*>(Column("pos_0"));
        return std::vector<float>(p, p + rows);
    }
};

TEST_F(GpuWmsStaging, DataReachesTheGpuOneFrameLaterAfterADirectFirstFrame) {
    ASSERT_GE(JobScheduler::WorkerCount(), 1u);
    Wms::Detail::SetPipelinedUploadForTesting(true);
    MakeRows(5000, 61);
    Git::EnsureDynamic(5000);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(Wms::Detail::Ring().capacity, 8192u);
    EXPECT_EQ(Wms::Detail::Ring().offsets[11], 8192u * 30);
    EXPECT_EQ(QvTest::LogCount("[INFO] [#315] TRS staging ring: 3 x 0 MB (8192 rows)"), 1);
    EXPECT_EQ(Wms::Detail::Statistics().directRingWrites, 1u);
    EXPECT_TRUE(Wms::Detail::Ring().primed);
    const std::vector<float> frame1 = PosX();
    EXPECT_EQ(GpuPosX(5000), frame1);

    Change(0, 100, 62);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(Wms::Detail::Statistics().ringFills, 1u);
    EXPECT_EQ(DirtyCount("pos_0"), 0u);
    Wms::WaitStagingFill();
    const std::vector<float> frame2 = PosX();
    EXPECT_EQ(GpuPosX(5000), frame1);  // still the first frame's rows on the GPU

    Change(200, 300, 63);
    ASSERT_TRUE(Frame());
    Wms::WaitStagingFill();
    EXPECT_EQ(GpuPosX(5000), frame2);  // the second frame's rows, not yet the third's
    EXPECT_EQ(Wms::Detail::Statistics().ringFills, 2u);

    ASSERT_TRUE(Frame());  // nothing changed: the third frame's rows arrive
    EXPECT_EQ(GpuPosX(5000), PosX());
    EXPECT_EQ(RingLines(), 1);
}

TEST_F(GpuWmsStaging, AllSlotsPendingOnTheGpuWritesDirectly) {
    Wms::Detail::SetPipelinedUploadForTesting(true);
    Wms::Detail::HoldRingFenceForTesting(true);
    Wms::Detail::SetScatterAllowedForTesting(false);  // one changed row a frame goes by the ring
    MakeRows(3000, 71);
    Git::EnsureDynamic(3000);
    // Frame 1 direct; frames 2 to 4 fill the three slots; frame 5 finds none free.
    for (int frame = 1; frame <= 5; ++frame) {
        SCOPED_TRACE(frame);
        Change(uint32_t(frame) * 10, uint32_t(frame) * 10 + 1, 72 + uint32_t(frame));
        ASSERT_TRUE(Frame());
        const uint32_t fills = frame == 1 ? 0 : frame <= 4 ? uint32_t(frame - 1) : 3;
        EXPECT_EQ(Wms::Detail::Statistics().ringFills, fills);
        EXPECT_EQ(Wms::Detail::Statistics().directRingWrites, frame == 5 ? 2u : 1u);
    }
    Wms::WaitStagingFill();
    EXPECT_EQ(GpuPosX(3000), PosX());  // the fifth frame wrote everything it had directly
    Wms::Detail::HoldRingFenceForTesting(false);
}

TEST_F(GpuWmsStaging, OffOrInVrTheRingIsNeverMade) {
    struct Case {
        const char* name;
        bool setting;
        RenderMode mode;
    };
    for (const Case c : {Case{"setting off", false, RenderMode::Editor}, Case{"VR", true, RenderMode::VR}}) {
        SCOPED_TRACE(c.name);
        Fresh();
        Wms::Detail::SetPipelinedUploadForTesting(c.setting);
        Graphics::Detail::SetRenderModeForTesting(c.mode);
        MakeRows(2000, 81);
        Git::EnsureDynamic(2000);
        for (int frame = 0; frame < 3; ++frame) {
            Change(uint32_t(frame) * 100, uint32_t(frame) * 100 + 50, 82 + uint32_t(frame));
            ASSERT_TRUE(Frame());
            EXPECT_EQ(GpuPosX(2000), PosX());  // direct: no delay
        }
        EXPECT_EQ(Wms::Detail::Ring().capacity, 0u);
        EXPECT_FALSE(Wms::Detail::Ring().fence);
        EXPECT_EQ(Wms::Detail::Statistics().ringFills, 0u);
        EXPECT_EQ(RingLines(), 0);
        JobScheduler::Init(4);
    }
}

TEST_F(GpuWmsStaging, AReleaseBetweenFillAndFlushKeepsTheRows) {
    Wms::Detail::SetPipelinedUploadForTesting(true);
    MakeRows(2000, 91);
    Git::EnsureDynamic(2000);
    ASSERT_TRUE(Frame());
    Change(0, 2000, 92);
    ASSERT_TRUE(Frame());
    ASSERT_EQ(Wms::Detail::Ring().inFlightSlot, 0);
    EXPECT_EQ(DirtyCount("pos_0"), 0u);  // the bits went with the fill
    Wms::ReleaseStagingRing(Wms::Detail::Ring());
    EXPECT_EQ(Wms::Detail::Ring().capacity, 0u);
    EXPECT_EQ(GpuPosX(2000), PosX());
    EXPECT_EQ(QvTest::LogCount("[ERROR] [#315] staging ring released with an unflushed slot -- rows will read stale "
                               "until they next go dirty."),
              0);
}

}  // namespace

namespace {

// The render services give the host's scene-rendering step to the store: it ends the last
// frame's fill job, so the host's frame does not log the step as missing.
TEST_F(GpuWmsStaging, TheHostFrameStepEndsTheFill) {
    const EngineServices saved = Services();
    Rendering::InstallRenderServices();
    ASSERT_TRUE(Services().sceneRenderingFrameStep);
    Wms::Detail::SetPipelinedUploadForTesting(true);
    MakeRows(3000, 95);
    Git::EnsureDynamic(3000);
    ASSERT_TRUE(Wms::TryCompose(Input()));
    Change(0, 3000, 96);
    ASSERT_TRUE(Wms::TryCompose(Input()));
    ASSERT_TRUE(Wms::Detail::Ring().fill);
    Services().sceneRenderingFrameStep();
    EXPECT_FALSE(Wms::Detail::Ring().fill);
    MutableEngineServices() = saved;
}

}  // namespace
