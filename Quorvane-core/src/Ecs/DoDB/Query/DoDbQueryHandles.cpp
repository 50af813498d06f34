// Component names and archetype query handles: interned column names by 1-based id, and
// handles that find the tables carrying every required name and none of the forbidden
// ones. The match buffer is rebuilt only when the catalogue version changes; between
// schema changes a match only refreshes row counts and data pointers.
#include <cstring>

#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Ecs/DoDB/Query/DoDbQueryInternal.h"
#include "Host/AsciiText.h"

using Oskeldar::Quorvane::Ecs::DoDB::Detail::ColumnUnavailable;

struct dodb_match_entry {  // 528 bytes
    uint32_t table;
    uint32_t rows;
    void* data[kDoDbQueryIds];
    const dodb_table* record;
    const dodb_column* columns[kDoDbQueryIds];
};
static_assert(sizeof(dodb_match_entry) == 528, "match entries are 528 bytes");

struct dodb_query_handle {  // 304 bytes
    uint32_t required[kDoDbQueryIds];
    uint32_t requiredCount;
    uint32_t forbidden[kDoDbQueryIds];
    uint32_t forbiddenCount;
    uint64_t version;
    uint32_t matched;
    uint32_t capacity;
    dodb_match_entry* buffer;
    uint8_t reserved[304 - 2 * (kDoDbQueryIds * 4 + 4) - 8 - 8 - 8];
};
static_assert(sizeof(dodb_query_handle) == 304, "query handles are 304 bytes");

namespace {

constexpr uint64_t kStale = ~uint64_t(0);

struct ComponentRegistry {
    char names[DODB_MAX_COMPONENTS][64];
    uint32_t count;
};
ComponentRegistry g_components{};

uint32_t RowsOf(const dodb_table* t) { return t->rows >= (uint64_t(1) << 32) ? 0xFFFFFFFFu : uint32_t(t->rows); }

// Every required id binds a column and no forbidden id finds one.
bool TableMatches(const dodb_query_handle* h, const dodb_table* t, const dodb_column** bound) {
    for (uint32_t i = 0; i < h->requiredCount; ++i) {
        const char* name = dodb_component_name(h->required[i]);
        int64_t c = name ? dodb_table_find_column_family(t, name, std::strlen(name)) : -1;
        if (c < 0) return false;
        if (bound) bound[i] = &t->columns[c];
    }
    for (uint32_t i = 0; i < h->forbiddenCount; ++i) {
        const char* name = dodb_component_name(h->forbidden[i]);
        if (name && dodb_table_find_column_family(t, name, std::strlen(name)) >= 0) return false;
    }
    return true;
}

int64_t Rematch(dodb_query_handle* h) {
    const dodb_catalogue* cat = dodb_catalogue_get();
    const dodb_column* bound[kDoDbQueryIds];
    uint32_t count = 0;
    for (uint32_t s = 0; s < kDoDbMaxTables; ++s) {
        const dodb_table* t = cat->slots[s];
        if (!t || !TableMatches(h, t, bound)) continue;
        for (uint32_t i = 0; i < h->requiredCount; ++i)
            if (ColumnUnavailable(*bound[i])) return DODB_E_COMPRESSED;
        ++count;
    }
    if (h->capacity < count) {
        uint32_t capacity = h->capacity == 0 ? 32 : h->capacity;
        while (capacity < count) capacity *= 2;
        auto* fresh = static_cast<dodb_match_entry*>(dodb_mem_alloc(uint64_t(capacity) * sizeof(dodb_match_entry)));
        if (!fresh) return DODB_E_INTERNAL;
        if (h->buffer) dodb_mem_free(h->buffer, uint64_t(h->capacity) * sizeof(dodb_match_entry));
        h->buffer = fresh;
        h->capacity = capacity;
    }
    uint32_t n = 0;
    for (uint32_t s = 0; s < kDoDbMaxTables && n < count; ++s) {
        const dodb_table* t = cat->slots[s];
        if (!t || !TableMatches(h, t, bound)) continue;
        dodb_match_entry& e = h->buffer[n++];
        std::memset(&e, 0, sizeof(e));
        e.table = t->slot;
        e.record = t;
        for (uint32_t i = 0; i < h->requiredCount; ++i) e.columns[i] = bound[i];
    }
    h->matched = n;
    h->version = dodb_catalog();
    return 0;
}

int64_t AddId(uint32_t* list, uint32_t* count, uint32_t id, dodb_query_handle* h) {
    if (!h || id == 0) return DODB_E_INVALID;
    for (uint32_t i = 0; i < *count; ++i)
        if (list[i] == id) return 0;
    if (*count >= kDoDbQueryIds) return DODB_E_INVALID;
    list[(*count)++] = id;
    h->version = kStale;
    return 0;
}


}  // namespace

