// Parses fuzzed integrity metadata and checks a body against it: at most 8 hashes, each
// of a known algorithm and its exact digest length, and the strongest one recorded.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Net/Policy/Integrity.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Fetch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto m = ParseIntegrityMetadata(text);
    if (!m.has_value()) {
        if (m.error() != Core::Error::CountOverBudget) std::abort();
        return 0;
    }
    if (m->count > 8) std::abort();
    std::uint8_t strongest = 0;
    for (std::uint32_t i = 0; i < m->count; ++i) {
        const IntegrityHash& h = m->hashes[i];
        const std::uint8_t want[4] = {0, 32, 48, 64};
        if (h.algorithm < 1 || h.algorithm > 3 || h.length != want[h.algorithm]) std::abort();
        if (h.algorithm > strongest) strongest = h.algorithm;
    }
    if (strongest != m->strongest) std::abort();
    Core::Status s = CheckIntegrity(*m, {data, size});
    if (m->count == 0 && !s.IsOk()) std::abort();
    auto single = ParseHashExpression(text);
    if (single.has_value() && (single->length == 0 || single->length > 64)) std::abort();
    return 0;
}
