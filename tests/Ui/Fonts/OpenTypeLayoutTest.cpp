#include "Ui/Fonts/OpenTypeLayout.h"

#include <gtest/gtest.h>

#include "Ui/Fonts/FontBytes.h"

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace Oskeldar::Quorvane::Ui;

namespace {

// Big-endian writer for hand-built layout tables.
struct Out {
    std::vector<uint8_t> b;
    Out& u16(uint32_t v) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
        return *this;
    }
    Out& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    Out& tag(const char* t) {
        b.insert(b.end(), t, t + 4);
        return *this;
    }
    Out& bytes(const std::vector<uint8_t>& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    size_t size() const { return b.size(); }
};

std::vector<uint8_t> Coverage1(const std::vector<uint16_t>& glyphs) {
    Out o;
    o.u16(1).u16(uint32_t(glyphs.size()));
    for (uint16_t g : glyphs) o.u16(g);
    return o.b;
}

struct Range {
    uint32_t start, end, value;
};
std::vector<uint8_t> Ranges2(const std::vector<Range>& ranges) {
    Out o;
    o.u16(2).u16(uint32_t(ranges.size()));
    for (const Range& r : ranges) o.u16(r.start).u16(r.end).u16(r.value);
    return o.b;
}

// PairPos format 1: first glyphs, each with (second, xAdvance) records; valueFormat1 given.
struct PairSet {
    uint16_t first;
    std::vector<std::pair<uint16_t, int>> seconds;
};
std::vector<uint8_t> PairPos1(const std::vector<PairSet>& sets, uint32_t valueFormat = 4) {
    const uint32_t values = uint32_t(__builtin_popcount(valueFormat));
    std::vector<uint16_t> firsts;
    for (const auto& s : sets) firsts.push_back(s.first);
    Out body;
    std::vector<uint32_t> setOffsets;
    const uint32_t head = 10 + 2 * uint32_t(sets.size());
    for (const auto& s : sets) {
        setOffsets.push_back(head + uint32_t(body.size()));
        body.u16(uint32_t(s.seconds.size()));
        for (auto [g, v] : s.seconds) {
            body.u16(g);
            for (uint32_t k = 0; k < values; ++k) body.u16(uint32_t(k + 1 == values ? v : 0));
        }
    }
    Out o;
    const uint32_t coverageAt = head + uint32_t(body.size());
    o.u16(1).u16(coverageAt).u16(valueFormat).u16(0).u16(uint32_t(sets.size()));
    for (uint32_t off : setOffsets) o.u16(off);
    return o.bytes(body.b).bytes(Coverage1(firsts)).b;
}

// PairPos format 2 with xAdvance-only value records.
std::vector<uint8_t> PairPos2(const std::vector<uint16_t>& covered, const std::vector<uint8_t>& classDef1,
                              const std::vector<uint8_t>& classDef2, uint32_t class1Count, uint32_t class2Count,
                              const std::vector<int>& matrix) {
    Out o;
    const uint32_t head = 16 + 2 * class1Count * class2Count;
    std::vector<uint8_t> cov = Coverage1(covered);
    o.u16(2).u16(head).u16(4).u16(0).u16(head + uint32_t(cov.size()))
        .u16(head + uint32_t(cov.size() + classDef1.size())).u16(class1Count).u16(class2Count);
    for (int v : matrix) o.u16(uint32_t(v));
    return o.bytes(cov).bytes(classDef1).bytes(classDef2).b;
}

struct Script {
    std::string tag;
    std::vector<uint16_t> features;
    bool defaultLangSys = true;
};
struct Feature {
    std::string tag;
    std::vector<uint16_t> lookups;
};
struct Lookup {
    uint32_t type;
    std::vector<std::vector<uint8_t>> subtables;
    bool extension = false;
    uint32_t extensionType = 9;
};

// A GPOS or GSUB table: header, ScriptList, FeatureList, LookupList.
std::vector<uint8_t> Layout(const std::vector<Script>& scripts, const std::vector<Feature>& features,
                            const std::vector<Lookup>& lookups) {
    Out sl;
    sl.u16(uint32_t(scripts.size()));
    std::vector<std::vector<uint8_t>> bodies;
    uint32_t at = 2 + 6 * uint32_t(scripts.size());
    for (const Script& s : scripts) {
        Out langSys;
        langSys.u16(0).u16(0xFFFF).u16(uint32_t(s.features.size()));
        for (uint16_t f : s.features) langSys.u16(f);
        Out script;
        if (s.defaultLangSys) script.u16(4).u16(0).bytes(langSys.b);
        else script.u16(0).u16(1).tag("TRK ").u16(10).bytes(langSys.b);
        sl.tag(s.tag.c_str()).u16(at);
        at += uint32_t(script.size());
        bodies.push_back(script.b);
    }
    for (const auto& b : bodies) sl.bytes(b);

    Out fl;
    fl.u16(uint32_t(features.size()));
    at = 2 + 6 * uint32_t(features.size());
    Out fbodies;
    for (const Feature& f : features) {
        fl.tag(f.tag.c_str()).u16(at + uint32_t(fbodies.size()));
        fbodies.u16(0).u16(uint32_t(f.lookups.size()));
        for (uint16_t l : f.lookups) fbodies.u16(l);
    }
    fl.bytes(fbodies.b);

    Out ll;
    ll.u16(uint32_t(lookups.size()));
    std::vector<std::vector<uint8_t>> lbodies;
    at = 2 + 2 * uint32_t(lookups.size());
    for (const Lookup& l : lookups) {
        Out lk;
        const uint32_t n = uint32_t(l.subtables.size());
        lk.u16(l.extension ? l.extensionType : l.type).u16(0).u16(n);
        uint32_t sub = 6 + 2 * n;
        Out subs;
        for (const auto& s : l.subtables) {
            lk.u16(sub + uint32_t(subs.size()));
            if (l.extension) subs.u16(1).u16(l.type).u32(8);
            subs.bytes(s);
        }
        lk.bytes(subs.b);
        ll.u16(at);
        at += uint32_t(lk.size());
        lbodies.push_back(lk.b);
    }
    for (const auto& b : lbodies) ll.bytes(b);

    Out t;
    t.u32(0x00010000).u16(10).u16(10 + uint32_t(sl.size())).u16(10 + uint32_t(sl.size() + fl.size()));
    return t.bytes(sl.b).bytes(fl.b).bytes(ll.b).b;
}

struct KernSub {
    uint32_t coverage = 1;
    std::vector<std::tuple<uint16_t, uint16_t, int>> pairs;
    bool zeroLength = false;
};
std::vector<uint8_t> Kern(const std::vector<KernSub>& subs) {
    Out o;
    o.u16(0).u16(uint32_t(subs.size()));
    for (const KernSub& s : subs) {
        const uint32_t len = 14 + 6 * uint32_t(s.pairs.size());
        o.u16(0).u16(s.zeroLength ? 0 : len).u16(s.coverage).u16(uint32_t(s.pairs.size())).u16(0).u16(0).u16(0);
        for (auto [a, b, v] : s.pairs) o.u16(a).u16(b).u16(uint32_t(v));
    }
    return o.b;
}

std::vector<uint8_t> Face(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& tables) {
    Out f;
    f.u32(0x00010000).u16(uint32_t(tables.size())).u16(0).u16(0).u16(0);
    uint32_t at = 12 + 16 * uint32_t(tables.size());
    for (const auto& [tag, bytes] : tables) {
        f.tag(tag.c_str()).u32(0).u32(at).u32(uint32_t(bytes.size()));
        at += (uint32_t(bytes.size()) + 3) & ~3u;
    }
    for (const auto& [tag, bytes] : tables) {
        f.bytes(bytes);
        f.b.resize((f.size() + 3) & ~size_t(3));
    }
    return f.b;
}

constexpr uint16_t A = 36, V = 57, W = 58, Y = 60;
const std::vector<uint16_t> kList = {A, V, W, Y};

std::vector<GlyphKernPair> Kerning(const std::vector<uint8_t>& face, const std::vector<uint16_t>& list = kList) {
    std::vector<GlyphKernPair> out;
    EXPECT_TRUE(OpenTypeKerning::ExtractPairs(face.data(), face.size(), list.data(), uint32_t(list.size()), out));
    return out;
}

int PairValue(const std::vector<GlyphKernPair>& pairs, uint16_t a, uint16_t b) {
    for (const auto& p : pairs)
        if (p.first == a && p.second == b) return p.adjustment;
    return 0;
}

std::vector<uint8_t> KernGpos(const std::vector<Lookup>& lookups, const std::vector<uint16_t>& featureLookups) {
    return Layout({{"latn", {0}}}, {{"kern", featureLookups}}, lookups);
}

TEST(OpenTypeKerning, PairPosFormatOneAndExtension) {
    for (bool extension : {false, true}) {
        Lookup l{2, {PairPos1({{A, {{V, -80}, {W, -60}, {300, -5}}}, {Y, {{A, -90}}}})}, extension};
        auto pairs = Kerning(Face({{"GPOS", KernGpos({l}, {0})}}));
        ASSERT_EQ(pairs.size(), 3u) << extension;
        EXPECT_EQ(pairs[0].first, A);
        EXPECT_EQ(pairs[0].second, V);
        EXPECT_EQ(pairs[0].adjustment, -80);
        EXPECT_EQ(PairValue(pairs, A, W), -60);
        EXPECT_EQ(PairValue(pairs, Y, A), -90);
    }
}

TEST(OpenTypeKerning, ScriptAndLanguageChoice) {
    // Each script's feature points at its own lookup with its own A-V value.
    std::vector<Lookup> lookups;
    for (int v : {-10, -20, -30}) lookups.push_back({2, {PairPos1({{A, {{V, v}}}})}});
    std::vector<Feature> features = {{"kern", {0}}, {"kern", {1}}, {"kern", {2}}};
    const struct {
        const char* first;
        const char* second;
        int expect;
    } cases[] = {{"cyrl", "latn", -20}, {"cyrl", "DFLT", -20}, {"arab", "cyrl", -10}, {"DFLT", "latn", -20}};
    for (const auto& c : cases) {
        auto face = Face({{"GPOS", Layout({{c.first, {0}}, {c.second, {1}}}, features, lookups)}});
        EXPECT_EQ(PairValue(Kerning(face), A, V), c.expect) << c.first << " " << c.second;
    }
    // No default LangSys: the first LangSys record.
    Script noDefault{"latn", {2}, false};
    EXPECT_EQ(PairValue(Kerning(Face({{"GPOS", Layout({noDefault}, features, lookups)}})), A, V), -30);
}

TEST(OpenTypeKerning, LookupsAddSubtablesOfOneLookupDoNot) {
    Lookup first{2, {PairPos1({{A, {{V, -50}}}})}};
    Lookup second{2, {PairPos1({{A, {{V, -25}}}})}};
    EXPECT_EQ(PairValue(Kerning(Face({{"GPOS", KernGpos({first, second}, {1, 0})}})), A, V), -75);
    const struct {
        const char* name;
        std::vector<uint8_t> firstSubtable;
    } cases[] = {
        {"value 0", PairPos1({{A, {{V, 0}}}})},
        {"no XAdvance", PairPos1({{A, {{V, 7}}}}, 1)},
    };
    for (const auto& c : cases) {
        Lookup both{2, {c.firstSubtable, PairPos1({{A, {{V, -40}}}})}};
        EXPECT_EQ(PairValue(Kerning(Face({{"GPOS", KernGpos({both}, {0})}})), A, V), 0) << c.name;
    }
    Lookup cancel{2, {PairPos1({{A, {{V, 30}}}})}};
    Lookup back{2, {PairPos1({{A, {{V, -30}}}})}};
    EXPECT_TRUE(Kerning(Face({{"GPOS", KernGpos({cancel, back}, {0, 1})}})).empty());
}

TEST(OpenTypeKerning, PairPosFormatTwoClasses) {
    // ClassDef1: A class 1, V class 2 (>= class1Count 2); ClassDef2: W class 1, others 0.
    auto cd1 = Ranges2({{A, A, 1}, {V, V, 2}});
    Out cd2;
    cd2.u16(1).u16(W).u16(1).u16(1);
    auto sub = PairPos2({A, V}, cd1, cd2.b, 2, 2, {0, 0, -15, -35});
    auto pairs = Kerning(Face({{"GPOS", KernGpos({{2, {sub}}}, {0})}}));
    EXPECT_EQ(PairValue(pairs, A, W), -35);
    EXPECT_EQ(PairValue(pairs, A, V), -15);  // V is absent from ClassDef2: class 0
    EXPECT_EQ(PairValue(pairs, A, Y), -15);
    for (const auto& p : pairs) EXPECT_NE(p.first, V);
}

TEST(OpenTypeKerning, GposOrKernNeverBoth) {
    auto kern = Kern({{1, {{A, V, -100}, {A, W, -70}}}});
    auto gpos = KernGpos({{2, {PairPos1({{A, {{V, -80}}}})}}}, {0});
    auto both = Kerning(Face({{"GPOS", gpos}, {"kern", kern}}));
    EXPECT_EQ(PairValue(both, A, V), -80);
    EXPECT_EQ(PairValue(both, A, W), 0);
    // A GPOS whose chosen script has no kern feature falls back to the kern table.
    auto noKern = Layout({{"latn", {0}}, {"cyrl", {1}}}, {{"mark", {0}}, {"kern", {0}}}, {{2, {PairPos1({{A, {{V, -80}}}})}}});
    auto fallback = Kerning(Face({{"GPOS", noKern}, {"kern", kern}}));
    EXPECT_EQ(PairValue(fallback, A, V), -100);
    EXPECT_EQ(PairValue(fallback, A, W), -70);
}

TEST(OpenTypeKerning, KernTableWalk) {
    // Subtables add up; skipped coverages: minimum (2), cross-stream (4), override (8), format 2.
    auto k = Kern({{1, {{A, V, -10}, {A, V, -99}}}, {1 | 2, {{A, W, -1}}}, {1 | 4, {{A, W, -2}}}, {1 | 8, {{A, W, -3}}},
                   {0x0201, {{A, W, -4}}}, {1, {{A, V, -5}, {V, A, 9}}}});
    auto pairs = Kerning(Face({{"kern", k}}));
    EXPECT_EQ(PairValue(pairs, A, V), -15);  // first of two identical pairs wins, subtables add
    EXPECT_EQ(PairValue(pairs, A, W), 0);
    EXPECT_EQ(PairValue(pairs, V, A), 9);
    auto stop = Kern({{1, {{A, V, -10}}, true}, {1, {{A, W, -20}}}});
    auto stopped = Kerning(Face({{"kern", stop}}));
    EXPECT_EQ(PairValue(stopped, A, V), -10);
    EXPECT_EQ(PairValue(stopped, A, W), 0);
    Out v1;
    v1.u32(0x00010000).u32(1).bytes(Kern({{1, {{A, V, -10}}}}));
    EXPECT_TRUE(Kerning(Face({{"kern", v1.b}})).empty());
}

TEST(OpenTypeKerning, WorkingBudget) {
    std::vector<uint16_t> list(300);
    for (int i = 0; i < 300; ++i) list[i] = uint16_t(i + 1);
    // Each format 1 subtable costs 88 + 4 * 300 bytes of a 1,228,800-byte budget: 954 fit.
    for (uint32_t count : {954u, 955u}) {
        Lookup l{2, {}};
        for (uint32_t s = 0; s < count; ++s) l.subtables.push_back(PairPos1({{1, {{2, -int(s % 7) - 1}}}}));
        auto face = Face({{"GPOS", KernGpos({l}, {0})}});
        std::vector<GlyphKernPair> out;
        const bool ok = OpenTypeKerning::ExtractPairs(face.data(), face.size(), list.data(), 300, out);
        EXPECT_EQ(ok, count == 954) << count;
        if (ok) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].adjustment, -1);
        } else {
            EXPECT_TRUE(out.empty());
        }
    }
    std::vector<GlyphKernPair> out{{1, 2, 3}};
    EXPECT_FALSE(OpenTypeKerning::ExtractPairs(nullptr, 0, kList.data(), 4, out));
    EXPECT_TRUE(out.empty());
    const uint8_t one = 0;
    EXPECT_FALSE(OpenTypeKerning::ExtractPairs(&one, 1, kList.data(), 0, out));
}

