/*
 * Turns the tokens of a CSS selector list into flat records in the tables of the StyleContext, and
 * evaluates attribute selectors and An+B text. ParseSelectorList runs one SelectorParser over the
 * list and cuts the tables back if any piece fails. Each piece goes through ParseComplex, which
 * gathers compounds in local slots, lets FinishCompound resolve their logical pseudo-classes by
 * recursing into the argument lists, and then stores the compounds from right to left. In a nested
 * rule the enclosing selectors are either merged into the new ones, one record per combination, or
 * attached as an argument list. Table ranges are contiguous, so the order of appends matters
 * throughout.
 */
#include "Css/Selector.h"
#include "Host/AsciiText.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Css/CssVocabulary.h"
#include "Css/Tokenizer.h"

namespace Oskeldar::Brevanta::Css {
namespace {

using namespace TokenKindShort;
// Sizes the slot array that each active ParseComplex keeps on the stack, and also bounds a
// selector after a parent has been spliced in. Going over it is a hard stop.
constexpr uint32_t kMaxCompounds = 32;
// Logical pseudo-classes that one compound can hold, including those copied from a merged parent.
// A ninth one is a hard stop.
constexpr uint32_t kMaxPending = 8;
// Bounds the recursion through ParseArgumentList and ParseHost. Both test it before they raise the
// depth.
constexpr uint32_t kMaxDepth = 8;
// Arguments kept in a local array until the whole list has been read.
constexpr uint32_t kMaxArguments = 32;
// Bounds the parent selectors copied for one `&` in list mode, and keeps their number within the
// 16-bit argument count.
constexpr uint32_t kMaxListParents = 1024;
// Marks an absent index, since 0 is a usable table index.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Component ids of the selector component table used here.
enum Comp : uint8_t {
    // These values must equal what CssSelectorComponents::Find returns, because the parser
    // switches on its result. 0 is left out, as it stands for a name that Find does not know.
    kCActive = 1, kCActiveViewTransition = 2, kCActiveViewTransitionType = 3, kCAfter = 4, kCAnyLink = 5,
    kCBefore = 8, kCChecked = 10, kCDefault = 14, kCDefined = 15, kCDir = 18, kCDisabled = 19, kCEmpty = 20,
    kCEnabled = 21, kCFirstChild = 24, kCFirstLetter = 25, kCFirstLine = 26, kCFirstOfType = 27, kCFocus = 28,
    kCFocusVisible = 29, kCFocusWithin = 30, kCHas = 31, kCHost = 33, kCHover = 35, kCIndeterminate = 38,
    kCIs = 40, kCLang = 41, kCLastChild = 42, kCLastOfType = 43, kCLink = 44, kCModal = 46, kCNot = 51,
    kCNthChild = 52, kCNthLastChild = 53, kCNthLastOfType = 54, kCNthOfType = 55, kCOnlyChild = 56,
    kCOnlyOfType = 57, kCOpen = 58, kCOptional = 59, kCPlaceholder = 63, kCPlaceholderShown = 64,
    kCPopoverOpen = 66, kCReadOnly = 67, kCReadWrite = 68, kCRequired = 69, kCRoot = 70, kCScope = 71,
    kCState = 75, kCTarget = 77, kCUserInvalid = 81, kCUserValid = 82, kCVisited = 89, kCWhere = 91,
};

// Accepted as pseudo-classes even when CssPseudoNames does not class them so. Apart from the names
// handled earlier by ParsePseudo, they are reported and make the compound match nothing. The list
// also keeps its `-webkit-` names from passing as pseudo-elements on the prefix alone.
constexpr std::string_view kDroppedPseudoClasses[] = {
    "-internal-autofill-previewed", "-internal-autofill-selected", "-internal-dialog-in-top-layer",
    "-internal-menulist-popover-with-menubar-anchor", "-internal-menulist-popover-with-menulist-anchor",
    "-internal-popover-in-top-layer", "-internal-relative-anchor", "-internal-select-has-slotted-button",
    "-internal-text-field", "-webkit-any-link", "-webkit-autofill", "-webkit-drag", "-webkit-full-page-media",
    "-webkit-full-screen", "-webkit-full-screen-ancestor", "corner-present", "decrement", "double-button", "end",
    "granted", "horizontal", "increment", "no-button", "single-button", "start", "unbounded", "vertical",
    "window-inactive",
};
// Valid names for which a report is made and the compound is marked as never matching, so the rest
// of the selector list survives.
constexpr std::string_view kNeverMatchingNames[] = {
    "autofill", "fullscreen", "picture-in-picture", "current", "past", "future", "target-current",
    "target-before", "target-after", "interest-source", "interest-target", "xr-overlay",
};
// The same treatment, chosen by component id instead of by name.
constexpr uint8_t kNeverMatchingIds[] = {kCPopoverOpen, kCModal, kCActiveViewTransition, kCUserValid,
                                         kCUserInvalid};
// Pseudo-elements accepted in addition to those that CssPseudoNames flags.
constexpr std::string_view kExtraPseudoElements[] = {
    "-internal-media-controls-overlay-cast-button", "interest-button", "permission-icon", "select-listbox",
};
// The names that may follow slotted(), in identifier form only.
constexpr std::string_view kSlottedSeconds[] = {
    "after", "backdrop", "before", "checkmark", "details-content", "file-selector-button", "interest-button",
    "marker", "permission-icon", "picker", "picker-icon", "placeholder", "select-listbox", "view-transition",
    "view-transition-group", "view-transition-group-children", "view-transition-image-pair",
    "view-transition-new", "view-transition-old",
};
// Links a pseudo-class name to the number that is stored in parameter1 of a kLogicalState record.
struct StateName {
    std::string_view name;
    uint8_t kind;
};
// Kinds 11 and 12 are not listed here: they belong to lang() and dir(), take an argument, and are
// set in ParseFunctionalPseudo.
constexpr StateName kStateNames[] = {
    {"empty", 0}, {"read-only", 1}, {"read-write", 2}, {"indeterminate", 3}, {"required", 4}, {"optional", 5},
    {"default", 6}, {"placeholder-shown", 7}, {"open", 8}, {"defined", 9}, {"-internal-text-field", 10},
};

// Linear search that ignores ASCII case. The array length is deduced, so a list can grow without a
// separate count.
template <size_t N>
bool NameListContains(const std::string_view (&list)[N], std::string_view name) {
    for (std::string_view n : list)
        if (EqualsIgnoringAsciiCase(n, name)) return true;
    return false;
}

bool IsDroppedPseudoClass(std::string_view name) { return NameListContains(kDroppedPseudoClasses, name); }

// The length test comes first, so a name shorter than the prefix is rejected before the two are
// compared.
bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualsIgnoringAsciiCase(s.substr(0, prefix.size()), prefix);
}

// Says whether one pseudo-element may directly follow another. For example `::before::marker` is
// accepted and `::before::after` is not.
bool IsValidPseudoElementPair(std::string_view first, std::string_view second, bool secondIsFunction) {
    if (EqualsIgnoringAsciiCase(first, "before") || EqualsIgnoringAsciiCase(first, "after"))
        return !secondIsFunction && EqualsIgnoringAsciiCase(second, "marker");
    if (EqualsIgnoringAsciiCase(first, "column"))
        return !secondIsFunction && EqualsIgnoringAsciiCase(second, "scroll-marker");
    if (EqualsIgnoringAsciiCase(first, "slotted")) return !secondIsFunction && NameListContains(kSlottedSeconds, second);
    // These accept any second pseudo-element except part, slotted and the functional form of cue.
    // The caller has already checked that the second name exists.
    for (std::string_view f : {"part", "picker", "details-content", "permission-icon", "select-listbox"}) {
        if (EqualsIgnoringAsciiCase(first, f))
            return !EqualsIgnoringAsciiCase(second, "part") && !EqualsIgnoringAsciiCase(second, "slotted") &&
                   !(secondIsFunction && EqualsIgnoringAsciiCase(second, "cue"));
    }
    // Any other first pseudo-element ends the chain.
    return false;
}

// Specificity kept as three separate sums while a selector is read. It is packed once, at the end
// of ParseComplex, so the additions here work on plain columns.
struct Counts {
    uint32_t a = 0, b = 0, c = 0;
    void Add(uint32_t spec) {
        a += SpecificityA(spec);
        b += SpecificityB(spec);
        c += SpecificityC(spec);
    }
};

// A compound under construction. It stays out of the table until the whole selector is read,
// because compounds are stored in reverse and argument lists append compounds of their own in
// between.
struct Slot {
    CompoundRecord record;
    CompoundNames names;
    uint8_t preceding;  // the combinator that joins it to the compound on its left
};

// A logical pseudo-class noted by ParseCompound and resolved later by FinishCompound. The delay
// keeps the class and attribute records of the outer compound contiguous, since parsing an
// argument list appends to the same tables.
struct Pending {
    uint8_t kind;
    uint8_t component;
    uint8_t origin;  // 0 parsed here, 1 the enclosing rule's list, 2 a copy of a logical record
    uint32_t colon;
    uint32_t name;   // origin 2: the index of the record to copy
    // Set for `-webkit-any`: each argument must be a single compound, and the whole counts as one
    // class whatever the arguments weigh.
    uint8_t anyCompoundOnly;
    // For kLogicalState, the number from kStateNames, or 11 for lang() and 12 for dir().
    uint8_t stateKind;
};

struct PendingList {
    Pending items[kMaxPending];
    uint32_t count = 0;
};

// Parser state for one selector list. A method that returns false has either made a report through
// Fail, set full, or asked for a fallback through needFallback, so callers must look at these
// flags before they decide to go on.
class SelectorParser {
public:
    SelectorParser(StyleContext& c, uint32_t s) : ctx(c), sheet(s) {}

