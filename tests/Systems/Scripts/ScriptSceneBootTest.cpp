// A scene with -ScriptRun booted as quorvane-run boots it (offscreen on lavapipe, the
// validation layer on): a cube carrying the mover script and a velocity. Without a runtime,
// as the product runs, the load fails once and the cube stays; with the Node test runtime
// the cube moves by velocity x step each frame, bit for bit as the same f32 arithmetic here,
// and drawn, it stands where the camera projects that position.
// A document of two buttons sharing a click script: the pointer moved over one and a click
// injected run its `onUiEvent`, which writes that button's row only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/EntityRows.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Rendering/GpuInstanceTable.h"
#include "Support/EngineHostFixture.h"
#include "Support/ScreenPixels.h"
#include "Scripts/ScriptGraphText.h"
#include "Scripts/ScriptTestGraphs.h"
#include "Systems/WorldMatrix/WorldMatrixSystem.h"
#include "graphics/GraphicsTestSupport.h"
#include "Support/NodeWasmRuntime.h"
#include "graphics/Input/Input.h"
#include "graphics/DebugMessages.h"
#include "graphics/GpuReadback.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

constexpr const char* kMover =
    "//!qvscript v1\n//! script name=Mover\n//! region graph\n"
    "//! node 1 OnStart pos=(60,330)\nexport function onStart(ctx) {\n}\n"
    "//! node 2 OnUpdate pos=(60,420)\nexport function onUpdate(ctx) {\n"
    "    //! node 3 GetPosition pos=(60,510)\n    const n3_value = ctx.getPosition();\n"
    "    //! node 4 GetVelocity pos=(60,600)\n    const n4_value = ctx.getVelocity();\n"
    "    //! node 5 DeltaTime pos=(60,690)\n    const n5_value = ctx.deltaTime();\n"
    "    //! node 6 ScaleVec3 pos=(60,780)\n    const n6_out = ctx.scaleVec3(n4_value, n5_value);\n"
    "    //! node 7 AddVec3 pos=(60,870)\n    const n7_out = ctx.addVec3(n3_value, n6_out);\n"
    "    //! node 8 SetPosition pos=(60,960)\n    ctx.setPosition(n7_out);\n}\n//! endregion\n";

constexpr float kStep = 1.0f / 64.0f;  // exact in binary, so the clock hands it over unchanged

BootResult BootAsQuorvaneRun() {
    Ui::InstallUiProgramServices();
    EngineHostConfig config;
    config.appName = "quorvane-run";
    config.enableAudio = false;
    config.probeXr = false;
    config.windowWidth = 160;
    config.windowHeight = 100;
    return EngineHost::Boot(config);
}

class ScriptSceneBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        fs::create_directories(Dir() / "scripts");
        QvTest::WriteWhole(Dir() / "scripts/mover.qvscript", kMover);
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Mover.qvscene",
                           "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: 0, 0, 10\n"
                           "  Box:\n    Primitive: Cube, 1\n    Position: 0.25, 0, 0\n    Rotation: 0, 0, 0\n    Scale: 1, 1, 1\n"
                           "    Material: 0\n    Velocity: 1, 0, 0\n"
                           "    Script: scripts/mover.qvscript\n"
                           "update:\n  -ScriptRun\n  -WorldMatrix\n");
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/Mover.qvscene", 1);
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }
    // The box's position lanes and tags, read from its row.
    static bool BoxState(float pos[3], uint64_t& tags) {
        const uint64_t box = EntityRegistry::Instance().FindByName("Box");
        uint32_t row = 0;
        if (box == 0 || !Ecs::DoDB::TryFindEntityRowInTable(box, "RenderableDynamic", &row)) return false;
        const Ecs::DoDB::TableHandle h = Ecs::DoDB::TableHandle::FromName("RenderableDynamic");
        const char* lanes[3] = {"pos_0", "pos_1", "pos_2"};
        for (int k = 0; k < 3; ++k) {
            const float* p = static_cast<const float*>(h.GetColumn(lanes[k]).data);
            if (!p) return false;
            pos[k] = p[row];
        }
        const uint64_t* t = static_cast<const uint64_t*>(h.GetColumn("tags").data);
        tags = t ? t[row] : 0;
        const float* v = static_cast<const float*>(h.GetColumn("vel_0").data);
        vel0 = v ? v[row] : -1.0f;
        return true;
    }
    // The world matrix in the box's dynamic instance slot.
    // The box's world matrix as the GPU holds it (the GPU world-matrix store composes moving
    // rows there, leaving the CPU mirror as it was): column-major, translation in 12 to 14.
    static bool BoxWorld(float m[16]) {
        const uint64_t box = EntityRegistry::Instance().FindByName("Box");
        uint32_t row = 0;
        if (box == 0 || !Ecs::DoDB::TryFindEntityRowInTable(box, "RenderableDynamic", &row)) return false;
        const Ecs::DoDB::TableHandle h = Ecs::DoDB::TableHandle::FromName("RenderableDynamic");
        const uint32_t* slot = static_cast<const uint32_t*>(h.GetColumn("gpu_slot").data);
        namespace Git = Rendering::GpuInstanceTable;
        if (!slot || !(slot[row] & Rendering::kDynamicSlotBit) || !Git::DynamicXforms()) return false;
        const uint32_t index = slot[row] & 0x7FFFFFFFu;
        if (index >= Git::DynamicCount()) return false;
        Systems::WaitPendingRecompose();
        const std::vector<uint8_t> bytes = QvGfxTest::ReadBufferBytes(Git::DynamicXforms()->GetBuffer(), uint64_t(index) * 48, 48);
        if (bytes.size() != 48) return false;
        float record[12];  // three rows of four
        std::memcpy(record, bytes.data(), 48);
        for (int row3 = 0; row3 < 3; ++row3)
            for (int col = 0; col < 4; ++col) m[4 * col + row3] = record[4 * row3 + col];
        m[3] = m[7] = m[11] = 0.0f;
        m[15] = 1.0f;
        return true;
    }
    static std::vector<std::string> ScriptLines(const std::string& log) {
        std::vector<std::string> out;
        for (const char* level : {"INFO", "WARN", "ERROR"})
            for (const std::string& m : QvTest::LogMessages(log, level))
                if (m.find("[Script]") != std::string::npos) out.push_back(m);
        return out;
    }
    static inline float vel0 = 0;
    uint64_t errors_ = 0;
};

// On a click, the element's corner radius becomes 9; hover and other events leave it.
std::string ClickScript() {
    using C = ScriptNodeCatalog;
    ScriptGraph g;
    const uint32_t ev = QvTest::AddScriptNode(g, C::OnUiEvent);
    const uint32_t clicked = QvTest::AddScriptNode(g, C::UiClicked), br = QvTest::AddScriptNode(g, C::Branch);
    g.ConnectData(clicked, 0, br, 0);
    g.ConnectExec(ev, 0, br);
    const uint32_t set = QvTest::AddScriptNode(g, C::SetNumber, "UiCorner");
    g.SetInlineLiteral(set, 0, "9");
    g.ConnectExec(br, 0, set);
    return "//!qvscript v1\n//! script name=Clicker\n" + ScriptGraphText::Print(g).text;
}

class UiScriptSceneBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        fs::create_directories(Dir() / "Assets/UI");
        fs::create_directories(Dir() / "scripts");
        QvTest::WriteWhole(Dir() / "scripts/clicker.qvscript", ClickScript());
        // The holder's line interns the script first, so the document's script=1 names it.
        QvTest::WriteWhole(Dir() / "Assets/UI/Buttons.uidoc",
                           "canvas page space=screen refw=160 refh=100 scroll=none blend=display\n"
                           "  button left position=fixed left=10 top=20 w=50 h=40 script=1\n"
                           "  button right position=fixed left=90 top=20 w=50 h=40 script=1\n");
        QvTest::WriteWhole(Dir() / "Assets/UI/Buttons.uidoc.mt", "uuid:5EED0000000007B1\n");
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Buttons.qvscene",
                           "entities:\n  ViewCamera:\n    -Camera2D:10\n  Holder:\n    Script: scripts/clicker.qvscript\n"
                           "update:\n  -UiCanvasMetrics\n  -UiHierarchy\n  -UiLayout\n  -UiInput\n  -UiScriptRun\n"
                           "render:\n  -UiScreenRendering\nui:\n  -5EED0000000007B1\n");
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/Buttons.qvscene", 1);
        Graphics::ResetInjectedInput();
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        Graphics::ResetInjectedInput();
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }
    // The corner radius of the script-carrying button whose document rect starts at x.
    static int Corner(float x) {
        const Ecs::DoDB::TableHandle h = Ecs::DoDB::TableHandle::FromName("UiElement");
        const auto* script = static_cast<const uint32_t*>(h.GetColumn("script_id").data);
        const auto* dx = static_cast<const float*>(h.GetColumn("ui_dx").data);
        const auto* corner = static_cast<const uint8_t*>(h.GetColumn("ui_corner").data);
        if (!script || !dx || !corner) return -1;
        int found = -2;
        for (uint64_t row = 0, n = h.RowCount(); row < n; ++row)
            if (script[row] == 1 && dx[row] == x) found = found == -2 ? corner[row] : -3;
        return found;
    }
    // Frames until the state holds, each checked after its frame (the Node runtime answers
    // when it gets a core): false on a failed frame or at the deadline.
    template <typename F>
    static bool FramesUntil(F done) {
        bool framed = true;
        return QvTest::WaitFor([&] { return !(framed = EngineHost::Frame(1.0 / 60.0)) || done(); },
                               QvTest::kBackgroundDeadline, std::chrono::microseconds(0)) &&
               framed;
    }
    static uint32_t UiEventCalls(const QvTest::NodeWasmRuntime& node) {
        uint32_t n = 0;
        for (const auto& c : node.calls) n += c.kind == 2;
        return n;
    }
    uint64_t errors_ = 0;
};

TEST_F(ScriptSceneBoot, WithoutARuntimeTheLoadFailsOnceAndTheBoxStays) {
    float pos[3] = {};
    uint64_t tags = 0;
    const std::string log = QvTest::CaptureLog([&] {
        const BootResult boot = BootAsQuorvaneRun();
        ASSERT_TRUE(boot.ok) << boot.message;
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(EngineHost::Frame(kStep));
        ASSERT_TRUE(BoxState(pos, tags));
    });
    const std::vector<std::string> lines = ScriptLines(log);
    ASSERT_EQ(lines.size(), 1u) << log;
    EXPECT_EQ(lines[0].rfind("[Script] scripts/mover.qvscript: ", 0), 0u) << lines[0];
    EXPECT_EQ(pos[0], 0.25f);
    EXPECT_EQ(pos[1], 0.0f);
}

TEST_F(ScriptSceneBoot, WithTheTestRuntimeTheBoxMovesByVelocityTimesStepEachFrame) {
    QvTest::NodeWasmRuntime node;
    ASSERT_EQ(node.Start(), "") << "the Node runtime would not start";
    float pos[3] = {};
    uint64_t tags = 0;
    float world[16] = {};
    const std::string log = QvTest::CaptureLog([&] {
        const BootResult boot = BootAsQuorvaneRun();
        ASSERT_TRUE(boot.ok) << boot.message;
        for (int i = 0; i < 30; ++i) ASSERT_TRUE(EngineHost::Frame(kStep));
        ASSERT_TRUE(BoxState(pos, tags));
        ASSERT_TRUE(BoxWorld(world));
    });
    EngineHost::Shutdown();
    node.Stop();
    float x = 0.25f;
    for (int i = 0; i < 30; ++i) {
        const float scaled = 1.0f * kStep;
        x = x + scaled;
    }
    EXPECT_EQ(vel0, 1.0f) << "the row carries the scene's velocity";
    // The written position set the mover-dirty bit and WorldMatrix, later in the list,
    // recomposed the box there and cleared the bit.
    EXPECT_EQ(tags & 0x800u, 0u);
    EXPECT_EQ(world[12], x);
    EXPECT_EQ(world[13], 0.0f);
    EXPECT_EQ(pos[0], x) << log;
    EXPECT_EQ(pos[1], 0.0f);
    EXPECT_EQ(pos[2], 0.0f);
    uint32_t updates = 0;
    for (const auto& c : node.calls) updates += c.kind == 1;
    EXPECT_EQ(updates, 30u);
    const std::vector<std::string> lines = ScriptLines(log);
    ASSERT_EQ(lines.size(), 1u) << log;
    EXPECT_EQ(lines[0].rfind("[Script] scripts/mover.qvscript running: ", 0), 0u) << lines[0];
}