extern "C" {

int64_t dodb_table_find_column_family(const dodb_table* t, const char* name, uint64_t n) {
    if (!t || !name || n == 0 || n > kDoDbMaxName) return -1;
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        const char* c = t->columns[i].name;
        if (std::memcmp(c, name, n) != 0) continue;
        if (c[n] == 0) return int64_t(i);
        if (c[n] != '_' || n + 1 >= 64 || !Oskeldar::Quorvane::IsAsciiDigit(c[n + 1])) continue;
        uint64_t k = n + 1;
        while (k < 64 && Oskeldar::Quorvane::IsAsciiDigit(c[k])) ++k;
        if (k < 64 && c[k] == 0) return int64_t(i);
    }
    return -1;
}

uint32_t dodb_component_find(const char* name) {
    if (!name) return 0;
    for (uint32_t i = 0; i < g_components.count; ++i)
        if (std::strncmp(g_components.names[i], name, 64) == 0) return i + 1;
    return 0;
}

const char* dodb_component_name(uint32_t id) {
    if (id == 0 || id > g_components.count) return nullptr;
    return g_components.names[id - 1];
}

uint32_t dodb_component_register(const char* name) {
    if (!name || !name[0]) return 0;
    const size_t n = strnlen(name, 64);
    if (n > kDoDbMaxName) return 0;
    if (uint32_t id = dodb_component_find(name)) return id;
    if (g_components.count >= DODB_MAX_COMPONENTS) return 0;
    char* slot = g_components.names[g_components.count];
    std::memset(slot, 0, 64);
    std::memcpy(slot, name, n);
    return ++g_components.count;
}

dodb_query_handle* dodb_query_create(void) {
    auto* h = static_cast<dodb_query_handle*>(dodb_mem_alloc(sizeof(dodb_query_handle)));
    if (!h) return nullptr;
    std::memset(h, 0, sizeof(*h));
    h->version = kStale;
    return h;
}

void dodb_query_destroy(dodb_query_handle* h) {
    if (!h) return;
    if (h->buffer) dodb_mem_free(h->buffer, uint64_t(h->capacity) * sizeof(dodb_match_entry));
    dodb_mem_free(h, sizeof(dodb_query_handle));
}

int64_t dodb_query_require(dodb_query_handle* h, uint32_t id) {
    return h ? AddId(h->required, &h->requiredCount, id, h) : int64_t(DODB_E_INVALID);
}

int64_t dodb_query_forbid(dodb_query_handle* h, uint32_t id) {
    return h ? AddId(h->forbidden, &h->forbiddenCount, id, h) : int64_t(DODB_E_INVALID);
}

int64_t dodb_query_match(dodb_query_handle* h, dodb_query_match_record* out, uint32_t capacity, uint32_t* outCount) {
    if (!h || !out || !outCount) return DODB_E_INVALID;
    *outCount = 0;
    if (h->version != dodb_catalog()) {
        int64_t rc = Rematch(h);
        if (rc < 0) {
            h->matched = 0;
            h->version = kStale;
            return rc;
        }
    }
    for (uint32_t m = 0; m < h->matched; ++m) {
        dodb_match_entry& e = h->buffer[m];
        e.rows = RowsOf(e.record);
        for (uint32_t i = 0; i < h->requiredCount; ++i) e.data[i] = e.columns[i]->data;
        if (m < capacity) out[m] = dodb_query_match_record{e.table, e.rows, e.data};
    }
    *outCount = h->matched;
    return 0;
}

uint32_t dodb_query_buffer_capacity(const dodb_query_handle* h) { return h ? h->capacity : 0; }

}  // extern "C"
