#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "Ui/Layout/InlineFragments.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

class InlineFragments : public ::testing::Test {
protected:
    void SetUp() override { UiInlineFragments::Clear(); }
    void TearDown() override { UiInlineFragments::Clear(); }
};

std::vector<uint16_t> Codes(uint64_t entity, size_t fragment = 0) {
    const UiInlineFragmentRecord* r = UiInlineFragments::Find(entity);
    if (!r || fragment >= r->codes.size()) return {};
    const UiInlineFragmentCode& c = r->codes[fragment];
    return {c.x, c.y, c.width, c.height, c.flags};
}

TEST_F(InlineFragments, CodesOfFragmentsAgainstTheReferenceSizes) {
    const struct {
        const char* what;
        float rect[4];
        float width, height;
        std::vector<uint16_t> expected;  // x, y, width, height, flags
    } cases[] = {
        {"at the origin, reference size", {0, 0, 200, 100}, 200, 100, {21845, 21845, 43690, 43690, 0}},
        {"three widths right", {600, 0, 200, 100}, 200, 100, {65535, 21845, 43690, 43690, 0x1}},
        {"two widths left", {-400, 0, 0, 0}, 200, 100, {0, 21845, 21845, 21845, 0x1}},
        {"one height up, double height", {0, -100, 200, 200}, 200, 100, {21845, 0, 43690, 65535, 0}},
        {"width 0", {50, 0, 30, 100}, 0, 100, {21845, 21845, 21845, 43690, 0}},
        {"height taller than twice", {0, 0, 10, 350}, 200, 100, {21845, 21845, 22937, 65535, 0x8}},
        {"not a number", {NAN, 0, 200, 100}, 200, 100, {21845, 21845, 43690, 43690, 0x1}},
    };
    uint64_t entity = 10;
    for (const auto& c : cases) {
        EXPECT_TRUE(UiInlineFragments::Set(entity, c.rect, 1, c.width, c.height)) << c.what;
        EXPECT_EQ(Codes(entity), c.expected) << c.what;
        ++entity;
    }
    // A reader recovers the value: q = code × 3 / 65535 − 1.
    const float rect[4] = {37.0f, 12.5f, 80.0f, 20.0f};
    ASSERT_TRUE(UiInlineFragments::Set(99, rect, 1, 400, 300));
    const std::vector<uint16_t> c = Codes(99);
    EXPECT_NEAR((c[0] * 3.0 / 65535.0 - 1.0) * 400, 37.0, 400.0 / 21845);
    EXPECT_NEAR((c[1] * 3.0 / 65535.0 - 1.0) * 300, 12.5, 300.0 / 21845);
}

TEST_F(InlineFragments, ChangesOriginsAndRemovals) {
    const float rects[8] = {10, 20, 100, 25, 0, 45, 60, 25};
    EXPECT_FALSE(UiInlineFragments::Set(5, nullptr, 0, 200, 100));  // nothing to remove
    EXPECT_TRUE(UiInlineFragments::Set(5, rects, 2, 200, 100));
    EXPECT_EQ(UiInlineFragments::Count(), 1u);
    UiInlineFragments::Flat();
    EXPECT_FALSE(UiInlineFragments::FlatStale());
    EXPECT_FALSE(UiInlineFragments::Set(5, rects, 2, 200, 100));  // the same again
    EXPECT_FALSE(UiInlineFragments::FlatStale());

    // The stored origin: nothing re-encoded, even for another size.
    const std::vector<uint16_t> before = Codes(5, 1);
    EXPECT_FALSE(UiInlineFragments::SetOrigin(5, 0, 0, 400, 100));
    EXPECT_EQ(Codes(5, 1), before);
    EXPECT_TRUE(UiInlineFragments::SetOrigin(5, 10, 20, 200, 100));
    EXPECT_EQ(Codes(5, 0), (std::vector<uint16_t>{21845, 21845, 32768, 27306, 0}));
    EXPECT_TRUE(UiInlineFragments::FlatStale());
    EXPECT_FALSE(UiInlineFragments::SetOrigin(6, 1, 1, 200, 100));  // no record

    EXPECT_TRUE(UiInlineFragments::Set(5, rects, 0, 200, 100));
    EXPECT_EQ(UiInlineFragments::Find(5), nullptr);
    EXPECT_FALSE(UiInlineFragments::Remove(5));
}

