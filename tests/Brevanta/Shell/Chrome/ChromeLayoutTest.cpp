#include <gtest/gtest.h>

#include <string>

#include "Shell/Chrome/ChromeModel.h"

namespace {

using namespace Oskeldar::Brevanta::Browser;

ChromeModel ChromeLayoutModel(uint32_t width, size_t tabs, uint32_t current = 0) {
    ChromeModel m;
    m.width = width;
    m.height = 800;
    for (size_t i = 0; i < tabs; ++i) m.tabs.push_back({"Tab " + std::to_string(i), 0});
    m.current_tab = current;
    return m;
}

size_t CountKind(const std::vector<ChromeItem>& items, ChromeItemKind kind) {
    size_t n = 0;
    for (const ChromeItem& i : items) n += i.kind == kind;
    return n;
}

TEST(ChromeLayout, TabWidthClampsAndCloseButtonsFollowIt) {
    EXPECT_EQ(ChromeTabWidth(ChromeLayoutModel(1280, 2)), 240.0f);
    EXPECT_EQ(ChromeTabWidth(ChromeLayoutModel(1280, 100)), 24.0f);
    EXPECT_FLOAT_EQ(ChromeTabWidth(ChromeLayoutModel(1280, 8)), (1280.0f - 268) / 8);
    EXPECT_EQ(ChromeTabWidth(ChromeLayoutModel(1280, 0)), ChromeTabWidth(ChromeLayoutModel(1280, 1)));

    // 268 + 4 x 56 = 492: a step of exactly 56 keeps every close button, one pixel less only the current one.
    const auto at56 = LayOutChrome(ChromeLayoutModel(492, 4, 2));
    EXPECT_EQ(CountKind(at56, ChromeItemKind::TabClose), 4u);
    const auto below = LayOutChrome(ChromeLayoutModel(491, 4, 2));
    ASSERT_EQ(CountKind(below, ChromeItemKind::TabClose), 1u);
    const ChromeItem* close = FindChromeItemByName(below, "ChromeTabClose2");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->index, 2u);
    const float d = ChromeTabWidth(ChromeLayoutModel(491, 4, 2));
    EXPECT_FLOAT_EQ(close->x, 8 + 2 * d + (d - 2) - 28);
    EXPECT_EQ(close->y, 11.0f);

    const auto none = LayOutChrome(ChromeLayoutModel(1280, 0));
    EXPECT_EQ(CountKind(none, ChromeItemKind::Tab), 0u);
    EXPECT_EQ(FindChromeItemByName(none, "ChromeNewTab")->x, 8.0f);
}

TEST(ChromeLayout, HitTestsTakeTheTopmostItem) {
    // 100 tabs of 24 run under the window buttons; the buttons still win.
    const auto items = LayOutChrome(ChromeLayoutModel(1280, 100, 99));
    const ChromeItem* hit = FindChromeItemAt(items, 1280 - 20, 10);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->name, "ChromeClose");
    EXPECT_EQ(hit->kind, ChromeItemKind::Close);
    EXPECT_EQ(FindChromeItemAt(items, 8 + 24 * 5 + 1, 20)->name, "ChromeTab5");

    const auto two = LayOutChrome(ChromeLayoutModel(1280, 2, 0));
    const ChromeItem* tab = FindChromeItemByName(two, "ChromeTab1");
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->x, 248.0f);
    EXPECT_EQ(tab->w, 238.0f);
    // The close button lies over its tab; the right and bottom edges lie outside.
    EXPECT_EQ(FindChromeItemAt(two, 248 + 238 - 28 + 1, 12)->name, "ChromeTabClose1");
    EXPECT_EQ(FindChromeItemAt(two, 248 + 238 - 1, 12)->name, "ChromeTab1");
    EXPECT_EQ(FindChromeItemAt(two, 248 + 238, 12), nullptr);
    EXPECT_FALSE(tab->Holds(248, 36));
    EXPECT_TRUE(tab->Holds(248, 35.99f));

    EXPECT_TRUE(IsCaptionPoint(two, 600, 2));
    EXPECT_TRUE(IsCaptionPoint(two, 900, 35.5f));
    EXPECT_FALSE(IsCaptionPoint(two, 900, 36));
    EXPECT_FALSE(IsCaptionPoint(two, 900, -1));
    EXPECT_FALSE(IsCaptionPoint(two, 20, 10));  // a tab
    ChromeModel menu = ChromeLayoutModel(1280, 2);
    menu.menu = MenuState::Main;
    const auto open = LayOutChrome(menu);
    EXPECT_FALSE(IsCaptionPoint(open, 900, 2));
    EXPECT_EQ(FindChromeItemAt(open, 1280 - 286 + 1, 40)->name, "ChromeMenuAbout");
    EXPECT_EQ(FindChromeItemAt(open, 1280 - 286 + 1, 40 + 64)->name, "ChromeMenuClear");
    EXPECT_EQ(FindChromeItemAt(open, 1280 - 286 + 1, 40 + 96)->name, "ChromeDismiss");
    EXPECT_EQ(FindChromeItemAt(open, 1280 - 286 - 1, 40)->name, "ChromeDismiss");
}

