#include "Ui/Fonts/QvFont.h"

#include "Host/ByteWriter.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace Oskeldar::Quorvane::Ui {
namespace {

using namespace ByteWriter;
using std::to_string;

constexpr float kS88Min = -128.0f;
constexpr float kS88Max = 127.99609375f;
constexpr float kU88Max = 255.99609375f;

uint16_t ToUFixed88(float v) {
    float x = v * 256.0f + 0.5f;
    if (!(x > 0.0f)) return 0;
    if (x >= 65535.0f) return 65535;
    return uint16_t(x);
}

uint32_t RoundUp4(uint64_t v) { return uint32_t((v + 3) & ~uint64_t(3)); }

uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t GetU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool InS88(float v) { return v >= kS88Min && v <= kS88Max; }

}  // namespace

int16_t QvFont::ToFixed88(float value) {
    float x = value * 256.0f;
    x = x >= 0.0f ? x + 0.5f : x - 0.5f;
    if (x >= 32767.0f) return 32767;
    if (x <= -32768.0f) return -32768;
    if (std::isnan(x)) return 0;
    return int16_t(x);
}

uint32_t QvFont::HashCharsetKey(const std::string& key) {
    uint32_t h = 2166136261u;
    for (unsigned char c : key) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

bool QvFont::ValidateForWrite(const QvFont& f, std::string& reason) {
    uint32_t expected = uint32_t(f.atlasWidth) * f.atlasHeight;
    if (f.fieldMode != FieldMode::Sdf8) reason = "only FieldMode::Sdf8 is writable in v1";
    else if (f.atlasWidth == 0 || f.atlasHeight == 0) reason = "zero atlas width/height";
    else if (f.atlasWidth > kMaxSide || f.atlasHeight > kMaxSide)
        reason = "atlas " + to_string(f.atlasWidth) + "x" + to_string(f.atlasHeight) + " exceeds the reader's " +
                 to_string(kMaxSide) + " px cap";
    else if (f.bakePx == 0) reason = "bakePx 0 -- nothing can scale against it";
    else if (!f.atlas || uint32_t(f.atlasByteCount) != expected)
        reason = "atlas byteCount " + to_string(f.atlasByteCount) + " disagrees with expected " + to_string(expected) +
                 " (width * height * channels)";
    else if (f.charsetKey.size() > kMaxKey)
        reason = "charset key is " + to_string(f.charsetKey.size()) + " bytes, over the " + to_string(kMaxKey) + " cap";
    else if (f.glyphs.empty()) reason = "no glyphs -- a font with an empty table renders nothing";
    else if (!InS88(f.ascent) || !InS88(f.descent) || !InS88(f.lineGap))
        reason = "vertical metrics do not fit 8.8 fixed point -- the bake size is too large for the container";
    else if (!(f.distanceRange >= 0.0f && f.distanceRange <= kU88Max)) reason = "distanceRange does not fit u8.8 fixed point";
    else return true;
    return false;
}

bool QvFont::SortAndCheckTables(std::vector<QvFontGlyph>& glyphs, std::vector<QvFontKern>& kerning, std::string& reason) {
    std::stable_sort(glyphs.begin(), glyphs.end(),
                     [](const QvFontGlyph& a, const QvFontGlyph& b) { return a.codepoint < b.codepoint; });
    std::stable_sort(kerning.begin(), kerning.end(), [](const QvFontKern& a, const QvFontKern& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    for (size_t i = 1; i < glyphs.size(); ++i)
        if (glyphs[i].codepoint == glyphs[i - 1].codepoint) {
            reason = "duplicate codepoint " + to_string(glyphs[i].codepoint);
            return false;
        }
    for (size_t i = 1; i < kerning.size(); ++i)
        if (kerning[i].first == kerning[i - 1].first && kerning[i].second == kerning[i - 1].second) {
            reason = "duplicate kerning pair (" + to_string(kerning[i].first) + ", " + to_string(kerning[i].second) + ")";
            return false;
        }
    return true;
}

void QvFont::PutGlyphRecords(std::vector<uint8_t>& out, const std::vector<QvFontGlyph>& glyphs) {
    for (const QvFontGlyph& g : glyphs) {
        PutU32(out, g.codepoint);
        for (uint16_t v : {g.u0, g.v0, g.u1, g.v1}) PutU16(out, v);
        for (int16_t v : {g.advance, g.left, g.top, g.right, g.bottom}) PutU16(out, uint16_t(v));
        PutU16(out, 0);
    }
}

std::vector<uint8_t> QvFont::Serialize(const QvFont& f) {
    std::string reason;
    if (!ValidateForWrite(f, reason)) {
        LogError("QvFont::Serialize: " + reason);
        return {};
    }
    std::vector<QvFontGlyph> glyphs = f.glyphs;
    std::vector<QvFontKern> kerning = f.kerning;
    if (!SortAndCheckTables(glyphs, kerning, reason)) {
        LogError("QvFont::Serialize: " + reason);
        return {};
    }
    uint32_t keyLen = uint32_t(f.charsetKey.size());
    uint32_t glyphOffset = RoundUp4(keyLen);
    uint32_t kernOffset = glyphOffset + 24 * uint32_t(glyphs.size());
    uint32_t atlasOffset = kernOffset + 12 * uint32_t(kerning.size());
    uint32_t atlasBytes = uint32_t(f.atlasByteCount);
    uint64_t total = kHeaderSize + RoundUp4(uint64_t(atlasOffset) + atlasBytes);
    std::vector<uint8_t> out;
    out.reserve(total);
    out.insert(out.end(), {'Q', 'V', 'F', 'N'});
    PutU32(out, 1);
    PutU8(out, uint8_t(f.fieldMode));
    PutU8(out, 1);
    PutU16(out, f.atlasWidth);
    PutU16(out, f.atlasHeight);
    PutU16(out, ToUFixed88(f.distanceRange));
    PutU16(out, f.bakePx);
    PutU16(out, uint16_t(ToFixed88(f.ascent)));
    PutU16(out, uint16_t(ToFixed88(f.descent)));
    PutU16(out, uint16_t(ToFixed88(f.lineGap)));
    PutU32(out, HashCharsetKey(f.charsetKey));
    PutU32(out, uint32_t(glyphs.size()));
    PutU32(out, uint32_t(kerning.size()));
    PutU32(out, 0);
    PutU32(out, keyLen);
    PutU32(out, glyphOffset);
    PutU32(out, kernOffset);
    PutU32(out, atlasOffset);
    PutU32(out, atlasBytes);
    PutU32(out, 0);
    if (out.size() != kHeaderSize) {
        LogError("QvFont::Serialize: header wrote " + to_string(out.size()) + " bytes, not the declared " + to_string(kHeaderSize));
        return {};
    }
    out.insert(out.end(), f.charsetKey.begin(), f.charsetKey.end());
    PadTo4(out);
    PutGlyphRecords(out, glyphs);
    for (const QvFontKern& k : kerning) {
        PutU32(out, k.first);
        PutU32(out, k.second);
        PutU16(out, uint16_t(k.adjust));
        PutU16(out, 0);
    }
    out.insert(out.end(), f.atlas, f.atlas + atlasBytes);
    PadTo4(out);
    return out;
}

bool QvFont::WriteFile(const std::string& path, const QvFont& font) {
    std::vector<uint8_t> image = Serialize(font);
    if (image.empty()) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        LogError("QvFont::WriteFile: cannot open " + path);
        return false;
    }
    out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    out.flush();
    return bool(out);
}

bool QvFont::Parse(const uint8_t* data, uint64_t size, QvFont& f, std::string& error) {
    f = QvFont{};
    if (!data) {
        error = "null buffer";
        return false;
    }
    if (size < 4 || std::memcmp(data, "QVFN", 4) != 0) {
        error = "bad magic (not a QVFONT image)";
        return false;
    }
    uint32_t version = size >= 8 ? GetU32(data + 4) : 0;
    if (version != 1) {
        error = "version " + to_string(version) + " != expected 1";
        return false;
    }
    if (size < kHeaderSize) {
        error = "truncated header";
        return false;
    }
    const uint8_t* h = data;
    uint8_t mode = h[8], channels = h[9];
    uint16_t width = GetU16(h + 10), height = GetU16(h + 12);
    uint16_t range = GetU16(h + 14), bakePx = GetU16(h + 16);
    int16_t ascent = int16_t(GetU16(h + 18)), descent = int16_t(GetU16(h + 20)), lineGap = int16_t(GetU16(h + 22));
    uint32_t hash = GetU32(h + 24), glyphCount = GetU32(h + 28), kernCount = GetU32(h + 32);
    uint32_t keyOffset = GetU32(h + 36), keyLen = GetU32(h + 40), glyphOffset = GetU32(h + 44);
    uint32_t kernOffset = GetU32(h + 48), atlasOffset = GetU32(h + 52), atlasBytes = GetU32(h + 56);
    if (mode != 0) {
        error = "unsupported field mode " + to_string(mode) + " (v1 reads single-channel SDF only)";
        return false;
    }
    if (channels != 1) {
        error = "channels " + to_string(channels) + " disagrees with the mode's 1";
        return false;
    }
    if (width == 0 || height == 0) {
        error = "zero atlas width/height";
        return false;
    }
    if (width > kMaxSide || height > kMaxSide) {
        error = "atlas " + to_string(width) + "x" + to_string(height) + " exceeds the " + to_string(kMaxSide) + " px cap";
        return false;
    }
    if (bakePx == 0) {
        error = "bakePx 0";
        return false;
    }
    if (glyphCount == 0) {
        error = "glyphCount 0 -- a font with no glyphs renders nothing";
        return false;
    }
    if (keyLen > kMaxKey) {
        error = "charset key length " + to_string(keyLen) + " over the cap";
        return false;
    }
    uint32_t expectedBytes = uint32_t(width) * height;
    if (atlasBytes != expectedBytes) {
        error = "atlas byteCount " + to_string(atlasBytes) + " disagrees with expected " + to_string(expectedBytes);
        return false;
    }
    uint64_t after = size - kHeaderSize;
    if (after / 24 < glyphCount) {
        error = "glyphCount " + to_string(glyphCount) + " cannot fit in the " + to_string(after) + " bytes after the header";
        return false;
    }
    if (after / 12 < kernCount) {
        error = "kernCount " + to_string(kernCount) + " cannot fit in the " + to_string(after) + " bytes after the header";
        return false;
    }
    // Counts are bounded by the image size above, so these sums cannot wrap.
    uint64_t expGlyph = RoundUp4(keyLen);
    uint64_t expKern = expGlyph + 24ull * glyphCount;
    uint64_t expAtlas = expKern + 12ull * kernCount;
    if (keyOffset != 0 || glyphOffset != expGlyph || kernOffset != expKern || atlasOffset != expAtlas) {
        error = "section offsets (" + to_string(keyOffset) + ", " + to_string(glyphOffset) + ", " + to_string(kernOffset) +
                ", " + to_string(atlasOffset) + ") disagree with the tightly-packed expected (0, " + to_string(expGlyph) +
                ", " + to_string(expKern) + ", " + to_string(expAtlas) + ")";
        return false;
    }
    uint64_t total = kHeaderSize + ((expAtlas + atlasBytes + 3) & ~uint64_t(3));
    if (size < total) {
        error = "truncated image (header declares " + to_string(total) + " bytes, file has " + to_string(size) + ")";
        return false;
    }
    // The length check above covers every section; the per-section checks below keep
    // the reader safe on its own should the order of checks ever change.
    if (kHeaderSize + uint64_t(keyLen) > size) {
        error = "truncated charset key";
        return false;
    }
    f.charsetKey.assign(reinterpret_cast<const char*>(data + kHeaderSize), keyLen);
    if (HashCharsetKey(f.charsetKey) != hash) {
        error = "charset key hash disagrees with the stored key";
        return false;
    }
    f.charsetKeyHash = hash;
    const uint8_t* p = data + kHeaderSize + expGlyph;
    f.glyphs.resize(glyphCount);
    for (uint32_t i = 0; i < glyphCount; ++i, p += 24) {
        if (uint64_t(p + 24 - data) > size) {
            error = "truncated glyph table";
            return false;
        }
        std::memcpy(&f.glyphs[i], p, 24);
        f.glyphs[i].reserved = 0;  // reserved halves are written as 0, so what is read writes back the same
        if (i > 0 && f.glyphs[i].codepoint <= f.glyphs[i - 1].codepoint) {
            error = "glyph table is not strictly ascending by codepoint at entry " + to_string(i);
            return false;
        }
    }
    f.kerning.resize(kernCount);
    for (uint32_t i = 0; i < kernCount; ++i, p += 12) {
        if (uint64_t(p + 12 - data) > size) {
            error = "truncated kerning table";
            return false;
        }
        std::memcpy(&f.kerning[i], p, 12);
        f.kerning[i].reserved = 0;
        const QvFontKern& a = f.kerning[i];
        if (i > 0) {
            const QvFontKern& b = f.kerning[i - 1];
            if (a.first < b.first || (a.first == b.first && a.second <= b.second)) {
                error = "kerning table is not strictly ascending by (first, second) at entry " + to_string(i);
                return false;
            }
        }
    }
    if (kHeaderSize + expAtlas + atlasBytes > size) {
        error = "truncated atlas payload";
        return false;
    }
    f.fieldMode = FieldMode::Sdf8;
    f.atlasWidth = width;
    f.atlasHeight = height;
    f.distanceRange = float(range) / 256.0f;
    f.bakePx = bakePx;
    f.ascent = float(ascent) / 256.0f;
    f.descent = float(descent) / 256.0f;
    f.lineGap = float(lineGap) / 256.0f;
    f.atlas = data + kHeaderSize + expAtlas;
    f.atlasByteCount = atlasBytes;
    return true;
}

bool QvFont::ReadFile(QvFont& font, std::vector<uint8_t>& bytes, const std::string& path, std::string& error) {
    if (!ReadWholeFile(path, bytes)) {
        error = "cannot open " + path;
        return false;
    }
    if (bytes.empty()) {
        error = "empty file " + path;
        return false;
    }
    return Parse(bytes.data(), bytes.size(), font, error);
}

}  // namespace Oskeldar::Quorvane::Ui
