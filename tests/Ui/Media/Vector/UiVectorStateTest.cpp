// The UI vector system over the manifest's UI tables, real workers and documents from the
// uidoc vector-file parser: content-keyed sharing, raster sizes, the throttle and hold
// rules, publication, failures, release and hit tests, against stub texture hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Host/ScreenPixels.h"
#include "Host/ThreadFlags.h"
#include "Jobs/JobScheduler.h"
#include "Support/EngineTestSupport.h"
#include "Support/WaitFor.h"
#include "Ui/Documents/VectorLines.h"
#include "Ui/Media/Vector/UiVectorState.h"
#include "Ui/Media/Vector/VectorData.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Ui/Media/Vector/VectorTestHooks.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using uirowstest::AppendRows;
using uirowstest::NewEntities;

namespace {

UiVectorState& State() { return UiVectorState::Instance(); }

class UiVectors : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        UiTablesTest::SetUp();
        ClaimMainThread();
        JobScheduler::Init(2);
        SetScreenPixelSize(1920, 1080);
        vectortest::g_textures = vectortest::TextureLog{};
        State().ReleaseAll();
        State().Configure(vectortest::Hooks());
        logBase_ = vectortest::Lines("[UiVector] ").size();
        canvas_ = NewEntities(1)[0];
        AppendRows("UiCanvas", {canvas_});
        const uint8_t screen = 0;
        const uint16_t height = 1080;
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kCanvas, canvas_, "ui_space", &screen, 1));
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kCanvas, canvas_, "ui_ch", &height, 2));
    }
    void TearDown() override {
        State().ReleaseAll();
        JobScheduler::Shutdown();
    }

    uint64_t Element(float dw, float dh, std::shared_ptr<UiVectorData> doc, uint8_t aspect = 5) {
        const uint64_t e = NewEntities(1)[0];
        AppendRows("UiElement", {e});
        AppendRows("UiVector", {e});
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_canvas", &canvas_, 8));
        SetRect(e, 10, 20, dw, dh);
        EXPECT_TRUE(UiStore::WriteCellDirty(UiTables::kVector, e, "ui_vec_aspect", &aspect, 1));
        if (doc) State().SetData(e, std::move(doc), "");
        return e;
    }
    void SetRect(uint64_t e, float dx, float dy, float dw, float dh) {
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dx", &dx, 4));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dy", &dy, 4));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dw", &dw, 4));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dh", &dh, 4));
    }
    template <typename T> T Cell(UiTableName table, uint64_t e, const char* column) {
        T v{};
        EXPECT_TRUE(UiStore::ReadCell(table, e, column, &v, sizeof v)) << column;
        return v;
    }
    uint8_t Status(uint64_t e) { return Cell<uint8_t>(UiTables::kVector, e, "ui_vec_st"); }
    uint32_t Sprite(uint64_t e) { return Cell<uint32_t>(UiTables::kElement, e, "ui_sprite"); }
    uint16_t Width(uint64_t e) { return Cell<uint16_t>(UiTables::kVector, e, "ui_vec_rw"); }
    // Ticks until `done` holds: false when the deadline passed first.
    bool TickUntil(const std::function<bool()>& done) {
        return QvTest::WaitFor([&] {
            State().Update();
            return done();
        });
    }
    bool Ready(uint64_t e) { return TickUntil([&] { return Status(e) == 1; }); }
    std::vector<std::string> NewLines() {
        std::vector<std::string> all = vectortest::Lines("[UiVector] ");
        return std::vector<std::string>(all.begin() + std::min(all.size(), logBase_), all.end());
    }
    VectorRasterInfo Shown(uint64_t e) {
        VectorRasterInfo i;
        EXPECT_TRUE(State().RasterOf(e, true, i));
        return i;
    }

    size_t logBase_ = 0;
    uint64_t canvas_ = 0;
};

using vectortest::Doc;
using vectortest::g_textures;

