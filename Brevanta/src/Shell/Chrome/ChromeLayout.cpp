#include <algorithm>

#include "Shell/Chrome/ChromeModel.h"
#include "Shell/DevicePresets.h"

namespace Oskeldar::Brevanta::Browser {

namespace {

constexpr std::string_view kItemNames[kChromeItemKindCount] = {
    "ChromeTab",       "ChromeTabClose",  "ChromeNewTab",      "ChromeSplit",     "ChromeMenu",
    "ChromeFullscreen", "ChromeClose",    "ChromeBack",        "ChromeForward",   "ChromeReload",
    "ChromeReload",    "ChromeAddress",   "ChromePicker",      "ChromeDevice",    "ChromeMenuAbout",
    "ChromeMenuProfile", "ChromeMenuClear", "ChromeDevice",    "ChromeDeviceOff", "ChromeDismiss",
    "ChromeLog",
};

void Add(std::vector<ChromeItem>& items, ChromeItemKind kind, std::uint32_t index, float x, float y, float w,
         float h) {
    items.push_back(ChromeItem{ChromeItemName(kind, index), x, y, w, h, kind, index});
}

}  // namespace

std::string_view ChromeItemBaseName(ChromeItemKind kind) noexcept {
    const auto k = static_cast<unsigned>(kind);
    return k < kChromeItemKindCount ? kItemNames[k] : std::string_view{};
}

std::string ChromeItemName(ChromeItemKind kind, std::uint32_t index) {
    std::string name(ChromeItemBaseName(kind));
    if (kind == ChromeItemKind::Tab || kind == ChromeItemKind::TabClose || kind == ChromeItemKind::DevicePreset)
        name += std::to_string(index);
    return name;
}

float ChromeTabWidth(const ChromeModel& model) noexcept {
    const float count = static_cast<float>(std::max<std::size_t>(1, model.tabs.size()));
    const float d = (static_cast<float>(model.width) - 8 - 184 - 28 - 48) / count;
    return std::clamp(d, 24.0f, 240.0f);
}

float ChromeLogHeight(const ChromeModel& model) noexcept {
    if (!model.picker || model.log.empty()) return 0;
    return static_cast<float>(std::min<std::size_t>(8, model.log.size()) * 17 + 12);
}

std::vector<ChromeItem> LayOutChrome(const ChromeModel& model) {
    const float W = static_cast<float>(model.width);
    const float H = static_cast<float>(model.height);
    const float d = ChromeTabWidth(model);
    std::vector<ChromeItem> items;
    items.reserve(model.tabs.size() * 2 + 24);
    const auto n = static_cast<std::uint32_t>(model.tabs.size());
    for (std::uint32_t i = 0; i < n; ++i) {
        const float x = 8 + static_cast<float>(i) * d;
        Add(items, ChromeItemKind::Tab, i, x, 6, d - 2, 30);
        if (d >= 56 || i == model.current_tab) Add(items, ChromeItemKind::TabClose, i, x + (d - 2) - 28, 11, 20, 20);
    }
    Add(items, ChromeItemKind::NewTab, 0, 8 + static_cast<float>(n) * d, 6, 28, 28);
    Add(items, ChromeItemKind::Split, 0, W - 184, 0, 46, 36);
    Add(items, ChromeItemKind::Menu, 0, W - 138, 0, 46, 36);
    Add(items, ChromeItemKind::Fullscreen, 0, W - 92, 0, 46, 36);
    Add(items, ChromeItemKind::Close, 0, W - 46, 0, 46, 36);
    Add(items, ChromeItemKind::Back, 0, 8, 40, 32, 32);
    Add(items, ChromeItemKind::Forward, 0, 44, 40, 32, 32);
    Add(items, model.loading ? ChromeItemKind::Stop : ChromeItemKind::Reload, 0, 80, 40, 32, 32);
    Add(items, ChromeItemKind::Address, 0, 120, 41, std::max(32.0f, W - 8 - 72 - 8 - 120), 30);
    Add(items, ChromeItemKind::Picker, 0, W - 76, 40, 32, 32);
    Add(items, ChromeItemKind::Device, 0, W - 40, 40, 32, 32);
    const float log = ChromeLogHeight(model);
    if (log != 0) Add(items, ChromeItemKind::Log, 0, 0, H - log, W, log);
    if (model.menu != MenuState::Closed) LayOutChromeMenu(model, items);
    return items;
}

void LayOutChromeMenu(const ChromeModel& model, std::vector<ChromeItem>& items) {
    const float W = static_cast<float>(model.width);
    const float H = static_cast<float>(model.height);
    Add(items, ChromeItemKind::Dismiss, 0, 0, 0, W, H);
    if (model.menu == MenuState::Main) {
        const float x = W - 92 + 46 - 240;
        const ChromeItemKind entries[] = {ChromeItemKind::MenuAbout, ChromeItemKind::MenuProfile,
                                          ChromeItemKind::MenuClear};
        float y = 36 + 4;
        for (ChromeItemKind k : entries) {
            Add(items, k, 0, x, y, 240, 32);
            y += 32;
        }
    } else if (model.menu == MenuState::Device) {
        const float x = W - 8 - 240;
        float y = 76 + 4;
        for (std::uint32_t i = 0; i < kDevicePresets.size(); ++i) {
            Add(items, ChromeItemKind::DevicePreset, i, x, y, 240, 32);
            y += 32;
        }
        Add(items, ChromeItemKind::DeviceOff, 0, x, y, 240, 32);
    }
}

const ChromeItem* FindChromeItemAt(std::span<const ChromeItem> items, float x, float y) noexcept {
    for (std::size_t i = items.size(); i-- > 0;)
        if (items[i].Holds(x, y)) return &items[i];
    return nullptr;
}

bool IsCaptionPoint(std::span<const ChromeItem> items, float x, float y) noexcept {
    return y >= 0 && y < kChromeTabRowHeight && FindChromeItemAt(items, x, y) == nullptr;
}

const ChromeItem* FindChromeItemByName(std::span<const ChromeItem> items, std::string_view name) noexcept {
    for (const ChromeItem& item : items)
        if (item.name == name) return &item;
    return nullptr;
}

}  // namespace Oskeldar::Brevanta::Browser
