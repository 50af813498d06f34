// The symbol and emoji fallback chains over a test folder (the table's file names holding
// Symbola and DejaVu Sans copies) and over fontconfig, without a render device: which
// chain serves a code point word, what a text collects, rebuilds with their keys, the
// previous face drawing while the next one loads, wants held for the bake in flight, older
// bakes released, and a refused bake.
#include "Ui/FontLoad/FallbackChains.h"

#include <gtest/gtest.h>

#include "Host/ThreadFlags.h"
#include "Jobs/JobScheduler.h"
#include "Support/EngineTestSupport.h"
#include "Support/FcMatch.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Fonts/SystemFonts.h"
#include "LoadGate.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using namespace Oskeldar::Quorvane::Ui::FontFallback;

namespace {

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kSymbola = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";

class FallbackChainsTest : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ClaimMainThread();
        ASSERT_TRUE(IsMainThread());
        FontRegistry::ResetForTesting();
        FontLoad::ResetForTesting();
        ResetChainsForTesting();
    }
    void TearDown() override {
        gate_.Release();
        FontLoad::ResetForTesting();
        FontLoad::SetLoadStartHookForTesting(nullptr);
        JobScheduler::Shutdown();
        FontRegistry::ResetForTesting();
        ResetChainsForTesting();
        ::unsetenv("QUORVANE_SYSTEM_FONTS_DIR");
        TempDirTest::TearDown();
    }
    // A fonts folder whose symbol and emoji files are copies of the given faces.
    void Folder(const std::string& symbol, const std::string& emoji) {
        const std::filesystem::path dir = Dir() / "fonts";
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(symbol, dir / "seguisym.ttf");
        std::filesystem::copy_file(emoji, dir / "seguiemj.ttf");
        ::setenv("QUORVANE_SYSTEM_FONTS_DIR", dir.c_str(), 1);
    }
    FontLoadTest::LoadGate gate_;
};

// Any other code point is drawn from the face fontconfig picks for it (fc-match with the code
// point as the character set is the oracle), one chain per face file; a layout on a worker
// queues what it meets for the main thread's pump.
TEST_F(FallbackChainsTest, FontconfigPicksTheFaceForAnyOtherCodePoint) {
    const auto fcFile = [](uint32_t cp) {
        char pattern[32];
        std::snprintf(pattern, sizeof pattern, ":charset=%x", cp);
        return QvTest::FcMatch(pattern, "%{file}");
    };
    const std::string hebrew = fcFile(0x05D0);
    ASSERT_FALSE(hebrew.empty()) << "fc-match did not run";
    FontFallbackChain* alef = ChainFor(0x05D0);
    ASSERT_NE(alef, nullptr);
    EXPECT_EQ(alef->fontPath, hebrew);
    EXPECT_EQ(std::string(alef->family), QvTest::FcMatch(":charset=5d0"));
    EXPECT_EQ(ChainFor(0x0041, false), nullptr);
    ASSERT_NE(ChainFor(0x0041), nullptr) << "a face lacking A takes it from fontconfig's pick";
    EXPECT_EQ(ChainFor(0x0041)->fontPath, fcFile(0x41));
    if (fcFile(0x05D1) == hebrew) {
        EXPECT_EQ(ChainFor(0x05D1), alef) << "one chain per file";
    }
    EXPECT_EQ(ChainFor(0x10FFFD), nullptr) << "no installed face has it";
    const size_t chains = FontconfigChainCount();

    // From a worker: nothing is resolved there, the code point waits for the main thread.
    FontFallbackChain* seen = alef;
    std::thread([&] { seen = ChainFor(0x0628); }).join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(FontconfigChainCount(), chains);
    ResolvePending();
    std::thread([&] { seen = ChainFor(0x0628); }).join();
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->fontPath, fcFile(0x0628));

    // The chain bakes what is asked for; its face then draws the code point.
    const uint32_t words[] = {0x05D0, 0x05D1};
    NoteMissingGlyphs(words, 2);
    UiFonts::Pump();
    const int32_t id = FallbackFontId(0x05D0);
    ASSERT_GT(id, 0);
    const FontFace* face = FontRegistry::Get(uint32_t(id));
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->state, uint8_t(FaceState::Ready));
    EXPECT_NE(FontFace::FindGlyph(FontFace::View(*face), 0x05D0), 0xFFFFFFFFu);
}

