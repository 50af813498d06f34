/*
 * These tests drive the asset catalogue's text reader through a working folder that each test
 * fills afresh. Most of them write asset-catalogue.txt, load it through the process-wide
 * AssetCatalogue instance with LoadAtBoot, then compare the instance's state and the exact log
 * lines with what the text should give. The refusal cases also go through Parse, which reports the
 * same errors without touching the file system. Because the instance and the log outlive a test,
 * both are reset before their contents are compared.
 */
#include "Assets/AssetCatalogueFile.h"
#include "Support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

class AssetCatalogueFileTest : public QvTest::TempDirTest {
protected:
    // The catalogue is one shared instance, so entries loaded by an earlier test would still be
    // there without this reset. The temporary folder is entered first.
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        AssetCatalogue::Instance().Reset();
    }
    // Tests compare whole lists of log lines, so the lines of the previous load have to go first,
    // both from the log's own state and from the file.
    void FreshLog() {
        Detail::ResetLogForTesting();
        fs::remove("quorvane.log");
    }
    // Gives the messages of one level with their prefix cut off. For "INFO" the prefix "[INFO] "
    // is seven characters, the level's four plus two brackets and a space, hence size() + 3.
    // Searching with rfind from position 0 matches only at the start of a message.
    std::vector<std::string> Lines(const std::string& level) {
        std::vector<std::string> out;
        for (const std::string& m : QvTest::LogMessages())
            if (m.rfind("[" + level + "] ", 0) == 0) out.push_back(m.substr(level.size() + 3));
        return out;
    }
};

const std::string kHash = "0123456789abcdef";
// A refusal line is this head, then the first error, then the tail below; the remaining errors
// appear only in the lines that follow it.
const std::string kRefuseHead = "[AssetCatalogue] refusing the catalogue at 'asset-catalogue.txt': ";
const std::string kRefuseTail = " -- resolving every asset through its built-in path instead.";

TEST_F(AssetCatalogueFileTest, PathsAndTheHeaderAsComments) {
    EXPECT_EQ(AssetCatalogue::PathFor("."), "asset-catalogue.txt");
    EXPECT_EQ(AssetCatalogue::PathFor(""), "asset-catalogue.txt");
    // The path is normalised, so "a/.." cancels out and neither "." nor the empty folder leaves a
    // prefix.
    EXPECT_EQ(AssetCatalogue::PathFor("a/../b/"), "b/asset-catalogue.txt");
    AssetCatalogue c;
    std::vector<std::string> errors;
    ASSERT_TRUE(AssetCatalogue::Parse(std::string(AssetCatalogue::kCanonicalHeader) + "asset ab " + kHash + "\nurl ab x\n", c, errors));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(c.Entries().size(), 1u);
}

TEST_F(AssetCatalogueFileTest, LoadsAndItsLogLine) {
    struct Case {
        std::string text;
        size_t entries;
    };
    // A file of comments alone is a valid catalogue with no entries. Carriage returns before the
    // newline are dropped, a '#' inside a url is part of it, and the last line needs no newline.
    // The ids 1a2b and 01A2b have the same hex value but make two entries, because ids are keyed
    // by their text.
    const Case cases[] = {
        {"# only comments\n\n   \t# indented\n", 0},
        {"asset 1A2b " + kHash + "\nurl 1A2b u1\n", 1},
        {"asset 1A2b " + kHash + "\r\nurl 1A2b u1\r\nurl 1A2b https://x/#frag\r\n", 1},
        {"asset 1a2b " + kHash + "\nasset 01A2b " + kHash + "\nurl 1a2b a\nurl 01A2b b", 2},
        {"asset ab " + kHash + "\nurl ab \xC3\xA9t\xC3\xA9", 1},
    };
    // The instance is not reset between cases, so the exact counts also show that each load
    // replaces the entries of the one before.
    for (const Case& c : cases) {
        QvTest::WriteWhole("asset-catalogue.txt", c.text);
        FreshLog();
        AssetCatalogue& cat = AssetCatalogue::Instance();
        EXPECT_TRUE(cat.LoadAtBoot(".")) << c.text;
        EXPECT_TRUE(cat.Loaded());
        EXPECT_EQ(cat.EntryCount(), c.entries);
        EXPECT_EQ(cat.Entries().size(), c.entries);
        EXPECT_EQ(cat.Path(), "asset-catalogue.txt");
        EXPECT_EQ(Lines("INFO"), (std::vector<std::string>{"[AssetCatalogue] loaded " + std::to_string(c.entries) +
                                                            " entrie(s) from 'asset-catalogue.txt'"}))
            << c.text;
    }
    // This reads what the last case of the loop left loaded, so that case has to stay last or
    // these expectations must change with it.
    const auto& entry = AssetCatalogue::Instance().Entries().at("ab");
    EXPECT_EQ(entry.contentHash, kHash);
    EXPECT_EQ(entry.urls, (std::vector<std::string>{"\xC3\xA9t\xC3\xA9"}));
    // Urls keep the order of the file: u1 stays ahead of u0, where sorting would swap them.
    QvTest::WriteWhole("asset-catalogue.txt", "asset 1A2b " + kHash + "\nurl 1A2b u1\nurl 1A2b u0\n");
    ASSERT_TRUE(AssetCatalogue::Instance().LoadAtBoot("."));
    EXPECT_EQ(AssetCatalogue::Instance().Entries().at("1A2b").urls, (std::vector<std::string>{"u1", "u0"}));
}

