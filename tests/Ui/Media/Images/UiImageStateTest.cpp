// The UI image system over real files and the manifest's UI tables: probes, wanted sizes,
// culling, upgrades, GPU hook outcomes, publication, the draw list, release and the
// failure lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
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
#include "Ui/Media/MediaTestSupport.h"
#include "Support/EngineTestSupport.h"
#include "Support/WaitFor.h"
#include "Support/WorkerHolds.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Media/Decode/SourceBytes.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using QvMediaTest::Bytes;
using uirowstest::AppendRows;
using uirowstest::NewEntities;

namespace {

// ---- stub GPU hooks: every call recorded ----

struct Created {
    uint32_t id;
    uint32_t targetW, targetH, nativeW, nativeH;
    const uint8_t* pixels;
    uint32_t tag;
    std::vector<uint8_t> firstRow;
};

struct HookLog {
    std::vector<Created> created;
    std::vector<uint32_t> released;
    std::vector<uint32_t> acquiredTags, submittedTags;
    std::vector<std::vector<uint8_t>> submittedFirstRows;
    std::vector<void*> staging;  // blocks handed out
    bool refuse = false;
    uint32_t nextId = 100, nextTag = 1;
    // Holding every worker when a decode takes its memory keeps the stage jobs queued.
    std::atomic<bool>* holdOnAcquire = nullptr;
    std::vector<JobHandle> holds;
};
HookLog g_hooks;

using QvTest::HoldWorkers;

bool AcquireStaging(uint64_t bytes, PixelMemory& out) {
    void* block = std::aligned_alloc(256, (bytes + 255) / 256 * 256);
    if (!block) return false;
    g_hooks.staging.push_back(block);
    out = PixelMemory{static_cast<uint8_t*>(block), 0, bytes, g_hooks.nextTag++, block};
    g_hooks.acquiredTags.push_back(out.Tag);
    if (g_hooks.holdOnAcquire)
        HoldWorkers(g_hooks.holdOnAcquire, JobLane::Frame, JobScheduler::WorkerCount(), g_hooks.holds);
    return true;
}

void SubmitUpload(const PixelMemory& m) {
    g_hooks.submittedTags.push_back(m.Tag);
    g_hooks.submittedFirstRows.emplace_back(m.Pointer, m.Pointer + std::min<uint64_t>(m.Size, 64));
}

uint32_t CreateTexture(const UiImageGpuRequest& r, void*& data) {
    if (g_hooks.refuse) return 0;
    const uint32_t id = g_hooks.nextId++;
    const ImageProbeInfo& i = *r.Info;
    g_hooks.created.push_back({id, i.TargetWidth, i.TargetHeight, i.Width, i.Height, r.Pixels->Pointer, r.Pixels->Tag,
                               std::vector<uint8_t>(r.Pixels->Pointer, r.Pixels->Pointer + i.Planes[0].RowBytes)});
    data = reinterpret_cast<void*>(uintptr_t(id) * 16);
    return id;
}

void ReleaseTexture(uint32_t id, void* data) {
    EXPECT_EQ(data, reinterpret_cast<void*>(uintptr_t(id) * 16)) << "the texture data travels with its id";
    g_hooks.released.push_back(id);
}

UiImageGpuHooks StubHooks(bool staging) {
    UiImageGpuHooks h;
    h.AcquireStaging = staging ? &AcquireStaging : nullptr;
    h.SubmitUpload = staging ? &SubmitUpload : nullptr;
    h.CreateTexture = &CreateTexture;
    h.ReleaseTexture = &ReleaseTexture;
    return h;
}

UiImageState& State() { return UiImageState::Instance(); }

std::vector<std::string> ImageLines() {
    std::vector<std::string> out;
    for (const std::string& m : QvTest::LogMessages())
        if (m.rfind("[WARN] [UiImage] ", 0) == 0) out.push_back(m.substr(7));
    return out;
}

Bytes Rgba(int w, int h) { return QvMediaTest::VaryingOpaqueRgba(w, h); }

class UiImages : public uirowstest::UiTablesTest {
protected:
    virtual uint32_t Workers() const { return 0; }
    void SetUp() override {
        UiTablesTest::SetUp();
        ClaimMainThread();
        JobScheduler::Init(Workers());
        SetScreenPixelSize(1920, 1080);
        g_hooks = HookLog{};
        State().ReleaseAll();
        State().Configure(StubHooks(false));
        char pattern[] = "/tmp/qv-uiimages-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        logBase_ = ImageLines().size();
        probesBase_ = State().ProbesSubmitted();  // lifetime counters
        revisionBase_ = State().Revision();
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
        for (void* b : g_hooks.staging) std::free(b);
        g_hooks.staging.clear();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    std::string Png(const std::string& name, int w, int h) {
        return Write(name, QvMediaTest::EncodePngWithLibpng(Rgba(w, h), w, h));
    }

    uint64_t Element(float dw, float dh, uint8_t fit = 0) {
        const uint64_t e = NewEntities(1)[0];
        AppendRows("UiElement", {e});
        AppendRows("UiImage", {e});
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_canvas", &canvas_, 8));
        SetRect(e, 10, 20, dw, dh);
        const float fifty = 50;
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kImage, e, "ui_img_oxp", &fifty, 4));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kImage, e, "ui_img_oyp", &fifty, 4));
        EXPECT_TRUE(UiStore::WriteCellDirty(UiTables::kImage, e, "ui_img_fit", &fit, 1));
        return e;
    }
    void SetRect(uint64_t e, float dx, float dy, float dw, float dh) {
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dx", &dx, 4));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dy", &dy, 4));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dw", &dw, 4));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dh", &dh, 4));
    }
    void SetCulled(uint64_t e, bool culled) {
        const uint8_t s = culled ? 0x80 : 0;
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_state", &s, 1));
        UiCullGeneration::Bump();
    }

    uint8_t Status(uint64_t e) {
        uint8_t s = 255;
        EXPECT_TRUE(UiStore::ReadCell(UiTables::kImage, e, "ui_img_st", &s, 1));
        return s;
    }
    std::pair<uint16_t, uint16_t> Size(uint64_t e) {
        uint16_t w = 0, h = 0;
        EXPECT_TRUE(UiStore::ReadCell(UiTables::kImage, e, "ui_img_w", &w, 2));
        EXPECT_TRUE(UiStore::ReadCell(UiTables::kImage, e, "ui_img_h", &h, 2));
        return {w, h};
    }
    uint32_t Sprite(uint64_t e) {
        uint32_t s = 0xFFFFFFFF;
        EXPECT_TRUE(UiStore::ReadCell(UiTables::kElement, e, "ui_sprite", &s, 4));
        return s;
    }
    const ImageDrawEntry* Entry(uint64_t e) {
        const UiImageDrawList list = State().DrawList();
        for (uint32_t i = 0; i < list.Count; ++i)
            if (list.First[i].Entity == e) return &list.First[i];
        return nullptr;
    }
    // Ticks until `done` holds: false when the deadline passed first.
    bool TickUntil(const std::function<bool()>& done) {
        return QvTest::WaitFor([&] {
            State().Update();
            return done();
        });
    }
    bool Ready(uint64_t e) { return TickUntil([&] { return Status(e) == 1; }); }
    std::vector<std::string> NewLines() {
        std::vector<std::string> all = ImageLines();
        return std::vector<std::string>(all.begin() + std::min(all.size(), logBase_), all.end());
    }

    uint32_t Probes() const { return State().ProbesSubmitted() - probesBase_; }

    std::string dir_;
    size_t logBase_ = 0;
    uint32_t probesBase_ = 0, revisionBase_ = 0;
    uint64_t canvas_ = 0;
};

