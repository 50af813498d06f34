#pragma once
// Cook stamps: a cooked copy in the library folder is valid while its source's size and
// modification time and the cook's settings (the salt text) are those the sidecar's
// "cook" block recorded.
#include "graphics/Mesh/VertexPacking.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {
struct SidecarTree;

// The salt of a mesh cook: "R:" and the override's attributes and sources when it has
// attributes, else "L:" and the layout's attributes, else "".
std::string MeshCookSalt(const std::vector<Graphics::VertexAttribute>* layout,
                         const Graphics::VertexLayoutOverride* override);

// Upper-case hexadecimal, no prefix, no leading zeros ("0" for zero).
std::string FormatHex64(uint64_t value);

namespace CookedHeader {
// Sets the "cook" block: "version" in decimal, "sourceHash" as 16 upper-case digits.
void Write(SidecarTree& tree, uint64_t sourceHash, uint32_t version);
// False when the block, either key, or a number is missing.
bool Read(const SidecarTree& tree, uint32_t& version, uint64_t& sourceHash);
}  // namespace CookedHeader

namespace AssetCooking {
// FNV-1a 64 over the size (8 bytes LE), the modification time in nanoseconds (8 bytes LE)
// and the key's bytes; ok is false when the size cannot be read (the hash then covers
// the key alone).
uint64_t SourceHash(const std::string& sourcePath, const std::string& key, bool& ok);
// The cooked file and the sidecar exist, the sidecar's block has this version, and the
// recorded hash matches (or the source is gone: a cooked copy outlives its source).
bool IsCookedFresh(const std::string& cookedPath, const std::string& sidecarPath, const std::string& sourcePath,
                   const std::string& key, uint32_t version);
}  // namespace AssetCooking
}  // namespace Oskeldar::Quorvane
