#pragma once
// Stands in for the page compile core in the cascade tests: a small document, rule
// matching by reading the selector records (with user-action states as state sets), the
// match records and the pass loop with grow-and-retry.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Cascade/CascadeDriver.h"
#include "Cascade/CascadeMemory.h"
#include "Cascade/CascadeRun.h"
#include "Cascade/CascadeScratch.h"
#include "Cascade/CustomScopes.h"
#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/MediaQuery.h"
#include "Css/Selector.h"
#include "Css/SelectorIndex.h"
#include "Css/SheetParser.h"
#include "Css/StyleContext.h"
#include "Brevanta/Css/RecordMatcher.h"
#include "Host/Arena.h"

namespace CascadeHarness {

using namespace Oskeldar::Brevanta::Css;
using Oskeldar::Brevanta::Core::Error;
using namespace CssTestSupport;

struct Element {
    std::string type, id;
    std::vector<std::string> classes;
    std::map<std::string, std::string> attrs;
    int parent = -1;
    std::vector<int> children;
    std::vector<PropertyValuePair> hints;
    std::vector<std::pair<uint16_t, std::string>> textHints;  // parsed as values of the property
    std::string style;
};

struct Document : TestTree<Element> {
    // Appends an element under `parent` (-1 for the root); elements come in document order.
    int Add(int parent, std::string type, std::vector<std::string> classes = {}, std::string id = {}) {
        Element e;
        e.type = std::move(type);
        e.classes = std::move(classes);
        e.id = std::move(id);
        e.parent = parent;
        elements.push_back(std::move(e));
        const int index = int(elements.size()) - 1;
        if (parent >= 0) elements[size_t(parent)].children.push_back(index);
        return index;
    }
};

struct Sheet {
    uint8_t origin;  // 0 user agent, 1 author
    std::string text;
};

struct PassResult {
    bool ok = false;
    Error error = Error::ArenaFull;
    std::string table;  // the table named after a failure
    int retries = 0;
};

// One document cascaded over its sheets.
class Harness {
public:
    Document doc;
    StyleContext context;
    CascadeMemory memory;
    TestKeys keys;
    StyleEnvironment environment{1024, 768, 16.0f, nullptr, 0, 0};
    std::vector<std::pair<uint32_t, uint32_t>> hintRanges, styleRanges;
    std::vector<std::string> failures;  // tables named by failed passes, in order
    std::vector<CascadeRows> rows;      // per element, after a successful pass
    bool generateAfter = false;         // ask for pseudo-elements 1, 2 and 3 of every element
    std::vector<std::vector<StateSet>> stateSets;  // per element, the sets the driver collected
    // Called on the root's entry after its cascade in every pass: stands in for custom
    // properties the cascade does not resolve yet (scopes and scope variants by hand).
    std::function<void(StyleContext&, CascadeOutput&, CascadeEntry&)> afterRoot;
    bool clearMemos = false;  // empty the custom-property memos after every element

