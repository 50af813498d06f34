#include "Scene/SceneRows/LodChains.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "Rendering/RenderableRows/RenderableRows.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/LodChainTable.h"

namespace Oskeldar::Quorvane::LodChains {
namespace {

struct State {
    std::map<uint32_t, std::vector<Entry>> chains;  // base mesh id -> at most 8 entries
    bool dirty = false;
    uint32_t wiredBatches = 0;
};

State& S() {
    static State state;
    return state;
}

// Interns the pair, keeping stored sort keys valid when a batch is inserted below them.
uint32_t InternShifting(uint32_t materialKey, uint32_t meshId) {
    int32_t shift = -1;
    const uint32_t key = Rendering::BatchRegistry::Intern(materialKey, meshId, &shift);
    if (shift >= 0) Ecs::DoDB::ShiftSortKeysFrom(uint32_t(shift));
    return key;
}

}  // namespace

void Set(uint32_t baseMeshId, const Entry* entries, uint32_t count) {
    if (baseMeshId == 0) return;
    State& s = S();
    if (count == 0 || entries == nullptr) {
        if (s.chains.erase(baseMeshId) > 0) s.dirty = true;
        return;
    }
    s.chains[baseMeshId].assign(entries, entries + std::min(count, kMaxEntries));
    s.dirty = true;
}

void Wire() {
    using namespace Rendering;
    State& s = S();
    uint32_t n = BatchRegistry::Count();
    if (!s.dirty && n == s.wiredBatches) return;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t material = 0, mesh = 0;
        if (!BatchRegistry::Decode(k, material, mesh)) continue;
        auto it = s.chains.find(mesh);
        if (it == s.chains.end()) continue;
        for (const Entry& e : it->second)
            if (e.meshId != 0) pairs.emplace_back(material, e.meshId);
    }
    for (const auto& [material, mesh] : pairs) (void)InternShifting(material, mesh);
    LodChainTable::Reset();
    n = BatchRegistry::Count();
    s.wiredBatches = n;
    s.dirty = false;
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t material = 0, mesh = 0;
        if (!BatchRegistry::Decode(k, material, mesh)) continue;
        auto it = s.chains.find(mesh);
        if (it == s.chains.end()) continue;
        uint32_t keys[kMaxEntries];
        float distances[kMaxEntries];
        uint32_t j = 0;
        for (const Entry& e : it->second) {
            if (e.meshId == 0 || j == kMaxEntries) continue;
            // Interned by the first pass: this only looks the key up (or finds the registry full).
            const uint32_t key = InternShifting(material, e.meshId);
            if (key == BatchRegistry::kNoBatch) continue;
            keys[j] = key;
            distances[j] = e.distance;
            ++j;
        }
        if (j > 0) (void)LodChainTable::Set(k, distances, keys, j);
    }
}

void Clear() {
    S() = State{};
    Rendering::LodChainTable::Reset();
}

bool IsDirty() { return S().dirty; }
uint32_t WiredBatchCount() { return S().wiredBatches; }
uint32_t ChainLength(uint32_t baseMeshId) {
    auto it = S().chains.find(baseMeshId);
    return it == S().chains.end() ? 0 : uint32_t(it->second.size());
}

Entry EntryAt(uint32_t baseMeshId, uint32_t index) {
    auto it = S().chains.find(baseMeshId);
    return it == S().chains.end() || index >= it->second.size() ? Entry{} : it->second[index];
}

void Detail::ResetForTesting() { S() = State{}; }

}  // namespace Oskeldar::Quorvane::LodChains
