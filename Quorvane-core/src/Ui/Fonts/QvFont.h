#pragma once
// Cooked fonts: a face rasterised into a single-channel signed-distance-field atlas and
// stored as one ".qvfont" image ("QVFN"): a 64-byte header, the charset key, the glyph
// and kerning tables and the atlas texels, all little-endian. The reader copies only the
// key and the two tables; the atlas (the bulk of a file) is viewed in place.
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

enum class FieldMode : uint8_t { Sdf8 = 0 };

struct QvFontGlyph {       // 24 bytes, identical in memory and in the file
    uint32_t codepoint;
    uint16_t u0, v0, u1, v1;  // atlas rectangle, fractions of the atlas size times 65535
    int16_t advance;          // 8.8 px
    int16_t left, top, right, bottom;  // field box against pen and baseline, y down, 8.8 px
    uint16_t reserved;
};
static_assert(sizeof(QvFontGlyph) == 24);

struct QvFontKern {        // 12 bytes, identical in memory and in the file
    uint32_t first;
    uint32_t second;
    int16_t adjust;        // 8.8 px
    uint16_t reserved;
};
static_assert(sizeof(QvFontKern) == 12);

struct QvFont {
    FieldMode fieldMode = FieldMode::Sdf8;
    uint16_t atlasWidth = 0;    // texels, 1..4096
    uint16_t atlasHeight = 0;   // texels, 1..4096
    float distanceRange = 0;    // px of spread the atlas was baked with
    uint16_t bakePx = 0;        // all pixel metrics are at this size
    float ascent = 0;           // px, y up
    float descent = 0;          // px, y up (normally negative)
    float lineGap = 0;
    uint32_t charsetKeyHash = 0;  // set by the reader after verification
    std::string charsetKey;
    std::vector<QvFontGlyph> glyphs;
    std::vector<QvFontKern> kerning;
    const uint8_t* atlas = nullptr;  // not owned
    uint64_t atlasByteCount = 0;

    static constexpr uint32_t kMaxSide = 4096;
    static constexpr uint32_t kMaxKey = 4096;
    static constexpr uint32_t kHeaderSize = 64;

    static std::vector<uint8_t> Serialize(const QvFont& font);
    static bool WriteFile(const std::string& path, const QvFont& font);
    static bool ValidateForWrite(const QvFont& font, std::string& reason);
    static bool SortAndCheckTables(std::vector<QvFontGlyph>& glyphs, std::vector<QvFontKern>& kerning,
                                   std::string& reason);
    static bool Parse(const uint8_t* data, uint64_t size, QvFont& font, std::string& error);
    static bool ReadFile(QvFont& font, std::vector<uint8_t>& bytes, const std::string& path, std::string& error);
    static uint32_t HashCharsetKey(const std::string& key);
    static int16_t ToFixed88(float value);
    static void PutGlyphRecords(std::vector<uint8_t>& out, const std::vector<QvFontGlyph>& glyphs);
};

}  // namespace Oskeldar::Quorvane::Ui
