// Shaders, pipelines, resource bindings, the render state cache files, shader loading and
// compute kernels on lavapipe, with the Khronos validation layer on when it is installed:
// any validation error fails the test that caused it.
#include "GraphicsTestSupport.h"

#include "graphics/Cooked/QvMesh.h"
#include "graphics/DebugMessages.h"
#include "graphics/GpuCompute.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/RenderStateCache.h"
#include "graphics/ShaderLoader.h"
#include "graphics/Vk/VkObjects.h"
#include "graphics/Vk/VkPipelineObjects.h"
#include "Jobs/JobScheduler.h"
#include "Support/WaitFor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
using QvGfxTest::LogHas;

namespace {

const std::string kRoot = QV_GRAPHICS_SHADER_ROOT;

RefCntAutoPtr<ITexture> MakeTarget(uint32_t w, uint32_t h) {
    TextureDesc d;
    d.Name = "target";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = w;
    d.Height = h;
    d.Format = TEX_FORMAT_RGBA8_UNORM;
    d.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
    RefCntAutoPtr<ITexture> t;
    RenderDevice()->CreateTexture(d, nullptr, &t);
    return t;
}

RefCntAutoPtr<IBuffer> MakeBuffer(uint64_t size, BIND_FLAGS bind, USAGE usage, const void* init,
                                  CPU_ACCESS_FLAGS cpu = CPU_ACCESS_NONE) {
    BufferDesc d;
    d.Name = "test buffer";
    d.Size = size;
    d.BindFlags = bind;
    d.Usage = usage;
    d.CPUAccessFlags = cpu;
    BufferData bd{init, size};
    RefCntAutoPtr<IBuffer> b;
    RenderDevice()->CreateBuffer(d, init ? &bd : nullptr, &b);
    return b;
}

std::vector<uint8_t> ReadBufferBack(IBuffer* src, uint64_t size) {
    auto staging = MakeBuffer(size, BIND_NONE, USAGE_STAGING, nullptr, CPU_ACCESS_READ);
    ImmediateContext()->CopyBuffer(src, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, staging, 0, size,
                                   RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    EXPECT_TRUE(GpuReadback::WaitIdleFence(ImmediateContext(), nullptr));
    void* p = nullptr;
    ImmediateContext()->MapBuffer(staging, MAP_READ, MAP_FLAG_DO_NOT_WAIT, p);
    std::vector<uint8_t> out(size);
    if (p) std::memcpy(out.data(), p, size);
    ImmediateContext()->UnmapBuffer(staging, MAP_READ);
    return out;
}

uint8_t Unorm8(float c) { return uint8_t(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)); }

// Every texel of an RGBA8 read-back within one step of the expected colour.
size_t CountOff(const ReadbackResult& r, const uint8_t want[4]) {
    size_t bad = 0;
    for (size_t i = 0; i + 3 < r.bytes.size(); i += 4)
        for (int c = 0; c < 4; ++c)
            if (std::abs(int(r.bytes[i + c]) - int(want[c])) > 1) ++bad;
    return bad;
}

GraphicsPipelineStateCreateInfo ColourPipelineInfo(const char* name, IShader* vs, IShader* ps) {
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = name;
    ci.GraphicsPipeline.NumRenderTargets = 1;
    ci.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM;
    ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
    ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
    ci.pVS = vs;
    ci.pPS = ps;
    return ci;
}

void ClearAndBind(ITexture* target, const float clear[4]) {
    ITextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    ImmediateContext()->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ImmediateContext()->ClearRenderTarget(rtv, clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class PipelineTest : public QvGfxTest::ScratchDirTest {
public:
    static void SetUpTestSuite() { QvGfxTest::DeviceSuite::Start(2, kRoot); }
    static void TearDownTestSuite() { QvGfxTest::DeviceSuite::Stop(); }
    void SetUp() override {
        QvGfxTest::ScratchDirTest::SetUp();
        ASSERT_NE(RenderDevice(), nullptr) << "no Vulkan device (lavapipe expected)";
        errors0_ = GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        ImmediateContext()->Flush();
        ImmediateContext()->WaitForIdle();
        if (expectClean_) {
            EXPECT_EQ(GetDebugMessageStats().errors.load(), errors0_) << "validation or layer errors";
        }
        QvGfxTest::ScratchDirTest::TearDown();
    }

protected:
    PipelineRefs Load(const char* base, const char* file, const ShaderMacroList& macros = {}) {
        return ShaderLoader::LoadVertexPixel(base, std::string("CoreShaders/HLSL/") + file, macros, false);
    }
    uint64_t errors0_ = 0;
    bool expectClean_ = true;
};

TEST_F(PipelineTest, IncludeAndMacroCompileAndReflectionListsBufferTextureAndSampler) {
    PipelineRefs refs = Load("Textured", "TexturedFullScreen.hlsl");
    ASSERT_TRUE(refs.vs && refs.ps);
    EXPECT_STREQ(refs.vs->GetDesc().Name, "Textured_vs");
    EXPECT_STREQ(refs.ps->GetDesc().Name, "Textured_ps");
    EXPECT_TRUE(LogHas("[INFO] " "    Shader ready: Textured"));
    std::map<std::string, SHADER_RESOURCE_TYPE> got;
    for (Uint32 i = 0; i < refs.ps->GetResourceCount(); ++i) {
        ShaderResourceDesc d;
        refs.ps->GetResourceDesc(i, d);
        got[d.Name] = d.Type;
        EXPECT_EQ(d.ArraySize, 1u);
    }
    std::map<std::string, SHADER_RESOURCE_TYPE> want = {{"TintConstants", SHADER_RESOURCE_TYPE_CONSTANT_BUFFER},
                                                        {"g_Texture", SHADER_RESOURCE_TYPE_TEXTURE_SRV},
                                                        {"g_Texture_sampler", SHADER_RESOURCE_TYPE_SAMPLER}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(refs.vs->GetResourceCount(), 0u);  // the vertex stage reads nothing
}

TEST_F(PipelineTest, FullScreenTriangleFromAStaticConstantBufferReadsBackAsItsColour) {
    struct Case { const char* scale; float factor; float colour[4]; };
    const Case cases[] = {{nullptr, 1.0f, {0.8f, 0.4f, 0.2f, 1.0f}}, {"0.5", 0.5f, {1.0f, 0.6f, 0.0f, 1.0f}}};
    for (const Case& c : cases) {
        ShaderMacroList macros;
        if (c.scale) macros.Add("COLOUR_SCALE", c.scale);
        PipelineRefs refs = Load("Fill", "FullScreenColour.hlsl", macros);
        ASSERT_TRUE(refs.vs && refs.ps);
        auto ci = ColourPipelineInfo("Fill", refs.vs, refs.ps);
        RefCntAutoPtr<IPipelineState> pso;
        RenderDevice()->CreateGraphicsPipelineState(ci, &pso);
        ASSERT_TRUE(pso);
        auto cb = MakeBuffer(16, BIND_UNIFORM_BUFFER, USAGE_IMMUTABLE, c.colour);
        ASSERT_EQ(pso->GetStaticVariableCount(SHADER_TYPE_PIXEL), 1u);
        IShaderResourceVariable* var = pso->GetStaticVariableByName(SHADER_TYPE_PIXEL, "FillConstants");
        ASSERT_NE(var, nullptr);
        EXPECT_EQ(var->GetType(), SHADER_RESOURCE_VARIABLE_TYPE_STATIC);
        EXPECT_EQ(pso->GetStaticVariableByName(SHADER_TYPE_VERTEX, "FillConstants"), nullptr);
        var->Set(cb);
        RefCntAutoPtr<IShaderResourceBinding> srb;
        pso->CreateShaderResourceBinding(&srb, true);
        ASSERT_TRUE(srb && srb->StaticResourcesInitialized());
        auto target = MakeTarget(32, 16);
        const float clear[4] = {0, 0, 0, 0};
        ClearAndBind(target, clear);
        ImmediateContext()->SetPipelineState(pso);
        ImmediateContext()->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        DrawAttribs da;
        da.NumVertices = 3;
        ImmediateContext()->Draw(da);
        ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), target, "t", 4);
        ASSERT_EQ(r.bytes.size(), 32u * 16u * 4u);
        const uint8_t want[4] = {Unorm8(c.colour[0] * c.factor), Unorm8(c.colour[1] * c.factor),
                                 Unorm8(c.colour[2] * c.factor), Unorm8(c.colour[3] * c.factor)};
        EXPECT_EQ(CountOff(r, want), 0u) << "scale " << (c.scale ? c.scale : "none") << " first " << int(r.bytes[0])
                                         << "," << int(r.bytes[1]) << "," << int(r.bytes[2]);
    }
}

// Binding the same target again, or a new viewport or scissor, keeps the open rendering
// instance, and the draws on either side of it all land; another target or a clear ends it.
TEST_F(PipelineTest, RebindingTheSameTargetKeepsOneRenderingInstance) {
    PipelineRefs refs = Load("Fill", "FullScreenColour.hlsl");
    ASSERT_TRUE(refs.vs && refs.ps);
    const float colours[2][4] = {{1, 0, 0, 1}, {0, 0.6f, 0.2f, 1}};
    RefCntAutoPtr<IPipelineState> psos[2];
    RefCntAutoPtr<IShaderResourceBinding> srbs[2];
    RefCntAutoPtr<IBuffer> cbs[2];
    for (int i = 0; i < 2; ++i) {
        auto ci = ColourPipelineInfo(i ? "FillScissored" : "FillWhole", refs.vs, refs.ps);
        ci.GraphicsPipeline.RasterizerDesc.ScissorEnable = i == 1;
        RenderDevice()->CreateGraphicsPipelineState(ci, &psos[i]);
        ASSERT_TRUE(psos[i]);
        cbs[i] = MakeBuffer(16, BIND_UNIFORM_BUFFER, USAGE_IMMUTABLE, colours[i]);
        psos[i]->GetStaticVariableByName(SHADER_TYPE_PIXEL, "FillConstants")->Set(cbs[i]);
        psos[i]->CreateShaderResourceBinding(&srbs[i], true);
        ASSERT_TRUE(srbs[i]);
    }
    auto* vk = static_cast<Vk::DeviceContextVk*>(ImmediateContext());
    auto draw = [&](int i) {
        ImmediateContext()->SetPipelineState(psos[i]);
        ImmediateContext()->CommitShaderResources(srbs[i], RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        DrawAttribs da;
        da.NumVertices = 3;
        ImmediateContext()->Draw(da);
    };
    constexpr uint32_t kW = 16, kH = 8;
    auto a = MakeTarget(kW, kH), b = MakeTarget(kW, kH);
    ITextureView* rtvA = a->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    ITextureView* rtvB = b->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    const float clear[4] = {0, 0, 0, 0};
    ClearAndBind(a, clear);
    ClearAndBind(b, clear);
    // The constant buffers' first use moves them into their state, outside any rendering.
    for (auto& srb : srbs) ImmediateContext()->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ImmediateContext()->SetRenderTargets(1, &rtvA, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    const Uint64 before = vk->RenderingsBegun();
    draw(0);
    ImmediateContext()->SetRenderTargets(1, &rtvA, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Viewport vp;
    vp.Width = float(kW);
    vp.Height = float(kH);
    ImmediateContext()->SetViewports(1, &vp, kW, kH);
    const Rect left{0, 0, int32_t(kW / 2), int32_t(kH)};
    ImmediateContext()->SetScissorRects(1, &left, kW, kH);
    draw(1);
    EXPECT_EQ(vk->RenderingsBegun() - before, 1u) << "one target, one rendering instance";
    ImmediateContext()->SetRenderTargets(1, &rtvB, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    draw(0);
    EXPECT_EQ(vk->RenderingsBegun() - before, 2u) << "another target";
    ImmediateContext()->ClearRenderTarget(rtvB, clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ImmediateContext()->SetRenderTargets(1, &rtvB, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ImmediateContext()->SetScissorRects(1, &left, kW, kH);
    draw(1);
    EXPECT_EQ(vk->RenderingsBegun() - before, 3u) << "a clear between the draws";
    // a: the scissored colour on the left half over the whole one; b: cleared, then the
    // scissored colour on the left half only.
    const uint8_t whole[4] = {Unorm8(colours[0][0]), Unorm8(colours[0][1]), Unorm8(colours[0][2]), 255};
    const uint8_t part[4] = {Unorm8(colours[1][0]), Unorm8(colours[1][1]), Unorm8(colours[1][2]), 255};
    const uint8_t none[4] = {0, 0, 0, 0};
    const ReadbackResult ra = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), a, "a", 4);
    const ReadbackResult rb = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), b, "b", 4);
    ASSERT_EQ(ra.bytes.size(), size_t(kW) * kH * 4);
    ASSERT_EQ(rb.bytes.size(), size_t(kW) * kH * 4);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const size_t at = (size_t(y) * kW + x) * 4;
            const uint8_t* wantA = x < kW / 2 ? part : whole;
            const uint8_t* wantB = x < kW / 2 ? part : none;
            EXPECT_EQ(std::memcmp(&ra.bytes[at], wantA, 4), 0) << "a at " << x << "," << y;
            EXPECT_EQ(std::memcmp(&rb.bytes[at], wantB, 4), 0) << "b at " << x << "," << y;
        }
}

TEST_F(PipelineTest, DynamicConstantBufferMappedBeforeEachDrawFeedsThatDraw) {
    PipelineRefs refs = Load("Fill", "FullScreenColour.hlsl");
    ASSERT_TRUE(refs.vs && refs.ps);
    auto ci = ColourPipelineInfo("FillDynamic", refs.vs, refs.ps);
    ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    RefCntAutoPtr<IPipelineState> pso;
    RenderDevice()->CreateGraphicsPipelineState(ci, &pso);
    ASSERT_TRUE(pso);
    EXPECT_EQ(pso->GetStaticVariableCount(SHADER_TYPE_PIXEL), 0u);
    auto cb = MakeBuffer(16, BIND_UNIFORM_BUFFER, USAGE_DYNAMIC, nullptr, CPU_ACCESS_WRITE);
    RefCntAutoPtr<IShaderResourceBinding> srb;
    pso->CreateShaderResourceBinding(&srb, true);
    auto* var = srb->GetVariableByName(SHADER_TYPE_PIXEL, "FillConstants");
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(var->GetType(), SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE);
    var->Set(cb);
    // The binding is committed once; each draw maps the buffer anew with discard.
    const float colours[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0.2f, 0.4f, 0.6f, 1}};
    std::vector<RefCntAutoPtr<ITexture>> targets;
    void* p = nullptr;
    ImmediateContext()->MapBuffer(cb, MAP_WRITE, MAP_FLAG_DISCARD, p);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, colours[0], 16);
    ImmediateContext()->UnmapBuffer(cb, MAP_WRITE);
    ImmediateContext()->SetPipelineState(pso);
    ImmediateContext()->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    for (int i = 0; i < 3; ++i) {
        targets.push_back(MakeTarget(8, 8));
        const float clear[4] = {0, 0, 0, 0};
        ClearAndBind(targets.back(), clear);
        if (i > 0) {
            ImmediateContext()->MapBuffer(cb, MAP_WRITE, MAP_FLAG_DISCARD, p);
            std::memcpy(p, colours[i], 16);
            ImmediateContext()->UnmapBuffer(cb, MAP_WRITE);
        }
        DrawAttribs da;
        da.NumVertices = 3;
        ImmediateContext()->Draw(da);
    }
    for (int i = 0; i < 3; ++i) {
        ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), targets[i], "t", 4);
        const uint8_t want[4] = {Unorm8(colours[i][0]), Unorm8(colours[i][1]), Unorm8(colours[i][2]), 255};
        EXPECT_EQ(CountOff(r, want), 0u) << "draw " << i;
    }
    // A variable refuses an object of the wrong kind and keeps what it had.
    expectClean_ = false;
    var->Set(targets[0]->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    EXPECT_EQ(var->Get(0), static_cast<IDeviceObject*>(cb.RawPtr()));
}

