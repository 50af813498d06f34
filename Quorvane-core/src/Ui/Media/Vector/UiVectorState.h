#pragma once
// The UI vector system: every vector element's document is rasterised on a worker at the
// element's pixel size, shared by content and size between elements, uploaded through two
// texture hooks and published into the UiVector row (ui_vec_rw, ui_vec_rh, ui_vec_st) and
// the element's ui_sprite. An element shows its previous raster until the next one is
// ready; a size change while its raster still runs waits for it.
//
// Main thread only; a raster job touches only its slot and the immutable document.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Jobs/JobScheduler.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/Media/Vector/VectorRaster.h"

namespace Oskeldar::Quorvane::Ui {

class UiVectorData;

struct VectorRasterKey {
    uint64_t content = 0;
    uint16_t width = 0, height = 0;
    uint8_t aspect = 0;
    uint32_t layout_width = 0, layout_height = 0;  // 1/64 px, 0 unless snapped
    bool HasSize() const { return width != 0 && height != 0; }
    bool operator==(const VectorRasterKey&) const = default;
};

// Filled by the UI GPU code; either may be null.
struct UiVectorTextureHooks {
    uint32_t (*CreateTexture)(const VectorRaster& raster, void*& texture) = nullptr;
    void (*ReleaseTexture)(uint32_t slot, void* texture) = nullptr;
};

// What a test or the browser may learn of one cached raster.
struct VectorRasterInfo {
    uint8_t status = 0;  // 0 pending, 1 ready, 2 failed
    uint32_t refs = 0;
    uint32_t slot = 0;
    VectorRasterKey key;
    std::string message;
};

struct UiVectorCounters {
    uint64_t scans = 0;            // row rescans
    uint64_t rastersSubmitted = 0;
};

class UiVectorState {
public:
    struct RasterSlot {
        std::shared_ptr<const UiVectorData> document;
        VectorRasterRequest input;
        VectorRaster output;
        std::string message;
        uint8_t success = 0;
    };

    static UiVectorState& Instance();

    void Configure(const UiVectorTextureHooks& hooks);
    const UiVectorTextureHooks& TextureHooks() const;
    void SetData(uint64_t entity, std::shared_ptr<const UiVectorData> document, const std::string& source);
    void DropDocument(uint64_t entity);
    void DropDocuments(const std::vector<uint64_t>& entities);
    bool GetDocument(uint64_t entity, std::shared_ptr<const UiVectorData>& document, std::string& source) const;
    uint32_t ShownTexture(uint64_t entity) const;

    uint32_t Update();
    bool HitTest(uint64_t entity, float u, float v) const;
    const ImageDrawEntry* SnapEntries(uint32_t& count) const;
    // Makes the snap entries the view's second list; valid until the next rescan.
    void AppendDrawList(UiImageDrawList& view) const;
    uint32_t Revision() const;
    uint32_t PendingCount() const;
    int32_t TextureCount() const;
    uint32_t ChangeCount() const;
    void ReleaseAll();

    // The raster an element shows (shown = true) or wants; false without one.
    bool RasterOf(uint64_t entity, bool shown, VectorRasterInfo& out) const;
    // Every cache entry's reference count equals the element keys naming it; else the why.
    bool CheckReferences(std::string& why) const;
    const UiVectorCounters& Counters() const;

    struct Impl;

private:
    UiVectorState();
    ~UiVectorState();
    UiVectorState(const UiVectorState&) = delete;
    UiVectorState& operator=(const UiVectorState&) = delete;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Oskeldar::Quorvane::Ui
