#pragma once
// A reader of statement results for tests: runs a statement through dodb_exec and decodes
// the status byte, a status-4 message, and a status-1 row set (column headers, then rows
// of typed values with NULLs and composites), checking that the bytes add up exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/DoDB/Sql/DoDbSqlExecutor.h"

namespace resultdecode {

struct Value {
    bool isNull = true;
    uint32_t kind = 0;           // header kind (16 composite)
    int64_t i = 0;               // integer kinds sign- or zero-extended, BOOL 0/1
    uint64_t u = 0;              // the raw bits of a fixed-width cell (zero-extended)
    double d = 0;                // FLOAT, DOUBLE
    std::string bytes;           // VARCHAR, BLOB, and the raw bytes of other wide cells
    uint8_t composite = 0;       // composite: type number, lane count, mask and lanes
    uint8_t lanes = 0;
    uint32_t laneMask = 0;
    std::vector<float> laneValues;
};

struct Column {
    uint32_t kind;
    std::string name;
};

struct Result {
    int64_t rc = 0;
    std::vector<uint8_t> bytes;  // the result (rc bytes on success)
    uint8_t status = 0;
    std::string message;         // status 4 with a message
    uint32_t rowCountField = 0;
    std::vector<Column> columns;
    std::vector<std::vector<Value>> rows;
    bool decoded = false;        // a status-1 row set was decoded to its last byte
    bool cut = false;            // the header says fewer rows follow than were selected

    const Value& at(size_t row, size_t column) const { return rows.at(row).at(column); }
    // Integer values of one column (NULL as `nullAs`).
    std::vector<int64_t> Ints(size_t column, int64_t nullAs = INT64_MIN) const {
        std::vector<int64_t> out;
        for (const auto& r : rows) out.push_back(r.at(column).isNull ? nullAs : r.at(column).i);
        return out;
    }
    std::vector<std::string> Texts(size_t column, const std::string& nullAs = "<null>") const {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.at(column).isNull ? nullAs : r.at(column).bytes);
        return out;
    }
};

inline uint32_t FixedWidth(uint32_t kind) {
    switch (kind) {
        case DODB_INT8: case DODB_UINT8: return 1;
        case DODB_INT16: case DODB_UINT16: case DODB_FLOAT16: return 2;
        case DODB_INT: case DODB_UINT32: case DODB_FLOAT: return 4;
        case DODB_BIGINT: case DODB_UINT64: case DODB_DOUBLE: case DODB_TIMESTAMP: return 8;
        case DODB_MAT4: return 64;
        default: return 0;
    }
}

// Decodes `r.bytes` as a status-1 result; false (with a test failure) when malformed.
inline bool DecodeRows(Result& r) {
    const std::vector<uint8_t>& b = r.bytes;
    size_t p = 0;
    auto need = [&](size_t n) {
        if (p + n > b.size()) {
            ADD_FAILURE() << "result truncated at byte " << p << " (needs " << n << " of " << b.size() << ")";
            return false;
        }
        return true;
    };
    if (!need(9)) return false;
    uint32_t columns = 0;
    std::memcpy(&columns, b.data() + 1, 4);
    std::memcpy(&r.rowCountField, b.data() + 5, 4);
    r.cut = (columns & kDoDbResultCut) != 0;
    columns &= ~kDoDbResultCut;
    p = 9;
    for (uint32_t c = 0; c < columns; ++c) {
        if (!need(2)) return false;
        const uint32_t kind = b[p], length = b[p + 1];
        p += 2;
        if (!need(length)) return false;
        r.columns.push_back(Column{kind, std::string(reinterpret_cast<const char*>(b.data() + p), length)});
        p += length;
    }
    for (uint32_t row = 0; row < r.rowCountField; ++row) {
        std::vector<Value> values;
        for (const Column& c : r.columns) {
            Value v;
            v.kind = c.kind;
            if (!need(1)) return false;
            const uint8_t marker = b[p++];
            if (marker == 1) {
                values.push_back(v);
                continue;
            }
            if (marker != 0) {
                ADD_FAILURE() << "bad null marker " << int(marker) << " at byte " << p - 1;
                return false;
            }
            v.isNull = false;
            if (c.kind == DODB_VARCHAR || c.kind == DODB_BLOB) {
                const size_t lengthBytes = c.kind == DODB_VARCHAR ? 2 : 4;
                if (!need(lengthBytes)) return false;
                uint32_t n = 0;
                std::memcpy(&n, b.data() + p, lengthBytes);
                p += lengthBytes;
                if (!need(n)) return false;
                v.bytes.assign(reinterpret_cast<const char*>(b.data() + p), n);
                p += n;
            } else if (c.kind == 16) {
                if (!need(6)) return false;
                v.composite = b[p];
                v.lanes = b[p + 1];
                std::memcpy(&v.laneMask, b.data() + p + 2, 4);
                p += 6;
                if (!need(4u * v.lanes)) return false;
                for (uint32_t i = 0; i < v.lanes; ++i) {
                    float f;
                    std::memcpy(&f, b.data() + p + 4 * i, 4);
                    v.laneValues.push_back(f);
                }
                p += 4u * v.lanes;
            } else if (c.kind == DODB_BOOL) {
                if (!need(1)) return false;
                v.i = b[p];
                v.u = b[p];
                ++p;
            } else {
                const uint32_t w = FixedWidth(c.kind);
                if (w == 0) {
                    ADD_FAILURE() << "kind " << c.kind << " has no fixed width";
                    return false;
                }
                if (!need(w)) return false;
                v.bytes.assign(reinterpret_cast<const char*>(b.data() + p), w);
                if (w <= 8) std::memcpy(&v.u, b.data() + p, w);
                switch (c.kind) {
                    case DODB_INT8: v.i = int8_t(v.u); break;
                    case DODB_INT16: v.i = int16_t(v.u); break;
                    case DODB_INT: v.i = int32_t(v.u); break;
                    case DODB_FLOAT: { float f; std::memcpy(&f, b.data() + p, 4); v.d = f; break; }
                    case DODB_DOUBLE: std::memcpy(&v.d, b.data() + p, 8); break;
                    default: v.i = int64_t(v.u); break;
                }
                p += w;
            }
            values.push_back(v);
        }
        r.rows.push_back(std::move(values));
    }
    if (p != b.size()) {
        ADD_FAILURE() << "result has " << b.size() - p << " bytes after its last row";
        return false;
    }
    r.decoded = true;
    return true;
}

