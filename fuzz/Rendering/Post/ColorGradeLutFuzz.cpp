// Arbitrary files as colour-grading strips: a refused file leaves the identity grade, an
// accepted one fills the whole table. No device.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <stb/stb_image.h>

#include "Rendering/Post/ColorGradeLut.h"
#include "graphics/Textures/TextureDecode.h"

namespace Lut = Oskeldar::Quorvane::Rendering::ColorGradeLut;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Headers may declare images of gigabytes; those are skipped (the decoder's own limits
    // are not what is searched here).
    int w = 0, h = 0, n = 0;
    if (size < (1u << 30) && !Oskeldar::Quorvane::Graphics::LooksLikeJpeg(data, size) &&
        stbi_info_from_memory(data, int(size), &w, &h, &n) && uint64_t(w) * uint64_t(h) > (1u << 22))
        return 0;
    static const std::string path = "/tmp/qv-lut-fuzz-" + std::to_string(::getpid()) + ".img";
    static std::vector<uint8_t> identity;
    if (identity.empty()) Lut::FillIdentity(identity);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    Lut::Slot slot;
    Lut::Load(slot, path);
    if (slot.texels.size() != Lut::kBytes) std::abort();
    if (!slot.fromFile) {
        if (slot.texels != identity || slot.loadedName != "identity" || slot.lastError.empty()) std::abort();
    } else if (slot.loadedName != path || !slot.lastError.empty()) {
        std::abort();
    }
    // The in-memory form agrees with the file form.
    std::vector<uint8_t> texels;
    Lut::Slot again;
    if (Lut::DecodeStripBytes(again, path, data, size, texels) != slot.fromFile) std::abort();
    if (slot.fromFile && texels != slot.texels) std::abort();
    return 0;
}
