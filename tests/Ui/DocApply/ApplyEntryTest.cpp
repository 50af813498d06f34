// The apply entry: its refusals, each leaving every UI table and the registry's names
// byte-identical, and the two forms in which warnings are printed and logged.
#include <gtest/gtest.h>

#include "ApplyTestSupport.h"
#include "Support/EngineTestSupport.h"
#include "Ui/TextStore/UiTextStore.h"

using namespace docapplytest;

namespace {

class ApplyEntry : public DocStoreTest {
protected:
    void SetUp() override {
        DocStoreTest::SetUp();
        // A scene with one canvas tree, so that a refusal has something to leave alone.
        ASSERT_TRUE(scene_.Write("canvas main space=screen\n  panel header text=Hi\n    button go\n"));
    }
};

TEST_F(ApplyEntry, RefusalsLeaveTheStoreAsItWas) {
    const std::vector<uint8_t> before = DumpStore();
    // A parse error: the parser's message and 1-based line.
    const std::string broken = "canvas other space=screen\n  panel a\n  panel a\n";
    const UiDocParse parsed = UiDoc::Parse(broken);
    ASSERT_FALSE(parsed.ok);
    UiDocApplyResult r = UiDoc::Apply(broken, false, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, parsed.message);
    EXPECT_EQ(r.line, parsed.line);
    EXPECT_EQ(r.line, 3u);
    EXPECT_EQ(r.canvas, 0u);
    EXPECT_TRUE(r.spawnedNames.empty());
    EXPECT_EQ(DumpStore(), before);

    // No canvas first.
    UiDocParse noCanvas = UiDoc::Parse("canvas x space=screen\n  panel a\n");
    ASSERT_TRUE(noCanvas.ok);
    noCanvas.declarations.erase(noCanvas.declarations.begin());
    for (bool fresh : {false, true}) {
        r = UiDoc::ApplyParsed(noCanvas, false, fresh);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "the document has no canvas");
        EXPECT_EQ(r.line, 0u);
        r = UiDoc::ApplyParsed(UiDocParse{}, true, fresh);
        EXPECT_EQ(r.message, "the document has no canvas");
        EXPECT_EQ(DumpStore(), before);
    }

    // The canvas name is held by an element of another canvas.
    for (bool fresh : {false, true}) {
        r = UiDoc::Apply("# a comment\ncanvas go space=screen\n  panel inner\n", false, fresh);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "'go' already names an entity that is not a UiCanvas");
        EXPECT_EQ(r.line, 2u);
        EXPECT_TRUE(r.spawnedNames.empty());
        EXPECT_TRUE(r.updatedNames.empty());
        EXPECT_EQ(r.spawnedCount, 0);
        EXPECT_EQ(r.deletedCount, 0u);
        EXPECT_EQ(DumpStore(), before);
    }
}

TEST_F(ApplyEntry, WarningsPrintAndLogInTheirTwoForms) {
    const UiDocWarning w{12, "hero", "cam=x names no live entity, so this viewport adopts no camera"};
    EXPECT_EQ(UiDoc::PrintForm("brevanta", w),
              "brevanta: uidoc line 12: hero: cam=x names no live entity, so this viewport adopts no camera");
    EXPECT_EQ(UiDoc::LogForm("chrome.uidoc", w),
              "[UiDoc] chrome.uidoc: line 12: hero: cam=x names no live entity, so this viewport adopts no camera");
    UiDoc::LogWarning("chrome.uidoc", w);
    EXPECT_TRUE(QvTest::LogHas("[WARN] [UiDoc] chrome.uidoc: line 12: hero: cam=x names no live entity, so this "
                               "viewport adopts no camera"));
}

}  // namespace
