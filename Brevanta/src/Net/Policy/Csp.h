#pragma once
// Content security policy (CSP Level 3 source lists) for the URL restrictions only: the
// browser runs no scripts, so nonces, hashes and 'unsafe-inline' are kept but never match
// a URL. One set per document, filled from its content-security-policy field, asked before
// every sub-resource request. Texts and tables live in one arena of category "csp",
// reserved at the tables' maxima and committed as they grow.
//
// A header the set cannot hold leaves the set failed for good: every later check blocks
// and block-all-mixed-content holds, so an oversized or overfull policy never turns into
// no policy at all.
//
// Not thread-safe for AddHeader; Check and the flag queries only read and may run on any
// thread once the headers are in.
#include <cstdint>
#include <string_view>

#include "Core/Status.h"
#include "Net/Url/Origin.h"

namespace Oskeldar::Quorvane {
class Arena;
}

namespace Oskeldar::Brevanta::Fetch {

enum PolicyClass : std::uint8_t {
    kPolicyNone = 0, kPolicyStyleSheet, kPolicyScript, kPolicyImage, kPolicyFont, kPolicyConnection, kPolicyOther,
};

enum CspDirective : std::uint8_t {
    kCspDefaultSrc = 0, kCspScriptSrc, kCspScriptSrcElem, kCspStyleSrc, kCspStyleSrcElem, kCspImgSrc, kCspFontSrc,
    kCspConnectSrc, kCspNoDirective,
};

enum CspSourceKind : std::uint8_t {
    kCspSourceNone = 0, kCspSourceStar, kCspSourceSelf, kCspSourceUnsafeInline, kCspSourceNonce, kCspSourceHash,
    kCspSourceScheme, kCspSourceHost, kCspSourceOtherKeyword,
};

CspDirective CspDirectiveFor(std::uint8_t policyClass) noexcept;

struct CspViolationRecord {
    std::string_view directive_name;
    std::string_view policy_text;
    std::uint8_t policy_index = 0;  // low 8 bits
    std::uint8_t disposition = 0;   // 0 enforce
};

// "https"/"wss" match https URLs only, "http"/"ws" both.
bool SchemePartMatches(std::string_view scheme, bool urlHttps) noexcept;
struct HostSourceParts {
    std::string_view scheme, host, port, path;
};
HostSourceParts SplitHostSource(std::string_view token) noexcept;
bool PathPartMatches(std::string_view sourcePath, std::string_view urlPath) noexcept;

class CspPolicySet {
public:
    static constexpr std::uint32_t kTextBytes = 65536;
    static constexpr std::uint32_t kMaxPolicies = 32769;
    static constexpr std::uint32_t kMaxDirectives = 8193;
    static constexpr std::uint32_t kMaxSources = 32769;

    // commitLimit bounds the arena's committed bytes (tests of a full arena).
    explicit CspPolicySet(std::uint64_t commitLimit = UINT64_MAX) noexcept : commitLimit_(commitLimit) {}
    ~CspPolicySet();
    CspPolicySet(const CspPolicySet&) = delete;
    CspPolicySet& operator=(const CspPolicySet&) = delete;

    // Disposition 0 enforces, anything else reports only. LengthOverBudget beyond 65,536
    // bytes of text, ArenaFull for a full table or arena; a failure adds nothing and
    // leaves the set failed.
    Core::Status AddHeader(std::string_view value, std::uint8_t disposition);
    // 0 allowed, 1 blocked by an enforced policy, 2 violated by report-only policies only.
    std::uint8_t Check(CspDirective directive, std::string_view url, const Origin& self,
                       CspViolationRecord& violation) const noexcept;
    bool UpgradesInsecureRequests() const noexcept;
    bool BlocksAllMixedContent() const noexcept;

    bool Failed() const noexcept { return failed_; }
    std::uint32_t PolicyCount() const noexcept { return policies_; }
    std::uint32_t DirectiveCount() const noexcept { return directives_; }
    std::uint32_t SourceCount() const noexcept { return sources_; }
    std::uint32_t TextBytes() const noexcept { return textUsed_; }

private:
    struct Policy {
        std::uint32_t textOffset, textLength;
        std::uint16_t firstDirective, directiveCount;
        std::uint8_t disposition, upgradeInsecure, blockMixed;
    };
    struct Directive {
        std::uint32_t nameOffset, nameLength;
        std::uint8_t kind;
        std::uint16_t firstSource, sourceCount;
    };
    struct Source {
        std::uint32_t offset, length;
        std::uint8_t kind;
    };
    Core::Status ParsePolicy(std::uint32_t offset, std::uint32_t length, std::uint8_t disposition);
    bool Append(void* region, std::uint64_t elementSize, std::uint32_t count, std::uint32_t& fit,
                std::uint32_t maximum) noexcept;
    bool SourceMatches(const Source& s, bool https, std::string_view host, std::uint16_t port, std::string_view path,
                       const Origin& self) const noexcept;
    std::string_view Text(std::uint32_t offset, std::uint32_t length) const noexcept { return {text_ + offset, length}; }

    std::uint64_t commitLimit_;
    Quorvane::Arena* arena_ = nullptr;
    char* text_ = nullptr;
    Policy* policyTable_ = nullptr;
    Directive* directiveTable_ = nullptr;
    Source* sourceTable_ = nullptr;
    std::uint32_t policies_ = 0, directives_ = 0, sources_ = 0, textUsed_ = 0;
    std::uint32_t policyFit_ = 0, directiveFit_ = 0, sourceFit_ = 0, textFit_ = 0;
    bool failed_ = false;
    Core::Error failure_ = Core::Error::NoError;
};

}  // namespace Oskeldar::Brevanta::Fetch
