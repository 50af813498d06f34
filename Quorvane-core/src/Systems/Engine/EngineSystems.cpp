/*
 * Turns three tables of scene names into factories in the system registry. Registration walks the
 * tables and gives each row that this build serves a factory from MakeRowFactory. The factory runs
 * later, against the system list being assembled, and reads its row through a pointer, so rows
 * must outlive the factories. Ordinary rows create their steps through CreateStep. Some steps and
 * factories first look at what the list already holds, so the order of names in a scene can change
 * what is created.
 */
#include "Systems/Engine/EngineSystems.h"

#include <initializer_list>
#include <iterator>
#include <string>

#include "Host/Log.h"
#include "Ecs/Systems/SystemClasses.h"
#include "graphics/SceneServices.h"
#include "graphics/TextureRoute.h"

namespace Oskeldar::Quorvane::Systems {
namespace {

// The first flag is ifAbsent, the second startNow. Only the A forms look for an existing system,
// so a name built from P steps creates another instance each time it is listed.
constexpr RowStep P(const char* cls) { return {cls, false, false}; }      // plain
constexpr RowStep PS(const char* cls) { return {cls, false, true}; }      // plain, start hook at once
constexpr RowStep A(const char* cls) { return {cls, true, false}; }       // if absent
constexpr RowStep AS(const char* cls) { return {cls, true, true}; }       // if absent, start hook at once

// Takes at most six steps, the size of the row's array; UiLayout uses all six. Slots left over
// keep a null class, which the step code skips.
constexpr EngineSystemRow Row(const char* scene, uint8_t phase, RowKind kind, bool checks,
                              std::initializer_list<RowStep> steps, const char* sky = nullptr) {
    EngineSystemRow row{scene, phase, kind, checks, {}, sky};
    size_t i = 0;
    for (const RowStep& s : steps) row.steps[i++] = s;
    return row;
}

constexpr uint8_t U = kPhaseUpdate, I = kPhaseInput, R = kPhaseRender;
constexpr RowKind S = RowKind::Steps;

// A row with checks set has at least one entry of the same scene name in the order check table. An
// entry added there for an ordinary row has no effect until the row's flag is set here. UiLayout
// brings its companion systems along as if-absent steps, so listing UiImage or UiPaint after it
// adds no second instance.
const EngineSystemRow kUpdateRows[] = {
    Row("MoveByVelocity", U, S, false, {P("MoveByVelocitySystem")}),
    Row("BenchOrbitSpawn", U, S, false, {P("BenchOrbitSpawnSystem")}),
    Row("Fishtank2DSpawn", U, S, false, {P("Fishtank2DSpawnSystem")}),
    Row("OrbitalMotion", U, S, false, {P("OrbitalMotionSystem")}),
    Row("MoveByVelocity2D", U, S, false, {P("MoveByVelocity2DSystem")}),
    Row("AnimationPlayback", U, S, false, {P("AnimationPlaybackSystem")}),
    Row("ApplyGravity2D", U, S, false, {P("ApplyGravity2DSystem")}),
    Row("ApplyDamping2D", U, S, false, {P("ApplyDamping2DSystem")}),
    Row("Collide2D", U, S, false, {P("Collide2DSystem")}),
    Row("Integrate2D", U, S, false, {P("Integrate2DSystem")}),
    Row("Physics2DStep", U, S, true, {P("Physics2DStepSystem")}),
    Row("ImpactAudio2D", U, S, true, {P("ImpactAudio2DSystem")}),
    Row("ParticleUpdate", U, S, false, {P("ParticleUpdateSystem")}),
    Row("Bounce2D", U, S, false, {P("Bounce2DSystem")}),
    Row("Sprite2DFlipbook", U, S, false, {P("Sprite2DFlipbookSystem")}),
    Row("Rig2DAnimation", U, S, false, {P("Rig2DAnimationSystem")}),
    Row("ScriptRun", U, S, false, {P("ScriptRunSystem")}),
    Row("SkyDayNight", U, S, false, {P("SkyDayNightSystem")}),
    Row("RotateByAngularVelocity", U, S, false, {P("RotateByAngularVelocitySystem")}),
    Row("DistanceToPlayerSquare", U, S, false, {P("DistanceToPlayerSquareSystem")}),
    Row("WorldMatrix", U, S, false, {P("WorldMatrixSystem")}),
    Row("CsgBrush", U, S, false, {P("CsgBrushSystem")}),
    Row("Csg", U, S, false, {P("CsgSystem")}),
    Row("UiCanvasMetrics", U, S, false, {P("UiCanvasMetricsSystem")}),
    Row("UiHierarchy", U, S, false, {P("UiHierarchySystem")}),
    Row("UiTextShape", U, S, false, {P("UiTextShapeSystem")}),
    Row("UiLayout", U, S, true,
        {AS("UiImageSystem"), A("UiTextShapeSystem"), P("UiLayoutSystem"), AS("UiVectorSystem"), AS("UiPaintSystem"),
         AS("UiModelSystem")}),
    Row("UiImage", U, S, false, {AS("UiImageSystem")}),
    Row("UiVector", U, S, false, {AS("UiVectorSystem")}),
    Row("UiPaint", U, S, false, {AS("UiPaintSystem")}),
    Row("UiModel", U, S, false, {AS("UiModelSystem")}),
    Row("UiInput", U, S, true, {P("UiInputSystem"), A("UiScrollSystem")}),
    Row("UiScroll", U, S, false, {A("UiScrollSystem")}),
    Row("UiShortcut", U, S, true, {P("UiShortcutSystem"), A("UiTextInputSystem")}),
    Row("UiTextInput", U, RowKind::TextInput, true, {P("UiTextInputSystem")}),
    Row("UiPointerVisual", U, S, true, {PS("UiPointerVisualSystem")}),
    Row("UiScriptRun", U, S, true, {P("UiScriptRunSystem")}),
    Row("UiViewport", U, S, true, {P("UiViewportSystem")}),
    Row("AudioSystem", U, S, true, {P("AudioSystem")}),
    Row("PointLightGather", U, S, false, {P("PointLightGatherSystem")}),
    // The chunk streamers and the marching-cubes mesher cache the terrain configuration in
    // their start hook, which their factory runs.
    Row("VoxelTerrainChunkSpawning", U, S, false, {PS("VoxelTerrainChunkSpawningSystem")}),
    Row("VoxelTerrainChunkUnloading", U, S, false, {PS("VoxelTerrainChunkUnloadingSystem")}),
    Row("VoxelTerrainHorizon", U, S, false, {P("VoxelTerrainHorizonSystem")}),
    Row("VoxelWaterFlow", U, S, false, {P("VoxelWaterFlowSystem")}),
    Row("VoxelBlockWaterFlow", U, S, false, {P("VoxelBlockWaterFlowSystem")}),
    Row("VoxelTerrainBuildDensityChunk", U, S, false, {P("VoxelTerrainBuildDensityChunkSystem")}),
    Row("VoxelTerrainMarchingCubesMeshing", U, S, false, {PS("VoxelTerrainMarchingCubesMeshingSystem")}),
    Row("VoxelTerrainBlockMeshing", U, S, false, {P("VoxelTerrainBlockMeshingSystem")}),
    Row("VoxelTerrainBinaryGreedyMeshing", U, S, false, {P("VoxelTerrainBinaryGreedyMeshingSystem")}),
    Row("VoxelDirectionalFaceCull", U, RowKind::NoSystem, false, {}),
};

const EngineSystemRow kInputRows[] = {
    Row("FreeLookCamera", I, S, false, {P("FreeLookCameraSystem")}),
    Row("VoxelEditInput", I, S, false, {P("VoxelEditInputSystem")}),
};

// Step position matters for ViewMatrix: slot 0 is the system outside VR, slots 1 to 3 are the VR
// set. For the sorted and legacy rows the steps are never run. They only tell registration which
// classes must be in the build, and SortedSubmissionFactory picks the class itself.
const EngineSystemRow kRenderRows[] = {
    Row("SkyboxRendering", R, RowKind::Sky, false, {P("VRSkyboxRenderingSystem")}, "CubemapSkybox"),
    Row("ProceduralSkyRendering", R, RowKind::Sky, false, {}, "ProceduralSky"),
    Row("SpaceSkyRendering", R, RowKind::Sky, false, {}, "SpaceSky"),
    Row("Sprite2DRendering", R, S, false, {A("Sprite2DRenderingSystem")}),
    Row("UiScreenRendering", R, S, false, {A("UiScreenRenderingSystem"), A("UiTextRenderingSystem")}),
    Row("UiWorldRendering", R, S, false, {A("UiWorldRenderingSystem"), A("UiTextWorldRenderingSystem")}),
    Row("Vec2DPlaygroundRendering", R, S, false, {P("Vec2DPlaygroundRenderingSystem")}),
    Row("GpuWaterRendering", R, S, false, {P("GpuWaterRenderingSystem")}),
    Row("BrushPreviewRendering", R, S, false, {P("BrushPreviewRenderingSystem")}),
    Row("ViewMatrix", R, RowKind::ViewMatrix, false,
        {P("ViewMatrixSystem"), P("VRViewMatrixSystem"), P("VRControllerSystem"), P("WorldMatrixSystem")}),
    Row("ShadowRendering", R, S, false, {P("ShadowRenderingSystem")}),
    Row("SortedSubmissionRendering", R, RowKind::Sorted, false,
        {P("SortedSubmissionRenderingSystem"), P("VRSortedSubmissionRenderingSystem")}),
    Row("OpaqueMeshRendering", R, RowKind::Legacy, false,
        {P("SortedSubmissionRenderingSystem"), P("VRSortedSubmissionRenderingSystem")}),
    Row("CutoutMeshRendering", R, RowKind::Legacy, false,
        {P("SortedSubmissionRenderingSystem"), P("VRSortedSubmissionRenderingSystem")}),
    Row("EmissiveMeshRendering", R, RowKind::Legacy, false,
        {P("SortedSubmissionRenderingSystem"), P("VRSortedSubmissionRenderingSystem")}),
    Row("BlendMeshRendering", R, RowKind::Legacy, false,
        {P("SortedSubmissionRenderingSystem"), P("VRSortedSubmissionRenderingSystem")}),
    Row("VoxelTerrainRendering", R, RowKind::Legacy, false,
        {P("SortedSubmissionRenderingSystem"), P("VRSortedSubmissionRenderingSystem")}),
};

// Lists are searched by system name, which the class table may give differently from the class. A
// class without a row there stands for its own name.
const char* NameOfClass(const char* cls) {
    const SystemClassRow* row = FindSystemClassRow(cls);
    return row != nullptr ? row->name : cls;
}

// Constructs one step's class and appends it; the start hook runs before adding when the
// step asks for it.
void CreateStep(const RowStep& step, SystemCreation& creation) {
    // Unused slots and classes left out of the build are passed over silently, so a group still
    // creates its other steps.
    if (step.cls == nullptr || !SystemClassInBuild(step.cls)) return;
    // Tested before construction, so a system that is already present costs nothing and its start
    // hook does not run again.
    if (step.ifAbsent && FindSystem(*creation.target, NameOfClass(step.cls)) != nullptr) return;
    ISystem* system = MakeSystemClass(step.cls);
    if (system == nullptr) return;
    if (step.startNow) system->Start();
    creation.Add(system);
}

void RunSteps(const EngineSystemRow& row, SystemCreation& creation) {
    for (const RowStep& step : row.steps) CreateStep(step, creation);
}

// One available class is enough. ViewMatrix is registered with any of its four classes, and the
// absent ones are skipped at creation.
bool AnyStepInBuild(const EngineSystemRow& row) {
    for (const RowStep& step : row.steps)
        if (step.cls != nullptr && SystemClassInBuild(step.cls)) return true;
    return false;
}

// The factories keep the address of each row, so only rows with static storage may be passed here.
void RegisterRows(std::span<const EngineSystemRow> rows) {
    for (const EngineSystemRow& row : rows)
        if (RowServedInBuild(row)) SystemRegistry::Register(row.scene, row.phase, MakeRowFactory(row));
}

}  // namespace

std::span<const EngineSystemRow> EngineUpdateRows() { return kUpdateRows; }
std::span<const EngineSystemRow> EngineInputRows() { return kInputRows; }
std::span<const EngineSystemRow> EngineRenderRows() { return kRenderRows; }

// The factories call this when they run, not when they are registered, so a change of mode takes
// effect the next time a list is assembled.
uint8_t GetRenderMode() { return uint8_t(Graphics::GetRenderMode()); }

// Sky rows must be served without looking at their classes: two of them have no steps at all and
// still claim a sky shader.
bool RowServedInBuild(const EngineSystemRow& row) {
    switch (row.kind) {
        case RowKind::NoSystem:
        case RowKind::Sky: return true;
        default: return AnyStepInBuild(row);
    }
}

SystemFactory NoSystemNeeded() {
    // An empty callable, not a null one, so the name can be resolved and invoked like the others.
    return [](SystemCreation&) {};
}

void SortedSubmissionFactory(SystemCreation& creation) {
    if (creation.target == nullptr) return;
    // Both forms are looked for whatever the mode is. A scene listing SortedSubmissionRendering
    // and then OpaqueMeshRendering therefore ends up with one renderer.
    if (FindSystem(*creation.target, "SortedSubmissionRenderingSystem") != nullptr ||
        FindSystem(*creation.target, "VRSortedSubmissionRenderingSystem") != nullptr)
        return;
    const char* cls = GetRenderMode() == 1 ? "VRSortedSubmissionRenderingSystem" : "SortedSubmissionRenderingSystem";
    creation.Add(MakeSystemClass(cls));
}

// The row's kind is settled here, once. The render mode, the checks flag and the contents of the
// list are read each time the factory runs.
SystemFactory MakeRowFactory(const EngineSystemRow& row) {
    const EngineSystemRow* r = &row;  // the tables live for the process
    switch (row.kind) {
        case RowKind::NoSystem: return NoSystemNeeded();
        case RowKind::Sky:
            return [r](SystemCreation& creation) {
                // Only the skybox row has a step, so in VR it creates its system and claims "None"
                // as the sky. The other two sky rows claim their own shader in either mode.
                if (r->steps[0].cls != nullptr && GetRenderMode() == 1) {
                    CreateStep(r->steps[0], creation);
                    Graphics::SkyPass::ClaimSkyForRow("None", r->scene);
                    return;
                }
                Graphics::SkyPass::ClaimSkyForRow(r->sky, r->scene);
            };
        case RowKind::ViewMatrix:
            return [r](SystemCreation& creation) {
                if (GetRenderMode() == 1) {
                    // The VR set is created in table order: view matrix, controller, world matrix.
                    for (int i = 1; i <= 3; ++i) CreateStep(r->steps[i], creation);
                } else {
                    CreateStep(r->steps[0], creation);
                }
            };
        case RowKind::Sorted: return [](SystemCreation& creation) { SortedSubmissionFactory(creation); };
        case RowKind::Legacy:
            return [r](SystemCreation& creation) {
                // Logged on each run of the factory, even when a sorted renderer is already
                // present and nothing gets added.
                LogWarn(std::string("Scene lists deleted legacy renderer '") + r->scene +
                        "' -- substituting SortedSubmissionRendering.");
                SortedSubmissionFactory(creation);
            };
        case RowKind::TextInput:
            return [r](SystemCreation& creation) {
                // UiShortcut adds this system itself if it is absent. Testing first means that
                // listing UiTextInput afterwards neither warns nor creates a second one.
                if (FindSystem(*creation.target, NameOfClass(r->steps[0].cls)) != nullptr) return;
                // Run without looking at the row's checks flag, which only the ordinary step rows
                // consult.
                RunOrderChecks(r->scene, *creation.target);
                RunSteps(*r, creation);
            };
        case RowKind::Steps: break;
    }
    return [r](SystemCreation& creation) {
        // The checks must see the list as it stood before this row added anything.
        if (r->checks) RunOrderChecks(r->scene, *creation.target);
        RunSteps(*r, creation);
    };
}

void RegisterEngineUpdateSystems() { RegisterRows(kUpdateRows); }
void RegisterEngineRenderSystems() { RegisterRows(kRenderRows); }

// The input rows have no function of their own, so calling just the update and render halves
// leaves the two input names unregistered.
void RegisterEngineSystems() {
    RegisterEngineUpdateSystems();
    RegisterEngineRenderSystems();
    RegisterRows(kInputRows);
}

}  // namespace Oskeldar::Quorvane::Systems
