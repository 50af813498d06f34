/*
 * Feeds path strings through the parser and checks what reaches the encoded store, after a first
 * group of tests on the decimal number readers. RunPath connects the parser to a VectorPathBuilder
 * that fills a UiVectorData, and Points decodes one subpath back to doubles, so path tests can
 * compare coordinates instead of bytes. The builder is driven path by path: BeginPath, the drawing
 * calls, then EndPath, which reports by return value and message. The last tests drive the builder
 * and the two-number point reader directly.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Ui/Documents/PathData.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

struct Parsed {
    bool ok = false;
    std::string message;
    UiVectorData store;
};

// EndPath is expected to succeed even when the parse was refused, so a bad string shows up only in
// ok and message. The default scale of 256 stores halves exactly: 1.5 becomes 384 steps.
Parsed RunPath(const std::string& d, uint32_t scale = 256) {
    Parsed p;
    p.store.scale = scale;
    VectorPathBuilder b(p.store);
    b.BeginPath(VectorPathStyle{});
    p.ok = PathData::Parse(d, b, p.message);
    std::string end;
    EXPECT_TRUE(b.EndPath(end));
    return p;
}

// Decodes one subpath into a flat x, y list that begins with its start point. Verbs are assigned,
// not appended, so a caller can pass the same vector again for the next path.
std::vector<double> Points(const UiVectorData& s, uint32_t subpath, std::vector<uint8_t>* verbs = nullptr) {
    std::vector<double> pts;
    VectorSubpathView view;
    EXPECT_TRUE(s.DecodeSubpath(subpath, pts, view));
    if (verbs) verbs->assign(view.verbs, view.verbs + view.verb_count);
    return pts;
}

}  // namespace

TEST(DecimalNumbers, Reader) {
    struct Case {
        const char* text;
        double value;
    };
    // A mantissa longer than a double can hold is rounded rather than refused, and 1e-400
    // underflows to a plain zero.
    const Case ok[] = {{"+.5", 0.5},  {"5.", 5},       {"00012", 12},  {"1e5", 1e5},  {"-2.5E-3", -0.0025},
                       {"1e-400", 0}, {"0.1", 0.1},    {"123456789012345678901234", 1.2345678901234567e23},
                       {"1e+2", 100}, {"-0", 0}};
    for (const Case& c : ok) {
        std::optional<double> v = UiDoc::ParseNumberText(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_DOUBLE_EQ(*v, c.value) << c.text;
    }
    // The whole text must be one number, so surrounding spaces and trailing letters are refused.
    // Overflow is refused too, unlike the underflow above.
    for (const char* bad : {".", "-", "", "1.2.3", "1e5x", "1e", "1e+", "e5", "1e400", " 1", "1 ", "++1", "0x1"})
        EXPECT_FALSE(UiDoc::ParseNumberText(bad)) << bad;
    // The float limit is about 3.4028e38, so 3.5e38 is refused although it fits easily in a
    // double.
    EXPECT_TRUE(UiDoc::ReadFloat("3.4e38"));
    EXPECT_FALSE(UiDoc::ReadFloat("3.5e38"));
}

// Short decimals must come out as the correctly rounded double.
TEST(DecimalNumbers, MatchesCorrectlyRoundedParse) {
    // The fixed seed yields the same 20000 inputs on each run, so a failure can be reproduced.
    std::mt19937 rng(11);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t mant = rng() % 1000000000ull;
        // The cast comes before the subtraction because the generator returns an unsigned value,
        // which would wrap below zero. Exponents run from -20 to 20.
        const int exp = static_cast<int>(rng() % 41) - 20;
        const std::string text = std::to_string(mant) + "e" + std::to_string(exp);
        double model = 0;
        std::from_chars(text.data(), text.data() + text.size(), model);
        std::optional<double> v = UiDoc::ParseNumberText(text);
        ASSERT_TRUE(v) << text;
        // Compares exactly, not within a tolerance. Mantissas below 1e9 and powers of ten up to
        // 1e20 are exact doubles, so a single multiplication or division already rounds correctly.
        EXPECT_EQ(*v, model) << text;
    }
}

TEST(PathData, Refusals) {
    struct Case {
        const char* d;
        const char* message;
    };
    // Positions count from 1 and may point one past the end: "M0 0 L" has six characters and
    // reports 7. If no number follows the command it is "missing"; once one has been read, a bad
    // or absent later one is "malformed", as in "M0 0 L10". An overflowing number is reported at
    // its first character. An arc flag other than 0 or 1 is malformed, and a vertical tab does not
    // count as space.
    const Case cases[] = {
        {"", "path data draws nothing; it needs at least an M"},
        {" ,\t\n", "path data draws nothing; it needs at least an M"},
        {"L10,10", "path data starts with M or m at character 2 of d="},
        {"M0 0 Z 5 5", "path data expects a command letter at character 8 of d="},
        {"5 5", "path data expects a command letter at character 1 of d="},
        {"M0 0 L", "'L' is missing its numbers at character 7 of d="},
        {"M0 0 L x", "'L' is missing its numbers at character 8 of d="},
        {"M0 0 L10", "'L' has a malformed number at character 9 of d="},
        {"M1e 0", "'M' has a malformed number at character 3 of d="},
        {"M0 0 A 1 1 0 2 0 5 5", "'A' has a malformed number at character 14 of d="},
        {"M1e400 0", "'M' has a malformed number at character 2 of d="},
        {"M0\v0", "'M' has a malformed number at character 3 of d="},
    };
    for (const Case& c : cases) {
        Parsed p = RunPath(c.d);
        EXPECT_FALSE(p.ok) << c.d;
        EXPECT_EQ(p.message, c.message) << c.d;
    }
}

TEST(PathData, Commands) {
    Parsed p = RunPath("M0,0");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.store.SubpathCount(), 1u);
    p = RunPath("M0 0 10 10");  // a repeated M is a line
    ASSERT_TRUE(p.ok);
    std::vector<uint8_t> verbs;
    EXPECT_EQ(Points(p.store, 0, &verbs), (std::vector<double>{0, 0, 10, 10}));
    EXPECT_EQ(verbs, (std::vector<uint8_t>{0}));
    // After a relative m the extra pair is a relative line, so 2 is added to 1 and the line ends
    // at 3.
    p = RunPath("m1 1 2 2");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(Points(p.store, 0), (std::vector<double>{1, 1, 3, 3}));
    p = RunPath("M0,,0 L 1 , 1");
    ASSERT_TRUE(p.ok);
    // A second dot starts a new number, so "1.5.5" reads as 1.5 and 0.5.
    p = RunPath("M0 0L1.5.5");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(Points(p.store, 0), (std::vector<double>{0, 0, 1.5, 0.5}));
    p = RunPath("M1e2 0");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(Points(p.store, 0), (std::vector<double>{100, 0}));
    // The single-axis commands keep the other coordinate: h5 gives (15, 10), v5 (15, 15), H0 (0,
    // 15) and V0 (0, 0). The z adds no point and only marks the subpath closed.
    p = RunPath("M10 10 h5 v5 H0 V0 z");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(Points(p.store, 0), (std::vector<double>{10, 10, 15, 10, 15, 15, 0, 15, 0, 0}));
    EXPECT_EQ(p.store.closed[0], 1);
    // After Z the current point is the subpath start; a line opens a new subpath there.
    p = RunPath("M2 2 L4 2 Z l1 1");
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.store.SubpathCount(), 2u);
    EXPECT_EQ(Points(p.store, 1), (std::vector<double>{2, 2, 3, 3}));
}

TEST(PathData, SmoothCurvesReflect) {
    Parsed p = RunPath("M0 0 L10 0 S20 10 30 0");
    ASSERT_TRUE(p.ok);
    // S after L: the first control is the current point.
    EXPECT_EQ(Points(p.store, 0), (std::vector<double>{0, 0, 10, 0, 10, 0, 20, 10, 30, 0}));
    // The last control (10, 10) mirrored about the current point (10, 0) gives (10, -10). The
    // relative numbers are then added to (10, 0), giving (20, -10) and (30, 0).
    p = RunPath("M0 0 C0 10 10 10 10 0 s10 -10 20 0");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(Points(p.store, 0), (std::vector<double>{0, 0, 0, 10, 10, 10, 10, 0, 10, -10, 20, -10, 30, 0}));
    // T mirrors the quadratic control (5, 10) about (10, 0), which gives (15, -10).
    p = RunPath("M0 0 Q5 10 10 0 T20 0");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(Points(p.store, 0), (std::vector<double>{0, 0, 5, 10, 10, 0, 15, -10, 20, 0}));
    // With no curve before it, T uses the current point (5, 5) as its control.
    p = RunPath("M0 0 L5 5 T10 0");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(Points(p.store, 0), (std::vector<double>{0, 0, 5, 5, 5, 5, 10, 0}));
}

TEST(PathData, ArcsToCubics) {
    // Zero radius: a straight line. End equal to the start: nothing.
    Parsed p = RunPath("M0 0 A0 5 0 0 1 10 0");
    ASSERT_TRUE(p.ok);
    std::vector<uint8_t> verbs;
    Points(p.store, 0, &verbs);
    EXPECT_EQ(verbs, (std::vector<uint8_t>{0}));
    p = RunPath("M3 3 A5 5 0 0 1 3 3");
    ASSERT_TRUE(p.ok);
    Points(p.store, 0, &verbs);
    EXPECT_TRUE(verbs.empty());

    // A half circle is two cubics; a 270 degree arc three.
    p = RunPath("M0 0 A10 10 0 0 1 20 0", 65536);
    // Scale 65536 has steps of about 0.000015, well under the 1e-4 tolerance. At 256 a step is
    // about 0.004, and rounding alone could fail the checks.
    ASSERT_TRUE(p.ok);
    // The list holds the start point and then three points per cubic, so indexes 6 and 7 are the
    // end of the first cubic and 12 and 13 the end of the second.
    std::vector<double> pts = Points(p.store, 0, &verbs);
    EXPECT_EQ(verbs, (std::vector<uint8_t>{2, 2}));
    // Sweep 1 in a y-down frame goes through (10, -10); the middle point is on the circle.
    EXPECT_NEAR(pts[6], 10, 1e-4);
    EXPECT_NEAR(pts[7], -10, 1e-4);
    EXPECT_EQ(pts[12], 20);
    EXPECT_EQ(pts[13], 0);
    p = RunPath("M10 0 A10 10 0 1 1 0 -10", 65536);
    ASSERT_TRUE(p.ok);
    pts = Points(p.store, 0, &verbs);
    EXPECT_EQ(verbs, (std::vector<uint8_t>{2, 2, 2}));
    // Every segment end lies on the circle around the origin.
    for (size_t i = 6; i < pts.size(); i += 6) EXPECT_NEAR(std::hypot(pts[i], pts[i + 1]), 10, 1e-4);
    // Control points of a quarter circle sit at the usual 0.5523 kappa.
    p = RunPath("M10 0 A10 10 0 0 1 0 10", 65536);
    ASSERT_TRUE(p.ok);
    pts = Points(p.store, 0, &verbs);
    ASSERT_EQ(verbs.size(), 1u);
    EXPECT_NEAR(pts[2], 10, 1e-4);
    EXPECT_NEAR(pts[3], 5.5228, 1e-3);
    // A radius that is too small grows to fit: the chord is a diameter.
    p = RunPath("M0 0 A1 1 0 0 1 20 0", 65536);
    // The chord is 20 long, so the radius of 1 grows to 10 and the arc passes through (10, -10)
    // again.
    ASSERT_TRUE(p.ok);
    pts = Points(p.store, 0, &verbs);
    EXPECT_EQ(verbs.size(), 2u);
    EXPECT_NEAR(pts[7], -10, 1e-4);
    // Flags are single characters: "110" is large-arc 1, sweep 1 and the number 0.
    p = RunPath("M0 0 a10 10 0 110 20");
    ASSERT_TRUE(p.ok);
    pts = Points(p.store, 0);
    EXPECT_EQ(pts[pts.size() - 2], 0);
    EXPECT_EQ(pts.back(), 20);
}

TEST(VectorStore, Encoding) {
    UiVectorData s;
    // The offset tables start with a single 0, so entry i and entry i + 1 bound the range of item
    // i, even for the first one.
    EXPECT_EQ(s.subpath_offsets, (std::vector<uint32_t>{0}));
    EXPECT_EQ(s.stop_table, (std::vector<uint32_t>{0}));
    VectorPathBuilder b(s);
    b.BeginPath(VectorPathStyle{});
    b.MoveTo(1, 1);
    b.LineTo(2, 1);
    b.LineTo(2, 2);
    b.ClosePath();
    std::string m;
    ASSERT_TRUE(b.EndPath(m));
    EXPECT_EQ(s.verbs, (std::vector<uint8_t>{0, 0}));
    // Coordinates are stored as differences from the previous point, zigzag coded and then split
    // into 7-bit groups, low group first. A step of 1 is 256 units, zigzag makes it 512, and that
    // is the bytes 0x80 0x04. The second point adds (256, 0) and the third (0, 256), so an
    // unchanged axis costs one zero byte.
    EXPECT_EQ(s.coords, (std::vector<uint8_t>{0x80, 0x04, 0x80, 0x04, 0x80, 0x04, 0x00, 0x00, 0x80, 0x04}));
    EXPECT_EQ(s.closed, (std::vector<uint8_t>{1}));
    EXPECT_EQ(s.box, (std::vector<int32_t>{256, 256, 512, 512}));
    EXPECT_EQ(s.subpath_offsets, (std::vector<uint32_t>{0, 1}));

    UiVectorData t;
    VectorPathBuilder c(t);
    c.BeginPath(VectorPathStyle{});
    c.LineTo(1.0 / 256, 0);  // opens a subpath at (0, 0)
    // A value out of range is clamped to 1073741823 units, and a NaN becomes 0.
    c.MoveTo(1e12, std::nan(""));
    ASSERT_TRUE(c.EndPath(m));
    EXPECT_EQ(t.closed, (std::vector<uint8_t>{0, 0}));
    std::vector<double> pts;
    VectorSubpathView view;
    ASSERT_TRUE(t.DecodeSubpath(1, pts, view));
    EXPECT_EQ(pts, (std::vector<double>{1073741823.0 / 256, 0}));
    // Damaged data fails to decode.
    t.coords.push_back(0);
    // Moving the end offset brings the extra byte into the last subpath's range. Decoding must use
    // up that range exactly, so one leftover byte is enough to fail.
    t.coord_offsets.back() += 1;
    EXPECT_FALSE(t.DecodeSubpath(1, pts, view));
    // A tie of minus half a unit goes to -1, not to zero.
    EXPECT_EQ(VectorToFixed(-0.5 / 256, 256), -1);
}

TEST(VectorStore, PathLimit) {
    UiVectorData s;
    VectorPathBuilder b(s);
    std::string m;
    // Paths with nothing drawn still count toward the limit. The path over it is refused by
    // EndPath.
    for (uint32_t i = 0; i < 65535; ++i) {
        b.BeginPath(VectorPathStyle{});
        ASSERT_TRUE(b.EndPath(m));
    }
    b.BeginPath(VectorPathStyle{});
    EXPECT_FALSE(b.EndPath(m));
    EXPECT_EQ(m, "a vector holds at most 65535 paths");
}

TEST(PathPoint, ReadsTwoNumbersRelativeOrAbsolute) {
    struct Case {
        const char* text;
        bool relative;
        bool ok;
        double x, y;
        size_t endPos;
    };
    // Relative reads add the current point (5, 5), so 10,20 gives 15,25. The end position is just
    // past the last digit used: 16 for the padded case, where a form feed counts as space and a
    // comma may come before the first number.
    const Case cases[] = {
        {"10,20", true, true, 15, 25, 5},   {"10,20", false, true, 10, 20, 5},
        {" \t\n\f,10 , -2.5e1", false, true, 10, -25, 16}, {"10", false, false, 0, 0, 0},
        {"", true, false, 0, 0, 0},         {"x 1", false, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        UiStyleParser::PathDataReader r{c.text, 0};
        const double cur[2] = {5, 5};
        double out[2] = {-1, -1};
        EXPECT_EQ(UiStyleParser::ReadPathPoint(r, cur, c.relative, out), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(out[0], c.x) << c.text;
        EXPECT_EQ(out[1], c.y) << c.text;
        EXPECT_EQ(r.pos, c.endPos) << c.text;
    }
}
