#pragma once
// Which encoding a document's bytes are read in, before the tokenizer sees them: the HTML
// standard's "determining the character encoding" (html.spec.whatwg.org, parsing section):
// a byte order mark, then the transport layer's charset, then the prescan of the first
// 1,024 bytes for a meta declaration, then windows-1252. What the prescan could not see (a
// meta further down) the parse itself finds; NeedsReparse says when it changes the encoding.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace Oskeldar::Brevanta::Html {

// Where a document's encoding came from. The first two and a reparse are certain; the
// prescan and the default are tentative, so a meta the tree builder meets may change them.
enum class EncodingSource : std::uint8_t {
    None = 0,
    ByteOrderMark = 1,
    Transport = 2,  // the Content-Type charset parameter
    Prescan = 3,    // a meta (or an XML declaration) in the first 1,024 bytes
    Reparse = 4,    // a meta past them: the document was parsed again in its encoding
    Default = 5,    // windows-1252
};
inline constexpr std::uint8_t kEncodingSourceCount = 6;
std::string_view EncodingSourceName(EncodingSource source) noexcept;

struct EncodingChoice {
    std::uint8_t encoding = 0;  // an id of Encodings
    EncodingSource source = EncodingSource::None;
    std::uint8_t skip = 0;  // the byte order mark's bytes, not part of the text
    bool Tentative() const noexcept { return source == EncodingSource::Prescan || source == EncodingSource::Default; }
};

inline constexpr std::size_t kPrescanBytes = 1024;

// The prescan over `bytes` (the caller passes the first 1,024): the encoding a meta
// declares (UTF-16 read as UTF-8, x-user-defined as windows-1252), UTF-16 for a UTF-16 XML
// declaration's first bytes, the encoding of an XML declaration at the start, or 0.
std::uint8_t PrescanEncoding(std::span<const unsigned char> bytes) noexcept;

// The whole determination. An empty or unknown transport label counts as none.
EncodingChoice DetermineEncoding(std::span<const unsigned char> bytes, std::string_view transportLabel) noexcept;

// The standard's "change the encoding" for the first meta the tree builder found: the
// encoding to parse the document again in, or 0 to keep what it was read in.
std::uint8_t NeedsReparse(const EncodingChoice& used, std::uint8_t declared) noexcept;

}  // namespace Oskeldar::Brevanta::Html
