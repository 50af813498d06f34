// End to end under the X server: the engine host booted with its window, a UI canvas with
// one interactive element, the UiInput system in the scene's update list, and xdotool
// moving the real pointer onto the element and clicking it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Ecs/DoDB/DoDB.h"
#include "Systems/Engine/EngineSystems.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Engine/EngineHost.h"
#include "Engine/Scene.h"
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

class UiInputEndToEnd : public QvTest::TempDirTest {
protected:
    void TearDown() override {
        UiEventHandlers::Registry().clear();
        EngineHost::Shutdown();
        QvTest::TempDirTest::TearDown();
    }
};

TEST_F(UiInputEndToEnd, XdotoolClicksAnElement) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X display";
    ASSERT_TRUE(Shell("command -v xdotool >/dev/null")) << "xdotool is not installed";
    ::setenv("QUORVANE_OFFSCREEN", "1", 1);
    EngineHostConfig c;
    c.appName = "UiInputEndToEnd";
    c.noDefaultScene = true;
    c.enableAudio = false;
    c.probeXr = false;
    c.windowWidth = 320;
    c.windowHeight = 200;
    Systems::RegisterEngineSystems();
    const BootResult boot = EngineHost::Boot(c);
    ASSERT_TRUE(boot.ok) << boot.message;
    EngineHost::ShowWindow();
    Scene& scene = *EngineHost::Instance().scene;
    ASSERT_EQ(Systems::SystemRegistry::Create("UiInput", Systems::kPhaseUpdate, scene.updateSystems), 1);

    // A 320 x 200 canvas and a button at (100, 50) .. (200, 130).
    const int64_t cr = AddRow("UiCanvas", kCanvas);
    const int64_t er = AddRow("UiElement", kButton);
    ASSERT_GE(cr, 0) << "no UiCanvas table after boot";
    ASSERT_GE(er, 0) << "no UiElement table after boot";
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

    std::vector<uint8_t> kinds;
    UiEventHandler h;
    h.id = 1;
    h.entity = kButton;
    h.callback = std::make_shared<const std::function<void(const UiEventRecord&)>>(
        [&](const UiEventRecord& r) { kinds.push_back(r.kind); });
    UiEventHandlers::Registry() = {h};
    auto frames = [](int n) {
        for (int i = 0; i < n; ++i) {
            EngineHost::PumpEvents();
            ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    frames(5);
    const std::string window = "$(xdotool search --sync --onlyvisible --name UiInputEndToEnd | head -1)";
    ASSERT_TRUE(Shell("xdotool mousemove --sync --window " + window + " 150 90")) << "xdotool could not move";
    frames(10);
    EXPECT_EQ(SharedInputRecords::Instance().pointers[0].hovered, kButton) << "the pointer is over the button";
    ASSERT_TRUE(Shell("xdotool mousedown 1"));
    frames(10);
    ASSERT_TRUE(Shell("xdotool mouseup 1"));
    frames(10);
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
