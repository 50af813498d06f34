#pragma once
// What generated-shader compilation reads from a document's text without compiling it: the
// material class of the header value, the nodes a compiler message points at, the property
// names and the texture reference of the annotations. Stateless; any thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Quorvane {

enum class MaterialClass : uint8_t { Default = 0, Cutout = 1, Emissive = 2, Blend = 3 };

namespace GeneratedShader {

// Exact, case-sensitive; anything else is Default.
MaterialClass ClassFromName(std::string_view value);
// Line numbers of ":<digits>:" and "(<digits>," in the message (zero skipped), each walked up
// the source to its "//! node" or "//! custom" annotation; ids in order of first mention.
std::vector<uint32_t> AttributeErrorsToNodes(std::string_view message, std::string_view source);
// Bit k of the result: a Property<k> node is annotated; names[k] its name= or "prop<k>".
uint8_t CollectPropertyNames(std::string_view source, std::array<std::string, 4>& names);
// The first non-empty texture= of a TextureSample annotation; empty without one.
std::string FindTextureReference(std::string_view source);

}  // namespace GeneratedShader
}  // namespace Oskeldar::Quorvane
