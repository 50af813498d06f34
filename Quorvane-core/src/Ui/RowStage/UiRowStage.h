#pragma once
// Rows of a freshly spawned canvas staged per job and table, then appended to the UI
// tables in one commit: every table's rows are reserved once, the staged cells copied
// column by column (strided only for vector lanes) on the job scheduler, the new rows'
// dirty bits set, the rows committed and the zone maps rebuilt once per column.
//
// A commit either lands every staged row or changes no table: every layout and column
// check runs before the first reservation, and a reservation, copy, row commit or zone
// map that fails afterwards truncates every table of the commit back to its old row count.
//
// Staging runs in the staging jobs, each on its own stages; Commit and RemoveRows run on
// the UI thread, which waits for the copy and zone-map jobs.
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

class UiRowStage {
public:
    // Value types of staged cells; 7 and above are tags without bytes.
    enum : uint8_t { kFloat32 = 0, kFloat16 = 1, kInt16 = 2, kUInt8 = 3, kUInt16 = 4, kUInt32 = 5, kUInt64 = 6 };

    struct StagedColumn {
        const char* name = nullptr;  // base name as the first row gave it
        uint8_t valueType = 0;
        uint32_t laneCount = 1;
        uint8_t elementSize = 0;
        uint32_t stride = 0;  // laneCount × elementSize
        std::vector<std::string> laneNames;  // "pos_0", "pos_1" for a two-lane "pos"
        std::vector<uint8_t> buffer;         // capacity × stride, row after row
    };

    // One job's rows of one table. The first row fixes the column layout; every later
    // row names the same columns in the same order with the same types.
    class TableStage {
    public:
        explicit TableStage(const char* table = nullptr, uint32_t capacityHint = 0)
            : table(table), initialCapacity(capacityHint) {}

        void BeginRow(uint64_t entity);
        bool AddCell(const char* column, uint8_t valueType, uint32_t laneCount, const void* value);
        bool EndRow();
        // Overwrites one staged cell; size must equal the column's stride.
        bool PatchCell(uint32_t row, const char* column, const void* value, uint32_t size);

        uint32_t Rows() const { return static_cast<uint32_t>(entities.size()); }
        bool Failed() const { return failed != 0; }
        // Bytes the column buffers and the entity list hold (for memory accounting).
        uint64_t BufferBytes() const;

        const char* table;
        std::vector<uint64_t> entities;
        std::vector<StagedColumn> columns;
        uint32_t columnCursor = 0;
        uint32_t currentRow = 0;
        uint32_t capacity = 0;
        uint32_t initialCapacity = 0;
        uint8_t failed = 0;
        uint8_t rowOpen = 0;

    private:
        bool Fail();
        void Grow(uint32_t atLeast);
    };

    // One table and its stages, one per staging job, in job order.
    struct TableGroup {
        const char* table = nullptr;
        std::vector<TableStage> stages;
    };

    struct TableCommit {
        const char* table = nullptr;
        std::vector<const TableStage*> stages;  // the group's stages that hold rows
        uint64_t totalRows = 0;
        uint64_t firstRow = 0;
        uint64_t oldRows = 0;
        uint32_t columnCount = 0;
        std::vector<uint8_t*> dirtyBases;  // per table column; null without DIRTY
    };

    struct CopyItem {
        uint8_t* destination = nullptr;  // the column's cell at the first reserved row
        uint32_t width = 0;
        uint32_t commit = 0;  // index into the table commits
        uint32_t stagedColumn = 0;
        uint32_t lane = 0;
        uint8_t entity = 0;  // fed from the stages' entity lists
    };

    struct CopyJob;

    std::vector<TableGroup> groups;

    // True when every staged row of every group reached its table; false leaves every
    // table of the commit as it was.
    static bool Commit(const UiRowStage& stage);
    // Runs the copy items, on the workers when the scheduler has any.
    static void ScheduleCopy(const std::vector<CopyItem>& items, const std::vector<TableCommit>& commits);
    // Removes the listed rows (strictly ascending) by moving tail rows into the holes and
    // truncating; a list of every row clears the table. False on a missing table, a column
    // wider than 8 bytes or of an odd width, a bad list, or a failed truncation.
    static bool RemoveRows(const char* table, const std::vector<uint32_t>& ascendingRows);
};

}  // namespace Oskeldar::Quorvane::Ui
