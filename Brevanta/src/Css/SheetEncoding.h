#pragma once
// The encoding a fetched style sheet's bytes are read in, as CSS Syntax's "decode bytes"
// sets it (drafts.csswg.org/css-syntax, "Input byte stream"): a byte order mark, then the
// charset the sheet came with, then an @charset rule at its very start, then the encoding
// of what referred to it (the document, or the sheet that imported it), then UTF-8. A
// link's charset attribute is obsolete and not read.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Oskeldar::Brevanta::Css {

// The fallback encoding before the byte order mark is looked at. `environment` 0 is none.
std::uint8_t SheetFallbackEncoding(std::span<const unsigned char> bytes, std::string_view transportLabel,
                                   std::uint8_t environment) noexcept;

// The sheet's text in UTF-8: `bytes` themselves (less a UTF-8 byte order mark) when they
// are UTF-8, else decoded into `decoded`. `encoding` receives the encoding used.
std::string_view SheetText(std::span<const unsigned char> bytes, std::string_view transportLabel,
                           std::uint8_t environment, std::string& decoded, std::uint8_t& encoding);

}  // namespace Oskeldar::Brevanta::Css
