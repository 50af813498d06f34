// Fresh spawn through UiDoc::Apply: a canvas alone, re-used names, foreign names, a name
// held by the canvas, chunk planning, span targets declared later, one family request
// for ten failing texts, the redraw and layout marks, the same rows with 0, 1 and 7
// workers, and the same rows as a reconcile onto an empty canvas.
#include <gtest/gtest.h>

#include <filesystem>

#include "ApplyTestSupport.h"
#include "Jobs/JobScheduler.h"
#include "Support/EngineTestSupport.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/RichRows/UiTextSpans.h"
#include "Ui/RowReads/UiRowReads.h"
#include "Ui/Tables/UiEncode.h"

using namespace docapplytest;

namespace {

class FreshSpawn : public DocStoreTest {
protected:
    void SetUp() override {
        DocStoreTest::SetUp();
        EntityHandles::Instance().Clear();
        UiDirtyCanvases::Clear();
        std::filesystem::create_directories(dir_ / "system");
        ::setenv("QUORVANE_SYSTEM_FONTS_DIR", (dir_ / "system").c_str(), 1);
    }
    void TearDown() override {
        JobScheduler::Shutdown();
        ::unsetenv("QUORVANE_SYSTEM_FONTS_DIR");
        DocStoreTest::TearDown();
    }
    static uint64_t Id(const std::string& name) { return EntityRegistry::Instance().FindByName(name); }
    static UiDocApplyResult Fresh(const std::string& text) { return UiDoc::Apply(text, false, true); }
    static uint64_t Rows(const char* table) { return noderowstest::TableHandle(table, std::strlen(table)).RowCount(); }
};

const std::string kPage =
    "canvas page space=screen\n"
    "  panel header layout=hstack gap=2\n"
    "    text title text=Hello size=20\n"
    "    button go\n"
    "  panel body pl=3 shadow=\"2px 3px 4px red\"\n"
    "    text para\n"
    "      span s1 text=ab target=later\n"
    "      panel box inline=box\n"
    "        span s2 text=cd\n"
    "    image pic src=/nowhere/p.png\n"
    "    panel view cam=header rate=2\n"
    "  panel later\n";

// A fresh spawn resolves a span's family after staging its row: what the span says may not
// be synthesised stays in the row with it.
TEST_F(FreshSpawn, SpanSynthesisFlagsOutliveTheFamilyFixUp) {
    UiDocApplyResult r = Fresh("canvas page space=screen\n  text t synth=none\n    span a synth=weight text=a\n"
                               "    span b family=Serif weight=700 synth=weight text=b\n    span n family=Serif text=n\n");
    ASSERT_TRUE(r.ok) << r.message;
    struct Want {
        const char* name;
        uint8_t noSynthesis;
        bool given;
    };
    for (const Want& w : {Want{"a", kNoStyleSynthesis, true}, Want{"b", kNoStyleSynthesis, true}, Want{"n", 0, false}}) {
        UiTextSpanDesc span;
        ASSERT_TRUE(UiStore::ReadTextSpan(Id(w.name), span)) << w.name;
        EXPECT_EQ(span.noSynthesis, w.noSynthesis) << w.name;
        EXPECT_EQ((span.overrides & 32) != 0, w.given) << w.name;
    }
}

TEST_F(FreshSpawn, ACanvasAloneCreatesOrClearsIt) {
    UiDocApplyResult r = Fresh("canvas page space=screen\n");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.spawnedNames, (std::vector<std::string>{"page"}));
    EXPECT_EQ(r.spawnedCount, 0);
    const uint64_t page = Id("page");
    ASSERT_TRUE(Fresh(kPage).ok);
    EXPECT_EQ(Rows("UiElement"), 11u);
    r = Fresh("canvas page space=screen\n");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.canvas, page);
    EXPECT_EQ(r.updatedNames, (std::vector<std::string>{"page"}));
    EXPECT_TRUE(r.spawnedNames.empty());
    EXPECT_TRUE(r.deletedNames.empty());
    EXPECT_EQ(r.spawnedCount, 0);
    EXPECT_EQ(r.deletedCount, 11u);
    EXPECT_EQ(Rows("UiElement"), 0u);
    EXPECT_EQ(Id("title"), 0u);
    EXPECT_EQ(UiTextStore::Count(), 0u);
}

