#pragma once
// The SVG documents shown as images: each distinct source compiled and translated once per
// thread, kept while consecutive pages use it, with the compile arenas and the nested
// translators' scratch block recycled. One cache per thread; no locks.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Compile/CompiledPage.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

// What an image element takes from its SVG document; empty text for a source that did
// not compile or has no svg root.
struct NestedDocument {
    double viewBox[4] = {0, 0, 0, 0};
    std::string aspectText;
    std::string vectorText;  // the vector lines at level 0, each ending with LF
    std::vector<std::pair<std::uint8_t, std::uint16_t>> untranslated;  // distinct {reason, property}
    std::uint8_t viewBoxFlag = 0;
};

struct NestedCacheEntry {
    std::string source;
    std::unique_ptr<NestedDocument> document;
    std::uint8_t used = 0;
};

struct NestedCache {
    std::optional<Compile::CompileMemory> memory;  // the last nested compile's arenas
    struct Scratch {
        std::unique_ptr<std::byte[]> block;
        std::uint64_t capacity = 0, peak = 0;
    } scratch;
    std::vector<NestedCacheEntry> entries;
    std::uint64_t compiles = 0;  // sources compiled by this cache
};

class Translator;
// Compiles and translates one SVG source for the translator's page.
NestedDocument CompileNestedDocument(const Translator& t, std::string_view source, NestedCache& cache);

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
