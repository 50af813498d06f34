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
// Held outside the slots. A member pays for its build only over a few frames, so it is
// built (on the main thread, within the pass) by the kLeanUiQuadPasses-th pass over its
// target that asks for it: a run that draws fewer frames never builds it, and until then
// the general member draws. Main thread only.
inline constexpr uint8_t kUiQuadUntextured = 1;
inline constexpr uint8_t kUiQuadBoxClip = 2;
inline constexpr uint32_t kUiQuadVariants = 4;
inline constexpr uint32_t kLeanUiQuadPasses = 8;
struct LeanUiQuad {
    IPipelineState* pso = nullptr;
    IShaderResourceBinding* srb = nullptr;
};
// A pass's one question per variant: the member, or null (variant 0, a type without lean
// members, one not built yet).
LeanUiQuad LeanUiQuadMember(PipelineType general, uint8_t variant);
// Builds a target's three members now.
void BuildLeanUiQuads(PipelineType general);
// Releases every member and forgets the asks.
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
