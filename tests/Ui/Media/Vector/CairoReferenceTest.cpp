// The rasteriser against Cairo: 200 generated documents rendered by both at 256 x 256 and
// compared on premultiplied values. Cairo (Debian's pycairo, run by /usr/bin/python3) also
// marks the pixels where a fill, stroke or clip shape is partly covered; pixels whose 3 x 3
// neighbourhood holds no such pixel are inside or outside every shape in both images.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "Ui/Media/Vector/VectorData.h"
#include "Ui/Media/Vector/VectorRaster.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

constexpr uint32_t kSide = 256;
constexpr int kDocs = 200;

// Saturated colours: any two differ by 255 in some channel.
const uint32_t kPalette[] = {0xff0000ffu, 0xff00ff00u, 0xffff0000u, 0xff00ffffu, 0xffff00ffu, 0xffffff00u, 0xff000000u, 0xffffffffu};

struct Gen {
    std::mt19937 rng;
    explicit Gen(uint32_t seed) : rng(seed) {}
    double U(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
    int I(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); }
    uint32_t Colour() { return kPalette[I(0, 7)]; }
};

struct Doc {
    UiVectorData store;
    bool gradients = false;
};

void Polygon(VectorPathBuilder& b, Gen& g, double cx, double cy, double r, int n, bool curves, bool close) {
    // Star-shaped around (cx, cy) so that its turns are never straight reversals.
    auto at = [&](int k) {
        const double ang = 2 * M_PI * (k + g.U(0.1, 0.7)) / n, rr = r * g.U(0.45, 1.0);
        return std::pair{cx + rr * std::cos(ang), cy + rr * std::sin(ang)};
    };
    auto [x0, y0] = at(0);
    b.MoveTo(x0, y0);
    double px = x0, py = y0;
    for (int k = 1; k < n; ++k) {
        auto [x, y] = at(k);
        // Curves bend off their chord by at most 0.3 of its length: tight turnarounds inside
        // one curve are the degenerate cases the exact comparison leaves out.
        const double nx = -(y - py), ny = x - px;
        const int kind = curves ? g.I(0, 2) : 0;
        if (kind == 1) {
            const double o = g.U(-0.3, 0.3);
            b.QuadTo((px + x) / 2 + o * nx, (py + y) / 2 + o * ny, x, y);
        } else if (kind == 2) {
            const double o1 = g.U(-0.3, 0.3), o2 = g.U(-0.3, 0.3);
            b.CubicTo(px + (x - px) / 3 + o1 * nx, py + (y - py) / 3 + o1 * ny, px + 2 * (x - px) / 3 + o2 * nx,
                      py + 2 * (y - py) / 3 + o2 * ny, x, y);
        } else {
            b.LineTo(x, y);
        }
        px = x, py = y;
    }
    if (close) b.ClosePath();
}

void End(VectorPathBuilder& b) {
    std::string m;
    EXPECT_TRUE(b.EndPath(m)) << m;
}

void AddGradient(Doc& d, Gen& g) {
    VectorGradient gr;
    gr.type = static_cast<uint8_t>(g.I(0, 1));
    gr.units = static_cast<uint8_t>(g.I(0, 1));
    gr.spread = static_cast<uint8_t>(g.I(0, 2));
    if (gr.units == 1) {  // user units: periods of at least 64 px keep the ramps smooth
        if (gr.type == 0) {
            const float g0[6] = {float(g.U(40, 100)), float(g.U(40, 100)), float(g.U(150, 220)), float(g.U(100, 200)), 0, 0};
            std::copy(g0, g0 + 6, gr.coords);
        } else {
            const float cx = float(g.U(100, 150)), cy = float(g.U(100, 150));
            const float g1[6] = {cx, cy, float(g.U(64, 100)), cx + float(g.U(-20, 20)), cy + float(g.U(-20, 20)), float(g.U(0, 10))};
            std::copy(g1, g1 + 6, gr.coords);
        }
    } else {
        if (gr.type == 0) {
            const float g0[6] = {0, 0, 1, float(g.U(0, 1)), 0, 0};
            std::copy(g0, g0 + 6, gr.coords);
        } else {
            const float g1[6] = {0.5f, 0.5f, 0.6f, 0.45f, 0.55f, 0.05f};
            std::copy(g1, g1 + 6, gr.coords);
        }
    }
    if (g.I(0, 2) == 0) {  // a rotation about the centre of the raster's middle
        const double a = g.U(-0.6, 0.6);
        const float c = float(std::cos(a)), s = float(std::sin(a));
        const float ox = gr.units == 1 ? 128.0f : 0.5f;
        const float xf[6] = {c, s, -s, c, ox - c * ox + s * ox, ox - s * ox - c * ox};
        std::copy(xf, xf + 6, gr.xf);
    }
    const int stops = g.I(2, 4);
    for (int i = 0; i < stops; ++i)
        gr.stops.push_back({stops == 1 ? 0.f : float(i) / float(stops - 1) * 0.8f + (i ? 0.2f : 0.0f), g.Colour()});
    d.store.AddGradient(gr, "g" + std::to_string(d.store.GradientCount()));
    d.gradients = true;
}

