/*
 * Picks the encoding of a document's bytes by asking one source after another and stopping at the
 * first that gives a nonzero id; 0 stands for "nothing found" throughout. The byte-level work is a
 * small walker whose tag, attribute and value readers share one position, each starting where the
 * last one stopped, and one flag for having run out of input. If the walk finds nothing, an XML
 * declaration at the start is tried. The resulting choice records its source, which later decides
 * whether a declaration met during the parse may still replace it.
 */
#include "Html/EncodingSniffing.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "Html/TreeBuilder.h"
#include "Net/Encodings/Decoder.h"
#include "Net/Encodings/Encodings.h"

namespace Oskeldar::Brevanta::Html {

namespace {

// Indexed by the numeric value of EncodingSource, so the order here must follow the enum's.
constexpr std::string_view kSourceNames[kEncodingSourceCount] = {"none",    "byte order mark", "transport",
                                                                 "prescan", "reparse",         "default"};

bool IsPrescanSpace(unsigned b) noexcept { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }
bool IsAsciiUpper(unsigned b) noexcept { return b >= 'A' && b <= 'Z'; }
bool IsAsciiLetter(unsigned b) noexcept { return IsAsciiUpper(b) || (b >= 'a' && b <= 'z'); }
unsigned PrescanLower(unsigned b) noexcept { return IsAsciiUpper(b) ? b + 0x20 : b; }

// "Get an encoding" for a label, 0 for failure.
std::uint8_t EncodingOfLabel(std::string_view label) noexcept {
    const auto id = Encodings::LookupLabel(label);
    return id ? *id : 0;
}

// The rule for an encoding a meta names: UTF-16 is read as UTF-8 (the bytes holding the
// meta were ASCII) and x-user-defined as windows-1252.
std::uint8_t AsMetaEncoding(std::uint8_t e) noexcept {
    if (e == Encodings::kUtf16Be || e == Encodings::kUtf16Le) return Encodings::kUtf8;
    if (e == Encodings::kXUserDefined) return Encodings::kWindows1252;
    return e;
}

// The prescan's walk over the bytes. Running past the end anywhere ends the prescan with
// nothing found (`end`).
class Prescan {
public:
    explicit Prescan(std::span<const unsigned char> b) : b_(b) {}

    std::uint8_t Run() {
        // "<?x" as UTF-16 code units, low byte first here and high byte first below. This result
        // is UTF-16 itself, not the UTF-8 a meta naming UTF-16 would give.
        if (Starts({0x3C, 0x00, 0x3F, 0x00, 0x78, 0x00})) return Encodings::kUtf16Le;
        if (Starts({0x00, 0x3C, 0x00, 0x3F, 0x00, 0x78})) return Encodings::kUtf16Be;
        // Each branch leaves p_ on the last byte it consumed, normally a '>', and the loop's own
        // step moves past it.
        for (; p_ < b_.size(); ++p_) {
            if (b_[p_] != '<') continue;
            // The search starts at p_ + 2, so "<!-->" is already a whole comment: its '>' at p_ +
            // 4 has the two dashes of the opening before it. That start also keeps q - 2 from
            // going below p_.
            if (At(p_ + 1, '!') && At(p_ + 2, '-') && At(p_ + 3, '-')) {
                // To the first '>' after two '-', which may be the opening's own.
                std::size_t q = p_ + 2;
                while (q < b_.size() && !(b_[q] == '>' && b_[q - 1] == '-' && b_[q - 2] == '-')) ++q;
                if (q >= b_.size()) return 0;
                p_ = q;
            } else if (IsMetaStart()) {
                // Past "<meta" and the one byte after it, which IsMetaStart has checked is there,
                // so p_ is at most the size.
                p_ += 6;
                if (const std::uint8_t e = Meta()) return e;
                if (end_) return 0;
            } else if ((p_ + 1 < b_.size() && IsAsciiLetter(b_[p_ + 1])) ||
                       (At(p_ + 1, '/') && p_ + 2 < b_.size() && IsAsciiLetter(b_[p_ + 2]))) {
                while (p_ < b_.size() && !IsPrescanSpace(b_[p_]) && b_[p_] != '>') ++p_;
                // The attributes of other tags are read only to be skipped, but they must be read
                // by the same rules: in <a title="<meta charset=x>"> the quoted text must not be
                // taken for a tag.
                std::string name, value;
                while (Attribute(name, value)) {
                }
                if (end_) return 0;
            } else if (At(p_ + 1, '!') || At(p_ + 1, '/') || At(p_ + 1, '?')) {
                std::size_t q = p_ + 1;
                while (q < b_.size() && b_[q] != '>') ++q;
                if (q >= b_.size()) return 0;
                p_ = q;
            }
        }
        return 0;
    }

private:
    bool At(std::size_t i, unsigned char c) const noexcept { return i < b_.size() && b_[i] == c; }
    bool Starts(std::initializer_list<unsigned char> s) const noexcept {
        if (b_.size() < s.size()) return false;
        std::size_t i = 0;
        for (unsigned char c : s)
            if (b_[i++] != c) return false;
        return true;
    }
    // "<meta" in any case, then a space or '/'.
    bool IsMetaStart() const noexcept {
        if (p_ + 5 >= b_.size()) return false;
        const char* meta = "meta";
        for (std::size_t i = 0; i < 4; ++i)
            if (PrescanLower(b_[p_ + 1 + i]) != static_cast<unsigned char>(meta[i])) return false;
        return IsPrescanSpace(b_[p_ + 5]) || b_[p_ + 5] == '/';
    }

