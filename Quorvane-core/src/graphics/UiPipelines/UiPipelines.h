#pragma once
// The pipeline families of the user interface and of the 2D renderers: screen UI quads
// and text (plain, two-pass LCD and glyph-mask variants), the same retargeted at the UNORM
// display layer with its composite, world-space UI, sprites and the vector 2D members.
// Every creator loads its shader pair from "CoreShaders/HLSL", fills one create info and
// hands it to the cache's FinalizePSO; a member that fails leaves its slot empty. The
// bindless members stop where this platform stops them (no runtime descriptor arrays, no
// DXC). Creators run on the thread that builds pipelines; BuildDisplayLayerMembers runs on
// the display-layer build's job worker and writes only slots 53 to 60.
#include "graphics/PipelineType.h"
#include "graphics/ShaderLoader.h"

#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {

struct WarmDraw;

// The list with "UI_DISPLAY_LAYER" = "1" appended when the flag is set.
ShaderMacroList AppendDisplayLayerMacro(ShaderMacroList macros, bool displayLayer);

// {25, 27, 28, 29, 86, 87}: what a TwoDimensional host builds.
inline constexpr int32_t kTwoDimensionalPipelineTypes[] = {25, 27, 28, 29, 86, 87};

namespace PipelineStateCache {

void CreateUiScreen(bool displayLayer);
void CreateUiScreenBindlessFamily();
bool CreateUiScreenBindless(bool displayLayer);
void CreateUiTextScreen();
void CreateUiTextFamily(IShader* vs, IShader* ps, uint32_t variant, bool displayLayer, bool mask);
bool CreateUiTextScreenLcd();
bool CreateUiTextMask();
void CreateUiTextScreenLcdDisplayLayer();
void CreateUiTextMaskDisplayLayer();
void CreateUiDisplayLayerComposite();
void CreateUiWorld();
void CreateUiWorldBindless();
void CreateUiTextWorld();
// Slots 53 to 60, then the "built in N ms" line; the same members in groups that a build
// runs side by side.
void BuildDisplayLayerMembers();
inline constexpr uint32_t kDisplayLayerGroups = 5;
void BuildDisplayLayerGroup(uint32_t group);
// The draws that warm a finished group's members for a w x h target.
void DisplayLayerWarmDraws(uint32_t group, uint32_t w, uint32_t h, std::vector<WarmDraw>& out);

// ---- lean screen-quad members ----
// The screen quad pipeline of a target (UiScreen or UiScreenDisplayLayer) without the
// samples that a batch bound to the white stand-in reads as 1: variant bit 1 leaves out the
// texture (a batch without one), bit 2 the clip mask (likewise); 0 is the general member.
// Held outside the slots. While the later post passes wait for the first frame or build,
// asking only records the wish, and their job builds what was wished; otherwise a member
// never tried is built at its first use. Main thread, but for the job's build.
inline constexpr uint8_t kUiQuadUntextured = 1;
inline constexpr uint8_t kUiQuadBoxClip = 2;
inline constexpr uint32_t kUiQuadVariants = 4;
struct LeanUiQuad {
    IPipelineState* pso = nullptr;
    IShaderResourceBinding* srb = nullptr;
};
// Null for variant 0, for a type without lean members and while none can be drawn.
LeanUiQuad LeanUiQuadMember(PipelineType general, uint8_t variant);
// Builds every wished member not yet tried; the job's step.
void BuildWishedLeanUiQuads();
void ReleaseLeanUiQuads();
// Lean members made since the last release.
uint32_t LeanUiQuadBuilds();

void CreateSprite2D();
void CreateSprite2DBindless();
void CreateVec2DFamily();
// The TwoDimensional profile's build: the listed types, then the skip reason (and the
// alarm for a filled slot) of every other type.
void BuildTwoDimensionalTypes();

}  // namespace PipelineStateCache

// Puts the creators above behind the cache's family steps, its TwoDimensional set and
// its display-layer build.
void InstallUiAndTwoDimensionalFamilies();

namespace Detail {
// Clears the lazy text builders' tried flags.
void ResetUiPipelineFlagsForTesting();
bool UiTextLcdTried();
bool UiTextMaskTried();
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Graphics