// A binding whose dynamic constant buffer is mapped anew before each draw keeps the one
// descriptor set it wrote (a set more only where the context's upload page runs out), each
// draw reading what was mapped for it; binding another buffer writes a set afresh.
TEST_F(PipelineTest, ABindingKeepsItsSetWhileItsDynamicBufferMovesWithEachMap) {
    PipelineRefs refs = Load("Fill", "FullScreenColour.hlsl");
    ASSERT_TRUE(refs.vs && refs.ps);
    auto ci = ColourPipelineInfo("FillMoving", refs.vs, refs.ps);
    ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    RefCntAutoPtr<IPipelineState> pso;
    RenderDevice()->CreateGraphicsPipelineState(ci, &pso);
    ASSERT_TRUE(pso);
    auto first = MakeBuffer(16, BIND_UNIFORM_BUFFER, USAGE_DYNAMIC, nullptr, CPU_ACCESS_WRITE);
    auto second = MakeBuffer(16, BIND_UNIFORM_BUFFER, USAGE_DYNAMIC, nullptr, CPU_ACCESS_WRITE);
    RefCntAutoPtr<IShaderResourceBinding> srb;
    pso->CreateShaderResourceBinding(&srb, true);
    auto* var = srb->GetVariableByName(SHADER_TYPE_PIXEL, "FillConstants");
    ASSERT_NE(var, nullptr);
    var->Set(first);
    const auto* vk = static_cast<const Oskeldar::Quorvane::Graphics::Vk::ShaderResourceBindingVk*>(srb.RawPtr());
    constexpr int kDraws = 8;
    std::vector<std::array<float, 4>> colours;
    for (int i = 0; i <= kDraws; ++i) colours.push_back({float(i) / kDraws, 1.0f - float(i) / kDraws, 0.5f, 1});
    std::vector<RefCntAutoPtr<ITexture>> targets;
    uint64_t writtenBeforeSwitch = 0;
    for (int i = 0; i <= kDraws; ++i) {
        IBuffer* cb = i < kDraws ? first.RawPtr() : second.RawPtr();
        if (i == kDraws) {
            writtenBeforeSwitch = vk->SetsWritten();
            var->Set(second);
        }
        targets.push_back(MakeTarget(8, 8));
        const float clear[4] = {0, 0, 0, 0};
        ClearAndBind(targets.back(), clear);
        void* p = nullptr;
        ImmediateContext()->MapBuffer(cb, MAP_WRITE, MAP_FLAG_DISCARD, p);
        ASSERT_NE(p, nullptr);
        std::memcpy(p, colours[size_t(i)].data(), 16);
        ImmediateContext()->UnmapBuffer(cb, MAP_WRITE);
        ImmediateContext()->SetPipelineState(pso);
        ImmediateContext()->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        DrawAttribs da;
        da.NumVertices = 3;
        ImmediateContext()->Draw(da);
    }
    EXPECT_GE(writtenBeforeSwitch, 1u);
    EXPECT_LE(writtenBeforeSwitch, 2u) << "one set for " << kDraws << " maps of the same buffer";
    EXPECT_GT(vk->SetsWritten(), writtenBeforeSwitch) << "another buffer bound";
    for (int i = 0; i <= kDraws; ++i) {
        ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), targets[size_t(i)], "t", 4);
        const auto& c = colours[size_t(i)];
        const uint8_t want[4] = {Unorm8(c[0]), Unorm8(c[1]), Unorm8(c[2]), 255};
        EXPECT_EQ(CountOff(r, want), 0u) << "draw " << i;
    }
}