VectorPathStyle Style(Gen& g) {
    VectorPathStyle s;
    s.fill = g.Colour();
    s.stroke = g.Colour();
    return s;
}

Doc Generate(int index) {
    Gen g(1000 + index);
    Doc d;
    VectorPathBuilder b(d.store);
    const int kind = index % 8;
    const int paths = g.I(1, 3);
    for (int p = 0; p < paths; ++p) {
        VectorPathStyle s = Style(g);
        const double cx = g.U(70, 186), cy = g.U(70, 186);
        switch (kind) {
            case 0:  // fills with curves, nonzero
            case 1: {  // self-intersecting fills under both rules
                s.rule = static_cast<uint8_t>(kind == 1 ? g.I(0, 1) : 0);
                b.BeginPath(s);
                if (kind == 1) {
                    b.MoveTo(g.U(20, 236), g.U(20, 236));
                    for (int k = 0; k < 6; ++k) b.LineTo(g.U(20, 236), g.U(20, 236));
                    b.ClosePath();
                    // Two overlapping stars of one orientation in the same path: their overlap
                    // winds twice, filled under nonzero and empty under even-odd.
                    Polygon(b, g, cx, cy, g.U(30, 50), g.I(4, 7), true, true);
                    Polygon(b, g, cx + g.U(-20, 20), cy + g.U(-20, 20), g.U(30, 50), g.I(4, 7), true, true);
                } else {
                    Polygon(b, g, cx, cy, g.U(30, 60), g.I(3, 7), true, true);
                }
                End(b);
                break;
            }
            case 2:  // open strokes with every cap and join
            case 3: {  // closed strokes, miter limits
                s.fill_kind = kind == 3 && g.I(0, 1) ? 1 : 0;
                s.stroke_kind = 1;
                s.stroke_width = float(g.U(1.5, 14));
                s.cap = static_cast<uint8_t>(g.I(0, 2));
                s.join = static_cast<uint8_t>(g.I(0, 2));
                s.miter_limit = float(g.U(1, 10));
                // A round join is a whole disc, which pokes out past a butt or square end whose
                // segment is shorter than half the width, so open round-joined strokes get round
                // caps. Caps and joins of flattened curves take their directions from the
                // chords, not the tangents, so curves are stroked round-joined and round-capped
                // only, which makes the outline the curve's exact band.
                const bool curves = kind == 2 && s.join == 1;
                if (kind == 2 && s.join == 1) s.cap = 1;
                b.BeginPath(s);
                Polygon(b, g, cx, cy, g.U(30, 60), g.I(3, 6), curves, kind == 3);
                End(b);
                break;
            }
            case 4: {  // dashed open strokes
                s.fill_kind = 0;
                s.stroke_kind = 1;
                // Round caps and joins are polygons with their points on the circle, up to the
                // 0.1 px tolerance inside Cairo's arcs; the two round ends of every dash would add
                // up that deficit past the summed-alpha bound, so dashes end butt or square.
                s.stroke_width = float(g.U(4, 10));
                s.join = static_cast<uint8_t>(g.I(0, 1) ? 0 : 2);
                s.miter_limit = float(g.U(1, 10));
                s.cap = static_cast<uint8_t>(g.I(0, 1) ? 0 : 2);
                const int n = g.I(1, 4);
                for (int k = 0; k < n; ++k) s.dash.push_back(float(g.U(12, 30)));
                s.dash_offset = float(g.U(-20, 20));
                b.BeginPath(s);
                Polygon(b, g, cx, cy, g.U(40, 70), g.I(3, 6), false, false);
                End(b);
                break;
            }
            case 5: {  // opacities over each other, with strokes
                s.opacity = static_cast<uint8_t>(g.I(20, 240));
                s.stroke_kind = g.I(0, 1);
                s.stroke_width = float(g.U(2, 8));
                s.join = 1;
                b.BeginPath(s);
                Polygon(b, g, cx, cy, g.U(40, 70), g.I(3, 6), true, true);
                End(b);
                break;
            }
            case 6: {  // clip groups: one or two members, drawn paths clipped by them
                if (p == 0) {
                    const int clips = g.I(1, 2);
                    for (int c = 0; c < clips; ++c) {
                        VectorPathStyle cs;
                        cs.kind = 1;
                        cs.clip_ref = static_cast<uint16_t>(d.store.FindOrAddClip("c" + std::to_string(c)) + 1);
                        const int members = g.I(1, 2);
                        for (int m = 0; m < members; ++m) {
                            b.BeginPath(cs);
                            Polygon(b, g, g.U(70, 186), g.U(70, 186), g.U(40, 80), g.I(3, 7), true, true);
                            End(b);
                        }
                    }
                }
                s.clip_ref = static_cast<uint16_t>(g.I(1, static_cast<int>(d.store.clip_names.size())));
                s.opacity = static_cast<uint8_t>(g.I(0, 1) ? 255 : g.I(60, 200));
                b.BeginPath(s);
                Polygon(b, g, cx, cy, g.U(50, 90), g.I(3, 6), false, true);
                End(b);
                break;
            }
            default: {  // gradients on polygons (their box is their points' box)
                AddGradient(d, g);
                s.fill_kind = 2;
                s.fill = d.store.GradientCount() - 1;
                b.BeginPath(s);
                Polygon(b, g, cx, cy, g.U(50, 90), g.I(4, 7), false, true);
                End(b);
                break;
            }
        }
    }
    return d;
}

