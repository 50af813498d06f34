// The page and chrome documents the application hands the engine each frame, the notice,
// the load timings line and the memory report; see BrowserApp.h.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "App/BrowserApp.h"
#include "App/MemoryReport.h"
#include "Core/BootTimeline.h"
#include "Core/Breadcrumbs.h"
#include "Core/Crash/CrashHandler.h"
#include "Core/ProcessInfo.h"
#include "Core/ProgramLine.h"
#include "Host/AsciiText.h"
#include "Host/Redraw.h"
#include "Engine/EngineHost.h"
#include "Loading/Tool/SnapshotCompile.h"
#include "Shell/Chrome/ChromeDocument.h"
#include "Shell/Chrome/ChromeTextMeasure.h"
#include "Shell/Engine/BrowserBoot.h"
#include "Shell/Engine/EngineWork.h"
#include "Shell/Fields/AddressFields.h"
#include "Shell/Queries/UiQueries.h"
#include "Shell/Script/FrameChecks.h"
#include "Ui/DocRows/UiDocRows.h"
#include "Ui/Input/UiInputRows.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/TextInput/UiTextInputState.h"
#include "Ui/TextStore/UiTextStore.h"

namespace Oskeldar::Brevanta::Browser {

namespace {

constexpr const char* kDocumentsProgram = "brevanta-browser";

// A document's layout notices are details of the run, not the user's business: on the
// console with --verbose, else in the engine log.
void TellUiDocWarnings(const Quorvane::Ui::UiDocApplyResult& result) {
    std::ostringstream lines;
    PrintUiDocWarnings(result, "", lines);
    std::string line;
    for (std::istringstream in(lines.str()); std::getline(in, line);) Core::ProgramDetail(line.substr(2));
}

// Four seconds on the steady clock, counted from the latest notice.
constexpr std::int64_t kNoticeMicroseconds = 4'000'000;
// Counted in calls of ApplyPendingScroll that found no laid-out page, not in time.
constexpr std::uint32_t kScrollRetries = 120;

// Filling frames compare by their top alone; others by every placement value.
bool SameGeometry(const PageFrameGeometry& a, const PageFrameGeometry& b) {
    // A frame that fills but also sets scale_height goes through the full comparison below. For a
    // plain filling frame a window made narrower still counts as the same geometry, so the page
    // document is not submitted again for it.
    if (a.fill && b.fill && !a.scale_height && !b.scale_height) return a.top == b.top;
    return a.fill == b.fill && a.scale == b.scale && a.refw == b.refw && a.refh == b.refh && a.left == b.left &&
           a.top == b.top && a.width == b.width && a.height == b.height;
}

// What the page's text fields hold, by element name.
struct FieldText {
    std::string name, text;
    std::uint32_t caret = 0, anchor = 0;
};
// Fields are noted by name because a new document may give its elements other entities. Fields of
// other documents, such as the chrome's address field, are left out, and so are fields without a
// name, as they could not be found again.
std::vector<FieldText> PageFieldTexts(std::uint64_t document) {
    std::vector<FieldText> out;
    if (document == 0) return out;
    for (const Quorvane::Ui::UiTextInputRecord& r : Quorvane::Ui::UiTextInputState::Records()) {
        std::uint64_t canvas = 0;
        if (!Quorvane::Ui::UiElements::CanvasOf(r.entity, canvas) || canvas != document) continue;
        std::string name = LookupEntityName(r.entity);
        if (!name.empty()) out.push_back({std::move(name), r.text, r.caret, r.anchor});
    }
    return out;
}
// A field that the new document no longer has, or whose text the engine does not take, is passed
// over. The text goes in before the selection, because caret and anchor are positions within that
// text.
void RestoreFieldTexts(const std::vector<FieldText>& fields) {
    for (const FieldText& f : fields) {
        const std::uint64_t entity = LookupEntity(f.name);
        if (entity == 0 || !Quorvane::Ui::UiTextInputState::SetText(entity, f.text)) continue;
        Quorvane::Ui::UiTextInputState::SetSelection(entity, f.caret, f.anchor);
    }
}

// The second argument works as a switch: 12.34 prints as "12 ms" with 0 and as "12.3 ms" with any
// other value.
std::string Milliseconds(double ms, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, decimals ? "%.1f ms" : "%.0f ms", ms);
    return buffer;
}


}  // namespace

// Replaces a notice that is still showing and starts its time again. Nothing clears the text here:
// RebuildChrome stops showing it once the expiry has passed.
void BrowserApp::ShowNotice(std::string_view text) {
    Core::ProgramLine(text);
    notice_ = std::string(text);
    notice_expiry_us_ = SteadyMicroseconds() + kNoticeMicroseconds;
    ++chrome_revision_;
}