TEST_F(PipelineTest, TextureAndSamplerVariablesAndImmutableSampler) {
    PipelineRefs refs = Load("Textured", "TexturedFullScreen.hlsl");
    ASSERT_TRUE(refs.vs && refs.ps);
    // A 2x2 texture of one colour, tinted by half.
    const uint8_t texel[4] = {200, 100, 50, 255};
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 4; ++i) pixels.insert(pixels.end(), texel, texel + 4);
    TextureDesc td;
    td.Name = "src";
    td.Type = RESOURCE_DIM_TEX_2D;
    td.Width = td.Height = 2;
    td.Format = TEX_FORMAT_RGBA8_UNORM;
    td.BindFlags = BIND_SHADER_RESOURCE;
    td.Usage = USAGE_IMMUTABLE;
    TextureSubResData sub{pixels.data(), 8};
    TextureData data{&sub, 1};
    RefCntAutoPtr<ITexture> tex;
    RenderDevice()->CreateTexture(td, &data, &tex);
    ASSERT_TRUE(tex);
    const float tint[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    auto cb = MakeBuffer(16, BIND_UNIFORM_BUFFER, USAGE_IMMUTABLE, tint);

    for (bool immutable : {false, true}) {
        auto ci = ColourPipelineInfo("Textured", refs.vs, refs.ps);
        ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
        ImmutableSamplerDesc imm;
        imm.ShaderStages = SHADER_TYPE_PIXEL;
        imm.SamplerOrTextureName = "g_Texture";  // the texture's name finds its "_sampler"
        if (immutable) {
            ci.PSODesc.ResourceLayout.NumImmutableSamplers = 1;
            ci.PSODesc.ResourceLayout.ImmutableSamplers = &imm;
        }
        RefCntAutoPtr<IPipelineState> pso;
        RenderDevice()->CreateGraphicsPipelineState(ci, &pso);
        ASSERT_TRUE(pso);
        RefCntAutoPtr<IShaderResourceBinding> srb;
        pso->CreateShaderResourceBinding(&srb, true);
        EXPECT_EQ(srb->GetVariableCount(SHADER_TYPE_PIXEL), immutable ? 2u : 3u);
        srb->GetVariableByName(SHADER_TYPE_PIXEL, "TintConstants")->Set(cb);
        srb->GetVariableByName(SHADER_TYPE_PIXEL, "g_Texture")->Set(tex->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
        RefCntAutoPtr<ISampler> smp;
        if (!immutable) {
            SamplerDesc sd;
            RenderDevice()->CreateSampler(sd, &smp);
            auto* sv = srb->GetVariableByName(SHADER_TYPE_PIXEL, "g_Texture_sampler");
            ASSERT_NE(sv, nullptr);
            sv->Set(smp);
            EXPECT_EQ(sv->Get(0), smp.RawPtr());
        } else {
            EXPECT_EQ(srb->GetVariableByName(SHADER_TYPE_PIXEL, "g_Texture_sampler"), nullptr);
        }
        auto target = MakeTarget(8, 8);
        const float clear[4] = {0, 0, 0, 0};
        ClearAndBind(target, clear);
        ImmediateContext()->SetPipelineState(pso);
        ImmediateContext()->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        DrawAttribs da;
        da.NumVertices = 3;
        ImmediateContext()->Draw(da);
        ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), target, "t", 4);
        const uint8_t want[4] = {100, 50, 25, 255};
        EXPECT_EQ(CountOff(r, want), 0u) << "immutable " << immutable;
    }
}

TEST_F(PipelineTest, VertexBufferAttributesZeroAndTwoFeedLocationsZeroAndTwo) {
    PipelineRefs refs = Load("VertexColour", "VertexColour.hlsl");
    ASSERT_TRUE(refs.vs && refs.ps);
    // Per vertex: position (2 floats), 2 floats of padding, colour (4 floats); the colour
    // is read at offset 16 through an explicit offset.
    struct V { float pos[2]; float pad[2]; float colour[4]; };
    const V tri[3] = {{{-1, -1}, {9, 9}, {0.0f, 1.0f, 0.0f, 1.0f}},
                      {{3, -1}, {9, 9}, {0.0f, 1.0f, 0.0f, 1.0f}},
                      {{-1, 3}, {9, 9}, {0.0f, 1.0f, 0.0f, 1.0f}}};
    auto vb = MakeBuffer(sizeof(tri), BIND_VERTEX_BUFFER, USAGE_IMMUTABLE, tri);
    LayoutElement elems[2];
    elems[0].InputIndex = 0;
    elems[0].NumComponents = 2;
    elems[0].IsNormalized = false;
    elems[0].Stride = sizeof(V);
    elems[1].InputIndex = 2;
    elems[1].NumComponents = 4;
    elems[1].IsNormalized = false;
    elems[1].RelativeOffset = 16;
    elems[1].Stride = sizeof(V);
    auto ci = ColourPipelineInfo("VertexColour", refs.vs, refs.ps);
    ci.GraphicsPipeline.InputLayout = {elems, 2};
    RefCntAutoPtr<IPipelineState> pso;
    RenderDevice()->CreateGraphicsPipelineState(ci, &pso);
    ASSERT_TRUE(pso);
    auto target = MakeTarget(16, 16);
    const float clear[4] = {1, 0, 0, 1};
    ClearAndBind(target, clear);
    ImmediateContext()->SetPipelineState(pso);
    IBuffer* vbs[] = {vb};
    const Uint64 offsets[] = {0};
    ImmediateContext()->SetVertexBuffers(0, 1, vbs, offsets, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawAttribs da;
    da.NumVertices = 3;
    ImmediateContext()->Draw(da);
    ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), target, "t", 4);
    const uint8_t green[4] = {0, 255, 0, 255};
    EXPECT_EQ(CountOff(r, green), 0u) << int(r.bytes[0]) << "," << int(r.bytes[1]) << "," << int(r.bytes[2]);
}

TEST_F(PipelineTest, EightBitIndicesDrawTheTrianglesTheyName) {
    ASSERT_EQ(RenderDevice()->GetEnabledFeatures().IndexUInt8, DEVICE_FEATURE_STATE_ENABLED)
        << "lavapipe offers 8-bit indices";
    PipelineRefs refs = Load("VertexColour", "VertexColour.hlsl");
    ASSERT_TRUE(refs.vs && refs.ps);
    struct V { float pos[2]; float pad[2]; float colour[4]; };
    const float g[4] = {0, 1, 0, 1};
    auto vert = [&](float x, float y) { V v{{x, y}, {0, 0}, {g[0], g[1], g[2], g[3]}}; return v; };
    // The left half as two triangles; vertex 4 would spill into the right half.
    const V quad[5] = {vert(-1, -1), vert(0, -1), vert(-1, 1), vert(0, 1), vert(1, 1)};
    const uint8_t indices[8] = {0, 1, 2, 2, 1, 3, 4, 4};
    auto vb = MakeBuffer(sizeof(quad), BIND_VERTEX_BUFFER, USAGE_IMMUTABLE, quad);
    auto ib = MakeBuffer(sizeof(indices), BIND_INDEX_BUFFER, USAGE_IMMUTABLE, indices);
    LayoutElement elems[2];
    elems[0].InputIndex = 0;
    elems[0].NumComponents = 2;
    elems[0].IsNormalized = false;
    elems[0].Stride = sizeof(V);
    elems[1].InputIndex = 2;
    elems[1].NumComponents = 4;
    elems[1].IsNormalized = false;
    elems[1].RelativeOffset = 16;
    elems[1].Stride = sizeof(V);
    auto ci = ColourPipelineInfo("VertexColour", refs.vs, refs.ps);
    ci.GraphicsPipeline.InputLayout = {elems, 2};
    RefCntAutoPtr<IPipelineState> pso;
    RenderDevice()->CreateGraphicsPipelineState(ci, &pso);
    ASSERT_TRUE(pso);
    auto target = MakeTarget(16, 16);
    const float clear[4] = {1, 0, 0, 1};
    ClearAndBind(target, clear);
    ImmediateContext()->SetPipelineState(pso);
    IBuffer* vbs[] = {vb};
    const Uint64 offsets[] = {0};
    ImmediateContext()->SetVertexBuffers(0, 1, vbs, offsets, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ImmediateContext()->SetIndexBuffer(ib, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawIndexedAttribs da;
    da.NumIndices = 6;
    da.IndexType = VT_UINT8;
    ImmediateContext()->DrawIndexed(da);
    ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), target, "t", 4);
    ASSERT_EQ(r.bytes.size(), 16u * 16 * 4);
    size_t wrong = 0;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const uint8_t* p = r.bytes.data() + (y * 16 + x) * 4;
            const bool left = x < 8;
            if (p[0] != (left ? 0 : 255) || p[1] != (left ? 255 : 0)) ++wrong;
        }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(PipelineTest, ACookedMeshOfEightBitIndicesDrawsAsItsSixteenBitCopy) {
    PipelineRefs refs = Load("VertexColour", "VertexColour.hlsl");
    ASSERT_TRUE(refs.vs && refs.ps);
    // Position as four floats (x, y and padding) and colour as four floats in one stream;
    // the left half as two triangles, vertex 4 unused (it would spill into the right half).
    const float g[4] = {0, 1, 0, 1};
    std::vector<float> vb;
    for (const auto& xy : {std::pair{-1.f, -1.f}, {0.f, -1.f}, {-1.f, 1.f}, {0.f, 1.f}, {1.f, 1.f}}) {
        vb.insert(vb.end(), {xy.first, xy.second, 0, 0});
        vb.insert(vb.end(), g, g + 4);
    }
    const uint32_t idx[6] = {0, 1, 2, 2, 1, 3};
    std::vector<std::vector<uint8_t>> drawn;
    for (uint8_t format : {1, 2}) {
        std::vector<uint8_t> ib;
        for (uint32_t i : idx)
            for (uint32_t b = 0; b < IndexFormatBytes(format); ++b) ib.push_back(uint8_t(i >> (8 * b)));
        QvMesh image;
        image.attributes = {VertexAttribute{0, 0, 4, 0, 0}, VertexAttribute{3, 0, 4, 0, 0}};
        image.vertexCount = 5;
        image.indexCount = 6;
        image.indexFormat = format;
        image.vertexBytes = reinterpret_cast<const uint8_t*>(vb.data());
        image.vbBytes = uint32_t(vb.size() * 4);
        image.indexBytes = ib.data();
        image.ibBytes = uint32_t(ib.size());
        const std::vector<uint8_t> bytes = QvMesh::Serialize(image);
        Mesh mesh;
        std::string error;
        ASSERT_TRUE(mesh.LoadCookedImage(bytes.data(), bytes.size(), error)) << error;
        ASSERT_TRUE(mesh.vertexBuffer0 && mesh.indexBuffer);
        LayoutElement elems[2];
        elems[0].InputIndex = 0;
        elems[0].NumComponents = 2;
        elems[0].IsNormalized = false;
        elems[0].Stride = 32;
        elems[1].InputIndex = 2;
        elems[1].NumComponents = 4;
        elems[1].IsNormalized = false;
        elems[1].RelativeOffset = 16;
        elems[1].Stride = 32;
        auto ci = ColourPipelineInfo("VertexColour", refs.vs, refs.ps);
        ci.GraphicsPipeline.InputLayout = {elems, 2};
        RefCntAutoPtr<IPipelineState> pso;
        RenderDevice()->CreateGraphicsPipelineState(ci, &pso);
        ASSERT_TRUE(pso);
        auto target = MakeTarget(16, 16);
        const float clear[4] = {1, 0, 0, 1};
        ClearAndBind(target, clear);
        ImmediateContext()->SetPipelineState(pso);
        IBuffer* vbs[] = {mesh.vertexBuffer0};
        const Uint64 offsets[] = {0};
        ImmediateContext()->SetVertexBuffers(0, 1, vbs, offsets, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        ImmediateContext()->SetIndexBuffer(mesh.indexBuffer, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        DrawIndexedAttribs da;
        da.NumIndices = mesh.indexCount;
        da.IndexType = mesh.indexFormat == 1 ? VT_UINT8 : VT_UINT16;
        ImmediateContext()->DrawIndexed(da);
        ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), target, "t", 4);
        ASSERT_EQ(r.bytes.size(), 16u * 16 * 4);
        drawn.push_back(r.bytes);
    }
    EXPECT_EQ(drawn[0], drawn[1]);
    size_t wrong = 0;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const uint8_t* p = drawn[0].data() + (y * 16 + x) * 4;
            if (p[0] != (x < 8 ? 0 : 255) || p[1] != (x < 8 ? 255 : 0)) ++wrong;
        }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(PipelineTest, WireframePipelineDrawsEdgesOnly) {
    PipelineRefs refs = Load("VertexColour", "VertexColour.hlsl");
    ASSERT_TRUE(refs.vs && refs.ps);
    struct V { float pos[2]; float colour[4]; };
    // A triangle well inside the target: in wireframe its centre stays the clear colour.
    const V tri[3] = {{{-0.8f, -0.8f}, {1, 1, 1, 1}}, {{0.8f, -0.8f}, {1, 1, 1, 1}}, {{0.0f, 0.8f}, {1, 1, 1, 1}}};
    auto vb = MakeBuffer(sizeof(tri), BIND_VERTEX_BUFFER, USAGE_IMMUTABLE, tri);
    LayoutElement elems[2];
    elems[0].InputIndex = 0;
    elems[0].NumComponents = 2;
    elems[0].IsNormalized = false;
    elems[1].InputIndex = 2;
    elems[1].NumComponents = 4;
    elems[1].IsNormalized = false;
    for (FILL_MODE fill : {FILL_MODE_SOLID, FILL_MODE_WIREFRAME}) {
        auto ci = ColourPipelineInfo("Wire", refs.vs, refs.ps);
        ci.GraphicsPipeline.InputLayout = {elems, 2};
        ci.GraphicsPipeline.RasterizerDesc.FillMode = fill;
        RefCntAutoPtr<IPipelineState> pso;
        RenderDevice()->CreateGraphicsPipelineState(ci, &pso);
        ASSERT_TRUE(pso);
        EXPECT_EQ(pso->GetGraphicsPipelineDesc().RasterizerDesc.FillMode, fill);
        auto target = MakeTarget(32, 32);
        const float clear[4] = {0, 0, 0, 1};
        ClearAndBind(target, clear);
        ImmediateContext()->SetPipelineState(pso);
        IBuffer* vbs[] = {vb};
        ImmediateContext()->SetVertexBuffers(0, 1, vbs, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        DrawAttribs da;
        da.NumVertices = 3;
        ImmediateContext()->Draw(da);
        ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), target, "t", 4);
        size_t lit = 0;
        for (size_t i = 0; i < r.bytes.size(); i += 4) lit += r.bytes[i] > 128;
        const uint8_t centre = r.bytes[(16 * 32 + 16) * 4];
        if (fill == FILL_MODE_SOLID) {
            EXPECT_GT(centre, 128);
            EXPECT_GT(lit, 200u);
        } else {
            EXPECT_LT(centre, 128);
            EXPECT_GT(lit, 30u);
            EXPECT_LT(lit, 200u);
        }
    }
}

