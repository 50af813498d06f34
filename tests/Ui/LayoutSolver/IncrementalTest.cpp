// The incremental solve: when it falls back to a full solve, what it re-solves, what it
// reports, and (over random trees and edits) that it always agrees with a full solve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "TestCanvas.h"

using namespace Oskeldar::Quorvane::Ui;
using namespace Oskeldar::Quorvane::Ui::LayoutTest;

namespace {

bool Same(const UiLayoutRect& a, const UiLayoutRect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

UiLayoutSolveResult Incremental(const Canvas& cv, float w, float h, UiLayoutCache& cache,
                                std::vector<UiLayoutRect>& rects, std::vector<uint32_t> dirty,
                                std::vector<uint8_t> placeOnly = {}) {
    UiLayoutDirtyList list;
    list.inputs = dirty.data();
    list.place_only = placeOnly.empty() ? nullptr : placeOnly.data();
    list.count = static_cast<uint32_t>(dirty.size());
    return UiLayout::SolveCanvasIncremental(cv.Nodes(), cv.Containers(), w, h, list, cache, rects.data(), nullptr);
}

std::set<uint32_t> Changed(const UiLayoutSolveResult& r) { return {r.changed, r.changed + r.count}; }

// A 400 x 300 vstack root holding a fixed 200 x 200 vstack A, in it a content-sized vstack B,
// in it a content-sized vstack C over a 50 x 20 leaf L, and beside A a sibling S.
struct Chain {
    Canvas cv;
    uint32_t root, a, b, c, leaf, sibling;
    Chain() {
        root = cv.Add(kRoot, 400, 300, 2);
        a = cv.Add(root, 200, 200, 2);
        b = cv.Add(a, 0, 0, 2);
        cv.szm[b] = 3;
        c = cv.Add(b, 0, 0, 2);
        cv.szm[c] = 3;
        leaf = cv.Add(c, 50, 20);
        sibling = cv.Add(root, 30, 30);
    }
};

}  // namespace

TEST(Incremental, FallsBackToAFullSolve) {
    Chain t;
    UiLayoutCache cache;
    std::vector<UiLayoutRect> rects = t.cv.Solve(400, 300, cache);
    const uint64_t builds = cache.build_count;
    // A resize by any amount, or a NaN size.
    EXPECT_EQ(Incremental(t.cv, 400.5f, 300, cache, rects, {t.leaf}).full, 1);
    EXPECT_EQ(Incremental(t.cv, 400, 300, cache, rects, {t.leaf}).full, 1) << "and back";
    EXPECT_EQ(Incremental(t.cv, std::nanf(""), 300, cache, rects, {t.leaf}).full, 1);
    EXPECT_EQ(Incremental(t.cv, std::nanf(""), 300, cache, rects, {t.leaf}).full, 1) << "NaN never equals";
    EXPECT_EQ(Incremental(t.cv, 400, 300, cache, rects, {t.leaf}).full, 1);
    EXPECT_EQ(Incremental(t.cv, 400, 300, cache, rects, {t.leaf}).full, 0);
    EXPECT_EQ(cache.build_count, builds) << "a resize keeps the structure";
    // A z change rebuilds the structure and solves in full.
    t.cv.z[t.sibling] = 4;
    EXPECT_EQ(Incremental(t.cv, 400, 300, cache, rects, {t.sibling}).full, 1);
    EXPECT_EQ(cache.build_count, builds + 1);
    // An index past the canvas.
    EXPECT_EQ(Incremental(t.cv, 400, 300, cache, rects, {t.cv.Size()}).full, 1);
    // A dirty root that is not place-only.
    EXPECT_EQ(Incremental(t.cv, 400, 300, cache, rects, {t.root}).full, 1);
    // A refused call clears the solve record and writes nothing.
    UiLayoutSolveResult refused = UiLayout::SolveCanvasIncremental(t.cv.Nodes(), t.cv.Containers(), 400, 300, {},
                                                                   cache, nullptr, nullptr);
    EXPECT_EQ(refused.full, 1);
    EXPECT_EQ(cache.last_valid, 0);
}

TEST(Incremental, PlaceOnlyRootIsPlacedByItsAnchors) {
    Chain t;
    UiLayoutCache cache;
    std::vector<UiLayoutRect> rects = t.cv.Solve(400, 300, cache);
    t.cv.pos0[t.root] = 25;
    const UiLayoutSolveResult r = Incremental(t.cv, 400, 300, cache, rects, {t.root}, {1});
    ASSERT_EQ(r.full, 0);
    EXPECT_EQ(Changed(r), (std::set<uint32_t>{t.root, t.a, t.b, t.c, t.leaf, t.sibling}));
    EXPECT_FLOAT_EQ(rects[t.root].x, 25.0f);
    EXPECT_FLOAT_EQ(rects[t.leaf].x, 25.0f);
    const std::vector<UiLayoutRect> fresh = t.cv.Solve(400, 300);
    for (uint32_t k = 0; k < t.cv.Size(); ++k) EXPECT_TRUE(Same(rects[k], fresh[k])) << k;
}

// The leaf grows: B and C follow their content, A does not, so A's subtree is solved again
// and A itself is not reported.
TEST(Incremental, DirtyLeafIsRemeasuredFromTheNearestFixedAncestor) {
    Chain t;
    UiLayoutCache cache;
    std::vector<UiLayoutRect> rects = t.cv.Solve(400, 300, cache);
    t.cv.sdy[t.leaf] = 70;
    t.cv.sdx[t.leaf] = 90;
    const UiLayoutSolveResult r = Incremental(t.cv, 400, 300, cache, rects, {t.leaf});
    ASSERT_EQ(r.full, 0);
    EXPECT_EQ(Changed(r), (std::set<uint32_t>{t.b, t.c, t.leaf}));
    EXPECT_FLOAT_EQ(rects[t.c].h, 70.0f);
    EXPECT_FLOAT_EQ(rects[t.b].w, 90.0f);
    const std::vector<UiLayoutRect> fresh = t.cv.Solve(400, 300);
    for (uint32_t k = 0; k < t.cv.Size(); ++k) EXPECT_TRUE(Same(rects[k], fresh[k])) << k;
    // Marks are cleared between calls: the same edit again, which changes no size, is
    // solved from the leaf's parent C alone and reports the leaf.
    EXPECT_EQ(Changed(Incremental(t.cv, 400, 300, cache, rects, {t.leaf})), (std::set<uint32_t>{t.leaf}));
}

TEST(Incremental, FloatsAndMultiColumnFlowsAlwaysSolveInFull) {
    for (int kind = 0; kind < 2; ++kind) {
        Canvas cv;
        cv.box = true;
        const uint32_t root = cv.Add(kRoot, 400, 300, 4);
        const uint32_t box = cv.Add(root, 100, 50, 4);
        const uint32_t leaf = cv.Add(box, 20, 20);
        if (kind == 0) cv.bflags[leaf] = 1 << 5;  // a left float
        else cv.cols[box] = 2u << 21;
        UiLayoutCache cache;
        std::vector<UiLayoutRect> rects = cv.Solve(400, 300, cache);
        EXPECT_EQ(Incremental(cv, 400, 300, cache, rects, {leaf}).full, 1) << kind;
        EXPECT_EQ(Incremental(cv, 400, 300, cache, rects, {leaf}, {1}).full, 1) << kind;
    }
}

namespace {

// A random tree of the modes the incremental path serves, no floats or column flows.
Canvas RandomTree(std::mt19937& rng, uint32_t count) {
    auto u = [&](uint32_t m) { return static_cast<uint32_t>(rng() % m); };
    Canvas cv;
    cv.box = true;
    cv.Add(kRoot, 400, 300, static_cast<uint8_t>(u(7)));
    for (uint32_t i = 1; i < count; ++i) {
        const uint32_t p = u(i);
        const bool inTable = cv.fmode[p] == 7;
        const uint8_t mode = inTable ? 4 : static_cast<uint8_t>(u(8) < 5 ? 0 : u(8));
        const uint32_t k = cv.Add(p, static_cast<int16_t>(10 + u(90)), static_cast<int16_t>(10 + u(50)), mode);
        cv.szm[k] = static_cast<uint8_t>(inTable ? 3 : u(4));
        cv.grow[k] = static_cast<uint16_t>(u(3) == 0 ? 256 : 0);
        cv.pos0[k] = static_cast<float>(u(3) == 0 ? u(10) : 0);
        cv.fcols[k] = static_cast<int16_t>(1 + u(3));
        cv.fcw[k] = 30;
        cv.fch[k] = 20;
        cv.fgapx[k] = static_cast<uint16_t>(u(3));
        cv.len[UiLayoutLen::kBgapx][k] = cv.fgapx[k] * 64;
        cv.len[UiLayoutLen::kPdl][k] = static_cast<int32_t>(u(3) * 64);
        cv.len[UiLayoutLen::kMgt][k] = static_cast<int32_t>(u(3) * 64);
        cv.anx1[k] = static_cast<uint16_t>(u(4) == 0 ? 65535 : 0);
        cv.bflags[k] = static_cast<uint16_t>(u(4) == 0 ? 2u << u(2) : 0u);  // automatic minimum width or height
        if (u(6) == 0) cv.len[UiLayoutLen::kBasis][k] = static_cast<int32_t>(0x80000001u);
    }
    return cv;
}

}  // namespace

// Random edits of the watched columns; after every incremental solve each rectangle equals
// a fresh full solve's, and every rectangle that moved is in the changed list.
TEST(Incremental, AgreesWithAFullSolveOverRandomTreesAndEdits) {
    std::mt19937 rng(20261217);
    auto u = [&](uint32_t m) { return static_cast<uint32_t>(rng() % m); };
    uint32_t incremental = 0;
    for (int tree = 0; tree < 60; ++tree) {
        Canvas cv = RandomTree(rng, 12 + u(40));
        UiLayoutCache cache;
        std::vector<UiLayoutRect> rects = cv.Solve(400, 300, cache);
        for (int round = 0; round < 20; ++round) {
            std::vector<uint32_t> dirty;
            std::vector<uint8_t> placeOnly;
            for (uint32_t e = 1 + u(3); e > 0; --e) {
                const uint32_t k = 1 + u(cv.Size() - 1);
                const uint32_t what = u(6);
                if (what == 0) cv.pos0[k] = static_cast<float>(u(20));
                else if (what == 1) cv.pos1[k] = static_cast<float>(u(20));
                else if (what == 2) cv.sdx[k] = static_cast<int16_t>(5 + u(120));
                else if (what == 3) cv.sdy[k] = static_cast<int16_t>(5 + u(80));
                else if (what == 4) cv.minw[k] = static_cast<uint16_t>(u(60));
                else cv.maxh[k] = static_cast<uint16_t>(u(2) ? 0 : 20 + u(60));
                dirty.push_back(k);
                placeOnly.push_back(what <= 1 ? 1 : 0);
            }
            const std::vector<UiLayoutRect> before = rects;
            const UiLayoutSolveResult r = Incremental(cv, 400, 300, cache, rects, dirty, placeOnly);
            const std::vector<UiLayoutRect> fresh = cv.Solve(400, 300);
            const std::set<uint32_t> changed = Changed(r);
            if (!r.full) ++incremental;
            for (uint32_t k = 0; k < cv.Size(); ++k) {
                ASSERT_TRUE(Same(rects[k], fresh[k]))
                    << "tree " << tree << " round " << round << " node " << k << " mode " << int(cv.fmode[k])
                    << " parent mode " << (cv.parent[k] == kRoot ? -1 : int(cv.fmode[cv.parent[k]])) << ": "
                    << rects[k].x << " " << rects[k].y << " " << rects[k].w << " " << rects[k].h << " vs "
                    << fresh[k].x << " " << fresh[k].y << " " << fresh[k].w << " " << fresh[k].h;
                if (!r.full && !Same(before[k], rects[k])) {
                    EXPECT_TRUE(changed.count(k)) << "tree " << tree << " round " << round << " node " << k;
                }
            }
        }
    }
    EXPECT_GT(incremental, 600u) << "most edits should take the incremental path";
}

// A fixed-width flex item with an automatic minimum width hands its content's min-content
// width to the flex line: a wider leaf inside it changes its sibling too.
TEST(Incremental, AutomaticMinimumFeedsTheContainer) {
    Canvas cv;
    cv.box = true;
    const uint32_t root = cv.Add(kRoot, 300, 100, 5);
    const uint32_t a = cv.Add(root, 200, 50, 4);
    cv.bflags[a] = 2;
    const uint32_t leaf = cv.Add(a, 150, 10);
    const uint32_t b = cv.Add(root, 200, 50);
    UiLayoutCache cache;
    std::vector<UiLayoutRect> rects = cv.Solve(300, 100, cache);
    EXPECT_FLOAT_EQ(rects[a].w, 150.0f);
    cv.sdx[leaf] = 190;
    const UiLayoutSolveResult r = Incremental(cv, 300, 100, cache, rects, {leaf});
    const std::vector<UiLayoutRect> fresh = cv.Solve(300, 100);
    EXPECT_FLOAT_EQ(fresh[a].w, 190.0f);
    for (uint32_t k = 0; k < cv.Size(); ++k) EXPECT_TRUE(Same(rects[k], fresh[k])) << k;
    ASSERT_EQ(r.full, 0);
    EXPECT_EQ(Changed(r), (std::set<uint32_t>{a, leaf, b})) << "the flex root's subtree, the root itself kept";
}

namespace {

// Text stand-ins: a node with a length lays out as lines of 7 px per character, 16 px high,
// breaking at 35 px words.
struct TextHooks {
    std::vector<uint32_t> length;  // 0: not text
    static TextHooks& Of(void* user) { return *static_cast<TextHooks*>(user); }
    UiLayoutMeasureHooks Hooks() {
        UiLayoutMeasureHooks h;
        h.user = this;
        h.max_width = [](void* u, uint32_t i, float* out) {
            if (i >= Of(u).length.size() || !Of(u).length[i]) return false;
            *out = 7.0f * static_cast<float>(Of(u).length[i]);
            return true;
        };
        h.min_width = [](void* u, uint32_t i, float* inOut) {
            if (i >= Of(u).length.size() || !Of(u).length[i]) return false;
            *inOut = std::min(*inOut, 35.0f);
            return true;
        };
        h.measure = [](void* u, uint32_t i, float width, UiLayoutSize* out) {
            if (i >= Of(u).length.size() || !Of(u).length[i]) return false;
            const float w = 7.0f * static_cast<float>(Of(u).length[i]);
            const float lines = std::ceil(w / std::max(width, 35.0f));
            out->width = std::min(width, w);
            out->height = 16.0f * lines;
            return true;
        };
        h.baseline = [](void* u, uint32_t i, float, float, float* out) {
            if (i >= Of(u).length.size() || !Of(u).length[i]) return false;
            *out = 12.0f;
            return true;
        };
        return h;
    }
};

// A document: an 800 px root whose height, like every section's, follows its content;
// sections are flows (some stacks, flex rows and hstacks) of full width with padding and
// margins; leaves are fixed boxes or text.
struct Document {
    Canvas cv;
    TextHooks text;
    std::vector<uint32_t> boxes, texts;
};

Document RandomDocument(std::mt19937& rng, uint32_t count) {
    auto u = [&](uint32_t m) { return static_cast<uint32_t>(rng() % m); };
    Document d;
    Canvas& cv = d.cv;
    cv.box = true;
    const uint32_t root = cv.Add(kRoot, 800, 0, 4);
    cv.szm[root] = 2;
    std::vector<uint32_t> containers{root};
    for (uint32_t i = 1; i < count; ++i) {
        const uint32_t p = containers[u(static_cast<uint32_t>(containers.size()))];
        const uint32_t kind = u(10);
        if (kind < 3 && containers.size() < count / 4) {
            const uint8_t modes[] = {4, 4, 4, 2, 5, 1};
            const uint32_t k = cv.Add(p, 256, 0, modes[u(6)]);
            cv.units[k] = 4;  // the full width
            cv.szm[k] = 2;
            if (cv.fmode[p] == 5 || cv.fmode[p] == 1) {
                cv.units[k] = 0;
                cv.sdx[k] = static_cast<int16_t>(60 + u(200));
            }
            cv.len[UiLayoutLen::kPdl][k] = static_cast<int32_t>(u(3) * 64);
            cv.len[UiLayoutLen::kMgt][k] = static_cast<int32_t>(u(4) * 64);
            cv.len[UiLayoutLen::kMgb][k] = static_cast<int32_t>(u(4) * 64);
            containers.push_back(k);
        } else if (kind < 7) {
            const uint32_t k = cv.Add(p, 0, 0);
            cv.szm[k] = 3;
            d.text.length.resize(k + 1, 0);
            d.text.length[k] = 1 + u(80);
            d.texts.push_back(k);
        } else {
            const uint32_t k = cv.Add(p, static_cast<int16_t>(10 + u(300)), static_cast<int16_t>(10 + u(60)));
            d.boxes.push_back(k);
        }
    }
    d.text.length.resize(cv.Size(), 0);
    return d;
}

}  // namespace

// Edits on documents whose sizes follow their content up to the root: every incremental
// solve equals a full solve from a fresh cache, rectangle by rectangle; most size and text
// edits stay incremental.
TEST(Incremental, AutoSizedDocumentsStayIncremental) {
    std::mt19937 rng(20261219);
    auto u = [&](uint32_t m) { return static_cast<uint32_t>(rng() % m); };
    uint32_t sizeEdits = 0, sizeIncremental = 0, textEdits = 0, textIncremental = 0;
    for (int doc = 0; doc < 4; ++doc) {
        Document d = RandomDocument(rng, 300 + u(200));
        Canvas& cv = d.cv;
        const UiLayoutMeasureHooks hooks = d.text.Hooks();
        UiLayoutCache cache;
        std::vector<UiLayoutRect> rects = cv.Solve(800, 600, cache, &hooks);
        for (int round = 0; round < 20; ++round) {
            const bool textEdit = round % 4 == 3 && !d.texts.empty();
            uint32_t k;
            if (textEdit) {
                k = d.texts[u(static_cast<uint32_t>(d.texts.size()))];
                d.text.length[k] = 1 + u(120);
            } else {
                k = d.boxes[u(static_cast<uint32_t>(d.boxes.size()))];
                if (u(2)) cv.sdy[k] = static_cast<int16_t>(5 + u(90));
                else cv.sdx[k] = static_cast<int16_t>(5 + u(400));
            }
            UiLayoutDirtyList list;
            list.inputs = &k;
            list.count = 1;
            const std::vector<UiLayoutRect> before = rects;
            const UiLayoutSolveResult r =
                UiLayout::SolveCanvasIncremental(cv.Nodes(), cv.Containers(), 800, 600, list, cache, rects.data(), &hooks);
            UiLayoutCache freshCache;
            const std::vector<UiLayoutRect> fresh = cv.Solve(800, 600, freshCache, &hooks);
            const std::set<uint32_t> changed = Changed(r);
            (textEdit ? textEdits : sizeEdits) += 1;
            (textEdit ? textIncremental : sizeIncremental) += r.full == 0;
            for (uint32_t j = 0; j < cv.Size(); ++j) {
                ASSERT_TRUE(Same(rects[j], fresh[j]))
                    << "doc " << doc << " round " << round << " edit " << k << " node " << j << " mode "
                    << int(cv.fmode[j]) << ": " << rects[j].x << " " << rects[j].y << " " << rects[j].w << " "
                    << rects[j].h << " vs " << fresh[j].x << " " << fresh[j].y << " " << fresh[j].w << " " << fresh[j].h;
                if (!r.full && !Same(before[j], rects[j])) {
                    EXPECT_TRUE(changed.count(j)) << "doc " << doc << " round " << round << " node " << j;
                }
            }
        }
    }
    EXPECT_EQ(sizeEdits, 60u);
    EXPECT_EQ(textEdits, 20u);
    EXPECT_GE(sizeIncremental, 50u);
    EXPECT_GE(textIncremental, 15u);
}
