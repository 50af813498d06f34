// Custom properties over harness documents: candidates and their order, references,
// cycles and the depth limit, var() substitution with its boundary and length rules,
// registered values, the substitution records, and scope variants with real scopes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "CascadeHarness.h"
#include "Cascade/CustomScopes.h"
#include "Cascade/Rows.h"

using namespace CascadeHarness;

namespace {

struct Custom {
    bool found;  // a usable value
    std::string text;
};

Custom CustomOf(const Harness& h, int e, const std::string& name) {
    const int64_t id = h.context.FindCustomName(name);
    if (id < 0) return {false, {}};
    const CustomValueView v = CustomValueText(h.context, h.memory.Output(), h.Entry(e), uint32_t(id));
    return {v.found, std::string(v.text)};
}

// html > body > div > p, and a second p beside the first.
struct CustomPropertiesTree {
    Harness h;
    int html, body, div, p, p2;
    CustomPropertiesTree() {
        html = h.doc.Add(-1, "html");
        body = h.doc.Add(html, "body");
        div = h.doc.Add(body, "div");
        p = h.doc.Add(div, "p", {"a"});
        p2 = h.doc.Add(div, "p", {"b"});
    }
    bool Run(const std::string& sheet, CascadeLimits limits = CascadeLimits::ForDocument(5)) {
        return h.Prepare({{1, sheet}}, false) && h.Run(limits).ok;
    }
};

uint32_t CustomPropertiesReports(const StyleContext& c, uint8_t kind) {
    uint32_t n = 0;
    for (const ReportRecord& r : c._reports) n += r.kind == kind;
    return n;
}

std::string TextOf(const Harness& h, int e, const char* property) {
    const CssValue* v = h.memory.Output().FindCascaded(h.Entry(e), *CssProperties::Find(property));
    return v ? std::to_string(int(v->kind)) + ":" + std::to_string(v->a) + ":" + std::to_string(v->b) : "absent";
}

}  // namespace

TEST(CustomPropertiesTest, ValuesOfOneElement) {
    struct C {
        const char* sheet;
        const char* name;
        bool found;
        const char* text;
    };
    const C cases[] = {
        // Cycles: a self reference and a pair are guaranteed-invalid; a fallback takes over.
        {"p { --a: var(--a) }", "--a", false, ""},
        {"p { --b: var(--c); --c: var(--b) }", "--b", false, ""},
        {"p { --b: var(--c); --c: var(--b) }", "--c", false, ""},
        {"p { --b: var(--c); --c: var(--b); --d: var(--b, fb) }", "--d", true, "fb"},
        {"p { --d: var(--b, fb); --b: var(--c); --c: var(--b) }", "--d", true, "fb"},
        // Junk after the name; an empty fallback of a name without value.
        {"p { --x: 1; --j: var(--x x) }", "--j", false, ""},
        {"p { --e: var(--undefined,) }", "--e", true, ""},
        {"p { --e: var(--undefined) }", "--e", false, ""},
        {"p { --e: var(--undefined, a b ) }", "--e", true, "a b"},
        // The boundary rule between substituted and following tokens.
        {"p { --x: a; --y: var(--x)var(--x) }", "--y", true, "a/**/a"},
        {"p { --x: a; --y: var(--x),var(--x) }", "--y", true, "a,a"},
        {"p { --x: a; --y: var(--x) var(--x) }", "--y", true, "a a"},
        {"p { --x: a; --y: var(--x)b }", "--y", true, "a/**/b"},
        {"p { --x: a; --y: (var(--x)) }", "--y", true, "(a)"},
        {"p { --x: a; --y: b/**/var(--x) }", "--y", true, "b/**/a"},
        {"p { --x: a; --y: var(--x)/**/b }", "--y", true, "a/**/b"},
        {"p { --x: a; --y: a/**/b var(--x) }", "--y", true, "a/**/b a"},
        {"p { --x: x\\\n; --y: var(--x)var(--x) }", "--y", true, "x\\/**/x\\"},
        {"p { --x: x\\\n; --y: var(--x),var(--x) }", "--y", true, "x\\/**/,x\\"},
        {"p { --x: 1px; --y: calc(var(--x) + var(--x, 2px)) }", "--y", true, "calc(1px + 1px)"},
        // A var( left open closes at the end of the value; one nested too deeply for the
        // tokenizer to match runs to the end of the value, where it has no closing bracket
        // of its own, so the value is invalid (and the substitution ends).
        {"p { --x: a } p { --y: var(--x", "--y", true, "a"},
        {"p { --x: a } p { --y: b var(--x, c", "--y", true, "b a"},
        {"p { --y: b var(--u, c", "--y", true, "b c"},
        {"p { --x: a; --y: ((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((var(--x)))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))) }",
         "--y", false, ""},
        // Case of "var" and nested fallbacks.
        {"p { --x: 1; --y: VaR(--x) }", "--y", true, "1"},
        {"p { --y: var(--u, var(--v, deep)) }", "--y", true, "deep"},
        // The later of two equal declarations; importance across layers.
        {"p { --x: 1 } p { --x: 2 }", "--x", true, "2"},
        {"@layer a, b; @layer a { p { --x: A !important } } @layer b { p { --x: B !important } }", "--x", true, "A"},
        {"@layer a, b; @layer a { p { --x: A } } @layer b { p { --x: B } }", "--x", true, "B"},
        {"@layer a { p { --x: A } } p { --x: U }", "--x", true, "U"},
        {"p.a { --x: spec } p { --x: later }", "--x", true, "spec"},
        // Wide keywords.
        {"div { --x: up } p { --x: inherit }", "--x", true, "up"},
        {"div { --x: up } p { --x: unset }", "--x", true, "up"},
        {"div { --x: up } p { --x: initial }", "--x", false, ""},
        // Inherited through the chain, and set-but-invalid does not fall through.
        {"div { --x: up }", "--x", true, "up"},
        {"div { --x: up } p { --x: var(--nope) }", "--x", false, ""},
    };
    for (const C& c : cases) {
        CustomPropertiesTree t;
        ASSERT_TRUE(t.Run(c.sheet)) << c.sheet;
        const Custom v = CustomOf(t.h, t.p, c.name);
        EXPECT_EQ(v.found, c.found) << c.sheet;
        if (c.found) {
            EXPECT_EQ(v.text, c.text) << c.sheet;
        }
    }
}

