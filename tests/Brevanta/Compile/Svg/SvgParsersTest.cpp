// The SVG attribute parsers: one table of texts and their results per parser, the path
// data round trip against absolute commands computed by the test, and the rollback.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Compile/SvgParsers.h"

namespace {

using namespace Oskeldar::Brevanta::Compile;

TEST(SvgNumbers, LengthsAndNumbers) {
    struct Case {
        const char* text;
        double base;
        std::optional<double> want;
    };
    const Case lengths[] = {
        {"12", 0, 12},          {"1in", 0, 96},          {"10%", 300, 30},  {"2PX", 0, 2},
        {" 3 pt ", 0, 4},       {"5em", 0, std::nullopt}, {"px", 0, std::nullopt}, {"", 0, std::nullopt},
        {"2.54cm", 0, 96},      {"25.4mm", 0, 96},       {"1pc", 0, 16},    {"101.6Q", 0, 96},
        {"-1.5e1px", 0, -15},   {"\v1", 0, std::nullopt}, {"1e400", 0, std::nullopt}, {"5 %", 100, 5},
    };
    for (const Case& c : lengths) {
        const std::optional<double> got = ParseSvgLength(c.text, c.base);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
        if (got) {
            EXPECT_NEAR(*got, *c.want, 1e-12) << c.text;
        }
    }
    // em of a font size; none without one.
    const struct {
        const char* text;
        double fontSize;
        std::optional<double> want;
    } ems[] = {
        {"2em", 16, 32}, {".3EM", 20, 6}, {" 1.5em ", 10, 15}, {"em", 16, std::nullopt},
        {"1rem", 16, std::nullopt}, {"2em", 0, std::nullopt}, {"50%", 16, 25},
    };
    for (const auto& c : ems) {
        const std::optional<double> got = ParseSvgLength(c.text, 50, c.fontSize);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
        if (got) {
            EXPECT_NEAR(*got, *c.want, 1e-12) << c.text;
        }
    }
    // Neither way: the diagonal over the square root of two.
    EXPECT_DOUBLE_EQ(SvgViewportDiagonal(140, 20), 100);
    EXPECT_DOUBLE_EQ(SvgViewportDiagonal(300, 150), std::sqrt(56250.0));
    struct NumberCase {
        const char* text;
        std::optional<double> want;
    };
    const NumberCase numbers[] = {
        {",5", 5}, {"5 x", std::nullopt}, {"-0", -0.0}, {" +.5e-1 ", 0.05}, {"1e", std::nullopt},
        {"1.", 1}, {".", std::nullopt}, {"--1", std::nullopt}, {"0x10", std::nullopt}, {"inf", std::nullopt},
        {"0.1", 0.1},
    };
    for (const NumberCase& c : numbers) {
        const std::optional<double> got = ParseSvgNumber(c.text);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(*got, *c.want) << c.text;
        }
    }
    EXPECT_TRUE(std::signbit(*ParseSvgNumber("-0")));
    // "10-5" and "0.5.5" are two numbers each.
    SvgPath p;
    ParseSvgPoints("10-5 0.5.5", false, p);
    ASSERT_EQ(p.commands.size(), 2u);
    EXPECT_EQ(p.commands[0].x0, 10);
    EXPECT_EQ(p.commands[0].y0, -5);
    EXPECT_EQ(p.commands[1].x0, 0.5);
    EXPECT_EQ(p.commands[1].y0, 0.5);
}

