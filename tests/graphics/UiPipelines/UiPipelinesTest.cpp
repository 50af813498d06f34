// The UI, display-layer and 2D pipeline families and the per-frame uploads on lavapipe with
// the validation layer on: every pipeline check draws hand-made records and compares the
// read-back pixels with values computed from those records.
#include "graphics/GpuTestFixture.h"

#include "Host/BootTimeline.h"
#include "graphics/FamilyMacros.h"
#include "graphics/FrameUploads.h"
#include "Rendering/MaterialBindings/BindlessBindings.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/PsoDump.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SceneMsaa.h"
#include "graphics/SharedResources.h"
#include "graphics/SharedTextures/BindlessTextureTable.h"
#include "graphics/UiPipelines/UiPipelines.h"
#include "Ui/Draw/ElementInstances.h"
#include "Ui/Media/Images/UiImageState.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;
using QvGfxTest::LogHas;
using QvGfxTest::LogMessages;
using QvGfxTest::HalfToFloat;
using QvGfxTest::DumpRecord;

// The tests both compile shaders from this root and read single files under it to build altered
// copies. UseShaderCopy may point the engine elsewhere, but this constant stays the unaltered
// source, so the fixture can go back to it after a test.
const std::string kRoot = QV_GRAPHICS_SHADER_ROOT;

// ---- colour helpers ----

double ToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double ToDisplay(double l) {
    l = std::clamp(l, 0.0, 1.0);
    return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
}
// The struct does not record which space its values are in. Most callers keep linear light with
// straight alpha, while the display-layer checks also store display values and, after Over onto a
// transparent destination, premultiplied ones. Keep track of the space at each call site.
struct Rgba {
    double r = 0, g = 0, b = 0, a = 0;
};
// An RGBA8 colour word (red low) as straight linear light.
Rgba WordToLinear(uint32_t c) {
    // Red, green and blue go through the sRGB curve while alpha is only scaled, since alpha is
    // coverage and not light. Word(255, 0, 0, 128) gives red 1.0 and alpha 128 / 255, about 0.502.
    return {ToLinear((c & 255) / 255.0), ToLinear(((c >> 8) & 255) / 255.0), ToLinear(((c >> 16) & 255) / 255.0),
            (c >> 24) / 255.0};
}
// The channels are widened before they are shifted. A plain uint8_t would promote to a signed int,
// and an alpha of 128 or more moved up by 24 bits would reach the sign bit. Word(255, 0, 0, 128)
// is 0x800000FF.
uint32_t Word(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}
// Straight alpha: colour src.a / 1 - src.a, alpha 1 / 1 - src.a.
Rgba Over(const Rgba& src, const Rgba& dst) {
    // The source is straight and the result is whatever the destination makes it. Over an opaque
    // destination the alpha stays 1 and the colour is final. Over a destination with alpha 0 the
    // result's colour is premultiplied: red 1.0 at alpha 0.5 over nothing gives red 0.5, alpha
    // 0.5. The display-layer model relies on that second case and divides by alpha afterwards.
    const double a = src.a;
    return {src.r * a + dst.r * (1 - a), src.g * a + dst.g * (1 - a), src.b * a + dst.b * (1 - a), a + dst.a * (1 - a)};
}


// ---- records ----

uint16_t PackPos(float f) {
    // Maps -1 .. 2 onto the 16-bit range, so that positions can lie a whole canvas outside on
    // either side. Sizes go through the same mapping and carry the same offset: 0 packs to 21845,
    // not 0, and 0.5 packs to 1.5 / 3 x 65535 + 0.5 = 32768. One step is 3 / 65535 of the canvas,
    // about 0.012 pixels on a 256-pixel one. Adding 0.5 before the truncating cast rounds to the
    // nearest step.
    const float c = std::clamp(f, -1.0f, 2.0f);
    const double q = double((c + 1.0f) * 0.33333334f * 65535.0f) + 0.5;
    return q <= 0 ? 0 : uint16_t(std::min(q, 65535.0));
}
// Texture coordinates use the plain unit range without the offset of PackPos, so 0 packs to 0, 1
// to 65535 and 0.25 to 16384. Values outside 0 .. 1 are clamped, so a record cannot ask for a
// repeated texture this way.
uint16_t PackUv(float u) { return uint16_t(std::lround(std::clamp(u, 0.0f, 1.0f) * 65535.0f)); }

// One quad as a test states it, before packing. The defaults give an unrotated quad over the whole
// texture, under context 0, with its pivot at 128 of 255, near the centre. The cases below set
// flag 1 for a textured quad, 1 | 2 for nine-slice, 4 with a corner radius and 8 with a rotation;
// setting rotation or corner without its flag is not a case tested here.
struct Quad {
    float x, y, w, h;  // canvas fractions
    uint32_t colour;
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    // A full turn is 65536, so 16384 is a quarter turn. The context is an index into the uploaded
    // paint contexts, counted in records of 16 floats, and it must be below the number uploaded
    // for the draw.
    uint16_t rotation = 0, context = 0;
    uint8_t flags = 0, corner = 0;
    uint8_t pivotX = 128, pivotY = 128;
    uint8_t slice[4] = {0, 0, 0, 0};  // left, top, right, bottom texture pixels
};
// Writes the 40-byte instance record by byte offset: 0 position and size, 8 texture rectangle, 16
// colour, 20 rotation, 22 context, 24 two zero words, 28 pivot, 30 flags, 31 corner, 32 slice
// insets, 36 key. The offsets have to agree with the screen pipeline's input layout and with the
// world shader's own reading of the same bytes, because both are fed from here. Moving one field
// shifts what the shader sees without any compile error.
std::array<uint8_t, 40> PackQuad(const Quad& q) {
    std::array<uint8_t, 40> b{};
    const uint16_t h16[] = {PackPos(q.x), PackPos(q.y), PackPos(q.w), PackPos(q.h), PackUv(q.u0), PackUv(q.v0),
                            PackUv(q.u1), PackUv(q.v1)};
    std::memcpy(b.data(), h16, 16);
    std::memcpy(b.data() + 16, &q.colour, 4);
    // The two trailing zeros fill bytes 24 to 27, so that the pivot bytes land at 28. Dropping
    // them would leave the array zeroed there anyway, but the copy length of 8 depends on all four
    // words being present.
    const uint16_t tail[] = {q.rotation, q.context, 0, 0};
    std::memcpy(b.data() + 20, tail, 8);
    b[28] = q.pivotX;
    b[29] = q.pivotY;
    b[30] = q.flags;
    b[31] = q.corner;
    std::memcpy(b.data() + 32, q.slice, 4);
    // The same value goes into each record, and no expected colour in this document is computed
    // from it.
    const uint32_t key = 7;
    std::memcpy(b.data() + 36, &key, 4);
    return b;
}

// The glyph counterpart of Quad. It carries no texture rectangle, rotation or flags, because the
// tests give each glyph a whole atlas to itself.
struct Glyph {
    float x, y, w, h;
    uint32_t colour;
    uint16_t context = 0;
};
// The first 20 bytes have the same layout as a quad record, but the rest differs: the context sits
// at byte 36 here and at byte 22 in PackQuad, and bytes 20 to 35 stay zero. The texture rectangle
// is fixed at 0 .. 65535, so the full atlas is stretched over the glyph box.
std::array<uint8_t, 40> PackGlyph(const Glyph& g) {
    std::array<uint8_t, 40> b{};
    const uint16_t h16[] = {PackPos(g.x), PackPos(g.y), PackPos(g.w), PackPos(g.h), 0, 0, 65535, 65535};
    std::memcpy(b.data(), h16, 16);
    std::memcpy(b.data() + 16, &g.colour, 4);
    std::memcpy(b.data() + 36, &g.context, 2);
    return b;
}

// The identity paint context and, optionally, translated ones (canvas fractions).
std::vector<float> PaintContexts(std::initializer_list<std::array<float, 2>> translations) {
    // A context is 16 floats, 64 bytes. Floats 0 to 3 are a 2 x 2 matrix and 4 and 5 a
    // translation; float 6 is the clip kind; 8 to 11 are the clip's own 2 x 2 matrix and 12 and 13
    // its translation. The identity is record 0, so the first translation passed in becomes
    // context 1, the second context 2, and so on.
    std::vector<float> out(16, 0.0f);
    out[0] = out[3] = 1.0f;
    out[8] = out[11] = 1.0f;
    for (const auto& t : translations) {
        float c[16] = {1, 0, 0, 1, t[0], t[1], 0, 0, 1, 0, 0, 1, 0, 0, 0, 0};
        out.insert(out.end(), c, c + 16);
    }
    return out;
}

// The identity and one context that clips to the box (x0, y0) .. (x1, y1) in canvas
// fractions (kind 1: its clip affine maps that box onto the unit square).
std::vector<float> BoxClipContexts(float x0, float y0, float x1, float y1) {
    std::vector<float> out = PaintContexts({});
    // The box must have a positive width and height, since both are divided by. For x from 0.375
    // to 0.625 the scale is 1 / 0.25 = 4 and the offset -0.375 x 4 = -1.5, so 0.375 maps to 0 and
    // 0.625 to 1. The clip record is context 1; its placing matrix is the identity, so it cuts a
    // quad without moving it.
    const float sx = 1.0f / (x1 - x0), sy = 1.0f / (y1 - y0);
    const float c[16] = {1, 0, 0, 1, 0, 0, 1, 0, sx, 0, 0, sy, -x0 * sx, -y0 * sy, 0, 0};
    out.insert(out.end(), c, c + 16);
    return out;
}

// ---- device objects ----

RefCntAutoPtr<IBuffer> VertexBuffer(const void* data, size_t bytes) {
    // An immutable buffer has to receive its contents at creation, and no later write can change
    // it, so each draw with new records makes a new buffer. The caller owns the result and has to
    // keep it until the draw has been recorded. The pointer stays null when creation fails.
    BufferDesc d;
    d.Name = "test instances";
    d.Size = bytes;
    d.BindFlags = BIND_VERTEX_BUFFER;
    d.Usage = USAGE_IMMUTABLE;
    BufferData bd{data, bytes};
    RefCntAutoPtr<IBuffer> b;
    RenderDevice()->CreateBuffer(d, &bd, &b);
    return b;
}

// The source rows are taken as tightly packed: a row is w x texelBytes long, 64 bytes for a
// 64-wide single-channel field and 32 for an 8-wide RGBA8 image. The caller's texel size must
// match the format, because nothing here checks one against the other. One subresource is
// supplied, which is right for a texture with a single mip level and a single layer.
RefCntAutoPtr<ITexture> Texture2D(uint32_t w, uint32_t h, TEXTURE_FORMAT fmt, const void* texels, uint32_t texelBytes) {
    TextureDesc d;
    d.Name = "test texture";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = w;
    d.Height = h;
    d.Format = fmt;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.Usage = USAGE_IMMUTABLE;
    TextureSubResData sub{texels, w * texelBytes, 0};
    TextureData data{&sub, 1};
    RefCntAutoPtr<ITexture> t;
    RenderDevice()->CreateTexture(d, &data, &t);
    return t;
}
// The default view belongs to its texture and is returned without adding a reference, so the
// texture has to outlive the use of the view. A null texture gives a null view instead of a crash.
ITextureView* Srv(ITexture* t) { return t ? t->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE) : nullptr; }

// An opaque sRGB image of side x side texels, each distinct, with its texels in linear light.
struct DistinctImage {
    // Keeps the bytes beside the texture made from them, so an expected pixel comes from the same
    // data that was uploaded. Texel takes texel coordinates with row 0 first, and both must be
    // below side.
    uint32_t side = 0;
    std::vector<uint8_t> texels;
    RefCntAutoPtr<ITexture> texture;
    Rgba Texel(uint32_t x, uint32_t y) const {
        const uint8_t* p = &texels[(y * side + x) * 4];
        return {ToLinear(p[0] / 255.0), ToLinear(p[1] / 255.0), ToLinear(p[2] / 255.0), p[3] / 255.0};
    }
};
// Red alone tells the texels apart as long as there are at most 256 of them: with side 8 it steps
// by 4, with side 4 by 16. Green falls while red rises and blue jumps about, so a flipped, shifted
// or transposed lookup shows in several channels. For side 8, texel 1 is (4, 252, 48).
DistinctImage MakeDistinctImage(uint32_t side) {
    DistinctImage d;
    d.side = side;
    const uint32_t n = side * side;
    d.texels.resize(n * 4);
    for (uint32_t i = 0; i < n; ++i) {
        d.texels[i * 4 + 0] = uint8_t(i * 256 / n);
        d.texels[i * 4 + 1] = uint8_t(255 - i * 240 / n);
        d.texels[i * 4 + 2] = uint8_t((i * 37 + 11) & 255);
        d.texels[i * 4 + 3] = 255;
    }
    // The sRGB format makes the sampler return linear light, which is what Texel computes. With a
    // plain UNORM format the shader would see the encoded bytes and the two would disagree.
    d.texture = Texture2D(side, side, TEX_FORMAT_RGBA8_UNORM_SRGB, d.texels.data(), 4);
    return d;
}

// A colour target (and a depth target when the pipeline names one) in a pipeline's formats.
struct Target {
    // The depth reference stays null when the pipeline names no depth format, and BindTarget reads
    // that as having nothing to bind or clear. The size, format and sample count are kept because
    // the read-back needs them after the pipeline is out of sight.
    RefCntAutoPtr<ITexture> colour, depth;
    uint32_t w = 0, h = 0;
    TEXTURE_FORMAT format = TEX_FORMAT_UNKNOWN;
    uint32_t samples = 1;
};
Target MakeTarget(TEXTURE_FORMAT fmt, TEXTURE_FORMAT dsv, uint32_t samples, uint32_t w, uint32_t h) {
    Target t;
    t.w = w;
    t.h = h;
    t.format = fmt;
    t.samples = samples;
    TextureDesc d;
    d.Name = "test target";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = w;
    d.Height = h;
    d.Format = fmt;
    d.SampleCount = samples;
    // The shader-resource flag lets a target be sampled afterwards, which the display-layer test
    // does when it composites a layer it has just drawn.
    d.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
    RenderDevice()->CreateTexture(d, nullptr, &t.colour);
    if (dsv != TEX_FORMAT_UNKNOWN) {
        // The depth description starts as a copy of the colour one, so that size and sample count
        // match. Attachments used together must agree on both, and a multisampled scene format
        // would otherwise get a single-sampled depth texture.
        TextureDesc dd = d;
        dd.Name = "test depth";
        dd.Format = dsv;
        dd.BindFlags = BIND_DEPTH_STENCIL;
        RenderDevice()->CreateTexture(dd, nullptr, &t.depth);
    }
    return t;
}
// Reads the formats and the sample count from the pipeline instead of naming them, because the
// scene's formats depend on the configuration and a target that disagrees with the pipeline is
// invalid to draw into. Only render target 0 is looked at. The pipeline must exist, so callers
// check it first.
Target TargetFor(IPipelineState* pso, uint32_t w, uint32_t h) {
    const GraphicsPipelineDesc& g = pso->GetGraphicsPipelineDesc();
    return MakeTarget(g.RTVFormats[0], g.DSVFormat, g.SmplDesc.Count, w, h);
}

// Binds, clears and sets a full-size viewport and scissor, so a draw starts from a known state
// whatever the last one left. The clear colour is given in linear light; an sRGB target encodes it
// on write, and a UNORM layer stores it unchanged. The world test uses clearDepth to stand for
// scene geometry already drawn.
void BindTarget(Target& t, const Rgba& clearLinear, float clearDepth = 1.0f) {
    IDeviceContext* ctx = ImmediateContext();
    ITextureView* rtv = t.colour->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    ITextureView* dsv = t.depth ? t.depth->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL) : nullptr;
    ctx->SetRenderTargets(1, &rtv, dsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    const float c[4] = {float(clearLinear.r), float(clearLinear.g), float(clearLinear.b), float(clearLinear.a)};
    ctx->ClearRenderTarget(rtv, c, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    if (dsv) ctx->ClearDepthStencil(dsv, CLEAR_DEPTH_FLAG, clearDepth, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Viewport vp;
    vp.Width = float(t.w);
    vp.Height = float(t.h);
    ctx->SetViewports(1, &vp, t.w, t.h);
    // The screen UI pipelines enable the scissor test, so they need a rectangle even when nothing
    // is to be cut. Pipelines without the test ignore it.
    Rect r{0, 0, int32_t(t.w), int32_t(t.h)};
    ctx->SetScissorRects(1, &r, t.w, t.h);
}

// The target's pixels as linear light (UNORM layers: the stored values).
std::vector<Rgba> ReadPixels(Target& t) {
    // Unbinds the target before it is used as a resolve or copy source. Callers that want to draw
    // again have to call BindTarget, which also clears.
    ImmediateContext()->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    ITexture* src = t.colour;
    RefCntAutoPtr<ITexture> resolved;
    // A multisampled texture cannot be read back directly, so it is first resolved into a
    // single-sampled one of the same format and size. The temporary Target ends with this block,
    // but the resolved reference keeps its texture alive for the read that follows.
    if (t.samples > 1) {
        Target one = MakeTarget(t.format, TEX_FORMAT_UNKNOWN, 1, t.w, t.h);
        resolved = one.colour;
        ResolveTextureSubresourceAttribs ra;
        ImmediateContext()->ResolveTextureSubresource(t.colour, resolved, ra);
        src = resolved;
    }
    // Half-float pixels take 8 bytes; the remaining formats are read as four 8-bit channels. A
    // pipeline with some other target format would need its own branch here.
    const bool half = t.format == TEX_FORMAT_RGBA16_FLOAT;
    ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), src, "test read", half ? 8 : 4);
    std::vector<Rgba> out(size_t(t.w) * t.h);
    // A short read reports a failure but still returns a full-size array of zeros, so callers that
    // index pixels by position stay in bounds.
    if (r.bytes.size() < out.size() * (half ? 8 : 4)) {
        ADD_FAILURE() << "read-back failed";
        return out;
    }
    const bool srgb = t.format == TEX_FORMAT_RGBA8_UNORM_SRGB;
    for (size_t i = 0; i < out.size(); ++i) {
        double v[4];
        for (int c = 0; c < 4; ++c) {
            if (half) {
                uint16_t hv;
                // Copied out byte by byte because the read-back is an array of bytes and gives no
                // promise about alignment or type for a 16-bit load.
                std::memcpy(&hv, r.bytes.data() + i * 8 + c * 2, 2);
                v[c] = HalfToFloat(hv);
            } else {
                const double b = r.bytes[i * 4 + c] / 255.0;
                // Only an sRGB target stores encoded colour, so only that one is decoded, and its
                // alpha is left as it is. A UNORM layer comes back as stored, which callers tell
                // ExpectColour through displayStored.
                v[c] = (srgb && c < 3) ? ToLinear(b) : b;
            }
        }
        out[i] = {v[0], v[1], v[2], v[3]};
    }
    return out;
}

