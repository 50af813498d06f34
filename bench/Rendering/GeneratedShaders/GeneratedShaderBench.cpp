// The per-material path on the software Vulkan driver: 10,000 boxes each bound and drawn
// through a pipeline generated from a shader graph (the draw table's answer and the
// material buffer's rewrite per draw) against the same 10,000 bound through the built-in
// PBRStandard pipeline, the class default a user would otherwise get. Both first draw the
// same frame and must cover every box; the timed loop records the frame and waits for the
// device, reporting the recording's CPU milliseconds.
#include "../RenderPath/BoxGridBench.h"
#include "Rendering/GeneratedShaders/GeneratedShader.h"
#include "Rendering/Registries/MaterialPropertyStore.h"

#include <benchmark/benchmark.h>

namespace {

using namespace BoxGridBench;

Rendering::RunMaterial& Generated() {
    static Rendering::RunMaterial m;
    return m;
}

// The grid with a material whose pipeline is generated from a graph.
BoxGrid& E() {
    static BoxGrid e("generated shader", [](BoxGrid& g) {
        Rendering::RunMaterial& generated = Generated();
        // ConstFloat4 x Property0, the engine's blocks and the material block around it.
        const std::string text =
            "#define SCENE_LIGHTS 1\n#include \"SceneCommon.hlsli\"\n"
            "cbuffer QvMaterial { float4 qv_prop0; float4 qv_prop1; float4 qv_prop2; float4 qv_prop3; };\n"
            "struct PSInput { float4 pos : SV_Position; float2 uv : TEXCOORD0; };\n"
            "PSInput VSMain(float3 p : ATTRIB0, float3 n : ATTRIB1, float2 uv : ATTRIB2)\n"
            "{ PSInput o; o.pos = WorldToClip(p); o.uv = uv; return o; }\n"
            "float4 PSMain(PSInput input) : SV_Target\n{\n//! region graph\n"
            "//! node 1 ConstFloat4\n    float4 n1_v = float4(0.25, 0.50, 0.75, 1.00);\n"
            "//! node 2 Property0\n    float4 n2_v = qv_prop0;\n"
            "//! node 3 Multiply\n    float4 n3_out = n1_v * n2_v;\n"
            "//! node 4 Master\n    float4 qv_albedo = n3_out;\n//! endregion\n    return qv_albedo;\n}\n";
        const bool made = GeneratedShader::CreateFromGraph(0xBE4C, "BenchGraph", text, MaterialClass::Default).ok;
        generated = g.material;
        generated.shader = "BenchGraph";
        generated.materialId = 7;
        Rendering::MaterialPropertyStore::Set(7, 0, {1.0f, 0.5f, 1.0f, 1.0f});
        return made;
    });
    return e;
}

// One bind and one draw per box, as the per-material path draws a run of one.
void DrawEach(BoxGrid& e, const Rendering::RunMaterial& m) {
    uint32_t binds = 0;
    const float colour[4] = {1, 1, 1, 1};
    for (uint32_t n = 0; n < kGrid * kGrid; ++n) {
        if (!Srp::BindMaterialRun(e.box.get(), m, 0, binds, nullptr)) return;
        Srp::DrawSingle(e.box.get(), &e.worlds[size_t(n) * 16], n + 1, 255, colour, m.materialId);
    }
}
void DrawGenerated(BoxGrid& e) { DrawEach(e, Generated()); }
void DrawPbrStandard(BoxGrid& e) { DrawEach(e, e.material); }

void RunFrames(benchmark::State& state, void (*draw)(BoxGrid&), void (*reference)(BoxGrid&)) {
    BoxGrid& e = E();
    if (!e.ok) {
        state.SkipWithError("no device, no lit pipelines, no generated pipeline or no streams");
        return;
    }
    e.Begin();
    reference(e);
    e.End();
    const std::vector<uint8_t> want = e.Coverage();
    e.Begin();
    draw(e);
    e.End();
    const std::vector<uint8_t> got = e.Coverage();
    if (!e.EveryBoxDrawn(got, kGrid * kGrid) || got != want) {
        state.SkipWithError("the two bindings do not cover the same boxes");
        return;
    }
    double cpuMs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        e.Begin();
        draw(e);
        const auto t1 = std::chrono::steady_clock::now();
        e.End();
        cpuMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    }
    state.counters["record_ms"] = benchmark::Counter(cpuMs / double(state.iterations()));
}

void BM_TenThousandDrawsGenerated(benchmark::State& state) { RunFrames(state, DrawGenerated, DrawPbrStandard); }
void BM_TenThousandDrawsPbrStandard(benchmark::State& state) { RunFrames(state, DrawPbrStandard, DrawGenerated); }

}  // namespace

BENCHMARK(BM_TenThousandDrawsGenerated)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TenThousandDrawsPbrStandard)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
