#include "Ui/Loc/UiLocTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Ecs/TestSupport.h"
#include "Ui/DocText/WantedCodePoints.h"
#include "Ui/Documents/UiDoc.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

::testing::Environment* const kScratch = ::testing::AddGlobalTestEnvironment(new EcsTest::ScratchWorkingDirectory());

QvLocLanguage Lang(const char* name, const char* code, std::vector<std::string> keys, std::vector<std::string> texts) {
    return QvLocLanguage{name, code, std::move(keys), std::move(texts)};
}

TEST(LocTable, EnglishWithActiveLanguageMergesAndCounts) {
    UiLocTable& t = UiLocTable::Instance();
    const uint32_t before = t.Revision();
    const QvLocLanguage en = Lang("English", "en-US", {"a", "b"}, {"A", "B"});
    const QvLocLanguage de = Lang("Deutsch", "de-DE", {"b", "c"}, {"Bee", ""});
    const UiLocFillCounts counts = t.Fill(en, &de);
    EXPECT_EQ(counts, (UiLocFillCounts{3, 1, 1, 1, 1}));
    ASSERT_EQ(t.Count(), 3u);
    EXPECT_EQ(t.KeyAt(0), "a");
    EXPECT_EQ(t.TextAt(0), "A");
    EXPECT_EQ(t.KeyAt(1), "b");
    EXPECT_EQ(t.TextAt(1), "Bee");
    EXPECT_EQ(t.KeyAt(2), "c");
    EXPECT_EQ(t.TextAt(2), "");
    EXPECT_EQ(t.LocaleCode(), "de-DE");
    EXPECT_EQ(t.LanguageName(), "Deutsch");
    EXPECT_EQ(t.Revision(), before + 1);
    // Pool layout: each key immediately followed by its text.
    EXPECT_EQ(t.KeyOffsetAt(0), 0u);
    EXPECT_EQ(t.TextOffsetAt(0), 1u);
    EXPECT_EQ(t.KeyOffsetAt(1), 2u);
    EXPECT_EQ(t.TextOffsetAt(1), 3u);
    EXPECT_EQ(t.KeyOffsetAt(2), 6u);
    EXPECT_EQ(t.KeyOffsetAt(3), 0u);
    EXPECT_EQ(t.TextAt(3).data(), nullptr);
    EXPECT_EQ(t.TextAt(3).size(), 0u);
    EXPECT_EQ(t.KeyAt(99).size(), 0u);
    EXPECT_EQ(t.AssetCount(), 0u);
    EXPECT_EQ(t.AssetIdAt(0), 0u);
    EXPECT_EQ(t.AssetNameAt(0).size(), 0u);

    EXPECT_EQ(t.Localize("b"), "Bee");
    EXPECT_EQ(t.Localize("c"), "\xE2\x9F\xAA" "c" "\xE2\x9F\xAB");
    EXPECT_EQ(t.Localize("zz"), "\xE2\x9F\xAA" "zz" "\xE2\x9F\xAB");
    EXPECT_EQ(MissingTranslationText(""), "\xE2\x9F\xAA\xE2\x9F\xAB");
}

TEST(LocTable, EnglishAloneCountsTranslatedAndTakesItsLocale) {
    UiLocTable& t = UiLocTable::Instance();
    const QvLocLanguage en = Lang("English", "en-GB", {"", "k1", "k2", "k3"}, {"empty key", "one", "", "three"});
    EXPECT_EQ(t.Fill(en, nullptr), (UiLocFillCounts{4, 3, 0, 0, 1}));
    EXPECT_EQ(t.LocaleCode(), "en-GB");
    EXPECT_EQ(t.Find(""), 0);
    EXPECT_EQ(t.Find("k3"), 3);
    EXPECT_EQ(t.Localize(""), "empty key");
}

TEST(LocTable, FindOfAPrefixIsAbsent) {
    UiLocTable& t = UiLocTable::Instance();
    t.Fill(Lang("English", "en", {"abc"}, {"x"}), nullptr);
    EXPECT_EQ(t.Find("ab"), -1);
    EXPECT_EQ(t.Find("abcd"), -1);
    EXPECT_EQ(t.Find(""), -1);
    EXPECT_EQ(t.Find("abc"), 0);
    t.Fill(Lang("English", "en", {}, {}), nullptr);
    EXPECT_EQ(t.Find(""), -1);
    EXPECT_EQ(t.Count(), 0u);
}