void BrowserApp::ReportMemory(std::string_view label) {
    if (!arguments_.memory) return;
    std::cerr << FormatMemoryReport(label, QueryProcessMemoryStats(), ArenaCategoryTotals(),
                                    PageMemoryTotals(tabs_.Tabs()), ReadUiMemoryCounters());
}

// Brings the engine's document in line with the current tab, and returns early when the applied
// page and geometry already match. Otherwise it frames the page text, submits it, and records in
// applied_ what is shown, so that the next call can compare.
void BrowserApp::ApplyPageDocument() {
    const Tab* tab = tabs_.CurrentTab();
    if (!tab) return;
    if (!tab->page) {
        ApplyBlankPage(*tab);
        return;
    }
    const std::shared_ptr<const LoadedPage>& page = tab->page;
    // The header is parsed once per page and kept, because the geometry below is worked out on
    // each call.
    if (header_page_ != page) {
        canvas_header_ = ParsePageCanvasHeader(PageUidocText(*page));
        header_page_ = page;
    }
    const PageFrameGeometry geometry = ComputePageFrameGeometry(Extent(), Device(), canvas_header_);
    // Tab, result count and page must all match. The count makes a result that arrives again count
    // as new, even when it brings the same page object.
    const bool same_page = applied_.set && applied_.tab == tab->id &&
                           applied_.results_applied == tab->results_applied && applied_.identity == page.get();
    float scroll_y = 0;
    if (same_page) {
        // Requests are compared by their count, not by their target, so asking twice for the same
        // place scrolls twice, even if the user moved away in between.
        if (tab->scroll_requests != applied_.scroll_requests) {
            pending_scroll_ = tab->scroll_request;
            scroll_retries_ = 0;
            applied_.scroll_requests = tab->scroll_requests;
        }
        // This return comes after the scroll request was taken, so a jump within the shown page
        // needs no new document.
        if (applied_.geometry_set && SameGeometry(geometry, applied_.geometry)) return;
        // The same page in a new geometry is framed at the current offset, so a resize does not
        // throw the reader back to the top.
        scroll_y = page_scroll_y_;
        text_window_.page = nullptr;  // a new width: every block is measured again
    } else {
        applied_.scroll_requests = tab->scroll_requests;
        if (tab->scroll_request.kind != ScrollKind::None) {
            pending_scroll_ = tab->scroll_request;
        } else {
            // A target left over from the page before must not move this one.
            pending_scroll_.reset();
        }
        scroll_retries_ = 0;
        // A plain offset is known before layout, so the document is framed there at once.
        // Fractions and anchors depend on the laid-out page and are left to ApplyPendingScroll.
        if (tab->scroll_request.kind == ScrollKind::Offset) scroll_y = tab->scroll_request.value;
    }
    // A finished load names each image that came to nothing, once, with the fetch's reason.
    if (!same_page && tab->Idle() && tab->load_kind != LoadKind::LayOutAgain && images_reported_.lock() != page) {
        images_reported_ = page;
        for (const std::string& failure : ImageFailures(*page))
            Core::ProgramLine("image " + failure + ", so it draws as a broken image");
        // A newly finished page drops the refresh of the page before it, whether or not it asks
        // for one itself.
        due_refresh_.reset();
        // A refresh to the page itself at once would load it again without end.
        if (page->refresh && !(page->refresh->seconds == 0 && page->refresh->url == page->url))
            due_refresh_ = DueRefresh{tab->id, page, SteadyMicroseconds() + std::int64_t(page->refresh->seconds) * 1'000'000};
    }
    const ShownPage shown = tabs_.ShownPageOf(*tab);
    bool same_text = false;
    if (!same_page && applied_.page) {
        // Comparing the pointers first spares the comparison of two long texts when the page
        // object is the same.
        same_text = applied_.page == page || PageUidocText(*applied_.page) == PageUidocText(*page);
        // The same text in the same geometry would give the document the engine already holds, so
        // nothing is submitted and just the records move on to the new page object.
        if (same_text && applied_.geometry_set && SameGeometry(geometry, applied_.geometry)) {
            RecordUnchanged(*tab, geometry);
            return;
        }
    }
    if (!same_page) {
        // Starts the clock that ReportLoadTimings reads. A mere change of geometry does not start
        // it, so a resize prints no load line.
        first_frame_.applied_us = SteadyMicroseconds();
        first_frame_.pending = true;
        first_frame_.unchanged = false;
    }
    Crash::Breadcrumbs::Global().Add(Crash::BreadcrumbKind::PageApplied, page->viewport.width, page->viewport.height, {});
    first_frame_.frames = 0;
    // The new document has to have its models looked at again by ShowModelFallbacks.
    applied_.models_examined = nullptr;
    // Events are pumped before the clock starts and again after it is read, so their time is not
    // counted in apply_ms.
    Quorvane::EngineHost::PumpEvents();
    const std::int64_t start = SteadyMicroseconds();
    // The document is replaced just when it is another shown page with another text. Otherwise the
    // engine updates the one it has.
    const bool replace = !(applied_.set && applied_.shown == shown) && !same_text;
    std::uint32_t dropped = 0;
    // A page past the translator's budget is shown up to it, and says so once.
    const std::uint32_t past = page->compiled ? page->compiled->translation.elementsNotDrawn : 0;
    const std::string framed = FramePageDocument(PageTextToFrame(*page, scroll_y, geometry.height), geometry, scroll_y, dropped);
    // The same document laid out again keeps what the user typed into its fields.
    const bool same_document =
        applied_.set && applied_.tab == tab->id && (same_page || tab->load_kind == LoadKind::LayOutAgain);
    // This must be read before the submit, since afterwards the old fields may be gone. The text
    // is put back only if the engine took the document.
    const std::vector<FieldText> typed = same_document ? PageFieldTexts(page_root_.Document()) : std::vector<FieldText>{};
    const Quorvane::Ui::UiDocApplyResult result = SubmitUiDocument(framed, replace ? 1 : 0);
    if (result.ok) RestoreFieldTexts(typed);
    applied_.shown = shown;
    applied_.page = page;
    first_frame_.apply_ms = static_cast<double>(SteadyMicroseconds() - start) / 1000.0;
    Quorvane::EngineHost::PumpEvents();
    ++documents_applied_;
    ++page_applications_;
    page_root_.MarkDirty();
    TellUiDocWarnings(result);
    // What a page does not draw is said once a page: a page brought up to date in place (a
    // new layout, its final form after an early one) says it only when its earlier forms
    // had nothing to say, as an early form shown before the rest of the page came has not.
    if (!same_page && replace) applied_.limits_told = false;
    if (!result.ok) {
        // At most one of these notices appears per apply. A refusal goes first, then the element
        // limit, then the nesting depth, and the two limits share one flag, so a page that exceeds
        // both reports just the first.
        ShowNotice("Quorvane refused this page at line " + std::to_string(result.line) + ": " + result.message);
    } else if (!same_page && !applied_.limits_told && past != 0) {
        ShowNotice(std::to_string(past) + " elements past the first 65,535 are not drawn");
        applied_.limits_told = true;
    } else if (!same_page && !applied_.limits_told && dropped != 0) {
        ShowNotice(std::to_string(dropped) + " elements nested deeper than 64 levels are not drawn");
        applied_.limits_told = true;
    }
    // Recorded for a refused page as well: otherwise the next call would submit the same text and
    // show the same notice again.
    applied_.set = true;
    applied_.tab = tab->id;
    applied_.results_applied = tab->results_applied;
    applied_.identity = page.get();
    applied_.geometry = geometry;
    applied_.geometry_set = true;
}

