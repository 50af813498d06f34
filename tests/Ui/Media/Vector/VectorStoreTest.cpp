#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Ui/Media/Vector/VectorData.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

// One open subpath: MoveTo (0, 0), LineTo (dx / 256, 0), so the delta dx lands in the stream.
std::vector<uint8_t> XDeltaBytes(int dx) {
    UiVectorData d;
    VectorPathBuilder b(d);
    b.BeginPath({});
    b.MoveTo(0, 0);
    b.LineTo(dx / 256.0, 0);
    std::string m;
    EXPECT_TRUE(b.EndPath(m));
    // Skip the first point (00 00) and the trailing y delta (00).
    return std::vector<uint8_t>(d.coords.begin() + 2, d.coords.end() - 1);
}

TEST(VectorStore, FreshStoresAreEmptyAndEqual) {
    UiVectorData a, b;
    for (const std::vector<uint32_t>* t : {&a.subpath_offsets, &a.dash_offsets, &a.verb_offsets, &a.coord_offsets, &a.stop_table})
        EXPECT_EQ(*t, std::vector<uint32_t>{0});
    EXPECT_EQ(a.PathCount(), 0u);
    EXPECT_EQ(a.scale, 256u);
    EXPECT_TRUE(a.Equals(b));
    EXPECT_EQ(a.ContentHash(), b.ContentHash());
}

TEST(VectorStore, TriangleEncodesAsZigzagVarints) {
    UiVectorData d;
    VectorPathBuilder b(d);
    b.BeginPath({});
    b.MoveTo(1, 1);
    b.LineTo(2, 1);
    b.LineTo(2, 2);
    b.ClosePath();
    std::string m;
    ASSERT_TRUE(b.EndPath(m));
    EXPECT_EQ(d.verbs, Bytes({0, 0}));
    EXPECT_EQ(d.coords, Bytes({0x80, 0x04, 0x80, 0x04, 0x80, 0x04, 0x00, 0x00, 0x80, 0x04}));
    EXPECT_EQ(d.closed, Bytes({1}));
    EXPECT_EQ(d.box, (std::vector<int32_t>{256, 256, 512, 512}));
    EXPECT_EQ(d.coord_offsets, (std::vector<uint32_t>{0, 10}));
    std::vector<double> pts;
    VectorSubpathView view;
    ASSERT_TRUE(d.DecodeSubpath(0, pts, view));
    EXPECT_EQ(pts, (std::vector<double>{1, 1, 2, 1, 2, 2}));
    EXPECT_TRUE(view.closed);
    EXPECT_EQ(view.verb_count, 2u);
}

TEST(VectorStore, DeltaEncodings) {
    const struct {
        int delta;
        std::vector<uint8_t> bytes;
    } cases[] = {{-1, Bytes({0x01})}, {1, Bytes({0x02})}, {-64, Bytes({0x7F})}, {64, Bytes({0x80, 0x01})},
                 {8191, Bytes({0xFE, 0x7F})}, {-8193, Bytes({0x81, 0x80, 0x01})}};
    for (const auto& c : cases) EXPECT_EQ(XDeltaBytes(c.delta), c.bytes) << c.delta;
}

TEST(VectorStore, ToFixedClampsAndZeroesNaN) {
    const struct {
        double v;
        int32_t want;
    } cases[] = {{1e12, 1073741823}, {-1e12, -1073741823}, {std::nan(""), 0}, {0.5 / 256, 1}, {-0.5 / 256, -1},
                 {std::numeric_limits<double>::infinity(), 1073741823}, {1.25, 320}};
    for (const auto& c : cases) EXPECT_EQ(VectorToFixed(c.v, 256), c.want) << c.v;
}

TEST(VectorStore, ReopenAfterCloseAndFirstLineTo) {
    UiVectorData d;
    VectorPathBuilder b(d);
    b.BeginPath({});
    b.LineTo(1, 0);  // opens at (0, 0)
    b.MoveTo(3, 3);
    b.LineTo(4, 3);
    b.ClosePath();
    b.LineTo(5, 5);  // reopens at (3, 3)
    b.MoveTo(7, 7);  // a second MoveTo leaves the subpath before it open
    b.LineTo(8, 8);
    std::string m;
    ASSERT_TRUE(b.EndPath(m));
    ASSERT_EQ(d.SubpathCount(), 4u);
    EXPECT_EQ(d.closed, Bytes({0, 1, 0, 0}));
    const std::vector<std::vector<double>> want = {{0, 0, 1, 0}, {3, 3, 4, 3}, {3, 3, 5, 5}, {7, 7, 8, 8}};
    for (uint32_t s = 0; s < 4; ++s) {
        std::vector<double> pts;
        VectorSubpathView view;
        ASSERT_TRUE(d.DecodeSubpath(s, pts, view));
        EXPECT_EQ(pts, want[s]) << s;
    }
    // The reopened subpath writes its first point absolute again.
    const std::vector<uint8_t> third(d.coords.begin() + d.coord_offsets[2], d.coords.begin() + d.coord_offsets[3]);
    EXPECT_EQ(third, Bytes({0x80, 0x0C, 0x80, 0x0C, 0x80, 0x08, 0x80, 0x08}));
    EXPECT_EQ(d.subpath_offsets, (std::vector<uint32_t>{0, 4}));
}

