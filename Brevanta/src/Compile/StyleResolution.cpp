#include "Compile/StyleResolution.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "Cascade/CascadeDriver.h"
#include "Cascade/CascadeRun.h"
#include "Cascade/CascadeScratch.h"
#include "Compile/SelectorMatcher.h"
#include "Css/CssProperties.h"
#include "Css/MediaQuery.h"
#include "Css/PhaseTimer.h"
#include "Css/SheetParser.h"
#include "Html/NameTables.h"

namespace Oskeldar::Brevanta::Compile {

namespace {

using Core::Error;
using Core::Status;

enum : std::uint32_t { kTimingPass = 13, kTimingStates = 14, kTimingMatching = 15, kTimingInline = 16, kTimingCascade = 17 };
constexpr std::uint8_t kOriginUserAgent = 0, kOriginAuthor = 1, kOriginHints = 2;
constexpr std::uint32_t kNoSheet = 0xFFFFFFFFu;
constexpr std::uint32_t kMaxStateSets = 65535;  // a match names its set in 16 bits

// The presentation properties of SVG paint, in the order of their mask bits.
const std::uint16_t* PaintProperties() {
    static const auto ids = [] {
        static constexpr const char* kNames[16] = {"fill",           "stroke",          "stroke-width",   "fill-opacity",
                                                   "stroke-opacity", "stroke-dashoffset", "stroke-miterlimit",
                                                   "fill-rule",      "stroke-linecap",  "stroke-linejoin", "clip-path",
                                                   "stop-color",     "clip-rule",       "opacity",        "stroke-dasharray",
                                                   "stop-opacity"};
        std::array<std::uint16_t, 16> a{};
        for (int i = 0; i < 16; ++i) a[i] = Css::CssProperties::Find(kNames[i]).value_or(0);
        return a;
    }();
    return ids.data();
}

class Pass {
public:
    Pass(Css::StyleContext& context, DomView& view, Css::CascadeOutput& output)
        : context_(context), view_(view), output_(output), matcher_(context, view) {}

    Status Run(const Css::StyleEnvironment& environment);

private:
    Status CollectMatches(std::uint32_t e, std::uint8_t p, std::uint8_t& mask);
    Status MatchRule(std::uint32_t rule, const std::uint64_t* first, const std::uint64_t* last, std::uint32_t e,
                     std::uint8_t p, std::uint8_t& mask);
    Status CascadePseudoElements(std::uint32_t e, std::uint8_t mask);
    Status AddInlineStyle(std::string_view text);
    void MarkAttributeKeys(std::uint32_t index);
    std::uint16_t PaintMask(std::uint32_t e) const;
    std::uint32_t LayerRank(std::uint32_t layer) const {
        return layer < output_.layerOrder.count ? output_.layerOrder.items[layer] : 0;
    }
    bool MayMatch(std::uint32_t selector) const {
        return Css::AncestorFilter::MayMatch(output_.scratch->ancestorFilter, context_.ancestorHashes.items[selector]);
    }
    void ReportOverflow() {
        if (!overflow_) return;
        context_.Report(kReportTooManyStateSets, 0xFFFFFFFFu, 0xFFFFFFFFu, kMaxStateSets);
        overflow_ = false;
    }
    static Status Fail(Error e) { return Status::Fail(e); }