    StyleContext& ctx;
    uint32_t sheet;
    // A table could not grow. This outranks any syntax error: every level unwinds, and
    // ParseSelectorList answers with ArenaFull.
    bool full = false;
    // Number of argument lists around the current position. Pseudo-elements and the splicing of a
    // parent are possible only at 0.
    uint32_t depth = 0;
    // Token index of the name of the latest pseudo-element in the current compound. 0 can mean
    // none because a colon comes before any such name.
    uint32_t afterPseudo = 0;
    // Pseudo-element of the selector being read: 0 none or unsupported, 1 before, 2 after, 3
    // placeholder.
    uint8_t pseudoId = 0;
    // How many not(), has() and `-webkit-any()` lists enclose the current position.
    uint32_t notDepth = 0, hasDepth = 0, anyDepth = 0;
    // Combinator in front of the first compound of the next ParseComplex call, which takes it and
    // clears it at once.
    uint8_t leading = 0;
    // Kind of the latest report that made something fail. Code that reports and then carries on
    // resets it to 0, so that an enclosing argument list does not act on it.
    uint8_t failKind = 0;
    // A size limit was exceeded. Even a forgiving list must not swallow this.
    bool hardStop = false;
    ParentRange parent{};
    // The first eligible parents. Expansion happens only with 32 combinations or fewer, so it
    // never needs an entry beyond this array, although parentCount can be larger.
    uint32_t parents[33] = {};
    uint32_t parentCount = 0;
    // The highest specificity among the eligible parents, which is what each `&` contributes
    // whichever parent is used.
    uint32_t parentSpec = 0;
    bool parentHas = false;
    uint8_t mode = 0;  // 1 expansion, 2 list
    // The current combination, read as a number whose digits in base parentCount choose the parent
    // for each `&`. radix is the place value of the next digit.
    uint32_t expansion = 0, radix = 1;
    // The parent with several compounds whose left part is to be appended to this selector, or
    // kNone. One selector can take in only one.
    uint32_t spliced = kNone;
    // Set when a combination cannot be written as a flat selector. ParsePiece then starts over in
    // list mode.
    bool needFallback = false;
    // The nested selector is to be read as if `&` stood in front of it.
    bool implicit = false;
    // Combinator between the implied `&` and the first written compound.
    uint8_t relative = kDescendant;
    // Position of the compound being read, counted from the left. ParseNesting needs it because
    // splicing works only in the leftmost one.
    uint32_t slotIndex = 0;

    const CssToken& Tok(uint32_t i) const { return ctx._tokens.items[i]; }
    std::string_view Text(uint32_t i) const { return ctx.TokenText(i); }
    bool IsDelim(uint32_t i, char c) const { return Tok(i).kind == K::Delimiter && Tok(i).delimiter == uint8_t(c); }
    uint32_t Skip(uint32_t i, uint32_t end) const { return ctx.SkipWhitespace(i, end); }
    // Steps over a whole component, blocks and functions included, and is held to `end` so that
    // callers can compare positions without overshooting.
    uint32_t Next(uint32_t i, uint32_t end) const { return std::min(ctx.NextComponent(i), end); }
    // Many failures are noticed at the end of the range, so an index past the last token is mapped
    // to that token. With no tokens the offset is 0.
    uint32_t Offset(uint32_t i) const {
        if (ctx._tokens.count == 0) return 0;
        return Tok(std::min(i, ctx._tokens.count - 1)).start;
    }
    // Always returns false, so that a failing caller can return the call itself. Callers that only
    // want the report ignore the result and clear failKind.
    bool Fail(uint8_t kind, uint32_t token, uint64_t extra = 0, bool hard = false) {
        ctx.Report(kind, sheet, Offset(token), 0, extra);
        failKind = kind;
        if (hard) hardStop = true;
        return false;
    }
    template <typename T>
    bool Push(ArenaTable<T>& t, const T& r) {
        if (t.Append(r)) return true;
        full = true;
        return false;
    }
    // The names are in a side table that runs parallel to the compounds. It is grown first, so a
    // stored compound has a place for its names.
    bool PushCompound(const CompoundRecord& r, const CompoundNames& n) {
        if (!StyleContext::EnsureSide(ctx, ctx.compoundNames, uint64_t(ctx._compounds.count) + 1)) {
            // The compound table itself did not fail here, so its demand is raised by hand to
            // record that one more entry was wanted.
            ctx._compounds.demand = std::max<uint64_t>(ctx._compounds.demand, uint64_t(ctx._compounds.count) + 1);
            full = true;
            return false;
        }
        if (!Push(ctx._compounds, r)) return false;
        ctx.compoundNames.items[ctx._compounds.count - 1] = n;
        return true;
    }

    // Must run before parsing, as both nesting modes rely on these totals. Parents that end in a
    // pseudo-element are passed over: `&` does not stand for them.
    void SetParents(ParentRange p) {
        parent = p;
        parentCount = 0;
        parentSpec = 0;
        parentHas = false;
        if (!p.nested) return;
        for (uint32_t i = 0; i < p.selectorCount; ++i) {
            const SelectorRecord& s = ctx._selectors[p.firstSelector + i];
            if (s.pseudoElement) continue;
            // Further parents are still counted, and that count is what pushes ParsePiece into
            // list mode.
            if (parentCount < 33) parents[parentCount] = p.firstSelector + i;
            ++parentCount;
            parentSpec = std::max(parentSpec, s.specificity);
            if (s.flags & kSelectorContainsHas) parentHas = true;
        }
    }

