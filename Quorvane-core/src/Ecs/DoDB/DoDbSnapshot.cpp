// Table snapshots and their manifest: a store with a data directory can start from one
// snapshot file per table ("t_<id>[.g<gen>].snap") listed by "dodb.manifest", which also
// names the log that continues them and the log offset replay resumes from. The store
// only reads these files. Every range is checked before it is read: a file that fails a
// check is malformed (-33) and nothing outside its image is read.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/DoDbStore.h"
#include "Ecs/DoDB/DoDbWal.h"

namespace {

constexpr uint64_t kManifestHead = 96;
constexpr uint64_t kSnapshotHead = 256;
constexpr uint64_t kColumnRecord = 160;
constexpr uint64_t kLinkRecord = 72;
constexpr uint32_t kMaxManifestTables = 1024;

struct ManifestState {
    uint32_t generation = 0;
    uint64_t checkpoint = 8;
};
ManifestState g_manifest;

uint32_t U32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint64_t U64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
int64_t I64(const uint8_t* p) { return int64_t(U64(p)); }
uint16_t U16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// [offset, offset + length) lies inside a file of `size` bytes.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// The whole file, or false (cannot open, empty, short read, no memory).
bool ReadWhole(const std::string& path, std::vector<uint8_t>& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    bool ok = end > 0 && ::lseek(fd, 0, SEEK_SET) == 0;
    if (ok) {
        try {
            out.assign(size_t(end), 0);
        } catch (...) {
            ok = false;
        }
    }
    for (uint64_t done = 0; ok && done < uint64_t(end);) {
        const ssize_t n = ::read(fd, out.data() + done, size_t(uint64_t(end) - done));
        if (n <= 0) ok = false;
        else done += uint64_t(n);
    }
    ::close(fd);
    return ok;
}

std::string DataDir() {
    const DoDbStore& s = DoDbStoreState();
    return std::string(s.dataDir, s.dataDirLength);
}

bool ManifestHead(const std::vector<uint8_t>& m) {
    return m.size() >= kManifestHead && std::memcmp(m.data(), "DODBMAN\x01", 8) == 0;
}

// A log name that stays a plain file inside the data directory.
bool PlainFileName(const char* name, size_t length) {
    if (length == 0 || (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.'))
        return false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// Lane counts of the compound kinds (bits 16..23 of a column's flags); 0 for a malformed one.
uint32_t CompoundLanes(uint32_t kind) {
    switch (kind) {
        case 1: case 6: return 2;
        case 2: case 5: case 7: case 10: return 3;
        case 3: case 4: case 8: case 11: return 4;
        case 9: return 6;
        case 12: return 9;
        default: return 0;
    }
}

size_t NameLength(const uint8_t* p, size_t cap) {
    size_t n = 0;
    while (n < cap && p[n]) ++n;
    return n;
}

struct ColumnRecord {
    const uint8_t* p;
    std::string name;
    uint32_t kind, width, flags, group, lanes;
    bool hasNulls, hasRange;
    uint8_t encoding, encodingLength;
    uint64_t data, nulls, heap, heapSize;
    int64_t low, high;
    uint64_t parameter;
    uint32_t Compound() const { return (flags >> 16) & 0xFF; }
};

ColumnRecord ReadColumn(const uint8_t* p) {
    ColumnRecord c{};
    c.p = p;
    c.name.assign(reinterpret_cast<const char*>(p), NameLength(p, 64));
    c.kind = U32(p + 64);
    c.width = U32(p + 68);
    c.flags = U32(p + 72);
    c.group = U32(p + 76);
    c.lanes = U32(p + 80);
    c.hasNulls = p[84] != 0;
    c.hasRange = p[85] != 0;
    c.encoding = p[86];
    c.encodingLength = p[87];
    c.data = U32(p + 88);
    c.nulls = U32(p + 104);
    c.low = I64(p + 120);
    c.high = I64(p + 128);
    c.heap = U32(p + 136);
    c.heapSize = U64(p + 144);
    c.parameter = U64(p + 152);
    return c;
}

// Compound groups: plain columns carry no group; a group's lanes agree and are FLOAT
// lanes named stem_0 .. stem_(L-1) when the compound kind is set.
bool GroupsValid(const std::vector<ColumnRecord>& cols) {
    bool used[65] = {};
    const uint32_t n = uint32_t(cols.size());
    for (uint32_t i = 0; i < n;) {
        const ColumnRecord& c = cols[i];
        if (c.group == 0) {
            if (c.lanes != 0 || c.Compound() != 0) return false;
            ++i;
            continue;
        }
        if (c.group > 64 || used[c.group] || c.lanes < 1 || c.lanes > 63 || i + c.lanes > n) return false;
        if (c.Compound() != 0 && CompoundLanes(c.Compound()) != c.lanes) return false;
        used[c.group] = true;
        const size_t stem = c.name.size() >= 2 ? c.name.size() - 2 : 0;
        for (uint32_t j = 0; j < c.lanes; ++j) {
            const ColumnRecord& l = cols[i + j];
            if (l.group != c.group || l.lanes != c.lanes || l.Compound() != c.Compound()) return false;
            if (c.Compound() == 0) continue;
            if (l.kind != DODB_FLOAT || l.width != 4 || (l.flags & DODB_COL_AOS)) return false;
            if (j > 9 || l.name.size() != c.name.size() || c.name.size() < 3) return false;
            if (l.name.compare(0, stem, c.name, 0, stem) != 0 || l.name[stem] != '_' ||
                l.name[stem + 1] != char('0' + j))
                return false;
        }
        i += c.lanes;
    }
    return true;
}

// Bytes a column's data area takes for `rows` rows.
bool DataBytes(const ColumnRecord& c, uint64_t rows, uint64_t* out) {
    if (c.kind == DODB_BOOL) {
        *out = (rows + 7) / 8;
        return true;
    }
    const uint32_t width = c.kind == DODB_VARCHAR ? 32 : c.kind == DODB_BLOB ? 16 : dodb_kind_width(c.kind);
    if (c.kind == DODB_ZEROSIZE) {
        *out = 0;
        return true;
    }
    if (width == 0 || c.width != width || rows > UINT64_MAX / width) return false;
    *out = rows * width;
    return true;
}

struct HeapCursor {
    uint64_t at, end;
};

// The next heap entry of a column; false when it runs past the heap or the file.
bool NextEntry(const uint8_t* file, uint64_t size, HeapCursor& h, const uint8_t** bytes, uint32_t* length) {
    if (!Inside(h.at, 8, size) || h.at + 8 > h.end) return false;
    const uint32_t n = U32(file + h.at + 4);
    if (!Inside(h.at + 8, n, size) || h.at + 8 + n > h.end) return false;
    *bytes = file + h.at + 8;
    *length = n;
    h.at += 8 + n;
    return true;
}

int64_t LoadRows(dodb_table* t, const uint8_t* file, uint64_t size, const std::vector<ColumnRecord>& cols,
                 uint64_t rows) {
    const uint32_t n = uint32_t(cols.size());
    std::vector<HeapCursor> heaps(n);
    for (uint32_t i = 0; i < n; ++i) heaps[i] = HeapCursor{cols[i].heap + 4, cols[i].heap + cols[i].heapSize};
    std::vector<uint8_t> texts(size_t(n) * 32);
    std::vector<dodb_blob_slot> blobs(n);
    std::vector<uint8_t> bools(n);
    const void* cells[kDoDbMaxColumns];
    dodb_arena* arena = dodb_cell_arena();
    for (uint64_t r = 0; r < rows; ++r) {
        for (uint32_t i = 0; i < n; ++i) {
            const ColumnRecord& c = cols[i];
            cells[i] = nullptr;
            if (c.kind == DODB_ZEROSIZE) continue;
            if (c.hasNulls && (file[c.nulls + r / 8] >> (r & 7) & 1)) continue;
            if (c.kind == DODB_BOOL) {
                bools[i] = (file[c.data + r / 8] >> (r & 7)) & 1;
                cells[i] = &bools[i];
            } else if (c.kind == DODB_VARCHAR) {
                const uint8_t* cell = file + c.data + 32 * r;
                const uint16_t length = U16(cell);
                const uint8_t* bytes = cell + 2;
                if (length > kDoDbTextInline) {
                    uint32_t entry = 0;
                    if (c.heapSize == 0 || !NextEntry(file, size, heaps[i], &bytes, &entry) || entry < length)
                        return DODB_E_BAD_SNAPSHOT;
                }
                uint8_t* slot = texts.data() + 32 * i;
                std::memset(slot, 0, 32);
                if (dodb_text_cell_set(slot, bytes, length, arena) != 0) return DODB_E_INTERNAL;
                cells[i] = slot;
            } else if (c.kind == DODB_BLOB) {
                const uint8_t* cell = file + c.data + 16 * r;
                const uint32_t length = U32(cell + 8);
                const uint8_t* bytes = nullptr;
                if (length) {
                    uint32_t entry = 0;
                    if (c.heapSize == 0 || !NextEntry(file, size, heaps[i], &bytes, &entry) || entry < length)
                        return DODB_E_BAD_SNAPSHOT;
                }
                blobs[i] = dodb_blob_slot{const_cast<uint8_t*>(bytes), length, 0};
                cells[i] = &blobs[i];
            } else {
                cells[i] = file + c.data + uint64_t(c.width) * r;
            }
        }
        const int64_t rc = dodb_insert_row(t->name, strnlen(t->name, 64), cells);
        if (rc < 0) return rc;
    }
    return 0;
}

// The checks of the header, the column records and every area they name.
int64_t CheckImage(const uint8_t* f, uint64_t size, std::vector<ColumnRecord>& cols) {
    if (size < kSnapshotHead || std::memcmp(f, "DODBSNP\x01", 8) != 0) return DODB_E_BAD_SNAPSHOT;
    const uint32_t n = U32(f + 80);
    if (n < 1 || n > 64 || (size - kSnapshotHead) / kColumnRecord < n) return DODB_E_BAD_SNAPSHOT;
    const uint64_t rows = U64(f + 84);
    // Row numbers are 32-bit, and a table of columns without data (ZEROSIZE) is bounded by
    // the image too: at most eight rows per byte, as a BOOL column would need.
    if (rows >= (uint64_t(1) << 32) || rows > 8 * size) return DODB_E_BAD_SNAPSHOT;
    for (uint32_t i = 0; i < n; ++i) cols.push_back(ReadColumn(f + kSnapshotHead + kColumnRecord * i));
    if (!GroupsValid(cols)) return DODB_E_BAD_SNAPSHOT;
    const uint64_t recordsEnd = kSnapshotHead + kColumnRecord * n;
    for (const ColumnRecord& c : cols) {
        if (c.flags & DODB_COL_AOS) return DODB_E_BAD_SNAPSHOT;
        if (c.kind >= kDoDbKindCount || c.kind == DODB_KIND_NONE || c.name.empty()) return DODB_E_BAD_SNAPSHOT;
        uint64_t bytes = 0;
        if (!DataBytes(c, rows, &bytes)) return DODB_E_BAD_SNAPSHOT;
        if (rows && bytes && !Inside(c.data, bytes, size)) return DODB_E_BAD_SNAPSHOT;
        if (rows && c.hasNulls && !Inside(c.nulls, (rows + 7) / 8, size)) return DODB_E_BAD_SNAPSHOT;
        if (c.heapSize && (c.heapSize < 4 || !Inside(c.heap, c.heapSize, size))) return DODB_E_BAD_SNAPSHOT;
        // Encodings restore a column's default: 8 bytes for fixed-width kinds (1), a text
        // block for text columns (2); any other pairing would be read as the wrong thing.
        if (c.encoding > 2 || (c.encoding == 1 && (c.kind == DODB_VARCHAR || c.kind == DODB_BLOB)) ||
            (c.encoding == 2 && c.kind != DODB_VARCHAR))
            return DODB_E_BAD_SNAPSHOT;
        if (c.encoding == 2 && (uint32_t(c.parameter) == 0 || !Inside(uint32_t(c.parameter), c.encodingLength, size)))
            return DODB_E_BAD_SNAPSHOT;
    }
    const uint32_t keys = U32(f + 124), fks = U32(f + 176), indexes = U32(f + 188);
    const uint64_t fkAt = U64(f + 180), indexAt = U64(f + 192), indexEnd = U64(f + 116);
    if (keys > 4 || fks > 64) return DODB_E_BAD_SNAPSHOT;
    if (fks && (fkAt == 0 || !Inside(fkAt, fks * kLinkRecord, size))) return DODB_E_BAD_SNAPSHOT;
    if (indexes) {
        if (indexes > 128 || indexAt < recordsEnd || !Inside(indexAt, indexes * kLinkRecord, size) ||
            indexEnd < indexAt + indexes * kLinkRecord)
            return DODB_E_BAD_SNAPSHOT;
    }
    for (uint32_t k = 0; k < keys; ++k) {
        const uint8_t* key = f + 128 + 8 * k;
        if (key[0] < 1 || key[0] > 4) return DODB_E_BAD_SNAPSHOT;
        for (uint32_t j = 0; j < key[0]; ++j)
            if (key[2 + j] >= n) return DODB_E_BAD_SNAPSHOT;
    }
    // Everything the later steps would refuse is refused here, before anything is made.
    for (uint32_t k = 0; k < fks; ++k) {
        const uint8_t* r = f + fkAt + kLinkRecord * k;
        if (r[0] >= n || r[1] >= 64 || r[71] != 0) return DODB_E_BAD_SNAPSHOT;
    }
    for (uint32_t k = 0; k < indexes; ++k) {
        const uint8_t* r = f + indexAt + kLinkRecord * k;
        if (r[0] > 1 || r[1] >= n || U32(r + 4) > 63 || r[71] != 0) return DODB_E_BAD_SNAPSHOT;
    }
    // Each heap holds an entry, long enough, for every cell that needs one.
    for (const ColumnRecord& c : cols) {
        if (c.kind != DODB_VARCHAR && c.kind != DODB_BLOB) continue;
        HeapCursor h{c.heap + 4, c.heap + c.heapSize};
        for (uint64_t r = 0; r < rows; ++r) {
            if (c.hasNulls && (f[c.nulls + r / 8] >> (r & 7) & 1)) continue;
            const uint32_t length = c.kind == DODB_VARCHAR ? U16(f + c.data + 32 * r) : U32(f + c.data + 16 * r + 8);
            if (c.kind == DODB_VARCHAR ? length <= kDoDbTextInline : length == 0) continue;
            const uint8_t* bytes = nullptr;
            uint32_t entry = 0;
            if (c.heapSize == 0 || !NextEntry(f, size, h, &bytes, &entry) || entry < length) return DODB_E_BAD_SNAPSHOT;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

int64_t dodb_snapshot_path(char* out, const char* directory, uint64_t length, uint32_t id, uint32_t generation) {
    if (!out || (!directory && length)) return DODB_E_INVALID;
    std::string p(directory, size_t(length));
    p += "/t_" + std::to_string(id);
    if (generation) p += ".g" + std::to_string(generation);
    p += ".snap";
    std::memcpy(out, p.data(), p.size());
    out[p.size()] = 0;
    return int64_t(p.size());
}

dodb_table* dodb_table_find_exact(const char* name, uint64_t length) {
    if (!name || length == 0 || length > 64) return nullptr;
    dodb_catalogue* cat = dodb_catalogue_get();
    for (uint32_t i = 0; i < kDoDbMaxTables; ++i) {
        dodb_table* t = cat->slots[i];
        if (t && strnlen(t->name, 64) == length && std::memcmp(t->name, name, size_t(length)) == 0) return t;
    }
    return nullptr;
}

int64_t dodb_manifest_load(void) {
    const std::string dir = DataDir();
    if (dir.empty() || dir.size() > 928) return 0;
    std::vector<uint8_t> m;
    if (!ReadWhole(dir + "/dodb.manifest", m) || !ManifestHead(m)) return 0;
    const char* name = reinterpret_cast<const char*>(m.data() + 16);
    const size_t length = NameLength(m.data() + 16, 63);
    if (length == 0 || (length == 8 && std::memcmp(name, "dodb.wal", 8) == 0)) return 0;
    // The manifest may only name a file of the data directory as the log.
    if (!PlainFileName(name, length)) return 0;
    const std::string path = dir + "/" + std::string(name, length);
    if (path.size() > 255) return 0;
    dodb_wal_set_path(path.data(), path.size());
    return 1;
}

int64_t dodb_snapshot_load_all(void) {
    if (!DoDbStoreState().ready) return DODB_E_NOT_OPEN;
    const std::string dir = DataDir();
    if (dir.empty() || dir.size() > 960) return DODB_E_NO_DATA_DIR;
    std::vector<uint8_t> m;
    if (!ReadWhole(dir + "/dodb.manifest", m)) return 0;
    if (!ManifestHead(m)) return DODB_E_BAD_SNAPSHOT;
    const uint32_t count = U32(m.data() + 80);
    if (count > kMaxManifestTables || m.size() < kManifestHead + 4ull * count) return DODB_E_BAD_SNAPSHOT;
    g_manifest.generation = U32(m.data() + 12);
    g_manifest.checkpoint = U64(m.data() + 88);
    int64_t loaded = 0;
    char path[1100];
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = U32(m.data() + kManifestHead + 4 * i);
        std::vector<uint8_t> image;
        dodb_snapshot_path(path, dir.data(), dir.size(), id, g_manifest.generation);
        if (!ReadWhole(path, image)) {
            dodb_snapshot_path(path, dir.data(), dir.size(), id, 0);
            if (!ReadWhole(path, image)) return DODB_E_BAD_SNAPSHOT;
        }
        const int64_t rc = dodb_snapshot_load_table(image.data(), image.size());
        if (rc < 0) return rc;
        ++loaded;
    }
    return loaded;
}

uint64_t dodb_snapshot_checkpoint(void) { return g_manifest.checkpoint; }

int64_t dodb_snapshot_load_table(const void* image, uint64_t size) {
    if (!image) return DODB_E_BAD_SNAPSHOT;
    const uint8_t* f = static_cast<const uint8_t*>(image);
    std::vector<ColumnRecord> cols;
    if (int64_t rc = CheckImage(f, size, cols); rc < 0) return rc;
    const uint32_t n = uint32_t(cols.size());
    const uint64_t rows = U64(f + 84);
    const size_t nameLength = NameLength(f + 16, 64);
    if (nameLength == 0) return DODB_E_BAD_SNAPSHOT;
    const std::string name(reinterpret_cast<const char*>(f + 16), nameLength);

    std::vector<dodb_column_spec> specs(n);
    for (uint32_t i = 0; i < n; ++i)
        specs[i] = dodb_column_spec{cols[i].name.c_str(), cols[i].kind, cols[i].flags & 0xFF1F56u, 0, 0, 0, {}};
    if (int64_t rc = dodb_table_create(name.data(), name.size(), specs.data(), n); rc < 0) return rc;
    dodb_table* t = dodb_table_find_exact(name.data(), name.size());
    if (!t) return DODB_E_BAD_SNAPSHOT;

    for (uint32_t k = 0; k < U32(f + 124); ++k) {
        const uint8_t* key = f + 128 + 8 * k;
        uint32_t columns[4];
        for (uint32_t j = 0; j < key[0]; ++j) columns[j] = key[2 + j];
        if (int64_t rc = dodb_key_create(t, columns, key[0], key[1] != 0); rc < 0) return rc;
    }
    const uint64_t fkAt = U64(f + 180);
    for (uint32_t k = 0; k < U32(f + 176); ++k) {
        const uint8_t* r = f + fkAt + kLinkRecord * k;  // checked with the image
        char parent[64];
        std::memcpy(parent, r + 8, 64);
        if (int64_t rc = dodb_fk_register(t, r[0], parent, r[1], r[2]); rc < 0) return rc;
    }

    if (rows) {
        const uint64_t depth = dodb_wal_depth();
        dodb_wal_suppress(1);
        const uint32_t suspended = dodb_fk_suspend(1);
        const int64_t rc = LoadRows(t, f, size, cols, rows);
        dodb_fk_suspend(suspended);
        dodb_wal_set_depth(depth);
        if (rc < 0) return rc;
    }

    for (uint32_t i = 0; i < n; ++i) {
        const ColumnRecord& c = cols[i];
        dodb_column& col = t->columns[i];
        if (c.hasRange) {
            col.hasCheck = 1;
            col.checkMin = c.low;
            col.checkMax = c.high;
        }
        col.group = c.group;
        col.lanes = c.lanes;
        if (c.encoding == 1) {
            col.defaultValue = c.parameter;
            col.defaultLength = 0;
            col.flags |= DODB_COL_HAS_DEFAULT;
        } else if (c.encoding == 2) {
            void* copy = nullptr;
            if (c.encodingLength) {
                copy = dodb_arena_alloc(dodb_catalog_arena(), c.encodingLength, 8);
                if (!copy) return DODB_E_INTERNAL;
                std::memcpy(copy, f + uint32_t(c.parameter), c.encodingLength);
            }
            col.defaultValue = reinterpret_cast<uint64_t>(copy);
            col.defaultLength = c.encodingLength;
            col.flags |= DODB_COL_HAS_DEFAULT;
        }
    }
    t->specialColumn = int32_t(U32(f + 112));
    if (U32(f + 160)) t->nextIdentity = I64(f + 168);

    const uint64_t indexAt = U64(f + 192);
    for (uint32_t k = 0; k < U32(f + 188); ++k) {
        const uint8_t* r = f + indexAt + kLinkRecord * k;
        const uint32_t length = U32(r + 4);  // record checked with the image
        const std::string& column = cols[r[1]].name;
        if (dodb_index_create_named(name.data(), name.size(), column.data(), column.size(), r[0],
                                    reinterpret_cast<const char*>(r + 8), length) < 0)
            return DODB_E_BAD_SNAPSHOT;
    }
    return 0;
}

}  // extern "C"
