// Run-time faces without a render device (metrics-only faces): document faces, their reuse
// and refusals, loads inline without workers and batched by the pump with workers (one
// held by a latch), WOFF document faces, and system family faces from a test folder.
#include "Ui/FontLoad/RuntimeFonts.h"

#include <gtest/gtest.h>

#include "Host/EngineServices.h"
#include "Jobs/JobScheduler.h"
#include "Support/EngineTestSupport.h"
#include "Ui/Fonts/FontBytes.h"
#include "LoadGate.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <chrono>
#include <thread>
#include <algorithm>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

class RuntimeFontsTest : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        FontRegistry::ResetForTesting();
        FontLoad::ResetForTesting();
        loads_ = 0;
        FontLoad::SetLoadStartHookForTesting([this](const std::string&) { ++loads_; });
    }
    void TearDown() override {
        gate_.Release();
        FontLoad::ResetForTesting();
        FontLoad::SetLoadStartHookForTesting(nullptr);
        JobScheduler::Shutdown();
        FontRegistry::ResetForTesting();
        ::unsetenv("QUORVANE_SYSTEM_FONTS_DIR");
        TempDirTest::TearDown();
    }
    static FaceState StateOf(uint32_t id) { return FaceState(FontRegistry::Get(id)->state); }
    std::atomic<int> loads_{0};
    FontLoadTest::LoadGate gate_;
};

TEST_F(RuntimeFontsTest, DocumentFacesAreLoadedOncePerSourceAndStyle) {
    std::string error;
    const uint32_t a = FontLoad::LoadDocumentFace(kDejaVu, "'Page Sans'", 400, false, "n1", "", error);
    ASSERT_NE(a, 0u) << error;
    EXPECT_EQ(StateOf(a), FaceState::Ready);  // no workers: complete on return
    const uint32_t again = FontLoad::LoadDocumentFace(kDejaVu, "Page Sans", 400, false, "n2", "", error);
    EXPECT_EQ(again, a);
    EXPECT_EQ(loads_.load(), 1);
    const uint32_t bold = FontLoad::LoadDocumentFace(kDejaVu, "Page Sans", 700, false, "n3", "", error);
    EXPECT_NE(bold, a);
    EXPECT_EQ(loads_.load(), 2);
    // The declared style wins over the file's; family and source key are the request's.
    const FontFace* f = FontRegistry::Get(bold);
    EXPECT_EQ(f->weight, 700);
    EXPECT_EQ(f->family, "Page Sans");
    EXPECT_EQ(f->sourceKey, kDejaVu);
    // Metrics-only faces: the run-time charset, U+FFFD, 48 px.
    EXPECT_EQ(f->bakePx, 48.f);
    EXPECT_TRUE(std::any_of(f->glyphs.begin(), f->glyphs.end(), [](const FontGlyph& g) { return g.codepoint == 0xFFFD; }));
    EXPECT_TRUE(std::any_of(f->glyphs.begin(), f->glyphs.end(), [](const FontGlyph& g) { return g.codepoint == 0x0416; }));
    EXPECT_EQ(f->atlas, nullptr);
    EXPECT_EQ(FontLoad::FindDocumentFace("page sans", 650, false), bold);
    EXPECT_EQ(FontLoad::FindDocumentFace("page sans", 450, false), a);
    EXPECT_EQ(UiFonts::PendingJobCount(), 0u);
}