    bool ParseList(uint32_t first, uint32_t end, bool& valid);
    bool ParsePiece(uint32_t first, uint32_t end);
    bool ParseComplex(uint32_t first, uint32_t end, SelectorRecord& out);
    bool ParseCompound(uint32_t& p, uint32_t end, Slot& slot, Counts& counts, PendingList& pending);
    bool FinishCompound(Slot& slot, Counts& counts, PendingList& pending);
    bool ParseAttribute(uint32_t open, Slot& slot);
    bool ParseNesting(uint32_t token, Slot& slot, Counts& counts, PendingList& pending);
    bool MergeParent(const SelectorRecord& p, Slot& slot, PendingList& pending, uint32_t token);
    bool PushPending(PendingList& list, const Pending& item, uint32_t token, uint64_t extra);
    bool ParsePseudo(uint32_t& p, uint32_t end, Slot& slot, Counts& counts, PendingList& pending);
    bool ParsePseudoElement(uint32_t colon, uint32_t name, uint8_t comp, Slot& slot, Counts& counts,
                            PendingList& pending);
    bool ParseFunctionalPseudo(uint32_t colon, uint32_t name, uint8_t comp, Slot& slot, Counts& counts,
                               PendingList& pending);
    bool ParseHost(uint32_t name, Slot& slot, Counts& counts);
    bool ParseArgumentList(const Pending& item, uint32_t first, uint32_t end, uint32_t logical, uint32_t& maxSpec);
    bool ParseStateArgument(const Pending& item, LogicalRecord& record);
    bool ParseNth(const Pending& item, uint32_t logical, Counts& counts);
};

// Moves by whole components, so the comma in `:is(a, b)` does not split the outer list.
uint32_t FindComma(const SelectorParser& sp, uint32_t i, uint32_t end) {
    while (i < end && sp.Tok(i).kind != K::Comma) i = sp.Next(i, end);
    return i;
}

// Returns false only when a table is full. A syntax error gives true with `valid` left false, and
// the caller removes the pieces already stored.
bool SelectorParser::ParseList(uint32_t first, uint32_t end, bool& valid) {
    valid = false;
    // The bound is inclusive on purpose: after a trailing comma p equals end, and the empty piece
    // is parsed and rejected.
    for (uint32_t p = first; p <= end;) {
        const uint32_t e = FindComma(*this, p, end);
        if (!ParsePiece(p, e)) return !full;
        if (e >= end) break;
        p = e + 1;
    }
    valid = true;
    return true;
}

// Stores one selector for a top-level rule. In a nested rule it stores one for each combination of
// parents, or a single one that refers to the parents as a list.
bool SelectorParser::ParsePiece(uint32_t first, uint32_t end) {
    if (!parent.nested) {
        implicit = false;
        mode = 0;
        SelectorRecord r;
        if (!ParseComplex(first, end, r)) return false;
        return Push(ctx._selectors, r);
    }
    // A nested selector may begin with a combinator, as in `> a`. It is taken off here and later
    // joins the implied `&` to the first compound.
    uint32_t s = Skip(first, end);
    relative = kDescendant;
    bool isRelative = false;
    if (s < end && Tok(s).kind == K::Delimiter) {
        const char c = char(Tok(s).delimiter);
        if (c == '>' || c == '+' || c == '~') {
            relative = c == '>' ? kChild : c == '+' ? kNextSibling : kSubsequentSibling;
            isRelative = true;
            s = s + 1;
        }
    }
    // `all` counts each `&` token, while `top` counts only those outside blocks and functions. If
    // they differ, some `&` sits inside an argument, and the flat expansion cannot be used.
    uint32_t all = 0, top = 0;
    for (uint32_t i = s; i < end; ++i)
        if (IsDelim(i, '&')) ++all;
    for (uint32_t i = s; i < end; i = Next(i, end))
        if (IsDelim(i, '&')) ++top;
    implicit = isRelative || all == 0;
    // Each `&` chooses a parent independently. With parents `.a, .b` the selector `& + &` has
    // exponent 2, so it gives 4 combinations.
    const uint32_t exponent = top + (implicit ? 1 : 0);
    uint64_t size = 1;
    // Stops as soon as the product passes 32, so a long chain of `&` cannot overflow it.
    for (uint32_t i = 0; i < exponent && size <= 32; ++i) size *= parentCount;
    const StyleCheckpoint start = ctx.Checkpoint();
    const uint32_t selectorsAtStart = ctx._selectors.count;
    // A size of 0 means that no parent is eligible. That case also goes to list mode, where the
    // argument list is empty.
    if (size >= 1 && size <= 32 && all == top) {
        mode = 1;
        needFallback = false;
        uint32_t reportsAfterFirst = 0, droppedAfterFirst = 0;
        bool ok = true;
        // The same tokens are parsed once per combination. Only `expansion` differs between the
        // passes.
        for (uint32_t i = 0; i < size; ++i) {
            expansion = i;
            SelectorRecord r;
            if (!ParseComplex(s, end, r) || !Push(ctx._selectors, r)) {
                ok = false;
                break;
            }
            if (i == 0) {
                reportsAfterFirst = ctx._reports.count;
                droppedAfterFirst = ctx.DroppedReports();
            }
        }
        if (ok) {
            // Later passes repeat the reports of the first one, so both the stored reports and the
            // dropped count return to their state after that pass.
            if (size > 1) {
                ctx._reports.CutBack(reportsAfterFirst);
                ctx.SetDroppedReports(droppedAfterFirst);
            }
            return true;
        }
        // Without needFallback the failure lies in the selector text itself, and parsing it as a
        // list would fail as well.
        if (full || !needFallback) return false;
        // Roll back every record of the expansions, reports included, and parse once as a list.
        ctx.Restore(start);
        ctx._selectors.CutBack(selectorsAtStart);
    }
    // In list mode each `&` becomes an is-like record whose arguments are the parents.
    mode = 2;
    SelectorRecord r;
    if (!ParseComplex(s, end, r)) return false;
    return Push(ctx._selectors, r);
}

// Reads compounds and combinators from left to right into slots, then stores them from right to
// left, so firstCompound is the subject of the selector. For `a > b` the table receives b and then
// a, with the child combinator on b.
bool SelectorParser::ParseComplex(uint32_t first, uint32_t end, SelectorRecord& out) {
    const bool top = depth == 0;
    uint8_t lead = kCombinatorNone;
    // Only a top-level selector resets the expansion state. An argument list must leave the state
    // of the selector around it alone.
    if (top) {
        radix = 1;
        spliced = kNone;
        pseudoId = 0;
    }
    // Taken and cleared before anything is parsed, so that selectors nested deeper do not inherit
    // it.
    lead = leading;
    leading = 0;
    Slot slots[kMaxCompounds];
    uint32_t n = 0;
    Counts counts;
    uint32_t p = Skip(first, end);
    if (p >= end) return Fail(kReportInvalidSelector, p);
    // Every exit below puts this back, because the enclosing compound may be in the middle of its
    // own pseudo-element check.
    const uint32_t savedAfter = afterPseudo;
    bool pseudoInSelector = false;
    // Builds the implied `&` as a compound of its own, in slot 0. It is finished before the
    // written text is read, so its records come first in the tables.
    if (top && parent.nested && implicit) {
        slots[0] = {};
        slots[0].record.idKey = kNone;
        slots[0].record.firstClass = ctx._classes.count;
        slots[0].record.firstAttribute = ctx._attributes.count;
        slots[0].preceding = lead;
        PendingList pending;
        slotIndex = 0;
        if (!ParseNesting(p, slots[0], counts, pending) || !FinishCompound(slots[0], counts, pending)) {
            afterPseudo = savedAfter;
            return false;
        }
        n = 1;
    }
    // After an implied `&` the first written compound is joined by `relative`. Otherwise it takes
    // the leading combinator, which is set inside has().
    uint8_t combinator = n ? relative : lead;
    while (true) {
        if (n == kMaxCompounds) {
            afterPseudo = savedAfter;
            return Fail(kReportUnsupportedSelector, p, 0, true);
        }
        Slot& slot = slots[n];
        slot = {};
        slot.record.idKey = kNone;
        // The ranges start at the current ends of the tables. They stay contiguous because
        // ParseCompound appends only records of this compound and leaves the arguments to
        // FinishCompound.
        slot.record.firstClass = ctx._classes.count;
        slot.record.firstAttribute = ctx._attributes.count;
        slot.preceding = combinator;
        PendingList pending;
        slotIndex = n;
        afterPseudo = 0;
        const uint32_t startToken = p;
        if (!ParseCompound(p, end, slot, counts, pending)) {
            afterPseudo = savedAfter;
            return false;
        }
        // Nothing was consumed, so the token cannot begin a compound. Without this test the loop
        // would not advance.
        if (p == startToken) {
            afterPseudo = savedAfter;
            return Fail(kReportInvalidSelector, p);
        }
        // Remembered and then cleared, since argument lists parsed by FinishCompound must not see
        // the pseudo-element of this compound.
        const bool hadPseudo = afterPseudo != 0;
        afterPseudo = 0;
        if (!FinishCompound(slot, counts, pending)) {
            afterPseudo = savedAfter;
            return false;
        }
        ++n;
        pseudoInSelector = pseudoInSelector || hadPseudo;
        const bool spaced = p < end && Tok(p).kind == K::Whitespace;
        p = Skip(p, end);
        if (p >= end) break;
        // A compound with a pseudo-element must be the last one, so any further text is an error.
        if (hadPseudo) {
            afterPseudo = savedAfter;
            return Fail(kReportInvalidSelector, p);
        }
        // Whitespace around these combinators has no meaning of its own. A combinator with nothing
        // after it, as in `a >`, is rejected.
        if (Tok(p).kind == K::Delimiter && (IsDelim(p, '>') || IsDelim(p, '+') || IsDelim(p, '~'))) {
            combinator = IsDelim(p, '>') ? kChild : IsDelim(p, '+') ? kNextSibling : kSubsequentSibling;
            p = Skip(p + 1, end);
            if (p >= end) {
                afterPseudo = savedAfter;
                return Fail(kReportInvalidSelector, p);
            }
        } else if (spaced) {
            // Whitespace alone is the descendant combinator.
            combinator = kDescendant;
        } else {
            afterPseudo = savedAfter;
            return Fail(kReportInvalidSelector, p);
        }
    }
    afterPseudo = savedAfter;
    uint32_t extra = 0;
    const SelectorRecord* splice = nullptr;
    // ParseNesting merged the subject of this parent into the leftmost slot. The remaining
    // compounds of the parent still have to follow on the left.
    if (top && spliced != kNone) {
        splice = &ctx._selectors[spliced];
        extra = splice->compoundCount - 1u;
        if (n + extra > kMaxCompounds) return Fail(kReportUnsupportedSelector, first, 0, true);
    }
    const uint32_t firstStored = ctx._compounds.count;
    // Stores the subject first. With parent `.a .b` and nested text `& > c`, this loop stores c
    // and then the merged .b, and the next loop adds .a.
    for (uint32_t i = n; i-- > 0;) {
        CompoundRecord r = slots[i].record;
        r.combinator = slots[i].preceding;
        // The leftmost slot now has the rest of the parent to its left, so it takes over the
        // combinator that the parent's own subject had.
        if (i == 0 && splice) r.combinator = ctx._compounds[splice->firstCompound].combinator;
        if (!PushCompound(r, slots[i].names)) return false;
    }
    // The copied compounds keep their class, attribute and logical ranges. They therefore share
    // those records with the parent selector, which has to stay in the tables.
    for (uint32_t k = 1; splice && k <= extra; ++k) {
        const uint32_t src = splice->firstCompound + k;
        const CompoundRecord r = ctx._compounds[src];
        const CompoundNames names = ctx.compoundNames.items[src];
        if (!PushCompound(r, names)) return false;
    }
    // Sums up the selector for its users: whether it depends on user actions and whether it holds
    // a has(), either directly or through an argument at any depth.
    uint8_t flags = 0;
    for (uint32_t i = firstStored; i < ctx._compounds.count; ++i) {
        const CompoundRecord& c = ctx._compounds[i];
        if (c.userActions) flags |= kSelectorStateDependent;
        for (uint32_t l = 0; l < c.logicalCount; ++l) {
            const LogicalRecord& lr = ctx._logicals[c.firstLogical + l];
            if (lr.kind == kLogicalHas) flags |= kSelectorContainsHas;
            // State records have parameters but no argument list.
            if (lr.kind == kLogicalState) continue;
            for (uint32_t a = 0; a < lr.argumentCount; ++a)
                flags |= ctx._argumentSelectors[lr.firstArgument + a].flags;
        }
    }
    out.firstCompound = firstStored;
    out.compoundCount = uint16_t(n + extra);
    out.flags = flags;
    // Inside an argument list pseudoId may belong to the outer selector, so it is not copied.
    out.pseudoElement = top ? pseudoId : 0;
    out.specificity = PackSpecificity(counts.a, counts.b, counts.c);
    return true;
}

// Reads an optional type name or `*` and then simple selectors until a token does not fit. It
// leaves p on that token, and ParseComplex decides whether it is legal there.
bool SelectorParser::ParseCompound(uint32_t& p, uint32_t end, Slot& slot, Counts& counts, PendingList& pending) {
    if (p < end && Tok(p).kind == K::Ident) {
        // Bit 0 says that a type name is present. `*` sets nothing and adds no specificity.
        slot.record.nameBits |= 1;
        slot.names.typeOffset = Tok(p).textOffset;
        slot.names.typeLength = Tok(p).textLength;
        ++counts.c;
        ++p;
        if (p < end && IsDelim(p, '|')) return Fail(kReportUnsupportedSelector, p);
    } else if (p < end && IsDelim(p, '*')) {
        ++p;
        if (p < end && IsDelim(p, '|')) return Fail(kReportUnsupportedSelector, p);
    }
    while (p < end) {
        const CssToken& t = Tok(p);
        if (t.kind == K::Colon) {
            if (!ParsePseudo(p, end, slot, counts, pending)) return false;
            continue;
        }
        const bool simple = t.kind == K::Hash || t.kind == K::OpenSquare || IsDelim(p, '.') || IsDelim(p, '&');
        if (!simple) break;
        // After a pseudo-element only further pseudo selectors may follow, and those are checked
        // in ParsePseudo.
        if (afterPseudo) return Fail(kReportInvalidSelector, p);
        if (t.kind == K::Hash) {
            // A hash that is not a valid identifier is left unread. ParseComplex then finds
            // neither whitespace nor a combinator and rejects the selector.
            if (!t.hashIsId) break;
            ++counts.a;
            std::string_view id = Text(p);
            // An element has one id, so `#a#b` can never match. Both still count towards
            // specificity, and the selector stays valid.
            if (slot.names.idLength && ctx.TextAt(slot.names.idOffset, slot.names.idLength) != id)
                slot.record.flags |= kCompoundNeverMatches;
            slot.names.idOffset = t.textOffset;
            slot.names.idLength = t.textLength;
            ++p;
        } else if (t.kind == K::OpenSquare) {
            if (!ParseAttribute(p, slot)) return false;
            ++counts.b;
            p = Next(p, end);
        } else if (IsDelim(p, '.')) {
            // The name must be the very next token; whitespace after the dot is an error.
            if (p + 1 >= end || Tok(p + 1).kind != K::Ident) return Fail(kReportInvalidSelector, p);
            if (!Push(ctx._classes, ClassSelectorRecord{Tok(p + 1).textOffset, Tok(p + 1).textLength})) return false;
            ++slot.record.classCount;
            ++counts.b;
            p += 2;
        } else {
            if (!ParseNesting(p, slot, counts, pending)) return false;
            ++p;
        }
    }
    return true;
}

// Reads one bracketed block and appends its record. The caller moves past the block and adds the
// specificity.
bool SelectorParser::ParseAttribute(uint32_t open, Slot& slot) {
    const uint32_t close = BlockEnd(ctx._tokens, open, ctx._tokens.count - 1);
    uint32_t p = Skip(open + 1, close);
    if (p >= close || Tok(p).kind != K::Ident) return Fail(kReportInvalidSelector, p);
    AttributeSelectorRecord rec{};
    std::string_view name = Text(p);
    rec.nameOffset = Tok(p).textOffset;
    rec.nameLength = Tok(p).textLength;
    // Names with ASCII capitals are stored again in lower case at the end of the text table, so
    // `[DATA-X]` is recorded as `data-x`. Other names point at the token text and cost no space.
    if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        char* dst = ctx._text.Extend(uint32_t(name.size()));
        if (!dst) {
            full = true;
            return false;
        }
        name = Text(p);  // the table may not move, but read again after the append
        for (size_t i = 0; i < name.size(); ++i) {
            const char c = name[i];
            dst[i] = Quorvane::AsciiLower(c);
        }
        rec.nameOffset = uint32_t(dst - ctx._text.items);
    }
    p = Skip(p + 1, close);
    if (p < close) {
        if (IsDelim(p, '=')) {
            rec.matcher = kAttrEquals;
            // A matcher such as `~=` arrives as two delimiter tokens, which must be adjacent.
            ++p;
        } else if (Tok(p).kind == K::Delimiter && p + 1 < close && IsDelim(p + 1, '=')) {
            switch (char(Tok(p).delimiter)) {
                case '~': rec.matcher = kAttrIncludes; break;
                case '|': rec.matcher = kAttrDash; break;
                case '^': rec.matcher = kAttrPrefix; break;
                case '$': rec.matcher = kAttrSuffix; break;
                case '*': rec.matcher = kAttrSubstring; break;
                default: return Fail(kReportInvalidSelector, p);
            }
            p += 2;
        } else {
            return Fail(kReportInvalidSelector, p);
        }
        p = Skip(p, close);
        if (p >= close || (Tok(p).kind != K::Ident && Tok(p).kind != K::String)) return Fail(kReportInvalidSelector, p);
        rec.valueOffset = Tok(p).textOffset;
        rec.valueLength = Tok(p).textLength;
        p = Skip(p + 1, close);
        // One more identifier of a single letter may follow. `i` asks for a comparison that
        // ignores case, while `s` is accepted and leaves the record unchanged.
        if (p < close) {
            if (Tok(p).kind != K::Ident || Tok(p).textLength != 1) return Fail(kReportInvalidSelector, p);
            const char f = Text(p)[0];
            if (f == 'i' || f == 'I') rec.caseInsensitive = 1;
            else if (f != 's' && f != 'S') return Fail(kReportInvalidSelector, p);
            p = Skip(p + 1, close);
            if (p < close) return Fail(kReportInvalidSelector, p);
        }
    }
    if (!Push(ctx._attributes, rec)) return false;
    ++slot.record.attributeCount;
    return true;
}