// A Han character is drawn from the face fontconfig picks for it in the text's language:
// Japanese and Traditional Chinese take different faces here (VL Gothic and Droid Sans
// Fallback, both installed by the install script), each its own chain with its own bake.
TEST_F(FallbackChainsTest, TheTextsLanguageChoosesTheFaceForAHanCharacter) {
    const uint32_t han = 0x6F22;
    const auto fcFile = [&](const std::string& lang) {
        char pattern[64];
        std::snprintf(pattern, sizeof pattern, ":charset=%x%s%s", han, lang.empty() ? "" : ":lang=", lang.c_str());
        return QvTest::FcMatch(pattern, "%{file}");
    };
    const std::string japanese = fcFile("ja"), chinese = fcFile("zh-tw"), none = fcFile("");
    ASSERT_FALSE(japanese.empty()) << "fc-match did not run";
    ASSERT_NE(japanese, chinese) << "no separate Japanese and Chinese faces are installed";
    EXPECT_EQ(LanguageBits(""), 0u);
    EXPECT_EQ(LanguageBits("ja"), LanguageBits("JA")) << "tags are case-folded";
    EXPECT_NE(LanguageBits("ja"), LanguageBits("zh-TW"));
    EXPECT_EQ(LanguageOfWord(han | LanguageBits("zh-TW")), "zh-tw");
    EXPECT_EQ(LanguageOfWord(han), "");
    struct Case {
        const char* tag;
        std::string file;
    };
    // Simplified Chinese takes the Chinese face too, as Chromium does, where fc-match weighs
    // the character set first and answers with the Japanese face, which covers it as well.
    const Case cases[] = {{"ja", japanese}, {"zh-TW", chinese}, {"", none}, {"ja-JP", fcFile("ja-jp")}, {"zh-CN", chinese}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        FontFallbackChain* chain = ChainFor(han | LanguageBits(c.tag));
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(chain->fontPath, c.file);
    }
    EXPECT_NE(ChainFor(han | LanguageBits("ja")), ChainFor(han | LanguageBits("zh-TW")));
    EXPECT_EQ(ChainFor(0x05D0 | LanguageBits("ja"))->fontPath, QvTest::FcMatch(":charset=5d0:lang=ja", "%{file}"));

    // From a worker the word waits with its language, and the pump resolves it so.
    ResetChainsForTesting();
    FontFallbackChain* seen = nullptr;
    std::thread([&] { seen = ChainFor(han | LanguageBits("zh-TW")); }).join();
    EXPECT_EQ(seen, nullptr);
    ResolvePending();
    std::thread([&] { seen = ChainFor(han | LanguageBits("zh-TW")); }).join();
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->fontPath, chinese);

    // Each language's chain bakes the character from its own file.
    const uint32_t words[] = {han | LanguageBits("ja"), han | LanguageBits("zh-TW")};
    NoteMissingGlyphs(words, 2);
    UiFonts::Pump();
    int32_t ids[2] = {FallbackFontId(words[0]), FallbackFontId(words[1])};
    for (int i = 0; i < 2; ++i) {
        ASSERT_GT(ids[i], 0) << i;
        const FontFace* face = FontRegistry::Get(uint32_t(ids[i]));
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->state, uint8_t(FaceState::Ready));
        EXPECT_NE(FontFace::FindGlyph(FontFace::View(*face), han), 0xFFFFFFFFu);
        EXPECT_EQ(face->sourceKey.substr(0, face->sourceKey.find('#')), i == 0 ? japanese : chinese);
    }
    EXPECT_NE(ids[0], ids[1]);
}

TEST_F(FallbackChainsTest, WordsChooseTheirChain) {
    Folder(kSymbola, kSymbola);
    for (uint32_t cp : {0x200Bu, 0x00ADu, 0xFE0Fu, 0xE0041u, 0xFFFDu}) EXPECT_EQ(ChainFor(cp), nullptr) << std::hex << cp;
    EXPECT_EQ(ChainFor(0x0041, false), nullptr) << "neither built-in chain serves A";
    struct Case {
        uint32_t word;
        FontFallbackChain* chain;
    };
    const Case cases[] = {
        {0x2764, &SymbolChain()},                          // text by default
        {MarkPresentation(0x2764, 0xFE0F), &EmojiChain()},  // emoji presentation asked for
        {MarkPresentation(0x231A, 0xFE0E), &SymbolChain()},  // Emoji_Presentation, text asked for
        {0x231A, &EmojiChain()},
        {MarkPresentation(0x1F600, 0xFE0E), &EmojiChain()},  // not in the symbol charset
        {MarkPresentation(0x2190, 0xFE0F), &SymbolChain()},  // only the symbol charset has it
    };
    for (const Case& c : cases) EXPECT_EQ(ChainFor(c.word), c.chain) << std::hex << c.word;
    EXPECT_TRUE(SymbolChain().resolved && EmojiChain().resolved);
    EXPECT_EQ(MarkPresentation(0x2764, 0x41), 0x2764u);
}

