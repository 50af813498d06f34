#pragma once
// Owned memory for a decoded field list in the field-section fuzz targets.
#include <cstdint>
#include <vector>

#include "Net/Http2/Hpack.h"

namespace FuzzSupport {

using namespace Oskeldar::Brevanta::Http;

struct List {
    std::vector<DecodedSlice> e;
    std::vector<FieldId> ids;
    std::vector<uint8_t> kinds;
    std::vector<uint16_t> codes;
    std::vector<char> store;
    DecodedFieldList l;
    List(uint32_t cap, size_t storeBytes) : e(cap), ids(cap), kinds(cap), codes(cap), store(storeBytes) {
        l.entries = e.data();
        l.ids = ids.data();
        l.kinds = kinds.data();
        l.codes = codes.data();
        l.entryCapacity = cap;
        l.store = store.data();
        l.storeCapacity = store.size();
    }
};

}  // namespace FuzzSupport
