// Arbitrary bytes through every decoder, the document's encoding determination and a style
// sheet's: the first byte picks the encoding (and the transport label the determinations
// get), the rest are the text. Every decoder writes well-formed UTF-8 with no surrogates,
// an error is a U+FFFD, a single-byte encoding gives one character a byte, and the
// determinations name an encoding that exists.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "Css/SheetEncoding.h"
#include "Html/EncodingSniffing.h"
#include "Net/Encodings/Decoder.h"
#include "Net/Encodings/Encodings.h"

using namespace Oskeldar::Brevanta;

namespace {

// The code points of well-formed UTF-8 without surrogates, or -1; `replacements` counts
// the U+FFFDs.
long CountCodePoints(std::string_view s, std::uint64_t& replacements) {
    long n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) {
        const unsigned b = static_cast<unsigned char>(s[i]);
        const std::size_t length = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 0;
        if (length == 0 || i + length > s.size()) return -1;
        char32_t c = length == 1 ? b : b & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return -1;
            c = c << 6 | (t & 0x3F);
        }
        constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return -1;
        replacements += c == 0xFFFD;
        i += length;
    }
    return n;
}

void CheckUtf8(std::string_view s, std::uint64_t errors) {
    std::uint64_t replacements = 0;
    if (CountCodePoints(s, replacements) < 0) std::abort();
    if (errors > replacements) std::abort();
}

// IBM866 to x-mac-cyrillic, and x-user-defined.
bool IsSingleByte(std::uint8_t id) { return (id >= 2 && id <= 29) || id == Encodings::kXUserDefined; }

constexpr std::string_view kTransportLabels[8] = {"", "utf-8", "iso-8859-1", "shift_jis", "utf-16le", "gbk", "bogus", "replacement"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::uint8_t id = data[0] % (Encodings::kEncodingCount + 1);
    const std::span<const unsigned char> text(data + 1, size - 1);

    std::string out;
    const std::uint64_t errors = Encodings::DecodeToUtf8(id, text, out);
    CheckUtf8(out, errors);
    if (IsSingleByte(id)) {
        std::uint64_t replacements = 0;
        if (CountCodePoints(out, replacements) != long(text.size())) std::abort();
    }
    if (id == Encodings::kReplacement && !text.empty() && out != "\xEF\xBF\xBD") std::abort();

    out.clear();
    const std::uint8_t used = Encodings::DecodeWithByteOrderMark(id ? id : Encodings::kUtf8, text, out);
    if (used == 0 || used > Encodings::kEncodingCount) std::abort();
    CheckUtf8(out, 0);

    const std::string_view label = kTransportLabels[data[0] >> 5];
    const Html::EncodingChoice choice = Html::DetermineEncoding(text, label);
    if (choice.encoding == 0 || choice.encoding > Encodings::kEncodingCount || choice.skip > text.size()) std::abort();
    const std::uint8_t declared = Html::PrescanEncoding(text.first(std::min(text.size(), Html::kPrescanBytes)));
    if (declared > Encodings::kEncodingCount) std::abort();
    if (const std::uint8_t again = Html::NeedsReparse(choice, declared); again > Encodings::kEncodingCount) std::abort();

    std::string decoded;
    std::uint8_t sheetEncoding = 0;
    const std::string_view sheet = Css::SheetText(text, label, id, decoded, sheetEncoding);
    if (sheetEncoding == 0 || sheetEncoding > Encodings::kEncodingCount) std::abort();
    if (sheetEncoding != Encodings::kUtf8) CheckUtf8(sheet, 0);
    return 0;
}
