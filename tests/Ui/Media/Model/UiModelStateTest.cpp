// The UI model system over generated model files and the manifest's UI tables: shared
// loads, visibility, target sizes, clip playback, orbit input, trim, refusals, failure
// lines and the dirty-tracked columns. The GPU hooks are recording stubs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Host/EngineServices.h"
#include "Host/ScreenPixels.h"
#include "Host/ThreadFlags.h"
#include "Jobs/JobScheduler.h"
#include "ModelFiles.h"
#include "Support/EngineTestSupport.h"
#include "Support/WorkerHolds.h"
#include "Ui/Input/UiInputRows.h"
#include "Ui/Media/Model/UiModelState.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using uirowstest::AppendRows;
using uirowstest::NewEntities;

namespace {

struct HookLog {
    uint32_t uploads = 0, releasedModels = 0, nextTarget = 500;
    std::vector<std::pair<uint32_t, uint32_t>> targets;  // created sizes
    std::vector<uint32_t> releasedTargets;
    bool refuseUpload = false;
    uint64_t trimBytes = 0;
};
HookLog g_hooks;
std::atomic<uint32_t> g_redrawBits{0};

uint64_t Upload(UiModelData*, uint64_t& bytes) {
    ++g_hooks.uploads;
    if (g_hooks.refuseUpload) return 0;
    bytes = 4096;
    return 0x1000 + g_hooks.uploads;
}
void ReleaseModel(uint64_t) { ++g_hooks.releasedModels; }
uint32_t CreateTarget(uint32_t w, uint32_t h, uint64_t& handle) {
    g_hooks.targets.push_back({w, h});
    handle = 0x9000 + g_hooks.nextTarget;
    return g_hooks.nextTarget++;
}
void ReleaseTarget(uint32_t id, uint64_t handle) {
    EXPECT_EQ(handle, 0x9000u + id) << "the handle travels with its id";
    g_hooks.releasedTargets.push_back(id);
}
uint64_t TrimGpu() { return g_hooks.trimBytes; }
void NoteRedraw(uint32_t bits) { g_redrawBits.fetch_or(bits); }

UiModelGpuHooks Stubs() {
    UiModelGpuHooks h;
    h.UploadModel = &Upload;
    h.ReleaseModel = &ReleaseModel;
    h.CreateTarget = &CreateTarget;
    h.ReleaseTarget = &ReleaseTarget;
    h.TrimGpu = &TrimGpu;
    return h;
}

UiModelState& State() { return UiModelState::Instance(); }

std::vector<std::string> ModelLines() {
    std::vector<std::string> out;
    for (const std::string& m : QvTest::LogMessages())
        if (m.rfind("[WARN] [UiModel] ", 0) == 0) out.push_back(m.substr(7));
    return out;
}

class UiModels : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        UiTablesTest::SetUp();
        ClaimMainThread();
        JobScheduler::Init(2);
        JobScheduler::SetRedrawRequestHook(&NoteRedraw);
        SetScreenPixelSize(1920, 1080);
        g_hooks = HookLog{};
        State().ReleaseAll();
        State().Configure(Stubs());
        char pattern[] = "/tmp/qv-uimodels-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        logBase_ = ModelLines().size();
        loadsBase_ = State().LoadsStarted();
        canvas_ = NewEntities(1)[0];
        AppendRows("UiCanvas", {canvas_});
        const uint8_t screen = 0;
        const uint16_t height = 1080;
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kCanvas, canvas_, "ui_space", &screen, 1));
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kCanvas, canvas_, "ui_ch", &height, 2));
        cube_ = Write("cube.glb", GltfTest::CubeGlb());
        GltfTest::CubeOptions clip;
        clip.ClipSeconds = 2;
        clipCube_ = Write("clip.glb", GltfTest::CubeGlb(clip));
    }
    void TearDown() override {
        State().ReleaseAll();
        State().Configure(UiModelGpuHooks{});
        JobScheduler::SetRedrawRequestHook(nullptr);
        JobScheduler::Shutdown();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    uint64_t Element(float dw, float dh, const std::string& src, uint8_t stage = 0) {
        const uint64_t e = NewEntities(1)[0];
        AppendRows("UiElement", {e});
        AppendRows("UiModel", {e});
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_canvas", &canvas_, 8));
        Size(e, dw, dh);
        const float one = 1;
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kModel, e, "ui_mdl_zoom", &one, 4));
        EXPECT_TRUE(UiStore::WriteCellDirty(UiTables::kModel, e, "ui_mdl_stage", &stage, 1));
        State().SetSource(e, src);
        return e;
    }
    void Size(uint64_t e, float dw, float dh) {
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dw", &dw, 4));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dh", &dh, 4));
    }
    template <typename T> T Model(uint64_t e, const char* column) {
        T v{};
        EXPECT_TRUE(UiStore::ReadCell(UiTables::kModel, e, column, &v, sizeof(T))) << column;
        return v;
    }
    template <typename T> void SetModel(uint64_t e, const char* column, T v) {
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kModel, e, column, &v, sizeof(T))) << column;
    }
    uint8_t Status(uint64_t e) { return Model<uint8_t>(e, "ui_mdl_st"); }
    uint32_t Sprite(uint64_t e) {
        uint32_t s = 0xFFFFFFFF;
        EXPECT_TRUE(UiStore::ReadCell(UiTables::kElement, e, "ui_sprite", &s, 4));
        return s;
    }
    bool TickUntil(const std::function<bool()>& done, float dt = 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            State().Update(dt);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    bool Ready(uint64_t e) { return TickUntil([&] { return Status(e) == 1; }); }
    bool Settled(uint64_t e) { return TickUntil([&] { return Status(e) != 0; }); }
    std::vector<std::string> NewLines() {
        std::vector<std::string> all = ModelLines();
        return std::vector<std::string>(all.begin() + std::min(all.size(), logBase_), all.end());
    }
    uint32_t Loads() const { return State().LoadsStarted() - loadsBase_; }
    void Remove(uint64_t e) {
        ASSERT_TRUE(UiStore::RemoveComponentRow(UiTables::kModel, e));
        State().ForgetElement(e);
    }

    std::string dir_, cube_, clipCube_;
    size_t logBase_ = 0;
    uint32_t loadsBase_ = 0;
    uint64_t canvas_ = 0;
};

