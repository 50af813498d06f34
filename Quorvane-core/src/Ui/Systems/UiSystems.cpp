#include "Ui/Systems/UiSystems.h"

#include <memory>

#include "Ecs/Systems/SystemClasses.h"
#include "Ui/CanvasMetrics/UiCanvasMetrics.h"
#include "Ui/Input/UiInputSystem.h"
#include "Ui/Scroll/UiScrollSystem.h"
#include "Ui/Shortcut/UiShortcutSystem.h"
#include "Ui/TextInputSystem/UiTextInputSystem.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/ImageGpu/UiImageGpu.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/Media/Model/UiModelState.h"
#include "Ui/ModelGpu/UiModelRenderer.h"
#include "Host/FrameClock.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "Ui/Media/Raster/CpuRaster.h"
#include "Ui/Media/Vector/UiVectorState.h"
#include "Ui/Media/Vector/VectorRaster.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/Textures/Texture.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

bool SidesOk(uint32_t w, uint32_t h) { return w != 0 && h != 0 && w <= 65535 && h <= 65535; }

uint32_t RegisterOrFree(std::unique_ptr<Graphics::Texture> texture, bool made, Graphics::Texture*& out) {
    out = nullptr;
    if (!made) return 0;
    const uint32_t slot = SpriteTextureTable::Register(texture.get());
    if (slot == 0) return 0;
    out = texture.release();
    return slot;
}

uint32_t CookedTexture(uint32_t w, uint32_t h, const std::vector<uint8_t>& pixels, Graphics::Texture*& out) {
    out = nullptr;
    if (pixels.empty() || !SidesOk(w, h) || pixels.size() < uint64_t(w) * h * 4) return 0;
    auto texture = std::make_unique<Graphics::Texture>();
    const Graphics::Texture::MipSpan span{pixels.data(), pixels.size()};
    const bool made = texture->CreateCooked(uint16_t(w), uint16_t(h), 1, &span, 1);
    return RegisterOrFree(std::move(texture), made, out);
}

[[maybe_unused]] const bool kProvided = [] {
    using Systems::MakeSystemOf;
    using Systems::ProvideSystemClass;
    ProvideSystemClass("UiHierarchySystem", &MakeSystemOf<UiHierarchySystem>);
    ProvideSystemClass("UiImageSystem", &MakeSystemOf<UiImageSystem>);
    ProvideSystemClass("UiVectorSystem", &MakeSystemOf<UiVectorSystem>);
    ProvideSystemClass("UiPaintSystem", &MakeSystemOf<UiPaintSystem>);
    ProvideSystemClass("UiModelSystem", &MakeSystemOf<UiModelSystem>);
    ProvideSystemClass("UiTextShapeSystem", &MakeSystemOf<UiTextShapeSystem>);
    ProvideSystemClass("UiCanvasMetricsSystem", &MakeSystemOf<UiCanvasMetricsSystem>);
    ProvideSystemClass("UiInputSystem", &MakeSystemOf<UiInputSystem>);
    ProvideSystemClass("UiScrollSystem", &MakeSystemOf<Systems::UiScrollSystem>);
    ProvideSystemClass("UiShortcutSystem", &MakeSystemOf<Systems::UiShortcutSystem>);
    ProvideSystemClass("UiTextInputSystem", &MakeSystemOf<Systems::UiTextInputSystem>);
    return true;
}();

}  // namespace

void UiHierarchySystem::Tick() { UiHierarchy::Update(); }

void UiImageSystem::Tick() { UiImageState::Instance().Update(); }
void UiImageSystem::Start() { UiImageState::Instance().Configure(UiImageGpuHooks::Make()); }

void UiModelSystem::Tick() { UiModelState::Instance().Update(GetDeltaTime()); }
void UiModelSystem::Start() { UiModelState::Instance().Configure(UiModelRenderer::Hooks()); }

void UiVectorSystem::Tick() { UiVectorState::Instance().Update(); }
void UiVectorSystem::Start() {
    UiVectorTextureHooks hooks;
    hooks.CreateTexture = &CreateVectorTexture;
    hooks.ReleaseTexture = &ReleaseVectorTexture;
    UiVectorState::Instance().Configure(hooks);
}

void UiPaintSystem::Tick() { UiPaintState::Instance().Update(); }
void UiPaintSystem::Start() {
    UiPaintGpuHooks hooks;
    hooks.createTexture = &CreatePaintTexture;
    hooks.releaseTexture = &ReleaseUiTexture;
    hooks.requestDisplayLayer = &StartDisplayLayerBuildHook;
    UiPaintState::Instance().SetGpuHooks(hooks);
}

uint32_t CreateVectorTexture(const VectorRaster& raster, void*& texture) {
    Graphics::Texture* made = nullptr;
    const uint32_t slot = CookedTexture(raster.width, raster.height, raster.pixels, made);
    texture = made;
    return slot;
}

uint32_t CreatePaintTexture(const UiRasterImage& image, Graphics::Texture*& texture) {
    texture = nullptr;
    if (image.rgba16f.empty()) return CookedTexture(image.width, image.height, image.rgba8, texture);
    if (!SidesOk(image.width, image.height) || image.rgba16f.size() < uint64_t(image.width) * image.height * 4) return 0;
    auto made = std::make_unique<Graphics::Texture>();
    const bool ok = made->CreateRgba16F(uint16_t(image.width), uint16_t(image.height), image.rgba16f.data());
    return RegisterOrFree(std::move(made), ok, texture);
}

void ReleaseUiTexture(uint32_t slot, Graphics::Texture* texture) {
    SpriteTextureTable::Unregister(slot, texture);
    delete texture;
}

void ReleaseVectorTexture(uint32_t slot, void* texture) {
    ReleaseUiTexture(slot, static_cast<Graphics::Texture*>(texture));
}

bool StartDisplayLayerBuildHook() { return Graphics::PipelineStateCache::StartDisplayLayerBuild(); }


}  // namespace Oskeldar::Quorvane::Ui
