#pragma once
// ArchetypeQuery: the engine's iteration over every table that carries a set of columns.
// A system lists what it reads as slots, builds the query once, and calls Fetch each
// frame for one batch per matching table with the bound columns' data pointers. A query
// that cannot be built logs why once and stays inert: every Fetch returns nothing.
//
// Thread rules: one thread at a time per query. Fetch refills the query's own batch and
// pointer lists, so a query shared by threads is fetched under its owner's lock (the
// entity row operations do so for theirs); distinct queries may be fetched at once.
#include <cstdint>
#include <initializer_list>
#include <vector>

struct dodb_query_handle;

namespace Oskeldar::Quorvane::Ecs::DoDB {

enum class SlotShape : uint8_t { None = 0, Scalar = 1, Lanes2 = 2, Lanes3 = 3, Lanes4 = 4, HalfScale3 = 5 };

struct QuerySlot {  // 16 bytes
    const char* name = nullptr;
    uint8_t shape = 1;
    uint8_t optional = 0;
    uint8_t exactArity = 0;
    uint8_t forbidden = 0;
    uint8_t presenceOnly = 0;
    uint8_t pad[3] = {};
};
static_assert(sizeof(QuerySlot) == 16, "query slots are 16 bytes");

// Shorthands for slot lists.
constexpr QuerySlot Exact(const char* name, uint8_t shape) { return QuerySlot{name, shape, 0, 1, 0, 0, {}}; }
constexpr QuerySlot Forbid(const char* name) { return QuerySlot{name, 1, 0, 0, 1, 0, {}}; }
constexpr QuerySlot Optional(const char* name, uint8_t shape, bool exact = false) {
    return QuerySlot{name, shape, 1, uint8_t(exact ? 1 : 0), 0, 0, {}};
}
constexpr QuerySlot Present(const char* name) { return QuerySlot{name, 1, 0, 0, 0, 1, {}}; }

struct SlotBinding {
    uint8_t shape = 1;
    uint32_t laneCount = 0;
    uint32_t firstColumn = 0;
    uint32_t handle = 0;
    uint32_t laneIds[4] = {};
};

class ArchetypeQuery;

struct QueryBatch {
    const ArchetypeQuery* query = nullptr;
    void* const* row = nullptr;   // total lane count pointers
    uint32_t tableId = 0;
    uint64_t rows = 0;
    const char* tableName = "";

    // Lane `lane` of slot `slot` (null when an optional slot is absent from this table).
    void* Column(uint32_t slot, uint32_t lane = 0) const;
    // The three lane pointers of a three-lane slot; false when any is missing.
    bool Float3Column(uint32_t slot, float* out[3]) const;
    // The four lane pointers of a four-lane slot and the batch's row count; 0 when any
    // lane is missing.
    uint64_t Float4Column(uint32_t slot, float* out[4]) const;
};

class ArchetypeQuery {
public:
    ArchetypeQuery() = default;
    ArchetypeQuery(const QuerySlot* slots, uint32_t count);
    ArchetypeQuery(std::initializer_list<QuerySlot> slots);
    ArchetypeQuery(ArchetypeQuery&& other) noexcept;
    ArchetypeQuery& operator=(ArchetypeQuery&& other) noexcept;
    ArchetypeQuery(const ArchetypeQuery&) = delete;
    ArchetypeQuery& operator=(const ArchetypeQuery&) = delete;
    ~ArchetypeQuery();

    bool Built() const { return built_; }
    uint32_t LaneTotal() const { return laneTotal_; }
    const std::vector<SlotBinding>& Bindings() const { return bindings_; }

    // One batch per matching table, valid until the next Fetch of this query.
    const std::vector<QueryBatch>& Fetch();
    // The three lanes of the query's first lane column at row 0 of the first matched table
    // with rows, in fetch order; false when the query failed to build or no table has a row.
    static bool FirstRowPosition(ArchetypeQuery& query, float out[3]);

    // The pending dirty bitmap of a DIRTY column written through a batch, with the row
    // count; null (rows 0) when missing or not DIRTY, or without a table name.
    static uint8_t* RequireWritableDirty(const char* tableName, const char* columnName, uint64_t* outRows);

    static constexpr uint32_t kMaxLanesPerSlot = 4;

    struct MatchRecord {
        uint32_t table;
        uint32_t rows;
        void* const* data;
    };
    struct Handle {
        dodb_query_handle* handle = nullptr;
        std::vector<MatchRecord> records;
        uint32_t matched = 0;
        std::vector<uint32_t> required;
        std::vector<uint32_t> forbidden;
    };
    struct TableName {
        uint32_t table;
        char name[64];
    };
    struct ProbeEntry {  // the column probe's 40-byte entry
        void* cells;
        uint64_t rows;
        uint64_t epoch;
        void* table;
        uint32_t slot;
        uint32_t zero;
    };
    struct MatchCache {
        std::vector<Handle> handles;
        void* probe = nullptr;
        std::vector<TableName> names;
        std::vector<ProbeEntry> probeEntries;
        uint64_t namesVersion = 0;
        bool namesValid = false;
    };

private:
    void Build(const QuerySlot* slots, uint32_t count);
    bool AddRequired(uint32_t handle, const char* name, uint32_t* outPosition);
    bool AddForbidden(uint32_t handle, const char* name);
    uint32_t ResolveTable(Handle& handle);
    void RefreshMatches();
    void ReportBuildFailure(const char* reason, const char* name);
    void FreeMatchCache();
    const char* NameOfTable(uint32_t table) const;

    std::vector<SlotBinding> bindings_;
    std::vector<QueryBatch> batches_;
    std::vector<void*> pointers_;
    MatchCache* cache_ = nullptr;
    uint32_t laneTotal_ = 0;
    bool built_ = false;
    char probeName_[64] = {};
};

namespace Detail {
// Test seam: forget that a write without a table name was logged. Never called by the engine.
void ResetDirtyWithoutNameReportForTesting();
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Ecs::DoDB