TEST_F(UiVectors, SetDataCountsOnlyChanges) {
    const uint64_t e = Element(40, 40, nullptr);
    State().SetData(e, Doc("#f00f"), "a.vec");
    const uint32_t changes = State().ChangeCount();
    EXPECT_EQ(Cell<uint32_t>(UiTables::kVector, e, "ui_vec_rev"), 1u);
    State().SetData(e, Doc("#f00f"), "a.vec");  // same content, a new address
    EXPECT_EQ(Cell<uint32_t>(UiTables::kVector, e, "ui_vec_rev"), 1u);
    EXPECT_EQ(State().ChangeCount(), changes);
    State().SetData(e, Doc("#00ff"), "a.vec");
    EXPECT_EQ(Cell<uint32_t>(UiTables::kVector, e, "ui_vec_rev"), 2u);
    EXPECT_EQ(State().ChangeCount(), changes + 1);
    State().SetData(e, Doc("#00ff"), "b.vec");  // another source counts too
    EXPECT_EQ(Cell<uint32_t>(UiTables::kVector, e, "ui_vec_rev"), 3u);
    std::shared_ptr<const UiVectorData> got;
    std::string source;
    ASSERT_TRUE(State().GetDocument(e, got, source));
    EXPECT_EQ(source, "b.vec");
    EXPECT_FALSE(State().GetDocument(e + 1000, got, source));
}

TEST_F(UiVectors, SharedRasterSurvivesOneRemoval) {
    const uint64_t before = State().Counters().rastersSubmitted;
    const uint64_t a = Element(64, 32, Doc("#f00f")), b = Element(64, 32, Doc("#f00f"));
    ASSERT_TRUE(Ready(a));
    ASSERT_TRUE(Ready(b));
    EXPECT_EQ(State().Counters().rastersSubmitted - before, 1u);
    ASSERT_EQ(g_textures.created.size(), 1u);
    EXPECT_EQ(g_textures.created[0].width, 64u);
    EXPECT_EQ(g_textures.created[0].height, 32u);
    // The raster holds the red of the path over the transparent rest.
    EXPECT_EQ(g_textures.created[0].pixels[(16 * 64 + 32) * 4 + 0], 255);
    EXPECT_EQ(g_textures.created[0].pixels[(16 * 64 + 32) * 4 + 3], 255);
    EXPECT_EQ(Shown(a).refs, 2u);
    EXPECT_EQ(Sprite(a), g_textures.created[0].slot);
    EXPECT_EQ(Sprite(b), g_textures.created[0].slot);
    EXPECT_EQ(Width(a), 64);
    ASSERT_TRUE(UiStore::RemoveComponentRow(UiTables::kVector, b));
    State().Update();
    EXPECT_TRUE(g_textures.released.empty());
    EXPECT_EQ(Shown(a).refs, 1u);
    EXPECT_EQ(State().TextureCount(), 1);
    std::string why;
    EXPECT_TRUE(State().CheckReferences(why)) << why;
}

