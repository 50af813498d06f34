#pragma once
// Compressed INT columns (pages of 4,096 rows, one codec each), their decoding and the
// decoded-column pins that let a statement read them without making them raw.
#include <cstdint>

#include "Ecs/DoDB/DoDbCore.h"

extern "C" {

enum dodb_codec : uint32_t {
    DODB_CODEC_NONE = 0, DODB_CODEC_LZ4 = 1, DODB_CODEC_RLE = 2, DODB_CODEC_DELTA = 3,
    DODB_CODEC_DICT = 4, DODB_CODEC_DELTA_PACKED = 5, DODB_CODEC_AUTO = 6,
};

constexpr uint32_t kDoDbMaxPins = 2048;
constexpr uint32_t kDoDbMaxStatementPins = 256;

struct dodb_page_skip {
    const dodb_zone_entry* zone;
    int32_t code;
    int32_t constant;
};
struct dodb_pin_list {
    uint64_t count;
    uint16_t entries[kDoDbMaxStatementPins];
};
struct dodb_pin_result {
    uint64_t decodedBytes;
    uint64_t leftEncoded;  // RLE columns a run aggregate reads encoded
    uint64_t failed;       // columns that could not be decoded: their cells must not be read
};
struct dodb_codec_request {
    const char* name;
    uint32_t nameLength;
    uint32_t codec;
};

int dodb_codec_allowed(uint32_t kind, uint32_t codec);
// Fills out[64] (0xFF = no request) for the columns named; 0, -3, -58, -62.
int64_t dodb_codec_requests(dodb_table* table, const dodb_codec_request* requests, uint32_t count, uint8_t out[64]);
// 0; -62 foreign-key column, encoder failure or block overflow; -1 no memory; -2 DICT
// refused (too many distinct values). A failure leaves the column raw and unchanged.
int64_t dodb_column_compress(dodb_table* table, uint32_t column, uint32_t codec);
int64_t dodb_column_decompress(dodb_column* column, dodb_table* table);
int64_t dodb_column_decode_pages(const dodb_column* column, void* destination, uint64_t capacity,
                                 const dodb_page_skip* skip, int fast);

int64_t dodb_column_compress_lz4(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength);
int64_t dodb_column_compress_rle(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength);
int64_t dodb_column_compress_delta(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength);
int64_t dodb_column_compress_delta_packed(const char* table, uint64_t tableLength, const char* column,
                                          uint64_t columnLength);
int64_t dodb_column_compress_dict(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength);
int64_t dodb_table_compress(const char* table, uint64_t length);
// {codec byte (rest of the first 8 bytes zero), u64 pages, u64 storage bytes, u64 rows}
int64_t dodb_column_compression_info(const char* table, uint64_t tableLength, const char* column,
                                     uint64_t columnLength, void* out32);
int64_t dodb_column_compressed_bytes(const char* table, uint64_t tableLength, const char* column,
                                     uint64_t columnLength);

// Pins decoded copies of the compressed columns in `mask` (of `table`, or of every table)
// for the running statement on this thread; unpin at the statement's end.
dodb_pin_result dodb_pin_columns(int runAggregate, dodb_table* table, uint64_t mask, const dodb_page_skip* skip);
void dodb_unpin_columns(void);
const uint8_t* dodb_rle_pages(const dodb_column* column);
uint64_t dodb_pin_decode_count(void);
uint64_t dodb_pages_skipped_count(void);
uint64_t dodb_statement_pin_count(void);

}  // extern "C"