TEST_F(UiModels, EmptySourceFailsAndSaysTheElementNamesNoSrc) {
    const uint64_t e = Element(100, 100, "");
    State().Update(0);
    EXPECT_EQ(Status(e), 2);
    EXPECT_EQ(Sprite(e), 0u);
    UiModelDescription d;
    ASSERT_TRUE(State().DescribeElement(e, d));
    EXPECT_EQ(d.State, 2);
    EXPECT_EQ(d.Message, "the element names no src");
    EXPECT_FALSE(State().DescribeElement(e + 1000, d)) << "no element record";
    EXPECT_EQ(Loads(), 0u);
    EXPECT_TRUE(NewLines().empty()) << "no source is not a load failure";
}

TEST_F(UiModels, SourcesThatAreNotAbsoluteFilesFailWithTheirMessagesOnce) {
    EXPECT_EQ(UiModelState::ValidateSource(""), "src= is empty");
    const struct {
        std::string path, message;
    } cases[] = {
        {"models/a.glb", "src='models/a.glb' is not an absolute path"},
        {"C:/models/a.glb", "src='C:/models/a.glb' is not an absolute path"},
        {"C:a.glb", "src='C:a.glb' is not an absolute path"},
        {"/models/a.glb", "no file at '/models/a.glb'"},  // absolute, but nothing there
        {dir_, "no file at '" + dir_ + "'"},
        {cube_, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(UiModelState::ValidateSource(c.path), c.message) << c.path;

    const uint64_t relative = Element(50, 50, "models/a.glb");
    const uint64_t directory = Element(50, 50, dir_);
    ASSERT_TRUE(Settled(relative) && Settled(directory));
    EXPECT_EQ(Status(relative), 2);
    EXPECT_EQ(Status(directory), 2);
    for (int i = 0; i < 20; ++i) State().Update(0);  // not retried
    EXPECT_EQ(Loads(), 2u);
    std::vector<std::string> lines = NewLines();
    std::sort(lines.begin(), lines.end());
    const std::vector<std::string> want = {
        "[UiModel] '" + dir_ + "' draws nothing: no file at '" + dir_ + "'",
        "[UiModel] 'models/a.glb' draws nothing: src='models/a.glb' is not an absolute path",
    };
    EXPECT_EQ(lines, want);
    UiModelDescription d;
    ASSERT_TRUE(State().DescribeElement(directory, d));
    EXPECT_EQ(d.Message, "no file at '" + dir_ + "'");
    EXPECT_EQ(Sprite(relative), 0u);
    EXPECT_TRUE(g_hooks.targets.empty());
}

TEST_F(UiModels, TwoElementsShareOneLoadAndTheLastOneFreesIt) {
    const uint64_t a = Element(100, 80, cube_), b = Element(60, 60, cube_);
    ASSERT_TRUE(Ready(a));
    ASSERT_TRUE(TickUntil([&] { return Status(b) == 1; }));
    EXPECT_EQ(Loads(), 1u);
    EXPECT_EQ(g_hooks.uploads, 1u);
    UiModelDescription d;
    ASSERT_TRUE(State().DescribeElement(a, d));
    EXPECT_EQ(d.Users, 2u);
    EXPECT_EQ(d.Vertices, 24u);
    EXPECT_EQ(d.Triangles, 12u);
    EXPECT_EQ(d.GpuBytes, 4096u);
    EXPECT_EQ(d.CpuBytes, 24u * 32 + 36 * 2) << "32 bytes a vertex, 16-bit indices";
    EXPECT_EQ(d.TargetWidth, 100u);
    EXPECT_EQ(d.TargetHeight, 80u);
    EXPECT_NE(Sprite(a), 0u);
    EXPECT_NE(Sprite(a), Sprite(b)) << "every element has its own target";

    Remove(a);
    State().Update(0);
    EXPECT_EQ(g_hooks.releasedModels, 0u) << "b still uses the model";
    EXPECT_EQ(Status(b), 1);
    ASSERT_TRUE(State().DescribeElement(b, d));
    EXPECT_EQ(d.Users, 1u);
    Remove(b);
    State().Update(0);
    EXPECT_EQ(g_hooks.releasedModels, 1u);
    EXPECT_EQ(g_hooks.releasedTargets.size(), 2u);
    EXPECT_FALSE(State().DescribeElement(b, d));
}

TEST_F(UiModels, HiddenOrZeroSizeElementsLoadNothingUntilVisible) {
    const uint64_t zero = Element(0, 40, cube_);
    const uint64_t hidden = Element(40, 40, clipCube_);
    const struct {
        const char* column;
        uint32_t width;
        uint32_t value;
    } hiders[] = {{"ui_state", 1, 0x10}, {"ui_state", 1, 0x80}, {"ui_flags", 2, 0x01}, {"ui_flags", 2, 0x80}};
    for (const auto& h : hiders) {
        SCOPED_TRACE(std::string(h.column) + " " + std::to_string(h.value));
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kElement, hidden, h.column, &h.value, h.width));
        for (int i = 0; i < 10; ++i) State().Update(0);
        EXPECT_EQ(Status(zero), 0);
        EXPECT_EQ(Status(hidden), 0);
        EXPECT_EQ(Loads(), 0u);
        EXPECT_EQ(State().PendingCount(), 0u) << "queued but unwanted sources are not pending work";
        const uint32_t clear = 0;
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kElement, hidden, h.column, &clear, h.width));
    }
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kElement, hidden, hiders[0].column, &hiders[0].value, 1));
    Size(zero, 40, 40);
    ASSERT_TRUE(Ready(zero));
    EXPECT_EQ(Loads(), 1u) << "only the element that became visible";
    EXPECT_EQ(Status(hidden), 0);
}

