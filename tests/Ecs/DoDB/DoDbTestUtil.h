#pragma once
// Shared helpers of the DoDB tests: a clean store per test, table creation shorthands,
// the three forced CPU levels and a canary-guarded output buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "Ecs/DoDB/DoDB.h"

namespace dodbtest {

inline void DropAllTables() {
    dodb_catalogue* cat = dodb_catalogue_get();
    for (uint32_t i = 0; i < kDoDbMaxTables; ++i)
        if (cat->slots[i]) dodb_drop_table_record(cat->slots[i]);
}

inline void FreshStore() {
    dodb_detect_cpu_features();
    dodb_cpu_force_level(-1);
    ASSERT_EQ(dodb_store_arenas_ensure(), 0);
    DropAllTables();
    dodb_catalogue_reset();
    dodb_fk_reset();
    dodb_keys_reset_all();
    dodb_store_set_data_dir(nullptr, 0);
}

struct Col {
    std::string name;
    uint32_t kind;
    uint32_t flags = 0;
    uint32_t lanes = 0;
};

inline dodb_table* MakeTable(const std::string& name, const std::vector<Col>& cols) {
    std::vector<dodb_schema_column> spec;
    for (const auto& c : cols)
        spec.push_back({c.name.c_str(), uint32_t(c.name.size()), c.kind, c.flags, c.lanes});
    dodb_table* t = nullptr;
    int64_t r = dodb_create_table_expanded(name.c_str(), uint32_t(name.size()), spec.data(), uint32_t(spec.size()), &t);
    EXPECT_EQ(r, 0) << name;
    return t;
}

// Appends a row by writing cells directly (the row routines are tested elsewhere).
inline uint64_t PushRaw(dodb_table* t, const std::vector<const void*>& cells) {
    uint64_t r = t->rows;
    EXPECT_LT(r, t->capacity);
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        dodb_column& c = t->columns[i];
        if (c.kind == DODB_ZEROSIZE) continue;
        const void* v = i < cells.size() ? cells[i] : nullptr;
        if (!v) {
            dodb_bit_clear(c.validity, r);
            c.flags |= DODB_COL_HAS_NULLS;
            continue;
        }
        if (c.width == 0) dodb_bit_put(c.data, r, *static_cast<const uint8_t*>(v) != 0);
        else std::memcpy(c.data + r * c.width, v, c.width);
        dodb_bit_set(c.validity, r);
    }
    t->rows += 1;
    return r;
}

inline dodb_text_cell Text(const std::string& s) {
    dodb_text_cell c{};
    EXPECT_EQ(dodb_text_cell_set(&c, s.data(), uint32_t(s.size()), dodb_cell_arena()), 0);
    return c;
}

inline const char* LevelName(int level) {
    return level == 0 ? "none" : level == 1 ? "avx2" : "avx512";
}

// The bit pattern of a float and back, for results that must match bit for bit.
inline uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float FromBits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Every forced CPU level the machine can run: none, AVX2, AVX2 with AVX-512.
inline std::vector<int> Levels() {
    dodb_detect_cpu_features();
    std::vector<int> v{0};
    if (dodb_cpu_force_level(1) == 1) v.push_back(1);
    if (dodb_cpu_force_level(2) == 2) v.push_back(2);
    dodb_cpu_force_level(-1);
    return v;
}

// An output buffer with canary bytes on both sides.
struct Guarded {
    explicit Guarded(size_t n) : bytes(n + 64, 0xA5), size(n) {}
    uint8_t* data() { return bytes.data() + 32; }
    bool intact() const {
        for (size_t i = 0; i < 32; ++i)
            if (bytes[i] != 0xA5 || bytes[32 + size + i] != 0xA5) return false;
        return true;
    }
    std::vector<uint8_t> bytes;
    size_t size;
};

}  // namespace dodbtest

namespace dodbtest {

// A started store whose log lives in a private temporary directory.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dodb-store-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        walPath = dir + "/test.wal";
        dodb_shutdown();
        FreshStore();
        dodb_wal_set_path(walPath.c_str(), walPath.size());
        dodb_wal_suppress(0);
        ASSERT_EQ(dodb_init(), 0);
    }
    void TearDown() override {
        dodb_shutdown();
        dodb_wal_set_path(nullptr, 0);
        dodb_cpu_force_level(-1);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // CREATE TABLE through the C entry, columns as (name, kind, flags).
    static void Create(const char* name, std::vector<std::tuple<const char*, uint32_t, uint32_t>> cols) {
        std::vector<dodb_column_spec> specs;
        for (auto& [n, k, f] : cols) {
            dodb_column_spec s{};
            s.name = n;
            s.kind = k;
            s.flags = f;
            specs.push_back(s);
        }
        ASSERT_EQ(dodb_table_create(name, strlen(name), specs.data(), uint32_t(specs.size())), 0) << name;
    }
    std::string dir, walPath;
};

}  // namespace dodbtest
