// The browser commands, chrome clicks, clipboard keys and input dispatch over a real tab
// model (on a loader that only records), the browser-edited address field and a local
// breadcrumb store; and the pure choices of the hover, cursor and title updates.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/BrowserCommands.h"
#include "Core/Breadcrumbs.h"
#include "Loading/Fetchers/PageFetchers.h"
#include "Loading/Fetchers/TabMemory.h"
#include "Loading/Loader.h"
#include "Shell/Fields/AddressFields.h"
#include "Shell/Tabs/TabList.h"

namespace Oskeldar::Brevanta::Browser {
namespace {

using Crash::BreadcrumbKind;

class RecordingLoader final : public Loader {
public:
    std::vector<LoadRequest> requests;
    std::vector<LoadResult> ready;
    int clears = 0;

    void Enqueue(LoadRequest request) override { requests.push_back(std::move(request)); }
    void Cancel(std::uint64_t) override {}
    std::vector<LoadResult> TakeResults() override { return std::exchange(ready, {}); }
    LoadStage State(std::uint64_t) override { return LoadStage::Done; }
    void ClearCacheAndCookies() override { ++clears; }
};

std::vector<Crash::Breadcrumb> Recent(const Crash::Breadcrumbs& store) {
    std::vector<Crash::Breadcrumb> out(Crash::kBreadcrumbRing);
    out.resize(store.CopyRecent(out.data()));
    return out;
}

class Commands : public ::testing::Test {
protected:
    // Opens `n` tabs, each with a page applied, the first current.
    void OpenLoaded(int n) {
        for (int i = 0; i < n; ++i) {
            const std::string url = "http://t" + std::to_string(i) + ".test/";
            tabs.OpenTab(url, i == 0);
            LoadResult r;
            r.id = loader.requests.back().id;
            auto page = std::make_shared<LoadedPage>();
            page->url = page->base_url = url;
            page->viewport = tabs.ListViewport();
            r.page = std::move(page);
            loader.ready.push_back(std::move(r));
            ASSERT_TRUE(tabs.Poll());
        }
    }
    std::size_t Current() const { return tabs.CurrentIndex(); }
    void Run(CommandCode code, std::uint32_t argument = 0) { RunBrowserCommand(BrowserCommand{code, argument}, c); }
    void Click(ChromeItemKind kind, std::uint32_t index = 0) {
        ChromeItem item;
        item.kind = kind;
        item.index = index;
        RunChromeItem(item, c);
    }

