#pragma once
// Column kernels: compare-with-constant filters into selection bitmaps, mask filters,
// whole-column aggregates, bitmap walks, grouping and row sorting. Each family has a
// portable form; vector forms run only where the processor (dodb_cpu_level) offers them.
#include <cstdint>

#include "Ecs/DoDB/DoDbCore.h"

extern "C" {

// Comparison codes: 0 =, 1 <> (also every code other than 0 and 2-5), 2 <, 3 <=, 4 >, 5 >=.
// Compare kernels by column kind (0-9 and 13; other kinds compare nothing and return 0).
// The bitmap needs ceil(n / 8) + 3 bytes; bits of rows n and later keep their values.
uint32_t dodb_cmp_kernel_scalar(uint32_t kind, const void* values, uint64_t n, uint64_t constant, int code,
                                uint8_t* bitmap);
uint32_t dodb_cmp_kernel_avx2(uint32_t kind, const void* values, uint64_t n, uint64_t constant, int code,
                              uint8_t* bitmap);
uint32_t dodb_cmp_kernel_avx512(uint32_t kind, const void* values, uint64_t n, uint64_t constant, int code,
                                uint8_t* bitmap);
// The widest member the processor supports.
uint32_t dodb_cmp_kernel(uint32_t kind, const void* values, uint64_t n, uint64_t constant, int code, uint8_t* bitmap);
// Page-skipping form for kinds 2, 4, 5 and 7, consulting one zone entry per 4,096 rows.
uint32_t dodb_cmp_zoned(uint32_t kind, const void* values, uint64_t n, uint64_t constant, int code, uint8_t* bitmap,
                        const dodb_zone_entry* zoneMap);

uint32_t dodb_mask_filter_eq_avx2(const uint64_t* values, uint64_t n, uint64_t value, uint8_t* bitmap, uint64_t mask);
uint32_t dodb_mask_filter_ne_avx2(const uint64_t* values, uint64_t n, uint64_t value, uint8_t* bitmap, uint64_t mask);
uint32_t dodb_mask_filter_eq_avx512(const uint64_t* values, uint64_t n, uint64_t value, uint8_t* bitmap,
                                    uint64_t mask);
uint32_t dodb_mask_filter_ne_avx512(const uint64_t* values, uint64_t n, uint64_t value, uint8_t* bitmap,
                                    uint64_t mask);
uint64_t dodb_bitmap_popcount(const uint8_t* bitmap, uint64_t n);

// ---------------------------------------------------------------------------------------
// Aggregates (AVX2 forms run scalar code without AVX2; AVX-512 forms fall back to them)

int64_t dodb_sum_i8(const int8_t* v, uint64_t n);
int64_t dodb_sum_u8(const uint8_t* v, uint64_t n);
int64_t dodb_sum_i16(const int16_t* v, uint64_t n);
int64_t dodb_sum_u16(const uint16_t* v, uint64_t n);
int64_t dodb_sum_i32(const int32_t* v, uint64_t n);
int64_t dodb_sum_u32(const uint32_t* v, uint64_t n);
int64_t dodb_sum_i64(const int64_t* v, uint64_t n);
int32_t dodb_min_i32(const int32_t* v, uint64_t n);
int32_t dodb_max_i32(const int32_t* v, uint64_t n);
int64_t dodb_sum_i8_avx512(const int8_t* v, uint64_t n);
int64_t dodb_sum_u8_avx512(const uint8_t* v, uint64_t n);
int64_t dodb_sum_i16_avx512(const int16_t* v, uint64_t n);
int64_t dodb_sum_u16_avx512(const uint16_t* v, uint64_t n);
int64_t dodb_sum_i32_avx512(const int32_t* v, uint64_t n);
int64_t dodb_sum_u32_avx512(const uint32_t* v, uint64_t n);
int64_t dodb_sum_i64_avx512(const int64_t* v, uint64_t n);
int32_t dodb_min_i32_avx512(const int32_t* v, uint64_t n);
int32_t dodb_max_i32_avx512(const int32_t* v, uint64_t n);

uint64_t dodb_bitmap_count(const uint8_t* bitmap, uint64_t n);
uint64_t dodb_bitmap_to_rows(const uint8_t* bitmap, uint64_t n, uint32_t* rows);
uint64_t dodb_gather_u32(const uint32_t* values, const uint32_t* rows, uint64_t count, uint32_t* out);
struct dodb_minmax32 {
    int32_t min;
    int32_t max;
};
dodb_minmax32 dodb_minmax_i32(const int32_t* values, uint64_t count);

struct dodb_dense_group {
    int64_t sum, count, min, max;
};
static_assert(sizeof(dodb_dense_group) == 32, "dense group entries are 32 bytes");
struct dodb_hashed_group {
    uint32_t key;
    uint32_t used;
    int64_t sum, count, min, max;
};
static_assert(sizeof(dodb_hashed_group) == 40, "hashed group entries are 40 bytes");

void dodb_group_dense(const int32_t* keys, const int32_t* values, uint64_t count, int32_t base,
                      dodb_dense_group* groups);
// Number of groups created; -7 (and the rows so far grouped) when a new key finds the
// table full, so a caller that sized it too small learns of it instead of looping.
int64_t dodb_group_hashed(const int32_t* keys, const int32_t* values, uint64_t count, dodb_hashed_group* table,
                          uint32_t mask);

// Radix sorts of a row list by a key indexed by row; stable; 0. Without memory for the
// scratch list the rows are sorted by a slower in-place stable sort: never left unsorted.
int64_t dodb_sort_rows_i32(const int32_t* keys, uint32_t* rows, uint64_t count, int descending);
int64_t dodb_sort_rows_i64(const int64_t* keys, uint32_t* rows, uint64_t count, int descending);
void dodb_top_rows_i32(const int32_t* keys, uint32_t* rows, uint64_t count, int descending, uint64_t k);
void dodb_top_rows_i64(const int64_t* keys, uint32_t* rows, uint64_t count, int descending, uint64_t k);
// Test switch: makes the next scratch allocations of the sorts fail (count of failures).
void dodb_sort_fail_allocations(uint32_t count);

}  // extern "C"
