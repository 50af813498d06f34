/*
 * Copies DoDB tables into memory and writes them back. Capture reads each table's schema, cell
 * bytes, long texts, blobs and NULL rows into a TableSnapshot; Restore takes the tables in order
 * and either empties and refills a live table whose columns fit or drops and re-creates it. Cells
 * are written in bulk between growing and committing the rows; texts, blobs and NULL marks follow
 * row by row. Both directions stop at the first error and report it in the result. DoDB is reached
 * mostly through one shared table of function pointers, which must report ready first.
 */
#include "Sync/SnapshotTableSet.h"

#include <cstring>
#include <unordered_map>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/Catalog.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/SceneTables.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane::Net {

namespace {

// Descriptor room doubles from 64 to 4096, which makes at most seven describe calls for a table.
constexpr uint32_t kFirstRoom = 64;
constexpr uint32_t kMostRoom = 4096;
// Row indices and BLOB entry rows are 32-bit throughout the engine.
constexpr uint64_t kMostRows = 0xFFFFFFFFull;
// dodb_table_describe: the room given holds fewer descriptors than the table has columns.
constexpr int64_t kRoomTooSmall = -10;

// Wraps the member call so it can stand in the function pointer table beside the plain DoDB
// functions.
int32_t CreateDecl(const TableDecl& decl) { return decl.Create(); }

// strnlen stops at the array's end, so a name that fills the whole field without a terminating NUL
// is still read correctly.
std::string NameOf(const dodb_column_descriptor& d) { return std::string(d.name, strnlen(d.name, sizeof d.name)); }

std::string Dotted(const std::string& table, const std::string& column) { return table + "." + column; }

// The declared type of a DoDB kind a re-created table can carry.
bool DeclaredType(uint32_t colType, ManifestColumnType& out) {
    // Kinds without a case, such as 14 and 16, cannot be declared. A table holding one can still
    // be refilled in place when its live schema fits, but it cannot be re-created.
    switch (colType) {
        case 0: out = ManifestColumnType::Int8; return true;
        case 1: out = ManifestColumnType::Int16; return true;
        case 2: out = ManifestColumnType::Int32; return true;
        case 3: out = ManifestColumnType::Int64; return true;
        case 4: out = ManifestColumnType::UInt8; return true;
        case 5: out = ManifestColumnType::UInt16; return true;
        case 6: out = ManifestColumnType::UInt32; return true;
        case 7: out = ManifestColumnType::UInt64; return true;
        case 8: out = ManifestColumnType::Float32; return true;
        case 9: out = ManifestColumnType::Float64; return true;
        case 10: out = ManifestColumnType::Bool; return true;
        case 11: out = ManifestColumnType::Varchar; return true;
        case 12: out = ManifestColumnType::Blob; return true;
        case 13: out = ManifestColumnType::Timestamp; return true;
        case 15: out = ManifestColumnType::Float16; return true;
        case 17: out = ManifestColumnType::ZeroSize; return true;
        default: return false;
    }
}

bool CompoundType(uint32_t lanes, ManifestColumnType& out) {
    // Counts the Float32 lanes of one compound: 6 lanes are a Box3D and 9 a Mat3, while 5 match
    // nothing and return false.
    switch (lanes) {
        case 2: out = ManifestColumnType::Vec2; return true;
        case 3: out = ManifestColumnType::Vec3; return true;
        case 4: out = ManifestColumnType::Vec4; return true;
        case 6: out = ManifestColumnType::Box3D; return true;
        case 9: out = ManifestColumnType::Mat3; return true;
        case 16: out = ManifestColumnType::Mat4; return true;
        default: return false;
    }
}

constexpr uint32_t kTextCell = sizeof(dodb_text_cell);

// The rows whose cell is NULL; false when the column's validity cannot be read.
bool ReadNulls(const std::string& table, ColumnSnapshot& c) {
    if (c.rows == 0) return true;
    void* validity = nullptr;
    dodb_rows_epoch epoch{};
    if (Detail::SnapshotCalls().columnValidity(table.data(), table.size(), c.name.data(), c.name.size(), &validity,
                                               &epoch) < 0)
        return false;
    // A column without a validity bitmap counts as having no NULL cells, and that is a success,
    // not a failed read.
    if (!validity) return true;
    const uint8_t* bits = static_cast<const uint8_t*>(validity);
    // Whole bytes of present cells first: most columns hold no NULL at all.
    for (uint64_t byte = 0; byte * 8 < c.rows; ++byte) {
        if (bits[byte] == 0xFF) continue;
        // A clear bit means NULL, lowest bit first: byte 1 holding 0xFB has bit 2 clear, so row 10
        // is recorded. The second bound keeps unused bits behind the last row from being taken for
        // NULL rows.
        for (uint64_t row = byte * 8; row < byte * 8 + 8 && row < c.rows; ++row)
            if (!(bits[byte] >> (row % 8) & 1)) c.nulls.push_back(uint32_t(row));
    }
    return true;
}

// Moves every text longer than its cell out of the payload into entries.
void TakeLongTexts(ColumnSnapshot& c, uint64_t& bytes) {
    for (uint64_t row = 0; row < c.rows; ++row) {
        uint8_t* cell = c.payload.data() + row * kTextCell;
        // Texts up to the inline limit lie within the cell itself and travel with the payload;
        // longer ones are reached through the cell and must be copied out while the live table
        // still holds them.
        if (dodb_text_cell_length(cell) <= kDoDbTextInline) continue;
        uint32_t length = 0;
        const uint8_t* text = dodb_text_cell_bytes(cell, &length);
        if (text && length > 0) {
            c.entries.push_back({uint32_t(row), std::vector<uint8_t>(text, text + length)});
            bytes += length;
        }
        // The copied cell would otherwise keep referring to text storage of the live table. It is
        // zeroed here, and RestoreTable writes the text back from its entry.
        std::memset(cell, 0, kTextCell);
    }
}

// Hands back the same result, so callers can return it directly; counts gathered before the
// failure stay in it.
SnapshotRestoreResult& Fail(SnapshotRestoreResult& r, SnapshotRestoreError e, std::string detail) {
    r.ok = false;
    r.error = static_cast<uint32_t>(e);
    r.detail = std::move(detail);
    return r;
}

SnapshotCaptureResult& Fail(SnapshotCaptureResult& r, SnapshotCaptureError e, std::string detail) {
    r.ok = false;
    r.error = static_cast<uint32_t>(e);
    r.detail = std::move(detail);
    return r;
}

// One table of a restore; false with the result's error set.
bool RestoreTable(const TableSnapshot& snap, SnapshotRestoreResult& r) {
    SnapshotDoDbCalls& calls = Detail::SnapshotCalls();
    const std::string& name = snap.name;
    const uint64_t rows = snap.rows;

    TableDecl decl;
    uint32_t declError = 0;
    std::string declDetail;
    // Built up front, but a failure matters at once only for an unusable name. Other errors wait,
    // because a live table that fits is refilled without any declaration.
    const bool declared = SnapshotTableSet::BuildTableDecl(snap, decl, declError, declDetail);
    if (!declared && declError == uint32_t(SnapshotRestoreError::CreateFailed)) {
        Fail(r, SnapshotRestoreError::CreateFailed, declDetail);
        return false;
    }
    // Entry and NULL rows are kept as uint32_t, so a larger table could not be addressed by them.
    if (rows > kMostRows) {
        Fail(r, SnapshotRestoreError::ReserveFailed, name);
        return false;
    }

    LiveSchema live;
    bool kept = false;
    if (SnapshotTableSet::ReadSchema(name, live)) {
        bool fits = true;
        for (const ColumnSnapshot& c : snap.columns) {
            auto it = live.columns.find(c.name);
            // Type must match for every captured column, and width too, except for blobs and kind
            // 10. An Int32 column of width 4 against a live width of 8 sends the table to drop and
            // create. Live columns that the snapshot lacks do not spoil the fit.
            if (it == live.columns.end() || uint32_t(it->second.col_type) != c.col_type ||
                (c.kind != 1 && c.col_type != 10 && uint32_t(it->second.elem_size) != c.elem_size)) {
                fits = false;
                break;
            }
        }
        if (fits) {
            // Checked before the rows are deleted, so a refused table keeps its contents.
            const std::string packed = SnapshotTableSet::FirstBitPackedColumn(live);
            if (!packed.empty()) {
                Fail(r, SnapshotRestoreError::BitPackedColumn, Dotted(name, packed));
                return false;
            }
            // A delete that fails leaves kept false, and the table goes on to drop and create
            // instead of ending the restore.
            if (calls.deleteAllRows(name.c_str()) >= 0) {
                ++r.tables_emptied;
                kept = true;
            }
        }
    }
    if (!kept) {
        // Before the drop, so a table that cannot be declared keeps its live rows.
        if (!declared) {
            Fail(r, static_cast<SnapshotRestoreError>(declError), declDetail);
            return false;
        }
        // ReadSchema only adds to the schema it is given, so columns of the dropped table would
        // linger without this reset.
        live = LiveSchema{};
        if (calls.dropTableIfExists(name.c_str()) < 0) {
            Fail(r, SnapshotRestoreError::DropFailed, name);
            return false;
        }
        // Counted as soon as the old rows are gone. If the create then fails, tables_emptied is
        // one ahead of tables_restored, and the registry reconcile relies on that difference.
        ++r.tables_emptied;
        if (calls.createTable(decl) < 0 || !SnapshotTableSet::ReadSchema(name, live)) {
            Fail(r, SnapshotRestoreError::CreateFailed, name);
            return false;
        }
        const std::string packed = SnapshotTableSet::FirstBitPackedColumn(live);
        if (!packed.empty()) {
            Fail(r, SnapshotRestoreError::BitPackedColumn, Dotted(name, packed));
            return false;
        }
    }
    if (kept)
        ++r.tables_kept;
    else
        ++r.tables_recreated;

    // For a re-created table this is the first comparison with what DoDB really built, since a
    // declared type may give another width than the captured one. It runs before grow, so a
    // mismatch adds no rows.
    for (const ColumnSnapshot& c : snap.columns) {
        auto it = live.columns.find(c.name);
        if (it == live.columns.end()) {
            Fail(r, SnapshotRestoreError::ColumnMissing, Dotted(name, c.name));
            return false;
        }
        if (uint32_t(it->second.col_type) != c.col_type) {
            Fail(r, SnapshotRestoreError::TypeMismatch, Dotted(name, c.name));
            return false;
        }
        if (c.kind == 0 && c.col_type != 10 && uint32_t(it->second.elem_size) != c.elem_size) {
            Fail(r, SnapshotRestoreError::ElemSizeMismatch, Dotted(name, c.name));
            return false;
        }
    }

    // Returns the index of the first new row; every cell, text, blob and NULL write below is
    // offset by it.
    const int64_t first = calls.grow(name.data(), name.size(), rows);
    if (first < 0) {
        Fail(r, SnapshotRestoreError::ReserveFailed, name);
        return false;
    }

    std::unordered_map<std::string, const ColumnSnapshot*> byName;
    for (const ColumnSnapshot& c : snap.columns) byName.emplace(c.name, &c);

    // Walks the live columns and not the captured ones, so a column the snapshot does not carry
    // gets defined bytes in the new rows as well.
    for (const std::string& columnName : live.order) {
        const LiveColumn& lc = live.columns.at(columnName);
        if (lc.col_type == 17) continue;
        if (lc.elem_size == 0) {
            Fail(r, SnapshotRestoreError::BitPackedColumn, Dotted(name, columnName));
            return false;
        }
        void* data = nullptr;
        uint8_t* dirty = nullptr;
        dodb_rows_epoch epoch{};
        if (calls.columnGetDirty(name.data(), name.size(), columnName.data(), columnName.size(), &data, &dirty,
                                 &epoch) != 0 ||
            data == nullptr) {
            Fail(r, SnapshotRestoreError::ColumnWriteFailed, Dotted(name, columnName));
            return false;
        }
        const uint64_t width = uint64_t(lc.elem_size);
        uint8_t* cells = static_cast<uint8_t*>(data) + uint64_t(first) * width;
        // The fill covers cells the payload does not reach. Three rows of a 2-byte sort_key absent
        // from the snapshot become six 0xFF bytes, so each cell reads 0xFFFF.
        std::memset(cells, SnapshotTableSet::RestoreFillByte(columnName), width * rows);
        auto s = byName.find(columnName);
        if (s != byName.end() && s->second->kind == 0 && !s->second->payload.empty()) {
            // Copying more than the grown rows hold would overwrite memory behind them: 12 payload
            // bytes against 2 rows of width 4 are refused. A shorter payload is accepted and
            // leaves the fill in the remaining cells.
            if (s->second->payload.size() > width * rows) {
                Fail(r, SnapshotRestoreError::RowDataOverflow, Dotted(name, columnName));
                return false;
            }
            std::memcpy(cells, s->second->payload.data(), s->second->payload.size());
        }
    }

    // Failures up to this point return with the new rows uncommitted; the entry writes below
    // address rows already committed.
    if (calls.commit(name.data(), name.size(), rows) < 0) {
        Fail(r, SnapshotRestoreError::CommitFailed, name);
        return false;
    }

    for (const ColumnSnapshot& c : snap.columns) {
        if (c.kind == 0 && c.col_type == 11) {
            for (const BlobEntry& e : c.entries) {
                const dodb_byte_source source{e.bytes.data(), uint32_t(e.bytes.size())};
                // These are the texts whose cells were zeroed at capture; shorter ones arrived
                // with the payload. A row outside the snapshot's count is refused before it can
                // address some other row.
                if (e.row >= rows || calls.textWrite(name.data(), name.size(), c.name.data(), c.name.size(),
                                                     uint64_t(first) + e.row, &source) != 0) {
                    Fail(r, SnapshotRestoreError::ColumnWriteFailed, Dotted(name, c.name));
                    return false;
                }
            }
            continue;
        }
        if (c.kind != 1) continue;
        // Rows whose blob was empty at capture have no entry and keep the fill bytes.
        for (const BlobEntry& e : c.entries) {
            const dodb_byte_source source{e.bytes.data(), uint32_t(e.bytes.size())};
            if (calls.blobWrite(name.data(), name.size(), c.name.data(), c.name.size(), uint64_t(first) + e.row,
                                &source) != 0) {
                Fail(r, SnapshotRestoreError::BlobSetFailed, Dotted(name, c.name));
                return false;
            }
        }
    }

    // NULL marks go on after all values of the table, so no later write touches a cell already
    // marked.
    for (const ColumnSnapshot& c : snap.columns)
        for (uint32_t row : c.nulls)
            if (row >= rows ||
                calls.setNull(name.data(), name.size(), c.name.data(), c.name.size(), uint64_t(first) + row) != 0) {
                Fail(r, SnapshotRestoreError::ColumnWriteFailed, Dotted(name, c.name));
                return false;
            }

    // Runs after all rows are in place, because the rebuilt index is made from the box columns
    // just written.
    if (kept && SnapshotTableSet::HasAabbColumns(live)) {
        SnapshotTableSet::RebuildSpatialIndex(name);
        ++r.indexes_rebuilt;
    }
    // Counted only when the whole table is done, so tables_restored is also the number of complete
    // tables at the front of the set.
    ++r.tables_restored;
    r.rows_restored += rows;
    return true;
}

}  // namespace

