// Scope variants: equality and diffs of custom scopes, the scope an entry uses in a state,
// and the driver's scope variants below a root whose scopes are made by hand (the cascade
// does not resolve custom properties yet, so every element keeps its parent's scope).
#include <gtest/gtest.h>

#include <random>

#include "CascadeHarness.h"
#include "Cascade/CustomScopes.h"
#include "Css/PhaseTimer.h"

using namespace CascadeHarness;

namespace {

struct Value {
    uint32_t name;
    std::string text;
    uint8_t valid = 1;
};

// Appends a scope record over fresh value records; returns its number.
uint32_t AddScope(StyleContext& c, CascadeOutput& o, uint32_t parent, const std::vector<Value>& values) {
    const uint32_t first = o._customValues.count;
    for (const Value& v : values) {
        const uint32_t at = c._text.count;
        for (char ch : v.text) EXPECT_TRUE(c._text.Append(ch));
        EXPECT_TRUE(o._customValues.Append(CustomValueRecord{v.name, at, uint32_t(v.text.size()), v.valid, 0}));
    }
    EXPECT_TRUE(o._customScopes.Append(CustomScopeRecord{parent, first, uint32_t(values.size()), 0}));
    return o._customScopes.count;
}

StateSet Set(std::initializer_list<StateCondition> conditions) {
    StateSet s{};
    for (const StateCondition& c : conditions) s.conditions[s.count++] = c;
    return s;
}
bool SameList(const StateSet& a, const StateSet& b) {
    if (a.count != b.count) return false;
    for (uint32_t i = 0; i < a.count; ++i)
        if (a.conditions[i].kind != b.conditions[i].kind || a.conditions[i].state != b.conditions[i].state ||
            a.conditions[i].value != b.conditions[i].value)
            return false;
    return true;
}
std::string DumpSet(const StateSet& s) {
    std::string d = "{";
    for (uint32_t j = 0; j < s.count; ++j)
        d += "(" + std::to_string(s.conditions[j].kind) + "," + std::to_string(s.conditions[j].state) + "," + std::to_string(s.conditions[j].value) + ")";
    return d + "}";
}
std::string Dump(const CascadeOutput& o, const CascadeEntry& e) {
    std::string d = " [scope " + std::to_string(e.customScope) + " first " + std::to_string(e.scopeVariantFirst) + ":";
    for (uint32_t i = 0; i < e.scopeVariantCount; ++i)
        d += " " + DumpSet(o._scopeVariants.items[e.scopeVariantFirst + i].set) + "->" +
             std::to_string(o._scopeVariants.items[e.scopeVariantFirst + i].customScope);
    return d + "]";
}
StateCondition On(uint8_t state, uint32_t element) { return StateCondition{0, state, {0, 0}, element}; }
StateCondition Band(uint32_t band) { return StateCondition{1, 0, {0, 0}, band}; }

struct Fixture {
    StyleContext context = StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
    CascadeMemory memory;
    explicit Fixture(CascadeLimits limits = CascadeLimits::ForDocument(4)) {
        memory.Create(limits, Oskeldar::Quorvane::VirtualMemoryBackend());
    }
    CascadeOutput& o() { return memory.Output(); }
};

std::vector<uint32_t> DiffNames(const CascadeOutput& o, uint32_t diff) {
    std::vector<uint32_t> names;
    for (uint32_t i = 0; i < o._scopeDiffs.items[diff]; ++i) names.push_back(o._scopeDiffs.items[diff + 1 + i]);
    return names;
}

}  // namespace

