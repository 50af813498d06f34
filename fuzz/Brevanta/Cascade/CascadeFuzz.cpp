// Parses arbitrary text as an author sheet and cascades a fixed 50-element document over
// it with tiny limits taken from the first bytes, with or without hand-made scopes on the
// root; every run must end in success or in ArenaFull with a named table, and the entries
// must name rows and scopes that exist.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Brevanta/Cascade/CascadeHarness.h"

using namespace CascadeHarness;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

Document MakeDocument() {
    const char* types[] = {"div", "p", "span", "a", "li"};
    const char* classes[] = {"a", "b", "c", "x"};
    Document d;
    d.Add(-1, "html");
    uint32_t seed = 12345;
    auto next = [&]() { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    for (int i = 1; i < 50; ++i) {
        const int e = d.Add(int(next() % uint32_t(i)), types[next() % 5], {classes[next() % 4]}, next() % 5 ? "" : "id" + std::to_string(i % 3));
        if (i % 7 == 0) d.elements[size_t(e)].style = "color: red; width: 3px";
        if (i % 11 == 0) d.elements[size_t(e)].hints = {{*CssProperties::Find("height"), 0, CssValue::Length(1, 128)}};
        if (i % 5 == 0) d.elements[size_t(e)].attrs["title"] = "t";
    }
    return d;
}

// Scopes the cascade cannot make itself yet: the root gets a base scope and scope variants
// (its own hover, a descendant's at one band, two states), as far as the tables take them.
void InstallRootScopes(StyleContext& c, CascadeOutput& o, CascadeEntry& root) {
    auto scope = [&](uint32_t name, std::string_view text) -> uint32_t {
        const uint32_t at = c._text.count;
        for (char ch : text)
            if (!c._text.Append(ch)) return 0;
        if (!o._customValues.Append(CustomValueRecord{name, at, uint32_t(text.size()), 1, 0})) return 0;
        if (!o._customScopes.Append(CustomScopeRecord{0, o._customValues.count - 1, 1, 0})) return 0;
        return o._customScopes.count;
    };
    root.customScope = scope(1, "base");
    root.scopeVariantFirst = o._scopeVariants.count;
    root.scopeVariantCount = 0;
    root.scopeVariantBands = 0;
    const StateSet sets[3] = {
        {{{0, 35, {0, 0}, 0}}, 1},
        {{{0, 35, {0, 0}, 9}, {1, 0, {0, 0}, 1}}, 2},
        {{{0, 28, {0, 0}, 0}, {0, 35, {0, 0}, 3}}, 2},
    };
    for (const StateSet& s : sets) {
        const uint32_t v = scope(1, s.count == 1 ? "one" : "two");
        if (!v || !o._scopeVariants.Append(ScopeVariantRecord{s, v})) return;
        ++root.scopeVariantCount;
        root.scopeVariantBands |= s.conditions[s.count - 1].kind == 1 ? uint64_t(1) << s.conditions[s.count - 1].value : ~uint64_t(0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    Harness h;
    h.doc = MakeDocument();
    h.environment.variantMode = data[0] % 3;
    h.environment.viewportWidth = 200u + 100u * (data[1] % 12);
    h.generateAfter = data[2] & 1;
    if (data[2] & 4) h.afterRoot = InstallRootScopes;
    const std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);
    if (!h.Prepare({{1, std::string(text)}}, data[2] & 2)) return 0;
    CascadeLimits limits{};
    uint32_t* fields = reinterpret_cast<uint32_t*>(&limits);
    for (int i = 0; i < 21; ++i) fields[i] = 1u + ((data[3] >> (i % 8)) & 1) * 3u;
    limits.elements = 50;
    const PassResult r = h.Run(limits);
    Check(r.ok || (r.error == Error::ArenaFull && !r.table.empty()));
    if (!r.ok) return 0;
    const CascadeOutput& o = h.memory.Output();
    for (int e = 0; e < 50; ++e) {
        const CascadeEntry& entry = h.Entry(e);
        Check(entry.layoutRow < o.layout.rows.count && entry.boxRow < o.box.rows.count && entry.textRow < o.text.rows.count);
        Check(uint64_t(entry.variantFirst) + entry.variantCount <= o._variants.count);
        for (uint32_t i = 0; i < entry.variantCount; ++i) {
            const VariantRecord& v = o._variants.items[entry.variantFirst + i];
            Check(v.set.count <= 4 && v.layoutRow < o.layout.rows.count && v.textRow < o.text.rows.count);
        }
        Check(uint64_t(entry.scopeVariantFirst) + entry.scopeVariantCount <= o._scopeVariants.count);
        for (uint32_t i = 0; i < entry.scopeVariantCount; ++i) {
            const ScopeVariantRecord& v = o._scopeVariants.items[entry.scopeVariantFirst + i];
            Check(v.set.count <= 4 && v.customScope <= o._customScopes.count);
        }
    }
    return 0;
}