// A text's language tag reaches its text entry, on a fresh spawn and on a reconcile, for a
// text of its own and a paragraph of spans alike; a tag taken away leaves none.
TEST_F(FreshSpawn, TheLanguageTagReachesTheTextEntry) {
    const auto page = [](const std::string& a, const std::string& p) {
        return "canvas page space=screen\n  text plain" + a + " text=x\n  text para" + p +
               "\n    span s1 text=ab\n    span s2 text=cd\n";
    };
    const auto language = [](const char* name) {
        UiTextEntry* e = UiTextStore::FindByEntity(Id(name));
        return e ? e->language : std::string("(no entry)");
    };
    ASSERT_TRUE(Fresh(page(" lang=ja", " lang=zh-TW")).ok);
    EXPECT_EQ(language("plain"), "ja");
    EXPECT_EQ(language("para"), "zh-TW");
    EXPECT_EQ(UiTextStore::CopyText(Id("para")), "abcd");
    for (const bool fresh : {false, true}) {
        SCOPED_TRACE(fresh ? "fresh" : "reconcile");
        ASSERT_TRUE(UiDoc::Apply(page(" lang=ko", ""), false, fresh).ok);
        EXPECT_EQ(language("plain"), "ko");
        EXPECT_EQ(language("para"), "");
        ASSERT_TRUE(UiDoc::Apply(page("", " lang=ja"), false, fresh).ok);
        EXPECT_EQ(language("plain"), "");
        EXPECT_EQ(language("para"), "ja");
    }
}

TEST_F(FreshSpawn, ASecondApplyReusesTheNamesAndCountsTheOldElements) {
    UiDocApplyResult r = Fresh(kPage);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.spawnedCount, 11);
    EXPECT_EQ(Redraws(), 1u);
    std::vector<uint64_t> dirty;
    UiDirtyCanvases::Take(dirty);
    EXPECT_EQ(std::count(dirty.begin(), dirty.end(), r.canvas), 1);
    const uint64_t title = Id("title");
    const std::vector<std::string> rows = NamedDump();
    r = Fresh(kPage);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.deletedCount, 11u);
    EXPECT_EQ(r.spawnedCount, 11);
    EXPECT_NE(Id("title"), title);
    EXPECT_EQ(NamedDump(), rows);
    EXPECT_EQ(Redraws(), 2u);
    // The span's target was declared after it.
    UiTextSpanDesc span;
    ASSERT_TRUE(UiStore::ReadTextSpan(Id("s1"), span));
    EXPECT_EQ(span.target, Id("later"));
    EXPECT_EQ(noderowstest::CellOf("UiViewport", Id("view"), "ui_cam"), Id("header"));
    EXPECT_EQ(UiTextStore::CopyText(Id("para")), "abcd");
    EXPECT_EQ(UiStore::GetElementParent(Id("s2")), Id("box"));
}

