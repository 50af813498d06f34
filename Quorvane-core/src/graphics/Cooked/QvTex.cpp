#include "graphics/Cooked/QvTex.h"

#include "graphics/Cooked/ByteReader.h"
#include "Host/ByteWriter.h"
#include "Host/Log.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace Oskeldar::Quorvane {

uint32_t QvTex::MipBytes(uint16_t width, uint16_t height, uint32_t level) {
    const uint32_t w = level >= 16 ? 1u : std::max<uint32_t>(1u, uint32_t(width) >> level);
    const uint32_t h = level >= 16 ? 1u : std::max<uint32_t>(1u, uint32_t(height) >> level);
    return w * h * 4;
}

bool QvTex::ValidateMipChain(uint16_t width, uint16_t height, uint32_t mipCount, std::string* error) {
    if (width == 0 || height == 0) {
        if (error) *error = "zero width/height";
        return false;
    }
    if (mipCount == 0) {
        if (error) *error = "mipCount 0 (a chain needs at least level 0)";
        return false;
    }
    uint32_t full = 1;
    for (uint32_t side = std::max(width, height); side > 1; side >>= 1) ++full;
    if (mipCount > full) {
        if (error)
            *error = "mipCount " + std::to_string(mipCount) + " exceeds the full chain length " + std::to_string(full) +
                     " for " + std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    return true;
}

std::vector<uint8_t> QvTex::Serialize(const QvTex& tex) {
    std::string why;
    if (!ValidateMipChain(tex.width, tex.height, uint32_t(tex.mips.size()), &why)) {
        LogLine::BeginError() << "QvTex::Serialize: " << why;
        return {};
    }
    uint64_t total = 0;
    for (uint32_t m = 0; m < tex.mips.size(); ++m) {
        const uint32_t expected = MipBytes(tex.width, tex.height, m);
        if (!tex.mips[m].data || tex.mips[m].byteCount != expected) {
            LogLine::BeginError() << "QvTex::Serialize: mip " << m << " byteCount " << tex.mips[m].byteCount
                                  << " disagrees with expected " << expected << " (max(1,w>>m) * max(1,h>>m) * 4)";
            return {};
        }
        total += expected;
    }
    const uint32_t n = uint32_t(tex.mips.size());
    std::vector<uint8_t> out;
    out.reserve(size_t(total) + 8 * n + 24);
    out.insert(out.end(), {'Q', 'V', 'T', 'X'});
    ByteWriter::PutU32(out, kVersion);
    ByteWriter::PutU32(out, tex.sRGB ? 1u : 0u);
    ByteWriter::PutU16(out, tex.width);
    ByteWriter::PutU16(out, tex.height);
    ByteWriter::PutU8(out, 0);
    ByteWriter::PutU8(out, uint8_t(n));
    ByteWriter::PutU16(out, 0);
    uint32_t offset = 0;
    for (const QvTexMip& mip : tex.mips) {
        ByteWriter::PutU32(out, offset);
        ByteWriter::PutU32(out, mip.byteCount);
        offset += mip.byteCount;
    }
    ByteWriter::PadTo4(out);
    for (const QvTexMip& mip : tex.mips) ByteWriter::PutBytes(out, mip.data, mip.byteCount);
    return out;
}

bool QvTex::WriteFile(const std::string& path, const QvTex& tex) {
    const std::vector<uint8_t> bytes = Serialize(tex);
    if (bytes.empty()) return false;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        LogLine::BeginError() << "QvTex::WriteFile: cannot open " << path;
        return false;
    }
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(file);
}

bool QvTex::Read(const uint8_t* data, size_t size, QvTex& out, std::string& error) {
    if (size < 4 || std::memcmp(data, "QVTX", 4) != 0) {
        error = "bad magic (not a QVTEX image)";
        return false;
    }
    ByteReader r{data, size, 4, true};
    const uint32_t version = size >= 8 ? r.ReadU32() : 0;
    if (version != kVersion) {
        error = "version " + std::to_string(version) + " != expected " + std::to_string(kVersion);
        return false;
    }
    out.flags = r.ReadU32();
    out.width = r.ReadU16();
    out.height = r.ReadU16();
    const uint8_t format = r.ReadU8();
    const uint8_t mipCount = r.ReadU8();
    r.ReadU16();
    if (size < 20) {
        error = "truncated header";
        return false;
    }
    if (format != 0) {
        error = "unknown pixel format " + std::to_string(format);
        return false;
    }
    if (!ValidateMipChain(out.width, out.height, mipCount, &error)) return false;
    out.sRGB = (out.flags & 1u) != 0;
    std::vector<QvTexMip> mips(mipCount);
    uint64_t expectedOffset = 0;
    for (uint32_t m = 0; m < mipCount; ++m) {
        const uint32_t offset = r.ReadU32(), byteCount = r.ReadU32();
        if (!r.ok) break;
        const uint32_t expected = MipBytes(out.width, out.height, m);
        if (offset != expectedOffset || byteCount != expected) {
            error = "mip " + std::to_string(m) + " table entry (offset " + std::to_string(offset) + ", bytes " +
                    std::to_string(byteCount) + ") disagrees with the tightly-packed expected (offset " +
                    std::to_string(expectedOffset) + ", bytes " + std::to_string(expected) + ")";
            return false;
        }
        mips[m].byteCount = byteCount;
        expectedOffset += expected;
    }
    r.AlignTo4();
    if (!r.ok || uint64_t(r.position) + expectedOffset > size) {
        error = "truncated image (header/mip sizes exceed file)";
        return false;
    }
    uint64_t at = 0;
    for (QvTexMip& mip : mips) {
        mip.data = data + r.position + at;
        at += mip.byteCount;
    }
    out.mips = std::move(mips);
    return true;
}

}  // namespace Oskeldar::Quorvane
