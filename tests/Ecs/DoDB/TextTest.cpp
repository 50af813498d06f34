// Text cells and the text filter kernels against a byte-by-byte model on every CPU level.
#include <random>

#include "DoDbTestUtil.h"

namespace {

using namespace dodbtest;

class DoDbText : public ::testing::Test {
protected:
    void SetUp() override { FreshStore(); }
};

std::string CellString(const dodb_text_cell& c) {
    uint32_t n = 0;
    const uint8_t* p = dodb_text_cell_bytes(&c, &n);
    return std::string(reinterpret_cast<const char*>(p), n);
}

TEST_F(DoDbText, InlineAndLongCells) {
    dodb_text_cell c{};
    std::string s22(22, 'x'), s23(23, 'y');
    uint64_t before = 0;
    dodb_cell_arena_stats(&before, nullptr);
    ASSERT_EQ(dodb_text_cell_set(&c, s22.data(), 22, dodb_cell_arena()), 0);
    uint64_t ptr = 0;
    std::memcpy(&ptr, c.bytes + 24, 8);
    EXPECT_EQ(ptr, 0u);
    EXPECT_EQ(CellString(c), s22);
    uint64_t after = 0;
    dodb_cell_arena_stats(&after, nullptr);
    EXPECT_EQ(after, before);
    ASSERT_EQ(dodb_text_cell_set(&c, s23.data(), 23, dodb_cell_arena()), 0);
    std::memcpy(&ptr, c.bytes + 24, 8);
    EXPECT_NE(ptr, 0u);
    EXPECT_EQ(dodb_text_cell_length(&c), 23u);
    EXPECT_EQ(CellString(c), s23);
    dodb_text_cell_clear(&c);
    for (uint8_t b : c.bytes) EXPECT_EQ(b, 0);
    EXPECT_EQ(dodb_text_cell_set(nullptr, "a", 1, dodb_cell_arena()), -1);
    EXPECT_EQ(dodb_text_cell_set(&c, nullptr, 3, dodb_cell_arena()), -1);
    EXPECT_EQ(dodb_text_cell_set(&c, s23.data(), 23, nullptr), -1);
}

TEST_F(DoDbText, CopyOwnsItsBlock) {
    std::string s40(40, 'q');
    s40[39] = 'z';
    dodb_text_cell a = Text(s40), b{};
    ASSERT_EQ(dodb_text_cell_copy(&b, &a, dodb_cell_arena()), 0);
    EXPECT_NE(std::memcmp(a.bytes + 24, b.bytes + 24, 8), 0);
    dodb_text_cell_release(&a, dodb_cell_arena());
    dodb_text_cell junk = Text(std::string(40, '#'));  // likely reuses the released block
    (void)junk;
    EXPECT_EQ(CellString(b), s40);
}

TEST_F(DoDbText, EqualsAndCaseFold) {
    dodb_text_cell c = Text(std::string("a\0b", 3));
    EXPECT_EQ(dodb_text_cell_equals(&c, "a\0b", 3), 1);
    EXPECT_EQ(dodb_text_cell_equals(&c, "a\0c", 3), 0);
    EXPECT_EQ(dodb_text_cell_equals(&c, "a", 1), 0);
    EXPECT_TRUE(dodb_text_ci_equal("HeLLo", "hello", 5));
    EXPECT_FALSE(dodb_text_ci_equal("\xC3\x89", "\xC3\xA9", 2));  // É vs é: not folded
}

struct KernelCase {
    const char* name;
    int mode;  // 0 eq, 1 ne, 2 prefix, 3 suffix, 4 contains, 5/6/7 ci prefix/suffix/contains
};

bool Model(const std::string& t, const std::string& p, int mode) {
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = char(c | 0x20);
        return s;
    };
    switch (mode) {
    case 0: return t == p;
    case 1: return t != p;
    case 2: return t.size() >= p.size() && t.compare(0, p.size(), p) == 0;
    case 3: return t.size() >= p.size() && t.compare(t.size() - p.size(), p.size(), p) == 0;
    case 4: return t.find(p) != std::string::npos;
    case 5: return Model(lower(t), lower(p), 2);
    case 6: return Model(lower(t), lower(p), 3);
    default: return Model(lower(t), lower(p), 4);
    }
}

uint64_t RunKernel(int mode, const std::vector<dodb_text_cell>& cells, const std::string& p, uint8_t* sel) {
    const void* c = cells.data();
    uint64_t n = cells.size();
    switch (mode) {
    case 0: return dodb_text_eq_kernel(c, n, p.data(), uint32_t(p.size()), sel);
    case 1: return dodb_text_ne_kernel(c, n, p.data(), uint32_t(p.size()), sel);
    case 2: return dodb_text_prefix_kernel(c, n, p.data(), uint32_t(p.size()), sel);
    case 3: return dodb_text_suffix_kernel(c, n, p.data(), uint32_t(p.size()), sel);
    case 4: return dodb_text_contains_kernel(c, n, p.data(), uint32_t(p.size()), sel);
    default: return dodb_text_ci_kernel(c, n, p.data(), uint32_t(p.size()), sel, mode - 5);
    }
}