// DejaVu as the symbol font: a code point of both charsets it lacks goes to the emoji
// chain; one neither font has goes nowhere.
TEST_F(FallbackChainsTest, AMissingGlyphGoesToTheOtherChain) {
    Folder(kDejaVu, kSymbola);
    std::vector<uint32_t> dejavu, symbola;
    std::string error;
    const char* both = "u+2300-23FF+u+25A0-25FF+u+2600-27BF+u+2B00-2BFF";
    ASSERT_TRUE(FontLoad::CoveredCodepoints(kDejaVu, both, dejavu, error));
    ASSERT_TRUE(FontLoad::CoveredCodepoints(kSymbola, both, symbola, error));
    uint32_t onlySymbola = 0, neither = 0;
    for (uint32_t cp = 0x2300; cp <= 0x2BFF && (!onlySymbola || !neither); ++cp) {
        const bool d = std::binary_search(dejavu.begin(), dejavu.end(), cp);
        const bool s = std::binary_search(symbola.begin(), symbola.end(), cp);
        const bool inBoth = (cp <= 0x23FF) || (cp >= 0x25A0 && cp <= 0x25FF) || (cp >= 0x2600 && cp <= 0x27BF) || cp >= 0x2B00;
        if (!inBoth || IsEmojiPresentation(cp)) continue;
        if (!d && s && !onlySymbola) onlySymbola = cp;
        if (!d && !s && !neither) neither = cp;
    }
    ASSERT_NE(onlySymbola, 0u);
    EXPECT_EQ(ChainFor(onlySymbola), &EmojiChain()) << std::hex << onlySymbola;
    EXPECT_EQ(ChainFor(0x2764), &SymbolChain());
    if (neither) {
        EXPECT_EQ(ChainFor(neither), nullptr) << std::hex << neither;
    }
}

TEST_F(FallbackChainsTest, CollectedWords) {
    Folder(kSymbola, kSymbola);
    struct Case {
        const char* text;
        std::vector<uint32_t> words;
    };
    const Case cases[] = {
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {0x1F44D}},                                  // thumbs up, skin tone
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", {0x1F468}},  // a family
        {"\xE2\x98\xBA\xEF\xB8\x8F", {0x263A | 0x80000000u}},                               // smiling face, emoji
        {"a \xE2\x86\x90 b \xE2\x98\x80", {0x2190, 0x2600}},
        {"Plain Latin, \xC3\xA9t\xC3\xA9, \xD0\x96\xD0\xB8", {}},                           // all below U+0800
        {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> out;
        CollectCodepoints(c.text, out);
        EXPECT_EQ(out, c.words) << c.text;
    }
    EXPECT_FALSE(MayNeedFallback("\xD0\x96\xE1\xBF\xBF", 5));  // bytes below 0xE2 only
    EXPECT_TRUE(MayNeedFallback("\xE2\x86\x90", 3));
}

TEST_F(FallbackChainsTest, RebuildsKeepThePreviousFaceDrawing) {
    Folder(kSymbola, kSymbola);
    const uint32_t first[] = {0x2190};
    NoteMissingGlyphs(first, 1);  // no workers: loaded inline
    const std::string path = (Dir() / "fonts" / "seguisym.ttf").string();
    EXPECT_EQ(SymbolChain().currentKey, path + "#fallback1");
    const int32_t id1 = FallbackFontId(0x2190);
    ASSERT_NE(id1, 0);
    EXPECT_EQ(FontRegistry::Get(uint32_t(id1))->state, uint8_t(FaceState::Ready));
    NoteMissingGlyphs(first, 1);  // nothing new: no rebuild
    EXPECT_EQ(SymbolChain().rebuilds, 1);
    const uint32_t second[] = {0x2191, 0x2190};
    NoteMissingGlyphs(second, 2);
    EXPECT_EQ(SymbolChain().currentKey, path + "#fallback2");
    const int32_t id2 = FallbackFontId(0x2191);
    ASSERT_NE(id2, 0);
    EXPECT_NE(id2, id1);
    // The third bake is held on a worker: the second face draws its code points meanwhile.
    JobScheduler::Init(2);
    gate_.Install();
    const uint32_t third[] = {0x2192};
    NoteMissingGlyphs(third, 1);
    EXPECT_EQ(SymbolChain().currentKey, path + "#fallback3");
    EXPECT_EQ(FallbackFontId(0x2191), id2);
    EXPECT_EQ(FallbackFontId(0x2190), id2);
    EXPECT_EQ(FallbackFontId(0x2192), 0);
    gate_.Release();
    // A deadline, not a frame count: bakes on a loaded two-core machine take seconds.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         UiFonts::PendingJobCount() && std::chrono::steady_clock::now() < until;) {
        UiFonts::Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const int32_t id3 = FallbackFontId(0x2192);
    EXPECT_NE(id3, 0);
    EXPECT_EQ(FallbackFontId(0x2190), id3);
    EXPECT_EQ(CharsetText({0x2600, 0x2601, 0x2602, 0x2764}), "u+2600-2602+u+2764");
    EXPECT_EQ(CharsetText({0x1F600}), "u+1F600");
}

