// The WOFF2 decoder registered with the engine's font loader: the WOFF2 file fontTools
// writes from DejaVu Sans loads as a run-time document face, inline and on a job worker,
// to the same face as the TTF.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "Compile/Woff2.h"
#include "Jobs/JobScheduler.h"
#include "Support/EngineTestSupport.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FontLoad.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class Woff2DocumentFace : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        FontRegistry::ResetForTesting();
        FontLoad::ResetForTesting();
        FontLoad::SetWoff2Decoder(Oskeldar::Brevanta::Compile::Woff2DecodeCallback);
    }
    void TearDown() override {
        FontLoad::ResetForTesting();
        JobScheduler::Shutdown();
        FontRegistry::ResetForTesting();
        FontLoad::SetWoff2Decoder(nullptr);
        TempDirTest::TearDown();
    }
    // fontTools' brotli at quality 11 takes seconds: the file is written once per process.
    std::string WriteWoff2() {
        static const std::string bytes = [this] {
            const std::string first = (Dir() / "first.woff2").string();
            const std::string cmd = "/usr/bin/python3 -c \"import sys; from fontTools.ttLib import TTFont; "
                                    "f = TTFont(sys.argv[1]); f.flavor = 'woff2'; f.save(sys.argv[2])\" '" +
                                    kDejaVu + "' '" + first + "'";
            EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
            return QvTest::ReadWhole(first);
        }();
        const std::string out = (Dir() / "dejavu.woff2").string();
        QvTest::WriteWhole(out, bytes);
        return out;
    }
    static void ExpectSameFace(uint32_t w, uint32_t t) {
        ASSERT_EQ(FaceState(FontRegistry::Get(w)->state), FaceState::Ready);
        ASSERT_EQ(FaceState(FontRegistry::Get(t)->state), FaceState::Ready);
        const FontFace &a = *FontRegistry::Get(w), &b = *FontRegistry::Get(t);
        ASSERT_GT(a.glyphs.size(), 1000u);
        ASSERT_EQ(a.glyphs.size(), b.glyphs.size());
        for (size_t i = 0; i < a.glyphs.size(); ++i) {
            ASSERT_EQ(a.glyphs[i].codepoint, b.glyphs[i].codepoint) << i;
            EXPECT_EQ(a.glyphs[i].advance, b.glyphs[i].advance) << i;
            EXPECT_EQ(a.glyphs[i].x0, b.glyphs[i].x0) << i;
            EXPECT_EQ(a.glyphs[i].y1, b.glyphs[i].y1) << i;
        }
        ASSERT_EQ(a.kerning.size(), b.kerning.size());
        EXPECT_GT(a.kerning.size(), 100u);
        for (size_t i = 0; i < a.kerning.size(); ++i) {
            EXPECT_EQ(a.kerning[i].first, b.kerning[i].first);
            EXPECT_EQ(a.kerning[i].adjust, b.kerning[i].adjust);
        }
        EXPECT_EQ(a.ligatures.size(), b.ligatures.size());
        EXPECT_EQ(a.ascent, b.ascent);
        EXPECT_EQ(a.descent, b.descent);
        EXPECT_EQ(a.xHeight, b.xHeight);
        EXPECT_EQ(a.unitsPerEm, b.unitsPerEm);
        EXPECT_EQ(a.weight, b.weight);
    }
};

TEST_F(Woff2DocumentFace, InlineLoadMatchesTheTtf) {
    const std::string woff2 = WriteWoff2();
    std::string error;
    const uint32_t w = FontLoad::LoadDocumentFace(woff2, "W", 400, false, "", "", error);
    ASSERT_NE(w, 0u) << error;
    const uint32_t t = FontLoad::LoadDocumentFace(kDejaVu, "T", 400, false, "", "", error);
    ASSERT_NE(t, 0u) << error;
    ExpectSameFace(w, t);
}

TEST_F(Woff2DocumentFace, WorkerLoadMatchesTheTtf) {
    const std::string woff2 = WriteWoff2();
    std::string error;
    const uint32_t t = FontLoad::LoadDocumentFace(kDejaVu, "T", 400, false, "", "", error);
    ASSERT_NE(t, 0u) << error;
    JobScheduler::Init(2);
    ASSERT_GE(JobScheduler::WorkerCount(), 2u);
    const uint32_t w = FontLoad::LoadDocumentFace(woff2, "W", 400, false, "", "", error);
    ASSERT_NE(w, 0u) << error;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         FaceState(FontRegistry::Get(w)->state) == FaceState::Pending && std::chrono::steady_clock::now() < until;) {
        UiFonts::Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ExpectSameFace(w, t);
}

// A damaged WOFF2 fails its load with the decoder's text.
TEST_F(Woff2DocumentFace, DamagedFileFailsWithTheDecodersText) {
    const std::string woff2 = WriteWoff2();
    std::string bytes = QvTest::ReadWhole(woff2);
    ASSERT_GT(bytes.size(), 48u);
    bytes[9] ^= 1;  // the length field
    const std::string bad = (Dir() / "bad.woff2").string();
    QvTest::WriteWhole(bad, bytes);
    std::string error;
    const uint32_t id = FontLoad::LoadDocumentFace(bad, "B", 400, false, "", "", error);
    ASSERT_NE(id, 0u) << error;
    EXPECT_EQ(FaceState(FontRegistry::Get(id)->state), FaceState::Failed);
    EXPECT_TRUE(QvTest::LogHas("[WARN] [Font] " + bad + " could not be loaded (WOFF2: Woff2Header), "
                               "so its text keeps the fallback face"))
        << ::testing::PrintToString(QvTest::LogMessages());
}

}  // namespace
