// Schema discovery: under the Discover policy the C core mints the tables that attach,
// detach and spawn by shape need, as ordinary CREATE TABLE statements, and records each
// minted table as one JSON line so the shapes can be reviewed and declared later.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>
#include <cstring>

#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Ecs/DoDB/Query/DoDbQueryInternal.h"

namespace {

// Starts strict, so a spawn whose shape matches no table returns DODB_E_POLICY until the policy is
// set to Discover. The minting functions below do not test it themselves; dodb_spawn_by_shape
// tests it before it calls dodb_create_shape_table.
std::atomic<uint32_t> g_policy{DODB_POLICY_STRICT};
// An empty first byte means no file is set, and records then go to stderr.
char g_logPath[256] = {};
// While this is null, Mint creates the table straight from the column list instead of running the
// statement text.
std::atomic<dodb_statement_runner> g_runner{nullptr};

constexpr uint32_t kTextCapacity = 4096;

// Bounded text building: every append fails once the buffer would overflow.
struct TextBuffer {
    char bytes[kTextCapacity];
    uint32_t length = 0;
    bool overflow = false;

    // One byte is kept back for the terminator: at length 4000, 95 more bytes fit and 96 set
    // overflow. The length stays at 4095 or less, so the subtraction cannot wrap. Overflow is
    // sticky and later appends do nothing, so a caller can build the whole text and test the flag
    // once at the end.
    void Append(const char* text, uint64_t n) {
        if (overflow || n > kTextCapacity - 1 - length) {
            overflow = true;
            return;
        }
        std::memcpy(bytes + length, text, n);
        length += uint32_t(n);
        bytes[length] = 0;
    }
    void Append(const char* text) { Append(text, std::strlen(text)); }
};

void dodb_append_u32(TextBuffer& b, uint32_t v) {
    char digits[12];
    int n = 0;
    // Digits come out lowest first and are reversed below: 305 is collected as 5, 0, 3. The body
    // runs at least once, so zero is written as "0".
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    char out[12];
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    b.Append(out, uint64_t(n));
}

void dodb_append_hex64(TextBuffer& b, uint64_t v) {
    static const char kHex[] = "0123456789abcdef";
    char out[16];
    // Filled from the right over all 16 places, so small values keep their leading zeros and the
    // names built from this have a fixed length.
    for (int i = 15; i >= 0; --i) {
        out[i] = kHex[v & 0xF];
        v >>= 4;
    }
    b.Append(out, 16);
}

// One column definition of a minted table: a plain column (lanes below 2), a whole
// compound written once under its stem, or an AOS column (all lanes in one cell).
struct MintColumn {
    char name[64];
    uint32_t nameLength;
    uint32_t kind;
    uint32_t lanes;
    bool aos;
};

struct MintList {
    MintColumn columns[kDoDbMaxColumns];
    uint32_t count = 0;
    bool overflow = false;

