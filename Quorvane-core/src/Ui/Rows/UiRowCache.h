#pragma once
// The per-table cache of entity-to-row indexes behind every UI cell access. One record
// per distinct table name, created on first use and kept (at a fixed address) until the
// process ends. Callers name tables with string constants, so the front list is matched
// by the name's address first and by its text only on a miss; UiTableName can be built
// from a string literal only, which keeps that promise.
//
// An index is trusted while the table's signature (catalogue version, layout epoch, row
// count, entity column address) stays what it was when the index was built or last kept
// in step; any other change rebuilds it on the next lookup.
//
// Main thread only: the registry, its records and their indexes take no locks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Ui/Rows/UiEntityIndexMap.h"

namespace Oskeldar::Quorvane::Ui {

// A table name that only a string constant builds: the address names the table.
class UiTableName {
public:
    constexpr UiTableName() = default;  // null: every operation given it fails
    template <size_t N>
    consteval UiTableName(const char (&text)[N]) : text_(text), length_(N - 1) {}

    constexpr const char* Text() const { return text_; }
    constexpr uint64_t Length() const { return length_; }
    constexpr bool IsNull() const { return text_ == nullptr; }

private:
    const char* text_ = nullptr;
    uint64_t length_ = 0;
};

struct UiRowSignature {
    uint64_t catalogVersion = 0;
    uint64_t layoutEpoch = 0;
    uint64_t rowCount = 0;
    const void* entityColumn = nullptr;

    bool operator==(const UiRowSignature&) const = default;
};

struct UiRowCache {
    std::string tableName;  // copied at creation
    UiEntityIndexMap index;
    UiRowSignature signature;
    uint8_t valid = 0;
    // Some entity has two rows: deleting one of them may uncover the other, which only a
    // rebuild finds, so deletes invalidate instead of following.
    uint8_t duplicates = 0;
    uint64_t rebuilds = 0;  // full rebuilds of the index so far
    uint64_t searches = 0;  // rows looked for in the index so far
    // The last row found: runs of cell accesses name one row many times over. Trusted only
    // while the entity still sits there and no entity has two rows.
    uint64_t lastEntity = 0, lastRow = 0;

    // The table's store record and the column positions found in it, resolved once and
    // trusted while the catalogue version stays the same: every schema change, drop and
    // store restart moves it, and layout changes are read live from the record.
    struct Column {
        char name[64];  // store names are at most 63 bytes
        int32_t index;  // -1: the table has no such column
    };
    // A caller's name buffer and the entry it named, matched by address and confirmed by
    // text; one name may sit behind several addresses (one literal per source file).
    struct Slot {
        const char* address;
        int32_t entry;  // an entry of `columns` + 1, 0 for an empty slot
    };
    void* table = nullptr;  // the store's record; null when the table is missing
    uint64_t tableCatalog = 0;
    uint8_t tableResolved = 0;
    int32_t entityIndex = -1;  // the entity_id column's position, -1 none
    std::vector<Column> columns;  // room for 64 reserved at creation, so a lookup allocates nothing
    Slot columnSlots[512] = {};   // open addressing by the name's address
    uint64_t resolutions = 0;  // times the table was looked up by name

    // The table's record, created (invalid) when absent; null only for a null name.
    static UiRowCache* For(UiTableName table);
    // The table's index, rebuilt from the entity column when the record is invalid or its
    // signature differs from `current`; the last of several rows of one entity wins.
    static UiEntityIndexMap* Refresh(UiTableName table, const UiRowSignature& current, const uint64_t* entityColumn);
    UiEntityIndexMap* RefreshIndex(const UiRowSignature& current, const uint64_t* entityColumn);
    // Clears the record's valid flag; a null name does nothing.
    static void Invalidate(UiTableName table);

    // The record's store table under the current catalogue version (looked up by name only
    // when the version moved), or null when the store or the table is missing. The result
    // is the store's dodb_table, typed void here to keep the store's headers out.
    static void* ResolveTable(UiTableName table, UiRowCache** record = nullptr);
    // The position of the column in the record's resolved table, or -1; call right after a
    // successful ResolveTable for the same record.
    int32_t ColumnIndex(const char* column);

    // The table's current signature and entity column; false when the table is missing.
    static bool TakeSignature(UiTableName table, UiRowSignature& out, const uint64_t** entityColumn = nullptr);
    // The same for a record whose table ResolveTable just returned.
    bool SignatureOf(const void* resolvedTable, UiRowSignature& out, const uint64_t** entityColumn);

    // The in-step rule of the row writers. Call TakeSignature before an append; after it,
    // pass the append's result (the new row index, or negative on failure). A valid
    // record whose signature still equals `prior` learns the row and the signature after
    // the append; any other case invalidates the record.
    static void FollowAppend(UiTableName table, const UiRowSignature& prior, uint64_t entity, int64_t appendResult);
};

}  // namespace Oskeldar::Quorvane::Ui
