#include "Net/Policy/Csp.h"

#include <cstring>

#include "Host/Arena.h"
#include "Host/AsciiText.h"
#include "Net/Policy/Integrity.h"

namespace Oskeldar::Brevanta::Fetch {
namespace {

using Core::Error;
using Core::Status;
using Quorvane::Arena;
using Quorvane::EqualsIgnoreAsciiCase;

constexpr auto IsAsciiSpace = Quorvane::IsAsciiWhitespace;

std::string_view Trim(std::string_view s) noexcept {
    while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
    return s;
}

constexpr std::string_view kDirectiveNames[8] = {"default-src", "script-src", "script-src-elem", "style-src",
                                                 "style-src-elem", "img-src", "font-src", "connect-src"};
// CSP Level 3 section 6.8.3, the fallback lists.
constexpr CspDirective kFallback[8] = {kCspNoDirective, kCspDefaultSrc, kCspScriptSrc, kCspDefaultSrc,
                                       kCspStyleSrc,    kCspDefaultSrc, kCspDefaultSrc, kCspDefaultSrc};

std::uint8_t Classify(std::string_view t) noexcept {
    if (t == "*") return kCspSourceStar;
    if (EqualsIgnoreAsciiCase(t, "'none'")) return kCspSourceNone;
    if (EqualsIgnoreAsciiCase(t, "'self'")) return kCspSourceSelf;
    if (EqualsIgnoreAsciiCase(t, "'unsafe-inline'")) return kCspSourceUnsafeInline;
    if (t.size() >= 8 && Quorvane::StartsWithIgnoreAsciiCase(t, "'nonce-") && t.back() == '\'') return kCspSourceNonce;
    if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'')
        return ParseHashExpression(t.substr(1, t.size() - 2)).has_value() ? kCspSourceHash : kCspSourceOtherKeyword;
    if (t.back() == ':' && t.find('/') == std::string_view::npos) return kCspSourceScheme;
    return kCspSourceHost;
}

int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Compares two path pieces after percent-decoding both.
bool PiecesEqual(std::string_view a, std::string_view b) noexcept {
    std::size_t i = 0, j = 0;
    auto next = [](std::string_view s, std::size_t& k) -> int {
        if (s[k] == '%' && k + 2 < s.size() && HexValue(s[k + 1]) >= 0 && HexValue(s[k + 2]) >= 0) {
            int v = HexValue(s[k + 1]) * 16 + HexValue(s[k + 2]);
            k += 3;
            return v;
        }
        return static_cast<unsigned char>(s[k++]);
    };
    while (i < a.size() && j < b.size())
        if (next(a, i) != next(b, j)) return false;
    return i == a.size() && j == b.size();
}

bool DefaultPort(bool https, std::uint16_t port) noexcept { return port == (https ? 443 : 80); }

}  // namespace

CspDirective CspDirectiveFor(std::uint8_t c) noexcept {
    switch (c) {
        case kPolicyStyleSheet: return kCspStyleSrcElem;
        case kPolicyScript: return kCspScriptSrcElem;
        case kPolicyImage: return kCspImgSrc;
        case kPolicyFont: return kCspFontSrc;
        case kPolicyConnection: return kCspConnectSrc;
        case kPolicyOther: return kCspDefaultSrc;
        default: return kCspNoDirective;
    }
}

bool SchemePartMatches(std::string_view scheme, bool urlHttps) noexcept {
    if (EqualsIgnoreAsciiCase(scheme, "https") || EqualsIgnoreAsciiCase(scheme, "wss")) return urlHttps;
    return EqualsIgnoreAsciiCase(scheme, "http") || EqualsIgnoreAsciiCase(scheme, "ws");
}

