#pragma once
// The one reader of a content-length field value, for HTTP/1.1 and HTTP/2 alike.
#include <cstdint>
#include <string_view>

#include "Core/Status.h"

namespace Oskeldar::Brevanta::Http {

// Decimal digits (at most 19), or a comma list of equal ones with optional spaces and
// tabs around each. InvalidContentLength, or ConflictingContentLength for unequal ones.
Core::Result<uint64_t> ParseContentLength(std::string_view value);

}  // namespace Oskeldar::Brevanta::Http
