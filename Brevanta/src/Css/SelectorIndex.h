#pragma once
// The selector index of one document: every selector that can match filed under one key
// of its subject compound.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "Css/AncestorFilter.h"
#include "Css/StyleContext.h"

namespace Oskeldar::Brevanta::Css {

constexpr uint64_t SelectorKey(uint32_t kind, uint32_t value) { return uint64_t(kind) << 32 | value; }
constexpr uint32_t HashSelectorKey(uint64_t key) { return uint32_t((key * 0x9e3779b97f4a7c15ull) >> 32) | 1u; }

// The document's names as the page compiler interns them.
class DocumentKeys {
public:
    virtual ~DocumentKeys() = default;
    // The element-name id of `name` in namespace 0..3, 0 when that namespace does not know it.
    virtual uint8_t ElementName(uint32_t ns, std::string_view name) const = 0;
    // The interned key of any name, when the document interned it.
    virtual std::optional<uint32_t> Interned(std::string_view name) const = 0;
    // The key of an id or class some element of the document carries.
    virtual std::optional<uint32_t> IdKey(std::string_view id) const = 0;
    virtual std::optional<uint32_t> ClassKey(std::string_view name) const = 0;
    // The lookup key of an attribute name, 0 when none.
    virtual uint32_t AttributeKey(std::string_view name) const = 0;
};

constexpr uint32_t kNoKey = 0xFFFFFFFFu;

bool EnsureMatchArrays(StyleContext& context);
// Resolves the compounds' names to the document's keys, then builds the index.
bool PrepareSelectorKeys(StyleContext& context, const DocumentKeys& keys);
bool BuildSelectorIndex(StyleContext& context);

struct ElementKeys {
    uint32_t idKey;  // kNoKey when none
    std::span<const uint32_t> classKeys;
    uint8_t ns;
    uint8_t nameByte;
    uint32_t attributeMask;
};
// Part 0 rule selectors (rule << 32 | selector), part 1 has() arguments (row << 32 | argument).
std::span<const uint64_t> CandidateSelectors(StyleContext& context, const ElementKeys& element, uint32_t part);
std::span<const SelectorIndexSlot> EqualRange(const StyleContext& context, uint32_t part, uint32_t kind, uint32_t value);

}  // namespace Oskeldar::Brevanta::Css
