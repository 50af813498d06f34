#include "Shell/Engine/BrowserBoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "Ui/DocApply/ApplyTestSupport.h"

namespace {

using namespace Oskeldar::Brevanta::Browser;
using Oskeldar::Quorvane::Ui::UiDocApplyResult;

TEST(BrowserBoot, EnvironmentPathSetsAndEmptyRemoves) {
    setenv("BR_BOOT_TEST_VAR", "inherited", 1);
    ASSERT_TRUE(SetEnvironmentPath("BR_BOOT_TEST_VAR", "/tmp/a b/shot.png"));
    ASSERT_NE(getenv("BR_BOOT_TEST_VAR"), nullptr);
    EXPECT_STREQ(getenv("BR_BOOT_TEST_VAR"), "/tmp/a b/shot.png");
    ASSERT_TRUE(SetEnvironmentPath("BR_BOOT_TEST_VAR", ""));
    EXPECT_EQ(getenv("BR_BOOT_TEST_VAR"), nullptr) << "an empty path must remove the variable, not set it empty";
}

TEST(BrowserBoot, HostOptionsCarryTheBrowserValues) {
    bool ready = false;
    const PaintRequest paint;
    struct Case {
        const PaintRequest* paint;
        int mode;
        std::uint32_t colour;
    } cases[] = {{nullptr, 1, 0}, {&paint, 2, 0x202124}};
    for (const Case& c : cases) {
        const auto o = MakeHostOptions("/opt/brevanta", ready, "Brevanta", 1280, 800, 1, c.paint);
        EXPECT_EQ(o.windowMode, c.mode);
        EXPECT_EQ(o.windowBackground, c.colour);
        EXPECT_EQ(o.appName, "Brevanta");
        EXPECT_EQ(o.iconPath, "/opt/brevanta/brevanta-256.png");
        EXPECT_EQ(o.windowWidth, 1280);
        EXPECT_EQ(o.windowHeight, 800);
        EXPECT_EQ(o.uiFootprint, 1);
        EXPECT_EQ(o.presentPacing, 1);
        EXPECT_EQ(o.runMode, 0);
        EXPECT_FALSE(o.enableAudio);
        EXPECT_FALSE(o.probeXr);
        EXPECT_FALSE(o.noDefaultScene);
        // The gate reads the flag as it is now, not as it was when the options were made.
        ASSERT_NE(o.drawGate, nullptr);
        ready = false;
        EXPECT_FALSE(o.drawGate(o.drawGateUserData));
        ready = true;
        EXPECT_TRUE(o.drawGate(o.drawGateUserData));
    }
    const auto untouched = MakeHostOptions("/x", ready, "Brevanta", 0, 0, 0, nullptr);
    EXPECT_EQ(untouched.uiFootprint, Oskeldar::Quorvane::EngineHostConfig{}.uiFootprint);
}

TEST(BrowserBoot, WarningsPrintOneLineEach) {
    UiDocApplyResult r;
    r.warnings.push_back({12, "hero", "cam=x names no live entity"});
    r.warnings.push_back({3, "go", "unknown key 'fg'"});
    std::ostringstream out;
    PrintUiDocWarnings(r, "brevanta-browser", out);
    EXPECT_EQ(out.str(),
              "brevanta-browser: uidoc line 12: hero: cam=x names no live entity\n"
              "brevanta-browser: uidoc line 3: go: unknown key 'fg'\n");
    std::ostringstream none;
    PrintUiDocWarnings(UiDocApplyResult{}, "brevanta-browser", none);
    EXPECT_EQ(none.str(), "");
}

class SubmitDocument : public docapplytest::DocStoreTest {};

TEST_F(SubmitDocument, OnlyExactlyOneSpawnsAnew) {
    const std::string doc = "canvas main space=screen\n  panel header text=Hi\n";
    UiDocApplyResult first = SubmitUiDocument(doc, 1);
    ASSERT_TRUE(first.ok) << first.message;
    EXPECT_EQ(first.spawnedCount, 1);
    // Reconciling by name: the same document again updates what is there.
    for (int replace : {0, 2, -1, 255}) {
        UiDocApplyResult again = SubmitUiDocument(doc, replace);
        EXPECT_TRUE(again.ok) << replace << ": " << again.message;
        EXPECT_EQ(again.spawnedCount, 0) << replace;
    }
    // Exactly 1 spawns the tree again in place of the old one.
    UiDocApplyResult fresh = SubmitUiDocument(doc, 1);
    ASSERT_TRUE(fresh.ok) << fresh.message;
    EXPECT_EQ(fresh.spawnedCount, 1);
}

}  // namespace
