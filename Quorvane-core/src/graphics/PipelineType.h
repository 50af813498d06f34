#pragma once
// The closed list of engine pipelines and the render-feature bits that select which
// families are built. The values index the pipeline-state cache's slots and the records of
// the pipeline descriptor dump, so they never move.
#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane::Graphics {

enum class PipelineType : int32_t {
    SolidColor = 0, SolidColorBlend, CsgBrushVolume, CubemapSkybox, SpaceSky, ProceduralSky, TriplanarLit,
    SelectionOutline, BlockArray, BlockArrayBlend, BlockArrayDirectional, MeshPreviewWireframe, MeshPreviewNormal,
    MeshPreviewUVs, MeshPreviewMeshlets, SceneMeshletOverlay, ShadowDepth, ShadowDepthCutout, ShadowDepthSkinned,
    VertexColor, GrassVertexColor, TriplanarLitInstanced, TriplanarLitBlend, WaterSmoothGPU, VegetationPacked,
    Sprite2D, Sprite2DBindless, Vec2DFill, Vec2DStroke, Vec2DImage,
    PBRStandard = 30, PBRStandardCutout, PBRStandardBlend, PBRStandardInstanced, PBRStandardCutoutInstanced,
    PBRStandardBlendInstanced, PBRStandardInstancedBindless, PBRStandardCutoutInstancedBindless,
    PBRStandardBlendInstancedBindless, PBRStandardSkinned, PBRStandardInstancedTexArray,
    PBRStandardCutoutInstancedTexArray, PBRStandardBlendInstancedTexArray, Particle, UiScreen, UiScreenBindless,
    UiWorld, UiWorldBindless, UiTextScreen, UiTextScreenLcdKeep, UiTextScreenLcdAdd, UiTextMaskKeep, UiTextMaskAdd,
    UiScreenDisplayLayer, UiScreenBindlessDisplayLayer, UiTextScreenDisplayLayer, UiTextScreenLcdKeepDisplayLayer,
    UiTextScreenLcdAddDisplayLayer, UiTextMaskKeepDisplayLayer,
    UiTextMaskAddDisplayLayer = 59, UiDisplayLayerComposite, UiTextWorld, OverdrawDepth, OverdrawDepthCullNone,
    OverdrawDepthNoWrite, OverdrawDepthCullNoneNoWrite, OverdrawAlways, OverdrawAlwaysCullNone,
    OverdrawCutoutDepth, OverdrawCutoutAlways, CascadeTintDepth, CascadeTintDepthCullNone, CascadeTintDepthNoWrite,
    CascadeTintDepthCullNoneNoWrite, CascadeTintCutoutDepth, PostTonemap = 75, PostTonemapToBackbuffer,
    PostPassthrough, SsaoApply, SsaoApplyHalfRes, SmaaEdges, SmaaBlendWeights, SmaaNeighborhoodBlend, Cmaa2Resolve,
    MsaaResolveDepth, MsaaResolveEntityId, Vec2DVisibleFill, Vec2DImageArray,
    Count = 88
};
static_assert(int32_t(PipelineType::PBRStandard) == 30 && int32_t(PipelineType::UiTextMaskAddDisplayLayer) == 59 &&
              int32_t(PipelineType::PostTonemap) == 75 && int32_t(PipelineType::Vec2DImageArray) == 87);

inline constexpr int32_t kPipelineTypeCount = 88;

// "SolidColor" ... "Vec2DImageArray"; "?" outside 0..87.
const char* PipelineTypeName(PipelineType type);

// The screen UI and its display layer (UiScreen .. UiDisplayLayerComposite, the world UI's
// two slots excepted): drawn into the window's own targets, never in a VR eye.
bool DrawnOnScreenOnly(PipelineType type);

using RenderFeatureMask = uint32_t;
inline constexpr RenderFeatureMask kFeatureScreenUi = 0x01;
inline constexpr RenderFeatureMask kFeatureWorldUi = 0x02;
inline constexpr RenderFeatureMask kFeatureSprite2D = 0x04;
inline constexpr RenderFeatureMask kFeatureVector2D = 0x08;
inline constexpr RenderFeatureMask kFeatureSceneOutput = 0x10;
inline constexpr RenderFeatureMask kFeatureLit3D = 0x20;
inline constexpr RenderFeatureMask kFeatureAntiAliasing = 0x40;
inline constexpr RenderFeatureMask kAllRenderFeatures = 0x7F;
// "screen-ui", "world-ui", "sprite-2d", "vector-2d", "scene-output", "lit-3d",
// "anti-aliasing" of the set bits joined by ", "; "none" for an empty mask.
std::string RenderFeatureNames(RenderFeatureMask mask);

}  // namespace Oskeldar::Quorvane::Graphics