// Does the bookkeeping of a full apply without submitting anything, for a page whose text and
// geometry match the document in place. The fields set here must keep in step with the ones
// ApplyPageDocument sets.
void BrowserApp::RecordUnchanged(const Tab& tab, const PageFrameGeometry& geometry) {
    // The engine's document keeps its scroll position, but a newly loaded page starts at the top.
    // Without a target of its own it is therefore given offset 0.
    if (!pending_scroll_) pending_scroll_ = ScrollRequest{ScrollKind::Offset, 0, {}};
    scroll_retries_ = 0;
    first_frame_.applied_us = SteadyMicroseconds();
    first_frame_.pending = true;
    first_frame_.unchanged = true;
    first_frame_.frames = 0;
    first_frame_.apply_ms = 0;
    // The counters rise although the document stayed, so hover, cursor and picker, whose keys hold
    // them, work out their state again for the new page object.
    ++documents_applied_;
    ++page_applications_;
    applied_.set = true;
    applied_.tab = tab.id;
    applied_.results_applied = tab.results_applied;
    applied_.identity = tab.page.get();
    applied_.page = tab.page;
    applied_.shown = tabs_.ShownPageOf(tab);
    applied_.geometry = geometry;
    applied_.geometry_set = true;
}

// A set record without a page stands for the blank page, which is how the early return recognises
// it. Tab and geometry must match too.
void BrowserApp::ApplyBlankPage(const Tab& tab) {
    const PageFrameGeometry geometry = ComputePageFrameGeometry(Extent(), Device(), blank_header_);
    if (applied_.set && applied_.tab == tab.id && !applied_.page && applied_.geometry_set &&
        SameGeometry(geometry, applied_.geometry))
        return;
    const ShownPage shown = tabs_.ShownPageOf(tab);
    const bool replace = !(applied_.set && applied_.shown == shown);
    const Quorvane::Ui::UiDocApplyResult result =
        SubmitUiDocument(FramePageDocument(kBlankPageDocument, geometry), replace ? 1 : 0);
    applied_.shown = shown;
    applied_.page.reset();
    ++chrome_revision_;
    ++page_applications_;
    page_root_.MarkDirty();
    TellUiDocWarnings(result);
    if (!result.ok)
        std::cerr << kDocumentsProgram << ": Quorvane refused the blank page at line " << result.line << ": " << result.message
                  << "\n";
    // The blank page has no use for a scroll target, and one kept here could move the next page.
    pending_scroll_.reset();
    applied_.set = true;
    applied_.tab = tab.id;
    applied_.results_applied = tab.results_applied;
    applied_.identity = nullptr;
    applied_.geometry = geometry;
    applied_.geometry_set = true;
}

