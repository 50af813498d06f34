#pragma once
// The line fragments of inline boxes that wrap over several lines, per entity, with each
// fragment also held as four 16-bit codes relative to an origin and two reference sizes
// (one reference size before to two after the origin), and a flat list of every record's
// codes for drawing, rebuilt only after a change. Main thread only.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct UiInlineFragmentCode {
    uint16_t x = 0, y = 0, width = 0, height = 0;
    uint16_t flags = 0;  // bit 0 x, 1 y, 2 width, 3 height: the quotient was clamped or not a number
    uint8_t sides = 3;   // bit 0 the left border is drawn, bit 1 the right one (the box opens or closes there)
};

struct UiInlineFragmentSpan {
    uint64_t entity = 0;
    uint32_t firstCode = 0;
    uint32_t codeCount = 0;
};

// The strip a wrapped inline box's fragments make laid end to end: their widths summed,
// the tallest one's height.
struct UiInlineStrip {
    float width = 0, height = 0;
    void Add(float w, float h) {
        width += std::max(w, 0.0f);
        height = std::max(height, h);
    }
};

struct UiInlineFragmentRecord {
    uint64_t entity = 0;
    std::vector<float> fragments;  // x, y, width, height per fragment
    std::vector<uint8_t> sides;    // per fragment, as UiInlineFragmentCode::sides
    std::vector<UiInlineFragmentCode> codes;
    float originX = 0.0f;
    float originY = 0.0f;
};

struct UiInlineFragmentFlat {
    const UiInlineFragmentSpan* entries = nullptr;
    uint32_t count = 0;
    const UiInlineFragmentCode* codes = nullptr;
};

namespace UiInlineFragments {

// round-half-up((clamp(v / size, -1, 2) + 1) / 3 × 65535); 21845 when size is not positive.
uint16_t Code(float value, float size, bool& clamped);

// One or more rectangles (x, y, width, height each), with the sides each draws its border
// on (null: both): creates or replaces the entity's record and encodes it; true when any
// code changed. None: removes the record; true when there was one.
bool Set(uint64_t entity, const float* rectangles, uint32_t count, float referenceWidth, float referenceHeight,
         const uint8_t* sides = nullptr);
bool Remove(uint64_t entity);
// `ascending` sorted ascending; the number of records removed.
uint32_t RemoveMany(const std::vector<uint64_t>& ascending);
// False without a record or when the origin is the stored one (nothing is re-encoded
// then, whatever the sizes); otherwise true when any code changed.
bool SetOrigin(uint64_t entity, float originX, float originY, float referenceWidth, float referenceHeight);
// Re-encodes a record against the sizes; true when its length or any code changed.
bool Encode(UiInlineFragmentRecord& record, float referenceWidth, float referenceHeight);
uint32_t Count();
// Null without a record; valid until the next write.
const UiInlineFragmentRecord* Find(uint64_t entity);
// Every record's codes in entity order; valid until the next write.
UiInlineFragmentFlat Flat();
bool FlatStale();
void Clear();

}  // namespace UiInlineFragments
}  // namespace Oskeldar::Quorvane::Ui