    // The full computation of one element for a state list and band, with no sharing,
    // memo or variants: the rows the element's entry should select there.
    CascadeRows Reference(int e, const StateSet& list, uint32_t band) {
        return WithRun(e, [&](CascadeOutput& o, CascadeRun& run) {
            // The parent's custom scope in that state, as its entry selects it.
            const uint32_t base = run.parent ? run.parent->customScope : 0;
            auto r = run.CascadeElement(nullptr, o.bands.current, base, 0, StateDelta{0, 0, 0});
            if (!r) return CascadeRows{~0u, ~0u, ~0u};
            if (list.count == 0 && band == o.bands.current) return *r;
            return run.CascadeElement(&list, band, ScopeForState(o, run.parent, list, band), 0, StateDelta{0, 0, 0})
                .value_or(CascadeRows{~0u, ~0u, ~0u});
        });
    }
    // Matches e again with its ancestors in the path and calls f(output, run).
    template <typename F>
    CascadeRows WithRun(int e, F&& f) {
        CascadeOutput& o = memory.Output();
        SetPathFor(e);
        if (!MatchElement(e).IsOk()) return CascadeRows{~0u, ~0u, ~0u};
        o.path.items[o.pathLength] = uint32_t(e);
        ++o.pathLength;
        const int parent = doc.elements[size_t(e)].parent;
        CascadeRun run(context, parent >= 0 ? &o.entries.items[parent] : nullptr, o,
                       parent >= 0 && uint32_t(parent) == o.path.items[0]);
        return f(o, run);
    }
    // One state call after the base call, with the delta the driver would pass (`fast`) or
    // an invalid one; `tookFastPath` tells which path ran.
    CascadeRows StateRows(int e, const StateSet& list, uint32_t band, bool fast, bool& tookFastPath) {
        return WithRun(e, [&](CascadeOutput& o, CascadeRun& run) {
            if (!run.CascadeElement(nullptr, o.bands.current, 0, 0, StateDelta{0, 0, 0})) return CascadeRows{~0u, ~0u, ~0u};
            StateDelta delta{0, 0, 0};
            if (fast && o._matches.count <= 64) {
                uint64_t before = 0, after = 0;
                for (uint32_t i = 0; i < o._matches.count; ++i) {
                    const MatchedRule& r = o._matches.items[i];
                    if (StateSet::Satisfies(ConditionOf(o, r), StateSet{}) && ((r.bands >> o.bands.current) & 1)) before |= 1ull << i;
                    if (StateSet::Satisfies(ConditionOf(o, r), list) && ((r.bands >> band) & 1)) after |= 1ull << i;
                }
                delta = StateDelta{before ^ after, before & ~after, 1};
            }
            auto v = run.CascadeElement(&list, band, 0, 0, delta);
            tookFastPath = run.baseRun != 0;
            return v.value_or(CascadeRows{~0u, ~0u, ~0u});
        });
    }
    // The rows the entry selects: its variant of the most conditions that holds, else the base.
    CascadeRows Selected(int e, const StateSet& list, uint32_t band) const {
        const CascadeOutput& o = memory.Output();
        const CascadeEntry& entry = Entry(e);
        CascadeRows rows{entry.layoutRow, entry.boxRow, entry.textRow};
        int best = -1;
        for (uint32_t i = 0; i < entry.variantCount; ++i) {
            const VariantRecord& v = o._variants.items[entry.variantFirst + i];
            if (HoldsAt(v.set, list, band) && int(v.set.count) > best) {
                best = v.set.count;
                rows = CascadeRows{v.layoutRow, v.boxRow, v.textRow};
            }
        }
        return rows;
    }

    // Parses the sheets (the user-agent sheet first when asked) and prepares the keys.
    bool Prepare(const std::vector<Sheet>& sheets, bool userAgent, const StyleLimits& limits = StyleLimits::Defaults()) {
        context = StyleContext::Create(limits, Oskeldar::Quorvane::VirtualMemoryBackend());
        for (int attempt = 0; attempt < 40; ++attempt) {
            if (ParseAll(sheets, userAgent)) return true;
            if (!context.Grow(4096)) return false;
        }
        return false;
    }

    PassResult Run(const CascadeLimits& limits) {
        memory.Create(limits, Oskeldar::Quorvane::VirtualMemoryBackend());
        return Retry();
    }
    // The next document in the same memory: reset, not created.
    PassResult RunNext() {
        memory.ResetForDocument(uint32_t(doc.elements.size()));
        return Retry();
    }
    PassResult Retry() {
        PassResult result;
        // A pass appends substituted texts, their declarations and reports to the style
        // context; a repeated pass starts from the context as it was.
        const StyleCheckpoint checkpoint = context.Checkpoint();
        for (int attempt = 0; attempt < 10000; ++attempt) {
            context.Restore(checkpoint);
            memory.EnsureStyleContextArrays(context);
            const auto status = Pass();
            if (status.IsOk() && OneFreeRow()) {
                memory.TrimAfterDocument();
                result.ok = true;
                return result;
            }
            result.error = status.IsOk() ? Error::ArenaFull : status.Code();
            result.table = std::string(memory.OverflowName());
            failures.push_back(result.table);
            if (result.error != Error::ArenaFull || !memory.GrowAndRecreate()) return result;
            ++result.retries;
            memory.ResetForDocument(uint32_t(doc.elements.size()));
        }
        return result;
    }

