/*
 * Checks that a shader asset splits a document into prefix, graph and suffix on loading, joins
 * them again on generation, and keeps its earlier graph, name and class when a load fails. The
 * in-memory tests pass one shared good document, or damaged forms of it, through LoadFromText and
 * then Generate. The file test goes through LoadFromFile, which also records the path, the source
 * text, the parse result and the file time.
 */
#include <gtest/gtest.h>

#include "ShaderGraph/ShaderGraphAsset.h"
#include "ShaderGraph/ShaderGraphHlsl.h"
#include "ShaderGraphFixture.h"
#include "Support/EngineTestSupport.h"

#include <filesystem>
#include <limits>

using namespace Oskeldar::Quorvane;
using namespace ShaderGraphFixture;

namespace {

// The ids run 8, 2, 9 rather than upwards, and the master line has no annotation, so the reader
// has to number it itself: 10, one above the highest id mentioned.
const std::string kGood = Document(
    "//! node 8 Property0 pos=(10,20)\nfloat4 n8_v = qv_prop0;\n"
    "//! node 2 ConstFloat4\nfloat4 n2_v = float4(0.25, 0.5, 0.75, 1);\n"
    "//! node 9 Multiply\nfloat4 n9_out = n2_v * n8_v;\nfloat4 qv_albedo = n9_out;\n");

TEST(ShaderGraphAsset, GenerateIsPrefixRegionSuffix) {
    ShaderGraphAsset asset;
    // Never loaded: the empty region alone.
    EXPECT_EQ(asset.Generate(), "//! region graph\n//! endregion\n");
    ASSERT_TRUE(asset.LoadFromText(kGood).ok);
    // The fixture's prefix ends with the region marker and its suffix starts with the end marker.
    // Both are cut off here because the generated region brings its own pair, as the empty asset
    // above shows.
    const std::string prefix(kPrefix.substr(0, kPrefix.size() - std::string_view("//! region graph\n").size()));
    const std::string suffix(kSuffix.substr(std::string_view("//! endregion\n").size()));
    EXPECT_EQ(asset.prefix, prefix);
    EXPECT_EQ(asset.suffix, suffix);
    EXPECT_EQ(asset.name, "Test");
    EXPECT_EQ(asset.className, "Lit");
    EXPECT_EQ(asset.Generate(), prefix + ShaderGraphHlsl::Generate(asset.graph) + suffix);
    std::string log;
    EXPECT_TRUE(GlslangAccepts(asset.Generate(), &log)) << log;
    // The generated text loads to the same graph.
    ShaderGraphAsset again;
    ASSERT_TRUE(again.LoadFromText(asset.Generate()).ok);
    ASSERT_EQ(again.graph.NodeCount(), asset.graph.NodeCount());
    for (uint32_t i = 0; i < asset.graph.NodeCount(); ++i) {
        // Nodes are matched by id, not by index, because generation may write them in an order
        // other than 8, 2, 9.
        const uint32_t j = again.graph.IndexOf(asset.graph.nodeIds[i]);
        ASSERT_NE(j, kNoIndex);
        EXPECT_EQ(again.graph.nodeTypes[j], asset.graph.nodeTypes[i]);
        EXPECT_EQ(again.graph.nodeX[j], asset.graph.nodeX[i]);
        EXPECT_EQ(again.graph.nodeY[j], asset.graph.nodeY[i]);
    }
    EXPECT_EQ(again.Generate(), asset.Generate());
}

TEST(ShaderGraphAsset, FailedLoadKeepsTheLastGoodParts) {
    ShaderGraphAsset asset;
    ASSERT_TRUE(asset.LoadFromText(kGood).ok);
    const ShaderGraph good = asset.graph;
    const std::string text = asset.Generate();
    // The last two texts carry name=Other class=Blend, so a header taken over before the failure
    // is known would show up in the name and class checks.
    const struct { const char* what; std::string text; } bad[] = {
        {"no magic", "float4 x;\n"},
        {"no region", "//!qvshader v1\n//! shader name=Other class=Blend\n"},
        {"no master", "//!qvshader v1\n//! shader name=Other class=Blend\n//! region graph\n//! endregion\n"},
    };
    // One asset goes through all three failures, so damage done by one case would also show in the
    // next.
    for (const auto& b : bad) {
        const ParseReport report = asset.LoadFromText(b.text);
        EXPECT_FALSE(report.ok) << b.what;
        EXPECT_FALSE(report.errors.empty()) << b.what;
        EXPECT_TRUE(asset.graph == good) << b.what;
        EXPECT_EQ(asset.name, "Test") << b.what;
        EXPECT_EQ(asset.className, "Lit") << b.what;
        EXPECT_EQ(asset.Generate(), text) << b.what;
    }
    // The reader refuses a header without name=: a fresh asset keeps its empty name and
    // writes only the empty region.
    std::string unnamed = kGood;
    // The ten characters include the space after Test, which leaves a header holding class=Lit
    // alone.
    unnamed.replace(unnamed.find("name=Test "), 10, "");
    ShaderGraphAsset fresh;
    EXPECT_FALSE(fresh.LoadFromText(unnamed).ok);
    EXPECT_EQ(fresh.name, "");
    EXPECT_EQ(fresh.Generate(), "//! region graph\n//! endregion\n");
    // Only the scratch graph holds what the failed parse left.
    EXPECT_EQ(fresh.graph.NodeCount(), 0u);
}

class ShaderGraphFile : public QvTest::ScratchDirTest {};

// From a file: the path, the text and the parse result kept, and the file's time; a file
// that cannot be read loads as empty text with its time marked unreadable.
TEST_F(ShaderGraphFile, LoadsTheTextAndKeepsTheFileTime) {
    struct Case {
        const char* what;
        const std::string* text;  // null: no file
        bool ok;
    };
    const std::string bad = "float4 x;\n";
    const Case cases[] = {{"good", &kGood, true}, {"no magic", &bad, false}, {"missing", nullptr, false}};
    for (const Case& c : cases) {
        // Without this the missing case would find the file written by the case before it.
        // Removing a file that does not exist is no error.
        std::filesystem::remove("g.qvshader");
        if (c.text) QvTest::WriteWhole("g.qvshader", *c.text);
        ShaderGraphAsset asset;
        const ParseReport report = asset.LoadFromFile("g.qvshader");
        EXPECT_EQ(report.ok, c.ok) << c.what;
        EXPECT_EQ(asset.parsed, c.ok) << c.what;
        EXPECT_EQ(asset.errors.size(), report.errors.size()) << c.what;
        EXPECT_EQ(asset.errors.empty(), c.ok) << c.what;
        EXPECT_EQ(asset.path, L"g.qvshader");
        // Unlike the graph, the source text follows the file even when parsing fails: the case
        // without magic keeps its one line here.
        EXPECT_EQ(asset.sourceText, c.text ? *c.text : std::string()) << c.what;
        EXPECT_EQ(asset.fileTimeUnreadable, c.text == nullptr) << c.what;
        if (c.text) {
            EXPECT_EQ(asset.fileTime, std::filesystem::last_write_time("g.qvshader")) << c.what;
        } else {
            EXPECT_EQ(asset.fileTime.time_since_epoch().count(),
                      std::numeric_limits<std::filesystem::file_time_type::rep>::min());
        }
        if (c.ok) {
            EXPECT_EQ(asset.name, "Test");
        }
    }
}

}  // namespace
