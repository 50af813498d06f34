// A long text preview in the window: the blocks of lines near the view carry their text,
// the others are boxes of their measured or estimated height; see Shell/Frame/TextWindow.h.
#include <algorithm>
#include <cmath>

#include "App/BrowserApp.h"
#include "Engine/EngineHost.h"
#include "Shell/Engine/BrowserBoot.h"
#include "Ui/DocApply/UiDocApply.h"
#include "Ui/DocRows/UiDocRows.h"
#include "Ui/NodeRows/UiNodeRows.h"

namespace Oskeldar::Brevanta::Browser {

namespace {

// A row and a character of a monospace face at 1 px, until a laid-out block says better.
constexpr float kRowEm = 1.17f, kAdvanceEm = 0.602f;
// Text is carried a view above and two below the view, and carried again before the view
// comes within a quarter view of the carried blocks' ends.
constexpr float kCarriedAbove = 1.0f, kCarriedBelow = 2.0f, kSlack = 0.25f;

namespace Store = Quorvane::Ui::UiStore;

}  // namespace

std::string_view BrowserApp::PageTextToFrame(const LoadedPage& page, float scroll_y, float view_height) {
    TextWindowState& w = text_window_;
    if (w.page != &page) {
        w = TextWindowState{};
        w.page = &page;
        w.preview = FindTextPreview(PageUidocText(page));
        if (w.preview) {
            w.heights.assign(w.preview->blocks.size(), 0.0f);
            w.measured.assign(w.preview->blocks.size(), 0);
        }
    }
    if (!w.preview) return PageUidocText(page);
    const float size = w.preview->font_size;
    if (w.width <= 0) w.width = std::max(1.0f, static_cast<float>(page.viewport.width) - 16.0f);
    const float row = w.measured_rows > 0 ? static_cast<float>(w.measured_px / w.measured_rows) : kRowEm * size;
    w.row = row;
    for (std::size_t i = 0; i < w.heights.size(); ++i)
        if (!w.measured[i]) w.heights[i] = EstimatedBlockHeight(w.preview->blocks[i], row, kAdvanceEm * size, w.width);
    const float view = std::max(view_height, 1.0f);
    const float y = scroll_y - w.top;
    w.carried = BlocksMeeting(w.heights, y - kCarriedAbove * view, y + (1 + kCarriedBelow) * view);
    w.text = WindowedText(PageUidocText(page), *w.preview, w.carried, w.heights);
    w.applied_frame = frames_run_;
    w.stale = false;
    return w.text;
}

void BrowserApp::MeasureTextWindow() {
    TextWindowState& w = text_window_;
    if (!w.preview || !applied_.page || applied_.page.get() != w.page || frames_run_ <= w.applied_frame) return;
    const std::uint64_t root = page_root_.PageFrame();
    Store::UiScrollState scroll;
    Store::UiDocumentRect frame;
    if (!root || !Store::GetElementScroll(root, scroll) || !Store::GetElementDocumentRect(root, frame)) return;
    const float size = w.preview->font_size;
    // Carried blocks are measured each frame (their text may still be settling); a block
    // keeps the height it last had when it is emptied.
    bool resized = false;
    const std::vector<float> before = w.heights;
    for (std::size_t i = w.carried.first; i < w.carried.last; ++i) {
        Store::UiDocumentRect box;
        const std::uint64_t entity = LookupEntity(w.preview->blocks[i].name);
        if (!entity || !Store::GetElementDocumentRect(entity, box) || box.height <= 0) continue;
        if (box.width > 0 && std::abs(box.width - w.width) > 0.5f) {
            w.width = box.width;
            std::fill(w.measured.begin(), w.measured.end(), 0);
            resized = true;
            break;
        }
        w.measured[i] = 1;
        w.heights[i] = box.height;
    }
    w.measured_px = w.measured_rows = 0;
    for (std::size_t i = 0; i < w.heights.size(); ++i) {
        if (!w.measured[i]) continue;
        w.measured_px += w.heights[i];
        w.measured_rows += EstimatedBlockHeight(w.preview->blocks[i], 1.0f, kAdvanceEm * size, w.width);
    }
    const float row = w.measured_rows > 0 ? static_cast<float>(w.measured_px / w.measured_rows) : kRowEm * size;
    resized = resized || std::abs(row - w.row) > 0.01f;
    // Where the blocks start: the first block's top in the scrolled text.
    const std::size_t known = w.carried.first < w.carried.last ? w.carried.first : 0;
    float top = w.top;
    if (const std::uint64_t first = LookupEntity(w.preview->blocks[known].name)) {
        Store::UiDocumentRect box;
        if (Store::GetElementDocumentRect(first, box)) {
            top = box.y - frame.y;
            for (std::size_t i = 0; i < known; ++i) top -= w.heights[i];
        }
    }
    resized = resized || std::abs(top - w.top) > 0.5f * frame.height;
    w.top = top;
    // A block above the view that came out taller or shorter than its box was does not move
    // the text under the top of the view.
    if (!resized && !pending_scroll_ && before != w.heights) {
        const float kept = KeptScroll(before, w.heights, scroll.y - top) + top;
        if (std::abs(kept - scroll.y) > 0.5f) {
            const float xy[2] = {scroll.x, kept};
            Store::SetElementScroll(root, xy);
            scroll.y = page_scroll_y_ = kept;
        }
    }
    const float view = std::max(frame.height, 1.0f);
    const BlockRange needed =
        BlocksMeeting(w.heights, scroll.y - top - kSlack * view, scroll.y - top + (1 + kSlack) * view);
    w.stale = resized || !w.carried.Holds(needed);
}

void BrowserApp::ApplyTextWindow() {
    if (!text_window_.stale || !applied_.page || applied_.page.get() != text_window_.page || !applied_.geometry_set)
        return;
    const std::uint64_t root = page_root_.PageFrame();
    Store::UiDocumentRect frame;
    const float view = root && Store::GetElementDocumentRect(root, frame) ? frame.height : applied_.geometry.height;
    std::uint32_t dropped = 0;
    const std::string framed =
        FramePageDocument(PageTextToFrame(*applied_.page, page_scroll_y_, view), applied_.geometry, page_scroll_y_, dropped);
    const Quorvane::Ui::UiDocApplyResult result = SubmitUiDocument(framed, 0);
    Quorvane::EngineHost::PumpEvents();
    ++page_applications_;
    page_root_.MarkDirty();
    if (!result.ok) text_window_.preview.reset();
}

}  // namespace Oskeldar::Brevanta::Browser
