#pragma once
// What a click on a link leads to: a load, a scroll within the shown document, or a
// refusal with its message; the href behind a numbered element name of a stored page; and
// the 3D models shown inside a clip rectangle. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Brevanta::Tool {
struct StoredPage;
}

namespace Oskeldar::Brevanta::Browser {

enum class LinkKind : uint8_t { Load = 0, SameDocument = 1, Refused = 2 };

struct LinkTarget {
    LinkKind kind = LinkKind::Refused;
    std::string url;       // to load, the shown page's, or the refusal message
    std::string fragment;  // after the first "#", without it; empty for a refusal
};

LinkTarget ResolveLink(std::string_view pageUrl, std::string_view baseUrl, std::string_view href);
// The scheme of a URL reference: letters, digits, "+", "-", "." from a letter, ended by a
// ":" before any "/", "?" or "#"; empty when there is none.
std::string_view LinkUrlScheme(std::string_view text) noexcept;
// The href of the link a numbered element name belongs to, through the stored page's runs.
std::optional<std::string> HrefOfElement(const Tool::StoredPage& page, std::string_view name);

struct UiElementRect {
    std::string_view name;
    float x = 0, y = 0, width = 0, height = 0;
};
struct ModelRect {
    float x = 0, y = 0, width = 0, height = 0;
    uint32_t number = 0;
};
struct ClipRect {
    float x = 0, y = 0, width = 0, height = 0;
};
// "model#N" elements overlapping the clip by at least 4 × 4 pixels, clipped, by N.
std::vector<ModelRect> VisibleModelRects(std::span<const UiElementRect> elements, const ClipRect& clip);

}  // namespace Oskeldar::Brevanta::Browser