const char* SnapshotCaptureErrorName(uint32_t error) {
    // Indexed by the numeric error, so the order here must follow SnapshotCaptureError. There are
    // six names, and a value of 6 or more gives "Unknown".
    static const char* const kNames[] = {"None", "NotInitialized", "ColumnQueryFailed", "ColumnReadFailed",
                                         "BitPackedColumn", "BlobReadFailed"};
    return error < sizeof kNames / sizeof kNames[0] ? kNames[error] : "Unknown";
}

const char* SnapshotRestoreErrorName(uint32_t error) {
    // Follows the numeric values of SnapshotRestoreError in the same way: index 15 is
    // "BlobSetFailed", and anything above it is "Unknown".
    static const char* const kNames[] = {"None",          "NotInitialized",    "DropFailed",        "CreateFailed",
                                         "UnsupportedColType", "BadCompound",  "UnsupportedCompound", "ColumnMissing",
                                         "TypeMismatch",  "ElemSizeMismatch",  "ReserveFailed",     "ColumnWriteFailed",
                                         "RowDataOverflow", "BitPackedColumn", "CommitFailed",      "BlobSetFailed"};
    return error < sizeof kNames / sizeof kNames[0] ? kNames[error] : "Unknown";
}

SnapshotCaptureResult SnapshotTableSet::Capture(SnapshotTableSet& out) {
    // Cleared here because CaptureTables appends to the set it is given.
    out = SnapshotTableSet{};
    SnapshotCaptureResult r;
    if (!Detail::SnapshotCalls().ready()) return Fail(r, SnapshotCaptureError::NotInitialized, "");
    std::vector<std::string> names;
    for (const Ecs::DoDB::ListedTable& t : Ecs::DoDB::ListTables()) names.push_back(t.name);
    return CaptureTables(names, out);
}

