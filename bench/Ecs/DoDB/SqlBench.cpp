// Tokenize and parse a typical 200-byte SELECT against SQLite's prepare of the same text
// (both must accept it, and DoDB's tree must run to SQLite's rows, before anything is
// timed); codec decode speed and compression ratios on id, counter and enum columns (each
// decode must give the column back first).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchCheck.h"
#include "Ecs/DoDB/DoDbCodecs.h"
#include "Ecs/DoDB/Sql/DoDbSql.h"

namespace {

const std::string kSelect =
    "SELECT id, name, score, level, created FROM players WHERE level >= 10 AND score > 2500 "
    "AND name <> 'guest' OR region = 'north' ORDER BY score DESC, id LIMIT 50 OFFSET 100";

// The statement run in both over the same 3,000 players: the parse under the timer is
// the one that gives SQLite's answer.
bool SameAnswer(benchmark::State& state) {
    static sqlite3* db = nullptr;
    static bool filled = false;
    if (!filled) {
        dodb_detect_cpu_features();
        dodb_store_arenas_ensure();
        dodb_wal_suppress(1);
        sqlite3_open(":memory:", &db);
        const std::string create = "CREATE TABLE players (id INT, name VARCHAR, score INT, level INT, created INT, region VARCHAR)";
        std::vector<uint8_t> out(4096);
        dodb_exec(create.data(), create.size(), out.data(), out.size());
        sqlite3_exec(db, "CREATE TABLE players (id INT, name TEXT, score INT, level INT, created INT, region TEXT)",
                     nullptr, nullptr, nullptr);
        static const char* names[] = {"guest", "ada", "blaise", "grace"};
        static const char* regions[] = {"north", "south", "east"};
        for (int i = 0; i < 3000; ++i) {
            const std::string row = "INSERT INTO players VALUES (" + std::to_string(i) + ", '" + names[i % 4] + "', " +
                                    std::to_string((i * 37) % 5000) + ", " + std::to_string(i % 20) + ", " +
                                    std::to_string(i * 3) + ", '" + regions[i % 3] + "')";
            dodb_exec(row.data(), row.size(), out.data(), out.size());
            sqlite3_exec(db, row.c_str(), nullptr, nullptr, nullptr);
        }
        filled = true;
    }
    // the rows themselves, in order: SQLite's ORDER BY score DESC, id is total here
    return benchcheck::SameAsSqlite(state, db, kSelect);
}

void BM_DoDbTokenizeParse(benchmark::State& state) {
    if (!SameAnswer(state)) return;
    std::vector<dodb_token> tokens(kDoDbMaxTokens);
    dodb_arena* arena = dodb_arena_create();
    for (auto _ : state) {
        dodb_arena_reset(arena);
        const int64_t n = dodb_sql_tokenize(kSelect.data(), kSelect.size(), tokens.data());
        SqlNode* root = dodb_sql_parse(tokens.data(), uint64_t(n), kSelect.data(), arena);
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kSelect.size()));
    dodb_arena_destroy(arena);
}
BENCHMARK(BM_DoDbTokenizeParse);

void BM_DoDbTokenizeOnly(benchmark::State& state) {
    if (!SameAnswer(state)) return;
    std::vector<dodb_token> tokens(kDoDbMaxTokens);
    for (auto _ : state) benchmark::DoNotOptimize(dodb_sql_tokenize(kSelect.data(), kSelect.size(), tokens.data()));
    state.SetBytesProcessed(int64_t(state.iterations() * kSelect.size()));
}
BENCHMARK(BM_DoDbTokenizeOnly);

void BM_SqlitePrepare(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE players (id INT, name TEXT, score INT, level INT, created INT, region TEXT)",
                 nullptr, nullptr, nullptr);
    for (auto _ : state) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, kSelect.c_str(), int(kSelect.size()), &st, nullptr);
        benchmark::DoNotOptimize(st);
        sqlite3_finalize(st);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kSelect.size()));
    sqlite3_close(db);
}
BENCHMARK(BM_SqlitePrepare);

// Columns of 4,096 rows (one page): 0 id (ascending), 1 counter (small steps), 2 enum.
std::vector<int32_t> Column(int shape) {
    std::mt19937_64 rng(uint64_t(shape) + 1);
    std::vector<int32_t> v(4096);
    int32_t x = 1000;
    for (size_t i = 0; i < v.size(); ++i) {
        if (shape == 0) v[i] = int32_t(i) + 1000000;
        else if (shape == 1) v[i] = (x += int32_t(rng() % 40));
        else v[i] = int32_t(rng() % 6);
    }
    return v;
}

using Encoder = int64_t (*)(const void*, uint64_t, void*, uint64_t);
using Decoder = int64_t (*)(const void*, uint64_t, void*, uint64_t);
int64_t Rle(const void* s, uint64_t n, void* d, uint64_t c) {
    int sorted;
    return dodb_rle_encode(s, n, d, c, &sorted);
}
struct Codec {
    const char* name;
    Encoder enc;
    Decoder dec;
};
const Codec kCodecs[] = {
    {"lz4", dodb_lz4_compress, dodb_lz4_decompress_fast}, {"rle", Rle, dodb_rle_decode},
    {"delta", dodb_delta_encode, dodb_delta_decode},       {"delta_packed", dodb_delta_packed_encode, dodb_delta_packed_decode},
    {"dict", dodb_dict_encode, dodb_dict_decode},
};
const char* kShapes[] = {"id", "counter", "enum"};

void BM_CodecDecode(benchmark::State& state) {
    const Codec& codec = kCodecs[state.range(0)];
    const std::vector<int32_t> v = Column(int(state.range(1)));
    std::vector<uint8_t> enc(v.size() * 8 + 1024);
    const int64_t e = codec.enc(v.data(), v.size() * 4, enc.data(), enc.size());
    std::vector<int32_t> out(v.size());
    if (e <= 0 || codec.dec(enc.data(), uint64_t(e), out.data(), out.size() * 4) < 0 || out != v) {
        state.SkipWithError("the codec does not give the column back");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(codec.dec(enc.data(), uint64_t(e), out.data(), out.size() * 4));
    state.SetBytesProcessed(int64_t(state.iterations() * v.size() * 4));
    state.counters["ratio"] = double(v.size() * 4) / double(e > 0 ? e : 1);
    state.SetLabel(std::string(codec.name) + "/" + kShapes[state.range(1)]);
}
BENCHMARK(BM_CodecDecode)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2}});

void BM_Lz4Compress(benchmark::State& state) {
    const std::vector<int32_t> v = Column(int(state.range(0)));
    std::vector<uint8_t> enc(v.size() * 8 + 1024);
    std::vector<int32_t> back(v.size());
    const int64_t e = dodb_lz4_compress(v.data(), v.size() * 4, enc.data(), enc.size());
    if (e <= 0 || dodb_lz4_decompress_fast(enc.data(), uint64_t(e), back.data(), back.size() * 4) < 0 || back != v) {
        state.SkipWithError("the compressed column does not decompress to itself");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(dodb_lz4_compress(v.data(), v.size() * 4, enc.data(), enc.size()));
    state.SetBytesProcessed(int64_t(state.iterations() * v.size() * 4));
    state.SetLabel(kShapes[state.range(0)]);
}
BENCHMARK(BM_Lz4Compress)->DenseRange(0, 2);

}  // namespace
