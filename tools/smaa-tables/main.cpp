// smaa-tables DIR: writes AreaTex.bin and SearchTex.bin, the SMAA blend pass's lookup
// tables, into DIR (the shipped copies live in CoreShaders/HLSL/SMAA).
#include "graphics/SmaaTables.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace T = Oskeldar::Quorvane::Graphics::SmaaTables;

static bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) std::fprintf(stderr, "smaa-tables: cannot write %s\n", path.c_str());
    return bool(out);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: smaa-tables DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    return Write(dir + "/AreaTex.bin", T::BuildAreaTable()) && Write(dir + "/SearchTex.bin", T::BuildSearchTable()) ? 0 : 1;
}
