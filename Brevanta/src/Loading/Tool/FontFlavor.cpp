#include "Loading/Tool/FontFlavor.h"

#include <cstring>

namespace Oskeldar::Brevanta::Tool {

namespace {

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

uint32_t FontFlavorOf(std::span<const uint8_t> first) {
    if (first.size() < 4) return 0;
    if (std::memcmp(first.data(), "wOFF", 4) == 0 || std::memcmp(first.data(), "wOF2", 4) == 0)
        return first.size() >= 8 ? Be32(first.data() + 4) : 0;
    return Be32(first.data());
}

FontFlavorCache::FontFlavorCache(PrefixReader reader) : read_(std::move(reader)) {}

uint32_t FontFlavorCache::Flavor(std::string_view path) {
    for (const auto& [p, flavor] : entries_)
        if (p == path) return flavor;
    const std::optional<Fetch::FilePrefix> prefix = read_(path, 8);
    const uint32_t flavor = prefix ? FontFlavorOf(prefix->bytes) : 0;
    entries_.emplace_back(std::string(path), flavor);
    return flavor;
}

}  // namespace Oskeldar::Brevanta::Tool