TEST(ChromeLayout, ToolbarAndStateDependentItems) {
    ChromeModel m = ChromeLayoutModel(200, 1);
    const auto narrow = LayOutChrome(m);
    const ChromeItem* address = FindChromeItemByName(narrow, "ChromeAddress");
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->w, 32.0f);
    EXPECT_EQ(FindChromeItemByName(LayOutChrome(ChromeLayoutModel(1280, 1)), "ChromeAddress")->w, 1280.0f - 208);

    m.width = 1280;
    EXPECT_EQ(FindChromeItemAt(LayOutChrome(m), 80, 40)->kind, ChromeItemKind::Reload);
    m.loading = 1;
    const auto loading = LayOutChrome(m);
    const ChromeItem* stop = FindChromeItemAt(loading, 80, 40);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->name, "ChromeReload");
    EXPECT_EQ(stop->kind, ChromeItemKind::Stop);
    EXPECT_EQ(CountKind(loading, ChromeItemKind::Reload), 0u);

    EXPECT_EQ(ChromeLogHeight(m), 0.0f);
    m.log = {"a"};
    EXPECT_EQ(ChromeLogHeight(m), 0.0f);  // picker off
    m.picker = 1;
    EXPECT_EQ(ChromeLogHeight(m), 29.0f);
    m.log.assign(20, "line");
    EXPECT_EQ(ChromeLogHeight(m), 148.0f);
    const auto withLog = LayOutChrome(m);
    const ChromeItem* log = FindChromeItemByName(withLog, "ChromeLog");
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->y, 800.0f - 148);
    EXPECT_EQ(log->w, 1280.0f);
    m.picker = 0;
    EXPECT_EQ(FindChromeItemByName(LayOutChrome(m), "ChromeLog"), nullptr);

    m.menu = MenuState::Device;
    const auto device = LayOutChrome(m);
    const char* names[] = {"ChromeDismiss", "ChromeDevice0", "ChromeDevice1", "ChromeDevice2", "ChromeDevice3",
                           "ChromeDeviceOff"};
    ASSERT_GE(device.size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(device[device.size() - 6 + i].name, names[i]);
    const ChromeItem& preset3 = device[device.size() - 2];
    EXPECT_EQ(preset3.kind, ChromeItemKind::DevicePreset);
    EXPECT_EQ(preset3.index, 3u);
    EXPECT_EQ(preset3.x, 1280.0f - 248);
    EXPECT_EQ(preset3.y, 80.0f + 3 * 32);
    // The toolbar's own device button keeps its plain name.
    EXPECT_EQ(FindChromeItemByName(device, "ChromeDevice")->kind, ChromeItemKind::Device);
}

}  // namespace
