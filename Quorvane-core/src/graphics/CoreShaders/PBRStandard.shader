// PBRStandard: the lit, textured material of imported models. The renderer builds its pipeline from
// HLSL/PBRStandard.hlsl; this file gives the asset system the shader a material names.
#vertex
HLSL/PBRStandard.hlsl VSMain
#fragment
HLSL/PBRStandard.hlsl PSMain
