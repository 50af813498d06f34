#pragma once
// The characters of uidoc text: an append-only builder that writes straight into a
// caller's string, the quoting and escaping rules of values and names, the number
// formatters (never an exponent, never a "+") and the colour forms. One page's document
// is written through one builder without an allocation per attribute; composite values
// are assembled first in a ScratchText on the translation's arena.
// Every function may be called from any thread; a builder belongs to one thread.
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

// Digits written into a caller buffer; each returns the byte count. Room: 20 bytes for
// the integers, 28 for FormatFixed64, 64 for FormatFloat.
std::size_t FormatUnsigned(std::uint64_t v, char* out) noexcept;
std::size_t FormatSigned(std::int64_t v, char* out) noexcept;
// A signed count of 1/64 units as its exact decimal value.
std::size_t FormatFixed64(std::int64_t v, char* out) noexcept;
// Six significant digits in fixed notation, ties to even on the exact binary value.
std::size_t FormatFloat(float x, char* out) noexcept;
// floor(log10 |x|) of a finite non-zero float, without a logarithm.
int DecimalExponent(float x) noexcept;

class UiDocText {
public:
    // Writing starts after what the target already holds.
    explicit UiDocText(std::string* target) noexcept;

    void Append(std::string_view bytes);
    void Push(char c);
    void Ensure(std::size_t n);
    void Reserve(std::size_t n);
    void Indent(std::size_t n);
    // Cuts the target to the written bytes; until then its size runs past them.
    void Finish();
    std::size_t Written() const noexcept { return static_cast<std::size_t>(cursor_ - target_->data()); }

    static std::size_t FindSpecial(std::string_view bytes) noexcept;
    static std::size_t EscapeScan(std::string_view bytes) noexcept;

    void WriteQuoted(std::string_view raw, std::string_view value, std::size_t start);
    void WriteValue(std::string_view value);
    void WriteTextValue(std::string_view value);
    void WriteName(std::string_view prefix, std::uint32_t n);
    void WriteColour(std::uint32_t rgba);
    void WriteFloat(float x);
    void WriteFixed64(std::int64_t v);
    void WriteUnsigned(std::uint64_t v);
    void WriteSigned(std::int64_t v);

private:
    void Grow(std::size_t needed);

    std::string* target_;
    char* cursor_;
    char* limit_;
};

// The channel text of c / 255 (one process-wide table of 256 entries).
std::string_view ColourChannelText(std::uint8_t c) noexcept;

using ScratchText = std::pmr::string;

namespace ScratchString {
inline void AppendText(ScratchText& s, std::string_view t) { s.append(t.data(), t.size()); }
void AppendQuoted(ScratchText& s, std::string_view value);
// "#rrggbb", with "aa" only when alpha is not 255.
void AppendHexColour(ScratchText& s, std::uint32_t rgba);
void AppendLengthPct(ScratchText& s, double px, double fraction);
void AppendFloat(ScratchText& s, float x);
// " key=value", the value quoted when it needs to be.
void AppendAttribute(ScratchText& s, std::string_view key, std::string_view value);
}  // namespace ScratchString

// The same hex form into an ordinary string.
void AppendHexColor(std::string& s, std::uint32_t rgba);

namespace UiDoc {
std::string LiteralText(std::string_view text);
std::string QuoteValue(std::string_view value);
std::string Number(float x);
}  // namespace UiDoc

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