TEST_F(PipelineTest, BadShadersGiveNullAndTheCompilerTextOnStandardError) {
    expectClean_ = false;
    const std::string bad = "float4 PSMain() : SV_TARGET { return undefined_thing; }";
    ShaderCreateInfo ci;
    ci.Desc.Name = "broken";
    ci.Desc.ShaderType = SHADER_TYPE_PIXEL;
    ci.EntryPoint = "PSMain";
    ci.Source = bad.c_str();
    ci.SourceLanguage = SHADER_SOURCE_LANGUAGE_HLSL;
    RefCntAutoPtr<IDataBlob> output;
    ci.ppCompilerOutput = &output;
    RefCntAutoPtr<IShader> shader;
    ::testing::internal::CaptureStderr();
    RenderDevice()->CreateShader(ci, &shader);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(shader);
    EXPECT_NE(err.find("Failed to compile shader 'broken'"), std::string::npos) << err;
    EXPECT_NE(err.find("undefined_thing"), std::string::npos) << err;
    ASSERT_TRUE(output);
    EXPECT_NE(std::string(static_cast<const char*>(output->GetConstDataPtr()), output->GetSize()).find("undefined_thing"),
              std::string::npos);

    // DXC is not part of this build: asking for it gives null, not a crash.
    ci.ShaderCompiler = SHADER_COMPILER_DXC;
    ci.ppCompilerOutput = nullptr;
    const std::string good = "float4 PSMain() : SV_TARGET { return 1; }";
    ci.Source = good.c_str();
    ::testing::internal::CaptureStderr();
    RenderDevice()->CreateShader(ci, &shader);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("DXC is not loaded"), std::string::npos);
    EXPECT_FALSE(shader);

    // The loader: a missing file is only a read failure; a broken vertex stage stops the load.
    ::testing::internal::CaptureStderr();
    PipelineRefs missing = Load("Nothing", "DoesNotExist.hlsl");
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(missing.vs || missing.ps);
    EXPECT_TRUE(LogHas("[ERROR] Failed to read shader file: CoreShaders/HLSL/DoesNotExist.hlsl"));
    std::filesystem::create_directories("CoreShaders/HLSL");
    WriteFile("CoreShaders/HLSL/BrokenVs.hlsl", "float4 VSMain() : SV_POSITION { return nope; }\n"
                                                 "float4 PSMain() : SV_TARGET { return 1; }\n");
    // No PSMain at all: the vertex stage compiles, the pixel stage cannot.
    WriteFile("CoreShaders/HLSL/BrokenPs.hlsl", "float4 VSMain() : SV_POSITION { return 0; }\n");
    SetEngineRootDirectory(dir_.string());
    ::testing::internal::CaptureStderr();
    PipelineRefs brokenVs = Load("BrokenVs", "BrokenVs.hlsl");
    PipelineRefs brokenPs = Load("BrokenPs", "BrokenPs.hlsl");
    const std::string err2 = ::testing::internal::GetCapturedStderr();
    SetEngineRootDirectory(kRoot);
    EXPECT_FALSE(brokenVs.vs || brokenVs.ps);
    EXPECT_TRUE(LogHas("[ERROR] Failed to create vertex shader: BrokenVs"));
    EXPECT_EQ(err2.find("BrokenVs_ps"), std::string::npos) << "the pixel stage must not be attempted";
    EXPECT_TRUE(brokenPs.vs);
    EXPECT_FALSE(brokenPs.ps);
    EXPECT_TRUE(LogHas("[ERROR] Failed to create pixel shader: BrokenPs"));
    EXPECT_FALSE(LogHas("[INFO]     Shader ready: BrokenPs"));
}

// A shader made again in the same process is compiled against its includes as they are
// now, with its own macros, from any thread; byte code is checked on every creation, so
// a damaged copy of a module accepted before is still refused.
TEST_F(PipelineTest, AShaderMadeAgainFollowsItsIncludesAndMacrosAndDamagedByteCodeIsRefused) {
    expectClean_ = false;
    RefCntAutoPtr<IShaderSourceInputStreamFactory> factory;
    CreateDefaultShaderSourceStreamFactory(dir_.string().c_str(), &factory);
    ASSERT_TRUE(factory);
    const std::string source = "#include \"Value.hlsli\"\nfloat4 PSMain() : SV_TARGET { return VALUE * SCALE; }\n";
    auto make = [&](const char* scale) {
        const ShaderMacro macros[] = {{"SCALE", scale}};
        ShaderCreateInfo ci;
        ci.Desc.Name = "made-again";
        ci.Desc.ShaderType = SHADER_TYPE_PIXEL;
        ci.EntryPoint = "PSMain";
        ci.Source = source.c_str();
        ci.SourceLanguage = SHADER_SOURCE_LANGUAGE_HLSL;
        ci.pShaderSourceStreamFactory = factory;
        ci.Macros = macros;
        ci.NumMacros = 1;
        RefCntAutoPtr<IShader> shader;
        RenderDevice()->CreateShader(ci, &shader);
        std::vector<uint32_t> words;
        if (!shader) return words;
        const void* code = nullptr;
        Uint64 size = 0;
        shader->GetBytecode(&code, size);
        words.assign(static_cast<const uint32_t*>(code), static_cast<const uint32_t*>(code) + size / 4);
        return words;
    };
    WriteFile((dir_ / "Value.hlsli").string(), "#define VALUE 0.25\n");
    const std::vector<uint32_t> quarter = make("1.0");
    ASSERT_FALSE(quarter.empty());
    EXPECT_EQ(make("1.0"), quarter);
    WriteFile((dir_ / "Value.hlsli").string(), "#define VALUE 0.75\n");
    const std::vector<uint32_t> threeQuarters = make("1.0");
    ASSERT_FALSE(threeQuarters.empty());
    EXPECT_NE(threeQuarters, quarter) << "compiled against the include as it was";
    WriteFile((dir_ / "Value.hlsli").string(), "#define VALUE 0.25\n");
    EXPECT_EQ(make("1.0"), quarter);
    ::testing::internal::CaptureStderr();
    std::filesystem::remove(dir_ / "Value.hlsli");
    EXPECT_TRUE(make("1.0").empty()) << "made without its include";
    ::testing::internal::GetCapturedStderr();
    WriteFile((dir_ / "Value.hlsli").string(), "#define VALUE 0.25\n");

    // Four threads, each with macros of its own, against what one thread makes of them.
    const char* scales[] = {"2.0", "3.0", "4.0", "5.0"};
    std::vector<std::vector<uint32_t>> serial;
    for (const char* scale : scales) serial.push_back(make(scale));
    for (size_t i = 0; i < serial.size(); ++i) {
        ASSERT_FALSE(serial[i].empty());
        for (size_t j = 0; j < i; ++j) EXPECT_NE(serial[i], serial[j]);
    }
    std::vector<std::vector<std::vector<uint32_t>>> made(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) made[t].push_back(make(scales[(t + size_t(round)) % 4]));
        });
    for (std::thread& t : threads) t.join();
    for (size_t t = 0; t < 4; ++t)
        for (size_t round = 0; round < made[t].size(); ++round)
            EXPECT_EQ(made[t][round], serial[(t + round) % 4]) << "thread " << t << ", round " << round;

    // The module's id bound cut to 1: every id is out of range.
    auto create = [&](const std::vector<uint32_t>& words) {
        ShaderCreateInfo ci;
        ci.Desc.Name = "byte-code";
        ci.Desc.ShaderType = SHADER_TYPE_PIXEL;
        ci.EntryPoint = "PSMain";
        ci.ByteCode = words.data();
        ci.ByteCodeSize = words.size() * 4;
        RefCntAutoPtr<IShader> shader;
        RenderDevice()->CreateShader(ci, &shader);
        return bool(shader);
    };
    std::vector<uint32_t> damaged = quarter;
    damaged[3] = 1;
    EXPECT_TRUE(create(quarter));
    for (int i = 0; i < 2; ++i) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(create(damaged));
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("invalid SPIR-V"), std::string::npos);
    }
    EXPECT_TRUE(create(quarter));
}

