#pragma once
// Base64 of RFC 4648 section 4 (alphabet A-Z a-z 0-9 + /, pad "="), with a validator
// whose errors name exactly what is wrong. Writes into the caller's buffer and allocates
// nothing; on any error the buffer keeps its used length.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "Core/Status.h"

namespace Oskeldar::Brevanta::Http {

struct Base64Buffer {
    uint8_t* data = nullptr;
    uint64_t capacity = 0;  // bytes
    uint64_t used = 0;      // bytes written so far; appended to
};

// paddingOptional: text without "=" is accepted at any length that decodes whole bytes.
Core::Status Base64Validate(std::string_view text, bool paddingOptional);
Core::Status Base64Decode(std::string_view text, bool paddingOptional, Base64Buffer& out);
Core::Status Base64Encode(std::span<const uint8_t> bytes, Base64Buffer& out);

// The WHATWG Infra standard's "forgiving-base64 decode", as data: URLs and atob read
// base64: ASCII whitespace anywhere is skipped, padding is optional, pad bits may be set.
// Appends to `out`; InvalidBase64Length or InvalidBase64Character leave it as it was.
Core::Status Base64DecodeForgiving(std::string_view text, std::vector<uint8_t>& out);

// Bytes the decoder writes for a valid text; the encoder's text length for n bytes.
uint64_t Base64DecodedLength(std::string_view text);
constexpr uint64_t Base64EncodedLength(uint64_t n) { return ((n + 2) / 3) * 4; }

}  // namespace Oskeldar::Brevanta::Http
