#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "Ui/Documents/StyleValues.h"

using namespace Oskeldar::Quorvane::Ui;
namespace S = UiStyleParser;

namespace {

UiLengthPct L(float px, float pct) { return {px, pct}; }

// Maps a point through a record for a box of w x h, straight from the record's meaning.
std::pair<double, double> Apply(const UiTransform2D& t, double x, double y, double w, double h) {
    return {t.a * x + t.c * y + t.e + w / 100 * t.ew + h / 100 * t.eh, t.b * x + t.d * y + t.f + w / 100 * t.fw + h / 100 * t.fh};
}

UiTransform2D Record(float a, float b, float c, float d, float e, float f, float ew, float fw, float eh, float fh) {
    return UiTransform2D{a, b, c, d, e, f, ew, fw, eh, fh};
}

TEST(ElementTransform, IdentityAndPercentUnderRotation) {
    const UiTransform2D r = Record(0.8f, 0.6f, -0.6f, 0.8f, 3, -4, 10, 20, -5, 7);
    EXPECT_EQ(ComposeElementTransform(UiTransform2D{}, r), r);
    EXPECT_EQ(ComposeElementTransform(r, UiTransform2D{}), r);
    const UiTransform2D rot = Record(0, 1, -1, 0, 0, 0, 0, 0, 0, 0);
    UiTransform2D half;  // translate(50%): x as px and width part
    half.ew = 50;
    const UiTransform2D folded = ComposeElementTransform(rot, half);
    EXPECT_FLOAT_EQ(folded.ew, 0);
    EXPECT_FLOAT_EQ(folded.fw, 50);
    EXPECT_FLOAT_EQ(folded.eh, 0);
    EXPECT_FLOAT_EQ(folded.fh, 0);
}

TEST(ElementTransform, ComposesLikeApplyingInTurn) {
    const UiTransform2D scale = Record(2, 0, 0, 3, 0, 0, 0, 0, 0, 0);
    UiTransform2D move;
    move.e = 10;
    move.f = -4;
    move.ew = 25;
    move.fh = 10;
    const UiTransform2D ts = ComposeElementTransform(move, scale), st = ComposeElementTransform(scale, move);
    // Only the pixel part (and the percent parts) tell the two orders apart.
    EXPECT_EQ(ts.a, st.a);
    EXPECT_EQ(ts.d, st.d);
    EXPECT_NE(ts.e, st.e);
    EXPECT_NE(ts.f, st.f);
    for (const auto& [M, T] : {std::pair{move, scale}, std::pair{scale, move}, std::pair{Record(0.8f, 0.6f, -0.6f, 0.8f, 3, -4, 10, 20, -5, 7), move}})
        for (const auto& [w, h] : {std::pair{100.0, 50.0}, std::pair{7.0, 300.0}}) {
            const UiTransform2D R = ComposeElementTransform(M, T);
            const auto [tx, ty] = Apply(T, 3, 5, w, h);
            const auto want = Apply(M, tx, ty, w, h);
            const auto got = Apply(R, 3, 5, w, h);
            EXPECT_NEAR(got.first, want.first, 1e-4);
            EXPECT_NEAR(got.second, want.second, 1e-4);
        }
}

UiPaintData Parse(const std::string& bg, const std::string& shadow = "", const std::string& clip = "") {
    UiPaintData p;
    std::string m;
    if (!bg.empty()) {
        EXPECT_TRUE(S::ReadBackgroundLayers(bg, p, m)) << m;
    }
    if (!shadow.empty()) {
        EXPECT_TRUE(S::ReadShadows(shadow, p, m)) << m;
    }
    if (!clip.empty()) {
        EXPECT_TRUE(S::ReadClip(clip, p.clip, m)) << m;
    }
    return p;
}

TEST(PaintRecord, FieldsFromTheKeys) {
    const UiPaintData p = Parse("linear-gradient(red, blue)");
    ASSERT_EQ(p.layers.size(), 1u);
    const UiPaintLayer& l = p.layers[0];
    EXPECT_EQ(l.kind, 0);
    EXPECT_EQ(l.sides, 8);
    EXPECT_EQ(l.angle, 180.0f);
    EXPECT_EQ(l.stop_count, 2u);
    EXPECT_EQ(l.width_auto, 1);
    EXPECT_EQ(l.height_auto, 1);
    EXPECT_EQ(l.origin, 1);
    EXPECT_EQ(l.clip, 0);
    EXPECT_EQ(l.repeat_x, 0);
    EXPECT_EQ(l.repeat_y, 0);
    UiPaintData r = Parse("linear-gradient(red, blue)");
    std::string m;
    ASSERT_TRUE(S::ApplyBgRepeat("repeat-x", r, m));
    EXPECT_EQ(r.layers[0].repeat_x, 0);
    EXPECT_EQ(r.layers[0].repeat_y, 1);
    UiPaintData three = Parse("linear-gradient(red, blue), radial-gradient(red, blue), conic-gradient(red, blue)");
    ASSERT_TRUE(S::ApplyBgSize("cover, 10px", three, m));
    EXPECT_EQ(three.layers[0].size_mode, 1);
    EXPECT_EQ(three.layers[1].size_mode, 0);
    EXPECT_EQ(three.layers[1].width, L(10, 0));
    EXPECT_EQ(three.layers[2].size_mode, 1);
    const UiPaintData conic = Parse("conic-gradient(red 90deg, blue)");
    EXPECT_NEAR(conic.stops[0].position.pct, 25.0f, 1e-5);
    EXPECT_EQ(conic.stops[0].position.px, 0.0f);
    const UiPaintData sh = Parse("", "2px 3px");
    ASSERT_EQ(sh.shadows.size(), 1u);
    EXPECT_EQ(sh.shadows[0].blur, 0.0f);
    EXPECT_EQ(sh.shadows[0].spread, 0.0f);
    EXPECT_EQ(sh.shadows[0].colour, 0xff000000u);
    EXPECT_EQ(sh.shadows[0].inset, 0);
    const UiPaintData c = Parse("", "", "padding-box circle()");
    EXPECT_EQ(c.clip.kind, 2);
    EXPECT_EQ(c.clip.box, 1);
    EXPECT_EQ(c.clip.rx_kind, 1);
    EXPECT_EQ(c.clip.cx, L(0, 50));
    EXPECT_EQ(c.clip.cy, L(0, 50));
}

const char* kBg = "linear-gradient(to top right, red, blue 40%, green), repeating-radial-gradient(circle at 10px 20%, red 0 5px, blue 10px)";
const char* kShadow = "1px 2px 3px 4px red, inset 0 0 4px 2px rgba(0, 0, 0, 0.5)";
const char* kClip = "inset(10px 20px round 5px / 2px)";

TEST(PaintRecord, EqualityAndDigests) {
    const UiPaintData a = Parse(kBg, kShadow, kClip), b = Parse(kBg, kShadow, kClip);
    EXPECT_TRUE(a.Equals(b));
    EXPECT_EQ(a.LayerHash(), b.LayerHash());
    EXPECT_EQ(a.ShadowHash(0), b.ShadowHash(0));
    EXPECT_EQ(a.ShadowHash(1), b.ShadowHash(1));
    EXPECT_EQ(a.ClipHash(), b.ClipHash());
    EXPECT_NE(a.ShadowHash(0), a.ShadowHash(1));

    UiPaintData nan = a;
    nan.layers[1].angle = std::nanf("");
    EXPECT_FALSE(nan.Equals(nan));
    UiPaintData zero = a, negative = a;
    zero.shadows[0].x = 0.0f;
    negative.shadows[0].x = -0.0f;
    EXPECT_TRUE(zero.Equals(negative));

    // Each part of the record reaches its own digest and not the others.
    struct Edit {
        void (*change)(UiPaintData&);
        bool layer, outer, inset, clip;
    };
    const Edit edits[] = {
        {[](UiPaintData& d) { d.stops[1].colour ^= 1; }, true, false, false, false},
        {[](UiPaintData& d) { d.layers[0].repeat_y = 2; }, true, false, false, false},
        {[](UiPaintData& d) { d.shadows[0].blur = 9; }, false, true, false, false},
        {[](UiPaintData& d) { d.shadows[1].colour = 7; }, false, false, true, false},
        {[](UiPaintData& d) { d.clip.inset[2].pct = 3; }, false, false, false, true},
        {[](UiPaintData& d) { d.clip.ref = "x"; }, false, false, false, true},
        {[](UiPaintData& d) { d.text_shadows.push_back({}); }, false, false, false, false},
    };
    for (const Edit& e : edits) {
        UiPaintData d = a;
        e.change(d);
        EXPECT_FALSE(d.Equals(a));
        EXPECT_EQ(d.LayerHash() != a.LayerHash(), e.layer);
        EXPECT_EQ(d.ShadowHash(0) != a.ShadowHash(0), e.outer);
        EXPECT_EQ(d.ShadowHash(1) != a.ShadowHash(1), e.inset);
        EXPECT_EQ(d.ClipHash() != a.ClipHash(), e.clip);
    }
    // The first stop index is not hashed: the same layers at another place in the list hash alike.
    UiPaintData moved = a;
    moved.stops.insert(moved.stops.begin(), UiPaintStop{});
    for (UiPaintLayer& l : moved.layers) ++l.first_stop;
    EXPECT_EQ(moved.LayerHash(), a.LayerHash());
    EXPECT_TRUE(moved.Equals(a));
}

TEST(PaintRecord, ClipPathsCompareByContent) {
    auto with_path = [](double x) {
        UiPaintData d;
        d.clip.kind = 5;
        auto store = std::make_shared<UiVectorData>();
        VectorPathBuilder b(*store);
        b.BeginPath({});
        b.MoveTo(0, 0);
        b.LineTo(x, 0);
        b.LineTo(x, x);
        b.ClosePath();
        std::string m;
        EXPECT_TRUE(b.EndPath(m));
        d.clip.path = store;
        return d;
    };
    EXPECT_TRUE(with_path(10).Equals(with_path(10)));
    EXPECT_EQ(with_path(10).ClipHash(), with_path(10).ClipHash());
    EXPECT_FALSE(with_path(10).Equals(with_path(11)));
    EXPECT_NE(with_path(10).ClipHash(), with_path(11).ClipHash());
    UiPaintData none = with_path(10);
    none.clip.path.reset();
    EXPECT_FALSE(none.Equals(with_path(10)));
    EXPECT_NE(none.ClipHash(), with_path(10).ClipHash());
}

TEST(PaintRecord, ShadowKindsAndFlags) {
    const UiPaintData empty;
    EXPECT_EQ(empty.Flags(UiTransform2D{}), 0);
    EXPECT_FALSE(empty.HasOuterShadow());
    const UiPaintData all = Parse(kBg, kShadow, kClip);
    EXPECT_TRUE(all.HasOuterShadow());
    EXPECT_TRUE(all.HasInsetShadow());
    UiPaintData with_text = all;
    with_text.text_shadows.push_back({});
    EXPECT_EQ(with_text.Flags(UiTransform2D{}), 1 | 2 | 4 | 8 | 16);
    UiTransform2D moved;
    moved.eh = 1;
    EXPECT_EQ(empty.Flags(moved), 32);
    const UiPaintData inset_only = Parse("", "inset 1px 1px");
    EXPECT_EQ(inset_only.Flags(UiTransform2D{}), 4);
    EXPECT_FALSE(inset_only.HasOuterShadow());
}

}  // namespace
