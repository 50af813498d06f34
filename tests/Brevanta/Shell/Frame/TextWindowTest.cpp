#include "Shell/Frame/TextWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ui/Documents/UiDoc.h"

namespace {

using namespace Oskeldar::Brevanta::Browser;
namespace QUi = Oskeldar::Quorvane::Ui;

const char* const kHead =
    "canvas document space=screen refw=1280 refh=720 scale=pixel scroll=both blend=display\n"
    "  panel html#0 preset=top-left w=100% h=auto flags=0 layout=flow\n"
    "    panel body#4 w=auto h=auto ml=8 mt=13 mr=8 mb=13 flags=0 layout=flow\n"
    "      panel pre#5 w=auto h=auto flags=0 layout=flow\n";

// A text preview's page as the compiler writes it: `blocks` blocks of `lines` lines each,
// line `i` of block `b` being "b.i" and then `extra` characters.
std::string PreviewPage(std::size_t blocks, std::size_t lines, std::size_t extra, const std::string& tail = "") {
    std::string doc = kHead;
    for (std::size_t b = 0; b < blocks; ++b) {
        doc += "        panel div#" + std::to_string(10 + 2 * b) + " w=auto h=auto flags=0 layout=flow\n";
        doc += "          text text#" + std::to_string(11 + 2 * b) +
               " w=auto h=auto tint=0,0,0,1 family=\"DejaVu Sans Mono\" size=13 wbreak=break-word ws=pre-wrap text=\"";
        for (std::size_t i = 0; i < lines; ++i) {
            if (i) doc += "\\n";
            doc += std::to_string(b) + "." + std::to_string(i) + std::string(extra, 'x');
        }
        doc += "\"\n";
    }
    return doc + tail;
}

TEST(TextWindow, FindsOnlyLongBlockedPreformattedText) {
    struct Case {
        std::string doc;
        bool found;
        std::size_t blocks;
    } cases[] = {
        {PreviewPage(kWindowedTextBlocks, 3, 0), true, kWindowedTextBlocks},
        {PreviewPage(kWindowedTextBlocks - 1, 3, 0), false, 0},
        {PreviewPage(20, 2, 4, "  panel after#99 w=auto h=auto\n"), true, 20},
        // Anything else inside the pre, or a block with a fixed height, is a page of its own.
        {PreviewPage(20, 2, 0, "        panel p#98 w=auto h=auto\n"), false, 0},
        {PreviewPage(20, 2, 0, "        panel div#98 w=auto h=auto\n"), false, 0},
        {PreviewPage(20, 2, 0, "        panel div#98 w=auto h=40\n          text t#97 ws=pre-wrap size=13 text=\"a\"\n"),
         false, 0},
        {PreviewPage(20, 2, 0, "        panel div#98 w=auto h=auto\n          text t#97 size=13 text=\"a\"\n"), false, 0},
        {PreviewPage(20, 2, 0, "        panel div#98 w=auto h=auto\n          text t#97 ws=pre-wrap size=20 text=\"a\"\n"),
         false, 0},
    };
    for (const Case& c : cases) {
        const std::optional<TextPreview> found = FindTextPreview(c.doc);
        ASSERT_EQ(found.has_value(), c.found) << c.doc;
        if (!found) continue;
        EXPECT_EQ(found->pre_name, "pre#5");
        EXPECT_EQ(found->font_size, 13.0f);
        ASSERT_EQ(found->blocks.size(), c.blocks);
        EXPECT_EQ(found->blocks[3].name, "div#16");
    }
}

TEST(TextWindow, CountsTheCharactersOfEachLine) {
    std::string doc = PreviewPage(kWindowedTextBlocks, 1, 0);
    const std::string odd = "text=\"ab\\\"c\\n\\nd\xC3\xA9\xE2\x82\xAC\"";  // ab"c, empty, d + two letters
    doc.replace(doc.find("text=\"0.0\""), 10, odd);
    const std::optional<TextPreview> found = FindTextPreview(doc);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->blocks[0].line_chars, (std::vector<std::uint32_t>{4, 0, 3}));
    EXPECT_EQ(found->blocks[1].line_chars, (std::vector<std::uint32_t>{3}));
}

