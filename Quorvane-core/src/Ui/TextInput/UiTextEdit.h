#pragma once
// Edits of a text input's one-line text: the caret and anchor are byte offsets on caret
// stops, and every insertion passes a filter that keeps the text valid UTF-8 without line
// breaks or control characters and at most maxLength bytes. Operates on the caller's
// fields; no state of its own. Texts hold at most a few kilobytes.
#include <cstdint>
#include <string>
#include <string_view>

namespace Oskeldar::Quorvane::Ui {

inline constexpr std::uint32_t kTextInputMaxLength = 4096;  // bytes

struct UiTextEdit {
    std::string& text;
    std::uint32_t& caret;
    std::uint32_t& anchor;
    std::uint32_t maxLength = kTextInputMaxLength;

    // Erases [from, to) (to cut at the length); caret and anchor go to from either way, or
    // to the start of the cluster the two sides join into. False when from is not below to.
    bool DeleteRange(std::uint32_t from, std::uint32_t to);
    // Replaces the selection with the filtered view; whether anything changed. The caret
    // ends on a stop: past a following mark that the insertion took into its cluster.
    bool Insert(std::string_view view);
    // The whole text becomes the filtered view; false, changing nothing, when it already is.
    bool ReplaceAll(std::string_view view);
    bool FilteredEquals(std::string_view view) const;

    // A character the filter drops: C0 controls, DEL, C1 controls, U+2028 and U+2029.
    static bool IsFilteredOut(std::uint32_t codePoint);
};

}  // namespace Oskeldar::Quorvane::Ui