TEST(SvgTransforms, ListsAndFailures) {
    auto map = [](const SvgTransform& m, double x, double y) {
        double ox, oy;
        m.Map(x, y, ox, oy);
        return std::pair<double, double>(ox, oy);
    };
    const auto t = ParseSvgTransformList("translate(10) scale(2)");
    ASSERT_TRUE(t);
    EXPECT_EQ(map(*t, 1, 1), std::make_pair(12.0, 2.0));
    const auto r = ParseSvgTransformList("rotate(90 10 10)");
    ASSERT_TRUE(r);
    EXPECT_NEAR(map(*r, 20, 10).first, 10, 1e-12);
    EXPECT_NEAR(map(*r, 20, 10).second, 20, 1e-12);
    const auto a = ParseSvgTransformList("scale(2,3)"), b = ParseSvgTransformList("scale(2 3)");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->a, b->a);
    EXPECT_EQ(a->d, 3);
    EXPECT_EQ(b->d, 3);
    for (const char* bad : {"scale()", "scale(1,2,3)", "Scale(2)", "translate(10", "translate(10) foo", "scale(2,)",
                            "matrix(1 2 3 4 5)", "rotate(1 2)", "skewX(1 2)", "scale", "translate (1"})
        EXPECT_FALSE(ParseSvgTransformList(bad)) << bad;
    const auto id = ParseSvgTransformList("");
    ASSERT_TRUE(id);
    EXPECT_TRUE(SvgTransform::IsIdentity(*id));
    EXPECT_TRUE(SvgTransform::IsIdentity(*ParseSvgTransformList(" \t\n")));
    const auto m = ParseSvgTransformList("matrix(1,2,3,4,5,6),translate(1 1)");
    ASSERT_TRUE(m);
    EXPECT_EQ(map(*m, 0, 0), std::make_pair(1 + 3 + 5.0, 2 + 4 + 6.0));
    const auto skew = ParseSvgTransformList("skewX(45)");
    ASSERT_TRUE(skew);
    EXPECT_NEAR(map(*skew, 0, 1).first, 1, 1e-12);
}

TEST(SvgAttributes, ViewBoxAspectPointsUrlsColours) {
    SvgViewBox v;
    EXPECT_TRUE(ParseSvgViewBox("0 0 100 50", v));
    EXPECT_EQ(v.width, 100);
    EXPECT_EQ(v.height, 50);
    EXPECT_FALSE(ParseSvgViewBox("0,0,100,0", v));
    EXPECT_FALSE(ParseSvgViewBox("0 0 100 50 x", v));
    EXPECT_FALSE(ParseSvgViewBox("0 0 100", v));

    struct Aspect {
        const char* text;
        std::optional<std::string> want;
    };
    const Aspect aspects[] = {
        {"xMidYMid meet", "xMidYMid"}, {"defer xMinYMax slice", "xMinYMax slice"}, {"none slice", std::nullopt},
        {"xmidymid", std::nullopt},    {"xMidYMid meet ", std::nullopt},            {"none", "none"},
        {" xMaxYMax", "xMaxYMax"},     {"", std::nullopt},                          {"xMinYMin slicer", std::nullopt},
    };
    for (const Aspect& a : aspects) EXPECT_EQ(ParsePreserveAspectRatio(a.text), a.want) << a.text;

    SvgPath p;
    ParseSvgPoints("0,0 10,0 10", true, p);
    ASSERT_EQ(p.commands.size(), 3u);
    EXPECT_EQ(p.commands[0].kind, kSvgMoveTo);
    EXPECT_EQ(p.commands[1].kind, kSvgLineTo);
    EXPECT_EQ(p.commands[1].x0, 10);
    EXPECT_EQ(p.commands[2].kind, kSvgClose);
    SvgPath empty;
    ParseSvgPoints("", true, empty);
    EXPECT_TRUE(empty.commands.empty());
    ParseSvgPoints("1 2 3 x 5 6", false, empty);  // kept up to the failure
    EXPECT_EQ(empty.commands.size(), 1u);

    EXPECT_EQ(ParseLocalUrlReference("url( '#grad' )"), "grad");
    EXPECT_EQ(ParseLocalUrlReference("url(\"#a b\")"), "a b");
    EXPECT_EQ(ParseLocalUrlReference("url(grad)"), "");
    EXPECT_EQ(ParseLocalUrlReference("URL(#grad)"), "");
    EXPECT_EQ(ParseLocalUrlReference("url(#)"), "");
    EXPECT_EQ(ParseLocalUrlReference("url('#x\")"), "");

    struct Colour {
        const char* text;
        std::optional<SvgColor> want;
    };
    const Colour hex[] = {
        {"#0f8", SvgColor::Of(0, 255, 136, 255)}, {"#12345", std::nullopt},       {"#FfFf", SvgColor::Of(255, 255, 255, 255)},
        {"#11223344", SvgColor::Of(0x11, 0x22, 0x33, 0x44)}, {" #fff", std::nullopt}, {"#ggg", std::nullopt},
        {"#abcdef", SvgColor::Of(0xab, 0xcd, 0xef, 255)},
    };
    for (const Colour& c : hex) EXPECT_EQ(ParseHexColor(c.text), c.want) << c.text;
    const Colour rgb[] = {
        {"rgb(100%, 0, 300)", SvgColor::Of(255, 0, 255, 255)}, {"rgba(0,0,0,0.5)", SvgColor::Of(0, 0, 0, 128)},
        {"rgb(1,2,3,4)", std::nullopt},  {"RGB(1,2,3)", std::nullopt}, {"rgba(1,2,3)", std::nullopt},
        {"rgb(1 2 3)", SvgColor::Of(1, 2, 3, 255)}, {"rgb(1.5, -4, 2.49 )", SvgColor::Of(2, 0, 2, 255)},
        {"rgba(0,0,0,50%)", std::nullopt}, {"rgb(1,2)", std::nullopt}, {"rgb(1,2,3", std::nullopt},
    };
    for (const Colour& c : rgb) EXPECT_EQ(ParseRgbColor(c.text), c.want) << c.text;
}

