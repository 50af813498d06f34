#pragma once
// Baseline images: the replication peer's copy of a set of DoDB tables, read (never
// written) by the engine. Little-endian, unaligned, front to back:
//   header  "DODBTSS" 0x01, u32 version (1), u32 table_count (<= 256), u64 stamp_a, u64 stamp_b
//   table   u32 name_len (1..63), name, u64 rows, u64 stamp, u32 column_count (1..64), columns
//   column  u32 name_len, name, u32 col_type (0..15 or 17), u32 elem_size (<= 65536),
//           u32 compound_id, u32 lane_count (0 unless col_type <= 9), u8 kind (1 only for
//           BLOB), u64 payload_len, payload
// A fixed payload is rows/8 rounded up bytes for BOOL, rows x 32 for VARCHAR, rows x
// elem_size otherwise; a BLOB payload is u32 entry_count then {u32 row, u32 length, bytes}
// with ascending rows below `rows`, lengths of at least 1, filling the payload exactly.
// Decoding checks every length against the bytes left before it copies anything.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Sync/SnapshotTableSet.h"

namespace Oskeldar::Quorvane {

enum class BaselineDecodeError : uint32_t {
    None = 0,
    Truncated = 1,
    BadMagic = 2,
    BadVersion = 3,
    TooManyTables = 4,
    TooManyColumns = 5,
    BadNameLength = 6,
    BadColType = 7,
    BadElemSize = 8,
    BadKind = 9,
    PayloadLenExceedsBuffer = 10,
    PayloadArithmeticMismatch = 11,
    BadVarcharCell = 12,
    BadBlobEntries = 13,
    TrailingBytes = 14,
};

const char* BaselineDecodeErrorName(uint32_t error);

// The decoder's cursor. The first error sticks: every read after it returns zero and
// leaves the position where it was.
struct BaselineReader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;
    uint32_t error = 0;

    size_t Left() const { return size - position; }
    void SetError(BaselineDecodeError e);
    uint8_t ReadU8();
    uint32_t ReadU32();
    uint64_t ReadU64();
    std::string ReadName();
    Net::TableSnapshot ReadTable();
    Net::ColumnSnapshot ReadColumn(uint64_t rows);
    void ReadFixedPayload(Net::ColumnSnapshot& column, uint64_t payloadLen);
    void ReadBlobEntries(Net::ColumnSnapshot& column, uint64_t payloadLen);
};

struct BaselineImage {
    // True with error 0 for a wholly valid image; false with the first error otherwise, the
    // set then holding what was read so far (to be discarded).
    static bool Decode(const uint8_t* bytes, size_t size, Net::SnapshotTableSet& out, uint32_t& error);
};

}  // namespace Oskeldar::Quorvane