// Within one step of 8 bits, in display units for colour targets (the UNORM layer stores
// display values already) and as stored for alpha.
void ExpectColour(const Rgba& got, const Rgba& want, bool displayStored, const std::string& where) {
    // The comparison is made in display steps because linear differences are uneven: one 8-bit
    // step near black is far smaller in linear light than one near white. ToDisplay clamps, so
    // colour above 1 in a float target counts as 1, while alpha is compared unclamped and a sum
    // such as 1.25 must match.
    auto d = [&](double v) { return displayStored ? v * 255.0 : ToDisplay(v) * 255.0; };
    // One 8-bit step plus a little slack, so that a value which lands exactly one step away is not
    // lost to floating-point noise.
    const double tol = 1.01;
    EXPECT_NEAR(d(got.r), d(want.r), tol) << where << " red";
    EXPECT_NEAR(d(got.g), d(want.g), tol) << where << " green";
    EXPECT_NEAR(d(got.b), d(want.b), tol) << where << " blue";
    EXPECT_NEAR(got.a * 255.0, want.a * 255.0, tol) << where << " alpha";
}

// Sets the pipeline, commits its binding, binds the instance stream (if any) and draws
// instances of four vertices (three without a stream: a full-screen triangle).
void DrawWith(IPipelineState* pso, IShaderResourceBinding* srb, IBuffer* instances, uint32_t count) {
    // The caller binds the target and sets the binding's variables first; the commit after
    // SetPipelineState is what makes those variables visible to the draw. Changing a variable
    // later needs another commit.
    IDeviceContext* ctx = ImmediateContext();
    ctx->SetPipelineState(pso);
    ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    if (instances) {
        // The stream's stride comes from the pipeline's input layout, so only an offset is passed.
        // The reset flag drops streams left in other slots by an earlier draw.
        IBuffer* vbs[] = {instances};
        const Uint64 offsets[] = {0};
        ctx->SetVertexBuffers(0, 1, vbs, offsets, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, SET_VERTEX_BUFFERS_FLAG_RESET);
    }
    DrawAttribs da;
    // There are three ways to call this. A stream gives four vertices per instance. No stream but
    // a count above 0 also gives four, for world members and vector draws that fetch their records
    // by index. No stream and a count of 0 gives the three vertices of the full-screen composite
    // triangle, drawn as one instance.
    da.NumVertices = instances || count > 0 ? 4 : 3;
    da.NumInstances = count > 0 ? count : 1;
    ctx->Draw(da);
}

// The device and the installed families are made once for the suite, while pipelines, flags and
// constant buffers are reset around each test. A test may therefore change the root directory, the
// profile or the device answers, provided that TearDown undoes it.
class UiPipelinesTest : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() {
        // Three workers: three deferred contexts with their own per-draw buffers.
        release = &ReleaseAll;
        QvGfxTest::DeviceSuite::Start(3, QV_GRAPHICS_SHADER_ROOT);
        InstallUiAndTwoDimensionalFamilies();
    }
    static void TearDownTestSuite() { StopDevice(); }
    // A static member, because it is handed over as a plain function address and runs without a
    // fixture object.
    static void ReleaseAll() {
        Psc::ReleaseBindlessSrbs();
        Psc::ReleaseEverything();
        Graphics::Detail::ResetBindlessTableForTesting();
    }
    // The base fixture goes first, then the global switches return to their defaults, then the
    // pipelines and tried flags are reset, and only then are the constant buffers made. Tests that
    // call ResetForTesting again start the pipelines over but keep the white texture.
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        SetRenderProfile(0);
        SetEngineRootDirectory(kRoot);
        Psc::Detail::ResetForTesting();
        Graphics::Detail::ResetUiPipelineFlagsForTesting();
        Psc::CreateConstantBuffers();
        white_ = Texture2D(1, 1, TEX_FORMAT_RGBA8_UNORM, kWhite, 4);
    }
    // Runs even after a fatal assertion, so undoing global changes here covers tests that stop
    // halfway. Waiting for the display-layer build comes first: its jobs run on workers and must
    // not still be making pipelines when the reset below takes the slots away.
    void TearDown() override {
        Psc::FinishDisplayLayerBuild();
        SetRenderProfile(0);
        SetEngineRootDirectory(kRoot);
        Graphics::Detail::SetBindlessDeviceAnswersForTesting(nullptr);
        Graphics::Detail::ResetBindlessTableForTesting();
        // One test installs a redraw hook that writes to its own statics. Removing it here keeps
        // later tests from counting their requests there.
        JobScheduler::SetRedrawRequestHook(nullptr);
        white_.Release();
        Psc::Detail::ResetForTesting();
        QvGpuTest::GpuFixture::TearDown();
    }

    // The engine's shaders copied into the scratch folder, with one file replaced (empty
    // text: removed), and the engine root pointed there.
    void UseShaderCopy(const std::string& file, const std::string* text) {
        namespace fs = std::filesystem;
        // The copy sits under the current directory and is deleted first, so a second call in the
        // same test starts from the unaltered shaders and keeps nothing of the first replacement.
        // Only shaders compiled after this call see the change; pipelines already built stay as
        // they are.
        const fs::path root = fs::current_path() / "engine";
        fs::remove_all(root);
        fs::create_directories(root / "CoreShaders");
        fs::copy(fs::path(kRoot) / "CoreShaders", root / "CoreShaders", fs::copy_options::recursive);
        const fs::path target = root / "CoreShaders/HLSL" / file;
        // A null pointer removes the file, while an empty string would write an empty file. The
        // two lead to different failures: a shader that cannot be opened, and one that has no
        // entry point.
        if (!text) fs::remove(target);
        else std::ofstream(target, std::ios::binary | std::ios::trunc) << *text;
        SetEngineRootDirectory(root.string());
    }

    // Binds the SRB's dynamic UI variables that a draw needs.
    static void SetVar(IShaderResourceBinding* srb, SHADER_TYPE stage, const char* name, IDeviceObject* object) {
        // The name must be spelled as in the HLSL, and the stage must be one that uses the
        // resource, or the lookup gives null. The assertion then leaves this helper only; the
        // calling test goes on with the variable unset, so read the first failure before any pixel
        // mismatch.
        IShaderResourceVariable* v = srb->GetVariableByName(stage, name);
        ASSERT_NE(v, nullptr) << name;
        v->Set(object);
    }

    static constexpr uint8_t kWhite[4] = {255, 255, 255, 255};
    // One white texel serves both as the texture of an untextured quad and as a clip mask that
    // hides nothing, since multiplying by 1 changes neither colour nor coverage.
    RefCntAutoPtr<ITexture> white_;
};

// Fills the quad block and the text block from the same numbers, so quads and glyphs in one test
// share a coordinate system. There is one canvas; callers pass its size equal to the target's,
// which makes canvas fractions times the target size equal to pixels.
void WriteScreenConstants(float w, float h, float cw, float ch) {
    const float canvas[1][2] = {{cw, ch}};
    const UiScreenCBData d = MakeUiScreenCBData(w, h, canvas, 1);
    Psc::WriteUiScreenConstants(&d);
    uint8_t text[160];
    MakeUiTextScreenCBData(d, 0.0f, text);
    Psc::WriteUiTextScreenConstants(text);
}

std::vector<std::string> LogLinesStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    // The match is anchored at the first character. It suits lines whose tail varies, such as a
    // build time in milliseconds, where an exact comparison cannot be used.
    for (const std::string& m : LogMessages())
        if (m.rfind(prefix, 0) == 0) out.push_back(m);
    return out;
}

// ---- family creation and pipeline state ----

TEST(UiPipelineMacros, DisplayLayerMacroIsAppendedLastOnlyWhenAsked) {
    // Needs no device, so it is a plain test outside the fixture. The order matters as well as the
    // count: the screen macro has to stay first and the layer macro has to be the last entry.
    for (bool flag : {false, true}) {
        const ShaderMacroList m = AppendDisplayLayerMacro(UiScreenMacros(false, false), flag);
        ASSERT_EQ(m.items.size(), flag ? 2u : 1u);
        EXPECT_EQ(m.items[0].name, "UI_SCREEN");
        if (flag) {
            EXPECT_EQ(m.items[1].name, "UI_DISPLAY_LAYER");
            EXPECT_EQ(m.items[1].definition, "1");
        }
    }
}

TEST_F(UiPipelinesTest, ScreenAndWorldFamiliesBuildTheirMembersWithTheirStates) {
    // This is a running count, so the test keeps the starting value and checks the difference at
    // the end.
    const uint32_t mirrorsBefore = Psc::MirroredPipelinesMade();
    Psc::BuildFamilies(kFeatureScreenUi | kFeatureWorldUi);
    struct Case {
        PipelineType type;
        bool world;
        bool glyph;
    };
    const Case cases[] = {{PipelineType::UiScreen, false, false},
                          {PipelineType::UiTextScreen, false, true},
                          {PipelineType::UiWorld, true, false},
                          {PipelineType::UiTextWorld, true, true}};
    // The four members differ along two lines. World members test depth, have no scissor and no
    // vertex input, and have a mirrored pipeline; screen members are the reverse on all four. The
    // glyph flag is listed but no check depends on it.
    for (const Case& c : cases) {
        IPipelineState* pso = Psc::GetPSO(c.type);
        ASSERT_NE(pso, nullptr) << PipelineTypeName(c.type);
        ASSERT_NE(Psc::GetSRB(c.type), nullptr);
        const GraphicsPipelineDesc& g = pso->GetGraphicsPipelineDesc();
        const std::string name = PipelineTypeName(c.type);
        EXPECT_EQ(g.PrimitiveTopology, PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP) << name;
        EXPECT_EQ(g.RasterizerDesc.CullMode, CULL_MODE_NONE) << name;
        EXPECT_EQ(g.RasterizerDesc.ScissorEnable, !c.world) << name;
        EXPECT_EQ(g.DepthStencilDesc.DepthEnable, c.world) << name;
        EXPECT_FALSE(g.DepthStencilDesc.DepthWriteEnable) << name;
        EXPECT_EQ(g.RTVFormats[0], SceneColorFormat()) << name;
        // The screen members name a depth format although they never test depth, because a
        // pipeline has to agree with the depth attachment of the pass it is drawn in.
        EXPECT_EQ(g.DSVFormat, c.world ? PlannedDepthFormat() : TEX_FORMAT_D24_UNORM_S8_UINT) << name;
        EXPECT_EQ(g.SmplDesc.Count, SceneSampleCount()) << name;
        const RenderTargetBlendDesc& b = g.BlendDesc.RenderTargets[0];
        EXPECT_TRUE(b.BlendEnable);
        // Colour uses the source alpha while alpha uses a factor of one. This is the rule that
        // Over models: half coverage over an empty target gives alpha 0.5, and not 0.25 as it
        // would with the source alpha on both.
        EXPECT_EQ(b.SrcBlend, BLEND_FACTOR_SRC_ALPHA);
        EXPECT_EQ(b.DestBlend, BLEND_FACTOR_INV_SRC_ALPHA);
        EXPECT_EQ(b.SrcBlendAlpha, BLEND_FACTOR_ONE);
        EXPECT_EQ(b.DestBlendAlpha, BLEND_FACTOR_INV_SRC_ALPHA);
        // The eight elements describe the 40-byte instance record. World members read the same
        // bytes from a structured buffer in the vertex stage, so their input layout is empty.
        EXPECT_EQ(g.InputLayout.NumElements, c.world ? 0u : 8u) << name;
        // Only the world members are drawn in a VR eye, so only they have a mirror.
        IPipelineState* mirror = Psc::GetVRFlippedPSO(c.type);
        ASSERT_EQ(mirror != nullptr, c.world) << name;
        // The switch is global and changes what GetPSO returns. It is turned off again at once,
        // because the next loop pass reads GetPSO and expects the unmirrored pipeline. A member
        // without a mirror keeps returning its normal pipeline while the switch is on.
        Psc::SetVRFlippedActive(true);
        EXPECT_EQ(Psc::GetPSO(c.type), c.world ? mirror : pso) << name;
        Psc::SetVRFlippedActive(false);
        if (mirror) {
            // Mirroring an image reverses the winding of its triangles, so the mirrored pipeline
            // must count the opposite winding as front.
            EXPECT_NE(mirror->GetGraphicsPipelineDesc().RasterizerDesc.FrontCounterClockwise,
                      g.RasterizerDesc.FrontCounterClockwise)
                << name;
        }
    }
    EXPECT_EQ(Psc::MirroredPipelinesMade() - mirrorsBefore, 2u) << "the two world members' mirrors, nothing else";
    EXPECT_EQ(Psc::BuiltFamilies() & (kFeatureScreenUi | kFeatureWorldUi), kFeatureScreenUi | kFeatureWorldUi);
    // lavapipe has no runtime descriptor arrays: both bindless members say so once.
    EXPECT_EQ(QvTest::LogCount("[INFO]   UiScreenBindless PSO skipped: device lacks runtime descriptor arrays -- "
                               "the UI pass keeps the per-texture path (#1161)."),
              1);
    EXPECT_EQ(QvTest::LogCount("[INFO]   UiWorldBindless PSO skipped: device lacks runtime descriptor arrays -- "
                               "the world UI pass keeps the per-texture path (#1164)."),
              1);
    EXPECT_EQ(Psc::GetPSO(PipelineType::UiScreenBindless), nullptr);
    EXPECT_EQ(Psc::GetPSO(PipelineType::UiWorldBindless), nullptr);
}

TEST_F(UiPipelinesTest, WithRuntimeArraysAnsweredTheBindlessMembersStopAtTheMissingCompiler) {
    // The answers live on the test's stack and replace what the device would report. The table is
    // reset right after they are set, so that it asks again instead of keeping its earlier reply.
    const Graphics::Detail::BindlessDeviceAnswers yes{true, true, 4096};
    Graphics::Detail::SetBindlessDeviceAnswersForTesting(&yes);
    Graphics::Detail::ResetBindlessTableForTesting();
    ASSERT_TRUE(BindlessTextureTable::Instance().IsSupported());
    Psc::BuildFamilies(kFeatureScreenUi | kFeatureWorldUi | kFeatureSprite2D);
    for (const char* line :
         {"[ERROR] [PipelineStateCache] UiScreenBindless PSO unavailable: DXC is not loaded -- the UI pass keeps the "
          "per-texture run path.",
          "[ERROR] [PipelineStateCache] UiWorldBindless PSO unavailable: DXC is not loaded -- the world UI pass keeps "
          "the per-texture run path.",
          "[ERROR] [PipelineStateCache] Sprite2DBindless PSO unavailable: DXC is not loaded -- the sprite pass keeps "
          "the per-texture run path."})
        EXPECT_EQ(QvTest::LogCount(line), 1) << line;
    // The three slots stay empty and, further down, the signatures stay null and the atlas
    // capacity 0. A caller that finds no bindless member must take the per-texture path, for which
    // the ordinary members are still built.
    for (PipelineType t : {PipelineType::UiScreenBindless, PipelineType::UiWorldBindless, PipelineType::Sprite2DBindless})
        EXPECT_EQ(Psc::GetPSO(t), nullptr);
    for (uint8_t k = 0; k < 4; ++k) EXPECT_EQ(Psc::BindlessSignature(BindlessSignatureKind(k)), nullptr);
    EXPECT_EQ(Psc::SpriteAtlasCapacity(), 0u);
    // Asked directly, the member's DXC compile fails and its slot stays empty.
    EXPECT_FALSE(Psc::CreateUiScreenBindless(false));
    EXPECT_TRUE(LogHas("[ERROR] [PipelineStateCache] UiScreenBindless shader compile failed (DXC) -- the UI pass keeps "
                       "the per-texture path."));
    EXPECT_EQ(Psc::GetPSO(PipelineType::UiScreenBindless), nullptr);
    // Lack of device support and lack of a compiler are separate reasons, so only the one that
    // applies may be logged.
    EXPECT_FALSE(LogHas("[INFO]   UiScreenBindless PSO skipped: device lacks runtime descriptor arrays -- the UI pass "
                        "keeps the per-texture path (#1161)."));
    // The screen and sprite members still build.
    EXPECT_NE(Psc::GetPSO(PipelineType::UiScreen), nullptr);
    EXPECT_NE(Psc::GetPSO(PipelineType::Sprite2D), nullptr);
}

// With the dump on and the support answered, each bindless member's record names the
// missing compiler; without the answers, the missing runtime arrays.
TEST_F(UiPipelinesTest, TheDumpRecordsWhyEachBindlessMemberIsAbsent) {
    const Graphics::Detail::BindlessDeviceAnswers yes{true, true, 4096};
    const struct {
        const Graphics::Detail::BindlessDeviceAnswers* answers;
        const char* reason;
    } cases[] = {{nullptr, "device lacks runtime descriptor arrays (BindlessTextureTable::IsSupported() is false; "
                           "hard-false on WEB)"},
                 {&yes, "DXC is not loaded -- spv_dxcompiler.dll is missing next to the executable"}};
    for (const auto& c : cases) {
        // Each reason needs its own build from empty slots, since the dump tells what happened
        // during the build. The dump object is made after the reset and before the build, and its
        // file is read before the loop pass ends.
        Psc::Detail::ResetForTesting();
        Psc::CreateConstantBuffers();
        Graphics::Detail::SetBindlessDeviceAnswersForTesting(c.answers);
        Graphics::Detail::ResetBindlessTableForTesting();
        QvGfxTest::ScopedPsoDump dump;
        Psc::BuildFamilies(kFeatureScreenUi | kFeatureWorldUi | kFeatureSprite2D);
        PsoDump::Run();
        const std::string file = QvTest::ReadWhole(dump.path);
        ASSERT_FALSE(file.empty());
        // These are the sprite, screen and world bindless members. The record is compared as a
        // whole, so an added field or a changed indent in the dump shows up here.
        for (int t : {26, 45, 47})
            EXPECT_EQ(DumpRecord(file, t), "=== [" + std::to_string(t) + "] " + PipelineTypeName(PipelineType(t)) +
                                               "\n  status: ABSENT\n  reason: " + c.reason + "\n")
                << t;
        // The built members, and the text pairs the dump builds before it writes.
        for (int t : {25, 44, 46, 48, 49, 50, 51, 52}) {
            // Finding the status text at the record's first line break means that it directly
            // follows the heading line.
            const std::string record = DumpRecord(file, t);
            EXPECT_EQ(record.find("\n  status: CREATED\n  psoName: "), record.find('\n')) << record;
        }
    }
}

