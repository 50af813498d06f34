#pragma once
// The records of the engine's text-input elements, sorted by entity, and the queue of
// notices through which the browser learns what the user did. The text input system keeps
// one record per UiTextInput row and edits it; the document runtime configures inputs from
// documents; the browser's address field mirrors and drives one. A record owns three child
// elements (selection, text, caret) that display it. Record pointers are valid only until
// the next call that inserts or erases. Main thread only.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Ui/TextInput/UiTextEdit.h"

namespace Oskeldar::Quorvane::Ui {

struct UiDocDecl;
struct UiTextInputValues;

struct UiTextInputRecord {
    std::uint64_t entity = 0;
    std::string text;
    std::uint32_t caret = 0;   // byte offset, on a caret stop
    std::uint32_t anchor = 0;  // the selection's other end
    std::uint32_t maxLength = kTextInputMaxLength;
    std::string placeholder;
    std::string shownText;
    std::uint32_t revision = 0;
    std::uint64_t selectionChild = 0;
    std::uint64_t textChild = 0;
    std::uint64_t caretChild = 0;
    float scrollX = 0;
    float blinkTime = 0;
    float lastWidth = -1;
    std::uint32_t fontRevisionSeen = 0;
    std::uint32_t structureRevisionSeen = 0;
    std::uint32_t structureRevision = 0;
    std::uint32_t submits = 0;
    std::uint32_t escapes = 0;
    std::uint8_t focused = 0;
    std::uint8_t mouseSelecting = 0;
    std::uint8_t textDirty = 1;
    std::uint8_t visualDirty = 1;
    std::uint8_t changePending = 0;
    std::uint64_t lastClickEntity = 0;
    double lastClickTime = -1;
    float lastClickX = 0, lastClickY = 0;
    std::uint32_t clickCount = 0;
    float shownTextX = -1, caretX = -1, selectionX = -1, selectionWidth = -1, lineHeight = -1, caretWidth = -1;
    std::uint32_t textTint = 0, caretTint = 1, selectionTint = 1;
    std::uint8_t visualsValid = 0;
    // The last layout's slice (bytes) and source size: where the next slice search starts.
    std::uint32_t shownFrom = 0, shownTo = 0, shownSourceSize = 0;
    std::int64_t elementRow = -1, inputRow = -1, boxRow = -1;

    UiTextInputRecord();
    explicit UiTextInputRecord(std::uint64_t entity);

    UiTextEdit Edit() { return UiTextEdit{text, caret, anchor, maxLength}; }
    // Writes ui_in_rev (dirty-marked) only when it changed, then the caret, anchor, counters
    // and scroll plainly; false, writing nothing, without a UiTextInput row.
    bool Publish() const;
    // Remakes the selection, text and caret children unless all three still exist; whether
    // it made them.
    bool EnsureChildren();
    void DestroyChildren();
};

enum class UiTextInputNoticeKind : std::uint8_t { Edited = 0, Submitted = 1, Escaped = 2 };

struct UiTextInputNotice {
    std::uint64_t entity = 0;
    UiTextInputNoticeKind kind = UiTextInputNoticeKind::Edited;
    std::uint32_t revision = 0;
};

namespace UiTextInputNotices {
inline constexpr std::size_t kLimit = 1024;
std::size_t Count();
// Appends the queue to `out` in order and empties it; the number appended.
std::size_t TakeAll(std::vector<UiTextInputNotice>& out);
// Dropped and counted when the queue already holds kLimit notices.
void Push(const UiTextInputNotice& notice);
void Clear();
std::uint64_t DroppedCount();
}  // namespace UiTextInputNotices

namespace UiTextInputState {

std::vector<UiTextInputRecord>& Records();
std::size_t Count();
UiTextInputRecord* At(std::size_t index);
UiTextInputRecord* Find(std::uint64_t entity);
UiTextInputRecord& FindOrCreate(std::uint64_t entity);
// The children stay: callers destroy them first or let them go with the element.
bool Erase(std::uint64_t entity);
void Clear();
// Destroys the record's children and erases it, then deletes the UiTextInput row.
void Remove(std::uint64_t entity);

// The document runtime's call: rows, record, value, placeholder, children and text style;
// whether the input has its text child. `style` carries the text style fields.
bool Apply(std::uint64_t entity, const UiTextInputValues& settings, const UiDocDecl& style, std::string_view value,
           std::string_view placeholder);
bool ReadTextStyle(std::uint64_t entity, UiDocDecl& style);
bool GetText(std::uint64_t entity, std::string& out);
bool GetPlaceholder(std::uint64_t entity, std::string& out);

// The browser's and the text input system's calls; false without a record.
bool SetText(std::uint64_t entity, std::string_view text);
bool SetSelection(std::uint64_t entity, std::uint32_t caret, std::uint32_t anchor);
// Through the canvas's focus (raising FocusLost and FocusGained); false without a record
// or a canvas, true when it already has the focus.
bool Focus(std::uint64_t entity);
// False when the element is not its canvas's focused element. Needs no record.
bool Blur(std::uint64_t entity);

}  // namespace UiTextInputState

}  // namespace Oskeldar::Quorvane::Ui
