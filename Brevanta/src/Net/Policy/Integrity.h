#pragma once
// Subresource integrity (W3C SRI): the integrity attribute's hash expressions, parsed into
// a fixed-size record that lives in the fetch row, and the check of a complete body
// against the strongest algorithm given. Any thread may call.
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Status.h"

namespace Oskeldar::Brevanta::Fetch {

enum HashAlgorithm : std::uint8_t { kHashNone = 0, kHashSha256 = 1, kHashSha384 = 2, kHashSha512 = 3 };

struct IntegrityHash {
    std::uint8_t digest[64] = {};  // zero behind length
    std::uint8_t algorithm = kHashNone;
    std::uint8_t length = 0;  // 32, 48 or 64
};

struct IntegrityMetadata {
    IntegrityHash hashes[8];
    std::uint32_t count = 0;  // 0 to 8
    std::uint8_t strongest = kHashNone;
};

// "sha256-" + base64 (the URL-safe alphabet too, padding optional), exactly the digest's
// length; InvalidIntegrityMetadata, InvalidBase64Length or the decoder's error.
Core::Result<IntegrityHash> ParseHashExpression(std::string_view text) noexcept;
// Tokens that are not valid hash expressions are skipped; a ninth valid one is
// CountOverBudget.
Core::Result<IntegrityMetadata> ParseIntegrityMetadata(std::string_view text) noexcept;
IntegrityHash ComputeIntegrityDigest(std::uint8_t algorithm, std::span<const std::uint8_t> bytes) noexcept;
// Success without hashes; otherwise only hashes of the strongest algorithm count.
Core::Status CheckIntegrity(const IntegrityMetadata& metadata, std::span<const std::uint8_t> body) noexcept;

}  // namespace Oskeldar::Brevanta::Fetch
