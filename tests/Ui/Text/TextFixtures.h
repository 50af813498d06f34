/*
 * Loads a fixture as its non-empty lines and turns hyphen-joined hex into code points, from which
 * the tests build their lookup tables.
 */
#pragma once
// Reads the reference fixtures that tools/gen-text-fixtures.py writes from Python.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace texttest {

inline std::vector<std::string> FixtureLines(const char* name) {
    const std::string path = std::string(QV_TEXT_FIXTURES) + "/" + name;
    std::ifstream in(path);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a missing file yields an
    // empty list, which callers must check for.
    EXPECT_TRUE(in.good()) << "missing fixture " << path << " (tools/gen-text-fixtures.py writes it)";
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// "41-300" -> {0x41, 0x300}
inline std::vector<uint32_t> HexSequence(const std::string& text) {
    // Empty text gives an empty sequence.
    std::vector<uint32_t> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, '-');) out.push_back(uint32_t(std::stoul(part, nullptr, 16)));
    return out;
}

}  // namespace texttest
