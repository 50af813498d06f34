#include "Compile/DeclarativeRefresh.h"

#include "Compile/CompiledPage.h"
#include "Compile/DomView.h"
#include "Compile/UrlResolution.h"
#include "Host/AsciiText.h"
#include "Html/DocumentStorage.h"
#include "Html/NameTables.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

using Quorvane::IsAsciiWhitespace;

void SkipWhitespace(std::string_view s, std::size_t& at) {
    while (at < s.size() && IsAsciiWhitespace(s[at])) ++at;
}

bool TakeIgnoringCase(std::string_view s, std::size_t& at, char lower) {
    if (at < s.size() && Quorvane::AsciiLower(s[at]) == lower) {
        ++at;
        return true;
    }
    return false;
}

}  // namespace

std::optional<DeclarativeRefresh> ParseDeclarativeRefresh(std::string_view s, std::string_view documentUrl,
                                                          std::string_view baseUrl) {
    // https://html.spec.whatwg.org/multipage/semantics.html#shared-declarative-refresh-steps
    std::size_t at = 0;
    SkipWhitespace(s, at);
    const std::size_t digits = at;
    std::uint64_t seconds = 0;
    while (at < s.size() && Quorvane::IsAsciiDigit(s[at])) {
        seconds = std::min<std::uint64_t>(seconds * 10 + std::uint64_t(s[at] - '0'), UINT32_MAX);
        ++at;
    }
    if (at == digits && (at >= s.size() || s[at] != '.')) return std::nullopt;
    while (at < s.size() && (Quorvane::IsAsciiDigit(s[at]) || s[at] == '.')) ++at;  // a fraction is ignored
    DeclarativeRefresh out;
    out.seconds = std::uint32_t(seconds);
    out.url = std::string(documentUrl);
    if (at < s.size()) {
        if (s[at] != ';' && s[at] != ',' && !IsAsciiWhitespace(s[at])) return std::nullopt;
        SkipWhitespace(s, at);
        if (at < s.size() && (s[at] == ';' || s[at] == ',')) ++at;
        SkipWhitespace(s, at);
    }
    if (at >= s.size()) return out;
    std::size_t urlStart = at;
    // "url=" (any case, spaces around "=") before the address is optional; so are quotes.
    const std::size_t before = at;
    bool named = TakeIgnoringCase(s, at, 'u') && TakeIgnoringCase(s, at, 'r') && TakeIgnoringCase(s, at, 'l');
    if (named) {
        SkipWhitespace(s, at);
        named = at < s.size() && s[at] == '=';
    }
    if (named) {
        ++at;
        SkipWhitespace(s, at);
        urlStart = at;
    } else {
        at = before;  // a "u" that does not begin "url=" begins the address
    }
    std::string_view url = s.substr(urlStart);
    if (!url.empty() && (url.front() == '\'' || url.front() == '"')) {
        const char quote = url.front();
        url.remove_prefix(1);
        url = url.substr(0, url.find(quote));
    }
    const std::optional<std::string> resolved = ResolveUrl(baseUrl.empty() ? documentUrl : baseUrl, CleanUrlReference(url));
    if (!resolved) return std::nullopt;
    out.url = *resolved;
    return out;
}

std::optional<DeclarativeRefresh> FindDeclarativeRefresh(CompiledPage& page, std::string_view documentUrl) {
    if (!page.document || !page.view) return std::nullopt;
    const Html::DomStorage& d = *page.document;
    DomView& view = *page.view;
    for (std::uint32_t e = 0; e < view.ElementCount(); ++e) {
        const std::uint32_t node = view.elements[e];
        if (d.views.kind.data[node] != static_cast<std::uint8_t>(Html::NodeKind::HtmlElement) ||
            d.views.elementId.data[node] != Html::ElementNames::kMeta)
            continue;
        const std::optional<std::string_view> equiv = view.Attribute(e, Html::AttributeNames::kHttpEquiv, "http-equiv");
        if (!equiv || !Quorvane::EqualsIgnoreAsciiCase(*equiv, "refresh")) continue;
        const std::optional<std::string_view> content = view.Attribute(e, Html::AttributeNames::kContent, "content");
        if (!content) continue;
        // Attribute's text lasts until its next call: the content is copied first.
        const std::string text(*content);
        if (std::optional<DeclarativeRefresh> r = ParseDeclarativeRefresh(text, documentUrl, page.baseUrl)) return r;
    }
    return std::nullopt;
}

}  // namespace Oskeldar::Brevanta::Compile