TEST(CascadeScopeTest, ScopesEqual) {
    Fixture f;
    StyleContext& c = f.context;
    CascadeOutput& o = f.o();
    const uint32_t s1 = AddScope(c, o, 0, {{1, "a"}, {2, "b"}});
    const uint32_t s2 = AddScope(c, o, 0, {{1, "a"}, {2, "b"}});  // same values at other offsets
    const uint32_t s3 = AddScope(c, o, 0, {{1, "a"}, {2, "c"}});
    const uint32_t s4 = AddScope(c, o, s1, {{1, "a"}, {2, "b"}});
    const uint32_t s5 = AddScope(c, o, 0, {{1, "a"}});
    const uint32_t s6 = AddScope(c, o, 0, {{1, "a"}, {3, "b"}});
    const uint32_t s7 = AddScope(c, o, 0, {{1, "a"}, {2, "b", 0}});
    const uint32_t s8 = AddScope(c, o, 0, {{1, "a"}, {2, "bb"}});
    struct C {
        uint32_t a, b;
        bool equal;
    };
    const C cases[] = {{0, 0, true},   {s1, s1, true},  {0, s1, false}, {s1, 0, false}, {s1, s2, true},
                       {s1, s3, false}, {s1, s4, false}, {s1, s5, false}, {s1, s6, false}, {s1, s7, false},
                       {s1, s8, false}, {s2, s1, true}};
    for (int pass = 0; pass < 2; ++pass)  // the second time from the memo
        for (const C& k : cases) {
            EXPECT_EQ(ScopesEqual(c, o, k.a, k.b), k.equal) << k.a << " " << k.b;
            EXPECT_EQ(ScopesEqualMemo(c, o, k.a, k.b), k.equal) << k.a << " " << k.b << " pass " << pass;
        }
    // A dropped scope's number comes back with other values: the memo must forget it.
    o._customScopes.CutBack(s8 - 1);
    ForgetScopesAbove(o, s8 - 1);
    EXPECT_EQ(AddScope(c, o, 0, {{1, "a"}, {2, "b"}}), s8);
    EXPECT_TRUE(ScopesEqualMemo(c, o, s1, s8));
}

TEST(CascadeScopeTest, DifferingNamesAndDiffs) {
    Fixture f;
    StyleContext& c = f.context;
    CascadeOutput& o = f.o();
    struct C {
        std::vector<Value> a, b;
        std::vector<uint32_t> names;
    };
    const C cases[] = {
        {{{1, "x"}, {4, "y"}}, {{1, "x"}, {4, "y"}}, {}},
        {{{1, "x"}, {4, "y"}}, {{1, "x"}, {4, "z"}}, {4}},
        {{{1, "x"}, {5, "y"}}, {{2, "x"}, {4, "y"}}, {1, 2, 4, 5}},
        {{{3, "x"}}, {{3, "x", 0}}, {3}},
        {{}, {{2, "x"}, {7, ""}}, {2, 7}},
        {{{6, "ab"}}, {{6, "a"}}, {6}},
    };
    for (const C& k : cases) {
        const uint32_t a = AddScope(c, o, 0, k.a), b = AddScope(c, o, 0, k.b);
        const uint32_t start = o._scopeDiffs.count;
        ASSERT_TRUE(AppendDifferingNames(c, OwnValues(o, a), OwnValues(o, b), o._scopeDiffs));
        EXPECT_EQ(std::vector<uint32_t>(o._scopeDiffs.items + start, o._scopeDiffs.items + o._scopeDiffs.count), k.names);
    }

    // ScopeDiff: the base B, the parent's scope P and a variant V of the parent's.
    o._scopeDiffs.CutBack(0);
    const uint32_t p = AddScope(c, o, 0, {{1, "p"}});
    const uint32_t b = AddScope(c, o, p, {{2, "b"}, {3, "same"}});
    const uint32_t v = AddScope(c, o, p, {{2, "v"}, {3, "same"}, {9, "new"}});
    // A parent variant scope without a diff: none.
    auto none = ScopeDiff(c, o, v, v, b, p, 0);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, 0u);
    EXPECT_EQ(o._scopeDiffs.count, 0u);
    // The parent's own scope applies: B's values against V's.
    auto d = ScopeDiff(c, o, v, p, b, p, 0);
    ASSERT_TRUE(d.has_value());
    ASSERT_NE(*d, 0u);
    EXPECT_EQ(o._scopeDiffs.items[*d - 1], b);
    EXPECT_EQ(DiffNames(o, *d), (std::vector<uint32_t>{2, 9}));
    // A parent variant scope with a diff; the base adds nothing of its own (B = a).
    auto e = ScopeDiff(c, o, v, b, b, p, *d);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(DiffNames(o, *e), (std::vector<uint32_t>{2, 3, 9}));
    // The same records on both sides: an empty diff.
    auto same = ScopeDiff(c, o, v, p, v, p, 0);
    ASSERT_TRUE(same.has_value());
    EXPECT_TRUE(DiffNames(o, *same).empty());

    // A full table leaves it as it was.
    CascadeLimits l = CascadeLimits::ForDocument(4);
    l.scopeDiffs = 3;
    Fixture g(l);
    const uint32_t gp = AddScope(g.context, g.o(), 0, {});
    const uint32_t gv = AddScope(g.context, g.o(), 0, {{1, "a"}, {2, "b"}});
    auto full = ScopeDiff(g.context, g.o(), gv, gp, gp, gp, 0);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error(), Error::ArenaFull);
    EXPECT_EQ(g.o()._scopeDiffs.count, 0u);
    EXPECT_EQ(g.memory.OverflowName(), "CascadeOutput::_scopeDiffs");
}

