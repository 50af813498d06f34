// Weight instances of fontTools-made variable fonts (tests/Ui/Fonts/make-variable.py, from
// DejaVu Sans) against fontTools' instancer, point for point, and against FreeType's
// outlines at the same variation; and the instancer's refusals on faces cut from them.
#include "Ui/Fonts/VariableFont.h"

#include <gtest/gtest.h>

#include "Ui/Fonts/FontBytes.h"
#include "Ui/Fonts/SfntWriter.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <thread>

using namespace Oskeldar::Quorvane::Ui;
using namespace FontBytes;

namespace {

// Used only by the axis query test, as a face in which no weight axis may be found.
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// SetUpTestSuite must set this before Path is called. The tests share the directory and reuse
// fixed names such as ours.ttf, so each one writes its files before it reads them back.
std::string g_dir;

std::string Path(const std::string& name) { return g_dir + "/" + name; }

// The command goes through the shell, which splits `args` at spaces, so one string can carry
// several paths and options. A failed assertion returns from this function only; the caller goes
// on.
void Script(const std::string& args) {
    const std::string cmd = std::string("/usr/bin/python3 ") + QV_MAKE_VARIABLE + " " + args;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that can't be opened gives an empty list, so callers compare line counts before they
// index.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class VariableFontTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/qv-varfont-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        g_dir = pattern;
        // Each entry is a file name with its options behind it. Path puts the directory in front
        // of the whole string, which leaves the options as separate arguments: "vf.ttf" has none,
        // "wdth.ttf --axis wdth" has two.
        for (const char* v : {"vf.ttf", "direct.ttf --hvar-direct", "noavar.ttf --no-avar", "nohvar.ttf --no-hvar",
                              "nogvar.ttf --no-gvar", "wdth.ttf --axis wdth"})
            Script("build " + Path(v));
        Script("tuples " + Path("tuples.ttf"));
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The overload with an error code doesn't throw, so a directory that can't be removed
        // doesn't fail the suite.
        std::filesystem::remove_all(g_dir, ec);
    }
};

// A face taken apart for patching. `bytes` holds the contents by tag and `order` the sequence in
// the directory. Join walks `order`, so the two must change together: a tag found only in `order`
// throws, and one found only in `bytes` is not written.
struct Tables {
    std::map<std::string, std::vector<uint8_t>> bytes;
    std::vector<std::string> order;
};
// Reads the table directory without bounds checks, so it is only for well-formed faces. The
// 16-byte records start at byte 12 and hold the tag at 0, the offset at 8 and the length at 12;
// the third record, for example, starts at byte 44.
Tables Split(const std::vector<uint8_t>& f) {
    Tables t;
    for (uint32_t i = 0; i < U16(&f[4]); ++i) {
        const uint8_t* r = &f[12 + 16 * i];
        const std::string tag(reinterpret_cast<const char*>(r), 4);
        t.bytes[tag].assign(f.begin() + U32(r + 8), f.begin() + U32(r + 8) + U32(r + 12));
        t.order.push_back(tag);
    }
    return t;
}
// Has SfntWriter build a new file from the tables, so a patch may change a table's length without
// its directory record being edited. Damage to the header or directory itself can't be made this
// way; it has to be done on the file's bytes.
std::vector<uint8_t> Join(const Tables& t) {
    std::vector<SfntTable> list;
    for (const std::string& tag : t.order) list.push_back({U32(reinterpret_cast<const uint8_t*>(tag.data())), t.bytes.at(tag)});
    std::vector<uint8_t> out;
    SfntWriter::Write(list, out);
    return out;
}