TEST_F(UiModels, TargetsFollowThePixelSizeCappedAt2048) {
    const uint64_t wide = Element(3000, 1000, cube_);
    ASSERT_TRUE(Ready(wide));
    ASSERT_FALSE(g_hooks.targets.empty());
    EXPECT_EQ(g_hooks.targets.back(), std::make_pair(2048u, 683u));
    EXPECT_EQ(Model<uint16_t>(wide, "ui_mdl_rw"), 2048);
    EXPECT_EQ(Model<uint16_t>(wide, "ui_mdl_rh"), 683);
    EXPECT_EQ(Sprite(wide), State().TargetId(wide));
    // The screen scale: a 540-unit canvas on a 1080-pixel screen doubles the pixels.
    const uint16_t half = 540;
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kCanvas, canvas_, "ui_ch", &half, 2));
    Size(wide, 100.4f, 50);
    State().Update(0);
    EXPECT_EQ(g_hooks.targets.back(), std::make_pair(201u, 100u));
    EXPECT_EQ(g_hooks.releasedTargets.size(), 1u) << "the old target went first";
}

TEST_F(UiModels, ClipsStopAtTheirEndOrLoop) {
    for (const uint8_t flags : {uint8_t(0), uint8_t(2)}) {
        SCOPED_TRACE(int(flags));
        const uint64_t e = Element(64, 64, clipCube_);
        EXPECT_TRUE(UiStore::WriteCellDirty(UiTables::kModel, e, "ui_mdl_flags", &flags, 1));
        ASSERT_TRUE(Ready(e));
        EXPECT_FLOAT_EQ(Model<float>(e, "ui_mdl_dur"), 2.0f);
        SetModel<uint8_t>(e, "ui_mdl_play", 1);
        SetModel<float>(e, "ui_mdl_time", 1.9f);
        g_redrawBits = 0;
        State().Update(0.05f);
        EXPECT_FLOAT_EQ(Model<float>(e, "ui_mdl_time"), 1.95f);
        EXPECT_NE(g_redrawBits.load() & 16u, 0u) << "a playing clip asks for frames";
        SetModel<float>(e, "ui_mdl_time", 1.9f);
        g_redrawBits = 0;
        State().Update(0.2f);
        if (flags == 0) {
            EXPECT_FLOAT_EQ(Model<float>(e, "ui_mdl_time"), 2.0f);
            EXPECT_EQ(Model<uint8_t>(e, "ui_mdl_play"), 0);
            EXPECT_EQ(g_redrawBits.load() & 16u, 0u);
        } else {
            EXPECT_NEAR(Model<float>(e, "ui_mdl_time"), 0.1f, 1e-5);
            EXPECT_EQ(Model<uint8_t>(e, "ui_mdl_play"), 1);
            EXPECT_NE(g_redrawBits.load() & 16u, 0u);
        }
        Remove(e);
        State().Update(0);
    }
}

