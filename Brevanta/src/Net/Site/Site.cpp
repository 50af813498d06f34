#include "Net/Site/Site.h"


namespace Oskeldar::Brevanta::Fetch {
namespace {

// Start of the label in front of position `start` (just after the last '.' at or before
// start - 2), or 0.
std::size_t PreviousLabelStart(std::string_view host, std::size_t start) noexcept {
    if (start < 2) return 0;
    for (std::size_t i = start - 1; i-- > 0;)
        if (host[i] == '.') return i + 1;
    return 0;
}

std::string_view DropTrailingDot(std::string_view host) noexcept {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    return host;
}

}  // namespace

std::size_t PublicSuffixStart(const SuffixTable& table, std::string_view host) noexcept {
    if (host.empty() || host.size() > 256) return kNoPublicSuffix;
    char reversed[256];
    for (std::size_t i = 0; i < host.size(); ++i) reversed[i] = host[host.size() - 1 - i];
    std::size_t result = kNoPublicSuffix;
    std::size_t start = host.size();
    do {
        start = PreviousLabelStart(host, start);
        SuffixLookup found = SuffixTableLookup(table, std::string_view(reversed, host.size() - start));
        if (!found.found) continue;
        if (found.flags & kSuffixException) {
            std::size_t dot = host.find('.', start);
            return dot == std::string_view::npos ? 0 : dot + 1;
        }
        // The name a wildcard hangs from counts as a suffix too ("kobe.jp" under
        // "*.kobe.jp"), as libpsl has it: no cookie may claim the whole wildcard zone.
        if (found.flags & (kSuffixRule | kSuffixWildcard)) result = start;
        if (found.flags & kSuffixWildcard) {
            if (start == 0) return result;
            // Every label directly below is a suffix; the next round looks at exactly that
            // name, so an exception rule for it can still undo the wildcard.
            result = PreviousLabelStart(host, start);
        }
    } while (start != 0);
    return result;
}

std::string_view RegistrableDomain(const SuffixTable& table, std::string_view host) noexcept {
    host = DropTrailingDot(host);
    if (host.empty() || host.front() == '.' || host.back() == '.' || host.size() > 256 ||
        host.find("..") != std::string_view::npos || IsIpAddressHost(host))
        return {};
    std::size_t suffix = PublicSuffixStart(table, host);
    if (suffix == kNoPublicSuffix) {
        std::size_t dot = host.rfind('.');
        suffix = dot == std::string_view::npos ? 0 : dot + 1;  // the implicit "*" rule
    }
    if (suffix == 0) return {};
    return host.substr(PreviousLabelStart(host, suffix));
}

std::string_view RegistrableDomain(std::string_view host) noexcept {
    return RegistrableDomain(PublicSuffixTable(), host);
}

std::string_view SiteOf(std::string_view host) noexcept {
    std::string_view domain = RegistrableDomain(host);
    return domain.empty() ? DropTrailingDot(host) : domain;
}

bool SameSite(bool httpsA, std::string_view hostA, bool httpsB, std::string_view hostB) noexcept {
    return httpsA == httpsB && SiteOf(hostA) == SiteOf(hostB);
}

std::uint8_t SiteRelation(const Origin& a, const Origin& b) noexcept {
    if (SameOrigin(a, b)) return 0;
    if (a.opaque || b.opaque) return 2;
    return SameSite(a.https != 0, a.Host(), b.https != 0, b.Host()) ? 1 : 2;
}

}  // namespace Oskeldar::Brevanta::Fetch
