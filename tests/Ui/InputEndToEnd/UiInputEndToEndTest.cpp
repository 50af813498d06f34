// End to end under the X server: the engine host booted with its window, a UI canvas with
// one interactive element, the UiInput system in the scene's update list, and xdotool
// moving the real pointer onto the element and clicking it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Systems/Engine/EngineSystems.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Engine/EngineHost.h"
#include "Engine/Scene.h"
#include "Support/EngineHostFixture.h"
#include "Support/EngineTestSupport.h"
#include "Ecs/Systems/SystemRegistry.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "Ui/Input/UiEventHandlers.h"
#include "Ui/Input/UiInputRows.h"
#include "Ui/Systems/UiSystems.h"
#include "Ui/Rows/UiCells.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

using uirowstest::Cells;

constexpr uint64_t kCanvas = 0x5101, kButton = 0x5102;

// One new row with its entity id; the row index, or -1.
int64_t AddRow(const char* table, uint64_t entity) {
    const uint64_t n = std::strlen(table);
    const Ecs::DoDB::TableHandle h(table, n);
    if (!h.Found()) return -1;
    const uint64_t row = h.RowCount();
    if (dodb_table_grow(table, n, 1) < 0 || dodb_table_commit_rows(table, n, 1) < 0) return -1;
    auto* ids = static_cast<uint64_t*>(h.ColumnForWriteData("entity_id"));
    if (!ids) return -1;
    ids[row] = entity;
    return int64_t(row);
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// xdotool's --sync waits until the pointer moves, which takes its whole time limit when an
// earlier case left it on that very spot: the pointer goes to the window's corner first.
std::string MoveOnto(const std::string& window, int x, int y) {
    return "xdotool mousemove --window " + window + " 0 0 mousemove --sync --window " + window + " " +
           std::to_string(x) + " " + std::to_string(y);
}

class UiInputEndToEnd : public QvTest::TempDirTest {
protected:
    void TearDown() override {
        UiEventHandlers::Registry().clear();
        EngineHost::Shutdown();
        QvTest::TempDirTest::TearDown();
    }
    // The host's 320 x 200 window with the UiInput system and a button at (100, 50) ..
    // (200, 130) on a screen canvas; the button's row in UiElement, or -1.
    int64_t BootWithButton(const char* appName) {
        ::setenv("QUORVANE_OFFSCREEN", "1", 1);
        Systems::RegisterEngineSystems();
        const BootResult boot = EngineHost::Boot(QvTest::EmptyWorldConfig(appName));
        if (!boot.ok) {
            ADD_FAILURE() << boot.message;
            return -1;
        }
        EngineHost::ShowWindow();
        Scene& scene = *EngineHost::Instance().scene;
        if (Systems::SystemRegistry::Create("UiInput", Systems::kPhaseUpdate, scene.updateSystems) != 1) return -1;
        const int64_t cr = AddRow("UiCanvas", kCanvas);
        const int64_t er = AddRow("UiElement", kButton);
        if (cr < 0 || er < 0) {
            ADD_FAILURE() << "no UiCanvas or UiElement table after boot";
            return -1;
        }
        Cells<uint16_t>("UiCanvas", "ui_cw")[cr] = 320;
        Cells<uint16_t>("UiCanvas", "ui_ch")[cr] = 200;
        Cells<uint64_t>("UiCanvas", "tags")[cr] = 1;
        Cells<uint64_t>("UiElement", "ui_canvas")[er] = kCanvas;
        Cells<uint64_t>("UiElement", "ui_parent")[er] = kCanvas;
        Cells<uint64_t>("UiElement", "tags")[er] = 1;
        Cells<uint16_t>("UiElement", "ui_flags")[er] = 0x40;
        Cells<uint16_t>("UiElement", "ui_rx")[er] = PackUiPosition(100.0f / 320);
        Cells<uint16_t>("UiElement", "ui_ry")[er] = PackUiPosition(50.0f / 200);
        Cells<uint16_t>("UiElement", "ui_rw")[er] = PackUiPosition(100.0f / 320);
        Cells<uint16_t>("UiElement", "ui_rh")[er] = PackUiPosition(80.0f / 200);
        return er;
    }
};

TEST_F(UiInputEndToEnd, XdotoolClicksAnElement) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X display";
    ASSERT_TRUE(Shell("command -v xdotool >/dev/null")) << "xdotool is not installed";
    const int64_t er = BootWithButton("UiInputEndToEnd");
    ASSERT_GE(er, 0);

    std::vector<uint8_t> kinds;
    UiEventHandler h;
    h.id = 1;
    h.entity = kButton;
    h.callback = std::make_shared<const std::function<void(const UiEventRecord&)>>(
        [&](const UiEventRecord& r) { kinds.push_back(r.kind); });
    UiEventHandlers::Registry() = {h};
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(QvTest::PumpedFrame());
    const std::string window = "$(xdotool search --sync --onlyvisible --name UiInputEndToEnd | head -1)";
    ASSERT_TRUE(Shell(MoveOnto(window, 150, 90))) << "xdotool could not move";
    const auto hovered = [] { return SharedInputRecords::Instance().pointers[0].hovered == kButton; };
    EXPECT_TRUE(QvTest::FramesUntil(hovered, QvTest::PumpedFrame)) << "the pointer is over the button";
    ASSERT_TRUE(Shell("xdotool mousedown 1"));
    ASSERT_TRUE(QvTest::FramesUntil([&] {
        return std::any_of(kinds.begin(), kinds.end(), [](uint8_t k) { return (k & kUiEventPress) != 0; });
    }, QvTest::PumpedFrame)) << "the press";
    ASSERT_TRUE(Shell("xdotool mouseup 1"));
    const auto clicked = [&] { return Cells<uint32_t>("UiElement", "ui_clicks")[er] != 0; };
    EXPECT_TRUE(QvTest::FramesUntil(clicked, QvTest::PumpedFrame)) << "the click";
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(QvTest::PumpedFrame());  // room for a second, wrong click
    EXPECT_EQ(Cells<uint32_t>("UiElement", "ui_clicks")[er], 1u);
    std::vector<uint8_t> presses, clicks;
    for (uint8_t k : kinds) {
        if (k & kUiEventPress) presses.push_back(k);
        if (k & kUiEventClick) clicks.push_back(k);
    }
    ASSERT_EQ(presses.size(), 1u);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0], kUiEventClick | kUiEventRelease);
    size_t pressAt = 0, clickAt = 0;
    for (size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] & kUiEventPress) pressAt = i;
        if (kinds[i] & kUiEventClick) clickAt = i;
    }
    EXPECT_LT(pressAt, clickAt) << "Press, then Click";
    EXPECT_EQ(SharedInputRecords::Instance().pointers[0].hovered, kButton);
    EXPECT_EQ(SharedInputRecords::Instance().pointers[0].canvas, kCanvas);
}

}  // namespace

