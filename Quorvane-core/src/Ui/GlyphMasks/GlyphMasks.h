#pragma once
// The glyph mask store: small run-time text (up to 64 px) draws from coverage masks instead
// of distance fields. One mask face per (font, pixel size, style), at most 256 live; one
// entry per glyph in blocks of 64 (at most 4096 blocks); requested glyphs rendered in one
// raster job per face on lane 1 and accepted into the mask pages on the main thread; mask
// faces no laid-out paragraph uses are evicted when the store runs full. A glyph keeps its
// distance field until its mask is ready, and a face whose rasterisation fails keeps it.
//
// Main thread only. RasterJob::Execute runs on workers and touches only its RasterSlot.
#include <cstdint>
#include <string>
#include <vector>

#include "Ui/GlyphMasks/MaskPages.h"
#include "Ui/GlyphMasks/MaskRaster.h"

namespace Oskeldar::Quorvane::Ui {

struct TextLayout;
struct FontFace;
struct FontSourceRef;
struct MaskRasterOptions;
struct GlyphMask;

namespace GlyphMasks {

inline constexpr uint32_t kMaxLiveFaces = 256;
inline constexpr uint32_t kBlockGlyphs = 64;
inline constexpr uint32_t kChunkBlocks = 16;
inline constexpr uint32_t kMaxChunks = 256;
inline constexpr uint32_t kMaxListEntities = 65536;
inline constexpr uint32_t kEvictionPumps = 30;
// A mask face's style byte: bit 0 symmetric rendering, then the styles it synthesises.
inline constexpr uint8_t kStyleBold = 2;
inline constexpr uint8_t kStyleOblique = 4;

// 0 off ("off"), 2 document faces too ("document-faces"), 1 otherwise; reads the variable now.
uint8_t ModeFromEnv();
// The mode read once per store lifetime.
uint8_t Mode();
bool Enabled();

bool ResolveRuns(uint32_t font, TextLayout& layout, bool create);
uint32_t FaceFor(uint32_t font, float sizePx, uint8_t style, bool create);
uint32_t CreateFace(uint32_t font, float sizePx, uint8_t style, const FontFace& face);
// What a face's raster job asks the rasteriser for: the size, the style's hinting, and
// grey or LCD coverage as the process's mask rule says.
MaskRasterOptions RasterOptionsFor(float sizePx, uint8_t style);
void RequestGlyph(uint32_t maskFace, uint32_t glyph);
void QueueEntity(uint64_t entity);
void NoteLaidOut(uint64_t entity);
void TakeLaidOut(std::vector<uint64_t>& out);
uint32_t Epoch();

struct GlyphTableView {
    GlyphMaskEntry* const* blocks = nullptr;  // glyph g: blocks[g / 64][g % 64], null block = none
    uint32_t glyphCount = 0;
};
GlyphTableView GlyphTable(uint32_t maskFace);
// The entry of one glyph, or null when its block was never allocated.
const GlyphMaskEntry* FindEntry(uint32_t maskFace, uint32_t glyph);

uint32_t Pump();
void ResolveQueued();
uint32_t Evict();
uint32_t BusySlots();
// Glyph-mask faces in use (0 when masks are off or nothing is masked).
uint32_t ActiveCount();
void Trim();
void ResetAll();

// Fills the engine host's glyph-mask switch and adds BusySlots to the pending font work.
void InstallServices();

using RasterizeFn = bool (*)(const FontSourceRef& source, const MaskRasterOptions& options,
                             const uint32_t* codepoints, uint32_t count, std::vector<GlyphMask>& masks,
                             std::string& error);
// Null: the real rasteriser.
void SetRasterizeForTesting(RasterizeFn fn);

struct StoreCounts {
    uint32_t live = 0, refusals = 0, requests = 0, blocksInUse = 0, chunks = 0;
    uint32_t queued = 0, retry = 0, laidOut = 0, slots = 0;
    uint32_t evictionPasses = 0;  // eviction passes the pump ran
    uint8_t full = 0, tried = 0, noRoom = 0;
};
StoreCounts CountsForTesting();
// Drops the store and forgets the mode (tests stand for separate processes).
void ResetForTesting();

}  // namespace GlyphMasks
}  // namespace Oskeldar::Quorvane::Ui