HostSourceParts SplitHostSource(std::string_view token) noexcept {
    HostSourceParts p;
    std::string_view rest = token;
    std::size_t sep = token.size() > 2 ? token.find("://") : std::string_view::npos;
    if (sep != std::string_view::npos) {
        p.scheme = token.substr(0, sep);
        rest = token.substr(sep + 3);
    }
    std::size_t slash = rest.find('/');
    if (slash != std::string_view::npos) {
        p.path = rest.substr(slash);
        rest = rest.substr(0, slash);
    }
    std::size_t colon = rest.rfind(':');
    std::size_t bracket = rest.rfind(']');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        p.port = rest.substr(colon + 1);
        p.host = rest.substr(0, colon);
    } else {
        p.host = rest;
    }
    return p;
}

bool PathPartMatches(std::string_view source, std::string_view url) noexcept {
    if (source.empty()) return true;
    auto pieces = [](std::string_view s) {
        std::size_t n = 1;
        for (char c : s) n += c == '/';
        return n;
    };
    const bool exact = source.back() != '/';
    std::size_t sourceCount = pieces(source), urlCount = pieces(url);
    if (urlCount < sourceCount || (exact && urlCount != sourceCount)) return false;
    if (!exact) source.remove_suffix(1);  // the empty last piece is left out
    for (;;) {
        std::size_t a = source.find('/'), b = url.find('/');
        if (!PiecesEqual(source.substr(0, a), url.substr(0, b))) return false;
        if (a == std::string_view::npos) return true;
        source.remove_prefix(a + 1);
        url.remove_prefix(b == std::string_view::npos ? url.size() : b + 1);
    }
}

CspPolicySet::~CspPolicySet() {
    if (arena_) Arena::Release(arena_);
}

bool CspPolicySet::Append(void* region, std::uint64_t elementSize, std::uint32_t count, std::uint32_t& fit,
                          std::uint32_t maximum) noexcept {
    if (count >= maximum) return false;
    if (count < fit) return true;
    std::uint64_t n = Arena::GrowRegion(arena_, region, elementSize, count + 1, maximum);
    if (n <= count) return false;
    fit = static_cast<std::uint32_t>(n);
    return true;
}

Status CspPolicySet::AddHeader(std::string_view value, std::uint8_t disposition) {
    if (failed_) return Status::Fail(failure_);
    auto fail = [this](Error e) {
        failed_ = true;
        failure_ = e;
        return Status::Fail(e);
    };
    if (value.size() > kTextBytes - textUsed_) return fail(Error::LengthOverBudget);
    if (!arena_) {
        const std::uint64_t page = Quorvane::SystemPageSize();
        const std::uint64_t reserve = Quorvane::RoundUpToPage(kTextBytes) +
                                      Quorvane::RoundUpToPage(std::uint64_t{kMaxPolicies} * sizeof(Policy)) +
                                      Quorvane::RoundUpToPage(std::uint64_t{kMaxDirectives} * sizeof(Directive)) +
                                      Quorvane::RoundUpToPage(std::uint64_t{kMaxSources} * sizeof(Source)) + 4 * page;
        arena_ = Arena::Create(reserve, commitLimit_, Quorvane::VirtualMemoryBackend(), Quorvane::ArenaCsp);
        if (!arena_) return fail(Error::ArenaFull);
        text_ = static_cast<char*>(Arena::CarveRegion(arena_, kTextBytes));
        policyTable_ = static_cast<Policy*>(Arena::CarveRegion(arena_, std::uint64_t{kMaxPolicies} * sizeof(Policy)));
        directiveTable_ =
            static_cast<Directive*>(Arena::CarveRegion(arena_, std::uint64_t{kMaxDirectives} * sizeof(Directive)));
        sourceTable_ = static_cast<Source*>(Arena::CarveRegion(arena_, std::uint64_t{kMaxSources} * sizeof(Source)));
        if (!text_ || !policyTable_ || !directiveTable_ || !sourceTable_) return fail(Error::ArenaFull);
    }
    const std::uint32_t need = textUsed_ + static_cast<std::uint32_t>(value.size());
    if (need > textFit_) {
        std::uint64_t n = Arena::GrowRegion(arena_, text_, 1, need, kTextBytes);
        if (n < need) return fail(Error::ArenaFull);
        textFit_ = static_cast<std::uint32_t>(n);
    }
    const std::uint32_t saved[4] = {policies_, directives_, sources_, textUsed_};
    const std::uint32_t base = textUsed_;
    if (!value.empty()) std::memcpy(text_ + base, value.data(), value.size());
    textUsed_ = need;
    std::uint32_t start = base;
    for (std::uint32_t i = base; i <= need; ++i) {
        if (i < need && text_[i] != ',') continue;
        std::string_view piece = Trim(Text(start, i - start));
        if (!piece.empty()) {
            Status s = ParsePolicy(static_cast<std::uint32_t>(piece.data() - text_),
                                   static_cast<std::uint32_t>(piece.size()), disposition);
            if (!s.IsOk()) {
                policies_ = saved[0];
                directives_ = saved[1];
                sources_ = saved[2];
                textUsed_ = saved[3];
                return fail(s.code);
            }
        }
        start = i + 1;
    }
    return Status::Ok();
}