TEST_F(UiPipelinesTest, TextBuildersTheirTriedFlagsAndTheTextConstants) {
    // Before UiTextScreen exists the LCD builder declines without marking itself.
    EXPECT_FALSE(Psc::CreateUiTextScreenLcd());
    EXPECT_FALSE(Graphics::Detail::UiTextLcdTried());
    EXPECT_FALSE(Psc::CreateUiTextMask());
    EXPECT_FALSE(Graphics::Detail::UiTextMaskTried());

    // An LCD compile that fails leaves the flag set, and later calls decline at once.
    const std::string good = QvTest::ReadWhole(kRoot + "/CoreShaders/HLSL/UiText.hlsl");
    // The error is placed behind the LCD macro, so the plain text shader still compiles from the
    // same file and only the LCD variant fails. That separates a missing base member from a failed
    // LCD compile.
    const std::string broken = "#ifdef UI_TEXT_LCD\n#error broken on purpose\n#endif\n" + good;
    UseShaderCopy("UiText.hlsl", &broken);
    Psc::CreateUiTextScreen();
    ASSERT_NE(Psc::GetPSO(PipelineType::UiTextScreen), nullptr);
    EXPECT_FALSE(Psc::CreateUiTextScreenLcd());
    EXPECT_TRUE(Graphics::Detail::UiTextLcdTried());
    // The shader is good again at this point, so the next refusal can only come from the tried
    // flag. Calling CreateUiTextScreen clears that flag, and the LCD build after it succeeds.
    SetEngineRootDirectory(kRoot);
    EXPECT_FALSE(Psc::CreateUiTextScreenLcd()) << "a failed attempt is not retried before CreateUiTextScreen";
    EXPECT_EQ(Psc::GetPSO(PipelineType::UiTextScreenLcdKeep), nullptr);
    Psc::CreateUiTextScreen();
    EXPECT_FALSE(Graphics::Detail::UiTextLcdTried());
    EXPECT_TRUE(Psc::CreateUiTextScreenLcd());
    EXPECT_FALSE(Graphics::Detail::UiTextLcdTried());
    EXPECT_TRUE(Psc::CreateUiTextMask());

    // The text constants are made once.
    IBuffer* pass[3] = {Psc::UiTextPassBuffer(0), Psc::UiTextPassBuffer(1), Psc::UiTextPassBuffer(2)};
    IBuffer* gamma = Psc::UiTextLcdGammaBuffer();
    ASSERT_TRUE(pass[0] && pass[1] && pass[2] && gamma);
    Psc::CreateUiTextConstants();
    for (uint32_t v = 0; v < 3; ++v) {
        EXPECT_EQ(Psc::UiTextPassBuffer(v), pass[v]);
        const std::vector<uint8_t> b = QvGpuTest::ReadBuffer(pass[v], 0, 16);
        ASSERT_EQ(b.size(), 16u);
        uint32_t w[4];
        std::memcpy(w, b.data(), 16);
        // The three buffers differ in their first word alone, which is the pass number: 0, 1 or 2.
        // The other three words are zero and fill the constant block up to 16 bytes.
        EXPECT_EQ(w[0], v);
        EXPECT_EQ(w[1] | w[2] | w[3], 0u);
    }
    EXPECT_EQ(Psc::UiTextLcdGammaBuffer(), gamma);
    // The table is 8 rows of 256 bytes, one row for each brightness level of the text colour; a
    // lookup is level x 256 + coverage. The glyph-mask test further down indexes it in that way.
    uint8_t table[2048];
    BuildLcdGammaTable(table);
    EXPECT_EQ(QvGpuTest::ReadBuffer(gamma, 0, 2048), std::vector<uint8_t>(table, table + 2048));

    // LCD members: four static bindings (the pixel stage's text block among them); mask
    // members three, without it. Each binding holds its buffer.
    struct Member {
        PipelineType type;
        uint32_t variant;
        bool mask;
    };
    const Member members[] = {{PipelineType::UiTextScreenLcdKeep, 1, false},
                              {PipelineType::UiTextScreenLcdAdd, 2, false},
                              {PipelineType::UiTextMaskKeep, 1, true},
                              {PipelineType::UiTextMaskAdd, 2, true}};
    for (const Member& m : members) {
        IPipelineState* pso = Psc::GetPSO(m.type);
        ASSERT_NE(pso, nullptr) << PipelineTypeName(m.type);
        const uint32_t statics = pso->GetStaticVariableCount(SHADER_TYPE_VERTEX) + pso->GetStaticVariableCount(SHADER_TYPE_PIXEL);
        EXPECT_EQ(statics, m.mask ? 3u : 4u) << PipelineTypeName(m.type);
        EXPECT_EQ(pso->GetStaticVariableByName(SHADER_TYPE_PIXEL, "UiTextScreen") != nullptr, !m.mask);
        IShaderResourceVariable* p = pso->GetStaticVariableByName(SHADER_TYPE_PIXEL, "UiTextPass");
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->Get(), pass[m.variant]);
        IShaderResourceVariable* g = pso->GetStaticVariableByName(SHADER_TYPE_PIXEL, "UiTextLcdGamma");
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->Get(), gamma);
        const RenderTargetBlendDesc& b = pso->GetGraphicsPipelineDesc().BlendDesc.RenderTargets[0];
        // Two passes together give each colour channel its own coverage. The keep pass multiplies
        // the target by the shader's output, and the add pass adds on top. With coverage 0.5 over
        // a target of 0.5, keep leaves 0.25 and add then brings 0.5 times the text colour.
        // Swapping the passes would darken the text that was just added.
        EXPECT_EQ(b.SrcBlend, m.variant == 1 ? BLEND_FACTOR_ZERO : BLEND_FACTOR_ONE);
        EXPECT_EQ(b.DestBlend, m.variant == 1 ? BLEND_FACTOR_SRC_COLOR : BLEND_FACTOR_ONE);
        EXPECT_EQ(b.DestBlendAlpha, m.variant == 1 ? BLEND_FACTOR_SRC_ALPHA : BLEND_FACTOR_ONE);
    }
}

// ---- screen UI quads drawn from records ----

struct QuadCase {
    // A case holds both the input and a model of the output. The expectation works in linear
    // light, and its third argument is the cleared background. A null skip compares all pixels; a
    // skip that returns true also keeps the expectation from being called for that pixel, which
    // the nine-slice case relies on.
    const char* name;
    std::vector<Quad> quads;
    std::vector<float> contexts;
    bool textured;
    // The expected linear colour of pixel (x, y) given the background.
    std::function<Rgba(uint32_t x, uint32_t y, const Rgba& bg)> expect;
    // Pixels whose edge antialiasing is not modelled (skipped).
    std::function<bool(uint32_t x, uint32_t y)> skip;
};

TEST_F(UiPipelinesTest, ScreenQuadsFromHandMadeRecords) {
    Psc::BuildFamilies(kFeatureScreenUi);
    IPipelineState* pso = Psc::GetPSO(PipelineType::UiScreen);
    IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::UiScreen);
    ASSERT_TRUE(pso && srb);
    // With 256 pixels the fractions used below fall on whole pixels: 0.25 is pixel 64 and 0.375
    // pixel 96. Edges then run between pixel centres, and a hard edge can be compared without a
    // margin.
    constexpr uint32_t N = 256;

    const DistinctImage image = MakeDistinctImage(8);
    ITexture* tex = image.texture;
    auto texel = [&](uint32_t tx, uint32_t ty) { return image.Texel(tx, ty); };
    // Tests the pixel centre, as the rasteriser does. With whole-number edges a centre never lies
    // on the border, so the strict comparisons leave no tie.
    auto inside = [](uint32_t x, uint32_t y, double x0, double y0, double x1, double y1) {
        return x + 0.5 > x0 && x + 0.5 < x1 && y + 0.5 > y0 && y + 0.5 < y1;
    };
    const uint32_t red = Word(255, 0, 0, 255);
    const uint32_t halfRed = Word(255, 0, 0, 128), halfBlue = Word(0, 64, 255, 191);

    std::vector<QuadCase> cases;
    cases.push_back({"opaque red over the middle half", {{0.25f, 0.25f, 0.5f, 0.5f, red}}, PaintContexts({}), false,
                     [&](uint32_t x, uint32_t y, const Rgba& bg) {
                         return inside(x, y, 64, 64, 192, 192) ? WordToLinear(red) : bg;
                     },
                     nullptr});
    {
        // Texture coordinates 0.25 to 0.75 of an 8-texel image are texels 2 to 5, and the quad is
        // 4 pixels wide. That is one texel a pixel, so the samples fall on texel centres and
        // filtering does not mix neighbours.
        Quad q{64.0f / N, 64.0f / N, 4.0f / N, 4.0f / N, Word(255, 255, 255, 255), 0.25f, 0.25f, 0.75f, 0.75f};
        q.flags = 1;
        cases.push_back({"a texture sub-rect shows exactly those texels", {q}, PaintContexts({}), true,
                         [&](uint32_t x, uint32_t y, const Rgba& bg) {
                             return inside(x, y, 64, 64, 68, 68) ? texel(2 + (x - 64), 2 + (y - 64)) : bg;
                         },
                         nullptr});
    }
    {
        // 64 x 32 about its centre (128, 128), a quarter turn: 32 x 64.
        Quad q{96.0f / N, 112.0f / N, 64.0f / N, 32.0f / N, red};
        // Width 64 and height 32 about the centre (128, 128) become 32 and 64, so the quad spans
        // 112 .. 144 by 96 .. 160. The quantised position and pivot may put a turned edge slightly
        // off a pixel boundary, and the skip below leaves out one pixel on either side of each
        // edge line.
        q.rotation = 16384;
        q.flags = 8;
        cases.push_back({"a quarter turn turns 2:1 into 1:2", {q}, PaintContexts({}), false,
                         [&](uint32_t x, uint32_t y, const Rgba& bg) {
                             return inside(x, y, 112, 96, 144, 160) ? WordToLinear(red) : bg;
                         },
                         [](uint32_t x, uint32_t y) {
                             auto near = [](double v, double e) { return std::fabs(v + 0.5 - e) < 1.0; };
                             return near(x, 112) || near(x, 144) || near(y, 96) || near(y, 160);
                         }});
    }
    {
        Quad q{64.0f / N, 64.0f / N, 64.0f / N, 64.0f / N, red};
        q.flags = 4;
        // The radius is 12 pixels in a box of half size 32, so the straight part ends at 32 - 12 =
        // 20 from the centre. At pixel (64, 64) the offset is 31.5 - 20 = 11.5 on both axes, the
        // distance 16.26 - 12 = 4.26, and the coverage 0. At (96, 64) the distance is 11.5 - 12 =
        // -0.5 and the coverage 1, so straight edges stay full.
        q.corner = 12;
        cases.push_back({"a rounded corner leaves its corner pixel", {q}, PaintContexts({}), false,
                         [&](uint32_t x, uint32_t y, const Rgba& bg) {
                             if (!inside(x, y, 64, 64, 128, 128)) return bg;
                             // The model: distance to the rounded rectangle.
                             const double px = x + 0.5 - 96, py = y + 0.5 - 96;
                             const double qx = std::max(std::fabs(px) - 20.0, 0.0), qy = std::max(std::fabs(py) - 20.0, 0.0);
                             const double d = std::sqrt(qx * qx + qy * qy) - 12.0;
                             Rgba c = WordToLinear(red);
                             c.a = std::clamp(0.5 - d, 0.0, 1.0);
                             return Over(c, bg);
                         },
                         nullptr});
    }
    {
        // The quad starts at pixel 64 on both axes. The translation (0.25, 0.125) adds 64 and 32
        // pixels, which gives the expected box from (128, 96) to (192, 160). Context 1 is the
        // first record after the identity.
        Quad q{0.25f, 0.25f, 0.25f, 0.25f, red};
        q.context = 1;
        cases.push_back({"a paint context's translation moves the quad", {q}, PaintContexts({{0.25f, 0.125f}}), false,
                         [&](uint32_t x, uint32_t y, const Rgba& bg) {
                             return inside(x, y, 128, 96, 192, 160) ? WordToLinear(red) : bg;
                         },
                         nullptr});
    }
    {
        Quad q{0.25f, 0.25f, 0.5f, 0.5f, red};
        q.context = 1;
        cases.push_back({"a box-clip context keeps the quad inside its box",
                         {q},
                         BoxClipContexts(0.375f, 0.3125f, 0.625f, 0.5f),
                         false,
                         [&](uint32_t x, uint32_t y, const Rgba& bg) {
                             // The quad alone would cover 64 .. 192. The clip box in pixels is
                             // 0.375 x 256 = 96 to 160 on x and 0.3125 x 256 = 80 to 128 on y, and
                             // it lies inside the quad, so the picture shows the box itself.
                             return inside(x, y, 96, 80, 160, 128) ? WordToLinear(red) : bg;
                         },
                         nullptr});
    }
    {
        // 8 x 8 texels with insets of 2 on every side stretched over 32 x 32 pixels: the
        // corners keep their texels one to one; the stretched middle is not modelled.
        Quad q{32.0f / N, 32.0f / N, 32.0f / N, 32.0f / N, Word(255, 255, 255, 255)};
        q.flags = 1 | 2;
        for (uint8_t& v : q.slice) v = 2;
        cases.push_back({"nine-slice corners keep their texels",
                         {q},
                         PaintContexts({}),
                         true,
                         [&](uint32_t x, uint32_t y, const Rgba& bg) {
                             if (!inside(x, y, 32, 32, 64, 64)) return bg;
                             const uint32_t lx = x - 32, ly = y - 32;
                             // The last two columns of the quad, 30 and 31, map to texels 6 and 7,
                             // and the first two to 0 and 1. For the columns between, the unsigned
                             // subtraction would wrap round, which is why the skip for the middle
                             // has to run before this lambda.
                             const uint32_t tx = lx < 2 ? lx : 6 + (lx - 30), ty = ly < 2 ? ly : 6 + (ly - 30);
                             return texel(tx, ty);
                         },
                         [](uint32_t x, uint32_t y) {
                             const bool cx = (x >= 34 && x < 62), cy = (y >= 34 && y < 62);
                             return x >= 32 && x < 64 && y >= 32 && y < 64 && (cx || cy);
                         }});
    }
    // The two quads overlap from 96 to 160, and the record order is the draw order, so blue goes
    // over red there. Blending happens in linear light: red at alpha 0.502 over a background of
    // 0.033 gives 0.518, and blue at 0.749 leaves about 0.13 of red.
    cases.push_back({"straight alpha blends half-transparent colours",
                     {{0.125f, 0.125f, 0.5f, 0.5f, halfRed}, {0.375f, 0.375f, 0.5f, 0.5f, halfBlue}},
                     PaintContexts({}), false,
                     [&](uint32_t x, uint32_t y, const Rgba& bg) {
                         Rgba c = bg;
                         if (inside(x, y, 32, 32, 160, 160)) c = Over(WordToLinear(halfRed), c);
                         if (inside(x, y, 96, 96, 224, 224)) c = Over(WordToLinear(halfBlue), c);
                         return c;
                     },
                     nullptr});

    // The three channels differ, so swapped channels would show in the untouched background as
    // well.
    const Rgba bg{ToLinear(0.2), ToLinear(0.3), ToLinear(0.4), 1.0};
    for (const QuadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> records;
        for (const Quad& q : c.quads) {
            const auto b = PackQuad(q);
            records.insert(records.end(), b.begin(), b.end());
        }
        // Kind 0 holds the contexts of the screen quads. The upload comes before
        // PaintContextBuffer(0) is bound below, because an upload that needs more room can put a
        // new buffer in place of the old one. The size is in bytes, four for each float.
        ASSERT_TRUE(Psc::UploadPaintContexts(0, c.contexts.data(), uint32_t(c.contexts.size() * 4)));
        auto vb = VertexBuffer(records.data(), records.size());
        Target t = TargetFor(pso, N, N);
        BindTarget(t, bg);
        // Dynamic constants hold for the frame they were written in.
        WriteScreenConstants(N, N, N, N);
        SetVar(srb, SHADER_TYPE_VERTEX, "uiPaintContexts", Psc::PaintContextBuffer(0));
        // Untextured cases still need something bound to the sampler, since the general pipeline
        // reads both textures. White leaves the quad's own colour as it is.
        SetVar(srb, SHADER_TYPE_PIXEL, "texSampler", c.textured ? Srv(tex) : Srv(white_));
        SetVar(srb, SHADER_TYPE_PIXEL, "clipMask", Srv(white_));
        DrawWith(pso, srb, vb, uint32_t(c.quads.size()));
        const std::vector<Rgba> px = ReadPixels(t);
        int bad = 0;
        for (uint32_t y = 0; y < N; ++y)
            for (uint32_t x = 0; x < N; ++x) {
                if (c.skip && c.skip(x, y)) continue;
                const Rgba want = c.expect(x, y, bg);
                const Rgba& got = px[y * N + x];
                const double e = std::max({std::fabs(ToDisplay(got.r) - ToDisplay(want.r)),
                                           std::fabs(ToDisplay(got.g) - ToDisplay(want.g)),
                                           std::fabs(ToDisplay(got.b) - ToDisplay(want.b))}) * 255.0;
                // At most four pixels are printed for a case, and the rest are only counted, so a
                // shifted quad does not fill the log with thousands of lines. Only colour takes
                // part in the comparison here, not alpha.
                if (e > 1.01 && ++bad <= 4) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << got.r << " " << got.g << " " << got.b
                                  << ", want " << want.r << " " << want.g << " " << want.b;
                }
            }
        EXPECT_EQ(bad, 0) << "pixels off";
    }
}