TEST(CustomPropertiesTest, InheritedThroughTheScopeChain) {
    CustomPropertiesTree t;
    ASSERT_TRUE(t.Run("div { --x: up; --y: 1 } p.a { --y: 2 } p.b { --x: var(--nope) }"));
    const CascadeOutput& o = t.h.memory.Output();
    // The p without own values points at the div's scope.
    EXPECT_NE(t.h.Entry(t.div).customScope, 0u);
    const CustomScopeRecord& pa = o._customScopes.items[t.h.Entry(t.p).customScope - 1];
    EXPECT_EQ(pa.parent, t.h.Entry(t.div).customScope);
    EXPECT_EQ(pa.valueCount, 1u);
    EXPECT_EQ(CustomOf(t.h, t.p, "--x").text, "up");
    EXPECT_EQ(CustomOf(t.h, t.p, "--y").text, "2");
    // Found but invalid: no value, and the div's is not used.
    const int64_t x = t.h.context.FindCustomName("--x");
    const CustomText b = FindCustomValue(o, t.h.Entry(t.p2).customScope, uint32_t(x));
    EXPECT_TRUE(b.found);
    EXPECT_FALSE(b.valid);
    // A child equal to its parent's value stores nothing of its own.
    CustomPropertiesTree u;
    ASSERT_TRUE(u.Run("div { --x: up } p { --x: up }"));
    EXPECT_EQ(u.h.Entry(u.p).customScope, u.h.Entry(u.div).customScope);
}

TEST(CustomPropertiesTest, DepthLimitOfReferences) {
    // --v0 refers to --v1 and so on; --vN is plain. A candidate that still holds var() at
    // depth 64 keeps no value, so 64 levels of var() resolve and 65 do not.
    for (const int levels : {63, 64, 65}) {
        std::string decls;
        for (int i = 0; i < levels; ++i) decls += "--v" + std::to_string(i) + ": var(--v" + std::to_string(i + 1) + "); ";
        decls += "--v" + std::to_string(levels) + ": end;";
        CustomPropertiesTree t;
        ASSERT_TRUE(t.Run("p { " + decls + " }")) << levels;
        const Custom v = CustomOf(t.h, t.p, "--v0");
        EXPECT_EQ(v.found, levels <= 64) << levels;
        if (v.found) {
            EXPECT_EQ(v.text, "end");
        }
        // A registered name falls back instead.
        CustomPropertiesTree r;
        ASSERT_TRUE(r.Run("@property --v0 { syntax: '*'; inherits: true } div { --v0: up } p { " + decls + " }"));
        EXPECT_EQ(CustomOf(r.h, r.p, "--v0").text, levels <= 64 ? "end" : "up") << levels;
    }
}

