// Absolute and fixed boxes on small canvases, the rectangles worked by hand.
#include <gtest/gtest.h>

#include <vector>

#include "TestCanvas.h"

using namespace Oskeldar::Quorvane::Ui;
using namespace Oskeldar::Quorvane::Ui::LayoutTest;

namespace {

constexpr int32_t kOutOfFlowAuto = static_cast<int32_t>(0x80000000u);
constexpr uint16_t kOutOfFlowRelative = 1 << 8, kOutOfFlowAbsolute = 2 << 8, kOutOfFlowFixed = 3 << 8, kLeftFloat = 1 << 5;
int32_t OutOfFlowPx(float v) { return static_cast<int32_t>(v * 64.0f); }

void OutOfFlowExpectRect(const UiLayoutRect& r, float x, float y, float w, float h) {
    EXPECT_FLOAT_EQ(r.x, x);
    EXPECT_FLOAT_EQ(r.y, y);
    EXPECT_FLOAT_EQ(r.w, w);
    EXPECT_FLOAT_EQ(r.h, h);
}

// A 400 x 300 relative flow root with 10 px padding at the top left of a 600 x 500 canvas,
// holding a 40 px block with a 5 px bottom margin: the static top of a following box is 55.
struct Scene {
    Canvas cv;
    uint32_t root = 0;
    explicit Scene(bool positioned = true) {
        cv.box = true;
        root = cv.Add(kRoot, 400, 300, 4);
        if (positioned) cv.bflags[root] = kOutOfFlowRelative;
        cv.len[UiLayoutLen::kPdl][root] = OutOfFlowPx(10);
        cv.len[UiLayoutLen::kPdt][root] = OutOfFlowPx(10);
        const uint32_t block = cv.Add(root, 380, 40);
        cv.len[UiLayoutLen::kMgb][block] = OutOfFlowPx(5);
    }
};

}  // namespace

TEST(OutOfFlow, InsetsAndMarginsAgainstARelativeParent) {
    struct Case {
        const char* name;
        int32_t inset[4];   // left, top, right, bottom
        int32_t margin[4];  // left, top, right, bottom
        int16_t w, h;
        uint8_t szm;
        float x, y, rw, rh;
    } cases[] = {
        {"all auto stays at the static position", {kOutOfFlowAuto, kOutOfFlowAuto, kOutOfFlowAuto, kOutOfFlowAuto}, {0, 0, 0, 0}, 100, 50, 0, 10, 55, 100, 50},
        {"all auto with a start margin", {kOutOfFlowAuto, kOutOfFlowAuto, kOutOfFlowAuto, kOutOfFlowAuto}, {OutOfFlowPx(15), OutOfFlowPx(4), 0, 0}, 100, 50, 0, 25, 59, 100, 50},
        {"start insets", {OutOfFlowPx(20), OutOfFlowPx(30), kOutOfFlowAuto, kOutOfFlowAuto}, {0, 0, 0, 0}, 100, 50, 0, 20, 30, 100, 50},
        {"end insets", {kOutOfFlowAuto, kOutOfFlowAuto, OutOfFlowPx(20), OutOfFlowPx(30)}, {0, 0, 0, 0}, 100, 50, 0, 280, 220, 100, 50},
        {"end inset and margin", {kOutOfFlowAuto, kOutOfFlowAuto, OutOfFlowPx(20), OutOfFlowPx(30)}, {0, 0, OutOfFlowPx(5), OutOfFlowPx(6)}, 100, 50, 0, 275, 214, 100, 50},
        {"over-constrained ignores the end inset", {OutOfFlowPx(20), OutOfFlowPx(20), OutOfFlowPx(20), OutOfFlowPx(20)}, {OutOfFlowPx(3), OutOfFlowPx(4), OutOfFlowPx(7), OutOfFlowPx(8)}, 100, 50, 0, 23, 24, 100, 50},
        {"auto margins centre", {OutOfFlowPx(20), OutOfFlowPx(20), OutOfFlowPx(20), OutOfFlowPx(20)}, {kOutOfFlowAuto, kOutOfFlowAuto, kOutOfFlowAuto, kOutOfFlowAuto}, 100, 50, 0, 150, 125, 100, 50},
        {"wider than the room: start horizontally, centred vertically", {OutOfFlowPx(20), OutOfFlowPx(20), OutOfFlowPx(20), OutOfFlowPx(20)},
         {kOutOfFlowAuto, kOutOfFlowAuto, kOutOfFlowAuto, kOutOfFlowAuto}, 500, 400, 0, 20, -50, 500, 400},
        {"auto start margin takes the rest", {OutOfFlowPx(20), OutOfFlowPx(20), OutOfFlowPx(20), OutOfFlowPx(20)}, {kOutOfFlowAuto, kOutOfFlowAuto, OutOfFlowPx(10), OutOfFlowPx(10)}, 100, 50, 0, 270, 220, 100, 50},
        {"size from both insets", {OutOfFlowPx(20), OutOfFlowPx(10), OutOfFlowPx(20), OutOfFlowPx(10)}, {0, 0, 0, 0}, 0, 0, 3, 20, 10, 360, 280},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Scene s;
        const uint32_t a = s.cv.Add(s.root, k.w, k.h);
        s.cv.bflags[a] = kOutOfFlowAbsolute;
        s.cv.szm[a] = k.szm;
        for (int e = 0; e < 4; ++e) {
            s.cv.len[UiLayoutLen::kInl + static_cast<uint32_t>(e)][a] = k.inset[e];
            s.cv.len[UiLayoutLen::kMgl + static_cast<uint32_t>(e)][a] = k.margin[e];
        }
        UiLayoutCache cache;
        const std::vector<UiLayoutRect> out = s.cv.Solve(600, 500, cache);
        OutOfFlowExpectRect(out[a], k.x, k.y, k.rw, k.rh);
    }
}

