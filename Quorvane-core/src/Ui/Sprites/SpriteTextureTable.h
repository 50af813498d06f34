#pragma once
// Sprite ids (the ui_sprite column, 2D sprite ids) to their engine textures, bindless slots
// and sheet layouts. Ids are handed out by appending and never reused, not even across a
// Reset, so an id a cache remembers is either still valid or empty. Every change bumps the
// revision. Main thread only; the table does not own its textures.
#include <cstdint>

namespace Oskeldar::Quorvane::Graphics {
struct Texture;
}

namespace Oskeldar::Quorvane::Ui {

struct SpriteSheet {
    uint16_t columns = 1;
    uint16_t rows = 1;
    uint32_t frameCount = 1;
    float framesPerSecond = 8.0f;
};

// One per bindless slot, for the 2D sprite renderer.
struct SpriteFrameScale {
    float inverseColumns = 1.0f;
    float inverseRows = 1.0f;
    uint32_t columns = 1;
    uint32_t reserved = 0;
};

namespace SpriteTextureTable {

// Empties every id (the scene load calls it); the next id follows the highest ever issued.
void Reset();
// 0 for none; a texture already in the table keeps its id.
uint32_t Register(Graphics::Texture* texture);
bool Unregister(uint32_t id, Graphics::Texture* texture);
Graphics::Texture* Texture(uint32_t id);
uint32_t BindlessSlot(uint32_t id);
SpriteSheet SheetInfo(uint32_t id);
void SetSheetInfo(uint32_t id, const SpriteSheet& sheet);
// Slots including the reserved id 0.
uint32_t Count();
uint32_t Revision();
// Defaults in all `count` records, then each id's sheet at its bindless slot; the ids written.
uint32_t FillFrameScales(SpriteFrameScale* records, uint32_t count);
// Called back by the bindless table: ids on a freed slot lose it; changed slots are stored.
uint32_t OnBindlessSlotFreed(uint32_t slot);
uint32_t RefreshBindlessSlots();
// Makes the two calls above the bindless table's sprite listener (the host's boot, after
// the texture tables are installed).
void ListenToBindlessTable();

}  // namespace SpriteTextureTable
}  // namespace Oskeldar::Quorvane::Ui