std::vector<SvgPathCommand> PathOf(const char* text, bool* ok = nullptr) {
    SvgPath p;
    const bool r = ParseSvgPathData(text, p);
    if (ok) *ok = r;
    return p.commands;
}

TEST(SvgPathData, CommandsAndRollback) {
    bool ok;
    auto a = PathOf("M0 0 10 10", &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1].kind, kSvgLineTo);
    EXPECT_EQ(a[1].x0, 10);
    auto b = PathOf("m10 10 20 0", &ok);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].x0, 10);
    EXPECT_EQ(b[1].x0, 30);
    EXPECT_EQ(b[1].y0, 10);
    auto c = PathOf("M0 0 h10 v10 z", &ok);
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[1].x0, 10);
    EXPECT_EQ(c[1].y0, 0);
    EXPECT_EQ(c[2].x0, 10);
    EXPECT_EQ(c[2].y0, 10);
    EXPECT_EQ(c[3].kind, kSvgClose);
    auto arc = PathOf("M0 0 a10 10 0 0110 10", &ok);
    EXPECT_TRUE(ok);
    ASSERT_GE(arc.size(), 2u);
    EXPECT_NEAR(arc.back().x2, 10, 1e-9);
    EXPECT_NEAR(arc.back().y2, 10, 1e-9);

    // Failures leave the path exactly as it was, earlier commands included.
    for (const char* bad : {"M0 0L10", "L10 10", "M0 0 Z 5 5", " \t ", "", "M0 0 X1 1", "M0 0 a1 1 0 2 0 3 3",
                            "M0 0 C1 2 3 4 5", "M 1e400 0"}) {
        SvgPath p;
        p.AppendMove(7, 8);
        p.AppendLineTo(9, 9);
        const std::vector<SvgPathCommand> before = p.commands;
        EXPECT_FALSE(ParseSvgPathData(bad, p)) << bad;
        ASSERT_EQ(p.commands.size(), before.size()) << bad;
        EXPECT_EQ(p.commands.back().x0, 9) << bad;
    }
}

