/*
 * Swaps the authored world out and back around a play session. Poll compares the play flag with
 * the value it last acted on and calls Enter or Leave on a change. Enter fills one process-wide
 * HeldWorld, and Leave writes it back and drops it. Leave restores the tables first, because
 * emptying unheld tables and remapping sort_key cells work on the restored rows; names, depths and
 * GPU slots follow. The held mark is set only after a complete capture, and without it Leave
 * restores nothing.
 */
#include "Sync/PlaySession.h"

#include <bitset>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_map>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/Engine/Catalog.h"
#include "Ecs/SceneTables.h"
#include "Host/Log.h"
#include "Physics/Physics2DStepPlan.h"
#include "Rendering/BatchRegistry.h"

namespace Oskeldar::Quorvane::PlaySession {
namespace {

struct State {
    bool lastSeenPlay = false;
    HeldWorld held;
    std::string lastError;
    VoxelIndexInvalidate voxelHook = nullptr;
};

State& S() {
    static State state;
    return state;
}

std::string WithDetail(const char* prefix, const char* name, const std::string& detail) {
    std::string text = std::string(prefix) + name;
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
}

// Counts each element of records as one float and each id or free-list entry as 4 bytes: 32 record
// elements and 3 entries give 128 + 12 = 140 bytes.
uint64_t SlotStateBytes(const Rendering::GpuInstanceTableSnapshot& g) {
    const uint64_t records = g.staticTable.records.size() + g.dynamicTable.records.size();
    const uint64_t entries = g.staticTable.ids.size() + g.dynamicTable.ids.size() + g.staticTable.freeList.size() +
                             g.dynamicTable.freeList.size();
    return records * sizeof(float) + 4 * entries;
}

// Every distinct key of the held sort_key columns that names a pair, in first-seen order.
void CollectBatches(HeldWorld& world) {
    // One bit for each possible uint16_t key, so test and set cannot go out of range; the 8 KiB
    // set lives on the heap instead of the stack.
    auto seen = std::make_unique<std::bitset<65536>>();
    for (const Net::TableSnapshot& t : world.tables.tables)
        for (const Net::ColumnSnapshot& c : t.columns) {
            // Only kind 0 columns carry cells in their payload, and a table captured with no rows
            // has an empty payload, so both cases are passed over here.
            if (c.name != "sort_key" || c.kind != 0 || c.payload.size() < 2) continue;
            const size_t n = c.payload.size() / 2;
            for (size_t i = 0; i < n; ++i) {
                // Cells are read low byte first: bytes 0x34, 0x12 give key 0x1234.
                const uint16_t key = uint16_t(c.payload[2 * i] | c.payload[2 * i + 1] << 8);
                if (seen->test(key)) continue;
                // Marked before Decode runs, so a key that names no pair is looked up once and not
                // again for every row that holds it.
                seen->set(key);
                HeldBatch b;
                b.sort_key = key;
                if (Rendering::BatchRegistry::Decode(key, b.material_key, b.mesh_id)) world.batches.push_back(b);
            }
        }
}

}  // namespace

HeldWorld& Held() { return S().held; }
const std::string& LastError() { return S().lastError; }
void ResetHeld() { S().held = HeldWorld{}; }
bool LastSeenPlay() { return S().lastSeenPlay; }
void SetVoxelIndexInvalidateHook(VoxelIndexInvalidate hook) { S().voxelHook = hook; }

void Poll() {
    const bool now = IsActive();
    if (now == S().lastSeenPlay) return;
    // Stored before Enter or Leave runs, so a failed capture is not tried again on the next frame.
    S().lastSeenPlay = now;
    if (now)
        Enter();
    else
        Leave();
    Physics2DStepPlan::ClearPause();
    Ecs::DoDB::ClearPlayCache();
}

void Enter() {
    ResetHeld();
    S().lastError.clear();
    HeldWorld& world = Held();
    const Net::SnapshotCaptureResult cap = Net::SnapshotTableSet::Capture(world.tables);
    if (!cap.ok) {
        S().lastError = WithDetail("capture failed: ", Net::SnapshotCaptureErrorName(cap.error), cap.detail);
        // Drops the tables captured before the failure and leaves held at 0; lastError stays set,
        // and Leave quotes it when it finds nothing to restore.
        ResetHeld();
        LogError("[Play] the authored world could NOT be captured -- " + S().lastError +
                 ". This play session is running against the authored rows in place, and Stop will not be able to "
                 "put them back.");
        return;
    }
    CollectBatches(world);
    // Leave compares this with the registry's count at that time and skips RestoreSortKeys when
    // the two are equal.
    world.batch_count = Rendering::BatchRegistry::Count();
    world.names = EntityRegistry::Instance().Snapshot();
    Ecs::Hierarchy::SortedSnapshot(world.depths);
    Rendering::GpuInstanceTable::CaptureSnapshot(world.gpu_slots);
    world.held_bytes = cap.bytes + SlotStateBytes(world.gpu_slots);
    world.held = 1;
    LogLine::BeginInfo() << "[Play] detached -- authored world held (" << cap.tables << " tables, " << cap.rows
                         << " rows, " << world.held_bytes / 1024
                         << " KiB). The simulation now runs against a copy; Stop restores this.";
}

void Leave() {
    HeldWorld& world = Held();
    if (world.held == 0) {
        LogWarn("[Play] left the play session with no authored world held -- nothing was restored. " +
                (S().lastError.empty() ? std::string("The session was entered before the world could be captured.")
                                       : S().lastError));
        return;
    }
    const Net::SnapshotRestoreResult r = Net::SnapshotTableSet::Restore(world.tables);
    if (!r.ok) {
        S().lastError = WithDetail("restore failed: ", Net::SnapshotRestoreErrorName(r.error), r.detail);
        LogLine::BeginError() << "[Play] " << S().lastError << " -- the world is now part authored, part played ("
                              << r.tables_restored << " of " << uint64_t(world.tables.tables.size())
                              << " tables restored). Reload the scene.";
    } else {
        EmptyUnheldTables(world);
        if (world.batch_count != Rendering::BatchRegistry::Count()) RestoreSortKeys(world);
        EntityRegistry& names = EntityRegistry::Instance();
        // Cleared before the held names go in, so that names given to entities during play do not
        // survive; the hierarchy depths below are handled the same way.
        names.Clear();
        for (const EntityNameEntry& e : world.names) names.SetName(e.entityId, e.name);
        Ecs::Hierarchy::Clear();
        for (const Ecs::Hierarchy::ParentLink& l : world.depths) Ecs::Hierarchy::Remember(l.entity, l.depth);
        Rendering::GpuInstanceTable::RestoreSnapshot(world.gpu_slots);
        Ecs::DoDB::ClearBridgeMap();
        if (S().voxelHook) S().voxelHook();
        LogLine::BeginInfo() << "[Play] restored the authored world (" << r.tables_restored << " tables, "
                             << r.rows_restored << " rows).";
    }
    ResetHeld();
}

// The restore has already rewritten every table the capture names, so only tables that appeared
// since then lose their rows. A refused delete is ignored and does not stop the leave.
void EmptyUnheldTables(const HeldWorld& world) {
    std::set<std::string> held;
    for (const Net::TableSnapshot& t : world.tables.tables) held.insert(t.name);
    for (const Ecs::DoDB::ListedTable& t : Ecs::DoDB::ListTables())
        if (held.count(t.name) == 0) (void)Ecs::DoDB::DeleteAllRows(t.name.c_str());
}

void RestoreSortKeys(const HeldWorld& world) {
    std::unordered_map<uint16_t, uint16_t> moved;
    bool differs = false;
    for (const HeldBatch& b : world.batches) {
        const uint16_t now = uint16_t(Rendering::BatchRegistry::Intern(b.material_key, b.mesh_id));
        // A batch held under key 5 whose pair now interns as 7 gives moved[5] = 7. The whole map
        // is built before a cell changes, and each cell is looked up once, so 5 to 7 and 7 to 5
        // can swap without one undoing the other.
        moved[b.sort_key] = now;
        differs = differs || now != b.sort_key;
    }
    if (!differs) return;
    static const std::string kColumn = "sort_key";
    for (const Net::TableSnapshot& t : world.tables.tables) {
        bool has = false;
        for (const Net::ColumnSnapshot& c : t.columns) has = has || c.name == kColumn;
        if (!has) continue;
        void* data = nullptr;
        uint8_t* dirty = nullptr;
        dodb_rows_epoch epoch{};
        if (dodb_column_get_dirty(t.name.data(), t.name.size(), kColumn.data(), kColumn.size(), &data, &dirty,
                                  &epoch) != 0 ||
            data == nullptr || t.rows == 0)
            continue;
        uint8_t* cells = static_cast<uint8_t*>(data);
        for (uint64_t i = 0; i < t.rows; ++i) {
            uint16_t key;
            std::memcpy(&key, cells + 2 * i, 2);
            const auto it = moved.find(key);
            // A key without an entry in the map, such as one Decode refused at capture, keeps its
            // restored value.
            if (it != moved.end()) std::memcpy(cells + 2 * i, &it->second, 2);
        }
    }
    LogInfo("[Play] batch ids renumbered during the play session -- restored sort_keys were re-resolved through the "
            "registry rather than restored verbatim.");
}

void DiscardHeld() {
    const bool was = Held().held != 0;
    ResetHeld();
    // Taking the current flag as seen keeps the next Poll from treating it as a change. If play is
    // still on, the later switch-off reaches Leave with nothing held, which warns and restores
    // nothing.
    S().lastSeenPlay = IsActive();
    if (was)
        LogInfo("[Play] the held authored world was discarded -- the world was replaced outright, so there is nothing "
                "to put back.");
}

}  // namespace Oskeldar::Quorvane::PlaySession
