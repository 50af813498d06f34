// Where a float that follows text of its line is written: ahead of the line's text, which
// stays one run, when it is a child of the block holding the line; in the line as an
// atomic inline when it sits inside an inline box.
#include "CompiledLines.h"

using namespace TranslateTesting;

namespace {

// The index of the first line holding `what`, or the line count.
std::size_t FloatLineAt(const std::vector<std::string>& lines, const std::string& what) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(what) != std::string::npos) return i;
    ADD_FAILURE() << "no line with " << what;
    return lines.size();
}

}  // namespace

TEST(FloatLines, AFloatAfterLineTextGoesAheadOfTheLine) {
    struct Case {
        const char* body;
        const char* side;
    };
    const Case cases[] = {
        {"<div>Home <a href=\"#\">Index</a> <span id=f style=\"float: right\">Q</span> after</div>", "float=right"},
        {"<div>Home <b>Index</b><span id=f style=\"float: left; width: 50px\">Q</span> after</div>", "float=left"},
        {"<div dir=rtl>Home <b>Index</b> <span id=f style=\"float: inline-start\">Q</span> after</div>", "float=right"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> lines = Lines(std::string("<!DOCTYPE html><body>") + c.body);
        const std::size_t f = FloatLineAt(lines, "panel span#"), home = FloatLineAt(lines, "text=\"Home \""),
                          after = FloatLineAt(lines, "after");
        ASSERT_LT(after, lines.size()) << c.body;
        EXPECT_TRUE(LineHas(lines[f], c.side)) << lines[f];
        EXPECT_FALSE(LineHas(lines[f], "inline=atomic")) << lines[f];
        EXPECT_LT(f, home) << c.body;
        EXPECT_LT(home, after) << c.body;
        // The text before and after the float is one run: no second text line opens between.
        for (std::size_t i = home + 1; i < after; ++i) EXPECT_FALSE(lines[i].starts_with("text ")) << lines[i];
    }
}

TEST(FloatLines, AFloatInsideAnInlineBoxAfterTextStaysInTheLine) {
    const std::vector<std::string> lines =
        Lines("<!DOCTYPE html><p>text <em><span style=\"float: left\">f</span></em></p>");
    const std::string span = Find(lines, "panel span#");
    EXPECT_TRUE(LineHas(span, "inline=atomic")) << span;
    EXPECT_FALSE(LineHas(span, "float=")) << span;
}