TEST(LocTable, MismatchedCountsEmptyTheTableAndStillBumpTheRevision) {
    UiLocTable& t = UiLocTable::Instance();
    t.Fill(Lang("English", "en", {"a"}, {"A"}), nullptr);
    ASSERT_EQ(t.Count(), 1u);
    const uint32_t before = t.Revision();
    std::vector<std::string> keys, texts;
    for (int i = 0; i < 10; ++i) keys.push_back("k" + std::to_string(i));
    for (int i = 0; i < 9; ++i) texts.push_back("t" + std::to_string(i));
    const QvLocLanguage active = Lang("Active", "xx", keys, texts);
    ::testing::internal::CaptureStderr();
    const UiLocFillCounts counts = t.Fill(Lang("English", "en", {"a"}, {"A"}), &active);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[ERROR] [Loc] active: 10 keys against 9 texts -- refused"), std::string::npos) << err;
    EXPECT_EQ(counts, UiLocFillCounts{});
    EXPECT_EQ(t.Count(), 0u);
    EXPECT_EQ(t.Revision(), before + 1);
    EXPECT_EQ(t.LocaleCode(), "xx");
    EXPECT_EQ(t.Localize("a"), "\xE2\x9F\xAA" "a" "\xE2\x9F\xAB");

    ::testing::internal::CaptureStderr();
    t.Fill(Lang("English", "en", {"a", "b"}, {"A"}), nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("[Loc] en: 2 keys against 1 texts -- refused"),
              std::string::npos);
    EXPECT_EQ(t.Count(), 0u);
}

// Keys over a small alphabet with bytes above 0x7F, so prefixes and signedness matter.
std::string RandomKey(std::mt19937& rng) {
    static const char alphabet[] = {'a', 'b', '\x7F', '\x80', '\xFF', '\0'};
    std::uniform_int_distribution<int> len(0, 4), pick(0, 5);
    std::string k;
    for (int n = len(rng); n > 0; --n) k.push_back(alphabet[pick(rng)]);
    return k;
}

TEST(LocTable, FindAndMergeAgreeWithAMapOnRandomTables) {
    UiLocTable& t = UiLocTable::Instance();
    std::mt19937 rng(1234);
    // std::string compares as unsigned bytes with a prefix first, the table's order.
    for (int round = 0; round < 200; ++round) {
        std::map<std::string, std::string> en, act;
        std::uniform_int_distribution<int> count(0, 30), coin(0, 2);
        for (int n = count(rng); n > 0; --n) en[RandomKey(rng)] = coin(rng) ? "e" + std::to_string(n) : "";
        const bool withActive = round % 2 == 1;
        for (int n = withActive ? count(rng) : 0; n > 0; --n) act[RandomKey(rng)] = coin(rng) ? "a" + std::to_string(n) : "";
        QvLocLanguage E{"English", "en", {}, {}}, A{"Active", "aa", {}, {}};
        for (auto& [k, v] : en) E.keys.push_back(k), E.texts.push_back(v);
        for (auto& [k, v] : act) A.keys.push_back(k), A.texts.push_back(v);
        const UiLocFillCounts counts = t.Fill(E, withActive ? &A : nullptr);

        std::map<std::string, std::string> model;
        UiLocFillCounts expect;
        std::vector<std::string> all;
        for (auto& [k, v] : en) all.push_back(k);
        for (auto& [k, v] : act) all.push_back(k);
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        for (const std::string& k : all) {
            const auto ia = act.find(k), ie = en.find(k);
            std::string text;
            if (ia != act.end() && !ia->second.empty()) text = ia->second, ++expect.translated;
            else if (ie != en.end() && !ie->second.empty()) text = ie->second, ++(withActive ? expect.fellBackToEnglish : expect.translated);
            else ++expect.emptyEverywhere;
            if (ie == en.end()) ++expect.onlyActive;
            model[k] = text;
        }
        expect.keys = uint32_t(all.size());
        ASSERT_EQ(counts, expect) << "round " << round;
        ASSERT_EQ(t.Count(), model.size());
        uint32_t i = 0;
        for (auto& [k, v] : model) {
            ASSERT_EQ(t.KeyAt(i), k);
            ASSERT_EQ(t.TextAt(i), v);
            ++i;
        }
        for (int probe = 0; probe < 50; ++probe) {
            const std::string k = RandomKey(rng);
            const auto it = model.find(k);
            const int32_t want = it == model.end() ? -1 : int32_t(std::distance(model.begin(), it));
            ASSERT_EQ(t.Find(k), want) << "round " << round;
        }
    }
}

TEST(LocTable, DocumentTextLookupShowsTextOrBracketedKey) {
    UiLocTable& t = UiLocTable::Instance();
    t.Fill(Lang("English", "en", {"greet", "nil"}, {"Hi", ""}), nullptr);
    std::string text;
    EXPECT_TRUE(LookUpLocalizedText("greet", text));
    EXPECT_EQ(text, "Hi");
    EXPECT_TRUE(LookUpLocalizedText("nil", text));
    EXPECT_EQ(text, "\xE2\x9F\xAA" "nil" "\xE2\x9F\xAB");

    // Installed, a document's wanted code points follow what the keys will show.
    const UiDocParse doc = UiDoc::Parse("canvas c space=screen\n  text t text=@greet\n  text m text=@nil\n");
    ASSERT_TRUE(doc.ok) << doc.message;
    InstallLocalizedTextLookup();
    const std::vector<uint32_t> wanted = UiDoc::WantedCodePoints(doc);
    UiDoc::SetLocalizedTextLookup(nullptr);
    EXPECT_EQ(wanted, (std::vector<uint32_t>{'H', 'i', 'l', 'n', 0x27EA, 0x27EB}));
}

}  // namespace