// Text that streams in asks for new code points on frame after frame while a bake is in
// flight: they wait for it and go into one next bake, instead of each starting a face of its
// own (every face holds a copy of the font file, its glyph tables and its atlas, and the
// registry's ids run out).
TEST_F(FallbackChainsTest, WantsDuringABakeWaitForIt) {
    Folder(kSymbola, kSymbola);
    JobScheduler::Init(2);
    gate_.Install();
    const uint32_t first[] = {0x2190};
    NoteMissingGlyphs(first, 1);
    ASSERT_EQ(SymbolChain().rebuilds, 1);
    const uint32_t facesAfterFirst = FontRegistry::NextId();
    constexpr uint32_t kFrames = 24;
    for (uint32_t i = 1; i <= kFrames; ++i) {
        const uint32_t word = 0x2190 + i;
        NoteMissingGlyphs(&word, 1);
        ResolvePending();
    }
    EXPECT_EQ(SymbolChain().rebuilds, 1);
    EXPECT_EQ(FontRegistry::NextId(), facesAfterFirst) << "no face was reserved while the bake was in flight";
    EXPECT_EQ(FallbackFontId(0x2190 + kFrames), 0);
    gate_.Release();
    const auto settled = [] {
        const FontFace* f = CurrentFace(SymbolChain());
        return f && f->state == uint8_t(FaceState::Ready) && SymbolChain().wants.empty() && !UiFonts::PendingJobCount();
    };
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !settled() && std::chrono::steady_clock::now() < until;) {
        UiFonts::Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(settled());
    EXPECT_EQ(SymbolChain().rebuilds, 2) << "the waiting code points are baked together";
    const int32_t id = FallbackFontId(0x2190);
    ASSERT_GT(id, 0);
    for (uint32_t i = 0; i <= kFrames; ++i) EXPECT_EQ(FallbackFontId(0x2190 + i), id) << std::hex << 0x2190 + i;
}

// Only the current and the previous bake are kept: each older one gives up its glyph tables
// and shaping copy at the next pump, without moving the registry's revision (no layout of
// it draws with them, so no text is laid out again).
TEST_F(FallbackChainsTest, BakesOlderThanThePreviousAreReleased) {
    Folder(kSymbola, kSymbola);
    FontFaceRequest text;
    text.family = "DejaVu Sans";
    const uint32_t textFace = FontLoad::LoadFaceFile(kDejaVu, false, text);  // the default face
    ASSERT_EQ(FontRegistry::DefaultId(), textFace);
    constexpr uint32_t kBakes = 5;
    std::vector<int32_t> ids;
    for (uint32_t i = 0; i < kBakes; ++i) {
        const uint32_t word = 0x2190 + i;
        NoteMissingGlyphs(&word, 1);  // no workers: each bake lands inline
        ids.push_back(SymbolChain().currentId);
    }
    ASSERT_EQ(SymbolChain().rebuilds, int32_t(kBakes));
    const uint32_t revision = FontRegistry::Revision();
    UiFonts::Pump();
    EXPECT_EQ(FontRegistry::Revision(), revision);
    for (uint32_t i = 0; i < kBakes; ++i) {
        const FontFace* f = FontRegistry::Get(uint32_t(ids[i]));
        ASSERT_NE(f, nullptr);
        const bool kept = i + 2 >= kBakes;
        EXPECT_EQ(f->state, uint8_t(kept ? FaceState::Ready : FaceState::Failed)) << "bake " << i + 1;
        EXPECT_EQ(f->glyphs.empty(), !kept) << "bake " << i + 1;
        EXPECT_EQ(f->shaping == nullptr, !kept) << "bake " << i + 1;
    }
    EXPECT_EQ(SymbolChain().previousId, ids[kBakes - 2]);
    for (uint32_t i = 0; i < kBakes; ++i) EXPECT_EQ(FallbackFontId(0x2190 + i), ids[kBakes - 1]);
}

