#include "graphics/DrawVariantWarmup.h"

#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SharedResources.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace Oskeldar::Quorvane::Graphics {
namespace {

constexpr Uint64 kScratchBufferBytes = 64 * 1024;
constexpr uint32_t kTargetSide = 4;

struct ScratchTexture {
    TextureDesc shape;
    RefCntAutoPtr<ITexture> texture;
};

struct Warmup {
    std::vector<ScratchTexture> sampled;
    std::vector<ScratchTexture> targets;
    RefCntAutoPtr<IBuffer> vertices, constants, structured;
    // Kept until the device goes: the submitted draws still read them.
    std::vector<RefCntAutoPtr<IShaderResourceBinding>> bindings;
    // What was drawn already: the pipeline and the shapes it sampled.
    std::vector<std::pair<const IPipelineState*, std::string>> done;
    uint32_t draws = 0;
    int64_t firstFrame = -1;
};

Warmup& W() {
    static Warmup w;
    return w;
}

// The variant sees whether a side is a power of two, not its length.
uint32_t SideLike(uint32_t side) { return std::has_single_bit(side) ? 4 : 3; }

bool SameShape(const TextureDesc& a, const TextureDesc& b) {
    return a.Type == b.Type && a.Format == b.Format && a.Width == b.Width && a.Height == b.Height &&
           a.ArraySize == b.ArraySize && a.MipLevels == b.MipLevels && a.SampleCount == b.SampleCount &&
           a.BindFlags == b.BindFlags;
}

ITexture* Scratch(std::vector<ScratchTexture>& list, const TextureDesc& shape) {
    for (ScratchTexture& t : list)
        if (SameShape(t.shape, shape)) return t.texture.RawPtr();
    IRenderDevice* device = RenderDevice();
    if (!device) return nullptr;
    ScratchTexture made{shape, {}};
    made.shape.Name = "Draw variant warm-up";
    device->CreateTexture(made.shape, nullptr, &made.texture);
    if (!made.texture) return nullptr;
    list.push_back(std::move(made));
    return list.back().texture.RawPtr();
}

ITextureView* SampledLike(const TextureDesc& like) {
    TextureDesc shape;
    shape.Type = like.Type == RESOURCE_DIM_UNDEFINED ? RESOURCE_DIM_TEX_2D : like.Type;
    shape.Format = like.Format;
    shape.Width = SideLike(like.Width);
    shape.Height = SideLike(like.Height);
    shape.ArraySize = like.Type == RESOURCE_DIM_TEX_3D || like.Type == RESOURCE_DIM_TEX_2D_ARRAY
                          ? SideLike(like.ArraySize)
                          : 1;
    shape.MipLevels = like.MipLevels > 1 ? 2 : 1;
    shape.BindFlags = BIND_SHADER_RESOURCE;
    ITexture* t = Scratch(W().sampled, shape);
    return t ? t->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE) : nullptr;
}

ITextureView* TargetOf(TEXTURE_FORMAT format, uint32_t samples, bool depth) {
    TextureDesc shape;
    shape.Type = RESOURCE_DIM_TEX_2D;
    shape.Format = format;
    shape.Width = shape.Height = kTargetSide;
    shape.SampleCount = std::max<uint32_t>(samples, 1);
    shape.BindFlags = depth ? BIND_DEPTH_STENCIL : BIND_RENDER_TARGET;
    ITexture* t = Scratch(W().targets, shape);
    return t ? t->GetDefaultView(depth ? TEXTURE_VIEW_DEPTH_STENCIL : TEXTURE_VIEW_RENDER_TARGET) : nullptr;
}

IBuffer* ScratchBuffer(RefCntAutoPtr<IBuffer>& slot, BIND_FLAGS bind, BUFFER_MODE mode) {
    if (slot) return slot.RawPtr();
    IRenderDevice* device = RenderDevice();
    if (!device) return nullptr;
    BufferDesc d;
    d.Name = "Draw variant warm-up";
    d.Size = kScratchBufferBytes;
    d.BindFlags = bind;
    d.Mode = mode;
    d.ElementByteStride = mode == BUFFER_MODE_STRUCTURED ? 16 : 0;
    // Zeros: the quads made from them have no area.
    std::vector<uint8_t> zeros(kScratchBufferBytes, 0);
    BufferData data{zeros.data(), zeros.size()};
    device->CreateBuffer(d, &data, &slot);
    return slot.RawPtr();
}

const WarmTexture* Override(const WarmDraw& draw, const char* name) {
    for (const WarmTexture& t : draw.textures)
        if (t.variable && name && std::strcmp(t.variable, name) == 0) return &t;
    return nullptr;
}

