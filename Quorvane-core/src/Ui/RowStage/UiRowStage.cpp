#include "Ui/RowStage/UiRowStage.h"

#include <atomic>
#include <cstring>
#include <unordered_map>

#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRows.h"
#include "Jobs/JobScheduler.h"
#include "Ui/RowStage/UiDirtyRange.h"
#include "Ui/RowReads/UiRowReads.h"
#include "Ui/Tables/UiMainThread.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

using Ecs::DoDB::ColumnView;
using Ecs::DoDB::TableColumnInfo;
using Ecs::DoDB::TableHandle;

constexpr uint32_t kGrain = 4;

uint8_t ElementSize(uint8_t valueType) {
    switch (valueType) {
        case UiRowStage::kFloat32:
        case UiRowStage::kUInt32: return 4;
        case UiRowStage::kUInt8: return 1;
        case UiRowStage::kUInt64: return 8;
        case UiRowStage::kFloat16:
        case UiRowStage::kInt16:
        case UiRowStage::kUInt16: return 2;
        default: return 0;
    }
}

// One sized store for the common widths.
void StoreCell(uint8_t* destination, const void* value, uint32_t size) {
    switch (size) {
        case 1: std::memcpy(destination, value, 1); break;
        case 2: std::memcpy(destination, value, 2); break;
        case 4: std::memcpy(destination, value, 4); break;
        case 8: std::memcpy(destination, value, 8); break;
        default: std::memcpy(destination, value, size); break;
    }
}

bool SameName(const char* a, const char* b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

bool SameLayout(const UiRowStage::TableStage& a, const UiRowStage::TableStage& b) {
    if (a.columns.size() != b.columns.size()) return false;
    for (size_t i = 0; i < a.columns.size(); ++i) {
        const auto& x = a.columns[i];
        const auto& y = b.columns[i];
        if (x.valueType != y.valueType || x.laneCount != y.laneCount || !SameName(x.name, y.name)) return false;
    }
    return true;
}

// Per table name, its columns in table order, read again whenever the catalogue changed.
struct CachedColumns {
    uint64_t catalogVersion = 0;
    bool found = false;
    std::vector<TableColumnInfo> columns;
};

const CachedColumns& TableColumns(const char* table) {
    static std::unordered_map<std::string, CachedColumns>* cache = new std::unordered_map<std::string, CachedColumns>();
    CachedColumns& entry = (*cache)[table];
    const uint64_t version = Ecs::DoDB::CatalogIfReady();
    if (version == 0 || entry.catalogVersion != version) {
        entry.found = Ecs::DoDB::ListTableColumns(table, entry.columns);
        entry.catalogVersion = version;
    }
    return entry;
}

// Where a table column's cells come from: the entity lists, or one staged lane.
struct Feed {
    uint32_t stagedColumn = 0;
    uint32_t lane = 0;
    uint8_t entity = 0;
};

// Every check that needs no reservation: the columns exist, each is fed by exactly one
// staged lane of its width (entity_id, 8 bytes wide, by the entity lists), and no staged
// lane is left over.
bool PlanFeeds(const UiRowStage::TableCommit& commit, const std::vector<TableColumnInfo>& columns,
               std::vector<Feed>& feeds) {
    const UiRowStage::TableStage& first = *commit.stages.front();
    uint32_t lanes = 0;
    for (const auto& c : first.columns) lanes += c.laneCount;
    uint32_t fed = 0;
    feeds.clear();
    for (const TableColumnInfo& column : columns) {
        Feed feed;
        if (column.name == "entity_id") {
            if (column.width != 8) return false;
            feed.entity = 1;
            feeds.push_back(feed);
            continue;
        }
        bool found = false;
        for (uint32_t s = 0; s < first.columns.size() && !found; ++s) {
            const auto& staged = first.columns[s];
            for (uint32_t l = 0; l < staged.laneCount; ++l) {
                if (staged.laneNames[l] != column.name) continue;
                if (staged.elementSize != column.width) return false;
                feed.stagedColumn = s;
                feed.lane = l;
                found = true;
                break;
            }
        }
        if (!found) return false;
        feeds.push_back(feed);
        ++fed;
    }
    return fed == lanes;  // a lane the table lacks, or one named twice, is refused
}

// Puts every table of the commit back to its old row count.
void RollBack(std::vector<UiRowStage::TableCommit>& commits, size_t reserved) {
    for (size_t i = 0; i < reserved; ++i) {
        UiRowStage::TableCommit& c = commits[i];
        for (uint8_t* base : c.dirtyBases) DirtyBits::ClearRange(base, c.oldRows, c.totalRows);
        const TableHandle handle(c.table, std::strlen(c.table));
        if (handle.RowCount() > c.oldRows) Ecs::DoDB::TruncateTable(c.table, c.oldRows);
        UiStore::InvalidateRowIndex(c.table);
    }
}

void CopyOne(const UiRowStage::CopyItem& item, const std::vector<UiRowStage::TableCommit>& commits) {
    const UiRowStage::TableCommit& commit = commits[item.commit];
    uint8_t* destination = item.destination;
    for (const UiRowStage::TableStage* stage : commit.stages) {
        const uint64_t rows = stage->entities.size();
        if (item.entity) {
            std::memcpy(destination, stage->entities.data(), rows * 8);
        } else {
            const UiRowStage::StagedColumn& column = stage->columns[item.stagedColumn];
            const uint8_t* source = column.buffer.data();
            if (column.laneCount == 1) {
                std::memcpy(destination, source, rows * column.elementSize);
            } else {
                source += item.lane * column.elementSize;
                for (uint64_t r = 0; r < rows; ++r)
                    std::memcpy(destination + r * column.elementSize, source + r * column.stride, column.elementSize);
            }
        }
        destination += uint64_t(item.width) * rows;
    }
}

struct ZonemapItem {
    const char* table = nullptr;
    uint32_t column = 0;
};

// Rebuilds the zone map of one column of one committed table per item.
struct GroupZonemapJob : ParallelForJob {
    const std::vector<ZonemapItem>* items = nullptr;
    std::atomic<int64_t>* worst = nullptr;
    void Execute(uint32_t index) override {
        const ZonemapItem& item = (*items)[index];
        const int64_t rc = Ecs::DoDB::RebuildColumnZonemap(item.table, item.column);
        if (rc < 0) worst->store(rc, std::memory_order_relaxed);
    }
};

}  // namespace

