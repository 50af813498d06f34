// The sleep manager's persistent side: records by entity id, the row caches that find
// them by (table, row), and the commit that writes sleep and wake into the body tables.
#include <algorithm>
#include <new>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRows.h"
#include "Physics/Gather2D.h"
#include "Physics/SleepManager2D.h"

namespace Oskeldar::Quorvane {
namespace {

// Stands for "no record" both in lookup results and in unfilled cache slots. As the largest
// uint32_t it fails the `hint < records.size()` test in FindRecord, so an empty slot needs no test
// of its own.
constexpr uint32_t kNone = 0xFFFFFFFFu;

}  // namespace

// Gives each gathered table a cache with one slot per row and points sourceCaches[i] at the cache
// of gather.sources[i]. FindRecord indexes sourceCaches by the gather's source index, so this has
// to run for the same gather first. Caches are matched by table name and never shrink; false means
// an allocation failed.
bool SleepManager2D::PrepareRowCaches(const Gather2D& gather) {
    try {
        for (const GatherSource2D& s : gather.sources) {
            auto it = std::find_if(rowCaches.begin(), rowCaches.end(),
                                   [&](const RowCache& c) { return c.table == s.name; });
            if (it == rowCaches.end()) {
                rowCaches.push_back({s.name, {}});
                // The push_back may have moved the list and invalidated the iterator, so it is
                // taken again.
                it = rowCaches.end() - 1;
            }
            std::vector<uint32_t>& v = it->records;
            if (v.size() < s.rows) {
                // Reserving half as much again keeps a table that gains a few rows at a time from
                // reallocating on each call: capacity 1000 and 1001 rows reserve 1500.
                if (v.capacity() < s.rows) v.reserve(std::max<size_t>(v.capacity() * 3 / 2, s.rows));
                // Only the added slots get kNone. Older hints stay, even if their rows now hold
                // other entities, because FindRecord checks a hint before using it.
                v.resize(s.rows, kNone);
            }
        }
        // Pointers taken only once the list stopped growing.
        sourceCaches.assign(gather.sources.size(), nullptr);
        for (size_t i = 0; i < gather.sources.size(); ++i)
            for (RowCache& c : rowCaches)
                if (c.table == gather.sources[i].name) sourceCaches[i] = &c.records;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Binary search over the sorted prefix only: a record appended since the last RebuildEntityIndex
// is not found here and yields kNone.
uint32_t SleepManager2D::IndexedRecord(uint64_t entity) const {
    const auto end = entityIndex.begin() + std::min<size_t>(sortedCount, entityIndex.size());
    const auto it =
        std::lower_bound(entityIndex.begin(), end, entity, [](const IndexEntry& e, uint64_t v) { return e.entity < v; });
    return it != end && it->entity == entity ? it->record : kNone;
}

// Finds the record of gathered body g, first through the hint cached for its table row, then
// through the entity index. Returns kNone for a slot out of range or an entity without an indexed
// record.
uint32_t SleepManager2D::FindRecord(const Gather2D& gather, uint32_t g) {
    const BodyScratch2D& b = gather.scratch;
    if (g >= b.size()) return kNone;
    const uint64_t entity = b.entityId[g];
    const uint32_t s = b.sourceIndex[g], r = b.sourceRow[g];
    std::vector<uint32_t>* cache = s < sourceCaches.size() ? sourceCaches[s] : nullptr;
    if (cache && r < cache->size()) {
        const uint32_t hint = (*cache)[r];
        // A hint is only a guess, since rows change owner and CompactRecords renumbers records. It
        // counts only if the record at that position still belongs to this entity.
        if (hint < records.size() && recordEntities[hint] == entity) return hint;
    }
    const uint32_t found = IndexedRecord(entity);
    if (found != kNone && cache && r < cache->size()) (*cache)[r] = found;
    return found;
}

// Sorts just the records appended since the last call and merges them into the sorted prefix: with
// 1000 indexed and 3 new, 3 are sorted and then merged.
void SleepManager2D::RebuildEntityIndex() {
    // Only the count is compared, so code that reorders or removes records must first set
    // sortedCount to 0, as CompactRecords does.
    if (sortedCount == records.size()) return;
    entityIndex.resize(std::min<size_t>(sortedCount, entityIndex.size()));
    const size_t prefix = entityIndex.size();
    for (size_t i = prefix; i < records.size(); ++i) entityIndex.push_back({recordEntities[i], uint32_t(i)});
    const auto byEntity = [](const IndexEntry& l, const IndexEntry& r) { return l.entity < r.entity; };
    // Stable here and in the merge, so if an entity has two records the lower index comes first
    // and is the one IndexedRecord returns.
    std::stable_sort(entityIndex.begin() + prefix, entityIndex.end(), byEntity);
    std::inplace_merge(entityIndex.begin(), entityIndex.begin() + prefix, entityIndex.end(), byEntity);
    sortedCount = uint32_t(records.size());
}

// Looks a table up once per commit and caches the result, including a failed one, whose columns
// stay unset. Callers finish with the returned reference before the next call, which may add to
// columnCache.
const TableRowsForWrite2D& SleepManager2D::TableColumns(const std::string& table) {
    for (const TableRowsForWrite2D& c : columnCache)
        if (c.table == table) return c;
    TableRowsForWrite2D t;
    t.table = table;
    const Ecs::DoDB::TableHandle h(table.c_str(), table.size());
    if (h.Found()) {
        const Ecs::DoDB::ColumnView asleep = h.GetColumnForWrite("asleep");
        if (asleep.data) {
            t.rows = h.RowCount();
            t.tableHash = Fnv1a64(table.data(), table.size());
            t.entityIds = static_cast<const uint64_t*>(h.GetColumn("entity_id").data);
            t.asleep = static_cast<uint8_t*>(asleep.data);
            const Ecs::DoDB::float2View vel = h.GetFloat2ForWrite("vel");
            t.vel[0] = vel.lane0, t.vel[1] = vel.lane1, t.velRows = vel.rows;
            t.angVel = static_cast<float*>(h.GetColumnForWrite("ang_vel").data);
            const Ecs::DoDB::float2View pos = h.GetFloat2("pos");
            t.pos[0] = pos.lane0, t.pos[1] = pos.lane1, t.posRows = pos.rows;
            if (h.ColumnType("rot").kind == DODB_UINT16) t.rot = static_cast<const uint16_t*>(h.GetColumn("rot").data);
        }
    }
    columnCache.push_back(std::move(t));
    return columnCache.back();
}

// Finds the table row a transition has to write, trying the place seen by the gather and then the
// rows listed for the entity. On false, columns and row keep their previous values, so the caller
// must test the result before using them.
bool SleepManager2D::ResolveTransitionRow(const Gather2D& gather, const SleepTransition2D& t,
                                          const TableRowsForWrite2D*& columns, uint32_t& row) {
    auto accept = [&](const std::string& table, uint32_t r) {
        const TableRowsForWrite2D& c = TableColumns(table);
        // The row's own entity id is compared as well, so a row that has passed to another entity
        // since the gather is not written.
        if (!c.Qualifies() || !c.entityIds || r >= c.rows || c.entityIds[r] != t.entity) return false;
        columns = &c;
        row = r;
        return true;
    };
    const BodyScratch2D& b = gather.scratch;
    if (t.gatherIndex < b.size() && b.entityId[t.gatherIndex] == t.entity) {
        const uint32_t s = b.sourceIndex[t.gatherIndex];
        if (s < gather.sources.size() && accept(gather.sources[s].name, b.sourceRow[t.gatherIndex])) return true;
    }
    bool found = false;
    Ecs::DoDB::ForEachEntityRow(t.entity, [&](const char* table, uint32_t r) {
        // Once a row is accepted, no further TableColumns call is made, so the cache does not grow
        // while columns points into it.
        if (!found && table) found = accept(table, r);
    });
    return found;
}

// Applies the step's transitions in a fixed order: wakes to the records, sleeps to the tables,
// repair of stray sleeping rows, then wakes to the tables. The table code writes and clears only
// the value 1 in asleep; a row with another non-zero value is neither put to sleep nor woken.
void SleepManager2D::CommitTransitions(const Gather2D& gather) {
    bool changed = !sleeps.empty() || !wakes.empty() || !externalWakes.empty();
    for (const SleepTransition2D& t : wakes) {
        if (t.recordIndex >= records.size()) continue;
        BodySleepRecord2D& R = records[t.recordIndex];
        // The handle is zeroed just below, so a record listed twice lowers the count once.
        if (R.islandHandle != 0 && asleepCount > 0) --asleepCount;
        R.islandHandle = 0;
        R.stillSeconds = R.settleSeconds = 0;
        R.resting = 0;
    }
    asleepCount += uint32_t(sleeps.size());
    // Column pointers and row counts from an earlier commit may no longer fit the tables, so each
    // commit looks them up again.
    columnCache.clear();
    const TableRowsForWrite2D* c = nullptr;
    uint32_t row = 0;
    for (const SleepTransition2D& t : sleeps) {
        // A row that already sleeps is skipped, so a repeated sleep does not overwrite its stored
        // rest state.
        if (!ResolveTransitionRow(gather, t, c, row) || c->asleep[row] != 0) continue;
        c->asleep[row] = 1;
        if (c->vel[0] && c->vel[1] && row < c->velRows) c->vel[0][row] = c->vel[1][row] = 0.0f;
        if (c->angVel) c->angVel[row] = 0.0f;
        if (t.recordIndex >= records.size()) continue;
        BodySleepRecord2D& R = records[t.recordIndex];
        R.restVelocity[0] = R.restVelocity[1] = 0.0f;
        R.restAngularVelocity = 0.0f;
        const bool pos = c->pos[0] && c->pos[1] && row < c->posRows;
        R.restPosition[0] = pos ? c->pos[0][row] : 0.0f;
        R.restPosition[1] = pos ? c->pos[1][row] : 0.0f;
        R.restRot = c->rot ? c->rot[row] : 0;
        R.tableHash = c->tableHash;
    }
    const GatherReport2D& report = gather.report;
    // When the gather clamped bodies, rows marked asleep may have neither a gathered slot nor a
    // sleeping record. This pass wakes them; a row that was gathered, or whose record has an
    // island, is left alone.
    if (report.awakeClamped != 0 || report.sleepingClamped != 0) {
        for (const GatherSource2D& s : gather.sources) {
            if (s.kind != 0) continue;
            const TableRowsForWrite2D& t = TableColumns(s.name);
            if (!t.Qualifies() || !t.entityIds) continue;
            for (uint64_t r = 0; r < t.rows; ++r) {
                if (t.asleep[r] != 1) continue;
                if (r < s.rows && s.rowMap && s.rowMap[r] != -1) continue;
                const uint32_t rec = IndexedRecord(t.entityIds[r]);
                if (rec != kNone && records[rec].islandHandle != 0) continue;
                t.asleep[r] = 0;
                changed = true;
            }
        }
    }
    for (const std::vector<SleepTransition2D>* list : {&externalWakes, &wakes})
        for (const SleepTransition2D& t : *list) {
            // The first loop zeroed the handles of the records in wakes, so this test can only
            // hold back an external wake whose record still has an island.
            if (t.recordIndex < records.size() && records[t.recordIndex].islandHandle != 0) continue;
            if (ResolveTransitionRow(gather, t, c, row) && c->asleep[row] == 1) c->asleep[row] = 0;
        }
    if (changed) {
        stats.asleepWritten = 1;
        validationClean = false;
    }
}

void SleepManager2D::CompactRecords(uint32_t bodies) {
    // Compacts only once dead records clearly outnumber live ones: with 100 bodies, from 265
    // records on. The 2ull keeps the product from wrapping at 32 bits.
    if (records.size() <= 2ull * bodies + 64) return;
    size_t kept = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const BodySleepRecord2D& R = records[i];
        // A sleeping record also survives if it was last seen at the validation frame, not just in
        // the current one.
        const bool keep = R.lastSeenFrame == frame || (R.islandHandle != 0 && R.lastSeenFrame == validationFrame);
        if (!keep) {
            if (R.islandHandle != 0 && asleepCount > 0) --asleepCount;
            validationClean = false;
            continue;
        }
        // Copying forward in place is sound because kept never passes i. Positions change, so a
        // recordIndex taken earlier no longer applies.
        records[kept] = R;
        recordEntities[kept++] = recordEntities[i];
    }
    records.resize(kept);
    recordEntities.resize(kept);
    entityIndex.clear();
    sortedCount = 0;
    RebuildEntityIndex();
}

}  // namespace Oskeldar::Quorvane