    void Add(const char* name, uint32_t length, uint32_t kind, uint32_t lanes, bool aos = false) {
        // A refused column marks the whole list, and Mint then rejects it. A table is therefore
        // not created with a column silently left out.
        if (count >= kDoDbMaxColumns || length == 0 || length > kDoDbMaxName) {
            overflow = true;
            return;
        }
        MintColumn& c = columns[count++];
        std::memset(c.name, 0, sizeof(c.name));
        std::memcpy(c.name, name, length);
        c.nameLength = length;
        c.kind = kind;
        c.lanes = lanes;
        c.aos = aos;
    }
};

// A stored column as a definition: only lane 0 of a compound speaks for it. An AOS
// column has no group; its lane count is its cell width over its element width.
void AddStoredColumn(MintList& list, const dodb_column& c) {
    const uint32_t n = uint32_t(strnlen(c.name, 64));
    const uint32_t element = dodb_kind_width(c.kind);
    // A 12-byte cell with 4-byte elements gives 3 lanes. The test for a zero element width must
    // stay ahead of the division.
    if ((c.flags & DODB_COL_AOS) && c.group == 0 && element != 0 && c.width / element > 1) {
        list.Add(c.name, n, c.kind, c.width / element, true);
        return;
    }
    if (c.lanes >= 2) {
        // For a three-lane pos, pos_0 is added as "pos" with 3 lanes, while pos_1 and pos_2 return
        // here. pos_10 is skipped too, because the character before its final 0 is a digit and not
        // an underscore.
        if (n < 3 || c.name[n - 2] != '_' || c.name[n - 1] != '0') return;
        list.Add(c.name, n - 2, c.kind, c.lanes);
        return;
    }
    list.Add(c.name, n, c.kind, 1);
}

// "name type" for every column, separated by ", ". -9 for a kind without a type name.
int64_t dodb_append_column_def(TextBuffer& b, const MintColumn& c, bool first) {
    if (!first) b.Append(", ");
    b.Append(c.name, c.nameLength);
    b.Append(" ");
    if (c.lanes < 2) {
        const char* type = dodb_type_name(c.kind);
        if (!type) return DODB_E_INVALID;
        b.Append(type);
    } else {
        // A compound of kind 8 with 3 lanes reads "pos f32x3", followed by " AOS" when its lanes
        // share one cell.
        const char* type = dodb_lane_type_name(c.kind);
        if (!type) return DODB_E_INVALID;
        b.Append(type);
        b.Append("x");
        dodb_append_u32(b, c.lanes);
        if (c.aos) b.Append(" AOS");
    }
    return 0;
}

int64_t CreateDirectly(const char* name, uint32_t nameLength, const MintList& list) {
    dodb_schema_column schema[kDoDbMaxColumns];
    for (uint32_t i = 0; i < list.count; ++i) {
        const MintColumn& c = list.columns[i];
        // The schema entries point at the names inside the list, so the list has to stay alive
        // through the create call. A plain column has lane count 1 in the list but is handed over
        // as 0.
        schema[i] = dodb_schema_column{c.name, c.nameLength, c.kind, c.aos ? uint32_t(DODB_COL_AOS) : 0u,
                                       c.lanes < 2 ? 0u : c.lanes};
    }
    return dodb_create_table_expanded(name, nameLength, schema, list.count, nullptr);
}

// Names come from components that callers (scene files among them) choose; only plain
// identifiers are spliced into statement text.
bool IsIdentifier(const char* name, uint32_t length) {
    if (length == 0 || length > kDoDbMaxName) return false;
    for (uint32_t i = 0; i < length; ++i) {
        const char c = name[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        // Digits are accepted after the first character only, so pos_0 passes and 0pos does not.
        // Spaces and brackets fail, which also lets WriteDiscoveryLog take the first " (" as the
        // end of the table name.
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

// Writes "CREATE TABLE name (defs)", runs it and logs it on success.
int64_t Mint(const char* name, uint32_t nameLength, const MintList& list) {
    if (list.overflow || list.count == 0 || !IsIdentifier(name, nameLength)) return DODB_E_INVALID;
    // Component and column names are checked as well as the table name, since all of them end up
    // in the statement text.
    for (uint32_t i = 0; i < list.count; ++i)
        if (!IsIdentifier(list.columns[i].name, list.columns[i].nameLength)) return DODB_E_INVALID;
    TextBuffer text;
    text.Append("CREATE TABLE ");
    text.Append(name, nameLength);
    text.Append(" (");
    for (uint32_t i = 0; i < list.count; ++i)
        if (dodb_append_column_def(text, list.columns[i], i == 0) < 0) return DODB_E_INVALID;
    text.Append(")");
    if (text.overflow) return DODB_E_INVALID;
    int64_t rc;
    if (dodb_statement_runner runner = g_runner.load()) {
        char result[512] = {};
        // The runner's result text is dropped; only the sign of its return code counts, and a
        // positive code becomes 0 for the caller.
        rc = runner(text.bytes, text.length, result, sizeof(result));
    } else {
        rc = CreateDirectly(name, nameLength, list);
    }
    if (rc < 0) return rc;
    // Reached only once the table exists, so a failed creation leaves no record. A failure to
    // write the log is not reported to the caller, because the table has been made by then.
    WriteDiscoveryLog(text.bytes, text.length);
    return 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The column is component c itself (lane 0) or one of its lanes c_N with N at most 63.
bool BelongsTo(const char* column, const char* component) {
    const size_t n = std::strlen(component);
    if (n == 0 || std::strncmp(column, component, n) != 0) return false;
    const char* rest = column + n;
    if (*rest == 0) return true;
    if (*rest != '_' || !IsDigit(rest[1])) return false;
    uint32_t value = 0;
    for (const char* p = rest + 1; *p; ++p) {
        if (!IsDigit(*p)) return false;
        value = value * 10 + uint32_t(*p - '0');
        if (value > 63) return false;
    }
    return true;
}

bool HasComponent(const dodb_table* t, const char* component) {
    for (uint32_t i = 0; i < t->columnCount; ++i)
        if (BelongsTo(t->columns[i].name, component)) return true;
    return false;
}

// Returns the first table in slot order that carries the component. Its stored kinds and lane
// counts become the definition in the minted table, so the lowest slot wins when several tables
// differ.
const dodb_table* FindDonor(const dodb_table* source, const char* component) {
    const dodb_catalogue* cat = dodb_catalogue_get();
    for (uint32_t s = 0; s < kDoDbMaxTables; ++s) {
        const dodb_table* t = cat->slots[s];
        if (t && t != source && HasComponent(t, component)) return t;
    }
    return nullptr;
}

void AddComponentColumns(MintList& list, const dodb_table* donor, const char* component) {
    for (uint32_t i = 0; i < donor->columnCount; ++i)
        if (BelongsTo(donor->columns[i].name, component)) AddStoredColumn(list, donor->columns[i]);
}

// The names of tables minted for several components are built from this value, so changing either
// constant gives the same attach a different table name.
uint64_t Fnv64Multi(const char* text) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        h ^= *p;
        h *= 0x100000001B3ull;
    }
    return h;
}

uint32_t ShapeHash(const dodb_shape_column* shape, uint32_t count) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t h = 0x811C9DC5u;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(shape[i].name);
        for (uint32_t k = 0; k < 64 && p[k]; ++k) {
            h ^= p[k];
            h *= 0x01000193u;
        }
        h = ((h ^ shape[i].kind) * 0x01000193u ^ shape[i].lanes) * 0x01000193u;
        // Column hashes are added, and addition ignores order, so a shape listed as pos, hp gets
        // the same table name as hp, pos. Kind and lane count are mixed into each column's hash
        // before this, so they affect the name too.
        sum += h;
    }
    return sum;
}

bool WriteAll(int fd, const char* bytes, uint64_t n) {
    while (n > 0) {
        // A write may take only part of the bytes, so the loop goes on from where it stopped.
        // Bytes already written stay in place when a later write fails.
        ssize_t w = ::write(fd, bytes, n);
        if (w <= 0) return false;
        bytes += w;
        n -= uint64_t(w);
    }
    return true;
}

}  // namespace

