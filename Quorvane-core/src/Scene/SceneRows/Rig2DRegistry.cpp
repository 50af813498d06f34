/*
 * Stores rigs in one vector whose index is the rig id, with a map from uuid to id so that a
 * repeated load returns the first id. Load resolves the path and parses the rig text, Register
 * checks and stores the rig, and Load then fills in the stored rig's slot textures. Pointers and
 * references that Get and SlotTextures give into the vector hold only until the next Register or
 * Clear.
 */
#include "Scene/SceneRows/Rig2DRegistry.h"

#include <utility>

#include "Assets/Catalogue.h"
#include "Assets/CookStamps.h"
#include "Assets/Repository/CatalogueTextures.h"
#include "Host/Log.h"
#include "Host/Startup.h"
#include "Ui/Sprites/SpriteTextureTable.h"

namespace Oskeldar::Quorvane::Rig2DRegistry {
namespace {

struct Table {
    std::vector<Rig2D> rigs = std::vector<Rig2D>(1);
    std::unordered_map<uint64_t, uint32_t> ids;
};

Table& T() {
    static Table table;
    return table;
}

}  // namespace

uint32_t Load(uint64_t uuid) {
    Table& t = T();
    if (const auto it = t.ids.find(uuid); it != t.ids.end()) return it->second;
    std::string path;
    if (!AssetsRepository::TryResolvePath(uuid, path)) {
        LogWarn("Rig2DRegistry: uuid not cataloged: " + FormatHex64(uuid));
        return 0;
    }
    Rig2D rig;
    std::string error;
    if (!RigTextLoader::Load(path, rig, &error)) {
        LogError("Rig2DRegistry: failed to load " + path + ": " + error);
        return 0;
    }
    const uint32_t id = Register(std::move(rig));
    if (id == 0) return 0;
    // Taken after Register, whose push_back may move every stored rig. Register has already made
    // slotTextures as long as slots, so i is in range for both.
    Rig2D& held = t.rigs[id];
    for (size_t i = 0; i < held.slots.size(); ++i) {
        Graphics::Texture* texture =
            Assets::AssetsRepository::Get<Graphics::Texture>(ParseHexU64(held.slots[i].textureUuid));
        held.slotTextures[i] = Ui::SpriteTextureTable::Register(texture);
    }
    t.ids[uuid] = id;
    return id;
}

const Rig2D* Get(uint32_t id) {
    const Table& t = T();
    return id == 0 || id >= t.rigs.size() ? nullptr : &t.rigs[id];
}

const std::vector<uint32_t>& SlotTextures(uint32_t id) {
    static const std::vector<uint32_t> none;
    const Rig2D* rig = Get(id);
    return rig ? rig->slotTextures : none;
}

void Clear() {
    Table& t = T();
    t.rigs.clear();
    // Entry 0 is put back at once, so the next Register gives 1 and 0 stays free to mean no rig.
    t.rigs.emplace_back();
    t.ids.clear();
}

uint32_t Register(Rig2D rig, std::vector<uint32_t> slotTextures) {
    if (!Rig2D::Validate(rig)) return 0;
    if (slotTextures.empty()) slotTextures.assign(rig.slots.size(), 0);
    if (slotTextures.size() != rig.slots.size()) return 0;
    rig.slotTextures = std::move(slotTextures);
    Table& t = T();
    t.rigs.push_back(std::move(rig));
    return uint32_t(t.rigs.size() - 1);
}

const std::unordered_map<uint64_t, uint32_t>& IdsByUuid() { return T().ids; }

}  // namespace Oskeldar::Quorvane::Rig2DRegistry
