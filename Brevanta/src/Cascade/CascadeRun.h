#pragma once
// The cascade of one element in one state: winners by cascade order, the static snapshot
// of animations, values and rows; and the reading side over finished elements.
#include <cstdint>
#include <string_view>

#include "Cascade/CascadeMemory.h"

namespace Oskeldar::Brevanta::Css {

struct CascadeScratch;
struct MemoReference;
struct PropertyRegistration;

struct StateDelta {
    uint64_t changed;  // rules whose applicability differs from the base state
    uint64_t lost;     // rules that apply in the base state only
    uint8_t valid;
};

struct AnimationTiming {
    int32_t duration;  // ms
    int32_t delay;     // ms
    float iterations;
    uint16_t direction;
    uint16_t fillMode;
    uint8_t paused;
};

struct AnimationFrame {
    uint16_t offset;  // 0 = 0%, 65535 = 100%
    uint8_t apply;
};
AnimationFrame ChooseAnimationFrame(const AnimationTiming& timing);

struct CascadeRows {
    uint32_t layout;
    uint32_t box;
    uint32_t text;
};

struct ValueResult {
    CssValue value;
    bool present;
    bool inherited = false;  // taken from the parent (`inherit`, `unset` of an inherited property)
};

// Precedence class of a declaration from its origin and importance; keyframe
// declarations take 3.
uint8_t PrecedenceOf(uint8_t origin, bool important);
bool KeyLess(const CascadeKey& a, const CascadeKey& b);

// Every condition holds: kind 1 by the band, the others by an equal entry of the list.
bool HoldsAt(const StateSet& set, const StateSet& list, uint32_t band);
// The present states of a set, read as a list (kind-2 conditions as present when asked).
StateSet ToStateList(const StateSet& set, bool withNegations);
const StateSet& ConditionOf(const CascadeOutput& output, const MatchedRule& rule);
// Bit i: rule i's conditions hold under the list; 0 with more than 64 rules.
uint64_t RuleMask(const CascadeOutput& output, const StateSet& list);

// Order numbers of the style context's layers into output.layerOrder: sublayers and
// earlier layers first, unlayered (index 0) last.
Core::Status ComputeLayerOrder(const StyleContext& context, CascadeOutput& output);

// The registration index of the pass: per custom name, the registration that applies in
// the current band (a later-ordered layer wins, then the later registration).
Core::Status IndexRegistrations(const StyleContext& context, CascadeOutput& output);
// The registration that applies to the custom name, or null.
const PropertyRegistration* RegistrationOf(const StyleContext& context, const CascadeOutput& output, uint32_t name);

struct CustomText {
    uint32_t offset;
    uint32_t length;
    uint8_t found;  // the scope chain or a registration has the name
    uint8_t valid;  // found with a usable value (0: the guaranteed-invalid value)
};
// The name's value in the scope chain from `scope`.
CustomText FindCustomValue(const CascadeOutput& output, uint32_t scope, uint32_t name);
// The same, falling back to the registered initial value.
CustomText CustomValueOrInitial(const StyleContext& context, const CascadeOutput& output, uint32_t scope, uint32_t name);
// The value text of a custom property for an element; found only with a usable value.
struct CustomValueView {
    std::string_view text;
    bool found;
};
CustomValueView CustomValueText(const StyleContext& context, const CascadeOutput& output, const CascadeEntry& entry,
                                uint32_t name);
uint32_t HashKeyedText(uint64_t key, std::string_view text);
// Sorts candidates by name, reset candidates first, then their cascade keys.
void SortCustomCandidates(CustomCandidate* first, CustomCandidate* last);
bool CandidateLess(const CustomCandidate& a, const CustomCandidate& b);


class CascadeRun {
public:
    CascadeRun(StyleContext& context, const CascadeEntry* parent, CascadeOutput& output, bool parentIsRoot);

    // The base call passes no state list and an invalid delta.
    Core::Result<CascadeRows> CascadeElement(const StateSet* stateList, uint32_t band, uint32_t parentScope,
                                             uint32_t extra, const StateDelta& delta);
    void SelectWinners();
    // Whether the winners chosen so far make the element right to left: its own direction,
    // else its parent's.
    bool WinnersRightToLeft();
    // The property a declaration sets here: an inline-start or inline-end longhand takes the
    // other physical side in a right-to-left element.
    uint16_t TargetOf(const DeclarationRecord& decl) const;
    void ListWinners();
    Core::Status ApplyAnimations();
    Core::Result<CascadeRows> ChooseRows(bool layout, bool box, bool text);
    // A state call that recomputes only what the changed rules declare.
    Core::Result<CascadeRows> CascadeState(const StateDelta& delta);
    uint32_t SelectStateWinners(const uint64_t* set, const StateDelta& delta);