TEST_F(DoDbText, KernelsMatchModelOnEveryLevel) {
    std::mt19937 rng(99);
    const char alphabet[] = {'a', 'b', 'A', 'B', '\0', 'z'};
    auto randomText = [&](size_t maxLen) {
        std::string s(rng() % (maxLen + 1), 'a');
        for (char& ch : s) ch = alphabet[rng() % 6];
        return s;
    };
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) texts.push_back(randomText(i % 3 == 0 ? 40 : 24));
    texts.push_back("");
    std::vector<dodb_text_cell> cells;
    for (const auto& s : texts) cells.push_back(Text(s));
    std::vector<std::string> patterns{"", "a", "ab", std::string(16, 'a'), std::string(17, 'b'), std::string(22, 'a'),
                                      std::string(23, 'a')};
    for (int i = 0; i < 40; ++i) patterns.push_back(randomText(i % 2 ? 5 : 20));
    for (int i = 0; i < 20; ++i) {  // substrings of actual texts so matches happen
        const std::string& t = texts[rng() % texts.size()];
        if (t.empty()) continue;
        size_t a = rng() % t.size(), n = 1 + rng() % (t.size() - a);
        patterns.push_back(t.substr(a, n));
    }
    for (int level : Levels()) {
        dodb_cpu_force_level(level);
        for (int mode = 0; mode < 8; ++mode) {
            for (const auto& p : patterns) {
                Guarded sel((cells.size() + 7) / 8 + 3);
                uint64_t count = RunKernel(mode, cells, p, sel.data());
                uint64_t want = 0;
                for (size_t r = 0; r < texts.size(); ++r) {
                    bool m = Model(texts[r], p, mode);
                    want += m;
                    ASSERT_EQ(dodb_bit_get(sel.data(), r), m)
                        << LevelName(level) << " mode " << mode << " row " << r << " pattern " << p.size();
                }
                ASSERT_EQ(count, want);
                ASSERT_TRUE(sel.intact());
            }
        }
    }
    dodb_cpu_force_level(-1);
}

TEST_F(DoDbText, PartEdgeCases) {
    std::string p20 = "0123456789abcdefghij";
    std::vector<dodb_text_cell> cells{Text(p20 + "XY"), Text("XY" + p20), Text("X" + p20 + "Y"),
                                      Text(p20 + std::string(280, '-')), Text(std::string(22, 'a'))};
    uint8_t sel[8] = {};
    EXPECT_EQ(dodb_text_prefix_kernel(cells.data(), 5, p20.data(), 20, sel), 2u);
    EXPECT_EQ(sel[0], 0b01001);
    EXPECT_EQ(dodb_text_suffix_kernel(cells.data(), 5, p20.data(), 20, sel), 1u);
    EXPECT_EQ(sel[0], 0b00010);
    EXPECT_EQ(dodb_text_contains_kernel(cells.data(), 5, p20.data(), 20, sel), 4u);
    std::string p23(23, 'a');
    EXPECT_EQ(dodb_text_contains_kernel(cells.data(), 5, p23.data(), 23, sel), 0u);
    std::vector<dodb_text_cell> ci{Text("abcdef"), Text("aBc"), Text("abd")};
    EXPECT_EQ(dodb_text_ci_kernel(ci.data(), 3, "ABC", 3, sel, 0), 2u);
    EXPECT_EQ(sel[0], 0b011);
    // the empty pattern: equality selects empty texts, the others every row
    std::vector<dodb_text_cell> e{Text(""), Text("x"), Text("")};
    EXPECT_EQ(dodb_text_eq_kernel(e.data(), 3, "", 0, sel), 2u);
    EXPECT_EQ(dodb_text_prefix_kernel(e.data(), 3, "", 0, sel), 3u);
    EXPECT_EQ(dodb_text_suffix_kernel(e.data(), 3, "", 0, sel), 3u);
    EXPECT_EQ(dodb_text_contains_kernel(e.data(), 3, "", 0, sel), 3u);
    // null arguments change nothing
    uint8_t keep = 0x5A;
    EXPECT_EQ(dodb_text_eq_kernel(nullptr, 3, "a", 1, &keep), 0u);
    EXPECT_EQ(keep, 0x5A);
    EXPECT_EQ(dodb_text_eq_kernel(e.data(), 3, "a", 1, nullptr), 0u);
}

}  // namespace