TEST(TextWindow, EstimatesHeightsFromRowsWrappedAtTheAdvance) {
    TextBlock block;
    block.line_chars = {0, 10, 25, 41};
    struct Case {
        float width;
        float height;
    } cases[] = {
        {0, 4 * 15.0f},     // no width: a row a line
        {400, 4 * 15.0f},   // everything fits
        {100, 8 * 15.0f},   // 1 + 1 + 3 + 3 rows at 8 px a character
        {200, 5 * 15.0f},   // 1 + 1 + 1 + 2
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(EstimatedBlockHeight(block, 15.0f, 8.0f, c.width), c.height) << c.width;
}

TEST(TextWindow, BlocksMeetingAStretchOfTheText) {
    const std::vector<float> heights = {100, 100, 50, 200, 100};  // tops 0 100 200 250 450, end 550
    struct Case {
        float top, bottom;
        BlockRange range;
    } cases[] = {
        {0, 1, {0, 1}},       {0, 100, {0, 1}},     {99, 101, {0, 2}},   {100, 250, {1, 3}},
        {-500, 120, {0, 2}},  {260, 2000, {3, 5}},  {549, 600, {4, 5}},  {550, 900, {5, 5}},
    };
    for (const Case& c : cases) {
        const BlockRange r = BlocksMeeting(heights, c.top, c.bottom);
        EXPECT_EQ(r.first, c.range.first) << c.top << ".." << c.bottom;
        EXPECT_EQ(r.last, c.range.last) << c.top << ".." << c.bottom;
    }
}

TEST(TextWindow, TheBlockAtTheTopOfTheViewStaysPut) {
    const std::vector<float> before = {100, 100, 100, 100};
    struct Case {
        std::vector<float> after;
        float scroll, kept;
    } cases[] = {
        {{100, 100, 100, 100}, 250, 250},  // nothing changed
        {{150, 100, 100, 100}, 250, 300},  // a block above grew: the view follows its block
        {{60, 100, 100, 100}, 250, 210},   // one above shrank
        {{100, 100, 100, 300}, 250, 250},  // one below changed: nothing moves
        {{100, 100, 140, 100}, 250, 250},  // the block under the top grew below the top
        {{100, 100, 30, 100}, 250, 230},   // it shrank past the top: the view holds its end
        {{100, 100, 100, 100}, 0, 0},      //
        {{120, 100, 100, 100}, 0, 0},      // the top of the first block is the top
        {{120, 100, 100, 100}, 450, 470},  // past every block
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(KeptScroll(before, c.after, c.scroll), c.kept) << c.scroll;
}

TEST(TextWindow, EmptiedBlocksKeepTheirPlaceAndHeight) {
    const std::string doc = PreviewPage(12, 2, 0, "  panel after#99 w=auto h=auto\n");
    const std::optional<TextPreview> preview = FindTextPreview(doc);
    ASSERT_TRUE(preview);
    std::vector<float> heights(12);
    for (std::size_t i = 0; i < heights.size(); ++i) heights[i] = 30.5f + static_cast<float>(i);
    struct Case {
        BlockRange carried;
    } cases[] = {{{0, 12}}, {{0, 0}}, {{0, 3}}, {{4, 7}}, {{11, 12}}};
    for (const Case& c : cases) {
        const std::string out = WindowedText(doc, *preview, c.carried, heights);
        const QUi::UiDocParse parse = QUi::UiDoc::Parse(out);
        EXPECT_TRUE(parse.ok) << parse.line << ": " << parse.message << "\n" << out;
        EXPECT_NE(out.find("  panel after#99 w=auto h=auto\n"), std::string::npos);
        for (std::size_t i = 0; i < 12; ++i) {
            const bool carried = i >= c.carried.first && i < c.carried.last;
            const std::string name = "div#" + std::to_string(10 + 2 * i);
            const std::string text = "text=\"" + std::to_string(i) + ".0\\n" + std::to_string(i) + ".1\"";
            EXPECT_EQ(out.find(text) != std::string::npos, carried) << i;
            const std::string empty = name + " w=auto h=" + (std::to_string(30 + i) + ".5") + " flags=0";
            EXPECT_EQ(out.find(empty) != std::string::npos, !carried) << out;
            EXPECT_NE(out.find(name + " "), std::string::npos);
        }
        if (c.carried == BlockRange{0, 12}) {
            EXPECT_EQ(out, doc);
        }
    }
}

}  // namespace
