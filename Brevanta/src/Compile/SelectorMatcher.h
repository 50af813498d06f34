#pragma once
// Whether a compiled selector of the style context matches an element of the document's
// DOM view: right to left with backtracking, every name compared as the small integers
// the records were resolved to for this document (DomDocumentKeys). Form-control and
// language states come from attributes and from the document state rows; user-action
// pseudo-classes (:hover and its kin) make a match conditional on a StateSet. Loader
// thread only.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Cascade/CascadeRecords.h"
#include "Compile/DomView.h"
#include "Core/Status.h"
#include "Css/SelectorIndex.h"

namespace Oskeldar::Brevanta::Compile {

// The document's names as the selector records resolve them: element ids per namespace,
// name atoms (with bit 31) for names no namespace knows, id and class atoms, attribute ids.
class DomDocumentKeys : public Css::DocumentKeys {
public:
    explicit DomDocumentKeys(const DomView& view) : view_(view) {}
    std::uint8_t ElementName(std::uint32_t ns, std::string_view name) const override;
    std::optional<std::uint32_t> Interned(std::string_view name) const override;
    std::optional<std::uint32_t> IdKey(std::string_view id) const override;
    std::optional<std::uint32_t> ClassKey(std::string_view name) const override;
    std::uint32_t AttributeKey(std::string_view name) const override;

private:
    const DomView& view_;
};

// The document state rows the matcher reads (filled before a pass).
struct StateRows {
    const std::uint64_t* words = nullptr;  // rows of wordsPerRow words each
    std::uint32_t rowCount = 0;
    std::uint32_t wordsPerRow = 0;
    std::uint32_t directionRow = 0;
    // Per element the nearest element carrying its language attribute (kNoElement when
    // none), two to a word: element i in the low half of word i / 2 when i is even.
    const std::uint64_t* languageSources = nullptr;
    std::span<const Css::HasWitness> conditionalHas;  // sorted by row, then element
};

class SelectorMatcher {
public:
    SelectorMatcher(Css::StyleContext& context, DomView& view);

    void SetStateRows(const StateRows& rows) {
        rows_ = rows;
        ofPositions_.clear();
    }
    const StateRows& Rows() const noexcept { return rows_; }

    // The document state rows, carved from the output's state word list, and the sorted
    // conditional :has() list; only ArenaFull fails (with the tables' demands raised).
    Core::Status ComputeStates(Css::CascadeOutput& output);
    void ComputeChecked();
    void SelectOptions(std::uint32_t select);
    bool IsDropDown(std::uint32_t select);
    void ComputeDefaults();
    void MarkDefaultButton(std::uint32_t button);
    std::uint32_t FormOwner(std::uint32_t element);
    void ResolveRadioGroups();
    void ComputeDirection();
    bool IsRtl(std::uint32_t element, bool parentRtl, bool hasDir);
    void ComputeHas(Css::CascadeOutput& output);
    // While set, :has() never matches (a :has() inside a :has() argument).
    void SetInsideHas(bool inside) { insideHas_ = inside; }

    // Sibling steps and argument matches the :nth-* pseudo-classes cost, for tests of growth.
    std::uint64_t nthSteps = 0;

    bool MatchComplex(const Css::SelectorRecord& selector, std::uint32_t k, std::uint32_t element, bool allow,
                      Css::StateSet& set);
    // From the subject compound; the condition count is restored on failure.
    bool TryComplex(const Css::SelectorRecord& selector, std::uint32_t element, bool allow, Css::StateSet& set);
    bool MatchCompound(std::uint32_t compound, std::uint32_t element, bool allow, Css::StateSet& set);
    bool MatchSimpleFlags(const Css::CompoundRecord& compound, std::uint32_t element);
    bool MatchFunctional(const Css::CompoundRecord& compound, std::uint32_t element, bool allow, Css::StateSet& set);
    bool MatchState(const Css::LogicalRecord& record, std::uint32_t element);
    bool MatchNth(const Css::LogicalRecord& record, std::uint32_t element);
    bool MatchHas(const Css::LogicalRecord& record, std::uint32_t element, bool allow, Css::StateSet& set);

    bool IsDisabled(std::uint32_t element);
    bool IsReadWrite(std::uint32_t element);
    bool IsEditable(std::uint32_t element);
    bool IsRequired(std::uint32_t element);
    bool IsTextField(std::uint32_t element);
    bool IsDefined(std::uint32_t element);
    bool IsHtmlElementOf(std::uint32_t element, std::uint8_t id) const noexcept;
    bool MatchLang(const Css::LogicalRecord& record, std::uint32_t element);
    std::uint32_t SiblingPosition(std::uint32_t element, bool fromEnd, bool ofType) const noexcept;
    std::uint32_t OwningOptgroup(std::uint32_t element) const noexcept;
    bool OptgroupDisabled(std::uint32_t element);

    // Adds {kind, state, element} unless an equal condition is there; false when four are held.
    static bool AddCondition(Css::StateSet& set, std::uint8_t kind, std::uint8_t state, std::uint32_t element);

private:
    bool RowBit(std::uint32_t row, std::uint32_t element) const noexcept;
    void SetRowBit(std::uint32_t row, std::uint32_t element, bool on) noexcept;
    std::uint32_t LanguageSource(std::uint32_t element) const noexcept;
    std::uint32_t After(std::uint32_t element) const noexcept;  // first element past its subtree
    void HasWalk(const Css::SelectorRecord& s, std::uint32_t k, std::uint32_t x, std::uint32_t base, bool conditional,
                 const Css::StateSet& set);
    bool HasMark(const Css::SelectorRecord& s, std::uint32_t k, std::uint32_t y, std::uint32_t base, bool conditional,
                 const Css::StateSet& set);
    void AddWitness(std::uint32_t row, std::uint32_t element, const Css::StateSet& set);
    bool Has(std::uint32_t element, std::uint16_t id, std::string_view name);
    std::optional<std::string_view> Value(std::uint32_t element, std::uint16_t id, std::string_view name);
    bool TypeIs(std::uint32_t element, std::initializer_list<std::string_view> types);
    void ComputeNthPositions();
    const std::vector<std::uint32_t>& OfSelectorPositions(const Css::LogicalRecord& record, bool fromEnd);

    Css::StyleContext& context_;
    DomView& view_;
    StateRows rows_;
    std::uint64_t* writable_ = nullptr;  // the rows while they are computed
    Css::CascadeOutput* output_ = nullptr;
    bool listFull_ = false;
    bool insideHas_ = false;
    std::uint32_t languageElement_ = kNoElement;
    std::string language_;
    // 1-based positions among an element's siblings, from either end, of any type and of its
    // own type: the document does not change during a pass, so they are counted once.
    struct NthPositions {
        std::vector<std::uint32_t> fromStart, fromEnd, typeFromStart, typeFromEnd;
        bool ready = false;
    } nth_;
    // Per ":nth-*(An+B of S)" argument list and direction: each element's position among
    // its siblings that match S (0 when it does not), counted once per pass of fixed states.
    struct OfPositions {
        std::uint64_t key;
        std::vector<std::uint32_t> position;
    };
    std::vector<OfPositions> ofPositions_;
};

}  // namespace Oskeldar::Brevanta::Compile
