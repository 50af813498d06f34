// Outside bytes as a ".qvscript" text. A text that reads without errors is printed, the
// print is read again (it must read without errors and print the same text), and the graph
// is compiled; a compile that is ok has a module, one that is not has no module.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Scripts/ScriptAsset.h"
#include "Scripts/ScriptGraphCompiler.h"
#include "Scripts/ScriptGraphText.h"

using namespace Oskeldar::Quorvane;

namespace {

ScriptCompileOptions CompileOptions() {
    ScriptCompileOptions options;
    options.memory64 = true;
    return options;
}

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "script_text_fuzz: %s\n%s\n", what, detail.c_str());
    std::abort();
}

// A Custom body whose braces close, at some line, more blocks than it opened, or that ends
// with blocks open, reads back cut short or swallowing the "}" printed after it: the text
// cannot carry it.
bool HasUncarriedBody(const ScriptGraph& g) {
    for (uint32_t i = 0; i < g.NodeCount(); ++i) {
        if (g.nodeTypes[i] != kCustomNodeType) continue;
        const std::string_view body = g.Text(g.customBodies[i]);
        int32_t depth = 0;
        for (size_t at = 0; at <= body.size();) {
            const size_t lf = std::min(body.find('\n', at), body.size());
            int32_t lowest = 0;
            const int32_t d = ScriptGraphText::BraceDelta(GraphTextMarkers::TrimLine(body.substr(at, lf - at)), &lowest);
            if (depth + lowest < 0) return true;
            depth += d;
            at = lf + 1;
        }
        if (depth != 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ScriptDocument doc;
    const ParseReport report = ScriptAsset::ParseText(doc, text);
    if (report.ok != report.errors.empty()) Fail("ok disagrees with the errors", text);
    for (const ParseDiagnostic& d : report.errors)
        if (d.message.empty()) Fail("empty error", text);
    if (!report.ok) {
        if (doc.graph.NodeCount() != 0 || !doc.head.empty()) Fail("a failed parse changed the document", text);
        return 0;
    }
    const ScriptCompileResult r = ScriptGraphCompiler::Compile(doc, CompileOptions());
    if (r.ok == r.module.empty()) Fail("module presence", text);
    if (HasUncarriedBody(doc.graph)) return 0;
    const std::string printed = ScriptGraphText::Print(doc.graph).text;
    ScriptGraph again;
    std::string head, tail, name;
    const ParseReport second = ScriptGraphText::Parse(doc.head + printed + doc.tail, again, &head, &tail, &name);
    if (!second.ok) Fail("the print does not read back", second.errors[0].message + "\n" + printed);
    if (head != doc.head || tail != doc.tail || name != doc.name) Fail("head, tail or name changed", printed);
    if (ScriptGraphText::Print(again).text != printed) Fail("the print of the print differs", printed);
    return 0;
}
