// Outside bytes through the UTF-8 decoder and, when they form a UI document, through its
// wanted code points: the decoder never reads past the view and always moves on, and the
// wanted list is sorted, without repeats, and holds every code point of every text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "Ui/DocText/WantedCodePoints.h"
#include "Ui/Text/Utf8.h"

using namespace Oskeldar::Quorvane::Ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that AddressSanitizer sees a read one byte past the view.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(bytes.get(), data, size);
    for (size_t p = 0; p < size;) {
        const uint64_t d = DecodeUtf8(bytes.get(), size, p);
        const uint32_t length = Utf8Length(d), cp = Utf8CodePoint(d);
        if (length < 1 || length > 4 || length > size - p) std::abort();
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) std::abort();
        if (cp == kReplacementCharacter && length == 1 && bytes[p] < 0x80) std::abort();
        p += length;
    }

    const std::string_view text(reinterpret_cast<const char*>(bytes.get()), size);
    const UiDocParse doc = UiDoc::Parse(text);
    if (!doc.ok) return 0;
    const std::vector<uint32_t> wanted = UiDoc::WantedCodePoints(doc);
    for (size_t i = 1; i < wanted.size(); ++i)
        if (wanted[i - 1] >= wanted[i]) std::abort();
    for (const UiDocDecl& decl : doc.declarations) {
        if (!decl.has_text) continue;
        const UiDoc::DecodedText decoded = UiDoc::DecodeTextValue(decl.text);
        if (decoded.localized) continue;
        const std::string_view t = decoded.text;
        for (size_t p = 0; p < t.size();) {
            const uint64_t d = DecodeUtf8(t, p);
            if (!std::binary_search(wanted.begin(), wanted.end(), Utf8CodePoint(d))) std::abort();
            p += Utf8Length(d);
        }
    }
    return 0;
}