// The element instance builder's stream as the screen pass draws it: batches bound one
// by one (their texture, their scissor), pixels compared with the elements' own rects.
TEST_F(UiPipelinesTest, BuiltElementInstancesDrawTheirElements) {
    using namespace Oskeldar::Quorvane::Ui;
    Psc::BuildFamilies(kFeatureScreenUi);
    IPipelineState* pso = Psc::GetPSO(PipelineType::UiScreen);
    IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::UiScreen);
    ASSERT_TRUE(pso && srb);
    constexpr uint32_t N = 256;
    const uint32_t red = Word(255, 0, 0, 255), blue = Word(0, 0, 255, 255), clear = Word(255, 255, 255, 0);

    // A red box; a transparent box with a 4 px blue border; a 60 x 120 image element that
    // covers with an 8 x 8 image (its middle half of columns shows, 15 px a texel); a
    // transparent scroll container whose vertical thumb still draws.
    struct El {
        float x, y, w, h;
        uint32_t tint, sprite;
        uint16_t flags;
        uint8_t scroll;
    };
    // Row i becomes entity i + 1, so these are entities 1 to 4. The border record names entity 2
    // and the image entry entity 3; reordering the rows breaks both links.
    const El els[] = {{16, 16, 64, 32, red, 0, 2, 0},
                      {128, 16, 64, 64, clear, 0, 2, 0},
                      {16, 120, 60, 120, Word(255, 255, 255, 255), 1, 0, 0},
                      {128, 128, 96, 96, clear, 0, 2, 6}};
    constexpr size_t n = std::size(els);
    // The elements are stored as columns, one array per property with n entries in each. The
    // content height of 384 over a 96-pixel box means that a quarter of the content is visible,
    // and the thumb expected below is 24 pixels long, a quarter of the box.
    std::vector<uint64_t> ids(n), parents(n, 0), canvases(n, 50), tags(n, 1);
    std::vector<uint16_t> rx(n), ry(n), rw(n), rh(n), rot(n, 0), flags(n);
    std::vector<float> zeros(n, 0.0f), dx(n), dy(n), dw(n), dh(n), cey(n, 384.0f);
    std::vector<uint8_t> pivots(n, 128), depth(n, 0), state(n, 0), corner(n, 0), scroll(n);
    std::vector<int16_t> z(n, 0);
    std::vector<uint32_t> sprite(n), tint(n), slice(n, 0);
    for (size_t i = 0; i < n; ++i) {
        ids[i] = i + 1;
        // Each rectangle is given twice, as packed canvas fractions and as pixels in the document
        // columns. The two must describe the same box.
        rx[i] = PackUiPosition(els[i].x / N), ry[i] = PackUiPosition(els[i].y / N);
        rw[i] = PackUiPosition(els[i].w / N), rh[i] = PackUiPosition(els[i].h / N);
        dx[i] = els[i].x, dy[i] = els[i].y, dw[i] = els[i].w, dh[i] = els[i].h;
        tint[i] = els[i].tint, sprite[i] = els[i].sprite, flags[i] = els[i].flags, scroll[i] = els[i].scroll;
    }
    UiElementView view;
    using C = UiElementView;
    // The columns are passed as untyped pointers, so the compiler cannot catch an array of the
    // wrong element type. The view does not own them: the vectors have to stay alive and keep
    // their size until BuildInstances returns. One array of zeros serves several columns.
    const std::pair<C::Column, const void*> columns[] = {
        {C::kEntityId, ids.data()}, {C::kParent, parents.data()}, {C::kCanvas, canvases.data()}, {C::kRx, rx.data()},
        {C::kRy, ry.data()},        {C::kRw, rw.data()},         {C::kRh, rh.data()},           {C::kVel0, zeros.data()},
        {C::kVel1, zeros.data()},   {C::kRot, rot.data()},       {C::kPivotX, pivots.data()},   {C::kPivotY, pivots.data()},
        {C::kZ, z.data()},          {C::kDepth, depth.data()},   {C::kFlags, flags.data()},     {C::kState, state.data()},
        {C::kSprite, sprite.data()}, {C::kTint, tint.data()},    {C::kSlice, slice.data()},     {C::kCorner, corner.data()},
        {C::kTags, tags.data()},    {C::kScroll, scroll.data()}, {C::kScrollX, zeros.data()},   {C::kScrollY, zeros.data()},
        {C::kContentX, zeros.data()}, {C::kContentY, cey.data()}, {C::kViewX, zeros.data()},    {C::kViewY, zeros.data()},
        {C::kDocX, dx.data()},      {C::kDocY, dy.data()},       {C::kDocW, dw.data()},         {C::kDocH, dh.data()}};
    for (const auto& [c, p] : columns) view.columns[c] = p;
    view.rows = n;
    ASSERT_TRUE(view.IsComplete());

    UiScreenCanvas canvas;
    // Entity 50 is the value in the elements' canvas column; with another number the elements
    // would name a canvas that is not in the list.
    canvas.entity = 50, canvas.width = N, canvas.height = N, canvas.tint = Word(255, 255, 255, 255);
    canvas.pixelSnap = true, canvas.heightScale = 1;
    UiBorderRecord border;
    border.entity = 2;
    for (int s = 0; s < 4; ++s) border.width[s] = 4, border.colour[s] = blue;
    ImageDrawEntry image;
    // A native 8 x 8 image covering 60 x 120 is scaled by the larger ratio, 120 / 8 = 15. It is
    // then 120 wide, of which the middle 60 show: texel columns 2 to 5, and all eight rows.
    image.Entity = 3, image.Fit = 2, image.NativeWidth = 8, image.NativeHeight = 8;
    const UiImageDrawList images{&image, 1};
    std::vector<UiInstance> instances;
    std::vector<UiInstanceBatch> batches;
    UiInstanceBuildInputs in;
    // The inputs hold pointers to locals of this test, so all of these objects have to outlive the
    // build call.
    in.views = &view, in.viewCount = 1;
    in.canvases = &canvas, in.canvasCount = 1;
    PaintContextSet contexts;
    in.fallbackContexts = &contexts;
    in.instances = &instances, in.batches = &batches;
    in.images = &images;
    in.borders = {&border, 1};
    const UiInstanceBuildResult built = UiDrawExtraction::Instance().BuildInstances(in);
    // Elements 2 and 4 have a fully transparent tint and give no box of their own, only the four
    // border sides and the thumb. Seven instances in total.
    ASSERT_EQ(built.instances, 1u + 4u + 1u + 1u) << "box, four sides, image, thumb";

    const DistinctImage picture = MakeDistinctImage(8);
    const Rgba bg{ToLinear(0.2), ToLinear(0.3), ToLinear(0.4), 1.0};
    ASSERT_TRUE(Psc::UploadPaintContexts(0, PaintContexts({}).data(), 64));
    // The built instances go to the GPU as they lie in memory. This works only while UiInstance
    // has the layout that the pipeline's input elements describe, the same one that PackQuad
    // writes by hand.
    auto vb = VertexBuffer(instances.data(), instances.size() * sizeof(UiInstance));
    Target t = TargetFor(pso, N, N);
    BindTarget(t, bg);
    WriteScreenConstants(N, N, N, N);
    SetVar(srb, SHADER_TYPE_VERTEX, "uiPaintContexts", Psc::PaintContextBuffer(0));
    SetVar(srb, SHADER_TYPE_PIXEL, "clipMask", Srv(white_));
    IDeviceContext* ctx = ImmediateContext();
    // A batch is a range of the shared stream with one texture and one scissor. The texture
    // variable is set before the commit, since a draw uses what was committed last; setting it
    // afterwards would give a batch the texture of its predecessor.
    for (const UiInstanceBatch& b : batches) {
        SetVar(srb, SHADER_TYPE_PIXEL, "texSampler", b.texture == 1 ? Srv(picture.texture) : Srv(white_));
        ctx->SetPipelineState(pso);
        ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        IBuffer* vbs[] = {vb};
        const Uint64 offsets[] = {0};
        ctx->SetVertexBuffers(0, 1, vbs, offsets, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, SET_VERTEX_BUFFERS_FLAG_RESET);
        // The batch keeps its scissor as canvas fractions, and the target is N pixels on each
        // side, so multiplying by N gives pixels.
        const Rect r{int32_t(b.scissor.x0 * N), int32_t(b.scissor.y0 * N), int32_t(b.scissor.x1 * N),
                     int32_t(b.scissor.y1 * N)};
        ctx->SetScissorRects(1, &r, N, N);
        DrawAttribs da;
        da.NumVertices = 4;
        da.NumInstances = b.count;
        // Batches share one vertex buffer and start at their own first instance. Leaving this at 0
        // would draw the first elements again for each batch.
        da.FirstInstanceLocation = b.first;
        ctx->Draw(da);
    }
    const std::vector<Rgba> px = ReadPixels(t);
    auto inside = [](uint32_t x, uint32_t y, double x0, double y0, double x1, double y1) {
        return x + 0.5 > x0 && x + 0.5 < x1 && y + 0.5 > y0 && y + 0.5 < y1;
    };
    // The thumb is half grey at alpha 153 / 255 = 0.6, so it is blended over the background in
    // linear light before it is compared.
    const Rgba grey = WordToLinear(Word(128, 128, 128, 153));
    int bad = 0, checked = 0;
    for (uint32_t y = 0; y < N; ++y)
        for (uint32_t x = 0; x < N; ++x) {
            Rgba want = bg;
            if (inside(x, y, 16, 16, 80, 48)) want = WordToLinear(red);
            if (inside(x, y, 128, 16, 192, 80) && !inside(x, y, 132, 20, 188, 76)) want = WordToLinear(blue);
            if (inside(x, y, 16, 120, 76, 240)) {
                // Texel centres only: the sampler filters between them.
                if ((x - 16) % 15 != 7 || (y - 120) % 15 != 7) continue;
                want = picture.Texel(2 + (x - 16) / 15, (y - 120) / 15);
            }
            // The thumb: 6 px wide, 2 px in from the right edge, 24 px long from 2 px in;
            // its rounded ends are not modelled.
            if (inside(x, y, 216, 128, 222, 156)) {
                // The thumb runs from y = 130 to 154. Its ends are rounded with half of its width,
                // 3 pixels, so only 133 .. 151 is compared. The outer test adds 2 pixels at each
                // end, so the ends and their edges are skipped as well.
                if (!inside(x, y, 216, 133, 222, 151)) continue;
                want = Over(grey, bg);
            }
            ++checked;
            const Rgba& got = px[y * N + x];
            const double e = std::max({std::fabs(ToDisplay(got.r) - ToDisplay(want.r)),
                                       std::fabs(ToDisplay(got.g) - ToDisplay(want.g)),
                                       std::fabs(ToDisplay(got.b) - ToDisplay(want.b))}) * 255.0;
            if (e > 1.01 && ++bad <= 4)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << got.r << " " << got.g << " " << got.b
                              << ", want " << want.r << " " << want.g << " " << want.b;
        }
    EXPECT_EQ(bad, 0) << "pixels off";
    // Guards the test against itself: if the skips grew to take in most of the picture, the
    // mismatch count would stay 0 and prove little. More than half of the pixels must really have
    // been compared.
    EXPECT_GT(checked, int(N * N / 2));
}

// ---- text ----

// A 64 x 64 single-channel field of the square 16..48, as the SDF bake writes it
// (128 + 255 / range x distance, clamped, truncated; range 8).
std::vector<uint8_t> SquareField() {
    // The distance is negative inside the square and positive outside, and beyond a corner it is
    // the straight-line distance to that corner. The stored value is 128 on the edge and changes
    // by about 31.9 a texel, so a texel centre half a texel inside stores 143, and the field
    // saturates roughly 4 texels from the edge on either side.
    std::vector<uint8_t> f(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double ex = std::max(px - 48, 16 - px), ey = std::max(py - 48, 16 - py);
            const double out = (ex > 0 || ey > 0) ? std::sqrt(std::pow(std::max(ex, 0.0), 2) + std::pow(std::max(ey, 0.0), 2))
                                                  : std::max(ex, ey);
            const double v = 128.0 + 255.0 / 8.0 * -out;
            f[y * 64 + x] = uint8_t(std::clamp(v, 0.0, 255.0));
        }
    return f;
}
// Signed distance of a pixel centre of the 64-pixel glyph box at (96, 96) to its square.
double SquareDistance(uint32_t x, uint32_t y) {
    // The same formula as the field, moved to where the glyph is drawn. The box is 64 pixels for
    // 64 texels, so the distance is in pixels, and the square covers 112 .. 144 of the target on
    // both axes.
    const double px = x + 0.5 - 96, py = y + 0.5 - 96;
    const double ex = std::max(px - 48, 16 - px), ey = std::max(py - 48, 16 - py);
    return (ex > 0 || ey > 0) ? std::sqrt(std::pow(std::max(ex, 0.0), 2) + std::pow(std::max(ey, 0.0), 2)) : std::max(ex, ey);
}

void DrawGlyph(PipelineType type, Target& t, ITextureView* atlas, ITextureView* clip, const Glyph& g,
               const std::vector<float>& contexts = PaintContexts({})) {
    // Binds everything for one glyph except the target: the caller has to call BindTarget first,
    // and t is only read for its size. The pipeline slot must be filled, which for the LCD and
    // mask members means that their builders have run.
    IPipelineState* pso = Psc::GetPSO(type);
    IShaderResourceBinding* srb = Psc::GetSRB(type);
    ASSERT_TRUE(pso && srb) << PipelineTypeName(type);
    // Glyphs of the screen pass use kind 1, apart from the quads' kind 0, so a test can upload
    // different contexts for each. The upload again comes before the buffer is bound.
    ASSERT_TRUE(Psc::UploadPaintContexts(1, contexts.data(), uint32_t(contexts.size() * 4)));
    WriteScreenConstants(float(t.w), float(t.h), float(t.w), float(t.h));
    const auto rec = PackGlyph(g);
    auto vb = VertexBuffer(rec.data(), rec.size());
    UiPipelinesTest::SetVar(srb, SHADER_TYPE_VERTEX, "uiTextPaintContexts", Psc::PaintContextBuffer(1));
    UiPipelinesTest::SetVar(srb, SHADER_TYPE_PIXEL, "atlasSampler", atlas);
    UiPipelinesTest::SetVar(srb, SHADER_TYPE_PIXEL, "clipMask", clip);
    DrawWith(pso, srb, vb, 1);
}

TEST_F(UiPipelinesTest, DistanceFieldGlyphAndTheTwoLcdPasses) {
    Psc::BuildFamilies(kFeatureScreenUi);
    ASSERT_TRUE(Psc::CreateUiTextScreenLcd());
    constexpr uint32_t N = 256;
    const std::vector<uint8_t> field = SquareField();
    auto atlas = Texture2D(64, 64, TEX_FORMAT_R8_UNORM, field.data(), 1);
    // The box is 64 pixels wide for a 64-texel atlas. At this scale one texel of distance is one
    // pixel, which lets SquareDistance be used as it is.
    const Glyph g{96.0f / N, 96.0f / N, 64.0f / N, 64.0f / N, Word(20, 200, 60, 255)};
    const Rgba bg{ToLinear(0.9), ToLinear(0.9), ToLinear(0.9), 1.0};

    Target t = TargetFor(Psc::GetPSO(PipelineType::UiTextScreen), N, N);
    BindTarget(t, bg);
    DrawGlyph(PipelineType::UiTextScreen, t, Srv(atlas), Srv(white_), g);
    const std::vector<Rgba> px = ReadPixels(t);
    const Rgba text = WordToLinear(g.colour);
    // The check does not model the exact edge ramp. It asks that pixels 1.5 or more inside have
    // the text colour, that pixels 1.5 or more outside have the background, and that mixed values
    // appear only in the band between. Green alone is compared, where ink at 200 and background at
    // about 230 are well apart.
    int intermediateOutsideBand = 0, wrongInside = 0, wrongOutside = 0, intermediate = 0;
    for (uint32_t y = 0; y < N; ++y)
        for (uint32_t x = 0; x < N; ++x) {
            const Rgba& p = px[y * N + x];
            const double d = SquareDistance(x, y);
            const double dg = std::fabs(ToDisplay(p.g) - ToDisplay(text.g)) * 255.0;
            const double db = std::fabs(ToDisplay(p.g) - ToDisplay(bg.g)) * 255.0;
            if (d <= -1.5 && dg > 1.01) ++wrongInside;
            if (d >= 1.5 && db > 1.01) ++wrongOutside;
            if (dg > 1.01 && db > 1.01) {
                ++intermediate;
                if (std::fabs(d) > 1.5) ++intermediateOutsideBand;
            }
        }
    EXPECT_EQ(wrongInside, 0);
    EXPECT_EQ(wrongOutside, 0);
    EXPECT_EQ(intermediateOutsideBand, 0);
    // Without this a hard-edged glyph would pass as well, since it has no wrong pixels inside or
    // outside the band.
    EXPECT_GT(intermediate, 0) << "the edge is antialiased";

    // The LCD passes over a grey target: keep multiplies it by 1 - alpha, add adds the
    // colour times alpha, clamped (pixels well inside the square, full coverage).
    const Rgba grey{0.5, 0.5, 0.5, 1.0};
    struct Lcd {
        PipelineType type;
        uint32_t colour;
    };
    const Lcd passes[] = {{PipelineType::UiTextScreenLcdKeep, Word(10, 20, 30, 128)},
                          {PipelineType::UiTextScreenLcdAdd, Word(255, 128, 0, 255)},
                          {PipelineType::UiTextScreenLcdAdd, Word(255, 255, 255, 64)}};
    for (const Lcd& l : passes) {
        // Each pass gets a freshly cleared target, so it is checked alone and not on top of the
        // pass before it.
        Target lt = TargetFor(Psc::GetPSO(l.type), N, N);
        BindTarget(lt, grey);
        DrawGlyph(l.type, lt, Srv(atlas), Srv(white_), Glyph{g.x, g.y, g.w, g.h, l.colour});
        const std::vector<Rgba> lp = ReadPixels(lt);
        const Rgba c = WordToLinear(l.colour);
        Rgba want;
        // A float target keeps sums above 1; a UNORM one clamps them.
        const double top = lt.format == TEX_FORMAT_RGBA16_FLOAT ? 1e9 : 1.0;
        if (l.type == PipelineType::UiTextScreenLcdKeep) {
            // The keep pass depends on the text's alpha and not on its colour. With alpha 128 /
            // 255 the grey 0.5 becomes 0.5 x 0.498 = 0.249, and the target's own alpha stays 1.
            want = {grey.r * (1 - c.a), grey.g * (1 - c.a), grey.b * (1 - c.a), 1.0};
        } else {
            // For the second pass red is 0.5 + 1.0 = 1.5 in a float target and 1.0 in a UNORM one.
            // ExpectColour clamps colour but not alpha, so the choice of top decides mainly what
            // the alpha sum of up to 2 is compared with.
            want = {std::min(grey.r + c.r * c.a, top), std::min(grey.g + c.g * c.a, top),
                    std::min(grey.b + c.b * c.a, top), std::min(1.0 + c.a, top)};
        }
        // The probes lie at least 8 pixels inside the square, well past the field's 4-texel ramp,
        // so coverage there is full.
        for (uint32_t y : {120u, 128u, 135u})
            for (uint32_t x : {120u, 128u, 135u})
                ExpectColour(lp[y * N + x], want, false, std::string(PipelineTypeName(l.type)) + " at " + std::to_string(x));
        ExpectColour(lp[10 * N + 10], grey, false, "outside the glyph");
    }
}

TEST_F(UiPipelinesTest, AGlyphUnderABoxClipContextKeepsOnlyWhatLiesInTheBox) {
    Psc::BuildFamilies(kFeatureScreenUi);
    constexpr uint32_t N = 256;
    const std::vector<uint8_t> field = SquareField();
    auto atlas = Texture2D(64, 64, TEX_FORMAT_R8_UNORM, field.data(), 1);
    const Rgba bg{ToLinear(0.9), ToLinear(0.9), ToLinear(0.9), 1.0};
    // The last value selects context 1, the box-clip record; with 0 the glyph would use the
    // identity and not be cut.
    const Glyph g{96.0f / N, 96.0f / N, 64.0f / N, 64.0f / N, Word(20, 200, 60, 255), 1};
    // The square covers pixels 112 .. 143; the box ends at pixel 128 on x and 136 on y.
    Target t = TargetFor(Psc::GetPSO(PipelineType::UiTextScreen), N, N);
    BindTarget(t, bg);
    DrawGlyph(PipelineType::UiTextScreen, t, Srv(atlas), Srv(white_), g, BoxClipContexts(0.0f, 0.0f, 0.5f, 136.0f / N));
    const std::vector<Rgba> px = ReadPixels(t);
    const Rgba text = WordToLinear(g.colour);
    // The probes keep at least a pixel and a half from the square's edges and from the box's, so
    // neither the glyph's own antialiasing nor the clip's edge is sampled. The second group lies
    // right of the box, in part also below it, and the last row is below it only, so each axis of
    // the clip is tested by itself.
    for (uint32_t y : {116u, 128u, 134u})
        for (uint32_t x : {116u, 122u, 126u})
            ExpectColour(px[y * N + x], text, false, "inside the box at " + std::to_string(x) + ", " + std::to_string(y));
    for (uint32_t y : {116u, 128u, 134u, 138u, 141u})
        for (uint32_t x : {130u, 136u, 140u})
            ExpectColour(px[y * N + x], bg, false, "right of the box at " + std::to_string(x) + ", " + std::to_string(y));
    for (uint32_t x : {116u, 122u, 126u}) ExpectColour(px[140 * N + x], bg, false, "below the box at " + std::to_string(x));
}