    RecordingLoader loader;
    TabList tabs{loader, Viewport{}, std::make_shared<TabMemory>()};
    EditableAddressField address;
    std::uint8_t menu = 0;
    bool picker = false, picker_shown = true, device = false;
    std::optional<PickBox> pick_box = PickBox{1, 2, 3, 4, "div  3×4  #9"};
    std::uint32_t preset = 0;
    std::uint64_t revision = 0;
    Crash::Breadcrumbs crumbs;
    std::vector<std::string> notices, opened;
    int fullscreen = 0, closes = 0;
    ShellControls c = [this] {
        ShellControls s{tabs, address, menu, picker, pick_box, picker_shown, device, preset, revision, crumbs};
        s.extent = WindowExtent{1000, 700, kToolbarHeight, 0};
        s.dpi_scale = 1.5f;
        s.media_preferences = 0x21;  // dark, less data
        s.profile_folder = "/home/u/.local/share/Brevanta/Profile";
        s.toggle_fullscreen = [this] { ++fullscreen; };
        s.request_close = [this] { ++closes; };
        s.open_in_shell = [this](std::string_view p) { opened.emplace_back(p); };
        s.clear_cache = [this] { loader.ClearCacheAndCookies(); };
        s.notice = [this](std::string_view t) { notices.emplace_back(t); };
        return s;
    }();
};

TEST_F(Commands, TabStepsWrapAndSelectingBlursTheField) {
    OpenLoaded(3);
    struct Case {
        std::size_t from;
        CommandCode code;
        std::uint32_t argument;
        std::size_t to;
    } cases[] = {
        {2, CommandCode::NextTab, 0, 0},     {0, CommandCode::PreviousTab, 0, 2},  {1, CommandCode::NextTab, 0, 2},
        {1, CommandCode::SelectTab, 7, 1},   {0, CommandCode::SelectTab, 2, 2},    {0, CommandCode::SelectLastTab, 0, 2},
        {2, CommandCode::PreviousTab, 0, 1},
    };
    for (const Case& k : cases) {
        tabs.SelectTabAt(k.from);
        address.Focus();
        Run(k.code, k.argument);
        EXPECT_EQ(Current(), k.to) << int(k.code) << " from " << k.from;
        EXPECT_FALSE(address.IsFocused()) << "code " << int(k.code) << " keeps the focus";
    }
    // Commands outside 3 to 6 leave the focus where it is.
    address.Focus();
    Run(CommandCode::Reload);
    EXPECT_TRUE(address.IsFocused());
    const std::vector<Crash::Breadcrumb> recent = Recent(crumbs);
    ASSERT_FALSE(recent.empty());
    EXPECT_EQ(recent.back().kind, std::uint8_t(BreadcrumbKind::Command));
    EXPECT_EQ(recent.back().a, 9u);
}

TEST_F(Commands, WithOneTabTheStepsKeepIt) {
    OpenLoaded(1);
    for (CommandCode code : {CommandCode::NextTab, CommandCode::PreviousTab, CommandCode::SelectLastTab}) {
        Run(code);
        EXPECT_EQ(Current(), 0u);
        EXPECT_EQ(tabs.Tabs().size(), 1u);
    }
    const std::uint64_t before = crumbs.Count();
    Run(CommandCode::None);
    EXPECT_EQ(crumbs.Count(), before) << "None leaves no breadcrumb";
}

TEST_F(Commands, NewTabOpensTheNewTabPageFocusedWithItsTextSelected) {
    OpenLoaded(2);
    Run(CommandCode::NewTab);
    ASSERT_EQ(tabs.Tabs().size(), 3u);
    EXPECT_EQ(Current(), 2u);
    EXPECT_EQ(loader.requests.back().url, "brevanta:newtab");
    const AddressFieldState s = address.State();
    EXPECT_TRUE(s.focused);
    EXPECT_EQ(s.text, tabs.AddressText(*tabs.CurrentTab()));
    EXPECT_EQ(std::min(s.caret, s.anchor), 0u);
    EXPECT_EQ(std::max(s.caret, s.anchor), s.text.size());
    EXPECT_EQ(address.SelectedText(), std::string(s.text));
    Run(CommandCode::CloseTab);
    EXPECT_EQ(tabs.Tabs().size(), 2u);
}

TEST_F(Commands, StopLeavesARelayoutInFlight) {
    OpenLoaded(1);
    Run(CommandCode::ToggleDeviceMode);
    const Tab& tab = *tabs.CurrentTab();
    ASSERT_FALSE(tab.Idle());
    ASSERT_EQ(tab.load_kind, LoadKind::LayOutAgain);
    Run(CommandCode::Stop);
    EXPECT_FALSE(tabs.CurrentTab()->Idle());
    EXPECT_EQ(tabs.CurrentTab()->load_kind, LoadKind::LayOutAgain);
}

TEST_F(Commands, TogglePickerDropsTheBoxAndBumpsTheRevision) {
    for (bool expected : {true, false}) {
        pick_box = PickBox{};
        picker_shown = true;
        const std::uint64_t r = revision;
        Run(CommandCode::TogglePicker);
        EXPECT_EQ(picker, expected);
        EXPECT_FALSE(pick_box.has_value());
        EXPECT_FALSE(picker_shown);
        EXPECT_EQ(revision, r + 1);
    }
    Run(CommandCode::ToggleFullScreen);
    EXPECT_EQ(fullscreen, 1);
}

TEST_F(Commands, DeviceModeKeepsItsPresetAndLaysOutAtThePresetViewport) {
    OpenLoaded(1);
    preset = 2;
    menu = std::uint8_t(MenuState::Main);
    Run(CommandCode::ToggleDeviceMode);
    EXPECT_TRUE(device);
    EXPECT_EQ(preset, 2u);
    EXPECT_EQ(menu, 0) << "the menu stays open";
    Viewport expected = ComputeTabViewport(c.extent, DeviceScreen{1, kDevicePresets[2].width, kDevicePresets[2].height});
    expected.device_pixel_ratio = 1.5f;
    EXPECT_EQ(tabs.ListViewport().width, expected.width);
    EXPECT_EQ(tabs.ListViewport().height, expected.height);
    EXPECT_EQ(tabs.ListViewport().mobile, expected.mobile);
    EXPECT_FLOAT_EQ(tabs.ListViewport().device_pixel_ratio, 1.5f);
    EXPECT_EQ(tabs.ListViewport().media_preferences, 0x21) << "the reader's preferences go with the device frame";
    ASSERT_FALSE(loader.requests.empty());
    EXPECT_TRUE(loader.requests.back().relayout) << "the shown page was not laid out again";
    EXPECT_EQ(loader.requests.back().viewport.width, expected.width);
    Run(CommandCode::ToggleDeviceMode);
    EXPECT_FALSE(device);
    EXPECT_EQ(preset, 2u);
    EXPECT_EQ(tabs.ListViewport().width, ComputeTabViewport(c.extent, DeviceScreen{}).width);
    EXPECT_EQ(tabs.ListViewport().media_preferences, 0x21);
}

TEST_F(Commands, DeviceButtonOpensAndClosesTheDeviceMenuInDeviceMode) {
    OpenLoaded(1);
    Click(ChromeItemKind::Device);
    EXPECT_TRUE(device) << "outside device mode the button switches it on";
    EXPECT_EQ(menu, 0);
    Click(ChromeItemKind::Device);
    EXPECT_EQ(menu, std::uint8_t(MenuState::Device));
    Click(ChromeItemKind::Device);
    EXPECT_EQ(menu, 0);
    EXPECT_TRUE(device);
    Click(ChromeItemKind::DevicePreset, 3);
    EXPECT_EQ(preset, 3u);
    Click(ChromeItemKind::DevicePreset, 9);
    EXPECT_EQ(preset, 3u) << "an unknown preset changes nothing";
    Click(ChromeItemKind::DeviceOff);
    EXPECT_FALSE(device);
    EXPECT_EQ(preset, 3u);
}

TEST_F(Commands, EveryChromeClickButMenuAndDeviceClosesTheMenuAndLeavesItsBreadcrumb) {
    OpenLoaded(3);
    for (int k = 0; k < kChromeItemKindCount; ++k) {
        const auto kind = static_cast<ChromeItemKind>(k);
        if (kind == ChromeItemKind::Close || kind == ChromeItemKind::MenuAbout || kind == ChromeItemKind::NewTab ||
            kind == ChromeItemKind::TabClose)
            continue;  // they change the tabs; below
        menu = std::uint8_t(MenuState::Main);
        device = true;  // the Device item then only toggles its menu
        address.Focus();
        Click(kind, 1);
        // The Menu click toggles the open menu shut; the Device click swaps it for its own.
        EXPECT_EQ(menu, kind == ChromeItemKind::Device ? std::uint8_t(MenuState::Device) : 0) << "kind " << k;
        EXPECT_EQ(address.IsFocused(), kind == ChromeItemKind::Address) << "kind " << k;
        const std::vector<Crash::Breadcrumb> recent = Recent(crumbs);
        const auto it = std::find_if(recent.rbegin(), recent.rend(), [](const Crash::Breadcrumb& b) {
            return b.kind == std::uint8_t(BreadcrumbKind::ChromeItem);
        });
        ASSERT_NE(it, recent.rend());
        EXPECT_EQ(it->a, std::uint32_t(k));
        EXPECT_EQ(it->b, 1u);
    }
    menu = 0;
    Click(ChromeItemKind::Menu);
    EXPECT_EQ(menu, std::uint8_t(MenuState::Main));
    EXPECT_EQ(notices, std::vector<std::string>({std::string(kSplitViewNotice), std::string(kClearedNotice)}));
    EXPECT_EQ(loader.clears, 1);
    EXPECT_EQ(opened, std::vector<std::string>{"/home/u/.local/share/Brevanta/Profile"});
}

TEST_F(Commands, ClearIsNoticedAtOnceWhileTheLoaderStillHasItQueued) {
    int clears_when_noticed = -1;
    c.clear_cache = [this] { ++loader.clears; };
    c.notice = [&](std::string_view t) {
        notices.emplace_back(t);
        clears_when_noticed = loader.clears;
    };
    Click(ChromeItemKind::MenuClear);
    EXPECT_EQ(notices, std::vector<std::string>{std::string(kClearedNotice)});
    EXPECT_EQ(clears_when_noticed, 1) << "the clear was not queued before the notice";
}

TEST_F(Commands, TabCloseAboutNewTabAndCloseClicks) {
    OpenLoaded(3);
    const std::uint32_t middle = tabs.Tabs()[1].id;
    Click(ChromeItemKind::TabClose, 1);
    ASSERT_EQ(tabs.Tabs().size(), 2u);
    EXPECT_EQ(tabs.FindTab(middle), nullptr);
    Click(ChromeItemKind::TabClose, 5);
    EXPECT_EQ(tabs.Tabs().size(), 2u);
    Click(ChromeItemKind::MenuAbout);
    ASSERT_EQ(tabs.Tabs().size(), 3u);
    EXPECT_EQ(Current(), 2u);
    EXPECT_EQ(loader.requests.back().url, "brevanta:about");
    Click(ChromeItemKind::NewTab);
    EXPECT_EQ(tabs.Tabs().size(), 4u);
    EXPECT_TRUE(address.IsFocused());
    Click(ChromeItemKind::Tab, 0);
    EXPECT_EQ(Current(), 0u);
    Click(ChromeItemKind::Close);
    EXPECT_EQ(closes, 1);
}

KeyEvent Ctrl(char letter, bool shift = false, bool alt = false) {
    KeyEvent k;
    k.kind = KeyKind::LetterOrDigit;
    k.key = std::uint8_t(letter);
    k.ctrl = true;
    k.shift = shift;
    k.alt = alt;
    return k;
}

TEST(ClipboardKeys, CopyCutAndPasteOnTheField) {
    struct Case {
        const char* name;
        KeyEvent key;
        bool select;  // the whole text selected first
        bool taken;
        const char* clipboard_after;
        const char* text_after;
    } cases[] = {
        {"copy", Ctrl('C'), true, true, "abc", "abc"},
        {"copy of nothing", Ctrl('C'), false, true, "old", "abc"},
        {"cut", Ctrl('X'), true, true, "abc", ""},
        {"cut of nothing", Ctrl('X'), false, true, "old", "abc"},
        {"paste", Ctrl('V'), false, true, "old", "abcold"},
        {"paste over the selection", Ctrl('V'), true, true, "old", "old"},
        {"Ctrl+Shift+V", Ctrl('V', true), false, false, "old", "abc"},
        {"Ctrl+Alt+C", Ctrl('C', false, true), true, false, "old", "abc"},
        {"Ctrl+A", Ctrl('A'), true, false, "old", "abc"},
    };
    for (const Case& k : cases) {
        EditableAddressField field;
        field.SetUrl("abc");
        field.Focus();  // selects all
        if (!k.select) {
            KeyEvent end;
            end.kind = KeyKind::End;
            field.HandleKey(end);
        }
        std::string clipboard = "old";
        Crash::Breadcrumbs crumbs;
        const bool taken = HandleClipboardKey(
            k.key, field, [&] { return clipboard; }, [&](std::string_view t) { clipboard = std::string(t); }, crumbs);
        EXPECT_EQ(taken, k.taken) << k.name;
        EXPECT_EQ(clipboard, k.clipboard_after) << k.name;
        EXPECT_EQ(field.State().text, k.text_after) << k.name;
        EXPECT_EQ(crumbs.Count(), k.taken ? 1u : 0u) << k.name;
    }
}

TEST(ClipboardKeys, AnEmptyClipboardInsertsNothing) {
    EditableAddressField field;
    field.SetUrl("abc");
    field.Focus();
    Crash::Breadcrumbs crumbs;
    EXPECT_TRUE(HandleClipboardKey(Ctrl('V'), field, [] { return std::string(); }, {}, crumbs));
    EXPECT_EQ(field.State().text, "abc");
}

// An engine-drawn field stand-in: it takes the keys the engine's text input edits.
class EngineLikeField final : public AddressField {
public:
    void SetUrl(std::string_view) override {}
    void Focus() override { focused = true; }
    void Blur() override { focused = false; }
    bool IsFocused() const override { return focused; }
    bool HandleKey(const KeyEvent& key) override {
        keys.push_back(key);
        return focused && IsEngineInputKey(key);
    }
    void InsertText(std::string_view text) override { typed += text; }
    std::string SelectedText() const override { return {}; }
    std::string CutSelection() override { return {}; }
    std::optional<std::string> TakeSubmitted() override { return std::nullopt; }
    AddressFieldState State() const override { return {}; }
    bool focused = false;
    std::vector<KeyEvent> keys;
    std::string typed;
};

KeyEvent Key(KeyKind kind, bool ctrl = false, bool shift = false, bool alt = false, std::uint8_t letter = 0) {
    KeyEvent k;
    k.kind = kind;
    k.key = letter;
    k.ctrl = ctrl;
    k.shift = shift;
    k.alt = alt;
    return k;
}

struct Dispatch {
    explicit Dispatch(AddressField& field, bool engine) : steps{field, crumbs} {
        steps.engine_field = engine;
        steps.menu_open = [this] { return menu_open; };
        steps.close_menu = [this] { menu_open = false, ++menu_closes; };
        steps.scroll = [this](ScrollAction a) { scrolls.push_back(a); };
        steps.run_command = [this](const BrowserCommand& c) { commands.push_back(c.code); };
        steps.history = [this](std::int64_t d) { history.push_back(d); };
        steps.chrome_item_at = [this](PointF p) -> const ChromeItem* {
            for (const ChromeItem& i : items)
                if (i.Holds(p.x, p.y)) return &i;
            return nullptr;
        };
        steps.middle_click = [this](PointF p) { middles.push_back(p); };
        steps.pick = [this](PointF p) { picks.push_back(p); };
        items.push_back(ChromeItem{"ChromeAddress", 200, 40, 400, 30, ChromeItemKind::Address, 0});
        items.push_back(ChromeItem{"ChromeBack", 10, 40, 30, 30, ChromeItemKind::Back, 0});
    }
    void Keys(std::vector<KeyEvent> keys) {
        NativeInput in;
        in.key_events = std::move(keys);
        DispatchInput(in, steps);
    }
    Crash::Breadcrumbs crumbs;
    InputSteps steps;
    bool menu_open = false;
    int menu_closes = 0;
    std::vector<ChromeItem> items;
    std::vector<ScrollAction> scrolls;
    std::vector<CommandCode> commands;
    std::vector<std::int64_t> history;
    std::vector<PointF> middles, picks;
};

TEST(InputDispatch, SpaceScrollsAndRunsNoCommand) {
    EditableAddressField field;
    Dispatch d(field, false);
    d.Keys({Key(KeyKind::Space), Key(KeyKind::Space, false, true), Key(KeyKind::End, true)});
    EXPECT_EQ(d.scrolls, (std::vector<ScrollAction>{ScrollAction::PageDown, ScrollAction::PageUp, ScrollAction::Bottom}));
    EXPECT_TRUE(d.commands.empty());
    // The step a page scroll makes is 0.875 of the frame's height, at least 40.
    EXPECT_FLOAT_EQ(ScrollTarget(ScrollAction::PageDown, 100, 600, 5000), 100 + 525);
    EXPECT_FLOAT_EQ(ScrollTarget(ScrollAction::PageDown, 0, 30, 5000), 40);
    // A focused field takes the keys: nothing scrolls.
    field.Focus();
    d.Keys({Key(KeyKind::Space)});
    EXPECT_EQ(d.scrolls.size(), 3u);
}

TEST(InputDispatch, EscapeClosesAnOpenMenuOnlyElseStops) {
    EditableAddressField field;
    Dispatch d(field, false);
    d.menu_open = true;
    d.Keys({Key(KeyKind::Escape)});
    EXPECT_EQ(d.menu_closes, 1);
    EXPECT_TRUE(d.commands.empty());
    d.Keys({Key(KeyKind::Escape)});
    EXPECT_EQ(d.commands, std::vector<CommandCode>{CommandCode::Stop});
}

TEST(InputDispatch, TheFocusedEngineFieldTakesItsKeysButNotF12) {
    EngineLikeField field;
    field.focused = true;
    Dispatch d(field, true);
    d.Keys({Ctrl('C', true), Key(KeyKind::F12), Ctrl('T', false, true), Key(KeyKind::Escape)});
    EXPECT_EQ(d.commands, std::vector<CommandCode>{CommandCode::TogglePicker});
    // The engine's field got the keys after the dispatch's own steps.
    EXPECT_EQ(field.keys.size(), 4u);
    field.focused = false;
    d.Keys({Ctrl('C', true), Ctrl('T', false, true), Ctrl('T')});
    EXPECT_EQ(d.commands,
              (std::vector<CommandCode>{CommandCode::TogglePicker, CommandCode::TogglePicker, CommandCode::NewTab}));
}

// While a page's text field has the keyboard, the keys it edits neither scroll the page nor
// run commands (Backspace is no Back, Space no page down, Enter submits nothing); the
// browser's own chords still run, and with the field blurred the same keys scroll again.
TEST(InputDispatch, APageFieldKeepsItsEditingKeys) {
    EngineLikeField address;
    Dispatch d(address, true);
    int submits = 0;
    d.steps.submit_on_enter = [&](const KeyEvent& k) { return k.kind == KeyKind::Enter && ++submits; };
    const std::vector<KeyEvent> editing = {Key(KeyKind::Space),     Key(KeyKind::Home), Key(KeyKind::End),
                                           Key(KeyKind::Left),      Key(KeyKind::Right), Key(KeyKind::Up),
                                           Key(KeyKind::Down),      Key(KeyKind::Backspace), Key(KeyKind::Delete),
                                           Key(KeyKind::Enter),     Key(KeyKind::Escape), Ctrl('A')};
    d.steps.page_field = true;
    d.Keys(editing);
    EXPECT_TRUE(d.scrolls.empty());
    EXPECT_TRUE(d.commands.empty());
    EXPECT_EQ(submits, 0);
    d.Keys({Ctrl('T'), Key(KeyKind::F12)});
    EXPECT_EQ(d.commands, (std::vector<CommandCode>{CommandCode::NewTab, CommandCode::TogglePicker}));
    d.steps.page_field = false;
    d.commands.clear();
    d.Keys(editing);
    EXPECT_EQ(d.scrolls, (std::vector<ScrollAction>{ScrollAction::PageDown, ScrollAction::Top, ScrollAction::Bottom,
                                                    ScrollAction::LineUp, ScrollAction::LineDown}));
    EXPECT_EQ(submits, 1);
    EXPECT_EQ(d.commands, std::vector<CommandCode>{CommandCode::Stop});
}

TEST(InputDispatch, EnterSubmissionAndClipboardComeFirst) {
    EditableAddressField field;
    field.SetUrl("abc");
    field.Focus();
    Dispatch d(field, false);
    int submits = 0, clips = 0;
    d.steps.submit_on_enter = [&](const KeyEvent& k) { return k.kind == KeyKind::Enter && ++submits; };
    d.steps.clipboard_key = [&](const KeyEvent& k) { return k.kind == KeyKind::LetterOrDigit && k.key == 'C' && ++clips; };
    d.Keys({Key(KeyKind::Enter), Ctrl('C'), Key(KeyKind::Text)});
    EXPECT_EQ(submits, 1);
    EXPECT_EQ(clips, 1);
    EXPECT_EQ(field.TakeSubmitted(), std::nullopt) << "the field saw an Enter the submission took";
    KeyEvent typed;
    typed.text = "x";
    d.Keys({typed});
    EXPECT_EQ(field.State().text, "x") << "typed text replaces the selection";
}

TEST(InputDispatch, PressesBlurOffTheAddressAndPointsAreClamped) {
    EditableAddressField field;
    field.Focus();
    Dispatch d(field, false);
    NativeInput in;
    in.left_presses = {{300, 50}};
    DispatchInput(in, d.steps);
    EXPECT_TRUE(field.IsFocused()) << "a press on the address item blurred the field";
    in.left_presses = {{-5, 1e9f}};
    in.back_presses = 1;
    in.forward_presses = 2;
    in.middle_releases = {{20, 50}, {400.7f, 300.2f}};
    in.left_releases = {{100, 200}};
    DispatchInput(in, d.steps);
    EXPECT_FALSE(field.IsFocused());
    EXPECT_EQ(d.history, (std::vector<std::int64_t>{-1, 1, 1}));
    ASSERT_EQ(d.middles.size(), 1u) << "a middle click on a chrome item opened a link";
    EXPECT_EQ(d.middles[0], (PointF{400.7f, 300.2f}));
    EXPECT_EQ(d.picks, (std::vector<PointF>{PointF{100, 200}}));
    struct Expected {
        BreadcrumbKind kind;
        std::uint32_t a, b;
        const char* text;
    } expected[] = {
        {BreadcrumbKind::PointerPress, 300, 50, ""}, {BreadcrumbKind::HistoryButton, 0, 0, ""},
        {BreadcrumbKind::HistoryButton, 1, 0, ""},   {BreadcrumbKind::PointerPress, 0, 65535, ""},
        {BreadcrumbKind::MiddleClick, 20, 50, ""},   {BreadcrumbKind::MiddleClick, 400, 300, ""},
        {BreadcrumbKind::PointerPress, 100, 200, "picker"},
    };
    const std::vector<Crash::Breadcrumb> recent = Recent(d.crumbs);
    // The two forward presses are one record that counts them.
    ASSERT_EQ(recent.size(), std::size(expected));
    for (std::size_t i = 0; i < recent.size(); ++i) {
        EXPECT_EQ(recent[i].kind, std::uint8_t(expected[i].kind)) << i;
        EXPECT_EQ(recent[i].a, expected[i].a) << i;
        EXPECT_EQ(recent[i].b, expected[i].b) << i;
        EXPECT_EQ(recent[i].Text(), expected[i].text) << i;
    }
    EXPECT_EQ(recent[2].repeats, 2u);
}

TEST(FrameUpdates, CursorStatusAndTitle) {
    const ChromeItem address{"ChromeAddress", 0, 0, 1, 1, ChromeItemKind::Address, 0};
    const ChromeItem dismiss{"ChromeDismiss", 0, 0, 1, 1, ChromeItemKind::Dismiss, 0};
    const ChromeItem log{"ChromeLog", 0, 0, 1, 1, ChromeItemKind::Log, 0};
    const ChromeItem back{"ChromeBack", 0, 0, 1, 1, ChromeItemKind::Back, 0};
    EXPECT_EQ(ChooseCursor(&address, true), CursorKind::IBeam);
    EXPECT_EQ(ChooseCursor(&dismiss, true), CursorKind::Arrow);
    EXPECT_EQ(ChooseCursor(&log, false), CursorKind::Arrow);
    EXPECT_EQ(ChooseCursor(&back, false), CursorKind::Hand);
    EXPECT_EQ(ChooseCursor(nullptr, true), CursorKind::Hand);
    EXPECT_EQ(ChooseCursor(nullptr, false), CursorKind::Arrow);

    const std::string page = "https://example.test/dir/page.html";
    struct Case {
        std::optional<std::string> href;
        const char* status;
    } cases[] = {
        {std::nullopt, ""},
        {"other.html#part", "https://example.test/dir/other.html"},
        {"#top", "https://example.test/dir/page.html"},
        {" javascript:go() ", " javascript:go() "},
        {"mailto:a@b.test", "mailto:a@b.test"},
    };
    for (const Case& k : cases) EXPECT_EQ(HoverStatusText(page, page, k.href), k.status) << k.href.value_or("none");

    EXPECT_EQ(WindowTitleOf("Alpha"), "Alpha - Brevanta");
    EXPECT_EQ(WindowTitleOf(""), "New tab - Brevanta");
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Browser
