#include "Shell/Fields/AddressFields.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Shell/Input/KeyDispatch.h"
#include "Shell/Queries/UiQueries.h"
#include "Ui/TextInput/UiTextInputState.h"

namespace Oskeldar::Brevanta::Browser {

namespace {

namespace TextInput = Quorvane::Ui::UiTextInputState;

bool IsWordByte(char c) noexcept {
    const auto b = static_cast<unsigned char>(c);
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b >= 0x80;
}

std::uint32_t Length(std::string_view text) noexcept { return static_cast<std::uint32_t>(text.size()); }


class QuorvaneAddressField final : public EngineAddressField {
public:
    QuorvaneAddressField() { events_.reserve(Quorvane::Ui::UiTextInputNotices::kLimit); }

    void SetUrl(std::string_view address) override {
        url_.assign(address);
        if (focused_ || text_ == url_) return;
        text_ = url_;
        caret_ = anchor_ = Length(text_);
        if (element_) TextInput::SetText(element_, text_);
    }
    void Focus() override {
        caret_ = Length(text_);
        anchor_ = 0;
        focused_ = true;
        if (element_) {
            TextInput::Focus(element_);
            TextInput::SetSelection(element_, caret_, anchor_);
        }
    }
    void Blur() override {
        focused_ = false;
        if (element_) TextInput::Blur(element_);
    }
    bool IsFocused() const override { return focused_; }
    bool HandleKey(const KeyEvent& key) override { return IsEngineInputKey(key); }
    void InsertText(std::string_view text) override {
        const std::uint32_t lo = std::min(caret_, anchor_), hi = std::max(caret_, anchor_);
        text_.replace(lo, hi - lo, text);
        caret_ = anchor_ = lo + Length(text);
        if (element_) {
            TextInput::SetText(element_, text_);
            TextInput::SetSelection(element_, caret_, anchor_);
        }
    }
    std::string SelectedText() const override {
        const std::uint32_t lo = std::min(caret_, anchor_), hi = std::max(caret_, anchor_);
        return text_.substr(lo, hi - lo);
    }
    std::string CutSelection() override {
        std::string cut = SelectedText();
        InsertText({});
        return cut;
    }
    std::optional<std::string> TakeSubmitted() override { return std::exchange(submitted_, std::nullopt); }
    AddressFieldState State() const override { return {text_, caret_, anchor_, focused_}; }

    void FindElement() override {
        if (element_ && TextInput::Find(element_)) return;
        const std::uint64_t found = LookupEntity("ChromeAddressInput");
        if (found == element_) return;
        element_ = found;
        if (element_ && focused_) TextInput::Focus(element_);
    }

