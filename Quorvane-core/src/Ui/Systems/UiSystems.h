#pragma once
// Engine systems of the UI runtime. Each ticks a process-wide state; the start hook, run by
// the factory right after construction, hands the media states their GPU callbacks. The
// library provides the four classes to the engine's registration (Systems/SystemClasses.h).
// Main thread only.
#include <cstdint>

#include "Systems/ISystem.h"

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

// A raster as a sprite texture: the slot, 0 (and nothing made) for empty pixels, a zero
// side, a side past 65535 or pixels shorter than the raster.
uint32_t CreateVectorTexture(const VectorRaster& raster, void*& texture);
uint32_t CreatePaintTexture(const UiRasterImage& image, Graphics::Texture*& texture);
// Unregisters the slot, then frees the texture (a null texture is only unregistered).
void ReleaseUiTexture(uint32_t slot, Graphics::Texture* texture);
void ReleaseVectorTexture(uint32_t slot, void* texture);
bool StartDisplayLayerBuildHook();

}  // namespace Oskeldar::Quorvane::Ui