TEST(CascadeScopeTest, ScopeForState) {
    Fixture f;
    CascadeOutput& o = f.o();
    const StateSet hover = Set({On(kStateHover, 0)}), both = Set({On(kStateHover, 0), On(kStateFocus, 0)});
    ASSERT_TRUE(o._scopeVariants.Append(ScopeVariantRecord{hover, 6}));
    ASSERT_TRUE(o._scopeVariants.Append(ScopeVariantRecord{both, 7}));
    ASSERT_TRUE(o._scopeVariants.Append(ScopeVariantRecord{Set({On(kStateHover, 0), Band(1)}), 8}));
    ASSERT_TRUE(o._scopeVariants.Append(ScopeVariantRecord{Set({On(kStateFocus, 0), Band(2)}), 9}));
    const CascadeEntry e{0, 0, 0, 0, 0, 5, 0, 4, 0, 0b011};  // no bit for band 2
    struct C {
        StateSet list;
        uint32_t band;
        uint32_t scope;
    };
    const C cases[] = {
        {{}, 0, 5},        {hover, 0, 6}, {both, 0, 7}, {hover, 1, 8},
        {both, 1, 7},      // the first of two with the most conditions
        {Set({On(kStateFocus, 0)}), 0, 5}, {Set({On(kStateHover, 1)}), 0, 5},
        {Set({On(kStateFocus, 0)}), 2, 5},  // the band is not in the entry's mask
    };
    for (const C& k : cases) EXPECT_EQ(ScopeForState(o, &e, k.list, k.band), k.scope) << k.band;
    EXPECT_EQ(ScopeForState(o, nullptr, hover, 0), 0u);
}

namespace {

// The root (element 0) gets a base scope and scope variants under the given sets, one new
// scope each; `withDiff` notes a diff for every variant scope as the root's own variants
// would have.
void InstallRootScopes(Harness& h, std::vector<StateSet> sets, bool withDiff) {
    h.afterRoot = [sets, withDiff](StyleContext& c, CascadeOutput& o, CascadeEntry& root) {
        root.customScope = AddScope(c, o, 0, {{1, "base"}, {2, "kept"}});
        root.scopeVariantFirst = o._scopeVariants.count;
        root.scopeVariantCount = 0;
        root.scopeVariantBands = 0;
        uint32_t n = 0;
        for (const StateSet& s : sets) {
            const uint32_t v = AddScope(c, o, 0, {{1, "variant" + std::to_string(n++)}, {2, "kept"}});
            ASSERT_TRUE(o._scopeVariants.Append(ScopeVariantRecord{s, v}));
            ++root.scopeVariantCount;
            uint64_t bits = ~uint64_t(0);
            for (uint32_t i = 0; i < s.count; ++i)
                if (s.conditions[i].kind == 1) bits = uint64_t(1) << s.conditions[i].value;
            root.scopeVariantBands |= bits;
            if (!withDiff) continue;
            auto d = ScopeDiff(c, o, v, root.customScope, root.customScope, root.customScope, 0);
            ASSERT_TRUE(d.has_value());
            while (o.scopeToDiff.count <= v) ASSERT_TRUE(o.scopeToDiff.Append(0));
            o.scopeToDiff.items[v] = *d;
        }
    };
}

}  // namespace