TEST_F(FreshSpawn, NameConflictsAreRefusedBeforeAnyRowChanges) {
    ASSERT_TRUE(Fresh("canvas other space=screen\n  panel taken\n").ok);
    ASSERT_TRUE(Fresh(kPage).ok);
    const std::vector<uint8_t> before = DumpStore();
    UiDocApplyResult r = Fresh(kPage + "  panel taken\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "'taken' already names an entity in the scene that this canvas does not own");
    EXPECT_EQ(r.line, 13u);
    EXPECT_TRUE(r.spawnedNames.empty());
    EXPECT_EQ(DumpStore(), before);
    // A new canvas that meets the conflict is not left behind.
    r = Fresh("canvas newer space=screen\n  panel taken\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(Id("newer"), 0u);
    EXPECT_EQ(DumpStore(), before);
    // An element named like the canvas itself.
    UiDocParse doc = UiDoc::Parse(kPage);
    ASSERT_TRUE(doc.ok);
    doc.declarations.back().name = "page";
    r = UiDoc::ApplyParsed(doc, false, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "'page' is a canvas in the scene and an element in the document; a name is one kind of thing, "
                         "so the whole document is refused rather than half applied");
    EXPECT_EQ(r.line, 12u);
    EXPECT_EQ(DumpStore(), before);
}

TEST(FreshSpawnChunks, OneChunkPerStartedThousandElementsCappedByTheWorkers) {
    struct Case {
        uint32_t declarations, workers, chunks;
    };
    const Case cases[] = {{1, 7, 1}, {2, 7, 1}, {1025, 7, 1}, {1026, 7, 2}, {2049, 1, 2}, {2049, 0, 1},
                          {65535, 7, 8}, {65535, 3, 4}, {4097, 7, 4}, {4098, 7, 5}};
    for (const Case& c : cases)
        EXPECT_EQ(UiDoc::PlanChunkCount(c.declarations, c.workers), c.chunks) << c.declarations << " " << c.workers;
}

TEST_F(FreshSpawn, TenTextsOfOneFailingFamilyAskOnceAndWarnTenTimes) {
    std::string text = "canvas page space=screen\n";
    for (int i = 0; i < 10; ++i) text += "  text t" + std::to_string(i) + " text=x family=Nowhere\n";
    const uint64_t asked = UiDoc::FamilyRequests();
    const UiDocApplyResult r = Fresh(text);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(UiDoc::FamilyRequests() - asked, 1u);
    ASSERT_EQ(r.warnings.size(), 10u);
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(r.warnings[i].name, "t" + std::to_string(i));
        EXPECT_EQ(r.warnings[i].message.rfind("family=Nowhere could not be loaded (", 0), 0u);
    }
}

std::string Generated(uint32_t elements) {
    std::string text = "canvas big space=screen\n";
    for (uint32_t i = 0; i < elements;) {
        const std::string id = std::to_string(i);
        text += "  panel p" + id + " layout=vstack\n";
        text += "    text t" + id + " size=" + std::to_string(10 + i % 7) + "\n";
        text += "      span s" + id + " text=\"w" + id + " \" target=p" + id + "\n";
        text += "    image i" + id + " src=/nowhere/" + id + ".png\n";
        i += 4;
    }
    return text;
}

TEST_F(FreshSpawn, WorkerCountsGiveTheSameRows) {
    const std::string text = Generated(3000);
    std::vector<std::vector<std::string>> dumps;
    for (uint32_t workers : {0u, 1u, 7u}) {
        if (workers) JobScheduler::Init(workers);
        const UiDocApplyResult r = Fresh(text);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.spawnedCount, 3000);
        dumps.push_back(NamedDump());
        if (workers) JobScheduler::Shutdown();
        EXPECT_EQ(Rows("UiElement"), 3000u);
    }
    EXPECT_EQ(dumps[0], dumps[1]);
    EXPECT_EQ(dumps[0], dumps[2]);
}

TEST_F(FreshSpawn, FreshAndReconcileOntoAnEmptyCanvasGiveTheSameRows) {
    std::vector<std::string> documents = {kPage, Generated(40)};
    const std::filesystem::path seeds = QV_PARSER_SEEDS;
    for (const auto& entry : std::filesystem::directory_iterator(seeds)) documents.push_back(QvTest::ReadWhole(entry.path()));
    ASSERT_GT(documents.size(), 5u);
    uint32_t applied = 0;
    for (const std::string& text : documents) {
        if (!UiDoc::Parse(text).ok) continue;
        ++applied;
        SetUp();
        const UiDocApplyResult fresh = Fresh(text);
        ASSERT_TRUE(fresh.ok) << fresh.message << "\n" << text;
        const std::vector<std::string> a = NamedDump();
        TearDown();
        SetUp();
        const UiDocApplyResult reconciled = UiDoc::Apply(text, false, false);
        ASSERT_TRUE(reconciled.ok) << reconciled.message;
        EXPECT_EQ(NamedDump(), a) << text;
        TearDown();
    }
    EXPECT_GE(applied, 7u);
    SetUp();
}

}  // namespace
