// Write-ahead log file, records and replay. See DoDbWal.h for the format. Replay trusts
// nothing in the file: every record is read whole and its checksum checked before any of
// it is acted on; the first record that fails (short, oversized, bad checksum, unknown
// type) ends replay and the file is cut there, so it always ends with the last good one.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbBlob.h"
#include "Ecs/DoDB/DoDbRows.h"
#include "Ecs/DoDB/DoDbWal.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"
#include "Host/Log.h"

namespace {

struct PendingValue {
    const uint8_t* bytes;
    uint32_t length;
};

struct Wal {
    int64_t fd = 0;  // 0 before the first open, -1 after close
    uint8_t buffer[kDoDbWalBuffer];
    uint64_t fill = 0;
    uint64_t end = 0;
    uint64_t size = 0;        // the file's length: end plus zeros laid ahead of it
    bool growFailed = false;  // the disk refused zeros ahead: plain appends from now on
    uint64_t checkpoint = 8;
    char path[256] = {};
    bool pathSet = false;
    uint64_t depth = 0;
    uint64_t lastRefused = 0;
    bool transaction = false;  // between BEGIN and COMMIT/ROLLBACK: statements wait for one sync
    uint64_t transactionStart = 0;  // the log's end (buffer included) at BEGIN
    uint64_t syncs = 0;        // fsync calls made, for tests that count them
    int64_t lockHolder = 0;    // the process holding the log when the last open was refused
    int64_t damagedAt = -1;    // the bad record's offset when the last replay kept bytes aside
    std::string damagedPath;
    // pending large record (one at a time: a BLOB write or a row insert)
    bool pending = false;
    uint8_t pendingType = 0;
    uint32_t pendingRow = 0xFFFFFFFFu;
    std::vector<uint8_t> descriptor;  // type 9: names, row, length; type 10: u32 D + descriptor
    std::vector<PendingValue> values;
    uint64_t valueBytes = 0;
    uint32_t padding = 0;
    uint64_t total = 0;
};

Wal& W() {
    static Wal* w = new Wal();
    return *w;
}

dodb_wal_statement_runner g_runner = nullptr;
// Replayed generated-rows records draw their rows again.
dodb_wal_generator g_generator = dodb_generate_rows_replay_hook;

// CRC-32 (reflected 0xEDB88320) eight bytes a step: table k advances a byte through k
// more zero bytes, so eight look-ups fold a whole word. Built at compile time, so no
// thread can read a table half made.
struct CrcTables {
    uint32_t t[8][256];
};

constexpr CrcTables MakeCrcTables() {
    CrcTables x{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        x.t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k) x.t[k][i] = (x.t[k - 1][i] >> 8) ^ x.t[0][x.t[k - 1][i] & 0xFF];
    return x;
}

constexpr CrcTables kCrc = MakeCrcTables();

void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void Put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
uint32_t Get32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
uint64_t Get64(const uint8_t* p) { uint64_t v; std::memcpy(&v, p, 8); return v; }

void WalHeader(uint8_t* h, uint32_t length, uint8_t type, uint32_t row) {
    std::memset(h, 0, 32);
    Put32(h, length);
    h[4] = type;
    Put64(h + 8, 0);
    Put32(h + 16, 0xFFFFFFFFu);
    Put32(h + 20, row);
}

bool Open() {
    return W().fd > 0;
}

const char* PathOf() {
    return W().pathSet ? W().path : "dodb.wal";
}

uint64_t WalNameLength(const char* name) {
    return strnlen(name, 64);
}

int64_t WriteAll(const void* p, uint64_t n) {
    if (n == 0) return 0;
    int64_t w = dodb_sys_write(W().fd, p, n);
    return w == int64_t(n) ? 0 : -1;
}

// After a short or failed write: drop what part of it reached the file, so the file still
// ends with the last whole record.
void CutBackToEnd() {
    Wal& w = W();
    if (Open() && dodb_sys_ftruncate(w.fd, w.end) == 0) w.size = w.end;
}

// Zeros are laid ahead of the log's end a step at a time, so that a synced append writes
// into blocks the file already has: the sync then carries the data alone, not a new file
// length and block map each time (an append that grows the file costs the file system a
// journal commit per sync).
constexpr uint64_t kLogGrowStep = uint64_t(1) << 20;
const uint8_t kLogZeros[1 << 16] = {};

void GrowAhead(uint64_t need) {
    Wal& w = W();
    const uint64_t target = (need / kLogGrowStep + 1) * kLogGrowStep;
    for (uint64_t at = w.size; at < target;) {
        const uint64_t piece = target - at < sizeof kLogZeros ? target - at : sizeof kLogZeros;
        if (dodb_sys_pwrite(w.fd, kLogZeros, piece, at) != int64_t(piece)) {
            // a full disk or a file-size limit: the zeros go again and appends grow the file
            dodb_sys_ftruncate(w.fd, w.size);
            w.growFailed = true;
            return;
        }
        at += piece;
    }
    w.size = target;
}

bool AllZero(int64_t fd, uint64_t from, uint64_t to) {
    uint8_t block[1 << 16];
    while (from < to) {
        const uint64_t piece = to - from < sizeof block ? to - from : sizeof block;
        if (dodb_sys_pread(fd, block, piece, from) != int64_t(piece)) return false;
        for (uint64_t i = 0; i < piece; ++i)
            if (block[i]) return false;
        from += piece;
    }
    return true;
}

// A log left by a process that ended without closing it may end in the zeros laid ahead:
// the records are walked by their lengths to where the zeros start, and the zeros are cut
// off, so the file ends with its last record again. A last record that fails its checksum
// was torn by the end of the process (the zeros fill out its missing bytes) and goes too,
// as a short one would. Anything else after the walk is left to replay, which judges it.
uint64_t TrimZeroTail(int64_t fd, uint64_t size) {
    uint8_t h[32];
    if (size < 8 + 32 || dodb_sys_pread(fd, h, 32, size - 32) != 32) return size;
    for (uint8_t b : h)
        if (b) return size;
    uint64_t pos = 8, last = 0;
    while (pos + 32 <= size && dodb_sys_pread(fd, h, 32, pos) == 32) {
        const uint32_t len = Get32(h);
        if (len < 32 || (len & 3) || len > kDoDbWalRecordLimit || len > size - pos) break;
        last = pos;
        pos += len;
    }
    if (pos == size || !AllZero(fd, pos, size)) return size;
    uint64_t cut = pos;
    if (last) {
        std::vector<uint8_t> rec(pos - last);
        if (dodb_sys_pread(fd, rec.data(), rec.size(), last) != int64_t(rec.size())) return size;
        uint32_t crc = dodb_crc32_update(0, rec.data() + 4, 20);
        crc = dodb_crc32_update(crc, rec.data() + 32, rec.size() - 32);
        if (crc != Get32(rec.data() + 24)) cut = last;
    }
    if (dodb_sys_ftruncate(fd, cut) != 0) return size;
    return cut;
}

}  // namespace

