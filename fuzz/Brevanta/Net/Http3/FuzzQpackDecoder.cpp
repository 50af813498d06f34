// Field sections from a peer. The first byte picks the list limit and store size.
//  - only the decoder's own codes come back;
//  - a decoded section, encoded again, decodes to the same names and values.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Net/Http3/Qpack.h"
#include "Brevanta/Net/Http2/FieldListMemory.h"

using namespace Oskeldar::Brevanta::Http;
using Oskeldar::Brevanta::Core::Error;

namespace {

bool Expected(Error e) {
    switch (e) {
    case Error::QpackDecompressionFailed:
    case Error::QpackInvalidIndex:
    case Error::HpackInvalidInteger:
    case Error::HpackInvalidHuffman:
    case Error::HpackHeaderListTooLarge:
    case Error::Truncated:
    case Error::ArenaFull:
        return true;
    default:
        return false;
    }
}

}  // namespace

using FuzzSupport::List;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint64_t maxList = (data[0] & 0x80) ? 256 : (1u << 20);
    const size_t storeBytes = (data[0] & 0x40) ? 16 : 65536;
    List list(64, storeBytes);
    auto r = QpackDecoder::DecodeSection({data + 1, size - 1}, 0, list.l, maxList);
    if (!r) {
        if (!Expected(r.error()) || list.l.count > list.l.entryCapacity) std::abort();
        return 0;
    }
    if (r->count != list.l.count || r->count > list.l.entryCapacity) std::abort();
    std::vector<std::string> names, values;
    std::vector<EncoderField> fields;
    for (uint32_t i = 0; i < r->count; ++i) {
        names.emplace_back(list.l.entries[i].Name());
        values.emplace_back(list.l.entries[i].Value());
    }
    for (uint32_t i = 0; i < r->count; ++i) fields.push_back({names[i], values[i], FieldEncodeMode(i % 3)});
    std::vector<uint8_t> out(size * 2 + 64 + 128 * size_t(r->count));
    TextWriter w{out.data(), out.size(), 0};
    if (!QpackEncoder::EncodeSection(fields, w)) std::abort();
    List again(64, 1 << 20);
    auto back = QpackDecoder::DecodeSection({out.data(), size_t(w.used)}, 0, again.l, 1u << 30);
    if (!back || back->count != r->count) std::abort();
    for (uint32_t i = 0; i < r->count; ++i)
        if (again.l.entries[i].Name() != names[i] || again.l.entries[i].Value() != values[i]) std::abort();
    return 0;
}
