#pragma once
// Three request-level decisions of the fetch engine: mixed content (W3C Mixed Content:
// upgrade or block http sub-resources of secure pages), the referer value (W3C Referrer
// Policy) and the response side of the CORS check (Fetch standard, section 4.9). Pure
// functions; any thread may call.
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Net/Url/HttpUrl.h"

namespace Oskeldar::Brevanta::Fetch {

struct MixedContentFlags {
    std::uint8_t page_secure = 0;                // the initiator's origin is https
    std::uint8_t upgrade_insecure_requests = 0;  // CspPolicySet::UpgradesInsecureRequests
    std::uint8_t block_all_mixed_content = 0;    // CspPolicySet::BlocksAllMixedContent
};

enum MixedContentResult : std::uint8_t { kMixedFetch = 0, kMixedUpgrade = 1, kMixedBlock = 2 };

std::uint8_t MixedContentDecision(const MixedContentFlags& flags, std::uint8_t policyClass, bool https,
                                  std::string_view host) noexcept;

// In the recommendation's order; 0 is the empty policy (as 7), 8 and above unsafe-url.
enum ReferrerPolicy : std::uint8_t {
    kReferrerEmpty = 0, kReferrerNoReferrer, kReferrerNoReferrerWhenDowngrade, kReferrerSameOrigin, kReferrerOrigin,
    kReferrerStrictOrigin, kReferrerOriginWhenCrossOrigin, kReferrerStrictOriginWhenCrossOrigin, kReferrerUnsafeUrl,
};

constexpr std::uint64_t kReferrerMaxFull = 4096;  // longer referrers are sent as their origin

// The referer value written into `out`; an empty view sends none. URL errors are returned.
Core::Result<std::string_view> ComputeReferrer(std::uint8_t policy, std::string_view referrer, std::string_view target,
                                               OutBuffer& out) noexcept;

enum CredentialsMode : std::uint8_t { kCredentialsOmit = 0, kCredentialsSameOrigin = 1, kCredentialsInclude = 2 };

struct CorsRequest {
    std::string_view origin;  // serialised, "null" when opaque
    std::string_view method;
    std::uint8_t credentials = kCredentialsOmit;
};

struct ResponseFieldView {
    std::string_view name;
    std::string_view value;
};

// CorsOriginNotAllowed or CorsCredentialsNotAllowed.
Core::Status CheckCorsResponse(const CorsRequest& request, std::span<const ResponseFieldView> fields) noexcept;

}  // namespace Oskeldar::Brevanta::Fetch
