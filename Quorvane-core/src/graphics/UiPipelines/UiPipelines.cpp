// The UI members: screen quads and text, their display-layer twins and composite, and the
// world-space members. The instance records and their meaning are shared with the shaders
// Ui.hlsl, UiText.hlsl, UiTextMask.hlsl and UiDisplayLayer.hlsl.
#include "graphics/UiPipelines/UiPipelines.h"

#include "Host/Log.h"
#include "graphics/FamilyMacros.h"
#include "graphics/DrawVariantWarmup.h"
#include "graphics/FrameUploads.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineBuildHelpers.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SceneMsaa.h"
#include "graphics/SharedResources.h"
#include "graphics/SharedTextures/BindlessTextureTable.h"
#include "graphics/VertexLayout.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {

// Takes the list by value, so a caller can pass a temporary such as the result of UiScreenMacros
// and its own copy is never changed.
ShaderMacroList AppendDisplayLayerMacro(ShaderMacroList macros, bool displayLayer) {
    if (displayLayer) macros.Add("UI_DISPLAY_LAYER", "1");
    return macros;
}

namespace {
// Both flags stay true only after a failed attempt: LazyPair sets its flag before compiling and
// clears it once both members exist. A true flag stops further attempts until CreateUiTextScreen
// or the test reset clears it.
bool g_lcdTried = false;
bool g_maskTried = false;
// The lean screen-quad members, [direct, display layer][variant] (variant 0 unused), with
// the passes that asked for each. Main thread only.
struct LeanMember {
    RefCntAutoPtr<IPipelineState> pso;
    RefCntAutoPtr<IShaderResourceBinding> srb;
    // Set before the build starts and kept whether it succeeds or fails, so a member that failed
    // is not compiled again by every later pass. Only ReleaseLeanUiQuads clears it.
    bool tried = false;
    // Stops growing once the member has been tried, because LeanUiQuadMember tests tried before it
    // increments.
    uint32_t asks = 0;
};
LeanMember g_lean[2][PipelineStateCache::kUiQuadVariants];
// Counts successes only: a lean member that ends without a pipeline or without a binding adds
// nothing.
uint32_t g_leanBuilds = 0;
// The families a device without runtime descriptor arrays has already been said to skip:
// an expected platform limit is said once, not at every rebuild.
std::vector<PipelineType> g_skipsSaid;
}  // namespace

namespace Detail {
// Clears the list of announced skips as well as the two flags, so the next skipped bindless family
// is logged again.
void ResetUiPipelineFlagsForTesting() {
    g_lcdTried = false;
    g_maskTried = false;
    g_skipsSaid.clear();
}
bool UiTextLcdTried() { return g_lcdTried; }
bool UiTextMaskTried() { return g_maskTried; }
}  // namespace Detail