    // The attributes of a meta, and whether they declare an encoding.
    std::uint8_t Meta() {
        // An empty slot means not met yet. A slot is filled even when the value proves useless, so
        // a second attribute of the same name is ignored regardless.
        std::string seen[3];  // the attribute names met, of the three that count
        bool gotPragma = false;
        // Stays -1 until an attribute supplies a charset; 1 when it came from content, which
        // counts only beside http-equiv, and 0 when it came from charset.
        int needPragma = -1;  // null, false, true
        bool charsetSet = false;
        std::uint8_t charset = 0;
        std::string name, value;
        while (Attribute(name, value)) {
            bool repeated = false;
            for (const std::string& s : seen) repeated = repeated || (!s.empty() && s == name);
            if (repeated) continue;
            if (name == "http-equiv") {
                seen[0] = name;
                if (value == "content-type") gotPragma = true;
            } else if (name == "content") {
                seen[1] = name;
                if (const auto label = ExtractMetaCharset(value); label && !charsetSet) {
                    // An unknown label in content leaves the charset unset, so a charset attribute
                    // later in the tag can still supply it.
                    if (const std::uint8_t e = EncodingOfLabel(*label)) {
                        charset = e;
                        charsetSet = true;
                        needPragma = 1;
                    }
                }
            } else if (name == "charset") {
                seen[2] = name;
                if (!charsetSet) {
                    // An unknown label still counts as set, with charset 0: a content attribute
                    // after it cannot take over, and the meta declares nothing.
                    charset = EncodingOfLabel(value);
                    charsetSet = true;
                    needPragma = 0;
                }
            }
        }
        // Tested after the whole tag is read, so http-equiv may come before or after content. A
        // tag cut off by the end of the bytes counts for nothing, even if its charset was already
        // read.
        if (end_ || needPragma < 0 || (needPragma == 1 && !gotPragma) || charset == 0) return 0;
        return AsMetaEncoding(charset);
    }

    // "Get an attribute" from the position: false when there is none (at '>' or the end).
    // Names and values come lower-cased in ASCII.
    bool Attribute(std::string& name, std::string& value) {
        name.clear();
        value.clear();
        while (p_ < b_.size() && (IsPrescanSpace(b_[p_]) || b_[p_] == '/')) ++p_;
        if (p_ >= b_.size()) return Ended();
        // The '>' is not consumed: it stays for the loop in Run to step over.
        if (b_[p_] == '>') return false;
        for (;; ++p_) {
            if (p_ >= b_.size()) return Ended();
            const unsigned c = b_[p_];
            // A '=' in first place is part of the name: "=x" reads as an attribute called "=x".
            if (c == '=' && !name.empty()) {
                ++p_;
                return Value(value);
            }
            if (IsPrescanSpace(c)) break;
            // A name with no value. The '/' or '>' is left for the next call, which skips the one
            // and stops at the other.
            if (c == '/' || c == '>') return true;
            name.push_back(char(PrescanLower(c)));
        }
        while (p_ < b_.size() && IsPrescanSpace(b_[p_])) ++p_;
        if (p_ >= b_.size()) return Ended();
        // No '=' after the spaces: the name had no value, and p_ is on the first byte of the next
        // attribute or on '/' or '>'.
        if (b_[p_] != '=') return true;
        ++p_;
        return Value(value);
    }
    bool Value(std::string& value) {
        while (p_ < b_.size() && IsPrescanSpace(b_[p_])) ++p_;
        if (p_ >= b_.size()) return Ended();
        const unsigned first = b_[p_];
        // Inside quotes only the same quote ends the value, so '>', spaces and the other quote are
        // kept.
        if (first == '"' || first == '\'') {
            for (++p_;; ++p_) {
                if (p_ >= b_.size()) return Ended();
                if (b_[p_] == first) {
                    ++p_;
                    return true;
                }
                value.push_back(char(PrescanLower(b_[p_])));
            }
        }
        // An empty value, as in "charset=>".
        if (first == '>') return true;
        for (;; ++p_) {
            if (p_ >= b_.size()) return Ended();
            // A '/' does not end an unquoted value: "charset=utf-8/>" gives "utf-8/".
            if (IsPrescanSpace(b_[p_]) || b_[p_] == '>') return true;
            value.push_back(char(PrescanLower(b_[p_])));
        }
    }
    // Returns false so that readers can stop with it directly; end_ is what tells callers this
    // false from the one at '>'. It is never reset.
    bool Ended() {
        end_ = true;
        return false;
    }