TEST_F(AssetCatalogueFileTest, RefusalsListEveryError) {
    const std::string expected = "expected `asset <asset-id> <content-hash>` or `url <asset-id> <url>`, got '";
    struct Case {
        std::string text;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"# c\n\nasset xyz " + kHash + "\nurl xyz a\n",
         {"3: asset id 'xyz' is not uuid hex", "4: url names asset xyz, which no preceding `asset` line declares"}},
        {"asset ab 0123456789ABCDEF\n", {"1: content hash '0123456789ABCDEF' is not 16 lowercase hex characters"}},
        {"asset ab 0123456789abcde\n", {"1: content hash '0123456789abcde' is not 16 lowercase hex characters"}},
        {"asset ab 0123456789abcdef0\n", {"1: content hash '0123456789abcdef0' is not 16 lowercase hex characters"}},
        {"asset 0123456789abcdef0 " + kHash + "\n", {"1: asset id '0123456789abcdef0' is not uuid hex"}},
        {"asset 12g " + kHash + "\n", {"1: asset id '12g' is not uuid hex"}},
        {"url ab x\nasset ab " + kHash + "\nurl ab y\n", {"1: url names asset ab, which no preceding `asset` line declares"}},
        {"asset ab " + kHash + " # note\nurl ab x\n",
         {"1: " + expected + "asset ab " + kHash + " # note'", "2: url names asset ab, which no preceding `asset` line declares"}},
        {"Asset ab " + kHash + "\n", {"1: " + expected + "Asset ab " + kHash + "'"}},
        {"asset ab " + kHash + "\nurl ab x\nurl ab x\n", {"3: url 'x' is already listed for asset ab"}},
        {"asset ab " + kHash + "\nurl ab x\nasset ab " + kHash + "\n", {"3: asset ab is already in the catalogue"}},
        {"asset cd " + kHash + "\nasset ab " + kHash + "\nurl ab x\nbad\n",
         {"4: " + expected + "bad'", "asset cd has no url"}},
        {"asset ab " + kHash + "\nurl ab a\x01" "b\n", {"2: unusable url 'a\x01" "b'", "asset ab has no url"}},
        {"asset ab " + kHash + "\nurl ab x\x0b\n", {"2: unusable url 'x\x0b'", "asset ab has no url"}},  // a vertical tab is no white space
    };
    for (const Case& c : cases) {
        QvTest::WriteWhole("asset-catalogue.txt", c.text);
        FreshLog();
        AssetCatalogue& cat = AssetCatalogue::Instance();
        EXPECT_FALSE(cat.LoadAtBoot(".")) << c.text;
        EXPECT_FALSE(cat.Loaded());
        EXPECT_EQ(cat.EntryCount(), 0u);
        EXPECT_TRUE(cat.Entries().empty());
        // The first error is logged twice, once inside the refusal line and once at the head of
        // the full list.
        std::vector<std::string> want{kRefuseHead + "asset-catalogue.txt:" + c.errors[0] + kRefuseTail};
        for (const std::string& e : c.errors) want.push_back("[AssetCatalogue]   asset-catalogue.txt:" + e);
        EXPECT_EQ(Lines("ERROR"), want) << c.text;
        EXPECT_EQ(cat.Refusal(), "asset-catalogue.txt:" + c.errors[0]);
        // Parse knows no file name, so its errors lack the "asset-catalogue.txt:" prefix that the
        // load puts before each one.
        AssetCatalogue direct;
        std::vector<std::string> errors;
        EXPECT_FALSE(AssetCatalogue::Parse(c.text, direct, errors));
        EXPECT_EQ(errors, c.errors) << c.text;
    }
}

// A missing file is an ordinary state: the load returns false and logs nothing, but still drops
// the entries loaded before. A path that exists and cannot be read is reported as a refusal.
TEST_F(AssetCatalogueFileTest, MissingAndUnreadableFiles) {
    QvTest::WriteWhole("asset-catalogue.txt", "asset ab " + kHash + "\nurl ab x\n");
    ASSERT_TRUE(AssetCatalogue::Instance().LoadAtBoot("."));
    fs::remove("asset-catalogue.txt");
    FreshLog();
    EXPECT_FALSE(AssetCatalogue::Instance().LoadAtBoot("."));
    EXPECT_TRUE(AssetCatalogue::Instance().Entries().empty());
    EXPECT_TRUE(QvTest::LogMessages().empty());
    // A folder of that name exists but cannot be read as a file.
    fs::create_directory("asset-catalogue.txt");
    // The log is not reset here; the exact comparison below holds because the missing file added
    // no line.
    EXPECT_FALSE(AssetCatalogue::Instance().LoadAtBoot("."));
    EXPECT_EQ(Lines("ERROR"),
              (std::vector<std::string>{kRefuseHead + "cannot read catalogue at asset-catalogue.txt" + kRefuseTail,
                                        "[AssetCatalogue]   cannot read catalogue at asset-catalogue.txt"}));
    EXPECT_EQ(AssetCatalogue::Instance().Refusal(), "cannot read catalogue at asset-catalogue.txt");
}

}  // namespace
