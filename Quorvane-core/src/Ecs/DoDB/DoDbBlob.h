#pragma once
// BLOB cell writes, named functions and hook entries.
#include <cstdint>

#include "Ecs/DoDB/DoDbCore.h"

extern "C" {

typedef int64_t (*dodb_function)(uint64_t, uint32_t, uint64_t, uint64_t);

int dodb_blob_cell_write(void* cell, const void* data, uint32_t length, dodb_arena* arena);
int dodb_function_register(dodb_arena* arena, const char* name, uint32_t length, dodb_function fn);
int64_t dodb_function_call(const char* name, uint32_t length, uint64_t a, uint32_t b, uint64_t c, uint64_t d);
void dodb_function_registry_reset(void);
uint64_t dodb_hook_add(dodb_arena* arena, uint32_t kind, uint64_t first, uint64_t second);
int64_t dodb_hook_remove(uint64_t id);
void dodb_hook_reset(void);

}  // extern "C"