// Include chains that would expand without end are refused with the compiler's error;
// a deep chain within the limit still compiles.
TEST_F(PipelineTest, IncludeCyclesAndRunawayDepthAreCompileErrors) {
    expectClean_ = false;
    std::filesystem::create_directories("CoreShaders/HLSL");
    const std::string stages = "float4 VSMain() : SV_POSITION { return 0; }\nfloat4 PSMain() : SV_TARGET { return 1; }\n";
    WriteFile("CoreShaders/HLSL/Self.hlsl", "#include \"Self.hlsl\"\n" + stages);
    WriteFile("CoreShaders/HLSL/A.hlsli", "#include \"B.hlsli\"\n");
    WriteFile("CoreShaders/HLSL/B.hlsli", "#include \"A.hlsli\"\n");
    WriteFile("CoreShaders/HLSL/Cycle.hlsl", "#include \"A.hlsli\"\n" + stages);
    // Deep<i>.hlsli includes Deep<i+1>.hlsli; the last one holds nothing.
    for (int i = 0; i < 40; ++i)
        WriteFile("CoreShaders/HLSL/Deep" + std::to_string(i) + ".hlsli",
                  i + 1 < 40 ? "#include \"Deep" + std::to_string(i + 1) + ".hlsli\"\n" : std::string("\n"));
    WriteFile("CoreShaders/HLSL/TooDeep.hlsl", "#include \"Deep0.hlsli\"\n" + stages);
    WriteFile("CoreShaders/HLSL/DeepEnough.hlsl", "#include \"Deep8.hlsli\"\n" + stages);  // 32 levels
    struct Case {
        const char* base;
        const char* error;  // null: compiles
    };
    const Case cases[] = {
        {"Self", "include of 'Self.hlsl' refused: it includes itself (<source> -> Self.hlsl -> Self.hlsl)"},
        {"Cycle", "include of 'A.hlsli' refused: it includes itself (<source> -> A.hlsli -> B.hlsli -> A.hlsli)"},
        {"TooDeep", "include of 'Deep32.hlsli' refused: more than 32 nested includes"},
        {"DeepEnough", nullptr},
    };
    SetEngineRootDirectory(dir_.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        ::testing::internal::CaptureStderr();
        PipelineRefs refs = Load(c.base, (std::string(c.base) + ".hlsl").c_str());
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.error) {
            EXPECT_FALSE(refs.vs || refs.ps);
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
            EXPECT_TRUE(LogHas(std::string("[ERROR] Failed to create vertex shader: ") + c.base));
        } else {
            EXPECT_TRUE(refs.vs && refs.ps) << err;
        }
    }
    SetEngineRootDirectory(kRoot);
}

// ---- Render state cache ----

class CacheTest : public PipelineTest {
protected:
    // Five distinct pipelines over one shader pair.
    // Five distinct pipelines over one shader pair; hits_ and misses_ count the pipelines only.
    void MakeFive(std::vector<RefCntAutoPtr<IPipelineState>>& out) {
        if (!refs_.vs) {
            refs_ = Load("Fill", "FullScreenColour.hlsl");
            ASSERT_TRUE(refs_.vs && refs_.ps);
        }
        const auto before = GetRenderStateCacheStats();
        out.clear();
        const CULL_MODE culls[] = {CULL_MODE_NONE, CULL_MODE_BACK, CULL_MODE_FRONT};
        for (int i = 0; i < 5; ++i) {
            auto ci = ColourPipelineInfo("Five", refs_.vs, refs_.ps);
            ci.GraphicsPipeline.RasterizerDesc.CullMode = culls[i % 3];
            ci.GraphicsPipeline.BlendDesc.RenderTargets[0].BlendEnable = i >= 3;
            RefCntAutoPtr<IPipelineState> pso;
            CreatePipelineCached(ci, &pso);
            ASSERT_TRUE(pso);
            out.push_back(pso);
        }
        hits_ = GetRenderStateCacheStats().hits - before.hits;
        misses_ = GetRenderStateCacheStats().misses - before.misses;
    }
    uint32_t hits_ = 0, misses_ = 0;
    // A new run: the process-wide cache made again for the device, loading the files.
    void NewRun() {
        Oskeldar::Quorvane::Detail::ResetLogForTesting();
        RenderStateCache::CreateForDevice(RenderDevice());
        Graphics::Detail::ResetRenderStateCacheStatsForTesting();
    }
    void TearDown() override {
        refs_.Release();
        NewRun();  // leave a cold, empty cache behind
        PipelineTest::TearDown();
    }
    PipelineRefs refs_;
};

TEST_F(CacheTest, FirstRunMissesAndWritesSecondRunHits) {
    NewRun();
    EXPECT_TRUE(LogHas("[INFO] [RenderStateCache] cold: no quorvane_pso_cache.bin in " + std::filesystem::current_path().string()));
    std::vector<RefCntAutoPtr<IPipelineState>> psos;
    MakeFive(psos);
    auto st = GetRenderStateCacheStats();
    EXPECT_EQ(misses_, 5u);
    EXPECT_EQ(hits_, 0u);
    EXPECT_EQ(st.misses, 7u);  // and the two shader stages
    EXPECT_EQ(st.newEntries, 7u);
    EXPECT_GT(st.pipelineTime, 0u);
    EXPECT_GT(st.shaderTime, 0u);
    RenderStateCache::Persist();
    ASSERT_TRUE(std::filesystem::exists("quorvane_pso_cache.bin"));
    EXPECT_FALSE(std::filesystem::exists("quorvane_pso_cache.bin.tmp"));
    const auto size = std::filesystem::file_size("quorvane_pso_cache.bin");
    EXPECT_TRUE(LogHas("[INFO] [RenderStateCache] wrote " + std::to_string(size) +
                       " bytes to quorvane_pso_cache.bin (7 new entries, 0 hits)"));
    EXPECT_EQ(GetRenderStateCacheStats().persists, 1u);
    EXPECT_EQ(GetRenderStateCacheStats().newEntries, 0u);
    // Nothing new: a second persist writes and logs nothing.
    auto cacheLines = [] {
        size_t n = 0;
        for (const auto& m : QvGfxTest::LogMessages()) n += m.find("[RenderStateCache]") != std::string::npos;
        return n;
    };
    const size_t lines = cacheLines();
    const auto stamp = std::filesystem::last_write_time("quorvane_pso_cache.bin");
    RenderStateCache::Persist();
    EXPECT_EQ(cacheLines(), lines);
    EXPECT_EQ(std::filesystem::last_write_time("quorvane_pso_cache.bin"), stamp);
    EXPECT_EQ(GetRenderStateCacheStats().persists, 1u);

    psos.clear();
    NewRun();
    EXPECT_TRUE(LogHas("[INFO] [RenderStateCache] loaded " + std::to_string(size) + " bytes from quorvane_pso_cache.bin"));
    MakeFive(psos);
    EXPECT_EQ(hits_, 5u);
    EXPECT_EQ(misses_, 0u);
    // The pipelines still work: one of them draws.
    auto target = MakeTarget(4, 4);
    const float clear[4] = {0, 0, 0, 0};
    ClearAndBind(target, clear);
    const float colour[4] = {0, 0, 1, 1};
    auto cb = MakeBuffer(16, BIND_UNIFORM_BUFFER, USAGE_IMMUTABLE, colour);
    psos[0]->GetStaticVariableByName(SHADER_TYPE_PIXEL, "FillConstants")->Set(cb);
    RefCntAutoPtr<IShaderResourceBinding> srb;
    psos[0]->CreateShaderResourceBinding(&srb, true);
    ImmediateContext()->SetPipelineState(psos[0]);
    ImmediateContext()->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawAttribs da;
    da.NumVertices = 3;
    ImmediateContext()->Draw(da);
    ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), target, "t", 4);
    const uint8_t blue[4] = {0, 0, 255, 255};
    EXPECT_EQ(CountOff(r, blue), 0u);
}

TEST_F(CacheTest, TruncatedForeignAndEmptyFilesAreRefusedAndRebuilt) {
    NewRun();
    std::vector<RefCntAutoPtr<IPipelineState>> psos;
    MakeFive(psos);
    RenderStateCache::Persist();
    const std::string good = QvGfxTest::ReadWhole("quorvane_pso_cache.bin");
    RenderStateArchive parsed;
    ASSERT_TRUE(ParseRenderStateArchive(good.data(), good.size(), parsed, nullptr));
    RenderStateArchive foreign = parsed;
    foreign.identity.cacheUuid[0] ^= 0xFF;
    RenderStateArchive otherContent = parsed;
    otherContent.identity.contentVersion = 7;
    struct Case { const char* what; std::string bytes; };
    const Case cases[] = {{"truncated", good.substr(0, good.size() / 2)},
                          {"header only", good.substr(0, 40)},
                          {"foreign device", SerializeRenderStateArchive(foreign)},
                          {"other content version", SerializeRenderStateArchive(otherContent)},
                          {"not an archive", std::string(300, 'x')}};
    for (const Case& c : cases) {
        psos.clear();
        WriteFile("quorvane_pso_cache.bin", c.bytes);
        NewRun();
        EXPECT_TRUE(LogHas("[INFO] [RenderStateCache] ignored stale " + std::to_string(c.bytes.size()) +
                           " bytes from quorvane_pso_cache.bin")) << c.what;
        MakeFive(psos);
        EXPECT_EQ(misses_, 5u) << c.what;
        RenderStateCache::Persist();
        const std::string rebuilt = QvGfxTest::ReadWhole("quorvane_pso_cache.bin");
        RenderStateArchive again;
        EXPECT_TRUE(ParseRenderStateArchive(rebuilt.data(), rebuilt.size(), again, nullptr)) << c.what;
        EXPECT_EQ(again.pipelines.size(), 5u) << c.what;
    }
    // An empty working archive counts as none.
    psos.clear();
    WriteFile("quorvane_pso_cache.bin", "");
    NewRun();
    EXPECT_TRUE(LogHas("[INFO] [RenderStateCache] cold: no quorvane_pso_cache.bin in " + std::filesystem::current_path().string()));
}

