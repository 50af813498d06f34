// The compile's checks in their order (refused nodes, duplicate handlers, reachability),
// then emission, then the sorted and collapsed diagnostics.
#include "Scripts/ScriptGraphCompiler.h"

#include "Scripts/ScriptGraphText.h"

#include <algorithm>

namespace Oskeldar::Quorvane {
namespace {

using GraphCompilerC = ScriptNodeCatalog;

constexpr std::string_view kCustomRefusal =
    "holds JavaScript the graph cannot represent -- it is preserved verbatim but cannot be compiled; replace it "
    "with graph nodes before running this script";
constexpr std::string_view kSecondHandler =
    "is a second handler for the same event -- one module cannot export the same name twice, so pick one and "
    "merge the chains";
constexpr std::string_view kUnreachable =
    "sits in an exec chain no event handler reaches, so it would never run -- wire it to OnStart or OnUpdate, "
    "or delete it";

// The bound check comes first because a Custom node has type 0xFFFF and Get accepts only indexes
// below kCount; a Custom node is therefore of no kind here.
bool GraphCompilerIsKind(const ScriptGraph& g, uint32_t index, ScriptNodeKind kind) {
    return g.nodeTypes[index] < GraphCompilerC::kCount && GraphCompilerC::Get(g.nodeTypes[index]).kind == kind;
}

// Marks the nodes of one exec chain. The two arms of a branch recurse while its "next" output
// continues the loop, so stack depth follows nesting and not chain length. The visited test ends
// the walk on an exec loop, and an id that IndexOf does not find ends it too.
void Walk(const ScriptGraph& g, uint32_t id, std::vector<uint8_t>& visited) {
    for (uint32_t index; (index = g.IndexOf(id)) != kNoIndex && !visited[index];) {
        visited[index] = 1;
        if (GraphCompilerIsKind(g, index, ScriptNodeKind::Branch)) {
            Walk(g, g.NextExec(id, 0), visited);
            Walk(g, g.NextExec(id, 1), visited);
            id = g.NextExec(id, 2);
        } else {
            id = g.NextExec(id, 0);
        }
    }
}

void Check(const ScriptGraph& g, std::vector<ScriptDiagnostic>& out) {
    auto refuse = [&](uint32_t index, std::string_view message) {
        out.push_back({0, g.nodeIds[index], ScriptNodeMessage(g.nodeIds[index], message)});
    };
    for (uint32_t i = 0; i < g.NodeCount(); ++i)
        if (g.nodeFlags[i] & ScriptGraph::kRefuseFlag) refuse(i, kCustomRefusal);
    std::vector<uint32_t> events;  // dense indices, by ascending id
    for (uint32_t i = 0; i < g.NodeCount(); ++i)
        if (GraphCompilerIsKind(g, i, ScriptNodeKind::Event)) events.push_back(i);
    // Ascending id decides which handler counts as the first, whatever the insertion order: with
    // two OnUpdate nodes 7 and 3, node 7 gets the message.
    std::sort(events.begin(), events.end(), [&](uint32_t a, uint32_t b) { return g.nodeIds[a] < g.nodeIds[b]; });
    std::vector<uint8_t> typeSeen(GraphCompilerC::kCount, 0);
    for (uint32_t i : events) {
        if (typeSeen[g.nodeTypes[i]]) refuse(i, kSecondHandler);
        typeSeen[g.nodeTypes[i]] = 1;
    }
    std::vector<uint8_t> visited(g.NodeCount(), 0);
    // Second handlers are walked as well, so their chains do not also draw the unreachable
    // message.
    for (uint32_t i : events) {
        visited[i] = 1;
        Walk(g, g.NextExec(g.nodeIds[i], 0), visited);
    }
    for (uint32_t i = 0; i < g.NodeCount(); ++i) {
        // Value nodes take no part in exec chains, and Custom nodes match neither kind, so an
        // unreached Custom node gets only its refusal.
        const bool statement = GraphCompilerIsKind(g, i, ScriptNodeKind::Statement) || GraphCompilerIsKind(g, i, ScriptNodeKind::Branch);
        if (statement && !visited[i]) refuse(i, kUnreachable);
    }
}

uint32_t LineBreaks(std::string_view text) { return uint32_t(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

ScriptCompileResult ScriptGraphCompiler::Compile(const ScriptDocument& document, const ScriptCompileOptions& options) {
    ScriptCompileResult result;
    const ScriptGraph& g = document.graph;
    // A node's printed line: its first printed line (comment or annotation), 1-based with the
    // marker first; used for nodes the document was not read with.
    const ScriptPrintedRegion printed = ScriptGraphText::Print(g);
    std::vector<uint32_t> firstLine(g.NodeCount(), 0);
    for (size_t line = printed.lines.size(); line-- > 0;) {
        const uint32_t index = g.IndexOf(printed.lines[line]);
        if (index != kNoIndex) firstLine[index] = uint32_t(line) + 1;
    }
    Check(g, result.diagnostics);
    if (result.diagnostics.empty()) ScriptEmitModule(g, options, result);
    const uint32_t shift = LineBreaks(document.head);
    for (ScriptDiagnostic& d : result.diagnostics) {
        // The line the node was read from, else (a graph made in code) its printed line.
        const uint32_t read = d.nodeId < document.nodeLines.size() ? document.nodeLines[d.nodeId] : 0;
        const uint32_t index = g.IndexOf(d.nodeId);
        d.line = read != 0 ? read : index == kNoIndex ? 0 : firstLine[index];
        if (read == 0 && d.line != 0) d.line += shift;
    }
    if (!result.diagnostics.empty()) {
        auto& ds = result.diagnostics;
        std::stable_sort(ds.begin(), ds.end(), [](const ScriptDiagnostic& a, const ScriptDiagnostic& b) {
            if (a.line != b.line) return a.line < b.line;
            if (a.nodeId != b.nodeId) return a.nodeId < b.nodeId;
            return a.text < b.text;  // bytewise; a prefix sorts first
        });
        ds.erase(std::unique(ds.begin(), ds.end(),
                             [](const ScriptDiagnostic& a, const ScriptDiagnostic& b) {
                                 // The line can be left out: it was derived from the node id, so
                                 // equal ids have equal lines and the sort has put identical
                                 // entries side by side.
                                 return a.nodeId == b.nodeId && a.text == b.text;
                             }),
                 ds.end());
        result.ok = false;
        result.module.clear();
        result.exportNames.clear();
        return result;
    }
    // Emission can also fail through the error string with no diagnostic, so ok depends on both.
    result.ok = result.error.empty();
    if (!result.ok) result.module.clear();
    return result;
}

}  // namespace Oskeldar::Quorvane
