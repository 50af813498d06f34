#include "Net/Http/CompactValues.h"

#include <cstring>

#include "Net/Http/HttpDate.h"
#include "Net/Http/MessageRecords.h"
#include "Net/Http/StructuredFields.h"

namespace Oskeldar::Brevanta::Http {
namespace {

using Core::Error;
using Core::Fail;
using Core::Result;
using Core::Status;

uint64_t ZigZag(int64_t v) { return (uint64_t(v) << 1) ^ uint64_t(v >> 63); }
int64_t UnZigZag(uint64_t u) { return int64_t((u >> 1) ^ (uint64_t(0) - (u & 1))); }

}  // namespace

Status WriteCompactVarint(TextWriter& w, uint64_t value) {
    unsigned length, code;
    if (value < 64) {
        length = 1, code = 0;
    } else if (value < 16384) {
        length = 2, code = 1;
    } else if (value < (uint64_t(1) << 30)) {
        length = 4, code = 2;
    } else if (value <= kVarintMax) {
        length = 8, code = 3;
    } else {
        return Status::Fail(Error::VarintOutOfRange);
    }
    if (w.Free() < length) return Status::Fail(Error::BufferTooSmall);
    uint8_t* p = w.data + w.used;
    for (unsigned i = 0; i < length; ++i) p[i] = uint8_t(value >> (8 * (length - 1 - i)));
    p[0] |= uint8_t(code << 6);
    w.used += length;
    return Status::Ok();
}

Result<uint64_t> ReadCompactVarint(CompactReader& r) {
    if (r.Remaining() == 0) return Fail(Error::Truncated);
    const uint8_t* p = r.data + r.position;
    const unsigned length = 1u << (p[0] >> 6);
    if (r.Remaining() < length) return Fail(Error::Truncated);
    uint64_t v = p[0] & 0x3F;
    for (unsigned i = 1; i < length; ++i) v = (v << 8) | p[i];
    if ((length == 2 && v < 64) || (length == 4 && v < 16384) || (length == 8 && v < (uint64_t(1) << 30)))
        return Fail(Error::NonMinimalVarint);
    r.position += length;
    return v;
}

Status WriteCompactString(TextWriter& w, std::string_view bytes, uint64_t maximum) {
    if (bytes.size() > maximum) return Status::Fail(Error::LengthOverBudget);
    const uint64_t before = w.used;
    if (Status s = WriteCompactVarint(w, bytes.size()); !s) return s;
    if (w.Free() < bytes.size()) {
        w.used = before;
        return Status::Fail(Error::BufferTooSmall);
    }
    if (!bytes.empty()) std::memcpy(w.data + w.used, bytes.data(), bytes.size());
    w.used += bytes.size();
    return Status::Ok();
}

Result<std::string_view> ReadCompactString(CompactReader& r, uint64_t maximum) {
    const uint64_t before = r.position;
    auto n = ReadCompactVarint(r);
    if (!n) return Fail(n.error());
    if (*n > maximum) {
        r.position = before;
        return Fail(Error::LengthOverBudget);
    }
    if (r.Remaining() < *n) {
        r.position = before;
        return Fail(Error::Truncated);
    }
    std::string_view v(reinterpret_cast<const char*>(r.data + r.position), size_t(*n));
    r.position += *n;
    return v;
}

Status WriteCompactSigned(TextWriter& w, int64_t value) { return WriteCompactVarint(w, ZigZag(value)); }

Result<int64_t> ReadCompactSigned(CompactReader& r) {
    auto u = ReadCompactVarint(r);
    if (!u) return Fail(u.error());
    return UnZigZag(*u);
}

Status WriteCompactBits(TextWriter& w, uint64_t bits, uint64_t allowed) {
    if ((bits & ~allowed) != 0) return Status::Fail(Error::UnassignedBitSet);
    return WriteCompactVarint(w, bits);
}

Result<uint64_t> ReadCompactBits(CompactReader& r, uint64_t allowed) {
    const uint64_t before = r.position;
    auto v = ReadCompactVarint(r);
    if (!v) return v;
    if ((*v & ~allowed) != 0) {
        r.position = before;
        return Fail(Error::UnassignedBitSet);
    }
    return v;
}

Status WriteCompactDate(TextWriter& w, int64_t seconds) {
    if (seconds < 0 || seconds > int64_t(0xFFFFFFFF)) return Status::Fail(Error::TimeOutOfRange);
    if (w.Free() < 4) return Status::Fail(Error::BufferTooSmall);
    for (int i = 0; i < 4; ++i) w.data[w.used + i] = uint8_t(uint64_t(seconds) >> (8 * i));
    w.used += 4;
    return Status::Ok();
}

Result<int64_t> ReadCompactDate(CompactReader& r) {
    if (r.Remaining() < 4) return Fail(Error::Truncated);
    uint64_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint64_t(r.data[r.position + i]) << (8 * i);
    r.position += 4;
    return int64_t(v);
}

Status WriteCompactDateDelta(TextWriter& w, int64_t reference, int64_t seconds) {
    int64_t delta;
    if (__builtin_sub_overflow(seconds, reference, &delta)) return Status::Fail(Error::TimeOutOfRange);
    return WriteCompactSigned(w, delta);
}

Result<int64_t> ReadCompactDateDelta(CompactReader& r, int64_t reference) {
    const uint64_t before = r.position;
    auto d = ReadCompactSigned(r);
    if (!d) return d;
    int64_t v;
    if (__builtin_add_overflow(reference, *d, &v)) {
        r.position = before;
        return Fail(Error::TimeOutOfRange);
    }
    return v;
}

Status WriteCompactByte(TextWriter& w, uint8_t value) {
    if (w.Free() < 1) return Status::Fail(Error::BufferTooSmall);
    w.data[w.used++] = value;
    return Status::Ok();
}

Result<uint8_t> ReadCompactByte(CompactReader& r) {
    if (r.Remaining() < 1) return Fail(Error::Truncated);
    return r.data[r.position++];
}

Status WriteUnsignedDecimal(TextWriter& w, uint64_t value) {
    char buf[20];
    size_t n = 0;
    do {
        buf[19 - n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return AppendText(w, std::string_view(buf + 20 - n, n));
}

Status WriteDecimal(TextWriter& w, int64_t value) {
    const uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    const uint64_t before = w.used;
    if (value < 0 && !AppendText(w, "-")) return Status::Fail(Error::BufferTooSmall);
    Status s = WriteUnsignedDecimal(w, magnitude);
    if (!s) w.used = before;
    return s;
}

Status AppendText(TextWriter& w, std::string_view bytes) {
    if (w.Free() < bytes.size()) return Status::Fail(Error::BufferTooSmall);
    if (!bytes.empty()) std::memcpy(w.data + w.used, bytes.data(), bytes.size());
    w.used += bytes.size();
    return Status::Ok();
}

Result<std::span<uint8_t>> ReserveText(TextWriter& w, uint64_t count) {
    if (w.Free() < count) return Fail(Error::BufferTooSmall);
    std::span<uint8_t> room(w.data + w.used, size_t(count));
    w.used += count;
    return room;
}

std::string_view NextListElement(std::string_view& cursor, char separator) {
    const size_t at = cursor.find(separator);
    std::string_view element = cursor.substr(0, at);
    cursor = at == std::string_view::npos ? std::string_view() : cursor.substr(at + 1);
    while (!element.empty() && (element.front() == ' ' || element.front() == '\t')) element.remove_prefix(1);
    while (!element.empty() && (element.back() == ' ' || element.back() == '\t')) element.remove_suffix(1);
    return element;
}

Status WriteStoredFieldText(TextWriter& w, const FieldEntry& entry, const SfValueStore& store) {
    const GenericFieldValue& v = entry.value;
    switch (v.form) {
        case kGenericText: return AppendText(w, v.text);
        case kGenericItem:
            if (v.item.bare.kind == SfKind::Date && v.item.params.count == 0) {
                Status s = FormatHttpDate(v.item.bare.number, w.data, w.capacity, w.used);
                // A date past year 9999 still has its structured form.
                if (s || s.code != Error::HttpDateOutOfRange) return s;
            }
            return SerializeSfItem(v.item, store, w);
        case kGenericList: return SerializeSfList(v.members, store, w);
        case kGenericDictionary: return SerializeSfDictionary(v.members, store, w);
        default: return Status::Fail(Error::InvalidStructure);
    }
}

}  // namespace Oskeldar::Brevanta::Http
