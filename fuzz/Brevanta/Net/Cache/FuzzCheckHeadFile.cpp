// Arbitrary bytes as a head file checked against the id, key and length its first bytes
// claim, and against other ones; an accepted head lies inside the file.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Core/LittleEndian.h"
#include "Net/Cache/CacheFiles.h"

using namespace Oskeldar::Brevanta::Fetch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t how = data[0];
    data += 1;
    size -= 1;
    uint64_t id = 1;
    CacheDigest key{};
    uint32_t length = uint32_t(size > 48 ? size - 48 : 0);
    if (size >= 48 && (how & 1)) {
        id = Oskeldar::Brevanta::Core::LoadLe<uint64_t>(data + 4);
        std::memcpy(key.data(), data + 12, 32);
        length = Oskeldar::Brevanta::Core::LoadLe<uint32_t>(data + 44);
    }
    if (how & 2) length += how >> 4;
    auto r = CheckHeadFile(std::span(data, size), id, key, length);
    if (r && (r->size() != length || r->data() != data + 48)) __builtin_trap();
    return 0;
}