// Random operations against a map of entity to {rectangles, origin}, whose codes are
// made with the single-value rule.
TEST_F(InlineFragments, RandomOperationsAgreeWithAMapModel) {
    struct Model {
        std::vector<float> rects;
        float ox = 0, oy = 0;
    };
    std::map<uint64_t, Model> model;
    std::mt19937 rng(20261217);
    const float width = 320, height = 240;
    const auto coordinate = [&] { return float(int(rng() % 2000) - 600) * 0.5f; };
    for (int step = 0; step < 3000; ++step) {
        const uint64_t e = 1 + rng() % 40;
        switch (rng() % 5) {
            case 0:
            case 1: {
                const uint32_t n = rng() % 4;
                std::vector<float> rects;
                for (uint32_t i = 0; i < n * 4; ++i) rects.push_back(coordinate());
                const bool had = model.count(e) != 0;
                const bool changed = UiInlineFragments::Set(e, rects.data(), n, width, height);
                if (n == 0) {
                    EXPECT_EQ(changed, had);
                    model.erase(e);
                } else {
                    model[e].rects = rects;
                }
                break;
            }
            case 2:
                EXPECT_EQ(UiInlineFragments::Remove(e), model.erase(e) == 1);
                break;
            case 3: {
                std::vector<uint64_t> many;
                for (uint64_t k = e; k < e + 10; k += 1 + rng() % 3) many.push_back(k);
                uint32_t expected = 0;
                for (uint64_t k : many) expected += uint32_t(model.erase(k));
                EXPECT_EQ(UiInlineFragments::RemoveMany(many), expected);
                break;
            }
            default: {
                const float ox = float(rng() % 3) * 10, oy = float(rng() % 3) * 10;
                auto it = model.find(e);
                const bool expected = it != model.end() && !(it->second.ox == ox && it->second.oy == oy);
                const bool result = UiInlineFragments::SetOrigin(e, ox, oy, width, height);
                if (!expected) {
                    EXPECT_FALSE(result);
                }
                if (it != model.end()) {
                    it->second.ox = ox;
                    it->second.oy = oy;
                }
                break;
            }
        }
        if (step % 100 != 0) continue;
        const UiInlineFragmentFlat flat = UiInlineFragments::Flat();
        ASSERT_EQ(flat.count, model.size());
        ASSERT_EQ(UiInlineFragments::Count(), model.size());
        uint32_t i = 0, first = 0;
        for (const auto& [entity, m] : model) {
            const UiInlineFragmentSpan& span = flat.entries[i++];
            ASSERT_EQ(span.entity, entity);
            ASSERT_EQ(span.firstCode, first);
            ASSERT_EQ(span.codeCount, m.rects.size() / 4);
            for (uint32_t f = 0; f < span.codeCount; ++f) {
                const UiInlineFragmentCode& code = flat.codes[first + f];
                bool clamped = false;
                EXPECT_EQ(code.x, UiInlineFragments::Code(m.rects[f * 4] - m.ox, width, clamped));
                EXPECT_EQ(code.y, UiInlineFragments::Code(m.rects[f * 4 + 1] - m.oy, height, clamped));
                EXPECT_EQ(code.width, UiInlineFragments::Code(m.rects[f * 4 + 2], width, clamped));
                EXPECT_EQ(code.height, UiInlineFragments::Code(m.rects[f * 4 + 3], height, clamped));
            }
            first += span.codeCount;
        }
    }
}

}  // namespace
