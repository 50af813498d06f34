#pragma once
// The record the browser's window chrome is drawn from and the chrome's hit regions: every
// clickable or hoverable thing with its name, rectangle and kind. The same item list draws
// the chrome document, finds the item under the pointer and tells caption space from
// items. Logical pixels, origin at the window's top-left corner. Pure; main thread by use.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Shell/Chrome/AddressFieldState.h"

namespace Oskeldar::Brevanta::Browser {

inline constexpr float kChromeTabRowHeight = 36;
inline constexpr float kChromeBandHeight = 76;  // tab row and toolbar; pages start here

struct ChromeTabEntry {
    std::string title;  // "New tab" when the page has none
    std::uint8_t loading = 0;
};

enum class MenuState : std::uint8_t { Closed = 0, Main = 1, Device = 2 };

struct PickBox {
    float x = 0, y = 0, w = 0, h = 0;
    std::string label;
};

struct ChromeRect {
    float x = 0, y = 0, w = 0, h = 0;
};

// A chrome text's width in px as the face that draws it lays it out; negative when the face
// is not ready. Without one, texts are measured by fixed advances.
using ChromeTextWidth = std::function<float(std::string_view text, float size, std::string_view family)>;

struct ChromeModel {
    std::uint32_t width = 0, height = 0;  // logical window size
    std::uint8_t scaled = 0;
    std::vector<ChromeTabEntry> tabs;
    std::uint32_t current_tab = 0;
    std::uint8_t can_go_back = 0, can_go_forward = 0;
    std::uint8_t loading = 0;
    float progress = 0;  // 0.15 queued, 0.4 fetching, 0.8 compiling, else 0
    AddressFieldState address;
    std::uint8_t engine_address = 0;
    std::uint8_t picker = 0;
    std::uint8_t device_mode = 0;
    std::uint32_t device_preset = 0;
    std::uint8_t fullscreen = 0;
    MenuState menu = MenuState::Closed;
    std::string hovered;
    std::string status;
    std::optional<PickBox> pick_box;
    ChromeRect link_hover;
    std::uint8_t link_hover_shown = 0;
    std::vector<std::string> log;  // at most 64 lines kept by the application
    ChromeTextWidth measure;
};

enum class ChromeItemKind : std::uint8_t {
    Tab = 0,
    TabClose = 1,
    NewTab = 2,
    Split = 3,
    Menu = 4,
    Fullscreen = 5,
    Close = 6,
    Back = 7,
    Forward = 8,
    Reload = 9,
    Stop = 10,
    Address = 11,
    Picker = 12,
    Device = 13,
    MenuAbout = 14,
    MenuProfile = 15,
    MenuClear = 16,
    DevicePreset = 17,
    DeviceOff = 18,
    Dismiss = 19,
    Log = 20,
};
inline constexpr int kChromeItemKindCount = 21;

// The item name of a kind; Tab, TabClose and DevicePreset add their index.
std::string_view ChromeItemBaseName(ChromeItemKind kind) noexcept;
std::string ChromeItemName(ChromeItemKind kind, std::uint32_t index);

struct ChromeItem {
    std::string name;
    float x = 0, y = 0, w = 0, h = 0;
    ChromeItemKind kind = ChromeItemKind::Tab;
    std::uint32_t index = 0;  // tab or preset position, else 0

    bool Holds(float px, float py) const noexcept { return x <= px && px < x + w && y <= py && py < y + h; }
};

float ChromeTabWidth(const ChromeModel& model) noexcept;
float ChromeLogHeight(const ChromeModel& model) noexcept;
// In drawing order: later items lie on top.
std::vector<ChromeItem> LayOutChrome(const ChromeModel& model);
void LayOutChromeMenu(const ChromeModel& model, std::vector<ChromeItem>& items);

const ChromeItem* FindChromeItemAt(std::span<const ChromeItem> items, float x, float y) noexcept;
bool IsCaptionPoint(std::span<const ChromeItem> items, float x, float y) noexcept;
const ChromeItem* FindChromeItemByName(std::span<const ChromeItem> items, std::string_view name) noexcept;

}  // namespace Oskeldar::Brevanta::Browser