// Works in two stages: an unchanged key skips everything, and an unchanged text skips the submit.
// It returns true when the text is new. chrome_dirty_ stays set until ApplyChromeDocument submits,
// so a rebuild asked for elsewhere is not lost.
bool BrowserApp::RebuildChrome() {
    const Tab* tab = tabs_.CurrentTab();
    const bool loading = tab && !tab->Idle() && tab->load_kind != LoadKind::LayOutAgain;
    float progress = 0;
    // A page laid out again for a new size is no load: no progress bar comes and goes.
    if (loading) {
        // The bar moves in fixed steps by load stage and does not measure bytes. Other stages
        // leave it at 0.
        switch (loader_.State(tab->request_id)) {
            case LoadStage::Queued: progress = 0.15f; break;
            case LoadStage::Fetching: progress = 0.4f; break;
            case LoadStage::Compiling: progress = 0.8f; break;
            default: break;
        }
    }
    const AddressFieldState address = address_->State();
    // Part of the key below, so a notice disappears when its time is up even though nothing raises
    // the chrome revision at that moment.
    const bool notice_shown = !notice_.empty() && SteadyMicroseconds() < notice_expiry_us_;
    ChromeKey key;
    key.tab_revision = tabs_.Revision();
    key.chrome_revision = chrome_revision_;
    key.progress = progress;
    key.width = logical_.width;
    key.height = logical_.height;
    key.scaled = logical_.scaled;
    key.menu = open_menu_;
    key.picker = picker_active_;
    key.device_mode = device_mode_;
    key.device_preset = device_preset_;
    key.fullscreen = window_ && window_->Fullscreen();
    key.notice_shown = notice_shown;
    // Text widths depend on the state of these faces, so a change in it must lay the chrome out
    // again, even if nothing else in the key changed.
    key.text_face = SystemFaceMeasureState(kChromeFont);
    key.log_face = SystemFaceMeasureState(kChromeLogFont);
    // With the engine's address field, text and caret stay out of the key, so typing does not
    // rebuild the chrome at each character.
    if (!engine_address_) {
        key.address = std::string(address.text);
        key.caret = address.caret;
        key.anchor = address.anchor;
    }
    if (chrome_key_ && *chrome_key_ == key) return false;
    chrome_key_ = key;

    ChromeModel model;
    model.width = logical_.width;
    model.height = logical_.height;
    model.scaled = logical_.scaled;
    for (const Tab& t : tabs_.Tabs()) {
        const std::string_view label = tabs_.TabLabel(t);
        model.tabs.push_back(ChromeTabEntry{label.empty() ? std::string("New tab") : std::string(label),
                                            static_cast<std::uint8_t>(!t.Idle() && t.load_kind != LoadKind::LayOutAgain)});
    }
    model.current_tab = static_cast<std::uint32_t>(tabs_.CurrentIndex());
    model.can_go_back = tabs_.CanGoBack();
    model.can_go_forward = tabs_.CanGoForward();
    model.loading = loading;
    model.progress = progress;
    model.address = address;
    model.engine_address = engine_address_ != nullptr;
    model.picker = picker_active_;
    model.device_mode = device_mode_;
    model.device_preset = device_preset_;
    model.fullscreen = key.fullscreen;
    model.menu = static_cast<MenuState>(open_menu_);
    // A live notice hides the address of a hovered link, which comes back when the notice runs
    // out.
    model.status = notice_shown ? notice_ : status_text_;
    model.hovered = hovered_chrome_;
    model.pick_box = pick_box_;
    model.link_hover = link_hover_;
    model.link_hover_shown = link_hover_shown_;
    model.log = picker_log_;
    model.measure = SystemFaceTextWidth();
    std::vector<ChromeItem> items = LayOutChrome(model);
    // The document is written from the items before they are moved away on the next line.
    std::string text = WriteChromeDocument(model, items);
    // Set before the text is compared, so hit tests use the items of this layout even when the
    // document does not change.
    chrome_elements_.SetItems(std::move(items));
    if (text == chrome_text_) return false;
    chrome_text_ = std::move(text);
    chrome_dirty_ = true;
    return true;
}

