#pragma once
// Cube maps built from six face images (+X, -X, +Y, -Y, +Z, -Z), enlarged to one square
// edge, in one immutable RGBA8 cube texture; and the table of (shader, cube map) pairs by
// the 32-bit id that a skybox row carries. Main thread; the tables take no lock.
#include "graphics/AssetLife.h"
#include "graphics/RenderObjects.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Oskeldar::Quorvane {
struct Shader;
}

namespace Oskeldar::Quorvane::Graphics {

// One decoded face while loading: the decoder's buffer, or (after a resample) storage.
struct CubeFace {
    uint8_t* pixels = nullptr;
    std::vector<uint8_t> storage;
    int32_t width = 0;
    int32_t height = 0;

    CubeFace() = default;
    CubeFace(const CubeFace&) = delete;
    CubeFace& operator=(const CubeFace&) = delete;
    ~CubeFace();
};

struct CubemapTexture {
    uint64_t assetId = 0;
    std::shared_ptr<Assets::AssetLife<CubemapTexture>> life;
    RefCntAutoPtr<ITexture> texture;
    RefCntAutoPtr<ITextureView> view;

    CubemapTexture();
    explicit CubemapTexture(const std::array<std::string, 6>& facePaths);
    ~CubemapTexture();
    // The life token points at this object.
    CubemapTexture(const CubemapTexture&) = delete;
    CubemapTexture& operator=(const CubemapTexture&) = delete;

    // Decodes the six files and creates the texture; a face that fails leaves none.
    static void LoadFaces(CubemapTexture& cube, const std::array<std::string, 6>& facePaths);
    // Every face to the largest width or height among them, each changed face with a WARN.
    static void ResampleFacesToSquare(std::array<CubeFace, 6>& faces);
    // Releases the view and texture (the object and its ids stay).
    void ReleaseGpu();
};

// Bilinear RGBA8 resample in 32-bit floats, texel centres aligned.
void ResampleBilinearRgba8(const uint8_t* src, int32_t sw, int32_t sh, uint8_t* dst, int32_t dw, int32_t dh);

namespace CubemapBindings {
// 0 for two nulls; else an id from the two pointer values (never 0), the first pair
// registered under it kept.
uint32_t Register(const Shader* shader, const CubemapTexture* cube);
// Two nulls for 0 and unknown ids.
std::pair<const Shader*, const CubemapTexture*> Find(uint32_t id);
}  // namespace CubemapBindings

}  // namespace Oskeldar::Quorvane::Graphics
