#pragma once
// What a typed address is, and the small URL text helpers that the shell and the loader
// share. Pure functions over byte strings; letters fold as ASCII only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Host/AsciiText.h"

namespace Oskeldar::Brevanta::Browser {

enum class AddressKind : std::uint8_t {
    Empty = 0,        // only whitespace was typed
    Web = 1,          // a normalised http or https address, typed fragment re-appended
    Internal = 2,     // "brevanta:..." or "about:blank"
    Search = 3,       // text to search for, not yet encoded
    OtherScheme = 4,  // another scheme, passed on as typed (trimmed)
};

struct NormalizedAddress {
    AddressKind kind = AddressKind::Empty;
    std::string text;
};

NormalizedAddress NormalizeAddress(std::string_view typed);

// "brevanta:search?q=" followed by the form-encoded query.
std::string SearchPageUrl(std::string_view query);
// The query of a search page address (or a bare query), '+' and %XX decoded.
std::string DecodeSearchQuery(std::string_view address);

bool IsInternalPageUrl(std::string_view address) noexcept;

std::string_view UrlFragment(std::string_view address) noexcept;
std::string_view StripUrlFragment(std::string_view address) noexcept;
std::string JoinUrlFragment(std::string_view address, std::string_view fragment);

// The normalised absolute form of an http/https address, or nothing when it is refused.
std::optional<std::string> ParseWebAddress(std::string_view text);
// prefix + text parsed as a web address (fragment kept), or a search for text.
NormalizedAddress ResolveWebAddress(std::string_view prefix, std::string_view text);

// What the address field shows for a page: nothing for the new-tab page.
std::string_view AddressForDisplay(std::string_view address) noexcept;

using Quorvane::EqualsIgnoreAsciiCase;
using Quorvane::StartsWithIgnoreAsciiCase;
int HexDigitValue(char c) noexcept;
bool LooksLikeHostName(std::string_view host) noexcept;
bool StartsWithPort(std::string_view text) noexcept;

}  // namespace Oskeldar::Brevanta::Browser
