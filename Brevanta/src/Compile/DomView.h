#pragma once
// The element-indexed view of a parsed document that every compile stage after parsing
// uses: elements numbered in tree order with flat parent, sibling, name, id and class
// arrays built in one pass after one sort; attribute access by id or name with values
// rendered back to text; the automatic direction; the presentational hints;
// attribute presence bits; and the ancestor-filter keys the cascade matches with.
// Loader thread only. AttributeText, Attribute and PresentationalHints format into the
// view's own strings and hint slots, valid until the next such call.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Cascade/CascadeDriver.h"
#include "Html/DocumentStorage.h"

namespace Oskeldar::Brevanta::Compile {

class CompiledPage;

inline constexpr std::uint32_t kNoElement = 0xFFFFFFFFu;

struct DimensionSourceNodes {
    std::uint32_t width = kNoElement;   // node indexes, kNoElement when none
    std::uint32_t height = kNoElement;
    std::uint32_t aspect = kNoElement;
};

struct AttributeKey {
    std::uint16_t id = 0;   // 0: looked up by name
    std::string_view name;  // lower case
};

struct SelectedSource {
    std::uint32_t element = 0;  // the img's element index
    std::uint32_t source = 0;   // node of the chosen `source`
};

class DomView {
public:
    explicit DomView(const Html::DomStorage& document);

    const Html::DomStorage& document;
    std::vector<std::uint32_t> elements;         // node index per element, tree order
    std::vector<std::uint32_t> elementOf;        // element index per node, kNoElement for text
    std::vector<std::uint32_t> parent;           // kNoElement for a root
    std::vector<std::uint32_t> elementDepth;     // ancestors above the element (0 for a root)
    std::vector<std::uint32_t> previousSibling;  // element siblings, kNoElement when none
    std::vector<std::uint32_t> nextSibling;
    std::vector<std::uint32_t> nameKey;          // element id, or the name atom with bit 31
    std::vector<std::uint32_t> styleAttribute;   // style source index, kNoElement when none
    std::vector<std::uint8_t> elementId;         // HTML ids of 112 and above stored as 0
    std::vector<std::uint8_t> kind;
    std::vector<std::uint32_t> idAtom;
    std::vector<std::span<const std::uint32_t>> classes;
    std::vector<SelectedSource> selectedSources;  // sorted by element; set by the compile driver
    std::uint32_t target = kNoElement;            // the element :target matches; set by the compile driver

    std::uint32_t ElementCount() const noexcept { return static_cast<std::uint32_t>(elements.size()); }

    std::optional<std::string_view> Attribute(std::uint32_t element, std::uint16_t id, std::string_view name);
    std::string_view AttributeText(std::uint32_t node, std::uint32_t attribute);
    static std::optional<std::uint16_t> AttributeId(std::string_view name) noexcept;
    static std::optional<std::uint8_t> ElementNameId(std::uint8_t ns, std::string_view name) noexcept;
    std::optional<std::uint32_t> NameKey(std::string_view name) const noexcept;
    std::string_view UnknownElementName(std::uint32_t element) const noexcept;
    Html::AtomLookup FindAtom(std::string_view bytes) const noexcept { return document.FindAtom(bytes); }
    bool HasChildren(std::uint32_t element) const noexcept;
    bool IsRightToLeft(std::uint32_t element);
    DimensionSourceNodes DimensionSources(std::uint32_t imgNode, std::uint32_t sourceNode);
    // The element's presentational hints (the legacy attributes the HTML rendering rules map).
    std::span<const Css::PresentationalHint> PresentationalHints(std::uint32_t element);
    // Quirks mode's user-agent margins of zero at the edges of a body or table cell; empty
    // in other modes. Shares the hint slots.
    std::span<const Css::PresentationalHint> QuirkMarginHints(std::uint32_t element);
    static constexpr std::size_t kHintSlots = 24;
    std::span<const Css::PresentationalHint> SvgPresentationHints(std::uint32_t element);
    // One word per element; key i sets bit 1 << i. At most 32 keys.
    void AttributePresence(std::span<const AttributeKey> keys, std::span<std::uint32_t> words) const noexcept;

    // The output's ancestor filter and its ancestor path (depth held by the caller).
    void AddToAncestorFilter(Css::CascadeOutput& output, std::uint32_t element) const noexcept;
    void SyncAncestorFilter(Css::CascadeOutput& output, std::uint32_t& depth, std::uint32_t element) const noexcept;
    // Parent links SyncAncestorFilter has followed, for the tests of its growth.
    mutable std::uint64_t ancestorSteps = 0;

private:
    void RemoveFromAncestorFilter(Css::CascadeOutput& output, std::uint32_t element) const noexcept;
    bool HasAttribute(std::uint32_t node, std::uint16_t id, std::string_view name) const noexcept;
    std::optional<std::string_view> NodeAttribute(std::uint32_t node, std::uint16_t id, std::string_view name);
    std::optional<std::string_view> NamedAttribute(std::uint32_t node, std::string_view name);
    std::uint32_t NearestAncestor(std::uint32_t element, std::uint8_t htmlId) const noexcept;
    // What a table's attributes give its cells; read once per run of cells of one table.
    static constexpr std::uint32_t kNoPadding = 0xFFFFFFFFu;
    struct TableHints {
        std::uint32_t border = 0;  // px; 0 when absent or zero
        std::uint32_t padding = kNoPadding;
        std::uint8_t frame = 0;  // 1..8: void, above, below, hsides, lhs, rhs, vsides, box
        std::uint8_t rules = 0;  // 1..5: none, groups, rows, cols, all
    };
    TableHints TableHintsOf(std::uint32_t table);

    std::string formatted_;
    std::string joined_;
    std::uint32_t joinedAttribute_ = kNoElement;
    Css::PresentationalHint hints_[kHintSlots] = {};
    std::string hintText_;
    std::uint32_t tableHintsElement_ = kNoElement;
    TableHints tableHints_;
};

// 0 when the text has no strong character, 1 left-to-right, 2 right-to-left.
std::uint8_t FirstStrongDirection(std::string_view utf8) noexcept;

// The `href` of the nearest `a` or `area` among the node and its ancestors that has one.
std::optional<std::string_view> FindLinkHref(const CompiledPage& page, std::uint32_t node);
std::optional<std::string> FindAncestorAttribute(const CompiledPage& page, std::uint32_t node);

}  // namespace Oskeldar::Brevanta::Compile