TEST_F(UiModels, DrawRecordsAppearOnlyWhenTheCacheKeyChanges) {
    const uint64_t e = Element(64, 48, clipCube_);
    ASSERT_TRUE(Ready(e));
    UiModelDrawList list = State().DrawList();
    ASSERT_EQ(list.Count, 1u);
    EXPECT_EQ(list.Records[0].Entity, e);
    EXPECT_EQ(list.Records[0].TargetWidth, 64u);
    EXPECT_EQ(list.Records[0].TargetHeight, 48u);
    ASSERT_NE(list.Records[0].Items, nullptr);
    EXPECT_EQ(list.Records[0].Items->TriangleCount, 12u);
    const float distance = list.Records[0].Camera->Distance;
    EXPECT_EQ(State().DrawList().Count, 1u) << "the same list until the frame ends";
    State().EndFrame();
    State().Update(0.1f);
    EXPECT_EQ(State().DrawList().Count, 0u) << "nothing changed";
    SetModel<float>(e, "ui_mdl_zoom", 2.0f);
    State().Update(0);
    list = State().DrawList();
    ASSERT_EQ(list.Count, 1u);
    EXPECT_NEAR(list.Records[0].Camera->Distance, distance / 2, 1e-4);
    State().EndFrame();
    SetModel<uint8_t>(e, "ui_mdl_play", 1);
    for (int i = 0; i < 3; ++i) {
        State().Update(0.1f);
        EXPECT_EQ(State().DrawList().Count, 1u) << "a playing clip changes the key every frame";
        State().EndFrame();
    }
}

TEST_F(UiModels, TheSameSourceTwiceWritesTheRevisionOnce) {
    const uint64_t e = Element(10, 10, cube_);
    EXPECT_EQ(Model<uint32_t>(e, "ui_mdl_rev"), 1u);
    State().SetSource(e, cube_);
    EXPECT_EQ(Model<uint32_t>(e, "ui_mdl_rev"), 1u);
    State().SetSource(e, clipCube_);
    EXPECT_EQ(Model<uint32_t>(e, "ui_mdl_rev"), 2u);
    std::string got;
    ASSERT_TRUE(State().GetSource(e, got));
    EXPECT_EQ(got, clipCube_);
}

