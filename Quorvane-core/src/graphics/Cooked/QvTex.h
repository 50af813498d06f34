#pragma once
// The cooked texture image ".qvtex" (magic "QVTX", version 1): 8-bit RGBA pixels with a
// mip chain, level 0 first and every level tightly packed after the one before. The
// reader's mip views point into the caller's bytes, which must outlive them. Stateless;
// any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {

struct QvTexMip {
    const uint8_t* data = nullptr;
    uint32_t byteCount = 0;
};

struct QvTex {
    uint16_t width = 0;
    uint16_t height = 0;
    bool sRGB = true;
    uint32_t flags = 0;  // read only: the header flags as stored
    std::vector<QvTexMip> mips;

    static constexpr uint32_t kVersion = 1;

    // Bytes of level m: max(1, w >> m) x max(1, h >> m) x 4.
    static uint32_t MipBytes(uint16_t width, uint16_t height, uint32_t level);
    // floor(log2(max(w, h))) + 1 levels; the error text only when one is given.
    static bool ValidateMipChain(uint16_t width, uint16_t height, uint32_t mipCount, std::string* error = nullptr);
    // The whole image, or empty (logged at ERROR) when the chain or a level's size is wrong.
    static std::vector<uint8_t> Serialize(const QvTex& tex);
    static bool WriteFile(const std::string& path, const QvTex& tex);
    static bool Read(const uint8_t* data, size_t size, QvTex& out, std::string& error);
};

}  // namespace Oskeldar::Quorvane