namespace {

// Clicks on the button, ten of each form: "quick", xdotool's own click, sent while no frame
// runs, so its press and release both reach the window between two frames; "held", press,
// 40 ms, release, while the frames go on. Each counts one Press and one Click; a double
// quick click is two clicks whose presses are under 0.5 s apart, the text fields' double
// click time. Every click waits for the one before it to be counted.
TEST_F(UiInputEndToEnd, QuickAndHeldClicksEachCountOnce) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X display";
    ASSERT_TRUE(Shell("command -v xdotool >/dev/null")) << "xdotool is not installed";
    const int64_t er = BootWithButton("UiInputClicks");
    ASSERT_GE(er, 0);
    std::vector<std::pair<uint8_t, std::chrono::steady_clock::time_point>> kinds;
    UiEventHandler h;
    h.id = 1;
    h.entity = kButton;
    h.callback = std::make_shared<const std::function<void(const UiEventRecord&)>>(
        [&](const UiEventRecord& r) { kinds.emplace_back(r.kind, std::chrono::steady_clock::now()); });
    UiEventHandlers::Registry() = {h};
    const std::string window = "$(xdotool search --sync --onlyvisible --name UiInputClicks | head -1)";
    ASSERT_TRUE(Shell(MoveOnto(window, 150, 90))) << "xdotool could not move";
    const uint32_t* clicks = &Cells<uint32_t>("UiElement", "ui_clicks")[er];
    const auto hovered = [] { return SharedInputRecords::Instance().pointers[0].hovered == kButton; };
    ASSERT_TRUE(QvTest::FramesUntil(hovered, QvTest::PumpedFrame)) << "the pointer is over the button";
    const std::string marker = (Dir() / "sent").string();
    struct Form {
        const char* name;
        std::string command;
        bool beside_frames;
        uint32_t clicks;
    };
    const Form forms[] = {
        {"quick", "xdotool click 1", false, 1},
        {"held", "xdotool mousedown 1 && sleep 0.04 && xdotool mouseup 1", true, 1},
        {"double quick", "xdotool click --repeat 2 --delay 80 1", false, 2},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        kinds.clear();
        const uint32_t before = *clicks;
        for (int i = 0; i < 10; ++i) {
            const uint32_t target = before + uint32_t(i + 1) * form.clicks;
            if (form.beside_frames) {
                std::remove(marker.c_str());
                ASSERT_TRUE(Shell("(" + form.command + "; touch " + marker + ") &"));
                const auto ended = [&] { return access(marker.c_str(), F_OK) == 0; };
                ASSERT_TRUE(QvTest::FramesUntil(ended, QvTest::PumpedFrame)) << "xdotool never ended";
            } else {
                ASSERT_TRUE(Shell(form.command));
            }
            if (!QvTest::FramesUntil([&] { return *clicks >= target; }, QvTest::PumpedFrame)) {
                ADD_FAILURE() << "click " << i << " was lost: " << *clicks - before << " clicks";
                break;
            }
        }
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(QvTest::PumpedFrame());
        EXPECT_EQ(*clicks - before, 10 * form.clicks);
        std::vector<std::chrono::steady_clock::time_point> presses;
        size_t clicked = 0;
        for (const auto& [k, at] : kinds) {
            if (k & kUiEventPress) presses.push_back(at);
            if (k & kUiEventClick) ++clicked;
        }
        EXPECT_EQ(presses.size(), 10u * form.clicks);
        EXPECT_EQ(clicked, 10u * form.clicks);
        if (form.clicks == 2) {
            for (size_t i = 1; i < presses.size(); i += 2)
                EXPECT_LT(presses[i] - presses[i - 1], std::chrono::milliseconds(500)) << "double click " << i / 2;
        }
    }
}

}  // namespace