    const CascadeEntry& Entry(int e) const { return memory.Output().entries.items[e]; }
    ValueResult Value(int e, const char* property) const {
        return CascadedValue(memory.Output(), Entry(e), *CssProperties::Find(property));
    }

private:
    bool ParseAll(const std::vector<Sheet>& sheets, bool userAgent) {
        context.Reset();
        if (userAgent && !ParseUserAgentSheet(context).IsOk()) return false;
        for (const Sheet& s : sheets)
            if (!ParseStyleSheet(context, s.text, s.origin, 0, 0).has_value()) return false;
        hintRanges.assign(doc.elements.size(), {0, 0});
        styleRanges.assign(doc.elements.size(), {0, 0});
        for (size_t e = 0; e < doc.elements.size(); ++e) {
            const Element& el = doc.elements[e];
            if (!el.style.empty()) {
                auto r = ParseInlineStyle(context, el.style);
                if (!r) return false;
                styleRanges[e] = {r->firstDeclaration, r->count};
            }
            if (!el.hints.empty() || !el.textHints.empty()) {
                std::vector<PresentationalHint> hints;
                for (const PropertyValuePair& h : el.hints) hints.push_back({h.property, h.value, {}, uint32_t(e)});
                for (const auto& [property, text] : el.textHints) hints.push_back({property, {}, text, uint32_t(e)});
                auto r = AppendHintDeclarations(context, hints.data(), uint32_t(hints.size()));
                if (!r) return false;
                hintRanges[e] = {r->first, r->count};
            }
        }
        keys = TestKeys{};
        for (const Element& e : doc.elements) {
            if (keys.ElementName(0, e.type) == 0) keys.names.push_back(e.type);
            keys.Key(e.type);
            if (!e.id.empty()) keys.ids.insert(e.id), keys.Key(e.id);
            for (const auto& k : e.classes) keys.classes.insert(k), keys.Key(k);
            for (const auto& a : e.attrs) keys.Key(a.first);
        }
        return PrepareSelectorKeys(context, keys);
    }

    bool OneFreeRow() {
        CascadeOutput& o = memory.Output();
        bool ok = true;
        for (RowStore* s : {&o.layout, &o.box}) {
            if (uint64_t(s->rows.count) + 1 > s->rows.limit) {
                s->rows.demand = std::max<uint64_t>(s->rows.demand, uint64_t(s->rows.count) + 1);
                ok = false;
            }
        }
        return ok;
    }

    uint64_t BandsOf(const RuleRecord& rule) const {
        if (!rule.condition) return ~uint64_t(0);
        return memory.Output().mediaAnswers.items[rule.condition - 1];
    }
    bool ContainerOk(const RuleRecord& rule) const {
        for (uint32_t c = rule.condition; c; c = context._mediaConditions[c - 1].enclosing)
            if (context._mediaConditions[c - 1].container) return ContainerConditionHolds(context, memory.Output(), rule.condition);
        return true;
    }

    Oskeldar::Brevanta::Core::Status MatchElement(int e, uint8_t pseudo = 0) {
        CascadeOutput& o = memory.Output();
        o._matches.CutBack(0);
        o._matchConditions.CutBack(0);
        const Element& el = doc.elements[size_t(e)];
        if (!pseudo && hintRanges[size_t(e)].second &&
            !o._matches.Append(MatchedRule{~uint64_t(0), hintRanges[size_t(e)].first, hintRanges[size_t(e)].second, 0,
                                           0xFFFFFFFFu, 0, 2, 0, 0}))
            return Oskeldar::Brevanta::Core::Status::Fail(Error::ArenaFull);
        std::vector<uint32_t> classKeys;
        const ElementKeys ek = KeysOf(context, keys, el, classKeys);
        const auto span = CandidateSelectors(context, ek, 0);
        const std::vector<uint64_t> candidates(span.begin(), span.end());
        const RecordMatcher<Document> m{context, doc};
        for (size_t i = 0; i < candidates.size();) {
            const uint32_t r = uint32_t(candidates[i] >> 32);
            bool matched = false;
            uint32_t specificity = 0;
            StateSet best{};
            for (; i < candidates.size() && uint32_t(candidates[i] >> 32) == r; ++i) {
                const SelectorRecord& sel = context._selectors[uint32_t(candidates[i])];
                if (sel.pseudoElement != pseudo) continue;
                StateSet set{};
                if (!m.Match(sel, e, set)) continue;
                if (!matched || sel.specificity > specificity) {
                    specificity = sel.specificity;
                    best = set;
                }
                matched = true;
            }
            if (!matched) continue;
            const RuleRecord& rule = context._rules[r];
            if (!ContainerOk(rule)) continue;
            uint16_t condition = 0;
            if (best.count) {
                if (!o._matchConditions.Append(best)) return Oskeldar::Brevanta::Core::Status::Fail(Error::ArenaFull);
                condition = uint16_t(o._matchConditions.count);
            }
            const uint32_t layer = rule.layer < o.layerOrder.count ? o.layerOrder.items[rule.layer] : 0;
            if (!o._matches.Append(MatchedRule{BandsOf(rule), rule.firstDeclaration, rule.declarationCount, specificity,
                                               0xFFFFFFFFu, layer, rule.origin, 0, condition}))
                return Oskeldar::Brevanta::Core::Status::Fail(Error::ArenaFull);
        }
        if (!pseudo && styleRanges[size_t(e)].second &&
            !o._matches.Append(MatchedRule{~uint64_t(0), styleRanges[size_t(e)].first, styleRanges[size_t(e)].second, 0,
                                           context.SheetCounter(), o.layerOrder.items[0], 1, 1, 0}))
            return Oskeldar::Brevanta::Core::Status::Fail(Error::ArenaFull);
        return Oskeldar::Brevanta::Core::Status::Ok();
    }

