/*
 * Fill, FillBool and FillText size a TestColumn's vectors through Init, store the cells and leave
 * rec pointing at them, ready for a writer under test. PutHeader lays down the header such a
 * writer continues after. ReadColumnarResult and ReadRowResult then parse the header and move one
 * offset through the body, turning each cell into raw bytes or none. Broken layout rules are
 * reported with EXPECT macros, so decoding goes on after a mismatch.
 */
#pragma once
// Helpers of the result-writer, grouping and sort tests: column records built by hand
// and an independent reader of the row and columnar result encodings.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Ecs/DoDB/Sql/DoDbSqlResults.h"

namespace restest {

// A column record over vectors the test owns.
struct TestColumn {
    std::vector<uint8_t> data;
    std::vector<uint8_t> validity;
    dodb_column rec{};

    TestColumn() = default;
    // rec holds raw pointers into this object's own vectors, so a copied record would still point
    // at the source's storage.
    TestColumn(const TestColumn&) = delete;
    TestColumn& operator=(const TestColumn&) = delete;

    // Width 0 means one bit per row: 10 rows take 10 / 8 + 64 = 65 bytes, while width 4 takes 10 *
    // 4 + 64 = 104. Nullable columns start with all validity bits clear, so a row is NULL until
    // its bit is set.
    void Init(uint32_t kind, uint32_t width, uint64_t rows, bool nullable) {
        data.assign(rows * (width ? width : 1) / (width ? 1 : 8) + 64, 0);
        validity.clear();
        if (nullable) validity.assign(rows / 8 + 8, 0);
        std::memset(&rec, 0, sizeof rec);
        rec.kind = kind;
        rec.width = width;
        rec.fd = -1;
        Sync();
    }
    // Call this again after resizing or reassigning either vector, since the storage may move. An
    // empty validity vector becomes a null pointer, which stands for a column without NULLs.
    void Sync() {
        rec.data = data.data();
        rec.validity = validity.empty() ? nullptr : validity.data();
    }
    bool Valid(uint64_t r) const { return validity.empty() || dodb_bit_get(validity.data(), r); }
};

// T is copied bytewise, and its size becomes the column width. An empty optional is allowed only
// when nullable is true; otherwise there is no bitmap to mark it in.
template <class T>
void Fill(TestColumn& c, uint32_t kind, const std::vector<std::optional<T>>& values, bool nullable = true) {
    c.Init(kind, sizeof(T), values.size(), nullable);
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i]) {
            std::memcpy(c.data.data() + i * sizeof(T), &*values[i], sizeof(T));
            if (nullable) dodb_bit_set(c.validity.data(), i);
        } else {
            EXPECT_TRUE(nullable);
            T junk;  // a NULL cell's stored bytes must not leak into results
            std::memset(&junk, 0x5A, sizeof junk);
            std::memcpy(c.data.data() + i * sizeof(T), &junk, sizeof(T));
        }
    }
}

inline void FillBool(TestColumn& c, const std::vector<std::optional<bool>>& values) {
    c.Init(DODB_BOOL, 0, values.size(), true);
    // Replaces the bytes Init reserved with a bitmap of its own size, hence the second Sync.
    c.data.assign(values.size() / 8 + 8, 0);
    c.Sync();
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i]) {
            dodb_bit_set(c.validity.data(), i);
            dodb_bit_put(c.data.data(), i, *values[i]);
        } else {
            dodb_bit_set(c.data.data(), i);  // junk bit under a NULL
        }
    }
}

// Each cell is a 32-byte slot. The arenas must exist before dodb_text_cell_set is handed one. NULL
// rows are skipped and keep the zero bytes from Init.
inline void FillText(TestColumn& c, const std::vector<std::optional<std::string>>& values) {
    EXPECT_EQ(dodb_store_arenas_ensure(), 0);
    c.Init(DODB_VARCHAR, 32, values.size(), true);
    for (size_t i = 0; i < values.size(); ++i) {
        if (!values[i]) continue;
        EXPECT_EQ(dodb_text_cell_set(c.data.data() + i * 32, values[i]->data(), uint32_t(values[i]->size()),
                                     dodb_cell_arena()),
                  0);
        dodb_bit_set(c.validity.data(), i);
    }
}