// The same mover drawn by the sorted renderer, the camera in front of the box: every frame
// the host drew shows the red box where the camera projects the position integrated for
// that many steps (the sky elsewhere), so the picture neither lags the rows nor runs ahead.
TEST_F(ScriptSceneBoot, TheDrawnBoxFollowsTheIntegratedPositionFrameByFrame) {
    fs::create_directories(Dir() / "Assets/Textures");
    std::vector<uint8_t> white(4 * 4 * 4, 255), png;
    ASSERT_TRUE(Graphics::GpuReadback::EncodeRgba8Png(white.data(), 4, 4, png));
    QvTest::WriteWhole(Dir() / "Assets/Textures/white.png", std::string(png.begin(), png.end()));
    QvTest::WriteWhole(Dir() / "Assets/Textures/white.png.mt", "uuid:A11CE\n");
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Drawn.qvscene",
                       "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: 0, 0, -6\n    -PlayerTag\n"
                       "  Sun:\n    DirectionalLight: 0.3, -0.8, 0.5\n    LightColor: 1, 1, 1\n"
                       "  Box:\n    Primitive: Cube, 1\n    Position: 0.25, 0, 0\n    Rotation: 0, 0, 0\n    Scale: 1, 1, 1\n"
                       "    Material: 0, A11CE, 1, 0.15, 0.1\n    Velocity: 12, 0, 0\n"
                       "    Script: scripts/mover.qvscript\n"
                       "update:\n  -ScriptRun\n  -WorldMatrix\nrender:\n  -ViewMatrix\n  -SortedSubmissionRendering\n");
    ::setenv("QUORVANE_SCENE", "Assets/Scenes/Drawn.qvscene", 1);
    QvTest::NodeWasmRuntime node;
    ASSERT_EQ(node.Start(), "") << "the Node runtime would not start";
    std::vector<std::pair<int, QvTest::ScreenPixels>> shots;  // steps run, what that frame drew
    const std::string log = QvTest::CaptureLog([&] {
        const BootResult boot = BootAsQuorvaneRun();
        ASSERT_TRUE(boot.ok) << boot.message;
        for (int i = 1; i <= 20; ++i) {
            const uint64_t drawn = GetHostDrawStats().framesDrawn;
            ASSERT_TRUE(EngineHost::Frame(kStep));
            if (GetHostDrawStats().framesDrawn > drawn) shots.emplace_back(i, QvTest::ReadBackBuffer());
        }
    });
    EngineHost::Shutdown();
    node.Stop();
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    ASSERT_GE(shots.size(), 5u) << "the host drew too few of the frames";
    const QvTest::PerspectiveView view{{0, 0, -6}, 60, 160, 100};
    const auto red = [](std::array<int, 3> c) { return c[0] > c[1] + 25 && c[0] > c[2] + 25; };
    const auto sky = [](std::array<int, 3> c) { return c[2] > c[0] + 10; };
    for (const auto& [steps, shot] : shots) {
        SCOPED_TRACE("after " + std::to_string(steps) + " steps");
        ASSERT_EQ(shot.w, 160u);
        float x = 0.25f;
        for (int i = 0; i < steps; ++i) x = x + 12.0f * kStep;
        const double centre[3] = {double(x), 0, 0}, half[3] = {0.5, 0.5, 0.5};
        const auto meets = [&](double px, double py) {
            double t0 = 0, t1 = 0;
            return view.BoxInterval(px, py, centre, half, t0, t1);
        };
        int wrong = 0, ink = 0;
        std::string first;
        for (int y = 1; y + 1 < 100; ++y)
            for (int px = 1; px + 1 < 160; ++px) {
                const bool here = meets(px + 0.5, y + 0.5);
                bool settled = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) settled = settled && meets(px + dx + 0.5, y + dy + 0.5) == here;
                if (!settled) continue;
                ink += here;
                if (!(here ? red(shot.At(px, y)) : sky(shot.At(px, y))) && wrong++ == 0)
                    first = std::to_string(px) + "," + std::to_string(y) + (here ? " should be the box" : " should be sky");
            }
        EXPECT_EQ(wrong, 0) << first;
        EXPECT_GT(ink, 100);
    }
}

