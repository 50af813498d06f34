/*
 * Runs SfntWriter on small made-up fonts and on one real face, and checks the TrueType bytes that
 * come out. Source builds an input from table names, AssembleInstance turns it and a list of
 * glyphs into a new file, and Read parses that file's directory so that a test can look at fields
 * by byte offset. The small tests each settle a few rules, such as dropped tables, rounding,
 * composite flags and the weight class. The last one has fontTools and FreeType read the result,
 * so the writer is also judged by independent readers.
 */
#include "Ui/Fonts/SfntWriter.h"

#include <gtest/gtest.h>

#include "Ui/Fonts/FaceMetrics.h"
#include "Ui/Fonts/FontBytes.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <map>
#include <string>

using namespace Oskeldar::Quorvane::Ui;
using namespace FontBytes;

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

uint32_t Tag(const char* t) { return U32(reinterpret_cast<const uint8_t*>(t)); }

// A source face of the named tables, each a few recognisable bytes; head, hhea and OS/2 sized.
std::vector<uint8_t> Source(const std::vector<std::string>& tags) {
    std::vector<SfntTable> tables;
    for (const std::string& t : tags) {
        // The three named sizes leave room for the fields edited at fixed offsets. The other
        // tables get 6 to 10 bytes from their first letter: "cmap" has 99 % 5 = 4 and so 10 bytes,
        // "name" has 110 % 5 = 0 and so 6. Such uneven lengths make the writer pad.
        size_t len = t == "head" ? 54 : t == "hhea" ? 36 : t == "OS/2" ? 96 : 6 + t[0] % 5;
        std::vector<uint8_t> bytes(len, uint8_t(t[1]));
        if (t == "head") {
            // The font's bounding box, with values the test glyphs do not produce, so a test can
            // tell a kept box from a computed one. Negative numbers are stored as their low 16
            // bits and read back through int16_t.
            Put16(bytes, 36, uint32_t(-100));
            Put16(bytes, 38, uint32_t(-200));
            Put16(bytes, 40, 900);
            Put16(bytes, 42, 1000);
        }
        tables.push_back({Tag(t.c_str()), bytes});
    }
    std::vector<uint8_t> out;
    SfntWriter::Write(tables, out);
    return out;
}

struct Directory {
    uint32_t count, searchRange, entrySelector, rangeShift;
    std::map<std::string, std::pair<uint32_t, uint32_t>> tables;  // offset, length
    std::map<std::string, uint32_t> checksums;
};
// Reads the 12-byte header and the 16-byte records behind it: tag, checksum, offset, length.
// Nothing is compared with the size of f, so the buffer must hold a complete directory. A repeated
// tag keeps its last record in the maps, while count still counts every record.
Directory Read(const std::vector<uint8_t>& f) {
    Directory d{U16(&f[4]), U16(&f[6]), U16(&f[8]), U16(&f[10]), {}, {}};
    for (uint32_t i = 0; i < d.count; ++i) {
        const uint8_t* r = &f[12 + 16 * i];
        std::string tag(reinterpret_cast<const char*>(r), 4);
        d.tables[tag] = {U32(r + 8), U32(r + 12)};
        d.checksums[tag] = U32(r + 4);
    }
    return d;
}

// The box is set by hand and not rounded. The rounded points alone have a lowest y of 0, so the -1
// expected in the glyph header can only come from taking the floor of y_min.
InstanceGlyph Triangle() {
    InstanceGlyph g;
    g.contour_count = 1;
    g.end_points = {2};
    g.on_curve = {true, false, true};
    g.x = {10, 300.4f, 600};
    g.y = {0, 700, -0.5f};
    g.x_min = 10, g.x_max = 600, g.y_min = -0.5f, g.y_max = 700;
    g.advance = 650;
    return g;
}