Status CspPolicySet::ParsePolicy(std::uint32_t offset, std::uint32_t length, std::uint8_t disposition) {
    Policy p{offset, length, static_cast<std::uint16_t>(directives_), 0, disposition, 0, 0};
    bool seen[8] = {};
    std::string_view policy = Text(offset, length);
    while (!policy.empty()) {
        std::size_t semi = policy.find(';');
        std::string_view directive = Trim(policy.substr(0, semi));
        policy = semi == std::string_view::npos ? std::string_view() : policy.substr(semi + 1);
        if (directive.empty()) continue;
        std::size_t nameEnd = 0;
        while (nameEnd < directive.size() && !IsAsciiSpace(directive[nameEnd])) ++nameEnd;
        std::string_view name = directive.substr(0, nameEnd);
        if (EqualsIgnoreAsciiCase(name, "upgrade-insecure-requests")) {
            p.upgradeInsecure = 1;
            continue;
        }
        if (EqualsIgnoreAsciiCase(name, "block-all-mixed-content")) {
            p.blockMixed = 1;
            continue;
        }
        std::uint8_t kind = kCspNoDirective;
        for (std::uint8_t k = 0; k < 8; ++k)
            if (EqualsIgnoreAsciiCase(name, kDirectiveNames[k])) kind = k;
        if (kind == kCspNoDirective || seen[kind]) continue;  // the first of a kind counts
        seen[kind] = true;
        Directive d{static_cast<std::uint32_t>(name.data() - text_), static_cast<std::uint32_t>(name.size()), kind,
                    static_cast<std::uint16_t>(sources_), 0};
        std::string_view rest = directive.substr(nameEnd);
        std::size_t i = 0;
        while (i < rest.size()) {
            while (i < rest.size() && IsAsciiSpace(rest[i])) ++i;
            std::size_t start = i;
            while (i < rest.size() && !IsAsciiSpace(rest[i])) ++i;
            if (i == start) continue;
            std::string_view token = rest.substr(start, i - start);
            if (!Append(sourceTable_, sizeof(Source), sources_, sourceFit_, kMaxSources))
                return Status::Fail(Error::ArenaFull);
            sourceTable_[sources_++] = Source{static_cast<std::uint32_t>(token.data() - text_),
                                              static_cast<std::uint32_t>(token.size()), Classify(token)};
            ++d.sourceCount;
        }
        if (!Append(directiveTable_, sizeof(Directive), directives_, directiveFit_, kMaxDirectives))
            return Status::Fail(Error::ArenaFull);
        directiveTable_[directives_++] = d;
        ++p.directiveCount;
    }
    if (!Append(policyTable_, sizeof(Policy), policies_, policyFit_, kMaxPolicies)) return Status::Fail(Error::ArenaFull);
    policyTable_[policies_++] = p;
    return Status::Ok();
}

