#include "Shell/Links/PageLinks.h"

#include <algorithm>

#include "Compile/UrlResolution.h"
#include "Host/AsciiText.h"
#include "Loading/Address/Address.h"
#include "Loading/Tool/PageStore.h"
#include "Shell/Links/PageElementNames.h"

namespace Oskeldar::Brevanta::Browser {

namespace {

bool IsLinkBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string_view LinkUrlScheme(std::string_view text) noexcept {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    const size_t stop = text.find_first_of("/?#");
    if (stop != std::string_view::npos && stop < colon) return {};
    const std::string_view scheme = text.substr(0, colon);
    if (!IsAsciiLetter(scheme[0])) return {};
    for (char c : scheme)
        if (!IsAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
    return scheme;
}

LinkTarget ResolveLink(std::string_view pageUrl, std::string_view baseUrl, std::string_view href) {
    while (!href.empty() && IsLinkBlank(href.front())) href.remove_prefix(1);
    while (!href.empty() && IsLinkBlank(href.back())) href.remove_suffix(1);
    const size_t hash = href.find('#');
    const std::string fragment = hash == std::string_view::npos ? std::string() : std::string(href.substr(hash + 1));

    const std::string_view scheme = LinkUrlScheme(href);
    if (!scheme.empty() && !Quorvane::EqualsIgnoreAsciiCase(scheme, "http") && !Quorvane::EqualsIgnoreAsciiCase(scheme, "https")) {
        if (Quorvane::EqualsIgnoreAsciiCase(scheme, "javascript"))
            return {LinkKind::Refused, "this link runs JavaScript, which Brevanta does not run", {}};
        return {LinkKind::Refused, std::string(scheme) + ": links are not supported", {}};
    }
    const std::optional<std::string> page = ParseWebAddress(pageUrl);
    const std::string p = page ? *page : std::string(pageUrl);
    if (!href.empty() && href.front() == '#') {
        const std::optional<std::string> base = ParseWebAddress(baseUrl);
        if ((base ? *base : std::string(baseUrl)) == p) return {LinkKind::SameDocument, p, fragment};
    }
    const std::optional<std::string> resolved = Compile::ResolveUrl(baseUrl, href);
    const std::optional<std::string> u = resolved ? ParseWebAddress(*resolved) : std::nullopt;
    if (!u) return {LinkKind::Refused, "the link " + std::string(href) + " names no http or https URL", {}};
    // The normalised form carries no fragment.
    const std::string url(StripUrlFragment(*u));
    if (hash != std::string_view::npos && url == p) return {LinkKind::SameDocument, url, fragment};
    return {LinkKind::Load, url, fragment};
}

std::optional<std::string> HrefOfElement(const Tool::StoredPage& page, std::string_view name) {
    const std::optional<NumberedName> parsed = ParseNumberedElementName(name);
    if (!parsed) return std::nullopt;
    const std::optional<std::string_view> href = Tool::LinkOfNode(page, parsed->number);
    if (!href) return std::nullopt;
    return std::string(*href);
}

std::vector<ModelRect> VisibleModelRects(std::span<const UiElementRect> elements, const ClipRect& clip) {
    std::vector<ModelRect> out;
    for (const UiElementRect& e : elements) {
        const std::optional<NumberedName> parsed = ParseNumberedElementName(e.name);
        if (!parsed || parsed->prefix != "model") continue;
        const float left = std::max(e.x, clip.x);
        // The element's edge first, so that a non-number carries through and fails the test.
        const float width = std::min(e.x + e.width, clip.x + clip.width) - left;
        const float top = std::max(e.y, clip.y);
        const float height = std::min(e.y + e.height, clip.y + clip.height) - top;
        if (!(width >= 4) || !(height >= 4)) continue;
        out.push_back(ModelRect{left, top, width, height, parsed->number});
    }
    std::stable_sort(out.begin(), out.end(), [](const ModelRect& a, const ModelRect& b) { return a.number < b.number; });
    return out;
}

}  // namespace Oskeldar::Brevanta::Browser