void BrowserApp::ApplyChromeDocument() {
    RebuildChrome();
    if (!chrome_dirty_) return;
    // Cleared before the submit, so chrome that the engine refuses is not sent again until its
    // text changes.
    chrome_dirty_ = false;
    timeline_.Begin(kBootChromeApplied);
    const Quorvane::Ui::UiDocApplyResult result = SubmitUiDocument(chrome_text_, 0);
    timeline_.End(kBootChromeApplied);
    ++documents_applied_;
    TellUiDocWarnings(result);
    if (!result.ok)
        std::cerr << kDocumentsProgram << ": Quorvane refused the chrome at line " << result.line << ": " << result.message
                  << "\n";
    // Items are tied to engine entities, which a new document may change. They are looked up again
    // after the submit, and so is the element of the engine's address field.
    chrome_elements_.RefreshEntities();
    if (engine_address_) engine_address_->FindElement();
}

// Holds a scroll target until the page has been laid out, which shows in a content height and a
// frame height above zero. Before that there is no range to clamp to.
void BrowserApp::ApplyPendingScroll() {
    if (!pending_scroll_) return;
    const std::uint64_t root = page_root_.PageFrame();
    Quorvane::Ui::UiStore::UiScrollState scroll;
    Quorvane::Ui::UiStore::UiDocumentRect rect;
    if (root && Quorvane::Ui::UiStore::GetElementScroll(root, scroll) &&
        Quorvane::Ui::UiStore::GetElementDocumentRect(root, rect) && scroll.extentY > 0 && rect.height > 0) {
        // The target is taken out before it is followed, so one set while following it would not
        // be wiped.
        const ScrollRequest target = std::move(*pending_scroll_);
        pending_scroll_.reset();
        if (target.kind == ScrollKind::Anchor) {
            ScrollToFragment(target.anchor);
            return;
        }
        const float most = std::max(0.0f, scroll.extentY - rect.height);
        // A fraction is taken of the scroll range, not of the content height: 0.5 of a page 3000
        // high in a frame of 800 is 0.5 * 2200 = 1100.
        float y = target.kind == ScrollKind::Fraction ? target.value * most : target.value;
        y = std::clamp(y, 0.0f, most);
        const float xy[2] = {scroll.x, y};
        Quorvane::Ui::UiStore::SetElementScroll(root, xy);
        return;
    }
    // A page that never lays out does not keep its target forever.
    if (++scroll_retries_ > kScrollRetries) pending_scroll_.reset();
}

// Needs a laid-out page frame and does nothing without one. An unknown fragment leaves the page
// where it is and says so in a notice.
void BrowserApp::ScrollToFragment(std::string_view fragment) {
    const std::uint64_t root = page_root_.PageFrame();
    Quorvane::Ui::UiStore::UiScrollState scroll;
    Quorvane::Ui::UiStore::UiDocumentRect rect;
    const bool known = root && Quorvane::Ui::UiStore::GetElementScroll(root, scroll) &&
                       Quorvane::Ui::UiStore::GetElementDocumentRect(root, rect);
    if (!known) return;
    const float most = std::max(0.0f, scroll.extentY - rect.height);
    float y = 0;
    // A page from the store has no document to look in: it is compiled again, for this fragment.
    if (applied_.page && !applied_.page->compiled && applied_.page->stored && !fragment.empty() &&
        tabs_.LayOutCurrentAgain(ScrollRequest{ScrollKind::Anchor, 0, std::string(fragment)}))
        return;
    const std::optional<std::uint64_t> entity = FragmentEntity(fragment);
    if (!entity) {
        ShowNotice("#" + std::string(fragment) + " names nothing on this page");
        return;
    }
    // Entity 0 stands for the top of the page and leaves y at 0.
    if (*entity != 0) {
        Quorvane::Ui::UiStore::UiDocumentRect target;
        if (!Quorvane::Ui::UiStore::GetElementDocumentRect(*entity, target)) {
            ShowNotice("#" + std::string(fragment) + " names nothing on this page");
            return;
        }
        // The offset is the distance from the frame's top: a target at 1500 in a frame at 90 gives
        // 1410. The clamp below stops a target near the end at the last full view.
        y = target.y - rect.y;
    }
    y = std::clamp(y, 0.0f, most);
    const float xy[2] = {scroll.x, y};
    Quorvane::Ui::UiStore::SetElementScroll(root, xy);
}