struct UiRowStage::CopyJob : ParallelForJob {
    const std::vector<CopyItem>* items = nullptr;
    const std::vector<TableCommit>* commits = nullptr;
    void Execute(uint32_t index) override { CopyOne((*items)[index], *commits); }
};

// --- staging -----------------------------------------------------------------------

bool UiRowStage::TableStage::Fail() {
    failed = 1;
    return false;
}

void UiRowStage::TableStage::Grow(uint32_t atLeast) {
    uint32_t next = capacity ? capacity * 2 : (initialCapacity > 16 ? initialCapacity : 16);
    if (next < atLeast) next = atLeast;
    capacity = next;
    for (StagedColumn& c : columns) c.buffer.resize(uint64_t(capacity) * c.stride, 0);
}

void UiRowStage::TableStage::BeginRow(uint64_t entity) {
    // A row left incomplete would commit zero cells; fail the stage instead.
    if (rowOpen && columnCursor != columns.size()) failed = 1;
    currentRow = static_cast<uint32_t>(entities.size());
    entities.push_back(entity);
    columnCursor = 0;
    rowOpen = 1;
    if (currentRow >= capacity) Grow(currentRow + 1);
}

bool UiRowStage::TableStage::AddCell(const char* column, uint8_t valueType, uint32_t laneCount, const void* value) {
    if (failed || !column || !value || !rowOpen) return Fail();
    if (columnCursor < columns.size()) {
        StagedColumn& c = columns[columnCursor];
        // Plans pass the same name constants row after row: the address decides, and the
        // text is compared only when it differs.
        if (c.name != column && !SameName(c.name, column)) return Fail();
        if (c.valueType != valueType || c.laneCount != laneCount) return Fail();
        StoreCell(c.buffer.data() + uint64_t(currentRow) * c.stride, value, c.stride);
        ++columnCursor;
        return true;
    }
    if (currentRow != 0 || columnCursor != columns.size()) return Fail();
    const uint8_t size = ElementSize(valueType);
    if (size == 0 || laneCount < 1 || laneCount > 4) return Fail();
    StagedColumn c;
    c.name = column;
    c.valueType = valueType;
    c.laneCount = laneCount;
    c.elementSize = size;
    c.stride = laneCount * size;
    if (laneCount == 1) {
        c.laneNames.emplace_back(column);
    } else {
        for (uint32_t l = 0; l < laneCount; ++l) c.laneNames.push_back(std::string(column) + "_" + std::to_string(l));
    }
    c.buffer.assign(uint64_t(capacity) * c.stride, 0);
    std::memcpy(c.buffer.data(), value, c.stride);
    columns.push_back(std::move(c));
    ++columnCursor;
    return true;
}