TEST_F(UiVectors, SizesHysteresisSnapAndAspect) {
    const uint64_t e = Element(100, 50, Doc("#f00f"));
    ASSERT_TRUE(Ready(e));
    EXPECT_EQ(Width(e), 100);
    SetRect(e, 10, 20, 100.6f, 50);
    State().Update();
    EXPECT_EQ(Shown(e).key.width, 100);
    VectorRasterInfo want;
    ASSERT_TRUE(State().RasterOf(e, false, want));
    EXPECT_EQ(want.key.width, 100);
    SetRect(e, 10, 20, 100.8f, 50);
    ASSERT_TRUE(TickUntil([&] { return Width(e) == 101; }));

    // Snapped: the raster follows the rounded edges, 10.3 .. 30.7 gives 10 .. 31.
    const uint64_t s = Element(20.4f, 10, Doc("#f00f"), 0x25);
    SetRect(s, 10.3f, 20, 20.4f, 10);
    ASSERT_TRUE(Ready(s));
    EXPECT_EQ(Width(s), 21);
    uint32_t count = 0;
    const ImageDrawEntry* snaps = State().SnapEntries(count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(snaps[0].Entity, s);
    EXPECT_EQ(snaps[0].Fit, 0);
    EXPECT_EQ(snaps[0].Oxp, 50);
    // The draw extraction reads them as the image list's second list, the first untouched.
    const ImageDrawEntry image{};
    UiImageDrawList list{&image, 1};
    State().AppendDrawList(list);
    EXPECT_EQ(list.First, &image);
    EXPECT_EQ(list.Count, 1u);
    ASSERT_EQ(list.SecondCount, 1u);
    EXPECT_EQ(list.Second, snaps);

    // Aspect codes: low bits 12 read as 5; a vfit write is seen at the next tick.
    uint8_t aspect = 0;
    const uint8_t bad = 0x0C;
    ASSERT_TRUE(UiStore::WriteCellIfChanged(UiTables::kVector, e, "ui_vec_aspect", &bad, 1));
    ASSERT_TRUE(UiStore::ReadVectorAspect(e, aspect));
    EXPECT_EQ(aspect, 5);
    EXPECT_FALSE(UiStore::ReadVectorAspect(canvas_, aspect));
    const uint64_t scans = State().Counters().scans;
    State().Update();
    EXPECT_EQ(State().Counters().scans, scans + 1) << "the dirty bit asks for a rescan";
    const uint8_t slice = 0x11;
    ASSERT_TRUE(UiStore::WriteCellIfChanged(UiTables::kVector, e, "ui_vec_aspect", &slice, 1));
    ASSERT_TRUE(TickUntil([&] {
        VectorRasterInfo i;
        return State().RasterOf(e, true, i) && i.key.aspect == 0x11 && i.status == 1;
    }));
}

TEST_F(UiVectors, ResizeWhilePendingWaitsForTheRunningRaster) {
    std::atomic<bool> release{false};
    std::vector<JobHandle> holds;
    vectortest::HoldWorkers(&release, holds);
    const uint64_t before = State().Counters().rastersSubmitted;
    const uint64_t e = Element(40, 40, Doc("#f00f"));
    State().Update();
    EXPECT_EQ(State().Counters().rastersSubmitted - before, 1u);
    SetRect(e, 10, 20, 60, 40);
    State().Update();
    State().Update();
    EXPECT_EQ(State().Counters().rastersSubmitted - before, 1u) << "no second job while the first runs";
    EXPECT_EQ(State().PendingCount(), 1u);
    release = true;
    for (auto& h : holds) JobScheduler::Wait(h);
    ASSERT_TRUE(TickUntil([&] { return State().Counters().rastersSubmitted - before == 2; }));
    // The tick that collected the first raster showed it and asked for the new size.
    EXPECT_EQ(Width(e), 40);
    EXPECT_EQ(Status(e), 1);
    ASSERT_TRUE(TickUntil([&] { return Width(e) == 60; }));
    EXPECT_EQ(g_textures.released.size(), 1u) << "the 40 px texture went once the 60 px one showed";
}

TEST_F(UiVectors, HiddenElementsKeepTheirRaster) {
    const uint64_t e = Element(40, 40, Doc("#f00f"));
    ASSERT_TRUE(Ready(e));
    const uint32_t sprite = Sprite(e);
    const uint8_t hidden = 0x80;
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_state", &hidden, 1));
    SetRect(e, 10, 20, 80, 40);
    const uint64_t before = State().Counters().rastersSubmitted;
    for (int i = 0; i < 5; ++i) State().Update();
    EXPECT_EQ(State().Counters().rastersSubmitted, before);
    EXPECT_EQ(Sprite(e), sprite);
    EXPECT_EQ(Width(e), 40);
    const uint8_t shown = 0;
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_state", &shown, 1));
    ASSERT_TRUE(TickUntil([&] { return Width(e) == 80; }));
}

TEST_F(UiVectors, FailuresAreLoggedOnceAndShowNothing) {
    // A hostile store: its coordinate stream ends before its subpaths do.
    auto huge = vectortest::Doc("#f00f");
    huge->coords.resize(huge->coords.size() / 2);
    const uint64_t bad = Element(64, 64, huge);
    const uint64_t good = Element(64, 64, Doc("#0f0f"));
    ASSERT_TRUE(TickUntil([&] { return Status(bad) == 2; }));
    ASSERT_TRUE(Ready(good));
    for (int i = 0; i < 5; ++i) State().Update();
    EXPECT_EQ(Sprite(bad), 0u);
    EXPECT_EQ(Width(bad), 0);
    const std::vector<std::string> lines = NewLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[UiVector] a vector draws nothing: path 0 has corrupt coordinates");
    // No document at all: state 2, no line; an empty document: state 0.
    const uint64_t none = Element(30, 30, nullptr);
    State().Update();
    EXPECT_EQ(Status(none), 2);
    State().SetData(none, std::make_shared<UiVectorData>(), "");
    State().Update();
    EXPECT_EQ(Status(none), 0);

    g_textures.refuse = true;
    const uint64_t refused = Element(30, 30, Doc("#00ff"));
    ASSERT_TRUE(TickUntil([&] { return Status(refused) == 2; }));
    EXPECT_EQ(Sprite(refused), 0u);
    EXPECT_EQ(NewLines().back(), "[UiVector] a vector draws nothing: the GPU refused the texture");
    EXPECT_EQ(NewLines().size(), 2u);
}

TEST_F(UiVectors, ReleaseAllDuringARasterUploadsNothing) {
    const uint64_t shown = Element(40, 40, Doc("#0f0f"));
    ASSERT_TRUE(Ready(shown));
    std::atomic<bool> release{false};
    std::vector<JobHandle> holds;
    vectortest::HoldWorkers(&release, holds);
    Element(50, 50, Doc("#f00f"));
    State().Update();
    EXPECT_EQ(State().PendingCount(), 1u);
    State().ReleaseAll();
    EXPECT_EQ(g_textures.released.size(), 1u);
    EXPECT_EQ(State().TextureCount(), 0);
    EXPECT_EQ(State().PendingCount(), 0u);
    release = true;
    for (auto& h : holds) JobScheduler::Wait(h);
    // Shutting the workers down runs the dropped raster to its end; the tick after it finds it.
    JobScheduler::Shutdown();
    State().Update();
    EXPECT_EQ(g_textures.created.size(), 1u) << "the finished raster was dropped, not uploaded";
}

TEST_F(UiVectors, HitTestFollowsTheRing) {
    auto ring = std::make_shared<UiVectorData>();
    std::string m;
    uint32_t line = 0;
    ASSERT_TRUE(UiDoc::ParseVectorFile(
        "path d=M10,50C10,27.9,27.9,10,50,10C72.1,10,90,27.9,90,50C90,72.1,72.1,90,50,90C27.9,90,10,72.1,10,50Z "
        "fill=none stroke=#000f sw=8\n",
        *ring, m, line))
        << m;
    ring->viewbox[2] = ring->viewbox[3] = 100;
    const uint64_t e = Element(200, 200, ring);
    EXPECT_TRUE(State().HitTest(e + 1000, 0.5f, 0.5f)) << "no document: no shape test";
    ASSERT_TRUE(Ready(e));
    EXPECT_TRUE(State().HitTest(e, 0.1f, 0.5f));   // on the ring at x = 10
    EXPECT_FALSE(State().HitTest(e, 0.5f, 0.5f));  // the hollow centre
    EXPECT_FALSE(State().HitTest(e, 0.02f, 0.02f));
}

TEST_F(UiVectors, IdleTicksDoNotRescanAndResizesStayThrottled) {
    std::vector<uint64_t> es;
    for (int i = 0; i < 50; ++i) es.push_back(Element(40, 40, Doc(i % 2 ? "#f00f" : "#00ff")));
    ASSERT_TRUE(TickUntil([&] { return State().PendingCount() == 0 && Status(es.back()) == 1; }));
    const uint64_t scans = State().Counters().scans;
    for (int i = 0; i < 20; ++i) State().Update();
    EXPECT_EQ(State().Counters().scans, scans);

    // Two seconds of continuous growth: never more than one raster in flight per element.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    float w = 40;
    uint32_t worst = 0;
    while (std::chrono::steady_clock::now() < end) {
        w += 1.3f;
        if (w > 400) w = 40;
        for (uint64_t e : es) SetRect(e, 10, 20, w, 40);
        State().Update();
        worst = std::max(worst, State().PendingCount());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Half the elements share each document and size, so the flights are per distinct raster.
    EXPECT_LE(worst, 2u);
    std::string why;
    EXPECT_TRUE(State().CheckReferences(why)) << why;
}

}  // namespace