// The walk over every glyph id of each range, as a reference for the bisection walk.
std::vector<std::pair<int32_t, uint32_t>> NaiveWalk(const std::vector<Range>& ranges, const std::vector<uint16_t>& list) {
    std::vector<std::pair<int32_t, uint32_t>> out;
    for (const Range& r : ranges)
        for (uint32_t g = r.start; g <= r.end; ++g) {
            auto it = std::lower_bound(list.begin(), list.end(), g);
            if (it != list.end() && *it == g) out.push_back({int32_t(r.value + g - r.start), uint32_t(it - list.begin())});
        }
    return out;
}

void Collect(void* context, int32_t c, uint32_t j) {
    static_cast<std::vector<std::pair<int32_t, uint32_t>>*>(context)->push_back({c, j});
}

TEST(OpenTypeCoverage, RangeWalkMatchesTheGlyphByGlyphWalk) {
    std::mt19937 rng(131);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint16_t> list;
        for (uint32_t g = 0; g < 2000; ++g)
            if (rng() % 5 == 0) list.push_back(uint16_t(g));
        std::vector<Range> ranges;
        for (uint32_t k = rng() % 12; k > 0; --k) {
            uint32_t a = rng() % 2100, b = rng() % 2100;
            if (rng() % 4) std::tie(a, b) = std::minmax(a, b);
            ranges.push_back({a, b, uint32_t(rng() % 3000)});
        }
        std::vector<uint8_t> cov = Ranges2(ranges);
        std::vector<std::pair<int32_t, uint32_t>> got;
        OpenTypeCoverage::ForEachCovered(cov.data(), cov.size(), 0, list.data(), uint32_t(list.size()), Collect, &got);
        EXPECT_EQ(got, NaiveWalk(ranges, list)) << round;
    }
}

