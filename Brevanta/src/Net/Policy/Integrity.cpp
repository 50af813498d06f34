#include "Net/Policy/Integrity.h"

#include <cstring>

#include "Host/AsciiText.h"
#include "Net/Http/Base64.h"
#include "Net/Transport/Digest.h"

namespace Oskeldar::Brevanta::Fetch {
namespace {

using Core::Error;

std::uint8_t AlgorithmOf(std::string_view name) noexcept {
    if (Quorvane::EqualsIgnoreAsciiCase(name, "sha256")) return kHashSha256;
    if (Quorvane::EqualsIgnoreAsciiCase(name, "sha384")) return kHashSha384;
    if (Quorvane::EqualsIgnoreAsciiCase(name, "sha512")) return kHashSha512;
    return kHashNone;
}

constexpr std::uint8_t kDigestLength[4] = {0, 32, 48, 64};

bool IntegrityIsAsciiSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

Core::Result<IntegrityHash> ParseHashExpression(std::string_view text) noexcept {
    std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) return Core::Fail(Error::InvalidIntegrityMetadata);
    std::uint8_t algorithm = AlgorithmOf(text.substr(0, dash));
    if (algorithm == kHashNone) return Core::Fail(Error::InvalidIntegrityMetadata);
    std::string_view value = text.substr(dash + 1);
    // 88 characters: the padded base64 of a 64-byte digest.
    if (value.empty() || value.size() > 88) return Core::Fail(Error::InvalidBase64Length);
    char standard[88];
    for (std::size_t i = 0; i < value.size(); ++i)
        standard[i] = value[i] == '-' ? '+' : value[i] == '_' ? '/' : value[i];
    std::uint8_t decoded[67];
    Http::Base64Buffer out{decoded, sizeof decoded, 0};
    Core::Status s = Http::Base64Decode({standard, value.size()}, true, out);
    if (!s.IsOk()) return Core::Fail(s.code);
    if (out.used != kDigestLength[algorithm]) return Core::Fail(Error::InvalidBase64Length);
    IntegrityHash h;
    std::memcpy(h.digest, decoded, out.used);
    h.algorithm = algorithm;
    h.length = kDigestLength[algorithm];
    return h;
}

Core::Result<IntegrityMetadata> ParseIntegrityMetadata(std::string_view text) noexcept {
    IntegrityMetadata m;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IntegrityIsAsciiSpace(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !IntegrityIsAsciiSpace(text[i])) ++i;
        std::string_view token = text.substr(start, i - start);
        if (token.empty()) continue;
        token = token.substr(0, token.find('?'));  // options are ignored
        std::size_t dash = token.find('-');
        if (dash == std::string_view::npos || AlgorithmOf(token.substr(0, dash)) == kHashNone) continue;
        Core::Result<IntegrityHash> h = ParseHashExpression(token);
        if (!h.has_value()) continue;
        if (m.count == 8) return Core::Fail(Error::CountOverBudget);
        m.hashes[m.count++] = *h;
        if (h->algorithm > m.strongest) m.strongest = h->algorithm;
    }
    return m;
}

IntegrityHash ComputeIntegrityDigest(std::uint8_t algorithm, std::span<const std::uint8_t> bytes) noexcept {
    IntegrityHash h;
    if (algorithm == kHashSha256) {
        Net::Sha256Value d = Net::Sha256::Digest(bytes);
        std::memcpy(h.digest, d.data(), d.size());
    } else if (algorithm == kHashSha384) {
        Net::Sha384Value d = Net::Sha384Digest(bytes);
        std::memcpy(h.digest, d.data(), d.size());
    } else if (algorithm == kHashSha512) {
        Net::Sha512Value d = Net::Sha512Digest(bytes);
        std::memcpy(h.digest, d.data(), d.size());
    } else {
        return h;
    }
    h.algorithm = algorithm;
    h.length = kDigestLength[algorithm];
    return h;
}

Core::Status CheckIntegrity(const IntegrityMetadata& m, std::span<const std::uint8_t> body) noexcept {
    if (m.count == 0) return Core::Status::Ok();
    IntegrityHash actual = ComputeIntegrityDigest(m.strongest, body);
    for (std::uint32_t i = 0; i < m.count && i < 8; ++i) {
        const IntegrityHash& h = m.hashes[i];
        if (h.algorithm == actual.algorithm && h.length == actual.length &&
            std::memcmp(h.digest, actual.digest, h.length) == 0)
            return Core::Status::Ok();
    }
    return Core::Status::Fail(Error::IntegrityMismatch);
}

}  // namespace Oskeldar::Brevanta::Fetch
