// BLOB cell writes (storage reused up to its capacity, replaced by an exactly sized block
// for longer values), the registry of named functions a host calls through the store, and
// the list of numbered hook entries.
#include <atomic>
#include <cstring>

#include "Ecs/DoDB/DoDbBlob.h"

namespace {

struct FunctionEntry {
    uint64_t hash;
    const char* name;
    uint32_t length;
    dodb_function fn;
    FunctionEntry* next;
};
static_assert(sizeof(FunctionEntry) == 40, "function entries are 40 bytes");

struct HookEntry {
    uint64_t id;
    uint64_t zero;
    uint32_t kind;
    uint64_t first;
    uint64_t second;
    HookEntry* next;
};
static_assert(sizeof(HookEntry) == 48, "hook entries are 48 bytes");

FunctionEntry* g_buckets[256];
HookEntry* g_hooks = nullptr;
std::atomic<uint64_t> g_hookIds{1};

uint32_t Djb2(const char* name, uint32_t length) {
    uint32_t h = 5381;
    for (uint32_t i = 0; i < length; ++i) h = h * 33 + uint8_t(name[i]);
    return h;
}

}  // namespace

extern "C" {

int dodb_blob_cell_write(void* cellv, const void* data, uint32_t length, dodb_arena* arena) {
    auto* cell = static_cast<dodb_blob_slot*>(cellv);
    if (!cell || (length && !data)) return -1;
    if (length == 0) {
        if (cell->data && arena) dodb_arena_free(arena, cell->data, cell->capacity);
        *cell = dodb_blob_slot{nullptr, 0, 0};
        return 0;
    }
    if (cell->data && length <= cell->capacity) {
        std::memmove(cell->data, data, length);
        cell->length = length;
        return 0;
    }
    auto* block = static_cast<uint8_t*>(dodb_arena_alloc(arena, length, 8));
    if (!block) return -1;
    std::memcpy(block, data, length);
    if (cell->data && arena) dodb_arena_free(arena, cell->data, cell->capacity);
    *cell = dodb_blob_slot{block, length, length};
    return 0;
}

int dodb_function_register(dodb_arena* arena, const char* name, uint32_t length, dodb_function fn) {
    if (!name || !fn) return -1;
    auto* e = static_cast<FunctionEntry*>(dodb_arena_alloc(arena, sizeof(FunctionEntry), 8));
    if (!e) return -1;
    uint32_t h = Djb2(name, length);
    *e = FunctionEntry{h, name, length, fn, g_buckets[h & 0xFF]};
    g_buckets[h & 0xFF] = e;
    return 0;
}

int64_t dodb_function_call(const char* name, uint32_t length, uint64_t a, uint32_t b, uint64_t c, uint64_t d) {
    if (!name) return DODB_E_NO_FUNCTION;
    uint32_t h = Djb2(name, length);
    for (FunctionEntry* e = g_buckets[h & 0xFF]; e; e = e->next)
        if (e->length == length && std::memcmp(e->name, name, length) == 0) return e->fn(a, b, c, d);
    return DODB_E_NO_FUNCTION;
}

void dodb_function_registry_reset(void) {
    for (auto& b : g_buckets) b = nullptr;
}

uint64_t dodb_hook_add(dodb_arena* arena, uint32_t kind, uint64_t first, uint64_t second) {
    auto* e = static_cast<HookEntry*>(dodb_arena_alloc(arena, sizeof(HookEntry), 8));
    if (!e) return 0;
    *e = HookEntry{g_hookIds.fetch_add(1), 0, kind, first, second, g_hooks};
    g_hooks = e;
    return e->id;
}

int64_t dodb_hook_remove(uint64_t id) {
    for (HookEntry** p = &g_hooks; *p; p = &(*p)->next) {
        if ((*p)->id == id) {
            *p = (*p)->next;
            return 0;
        }
    }
    return DODB_E_NO_HOOK;
}

void dodb_hook_reset(void) {
    g_hooks = nullptr;
}

}  // extern "C"
