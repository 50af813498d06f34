#pragma once
// The simple scene mesh families: flat colour (opaque, blended, the CSG brush volume),
// vertex colour, grass, packed vegetation and the four mesh previews. Each creator loads
// its shader pair from "CoreShaders/HLSL", builds for the given vertex layout (null: the
// family's canonical one) into the given pair (null: the canonical slot) and hands the
// create info to the cache's FinalizePSO; a member whose shaders are missing leaves its
// slot as it was. Creators run on the thread that builds pipelines.
#include "graphics/PipelineStateCache.h"
#include "graphics/VertexLayout.h"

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

// Voxel block arrays (opaque, blended, two-stream) and the smooth water surface (from a
// mesh, or with no input layout from the GPU water buffer).
void CreateBlockArray(const VertexLayout* layout, PipelineOutPair* out);
void CreateBlockArrayBlend(const VertexLayout* layout, PipelineOutPair* out);
void CreateBlockArrayDirectional(const VertexLayout* layout, PipelineOutPair* out);
void CreateTriplanarLitBlend(const VertexLayout* layout, PipelineOutPair* out);
void CreateWaterSmoothGpu(PipelineOutPair* out);

// The simple members in the scene build's order, each after its announce line.
void CreateSimpleSceneMembers();

}  // namespace PipelineStateCache

// Registers the layout forms of the simple, shadow and sky members with the cache (every
// member but the blended flat colour, the CSG brush volume and the particles).
void InstallSimpleSceneMeshCreators();

}  // namespace Oskeldar::Quorvane::Graphics