TEST_F(RuntimeFontsTest, DocumentFaceRefusals) {
    std::string error;
    EXPECT_EQ(FontLoad::LoadDocumentFace("/nonexistent.ttf", " \"' ", 400, false, "", "", error), 0u);
    EXPECT_EQ(error, "a font face needs a family name");
    EXPECT_EQ(loads_.load(), 0);
    const std::string dir = Dir().string();
    EXPECT_EQ(FontLoad::LoadDocumentFace(dir, "F", 400, false, "", "", error), 0u);
    EXPECT_EQ(error, dir + ": cannot read " + dir);
    // A file that is no face: the id fails and the warning names the path and the reason.
    const std::string junk = (Dir() / "junk.ttf").string();
    QvTest::WriteWhole(junk, std::string(200, 'x'));
    const uint32_t id = FontLoad::LoadDocumentFace(junk, "F", 400, false, "", "", error);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(StateOf(id), FaceState::Failed);
    EXPECT_TRUE(QvTest::LogHas("[WARN] [Font] " + junk +
                               " could not be loaded (not a TrueType, OpenType, WOFF or WOFF2 face), "
                               "so its text keeps the fallback face"))
        << ::testing::PrintToString(QvTest::LogMessages());
}

// A WOFF written from DejaVu Sans loads as a document face to the same face as the TTF.
TEST_F(RuntimeFontsTest, WoffDocumentFacesMatchTheirSfnt) {
    const std::string woff = (Dir() / "dejavu.woff").string();
    const std::string cmd = std::string("python3 ") + QV_MAKE_WOFF + " '" + kDejaVu + "' '" + woff + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string error;
    const uint32_t w = FontLoad::LoadDocumentFace(woff, "W", 400, false, "", "", error);
    const uint32_t t = FontLoad::LoadDocumentFace(kDejaVu, "T", 400, false, "", "", error);
    ASSERT_EQ(StateOf(w), FaceState::Ready);
    const FontFace &a = *FontRegistry::Get(w), &b = *FontRegistry::Get(t);
    ASSERT_EQ(a.glyphs.size(), b.glyphs.size());
    for (size_t i = 0; i < a.glyphs.size(); ++i) {
        EXPECT_EQ(a.glyphs[i].codepoint, b.glyphs[i].codepoint);
        EXPECT_EQ(a.glyphs[i].advance, b.glyphs[i].advance);
    }
    ASSERT_EQ(a.kerning.size(), b.kerning.size());
    EXPECT_GT(a.kerning.size(), 100u);
}

