#include "Ui/Fonts/FaceMetrics.h"

#include <gtest/gtest.h>

#include "Ui/Fonts/FontBytes.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_GASP_H

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Oskeldar::Quorvane::Ui;
using namespace FontBytes;

namespace {


struct Table {
    std::string tag;
    std::vector<uint8_t> bytes;
};

// A minimal sfnt: the directory, then each table 4-byte aligned.
std::vector<uint8_t> Face(const std::vector<Table>& tables, const char* flavor = "\0\1\0\0") {
    std::vector<uint8_t> f(12 + 16 * tables.size());
    std::memcpy(f.data(), flavor, 4);
    Put16(f, 4, uint32_t(tables.size()));
    for (size_t i = 0; i < tables.size(); ++i) {
        std::memcpy(f.data() + 12 + 16 * i, tables[i].tag.data(), 4);
        Put32(f, 12 + 16 * i + 8, uint32_t(f.size()));
        Put32(f, 12 + 16 * i + 12, uint32_t(tables[i].bytes.size()));
        f.insert(f.end(), tables[i].bytes.begin(), tables[i].bytes.end());
        f.resize((f.size() + 3) & ~size_t(3));
    }
    return f;
}

std::vector<uint8_t> Head(uint32_t upem = 2048, size_t len = 54, uint8_t macStyle = 0) {
    std::vector<uint8_t> h(len);
    if (len >= 20) Put16(h, 18, upem);
    if (len >= 12) Put32(h, 8, 0x12345678u);
    if (len >= 46) h[45] = macStyle;
    return h;
}
std::vector<uint8_t> Hhea(int asc = 1900, int desc = -500, int gap = 60, size_t len = 36) {
    std::vector<uint8_t> h(len);
    Put16(h, 4, uint32_t(asc));
    Put16(h, 6, uint32_t(desc));
    Put16(h, 8, uint32_t(gap));
    return h;
}
struct Os2Fields {
    uint32_t version = 4, weight = 700, fsSelection = 0;
    int typoAsc = 1500, typoDesc = -400, typoGap = 100;
    uint32_t winAsc = 1800, winDesc = 450;
    int xHeight = 1100;
};
std::vector<uint8_t> Os2(const Os2Fields& o, size_t len = 96) {
    std::vector<uint8_t> t(std::max<size_t>(len, 96));
    Put16(t, 0, o.version);
    Put16(t, 4, o.weight);
    Put16(t, 62, o.fsSelection);
    Put16(t, 68, uint32_t(o.typoAsc));
    Put16(t, 70, uint32_t(o.typoDesc));
    Put16(t, 72, uint32_t(o.typoGap));
    Put16(t, 74, o.winAsc);
    Put16(t, 76, o.winDesc);
    Put16(t, 86, uint32_t(o.xHeight));
    t.resize(len);
    return t;
}
std::vector<uint8_t> Gasp(uint32_t declared, size_t ranges) {
    std::vector<uint8_t> g(4 + 4 * ranges);
    Put16(g, 0, 1);
    Put16(g, 2, declared);
    for (size_t i = 0; i < ranges; ++i) {
        Put16(g, 4 + 4 * i, uint32_t(8 * (i + 1)));
        Put16(g, 6 + 4 * i, uint32_t(i % 16));
    }
    return g;
}
std::vector<uint8_t> Maxp(size_t len, uint32_t maxInstructions) {
    std::vector<uint8_t> m(len);
    if (len >= 28) Put16(m, 26, maxInstructions);
    return m;
}

FaceMetrics ReadOk(const std::vector<uint8_t>& f, bool expect = true) {
    FaceMetrics m;
    EXPECT_EQ(FaceMetrics::Read(f.data(), f.size(), m), expect);
    return m;
}

TEST(SfntFindTable, DirectoryRecordsAndBounds) {
    std::vector<uint8_t> f = Face({{"head", Head()}, {"hhea", Hhea()}});
    Sfnt::TableRef t = Sfnt::FindTable(f.data(), f.size(), "hhea");
    EXPECT_TRUE(t.found);
    EXPECT_EQ(t.offset, 12 + 32 + 56u);
    EXPECT_EQ(t.length, 36u);
    EXPECT_FALSE(Sfnt::FindTable(f.data(), f.size(), "OS/2").found);
    // A table running one byte past the end is returned, not found.
    std::vector<uint8_t> cut(f.begin(), f.end() - 1);
    t = Sfnt::FindTable(cut.data(), cut.size(), "hhea");
    EXPECT_FALSE(t.found);
    EXPECT_EQ(t.length, 36u);
    // A directory claiming more records than the bytes hold stops at the end.
    std::vector<uint8_t> lying = f;
    Put16(lying, 4, 60000);
    EXPECT_FALSE(Sfnt::FindTable(lying.data(), lying.size(), "zzzz").found);
    EXPECT_FALSE(Sfnt::FindTable(f.data(), 5, "head").found);
    EXPECT_FALSE(Sfnt::FindTable(nullptr, 0, "head").found);
}

TEST(FaceMetricsRead, CollectionsGiveTheirFirstFace) {
    std::vector<uint8_t> face = Face({{"head", Head(1000)}, {"hhea", Hhea(800, -200, 0)}});
    // ttcf header of 16 bytes, then the face; its table offsets move by 16.
    std::vector<uint8_t> ttc(16);
    std::memcpy(ttc.data(), "ttcf", 4);
    Put32(ttc, 12, 16);
    std::vector<uint8_t> moved = face;
    for (int i = 0; i < 2; ++i) Put32(moved, 12 + 16 * i + 8, uint32_t(face[12 + 16 * i + 8] << 24 | face[12 + 16 * i + 9] << 16 | face[12 + 16 * i + 10] << 8 | face[12 + 16 * i + 11]) + 16);
    ttc.insert(ttc.end(), moved.begin(), moved.end());
    FaceMetrics m = ReadOk(ttc);
    EXPECT_EQ(m.units_per_em, 1000);
    EXPECT_EQ(m.hhea_ascender, 800);
    // Shorter than 16 bytes: read from offset 0, where there is no directory to find.
    std::vector<uint8_t> tiny(ttc.begin(), ttc.begin() + 15);
    EXPECT_FALSE(Sfnt::FindTable(tiny.data(), tiny.size(), "head").found);
    ReadOk(tiny, false);
}

TEST(FaceMetricsRead, HeadAndHheaLengthsAndUnitsPerEm) {
    ReadOk(Face({{"head", Head(2048, 53)}, {"hhea", Hhea()}}), false);
    ReadOk(Face({{"head", Head()}, {"hhea", Hhea(1900, -500, 60, 35)}}), false);
    ReadOk(Face({{"hhea", Hhea()}}), false);
    FaceMetrics m = ReadOk(Face({{"head", Head(0, 54, 2)}, {"hhea", Hhea()}}), false);
    EXPECT_EQ(m.hhea_ascender, 1900);  // filled before the units per em test
    EXPECT_EQ(m.head_checksum_adjustment, 0x12345678u);
    EXPECT_TRUE(m.italic);
}

TEST(FaceMetricsRead, Os2CasesAndLineMetrics) {
    const struct {
        const char* name;
        bool withOs2;
        Os2Fields os2;
        size_t os2Len;
        int hheaGap;
        bool hasOs2;
        int xHeight;
        LineMetrics line;
    } cases[] = {
        {"no OS/2", false, {}, 0, 60, false, 0, {1900, 500, 60}},
        {"OS/2 of 77 bytes", true, {}, 77, 60, false, 0, {1900, 500, 60}},
        {"negative hhea gap", false, {}, 0, -30, false, 0, {1900, 500, 0}},
        {"version 1", true, {1, 700, 0}, 96, 60, true, 0, {1800, 450, 1900 + 500 + 60 - 2250}},
        {"version 2 in 86 bytes", true, {2, 700, 0}, 86, 60, true, 0, {1800, 450, 210}},
        {"version 2 in 87 bytes", true, {2, 700, 0}, 87, 60, true, 0, {1800, 450, 210}},
        {"version 2 in 88 bytes", true, {2, 700, 0}, 88, 60, true, 1100, {1800, 450, 210}},
        {"typo metrics", true, {4, 700, 0x80}, 96, 60, true, 1100, {1500, 400, 100}},
        {"negative typo gap", true, {4, 700, 0x80, 1500, -400, -5}, 96, 60, true, 1100, {1500, 400, 0}},
        {"win taller than hhea", true, {4, 700, 0, 0, 0, 0, 2000, 900}, 96, 60, true, 1100, {2000, 900, 0}},
    };
    for (const auto& c : cases) {
        std::vector<Table> t = {{"head", Head()}, {"hhea", Hhea(1900, -500, c.hheaGap)}};
        if (c.withOs2) t.push_back({"OS/2", Os2(c.os2, c.os2Len)});
        FaceMetrics m = ReadOk(Face(t));
        EXPECT_EQ(m.has_os2, c.hasOs2) << c.name;
        EXPECT_EQ(m.weight_class, c.hasOs2 ? 700 : 400) << c.name;
        EXPECT_EQ(m.x_height, c.xHeight) << c.name;
        LineMetrics l = FaceMetrics::LineMetrics(m);
        EXPECT_EQ(l.ascent, c.line.ascent) << c.name;
        EXPECT_EQ(l.descent, c.line.descent) << c.name;
        EXPECT_EQ(l.line_gap, c.line.line_gap) << c.name;
    }
    FaceMetrics it = ReadOk(Face({{"head", Head()}, {"hhea", Hhea()}, {"OS/2", Os2({4, 400, 1})}}));
    EXPECT_TRUE(it.italic);
    EXPECT_FALSE(it.use_typo_metrics);
}

TEST(FaceMetricsRead, GaspRanges) {
    FaceMetrics ten = ReadOk(Face({{"head", Head()}, {"hhea", Hhea()}, {"gasp", Gasp(10, 10)}}));
    EXPECT_EQ(ten.gasp_range_count, 8);
    EXPECT_EQ(ten.gasp_version, 1);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ten.gasp_max_ppem[i], 8 * (i + 1));
        EXPECT_EQ(ten.gasp_behavior[i], i);
    }
    // Three ranges declared in 12 bytes: ignored whole.
    FaceMetrics bad = ReadOk(Face({{"head", Head()}, {"hhea", Hhea()}, {"gasp", Gasp(3, 2)}}));
    EXPECT_EQ(bad.gasp_range_count, 0);
    EXPECT_EQ(bad.gasp_version, 0);
    EXPECT_EQ(bad.gasp_max_ppem[0], 0);
}