TEST(CustomPropertiesTest, RegisteredValues) {
    const std::string reg = "@property --r { syntax: '<length>'; inherits: false; initial-value: 1px } "
                            "@property --i { syntax: '<length>'; inherits: true; initial-value: 1px } ";
    struct C {
        std::string sheet;
        int element;  // 0 the div, 1 the p
        const char* name;
        const char* text;
    };
    const C cases[] = {
        {reg + "div { --r: 5px }", 0, "--r", "5px"},
        {reg + "div { --r: 5px }", 1, "--r", "1px"},
        {reg + "div { --i: 5px }", 1, "--i", "5px"},
        {reg + "div { --r: 5px } p { --r: unset }", 1, "--r", "1px"},
        {reg + "div { --u: 5px } p { --u: unset }", 1, "--u", "5px"},
        {reg + "div { --i: 5px } p { --i: unset }", 1, "--i", "5px"},
        {reg + "p { --r: red }", 1, "--r", "1px"},
        {reg + "div { --i: 5px } p { --i: red }", 1, "--i", "5px"},
        {reg + "p { --r: 0.5in }", 1, "--r", "48px"},
        {reg, 1, "--r", "1px"},
        // The later of two registrations in one layer; a later-ordered layer beats it.
        {"@property --q { syntax: '<length>'; inherits: false; initial-value: 2px } "
         "@property --q { syntax: '<length>'; inherits: false; initial-value: 3px }",
         1, "--q", "3px"},
        {"@layer a, b; @layer b { @property --q { syntax: '<length>'; inherits: false; initial-value: 2px } } "
         "@layer a { @property --q { syntax: '<length>'; inherits: false; initial-value: 3px } }",
         1, "--q", "2px"},
    };
    for (const C& c : cases) {
        CustomPropertiesTree t;
        ASSERT_TRUE(t.Run(c.sheet)) << c.sheet;
        const Custom v = CustomOf(t.h, c.element ? t.p : t.div, c.name);
        EXPECT_TRUE(v.found) << c.sheet;
        EXPECT_EQ(v.text, c.text) << c.sheet;
    }
    // A value that does not match: one report of kind 11 and the fallback.
    CustomPropertiesTree bad;
    ASSERT_TRUE(bad.Run(reg + "p.a { --r: red }"));
    EXPECT_EQ(CustomPropertiesReports(bad.h.context, 11), 1u);
    // A value relative to the element's font is kept and reported (kind 4).
    CustomPropertiesTree relative;
    ASSERT_TRUE(relative.Run(reg + "p.a { --r: 2em }"));
    EXPECT_EQ(CustomPropertiesReports(relative.h.context, 4), 1u);
    EXPECT_EQ(CustomPropertiesReports(relative.h.context, 11), 0u);
    EXPECT_TRUE(CustomOf(relative.h, relative.p, "--r").found);
    // One registered text on two elements is parsed once.
    CustomPropertiesTree two;
    ASSERT_TRUE(two.Run(reg + "p.a { --r: 10px } p.b { --r: 10px; color: red }"));
    uint32_t registered = 0;
    for (const SubstitutionRecord& s : two.h.memory.Output()._substitutions) registered += s.registration != 0;
    EXPECT_EQ(registered, 1u);
    EXPECT_EQ(CustomOf(two.h, two.p2, "--r").text, "10px");
}

