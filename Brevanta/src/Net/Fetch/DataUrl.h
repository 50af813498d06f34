#pragma once
// data: URLs (RFC 2397) as the Fetch standard's "data: URL processor" reads them: the MIME
// type before the first comma, the body after it, percent-decoded and, under ";base64",
// forgiving-base64 decoded. Such a URL is its own response: nothing goes to the network.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Status.h"

namespace Oskeldar::Brevanta::Fetch {

struct DataUrlResponse {
    std::string mimeType;  // serialized; "text/plain;charset=US-ASCII" when none parses
    std::vector<uint8_t> body;
};

// True when `url` starts with the scheme "data:" (any case, after leading C0 and spaces).
bool IsDataUrl(std::string_view url);

// InvalidStructure: not a data: URL or no comma; the base64 decoder's error for a body that
// does not decode; DecodedContentOverBudget when the body would pass `limit` bytes.
Core::Result<DataUrlResponse> ProcessDataUrl(std::string_view url, uint64_t limit);

}  // namespace Oskeldar::Brevanta::Fetch
