#pragma once
// What the user makes the browser do, without the engine: the browser commands, the chrome
// click effects, the clipboard keys and the input batch's dispatch, each over the tab
// model, the address field and the few chrome flags they change. The application hands
// them its members and its window's services; tests hand them their own. Main thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Shell/Chrome/ChromeModel.h"
#include "Shell/DevicePresets.h"
#include "Shell/Input/KeyDispatch.h"
#include "Shell/Window/NativeWindow.h"

namespace Oskeldar::Brevanta::Crash {
class Breadcrumbs;
}

namespace Oskeldar::Brevanta::Browser {

class AddressField;
class TabList;

inline constexpr std::string_view kSplitViewNotice = "Split view is not available yet";
inline constexpr std::string_view kClearedNotice = "Cleared the HTTP cache and the cookies";

// The phone screen of a device mode and preset; disabled when off or the preset is unknown.
DeviceScreen DeviceScreenOf(bool device_mode, std::uint32_t preset) noexcept;

// The state commands and chrome clicks change, by reference, and the services they call;
// an empty service does nothing.
struct ShellControls {
    TabList& tabs;
    AddressField& address;
    std::uint8_t& open_menu;  // a MenuState value
    bool& picker_active;
    std::optional<PickBox>& pick_box;
    bool& picker_shown;
    bool& device_mode;
    std::uint32_t& device_preset;
    std::uint64_t& chrome_revision;
    Crash::Breadcrumbs& crumbs;
    WindowExtent extent{};  // the logical window with the toolbar
    float dpi_scale = 1;
    std::uint8_t media_preferences = 0;  // stamped on every viewport
    std::string profile_folder{};
    std::function<void()> toggle_fullscreen{};
    std::function<void()> request_close{};
    std::function<void(std::string_view)> open_in_shell{};
    std::function<void()> clear_cache{};
    std::function<void(std::string_view)> notice{};
};

void RunBrowserCommand(const BrowserCommand& command, ShellControls& c);
void RunChromeItem(const ChromeItem& item, ShellControls& c);
// Stores the mode and preset, closes the menu and lays the pages out at the new viewport.
void SetDeviceMode(ShellControls& c, bool on, std::uint32_t preset);

// Ctrl+C, Ctrl+V and Ctrl+X on the address field (no Shift, no Alt); true when it was one.
bool HandleClipboardKey(const KeyEvent& key, AddressField& address, const std::function<std::string()>& read,
                        const std::function<void(std::string_view)>& write, Crash::Breadcrumbs& crumbs);

// The steps of one input batch; an empty one does nothing and takes nothing.
struct InputSteps {
    AddressField& address;
    Crash::Breadcrumbs& crumbs;
    bool engine_field = false;
    bool page_field = false;  // a page's text field has the keyboard: its editing keys are its own
    std::function<bool(const KeyEvent&)> submit_on_enter{};
    std::function<bool(const KeyEvent&)> clipboard_key{};
    std::function<bool()> menu_open{};
    std::function<void()> close_menu{};
    std::function<void(ScrollAction)> scroll{};
    std::function<void(const BrowserCommand&)> run_command{};
    std::function<void(std::int64_t)> history{};  // -1 back, +1 forward
    std::function<const ChromeItem*(PointF)> chrome_item_at{};
    std::function<void(PointF)> middle_click{};  // off the chrome
    std::function<void(PointF)> pick{};
};
void DispatchInput(const NativeInput& input, const InputSteps& steps);

// Pure choices of the per-frame updates.
CursorKind ChooseCursor(const ChromeItem* item, bool link_hovered) noexcept;
// The hovered link's address for the status line: without its fragment, or the href as
// written when it is refused; empty without a link.
std::string HoverStatusText(std::string_view page_url, std::string_view base_url,
                            const std::optional<std::string>& href);
std::string WindowTitleOf(std::string_view tab_label);

}  // namespace Oskeldar::Brevanta::Browser