TEST(CascadeScopeTest, DescendantsShareTheParentsScopeVariants) {
    for (int withDiff = 0; withDiff < 2; ++withDiff) {
        Harness h;
        const int html = h.doc.Add(-1, "html");
        const int body = h.doc.Add(html, "body");
        const int p = h.doc.Add(body, "p");
        const StateSet rootHover = Set({On(kStateHover, 0)});
        InstallRootScopes(h, {rootHover}, withDiff);
        ASSERT_TRUE(h.Prepare({{1, "p:hover { color: red }"}}, false));
        ASSERT_TRUE(h.Run(CascadeLimits::ForDocument(3)).ok);
        const CascadeOutput& o = h.memory.Output();
        const CascadeEntry& root = h.Entry(html);
        ASSERT_EQ(root.scopeVariantCount, 1u);
        const uint32_t variant = o._scopeVariants.items[root.scopeVariantFirst].customScope;
        EXPECT_EQ(o._scopeVariants.count, 1u);  // no element holds copies
        for (int e : {body, p}) {
            const CascadeEntry& entry = h.Entry(e);
            EXPECT_EQ(entry.customScope, root.customScope) << e;
            EXPECT_EQ(entry.scopeVariantFirst, root.scopeVariantFirst) << e;
            EXPECT_EQ(entry.scopeVariantCount, 1u) << e;
            EXPECT_EQ(entry.scopeVariantBands, ~uint64_t(0)) << e;
            EXPECT_EQ(ScopeForState(o, &entry, rootHover, 0), variant) << e;
            EXPECT_EQ(ScopeForState(o, &entry, StateSet{}, 0), root.customScope) << e;
        }
        // The rows do not change under the root's hover: no variant records for it.
        EXPECT_EQ(h.Entry(body).variantCount, 0u);
        ASSERT_EQ(h.Entry(p).variantCount, 1u);
        EXPECT_EQ(o._variants.items[h.Entry(p).variantFirst].set.conditions[0].value, uint32_t(p));
        EXPECT_EQ(ScopeForState(o, &h.Entry(p), Set({On(kStateHover, uint32_t(p))}), 0), root.customScope);
        // A diff is reused, never made again, and none is made without one.
        EXPECT_EQ(o._scopeDiffs.count, withDiff ? 4u : 0u);  // {base, 2, names 1 and 2}
        EXPECT_EQ(DiffOfScope(o, variant), withDiff ? 1u : 0u);
    }
}

