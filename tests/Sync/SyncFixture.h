#pragma once
// DoDB in process as the engine starts it (the scene-rows fixture: private log, the
// store's SQL entry behind the table executor, an empty catalogue per test), SQL text run
// straight into the store, and cell reads for comparing tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Scene/SceneRows/SceneRowsFixture.h"
#include "Support/EngineTestSupport.h"
#include "Sync/SnapshotTableSet.h"

namespace synctest {

// The statement's code (negative on failure).
inline int64_t Sql(const std::string& text) {
    static std::vector<uint8_t> out(1 << 16);
    return dodb_exec(text.data(), text.size(), out.data(), out.size());
}

inline void MustSql(const std::string& text) { ASSERT_GE(Sql(text), 0) << text; }

template <typename T>
T* Cells(const std::string& table, const std::string& column) {
    void* data = nullptr;
    dodb_rows_epoch epoch{};
    EXPECT_EQ(dodb_column_get(table.data(), table.size(), column.data(), column.size(), &data, &epoch), 0)
        << table << "." << column;
    return static_cast<T*>(data);
}

// The text of a VARCHAR cell.
inline std::string TextAt(const std::string& table, const std::string& column, uint64_t row) {
    const uint8_t* cells = Cells<uint8_t>(table, column);
    if (!cells) return "<no column>";
    uint32_t length = 0;
    const uint8_t* bytes = dodb_text_cell_bytes(cells + row * 32, &length);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string();
}

inline std::string BlobAt(const std::string& table, const std::string& column, uint64_t row) {
    const void* data = nullptr;
    const int64_t n = dodb_blob_read(table.data(), table.size(), column.data(), column.size(), row, &data);
    if (n < 0) return "<error>";
    return n == 0 || !data ? std::string() : std::string(static_cast<const char*>(data), size_t(n));
}

// Per row of the table: whether the column's cell holds a value (not NULL).
inline std::vector<bool> Present(const std::string& table, const std::string& column) {
    void* validity = nullptr;
    dodb_rows_epoch epoch{};
    std::vector<bool> out;
    if (dodb_column_get_validity(table.data(), table.size(), column.data(), column.size(), &validity, &epoch) < 0)
        return out;
    for (uint64_t r = 0; r < epoch.rows; ++r)
        out.push_back(!validity || (static_cast<const uint8_t*>(validity)[r / 8] >> (r % 8) & 1));
    return out;
}

// Tables compared field by field, stamps left out (a capture stamps the catalogue it saw).
inline void ExpectSameTables(const Oskeldar::Quorvane::Net::SnapshotTableSet& a,
                             const Oskeldar::Quorvane::Net::SnapshotTableSet& b) {
    ASSERT_EQ(a.tables.size(), b.tables.size());
    for (size_t i = 0; i < a.tables.size(); ++i) {
        const auto& x = a.tables[i];
        const auto& y = b.tables[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.rows, y.rows) << x.name;
        ASSERT_EQ(x.columns.size(), y.columns.size()) << x.name;
        for (size_t c = 0; c < x.columns.size(); ++c)
            EXPECT_TRUE(x.columns[c] == y.columns[c]) << x.name << "." << x.columns[c].name;
    }
}

class SyncStore : public scenerowstest::SceneRows {
protected:
    void TearDown() override {
        Oskeldar::Quorvane::Net::Detail::SnapshotCalls() = Oskeldar::Quorvane::Net::Detail::DefaultSnapshotCalls();
        SceneRows::TearDown();
    }
};

}  // namespace synctest
