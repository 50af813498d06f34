// Bake root resolution against the engine's UI tables: refusals with their offending
// elements, the union rectangle of turned elements, where the quad hangs, supersampling,
// the content token's inputs, and a Python model of the token over random subtrees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Ecs/SceneEntityDesc.h"
#include "Ui/Bake/UiBake.h"
#include "Ui/Bake/UiBakeResolve.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Loc/UiLocTable.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Ui/Tables/UiEncode.h"
#include "Ui/TextStore/UiTextStore.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

// 21845 / 4369 = 5 cells a pixel, so a rectangle on a fifth of a pixel lands on a cell.
constexpr float kSide = 4369.0f;
constexpr uint64_t kLive = kTagStatic | kTagActive;

struct Px {
    float x = 0, y = 0, w = 0, h = 0;
};

uint16_t Encode(float px) { return uint16_t(std::lround(21845.0 + double(px) / kSide * 21845.0)); }
float Decode(uint16_t cell, float side) { return (float(cell) - 21845.0f) / 21845.0f * side; }

void SetLanguage(const std::string& name) {
    UiLocTable::Instance().Fill(QvLocLanguage{"English", "en", {}, {}}, nullptr);
    if (name != "English") {
        const QvLocLanguage active{name, name.substr(0, 2), {}, {}};
        UiLocTable::Instance().Fill(QvLocLanguage{"English", "en", {}, {}}, &active);
    }
}

class BakeResolve : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        UiTextStore::Clear();
        SetLanguage("English");
        UiHierarchy::NoteParentWrite();
        UiHierarchy::Update();
    }
    void TearDown() override { UiTextStore::Clear(); }

    static uint64_t Canvas(uint16_t w = uint16_t(kSide), uint16_t h = uint16_t(kSide)) {
        const uint64_t c = uirowstest::NewEntities(1)[0];
        EXPECT_GE(UiStore::SpawnCanvasRow(c, UiCanvasValues{}, 0), 0);
        SetCanvasSize(c, w, h);
        return c;
    }
    static void SetCanvasSize(uint64_t c, uint16_t w, uint16_t h) {
        EXPECT_TRUE(UiStore::WriteCanvasCell(c, "ui_cw", &w, 2));
        EXPECT_TRUE(UiStore::WriteCanvasCell(c, "ui_ch", &h, 2));
    }
    static uint64_t Element(uint64_t parent, Px r, uint64_t tags = kLive) {
        const uint64_t e = uirowstest::NewEntities(1)[0];
        UiElementValues v;
        v.parent = parent;
        v.tint[0] = v.tint[1] = v.tint[2] = v.tint[3] = 1.0f;
        EXPECT_GE(UiStore::SpawnElementRow(e, v, tags), 0);
        SetRect(e, r);
        return e;
    }
    static void SetRect(uint64_t e, Px r) {
        // Widths and heights decode like positions: 21845 is 0.
        const uint16_t cells[4] = {Encode(r.x), Encode(r.y), Encode(r.w), Encode(r.h)};
        const char* names[4] = {"ui_rx", "ui_ry", "ui_rw", "ui_rh"};
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(UiStore::WriteElementColumn(e, names[i], &cells[i], 2));
    }
    template <typename T>
    static void Write(uint64_t e, const char* column, T value) {
        EXPECT_TRUE(UiStore::WriteElementColumn(e, column, &value, sizeof(T))) << column;
    }
    template <typename T>
    static T Read(uint64_t e, const char* column) {
        T v{};
        EXPECT_TRUE(UiStore::ReadCell(UiTables::kElement, e, column, &v, sizeof(T))) << column;
        return v;
    }
    static void AddFlag(uint64_t e, uint16_t bit) { Write<uint16_t>(e, "ui_flags", Read<uint16_t>(e, "ui_flags") | bit); }

    static UiBakePlan Resolve(uint64_t root, int32_t ss = 1) {
        UiBakePlan plan;
        const bool ok = UiBake::ResolveRoot(root, ss, plan);
        EXPECT_EQ(ok, plan.ok);
        return plan;
    }

    // The union of the decoded rectangles, each turned about its pivot, as the model
    // computes it: quarter turns exactly, by swapping axes.
    static UiBakeRect ModelUnion(const std::vector<uint64_t>& elements) {
        double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
        for (uint64_t e : elements) {
            const double x = Decode(Read<uint16_t>(e, "ui_rx"), kSide), y = Decode(Read<uint16_t>(e, "ui_ry"), kSide);
            const double w = Decode(Read<uint16_t>(e, "ui_rw"), kSide), h = Decode(Read<uint16_t>(e, "ui_rh"), kSide);
            const double px = x + Read<uint8_t>(e, "ui_pvx") / 255.0 * w;
            const double py = y + Read<uint8_t>(e, "ui_pvy") / 255.0 * h;
            const uint16_t rot = Read<uint16_t>(e, "rot");
            double ax0 = x, ax1 = x + w, ay0 = y, ay1 = y + h;
            if (rot == 16384) {  // (dx, dy) -> (-dy, dx)
                ax0 = px - (y + h - py), ax1 = px - (y - py);
                ay0 = py + (x - px), ay1 = py + (x + w - px);
            } else {
                EXPECT_EQ(rot, 0) << "the model knows quarter turns only";
            }
            x0 = std::min(x0, ax0), x1 = std::max(x1, ax1), y0 = std::min(y0, ay0), y1 = std::max(y1, ay1);
        }
        const double fx = std::floor(x0), fy = std::floor(y0);
        return {int32_t(fx), int32_t(fy), uint32_t(std::ceil(x1) - fx), uint32_t(std::ceil(y1) - fy)};
    }
};