extern "C" {

uint32_t dodb_composition_policy(void) { return g_policy.load(std::memory_order_relaxed); }
void dodb_set_composition_policy(uint32_t policy) { g_policy.store(policy, std::memory_order_relaxed); }

void dodb_set_discovery_log_path(const char* path, uint64_t length) {
    std::memset(g_logPath, 0, sizeof(g_logPath));
    // A null or empty path leaves the buffer cleared, which sends later records to stderr.
    if (!path || length == 0) return;
    std::memcpy(g_logPath, path, std::min<uint64_t>(length, sizeof(g_logPath) - 1));
}

// Passing null goes back to direct creation.
void dodb_set_statement_runner(dodb_statement_runner runner) { g_runner.store(runner); }

const char* dodb_type_name(uint32_t kind) {
    switch (kind) {
        case 0: return "INT8";
        case 1: return "INT16";
        case 2: return "INT";
        case 3: return "BIGINT";
        case 4: return "UINT8";
        case 5: return "UINT16";
        case 6: return "UINT32";
        case 7: return "UINT64";
        case 8: return "FLOAT";
        case 9: return "DOUBLE";
        case 10: return "BOOL";
        case 13: return "TIMESTAMP";
        case 15: return "FLOAT16";
        case 17: return "ZEROSIZE";
        // A kind without a name makes dodb_append_column_def fail, and Mint then refuses the whole
        // table.
        default: return nullptr;
    }
}

const char* dodb_lane_type_name(uint32_t kind) {
    static const char* const kNames[] = {"i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "f32", "f64"};
    // Only kinds 0 to 9 have a lane form, the same kinds that KindAllowed accepts with more than
    // one lane.
    return kind < 10 ? kNames[kind] : nullptr;
}

int64_t dodb_json_escape(const char* text, uint64_t length, char* out, uint64_t capacity) {
    static const char kHex[] = "0123456789abcdef";
    uint64_t n = 0;
    auto put = [&](char c) {
        // Counting goes on past the capacity while writing stops, so the final length shows
        // whether the text fitted. Three bytes a"b need four: with capacity 3 the result is
        // DODB_E_SMALL_BUFFER. No terminator is added.
        if (n < capacity) out[n] = c;
        ++n;
    };
    for (uint64_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            put('\\');
            put(char(c));
        } else if (c == '\t') {
            put('\\'), put('t');
        } else if (c == '\n') {
            put('\\'), put('n');
        } else if (c == '\r') {
            put('\\'), put('r');
        } else if (c < 0x20) {
            put('\\'), put('u'), put('0'), put('0'), put(kHex[c >> 4]), put(kHex[c & 0xF]);
        } else {
            put(char(c));
        }
    }
    return n <= capacity ? int64_t(n) : int64_t(DODB_E_SMALL_BUFFER);
}

int dodb_table_is_minted(const char* name) {
    if (!name) return 0;
    // These prefixes must stay in step with the names built by the functions below.
    // dodb_shape_find_table relies on this test to prefer a declared table over a minted one.
    return std::strncmp(name, "_disc_", 6) == 0 || std::strncmp(name, "_shape_", 7) == 0;
}

namespace {
// The name is an owned string, so the caller's array can go away after the types are set.
struct DeclaredType {
    std::string name;
    uint32_t kind, lanes;
};
std::mutex g_typesLock;
std::vector<DeclaredType> g_types;

bool DeclaredTypeOf(const char* component, DeclaredType& out) {
    std::lock_guard<std::mutex> lock(g_typesLock);
    for (const DeclaredType& t : g_types)
        if (t.name == component) {
            // Copied out under the lock, because another thread may replace the whole list as soon
            // as it is released.
            out = t;
            return true;
        }
    return false;
}
}  // namespace

int64_t dodb_discovery_set_column_types(const dodb_shape_column* types, uint32_t count) {
    // The new list is built completely before the old one is touched, so an invalid entry leaves
    // the earlier types in force. A count of zero clears them all.
    std::vector<DeclaredType> list;
    for (uint32_t i = 0; i < count; ++i) {
        if (!types || !types[i].name || !types[i].name[0] || types[i].kind >= kDoDbKindCount) return DODB_E_INVALID;
        list.push_back({types[i].name, types[i].kind, types[i].lanes == 0 ? 1u : types[i].lanes});
    }
    std::lock_guard<std::mutex> lock(g_typesLock);
    g_types = std::move(list);
    return 0;
}

int64_t dodb_discover_attach(const dodb_table* source, const char* component) {
    return dodb_discover_attach_many(source, &component, 1);
}

int64_t dodb_discover_attach_many(const dodb_table* source, const char* const* components, uint32_t count) {
    if (!source || !components || count == 0 || count > kDoDbMaxColumns) return DODB_E_INVALID;
    const dodb_table* donors[kDoDbMaxColumns];
    DeclaredType declared[kDoDbMaxColumns];
    for (uint32_t i = 0; i < count; ++i) {
        if (!components[i] || !components[i][0]) return DODB_E_INVALID;
        // A stored column in another table takes precedence over a declared type. Every component
        // is resolved before anything is built, and one with neither source fails the whole call
        // with DODB_E_POLICY.
        donors[i] = FindDonor(source, components[i]);
        if (!donors[i] && !DeclaredTypeOf(components[i], declared[i])) return DODB_E_POLICY;
    }
    TextBuffer name;
    name.Append("_disc_");
    if (count == 1) {
        // Attaching Velocity to the table in slot 5 gives _disc_5_Velocity.
        dodb_append_u32(name, source->slot);
        name.Append("_");
        name.Append(components[0]);
    } else {
        // A sum does not depend on order, so the same source columns and components give the same
        // name however the caller lists them. The source's slot is not part of this name.
        uint64_t sum = 0;
        for (uint32_t i = 0; i < source->columnCount; ++i) sum += Fnv64Multi(source->columns[i].name);
        for (uint32_t i = 0; i < count; ++i) sum += Fnv64Multi(components[i]);
        name.Append("multi_");
        dodb_append_hex64(name, sum);
    }
    MintList list;
    for (uint32_t i = 0; i < source->columnCount; ++i) AddStoredColumn(list, source->columns[i]);
    uint32_t order[kDoDbMaxColumns];
    for (uint32_t i = 0; i < count; ++i) order[i] = i;
    // Sorting by name keeps the column order of the minted table independent of the order of the
    // arguments, to match the order-free name above.
    std::stable_sort(order, order + count,
                     [&](uint32_t a, uint32_t b) { return std::strcmp(components[a], components[b]) < 0; });
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t c = order[k];
        if (donors[c]) {
            AddComponentColumns(list, donors[c], components[c]);
        } else {
            const DeclaredType& t = declared[c];
            list.Add(t.name.data(), uint32_t(t.name.size()), t.kind, t.lanes);
        }
    }
    if (name.overflow) return DODB_E_INVALID;
    return Mint(name.bytes, name.length, list);
}