TEST(VectorStore, PathCountLimit) {
    UiVectorData d;
    VectorPathBuilder b(d);
    std::string m;
    for (uint32_t i = 0; i < 65535; ++i) {
        b.BeginPath({});
        ASSERT_TRUE(b.EndPath(m)) << i;
    }
    b.BeginPath({});
    EXPECT_FALSE(b.EndPath(m));
    EXPECT_EQ(m, "a vector holds at most 65535 paths");
}

// A path whose coordinate stream ends at exactly `target` bytes: five-byte deltas (jumps
// to the grid's edge and back) for the bulk, then one three-byte and two-byte points.
bool EndAtCoordBytes(size_t target, std::string& m) {
    UiVectorData d;
    VectorPathBuilder b(d);
    b.BeginPath({});
    b.MoveTo(0, 0);
    bool far = true;
    while (d.coords.size() + 10 + 3 <= target) {
        b.LineTo(far ? 1e12 : 0, far ? 1e12 : 0);
        far = !far;
    }
    if (!far) b.LineTo(0, 0);  // back to the origin (ten bytes) while there is room
    const bool odd = (target - d.coords.size()) % 2 == 1;
    if (odd) b.LineTo(0.25, 0);  // +64 in x: 80 01, then 00
    while (d.coords.size() < target) b.LineTo(odd ? 0.25 : 0, 0);  // 00 00
    EXPECT_EQ(d.coords.size(), target);
    return b.EndPath(m);
}

TEST(VectorStore, CoordinateBudget) {
    std::string m;
    EXPECT_TRUE(EndAtCoordBytes(UiVectorData::kMaxCoordBytes, m)) << m;
    EXPECT_FALSE(EndAtCoordBytes(UiVectorData::kMaxCoordBytes + 1, m));
    EXPECT_EQ(m, "a vector's path data is over its 64 MiB budget");
}

TEST(VectorStore, DecodeRejectsDamagedRanges) {
    UiVectorData d;
    VectorPathBuilder b(d);
    b.BeginPath({});
    b.MoveTo(1, 1);
    b.LineTo(2, 1);
    std::string m;
    ASSERT_TRUE(b.EndPath(m));
    std::vector<double> pts;
    VectorSubpathView view;
    ASSERT_TRUE(d.DecodeSubpath(0, pts, view));
    EXPECT_FALSE(d.DecodeSubpath(1, pts, view));
    {
        UiVectorData extra = d;  // one byte more than the points need
        extra.coords.push_back(0);
        extra.coord_offsets.back() += 1;
        EXPECT_FALSE(extra.DecodeSubpath(0, pts, view));
    }
    {
        UiVectorData high = d;  // the last varint keeps its high bit at the range's end
        high.coords.back() |= 0x80;
        EXPECT_FALSE(high.DecodeSubpath(0, pts, view));
    }
    {
        UiVectorData longer = d;  // a six-byte varint
        longer.coords = {0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0, 0, 0};
        longer.coord_offsets = {0, 9};
        EXPECT_FALSE(longer.DecodeSubpath(0, pts, view));
    }
    {
        UiVectorData past = d;  // ranges past the streams
        past.verb_offsets.back() = 5;
        EXPECT_FALSE(past.DecodeSubpath(0, pts, view));
        past = d;
        past.coord_offsets.back() = 1000;
        EXPECT_FALSE(past.DecodeSubpath(0, pts, view));
        past = d;
        past.verb_offsets = {1, 0};
        EXPECT_FALSE(past.DecodeSubpath(0, pts, view));
    }
}

TEST(VectorStore, ClipNamesAndGradients) {
    UiVectorData d;
    EXPECT_EQ(d.FindOrAddClip("a"), 0);
    EXPECT_EQ(d.FindOrAddClip("b"), 1);
    EXPECT_EQ(d.FindOrAddClip("a"), 0);
    EXPECT_EQ(d.FindClip("A"), -1);
    EXPECT_EQ(d.clip_names.size(), 2u);
    VectorGradient g;
    g.type = 1;
    g.stops = {{0, 0xff0000ffu}, {1, 0xffff0000u}};
    EXPECT_EQ(d.AddGradient(g, "g1"), 0);
    EXPECT_EQ(d.FindGradient("g1"), 0);
    EXPECT_EQ(d.FindGradient("g2"), -1);
    EXPECT_EQ(d.ReadGradient(0), g);
    VectorPathStyle s;
    s.dash = {1, 2, 3};
    s.clip_ref = 2;
    s.opacity = 7;
    VectorPathBuilder b(d);
    b.BeginPath(s);
    std::string m;
    ASSERT_TRUE(b.EndPath(m));
    EXPECT_EQ(d.ReadPathStyle(0), s);
}

