#pragma once
// Bytes in one of the Encoding standard's encodings (encoding.spec.whatwg.org) into UTF-8:
// each encoding's decoder as the standard writes it, errors as U+FFFD. The byte tables come
// from ICU's converters (glibc's iconv for ISO-8859-16, which Debian's ICU data lacks), read
// once a process the first time an encoding is used, and set right where ICU's table differs
// from the standard's index. Any thread.
#include <cstdint>
#include <span>
#include <string>

namespace Oskeldar::Brevanta::Encodings {

// A byte order mark at the start of `bytes` (the standard's "BOM sniff"): UTF-8, UTF-16BE or
// UTF-16LE and its length, or encoding 0.
struct ByteOrderMark {
    std::uint8_t encoding = 0;
    std::uint8_t length = 0;
};
ByteOrderMark SniffByteOrderMark(std::span<const unsigned char> bytes) noexcept;

// The whole of `bytes` decoded with encoding `id` (1..40; anything else is taken as UTF-8),
// appended to `out`; no byte order mark is looked for. Returns the number of errors.
std::uint64_t DecodeToUtf8(std::uint8_t id, std::span<const unsigned char> bytes, std::string& out);

// The standard's "decode": a byte order mark chooses the encoding and is dropped, else
// `fallback` decodes. Returns the encoding used.
std::uint8_t DecodeWithByteOrderMark(std::uint8_t fallback, std::span<const unsigned char> bytes, std::string& out);

}  // namespace Oskeldar::Brevanta::Encodings
