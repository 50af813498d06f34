/*
 * Gives the script tests short helpers that add nodes to a graph, wrap the graph in a document to
 * compile it, and flatten the result's diagnostics into one string for comparison or failure
 * output.
 */
#pragma once
// Small builders for the compiler tests' graphs.
#include "Scripts/ScriptGraphCompiler.h"

namespace QvTest {

using namespace Oskeldar::Quorvane;

inline uint32_t AddScriptNode(ScriptGraph& g, uint16_t type, const char* attribute = "") {
    // The parameter count comes from the catalogue entry of the type, so a later SetParams call
    // finds the room that type declares.
    const uint32_t id = g.AddNode(type, 0, 0, ScriptNodeCatalog::Get(type).paramCount);
    g.SetAttribute(id, attribute);
    return id;
}

inline uint32_t AddConstNumber(ScriptGraph& g, float value) {
    const uint32_t id = AddScriptNode(g, ScriptNodeCatalog::ConstNumber);
    g.SetParams(id, &value, 1);
    return id;
}

// The options the script asset loader passes: unshared 64-bit memory.
inline ScriptCompileOptions BuildOptions() {
    ScriptCompileOptions o;
    o.memory64 = true;
    return o;
}

inline ScriptCompileResult CompileGraph(const ScriptGraph& g, const ScriptCompileOptions& o = BuildOptions()) {
    ScriptDocument doc;
    doc.graph = g;
    return ScriptGraphCompiler::Compile(doc, o);
}

inline std::string DiagnosticTexts(const ScriptCompileResult& r) {
    std::string s;
    // Each diagnostic becomes a line such as "3: text"; the error follows without a line end, so a
    // result with neither gives an empty string.
    for (const ScriptDiagnostic& d : r.diagnostics) s += std::to_string(d.line) + ": " + d.text + "\n";
    return s + r.error;
}

}  // namespace QvTest