extern "C" {

void dodb_wal_set_statement_runner(dodb_wal_statement_runner r) { g_runner = r; }
void dodb_wal_set_generator(dodb_wal_generator g) { g_generator = g; }

uint32_t dodb_crc32_update(uint32_t c, const void* bytes, uint64_t n) {
    auto* p = static_cast<const uint8_t*>(bytes);
    const auto& t = kCrc.t;
    for (; n >= 8; n -= 8, p += 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= c;
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; n; --n, ++p) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    return c;
}

bool dodb_wal_is_open(void) { return Open(); }

void dodb_wal_path_set(const char* path, uint64_t length) {
    Wal& w = W();
    std::memset(w.path, 0, sizeof(w.path));
    if (!path) {
        w.pathSet = false;
        return;
    }
    if (length > 255) length = 255;
    std::memcpy(w.path, path, length);
    w.pathSet = length > 0;
}

const char* dodb_wal_path(void) { return PathOf(); }
void dodb_wal_set_checkpoint(uint64_t o) { W().checkpoint = o; }
uint64_t dodb_wal_checkpoint(void) { return W().checkpoint; }
uint64_t dodb_wal_end_offset(void) { return W().end; }
uint64_t dodb_wal_fill(void) { return W().fill; }
uint64_t dodb_wal_depth(void) { return W().depth; }
void dodb_wal_set_depth(uint64_t d) { W().depth = d; }
uint64_t dodb_wal_last_refused(void) { return W().lastRefused; }

int64_t dodb_wal_open(void) {
    Wal& w = W();
    w.transaction = false;  // a transaction left open by an earlier log ends with it
    int64_t fd = dodb_sys_open(PathOf(), DODB_O_RDWR | DODB_O_CREAT, 0644);
    if (fd < 0) return -1;
    // opening the file this process already has open: the old descriptor's lock would
    // refuse the new one
    if (Open() && dodb_sys_same_file(w.fd, fd) == 1) {
        dodb_wal_close();
    }
    // one writer per log: a second process appending at its own idea of the end would
    // overwrite the first one's records
    int64_t holder = 0;
    const int64_t lock = dodb_sys_lock_exclusive(fd, &holder);
    if (lock != 0) {
        dodb_sys_close(fd);
        w.lockHolder = holder;
        if (lock != -11) return -1;
        Oskeldar::Quorvane::LogError(std::string("[DoDB] the log ") + PathOf() + " is in use by process " +
                                     std::to_string(holder) + "; it was not opened");
        return DODB_E_LOG_IN_USE;
    }
    w.lockHolder = 0;
    static const uint8_t kHeader[8] = {'D', 'O', 'D', 'B', 1, 0, 0, 0};
    int64_t size = dodb_sys_lseek(fd, 0, 2);
    auto fresh = [&]() -> int64_t {
        if (dodb_sys_ftruncate(fd, 0) != 0 || dodb_sys_lseek(fd, 0, 0) != 0 || dodb_sys_write(fd, kHeader, 8) != 8)
            return -1;
        return 0;
    };
    if (size < 0) {
        dodb_sys_close(fd);
        return -1;
    }
    uint64_t end = 8;
    if (size < 8) {
        // empty, or a header cut short while it was first written
        if (fresh() != 0) {
            dodb_sys_close(fd);
            return -1;
        }
    } else {
        uint8_t head[8];
        if (dodb_sys_lseek(fd, 0, 0) != 0 || dodb_sys_read(fd, head, 8) != 8) {
            dodb_sys_close(fd);
            return -1;
        }
        if (std::memcmp(head, "DODB", 4) != 0 || head[4] != 1) {
            // someone else's file, or a log of another version: refuse it, touch nothing,
            // and keep no log open so no record lands in it
            dodb_sys_close(fd);
            return DODB_E_PARAMETER;
        }
        end = TrimZeroTail(fd, uint64_t(size));
    }
    if (Open()) dodb_sys_close(w.fd);
    w.fd = fd;
    w.fill = 0;
    w.end = end;
    w.size = end;
    w.growFailed = false;
    return 0;
}

int64_t dodb_wal_append(uint8_t type, uint64_t reserved, uint32_t f16, uint32_t row, const void* payload,
                        uint64_t length) {
    Wal& w = W();
    uint64_t rec = 32 + ((length + 3) & ~uint64_t(3));
    if (rec > kDoDbWalBuffer) return DODB_E_INVALID;
    if (length && !payload) return DODB_E_INVALID;
    if (w.fill + rec > kDoDbWalBuffer && dodb_wal_flush() != 0) return DODB_E_LOG_BUFFER;
    uint8_t* h = w.buffer + w.fill;
    std::memset(h, 0, rec);
    Put32(h, uint32_t(rec));
    h[4] = type;
    Put64(h + 8, reserved);
    Put32(h + 16, f16);
    Put32(h + 20, row);
    if (length) std::memcpy(h + 32, payload, length);
    uint32_t crc = dodb_crc32_update(0, h + 4, 20);
    crc = dodb_crc32_update(crc, h + 32, rec - 32);
    Put32(h + 24, crc);
    w.fill += rec;
    return 0;
}

int64_t dodb_wal_log_statement(const char* text, uint64_t length) {
    return dodb_wal_append(DODB_WAL_STATEMENT, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, text, length);
}

int64_t dodb_wal_log_generated_rows(const char* table, uint32_t length, uint64_t rows, uint64_t seed) {
    if (!table || length == 0 || length > 64) return DODB_E_INVALID;
    uint8_t p[4 + 64 + 16];
    Put32(p, length);
    std::memcpy(p + 4, table, length);
    Put64(p + 4 + length, rows);
    Put64(p + 12 + length, seed);
    return dodb_wal_append(DODB_WAL_GENERATED, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, p, 20 + length);
}

int64_t dodb_wal_flush(void) {
    Wal& w = W();
    if (w.fill == 0) return 0;
    if (!Open()) return -1;
    // inside a transaction the records go out a buffer at a time and are synced once, so
    // growing the file as they go costs nothing per record
    if (!w.transaction && !w.growFailed && w.end + w.fill > w.size) GrowAhead(w.end + w.fill);
    int64_t n = dodb_sys_pwrite(w.fd, w.buffer, w.fill, w.end);
    if (n != int64_t(w.fill)) {
        CutBackToEnd();
        return -1;
    }
    w.end += w.fill;
    if (w.end > w.size) w.size = w.end;
    w.fill = 0;
    return 0;
}

int64_t dodb_wal_sync(void) {
    if (dodb_wal_flush() != 0) return -1;
    if (!Open()) return -1;
    W().syncs += 1;
    if (dodb_sys_fdatasync(W().fd) != 0) return -1;
    return 0;
}

void dodb_wal_transaction_begin(void) {
    W().transaction = true;
    W().transactionStart = dodb_wal_mark();
}

uint64_t dodb_wal_transaction_start(void) { return W().transactionStart; }

int64_t dodb_wal_transaction_end(void) {
    Wal& w = W();
    const bool was = w.transaction;
    w.transaction = false;
    if (!was || !Open()) return 0;
    return dodb_wal_sync();
}

bool dodb_wal_in_transaction(void) { return W().transaction; }
uint64_t dodb_wal_sync_count(void) { return W().syncs; }

void dodb_wal_close(void) {
    Wal& w = W();
    w.transaction = false;
    if (!Open()) return;
    dodb_wal_sync();
    if (w.size > w.end && dodb_sys_ftruncate(w.fd, w.end) == 0) w.size = w.end;
    dodb_sys_close(w.fd);
    w.fd = -1;
}

int64_t dodb_wal_blob_prepare(const dodb_table* t, const dodb_column* c, uint64_t row, const void* data,
                              uint32_t length) {
    Wal& w = W();
    w.pending = false;
    if (!Open()) return 0;
    if (!t || !c || (length && !data)) return DODB_E_INVALID;
    uint64_t tn = WalNameLength(t->name), cn = WalNameLength(c->name);
    w.descriptor.assign(4 + tn + 4 + cn + 8 + 4, 0);
    uint8_t* p = w.descriptor.data();
    Put32(p, uint32_t(tn));
    std::memcpy(p + 4, t->name, tn);
    Put32(p + 4 + tn, uint32_t(cn));
    std::memcpy(p + 8 + tn, c->name, cn);
    Put64(p + 8 + tn + cn, row);
    Put32(p + 16 + tn + cn, length);
    w.values.clear();
    w.values.push_back({static_cast<const uint8_t*>(data), length});
    w.valueBytes = length;
    uint64_t payload = w.descriptor.size() + length;
    w.padding = uint32_t((4 - payload % 4) % 4);
    w.total = 32 + payload + w.padding;
    if (w.total > kDoDbWalRecordLimit) {
        w.lastRefused = w.total;
        return DODB_E_LOG_LIMIT;
    }
    w.pendingType = DODB_WAL_BLOB;
    w.pendingRow = uint32_t(row);
    w.pending = true;
    return 0;
}

int64_t dodb_wal_row_prepare(const dodb_table* t, const void* const* cells) {
    Wal& w = W();
    w.pending = false;
    if (!Open()) return 0;
    if (!t || !cells) return DODB_E_INVALID;
    uint64_t tn = WalNameLength(t->name);
    std::vector<uint8_t>& d = w.descriptor;
    d.assign(4, 0);  // room for D
    auto put32 = [&](uint32_t v) {
        uint8_t b[4];
        Put32(b, v);
        d.insert(d.end(), b, b + 4);
    };
    put32(uint32_t(tn));
    d.insert(d.end(), t->name, t->name + tn);
    put32(t->columnCount);
    std::vector<PendingValue> texts, blobs;
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        const dodb_column& c = t->columns[i];
        const void* cell = cells[i];
        if (!cell || c.kind == DODB_ZEROSIZE) {
            d.push_back(0);
        } else if (c.kind == DODB_VARCHAR) {
            uint32_t len = 0;
            const uint8_t* text = dodb_text_cell_bytes(cell, &len);
            d.push_back(2);
            put32(len);
            texts.push_back({text, len});
        } else if (c.kind == DODB_BLOB) {
            const auto* b = static_cast<const dodb_blob_slot*>(cell);
            d.push_back(3);
            put32(b->length);
            blobs.push_back({b->data, b->length});
        } else {
            d.push_back(1);
            uint32_t width = c.width == 0 ? 1 : c.width;
            auto* v = static_cast<const uint8_t*>(cell);
            d.insert(d.end(), v, v + width);
        }
    }
    uint64_t D = d.size() - 4;
    if (D > kDoDbWalDescriptorLimit) {
        w.lastRefused = D + 36;
        return DODB_E_LOG_LIMIT;
    }
    Put32(d.data(), uint32_t(D));
    w.values = texts;
    w.values.insert(w.values.end(), blobs.begin(), blobs.end());
    w.valueBytes = 0;
    for (const auto& v : w.values) w.valueBytes += v.length;
    uint64_t payload = d.size() + w.valueBytes;
    w.padding = uint32_t((4 - payload % 4) % 4);
    w.total = 32 + payload + w.padding;
    if (w.total > kDoDbWalRecordLimit) {
        w.lastRefused = w.total;
        return DODB_E_LOG_LIMIT;
    }
    w.pendingType = DODB_WAL_ROW;
    w.pendingRow = 0xFFFFFFFFu;
    w.pending = true;
    return 0;
}

