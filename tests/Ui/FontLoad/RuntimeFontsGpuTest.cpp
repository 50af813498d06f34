// Run-time faces on lavapipe with two workers: the seed bake and its atlas, glyphs flagged by
// readers grown in a later frame (not while a grow of the face is in flight), wanted code
// points grown at once by EnsureGlyphsOrDefault, a failed grow keeping the old face, and the
// atlases let go (by the host's teardown slot too) so that no texture holds the device.
#include "Ui/FontLoad/RuntimeFonts.h"

#include <gtest/gtest.h>

#include "../../graphics/Textures/TextureTestSupport.h"
#include "Support/EngineTestSupport.h"
#include "Host/EngineServices.h"
#include "Host/Redraw.h"
#include "Host/ThreadFlags.h"
#include "Ui/FontLoad/FallbackChains.h"
#include "Ui/Fonts/SystemFonts.h"
#include "Ui/FontBoot/FontBoot.h"
#include "graphics/RenderObjects.h"
#include "LoadGate.h"
#include "Support/WaitFor.h"

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class RuntimeFontsGpuTest : public QvTest::TempDirTest {
public:
    static void SetUpTestSuite() { QvTexTest::StartDevice(2); }
    static void TearDownTestSuite() { QvTexTest::StopDevice(); }
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_TRUE(FontBoot::HasRenderDevice()) << "no Vulkan device (lavapipe expected)";
        FontRegistry::ResetForTesting();
        FontLoad::ResetForTesting();
        path_ = (Dir() / "face.ttf").string();
        std::filesystem::copy_file(kDejaVu, path_);
    }
    void TearDown() override {
        grow_.Release();
        regrow_.Release();
        FontLoad::SetLoadStartHookForTesting(nullptr);
        FontLoad::ResetForTesting();
        FontRegistry::ResetForTesting();
        TempDirTest::TearDown();
    }
    // Pumps frames until one completes loads: how many it completed, 0 when none did before
    // the deadline (a bake on a loaded two-core machine takes seconds).
    static uint32_t PumpUntilDone() {
        uint32_t n = 0;
        QvTest::WaitFor([&] { return (n = UiFonts::Pump()) != 0; }, QvTest::kBackgroundDeadline,
                        std::chrono::milliseconds(2));
        return n;
    }
    static const FontGlyph* Glyph(const FontFace& f, uint32_t cp) {
        for (const FontGlyph& g : f.glyphs)
            if (g.codepoint == cp) return &g;
        return nullptr;
    }
    static bool HasCell(const FontFace& f, uint32_t cp) {
        const FontGlyph* g = Glyph(f, cp);
        return g && g->uMax > g->uMin;
    }
    // What the layout core does when it meets a glyph without a cell.
    static void Want(const FontFace& f, uint32_t cp) {
        UiFonts::WantGlyph(*f.wants, uint32_t(Glyph(f, cp) - f.glyphs.data()));
    }
    std::string path_;
    // Hold a grow on its worker, so that what a test does meanwhile is done while it runs.
    FontLoadTest::LoadGate grow_, regrow_;
};

