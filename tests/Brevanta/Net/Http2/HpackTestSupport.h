#pragma once
// Owned memory for HPACK tables and decoded lists in tests.
#include <string>
#include <vector>

#include "Net/Http2/Hpack.h"

namespace Oskeldar::Brevanta::Http::TestSupport {

inline std::vector<uint8_t> FromHex(std::string_view hex) {
    std::vector<uint8_t> out;
    int hi = -1;
    for (char c : hex) {
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(uint8_t(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

struct TableMemory {
    std::vector<uint8_t> bytes;
    std::vector<HpackEntry> ring;
    explicit TableMemory(uint32_t maximum) : bytes(size_t(maximum) * 2 + 64), ring(RingFor(maximum)) {}
    static size_t RingFor(uint32_t maximum) {
        size_t n = 1;
        while (n <= maximum / 32) n *= 2;
        return n;
    }
};

struct ListMemory {
    std::vector<DecodedSlice> entries;
    std::vector<FieldId> ids;
    std::vector<uint8_t> kinds;
    std::vector<uint16_t> codes;
    std::vector<char> store;
    DecodedFieldList list;
    explicit ListMemory(uint32_t capacity = 256, size_t storeBytes = 65536)
        : entries(capacity), ids(capacity), kinds(capacity), codes(capacity), store(storeBytes) {
        list.entries = entries.data();
        list.ids = ids.data();
        list.kinds = kinds.data();
        list.codes = codes.data();
        list.entryCapacity = capacity;
        list.store = store.data();
        list.storeCapacity = store.size();
    }
    std::vector<std::pair<std::string, std::string>> Pairs() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (uint32_t i = 0; i < list.count; ++i)
            out.emplace_back(std::string(list.entries[i].Name()), std::string(list.entries[i].Value()));
        return out;
    }
};

}  // namespace Oskeldar::Brevanta::Http::TestSupport
