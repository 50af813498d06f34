#pragma once
// Writes the region of a script file for a graph in the canonical layout: each node after
// its comment and directive, value declarations in the innermost block that holds all their
// uses, handlers in ascending id, chains no event enters in bare blocks, branches as nested
// if/else blocks. Also returns, per printed line, the id of the node it belongs to, which
// the compiler turns into diagnostic lines. Stateless; any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "Scripts/ScriptGraph.h"

namespace Oskeldar::Quorvane {

struct ScriptPrintedRegion {
    std::string text;            // every line ends with a line feed
    std::vector<uint32_t> lines;  // per line: the node id, or kNoIndex for the markers
};

// Nested blocks from the outside in: a handler or bare block headed by id h is h << 8; a
// branch b's then arm is b << 8, its else arm (b << 8) + 1. The top level is empty.
using ScriptScopePath = std::vector<uint64_t>;

struct ScriptGraphText {
    static ScriptPrintedRegion Print(const ScriptGraph& graph);
    static std::string_view DefaultLiteral(ScriptPinType type) { return ScriptPinDefaultLiteral(type); }
};

}  // namespace Oskeldar::Quorvane
