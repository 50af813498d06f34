// The font fallback's code-point merge and the lowest code point of the fallback chains.
#include <gtest/gtest.h>

#include <thread>

#include "Ui/Media/Keys/FontFallback.h"

namespace {

namespace FF = Oskeldar::Quorvane::Ui::FontFallback;
using Oskeldar::Quorvane::Ui::FallbackChain;
using List = std::vector<uint32_t>;

TEST(FontFallback, MergeCodePointLists) {
    struct Case {
        List out, a, b, want;
    } cases[] = {
        {{}, {1, 3, 5}, {2, 3, 6}, {1, 2, 3, 5, 6}},
        {{}, {}, {4, 9}, {4, 9}},
        {{}, {4, 9}, {}, {4, 9}},
        {{}, {}, {}, {}},
        {{100}, {1, 2}, {2, 7}, {100, 1, 2, 7}},  // appends to what is there
        {{}, {0x2190, 0x1F600}, {0x41, 0x2190, 0x10FFFF}, {0x41, 0x2190, 0x1F600, 0x10FFFF}},
        {{}, {1, 1}, {1}, {1, 1}},  // a shared head is taken once per step
    };
    for (const Case& c : cases) {
        List out = c.out;
        FF::MergeCodePointLists(c.a, c.b, out);
        EXPECT_EQ(out, c.want) << ::testing::PrintToString(c.a) << " + " << ::testing::PrintToString(c.b);
    }
}

TEST(FontFallback, LowestCodePoint) {
    EXPECT_EQ(FF::LowestFallbackCodePoint(), 0x2190u);
    EXPECT_EQ(FF::LowestFallbackCodePoint(FF::BuiltInChains()), 0x2190u);
    // the lead byte of its UTF-8 encoding, which callers compare string bytes against
    uint32_t cp = FF::LowestFallbackCodePoint();
    EXPECT_EQ(0xE0u | (cp >> 12), 0xE2u);
    struct Case {
        std::vector<FallbackChain> chains;
        uint32_t want;
    } cases[] = {
        {{}, 0x10FFFFu},
        {{{"A", "u+zz-1"}}, 0x10FFFFu},
        {{{"A", "not a charset"}, {"B", nullptr}}, 0x10FFFFu},
        {{{"A", "u+1F600-1F64F"}, {"B", "u+2600-26FF+u+300-36F"}}, 0x300u},
    };
    for (const Case& c : cases) EXPECT_EQ(FF::LowestFallbackCodePoint(c.chains), c.want);
}

TEST(FontFallback, LowestCodePointFromManyThreads) {
    std::vector<uint32_t> seen(8, 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = FF::LowestFallbackCodePoint(); });
    for (auto& t : threads) t.join();
    for (uint32_t v : seen) EXPECT_EQ(v, 0x2190u);
}

}  // namespace