TEST(OpenTypeCoverage, ManyFullRangesStayCheap) {
    // 10,000 ranges of 0..65535 each: a glyph-id walk would take 655 million steps per subtable.
    // The first range gives A coverage index 0; the full ranges give every glyph g index g.
    std::vector<Range> full(10001, Range{0, 65535, 0});
    full[0] = {A, A, 0};
    std::vector<uint8_t> cov = Ranges2(full);
    std::vector<uint8_t> subtable;
    {
        Out s;
        // substFormat 1, the coverage at 8, one LigatureSet after it.
        s.u16(1).u16(8).u16(1).u16(8 + uint32_t(cov.size()));
        Out set;
        set.u16(1).u16(4).u16(500).u16(2).u16(V);
        s.bytes(cov).bytes(set.b);
        subtable = s.b;
    }
    auto face = Face({{"GSUB", Layout({{"latn", {0}}}, {{"liga", {0}}}, {{4, {subtable}}})}});
    auto kernFace = Face({{"GPOS", KernGpos({{2, {[&] {
                                                   Out p;
                                                   p.u16(1).u16(12).u16(4).u16(0).u16(1).u16(12 + uint32_t(cov.size()));
                                                   p.bytes(cov).u16(1).u16(V).u16(uint32_t(-20));
                                                   return p.b;
                                               }()}}},
                                             {0})}});
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<LigatureRule> rules;
    ASSERT_TRUE(OpenTypeLigatures::Extract(face.data(), face.size(), kList.data(), 4, rules));
    auto pairs = Kerning(kernFace);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].components[0], A);
    EXPECT_EQ(rules[0].ligature, 500);
    EXPECT_EQ(PairValue(pairs, A, V), -20);
    EXPECT_LT(ms, 500.0);
}

