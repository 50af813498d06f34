// The glyph mask store on lavapipe with two job workers, over DejaVu Sans run-time faces:
// the mode and eligibility rules, glyph requests and their batches, accepted masks in the
// pages (checked against the rasteriser's own output), failed batches, the 256-face cap with
// its retry and throttled eviction, reset and trim.
#include "Ui/GlyphMasks/GlyphMasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "../../graphics/Textures/TextureTestSupport.h"
#include "Support/EngineTestSupport.h"
#include "Ui/FontBoot/FontBoot.h"
#include "Ui/FontLoad/PumpFonts.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/GlyphMasks/MaskRaster.h"
#include "Ui/TextStore/UiTextStore.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A rasteriser that records its batches and can be held, standing in for the real one only
// where a test needs to see or stall the jobs; it forwards to the real rasteriser.
struct Recorder {
    std::mutex lock;
    std::vector<std::vector<uint32_t>> batches;
    std::atomic<int> running{0}, maxRunning{0};
    std::atomic<bool> hold{false};
};
Recorder* g_recorder = nullptr;

bool RecordingRasterize(const FontSourceRef& source, const MaskRasterOptions& options, const uint32_t* cps,
                        uint32_t count, std::vector<GlyphMask>& masks, std::string& error) {
    Recorder& r = *g_recorder;
    const int now = ++r.running;
    int seen = r.maxRunning.load();
    while (now > seen && !r.maxRunning.compare_exchange_weak(seen, now)) {
    }
    {
        std::lock_guard<std::mutex> l(r.lock);
        r.batches.emplace_back(cps, cps + count);
    }
    while (r.hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool ok = DirectWriteFonts::RasterizeGlyphs(source, options, cps, count, masks, error);
    --r.running;
    return ok;
}

class GlyphMasksGpuTest : public QvTest::TempDirTest {
public:
    static void SetUpTestSuite() { QvTexTest::StartDevice(2); }
    static void TearDownTestSuite() { QvTexTest::StopDevice(); }
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_TRUE(FontBoot::HasRenderDevice()) << "no Vulkan device (lavapipe expected)";
        ::unsetenv("QUORVANE_UI_GLYPH_MASKS");
        Forget();
        path_ = (Dir() / "face.ttf").string();
        std::filesystem::copy_file(kDejaVu, path_);
    }
    void TearDown() override {
        Forget();
        ::unsetenv("QUORVANE_UI_GLYPH_MASKS");
        g_recorder = nullptr;
        TempDirTest::TearDown();
    }
    static void Forget() {
        GlyphMasks::SetRasterizeForTesting(nullptr);
        GlyphMasks::ResetForTesting();
        UiTextStore::Clear();
        FontLoad::ResetForTesting();
        FontRegistry::ResetForTesting();
    }
    uint32_t RuntimeFace(const std::string& path) {
        FontFaceRequest request;
        request.family = "Sans";
        const uint32_t id = FontLoad::LoadFaceFile(path, false, request);
        EXPECT_TRUE(FontLoadTest::PumpFontsUntilIdle()) << "the load of " << path;
        EXPECT_NE(id, 0u);
        EXPECT_EQ(FontRegistry::Get(id)->state, uint8_t(FaceState::Ready));
        return id;
    }
    uint32_t DocumentFace() {
        std::string error;
        const uint32_t id = FontLoad::LoadDocumentFace(path_, "Page", 400, false, "", "", error);
        EXPECT_TRUE(FontLoadTest::PumpFontsUntilIdle()) << "the document face's load";
        EXPECT_NE(id, 0u) << error;
        return id;
    }
    static uint32_t CookedFace() {
        FontFace face;
        FontGlyph g;
        g.codepoint = 'a';
        g.advance = 10;
        face.glyphs = {g};
        face.bakePx = 32;
        face.unitsPerEm = 2048;
        const uint32_t id = FontRegistry::Reserve(face);
        EXPECT_TRUE(FontRegistry::Fulfil(id, face));
        return id;
    }
    static uint32_t GlyphOf(uint32_t font, uint32_t cp) {
        const FontFace* f = FontRegistry::Get(font);
        for (size_t i = 0; i < f->glyphs.size(); ++i)
            if (f->glyphs[i].codepoint == cp) return uint32_t(i);
        ADD_FAILURE() << "no glyph for " << cp;
        return 0;
    }
    // A laid-out paragraph of one run: the quads of `text`'s glyphs.
    static void LayOut(uint64_t entity, uint32_t font, float px, const std::string& text, uint8_t style = 0) {
        ASSERT_TRUE(UiTextStore::Upsert(entity, 0, text));
        UiTextEntry* e = UiTextStore::FindByEntity(entity);
        UiTextLayoutKey key;
        key.font = font;
        key.fontSize = px;
        e->SetLayoutKey(key);
        TextLayout& l = e->layout;
        l.runSizes = {RunSize{px, px, 0}};
        l.maskSmoothing = {style};
        for (char c : text) {
            GlyphQuad q;
            q.codePoint = uint8_t(c);
            q.glyph = int32_t(GlyphOf(font, uint8_t(c)));
            l.quads.push_back(q);
        }
    }
    static uint32_t PumpUntilIdle() {
        uint32_t accepted = 0;
        QvTest::WaitFor(
            [&] {
                accepted += GlyphMasks::Pump();
                return GlyphMasks::BusySlots() == 0;
            },
            QvTest::kBackgroundDeadline, std::chrono::milliseconds(1));
        EXPECT_EQ(GlyphMasks::BusySlots(), 0u) << "raster jobs still out at the deadline";
        return accepted;
    }
    static uint8_t State(uint32_t maskFace, uint32_t glyph) {
        const GlyphMaskEntry* e = GlyphMasks::FindEntry(maskFace, glyph);
        return e ? e->state : 0;
    }
    std::string path_;
};

