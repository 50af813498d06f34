#pragma once
// Reference resolution of RFC 3986 section 5 with the strict parser, on bytes and for
// every scheme alike: the one way the compile stages, the address handling and the page
// loader make a URL reference absolute. No state; allocates only the result. Any thread.
#include <optional>
#include <string>
#include <string_view>

namespace Oskeldar::Brevanta::Compile {

// The five components of a split reference; every view points into the split text. A
// present component may be empty ("a?" has a present, empty query).
struct UrlReferenceParts {
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> authority;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

// Leading and trailing bytes up to 0x20 removed, then every TAB, LF and CR.
std::string CleanUrlReference(std::string_view reference);
UrlReferenceParts SplitUrlReference(std::string_view text);
std::string MergeUrlPaths(const UrlReferenceParts& base, std::string_view referencePath);
std::string RemoveDotSegments(std::string_view path);
std::string RecomposeUrl(const UrlReferenceParts& target);

// Absent only when the reference is relative and the base has no scheme.
std::optional<std::string> ResolveUrl(std::string_view base, std::string_view reference);
// The prefix before the first "#", or the whole view.
std::string_view StripUrlFragment(std::string_view url) noexcept;

}  // namespace Oskeldar::Brevanta::Compile
