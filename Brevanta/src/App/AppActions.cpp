// The application's input, commands, clicks, hover, cursor, title, idle release, the
// element picker and the queries of the script runner; see BrowserApp.h. The choices
// themselves live in BrowserCommands and ElementPicker; this file reads the engine's rows
// and the window for them.
#include <algorithm>
#include <iostream>
#include <utility>

#include "App/BrowserApp.h"
#include "Compile/FragmentTarget.h"
#include "Core/Breadcrumbs.h"
#include "Host/AsciiText.h"
#include "Loading/Address/Address.h"
#include "Loading/Tool/SnapshotCompile.h"
#include "Loading/Tool/StoredPage.h"
#include "Shell/Engine/EngineWork.h"
#include "Shell/ShellOpen.h"
#include "Shell/Fields/AddressFields.h"
#include "Ui/DocRows/UiDocRows.h"
#include "Ui/Input/UiEventLog.h"
#include "Ui/Input/UiInputRows.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/TextInput/UiTextInputState.h"

namespace Oskeldar::Brevanta::Browser {

namespace {

constexpr const char* kProgram = "brevanta-browser";

Crash::Breadcrumbs& Crumbs() { return Crash::Breadcrumbs::Global(); }

// Callers treat 0 as "nothing under the pointer"; the first pointer record is the one read.
std::uint64_t HoveredEntity() { return Quorvane::Ui::SharedInputRecords::Instance().pointers[0].hovered; }

// Two empty boxes are the same, while an empty and a filled one differ. Positions are compared
// exactly, because UpdatePickerHover asks for new chrome as soon as the box or its label changes.
bool SamePickBox(const std::optional<PickBox>& a, const std::optional<PickBox>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->x == b->x && a->y == b->y && a->w == b->w && a->h == b->h && a->label == b->label;
}

// The DOM node behind an element name: the element's (or its part's), or a text run's own.
std::optional<std::uint32_t> LinkNodeOfName(const PageElementIndex& index, std::string_view name) {
    // An element or a part of one is tried first. The numbered name is parsed just for names
    // classified as Text, and the parse result is dereferenced on the strength of that
    // classification.
    if (std::optional<std::uint32_t> node = ElementOfName(index, name)) return node;
    if (ClassifyElementName(index, name).kind == NameKind::Text) return ParseNumberedElementName(name)->number;
    return std::nullopt;
}

}  // namespace

// Gathers what a command may touch. It is built anew for each command, so the extent, scale and
// preferences are those of the moment. The callbacks capture this, so the controls must not
// outlive the application, and address_ must be set before the first call.
ShellControls BrowserApp::MakeControls() {
    ShellControls c{tabs_,        *address_,      open_menu_,        picker_active_, pick_box_, picker_shown_,
                    device_mode_, device_preset_, chrome_revision_, Crumbs()};
    c.extent = Extent();
    c.dpi_scale = dpi_scale_;
    c.media_preferences = arguments_.media_preferences;
    c.profile_folder = profile_.profile.string();
    c.toggle_fullscreen = [this] {
        // The window is tested when the callback runs, not when it is made, so a run without a
        // window can still carry out the command and this step does nothing.
        if (window_) window_->ToggleFullscreen();
    };
    c.request_close = [this] {
        if (window_) window_->RequestClose();
    };
    c.open_in_shell = [this](std::string_view path) {
        // With a window the request goes through it; without one the free function opens the path.
        // A failure is written to the console and is not shown as a notice.
        const bool opened = window_ ? window_->OpenInShell(path) : OpenInShell(path);
        if (!opened) std::cerr << kProgram << ": could not open " << path << " in the file manager\n";
    };
    c.clear_cache = [this] { loader_.ClearCacheAndCookies(); };
    c.notice = [this](std::string_view text) { ShowNotice(text); };
    return c;
}

void BrowserApp::RunCommand(const BrowserCommand& command) {
    ShellControls c = MakeControls();
    RunBrowserCommand(command, c);
}

void BrowserApp::RunChromeAction(const ChromeItem& item) {
    ShellControls c = MakeControls();
    RunChromeItem(item, c);
}

bool BrowserApp::HandleClipboardKey(const KeyEvent& key) {
    // The qualifier picks the free function in the namespace, since the bare name would find this
    // method. Without a window the clipboard reads as an empty string and writes are dropped.
    return Browser::HandleClipboardKey(
        key, *address_, [this] { return window_ ? window_->ClipboardText() : std::string(); },
        [this](std::string_view text) {
            if (window_) window_->SetClipboardText(text);
        },
        Crumbs());
}

// Returns true when the key was taken as a submit. This applies just to the engine's own address
// field; a false result leaves the key to the other steps of the input dispatch.
bool BrowserApp::SubmitOnEnter(const KeyEvent& key) {
    if (!engine_address_ || !window_) return false;
    if (key.kind != KeyKind::Enter || key.ctrl || key.shift || key.alt) return false;
    // If the window has counted more typed characters than the application has seen, the field's
    // text may not hold them yet, so Enter is not taken here.
    if (!address_->IsFocused() || window_->typed_characters != typed_characters_seen_) return false;
    // The text is copied before Blur and Navigate run, so nothing they do to the field can change
    // what is submitted.
    std::string text(address_->State().text);
    address_->Blur();
    submitted_this_frame_ = text;
    Crumbs().Add(Crash::BreadcrumbKind::AddressField, 0, 0, "submit");
    tabs_.Navigate(text);
    return true;
}

// The address field wins: while it has the focus, no page field counts as focused. Null is also
// the answer without a page document, without a focus in it, or when the focused element's record
// is missing or not marked focused. The pointer leads into the engine's records, so use it at once
// and do not keep it.
const Quorvane::Ui::UiTextInputRecord* BrowserApp::FocusedPageField() {
    if (address_->IsFocused()) return nullptr;
    const std::uint64_t document = page_root_.Document();
    std::uint64_t focused = 0;
    if (document == 0 || !Quorvane::Ui::UiFocus::Get(document, focused) || focused == 0) return nullptr;
    const Quorvane::Ui::UiTextInputRecord* field = Quorvane::Ui::UiTextInputState::Find(focused);
    return field && field->focused ? field : nullptr;
}

bool BrowserApp::PageFieldFocused() { return FocusedPageField() != nullptr; }

// Copies the text out of the engine's record. No value means that no page field has the focus,
// while an empty string means a focused field that is empty.
std::optional<std::string> BrowserApp::FocusedPageFieldText() {
    const Quorvane::Ui::UiTextInputRecord* field = FocusedPageField();
    if (!field) return std::nullopt;
    return field->text;
}

// The two flags are never both set. A focused address field of the application's own sets
// keyboard_capture, and then PageFieldFocused is false. A focused engine address field or page
// field sets engine_field_focus instead.
void BrowserApp::RouteKeyboard() {
    if (!window_) return;
    const bool address = address_ && address_->IsFocused();
    window_->keyboard_capture = !engine_address_ && address;
    window_->engine_field_focus = (engine_address_ && address) || PageFieldFocused();
}

// Scroll state and rectangle are read as a pair: if either is not there yet, the result is empty.
// Callers therefore never see a frame with a scroll position but no size.
std::optional<BrowserApp::PageFrameView> BrowserApp::ReadPageFrame() {
    const std::uint64_t root = page_root_.PageFrame();
    if (!root) return std::nullopt;
    Quorvane::Ui::UiStore::UiScrollState scroll;
    Quorvane::Ui::UiStore::UiDocumentRect rect;
    if (!Quorvane::Ui::UiStore::GetElementScroll(root, scroll) ||
        !Quorvane::Ui::UiStore::GetElementDocumentRect(root, rect))
        return std::nullopt;
    return PageFrameView{root, scroll.x, scroll.y, scroll.extentY, rect.x, rect.y, rect.width, rect.height};
}

// Whether a page field has the focus is read once for the whole batch of input. The menu state is
// asked through a callback, so a menu closed by one event is already closed for the next.
void BrowserApp::HandleInput(NativeInput& input) {
    InputSteps s{*address_, Crumbs()};
    s.engine_field = engine_address_ != nullptr;
    s.page_field = PageFieldFocused();
    s.submit_on_enter = [this](const KeyEvent& k) { return SubmitOnEnter(k); };
    s.clipboard_key = [this](const KeyEvent& k) { return HandleClipboardKey(k); };
    s.menu_open = [this] { return open_menu_ != static_cast<std::uint8_t>(MenuState::Closed); };
    s.close_menu = [this] { open_menu_ = static_cast<std::uint8_t>(MenuState::Closed); };
    s.scroll = [this](ScrollAction action) {
        const std::optional<PageFrameView> f = ReadPageFrame();
        if (!f) return;
        // The last argument is the furthest scroll offset. Content 3000 high in a frame of 800
        // gives 2200, and content shorter than its frame gives 0 instead of a negative limit. The
        // horizontal offset is passed back as it was.
        const float y = ScrollTarget(action, f->scroll_y, f->height, std::max(0.0f, f->extent_y - f->height));
        const float xy[2] = {f->scroll_x, y};
        Quorvane::Ui::UiStore::SetElementScroll(f->root, xy);
    };
    s.run_command = [this](const BrowserCommand& c) { RunCommand(c); };
    s.history = [this](std::int64_t delta) {
        // The sign of delta picks the direction, and one call moves one step.
        if (delta < 0) tabs_.GoBack();
        else tabs_.GoForward();
    };
    s.chrome_item_at = [this](PointF p) { return FindChromeItemAt(chrome_elements_.Items(), p.x, p.y); };
    s.middle_click = [this](PointF) {
        // The link comes from the entity the engine reports as hovered, so the point that is
        // passed in is not needed. True asks for a new tab.
        if (std::optional<std::string> link = LinkAt(HoveredEntity())) ActivateLink(*link, true);
    };
    s.pick = [this](PointF p) { ReportPick(p); };
    DispatchInput(input, s);
}

bool BrowserApp::IsControlDown() const { return window_ && Browser::IsControlDown(*window_); }

// Sorts the frame's clicks into chrome and page before acting on them. Chrome items are copied,
// because an action may change the item list or add events while the loops would still be reading
// them.
void BrowserApp::HandleClicks() {
    const std::uint64_t document = page_root_.Document();
    std::vector<ChromeItem> chrome;
    std::vector<Quorvane::Ui::UiEventRecord> page;
    for (const Quorvane::Ui::UiEventRecord& e : Quorvane::Ui::UiEventLog::Instance().events) {
        // The kind is a set of bits, so an event that carries other bits besides the click is
        // still accepted.
        if (!(e.kind & Quorvane::Ui::kUiEventClick)) continue;
        // Chrome is asked first. A click that belongs neither to a chrome item nor to the page's
        // document is dropped.
        if (const ChromeItem* item = chrome_elements_.ItemOfEntity(e.entity)) chrome.push_back(*item);
        else if (document != 0 && e.canvas == document) page.push_back(e);
    }
    for (const ChromeItem& item : chrome) RunChromeAction(item);
    // The engine polls the button, so it also sees the presses the picker's press hook
    // took: while the picker is on, a page click is the picker's, never a link's.
    if (page.empty() || picker_active_) return;
    // Ctrl is read once, so all page clicks of this frame open their links in the same way.
    const bool ctrl = IsControlDown();
    for (const Quorvane::Ui::UiEventRecord& e : page) {
        Crumbs().Add(Crash::BreadcrumbKind::PageClick, BreadcrumbCoordinate(e.x), BreadcrumbCoordinate(e.y), {});
        // A click on the page takes the focus from the address field, whether or not it hits a
        // link.
        address_->Blur();
        if (std::optional<std::string> link = LinkAt(e.entity)) ActivateLink(*link, ctrl);
    }
}

// Builds the name index on first use and keeps it until another page is applied. It is null for a
// blank page and for a page that has no compiled form, such as one shown from the store. The
// pointer holds until a later call rebuilds the index.
const PageElementIndex* BrowserApp::ElementIndex() {
    const std::shared_ptr<const LoadedPage>& page = applied_.page;
    if (!page || !page->compiled) return nullptr;
    // The index remembers its page weakly, so it does not keep an old page alive. Once that page
    // is gone the lock gives null, and a new page that happens to get the same address is not
    // mistaken for it.
    if (!element_index_ || index_page_.lock() != page) {
        element_index_ = BuildPageElementIndex(page->compiled->page);
        index_page_ = page;
    }
    return &*element_index_;
}

// Goes from entity to element name to DOM node to link address. A page from the store is searched
// by name in its stored form, as it may have no compiled nodes. Entity 0, a nameless entity and an
// element without a link all give an empty result.
std::optional<std::string> BrowserApp::LinkAt(std::uint64_t entity) {
    if (entity == 0 || !applied_.page) return std::nullopt;
    const std::string name = LookupEntityName(entity);
    if (name.empty()) return std::nullopt;
    const LoadedPage& page = *applied_.page;
    if (page.stored) return HrefOfElement(*page.stored, name);
    const PageElementIndex* index = ElementIndex();
    if (!index) return std::nullopt;
    const std::optional<std::uint32_t> node = LinkNodeOfName(*index, name);
    if (!node) return std::nullopt;
    return AncestorAttribute(page.compiled->page, *node);
}

void BrowserApp::ActivateLink(std::string_view href, bool new_tab) {
    const LinkTarget target = tabs_.ActivateLink(href, new_tab);
    // For a refused link the url member holds the text to show the user, so it goes straight into
    // the notice.
    if (target.kind == LinkKind::Refused) {
        ShowNotice(target.url);
        return;
    }
    if (new_tab) ShowNotice("Opened " + JoinUrlFragment(target.url, target.fragment) + " in a new tab");
}

// There are three answers: no value means that the fragment names nothing, 0 means the top of the
// page, and another number is the entity to scroll to. ScrollToFragment tells them apart in that
// way.
std::optional<std::uint64_t> BrowserApp::FragmentEntity(std::string_view fragment) {
    const PageElementIndex* index = ElementIndex();
    const Compile::CompiledPage* compiled = index ? &applied_.page->compiled->page : nullptr;
    if (!compiled || !compiled->view) {
        // Without a compiled view there are no elements to search, so just the empty fragment and
        // "top", in any letter case, can be answered.
        if (fragment.empty() || Quorvane::EqualsIgnoreAsciiCase(fragment, "top")) return 0;
        return std::nullopt;
    }
    const Compile::IndicatedPart part = Compile::FindIndicatedPart(*compiled->view, fragment);
    if (part.kind == Compile::IndicatedKind::Top) return 0;
    if (part.kind != Compile::IndicatedKind::Element || part.element >= index->names.size()) return std::nullopt;
    const std::uint64_t entity =
        LookupEntity(index->names[part.element] + "#" + std::to_string(compiled->view->elements[part.element]));
    // An entity that is not found comes back as 0, which would read as the top of the page; it is
    // turned into no value here.
    if (!entity) return std::nullopt;
    return entity;
}

void BrowserApp::UpdateHover() {
    // A pointer resting where the window opened under it hovers nothing: no status bubble,
    // no link wash, no lit button in a picture taken before anyone moved it.
    const std::uint64_t entity = window_ && !window_->PointerMovedSinceOpen() ? 0 : HoveredEntity();
    // The entity alone is not enough: after a new page or new chrome items the same number can
    // stand for something else. While the key is unchanged the link lookup is skipped.
    const HoverKey key{entity, page_applications_, chrome_elements_.Generation()};
    if (hover_key_ && *hover_key_ == key) return;
    hover_key_ = key;
    std::string chrome_name, status;
    // A chrome item goes before a link, so at most one of the two strings is filled.
    if (const ChromeItem* item = chrome_elements_.ItemOfEntity(entity)) {
        chrome_name = item->name;
    } else if (std::optional<std::string> href = LinkAt(entity)) {
        status = HoverStatusText(applied_.page->url, applied_.page->base_url, href);
    }
    // A new key often leads to the same text, as when the pointer moves between two parts of one
    // link. The chrome revision rises just when something visible changed, since raising it makes
    // RebuildChrome lay out the chrome again.
    if (status == status_text_ && chrome_name == hovered_chrome_) return;
    if (!status.empty() && status != status_text_)
        Crumbs().Add(Crash::BreadcrumbKind::LinkHover, 0, 0, Crash::BreadcrumbUrl(status));
    status_text_ = std::move(status);
    hovered_chrome_ = std::move(chrome_name);
    ++chrome_revision_;
}

// Takes status_text_ as the sign that a link is hovered, so UpdateHover must have run first for
// the answer to fit this frame.
void BrowserApp::UpdateCursor() {
    if (!window_) return;
    const bool link = !status_text_.empty();
    const std::optional<PointF> pointer = window_->CursorPosition();
    const ChromeItem* item = pointer ? FindChromeItemAt(chrome_elements_.Items(), pointer->x, pointer->y) : nullptr;
    // The cursor is set again after a mouse move, a newly applied document or a change of the link
    // state, not on every call.
    const CursorKey key{window_->mouse_moves, documents_applied_, link};
    if (!cursor_key_ || *cursor_key_ != key) {
        cursor_key_ = key;
        window_->SetCursorKind(ChooseCursor(item, link));
    }
    // The whole band counts as chrome, including the gaps between its items, so no link wash is
    // drawn for a pointer there.
    const bool on_chrome = item || (pointer && pointer->y < kChromeBandHeight);
    const std::uint64_t element = link && !on_chrome ? HoveredEntity() : 0;
    std::optional<ElementRect> rect;
    if (element) {
        const float scale = applied_.geometry_set ? applied_.geometry.scale : 1.0f;
        // These are the things that can move a link on screen: scrolling, scale, window size, and
        // wheel or key input that may scroll soon. A change in one of them, or UI work still
        // pending, tells the cache that its rectangle may be out of date.
        const LinkHintKey k{element,          page_applications_, page_scroll_x_,       page_scroll_y_,
                            scale,            logical_.width,     logical_.height,      window_->wheel_turns,
                            window_->unhandled_keys};
        const bool changed = !link_hint_key_ || *link_hint_key_ != k;
        link_hint_key_ = k;
        ElementRectKey rk;
        rk.entity = element;
        rk.scale = scale;
        rect = link_hint_cache_.Get(rk, changed || PendingUiWork() != 0);
    }
    const bool shown = rect.has_value();
    // When no rectangle is found the last one is kept, so hiding the wash changes the shown flag
    // alone and asks for new chrome once.
    const ChromeRect r = rect ? ChromeRect{rect->x, rect->y, rect->width, rect->height} : link_hover_;
    const bool moved = r.x != link_hover_.x || r.y != link_hover_.y || r.w != link_hover_.w || r.h != link_hover_.h;
    if (shown != link_hover_shown_ || moved) {
        link_hover_shown_ = shown;
        link_hover_ = r;
        ++chrome_revision_;
    }
}

// Finds the element box under a window point. The box comes back in the engine's scaled units, so
// callers that draw it must divide by the scale. Pages without an element index have nothing to
// pick.
std::optional<UiElementBox> BrowserApp::PickAt(PointF point) {
    const PageElementIndex* index = ElementIndex();
    if (!index || !ReadPageFrame()) return std::nullopt;
    // Written as a negated comparison, so a point whose y is not a number is turned away as well.
    if (!(point.y >= kChromeBandHeight) || FindChromeItemAt(chrome_elements_.Items(), point.x, point.y))
        return std::nullopt;
    std::vector<UiElementBox> boxes = ListUiElements(true);
    const float scale = applied_.geometry_set ? applied_.geometry.scale : 1.0f;
    // Boxes are in scaled units and the point is not: at scale 1.5 the point 100, 50 is looked up
    // as 150, 75.
    const std::optional<std::size_t> i = PickLinkAt(boxes, *index, point.x * scale, point.y * scale);
    if (!i) return std::nullopt;
    return std::move(boxes[*i]);
}

void BrowserApp::UpdatePickerHover() {
    if (!picker_active_ || !window_) return;
    PickerSnapshot snap;
    snap.pointer = window_->CursorPosition();
    if (const std::optional<PageFrameView> f = ReadPageFrame()) {
        snap.scroll_x = f->scroll_x;
        snap.scroll_y = f->scroll_y;
        snap.content_height = f->extent_y;
    }
    snap.documents_applied = documents_applied_;
    // Listing the page's elements is the costly step, so it is skipped while pointer, scroll,
    // content height and document count stay the same. A resting pointer still gets a new box when
    // the page scrolls beneath it.
    if (picker_shown_ && picker_snapshot_ && *picker_snapshot_ == snap) return;
    picker_snapshot_ = snap;
    picker_shown_ = true;
    std::optional<PickBox> box;
    if (snap.pointer)
        if (const std::optional<UiElementBox> picked = PickAt(*snap.pointer)) {
            const float scale = applied_.geometry_set && applied_.geometry.scale > 0 ? applied_.geometry.scale : 1.0f;
            // A successful pick has gone through ElementIndex, so the index and the compiled page
            // are set here.
            const std::optional<std::uint32_t> node = ElementOfName(*element_index_, picked->name);
            const std::optional<NumberedName> n = ParseNumberedElementName(picked->name);
            const std::string description = node ? DescribeElement(applied_.page->compiled->page, *node) : "";
            // The box is divided back into window units, while the label is given the undivided
            // size. At scale 1.5, a box 300 wide is drawn 200 wide.
            box = PickBox{picked->x / scale, picked->y / scale, picked->width / scale, picked->height / scale,
                          PickerLabel(description, picked->width, picked->height, n ? n->number : 0)};
        }
    if (SamePickBox(box, pick_box_)) return;
    pick_box_ = std::move(box);
    ++chrome_revision_;
}

// A successful pick means that the page, its compiled form and the element index are all present,
// which the lines below rely on. The report goes to the console and to the picker log that the
// chrome shows, hence the raised chrome revision.
void BrowserApp::ReportPick(PointF point) {
    const std::optional<UiElementBox> picked = PickAt(point);
    if (!picked) return;
    const LoadedPage& page = *applied_.page;
    const std::vector<UiElementBox> document_boxes = ListUiElements(false);
    const std::string_view text = PageUidocText(page);
    const PickReport report = MakePickReport(page.compiled->page, *element_index_, *picked, document_boxes, text);
    std::cerr << FormatPickReport(report);
    AppendPickerLog(picker_log_, report);
    ++picker_log_revision_;
    ++chrome_revision_;
}

void BrowserApp::UpdateWindowTitle() {
    if (!window_) return;
    // Two tests keep the window from being called without need: the tab revision skips building
    // the title, and the comparison below skips a title that came out the same.
    if (title_revision_ && *title_revision_ == tabs_.Revision()) return;
    title_revision_ = tabs_.Revision();
    const Tab* tab = tabs_.CurrentTab();
    std::string title = WindowTitleOf(tab ? tabs_.TabLabel(*tab) : std::string_view());
    if (title == title_) return;
    title_ = std::move(title);
    window_->SetTitle(title_);
}

// ReportLoadTimings arms this by setting the label. It then waits for the first call with no UI
// work pending, so memory is not released while a layout still needs it.
void BrowserApp::ReleaseIdleMemory() {
    if (memory_release_label_.empty() || PendingUiWork() != 0) return;
    const IdleReleaseResult r = ReleaseIdleEngineMemory();
    if (arguments_.memory && r.ran)
        std::cerr << kProgram << ": released idle engine memory, private " << r.private_bytes_before / 1024
                  << " KB -> " << r.private_bytes_after / 1024 << " KB\n";
    // Taking the label out empties it, so one reported load leads to one release and one memory
    // report.
    const std::string address = std::exchange(memory_release_label_, std::string());
    ReportMemory("the end of the loads of " + address);
}

// Both hooks capture this, so the window must not call them once the application is gone. The
// press hook claims a press just while the picker is on and the point lies below the band and off
// the chrome items.
void BrowserApp::InstallWindowHooks() {
    if (!window_) return;
    window_->caption_test = [this](float x, float y) { return IsCaptionPoint(chrome_elements_.Items(), x, y); };
    window_->press_hook = [this](float x, float y) {
        return picker_active_ && y >= kChromeBandHeight && !FindChromeItemAt(chrome_elements_.Items(), x, y);
    };
}

std::optional<float> BrowserApp::PageScrollY() {
    const std::optional<PageFrameView> f = ReadPageFrame();
    if (!f) return std::nullopt;
    return f->scroll_y;
}

std::optional<BrowserApp::ScrollRange> BrowserApp::PageScrollRange() {
    const std::optional<PageFrameView> f = ReadPageFrame();
    if (!f) return std::nullopt;
    // A page shorter than its frame has a range of 0: content 600 high in a frame of 800 would
    // otherwise give -200.
    return ScrollRange{f->scroll_y, std::max(0.0f, f->extent_y - f->height)};
}

std::uint64_t BrowserApp::EntityUnderPointer() { return HoveredEntity(); }

// Gives the full address behind an entity, fragment included. No link and a refused link both come
// back as an empty string.
std::string BrowserApp::ResolvedLinkAt(std::uint64_t entity) {
    const std::optional<std::string> href = LinkAt(entity);
    if (!href || !applied_.page) return {};
    const LinkTarget t = ResolveLink(applied_.page->url, applied_.page->base_url, *href);
    if (t.kind == LinkKind::Refused) return {};
    return JoinUrlFragment(t.url, t.fragment);
}

std::vector<LinkInView> BrowserApp::VisibleLinks() {
    const std::optional<PageFrameView> f = ReadPageFrame();
    const PageElementIndex* index = ElementIndex();
    if (!f || !index) return {};
    const std::vector<UiElementBox> boxes = ListUiElements(true);
    const LoadedPage& page = *applied_.page;
    // Boxes and clip rectangle are both in the engine's scaled units here. The positions are
    // divided afterwards, so they can be used as window points.
    std::vector<LinkInView> links = CollectVisibleLinks(page.compiled->page, *index, boxes, page.url, page.base_url,
                                                        ClipRect{f->x, f->y, f->width, f->height});
    const float scale = applied_.geometry_set && applied_.geometry.scale > 0 ? applied_.geometry.scale : 1.0f;
    for (LinkInView& l : links) {
        l.x /= scale;
        l.y /= scale;
    }
    return links;
}

// Needs no element index, so it also answers for a page that has no compiled form. Clipping is
// done in scaled units, and then position and size are both brought back to window units.
std::vector<ModelRect> BrowserApp::VisibleModels() {
    const std::optional<PageFrameView> f = ReadPageFrame();
    if (!f) return {};
    const std::vector<UiElementBox> boxes = ListUiElements(true);
    std::vector<UiElementRect> rects;
    rects.reserve(boxes.size());
    for (const UiElementBox& b : boxes) rects.push_back(UiElementRect{b.name, b.x, b.y, b.width, b.height});
    std::vector<ModelRect> models = VisibleModelRects(rects, ClipRect{f->x, f->y, f->width, f->height});
    // A scale that is unset or not positive counts as 1, which keeps the divisions below from
    // dividing by zero.
    const float scale = applied_.geometry_set && applied_.geometry.scale > 0 ? applied_.geometry.scale : 1.0f;
    for (ModelRect& m : models) {
        m.x /= scale;
        m.y /= scale;
        m.width /= scale;
        m.height /= scale;
    }
    return models;
}

}  // namespace Oskeldar::Brevanta::Browser