// Running out of room is a hard stop, so that a forgiving list does not drop the argument as
// merely invalid.
bool SelectorParser::PushPending(PendingList& list, const Pending& item, uint32_t token, uint64_t extra) {
    if (list.count == kMaxPending) return Fail(kReportUnsupportedSelector, token, extra, true);
    list.items[list.count++] = item;
    return true;
}

// Handles one `&`, written or implied. Outside a nested rule it stands for the root and adds no
// specificity.
bool SelectorParser::ParseNesting(uint32_t token, Slot& slot, Counts& counts, PendingList& pending) {
    if (!parent.nested) {
        slot.record.flags |= kCompoundRoot;
        return true;
    }
    // Uses the highest parent specificity in both modes. With parents `#a, b` the combination
    // built from b also counts one id, as it would with is().
    counts.Add(parentSpec);
    if (mode != 1) {
        // The parents are not copied yet; FinishCompound does that once all the records of this
        // compound have their places.
        if (!PushPending(pending, Pending{kLogicalIs, kCIs, 1, token, token, 0, 0}, token, 40)) return false;
        if (hasDepth > 0 && parentHas) Fail(kReportInvalidSelector, token);
        failKind = 0;
        return true;
    }
    // Takes one digit of the combination number. With two parents and combination 2, the first `&`
    // gets 2 % 2 = 0 and the second gets (2 / 2) % 2 = 1.
    const uint32_t which = parents[(expansion / radix) % parentCount];
    radix *= parentCount;
    const SelectorRecord& p = ctx._selectors[which];
    if (p.compoundCount > 1) {
        // A parent with several compounds can be flattened only if nothing stands to the left of
        // `&`. With parent `.a .b`, the text `.x &` leaves the order of .x and .a open, so it
        // needs list mode.
        if (depth != 0 || slotIndex != 0 || spliced != kNone) {
            needFallback = true;
            return false;
        }
        spliced = which;
    }
    return MergeParent(p, slot, pending, token);
}

