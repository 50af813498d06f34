#pragma once
// The parts of bake root resolution that take DoDB table handles or the text store's
// state: the element snapshot, the outside-overlap scan and the text style hash. Main
// thread only.
#include "Ui/Bake/UiBakeTypes.h"

#include <cstdint>
#include <string_view>
#include <unordered_set>

namespace Oskeldar::Quorvane::Ecs::DoDB {
class TableHandle;
}

namespace Oskeldar::Quorvane::Ui {

// What the text key hashes of one element's UiText row and text entry.
struct UiBakeTextStyle {
    uint8_t font = 0;
    uint32_t fontRevision = 0;  // the font registry's
    uint32_t textRevision = 0;  // the entry's, mirrored to ui_text_rev; 0 without an entry
    uint32_t size = 0;          // font size in 1/256 px
    uint8_t align = 0;          // ui_talign
    uint8_t wrap = 1;           // ui_twrap
    uint16_t letterSpacing = 0; // ui_tspace cell bits
    uint16_t lineSpacing = 0;   // ui_lspace cell bits
    uint32_t tint = 0;
    uint32_t weight = 0;        // 1..9 hundreds
    uint16_t lineHeight = 0;    // ui_lh
    uint8_t whiteSpace = 0;     // ui_twhite
    uint8_t lineHeightMode = 0; // ui_lhm
    uint16_t wordSpacing = 0;   // ui_wspace cell bits
    uint8_t lineClamp = 0;      // ui_tclamp
    uint8_t wordBreak = 0;      // ui_twbrk
    uint8_t textCase = 0;       // ui_tcase
    uint32_t indent = 0;        // ui_tindent cell bits
    uint32_t spanRevision = 0;      // the entry's span runs; 0 without an entry
    uint32_t inlineBoxRevision = 0; // the entry's inline box sizes; 0 without an entry
};

namespace UiBake {

// False when any column the snapshot copies is missing or of another width, or the row
// is out of range.
bool SnapshotElement(const Ecs::DoDB::TableHandle& elements, uint64_t row, uint64_t entity, float canvasW,
                     float canvasH, UiBakeElement& out);
// An element outside `subtree` on the canvas, live and visible, in the same z band at a
// depth of at least `depth`, whose rectangle strictly overlaps `rect`.
bool OverlapsAfter(const std::unordered_set<uint64_t>& subtree, uint64_t canvas, uint8_t depth, int16_t z,
                   const UiBakeRect& rect, float canvasW, float canvasH);
uint64_t HashTextStyle(const UiBakeTextStyle& style, std::string_view text, std::string_view language);

}  // namespace UiBake
}  // namespace Oskeldar::Quorvane::Ui
