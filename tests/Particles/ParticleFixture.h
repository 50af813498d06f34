#pragma once
// Shared by the particle tests: glslang's HLSL front end as the judge of generated kernel
// source (with the runtime includes from the engine's shader folder), and
// a writer of QVPK images. Also used by the particle benchmark (no test framework here).
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Host/ByteWriter.h"
#include "Host/FileUtils.h"

namespace ParticleFixture {

inline std::string ShaderDir() { return Oskeldar::Quorvane::ProgramDirectory() + "/CoreShaders/HLSL"; }

// glslang compiles the source as a compute shader with the entry point; false with its
// messages in `log` otherwise.
inline bool GlslangCompiles(const std::string& source, const std::string& entry, std::string* log) {
    static std::atomic<int> counter{0};
    const std::string path = std::filesystem::temp_directory_path().string() + "/qvparticle_" + std::to_string(getpid()) + "_" +
                             std::to_string(counter++) + ".hlsl";
    std::ofstream(path, std::ios::binary) << source;
    const std::string command =
        "glslangValidator -D -V -S comp -e " + entry + " -I'" + ShaderDir() + "' -o /dev/null '" + path + "' 2>&1";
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

struct PackRecord {
    uint64_t key = 0;
    uint32_t offset[3] = {0, 0, 0};
    uint32_t length[3] = {0, 0, 0};
};

// A QVPK image: header, records, payload, then `trailing` extra bytes.
inline std::vector<uint8_t> PackImage(uint64_t asset, const std::vector<PackRecord>& records, const std::string& payload,
                                      uint32_t version = 1, size_t trailing = 0) {
    using namespace Oskeldar::Quorvane::ByteWriter;
    std::vector<uint8_t> out;
    PutBytes(out, "QVPK", 4);
    PutU32(out, version);
    PutU32(out, uint32_t(asset));
    PutU32(out, uint32_t(asset >> 32));
    PutU32(out, uint32_t(records.size()));
    PutU32(out, uint32_t(payload.size()));
    for (const PackRecord& r : records) {
        PutU32(out, uint32_t(r.key));
        PutU32(out, uint32_t(r.key >> 32));
        for (uint32_t o : r.offset) PutU32(out, o);
        for (uint32_t l : r.length) PutU32(out, l);
    }
    PutBytes(out, payload.data(), payload.size());
    out.resize(out.size() + trailing, 0xEE);
    return out;
}

// One record whose three stages are consecutive spans of the given lengths from `start`.
inline PackRecord Spans(uint64_t key, uint32_t start, uint32_t a, uint32_t b, uint32_t c) {
    PackRecord r;
    r.key = key;
    r.offset[0] = start;
    r.length[0] = a;
    r.offset[1] = start + a;
    r.length[1] = b;
    r.offset[2] = start + a + b;
    r.length[2] = c;
    return r;
}

}  // namespace ParticleFixture