TEST_F(GlyphMasksGpuTest, TheVariableSetsTheMode) {
    struct Case {
        const char* value;  // null: unset
        uint8_t mode;
    };
    const Case cases[] = {{nullptr, 1}, {"off", 0}, {"OFF", 1}, {"document-faces", 2}, {"Document-Faces", 1},
                          {"on", 1}, {"", 1}};
    for (const Case& c : cases) {
        if (c.value)
            ::setenv("QUORVANE_UI_GLYPH_MASKS", c.value, 1);
        else
            ::unsetenv("QUORVANE_UI_GLYPH_MASKS");
        EXPECT_EQ(GlyphMasks::ModeFromEnv(), c.mode) << (c.value ? c.value : "unset");
    }
    // The mode is read once: a later change of the variable does not switch masks off.
    ::unsetenv("QUORVANE_UI_GLYPH_MASKS");
    EXPECT_TRUE(GlyphMasks::Enabled());
    ::setenv("QUORVANE_UI_GLYPH_MASKS", "off", 1);
    EXPECT_TRUE(GlyphMasks::Enabled());
}

TEST_F(GlyphMasksGpuTest, OffCreatesNoMaskFaceAndClearsEveryRun) {
    ::setenv("QUORVANE_UI_GLYPH_MASKS", "off", 1);
    const uint32_t font = RuntimeFace(path_);
    EXPECT_FALSE(GlyphMasks::Enabled());
    EXPECT_EQ(GlyphMasks::FaceFor(font, 14, 0, true), 0u);
    LayOut(1, font, 14, "ab");
    TextLayout& l = UiTextStore::FindByEntity(1)->layout;
    l.runSizes[0].maskFace = 77;
    EXPECT_TRUE(GlyphMasks::ResolveRuns(font, l, true));
    EXPECT_EQ(l.runSizes[0].maskFace, 0u);
    GlyphMasks::QueueEntity(1);
    GlyphMasks::Pump();
    EXPECT_EQ(GlyphMasks::CountsForTesting().live, 0u);
}