TEST(FaceMetricsRead, CffAndHinting) {
    FaceMetrics cff = ReadOk(Face({{"head", Head()}, {"hhea", Hhea()}, {"maxp", Maxp(6, 0)}}, "OTTO"));
    EXPECT_TRUE(cff.cff_outlines);
    EXPECT_TRUE(cff.unhinted);
    FaceMetrics hinted = ReadOk(Face({{"head", Head()}, {"hhea", Hhea()}, {"maxp", Maxp(32, 200)}}));
    EXPECT_FALSE(hinted.cff_outlines);
    EXPECT_FALSE(hinted.unhinted);
    EXPECT_TRUE(ReadOk(Face({{"head", Head()}, {"hhea", Hhea()}, {"maxp", Maxp(31, 200)}})).unhinted);
}

TEST(FaceMetricsRead, ZeroFilledTablesReadAsPresent) {
    std::vector<uint8_t> f = Face({{"head", Head()}, {"hhea", Hhea()}, {"OS/2", Os2({})}, {"gasp", Gasp(4, 4)}, {"maxp", Maxp(32, 9)}});
    // Zero every table body after head and hhea, as a partial image leaves unread tables.
    const size_t from = 12 + 16 * 5 + 56 + 36;
    std::fill(f.begin() + from, f.end(), 0);
    FaceMetrics m = ReadOk(f);
    EXPECT_TRUE(m.has_os2);
    EXPECT_EQ(m.weight_class, 0);
    EXPECT_EQ(m.gasp_range_count, 0);
    EXPECT_TRUE(m.unhinted);
    EXPECT_EQ(FaceMetrics::LineMetrics(m).line_gap, 1900 + 500 + 60);
}

// Every face of the two families against FreeType's own reading of the same tables.
TEST(FaceMetricsReal, MatchFreeType) {
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    int faces = 0;
    for (const char* dir : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation2"}) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() != ".ttf") continue;
            const std::string path = entry.path().string();
            std::vector<uint8_t> bytes = ReadFile(path);
            FaceMetrics m;
            ASSERT_TRUE(FaceMetrics::Read(bytes.data(), bytes.size(), m)) << path;
            FT_Face face;
            ASSERT_EQ(FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), 0, &face), 0) << path;
            auto* head = static_cast<TT_Header*>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD));
            auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
            auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
            auto* maxp = static_cast<TT_MaxProfile*>(FT_Get_Sfnt_Table(face, FT_SFNT_MAXP));
            ASSERT_TRUE(head && hhea && os2 && maxp) << path;
            EXPECT_EQ(m.units_per_em, head->Units_Per_EM) << path;
            EXPECT_EQ(m.head_checksum_adjustment, uint32_t(head->CheckSum_Adjust)) << path;
            EXPECT_EQ(m.hhea_ascender, hhea->Ascender) << path;
            EXPECT_EQ(m.hhea_descender, hhea->Descender) << path;
            EXPECT_EQ(m.hhea_line_gap, hhea->Line_Gap) << path;
            EXPECT_TRUE(m.has_os2);
            EXPECT_EQ(m.weight_class, os2->usWeightClass) << path;
            EXPECT_EQ(m.typo_ascender, os2->sTypoAscender) << path;
            EXPECT_EQ(m.typo_descender, os2->sTypoDescender) << path;
            EXPECT_EQ(m.typo_line_gap, os2->sTypoLineGap) << path;
            EXPECT_EQ(m.win_ascent, os2->usWinAscent) << path;
            EXPECT_EQ(m.win_descent, os2->usWinDescent) << path;
            EXPECT_EQ(m.x_height, os2->version >= 2 ? os2->sxHeight : 0) << path;
            EXPECT_EQ(m.use_typo_metrics, (os2->fsSelection & 0x80) != 0) << path;
            EXPECT_EQ(m.italic, (head->Mac_Style & 2) || (os2->fsSelection & 1)) << path;
            EXPECT_EQ(m.italic, (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0) << path;
            EXPECT_EQ(m.unhinted, maxp->maxSizeOfInstructions == 0) << path;
            EXPECT_FALSE(m.cff_outlines);
            if (m.gasp_range_count == 0) {
                EXPECT_EQ(FT_Get_Gasp(face, 12), FT_Int(FT_GASP_NO_TABLE)) << path;
            }
            for (int i = 0; i < m.gasp_range_count; ++i)
                EXPECT_EQ(FT_Get_Gasp(face, m.gasp_max_ppem[i]), FT_Int(m.gasp_behavior[i])) << path << " range " << i;
            FT_Done_Face(face);
            ++faces;
        }
    }
    EXPECT_GE(faces, 30);  // both families were found and read
    FT_Done_FreeType(lib);
}

// Every field of every face of the two families against fontTools' reading of the same file
// (tests/Ui/Fonts/face-metrics.py), compared by name.
TEST(FaceMetricsReal, MatchFontTools) {
    std::vector<std::string> paths;
    for (const char* dir : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation2"})
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().extension() == ".ttf") paths.push_back(entry.path().string());
    ASSERT_GE(paths.size(), 30u);
    const std::string dump = (std::filesystem::temp_directory_path() / ("qv-metrics-" + std::to_string(::getpid()) + ".txt")).string();
    std::string cmd = std::string("/usr/bin/python3 ") + QV_FACE_METRICS + " '" + dump + "'";
    for (const std::string& p : paths) cmd += " '" + p + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::map<std::string, std::map<std::string, std::string>> theirs;
    {
        std::ifstream in(dump);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string path, field;
            words >> path;
            while (words >> field) {
                const size_t eq = field.find('=');
                theirs[path][field.substr(0, eq)] = field.substr(eq + 1);
            }
        }
    }
    std::filesystem::remove(dump);
    ASSERT_EQ(theirs.size(), paths.size());
    for (const std::string& path : paths) {
        const std::vector<uint8_t> bytes = ReadFile(path);
        FaceMetrics m;
        ASSERT_TRUE(FaceMetrics::Read(bytes.data(), bytes.size(), m)) << path;
        std::string gasp;
        for (int i = 0; i < m.gasp_range_count; ++i)
            gasp += (i ? "," : "") + std::to_string(m.gasp_max_ppem[i]) + ":" + std::to_string(m.gasp_behavior[i]);
        const std::map<std::string, std::string> ours = {
            {"units_per_em", std::to_string(m.units_per_em)},
            {"head_checksum_adjustment", std::to_string(m.head_checksum_adjustment)},
            {"hhea_ascender", std::to_string(m.hhea_ascender)},
            {"hhea_descender", std::to_string(m.hhea_descender)},
            {"hhea_line_gap", std::to_string(m.hhea_line_gap)},
            {"typo_ascender", std::to_string(m.typo_ascender)},
            {"typo_descender", std::to_string(m.typo_descender)},
            {"typo_line_gap", std::to_string(m.typo_line_gap)},
            {"win_ascent", std::to_string(m.win_ascent)},
            {"win_descent", std::to_string(m.win_descent)},
            {"x_height", std::to_string(m.x_height)},
            {"weight_class", std::to_string(m.weight_class)},
            {"has_os2", std::to_string(int(m.has_os2))},
            {"use_typo_metrics", std::to_string(int(m.use_typo_metrics))},
            {"italic", std::to_string(int(m.italic))},
            {"gasp", gasp},
            {"gasp_range_count", std::to_string(m.gasp_range_count)},
            {"gasp_version", std::to_string(m.gasp_version)},
            {"cff_outlines", std::to_string(int(m.cff_outlines))},
            {"unhinted", std::to_string(int(m.unhinted))},
        };
        const auto& want = theirs[path];
        ASSERT_EQ(want.size(), ours.size()) << path;
        for (const auto& [field, value] : ours) {
            auto it = want.find(field);
            ASSERT_NE(it, want.end()) << field;
            EXPECT_EQ(value, it->second) << path << " " << field;
        }
    }
}

}  // namespace
