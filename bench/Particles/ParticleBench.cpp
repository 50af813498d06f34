/*
 * Times the CPU side of the particle tools: parsing and writing a stack's text, generating its
 * HLSL, parsing that kernel with glslang and reading a cooked kernel pack. The first four work on
 * one 64-module stack that is built on first use and then shared unchanged. Each calls CheckStack
 * before its loop, which ends the process if the stack is not what the numbers claim to describe.
 * The pack benchmark builds its own image and checks one read of it the same way. All five report
 * bytes per second next to the time.
 */
#include <benchmark/benchmark.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Host/FileUtils.h"
#include "Particles/CookedKernelPack.h"
#include "Particles/ParticleModuleCatalog.h"
#include "Particles/ParticleStackText.h"
#include "Particles/ParticleFixture.h"  // tests/Particles

using namespace Oskeldar::Quorvane;

namespace {

// 64 modules using all 32 parameter slots: every catalogue type, custom code and notes.
ParticleStack MakeStack() {
    // The slots add up to exactly 32: the first list takes 8, module 22 takes the last two, and
    // the two rounds between them take 22. The modules that pad the stack to 16 and to 64 must
    // therefore use none, or the layout would overflow.
    ParticleStack s;
    s.Clear();
    s.name = "Bench";
    for (uint16_t t : {1, 3, 5, 6, 8, 7, 2, 0}) s.AddModule(t);  // 1+2+1+1+0+1+1+1 slots
    s.AddCustomModule("p.size *= 1.5;\np.vel.y += 0.25;", 0);
    while (s.ModuleCount() < 16) s.AddModule(8);
    for (int round = 0; round < 2; ++round)
        for (uint16_t t : {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20})
            s.SetModuleNote(s.AddModule(t), "// round " + std::to_string(round));
    s.AddModule(22);  // the last two slots
    s.AddCustomModule("p.vel.x += sin(p.age) * dt;", 1);
    while (s.ModuleCount() < 64) s.AddModule(14);
    // Runs after the last edit, so the key, layout and canonical text read later belong to the
    // finished stack.
    s.Rebuild();
    return s;
}

const ParticleStack& Stack() {
    static const ParticleStack s = MakeStack();
    return s;
}

std::string Kernel() {
    std::string source;
    Stack().GenerateHlsl(source);
    return source;
}

// The kernel source with its includes pasted in, as glslang reads it in one string.
std::string Inlined() {
    std::string text = Kernel();
    const auto paste = [&](const std::string& name, const std::string& body) {
        const std::string line = "#include \"" + name + "\"";
        const size_t at = text.find(line);
        // Replaces only the first occurrence, and leaves the text as it is when the include line
        // is absent.
        if (at != std::string::npos) text.replace(at, line.size(), body);
    };
    const std::string include = QV_PARTICLE_INCLUDE;
    const std::string dir = include.substr(0, include.rfind('/'));
    // The order matters: each name is searched for in the text with the earlier bodies already
    // pasted, so a header may include one that comes later in this list but not an earlier one.
    for (const char* name : {"Particle.hlsli", "ParticleCounterWords.hlsli", "ParticleBindings.hlsli", "ParticleEntry.hlsli"})
        paste(name, readTextFile(dir + "/" + name));
    return text;
}

// Cached so that the glslang benchmark times parsing alone, without generating the kernel or
// reading the headers.
const std::string& InlinedKernel() {
    static const std::string text = Inlined();
    return text;
}

// Returns whether the front end accepts the text; it neither links nor generates SPIR-V. The log
// is copied only when the caller passes a string.
bool GlslangParse(const std::string& text, std::string* log) {
    // glslang needs its process-wide setup before the first parse, and the static makes it happen
    // once.
    static const bool initialised = glslang::InitializeProcess();
    (void)initialised;
    glslang::TShader shader(EShLangCompute);
    const char* source = text.c_str();
    const int length = static_cast<int>(text.size());
    // glslang keeps these pointers and does not copy the text, so source, length and text must
    // live until parse returns.
    shader.setStringsWithLengths(&source, &length, 1);
    shader.setEntryPoint("CSParticleSimulate");
    shader.setSourceEntryPoint("CSParticleSimulate");
    shader.setEnvInput(glslang::EShSourceHlsl, EShLangCompute, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    const EShMessages messages = EShMessages(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl);
    const bool ok = shader.parse(GetDefaultResources(), 100, false, messages);
    if (log) *log = shader.getInfoLog();
    return ok;
}

void CheckStack() {
    static const bool checked = [] {
        const ParticleStack& s = Stack();
        ParticleStack back;
        std::string log;
        // The conditions run left to right: the text is loaded back before its key is compared,
        // and the kernel is parsed last. An empty log in the message therefore usually means that
        // an earlier condition failed.
        if (s.ModuleCount() != 64 || !s.diagnostics.empty() || s.layout.used != 32 || s.layout.paramOverflow ||
            !back.LoadText(s.canonicalText) || back.key != s.key || !GlslangParse(InlinedKernel(), &log)) {
            std::fprintf(stderr, "the 64-module stack is not accepted (%u modules, %u slots): %s\n", s.ModuleCount(),
                         unsigned(s.layout.used), log.c_str());
            std::abort();
        }
        return true;
    }();
    (void)checked;
}

void BM_ParticleStackParse(benchmark::State& state) {
    CheckStack();
    const std::string& text = Stack().canonicalText;
    // One target is parsed into again and again, so each iteration also pays for replacing the
    // previous content.
    ParticleStack target;
    for (auto _ : state) {
        ParticleStackParseResult r = ParticleStackText::Parse(text, target);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParticleStackParse)->Unit(benchmark::kMicrosecond);

void BM_ParticleStackWrite(benchmark::State& state) {
    CheckStack();
    for (auto _ : state) {
        ParticleStackWriteResult w = ParticleStackText::Write(Stack(), "", "", "");
        benchmark::DoNotOptimize(w);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Stack().canonicalText.size()));
}
BENCHMARK(BM_ParticleStackWrite)->Unit(benchmark::kMicrosecond);

void BM_ParticleGenerateHlsl(benchmark::State& state) {
    CheckStack();
    std::string source;
    for (auto _ : state) {
        ParticleStackWriteResult g = Stack().GenerateHlsl(source);
        benchmark::DoNotOptimize(g);
    }
    // The size is read after the loop because source is empty until the first generation has
    // filled it.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_ParticleGenerateHlsl)->Unit(benchmark::kMicrosecond);

void BM_GlslangParseKernel(benchmark::State& state) {
    CheckStack();
    for (auto _ : state) benchmark::DoNotOptimize(GlslangParse(InlinedKernel(), nullptr));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * InlinedKernel().size()));
}
BENCHMARK(BM_GlslangParseKernel)->Unit(benchmark::kMicrosecond);

// 1,000 permutations of three 1 KB stages each (3 MB of payload).
const std::vector<uint8_t>& Pack() {
    static const std::vector<uint8_t> image = [] {
        std::vector<ParticleFixture::PackRecord> records;
        std::string payload;
        for (uint32_t i = 0; i < 1000; ++i) {
            // The multiplier is odd, so the 1000 products are all different modulo 2^64 and no two
            // records share a key. The offset is the payload's size before its own 3072 bytes are
            // appended: 0, 3072, 6144 and so on.
            records.push_back(ParticleFixture::Spans(0x9E3779B97F4A7C15ull * (i + 1), uint32_t(payload.size()), 1024,
                                                     1024, 1024));
            payload.append(3072, char('a' + i % 26));
        }
        return ParticleFixture::PackImage(0x1A2B, records, payload);
    }();
    return image;
}

void BM_CookedKernelPackRead(benchmark::State& state) {
    CookedKernelPack pack;
    std::string error;
    // Read returns 0 on success. The count is checked as well, so a read that yields fewer
    // permutations is not timed.
    if (CookedKernelPack::Read(Pack().data(), Pack().size(), pack, error) != 0 || pack.permutations.size() != 1000) {
        std::fprintf(stderr, "the pack is not read: %s\n", error.c_str());
        std::abort();
    }
    for (auto _ : state) benchmark::DoNotOptimize(CookedKernelPack::Read(Pack().data(), Pack().size(), pack, error));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Pack().size()));
}
BENCHMARK(BM_CookedKernelPackRead)->Unit(benchmark::kMicrosecond);

}  // namespace