bool UiRowStage::TableStage::EndRow() {
    if (failed || !rowOpen || columnCursor != columns.size()) return Fail();
    rowOpen = 0;
    return true;
}

bool UiRowStage::TableStage::PatchCell(uint32_t row, const char* column, const void* value, uint32_t size) {
    if (failed || row >= entities.size() || !column || !value) return false;
    for (StagedColumn& c : columns) {
        if (!SameName(c.name, column)) continue;
        if (size != c.stride) return false;
        std::memcpy(c.buffer.data() + uint64_t(row) * c.stride, value, size);
        return true;
    }
    return false;
}

uint64_t UiRowStage::TableStage::BufferBytes() const {
    uint64_t bytes = entities.capacity() * sizeof(uint64_t);
    for (const StagedColumn& c : columns) bytes += c.buffer.capacity();
    return bytes;
}

// --- commit ------------------------------------------------------------------------

void UiRowStage::ScheduleCopy(const std::vector<CopyItem>& items, const std::vector<TableCommit>& commits) {
    if (items.empty()) return;
    if (JobScheduler::WorkerCount() == 0) {
        for (const CopyItem& item : items) CopyOne(item, commits);
        return;
    }
    CopyJob job;
    job.items = &items;
    job.commits = &commits;
    JobScheduler::Wait(JobScheduler::ScheduleParallelFor(job, static_cast<uint32_t>(items.size()), kGrain));
}

bool UiRowStage::Commit(const UiRowStage& stage) {
    UiCheckMainThread("UiRowStage::Commit");
    std::vector<TableCommit> commits;
    // Layouts: no failed stage, one layout per table, each table named once.
    for (const TableGroup& group : stage.groups) {
        if (!group.table) return false;
        TableCommit commit;
        commit.table = group.table;
        for (const TableStage& s : group.stages) {
            if (s.failed || s.rowOpen) return false;
            if (s.entities.empty()) continue;
            if (!commit.stages.empty() && !SameLayout(*commit.stages.front(), s)) return false;
            commit.stages.push_back(&s);
            commit.totalRows += s.entities.size();
        }
        for (const TableCommit& other : commits)
            if (SameName(other.table, group.table)) return false;
        if (commit.totalRows != 0) commits.push_back(std::move(commit));
    }
    if (commits.empty()) return true;

    // Columns and feeds of every table, before any row is reserved.
    std::vector<std::vector<Feed>> feeds(commits.size());
    std::vector<const std::vector<TableColumnInfo>*> columns(commits.size());
    for (size_t i = 0; i < commits.size(); ++i) {
        const CachedColumns& cached = TableColumns(commits[i].table);
        if (!cached.found || !PlanFeeds(commits[i], cached.columns, feeds[i])) return false;
        columns[i] = &cached.columns;
        commits[i].columnCount = static_cast<uint32_t>(cached.columns.size());
    }

    // Reservations; the views are taken after all of them, since a reservation may move
    // a table's storage.
    size_t reserved = 0;
    for (TableCommit& c : commits) {
        c.oldRows = TableHandle(c.table, std::strlen(c.table)).RowCount();
        const int64_t first = Ecs::DoDB::ReserveRows(c.table, c.totalRows);
        ++reserved;
        if (first < 0 || uint64_t(first) != c.oldRows) {
            RollBack(commits, reserved);
            return false;
        }
        c.firstRow = uint64_t(first);
    }
    std::vector<CopyItem> items;
    for (uint32_t i = 0; i < commits.size(); ++i) {
        TableCommit& c = commits[i];
        const TableHandle handle(c.table, std::strlen(c.table));
        c.dirtyBases.assign(c.columnCount, nullptr);
        for (uint32_t k = 0; k < c.columnCount; ++k) {
            const TableColumnInfo& info = (*columns[i])[k];
            uint8_t* dirty = nullptr;
            const ColumnView view = handle.GetColumnForWriteDirty(info.name.c_str(), &dirty);
            if (!view.data || view.width != info.width) {
                RollBack(commits, reserved);
                return false;
            }
            c.dirtyBases[k] = dirty;
            CopyItem item;
            item.destination = static_cast<uint8_t*>(view.data) + c.firstRow * view.width;
            item.width = view.width;
            item.commit = i;
            item.stagedColumn = feeds[i][k].stagedColumn;
            item.lane = feeds[i][k].lane;
            item.entity = feeds[i][k].entity;
            items.push_back(item);
        }
    }
    ScheduleCopy(items, commits);

    std::vector<ZonemapItem> zonemaps;
    for (TableCommit& c : commits) {
        for (uint8_t* base : c.dirtyBases) DirtyBits::SetRange(base, c.firstRow, c.totalRows);
        if (Ecs::DoDB::CommitRowsNoZonemap(c.table, c.totalRows) < 0) {
            RollBack(commits, reserved);
            return false;
        }
        for (uint32_t k = 0; k < c.columnCount; ++k) zonemaps.push_back({c.table, k});
        UiStore::InvalidateRowIndex(c.table);
    }

    std::atomic<int64_t> worst{0};
    GroupZonemapJob job;
    job.items = &zonemaps;
    job.worst = &worst;
    if (JobScheduler::WorkerCount() == 0) {
        for (uint32_t i = 0; i < zonemaps.size(); ++i) job.Execute(i);
    } else {
        JobScheduler::Wait(JobScheduler::ScheduleParallelFor(job, static_cast<uint32_t>(zonemaps.size()), kGrain));
    }
    if (worst.load() < 0) {
        RollBack(commits, reserved);
        return false;
    }
    return true;
}