    std::span<const unsigned char> b_;
    std::size_t p_ = 0;
    bool end_ = false;
};

// "Get an XML encoding": the encoding an XML declaration at the very start names.
std::uint8_t XmlDeclarationEncoding(std::span<const unsigned char> b) noexcept {
    const std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
    // An exact match at byte 0: leading space or another case means no declaration.
    if (s.substr(0, 5) != "<?xml") return 0;
    const std::size_t end = s.find('>');
    if (end == std::string_view::npos) return 0;
    std::size_t at = s.find("encoding");
    // The word must start before the first '>', or it belongs to later text and not to the
    // declaration.
    if (at == std::string_view::npos || at > end) return 0;
    at += 8;
    while (at < s.size() && static_cast<unsigned char>(s[at]) <= 0x20) ++at;
    if (at >= s.size() || s[at] != '=') return 0;
    ++at;
    while (at < s.size() && static_cast<unsigned char>(s[at]) <= 0x20) ++at;
    if (at >= s.size() || (s[at] != '"' && s[at] != '\'')) return 0;
    const std::size_t close = s.find(s[at], at + 1);
    if (close == std::string_view::npos) return 0;
    const std::string_view label = s.substr(at + 1, close - at - 1);
    // A space or control byte anywhere in the label rejects it, even at its edges: encoding="
    // utf-8" gives 0.
    for (const char c : label)
        if (static_cast<unsigned char>(c) <= 0x20) return 0;
    const std::uint8_t e = EncodingOfLabel(label);
    // Unlike AsMetaEncoding, this leaves x-user-defined as it is.
    return e == Encodings::kUtf16Be || e == Encodings::kUtf16Le ? Encodings::kUtf8 : e;
}

}  // namespace

std::string_view EncodingSourceName(EncodingSource source) noexcept {
    const auto i = static_cast<std::uint8_t>(source);
    return i < kEncodingSourceCount ? kSourceNames[i] : std::string_view();
}

std::uint8_t PrescanEncoding(std::span<const unsigned char> bytes) noexcept {
    try {
        if (const std::uint8_t e = Prescan(bytes).Run()) return e;
    } catch (...) {  // the attribute strings could not grow: nothing found
    }
    // Reached only when the walk found nothing, so a meta wins over an XML declaration that names
    // something else.
    return XmlDeclarationEncoding(bytes);
}

EncodingChoice DetermineEncoding(std::span<const unsigned char> bytes, std::string_view transportLabel) noexcept {
    if (const Encodings::ByteOrderMark bom = Encodings::SniffByteOrderMark(bytes); bom.encoding)
        return {bom.encoding, EncodingSource::ByteOrderMark, bom.length};
    if (const std::uint8_t e = EncodingOfLabel(transportLabel)) return {e, EncodingSource::Transport, 0};
    // The min keeps first() within its precondition for documents shorter than the prescan window.
    if (const std::uint8_t e = PrescanEncoding(bytes.first(std::min(bytes.size(), kPrescanBytes))))
        return {e, EncodingSource::Prescan, 0};
    return {Encodings::kWindows1252, EncodingSource::Default, 0};
}

std::uint8_t NeedsReparse(const EncodingChoice& used, std::uint8_t declared) noexcept {
    // A choice whose source is Reparse is not tentative, so a second parse cannot ask for a third.
    if (!used.Tentative() || declared == 0) return 0;
    // Read as UTF-16 the meta's bytes were not ASCII: the confidence only becomes certain.
    if (used.encoding == Encodings::kUtf16Be || used.encoding == Encodings::kUtf16Le) return 0;
    // Mapped before the comparison: a document read as UTF-8 whose meta says UTF-16 compares equal
    // and is not parsed again, while one read as windows-1252 by default with a meta of UTF-8
    // returns UTF-8.
    const std::uint8_t e = AsMetaEncoding(declared);
    return e == used.encoding ? 0 : e;
}

}  // namespace Oskeldar::Brevanta::Html