TEST_F(UiImages, EmptySourceIsFailedWithoutALine) {
    const uint64_t e = Element(50, 50);
    State().SetSource(e, "");
    State().Update();
    EXPECT_EQ(Status(e), 2);
    EXPECT_EQ(Size(e), std::make_pair(uint16_t(0), uint16_t(0)));
    EXPECT_EQ(Sprite(e), 0u);
    EXPECT_EQ(Entry(e), nullptr);
    EXPECT_EQ(State().PendingCount(), 0u);
    EXPECT_TRUE(NewLines().empty());
}

TEST_F(UiImages, SetSourceRevisionAndDirtyBit) {
    const uint64_t e = Element(50, 50);
    Ecs::DoDB::TableHandle image = Ecs::DoDB::TableHandle::FromName("UiImage");
    // Clear the dirty bits the row set-up made.
    State().Update();
    uint64_t row = 0;
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kImage, e, row));
    uint64_t rows = 0;
    const uint8_t* bits = image.DirtyBits("ui_img_rev", &rows);
    ASSERT_NE(bits, nullptr);
    ASSERT_EQ((bits[row / 8] >> (row % 8)) & 1, 0);
    State().SetSource(e, "");
    uint32_t rev = 0;
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kImage, e, "ui_img_rev", &rev, 4));
    EXPECT_EQ(rev, 1u) << "the first call counts even with an empty string";
    EXPECT_EQ((bits[row / 8] >> (row % 8)) & 1, 1) << "the revision write marks the row dirty";
    State().Update();
    EXPECT_EQ((bits[row / 8] >> (row % 8)) & 1, 0) << "the full pass consumed the bit";
    State().SetSource(e, "");
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kImage, e, "ui_img_rev", &rev, 4));
    EXPECT_EQ(rev, 1u);
    EXPECT_EQ((bits[row / 8] >> (row % 8)) & 1, 0) << "an identical call writes nothing";
    std::string s = "x";
    EXPECT_TRUE(State().GetSource(e, s));
    EXPECT_EQ(s, "");
}