    Css::StyleContext& context_;
    DomView& view_;
    Css::CascadeOutput& output_;
    SelectorMatcher matcher_;
    bool overflow_ = false;
};

void Pass::MarkAttributeKeys(std::uint32_t index) {
    const Css::SelectorIndexInfo& info = context_.indexInfo;
    AttributeKey keys[32];
    const std::uint32_t count = std::min<std::uint32_t>(info.attributeSlotCount[index], 32);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string_view name = context_.TextAt(info.attributeSlots[index][i][0], info.attributeSlots[index][i][1]);
        keys[i] = AttributeKey{DomView::AttributeId(name).value_or(0), name};
    }
    std::span<std::uint32_t> words(reinterpret_cast<std::uint32_t*>(output_.elementWords32.items),
                                   std::min<std::uint64_t>(output_.elementWords32.count, view_.ElementCount()));
    view_.AttributePresence(std::span<const AttributeKey>(keys, count), words);
}

Status Pass::MatchRule(std::uint32_t r, const std::uint64_t* first, const std::uint64_t* last, std::uint32_t e,
                       std::uint8_t p, std::uint8_t& mask) {
    const Css::RuleRecord& rule = context_._rules.items[r];
    const std::uint64_t bands = rule.condition ? output_.mediaAnswers.items[rule.condition - 1] : ~std::uint64_t(0);
    if (bands == 0) return Status::Ok();
    bool matched = false, conditional = false;
    std::uint32_t specificity = 0;
    for (const std::uint64_t* c = first; c != last; ++c) {
        const std::uint32_t index = static_cast<std::uint32_t>(*c);
        const Css::SelectorRecord& s = context_._selectors.items[index];
        if (!MayMatch(index)) continue;
        const bool dynamic = (s.flags & Css::kSelectorStateDependent) != 0;
        if (s.pseudoElement == p) {
            Css::StateSet none{};
            if (matcher_.TryComplex(s, e, false, none)) {
                specificity = matched ? std::max(specificity, s.specificity) : s.specificity;
                matched = true;
            }
            conditional |= dynamic;
        } else if (p == 0 && (rule.hasGeneratedContent || s.pseudoElement == 3)) {
            const std::uint8_t bit = static_cast<std::uint8_t>(1u << (s.pseudoElement - 1));
            if (mask & bit) continue;
            Css::StateSet set{};
            if (matcher_.TryComplex(s, e, false, set) || (dynamic && matcher_.TryComplex(s, e, true, set))) mask |= bit;
        }
    }
    if (!matched && !conditional) return Status::Ok();
    if ((output_.passFlags & Css::kPassHasContainerConditions) && rule.condition &&
        !Css::ContainerConditionHolds(context_, output_, rule.condition))
        return Status::Ok();
    std::uint16_t condition = 0;
    if (!matched) {
        std::optional<Css::StateSet> found;
        for (const std::uint64_t* c = first; c != last && !found; ++c) {
            const std::uint32_t index = static_cast<std::uint32_t>(*c);
            const Css::SelectorRecord& s = context_._selectors.items[index];
            if (!(s.flags & Css::kSelectorStateDependent) || s.pseudoElement != p || !MayMatch(index)) continue;
            Css::StateSet set{};
            if (matcher_.TryComplex(s, e, true, set)) {
                found = set;
                specificity = s.specificity;
            }
        }
        if (!found) return Status::Ok();
        if (output_._matchConditions.count >= kMaxStateSets) {
            overflow_ = true;
            return Status::Ok();
        }
        if (!output_._matchConditions.Append(*found)) return Fail(Error::ArenaFull);
        condition = static_cast<std::uint16_t>(output_._matchConditions.count);
    }
    if (!output_._matches.Append(Css::MatchedRule{bands, rule.firstDeclaration, rule.declarationCount, specificity,
                                                  kNoSheet, LayerRank(rule.layer), rule.origin, 0, condition}))
        return Fail(Error::ArenaFull);
    return Status::Ok();
}

Status Pass::CollectMatches(std::uint32_t e, std::uint8_t p, std::uint8_t& mask) {
    const std::uint32_t attributeBits =
        e < output_.elementWords32.count ? static_cast<std::uint32_t>(output_.elementWords32.items[e]) : 0;
    const Css::ElementKeys keys{view_.idAtom[e] ? view_.idAtom[e] : Css::kNoKey, view_.classes[e], view_.kind[e],
                                view_.elementId[e], attributeBits};
    const std::span<const std::uint64_t> candidates = Css::CandidateSelectors(context_, keys, 0);
    for (std::size_t i = 0; i < candidates.size();) {
        const std::uint32_t rule = static_cast<std::uint32_t>(candidates[i] >> 32);
        std::size_t j = i;
        while (j < candidates.size() && static_cast<std::uint32_t>(candidates[j] >> 32) == rule) ++j;
        if (Status s = MatchRule(rule, candidates.data() + i, candidates.data() + j, e, p, mask); !s) return s;
        i = j;
    }
    return Status::Ok();
}

Status Pass::CascadePseudoElements(std::uint32_t e, std::uint8_t mask) {
    for (std::uint8_t p = 1; p <= 3; ++p) {
        if (!(mask & (1u << (p - 1)))) continue;
        output_._matches.CutBack(0);
        output_._matchConditions.CutBack(0);
        std::uint8_t unused = 0;
        if (Status s = CollectMatches(e, p, unused); !s) return s;
        ReportOverflow();
        bool generates = p == 3;
        for (const Css::MatchedRule& m : output_._matches)
            for (std::uint32_t d = m.firstDeclaration; d < m.firstDeclaration + m.declarationCount && !generates; ++d)
                generates = Css::IsGeneratedContentValue(context_._declarations.items[d].property,
                                                         context_._declarations.items[d].value);
        if (!generates) continue;
        if (Status s = Css::CascadeGenerated(context_, output_, e, p); !s) return s;
    }
    return Status::Ok();
}

Status Pass::AddInlineStyle(std::string_view text) {
    const auto r = Css::ParseInlineStyle(context_, text);
    if (!r) {
        if (r.error() != Error::LengthOverBudget && r.error() != Error::CountOverBudget) return Fail(r.error());
        // The dropped block still takes its sheet index, so the owners of later blocks stay aligned.
        const std::uint32_t ordinal = context_.SheetCounter();
        context_.SetSheetCounter(ordinal + 1);
        context_.Report(kReportStyleAttributeDropped, ordinal, 0, 0);
        return Status::Ok();
    }
    const std::uint32_t layer = output_.layerOrder.count ? output_.layerOrder.items[0] : 0;
    if (!output_._matches.Append(Css::MatchedRule{~std::uint64_t(0), r->firstDeclaration, r->count, 0,
                                                  context_.SheetCounter() - 1, layer, kOriginAuthor, 1, 0}))
        return Fail(Error::ArenaFull);
    return Status::Ok();
}

std::uint16_t Pass::PaintMask(std::uint32_t e) const {
    if (view_.kind[e] != static_cast<std::uint8_t>(Html::NodeKind::SvgElement)) return 0;
    const std::uint16_t* paint = PaintProperties();
    std::uint16_t mask = 0;
    for (const Css::MatchedRule& m : output_._matches) {
        if (m.origin != kOriginAuthor || !((m.bands >> output_.bands.current) & 1)) continue;
        if (m.condition) {
            const Css::StateSet& set = output_._matchConditions.items[m.condition - 1];
            bool needsState = false;
            for (std::uint32_t k = 0; k < set.count; ++k) needsState |= set.conditions[k].kind != 2;
            if (needsState) continue;
        }
        for (std::uint32_t d = m.firstDeclaration; d < m.firstDeclaration + m.declarationCount; ++d)
            for (int k = 0; k < 16; ++k)
                if (paint[k] && context_._declarations.items[d].property == paint[k]) mask |= std::uint16_t(1u << k);
    }
    return mask;
}

Status Pass::Run(const Css::StyleEnvironment& environment) {
    const std::uint32_t n = view_.ElementCount();
    if (output_.entries.count < n) return Fail(Error::BufferTooSmall);
    Css::PhaseTimer passTimer(kTimingPass);
    const Css::ViewportValues viewport{environment.viewportWidth, environment.viewportHeight, environment.rootFontSize,
                                       environment.mediaPreferences};
    if (Status s = Css::EvaluateMediaConditions(context_, viewport, output_.bands, output_.mediaAnswers.items,
                                                static_cast<std::uint32_t>(output_.mediaAnswers.count));
        !s)
        return s;
    if (Status s = Css::ComputeLayerOrder(context_, output_); !s) return s;
    Css::IndexRegistrations(context_, output_);
    DomDocumentKeys keys(view_);
    if (!Css::PrepareSelectorKeys(context_, keys)) return Fail(Error::ArenaFull);
    for (std::uint32_t e = 0; e < n; ++e)
        if (view_.parent[e] != kNoElement && view_.parent[e] >= e) return Fail(Error::InvalidStructure);
    output_.environment = &environment;
    Css::BeginPass(context_, output_);
    struct ClearEnvironment {
        Css::CascadeOutput& o;
        ~ClearEnvironment() { o.environment = nullptr; }
    } clear{output_};
    {
        Css::PhaseTimer timer(kTimingStates);
        if (Status s = matcher_.ComputeStates(output_); !s) return s;
    }
    std::memset(output_.scratch->ancestorFilter.counters, 0, sizeof output_.scratch->ancestorFilter.counters);
    {
        Css::PhaseTimer timer(kTimingMatching);
        MarkAttributeKeys(0);
    }
    std::uint32_t depth = 0;
    const auto styleId = DomView::AttributeId("style").value_or(0);
    for (std::uint32_t e = 0; e < n; ++e) {
        std::uint8_t mask = 0;
        {
            Css::PhaseTimer timer(kTimingMatching);
            view_.SyncAncestorFilter(output_, depth, view_.parent[e]);
            output_.pathLength = depth;
            output_._matches.CutBack(0);
            output_._matchConditions.CutBack(0);
            const auto hints = view_.PresentationalHints(e);
            if (!hints.empty()) {
                const auto range = Css::AppendHintDeclarations(context_, hints.data(), static_cast<std::uint32_t>(hints.size()));
                if (!range) return Fail(range.error());
                if (range->count &&
                    !output_._matches.Append(Css::MatchedRule{~std::uint64_t(0), range->first, range->count, 0, kNoSheet, 0,
                                                              kOriginHints, 0, 0}))
                    return Fail(Error::ArenaFull);
            }
            if (const auto quirk = view_.QuirkMarginHints(e); !quirk.empty()) {
                // Above every other user-agent rule, below the author's.
                const auto range = Css::AppendHintDeclarations(context_, quirk.data(), static_cast<std::uint32_t>(quirk.size()));
                if (!range) return Fail(range.error());
                const std::uint32_t layer = output_.layerOrder.count ? output_.layerOrder.items[0] : 0;
                if (range->count &&
                    !output_._matches.Append(Css::MatchedRule{~std::uint64_t(0), range->first, range->count, 0xFFFFFFFFu,
                                                              kNoSheet, layer, kOriginUserAgent, 0, 0}))
                    return Fail(Error::ArenaFull);
            }
            if (Status s = CollectMatches(e, 0, mask); !s) return s;
            ReportOverflow();
            output_.path.items[depth++] = e;
            view_.AddToAncestorFilter(output_, e);
            output_.pathLength = depth;
        }
        if (const auto style = view_.Attribute(e, styleId, "style")) {
            Css::PhaseTimer timer(kTimingInline);
            if (Status s = AddInlineStyle(*style); !s) return s;
        }
        if (e < output_.elementWords16.count) output_.elementWords16.items[e] = static_cast<std::int16_t>(PaintMask(e));
        {
            Css::PhaseTimer timer(kTimingCascade);
            const std::uint32_t parent = view_.parent[e];
            if (Status s = Css::CascadeElement(context_, parent == kNoElement ? nullptr : &output_.entries.items[parent],
                                               output_, e);
                !s)
                return s;
            if (Status s = CascadePseudoElements(e, mask); !s) return s;
        }
        output_.finishedElements = e + 1;
    }
    return Status::Ok();
}

}  // namespace