TEST_F(UiModels, DraggingAStageTurnsItAndTheWheelZooms) {
    const uint64_t stage = Element(200, 100, cube_, 1), fixed = Element(200, 100, cube_, 0);
    ASSERT_TRUE(Ready(stage));
    UiModelPointer p{1, 10, 10, fixed, 1};
    EXPECT_FALSE(State().Drag(0, p, true)) << "a fixed view takes no drag";
    p.Entity = stage;
    ASSERT_TRUE(State().Drag(0, p, true));
    g_redrawBits = 0;
    p.X = 110;  // half the width
    EXPECT_TRUE(State().Drag(0, p, false));
    EXPECT_NEAR(Model<float>(stage, "ui_mdl_yaw"), -1.5707964f, 1e-5);
    EXPECT_NE(g_redrawBits.load() & 32u, 0u);
    p.X = 210;  // the whole width from the start: a half turn
    p.Entity = fixed;  // the drag stays with its stage
    EXPECT_TRUE(State().Drag(0, p, false));
    EXPECT_NEAR(std::fabs(Model<float>(stage, "ui_mdl_yaw")), 3.1415927f, 1e-5);
    p.Y = 1000;  // far down: the pitch stops at 85 degrees
    EXPECT_TRUE(State().Drag(0, p, false));
    EXPECT_FLOAT_EQ(Model<float>(stage, "ui_mdl_pitch"), 1.4835298f);
    p.Y = -5000;
    EXPECT_TRUE(State().Drag(0, p, false));
    EXPECT_FLOAT_EQ(Model<float>(stage, "ui_mdl_pitch"), -1.4835298f);
    p.Held = 0;
    EXPECT_FALSE(State().Drag(0, p, false)) << "released";
    p.Held = 1;
    EXPECT_FALSE(State().Drag(0, p, false)) << "no drag without a press";

    EXPECT_FALSE(State().Wheel({1, fixed}, 1)) << "a fixed view does not zoom";
    EXPECT_FALSE(State().Wheel({0, stage}, 1)) << "no pointer";
    EXPECT_FALSE(State().Wheel({1, stage}, 0));
    ASSERT_TRUE(State().Wheel({1, stage}, 2));
    EXPECT_FLOAT_EQ(Model<float>(stage, "ui_mdl_zoom"), 1.21f);
    SetModel<float>(stage, "ui_mdl_zoom", 2.5f);
    EXPECT_FALSE(State().Wheel({1, stage}, 1)) << "at the limit the page scrolls instead";
    EXPECT_TRUE(State().Wheel({1, stage}, -1));

    // The seams the scroll system asks first.
    SharedPointerRecord shared;
    shared.present = 1;
    shared.hovered = stage;
    shared.x = 5;
    shared.y = 5;
    EXPECT_TRUE(UiModel::ModelWheelZoom(shared, -1));
    shared.wasDown = 1;
    EXPECT_TRUE(UiModel::ModelOrbitDrag(1, shared, true));
    shared.x = 25;
    const float yaw = Model<float>(stage, "ui_mdl_yaw");
    EXPECT_TRUE(UiModel::ModelOrbitDrag(1, shared, false));
    EXPECT_NEAR(Model<float>(stage, "ui_mdl_yaw"), ClampOrbit({yaw - 20.0f / 200 * 3.1415927f, 0, 1}).Yaw, 1e-5);
    shared.wasDown = 0;
    EXPECT_FALSE(UiModel::ModelOrbitDrag(1, shared, false));
}

TEST_F(UiModels, StageChangesAreSeenThroughTheirDirtyBit) {
    const uint64_t e = Element(50, 50, cube_, 0);
    ASSERT_TRUE(Ready(e));
    EXPECT_FALSE(State().StageElement(e));
    const uint8_t one = 1;
    ASSERT_TRUE(UiStore::WriteCellDirty(UiTables::kModel, e, "ui_mdl_stage", &one, 1));
    State().Update(0);
    EXPECT_TRUE(State().StageElement(e));
}

