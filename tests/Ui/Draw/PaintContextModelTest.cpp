// The paint context build against an independent model (paint-context-model.py) over 200
// random trees: rotations, scales, skews, origins in pixels and percent, translations per
// width and height, clipping elements, scroll containers and masks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Ui/Draw/PaintContexts.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "ElementColumns.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

using PaintContextModel = uirowstest::UiTablesTest;

template <typename T>
void PaintContextModelSet(const char* column, uint64_t row, T v) {
    uidrawtest::SetElementCell<T>(column, row, v);
}

struct PaintContextModelEl {
    uint64_t entity, parent, canvas;
    uint16_t rx, ry, rw, rh;
    uint8_t depth;
    uint16_t flags;
    uint8_t scroll;
};

struct Tree {
    std::vector<CanvasSize> canvases;
    std::vector<PaintContextModelEl> elements;
    std::vector<PaintRecord> records;  // ascending entity
};

struct Built {
    std::vector<UiScissor> clip;
    std::vector<uint16_t> draw, child;
    std::vector<PaintContext> table;
};

Tree RandomTree(std::mt19937& rng) {
    std::uniform_real_distribution<float> u(0, 1);
    auto pick = [&](float p) { return u(rng) < p; };
    Tree t;
    const float cw = std::floor(100 + 900 * u(rng)), ch = std::floor(100 + 700 * u(rng));
    t.canvases.push_back({7, cw, ch});
    const uint32_t n = 5 + rng() % 36;
    std::vector<uint8_t> depth;
    for (uint32_t i = 0; i < n; ++i) {
        PaintContextModelEl e{};
        e.entity = 100 + i;
        const bool root = i == 0 || pick(0.1f);
        const uint32_t p = root ? 0 : uint32_t(rng() % i);
        e.parent = root ? 0 : 100 + p;
        e.depth = root ? 0 : uint8_t(depth[p] + 1);
        depth.push_back(e.depth);
        e.canvas = pick(0.03f) ? 999 : 7;  // now and then a canvas the paint view does not list
        e.rx = uint16_t(21845 + int(rng() % 20000) - 4000);
        e.ry = uint16_t(21845 + int(rng() % 20000) - 4000);
        e.rw = uint16_t(21845 + rng() % 12000);
        e.rh = uint16_t(21845 + rng() % 12000);
        e.flags = pick(0.2f) ? 0x20 : 0;
        e.scroll = pick(0.1f) ? uint8_t(1 + rng() % 3) : 0;
        t.elements.push_back(e);
        if (!pick(0.45f)) continue;
        PaintRecord r;
        r.entity = e.entity;
        if (pick(0.7f)) {
            const float angle = pick(0.7f) ? (u(rng) * 6.2831853f - 3.1415927f) : 0;
            const float sx = pick(0.4f) ? 0.5f + 1.5f * u(rng) : 1, sy = pick(0.4f) ? 0.5f + 1.5f * u(rng) : 1;
            const float skew = pick(0.3f) ? u(rng) - 0.5f : 0;
            const float c = std::cos(angle), s = std::sin(angle);
            // rotation x skew x scale
            r.xa = c * sx, r.xb = s * sx, r.xc = (c * skew - s) * sy, r.xd = (s * skew + c) * sy;
        }
        if (pick(0.5f)) r.xe = u(rng) * 60 - 30, r.xf = u(rng) * 60 - 30;
        if (pick(0.3f)) r.xew = u(rng) * 50 - 25, r.xfh = u(rng) * 50 - 25;
        if (pick(0.2f)) r.xfw = u(rng) * 20 - 10, r.xeh = u(rng) * 20 - 10;
        r.xox = pick(0.5f) ? u(rng) * 40 - 20 : 0;
        r.xoxp = pick(0.7f) ? 50 : u(rng) * 100;
        r.xoy = pick(0.5f) ? u(rng) * 40 - 20 : 0;
        r.xoyp = pick(0.7f) ? 50 : u(rng) * 100;
        if (pick(0.35f)) {
            r.flags = 0x10;
            PaintRecordLayer& mask = r.layers[3];
            mask.slot = pick(0.5f) ? 1 + rng() % 5 : 0;
            mask.x = u(rng) * 10, mask.y = u(rng) * 10, mask.w = 5 + u(rng) * 50, mask.h = 5 + u(rng) * 50;
            if (pick(0.5f)) mask.rasterWidth = 10 + u(rng) * 90, mask.rasterHeight = 10 + u(rng) * 90;
            r.clipBounds[0] = u(rng) * 5, r.clipBounds[1] = u(rng) * 5;
            r.clipBounds[2] = u(rng) * 80, r.clipBounds[3] = u(rng) * 80;
        }
        t.records.push_back(r);
    }
    return t;
}

