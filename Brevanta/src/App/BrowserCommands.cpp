// Browser commands, chrome clicks, clipboard keys and input dispatch; see BrowserCommands.h.
#include "App/BrowserCommands.h"

#include "Core/Breadcrumbs.h"
#include "Shell/Fields/AddressFields.h"
#include "Shell/Links/PageLinks.h"
#include "Shell/Tabs/TabList.h"

namespace Oskeldar::Brevanta::Browser {

namespace {

using Crash::BreadcrumbKind;

void FocusWithAddress(ShellControls& c) {
    c.address.Blur();
    if (const Tab* tab = c.tabs.CurrentTab()) c.address.SetUrl(c.tabs.AddressText(*tab));
    c.address.Focus();
}

void Call(const std::function<void()>& f) {
    if (f) f();
}

}  // namespace

DeviceScreen DeviceScreenOf(bool device_mode, std::uint32_t preset) noexcept {
    DeviceScreen d;
    if (device_mode && preset < kDevicePresets.size()) {
        d.enabled = 1;
        d.width = kDevicePresets[preset].width;
        d.height = kDevicePresets[preset].height;
    }
    return d;
}

void SetDeviceMode(ShellControls& c, bool on, std::uint32_t preset) {
    c.device_mode = on;
    c.device_preset = preset;
    c.open_menu = static_cast<std::uint8_t>(MenuState::Closed);
    Viewport v = ComputeTabViewport(c.extent, DeviceScreenOf(on, preset), c.media_preferences);
    v.device_pixel_ratio = c.dpi_scale;
    c.tabs.SetViewport(v);
}

void RunBrowserCommand(const BrowserCommand& command, ShellControls& c) {
    const auto code = static_cast<std::uint8_t>(command.code);
    if (code != 0) c.crumbs.Add(BreadcrumbKind::Command, code, command.argument, {});
    switch (command.code) {
        case CommandCode::None: break;
        case CommandCode::NewTab:
            c.tabs.OpenTab("brevanta:newtab", true);
            FocusWithAddress(c);
            break;
        case CommandCode::CloseTab:
            if (const Tab* tab = c.tabs.CurrentTab()) c.tabs.CloseTab(tab->id);
            break;
        case CommandCode::NextTab: c.tabs.SelectRelative(1); break;
        case CommandCode::PreviousTab: c.tabs.SelectRelative(-1); break;
        case CommandCode::SelectTab: c.tabs.SelectTabAt(command.argument); break;
        case CommandCode::SelectLastTab: c.tabs.SelectLastTab(); break;
        case CommandCode::Back: c.tabs.GoBack(); break;
        case CommandCode::Forward: c.tabs.GoForward(); break;
        case CommandCode::Reload: c.tabs.Reload(); break;
        case CommandCode::Stop: c.tabs.Stop(); break;
        case CommandCode::FocusAddress: c.address.Focus(); break;
        case CommandCode::ToggleFullScreen: Call(c.toggle_fullscreen); break;
        case CommandCode::TogglePicker:
            c.picker_active = !c.picker_active;
            c.pick_box.reset();
            ++c.chrome_revision;
            c.picker_shown = false;
            break;
        case CommandCode::ToggleDeviceMode: SetDeviceMode(c, !c.device_mode, c.device_preset); break;
    }
    if ((code >= 3 && code <= 6) || code > 14) c.address.Blur();
}

void RunChromeItem(const ChromeItem& item, ShellControls& c) {
    const ChromeItemKind kind = item.kind;
    c.crumbs.Add(BreadcrumbKind::ChromeItem, static_cast<std::uint32_t>(kind), item.index, {});
    if (kind != ChromeItemKind::Address) c.address.Blur();
    if (kind != ChromeItemKind::Menu && kind != ChromeItemKind::Device)
        c.open_menu = static_cast<std::uint8_t>(MenuState::Closed);
    const auto run = [&](CommandCode code) { RunBrowserCommand(BrowserCommand{code, 0}, c); };
    const auto toggle_menu = [&](MenuState menu) {
        const auto m = static_cast<std::uint8_t>(menu);
        c.open_menu = c.open_menu == m ? static_cast<std::uint8_t>(MenuState::Closed) : m;
    };
    switch (kind) {
        case ChromeItemKind::Tab: c.tabs.SelectTabAt(item.index); break;
        case ChromeItemKind::TabClose:
            if (item.index < c.tabs.Tabs().size()) c.tabs.CloseTab(c.tabs.Tabs()[item.index].id);
            break;
        case ChromeItemKind::NewTab: run(CommandCode::NewTab); break;
        case ChromeItemKind::Split:
            if (c.notice) c.notice(kSplitViewNotice);
            break;
        case ChromeItemKind::Menu: toggle_menu(MenuState::Main); break;
        case ChromeItemKind::Fullscreen: run(CommandCode::ToggleFullScreen); break;
        case ChromeItemKind::Close: Call(c.request_close); break;
        case ChromeItemKind::Back: run(CommandCode::Back); break;
        case ChromeItemKind::Forward: run(CommandCode::Forward); break;
        case ChromeItemKind::Reload: run(CommandCode::Reload); break;
        case ChromeItemKind::Stop: run(CommandCode::Stop); break;
        case ChromeItemKind::Address:
            if (!c.address.IsFocused()) c.address.Focus();
            break;
        case ChromeItemKind::Picker: run(CommandCode::TogglePicker); break;
        case ChromeItemKind::Device:
            if (c.device_mode) toggle_menu(MenuState::Device);
            else SetDeviceMode(c, true, c.device_preset);
            break;
        case ChromeItemKind::MenuAbout: c.tabs.OpenTab("brevanta:about", true); break;
        case ChromeItemKind::MenuProfile:
            if (c.open_in_shell) c.open_in_shell(c.profile_folder);
            break;
        case ChromeItemKind::MenuClear:
            Call(c.clear_cache);
            if (c.notice) c.notice(kClearedNotice);
            break;
        case ChromeItemKind::DevicePreset:
            if (item.index < kDevicePresets.size()) SetDeviceMode(c, true, item.index);
            break;
        case ChromeItemKind::DeviceOff: SetDeviceMode(c, false, c.device_preset); break;
        case ChromeItemKind::Dismiss:
        case ChromeItemKind::Log: break;
    }
}

bool HandleClipboardKey(const KeyEvent& key, AddressField& address, const std::function<std::string()>& read,
                        const std::function<void(std::string_view)>& write, Crash::Breadcrumbs& crumbs) {
    if (key.kind != KeyKind::LetterOrDigit || !key.ctrl || key.shift || key.alt) return false;
    switch (key.key) {
        case 'C': {
            crumbs.Add(BreadcrumbKind::AddressField, 0, 0, "copy");
            const std::string selected = address.SelectedText();
            if (!selected.empty() && write) write(selected);
            return true;
        }
        case 'V': {
            crumbs.Add(BreadcrumbKind::AddressField, 0, 0, "paste");
            const std::string text = read ? read() : std::string();
            if (!text.empty()) address.InsertText(text);
            return true;
        }
        case 'X': {
            crumbs.Add(BreadcrumbKind::AddressField, 0, 0, "cut");
            const std::string cut = address.CutSelection();
            if (!cut.empty() && write) write(cut);
            return true;
        }
        default: return false;
    }
}

void DispatchInput(const NativeInput& input, const InputSteps& s) {
    for (const KeyEvent& key : input.key_events) {
        if (key.kind == KeyKind::Text) {
            if (key.text.empty()) continue;
            s.crumbs.Add(BreadcrumbKind::Typed, 0, 0, {});
            s.address.InsertText(key.text);
            continue;
        }
        RecordKeyBreadcrumb(key, s.crumbs);
        if (s.page_field && !s.address.IsFocused() && IsEngineInputKey(key)) continue;
        if (s.submit_on_enter && s.submit_on_enter(key)) continue;
        if (!s.engine_field && s.address.IsFocused()) {
            if (s.clipboard_key && s.clipboard_key(key)) continue;
            if (s.address.HandleKey(key)) continue;
        }
        if (key.kind == KeyKind::Escape && s.menu_open && s.menu_open()) {
            if (s.close_menu) s.close_menu();
            continue;
        }
        if (!s.address.IsFocused()) {
            const ScrollAction action = KeyToScrollAction(key);
            if (action != ScrollAction::None && s.scroll) s.scroll(action);
        }
        if (s.engine_field && s.address.IsFocused() && s.address.HandleKey(key)) continue;
        const BrowserCommand command = KeyToCommand(key);
        if (command.code != CommandCode::None && s.run_command) s.run_command(command);
    }
    for (std::uint32_t i = 0; i < input.back_presses; ++i) {
        s.crumbs.Add(BreadcrumbKind::HistoryButton, 0, 0, {});
        if (s.history) s.history(-1);
    }
    for (std::uint32_t i = 0; i < input.forward_presses; ++i) {
        s.crumbs.Add(BreadcrumbKind::HistoryButton, 1, 0, {});
        if (s.history) s.history(1);
    }
    const auto item_at = [&](PointF p) -> const ChromeItem* { return s.chrome_item_at ? s.chrome_item_at(p) : nullptr; };
    for (const PointF p : input.left_presses) {
        s.crumbs.Add(BreadcrumbKind::PointerPress, BreadcrumbCoordinate(p.x), BreadcrumbCoordinate(p.y), {});
        const ChromeItem* item = item_at(p);
        if (!item || item->kind != ChromeItemKind::Address) s.address.Blur();
    }
    for (const PointF p : input.middle_releases) {
        s.crumbs.Add(BreadcrumbKind::MiddleClick, BreadcrumbCoordinate(p.x), BreadcrumbCoordinate(p.y), {});
        if (!item_at(p) && s.middle_click) s.middle_click(p);
    }
    for (const PointF p : input.left_releases) {
        s.crumbs.Add(BreadcrumbKind::PointerPress, BreadcrumbCoordinate(p.x), BreadcrumbCoordinate(p.y), "picker");
        if (s.pick) s.pick(p);
    }
}

CursorKind ChooseCursor(const ChromeItem* item, bool link_hovered) noexcept {
    if (item) {
        switch (item->kind) {
            case ChromeItemKind::Address: return CursorKind::IBeam;
            case ChromeItemKind::Dismiss:
            case ChromeItemKind::Log: return CursorKind::Arrow;
            default: return CursorKind::Hand;
        }
    }
    return link_hovered ? CursorKind::Hand : CursorKind::Arrow;
}

std::string HoverStatusText(std::string_view page_url, std::string_view base_url,
                            const std::optional<std::string>& href) {
    if (!href) return {};
    LinkTarget target = ResolveLink(page_url, base_url, *href);
    if (target.kind == LinkKind::Refused) return *href;
    return std::move(target.url);
}

std::string WindowTitleOf(std::string_view tab_label) {
    return std::string(tab_label.empty() ? std::string_view("New tab") : tab_label) + " - Brevanta";
}

}  // namespace Oskeldar::Brevanta::Browser
