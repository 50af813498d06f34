#pragma once
// The write-ahead log: "DODB" + u32 version 1, then checksummed records (32-byte header,
// payload padded to 4 bytes). Small records (statements, generated rows) are batched in a
// 64 KiB buffer; BLOB writes and row inserts go straight to the file. The file is held
// under an exclusive flock while open: one writer per log. Replay at start runs the
// records again and cuts the file at the first bad one; when valid records follow it, the
// bytes from the bad one on are first kept in a sibling file.
#include <cstdint>

#include "Ecs/DoDB/DoDbCore.h"

extern "C" {

enum : uint8_t {
    DODB_WAL_NOOP = 4,
    DODB_WAL_STATEMENT = 7,
    DODB_WAL_GENERATED = 8,
    DODB_WAL_BLOB = 9,
    DODB_WAL_ROW = 10,
};

constexpr uint64_t kDoDbWalBuffer = 65536;
constexpr uint64_t kDoDbWalRecordLimit = 16777216;
constexpr uint64_t kDoDbWalDescriptorLimit = 8192;

// Runs one statement of a replayed type-7 record (the SQL layer installs it; the log
// raises the suppression depth around the call). Without one, statement records are
// counted and skipped.
typedef int64_t (*dodb_wal_statement_runner)(const char* text, uint64_t length);
// Runs one replayed generated-rows record (table name, length, rows, seed).
typedef int64_t (*dodb_wal_generator)(const char* table, uint32_t length, uint64_t rows, uint64_t seed);
void dodb_wal_set_statement_runner(dodb_wal_statement_runner runner);
void dodb_wal_set_generator(dodb_wal_generator generator);

uint32_t dodb_crc32_update(uint32_t value, const void* bytes, uint64_t count);

int64_t dodb_wal_open(void);
int64_t dodb_wal_append(uint8_t type, uint64_t reserved, uint32_t field16, uint32_t row, const void* payload,
                        uint64_t length);
int64_t dodb_wal_log_statement(const char* text, uint64_t length);
int64_t dodb_wal_log_generated_rows(const char* table, uint32_t length, uint64_t rows, uint64_t seed);
int64_t dodb_wal_blob_prepare(const dodb_table* table, const dodb_column* column, uint64_t row, const void* data,
                              uint32_t length);
int64_t dodb_wal_blob_commit(void);
int64_t dodb_wal_row_prepare(const dodb_table* table, const void* const* cells);
int64_t dodb_wal_row_commit(void);
int64_t dodb_wal_flush(void);
int64_t dodb_wal_sync(void);
// Between BEGIN and COMMIT/ROLLBACK the SQL layer appends statement records without a
// sync each; the closing statement syncs once (0, or -1 when the records could not be
// written or synced). Opening or closing the log ends an open transaction.
void dodb_wal_transaction_begin(void);
int64_t dodb_wal_transaction_end(void);
// The log's end at the last BEGIN, buffered records included (a dodb_wal_retract mark).
uint64_t dodb_wal_transaction_start(void);
bool dodb_wal_in_transaction(void);
// fsync calls made on the log so far.
uint64_t dodb_wal_sync_count(void);
void dodb_wal_close(void);
int64_t dodb_wal_replay(void);

// State the C interface reads and sets.
bool dodb_wal_is_open(void);
void dodb_wal_path_set(const char* path, uint64_t length);
const char* dodb_wal_path(void);
void dodb_wal_set_checkpoint(uint64_t offset);
uint64_t dodb_wal_checkpoint(void);
uint64_t dodb_wal_end_offset(void);
uint64_t dodb_wal_fill(void);
uint64_t dodb_wal_depth(void);
void dodb_wal_set_depth(uint64_t depth);
uint64_t dodb_wal_last_refused(void);

}  // extern "C"

extern "C" {
// Drops a prepared large record that will not be written (its change failed).
void dodb_wal_cancel_pending(void);

// The log's logical end (file end plus buffered bytes), and taking back every record after
// such a mark: a change whose record was written first and that then failed or changed
// nothing leaves no record behind. -1 when the file could not be cut.
uint64_t dodb_wal_mark(void);
int64_t dodb_wal_retract(uint64_t mark);

// After a refused open (-64): the id of the process holding the log's lock (0 unknown).
int64_t dodb_wal_lock_holder(void);
// After replay: the offset of a damaged record that valid records followed (-1 when the
// log was whole or only a torn tail was cut), and the file its bytes on were copied to
// ("" when none).
int64_t dodb_wal_last_damaged_at(void);
const char* dodb_wal_last_damaged_path(void);
}