// The quad and glyph pixel stages fetch no paint-context record: the vertex stage hands
// them the clip as flat values (a fetch per pixel was most of the clip's cost on lavapipe).
TEST_F(UiPipelinesTest, UiPixelStagesTakeTheClipFromTheVertexStage) {
    struct Stage {
        const char* name;
        const char* file;
        ShaderMacroList macros;
        const char* contexts;
    };
    const auto names = [](std::initializer_list<const char*> list) {
        ShaderMacroList m;
        for (const char* n : list) m.Add(n, "1");
        return m;
    };
    // The list has the plain, display-layer, LCD, mask and world variants, because each is a
    // separate compile and a fetch could come back in one of them alone. A new variant of these
    // shaders needs a row here.
    const std::vector<Stage> stages = {
        {"UiScreen", "Ui.hlsl", UiScreenMacros(false, false), "uiPaintContexts"},
        {"UiScreenDisplayLayer", "Ui.hlsl", AppendDisplayLayerMacro(UiScreenMacros(false, false), true), "uiPaintContexts"},
        {"UiWorld", "Ui.hlsl", UiWorldMacros(false, false), "uiPaintContexts"},
        {"UiTextScreen", "UiText.hlsl", names({"UI_TEXT_SCREEN"}), "uiTextPaintContexts"},
        {"UiTextScreenLcd", "UiText.hlsl", names({"UI_TEXT_SCREEN", "UI_TEXT_LCD"}), "uiTextPaintContexts"},
        {"UiTextMask", "UiTextMask.hlsl", names({"UI_TEXT_SCREEN", "UI_TEXT_LCD"}), "uiTextPaintContexts"},
        {"UiTextWorld", "UiText.hlsl", names({"UI_TEXT_WORLD"}), "uiTextPaintContexts"},
    };
    // Works from the compiled shaders' reflected resource names, not from pixels, so no draw is
    // needed. The names are copied into strings because the originals belong to the shader.
    const auto resources = [](IShader* shader) {
        std::vector<std::string> out;
        for (Uint32 i = 0; i < shader->GetResourceCount(); ++i) {
            ShaderResourceDesc d;
            shader->GetResourceDesc(i, d);
            out.push_back(d.Name);
        }
        return out;
    };
    const auto has = [](const std::vector<std::string>& list, const char* name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    for (const Stage& st : stages) {
        PipelineRefs refs = ShaderLoader::LoadVertexPixel(st.name, std::string("CoreShaders/HLSL/") + st.file, st.macros, false);
        ASSERT_TRUE(refs.vs && refs.ps) << st.name;
        const std::vector<std::string> vs = resources(refs.vs), ps = resources(refs.ps);
        // Released only after both name lists have been filled, since reflection needs the shaders
        // alive.
        refs.Release();
        EXPECT_TRUE(has(vs, st.contexts)) << st.name << ": the vertex stage places the element through its context";
        EXPECT_FALSE(has(ps, st.contexts)) << st.name << ": the pixel stage fetches the context record";
        EXPECT_TRUE(has(ps, "clipMask")) << st.name << ": the pixel stage still applies the clip";
    }
}

// The lean quad members read only what their batches bind: the untextured members' pixel
// stages bind no texture, the box-clip members' no clip mask, the plain members neither,
// beside the general member that binds both; each target's member is drawn into its own.
TEST_F(UiPipelinesTest, LeanQuadMembersBindOnlyTheSamplesTheyRead) {
    Psc::BuildFamilies(kFeatureScreenUi);
    // The family build makes the scene member; this call adds the one for the display layer, the
    // second general member in the loop below.
    Psc::CreateUiScreen(true);
    // Lists the names in sorted order, so that the comparison does not depend on the order in
    // which the compiler reports them.
    const auto pixelNames = [](IShaderResourceBinding* srb) {
        std::vector<std::string> out;
        for (Uint32 i = 0; i < srb->GetVariableCount(SHADER_TYPE_PIXEL); ++i) {
            ShaderResourceDesc d;
            srb->GetVariableByIndex(SHADER_TYPE_PIXEL, i)->GetResourceDesc(d);
            out.push_back(d.Name);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    using Names = std::vector<std::string>;
    for (PipelineType general : {PipelineType::UiScreen, PipelineType::UiScreenDisplayLayer}) {
        SCOPED_TRACE(PipelineTypeName(general));
        ASSERT_TRUE(Psc::GetSRB(general));
        EXPECT_EQ(pixelNames(Psc::GetSRB(general)), (Names{"clipMask", "texSampler"}));
        // Builds the lean members ahead of time. Otherwise LeanUiQuadMember would return nothing
        // until enough passes had asked, as the next test shows.
        Psc::BuildLeanUiQuads(general);
        const struct {
            uint8_t variant;
            Names pixel;
        } cases[] = {{Psc::kUiQuadUntextured, {"clipMask"}},
                     {Psc::kUiQuadBoxClip, {"texSampler"}},
                     {Psc::kUiQuadUntextured | Psc::kUiQuadBoxClip, {}}};
        for (const auto& c : cases) {
            SCOPED_TRACE(int(c.variant));
            const Psc::LeanUiQuad m = Psc::LeanUiQuadMember(general, c.variant);
            ASSERT_TRUE(m.pso && m.srb);
            EXPECT_EQ(pixelNames(m.srb), c.pixel);
            EXPECT_TRUE(m.srb->GetVariableByName(SHADER_TYPE_VERTEX, "uiPaintContexts"))
                << "the vertex stage still places the quad through its context";
            // A lean member replaces the general one in the middle of a pass, over the same
            // target, so the formats, sample count, blending and scissor must be equal.
            const GraphicsPipelineDesc& g = m.pso->GetGraphicsPipelineDesc();
            const GraphicsPipelineDesc& want = Psc::GetPSO(general)->GetGraphicsPipelineDesc();
            EXPECT_EQ(g.RTVFormats[0], want.RTVFormats[0]);
            EXPECT_EQ(g.DSVFormat, want.DSVFormat);
            EXPECT_EQ(g.SmplDesc.Count, want.SmplDesc.Count);
            EXPECT_EQ(g.BlendDesc.RenderTargets[0].BlendEnable, want.BlendDesc.RenderTargets[0].BlendEnable);
            EXPECT_EQ(g.RasterizerDesc.ScissorEnable, want.RasterizerDesc.ScissorEnable);
        }
        EXPECT_FALSE(Psc::LeanUiQuadMember(general, 0).pso) << "variant 0 is the general member";
    }
    // Two general members with three lean variants each. Releasing sets the count back to 0, so it
    // tells how many exist and not how many were ever made.
    EXPECT_EQ(Psc::LeanUiQuadBuilds(), 6u);
    EXPECT_FALSE(Psc::LeanUiQuadMember(PipelineType::UiWorld, Psc::kUiQuadUntextured).pso);
    Psc::ReleaseAll();
    EXPECT_EQ(Psc::LeanUiQuadBuilds(), 0u);
}

// A lean member is built by the pass that is the kLeanUiQuadPasses-th to ask for it over
// its target, alone; before that none is handed out, and a release forgets the asks.
TEST_F(UiPipelinesTest, LeanQuadMembersAreBuiltOnceEnoughPassesAskedForThem) {
    Psc::BuildFamilies(kFeatureScreenUi);
    const uint8_t plain = Psc::kUiQuadUntextured | Psc::kUiQuadBoxClip;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first" : "after a release");
        // Asks one time fewer than the threshold. The ask that reaches it builds the member and
        // gets it back in the same call, and later asks return it without another build.
        for (uint32_t i = 1; i < Psc::kLeanUiQuadPasses; ++i)
            ASSERT_FALSE(Psc::LeanUiQuadMember(PipelineType::UiScreen, plain).pso) << "pass " << i;
        EXPECT_EQ(Psc::LeanUiQuadBuilds(), 0u);
        EXPECT_TRUE(Psc::LeanUiQuadMember(PipelineType::UiScreen, plain).pso) << "the pass that builds it";
        EXPECT_EQ(Psc::LeanUiQuadBuilds(), 1u) << "that member alone";
        EXPECT_TRUE(Psc::LeanUiQuadMember(PipelineType::UiScreen, plain).pso);
        // The counters are kept per variant and per target: many asks for the plain scene member
        // bring neither the box-clip variant nor the display layer's plain member any nearer to
        // its build.
        EXPECT_FALSE(Psc::LeanUiQuadMember(PipelineType::UiScreen, Psc::kUiQuadBoxClip).pso);
        EXPECT_FALSE(Psc::LeanUiQuadMember(PipelineType::UiScreenDisplayLayer, plain).pso) << "each target counts its own";
        EXPECT_EQ(Psc::LeanUiQuadBuilds(), 1u);
        // The second round has to count from the start again. If the asks survived the release,
        // the first loop of that round would be handed a pipeline too early.
        Psc::ReleaseAll();
        EXPECT_EQ(Psc::LeanUiQuadBuilds(), 0u);
        Psc::BuildFamilies(kFeatureScreenUi);
    }
    EXPECT_EQ(LogLinesStartingWith("[INFO]   UiScreenPlain PSO built in ").size(), 2u);
}

TEST_F(UiPipelinesTest, GlyphMaskPassesCorrectTheirCoverageThroughTheGammaTable) {
    Psc::BuildFamilies(kFeatureScreenUi);
    ASSERT_TRUE(Psc::CreateUiTextMask());
    // The glyph takes the middle half of 32 pixels, 16 pixels for a 16-texel page, so each pixel
    // samples one texel. The page is uniform, so a small shift would not matter either.
    constexpr uint32_t N = 32;
    // A mask page of one coverage per subpixel: full, half, none.
    std::vector<uint8_t> page(16 * 16 * 4);
    for (size_t i = 0; i < 16 * 16; ++i) {
        page[i * 4 + 0] = 255;
        page[i * 4 + 1] = 128;
        page[i * 4 + 2] = 0;
        page[i * 4 + 3] = 255;
    }
    auto mask = Texture2D(16, 16, TEX_FORMAT_RGBA8_UNORM, page.data(), 4);
    uint8_t table[2048];
    BuildLcdGammaTable(table);
    const Rgba grey{0.5, 0.5, 0.5, 1.0};
    // A light colour picks the table's last row, where half coverage reads 188, not 128.
    const uint32_t colour = Word(250, 250, 240, 100);
    const double display[3] = {250 / 255.0, 250 / 255.0, 240 / 255.0};
    // The text colour's brightness picks the table row. Here the weighted sum is about 0.978,
    // times 7 plus 0.5 is 7.34, and truncation gives 7.
    const uint32_t level =
        uint32_t(std::clamp(0.2126 * display[0] + 0.7152 * display[1] + 0.0722 * display[2], 0.0, 1.0) * 7.0 + 0.5);
    ASSERT_EQ(level, 7u);
    const double alpha = 100 / 255.0;
    const uint8_t coverage[3] = {255, 128, 0};
    double corrected[3];
    // Coverage goes through the table first and is then multiplied by the text's alpha. For green,
    // coverage 128 reads 188, so the result is 188 / 255 x 100 / 255 = 0.289, and the keep pass
    // leaves 0.5 x 0.711 = 0.355. Blue has no coverage.
    for (int c = 0; c < 3; ++c) corrected[c] = table[level * 256 + coverage[c]] / 255.0 * alpha;
    for (PipelineType type : {PipelineType::UiTextMaskKeep, PipelineType::UiTextMaskAdd}) {
        SCOPED_TRACE(PipelineTypeName(type));
        Target t = TargetFor(Psc::GetPSO(type), N, N);
        BindTarget(t, grey);
        DrawGlyph(type, t, Srv(mask), Srv(white_), Glyph{0.25f, 0.25f, 0.5f, 0.5f, colour});
        const std::vector<Rgba> px = ReadPixels(t);
        const bool keep = type == PipelineType::UiTextMaskKeep;
        double want[3];
        for (int c = 0; c < 3; ++c)
            want[c] = keep ? grey.r * (1.0 - corrected[c]) : grey.r + ToLinear(display[c]) * corrected[c];
        const double top = t.format == TEX_FORMAT_RGBA16_FLOAT ? 1e9 : 1.0;
        // A target has one alpha for three coverages, so the add pass contributes their average.
        // The keep pass leaves the alpha at 1.
        const double wantAlpha = keep ? 1.0 : std::min(1.0 + (corrected[0] + corrected[1] + corrected[2]) / 3.0, top);
        ExpectColour(px[16 * N + 16], Rgba{want[0], want[1], want[2], wantAlpha}, false, "inside");
        ExpectColour(px[2 * N + 2], grey, false, "outside");
    }
}

// ---- world UI ----

TEST_F(UiPipelinesTest, WorldQuadsAndLabelsLandOnTheirCanvasAndTestDepth) {
    Psc::BuildFamilies(kFeatureWorldUi);
    IPipelineState* quads = Psc::GetPSO(PipelineType::UiWorld);
    IPipelineState* labels = Psc::GetPSO(PipelineType::UiTextWorld);
    ASSERT_TRUE(quads && labels);
    constexpr uint32_t N = 64;
    // A 64 x 64 pixel canvas spanning clip space at engine depth 0 (device depth 0.5)
    // under a camera whose V x P is the identity.
    const float canvas[12] = {-1.0f, 1.0f, 0.0f, 64.0f, 2.0f / 64, 0, 0, 64.0f, 0, -2.0f / 64, 0, 0};
    const std::vector<float> contexts = PaintContexts({});
    const std::vector<uint8_t> field = SquareField();
    auto atlas = Texture2D(64, 64, TEX_FORMAT_R8_UNORM, field.data(), 1);
    const uint32_t red = Word(230, 30, 30, 255), green = Word(20, 200, 60, 255);
    const auto quad = PackQuad(Quad{0.25f, 0.25f, 0.5f, 0.25f, red});
    const auto glyph = PackGlyph(Glyph{0.0f, 0.5f, 0.5f, 0.5f, green});
    // Quads and labels have separate instance and canvas buffers, while the paint contexts of kind
    // 2 are shared by both. The uploads are made once, before the loop, as the data does not
    // change between depths.
    ASSERT_TRUE(Psc::UploadWorldInstances(quad.data(), 40));
    ASSERT_TRUE(Psc::UploadWorldCanvases(canvas, 48));
    ASSERT_TRUE(Psc::UploadTextWorldInstances(glyph.data(), 40));
    ASSERT_TRUE(Psc::UploadTextWorldCanvases(canvas, 48));
    ASSERT_TRUE(Psc::UploadPaintContexts(2, contexts.data(), uint32_t(contexts.size() * 4)));
    const Rgba bg{0.1, 0.1, 0.1, 1.0};
    // The canvas is at device depth 0.5. Clear depths of 1.0 and 0.6 lie behind it and let it
    // show; 0.4 lies in front and hides it. The test never writes depth, so the label is judged
    // against the cleared value and not against the quad.
    for (float depth : {1.0f, 0.6f, 0.4f}) {
        SCOPED_TRACE(depth);
        Target t = TargetFor(quads, N, N);
        BindTarget(t, bg, depth);
        // P, V and the translation-free copy move everything off the target: only V x P
        // (the third matrix) may project world canvases.
        float matrices[64] = {};
        // Step 5 walks the diagonal of a 4 x 4 matrix, which makes four identities. Element 12 is
        // the translation along x; a shift of 5 is far outside the clip range of -1 .. 1, so a
        // shader that took the wrong matrix would draw nothing visible.
        for (int m = 0; m < 4; ++m) {
            for (int i = 0; i < 4; ++i) matrices[m * 16 + i * 5] = 1.0f;
            if (m != 2) matrices[m * 16 + 12] = 5.0f;
        }
        Psc::WriteMatrices(matrices);
        IShaderResourceBinding* q = Psc::GetSRB(PipelineType::UiWorld);
        SetVar(q, SHADER_TYPE_VERTEX, "uiInstances", Psc::WorldInstanceBuffer());
        SetVar(q, SHADER_TYPE_VERTEX, "uiCanvases", Psc::WorldCanvasBuffer());
        SetVar(q, SHADER_TYPE_VERTEX, "uiPaintContexts", Psc::PaintContextBuffer(2));
        SetVar(q, SHADER_TYPE_PIXEL, "texSampler", Srv(white_));
        SetVar(q, SHADER_TYPE_PIXEL, "clipMask", Srv(white_));
        // No vertex stream is passed but the count is 1, so DrawWith issues four vertices and the
        // shader finds its record in the structured buffer.
        DrawWith(quads, q, nullptr, 1);
        IShaderResourceBinding* l = Psc::GetSRB(PipelineType::UiTextWorld);
        SetVar(l, SHADER_TYPE_VERTEX, "uiTextInstances", Psc::TextWorldInstanceBuffer());
        SetVar(l, SHADER_TYPE_VERTEX, "uiTextCanvases", Psc::TextWorldCanvasBuffer());
        SetVar(l, SHADER_TYPE_VERTEX, "uiTextPaintContexts", Psc::PaintContextBuffer(2));
        SetVar(l, SHADER_TYPE_PIXEL, "atlasSampler", Srv(atlas));
        SetVar(l, SHADER_TYPE_PIXEL, "clipMask", Srv(white_));
        DrawWith(labels, l, nullptr, 1);
        const std::vector<Rgba> px = ReadPixels(t);
        // Scene depth in front of the canvas hides both.
        const bool shown = depth > 0.5f;
        // The quad covers pixels 16 .. 48 by 16 .. 32. The second probe is one pixel inside its
        // left edge and the third four rows above it, so a small misplacement shows, not just a
        // missing quad.
        ExpectColour(px[20 * N + 32], shown ? WordToLinear(red) : bg, false, "quad");
        ExpectColour(px[24 * N + 17], shown ? WordToLinear(red) : bg, false, "quad corner");
        ExpectColour(px[12 * N + 32], bg, false, "above the quad");
        // The glyph box is the canvas's lower-left quarter; its square the middle half of it.
        ExpectColour(px[48 * N + 16], shown ? WordToLinear(green) : bg, false, "label");
        ExpectColour(px[34 * N + 2], bg, false, "label box outside its square");
    }
}

// ---- the display layer ----

TEST_F(UiPipelinesTest, DisplayLayerHoldsDisplayValuesAndTheCompositeDecodesThem) {
    // The family build leaves the display-layer members unbuilt, so the two needed here are made
    // by direct calls.
    Psc::BuildFamilies(kFeatureScreenUi);
    Psc::CreateUiScreen(true);
    Psc::CreateUiDisplayLayerComposite();
    IPipelineState* layerPso = Psc::GetPSO(PipelineType::UiScreenDisplayLayer);
    IPipelineState* composite = Psc::GetPSO(PipelineType::UiDisplayLayerComposite);
    ASSERT_TRUE(layerPso && composite);
    // The layer is plain UNORM: the hardware neither decodes nor encodes, so the stored bytes and
    // the blending are in display values. The composite is where they become linear light.
    EXPECT_EQ(layerPso->GetGraphicsPipelineDesc().RTVFormats[0], TEX_FORMAT_RGBA8_UNORM);
    EXPECT_EQ(layerPso->GetGraphicsPipelineDesc().DSVFormat, TEX_FORMAT_UNKNOWN);
    const RenderTargetBlendDesc& cb = composite->GetGraphicsPipelineDesc().BlendDesc.RenderTargets[0];
    EXPECT_EQ(cb.SrcBlend, BLEND_FACTOR_ONE);
    EXPECT_EQ(cb.DestBlend, BLEND_FACTOR_INV_SRC_ALPHA);
    EXPECT_EQ(composite->GetGraphicsPipelineDesc().PrimitiveTopology, PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);

    constexpr uint32_t N = 64;
    // The count of 0 without a stream selects the full-screen triangle in DrawWith. The caller has
    // to bind the destination first, and the layer must no longer be bound as a target.
    auto runComposite = [&](ITextureView* layer, Target& t) {
        IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::UiDisplayLayerComposite);
        SetVar(srb, SHADER_TYPE_PIXEL, "uiDisplayLayer", layer);
        DrawWith(composite, srb, nullptr, 0);
    };

    // A premultiplied layer texel (0.5, 0, 0, 0.5) over white.
    {
        const uint8_t texel[4] = {128, 0, 0, 128};
        std::vector<uint8_t> layer(N * N * 4);
        for (size_t i = 0; i < N * N; ++i) std::memcpy(&layer[i * 4], texel, 4);
        auto tex = Texture2D(N, N, TEX_FORMAT_RGBA8_UNORM, layer.data(), 4);
        Target t = TargetFor(composite, N, N);
        BindTarget(t, Rgba{1, 1, 1, 1});
        runComposite(Srv(tex), t);
        const double a = 128 / 255.0;
        // The shader has to divide by alpha before decoding: 128 / 128 = 1.0 is full red, while
        // decoding the premultiplied 0.502 would give about 0.216. Back at alpha 0.502 over white,
        // red sums to 1.0 and green and blue keep 0.498.
        const Rgba want{ToLinear(1.0) * a + (1 - a), 1 - a, 1 - a, a + (1 - a)};
        const std::vector<Rgba> px = ReadPixels(t);
        ExpectColour(px[5 * N + 7], want, false, "composite");
        EXPECT_NEAR(px[5 * N + 7].r, 1.0, 0.005);
        EXPECT_NEAR(px[5 * N + 7].g, 0.5, 0.005);
    }

    // Quads into a cleared layer, composited over a background: each lands with its own
    // colour, and blending happened in display values.
    const uint32_t opaque = Word(200, 40, 90, 255), half = Word(30, 220, 140, 128);
    std::vector<uint8_t> records;
    // The first quad covers columns 0 .. 32 and the second 16 .. 48, which gives four zones:
    // opaque alone, overlap, half alone and empty. The probes at columns 8, 20, 40 and 60 take one
    // each.
    for (const Quad& q : {Quad{0.0f, 0.0f, 0.5f, 1.0f, opaque}, Quad{0.25f, 0.0f, 0.5f, 1.0f, half}}) {
        const auto b = PackQuad(q);
        records.insert(records.end(), b.begin(), b.end());
    }
    auto vb = VertexBuffer(records.data(), records.size());
    const std::vector<float> contexts = PaintContexts({});
    ASSERT_TRUE(Psc::UploadPaintContexts(0, contexts.data(), uint32_t(contexts.size() * 4)));
    Target layer = TargetFor(layerPso, N, N);
    // The layer starts at transparent black, so its untouched parts have alpha 0 and the composite
    // leaves the background there unchanged.
    BindTarget(layer, Rgba{0, 0, 0, 0});
    WriteScreenConstants(N, N, N, N);
    IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::UiScreenDisplayLayer);
    SetVar(srb, SHADER_TYPE_VERTEX, "uiPaintContexts", Psc::PaintContextBuffer(0));
    SetVar(srb, SHADER_TYPE_PIXEL, "texSampler", Srv(white_));
    SetVar(srb, SHADER_TYPE_PIXEL, "clipMask", Srv(white_));
    DrawWith(layerPso, srb, vb, 2);
    // The layer was the bound render target and is about to be sampled, and a texture cannot be
    // both at once.
    ImmediateContext()->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    const Rgba bgLinear{ToLinear(0.1), ToLinear(0.2), ToLinear(0.3), 1.0};
    Target t = TargetFor(composite, N, N);
    BindTarget(t, bgLinear);
    runComposite(Srv(layer.colour), t);
    const std::vector<Rgba> px = ReadPixels(t);
    auto display = [](uint32_t c) {
        return Rgba{(c & 255) / 255.0, ((c >> 8) & 255) / 255.0, ((c >> 16) & 255) / 255.0, (c >> 24) / 255.0};
    };
    // Display-space straight-alpha blend into the layer, then the composite.
    auto throughLayer = [&](std::vector<Rgba> quads, const Rgba& bgl) {
        Rgba l{0, 0, 0, 0};
        for (const Rgba& q : quads) l = Over(q, l);
        if (l.a <= 0) return bgl;
        const Rgba un{ToLinear(std::min(l.r / l.a, 1.0)), ToLinear(std::min(l.g / l.a, 1.0)), ToLinear(std::min(l.b / l.a, 1.0)), l.a};
        return Rgba{un.r * l.a + bgl.r * (1 - l.a), un.g * l.a + bgl.g * (1 - l.a), un.b * l.a + bgl.b * (1 - l.a),
                    l.a + bgl.a * (1 - l.a)};
    };
    ExpectColour(px[10 * N + 8], WordToLinear(opaque) /* its own colour */, false, "opaque quad");
    ExpectColour(px[10 * N + 20], throughLayer({display(opaque), display(half)}, bgLinear), false, "overlap");
    ExpectColour(px[10 * N + 40], throughLayer({display(half)}, bgLinear), false, "half quad over the background");
    ExpectColour(px[10 * N + 60], bgLinear, false, "background");

    // Text into the layer: display values there, its own colour after the composite.
    Psc::CreateUiTextConstants();
    PipelineRefs refs = ShaderLoader::LoadVertexPixel("UiTextScreenDisplayLayer", "CoreShaders/HLSL/UiText.hlsl",
                                                      AppendDisplayLayerMacro(
                                                          [] {
                                                              ShaderMacroList m;
                                                              m.Add("UI_TEXT_SCREEN", "1");
                                                              return m;
                                                          }(),
                                                          true),
                                                      false);
    ASSERT_TRUE(refs.vs && refs.ps);
    // The layer's text member is made here straight from compiled stages and not through the
    // background build. The references are released afterwards; the check on the slot follows.
    Psc::CreateUiTextFamily(refs.vs, refs.ps, 0, true, false);
    refs.Release();
    ASSERT_NE(Psc::GetPSO(PipelineType::UiTextScreenDisplayLayer), nullptr);
    const std::vector<uint8_t> field = SquareField();
    auto atlas = Texture2D(64, 64, TEX_FORMAT_R8_UNORM, field.data(), 1);
    const uint32_t ink = Word(180, 60, 20, 255);
    Target textLayer = TargetFor(Psc::GetPSO(PipelineType::UiTextScreenDisplayLayer), N, N);
    BindTarget(textLayer, Rgba{0, 0, 0, 0});
    // The glyph box fills the 64-pixel target, so the square covers 16 .. 48. The centre is deep
    // inside it, and (4, 4) is far enough out to have no coverage.
    DrawGlyph(PipelineType::UiTextScreenDisplayLayer, textLayer, Srv(atlas), Srv(white_), Glyph{0, 0, 1, 1, ink});
    const std::vector<Rgba> stored = ReadPixels(textLayer);
    ExpectColour(stored[32 * N + 32], display(ink), true, "the layer holds display values");
    Target shown = TargetFor(composite, N, N);
    BindTarget(shown, bgLinear);
    runComposite(Srv(textLayer.colour), shown);
    const std::vector<Rgba> out = ReadPixels(shown);
    ExpectColour(out[32 * N + 32], WordToLinear(ink), false, "text inside its square");
    ExpectColour(out[4 * N + 4], bgLinear, false, "outside the square");
}

