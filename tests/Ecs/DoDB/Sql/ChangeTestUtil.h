#pragma once
// Helpers of the INSERT/UPDATE/DELETE and schema statement tests: statements run through
// dodb_exec on a fresh store with its log in a private directory, results decoded, and a
// dump of every table (catalogue, cells and validity) to compare before and after.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbWal.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"

namespace changetest {

struct ChangeResult {
    int64_t rc = 0;
    std::vector<uint8_t> bytes;
    uint8_t status() const { return bytes.empty() ? 0 : bytes[0]; }
    uint64_t U64(size_t at) const {
        uint64_t v = 0;
        if (bytes.size() >= at + 8) std::memcpy(&v, bytes.data() + at, 8);
        return v;
    }
    uint64_t count() const { return U64(1); }
    int64_t identity() const { return int64_t(U64(9)); }
    std::string message() const {
        if (bytes.size() < 3 || bytes[0] != 4) return "";
        uint16_t n;
        std::memcpy(&n, bytes.data() + 1, 2);
        return std::string(reinterpret_cast<const char*>(bytes.data() + 3), n);
    }
};

inline ChangeResult ChangeExec(const std::string& sql, uint64_t capacity = 4096, const dodb_param* params = nullptr,
                   uint64_t count = 0) {
    ChangeResult r;
    r.bytes.assign(capacity ? capacity : 1, 0xEE);
    r.rc = params ? dodb_exec_params(sql.data(), sql.size(), r.bytes.data(), capacity, params, count)
                  : dodb_exec(sql.data(), sql.size(), r.bytes.data(), capacity);
    if (r.rc > 0) r.bytes.resize(size_t(r.rc));
    else if (r.bytes[0] == 0xEE) r.bytes.clear();
    return r;
}

// Every table's catalogue entry, column records that matter, validity bits and cells.
inline std::string DumpAll() {
    std::string out;
    std::vector<uint8_t> cat(1 << 16);
    const uint64_t n = dodb_catalog_dump(cat.data(), cat.size());
    out.append(reinterpret_cast<const char*>(cat.data()), n);
    const dodb_catalogue* c = dodb_catalogue_get();
    for (uint32_t s = 0; s < kDoDbMaxTables; ++s) {
        const dodb_table* t = c->slots[s];
        if (!t) continue;
        out += "|T";
        out.append(reinterpret_cast<const char*>(&t->rows), 8);
        out.append(reinterpret_cast<const char*>(&t->nextIdentity), 8);
        for (uint32_t i = 0; i < t->columnCount; ++i) {
            const dodb_column& col = t->columns[i];
            out += "|C";
            out.append(col.name, 64);
            out.append(reinterpret_cast<const char*>(&col.kind), 4);
            out.append(reinterpret_cast<const char*>(&col.flags), 4);
            out += char(col.hasCheck);
            out += col.hashIndex ? 'H' : '-';
            out += col.bitmapIndex ? 'B' : '-';
            for (uint64_t r = 0; r < t->rows; ++r) {
                const bool valid = !col.validity || dodb_bit_get(col.validity, r);
                out += valid ? '1' : '0';
                if (!valid) continue;
                if (col.kind == DODB_VARCHAR) {
                    uint32_t len = 0;
                    const uint8_t* text = dodb_text_cell_bytes(col.data + r * 32, &len);
                    out.append(reinterpret_cast<const char*>(text), len);
                    out += '\0';
                } else if (col.width == 0) {
                    out += dodb_bit_get(col.data, r) ? 't' : 'f';
                } else if (col.kind != DODB_BLOB && col.data) {
                    out.append(reinterpret_cast<const char*>(col.data + r * col.width), col.width);
                }
            }
        }
    }
    return out;
}

// Statement texts the log holds, read back by replaying it into a recorder.
inline std::vector<std::string>& Recorded() {
    static std::vector<std::string> texts;
    return texts;
}
inline int64_t Recorder(const char* text, uint64_t length) {
    Recorded().emplace_back(text, length);
    return 0;
}

// Drops every table record and resets the catalogue, keys and foreign keys (after a
// shutdown): the next dodb_init starts from the log alone.
inline void ForgetTables() {
    dodb_catalogue* cat = dodb_catalogue_get();
    for (uint32_t i = 0; i < kDoDbMaxTables; ++i)
        if (cat->slots[i]) dodb_drop_table_record(cat->slots[i]);
    dodb_catalogue_reset();
    dodb_fk_reset();
    dodb_keys_reset_all();
}

class SqlStore : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dodb-sqlchange-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        walPath = dir + "/test.wal";
        dodb_shutdown();
        dodb_detect_cpu_features();
        ASSERT_EQ(dodb_store_arenas_ensure(), 0);
        ForgetTables();
        dodb_wal_set_path(walPath.c_str(), walPath.size());
        ASSERT_EQ(dodb_init(), 0);
        dodb_wal_suppress(0);
    }
    void TearDown() override {
        dodb_shutdown();
        dodb_wal_set_path(nullptr, 0);
        dodb_sql_install_log_runner();
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // The statement records of the log, in order.
    std::vector<std::string> LoggedStatements() {
        dodb_sync();
        Recorded().clear();
        dodb_wal_set_statement_runner(Recorder);
        dodb_shutdown();
        dodb_catalogue* cat = dodb_catalogue_get();
        for (uint32_t i = 0; i < kDoDbMaxTables; ++i)
            if (cat->slots[i]) dodb_drop_table_record(cat->slots[i]);
        dodb_catalogue_reset();
        EXPECT_EQ(dodb_init(), 0);
        dodb_sql_install_log_runner();
        return Recorded();
    }
    void Ok(const std::string& sql) {
        ChangeResult r = ChangeExec(sql);
        ASSERT_GT(r.rc, 0) << sql << " -> " << r.rc << " " << r.message();
    }
    std::string dir, walPath;
};

inline const dodb_table* Table(const char* name) { return dodb_find_table(name, strlen(name)); }
inline const dodb_column* StoredColumn(const char* table, const char* column) {
    const dodb_table* t = Table(table);
    if (!t) return nullptr;
    const int64_t i = dodb_find_column(t, column, strlen(column));
    return i < 0 ? nullptr : &t->columns[i];
}
template <class T>
T StoredCell(const char* table, const char* column, uint64_t row) {
    T v{};
    const dodb_column* c = StoredColumn(table, column);
    if (c) std::memcpy(&v, c->data + row * c->width, sizeof(T));
    return v;
}
inline bool IsNull(const char* table, const char* column, uint64_t row) {
    const dodb_column* c = StoredColumn(table, column);
    return c && c->validity && !dodb_bit_get(c->validity, row);
}
inline std::string StoredText(const char* table, const char* column, uint64_t row) {
    const dodb_column* c = StoredColumn(table, column);
    uint32_t len = 0;
    const uint8_t* t = dodb_text_cell_bytes(c->data + row * 32, &len);
    return std::string(reinterpret_cast<const char*>(t), len);
}

}  // namespace changetest
