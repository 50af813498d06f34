/*
 * Compares the selector index, the key preparation and the ancestor filter with a plain recursive
 * matcher. Random documents and selectors are drawn from small name pools; the selectors are kept
 * as structures for the direct reading and also written out as a sheet for the parser.
 * PrepareSelectorKeys has to run after the document's names are entered in the keys and before
 * candidates are looked up. The filter is carried along a depth-first walk that adds an element
 * before its children and removes it afterwards. Smaller tests fix exact counts on handwritten
 * sheets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Css/Selector.h"
#include "Css/SelectorIndex.h"
#include "Css/SheetParser.h"
#include "Css/CssVocabulary.h"
#include "Host/Arena.h"
#include "RecordMatcher.h"

using namespace Oskeldar::Brevanta::Css;
using CssTestSupport::TestKeys;

namespace {

StyleContext SelectorIndexMakeContext() {
    return StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
}

// A small document: element names of namespace 0, ids, classes and attributes.
struct Element {
    std::string type, id;
    std::vector<std::string> classes;
    std::map<std::string, std::string> attrs;
    // -1 marks the root. Links are indexes into the element list, which stay good while that list
    // grows.
    int parent = -1;
    std::vector<int> children;
};
struct Document : CssTestSupport::TestTree<Element> {};

// The order matters: Keys passes these names on in turn, and the test of exact counts looks up "p"
// as element name 2.
const char* kTypes[] = {"div", "p", "span", "a"};
const char* kIds[] = {"i0", "i1", "i2", "i9"};  // i9 is never used by the document
// c9 is likewise left out of documents, where classes are drawn from the first four.
const char* kClasses[] = {"c0", "c1", "c2", "c3", "c9"};
const char* kAttrs[] = {"href", "title", "lang"};
// "en-US" gives "|=" something to find by prefix, and "x y" gives "~=" a list of words.
const char* kValues[] = {"en", "en-US", "x y", "fr"};

// Element 0 is the root and each later one hangs below an earlier one, so the result is a single
// tree without cycles. Ids may repeat between elements.
Document MakeDocument(std::mt19937& rng, int count) {
    Document d;
    for (int i = 0; i < count; ++i) {
        Element e;
        e.type = kTypes[rng() % 4];
        if (rng() % 3 == 0) e.id = kIds[rng() % 3];
        const int nc = int(rng() % 4);
        for (int k = 0; k < nc; ++k) e.classes.push_back(kClasses[rng() % 4]);
        for (const char* a : kAttrs)
            if (rng() % 3 == 0) e.attrs[a] = kValues[rng() % 4];
        if (i > 0) {
            // For i = 3 the parent is 0, 1 or 2, which is already in the list. Children are
            // appended in rising index order, and that is also their sibling order.
            e.parent = int(rng() % uint32_t(i));
            d.elements[size_t(e.parent)].children.push_back(i);
        }
        d.elements.push_back(e);
    }
    return d;
}

// Selectors as structures, written out as text and matched directly.
struct Compound {
    // An empty type or id means the compound does not test it.
    std::string type, id;
    std::vector<std::string> classes;
    struct Attr {
        // An empty op asks only that the attribute be present; value is then ignored both in
        // writing and in matching.
        std::string name, op, value;
    };
    std::vector<Attr> attrs;
    bool firstChild = false, lastChild = false;
    std::vector<Compound> notArgs;  // :not(a, b) of single compounds
    std::vector<Compound> isArgs;   // :is(a, b)
};
// There is one combinator fewer than compounds: combinators[i] stands between compounds[i] and
// compounds[i + 1].
struct Complex {
    std::vector<Compound> compounds;  // left to right
    std::vector<char> combinators;    // between them: ' ', '>', '+', '~'
};

// Only depth 0 may draw :not() and :is() lists, and their arguments are made at depth 1, so the
// recursion ends after one level.
Compound RandomCompound(std::mt19937& rng, int depth) {
    Compound c;
    if (rng() % 2) c.type = kTypes[rng() % 4];
    // Here the whole pool is used, i9 included, so some selectors name an id that no element has.
    // The classes below do the same with c9.
    if (rng() % 5 == 0) c.id = kIds[rng() % 4];
    for (int k = int(rng() % 3); k > 0; --k) c.classes.push_back(kClasses[rng() % 5]);
    if (rng() % 4 == 0) {
        const char* ops[] = {"", "=", "|=", "^=", "~=", "*="};
        // Braced initialisers are evaluated from left to right, so the draws happen in a fixed
        // order and the seed gives the same selectors again.
        c.attrs.push_back({kAttrs[rng() % 3], ops[rng() % 6], rng() % 2 ? "en" : "y"});
    }
    c.firstChild = rng() % 8 == 0;
    c.lastChild = rng() % 8 == 0;
    if (depth == 0 && rng() % 5 == 0)
        for (int k = 1 + int(rng() % 2); k > 0; --k) c.notArgs.push_back(RandomCompound(rng, 1));
    if (depth == 0 && rng() % 5 == 0)
        for (int k = 1 + int(rng() % 2); k > 0; --k) c.isArgs.push_back(RandomCompound(rng, 1));
    return c;
}

// The type has to be written first, since a name after an id or class would join onto it. A
// typical result is "div#i0.c1:first-child".
std::string Write(const Compound& c) {
    std::string s = c.type;
    if (!c.id.empty()) s += "#" + c.id;
    for (const auto& k : c.classes) s += "." + k;
    for (const auto& a : c.attrs) s += "[" + a.name + a.op + (a.op.empty() ? "" : "\"" + a.value + "\"") + "]";
    if (c.firstChild) s += ":first-child";
    if (c.lastChild) s += ":last-child";
    auto list = [](const std::vector<Compound>& v) {
        std::string out;
        for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + Write(v[i]);
        return out;
    };
    if (!c.notArgs.empty()) s += ":not(" + list(c.notArgs) + ")";
    if (!c.isArgs.empty()) s += ":is(" + list(c.isArgs) + ")";
    // A compound without conditions still needs text, or the combinator beside it would have no
    // operand.
    if (s.empty()) s = "*";
    return s;
}
std::string Write(const Complex& x) {
    std::string s = Write(x.compounds[0]);
    for (size_t i = 1; i < x.compounds.size(); ++i) {
        s += x.combinators[i - 1] == ' ' ? std::string(" ") : std::string(" ") + x.combinators[i - 1] + " ";
        s += Write(x.compounds[i]);
    }
    return s;
}

bool NaiveAttr(const std::string& op, const std::string& v, const std::string& e) {
    if (op.empty()) return true;
    if (op == "=") return e == v;
    // "en" accepts "en" and "en-US" but not "english", because the dash belongs to the prefix.
    if (op == "|=") return e == v || e.rfind(v + "-", 0) == 0;
    if (op == "^=") return e.rfind(v, 0) == 0;
    if (op == "*=") return e.find(v) != std::string::npos;
    std::string cur;  // ~=
    // Runs one step past the end so that the last word is compared as well. For "x y" the words
    // are checked at i = 1 and i = 3.
    for (size_t i = 0; i <= e.size(); ++i) {
        if (i == e.size() || e[i] == ' ') {
            if (cur == v) return true;
            cur.clear();
        } else {
            cur += e[i];
        }
    }
    return false;
}

// Tests one compound on one element; parts that are absent put no condition on it.
bool Direct(const Document& d, const Compound& c, int e) {
    const Element& el = d.elements[size_t(e)];
    if (!c.type.empty() && c.type != el.type) return false;
    if (!c.id.empty() && c.id != el.id) return false;
    for (const auto& k : c.classes)
        if (std::find(el.classes.begin(), el.classes.end(), k) == el.classes.end()) return false;
    for (const auto& a : c.attrs) {
        const auto it = el.attrs.find(a.name);
        if (it == el.attrs.end() || !NaiveAttr(a.op, a.value, it->second)) return false;
    }
    if (c.firstChild && !d.IsFirst(e)) return false;
    if (c.lastChild && !d.IsLast(e)) return false;
    for (const auto& n : c.notArgs)
        if (Direct(d, n, e)) return false;
    // The empty list has to be ruled out first: none_of is true for it and would refuse every
    // element.
    if (!c.isArgs.empty() && std::none_of(c.isArgs.begin(), c.isArgs.end(), [&](const Compound& a) { return Direct(d, a, e); }))
        return false;
    return true;
}
// Matches compounds 0 to i with compound i on element e, working from right to left. A callers'
// first i is therefore the last compound.
bool Direct(const Document& d, const Complex& x, size_t i, int e) {
    if (!Direct(d, x.compounds[i], e)) return false;
    if (i == 0) return true;
    const char comb = x.combinators[i - 1];
    if (comb == '>') return d.elements[size_t(e)].parent >= 0 && Direct(d, x, i - 1, d.elements[size_t(e)].parent);
    if (comb == ' ') {
        // Every ancestor is tried, not just the nearest that fits. In "a > p span" the closest p
        // may lack an a parent while one further up has it.
        for (int p = d.elements[size_t(e)].parent; p >= 0; p = d.elements[size_t(p)].parent)
            if (Direct(d, x, i - 1, p)) return true;
        return false;
    }
    if (comb == '+') return d.PreviousSibling(e) >= 0 && Direct(d, x, i - 1, d.PreviousSibling(e));
    for (int s = d.PreviousSibling(e); s >= 0; s = d.PreviousSibling(s))
        if (Direct(d, x, i - 1, s)) return true;
    return false;
}

struct Keys : TestKeys {
    Keys() : TestKeys({kTypes[0], kTypes[1], kTypes[2], kTypes[3]}) {}
};
using SelectorIndexRecordMatcher = CssTestSupport::RecordMatcher<Document>;

}  // namespace

TEST(SelectorIndex, RecordsIndexAndFilterAgreeWithDirectMatching) {
    // A fixed seed makes a failing round repeatable.
    std::mt19937 rng(12144);
    for (int round = 0; round < 6; ++round) {
        const Document doc = MakeDocument(rng, 60);
        std::vector<Complex> selectors;
        std::string sheet;
        for (int i = 0; i < 120; ++i) {
            Complex x;
            const int n = 1 + int(rng() % 3);
            for (int k = 0; k < n; ++k) {
                x.compounds.push_back(RandomCompound(rng, 0));
                // Index 0 of the literal is the space, the descendant combinator. The first
                // compound adds none.
                if (k) x.combinators.push_back(" >+~"[rng() % 4]);
            }
            selectors.push_back(x);
            sheet += Write(x) + " { color: red }\n";
        }
        StyleContext c = SelectorIndexMakeContext();
        ASSERT_TRUE(ParseStyleSheet(c, sheet, 1, 0, 0).has_value());
        // One rule per selector is what lets the loops below use the same index for both.
        ASSERT_EQ(c._rules.count, selectors.size()) << sheet;
        ASSERT_EQ(c._reports.count, 0u);
        Keys keys;
        // Only names that occur in the document are entered, so i9 and c9 stay out of the id and
        // class sets.
        for (const Element& e : doc.elements) {
            keys.Key(e.type);
            if (!e.id.empty()) keys.ids.insert(e.id), keys.Key(e.id);
            for (const auto& k : e.classes) keys.classes.insert(k), keys.Key(k);
            for (const auto& a : e.attrs) keys.Key(a.first);
        }
        ASSERT_TRUE(PrepareSelectorKeys(c, keys));
        const SelectorIndexRecordMatcher m{c, doc};
        // Records agree with the direct reading of the selectors.
        uint32_t matches = 0;
        for (size_t s = 0; s < selectors.size(); ++s) {
            const SelectorRecord& rec = c._selectors[c._rules[uint32_t(s)].firstSelector];
            for (int e = 0; e < int(doc.elements.size()); ++e) {
                const bool direct = Direct(doc, selectors[s], selectors[s].compounds.size() - 1, e);
                ASSERT_EQ(m.Match(rec, e), direct) << Write(selectors[s]) << " element " << e;
                matches += direct;
            }
        }
        // Guards against random input so strict that the agreement above says nothing.
        EXPECT_GT(matches, 100u);
        // Every matching selector is a candidate and passes the ancestor filter.
        auto filter = std::make_unique<AncestorFilter>();
        std::fill(std::begin(filter->counters), std::end(filter->counters), 0u);
        // The hashes an element adds to the filter: kind 1 for the id, 2 for classes and 3 for the
        // element name. A class listed twice is hashed twice here, and therefore added and removed
        // twice.
        auto elementHashes = [&](int e) {
            std::vector<uint32_t> h;
            const Element& el = doc.elements[size_t(e)];
            if (!el.id.empty()) h.push_back(HashSelectorKey(SelectorKey(1, *keys.Interned(el.id))));
            for (const auto& k : el.classes) h.push_back(HashSelectorKey(SelectorKey(2, *keys.Interned(k))));
            h.push_back(HashSelectorKey(SelectorKey(3, keys.ElementName(0, el.type))));
            return h;
        };
        // std::function gives the lambda a name it can call itself by. On entry the filter holds
        // the ancestors of e and nothing else.
        std::function<void(int)> walk = [&](int e) {
            const Element& el = doc.elements[size_t(e)];
            std::vector<uint32_t> classKeys;
            const ElementKeys ek = CssTestSupport::KeysOf(c, keys, el, classKeys);
            const auto candidates = CandidateSelectors(c, ek, 0);
            EXPECT_TRUE(std::is_sorted(candidates.begin(), candidates.end()));
            // In a sorted list equal values are neighbours, so this shows that no candidate comes
            // up twice.
            EXPECT_EQ(std::adjacent_find(candidates.begin(), candidates.end()), candidates.end());
            std::set<uint64_t> set(candidates.begin(), candidates.end());
            for (uint32_t r = 0; r < c._rules.count; ++r) {
                const uint32_t sel = c._rules[r].firstSelector;
                // The check goes one way only: a match must be among the candidates, while a
                // candidate that does not match is allowed.
                if (!m.Match(c._selectors[sel], e)) continue;
                // A candidate packs the rule index in the upper 32 bits and the selector index in
                // the lower, so numeric order is rule order.
                EXPECT_TRUE(set.count(uint64_t(r) << 32 | sel)) << Write(selectors[r]) << " element " << e;
                EXPECT_TRUE(AncestorFilter::MayMatch(*filter, c.ancestorHashes.items[sel])) << Write(selectors[r]);
            }
            const auto hashes = elementHashes(e);
            // Added only after e itself was checked, because an element is not its own ancestor.
            // They come out again after the children, before the next sibling is visited.
            for (uint32_t h : hashes) AncestorFilter::Add(*filter, h);
            for (int child : el.children) walk(child);
            for (uint32_t h : hashes) AncestorFilter::Remove(*filter, h);
        };
        walk(0);
        for (uint32_t v : filter->counters) ASSERT_EQ(v, 0u);
        // A selector naming an id or class the document lacks is never filed.
        std::set<uint64_t> filed;
        for (size_t i = 0; i < c.indexInfo.ruleEntries; ++i) filed.insert(c.selectorIndex.items[i].value >> 32);
        size_t absent = 0;
        for (size_t r = 0; r < selectors.size(); ++r) {
            bool lacks = false;
            // Names inside :not() and :is() are not counted as lacking: ":not(.c9)" can match
            // although the class is absent.
            for (const Compound& k : selectors[r].compounds)
                lacks = lacks || k.id == "i9" || std::count(k.classes.begin(), k.classes.end(), "c9");
            if (!lacks) continue;
            ++absent;
            EXPECT_FALSE(filed.count(r)) << Write(selectors[r]);
        }
        EXPECT_GT(absent, 0u);
    }
}

TEST(SelectorIndex, KeysDuplicatesAndAttributeSlots) {
    StyleContext c = SelectorIndexMakeContext();
    std::string sheet = "#x.a {} .a.b {} .b {} p {} [data-0] {} * {} .missing {} #nowhere {}";
    // With data-0 this makes 34 attribute names for 32 slots, which leaves two without one.
    for (int i = 1; i <= 33; ++i) sheet += " [data-" + std::to_string(i) + "] {}";
    ASSERT_TRUE(ParseStyleSheet(c, sheet, 1, 0, 0).has_value());
    Keys keys;
    keys.Key("p");
    for (const char* k : {"x"}) keys.ids.insert(k), keys.Key(k);
    for (const char* k : {"a", "b"}) keys.classes.insert(k), keys.Key(k);
    ASSERT_TRUE(PrepareSelectorKeys(c, keys));
    const uint32_t a = *keys.Interned("a"), b = *keys.Interned("b"), x = *keys.Interned("x");
    EXPECT_EQ(EqualRange(c, 0, 1, x).size(), 1u);   // #x.a under the id only
    EXPECT_EQ(EqualRange(c, 0, 2, a).size(), 1u);   // .a.b under its first class
    EXPECT_EQ(EqualRange(c, 0, 2, b).size(), 1u);
    EXPECT_EQ(EqualRange(c, 0, 3, 2).size(), 1u);   // p, element name 2 of namespace 0
    EXPECT_EQ(c.indexInfo.attributeSlotCount[0], 32u);
    EXPECT_EQ(EqualRange(c, 0, 0, 0).size(), 3u);   // *, and [data-32], [data-33] without a slot
    // b is repeated on purpose: ".b" must still be returned once.
    const uint32_t classes[] = {b, a, b};
    const auto cand = CandidateSelectors(c, ElementKeys{kNoKey, classes, 0, 0, 0}, 0);
    EXPECT_EQ(cand.size(), 5u);  // .a.b, .b, the three universal ones, each once
    EXPECT_TRUE(std::is_sorted(cand.begin(), cand.end()));
    // The 1 in the last field brings in [data-0], and the id brings in #x.a: 5 + 2 = 7.
    const auto withId = CandidateSelectors(c, ElementKeys{x, classes, 0, 0, 1}, 0);
    EXPECT_EQ(withId.size(), 7u);  // plus #x.a and [data-0]

    AncestorFilter f{};
    const AncestorFilter zero{};
    std::mt19937 rng(3);
    std::vector<uint32_t> added;
    for (int i = 0; i < 500; ++i) {
        added.push_back(HashSelectorKey(rng()));
        AncestorFilter::Add(f, added.back());
    }
    // The filter may let through hashes that were never added, but it must not refuse one that
    // was.
    for (uint32_t h : added) EXPECT_TRUE(AncestorFilter::MayMatch(f, AncestorHashes{{h, 0, 0, 0}}));
    for (auto it = added.rbegin(); it != added.rend(); ++it) AncestorFilter::Remove(f, *it);
    EXPECT_TRUE(std::equal(std::begin(f.counters), std::end(f.counters), std::begin(zero.counters)));
    // With the counters back at their start, a hash that passed before is refused again.
    EXPECT_FALSE(AncestorFilter::MayMatch(f, AncestorHashes{{added[0], 0, 0, 0}}));
    // A zero slot asks for no ancestor, so a selector without ancestor hashes passes even an empty
    // filter.
    EXPECT_TRUE(AncestorFilter::MayMatch(f, AncestorHashes{{0, 0, 0, 0}}));
}

TEST(SelectorIndex, AncestorHashesKeepTheFirstFour) {
    StyleContext c = SelectorIndexMakeContext();
    ASSERT_TRUE(ParseStyleSheet(c, ".a .b .c .d .e > p {} .a + p {}", 1, 0, 0).has_value());
    Keys keys;
    for (const char* k : {"a", "b", "c", "d", "e"}) keys.classes.insert(k), keys.Key(k);
    keys.Key("p");
    ASSERT_TRUE(PrepareSelectorKeys(c, keys));
    const AncestorHashes& h = c.ancestorHashes.items[0];
    // Hashes are collected from the subject outwards: e, d, c, b. The outermost, a, finds no slot
    // left and is dropped, which only makes the filter less strict.
    EXPECT_EQ(h.hash[0], HashSelectorKey(SelectorKey(2, *keys.Interned("e"))));
    EXPECT_EQ(h.hash[3], HashSelectorKey(SelectorKey(2, *keys.Interned("b"))));
    const AncestorHashes& sibling = c.ancestorHashes.items[1];
    EXPECT_EQ(sibling.hash[0], 0u);  // a sibling is no ancestor
}

TEST(SelectorIndex, HasArgumentsAndBitRows) {
    StyleContext c = SelectorIndexMakeContext();
    // In rule order: a:has(...), .y, the nested b:has(.x), div:has(.c9) and :checked, so the rule
    // that cannot match has index 3.
    ASSERT_TRUE(ParseStyleSheet(c, "a:has(> .x, + p:hover) {} .y { & b:has(.x) {} } div:has(.c9) {} :checked {}", 1, 0, 0)
                    .has_value());
    Keys keys;
    keys.Key("a");
    keys.classes.insert("x"), keys.Key("x");
    keys.classes.insert("y"), keys.Key("y");
    ASSERT_TRUE(PrepareSelectorKeys(c, keys));
    // First has(): row 1, its arguments take 1 and 2 rows; the nested copy shares the row of
    // the logical it was copied from; the has() of an absent class gets no row.
    std::vector<uint32_t> rows;
    for (const LogicalRecord& l : c._logicals)
        if (l.kind == kLogicalHas) rows.push_back(l.parameter1);
    // At least three and not exactly three, because expanding the nested rule may add copies of
    // its has() record.
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0], 1u);
    EXPECT_EQ(rows.back(), 0xFFFFFFFFu);
    // The :checked rule is what sets this.
    EXPECT_EQ(c.indexInfo.testsChecked, 1);
    EXPECT_GE(c.indexInfo.elementBitRows, 4u);
    EXPECT_GT(c.indexInfo.hasEntries, 0u);
    const uint32_t x = *keys.Interned("x");
    const uint32_t classes[] = {x};
    // The final 1 selects the part of the index for has() arguments, where the rule part uses 0.
    // The low half of a value then indexes the argument selectors.
    const auto cand = CandidateSelectors(c, ElementKeys{kNoKey, classes, 0, 0, 0}, 1);
    ASSERT_FALSE(cand.empty());
    for (uint64_t v : cand) {
        const SelectorRecord& s = c._argumentSelectors[uint32_t(v)];
        EXPECT_EQ(s.compoundCount, 1u);
    }
    // The rule whose has() cannot match is left out of the rule part.
    for (uint32_t i = 0; i < c.indexInfo.ruleEntries; ++i) {
        const uint32_t rule = uint32_t(c.selectorIndex.items[i].value >> 32);
        EXPECT_NE(rule, 3u);
    }
}