TEST(SfntWriter, DroppedAndRebuiltTablesAndTheDirectory) {
    const std::vector<std::string> tags = {"cmap", "fvar", "gvar", "STAT", "DSIG", "head", "hhea", "OS/2",
                                           "glyf", "loca", "hmtx", "maxp", "name", "post", "GSUB"};
    std::vector<uint8_t> src = Source(tags);
    std::vector<uint8_t> out;
    SfntWriter::AssembleInstance(src.data(), src.size(), {Triangle(), InstanceGlyph{}}, 700, out);
    Directory d = Read(out);
    // 15 source tables less the four dropped leave 11. The largest power of two within 11 is 8, so
    // searchRange is 8 * 16 = 128, entrySelector is 3 and rangeShift is 11 * 16 - 128 = 48.
    EXPECT_EQ(d.count, 11u);
    EXPECT_EQ(d.searchRange, 128u);
    EXPECT_EQ(d.entrySelector, 3u);
    EXPECT_EQ(d.rangeShift, 48u);
    for (const char* gone : {"fvar", "gvar", "STAT", "DSIG"}) EXPECT_EQ(d.tables.count(gone), 0u) << gone;
    // Copied tables are byte for byte; every record checksum is the table's.
    Directory s = Read(src);
    for (const char* kept : {"cmap", "maxp", "name", "post", "GSUB"}) {
        auto [so, sl] = s.tables[kept];
        auto [oo, ol] = d.tables[kept];
        ASSERT_EQ(ol, sl) << kept;
        EXPECT_EQ(0, std::memcmp(&out[oo], &src[so], sl)) << kept;
    }
    for (const auto& [tag, where] : d.tables) {
        std::vector<uint8_t> bytes(out.begin() + where.first, out.begin() + where.first + where.second);
        // Offset 8 of head holds the adjustment for the whole file, and head's own checksum is
        // defined with that field as zero. Without this step head would not match its record.
        if (tag == "head") Put32(bytes, 8, 0);
        EXPECT_EQ(d.checksums[tag], SfntWriter::Checksum(bytes.data(), bytes.size())) << tag;
        EXPECT_EQ(where.first % 4, 0u);
    }
    // The format fixes this sum for a finished font: the adjustment in head is whatever brings the
    // file's 32-bit words to it.
    EXPECT_EQ(SfntWriter::Checksum(out.data(), out.size()), 0xB1B0AFBAu);
    // The triangle: 29 bytes padded to 32; loca long, hmtx full, head and hhea edited.
    auto [go, gl] = d.tables["glyf"];
    // 10 bytes of header, 2 for the end point, 2 for the instruction length, 3 flags and 6
    // two-byte deltas make the 29.
    EXPECT_EQ(gl, 32u);
    const uint8_t* g = &out[go];
    EXPECT_EQ(U16(g), 1u);
    EXPECT_EQ(int16_t(U16(g + 2)), 10);
    EXPECT_EQ(int16_t(U16(g + 4)), -1);  // floor(-0.5)
    EXPECT_EQ(int16_t(U16(g + 6)), 600);
    EXPECT_EQ(int16_t(U16(g + 8)), 700);
    EXPECT_EQ(U16(g + 10), 2u);
    EXPECT_EQ(U16(g + 12), 0u);
    EXPECT_EQ(g[14], 1);
    EXPECT_EQ(g[15], 0);
    EXPECT_EQ(g[16], 1);
    EXPECT_EQ(int16_t(U16(g + 17)), 10);
    EXPECT_EQ(int16_t(U16(g + 19)), 290);  // floor(300.9) - 10
    // Deltas are taken between rounded points, 600 - 300, so rounding errors do not add up along
    // the contour.
    EXPECT_EQ(int16_t(U16(g + 21)), 300);
    EXPECT_EQ(int16_t(U16(g + 23)), 0);
    EXPECT_EQ(int16_t(U16(g + 25)), 700);
    EXPECT_EQ(int16_t(U16(g + 27)), -700);  // floor(-0.5 + 0.5) = 0
    auto [lo, ll] = d.tables["loca"];
    // loca has one entry more than there are glyphs, and a glyph's length is the step to the next
    // entry. The step from 32 to 32 marks the second glyph as empty.
    ASSERT_EQ(ll, 12u);
    EXPECT_EQ(U32(&out[lo]), 0u);
    EXPECT_EQ(U32(&out[lo + 4]), 32u);
    EXPECT_EQ(U32(&out[lo + 8]), 32u);
    auto [ho, hl] = d.tables["hmtx"];
    ASSERT_EQ(hl, 8u);
    EXPECT_EQ(U16(&out[ho]), 650u);
    EXPECT_EQ(U16(&out[ho + 2]), 10u);
    auto [hd, hdl] = d.tables["head"];
    EXPECT_EQ(int16_t(U16(&out[hd + 38])), -1);
    EXPECT_EQ(U16(&out[hd + 50]), 1u);
    auto [hh, hhl] = d.tables["hhea"];
    EXPECT_EQ(U16(&out[hh + 10]), 650u);
    EXPECT_EQ(U16(&out[hh + 34]), 2u);
}

