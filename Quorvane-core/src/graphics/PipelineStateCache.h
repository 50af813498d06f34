#pragma once
// The pipeline-state cache: one canonical pipeline and one resource binding per
// PipelineType (and, while VR siblings are enabled, a sibling with the opposite winding),
// built in families selected by render-feature bits, looked up by type, rebuilt when the
// sample count changes and released in order at shutdown. Process-wide state; pipelines
// are built on one thread at a time (the device worker at boot, otherwise the main
// thread) and read without locks between builds.
#include "graphics/PipelineType.h"
#include "graphics/PsoDump.h"
#include "graphics/RenderObjects.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {

struct VertexLayout;
struct WarmDraw;

struct StaticVariableBinding {
    uint32_t shaderStages = 0;
    const char* name = nullptr;
    IDeviceObject* object = nullptr;
};
struct StaticTextureBinding {
    uint32_t shaderStages = 0;
    const char* name = nullptr;
    ITextureView* view = nullptr;
};
struct PipelineOutPair {
    RefCntAutoPtr<IPipelineState>* pso = nullptr;
    RefCntAutoPtr<IShaderResourceBinding>* srb = nullptr;
};

namespace PipelineStateCache {

// ---- build driver ----
void Initialize(int32_t profile, RenderFeatureMask families);
void InitializeAndFinish(int32_t profile, RenderFeatureMask families);
void FinishBootBuild();
void BuildFamilies(RenderFeatureMask families);
void CreateAllFamilies(RenderFeatureMask families);
RenderFeatureMask BuiltFamilies();
uint32_t Generation();
void RebuildAll();
void ReleaseAll();
void ReleaseEverything();

// The creator of a family step that another part of the engine provides (the UI, 2D and
// scene families); a step without one builds nothing.
using FamilyCreator = void (*)();
enum class FamilyStep : uint8_t {
    Scene = 0, Sprite2D, Sprite2DBindless, Vec2D, UiScreen, UiScreenBindless, UiTextScreen, UiWorld,
    UiWorldBindless, UiTextWorld, Count
};
void SetFamilyCreator(FamilyStep step, FamilyCreator creator);
// The TwoDimensional profile's set (Sprite2D and Vec2D); provided with the 2D families.
void SetTwoDimensionalSetBuilder(FamilyCreator builder);

// ---- creator tail ----
void FinalizePSO(GraphicsPipelineStateCreateInfo& ci, PipelineType type, const StaticVariableBinding* vars,
                 size_t varCount, PipelineOutPair* out, const StaticTextureBinding* textures, size_t textureCount);
void FinalizePSO(GraphicsPipelineStateCreateInfo& ci, PipelineType type, const std::vector<StaticVariableBinding>& vars,
                 PipelineOutPair* out, const std::vector<StaticTextureBinding>& textures);
void CreateVRFlippedSibling(const GraphicsPipelineStateCreateInfo& ci, PipelineType type, const char* name);
void SetStaticVariable(IPipelineState* pso, uint32_t shaderStages, const char* name, IDeviceObject* object);
void LogCreating(const char* what);
void AllPsosCreatedLog(std::chrono::steady_clock::time_point start);

// ---- presets ----
void ApplySceneTargetStates(GraphicsPipelineStateCreateInfo& ci, bool blend);
void ApplyOverlayState(GraphicsPipelineStateCreateInfo& ci);
void Apply2DState(GraphicsPipelineStateCreateInfo& ci);

// False here: there is no DXC compiler on this platform.
bool IsDxcLoaded();

// ---- lookups ----
IPipelineState* GetPSO(PipelineType type);
IShaderResourceBinding* GetSRB(PipelineType type);
IPipelineState* GetVRFlippedPSO(PipelineType type);
bool BindlessMeshFamilyReady();
bool TexArrayFamilyReady();
bool Sprite2DBindlessReady();
bool UiScreenBindlessReady();
bool UiWorldBindlessReady();
bool DisplayLayerTextReady();
bool BindlessVariantOf(PipelineType instanced, PipelineType& out);
bool TexArrayVariantOf(PipelineType instanced, PipelineType& out);
bool PipelineTypeForShader(const std::string& shaderName, uint8_t materialClass, PipelineType& out);
// On until switched off; an engine boot switches them on in VR render mode only.
void SetVRSiblingsEnabled(bool enabled);
// The mirrored-winding siblings made since the process started.
uint32_t MirroredPipelinesMade();
void SetVRFlippedActive(bool active);
bool VRFlippedActive();

// ---- the display-layer build ----
// The eight display-layer pipelines (53 to 60) are built by background jobs once the
// screen UI and screen text pipelines exist, one job per group of members when the family
// gives groups (they write disjoint slots, so they build side by side); the main thread
// polls them once a frame and reads those slots only after it has seen every job finish.
// Main thread only, but for the start a family build makes itself (below).
bool StartDisplayLayerBuild();
// While set, a family build starts the display layer's build as soon as its screen UI
// members stand, so that the groups build beside the rest of that build (the boot's post
// passes, on the device worker while the main thread waits for it). The time of such a
// start since the last set (ms on the boot timeline), or -1; read it once that build has
// been joined.
void SetDisplayLayerStartWithScreenUi(bool on);
double DisplayLayerStartedWithScreenUiMs();
bool PollDisplayLayerBuild();
// Finishes a build in flight whose job is done, starting none; true while one is still in
// flight. The frame calls it whether or not anything draws, so a build once asked for
// always ends.
bool SettleDisplayLayerBuild();
void FinishDisplayLayerBuild();
bool DisplayLayerBuildInFlight();
bool DisplayLayerUsable();
// 0 idle, 1 in flight, 2 usable, 3 refused.
uint8_t DisplayLayerState();
// The UI family's builder of slots 53 to 60; without one the build refuses.
void SetDisplayLayerBuilder(FamilyCreator builder);
void BuildDisplayLayerPipelines();
// The same builder in `count` groups that share no slot: each runs as a job of its own.
using GroupCreator = void (*)(uint32_t group);
void SetDisplayLayerGroups(GroupCreator builder, uint32_t count);
// The jobs of the build in flight (0 when none).
uint32_t DisplayLayerBuildJobs();
// The first frame's draw-time shader variants: tiny draws of the built pipelines that
// frame uses (the post pass to the back buffer, and each display-layer group once its job
// is done, through the family's list), submitted without waiting. Called by the boot and
// then once a frame until the first frame is presented; returns the draws recorded.
using WarmDrawList = void (*)(uint32_t group, uint32_t width, uint32_t height, std::vector<WarmDraw>& out);
void SetDisplayLayerWarmDraws(WarmDrawList list);
uint32_t WarmFirstFrameVariants();

// ---- the post passes a first frame does not draw ----
// While set, a family build of the scene output makes only the tone map into the back
// buffer, which is all a first frame of the screen UI draws; PostTonemap and
// PostPassthrough (and their mirrors) wait. A background job builds them once the first
// frame is presented, or whatever needs them first builds them on its own thread.
void SetLaterPostPassesAfterFirstFrame(bool on);
// 0 none waiting, 1 waiting for the first frame, 2 a job builds them.
uint8_t LaterPostPassesState();
// Main thread: starts the job once the first frame is presented; true when it did.
bool StartLaterPostPasses();
// Ends a job that is done, starting none; true while one still builds.
bool SettleLaterPostPasses();
// Builds them now, or waits for the job: before their slots are read.
void FinishLaterPostPasses();

// Another family's members held outside the slots: ReleaseAll calls their release.
void SetOutsideSlotsRelease(FamilyCreator release);

// The pipelines a frame builds on first use (the LCD and mask text pairs), provided by the
// UI family; the descriptor dump builds them before it writes. Main thread only.
void SetFirstUseBuilder(FamilyCreator builder);
void BuildFirstUsePipelines();

// ---- layout-specific pipelines and per-worker resources ----
IPipelineState* GetPSOForLayout(PipelineType type, const VertexLayout& layout);
IShaderResourceBinding* GetSRBForLayout(PipelineType type, const VertexLayout& layout);
// The layout form of a type's creator (null layout: the canonical one); provided by the
// families that have layout variants.
using LayoutCreator = void (*)(PipelineType type, const VertexLayout* layout, PipelineOutPair* out);
void SetLayoutCreator(PipelineType type, LayoutCreator creator);
// The layout pipelines as the cache holds them (made on first use, gone at process exit).
class LayoutPsoMapView {
public:
    size_t Size() const;
    // The entry of {type, fingerprint, winding}, or null.
    IPipelineState* Find(PipelineType type, uint64_t fingerprint, bool vrFlipped) const;
    IShaderResourceBinding* FindSrb(PipelineType type, uint64_t fingerprint, bool vrFlipped) const;
};
LayoutPsoMapView LayoutPsoMap();
void CreatePerWorkerResources();
IBuffer* WorkerPerDrawBuffer(uint32_t worker);
IShaderResourceBinding* WorkerSRB(uint32_t worker, PipelineType type);
IShaderResourceBinding* GetWorkerSRB(uint32_t worker, PipelineType type, const VertexLayout& layout);

// ---- post-processing and anti-aliasing members ----
void CreatePostTonemap(bool toBackbuffer);
// The plain back-buffer output pass (PostTonemap.hlsl with POST_PLAIN), into the caller's
// pair, not a slot; false when it did not build. It writes the sRGB twin of an 8-bit UNORM
// back buffer's format (PlainOutputFormat), so the target's store does the encode.
TEXTURE_FORMAT PlainOutputFormat(TEXTURE_FORMAT backBuffer);
bool CreatePostTonemapPlain(RefCntAutoPtr<IPipelineState>& pso, RefCntAutoPtr<IShaderResourceBinding>& srb);
void CreatePostPassthrough();
void CreateSsaoApply(bool halfRes);
void CreateSmaa(int32_t pass);
void CreateCmaa2Resolve();
void CreateMsaaResolveDepth();

namespace Detail {
// Forget the slots, the built set and the flags (the generation keeps counting).
void ResetForTesting();
}

}  // namespace PipelineStateCache

}  // namespace Oskeldar::Quorvane::Graphics
