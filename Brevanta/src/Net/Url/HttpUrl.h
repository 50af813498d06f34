#pragma once
// Absolute http and https URLs as plain byte strings: splitting a normalised URL into
// views, and resolving a reference against an optional base into a caller-owned buffer.
// Nothing here allocates; views point into the caller's text.
#include <cstdint>
#include <string>
#include <string_view>

#include "Core/Status.h"

namespace Oskeldar::Brevanta::Fetch {

// Caller-owned output area. Writers append at `length`; a failed write puts `length`
// back where it was, so the buffer is never left half-written.
struct OutBuffer {
    char* data = nullptr;
    std::uint64_t capacity = 0;
    std::uint64_t length = 0;

    std::string_view View() const noexcept { return {data, static_cast<size_t>(length)}; }
};

struct HttpUrlParts {
    std::uint8_t https = 0;
    std::string_view host;       // as written; IPv6 literals keep their brackets
    std::uint16_t port = 0;      // explicit, else 80 or 443
    std::string_view authority;  // between "://" and the first '/' after it
    std::string_view target;     // from that '/' to the end
    std::string_view path;       // target up to its first '?'
};

struct Authority {
    std::string_view host;  // brackets kept
    std::uint16_t port = 0;
    std::uint8_t has_port = 0;
};

Core::Result<HttpUrlParts> SplitHttpUrl(std::string_view url) noexcept;
Core::Result<Authority> ParseAuthority(std::string_view authority) noexcept;

// Resolves `reference` against `base` (or none) and appends the normalised absolute URL:
// lower-case scheme and host, default ports dropped, dot segments removed, path and query
// percent-encoded with upper-case digits, the fragment left out. Fails with
// UnsupportedScheme, InvalidStructure or BufferTooSmall and leaves `out` unchanged then.
// Without a base, 3 * reference.size() + 16 bytes always suffice.
Core::Status ParseHttpUrl(const HttpUrlParts* base, std::string_view reference, OutBuffer& out) noexcept;

// True for the textual IPv4 (four decimal parts, no leading zeros) and IPv6 forms
// (groups of up to four hex digits, one "::", an IPv4 tail); no zone identifier.
bool IsIpLiteral(std::string_view text) noexcept;

// The bytes `text` stands for, each "%" with two hex digits replaced by that byte; a "%"
// without them stays (https://url.spec.whatwg.org/#percent-decode). Allocates the result.
std::string PercentDecoded(std::string_view text);

}  // namespace Oskeldar::Brevanta::Fetch
