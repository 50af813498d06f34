#pragma once
// The layout system over DoDB with the engine manifest's UI tables: documents applied
// through the real apply step, canvas sizes written as the canvas metrics would, the
// hierarchy updated and one tick per frame; cells read back by element name.
#include <gtest/gtest.h>

#include <string>

#include "Ecs/EntityRegistry.h"
#include "Jobs/JobScheduler.h"
#include "Ui/DocApply/UiDocApply.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/LayoutSystem/UiLayoutSystem.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Ui/TextStore/UiContextTable.h"
#include "Ui/TextStore/UiTextStore.h"

namespace layoutsystemtest {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

class LayoutSystemTest : public uirowstest::UiTablesTest {
protected:
    static uint32_t& MovingRedraws() {
        static uint32_t n = 0;
        return n;
    }
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        EntityRegistry::Instance().Clear();
        UiTextStore::Clear();
        UiDirtyCanvases::Clear();
        UiContextTable::Instance().Clear();
        UiLayoutWarnings::ResetForTesting();
        MovingRedraws() = 0;
        JobScheduler::SetRedrawRequestHook([](uint32_t bits) {
            if (bits & 0x10) ++MovingRedraws();
        });
        system_ = std::make_unique<UiLayoutSystem>();
    }
    void TearDown() override {
        JobScheduler::SetRedrawRequestHook(nullptr);
        system_.reset();
        UiTextStore::Clear();
    }
    static uint64_t Id(const std::string& name) { return EntityRegistry::Instance().FindByName(name); }
    uint64_t Apply(const std::string& text, uint16_t w, uint16_t h) {
        const UiDocApplyResult r = UiDoc::Apply(text, false, false);
        EXPECT_TRUE(r.ok) << r.line << ": " << r.message;
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kCanvas, r.canvas, "ui_cw", &w, 2));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kCanvas, r.canvas, "ui_ch", &h, 2));
        return r.canvas;
    }
    // One frame: the hierarchy, then the layout; what the tick logged to standard error.
    std::string Frame() {
        ::testing::internal::CaptureStderr();
        UiHierarchy::Update();
        system_->Tick();
        return ::testing::internal::GetCapturedStderr();
    }
    template <typename T>
    static T Cell(const std::string& name, const char* column) {
        T v{};
        EXPECT_TRUE(UiStore::ReadCell(UiTables::kElement, Id(name), column, &v, sizeof v)) << name << " " << column;
        return v;
    }
    template <typename T>
    static void Put(const std::string& name, const char* column, T v) {
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, Id(name), column, &v, sizeof v)) << name << " " << column;
    }
    template <typename T>
    static void PutDirty(const std::string& name, const char* column, T v) {
        EXPECT_TRUE(UiStore::WriteCellDirty(UiTables::kElement, Id(name), column, &v, sizeof v)) << name << " " << column;
    }
    struct Rect {
        float x, y, w, h;
    };
    static Rect Doc(const std::string& name) {
        return {Cell<float>(name, "ui_dx"), Cell<float>(name, "ui_dy"), Cell<float>(name, "ui_dw"),
                Cell<float>(name, "ui_dh")};
    }
    const UiLayoutSystem::TickStats& Stats() const { return system_->LastTick(); }
    std::unique_ptr<UiLayoutSystem> system_;
};

}  // namespace layoutsystemtest