// True when the tab's finished page is the one applied and neither a resize nor a chrome document
// is still waiting. A load that has ended but has not been applied yet is not settled.
bool BrowserApp::PageSettled() const {
    const Tab* tab = tabs_.CurrentTab();
    return tab && tab->page && tab->Idle() && applied_.set && applied_.identity == tab->page.get() &&
           !resize_.Pending() && !chrome_dirty_;
}

bool BrowserApp::PageHasUncheckedModels() const {
    const Tab* tab = tabs_.CurrentTab();
    const LoadedPage* page = applied_.page.get();
    // The applied page must still be the tab's current one, and it counts as checked once
    // models_examined points to it.
    if (!applied_.set || !page || !tab || tab->page.get() != page || page == applied_.models_examined) return false;
    if (page->compiled) return page->compiled->page.models.Size() != 0;
    if (page->stored)
        for (const Tool::StoredInput& in : page->stored->inputs)
            if (in.kind == Tool::ResourceKind::Model) return true;
    return false;
}

// Lists model addresses in the order they are found, without repeats: first those noted on the
// page, then those from its compiled rows or, failing that, from its stored inputs.
std::vector<std::string> BrowserApp::ModelFilesShownAsFallback() const {
    const LoadedPage* page = applied_.page.get();
    if (!page) return {};
    std::vector<std::string> out;
    auto add = [&](std::string_view address) {
        if (std::find(out.begin(), out.end(), address) == out.end()) out.emplace_back(address);
    };
    for (const std::string& address : page->model_urls) add(address);
    if (page->compiled) {
        const Compile::ModelRows& rows = page->compiled->page.models;
        for (std::size_t m = 0; m < rows.Size(); ++m) {
            if (rows.state[m] != 0) continue;
            // Attempts of all models share one list, and each model owns a run of it. A first
            // attempt of 4 with 3 attempts covers entries 4, 5 and 6, and the size test in the
            // loop stops a run at the end of the list.
            const std::size_t first = rows.firstAttempt[m], end = first + rows.attempts[m];
            for (std::size_t k = first; k < end && k < rows.attemptReason.size(); ++k)
                if (rows.attemptReason[k] == 2 || rows.attemptReason[k] == 3) add(rows.attemptUrl[k]);
        }
    } else if (page->stored) {
        for (const Tool::StoredInput& in : page->stored->inputs)
            if (in.kind == Tool::ResourceKind::Model && !in.found) add(in.address);
    }
    return out;
}

// Looks for models that failed to load once the engine is quiet, and asks the tab to show their
// fallback content.
void BrowserApp::ShowModelFallbacks() {
    if (PendingUiWork() != 0) {
        // Work that starts again may bring further failures, so the page is looked at once more
        // after it ends.
        applied_.models_examined = nullptr;
        return;
    }
    // The frame count goes back to 0 when a page is applied and is raised by ReportLoadTimings, so
    // the engine gets a few frames to start on the models before it is asked about them.
    if (!PageHasUncheckedModels() || first_frame_.frames < 4) return;
    const std::vector<std::string> failed = ModelLoadReport().failures;
    // Marked before the failures are judged, so a page without any is not examined again on each
    // quiet frame.
    applied_.models_examined = applied_.page.get();
    if (failed.empty() || !tabs_.ShowModelFallbacks(failed)) return;
    std::cerr << std::string(kDocumentsProgram) + ": " + std::to_string(failed.size()) +
                     " model file(s) did not load: showing their fallback content\n";
}

