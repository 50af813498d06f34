/*
 * Holds the expected system names of the three phases and the small helpers that compare a
 * registry's results with them. Resolve sends scene names through CreateListedSystem into a
 * SystemList, NamesOf turns such a list back into strings that can be held against the tables, and
 * Missing with Occurrences lets a test look for the warning text in a log. The tables and helpers
 * are inline, so several test files can include the header without duplicate definitions.
 */
#pragma once
// Shared pieces of the registration tests: the scene-name tables as data, log capture and
// list names.
#include <gtest/gtest.h>

#include "Support/EngineTestSupport.h"

#include <functional>
#include <string>
#include <vector>

#include "Systems/ScratchWorkingDirectory.h"
#include "Ecs/Systems/SystemRegistry.h"

namespace EngineSystemsTest {

using SystemsTest::ScratchWorkingDirectory;

// The registration order of the three phases.
inline const std::vector<std::string> kUpdateNames = {
    "MoveByVelocity", "BenchOrbitSpawn", "Fishtank2DSpawn", "OrbitalMotion", "MoveByVelocity2D",
    "AnimationPlayback", "ApplyGravity2D", "ApplyDamping2D", "Collide2D", "Integrate2D", "Physics2DStep",
    "ImpactAudio2D", "ParticleUpdate", "Bounce2D", "Sprite2DFlipbook", "Rig2DAnimation", "ScriptRun",
    "SkyDayNight", "RotateByAngularVelocity", "DistanceToPlayerSquare", "WorldMatrix", "CsgBrush", "Csg",
    "UiCanvasMetrics", "UiHierarchy", "UiTextShape", "UiLayout", "UiImage", "UiVector", "UiPaint", "UiModel",
    "UiInput", "UiScroll", "UiShortcut", "UiTextInput", "UiPointerVisual", "UiScriptRun", "UiViewport",
    "AudioSystem", "PointLightGather", "VoxelTerrainChunkSpawning", "VoxelTerrainChunkUnloading",
    "VoxelTerrainHorizon", "VoxelWaterFlow", "VoxelBlockWaterFlow", "VoxelTerrainBuildDensityChunk",
    "VoxelTerrainMarchingCubesMeshing", "VoxelTerrainBlockMeshing", "VoxelTerrainBinaryGreedyMeshing",
    "VoxelDirectionalFaceCull"};
inline const std::vector<std::string> kInputNames = {"FreeLookCamera", "VoxelEditInput"};
inline const std::vector<std::string> kRenderNames = {
    "SkyboxRendering", "ProceduralSkyRendering", "SpaceSkyRendering", "Sprite2DRendering", "UiScreenRendering",
    "UiWorldRendering", "Vec2DPlaygroundRendering", "GpuWaterRendering", "BrushPreviewRendering", "ViewMatrix",
    "ShadowRendering", "SortedSubmissionRendering", "OpaqueMeshRendering", "CutoutMeshRendering",
    "EmissiveMeshRendering", "BlendMeshRendering", "VoxelTerrainRendering"};

using QvTest::CaptureLog;

// Counts matches that do not overlap, because the search resumes after the whole needle: "aa" is
// found twice in "aaaa" but once in "aaa". The needle must not be empty, since the step forward is
// its length.
inline size_t Occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

inline std::vector<std::string> NamesOf(const Oskeldar::Quorvane::Systems::SystemList& list) {
    std::vector<std::string> names;
    // A null entry becomes "(null)" instead of being skipped, so index i here is still index i in
    // the list.
    for (const auto& s : list) names.push_back(s ? s->GetName() : "(null)");
    return names;
}

// Resolves a scene list the way the scene does, returning what each name's creation gave.
inline std::vector<uint8_t> Resolve(const std::vector<std::string>& names, uint8_t phase,
                                    Oskeldar::Quorvane::Systems::SystemList& list) {
    std::vector<uint8_t> results;
    // A name that fails does not stop the loop, so result i belongs to name i. The list is not
    // cleared first.
    for (const std::string& name : names)
        results.push_back(Oskeldar::Quorvane::Systems::CreateListedSystem(name, phase, list));
    return results;
}

inline std::string Missing(const std::string& name, const char* phase) {
    // Built as one exact string: name "Foo" and phase "update" begin "Scene lists 'Foo' in its
    // update: block".
    return "Scene lists '" + name + "' in its " + phase +
           ": block, but no system is registered under that name in this build. Ignoring.";
}

}  // namespace EngineSystemsTest
