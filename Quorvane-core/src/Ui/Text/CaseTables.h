#pragma once
// The generated case tables (CaseTables.cpp, from tools/gen-case-tables.py). Private to
// the text library: callers use CaseMap.h.
#include <cstdint>

namespace Oskeldar::Quorvane::Ui::CaseData {

// Sources first..last whose (c - first) is a multiple of step map to c + delta.
struct CaseRun {
    uint32_t first;
    uint32_t last;
    int32_t delta;
    uint32_t step;
};

struct CaseExpansion {
    uint32_t codePoint;
    uint8_t upperCount;
    uint8_t titleCount;
    uint32_t upper[3];
    uint32_t title[3];
};

extern const char kUnicodeVersion[];
extern const CaseRun kLowerRuns[];
extern const uint32_t kLowerRunsCount;
extern const CaseRun kUpperRuns[];
extern const uint32_t kUpperRunsCount;
// Title forms that differ from the simple upper case.
extern const CaseRun kTitleRuns[];
extern const uint32_t kTitleRunsCount;
// Sorted by code point.
extern const CaseExpansion kExpansions[];
extern const uint32_t kExpansionCount;

}  // namespace Oskeldar::Quorvane::Ui::CaseData