TEST(SfntWriter, EmptyGlyphsKeepTheSourceBox) {
    std::vector<uint8_t> src = Source({"head", "hhea", "OS/2", "maxp"});
    std::vector<uint8_t> out;
    // Default glyphs have no outline, so there is no box to compute and the source's own has to
    // stay.
    SfntWriter::AssembleInstance(src.data(), src.size(), std::vector<InstanceGlyph>(3), 400, out);
    Directory d = Read(out);
    EXPECT_EQ(d.tables["glyf"].second, 0u);
    auto [lo, ll] = d.tables["loca"];
    ASSERT_EQ(ll, 16u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(U32(&out[lo + 4 * i]), 0u);
    auto [hd, hl] = d.tables["head"];
    EXPECT_EQ(int16_t(U16(&out[hd + 36])), -100);
    EXPECT_EQ(int16_t(U16(&out[hd + 42])), 1000);
}

TEST(SfntWriter, CompositesTakeWordArgumentsAndLoseInstructions) {
    InstanceGlyph c;
    c.contour_count = -1;
    c.x_min = 0, c.y_min = 0, c.x_max = 10, c.y_max = 10;
    InstanceComponent byteArgs{0x0002 | 0x0020 | 0x0008, 0, 5, -3, {0x40, 0x00}, 2};
    InstanceComponent withInstructions{0x0001 | 0x0002 | 0x0100, 0, 300, 2, {}, 0};
    c.components = {byteArgs, withInstructions};
    std::vector<uint8_t> src = Source({"head", "hhea", "OS/2"});
    std::vector<uint8_t> out;
    SfntWriter::AssembleInstance(src.data(), src.size(), {Triangle(), c}, 400, out);
    Directory d = Read(out);
    const uint8_t* g = &out[d.tables["glyf"].first + 32];
    EXPECT_EQ(int16_t(U16(g)), -1);
    // The word bit 0x0001 is added because the arguments are now written as 16-bit values. Without
    // it a reader would take the two bytes of the 5 as both arguments.
    EXPECT_EQ(U16(g + 10), 0x0002u | 0x0020 | 0x0008 | 0x0001);
    EXPECT_EQ(U16(g + 12), 0u);
    EXPECT_EQ(int16_t(U16(g + 14)), 5);
    EXPECT_EQ(int16_t(U16(g + 16)), -3);
    EXPECT_EQ(U16(g + 18), 0x4000u);  // the transform bytes as read
    // The instruction bit 0x0100 is gone, since a reader that saw it would expect instructions
    // after the last component.
    EXPECT_EQ(U16(g + 20), 0x0001u | 0x0002);
    EXPECT_EQ(int16_t(U16(g + 24)), 300);
    EXPECT_EQ(d.tables["glyf"].second, 32u + 28u);
}

TEST(SfntWriter, RepeatedDirectoryRecordsAreCopiedOnce) {
    // 4,000 records naming one 64 KiB table: one copy, not 256 MB of them.
    std::vector<uint8_t> src = Source({"head", "hhea", "OS/2"});
    const uint32_t big = uint32_t(src.size());
    src.resize(src.size() + 65536, 0x5A);
    std::vector<uint8_t> dir(12 + 16 * 4003);
    std::memcpy(dir.data(), src.data(), 12 + 16 * 3);
    Put16(dir, 4, 4003);
    // The directory grows by 4000 records of 16 bytes, so all that follows it moves by 64000. The
    // three copied offsets must move too, or they would point into the directory itself.
    const uint32_t shift = uint32_t(dir.size()) - (12 + 16 * 3);
    for (int i = 0; i < 3; ++i) Put32(dir, 12 + 16 * i + 8, U32(&dir[12 + 16 * i + 8]) + shift);
    for (int i = 3; i < 4003; ++i) {
        std::memcpy(&dir[12 + 16 * i], "name", 4);
        Put32(dir, 12 + 16 * i + 8, big + shift);
        Put32(dir, 12 + 16 * i + 12, 65536);
    }
    dir.insert(dir.end(), src.begin() + 12 + 16 * 3, src.end());
    std::vector<uint8_t> out;
    SfntWriter::AssembleInstance(dir.data(), dir.size(), {Triangle()}, 400, out);
    Directory d = Read(out);
    EXPECT_EQ(d.count, 7u);
    EXPECT_EQ(d.tables["name"].second, 65536u);
    EXPECT_LT(out.size(), 70000u);
    EXPECT_EQ(SfntWriter::Checksum(out.data(), out.size()), 0xB1B0AFBAu);
}

TEST(SfntWriter, WeightClassIsRoundedAndClamped) {
    std::vector<uint8_t> src = Source({"head", "hhea", "OS/2"});
    // 0.4 rounds to 0 and is raised to 1, 649.5 goes up to 650, and 1200 is cut to 1000.
    for (auto [weight, want] : std::vector<std::pair<double, uint32_t>>{{0.4, 1}, {649.5, 650}, {1200, 1000}, {400, 400}}) {
        std::vector<uint8_t> out;
        SfntWriter::AssembleInstance(src.data(), src.size(), {Triangle()}, weight, out);
        Directory d = Read(out);
        EXPECT_EQ(U16(&out[d.tables["OS/2"].first + 4]), want) << weight;
    }
}

// DejaVu Sans's simple glyphs, taken from FreeType unscaled, written as an instance and read
// back by FreeType: the same points, contours and advances, and valid checksums.
TEST(SfntWriter, RealFaceRoundTripsThroughFreeType) {
    std::vector<uint8_t> src = ReadFile(kDejaVu);
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face;
    // FreeType reads the buffer in place, so src must outlive this face, as out must outlive the
    // one opened later.
    ASSERT_EQ(FT_New_Memory_Face(lib, src.data(), FT_Long(src.size()), 0, &face), 0);
    // Unscaled loading gives whole font units, which a float holds exactly here and rounding
    // leaves alone. Without recursion a composite comes back in its own format and not as a merged
    // outline.
    const int loadFlags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_RECURSE;
    std::vector<InstanceGlyph> glyphs(size_t(face->num_glyphs));
    for (FT_Long gi = 0; gi < face->num_glyphs; ++gi) {
        ASSERT_EQ(FT_Load_Glyph(face, FT_UInt(gi), loadFlags), 0);
        InstanceGlyph& g = glyphs[size_t(gi)];
        g.advance = int32_t(face->glyph->metrics.horiAdvance);
        // Composites and blank glyphs keep just their advance. Their empty x list makes the
        // comparison loop skip the points.
        if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_points == 0) continue;
        const FT_Outline& o = face->glyph->outline;
        g.contour_count = o.n_contours;
        for (int k = 0; k < o.n_contours; ++k) g.end_points.push_back(uint16_t(o.contours[k]));
        for (int k = 0; k < o.n_points; ++k) {
            g.x.push_back(float(o.points[k].x));
            g.y.push_back(float(o.points[k].y));
            g.on_curve.push_back(FT_CURVE_TAG(o.tags[k]) == FT_CURVE_TAG_ON);
            g.x_min = std::min(g.x_min, g.x.back());
            g.x_max = std::max(g.x_max, g.x.back());
            g.y_min = std::min(g.y_min, g.y.back());
            g.y_max = std::max(g.y_max, g.y.back());
        }
    }
    std::vector<uint8_t> out;
    SfntWriter::AssembleInstance(src.data(), src.size(), glyphs, 400, out);
    EXPECT_EQ(SfntWriter::Checksum(out.data(), out.size()), 0xB1B0AFBAu);
    Directory d = Read(out);
    for (const auto& [tag, where] : d.tables) {
        std::vector<uint8_t> bytes(out.begin() + where.first, out.begin() + where.first + where.second);
        if (tag == "head") Put32(bytes, 8, 0);
        EXPECT_EQ(d.checksums[tag], SfntWriter::Checksum(bytes.data(), bytes.size())) << tag;
    }
    // fontTools opens the face and recomputes the same checksums.
    const std::string path = (std::filesystem::temp_directory_path() / ("qv-sfnt-" + std::to_string(getpid()) + ".ttf")).string();
    {
        // The enclosing block closes the stream, so the whole file is written before the script
        // opens it.
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    }
    const std::string cmd = std::string("/usr/bin/python3 ") + QV_CHECK_SFNT + " '" + path + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::filesystem::remove(path);
    FT_Face back;
    ASSERT_EQ(FT_New_Memory_Face(lib, out.data(), FT_Long(out.size()), 0, &back), 0);
    ASSERT_EQ(back->num_glyphs, face->num_glyphs);
    FaceMetrics m;
    ASSERT_TRUE(FaceMetrics::Read(out.data(), out.size(), m));
    int compared = 0;
    for (FT_Long gi = 0; gi < face->num_glyphs; ++gi) {
        const InstanceGlyph& g = glyphs[size_t(gi)];
        ASSERT_EQ(FT_Load_Glyph(back, FT_UInt(gi), loadFlags), 0) << gi;
        EXPECT_EQ(back->glyph->metrics.horiAdvance, g.advance) << gi;
        if (g.x.empty()) continue;
        const FT_Outline& o = back->glyph->outline;
        ASSERT_EQ(size_t(o.n_points), g.x.size()) << gi;
        ASSERT_EQ(o.n_contours, g.contour_count) << gi;
        for (int k = 0; k < o.n_points; ++k) {
            EXPECT_EQ(o.points[k].x, FT_Pos(g.x[size_t(k)])) << gi;
            EXPECT_EQ(o.points[k].y, FT_Pos(g.y[size_t(k)])) << gi;
            EXPECT_EQ(FT_CURVE_TAG(o.tags[k]) == FT_CURVE_TAG_ON, bool(g.on_curve[size_t(k)])) << gi;
        }
        ++compared;
    }
    EXPECT_GT(compared, 3000);  // the face's simple glyphs were compared, not skipped
    FT_Done_Face(back);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

}  // namespace
