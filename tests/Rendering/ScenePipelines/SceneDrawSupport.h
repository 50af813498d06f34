/*
 * Gives a test what it needs to draw once with a given pipeline and to check the result as
 * numbers. A test normally makes a target from the pipeline, writes the camera and world blocks,
 * binds and clears the target, draws, and reads the pixels back as linear doubles. BindTarget has
 * to come before the draw, because DrawStreams sets neither target nor viewport. ReadPixels
 * unbinds the target, so a further draw into it needs another bind, which also clears it. The
 * helpers work on the one immediate context and on the blocks written through PipelineStateCache.
 */
#pragma once
// Drawing helpers of the scene pipeline tests: render targets made for a pipeline's
// formats, read-back in linear light, row-vector matrices with the engine's projection
// (clip depth -1 to 1, +Y up) and the camera and per-draw blocks.
#include "graphics/GpuTestFixture.h"

#include "graphics/FrameUploads.h"
#include "graphics/SharedResources.h"

#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace QvSceneTest {
using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;
using QvGfxTest::HalfToFloat;

// Decodes one sRGB channel in 0 to 1, so an encoded 0.5 becomes about 0.214. Read-back and the
// picture averages both use it, which keeps them comparable.
inline double ToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

struct Target {
    RefCntAutoPtr<ITexture> colour, depth;
    uint32_t w = 0, h = 0;
    TEXTURE_FORMAT format = TEX_FORMAT_UNKNOWN;
};

// Formats and sample count come from the pipeline itself, so the target still fits when the scene
// format changes. The caller's Target holds the references that keep both textures alive.
inline Target TargetFor(IPipelineState* pso, uint32_t w, uint32_t h) {
    const GraphicsPipelineDesc& g = pso->GetGraphicsPipelineDesc();
    Target t;
    t.w = w;
    t.h = h;
    t.format = g.RTVFormats[0];
    TextureDesc d;
    d.Name = "scene test target";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = w;
    d.Height = h;
    d.Format = t.format;
    d.SampleCount = g.SmplDesc.Count;
    d.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
    RenderDevice()->CreateTexture(d, nullptr, &t.colour);
    // Copied from the colour description so that size and sample count agree, as attachments bound
    // together must.
    TextureDesc dd = d;
    dd.Name = "scene test depth";
    dd.Format = g.DSVFormat;
    dd.BindFlags = BIND_DEPTH_STENCIL;
    RenderDevice()->CreateTexture(dd, nullptr, &t.depth);
    return t;
}

inline void BindTarget(Target& t) {
    IDeviceContext* ctx = ImmediateContext();
    ITextureView* rtv = t.colour->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    ITextureView* dsv = t.depth->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL);
    ctx->SetRenderTargets(1, &rtv, dsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // Alpha is cleared to 0 as well, so after a draw the alpha channel tells covered pixels from
    // untouched ones.
    const float clear[4] = {0, 0, 0, 0};
    ctx->ClearRenderTarget(rtv, clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ctx->ClearDepthStencil(dsv, CLEAR_DEPTH_FLAG, 1.0f, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Viewport vp;
    vp.Width = float(t.w);
    vp.Height = float(t.h);
    ctx->SetViewports(1, &vp, t.w, t.h);
    Rect r{0, 0, int32_t(t.w), int32_t(t.h)};
    ctx->SetScissorRects(1, &r, t.w, t.h);
}

// Linear RGBA per pixel, row by row from the top.
inline std::vector<std::array<double, 4>> ReadPixels(Target& t) {
    // The texture must not stay bound as a render target while it is copied for the read-back.
    ImmediateContext()->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    const bool half = t.format == TEX_FORMAT_RGBA16_FLOAT;
    ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), t.colour, "scene read", half ? 8 : 4);
    std::vector<std::array<double, 4>> out(size_t(t.w) * t.h);
    // A short read-back would make the loop below run past the bytes. The zeroed result keeps its
    // full size, so callers can still index it by pixel.
    if (r.bytes.size() < out.size() * (half ? 8 : 4)) {
        ADD_FAILURE() << "read-back failed";
        return out;
    }
    const bool srgb = t.format == TEX_FORMAT_RGBA8_UNORM_SRGB;
    for (size_t i = 0; i < out.size(); ++i)
        for (int c = 0; c < 4; ++c) {
            if (half) {
                uint16_t hv;
                std::memcpy(&hv, r.bytes.data() + i * 8 + c * 2, 2);
                out[i][size_t(c)] = HalfToFloat(hv);
            } else {
                const double b = r.bytes[i * 4 + c] / 255.0;
                // Alpha is stored linearly even in an sRGB format, so only the first three
                // channels are decoded.
                out[i][size_t(c)] = (srgb && c < 3) ? ToLinear(b) : b;
            }
        }
    return out;
}