// ---------------------------------------------------------------------------------------
// Reading results

template <class T>
T Get(const uint8_t* p) {
    T v;
    // Fields may sit at unaligned offsets, such as the row count at byte 5, so the value is copied
    // instead of read through a cast pointer.
    std::memcpy(&v, p, sizeof(T));
    return v;
}

struct Header {
    uint8_t tag = 0;
    uint32_t columns = 0;
    uint32_t rows = 0;
    std::vector<uint8_t> kinds;
    std::vector<std::string> names;
    // Offset of the first byte after the header, where the first column or row begins.
    uint64_t length = 0;
};

inline Header ReadHeader(const uint8_t* b) {
    Header h;
    h.tag = b[0];
    h.columns = Get<uint32_t>(b + 1);
    h.rows = Get<uint32_t>(b + 5);
    uint64_t at = 9;
    for (uint32_t c = 0; c < h.columns; ++c) {
        h.kinds.push_back(b[at]);
        uint8_t n = b[at + 1];
        h.names.emplace_back(reinterpret_cast<const char*>(b + at + 2), n);
        at += 2 + n;
    }
    h.length = at;
    return h;
}

// Writes a header for `kinds` (names c0, c1, ...) and returns its length.
inline uint64_t PutHeader(uint8_t* b, const std::vector<uint8_t>& kinds, const std::vector<std::string>& names = {}) {
    // The header starts with tag 1 and zero rows; a columnar writer later changes the tag to 7 and
    // fills in the row count.
    b[0] = 1;
    uint32_t n = uint32_t(kinds.size()), zero = 0;
    std::memcpy(b + 1, &n, 4);
    std::memcpy(b + 5, &zero, 4);
    uint64_t at = 9;
    for (size_t i = 0; i < kinds.size(); ++i) {
        std::string name = i < names.size() ? names[i] : "c" + std::to_string(i);
        b[at] = kinds[i];
        // The name length is a single byte, so a name can have at most 255 bytes.
        b[at + 1] = uint8_t(name.size());
        std::memcpy(b + at + 2, name.data(), name.size());
        at += 2 + name.size();
    }
    return at;
}

// One decoded cell: bytes of the value (fixed width, text bytes, or BOOL 0/1), or none.
using Cell = std::optional<std::string>;

// Callers deal with BOOL and text before relying on this, because the default of 8 does not
// describe them.
inline uint32_t ColumnarWidth(uint32_t kind) {
    switch (kind) {
        case DODB_INT8: case DODB_UINT8: return 1;
        case DODB_INT16: case DODB_UINT16: case DODB_FLOAT16: return 2;
        case DODB_INT: case DODB_UINT32: case DODB_FLOAT: return 4;
        case DODB_MAT4: return 64;
        default: return 8;
    }
}

