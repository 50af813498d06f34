// The cooked texture image: the mip-chain rule, round trips and every refusal.
#include "graphics/Cooked/QvTex.h"

#include "../../Support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace Oskeldar::Quorvane;

namespace {

using QvTexBytes = std::vector<uint8_t>;

// A texture whose levels hold distinct bytes, with its own storage.
struct Chain {
    std::vector<QvTexBytes> levels;
    QvTex tex;
    Chain(uint16_t w, uint16_t h, uint32_t count, bool srgb = true) {
        tex.width = w;
        tex.height = h;
        tex.sRGB = srgb;
        for (uint32_t m = 0; m < count; ++m) {
            QvTexBytes level(QvTex::MipBytes(w, h, m));
            for (size_t i = 0; i < level.size(); ++i) level[i] = uint8_t(i + 31 * m);
            levels.push_back(std::move(level));
        }
        for (const QvTexBytes& l : levels) tex.mips.push_back({l.data(), uint32_t(l.size())});
    }
};

}  // namespace

TEST(QvTex, MipChainRule) {
    struct Case {
        uint16_t w, h;
        uint32_t count;
        const char* error;  // null: valid
    };
    const Case cases[] = {
        {1, 1, 1, nullptr},
        {1, 1, 2, "mipCount 2 exceeds the full chain length 1 for 1x1"},
        {640, 1, 10, nullptr},
        {640, 1, 11, "mipCount 11 exceeds the full chain length 10 for 640x1"},
        {4, 4, 3, nullptr},
        {4, 4, 4, "mipCount 4 exceeds the full chain length 3 for 4x4"},
        {3, 3, 2, nullptr},
        {65535, 1, 16, nullptr},
        {0, 4, 1, "zero width/height"},
        {4, 0, 1, "zero width/height"},
        {4, 4, 0, "mipCount 0 (a chain needs at least level 0)"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(QvTex::ValidateMipChain(c.w, c.h, c.count, &error), c.error == nullptr) << c.w << "x" << c.h;
        if (c.error) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(QvTex::ValidateMipChain(c.w, c.h, c.count), c.error == nullptr);
    }
    EXPECT_EQ(QvTex::MipBytes(640, 1, 9), 4u);
    EXPECT_EQ(QvTex::MipBytes(3, 3, 0), 36u);
    EXPECT_EQ(QvTex::MipBytes(3, 3, 1), 4u);
}

TEST(QvTex, RoundTripKeepsEveryLevelAndTheColourFlag) {
    for (bool srgb : {true, false}) {
        Chain c(3, 3, 2, srgb);
        const QvTexBytes img = QvTex::Serialize(c.tex);
        ASSERT_EQ(img.size(), 20u + 16 + 40);
        QvTex back;
        std::string error;
        ASSERT_TRUE(QvTex::Read(img.data(), img.size(), back, error)) << error;
        EXPECT_EQ(back.flags, srgb ? 1u : 0u);
        EXPECT_EQ(back.sRGB, srgb);
        EXPECT_EQ(back.width, 3);
        EXPECT_EQ(back.height, 3);
        ASSERT_EQ(back.mips.size(), 2u);
        // The second level sits right after the first (offset 36 of the pixel data).
        EXPECT_EQ(back.mips[0].data, img.data() + 36);
        EXPECT_EQ(back.mips[1].data, img.data() + 36 + 36);
        for (size_t m = 0; m < 2; ++m)
            EXPECT_EQ(QvTexBytes(back.mips[m].data, back.mips[m].data + back.mips[m].byteCount), c.levels[m]);
    }
    Chain wide(640, 1, 10);
    const QvTexBytes img = QvTex::Serialize(wide.tex);
    QvTex back;
    std::string error;
    ASSERT_TRUE(QvTex::Read(img.data(), img.size(), back, error)) << error;
    ASSERT_EQ(back.mips.size(), 10u);
    EXPECT_EQ(back.mips[9].byteCount, 4u);
}

TEST(QvTex, ReaderRefusalsNameTheirFault) {
    Chain c(3, 3, 2);
    const QvTexBytes good = QvTex::Serialize(c.tex);
    auto put32 = [](QvTexBytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    struct Case {
        const char* name;
        std::function<void(QvTexBytes&)> edit;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"short", [](QvTexBytes& b) { b.resize(2); }, "bad magic (not a QVTEX image)"},
        {"magic", [](QvTexBytes& b) { b[0] = 'q'; }, "bad magic (not a QVTEX image)"},
        {"magic only", [](QvTexBytes& b) { b.resize(4); }, "version 0 != expected 1"},
        {"version", [&](QvTexBytes& b) { put32(b, 4, 2); }, "version 2 != expected 1"},
        {"header cut", [](QvTexBytes& b) { b.resize(19); }, "truncated header"},
        {"format 1", [](QvTexBytes& b) { b[16] = 1; }, "unknown pixel format 1"},
        {"zero width", [](QvTexBytes& b) { b[12] = 0; }, "zero width/height"},
        {"too many levels", [](QvTexBytes& b) { b[17] = 3; }, "mipCount 3 exceeds the full chain length 2 for 3x3"},
        {"offset 64", [&](QvTexBytes& b) { put32(b, 28, 64); },
         "mip 1 table entry (offset 64, bytes 4) disagrees with the tightly-packed expected (offset 36, bytes 4)"},
        {"bytes 8", [&](QvTexBytes& b) { put32(b, 24, 8); },
         "mip 0 table entry (offset 0, bytes 8) disagrees with the tightly-packed expected (offset 0, bytes 36)"},
        {"table cut", [](QvTexBytes& b) { b.resize(30); }, "truncated image (header/mip sizes exceed file)"},
        {"one byte short", [](QvTexBytes& b) { b.pop_back(); }, "truncated image (header/mip sizes exceed file)"},
    };
    for (const Case& k : cases) {
        QvTexBytes b = good;
        k.edit(b);
        QvTex out;
        std::string error;
        EXPECT_FALSE(QvTex::Read(b.data(), b.size(), out, error)) << k.name;
        EXPECT_EQ(error, k.error) << k.name;
    }
}

TEST(QvTex, WriterRefusals) {
    const std::string log = QvTest::CaptureLog([] {
        Chain tooMany(1, 1, 2);
        EXPECT_TRUE(QvTex::Serialize(tooMany.tex).empty());
        Chain wrong(3, 3, 2);
        wrong.tex.mips[1].byteCount = 8;
        EXPECT_TRUE(QvTex::Serialize(wrong.tex).empty());
        Chain missing(2, 2, 1);
        missing.tex.mips[0].data = nullptr;
        EXPECT_TRUE(QvTex::Serialize(missing.tex).empty());
        EXPECT_FALSE(QvTex::WriteFile("/nonexistent-folder/t.qvtex", Chain(1, 1, 1).tex));
    });
    EXPECT_EQ(QvTest::LogMessages(log, "ERROR"),
              (std::vector<std::string>{
                  "QvTex::Serialize: mipCount 2 exceeds the full chain length 1 for 1x1",
                  "QvTex::Serialize: mip 1 byteCount 8 disagrees with expected 4 (max(1,w>>m) * max(1,h>>m) * 4)",
                  "QvTex::Serialize: mip 0 byteCount 16 disagrees with expected 16 (max(1,w>>m) * max(1,h>>m) * 4)",
                  "QvTex::WriteFile: cannot open /nonexistent-folder/t.qvtex"}));
}
