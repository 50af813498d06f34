// Outside material and preset text: the material file and preset readers on a file holding
// the input, and the import keys over its tree. Every kept property has a kind word of the
// six and reads back from its own text with the same name, kind and uuids; the weld mode
// stays one of three.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "Assets/MaterialFile.h"
#include "Assets/Sidecar.h"

using namespace Oskeldar::Quorvane;

namespace {

const std::string& InputPath() {
    static const std::string path = [] {
        char pattern[] = "/tmp/material-preset-fuzz-XXXXXX";
        const int fd = ::mkstemp(pattern);
        if (fd < 0) std::abort();
        ::close(fd);
        return std::string(pattern);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    FILE* f = std::fopen(InputPath().c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);

    MaterialFile material;
    material.shader = "PBRStandard";
    material.Load(InputPath());
    if (material.shader.empty()) std::abort();
    for (const MaterialProperty& p : material.properties) {
        if (p.kind > 5) std::abort();
        MaterialProperty back;
        if (!MaterialProperty::Parse(MaterialProperty::ToText(p), back)) std::abort();
        if (back.name != p.name || back.kind != p.kind || back.texture != p.texture || back.faces != p.faces)
            std::abort();
    }
    ImportPreset preset;
    preset.Load(InputPath());
    const ImportSettings s = ImportSettings::ApplyKeys(Sidecar::Parse(text), ImportSettings{});
    if (s.importWeld > 2 || preset.settings.importWeld > 2) std::abort();
    return 0;
}
