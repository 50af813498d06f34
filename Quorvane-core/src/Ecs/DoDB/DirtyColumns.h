#pragma once
// Name-based view of a DIRTY column's change bits for the engine's per-frame systems:
// peek at the live bitmap, or scan the changed rows and release them once handled.
// Every rule about bitmaps, row counts and tokens stays in the C core.
#include <cstdint>

namespace Oskeldar::Quorvane::DoDB {

struct DirtyScan {
    uint64_t first = 0;  // lowest changed row; 0 when nothing changed
    uint64_t end = 0;    // one past the highest changed row
    uint64_t count = 0;  // changed rows below the row count
    uint64_t token = 0;  // never 0 after a successful scan
    bool valid = false;
};

// The live bitmap (read only), or null for a bad name, an unknown column or one not DIRTY.
const uint8_t* DirtyBits(const char* table, const char* column);
DirtyScan ScanDirty(const char* table, const char* column);
// A set bit among the first `rows` bits of the live bitmap: whole 64-bit words for the
// first rows / 64 x 64 rows, then single bytes up to (rows + 7) / 8. False without one.
bool AnyDirty(const char* table, const char* column, uint64_t rows);
// Scans and clears the column's bits when any is set (a column without bits is left alone).
void ConsumeDirty(const char* table, const char* column);
// 0 and nothing done for an invalid record or a bad name; otherwise the core's code.
int64_t ClearDirty(const char* table, const char* column, const DirtyScan& scan);

}  // namespace Oskeldar::Quorvane::DoDB