// The engine's totals keep running, so the work of one load is the difference between two
// readings. Two full solves and six incremental ones come out as 75 % incremental, and no solves
// at all as 0 instead of a division by zero.
std::string DescribeLayoutSolves(const Quorvane::Ui::UiLayoutSystem::SolveTotals& now,
                                 const Quorvane::Ui::UiLayoutSystem::SolveTotals& since) {
    // The order must match the indices of rebuiltBy, because the loop below pairs them by
    // position.
    static constexpr const char* kBy[8] = {"the hierarchy", "the elements", "the texts", "the flex rows",
                                           "the box rows", "the text store", "the grid tracks", "a first build"};
    const std::uint64_t full = now.fullSolves - since.fullSolves;
    const std::uint64_t incremental = now.incrementalSolves - since.incrementalSolves;
    std::string why;
    auto add = [&why](std::uint64_t n, const std::string& what) {
        if (n == 0) return;
        why += (why.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    for (int k = 0; k < 8; ++k) add(now.rebuiltBy[k] - since.rebuiltBy[k], std::string("rebuilt by ") + kBy[k]);
    add(now.marked - since.marked, "marked whole");
    add(now.fellBack - since.fellBack, "fell back");
    add(now.remeasured - since.remeasured, "remeasured");
    const std::uint64_t all = full + incremental;
    return std::to_string(full) + " full" + (why.empty() ? "" : " (" + why + ")") + ", " + std::to_string(incremental) +
           " incremental, " + FormatOneDecimal(all == 0 ? 0.0 : 100.0 * double(incremental) / double(all)) +
           " % incremental";
}

void BrowserApp::ReportLoadTimings() {
    // Counted before the early returns, because ShowModelFallbacks needs the number even when no
    // load line is due.
    ++first_frame_.frames;
    const Tab* tab = tabs_.CurrentTab();
    if (!first_frame_.pending || !tab || !tab->page) return;
    // In a window the page counts as drawn in the first frame the shown window holds (a
    // frame before the show is never seen); a picture run's window is shown only after
    // the page settled.
    if (window_ && show_allowed_ && !presented_shown_) return;
    // From here on the page is reported, so later frames of it print no second load line.
    first_frame_.pending = false;
    const double first = static_cast<double>(SteadyMicroseconds() - first_frame_.applied_us) / 1000.0;
    Crash::EnsureTopLevelFilter();
    const LoadedPage& page = *tab->page;
    const LoadTimings& t = tab->timings;
    std::string line = page.url + " at " + std::to_string(page.viewport.width) + "x" +
                       std::to_string(page.viewport.height) + (page.viewport.mobile ? " (phone)" : "") +
                       ": fetch " + Milliseconds(double(t.fetch_us) / 1000.0, 0) + ", compile " +
                       Milliseconds(double(t.compile_us) / 1000.0, 0) + ", first frame " + Milliseconds(first, 0) +
                       ", wrote " + std::to_string(t.bytes_written) + " B";
    // One write for all the lines: the engine's log shares standard error from its own threads.
    const std::string prefix = std::string(kDocumentsProgram) + ": ";
    std::string out = prefix + line + "\n";
    last_load_line_ = std::move(line);
    ++loads_reported_;
    // This is a copy, since the stored totals are overwritten on the next line. That happens
    // without the timings option too, so the numbers always run from one load line to the next.
    const Quorvane::Ui::UiLayoutSystem::SolveTotals solves_before = solves_at_load_line_;
    solves_at_load_line_ = Quorvane::Ui::UiLayoutSystem::Totals();
    if (arguments_.timings) {
        // The first frame is timed from before the apply, so the apply is taken off: 48 ms with an
        // apply of 30 ms leaves 18 ms. The floor of 0 keeps a negative time out of the line.
        const double after = std::max(0.0, first - first_frame_.apply_ms);
        out += prefix + "the first frame of " + page.url + ": apply " + Milliseconds(first_frame_.apply_ms, 0) +
               ", then " + Milliseconds(after, 0) + "\n";
        // The fetch is the network's part; the compiles that found the sheets and images
        // while it ran are the compile's.
        const std::string discovery =
            t.discovery_compiles == 0
                ? std::string()
                : " (" + std::to_string(t.discovery_compiles) +
                      (t.discovery_compiles == 1 ? " compile" : " compiles") + " finding the sheets and images " +
                      Milliseconds(double(t.discovery_us) / 1000.0, 1) + ")";
        out += prefix + "the load of " + page.url + ": fetch " + Milliseconds(double(t.fetch_us) / 1000.0, 1) +
               ", compile " + Milliseconds(double(t.compile_us) / 1000.0, 1) + discovery + ", apply " +
               Milliseconds(first_frame_.apply_ms, 1) + ", frame " + Milliseconds(after, 1) + ", drawn " +
               Milliseconds(double(timeline_.Now()) / 1000.0, 1) + " after the process started\n";
        const Quorvane::Ui::UiLayoutSystem::SolveTotals& solves = Quorvane::Ui::UiLayoutSystem::Totals();
        out += prefix + "the layout solves of " + page.url + " by its first frame: " +
               DescribeLayoutSolves(solves, solves_before) + "\n";
        if (t.unchanged) out += prefix + page.url + " came back unchanged: the page shown was kept\n";
        if (t.from_store)
            out += prefix + page.url + " was applied from its stored compiled page: read " +
                   Milliseconds(double(t.store_read_us) / 1000.0, 1) + ", inputs asked again in " +
                   Milliseconds(double(t.inputs_asked_us) / 1000.0, 1) + ", " + std::to_string(t.inputs_held) +
                   " of " + std::to_string(t.inputs_total) + " still held by the cache\n";
    }
    std::cerr << out << std::flush;
    ReportMemory("the first frame of " + page.url);
    // Arms ReleaseIdleMemory, which acts once the engine has no work left.
    memory_release_label_ = page.url;
}

void BrowserApp::ReportShownFrame() {
    if (!frame_lines_) return;
    const std::uint64_t drawn = Quorvane::DrawnFrameCount();
    // Without a newly drawn frame there is nothing to report, however often this is called.
    if (drawn == frame_line_drawn_) return;
    frame_line_drawn_ = drawn;
    static constexpr const char* kMenus[] = {"closed", "main", "device"};
    // Glyphs drawn as boxes, on a line of their own when their number changes.
    const std::uint32_t boxes = Quorvane::Ui::UiTextStore::MissingGlyphCount();
    if (boxes != frame_line_boxes_) {
        frame_line_boxes_ = boxes;
        std::cerr << (std::string(kDocumentsProgram) + ": frame " + std::to_string(drawn) + " glyphs drawn as boxes: " +
                      std::to_string(boxes) + "\n")
                  << std::flush;
    }
    // The text the frame's entries were laid out for, on a line of its own when it changes.
    std::uint64_t laid_out = 0;
    const std::uint32_t entries = Quorvane::Ui::UiTextStore::Count();
    // Adds up the source bytes of the entries whose layout is valid. Empty slots and entries still
    // waiting for a layout add nothing.
    for (std::uint32_t i = 0; i < entries; ++i)
        if (const Quorvane::Ui::UiTextEntry* entry = Quorvane::Ui::UiTextStore::EntryAt(i); entry && entry->layoutValid)
            laid_out += entry->source.size();
    if (laid_out != frame_line_laid_out_) {
        frame_line_laid_out_ = laid_out;
        std::cerr << (std::string(kDocumentsProgram) + ": frame " + std::to_string(drawn) + " text laid out: " +
                      std::to_string(laid_out) + " bytes\n")
                  << std::flush;
    }
    std::string line = (applied_.page ? applied_.page->url : std::string("no page")) + ", scroll " +
                       FormatOneDecimal(page_scroll_y_) + " px, picker " + (picker_active_ ? "on" : "off") + ", menu " +
                       (open_menu_ < 3 ? kMenus[open_menu_] : "?");
    // The frame number is added after this comparison. If it were part of the line, each frame
    // would look new and be printed.
    if (line == frame_line_) return;
    frame_line_ = line;
    std::cerr << (std::string(kDocumentsProgram) + ": frame " + std::to_string(drawn) + " shown: " + line + "\n") << std::flush;
}

// Follows the refresh that ApplyPageDocument noted, once its time has come.
void BrowserApp::FollowDueRefresh() {
    if (!due_refresh_ || SteadyMicroseconds() < due_refresh_->due_us) return;
    // Copied and cleared before the checks, so a refresh is tried once and is dropped for good if
    // the user has moved on.
    const DueRefresh due = *due_refresh_;
    due_refresh_.reset();
    const Tab* tab = tabs_.CurrentTab();
    // The page is held weakly, so a waiting refresh does not keep it in memory. A page that is
    // gone gives null and ends the refresh below.
    const std::shared_ptr<const LoadedPage> page = due.page.lock();
    // Moved on meanwhile (another tab, another page, a load of the user's): nothing to do.
    if (!tab || tab->id != due.tab || !page || tab->page != page || !tab->Idle() || !page->refresh) return;
    tabs_.FollowRefresh(tab->id, page->refresh->url, page->refresh->seconds == 0);
}

}  // namespace Oskeldar::Brevanta::Browser
