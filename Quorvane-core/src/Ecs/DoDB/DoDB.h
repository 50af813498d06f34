#pragma once
// DoDB's C-callable interface: one process-wide in-memory column store. Every entry
// returns a signed 64-bit value: 0 or a non-negative count/index/length on success, a
// negative status code (DoDbStatus.h) on failure; pointer results are null on failure.
// Names are pointer + byte length, 1 to 63 characters, matched ignoring ASCII case.
// No entry locks or logs; callers serialise changes.
#include <cstdint>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/DoDbStatus.h"

extern "C" {

// Cells of a column with its table's row count and layout epoch; -2, -3, -38 (outputs
// zeroed on failure).
int64_t dodb_column_get(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                        void** outData, dodb_rows_epoch* outRowsEpoch);

}  // extern "C"

namespace Oskeldar::Quorvane::DoDB {

// The plain column lookup behind write pointers that come without a dirty bitmap: a DIRTY
// column is refused with -40 and zeroed outputs; otherwise exactly dodb_column_get.
int64_t LookupTableColumn(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                          void** outData, dodb_rows_epoch* outRowsEpoch);

}  // namespace Oskeldar::Quorvane::DoDB
