#pragma once
// Owned memory for HPACK tables and decoded lists in tests.
#include <string>
#include <vector>

#include "Net/Http2/Hpack.h"
#include "Support/HexBytes.h"

namespace Oskeldar::Brevanta::Http::TestSupport {

using Oskeldar::TestSupport::FromHex;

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
