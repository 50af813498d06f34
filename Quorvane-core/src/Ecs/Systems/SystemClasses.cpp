/*
 * Keeps a fixed table of class rows and, beside it, one maker slot per row, joined by the row's
 * index. ProvideSystemClass fills a slot, SystemClassInBuild tests it and MakeSystemClass calls
 * what it holds. A class whose slot is still empty is known to the table but cannot be created.
 * Lookups go through IndexOf, which matches the C++ class string and not the scene name. A filled
 * slot is neither replaced nor emptied, so the answer for a class can change from absent to
 * present but not back.
 */
#include "Ecs/Systems/SystemClasses.h"

#include <cstring>
#include <iterator>

namespace Oskeldar::Quorvane::Systems {
namespace {

// Rows are found by their first string, so that one must stay unique, while the third may repeat:
// VRSkyboxRenderingSystem and VRViewMatrixSystem both carry "System". The third may also differ
// from the first, as in CsgBrushSystem and "CsgBrush". The flag is true for the Ui classes under
// Systems and false for the four Ui rendering classes, so it cannot be derived from the class
// name.
constexpr SystemClassRow kClasses[] = {
    {"MoveByVelocitySystem", "Systems", "MoveByVelocitySystem", false},
    {"RotateByAngularVelocitySystem", "Systems", "RotateByAngularVelocitySystem", false},
    {"OrbitalMotionSystem", "Systems", "OrbitalMotionSystem", false},
    {"DistanceToPlayerSquareSystem", "Systems", "DistanceToPlayerSquareSystem", false},
    {"WorldMatrixSystem", "Systems", "WorldMatrixSystem", false},
    {"BenchOrbitSpawnSystem", "Systems", "BenchOrbitSpawn", false},
    {"Fishtank2DSpawnSystem", "Systems", "Fishtank2DSpawn", false},
    {"ApplyGravity2DSystem", "Systems", "ApplyGravity2DSystem", false},
    {"ApplyDamping2DSystem", "Systems", "ApplyDamping2DSystem", false},
    {"Collide2DSystem", "Systems", "Collide2DSystem", false},
    {"Integrate2DSystem", "Systems", "Integrate2DSystem", false},
    {"Physics2DStepSystem", "Systems", "Physics2DStepSystem", false},
    {"ImpactAudio2DSystem", "Systems", "ImpactAudio2DSystem", false},
    {"MoveByVelocity2DSystem", "Systems", "MoveByVelocity2DSystem", false},
    {"Bounce2DSystem", "Systems", "Bounce2DSystem", false},
    {"AnimationPlaybackSystem", "Systems", "AnimationPlayback", false},
    {"Rig2DAnimationSystem", "Systems", "Rig2DAnimationSystem", false},
    {"Sprite2DFlipbookSystem", "Systems", "Sprite2DFlipbookSystem", false},
    {"ParticleUpdateSystem", "Systems", "ParticleUpdateSystem", false},
    {"SkyDayNightSystem", "Systems", "SkyDayNightSystem", false},
    {"PointLightGatherSystem", "Rendering", "PointLightGatherSystem", false},
    {"ScriptRunSystem", "Systems", "ScriptRunSystem", false},
    {"UiCanvasMetricsSystem", "Systems", "UiCanvasMetricsSystem", true},
    {"UiHierarchySystem", "Systems", "UiHierarchySystem", true},
    {"UiTextShapeSystem", "Systems", "UiTextShapeSystem", true},
    {"UiLayoutSystem", "Systems", "UiLayoutSystem", true},
    {"UiImageSystem", "Systems", "UiImageSystem", true},
    {"UiVectorSystem", "Systems", "UiVectorSystem", true},
    {"UiPaintSystem", "Systems", "UiPaintSystem", true},
    {"UiModelSystem", "Systems", "UiModelSystem", true},
    {"UiInputSystem", "Systems", "UiInputSystem", true},
    {"UiScrollSystem", "Systems", "UiScrollSystem", true},
    {"UiShortcutSystem", "Systems", "UiShortcutSystem", true},
    {"UiTextInputSystem", "Systems", "UiTextInputSystem", true},
    {"UiPointerVisualSystem", "Systems", "UiPointerVisualSystem", true},
    {"UiScriptRunSystem", "Systems", "UiScriptRunSystem", true},
    {"UiViewportSystem", "Systems", "UiViewportSystem", true},
    {"AudioSystem", "Audio", "AudioSystem", false},
    {"CsgBrushSystem", "Csg", "CsgBrush", false},
    {"CsgSystem", "Csg", "Csg", false},
    {"VoxelTerrainChunkSpawningSystem", "Terrain::Voxel", "VoxelTerrainChunkSpawningSystem", false},
    {"VoxelTerrainChunkUnloadingSystem", "Terrain::Voxel", "VoxelTerrainChunkUnloadingSystem", false},
    {"VoxelTerrainBuildDensityChunkSystem", "Terrain::Voxel", "VoxelTerrainBuildDensityChunkSystem", false},
    {"VoxelTerrainMarchingCubesMeshingSystem", "Terrain::Voxel", "VoxelTerrainMarchingCubesMeshingSystem", false},
    {"VoxelTerrainBlockMeshingSystem", "Terrain::Voxel", "VoxelTerrainBlockMeshingSystem", false},
    // Answers its base's name, so a lookup by that name finds whichever mesher comes first.
    {"VoxelTerrainBinaryGreedyMeshingSystem", "Terrain::Voxel", "VoxelTerrainBlockMeshingSystem", false},
    {"VoxelTerrainHorizonSystem", "Terrain::Voxel", "VoxelTerrainHorizon", false},
    {"VoxelWaterFlowSystem", "Terrain::Voxel", "VoxelWaterFlowSystem", false},
    {"VoxelBlockWaterFlowSystem", "Terrain::Voxel", "VoxelBlockWaterFlowSystem", false},
    {"FreeLookCameraSystem", "System", "FreeLookCameraSystem", false},
    {"VoxelEditInputSystem", "System", "VoxelEditInputSystem", false},
    {"SortedSubmissionRenderingSystem", "Rendering::Systems", "SortedSubmissionRenderingSystem", false},
    {"VRSortedSubmissionRenderingSystem", "Rendering::Systems", "VRSortedSubmissionRenderingSystem", false},
    {"Sprite2DRenderingSystem", "Rendering::Systems", "Sprite2DRenderingSystem", false},
    {"Vec2DPlaygroundRenderingSystem", "Rendering::Systems", "Vec2DPlaygroundRenderingSystem", false},
    {"GpuWaterRenderingSystem", "Rendering::Systems", "GpuWaterRenderingSystem", false},
    {"BrushPreviewRenderingSystem", "Rendering::Systems", "BrushPreviewRenderingSystem", false},
    {"ViewMatrixSystem", "Rendering::Systems", "ViewMatrixSystem", false},
    {"ShadowRenderingSystem", "Rendering::Systems", "ShadowRenderingSystem", false},
    {"UiScreenRenderingSystem", "Rendering::Systems", "UiScreenRenderingSystem", false},
    {"UiTextRenderingSystem", "Rendering::Systems", "UiTextRenderingSystem", false},
    {"UiWorldRenderingSystem", "Rendering::Systems", "UiWorldRenderingSystem", false},
    {"UiTextWorldRenderingSystem", "Rendering::Systems", "UiTextWorldRenderingSystem", false},
    {"VRSkyboxRenderingSystem", "Rendering::Systems", "System", false},
    {"VRViewMatrixSystem", "Rendering::Systems", "System", false},
    {"VRControllerSystem", "Rendering::Systems", "VRControllerSystem", false},
};
// Sizes the maker array as well, so a new row gets its slot without a second edit.
constexpr size_t kClassCount = std::size(kClasses);

// Null in a slot means that the row's class has no maker yet. The array is zero-filled before
// dynamic initialisers run, so libraries can provide makers during static initialisation in
// whatever order they start.
SystemMaker* Makers() {
    static SystemMaker makers[kClassCount] = {};
    return makers;
}

// Exact, case-sensitive scan: "BenchOrbitSpawnSystem" gives 5, the slot its maker is stored under,
// while "BenchOrbitSpawn", the name in the same row, gives -1. Null also gives -1, which spares
// the callers a check of their own.
int32_t IndexOf(const char* cls) {
    if (cls == nullptr) return -1;
    for (size_t i = 0; i < kClassCount; ++i)
        if (std::strcmp(kClasses[i].cls, cls) == 0) return int32_t(i);
    return -1;
}

}  // namespace

std::span<const SystemClassRow> SystemClassTable() { return {kClasses, kClassCount}; }

// Points into the static table, so the row stays valid for the whole run and must not be freed.
// Finding a row does not mean that the class can be made.
const SystemClassRow* FindSystemClassRow(const char* cls) {
    const int32_t i = IndexOf(cls);
    return i < 0 ? nullptr : &kClasses[i];
}

bool ProvideSystemClass(const char* cls, SystemMaker maker) {
    const int32_t i = IndexOf(cls);
    // The index test comes first because slot -1 would lie outside the array.
    if (i < 0 || maker == nullptr || Makers()[i] != nullptr) return false;
    Makers()[i] = maker;
    return true;
}

bool SystemClassInBuild(const char* cls) {
    const int32_t i = IndexOf(cls);
    return i >= 0 && Makers()[i] != nullptr;
}

// The maker runs on each call and nothing is kept here, so the caller owns the result. A null can
// be handed on to SystemCreation::Add, which ignores it; the registry's Create then answers 2 if
// nothing else was added.
ISystem* MakeSystemClass(const char* cls) {
    const int32_t i = IndexOf(cls);
    if (i < 0 || Makers()[i] == nullptr) return nullptr;
    return Makers()[i]();
}

}  // namespace Oskeldar::Quorvane::Systems
