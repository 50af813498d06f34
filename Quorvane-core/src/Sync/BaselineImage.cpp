/*
 * Turns a byte buffer into a table set, or into the code of the first thing found wrong with it.
 * Decode checks the header and then calls ReadTable once per table, which calls ReadColumn, which
 * passes the payload to the fixed or the BLOB reader. They share one BaselineReader, whose
 * position moves forward through the buffer and whose sticky error lets several reads run in a row
 * before one check. Counts and lengths are checked before they size an allocation or a copy.
 */
#include "Sync/BaselineImage.h"

#include <cstring>

namespace Oskeldar::Quorvane {

namespace {

constexpr uint8_t kMagic[8] = {'D', 'O', 'D', 'B', 'T', 'S', 'S', 0x01};
constexpr uint32_t kVersion = 1;
// These limits also bound memory: table and column counts from the image are used to size vectors,
// so they are compared with the limits first.
constexpr uint32_t kMostTables = 256;
constexpr uint32_t kMostColumns = 64;
constexpr uint32_t kMostNameBytes = 63;
constexpr uint32_t kMostElemSize = 65536;
constexpr uint64_t kVarcharCell = 32;
// A cell has 2 length bytes, then text up to byte 24, which leaves room for 22.
constexpr uint16_t kMostVarcharInline = 22;

// Starts at the highest byte and shifts it up, so the bytes 34 12 give 0x1234 on a host of either
// byte order. Reading single bytes also means p needs no alignment.
uint64_t LoadLe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

// The table is indexed by the numeric error value, so its order must follow the enum; a new code
// needs its name at the same place. Values past the end give "unknown".
const char* BaselineDecodeErrorName(uint32_t error) {
    static const char* const kNames[] = {"none",
                                         "truncated",
                                         "bad magic",
                                         "bad version",
                                         "too many tables",
                                         "too many columns",
                                         "bad name length",
                                         "bad col_type",
                                         "bad elem_size",
                                         "bad kind",
                                         "payload_len exceeds buffer",
                                         "payload arithmetic mismatch",
                                         "bad VARCHAR cell",
                                         "bad BLOB entries",
                                         "trailing bytes"};
    return error < sizeof kNames / sizeof kNames[0] ? kNames[error] : "unknown";
}

void BaselineReader::SetError(BaselineDecodeError e) {
    // Keeping the first error matters because later checks see the zeros that failed reads return
    // and could otherwise replace the real cause.
    if (error == 0) error = static_cast<uint32_t>(e);
}

uint8_t BaselineReader::ReadU8() {
    if (error != 0) return 0;
    if (Left() < 1) {
        SetError(BaselineDecodeError::Truncated);
        return 0;
    }
    return data[position++];
}

uint32_t BaselineReader::ReadU32() {
    if (error != 0) return 0;
    // The test compares with the bytes left instead of adding to position, so it cannot overflow,
    // and position never passes size.
    if (Left() < 4) {
        SetError(BaselineDecodeError::Truncated);
        return 0;
    }
    const uint32_t v = uint32_t(LoadLe(data + position, 4));
    position += 4;
    return v;
}

uint64_t BaselineReader::ReadU64() {
    if (error != 0) return 0;
    if (Left() < 8) {
        SetError(BaselineDecodeError::Truncated);
        return 0;
    }
    const uint64_t v = LoadLe(data + position, 8);
    position += 8;
    return v;
}

std::string BaselineReader::ReadName() {
    const uint32_t length = ReadU32();
    if (error != 0) return {};
    // The length is judged before the buffer is consulted: a length of 500 is a bad name length
    // even when the image also ends too early.
    if (length < 1 || length > kMostNameBytes) {
        SetError(BaselineDecodeError::BadNameLength);
        return {};
    }
    if (Left() < length) {
        SetError(BaselineDecodeError::Truncated);
        return {};
    }
    std::string name(reinterpret_cast<const char*>(data + position), length);
    position += length;
    return name;
}

Net::TableSnapshot BaselineReader::ReadTable() {
    Net::TableSnapshot table;
    table.name = ReadName();
    table.rows = ReadU64();
    table.stamp = ReadU64();
    const uint32_t columns = ReadU32();
    // One check covers the four reads above, since the first failure makes the rest return zero.
    // No value may be judged before it.
    if (error != 0) return table;
    // A count of zero is refused with the same code as one above the limit.
    if (columns < 1 || columns > kMostColumns) {
        SetError(BaselineDecodeError::TooManyColumns);
        return table;
    }
    table.columns.reserve(columns);
    // A column that fails is still appended, incomplete, and the loop then stops on the error.
    for (uint32_t i = 0; i < columns && error == 0; ++i) table.columns.push_back(ReadColumn(table.rows));
    return table;
}

Net::ColumnSnapshot BaselineReader::ReadColumn(uint64_t rows) {
    Net::ColumnSnapshot c;
    c.name = ReadName();
    c.col_type = ReadU32();
    if (error != 0) return c;
    // Type 16 falls in the gap between the two accepted groups and is refused.
    if (c.col_type > 15 && c.col_type != 17) {
        SetError(BaselineDecodeError::BadColType);
        return c;
    }
    c.elem_size = ReadU32();
    if (error != 0) return c;
    if (c.elem_size > kMostElemSize) {
        SetError(BaselineDecodeError::BadElemSize);
        return c;
    }
    c.compound_id = ReadU32();
    c.lane_count = ReadU32();
    if (error != 0) return c;
    if (c.lane_count != 0 && c.col_type > 9) {
        SetError(BaselineDecodeError::BadColType);
        return c;
    }
    // Columns carry no row count of their own in the image; the table's count is copied in, and
    // both payload readers depend on it.
    c.rows = rows;
    c.kind = ReadU8();
    if (error != 0) return c;
    // The kind byte repeats what the type already says: type 12 must have kind 1 and other types
    // kind 0. The choice of payload reader below rests on that agreement.
    if (c.kind != (c.col_type == 12 ? 1 : 0)) {
        SetError(BaselineDecodeError::BadKind);
        return c;
    }
    const uint64_t payloadLen = ReadU64();
    if (error != 0) return c;
    if (c.kind == 1)
        ReadBlobEntries(c, payloadLen);
    else
        ReadFixedPayload(c, payloadLen);
    return c;
}

void BaselineReader::ReadFixedPayload(Net::ColumnSnapshot& column, uint64_t payloadLen) {
    if (error != 0) return;
    uint64_t expected = 0;
    if (column.col_type == 10) {
        // Rounds up without adding 7 first, which could overflow for a huge row count. Ten rows
        // take 10 / 8 = 1 byte plus 1 for the remainder, so 2.
        expected = column.rows / 8 + (column.rows % 8 != 0 ? 1 : 0);
    } else {
        const uint64_t width = column.col_type == 11 ? kVarcharCell : column.elem_size;
        // The row count comes straight from the image, so the product may not fit 64 bits. A
        // wrapped result could match a small payload length and let a false row count through.
        if (__builtin_mul_overflow(column.rows, width, &expected)) {
            SetError(BaselineDecodeError::PayloadArithmeticMismatch);
            return;
        }
    }
    if (payloadLen != expected) {
        SetError(BaselineDecodeError::PayloadArithmeticMismatch);
        return;
    }
    // Must precede the assign, which would otherwise allocate and read beyond the buffer.
    if (payloadLen > Left()) {
        SetError(BaselineDecodeError::PayloadLenExceedsBuffer);
        return;
    }
    const uint8_t* p = data + position;
    column.payload.assign(p, p + payloadLen);
    position += size_t(payloadLen);
    if (column.col_type != 11) return;
    for (uint64_t off = 0; off < payloadLen; off += kVarcharCell) {
        const uint8_t* cell = column.payload.data() + off;
        // The first two bytes are the text length and bytes 24 to 31 must be zero. Bytes 2 to 23
        // are not examined, so leftover bytes after a short text are accepted.
        bool bad = uint16_t(LoadLe(cell, 2)) > kMostVarcharInline;
        for (int i = 24; i < 32 && !bad; ++i) bad = cell[i] != 0;
        if (bad) {
            SetError(BaselineDecodeError::BadVarcharCell);
            return;
        }
    }
}

void BaselineReader::ReadBlobEntries(Net::ColumnSnapshot& column, uint64_t payloadLen) {
    if (error != 0) return;
    if (payloadLen > Left()) {
        SetError(BaselineDecodeError::PayloadLenExceedsBuffer);
        return;
    }
    if (payloadLen < 4) {
        SetError(BaselineDecodeError::BadBlobEntries);
        return;
    }
    const size_t start = position;
    const size_t end = start + size_t(payloadLen);
    const uint32_t count = ReadU32();
    // An entry needs at least its 8-byte header, which caps the count before the reserve. A
    // payload of 20 bytes leaves 16 after the count, so a count of 3 is refused at once.
    if (count > column.rows || count > (payloadLen - 4) / 8) {
        SetError(BaselineDecodeError::BadBlobEntries);
        return;
    }
    column.entries.reserve(count);
    // Starting at -1 in a signed 64-bit type lets row 0 pass as the first entry while repeated or
    // descending rows fail.
    int64_t previous = -1;
    for (uint32_t i = 0; i < count; ++i) {
        if (end - position < 8) {
            SetError(BaselineDecodeError::BadBlobEntries);
            return;
        }
        const uint32_t row = ReadU32();
        const uint32_t length = ReadU32();
        // The length is measured against the end of this payload, not of the whole buffer, so an
        // entry cannot run into the next column.
        if (length == 0 || int64_t(row) <= previous || row >= column.rows || length > end - position) {
            SetError(BaselineDecodeError::BadBlobEntries);
            return;
        }
        const uint8_t* p = data + position;
        column.entries.push_back({row, std::vector<uint8_t>(p, p + length)});
        position += length;
        previous = row;
    }
    // The entries may be valid and still leave bytes over; those make the column invalid.
    if (position - start != payloadLen) SetError(BaselineDecodeError::PayloadArithmeticMismatch);
}

bool BaselineImage::Decode(const uint8_t* bytes, size_t size, Net::SnapshotTableSet& out, uint32_t& error) {
    // The caller's set is emptied first, so a failure cannot leave tables from an earlier decode
    // in it.
    out = Net::SnapshotTableSet{};
    BaselineReader reader{bytes, size, 0, 0};
    auto finish = [&] {
        error = reader.error;
        return reader.error == 0;
    };
    // Comes before the comparison so that memcmp never reads past a short buffer.
    if (size < sizeof kMagic) {
        reader.SetError(BaselineDecodeError::Truncated);
        return finish();
    }
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
        reader.SetError(BaselineDecodeError::BadMagic);
        return finish();
    }
    reader.position = sizeof kMagic;
    const uint32_t version = reader.ReadU32();
    if (reader.error == 0 && version != kVersion) reader.SetError(BaselineDecodeError::BadVersion);
    const uint32_t count = reader.ReadU32();
    if (reader.error == 0 && count > kMostTables) reader.SetError(BaselineDecodeError::TooManyTables);
    out.stamp_a = reader.ReadU64();
    out.stamp_b = reader.ReadU64();
    if (reader.error != 0) return finish();
    // All slots are created up front, so after a failure the tables behind the failing one are
    // present but default-constructed.
    out.tables.resize(count);
    for (uint32_t i = 0; i < count && reader.error == 0; ++i) out.tables[i] = reader.ReadTable();
    // The image must end exactly where its last table does.
    if (reader.error == 0 && reader.position != size) reader.SetError(BaselineDecodeError::TrailingBytes);
    return finish();
}

}  // namespace Oskeldar::Quorvane
