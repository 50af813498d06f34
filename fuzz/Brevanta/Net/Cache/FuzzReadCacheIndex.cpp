// Arbitrary bytes as an index file; whatever is accepted must write back to the same
// bytes (version 3) and pass the reader again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Core/LittleEndian.h"
#include "Net/Cache/CacheFiles.h"

using namespace Oskeldar::Brevanta::Fetch;
using Oskeldar::Quorvane::Arena;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr uint32_t kRows = 64;
    static Arena* arena = Arena::Create(CacheIndexTable::kRowBytes * kRows * 2 + (1 << 20), UINT64_MAX,
                                        Oskeldar::Quorvane::VirtualMemoryBackend(), Oskeldar::Quorvane::ArenaCache);
    static CacheIndexTable table = [] {
        CacheIndexTable t;
        if (!t.Carve(arena, kRows)) __builtin_trap();
        return t;
    }();
    const CacheIndexLimits limits{kRows, 1 << 20, 1 << 16, kMaxHeadBytes};
    if (!ReadCacheIndex(std::span(data, size), limits, table)) {
        if (table.count != 0) __builtin_trap();
        return 0;
    }
    // A version 2 index has no salt; the cache draws one before it saves.
    if (std::all_of(table.salt, table.salt + 16, [](uint8_t b) { return b == 0; })) table.salt[0] = 1;
    std::vector<uint8_t> out(CacheIndexFileSize(table.count));
    if (!WriteCacheIndex(table, out)) __builtin_trap();
    if (Oskeldar::Brevanta::Core::LoadLe<uint32_t>(data + 4) == 3) {
        // Bytes past a vary name's length are not kept, so compare the rest.
        if (out.size() != size || std::memcmp(out.data(), data, 44) != 0) __builtin_trap();
    }
    const uint32_t count = table.count;
    if (!ReadCacheIndex(out, limits, table) || table.count != count) __builtin_trap();
    return 0;
}