// Row-vector matrices, p' = p x M.
using Mat = std::array<float, 16>;
inline Mat Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
// Right-handed perspective looking down -Z, clip depth -1 (near) to 1 (far), +Y up.
inline Mat Perspective(float fovY, float aspect, float n, float f) {
    const float y = 1.0f / std::tan(fovY * 0.5f), x = y / aspect;
    return {x, 0, 0, 0, 0, y, 0, 0, 0, 0, -(f + n) / (f - n), -1, 0, 0, -2 * f * n / (f - n), 0};
}
// The engine camera's projection: left-handed, looking along +Z, clip depth -1 (near) to 1
// (far), +Y up. Asset meshes face it clockwise on screen.
inline Mat EnginePerspective(float fovY, float aspect, float n, float f) {
    const float y = 1.0f / std::tan(fovY * 0.5f), x = y / aspect;
    return {x, 0, 0, 0, 0, y, 0, 0, 0, 0, (f + n) / (f - n), 1, 0, 0, -2 * f * n / (f - n), 0};
}
inline std::array<float, 4> Transform(const std::array<float, 4>& p, const Mat& m) {
    std::array<float, 4> o{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) o[size_t(c)] += p[size_t(r)] * m[size_t(r * 4 + c)];
    return o;
}
// With row vectors the left factor acts first: p x (a x b) equals (p x a) x b, hence view before
// projection in WriteCamera.
inline Mat Multiply(const Mat& a, const Mat& b) {
    Mat o{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) o[size_t(r * 4 + c)] += a[size_t(r * 4 + k)] * b[size_t(k * 4 + c)];
    return o;
}

// The block holds four 64-byte matrices: projection at 0, view at 64, their product at 128, and at
// 192 the product without the camera's translation.
inline void WriteCamera(const Mat& view, const Mat& proj) {
    uint8_t block[256] = {};
    const Mat vp = Multiply(view, proj);
    Mat v3 = view;
    // In a row-vector matrix the translation sits in elements 12 to 14. Clearing them leaves the
    // rotation alone.
    v3[12] = v3[13] = v3[14] = 0;
    const Mat vp3 = Multiply(v3, proj);
    std::memcpy(block, proj.data(), 64);
    std::memcpy(block + 64, view.data(), 64);
    std::memcpy(block + 128, vp.data(), 64);
    std::memcpy(block + 192, vp3.data(), 64);
    Psc::WriteMatrices(block);
}

// Only the first 64 bytes carry the matrix. The rest is written as zero, so a draw that needs a
// material id has to fill the block itself.
inline void WriteWorld(const Mat& world) {
    uint8_t block[128] = {};
    std::memcpy(block, world.data(), 64);
    Psc::WritePerDraw(block);
}

inline RefCntAutoPtr<IBuffer> VertexBuffer(const void* data, uint64_t bytes) {
    BufferDesc d;
    d.Name = "scene test vertices";
    d.Size = bytes;
    d.BindFlags = BIND_VERTEX_BUFFER;
    d.Usage = USAGE_IMMUTABLE;
    BufferData init{data, bytes};
    RefCntAutoPtr<IBuffer> b;
    RenderDevice()->CreateBuffer(d, &init, &b);
    return b;
}

// One draw of `vertices` vertices (one instance) from the streams in slots 0, 1, ...
inline void DrawStreams(IPipelineState* pso, IShaderResourceBinding* srb, std::initializer_list<IBuffer*> streams,
                        uint32_t vertices) {
    IDeviceContext* ctx = ImmediateContext();
    ctx->SetPipelineState(pso);
    ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    std::vector<IBuffer*> vbs(streams);
    std::vector<Uint64> offsets(vbs.size(), 0);
    // The offsets are zero because each stream starts at its buffer's beginning. The reset flag
    // drops buffers that an earlier draw left in higher slots.
    ctx->SetVertexBuffers(0, Uint32(vbs.size()), vbs.data(), offsets.data(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                          SET_VERTEX_BUFFERS_FLAG_RESET);
    DrawAttribs da;
    da.NumVertices = vertices;
    da.NumInstances = 1;
    ctx->Draw(da);
}

inline void Draw(IPipelineState* pso, IShaderResourceBinding* srb, IBuffer* vb, uint32_t vertices) {
    DrawStreams(pso, srb, {vb}, vertices);
}

// The fatal assertion returns from this helper only, so the calling test goes on after an unknown
// name, already marked as failed.
inline void SetVar(IShaderResourceBinding* srb, SHADER_TYPE stage, const char* name, IDeviceObject* object) {
    IShaderResourceVariable* v = srb->GetVariableByName(stage, name);
    ASSERT_NE(v, nullptr) << name;
    v->Set(object);
}

// The four shadow cascades as the identity: every point in front of the far plane, so a
// cleared (or dummy) shadow map shadows nothing.
inline void WriteIdentityCascades() {
    float shadows[80] = {};
    // Element k * 5 walks the diagonal of a 4 x 4 matrix: cascade 2 sets 32, 37, 42 and 47. The 16
    // floats after the matrices stay zero.
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k) shadows[c * 16 + k * 5] = 1;
    Psc::WriteShadows(shadows);
}

}  // namespace QvSceneTest