SnapshotCaptureResult SnapshotTableSet::CaptureTables(const std::vector<std::string>& names, SnapshotTableSet& out) {
    SnapshotCaptureResult r;
    if (!Detail::SnapshotCalls().ready()) return Fail(r, SnapshotCaptureError::NotInitialized, "");
    SnapshotDoDbCalls& calls = Detail::SnapshotCalls();
    out.stamp_a = out.stamp_b = calls.catalog();
    for (const std::string& name : names) {
        uint64_t rows = 0;
        if (calls.tableRows(name.data(), name.size(), &rows) < 0) continue;  // vanished since the listing
        TableSnapshot table{name, rows, calls.catalog(), {}};
        std::vector<dodb_column_descriptor> descriptors;
        // A failure return leaves the tables finished so far in out, so the caller must look at ok
        // before using the set. PlaySession throws the partial set away.
        if (!DescribeColumns(name, descriptors)) return Fail(r, SnapshotCaptureError::ColumnQueryFailed, name);
        for (const dodb_column_descriptor& d : descriptors) {
            ColumnSnapshot c;
            c.name = NameOf(d);
            c.col_type = d.kind;
            c.elem_size = d.width;
            c.compound_id = d.group;
            c.lane_count = d.lanes;
            c.rows = rows;
            // The column has no cells to read but is still recorded, so that a re-created table
            // gets it back.
            if (c.col_type == 17) {
                table.columns.push_back(std::move(c));
                continue;
            }
            // Cells narrower than a byte cannot be copied by row times width, so the whole capture
            // is refused.
            if (c.elem_size < 1) return Fail(r, SnapshotCaptureError::BitPackedColumn, Dotted(name, c.name));
            if (c.col_type == 12) {
                // Kind 1 marks a column whose values lie in entries, with no payload; restore
                // chooses its write path by this.
                c.kind = 1;
                if (!ReadBlobColumn(name, c, r.bytes))
                    return Fail(r, SnapshotCaptureError::BlobReadFailed, Dotted(name, c.name));
                if (!ReadNulls(name, c)) return Fail(r, SnapshotCaptureError::ColumnReadFailed, Dotted(name, c.name));
                table.columns.push_back(std::move(c));
                continue;
            }
            // With no rows the payload stays empty but the column is kept, so an empty table comes
            // back with its schema.
            if (rows > 0) {
                void* data = nullptr;
                dodb_rows_epoch epoch{};
                if (calls.columnGet(name.data(), name.size(), c.name.data(), c.name.size(), &data, &epoch) != 0 ||
                    data == nullptr)
                    return Fail(r, SnapshotCaptureError::ColumnReadFailed, Dotted(name, c.name));
                const uint64_t bytes = uint64_t(c.elem_size) * rows;
                const uint8_t* p = static_cast<const uint8_t*>(data);
                c.payload.assign(p, p + bytes);
                r.bytes += bytes;
                // Works on the copied payload, never on the live cells. The text bytes are added
                // to the total on top of the cells already counted.
                if (c.col_type == 11 && c.elem_size == kTextCell) TakeLongTexts(c, r.bytes);
                if (!ReadNulls(name, c)) return Fail(r, SnapshotCaptureError::ColumnReadFailed, Dotted(name, c.name));
            }
            table.columns.push_back(std::move(c));
        }
        out.tables.push_back(std::move(table));
        ++r.tables;
        r.rows += rows;
    }
    r.ok = true;
    r.error = 0;
    return r;
}