TEST(OutOfFlow, TheCanvasIsTheContainingBlockOfFixedAndUnanchoredBoxes) {
    for (const bool fixed : {true, false}) {
        SCOPED_TRACE(fixed ? "fixed in a relative parent" : "absolute without a positioned ancestor");
        Scene s(fixed);
        const uint32_t a = s.cv.Add(s.root, 100, 50);
        s.cv.bflags[a] = fixed ? kOutOfFlowFixed : kOutOfFlowAbsolute;
        s.cv.len[UiLayoutLen::kInr][a] = OutOfFlowPx(0);
        s.cv.len[UiLayoutLen::kInb][a] = OutOfFlowPx(0);
        const std::vector<UiLayoutRect> out = s.cv.Solve(600, 500);
        OutOfFlowExpectRect(out[a], 500, 450, 100, 50);
    }
}

TEST(OutOfFlow, StaticTopSkipsFloatsAndFallsBackToTheContentTop) {
    struct Case {
        const char* name;
        bool block, floatBefore;
        float y;
    } cases[] = {
        {"under the block, past the float", true, true, 55},
        {"under the block", true, false, 55},
        {"only a float before it", false, true, 10},
        {"no sibling", false, false, 10},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Canvas cv;
        cv.box = true;
        const uint32_t root = cv.Add(kRoot, 400, 300, 4);
        cv.bflags[root] = kOutOfFlowRelative;
        cv.len[UiLayoutLen::kPdl][root] = OutOfFlowPx(10);
        cv.len[UiLayoutLen::kPdt][root] = OutOfFlowPx(10);
        if (k.block) {
            const uint32_t b = cv.Add(root, 380, 40);
            cv.len[UiLayoutLen::kMgb][b] = OutOfFlowPx(5);
        }
        if (k.floatBefore) {
            const uint32_t f = cv.Add(root, 100, 30);
            cv.bflags[f] = kLeftFloat;
        }
        const uint32_t a = cv.Add(root, 50, 20);
        cv.bflags[a] = kOutOfFlowAbsolute;
        const std::vector<UiLayoutRect> out = cv.Solve(600, 500);
        EXPECT_FLOAT_EQ(out[a].y, k.y);
        EXPECT_FLOAT_EQ(out[a].x, 10);
    }
}

TEST(OutOfFlow, FlexParentsAlignTheStaticPosition) {
    struct Case {
        const char* name;
        uint8_t fdir, fjc, fai;
        float x, y;
    } cases[] = {
        {"row-reverse flex-start sits at the right end", 1, 9, 0, 300, 0},
        {"row flex-start", 0, 9, 0, 0, 0},
        {"row centre both ways", 0, 3, 3, 150, 75},
        {"row end", 0, 2, 2, 300, 150},
        {"column-reverse flex-start sits at the bottom", 3, 9, 0, 0, 150},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Canvas cv;
        cv.box = true;
        const uint32_t root = cv.Add(kRoot, 400, 200, 5);
        cv.bflags[root] = kOutOfFlowRelative;
        cv.fdir[root] = k.fdir;
        cv.fjc[root] = k.fjc;
        cv.fai[root] = k.fai;
        const uint32_t a = cv.Add(root, 100, 50);
        cv.bflags[a] = kOutOfFlowAbsolute;
        const std::vector<UiLayoutRect> out = cv.Solve(600, 500);
        EXPECT_FLOAT_EQ(out[a].x, k.x);
        EXPECT_FLOAT_EQ(out[a].y, k.y);
    }
}