TEST(CustomPropertiesTest, OrdinaryDeclarationsWithVar) {
    {
        CustomPropertiesTree t;
        ASSERT_TRUE(t.Run("div { --c: red; --m: 1px 2px } p.a { color: var(--c); margin: var(--m) } "
                          "p.b { color: var(--c); width: var(--nope) } "));
        CustomPropertiesTree want;
        ASSERT_TRUE(want.Run("p.a { color: red; margin: 1px 2px } p.b { color: red }"));
        for (const char* property : {"color", "margin-top", "margin-right", "margin-bottom", "margin-left", "width"}) {
            EXPECT_EQ(TextOf(t.h, t.p, property), TextOf(want.h, want.p, property)) << property;
            EXPECT_EQ(TextOf(t.h, t.p2, property), TextOf(want.h, want.p2, property)) << property;
        }
        // color: var(--c) twice in one scope: one record; the shorthand parsed once.
        uint32_t colors = 0, margins = 0;
        for (const SubstitutionRecord& s : t.h.memory.Output()._substitutions) {
            colors += s.property == *CssProperties::Find("color");
            margins += s.property == *CssProperties::Find("margin");
        }
        EXPECT_EQ(colors, 1u);
        EXPECT_EQ(margins, 1u);
    }
    {
        // At the page compile's limit of 262,144 bytes: "calc(1px + " and ")" around a
        // value of 8 bytes and n spaces.
        for (const size_t spaces : {size_t(262124), size_t(262125)}) {
            CustomPropertiesTree t;
            ASSERT_TRUE(t.Run("p { --pad: 0px" + std::string(spaces, ' ') + "+ 0px; width: calc(1px + var(--pad)) }"));
            EXPECT_EQ(TextOf(t.h, t.p, "width") == "absent", spaces == 262125) << spaces;
        }
        // The length rule: one byte over the limit makes the declaration invalid only.
        for (const uint32_t limit : {20u, 21u}) {
            CustomPropertiesTree t;
            CascadeLimits l = CascadeLimits::ForDocument(5);
            l.substitutionText = limit;
            ASSERT_TRUE(t.Run("p { --a: 10px; width: calc(var(--a) + 100000px) }", l)) << limit;  // 21 bytes
            EXPECT_EQ(TextOf(t.h, t.p, "width") == "absent", limit == 20) << limit;
        }
    }
}

TEST(CustomPropertiesTest, ScopeVariantsWithRealScopes) {
    CustomPropertiesTree t;
    ASSERT_TRUE(t.Run("div { --c: blue } div:hover { --c: red } p.a { color: var(--c) }"));
    const CascadeOutput& o = t.h.memory.Output();
    const CascadeEntry& div = t.h.Entry(t.div);
    ASSERT_EQ(div.scopeVariantCount, 1u);
    const ScopeVariantRecord& sv = o._scopeVariants.items[div.scopeVariantFirst];
    ASSERT_EQ(sv.set.count, 1);
    EXPECT_EQ(sv.set.conditions[0].value, uint32_t(t.div));
    const StateSet hover = sv.set;
    const int64_t c = t.h.context.FindCustomName("--c");
    auto valueIn = [&](uint32_t scope) {
        const CustomText v = FindCustomValue(o, scope, uint32_t(c));
        return std::string(t.h.context.TextAt(v.offset, v.length));
    };
    EXPECT_EQ(valueIn(ScopeForState(o, &div, hover, o.bands.current)), "red");
    EXPECT_EQ(valueIn(ScopeForState(o, &div, StateSet{}, o.bands.current)), "blue");
    EXPECT_FALSE(ScopesEqual(t.h.context, o, sv.customScope, div.customScope));
    // The diff of the variant scope names --c only.
    const uint32_t diff = DiffOfScope(o, sv.customScope);
    ASSERT_NE(diff, 0u);
    ASSERT_EQ(o._scopeDiffs.items[diff], 1u);
    EXPECT_EQ(o._scopeDiffs.items[diff + 1], uint32_t(c));
    // Both p's share the div's scope-variant records; only the one reading --c gets a
    // variant of its rows, under the div's hover.
    for (int e : {t.p, t.p2}) {
        EXPECT_EQ(t.h.Entry(e).scopeVariantFirst, div.scopeVariantFirst) << e;
        EXPECT_EQ(t.h.Entry(e).scopeVariantCount, 1u) << e;
    }
    EXPECT_EQ(t.h.Entry(t.p2).variantCount, 0u);
    ASSERT_EQ(t.h.Entry(t.p).variantCount, 1u);
    const VariantRecord& v = o._variants.items[t.h.Entry(t.p).variantFirst];
    EXPECT_EQ(v.set.conditions[0].value, uint32_t(t.div));
    EXPECT_NE(v.textRow, t.h.Entry(t.p).textRow);
    const CascadeEntry hovered{v.layoutRow, v.boxRow, v.textRow, 0, 0, 0, 0, 0, 0, 0};
    CustomPropertiesTree red, blue;
    ASSERT_TRUE(red.Run("p.a { color: red }"));
    ASSERT_TRUE(blue.Run("p.a { color: blue }"));
    const uint16_t color = *CssProperties::Find("color");
    EXPECT_EQ(*o.FindCascaded(hovered, color), *red.h.memory.Output().FindCascaded(red.h.Entry(red.p), color));
    EXPECT_EQ(*o.FindCascaded(t.h.Entry(t.p), color), *blue.h.memory.Output().FindCascaded(blue.h.Entry(blue.p), color));
}

