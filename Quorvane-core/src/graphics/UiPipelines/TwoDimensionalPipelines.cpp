// The 2D members: textured sprites and the vector 2D family (fills, strokes, images), and
// the pipeline build of a TwoDimensional host. The records and buffers are shared with
// Sprite2D.hlsl and the Vec2D*.hlsl shaders.
#include "graphics/UiPipelines/UiPipelines.h"

#include "Host/Concat.h"
#include "Host/Log.h"
#include "graphics/FrameUploads.h"
#include "graphics/PipelineBuildHelpers.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SharedResources.h"
#include "graphics/SharedTextures/BindlessTextureTable.h"
#include "graphics/VertexLayout.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Graphics::PipelineStateCache {
namespace {

using namespace PipelineBuildHelpers;

struct Member {
    PipelineType type;
    const char* name;  // the file's base name, the shader name and, with " PSO", the pipeline name
    std::vector<LayoutElement> elements;
    PRIMITIVE_TOPOLOGY topology = PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    SHADER_RESOURCE_VARIABLE_TYPE defaultType = kDynamic;
    std::vector<ShaderResourceVariableDesc> vars;
    std::vector<ImmutableSamplerDesc> samplers;
    std::vector<StaticVariableBinding> statics;
};

LayoutElement Element(uint32_t index, uint32_t slot, uint32_t components, VALUE_TYPE type, bool perInstance) {
    LayoutElement e;
    e.InputIndex = index;
    e.BufferSlot = slot;
    e.NumComponents = components;
    e.ValueType = type;
    e.IsNormalized = false;
    e.Frequency = perInstance ? INPUT_ELEMENT_FREQUENCY_PER_INSTANCE : INPUT_ELEMENT_FREQUENCY_PER_VERTEX;
    e.InstanceDataStepRate = perInstance ? 1 : 0;
    return e;
}

// True when both shaders compiled (the member is then built and finalized).
bool Build(Member& m) {
    const std::string file = Concat({kCoreShaderDirectory, "/", m.name, ".hlsl"});
    PipelineRefs refs = ShaderLoader::LoadVertexPixel(m.name, file, ShaderMacroList{}, false);
    if (!refs.vs || !refs.ps) {
        refs.Release();
        return false;
    }
    const std::string pipelineName = std::string(m.name) + " PSO";
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = pipelineName.c_str();
    ci.pVS = refs.vs;
    ci.pPS = refs.ps;
    Apply2DState(ci);
    auto& g = ci.GraphicsPipeline;
    g.PrimitiveTopology = m.topology;
    g.InputLayout.LayoutElements = m.elements.data();
    g.InputLayout.NumElements = Uint32(m.elements.size());
    auto& layout = ci.PSODesc.ResourceLayout;
    layout.DefaultVariableType = m.defaultType;
    layout.NumVariables = Uint32(m.vars.size());
    layout.Variables = m.vars.data();
    layout.NumImmutableSamplers = Uint32(m.samplers.size());
    layout.ImmutableSamplers = m.samplers.data();
    FinalizePSO(ci, m.type, m.statics.data(), m.statics.size(), nullptr, nullptr, 0);
    refs.Release();
    return true;
}

constexpr SHADER_VARIABLE_FLAGS kNoDynamicBuffers = SHADER_VARIABLE_FLAG_NO_DYNAMIC_BUFFERS;

ShaderResourceVariableDesc VertexBuffer(const char* name) {
    return Var(name, kDynamic, SHADER_TYPE_VERTEX, kNoDynamicBuffers);
}

Member Vec2DMember(int32_t type) {
    IBuffer* draw = ConstantBuffer("Vec2DDraw CB");
    switch (type) {
        case 86: {
            Member m{PipelineType::Vec2DVisibleFill, "Vec2DVisibleFill"};
            m.elements = {Element(0, 0, 1, VT_INT32, false), Element(1, 1, 1, VT_INT32, false),
                          Element(2, 2, 1, VT_UINT32, false), Element(3, 3, 1, VT_INT32, false)};
            m.topology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
            m.defaultType = kMutable;
            m.vars = {VertexBuffer("fillColors")};
            return m;
        }
        case 27: {
            Member m{PipelineType::Vec2DFill, "Vec2DFill"};
            m.elements = {Element(0, 0, 2, VT_INT16, false), Element(1, 1, 2, VT_FLOAT32, true),
                          Element(2, 1, 1, VT_UINT32, true), Element(3, 1, 1, VT_UINT32, true)};
            m.topology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
            m.vars = {Var("Vec2DDraw", kStatic, SHADER_TYPE_VERTEX), VertexBuffer("pool_feat"),
                      VertexBuffer("cell_feat_slot"), VertexBuffer("fill_rgba")};
            m.statics = {{SHADER_TYPE_VERTEX, "Vec2DDraw", draw}};
            return m;
        }
        case 28: {
            Member m{PipelineType::Vec2DStroke, "Vec2DStroke"};
            m.vars = {Var("Vec2DDraw", kStatic, SHADER_TYPE_VERTEX), Var("Vec2DDraw", kStatic, SHADER_TYPE_PIXEL),
                      Var("Vec2DCell", kStatic, SHADER_TYPE_VERTEX)};
            for (const char* n : {"pool_pos", "pool_feat", "seg_first", "seg_dist", "cell_feat_slot", "stroke_w"})
                m.vars.push_back(VertexBuffer(n));
            m.vars.push_back(Var("stroke_rgba", kDynamic, SHADER_TYPE_PIXEL, kNoDynamicBuffers));
            m.statics = {{SHADER_TYPE_VERTEX, "Vec2DDraw", draw},
                         {SHADER_TYPE_PIXEL, "Vec2DDraw", draw},
                         {SHADER_TYPE_VERTEX, "Vec2DCell", ConstantBuffer("Vec2DCell CB")}};
            return m;
        }
        case 29: {
            Member m{PipelineType::Vec2DImage, "Vec2DImage"};
            IBuffer* image = ConstantBuffer("Vec2DImageDraw CB");
            m.vars = {Var("Vec2DDraw", kStatic, SHADER_TYPE_VERTEX), Var("Vec2DImageDraw", kStatic, SHADER_TYPE_VERTEX),
                      Var("Vec2DImageDraw", kStatic, SHADER_TYPE_PIXEL), Var("imageTex", kDynamic)};
            m.samplers = {Sampler("imageTex_sampler", LinearClamp())};
            m.statics = {{SHADER_TYPE_VERTEX, "Vec2DDraw", draw},
                         {SHADER_TYPE_VERTEX, "Vec2DImageDraw", image},
                         {SHADER_TYPE_PIXEL, "Vec2DImageDraw", image}};
            return m;
        }
        default: {
            Member m{PipelineType::Vec2DImageArray, "Vec2DImageArray"};
            m.elements = {Element(0, 0, 4, VT_INT32, true), Element(1, 0, 4, VT_INT32, true),
                          Element(2, 0, 2, VT_FLOAT32, true), Element(3, 0, 1, VT_FLOAT32, true),
                          Element(4, 0, 1, VT_UINT32, true)};
            m.vars = {Var("Vec2DDraw", kStatic, SHADER_TYPE_VERTEX), Var("imageTex", kDynamic)};
            m.samplers = {Sampler("imageTex_sampler", LinearClamp())};
            m.statics = {{SHADER_TYPE_VERTEX, "Vec2DDraw", draw}};
            return m;
        }
    }
}

constexpr const char* kTwoDimensionalSkip =
    "not built under HostOptions::renderProfile == TwoDimensional: a 2D host draws sprites and vectors only, so the "
    "lit, sky, shadow and IBL families are never created (#1310)";

}  // namespace