Status ResolveStylesPass(Css::StyleContext& context, DomView& view, Css::CascadeOutput& output,
                         const Css::StyleEnvironment& environment) {
    Pass pass(context, view, output);
    return pass.Run(environment);
}

Status ResolveElementStyles(Css::StyleContext& context, DomView& view, Css::CascadeMemory& memory,
                            const Css::StyleEnvironment& environment) {
    const Css::StyleCheckpoint checkpoint = context.Checkpoint();
    constexpr std::uint32_t kDroppedWord = 23;  // of a style checkpoint
    const std::uint32_t elements = view.ElementCount();
    for (;;) {
        memory.EnsureStyleContextArrays(context);
        Status result = ResolveStylesPass(context, view, memory.Output(), environment);
        if (result) {
            // The node walk takes the default text rows after the pass: one free row each.
            for (Css::RowStore* s : {&memory.Output().layout, &memory.Output().box}) {
                if (std::uint64_t(s->rows.count) + 1 > s->rows.limit) {
                    s->rows.demand = std::max<std::uint64_t>(s->rows.demand, std::uint64_t(s->rows.count) + 1);
                    result = Status::Fail(Error::ArenaFull);
                }
            }
        }
        const bool dropped = context.DroppedReports() != checkpoint.words[kDroppedWord];
        if (!dropped && (result || result.Code() != Error::ArenaFull)) return result;
        const bool contextGrew = context.Grow(0);
        const bool memoryGrew = memory.GrowAndRecreate();
        if (!contextGrew && !memoryGrew) return result;
        context.Rollback(checkpoint);
        memory.ResetForDocument(elements);
    }
}

}  // namespace Oskeldar::Brevanta::Compile
