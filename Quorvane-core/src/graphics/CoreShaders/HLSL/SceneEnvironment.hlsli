// The image-based ambient light of the lit scene shaders: "EnvIBL" (nine irradiance
// coefficients, the valid flag and the prefiltered mip count), the prefiltered environment
// and the DFG table, and the fixed sky-over-ground hemisphere used until a capture lands.
#ifndef QV_SCENE_ENVIRONMENT_HLSLI
#define QV_SCENE_ENVIRONMENT_HLSLI

cbuffer EnvIBL
{
    float4 g_ShCoefficients[9];
    float4 g_EnvState;  // x valid, y prefiltered mip count
};
TextureCube prefilteredEnv;
Texture2D<float2> dfgLut;
SamplerState envSampler;

bool EnvironmentCaptured() { return g_EnvState.x > 0.5; }

// Irradiance from the order-2 coefficients, already convolved with the cosine lobe.
float3 Irradiance(float3 n)
{
    float3 c = g_ShCoefficients[0].rgb * 0.282095;
    c += g_ShCoefficients[1].rgb * 0.488603 * n.y;
    c += g_ShCoefficients[2].rgb * 0.488603 * n.z;
    c += g_ShCoefficients[3].rgb * 0.488603 * n.x;
    c += g_ShCoefficients[4].rgb * 1.092548 * n.x * n.y;
    c += g_ShCoefficients[5].rgb * 1.092548 * n.y * n.z;
    c += g_ShCoefficients[6].rgb * 0.315392 * (3.0 * n.z * n.z - 1.0);
    c += g_ShCoefficients[7].rgb * 1.092548 * n.x * n.z;
    c += g_ShCoefficients[8].rgb * 0.546274 * (n.x * n.x - n.y * n.y);
    return max(c, float3(0.0, 0.0, 0.0));
}

// The fallback hemisphere: sky above, ground below.
float3 Hemisphere(float3 d)
{
    return lerp(float3(0.10, 0.09, 0.08), float3(0.32, 0.36, 0.42), saturate(d.y * 0.5 + 0.5));
}

float3 DiffuseAmbient(float3 n) { return EnvironmentCaptured() ? Irradiance(n) : Hemisphere(n); }

float3 SpecularAmbient(float3 r, float roughness)
{
    if (!EnvironmentCaptured()) return Hemisphere(r);
    return prefilteredEnv.SampleLevel(envSampler, r, roughness * max(g_EnvState.y - 1.0, 0.0)).rgb;
}

// The split-sum scale and bias for n.v and roughness.
float2 Dfg(float nDotV, float roughness) { return dfgLut.SampleLevel(envSampler, float2(nDotV, roughness), 0.0); }

// Where the camera is: the view matrix maps p to p x R + t, so it sits at -t x transpose(R).
float3 CameraPosition()
{
    float3 t = g_View[3].xyz;
    return -float3(dot(t, g_View[0].xyz), dot(t, g_View[1].xyz), dot(t, g_View[2].xyz));
}
#endif
