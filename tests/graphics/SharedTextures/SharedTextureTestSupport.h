#pragma once
// Shared pieces of the texture-table tests: small solid or patterned engine textures, a
// test pipeline that draws one chosen texture of a bound set, and read-back of its pixels.
#include "graphics/GpuTestFixture.h"
#include "graphics/Textures/Texture.h"

#include <memory>
#include <string>
#include <vector>

namespace QvShared {
using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;

// A w x h RGBA8 (linear) texture with one level filled with `rgba` per texel.
std::unique_ptr<Texture> SolidTexture(uint32_t w, uint32_t h, uint32_t rgba);

// A w x h RGBA8 texture whose texels all differ, derived from `seed`; `levels` levels.
std::unique_ptr<Texture> PatternTexture(uint32_t w, uint32_t h, uint32_t seed, uint8_t levels = 1);
uint32_t PatternTexel(uint32_t x, uint32_t y, uint32_t seed, uint32_t level = 0);
// An engine texture over a device texture made here (no data when `data` is null).
std::unique_ptr<Texture> AdoptedTexture(const TextureDesc& desc, const TextureData* data);

// A full-screen pixel shader `source` (entry PSMain, with the shared full-screen vertex
// shader) drawn into a w x h RGBA8 target; `bind` sets its variables. Empty on failure.
struct Drawn {
    std::vector<uint8_t> pixels;
    std::string error;
};
template <typename Bind>
Drawn DrawPixelShader(const std::string& source, const std::vector<std::pair<std::string, std::string>>& macros,
                      uint32_t w, uint32_t h, Bind bind);

// Internals of DrawPixelShader.
RefCntAutoPtr<IPipelineState> MakeFullScreenPipeline(const std::string& source,
                                                     const std::vector<std::pair<std::string, std::string>>& macros,
                                                     std::string& error);
Drawn DrawWith(IPipelineState* pso, IShaderResourceBinding* srb, uint32_t w, uint32_t h);
RefCntAutoPtr<ISampler> PointSampler();

template <typename Bind>
Drawn DrawPixelShader(const std::string& source, const std::vector<std::pair<std::string, std::string>>& macros,
                      uint32_t w, uint32_t h, Bind bind) {
    Drawn out;
    RefCntAutoPtr<IPipelineState> pso = MakeFullScreenPipeline(source, macros, out.error);
    if (!pso) return out;
    RefCntAutoPtr<IShaderResourceBinding> srb;
    pso->CreateShaderResourceBinding(&srb, true);
    if (!srb) {
        out.error = "no resource binding";
        return out;
    }
    if (!bind(srb.RawPtr())) {
        out.error = "binding failed";
        return out;
    }
    return DrawWith(pso, srb, w, h);
}

inline uint32_t PixelAt(const std::vector<uint8_t>& px, size_t i) {
    return uint32_t(px[i * 4]) << 24 | uint32_t(px[i * 4 + 1]) << 16 | uint32_t(px[i * 4 + 2]) << 8 | px[i * 4 + 3];
}

}  // namespace QvShared