TEST(CustomPropertiesTest, SortMatchesStdSort) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 60; ++round) {
        const uint32_t n = round < 10 ? uint32_t(round) : uint32_t(rng() % 2001);
        std::vector<CustomCandidate> a(n);
        for (CustomCandidate& c : a) {
            c = CustomCandidate{};
            c.name = rng() % 12;
            c.source = rng() % 9 == 0 ? 0xFFFFFFFFu : rng() % 100;
            c.precedence = uint8_t(rng() % 3);
            c.inlineStyle = uint8_t(rng() % 2);
            c.layer = rng() % 3;
            c.specificity = rng() % 4;
            c.declaration = rng() % 40;  // repeats: equal keys
        }
        std::vector<CustomCandidate> b = a;
        SortCustomCandidates(a.data(), a.data() + a.size());
        std::sort(b.begin(), b.end(), CandidateLess);
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_FALSE(CandidateLess(a[i], b[i]) || CandidateLess(b[i], a[i])) << "round " << round << " at " << i;
            // The last of each name wins: the same key in both orders.
            if (i + 1 == n || a[i + 1].name != a[i].name) {
                ASSERT_EQ(a[i].declaration, b[i].declaration);
            }
        }
    }
}

namespace {

// The reference resolution: per element a plain map from name to text, built top-down
// for one state list, recursion with a visiting stack for cycles, no memos, no sharing.
const char* kNames[] = {"--n0", "--n1", "--n2", "--n3", "--n4", "--n5", "--len", "--inh"};
using Values = std::map<std::string, std::optional<std::string>>;  // absent: not set

struct Reference {
    Harness& h;
    const StateSet& list;
    std::vector<Values> values;

    static bool IsLength(const std::string& t) {
        return t.size() > 2 && t.substr(t.size() - 2) == "px" &&
               std::all_of(t.begin(), t.end() - 2, [](char c) { return c >= '0' && c <= '9'; });
    }
    std::optional<std::string> Inherited(int parent, const std::string& name) const {
        if (name == "--len") return std::string("0px");
        if (parent >= 0) {
            auto it = values[size_t(parent)].find(name);
            if (it != values[size_t(parent)].end()) return it->second;
        }
        if (name == "--inh") return std::string("1px");
        return std::nullopt;
    }
    bool Known(int parent, const std::string& name) const {
        return name == "--len" || name == "--inh" || (parent >= 0 && values[size_t(parent)].count(name));
    }

    // Own winners of one element under the state list: name -> declared text.
    std::map<std::string, std::string> Winners(int e) {
        std::map<std::string, std::pair<std::tuple<int, int, uint32_t, uint32_t>, std::string>> best;
        h.WithRun(e, [&](CascadeOutput& o, CascadeRun&) {
            for (const MatchedRule& r : o._matches) {
                if (!StateSet::Satisfies(ConditionOf(o, r), list)) continue;
                for (uint32_t d = r.firstDeclaration; d < r.firstDeclaration + r.declarationCount; ++d) {
                    const DeclarationRecord& decl = h.context._declarations[d];
                    if (!decl.customName) continue;
                    const CustomNameRecord& n = h.context._customNames[decl.customName - 1];
                    const std::string name(h.context.TextAt(n.offset, n.length));
                    const auto key = std::make_tuple(int(decl.important), int(r.inlineStyle), r.specificity, d);
                    auto it = best.find(name);
                    if (it == best.end() || it->second.first < key)
                        best[name] = {key, std::string(h.context.TextAt(decl.value.a, decl.value.b))};
                }
            }
            return CascadeRows{};
        });
        std::map<std::string, std::string> out;
        for (auto& [name, v] : best) out[name] = v.second;
        return out;
    }

