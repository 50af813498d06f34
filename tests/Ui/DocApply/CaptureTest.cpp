// Capture and restore of a canvas tree: the same names, structure, rows, texts and handles
// on new entities; span targets inside and outside the tree; media sources re-applied
// with sprite 0; no entity ids left; an empty snapshot; and a record that cannot be
// restored taking its descendants with it instead of leaving roots of no canvas.
#include <gtest/gtest.h>

#include "ApplyTestSupport.h"
#include "Support/EngineTestSupport.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/RichRows/UiTextSpans.h"
#include "Ui/RowReads/UiRowReads.h"

using namespace docapplytest;

namespace {

class Capture : public DocStoreTest {
protected:
    void SetUp() override {
        DocStoreTest::SetUp();
        EntityHandles::Instance().Clear();
    }
    void TearDown() override {
        IdRefusals::Remove();
        DocStoreTest::TearDown();
    }
    static uint64_t Id(const std::string& name) { return EntityRegistry::Instance().FindByName(name); }
    static int NoIdLines() { return QvTest::LogCount("[WARN] [Ui] restore failed: no entity id available"); }
    static uint64_t Handle(const std::string& name) { return EntityHandles::Instance().HandleOf(Id(name)); }
};

const std::string kTree =
    "canvas page space=screen\n"
    "  panel outer layout=vstack gap=3\n"
    "    panel inner pl=4\n"
    "      text para size=18\n"
    "        span first text=ab target=inner\n"
    "        span second text=cd target=lone\n"
    "    image pic src=/nowhere/p.png fit=cover\n"
    "  panel side text=\"side text\"\n";

TEST_F(Capture, ARestoredTreeIsTheSameTreeOnNewEntities) {
    ASSERT_TRUE(UiDoc::Apply("canvas elsewhere space=screen\n  panel lone\n", false, false).ok);
    ASSERT_TRUE(UiDoc::Apply(kTree, false, false).ok);
    const uint64_t lone = Id("lone");
    ASSERT_TRUE(UiStore::WriteElementColumn(Id("pic"), "ui_sprite", &lone, 4));  // a texture slot in use
    std::vector<UiDocCaptured> snapshot;
    UiDoc::CaptureCanvas(Id("page"), snapshot);
    ASSERT_EQ(snapshot.size(), 8u);
    EXPECT_TRUE(snapshot[0].isCanvas);
    EXPECT_EQ(snapshot[0].name, "page");
    EXPECT_EQ(snapshot[1].name, "outer");  // breadth first
    EXPECT_EQ(snapshot[2].name, "side");
    EXPECT_EQ(snapshot.back().name, "second");
    std::map<std::string, uint64_t> handles, ids;
    for (const char* n : {"page", "outer", "inner", "para", "first", "second", "pic", "side"}) {
        handles[n] = Handle(n);
        ids[n] = Id(n);
    }
    std::vector<std::string> before = NamedDump();

    std::vector<UiDocWarning> warnings;
    UiDoc::RestoreCanvas(Id("page"), snapshot, warnings);
    EXPECT_TRUE(warnings.empty());
    for (const auto& [n, id] : ids) {
        EXPECT_NE(Id(n), 0u) << n;
        EXPECT_NE(Id(n), id) << n;
        EXPECT_EQ(EntityHandles::Instance().EntityOf(handles[n]), Id(n)) << n;
        EXPECT_FALSE(HasRow("UiElement", id)) << n;
    }
    EXPECT_EQ(UiStore::GetElementParent(Id("inner")), Id("outer"));
    EXPECT_EQ(UiTextStore::CopyText(Id("para")), "abcd");
    EXPECT_EQ(UiTextStore::CopyText(Id("side")), "side text");
    // Span targets: one inside the tree follows its element, one outside keeps its entity.
    UiTextSpanDesc span;
    ASSERT_TRUE(UiStore::ReadTextSpan(Id("first"), span));
    EXPECT_EQ(span.target, Id("inner"));
    ASSERT_TRUE(UiStore::ReadTextSpan(Id("second"), span));
    EXPECT_EQ(span.target, lone);
    // The image comes back with sprite 0 and its source applied again.
    EXPECT_EQ(noderowstest::CellOf("UiElement", Id("pic"), "ui_sprite"), 0u);
    std::string source;
    ASSERT_TRUE(UiImageState::Instance().GetSource(Id("pic"), source));
    EXPECT_EQ(source, "/nowhere/p.png");
    // Everything else reads back as it was.
    std::vector<std::string> after = NamedDump();
    auto dropSprite = [](std::vector<std::string>& rows) {
        for (std::string& r : rows)
            if (r.rfind("UiElement entity_id=pic ", 0) == 0) r.replace(r.find(" ui_sprite="), std::string::npos, "");
    };
    dropSprite(before);
    dropSprite(after);
    EXPECT_EQ(after, before);
}

TEST_F(Capture, NoEntityIdLeftWarnsOncePerRecord) {
    ASSERT_TRUE(UiDoc::Apply(kTree, false, false).ok);
    std::vector<UiDocCaptured> snapshot;
    UiDoc::CaptureCanvas(Id("page"), snapshot);
    const int logged = NoIdLines();
    IdRefusals::Install({0});
    std::vector<UiDocWarning> warnings;
    UiDoc::RestoreCanvas(Id("page"), snapshot, warnings);
    IdRefusals::Remove();
    EXPECT_EQ(NoIdLines() - logged, 1);  // the canvas
    // Its descendants go with it: none is restored as a root that belongs to no canvas.
    EXPECT_EQ(warnings.size(), snapshot.size());
    EXPECT_EQ(warnings[0].message, "[Ui] restore failed: no entity id available");
    EXPECT_EQ(warnings[1].message, "[Ui] restore of element 'outer' was skipped: its parent was not restored");
    EXPECT_EQ(noderowstest::TableHandle("UiElement", 9).RowCount(), 0u);
    EXPECT_EQ(noderowstest::TableHandle("UiCanvas", 8).RowCount(), 0u);
    for (const UiDocCaptured& r : snapshot) EXPECT_EQ(Id(r.name), 0u) << r.name;
}

TEST_F(Capture, EveryRecordWithoutAnIdWarnsOnItsOwn) {
    // Independent roots (two canvases' worth of records in one list): each refused record
    // logs its own line.
    ASSERT_TRUE(UiDoc::Apply("canvas a space=screen\n", false, false).ok);
    ASSERT_TRUE(UiDoc::Apply("canvas b space=screen\n", false, false).ok);
    std::vector<UiDocCaptured> one, two;
    UiDoc::CaptureCanvas(Id("a"), one);
    UiDoc::CaptureCanvas(Id("b"), two);
    one.insert(one.end(), two.begin(), two.end());
    UiDoc::DestroyCaptured(one);
    const int logged = NoIdLines();
    IdRefusals::Install({0});
    std::vector<UiDocWarning> warnings;
    UiDoc::RestoreCanvas(0, one, warnings);
    IdRefusals::Remove();
    EXPECT_EQ(NoIdLines() - logged, 2);
    EXPECT_EQ(warnings.size(), 2u);
}

TEST_F(Capture, AnEmptySnapshotRemovesTheTree) {
    ASSERT_TRUE(UiDoc::Apply(kTree, false, false).ok);
    std::vector<UiDocWarning> warnings;
    UiDoc::RestoreCanvas(Id("page"), {}, warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(Id("page"), 0u);
    EXPECT_EQ(Id("outer"), 0u);
    EXPECT_EQ(noderowstest::TableHandle("UiElement", 9).RowCount(), 0u);
    EXPECT_EQ(noderowstest::TableHandle("UiCanvas", 8).RowCount(), 0u);
    EXPECT_EQ(UiTextStore::Count(), 0u);
}

TEST_F(Capture, APartialRestoreLeavesNoOrphanAndSaysSo) {
    ASSERT_TRUE(UiDoc::Apply(kTree, false, false).ok);
    std::vector<UiDocCaptured> snapshot;
    UiDoc::CaptureCanvas(Id("page"), snapshot);
    // The second record ("outer") gets no id: its subtree is not restored, "side" is.
    IdRefusals::Install({2});
    std::vector<UiDocWarning> warnings;
    UiDoc::RestoreCanvas(Id("page"), snapshot, warnings);
    IdRefusals::Remove();
    ASSERT_EQ(warnings.size(), 6u);
    EXPECT_EQ(warnings[0].name, "outer");
    EXPECT_EQ(warnings[0].message, "[Ui] restore failed: no entity id available");
    for (const char* n : {"outer", "inner", "pic", "para", "first", "second"}) EXPECT_EQ(Id(n), 0u) << n;
    EXPECT_NE(Id("page"), 0u);
    EXPECT_NE(Id("side"), 0u);
    EXPECT_EQ(noderowstest::TableHandle("UiElement", 9).RowCount(), 1u);
    // The same document applies again: no name is held by a stray root.
    const UiDocApplyResult r = UiDoc::Apply(kTree, false, false);
    EXPECT_TRUE(r.ok) << r.message;
}

TEST_F(Capture, AnApplyWithCaptureReturnsBothTrees) {
    ASSERT_TRUE(UiDoc::Apply(kTree, false, false).ok);
    const UiDocApplyResult r = UiDoc::Apply("canvas page space=screen\n  panel only\n", true, false);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.before.size(), 8u);
    ASSERT_EQ(r.after.size(), 2u);
    EXPECT_EQ(r.after[1].name, "only");
    EXPECT_EQ(r.deletedCount, 7u);
}

}  // namespace
