#pragma once
// The names the page translation gives UI elements: an element's local name, "text" for a
// text run, or one of the part names, then "#" and the DOM node number. The index built
// once per shown page turns a name back into its element. Main thread, read-only after
// it is built.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Brevanta::Compile {
class CompiledPage;
}
namespace Oskeldar::Brevanta::Html {
struct DomStorage;
}

namespace Oskeldar::Brevanta::Browser {

inline constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

// Sorted.
inline constexpr std::string_view kPartNames[18] = {
    "after",          "after-background", "after-inline", "after-text",      "alt",      "background",
    "before",         "before-background", "before-inline", "before-text",   "cell",     "clear",
    "details-content", "inline",          "marker",       "placeholder",     "placeholder-text", "viewport"};

struct NumberedName {
    std::string_view prefix;
    uint32_t number = 0;
};
// The text before the first "#" and the decimal number after it (digits only, 32 bits).
std::optional<NumberedName> ParseNumberedElementName(std::string_view name) noexcept;

struct PageElementIndex {
    std::vector<uint32_t> elementOfNumber;  // by node number: element index or kNoIndex
    std::vector<uint8_t> textOfNumber;      // by node number: 1 for a node that is no element
    std::vector<std::string> names;         // by element index: local name
    std::vector<uint32_t> nodes;            // by element index: DOM node
};
PageElementIndex BuildPageElementIndex(const Compile::CompiledPage& page);
// The known name of the element's namespace and element id, else its interned local name.
std::string ElementLocalName(const Html::DomStorage& document, uint32_t node);

enum class NameKind : uint8_t { Element = 0, Text = 1, Part = 2, Unmatched = 3 };
struct NameClass {
    NameKind kind = NameKind::Unmatched;
    uint32_t element = kNoIndex;
    std::string_view part;
};
NameClass ClassifyElementName(const PageElementIndex& index, std::string_view name);
// The DOM node of an element's name or of a part of an element.
std::optional<uint32_t> ElementOfName(const PageElementIndex& index, std::string_view name);
// The UI names of the elements whose id is `id`, in document order.
std::vector<std::string> NamesOfElementsWithId(const Compile::CompiledPage& page, const PageElementIndex& index,
                                               std::string_view id);
// The href of the nearest a or area, the node first, that has one.
std::optional<std::string> AncestorAttribute(const Compile::CompiledPage& page, uint32_t node);

}  // namespace Oskeldar::Brevanta::Browser