// Runs one statement (with a capacity and flags) and decodes what it answered.
inline Result Exec(const std::string& sql, uint64_t capacity = 1 << 20, uint64_t flags = 0) {
    Result r;
    std::vector<uint8_t> buffer(capacity + 16, 0xEE);
    r.rc = dodb_exec_flags(sql.data(), sql.size(), buffer.data(), capacity, flags);
    EXPECT_TRUE(buffer[capacity] == 0xEE) << sql << ": wrote past the capacity";
    if (r.rc > 0) {
        buffer.resize(size_t(r.rc));
        r.bytes = buffer;
    } else {
        buffer.resize(capacity < 64 ? capacity : 64);
        r.bytes = buffer;
    }
    if (capacity > 0) r.status = buffer.empty() ? 0 : buffer[0];
    if (r.status == 4 && r.rc == DODB_E_FAILED && buffer.size() >= 3) {
        uint16_t n;
        std::memcpy(&n, buffer.data() + 1, 2);
        std::vector<uint8_t> again(capacity, 0);
        // The message may be longer than the 64 bytes kept: read it from a fresh run.
        if (size_t(3 + n) > buffer.size()) {
            dodb_exec_flags(sql.data(), sql.size(), again.data(), capacity, flags);
            r.message.assign(reinterpret_cast<const char*>(again.data() + 3), n);
        } else {
            r.message.assign(reinterpret_cast<const char*>(buffer.data() + 3), n);
        }
    }
    if (r.rc > 0 && r.status == 1) DecodeRows(r);
    return r;
}

// Runs a statement that must succeed.
inline Result Ok(const std::string& sql, uint64_t capacity = 1 << 20, uint64_t flags = 0) {
    Result r = Exec(sql, capacity, flags);
    EXPECT_GT(r.rc, 0) << sql << " -> " << r.rc << " " << r.message;
    return r;
}

// The plan steps of the last statement run on the default context.
inline std::vector<dodb_plan_step> PlanSteps() {
    std::vector<uint8_t> copy(kDoDbPlanStateBytes);
    EXPECT_EQ(dodb_context_plan(dodb_context_default(), copy.data(), copy.size()), int64_t(kDoDbPlanStateBytes));
    dodb_plan_state state;
    std::memcpy(&state, copy.data(), kDoDbPlanStateBytes);
    std::vector<dodb_plan_step> steps;
    for (uint32_t i = 0; i < state.recordCount && i < kDoDbPlanRecords; ++i) {
        dodb_plan_step step;
        std::memcpy(&step, state.records[i], sizeof step);
        steps.push_back(step);
    }
    return steps;
}

// The first step of a type, or null. The steps are kept until the next call, so that
// FindStep(PlanSteps(), t)->op does not read a destroyed temporary.
inline const dodb_plan_step* FindStep(std::vector<dodb_plan_step> steps, uint16_t type) {
    static std::vector<dodb_plan_step> kept;
    kept = std::move(steps);
    for (const auto& s : kept)
        if (s.type == type) return &s;
    return nullptr;
}

}  // namespace resultdecode