int64_t dodb_discover_detach(const dodb_table* source, const char* component) {
    if (!source || !component || !component[0]) return DODB_E_INVALID;
    if (!HasComponent(source, component)) return DODB_E_INVALID;
    TextBuffer name;
    name.Append("_disc_");
    dodb_append_u32(name, source->slot);
    name.Append("_no_");
    name.Append(component);
    if (name.overflow) return DODB_E_INVALID;
    MintList list;
    // All lanes of the component go together: detaching pos drops pos_0, pos_1 and pos_2. If
    // nothing remains, the list is empty and Mint returns DODB_E_INVALID.
    for (uint32_t i = 0; i < source->columnCount; ++i)
        if (!BelongsTo(source->columns[i].name, component)) AddStoredColumn(list, source->columns[i]);
    return Mint(name.bytes, name.length, list);
}

int64_t dodb_create_shape_table(const dodb_shape_column* shape, uint32_t count, uint32_t columnCount) {
    if (!shape || count == 0 || count > kDoDbMaxShapeColumns) return DODB_E_INVALID;
    TextBuffer name;
    name.Append("_shape_");
    // The count covers entity_id and every lane, as dodb_shape_validate returns it: pos with 3
    // lanes plus hp gives 1 + 3 + 1, so the name starts with _shape_5_.
    dodb_append_u32(name, columnCount);
    name.Append("_");
    dodb_append_u32(name, ShapeHash(shape, count));
    if (name.overflow) return DODB_E_INVALID;
    MintList list;
    // The spawn look-up accepts a table only if its entity_id is UINT64, so this kind must not
    // change on its own.
    list.Add("entity_id", 9, DODB_UINT64, 1);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t n = uint32_t(strnlen(shape[i].name, 64));
        list.Add(shape[i].name, n, shape[i].kind, shape[i].lanes < 2 ? 1u : shape[i].lanes);
    }
    return Mint(name.bytes, name.length, list);
}