// Adds the conditions of the parent's subject compound to the slot. Specificity is not touched
// here, as ParseNesting has already added it.
bool SelectorParser::MergeParent(const SelectorRecord& p, Slot& slot, PendingList& pending, uint32_t token) {
    const CompoundRecord src = ctx._compounds[p.firstCompound];
    const CompoundNames names = ctx.compoundNames.items[p.firstCompound];
    slot.record.userActions |= src.userActions;
    slot.record.flags |= src.flags;
    if (src.nameBits & 1) {
        // Two different type names can never both hold, for example when `div&` meets the parent
        // `span`.
        if ((slot.record.nameBits & 1) &&
            !EqualsIgnoringAsciiCase(ctx.TextAt(slot.names.typeOffset, slot.names.typeLength),
                                     ctx.TextAt(names.typeOffset, names.typeLength)))
            slot.record.flags |= kCompoundNeverMatches;
        slot.record.nameBits |= 1;
        slot.names.typeOffset = names.typeOffset;
        slot.names.typeLength = names.typeLength;
    }
    if (names.idLength) {
        if (slot.names.idLength && ctx.TextAt(slot.names.idOffset, slot.names.idLength) !=
                                       ctx.TextAt(names.idOffset, names.idLength))
            slot.record.flags |= kCompoundNeverMatches;
        slot.names.idOffset = names.idOffset;
        slot.names.idLength = names.idLength;
    }
    // The records are copied, not shared, because the range of this compound must be contiguous
    // and can also hold classes of its own.
    for (uint32_t i = 0; i < src.classCount; ++i) {
        if (!Push(ctx._classes, ctx._classes[src.firstClass + i])) return false;
        ++slot.record.classCount;
    }
    for (uint32_t i = 0; i < src.attributeCount; ++i) {
        if (!Push(ctx._attributes, ctx._attributes[src.firstAttribute + i])) return false;
        ++slot.record.attributeCount;
    }
    // Only the index of each logical record is noted. FinishCompound makes the copy, which goes on
    // using the argument range of the original.
    for (uint32_t i = 0; i < src.logicalCount; ++i) {
        const Pending copy{ctx._logicals[src.firstLogical + i].kind, 0, 2, token, src.firstLogical + i, 0, 0};
        if (!PushPending(pending, copy, token, 40)) return false;
    }
    return true;
}

// Handles everything that starts with a colon. p is moved past the whole pseudo, arguments
// included, before the name is judged, so the loop in ParseCompound can continue from there.
bool SelectorParser::ParsePseudo(uint32_t& p, uint32_t end, Slot& slot, Counts& counts, PendingList& pending) {
    const uint32_t colon = p;
    bool element = false;
    uint32_t n = p + 1;
    if (n < end && Tok(n).kind == K::Colon) {
        element = true;
        ++n;
    }
    if (n >= end || (Tok(n).kind != K::Ident && Tok(n).kind != K::Function)) return Fail(kReportInvalidSelector, colon);
    const bool function = Tok(n).kind == K::Function;
    p = function ? Next(n, end) : n + 1;
    const std::string_view name = Text(n);
    const uint8_t kind = CssPseudoNames::Kind(name);
    const uint8_t comp = CssSelectorComponents::Find(name).value_or(0);
    if (element) {
        // Functional pseudo-elements must be known by name. Among the plain ones an unknown
        // `-webkit-` name is also valid, and ParsePseudoElement lets it match nothing.
        bool ok = function ? (kind & CssPseudoNames::kFunctionalElement)
                           : ((kind & CssPseudoNames::kElement) ||
                              (StartsWithIgnoringCase(name, "-webkit-") && !IsDroppedPseudoClass(name)) ||
                              NameListContains(kExtraPseudoElements, name));
        if (!ok) return Fail(kReportInvalidSelector, colon);
        return ParsePseudoElement(colon, n, comp, slot, counts, pending);
    }
    if (function) return ParseFunctionalPseudo(colon, n, comp, slot, counts, pending);
    if (!(kind & CssPseudoNames::kClass) && !IsDroppedPseudoClass(name)) return Fail(kReportInvalidSelector, colon);
    switch (comp) {
        case kCHover: slot.record.userActions |= kActionHover; break;
        case kCActive: slot.record.userActions |= kActionActive; break;
        case kCFocus: slot.record.userActions |= kActionFocus; break;
        case kCFocusVisible: slot.record.userActions |= kActionFocusVisible; break;
        case kCFocusWithin: slot.record.userActions |= kActionFocusWithin; break;
        // These four may also be written with a single colon.
        case kCBefore:
        case kCAfter:
        case kCFirstLetter:
        case kCFirstLine: return ParsePseudoElement(colon, n, comp, slot, counts, pending);
        case kCAnyLink:
        case kCLink: slot.record.flags |= kCompoundLink; break;
        case kCChecked: slot.record.flags |= kCompoundChecked; break;
        case kCTarget: slot.record.flags |= kCompoundTarget; break;
        case kCDisabled: slot.record.flags |= kCompoundDisabled; break;
        case kCEnabled: slot.record.flags |= kCompoundEnabled; break;
        case kCFirstChild: slot.record.flags |= kCompoundFirstChild; break;
        case kCLastChild: slot.record.flags |= kCompoundLastChild; break;
        // The only child is both first and last, so no separate flag is needed. only-of-type works
        // in the same way.
        case kCOnlyChild: slot.record.flags |= kCompoundFirstChild | kCompoundLastChild; break;
        case kCFirstOfType: slot.record.flags |= kCompoundFirstOfType; break;
        case kCLastOfType: slot.record.flags |= kCompoundLastOfType; break;
        case kCOnlyOfType: slot.record.flags |= kCompoundFirstOfType | kCompoundLastOfType; break;
        case kCRoot:
        case kCScope: slot.record.flags |= kCompoundRoot; break;
        // Accepted and counted as a class, but the compound matches nothing.
        case kCHost:
        case kCVisited: slot.record.flags |= kCompoundNeverMatches; break;
        default: {
            if (EqualsIgnoringAsciiCase(name, "-webkit-any-link")) {
                slot.record.flags |= kCompoundLink;
                break;
            }
            for (const StateName& s : kStateNames) {
                if (EqualsIgnoringAsciiCase(s.name, name)) {
                    // Counted here because this branch returns before the shared count at the end.
                    ++counts.b;
                    return PushPending(pending, Pending{kLogicalState, comp, 0, colon, n, 0, s.kind}, colon, comp);
                }
            }
            const bool never = NameListContains(kNeverMatchingNames, name) ||
                               std::find(std::begin(kNeverMatchingIds), std::end(kNeverMatchingIds), comp) !=
                                   std::end(kNeverMatchingIds) ||
                               IsDroppedPseudoClass(name);
            // The report is made in either case. A name from the never-matching lists keeps the
            // selector valid, while any other name makes it fail.
            Fail(kReportUnsupportedSelector, colon, comp);
            if (!never) return false;
            failKind = 0;
            slot.record.flags |= kCompoundNeverMatches;
            break;
        }
    }
    ++counts.b;
    return true;
}

// Sets pseudoId for the supported pseudo-elements. Others remain valid with a report, but match
// nothing.
bool SelectorParser::ParsePseudoElement(uint32_t colon, uint32_t name, uint8_t comp, Slot& slot, Counts& counts,
                                        PendingList& pending) {
    if (hasDepth > 0) return Fail(kReportInvalidSelector, colon);
    const bool second = afterPseudo != 0;
    if (second && !IsValidPseudoElementPair(Text(afterPseudo), Text(name), Tok(name).kind == K::Function))
        return Fail(kReportInvalidSelector, colon);
    // Unsupported rather than invalid, a difference that ParseArgumentList acts on under not().
    if (depth > 0) return Fail(kReportUnsupportedSelector, colon, comp);
    afterPseudo = name;
    ++counts.c;
    if (second) {
        // If pseudoId is 0, the earlier pseudo-element was itself unsupported and has been
        // reported, so a second report is not made.
        if (pseudoId != 0) Fail(kReportUnsupportedSelector, colon, comp);
        failKind = 0;
        pseudoId = 0;
        slot.record.flags |= kCompoundNeverMatches;
        return true;
    }
    const std::string_view n = Text(name);
    if (Tok(name).kind == K::Ident && EqualsIgnoringAsciiCase(n, "after")) {
        pseudoId = 2;
    } else if (Tok(name).kind == K::Ident && EqualsIgnoringAsciiCase(n, "before")) {
        pseudoId = 1;
    } else if (Tok(name).kind == K::Ident &&
               (EqualsIgnoringAsciiCase(n, "placeholder") || EqualsIgnoringAsciiCase(n, "-webkit-input-placeholder"))) {
        // The pseudo-element is given two extra conditions on its element: a `placeholder`
        // attribute must be present, and the placeholder-shown state must hold. Neither adds to
        // the specificity, which is one pseudo-element.
        pseudoId = 3;
        constexpr std::string_view kName = "placeholder";
        char* dst = ctx._text.Extend(uint32_t(kName.size()));
        if (!dst) {
            full = true;
            return false;
        }
        std::memcpy(dst, kName.data(), kName.size());
        const AttributeSelectorRecord rec{uint32_t(dst - ctx._text.items), uint32_t(kName.size()), 0, 0, kAttrPresent, 0, 0};
        if (!Push(ctx._attributes, rec)) return false;
        ++slot.record.attributeCount;
        return PushPending(pending, Pending{kLogicalState, kCPlaceholderShown, 0, colon, name, 0, 7}, colon, comp);
    } else {
        Fail(kReportUnsupportedSelector, colon, comp);
        failKind = 0;
        pseudoId = 0;
        slot.record.flags |= kCompoundNeverMatches;
    }
    return true;
}