std::vector<uint8_t> LigatureSubst(const std::vector<std::pair<uint16_t, std::vector<std::vector<uint16_t>>>>& sets) {
    // sets: first glyph -> ligatures, each {ligature glyph, component 2..}
    std::vector<uint16_t> firsts;
    for (const auto& s : sets) firsts.push_back(s.first);
    const uint32_t head = 6 + 2 * uint32_t(sets.size());
    Out body;
    std::vector<uint32_t> setAt;
    for (const auto& [first, ligs] : sets) {
        setAt.push_back(head + uint32_t(body.size()));
        Out set;
        set.u16(uint32_t(ligs.size()));
        uint32_t at = 2 + 2 * uint32_t(ligs.size());
        Out lb;
        for (const auto& l : ligs) {
            set.u16(at + uint32_t(lb.size()));
            lb.u16(l[0]).u16(uint32_t(l.size()));  // count = 1 + (l.size() - 1) components after the first
            for (size_t k = 1; k < l.size(); ++k) lb.u16(l[k]);
        }
        body.bytes(set.b).bytes(lb.b);
    }
    Out o;
    o.u16(1).u16(head + uint32_t(body.size())).u16(uint32_t(sets.size()));
    for (uint32_t a : setAt) o.u16(a);
    return o.bytes(body.b).bytes(Coverage1(firsts)).b;
}