TEST_F(FallbackChainsTest, ARefusedBakeDisablesTheChain) {
    Folder(kSymbola, kSymbola);
    while (FontRegistry::Reserve(FontFace{})) {
    }
    const uint32_t w[] = {0x2190};
    NoteMissingGlyphs(w, 1);
    const std::string key = (Dir() / "fonts" / "seguisym.ttf").string() + "#fallback1";
    EXPECT_TRUE(QvTest::LogHas("[WARN] [Ui] font fallback Segoe UI Symbol refused: " + key +
                               ": the font registry refused the face"))
        << ::testing::PrintToString(QvTest::LogMessages());
    EXPECT_TRUE(SymbolChain().disabled);
    NoteMissingGlyphs(w, 1);
    EXPECT_EQ(SymbolChain().rebuilds, 1);  // takes no more wants
}

// Off the main thread nothing resolves or bakes.
TEST_F(FallbackChainsTest, WorkerThreadsOnlyRead) {
    Folder(kSymbola, kSymbola);
    std::thread([] {
        EXPECT_FALSE(IsMainThread());
        EXPECT_EQ(ChainFor(0x2190), nullptr);  // unresolved: serves nothing here
        const uint32_t w[] = {0x2190};
        NoteMissingGlyphs(w, 1);
    }).join();
    EXPECT_FALSE(SymbolChain().resolved);
    EXPECT_EQ(SymbolChain().rebuilds, 0);
}

// fontconfig: without an installed symbol family (fc-match gives only a substitute) text
// symbols are drawn from fontconfig's pick for each, as Chromium draws them; emoji
// presentation goes to the emoji chain, which is Symbola.
TEST_F(FallbackChainsTest, FontconfigChains) {
    ::unsetenv("QUORVANE_SYSTEM_FONTS_DIR");
    ASSERT_NE(QvTest::FcMatch("Segoe UI Symbol"), "Segoe UI Symbol") << "a real Segoe UI Symbol is installed";
    for (uint32_t cp : {0x2190u, 0x2600u, 0x221Eu}) {
        FontFallbackChain* chain = ChainFor(cp);
        ASSERT_NE(chain, nullptr) << std::hex << cp;
        char pattern[32];
        std::snprintf(pattern, sizeof pattern, ":charset=%x", cp);
        EXPECT_EQ(chain->fontPath, QvTest::FcMatch(pattern, "%{file}")) << std::hex << cp;
    }
    EXPECT_TRUE(SymbolChain().standIn);
    EXPECT_TRUE(SymbolChain().supported.empty());
    EXPECT_EQ(ChainFor(0x1F600), &EmojiChain());
    EXPECT_EQ(std::filesystem::path(EmojiChain().fontPath).filename(), "Symbola_hint.ttf");
}

TEST(EmojiTables, PresentationAndTheEmojiSet) {
    for (uint32_t cp : {0x231Au, 0x1F600u, 0x1FAF8u, 0x1FAE9u, 0x2B50u}) EXPECT_TRUE(IsEmojiPresentation(cp)) << std::hex << cp;
    for (uint32_t cp : {0x2764u, 0x263Au, 0x0023u, 0x1FAF9u, 0x2190u}) EXPECT_FALSE(IsEmojiPresentation(cp)) << std::hex << cp;
    for (uint32_t cp : {0x203Cu, 0x2764u, 0x1F1E6u, 0x1F3FBu}) EXPECT_TRUE(InEmojiSet(cp)) << std::hex << cp;
    for (uint32_t cp : {0x0023u, 0x00A9u, 0x0030u, 0x2000u}) EXPECT_FALSE(InEmojiSet(cp)) << std::hex << cp;
    // The committed tables are what the generator makes from the installed emoji-data.txt.
    const std::string out = (std::filesystem::temp_directory_path() / ("qv-emoji-" + std::to_string(::getpid()) + ".inc")).string();
    const std::string cmd = std::string("/usr/bin/python3 ") + QV_GEN_EMOJI + " /usr/share/unicode/emoji/emoji-data.txt '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(QvTest::ReadWhole(out), QvTest::ReadWhole(QV_EMOJI_TABLES));
    std::filesystem::remove(out);
}

}  // namespace
