#pragma once
// The one table of DoDB status codes. Every entry and statement reports failure with one
// of these; nothing else may invent a code (a test walks this list).
#include <cstdint>

#define DODB_STATUS_LIST(X)                                                                  \
    X(DODB_OK, 0, "ok")                                                                      \
    X(DODB_E_INTERNAL, -1, "an internal step failed")                                        \
    X(DODB_E_NO_TABLE, -2, "no such table")                                                  \
    X(DODB_E_NO_COLUMN, -3, "no such column")                                                \
    X(DODB_E_KIND, -4, "wrong column kind, name taken or kind and flags refused")           \
    X(DODB_E_FAILED, -5, "statement, syntax, tokenizer or file error")                       \
    X(DODB_E_GROUP_FIT, -7, "a grouped result does not fit")                                 \
    X(DODB_E_LOG_BUFFER, -8, "no room could be made in the log buffer")                     \
    X(DODB_E_INVALID, -9, "invalid argument")                                                \
    X(DODB_E_SMALL_BUFFER, -10, "buffer or array too small")                                 \
    X(DODB_E_NO_FUNCTION, -11, "no function registered under the name")                     \
    X(DODB_E_NO_MEMORY, -12, "no memory")                                                    \
    X(DODB_E_NO_HOOK, -13, "no hook with that id")                                           \
    X(DODB_E_TYPE, -19, "value type does not fit the column")                                \
    X(DODB_E_BOUND, -20, "beyond a bound")                                                   \
    X(DODB_E_CHECK_UNSUPPORTED, -21, "unsupported CHECK clause, or no index or encoding")    \
    X(DODB_E_PARAMETER, -22, "invalid parameter or log file of another version")             \
    X(DODB_E_LIKE, -23, "unsupported LIKE pattern")                                          \
    X(DODB_E_DUPLICATE, -24, "a UNIQUE value would be duplicated")                           \
    X(DODB_E_NOT_NULL, -25, "NULL for a NOT NULL column")                                    \
    X(DODB_E_STALE, -26, "stale handle or token")                                            \
    X(DODB_E_NO_ENTITY, -27, "no row carries the entity")                                    \
    X(DODB_E_POLICY, -28, "the table-composition policy refuses")                            \
    X(DODB_E_NO_DATA_DIR, -32, "no data directory")                                            \
    X(DODB_E_BAD_SNAPSHOT, -33, "malformed snapshot")                                        \
    X(DODB_E_NOT_OPEN, -34, "the store is not open")                                               \
    X(DODB_E_BITMAP_FULL, -35, "a bitmap index already holds 1,024 values")                  \
    X(DODB_E_TOKENS, -36, "more than 4,095 tokens")                                          \
    X(DODB_E_CATALOG_FULL, -37, "the catalogue is full")                                     \
    X(DODB_E_COMPRESSED, -38, "the column is stored compressed")                             \
    X(DODB_E_OUTPUT_COLUMNS, -39, "more than 64 output columns")                             \
    X(DODB_E_DIRTY_COLUMN, -40, "a DIRTY column asked for without its dirty bitmap")         \
    X(DODB_E_PARAM_COUNT, -41, "parameter markers and parameters differ in number")          \
    X(DODB_E_PARAM_KIND, -42, "a parameter that cannot be bound")                            \
    X(DODB_E_PARAM_LIMIT, -43, "more than 64 parameters")                                    \
    X(DODB_E_PARAM_STATEMENT, -44, "parameters for a statement other than SELECT")          \
    X(DODB_E_TYPE_KEYWORD, -45, "unknown column type keyword")                               \
    X(DODB_E_AGGREGATE_MIX, -46, "aggregates mixed with plain columns without GROUP BY")     \
    X(DODB_E_WHERE, -47, "unsupported WHERE condition")                                      \
    X(DODB_E_NULL_INDEXED, -48, "NULL set into an indexed column")                           \
    X(DODB_E_LOG_LIMIT, -49, "a log record would exceed its limit")                          \
    X(DODB_E_OVERFLOW, -50, "integer overflow or non-finite result")                         \
    X(DODB_E_DIVISION, -51, "division by zero")                                              \
    X(DODB_E_EXPRESSION, -52, "expression or SET list not supported")                        \
    X(DODB_E_OFFSET, -53, "OFFSET with JOIN, GROUP BY or an aggregate")                      \
    X(DODB_E_ORDER_BY, -54, "ORDER BY form not supported")                                   \
    X(DODB_E_IDENTITY_SET, -55, "UPDATE assigns the IDENTITY column")                        \
    X(DODB_E_DEFAULT, -56, "DEFAULT not accepted for the column")                            \
    X(DODB_E_ENCODING, -58, "unknown or unsuitable encoding")                                \
    X(DODB_E_FK_RESTRICT, -59, "foreign-key restriction")                                    \
    X(DODB_E_FK_REFERENCE, -60, "foreign key names a missing parent")                        \
    X(DODB_E_FK_ACTION, -61, "foreign-key action or encoding not supported")                 \
    X(DODB_E_FK_UNAVAILABLE, -62, "a column a foreign key needs is unavailable")             \
    X(DODB_E_EXPLAIN, -63, "EXPLAIN of a statement other than SELECT")                       \
    X(DODB_E_LOG_IN_USE, -64, "the log file is in use by another process")                   \
    X(DODB_E_LOG_WRITE, -65, "the log record could not be written; nothing was changed")

extern "C" {

enum dodb_status : int32_t {
#define DODB_STATUS_ENUM(name, value, text) name = value,
    DODB_STATUS_LIST(DODB_STATUS_ENUM)
#undef DODB_STATUS_ENUM
};

// Short English text of a code, or null for a value that is not a status code.
const char* dodb_status_text(int64_t code);
// The code's name in this table ("DODB_E_FAILED"), or null.
const char* dodb_status_name(int64_t code);
// Number of codes in the table (0 included) and the i-th of them, for exhaustive checks.
uint32_t dodb_status_count(void);
int32_t dodb_status_at(uint32_t index);

}  // extern "C"
