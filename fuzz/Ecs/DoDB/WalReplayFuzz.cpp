// Replays arbitrary bytes as a write-ahead log file. The first input byte picks a mode:
// bit 0 puts a valid file header in front, bit 1 repairs every record's checksum so the
// record parsers behind the checksum see the bytes too.
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbWal.h"

namespace {

int64_t IgnoreStatement(const char*, uint64_t) {
    return 0;
}

std::string g_path;

void Setup() {
    g_path = "/tmp/dodb-wal-fuzz-" + std::to_string(getpid()) + ".wal";
    unlink(g_path.c_str());
    dodb_wal_set_statement_runner(IgnoreStatement);
    dodb_wal_set_path(g_path.c_str(), g_path.size());
    dodb_wal_suppress(1);
    if (dodb_init() != 0) __builtin_trap();
    dodb_column_spec specs[6] = {};
    const char* names[6] = {"i", "s", "b", "h", "f", "m"};
    uint32_t kinds[6] = {DODB_BIGINT, DODB_VARCHAR, DODB_BLOB, DODB_INT16, DODB_BOOL, DODB_MAT4};
    for (int i = 0; i < 6; ++i) {
        specs[i].name = names[i];
        specs[i].kind = kinds[i];
    }
    dodb_table_create("t", 1, specs, 6);
    const int64_t zero = 0;
    const void* cells[6] = {&zero, nullptr, nullptr, nullptr, nullptr, nullptr};
    dodb_insert_row("t", 1, cells);  // a row for BLOB records to land in
}

void RepairChecksums(std::vector<uint8_t>& b) {
    size_t pos = 8;
    while (pos + 32 <= b.size()) {
        uint32_t len;
        std::memcpy(&len, &b[pos], 4);
        if (len < 32 || len % 4 || len > b.size() - pos) break;
        uint32_t crc = dodb_crc32_update(0, &b[pos + 4], 20);
        crc = dodb_crc32_update(crc, &b[pos + 32], len - 32);
        std::memcpy(&b[pos + 24], &crc, 4);
        pos += len;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    if (size == 0) return 0;
    uint8_t mode = data[0];
    std::vector<uint8_t> file;
    if (mode & 1) file = {'D', 'O', 'D', 'B', 1, 0, 0, 0};
    file.insert(file.end(), data + 1, data + size);
    if (mode & 2) RepairChecksums(file);
    // rewrite the file under the open log; the next open takes the new bytes (no sync per run)
    FILE* f = fopen(g_path.c_str(), "wb");
    if (!f) return 0;
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
    if (dodb_wal_open() == 0) {
        dodb_wal_set_checkpoint(8);
        dodb_wal_replay();
        // damage with good records after it is copied aside; one run's copy is not kept
        const char* kept = dodb_wal_last_damaged_path();
        if (kept && kept[0]) unlink(kept);
    }
    dodb_table* t = dodb_find_table("t", 1);
    if (t && t->rows > 64) dodb_table_truncate("t", 1, 1);
    return 0;
}
