#pragma once
// Text layout requests and their cache: the key one UiText row, its text entry and a width
// make, the parameters both paragraph paths read, the layout of an entry under a key (taken
// from the entry's cache while the key is unchanged), the measure-only form of the same
// work, the min-content width, and the text shape step that lays a row out and writes its
// measured size to ui_tmw / ui_tmh.
//
// A key compare is the whole cost of a cache hit. Layout, LayoutCached and ShapeRow are main
// thread only (they hand the runs to the glyph-mask store); Measure and MinContent may run
// on any thread (the scratch is per thread) while no two threads use one entry.
#include <cstdint>

#include "Ui/TextLayout/PlainLayout.h"
#include "Ui/TextStore/UiTextLayout.h"

namespace Oskeldar::Quorvane::Ui {

struct FontFace;
struct UiTextEntry;
struct UiTextColumns;

// The cells of one UiText row as stored.
struct UiTextRowValues {
    uint64_t entity = 0;
    uint8_t font = 0;
    uint16_t sizePx = 0;
    uint8_t align = 0;  // bits 0-1 horizontal, bits 2-3 vertical (0 top, 1 middle, 2 bottom)
    uint8_t wrap = 0;
    int16_t letterSpacing = 0;  // 8.8 px
    int16_t lineSpacing = 0;    // 8.8 px
    uint8_t weight = 0;         // hundreds; 0 normal
    uint32_t revision = 0;
    uint8_t sizeFraction = 0;  // 1/256 px
    float sizeWritten = 0;
    uint8_t lineHeightMode = 0;
    uint16_t lineHeight = 0;  // mode 2: 1/1000 of the size; mode 3: 1/64 px
    uint8_t whiteSpace = 0;
    uint8_t textCase = 0;
    // Bits 0-2 word-break (0 normal, 1 break-all, 2 keep-all, 3 overflow-wrap anywhere, 4
    // overflow-wrap break-word), bits 3-4 overflow-wrap beside break-all or keep-all (1
    // anywhere, 2 break-word), bits 5-7 line-break (0 auto, 1 loose, 2 normal, 3 strict, 4
    // anywhere).
    uint8_t wordBreak = 0;
    int16_t wordSpacing = 0;  // 8.8 px
    float indent = 0;         // px
    uint8_t clamp = 0;
    uint8_t direction = 0;  // the paragraphs' base direction: 0 left to right, 1 right to left
};
// The copy of one UiText row the shaping pass hands to the layout key.
using UiTextStyleRow = UiTextRowValues;

namespace UiTextLayout {

// Row i of bound UiText columns; false when i is past the rows or a column is missing.
bool ReadRow(const UiTextColumns& columns, uint64_t row, UiTextRowValues& out);

TextLayoutKey BuildKey(const UiTextRowValues& row, const UiTextEntry* entry, float width);
// The entry's float exclusions are pointed to when the key's width is above 0.
TextLayoutParams ParamsFromKey(const TextLayoutKey& key, const UiTextEntry* entry);
// Whether the key needs the rich paragraph path.
bool NeedsRich(const TextLayoutKey& key, const UiTextEntry* entry);

// Lays the entry's text out for the key into result; face is the element's font.
void Layout(const FontFace& face, UiTextEntry& entry, const TextLayoutKey& key, TextLayout& result);
// The entry's cached layout when its key equals this one, else a new layout stored in the
// entry under the key (laidOut tells which).
const TextLayout& LayoutCached(const FontFace& face, UiTextEntry& entry, const TextLayoutKey& key,
                               bool* laidOut = nullptr);

// The same work as Layout without emitting quads.
TextMeasureResult Measure(const FontFace& face, UiTextEntry& entry, const TextLayoutKey& key);
// The narrowest width the paragraph can take, given its max-content width; kept in the
// entry under the key (measured tells whether this call measured it).
float MinContent(const FontFace& face, UiTextEntry& entry, const TextLayoutKey& key, float maxContent,
                 bool* measured = nullptr);

// The text shape step for row i at the given width: lays the row's entry out (or takes the
// cached layout), writes ui_tmw / ui_tmh, and answers whether either cell changed. A row
// without an entry or a face gets 0 in both. Main thread only.
bool ShapeRow(const UiTextColumns& columns, uint64_t row, float width);

}  // namespace UiTextLayout
}  // namespace Oskeldar::Quorvane::Ui
