#pragma once
// Column codecs over arrays of 32-bit values: LZ4 block format, RLE, DELTA, DELTA_PACKED
// and DICT, their AUTO estimators and the RLE filters that answer comparisons on runs.
// Every coder takes (source, bytes, destination, capacity) and returns the bytes written
// or -1; nothing is ever written past the capacity or read past the source.
#include <cstdint>

#include "Ecs/DoDB/DoDbCore.h"

extern "C" {

int64_t dodb_lz4_compress(const void* src, uint64_t length, void* dst, uint64_t capacity);
int64_t dodb_lz4_decompress(const void* src, uint64_t length, void* dst, uint64_t capacity);
int64_t dodb_lz4_decompress_fast(const void* src, uint64_t length, void* dst, uint64_t capacity);

struct dodb_rle_run {
    int32_t value;
    uint32_t count;
};
static_assert(sizeof(dodb_rle_run) == 8, "runs are 8 bytes");

int64_t dodb_rle_encode(const void* src, uint64_t length, void* dst, uint64_t capacity, int* sorted);
int64_t dodb_rle_decode(const void* src, uint64_t length, void* dst, uint64_t capacity);
int dodb_rle_sum(const dodb_rle_run* runs, uint64_t runCount, int64_t* sum, uint64_t* count);
uint64_t dodb_rle_filter(const dodb_rle_run* runs, uint64_t runCount, uint64_t n, int32_t constant, int op,
                         uint8_t* bitmap);
// Over an RLE-compressed column's pages (its page table), with binary searches when the
// column is SORTED.
uint64_t dodb_rle_paged_filter(const dodb_column* column, const uint8_t* base, uint64_t n, int32_t constant, int op,
                               uint8_t* bitmap);
void dodb_bitmap_set_range(uint8_t* bitmap, uint64_t n, uint64_t first, uint64_t count);

int64_t dodb_delta_encode(const void* src, uint64_t length, void* dst, uint64_t capacity);
int64_t dodb_delta_decode(const void* src, uint64_t length, void* dst, uint64_t capacity);
int64_t dodb_delta_packed_encode(const void* src, uint64_t length, void* dst, uint64_t capacity);
int64_t dodb_delta_packed_decode(const void* src, uint64_t length, void* dst, uint64_t capacity);
int64_t dodb_dict_encode(const void* src, uint64_t length, void* dst, uint64_t capacity);
int64_t dodb_dict_decode(const void* src, uint64_t length, void* dst, uint64_t capacity);

uint32_t dodb_repeat_percent(const uint32_t* values, uint64_t count);
uint32_t dodb_small_delta_percent(const int32_t* values, uint64_t count);

// Page table entry of a compressed column.
struct dodb_page_entry {
    uint64_t offset;
    uint32_t encodedBytes;
    uint32_t rawBytes;  // bits 0-15; bit 31: the page is stored unencoded
};
static_assert(sizeof(dodb_page_entry) == 16, "page table entries are 16 bytes");
constexpr uint32_t kDoDbPageRaw = 0x80000000u;

}  // extern "C"
