#include "Ui/TextInput/UiTextEdit.h"

#include <algorithm>

#include "Ui/TextInput/CaretStops.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

// Calls keep(offset, length) for each character the filter lets through, in order, until
// it returns false.
template <typename Keep>
void WalkFiltered(std::string_view view, Keep&& keep) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(view.size(), UINT32_MAX));
    std::uint32_t p = 0;
    while (p < n) {
        const DecodedChar c = Utf8::DecodeAt(view, p);
        if (c.valid && !UiTextEdit::IsFilteredOut(c.codePoint) && !keep(p, c.length)) return;
        p += c.length;
    }
}

}  // namespace

bool UiTextEdit::IsFilteredOut(std::uint32_t cp) {
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

bool UiTextEdit::DeleteRange(std::uint32_t from, std::uint32_t to) {
    if (from >= to) {
        caret = anchor = from;
        return false;
    }
    const auto n = static_cast<std::uint32_t>(text.size());
    from = std::min(from, n);
    to = std::min(to, n);
    caret = anchor = from;
    if (from >= to) return false;
    text.erase(from, to - from);
    // The sides can join into one cluster (two regional indicators become a flag): the
    // caret goes back to its start.
    if (!Grapheme::IsStop(text, from)) caret = anchor = Grapheme::Prev(text, from);
    return true;
}

bool UiTextEdit::Insert(std::string_view view) {
    bool changed = DeleteRange(std::min(caret, anchor), std::max(caret, anchor));
    caret = std::min<std::uint32_t>(caret, static_cast<std::uint32_t>(text.size()));
    WalkFiltered(view, [&](std::uint32_t at, std::uint32_t len) {
        if (text.size() + len > maxLength) return false;
        text.insert(caret, view.substr(at, len));
        caret += len;
        changed = true;
        return true;
    });
    // Typed before a combining mark, the last character takes it: the caret goes past both.
    if (!Grapheme::IsStop(text, caret)) caret = Grapheme::Next(text, caret);
    anchor = caret;
    return changed;
}

bool UiTextEdit::FilteredEquals(std::string_view view) const {
    std::size_t at = 0;
    bool same = true;
    WalkFiltered(view, [&](std::uint32_t from, std::uint32_t len) {
        if (at + len > maxLength) return false;
        if (at + len > text.size() || text.compare(at, len, view.substr(from, len)) != 0) {
            same = false;
            return false;
        }
        at += len;
        return true;
    });
    return same && at == text.size();
}

bool UiTextEdit::ReplaceAll(std::string_view view) {
    if (FilteredEquals(view)) return false;
    text.clear();
    caret = anchor = 0;
    Insert(view);
    return true;
}

}  // namespace Oskeldar::Quorvane::Ui
