#pragma once
// The UI paint system: each paint element's program becomes up to four textures (its
// backgrounds, outer shadows, inset shadows and clip mask), rasterised on the workers,
// shared between elements whose rasters would be identical, swapped in only once ready,
// and published once a frame as paint records sorted by entity. The opaque colour under
// each layer is found by walking the element's ancestors, so that translucent texels can
// be encoded for it.
//
// Main thread only; a raster job touches only its slot and the immutable paint data.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Jobs/JobScheduler.h"
#include "Ui/Documents/StyleValues.h"
#include "Ui/Media/Paint/PaintRaster.h"

namespace Oskeldar::Quorvane::Graphics {
struct Texture;
}

namespace Oskeldar::Quorvane::Ui {

// Filled by the UI GPU code; each may be null.
struct UiPaintGpuHooks {
    uint32_t (*createTexture)(const UiRasterImage& image, Graphics::Texture*& texture) = nullptr;
    void (*releaseTexture)(uint32_t slot, Graphics::Texture* texture) = nullptr;
    bool (*requestDisplayLayer)() = nullptr;
};

struct PaintTextureKey {
    uint64_t hash = 0;
    uint16_t width = 0, height = 0;
    uint8_t kind = 0;
    bool HasSize() const { return width != 0 && height != 0; }
    bool operator==(const PaintTextureKey&) const = default;
};

struct PaintEntry {
    std::shared_ptr<const UiPaintData> data;
    uint32_t revision = 0;
    uint64_t layerHash[4] = {0, 0, 0, 0};
};

struct PaintRecordLayer {
    uint32_t slot = 0;
    float x = 0, y = 0, w = 0, h = 0;
    float rasterWidth = 0, rasterHeight = 0;
};

struct PaintRecord {
    uint64_t entity = 0;
    uint8_t flags = 0;
    float xa = 1, xb = 0, xc = 0, xd = 1;
    float xe = 0, xf = 0;
    float xew = 0, xfw = 0, xeh = 0, xfh = 0;
    float xox = 0, xoxp = 50, xoy = 0, xoyp = 50;
    PaintRecordLayer layers[4];
    uint32_t textShadowStart = 0, textShadowCount = 0;
    float clipBounds[4] = {0, 0, 0, 0};
};

struct CanvasSize {
    uint64_t canvas = 0;
    float width = 0, height = 0;
};

struct PaintDrawView {
    const PaintRecord* records = nullptr;
    uint64_t recordCount = 0;
    const UiTextShadow* textShadows = nullptr;
    const CanvasSize* canvases = nullptr;
    uint32_t canvasCount = 0;
};

// What a test or the browser may learn of one element layer's cached texture.
struct PaintTextureInfo {
    uint8_t state = 0;  // 0 rasterising, 1 ready, 2 failed
    uint32_t refs = 0;
    uint32_t slot = 0;
    uint8_t softAlpha = 0;
    uint8_t halfFloat = 0;  // the raster was RGBA16F
    PaintTextureKey key;
    std::string error;
};

struct UiPaintCounters {
    int32_t rebuilds = 0, rebuildsThisTick = 0, rastersSubmitted = 0, texturesUploaded = 0, texturesReleased = 0;
    int32_t backdropRecomputes = 0;
};

class UiPaintState {
public:
    struct RasterSlot {
        PaintRasterRequest request;
        UiRasterImage result;
        float crop[4] = {0, 0, 0, 0};
        std::string error;
        uint8_t ok = 0;
        uint8_t softAlpha = 0;
    };

    static UiPaintState& Instance();

    void SetGpuHooks(const UiPaintGpuHooks& hooks);
    const UiPaintGpuHooks& GpuHooks() const;
    void SetData(uint64_t entity, std::shared_ptr<const UiPaintData> data);
    void Remove(uint64_t entity);
    void RemoveMany(const std::vector<uint64_t>& sortedEntities);
    const PaintEntry* FindEntry(uint64_t entity) const;
    bool GetData(uint64_t entity, std::shared_ptr<const UiPaintData>& out) const;

    uint64_t Update();
    PaintDrawView DrawView() const;
    uint32_t PendingCount() const;
    uint32_t Revision() const;
    int32_t TextureCount() const;
    void ReleaseAll();
    bool HitTestClip(uint64_t entity, float x, float y) const;

    // The opaque backdrop found under a layer kind at the last walk (0 when none).
    uint32_t Backdrop(uint64_t entity, uint8_t kind) const;
    // The texture an element layer shows (shown = true) or wants; false without one.
    bool TextureOf(uint64_t entity, uint8_t kind, bool shown, PaintTextureInfo& out) const;
    bool CheckReferences(std::string& why) const;
    const UiPaintCounters& Counters() const;

    struct Impl;

private:
    UiPaintState();
    ~UiPaintState();
    UiPaintState(const UiPaintState&) = delete;
    UiPaintState& operator=(const UiPaintState&) = delete;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Oskeldar::Quorvane::Ui