    void SyncFromEngine() override {
        if (!element_) return;
        const Quorvane::Ui::UiTextInputRecord* record = TextInput::Find(element_);
        if (!record) return;
        focused_ = record->focused != 0;
        if (text_ != record->text) text_ = record->text;
        // Offsets from the engine are kept inside the text.
        caret_ = std::min(record->caret, Length(text_));
        anchor_ = std::min(record->anchor, Length(text_));
        if (Quorvane::Ui::UiTextInputNotices::Count() == 0) return;
        events_.clear();
        Quorvane::Ui::UiTextInputNotices::TakeAll(events_);
        using Kind = Quorvane::Ui::UiTextInputNoticeKind;
        for (const Quorvane::Ui::UiTextInputNotice& e : events_) {
            if (e.entity != element_ || e.kind == Kind::Edited) continue;
            if (e.kind == Kind::Submitted) {
                submitted_ = text_;
            } else if (e.kind == Kind::Escaped) {
                text_ = url_;
                TextInput::SetText(element_, text_);
                TextInput::SetSelection(element_, caret_, anchor_);
                caret_ = std::min(caret_, Length(text_));
                anchor_ = std::min(anchor_, Length(text_));
            } else {
                continue;
            }
            focused_ = false;
            TextInput::Blur(element_);
        }
    }

private:
    std::uint64_t element_ = 0;
    std::string text_;
    std::string url_;
    std::uint32_t caret_ = 0, anchor_ = 0;
    bool focused_ = false;
    std::optional<std::string> submitted_;
    std::vector<Quorvane::Ui::UiTextInputNotice> events_;
};

}  // namespace

std::uint32_t PreviousUtf8Boundary(std::string_view text, std::uint32_t offset) noexcept {
    std::uint32_t o = std::min(offset, Length(text));
    if (o == 0) return 0;
    --o;
    while (o > 0 && (static_cast<unsigned char>(text[o]) & 0xC0u) == 0x80u) --o;
    return o;
}

std::uint32_t WordStartBefore(std::string_view text, std::uint32_t p) noexcept {
    std::uint32_t i = std::min(p, Length(text));
    while (i > 0 && !IsWordByte(text[i - 1])) --i;
    if (i == 0) return 0;
    while (i > 0 && IsWordByte(text[i - 1])) --i;
    return i;
}

std::uint32_t NextWordStart(std::string_view text, std::uint32_t p) noexcept {
    std::uint32_t i = std::min(p, Length(text));
    while (i < text.size() && IsWordByte(text[i])) ++i;
    while (i < text.size() && !IsWordByte(text[i])) ++i;
    return i;
}

void EditableAddressField::SetUrl(std::string_view address) {
    url_.assign(address);
    if (focused_ || text_ == url_) return;
    text_ = url_;
    caret_ = anchor_ = Length(text_);
}

void EditableAddressField::Focus() {
    if (!focused_) text_ = url_;
    caret_ = Length(text_);
    anchor_ = 0;
    focused_ = true;
}

void EditableAddressField::Delete(std::uint32_t from, std::uint32_t to) {
    text_.erase(from, to - from);
    caret_ = anchor_ = from;
}

bool EditableAddressField::HandleKey(const KeyEvent& key) {
    if (!focused_) return false;
    const std::uint32_t lo = std::min(caret_, anchor_), hi = std::max(caret_, anchor_);
    const std::uint32_t end = Length(text_);
    switch (key.kind) {
        case KeyKind::LetterOrDigit:
            if (key.alt) return false;
            if (!key.ctrl) return true;  // typed characters arrive through InsertText
            if (key.key == 'A' && !key.shift) {
                caret_ = end;
                anchor_ = 0;
                return true;
            }
            return false;
        case KeyKind::Enter:
            submitted_ = text_;
            focused_ = false;
            return true;
        case KeyKind::Escape:
            focused_ = false;
            SetUrl(url_);
            return true;
        case KeyKind::Backspace:
        case KeyKind::Delete: {
            const bool back = key.kind == KeyKind::Backspace;
            if (lo != hi) Delete(lo, hi);
            else if (back) Delete(key.ctrl ? WordStartBefore(text_, caret_) : PreviousUtf8Boundary(text_, caret_), caret_);
            else Delete(caret_, key.ctrl ? NextWordStart(text_, caret_) : NextUtf8Boundary(text_, caret_));
            return true;
        }
        case KeyKind::Left:
        case KeyKind::Right:
        case KeyKind::Up:
        case KeyKind::Down:
        case KeyKind::Home:
        case KeyKind::End: {
            if (key.alt) return false;
            if (!key.shift && lo != hi && (key.kind == KeyKind::Left || key.kind == KeyKind::Right)) {
                caret_ = anchor_ = key.kind == KeyKind::Left ? lo : hi;
                return true;
            }
            switch (key.kind) {
                case KeyKind::Left:
                    caret_ = key.ctrl ? WordStartBefore(text_, caret_) : PreviousUtf8Boundary(text_, caret_);
                    break;
                case KeyKind::Right:
                    caret_ = key.ctrl ? NextWordStart(text_, caret_) : NextUtf8Boundary(text_, caret_);
                    break;
                case KeyKind::Up:
                case KeyKind::Home: caret_ = 0; break;
                default: caret_ = end; break;
            }
            if (!key.shift) anchor_ = caret_;
            return true;
        }
        default: return false;
    }
}

void EditableAddressField::InsertText(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) kept += c;
    if (!focused_ || kept.empty()) return;
    const std::uint32_t lo = std::min(caret_, anchor_), hi = std::max(caret_, anchor_);
    text_.replace(lo, hi - lo, kept);
    caret_ = anchor_ = lo + Length(kept);
}

std::string EditableAddressField::SelectedText() const {
    const std::uint32_t lo = std::min(caret_, anchor_), hi = std::max(caret_, anchor_);
    return text_.substr(lo, hi - lo);
}

std::string EditableAddressField::CutSelection() {
    std::string cut = SelectedText();
    if (focused_) Delete(std::min(caret_, anchor_), std::max(caret_, anchor_));
    return cut;
}

std::optional<std::string> EditableAddressField::TakeSubmitted() { return std::exchange(submitted_, std::nullopt); }

AddressFieldState EditableAddressField::State() const { return {text_, caret_, anchor_, focused_}; }

std::optional<std::string> CommandLineAddressField::TakeSubmitted() {
    return std::exchange(submitted_, std::nullopt);
}

AddressFieldState CommandLineAddressField::State() const {
    return {text_, Length(text_), Length(text_), focused_};
}

std::unique_ptr<EngineAddressField> MakeQuorvaneAddressField() { return std::make_unique<QuorvaneAddressField>(); }

}  // namespace Oskeldar::Brevanta::Browser
