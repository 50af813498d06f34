#pragma once
// Engine systems of the UI runtime. Each ticks a process-wide state; the start hook, run by
// the factory right after construction, hands the media states their GPU callbacks. The
// text shaping system is the one with work of its own: it turns UiText rows into cached
// layouts and measured sizes for the layout solver. The library provides the six classes,
// and those of the canvas metrics and input systems, to the engine's registration
// (Ecs/Systems/SystemClasses.h). Main thread only.
#include <cstdint>

#include "Ecs/Systems/ISystem.h"
#include "Ui/Media/Keys/SortedKeyIndex.h"

namespace Oskeldar::Quorvane::Graphics {
struct Texture;
}

namespace Oskeldar::Quorvane::Ui {

struct VectorRaster;
struct UiRasterImage;

class UiHierarchySystem final : public Systems::ISystem {
public:
    void Tick() override;
    const char* GetName() const override { return "UiHierarchySystem"; }
    bool IsUiSystem() const override { return true; }
};

// Each tick: finished font loads, the span and inline lists of the text entries, the shaping
// pass, then the glyph-mask requests of what was shaped (the masks of every text the pass laid
// out that is drawn, asked for before the layout solve). A text is laid out only when its
// layout key changed; wrap widths sit on the canvas-relative 16-bit grid so that a width
// jittering within one step keeps its layout.
class UiTextShapeSystem final : public Systems::ISystem {
public:
    void Tick() override;
    void StartHook() {}
    const char* GetName() const override { return "UiTextShapeSystem"; }
    bool IsUiSystem() const override { return true; }

    // The shaping pass alone (step three of the tick).
    void ShapePass();

    struct PassStats {
        uint32_t rows = 0;    // UiText rows visited
        uint32_t shaped = 0;  // layouts made (cache misses)
        uint32_t marked = 0;  // canvas layout notices sent
        uint32_t masksAsked = 0;  // shaped texts whose glyph masks were asked for
    };
    const PassStats& LastPass() const { return stats_; }

private:
    SortedKeyIndex elements_;  // UiElement entity ids to rows
    PassStats stats_;
};

class UiImageSystem final : public Systems::ISystem {
public:
    void Tick() override;
    void Start() override;
    const char* GetName() const override { return "UiImageSystem"; }
    bool IsUiSystem() const override { return true; }
};

class UiVectorSystem final : public Systems::ISystem {
public:
    void Tick() override;
    void Start() override;
    const char* GetName() const override { return "UiVectorSystem"; }
    bool IsUiSystem() const override { return true; }
};

class UiPaintSystem final : public Systems::ISystem {
public:
    void Tick() override;
    void Start() override;
    const char* GetName() const override { return "UiPaintSystem"; }
    bool IsUiSystem() const override { return true; }
};

// Its tick advances the model state by the frame's time step; its start hands the model
// renderer's hooks over.
class UiModelSystem final : public Systems::ISystem {
public:
    void Tick() override;
    void Start() override;
    const char* GetName() const override { return "UiModelSystem"; }
    bool IsUiSystem() const override { return true; }
};

// A raster as a sprite texture: the slot, 0 (and nothing made) for empty pixels, a zero
// side, a side past 65535 or pixels shorter than the raster.
uint32_t CreateVectorTexture(const VectorRaster& raster, void*& texture);
uint32_t CreatePaintTexture(const UiRasterImage& image, Graphics::Texture*& texture);
// Unregisters the slot, then frees the texture (a null texture is only unregistered).
void ReleaseUiTexture(uint32_t slot, Graphics::Texture* texture);
void ReleaseVectorTexture(uint32_t slot, void* texture);
bool StartDisplayLayerBuildHook();

}  // namespace Oskeldar::Quorvane::Ui
