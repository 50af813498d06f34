// A fresh spawn, and a reconcile's new elements, whose bulk commit the store refuses: a
// store booted from the engine manifest without its UiText table (a process of its own,
// since DoDB is process-wide).
#include <gtest/gtest.h>

#include "ApplyTestSupport.h"
#include "Ui/DocRows/UiRelease.h"
#include "Ui/NodeRows/ManifestVariant.h"

using namespace docapplytest;

namespace {

std::string ManifestWithoutText(std::string& error) {
    const std::string text = noderowstest::EngineManifestText();
    const size_t begin = text.find("\n  UiText:\n");
    const size_t end = text.find("\n  UiTextSpan:\n");
    if (text.empty() || begin == std::string::npos || end == std::string::npos || end < begin) {
        error = "the engine manifest has no UiText block before UiTextSpan";
        return {};
    }
    return text.substr(0, begin) + text.substr(end);
}

class NoTextTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        const std::string manifest = ManifestWithoutText(error);
        ASSERT_TRUE(error.empty()) << error;
        const std::string booted = noderowstest::BootWithManifest(manifest);
        ASSERT_TRUE(booted.empty()) << booted;
    }
};

TEST_F(NoTextTable, ARefusedCommitLeavesTheCanvasWithoutElements) {
    ASSERT_FALSE(noderowstest::TableHandle("UiText", 6).Found());
    UiDocApplyResult r = UiDoc::Apply("canvas page space=screen\n  panel a\n  panel b\n", false, true);
    ASSERT_TRUE(r.ok) << r.message;
    const uint64_t page = EntityRegistry::Instance().FindByName("page");
    r = UiDoc::Apply("canvas page space=screen\n  panel c\n  text t text=hello\n", false, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "the store refused the document's rows after the canvas was cleared");
    EXPECT_EQ(r.line, 1u);
    EXPECT_TRUE(r.spawnedNames.empty());
    EXPECT_EQ(r.spawnedCount, 0);
    EXPECT_EQ(r.deletedCount, 2u);
    EXPECT_EQ(r.updatedNames, (std::vector<std::string>{"page"}));
    EXPECT_EQ(EntityRegistry::Instance().FindByName("page"), page);
    EXPECT_TRUE(HasRow("UiCanvas", page));
    EXPECT_EQ(noderowstest::TableHandle("UiElement", 9).RowCount(), 0u);
    for (const char* n : {"a", "b", "c", "t"}) EXPECT_EQ(EntityRegistry::Instance().FindByName(n), 0u) << n;
}

// The kept element is rewritten first; the new ones' refused commit rolls the tree back
// to the snapshot and leaves none of their names.
TEST_F(NoTextTable, ARefusedCommitOfNewNamesRollsTheReconcileBack) {
    UiDocApplyResult r = UiDoc::Apply("canvas other space=screen\n  panel kept\n", false, false);
    ASSERT_TRUE(r.ok) << r.message;
    const uint64_t rows = noderowstest::TableHandle("UiElement", 9).RowCount();
    r = UiDoc::Apply("canvas other space=screen\n  panel kept\n  panel fresh1\n  text fresh2 text=hello\n", false, false);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.rolledBack);
    EXPECT_EQ(r.message, "the store refused a UiElement row for 'fresh1'");
    EXPECT_EQ(r.line, 3u);
    EXPECT_TRUE(r.spawnedNames.empty());
    EXPECT_TRUE(r.updatedNames.empty());
    EXPECT_NE(EntityRegistry::Instance().FindByName("kept"), 0u);
    for (const char* n : {"fresh1", "fresh2"}) EXPECT_EQ(EntityRegistry::Instance().FindByName(n), 0u) << n;
    EXPECT_EQ(noderowstest::TableHandle("UiElement", 9).RowCount(), rows);
    // The other test counts the store's elements: this canvas goes with its element.
    UiStore::ReleaseEntities({EntityRegistry::Instance().FindByName("kept"), EntityRegistry::Instance().FindByName("other")},
                             false);
    EXPECT_EQ(noderowstest::TableHandle("UiElement", 9).RowCount(), rows - 1);
}

}  // namespace
