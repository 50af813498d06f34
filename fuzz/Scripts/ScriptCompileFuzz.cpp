// Outside bytes as a script graph: node types, ids, edges, attributes, inline literals,
// comments, Custom bodies and parameters all come from the input, as a script file's
// reader would hand them over. The graph is printed and compiled: a print has one table
// entry per line, a compile that is ok has a module and no diagnostics, one that is not has
// no module and its diagnostics sorted, every diagnostic naming a node of the graph.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Scripts/ScriptGraphCompiler.h"
#include "Scripts/ScriptGraphText.h"

using namespace Oskeldar::Quorvane;

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "script_compile_fuzz: %s\n", what);
    std::abort();
}

// Past the end, Byte gives 0 instead of reading on, so a case cut off halfway still completes its
// call with zeros.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    std::string Text() {
        // The length is 0 to 47 and is cut short where the input ends: a length byte of 50 asks
        // for two characters.
        const size_t n = Byte() % 48;
        std::string s;
        while (s.size() < n && More()) s += char(Byte());
        return s;
    }
};

void Check(const ScriptGraph& g, const ScriptCompileResult& r, const ScriptPrintedRegion& printed) {
    size_t lines = 0;
    for (char c : printed.text) lines += c == '\n';
    if (lines != printed.lines.size() || printed.lines.size() < 2) Fail("line table");
    if (r.ok != (r.diagnostics.empty() && r.error.empty())) Fail(("ok disagrees: " + r.error).c_str());
    // Catches both mismatches at once: an ok result without a module and a failed one that still
    // carries a module.
    if (r.ok == r.module.empty()) Fail("module presence");
    for (size_t i = 0; i < r.diagnostics.size(); ++i) {
        // A line may exceed the printed table by up to three, because the document's head puts as
        // many as three newlines before the graph. Equal lines are allowed in the order test.
        const ScriptDiagnostic& d = r.diagnostics[i];
        if (g.IndexOf(d.nodeId) == kNoIndex || d.text.size() > 255 || d.line > printed.lines.size() + 3)
            Fail(("diagnostic: " + d.text).c_str());
        if (i > 0 && r.diagnostics[i - 1].line > d.line) Fail("order");
    }
    if (!r.ok && !r.exportNames.empty()) Fail("exports");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    ScriptGraph g;
    std::vector<uint32_t> ids;
    // Wraps the byte onto the ids added so far, so most edges and edits reach real nodes: with ids
    // 5 and 9, byte 3 picks 9. Before the first node the byte itself is the id, which names
    // nothing in the graph.
    auto pick = [&](uint8_t b) { return ids.empty() ? uint32_t(b) : ids[b % ids.size()]; };
    const uint8_t flags = in.Byte();
    // Every round consumes at least the op byte, so the loop ends with the input or at 200 nodes.
    while (in.More() && g.NodeCount() < 200) {
        const uint8_t op = in.Byte();
        switch (op % 8) {
            case 0: case 1: {
                // Types 0 to 25 come from the catalog and 26 is the Custom node, which takes a
                // text in place of a position and parameter count.
                const uint16_t type = in.Byte() % 27;
                // With the high bit of op set, the id is an input byte and may repeat one in use.
                // Only ids the graph accepted are recorded for pick.
                const uint32_t id = (op & 0x80) ? uint32_t(in.Byte()) : g.nextId;
                const bool added = type == 26 ? g.AddCustomNodeWithId(id, 0, 0, in.Text())
                                              : g.AddNodeWithId(id, type, float(in.Byte()), float(int8_t(in.Byte())) * 1e6f,
                                                                ScriptNodeCatalog::Get(type).paramCount);
                if (added) ids.push_back(id);
                break;
            }
            case 2: {
                const uint32_t s = pick(in.Byte()), d = pick(in.Byte());
                g.ConnectData(s, in.Byte() % 4, d, in.Byte() % 5);
                break;
            }
            case 3: {
                const uint32_t s = pick(in.Byte()), d = pick(in.Byte());
                g.ConnectExec(s, in.Byte() % 4, d);
                break;
            }
            case 4: g.SetAttribute(pick(in.Byte()), in.Text()); break;
            case 5: {
                const uint32_t id = pick(in.Byte());
                const uint8_t pin = in.Byte() % 3;
                g.SetInlineLiteral(id, pin, in.Text());
                break;
            }
            case 6: {
                const uint32_t id = pick(in.Byte());
                // The values reach from negative fractions to about 2.55e32, large but still
                // finite as floats. The count passed below is 0 to 3, so it stays within this
                // array.
                const float v[3] = {float(int8_t(in.Byte())) / 4, float(in.Byte()) * 1e30f, float(in.Byte())};
                g.SetParams(id, v, in.Byte() % 4);
                g.SetComment(id, in.Text());
                break;
            }
            // Only remainder 7 arrives here. The pin is requested for whichever node pick returns,
            // Custom or not.
            default: {
                const uint32_t id = pick(in.Byte());
                g.AddCustomPin(id, in.Byte() & 1, ScriptPinType(in.Byte() % 3), in.Text());
                break;
            }
        }
    }
    ScriptDocument doc;
    doc.graph = g;
    // The low two bits of flags set the number of leading newlines, 0 to 3; the next three bits
    // drive the options. Flags of 22 give two newlines, memory64 on, sharedMemory off and a
    // maximum of 70000 pages.
    doc.head = std::string(flags % 4, '\n');
    ScriptCompileOptions options;
    options.memory64 = flags & 4;
    options.sharedMemory = flags & 8;
    options.maximumPages = flags & 16 ? 70000 : 0;
    const ScriptPrintedRegion printed = ScriptGraphText::Print(g);
    const ScriptCompileResult r = ScriptGraphCompiler::Compile(doc, options);
    Check(g, r, printed);
    // The literal readers over the raw bytes.
    const std::string raw(reinterpret_cast<const char*>(data), size < 80 ? size : 80);
    // ParseLiteral may be asked for a Vec3, so there is room for three floats. Only the call
    // itself is exercised here, as its result is dropped.
    float lanes[3];
    for (ScriptPinType t : {ScriptPinType::Number, ScriptPinType::Vec3, ScriptPinType::Bool})
        (void)ScriptGraphCompiler::ParseLiteral(t, raw, lanes);
    // A key that is recognised must have a non-zero code; a refused text is not checked further.
    uint32_t code = 0;
    if (ScriptGraphCompiler::KeyCode(raw, code) && code == 0) Fail("key code 0");
    return 0;
}