    void Element(int e) {
        const int parent = h.doc.elements[size_t(e)].parent;
        const std::map<std::string, std::string> own = Winners(e);
        std::map<std::string, std::optional<std::string>> done;
        std::set<std::string> cycle;
        std::vector<std::string> stack;
        std::function<std::optional<std::string>(const std::string&)> resolve = [&](const std::string& name) -> std::optional<std::string> {
            if (!own.count(name)) return Inherited(parent, name);
            if (done.count(name)) return done[name];
            auto at = std::find(stack.begin(), stack.end(), name);
            if (at != stack.end()) {
                cycle.insert(at, stack.end());
                return std::nullopt;
            }
            stack.push_back(name);
            // Pieces separated by one space: a word, var(--x) or var(--x, word).
            std::optional<std::string> text = std::string();
            const std::string& src = own.at(name);
            size_t i = 0;
            while (i < src.size()) {
                size_t j = src.find(' ', i);
                if (src.compare(i, 4, "var(") == 0) j = src.find(')', i) + 1;
                if (j == std::string::npos) j = src.size();
                const std::string piece = src.substr(i, j - i);
                std::optional<std::string> v = piece;
                if (piece.rfind("var(", 0) == 0) {
                    const size_t comma = piece.find(',');
                    const std::string ref = piece.substr(4, (comma == std::string::npos ? piece.size() - 1 : comma) - 4);
                    v = resolve(ref);
                    if (!v && comma != std::string::npos) v = piece.substr(comma + 2, piece.size() - comma - 3);
                }
                if (!v) text.reset();
                if (text) *text += (text->empty() ? "" : " ") + *v;
                i = j < src.size() && src[j] == ' ' ? j + 1 : j;
            }
            stack.pop_back();
            if (cycle.count(name)) text.reset();
            if (name == "--len" || name == "--inh")
                if (!text || !IsLength(*text)) return done[name] = name == "--len" ? std::optional<std::string>("0px") : Inherited(parent, name);
            return done[name] = text;
        };
        Values out;
        if (parent >= 0) out = values[size_t(parent)];
        for (const auto& [name, text] : own) out[name] = resolve(name);
        for (const auto& name : cycle) out[name] = name == "--len" ? std::optional<std::string>("0px")
                                                  : name == "--inh" ? Inherited(parent, name) : std::nullopt;
        out.erase("--len");  // never inherited: read as set or initial
        if (own.count("--len")) out["--len"] = done["--len"];
        values[size_t(e)] = out;
    }

    void Run() {
        values.assign(h.doc.elements.size(), {});
        for (int e = 0; e < int(h.doc.elements.size()); ++e) Element(e);
    }
    std::optional<std::string> At(int e, const std::string& name) const {
        auto it = values[size_t(e)].find(name);
        if (it != values[size_t(e)].end()) return it->second;
        return Inherited(-1, name);
    }
};

std::string RandomCustomSheet(std::mt19937& rng) {
    const char* selectors[] = {".a", ".b", "div", "p", ".c:hover", ".a:hover", "html:hover .b", "p:not(:hover)", "div .c"};
    const char* words[] = {"red", "blue", "green"};
    std::string sheet = "@property --len { syntax: '<length>'; inherits: false; initial-value: 0px } "
                        "@property --inh { syntax: '<length>'; inherits: true; initial-value: 1px }\n";
    auto name = [&]() { return std::string("--n") + std::to_string(rng() % 6); };
    for (int r = 0; r < 18; ++r) {
        std::string decls;
        for (int n = 1 + int(rng() % 3); n > 0; --n) {
            switch (rng() % 9) {
                case 0: decls += name() + ": " + words[rng() % 3]; break;
                case 1: decls += name() + ": var(" + name() + ")"; break;
                case 2: decls += name() + ": var(" + name() + ", " + words[rng() % 3] + ")"; break;
                case 3: decls += name() + ": " + words[rng() % 3] + " var(" + name() + ")"; break;
                case 4: decls += std::string("--len: ") + (rng() % 3 ? std::to_string(rng() % 9) + "px" : "red"); break;
                case 5: decls += std::string("--inh: ") + (rng() % 3 ? std::to_string(rng() % 9) + "px" : "var(--len)"); break;
                case 6: decls += "color: var(" + name() + ")"; break;
                case 7: decls += "width: var(--len)"; break;
                default: decls += "margin-left: var(--inh, 3px)"; break;
            }
            decls += rng() % 8 == 0 ? " !important; " : "; ";
        }
        sheet += std::string(selectors[rng() % 9]) + " { " + decls + "}\n";
    }
    return sheet;
}

}  // namespace

