#include "Ecs/DoDB/DirtyColumns.h"

#include <cstring>

#include "Ecs/DoDB/DoDbCCore.h"

namespace Oskeldar::Quorvane::DoDB {

namespace {
bool Named(const char* s) { return s && s[0] != '\0'; }
}  // namespace

const uint8_t* DirtyBits(const char* table, const char* column) {
    if (!Named(table) || !Named(column)) return nullptr;
    uint8_t* bits = nullptr;
    uint64_t rows = 0;
    if (dodb_dirty_bits(table, std::strlen(table), column, std::strlen(column), &bits, &rows) < 0) return nullptr;
    return bits;
}

bool AnyDirty(const char* table, const char* column, uint64_t rows) {
    const uint8_t* bits = DirtyBits(table, column);
    if (!bits || rows == 0) return false;
    const uint64_t bytes = (rows + 7) / 8;
    uint64_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t word;
        std::memcpy(&word, bits + i, 8);
        if (word) return true;
    }
    for (; i < bytes; ++i)
        if (bits[i]) return true;
    return false;
}

void ConsumeDirty(const char* table, const char* column) {
    const DirtyScan scan = ScanDirty(table, column);
    if (scan.valid && scan.count > 0) ClearDirty(table, column, scan);
}

DirtyScan ScanDirty(const char* table, const char* column) {
    DirtyScan scan;
    if (!Named(table) || !Named(column)) return scan;
    int64_t r = dodb_dirty_scan(table, std::strlen(table), column, std::strlen(column), &scan.first, &scan.end,
                                &scan.count, &scan.token);
    if (r < 0) return DirtyScan{};
    scan.valid = true;
    return scan;
}

int64_t ClearDirty(const char* table, const char* column, const DirtyScan& scan) {
    if (!scan.valid || !Named(table) || !Named(column)) return 0;
    return dodb_dirty_clear(table, std::strlen(table), column, std::strlen(column), scan.token);
}

}  // namespace Oskeldar::Quorvane::DoDB