TEST_F(GlyphMasksGpuTest, SizesStylesAndFaceKindsDecideWhoGetsAMaskFace) {
    const uint32_t runtime = RuntimeFace(path_);
    const uint32_t document = DocumentFace();
    const uint32_t cooked = CookedFace();
    struct Case {
        uint32_t font;
        float px;
        bool masked;
    };
    const Case cases[] = {{runtime, 64, true},    {runtime, 64.5f, false}, {runtime, 0, false},
                          {runtime, 14, true},    {runtime, -3, false},    {document, 14, false},
                          {cooked, 14, false},    {runtime, 0.25f, true}};
    for (const Case& c : cases)
        EXPECT_EQ(GlyphMasks::FaceFor(c.font, c.px, 0, true) != 0, c.masked) << c.font << " at " << c.px;
    const uint32_t style0 = GlyphMasks::FaceFor(runtime, 14, 0, true);
    const uint32_t style1 = GlyphMasks::FaceFor(runtime, 14, 1, true);
    EXPECT_NE(style0, style1);
    EXPECT_EQ(GlyphMasks::FaceFor(runtime, 14, 1, false), style1) << "found again without creation";
    EXPECT_EQ(GlyphMasks::FaceFor(runtime, 20, 0, false), 0u);

    GlyphMasks::ResetForTesting();
    ::setenv("QUORVANE_UI_GLYPH_MASKS", "document-faces", 1);
    EXPECT_NE(GlyphMasks::FaceFor(document, 14, 0, true), 0u);
    EXPECT_EQ(GlyphMasks::FaceFor(cooked, 14, 0, true), 0u);
}

TEST_F(GlyphMasksGpuTest, ResolveWithoutCreationMarksTheParagraphForTheDraw) {
    const uint32_t font = RuntimeFace(path_);
    LayOut(1, font, 14, "ab");
    TextLayout& l = UiTextStore::FindByEntity(1)->layout;
    EXPECT_TRUE(GlyphMasks::ResolveRuns(font, l, false));
    EXPECT_EQ(l.maskGeneration, 0u) << "a run of 14 px without a mask face";
    EXPECT_EQ(l.runSizes[0].maskFace, 0u);
    GlyphMasks::QueueEntity(1);
    GlyphMasks::QueueEntity(1);
    PumpUntilIdle();
    const uint32_t id = l.runSizes[0].maskFace;
    ASSERT_NE(id, 0u);
    EXPECT_EQ(l.maskGeneration, GlyphMasks::Epoch());
    EXPECT_EQ(State(id, GlyphOf(font, 'a')), uint8_t(GlyphMaskState::Ready));
    EXPECT_TRUE(GlyphMasks::ResolveRuns(font, l, false));
    EXPECT_EQ(l.runSizes[0].maskFace, id);
    EXPECT_EQ(l.maskGeneration, GlyphMasks::Epoch());
}

