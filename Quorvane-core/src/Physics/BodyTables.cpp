/*
 * Caches answers about DoDB tables and keeps per-table correction lanes, all in process-wide
 * statics. An entity lookup goes from its location to a direct-mapped slot, which is refilled from
 * the database when its table, epoch, catalogue version or row count no longer fits; a refill
 * relists the collider tables if the catalogue has moved. Joint checks read the sleep state and
 * flags through that slot. The body-table cache is keyed by name and separate from the slots.
 * Correction records follow no catalogue version and live until they are cleared.
 */
#include "Physics/BodyTables.h"

#include <algorithm>
#include <cstring>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"

namespace Oskeldar::Quorvane::Physics2D {
namespace {

// FNV-1a: the xor comes before the multiply, and the unsigned char keeps bytes above 127 from
// sign-extending into the upper bits.
struct Fnv64 {
    size_t operator()(const std::string& s) const {
        uint64_t h = 0xCBF29CE484222325ull;
        for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ull;
        return size_t(h);
    }
};

struct BodyTableCache {
    std::unordered_map<std::string, bool, Fnv64> hasBodies;
    uint64_t catalogue = 0;
    bool filled = false;
};

BodyTableCache& BodyTables() {
    static BodyTableCache cache;
    return cache;
}

int32_t g_excluded = 0;

constexpr uint32_t kMaxColliderTables = 256;
// Slots are direct-mapped: tables 5 and 37 both land in slot 5 (37 % 32) and evict each other,
// which costs a refill but not a wrong answer, because the slot records its table.
constexpr uint32_t kSlots = 32;
constexpr uint32_t kMaxEntityRows = 8;

struct ColliderTables {
    std::vector<std::pair<uint32_t, std::string>> tables;
    uint64_t catalogue = 0;
    bool listed = false;
};

ColliderTables& Colliders() {
    static ColliderTables list;
    return list;
}

TableSlot2D* Slots() {
    static TableSlot2D slots[kSlots];
    return slots;
}

// The list is marked current before the query runs, so a failed query leaves an empty list that
// stands until the catalogue version changes.
void RelistColliderTables(uint64_t catalogue) {
    ColliderTables& list = Colliders();
    list.tables.clear();
    list.catalogue = catalogue;
    list.listed = true;
    dodb_table_column_entry entries[kMaxColliderTables];
    uint32_t count = 0;
    if (dodb_tables_with_column("col_type", 8, entries, kMaxColliderTables, &count) < 0) return;
    for (uint32_t i = 0; i < std::min(count, kMaxColliderTables); ++i)
        if (entries[i].cells != nullptr && entries[i].table != nullptr)
            list.tables.emplace_back(entries[i].slot, std::string(entries[i].table->name));
}

// Null when either lookup fails, which readers take as an absent column. The pointer handed out
// comes from the second lookup; the first serves as a gate.
template <typename T>
const T* OptionalColumn(const std::string& table, const char* column) {
    void* data = nullptr;
    dodb_rows_epoch re{};
    if (dodb_column_get(table.data(), table.size(), column, std::strlen(column), &data, &re) < 0) return nullptr;
    void* plain = nullptr;
    if (DoDB::LookupTableColumn(table.data(), table.size(), column, std::strlen(column), &plain, &re) < 0) return nullptr;
    return static_cast<const T*>(plain);
}

bool Refill(TableSlot2D& slot, uint32_t table, uint64_t catalogue) {
    // Blanking first means each failure below leaves the table at -1, which matches no location,
    // so the next lookup tries again.
    slot = TableSlot2D{};
    ColliderTables& list = Colliders();
    if (!list.listed || list.catalogue != catalogue) RelistColliderTables(catalogue);
    const auto it = std::find_if(list.tables.begin(), list.tables.end(), [&](const auto& e) { return e.first == table; });
    if (it == list.tables.end()) return false;
    const std::string& name = it->second;
    void* data = nullptr;
    dodb_rows_epoch re{};
    if (dodb_column_get(name.data(), name.size(), "col_type", 8, &data, &re) < 0) return false;
    slot.rows = re.rows;
    slot.epoch = re.epoch;
    slot.table = table;
    slot.catalogue = catalogue;
    slot.name = name;
    void* invMass = nullptr;
    dodb_rows_epoch ignored{};
    slot.hasBodies = dodb_column_get(name.data(), name.size(), "inv_mass", 8, &invMass, &ignored) >= 0 && invMass;
    slot.asleep = OptionalColumn<uint8_t>(name, "asleep");
    slot.colFlags = OptionalColumn<uint32_t>(name, "col_flags");
    return true;
}

const TableSlot2D* SlotFor(const dodb_entity_location& at) {
    TableSlot2D& slot = Slots()[at.table % kSlots];
    const uint64_t catalogue = dodb_catalog();
    // The cached column pointers belong to the epoch they were read at, hence the match on
    // generation as well as table and catalogue. The row is bounded on both paths because callers
    // index the lanes with it unchecked.
    if (slot.table == int64_t(at.table) && slot.epoch == at.generation && slot.catalogue == catalogue &&
        at.row < slot.rows)
        return &slot;
    if (!Refill(slot, at.table, catalogue) || at.row >= slot.rows) return nullptr;
    return &slot;
}

std::unordered_map<std::string, PendingCorrections>& Store() {
    static std::unordered_map<std::string, PendingCorrections> store;
    return store;
}

}  // namespace

bool TableHasBodies(const char* table) {
    if (table == nullptr || table[0] == '\0') return false;
    BodyTableCache& cache = BodyTables();
    const uint64_t catalogue = Ecs::DoDB::CatalogIfReady();
    // A new catalogue version drops all the answers at once. The filled flag covers the first
    // call, when the version could equal the initial 0.
    if (!cache.filled || cache.catalogue != catalogue) {
        cache.hasBodies.clear();
        cache.catalogue = catalogue;
        cache.filled = true;
    }
    const std::string name(table);
    if (const auto it = cache.hasBodies.find(name); it != cache.hasBodies.end()) return it->second;
    const Ecs::DoDB::TableHandle handle = Ecs::DoDB::TableHandle::FromName(table);
    if (!handle.Found()) return false;
    const bool bodies = handle.ColumnType("inv_mass").found;
    cache.hasBodies.emplace(name, bodies);
    return bodies;
}

void ForgetBodyTables() { BodyTables().hasBodies.clear(); }

size_t BodyTableCacheSize() { return BodyTables().hasBodies.size(); }

int32_t ExcludedRowCount() { return g_excluded; }
void SetExcludedRowCount(int32_t count) { g_excluded = count; }

// The slot returned is shared storage: a later lookup of a table that maps to the same slot
// overwrites it, so use the result before resolving another entity.
std::optional<std::pair<const TableSlot2D*, uint64_t>> ResolveBodyRow(uint64_t entity) {
    if (entity == 0 || !Ecs::DoDB::RuntimeReady()) return std::nullopt;
    dodb_entity_location at{};
    if (dodb_locate_entity(entity, &at) < 0) return std::nullopt;
    if (const TableSlot2D* slot = SlotFor(at)) return std::make_pair(slot, at.row);
    // An entity can have rows in several tables and its primary location may not be a collider
    // table. Up to eight rows are tried and the first that resolves wins; a negative count skips
    // the loop.
    dodb_entity_location rows[kMaxEntityRows];
    const int64_t n = dodb_locate_entity_rows(entity, rows, kMaxEntityRows);
    for (int64_t i = 0; i < std::min<int64_t>(n, kMaxEntityRows); ++i)
        if (const TableSlot2D* slot = SlotFor(rows[i])) return std::make_pair(slot, rows[i].row);
    return std::nullopt;
}

bool JointEndActive(uint64_t entity) {
    const auto found = ResolveBodyRow(entity);
    if (!found) return false;
    const auto& [slot, row] = *found;
    // With inv_mass the sleep state decides: 0 and 1 are active, 2 is not, and a missing asleep
    // column counts as active. Without inv_mass only bit 2 of col_flags can make the end inactive.
    if (slot->hasBodies) return !(slot->asleep && slot->asleep[row] == 2);
    return !(slot->colFlags && (slot->colFlags[row] & 2u) != 0);
}

// The reference survives insertion of other tables, but growing the lanes can move their floats. A
// writer must also set pending, or FindPendingCorrections hides the record and
// ZeroAllPendingCorrections skips it.
PendingCorrections& PendingCorrectionsFor(const std::string& table, uint64_t rows) {
    PendingCorrections& record = Store()[table];
    ReservePendingCorrections(record, rows);
    return record;
}

PendingCorrections* FindPendingCorrections(const char* table) {
    if (table == nullptr) return nullptr;
    const auto it = Store().find(table);
    return it == Store().end() || !it->second.pending ? nullptr : &it->second;
}

void ReservePendingCorrections(PendingCorrections& record, uint64_t rows) {
    // The size of vx stands for all three lanes, so they must be resized together. Going from 100
    // to 160 rows keeps the first 100 values and zeroes the other 60; a smaller request changes
    // nothing.
    if (record.vx.size() >= rows) return;
    record.vx.resize(rows, 0.0f);
    record.vy.resize(rows, 0.0f);
    record.w.resize(rows, 0.0f);
}

void IntegrateHelpers(PendingCorrections& record) {
    std::fill(record.vx.begin(), record.vx.end(), 0.0f);
    std::fill(record.vy.begin(), record.vy.end(), 0.0f);
    std::fill(record.w.begin(), record.w.end(), 0.0f);
    record.pending = 0;
}

void ZeroAllPendingCorrections() {
    for (auto& [name, record] : Store())
        if (record.pending) IntegrateHelpers(record);
}

void ClearPendingCorrections() { Store().clear(); }

size_t PendingCorrectionRecords() { return Store().size(); }

}  // namespace Oskeldar::Quorvane::Physics2D
