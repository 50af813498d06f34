// Font flavors from the first bytes of a file, and one read per path.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "../../Net/Cache/TempFolder.h"
#include "Loading/Tool/FontFlavor.h"

namespace Oskeldar::Brevanta::Tool {
namespace {

using Fetch::Testing::TempFolder;

std::string Write(const TempFolder& dir, const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
}

TEST(FontFlavor, FromTheFirstBytes) {
    TempFolder dir;
    ASSERT_FALSE(dir.Path().empty());
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t want;
    } cases[] = {
        {"truetype.ttf", std::string("\x00\x01\x00\x00\x00\x10rest", 10), 0x00010000u},
        {"cff.otf", "OTTO\x00\x10rest", 0x4F54544Fu},
        {"woff2.woff2", std::string("wOF2\x00\x01\x00\x00more", 12), 0x00010000u},
        {"woff.woff", "wOFFOTTOmore", 0x4F54544Fu},
        {"cut-woff.woff", "wOF2\x00\x01", 0},
        {"short.ttf", "abc", 0},
        {"empty.ttf", "", 0},
    };
    FontFlavorCache cache;
    for (const Case& c : cases) EXPECT_EQ(cache.Flavor(Write(dir, c.name, c.bytes)), c.want) << c.name;
    EXPECT_EQ(cache.Flavor(dir / "missing.ttf"), 0u);
}

TEST(FontFlavor, CacheReadsEachPathOnce) {
    TempFolder dir;
    const std::string a = Write(dir, "a.ttf", std::string("\x00\x01\x00\x00", 4));
    const std::string b = Write(dir, "b.woff2", std::string("wOF2OTTO", 8));
    std::map<std::string, int> reads;
    FontFlavorCache cache([&](std::string_view path, uint64_t n) {
        ++reads[std::string(path)];
        EXPECT_EQ(n, 8u);
        return Fetch::ReadFilePrefix(path, n);
    });
    const std::string missing = dir / "gone.ttf";
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(cache.Flavor(a), 0x00010000u);
        EXPECT_EQ(cache.Flavor(b), 0x4F54544Fu);
        EXPECT_EQ(cache.Flavor(missing), 0u);
    }
    EXPECT_EQ(reads, (std::map<std::string, int>{{a, 1}, {b, 1}, {missing, 1}}));
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Tool