TEST_F(UiImages, TwoElementsShareOneRecordProbeAndDecode) {
    const std::string path = Write("photo.jpg", QvMediaTest::EncodeJpeg(QvMediaTest::MakeRgbPattern(320, 240), 320, 240, 90, 1));
    const uint64_t a = Element(100, 40), b = Element(60, 90);
    State().SetSource(a, path);
    State().SetSource(b, path);
    ASSERT_TRUE(TickUntil([&] { return Status(a) == 1 && Status(b) == 1; }));
    EXPECT_EQ(Probes(), 1u);
    EXPECT_EQ(State().SourceCount(), 1);
    ASSERT_EQ(g_hooks.created.size(), 1u);
    EXPECT_EQ(g_hooks.created[0].targetW, 100u) << "the per-axis larger target";
    EXPECT_EQ(g_hooks.created[0].targetH, 90u);
    EXPECT_EQ(Sprite(a), g_hooks.created[0].id);
    EXPECT_EQ(Sprite(b), g_hooks.created[0].id);
    EXPECT_EQ(Size(a), std::make_pair(uint16_t(320), uint16_t(240))) << "the native size is published";
    EXPECT_EQ(State().SpriteForSource(path), g_hooks.created[0].id);
    EXPECT_EQ(State().Revision() - revisionBase_, 1u) << "one texture created";
    EXPECT_EQ(State().PendingCount(), 0u);
}

TEST_F(UiImages, FitAndOffsetChanges) {
    const std::string path = Png("a.png", 64, 32);
    const uint64_t e = Element(64, 32, 7);
    State().SetSource(e, path);
    ASSERT_TRUE(Ready(e));
    ASSERT_NE(Entry(e), nullptr);
    EXPECT_EQ(Entry(e)->Fit, 0) << "a fit of 7 reads as fill";
    const uint8_t contain = 1;
    ASSERT_TRUE(UiStore::WriteCellIfChanged(UiTables::kImage, e, "ui_img_fit", &contain, 1));
    State().Update();
    EXPECT_EQ(Entry(e)->Fit, 1) << "seen at the next tick through the dirty bits";
    const float ox = 12;
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kImage, e, "ui_img_ox", &ox, 4));
    for (int i = 0; i < 3; ++i) State().Update();
    EXPECT_EQ(Entry(e)->Ox, 0.0f) << "offsets alone start no full pass";
    const uint64_t other = Element(10, 10);
    State().SetSource(other, "");
    State().Update();
    EXPECT_EQ(Entry(e)->Ox, 12.0f) << "the next full pass carries the offsets";
}

