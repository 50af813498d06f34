#pragma once
// Whole ".qvshader" documents around a region body, and glslang's HLSL front end as the
// judge that a document the reader accepts is valid HLSL.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace ShaderGraphFixture {

// The prefix supplies the textures, the four properties, input.uv, VSMain and PSMain; the
// region sits inside PSMain, whose body returns qv_albedo after the end marker.
inline constexpr std::string_view kPrefix =
    "//!qvshader v1\n"
    "//! shader name=Test class=Lit\n"
    "Texture2D albedoMap;\n"
    "SamplerState albedoMap_sampler;\n"
    "Texture2D detailMap;\n"
    "SamplerState detailMap_sampler;\n"
    "float4 qv_prop0;\n"
    "float4 qv_prop1;\n"
    "float4 qv_prop2;\n"
    "float4 qv_prop3;\n"
    "struct PSInput { float4 pos : SV_Position; float2 uv : TEXCOORD0; };\n"
    "PSInput VSMain(float3 p : POSITION, float2 uv : TEXCOORD0) { PSInput o; o.pos = float4(p, 1); o.uv = uv; return o; }\n"
    "float4 PSMain(PSInput input) : SV_Target\n"
    "{\n"
    "//! region graph\n";
inline constexpr uint32_t kRegionLine = 15;  // body line k is at kRegionLine + k
inline constexpr std::string_view kSuffix = "//! endregion\n    return qv_albedo;\n}\n";

inline std::string Document(std::string_view body) {
    return std::string(kPrefix) + std::string(body) + std::string(kSuffix);
}

// Line of the end marker for a body of `bodyLines` lines.
inline uint32_t EndLine(uint32_t bodyLines) { return kRegionLine + bodyLines + 1; }

inline bool GlslangAccepts(const std::string& text, std::string* log) {
    static std::atomic<int> counter{0};
    const std::string path = testing::TempDir() + "/qvshader_" + std::to_string(getpid()) + "_" +
                             std::to_string(counter++) + ".hlsl";
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    // HLSL input needs SPIR-V generation in glslangValidator; the output is thrown away.
    const std::string command = "glslangValidator -D -V -S frag -e PSMain -o /dev/null '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    std::string output;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = pclose(pipe);
    std::remove(path.c_str());
    if (log) *log = output;
    return status == 0;
}

}  // namespace ShaderGraphFixture
