// Outside text through the include expansion of kernel source, over a shader folder that
// holds the four particle includes: every line of the input comes out either unchanged with a newline or, when it
// names one of the particle includes, as exactly that file's text (with a newline added
// only when the text lacks one); nothing else is written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "Host/FileUtils.h"
#include "Particles/ParticlePermutations.h"
#include "graphics/RenderStateCache.h"

using namespace Oskeldar::Quorvane;

namespace {
const std::map<std::string, std::string>& Includes() {
    static const std::map<std::string, std::string> files = [] {
        namespace fs = std::filesystem;
        const fs::path root = fs::temp_directory_path() / ("qvparticle_fuzz_" + std::to_string(::getpid()));
        fs::create_directories(root / "CoreShaders/HLSL");
        Graphics::SetEngineRootDirectory(root.string());
        std::map<std::string, std::string> m;
        for (const char* name : {"Particle.hlsli", "ParticleCounterWords.hlsli", "ParticleBindings.hlsli", "ParticleEntry.hlsli"}) {
            m[name] = readTextFile(std::string(QV_PARTICLE_SHADER_ROOT) + "/CoreShaders/HLSL/" + name);
            std::ofstream(root / "CoreShaders/HLSL" / name, std::ios::binary) << m[name];
        }
        return m;
    }();
    return files;
}

// The file a line names, when it has the marker, a closing quote and a known file.
const std::string* Named(const std::string& line) {
    const size_t at = line.find("#include \"");
    if (line.size() < 10 || at == std::string::npos) return nullptr;
    const size_t close = line.find('"', at + 10);
    if (close == std::string::npos) return nullptr;
    const auto it = Includes().find(line.substr(at + 10, close - at - 10));
    return it == Includes().end() || it->second.empty() ? nullptr : &it->second;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string source(reinterpret_cast<const char*>(data), size);
    // A name that leaves the folder or holds a NUL reads files outside the model; skip it.
    Includes();
    for (size_t at = source.find("#include \""); at != std::string::npos; at = source.find("#include \"", at + 1)) {
        const size_t close = source.find('"', at + 10);
        const size_t lf = source.find('\n', at);
        if (close == std::string::npos || (lf != std::string::npos && lf < close)) continue;
        const std::string name = source.substr(at + 10, close - at - 10);
        if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return 0;
    }
    const std::string out = ParticleGpu::ExpandIncludes(source);
    size_t cursor = 0, start = 0;
    while (true) {
        const size_t end = source.find('\n', start);
        const std::string line = source.substr(start, (end == std::string::npos ? source.size() : end) - start);
        if (const std::string* text = Named(line)) {
            std::string want = *text;
            if (want.back() != '\n') want += '\n';
            if (out.compare(cursor, want.size(), want) != 0) std::abort();
            cursor += want.size();
        } else {
            if (out.compare(cursor, line.size() + 1, line + '\n') != 0) std::abort();
            cursor += line.size() + 1;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (cursor != out.size()) std::abort();
    return 0;
}
