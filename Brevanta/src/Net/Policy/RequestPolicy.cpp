#include "Net/Policy/RequestPolicy.h"

#include <cstring>

#include "Host/AsciiText.h"
#include "Net/Policy/Csp.h"
#include "Net/Url/Origin.h"

namespace Oskeldar::Brevanta::Fetch {
namespace {

using Core::Error;

using Quorvane::TrimSpaceTab;

}  // namespace

std::uint8_t MixedContentDecision(const MixedContentFlags& f, std::uint8_t policyClass, bool https,
                                  std::string_view host) noexcept {
    if (IsPotentiallyTrustworthy(https, host)) return kMixedFetch;
    if (f.upgrade_insecure_requests) return kMixedUpgrade;
    if (f.page_secure) {
        if (f.block_all_mixed_content) return kMixedBlock;
        // Images are the upgradeable content; everything else is blockable.
        return policyClass == kPolicyImage ? kMixedUpgrade : kMixedBlock;
    }
    return kMixedFetch;
}

Core::Result<std::string_view> ComputeReferrer(std::uint8_t policy, std::string_view referrer, std::string_view target,
                                               OutBuffer& out) noexcept {
    if (referrer.empty()) return std::string_view();
    char work[8192];
    OutBuffer normal{work, sizeof work, 0};
    Core::Status s = ParseHttpUrl(nullptr, referrer, normal);
    if (!s.IsOk()) return Core::Fail(s.code);
    Core::Result<Origin> from = ParseOrigin(normal.View());
    if (!from.has_value()) return Core::Fail(from.error());
    Core::Result<Origin> to = ParseOrigin(target);
    if (!to.has_value()) return Core::Fail(to.error());
    const bool same = SameOrigin(*from, *to);
    const bool downgrade = IsPotentiallyTrustworthy(from->https, from->Host()) && !IsPotentiallyTrustworthy(to->https, to->Host());
    const bool tooLong = normal.length > kReferrerMaxFull;
    enum { kNothing, kFull, kOrigin } choice = kNothing;
    switch (policy) {
        case kReferrerNoReferrer: choice = kNothing; break;
        case kReferrerNoReferrerWhenDowngrade: choice = downgrade ? kNothing : kFull; break;
        case kReferrerSameOrigin: choice = same ? kFull : kNothing; break;
        case kReferrerOrigin: choice = kOrigin; break;
        case kReferrerStrictOrigin: choice = downgrade ? kNothing : kOrigin; break;
        case kReferrerOriginWhenCrossOrigin: choice = same ? kFull : kOrigin; break;
        case kReferrerEmpty:
        case kReferrerStrictOriginWhenCrossOrigin: choice = same ? kFull : downgrade ? kNothing : kOrigin; break;
        default: choice = kFull; break;  // unsafe-url
    }
    if (choice == kFull && tooLong) choice = kOrigin;
    if (choice == kNothing) return std::string_view();
    const std::uint64_t start = out.length;
    if (choice == kFull) {
        if (out.capacity - out.length < normal.length) return Core::Fail(Error::BufferTooSmall);
        std::memcpy(out.data + out.length, work, normal.length);
        out.length += normal.length;
    } else {
        Core::Result<std::string_view> o = SerializeOrigin(*from, out);
        if (!o.has_value()) return Core::Fail(o.error());
        if (out.length == out.capacity) {
            out.length = start;
            return Core::Fail(Error::BufferTooSmall);
        }
        out.data[out.length++] = '/';
    }
    return std::string_view(out.data + start, out.length - start);
}

Core::Status CheckCorsResponse(const CorsRequest& request, std::span<const ResponseFieldView> fields) noexcept {
    const ResponseFieldView* allowOrigin = nullptr;
    const ResponseFieldView* allowCredentials = nullptr;
    int origins = 0, credentials = 0;
    for (const ResponseFieldView& f : fields) {
        if (Quorvane::EqualsIgnoreAsciiCase(f.name, "access-control-allow-origin")) {
            allowOrigin = &f;
            ++origins;
        } else if (Quorvane::EqualsIgnoreAsciiCase(f.name, "access-control-allow-credentials")) {
            allowCredentials = &f;
            ++credentials;
        }
    }
    if (origins != 1) return Core::Status::Fail(Error::CorsOriginNotAllowed);
    std::string_view value = TrimSpaceTab(allowOrigin->value);
    const bool include = request.credentials == kCredentialsInclude;
    if (!include && value == "*") return Core::Status::Ok();
    if (value != request.origin) return Core::Status::Fail(Error::CorsOriginNotAllowed);
    if (include && (credentials != 1 || TrimSpaceTab(allowCredentials->value) != "true"))
        return Core::Status::Fail(Error::CorsCredentialsNotAllowed);
    return Core::Status::Ok();
}

}  // namespace Oskeldar::Brevanta::Fetch
