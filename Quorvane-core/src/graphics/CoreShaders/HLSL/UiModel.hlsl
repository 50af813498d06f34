// A UI model element's primitives: row-vector matrices (p * M, translation in the last
// row), a metallic-roughness material with its five textures, two lights that turn with
// the orbit camera and a sky-to-ground ambient term. The target is sRGB: the pixel stage
// returns linear, premultiplied colour.
#include "Common.hlsli"

cbuffer UiModelFrame
{
    row_major float4x4 uiModelViewProjection;
    float4 uiModelEye;
    float4 uiModelLight1Dir;
    float4 uiModelLight1Color;
    float4 uiModelLight2Dir;
    float4 uiModelLight2Color;
    float4 uiModelSkyColor;
    float4 uiModelGroundColor;
};

cbuffer UiModelDraw
{
    row_major float4x4 uiModelWorld;
    float4 uiModelNormalRows[3];  // rows of the inverse of the world's upper 3 x 3
    float4 uiModelBaseColorFactor;
    float4 uiModelEmissiveCutoff;  // emissive xyz, alpha cutoff (-1: none)
    float4 uiModelPbr;             // metallic, roughness, normal scale, occlusion strength
    float4 uiModelFlags;           // has normal texture, unlit, blended
};

Texture2D uiModelBaseColor;
Texture2D uiModelMetallicRoughness;
Texture2D uiModelNormal;
Texture2D uiModelOcclusion;
Texture2D uiModelEmissive;
SamplerState uiModel_sampler;

struct UiModelVSIn
{
    float3 pos : ATTRIB0;
    float4 normal : ATTRIB1;
    float2 uv : ATTRIB2;
    float4 color : ATTRIB3;
};

struct UiModelVSOut
{
    float4 pos : SV_POSITION;
    float3 world : TEXCOORD0;
    float3 normal : TEXCOORD1;
    float2 uv : TEXCOORD2;
    float4 color : COLOR0;
};

UiModelVSOut VSMain(UiModelVSIn i)
{
    UiModelVSOut o;
    float4 world = mul(float4(i.pos, 1.0), uiModelWorld);
    o.pos = mul(world, uiModelViewProjection);
    o.world = world.xyz;
    // Normals go through the inverse transpose: n_world = M^-1 * n (column form).
    float3 n = i.normal.xyz;
    o.normal = float3(dot(uiModelNormalRows[0].xyz, n), dot(uiModelNormalRows[1].xyz, n), dot(uiModelNormalRows[2].xyz, n));
    o.uv = i.uv;
    o.color = i.color;
    return o;
}

float3 UiModelLight(float3 n, float3 v, float3 l, float3 color, float3 diffuse, float3 f0, float roughness)
{
    float nl = saturate(dot(n, l));
    if (nl <= 0.0)
        return float3(0.0, 0.0, 0.0);
    float3 h = normalize(l + v);
    float nh = saturate(dot(n, h));
    float nv = max(dot(n, v), 1e-4);
    float a = max(roughness * roughness, 1e-3);
    float a2 = a * a;
    float d = nh * nh * (a2 - 1.0) + 1.0;
    float ndf = a2 / (3.14159265 * d * d);
    float k = (roughness + 1.0) * (roughness + 1.0) / 8.0;
    float g = (nv / (nv * (1.0 - k) + k)) * (nl / (nl * (1.0 - k) + k));
    float3 f = f0 + (1.0 - f0) * pow(1.0 - saturate(dot(h, v)), 5.0);
    float3 specular = ndf * g * f / (4.0 * nv * nl + 1e-4);
    return (diffuse * (1.0 - f) / 3.14159265 + specular) * color * nl;
}

float4 PSMain(UiModelVSOut i, bool front : SV_IsFrontFace) : SV_TARGET
{
    float4 base = uiModelBaseColorFactor * i.color * uiModelBaseColor.Sample(uiModel_sampler, i.uv);
    float cutoff = uiModelEmissiveCutoff.w;
    if (cutoff >= 0.0 && base.a < cutoff)
        discard;
    if (cutoff >= 0.0)
        base.a = 1.0;
    float3 emissive = uiModelEmissiveCutoff.xyz * uiModelEmissive.Sample(uiModel_sampler, i.uv).rgb;
    float3 color;
    if (uiModelFlags.y > 0.5)
    {
        color = base.rgb + emissive;
    }
    else
    {
        float4 mr = uiModelMetallicRoughness.Sample(uiModel_sampler, i.uv);
        float metallic = saturate(uiModelPbr.x * mr.b);
        float roughness = clamp(uiModelPbr.y * mr.g, 0.04, 1.0);
        float3 n = normalize(i.normal);
        if (!front)
            n = -n;
        if (uiModelFlags.x > 0.5)
        {
            // Tangent frame from the screen-space derivatives of position and uv.
            float3 dp1 = ddx(i.world), dp2 = ddy(i.world);
            float2 du1 = ddx(i.uv), du2 = ddy(i.uv);
            float3 t = dp1 * du2.y - dp2 * du1.y;
            float3 b = dp2 * du1.x - dp1 * du2.x;
            float s = max(dot(t, t), dot(b, b));
            if (s > 1e-20)
            {
                float inv = rsqrt(s);
                float3 tn = uiModelNormal.Sample(uiModel_sampler, i.uv).xyz * 2.0 - 1.0;
                tn.xy *= uiModelPbr.z;
                n = normalize(t * inv * tn.x + b * inv * tn.y + n * tn.z);
            }
        }
        float3 v = normalize(uiModelEye.xyz - i.world);
        float3 diffuse = base.rgb * (1.0 - metallic);
        float3 f0 = lerp(float3(0.04, 0.04, 0.04), base.rgb, metallic);
        color = UiModelLight(n, v, uiModelLight1Dir.xyz, uiModelLight1Color.rgb, diffuse, f0, roughness);
        color += UiModelLight(n, v, uiModelLight2Dir.xyz, uiModelLight2Color.rgb, diffuse, f0, roughness);
        float hemi = n.y * 0.5 + 0.5;
        float3 ambient = lerp(uiModelGroundColor.rgb, uiModelSkyColor.rgb, hemi);
        float occlusion = lerp(1.0, uiModelOcclusion.Sample(uiModel_sampler, i.uv).r, uiModelPbr.w);
        color += ambient * base.rgb * occlusion + emissive;
    }
    float alpha = uiModelFlags.z > 0.5 ? base.a : 1.0;
    return float4(color * alpha, alpha);
}
