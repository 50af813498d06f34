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