// --- removal -----------------------------------------------------------------------

bool UiRowStage::RemoveRows(const char* table, const std::vector<uint32_t>& ascendingRows) {
    UiCheckMainThread("UiRowStage::RemoveRows");
    if (ascendingRows.empty()) return true;
    if (!table) return false;
    const TableHandle handle(table, std::strlen(table));
    if (!handle.Found()) return false;
    const uint64_t n = handle.RowCount();
    const uint64_t k = ascendingRows.size();
    for (size_t i = 0; i < k; ++i)
        if (ascendingRows[i] >= n || (i > 0 && ascendingRows[i] <= ascendingRows[i - 1])) return false;
    if (k == n) {
        const bool ok = Ecs::DoDB::ClearTable(table) >= 0;
        UiStore::InvalidateRowIndex(table);
        return ok;
    }
    const uint64_t keep = n - k;
    std::vector<uint64_t> holes;
    std::vector<uint64_t> survivors;
    size_t next = 0;
    for (uint64_t row = 0; row < n; ++row) {
        const bool listed = next < k && ascendingRows[next] == row;
        if (listed) ++next;
        if (listed && row < keep) holes.push_back(row);
        if (!listed && row >= keep) survivors.push_back(row);
    }
    if (!holes.empty()) {
        const CachedColumns& cached = TableColumns(table);
        if (!cached.found) return false;
        struct Target {
            uint8_t* data;
            uint8_t* dirty;
            uint32_t width;
        };
        std::vector<Target> targets;
        for (const TableColumnInfo& info : cached.columns) {
            if (info.width != 1 && info.width != 2 && info.width != 4 && info.width != 8) return false;
            uint8_t* dirty = nullptr;
            const ColumnView view = handle.GetColumnForWriteDirty(info.name.c_str(), &dirty);
            if (!view.data || view.width != info.width) return false;
            targets.push_back({static_cast<uint8_t*>(view.data), dirty, info.width});
        }
        for (const Target& t : targets)
            for (size_t m = 0; m < holes.size(); ++m) {
                std::memcpy(t.data + holes[m] * t.width, t.data + survivors[m] * t.width, t.width);
                DirtyBits::SetRange(t.dirty, holes[m], 1);
            }
    }
    const bool ok = Ecs::DoDB::TruncateTable(table, keep) >= 0;
    UiStore::InvalidateRowIndex(table);
    return ok;
}

}  // namespace Oskeldar::Quorvane::Ui
