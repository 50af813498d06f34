#pragma once
// Table column and row sizing: per-column minimum, maximum and percentage gathered from the
// cells, the column-width distribution of CSS tables (four sizing guesses and the linear
// steps between them) and the distribution of extra row height. Every distribution works
// in 64-bit integers of 1/64 px; the last member of a group takes the remainder.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct UiTableCellContribution {
    float min = 0.0f, max = 0.0f, percent = -1.0f;
    uint32_t has_specified_width = 0;
};

struct UiTableColumns {
    std::vector<float> min, max, percent;  // percent -1: none
    std::vector<uint8_t> fixed, empty;

    void Reset(uint32_t count);
    uint32_t Size() const { return static_cast<uint32_t>(min.size()); }
    void AddCell(uint32_t column, const UiTableCellContribution& c);
    void DistributePercent(uint32_t first, uint32_t end, float percent);
    uint32_t CountColumns(uint32_t first, uint32_t end) const;  // non-empty columns in [first, end)
    uint32_t CountAll() const { return CountColumns(0, Size()); }
    int64_t PercentWidth64(uint32_t column, int64_t target) const;
    // Fixed layout: the used widths for a content width, one per column.
    void FixedLayoutWidths(float width, float* out) const;
};

namespace UiLayout {

// A table part's line pair: an explicit start (1 to 16384) or auto, and a span from the
// end (16385 and above), from a start above 16384, or from the two lines; 1 to 10000.
struct UiTableLineSpan {
    uint32_t start = 0, span = 1;
    uint8_t has_start = 0;
};
UiTableLineSpan DecodeLineSpan(int16_t start, int16_t end);

// x in 1/64 px, halves away from zero, bounded so that sums and products stay in range.
int64_t ToUnits64(double px);

struct UiTableColumnJob {
    const UiTableColumns* columns = nullptr;
    uint32_t first = 0, end = 0;
    int64_t target = 0;       // 1/64 px
    int64_t* out = nullptr;   // one per column of [first, end), 1/64 px
};

struct UiTableSizingGuesses {
    int64_t guess[4] = {};  // min-content, percent, fixed, auto
    uint32_t percent_count = 0, fixed_count = 0, auto_count = 0;
    int64_t percent_room = 0, fixed_room = 0, auto_room = 0;  // sums of (p - m) and (M - m)
    double percent_sum = 0.0;
    int64_t fixed_max = 0, auto_max = 0;
};

UiTableSizingGuesses SizingGuesses(const UiTableColumnJob& job);
void DistributeColumnWidth(const UiTableColumnJob& job);
void DistributeExcessWidth(const UiTableColumnJob& job, const UiTableSizingGuesses& g, int64_t extra);
// out[k - first] = the share of column k, in px.
void DistributeWidth(const UiTableColumns& columns, uint32_t first, uint32_t end, float width, float* out);
void DistributeSpanningCell(UiTableColumns& columns, uint32_t first, uint32_t end, const UiTableCellContribution& c,
                            float spacing, std::vector<int64_t>& scratch);

float TableMaxContentWidth(const UiTableColumns& columns);
float TableMinContentWidth(const UiTableColumns& columns);
float TableFixedWidth(const UiTableColumns& columns);

// Grows heights[0..count) by extra px: rows without an explicit height first, then rows
// with one, then the last row (with the fallback) or all rows by their heights.
void DistributeRowExtra(float* heights, const uint8_t* explicitRows, uint32_t count, float extra,
                        bool lastRowFallback);
bool GrowFlexibleRows(float* heights, const uint8_t* explicitRows, uint32_t count, int64_t extra);
bool GrowExplicitRows(float* heights, const uint8_t* explicitRows, uint32_t count, int64_t extra);
float RoundTo64(float v, bool half);

}  // namespace UiLayout

}  // namespace Oskeldar::Quorvane::Ui
