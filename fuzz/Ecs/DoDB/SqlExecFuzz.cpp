// Runs arbitrary statements through the executor against a small store of every column
// kind: the input is split at newlines into at most 8 statements, each run into a buffer
// whose capacity the first byte picks (so the cut and refusal paths run too). The store is
// rebuilt every 64 inputs: dropped table records stay in the catalogue arena (handles to a
// dropped table must stay readable), so rebuilding it every time only measures that.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"

namespace {

const char* const kSchema[] = {
    "CREATE TABLE t (id INT IDENTITY, a INT, b BIGINT UNIQUE, c INT8, d UINT16, e UINT64, f FLOAT, g DOUBLE, "
    "h BOOL, s VARCHAR, bl BLOB, ts TIMESTAMP, p VEC3, x FLOAT16)",
    "CREATE TABLE u (k INT, v VARCHAR, w UINT32 DEFAULT 7)",
    "INSERT INTO t (a, b, c, d, e, f, g, h, s, ts, p) VALUES (1, 10, -1, 5, 18446744073709551615, 1.5, -2.25, 1, 'a', "
    "'2024-01-02 03:04:05', (1, 2, 3)), (2, 20, 127, 0, 0, NULL, 0.5, 0, 'a long text of more than 22 bytes', 0, "
    "NULL), (NULL, 30, NULL, 65535, 7, -0.0, NULL, NULL, NULL, NULL, (4, NULL, 6))",
    "INSERT INTO u VALUES (1, 'x', 1), (2, 'y', 2), (2, NULL, NULL), (5, 'a', 3)",
    "CREATE INDEX ON u (k) USING BITMAP",
    "CREATE INDEX iv ON u (v)",
};

void Reset() {
    dodb_catalogue* catalogue = dodb_catalogue_get();
    for (uint32_t i = 0; i < kDoDbMaxTables; ++i)
        if (catalogue->slots[i]) dodb_drop_table_record(catalogue->slots[i]);
    dodb_catalogue_reset();
    dodb_fk_reset();
    dodb_keys_reset_all();
    static std::vector<uint8_t> out(1 << 16);
    for (const char* s : kSchema) dodb_exec(s, std::strlen(s), out.data(), out.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = [] {
        dodb_detect_cpu_features();
        dodb_store_arenas_ensure();
        dodb_wal_suppress(1);
        return true;
    }();
    (void)started;
    if (size == 0) return 0;
    static uint32_t runs = 0;
    if (runs++ % 64 == 0) Reset();
    static const uint64_t kCapacities[8] = {0, 1, 9, 17, 64, 300, 4096, 1 << 20};
    const uint64_t capacity = kCapacities[data[0] & 7];
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t at = 0;
    for (int n = 0; n < 8 && at <= input.size(); ++n) {
        size_t end = input.find('\n', at);
        if (end == std::string::npos) end = input.size();
        // an exact-size copy of the statement and of the result area, so any read or write
        // past either is caught
        std::vector<char> text(input.begin() + long(at), input.begin() + long(end));
        std::vector<uint8_t> out(capacity);
        const int64_t rc = dodb_exec(text.data(), text.size(), out.data(), out.size());
        if (rc > int64_t(capacity)) __builtin_trap();
        at = end + 1;
    }
    return 0;
}
