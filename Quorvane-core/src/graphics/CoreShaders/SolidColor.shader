// SolidColor: one flat colour, for imported materials without a picture. The renderer builds its pipeline from
// HLSL/SolidColor.hlsl; this file gives the asset system the shader a material names.
#vertex
HLSL/SolidColor.hlsl VSMain
#fragment
HLSL/SolidColor.hlsl PSMain