// The glyphs' byte ranges in glyf, from either loca format.
std::vector<std::pair<uint32_t, uint32_t>> Glyphs(const Tables& t) {
    // Bytes 50 and 51 of head select the loca format: zero for 16-bit entries that hold half the
    // offset, otherwise 32-bit entries that hold the offset itself.
    const bool longLoca = U16(&t.bytes.at("head")[50]) != 0;
    const uint32_t n = U16(&t.bytes.at("maxp")[4]);
    const std::vector<uint8_t>& loca = t.bytes.at("loca");
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t g = 0; g < n; ++g) {
        // loca has one entry more than there are glyphs, so entry g + 1 exists for the last glyph
        // too. A short entry of 150 means byte 300. Equal ends mean an empty glyph.
        const uint32_t a = longLoca ? U32(&loca[4 * g]) : 2 * U16(&loca[2 * g]);
        const uint32_t b = longLoca ? U32(&loca[4 * g + 4]) : 2 * U16(&loca[2 * g + 2]);
        out.push_back({a, b});
    }
    return out;
}
// Replaces glyph `g`'s bytes, rewriting loca in the long format.
void SetGlyph(Tables& t, uint32_t g, const std::vector<uint8_t>& bytes) {
    // The ranges are read before anything is changed, because they depend on the old loca and on
    // the format flag in head.
    const auto ranges = Glyphs(t);
    const std::vector<uint8_t>& glyf = t.bytes.at("glyf");
    std::vector<uint8_t> newGlyf, loca;
    for (uint32_t i = 0; i < ranges.size(); ++i) {
        // Each glyph's offset is the size of the new glyf before its bytes are added. Long entries
        // hold any byte offset, so a replacement of odd length needs no padding.
        loca.resize(loca.size() + 4);
        Put32(loca, loca.size() - 4, uint32_t(newGlyf.size()));
        if (i == g) newGlyf.insert(newGlyf.end(), bytes.begin(), bytes.end());
        else newGlyf.insert(newGlyf.end(), glyf.begin() + ranges[i].first, glyf.begin() + ranges[i].second);
    }
    // The closing entry gives the end of the last glyph.
    loca.resize(loca.size() + 4);
    Put32(loca, loca.size() - 4, uint32_t(newGlyf.size()));
    t.bytes["glyf"] = newGlyf;
    t.bytes["loca"] = loca;
    // The flag must follow the new loca, or its 32-bit entries would be read as pairs of short
    // ones.
    Put16(t.bytes["head"], 50, 1);
}

// Turns the result into one string to compare with: empty for success, otherwise the message. A
// refusal without a message becomes "(no text)", so that it can't pass for success.
std::string Instantiate(const std::vector<uint8_t>& face, float weight, std::vector<uint8_t>& out) {
    std::string error;
    if (!VariableFont::Instantiate(face.data(), face.size(), weight, out, error)) return error.empty() ? "(no text)" : error;
    return "";
}

// Our instance and fontTools' instancer's, dumped by fontTools the same way.
std::string WeightText(float weight) {
    // A stream prints 400 as "400", where std::to_string would give "400.000000". The text goes
    // into file names and into the script's arguments.
    std::ostringstream w;
    w << weight;
    return w.str();
}

// Our instance's dump `a` against fontTools' instance of `font` at `weight` in `b`.
void ExpectDumpsAgree(const std::string& font, float weight, const std::string& a, const std::string& b) {
    // The dumps have one line per glyph, so the line index is the glyph index. With the counts
    // equal, the check on `x` rules out that two empty or absent dumps count as agreement.
    const std::vector<std::string> x = Lines(a), y = Lines(b);
    ASSERT_EQ(x.size(), y.size()) << font << " at " << weight;
    ASSERT_FALSE(x.empty());
    for (size_t g = 0; g < x.size(); ++g) {
        // Lines that begin with "C " are composites. All others must match as whole lines, side
        // bearing included.
        if (x[g].rfind("C ", 0) != 0) {
            EXPECT_EQ(x[g], y[g]) << font << " at " << weight << ", glyph " << g;
            continue;
        }
        // fontTools takes a composite's side bearing from unrounded component positions and
        // can be one unit off; ours is checked against FreeType's box of the outline instead.
        std::istringstream xs(x[g]), ys(y[g]);
        // A composite's line is read as kind, advance and side bearing, with the rest kept as
        // text. Only the side bearing gets a tolerance of one; the advance and the rest must be
        // equal.
        std::string kind, xrest, yrest;
        int xa, xl, ya, yl;
        xs >> kind >> xa >> xl;
        ys >> kind >> ya >> yl;
        std::getline(xs, xrest);
        std::getline(ys, yrest);
        EXPECT_EQ(xa, ya) << font << " at " << weight << ", glyph " << g;
        EXPECT_NEAR(xl, yl, 1) << font << " at " << weight << ", glyph " << g;
        EXPECT_EQ(xrest, yrest) << font << " at " << weight << ", glyph " << g;
    }
}

void ExpectSameAsFontTools(const std::string& font, float weight, const std::vector<uint8_t>& ours) {
    const std::string mine = Path("ours.ttf"), a = Path("ours.txt"), b = Path("theirs.txt");
    WriteFile(mine, ours);
    // The script takes groups of three: the dump to write, the font to read and a weight. A "-"
    // for the weight dumps the font as it stands, which is what our finished instance needs.
    Script("dumps " + a + " " + mine + " - " + b + " " + Path(font) + " " + WeightText(weight));
    ExpectDumpsAgree(font, weight, a, b);
}