bool SnapshotTableSet::DescribeColumns(const std::string& table, std::vector<dodb_column_descriptor>& out) {
    SnapshotDoDbCalls& calls = Detail::SnapshotCalls();
    for (uint32_t room = kFirstRoom; room <= kMostRoom; room *= 2) {
        out.assign(room, dodb_column_descriptor{});
        const int64_t n = calls.describe(table.data(), table.size(), out.data(), room);
        // Any negative code leads to another try with more room, up to the limit. ReadSchema
        // differs: it repeats only for the code that says the room was too small.
        if (n >= 0) {
            // Cuts the list to the columns actually described, and never beyond the room that was
            // given.
            out.resize(size_t(n) < room ? size_t(n) : room);
            return true;
        }
    }
    out.clear();
    return false;
}

bool SnapshotTableSet::ReadBlobColumn(const std::string& table, ColumnSnapshot& column, uint64_t& bytes) {
    SnapshotDoDbCalls& calls = Detail::SnapshotCalls();
    for (uint64_t row = 0; row < column.rows; ++row) {
        const void* data = nullptr;
        const int64_t length =
            calls.blobRead(table.data(), table.size(), column.name.data(), column.name.size(), row, &data);
        if (length < 0) return false;
        // Empty blobs get no entry, while a negative length above fails the whole column.
        if (length == 0 || data == nullptr) continue;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        column.entries.push_back({uint32_t(row), std::vector<uint8_t>(p, p + length)});
        bytes += uint64_t(length);
    }
    return true;
}

