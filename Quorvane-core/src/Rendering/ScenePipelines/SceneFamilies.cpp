/*
 * Runs the scene step of pipeline creation: shared resources first, then the pipelines one family
 * after another, with a recorded reason for types that are not built. InstallSceneFamilies hooks
 * this step into the pipeline cache and registers the creators that can build a type for a given
 * vertex layout. The order at the start matters, because the lit mesh family returns early unless
 * the environment constant buffer and the material table exist. The null arguments passed below
 * select the default layouts.
 */
#include "Rendering/ScenePipelines/ScenePipelines.h"

#include "Host/Log.h"
#include "Rendering/Ibl/EnvironmentIBL.h"
#include "Rendering/MaterialBindings/MaterialBindings.h"
#include "graphics/SharedResources.h"

#include <string>

namespace Oskeldar::Quorvane::Graphics::PipelineStateCache {
namespace {

// Steps 21 and 22 write to standard output only, not to the engine log.
void Announce(const char* text) { WriteConsoleLine(false, text); }

}  // namespace

void CreateSceneFamilies() {
    LogCreating("environment-IBL resources (#448 M2)");
    // Must come before the lit mesh and triplanar pipelines, which fetch the environment constant
    // buffer and texture views while they are being described.
    EnvironmentIBL::CreateResources();
    LogCreating("the shared bindless signature (#292)");
    CreateBindlessMeshFamily();
    // A table that already exists is kept, so running this step again does not replace it. The
    // second check tests whether creation worked; on failure the step carries on, and just the
    // pipelines that depend on the table are left out.
    if (!MaterialParamsTable()) {
        CreateMaterialParamsTable();  // marks the table for a full upload
        if (!MaterialParamsTable())
            LogError("[PipelineStateCache] PBR materialParams table creation failed -- the PBRStandard family will not "
                     "build.");
    }
    // The results are not used here; the two calls are made for what they set up.
    DummyWhiteMaterialMap();
    DummyFlatNormalMap();
    LogCreating("PBRStandard PSOs (#448)");
    // The list covers the same ten types as the variant table of the lit mesh family. A type
    // missing from that table would be passed over without a message.
    for (int32_t t : {30, 31, 32, 33, 34, 35, 40, 41, 42, 39}) CreatePbrFamily(PipelineType(t), nullptr, nullptr);
    LogCreating("PBRStandard bindless PSOs (#448)");
    CreatePbrBindlessFamily();
    LogCreating("SolidColor PSO");
    CreateSolidColor(nullptr, nullptr);
    LogCreating("Particle PSO (#505)");
    CreateParticle();
    LogCreating("SolidColorBlend PSO");
    CreateSolidColorBlend(nullptr, nullptr);
    LogCreating("CsgBrushVolume PSO (#843)");
    CreateCsgBrushVolume(nullptr, nullptr);
    LogCreating("VertexColor PSO");
    CreateVertexColor(nullptr, nullptr);
    LogCreating("GrassVertexColor PSO");
    CreateGrassVertexColor(nullptr, nullptr);
    LogCreating("VegetationPacked PSO");
    CreateVegetationPacked(nullptr, nullptr);
    LogCreating("CubemapSkybox PSO");
    CreateCubemapSkybox(nullptr, nullptr);
    LogCreating("ProceduralSky PSO");
    CreateProceduralSky(nullptr, nullptr);
    LogCreating("SpaceSky PSO");
    CreateSpaceSky(nullptr, nullptr);
    PsoDump::RecordSkipReason(PipelineType::SelectionOutline,
                              "not built outside EDITOR: the selection wireframe overlay is drawn only by the editor's "
                              "SceneViewPanel");
    LogCreating("BlockArray PSO");
    CreateBlockArray(nullptr, nullptr);
    LogCreating("BlockArrayBlend PSO");
    CreateBlockArrayBlend(nullptr, nullptr);
    LogCreating("TriplanarLit PSO");
    CreateTriplanarLit(nullptr, nullptr);
    // Takes no layout, because the instanced form is built for the packed triplanar layout alone.
    CreateTriplanarLitInstanced(nullptr);
    LogCreating("TriplanarLitBlend (smooth water) PSO");
    CreateTriplanarLitBlend(nullptr, nullptr);
    LogCreating("WaterSmoothGPU PSO");
    CreateWaterSmoothGpu(nullptr);
    LogCreating("BlockArrayDirectional PSO");
    CreateBlockArrayDirectional(nullptr, nullptr);
    LogCreating("MeshPreviewWireframe PSO");
    CreateMeshPreviewWireframe(nullptr, nullptr);
    LogCreating("MeshPreviewNormal PSO");
    CreateMeshPreviewNormal(nullptr, nullptr);
    LogCreating("MeshPreviewUVs PSO");
    CreateMeshPreviewUVs(nullptr, nullptr);
    LogCreating("MeshPreviewMeshlets PSO");
    CreateMeshPreviewMeshlets(nullptr, nullptr);
    PsoDump::RecordSkipReason(PipelineType::SceneMeshletOverlay,
                              "not built outside EDITOR: the selection meshlet overlay is drawn only by the editor's "
                              "SceneViewPanel (#1145)");
    LogCreating("ShadowDepth PSO");
    CreateShadowDepth(nullptr, nullptr);
    LogCreating("ShadowDepthCutout PSO");
    CreateShadowDepthCutout(nullptr, nullptr);
    LogCreating("ShadowDepthSkinned PSO (#52)");
    CreateShadowDepthSkinned(nullptr, nullptr);
    // The loop bounds are inclusive: types 62 to 69 are eight entries that get one shared reason,
    // and 70 to 74 below are five more.
    for (int32_t t = 62; t <= 69; ++t)
        PsoDump::RecordSkipReason(PipelineType(t),
                                  "editor-only Scene-view overdraw debug view (#1146): built only in EDITOR configurations");
    for (int32_t t = 70; t <= 74; ++t)
        PsoDump::RecordSkipReason(PipelineType(t),
                                  "editor-only Scene-view shadow-cascade tint (#1146): built only in EDITOR configurations");
    Announce("  Creating SsaoApply PSOs...");
    // The two calls differ in their flag alone and both belong to the single announcement above.
    CreateSsaoApply(false);
    CreateSsaoApply(true);
    Announce("  Creating MSAA resolve PSOs...");
    CreateMsaaResolveDepth();
}

}  // namespace Oskeldar::Quorvane::Graphics::PipelineStateCache

namespace Oskeldar::Quorvane::Graphics {

// Registers callbacks and builds nothing itself; the pipelines are made when the cache runs the
// scene step or calls a layout creator.
void InstallSceneFamilies() {
    namespace Psc = PipelineStateCache;
    InstallSimpleSceneMeshCreators();
    // CreatePbrFamily already has the signature of a layout creator and takes the type as an
    // argument, so it serves these four types directly. The instanced types are not registered, as
    // they accept no layout but the standard one.
    for (PipelineType t : {PipelineType::PBRStandard, PipelineType::PBRStandardCutout, PipelineType::PBRStandardBlend,
                           PipelineType::PBRStandardSkinned})
        Psc::SetLayoutCreator(t, Psc::CreatePbrFamily);
    Psc::SetFamilyCreator(Psc::FamilyStep::Scene, Psc::CreateSceneFamilies);
}

}  // namespace Oskeldar::Quorvane::Graphics