namespace PipelineStateCache {
namespace {

using namespace PipelineBuildHelpers;

// Preset keeps the target state that ApplyOverlayState wrote; the other two values overwrite parts
// of it.
enum class Target : uint8_t { Preset, DisplayLayer, World };

// Has to run after ApplyOverlayState, whose values it replaces. The formats and the sample count
// are part of the pipeline and must match the targets bound when it draws.
void ApplyTarget(GraphicsPipelineStateCreateInfo& ci, Target target) {
    auto& g = ci.GraphicsPipeline;
    if (target == Target::DisplayLayer) {
        g.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM;
        g.DSVFormat = TEX_FORMAT_UNKNOWN;
        g.SmplDesc.Count = 1;
    } else if (target == Target::World) {
        // World members draw into the scene's own targets, so colour format, depth format and
        // sample count are asked from the scene helpers rather than fixed here. A pipeline built
        // before those answers change no longer matches the scene.
        g.RTVFormats[0] = SceneColorFormat();
        g.DSVFormat = PlannedDepthFormat();
        g.SmplDesc.Count = uint8_t(SceneSampleCount());
        // World UI is hidden by nearer geometry but leaves no depth of its own. Overlapping world
        // quads therefore do not reject one another, and their draw order decides which one ends
        // on top.
        g.DepthStencilDesc.DepthEnable = true;
        g.DepthStencilDesc.DepthWriteEnable = false;
        g.DepthStencilDesc.DepthFunc = COMPARISON_FUNC_LESS;
        g.RasterizerDesc.ScissorEnable = false;
    }
}

// 1: the destination multiplied per channel by the output; 2: added to it; 3: premultiplied.
void ApplyBlend(GraphicsPipelineStateCreateInfo& ci, int blend) {
    RenderTargetBlendDesc& rt = ci.GraphicsPipeline.BlendDesc.RenderTargets[0];
    if (blend == 1) {
        // With a destination channel of 0.8 and an output of 0.25 this leaves 0.8 * 0.25 = 0.2.
        // Each colour channel has its own factor, which is what lets LCD text weight red, green
        // and blue separately.
        rt.SrcBlend = BLEND_FACTOR_ZERO;
        rt.DestBlend = BLEND_FACTOR_SRC_COLOR;
        rt.SrcBlendAlpha = BLEND_FACTOR_ZERO;
        rt.DestBlendAlpha = BLEND_FACTOR_SRC_ALPHA;
    } else if (blend == 2) {
        // Completes the two-pass text: after the multiply above left 0.2, an output of 0.3 gives
        // 0.5. The two passes together compute destination * keep + add, so the multiply has to
        // come first.
        rt.SrcBlend = rt.DestBlend = BLEND_FACTOR_ONE;
        rt.SrcBlendAlpha = rt.DestBlendAlpha = BLEND_FACTOR_ONE;
    } else if (blend == 3) {
        // Only the colour source factor changes, since the colour is already multiplied by its
        // alpha. The destination factor and both alpha factors stay as ApplyOverlayState set them.
        rt.SrcBlend = BLEND_FACTOR_ONE;
    } else {
        // Blend 0 returns before the operations are written, so the overlay state's blending stays
        // whole.
        return;
    }
    rt.BlendOp = rt.BlendOpAlpha = BLEND_OPERATION_ADD;
}

// None gives a pipeline without vertex buffers: the world members read their instances from buffer
// resources in the vertex stage, and the composite has no instances at all.
enum class Input : uint8_t { None, Quad, Glyph };

// Describes one pipeline before it is built. The creators name a type and a debug name, change
// what differs from the defaults (overlay target, triangle strip, no vertex input, preset
// blending) and pass it to Finalize. It owns the vectors that the create info points into.
struct PipelinesMember {
    PipelineType type;
    const char* pipelineName;
    Input input = Input::None;
    PRIMITIVE_TOPOLOGY topology = PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    Target target = Target::Preset;
    int blend = 0;
    std::vector<ShaderResourceVariableDesc> vars;
    std::vector<ImmutableSamplerDesc> samplers;
    std::vector<StaticVariableBinding> statics;
};

// Turns a member description into a create info and hands it to FinalizePSO. A null out is the
// usual case, where the member belongs to its type's slot; the lean quads pass their own pair
// instead and so stay outside the slots.
void Finalize(PipelinesMember& m, IShader* vs, IShader* ps, PipelineOutPair* out = nullptr) {
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = m.pipelineName;
    ci.pVS = vs;
    ci.pPS = ps;
    std::vector<LayoutElement> elements;
    if (m.input == Input::Quad) AppendUiQuadInstanceLayout(elements);
    if (m.input == Input::Glyph) AppendGlyphInstanceLayout(elements);
    // The order matters: the overlay state is the base, then target and blend replace single
    // fields of it. Calling it later would undo both.
    ApplyOverlayState(ci);
    ApplyTarget(ci, m.target);
    ApplyBlend(ci, m.blend);
    auto& g = ci.GraphicsPipeline;
    g.PrimitiveTopology = m.topology;
    // The create info keeps raw pointers into elements and into the vectors of m. Both must stay
    // alive and unresized until FinalizePSO returns, so nothing may be appended after this point.
    g.InputLayout.LayoutElements = elements.data();
    g.InputLayout.NumElements = Uint32(elements.size());
    auto& layout = ci.PSODesc.ResourceLayout;
    // A shader resource that is missing from vars becomes dynamic. A constant buffer meant to be
    // bound once therefore needs its own static entry there.
    layout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
    layout.NumVariables = Uint32(m.vars.size());
    layout.Variables = m.vars.data();
    layout.NumImmutableSamplers = Uint32(m.samplers.size());
    layout.ImmutableSamplers = m.samplers.data();
    FinalizePSO(ci, m.type, m.statics.data(), m.statics.size(), out, nullptr, 0);
}

// Passes false as the last argument, where CreateUiScreenBindless passes true for its DXC compile.
// The caller has to release the returned pair.
PipelineRefs Load(const char* shaderName, const char* file, const ShaderMacroList& macros) {
    return ShaderLoader::LoadVertexPixel(shaderName, ShaderLoader::CoreShaderPath(file), macros, false);
}

// Loads, and builds the member when both stages compiled.
void LoadAndFinalize(PipelinesMember& m, const char* shaderName, const char* file, const ShaderMacroList& macros) {
    // A stage that did not compile comes back null. Release still runs in that case, so a vertex
    // shader whose pixel shader failed is not kept.
    PipelineRefs refs = Load(shaderName, file, macros);
    if (refs.vs && refs.ps) Finalize(m, refs.vs, refs.ps);
    refs.Release();
}

ShaderMacroList Macros(std::initializer_list<const char*> names) {
    ShaderMacroList m;
    for (const char* n : names) m.Add(n, "1");
    return m;
}

bool Built(PipelineType t) { return GetPSO(t) != nullptr; }

// The mask branch has no name for variant 0, which CreateUiTextFamily turns away before it asks.
// Any variant other than 0 and 1 gets the add name.
const char* TextPipelineName(uint32_t variant, bool displayLayer, bool mask) {
    if (mask) {
        if (variant == 1) return displayLayer ? "UiTextMask keep display layer PSO" : "UiTextMask keep PSO";
        return displayLayer ? "UiTextMask add display layer PSO" : "UiTextMask add PSO";
    }
    if (variant == 0) return displayLayer ? "UiTextScreen display layer PSO" : "UiTextScreen PSO";
    if (variant == 1) return displayLayer ? "UiTextScreen LCD keep display layer PSO" : "UiTextScreen LCD keep PSO";
    return displayLayer ? "UiTextScreen LCD add display layer PSO" : "UiTextScreen LCD add PSO";
}

// A lazy pair: both members from one compiled pair, with the pair's tried flag.
bool LazyPair(bool& tried, PipelineType first, PipelineType second, const char* shaderName, const char* file,
              bool mask) {
    // The common path on repeated calls: with both slots filled nothing is loaded and the flag is
    // not looked at.
    if (Built(first) && Built(second)) return true;
    // Without the plain text member the pair is refused, but the attempt is not used up: tried is
    // still false, so a later call can build once UiTextScreen exists.
    if (tried || !Built(PipelineType::UiTextScreen)) return false;
    tried = true;
    PipelineRefs refs = Load(shaderName, file, Macros({"UI_TEXT_SCREEN", "UI_TEXT_LCD"}));
    if (!refs.vs || !refs.ps) {
        refs.Release();
        return false;
    }
    // Has to come before the family calls, because variants 1 and 2 bind the pass and gamma
    // buffers as static resources while they are built.
    CreateUiTextConstants();
    CreateUiTextFamily(refs.vs, refs.ps, 1, false, mask);
    CreateUiTextFamily(refs.vs, refs.ps, 2, false, mask);
    refs.Release();
    // One member alone counts as failure, since keep and add only work together. The flag then
    // stays true and no further attempt is made.
    if (!Built(first) || !Built(second)) return false;
    // Cleared on success, so that if the slots are emptied later the pair can be built again
    // without waiting for a reset.
    tried = false;
    return true;
}

// Builds the keep and add twins of a text pair from one compile, as LazyPair does, but without a
// tried flag: each call compiles again.
void DisplayLayerPair(const char* shaderName, const char* file, bool mask) {
    PipelineRefs refs = Load(shaderName, file, Macros({"UI_TEXT_SCREEN", "UI_TEXT_LCD", "UI_DISPLAY_LAYER"}));
    if (refs.vs && refs.ps) {
        CreateUiTextFamily(refs.vs, refs.ps, 1, true, mask);
        CreateUiTextFamily(refs.vs, refs.ps, 2, true, mask);
    }
    refs.Release();
}

// The support checks every bindless member makes first; false when it has to stop.
bool BindlessAvailable(PipelineType type, const char* skipMessage, const char* dxcMessage) {
    // Tested before DXC, so a device without runtime arrays reports that limit and never the
    // missing compiler.
    if (!BindlessTextureTable::Instance().IsSupported()) {
        if (std::find(g_skipsSaid.begin(), g_skipsSaid.end(), type) == g_skipsSaid.end()) {
            g_skipsSaid.push_back(type);
            LogInfo(skipMessage);
        }
        // Recorded on every call, unlike the log line above it, so a rebuild that starts with
        // empty reasons gets this one back.
        PsoDump::RecordSkipReason(type, kSkipNoRuntimeArrays);
        return false;
    }
    // Logged as an error each time, not once: here the device could run the member and only the
    // compiler is absent.
    if (!IsDxcLoaded()) {
        LogError(dxcMessage);
        PsoDump::RecordSkipReason(type, kSkipNoDxc);
        return false;
    }
    return true;
}

}  // namespace

// Builds the general quad pipeline, which samples both a texture and a clip mask for every batch.
// The lean variants below start from the same state and drop one or both of these.
void CreateUiScreen(bool displayLayer) {
    PipelinesMember m{displayLayer ? PipelineType::UiScreenDisplayLayer : PipelineType::UiScreen,
             displayLayer ? "UiScreen display layer PSO" : "UiScreen PSO"};
    m.input = Input::Quad;
    m.target = displayLayer ? Target::DisplayLayer : Target::Preset;
    m.vars = {Var("UiScreen", kStatic, SHADER_TYPE_VERTEX), Var("uiPaintContexts", kDynamic, kVertexPixel),
              Var("texSampler", kDynamic), Var("clipMask", kDynamic)};
    // The names follow the engine's combined-sampler convention, texture name plus "_sampler".
    // Renaming a texture in the shader means changing its variable and its sampler here together.
    m.samplers = {Sampler("texSampler_sampler", LinearClamp()), Sampler("clipMask_sampler", LinearClamp())};
    // A static variable is bound once on the pipeline and shared by all its bindings, so new
    // values reach the shader through the buffer's contents and not by binding another buffer.
    m.statics = {{SHADER_TYPE_VERTEX, "UiScreen", ConstantBuffer("UiScreen CB")}};
    LoadAndFinalize(m, displayLayer ? "UiScreenDisplayLayer" : "UiScreen", "Ui.hlsl",
                    AppendDisplayLayerMacro(UiScreenMacros(false, false), displayLayer));
}

namespace {

// Gives the debug name when pso is true and the shader name otherwise. The table is indexed by the
// raw variant, so the order of its entries must follow the bit values: 1 untextured, 2 box clip, 3
// both.
const char* LeanName(bool displayLayer, uint8_t variant, bool pso) {
    static const char* const kNames[2][2][kUiQuadVariants] = {
        {{"", "UiScreenUntextured", "UiScreenBoxClip", "UiScreenPlain"},
         {"", "UiScreenUntextured PSO", "UiScreenBoxClip PSO", "UiScreenPlain PSO"}},
        {{"", "UiScreenUntexturedDisplayLayer", "UiScreenBoxClipDisplayLayer", "UiScreenPlainDisplayLayer"},
         {"", "UiScreenUntextured display layer PSO", "UiScreenBoxClip display layer PSO",
          "UiScreenPlain display layer PSO"}}};
    return kNames[displayLayer ? 1 : 0][pso ? 1 : 0][variant];
}

// The general member's state with only the resources the variant's pixel stage reads.
void CreateLeanUiQuad(bool displayLayer, uint8_t variant) {
    LeanMember& lean = g_lean[displayLayer ? 1 : 0][variant];
    // Marked before any work, so each way of failing below still counts as the one attempt.
    lean.tried = true;
    PipelinesMember m{displayLayer ? PipelineType::UiScreenDisplayLayer : PipelineType::UiScreen,
                      LeanName(displayLayer, variant, true)};
    m.input = Input::Quad;
    m.target = displayLayer ? Target::DisplayLayer : Target::Preset;
    m.vars = {Var("UiScreen", kStatic, SHADER_TYPE_VERTEX), Var("uiPaintContexts", kDynamic, kVertexPixel)};
    m.statics = {{SHADER_TYPE_VERTEX, "UiScreen", ConstantBuffer("UiScreen CB")}};
    ShaderMacroList macros = AppendDisplayLayerMacro(UiScreenMacros(false, false), displayLayer);
    // Each bit adds a macro and leaves out the matching variable and sampler, so the layout names
    // only what the shader still has. Variant 1 keeps clipMask, variant 2 keeps texSampler, and
    // variant 3 has neither and no immutable sampler at all.
    if (variant & kUiQuadUntextured) {
        macros.Add("UI_QUAD_UNTEXTURED", "1");
    } else {
        m.vars.push_back(Var("texSampler", kDynamic));
        m.samplers.push_back(Sampler("texSampler_sampler", LinearClamp()));
    }
    if (variant & kUiQuadBoxClip) {
        macros.Add("UI_QUAD_BOX_CLIP", "1");
    } else {
        m.vars.push_back(Var("clipMask", kDynamic));
        m.samplers.push_back(Sampler("clipMask_sampler", LinearClamp()));
    }
    PipelineRefs refs = Load(LeanName(displayLayer, variant, false), "Ui.hlsl", macros);
    // RefCntAutoPtr overloads the unary & operator, so std::addressof is needed to get the address
    // of the smart pointer itself.
    PipelineOutPair out{std::addressof(lean.pso), std::addressof(lean.srb)};
    if (refs.vs && refs.ps) Finalize(m, refs.vs, refs.ps, &out);
    refs.Release();
    if (lean.pso && lean.srb) ++g_leanBuilds;
}

// Maps a general type to the first index of g_lean. Callers must test for -1 before they use it as
// an index.
int32_t LeanTarget(PipelineType general) {
    if (general == PipelineType::UiScreen) return 0;
    if (general == PipelineType::UiScreenDisplayLayer) return 1;
    return -1;
}

}  // namespace

LeanUiQuad LeanUiQuadMember(PipelineType general, uint8_t variant) {
    const int32_t t = LeanTarget(general);
    // Variant 0 is the general member and has no lean form. Larger values than 3 would read past
    // the table, so they get the empty answer too.
    if (t < 0 || variant == 0 || variant >= kUiQuadVariants) return {};
    LeanMember& m = g_lean[t][variant];
    // The count rises by one per call, so each pass may ask only once per variant. Calls 1 to 7
    // return null; the 8th makes asks equal to 8, builds within the call and already returns the
    // new member. That pass pays the whole compile time.
    if (!m.tried && ++m.asks >= kLeanUiQuadPasses) {
        const auto start = std::chrono::steady_clock::now();
        CreateLeanUiQuad(t == 1, variant);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        const std::string line = std::string("  ") + LeanName(t == 1, variant, true) + (m.pso ? " built in " : " failed in ") +
                                 std::to_string(ms) + " ms, after " + std::to_string(m.asks) + " passes asked for it.";
        if (m.pso) LogInfo(line);
        else LogWarn(line + " The general member draws its batches.");
    }
    // Gives out plain pointers without a reference of their own. They hold until
    // ReleaseLeanUiQuads, so a caller should ask again each pass rather than keep them. After a
    // failed build the answer stays empty.
    return m.pso && m.srb ? LeanUiQuad{m.pso, m.srb} : LeanUiQuad{};
}

void BuildLeanUiQuads(PipelineType general) {
    const int32_t t = LeanTarget(general);
    if (t < 0) return;
    // Ignores the ask count but respects tried, so members already built, and those that failed,
    // are left alone. Starting at 1 skips the unused entry.
    for (uint8_t v = 1; v < kUiQuadVariants; ++v)
        if (!g_lean[t][v].tried) CreateLeanUiQuad(t == 1, v);
}

void ReleaseLeanUiQuads() {
    for (auto& target : g_lean)
        for (LeanMember& m : target) {
            // Clearing tried and asks along with the references starts the count from zero, so a
            // lean member returns only after another kLeanUiQuadPasses passes ask for it, or
            // through BuildLeanUiQuads.
            m.srb.Release();
            m.pso.Release();
            m.tried = false;
            m.asks = 0;
        }
    g_leanBuilds = 0;
}

uint32_t LeanUiQuadBuilds() { return g_leanBuilds; }

void CreateUiScreenBindlessFamily() {
    // Called for its effects, the log line and the recorded skip reason; nothing here depends on
    // the result.
    BindlessAvailable(PipelineType::UiScreenBindless,
                      "  UiScreenBindless PSO skipped: device lacks runtime descriptor arrays -- the UI pass keeps the "
                      "per-texture path (#1161).",
                      "[PipelineStateCache] UiScreenBindless PSO unavailable: DXC is not loaded -- the UI pass keeps the "
                      "per-texture run path.");
    // Past these checks the family needs an explicit resource signature, which the device
    // layer cannot make; DXC, which every later step needs, never loads on this platform.
}

bool CreateUiScreenBindless(bool displayLayer) {
    const PipelineType type = displayLayer ? PipelineType::UiScreenBindlessDisplayLayer : PipelineType::UiScreenBindless;
    const ShaderMacroList macros = AppendDisplayLayerMacro(
        UiScreenMacros(true, BindlessTextureTable::Instance().NonUniformIndexing()), displayLayer);
    PipelineRefs refs = ShaderLoader::LoadVertexPixel(displayLayer ? "UiScreenBindlessDisplayLayer" : "UiScreenBindless",
                                                      ShaderLoader::CoreShaderPath("Ui.hlsl"), macros, true);
    // Taken before Release, so the test below does not rely on what the pair holds afterwards.
    const bool compiled = refs.vs && refs.ps;
    refs.Release();
    if (!compiled) {
        LogError("[PipelineStateCache] UiScreenBindless shader compile failed (DXC) -- the UI pass keeps the per-texture "
                 "path.");
        PsoDump::RecordSkipReason(type, "the DXC shader compile failed");
        return false;
    }
    // The pipeline takes the family's explicit resource signature, which the device layer
    // cannot make: creation fails as a missing signature would.
    LogError("[PipelineStateCache] UiScreenBindless PSO creation failed -- the UI pass keeps the per-texture path.");
    return false;
}

void CreateUiTextScreen() {
    // A new plain text build gives both lazy pairs one fresh attempt, since an earlier failure
    // need not repeat. The flags are reset even if the compile below fails, but LazyPair then
    // still waits for the plain member.
    g_lcdTried = false;
    g_maskTried = false;
    PipelineRefs refs = Load("UiTextScreen", "UiText.hlsl", Macros({"UI_TEXT_SCREEN"}));
    if (refs.vs && refs.ps) CreateUiTextFamily(refs.vs, refs.ps, 0, false, false);
    refs.Release();
}

// Builds one text member from shaders the caller has already compiled and still owns, so that keep
// and add can share one pair. Variant 0 is plain text, 1 the keep pass and 2 the add pass.
void CreateUiTextFamily(IShader* vs, IShader* ps, uint32_t variant, bool displayLayer, bool mask) {
    // A mask has no plain variant. Without this test, mask with variant 0 would work out to type
    // 52 below and take the place of the mask add member.
    if (!vs || !ps || variant > 2 || (mask && variant == 0)) return;
    // Depends on the numbering of PipelineType: text is 48, 49 and 50 for variants 0 to 2, mask
    // keep is 51 and mask add 52. The display-layer twins lie 7 higher, so mask add on the display
    // layer is 52 + 7 = 59.
    const int32_t base = mask ? 51 + (variant != 1 ? 1 : 0) : 48 + int32_t(variant);
    PipelinesMember m{PipelineType(base + (displayLayer ? 7 : 0)), TextPipelineName(variant, displayLayer, mask)};
    m.input = Input::Glyph;
    m.target = displayLayer ? Target::DisplayLayer : Target::Preset;
    // The variant doubles as the blend mode: 0 leaves the overlay blending, 1 multiplies the
    // destination, 2 adds to it.
    m.blend = int(variant);
    IBuffer* cb = ConstantBuffer("UiTextScreen CB");
    // The pixel-stage entry of UiTextScreen has to stay second both here and in statics, because
    // the mask branch below removes it by position. New entries belong at the end.
    m.vars = {Var("UiTextScreen", kStatic, SHADER_TYPE_VERTEX), Var("UiTextScreen", kStatic, SHADER_TYPE_PIXEL),
              Var("uiTextPaintContexts", kDynamic, kVertexPixel), Var("atlasSampler", kDynamic),
              Var("clipMask", kDynamic)};
    m.statics = {{SHADER_TYPE_VERTEX, "UiTextScreen", cb}, {SHADER_TYPE_PIXEL, "UiTextScreen", cb}};
    if (variant != 0) {
        m.vars.push_back(Var("UiTextPass", kStatic));
        m.vars.push_back(Var("UiTextLcdGamma", kStatic));
        // The pass buffer is chosen by variant, so keep and add can run the same compiled shader
        // with different constants. The gamma buffer is common to both.
        m.statics.push_back({SHADER_TYPE_PIXEL, "UiTextPass", UiTextPassBuffer(variant)});
        m.statics.push_back({SHADER_TYPE_PIXEL, "UiTextLcdGamma", UiTextLcdGammaBuffer()});
    }
    if (mask) {
        // The mask pixel stage reads coverage from its page and never the text constants.
        m.vars.erase(m.vars.begin() + 1);
        m.statics.erase(m.statics.begin() + 1);
    }
    // A mask quad lies texel for pixel on its page: nearest sampling reads its own texels
    // whatever the glyph's place on the page, where a linear one mixes in its neighbours
    // by the rounding of that place.
    m.samplers = {Sampler("atlasSampler_sampler", mask ? PointClamp() : LinearClamp()),
                  Sampler("clipMask_sampler", LinearClamp())};
    Finalize(m, vs, ps);
}

bool CreateUiTextScreenLcd() {
    return LazyPair(g_lcdTried, PipelineType::UiTextScreenLcdKeep, PipelineType::UiTextScreenLcdAdd, "UiTextScreenLcd",
                    "UiText.hlsl", false);
}

bool CreateUiTextMask() {
    return LazyPair(g_maskTried, PipelineType::UiTextMaskKeep, PipelineType::UiTextMaskAdd, "UiTextMask",
                    "UiTextMask.hlsl", true);
}

void CreateUiTextScreenLcdDisplayLayer() { DisplayLayerPair("UiTextScreenLcdDisplayLayer", "UiText.hlsl", false); }
void CreateUiTextMaskDisplayLayer() { DisplayLayerPair("UiTextMaskDisplayLayer", "UiTextMask.hlsl", true); }

void CreateUiDisplayLayerComposite() {
    PipelinesMember m{PipelineType::UiDisplayLayerComposite, "UiDisplayLayer composite PSO"};
    // The only member here drawn as a triangle list. It has no vertex input and no constants, just
    // the layer texture, which it lays over the target with premultiplied blending.
    m.topology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    m.blend = 3;
    m.vars = {Var("uiDisplayLayer", kDynamic)};
    LoadAndFinalize(m, "UiDisplayLayer", "UiDisplayLayer.hlsl", ShaderMacroList{});
}

// Five groups that share no slot and no lazily made state, so that each can build on a
// worker of its own: one compiled shader each, with its one or two members (the screen
// group's composite beside it). The first frame waits for the slowest group.
void BuildDisplayLayerGroup(uint32_t group) {
    // The cases must stay numbered 0 to kDisplayLayerGroups - 1, as the builders loop over that
    // range. An extra group needs both a case and a higher constant, and a number without a case
    // builds nothing.
    switch (group) {
        case 0:
            // The display layer is usable only beside the glyph-mask pair: built here, off the
            // main thread, rather than inside the first frame that draws masks.
            (void)CreateUiTextMask();
            break;
        case 1:
            CreateUiScreen(true);
            // The bindless twin is tried only if the direct bindless member exists, which avoids a
            // compile and an error line on devices that skipped it.
            if (Built(PipelineType::UiScreenBindless)) CreateUiScreenBindless(true);
            CreateUiDisplayLayerComposite();
            break;
        case 2: {
            PipelineRefs refs = Load("UiTextScreenDisplayLayer", "UiText.hlsl", Macros({"UI_TEXT_SCREEN", "UI_DISPLAY_LAYER"}));
            if (refs.vs && refs.ps) CreateUiTextFamily(refs.vs, refs.ps, 0, true, false);
            refs.Release();
            break;
        }
        case 3:
            CreateUiTextMaskDisplayLayer();
            break;
        case 4:
            CreateUiTextScreenLcdDisplayLayer();
            break;
        default: break;
    }
}

// What a page's first frame samples through each group's members at a target of w x h:
// the white stand-in (also the clip mask without one), icons in sRGB (16 and 14 pixels:
// sides with and without a power of two), the glyph-mask pages (512 x 512) and the layer
// itself, composited. The text-atlas members (groups 2 and 4) are left out: documentation
// pages draw their text through the masks, and a variant warmed but not drawn only delays
// the frame on the driver's one queue thread.
void DisplayLayerWarmDraws(uint32_t group, uint32_t w, uint32_t h, std::vector<WarmDraw>& out) {
    ITextureView* white = DummyWhiteMaterialMap();
    if (!white) return;
    const TextureDesc stand = white->GetTexture()->GetDesc();
    // Group 1 appends four draws, three for the quads and one for the composite, and group 3
    // appends two. Other groups append none, and entries already in out are kept.
    if (group == 1) {
        for (const TextureDesc& t : {stand, WarmTextureShape(TEX_FORMAT_RGBA8_UNORM_SRGB, 16, 16),
                                     WarmTextureShape(TEX_FORMAT_RGBA8_UNORM_SRGB, 14, 14)})
            out.push_back({PipelineType::UiScreenDisplayLayer, {{"texSampler", t}, {"clipMask", stand}}});
        out.push_back({PipelineType::UiDisplayLayerComposite,
                       {{"uiDisplayLayer", WarmTextureShape(TEX_FORMAT_RGBA8_UNORM, w, h)}}});
    } else if (group == 3) {
        for (PipelineType t : {PipelineType::UiTextMaskKeepDisplayLayer, PipelineType::UiTextMaskAddDisplayLayer})
            out.push_back({t, {{"atlasSampler", WarmTextureShape(TEX_FORMAT_RGBA8_UNORM, 512, 512)}, {"clipMask", stand}}});
    }
}

void BuildDisplayLayerMembers() {
    const auto start = std::chrono::steady_clock::now();
    // Runs the groups one after another on the calling thread, so the logged time is their sum and
    // not that of the slowest.
    for (uint32_t g = 0; g < kDisplayLayerGroups; ++g) BuildDisplayLayerGroup(g);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    LogInfo("  Display layer pipelines built in " + std::to_string(ms) + " ms.");
}

void CreateUiWorld() {
    PipelinesMember m{PipelineType::UiWorld, "UiWorld PSO"};
    // Instances and canvases are read as vertex-stage buffers, so the input stays None. The world
    // target adds the depth test and the scene's formats.
    m.target = Target::World;
    m.vars = {Var("Matrices", kStatic, SHADER_TYPE_VERTEX), Var("uiInstances", kDynamic, SHADER_TYPE_VERTEX),
              Var("uiCanvases", kDynamic, SHADER_TYPE_VERTEX), Var("uiPaintContexts", kDynamic, kVertexPixel),
              Var("texSampler", kDynamic), Var("clipMask", kDynamic)};
    m.samplers = {Sampler("texSampler_sampler", LinearClamp()), Sampler("clipMask_sampler", LinearClamp())};
    m.statics = {{SHADER_TYPE_VERTEX, "Matrices", ConstantBuffer("Matrices CB")}};
    LoadAndFinalize(m, "UiWorld", "Ui.hlsl", UiWorldMacros(false, false));
}

void CreateUiWorldBindless() {
    BindlessAvailable(PipelineType::UiWorldBindless,
                      "  UiWorldBindless PSO skipped: device lacks runtime descriptor arrays -- the world UI pass keeps "
                      "the per-texture path (#1164).",
                      "[PipelineStateCache] UiWorldBindless PSO unavailable: DXC is not loaded -- the world UI pass "
                      "keeps the per-texture run path.");
}

void CreateUiTextWorld() {
    PipelinesMember m{PipelineType::UiTextWorld, "UiTextWorld PSO"};
    // The text counterpart of UiWorld, with an atlas in place of the texture. It has one member
    // only: no LCD or mask pair is built for world text.
    m.target = Target::World;
    m.vars = {Var("Matrices", kStatic, SHADER_TYPE_VERTEX), Var("uiTextInstances", kDynamic, SHADER_TYPE_VERTEX),
              Var("uiTextCanvases", kDynamic, SHADER_TYPE_VERTEX), Var("uiTextPaintContexts", kDynamic, kVertexPixel),
              Var("atlasSampler", kDynamic), Var("clipMask", kDynamic)};
    m.samplers = {Sampler("atlasSampler_sampler", LinearClamp()), Sampler("clipMask_sampler", LinearClamp())};
    m.statics = {{SHADER_TYPE_VERTEX, "Matrices", ConstantBuffer("Matrices CB")}};
    LoadAndFinalize(m, "UiTextWorld", "UiText.hlsl", Macros({"UI_TEXT_WORLD"}));
}

}  // namespace PipelineStateCache

