#pragma once
// The C core's entity and query layer over the store: schema discovery (the composition
// policy and minted tables with their log), entity rows (locate with a hint cache, list,
// delete, spawn by shape), the component name registry and archetype query handles.
// Plain C-callable functions returning 0, a count, or a negative status code; nothing
// here logs except the discovery records. Callers serialise changes; lookups (locate,
// list, count) may run on any thread while nothing changes, the locate hint cache
// keeping its own lock.
#include <cstdint>

#include "Ecs/DoDB/DoDB.h"

extern "C" {

// ---------------------------------------------------------------------------------------
// Schema discovery

enum : uint32_t { DODB_POLICY_STRICT = 0, DODB_POLICY_DISCOVER = 1 };

uint32_t dodb_composition_policy(void);
void dodb_set_composition_policy(uint32_t policy);
// Discovery records go to this file (appended) or, with a null or empty path, to
// standard error. At most 255 bytes of the path are kept.
void dodb_set_discovery_log_path(const char* path, uint64_t length);

// Runs one CREATE TABLE text (the SQL entry of the store once it is installed); 0 or a
// negative code. Without a runner the C core creates the minted table itself from the
// same column list.
typedef int64_t (*dodb_statement_runner)(const char* text, uint64_t length, void* result, uint64_t resultCapacity);
void dodb_set_statement_runner(dodb_statement_runner runner);

const char* dodb_type_name(uint32_t kind);       // null for kinds without a name
const char* dodb_lane_type_name(uint32_t kind);  // "i8" .. "f64", null past 9
// JSON string escaping; the escaped length, or -10 when it does not fit (nothing
// useful written then).
int64_t dodb_json_escape(const char* text, uint64_t length, char* out, uint64_t capacity);
// True for names of tables the C core minted ("_disc_" or "_shape_" prefix).
int dodb_table_is_minted(const char* name);

int64_t dodb_discover_attach(const dodb_table* source, const char* component);
int64_t dodb_discover_attach_many(const dodb_table* source, const char* const* components, uint32_t count);
int64_t dodb_discover_detach(const dodb_table* source, const char* component);

struct dodb_shape_column {  // 24 bytes
    const char* name;
    uint32_t kind;
    uint32_t lanes;             // 0 means 1
    const void* values;         // one cell per lane, lane order
};
static_assert(sizeof(dodb_shape_column) == 24, "shape columns are 24 bytes");

int64_t dodb_create_shape_table(const dodb_shape_column* shape, uint32_t count, uint32_t columnCount);
// Column types discovery takes for a component no table carries yet (name, kind, lanes;
// values unused); replaces the list, which is copied. -9 for a bad entry.
int64_t dodb_discovery_set_column_types(const dodb_shape_column* types, uint32_t count);
void WriteDiscoveryLog(const char* text, uint64_t length);

// ---------------------------------------------------------------------------------------
// Entity rows

struct dodb_entity_location {  // 24 bytes
    uint32_t table;
    uint32_t pad;
    uint64_t row;
    uint64_t generation;
};
static_assert(sizeof(dodb_entity_location) == 24, "entity locations are 24 bytes");

constexpr uint32_t kDoDbLocationCacheSlots = 16384;
constexpr uint32_t kDoDbLocationCacheLimit = 14336;
constexpr uint32_t kDoDbMaxShapeColumns = 64;

int64_t dodb_locate_entity(uint64_t entity, dodb_entity_location* out);
int64_t dodb_locate_entity_rows(uint64_t entity, dodb_entity_location* out, uint64_t capacity);
int64_t dodb_delete_entity_rows(uint64_t entity);
int64_t dodb_spawn_by_shape(uint64_t entity, const dodb_shape_column* shape, uint32_t count, uint32_t* outTable,
                            uint32_t* outCandidates);
int64_t dodb_shape_table_count(const dodb_shape_column* shape, uint32_t count);
// The total column count of a valid shape (entity_id included), -9 otherwise.
int64_t dodb_shape_validate(const dodb_shape_column* shape, uint32_t count);

// Rows of one table that carry the entity from row `start` on: up to `limit` written to
// `rows`, the total returned (0 for a table without a usable entity_id column).
uint64_t dodb_table_entity_rows(const dodb_table* table, uint64_t entity, uint64_t start, uint64_t* rows,
                                uint64_t limit);
// Column by exact, case-sensitive name; -1 when absent.
int64_t dodb_table_find_column_exact(const dodb_table* table, const char* name);

// Diagnostics of the hint cache.
uint32_t dodb_location_cache_fill(void);
uint64_t dodb_location_cache_scans(void);
// Table searches by shape (each compares the shape's column names with the tables') since
// the process started.
uint64_t dodb_shape_lookups(void);
// Tables whose entity columns were looked up by name since the process started; the
// entity operations do so again only after the catalogue version moves.
uint64_t dodb_entity_column_lookups(void);

// ---------------------------------------------------------------------------------------
// Component attach and detach (migrations on different tables may run on different
// threads; the transition cache keeps its own lock)

// Lane of a column in a component: 0 for the component's own name, n for name + "_" + n
// (0 to 63, no leading zeros); -1 when not a member. Case-sensitive.
int64_t dodb_column_lane_of(const char* column, const char* component);
// 2 the table has a column of the component, 1 another table is it plus the component,
// 0 neither; -2 no such table; -9 bad names.
int64_t dodb_composition_probe(const char* table, uint64_t tableLength, const char* component,
                               uint64_t componentLength);
// Moves the entity's row to the table with the component's lanes added (values: one
// cell per new lane column, lane after lane) or removed. 0; -9, -27, -28, -38 or the
// foreign-key, append or removal code. A failed removal leaves the entity in its table.
int64_t dodb_entity_attach(uint64_t entity, const char* component, const void* values);
int64_t dodb_entity_attach_many(uint64_t entity, const char* const* components, const void* const* values,
                                uint32_t count);
int64_t dodb_entity_detach(uint64_t entity, const char* component);
const dodb_table* dodb_find_table_with(const dodb_table* source, const char* component);
const dodb_table* dodb_find_table_with_all(const dodb_table* source, const char* const* components,
                                           uint32_t count);
const dodb_table* dodb_find_table_without(const dodb_table* source, const char* component);
// Migrations served by the transition cache since start.
uint64_t dodb_transition_hits(void);
// Test switch: the next `count` removals from a source table fail after the append.
void dodb_composition_fail_removals(uint32_t count);

// ---------------------------------------------------------------------------------------
// Component names and archetype query handles

constexpr uint32_t DODB_MAX_COMPONENTS = 256;
constexpr uint32_t kDoDbQueryIds = 32;

uint32_t dodb_component_find(const char* name);
const char* dodb_component_name(uint32_t id);
uint32_t dodb_component_register(const char* name);

struct dodb_query_handle;

struct dodb_query_match_record {  // 16 bytes
    uint32_t table;
    uint32_t rows;
    void* const* data;          // one pointer per required id, in list order
};
static_assert(sizeof(dodb_query_match_record) == 16, "match records are 16 bytes");

dodb_query_handle* dodb_query_create(void);
void dodb_query_destroy(dodb_query_handle* handle);
int64_t dodb_query_require(dodb_query_handle* handle, uint32_t id);
int64_t dodb_query_forbid(dodb_query_handle* handle, uint32_t id);
int64_t dodb_query_match(dodb_query_handle* handle, dodb_query_match_record* out, uint32_t capacity,
                         uint32_t* outCount);
// Capacity of the handle's match buffer in entries (diagnostics).
uint32_t dodb_query_buffer_capacity(const dodb_query_handle* handle);

// First column of the table that is `name` itself or a lane of it (name + "_" + digits);
// -1 when none.
int64_t dodb_table_find_column_family(const dodb_table* table, const char* name, uint64_t length);

}  // extern "C"
