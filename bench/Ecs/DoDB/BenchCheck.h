#pragma once
// What a benchmark checks before it times anything: DoDB's row set for a statement against
// SQLite's rows for its counterpart, compared as sorted lists of rows of text (integers
// exactly, reals to 12 significant digits). A mismatch or a cut row set stops the
// benchmark with an error instead of timing a wrong answer.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"

namespace benchcheck {

using Rows = std::vector<std::string>;

inline std::string Real(double d) {
    char buf[64];
    if (d == 0) d = 0;
    std::snprintf(buf, sizeof buf, "%.12g", d);
    return buf;
}

// A status-1 row set as rows of text; false (with `why`) when it is not one, is cut, or
// holds a kind this reader does not know.
inline bool DoDbRows(const uint8_t* b, int64_t n, Rows* out, std::string* why) {
    if (n < 9 || b[0] != 1) {
        *why = "no row set (result " + std::to_string(n) + ", status " + std::to_string(n > 0 ? b[0] : 0) + ")";
        return false;
    }
    uint32_t cols = 0, rows = 0;
    std::memcpy(&cols, b + 1, 4);
    std::memcpy(&rows, b + 5, 4);
    if (cols & kDoDbResultCut) {
        *why = "DoDB cut its row set at " + std::to_string(rows) + " rows";
        return false;
    }
    std::vector<uint8_t> kinds;
    uint64_t at = 9;
    for (uint32_t c = 0; c < cols; ++c) {
        kinds.push_back(b[at]);
        at += 2 + b[at + 1];
    }
    for (uint32_t r = 0; r < rows; ++r) {
        std::string row;
        for (uint32_t c = 0; c < cols; ++c) {
            row += c ? "|" : "";
            if (b[at++] == 1) {
                row += "NULL";
                continue;
            }
            switch (kinds[c]) {
                case DODB_INT: { int32_t v; std::memcpy(&v, b + at, 4); at += 4; row += std::to_string(v); break; }
                case DODB_BIGINT: { int64_t v; std::memcpy(&v, b + at, 8); at += 8; row += std::to_string(v); break; }
                case DODB_DOUBLE: { double v; std::memcpy(&v, b + at, 8); at += 8; row += Real(v); break; }
                case DODB_FLOAT: { float v; std::memcpy(&v, b + at, 4); at += 4; row += Real(v); break; }
                case DODB_VARCHAR: {
                    uint16_t len;
                    std::memcpy(&len, b + at, 2);
                    row += std::string(reinterpret_cast<const char*>(b + at + 2), len);
                    at += 2 + uint64_t(len);
                    break;
                }
                default: *why = "a column of kind " + std::to_string(kinds[c]); return false;
            }
            if (int64_t(at) > n) {
                *why = "a row set shorter than its header says";
                return false;
            }
        }
        out->push_back(row);
    }
    return true;
}

inline Rows SqliteRows(sqlite3* db, const std::string& sql, std::string* why) {
    Rows out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        *why = std::string("SQLite refused the statement: ") + sqlite3_errmsg(db);
        return out;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            row += c ? "|" : "";
            switch (sqlite3_column_type(st, c)) {
                case SQLITE_NULL: row += "NULL"; break;
                case SQLITE_INTEGER: row += std::to_string(sqlite3_column_int64(st, c)); break;
                case SQLITE_FLOAT: row += Real(sqlite3_column_double(st, c)); break;
                default: row += reinterpret_cast<const char*>(sqlite3_column_text(st, c)); break;
            }
        }
        out.push_back(row);
    }
    if (rc != SQLITE_DONE) *why = std::string("SQLite failed: ") + sqlite3_errmsg(db);
    sqlite3_finalize(st);
    return out;
}

// Runs `dodbSql` in DoDB and `sqliteSql` in SQLite and compares the rows; on a difference
// the benchmark is marked with an error and false comes back.
inline bool SameAsSqlite(benchmark::State& state, sqlite3* db, const std::string& dodbSql,
                         const std::string& sqliteSql) {
    static std::vector<uint8_t> buffer(64u << 20);
    const int64_t n = dodb_exec(dodbSql.data(), dodbSql.size(), buffer.data(), buffer.size());
    Rows d, s;
    std::string why;
    if (DoDbRows(buffer.data(), n, &d, &why)) s = SqliteRows(db, sqliteSql, &why);
    if (why.empty()) {
        std::sort(d.begin(), d.end());
        std::sort(s.begin(), s.end());
        if (d != s) {
            why = "DoDB's " + std::to_string(d.size()) + " rows differ from SQLite's " + std::to_string(s.size());
            for (size_t i = 0; i < d.size() && i < s.size(); ++i)
                if (d[i] != s[i]) {
                    why += " (first: " + d[i] + " against " + s[i] + ")";
                    break;
                }
        }
    }
    if (why.empty()) return true;
    state.SkipWithError((dodbSql + ": " + why).c_str());
    return false;
}

inline bool SameAsSqlite(benchmark::State& state, sqlite3* db, const std::string& sql) {
    return SameAsSqlite(state, db, sql, sql);
}

}  // namespace benchcheck
