#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>

#include "Ui/Documents/StyleValues.h"
#include "Ui/Media/Paint/ClipShapes.h"
#include "Ui/Media/Raster/Coverage.h"
#include "Ui/Media/Vector/VectorData.h"

using namespace Oskeldar::Quorvane::Ui;
namespace R = UiRasterizer;

namespace {

UiClipShape Clip(const std::string& text) {
    UiClipShape c;
    std::string m;
    EXPECT_TRUE(UiStyleParser::ReadClip(text, c, m)) << text << ": " << m;
    return c;
}

PaintBox ClipShapesBox(float w, float h, float border = 0) {
    PaintBox b;
    b.width = w, b.height = h;
    b.border_left = b.border_top = b.border_right = b.border_bottom = border;
    return b;
}

CoverageMask Mask(const std::vector<PolylineSet>& sets, const std::vector<uint8_t>& rules, uint32_t w, uint32_t h) {
    // One set here (the shapes compared are single sets).
    std::vector<std::vector<PolyPoint>> polys;
    for (size_t c = 0; c < sets[0].ContourCount(); ++c)
        polys.emplace_back(sets[0].points.begin() + sets[0].bounds[c], sets[0].points.begin() + sets[0].bounds[c + 1]);
    CoverageMask m;
    R::FillCoverageMask(polys, rules[0], w, h, m);
    return m;
}

TEST(ClipShapes, PartCases) {
    std::vector<PolylineSet> sets;
    std::vector<uint8_t> rules;
    ASSERT_TRUE(R::BuildClipPolylines(Clip("inset(10px)"), ClipShapesBox(100, 80), nullptr, 0, 0.1, sets, rules));
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(sets[0].ContourCount(), 1u);
    EXPECT_EQ(sets[0].points.size(), 4u);
    EXPECT_EQ(sets[0].closed[0], 1);
    EXPECT_EQ(sets[0].points[0].x, 10);
    EXPECT_EQ(sets[0].points[2].y, 70);

    UiClipShape circle = Clip("circle(50px at 0 0)");
    circle.cx = {50, 0};
    circle.cy = {50, 0};
    ASSERT_TRUE(R::BuildClipPolylines(circle, ClipShapesBox(100, 100), nullptr, 0, 0.1, sets, rules));
    ASSERT_EQ(sets[0].points.size(), 51u);
    EXPECT_NEAR(sets[0].points.front().x, sets[0].points.back().x, 1e-9);
    EXPECT_NEAR(sets[0].points.front().y, sets[0].points.back().y, 1e-9);

    ASSERT_TRUE(R::BuildClipPolylines(Clip("ellipse(40px 0px)"), ClipShapesBox(100, 100), nullptr, 0, 0.1, sets, rules));
    double sum = 0;
    for (float v : Mask(sets, rules, 100, 100).coverage) sum += v;
    EXPECT_EQ(sum, 0.0);

    const InsetGeometry g = PaintClipGeometry::Inset(Clip("inset(0 round 60% 60% 0 0)"), PaintRect{0, 0, 200, 100});
    EXPECT_NEAR(g.rx[0], 120 * 100.0 / 120, 1e-9);
    EXPECT_NEAR(g.rx[1], 120 * 100.0 / 120, 1e-9);
    EXPECT_NEAR(g.ry[0], 60 * 100.0 / 120, 1e-9);
    // Radius percentages are of the reference box, not of the inset rectangle.
    const InsetGeometry h = PaintClipGeometry::Inset(Clip("inset(10px round 20% 10px)"), PaintRect{0, 0, 200, 100});
    EXPECT_EQ(h.rect.w, 180);
    EXPECT_NEAR(h.rx[0], 40, 1e-9);
    EXPECT_NEAR(h.ry[0], 20, 1e-9);
    EXPECT_NEAR(h.rx[1], 10, 1e-9);

    ASSERT_TRUE(R::BuildClipPolylines(Clip("padding-box polygon(50% 0, 100% 100%, 0 100%)"), ClipShapesBox(220, 120, 10), nullptr, 0, 0.1,
                                      sets, rules));
    EXPECT_EQ(sets[0].points[0].x, 110);
    EXPECT_EQ(sets[0].points[0].y, 10);
    EXPECT_EQ(sets[0].points[1].x, 210);
}

TEST(ClipShapes, UrlAndPathClips) {
    UiVectorData store;
    VectorPathBuilder b(store);
    std::string m;
    auto square = [&](VectorPathStyle s, double x) {
        b.BeginPath(s);
        b.MoveTo(x, 0);
        b.LineTo(x + 10, 0);
        b.LineTo(x + 10, 10);
        b.LineTo(x, 10);
        b.ClosePath();
        EXPECT_TRUE(b.EndPath(m));
    };
    VectorPathStyle odd;
    odd.rule = 1;
    VectorPathStyle clip;
    clip.kind = 1;
    clip.clip_ref = static_cast<uint16_t>(store.FindOrAddClip("c") + 1);
    square({}, 0);
    square(clip, 20);
    square(odd, 40);
    store.viewbox[2] = 50, store.viewbox[3] = 10;
    UiClipShape url;
    url.kind = 6;
    std::vector<PolylineSet> sets;
    std::vector<uint8_t> rules;
    ASSERT_TRUE(R::BuildClipPolylines(url, ClipShapesBox(100, 20), &store, 0, 0.1, sets, rules));
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(rules, (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(sets[1].points[0].x, 80);  // stretched by 2 to the 100-unit box
    EXPECT_TRUE(R::ClipContains(sets, rules, 5, 5));
    EXPECT_FALSE(R::ClipContains(sets, rules, 50, 5));  // where the clip path lies
    EXPECT_TRUE(R::ClipContains(sets, rules, 90, 15));
    EXPECT_EQ(R::ClipBounds(sets), (std::array<float, 4>{0, 0, 100, 20}));
    EXPECT_FALSE(R::BuildClipPolylines(url, ClipShapesBox(100, 20), nullptr, 0, 0.1, sets, rules));
    EXPECT_TRUE(sets.empty());

    UiClipShape path;
    path.kind = 5;
    auto one = std::make_shared<UiVectorData>();
    VectorPathBuilder pb(*one);
    pb.BeginPath({});
    pb.MoveTo(1, 1);
    pb.LineTo(9, 1);
    pb.LineTo(5, 8);  // left open: filled closed
    EXPECT_TRUE(pb.EndPath(m));
    path.path = one;
    path.box = 1;
    ASSERT_TRUE(R::BuildClipPolylines(path, ClipShapesBox(50, 50, 10), nullptr, 0, 0.1, sets, rules));
    EXPECT_EQ(sets[0].closed[0], 1);
    EXPECT_EQ(sets[0].points[0].x, 11);
    UiVectorData damaged = *one;
    damaged.coords.back() |= 0x80;
    path.path = std::make_shared<UiVectorData>(damaged);
    EXPECT_FALSE(R::BuildClipPolylines(path, ClipShapesBox(50, 50), nullptr, 0, 0.1, sets, rules));
    EXPECT_FALSE(R::BuildClipPolylines(UiClipShape{}, ClipShapesBox(50, 50), nullptr, 0, 0.1, sets, rules));
    EXPECT_EQ(R::ClipBounds({}), (std::array<float, 4>{0, 0, 0, 0}));
}

TEST(ClipShapes, NonFiniteLengthsBuildNothing) {
    std::vector<PolylineSet> sets;
    std::vector<uint8_t> rules;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    for (float v : bad) {
        UiClipShape inset = Clip("inset(10px)");
        inset.inset[1].px = v;
        EXPECT_FALSE(R::BuildClipPolylines(inset, ClipShapesBox(100, 100), nullptr, 0, 0.1, sets, rules));
        UiClipShape circle = Clip("circle(10px)");
        circle.cx.px = v;
        EXPECT_FALSE(R::BuildClipPolylines(circle, ClipShapesBox(100, 100), nullptr, 0, 0.1, sets, rules));
        UiClipShape poly = Clip("polygon(0 0, 10px 0, 0 10px)");
        poly.points[3].pct = v;
        EXPECT_FALSE(R::BuildClipPolylines(poly, ClipShapesBox(100, 100), nullptr, 0, 0.1, sets, rules));
        EXPECT_TRUE(sets.empty());
    }
    // A huge radius still gives a bounded number of points.
    UiClipShape huge = Clip("circle(10px)");
    huge.rx = {1e30f, 0};
    huge.rx_kind = 4;
    ASSERT_TRUE(R::BuildClipPolylines(huge, ClipShapesBox(100, 100), nullptr, 0, 0.1, sets, rules));
    EXPECT_LE(sets[0].points.size(), 6300u);
}

TEST(ClipShapes, MasksAgreeWithCairo) {
    if (std::system("/usr/bin/python3 -c 'import cairo' >/dev/null 2>&1") != 0)
        GTEST_FAIL() << "python3-cairo (pycairo for /usr/bin/python3) is not installed; tools/install-deps.sh installs it";
    struct Case {
        std::string clip;
        PaintBox box;
    };
    const std::vector<Case> cases = {
        {"inset(10px round 20% 10px)", ClipShapesBox(200, 100)},
        {"inset(5px 12px 20px 7px round 30px 5px 0 18px / 10px 25px 40px 3px)", ClipShapesBox(180, 120)},
        {"inset(0 round 60% 60% 0 0)", ClipShapesBox(200, 100)},
        {"circle(50%)", ClipShapesBox(200, 100)},
        {"circle(closest-side at 30% 40%)", ClipShapesBox(160, 120)},
        {"padding-box circle(farthest-side at 20px 30px)", ClipShapesBox(150, 130, 10)},
        {"ellipse(60px 30px at 45% 55%)", ClipShapesBox(200, 100)},
        {"ellipse(farthest-side closest-side)", ClipShapesBox(130, 90)},
        {"polygon(50% 0, 100% 100%, 0 100%)", ClipShapesBox(200, 100)},
        {"polygon(evenodd, 10px 10px, 190px 20px, 30px 90px, 170px 80px)", ClipShapesBox(200, 100)},
    };
    char dir_template[] = "/tmp/qv-clip-cairo-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    ASSERT_NE(dir, nullptr);
    std::vector<CoverageMask> ours;
    {
        std::ofstream f(std::string(dir) + "/cases.txt");
        for (const Case& c : cases) {
            const UiClipShape clip = Clip(c.clip);
            std::vector<PolylineSet> sets;
            std::vector<uint8_t> rules;
            ASSERT_TRUE(R::BuildClipPolylines(clip, c.box, nullptr, 0, 0.1, sets, rules)) << c.clip;
            const uint32_t w = uint32_t(c.box.width), h = uint32_t(c.box.height);
            ours.push_back(Mask(sets, rules, w, h));
            // The same shape for Cairo, from the resolved geometry.
            const PaintRect ref = c.box.ReferenceBox(clip.box);
            f << w << " " << h << " ";
            char buf[64];
            auto num = [&](double v) {
                std::snprintf(buf, sizeof buf, "%.17g ", v);
                f << buf;
            };
            if (clip.kind == 1) {
                const InsetGeometry g = PaintClipGeometry::Inset(clip, ref);
                f << "inset ";
                for (double v : {g.rect.x, g.rect.y, g.rect.w, g.rect.h}) num(v);
                for (int k = 0; k < 4; ++k) num(g.rx[k]), num(g.ry[k]);
            } else if (clip.kind == 2 || clip.kind == 3) {
                const EllipseGeometry e = PaintClipGeometry::Ellipse(clip, ref);
                f << "ellipse ";
                for (double v : {e.cx, e.cy, e.rx, e.ry}) num(v);
            } else {
                ASSERT_EQ(clip.fill_rule, c.clip.find("evenodd") != std::string::npos ? 1 : 0);
                f << (clip.fill_rule ? "polygon-evenodd " : "polygon ");
                for (size_t k = 0; k + 1 < clip.points.size(); k += 2)
                    num(ref.x + clip.points[k].px + clip.points[k].pct / 100 * ref.w),
                        num(ref.y + clip.points[k + 1].px + clip.points[k + 1].pct / 100 * ref.h);
            }
            f << "\n";
        }
    }
    const std::string cmd = std::string("/usr/bin/python3 ") + QV_CAIRO_CLIPS + " " + dir + "/cases.txt " + dir;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    for (size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(cases[n].clip);
        std::ifstream in(std::string(dir) + "/" + std::to_string(n) + ".a8", std::ios::binary);
        const std::vector<uint8_t> ref((std::istreambuf_iterator<char>(in)), {});
        const CoverageMask& m = ours[n];
        ASSERT_EQ(ref.size(), m.coverage.size());
        int worst_edge = 0, worst_inside = 0;
        for (uint32_t y = 0; y < m.height; ++y)
            for (uint32_t x = 0; x < m.width; ++x) {
                const int a = int(std::lround(m.coverage[y * m.width + x] * 255)), c = ref[y * m.width + x];
                bool edge = false;  // a partly covered pixel in either mask within the 3 x 3 neighbourhood
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = int(x) + dx, ny = int(y) + dy;
                        if (nx < 0 || ny < 0 || nx >= int(m.width) || ny >= int(m.height)) continue;
                        const size_t k = size_t(ny) * m.width + nx;
                        const float o = m.coverage[k];
                        edge = edge || (o > 0 && o < 1) || (ref[k] > 0 && ref[k] < 255);
                    }
                (edge ? worst_edge : worst_inside) = std::max(edge ? worst_edge : worst_inside, std::abs(a - c));
            }
        EXPECT_LE(worst_edge, 48);
        EXPECT_EQ(worst_inside, 0);
    }
    std::system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace
