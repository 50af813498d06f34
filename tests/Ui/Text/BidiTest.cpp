// The bidirectional levels and visual order of every line of Unicode's BidiCharacterTest.txt
// (read where Debian's unicode-data installs it), and a table of named cases.
#include "Ui/Text/Bidi.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Oskeldar::Quorvane::Ui;

namespace {

constexpr const char* kBidiCharacterTest = "/usr/share/unicode/BidiCharacterTest.txt";

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, sep);) out.push_back(part);
    return out;
}

std::vector<std::string> Words(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Levels of the code points and their visual order with the characters X9 removes left out,
// as the test file writes them.
void Resolve(const std::vector<uint32_t>& cps, Bidi::BaseDirection base, uint8_t& paragraph,
             std::vector<std::string>& levels, std::vector<uint32_t>& order) {
    std::vector<uint8_t> l(cps.size());
    paragraph = Bidi::ResolveParagraph(cps.data(), uint32_t(cps.size()), base, l.data());
    levels.clear();
    std::vector<uint8_t> kept;
    std::vector<uint32_t> index;
    for (size_t i = 0; i < cps.size(); ++i) {
        if (Bidi::RemovedByX9(cps[i])) {
            levels.push_back("x");
            continue;
        }
        levels.push_back(std::to_string(l[i]));
        kept.push_back(l[i]);
        index.push_back(uint32_t(i));
    }
    std::vector<uint32_t> visual;
    Bidi::VisualOrder(kept.data(), uint32_t(kept.size()), visual);
    order.clear();
    for (uint32_t v : visual) order.push_back(index[v]);
}

TEST(Bidi, EveryLineOfBidiCharacterTest) {
    std::ifstream in(kBidiCharacterTest);
    ASSERT_TRUE(in.good()) << kBidiCharacterTest << " (Debian's unicode-data)";
    size_t cases = 0, failures = 0;
    std::vector<uint32_t> cps, order;
    std::vector<std::string> levels;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = Split(line, ';');
        ASSERT_EQ(f.size(), 5u) << line;
        cps.clear();
        for (const std::string& w : Words(f[0])) cps.push_back(uint32_t(std::stoul(w, nullptr, 16)));
        const int direction = std::stoi(f[1]);
        const Bidi::BaseDirection base = direction == 0   ? Bidi::BaseDirection::LeftToRight
                                         : direction == 1 ? Bidi::BaseDirection::RightToLeft
                                                          : Bidi::BaseDirection::FirstStrong;
        uint8_t paragraph = 0;
        Resolve(cps, base, paragraph, levels, order);
        std::vector<uint32_t> wantOrder;
        for (const std::string& w : Words(f[4])) wantOrder.push_back(uint32_t(std::stoul(w)));
        ++cases;
        const bool ok = paragraph == std::stoi(f[2]) && levels == Words(f[3]) && order == wantOrder;
        if (!ok && ++failures <= 10) ADD_FAILURE() << "line: " << line;
    }
    EXPECT_EQ(failures, 0u) << "of " << cases << " cases";
    EXPECT_GT(cases, 90000u) << "the whole file was read";
}

TEST(Bidi, NamedCases) {
    struct Case {
        const char* name;
        std::vector<uint32_t> text;
        Bidi::BaseDirection base;
        std::vector<uint8_t> levels;
    };
    const Case cases[] = {
        {"latin", {'a', 'b', ' ', 'c'}, Bidi::BaseDirection::LeftToRight, {0, 0, 0, 0}},
        {"hebrew in latin", {'a', ' ', 0x05D0, 0x05D1, ' ', 'b'}, Bidi::BaseDirection::LeftToRight, {0, 0, 1, 1, 0, 0}},
        {"numbers in hebrew", {0x05D0, ' ', '1', '2', ' ', 0x05D1}, Bidi::BaseDirection::RightToLeft, {1, 1, 2, 2, 1, 1}},
        {"first strong", {'1', ' ', 0x05D0, 'a'}, Bidi::BaseDirection::FirstStrong, {2, 1, 1, 2}},
        {"isolate", {'a', 0x2067, 'b', 0x2069, 'c'}, Bidi::BaseDirection::LeftToRight, {0, 0, 2, 0, 0}},
        {"arabic digits", {0x0627, 0x0661, 0x0662}, Bidi::BaseDirection::LeftToRight, {1, 2, 2}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> levels(c.text.size());
        Bidi::ResolveParagraph(c.text.data(), uint32_t(c.text.size()), c.base, levels.data());
        EXPECT_EQ(levels, c.levels) << c.name;
    }
    // Each paragraph of a text takes its own first strong direction.
    const std::vector<uint32_t> two = {0x05D0, ' ', 'a', 0x2029, 'b', ' ', 0x05D1};
    std::vector<uint8_t> levels;
    Bidi::ResolveText(two.data(), uint32_t(two.size()), Bidi::BaseDirection::FirstStrong, levels);
    EXPECT_EQ(levels, (std::vector<uint8_t>{1, 1, 2, 1, 0, 0, 1}));
    // Rule L2 on levels of one line.
    std::vector<uint32_t> order;
    const uint8_t line[] = {0, 1, 1, 2, 2, 1, 0};
    Bidi::VisualOrder(line, 7, order);
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 5, 3, 4, 2, 1, 6}));
    EXPECT_EQ(Bidi::Mirrored('('), uint32_t(')'));
    EXPECT_EQ(Bidi::Mirrored(0x00AB), uint32_t(0x00BB));
    EXPECT_EQ(Bidi::Mirrored('a'), uint32_t('a'));
    EXPECT_FALSE(Bidi::MayNeedLevels(std::vector<uint32_t>{'a', 0x0301, 0x03B1}.data(), 3));
    EXPECT_TRUE(Bidi::MayNeedLevels(std::vector<uint32_t>{'a', 0x05D0}.data(), 2));
    EXPECT_TRUE(Bidi::MayNeedLevels(std::vector<uint32_t>{'a', 0x202B, 'b'}.data(), 3));
}

}  // namespace