TEST_F(CacheTest, CachedShadersHitUntilAnIncludeChanges) {
    std::filesystem::create_directories("CoreShaders/HLSL");
    WriteFile("CoreShaders/HLSL/Tone.hlsli", "float4 Tone() { return float4(1, 0, 0, 1); }\n");
    WriteFile("CoreShaders/HLSL/Toned.hlsl", "#include \"Tone.hlsli\"\n"
                                              "float4 VSMain(uint id : SV_VertexID) : SV_POSITION { return float4(0, 0, 0, 1); }\n"
                                              "float4 PSMain() : SV_TARGET { return Tone(); }\n");
    SetEngineRootDirectory(dir_.string());
    NewRun();
    PipelineRefs a = Load("Toned", "Toned.hlsl");
    ASSERT_TRUE(a.vs && a.ps);
    EXPECT_EQ(GetRenderStateCacheStats().misses, 2u);
    RenderStateCache::Persist();
    NewRun();
    PipelineRefs b = Load("Toned", "Toned.hlsl");
    ASSERT_TRUE(b.vs && b.ps);
    EXPECT_EQ(GetRenderStateCacheStats().hits, 2u);
    const void* wa = nullptr;
    const void* wb = nullptr;
    Uint64 na = 0, nb = 0;
    a.ps->GetBytecode(&wa, na);
    b.ps->GetBytecode(&wb, nb);
    ASSERT_EQ(na, nb);
    EXPECT_EQ(std::memcmp(wa, wb, na), 0);
    // The include changes: the pixel stage compiles again (the vertex stage reads it too).
    WriteFile("CoreShaders/HLSL/Tone.hlsli", "float4 Tone() { return float4(0, 1, 0, 1); }\n");
    NewRun();
    PipelineRefs c = Load("Toned", "Toned.hlsl");
    ASSERT_TRUE(c.vs && c.ps);
    EXPECT_EQ(GetRenderStateCacheStats().misses, 2u);
    SetEngineRootDirectory(kRoot);
}

TEST_F(CacheTest, FileFailuresKeepThePreviousArchive) {
    NewRun();
    std::vector<RefCntAutoPtr<IPipelineState>> psos;
    MakeFive(psos);
    const std::string cwd = std::filesystem::current_path().string();
    // Each process writes a temporary of its own beside the archive.
    const std::string tmp = "quorvane_pso_cache.bin.tmp." + std::to_string(::getpid());
    // The temporary name is taken by a folder: nothing can be opened for writing.
    std::filesystem::create_directory(tmp);
    RenderStateCache::Persist();
    bool sawOpen = false;
    for (const auto& m : QvGfxTest::LogMessages())
        sawOpen |= m.rfind("[WARN] [RenderStateCache] could not open " + tmp + " for writing in " + cwd + " -- ", 0) == 0;
    EXPECT_TRUE(sawOpen);
    EXPECT_EQ(GetRenderStateCacheStats().persists, 0u);
    EXPECT_EQ(GetRenderStateCacheStats().newEntries, 7u);  // still owed
    std::filesystem::remove(tmp);
    // The archive's name is a non-empty folder: the rename fails and the temporary goes.
    std::filesystem::create_directories("quorvane_pso_cache.bin/keep");
    RenderStateCache::Persist();
    bool sawRename = false;
    for (const auto& m : QvGfxTest::LogMessages())
        sawRename |= m.rfind("[WARN] [RenderStateCache] could not replace quorvane_pso_cache.bin with the freshly written " +
                                 tmp + " -- ",
                             0) == 0 &&
                     m.find(". The previous cache (if any) is unchanged.") != std::string::npos;
    EXPECT_TRUE(sawRename);
    EXPECT_FALSE(std::filesystem::exists(tmp));
    EXPECT_TRUE(std::filesystem::is_directory("quorvane_pso_cache.bin"));
    EXPECT_EQ(GetRenderStateCacheStats().persists, 0u);
    std::filesystem::remove_all("quorvane_pso_cache.bin");
    // The next persist writes the temporary again and takes its place.
    RenderStateCache::Persist();
    EXPECT_EQ(GetRenderStateCacheStats().persists, 1u);
    EXPECT_FALSE(std::filesystem::exists(tmp));
    const std::string bytes = QvGfxTest::ReadWhole("quorvane_pso_cache.bin");
    RenderStateArchive a;
    EXPECT_TRUE(ParseRenderStateArchive(bytes.data(), bytes.size(), a, nullptr));
}

TEST_F(CacheTest, ArchivedSpirvTheValidatorRefusesIsCompiledAgain) {
    expectClean_ = false;  // the refused module is reported
    NewRun();
    std::vector<RefCntAutoPtr<IPipelineState>> psos;
    MakeFive(psos);
    RenderStateCache::Persist();
    const std::string good = QvGfxTest::ReadWhole("quorvane_pso_cache.bin");
    RenderStateArchive a;
    ASSERT_TRUE(ParseRenderStateArchive(good.data(), good.size(), a, nullptr));
    ASSERT_FALSE(a.shaders.empty());
    // A well-formed archive (right device, right checksum) whose modules are nonsense.
    for (auto& sh : a.shaders)
        for (size_t i = 5; i < sh.spirv.size(); ++i) sh.spirv[i] = 0xFFFFFFFFu;
    WriteFile("quorvane_pso_cache.bin", SerializeRenderStateArchive(a));
    refs_.Release();
    psos.clear();
    NewRun();
    ::testing::internal::CaptureStderr();
    MakeFive(psos);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("invalid SPIR-V"), std::string::npos) << err;
    ASSERT_TRUE(refs_.vs && refs_.ps);
    EXPECT_EQ(GetRenderStateCacheStats().misses - misses_, 2u);  // both stages compiled from source
}

// The boot checks the archives' modules on a job while the device is made: a module the job
// accepted passes the device's own check without the validator, while one it refused is
// refused there again. Each module gets a generator word of this run, so that no earlier
// case in the process has checked it already.
TEST_F(CacheTest, ArchivedModulesCheckedAheadAreKnownAndRefusedOnesStayRefused) {
    NewRun();
    std::vector<RefCntAutoPtr<IPipelineState>> psos;
    MakeFive(psos);
    RenderStateCache::Persist();
    const std::string good = QvGfxTest::ReadWhole("quorvane_pso_cache.bin");
    RenderStateArchive a;
    ASSERT_TRUE(ParseRenderStateArchive(good.data(), good.size(), a, nullptr));
    ASSERT_FALSE(a.shaders.empty());
    const uint32_t run = std::random_device{}() | 1u;
    for (size_t i = 0; i < a.shaders.size(); ++i) a.shaders[i].spirv[2] = run + 2 * uint32_t(i);
    ArchivedShader nonsense = a.shaders.front();
    nonsense.key ^= 1;
    nonsense.spirv[2] = run - 2;
    for (size_t i = 5; i < nonsense.spirv.size(); ++i) nonsense.spirv[i] = 0xFFFFFFFFu;
    a.shaders.push_back(nonsense);
    const std::string bytes = SerializeRenderStateArchive(a);
    WriteFile("quorvane_pso_cache.bin", bytes);

    const uint64_t before = Vk::SpirvValidatorRuns();
    JobScheduler::Wait(RenderStateCache::BeginCheckingArchives());
    EXPECT_GE(Vk::SpirvValidatorRuns(), before + a.shaders.size());
    const uint64_t checked = Vk::SpirvValidatorRuns();
    std::string why;
    for (size_t i = 0; i + 1 < a.shaders.size(); ++i) EXPECT_TRUE(Vk::ValidSpirv(a.shaders[i].spirv, why)) << why;
    EXPECT_EQ(CheckArchivedShaders(bytes.data(), bytes.size()), a.shaders.size() - 1);
    // Only the refused module went to the validator again (once for each of the two asks).
    EXPECT_EQ(Vk::SpirvValidatorRuns(), checked + 1);
    EXPECT_FALSE(Vk::ValidSpirv(nonsense.spirv, why));
    EXPECT_EQ(Vk::SpirvValidatorRuns(), checked + 2);
    EXPECT_EQ(CheckArchivedShaders(bytes.data(), bytes.size() - 1), 0u);  // damaged: no archive
}

// ---- Compute ----

class ComputeTest : public PipelineTest {};

