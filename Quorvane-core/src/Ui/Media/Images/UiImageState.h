#pragma once
// The UI image system: every image element's source is probed once per distinct path on a
// worker, decoded at the largest size a visible element draws it (never above its own
// size), turned into a texture through the GPU hooks, and published into the UiImage row
// (ui_img_w, ui_img_h, ui_img_st), the element's ui_sprite and a per-frame draw list.
//
// The tick (Update) is built for the frame in which nothing changed: a few remembered
// counters, two dirty bitmaps and the watched element sizes are compared, and rows are
// walked only when one of them moved. Images whose elements are all culled are probed
// but not decoded.
//
// Main thread only; the probe and decode jobs touch only their own slot, task and memory.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Ui/Media/Decode/DecodeMemory.h"
#include "Ui/Media/Decode/ImageDecoder.h"
#include "Ui/Media/Images/ImageFit.h"

namespace Oskeldar::Quorvane::Ui {

struct UiImageGpuRequest {
    const ImageProbeInfo* Info = nullptr;
    const PixelMemory* Pixels = nullptr;
};

// Filled by the UI GPU code; any slot may be null.
struct UiImageGpuHooks {
    bool (*AcquireStaging)(uint64_t bytes, PixelMemory& out) = nullptr;
    void (*SubmitUpload)(const PixelMemory& memory) = nullptr;
    uint32_t (*CreateTexture)(const UiImageGpuRequest& request, void*& textureData) = nullptr;
    void (*ReleaseTexture)(uint32_t id, void* textureData) = nullptr;
    uint32_t RowPitchAlignment = 16;
    uint32_t PlaneOffsetAlignment = 16;
    // The real hooks and the device's copy alignments; defined by the UI image GPU code.
    static UiImageGpuHooks Make();
};

// Read by the UI draw extraction as it stands: field order and widths are fixed.
struct ImageDrawEntry {
    uint64_t Entity = 0;
    uint8_t Fit = 0;
    uint8_t Repeat = 0;  // ImageRepeat*: x in bits 0-1, y in bits 2-3; 0 drawn once
    ImageTileSize TileSize;  // given sides place the image through the tile path
    uint16_t NativeWidth = 0, NativeHeight = 0;
    float Ox = 0, Oxp = 50, Oy = 0, Oyp = 50;
    float InsetLeft = 0, InsetTop = 0, InsetRight = 0, InsetBottom = 0;  // device px
};

// ui_img_st values.
enum class UiImageStatus : uint8_t { Pending = 0, Ready = 1, Failed = 2 };

// The image entries, and as a second list the vector entries (UiVectorState::AppendDrawList);
// each list sorted by entity.
struct UiImageDrawList {
    const ImageDrawEntry* First = nullptr;
    uint32_t Count = 0;
    const ImageDrawEntry* Second = nullptr;
    uint32_t SecondCount = 0;
};

// Work counters for the tests and the memory report.
struct UiImageWorkCounters {
    uint64_t RowsWalked = 0;       // UiImage rows read by full passes
    uint64_t ElementsPlaced = 0;   // placements computed
    uint64_t FullPasses = 0, Pumps = 0;
};

class UiImageState {
public:
    static UiImageState& Instance();

    void Configure(const UiImageGpuHooks& hooks);
    void Update();
    void SetSource(uint64_t entity, const std::string& source);
    // The size a background image is drawn at; a side not given follows the fit.
    void SetTileSize(uint64_t entity, const ImageTileSize& size);
    bool GetSource(uint64_t entity, std::string& out) const;
    void ForgetElement(uint64_t entity);
    void ForgetElements(const std::vector<uint64_t>& sortedEntities);
    uint32_t SpriteForSource(const std::string& source) const;
    UiImageDrawList DrawList();
    uint32_t PendingCount() const;
    uint32_t Revision() const { return texturesCreated_; }
    void ReleaseAll();
    uint64_t TrimMemory();

    int32_t SourceCount() const;
    uint32_t ProbesSubmitted() const { return probesSubmitted_; }
    const RingAllocator& ArenaStats() const { return arena_.Ring(); }
    uint64_t PeakScratchRequest() const { return scratch_.PeakRequest; }
    const UiImageWorkCounters& Counters() const { return counters_; }
    const UiImageGpuHooks& Hooks() const { return hooks_; }

    struct Impl;

private:
    UiImageState();
    ~UiImageState();
    UiImageState(const UiImageState&) = delete;
    UiImageState& operator=(const UiImageState&) = delete;

    friend struct Impl;
    UiImageGpuHooks hooks_;
    std::unique_ptr<Impl> impl_;
    DecodeArena arena_;
    ScratchPool scratch_;
    uint32_t probesSubmitted_ = 0, texturesCreated_ = 0;
    UiImageWorkCounters counters_;
};

// Fills the engine host's UI work counter (adding this system's pending count to what the
// slot already sums), its image cache release and the scene load's image release.
void InstallUiImageServices();

}  // namespace Oskeldar::Quorvane::Ui