bool CspPolicySet::SourceMatches(const Source& s, bool https, std::string_view host, std::uint16_t port,
                                 std::string_view path, const Origin& self) const noexcept {
    std::string_view token = Text(s.offset, s.length);
    switch (s.kind) {
        case kCspSourceStar: return true;
        case kCspSourceSelf:
            return !self.opaque && EqualsIgnoreAsciiCase(self.Host(), host) &&
                   (self.port == port || (DefaultPort(self.https, self.port) && DefaultPort(https, port))) &&
                   (!self.https || https);
        case kCspSourceScheme: return SchemePartMatches(token.substr(0, token.size() - 1), https);
        case kCspSourceHost: {
            HostSourceParts p = SplitHostSource(token);
            if (!p.scheme.empty() || token.find("://") != std::string_view::npos) {
                if (!SchemePartMatches(p.scheme, https)) return false;
            } else if (self.https && !https) {
                return false;
            }
            if (p.host == "*") {
            } else if (p.host.size() >= 2 && p.host[0] == '*' && p.host[1] == '.') {
                std::string_view ending = p.host.substr(1);  // ".suffix"
                if (host.size() <= ending.size() ||
                    !EqualsIgnoreAsciiCase(host.substr(host.size() - ending.size()), ending))
                    return false;
            } else if (!EqualsIgnoreAsciiCase(p.host, host)) {
                return false;
            }
            if (p.port.empty()) {
                if (!DefaultPort(https, port)) return false;
            } else if (p.port != "*") {
                if (p.port.size() > 5) return false;
                std::uint32_t v = 0;
                for (char c : p.port) {
                    if (c < '0' || c > '9') return false;
                    v = v * 10 + static_cast<std::uint32_t>(c - '0');
                }
                if (v != port) return false;
            }
            return PathPartMatches(p.path, path);
        }
        default: return false;  // 'none', 'unsafe-inline', nonces, hashes, other keywords
    }
}

std::uint8_t CspPolicySet::Check(CspDirective directive, std::string_view url, const Origin& self,
                                 CspViolationRecord& violation) const noexcept {
    if (directive >= kCspNoDirective) return 0;
    if (failed_) {
        // The page asked for restrictions the set could not hold: refuse everything.
        violation = CspViolationRecord{"default-src", {}, 0, 0};
        return 1;
    }
    Core::Result<HttpUrlParts> parts = SplitHttpUrl(url);
    Core::Result<Origin> origin = ParseOrigin(url);
    const bool usable = parts.has_value() && origin.has_value();
    std::uint8_t result = 0;
    for (std::uint32_t pi = 0; pi < policies_; ++pi) {
        const Policy& p = policyTable_[pi];
        const Directive* found = nullptr;
        for (CspDirective want = directive; want != kCspNoDirective && !found; want = kFallback[want])
            for (std::uint32_t d = p.firstDirective; d < std::uint32_t{p.firstDirective} + p.directiveCount; ++d)
                if (directiveTable_[d].kind == want) {
                    found = &directiveTable_[d];
                    break;
                }
        if (!found) continue;
        bool allowed = false;
        if (usable) {
            for (std::uint32_t s = found->firstSource; s < std::uint32_t{found->firstSource} + found->sourceCount && !allowed;
                 ++s)
                allowed = SourceMatches(sourceTable_[s], origin->https != 0, origin->Host(), origin->port, parts->path, self);
        }
        if (allowed) continue;
        violation = CspViolationRecord{Text(found->nameOffset, found->nameLength), Text(p.textOffset, p.textLength),
                                       static_cast<std::uint8_t>(pi), p.disposition};
        if (p.disposition == 0) return 1;
        result = 2;
    }
    return result;
}

bool CspPolicySet::UpgradesInsecureRequests() const noexcept {
    for (std::uint32_t i = 0; i < policies_; ++i)
        if (policyTable_[i].disposition == 0 && policyTable_[i].upgradeInsecure) return true;
    return false;
}

bool CspPolicySet::BlocksAllMixedContent() const noexcept {
    if (failed_) return true;
    for (std::uint32_t i = 0; i < policies_; ++i)
        if (policyTable_[i].disposition == 0 && policyTable_[i].blockMixed) return true;
    return false;
}

}  // namespace Oskeldar::Brevanta::Fetch