const WarmConstants* ConstantsFor(const WarmDraw& draw, const char* name) {
    for (const WarmConstants& c : draw.constants)
        if (c.variable && name && std::strcmp(c.variable, name) == 0) return &c;
    return nullptr;
}

// A dynamic buffer has storage only once mapped in the context that draws; zeros (or the
// listed bytes) do, since the frame maps it again with its own contents before it draws.
void GiveStorage(IDeviceContext* ctx, IDeviceObject* object, const WarmConstants* with = nullptr) {
    auto* buffer = dynamic_cast<IBuffer*>(object);
    if (!buffer || buffer->GetDesc().Usage != USAGE_DYNAMIC) return;
    ScopedBufferMap map(ctx, buffer, MAP_WRITE, MAP_FLAG_DISCARD);
    if (!map.data) return;
    const size_t size = size_t(buffer->GetDesc().Size);
    std::memset(map.data, 0, size);
    if (with) std::memcpy(map.data, with->bytes.data(), std::min(size, with->bytes.size()));
}

void GiveStaticStorage(IDeviceContext* ctx, const WarmDraw& draw, IPipelineState* pso) {
    for (SHADER_TYPE stage : {SHADER_TYPE_VERTEX, SHADER_TYPE_PIXEL})
        for (Uint32 i = 0, n = pso->GetStaticVariableCount(stage); i < n; ++i)
            if (IShaderResourceVariable* v = pso->GetStaticVariableByIndex(stage, i)) {
                ShaderResourceDesc d;
                v->GetResourceDesc(d);
                GiveStorage(ctx, v->Get(0), ConstantsFor(draw, d.Name));
            }
}

// Every variable of the scratch binding gets an object: the listed shape, what the
// pipeline's own binding holds, or a scratch stand-in. False when one stays unbound.
bool FillBinding(IDeviceContext* ctx, const WarmDraw& draw, IShaderResourceBinding* own, IShaderResourceBinding* srb) {
    for (SHADER_TYPE stage : {SHADER_TYPE_VERTEX, SHADER_TYPE_PIXEL}) {
        const Uint32 n = srb->GetVariableCount(stage);
        for (Uint32 i = 0; i < n; ++i) {
            IShaderResourceVariable* v = srb->GetVariableByIndex(stage, i);
            if (!v) return false;
            ShaderResourceDesc d;
            v->GetResourceDesc(d);
            IDeviceObject* object = nullptr;
            if (d.Type == SHADER_RESOURCE_TYPE_TEXTURE_SRV) {
                const WarmTexture* o = Override(draw, d.Name);
                ITextureView* view = o ? SampledLike(o->like) : nullptr;
                if (!o) {
                    IShaderResourceVariable* mine = own ? own->GetVariableByName(stage, d.Name) : nullptr;
                    object = mine ? mine->Get(0) : nullptr;
                    if (!object) view = SampledLike(WarmTextureShape(TEX_FORMAT_RGBA8_UNORM, 1, 1));
                }
                if (view) object = view;
            } else if (d.Type == SHADER_RESOURCE_TYPE_CONSTANT_BUFFER) {
                IShaderResourceVariable* mine = own ? own->GetVariableByName(stage, d.Name) : nullptr;
                object = mine ? mine->Get(0) : nullptr;
                if (!object) object = ScratchBuffer(W().constants, BIND_UNIFORM_BUFFER, BUFFER_MODE_UNDEFINED);
            } else if (d.Type == SHADER_RESOURCE_TYPE_BUFFER_SRV) {
                IShaderResourceVariable* mine = own ? own->GetVariableByName(stage, d.Name) : nullptr;
                object = mine ? mine->Get(0) : nullptr;
                if (!object) object = ScratchBuffer(W().structured, BIND_SHADER_RESOURCE, BUFFER_MODE_STRUCTURED);
            }
            if (!object) return false;
            GiveStorage(ctx, object, d.Type == SHADER_RESOURCE_TYPE_CONSTANT_BUFFER ? ConstantsFor(draw, d.Name) : nullptr);
            v->Set(object, SET_SHADER_RESOURCE_FLAG_NONE);
        }
    }
    return true;
}

std::string DrawKeyOf(const WarmDraw& draw) {
    std::string key;
    for (const WarmTexture& t : draw.textures) {
        const TextureDesc& d = t.like;
        key += std::string(t.variable ? t.variable : "") + ":" + std::to_string(int(d.Type)) + "," +
               std::to_string(int(d.Format)) + "," + std::to_string(SideLike(d.Width)) +
               std::to_string(SideLike(d.Height)) + std::to_string(SideLike(d.ArraySize)) +
               std::to_string(d.MipLevels > 1) + ";";
    }
    for (const WarmConstants& c : draw.constants) {
        key += std::string(c.variable ? c.variable : "") + "=";
        for (uint8_t b : c.bytes) key += std::to_string(b) + ",";
        key += ";";
    }
    return key;
}

