// Key classification for the browser's own keys; see KeyDispatch.h.
#include "Shell/Input/KeyDispatch.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "Core/Breadcrumbs.h"

namespace Oskeldar::Brevanta::Browser {

namespace {

BrowserCommand Make(CommandCode code, std::uint32_t argument = 0) noexcept { return {code, argument}; }

}  // namespace

BrowserCommand KeyToCommand(const KeyEvent& k) noexcept {
    if (k.kind == KeyKind::Text || (k.ctrl && k.alt)) return {};
    const bool ctrl_only = k.ctrl && !k.shift;  // Alt is already excluded with Ctrl
    const bool ctrl_shift = k.ctrl && k.shift;
    const bool alt_only = k.alt && !k.ctrl && !k.shift;
    const bool none = !k.ctrl && !k.shift && !k.alt;
    const bool no_ctrl_alt = !k.ctrl && !k.alt;
    switch (k.kind) {
    case KeyKind::LetterOrDigit:
        if (ctrl_only) {
            switch (k.key) {
            case 'T': return Make(CommandCode::NewTab);
            case 'W': return Make(CommandCode::CloseTab);
            case 'R': return Make(CommandCode::Reload);
            case 'L': return Make(CommandCode::FocusAddress);
            case '9': return Make(CommandCode::SelectLastTab);
            default:
                if (k.key >= '1' && k.key <= '8') return Make(CommandCode::SelectTab, k.key - '1');
                return {};
            }
        }
        if (ctrl_shift) {
            switch (k.key) {
            case 'R': return Make(CommandCode::Reload);
            case 'C': return Make(CommandCode::TogglePicker);
            case 'M': return Make(CommandCode::ToggleDeviceMode);
            default: return {};
            }
        }
        if (alt_only && k.key == 'D') return Make(CommandCode::FocusAddress);
        return {};
    case KeyKind::F4: return ctrl_only ? Make(CommandCode::CloseTab) : BrowserCommand{};
    case KeyKind::Tab:
        if (ctrl_only) return Make(CommandCode::NextTab);
        if (ctrl_shift) return Make(CommandCode::PreviousTab);
        return {};
    case KeyKind::PageDown: return ctrl_only ? Make(CommandCode::NextTab) : BrowserCommand{};
    case KeyKind::PageUp: return ctrl_only ? Make(CommandCode::PreviousTab) : BrowserCommand{};
    case KeyKind::Left: return alt_only ? Make(CommandCode::Back) : BrowserCommand{};
    case KeyKind::Right: return alt_only ? Make(CommandCode::Forward) : BrowserCommand{};
    case KeyKind::BrowserBack: return no_ctrl_alt ? Make(CommandCode::Back) : BrowserCommand{};
    case KeyKind::BrowserForward: return no_ctrl_alt ? Make(CommandCode::Forward) : BrowserCommand{};
    case KeyKind::BrowserRefresh: return no_ctrl_alt ? Make(CommandCode::Reload) : BrowserCommand{};
    case KeyKind::F5: return !k.alt ? Make(CommandCode::Reload) : BrowserCommand{};
    case KeyKind::Escape: return none ? Make(CommandCode::Stop) : BrowserCommand{};
    case KeyKind::F6: return no_ctrl_alt ? Make(CommandCode::FocusAddress) : BrowserCommand{};
    case KeyKind::F11: return none ? Make(CommandCode::ToggleFullScreen) : BrowserCommand{};
    case KeyKind::F12: return none ? Make(CommandCode::TogglePicker) : BrowserCommand{};
    default: return {};
    }
}

ScrollAction KeyToScrollAction(const KeyEvent& k) noexcept {
    if (k.alt) return ScrollAction::None;
    if (k.ctrl) {
        // With Shift as well the Shift rule has the last word, and it names no Ctrl key.
        if (k.shift) return ScrollAction::None;
        if (k.kind == KeyKind::Home) return ScrollAction::Top;
        if (k.kind == KeyKind::End) return ScrollAction::Bottom;
        return ScrollAction::None;
    }
    if (k.shift) return k.kind == KeyKind::Space ? ScrollAction::PageUp : ScrollAction::None;
    switch (k.kind) {
    case KeyKind::Up: return ScrollAction::LineUp;
    case KeyKind::Down: return ScrollAction::LineDown;
    case KeyKind::PageUp: return ScrollAction::PageUp;
    case KeyKind::PageDown: return ScrollAction::PageDown;
    case KeyKind::Home: return ScrollAction::Top;
    case KeyKind::End: return ScrollAction::Bottom;
    case KeyKind::Space: return ScrollAction::PageDown;
    default: return ScrollAction::None;
    }
}

float ScrollTarget(ScrollAction action, float offset, float view_height, float maximum) noexcept {
    constexpr float kLine = 40.0f;
    const float page = std::max(0.875f * view_height, kLine);
    const float top = std::max(0.0f, maximum);
    float target = offset;
    switch (action) {
    case ScrollAction::None: break;
    case ScrollAction::LineUp: target = offset - kLine; break;
    case ScrollAction::LineDown: target = offset + kLine; break;
    case ScrollAction::PageUp: target = offset - page; break;
    case ScrollAction::PageDown: target = offset + page; break;
    case ScrollAction::Top: target = 0.0f; break;
    case ScrollAction::Bottom: target = top; break;
    }
    if (std::isnan(target)) return 0.0f;
    return std::clamp(target, 0.0f, top);
}

std::uint32_t KeyModifierBits(const KeyEvent& k) noexcept {
    return (k.ctrl ? 1u : 0u) | (k.shift ? 2u : 0u) | (k.alt ? 4u : 0u);
}

std::uint32_t BreadcrumbCoordinate(float value) noexcept {
    if (!(value > 0.0f)) return 0;  // also NaN
    if (value >= 65535.0f) return 65535;
    return static_cast<std::uint32_t>(value);
}

void RecordKeyBreadcrumb(const KeyEvent& k, Crash::Breadcrumbs& store) noexcept {
    std::string_view text;
    char letter = static_cast<char>(k.key);
    if (k.kind == KeyKind::LetterOrDigit && (k.ctrl != k.alt) && k.key != 0) text = {&letter, 1};
    store.Add(Crash::BreadcrumbKind::Key, static_cast<std::uint32_t>(k.kind), KeyModifierBits(k), text);
}

void RecordKeyBreadcrumb(const KeyEvent& k) noexcept { RecordKeyBreadcrumb(k, Crash::Breadcrumbs::Global()); }

bool IsEngineInputKey(const KeyEvent& key) noexcept {
    if (key.alt) return false;
    switch (key.kind) {
        case KeyKind::LetterOrDigit:
            if (!key.ctrl) return true;
            switch (key.key) {
                case 'A': case 'C': case 'V': case 'X': case 'Y': case 'Z': return true;
                default: return false;
            }
        case KeyKind::Backspace:
        case KeyKind::Delete:
        case KeyKind::Left:
        case KeyKind::Right:
        case KeyKind::Home:
        case KeyKind::End: return true;
        case KeyKind::Enter:
        case KeyKind::Escape:
        case KeyKind::Tab:
        case KeyKind::Up:
        case KeyKind::Down:
        case KeyKind::Space: return !key.ctrl;
        default: return false;
    }
}

}  // namespace Oskeldar::Brevanta::Browser