// Owns a FreeType library and one face opened from memory. FreeType reads from the caller's bytes
// without copying them, so the vector must outlive this object. `face` stays null if the bytes
// can't be opened, and users check that first.
struct FreeTypeFace {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    explicit FreeTypeFace(const std::vector<uint8_t>& bytes) {
        FT_Init_FreeType(&lib);
        if (FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), 0, &face)) face = nullptr;
    }
    ~FreeTypeFace() {
        // The face belongs to the library, so it is released first.
        if (face) FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
};

// Every glyph of FreeType's outline of the variable face at `weight` (its other axes at their
// defaults) within one unit of FreeType's reading of our static instance; advances likewise.
void ExpectNearFreeType(const std::vector<uint8_t>& variable, float weight, const std::vector<uint8_t>& ours) {
    FreeTypeFace v(variable), s(ours);
    ASSERT_TRUE(v.face && s.face);
    FT_MM_Var* mm = nullptr;
    ASSERT_EQ(FT_Get_MM_Var(v.face, &mm), 0);
    std::vector<FT_Fixed> coords(mm->num_axis);
    for (FT_UInt a = 0; a < mm->num_axis; ++a) {
        // Every axis starts at its default and only wght is moved. Design coordinates are 16.16
        // fixed point, so 550 becomes 550 * 65536 = 36,044,800. The clamp keeps a weight outside
        // the axis at its nearer end.
        coords[a] = mm->axis[a].def;
        if (mm->axis[a].tag == FT_MAKE_TAG('w', 'g', 'h', 't'))
            coords[a] = std::clamp(FT_Fixed(weight * 65536), mm->axis[a].minimum, mm->axis[a].maximum);
    }
    ASSERT_EQ(FT_Set_Var_Design_Coordinates(v.face, mm->num_axis, coords.data()), 0);
    FT_Done_MM_Var(v.lib, mm);
    ASSERT_EQ(v.face->num_glyphs, s.face->num_glyphs);
    // Without scaling and hinting, the points and advances come in font units, the same units the
    // tables hold.
    const int flags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
    const std::vector<uint8_t> hmtx = Split(ours).bytes.at("hmtx");
    for (FT_Long g = 0; g < v.face->num_glyphs; ++g) {
        ASSERT_EQ(FT_Load_Glyph(v.face, FT_UInt(g), flags), 0);
        ASSERT_EQ(FT_Load_Glyph(s.face, FT_UInt(g), flags), 0);
        EXPECT_NEAR(double(v.face->glyph->metrics.horiAdvance), double(s.face->glyph->metrics.horiAdvance), 1.0)
            << "glyph " << g << " at " << weight;
        // These refer to the glyph slots and are not copies. Every later FT_Load_Glyph on the same
        // face replaces what `b` shows.
        const FT_Outline &a = v.face->glyph->outline, &b = s.face->glyph->outline;
        ASSERT_EQ(a.n_points, b.n_points) << "glyph " << g;
        if (b.n_points) {
            // The written side bearing is the left edge of the written outline.
            FT_BBox box;
            FT_Outline_Get_CBox(&b, &box);
            // The instance is expected to have a full four-byte record for each glyph in hmtx: the
            // advance, then the signed side bearing. For glyph 3 the side bearing is at byte 14.
            EXPECT_EQ(box.xMin, FT_Pos(int16_t(U16(&hmtx[4 * size_t(g) + 2])))) << "glyph " << g;
        }
        // One unit per rounding: a composite's component offset and the component's own
        // points are rounded apart, and FreeType rounds exact halves the other way.
        FT_Load_Glyph(s.face, FT_UInt(g), flags | FT_LOAD_NO_RECURSE);
        // FreeType reports the composite format only when told not to recurse; a normal load
        // returns the components merged into one outline.
        const double tolerance = s.face->glyph->format == FT_GLYPH_FORMAT_COMPOSITE ? 2.0 : 1.0;
        // Loads the merged outline again, since the load without recursion replaced the contents
        // of the slot that `b` refers to.
        FT_Load_Glyph(s.face, FT_UInt(g), flags);
        for (int k = 0; k < a.n_points; ++k) {
            EXPECT_NEAR(double(a.points[k].x), double(b.points[k].x), tolerance) << "glyph " << g << " point " << k << " at " << weight;
            EXPECT_NEAR(double(a.points[k].y), double(b.points[k].y), tolerance) << "glyph " << g << " point " << k << " at " << weight;
        }
    }
}

uint32_t WeightClass(const std::vector<uint8_t>& face) {
    // The weight class is the 16-bit value at byte 4 of OS/2.
    return U16(&Split(face).bytes.at("OS/2")[4]);
}

TEST_F(VariableFontTest, WeightAxisAndNamedInstances) {
    struct Case {
        const char* font;
        bool found;
    };
    // The face without gvar must report its axis as well: the query depends on the declared axis
    // and not on there being outline deltas. The face with only a width axis must report none.
    for (const Case& c : {Case{"vf.ttf", true}, Case{"nogvar.ttf", true}, Case{"wdth.ttf", false}}) {
        const std::vector<uint8_t> f = ReadFile(Path(c.font));
        WeightAxisInfo info;
        EXPECT_EQ(VariableFont::QueryWeightAxis(f.data(), f.size(), info), c.found) << c.font;
        EXPECT_EQ(info.found, c.found);
        if (!c.found) continue;
        EXPECT_EQ(info.min, 100.f);
        EXPECT_EQ(info.def, 400.f);
        EXPECT_EQ(info.max, 900.f);
        EXPECT_EQ(info.instances, (std::vector<float>{300, 400, 700}));
    }
    const std::vector<uint8_t> dejavu = ReadFile(kDejaVu);
    WeightAxisInfo info;
    EXPECT_FALSE(VariableFont::QueryWeightAxis(dejavu.data(), dejavu.size(), info));
    // Empty input is answered with false as well.
    EXPECT_FALSE(VariableFont::QueryWeightAxis(nullptr, 0, info));
}

// At the minimum, between the named instances, at them, at the default and at the maximum.
TEST_F(VariableFontTest, InstancesEqualFontToolsAndFreeType) {
    const char* const fonts[] = {"vf.ttf", "direct.ttf", "noavar.ttf", "nohvar.ttf"};
    const float weights[] = {100.f, 250.f, 300.f, 400.f, 550.f, 700.f, 812.f, 900.f};
    // Every instance written first so that one fontTools run dumps them all with its own.
    auto name = [](const char* font, float w, const char* what) {
        return Path(std::string(font) + "-" + WeightText(w) + "-" + what);
    };
    std::string jobs;
    for (const char* font : fonts) {
        const std::vector<uint8_t> f = ReadFile(Path(font));
        for (float w : weights) {
            std::vector<uint8_t> out;
            ASSERT_EQ(Instantiate(f, w, out), "") << font << " at " << w;
            // The sfnt format sets the checksum adjustment in head so that a complete file sums to
            // this constant. A table changed after that step would break the sum.
            EXPECT_EQ(SfntWriter::Checksum(out.data(), out.size()), 0xB1B0AFBAu);
            EXPECT_EQ(WeightClass(out), uint32_t(w));
            ExpectNearFreeType(f, w, out);
            WriteFile(name(font, w, "ours.ttf"), out);
            // Every instance adds two groups to the job list, our file dumped as it is and the
            // source font to be instanced by fontTools. Four fonts at eight weights make 64 dumps
            // in one run.
            jobs += " " + name(font, w, "ours.txt") + " " + name(font, w, "ours.ttf") + " -";
            jobs += " " + name(font, w, "theirs.txt") + " " + Path(font) + " " + WeightText(w);
        }
    }
    Script("dumps" + jobs);
    for (const char* font : fonts)
        for (float w : weights) ExpectDumpsAgree(font, w, name(font, w, "ours.txt"), name(font, w, "theirs.txt"));
}

TEST_F(VariableFontTest, AboveTheMaximumGivesTheMaximumWithTheWeightClassClamped) {
    const std::vector<uint8_t> f = ReadFile(Path("vf.ttf"));
    std::vector<uint8_t> atMax, above;
    ASSERT_EQ(Instantiate(f, 900, atMax), "");
    ASSERT_EQ(Instantiate(f, 1200, above), "");
    EXPECT_EQ(WeightClass(above), 1000u);
    Tables a = Split(atMax), b = Split(above);
    // Only the outlines and metrics are compared. OS/2 must differ, as its weight class is 900 in
    // one instance and 1000 in the other, and with it the checksum in head.
    for (const char* tag : {"glyf", "loca", "hmtx", "hhea"}) EXPECT_EQ(a.bytes[tag], b.bytes[tag]) << tag;
    ExpectSameAsFontTools("vf.ttf", 1200, above);
}

// The default instance keeps the source outlines (the loader never asks for it, but the
// instancer must not move them either), and a face without wght stays at its default.
TEST_F(VariableFontTest, DefaultLocationsKeepTheSourceOutlines) {
    struct Case {
        const char* font;
        float weight;
    };
    // Three separate reasons for outlines to stay put: the weight is the default, the face has no
    // weight axis, or it has no outline deltas.
    for (const Case& c : {Case{"vf.ttf", 400}, Case{"wdth.ttf", 700}, Case{"nogvar.ttf", 650}}) {
        const std::vector<uint8_t> f = ReadFile(Path(c.font));
        std::vector<uint8_t> out;
        ASSERT_EQ(Instantiate(f, c.weight, out), "") << c.font;
        // The weight class follows the request even where no outline moves, so the wdth face still
        // says 700.
        EXPECT_EQ(WeightClass(out), uint32_t(c.weight));
        WriteFile(Path("ours.ttf"), out);
        // The source font is dumped with "-" too, so both sides show stored outlines and no
        // instancing by fontTools comes in.
        Script("dumps " + Path("ours.txt") + " " + Path("ours.ttf") + " - " + Path("source.txt") + " " + Path(c.font) + " -");
        const std::vector<std::string> x = Lines(Path("ours.txt")), y = Lines(Path("source.txt"));
        ASSERT_EQ(x.size(), y.size());
        // Advances are counted apart from the rest of the line, because the face without gvar must
        // keep its outlines while its advances change.
        size_t sameAdvance = 0;
        for (size_t g = 0; g < x.size(); ++g) {
            std::istringstream xs(x[g]), ys(y[g]);
            std::string xk, yk;
            int xa, ya;
            xs >> xk >> xa;
            ys >> yk >> ya;
            std::string xrest, yrest;
            std::getline(xs, xrest);
            std::getline(ys, yrest);
            EXPECT_EQ(xk + xrest, yk + yrest) << c.font << " glyph " << g;  // outline and lsb
            sameAdvance += xa == ya;
        }
        // Without gvar only HVAR moves the advances, as fontTools' reader of the store has them.
        if (std::string(c.font) == "nogvar.ttf") {
            // More than half of the advances must differ from the source, so an instancer that
            // ignores HVAR fails here before the exact values are compared.
            EXPECT_LT(sameAdvance, x.size() / 2);
            std::ostringstream w;
            w << c.weight;
            Script("hvar " + Path("advances.txt") + " " + Path(c.font) + " " + w.str());
            const std::vector<std::string> want = Lines(Path("advances.txt"));
            ASSERT_EQ(want.size(), x.size());
            for (size_t g = 0; g < x.size(); ++g)
                EXPECT_EQ(std::stoi(x[g].substr(2)), std::stoi(want[g])) << "glyph " << g;
        } else {
            EXPECT_EQ(sameAdvance, x.size());
        }
    }
}

// One point listed, delta (10, 0) at full weight: its whole contour moves by 10. A tuple
// peaking on wght and wdth contributes nothing while wdth is at its default 0.
TEST_F(VariableFontTest, OneListedPointMovesItsContourAndZeroCoordinatesContributeNothing) {
    const std::vector<uint8_t> f = ReadFile(Path("tuples.ttf"));
    std::vector<uint8_t> out;
    ASSERT_EQ(Instantiate(f, 900, out), "");
    WriteFile(Path("ours.ttf"), out);
    Script("dump " + Path("ours.txt") + " " + Path("ours.ttf"));
    const std::vector<std::string> lines = Lines(Path("ours.txt"));
    ASSERT_EQ(lines.size(), 2u);
    // The line holds the kind, advance and side bearing, then x, y and an on-curve flag for each
    // point. The first contour started at x 100 and now starts at 110, taking the side bearing
    // with it; the second, from 600 to 700, has no listed point and stays.
    EXPECT_EQ(lines[1], "S 800 110 110 0 1 510 0 1 510 400 1 110 400 1 600 0 1 700 0 1 700 100 1");
    ExpectSameAsFontTools("tuples.ttf", 900, out);
    // Half way up the axis the contour moves by 5.
    ASSERT_EQ(Instantiate(f, 650, out), "");
    WriteFile(Path("ours.ttf"), out);
    Script("dump " + Path("ours.txt") + " " + Path("ours.ttf"));
    EXPECT_EQ(Lines(Path("ours.txt"))[1], "S 800 105 105 0 1 505 0 1 505 400 1 105 400 1 600 0 1 700 0 1 700 100 1");
}

// Builds a glyph of one contour from absolute points, of which there must be at least one. The
// size is a 10-byte header, 2 bytes for the last point's index, 2 for an instruction length of
// zero, and 5 per point, so four points take 34 bytes. The bounding box in the header stays zero.
std::vector<uint8_t> SimpleGlyph(const std::vector<std::pair<int, int>>& points) {
    std::vector<uint8_t> g(10 + 2 + 2 + points.size() * 5);
    Put16(g, 0, 1);
    Put16(g, 10, uint32_t(points.size() - 1));
    size_t at = 14;
    // Flag 0x01 marks a point on the curve and leaves the short and repeat bits clear, so each x
    // and each y takes two signed bytes.
    for (size_t k = 0; k < points.size(); ++k) g[at++] = 0x01;
    int px = 0, py = 0;
    for (const auto& [x, y] : points) {
        // Coordinates are stored as steps from the previous point, starting from 0. A step of -100
        // is kept in its low 16 bits, 0xFF9C.
        Put16(g, at, uint32_t(x - px));
        at += 2;
        px = x;
    }
    for (const auto& [x, y] : points) {
        Put16(g, at, uint32_t(y - py));
        at += 2;
        py = y;
    }
    return g;
}

// Source x plus the listed point's delta of 10 at full weight: 16,383 passes, 16,384 fails.
TEST_F(VariableFontTest, CoordinateLimit) {
    for (auto [x, ok] : std::vector<std::pair<int, bool>>{{16373, true}, {16374, false}}) {
        Tables t = Split(ReadFile(Path("tuples.ttf")));
        // The other two points lie 100 units to the left, so only the points at `x` come near the
        // limit.
        SetGlyph(t, 1, SimpleGlyph({{x, 0}, {x - 100, 0}, {x - 100, 100}, {x, 100}}));
        std::vector<uint8_t> out;
        EXPECT_EQ(Instantiate(Join(t), 900, out), ok ? "" : "glyph 1 moves out of range") << x;
    }
}

// Byte patches of the fontTools-made face, each giving the instancer's message.
TEST_F(VariableFontTest, MalformedFacesGiveTheirMessages) {
    const std::vector<uint8_t> base = ReadFile(Path("vf.ttf"));
    const Tables baseTables = Split(base);
    const uint32_t numGlyphs = U16(&baseTables.bytes.at("maxp")[4]);
    // A composite and the glyph it draws first.
    uint32_t composite = 0;
    const auto ranges = Glyphs(baseTables);
    // A negative contour count marks a composite. Zero stands for "none found yet", so glyph 0
    // can't be the one chosen.
    for (uint32_t g = 0; g < ranges.size() && !composite; ++g)
        if (ranges[g].second > ranges[g].first && int16_t(U16(&baseTables.bytes.at("glyf")[ranges[g].first])) < 0)
            composite = g;
    ASSERT_NE(composite, 0u);
    const std::string c = std::to_string(composite);
    // Each case sets one of the two functions. `cut` works on tables that Join then packs again;
    // `raw` is for the signature, table count and directory records, which Join would write anew.
    struct Case {
        const char* what;
        std::string message;
        std::function<void(Tables&)> cut;             // on the tables, or
        std::function<void(std::vector<uint8_t>&)> raw;  // on the file
    };
    // Returns a reference so that patches work in place. A missing tag throws here, where the
    // map's index operator would add an empty table.
    auto table = [](Tables& t, const char* tag) -> std::vector<uint8_t>& { return t.bytes.at(tag); };
    // The patches go by each table's fixed layout. In fvar, bytes 4 and 5 locate the first axis
    // and its minimum follows the 4-byte tag, so writing 500 there in 16.16 puts it above the
    // default of 400. In a composite, byte 12 is the first component's glyph index, after the
    // 10-byte header and 2 bytes of flags; `numGlyphs` is the first index out of range.
    const std::vector<Case> cases = {
        {"CFF2 face", "not a TrueType-outline sfnt face", nullptr, [](auto& f) { std::memcpy(f.data(), "OTTO", 4); }},
        {"collection", "not a TrueType-outline sfnt face", nullptr, [](auto& f) { std::memcpy(f.data(), "ttcf", 4); }},
        {"no tables", "not a TrueType-outline sfnt face", nullptr, [](auto& f) { Put16(f, 4, 0); }},
        {"257 tables", "not a TrueType-outline sfnt face", nullptr, [](auto& f) { Put16(f, 4, 257); }},
        {"a table past the end", "not a TrueType-outline sfnt face", nullptr,
         [](auto& f) { Put32(f, 12 + 12, uint32_t(f.size())); }},
        {"no OS/2", "a variable face needs head, hhea, hmtx, maxp, loca, glyf, OS/2 and fvar",
         [](Tables& t) {
             // The table is kept under another tag, so the face has as many tables as before and
             // lacks only the name. `order` has to change as well, because Join looks up each of
             // its tags.
             t.bytes["OS/3"] = t.bytes["OS/2"];
             t.bytes.erase("OS/2");
             std::replace(t.order.begin(), t.order.end(), std::string("OS/2"), std::string("OS/3"));
         },
         nullptr},
        {"head of 53 bytes", "a variable face needs head, hhea, hmtx, maxp, loca, glyf, OS/2 and fvar",
         [&](Tables& t) { table(t, "head").resize(53); }, nullptr},
        {"hhea of 35 bytes", "a variable face needs head, hhea, hmtx, maxp, loca, glyf, OS/2 and fvar",
         [&](Tables& t) { table(t, "hhea").resize(35); }, nullptr},
        {"no axes", "the fvar table is malformed", [&](Tables& t) { Put16(table(t, "fvar"), 8, 0); }, nullptr},
        {"axis min above default", "the fvar table is malformed",
         [&](Tables& t) { Put32(table(t, "fvar"), U16(&table(t, "fvar")[4]) + 4, 500u << 16); }, nullptr},
        {"instances past the end", "the fvar table is malformed",
         [&](Tables& t) { Put16(table(t, "fvar"), 12, 60); }, nullptr},
        {"avar of two axes", "the avar table does not match the axes", [&](Tables& t) { Put16(table(t, "avar"), 6, 2); },
         nullptr},
        {"avar map past the end", "the avar table does not match the axes",
         [&](Tables& t) { Put16(table(t, "avar"), 8, 40); }, nullptr},
        {"no horizontal metrics", "the hmtx table does not match the face",
         [&](Tables& t) { Put16(table(t, "hhea"), 34, 0); }, nullptr},
        {"more metrics than glyphs", "the hmtx table does not match the face",
         [&](Tables& t) { Put16(table(t, "hhea"), 34, numGlyphs + 1); }, nullptr},
        {"hmtx short", "the hmtx table does not match the face",
         [&](Tables& t) { table(t, "hmtx").resize(table(t, "hmtx").size() - 1); }, nullptr},
        {"gvar of two axes", "the gvar table does not match the face", [&](Tables& t) { Put16(table(t, "gvar"), 4, 2); },
         nullptr},
        {"gvar glyph count", "the gvar table does not match the face",
         [&](Tables& t) { Put16(table(t, "gvar"), 12, numGlyphs - 1); }, nullptr},
        {"HVAR version 2", "the HVAR table does not match the face", [&](Tables& t) { Put16(table(t, "HVAR"), 0, 2); },
         nullptr},
        {"HVAR map format 2", "the HVAR deltas of glyph 0 are malformed",
         [&](Tables& t) { table(t, "HVAR")[U32(&table(t, "HVAR")[8])] = 2; }, nullptr},
        {"a 9-byte glyph", "glyph 1 is malformed",
         [&](Tables& t) {
             auto r = Glyphs(t)[1];
             const auto& glyf = table(t, "glyf");
             // Nine bytes are one short of the fixed glyph header.
             SetGlyph(t, 1, std::vector<uint8_t>(glyf.begin() + r.first, glyf.begin() + r.first + 9));
         },
         nullptr},
        {"glyph 1 past glyf", "glyph 1 is malformed",
         [&](Tables& t) {
             auto r = Glyphs(t)[0];
             const auto& glyf = table(t, "glyf");
             // Putting glyph 0 back unchanged is a way to get a loca in the long format, so the
             // next patch can count on four bytes per entry.
             SetGlyph(t, 0, std::vector<uint8_t>(glyf.begin() + r.first, glyf.begin() + r.second));
             // Byte 8 is the third entry, where glyph 1 ends. It is set four bytes past the end of
             // the glyf table just rebuilt.
             Put32(table(t, "loca"), 8, uint32_t(table(t, "glyf").size() + 4));
         },
         nullptr},
        {"tuples past the glyph's data", "the variations of glyph 1 are malformed",
         [&](Tables& t) {
             auto& gvar = table(t, "gvar");
             // The low bit of the flags says whether glyph offsets are 32-bit, or 16-bit and
             // halved. The offsets begin at byte 20, so glyph 1's is at byte 24 or 22, counted
             // from the data start given at byte 16.
             const bool longOffsets = U16(&gvar[14]) & 1;
             const uint32_t at = U32(&gvar[16]) + (longOffsets ? U32(&gvar[24]) : 2 * U16(&gvar[22]));
             // The low 12 bits are the number of tuples. The top four are flags and are kept, so
             // only the count changes, to 4,095, more than the glyph's data can hold.
             Put16(gvar, at, (U16(&gvar[at]) & 0xF000) | 0x0FFF);
         },
         nullptr},
        {"a composite drawing itself", "glyph " + c + " has a component loop or a bad index",
         [&](Tables& t) { Put16(table(t, "glyf"), Glyphs(t)[composite].first + 12, composite); }, nullptr},
        {"a component past the glyphs", "glyph " + c + " has a component loop or a bad index",
         [&](Tables& t) { Put16(table(t, "glyf"), Glyphs(t)[composite].first + 12, numGlyphs); }, nullptr},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> face;
        if (k.cut) {
            // Every case patches its own copy, so no damage carries over to the next.
            Tables t = baseTables;
            k.cut(t);
            face = Join(t);
        } else {
            face = base;
            k.raw(face);
        }
        std::vector<uint8_t> out;
        EXPECT_EQ(Instantiate(face, 700, out), k.message) << k.what;
    }
}

// A 0-byte glyph is empty and takes the source advance plus its delta; fontTools agrees.
TEST_F(VariableFontTest, EmptyGlyphsKeepTheirAdvanceDeltas) {
    const std::vector<uint8_t> f = ReadFile(Path("vf.ttf"));
    const auto ranges = Glyphs(Split(f));
    uint32_t empty = 0;
    for (uint32_t g = 1; g < ranges.size() && !empty; ++g)
        if (ranges[g].first == ranges[g].second) empty = g;
    ASSERT_NE(empty, 0u);  // the space
    std::vector<uint8_t> out;
    ASSERT_EQ(Instantiate(f, 900, out), "");
    const auto outRanges = Glyphs(Split(out));
    EXPECT_EQ(outRanges[empty].first, outRanges[empty].second);
    const Tables src = Split(f), dst = Split(out);
    // Reading at four bytes per glyph needs a full metric record for this glyph in both faces. The
    // advances must differ, or the comparison with fontTools would not show that a delta was
    // applied.
    EXPECT_NE(U16(&src.bytes.at("hmtx")[4 * empty]), U16(&dst.bytes.at("hmtx")[4 * empty]));
    ExpectSameAsFontTools("vf.ttf", 900, out);
}

// A glyph whose point count the data cannot pay for (one repeated flag, no coordinate
// bytes), repeated by every glyph, is refused at the face budget instead of taking gigabytes.
TEST_F(VariableFontTest, TheInstanceStaysWithinTheFaceBudget) {
    Tables t = Split(ReadFile(Path("tuples.ttf")));
    // One contour whose last point is 0xFFFE, so 65,535 points, and no instructions.
    std::vector<uint8_t> g = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFE, 0, 0};
    // The flag says that x and y equal the previous point's, which takes no coordinate bytes, and
    // that it repeats 255 more times. Each pair thus covers 256 points, and 256 pairs cover
    // 65,536, enough for the whole glyph in 512 bytes.
    for (int k = 0; k < 256; ++k) g.insert(g.end(), {0x08 | 0x10 | 0x20, 0xFF});
    std::vector<uint8_t> glyf, loca;
    const uint32_t count = 300;
    for (uint32_t i = 0; i <= count; ++i) {
        loca.resize(loca.size() + 4);
        Put32(loca, loca.size() - 4, uint32_t(glyf.size()));
        // Glyph 0 stays empty and the last round only writes the closing offset, so 299 copies go
        // in. At 526 bytes each that is about 157 KB of glyf describing some 19.6 million points.
        if (i < count && i) glyf.insert(glyf.end(), g.begin(), g.end());
    }
    t.bytes["glyf"] = glyf;
    t.bytes["loca"] = loca;
    Put16(t.bytes["head"], 50, 1);
    // The glyph count has to agree across maxp, loca and hmtx, or the face would be refused for a
    // mismatch before it got to the budget. With one full metric record, the remaining glyphs
    // share its advance.
    Put16(t.bytes["maxp"], 4, count);
    Put16(t.bytes["hhea"], 34, 1);
    t.bytes["hmtx"].resize(4 + 2 * count + 4 * count);
    // gvar carries a glyph count of its own, which would no longer match. Its tag leaves `order`
    // as well, since Join throws on a tag without bytes.
    t.bytes.erase("gvar");
    t.order.erase(std::find(t.order.begin(), t.order.end(), "gvar"));
    std::vector<uint8_t> out;
    EXPECT_EQ(Instantiate(Join(t), 700, out), "the instanced face would exceed the face budget");
}

// Pure over its bytes: four threads instancing one face at different weights give what one
// thread gives.
TEST_F(VariableFontTest, ConcurrentInstancesMatchSerialOnes) {
    const std::vector<uint8_t> f = ReadFile(Path("vf.ttf"));
    const float weights[] = {150, 333, 600, 875};
    // Both lists have their full size before any thread starts, so no element moves while the
    // threads write.
    std::vector<std::vector<uint8_t>> serial(4), parallel(4);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Instantiate(f, weights[i], serial[i]), "");
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        // `i` is captured by value because the loop changes it while the threads run. Each thread
        // writes its own element and shares only the source bytes, which are read and not changed.
        for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { Instantiate(f, weights[i], parallel[i]); });
        for (std::thread& t : threads) t.join();
        for (int i = 0; i < 4; ++i) EXPECT_EQ(parallel[i], serial[i]) << weights[i];
    }
    // Shows that the weight has an effect: equal results at every weight would pass the
    // comparisons above.
    EXPECT_NE(serial[0], serial[3]);
}

}  // namespace
