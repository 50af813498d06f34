#pragma once
// The statement cache: SELECT texts are normalised into a key in which the literals that
// the parser turns into bindable literal nodes are replaced by a placeholder and
// collected; finished parse trees are kept per key and catalogue version in a 512-entry
// table, so that a statement seen before with other literal values skips tokenizing and
// parsing (the caller copies the cached tree and binds the collected literals into it).
//
// Key rules (what makes reuse sound): two texts share a key only when their token streams
// are the same apart from the values of the placeholder numbers, and every placeholder is
// a number the parser stores as an integer or decimal literal node that literal binding
// reaches, in walk order. Therefore:
//  - integers take the placeholder 0x01, decimals (a point or an exponent) 0x02, so an
//    integer node never receives a double's bits; a leading '-' stays in the key (the
//    node's negative flag is not rebound);
//  - numbers the parser consumes into node fields stay in the key: after LIMIT, after
//    OFFSET, everything after HAVING, both numbers of a bit test «(f & 4) = 4», the
//    sixteen numbers of a MAT4(...) value, everything after the first ';';
//  - literal nodes whose value the key already fixes are collected without a placeholder
//    (TRUE, FALSE, the mask of a bit test, an integer that overflowed 64 bits), so the
//    collected list lines up with the tree's literal nodes one to one;
//  - the raw bytes 0x01 and 0x02 outside strings and quoted names (which the tokenizer
//    skips like white space) become spaces, so a key's placeholder always was a number.
// Numbers are read as the tokenizer reads them (digits, an optional point and digits, an
// optional exponent e[+-]digits); decimals get the tokenizer's own value.
#include <cstdint>

#include "Ecs/DoDB/Sql/DoDbSql.h"

extern "C" {

constexpr uint8_t kDoDbPlaceholderInteger = 0x01;
constexpr uint8_t kDoDbPlaceholderDecimal = 0x02;
constexpr uint32_t kDoDbStmtCacheSlots = 512;
constexpr uint64_t kDoDbStmtKeyMax = 4096;
constexpr uint32_t kDoDbStmtLiteralMax = 64;

// Normalises `text` into `out`. Collected literals go to `literals` (value, and in the
// reserved word 0 for an integer, 1 for a double), at most min(capacity, 64).
// Returns the literal count in bits 0..7 and the normalised length from bit 8 on; -1 when
// the length is 0 or above the output capacity, when more literals would be collected
// than fit, when the text cannot be tokenized (a malformed exponent, a decimal out of
// range), or for a decimal literal longer than 62 bytes (the key is then the text
// itself). Never reads past text[length-1] nor writes past the capacities. Resets the
// tokenizer's string pool (it reads decimals through the tokenizer): call it before
// tokenizing the statement.
int64_t dodb_stmt_normalize(const char* text, uint64_t length, char* out, uint64_t outCapacity,
                            dodb_extracted_literal* literals, uint32_t literalCapacity);
inline int64_t dodb_sql_normalize(const char* text, uint64_t length, char* out, uint64_t outCapacity,
                                  dodb_extracted_literal* literals, uint32_t literalCapacity) {
    return dodb_stmt_normalize(text, length, out, outCapacity, literals, literalCapacity);
}

// Standard reflected CRC-32 (0xEDB88320, initial all ones, final inversion).
uint32_t dodb_crc32(const void* bytes, uint64_t length);

// The cached tree for the key under that catalogue version, or null. A hit compares the
// CRC, the length, the version and the key bytes. Takes no lock.
const SqlNode* dodb_stmt_cache_lookup(const char* key, uint64_t length, uint64_t catalogueVersion);

// Inserts a tree (already copied into dodb_stmt_cache_arena()) under the key. `keyCopy`
// is a copy of the key that lives as long as the cache; null makes the cache copy the key
// into its arena itself. Call with the statement-cache lock held (dodb_stmt_cache_trylock).
// Returns 1 when inserted, 0 when not (disabled, null tree, length outside 1..4096, key
// already present, no memory, every entry recently used).
int dodb_stmt_cache_insert(const char* key, uint64_t length, uint64_t catalogueVersion, const SqlNode* plan,
                           const char* keyCopy, uint32_t literalCount);
inline int dodb_stmt_cache_put(const char* key, uint64_t length, uint64_t catalogueVersion, const SqlNode* plan,
                               uint32_t literalCount) {
    return dodb_stmt_cache_insert(key, length, catalogueVersion, plan, nullptr, literalCount);
}

// Empties every entry, resets the eviction cursor and adopts the current catalogue
// version. Waits for the statement-cache lock: never call it while holding that lock.
void dodb_stmt_cache_clear(void);

struct dodb_stmt_cache_counters {
    uint64_t hits;
    uint64_t misses;
    uint64_t evictions;
    uint64_t insertions;
};
void dodb_stmt_cache_stats(dodb_stmt_cache_counters* out);
// Entries holding a tree (0 before the first insertion).
uint32_t dodb_stmt_cache_entries(void);
// The enabled switch (1 from the start). With 0 lookups find nothing and count nothing,
// insertions do nothing. For tests and debugging.
void dodb_stmt_cache_set_enabled(uint32_t enabled);
uint32_t dodb_stmt_cache_enabled(void);

}  // extern "C"