// Random command lists printed in every SVG spelling, parsed back to the absolute
// commands the test computed itself.
TEST(SvgPathData, RandomRoundTrip) {
    std::mt19937 rng(84);
    std::uniform_real_distribution<double> coord(-500, 500);
    auto num = [&](std::string& s, double v, bool sep) {
        char buf[64];
        snprintf(buf, sizeof buf, "%.17g", v);
        // Omit the separator when the number starts with a sign, sometimes.
        if (sep && !(buf[0] == '-' && rng() % 2)) s += (rng() % 3 == 0) ? "," : " ";
        s += buf;
    };
    for (int round = 0; round < 500; ++round) {
        std::string text;
        std::vector<SvgPathCommand> want;
        double cx = 0, cy = 0, sx = 0, sy = 0, lx = 0, ly = 0;
        char prevUpper = 0, lastLetter = 0;
        const int count = 1 + int(rng() % 12);
        for (int k = 0; k < count; ++k) {
            static const char kinds[] = "MLHVCSQTAZ";
            char u = k == 0 ? 'M' : kinds[rng() % 10];
            // An implicit repeat (the same letter again, not written) after anything but Z.
            const bool implicit = k > 0 && u == prevUpper && u != 'Z' && u != 'M' && rng() % 2;
            const bool rel = implicit ? lastLetter >= 'a' : rng() % 2 == 1;
            const double ox = rel ? cx : 0, oy = rel ? cy : 0;
            const char letter = rel ? char(u + 32) : u;
            if (!implicit) {
                if (!text.empty() && rng() % 2) text += ' ';
                text += letter;
                lastLetter = letter;
            }
            const bool firstSep = implicit;
            SvgPathCommand c;
            double v[7];
            for (double& x : v) x = std::round(coord(rng) * 8) / 8;
            switch (u) {
            case 'M':
            case 'L':
                num(text, v[0], firstSep);
                num(text, v[1], true);
                c.kind = u == 'M' ? kSvgMoveTo : kSvgLineTo;
                c.x0 = ox + v[0];
                c.y0 = oy + v[1];
                if (u == 'M') sx = c.x0, sy = c.y0;
                cx = c.x0, cy = c.y0;
                want.push_back(c);
                break;
            case 'H':
            case 'V':
                num(text, v[0], firstSep);
                c.kind = kSvgLineTo;
                c.x0 = u == 'H' ? ox + v[0] : cx;
                c.y0 = u == 'V' ? oy + v[0] : cy;
                cx = c.x0, cy = c.y0;
                want.push_back(c);
                break;
            case 'C':
            case 'S': {
                const bool smooth = u == 'S';
                const int n = smooth ? 4 : 6;
                for (int i = 0; i < n; ++i) num(text, v[i], i > 0 || firstSep);
                c.kind = kSvgCubicTo;
                if (smooth) {
                    const bool reflect = prevUpper == 'C' || prevUpper == 'S';
                    c.x0 = reflect ? 2 * cx - lx : cx;
                    c.y0 = reflect ? 2 * cy - ly : cy;
                    c.x1 = ox + v[0], c.y1 = oy + v[1], c.x2 = ox + v[2], c.y2 = oy + v[3];
                } else {
                    c.x0 = ox + v[0], c.y0 = oy + v[1], c.x1 = ox + v[2], c.y1 = oy + v[3];
                    c.x2 = ox + v[4], c.y2 = oy + v[5];
                }
                lx = c.x1, ly = c.y1, cx = c.x2, cy = c.y2;
                want.push_back(c);
                break;
            }
            case 'Q':
            case 'T': {
                const bool smooth = u == 'T';
                const int n = smooth ? 2 : 4;
                for (int i = 0; i < n; ++i) num(text, v[i], i > 0 || firstSep);
                c.kind = kSvgQuadTo;
                if (smooth) {
                    const bool reflect = prevUpper == 'Q' || prevUpper == 'T';
                    c.x0 = reflect ? 2 * cx - lx : cx;
                    c.y0 = reflect ? 2 * cy - ly : cy;
                    c.x1 = ox + v[0], c.y1 = oy + v[1];
                } else {
                    c.x0 = ox + v[0], c.y0 = oy + v[1], c.x1 = ox + v[2], c.y1 = oy + v[3];
                }
                lx = c.x0, ly = c.y0, cx = c.x1, cy = c.y1;
                want.push_back(c);
                break;
            }
            case 'A': {
                const double rx = std::fabs(v[0]) + 1, ry = std::fabs(v[1]) + 1;
                const bool large = rng() % 2, sweep = rng() % 2;
                num(text, rx, firstSep);
                num(text, ry, true);
                num(text, v[2], true);
                text += ' ';  // a flag right after a number would be read as its digit
                text += large ? '1' : '0';
                text += rng() % 2 ? "," : "";  // compact flags sometimes
                text += sweep ? '1' : '0';
                num(text, v[3], rng() % 2);
                num(text, v[4], true);
                SvgPath arc;
                arc.AppendArc(cx, cy, rx, ry, v[2], large, sweep, ox + v[3], oy + v[4]);
                want.insert(want.end(), arc.commands.begin(), arc.commands.end());
                cx = ox + v[3], cy = oy + v[4];
                break;
            }
            case 'Z':
                c.kind = kSvgClose;
                cx = sx, cy = sy;
                want.push_back(c);
                break;
            }
            prevUpper = u;
        }
        SvgPath got;
        ASSERT_TRUE(ParseSvgPathData(text, got)) << text;
        ASSERT_EQ(got.commands.size(), want.size()) << text;
        for (size_t i = 0; i < want.size(); ++i) {
            const SvgPathCommand &g = got.commands[i], &w = want[i];
            ASSERT_EQ(g.kind, w.kind) << text << " at " << i;
            const double gv[6] = {g.x0, g.y0, g.x1, g.y1, g.x2, g.y2}, wv[6] = {w.x0, w.y0, w.x1, w.y1, w.x2, w.y2};
            for (int j = 0; j < 6; ++j) ASSERT_NEAR(gv[j], wv[j], 1e-9) << text << " at " << i << "." << j;
        }
    }
}

}  // namespace