// Chooses the logical kind and queues it. The arguments are read later in FinishCompound, except
// for host() and the two identifier lists, which are dealt with here.
bool SelectorParser::ParseFunctionalPseudo(uint32_t colon, uint32_t name, uint8_t comp, Slot& slot, Counts& counts,
                                           PendingList& pending) {
    const std::string_view n = Text(name);
    const bool any = EqualsIgnoringAsciiCase(n, "-webkit-any");
    if (!(CssPseudoNames::Kind(n) & CssPseudoNames::kFunctionalClass) && !any) return Fail(kReportInvalidSelector, colon);
    if (afterPseudo) return Fail(kReportInvalidSelector, colon);
    Pending item{0, comp, 0, colon, name, 0, 0};
    switch (comp) {
        case kCIs: item.kind = kLogicalIs; break;
        case kCWhere: item.kind = kLogicalWhere; break;
        case kCNot: item.kind = kLogicalNot; break;
        case kCHas:
            // has() cannot be nested in has(), nor stand inside `-webkit-any()`.
            if (hasDepth > 0 || anyDepth > 0) return Fail(kReportInvalidSelector, colon);
            item.kind = kLogicalHas;
            break;
        case kCNthChild: item.kind = kLogicalNthChild; break;
        case kCNthLastChild: item.kind = kLogicalNthLastChild; break;
        case kCNthOfType: item.kind = kLogicalNthOfType; break;
        case kCNthLastOfType: item.kind = kLogicalNthLastOfType; break;
        case kCLang: item.kind = kLogicalState; item.stateKind = 11; break;
        case kCDir: item.kind = kLogicalState; item.stateKind = 12; break;
        case kCHost: return ParseHost(name, slot, counts);
        case kCState:
        case kCActiveViewTransitionType: {
            // Only the syntax is checked, as the compound will match nothing. state() takes
            // exactly one identifier, the other a list separated by commas with no empty entries.
            const uint32_t close = BlockEnd(ctx._tokens, name, ctx._tokens.count - 1);
            uint32_t p = Skip(name + 1, close);
            uint32_t idents = 0;
            while (true) {
                if (p >= close || Tok(p).kind != K::Ident) return Fail(kReportInvalidSelector, colon);
                ++idents;
                p = Skip(p + 1, close);
                if (p >= close) break;
                if (comp == kCState || Tok(p).kind != K::Comma) return Fail(kReportInvalidSelector, colon);
                p = Skip(p + 1, close);
            }
            ++counts.b;
            slot.record.flags |= kCompoundNeverMatches;
            Fail(kReportUnsupportedSelector, colon, comp);
            failKind = 0;
            return true;
        }
        default:
            if (any) {
                item.kind = kLogicalIs;
                item.anyCompoundOnly = 1;
                break;
            }
            if (EqualsIgnoringAsciiCase(n, "host-context")) return ParseHost(name, slot, counts);
            return Fail(kReportUnsupportedSelector, colon, comp);
    }
    return PushPending(pending, item, colon, comp);
}

// Parses the argument only to validate it and to learn its specificity. Everything it stored is
// then removed, because the compound never matches.
bool SelectorParser::ParseHost(uint32_t name, Slot& slot, Counts& counts) {
    if (depth >= kMaxDepth) return Fail(kReportUnsupportedSelector, name, kCHost, true);
    const uint32_t close = BlockEnd(ctx._tokens, name, ctx._tokens.count - 1);
    const uint32_t compounds = ctx._compounds.count, classes = ctx._classes.count, attrs = ctx._attributes.count,
                   args = ctx._argumentSelectors.count, logicals = ctx._logicals.count, text = ctx._text.count;
    const uint32_t savedAfter = afterPseudo, savedSlot = slotIndex;
    const uint8_t savedPseudo = pseudoId;
    ++depth;
    SelectorRecord r{};
    const bool ok = ParseComplex(name + 1, close, r);
    --depth;
    afterPseudo = savedAfter;
    slotIndex = savedSlot;
    pseudoId = savedPseudo;
    ctx._compounds.CutBack(compounds);
    ctx._classes.CutBack(classes);
    ctx._attributes.CutBack(attrs);
    ctx._argumentSelectors.CutBack(args);
    ctx._logicals.CutBack(logicals);
    ctx._text.CutBack(text);
    // Tested only after the depth and the tables are restored, so the state is consistent on this
    // path too.
    if (full || hardStop) return false;
    if (!ok || r.compoundCount != 1) return Fail(kReportInvalidSelector, name);
    // The argument counts in addition to the pseudo-class itself: `:host(.a#b)` adds one id and
    // two classes.
    counts.Add(r.specificity);
    ++counts.b;
    slot.record.flags |= kCompoundNeverMatches;
    return true;
}

// Works in two passes. The first appends one record for each pending item, so the logical records
// of the compound are contiguous. The second fills them in, and argument lists parsed there append
// their own records behind.
bool SelectorParser::FinishCompound(Slot& slot, Counts& counts, PendingList& pending) {
    slot.record.firstLogical = ctx._logicals.count;
    slot.record.logicalCount = uint16_t(pending.count);
    const uint32_t first = ctx._logicals.count;
    for (uint32_t i = 0; i < pending.count; ++i) {
        const Pending& item = pending.items[i];
        LogicalRecord rec{};
        if (item.origin == 2) {
            rec = ctx._logicals[item.name];
            // A copied has() remembers its source as index plus one, which leaves 0 to mean an
            // original. A copy of a copy keeps the first source.
            if (rec.kind == kLogicalHas && rec.parameter2 == 0) rec.parameter2 = item.name + 1;
        } else {
            rec.kind = item.kind;
        }
        if (!Push(ctx._logicals, rec)) return false;
    }
    for (uint32_t i = 0; i < pending.count; ++i) {
        const Pending& item = pending.items[i];
        const uint32_t index = first + i;
        if (item.origin == 2) continue;
        // An `&` in list mode: the eligible parents become the arguments. The records are copied,
        // but they refer to compounds the parents already stored.
        if (item.origin == 1) {
            uint32_t eligible = 0;
            for (uint32_t s = 0; s < parent.selectorCount; ++s)
                if (!ctx._selectors[parent.firstSelector + s].pseudoElement) ++eligible;
            if (eligible > kMaxListParents) return Fail(kReportUnsupportedSelector, item.colon, 0, true);
            ctx._logicals[index].firstArgument = ctx._argumentSelectors.count;
            ctx._logicals[index].argumentCount = uint16_t(eligible);
            for (uint32_t s = 0; s < parent.selectorCount; ++s) {
                SelectorRecord r = ctx._selectors[parent.firstSelector + s];
                if (r.pseudoElement) continue;
                if (!Push(ctx._argumentSelectors, r)) return false;
            }
            continue;
        }
        if (item.kind == kLogicalState) {
            LogicalRecord rec = ctx._logicals[index];
            if (!ParseStateArgument(item, rec)) return false;
            ctx._logicals[index] = rec;
            // lang() and dir() get their class count here. The identifier states were counted in
            // ParsePseudo, and the one added for a placeholder is not counted.
            if (Tok(item.name).kind == K::Function) ++counts.b;
            continue;
        }
        // Relies on the nth kinds being numbered from kLogicalNthChild upwards and the list kinds
        // below it. State records have been dealt with before this test.
        if (item.kind >= kLogicalNthChild) {
            if (!ParseNth(item, index, counts)) return false;
            continue;
        }
        const uint32_t close = BlockEnd(ctx._tokens, item.name, ctx._tokens.count - 1);
        uint32_t maxSpec = 0;
        if (!ParseArgumentList(item, item.name + 1, close, index, maxSpec)) return false;
        // where() adds nothing. is(), not() and has() add the specificity of their heaviest
        // argument, so `:is(a, #b)` counts as one id.
        if (item.anyCompoundOnly) ++counts.b;
        else if (item.kind != kLogicalWhere) counts.Add(maxSpec);
    }
    return true;
}

// Stores the state number, and for lang() and dir() also their argument, which must be exactly one
// identifier.
bool SelectorParser::ParseStateArgument(const Pending& item, LogicalRecord& rec) {
    rec.parameter1 = item.stateKind;
    if (item.stateKind != 11 && item.stateKind != 12) return true;
    const uint32_t close = BlockEnd(ctx._tokens, item.name, ctx._tokens.count - 1);
    const uint32_t p = Skip(item.name + 1, close);
    if (p >= close || Tok(p).kind != K::Ident || Skip(p + 1, close) < close) return Fail(kReportInvalidSelector, item.colon);
    if (item.stateKind == 12) {
        const std::string_view w = Text(p);
        // 0 is ltr and 1 is rtl. Any other word is valid and stored as 2.
        rec.parameter2 = EqualsIgnoringAsciiCase(w, "ltr") ? 0 : EqualsIgnoringAsciiCase(w, "rtl") ? 1 : 2;
    } else {
        // The state number keeps the low 8 bits and the text length takes the upper 24, hence the
        // cap. For `:lang(en)` this gives 11 + 2 * 256 = 523, with the text offset in parameter2.
        rec.parameter1 |= std::min<uint32_t>(Tok(p).textLength, 16777215u) << 8;
        rec.parameter2 = Tok(p).textOffset;
    }
    return true;
}

