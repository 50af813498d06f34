#pragma once
// The simple scene mesh families: flat colour (opaque, blended, the CSG brush volume),
// vertex colour, grass, packed vegetation and the four mesh previews. Each creator loads
// its shader pair from "CoreShaders/HLSL", builds for the given vertex layout (null: the
// family's canonical one) into the given pair (null: the canonical slot) and hands the
// create info to the cache's FinalizePSO; a member whose shaders are missing leaves its
// slot as it was. Creators run on the thread that builds pipelines.
#include "graphics/PipelineStateCache.h"
#include "graphics/VertexLayout.h"

#include <vector>

namespace Oskeldar::Quorvane::Graphics {

namespace PipelineStateCache {

void CreateSolidColor(const VertexLayout* layout, PipelineOutPair* out);
void CreateSolidColorBlend(const VertexLayout* layout, PipelineOutPair* out);
void CreateCsgBrushVolume(const VertexLayout* layout, PipelineOutPair* out);
void CreateVertexColor(const VertexLayout* layout, PipelineOutPair* out);
void CreateGrassVertexColor(const VertexLayout* layout, PipelineOutPair* out);
void CreateVegetationPacked(const VertexLayout* layout, PipelineOutPair* out);
void CreateMeshPreviewWireframe(const VertexLayout* layout, PipelineOutPair* out);
void CreateMeshPreviewNormal(const VertexLayout* layout, PipelineOutPair* out);
void CreateMeshPreviewUVs(const VertexLayout* layout, PipelineOutPair* out);
void CreateMeshPreviewMeshlets(const VertexLayout* layout, PipelineOutPair* out);

// Shadow depth (no colour target, D32 depth, one sample, depth clip off), the three skies
// and the GPU particle draw.
void CreateShadowDepth(const VertexLayout* layout, PipelineOutPair* out);
void CreateShadowDepthCutout(const VertexLayout* layout, PipelineOutPair* out);
void CreateShadowDepthSkinned(const VertexLayout* layout, PipelineOutPair* out);
void CreateCubemapSkybox(const VertexLayout* layout, PipelineOutPair* out);
void CreateProceduralSky(const VertexLayout* layout, PipelineOutPair* out);
void CreateSpaceSky(const VertexLayout* layout, PipelineOutPair* out);
void CreateParticle();
// The particle pipeline's additive twin (same shaders and variables) into the given pair.
void CreateParticleAdditive(PipelineOutPair* out);

// Voxel block arrays (opaque, blended, two-stream) and the smooth water surface (from a
// mesh, or with no input layout from the GPU water buffer).
void CreateBlockArray(const VertexLayout* layout, PipelineOutPair* out);
void CreateBlockArrayBlend(const VertexLayout* layout, PipelineOutPair* out);
void CreateBlockArrayDirectional(const VertexLayout* layout, PipelineOutPair* out);
void CreateTriplanarLitBlend(const VertexLayout* layout, PipelineOutPair* out);
void CreateWaterSmoothGpu(PipelineOutPair* out);

// Triplanar terrain: the mesh form and the instanced one (the per-instance gpu_slot in
// buffer slot 2, after the packed layout's two streams).
void CreateTriplanarLit(const VertexLayout* layout, PipelineOutPair* out);
void CreateTriplanarLitInstanced(PipelineOutPair* out);

// The PBR variants 30 to 35 and 39 to 42 (any other type does nothing); silent when the
// factor table or the IBL constants are missing, or an instanced variant is asked for a
// layout other than the standard mesh layout.
void CreatePbrFamily(PipelineType type, const VertexLayout* layout, PipelineOutPair* out);
// The PBR shaders' resource layout (variables, samplers, the constant buffers, factor
// table and IBL resources bound statically) on a create info whose shaders and input layout
// are set, then FinalizePSO; nothing without the factor table.
void FinalizePbrPipeline(GraphicsPipelineStateCreateInfo& ci, PipelineType type, bool instanced, bool skinned,
                         PipelineOutPair* out);
// The bindless trio's shared signature and the trio (36 to 38): here they only record why
// they are not built (no runtime descriptor arrays, or no DXC).
void CreateBindlessMeshFamily();
void CreatePbrBindlessFamily();
// The two per-instance values of the instanced PBR variants: one 32-bit unsigned value
// each, after the layout's own elements and in the two buffer slots after its streams.
void AppendPbrInstanceAttributes(std::vector<LayoutElement>& elements, const VertexLayout& layout);
// One per-instance 32-bit unsigned attribute ATTRIB<inputIndex> read from the slot.
LayoutElement PerInstanceUint(uint32_t inputIndex, uint32_t bufferSlot);

// Every scene family in the build's order, with the factor table and the dummy maps.
void CreateSceneFamilies();

}  // namespace PipelineStateCache

// Registers the layout forms of the simple, shadow and sky members with the cache (every
// member but the blended flat colour, the CSG brush volume and the particles).
void InstallSimpleSceneMeshCreators();
// The scene step of the family build (bit 0x20) and every layout form, the PBR ones too.
void InstallSceneFamilies();

}  // namespace Oskeldar::Quorvane::Graphics
