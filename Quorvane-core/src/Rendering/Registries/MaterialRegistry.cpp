/*
 * Turns a material's shader, textures and tint into an id by hashing them and looking the hash up,
 * appending a record on a miss. A new record asks the bindless table and the texture-array table
 * for its places. Through the installed listeners those tables report freed places and ask for a
 * refresh, and the records are then changed in place, so ids stay the same. Records and hash map
 * live in one store, which is replaced whole at device teardown.
 */
#include "Rendering/Registries/MaterialRegistry.h"
#include "Rendering/Registries/PointerHash.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "graphics/SharedResources.h"
#include "graphics/SharedTextures/BindlessTextureTable.h"
#include "graphics/SharedTextures/TextureArrayTable.h"

namespace Oskeldar::Quorvane::Rendering {

namespace {
// Record i belongs to id i. Record 0 is there from construction, so the vector is never empty and
// Get can fall back to it; byHash never leads to 0.
struct Store {
    std::vector<MaterialRecord> records{MaterialRecord{}};
    std::unordered_map<uint64_t, uint32_t> byHash;
};
Store& S() {
    static Store store;
    return store;
}

// The seed's own shifted bits enter each step, so the result depends on the order of the folds.
// That helps to keep apart a texture used as normal map and the same one used as occlusion map.
void Fold(uint64_t& seed, uint64_t v) { seed ^= v + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); }

// Fixes the order normal, metallic-roughness, occlusion, emissive, which mapSlots and
// mapArrayPlacements follow.
Graphics::Texture* const* Maps(const MaterialRecord& r, Graphics::Texture* out[4]) {
    out[0] = r.normalMap;
    out[1] = r.metallicRoughnessMap;
    out[2] = r.occlusionMap;
    out[3] = r.emissiveMap;
    return out;
}

// The five slots of a record's textures: all 0 unless the albedo and every map present got one.
void ResolveSlots(const MaterialRecord& r, uint32_t& albedo, uint32_t maps[4]) {
    albedo = 0;
    for (int i = 0; i < 4; ++i) maps[i] = 0;
    if (!r.albedo) return;
    auto& table = Graphics::BindlessTextureTable::Instance();
    const uint32_t a = table.Register(r.albedo);
    if (!a) return;
    Graphics::Texture* m[4];
    Maps(r, m);
    // Results gather here first, so a map that fails halfway leaves the outputs at the zeros set
    // above. With 7 for the albedo, 8 for the normal map and 0 for a present occlusion map, all
    // five come back 0.
    uint32_t got[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        if (m[i] && !(got[i] = table.Register(m[i]))) return;
    albedo = a;
    for (int i = 0; i < 4; ++i) maps[i] = got[i];
}

// Same all-or-nothing rule as ResolveSlots, but a placement counts as missing when its low 16 bits
// are 0, whatever the upper bits hold: 0x00030000 fails, 0x00030001 passes.
void ResolvePlacements(const MaterialRecord& r, uint32_t& albedo, uint32_t maps[4]) {
    albedo = 0;
    for (int i = 0; i < 4; ++i) maps[i] = 0;
    if (!r.albedo) return;
    auto& table = Graphics::TextureArrayTable::Instance();
    const uint32_t a = table.Place(r.albedo);
    if (!(a & 0xFFFF)) return;
    Graphics::Texture* m[4];
    Maps(r, m);
    uint32_t got[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        if (m[i] && !((got[i] = table.Place(m[i])) & 0xFFFF)) return;
    albedo = a;
    for (int i = 0; i < 4; ++i) maps[i] = got[i];
}
}  // namespace

namespace MaterialRegistry {

uint64_t Hash(const void* shader, const void* albedo, const void* arrayTexture, const float colour[4],
              const void* normalMap, const void* metallicRoughnessMap, const void* occlusionMap,
              const void* emissiveMap) {
    uint64_t seed = 0xcbf29ce484222325ull;
    Fold(seed, PointerFnv(shader));
    Fold(seed, PointerFnv(albedo));
    Fold(seed, PointerFnv(arrayTexture));
    for (int i = 0; i < 4; ++i) {
        uint32_t bits;
        // The tint is hashed by bit pattern, so 0.0 and -0.0 go in as different values although
        // they compare equal.
        std::memcpy(&bits, &colour[i], 4);
        Fold(seed, bits);
    }
    Fold(seed, PointerFnv(normalMap));
    Fold(seed, PointerFnv(metallicRoughnessMap));
    Fold(seed, PointerFnv(occlusionMap));
    Fold(seed, PointerFnv(emissiveMap));
    return seed;
}

uint32_t Intern(const void* shader, Graphics::Texture* albedo, const Texture2DArray* arrayTexture, float r, float g, float b,
                float a, Graphics::Texture* normalMap, Graphics::Texture* metallicRoughnessMap,
                Graphics::Texture* occlusionMap, Graphics::Texture* emissiveMap) {
    // The tint is not looked at here: without a shader or texture the result is id 0 even for a
    // colour other than white.
    if (!shader && !albedo && !arrayTexture && !normalMap && !metallicRoughnessMap && !occlusionMap && !emissiveMap)
        return 0;
    // The records name textures that go with the device: its teardown forgets them all.
    static const bool forgetAtTeardown =
        (Graphics::PipelineStateCache::AddTextureHolderRelease([] { S() = Store{}; }), true);
    (void)forgetAtTeardown;
    const float colour[4] = {r, g, b, a};
    const uint64_t h = Hash(shader, albedo, arrayTexture, colour, normalMap, metallicRoughnessMap, occlusionMap,
                            emissiveMap);
    Store& s = S();
    // A hit does not ask the tables again; the record keeps the slots that interning or a later
    // listener call left in it.
    if (auto it = s.byHash.find(h); it != s.byHash.end()) return it->second;
    MaterialRecord rec;
    rec.shader = shader;
    rec.albedo = albedo;
    rec.arrayTexture = arrayTexture;
    rec.normalMap = normalMap;
    rec.metallicRoughnessMap = metallicRoughnessMap;
    rec.occlusionMap = occlusionMap;
    rec.emissiveMap = emissiveMap;
    for (int i = 0; i < 4; ++i) rec.colour[i] = colour[i];
    ResolveSlots(rec, rec.albedoSlot, rec.mapSlots);
    ResolvePlacements(rec, rec.albedoArrayPlacement, rec.mapArrayPlacements);
    // The id is the index the record is about to take, so it has to be read before the push_back.
    const uint32_t id = uint32_t(s.records.size());
    s.records.push_back(rec);
    s.byHash.emplace(h, id);
    return id;
}

// Returns a copy, which survives growth of the vector but does not follow later slot changes.
MaterialRecord Get(uint32_t id) {
    const Store& s = S();
    return id < s.records.size() ? s.records[id] : s.records[0];
}

uint32_t Count() { return uint32_t(S().records.size()); }

uint32_t ForgetBindlessSlot(uint32_t slot) {
    // Slot 0 means none; without this test it would match every record that lacks a map.
    if (slot == 0) return 0;
    uint32_t n = 0;
    auto& recs = S().records;
    for (size_t i = 1; i < recs.size(); ++i) {
        MaterialRecord& r = recs[i];
        bool held = r.albedoSlot == slot;
        for (uint32_t m : r.mapSlots) held = held || m == slot;
        if (!held) continue;
        // Gives up all five slots, not just the freed one, to keep the state ResolveSlots
        // produces. A record with albedo 7 and normal map 8 drops to zeros when 8 is freed, and a
        // later refresh may fill it again.
        r.albedoSlot = 0;
        for (uint32_t& m : r.mapSlots) m = 0;
        ++n;
    }
    return n;
}

void ForgetArrayPlacement(uint32_t placement) {
    // The low half only decides whether this is a placement at all; the match below compares the
    // whole word.
    if (!(placement & 0xFFFF)) return;
    auto& recs = S().records;
    for (size_t i = 1; i < recs.size(); ++i) {
        MaterialRecord& r = recs[i];
        bool held = r.albedoArrayPlacement == placement;
        for (uint32_t m : r.mapArrayPlacements) held = held || m == placement;
        if (!held) continue;
        r.albedoArrayPlacement = 0;
        for (uint32_t& m : r.mapArrayPlacements) m = 0;
    }
}

namespace {
// The member pointers select the bindless or the array fields, so both refreshes share this loop.
// The result is the number of records that changed.
template <typename Resolve>
uint32_t RefreshWith(Resolve resolve, uint32_t MaterialRecord::*albedo, uint32_t (MaterialRecord::*maps)[4]) {
    uint32_t n = 0;
    auto& recs = S().records;
    for (size_t i = 1; i < recs.size(); ++i) {
        MaterialRecord& r = recs[i];
        // Without an albedo both resolvers yield zeros, which such a record already holds.
        if (!r.albedo) continue;
        uint32_t a = 0, m[4];
        // The resolvers zero m before any early return, so the memcmp below never reads unset
        // values.
        resolve(r, a, m);
        if (a == r.*albedo && std::memcmp(m, r.*maps, sizeof(m)) == 0) continue;
        r.*albedo = a;
        std::memcpy(r.*maps, m, sizeof(m));
        ++n;
    }
    return n;
}
}  // namespace

uint32_t RefreshBindlessSlots() { return RefreshWith(ResolveSlots, &MaterialRecord::albedoSlot, &MaterialRecord::mapSlots); }

uint32_t RefreshArrayPlacements() {
    return RefreshWith(ResolvePlacements, &MaterialRecord::albedoArrayPlacement, &MaterialRecord::mapArrayPlacements);
}

// The lambdas capture nothing and reach the records through S(), so they keep working after the
// store has been replaced.
void InstallTableListeners() {
    Graphics::SlotListener slots;
    slots.slotFreed = [](uint32_t slot) { ForgetBindlessSlot(slot); };
    slots.refreshSlots = [] { RefreshBindlessSlots(); };
    Graphics::BindlessTextureTable::Instance().SetMaterialListener(slots);
    Graphics::ArrayListener layers;
    layers.layerFreed = [](uint32_t placement) { ForgetArrayPlacement(placement); };
    layers.refreshLayers = [] { RefreshArrayPlacements(); };
    Graphics::TextureArrayTable::Instance().SetListener(layers);
}

}  // namespace MaterialRegistry

namespace Detail {
// Drops records and ids but not the teardown hook, which Intern registers once per process.
void ResetMaterialRegistryForTesting() { S() = Store{}; }
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Rendering