// Every element keeps its parent's scope in every state: the scope an entry selects for
// each state set the driver collected, at every band, has the root's values there; the
// rows still agree with the full computation; no element copies its parent's records.
TEST(CascadeScopeTest, ScopesFollowTheRootInEveryState) {
    std::mt19937 rng(8080);
    const char* types[] = {"div", "p", "span"};
    const char* classes[] = {"a", "b", "c"};
    const uint8_t states[] = {kStateHover, kStateFocus};
    uint32_t scopeRecords = 0, shared = 0;
    for (int round = 0; round < 10; ++round) {
        Harness h;
        h.doc.Add(-1, "html");
        for (int i = 1; i < 30; ++i) h.doc.Add(int(rng() % uint32_t(i)), types[rng() % 3], {classes[rng() % 3]});
        std::string sheet;
        for (int r = 0; r < 20; ++r) {
            std::string sel = std::string(rng() % 2 ? types[rng() % 3] : "") + "." + classes[rng() % 3];
            const uint32_t state = rng() % 4;
            if (state == 1) sel += ":hover";
            if (state == 2) sel = "html:hover " + sel;
            if (state == 3) sel += ":not(:focus)";
            std::string rule = sel + " { color: " + (rng() % 2 ? "red" : "blue") + "; width: " + std::to_string(rng() % 4) + "px }";
            if (rng() % 3 == 0) rule = "@media (min-width: " + std::to_string(300 + 200 * (rng() % 6)) + "px) { " + rule + " }";
            sheet += rule + "\n";
        }
        // The root's scope variants: its own states or a descendant's, some at one band only.
        std::vector<StateSet> sets;
        for (int n = 1 + int(rng() % 4); n > 0; --n) {
            StateSet s = Set({On(states[rng() % 2], rng() % 3 ? 0 : 1 + rng() % 29)});
            const StateCondition more = On(states[rng() % 2], 0);
            if (rng() % 3 == 0 && !SameList(s, Set({more}))) s.conditions[s.count++] = more;
            if (rng() % 2) s.conditions[s.count++] = Band(rng() % 4);
            sets.push_back(s);
        }
        InstallRootScopes(h, sets, round % 2 == 0);
        ASSERT_TRUE(h.Prepare({{1, sheet}}, false));
        ASSERT_TRUE(h.Run(CascadeLimits::ForDocument(30)).ok);
        const CascadeOutput& o = h.memory.Output();
        const CascadeEntry& root = h.Entry(0);
        for (int e = 1; e < 30; ++e) {
            const CascadeEntry& entry = h.Entry(e);
            const CascadeEntry& parent = h.Entry(h.doc.elements[size_t(e)].parent);
            scopeRecords += entry.scopeVariantCount;
            shared += entry.scopeVariantCount && entry.scopeVariantFirst == parent.scopeVariantFirst;
            if (entry.scopeVariantCount == parent.scopeVariantCount && entry.scopeVariantFirst != parent.scopeVariantFirst) {
                bool same = true;
                for (uint32_t i = 0; i < entry.scopeVariantCount; ++i) {
                    const ScopeVariantRecord& a = o._scopeVariants.items[entry.scopeVariantFirst + i];
                    const ScopeVariantRecord& b = o._scopeVariants.items[parent.scopeVariantFirst + i];
                    same = same && a.customScope == b.customScope && std::memcmp(&a.set, &b.set, sizeof(StateSet)) == 0;
                }
                EXPECT_FALSE(same) << "element " << e << " copies its parent's scope variants";
            }
            // The states the element itself collected, and the root's.
            std::vector<StateSet> lists = h.stateSets[size_t(e)];
            for (const StateSet& s : sets) lists.push_back(ToStateList(s, false));
            for (const StateSet& list : lists)
                for (uint32_t b = 0; b < o.bands.count; ++b) {
                    const uint32_t want = ScopeForState(o, &root, list, b), got = ScopeForState(o, &entry, list, b);
                    EXPECT_TRUE(ScopesEqual(h.context, o, want, got))
                        << "element " << e << " band " << b << " want " << want << " got " << got << Dump(o, root) << Dump(o, entry)
                        << " list " << DumpSet(list) << " current " << o.bands.current << " bands " << o.bands.count << " parent " << h.doc.elements[size_t(e)].parent;
                    const auto& collected = h.stateSets[size_t(e)];
                    if (std::none_of(collected.begin(), collected.end(), [&](const StateSet& x) { return SameList(x, list); }))
                        continue;
                    const CascadeRows r = h.Reference(e, list, b), s = h.Selected(e, list, b);
                    EXPECT_TRUE(r.layout == s.layout && r.box == s.box && r.text == s.text) << "element " << e << " band " << b;
                }
        }
        if (HasFailure()) {
            ADD_FAILURE() << sheet;
            return;
        }
    }
    EXPECT_GT(scopeRecords, 0u);
    EXPECT_GT(shared, 0u);
}

TEST(CascadeScopeTest, VariantTimeGoesToTheCascadeCounter) {
    uint64_t timings[kCompileTimingSlots] = {};
    Harness h;
    h.doc.Add(-1, "html");
    for (int i = 0; i < 50; ++i) h.doc.Add(0, "p", {i % 2 ? "a" : "b"});
    ASSERT_TRUE(h.Prepare({{1, "p:hover { color: red } .a { width: 1px } @media (min-width: 600px) { .b { width: 2px } }"}}, false));
    ThreadCompileTimings() = timings;
    const bool ok = h.Run(CascadeLimits::ForDocument(51)).ok;
    ThreadCompileTimings() = nullptr;
    ASSERT_TRUE(ok);
    EXPECT_GT(timings[kTimingCascadeVariants], 0u);
    for (uint32_t i = 0; i < kCompileTimingSlots; ++i)
        if (i != kTimingCascadeVariants) {
            EXPECT_EQ(timings[i], 0u) << i;
        }
}