namespace {
int64_t CommitPending() {
    Wal& w = W();
    if (!w.pending) return 0;
    w.pending = false;
    uint8_t h[32];
    WalHeader(h, uint32_t(w.total), w.pendingType, w.pendingRow);
    static const uint8_t zeros[4] = {0, 0, 0, 0};
    uint32_t crc = dodb_crc32_update(0, h + 4, 20);
    crc = dodb_crc32_update(crc, w.descriptor.data(), w.descriptor.size());
    for (const auto& v : w.values) crc = dodb_crc32_update(crc, v.bytes, v.length);
    crc = dodb_crc32_update(crc, zeros, w.padding);
    Put32(h + 24, crc);
    if (dodb_wal_flush() != 0) return -1;
    if (dodb_sys_lseek(w.fd, int64_t(w.end), 0) != int64_t(w.end)) return -1;
    bool ok = WriteAll(h, 32) == 0 && WriteAll(w.descriptor.data(), w.descriptor.size()) == 0;
    for (size_t i = 0; ok && i < w.values.size(); ++i) ok = WriteAll(w.values[i].bytes, w.values[i].length) == 0;
    if (ok) ok = WriteAll(zeros, w.padding) == 0;
    if (!ok) {
        CutBackToEnd();
        return -1;
    }
    w.end += w.total;
    if (w.end > w.size) w.size = w.end;
    return 0;
}
}  // namespace

