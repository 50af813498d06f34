// CubemapSkybox: the sky from a cube map, drawn behind the scene. The renderer builds its pipeline from
// HLSL/CubemapSkybox.hlsl; this file gives the asset system the shader a material names.
#vertex
HLSL/CubemapSkybox.hlsl VSMain
#fragment
HLSL/CubemapSkybox.hlsl PSMain
