/*
 * Packs each material key and mesh id into one 64-bit value and keeps those values in a sorted
 * process-wide vector. Intern, Decode and FirstOfClass all read that one order, so an index is
 * only good until an insertion below it or a Clear.
 */
#include "Rendering/BatchRegistry.h"

#include "Host/Log.h"

#include <algorithm>
#include <vector>

namespace Oskeldar::Quorvane::Rendering {
namespace {

std::vector<uint64_t>& Pairs() {
    static std::vector<uint64_t> pairs;  // strictly ascending
    return pairs;
}

void LogCeiling(size_t count) {
    LogLine::BeginError() << "[BatchRegistry] " << uint64_t(count) << " batch combos exceeds the UINT16 sort_key ceiling ("
                          << BatchRegistry::kSortKeyCeiling << ")";
}

}  // namespace

namespace BatchRegistry {

uint32_t Intern(uint32_t materialKey, uint32_t meshId, int32_t* shiftStart) {
    std::vector<uint64_t>& pairs = Pairs();
    // The material key takes the high half so that it decides the order: key 0x10000002 with mesh
    // 5 packs to 0x1000000200000005.
    const uint64_t pair = uint64_t(materialKey) << 32 | meshId;
    const auto it = std::lower_bound(pairs.begin(), pairs.end(), pair);
    const uint32_t index = uint32_t(it - pairs.begin());
    if (shiftStart) *shiftStart = -1;
    if (it != pairs.end() && *it == pair) return index;
    if (pairs.size() >= kMaxPairs) {
        // A 65537th pair would wrap in the 16-bit column and draw another batch's rows.
        LogCeiling(pairs.size());
        return kNoBatch;
    }
    pairs.insert(it, pair);
    // An append moves nothing and leaves -1. Inserting at index 1 of three pairs reports 1, and
    // old keys 1 and 2 become 2 and 3.
    if (shiftStart && size_t(index) + 1 < pairs.size()) *shiftStart = int32_t(index);
    if (pairs.size() > kSortKeyCeiling) LogCeiling(pairs.size());
    return index;
}

bool Decode(uint32_t sortKey, uint32_t& materialKey, uint32_t& meshId) {
    const std::vector<uint64_t>& pairs = Pairs();
    if (sortKey >= pairs.size()) return false;
    materialKey = uint32_t(pairs[sortKey] >> 32);
    meshId = uint32_t(pairs[sortKey]);
    return true;
}

uint32_t Count() { return uint32_t(Pairs().size()); }

uint32_t BoundedCount() {
    const uint32_t n = Count();
    return n <= kBoundedBatches ? n : 0;
}

uint32_t FirstOfClass(uint8_t materialClass) {
    const std::vector<uint64_t>& pairs = Pairs();
    // Bits 28 and up of the key are bits 60 and up of the pair.
    const uint64_t bound = uint64_t(materialClass) << 60;
    return uint32_t(std::lower_bound(pairs.begin(), pairs.end(), bound) - pairs.begin());
}

void Clear() { Pairs().clear(); }

}  // namespace BatchRegistry
}  // namespace Oskeldar::Quorvane::Rendering
