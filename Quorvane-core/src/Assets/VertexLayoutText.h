#pragma once
// The text side of a model sidecar's vertex layout: the vertex semantic and format names,
// layout entries ("Normal,SNorm8,4,1" plus optional per-component sources such as
// "TexCoord0.x*-0.5+0.5" or "=1"), and three small sidecar predicates. Nothing here logs;
// a rejected entry is skipped. The name tables are built once on first use (any thread);
// the rest works on caller data.
#include "graphics/Mesh/VertexPacking.h"
#include "graphics/VertexLayout.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Quorvane {
struct SidecarTree;

// "Unknown Enum Value" for a code without a name.
const std::string& VertexSemanticName(uint8_t code);
const std::string& VertexFormatName(uint8_t code);
// Exact names only (case and blanks count).
bool ParseVertexSemantic(std::string_view text, uint8_t& code);
bool ParseVertexFormat(std::string_view text, uint8_t& code);

// Pieces between commas: "a,,b" three, "a," one, "" none.
std::vector<std::string> SplitCommaList(std::string_view text);
// Semantic, format, 1-4 components, optional stream 0-7; offset 0.
bool ParseVertexAttribute(std::string_view entry, Graphics::VertexAttribute& out);
// Resets `out` first; on false the fields parsed before the fault stay set.
bool ParseComponentSource(std::string_view text, Graphics::ComponentBinding& out);
// The accepted "vertexLayout" items, each at its stream's stride so far.
std::vector<Graphics::VertexAttribute> ReadVertexLayout(const SidecarTree& tree);

bool ReadAlwaysIncludeInBuild(const SidecarTree& tree);
bool IsLinearColorSpace(const SidecarTree& tree);
bool IsLowerHex16(std::string_view text);

}  // namespace Oskeldar::Quorvane