void CreateSprite2D() {
    Member m{PipelineType::Sprite2D, "Sprite2D"};
    AppendSpriteInstanceLayout(m.elements);
    m.vars = {Var("Camera2D", kStatic, SHADER_TYPE_VERTEX), Var("SpriteAtlas", kStatic, SHADER_TYPE_VERTEX),
              Var("texSampler", kDynamic)};
    m.samplers = {Sampler("texSampler_sampler", PointClamp())};
    m.statics = {{SHADER_TYPE_VERTEX, "Camera2D", ConstantBuffer("Camera2D CB")},
                 {SHADER_TYPE_VERTEX, "SpriteAtlas", ConstantBuffer("SpriteAtlas CB")}};
    Build(m);
}

void CreateSprite2DBindless() {
    if (!BindlessTextureTable::Instance().IsSupported()) {
        LogInfo("  Sprite2DBindless PSO skipped: device lacks runtime descriptor arrays -- the sprite pass keeps the "
                "per-texture path (#355).");
        PsoDump::RecordSkipReason(PipelineType::Sprite2DBindless, kSkipNoRuntimeArrays);
        return;
    }
    if (!IsDxcLoaded()) {
        LogError("[PipelineStateCache] Sprite2DBindless PSO unavailable: DXC is not loaded -- the sprite pass keeps the "
                 "per-texture run path.");
        PsoDump::RecordSkipReason(PipelineType::Sprite2DBindless, kSkipNoDxc);
        return;
    }
    // The atlas table, signature and pipeline follow a DXC compile, which this platform
    // cannot make (and the device layer has no explicit signatures).
}

void CreateVec2DFamily() {
    static const char* const kSkips[] = {"Vec2DVisibleFill.hlsl failed to compile", "Vec2DFill.hlsl failed to compile",
                                         "Vec2DStroke.hlsl failed to compile", "Vec2DImage.hlsl failed to compile",
                                         "Vec2DImageArray.hlsl failed to compile"};
    const int32_t order[] = {86, 27, 28, 29, 87};
    for (int i = 0; i < 5; ++i) {
        Member m = Vec2DMember(order[i]);
        if (!Build(m)) PsoDump::RecordSkipReason(m.type, kSkips[i]);
    }
}

void BuildTwoDimensionalTypes() {
    for (int32_t type : kTwoDimensionalPipelineTypes) {
        if (type == 25) {
            LogCreating("Sprite2D PSO");
            CreateSprite2D();
        } else if (type == 27) {
            LogCreating("Vec2D PSOs (#1235)");
            CreateVec2DFamily();
        } else if (type != 28 && type != 29 && type != 86 && type != 87) {
            LogError("[PipelineStateCache] pipeline slot " + std::to_string(type) +
                     " is in kTwoDimensionalPipelineTypes but no 2D boot step creates it -- the 2D profile will not "
                     "build it (#1310).");
        }
    }
    const auto* begin = std::begin(kTwoDimensionalPipelineTypes);
    const auto* end = std::end(kTwoDimensionalPipelineTypes);
    for (int32_t type = 0; type < kPipelineTypeCount; ++type) {
        if (std::find(begin, end, type) != end) continue;
        PsoDump::RecordSkipReason(PipelineType(type), kTwoDimensionalSkip);
        if (GetPSO(PipelineType(type)))
            LogError("[PipelineStateCache] pipeline slot " + std::to_string(type) +
                     " was built under the TwoDimensional render profile, which owns only Sprite2D and the Vec2D "
                     "family -- a 3D family has been re-added to the 2D boot path (#1310).");
    }
}

}  // namespace Oskeldar::Quorvane::Graphics::PipelineStateCache
