#pragma once
// The address input of the browser. The application holds exactly one field: the
// engine-drawn one (whose editing the engine's text input does; this side mirrors it and
// turns its submit and escape events into actions), a field the browser edits itself from
// key events, or the command-line stub that hands out one address. Offsets are byte
// offsets into UTF-8 text. Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Shell/Chrome/AddressFieldState.h"
#include "Shell/Input/KeyEvent.h"

namespace Oskeldar::Brevanta::Browser {

class AddressField {
public:
    virtual ~AddressField() = default;
    // Records the current page's address; replaces the text only while not focused.
    virtual void SetUrl(std::string_view address) = 0;
    // Gives focus and selects the whole text.
    virtual void Focus() = 0;
    virtual void Blur() = 0;
    virtual bool IsFocused() const = 0;
    // True when the field consumed the key (no shortcut runs for it then).
    virtual bool HandleKey(const KeyEvent& key) = 0;
    virtual void InsertText(std::string_view text) = 0;
    virtual std::string SelectedText() const = 0;
    virtual std::string CutSelection() = 0;
    // What was submitted since the last call, at most once.
    virtual std::optional<std::string> TakeSubmitted() = 0;
    virtual AddressFieldState State() const = 0;
};

class EngineAddressField : public AddressField {
public:
    // Attaches to the engine element named "ChromeAddressInput".
    virtual void FindElement() = 0;
    // Mirrors the element and handles its submit and escape events.
    virtual void SyncFromEngine() = 0;
};

class EditableAddressField final : public AddressField {
public:
    void SetUrl(std::string_view address) override;
    void Focus() override;
    void Blur() override { focused_ = false; }
    bool IsFocused() const override { return focused_; }
    bool HandleKey(const KeyEvent& key) override;
    void InsertText(std::string_view text) override;
    std::string SelectedText() const override;
    std::string CutSelection() override;
    std::optional<std::string> TakeSubmitted() override;
    AddressFieldState State() const override;

private:
    void Delete(std::uint32_t from, std::uint32_t to);

    std::string text_;
    std::string url_;
    std::uint32_t caret_ = 0, anchor_ = 0;
    bool focused_ = false;
    std::optional<std::string> submitted_;
};

class CommandLineAddressField final : public AddressField {
public:
    // Without an address the first TakeSubmitted gives an empty text.
    explicit CommandLineAddressField(std::string address) : submitted_(std::move(address)) {}
    void SetUrl(std::string_view address) override { text_.assign(address); }
    void Focus() override { focused_ = true; }
    void Blur() override { focused_ = false; }
    bool IsFocused() const override { return focused_; }
    bool HandleKey(const KeyEvent&) override { return false; }
    void InsertText(std::string_view) override {}
    std::string SelectedText() const override { return text_; }
    std::string CutSelection() override { return text_; }
    std::optional<std::string> TakeSubmitted() override;
    AddressFieldState State() const override;

private:
    std::string text_;
    bool focused_ = false;
    std::optional<std::string> submitted_;
};

// A new engine-drawn field, not yet attached to an element.
std::unique_ptr<EngineAddressField> MakeQuorvaneAddressField();

// Word starts for Ctrl with Left, Right, Backspace and Delete: words are ASCII letters,
// digits and every byte of 0x80 and above.
std::uint32_t WordStartBefore(std::string_view text, std::uint32_t p) noexcept;
std::uint32_t NextWordStart(std::string_view text, std::uint32_t p) noexcept;
std::uint32_t PreviousUtf8Boundary(std::string_view text, std::uint32_t offset) noexcept;

}  // namespace Oskeldar::Brevanta::Browser
