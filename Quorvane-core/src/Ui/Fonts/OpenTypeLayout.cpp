#include "Ui/Fonts/OpenTypeLayout.h"

#include "Ui/Fonts/FaceMetrics.h"

#include <algorithm>
#include <bitset>
#include <memory>

// Table layouts: Microsoft OpenType specification 1.9, "OpenType Layout Common Table
// Formats", "GPOS", "GSUB" and "kern".
namespace Oskeldar::Quorvane::Ui {
namespace {

using Sfnt::Reader;

constexpr uint32_t Tag(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 | uint8_t(t[3]);
}

// The list positions [lo, hi) of the glyphs in start..end.
void ListSpan(const uint16_t* glyphs, uint32_t n, uint32_t start, uint32_t end, uint32_t& lo, uint32_t& hi) {
    lo = uint32_t(std::lower_bound(glyphs, glyphs + n, start) - glyphs);
    hi = uint32_t(std::upper_bound(glyphs, glyphs + n, end) - glyphs);
}

int32_t ListIndex(const uint16_t* glyphs, uint32_t n, uint32_t g) {
    const uint16_t* it = std::lower_bound(glyphs, glyphs + n, g);
    return (it != glyphs + n && *it == g) ? int32_t(it - glyphs) : -1;
}

// The LookupList indices of the wanted features for the chosen script and language system,
// ascending and without repeats.
std::vector<uint16_t> GatherLookups(const Reader& r, uint64_t table, const uint32_t* tags, int tagCount) {
    std::vector<uint16_t> out;
    const uint64_t scripts = table + r.U16(table + 4), features = table + r.U16(table + 6);
    const uint32_t scriptCount = r.U16(scripts);
    int64_t chosen = -1;
    for (uint32_t i = 0; i < scriptCount; ++i) {
        const uint32_t tag = r.U32(scripts + 2 + 6ull * i);
        if (tag == Tag("latn")) {
            chosen = i;
            break;
        }
        if (tag == Tag("DFLT")) chosen = i;
    }
    if (scriptCount == 0) return out;
    if (chosen < 0) chosen = 0;
    const uint64_t script = scripts + r.U16(scripts + 2 + 6ull * uint64_t(chosen) + 4);
    uint64_t langSys;
    if (r.U16(script) != 0) langSys = script + r.U16(script);
    else if (r.U16(script + 2) != 0) langSys = script + r.U16(script + 8);
    else return out;
    auto seen = std::make_unique<std::bitset<65536>>();
    auto addFeature = [&](uint32_t index) {
        const uint64_t rec = features + 2 + 6ull * index;
        const uint32_t tag = r.U32(rec);
        if (std::find(tags, tags + tagCount, tag) == tags + tagCount) return;
        const uint64_t ft = features + r.U16(rec + 4);
        const uint32_t count = r.U16(ft + 2);
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t lookup = r.U16(ft + 4 + 2ull * k);
            if (!seen->test(lookup)) {
                seen->set(lookup);
                out.push_back(uint16_t(lookup));
            }
        }
    };
    const uint32_t required = r.U16(langSys + 2);
    if (required != 0xFFFF) addFeature(required);
    const uint32_t featureCount = r.U16(langSys + 4);
    for (uint32_t k = 0; k < featureCount; ++k) {
        const uint32_t index = r.U16(langSys + 6 + 2ull * k);
        if (index != 0xFFFF) addFeature(index);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Calls take(type, position) for each subtable of the lookup, resolving extension subtables.
template <class Take>
void ForEachSubtable(const Reader& r, uint64_t lookup, uint32_t extensionType, Take take) {
    const uint32_t type = r.U16(lookup), count = r.U16(lookup + 4);
    for (uint32_t s = 0; s < count; ++s) {
        uint64_t sub = lookup + r.U16(lookup + 6 + 2ull * s);
        uint32_t subType = type;
        if (type == extensionType) {
            subType = r.U16(sub + 2);
            sub += r.U32(sub + 4);
        }
        if (!take(subType, sub)) return;
    }
}

uint32_t ClassOf(const Reader& r, uint64_t cd, uint32_t g) {
    switch (r.U16(cd)) {
    case 1: {
        const uint32_t start = r.U16(cd + 2), count = r.U16(cd + 4);
        return (g >= start && g < start + count) ? r.U16(cd + 6 + 2ull * (g - start)) : 0;
    }
    case 2: {
        const uint32_t ranges = r.U16(cd + 2);
        for (uint32_t k = 0; k < ranges; ++k) {
            const uint64_t rec = cd + 4 + 6ull * k;
            if (r.U16(rec) <= g && g <= r.U16(rec + 2)) return r.U16(rec + 4);
        }
        return 0;
    }
    default:
        return 0;
    }
}

// Classes of every list glyph; format 2 ranges in table order, first match standing.
void ClassesOf(const Reader& r, uint64_t cd, const uint16_t* glyphs, uint32_t n, std::vector<uint32_t>& out) {
    out.assign(n, 0);
    if (r.U16(cd) != 2) {
        for (uint32_t i = 0; i < n; ++i) out[i] = ClassOf(r, cd, glyphs[i]);
        return;
    }
    std::vector<uint8_t> set(n, 0);
    const uint32_t ranges = r.U16(cd + 2);
    for (uint32_t k = 0; k < ranges; ++k) {
        const uint64_t rec = cd + 4 + 6ull * k;
        const uint32_t start = r.U16(rec), end = r.U16(rec + 2), cls = r.U16(rec + 4);
        if (start > end) continue;
        uint32_t lo, hi;
        ListSpan(glyphs, n, start, end, lo, hi);
        for (uint32_t i = lo; i < hi; ++i)
            if (!set[i]) {
                set[i] = 1;
                out[i] = cls;
            }
    }
}

uint32_t Popcount(uint32_t v) { return uint32_t(__builtin_popcount(v)); }

// XAdvance of a value record, or 0 when the format has none.
int32_t XAdvance(const Reader& r, uint64_t record, uint32_t format) {
    if (!(format & 4)) return 0;
    return r.S16(record + 2 * Popcount(format & 3));
}

struct PairSubtable {
    uint64_t position = 0;
    int32_t lookup = 0;
    int16_t kind = 0;                 // 1 PairPos format 1, 2 PairPos format 2, 3 kern format 0
    std::vector<int32_t> coverage;    // kind 1: coverage index; kind 2: ClassDef1 class; -1 not covered
    std::vector<uint16_t> class2;     // kind 2
    struct Pair {
        int32_t first, second, value;
    };
    std::vector<Pair> pairs;          // kind 3, stable-sorted by first
};

struct Collector {
    const Reader& r;
    const uint16_t* glyphs;
    uint32_t n;
    uint64_t budget;
    bool exhausted = false;
    std::vector<PairSubtable> subtables;

    bool Charge(uint64_t bytes) {
        if (bytes > budget) {
            exhausted = true;
            return false;
        }
        budget -= bytes;
        return true;
    }
};

void SetCoverage(void* context, int32_t c, uint32_t listIndex) {
    auto& coverage = *static_cast<std::vector<int32_t>*>(context);
    if (coverage[listIndex] == -1) coverage[listIndex] = c;
}

bool TakePairSubtable(Collector& k, uint64_t sub, int32_t lookupNumber) {
    const uint32_t format = k.r.U16(sub);
    if (format != 1 && format != 2) return true;
    for (auto it = k.subtables.rbegin(); it != k.subtables.rend() && it->lookup == lookupNumber; ++it)
        if (it->position == sub) return true;
    if (!k.Charge(88 + (format == 1 ? 4ull : 6ull) * k.n)) return false;
    PairSubtable t;
    t.position = sub;
    t.lookup = lookupNumber;
    t.kind = int16_t(format);
    t.coverage.assign(k.n, -1);
    OpenTypeCoverage::ForEachCovered(k.r.d, k.r.n, sub + k.r.U16(sub + 2), k.glyphs, k.n, SetCoverage, &t.coverage);
    if (format == 2) {
        std::vector<uint32_t> classes;
        ClassesOf(k.r, sub + k.r.U16(sub + 10), k.glyphs, k.n, classes);
        t.class2.assign(classes.begin(), classes.end());
        ClassesOf(k.r, sub + k.r.U16(sub + 8), k.glyphs, k.n, classes);
        for (uint32_t i = 0; i < k.n; ++i)
            if (t.coverage[i] != -1) t.coverage[i] = int32_t(classes[i]);
    }
    k.subtables.push_back(std::move(t));
    return true;
}

// False when GPOS gave no lookups.
bool CollectGpos(Collector& k) {
    const Sfnt::TableRef gpos = Sfnt::FindTable(k.r.d, k.r.n, "GPOS");
    if (!gpos.found || k.r.U16(gpos.offset) != 1) return false;
    const uint32_t kern = Tag("kern");
    const std::vector<uint16_t> lookups = GatherLookups(k.r, gpos.offset, &kern, 1);
    if (lookups.empty()) return false;
    const uint64_t list = gpos.offset + k.r.U16(gpos.offset + 8);
    const uint32_t lookupCount = k.r.U16(list);
    int32_t number = 0;
    for (uint16_t index : lookups) {
        if (index >= lookupCount) continue;
        if (k.exhausted) break;
        const uint64_t lookup = list + k.r.U16(list + 2 + 2ull * index);
        const int32_t thisNumber = number++;
        ForEachSubtable(k.r, lookup, 9, [&](uint32_t type, uint64_t sub) {
            if (type != 2) return true;
            return TakePairSubtable(k, sub, thisNumber);
        });
    }
    return true;
}

void CollectKern(Collector& k) {
    const Sfnt::TableRef kern = Sfnt::FindTable(k.r.d, k.r.n, "kern");
    if (!kern.found || k.r.U16(kern.offset) != 0) return;
    const uint32_t count = k.r.U16(kern.offset + 2);
    uint64_t sub = kern.offset + 4;
    for (uint32_t s = 0; s < count && !k.exhausted; ++s) {
        const uint32_t length = k.r.U16(sub + 2), coverage = k.r.U16(sub + 4);
        if ((coverage >> 8) == 0 && (coverage & 0xF) == 1) {
            const uint32_t pairs = k.r.U16(sub + 6);
            std::vector<PairSubtable::Pair> kept;
            for (uint32_t p = 0; p < pairs; ++p) {
                const uint64_t rec = sub + 14 + 6ull * p;
                const int32_t a = ListIndex(k.glyphs, k.n, k.r.U16(rec)), b = ListIndex(k.glyphs, k.n, k.r.U16(rec + 2));
                if (a >= 0 && b >= 0) kept.push_back({a, b, k.r.S16(rec + 4)});
            }
            if (!kept.empty()) {
                if (!k.Charge(88 + 12ull * kept.size())) return;
                std::stable_sort(kept.begin(), kept.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
                PairSubtable t;
                t.position = sub;
                t.lookup = int32_t(s);
                t.kind = 3;
                t.pairs = std::move(kept);
                k.subtables.push_back(std::move(t));
            }
        }
        if (length == 0) return;
        sub += length;
    }
}

bool Covers(const PairSubtable& t, uint32_t i) {
    if (t.kind != 3) return t.coverage[i] != -1;
    auto it = std::lower_bound(t.pairs.begin(), t.pairs.end(), int32_t(i), [](const auto& p, int32_t v) { return p.first < v; });
    return it != t.pairs.end() && it->first == int32_t(i);
}

void Apply(const Reader& r, const PairSubtable& t, uint32_t i, const uint16_t* glyphs, uint32_t n, std::vector<int32_t>& adj,
           std::vector<uint8_t>& done) {
    auto add = [&](int32_t j, int32_t value) {
        if (!done[j]) {
            done[j] = 1;
            adj[j] += value;
        }
    };
    const uint64_t sub = t.position;
    if (t.kind == 3) {
        auto it = std::lower_bound(t.pairs.begin(), t.pairs.end(), int32_t(i), [](const auto& p, int32_t v) { return p.first < v; });
        for (; it != t.pairs.end() && it->first == int32_t(i); ++it) add(it->second, it->value);
        return;
    }
    const uint32_t vf1 = r.U16(sub + 4), vf2 = r.U16(sub + 6);
    const uint64_t valueBytes = 2ull * (Popcount(vf1) + Popcount(vf2));
    if (t.kind == 1) {
        const uint32_t c = uint32_t(t.coverage[i]);
        if (c >= r.U16(sub + 8)) return;
        const uint64_t set = sub + r.U16(sub + 10 + 2ull * c);
        const uint32_t count = r.U16(set);
        for (uint32_t p = 0; p < count; ++p) {
            const uint64_t rec = set + 2 + (2 + valueBytes) * p;
            const int32_t j = ListIndex(glyphs, n, r.U16(rec));
            if (j >= 0) add(j, XAdvance(r, rec + 2, vf1));
        }
        return;
    }
    const uint32_t c1 = uint32_t(t.coverage[i]), class1Count = r.U16(sub + 12), class2Count = r.U16(sub + 14);
    if (c1 >= class1Count) return;
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t c2 = t.class2[j];
        if (c2 >= class2Count) continue;
        add(int32_t(j), XAdvance(r, sub + 16 + valueBytes * (uint64_t(c1) * class2Count + c2), vf1));
    }
}

}  // namespace

namespace OpenTypeCoverage {

void ForEachCovered(const uint8_t* data, uint64_t size, uint64_t at, const uint16_t* glyphs, uint32_t n, Visit visit,
                    void* context) {
    const Reader r{data, size};
    switch (r.U16(at)) {
    case 1: {
        const uint32_t count = r.U16(at + 2);
        for (uint32_t k = 0; k < count; ++k) {
            const int32_t j = ListIndex(glyphs, n, r.U16(at + 4 + 2ull * k));
            if (j >= 0) visit(context, int32_t(k), uint32_t(j));
        }
        return;
    }
    case 2: {
        const uint32_t ranges = r.U16(at + 2);
        for (uint32_t k = 0; k < ranges; ++k) {
            const uint64_t rec = at + 4 + 6ull * k;
            const uint32_t start = r.U16(rec), end = r.U16(rec + 2), first = r.U16(rec + 4);
            if (start > end) continue;
            uint32_t lo, hi;
            ListSpan(glyphs, n, start, end, lo, hi);
            for (uint32_t j = lo; j < hi; ++j) visit(context, int32_t(first + (glyphs[j] - start)), j);
        }
        return;
    }
    default:
        return;
    }
}

}  // namespace OpenTypeCoverage

namespace OpenTypeKerning {

bool ExtractPairs(const uint8_t* data, uint64_t size, const uint16_t* glyphs, uint32_t n, std::vector<GlyphKernPair>& out) {
    out.clear();
    if (data == nullptr || glyphs == nullptr || n == 0) return false;
    const Reader r{data, size};
    Collector k{r, glyphs, n, uint64_t(std::max<uint32_t>(n, 256)) * 4096, false, {}};
    if (!CollectGpos(k)) CollectKern(k);
    if (k.exhausted) return false;
    std::vector<int32_t> adj(n);
    std::vector<uint8_t> done(n);
    for (uint32_t i = 0; i < n; ++i) {
        bool any = false;
        for (const PairSubtable& t : k.subtables)
            if (Covers(t, i)) {
                any = true;
                break;
            }
        if (!any) continue;
        std::fill(adj.begin(), adj.end(), 0);
        int32_t previous = -1;
        bool first = true;
        for (const PairSubtable& t : k.subtables) {
            if (first || t.lookup != previous) std::fill(done.begin(), done.end(), 0);
            first = false;
            previous = t.lookup;
            if (Covers(t, i)) Apply(r, t, i, glyphs, n, adj, done);
        }
        for (uint32_t j = 0; j < n; ++j)
            if (adj[j] != 0) out.push_back({glyphs[i], glyphs[j], adj[j]});
    }
    return true;
}

}  // namespace OpenTypeKerning

namespace OpenTypeLigatures {
namespace {

struct LigatureWalk {
    const Reader& r;
    const uint16_t* glyphs;
    uint32_t n;
    uint64_t sub;
    uint32_t setCount;
    std::vector<LigatureRule>& out;
};

void VisitCovered(void* context, int32_t c, uint32_t listIndex) {
    LigatureWalk& w = *static_cast<LigatureWalk*>(context);
    if (w.out.size() >= kMaxRules || c < 0 || uint32_t(c) >= w.setCount) return;
    const uint64_t set = w.sub + w.r.U16(w.sub + 6 + 2ull * uint32_t(c));
    const uint32_t count = w.r.U16(set);
    for (uint32_t k = 0; k < count && w.out.size() < kMaxRules; ++k) {
        const uint64_t lig = set + w.r.U16(set + 2 + 2ull * k);
        const uint32_t components = w.r.U16(lig + 2);
        if (components < 2 || components > 4) continue;
        LigatureRule rule;
        rule.components[0] = w.glyphs[listIndex];
        bool all = true;
        for (uint32_t m = 1; m < components && all; ++m) {
            const uint32_t g = w.r.U16(lig + 4 + 2ull * (m - 1));
            all = ListIndex(w.glyphs, w.n, g) >= 0;
            rule.components[m] = uint16_t(g);
        }
        if (!all) continue;
        rule.componentCount = uint8_t(components);
        rule.ligature = uint16_t(w.r.U16(lig));
        w.out.push_back(rule);
    }
}

}  // namespace

bool Extract(const uint8_t* data, uint64_t size, const uint16_t* glyphs, uint32_t n, std::vector<LigatureRule>& out) {
    out.clear();
    if (data == nullptr || glyphs == nullptr || n == 0) return false;
    const Reader r{data, size};
    const Sfnt::TableRef gsub = Sfnt::FindTable(data, size, "GSUB");
    if (!gsub.found || r.U16(gsub.offset) != 1) return false;
    const uint32_t tags[] = {Tag("ccmp"), Tag("rlig"), Tag("liga"), Tag("clig")};
    const std::vector<uint16_t> lookups = GatherLookups(r, gsub.offset, tags, 4);
    const uint64_t list = gsub.offset + r.U16(gsub.offset + 8);
    const uint32_t lookupCount = r.U16(list);
    for (uint16_t index : lookups) {
        if (out.size() >= kMaxRules) break;
        if (index >= lookupCount) continue;
        const uint64_t lookup = list + r.U16(list + 2 + 2ull * index);
        ForEachSubtable(r, lookup, 7, [&](uint32_t type, uint64_t sub) {
            if (out.size() >= kMaxRules) return false;
            if (type != 4 || r.U16(sub) != 1) return true;
            LigatureWalk w{r, glyphs, n, sub, r.U16(sub + 4), out};
            OpenTypeCoverage::ForEachCovered(data, size, sub + r.U16(sub + 2), glyphs, n, VisitCovered, &w);
            return true;
        });
    }
    return true;
}

}  // namespace OpenTypeLigatures
}  // namespace Oskeldar::Quorvane::Ui