    // The ancestors of e, root first.
    void SetPathFor(int e) {
        CascadeOutput& o = memory.Output();
        std::vector<uint32_t> chain;
        for (int p = doc.elements[size_t(e)].parent; p >= 0; p = doc.elements[size_t(p)].parent) chain.push_back(uint32_t(p));
        o.pathLength = uint32_t(chain.size());
        for (size_t i = 0; i < chain.size(); ++i) o.path.items[i] = chain[chain.size() - 1 - i];
    }

    Oskeldar::Brevanta::Core::Status Pass() {
        using Oskeldar::Brevanta::Core::Status;
        CascadeOutput& o = memory.Output();
        if (o.entries.count < doc.elements.size()) return Status::Fail(Error::BufferTooSmall);
        const ViewportValues viewport{environment.viewportWidth, environment.viewportHeight, environment.rootFontSize};
        if (Status s = EvaluateMediaConditions(context, viewport, o.bands, o.mediaAnswers.items,
                                               uint32_t(o.mediaAnswers.count));
            !s)
            return s;
        if (Status s = ComputeLayerOrder(context, o); !s) return s;
        if (Status s = IndexRegistrations(context, o); !s) return s;
        o.environment = &environment;
        BeginPass(context, o);
        rows.assign(doc.elements.size(), CascadeRows{});
        stateSets.assign(doc.elements.size(), {});
        for (int e = 0; e < int(doc.elements.size()); ++e) {
            SetPathFor(e);
            const int parent = doc.elements[size_t(e)].parent;
            if (Status s = MatchElement(e); !s) {
                o.environment = nullptr;
                return s;
            }
            o.path.items[o.pathLength] = uint32_t(e);
            ++o.pathLength;
            const auto st = Oskeldar::Brevanta::Css::CascadeElement(context, parent >= 0 ? &o.entries.items[parent] : nullptr, o,
                                                                   uint32_t(e));
            if (!st) {
                o.environment = nullptr;
                return st;
            }
            if (e == 0 && afterRoot) afterRoot(context, o, o.entries.items[0]);
            if (clearMemos) {
                std::memset(o.scratch->declarationMemo, 0, sizeof(o.scratch->declarationMemo));
                std::memset(o.scratch->substitutionMemo, 0, sizeof(o.scratch->substitutionMemo));
            }
            const CascadeEntry& entry = o.entries.items[e];
            rows[size_t(e)] = CascadeRows{entry.layoutRow, entry.boxRow, entry.textRow};
            stateSets[size_t(e)].assign(o._stateSets.begin(), o._stateSets.end());
            // Pseudo-elements 1 and 2 only when a matched declaration generates content; 3 always.
            for (uint8_t kind = 1; generateAfter && kind <= 3; ++kind) {
                if (Status s = MatchElement(e, kind); !s) {
                    o.environment = nullptr;
                    return s;
                }
                bool generates = kind == 3;
                for (const MatchedRule& m : o._matches)
                    for (uint32_t d = m.firstDeclaration; d < m.firstDeclaration + m.declarationCount; ++d)
                        generates = generates || IsGeneratedContentValue(context._declarations[d].property, context._declarations[d].value);
                if (!generates) continue;
                if (Status s = Oskeldar::Brevanta::Css::CascadeGenerated(context, o, uint32_t(e), kind); !s) {
                    o.environment = nullptr;
                    return s;
                }
            }
            ++o.finishedElements;
        }
        o.environment = nullptr;
        return Status::Ok();
    }
};

}  // namespace CascadeHarness
