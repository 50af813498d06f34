/*
 * Turns the separate planes of a decoded image into one RGBA picture by drawing three vertices
 * into the output texture. Convert drives the work: it has CreatePipeline build the GPU objects on
 * first use, packs the colour constants, binds each plane to the shader slot that PlaneMapping
 * chose, then draws. The objects sit in one function-local static shared by every call, and
 * Release drops them so that the next Convert builds them again.
 */
#include <algorithm>
#include <cstring>

#include "Ui/ImageGpu/UiImageGpu.h"
#include "Ui/Media/Decode/YuvConversion.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderObjects.h"
#include "graphics/RenderStateCache.h"
#include "graphics/ShaderLoader.h"

namespace Oskeldar::Quorvane::Ui::UiImageYuv {
namespace {

using namespace Graphics;

struct YuvState {
    RefCntAutoPtr<IPipelineState> pso;
    RefCntAutoPtr<IShaderResourceBinding> srb;
    RefCntAutoPtr<IBuffer> constants;
    // Set at the first attempt whatever its outcome, so a failed build is not repeated on every
    // image; Release clears it.
    bool tried = false;
};

YuvState& Y() {
    static YuvState y;
    return y;
}

}  // namespace

// Every slot gets a plane index, even one the format has no data for: a mono format points both
// chroma slots at plane 0, and an alpha plane of 255 becomes 0. A mono format with 255 thus maps
// to 0, 0, 0, 0, and Convert can still bind a texture everywhere.
PlaneMap PlaneMapping(PixelFormat format) {
    PlaneMap m;
    const bool mono = PixelFormatIsMono(format);
    m.luma = 0;
    m.cb = mono ? 0 : 1;
    m.cr = mono ? 0 : 2;
    const uint8_t alpha = PixelFormatAlphaPlane(format);
    m.alpha = alpha == 255 ? 0 : alpha;
    return m;
}

// Half a chroma texel along a subsampled axis, a whole one otherwise, in texture coordinates. A
// 960 x 540 chroma plane shifted on both axes gives 0.5/960 and 0.5/540. A plane with 0 samples or
// rows counts as 1, which keeps the division finite.
TexelScale ChromaTexelScale(const ImageProbeInfo& layout) {
    const ChromaShift shift = PixelFormatChromaShift(PixelFormat(layout.PixelFormat));
    const uint32_t w = std::max<uint32_t>(1, layout.Planes[1].Samples);
    const uint32_t h = std::max<uint32_t>(1, layout.Planes[1].Rows);
    return {(shift.x ? 0.5f : 1.0f) / float(w), (shift.y ? 0.5f : 1.0f) / float(h)};
}

// Fills seven rows of four floats, 112 bytes, the size CreatePipeline gives the buffer. The order
// must match the shader's constant block.
void Constants(const ImageProbeInfo& layout, float out[28]) {
    const PixelFormat format = PixelFormat(layout.PixelFormat);
    const uint8_t alphaMode = layout.AlphaPremultiplied ? 1 : 0;
    YuvConversion c;
    YuvConversion::Init(c, layout.MatrixCoefficients, layout.FullRange, layout.BitDepth, format, alphaMode);
    std::fill(out, out + 28, 0.0f);
    // Three-component vectors start on four-float boundaries, so the nine packed matrix values
    // spread out: Matrix[3] lands in out[12], and out[11] stays 0 as padding.
    for (int i = 0; i < 3; ++i) {
        out[i] = c.Scale[i];
        out[4 + i] = c.Offset[i];
        out[8 + i] = c.Matrix[i];
        out[12 + i] = c.Matrix[3 + i];
        out[16 + i] = c.Matrix[6 + i];
    }
    const TexelScale t = ChromaTexelScale(layout);
    out[20] = t.x;
    out[21] = t.y;
    // 0 without alpha, 1 for straight alpha, 2 for premultiplied.
    out[24] = PixelFormatHasAlpha(format) ? float(1 + alphaMode) : 0.0f;
    out[25] = c.AlphaScale;
}

bool CreatePipeline() {
    YuvState& y = Y();
    // After the first attempt the binding alone tells the outcome, since it is the last object
    // made.
    if (y.tried) return bool(y.srb);
    y.tried = true;
    IRenderDevice* device = RenderDevice();
    if (!device) return false;
    PipelineRefs refs = ShaderLoader::LoadVertexPixel("UiImageYuv", ShaderLoader::CoreShaderPath("UiImageYuv.hlsl"),
                                                      ShaderMacroList{}, false);
    if (!refs.vs || !refs.ps) {
        refs.Release();
        return false;
    }
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = "UiImageYuv PSO";
    ci.pVS = refs.vs;
    ci.pPS = refs.ps;
    auto& g = ci.GraphicsPipeline;
    // No vertex buffer is read; the vertex shader has to derive its positions from the vertex
    // index.
    g.InputLayout.NumElements = 0;
    g.PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    g.RasterizerDesc.CullMode = CULL_MODE_NONE;
    g.SmplDesc.Count = 1;
    g.NumRenderTargets = 1;
    // Has to agree with the format of the view that Convert binds as its target.
    g.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM_SRGB;
    g.DSVFormat = TEX_FORMAT_UNKNOWN;
    g.DepthStencilDesc.DepthEnable = false;
    g.DepthStencilDesc.DepthWriteEnable = false;
    ShaderResourceVariableDesc vars[1];
    vars[0].ShaderStages = SHADER_TYPE_PIXEL;
    vars[0].Name = "UiYuvConvert";
    // Static because the one buffer serves every image; the textures fall under the dynamic
    // default below, as they change with each Convert.
    vars[0].Type = SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
    ImmutableSamplerDesc samplers[1];
    samplers[0].ShaderStages = SHADER_TYPE_PIXEL;
    samplers[0].SamplerOrTextureName = "uiYuvChroma_sampler";
    samplers[0].Desc.MinFilter = samplers[0].Desc.MagFilter = samplers[0].Desc.MipFilter = FILTER_TYPE_LINEAR;
    samplers[0].Desc.AddressU = samplers[0].Desc.AddressV = samplers[0].Desc.AddressW = TEXTURE_ADDRESS_CLAMP;
    auto& layout = ci.PSODesc.ResourceLayout;
    layout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
    layout.NumVariables = 1;
    layout.Variables = vars;
    layout.NumImmutableSamplers = 1;
    layout.ImmutableSamplers = samplers;
    CreatePipelineCached(ci, &y.pso);
    refs.Release();
    if (!y.pso) return false;
    BufferDesc b;
    b.Name = "UiImageYuv constants";
    b.Size = 112;
    b.BindFlags = BIND_UNIFORM_BUFFER;
    b.Usage = USAGE_DEFAULT;
    device->CreateBuffer(b, nullptr, &y.constants);
    if (!y.constants) return false;
    // Must come before the binding is created: the true argument below copies the static variables
    // into it at that moment.
    if (IShaderResourceVariable* v = y.pso->GetStaticVariableByName(SHADER_TYPE_PIXEL, "UiYuvConvert"))
        v->Set(y.constants);
    y.pso->CreateShaderResourceBinding(&y.srb, true);
    return bool(y.srb);
}

bool Convert(ITexture* const* planes, uint32_t planeCount, const ImageProbeInfo& layout, ITexture* output) {
    YuvState& y = Y();
    IDeviceContext* ctx = ImmediateContext();
    if (!ctx || !output || planeCount == 0 || !CreatePipeline()) return false;
    float block[28];
    Constants(layout, block);
    ctx->UpdateBuffer(y.constants, 0, sizeof(block), block, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    const PlaneMap m = PlaneMapping(PixelFormat(layout.PixelFormat));
    const struct {
        const char* name;
        uint8_t plane;
    } binds[] = {{"uiYuvLuma", m.luma}, {"uiYuvCb", m.cb}, {"uiYuvCr", m.cr}, {"uiYuvAlpha", m.alpha}};
    for (const auto& b : binds) {
        IShaderResourceVariable* v = y.srb->GetVariableByName(SHADER_TYPE_PIXEL, b.name);
        // A slot the compiled shader does not have is skipped, so its plane is not required
        // either.
        if (!v) continue;
        // The format may name more planes than were passed: with planeCount 1, a three-plane
        // format stops here at chroma plane 1.
        if (b.plane >= planeCount || !planes[b.plane]) return false;
        v->Set(planes[b.plane]->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    }
    ITextureView* rtv = output->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    if (!rtv) return false;
    const uint32_t w = output->GetDesc().Width, h = output->GetDesc().Height;
    ctx->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Viewport vp;
    vp.Width = float(w);
    vp.Height = float(h);
    ctx->SetViewports(1, &vp, w, h);
    ctx->SetPipelineState(y.pso);
    ctx->CommitShaderResources(y.srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawAttribs draw;
    draw.NumVertices = 3;
    draw.NumInstances = 1;
    ctx->Draw(draw);
    // Unbinds the output, so that it can be read as a texture afterwards.
    ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    return true;
}

void Release() {
    YuvState& y = Y();
    y.srb.Release();
    y.pso.Release();
    y.constants.Release();
    y.tried = false;
}

bool PipelineReady() { return bool(Y().srb); }
// True while PipelineReady is false means that an attempt failed, as opposed to none having been
// made.
bool Tried() { return Y().tried; }

}  // namespace Oskeldar::Quorvane::Ui::UiImageYuv
