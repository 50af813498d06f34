#pragma once
// A static TrueType face written into memory: the sfnt container with its checksums, and the
// assembly of an instanced face (long loca, full hmtx, uncompressed 16-bit coordinates).
#include <cfloat>
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct InstanceComponent {
    uint16_t flags = 0;  // as read
    uint16_t glyph = 0;
    int32_t argument1 = 0, argument2 = 0;
    uint8_t transform[8] = {};
    uint8_t transformBytes = 0;  // 0, 2, 4 or 8, exactly as read
    float matrix[4] = {1, 0, 0, 1};
};

// One glyph of an instance, in glyph-id order.
struct InstanceGlyph {
    int16_t contour_count = 0;  // negative: composite; 0: empty
    std::vector<uint16_t> end_points;
    std::vector<bool> on_curve;
    std::vector<float> x, y;
    std::vector<InstanceComponent> components;
    float x_min = FLT_MAX, y_min = FLT_MAX, x_max = -FLT_MAX, y_max = -FLT_MAX;  // empty while x_min > x_max
    int32_t advance = 0;
    bool bounds_resolved = false;
    bool Empty() const { return x_min > x_max; }
};

struct SfntTable {
    uint32_t tag = 0;  // four bytes, big-endian
    std::vector<uint8_t> bytes;
};

namespace SfntWriter {

// Sum of big-endian u32 words, a last partial word padded with zeros.
uint32_t Checksum(const uint8_t* data, uint64_t size);

// Writes the tables sorted by tag into `out` (cleared first); the head table's offset, or 0.
uint64_t Write(std::vector<SfntTable> tables, std::vector<uint8_t>& out);

// The static face of an instance: the source's other tables copied (variation tables and
// DSIG dropped), glyf, loca, hmtx, head, hhea and OS/2 rebuilt. Cannot fail.
void AssembleInstance(const uint8_t* source, uint64_t size, const std::vector<InstanceGlyph>& glyphs, double weight,
                      std::vector<uint8_t>& out);

}  // namespace SfntWriter
}  // namespace Oskeldar::Quorvane::Ui