bool RecordOne(IDeviceContext* ctx, const WarmDraw& draw) {
    IPipelineState* pso = PipelineStateCache::GetPSO(draw.type);
    if (!pso || pso->GetDesc().PipelineType != PIPELINE_TYPE_GRAPHICS) return false;
    std::pair<const IPipelineState*, std::string> key{pso, DrawKeyOf(draw)};
    if (std::find(W().done.begin(), W().done.end(), key) != W().done.end()) return false;
    const GraphicsPipelineDesc& g = pso->GetGraphicsPipelineDesc();
    ITextureView* rtvs[MAX_RENDER_TARGETS] = {};
    const Uint32 count = std::min<Uint32>(g.NumRenderTargets, MAX_RENDER_TARGETS);
    for (Uint32 i = 0; i < count; ++i)
        if (g.RTVFormats[i] != TEX_FORMAT_UNKNOWN && !(rtvs[i] = TargetOf(g.RTVFormats[i], g.SmplDesc.Count, false)))
            return false;
    ITextureView* dsv = nullptr;
    if (g.DSVFormat != TEX_FORMAT_UNKNOWN && !(dsv = TargetOf(g.DSVFormat, g.SmplDesc.Count, true))) return false;
    if (count == 0 && !dsv) return false;
    RefCntAutoPtr<IShaderResourceBinding> srb;
    pso->CreateShaderResourceBinding(&srb, true);
    if (!srb || !FillBinding(ctx, draw, PipelineStateCache::GetSRB(draw.type), srb.RawPtr())) return false;
    GiveStaticStorage(ctx, draw, pso);
    IBuffer* vb = nullptr;
    Uint32 slots = 0;
    for (Uint32 e = 0; e < g.InputLayout.NumElements; ++e)
        slots = std::max(slots, g.InputLayout.LayoutElements[e].BufferSlot + 1);
    if (slots && !(vb = ScratchBuffer(W().vertices, BIND_VERTEX_BUFFER, BUFFER_MODE_UNDEFINED))) return false;

    ctx->SetRenderTargets(count, rtvs, dsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Viewport vp;
    vp.Width = vp.Height = float(kTargetSide);
    ctx->SetViewports(1, &vp, kTargetSide, kTargetSide);
    Rect whole{0, 0, Int32(kTargetSide), Int32(kTargetSide)};
    ctx->SetScissorRects(1, &whole, kTargetSide, kTargetSide);
    ctx->SetPipelineState(pso);
    ctx->CommitShaderResources(srb.RawPtr(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    if (slots) {
        std::vector<IBuffer*> buffers(slots, vb);
        std::vector<Uint64> offsets(slots, 0);
        ctx->SetVertexBuffers(0, slots, buffers.data(), offsets.data(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                              SET_VERTEX_BUFFERS_FLAG_RESET);
    }
    DrawAttribs a;
    a.NumVertices = g.PrimitiveTopology == PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP ? 4 : 3;
    a.NumInstances = 1;
    ctx->Draw(a);
    W().bindings.push_back(std::move(srb));
    W().done.push_back(std::move(key));
    return true;
}

}  // namespace

TextureDesc WarmTextureShape(TEXTURE_FORMAT format, uint32_t width, uint32_t height) {
    TextureDesc d;
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Format = format;
    d.Width = width;
    d.Height = height;
    return d;
}

uint32_t WarmDrawVariants(const std::vector<WarmDraw>& draws) {
    IDeviceContext* ctx = ImmediateContext();
    if (!ctx || draws.empty()) return 0;
    uint32_t recorded = 0;
    for (const WarmDraw& d : draws) recorded += RecordOne(ctx, d) ? 1 : 0;
    if (recorded == 0) return 0;
    // The frame binds its own targets; none of these stays bound into it.
    ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    ctx->Flush();
    Warmup& w = W();
    if (w.firstFrame < 0) w.firstFrame = int64_t(BackBufferFrameCounter());
    w.draws += recorded;
    return recorded;
}

uint32_t WarmedDrawCount() { return W().draws; }
int64_t FirstWarmupFrame() { return W().firstFrame; }

void ReleaseDrawVariantWarmup() { W() = Warmup{}; }

}  // namespace Oskeldar::Quorvane::Graphics