void WriteDiscoveryLog(const char* text, uint64_t length) {
    if (!text || length <= 16 || text[length - 1] != ')') return;
    uint64_t open = 0;
    bool found = false;
    // 13 is the length of "CREATE TABLE ", so the name starts there. In "CREATE TABLE a (b INT)"
    // the space is found at 14, the list runs from 16 up to the bracket at 21, and the record's
    // columns are "b INT".
    for (uint64_t i = 13; i + 1 < length; ++i) {
        if (text[i] == ' ' && text[i + 1] == '(') {
            open = i;
            found = true;
            break;
        }
    }
    if (!found) return;
    // One buffer per thread needs no lock and keeps 32 KB off the stack. A statement from Mint has
    // at most 4095 bytes, or 24570 if each grew sixfold when escaped, so it fits with the JSON
    // around it.
    static thread_local char record[32 * 1024];
    const uint64_t capacity = sizeof(record);
    uint64_t n = 0;
    auto literal = [&](const char* s) {
        const uint64_t k = std::strlen(s);
        if (n + k > capacity) return false;
        std::memcpy(record + n, s, k);
        n += k;
        return true;
    };
    auto escaped = [&](const char* s, uint64_t k) {
        int64_t w = dodb_json_escape(s, k, record + n, capacity - n);
        if (w < 0) return false;
        n += uint64_t(w);
        return true;
    };
    const uint64_t listStart = open + 2, listEnd = length - 1;
    // The steps run left to right and stop at the first that does not fit, so a record is either
    // complete or not written at all.
    if (!literal("{\"version\":1,\"name\":\"") || !escaped(text + 13, open - 13) || !literal("\",\"columns\":\"") ||
        !escaped(text + listStart, listEnd > listStart ? listEnd - listStart : 0) || !literal("\"}\n"))
        return;
    if (g_logPath[0]) {
        // Append mode places each write at the current end of the file, after whatever other
        // writers have added.
        int fd = ::open(g_logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            bool ok = WriteAll(fd, record, n);
            // The result of close counts as well, since some file systems report a failed write
            // only then. After a failure the full record is repeated on stderr, even if part of it
            // reached the file.
            if (::close(fd) == 0 && ok) return;
        }
        static const char kFailed[] = "DoDB: discovery-log file append failed; record follows on stderr\n";
        WriteAll(2, kFailed, sizeof(kFailed) - 1);
    }
    WriteAll(2, record, n);
}

}  // extern "C"