// Random custom properties against the plain resolution above, for every element and every
// state set the driver collected; the straightforward driver of the variant tests agrees
// on the rows; and clearing the memos after every element changes no row.
TEST(CustomPropertiesTest, AgreesWithAPlainResolution) {
    std::mt19937 rng(8181);
    const char* types[] = {"div", "p", "span"};
    const char* classes[] = {"a", "b", "c"};
    uint32_t compared = 0, variantsWithScopes = 0;
    for (int round = 0; round < 12; ++round) {
        Document doc;
        doc.Add(-1, "html");
        for (int i = 1; i < 25; ++i) doc.Add(int(rng() % uint32_t(i)), types[rng() % 3], {classes[rng() % 3]});
        const std::string sheet = RandomCustomSheet(rng);
        Harness h, cleared;
        h.doc = cleared.doc = doc;
        cleared.clearMemos = true;
        ASSERT_TRUE(h.Prepare({{1, sheet}}, false));
        ASSERT_TRUE(cleared.Prepare({{1, sheet}}, false));
        ASSERT_TRUE(h.Run(CascadeLimits::ForDocument(25)).ok);
        ASSERT_TRUE(cleared.Run(CascadeLimits::ForDocument(25)).ok);
        const CascadeOutput& o = h.memory.Output();
        for (int e = 0; e < 25; ++e) {
            variantsWithScopes += h.Entry(e).scopeVariantCount;
            EXPECT_EQ(std::memcmp(&h.Entry(e), &cleared.Entry(e), sizeof(CascadeEntry)), 0) << "element " << e;
            for (const StateSet& list : h.stateSets[size_t(e)]) {
                Reference ref{h, list, {}};
                ref.Run();
                const uint32_t scope = ScopeForState(o, &h.Entry(e), list, o.bands.current);
                for (const char* name : kNames) {
                    const int64_t id = h.context.FindCustomName(name);
                    const std::optional<std::string> want = ref.At(e, name);
                    CustomText got{0, 0, 0, 0};
                    if (id >= 0) got = CustomValueOrInitial(h.context, o, scope, uint32_t(id));
                    else if (std::string(name) == "--len" || std::string(name) == "--inh") got.valid = 2;  // never declared
                    if (got.valid == 2) continue;
                    ++compared;
                    EXPECT_EQ(bool(got.valid), bool(want)) << "element " << e << " " << name << " state " << list.count;
                    if (got.valid && want) {
                        EXPECT_EQ(std::string(h.context.TextAt(got.offset, got.length)), *want) << "element " << e << " " << name;
                    }
                }
                const CascadeRows r = h.Reference(e, list, o.bands.current), s = h.Selected(e, list, o.bands.current);
                EXPECT_TRUE(r.layout == s.layout && r.box == s.box && r.text == s.text) << "element " << e;
            }
        }
        if (HasFailure()) {
            ADD_FAILURE() << sheet;
            return;
        }
    }
    EXPECT_GT(compared, 1000u);
    EXPECT_GT(variantsWithScopes, 0u);
}

// The pass's budget on kept substituted text: a text that does not fit is invalid at
// computed-value time (a custom property guaranteed-invalid, a declaration unset); an
// equal text kept earlier costs nothing.
TEST(CustomPropertiesTest, SubstitutedTextBudget) {
    // --b is "10px 10px" (9 bytes) on both paragraphs, kept once; width's substituted
    // text is "10px" (4 bytes, recorded once for both).
    const std::string sheet = "p { --a: 10px; --b: var(--a) var(--a); width: var(--a) }";
    struct C {
        uint64_t budget;
        bool b, width;
        uint64_t kept;
    };
    for (const C c : {C{8, false, true, 4}, C{12, true, false, 9}, C{13, true, true, 13}, C{1000, true, true, 13}}) {
        SCOPED_TRACE(c.budget);
        CustomPropertiesTree t;
        t.h.environment.customTextBudget = c.budget;
        ASSERT_TRUE(t.Run(sheet));
        for (const int e : {t.p, t.p2}) {
            EXPECT_EQ(CustomOf(t.h, e, "--b").found, c.b);
            if (c.b) {
                EXPECT_EQ(CustomOf(t.h, e, "--b").text, "10px 10px");
            }
            EXPECT_EQ(TextOf(t.h, e, "width") != "absent", c.width);
        }
        EXPECT_EQ(t.h.memory.Output().customTextKept, c.kept);
        EXPECT_EQ(t.h.memory.Output().customTextRefused > 0, c.kept != 13);
    }
}
