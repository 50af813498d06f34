// Reconcile by name through UiDoc::Apply: ids kept across applies, renames, moves,
// fallback names, foreign names, store refusals rolled back, a failed first apply, and
// the children of a text input.
#include <gtest/gtest.h>

#include "ApplyTestSupport.h"
#include "Ui/DocRows/UiDocRows.h"
#include "Ui/RowReads/UiRowReads.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Jobs/JobScheduler.h"

using namespace docapplytest;

namespace {

class ReconcileApply : public DocStoreTest {
protected:
    void SetUp() override {
        DocStoreTest::SetUp();
        EntityHandles::Instance().Clear();
        UiDirtyCanvases::Clear();
    }
    void TearDown() override {
        IdRefusals::Remove();
        DocStoreTest::TearDown();
    }
    static uint64_t Id(const std::string& name) { return EntityRegistry::Instance().FindByName(name); }
    static UiDocApplyResult Apply(const std::string& text) { return UiDoc::Apply(text, false, false); }
};

const std::string kReconcilePage =
    "canvas page space=screen\n"
    "  panel header layout=hstack\n"
    "    text title text=Hello size=20\n"
    "    button go\n"
    "  panel body\n"
    "    text para\n"
    "      span s1 text=ab target=go\n";

TEST_F(ReconcileApply, ApplyingTwiceKeepsEveryEntity) {
    UiDocApplyResult r = Apply(kReconcilePage);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.spawnedNames, (std::vector<std::string>{"page", "header", "title", "go", "body", "para", "s1"}));
    EXPECT_EQ(r.spawnedCount, 6);
    EXPECT_TRUE(r.updatedNames.empty());
    EXPECT_EQ(r.canvas, Id("page"));
    EXPECT_EQ(Redraws(), 1u);
    std::vector<uint64_t> dirty;
    UiDirtyCanvases::Take(dirty);
    EXPECT_EQ(std::count(dirty.begin(), dirty.end(), r.canvas), 1);
    std::map<std::string, uint64_t> ids;
    for (const char* n : {"page", "header", "title", "go", "body", "para", "s1"}) ids[n] = Id(n);
    const std::vector<std::string> rows = NamedDump();

    r = Apply(kReconcilePage);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.spawnedCount, 0);
    EXPECT_EQ(r.deletedCount, 0u);
    EXPECT_TRUE(r.spawnedNames.empty());
    EXPECT_EQ(r.updatedNames, (std::vector<std::string>{"page", "header", "title", "go", "body", "para", "s1"}));
    for (const auto& [n, id] : ids) EXPECT_EQ(Id(n), id) << n;
    EXPECT_EQ(NamedDump(), rows);
    EXPECT_EQ(Redraws(), 2u);
    UiTextSpanDesc span;
    ASSERT_TRUE(UiStore::ReadTextSpan(ids["s1"], span));
    EXPECT_EQ(span.target, ids["go"]);
}

TEST_F(ReconcileApply, ARenameSpawnsAndDeletesAndAMoveKeepsTheId) {
    ASSERT_TRUE(Apply(kReconcilePage).ok);
    const uint64_t header = Id("header"), go = Id("go"), title = Id("title"), body = Id("body");
    std::string renamed = kReconcilePage;
    renamed.replace(renamed.find("button go"), 9, "button start");
    renamed.replace(renamed.find("target=go"), 9, "target=start");
    UiDocApplyResult r = Apply(renamed);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.spawnedNames, (std::vector<std::string>{"start"}));
    EXPECT_EQ(r.deletedNames, (std::vector<std::string>{"go"}));
    EXPECT_EQ(r.spawnedCount, 1);
    EXPECT_EQ(r.deletedCount, 1u);
    EXPECT_EQ(Id("go"), 0u);
    EXPECT_FALSE(HasRow("UiElement", go));
    EXPECT_NE(Id("start"), go);
    EXPECT_EQ(Id("header"), header);
    EXPECT_EQ(Id("title"), title);

    // The title moves under the body: same id, a new parent, its rows unchanged.
    const std::vector<std::string> before = NamedDump();
    std::string moved =
        "canvas page space=screen\n"
        "  panel header layout=hstack\n"
        "    button start\n"
        "  panel body\n"
        "    text title text=Hello size=20\n"
        "    text para\n"
        "      span s1 text=ab target=start\n";
    r = Apply(moved);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(Id("title"), title);
    EXPECT_EQ(UiStore::GetElementParent(title), body);
    std::vector<std::string> after = NamedDump();
    std::vector<std::string> changedBefore, changedAfter;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(changedBefore));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(changedAfter));
    ASSERT_EQ(changedAfter.size(), 1u);
    EXPECT_EQ(changedAfter[0].rfind("UiElement entity_id=title ", 0), 0u) << changedAfter[0];
    EXPECT_NE(changedAfter[0].find("ui_parent=body"), std::string::npos);
}

TEST_F(ReconcileApply, AnUnnamedElementIsListedUnderItsFallbackName) {
    ASSERT_TRUE(Apply("canvas page space=screen\n  panel a\n").ok);
    const uint64_t stray = AllocateEntityId1();
    UiElementValues v;
    v.parent = Id("page");
    ASSERT_GE(UiStore::SpawnElementRow(stray, v, 0), 0);
    const std::string fallback = "Element" + std::to_string(stray);
    UiDocApplyResult r = Apply("canvas page space=screen\n  panel a\n  panel " + fallback + " text=found\n");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(r.spawnedNames.empty());
    EXPECT_EQ(Id(fallback), stray);
    EXPECT_EQ(UiTextStore::CopyText(stray), "found");
    // Left out of the next document, it is deleted by that name.
    r = Apply("canvas page space=screen\n  panel a\n");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.deletedNames, (std::vector<std::string>{fallback}));
}

