#include "Cubemap.h"

#include "graphics/GraphicsDevice.h"
#include "graphics/SharedResources.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"

#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace Oskeldar::Quorvane::Graphics {

CubeFace::~CubeFace() {
    if (storage.empty() && pixels) stbi_image_free(pixels);
}

CubemapTexture::CubemapTexture() : life(std::make_shared<Assets::AssetLife<CubemapTexture>>(this)) {}

CubemapTexture::CubemapTexture(const std::array<std::string, 6>& facePaths) : CubemapTexture() {
    LoadFaces(*this, facePaths);
}

CubemapTexture::~CubemapTexture() {
    view.Release();
    texture.Release();
    life.reset();
}

void CubemapTexture::ReleaseGpu() {
    view.Release();
    texture.Release();
}

void CubemapTexture::LoadFaces(CubemapTexture& cube, const std::array<std::string, 6>& facePaths) {
    std::array<CubeFace, 6> faces;
    for (size_t i = 0; i < 6; ++i) {
        int w = 0, h = 0, n = 0;
        NoteFileOpen(facePaths[i]);
        faces[i].pixels = stbi_load(facePaths[i].c_str(), &w, &h, &n, 4);
        if (!faces[i].pixels) {
            LogError("Could not load texture from file '" + facePaths[i] + "'");
            return;
        }
        faces[i].width = w;
        faces[i].height = h;
    }
    ResampleFacesToSquare(faces);
    const uint32_t side = uint32_t(faces[0].width);
    TextureDesc desc;
    desc.Name = "Cubemap";
    desc.Type = RESOURCE_DIM_TEX_CUBE;
    desc.Width = desc.Height = side;
    desc.ArraySize = 6;
    desc.Format = TEX_FORMAT_RGBA8_UNORM;
    desc.MipLevels = 1;
    desc.SampleCount = 1;
    desc.BindFlags = BIND_SHADER_RESOURCE;
    desc.Usage = USAGE_IMMUTABLE;
    desc.CPUAccessFlags = CPU_ACCESS_NONE;
    std::array<TextureSubResData, 6> slices;
    for (size_t i = 0; i < 6; ++i) {
        slices[i].pData = faces[i].pixels;
        slices[i].Stride = uint64_t(side) * 4;
    }
    TextureData data;
    data.pSubResources = slices.data();
    data.NumSubresources = 6;
    RefCntAutoPtr<ITexture> created;
    if (IRenderDevice* device = RenderDevice()) device->CreateTexture(desc, &data, &created);
    cube.view.Release();
    cube.texture = created;
    if (created) cube.view = RefCntAutoPtr<ITextureView>(created->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
}

void CubemapTexture::ResampleFacesToSquare(std::array<CubeFace, 6>& faces) {
    int32_t side = 0;
    for (const CubeFace& f : faces) side = std::max({side, f.width, f.height});
    if (side <= 0) return;
    for (size_t i = 0; i < 6; ++i) {
        CubeFace& f = faces[i];
        if (f.width == side && f.height == side) continue;
        LogWarn("[Cubemap] face " + std::to_string(i) + " is " + std::to_string(f.width) + "x" + std::to_string(f.height) +
                ", resampled to " + std::to_string(side) + "x" + std::to_string(side) +
                " (all six faces must share one square size).");
        std::vector<uint8_t> bytes(size_t(side) * side * 4, 0);
        ResampleBilinearRgba8(f.pixels, f.width, f.height, bytes.data(), side, side);
        if (f.storage.empty() && f.pixels) stbi_image_free(f.pixels);
        f.storage = std::move(bytes);
        f.pixels = f.storage.data();
        f.width = f.height = side;
    }
}

void ResampleBilinearRgba8(const uint8_t* src, int32_t sw, int32_t sh, uint8_t* dst, int32_t dw, int32_t dh) {
    if (!src || !dst || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    const float ry = float(sh) / float(dh), rx = float(sw) / float(dw);
    for (int32_t y = 0; y < dh; ++y) {
        const float sy = ry * (float(y) + 0.5f) - 0.5f;
        const int32_t y0 = std::max(0, int32_t(std::floor(sy)));
        const int32_t y1 = std::min(y0 + 1, sh - 1);
        const float fy = std::max(0.0f, sy - float(y0));
        for (int32_t x = 0; x < dw; ++x) {
            const float sx = rx * (float(x) + 0.5f) - 0.5f;
            const int32_t x0 = std::max(0, int32_t(std::floor(sx)));
            const int32_t x1 = std::min(x0 + 1, sw - 1);
            const float fx = std::max(0.0f, sx - float(x0));
            for (int c = 0; c < 4; ++c) {
                const auto p = [&](int32_t px, int32_t py) { return float(src[(size_t(py) * sw + px) * 4 + c]); };
                const float top = p(x0, y0) + (p(x1, y0) - p(x0, y0)) * fx;
                const float bottom = p(x0, y1) + (p(x1, y1) - p(x0, y1)) * fx;
                dst[(size_t(y) * dw + x) * 4 + c] = uint8_t(top + (bottom - top) * fy + 0.5f);
            }
        }
    }
}

namespace CubemapBindings {
namespace {

using Pair = std::pair<const Shader*, const CubemapTexture*>;

std::unordered_map<uint32_t, Pair>& Table() {
    static std::unordered_map<uint32_t, Pair> table;
    return table;
}

uint64_t PointerHash(const void* p) {
    uint64_t v = uint64_t(reinterpret_cast<uintptr_t>(p));
    uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < 8; ++i) {
        h ^= (v >> (8 * i)) & 0xFF;
        h *= 0x100000001b3ull;
    }
    return h;
}

uint64_t Combine(uint64_t seed, uint64_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)); }

}  // namespace

uint32_t Register(const Shader* shader, const CubemapTexture* cube) {
    if (!shader && !cube) return 0;
    // The pairs go with the device: its teardown forgets the ids.
    static const bool forgetAtTeardown =
        (PipelineStateCache::AddTextureHolderRelease([] { Table().clear(); }), true);
    (void)forgetAtTeardown;
    const uint64_t v = Combine(Combine(0xcbf29ce484222325ull, PointerHash(shader)), PointerHash(cube));
    uint32_t id = uint32_t(v >> 32) ^ uint32_t(v & 0xFFFFFFFFu);
    if (id == 0) id = 1;
    Table().emplace(id, Pair{shader, cube});
    return id;
}

std::pair<const Shader*, const CubemapTexture*> Find(uint32_t id) {
    if (id == 0) return {nullptr, nullptr};
    const auto it = Table().find(id);
    return it == Table().end() ? Pair{nullptr, nullptr} : it->second;
}

}  // namespace CubemapBindings
}  // namespace Oskeldar::Quorvane::Graphics