TEST_F(UiModels, TrimFreesWhatIsOffScreenAndItLoadsAgain) {
    const uint64_t on = Element(50, 50, clipCube_), off = Element(70, 30, cube_);
    ASSERT_TRUE(Ready(on) && Ready(off));
    ASSERT_EQ(Loads(), 2u);
    const uint8_t culled = 0x80;
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kElement, off, "ui_state", &culled, 1));
    State().Update(0);
    g_hooks.trimBytes = 7;
    EXPECT_EQ(State().Trim(), 70u * 30 * 4 + 4096 + 7);
    EXPECT_EQ(Sprite(off), 0u);
    EXPECT_NE(Sprite(on), 0u);
    EXPECT_EQ(g_hooks.releasedModels, 1u);
    State().Update(0);
    EXPECT_EQ(Status(off), 0) << "trimmed sources are not loaded";
    const uint8_t visible = 0;
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kElement, off, "ui_state", &visible, 1));
    ASSERT_TRUE(Ready(off));
    EXPECT_EQ(Loads(), 3u);
    EXPECT_NE(Sprite(off), 0u);
}

TEST_F(UiModels, RefusalsFailTheSourceWithTheirText) {
    g_hooks.refuseUpload = true;
    const uint64_t refused = Element(40, 40, cube_);
    ASSERT_TRUE(Settled(refused));
    EXPECT_EQ(Status(refused), 2);
    UiModelDescription d;
    ASSERT_TRUE(State().DescribeElement(refused, d));
    EXPECT_EQ(d.Message, "the GPU refused the model");
    UiModelGpuHooks h = Stubs();
    h.RefusalText = "models are off";
    State().Configure(h);
    const uint64_t a = Element(40, 40, clipCube_);
    State().Update(0);
    EXPECT_EQ(Status(a), 2);
    ASSERT_TRUE(State().DescribeElement(a, d));
    EXPECT_EQ(d.Message, "models are off");
    const std::vector<std::string> want = {
        "[UiModel] '" + cube_ + "' draws nothing: the GPU refused the model",
        "[UiModel] '" + clipCube_ + "' draws nothing: models are off",
    };
    EXPECT_EQ(NewLines(), want);
}

TEST_F(UiModels, PendingCountsLoadsUntilTheyFinish) {
    const uint64_t e = Element(40, 40, cube_);
    EXPECT_EQ(State().PendingCount(), 0u);
    std::atomic<bool> release{false};
    std::vector<JobHandle> holds;
    QvTest::HoldWorkers(&release, JobLane::Background, uint32_t(JobScheduler::BackgroundCap()), holds);
    State().Update(0);
    EXPECT_EQ(State().PendingCount(), 1u) << "wanted and loading";
    EXPECT_EQ(Loads(), 1u);
    release = true;
    for (JobHandle& h : holds) JobScheduler::Wait(h);
    ASSERT_TRUE(Ready(e));
    EXPECT_EQ(State().PendingCount(), 0u);
}

TEST_F(UiModels, HostSlotsReachTheModelSystem) {
    InstallUiModelServices();
    const EngineServices& s = Services();
    ASSERT_TRUE(bool(s.releaseUiModels));
    ASSERT_TRUE(bool(s.releaseUiModelsForScene));
    ASSERT_TRUE(bool(s.uiPendingWork));
    const uint64_t e = Element(40, 40, cube_);
    // The workers are held so the load is still pending when the host asks.
    std::atomic<bool> release{false};
    std::vector<JobHandle> holds;
    QvTest::HoldWorkers(&release, JobLane::Background, uint32_t(JobScheduler::BackgroundCap()), holds);
    State().Update(0);
    EXPECT_GE(s.uiPendingWork(), 1);
    release = true;
    for (JobHandle& h : holds) JobScheduler::Wait(h);
    ASSERT_TRUE(Ready(e));
    s.releaseUiModelsForScene();
    UiModelDescription d;
    EXPECT_FALSE(State().DescribeElement(e, d)) << "the scene load empties the system";
    EXPECT_EQ(g_hooks.releasedModels, 1u);
    EXPECT_EQ(s.releaseUiModels(), 0u);
}

}  // namespace