TEST_F(UiScriptSceneBoot, AnInjectedClickRunsTheButtonsScriptForThatButtonOnly) {
    QvTest::NodeWasmRuntime node;
    ASSERT_EQ(node.Start(), "") << "the Node runtime would not start";
    // The log capture also takes the test's own output, so the steps record and the checks
    // come after it.
    std::string stopped;
    int hovered[2] = {-1, -1}, afterLeft[2] = {-1, -1}, afterRight[2] = {-1, -1};
    const std::string log = QvTest::CaptureLog([&] {
        const auto step = [&](bool ok, const char* what) {
            if (!ok && stopped.empty()) stopped = what;
            return ok;
        };
        const BootResult boot = BootAsQuorvaneRun();
        if (!step(boot.ok, "boot")) return;
        if (!step(FramesUntil([] { return Corner(10) == 0 && Corner(90) == 0; }), "the two buttons were not laid out"))
            return;
        // Hovering runs the handler, but without a click nothing is written.
        Graphics::InjectCursorPosition(35, 40);
        if (!step(FramesUntil([&] { return UiEventCalls(node) > 0; }), "hover brought no onUiEvent")) return;
        for (int i = 0; i < 3; ++i) EngineHost::Frame(1.0 / 60.0);
        hovered[0] = Corner(10), hovered[1] = Corner(90);

        Graphics::InjectMouseButton(0, true);
        EngineHost::Frame(1.0 / 60.0);
        Graphics::InjectMouseButton(0, false);
        step(FramesUntil([] { return Corner(10) == 9; }), "the click on the left button wrote nothing");
        afterLeft[0] = Corner(10), afterLeft[1] = Corner(90);

        // Clicked as a press and release inside one frame gap, the right button follows.
        Graphics::InjectCursorPosition(115, 40);
        EngineHost::Frame(1.0 / 60.0);
        Graphics::InjectMouseButton(0, true);
        Graphics::InjectMouseButton(0, false);
        step(FramesUntil([] { return Corner(90) == 9; }), "the click on the right button wrote nothing");
        afterRight[0] = Corner(10), afterRight[1] = Corner(90);
    });
    EngineHost::Shutdown();
    node.Stop();
    EXPECT_EQ(stopped, "") << log;
    EXPECT_EQ(hovered[0], 0) << "hovered, not clicked";
    EXPECT_EQ(hovered[1], 0);
    EXPECT_EQ(afterLeft[0], 9);
    EXPECT_EQ(afterLeft[1], 0) << "the right button was not clicked";
    EXPECT_EQ(afterRight[0], 9);
    EXPECT_EQ(afterRight[1], 9);
    for (const std::string& level : {std::string("WARN"), std::string("ERROR")})
        for (const std::string& m : QvTest::LogMessages(log, level))
            EXPECT_EQ(m.find("Script]"), std::string::npos) << m;
}

}  // namespace
