// Arbitrary text as response fields ("name: value" per line) into the policy parser,
// then every rule that reads a policy, the vary digest over the same fields and the 304
// merge of the fields with themselves.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Net/Cache/CachePolicy.h"

using namespace Oskeldar::Brevanta::Fetch;
using Oskeldar::Brevanta::Http::FieldLine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const uint16_t status = uint16_t(100 + (data[0] | data[1] << 8) % 600);
    // Times within a few centuries of 1970, as a wall clock gives them.
    const int64_t base = int64_t(data[2] | data[3] << 8 | uint32_t(data[4]) << 16 | uint32_t(data[5]) << 24);
    const int64_t request = base, response = base + data[6], now = response + data[7] * 1000;
    const std::string_view text(reinterpret_cast<const char*>(data + 8), size - 8);
    std::vector<FieldLine> fields;
    size_t start = 0;
    while (start < text.size() && fields.size() < 64) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) fields.push_back({line.substr(0, colon), line.substr(colon + 1)});
        start = end + 1;
    }
    auto p = ParseCachePolicy(status, fields);
    if (!p) return 0;
    if (p->vary_length > kMaxVaryNames || (p->flags & ~kCachePolicyFlagMask)) __builtin_trap();
    (void)p->IsStorable();
    if (p->FreshnessLifetime(response) < 0 || p->CurrentAge(request, response, now) < 0) __builtin_trap();
    (void)CacheVerdict(*p, request, response, now);
    (void)VaryDigest(p->VaryNames(), fields);
    FieldLine merged[128];
    if (MergeRevalidatedFields(fields, fields, merged) > 128) __builtin_trap();
    if (!SameStoredFields(fields, fields)) __builtin_trap();
    return 0;
}