TEST_F(UiPipelinesTest, DisplayLayerBuildRunsOnceOnAWorkerAndSettles) {
    // The hook is a lambda without captures, so what it records has to be static. The values are
    // set again at the start, since statics would otherwise carry over when the test is repeated
    // in one process.
    static std::atomic<uint32_t> bits{0};
    static std::atomic<bool> offMain{false};
    static std::thread::id mainId;
    mainId = std::this_thread::get_id();
    bits = 0;
    offMain = false;
    // It may be called from a worker, which is the very thing being checked, so it only touches
    // atomics. The main thread's id is stored before the hook is installed.
    JobScheduler::SetRedrawRequestHook([](uint32_t b) {
        bits.fetch_or(b);
        if (std::this_thread::get_id() != mainId) offMain = true;
    });
    ResetBootTimeline();
    // Polling before any build was asked for reports false and leaves the state at 0. The states
    // seen in these tests are 0 for none, 1 for in flight, 2 for built and 3 for refused.
    EXPECT_FALSE(Psc::PollDisplayLayerBuild());
    EXPECT_EQ(Psc::DisplayLayerState(), 0);

    Psc::BuildFamilies(kFeatureScreenUi);
    ASSERT_TRUE(Psc::CreateUiTextMask());
    ASSERT_TRUE(Psc::StartDisplayLayerBuild());
    EXPECT_EQ(Psc::DisplayLayerState(), 1);
    EXPECT_TRUE(Psc::DisplayLayerBuildInFlight());
    EXPECT_FALSE(Psc::DisplayLayerUsable()) << "not while the build is in flight";
    EXPECT_NE(Psc::UiTextLcdGammaBuffer(), nullptr);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Three ways out: the poll settles the build, the state leaves 1 because the build was
    // refused, or a minute passes. The assertion after the loop tells success from the other two.
    while (!Psc::PollDisplayLayerBuild() && Psc::DisplayLayerState() == 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(Psc::DisplayLayerState(), 2);
    EXPECT_FALSE(Psc::StartDisplayLayerBuild()) << "one build";
    // Slot 54 is the bindless member, which stays empty on this device. In the mirror check below,
    // 46 and 47 are left out because they are the world members.
    for (int t = 53; t <= 60; ++t)
        EXPECT_EQ(Psc::GetPSO(PipelineType(t)) != nullptr, t != 54) << PipelineTypeName(PipelineType(t));
    // Nothing of the screen UI is drawn in a VR eye: no mirror is built for it.
    for (int t = 44; t <= 60; ++t)
        if (t != 46 && t != 47) {
            EXPECT_EQ(Psc::GetVRFlippedPSO(PipelineType(t)), nullptr) << PipelineTypeName(PipelineType(t));
        }
    EXPECT_TRUE(Psc::DisplayLayerUsable());
    EXPECT_TRUE(Psc::DisplayLayerTextReady());
    EXPECT_TRUE(bits.load() & 0x4);
    EXPECT_TRUE(offMain.load()) << "the build ran on a worker";
    const auto built = LogLinesStartingWith("[INFO]   Display layer pipelines built in ");
    // The time in the line varies, so only its beginning, its ending and the number of such lines
    // are checked.
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0].substr(built[0].size() - 4), " ms.");

    // After the first present the settled build writes the render state cache (a composite
    // source of its own makes sure there is something new to write).
    static int run = 0;
    // The run number and the process id make the source differ from any earlier run in this folder
    // or another. With an unchanged source the cache might already hold the pipeline and have
    // nothing to write.
    const std::string fresh = QvTest::ReadWhole(kRoot + "/CoreShaders/HLSL/UiDisplayLayer.hlsl") + "\n// run " +
                              std::to_string(++run) + " " + std::to_string(::getpid()) + "\n";
    UseShaderCopy("UiDisplayLayer.hlsl", &fresh);
    // The reset follows the change of root, so the next build compiles from the copy and starts
    // with the display layer at state 0.
    Psc::Detail::ResetForTesting();
    Psc::BuildFamilies(kFeatureScreenUi);
    // The baseline is taken after the screen family has been built, so that only a write made by
    // the display-layer build is counted. The first frame is marked as presented before that build
    // starts, because the write depends on it.
    const uint32_t persists = GetRenderStateCacheStats().persists;
    MarkFirstFramePresented();
    ASSERT_TRUE(Psc::StartDisplayLayerBuild());
    Psc::FinishDisplayLayerBuild();
    EXPECT_EQ(Psc::DisplayLayerState(), 2);
    EXPECT_EQ(GetRenderStateCacheStats().persists, persists + 1);
    // The presented mark is global to the process; clearing it keeps later tests from running as
    // if a frame had already been shown.
    ResetBootTimeline();
}

TEST_F(UiPipelinesTest, AskedForItAFamilyBuildStartsTheDisplayLayerOnceItsScreenUiStands) {
    struct Case {
        const char* name;
        bool asked;
        RenderFeatureMask families;
        bool started;
    };
    const Case cases[] = {{"not asked", false, kFeatureScreenUi | kFeatureSceneOutput, false},
                          {"asked, no screen UI in the build", true, kFeatureSceneOutput, false},
                          {"asked", true, kFeatureScreenUi | kFeatureSceneOutput, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Psc::Detail::ResetForTesting();
        ResetBootTimeline();
        // The wish has to be set after the reset and before the family build, as it is during that
        // build that the layer is started. It only takes effect when the build contains the screen
        // UI, which the second case shows.
        Psc::SetDisplayLayerStartWithScreenUi(c.asked);
        Psc::BuildFamilies(c.families);
        EXPECT_EQ(Psc::BuiltFamilies(), c.families);
        EXPECT_EQ(Psc::DisplayLayerState() != 0, c.started);
        // A negative time means that the layer was not started along with the screen UI, so the
        // sign can be used as a flag.
        EXPECT_EQ(Psc::DisplayLayerStartedWithScreenUiMs() >= 0.0, c.started);
        if (!c.started) continue;
        // The groups ran beside the post passes and still make the whole layer.
        EXPECT_NE(Psc::GetPSO(PipelineType::PostTonemapToBackbuffer), nullptr);
        EXPECT_FALSE(Psc::StartDisplayLayerBuild()) << "one build";
        Psc::FinishDisplayLayerBuild();
        EXPECT_EQ(Psc::DisplayLayerState(), 2);
        EXPECT_TRUE(Psc::DisplayLayerUsable());
        EXPECT_TRUE(Psc::DisplayLayerTextReady());
    }
    // The wish outlasts a single build, so it is switched off for the tests that expect to start
    // the layer themselves.
    Psc::SetDisplayLayerStartWithScreenUi(false);
    ResetBootTimeline();
}

TEST_F(UiPipelinesTest, AMissingCompositeShaderRefusesTheDisplayLayer) {
    // A null text removes the file. The rest of the screen UI does not need this shader, so its
    // family builds as usual and the display layer alone is refused.
    UseShaderCopy("UiDisplayLayer.hlsl", nullptr);
    Psc::BuildFamilies(kFeatureScreenUi);
    ASSERT_TRUE(Psc::StartDisplayLayerBuild());
    Psc::FinishDisplayLayerBuild();
    EXPECT_EQ(Psc::DisplayLayerState(), 3);
    EXPECT_TRUE(LogHas("[WARN] [PipelineStateCache] the display layer's pipelines were refused; the screen UI stays in "
                       "linear light."));
    EXPECT_EQ(Psc::GetPSO(PipelineType::UiDisplayLayerComposite), nullptr);
    // State 3 is final until a reset or rebuild. Retrying on each poll would compile the same
    // failing shader once a frame.
    EXPECT_FALSE(Psc::PollDisplayLayerBuild()) << "a refused build is not retried";
    EXPECT_EQ(Psc::DisplayLayerState(), 3);
}

TEST_F(UiPipelinesTest, RebuildDuringABuildWaitsForItAndTheNextPollBuildsAgain) {
    Psc::BuildFamilies(kFeatureScreenUi);
    ASSERT_TRUE(Psc::StartDisplayLayerBuild());
    ASSERT_TRUE(Psc::DisplayLayerBuildInFlight());
    // The rebuild has to wait for the running jobs before it replaces slots that they may be
    // writing. It leaves the state at 0 and the screen members already rebuilt.
    Psc::RebuildAll();
    EXPECT_EQ(Psc::DisplayLayerState(), 0);
    ASSERT_NE(Psc::GetPSO(PipelineType::UiScreen), nullptr);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The test does not call StartDisplayLayerBuild a second time: after a rebuild, polling from
    // state 0 starts the new build itself. A poll before any first start did nothing, so the
    // earlier build is what makes the difference.
    while (!Psc::PollDisplayLayerBuild() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(Psc::DisplayLayerState(), 2);
    for (int t : {53, 55, 56, 57, 58, 59, 60}) EXPECT_NE(Psc::GetPSO(PipelineType(t)), nullptr) << t;
}

// The build also makes the glyph-mask pair the display layer needs beside it, so that a
// first frame with masks compiles nothing; it is usable once the build has settled.
TEST_F(UiPipelinesTest, TheDisplayLayerBuildMakesTheMaskPairItNeeds) {
    Psc::BuildFamilies(kFeatureScreenUi);
    // The pair must be absent beforehand, or finding it afterwards would not show that this build
    // made it.
    ASSERT_EQ(Psc::GetPSO(PipelineType::UiTextMaskKeep), nullptr);
    ASSERT_EQ(Psc::GetPSO(PipelineType::UiTextMaskAdd), nullptr);
    ASSERT_TRUE(Psc::StartDisplayLayerBuild());
    EXPECT_FALSE(Psc::DisplayLayerUsable());
    Psc::FinishDisplayLayerBuild();
    EXPECT_EQ(Psc::DisplayLayerState(), 2);
    EXPECT_NE(Psc::GetPSO(PipelineType::UiTextMaskKeep), nullptr);
    EXPECT_NE(Psc::GetPSO(PipelineType::UiTextMaskAdd), nullptr);
    EXPECT_TRUE(Psc::DisplayLayerUsable());
}

// The build's jobs run side by side, so no two groups may build one slot: each group alone
// builds its own slots, and the groups together build what the whole build does.
TEST_F(UiPipelinesTest, TheDisplayLayerGroupsBuildDisjointSlotsThatMakeTheWholeBuild) {
    struct Case {
        uint32_t group;
        std::vector<int32_t> slots;  // of 51 to 60
    };
    // Each row names the slots that one group fills. A pipeline added to a group has to be entered
    // here and must not appear in any other row, since two jobs writing one slot at the same time
    // would be a race.
    const Case cases[] = {{0, {51, 52}}, {1, {53, 60}}, {2, {55}}, {3, {58, 59}}, {4, {56, 57}}};
    std::vector<int32_t> seen;
    for (const Case& c : cases) {
        // Starts each group from slots that hold the screen family alone, so whatever is found in
        // 51 .. 60 afterwards comes from this group. The group is run directly on this thread.
        Psc::Detail::ResetForTesting();
        Psc::BuildFamilies(kFeatureScreenUi);
        Psc::BuildDisplayLayerGroup(c.group);
        std::vector<int32_t> built;
        for (int32_t t = 51; t <= 60; ++t)
            if (Psc::GetPSO(PipelineType(t)) != nullptr) built.push_back(t);
        EXPECT_EQ(built, c.slots) << "group " << c.group;
        for (int32_t t : built) {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), t), 0) << "slot " << t << " in two groups";
            seen.push_back(t);
        }
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int32_t>{51, 52, 53, 55, 56, 57, 58, 59, 60}));  // 54 needs bindless
    Psc::Detail::ResetForTesting();
    Psc::BuildFamilies(kFeatureScreenUi);
    ASSERT_TRUE(Psc::StartDisplayLayerBuild());
    // While the build is in flight there is one job for each group. Finishing waits for them and
    // brings the count back to 0.
    EXPECT_EQ(Psc::DisplayLayerBuildJobs(), Psc::kDisplayLayerGroups);
    Psc::FinishDisplayLayerBuild();
    EXPECT_EQ(Psc::DisplayLayerBuildJobs(), 0u);
    EXPECT_EQ(Psc::DisplayLayerState(), 2);
    for (int32_t t = 51; t <= 60; ++t)
        EXPECT_EQ(Psc::GetPSO(PipelineType(t)) != nullptr, t != 54) << PipelineTypeName(PipelineType(t));
}