TEST_F(UiImages, ZeroSizeWaitsTwoTicksThenDecodesAtNativeSize) {
    struct Case {
        const char* name;
        bool sizeAfterFirstTick;
        uint32_t w, h;
    };
    const Case cases[] = {{"never laid out", false, 90, 60}, {"laid out in time", true, 45, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        State().ReleaseAll();
        g_hooks.created.clear();
        const std::string path = Png(std::string(c.name) + ".png", 90, 60);
        const uint64_t e = Element(0, 0);
        State().SetSource(e, path);
        // The probe is held until the submitting tick is over, so it cannot finish inside it.
        std::atomic<bool> release{false};
        std::vector<JobHandle> holds;
        HoldWorkers(&release, JobLane::Background, uint32_t(JobScheduler::BackgroundCap()), holds);
        State().Update();  // submits the probe
        release.store(true);
        for (auto& h : holds) JobScheduler::Wait(h);
        QvTest::DrainBackgroundLane();  // the probe has ended
        const uint64_t peak = State().ArenaStats().PeakUsed();
        State().Update();  // probe finished: first wait
        EXPECT_EQ(State().ArenaStats().PeakUsed(), peak) << "no decode at the first tick";
        if (c.sizeAfterFirstTick) SetRect(e, 0, 0, 45, 30);
        State().Update();
        if (!c.sizeAfterFirstTick) {
            EXPECT_EQ(State().ArenaStats().PeakUsed(), peak) << "no decode at the second tick";
            State().Update();
        }
        EXPECT_TRUE(g_hooks.created.size() == 1 || State().ArenaStats().Count() == 1) << "the decode started";
        ASSERT_TRUE(Ready(e));
        ASSERT_EQ(g_hooks.created.size(), 1u);
        EXPECT_EQ(g_hooks.created[0].targetW, c.w);
        EXPECT_EQ(g_hooks.created[0].targetH, c.h);
    }
}

TEST_F(UiImages, CulledElementsWaitUntilOneIsVisible) {
    const std::string path = Png("c.png", 80, 40);
    const uint64_t a = Element(40, 20), b = Element(40, 20);
    SetCulled(a, true);
    SetCulled(b, true);
    State().SetSource(a, path);
    State().SetSource(b, path);
    State().Update();  // submits the probe
    QvTest::DrainBackgroundLane();  // the probe has ended: the ticks below see its result
    for (int i = 0; i < 3; ++i) State().Update();
    EXPECT_EQ(Status(a), 0) << "stays Pending";
    EXPECT_EQ(State().ArenaStats().PeakUsed(), 0u) << "no decode while every user is culled";
    EXPECT_TRUE(g_hooks.created.empty());
    EXPECT_EQ(State().PendingCount(), 0u) << "an idle image is not pending";
    SetCulled(b, false);
    State().Update();
    EXPECT_GT(State().ArenaStats().PeakUsed(), 0u) << "the next tick decodes";
    ASSERT_TRUE(Ready(a));
    EXPECT_EQ(Sprite(a), Sprite(b));
}

TEST_F(UiImages, EnlargementsKeepTheOldTextureUntilTheNewOneArrives) {
    const std::string path = Png("big.png", 400, 200);
    const uint64_t e = Element(100, 50);
    State().SetSource(e, path);
    ASSERT_TRUE(Ready(e));
    ASSERT_EQ(g_hooks.created.size(), 1u);
    EXPECT_EQ(g_hooks.created[0].targetW, 100u);
    const uint32_t first = g_hooks.created[0].id;

    SetRect(e, 10, 20, 101, 50);
    for (int i = 0; i < 20; ++i) State().Update();
    EXPECT_EQ(Probes(), 1u) << "one pixel more keeps the texture";
    EXPECT_EQ(g_hooks.created.size(), 1u);

    SetRect(e, 10, 20, 102, 50);
    State().Update();
    EXPECT_EQ(Probes(), 2u) << "two pixels more start a probe";
    EXPECT_EQ(Sprite(e), first) << "the old texture draws meanwhile";
    ASSERT_TRUE(TickUntil([&] { return g_hooks.created.size() == 2 && Sprite(e) == g_hooks.created[1].id; }));
    EXPECT_EQ(g_hooks.created[1].targetW, 102u);
    ASSERT_EQ(g_hooks.released.size(), 1u);
    EXPECT_EQ(g_hooks.released[0], first);
    EXPECT_EQ(Size(e), std::make_pair(uint16_t(400), uint16_t(200))) << "the native size stays";

    // Upgrades 2 and 3: the third snaps to a halving of the native size.
    SetRect(e, 10, 20, 110, 50);
    ASSERT_TRUE(TickUntil([&] { return g_hooks.created.size() == 3 && Sprite(e) == g_hooks.created[2].id; }));
    EXPECT_EQ(g_hooks.created[2].targetW, 110u);
    SetRect(e, 10, 20, 130, 50);
    ASSERT_TRUE(TickUntil([&] { return g_hooks.created.size() == 4 && Sprite(e) == g_hooks.created[3].id; }));
    EXPECT_EQ(g_hooks.created[3].targetW, ImageDecoder::ReducedSide(400, 1));
    EXPECT_EQ(g_hooks.created[3].targetH, ImageDecoder::ReducedSide(200, 1));
    EXPECT_EQ(g_hooks.released.size(), 3u);
}

TEST_F(UiImages, GpuRefusals) {
    const std::string path = Png("r.png", 300, 100);
    const uint64_t e = Element(100, 40);
    g_hooks.refuse = true;
    State().SetSource(e, path);
    ASSERT_TRUE(TickUntil([&] { return Status(e) == 2; }));
    EXPECT_EQ(Sprite(e), 0u);
    EXPECT_EQ(NewLines(), std::vector<std::string>{"[UiImage] '" + path + "' draws nothing: the GPU refused the texture"});
    EXPECT_EQ(State().PendingCount(), 0u);

    // A refused enlargement keeps the smaller texture, once, and tries no further.
    const std::string path2 = Png("r2.png", 300, 100);
    const uint64_t f = Element(100, 40);
    g_hooks.refuse = false;
    State().SetSource(f, path2);
    ASSERT_TRUE(Ready(f));
    const uint32_t id = Sprite(f);
    ASSERT_NE(id, 0u);
    const uint32_t probes = Probes();
    g_hooks.refuse = true;
    SetRect(f, 10, 20, 150, 40);
    ASSERT_TRUE(TickUntil([&] { return NewLines().size() == 2; }));
    EXPECT_EQ(NewLines().back(), "[UiImage] '" + path2 + "' keeps its smaller texture: the GPU refused the texture");
    for (int i = 0; i < 20; ++i) State().Update();
    EXPECT_EQ(Status(f), 1);
    EXPECT_EQ(Sprite(f), id);
    SetRect(f, 10, 20, 250, 40);
    for (int i = 0; i < 20; ++i) State().Update();
    EXPECT_EQ(Probes(), probes + 1) << "no further enlargement";
    EXPECT_EQ(NewLines().size(), 2u);
}

TEST_F(UiImages, WithoutHooksImagesBecomeReadyWithoutASprite) {
    State().Configure(UiImageGpuHooks{});
    const std::string path = Png("n.png", 30, 20);
    const uint64_t e = Element(30, 20);
    State().SetSource(e, path);
    ASSERT_TRUE(Ready(e));
    EXPECT_EQ(Sprite(e), 0u);
    ASSERT_NE(Entry(e), nullptr);
    EXPECT_EQ(Entry(e)->NativeWidth, 30);
    EXPECT_EQ(State().ArenaStats().Count(), 0u) << "the arena memory went back";
    EXPECT_GT(State().TrimMemory(), 0u);
    EXPECT_EQ(State().TrimMemory(), 0u);
}

TEST_F(UiImages, StagingHookMemoryTakesThePixels) {
    State().Configure(StubHooks(true));
    std::vector<uint64_t> elements;
    for (int i = 0; i < 5; ++i) {
        const uint64_t e = Element(40, 30);
        State().SetSource(e, Png("s" + std::to_string(i) + ".png", 40 + i, 30));
        elements.push_back(e);
    }
    ASSERT_TRUE(TickUntil([&] {
        for (uint64_t e : elements)
            if (Status(e) != 1) return false;
        return true;
    }));
    EXPECT_EQ(State().ArenaStats().PeakUsed(), 0u) << "the arena is never used";
    ASSERT_EQ(g_hooks.created.size(), 5u);
    for (const Created& c : g_hooks.created) {
        bool inHookMemory = false;
        for (void* b : g_hooks.staging) inHookMemory = inHookMemory || c.pixels == b;
        EXPECT_TRUE(inHookMemory);
        // The first row holds the file's pixels (40 px wide target, straight RGBA).
        if (c.nativeW != c.targetW) continue;  // resampled: other values
        const Bytes rgba = Rgba(int(c.nativeW), 30);
        ASSERT_GE(c.firstRow.size(), 16u);
        EXPECT_EQ(0, std::memcmp(c.firstRow.data(), rgba.data(), 16)) << "decoded pixels, not untouched memory";
    }
    std::vector<uint32_t> a = g_hooks.acquiredTags, s = g_hooks.submittedTags;
    std::sort(a.begin(), a.end());
    std::sort(s.begin(), s.end());
    EXPECT_EQ(a, s) << "SubmitUpload once for every ticket";
}

TEST_F(UiImages, ReleaseAllWaitsForRunningDecodes) {
    State().Configure(StubHooks(true));
    const std::string ready = Png("ready.png", 20, 20);
    const uint64_t a = Element(20, 20);
    State().SetSource(a, ready);
    ASSERT_TRUE(Ready(a));
    const uint32_t readyId = Sprite(a);

    std::atomic<bool> release{false};
    g_hooks.holdOnAcquire = &release;
    const std::string held = Png("held.png", 200, 150);
    const uint64_t b = Element(200, 150);
    State().SetSource(b, held);
    ASSERT_TRUE(TickUntil([&] { return g_hooks.acquiredTags.size() == 2; }));
    g_hooks.holdOnAcquire = nullptr;
    State().Update();
    EXPECT_EQ(g_hooks.created.size(), 1u) << "the held decode has not finished";
    State().ReleaseAll();
    release.store(true);
    for (auto& h : g_hooks.holds) JobScheduler::Wait(h);
    EXPECT_EQ(g_hooks.released, std::vector<uint32_t>{readyId});
    // The held decode's memory went back only after its units wrote it.
    ASSERT_EQ(g_hooks.submittedFirstRows.size(), 2u);
    const Bytes rgba = Rgba(200, 150);
    EXPECT_EQ(0, std::memcmp(g_hooks.submittedFirstRows[1].data(), rgba.data(), 64));
    EXPECT_EQ(State().SourceCount(), 0);
    EXPECT_EQ(State().PendingCount(), 0u);
    EXPECT_EQ(State().DrawList().Count, 0u);
}

TEST_F(UiImages, EntityDestroyedWhileItsProbeRuns) {
    std::atomic<bool> release{false};
    std::vector<JobHandle> holds;
    HoldWorkers(&release, JobLane::Background, uint32_t(JobScheduler::BackgroundCap()), holds);
    const std::string path = Png("gone.png", 32, 32);
    const uint64_t e = Element(32, 32);
    State().SetSource(e, path);
    State().Update();
    EXPECT_EQ(Probes(), 1u);
    State().ForgetElements({e});
    ASSERT_TRUE(UiStore::RemoveComponentRow(UiTables::kImage, e));
    ASSERT_TRUE(UiStore::RemoveComponentRow(UiTables::kElement, e));
    State().Update();
    EXPECT_EQ(State().SourceCount(), 0);
    EXPECT_EQ(State().PendingCount(), 0u);
    release.store(true);
    for (auto& h : holds) JobScheduler::Wait(h);
    QvTest::DrainBackgroundLane();  // the probe has ended: the ticks below see its result
    for (int i = 0; i < 3; ++i) State().Update();
    EXPECT_TRUE(g_hooks.created.empty()) << "nothing is published for a gone entity";
    EXPECT_EQ(State().DrawList().Count, 0u);
    EXPECT_TRUE(NewLines().empty());
}

TEST_F(UiImages, DrawListInsets) {
    struct Case {
        const char* name;
        uint16_t border;
        uint32_t padding, units;
        float inset;
    };
    const Case cases[] = {
        {"border and padding", 128, 256, 0, 6},
        {"padding not in pixels", 128, 256, 1u << 4, 2},
        {"keyword 0x80000000", 128, 0x80000000u, 0, 2},
        {"keyword 0x80000001", 128, 0x80000001u, 0, 2},
        {"negative padding", 64, uint32_t(-640), 0, 1},
    };
    const std::string path = Png("i.png", 16, 16);
    std::vector<uint64_t> es;
    for (const Case& c : cases) {
        const uint64_t e = Element(40, 40);
        AppendRows("UiBox", {e});
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kBox, e, "ui_bdl", &c.border, 2));
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kBox, e, "ui_pdl", &c.padding, 4));
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kBox, e, "ui_bunits", &c.units, 4));
        State().SetSource(e, path);
        es.push_back(e);
    }
    ASSERT_TRUE(TickUntil([&] { return Status(es.back()) == 1; }));
    for (size_t i = 0; i < es.size(); ++i) {
        const ImageDrawEntry* d = Entry(es[i]);
        ASSERT_NE(d, nullptr) << cases[i].name;
        EXPECT_EQ(d->InsetLeft, cases[i].inset) << cases[i].name;
        EXPECT_EQ(d->InsetTop, 0.0f) << cases[i].name;
    }
    const UiImageDrawList list = State().DrawList();
    for (uint32_t i = 1; i < list.Count; ++i) EXPECT_LT(int64_t(list.First[i - 1].Entity), int64_t(list.First[i].Entity));
}

