// Builds a sheet of custom properties, var() references (nested in brackets, deeper than
// the tokenizer matches too), fallbacks, registrations and ordinary declarations using
// var() from the input bytes, and cascades a fixed 30-element document over it with
// limits taken from the first byte. Every run ends in success or ArenaFull with a named
// table; entries name scopes and values that exist.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Brevanta/Cascade/CascadeHarness.h"

using namespace CascadeHarness;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Next() { return at < size ? data[at++] : 0; }
    bool More() const { return at < size; }
};

std::string Name(Reader& r) { return "--v" + std::to_string(r.Next() % 8); }

std::string Value(Reader& r, int depth) {
    static const char* words[] = {"red", "1px", "a", "\\", ",", "(", ")", "", "calc(1px + 2px)", "var(", "--v1", "!"};
    std::string v;
    for (int n = 1 + r.Next() % 4; n > 0 && r.More(); --n) {
        const uint8_t op = r.Next() % 6;
        if (op == 0 || depth > 3) v += words[r.Next() % 12];
        else if (op == 1) v += "var(" + Name(r) + ")";
        else if (op == 2) v += "var(" + Name(r) + "," + Value(r, depth + 1) + ")";
        else if (op == 3) v += "var(" + Name(r) + " junk)";
        else if (op == 4) {
            const int brackets = (r.Next() % 4) * 100;  // up to 300: past the matched depth
            v += std::string(size_t(brackets), '(') + "var(" + Name(r) + std::string(size_t(brackets), ')');
        } else {
            v += "var(" + Name(r);  // left open
        }
        v += r.Next() % 2 ? " " : "";
    }
    return v;
}

std::string BuildSheet(Reader& r) {
    static const char* selectors[] = {"*", "div", ".a", ".b:hover", "html:hover p", "p:not(:focus)", ":root"};
    static const char* syntaxes[] = {"'*'", "'<length>'", "'<color>'", "'<length> | auto'", "'<integer>+'"};
    static const char* properties[] = {"color", "width", "margin", "border", "font-size", "background"};
    std::string s;
    while (r.More()) {
        const uint8_t op = r.Next() % 8;
        if (op == 0) {
            s += "@property " + Name(r) + " { syntax: " + syntaxes[r.Next() % 5] + "; inherits: " +
                 (r.Next() % 2 ? "true" : "false") + "; initial-value: " + (r.Next() % 2 ? "1px" : "red") + " }\n";
            continue;
        }
        s += std::string(selectors[r.Next() % 7]) + " { ";
        for (int n = 1 + r.Next() % 4; n > 0 && r.More(); --n) {
            if (r.Next() % 3) s += Name(r) + ": " + Value(r, 0);
            else s += std::string(properties[r.Next() % 6]) + ": " + Value(r, 0);
            s += r.Next() % 7 == 0 ? " !important; " : "; ";
        }
        s += "}\n";
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Harness h;
    h.doc.Add(-1, "html");
    for (int i = 1; i < 30; ++i) h.doc.Add((i * 7) % i, i % 3 ? "div" : "p", {i % 2 ? "a" : "b"});
    Reader reader{data + 2, size - 2};
    const std::string sheet = BuildSheet(reader);
    if (!h.Prepare({{1, sheet}}, data[1] & 1)) return 0;
    CascadeLimits limits = CascadeLimits::ForDocument(30);
    if (data[0] & 1) {
        uint32_t* fields = reinterpret_cast<uint32_t*>(&limits);
        for (int i = 0; i < 21; ++i) fields[i] = 1u + ((data[0] >> (i % 7)) & 1) * 7u;
        limits.elements = 30;
    }
    if (data[0] & 2) limits.substitutionText = 8 + data[1];
    const PassResult r = h.Run(limits);
    Check(r.ok || (r.error == Error::ArenaFull && !r.table.empty()));
    if (!r.ok) return 0;
    const CascadeOutput& o = h.memory.Output();
    for (int e = 0; e < 30; ++e) {
        const CascadeEntry& entry = h.Entry(e);
        Check(entry.customScope <= o._customScopes.count);
        Check(uint64_t(entry.scopeVariantFirst) + entry.scopeVariantCount <= o._scopeVariants.count);
        for (uint32_t s = entry.customScope; s; s = o._customScopes.items[s - 1].parent) {
            const CustomScopeRecord& rec = o._customScopes.items[s - 1];
            Check(rec.parent < s && uint64_t(rec.firstValue) + rec.valueCount <= o._customValues.count);
            for (uint32_t i = 0; i < rec.valueCount; ++i) {
                const CustomValueRecord& v = o._customValues.items[rec.firstValue + i];
                Check(uint64_t(v.textOffset) + v.textLength <= h.context._text.count);
                Check(i == 0 || o._customValues.items[rec.firstValue + i - 1].name < v.name);
            }
        }
    }
    return 0;
}