// ---- 2D ----

TEST_F(UiPipelinesTest, TwoDimensionalProfileBuildsExactlyTheSpriteAndVectorSet) {
    Psc::CreatePostPassthrough();  // a 3D-side slot left filled
    ASSERT_NE(Psc::GetPSO(PipelineType::PostPassthrough), nullptr);
    SetRenderProfile(1);
    // The mask asks for all families, but under this profile only the sprite and vector bits,
    // 0x0C, are built.
    Psc::Initialize(1, 0x7F);
    EXPECT_EQ(Psc::BuiltFamilies(), 0x0Cu);
    // Slot 77 is in the list because PostPassthrough was filled on purpose above. The profile
    // reports such a slot with an error and does not clear it; the other six belong to the 2D set.
    const std::vector<int32_t> want = {25, 27, 28, 29, 77, 86, 87};
    for (int32_t t = 0; t < kPipelineTypeCount; ++t)
        EXPECT_EQ(Psc::GetPSO(PipelineType(t)) != nullptr, std::find(want.begin(), want.end(), t) != want.end())
            << PipelineTypeName(PipelineType(t));
    EXPECT_TRUE(LogHas("[ERROR] [PipelineStateCache] pipeline slot 77 was built under the TwoDimensional render profile, "
                       "which owns only Sprite2D and the Vec2D family -- a 3D family has been re-added to the 2D boot "
                       "path (#1310)."));
    // Asking again for everything changes nothing: the generation stays the same, so code that
    // caches pipelines by generation need not fetch them anew, and the screen UI is still absent.
    const uint32_t generation = Psc::Generation();
    Psc::BuildFamilies(0x7F);
    EXPECT_EQ(Psc::Generation(), generation);
    EXPECT_EQ(Psc::BuiltFamilies(), 0x0Cu);
    EXPECT_EQ(Psc::GetPSO(PipelineType::UiScreen), nullptr);
    const struct {
        PipelineType type;
        PRIMITIVE_TOPOLOGY topology;
    } topologies[] = {{PipelineType::Vec2DFill, PRIMITIVE_TOPOLOGY_TRIANGLE_LIST},
                      {PipelineType::Vec2DVisibleFill, PRIMITIVE_TOPOLOGY_TRIANGLE_LIST},
                      {PipelineType::Vec2DStroke, PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP},
                      {PipelineType::Vec2DImage, PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP},
                      {PipelineType::Vec2DImageArray, PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP},
                      {PipelineType::Sprite2D, PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP}};
    for (const auto& c : topologies) {
        const GraphicsPipelineDesc& g = Psc::GetPSO(c.type)->GetGraphicsPipelineDesc();
        EXPECT_EQ(g.PrimitiveTopology, c.topology) << PipelineTypeName(c.type);
        EXPECT_FALSE(g.RasterizerDesc.ScissorEnable) << PipelineTypeName(c.type);
        EXPECT_EQ(g.RTVFormats[0], PlannedColorFormat()) << PipelineTypeName(c.type);
    }
}

// A 2D boot with the dump on: the six 2D types are created and every other type is
// absent with the profile's reason, in the file the finishing step writes.
TEST_F(UiPipelinesTest, UnderTheTwoDimensionalProfileTheDumpGivesEveryOtherTypeTheProfileReason) {
    // Made before the build, as the dump has to be on while pipelines are created and refused.
    QvGfxTest::ScopedPsoDump dump;
    SetRenderProfile(1);
    Psc::InitializeAndFinish(1, 0x7F);
    const std::string file = QvTest::ReadWhole(dump.path);
    ASSERT_FALSE(file.empty());
    const std::string r18 =
        "  status: ABSENT\n  reason: not built under HostOptions::renderProfile == TwoDimensional: a 2D host draws "
        "sprites and vectors only, so the lit, sky, shadow and IBL families are never created (#1310)\n";
    const std::vector<int32_t> twoD = {25, 27, 28, 29, 86, 87};
    for (int32_t t = 0; t < kPipelineTypeCount; ++t) {
        const std::string head = "=== [" + std::to_string(t) + "] " + PipelineTypeName(PipelineType(t)) + "\n";
        if (std::find(twoD.begin(), twoD.end(), t) != twoD.end())
            EXPECT_EQ(DumpRecord(file, t).rfind(head + "  status: CREATED\n  psoName: ", 0), 0u) << head;
        else
            EXPECT_EQ(DumpRecord(file, t), head + r18);
    }
    // The 6 created and 82 absent types add up to 88. Adding a pipeline type changes both the
    // total and the absent count here.
    EXPECT_NE(file.find("\n\n# summary: created=6 absentOrFailed=82 duplicateCreates=0 of 88 pipeline types\n"),
              std::string::npos);
}

TEST_F(UiPipelinesTest, BrokenStrokeShaderLeavesOnlyItsSlotEmptyAndSpriteBindlessIsSkipped) {
    // The file exists but does not compile, unlike the removed file in the display-layer test. The
    // stroke slot stays empty while the other vector members, which have their own shader files,
    // are built.
    std::string broken = "this is not HLSL";
    UseShaderCopy("Vec2DStroke.hlsl", &broken);
    Psc::BuildFamilies(kFeatureSprite2D | kFeatureVector2D);
    EXPECT_EQ(Psc::GetPSO(PipelineType::Vec2DStroke), nullptr);
    for (PipelineType t : {PipelineType::Vec2DVisibleFill, PipelineType::Vec2DFill, PipelineType::Vec2DImage,
                           PipelineType::Vec2DImageArray, PipelineType::Sprite2D})
        EXPECT_NE(Psc::GetPSO(t), nullptr) << PipelineTypeName(t);
    EXPECT_TRUE(LogHas("[INFO]   Sprite2DBindless PSO skipped: device lacks runtime descriptor arrays -- the sprite pass "
                       "keeps the per-texture path (#355)."));
    EXPECT_EQ(Psc::GetPSO(PipelineType::Sprite2DBindless), nullptr);
    EXPECT_EQ(Psc::SpriteAtlasCapacity(), 0u);
    const uint8_t slot[16] = {};
    // Without the bindless sprite member there is no atlas table and the capacity is 0, so even a
    // valid 16-byte slot is refused.
    EXPECT_FALSE(Psc::UploadSpriteAtlasTable(slot, 16));
}

TEST_F(UiPipelinesTest, SpriteAndImageTexelsLandWhereTheConventionsPutThem) {
    Psc::BuildFamilies(kFeatureSprite2D | kFeatureVector2D);
    IPipelineState* sprite = Psc::GetPSO(PipelineType::Sprite2D);
    IPipelineState* image = Psc::GetPSO(PipelineType::Vec2DImage);
    ASSERT_TRUE(sprite && image);
    const DistinctImage pictured = MakeDistinctImage(4);
    ITexture* tex = pictured.texture;
    auto texel = [&](uint32_t tx, uint32_t ty) { return pictured.Texel(tx, ty); };
    const Rgba bg{0.05, 0.05, 0.05, 1.0};
    constexpr uint32_t N = 16;

    // Sprites: a 16 x 16 target over a camera of half size 8 at the origin; the whole
    // texture at (0, 0) 4 x 4 units, and frame 3 of a 2 x 2 sheet.
    struct SpriteCase {
        const char* name;
        float atlas[4];
        uint16_t frame;
        uint32_t cells;  // texels per cell side
    };
    // The atlas values are the size of one cell in texture coordinates and the number of columns.
    // Frame 3 with two columns is column 3 % 2 = 1 and row 3 / 2 = 1, the lower-right cell, which
    // starts at texel (2, 2).
    const SpriteCase sprites[] = {{"whole texture", {1.0f, 1.0f, 1.0f, 0.0f}, 0, 4},
                                  {"frame 3 of a 2 x 2 sheet", {0.5f, 0.5f, 2.0f, 0.0f}, 3, 2}};
    for (const SpriteCase& c : sprites) {
        SCOPED_TRACE(c.name);
        // The camera's first two values scale world units to clip space: 8 units reach the edge.
        // Over 16 pixels that makes one unit one pixel, with the origin at pixel 8.
        const float camera[4] = {1.0f / 8, 1.0f / 8, 0.0f, 0.0f};
        WriteCamera2D(camera);
        Psc::WriteSpriteAtlas(c.atlas);
        uint8_t rec[24] = {};
        const float pos[2] = {0.0f, 0.0f};
        // The size is fixed point with 8 fraction bits, so 4 units are 1024. The 24-byte record
        // holds the position at 0, the size at 8, the rotation and frame at 12 and the tint at 16;
        // the last four bytes stay zero.
        const int16_t scale[2] = {int16_t(c.cells * 256), int16_t(c.cells * 256)};
        const uint16_t rotFrame[2] = {0, c.frame};
        const uint32_t tint = 0xFFFFFFFFu;
        std::memcpy(rec, pos, 8);
        std::memcpy(rec + 8, scale, 4);
        std::memcpy(rec + 12, rotFrame, 4);
        std::memcpy(rec + 16, &tint, 4);
        auto vb = VertexBuffer(rec, sizeof rec);
        Target t = TargetFor(sprite, N, N);
        BindTarget(t, bg);
        IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::Sprite2D);
        SetVar(srb, SHADER_TYPE_PIXEL, "texSampler", Srv(tex));
        DrawWith(sprite, srb, vb, 1);
        const std::vector<Rgba> px = ReadPixels(t);
        // A 4-unit sprite about pixel 8 starts at 8 - 2 = 6, a 2-unit one at 7. At one texel a
        // pixel the expected colour can be looked up directly, without filtering.
        const uint32_t first = 8 - c.cells / 2, base = c.frame == 3 ? 2 : 0;
        for (uint32_t y = 0; y < N; ++y)
            for (uint32_t x = 0; x < N; ++x) {
                const bool in = x >= first && x < first + c.cells && y >= first && y < first + c.cells;
                ExpectColour(px[y * N + x], in ? texel(base + x - first, base + y - first) : bg, false,
                             "(" + std::to_string(x) + ", " + std::to_string(y) + ")");
            }
    }

    // A Vec2DImage quad of 4 x 4 pixels centred at (8, 8) shows its image.
    const float draw[4] = {float(N), float(N), 1.0f, 0.0f};
    Psc::WriteVec2DDraw(draw);
    // The first two values are the centre and the last eight the corner offsets as (x, y) pairs in
    // strip order: top left, top right, bottom left, bottom right. Offsets of 2 about pixel 8
    // cover 6 .. 10.
    const float imageDraw[12] = {8, 8, 1, 0, -2, -2, 2, -2, -2, 2, 2, 2};
    Psc::WriteVec2DImageDraw(imageDraw);
    Target t = TargetFor(image, N, N);
    BindTarget(t, bg);
    IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::Vec2DImage);
    SetVar(srb, SHADER_TYPE_PIXEL, "imageTex", Srv(tex));
    DrawWith(image, srb, nullptr, 1);
    const std::vector<Rgba> px = ReadPixels(t);
    for (uint32_t y = 0; y < N; ++y)
        for (uint32_t x = 0; x < N; ++x) {
            const bool in = x >= 6 && x < 10 && y >= 6 && y < 10;
            ExpectColour(px[y * N + x], in ? texel(x - 6, y - 6) : bg, false,
                         "image (" + std::to_string(x) + ", " + std::to_string(y) + ")");
        }
}

// 32-bit words as a structured shader-resource buffer.
RefCntAutoPtr<IBuffer> WordBuffer(const std::vector<uint32_t>& words) {
    // Structured with a stride of 4, so the shader can index it word by word. The list must not be
    // empty, because a buffer of size 0 cannot be made.
    BufferDesc d;
    d.Name = "test words";
    d.Size = words.size() * 4;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.Usage = USAGE_IMMUTABLE;
    d.Mode = BUFFER_MODE_STRUCTURED;
    d.ElementByteStride = 4;
    BufferData bd{words.data(), words.size() * 4};
    RefCntAutoPtr<IBuffer> b;
    RenderDevice()->CreateBuffer(d, &bd, &b);
    return b;
}
// Each coordinate goes through uint16_t first. A negative x widened directly would fill the upper
// half with ones and spoil y: (-1, 2) has to pack to 0x0002FFFF.
uint32_t PackPoint(int16_t x, int16_t y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }

TEST_F(UiPipelinesTest, VectorFillsStrokesAndImageArraysFromHandMadeBuffers) {
    Psc::BuildFamilies(kFeatureVector2D);
    constexpr uint32_t N = 64;
    const Rgba bg{0.05, 0.05, 0.05, 1.0};
    const uint32_t fill = Word(30, 160, 240, 255), stroke = Word(250, 200, 20, 255), soft = Word(240, 20, 60, 255);
    struct Probe {
        uint32_t x, y;
        bool inside;
    };
    // Compares a few chosen pixels instead of the whole picture, so antialiased edges need no
    // model. It reads the target back, which unbinds it, so it comes last for each target.
    auto check = [&](Target& t, const Rgba& colour, std::initializer_list<Probe> probes, const char* what) {
        const std::vector<Rgba> px = ReadPixels(t);
        for (const Probe& p : probes)
            ExpectColour(px[p.y * N + p.x], p.inside ? colour : bg, false,
                         std::string(what) + " (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")");
    };
    // The fourth value carries the packed stroke width and dash pattern; draws that do not stroke
    // pass 0.
    auto draw2D = [&](float strokeWord) {
        const float d[4] = {float(N), float(N), 1.0f, strokeWord};
        Psc::WriteVec2DDraw(d);
    };

    // Fill: a right triangle of three points at cell origin (8, 8); each point's style is 1.
    {
        IPipelineState* pso = Psc::GetPSO(PipelineType::Vec2DFill);
        ASSERT_NE(pso, nullptr);
        const int16_t points[6] = {0, 0, 32, 0, 0, 32};
        auto vb = VertexBuffer(points, sizeof points);
        // The origin is added to each point, so the corners in pixels are (8, 8), (40, 8) and (8,
        // 40), and the long side lies on x + y = 48. Of the probes, (30, 10) is inside with a sum
        // of 40, and (36, 36) is outside with 72.
        const float origin[2] = {8, 8};
        uint8_t inst[16];
        std::memcpy(inst, origin, 8);
        const uint32_t firstPoint = 0, noSlot = 0xFFFFFFFFu;
        std::memcpy(inst + 8, &firstPoint, 4);
        std::memcpy(inst + 12, &noSlot, 4);
        auto ib = VertexBuffer(inst, sizeof inst);
        // The styles are 16 bits each, two to a word with the first point in the low half, so
        // these two words hold 1, 1, 1 and an unused 0. Colour 0 is opaque black, so reading the
        // wrong index would show at once.
        auto feat = WordBuffer({0x00010001u, 0x00000001u});
        auto colours = WordBuffer({0xFF000000u, fill});
        auto slots = WordBuffer({0});
        Target t = TargetFor(pso, N, N);
        BindTarget(t, bg);
        draw2D(0.0f);
        IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::Vec2DFill);
        SetVar(srb, SHADER_TYPE_VERTEX, "pool_feat", feat);
        SetVar(srb, SHADER_TYPE_VERTEX, "cell_feat_slot", slots);
        SetVar(srb, SHADER_TYPE_VERTEX, "fill_rgba", colours);
        ImmediateContext()->SetPipelineState(pso);
        ImmediateContext()->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        // This draw needs two streams, points and instances, and three vertices, so it cannot go
        // through DrawWith, which binds one stream and draws four.
        IBuffer* vbs[] = {vb, ib};
        const Uint64 offsets[] = {0, 0};
        ImmediateContext()->SetVertexBuffers(0, 2, vbs, offsets, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                             SET_VERTEX_BUFFERS_FLAG_RESET);
        DrawAttribs da;
        da.NumVertices = 3;
        ImmediateContext()->Draw(da);
        check(t, WordToLinear(fill), {{12, 12, true}, {30, 10, true}, {10, 30, true}, {36, 36, false}, {4, 4, false}},
              "fill");
    }

    // Stroke: one segment (8, 32) to (56, 32), 4 pixels wide; then dashed 8 on, 8 off.
    for (bool dashed : {false, true}) {
        IPipelineState* pso = Psc::GetPSO(PipelineType::Vec2DStroke);
        ASSERT_NE(pso, nullptr);
        auto pos = WordBuffer({PackPoint(8, 32), PackPoint(56, 32)});
        auto feat = WordBuffer({0});
        auto first = WordBuffer({0});
        auto dist = WordBuffer({0});
        auto widths = WordBuffer({0xFFFFu});
        auto colours = WordBuffer({stroke});
        auto slots = WordBuffer({0});
        Target t = TargetFor(pso, N, N);
        BindTarget(t, bg);
        // The low half is the width with 8 fraction bits, 4 x 256 = 1024, and the high half holds
        // the two dash lengths, 8 and 8. The word is passed as a float value, not as raw bits, so
        // it has to be exactly representable: 0x08080400 needs 18 significant bits and a float has
        // 24.
        const uint32_t word = 4 * 256 | (dashed ? 0x0808u << 16 : 0u);
        draw2D(float(word));
        const uint32_t cell[4] = {0, 0, 0, 0};
        Psc::WriteVec2DCell(cell);
        IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::Vec2DStroke);
        SetVar(srb, SHADER_TYPE_VERTEX, "pool_pos", pos);
        SetVar(srb, SHADER_TYPE_VERTEX, "pool_feat", feat);
        SetVar(srb, SHADER_TYPE_VERTEX, "seg_first", first);
        SetVar(srb, SHADER_TYPE_VERTEX, "seg_dist", dist);
        SetVar(srb, SHADER_TYPE_VERTEX, "cell_feat_slot", slots);
        SetVar(srb, SHADER_TYPE_VERTEX, "stroke_w", widths);
        SetVar(srb, SHADER_TYPE_PIXEL, "stroke_rgba", colours);
        // The solid stroke covers y from 30 to 34 and, as the probes at x = 7 and 57 show, reaches
        // a little past both ends. In the dashed one, x = 10 and 26 are 2.5 and 18.5 along and
        // painted; x = 18 and 34 are 10.5 and 26.5 along and fall in the gaps.
        DrawWith(pso, srb, nullptr, 1);
        // Along the segment a pixel centre x lies x + 0.5 - 8 from its start.
        if (!dashed)
            check(t, WordToLinear(stroke), {{32, 30, true}, {32, 33, true}, {32, 35, false}, {32, 28, false},
                                            {7, 32, true}, {4, 32, false}, {57, 32, true}, {60, 32, false}},
                  "stroke");
        else
            check(t, WordToLinear(stroke), {{10, 32, true}, {18, 32, false}, {26, 32, true}, {34, 32, false}},
                  "dashed stroke");
    }

    // Visible fill: the top-left half of the target in 16.16 clip space, half opaque.
    {
        IPipelineState* pso = Psc::GetPSO(PipelineType::Vec2DVisibleFill);
        ASSERT_NE(pso, nullptr);
        // In 16.16 fixed point 65536 is 1.0, so the corners are (-1, 1), (1, 1) and (-1, -1) in
        // clip space, and pixels with x + y below 64 are covered. An opacity of 32768 is 0.5.
        const int32_t xs[3] = {-65536, 65536, -65536}, ys[3] = {65536, 65536, -65536}, op[3] = {32768, 32768, 32768};
        const uint32_t styles[3] = {2, 2, 2};
        // Each attribute has a stream of its own, one value per vertex. The array owns the four
        // buffers until the draw is recorded.
        RefCntAutoPtr<IBuffer> streams[4] = {VertexBuffer(xs, 12), VertexBuffer(ys, 12), VertexBuffer(styles, 12),
                                             VertexBuffer(op, 12)};
        auto colours = WordBuffer({0, 0, soft});
        Target t = TargetFor(pso, N, N);
        BindTarget(t, bg);
        IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::Vec2DVisibleFill);
        SetVar(srb, SHADER_TYPE_VERTEX, "fillColors", colours);
        ImmediateContext()->SetPipelineState(pso);
        ImmediateContext()->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        IBuffer* vbs[] = {streams[0], streams[1], streams[2], streams[3]};
        const Uint64 offsets[] = {0, 0, 0, 0};
        ImmediateContext()->SetVertexBuffers(0, 4, vbs, offsets, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                             SET_VERTEX_BUFFERS_FLAG_RESET);
        DrawAttribs da;
        da.NumVertices = 3;
        ImmediateContext()->Draw(da);
        Rgba half = WordToLinear(soft);
        // The fill's own alpha is 1, so the opacity alone gives the 0.5 used for blending.
        half.a = 0.5;
        check(t, Over(half, bg), {{8, 8, true}, {40, 10, true}, {56, 56, false}, {50, 40, false}}, "visible fill");
    }

    // Image array: a 4 x 4 pixel quad at (30, 30) showing layer 1 of a two-layer array.
    {
        IPipelineState* pso = Psc::GetPSO(PipelineType::Vec2DImageArray);
        ASSERT_NE(pso, nullptr);
        const DistinctImage layer0 = MakeDistinctImage(4), layer1 = MakeDistinctImage(4);
        std::vector<uint8_t> second = layer1.texels;
        // Both layers come from the same generator and would be identical. Swapping red and blue
        // in the second makes a draw that picks the wrong layer visible.
        for (size_t i = 0; i < second.size(); i += 4) std::swap(second[i], second[i + 2]);
        TextureDesc d;
        d.Name = "test array";
        d.Type = RESOURCE_DIM_TEX_2D_ARRAY;
        d.Width = d.Height = 4;
        d.ArraySize = 2;
        d.Format = TEX_FORMAT_RGBA8_UNORM_SRGB;
        d.BindFlags = BIND_SHADER_RESOURCE;
        d.Usage = USAGE_IMMUTABLE;
        // One entry for each layer, in layer order. The row stride is 4 texels x 4 bytes = 16.
        TextureSubResData subs[2] = {{layer0.texels.data(), 16, 0}, {second.data(), 16, 0}};
        TextureData data{subs, 2};
        RefCntAutoPtr<ITexture> array;
        RenderDevice()->CreateTexture(d, &data, &array);
        ASSERT_TRUE(array);
        uint8_t inst[48];
        // The corner coordinates are whole pixels, first the four x values and then the four y
        // values, in strip order. The layer index sits in the last word of the 48-byte record, at
        // byte 44, after the two texture extents and the opacity.
        const int32_t xs[4] = {30, 34, 30, 34}, ys[4] = {30, 30, 34, 34};
        const float uvOpacity[3] = {1.0f, 1.0f, 1.0f};
        const uint32_t layer = 1;
        std::memcpy(inst, xs, 16);
        std::memcpy(inst + 16, ys, 16);
        std::memcpy(inst + 32, uvOpacity, 12);
        std::memcpy(inst + 44, &layer, 4);
        auto vb = VertexBuffer(inst, sizeof inst);
        Target t = TargetFor(pso, N, N);
        BindTarget(t, bg);
        draw2D(0.0f);
        IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::Vec2DImageArray);
        SetVar(srb, SHADER_TYPE_PIXEL, "imageTex", Srv(array));
        DrawWith(pso, srb, vb, 1);
        const std::vector<Rgba> px = ReadPixels(t);
        // Looks at the quad with a margin of 2 pixels around it, enough to notice a shift or a
        // wrong size.
        for (uint32_t y = 28; y < 36; ++y)
            for (uint32_t x = 28; x < 36; ++x) {
                const bool in = x >= 30 && x < 34 && y >= 30 && y < 34;
                Rgba want = bg;
                if (in) {
                    const uint8_t* p = &second[((y - 30) * 4 + (x - 30)) * 4];
                    want = {ToLinear(p[0] / 255.0), ToLinear(p[1] / 255.0), ToLinear(p[2] / 255.0), 1.0};
                }
                ExpectColour(px[y * N + x], want, false, "array (" + std::to_string(x) + ", " + std::to_string(y) + ")");
            }
    }
}

// ---- uploads ----

TEST_F(UiPipelinesTest, StructuredBuffersGrowByDoublingWithinTheirLimit) {
    RefCntAutoPtr<IBuffer> buffer;
    uint32_t capacity = 0;
    struct Step {
        uint32_t need;
        bool ok;
        uint32_t capacity;
    };
    // The capacity starts at 4096 bytes, doubles until the need fits, and stops at the limit. A
    // need of 4096 still fits, and 4097 gives 8192. A need of 0 and one past the limit are
    // refused, and a refusal changes neither the buffer nor the capacity.
    const Step steps[] = {{0, false, 0},
                          {1, true, 4096},
                          {4096, true, 4096},
                          {4097, true, 8192},
                          {kMaxStructuredBufferBytes, true, kMaxStructuredBufferBytes},
                          {kMaxStructuredBufferBytes + 1, false, kMaxStructuredBufferBytes}};
    for (const Step& s : steps) {
        IBuffer* before = buffer;
        EXPECT_EQ(Psc::EnsureStructuredBuffer(buffer, capacity, s.need, 16, "test stream"), s.ok) << s.need;
        EXPECT_EQ(capacity, s.capacity) << s.need;
        if (!s.ok) {
            EXPECT_EQ(buffer.RawPtr(), before) << "a refusal keeps the old buffer";
        } else {
            ASSERT_TRUE(buffer);
            EXPECT_EQ(buffer->GetDesc().Size, capacity);
            EXPECT_EQ(buffer->GetDesc().ElementByteStride, 16u);
            EXPECT_EQ(buffer->GetDesc().Mode, BUFFER_MODE_STRUCTURED);
        }
    }
    buffer.Release();

    // Paint contexts: made at 4096 bytes with the constant buffers; kind 3 is refused.
    Psc::ReleaseFrameUploadBuffers();
    Psc::CreateConstantBuffers();
    for (uint8_t k = 0; k < 3; ++k) EXPECT_EQ(Psc::PaintContextCapacity(k), 4096u);
    const std::vector<float> contexts = PaintContexts({{0.5f, 0.25f}});
    // The refusals: a kind past 2, a null pointer and a size of 0. Two contexts of 64 bytes make
    // the 128 bytes uploaded next.
    EXPECT_FALSE(Psc::UploadPaintContexts(3, contexts.data(), 128));
    EXPECT_EQ(Psc::PaintContextBuffer(3), nullptr);
    EXPECT_FALSE(Psc::UploadPaintContexts(0, nullptr, 128));
    EXPECT_FALSE(Psc::UploadPaintContexts(0, contexts.data(), 0));
    ASSERT_TRUE(Psc::UploadPaintContexts(2, contexts.data(), 128));
    std::vector<uint8_t> back = QvGpuTest::ReadBuffer(Psc::PaintContextBuffer(2), 0, 128);
    EXPECT_EQ(0, std::memcmp(back.data(), contexts.data(), 128));

    // World streams are made on their first upload at 256 elements.
    EXPECT_EQ(Psc::WorldInstanceBuffer(), nullptr);
    // Three records of 40 bytes. The instance buffer starts at 1024 bytes, which for 256 elements
    // is 4 bytes each, and the canvas buffer at 4096, which is 16 each; the elements are the words
    // and float4 values of the records, not whole records.
    std::vector<uint8_t> instances(40 * 3, 0x5A);
    ASSERT_TRUE(Psc::UploadWorldInstances(instances.data(), uint32_t(instances.size())));
    EXPECT_EQ(Psc::WorldInstanceBuffer()->GetDesc().Size, 1024u);
    EXPECT_EQ(QvGpuTest::ReadBuffer(Psc::WorldInstanceBuffer(), 0, instances.size()), instances);
    std::vector<uint8_t> canvases(48, 0x21);
    ASSERT_TRUE(Psc::UploadWorldCanvases(canvases.data(), 48));
    EXPECT_EQ(Psc::WorldCanvasBuffer()->GetDesc().Size, 4096u);
}

TEST_F(UiPipelinesTest, ConstantBlocksReadBackAsWritten) {
    // Nine sizes are given on purpose while the block has room for eight. The ninth must be left
    // out and must not run past the end of the 144 bytes.
    float sizes[9][2];
    for (int i = 0; i < 9; ++i) {
        sizes[i][0] = 100.0f + i;
        sizes[i][1] = 50.0f + i;
    }
    const UiScreenCBData d = MakeUiScreenCBData(1280, 800, sizes, 9);
    Psc::WriteUiScreenConstants(&d);
    const std::vector<uint8_t> b = QvGpuTest::ReadBuffer(Psc::ConstantBuffer("UiScreen CB"), 0, 144);
    ASSERT_EQ(b.size(), 144u);
    float f[36];
    std::memcpy(f, b.data(), 144);
    EXPECT_EQ(f[0], 1280.0f);
    EXPECT_EQ(f[1], 800.0f);
    EXPECT_EQ(f[2], 1.0f / 1280);
    EXPECT_EQ(f[3], 1.0f / 800);
    for (int i = 0; i < 8; ++i) {
        // The first 16 bytes are the screen size and its reciprocals. Each canvas then takes a
        // 16-byte slot with its size and two zeros, because array elements in a constant buffer
        // are aligned to 16 bytes.
        EXPECT_EQ(f[4 + i * 4], sizes[i][0]);
        EXPECT_EQ(f[5 + i * 4], sizes[i][1]);
        EXPECT_EQ(f[6 + i * 4], 0.0f);
        EXPECT_EQ(f[7 + i * 4], 0.0f);
    }
    const UiScreenCBData two = MakeUiScreenCBData(64, 32, sizes, 2);
    EXPECT_EQ(two.canvases[2][0], 0.0f) << "absent canvases are 0";

    uint8_t text[160];
    // The text block is the 144 bytes of the quad block followed by four floats. The value passed
    // in lands in the third of these, at byte 152.
    MakeUiTextScreenCBData(d, 0.75f, text);
    Psc::WriteUiTextScreenConstants(text);
    const std::vector<uint8_t> t = QvGpuTest::ReadBuffer(Psc::ConstantBuffer("UiTextScreen CB"), 0, 160);
    ASSERT_EQ(t.size(), 160u);
    EXPECT_EQ(0, std::memcmp(t.data(), b.data(), 144));
    float tail[4];
    std::memcpy(tail, t.data() + 144, 16);
    EXPECT_EQ(tail[0], 0.0f);
    EXPECT_EQ(tail[1], 1.0f);
    EXPECT_EQ(tail[2], 0.75f);
    EXPECT_EQ(tail[3], 0.0f);

    // The per-worker block: written through the given context; an index past the workers
    // or a null context writes nothing.
    Psc::CreatePerWorkerResources();
    const uint32_t workers = DeferredContextCount();
    ASSERT_GT(workers, 0u);
    ASSERT_NE(Psc::WorkerPerDrawBuffer(0), nullptr);
    uint8_t block[128], other[128];
    for (int i = 0; i < 128; ++i) {
        block[i] = uint8_t(i * 3 + 1);
        other[i] = uint8_t(255 - i);
    }
    // The valid write comes first. The two after it use another pattern and must be ignored: one
    // has an index equal to the worker count, the other has no context. If either went through to
    // this buffer, the read-back would show 255, 254 and so on.
    Psc::WriteWorkerPerDraw(workers - 1, ImmediateContext(), block);
    Psc::WriteWorkerPerDraw(workers, ImmediateContext(), other);
    Psc::WriteWorkerPerDraw(workers - 1, nullptr, other);
    EXPECT_EQ(QvGpuTest::ReadBuffer(Psc::WorkerPerDrawBuffer(workers - 1), 0, 128), std::vector<uint8_t>(block, block + 128));

    // Every worker at once, each through its own deferred context: a draw recorded after the
    // write shows the worker's block.
    const char* kShow = R"(
cbuffer PerDraw { float4 g_Colour; float4 g_Rest[7]; };
float4 VSMain(uint id : SV_VertexID) : SV_POSITION
{
    float2 uv = float2((id << 1) & 2, id & 2);
    return float4(uv * 2.0 - 1.0, 0.0, 1.0);
}
float4 PSMain() : SV_TARGET { return g_Colour; }
)";
    RefCntAutoPtr<IShader> stages[2];
    for (int k = 0; k < 2; ++k) {
        ShaderCreateInfo sc;
        sc.Desc.Name = k ? "per-draw ps" : "per-draw vs";
        sc.Desc.ShaderType = k ? SHADER_TYPE_PIXEL : SHADER_TYPE_VERTEX;
        sc.EntryPoint = k ? "PSMain" : "VSMain";
        sc.Source = kShow;
        sc.SourceLanguage = SHADER_SOURCE_LANGUAGE_HLSL;
        RenderDevice()->CreateShader(sc, &stages[k]);
        ASSERT_TRUE(stages[k]);
    }
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = "per-draw show";
    // The constant buffer is set through the resource binding, one per worker, which is not
    // possible for a static variable. The dynamic type lets each worker point at its own buffer
    // with one shared pipeline.
    ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
    ci.pVS = stages[0];
    ci.pPS = stages[1];
    ci.GraphicsPipeline.NumRenderTargets = 1;
    ci.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM;
    ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
    ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
    RefCntAutoPtr<IPipelineState> show;
    RenderDevice()->CreateGraphicsPipelineState(ci, &show);
    ASSERT_TRUE(show);
    std::vector<Target> targets;
    // The arrays get their full size before the threads start, and each thread writes its own
    // element only. No array grows while the threads run, so they need no lock.
    std::vector<RefCntAutoPtr<IShaderResourceBinding>> srbs(workers);
    std::vector<ICommandList*> lists(workers, nullptr);
    std::vector<std::array<float, 32>> blocks(workers);
    for (uint32_t i = 0; i < workers; ++i) {
        targets.push_back(MakeTarget(TEX_FORMAT_RGBA8_UNORM, TEX_FORMAT_UNKNOWN, 1, 4, 4));
        show->CreateShaderResourceBinding(&srbs[i], true);
        ASSERT_TRUE(srbs[i]);
        srbs[i]->GetVariableByName(SHADER_TYPE_PIXEL, "PerDraw")->Set(Psc::WorkerPerDrawBuffer(i));
        blocks[i].fill(0.0f);
        // Red rises and green falls with the worker number: worker 0 has 0.125 and 1.0, worker 1
        // has 0.25 and 0.875. A worker that saw another's block would show the wrong pair.
        blocks[i][0] = float(i + 1) / 8.0f;
        blocks[i][1] = 1.0f - float(i) / 8.0f;
        blocks[i][2] = 0.5f;
        blocks[i][3] = 1.0f;
    }
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < workers; ++i)
        threads.emplace_back([&, i] {
            // A deferred context may be used by one thread at a time, so each thread takes the one
            // with its own index. The block is written in the same context as the draw and before
            // it, since the contents of a dynamic buffer belong to the context that wrote them.
            IDeviceContext* ctx = DeferredContext(i);
            ctx->Begin(0);
            Psc::WriteWorkerPerDraw(i, ctx, blocks[i].data());
            ITextureView* rtv = targets[i].colour->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
            ctx->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            Viewport vp;
            vp.Width = vp.Height = 4;
            ctx->SetViewports(1, &vp, 4, 4);
            ctx->SetPipelineState(show);
            ctx->CommitShaderResources(srbs[i], RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            DrawAttribs da;
            da.NumVertices = 3;
            ctx->Draw(da);
            ctx->FinishCommandList(&lists[i]);
        });
    // The command lists are complete only once the threads have ended, so the join has to come
    // before any list is checked or run.
    for (std::thread& t : threads) t.join();
    for (uint32_t i = 0; i < workers; ++i) {
        ASSERT_NE(lists[i], nullptr);
        // Recording did not draw anything yet; the lists run here, one after another, on the
        // immediate context. Each list came with a reference of its own, which is released after
        // use.
        ImmediateContext()->ExecuteCommandLists(1, &lists[i]);
        lists[i]->Release();
    }
    for (uint32_t i = 0; i < workers; ++i) {
        const std::vector<Rgba> px = ReadPixels(targets[i]);
        // The target is a UNORM one, so values are compared as stored. Pixel 5 of the 4 x 4 target
        // is (1, 1), and the triangle covers the whole target, so any pixel would do.
        ExpectColour(px[5], Rgba{blocks[i][0], blocks[i][1], blocks[i][2], 1.0}, true, "worker " + std::to_string(i));
    }

    const float spriteAtlas[4] = {0.25f, 0.5f, 4.0f, 0.0f};
    Psc::WriteSpriteAtlas(spriteAtlas);
    // The sprite block is 16 bytes and is checked as a whole against the four floats that were
    // written.
    std::vector<uint8_t> s = QvGpuTest::ReadBuffer(Psc::ConstantBuffer("SpriteAtlas CB"), 0, 16);
    EXPECT_EQ(0, std::memcmp(s.data(), spriteAtlas, 16));
}

}  // namespace