Built BuildTree(const Tree& t) {
    EXPECT_GE(dodb_table_clear("UiElement", 9), 0);
    std::vector<uint64_t> ids;
    for (const PaintContextModelEl& e : t.elements) ids.push_back(e.entity);
    const uint64_t first = uirowstest::AppendRows("UiElement", ids);
    for (size_t i = 0; i < t.elements.size(); ++i) {
        const PaintContextModelEl& e = t.elements[i];
        const uint64_t r = first + i;
        PaintContextModelSet<uint64_t>("ui_parent", r, e.parent);
        PaintContextModelSet<uint64_t>("ui_canvas", r, e.canvas);
        PaintContextModelSet<uint16_t>("ui_rx", r, e.rx);
        PaintContextModelSet<uint16_t>("ui_ry", r, e.ry);
        PaintContextModelSet<uint16_t>("ui_rw", r, e.rw);
        PaintContextModelSet<uint16_t>("ui_rh", r, e.rh);
        PaintContextModelSet<uint8_t>("ui_depth", r, e.depth);
        PaintContextModelSet<uint16_t>("ui_flags", r, e.flags);
        PaintContextModelSet<uint8_t>("ui_scroll", r, e.scroll);
    }
    UiElementView view;
    EXPECT_TRUE(view.Bind("UiElement"));
    PaintDrawView paint;
    paint.records = t.records.data(), paint.recordCount = t.records.size();
    paint.canvases = t.canvases.data(), paint.canvasCount = uint32_t(t.canvases.size());
    PaintContextSet set;
    BuildPaintContexts(&view, 1, paint, set);
    return {set.clip, set.drawContext, set.childContext, set.table};
}

void WriteTree(std::ostream& out, const Tree& t) {
    char buf[64];
    auto f = [&](float v) {
        std::snprintf(buf, sizeof buf, " %.9g", double(v));
        return std::string(buf);
    };
    out << "tree " << t.canvases.size() << ' ' << t.elements.size() << ' ' << t.records.size() << '\n';
    for (const CanvasSize& c : t.canvases) out << "canvas " << c.canvas << f(c.width) << f(c.height) << '\n';
    for (const PaintContextModelEl& e : t.elements)
        out << "el " << e.entity << ' ' << e.parent << ' ' << e.canvas << ' ' << e.rx << ' ' << e.ry << ' ' << e.rw
            << ' ' << e.rh << ' ' << int(e.depth) << ' ' << e.flags << ' ' << int(e.scroll) << '\n';
    for (const PaintRecord& r : t.records) {
        const PaintRecordLayer& m = r.layers[3];
        out << "rec " << r.entity << ' ' << int(r.flags) << f(r.xa) << f(r.xb) << f(r.xc) << f(r.xd) << f(r.xe)
            << f(r.xf) << f(r.xew) << f(r.xfw) << f(r.xeh) << f(r.xfh) << f(r.xox) << f(r.xoxp) << f(r.xoy)
            << f(r.xoyp) << ' ' << m.slot << f(m.x) << f(m.y) << f(m.w) << f(m.h) << f(m.rasterWidth)
            << f(m.rasterHeight) << f(r.clipBounds[0]) << f(r.clipBounds[1]) << f(r.clipBounds[2])
            << f(r.clipBounds[3]) << '\n';
    }
}

// Relative to the value's size, at least absolute.
bool Close(double a, double b, double tolerance) {
    return std::fabs(a - b) <= tolerance * std::max({1.0, std::fabs(a), std::fabs(b)});
}