TEST_F(GlyphMasksGpuTest, AcceptedMasksLieInThePagesAsTheRasteriserDrewThem) {
    const uint32_t font = RuntimeFace(path_);
    const std::string text = "Hag .W";
    LayOut(1, font, 14, text);
    GlyphMasks::QueueEntity(1);
    const uint32_t accepted = PumpUntilIdle();
    const uint32_t id = UiTextStore::FindByEntity(1)->layout.runSizes[0].maskFace;
    ASSERT_NE(id, 0u);
    EXPECT_EQ(accepted, 6u) << "one per distinct glyph, the space included";
    std::vector<GlyphMaskUpload> uploads;
    GlyphMaskPages::TakeUploads(uploads);
    ASSERT_FALSE(uploads.empty());
    std::vector<uint32_t> cps(text.begin(), text.end());
    std::vector<GlyphMask> want;
    std::string error;
    ASSERT_TRUE(DirectWriteFonts::RasterizeGlyphs({path_, 0}, GlyphMasks::RasterOptionsFor(14, 0), cps.data(),
                                                  uint32_t(cps.size()), want, error));
    for (size_t i = 0; i < text.size(); ++i) {
        SCOPED_TRACE(text.substr(i, 1));
        const GlyphMaskEntry* e = GlyphMasks::FindEntry(id, GlyphOf(font, uint8_t(text[i])));
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->state, uint8_t(GlyphMaskState::Ready));
        EXPECT_EQ(e->width, want[i].width);
        EXPECT_EQ(e->height, want[i].height);
        EXPECT_EQ(e->left, want[i].left);
        EXPECT_EQ(e->top, want[i].top);
        if (e->width == 0) {
            EXPECT_EQ(text[i], ' ');
            continue;
        }
        const GlyphMaskUpload* band = nullptr;
        for (const GlyphMaskUpload& u : uploads)
            if (u.page == e->page && e->y >= u.y && e->y + e->height <= u.y + u.rows) band = &u;
        ASSERT_NE(band, nullptr);
        for (uint32_t r = 0; r < e->height; ++r)
            ASSERT_EQ(0, std::memcmp(&band->texels[(e->y - band->y + r) * 2048 + e->x * 4],
                                     &want[i].texels[r * e->width * 16], e->width * 16u))
                << "row " << r;
    }
}

TEST_F(GlyphMasksGpuTest, RequestsAreQueuedOnceAndBatchedOneJobPerFace) {
    Recorder rec;
    g_recorder = &rec;
    GlyphMasks::SetRasterizeForTesting(&RecordingRasterize);
    const uint32_t font = RuntimeFace(path_);
    const uint32_t a = GlyphMasks::FaceFor(font, 14, 0, true), b = GlyphMasks::FaceFor(font, 11, 0, true);
    const uint32_t count = uint32_t(FontRegistry::Get(font)->glyphs.size());
    rec.hold = true;
    for (uint32_t id : {a, b}) {
        GlyphMasks::RequestGlyph(id, 3);
        GlyphMasks::RequestGlyph(id, 3);
        GlyphMasks::RequestGlyph(id, 4);
        GlyphMasks::RequestGlyph(id, count);  // out of range: ignored
    }
    EXPECT_EQ(GlyphMasks::FindEntry(a, count), nullptr);
    GlyphMasks::Pump();
    for (uint32_t g : {5u, 3u, 6u}) GlyphMasks::RequestGlyph(a, g);
    for (int i = 0; i < 5; ++i) GlyphMasks::Pump();  // the first jobs are held: no second job for a
    {
        std::lock_guard<std::mutex> l(rec.lock);
        EXPECT_LE(rec.batches.size(), 2u);
    }
    EXPECT_EQ(GlyphMasks::BusySlots(), 2u);
    EXPECT_GE(UiFonts::PendingJobCount(), 2u) << "mask work keeps frames coming";
    rec.hold = false;
    PumpUntilIdle();
    ASSERT_EQ(rec.batches.size(), 3u);
    const FontFace* f = FontRegistry::Get(font);
    std::multiset<std::vector<uint32_t>> got(rec.batches.begin(), rec.batches.end());
    const std::vector<uint32_t> first{f->glyphs[3].codepoint, f->glyphs[4].codepoint};
    const std::vector<uint32_t> second{f->glyphs[5].codepoint, f->glyphs[6].codepoint};
    EXPECT_EQ(got.count(first), 2u);
    EXPECT_EQ(got.count(second), 1u) << "glyph 3 was ready, 5 and 6 went into the next job";
    EXPECT_LE(rec.maxRunning.load(), 2);
    for (uint32_t g : {3u, 4u, 5u, 6u}) EXPECT_EQ(State(a, g), uint8_t(GlyphMaskState::Ready)) << g;
}