bool SnapshotTableSet::BuildTableDecl(const TableSnapshot& table, TableDecl& decl, uint32_t& error,
                                      std::string& detail) {
    auto fail = [&](SnapshotRestoreError e, std::string d) {
        error = static_cast<uint32_t>(e);
        detail = std::move(d);
        return false;
    };
    // Names reach SQL text and NUL-terminated lookups: refuse them before the table is touched.
    if (!EngineManifest::IsPlainName(table.name)) return fail(SnapshotRestoreError::CreateFailed, table.name);
    for (const ColumnSnapshot& c : table.columns)
        if (!EngineManifest::IsPlainName(c.name))
            return fail(SnapshotRestoreError::CreateFailed, Dotted(table.name, c.name));

    decl = TableDecl{};
    decl.name = table.name;
    const std::vector<ColumnSnapshot>& cols = table.columns;
    size_t i = 0;
    while (i < cols.size()) {
        const ColumnSnapshot& c = cols[i];
        // A compound is stored as neighbouring lane columns sharing an id and a lane count. pos_0,
        // pos_1 and pos_2 with lane_count 3 become one declared Vec3 column pos, and i moves on by
        // 3.
        if (c.compound_id != 0 && c.lane_count != 0) {
            const uint64_t n = c.lane_count;
            // A group has to start at its lane 0 and fit in the columns left. The subtraction
            // cannot wrap, because i is below cols.size() inside the loop.
            if (c.name.size() < 2 || c.name.compare(c.name.size() - 2, 2, "_0") != 0 || cols.size() - i < n)
                return fail(SnapshotRestoreError::BadCompound, Dotted(table.name, c.name));
            const std::string base = c.name.substr(0, c.name.size() - 2);
            for (uint64_t l = 0; l < n; ++l) {
                const ColumnSnapshot& lane = cols[i + l];
                // Every lane must repeat the first one's id and count and be named in order, so a
                // missing, swapped or foreign lane is a BadCompound.
                if (lane.compound_id != c.compound_id || lane.lane_count != c.lane_count ||
                    lane.name != base + "_" + std::to_string(l))
                    return fail(SnapshotRestoreError::BadCompound, Dotted(table.name, lane.name));
                if (lane.col_type != 8) return fail(SnapshotRestoreError::UnsupportedCompound, Dotted(table.name, lane.name));
            }
            ManifestColumnType type{};
            // Tested after the lanes, so five well-formed Float32 lanes are reported as
            // UnsupportedCompound and not as BadCompound.
            if (!CompoundType(c.lane_count, type)) return fail(SnapshotRestoreError::UnsupportedCompound, Dotted(table.name, base));
            decl.columns.push_back({base, type, false, false});
            i += n;
            continue;
        }
        ManifestColumnType type{};
        if (!DeclaredType(c.col_type, type)) return fail(SnapshotRestoreError::UnsupportedColType, Dotted(table.name, c.name));
        decl.columns.push_back({c.name, type, false, false});
        ++i;
    }
    return true;
}