TEST_F(UiImages, AQuietTickWalksNothing) {
    const std::string path = Png("q.png", 200, 100);
    std::vector<uint64_t> es;
    for (int i = 0; i < 8; ++i) {
        es.push_back(Element(50, 25));
        State().SetSource(es.back(), path);
    }
    ASSERT_TRUE(TickUntil([&] { return Status(es.back()) == 1; }));
    State().Update();
    const UiImageWorkCounters before = State().Counters();
    for (int i = 0; i < 100; ++i) State().Update();
    const UiImageWorkCounters& after = State().Counters();
    EXPECT_EQ(after.RowsWalked, before.RowsWalked);
    EXPECT_EQ(after.ElementsPlaced, before.ElementsPlaced);
    EXPECT_EQ(after.Pumps, before.Pumps);
    // A watched size that changes is noticed without a row walk.
    SetRect(es[0], 10, 20, 50, 26);
    State().Update();
    EXPECT_EQ(State().Counters().RowsWalked, before.RowsWalked);
    EXPECT_GT(State().Counters().ElementsPlaced, before.ElementsPlaced);
}

TEST_F(UiImages, OutputLargerThanTheArenaFails) {
    // 4095 x 4097 is within the pixel budget; padded rows make 67,125,248 bytes.
    // One colour keeps the encode fast.
    const std::string path = Write("huge.png", QvMediaTest::EncodePngWithLibpng(Bytes(size_t(4095) * 4097 * 4, 0x80), 4095, 4097));
    ImageProbeInfo info;
    std::string err;
    SourceBytes bytes;
    ASSERT_TRUE(bytes.Open(path, kUiImageSourceBudget, err)) << err;
    ASSERT_TRUE(ImageDecoder::Probe({bytes.data(), bytes.size()}, {}, {16, 16}, info, err)) << err;
    ASSERT_EQ(info.OutputBytes, 67125248u);
    const uint64_t e = Element(0, 0);
    State().SetSource(e, path);
    ASSERT_TRUE(TickUntil([&] { return Status(e) == 2; }));
    EXPECT_EQ(NewLines(), std::vector<std::string>{"[UiImage] '" + path + "' draws nothing: '" + path +
                                                   "': the decoded image takes 67125248 bytes, over the 67108864-byte decode arena"});
    EXPECT_EQ(State().PendingCount(), 0u);
}