int64_t dodb_wal_blob_commit(void) { return CommitPending(); }
int64_t dodb_wal_row_commit(void) { return CommitPending(); }

namespace {

enum class Outcome { kDone, kSkipped, kBad };

Outcome ReplayBlob(const uint8_t* p, uint64_t n) {
    if (n < 4) return Outcome::kBad;
    uint32_t tn = Get32(p);
    if (tn < 1 || tn > 64 || 4 + uint64_t(tn) + 4 > n) return Outcome::kBad;
    const char* tname = reinterpret_cast<const char*>(p + 4);
    uint32_t cn = Get32(p + 4 + tn);
    if (cn < 1 || cn > 64 || 8 + uint64_t(tn) + cn + 12 > n) return Outcome::kBad;
    const char* cname = reinterpret_cast<const char*>(p + 8 + tn);
    uint64_t row = Get64(p + 8 + tn + cn);
    uint32_t d = Get32(p + 16 + tn + cn);
    uint64_t fixed = 20 + uint64_t(tn) + cn;
    if (fixed + d > n || n - (fixed + d) > 3) return Outcome::kBad;
    dodb_table* t = dodb_find_table(tname, tn > 63 ? 63 : tn);
    if (!t || tn > 63) return Outcome::kSkipped;
    int64_t ci = dodb_find_column(t, cname, cn > 63 ? 63 : cn);
    if (ci < 0 || cn > 63 || t->columns[ci].kind != DODB_BLOB || row >= t->rows) return Outcome::kSkipped;
    dodb_column& c = t->columns[ci];
    if (dodb_blob_cell_write(c.data + row * 16, p + fixed, d, dodb_cell_arena()) != 0) return Outcome::kSkipped;
    dodb_bit_set(c.validity, row);
    return Outcome::kDone;
}

Outcome ReplayRow(const uint8_t* p, uint64_t n) {
    if (n < 4) return Outcome::kBad;
    uint32_t D = Get32(p);
    if (D < 8 || D > kDoDbWalDescriptorLimit || 4 + uint64_t(D) > n) return Outcome::kBad;
    const uint8_t* d = p + 4;
    const uint8_t* dEnd = d + D;
    // value bytes follow the descriptor: texts in column order, then BLOBs
    uint32_t tn = Get32(d);
    if (tn == 0 || tn > 64 || 4 + uint64_t(tn) + 4 > D) return Outcome::kSkipped;
    dodb_table* t = tn <= 63 ? dodb_find_table(reinterpret_cast<const char*>(d + 4), tn) : nullptr;
    if (!t) return Outcome::kSkipped;
    uint32_t count = Get32(d + 4 + tn);
    if (count != t->columnCount || count > kDoDbMaxColumns) return Outcome::kSkipped;
    const uint8_t* q = d + 8 + tn;
    uint8_t tags[kDoDbMaxColumns] = {};
    const uint8_t* fixed[kDoDbMaxColumns] = {};
    uint32_t lengths[kDoDbMaxColumns] = {};
    uint64_t valueBytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (q >= dEnd) return Outcome::kSkipped;
        uint8_t tag = *q++;
        tags[i] = tag;
        const dodb_column& c = t->columns[i];
        if (tag == 0) continue;
        if (tag == 1) {
            // fixed bytes never stand for a text or BLOB cell: those hold pointers
            if (c.kind == DODB_VARCHAR || c.kind == DODB_BLOB || c.kind == DODB_ZEROSIZE) return Outcome::kSkipped;
            uint32_t width = c.kind == DODB_BOOL ? 1 : c.width;
            if (uint64_t(dEnd - q) < width || width == 0) return Outcome::kSkipped;
            fixed[i] = q;
            q += width;
        } else if (tag == 2 || tag == 3) {
            if (dEnd - q < 4) return Outcome::kSkipped;
            lengths[i] = Get32(q);
            q += 4;
            if ((tag == 2 && c.kind != DODB_VARCHAR) || (tag == 3 && c.kind != DODB_BLOB)) return Outcome::kSkipped;
            if (tag == 2 && lengths[i] > 0xFFFFu) return Outcome::kSkipped;
            valueBytes += lengths[i];
        } else {
            return Outcome::kSkipped;
        }
    }
    uint64_t need = 4 + uint64_t(D) + valueBytes;
    if (need > n || n - need > 3) return Outcome::kBad;
    const uint8_t* v = p + 4 + D;
    dodb_text_cell texts[kDoDbMaxColumns];
    dodb_blob_slot blobs[kDoDbMaxColumns];
    const void* cells[kDoDbMaxColumns] = {};
    bool ownsBlock[kDoDbMaxColumns] = {};
    auto release = [&]() {
        for (uint32_t i = 0; i < count; ++i)
            if (ownsBlock[i]) dodb_text_cell_release(&texts[i], dodb_cell_arena());
    };
    for (uint32_t i = 0; i < count; ++i) {
        if (tags[i] == 1) cells[i] = fixed[i];
        if (tags[i] != 2) continue;
        if (dodb_text_cell_set(&texts[i], v, lengths[i], dodb_cell_arena()) != 0) {
            release();
            return Outcome::kSkipped;
        }
        ownsBlock[i] = lengths[i] > kDoDbTextInline;
        cells[i] = &texts[i];
        v += lengths[i];
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (tags[i] == 3) {
            blobs[i] = dodb_blob_slot{const_cast<uint8_t*>(v), lengths[i], lengths[i]};
            cells[i] = &blobs[i];
            v += lengths[i];
        } else if (tags[i] == 0 && t->columns[i].kind == DODB_BLOB) {
            blobs[i] = dodb_blob_slot{nullptr, 0, 0};
            cells[i] = &blobs[i];
        }
    }
    int32_t slots[kDoDbMaxColumns];
    dodb_widen_narrow_cells(t, cells, slots);
    if (dodb_row_insert(t, cells, dodb_cell_arena()) < 0) {
        release();
        return Outcome::kSkipped;
    }
    return Outcome::kDone;
}