std::string Num(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// The document as the renderer's Python data, from the store's own decoded points.
std::string Describe(const UiVectorData& d) {
    std::ostringstream o;
    o << "{'clip_count': " << d.clip_names.size() << ", 'grads': [";
    for (uint32_t i = 0; i < d.GradientCount(); ++i) {
        const VectorGradient g = d.ReadGradient(i);
        o << "{'type': " << int(g.type) << ", 'units': " << int(g.units) << ", 'spread': " << int(g.spread) << ", 'geometry': [";
        for (float v : g.coords) o << Num(v) << ",";
        o << "], 'transform': [";
        for (float v : g.xf) o << Num(v) << ",";
        o << "], 'stops': [";
        for (const auto& s : g.stops) o << "(" << Num(s.offset) << "," << s.colour << "),";
        o << "]},";
    }
    o << "], 'paths': [";
    std::vector<double> pts;
    for (uint32_t p = 0; p < d.PathCount(); ++p) {
        const VectorPathStyle s = d.ReadPathStyle(p);
        o << "{'kind': " << int(s.kind) << ", 'fill_kind': " << int(s.fill_kind) << ", 'fill': " << s.fill
          << ", 'rule': " << int(s.rule) << ", 'stroke_kind': " << int(s.stroke_kind) << ", 'stroke': " << s.stroke
          << ", 'width': " << Num(s.stroke_width) << ", 'cap': " << int(s.cap) << ", 'join': " << int(s.join)
          << ", 'miter': " << Num(s.miter_limit) << ", 'dash': [";
        for (float v : s.dash) o << Num(v) << ",";
        o << "], 'dash_offset': " << Num(s.dash_offset) << ", 'opacity': " << int(s.opacity) << ", 'clip': " << s.clip_ref
          << ", 'subs': [";
        double bx0 = 1e300, by0 = 1e300, bx1 = -1e300, by1 = -1e300;
        for (uint32_t sp = d.subpath_offsets[p]; sp < d.subpath_offsets[p + 1]; ++sp) {
            VectorSubpathView v;
            EXPECT_TRUE(d.DecodeSubpath(sp, pts, v));
            o << "{'closed': " << (v.closed ? 1 : 0) << ", 'verbs': [";
            for (uint32_t k = 0; k < v.verb_count; ++k) o << int(v.verbs[k]) << ",";
            o << "], 'points': [";
            for (size_t k = 0; k < pts.size(); k += 2) {
                o << "(" << Num(pts[k]) << "," << Num(pts[k + 1]) << "),";
                bx0 = std::min(bx0, pts[k]), bx1 = std::max(bx1, pts[k]);
                by0 = std::min(by0, pts[k + 1]), by1 = std::max(by1, pts[k + 1]);
            }
            o << "]},";
        }
        o << "], 'box': (" << Num(bx0) << "," << Num(by0) << "," << Num(bx1) << "," << Num(by1) << ")},";
    }
    o << "]}";
    return o.str();
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST(CairoReference, GeneratedDocumentsAgree) {
    if (std::system("/usr/bin/python3 -c 'import cairo' >/dev/null 2>&1") != 0)
        GTEST_FAIL() << "python3-cairo (pycairo for /usr/bin/python3) is not installed; tools/install-deps.sh installs it";
    char dir_template[] = "/tmp/qv-vector-cairo-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    ASSERT_NE(dir, nullptr);
    std::vector<Doc> docs;
    {
        std::ofstream cases(std::string(dir) + "/cases.py");
        cases << "DOCS = [\n";
        for (int i = 0; i < kDocs; ++i) {
            docs.push_back(Generate(i));
            cases << Describe(docs.back().store) << ",\n";
        }
        cases << "]\n";
    }
    const std::string cmd = std::string("/usr/bin/python3 ") + QV_CAIRO_RENDER + " " + dir + "/cases.py " + dir;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    int checked_sums = 0;
    for (int i = 0; i < kDocs; ++i) {
        SCOPED_TRACE("document " + std::to_string(i) + " (kind " + std::to_string(i % 8) + ")");
        VectorRaster ours;
        std::string m;
        ASSERT_TRUE(UiRasterizer::RasterVector({&docs[i].store, kSide, kSide, 0, 0, 0}, ours, m)) << m;
        const std::vector<uint8_t> ref = ReadAll(std::string(dir) + "/" + std::to_string(i) + ".argb");
        const std::vector<uint8_t> partial = ReadAll(std::string(dir) + "/" + std::to_string(i) + ".edges");
        ASSERT_EQ(ref.size(), size_t{kSide} * kSide * 4);
        if (std::getenv("QV_VECTOR_CAIRO_KEEP")) {  // for looking at a failure: our image beside Cairo's
            std::ofstream(std::string(dir) + "/" + std::to_string(i) + ".ours", std::ios::binary)
                .write(reinterpret_cast<const char*>(ours.pixels.data()), static_cast<std::streamsize>(ours.pixels.size()));
        }
        ASSERT_EQ(partial.size(), size_t{kSide} * kSide);
        const int inside_tol = docs[i].gradients ? 3 : 1;
        // Inside a shape our colour is constant, or a ramp of at most a few steps a pixel.
        const int smooth = docs[i].gradients ? 6 : 0;
        int worst_inside = 0, worst_edge = 0, edge_count = 0;
        double edge_sum = 0, alpha_ours = 0, alpha_ref = 0;
        size_t covered = 0;
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x) {
                const size_t k = size_t{y} * kSide + x;
                const uint8_t* o = &ours.pixels[k * 4];
                const uint8_t* c = &ref[k * 4];  // B G R A, premultiplied
                const int oa = o[3];
                const int op[4] = {int(std::lround(o[0] * oa / 255.0)), int(std::lround(o[1] * oa / 255.0)),
                                   int(std::lround(o[2] * oa / 255.0)), oa};
                const int cp[4] = {c[2], c[1], c[0], c[3]};
                alpha_ours += oa;
                alpha_ref += cp[3];
                covered += cp[3] > 0;
                // An edge pixel: a partly covered shape pixel in Cairo's masks, or a change of
                // alpha in ours (inside or outside every shape, alpha is constant here: the
                // stops are opaque and each path has one opacity), within the 3 x 3 neighbourhood.
                bool edge = false;
                for (int dy = -1; dy <= 1 && !edge; ++dy)
                    for (int dx = -1; dx <= 1 && !edge; ++dx) {
                        const int nx = int(x) + dx, ny = int(y) + dy;
                        if (nx < 0 || ny < 0 || nx >= int(kSide) || ny >= int(kSide)) continue;
                        const size_t n = size_t(ny) * kSide + nx;
                        edge = partial[n] != 0;
                        for (int ch = 0; ch < 4 && !edge; ch++)  // ours, at full precision of a channel
                            edge = std::abs(int(ours.pixels[n * 4 + ch]) - int(o[ch])) > smooth;
                    }
                if (edge) {
                    const int d = std::abs(oa - cp[3]);
                    worst_edge = std::max(worst_edge, d);
                    edge_sum += d;
                    ++edge_count;
                    continue;
                }
                for (int ch = 0; ch < 4; ++ch) worst_inside = std::max(worst_inside, std::abs(op[ch] - cp[ch]));
            }
        EXPECT_LE(worst_inside, inside_tol);
        EXPECT_LE(worst_edge, 48);
        if (edge_count > 0) {
            EXPECT_LE(edge_sum / edge_count, 8.0);
        }
        if (covered > 1000) {
            EXPECT_NEAR(alpha_ours, alpha_ref, alpha_ref * 0.005);
            ++checked_sums;
        }
    }
    EXPECT_GT(checked_sums, kDocs / 2);  // the generator draws shapes large enough to weigh
    if (std::getenv("QV_VECTOR_CAIRO_KEEP"))
        std::printf("kept %s\n", dir);
    else
        std::system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace
