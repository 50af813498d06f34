#pragma once
// Weight instances of TrueType variable fonts. A run-time face request that names a weight
// gets, once, a static face of the variable face at that weight (only "wght" is set; other
// axes stay at their defaults and move only through avar): gvar outlines with inferred
// deltas, advances from HVAR or the phantom points, written by SfntWriter. MVAR, VVAR and
// cvar are not applied, and CFF or CFF2 outlines are refused.
//
// Both calls are pure functions of their input bytes and may run on any thread. One call
// holds the parsed glyphs of the whole face; the instance stays within the 64 MiB face budget.
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct InstanceGlyph;

struct WeightAxisInfo {
    bool found = false;
    float min = 0, def = 0, max = 0;  // user coordinates of the "wght" axis
    std::vector<float> instances;     // "wght" of each named instance read, fvar order, at most 64
};

namespace VariableFont {

// True when the face has a readable fvar with a "wght" axis.
bool QueryWeightAxis(const uint8_t* data, uint64_t size, WeightAxisInfo& out);

// A complete static TrueType face of the variable face at `weight` in `out`; false with one
// of the instancer's messages in `error` otherwise (then `out` is not to be used).
bool Instantiate(const uint8_t* data, uint64_t size, float weight, std::vector<uint8_t>& out, std::string& error);

// The tables one instance reads: offsets and lengths inside the face bytes, length 0 and
// `found` false for an absent table.
struct Table {
    uint64_t offset = 0, length = 0;
    bool found = false;
};
struct Face {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    Table head, hhea, hmtx, maxp, loca, glyf, fvar, os2, gvar, avar, hvar;
    uint32_t axisCount = 0;  // fvar's, 1 to 64
};

// Moves every glyph of the face to the normalized coordinates (one per fvar axis, multiples
// of 1/16,384), advances from `advances` (one per glyph). Fills `glyphs` with integer
// outlines, final bounds and advances; false with the failing glyph's message otherwise.
bool ApplyGlyphVariations(const Face& face, const std::vector<float>& coords, uint32_t numGlyphs,
                          const std::vector<uint16_t>& advances, std::vector<InstanceGlyph>& glyphs, std::string& error);

}  // namespace VariableFont
}  // namespace Oskeldar::Quorvane::Ui