TEST_F(UiImages, BadFilesLogOneLineEachAndSpareTheOthers) {
    const std::string good = Png("good.png", 24, 24);
    const Bytes png = QvMediaTest::EncodePngWithLibpng(Rgba(64, 64), 64, 64);
    const std::string truncated = Write("cut.png", Bytes(png.begin(), png.begin() + long(png.size() / 2)));
    const std::string empty = Write("empty.png", {});
    const std::string text = Write("notes.png", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
    const std::string missing = dir_ + "/missing.png";
    const std::string large = dir_ + "/large.png";
    {
        std::ofstream(large, std::ios::binary).put('x');
        std::filesystem::resize_file(large, 67108865);
    }
    struct Case {
        std::string path, reason;  // empty reason: the decoder's own words
    };
    const std::vector<Case> cases = {
        {missing, "no file at '" + missing + "'"},
        {large, FormatOverBudgetMessage(large, 67108865, 67108864)},
        {empty, "'" + empty + "' is empty"},
        {text, "'" + text + "': not a PNG, JPEG, GIF, BMP, WebP or AVIF file"},
        {truncated, ""},
    };
    const uint64_t ok = Element(24, 24);
    State().SetSource(ok, good);
    std::vector<uint64_t> es;
    for (const Case& c : cases) {
        es.push_back(Element(64, 64));
        State().SetSource(es.back(), c.path);
    }
    ASSERT_TRUE(TickUntil([&] {
        for (uint64_t e : es)
            if (Status(e) != 2) return false;
        return Status(ok) == 1;
    }));
    for (int i = 0; i < 20; ++i) State().Update();
    const std::vector<std::string> lines = NewLines();
    ASSERT_EQ(lines.size(), cases.size());
    for (const Case& c : cases) {
        const std::string head = "[UiImage] '" + c.path + "' draws nothing: ";
        int n = 0;
        for (const std::string& l : lines)
            if (l.rfind(head, 0) == 0) {
                ++n;
                if (!c.reason.empty()) EXPECT_EQ(l.substr(head.size()), c.reason);
                else EXPECT_GT(l.size(), head.size() + c.path.size());
            }
        EXPECT_EQ(n, 1) << c.path;
    }
    EXPECT_NE(Sprite(ok), 0u);
    EXPECT_EQ(State().PendingCount(), 0u);
}

class UiImagesStress : public UiImages, public ::testing::WithParamInterface<uint32_t> {
protected:
    uint32_t Workers() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Workers, UiImagesStress, ::testing::Values(0u, 1u));

TEST_P(UiImagesStress, ManyElementsOverManyFiles) {
    std::vector<std::string> files;
    for (int i = 0; i < 24; ++i) {
        if (i % 3 == 0)
            files.push_back(Write("j" + std::to_string(i) + ".jpg",
                                  QvMediaTest::EncodeJpeg(QvMediaTest::MakeRgbPattern(64 + i, 48), 64 + i, 48, 85, 2)));
        else if (i % 3 == 1)
            files.push_back(Write("b" + std::to_string(i) + ".bmp", QvMediaTest::MakePatternBmp(70 + i, 130)));
        else
            files.push_back(Png("p" + std::to_string(i) + ".png", 50 + i, 40));
    }
    std::vector<uint64_t> es;
    for (int i = 0; i < 96; ++i) {
        es.push_back(Element(20.0f + float(i % 7) * 5, 30));
        State().SetSource(es.back(), files[size_t(i) % files.size()]);
    }
    ASSERT_TRUE(TickUntil([&] {
        for (uint64_t e : es)
            if (Status(e) != 1) return false;
        return true;
    }));
    EXPECT_EQ(g_hooks.created.size(), files.size());
    EXPECT_EQ(Probes(), files.size());
    for (int i = 0; i < 96; ++i) EXPECT_EQ(Sprite(es[size_t(i)]), State().SpriteForSource(files[size_t(i) % files.size()]));
    EXPECT_EQ(State().PendingCount(), 0u);
    // Half the elements switch sources: released textures are exactly the ones no longer used.
    for (int i = 48; i < 96; ++i) State().SetSource(es[size_t(i)], "");
    State().Update();
    EXPECT_TRUE(g_hooks.released.empty()) << "every file still has a user";
    State().ReleaseAll();
    EXPECT_EQ(g_hooks.released.size(), files.size());
}

TEST_F(UiImages, EngineHostSeams) {
    EngineServices& s = MutableEngineServices();
    const EngineServices saved = s;
    s.uiPendingWork = [] { return int32_t(3); };  // another media system's term
    s.releaseUiImages = nullptr;
    s.releaseUiImagesForScene = nullptr;
    InstallUiImageServices();
    const std::string path = Png("seam.png", 40, 40);
    const uint64_t e = Element(20, 20);
    State().SetSource(e, path);
    // The probe is held while the sum is read, so the image cannot finish first.
    std::atomic<bool> release{false};
    std::vector<JobHandle> holds;
    HoldWorkers(&release, JobLane::Background, uint32_t(JobScheduler::BackgroundCap()), holds);
    State().Update();
    EXPECT_EQ(State().PendingCount(), 1u);
    EXPECT_EQ(s.uiPendingWork(), 4) << "the image system adds its term to the sum";
    release.store(true);
    for (auto& h : holds) JobScheduler::Wait(h);
    ASSERT_TRUE(Ready(e));
    EXPECT_EQ(s.uiPendingWork(), 3);
    ASSERT_TRUE(bool(s.releaseUiImages));
    const uint64_t freed = s.releaseUiImages();
    EXPECT_GE(freed, 67108864u) << "the idle arena block is returned";
    EXPECT_EQ(State().TrimMemory(), 0u) << "nothing is left to trim";
    ASSERT_TRUE(bool(s.releaseUiImagesForScene));
    s.releaseUiImagesForScene();
    EXPECT_EQ(State().SourceCount(), 0);
    EXPECT_EQ(g_hooks.released.size(), 1u) << "the scene load releases the texture";
    s = saved;
}

class UiImagesAvif : public UiImages {
protected:
    uint32_t Workers() const override { return 3; }
};

// Luma of a whole-pipeline decode on this thread: the reference for the stage jobs' output.
Bytes FirstLumaRow(const Bytes& file) {
    ImageProbeInfo info;
    std::string error;
    SourceSpan src{file.data(), file.size()};
    EXPECT_TRUE(ImageDecoder::Probe(src, ImageDecodeRequest{0, 0, false}, DecodeAlignment{16, 16}, info, error)) << error;
    QvMediaTest::Aligned out(info.OutputBytes), scratch(info.ScratchBytes);
    DecodePlan plan;
    EXPECT_TRUE(ImageDecoder::Plan(src, info, out.p, scratch.p, info.ScratchBytes, plan, error)) << error;
    EXPECT_TRUE(ImageDecoder::RunAll(plan, error)) << error;
    return Bytes(out.p + info.Planes[0].Offset, out.p + info.Planes[0].Offset + info.Planes[0].RowBytes);
}

// AVIF grids decode item by item in parallel units of the stage jobs on the workers: at the
// image's own size the texture takes the planar layout (with alpha), smaller an opaque grid
// is resampled to RGBA8.
TEST_F(UiImagesAvif, GridsThroughTheStageJobs) {
    const Bytes opaque = Rgba(192, 192);
    Bytes withAlpha = opaque;
    for (size_t i = 3; i < withAlpha.size(); i += 4) withAlpha[i] = uint8_t(255 - (i / 4) % 192);
    std::string error;
    const Bytes alphaGrid = QvMediaTest::EncodeAvifWithAvifenc(withAlpha, 192, 192, "-y 420 -g 3x3", dir_, error);
    ASSERT_FALSE(alphaGrid.empty()) << error;
    const Bytes opaqueGrid = QvMediaTest::EncodeAvifWithAvifenc(opaque, 192, 192, "-y 420 -g 3x3", dir_, error);
    ASSERT_FALSE(opaqueGrid.empty()) << error;
    const uint64_t native = Element(192, 192), small = Element(48, 48);
    State().SetSource(native, Write("grid.avif", alphaGrid));
    State().SetSource(small, Write("opaque.avif", opaqueGrid));
    ASSERT_TRUE(Ready(native));
    ASSERT_TRUE(Ready(small));
    EXPECT_EQ(Size(native), (std::pair<uint16_t, uint16_t>{192, 192}));
    ASSERT_EQ(g_hooks.created.size(), 2u);
    const Bytes luma = FirstLumaRow(alphaGrid);
    bool sawNative = false, sawSmall = false;
    for (const Created& c : g_hooks.created) {
        if (c.targetW == 192) {
            sawNative = true;
            EXPECT_EQ(c.firstRow, luma) << "the planar luma of every tile of the first row";
        } else {
            sawSmall = true;
            EXPECT_EQ(c.targetW, 48u);
            ASSERT_EQ(c.firstRow.size(), size_t(48) * 4) << "resampled to RGBA8";
            // Opaque, and the colour of the source's top-left corner within the codec's loss.
            EXPECT_EQ(c.firstRow[3], 255);
            for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(c.firstRow[size_t(ch)], opaque[size_t(ch)], 24) << ch;
        }
    }
    EXPECT_TRUE(sawNative);
    EXPECT_TRUE(sawSmall);
    EXPECT_TRUE(NewLines().empty());
}

}  // namespace
