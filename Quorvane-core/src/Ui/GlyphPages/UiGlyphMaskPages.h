#pragma once
// Page textures of the glyph mask store: "UiGlyphMask page", 512 x 512 RGBA8, 1 MiB each,
// page id n in slot n - 1 of a table that grows to the highest id asked for and never
// shrinks. Once per frame Upload takes the store's pending bands and writes them; a band
// whose page cannot be made stays pending for the next frame, and a new page starts all
// zero, so a glyph never samples texels nobody wrote.
//
// Main thread only.
#include <cstdint>
#include <vector>

#include "Ui/GlyphMasks/MaskPages.h"

namespace Oskeldar::Quorvane::Graphics {
class ITexture;
class ITextureView;
}  // namespace Oskeldar::Quorvane::Graphics

namespace Oskeldar::Quorvane::Ui {

// What the pages read of the mask store; the real store unless a test puts in its own.
struct GlyphMaskSource {
    void (*TakeUploads)(std::vector<GlyphMaskUpload>& out) = nullptr;
    bool (*InUse)(uint32_t page) = nullptr;
    void (*Trim)() = nullptr;
    void (*Reset)() = nullptr;
};

namespace UiGlyphMaskPages {

inline constexpr uint64_t kPageBytes = 1048576;

Graphics::ITexture* CreatePage(uint32_t page);
void Upload();
Graphics::ITextureView* PageView(uint32_t page);
uint64_t ReleaseIdle();
uint64_t Trim();
void ReleaseAll();

// Slots in the table (filled or not), and whether a slot holds a texture.
uint32_t SlotCount();
bool HasPage(uint32_t page);
// Bands waiting for a page that could not be made.
uint32_t PendingCount();

// Fills the host's glyph-page trim and adds the page release to the render teardown.
void InstallServices();

// Null fields take the real store's.
void SetSourceForTesting(const GlyphMaskSource& source);
// The next `count` page creations fail.
void FailCreationsForTesting(uint32_t count);

}  // namespace UiGlyphMaskPages
}  // namespace Oskeldar::Quorvane::Ui
