#pragma once
// The CPU side of the shared 512 x 512 RGBA glyph mask pages: whole-row spans handed to mask
// faces first fit, masks packed on height-sorted shelves, and the changed rows collected as
// upload bands for the renderer's page textures. At most 16 pages (1 MiB each).
//
// Main thread only.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct GlyphMask;

enum class GlyphMaskState : uint8_t { None = 0, Queued = 1, Ready = 2, Failed = 3, NoRoom = 4 };

struct GlyphMaskEntry {
    uint16_t x = 0;     // first texel column of the four-cell image
    uint16_t y = 0;     // first row
    int16_t left = 0;   // box against the pen, px
    int16_t top = 0;    // against the baseline, y down
    uint8_t width = 0;  // one cell, texels
    uint8_t height = 0;
    uint8_t page = 0;   // 1-based, 0 none
    uint8_t state = 0;  // GlyphMaskState
};

struct GlyphMaskSpan {
    uint16_t y = 0;
    uint16_t rows = 0;
    uint16_t owner = 0;  // 0 free, else mask face slot + 1
};

struct GlyphMaskUpload {
    uint8_t page = 0;  // 1-based
    uint16_t y = 0;
    uint16_t rows = 0;
    std::vector<uint8_t> texels;  // rows x 2048 bytes, top row first
};

namespace GlyphMaskPages {

inline constexpr uint32_t kPageSize = 512;
inline constexpr uint32_t kMaxPages = 16;
inline constexpr uint32_t kRowBytes = kPageSize * 4;

struct Allocation {
    uint8_t page = 0;  // 0: failed
    uint16_t y = 0;
};

Allocation AllocRows(uint16_t rows, uint16_t owner);
void FreeRows(uint16_t owner);
// Packs masks[indices[k]] into entries[indices[k]]; the number packed. noRoom is set when a
// glyph found no page space (its entry becomes NoRoom).
uint32_t Pack(GlyphMaskEntry* const* entries, const std::vector<GlyphMask>& masks, std::vector<uint32_t> indices,
              uint16_t owner, bool& noRoom);
void TakeUploads(std::vector<GlyphMaskUpload>& out);
uint32_t InUseCount();
bool InUse(uint32_t page);

// Read access for checks: page count and one page's spans (1-based).
uint32_t PageCount();
const std::vector<GlyphMaskSpan>& Spans(uint32_t page);
// Drops every page and pending upload (the store's reset and trim).
void DropAll();

}  // namespace GlyphMaskPages
}  // namespace Oskeldar::Quorvane::Ui
