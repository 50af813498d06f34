// The browser's model load report and its UI work count over real model elements: a
// generated cube that loads, missing files that fail (named once), and elements that wait.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Host/ScreenPixels.h"
#include "Host/ThreadFlags.h"
#include "Jobs/JobScheduler.h"
#include "ModelFiles.h"
#include "Shell/Engine/EngineWork.h"
#include "Shell/Queries/UiQueries.h"
#include "Support/WorkerHolds.h"
#include "Ui/Media/Model/UiModelState.h"
#include "Ui/Rows/UiStore.h"
#include "UiTablesFixture.h"

namespace {

using namespace Oskeldar::Brevanta::Browser;
namespace Q = Oskeldar::Quorvane;
namespace QUi = Oskeldar::Quorvane::Ui;
using uirowstest::AppendRows;
using uirowstest::NewEntities;

class ModelReport : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        UiTablesTest::SetUp();
        Q::ClaimMainThread();
        Q::JobScheduler::Init(2);
        Q::SetScreenPixelSize(800, 600);
        QUi::UiModelState::Instance().ReleaseAll();
        QUi::UiModelState::Instance().Configure(QUi::UiModelGpuHooks{});
        char pattern[] = "/tmp/br-models-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        cube_ = dir_ + "/cube.glb";
        const std::vector<uint8_t> bytes = GltfTest::CubeGlb();
        std::ofstream(cube_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    void TearDown() override {
        QUi::UiModelState::Instance().ReleaseAll();
        Q::JobScheduler::Shutdown();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    uint64_t Model(const std::string& src, float size) {
        const uint64_t e = NewEntities(1)[0];
        AppendRows("UiElement", {e});
        AppendRows("UiModel", {e});
        EXPECT_TRUE(QUi::UiStore::WriteCell(QUi::UiTables::kElement, e, "ui_dw", &size, 4));
        EXPECT_TRUE(QUi::UiStore::WriteCell(QUi::UiTables::kElement, e, "ui_dh", &size, 4));
        QUi::UiModelState::Instance().SetSource(e, src);
        return e;
    }
    std::string dir_, cube_;
};

TEST_F(ModelReport, CountsLoadedPendingAndDistinctFailures) {
    const uint64_t plain = NewEntities(1)[0];
    AppendRows("UiElement", {plain});  // no model element: not counted
    Model(cube_, 40);
    Model(dir_ + "/missing.glb", 40);
    Model(dir_ + "/missing.glb", 20);
    Model("relative.glb", 40);
    std::filesystem::copy_file(cube_, dir_ + "/other.glb");
    Model(dir_ + "/other.glb", 0);  // zero size: never wanted, so it waits
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto report = ModelLoadReport();
    while (std::chrono::steady_clock::now() < deadline) {
        QUi::UiModelState::Instance().Update(0);
        report = ModelLoadReport();
        if (report.loaded == 1 && report.failures.size() == 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(report.loaded, 1u);
    EXPECT_EQ(report.pending, 1u);
    std::vector<std::string> failures = report.failures;
    std::sort(failures.begin(), failures.end());
    EXPECT_EQ(failures, (std::vector<std::string>{dir_ + "/missing.glb", "relative.glb"}));
    EXPECT_EQ(PendingUiWork(), 0u) << "nothing is loading";
}

TEST_F(ModelReport, PendingUiWorkCountsModelLoads) {
    Model(cube_, 40);
    EXPECT_EQ(PendingUiWork(), 0u);
    std::atomic<bool> release{false};
    std::vector<Q::JobHandle> holds;
    QvTest::HoldWorkers(&release, Q::JobLane::Background, uint32_t(Q::JobScheduler::BackgroundCap()), holds);
    QUi::UiModelState::Instance().Update(0);
    EXPECT_EQ(PendingUiWork(), 1u) << "the load is queued behind the held workers";
    release = true;
    for (Q::JobHandle& h : holds) Q::JobScheduler::Wait(h);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (PendingUiWork() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QUi::UiModelState::Instance().Update(0);
    }
    EXPECT_EQ(PendingUiWork(), 0u);
    EXPECT_EQ(ModelLoadReport().loaded, 1u);
}

}  // namespace