// A root under the canvas with one child; the child is changed per case.
struct Panel {
    uint64_t canvas = 0, parent = 0, root = 0, child = 0;
};

TEST_F(BakeResolve, RefusalsNameTheirOffendingElement) {
    struct Case {
        const char* name;
        std::function<void(uint64_t child)> change;
        UiBakeRefusal kind;
        bool namesChild;
    };
    const std::vector<Case> cases = {
        {"eligible", [](uint64_t) {}, UiBakeRefusal::Eligible, false},
        {"child not Static", [](uint64_t c) { Write<uint64_t>(c, "tags", kTagActive); }, UiBakeRefusal::NotStatic, true},
        {"child hidden by its flag", [](uint64_t c) { AddFlag(c, kUiFlagHidden); }, UiBakeRefusal::Hidden, true},
        {"child hidden by state", [](uint64_t c) { Write<uint8_t>(c, "ui_state", 0x10); }, UiBakeRefusal::Hidden, true},
        {"child not Active", [](uint64_t c) { Write<uint64_t>(c, "tags", kTagStatic); }, UiBakeRefusal::NotActive, true},
        {"live text", [](uint64_t c) { ASSERT_TRUE(UiStore::AddUiText(c, UiTextValues{})); }, UiBakeRefusal::LiveText,
         true},
        {"baked text",
         [](uint64_t c) {
             ASSERT_TRUE(UiStore::AddUiText(c, UiTextValues{}));
             AddFlag(c, kUiFlagTextBaked);
         },
         UiBakeRefusal::Eligible, false},
        {"viewport", [](uint64_t c) { ASSERT_TRUE(UiStore::AddUiViewport(c, UiViewportValues{})); },
         UiBakeRefusal::Viewport, true},
        {"paint", [](uint64_t c) { ASSERT_TRUE(UiStore::AddUiPaint(c, UiPaintValues{})); }, UiBakeRefusal::Paint, true},
        {"baked out", [](uint64_t c) { AddFlag(c, kUiFlagBakedOut); }, UiBakeRefusal::AlreadyBakedOut, true},
        // Baked out is looked at before the per-element tests.
        {"baked out and not Static",
         [](uint64_t c) {
             AddFlag(c, kUiFlagBakedOut);
             Write<uint64_t>(c, "tags", kTagActive);
         },
         UiBakeRefusal::AlreadyBakedOut, true},
        {"zero area", [](uint64_t c) { SetRect(c, {0, 0, 0, 0}); }, UiBakeRefusal::Eligible, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Panel p;
        p.canvas = Canvas();
        p.root = Element(p.canvas, {100.4f, 200.4f, 300, 100});
        p.child = Element(p.root, {120.4f, 220.4f, 50, 20});
        c.change(p.child);
        const UiBakePlan plan = Resolve(p.root);
        EXPECT_EQ(plan.verdict.kind, uint8_t(c.kind));
        EXPECT_EQ(plan.verdict.offending, c.namesChild ? p.child : 0u);
        EXPECT_EQ(plan.ok, c.kind == UiBakeRefusal::Eligible);
        EXPECT_EQ(plan.message, plan.ok ? "" : UiBake::RefusalMessage(uint8_t(c.kind)));
        EXPECT_EQ(plan.verdict.elementCount, 2u);
        ASSERT_EQ(plan.elements.size(), 2u);
        EXPECT_EQ(plan.elements[0].entity, p.root);
        EXPECT_EQ(plan.elements[1].entity, p.child);
    }
}

TEST_F(BakeResolve, ZeroAreaAncestorClipsAndMessages) {
    const uint64_t canvas = Canvas();
    const uint64_t clip = Element(canvas, {0.4f, 0.4f, 500, 500});
    const uint64_t root = Element(clip, {10.4f, 10.4f, 50, 50});
    EXPECT_EQ(Resolve(root).verdict.kind, 0);
    AddFlag(clip, kUiFlagClipsChildren);
    UiBakePlan plan = Resolve(root);
    EXPECT_EQ(plan.verdict.kind, uint8_t(UiBakeRefusal::AncestorClips));
    EXPECT_EQ(plan.verdict.offending, 0u);
    EXPECT_EQ(plan.message,
              "an ancestor clips its children, and the baked quad hangs off the canvas rather than off that ancestor, "
              "so the clip would be lost");

    // Only a corner on a whole pixel spans nothing: 0.4 would floor and ceil to 1 pixel.
    const uint64_t flat = Element(canvas, {0, 0, 0, 0});
    plan = Resolve(flat);
    EXPECT_EQ(plan.verdict.kind, uint8_t(UiBakeRefusal::ZeroArea));
    EXPECT_EQ(plan.message, "the subtree solves to a zero-area rect");

    EXPECT_STREQ(UiBake::RefusalMessage(0), "eligible");
    EXPECT_STREQ(UiBake::RefusalMessage(1), "the bake root owns no element rows");
    EXPECT_STREQ(UiBake::RefusalMessage(4), "a UiViewport renders 3D every frame and is live-only");
    EXPECT_STREQ(UiBake::RefusalMessage(13), "unknown refusal");
    EXPECT_STREQ(UiBake::RefusalMessage(255), "unknown refusal");
}

TEST_F(BakeResolve, ResolutionFailuresSayWhy) {
    EXPECT_EQ(Resolve(0).message, "no bake root");
    EXPECT_EQ(Resolve(uirowstest::NewEntities(1)[0]).message, "the bake root owns no element rows");
    UiBakePlan plan = Resolve(uirowstest::NewEntities(1)[0]);
    EXPECT_EQ(plan.verdict.kind, 1);

    const uint64_t loose = Element(0, {1, 1, 10, 10});
    EXPECT_EQ(Resolve(loose).message, "the bake root resolves to no canvas");

    const uint64_t unsized = Canvas(0, 300);
    const uint64_t inside = Element(unsized, {1, 1, 10, 10});
    EXPECT_EQ(Resolve(inside).message, "the canvas has no resolved size yet");
    EXPECT_EQ(Resolve(unsized).message, "the canvas has no resolved size yet");

    const uint64_t empty = Canvas();
    EXPECT_EQ(Resolve(empty).message, "the bake root owns no element rows");
}

TEST_F(BakeResolve, QuarterTurnUnionCoversTheTurnedCorners) {
    const uint64_t canvas = Canvas();
    const uint64_t root = Element(canvas, {300.4f, 500.4f, 200, 40});
    Write<uint8_t>(root, "ui_pvx", 128);
    Write<uint8_t>(root, "ui_pvy", 128);
    const UiBakeRect flat = ModelUnion({root});
    EXPECT_EQ(Resolve(root).verdict.w, flat.w);
    Write<uint16_t>(root, "rot", 16384);
    const UiBakePlan plan = Resolve(root);
    ASSERT_TRUE(plan.ok) << plan.message;
    const UiBakeRect want = ModelUnion({root});
    EXPECT_EQ(plan.verdict.x, want.x);
    EXPECT_EQ(plan.verdict.y, want.y);
    EXPECT_EQ(plan.verdict.w, want.w);
    EXPECT_EQ(plan.verdict.h, want.h);
    // Turned: the 200 x 40 panel stands 40 wide and 200 tall around its centre.
    EXPECT_EQ(want.w, 41u);
    EXPECT_EQ(want.h, 201u);
    EXPECT_EQ(flat.w, 201u);
    EXPECT_EQ(plan.ox, float(want.x));
    EXPECT_EQ(plan.oy, float(want.y));
    // Turned about a corner on a whole pixel, the far edge stays on that pixel rather than
    // a rounding error past it.
    const uint64_t corner = Element(canvas, {0, 0, 200, 40});
    Write<uint16_t>(corner, "rot", 16384);
    const UiBakePlan turned = Resolve(corner);
    const UiBakeRect exact = ModelUnion({corner});
    EXPECT_EQ(exact.x + int32_t(exact.w), 0);
    EXPECT_EQ(turned.verdict.x, exact.x);
    EXPECT_EQ(turned.verdict.w, exact.w);
    EXPECT_EQ(turned.verdict.y, exact.y);
    EXPECT_EQ(turned.verdict.h, exact.h);
    // An eighth turn lies between: wider than the quarter turn's 41, narrower than 201.
    Write<uint16_t>(root, "rot", 8192);
    const UiBakePlan eighth = Resolve(root);
    EXPECT_GT(eighth.verdict.w, 150u);
    EXPECT_LT(eighth.verdict.w, 201u);
}

TEST_F(BakeResolve, CanvasRootAndElementParentRoot) {
    const uint64_t canvas = Canvas();
    const uint64_t a = Element(canvas, {100.4f, 100.4f, 400, 300});
    const uint64_t b = Element(a, {150.4f, 120.4f, 100, 50});
    const uint64_t c = Element(canvas, {700.4f, 650.4f, 80, 60});
    const uint64_t other = Canvas();
    Element(other, {1, 1, 10, 10});

    UiBakePlan plan = Resolve(canvas);
    ASSERT_TRUE(plan.ok) << plan.message;
    EXPECT_EQ(plan.root, canvas);
    EXPECT_EQ(plan.canvas, canvas);
    EXPECT_EQ(plan.qp, canvas);
    std::vector<uint64_t> got;
    for (const UiBakeElement& e : plan.elements) got.push_back(e.entity);
    const std::vector<uint64_t> want = {std::min(a, c), std::max(a, c), b};
    EXPECT_EQ(got, want);
    const UiBakeRect u = ModelUnion({a, b, c});
    EXPECT_EQ(plan.verdict.x, u.x);
    EXPECT_EQ(plan.verdict.w, u.w);
    EXPECT_EQ(plan.ox, float(u.x));
    EXPECT_EQ(plan.oy, float(u.y));

    plan = Resolve(b);
    ASSERT_TRUE(plan.ok) << plan.message;
    EXPECT_EQ(plan.canvas, canvas);
    EXPECT_EQ(plan.qp, a);
    const UiBakeRect ub = ModelUnion({b});
    EXPECT_FLOAT_EQ(plan.ox, float(ub.x) - Decode(Read<uint16_t>(a, "ui_rx"), kSide));
    EXPECT_FLOAT_EQ(plan.oy, float(ub.y) - Decode(Read<uint16_t>(a, "ui_ry"), kSide));
    EXPECT_NEAR(plan.ox, 50.0f, 0.5f);
    EXPECT_NEAR(plan.oy, 20.0f, 0.5f);

    // Directly under the canvas: the quad hangs off the canvas at the union's corner.
    plan = Resolve(a);
    EXPECT_EQ(plan.qp, canvas);
    EXPECT_EQ(plan.ox, float(ModelUnion({a, b}).x));
    ASSERT_EQ(plan.elements.size(), 2u);
    Write<int16_t>(a, "ui_z", 7);
    EXPECT_EQ(Resolve(a).z, 7);
}

TEST_F(BakeResolve, SupersamplingAndTheSizeLimit) {
    const uint64_t canvas = Canvas();
    const uint64_t root = Element(canvas, {10.4f, 10.4f, 100, 40});
    const UiBakePlan one = Resolve(root, 1), zero = Resolve(root, 0), two = Resolve(root, 2);
    ASSERT_TRUE(one.ok && zero.ok && two.ok);
    EXPECT_EQ(one.verdict.w, 101u);
    EXPECT_EQ(one.verdict.texelW, 101u);
    EXPECT_EQ(one.verdict.texelH, 41u);
    EXPECT_EQ(zero.verdict.texelW, one.verdict.texelW);
    EXPECT_EQ(zero.verdict.texelH, one.verdict.texelH);
    EXPECT_EQ(zero.inputs.ss, 1u);
    EXPECT_EQ(zero.token, one.token);
    EXPECT_EQ(two.verdict.texelW, 2 * one.verdict.texelW);
    EXPECT_EQ(two.verdict.texelH, 2 * one.verdict.texelH);
    EXPECT_EQ(two.inputs.ss, 2u);
    EXPECT_NE(two.token, one.token);

    const uint64_t wide = Element(canvas, {1000.4f, 1000.4f, 2100, 50});
    const UiBakePlan wideOne = Resolve(wide, 1);
    EXPECT_TRUE(wideOne.ok) << wideOne.message;
    EXPECT_EQ(wideOne.verdict.texelW, 2101u);
    const UiBakePlan wideTwo = Resolve(wide, 2);
    EXPECT_EQ(wideTwo.verdict.kind, uint8_t(UiBakeRefusal::TooLarge));
    EXPECT_EQ(wideTwo.message, "the union rect exceeds the maximum bake texture size");
    EXPECT_EQ(wideTwo.verdict.texelW, 4096u);

    EXPECT_EQ(UiBake::TexelExtent(0.0f, 1.0f, 1), 0u);
    EXPECT_EQ(UiBake::TexelExtent(10.0f, 0.0f, 1), 0u);
    EXPECT_EQ(UiBake::TexelExtent(0.2f, 1.0f, 1), 1u);
    EXPECT_EQ(UiBake::TexelExtent(10.5f, 1.0f, 1), 11u);
    EXPECT_EQ(UiBake::TexelExtent(10.0f, 1.0f, 0), 10u);
    EXPECT_EQ(UiBake::TexelExtent(3000.0f, 1.0f, 2), 4096u);
}

TEST_F(BakeResolve, OutsideElementDrawingAfterInTheSameBand) {
    struct Case {
        const char* name;
        Px rect;
        int16_t z;
        bool child;  // under the root's sibling, one deeper
        bool refused;
    };
    const std::vector<Case> cases = {
        {"overlapping, same z", {150.4f, 150.4f, 100, 100}, 0, false, true},
        {"overlapping, deeper, same z", {150.4f, 150.4f, 100, 100}, 0, true, true},
        {"overlapping, other z", {150.4f, 150.4f, 100, 100}, 1, false, false},
        {"beside, same z", {600.4f, 100.4f, 100, 100}, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const uint64_t canvas = Canvas();
        const uint64_t root = Element(canvas, {100.4f, 100.4f, 200, 200});
        uint64_t outside = 0;
        if (c.child) {
            const uint64_t holder = Element(canvas, {1000.4f, 1000.4f, 10, 10});
            outside = Element(holder, c.rect);
        } else {
            outside = Element(canvas, c.rect);
        }
        Write<int16_t>(outside, "ui_z", c.z);
        UiBakePlan plan = Resolve(root);
        EXPECT_EQ(plan.verdict.kind, c.refused ? uint8_t(UiBakeRefusal::OverlapAfter) : 0);
        EXPECT_EQ(plan.verdict.offending, 0u);
        if (c.refused) {
            // A hidden or inactive outsider does not draw, so it does not count.
            AddFlag(outside, kUiFlagHidden);
            EXPECT_EQ(Resolve(root).verdict.kind, 0);
        }
    }
}

TEST_F(BakeResolve, TokenFollowsEveryHashedInput) {
    struct Case {
        const char* name;
        std::function<void(const Panel&)> change;
        bool changes;
    };
    const std::vector<Case> cases = {
        {"nothing", [](const Panel&) {}, false},
        {"language", [](const Panel&) { SetLanguage("Deutsch"); }, true},
        {"canvas size", [](const Panel& p) { SetCanvasSize(p.canvas, 4000, uint16_t(kSide)); }, true},
        {"font revision",
         [](const Panel&) {
             FontFace face;
             face.glyphs.push_back(FontGlyph{});
             const uint32_t id = FontRegistry::Reserve(FontFace{});
             ASSERT_NE(id, 0u);
             ASSERT_TRUE(FontRegistry::Fulfil(id, std::move(face)));
         },
         true},
        {"ui_anx0", [](const Panel& p) { Write<uint16_t>(p.child, "ui_anx0", 9); }, true},
        {"ui_any0", [](const Panel& p) { Write<uint16_t>(p.child, "ui_any0", 9); }, true},
        {"ui_anx1", [](const Panel& p) { Write<uint16_t>(p.child, "ui_anx1", 9); }, true},
        {"ui_any1", [](const Panel& p) { Write<uint16_t>(p.child, "ui_any1", 9); }, true},
        {"pos_0", [](const Panel& p) { Write<float>(p.child, "pos_0", 1.5f); }, true},
        {"pos_1", [](const Panel& p) { Write<float>(p.child, "pos_1", 1.5f); }, true},
        {"vel_0", [](const Panel& p) { Write<float>(p.child, "vel_0", 1.5f); }, true},
        {"vel_1", [](const Panel& p) { Write<float>(p.child, "vel_1", 1.5f); }, true},
        {"negative zero pos_0", [](const Panel& p) { Write<float>(p.child, "pos_0", -0.0f); }, false},
        {"ui_sdx", [](const Panel& p) { Write<int16_t>(p.child, "ui_sdx", -3); }, true},
        {"ui_sdy", [](const Panel& p) { Write<int16_t>(p.child, "ui_sdy", 3); }, true},
        {"ui_units", [](const Panel& p) { Write<uint8_t>(p.child, "ui_units", 4); }, true},
        {"ui_pvx", [](const Panel& p) { Write<uint8_t>(p.child, "ui_pvx", 9); }, true},
        {"ui_pvy", [](const Panel& p) { Write<uint8_t>(p.child, "ui_pvy", 9); }, true},
        {"rot", [](const Panel& p) { Write<uint16_t>(p.child, "rot", 100); }, true},
        {"ui_z", [](const Panel& p) { Write<int16_t>(p.child, "ui_z", -1); }, true},
        {"ui_grow", [](const Panel& p) { Write<uint16_t>(p.child, "ui_grow", 256); }, true},
        {"ui_sprite", [](const Panel& p) { Write<uint32_t>(p.child, "ui_sprite", 4); }, true},
        {"tint", [](const Panel& p) { Write<uint32_t>(p.child, "tint", 0x80FFFFFFu); }, true},
        {"ui_flags", [](const Panel& p) { AddFlag(p.child, 0x4); }, true},
        {"ui_slice", [](const Panel& p) { Write<uint32_t>(p.child, "ui_slice", 0x01010101u); }, true},
        {"ui_corner", [](const Panel& p) { Write<uint8_t>(p.child, "ui_corner", 6); }, true},
        {"Static tag", [](const Panel& p) { Write<uint64_t>(p.child, "tags", kTagActive); }, true},
        {"Active tag", [](const Panel& p) { Write<uint64_t>(p.child, "tags", kTagStatic); }, true},
        {"hidden by state", [](const Panel& p) { Write<uint8_t>(p.child, "ui_state", 0x10); }, true},
        {"other ui_state bits", [](const Panel& p) { Write<uint8_t>(p.child, "ui_state", 0x01); }, false},
        {"UiViewport row", [](const Panel& p) { UiStore::AddUiViewport(p.child, UiViewportValues{}); }, true},
        {"UiPaint row", [](const Panel& p) { UiStore::AddUiPaint(p.child, UiPaintValues{}); }, true},
        {"UiText row", [](const Panel& p) { UiStore::AddUiText(p.root, UiTextValues{}); }, true},
        {"text size",
         [](const Panel& p) {
             uint16_t px = 20;
             ASSERT_TRUE(UiStore::WriteCell(UiTables::kText, p.child, "ui_fpx", &px, 2));
         },
         true},
        {"text weight",
         [](const Panel& p) {
             uint8_t w = 7;
             ASSERT_TRUE(UiStore::WriteCell(UiTables::kText, p.child, "ui_fweight", &w, 1));
         },
         true},
        {"text line clamp",
         [](const Panel& p) {
             uint8_t v = 2;
             ASSERT_TRUE(UiStore::WriteCell(UiTables::kText, p.child, "ui_tclamp", &v, 1));
         },
         true},
        {"text indent",
         [](const Panel& p) {
             float v = 4.0f;
             ASSERT_TRUE(UiStore::WriteCell(UiTables::kText, p.child, "ui_tindent", &v, 4));
         },
         true},
        {"text entry", [](const Panel& p) { ASSERT_TRUE(UiTextStore::SetText(p.child, "Open")); }, true},
        // The two further counters: span runs and inline box sizes change the shaping only.
        {"span runs",
         [](const Panel& p) {
             ASSERT_TRUE(UiTextStore::SetText(p.child, "Open"));
             const uint64_t before = UiBake::TextKey(p.child, 0);
             UiTextSpanRun run;
             run.len = 2;
             run.sizePx = 30;
             ASSERT_TRUE(UiTextEntry::SetSpanRuns(p.child, &run, 1));
             EXPECT_NE(UiBake::TextKey(p.child, 0), before);
         },
         true},
        {"inline box sizes",
         [](const Panel& p) {
             ASSERT_TRUE(UiTextStore::SetText(p.child, "Open"));
             const uint64_t before = UiBake::TextKey(p.child, 0);
             const UiInlineBoxSize box{{10, 20, 5}};
             ASSERT_TRUE(UiTextStore::FindByEntity(p.child)->SetInlineBoxes(&box, 1));
             EXPECT_NE(UiBake::TextKey(p.child, 0), before);
         },
         true},
        // Moving the quad parent moves only resolved rectangles, which are not hashed.
        {"quad parent moves",
         [](const Panel& p) {
             SetRect(p.parent, {50.4f, 60.4f, 900, 900});
             SetRect(p.root, {140.4f, 260.4f, 300, 100});
             SetRect(p.child, {160.4f, 280.4f, 50, 20});
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Panel p;
        p.canvas = Canvas();
        p.parent = Element(p.canvas, {0.4f, 0.4f, 1000, 1000});
        p.root = Element(p.parent, {100.4f, 200.4f, 300, 100});
        p.child = Element(p.root, {120.4f, 220.4f, 50, 20});
        ASSERT_TRUE(UiStore::AddUiText(p.child, UiTextValues{}));
        AddFlag(p.child, kUiFlagTextBaked);
        const UiBakePlan before = Resolve(p.root);
        ASSERT_TRUE(before.ok) << before.message;
        ASSERT_EQ(before.qp, p.parent);
        c.change(p);
        const UiBakePlan after = Resolve(p.root);
        if (c.changes)
            EXPECT_NE(after.token, before.token);
        else
            EXPECT_EQ(after.token, before.token);
        // The plan's token is the content token of its own snapshots.
        EXPECT_EQ(after.token, UiBake::ContentToken(after.elements.data(), after.elements.size(), after.inputs,
                                                    UiLocTable::Instance().LanguageName()));
    }
}

TEST(BakeFontWeight, NormalisesCellsToCssWeights) {
    const std::vector<std::pair<uint8_t, uint16_t>> cases = {{0, 400}, {1, 100}, {5, 500}, {9, 900}, {10, 900},
                                                             {12, 900}, {255, 900}};
    for (const auto& [cell, weight] : cases) EXPECT_EQ(NormaliseFontWeight(cell), weight) << int(cell);
}

TEST(BakeToken, HashesOnlyTheListedFieldsInOrder) {
    UiBakeElement a;
    a.entity = 5;
    UiBakeElement b = a;
    b.rx = 10, b.ry = 20, b.rw = 30, b.rh = 40;
    const UiBakeTokenInputs in;
    EXPECT_EQ(UiBake::ContentToken(&a, 1, in, "en"), UiBake::ContentToken(&b, 1, in, "en"));
    EXPECT_NE(UiBake::ContentToken(&a, 1, in, "en"), UiBake::ContentToken(&a, 1, in, "de"));
    EXPECT_NE(UiBake::ContentToken(&a, 0, in, ""), UiBake::ContentToken(&a, 1, in, ""));
    UiBakeTokenInputs display = in;
    display.displayBlend = 1;
    EXPECT_NE(UiBake::ContentToken(&a, 1, display, "en"), UiBake::ContentToken(&a, 1, in, "en"))
        << "a picture drawn in display space is another picture";
    UiBakeElement c = a;
    c.parent = 5, c.entity = 0;  // swapped fields hash differently
    EXPECT_NE(UiBake::HashElement(1, a), UiBake::HashElement(1, c));
}

// The Python model, fed the snapshots of random subtrees, gives the engine's tokens.
TEST(BakeTokenModel, PythonModelAgreesOnRandomSubtrees) {
    std::mt19937_64 rng(118162);
    auto pick = [&rng](uint64_t n) { return rng() % n; };
    auto randomFloat = [&]() {
        switch (pick(6)) {
            case 0: return 0.0f;
            case 1: return -0.0f;
            case 2: return float(int(pick(2001)) - 1000) * 0.25f;
            default: {
                uint32_t bits = uint32_t(rng());
                if (((bits >> 23) & 0xFF) == 0xFF) bits &= ~(1u << 30);  // no NaN or infinity
                float f = 0;
                std::memcpy(&f, &bits, 4);
                return f;
            }
        }
    };
    struct Tree {
        std::string language;
        UiBakeTokenInputs inputs;
        std::vector<UiBakeElement> elements;
    };
    std::vector<Tree> trees(1000);
    const char* languages[] = {"", "English", "Deutsch", "Fran\xc3\xa7" "ais", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"};
    for (Tree& t : trees) {
        t.language = languages[pick(5)];
        t.inputs = {1, uint32_t(pick(50)), int32_t(pick(65536)), int32_t(pick(65536)), uint32_t(1 + pick(4))};
        const size_t n = pick(12);
        for (size_t i = 0; i < n; ++i) {
            UiBakeElement e;
            e.entity = rng();
            e.parent = pick(3) ? rng() : 0;
            e.depth = uint8_t(pick(64));
            e.anx0 = uint16_t(rng()), e.any0 = uint16_t(rng()), e.anx1 = uint16_t(rng()), e.any1 = uint16_t(rng());
            e.pos0 = randomFloat(), e.pos1 = randomFloat(), e.vel0 = randomFloat(), e.vel1 = randomFloat();
            e.sdx = uint16_t(rng()), e.sdy = uint16_t(rng());
            e.units = uint8_t(rng()), e.pvx = uint8_t(rng()), e.pvy = uint8_t(rng());
            e.rot = uint16_t(rng()), e.z = int16_t(uint16_t(rng())), e.grow = uint16_t(rng());
            e.sprite = uint32_t(rng()), e.tint = uint32_t(rng()), e.flags = uint16_t(rng());
            e.slice = uint32_t(rng()), e.corner = uint8_t(rng());
            e.textKey = pick(2) ? rng() : 0;
            e.isStatic = pick(2), e.hasViewport = pick(2), e.hasPaint = pick(2), e.hasText = pick(2);
            e.active = pick(2), e.hiddenByState = pick(2);
            e.rx = randomFloat(), e.ry = randomFloat(), e.rw = randomFloat(), e.rh = randomFloat();
            t.elements.push_back(e);
        }
        std::sort(t.elements.begin(), t.elements.end(), UiBake::SnapshotOrder);
    }
    const auto dir = std::filesystem::temp_directory_path();
    const std::string in = (dir / ("qv-bake-token-in-" + std::to_string(::getpid()))).string();
    const std::string out = (dir / ("qv-bake-token-out-" + std::to_string(::getpid()))).string();
    {
        std::ofstream f(in);
        auto bits = [](float v) {
            uint32_t b = 0;
            std::memcpy(&b, &v, 4);
            char s[16];
            std::snprintf(s, sizeof s, "%08x", b);
            return std::string(s);
        };
        for (const Tree& t : trees) {
            std::string hex;
            for (unsigned char ch : t.language) {
                char s[4];
                std::snprintf(s, sizeof s, "%02x", ch);
                hex += s;
            }
            f << "tree " << (hex.empty() ? "-" : hex) << ' ' << t.inputs.one << ' ' << t.inputs.fontRevision << ' '
              << t.inputs.canvasW << ' ' << t.inputs.canvasH << ' ' << t.inputs.ss << ' ' << t.elements.size() << '\n';
            for (const UiBakeElement& e : t.elements)
                f << e.entity << ' ' << e.parent << ' ' << int(e.depth) << ' ' << e.anx0 << ' ' << e.any0 << ' '
                  << e.anx1 << ' ' << e.any1 << ' ' << bits(e.pos0) << ' ' << bits(e.pos1) << ' ' << bits(e.vel0)
                  << ' ' << bits(e.vel1) << ' ' << int16_t(e.sdx) << ' ' << int16_t(e.sdy) << ' ' << int(e.units)
                  << ' ' << int(e.pvx) << ' ' << int(e.pvy) << ' ' << e.rot << ' ' << e.z << ' ' << e.grow << ' '
                  << e.sprite << ' ' << e.tint << ' ' << e.flags << ' ' << e.slice << ' ' << int(e.corner) << ' '
                  << e.textKey << ' ' << e.isStatic << ' ' << e.hasViewport << ' ' << e.hasPaint << ' ' << e.hasText
                  << ' ' << e.active << ' ' << e.hiddenByState << '\n';
        }
    }
    const std::string cmd = std::string("/usr/bin/python3 ") + QV_BAKE_TOKEN_MODEL + " '" + in + "' '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(out);
    ASSERT_TRUE(f.good()) << "the model wrote no " << out;
    size_t distinct = 0;
    uint64_t last = 0;
    for (size_t i = 0; i < trees.size(); ++i) {
        std::string line;
        ASSERT_TRUE(std::getline(f, line)) << "the model stopped at subtree " << i;
        const Tree& t = trees[i];
        const uint64_t mine = UiBake::ContentToken(t.elements.data(), t.elements.size(), t.inputs, t.language);
        char s[20];
        std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(mine));
        ASSERT_EQ(line, s) << "subtree " << i << " of " << t.elements.size() << " elements";
        distinct += mine != last;
        last = mine;
    }
    EXPECT_GT(distinct, 900u);
    std::filesystem::remove(in);
    std::filesystem::remove(out);
}

}  // namespace