TEST_F(PaintContextModel, TwoHundredRandomTreesAgreeWithTheModel) {
    std::mt19937 rng(20261217);
    std::vector<Tree> trees;
    std::vector<Built> built;
    for (int i = 0; i < 200; ++i) {
        trees.push_back(RandomTree(rng));
        built.push_back(BuildTree(trees.back()));
    }
    const auto dir = std::filesystem::temp_directory_path();
    const std::string in = (dir / ("qv-paint-model-in-" + std::to_string(::getpid()))).string();
    const std::string out = (dir / ("qv-paint-model-out-" + std::to_string(::getpid()))).string();
    {
        std::ofstream f(in);
        for (const Tree& t : trees) WriteTree(f, t);
    }
    const std::string cmd = std::string("/usr/bin/python3 ") + QV_PAINT_CONTEXT_MODEL + " '" + in + "' '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(out);
    ASSERT_TRUE(f.good()) << "the model wrote no " << out;
    uint32_t kinds[3] = {}, transformed = 0, clippedAway = 0;
    for (size_t t = 0; t < trees.size(); ++t) {
        std::string tag;
        size_t elements = 0, contexts = 0;
        f >> tag >> elements >> contexts;
        ASSERT_EQ(tag, "tree");
        const Built& b = built[t];
        ASSERT_EQ(elements, b.clip.size()) << "tree " << t;
        ASSERT_EQ(contexts, b.table.size()) << "tree " << t;
        for (size_t e = 0; e < elements; ++e) {
            float c[4];
            uint32_t draw = 0, child = 0;
            f >> tag >> c[0] >> c[1] >> c[2] >> c[3] >> draw >> child;
            const UiScissor& s = b.clip[e];
            const float mine[4] = {s.x0, s.y0, s.x1, s.y1};
            for (int k = 0; k < 4; ++k)
                ASSERT_NEAR(mine[k], c[k], 1e-5) << "tree " << t << " element " << e << " clip " << k;
            ASSERT_EQ(b.draw[e], draw) << "tree " << t << " element " << e;
            ASSERT_EQ(b.child[e], child) << "tree " << t << " element " << e;
            clippedAway += s.x0 >= s.x1 || s.y0 >= s.y1;
        }
        for (size_t i = 0; i < contexts; ++i) {
            uint32_t kind = 0, maskId = 0;
            uint64_t entity = 0;
            float v[26];
            f >> tag >> kind >> maskId >> entity;
            for (float& x : v) f >> x;
            const PaintContext& p = b.table[i];
            ASSERT_EQ(p.kind, kind) << "tree " << t << " context " << i;
            ASSERT_EQ(p.maskId, maskId) << "tree " << t << " context " << i;
            ASSERT_EQ(p.entity, entity) << "tree " << t << " context " << i;
            const Affine2D* affines[3] = {&p.transform, &p.inverse, &p.clipTransform};
            const float W = trees[t].canvases[0].width, H = trees[t].canvases[0].height;
            const float scale[6] = {1, 1, 1, 1, W, H};
            for (int a = 0; a < 3; ++a) {
                const float m[6] = {affines[a]->a, affines[a]->b, affines[a]->c, affines[a]->d, affines[a]->tx,
                                    affines[a]->ty};
                // Translations in canvas-normalised units, as the shaders read them: their
                // pixel values cancel hundreds of pixels in single precision.
                for (int k = 0; k < 6; ++k)
                    ASSERT_TRUE(Close(m[k] / scale[k], v[a * 6 + k] / scale[k], 1e-5))
                        << "tree " << t << " context " << i << " affine " << a << " term " << k << ": " << m[k]
                        << " against " << v[a * 6 + k];
            }
            const float rest[8] = {p.clipWidth, p.clipHeight, p.maskX, p.maskY, p.maskWidth, p.maskHeight,
                                   p.canvasWidth, p.canvasHeight};
            for (int k = 0; k < 8; ++k)
                ASSERT_TRUE(Close(rest[k], v[18 + k], 1e-5)) << "tree " << t << " context " << i << " field " << k;
            ++kinds[kind];
            transformed += !IsIdentity(p.transform);
        }
    }
    // The trees reach every case the model is for.
    EXPECT_GT(kinds[0], 200u);
    EXPECT_GT(kinds[1], 20u) << "child-clip contexts under rotated clippers";
    EXPECT_GT(kinds[2], 50u) << "clip and mask contexts";
    EXPECT_GT(transformed, 300u);
    EXPECT_GT(clippedAway, 0u) << "some clips leave nothing";
    std::filesystem::remove(in);
    std::filesystem::remove(out);
}

}  // namespace