void InstallUiAndTwoDimensionalFamilies() {
    namespace Psc = PipelineStateCache;
    // Wrapped in a lambda because a family step takes no argument, while this creator needs to
    // know its target.
    Psc::SetFamilyCreator(Psc::FamilyStep::UiScreen, [] { Psc::CreateUiScreen(false); });
    Psc::SetFamilyCreator(Psc::FamilyStep::UiScreenBindless, Psc::CreateUiScreenBindlessFamily);
    Psc::SetFamilyCreator(Psc::FamilyStep::UiTextScreen, Psc::CreateUiTextScreen);
    Psc::SetFamilyCreator(Psc::FamilyStep::UiWorld, Psc::CreateUiWorld);
    Psc::SetFamilyCreator(Psc::FamilyStep::UiWorldBindless, Psc::CreateUiWorldBindless);
    Psc::SetFamilyCreator(Psc::FamilyStep::UiTextWorld, Psc::CreateUiTextWorld);
    Psc::SetFamilyCreator(Psc::FamilyStep::Sprite2D, Psc::CreateSprite2D);
    Psc::SetFamilyCreator(Psc::FamilyStep::Sprite2DBindless, Psc::CreateSprite2DBindless);
    Psc::SetFamilyCreator(Psc::FamilyStep::Vec2D, Psc::CreateVec2DFamily);
    Psc::SetTwoDimensionalSetBuilder(Psc::BuildTwoDimensionalTypes);
    Psc::SetDisplayLayerBuilder(Psc::BuildDisplayLayerMembers);
    Psc::SetDisplayLayerGroups(Psc::BuildDisplayLayerGroup, Psc::kDisplayLayerGroups);
    Psc::SetDisplayLayerWarmDraws(Psc::DisplayLayerWarmDraws);
    // The lean quads are not in the cache's slots, so this hook is how the cache gets them
    // released; without it they would outlive the other pipelines.
    Psc::SetOutsideSlotsRelease(Psc::ReleaseLeanUiQuads);
    // Both calls may be repeated freely: LazyPair returns at once when its pair exists or has
    // already failed. The results are dropped, as the slots themselves show what was built.
    Psc::SetFirstUseBuilder([] {
        (void)Psc::CreateUiTextScreenLcd();
        (void)Psc::CreateUiTextMask();
    });
}

}  // namespace Oskeldar::Quorvane::Graphics