bool KnownType(uint8_t type) {
    return type == DODB_WAL_NOOP || type == DODB_WAL_STATEMENT || type == DODB_WAL_GENERATED ||
           type == DODB_WAL_BLOB || type == DODB_WAL_ROW;
}

// A whole record that passes every check replay makes before acting on it.
bool RecordPassesAt(const uint8_t* p, uint64_t left) {
    if (left < 32) return false;
    const uint32_t len = Get32(p);
    const uint8_t type = p[4];
    if (len < 32 || len > kDoDbWalRecordLimit || (len & 3) || len > left || !KnownType(type)) return false;
    if (len - 32 > kDoDbWalBuffer && type != DODB_WAL_BLOB && type != DODB_WAL_ROW) return false;
    uint32_t crc = dodb_crc32_update(0, p + 4, 20);
    crc = dodb_crc32_update(crc, p + 32, len - 32);
    return crc == Get32(p + 24);
}

// A bad record with good ones after it is damage, not a torn tail: the bytes from the bad
// record on are copied to "PATH.damaged-<unix time>" before the log is cut, so nothing
// acknowledged is lost for good. 1 when copied, 0 for a torn tail, -1 when the copy failed.
int64_t KeepDamagedTail(uint64_t bad) {
    Wal& w = W();
    const uint64_t size = w.end - bad;
    std::vector<uint8_t> tail(size);
    if (dodb_sys_lseek(w.fd, int64_t(bad), 0) != int64_t(bad) ||
        dodb_sys_read(w.fd, tail.data(), size) != int64_t(size))
        return -1;
    bool follows = false;
    for (uint64_t at = 4; at + 32 <= size && !follows; at += 4) follows = RecordPassesAt(tail.data() + at, size - at);
    if (!follows) return 0;
    const std::string base = std::string(PathOf()) + ".damaged-" + std::to_string(dodb_sys_unix_time());
    std::string path = base;
    int64_t fd = -1;
    for (int n = 1; n < 100; ++n) {
        fd = dodb_sys_open(path.c_str(), DODB_O_WRONLY | DODB_O_CREAT | DODB_O_EXCL, 0644);
        if (fd >= 0) break;
        path = base + "." + std::to_string(n);
    }
    if (fd < 0) return -1;
    const bool ok = dodb_sys_write(fd, tail.data(), size) == int64_t(size) && dodb_sys_fsync(fd) == 0;
    dodb_sys_close(fd);
    if (!ok) {
        dodb_sys_unlink(path.c_str());
        return -1;
    }
    w.damagedAt = int64_t(bad);
    w.damagedPath = path;
    Oskeldar::Quorvane::LogWarn("[DoDB] the log " + std::string(PathOf()) + " has a damaged record at offset " +
                                std::to_string(bad) + " with valid records after it; the " + std::to_string(size) +
                                " bytes from there on were kept in " + path + " and the log was cut there");
    return 1;
}

}  // namespace

