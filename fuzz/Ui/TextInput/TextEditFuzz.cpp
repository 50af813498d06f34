// Outside bytes typed, pasted and set into a text input, mixed with caret moves, word moves,
// deletions and selections: after every step the text is valid UTF-8 without controls, line
// or paragraph separators, at most maxLength bytes, with caret and anchor on its stops.
// Input: a stream of steps, each an opcode byte, a length byte and that many bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Ui/TextInput/CaretStops.h"
#include "Ui/TextInput/UiTextEdit.h"
#include "Ui/TextInput/UiTextInputState.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

constexpr std::uint64_t kInput = 1;

void Check(const std::string& text, std::uint32_t caret, std::uint32_t anchor, std::uint32_t maxLength) {
    if (text.size() > maxLength) std::abort();
    for (std::uint32_t p = 0; p < text.size();) {
        const DecodedChar c = Utf8::DecodeAt(text, p);
        if (!c.valid || UiTextEdit::IsFilteredOut(c.codePoint)) std::abort();
        p += c.length;
    }
    if (caret > text.size() || anchor > text.size()) std::abort();
    if (!Grapheme::IsStop(text, caret) || !Grapheme::IsStop(text, anchor)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UiTextInputState::Clear();
    UiTextInputState::FindOrCreate(kInput);
    std::string text;
    std::uint32_t caret = 0, anchor = 0;
    // A short field as well, so the length cut is reached by small inputs.
    const std::uint32_t maxLength = size > 0 && data[0] % 2 ? 24 : kTextInputMaxLength;
    UiTextEdit edit{text, caret, anchor, maxLength};
    size_t at = size > 0 ? 1 : 0;
    while (at + 2 <= size) {
        const std::uint8_t op = data[at], len = data[at + 1];
        at += 2;
        const std::string_view chunk(reinterpret_cast<const char*>(data + at), std::min<size_t>(len, size - at));
        at += chunk.size();
        const std::uint32_t a = len, b = chunk.empty() ? 0 : static_cast<std::uint8_t>(chunk[0]) * 17u;
        const auto n = static_cast<std::uint32_t>(text.size());
        switch (op % 12) {
            case 0: edit.Insert(chunk); break;
            case 1: edit.ReplaceAll(chunk); break;
            case 2: caret = anchor = Grapheme::Next(text, caret); break;
            case 3: caret = Grapheme::Prev(text, caret); break;  // Shift+Left
            case 4: caret = anchor = TextWords::NextWordStart(text, caret); break;
            case 5: caret = anchor = TextWords::PrevWordStart(text, caret); break;
            case 6:  // Backspace, or Ctrl+Backspace on odd lengths
                if (caret == anchor) anchor = len % 2 ? TextWords::PrevWordStart(text, caret) : Grapheme::Prev(text, caret);
                edit.DeleteRange(std::min(caret, anchor), std::max(caret, anchor));
                break;
            case 7: {  // Delete
                const std::uint32_t to = caret == anchor ? Grapheme::Next(text, caret) : std::max(caret, anchor);
                edit.DeleteRange(std::min(caret, anchor), to);
                break;
            }
            case 8: {
                const TextRange w = TextWords::WordAt(text, n ? a % (n + 1) : 0);
                anchor = w.anchor, caret = w.caret;
                break;
            }
            case 9: UiTextInputState::SetText(kInput, chunk); break;
            case 10: UiTextInputState::SetSelection(kInput, a * 31u, b); break;
            case 11: UiTextInputState::Find(kInput)->Edit().Insert(chunk); break;
        }
        Check(text, caret, anchor, maxLength);
        const UiTextInputRecord* r = UiTextInputState::Find(kInput);
        if (!r) std::abort();
        Check(r->text, r->caret, r->anchor, r->maxLength);
    }
    UiTextInputState::Clear();
    return 0;
}
