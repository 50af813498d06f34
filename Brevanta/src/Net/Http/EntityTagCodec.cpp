// One entity tag (RFC 9110 section 8.8.3). Digests and version hashes are long runs of
// lower-case hex digits; storing the run as bytes halves it.
#include <array>

#include "Net/Http/CodecSupport.h"
#include "Net/Http/FieldCodecs.h"
#include "Net/Http/ShortNames.h"

namespace Oskeldar::Brevanta::Http {

using Core::Error;
using Core::Fail;
using Core::Result;
using Core::Status;
using namespace CodecDetail;
using namespace ShortNames;

namespace {

constexpr uint8_t kTagWeak = 0x01, kTagHexHead = 0x02;
constexpr size_t kMinHexRun = 8;


// etagc: %x21 / %x23-7E / obs-text.
bool IsTagChar(uint8_t c) { return c > 0x20 && c != '"' && c != 0x7F; }

size_t EvenHexRun(sv s) {
    size_t n = 0;
    while (n < s.size() && IsLowerHex(s[n])) ++n;
    return n & ~size_t(1);
}

uint8_t HexValue(char c) { return uint8_t(IsDigit(c) ? c - '0' : c - 'a' + 10); }

}  // namespace

Status ParseEntityTag(sv value, TextWriter& out) {
    sv t = TrimBlank(value);
    bool weak = false;
    if (t.size() > 1 && t.substr(0, 2) == "W/") {
        weak = true;
        t.remove_prefix(2);
    }
    if (t.size() < 2 || t.front() != '"' || t.back() != '"') return Err(Error::SchemaCannotRepresent);
    const sv opaque = t.substr(1, t.size() - 2);
    for (char c : opaque)
        if (!IsTagChar(uint8_t(c))) return Err(Error::SchemaCannotRepresent);
    const size_t run = EvenHexRun(opaque);
    const uint64_t before = out.used;
    Status s = Status::Ok();
    if (run >= kMinHexRun) {
        s = WriteCompactByte(out, uint8_t((weak ? kTagWeak : 0) | kTagHexHead));
        if (s) s = WriteCompactVarint(out, run / 2);
        if (s) {
            auto room = ReserveText(out, run / 2);
            if (!room) {
                s = Err(room.error());
            } else {
                for (size_t i = 0; i < run / 2; ++i)
                    (*room)[i] = uint8_t(HexValue(opaque[2 * i]) << 4 | HexValue(opaque[2 * i + 1]));
            }
        }
        if (s) s = WriteCompactString(out, opaque.substr(run), kCompactStringMax);
    } else {
        s = WriteCompactByte(out, weak ? kTagWeak : 0);
        if (s) s = WriteCompactString(out, opaque, kCompactStringMax);
    }
    return KeepWriterOnFailure(out, before, s);
}

Result<uint32_t> DecodeEntityTag(CompactReader& r, FieldSet& f) {
    const uint64_t position = r.position;
    const FieldSet saved = f;
    auto fail = [&](Error e) -> Result<uint32_t> {
        r.position = position;
        f = saved;
        return Fail(e);
    };
    auto flags = ReadCompactByte(r);
    if (!flags) return fail(flags.error());
    if (*flags >= 4) return fail(Error::UnassignedBitSet);
    sv head;
    if (*flags & kTagHexHead) {
        auto h = ReadCompactString(r, kCompactStringMax);
        if (!h) return fail(h.error());
        head = *h;
    }
    auto rest = ReadCompactString(r, kCompactStringMax);
    if (!rest) return fail(rest.error());
    // Only the form Parse writes is accepted, so equal tags have equal compact values.
    const size_t run = EvenHexRun(*rest);
    if (*flags & kTagHexHead) {
        if (head.size() < kMinHexRun / 2 || run >= 2) return fail(Error::InvalidStructure);
    } else if (run >= kMinHexRun) {
        return fail(Error::InvalidStructure);
    }
    for (char c : *rest)
        if (!IsTagChar(uint8_t(c))) return fail(Error::InvalidStructure);
    // The canonical text is built at the end of the text storage, then interned there.
    const uint64_t length = ((*flags & kTagWeak) ? 2 : 0) + 2 + head.size() * 2 + rest->size();
    const uint64_t limit = f.textCapacity < 0xFFFFFFFFull ? f.textCapacity : 0xFFFFFFFFull;
    if (f.textUsed > limit || length > limit - f.textUsed) return fail(Error::LengthOverBudget);
    uint8_t* p = f.text + f.textUsed;
    size_t n = 0;
    if (*flags & kTagWeak) p[n++] = 'W', p[n++] = '/';
    p[n++] = '"';
    static constexpr char kHex[] = "0123456789abcdef";
    for (char c : head) {
        p[n++] = uint8_t(kHex[uint8_t(c) >> 4]);
        p[n++] = uint8_t(kHex[uint8_t(c) & 15]);
    }
    for (char c : *rest) p[n++] = uint8_t(c);
    p[n++] = '"';
    f.textUsed += uint32_t(n);
    auto index = f.InternTail(uint32_t(n));
    if (!index) return fail(index.error());
    return *index;
}

}  // namespace Oskeldar::Brevanta::Http