TEST_F(GlyphMasksGpuTest, AMissingFontFileKeepsItsDistanceField) {
    const uint32_t font = RuntimeFace(path_);
    std::filesystem::remove(path_);
    LayOut(1, font, 14, "abc");
    GlyphMasks::QueueEntity(1);
    EXPECT_EQ(PumpUntilIdle(), 0u);
    const uint32_t id = UiTextStore::FindByEntity(1)->layout.runSizes[0].maskFace;
    ASSERT_NE(id, 0u);
    for (char c : std::string("abc")) EXPECT_EQ(State(id, GlyphOf(font, uint8_t(c))), uint8_t(GlyphMaskState::Failed));
    int lines = 0;
    for (const std::string& m : QvTest::LogMessages())
        if (m.find("[WARN] [GlyphMasks] " + path_ + " keeps its distance field (") != std::string::npos) ++lines;
    EXPECT_EQ(lines, 1);
    GlyphMasks::RequestGlyph(id, GlyphOf(font, 'z'));
    EXPECT_EQ(GlyphMasks::BusySlots(), 0u) << "the face takes no further requests";
    EXPECT_EQ(State(id, GlyphOf(font, 'z')), uint8_t(GlyphMaskState::None));
}

TEST_F(GlyphMasksGpuTest, AtTheCapParagraphsWaitUntilAnEvictionFreesAFace) {
    const uint32_t font = RuntimeFace(path_);
    // 256 laid-out paragraphs, each at its own size, hold 256 live mask faces.
    for (uint32_t k = 1; k <= 256; ++k) {
        LayOut(k, font, 0.25f * float(k), "a");
        ASSERT_TRUE(GlyphMasks::ResolveRuns(font, UiTextStore::FindByEntity(k)->layout, true));
    }
    ASSERT_EQ(GlyphMasks::CountsForTesting().live, 256u);
    LayOut(1000, font, 13.3f, "a");
    EXPECT_FALSE(GlyphMasks::ResolveRuns(font, UiTextStore::FindByEntity(1000)->layout, false) &&
                 UiTextStore::FindByEntity(1000)->layout.runSizes[0].maskFace != 0);
    GlyphMasks::QueueEntity(1000);
    GlyphMasks::Pump();  // refused: waits in retry; the eviction finds every face in use
    GlyphMasks::StoreCounts c = GlyphMasks::CountsForTesting();
    EXPECT_EQ(c.refusals, 1u);
    EXPECT_EQ(c.retry, 1u);
    EXPECT_EQ(c.full, 1);
    EXPECT_EQ(c.tried, 1);
    const uint32_t passes = c.evictionPasses;
    EXPECT_GE(passes, 1u);
    // Nothing changed: no further pass however many pumps go by.
    for (int i = 0; i < 40; ++i) GlyphMasks::Pump();
    EXPECT_EQ(GlyphMasks::CountsForTesting().evictionPasses, passes);
    // A new paragraph changes the store: the next pump tries again, fruitlessly.
    LayOut(2000, font, 0.25f, "a");
    ASSERT_TRUE(GlyphMasks::ResolveRuns(font, UiTextStore::FindByEntity(2000)->layout, false));
    GlyphMasks::Pump();
    EXPECT_EQ(GlyphMasks::CountsForTesting().evictionPasses, passes + 1);
    // Paragraph 7 is no longer laid out at once, but the throttle waits out its 30 pumps.
    ASSERT_TRUE(UiTextStore::Remove(7));
    int pumps = 0;
    while (GlyphMasks::CountsForTesting().evictionPasses == passes + 1 && pumps < 100) {
        GlyphMasks::Pump();
        ++pumps;
    }
    EXPECT_EQ(GlyphMasks::CountsForTesting().evictionPasses, passes + 2);
    EXPECT_EQ(pumps, 30);
    PumpUntilIdle();
    c = GlyphMasks::CountsForTesting();
    EXPECT_EQ(c.live, 256u);
    EXPECT_EQ(c.retry, 0u);
    EXPECT_EQ(c.full, 0);
    const uint32_t id = UiTextStore::FindByEntity(1000)->layout.runSizes[0].maskFace;
    EXPECT_NE(id, 0u) << "the retried paragraph got its own mask face";
    EXPECT_EQ(GlyphMasks::FaceFor(font, 0.25f * 7, 0, false), 0u) << "paragraph 7's face was evicted";
    EXPECT_NE(GlyphMasks::FaceFor(font, 0.25f * 8, 0, false), 0u);
}