TEST(OpenTypeLigatures, ComponentCountsAndMembership) {
    // f=73 i=76 l=79 in the list; 90 is not.
    const std::vector<uint16_t> list = {73, 76, 79};
    auto sub = LigatureSubst({{73, {{400}, {401, 76}, {402, 79, 76, 73}, {403, 76, 76, 76, 76}, {404, 90}, {405, 79, 79}}}});
    for (bool extension : {false, true}) {
        Lookup l{4, {sub}, extension, 7};
        auto face = Face({{"GSUB", Layout({{"latn", {0}}}, {{"liga", {0}}, {"dlig", {0}}}, {l})}});
        std::vector<LigatureRule> rules;
        ASSERT_TRUE(OpenTypeLigatures::Extract(face.data(), face.size(), list.data(), 3, rules));
        ASSERT_EQ(rules.size(), 3u) << extension;
        EXPECT_EQ(rules[0].ligature, 401);
        EXPECT_EQ(rules[0].componentCount, 2);
        EXPECT_EQ(rules[0].components[1], 76);
        EXPECT_EQ(rules[0].components[2], 0);
        EXPECT_EQ(rules[1].ligature, 402);
        EXPECT_EQ(rules[1].componentCount, 4);
        EXPECT_EQ(rules[1].components[3], 73);
        EXPECT_EQ(rules[2].ligature, 405);
    }
    std::vector<LigatureRule> rules;
    auto noGsub = Face({{"GPOS", KernGpos({}, {})}});
    EXPECT_FALSE(OpenTypeLigatures::Extract(noGsub.data(), noGsub.size(), list.data(), 3, rules));
}

TEST(OpenTypeLigatures, RuleCap) {
    std::vector<uint16_t> list;
    for (uint16_t g = 1; g <= 70; ++g) list.push_back(g);
    std::vector<std::pair<uint16_t, std::vector<std::vector<uint16_t>>>> sets;
    for (uint16_t a = 1; a <= 70; ++a) {
        std::vector<std::vector<uint16_t>> ligs;
        for (uint16_t b = 1; b <= 70; ++b) ligs.push_back({uint16_t(1000 + a), b});
        sets.push_back({a, ligs});
    }
    auto face = Face({{"GSUB", Layout({{"latn", {0}}}, {{"liga", {0}}}, {{4, {LigatureSubst(sets)}}})}});
    std::vector<LigatureRule> rules;
    ASSERT_TRUE(OpenTypeLigatures::Extract(face.data(), face.size(), list.data(), uint32_t(list.size()), rules));
    ASSERT_EQ(rules.size(), OpenTypeLigatures::kMaxRules);  // 4,900 qualify
    EXPECT_EQ(rules.back().components[0], 1 + (4095 / 70));
    EXPECT_EQ(rules.back().components[1], 1 + 4095 % 70);
}

}  // namespace
