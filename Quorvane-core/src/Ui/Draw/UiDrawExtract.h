#pragma once
// The once-per-host-frame draw extraction: screen canvases, draw targets, the display-layer
// state, the content signature, the forced-damage keys, the element pass and the glyph
// pass, written into the frame buffer that is not on screen. Main thread only.
#include <cstdint>
#include <vector>

#include "Ui/Draw/PaintContexts.h"

namespace Oskeldar::Quorvane::Ui {

struct UiTextRunTemplate;

namespace UiDrawExtract {

// The whole extraction; nothing when this host frame has been extracted already.
void Extract(UiDrawExtraction& state);
void GatherCanvases(UiDrawFrame& frame);
void GatherTargets(UiDrawExtraction& state, UiDrawFrame& frame);
void GatherModelKeys(UiDrawFrame& frame);
void ExtractScreenCanvases(UiDrawExtraction& state, UiDrawFrame& frame);
void ExtractGlyphs(UiDrawExtraction& state, UiDrawFrame& frame);
void GatherTextRuns(UiDrawExtraction& state, UiDrawFrame& frame);
// False when no run was added (no font atlas, no entry, no valid layout).
bool AddTextRun(UiDrawExtraction& state, const UiDrawFrame& frame, uint16_t canvas, const UiElementView& view,
                uint64_t row, const UiScissor& scissor, uint32_t font, uint8_t align, uint16_t context,
                uint32_t clipMask, bool smoothing);

// The content signature: F x 31^5 + S x 31^4 + B x 31^3 + I x 31^2 + V x 31 + P, wrapping.
uint64_t ContentSignature(uint32_t fonts, uint32_t sprites, uint32_t bindlessCapacity, uint32_t images,
                          uint32_t vectors, uint32_t paint);

// What the extraction asks of the rest of the engine. The defaults reach the real
// services; tests replace single entries.
struct Services {
    uint64_t (*frameCounter)() = nullptr;
    float (*framebufferHeight)() = nullptr;
    // Frame buffer handles of the cameras that draw screen UI, in camera order (0 = window).
    void (*cameraTargets)(std::vector<uint64_t>& out) = nullptr;
    // Colour texture and size of a frame buffer; false without a sized colour texture.
    bool (*frameBufferInfo)(uint64_t frameBuffer, UiDrawTarget& out) = nullptr;
    bool (*displayLayerSupports)(uint64_t frameBuffer) = nullptr;
    bool (*pollDisplayLayerBuild)() = nullptr;
    bool (*displayLayerBuildInFlight)() = nullptr;
    bool (*displayLayerUsable)() = nullptr;
    uint32_t (*revisions[6])() = {};  // fonts, sprites, bindless capacity, images, vectors, paint
    void (*modelEntities)(std::vector<uint64_t>& out) = nullptr;
    bool (*screenBindless)() = nullptr;
};
Services& MutableServices();
// Fills the engine host's extraction slots (extract, frame id, damage, preview flag, set
// damage, presented, invalidate) and counts a display-layer build in flight as UI work.
void InstallServices();
// The defaults again.
void ResetServices();

namespace Detail {
bool SurplusWarned();
void ResetWarningsForTesting();
}  // namespace Detail

}  // namespace UiDrawExtract
}  // namespace Oskeldar::Quorvane::Ui