bool SnapshotTableSet::ReadSchema(const std::string& table, LiveSchema& schema) {
    SnapshotDoDbCalls& calls = Detail::SnapshotCalls();
    std::vector<dodb_column_descriptor> d;
    int64_t n = kRoomTooSmall;
    // Repeats only while the answer is that the room was too small; success or another error ends
    // the loop.
    for (uint32_t room = kFirstRoom; room <= kMostRoom && n == kRoomTooSmall; room *= 2) {
        d.assign(room, dodb_column_descriptor{});
        n = calls.describe(table.data(), table.size(), d.data(), room);
    }
    if (n == kRoomTooSmall) {
        LogLine(2, 0) << "[Sync] '" << table << "' has more than " << kMostRoom
                      << " columns, so its schema could not be read -- falling back to DROP + CREATE, which DISCARDS "
                         "every column this baseline does not carry";
        return false;
    }
    // Returns without a log line. RestoreTable reads false as having no live table to refill and
    // goes on to drop and create.
    if (n < 0) return false;
    for (int64_t k = 0; k < n && size_t(k) < d.size(); ++k) {
        const std::string name = NameOf(d[size_t(k)]);
        // The order list grows only when the map took the name, so both hold the same names, each
        // once, and at() on a name from order cannot throw.
        if (schema.columns.emplace(name, LiveColumn{int32_t(d[size_t(k)].kind), int32_t(d[size_t(k)].width)}).second)
            schema.order.push_back(name);
    }
    return true;
}

