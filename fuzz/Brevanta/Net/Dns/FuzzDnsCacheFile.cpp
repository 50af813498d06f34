// DNS cache files from the profile: loading answers a code or entries; whatever was
// loaded must save again into a file that loads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Host/Arena.h"
#include "Net/Dns/DnsCache.h"

using namespace Oskeldar::Brevanta::Dns;
using Oskeldar::Quorvane::Arena;

namespace {
constexpr uint32_t kCapacity = 8;
constexpr uint64_t kSteady = 5000000000ull;
constexpr int64_t kWall = 1700000000;

struct Slot {
    Arena* arena = nullptr;
    DnsCache* cache = nullptr;
};

DnsCache* Fresh(Slot& s) {
    delete s.cache;
    if (s.arena) Arena::Release(s.arena);
    s.arena = Arena::Create(DnsCache::ArenaBytesFor(kCapacity), ~uint64_t(0), Oskeldar::Quorvane::VirtualMemoryBackend(),
                            Oskeldar::Quorvane::ArenaDns);
    s.cache = new DnsCache();
    if (!s.arena || !s.cache->Init(s.arena, kCapacity)) std::abort();
    return s.cache;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Slot a, b;
    DnsCache* cache = Fresh(a);
    auto loaded = cache->Load(std::span<const uint8_t>(data, size), kSteady, kWall);
    if (!loaded && cache->Used() == 0) return 0;
    std::vector<uint8_t> out(cache->LiveCount(kSteady) * kCacheFileMaxEntryBytes + kCacheFileHeaderBytes);
    DnsBuffer buffer{out.data(), uint32_t(out.size()), 0};
    auto saved = cache->Save(buffer, kSteady, kWall);
    if (!saved) std::abort();
    DnsCache* again = Fresh(b);
    if (!again->Load(std::span<const uint8_t>(out.data(), buffer.used), kSteady, kWall)) std::abort();
    return 0;
}