TEST_F(RuntimeFontsGpuTest, FlaggedGlyphsGrowInALaterFrame) {
    FontLoad::SetWantedCodePoints({0x0416});  // Ж: wanted by the document before the load
    std::string error;
    const uint32_t id = FontLoad::LoadDocumentFace(path_, "Page", 400, false, "", "", error);
    ASSERT_NE(id, 0u) << error;
    EXPECT_TRUE(FontRegistry::IsPending(id));
    ASSERT_EQ(PumpUntilDone(), 1u) << "the seed bake";
    const FontFace* f = FontRegistry::Get(id);
    ASSERT_EQ(f->state, uint8_t(FaceState::Ready));
    ASSERT_NE(f->atlas, nullptr);
    ASSERT_NE(f->wants, nullptr);
    EXPECT_TRUE(HasCell(*f, 'A'));
    EXPECT_TRUE(HasCell(*f, 0x2026));
    EXPECT_TRUE(HasCell(*f, 0x0416));
    EXPECT_FALSE(HasCell(*f, 0x0411));  // Б: in the charset, not yet baked
    std::string path;
    bool decode = false, document = false;
    EXPECT_TRUE(FontLoad::FaceSource(id, path, decode, document));
    EXPECT_EQ(path, path_);
    EXPECT_TRUE(decode && document);

    ResetRedrawState();
    Want(*f, 0x0411);
    EXPECT_EQ(PendingRedrawBits() & Redraw::kBackgroundDone, Redraw::kBackgroundDone);  // the hook asked for a frame
    // This pump collects Б and starts a grow, held on its worker (else it may finish inside
    // the pump); a glyph wanted while it runs stays flagged.
    grow_.Install();
    EXPECT_EQ(UiFonts::Pump(), 0u);
    EXPECT_EQ(UiFonts::PendingJobCount(), 1u);
    const FontFace* during = FontRegistry::Get(id);
    Want(*during, 0x0412);  // В
    grow_.Release();
    ASSERT_EQ(PumpUntilDone(), 1u) << "the grow of Б";
    const FontFace* grown = FontRegistry::Get(id);
    EXPECT_TRUE(HasCell(*grown, 0x0411));
    EXPECT_FALSE(HasCell(*grown, 0x0412));
    EXPECT_TRUE(HasCell(*grown, 'A'));
    EXPECT_EQ(grown->wants, during->wants);  // the same flags carry over
    // В's flag survived the grow; the next pump starts its grow, the ones after complete it.
    regrow_.Install();
    EXPECT_EQ(UiFonts::Pump(), 0u);
    EXPECT_EQ(UiFonts::PendingJobCount(), 1u) << "the flag of В started no grow";
    regrow_.Release();
    ASSERT_EQ(PumpUntilDone(), 1u) << "the grow of В";
    EXPECT_TRUE(HasCell(*FontRegistry::Get(id), 0x0412));
}

TEST_F(RuntimeFontsGpuTest, NewWantedCodePointsGrowAtOnceAndFailedGrowsKeepTheFace) {
    std::string error;
    const uint32_t id = FontLoad::LoadDocumentFace(path_, "Page", 400, false, "", "", error);
    ASSERT_EQ(PumpUntilDone(), 1u) << "the load";
    ASSERT_FALSE(HasCell(*FontRegistry::Get(id), 0x0413));
    FontLoad::SetWantedCodePoints({0x0413});  // Г
    EXPECT_EQ(FontLoad::EnsureGlyphsOrDefault(id), id);
    EXPECT_EQ(UiFonts::PendingJobCount(), 1u);
    EXPECT_EQ(UiFonts::Pump(), 1u);  // marked finishNow: this pump waits for it
    EXPECT_TRUE(HasCell(*FontRegistry::Get(id), 0x0413));

    // The file is gone: the grow fails, the old face and atlas stay.
    Graphics::Texture* atlas = FontRegistry::Get(id)->atlas;
    std::filesystem::remove(path_);
    FontLoad::SetWantedCodePoints({0x0414});
    FontLoad::EnsureGlyphsOrDefault(id);
    EXPECT_EQ(UiFonts::Pump(), 1u);
    EXPECT_EQ(FontRegistry::Get(id)->atlas, atlas);
    EXPECT_EQ(FontRegistry::Get(id)->state, uint8_t(FaceState::Ready));
    EXPECT_TRUE(QvTest::LogHas("[WARN] [Font] " + path_ + " could not render more glyphs (cannot read " + path_ + ")"))
        << ::testing::PrintToString(QvTest::LogMessages());
}