TEST(VectorStore, EqualsComparesFloatsAsNumbers) {
    auto make = [](float width) {
        UiVectorData d;
        VectorPathStyle s;
        s.stroke_width = width;
        VectorPathBuilder b(d);
        b.BeginPath(s);
        b.MoveTo(1, 2);
        std::string m;
        EXPECT_TRUE(b.EndPath(m));
        return d;
    };
    const UiVectorData nan = make(std::nanf(""));
    EXPECT_FALSE(nan.Equals(nan));
    EXPECT_TRUE(make(0.0f).Equals(make(-0.0f)));
    EXPECT_FALSE(make(1.0f).Equals(make(2.0f)));
    UiVectorData named = make(1.0f);
    named.clip_names.push_back("x");
    EXPECT_FALSE(named.Equals(make(1.0f)));
}

TEST(VectorStore, ContentHashCoversEveryArrayButBoxesOffsetsAndNames) {
    UiVectorData base;
    {
        VectorGradient g;
        g.stops = {{0, 1}, {1, 2}};
        base.AddGradient(g, "g");
        VectorPathStyle s;
        s.dash = {1, 1};
        VectorPathBuilder b(base);
        b.BeginPath(s);
        b.MoveTo(1, 1);
        b.QuadTo(2, 2, 3, 1);
        b.ClosePath();
        std::string m;
        ASSERT_TRUE(b.EndPath(m));
    }
    const uint64_t h = base.ContentHash();
    using Edit = void (*)(UiVectorData&);
    const Edit kept[] = {
        [](UiVectorData& d) { d.box[0] += 5; },
        [](UiVectorData& d) { d.coord_offsets.back() += 1; },
        [](UiVectorData& d) { d.grad_names[0] = "other"; },
        [](UiVectorData& d) { d.clip_names.push_back("c"); },
    };
    for (Edit e : kept) {
        UiVectorData d = base;
        e(d);
        EXPECT_EQ(d.ContentHash(), h);
    }
    const Edit changed[] = {
        [](UiVectorData& d) { d.scale = 128; },
        [](UiVectorData& d) { d.viewbox[3] = 1; },
        [](UiVectorData& d) { d.kind[0] = 1; },
        [](UiVectorData& d) { d.subpath_offsets.push_back(1); },
        [](UiVectorData& d) { d.fill_kind[0] = 0; },
        [](UiVectorData& d) { d.fill_value[0] = 1; },
        [](UiVectorData& d) { d.rule[0] = 1; },
        [](UiVectorData& d) { d.stroke_kind[0] = 1; },
        [](UiVectorData& d) { d.stroke_value[0] = 1; },
        [](UiVectorData& d) { d.stroke_width[0] = 2; },
        [](UiVectorData& d) { d.cap[0] = 1; },
        [](UiVectorData& d) { d.join[0] = 1; },
        [](UiVectorData& d) { d.miter_limit[0] = 2; },
        [](UiVectorData& d) { d.dash_offsets[1] = 1; },
        [](UiVectorData& d) { d.dash_values[0] = 3; },
        [](UiVectorData& d) { d.dash_offset[0] = 1; },
        [](UiVectorData& d) { d.opacity[0] = 1; },
        [](UiVectorData& d) { d.clip_ref[0] = 1; },
        [](UiVectorData& d) { d.closed[0] = 0; },
        [](UiVectorData& d) { d.verb_offsets.push_back(2); },
        [](UiVectorData& d) { d.verbs[0] = 2; },
        [](UiVectorData& d) { d.coords[0] ^= 2; },
        [](UiVectorData& d) { d.grad_type[0] = 1; },
        [](UiVectorData& d) { d.grad_units[0] = 1; },
        [](UiVectorData& d) { d.grad_spread[0] = 1; },
        [](UiVectorData& d) { d.grad_geometry[5] = 1; },
        [](UiVectorData& d) { d.grad_transform[5] = 1; },
        [](UiVectorData& d) { d.stop_table[1] = 1; },
        [](UiVectorData& d) { d.stop_offset[0] = 0.5f; },
        [](UiVectorData& d) { d.stop_colour[0] = 9; },
        // Moving a byte between two adjacent arrays changes the hash through the counts.
        [](UiVectorData& d) {
            d.rule.push_back(0);
            d.fill_kind.pop_back();
        },
    };
    size_t i = 0;
    for (Edit e : changed) {
        UiVectorData d = base;
        e(d);
        EXPECT_NE(d.ContentHash(), h) << i;
        ++i;
    }
}

}  // namespace
