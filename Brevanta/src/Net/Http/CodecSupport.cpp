/*
 * Copies text into a value store as a bare item, and reads bounded decimal numbers for the field
 * codecs.
 */
#include "Net/Http/CodecSupport.h"

#include "Net/Http/ContentLength.h"
#include "Net/Http/StructuredFields.h"

namespace Oskeldar::Brevanta::Http::CodecDetail {

using Core::Error;
using Core::Fail;

Core::Result<SfBareItem> TextBare(SfValueStore& s, SfKind kind, std::string_view text, bool lower) {
    const uint32_t at = s.bytes.used;
    auto ref = s.AppendBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    if (!ref) return Fail(ref.error());
    // Lowers the stored copy, which starts at the old end of the bytes, so the caller's text stays
    // as it was.
    if (lower)
        for (uint32_t i = 0; i < ref->count; ++i) {
            uint8_t& c = s.bytes.base[at + i];
            if (c >= 'A' && c <= 'Z') c = uint8_t(c + 32);
        }
    SfBareItem b;
    b.kind = kind;
    b.text = *ref;
    return b;
}

Core::Result<uint64_t> ParseBoundedDecimal(std::string_view text, uint64_t limit) {
    const std::string_view t = TrimBlank(text);
    if (t.empty()) return Fail(Error::SchemaCannotRepresent);
    for (char c : t)
        if (!IsDigit(c)) return Fail(Error::SchemaCannotRepresent);  // lists, signs
    auto n = ParseContentLength(t);
    // A number the reader refuses and one above the limit give the same error: 11 fails with limit
    // 10.
    if (!n || *n > limit) return Fail(Error::SchemaCannotRepresent);
    return *n;
}

}  // namespace Oskeldar::Brevanta::Http::CodecDetail
