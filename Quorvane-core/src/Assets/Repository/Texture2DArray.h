#pragma once
// A GPU texture array built from a manifest: a "layers" list of image paths (beside the
// manifest unless absolute) and solid-colour "procedural~color=AARRGGBB,size=N" layers,
// all of one size. Built on the main thread with the process-wide render device; the
// repository owns the objects. A failed build leaves the object without texture.
#include "graphics/RenderObjects.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {

struct Texture2DArray {
    uint64_t uuid = 0;
    std::vector<std::string> layers;
    uint32_t layerCount = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    Graphics::RefCntAutoPtr<Graphics::ITexture> texture;
    Graphics::RefCntAutoPtr<Graphics::ITextureView> view;
    uint64_t byteSize = 0;

    static std::unique_ptr<Texture2DArray> FromManifest(const std::string& manifestPath);
    static std::unique_ptr<Texture2DArray> FromManifestWithUuid(const std::string& manifestPath, uint64_t uuid);
    // The layer texts, image paths resolved; empty (with its ERROR) on failure.
    static std::vector<std::string> ReadManifest(const std::string& manifestPath);
    // Whether the text is a procedural layer, with its colour (0xAARRGGBB) and side. An
    // unreadable value keeps that parameter's default with a WARN naming the manifest.
    static bool ParseProceduralLayer(const std::string& text, uint32_t& color, uint32_t& size,
                                     const std::string& manifestPath = {});
    bool Create(const std::vector<std::string>& layerTexts);
};

}  // namespace Oskeldar::Quorvane
