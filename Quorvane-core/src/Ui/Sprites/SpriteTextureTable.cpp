/*
 * Keeps one entry per sprite id in parallel vectors and steps a revision when they change.
 * Register appends an entry and fetches its bindless slot; the two listener callbacks later clear
 * or renew that slot as the bindless table changes. FillFrameScales turns the result around, from
 * ids to records indexed by slot.
 */
#include "Ui/Sprites/SpriteTextureTable.h"

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "graphics/SharedResources.h"
#include "graphics/SharedTextures/BindlessTextureTable.h"
#include "graphics/Textures/TextureTables.h"

namespace Oskeldar::Quorvane::Ui::SpriteTextureTable {

namespace {
// textures and slots grow together and have the same length, with entry 0 reserved as empty.
// sheets may be shorter, as it grows only when a layout is set, and ids is the way back from
// texture to id.
struct Table {
    std::vector<Graphics::Texture*> textures{nullptr};
    std::vector<uint32_t> slots{0};
    std::vector<SpriteSheet> sheets;
    std::unordered_map<const Graphics::Texture*, uint32_t> ids;
    uint32_t revision = 0;

    Table() : ids(8) { ids.max_load_factor(1.0f); }
};

Table& T() {
    static Table table;
    return table;
}
}  // namespace

void Reset() {
    Table& t = T();
    // The slots stay, empty: their ids are never handed out again.
    for (auto& texture : t.textures) texture = nullptr;
    for (auto& slot : t.slots) slot = 0;
    // Unlike the other vectors this one shrinks, so ids read the default sheet until a new one is
    // set.
    t.sheets.clear();
    t.ids.clear();
    ++t.revision;
}

uint32_t Register(Graphics::Texture* texture) {
    // Comes before the static below, so the teardown hook is installed by the first real texture,
    // and only once.
    if (!texture) return 0;
    // The textures go with the device: its teardown empties the slots.
    static const bool forgetAtTeardown = (Graphics::PipelineStateCache::AddTextureHolderRelease(Reset), true);
    (void)forgetAtTeardown;
    Table& t = T();
    auto it = t.ids.find(texture);
    // Nothing changes for a known texture, so the revision stays put.
    if (it != t.ids.end()) return it->second;
    // Taken before the push, so it is the index of the new entry; the reserved entry makes the
    // first id 1.
    const uint32_t id = uint32_t(t.textures.size());
    t.textures.push_back(texture);
    t.slots.push_back(Graphics::TextureTables::BindlessRegister(texture));
    t.ids.emplace(texture, id);
    ++t.revision;
    return id;
}

bool Unregister(uint32_t id, Graphics::Texture* texture) {
    Table& t = T();
    // Id and texture must agree, so a caller holding an outdated pair cannot empty an entry that
    // is not its own.
    if (id == 0 || id >= t.textures.size() || !texture || t.textures[id] != texture) return false;
    t.textures[id] = nullptr;
    t.slots[id] = 0;
    t.ids.erase(texture);
    ++t.revision;
    return true;
}

Graphics::Texture* Texture(uint32_t id) {
    const Table& t = T();
    return id < t.textures.size() ? t.textures[id] : nullptr;
}

uint32_t BindlessSlot(uint32_t id) {
    const Table& t = T();
    return id < t.slots.size() ? t.slots[id] : 0;
}

SpriteSheet SheetInfo(uint32_t id) {
    const Table& t = T();
    // An id without a stored layout reads as a single-frame sheet of 1 by 1.
    return id != 0 && id < t.sheets.size() ? t.sheets[id] : SpriteSheet{};
}

void SetSheetInfo(uint32_t id, const SpriteSheet& sheet) {
    Table& t = T();
    if (id == 0 || id >= t.textures.size()) return;
    // Grows just far enough: setting id 5 in an empty vector makes six entries, and ids 1 to 4
    // hold defaults.
    if (t.sheets.size() < std::size_t(id) + 1) t.sheets.resize(std::size_t(id) + 1);
    t.sheets[id] = sheet;
    ++t.revision;
}

uint32_t Count() { return uint32_t(T().textures.size()); }
uint32_t Revision() { return T().revision; }

uint32_t FillFrameScales(SpriteFrameScale* records, uint32_t count) {
    if (!records || count == 0) return 0;
    // Slots that no id uses any more go back to a scale of 1 instead of keeping old values.
    for (uint32_t i = 0; i < count; ++i) records[i] = SpriteFrameScale{};
    const Table& t = T();
    uint32_t written = 0;
    for (uint32_t id = 1; id < t.slots.size(); ++id) {
        const uint32_t slot = t.slots[id];
        // Slot 0 means the id has none, and a slot past the caller's array is skipped.
        if (slot == 0 || slot >= count) continue;
        const SpriteSheet sheet = SheetInfo(id);
        // A count of 0 is read as 1 to avoid dividing by zero. A sheet of 4 columns and 2 rows
        // gives scales of 0.25 and 0.5.
        const uint32_t columns = sheet.columns ? sheet.columns : 1;
        const uint32_t rows = sheet.rows ? sheet.rows : 1;
        records[slot] = SpriteFrameScale{1.0f / float(columns), 1.0f / float(rows), columns, 0};
        ++written;
    }
    return written;
}

uint32_t OnBindlessSlotFreed(uint32_t slot) {
    // Empty entries hold 0, so searching for it would count them as changed.
    if (slot == 0) return 0;
    Table& t = T();
    uint32_t changed = 0;
    // Does not stop at the first hit, so ids sharing the slot all lose it.
    for (std::size_t id = 1; id < t.slots.size(); ++id)
        if (t.slots[id] == slot) {
            t.slots[id] = 0;
            ++changed;
        }
    if (changed) ++t.revision;
    return changed;
}

uint32_t RefreshBindlessSlots() {
    Table& t = T();
    uint32_t changed = 0;
    for (std::size_t id = 1; id < t.textures.size(); ++id) {
        if (!t.textures[id]) continue;
        // Registers the texture again and stores the answer only if it differs; the revision then
        // rises once, however many slots moved.
        const uint32_t slot = Graphics::TextureTables::BindlessRegister(t.textures[id]);
        if (slot != t.slots[id]) {
            t.slots[id] = slot;
            ++changed;
        }
    }
    if (changed) ++t.revision;
    return changed;
}

void ListenToBindlessTable() {
    Graphics::SlotListener sprite;
    // The wrappers drop the counts, which the listener has no use for.
    sprite.slotFreed = [](uint32_t slot) { OnBindlessSlotFreed(slot); };
    sprite.refreshSlots = [] { RefreshBindlessSlots(); };
    Graphics::BindlessTextureTable::Instance().SetSpriteListener(sprite);
}

}  // namespace Oskeldar::Quorvane::Ui::SpriteTextureTable
