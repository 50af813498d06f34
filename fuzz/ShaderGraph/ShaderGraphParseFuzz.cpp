// Outside text through the ".qvshader" reader: the report's ok flag agrees with its errors,
// every diagnostic names a line of the text, the graph's id map and id column stay inverse
// with the next id above every id, links join existing nodes, and the same text with CR LF
// line ends reads to the same graph and report. An accepted graph, written back between its
// document's prefix and suffix, reads again to as many nodes with the same ids and types.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ShaderGraph/ShaderGraphHlsl.h"
#include "ShaderGraph/ShaderGraphText.h"

using namespace Oskeldar::Quorvane;

namespace {
void CheckReport(const ParseReport& report, uint32_t lineCount) {
    if (report.ok != report.errors.empty()) std::abort();
    for (const auto* list : {&report.errors, &report.warnings})
        for (const ParseDiagnostic& d : *list)
            if (d.line > lineCount || d.message.empty() || d.message.size() > 4096 + 256) std::abort();
}

void CheckGraph(const ShaderGraph& g) {
    const uint32_t n = g.NodeCount();
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t id = g.nodeIds[i];
        if (g.IndexOf(id) != i || id >= g.nextId) std::abort();
        if (g.paramOffsets[i] != kNoIndex && g.paramOffsets[i] + g.paramCounts[i] > g.params.size()) std::abort();
    }
    uint32_t mapped = 0;
    for (uint32_t index : g.idMap) mapped += index != kNoIndex;
    if (mapped != n) std::abort();
    for (size_t l = 0; l < g.linkSourceIds.size(); ++l)
        if (g.IndexOf(g.linkSourceIds[l]) == kNoIndex || g.IndexOf(g.linkDestinationIds[l]) == kNoIndex) std::abort();
}

bool SameDiagnostics(const std::vector<ParseDiagnostic>& a, const std::vector<ParseDiagnostic>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].line != b[i].line || a[i].message != b[i].message) return false;
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    uint32_t lines = 1;
    for (char c : text) lines += c == '\n';
    ShaderGraph graph;
    ShaderDocumentParts parts;
    const ParseReport report = ShaderGraphTextParser::Parse(text, graph, &parts);
    CheckReport(report, lines);
    CheckGraph(graph);
    if (report.ok && parts.prefix.size() + parts.suffix.size() > text.size()) std::abort();

    std::string crlf;
    crlf.reserve(text.size() + lines);
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    ShaderGraph again;
    const ParseReport second = ShaderGraphTextParser::Parse(crlf, again);
    if (second.ok != report.ok || !SameDiagnostics(second.errors, report.errors) ||
        !SameDiagnostics(second.warnings, report.warnings) || !(again == graph))
        std::abort();
    if (report.ok) {
        const std::string written = parts.prefix + ShaderGraphHlsl::Generate(graph) + parts.suffix;
        ShaderGraph reread;
        if (!ShaderGraphTextParser::Parse(written, reread).ok || reread.NodeCount() != graph.NodeCount()) std::abort();
        for (uint32_t i = 0; i < graph.NodeCount(); ++i) {
            const uint32_t j = reread.IndexOf(graph.nodeIds[i]);
            if (j == kNoIndex || reread.nodeTypes[j] != graph.nodeTypes[i]) std::abort();
        }
    }
    return 0;
}