// With workers a load is pending on return and text resolves to the default face; a pump
// completes the batch only once every load of it has finished.
TEST_F(RuntimeFontsTest, WorkersBatchLoadsInOnePump) {
    std::string error;
    const uint32_t first = FontLoad::LoadDocumentFace(kDejaVu, "Default", 400, false, "", "", error);
    ASSERT_EQ(StateOf(first), FaceState::Ready);  // inline: becomes the default face
    JobScheduler::Init(2);
    ASSERT_GE(JobScheduler::WorkerCount(), 2u);
    gate_.Install([](const std::string& path) { return path == kDejaVuBold; });
    const uint32_t ids[] = {FontLoad::LoadDocumentFace(kDejaVu, "A", 400, false, "", "", error),
                            FontLoad::LoadDocumentFace(kDejaVuBold, "B", 700, false, "", "", error),
                            FontLoad::LoadDocumentFace(kDejaVu, "C", 400, true, "", "", error)};
    for (uint32_t id : ids) {
        ASSERT_NE(id, 0u);
        EXPECT_EQ(StateOf(id), FaceState::Pending);
        EXPECT_EQ(FontRegistry::Find(id), FontRegistry::Get(first));  // drawn with the default face meanwhile
    }
    EXPECT_EQ(UiFonts::PendingJobCount(), 3u);
    for (int frame = 0; frame < 20; ++frame) {
        EXPECT_EQ(UiFonts::Pump(), 0u);  // the held load keeps the whole batch waiting
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (uint32_t id : ids) EXPECT_EQ(StateOf(id), FaceState::Pending);
    EXPECT_GE(UiFonts::UnfinishedLoadCount(), 1u);  // the held one at least
    EXPECT_EQ(UiFonts::PendingJobCount(), 3u);
    gate_.Release();
    // A deadline, not a frame count: loads on a loaded two-core machine take seconds.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         UiFonts::UnfinishedLoadCount() != 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(UiFonts::UnfinishedLoadCount(), 0u);
    EXPECT_EQ(UiFonts::PendingJobCount(), 3u) << "finished loads wait for the pump";
    EXPECT_EQ(UiFonts::Pump(), 3u);
    for (uint32_t id : ids) EXPECT_EQ(StateOf(id), FaceState::Ready);
    EXPECT_EQ(UiFonts::PendingJobCount(), 0u);
}

// System families from a test folder: the Arial row served by DejaVu copies, a variable
// font's instance under its "#wght=" key, and a document face of the family first.
TEST_F(RuntimeFontsTest, SystemFamilyFacesAreLoadedOncePerKey) {
    const std::filesystem::path fonts = Dir() / "fonts";
    std::filesystem::create_directories(fonts);
    std::filesystem::copy_file(kDejaVu, fonts / "arial.ttf");
    std::filesystem::copy_file(kDejaVuBold, fonts / "arialbd.ttf");
    const std::string cmd = std::string("/usr/bin/python3 ") + QV_MAKE_VARIABLE + " build '" + (fonts / "CascadiaCode.ttf").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ::setenv("QUORVANE_SYSTEM_FONTS_DIR", fonts.c_str(), 1);
    std::string error;
    const uint32_t bold = FontLoad::LoadSystemFamilyFace("sans-serif", 700, false, error);
    ASSERT_NE(bold, 0u) << error;
    EXPECT_EQ(FontRegistry::Get(bold)->sourceKey, (fonts / "arialbd.ttf").string());
    EXPECT_EQ(FontRegistry::Get(bold)->family, "Arial");
    EXPECT_EQ(FontRegistry::Get(bold)->weight, 700);
    EXPECT_EQ(FontLoad::LoadSystemFamilyFace("Arial", 700, false, error), bold);
    EXPECT_EQ(loads_.load(), 1);
    const uint32_t v = FontLoad::LoadSystemFamilyFace("Cascadia Code", 650, false, error);
    ASSERT_NE(v, 0u) << error;
    EXPECT_EQ(StateOf(v), FaceState::Ready);
    EXPECT_EQ(FontRegistry::Get(v)->sourceKey, (fonts / "CascadiaCode.ttf").string() + "#wght=700");
    EXPECT_EQ(FontRegistry::Get(v)->weight, 700);  // the instance's own weight class
    EXPECT_EQ(FontLoad::LoadSystemFamilyFace("Cascadia Code", 700, false, error), v);
    std::string path;
    bool decode = true, document = true;
    EXPECT_FALSE(FontLoad::FaceSource(v, path, decode, document));  // no on-demand record without a device
    // A document face of the family wins over the table.
    const uint32_t doc = FontLoad::LoadDocumentFace(kDejaVu, "Arial", 700, false, "", "page.ttf", error);
    EXPECT_EQ(FontLoad::LoadSystemFamilyFace("Arial", 700, false, error), doc);
    EXPECT_EQ(FontLoad::LoadSystemFamilyFace("Comic Sans", 400, false, error), 0u);
    EXPECT_EQ(error, "font family \"Comic Sans\" is not a known system family");
}

// An italic asked of a document family that declares only an upright face is that face
// once more, marked to be slanted, loaded once; a family with an italic face gives it.
TEST_F(RuntimeFontsTest, DocumentFamiliesWithoutAnItalicAreSlanted) {
    std::string error;
    const uint32_t upright = FontLoad::LoadDocumentFace(kDejaVu, "Page Sans", 400, false, "", "page.ttf", error);
    ASSERT_NE(upright, 0u) << error;
    EXPECT_EQ(FontLoad::LoadSystemFamilyFace("Page Sans", 400, false, error), upright);
    const uint32_t slanted = FontLoad::LoadSystemFamilyFace("Page Sans", 400, true, error);
    ASSERT_NE(slanted, 0u) << error;
    EXPECT_NE(slanted, upright);
    ASSERT_NE(FontRegistry::Get(slanted), nullptr);
    EXPECT_EQ(FontRegistry::Get(slanted)->synthesis, kSynthesisOblique);
    EXPECT_EQ(FontRegistry::Get(slanted)->sourceKey, "page.ttf#oblique");
    EXPECT_EQ(FontRegistry::Get(upright)->synthesis, 0);
    EXPECT_EQ(FontLoad::LoadSystemFamilyFace("Page Sans", 400, true, error), slanted) << "loaded once";
    const uint32_t italic = FontLoad::LoadDocumentFace(kDejaVu, "Page Serif", 400, true, "", "serif-italic.ttf", error);
    ASSERT_NE(FontLoad::LoadDocumentFace(kDejaVu, "Page Serif", 400, false, "", "serif.ttf", error), 0u) << error;
    EXPECT_EQ(FontLoad::LoadSystemFamilyFace("Page Serif", 400, true, error), italic) << "its own italic face";
    EXPECT_EQ(FontRegistry::Get(italic)->synthesis, 0);
}

// A face holds the glyphs the documents' text asks for beyond the run-time charset (Hebrew,
// Arabic, combining marks), as far as its file has them; a later document's code points grow it.
TEST_F(RuntimeFontsTest, FacesTakeTheDocumentsCodePointsBeyondTheDefaultSet) {
    const auto has = [](uint32_t id, uint32_t cp) {
        return FontFace::FindGlyph(FontFace::View(*FontRegistry::Get(id)), cp) != 0xFFFFFFFFu;
    };
    FontLoad::SetWantedCodePoints({0x41, 0x0301, 0x05D0, 0x05D1, 0x4E2D});
    std::string error;
    const uint32_t id = FontLoad::LoadDocumentFace(kDejaVu, "Page Sans", 400, false, "n", "", error);
    ASSERT_NE(id, 0u) << error;
    ASSERT_EQ(StateOf(id), FaceState::Ready);
    EXPECT_TRUE(has(id, 0x05D0));
    EXPECT_TRUE(has(id, 0x05D1));
    EXPECT_TRUE(has(id, 0x0301)) << "combining marks";
    EXPECT_FALSE(has(id, 0x4E2D)) << "a code point the file lacks stays for the fallback faces";
    EXPECT_FALSE(has(id, 0x0627));
    // The next document asks for Arabic: the same face grows, keeping what it had.
    FontLoad::SetWantedCodePoints({0x0627, 0x0644});
    EXPECT_EQ(FontLoad::LoadDocumentFace(kDejaVu, "Page Sans", 400, false, "n", "", error), id);
    UiFonts::Pump();
    EXPECT_TRUE(has(id, 0x0627));
    EXPECT_TRUE(has(id, 0x0644));
    EXPECT_TRUE(has(id, 0x05D0));
    EXPECT_EQ(loads_.load(), 2);
    // Nothing new asked: no further build.
    FontLoad::SetWantedCodePoints({0x05D0, 0x41});
    FontLoad::LoadDocumentFace(kDejaVu, "Page Sans", 400, false, "n", "", error);
    UiFonts::Pump();
    EXPECT_EQ(loads_.load(), 2);
}

// While a face's build with the documents' wider code points runs, the face draws on and is
// marked provisional (its text keeps what it lacks from the fallback chains); the mark goes
// when the build lands, and when it fails.
TEST_F(RuntimeFontsTest, AFaceIsProvisionalWhileItsWiderBuildRuns) {
    std::string error;
    const std::string copy = (Dir() / "page.ttf").string();
    std::filesystem::copy_file(kDejaVu, copy);
    const uint32_t id = FontLoad::LoadDocumentFace(copy, "Page Sans", 400, false, "n", "", error);
    ASSERT_EQ(StateOf(id), FaceState::Ready) << error;  // inline
    EXPECT_FALSE(FontRegistry::IsProvisional(id));
    JobScheduler::Init(2);
    gate_.Install();
    const auto pumpUntilIdle = [] {
        // A deadline, not a frame count: a build on a loaded two-core machine takes seconds.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             UiFonts::PendingJobCount() != 0 && std::chrono::steady_clock::now() < until;) {
            UiFonts::Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return UiFonts::PendingJobCount() == 0;
    };
    const FontFace* before = FontRegistry::Get(id);
    FontLoad::SetWantedCodePoints({0x05D0});  // Hebrew: past the run-time charset
    EXPECT_EQ(FontLoad::LoadDocumentFace(copy, "Page Sans", 400, false, "n", "", error), id);
    EXPECT_TRUE(FontRegistry::IsProvisional(id));
    EXPECT_EQ(FontRegistry::Find(id), before) << "the face draws on meanwhile";
    EXPECT_EQ(FontFace::FindGlyph(FontFace::View(*FontRegistry::Find(id)), 0x05D0), 0xFFFFFFFFu);
    EXPECT_EQ(FontFace::View(*FontRegistry::Find(id)).provisional, 1);
    gate_.Release();
    ASSERT_TRUE(pumpUntilIdle());
    EXPECT_FALSE(FontRegistry::IsProvisional(id));
    EXPECT_NE(FontFace::FindGlyph(FontFace::View(*FontRegistry::Find(id)), 0x05D0), 0xFFFFFFFFu);

    // The file is gone: the next wider build fails, the face stays as it was and settled.
    std::filesystem::remove(copy);
    FontLoad::SetWantedCodePoints({0x0627});  // Arabic
    FontLoad::LoadDocumentFace(copy, "Page Sans", 400, false, "n", "", error);
    EXPECT_TRUE(FontRegistry::IsProvisional(id));
    ASSERT_TRUE(pumpUntilIdle());
    EXPECT_FALSE(FontRegistry::IsProvisional(id));
    EXPECT_EQ(StateOf(id), FaceState::Ready);
    EXPECT_EQ(FontFace::FindGlyph(FontFace::View(*FontRegistry::Find(id)), 0x0627), 0xFFFFFFFFu);
}

// The engine host's pending-work count carries the loads on top of what it counted before.
TEST_F(RuntimeFontsTest, PendingLoadsKeepFramesComing) {
    // The media states' work, counted before the fonts install theirs (the install holds
    // once per process, so a repeated run finds the sum in place).
    if (!MutableEngineServices().uiPendingWork) MutableEngineServices().uiPendingWork = [] { return int32_t(2); };
    UiFonts::InstallPendingWorkCount();
    UiFonts::InstallPendingWorkCount();  // once only: no double count
    JobScheduler::Init(2);
    gate_.Install();
    std::string error;
    ASSERT_NE(FontLoad::LoadDocumentFace(kDejaVu, "A", 400, false, "", "", error), 0u);
    EXPECT_EQ(MutableEngineServices().uiPendingWork(), 3);
    gate_.Release();
    while (UiFonts::PendingJobCount()) UiFonts::Pump();
    EXPECT_EQ(MutableEngineServices().uiPendingWork(), 2);
}

// Through fontconfig Arial is Liberation Sans, regular and bold.
TEST_F(RuntimeFontsTest, FontconfigArialLoadsLiberationSans) {
    ::unsetenv("QUORVANE_SYSTEM_FONTS_DIR");
    std::string error;
    for (auto [weight, file] : std::vector<std::pair<uint16_t, std::string>>{{400, "LiberationSans-Regular.ttf"},
                                                                               {700, "LiberationSans-Bold.ttf"}}) {
        const uint32_t id = FontLoad::LoadSystemFamilyFace("Arial", weight, false, error);
        ASSERT_NE(id, 0u) << error;
        EXPECT_EQ(StateOf(id), FaceState::Ready);
        EXPECT_EQ(std::filesystem::path(FontRegistry::Get(id)->sourceKey).filename(), file);
        EXPECT_EQ(FontRegistry::Get(id)->family, "Arial");
        EXPECT_EQ(FontRegistry::Get(id)->weight, weight);
    }
}

}  // namespace