// Splits the arguments at the word `of`, if there is one: An+B in front, a selector list behind.
bool SelectorParser::ParseNth(const Pending& item, uint32_t logical, Counts& counts) {
    const uint32_t close = BlockEnd(ctx._tokens, item.name, ctx._tokens.count - 1);
    uint32_t of = close;
    for (uint32_t i = item.name + 1; i < close; i = Next(i, close)) {
        if (Tok(i).kind == K::Ident && Text(i) == "of") {
            of = i;
            break;
        }
    }
    const AnPlusB ab = ParseAnPlusB(ctx, item.name + 1, of);
    if (!ab.ok) return Fail(kReportInvalidSelector, item.colon);
    // Negative values are stored in their unsigned 32-bit form and must be cast back to int32_t
    // when read.
    ctx._logicals[logical].parameter1 = uint32_t(ab.a);
    ctx._logicals[logical].parameter2 = uint32_t(ab.b);
    ++counts.b;
    if (of == close) return true;
    // Only the two child kinds take a selector list. `:nth-child(2n+1 of .a, #b)` counts one class
    // for itself plus one id for its heaviest argument.
    if (item.kind != kLogicalNthChild && item.kind != kLogicalNthLastChild) return Fail(kReportInvalidSelector, of);
    uint32_t maxSpec = 0;
    if (!ParseArgumentList(item, of + 1, close, logical, maxSpec)) return false;
    counts.Add(maxSpec);
    return true;
}

// Parses the selectors of one argument list and links them to the record at `logical`. maxSpec is
// only ever raised, so the caller starts it at 0.
bool SelectorParser::ParseArgumentList(const Pending& item, uint32_t first, uint32_t end, uint32_t logical,
                                       uint32_t& maxSpec) {
    if (depth >= kMaxDepth) return Fail(kReportUnsupportedSelector, item.colon, item.component, true);
    const bool isNot = item.kind == kLogicalNot, isHas = item.kind == kLogicalHas, isAny = item.anyCompoundOnly != 0;
    // is() and where() drop arguments that do not parse; the other kinds fail as a whole.
    const bool forgiving = (item.kind == kLogicalIs || item.kind == kLogicalWhere) && !isAny;
    const bool nth = item.kind >= kLogicalNthChild;
    const uint32_t compoundsAtStart = ctx._compounds.count;
    const uint32_t savedAfter = afterPseudo, savedSlot = slotIndex;
    // Undoes the counters and the saved positions on every return path, of which there are many
    // below.
    struct Restore {
        SelectorParser& sp;
        bool n, h, a;
        uint32_t after, slot;
        ~Restore() {
            --sp.depth;
            sp.notDepth -= n;
            sp.hasDepth -= h;
            sp.anyDepth -= a;
            sp.afterPseudo = after;
            sp.slotIndex = slot;
        }
    } restore{*this, isNot, isHas, isAny, savedAfter, savedSlot};
    ++depth;
    notDepth += isNot;
    hasDepth += isHas;
    anyDepth += isAny;
    SelectorRecord kept[kMaxArguments];
    uint32_t keptCount = 0;
    // An empty is() or where() is valid and has no arguments. For the other kinds an empty list is
    // an error.
    if (Skip(first, end) >= end) {
        if (forgiving) {
            ctx._logicals[logical].firstArgument = ctx._argumentSelectors.count;
            ctx._logicals[logical].argumentCount = 0;
            return true;
        }
        return Fail(kReportInvalidSelector, item.colon);
    }
    for (uint32_t p = first; p <= end;) {
        const uint32_t e = FindComma(*this, p, end);
        uint32_t s = Skip(p, e);
        // A forgiving list skips an empty piece, as in `:is(a,,b)`. In other lists ParseComplex is
        // called on it and fails.
        if (s < e || !forgiving) {
            const uint32_t compounds = ctx._compounds.count, classes = ctx._classes.count,
                           attrs = ctx._attributes.count, args = ctx._argumentSelectors.count,
                           logicals = ctx._logicals.count;
            leading = 0;
            // Arguments of has() are relative to the element being tested, so the first compound
            // always gets a combinator, descendant unless another is written.
            if (isHas) {
                leading = kDescendant;
                if (s < e && Tok(s).kind == K::Delimiter &&
                    (IsDelim(s, '>') || IsDelim(s, '+') || IsDelim(s, '~'))) {
                    leading = IsDelim(s, '>') ? kChild : IsDelim(s, '+') ? kNextSibling : kSubsequentSibling;
                    ++s;
                }
            }
            SelectorRecord r{};
            failKind = 0;
            afterPseudo = 0;
            bool ok = ParseComplex(s, e, r);
            leading = 0;
            // Inside `-webkit-any()` the list kinds accept single compounds only, and that
            // includes lists nested more deeply.
            if (ok && anyDepth > 0 && item.kind < kLogicalNthChild && r.compoundCount > 1) ok = Fail(kReportInvalidSelector, s);
            if (!ok) {
                if (full || hardStop) return false;
                // Dropping an unsupported argument makes a list match less, but under not() the
                // whole would then match more. There the failure is passed up instead.
                if (!forgiving || (notDepth > 0 && failKind == kReportUnsupportedSelector)) return false;
                // Removes what the dropped argument stored, so that the ranges of later arguments
                // and records have no remains between them.
                ctx._compounds.CutBack(compounds);
                ctx._classes.CutBack(classes);
                ctx._attributes.CutBack(attrs);
                ctx._argumentSelectors.CutBack(args);
                ctx._logicals.CutBack(logicals);
            } else {
                if (keptCount == kMaxArguments) return Fail(kReportUnsupportedSelector, s, item.component, true);
                kept[keptCount++] = r;
                maxSpec = std::max(maxSpec, r.specificity);
            }
        }
        if (e >= end) break;
        p = e + 1;
    }
    // User actions under a not() that is not simple, and under the nth kinds, never match.
    bool simple = isNot && notDepth == 1;
    // `:not(:hover)` passes this test. `:not(:hover:focus)` does not, as it has two user actions
    // in one compound, and neither does a user action hidden in a nested argument.
    for (uint32_t i = 0; simple && i < keptCount; ++i) {
        if (!(kept[i].flags & kSelectorStateDependent)) continue;
        const CompoundRecord& c = ctx._compounds[kept[i].firstCompound];
        if (kept[i].compoundCount != 1 || std::popcount(unsigned(c.userActions)) != 1) simple = false;
        for (uint32_t l = 0; simple && l < c.logicalCount; ++l) {
            const LogicalRecord& lr = ctx._logicals[c.firstLogical + l];
            if (lr.kind == kLogicalState) continue;
            for (uint32_t a = 0; a < lr.argumentCount; ++a)
                if (ctx._argumentSelectors[lr.firstArgument + a].flags & kSelectorStateDependent) simple = false;
        }
    }
    if (nth || (isNot && !simple)) {
        bool changed = false;
        // Covers every compound stored since the list began, so those of nested lists are
        // included. Compounds of parent selectors have lower indices and are not changed.
        for (uint32_t i = compoundsAtStart; i < ctx._compounds.count; ++i) {
            if (!ctx._compounds[i].userActions) continue;
            ctx._compounds[i].userActions = 0;
            ctx._compounds[i].flags |= kCompoundNeverMatches;
            changed = true;
        }
        if (changed) {
            // The user actions are gone, so the flags derived from them are cleared as well, in
            // the kept selectors here and in the nested argument records below.
            for (uint32_t i = 0; i < keptCount; ++i) kept[i].flags &= uint8_t(~kSelectorStateDependent);
            for (uint32_t i = ctx._argumentSelectors.count; i-- > 0;) {
                const SelectorRecord& r = ctx._argumentSelectors[i];
                // Argument records whose compounds are older than this list are not its own, and
                // the walk ends there.
                if (r.firstCompound < compoundsAtStart) break;
                ctx._argumentSelectors[i].flags &= uint8_t(~kSelectorStateDependent);
            }
            Fail(kReportUnsupportedSelector, item.colon, item.component);
            failKind = 0;
        }
    }
    // Read only now, when all nested lists have appended their arguments. This is why the
    // selectors waited in `kept`: written earlier, they would be interleaved with nested ones.
    ctx._logicals[logical].firstArgument = ctx._argumentSelectors.count;
    ctx._logicals[logical].argumentCount = uint16_t(keptCount);
    for (uint32_t i = 0; i < keptCount; ++i)
        if (!Push(ctx._argumentSelectors, kept[i])) return false;
    return true;
}

// Keeps coefficients within 2^30 either way, so they can be negated and stored as int32_t without
// overflow.
bool InRange(double v) { return v >= -1073741824.0 && v <= 1073741824.0; }

}  // namespace

