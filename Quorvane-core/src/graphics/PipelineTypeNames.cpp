/*
 * Turns pipeline types and render-feature masks into display names, and tells whether a type
 * belongs to the screen UI. The functions share no state and can be called in any order: each
 * works from the enum's integer value or the mask's bits alone. Both name tables are read by
 * position, so their order must follow the enum and the feature bits.
 */
#include "graphics/PipelineType.h"

namespace Oskeldar::Quorvane::Graphics {

const char* PipelineTypeName(PipelineType type) {
    // Entry n names the enumerator of value n. The bound rejects a surplus name at compile time,
    // but a missing one would compile and leave a null pointer in the last slot.
    static const char* const kNames[kPipelineTypeCount] = {
        "SolidColor", "SolidColorBlend", "CsgBrushVolume", "CubemapSkybox", "SpaceSky", "ProceduralSky",
        "TriplanarLit", "SelectionOutline", "BlockArray", "BlockArrayBlend", "BlockArrayDirectional",
        "MeshPreviewWireframe", "MeshPreviewNormal", "MeshPreviewUVs", "MeshPreviewMeshlets", "SceneMeshletOverlay",
        "ShadowDepth", "ShadowDepthCutout", "ShadowDepthSkinned", "VertexColor", "GrassVertexColor",
        "TriplanarLitInstanced", "TriplanarLitBlend", "WaterSmoothGPU", "VegetationPacked", "Sprite2D",
        "Sprite2DBindless", "Vec2DFill", "Vec2DStroke", "Vec2DImage", "PBRStandard", "PBRStandardCutout",
        "PBRStandardBlend", "PBRStandardInstanced", "PBRStandardCutoutInstanced", "PBRStandardBlendInstanced",
        "PBRStandardInstancedBindless", "PBRStandardCutoutInstancedBindless", "PBRStandardBlendInstancedBindless",
        "PBRStandardSkinned", "PBRStandardInstancedTexArray", "PBRStandardCutoutInstancedTexArray",
        "PBRStandardBlendInstancedTexArray", "Particle", "UiScreen", "UiScreenBindless", "UiWorld",
        "UiWorldBindless", "UiTextScreen", "UiTextScreenLcdKeep", "UiTextScreenLcdAdd", "UiTextMaskKeep",
        "UiTextMaskAdd", "UiScreenDisplayLayer", "UiScreenBindlessDisplayLayer", "UiTextScreenDisplayLayer",
        "UiTextScreenLcdKeepDisplayLayer", "UiTextScreenLcdAddDisplayLayer", "UiTextMaskKeepDisplayLayer",
        "UiTextMaskAddDisplayLayer", "UiDisplayLayerComposite", "UiTextWorld", "OverdrawDepth",
        "OverdrawDepthCullNone", "OverdrawDepthNoWrite", "OverdrawDepthCullNoneNoWrite", "OverdrawAlways",
        "OverdrawAlwaysCullNone", "OverdrawCutoutDepth", "OverdrawCutoutAlways", "CascadeTintDepth",
        "CascadeTintDepthCullNone", "CascadeTintDepthNoWrite", "CascadeTintDepthCullNoneNoWrite",
        "CascadeTintCutoutDepth", "PostTonemap", "PostTonemapToBackbuffer", "PostPassthrough", "SsaoApply",
        "SsaoApplyHalfRes", "SmaaEdges", "SmaaBlendWeights", "SmaaNeighborhoodBlend", "Cmaa2Resolve",
        "MsaaResolveDepth", "MsaaResolveEntityId", "Vec2DVisibleFill", "Vec2DImageArray"};
    const int32_t i = int32_t(type);
    // Count (88) and negative values fail the test before the table is read.
    return i >= 0 && i < kPipelineTypeCount ? kNames[i] : "?";
}

bool DrawnOnScreenOnly(PipelineType type) {
    const int32_t i = int32_t(type);
    // These two are 46 and 47, inside the range 44 to 60 tested below, so they must be ruled out
    // first.
    if (type == PipelineType::UiWorld || type == PipelineType::UiWorldBindless) return false;
    return i >= int32_t(PipelineType::UiScreen) && i <= int32_t(PipelineType::UiDisplayLayerComposite);
}

std::string RenderFeatureNames(RenderFeatureMask mask) {
    static const char* const kNames[7] = {"screen-ui",    "world-ui", "sprite-2d",    "vector-2d",
                                          "scene-output", "lit-3d",   "anti-aliasing"};
    std::string out;
    for (int i = 0; i < 7; ++i) {
        // Bit i selects name i: 0x11 gives "screen-ui, scene-output". Bits above the seventh are
        // ignored, so 0x80 alone gives "none".
        if ((mask & (1u << i)) == 0) continue;
        if (!out.empty()) out += ", ";
        out += kNames[i];
    }
    return out.empty() ? "none" : out;
}

}  // namespace Oskeldar::Quorvane::Graphics