    Core::Result<ValueResult> DeclarationValue(uint16_t property, uint32_t declaration);
    Core::Status ComputeWinnerValues();
    uint32_t CurrentColor(uint16_t property);
    uint32_t ParentColor() const;
    uint32_t SheetOfDeclaration(uint32_t declaration) const;

    StyleContext& context;
    const CascadeEntry* parent;
    CascadeOutput& output;
    CascadeScratch& scratch;
    uint8_t parentIsRoot;
    const StateSet* stateList = nullptr;
    const uint64_t* recomputed = nullptr;  // the properties a state call recomputes
    uint32_t band = 0;
    uint32_t customScope = 0;
    uint8_t scopeKeyed = 1;
    uint8_t baseRun = 0;
    uint8_t baseHasAnimation = 0;
    uint8_t baseUsesCurrentColor = 0;
    uint8_t rightToLeft = 0;  // the base state's direction, which places logical sides
    uint8_t baseHasCustom = 0;
    uint64_t substituted[7] = {};
    uint64_t baseSubstituted[7] = {};
    CascadeRows baseRows{};
    uint32_t baseParentScope = 0;
    uint32_t baseCustomScope = 0;
    uint32_t parentScope = 0;
    uint32_t extra = 0;
    uint32_t droppedVariants = 0;
    uint32_t lookupScope = 0;
    uint8_t candidateMode = 0;
    uint8_t boundary = 0;
    uint8_t trackNames = 0;
    uint8_t readTracked = 0;
    uint32_t stamp = 0;
    uint32_t stackHead = 0xFFFFFFFFu;
    // The reference record of the declaration being substituted, when one is active.
    MemoReference* references = nullptr;
    uint8_t referenceCount = 0;
    uint8_t referencesIncomplete = 0;
    uint8_t referencesOverflowed = 0;

    // Custom properties of the element in this state: the resulting scope.
    Core::Result<uint32_t> CollectCustom();
    struct Substituted {
        CssValue value;
        bool found;
    };
    Core::Result<Substituted> SubstituteDeclaration(CssValue pending, uint16_t property, uint32_t declaration);
    // 0 done, 1 invalid, 2 out of memory.
    int Substitute(ArenaTable<char>& out, uint32_t start, uint32_t first, uint32_t end, std::string_view source);

private:
    Core::Status AddResetCandidates();
    Core::Status ResolveCandidate(uint32_t candidate, uint32_t depth);
    Core::Status VisitReferences(uint32_t candidate, uint32_t first, uint32_t end, uint32_t depth);
    Core::Status ResolveCandidateText(uint32_t candidate, uint32_t first, uint32_t end, std::string_view text);
    Core::Status ComputeRegisteredValue(uint32_t candidate);
    // The offset of a text equal to `text` kept earlier in the pass, else of a new copy;
    // 0xFFFFFFFF when the pass's text budget refuses the copy.
    Core::Result<uint32_t> KeepSharedText(std::string_view text);
    Core::Result<uint32_t> ParseRegisteredValue(const PropertyRegistration& r, uint32_t candidate, uint32_t hash,
                                                uint32_t registration);
    void RegisteredFallback(CustomCandidate& c, const PropertyRegistration* r);
    int64_t FindCandidate(uint32_t name) const;
    Core::Result<uint32_t> SubstituteCached(CssValue pending, uint32_t declaration);
    Core::Result<uint32_t> SubstitutePending(CssValue pending, uint32_t declaration);
    Core::Result<uint32_t> RecordSubstitution(uint16_t property, uint32_t offset, uint32_t length, bool valid,
                                              uint32_t declaration, uint32_t hash);
    void NoteReference(uint32_t name, const CustomText& value);
    void MarkName(uint32_t name);
    bool TakesFastPath(const StateDelta& delta) const;
    void SetWinner(uint16_t property, uint32_t declaration, const CascadeKey& key);
    ValueResult InheritFromParent(uint16_t property);
};

// A value equal to the property's initial value (a list item by item).
bool EqualsInitialValue(const StyleContext& context, uint16_t property, CssValue value);

// The reading side.
ValueResult CascadedValue(const CascadeOutput& output, const CascadeEntry& entry, uint16_t property);
const CascadeEntry* FindEntry(const CascadeOutput& output, uint32_t element, uint8_t kind);
bool HasKeyword(const CascadeOutput& output, uint32_t element, uint16_t property, const uint16_t* keywords,
                uint32_t keywordCount);
struct ContainerTest {
    uint8_t sizeContainer;
    uint8_t matches;
};
ContainerTest IsContainer(const StyleContext& context, const CascadeOutput& output, uint32_t element,
                          uint32_t nameOffset, uint32_t nameLength);
// The container conditions of the chain from `condition` (1 + index) against the nearest
// qualifying ancestors of the element being matched (the output's ancestor path).
bool ContainerConditionHolds(const StyleContext& context, const CascadeOutput& output, uint32_t condition);
CssValue MakeLengthOrPercentage(double number, bool percentage);

}  // namespace Oskeldar::Brevanta::Css