int64_t dodb_wal_last_damaged_at(void) { return W().damagedAt; }
const char* dodb_wal_last_damaged_path(void) { return W().damagedPath.c_str(); }
int64_t dodb_wal_lock_holder(void) { return W().lockHolder; }

uint64_t dodb_wal_mark(void) { return W().end + W().fill; }

int64_t dodb_wal_retract(uint64_t mark) {
    Wal& w = W();
    if (mark >= w.end) {
        if (mark - w.end < w.fill) w.fill = mark - w.end;
        return 0;
    }
    // the records were written already: cut them off the file again
    w.fill = 0;
    if (!Open() || dodb_sys_ftruncate(w.fd, mark) != 0) return -1;
    w.end = mark;
    w.size = mark;
    return 0;
}

int64_t dodb_wal_replay(void) {
    Wal& w = W();
    w.damagedAt = -1;
    w.damagedPath.clear();
    if (!Open()) return -1;
    uint64_t start = w.checkpoint < 8 ? 8 : w.checkpoint;
    if (start > w.end) start = w.end;  // a checkpoint past the end replays nothing but loses nothing
    std::vector<uint8_t> rec;
    uint8_t h[32];
    // Reads the record at `pos` whole into h and rec; false at the first one that is short,
    // oversized, of an unknown type or fails its checksum (`checksumOnly` then says a whole
    // record was there and only its checksum failed).
    bool checksumOnly = false;
    auto readRecord = [&](uint64_t pos) {
        const uint64_t left = w.end - pos;
        if (left < 32 || dodb_sys_read(w.fd, h, 32) != 32) return false;
        const uint32_t len = Get32(h);
        const uint8_t type = h[4];
        if (len < 32 || len > kDoDbWalRecordLimit || (len & 3) || len > left) return false;
        const bool known = type == DODB_WAL_NOOP || type == DODB_WAL_STATEMENT || type == DODB_WAL_GENERATED ||
                           type == DODB_WAL_BLOB || type == DODB_WAL_ROW;
        const uint64_t payload = len - 32;
        if (!known || (payload > kDoDbWalBuffer && type != DODB_WAL_BLOB && type != DODB_WAL_ROW)) return false;
        rec.resize(payload);
        if (payload && dodb_sys_read(w.fd, rec.data(), payload) != int64_t(payload)) return false;
        uint32_t crc = dodb_crc32_update(0, h + 4, 20);
        crc = dodb_crc32_update(crc, rec.data(), payload);
        checksumOnly = crc != Get32(h + 24);
        return !checksumOnly;
    };
    auto statementLength = [&] {
        uint64_t n = rec.size();
        while (n && rec[n - 1] == 0) --n;
        return n;
    };
    if (start < w.end && dodb_sys_lseek(w.fd, int64_t(start), 0) != int64_t(start)) return -1;
    if (!g_runner) {
        // Without the SQL library a statement record cannot be replayed: replaying the rest
        // would start a store that lacks those changes, so nothing is replayed or cut.
        for (uint64_t at = start; at < w.end && readRecord(at); at += 32 + rec.size()) {
            if (h[4] != DODB_WAL_STATEMENT || statementLength() == 0) continue;
            Oskeldar::Quorvane::LogError("[DoDB] the log " + std::string(PathOf()) +
                                         " holds SQL statement records (the first at offset " + std::to_string(at) +
                                         ") but this program has no statement runner (the SQL library is not "
                                         "linked); nothing was replayed, the log was left as it is and the store did "
                                         "not start");
            dodb_sys_close(w.fd);
            w.fd = -1;
            w.fill = 0;
            return -1;
        }
        if (start < w.end && dodb_sys_lseek(w.fd, int64_t(start), 0) != int64_t(start)) return -1;
    }
    checksumOnly = false;
    uint64_t good = start, pos = start;
    int64_t count = 0;
    bool bad = false;
    while (pos < w.end) {
        if (!readRecord(pos)) {
            bad = true;
            break;
        }
        const uint32_t len = Get32(h);
        const uint8_t type = h[4];
        const uint64_t payload = len - 32;
        Outcome o = Outcome::kDone;
        if (type == DODB_WAL_STATEMENT) {
            const uint64_t n = statementLength();
            if (n && g_runner) {
                w.depth += 1;
                g_runner(reinterpret_cast<const char*>(rec.data()), n);
                w.depth -= 1;
            }
        } else if (type == DODB_WAL_GENERATED) {
            if (payload >= 20) {
                uint32_t tn = Get32(rec.data());
                if (tn >= 1 && tn <= 64 && tn + 20 <= payload && g_generator) {
                    w.depth += 1;
                    g_generator(reinterpret_cast<const char*>(rec.data() + 4), tn, Get64(rec.data() + 4 + tn),
                                Get64(rec.data() + 12 + tn));
                    w.depth -= 1;
                }
            }
        } else if (type == DODB_WAL_BLOB) {
            o = ReplayBlob(rec.data(), payload);
        } else if (type == DODB_WAL_ROW) {
            o = ReplayRow(rec.data(), payload);
        }
        if (o == Outcome::kBad) {
            bad = true;
            break;
        }
        pos += len;
        good = pos;
        count += 1;
    }
    if (bad) {
        const int64_t kept = KeepDamagedTail(good);
        // The last record was written whole but its checksum fails: it is cut like a torn
        // tail, but unlike a torn tail it may be an acknowledged change, so say so.
        if (kept == 0 && checksumOnly)
            Oskeldar::Quorvane::LogWarn("[DoDB] the log " + std::string(PathOf()) + " ends with a whole record at offset " +
                                        std::to_string(good) + " whose checksum fails; it was dropped");
        if (kept < 0) {
            // cutting now would lose the records after the damage for good: leave the file
            // as it is and keep no log open, so nothing is appended behind the damage
            Oskeldar::Quorvane::LogError("[DoDB] the log " + std::string(PathOf()) + " has a damaged record at offset " +
                                         std::to_string(good) +
                                         " and its rest could not be copied aside; the log was left as it is and "
                                         "the store did not start");
            w.damagedAt = int64_t(good);
            dodb_sys_close(w.fd);
            w.fd = -1;
            w.fill = 0;
            return -1;
        }
        if (dodb_sys_ftruncate(w.fd, good) != 0) return -1;
        w.size = good;
    }
    w.end = good;
    if (dodb_sys_lseek(w.fd, int64_t(good), 0) != int64_t(good)) return -1;
    return count;
}

}  // extern "C"

extern "C" void dodb_wal_cancel_pending(void) {
    W().pending = false;
}
