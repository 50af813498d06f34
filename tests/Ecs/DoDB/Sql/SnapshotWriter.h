#pragma once
// A small writer of manifest and snapshot images, byte by byte, for the loader's tests and
// the fuzz seeds (the store itself never writes these files).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace snapwriter {

inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
inline void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }
inline void PutName(std::vector<uint8_t>& b, size_t at, const std::string& s, size_t cap = 64) {
    std::memcpy(b.data() + at, s.data(), std::min(s.size(), cap));
}

struct SnapColumn {
    std::string name;
    uint32_t kind = 2, width = 4, flags = 0, group = 0, lanes = 0;
    bool range = false;
    int64_t low = 0, high = 0;
    uint8_t encoding = 0;
    std::vector<uint8_t> parameterBlock{};  // encoding 2
    uint64_t parameter = 0;                 // encoding 1
    std::vector<uint8_t> data{};            // the column's data area
    std::vector<bool> nulls{};              // empty: no NULL bitmap
    std::vector<std::string> heap{};        // entries in order; empty: no heap
};

struct Link {  // a foreign-key or named-index record
    uint8_t a = 0, b = 0, c = 0;
    uint32_t length = 0;  // index name length
    std::string name;
};

struct Snapshot {
    std::string table;
    uint64_t rows = 0;
    std::vector<SnapColumn> columns;
    uint32_t keyColumn = 0xFFFFFFFFu;
    std::vector<std::vector<uint8_t>> keys;  // {count, primary, columns...}
    bool identity = false;
    uint64_t nextIdentity = 0;
    std::vector<Link> foreignKeys, indexes;

    std::vector<uint8_t> Build() const {
        const size_t n = columns.size();
        std::vector<uint8_t> b(256 + 160 * n, 0);
        std::memcpy(b.data(), "DODBSNP\x01", 8);
        PutName(b, 16, table);
        Put32(b, 80, uint32_t(n));
        Put64(b, 84, rows);
        Put32(b, 112, keyColumn);
        Put32(b, 124, uint32_t(keys.size()));
        for (size_t k = 0; k < keys.size() && k < 4; ++k)
            for (size_t j = 0; j < keys[k].size() && j < 8; ++j) b[128 + 8 * k + j] = keys[k][j];
        Put32(b, 160, identity ? 1 : 0);
        Put64(b, 168, nextIdentity);
        auto area = [&](const std::vector<uint8_t>& bytes) {
            const size_t at = b.size();
            b.insert(b.end(), bytes.begin(), bytes.end());
            while (b.size() % 4) b.push_back(0);
            return uint32_t(at);
        };
        for (size_t i = 0; i < n; ++i) {
            const SnapColumn& c = columns[i];
            const size_t r = 256 + 160 * i;
            PutName(b, r, c.name, 63);
            Put32(b, r + 64, c.kind);
            Put32(b, r + 68, c.width);
            Put32(b, r + 72, c.flags);
            Put32(b, r + 76, c.group);
            Put32(b, r + 80, c.lanes);
            b[r + 85] = c.range;
            b[r + 86] = c.encoding;
            std::memcpy(b.data() + r + 120, &c.low, 8);
            std::memcpy(b.data() + r + 128, &c.high, 8);
            Put64(b, r + 152, c.parameter);
            const uint32_t data = area(c.data);
            Put32(b, r + 88, data);
            if (!c.nulls.empty()) {
                std::vector<uint8_t> bits((c.nulls.size() + 7) / 8, 0);
                for (size_t k = 0; k < c.nulls.size(); ++k)
                    if (c.nulls[k]) bits[k / 8] |= uint8_t(1u << (k % 8));
                b[r + 84] = 1;
                Put32(b, r + 104, area(bits));
            }
            if (!c.heap.empty()) {
                std::vector<uint8_t> heap(4, 0);
                for (const std::string& e : c.heap) {
                    const size_t at = heap.size();
                    heap.resize(at + 8 + e.size(), 0);
                    const uint32_t len = uint32_t(e.size());
                    std::memcpy(heap.data() + at + 4, &len, 4);
                    std::memcpy(heap.data() + at + 8, e.data(), e.size());
                }
                Put32(b, r + 136, area(heap));
                Put64(b, r + 144, heap.size());
            }
            if (c.encoding == 2) {
                b[r + 87] = uint8_t(c.parameterBlock.size());
                Put32(b, r + 152, area(c.parameterBlock));
            }
        }
        auto links = [&](const std::vector<Link>& list, size_t countAt, size_t offsetAt, bool index) {
            if (list.empty()) return;
            std::vector<uint8_t> bytes(72 * list.size(), 0);
            for (size_t k = 0; k < list.size(); ++k) {
                uint8_t* r = bytes.data() + 72 * k;
                r[0] = list[k].a;
                r[1] = list[k].b;
                if (!index) r[2] = list[k].c;
                if (index) std::memcpy(r + 4, &list[k].length, 4);
                std::memcpy(r + 8, list[k].name.data(), std::min<size_t>(list[k].name.size(), 63));
            }
            const uint32_t at = area(bytes);
            Put32(b, countAt, uint32_t(list.size()));
            Put64(b, offsetAt, at);
            if (index) Put64(b, 116, at + bytes.size());
        };
        links(foreignKeys, 176, 180, false);
        links(indexes, 188, 192, true);
        return b;
    }
};

inline std::vector<uint8_t> Manifest(uint32_t generation, const std::string& wal, uint64_t checkpoint,
                                     const std::vector<uint32_t>& ids) {
    std::vector<uint8_t> b(96 + 4 * ids.size(), 0);
    std::memcpy(b.data(), "DODBMAN\x01", 8);
    Put32(b, 12, generation);
    PutName(b, 16, wal);
    Put32(b, 80, uint32_t(ids.size()));
    Put64(b, 88, checkpoint);
    for (size_t i = 0; i < ids.size(); ++i) Put32(b, 96 + 4 * i, ids[i]);
    return b;
}

template <class T>
std::vector<uint8_t> Cells(const std::vector<T>& values) {
    std::vector<uint8_t> b(values.size() * sizeof(T));
    std::memcpy(b.data(), values.data(), b.size());
    return b;
}

// 32-byte text cells: the length, and the bytes inline when they fit (22 at most).
inline std::vector<uint8_t> TextCells(const std::vector<std::string>& texts) {
    std::vector<uint8_t> b(32 * texts.size(), 0);
    for (size_t i = 0; i < texts.size(); ++i) {
        const uint16_t n = uint16_t(texts[i].size());
        std::memcpy(b.data() + 32 * i, &n, 2);
        if (n <= 22) std::memcpy(b.data() + 32 * i + 2, texts[i].data(), n);
    }
    return b;
}

}  // namespace snapwriter