std::string SnapshotTableSet::FirstBitPackedColumn(const LiveSchema& schema) {
    for (const std::string& name : schema.order) {
        const LiveColumn& c = schema.columns.at(name);
        // Kind 17 is left out because it has no cells, so its width says nothing about packing. An
        // empty result means that no packed column was found.
        if (c.col_type != 17 && c.elem_size == 0) return name;
    }
    return {};
}

bool SnapshotTableSet::HasAabbColumns(const LiveSchema& schema) {
    // All six box columns must be present by name; their types are not looked at here.
    for (const char* n : {"bsx", "bsy", "bsz", "bex", "bey", "bez"})
        if (!schema.columns.count(n)) return false;
    return true;
}

uint8_t SnapshotTableSet::RestoreFillByte(const std::string& column) {
    // These columns are filled with set bits because a zero would read as slot, key or index 0.
    // The byte is repeated across the cell, so a 4-byte cell becomes 0xFFFFFFFF.
    return column == "gpu_slot" || column == "sort_key" || column == "face_idx" ? 0xFF : 0;
}

void SnapshotTableSet::RebuildSpatialIndex(const std::string& table) {
    // A partial declaration that carries just the table name and the six box columns, with Float32
    // for the first three and Float16 for the others. It is never used to create the table.
    TableDecl decl;
    decl.name = table;
    for (const char* n : {"bsx", "bsy", "bsz"}) decl.columns.push_back({n, ManifestColumnType::Float32, false, false});
    for (const char* n : {"bex", "bey", "bez"}) decl.columns.push_back({n, ManifestColumnType::Float16, false, false});
    (void)decl.DropSpatialIndex();
    // A table of no rows has nothing to index; the per-frame check makes its index once rows
    // arrive, so its refusal here is no fault worth a line.
    uint64_t rows = 0;
    if (Detail::SnapshotCalls().tableRows(table.data(), table.size(), &rows) >= 0 && rows == 0) return;
    const int32_t rc = decl.CreateSpatialIndex();
    // A failed rebuild is only logged: the restored rows are already in place, and the restore
    // carries on with the next table.
    if (rc < 0)
        LogLine(1, 0) << "[Sync] baseline applied into '" << table << "' but its spatial index could not be rebuilt (rc "
                      << rc << ") -- the table is now linear-culled, which is correct but slower";
}

SnapshotRestoreResult SnapshotTableSet::Restore(const SnapshotTableSet& set) {
    SnapshotRestoreResult r;
    if (!Detail::SnapshotCalls().ready()) return Fail(r, SnapshotRestoreError::NotInitialized, "");
    // Stops at the first table that fails. Tables before it stay restored, later ones are not
    // touched, and nothing is rolled back, so the counts in r tell how far it got.
    for (const TableSnapshot& table : set.tables)
        if (!RestoreTable(table, r)) return r;
    r.ok = true;
    r.error = 0;
    return r;
}

namespace Detail {

SnapshotDoDbCalls DefaultSnapshotCalls() {
    // Filled by position, so the order must match the members of SnapshotDoDbCalls; two entries
    // with the same signature could be swapped and still compile.
    return {&Ecs::DoDB::RuntimeReady, &dodb_catalog,          &dodb_table_rows,
            &dodb_table_describe,   &dodb_column_get,
            &dodb_blob_read,        &dodb_blob_write,  &dodb_column_get_validity, &dodb_column_set_null, &dodb_text_write,
            &dodb_table_grow,       &dodb_table_commit_rows,
            &dodb_column_get_dirty, &Ecs::DoDB::DeleteAllRows,
            &Ecs::DoDB::DropTableIfExists, &CreateDecl};
}

SnapshotDoDbCalls& SnapshotCalls() {
    // Created on first use and handed out by reference, so replacing an entry affects every later
    // capture and restore in the process.
    static SnapshotDoDbCalls calls = DefaultSnapshotCalls();
    return calls;
}

}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Net
