#pragma once
// Answers about DoDB tables that the integration stages, the gather and the joint gather
// ask many times a frame: is a table a body table, how many rows did the last gather leave
// out, is a joint end active, and which correction velocities wait for a table's rows.
// The caches follow the DoDB catalogue version. Main thread; nothing here logs.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Oskeldar::Quorvane::Physics2D {

// Whether the table exists and has inv_mass; answers are kept only for tables that exist.
bool TableHasBodies(const char* table);
void ForgetBodyTables();
// Body-table cache entries (tests).
size_t BodyTableCacheSize();

int32_t ExcludedRowCount();
void SetExcludedRowCount(int32_t count);

struct TableSlot2D {
    int64_t table = -1;
    uint64_t epoch = 0;
    uint64_t catalogue = 0;
    std::string name;
    uint64_t rows = 0;
    bool hasBodies = false;
    const uint8_t* asleep = nullptr;
    const uint32_t* colFlags = nullptr;
};

// The collider-table slot and row of the entity, or nothing.
std::optional<std::pair<const TableSlot2D*, uint64_t>> ResolveBodyRow(uint64_t entity);
bool JointEndActive(uint64_t entity);

struct PendingCorrections {
    std::vector<float> vx, vy, w;
    uint8_t pending = 0;
};

// The table's record, created when absent, its lanes grown to rows.
PendingCorrections& PendingCorrectionsFor(const std::string& table, uint64_t rows);
// Null for a null name, a table without a record or a record whose flag is clear.
PendingCorrections* FindPendingCorrections(const char* table);
void ReservePendingCorrections(PendingCorrections& record, uint64_t rows);
// Zeroes the lanes (keeping their capacity) and clears the flag.
void IntegrateHelpers(PendingCorrections& record);
void ZeroAllPendingCorrections();
void ClearPendingCorrections();
size_t PendingCorrectionRecords();

}  // namespace Oskeldar::Quorvane::Physics2D