// Reads An+B from tokens, which divide the text in different places depending on signs and spaces.
// `2n+1` is a dimension and a signed number, `2n-1` a single dimension with the unit `n-1`, and
// `2n - 1` a dimension, a delimiter and a number. Every form must use up the whole range.
AnPlusB ParseAnPlusB(const StyleContext& ctx, uint32_t first, uint32_t end) {
    const AnPlusB bad{0, 0, false};
    auto tok = [&](uint32_t i) -> const CssToken& { return ctx._tokens.items[i]; };
    auto skip = [&](uint32_t i) { return ctx.SkipWhitespace(i, end); };
    auto onlyWhitespace = [&](uint32_t i) { return skip(i) >= end; };
    auto intOf = [&](uint32_t i, int64_t& out) {
        const CssToken& t = tok(i);
        if (!t.integer || !InRange(t.Number())) return false;
        out = int64_t(t.Number());
        return true;
    };
    uint32_t p = skip(first);
    if (p >= end) return bad;
    const CssToken& t = tok(p);
    if (t.kind == K::Ident && EqualsIgnoringAsciiCase(ctx.TokenText(p), "odd"))
        return onlyWhitespace(p + 1) ? AnPlusB{2, 1, true} : bad;
    if (t.kind == K::Ident && EqualsIgnoringAsciiCase(ctx.TokenText(p), "even"))
        return onlyWhitespace(p + 1) ? AnPlusB{2, 0, true} : bad;
    // A plain number selects one position, so the step is 0.
    if (t.kind == K::Number) {
        int64_t v;
        if (!intOf(p, v) || !onlyWhitespace(p + 1)) return bad;
        return AnPlusB{0, int32_t(v), true};
    }
    int64_t a = 0;
    std::string_view tail;
    if (t.kind == K::Ident) {
        std::string_view s = ctx.TokenText(p);
        // Without a written coefficient the step is 1, or -1 after a minus sign, as in `-n+3`.
        a = 1;
        if (!s.empty() && s[0] == '-') {
            a = -1;
            s.remove_prefix(1);
        }
        if (s.empty() || (s[0] != 'n' && s[0] != 'N')) return bad;
        // Whatever follows the n inside the same token. The three cases further down depend on
        // whether this is empty, a lone minus, or a minus with digits.
        tail = s.substr(1);
    } else if (t.kind == K::Delimiter && t.delimiter == '+' && p + 1 < end && tok(p + 1).kind == K::Ident) {
        ++p;
        const std::string_view s = ctx.TokenText(p);
        if (s.empty() || (s[0] != 'n' && s[0] != 'N')) return bad;
        a = 1;
        tail = s.substr(1);
    } else if (t.kind == K::Dimension) {
        if (!intOf(p, a)) return bad;
        const std::string_view s = ctx.TokenText(p);  // the unit
        if (s.empty() || (s[0] != 'n' && s[0] != 'N')) return bad;
        tail = s.substr(1);
    } else {
        return bad;
    }
    ++p;
    if (tail.empty()) {
        p = skip(p);
        if (p >= end) return AnPlusB{int32_t(a), 0, true};
        int64_t b;
        if (tok(p).kind == K::Delimiter && (tok(p).delimiter == '+' || tok(p).delimiter == '-')) {
            const bool minus = tok(p).delimiter == '-';
            p = skip(p + 1);
            // The sign was a token of its own, so the number must not bring a minus as well: `n +
            // -1` is rejected.
            if (p >= end || tok(p).kind != K::Number || !intOf(p, b) || b < 0) return bad;
            if (!onlyWhitespace(p + 1)) return bad;
            return AnPlusB{int32_t(a), int32_t(minus ? -b : b), true};
        }
        if (tok(p).kind == K::Number && intOf(p, b)) {
            // "n +1" or "n -1": the sign belongs to the number token itself.
            if (!onlyWhitespace(p + 1)) return bad;
            return AnPlusB{int32_t(a), int32_t(b), true};
        }
        return bad;
    }
    // The minus became part of the name, as in `n- 1`. The number that follows is therefore
    // negated.
    if (tail == "-") {
        p = skip(p);
        int64_t b;
        if (p >= end || tok(p).kind != K::Number || !intOf(p, b) || b < 0) return bad;
        if (!onlyWhitespace(p + 1)) return bad;
        return AnPlusB{int32_t(a), int32_t(-b), true};
    }
    // Minus and digits are both in the name. For `2n-1` the tail is `-1`, which gives a = 2 and b
    // = -1.
    if (tail.size() > 1 && tail[0] == '-') {
        int64_t b = 0;
        for (char c : tail.substr(1)) {
            if (c < '0' || c > '9') return bad;
            b = b * 10 + (c - '0');
            // Checked after every digit, so a long run of digits cannot overflow the 64-bit sum
            // before it is refused.
            if (b > 2147483647) return bad;
        }
        if (!onlyWhitespace(p)) return bad;
        return AnPlusB{int32_t(a), int32_t(-b), true};
    }
    return bad;
}

// The list is accepted or refused as a whole. The new selectors run from outFirst to the end of
// the selector table, and may outnumber the written pieces when parents are expanded.
SelectorStatus ParseSelectorList(StyleContext& ctx, uint32_t sheet, uint32_t first, uint32_t end, uint32_t& outFirst,
                                 ParentRange parent) {
    outFirst = ctx._selectors.count;
    // The table sizes on entry. The side table of compound names needs no entry, as it is
    // addressed by compound index.
    const uint32_t counts[6] = {ctx._selectors.count, ctx._compounds.count, ctx._classes.count,
                                ctx._attributes.count, ctx._argumentSelectors.count, ctx._logicals.count};
    const uint32_t text = ctx._text.count;
    SelectorParser sp(ctx, sheet);
    sp.SetParents(parent);
    end = std::min(end, ctx._tokens.count);
    bool valid = false;
    // An empty range is reported as a syntax error, not as a full table.
    const bool ok = first < end ? sp.ParseList(first, end, valid) : (sp.Fail(kReportInvalidSelector, first), true);
    if (ok && valid && !sp.full) return SelectorStatus{1, 1};
    // Reports are deliberately not among the tables cut back, so the reason for the refusal
    // remains readable.
    ctx._selectors.CutBack(counts[0]);
    ctx._compounds.CutBack(counts[1]);
    ctx._classes.CutBack(counts[2]);
    ctx._attributes.CutBack(counts[3]);
    ctx._argumentSelectors.CutBack(counts[4]);
    ctx._logicals.CutBack(counts[5]);
    ctx._text.CutBack(text);
    // The second value is 0 only when a table was full, and the first then holds the error code.
    // Otherwise the first says whether the list was valid.
    if (sp.full) return SelectorStatus{uint8_t(Core::Error::ArenaFull), 0};
    return SelectorStatus{0, 1};
}

// Compares the element's attribute value `e` with the value in the selector. The caller has to
// find the attribute by name first, because a presence test returns true at once.
bool MatchAttributeValue(const StyleContext& ctx, const AttributeSelectorRecord& rec, std::string_view e) {
    const std::string_view v = const_cast<StyleContext&>(ctx).TextAt(rec.valueOffset, rec.valueLength);
    auto equal = [&](std::string_view x, std::string_view y) {
        return rec.caseInsensitive ? EqualsIgnoringAsciiCase(x, y) : x == y;
    };
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    switch (rec.matcher) {
        case kAttrPresent: return true;
        case kAttrEquals: return equal(e, v);
        case kAttrIncludes: {
            // The attribute value is split at whitespace, so an empty value or one with whitespace
            // in it could not equal any single word.
            if (v.empty() || std::any_of(v.begin(), v.end(), isSpace)) return false;
            size_t i = 0;
            while (i < e.size()) {
                while (i < e.size() && isSpace(e[i])) ++i;
                size_t j = i;
                while (j < e.size() && !isSpace(e[j])) ++j;
                if (j > i && equal(e.substr(i, j - i), v)) return true;
                i = j;
            }
            return false;
        }
        case kAttrDash:
            // Matches the value itself or the value followed by a hyphen: `en` matches `en` and
            // `en-US` but not `english`. The size test comes before the hyphen is read.
            return equal(e, v) || (e.size() > v.size() && e[v.size()] == '-' && equal(e.substr(0, v.size()), v));
        // An empty value would be a prefix of everything, so it is defined to match nothing. The
        // suffix and substring cases follow the same rule.
        case kAttrPrefix: return !v.empty() && e.size() >= v.size() && equal(e.substr(0, v.size()), v);
        case kAttrSuffix: return !v.empty() && e.size() >= v.size() && equal(e.substr(e.size() - v.size()), v);
        case kAttrSubstring:
            if (v.empty() || e.size() < v.size()) return false;
            // Tries each start position at which the whole value still fits. The length test above
            // also spares the loop when it fits nowhere.
            for (size_t i = 0; i + v.size() <= e.size(); ++i)
                if (equal(e.substr(i, v.size()), v)) return true;
            return false;
        default: return false;
    }
}

}  // namespace Oskeldar::Brevanta::Css
