/*
 * Times the shader graph text parser against glslang's HLSL front end on one generated document,
 * and the HLSL writer on the graph parsed from it. MakeDocument builds the text and Document keeps
 * a single copy for the whole process. Each benchmark calls CheckDocument before its loop, so both
 * parsers have accepted the text before anything is timed. All three report bytes per second.
 */
#include <benchmark/benchmark.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ShaderGraph/ShaderGraphHlsl.h"
#include "ShaderGraph/ShaderGraphText.h"
#include "ShaderGraph/ShaderGraphFixture.h"  // tests/ShaderGraph

using namespace Oskeldar::Quorvane;

namespace {

// Groups of nine nodes covering every catalogue type, comments, unconnected inputs and an
// annotated custom block with two outputs; a Master node at the end.
std::string MakeDocument(uint32_t nodes) {
    std::string body;
    uint32_t b = 0;
    char line[256];
    // Only whole groups are written, and b ends as the last node number used. For 10000 nodes that
    // is 1111 groups and b = 9999, so the Master node becomes number 10000, the count
    // CheckDocument asks for.
    for (uint32_t group = 0; b + 9 <= nodes; ++group, b += 9) {
        const auto add = [&](const char* format, auto... args) {
            // snprintf cuts at 255 characters, so each format with its numbers filled in must stay
            // shorter than line.
            std::snprintf(line, sizeof line, format, args...);
            body += line;
        };
        add("//! node %u UV pos=(%u,%u)\nfloat2 n%u_uv = input.uv;\n", b + 1, group, group, b + 1);
        add("float4 n%u_rgba = albedoMap.Sample(albedoMap_sampler, n%u_uv);\n", b + 2, b + 1);
        add("float n%u_v = 0.5;\nfloat4 n%u_v = float4(1, 0.5, 0.25f, 1);\n", b + 3, b + 4);
        add("float4 n%u_v = qv_prop%u;\n// mixes the texture\n", b + 5, group % 4);
        add("float4 n%u_out = n%u_rgba * n%u_v;\nfloat4 n%u_out = n%u_out + n%u_v;\n", b + 6, b + 2, b + 4, b + 7,
            b + 6, b + 5);
        add("float4 n%u_out = lerp(n%u_out, /*!unconnected*/ float4(0,0,0,0), n%u_v);\n", b + 8, b + 7, b + 3);
        add("//! custom %u\n    float4 n%u_t = n%u_out * 0.5;\n    float4 n%u_u = n%u_t + n%u_out;\n", b + 9, b + 9,
            b + 8, b + 9, b + 9, b + 7);
    }
    // Reads the _u output of the last custom block, so nodes must be at least 9 for that name to
    // be declared.
    body += "//! node " + std::to_string(b + 1) + " Master\nfloat4 qv_albedo = n" + std::to_string(b) + "_u;\n";
    return ShaderGraphFixture::Document(body);
}

const std::string& Document() {
    static const std::string text = MakeDocument(10000);
    return text;
}

bool GlslangParse(const std::string& text, std::string* log) {
    static const bool initialised = glslang::InitializeProcess();
    (void)initialised;
    glslang::TShader shader(EShLangFragment);
    // glslang keeps these pointers, not a copy of the text, so source, length and text must all
    // outlive the parse call.
    const char* source = text.c_str();
    const int length = static_cast<int>(text.size());
    shader.setStringsWithLengths(&source, &length, 1);
    shader.setEntryPoint("PSMain");
    shader.setSourceEntryPoint("PSMain");
    shader.setEnvInput(glslang::EShSourceHlsl, EShLangFragment, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    const EShMessages messages = EShMessages(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl);
    // Parsing ends at glslang's syntax tree; nothing is linked or turned into SPIR-V, so the
    // timing covers the front end alone.
    const bool ok = shader.parse(GetDefaultResources(), 100, false, messages);
    if (log) *log = shader.getInfoLog();
    return ok;
}

void CheckDocument() {
    static const bool checked = [] {
        ShaderGraph graph;
        const ParseReport report = ShaderGraphTextParser::Parse(Document(), graph);
        std::string log;
        // The tests run left to right, so glslang is reached only after the graph parser has
        // passed; an empty log points at the graph side.
        if (!report.ok || graph.NodeCount() < 10000 || !GlslangParse(Document(), &log)) {
            std::fprintf(stderr, "the generated document is not accepted: %s\n", log.c_str());
            std::abort();
        }
        return true;
    }();
    (void)checked;
}

void BM_ShaderGraphParse(benchmark::State& state) {
    CheckDocument();
    ShaderGraph graph;
    for (auto _ : state) {
        ParseReport report = ShaderGraphTextParser::Parse(Document(), graph);
        benchmark::DoNotOptimize(report);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}
BENCHMARK(BM_ShaderGraphParse)->Unit(benchmark::kMillisecond);

void BM_GlslangHlslParse(benchmark::State& state) {
    CheckDocument();
    for (auto _ : state) benchmark::DoNotOptimize(GlslangParse(Document(), nullptr));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}
BENCHMARK(BM_GlslangHlslParse)->Unit(benchmark::kMillisecond);

// The writer over the same document's graph; its text must read back to as many nodes.
void BM_ShaderGraphGenerate(benchmark::State& state) {
    CheckDocument();
    ShaderGraph graph;
    ShaderGraphTextParser::Parse(Document(), graph);
    const std::string region = ShaderGraphHlsl::Generate(graph);
    ShaderGraph back;
    if (!ShaderGraphTextParser::ParseRegion(region, back).ok || back.NodeCount() != graph.NodeCount()) {
        std::fprintf(stderr, "the written region does not read back\n");
        std::abort();
    }
    for (auto _ : state) {
        std::string text = ShaderGraphHlsl::Generate(graph);
        benchmark::DoNotOptimize(text);
    }
    // The rate counts bytes of the written region, not of the document it came from.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * region.size()));
}
BENCHMARK(BM_ShaderGraphGenerate)->Unit(benchmark::kMillisecond);

}  // namespace