TEST_F(ComputeTest, SaxpyAndHistogramMatchACpuModelOnRandomInputs) {
    std::mt19937 rng(1234);
    for (uint32_t n : {1u, 63u, 64u, 1000u, 4097u}) {
        std::uniform_real_distribution<float> dist(-100.0f, 100.0f);
        std::vector<float> x(n), y(n);
        for (auto& v : x) v = dist(rng);
        for (auto& v : y) v = dist(rng);
        const float a = dist(rng);
        ComputeKernel k = GpuCompute::CreateComputeShader("Saxpy", (kRoot + "/CoreShaders/HLSL/BufferKernels.hlsl").c_str(),
                                                          "CSMain", {}, {nullptr, nullptr},
                                                          SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE, {nullptr, nullptr});
        ASSERT_TRUE(k.IsUsable());
        auto bx = GpuCompute::CreateStructuredBuffer("x", n * 4, 4, true);
        auto by = GpuCompute::CreateStructuredBuffer("y", n * 4, 4, true);
        GpuCompute::UpdateBuffer(bx, x.data(), n * 4);
        GpuCompute::UpdateBuffer(by, y.data(), n * 4);
        struct { float scale; uint32_t count; uint32_t pad[2]; } consts{a, n, {0, 0}};
        auto cb = GpuCompute::CreateConstantBuffer("k", sizeof(consts), &consts);
        EXPECT_TRUE(k.SetVariable("KernelConstants", cb));
        EXPECT_TRUE(k.BindBufferSRV("g_X", bx));
        EXPECT_TRUE(k.BindBufferUAV("g_Y", by));
        k.Dispatch((n + 63) / 64, 1, 1);
        auto got = ReadBufferBack(by, n * 4);
        size_t bad = 0;
        for (uint32_t i = 0; i < n; ++i) {
            float g;
            std::memcpy(&g, &got[i * 4], 4);
            const float want = a * x[i] + y[i];
            if (std::fabs(g - want) > 1e-4f * std::max(1.0f, std::fabs(want))) ++bad;
        }
        EXPECT_EQ(bad, 0u) << "n " << n;

        // Histogram over random bytes, with atomics into a raw buffer.
        std::vector<uint8_t> bytes((n + 3) & ~3u);
        for (auto& b : bytes) b = uint8_t(rng());
        std::vector<uint32_t> model(256, 0);
        for (uint32_t i = 0; i < n; ++i) ++model[bytes[i]];
        ComputeKernel h = GpuCompute::CreateComputeShader("Histogram", (kRoot + "/CoreShaders/HLSL/BufferKernels.hlsl").c_str(),
                                                          "CSHistogram", {}, {nullptr, nullptr},
                                                          SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE, {nullptr, nullptr});
        ASSERT_TRUE(h.IsUsable());
        auto src = GpuCompute::CreateRawBuffer("bytes", bytes.size(), true, bytes.data());
        std::vector<uint32_t> zeros(256, 0);
        auto hist = GpuCompute::CreateRawBuffer("hist", 1024, false, zeros.data());
        EXPECT_TRUE(h.SetVariable("KernelConstants", cb));
        EXPECT_TRUE(h.BindBufferSRV("g_Bytes", src));
        EXPECT_TRUE(h.BindBufferUAV("g_Histogram", hist));
        h.Dispatch((n / 4 + 64) / 64, 1, 1);
        auto hb = ReadBufferBack(hist, 1024);
        std::vector<uint32_t> gotHist(256);
        std::memcpy(gotHist.data(), hb.data(), 1024);
        EXPECT_EQ(gotHist, model) << "n " << n;
    }
}

TEST_F(ComputeTest, MutableBindingsBindOnceDynamicOnesRebind) {
    expectClean_ = false;  // the refused rebinding reports an error on purpose
    const std::string path = kRoot + "/CoreShaders/HLSL/BufferKernels.hlsl";
    ComputeKernel m = GpuCompute::CreateComputeShader("Saxpy", path.c_str(), "CSMain", {}, {nullptr, nullptr},
                                                      SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE, {nullptr, nullptr});
    ComputeKernel d = GpuCompute::CreateComputeShader("Saxpy", path.c_str(), "CSMain", {}, {nullptr, nullptr},
                                                      SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC, {nullptr, nullptr});
    ASSERT_TRUE(m.IsUsable() && d.IsUsable());
    auto b1 = GpuCompute::CreateStructuredBuffer("b1", 64, 4, true);
    auto b2 = GpuCompute::CreateStructuredBuffer("b2", 64, 4, true);
    EXPECT_TRUE(m.BindBufferUAV("g_Y", b1));
    EXPECT_TRUE(m.BindBufferUAV("g_Y", b1));  // the same object again: nothing to do
    EXPECT_FALSE(m.BindBufferUAV("g_Y", b2));
    EXPECT_TRUE(LogHas("[ERROR] Mutable compute binding changed: g_Y"));
    EXPECT_EQ(m.bindings->GetVariableByName(SHADER_TYPE_COMPUTE, "g_Y")->Get(0), b1->GetDefaultView(BUFFER_VIEW_UNORDERED_ACCESS));
    EXPECT_TRUE(d.BindBufferUAV("g_Y", b1));
    EXPECT_TRUE(d.BindBufferUAV("g_Y", b2));
    EXPECT_EQ(d.bindings->GetVariableByName(SHADER_TYPE_COMPUTE, "g_Y")->Get(0), b2->GetDefaultView(BUFFER_VIEW_UNORDERED_ACCESS));
    EXPECT_FALSE(m.BindBufferUAV("no_such_variable", b1));
    EXPECT_FALSE(m.BindBufferUAV("g_Y", nullptr));
    // Buffer variables are declared explicitly, with no dynamic buffers.
    std::vector<std::string> names;
    std::vector<ShaderResourceVariableDesc> vars;
    ComputeKernel::ListResources(m.shader, SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE, names, vars);
    ASSERT_EQ(vars.size(), 2u);
    std::set<std::string> listed{vars[0].Name, vars[1].Name};
    EXPECT_EQ(listed, (std::set<std::string>{"g_X", "g_Y"}));
    for (const auto& v : vars) {
        EXPECT_EQ(v.Flags, SHADER_VARIABLE_FLAG_NO_DYNAMIC_BUFFERS);
        EXPECT_EQ(v.ShaderStages, SHADER_TYPE_COMPUTE);
    }
}

TEST_F(ComputeTest, IndirectDispatchReadsItsArgumentsAtTheOffset) {
    const std::string path = kRoot + "/CoreShaders/HLSL/BufferKernels.hlsl";
    ComputeKernel k = GpuCompute::CreateComputeShader("Saxpy", path.c_str(), "CSMain", {}, {nullptr, nullptr},
                                                      SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE, {nullptr, nullptr});
    ASSERT_TRUE(k.IsUsable());
    const uint32_t n = 200;
    std::vector<float> x(n), y(n);
    for (uint32_t i = 0; i < n; ++i) {
        x[i] = float(i);
        y[i] = 1.0f;
    }
    auto bx = GpuCompute::CreateStructuredBuffer("x", n * 4, 4, true);
    auto by = GpuCompute::CreateStructuredBuffer("y", n * 4, 4, true);
    GpuCompute::UpdateBuffer(bx, x.data(), n * 4);
    GpuCompute::UpdateBuffer(by, y.data(), n * 4);
    struct { float scale; uint32_t count; uint32_t pad[2]; } consts{2.0f, n, {0, 0}};
    auto cb = GpuCompute::CreateConstantBuffer("k", sizeof(consts), &consts);
    ASSERT_TRUE(k.SetVariable("KernelConstants", cb) && k.BindBufferSRV("g_X", bx) && k.BindBufferUAV("g_Y", by));
    // Arguments at byte offset 12: the first three words are not read.
    const uint32_t args[6] = {99, 99, 99, (n + 63) / 64, 1, 1};
    auto ind = GpuCompute::CreateIndirectArgsBuffer("args", sizeof(args));
    GpuCompute::UpdateBuffer(ind, args, sizeof(args));
    k.DispatchIndirect(ind, 12);
    auto got = ReadBufferBack(by, n * 4);
    for (uint32_t i = 0; i < n; ++i) {
        float g;
        std::memcpy(&g, &got[i * 4], 4);
        ASSERT_EQ(g, 2.0f * float(i) + 1.0f) << i;
    }

}

TEST_F(ComputeTest, BufferKindsSizesAndRefusals) {
    expectClean_ = false;
    auto s = GpuCompute::CreateStructuredBuffer("s", 10, 16, false);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetDesc().Size, 16u);
    EXPECT_EQ(s->GetDesc().Mode, BUFFER_MODE_STRUCTURED);
    EXPECT_FALSE(GpuCompute::CreateStructuredBuffer("zero", 10, 0, false));
    auto ind = GpuCompute::CreateIndirectArgsBuffer("ind", 12);
    ASSERT_TRUE(ind);
    EXPECT_EQ(ind->GetDesc().BindFlags, BIND_UNORDERED_ACCESS | BIND_INDIRECT_DRAW_ARGS);
    EXPECT_EQ(ind->GetDesc().ElementByteStride, 4u);
    auto dyn = GpuCompute::CreateDynamicConstantBuffer("dyn", 64);
    ASSERT_TRUE(dyn);
    EXPECT_EQ(dyn->GetDesc().Usage, USAGE_DYNAMIC);

    struct Rule { uint64_t mib; CPU_ACCESS_FLAGS cpu; bool want; };
    const Rule rules[] = {{512, CPU_ACCESS_WRITE, false}, {513, CPU_ACCESS_WRITE, true},
                          {4096, CPU_ACCESS_READ, false}, {0, CPU_ACCESS_WRITE, false}};
    for (const Rule& r : rules) {
        GraphicsAdapterInfo info;
        info.UnifiedMemory = r.mib << 20;
        info.UnifiedMemoryCPUAccess = r.cpu;
        EXPECT_EQ(GpuCompute::PersistentMappingRule(info), r.want) << r.mib;
    }
    // 513 MiB less a byte is still 512 whole MiB.
    GraphicsAdapterInfo edge;
    edge.UnifiedMemory = (513ull << 20) - 1;
    edge.UnifiedMemoryCPUAccess = CPU_ACCESS_WRITE;
    EXPECT_FALSE(GpuCompute::PersistentMappingRule(edge));

    GpuCompute::RefuseWgslKernel("Particles", "@compute fn main() {}", nullptr);
    EXPECT_TRUE(LogHas("[ERROR] [GpuCompute] cannot create compute kernel 'Particles' from WGSL: this build targets Vulkan, not WebGPU"));
    WriteFile("empty.hlsl", "");
    ::testing::internal::CaptureStderr();
    ComputeKernel e = GpuCompute::CreateComputeShader("E", "empty.hlsl", "CSMain", {}, {nullptr, nullptr},
                                                      SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE, {nullptr, nullptr});
    ComputeKernel missing = GpuCompute::CreateComputeShader("M", "missing.hlsl", "CSMain", {}, {nullptr, nullptr},
                                                            SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE, {nullptr, nullptr});
    ComputeKernel broken = GpuCompute::CreateComputeShaderFromSource("B", "[numthreads(1,1,1)] void CSMain() { x = 1; }",
                                                                     "CSMain", {}, {nullptr, nullptr},
                                                                     SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE, {nullptr, nullptr});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(e.shader || missing.shader || broken.shader);
    EXPECT_TRUE(LogHas("[ERROR] Failed to read compute shader file: empty.hlsl"));
    EXPECT_TRUE(LogHas("[ERROR] Failed to read compute shader file: missing.hlsl"));
    EXPECT_TRUE(LogHas("[ERROR] Failed to create compute shader: B"));
    EXPECT_NE(err.find("Failed to open file: missing.hlsl"), std::string::npos);
    EXPECT_NE(err.find("Failed to compile shader 'B_CS'"), std::string::npos) << err;
    // A null arguments buffer dispatches nothing.
    ComputeKernel none;
    none.DispatchIndirect(nullptr, 0);
}

// ---- Archive format (no device needed) ----

TEST(RenderStateArchiveFormat, RoundTripsAndRefusesEveryTruncationAndFlip) {
    std::mt19937 rng(99);
    RenderStateArchive a;
    a.identity.contentVersion = ~0u;
    a.identity.vendorId = 0x10005;
    for (auto& b : a.identity.cacheUuid) b = uint8_t(rng());
    for (int s = 0; s < 3; ++s) {
        ArchivedShader sh;
        sh.key = rng();
        sh.stage = 1u << s;
        sh.includes.push_back({"Common.hlsli", rng()});
        sh.spirv.assign(6 + s, 0);
        sh.spirv[0] = 0x07230203;
        a.shaders.push_back(sh);
    }
    a.pipelines = {1, 2, 3};
    a.pipelineCacheData = "cache-bytes";
    const std::string bytes = SerializeRenderStateArchive(a);
    RenderStateArchive b;
    std::string why;
    ASSERT_TRUE(ParseRenderStateArchive(bytes.data(), bytes.size(), b, &why)) << why;
    EXPECT_TRUE(b.identity == a.identity);
    ASSERT_EQ(b.shaders.size(), 3u);
    EXPECT_EQ(b.shaders[2].spirv, a.shaders[2].spirv);
    EXPECT_EQ(b.shaders[1].includes[0].name, "Common.hlsli");
    EXPECT_EQ(b.pipelines, a.pipelines);
    EXPECT_EQ(b.pipelineCacheData, a.pipelineCacheData);
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(ParseRenderStateArchive(bytes.data(), n, b, nullptr)) << "prefix " << n;
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::string flipped = bytes;
        flipped[i] = char(flipped[i] ^ (1 << (i % 8)));
        RenderStateArchive c;
        const bool ok = ParseRenderStateArchive(flipped.data(), flipped.size(), c, nullptr);
        // Identity fields are not checked by the parser (the cache compares them).
        const bool identityByte = i >= 12 && i < 44;
        if (!identityByte) EXPECT_FALSE(ok) << "flip at " << i;
        else EXPECT_FALSE(c.identity == a.identity && ok) << "flip at " << i;
    }
}

// Anisotropic filtering is enabled on the device and a sampler asking for more than its
// limit is clamped (the validation layer reports an unclamped or an unenabled one).
TEST_F(PipelineTest, AnisotropicSamplersAreClampedToTheDeviceLimit) {
    const float limit = RenderDevice()->GetLimits().MaxSamplerAnisotropy;
    ASSERT_GE(limit, 1.0f) << "lavapipe offers anisotropic filtering";
    EXPECT_LT(limit, 64.0f);
    for (const Uint32 want : {0u, 1u, 8u, 64u}) {
        SamplerDesc sd;
        sd.MinFilter = sd.MagFilter = sd.MipFilter = FILTER_TYPE_ANISOTROPIC;
        sd.AddressU = sd.AddressV = sd.AddressW = TEXTURE_ADDRESS_WRAP;
        sd.MaxAnisotropy = want;
        RefCntAutoPtr<ISampler> s;
        RenderDevice()->CreateSampler(sd, &s);
        EXPECT_TRUE(s) << want;
    }
}

}  // namespace

namespace {

// Another submission goes out and finishes while a frame's draws are recorded but not yet
// submitted (a new buffer's initial data, as a loader thread makes one), and the device then
// releases what it holds to be done with.
void UploadFinishesBeforeTheFrameGoesOut(std::vector<RefCntAutoPtr<IBuffer>>& keep) {
    auto* dev = static_cast<Vk::RenderDeviceVk*>(RenderDevice());
    const Uint64 before = dev->NextSubmitValue();
    const float data[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    keep.push_back(MakeBuffer(16, BIND_UNIFORM_BUFFER, USAGE_DEFAULT, data));
    ASSERT_TRUE(keep.back());
    ASSERT_GT(dev->NextSubmitValue(), before) << "the buffer's data went out in a submission of its own";
    const Uint64 upload = dev->NextSubmitValue() - 1;
    ASSERT_TRUE(QvTest::WaitFor([&] { return dev->CompletedValue() >= upload; })) << "the upload never finished";
    dev->ReleaseStaleResources(false);
}

enum class SetRoute { kImmediate, kDeferredList, kBindingReleased };

// A binding written afresh every frame, with frames in flight and other submissions between
// a draw's recording and its own: every set a draw binds outlives that draw's run (the
// validation layer reports a bound set whose pool has gone, and lavapipe crashes on one),
// whether the draw is submitted after another submission, runs in a deferred list executed
// frames later, or its binding is released before it goes out; and the sets of used-up
// pools are given back, so a long run holds no more than a pool's worth.
TEST_F(PipelineTest, ABindingWrittenEveryFrameHoldsAPoolsWorthOfSetsAndNoneOutlivesItsPool) {
    PipelineRefs refs = Load("Fill", "FullScreenColour.hlsl");
    ASSERT_TRUE(refs.vs && refs.ps);
    auto ci = ColourPipelineInfo("FillEveryFrame", refs.vs, refs.ps);
    ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    RefCntAutoPtr<IPipelineState> pso;
    RenderDevice()->CreateGraphicsPipelineState(ci, &pso);
    ASSERT_TRUE(pso);
    auto* dev = static_cast<Vk::RenderDeviceVk*>(RenderDevice());
    ASSERT_GE(DeferredContextCount(), 1u);

    constexpr int kColours = 5, kTargets = 4, kFrames = 80, kListsBehind = 2;
    std::vector<RefCntAutoPtr<IBuffer>> buffers;
    std::vector<std::array<float, 4>> colours;
    for (int i = 0; i < kColours; ++i) {
        colours.push_back({float(i) / kColours, 1.0f - float(i) / kColours, float(i % 3) / 2, 1});
        buffers.push_back(MakeBuffer(16, BIND_UNIFORM_BUFFER, USAGE_IMMUTABLE, colours.back().data()));
        ASSERT_TRUE(buffers.back());
    }
    struct Case {
        const char* name;
        SetRoute route;
    };
    const Case cases[] = {{"immediate context", SetRoute::kImmediate},
                          {"deferred lists run two frames late", SetRoute::kDeferredList},
                          {"binding released before its draw goes out", SetRoute::kBindingReleased}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(GpuReadback::WaitIdleFence(ImmediateContext(), nullptr));
        dev->ReleaseStaleResources(false);
        const Uint64 held0 = dev->DescriptorSetsHeld();
        const uint64_t errors0 = GetDebugMessageStats().errors.load();
        std::vector<RefCntAutoPtr<ITexture>> targets;
        for (int i = 0; i < kTargets; ++i) targets.push_back(MakeTarget(8, 8));
        std::vector<RefCntAutoPtr<IBuffer>> uploads;
        std::vector<ICommandList*> lists;
        RefCntAutoPtr<IShaderResourceBinding> kept;
        pso->CreateShaderResourceBinding(&kept, true);
        const bool deferred = c.route == SetRoute::kDeferredList;
        IDeviceContext* ctx = deferred ? DeferredContext(0) : ImmediateContext();
        for (int f = 0; f < kFrames; ++f) {
            RefCntAutoPtr<IShaderResourceBinding> own;
            IShaderResourceBinding* srb = kept;
            if (c.route == SetRoute::kBindingReleased) {
                pso->CreateShaderResourceBinding(&own, true);
                srb = own;
            }
            auto* var = srb->GetVariableByName(SHADER_TYPE_PIXEL, "FillConstants");
            ASSERT_NE(var, nullptr);
            var->Set(buffers[size_t(f % kColours)]);
            if (deferred) ctx->Begin(0);
            ITextureView* rtv = targets[size_t(f % kTargets)]->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
            const float clear[4] = {0, 0, 0, 0};
            ctx->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            ctx->ClearRenderTarget(rtv, clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            ctx->SetPipelineState(pso);
            ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            DrawAttribs da;
            da.NumVertices = 3;
            ctx->Draw(da);
            if (deferred) {
                ICommandList* list = nullptr;
                ctx->FinishCommandList(&list);
                ASSERT_NE(list, nullptr);
                lists.push_back(list);
            }
            if (own) {
                // The context lets go of it too: the draw's set is the last thing of its binding.
                ctx->CommitShaderResources(nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
                own.Release();
            }
            UploadFinishesBeforeTheFrameGoesOut(uploads);
            ASSERT_FALSE(HasFatalFailure());
            if (deferred && lists.size() > size_t(kListsBehind)) {
                ImmediateContext()->ExecuteCommandLists(1, &lists.front());
                lists.front()->Release();
                lists.erase(lists.begin());
            } else if (!deferred) {
                ImmediateContext()->Flush();
            }
            ImmediateContext()->FinishFrame();
        }
        for (ICommandList* list : lists) {
            ImmediateContext()->ExecuteCommandLists(1, &list);
            list->Release();
        }
        ASSERT_TRUE(GpuReadback::WaitIdleFence(ImmediateContext(), nullptr));
        dev->ReleaseStaleResources(false);
        EXPECT_EQ(GetDebugMessageStats().errors.load(), errors0) << "validation errors: a set outlived its pool";
        // One pool of sixteen at most stays with the kept binding once the GPU is idle.
        EXPECT_LE(int64_t(dev->DescriptorSetsHeld()) - int64_t(held0), 16) << "sets written: " << kFrames;
        for (int i = 0; i < kTargets; ++i) {
            const int frame = kFrames - kTargets + i;
            ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(),
                                                        targets[size_t(frame % kTargets)], "t", 4);
            const auto& col = colours[size_t(frame % kColours)];
            const uint8_t want[4] = {Unorm8(col[0]), Unorm8(col[1]), Unorm8(col[2]), 255};
            EXPECT_EQ(CountOff(r, want), 0u) << "frame " << frame;
        }
    }
}

}  // namespace