TEST_F(ReconcileApply, ForeignNamesAreRefusedBeforeAnyChange) {
    ASSERT_TRUE(Apply("canvas other space=screen\n  panel taken\n").ok);
    ASSERT_TRUE(Apply(kReconcilePage).ok);
    const std::vector<uint8_t> before = DumpStore();
    const UiDocApplyResult r = Apply(kReconcilePage + "  panel taken\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "'taken' already names an entity in the scene that this canvas does not own");
    EXPECT_EQ(r.line, 8u);
    EXPECT_FALSE(r.rolledBack);
    EXPECT_TRUE(r.spawnedNames.empty());
    EXPECT_EQ(DumpStore(), before);
    // A name that is a canvas in the scene and an element here: the plan refuses.
    const UiDocApplyResult kinds = Apply(kReconcilePage + "  panel other\n");
    EXPECT_FALSE(kinds.ok);
    EXPECT_EQ(kinds.line, 8u);
    EXPECT_EQ(DumpStore(), before);
}

TEST_F(ReconcileApply, AStoreRefusalRollsTheTreeBack) {
    std::string big = "canvas page space=screen\n";
    for (int i = 0; i < 12; ++i) big += "  text t" + std::to_string(i) + " text=\"line " + std::to_string(i) + "\"\n";
    big += "  image pic src=/nowhere/p.png\n";
    ASSERT_TRUE(Apply(big).ok);
    const std::vector<std::string> before = NamedDump();
    const uint64_t t0 = Id("t0");
    std::string more = big;
    for (int i = 0; i < 12; ++i) more += "  panel n" + std::to_string(i) + " text=new\n";
    IdRefusals::Install({10});
    const UiDocApplyResult r = Apply(more);
    IdRefusals::Remove();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.rolledBack);
    EXPECT_EQ(r.message, "the store refused a UiElement row for 'n9'");
    EXPECT_EQ(r.line, 24u);
    EXPECT_TRUE(r.spawnedNames.empty());
    EXPECT_TRUE(r.updatedNames.empty());
    EXPECT_EQ(r.before.size(), 14u);
    EXPECT_EQ(NamedDump(), before);
    EXPECT_NE(Id("t0"), t0);  // the same tree with new entities
    EXPECT_EQ(Id("n0"), 0u);
}

TEST_F(ReconcileApply, AFailedFirstApplyLeavesNoCanvas) {
    IdRefusals::Install({3});
    const UiDocApplyResult r = Apply("canvas fresh space=screen\n  panel a\n  panel b\n  panel c\n");
    IdRefusals::Remove();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.rolledBack);
    EXPECT_EQ(r.message, "the store refused a UiElement row for 'b'");
    EXPECT_EQ(Id("fresh"), 0u);
    EXPECT_EQ(Id("a"), 0u);
    EXPECT_EQ(noderowstest::TableHandle("UiCanvas", 8).RowCount(), 0u);
    EXPECT_EQ(noderowstest::TableHandle("UiElement", 9).RowCount(), 0u);
}

TEST_F(ReconcileApply, ChildrenOfATextInputAreLeftAlone) {
    ASSERT_TRUE(Apply("canvas page space=screen\n  input field value=abc\n").ok);
    const uint64_t field = Id("field");
    const uint64_t caret = AllocateEntityId1();
    UiElementValues v;
    v.parent = field;
    ASSERT_GE(UiStore::SpawnElementRow(caret, v, 0), 0);
    EntityRegistry::Instance().SetName(caret, "field.caret");
    const UiDocApplyResult r = Apply("canvas page space=screen\n  input field value=abcd\n");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(r.deletedNames.empty());
    EXPECT_EQ(r.updatedNames, (std::vector<std::string>{"page", "field"}));
    EXPECT_TRUE(HasRow("UiElement", caret));
    EXPECT_EQ(Id("field.caret"), caret);
}

// New names go through the staged bulk spawn: the table searches by shape of a reconcile
// onto a new canvas do not grow with the number of elements, and its rows equal a fresh
// spawn's of the same document.
TEST_F(ReconcileApply, NewNamesAreSpawnedInBulk) {
    auto page = [](const char* canvas, int n) {
        std::string t = std::string("canvas ") + canvas + " space=screen\n  panel " + canvas + "_top\n";
        for (int i = 0; i < n; ++i) {
            const std::string name = std::string(canvas) + "_" + std::to_string(i);
            t += (i % 3 == 0 ? "    text " : i % 3 == 1 ? "    panel " : "    image ") + name +
                 (i % 3 == 0 ? " text=\"line " + std::to_string(i) + "\"" : i % 3 == 2 ? " src=/nowhere/p.png" : "") + "\n";
        }
        return t;
    };
    std::vector<uint64_t> lookups;
    for (const auto& [canvas, n] : {std::pair{"small", 60}, std::pair{"large", 600}}) {
        const uint64_t before = dodb_shape_lookups();
        const UiDocApplyResult r = Apply(page(canvas, n));
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.spawnedCount, n + 1);
        lookups.push_back(dodb_shape_lookups() - before);
    }
    EXPECT_LE(lookups[1], lookups[0]) << "per element: " << lookups[0] << " and " << lookups[1];
    // The same document spawned fresh under another canvas name gives the same rows.
    const std::vector<std::string> reconciled = NamedDump();
    ASSERT_TRUE(UiDoc::Apply(page("large", 600), false, true).ok);
    EXPECT_EQ(NamedDump(), reconciled);
}

}  // namespace