TEST_F(GlyphMasksGpuTest, ResetRaisesTheEpochAndTrimLeavesNoPage) {
    const uint32_t font = RuntimeFace(path_);
    LayOut(1, font, 14, "ab");
    GlyphMasks::QueueEntity(1);
    PumpUntilIdle();
    TextLayout& l = UiTextStore::FindByEntity(1)->layout;
    const uint32_t id = l.runSizes[0].maskFace;
    ASSERT_NE(id, 0u);
    EXPECT_GT(GlyphMaskPages::InUseCount(), 0u);
    const uint32_t epoch = GlyphMasks::Epoch();
    EXPECT_EQ(l.maskGeneration, epoch);
    GlyphMasks::ResetAll();
    EXPECT_EQ(GlyphMasks::Epoch(), epoch + 1);
    EXPECT_NE(l.maskGeneration, GlyphMasks::Epoch()) << "the draw queues the paragraph again";
    EXPECT_EQ(GlyphMasks::GlyphTable(id).blocks, nullptr);
    EXPECT_EQ(GlyphMaskPages::PageCount(), 0u);
    EXPECT_EQ(GlyphMasks::CountsForTesting().live, 0u);
    GlyphMasks::QueueEntity(1);
    PumpUntilIdle();
    const uint32_t again = l.runSizes[0].maskFace;
    EXPECT_NE(again, 0u);
    EXPECT_NE(again, id) << "a new generation";
    EXPECT_EQ(GlyphMasks::GlyphTable(id).blocks, nullptr);

    // While the paragraph is laid out trim keeps its face; once it is gone no page is left.
    GlyphMasks::Trim();
    EXPECT_EQ(GlyphMasks::CountsForTesting().live, 1u);
    EXPECT_GT(GlyphMaskPages::InUseCount(), 0u);
    ASSERT_TRUE(UiTextStore::Remove(1));
    GlyphMasks::Trim();
    EXPECT_EQ(GlyphMasks::CountsForTesting().live, 0u);
    EXPECT_EQ(GlyphMaskPages::PageCount(), 0u);
    EXPECT_EQ(GlyphMaskPages::InUseCount(), 0u);
    EXPECT_EQ(GlyphMasks::CountsForTesting().chunks, 0u);
    EXPECT_EQ(GlyphMasks::CountsForTesting().blocksInUse, 0u);
}

TEST_F(GlyphMasksGpuTest, AReplacedGlyphTableStartsTheFaceOverUnderItsId) {
    const uint32_t font = RuntimeFace(path_);
    LayOut(1, font, 14, "ab");
    GlyphMasks::QueueEntity(1);
    PumpUntilIdle();
    const uint32_t id = UiTextStore::FindByEntity(1)->layout.runSizes[0].maskFace;
    ASSERT_NE(id, 0u);
    FontFace grown = *FontRegistry::Get(font);
    FontGlyph extra = grown.glyphs.back();
    extra.codepoint += 1;
    grown.glyphs.push_back(extra);
    ASSERT_TRUE(FontRegistry::Replace(font, std::move(grown)));
    EXPECT_EQ(GlyphMasks::FaceFor(font, 14, 0, false), id);
    EXPECT_EQ(GlyphMasks::GlyphTable(id).glyphCount, FontRegistry::Get(font)->glyphs.size());
    EXPECT_EQ(GlyphMasks::FindEntry(id, GlyphOf(font, 'a')), nullptr) << "its entries were discarded";
    EXPECT_EQ(GlyphMasks::CountsForTesting().blocksInUse, 0u);
}

}  // namespace
