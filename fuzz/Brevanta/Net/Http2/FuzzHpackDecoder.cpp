// Header blocks from a peer. The first byte picks the table size and the list limit;
// the rest is split at 0xFF 0x00 pairs into consecutive blocks on one decoder.
//  - every decoded field, re-encoded by an encoder of the same size, decodes to the same
//    name and value on a fresh decoder, and the two dynamic tables stay equal;
//  - a failed block never reports fields beyond the list's capacity.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Net/Http2/Hpack.h"
#include "Brevanta/Net/Http2/FieldListMemory.h"

using namespace Oskeldar::Brevanta::Http;

namespace {

struct Table {
    std::vector<uint8_t> bytes;
    std::vector<HpackEntry> ring;
    explicit Table(uint32_t max) : bytes(size_t(max) * 2), ring(Ring(max)) {}
    static size_t Ring(uint32_t max) {
        size_t n = 1;
        while (n <= max / 32) n *= 2;
        return n;
    }
};

}  // namespace

using FuzzSupport::List;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t tableSizes[] = {0, 64, 256, 4096, 65536};
    const uint32_t max = tableSizes[data[0] % 5];
    const uint64_t listLimit = (data[0] & 0x80) ? 1024 : 65536;
    // Tables and lists are made once per size: the fuzzer runs many inputs.
    static Table* tables[5][3] = {};
    static List* lists[2] = {};
    static List* relistStore = new List(2048, 1 << 17);
    static std::vector<uint8_t> out(1 << 18);
    const int ti = data[0] % 5;
    for (auto& t : tables[ti])
        if (!t) t = new Table(max);
    Table& dm = *tables[ti][0];
    Table& em = *tables[ti][1];
    Table& rm = *tables[ti][2];
    List*& listSlot = lists[(data[0] & 0x80) ? 1 : 0];
    if (!listSlot) listSlot = new List(uint32_t(listLimit / 32), listLimit);
    List& list = *listSlot;
    List& relist = *relistStore;
    HpackDecoder dec, redec;
    HpackEncoder enc;
    dec.Init(dm.bytes, dm.ring, max);
    redec.Init(rm.bytes, rm.ring, max);
    enc.Init(em.bytes, em.ring, max);
    enc.SetPeerMaxSize(max);
    size_t at = 1;
    while (at <= size) {
        size_t end = at;
        while (end + 1 < size && !(data[end] == 0xFF && data[end + 1] == 0x00)) ++end;
        if (end + 1 >= size) end = size;
        auto r = dec.DecodeBlock({data + at, end - at}, list.l, listLimit);
        if (list.l.count > list.l.entryCapacity) abort();
        if (r) {
            std::vector<std::string> names, values;
            std::vector<EncoderField> fields;
            for (uint32_t i = 0; i < list.l.count; ++i) {
                names.emplace_back(list.l.entries[i].Name());
                values.emplace_back(list.l.entries[i].Value());
            }
            for (uint32_t i = 0; i < list.l.count; ++i) fields.push_back({names[i], values[i], kEncodeIncremental});
            TextWriter w{out.data(), out.size(), 0};
            if (!enc.EncodeBlock(fields, w)) abort();
            auto back = redec.DecodeBlock({out.data(), size_t(w.used)}, relist.l, 1ull << 40);
            if (!back || back->count != list.l.count) abort();
            for (uint32_t i = 0; i < list.l.count; ++i)
                if (relist.l.entries[i].Name() != names[i] || relist.l.entries[i].Value() != values[i]) abort();
            const HpackDynamicTable& a = enc.Table();
            const HpackDynamicTable& b = redec.Table();
            if (a.count != b.count || a.size != b.size) abort();
            for (uint32_t k = 1; k <= a.count; ++k)
                if (a.EntryName(a.Entry(k)) != b.EntryName(b.Entry(k)) ||
                    a.EntryValue(a.Entry(k)) != b.EntryValue(b.Entry(k)))
                    abort();
        } else {
            return 0;  // a failed block ends the connection
        }
        at = end + 2;
    }
    return 0;
}
