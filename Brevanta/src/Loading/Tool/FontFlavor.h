#pragma once
// The flavor of a font file for the face list of a snapshot compile: the big-endian u32 of
// its first 4 bytes (0x00010000 for TrueType, "OTTO" for CFF), or for a WOFF or WOFF2 file
// the flavor its header records in bytes 4 to 7. Each path is read once per compile, 8
// bytes of it. One compile's cache; loader thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Net/Cache/Files.h"

namespace Oskeldar::Brevanta::Tool {

// 0 for fewer than 4 bytes, and for a WOFF header cut before byte 8.
uint32_t FontFlavorOf(std::span<const uint8_t> first);

class FontFlavorCache {
public:
    using PrefixReader = std::function<std::optional<Fetch::FilePrefix>(std::string_view path, uint64_t n)>;

    // The reader is the file layer's prefix read unless a test counts the reads.
    explicit FontFlavorCache(PrefixReader reader = Fetch::ReadFilePrefix);

    // A file that cannot be read has flavor 0, remembered like any other.
    uint32_t Flavor(std::string_view path);

private:
    std::vector<std::pair<std::string, uint32_t>> entries_;
    PrefixReader read_;
};

}  // namespace Oskeldar::Brevanta::Tool