// A fallback face of 400 code points bakes a 512-wide first page, one of 401 a 2048-wide one.
TEST_F(RuntimeFontsGpuTest, FallbackAtlasWidthFollowsTheUnion) {
    ClaimMainThread();
    ASSERT_TRUE(IsMainThread());
    FontFallback::ResetChainsForTesting();
    const std::filesystem::path fonts = Dir() / "fonts";
    std::filesystem::create_directories(fonts);
    std::filesystem::copy_file("/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf", fonts / "seguisym.ttf");
    ::setenv("QUORVANE_SYSTEM_FONTS_DIR", fonts.c_str(), 1);
    std::vector<uint32_t> covered;
    std::string error;
    ASSERT_TRUE(FontLoad::CoveredCodepoints((fonts / "seguisym.ttf").string(), FontFallback::SymbolChain().charset, covered, error));
    std::vector<uint32_t> words;
    for (uint32_t cp : covered)
        if (!IsEmojiPresentation(cp) && words.size() < 401) words.push_back(cp);
    ASSERT_EQ(words.size(), 401u);
    FontFallback::NoteMissingGlyphs(words.data(), 400);
    ASSERT_EQ(PumpUntilDone(), 1u) << "the first fallback face";
    const int32_t first = FontFallback::FallbackFontId(words[0]);
    ASSERT_NE(first, 0);
    EXPECT_EQ(FontRegistry::Get(uint32_t(first))->atlasWidth, 512);
    FontFallback::NoteMissingGlyphs(words.data() + 400, 1);
    ASSERT_EQ(PumpUntilDone(), 1u) << "the second fallback face";
    const int32_t second = FontFallback::FallbackFontId(words[400]);
    ASSERT_NE(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(FontRegistry::Get(uint32_t(second))->atlasWidth, 2048);
    EXPECT_NE(FontRegistry::Get(uint32_t(second))->atlas, nullptr);
    ::unsetenv("QUORVANE_SYSTEM_FONTS_DIR");
    FontFallback::ResetChainsForTesting();
}

TEST_F(RuntimeFontsGpuTest, ReleasedAtlasesLeaveNoDeviceObjectAndTheFacesShapeOnly) {
    const int64_t before = Graphics::LiveDeviceObjectCount();
    std::string error;
    const uint32_t first = FontLoad::LoadDocumentFace(path_, "Page", 400, false, "", "", error);
    ASSERT_NE(first, 0u) << error;
    ASSERT_EQ(PumpUntilDone(), 1u) << "the first load";
    ASSERT_NE(FontRegistry::FindAtlas(first), nullptr);
    const int64_t withOne = Graphics::LiveDeviceObjectCount();
    ASSERT_GT(withOne, before) << "the atlas is a device texture";

    FontLoad::ReleaseAtlases();
    EXPECT_EQ(Graphics::LiveDeviceObjectCount(), before) << "every atlas texture went";
    const FontFace* face = FontRegistry::Get(first);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->atlas, nullptr) << "the face names no deleted texture";
    EXPECT_EQ(face->state, uint8_t(FaceState::Ready));
    EXPECT_TRUE(HasCell(*face, 'A')) << "the glyphs stay for shaping";
    FontLoad::ReleaseAtlases();  // nothing left to release
    EXPECT_EQ(Graphics::LiveDeviceObjectCount(), before);

    // The teardown slot releases them first, then runs what it held before.
    const EngineServices saved = MutableEngineServices();
    int earlier = 0;
    int64_t liveWhenEarlierRan = -1;
    MutableEngineServices().releaseSceneRendererGpu = [&] {
        ++earlier;
        liveWhenEarlierRan = Graphics::LiveDeviceObjectCount();
    };
    UiFonts::InstallAtlasRelease();
    const std::string other = (Dir() / "other.ttf").string();
    std::filesystem::copy_file(kDejaVu, other);
    const uint32_t second = FontLoad::LoadDocumentFace(other, "Other", 400, false, "", "", error);
    ASSERT_NE(second, 0u) << error;
    ASSERT_EQ(PumpUntilDone(), 1u) << "the second load";
    ASSERT_NE(FontRegistry::FindAtlas(second), nullptr);
    ASSERT_GT(Graphics::LiveDeviceObjectCount(), before);
    MutableEngineServices().releaseSceneRendererGpu();
    MutableEngineServices() = saved;
    EXPECT_EQ(earlier, 1);
    EXPECT_EQ(liveWhenEarlierRan, before) << "the atlas went before the rest of the teardown";
    EXPECT_EQ(FontRegistry::FindAtlas(second), nullptr);
}

}  // namespace