// Decodes one columnar column at *at; checks the padding bytes are zero and the bits past
// the last row are clear.
inline std::vector<Cell> ReadColumnar(const uint8_t* b, uint64_t* at, uint32_t kind, uint32_t rows,
                                      uint32_t width = 0) {
    std::vector<Cell> out(rows);
    const uint8_t* bits = b + *at;
    const uint64_t bitBytes = (rows + 7) / 8;
    // With 10 rows the bitmap has 2 bytes, and bits 10 to 15 must be clear.
    for (uint64_t r = rows; r < bitBytes * 8; ++r) EXPECT_FALSE(dodb_bit_get(bits, r)) << "bit past the rows " << r;
    *at += bitBytes;
    // Alignment counts from the start of the buffer, not of the column: at offset 13, alignment 4
    // skips bytes 13 to 15.
    auto pad = [&](uint64_t alignment) {
        while (*at % alignment) {
            EXPECT_EQ(b[*at], 0) << "padding at " << *at;
            ++*at;
        }
    };
    if (kind == DODB_BOOL) {
        for (uint32_t r = 0; r < rows; ++r) {
            EXPECT_LE(b[*at + r], 1);
            if (!dodb_bit_get(bits, r)) EXPECT_EQ(b[*at + r], 0);
            else out[r] = std::string(1, char(b[*at + r]));
        }
        *at += rows;
        return out;
    }
    // There are rows + 1 offsets, the last being the total text size. "hi", "" and NULL give 0 2 2
    // 2, so only the bitmap tells an empty text from a NULL.
    if (kind == DODB_VARCHAR || kind == DODB_BLOB) {
        pad(4);
        const uint8_t* offsets = b + *at;
        *at += 4 * (uint64_t(rows) + 1);
        EXPECT_EQ(Get<uint32_t>(offsets), 0u);
        for (uint32_t r = 0; r < rows; ++r) {
            uint32_t o0 = Get<uint32_t>(offsets + 4 * r), o1 = Get<uint32_t>(offsets + 4 * r + 4);
            EXPECT_LE(o0, o1);
            if (dodb_bit_get(bits, r)) out[r] = std::string(reinterpret_cast<const char*>(b + *at + o0), o1 - o0);
            else EXPECT_EQ(o0, o1);
        }
        *at += Get<uint32_t>(offsets + 4 * rows);
        return out;
    }
    // A nonzero width overrides the table. Data is aligned to the largest of 1, 2, 4 or 8 that
    // does not exceed the width, except that MAT4 needs 16.
    const uint32_t w = width ? width : ColumnarWidth(kind);
    pad(kind == DODB_MAT4 ? 16 : w >= 8 ? 8 : w >= 4 ? 4 : w >= 2 ? 2 : 1);
    for (uint32_t r = 0; r < rows; ++r) {
        std::string cell(reinterpret_cast<const char*>(b + *at + uint64_t(r) * w), w);
        if (dodb_bit_get(bits, r)) out[r] = cell;
        else EXPECT_EQ(cell, std::string(w, '\0')) << "a NULL cell is zero";
    }
    *at += uint64_t(rows) * w;
    return out;
}

// A whole tag-7 result: columns of cells; checks the end equals `length`.
inline std::vector<std::vector<Cell>> ReadColumnarResult(const uint8_t* b, uint64_t length, Header* header = nullptr) {
    Header h = ReadHeader(b);
    EXPECT_EQ(h.tag, 7);
    std::vector<std::vector<Cell>> cols;
    uint64_t at = h.length;
    // The offset carries over from column to column, so a wrong length in one column shifts the
    // padding and data of those after it.
    for (uint32_t c = 0; c < h.columns; ++c) cols.push_back(ReadColumnar(b, &at, h.kinds[c], h.rows));
    EXPECT_EQ(at, length);
    if (header) *header = h;
    return cols;
}

// A whole tag-1 result: rows of cells.
inline std::vector<std::vector<Cell>> ReadRowResult(const uint8_t* b, uint64_t length, Header* header = nullptr) {
    Header h = ReadHeader(b);
    EXPECT_EQ(h.tag, 1);
    std::vector<std::vector<Cell>> rows;
    uint64_t at = h.length;
    for (uint32_t r = 0; r < h.rows; ++r) {
        std::vector<Cell> row;
        for (uint32_t c = 0; c < h.columns; ++c) {
            EXPECT_LT(at, length);
            // Each cell starts with a marker: 0 means a value follows, 1 means NULL and no further
            // bytes.
            uint8_t marker = b[at++];
            EXPECT_LE(marker, 1);
            if (marker) {
                row.emplace_back();
                continue;
            }
            uint64_t n = ColumnarWidth(h.kinds[c]);
            if (h.kinds[c] == DODB_BOOL) n = 1;
            // Text has a two-byte length in front of its bytes. Nothing in the row encoding is
            // padded.
            if (h.kinds[c] == DODB_VARCHAR) {
                n = Get<uint16_t>(b + at);
                at += 2;
            }
            row.emplace_back(std::string(reinterpret_cast<const char*>(b + at), n));
            at += n;
        }
        rows.push_back(row);
    }
    EXPECT_EQ(at, length);
    if (header) *header = h;
    return rows;
}

// Gives a value the form of a decoded Cell. T must have the column's width: a BIGINT cell of 5
// equals Bytes<int64_t>(5), not Bytes<int32_t>(5).
template <class T>
std::string Bytes(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace restest
