// Vertical margins rewritten so that plain margins give the collapsed positions, read
// back from the element table after the analysis, with each page's document parsing.
#include <random>

#include "ElementLinePage.h"

using namespace TranslateTesting;

namespace {

double Top(const Page& p, const char* tag, std::size_t n = 0) {
    const QU::Length& m = p.t->_margins[p.E(tag, n)].v[1];
    EXPECT_EQ(m.fraction, 0) << tag;
    return m.kind == 2 ? m.px : 0;
}
double Bottom(const Page& p, const char* tag, std::size_t n = 0) {
    const QU::Length& m = p.t->_margins[p.E(tag, n)].v[3];
    EXPECT_EQ(m.fraction, 0) << tag;
    return m.kind == 2 ? m.px : 0;
}

}  // namespace

TEST(MarginCollapse, EmptyBlockBetweenParagraphs) {
    Page p("<main><p>a</p><div></div><p>b</p></main>",
           {{"main", "border: 1px solid red"}, {"p", "margin: 20px 0"}, {"div", "margin: 20px 0"},
            {"p", "margin: 20px 0"}});
    EXPECT_EQ(Bottom(p, "p", 0), 0);
    EXPECT_EQ(Top(p, "div"), 20);
    EXPECT_EQ(Bottom(p, "div"), 0);
    EXPECT_EQ(Top(p, "p", 1), 0);
    EXPECT_EQ(Top(p, "p", 0), 20);  // edges held by the border stay
    EXPECT_EQ(Bottom(p, "p", 1), 20);
    EXPECT_EQ(p.t->_selfCollapsing[p.E("div")], 1);
}

TEST(MarginCollapse, NegativeMarginInARun) {
    Page p("<main><p>a</p><div></div><p>b</p></main>",
           {{"main", "border: 1px solid red"}, {"p", "margin: 0"}, {"div", "margin: -10px 0 30px"}, {"p", "margin: 0"}});
    EXPECT_EQ(Bottom(p, "p", 0) + Top(p, "div") + Bottom(p, "div") + Top(p, "p", 1), 20);
}

TEST(MarginCollapse, ThroughTheParentsTop) {
    {
        Page p("<main><p>a</p><div><section>b</section></div></main>",
               {{"main", "border: 1px solid red"}, {"div", "margin-top: 10px"}, {"section", "margin-top: 30px"}});
        EXPECT_EQ(Top(p, "div"), 30);
        EXPECT_EQ(Top(p, "section"), 0);
    }
    {  // a border separates the edges
        Page p("<main><p>a</p><div><section>b</section></div></main>",
               {{"main", "border: 1px solid red"},
                {"div", "margin-top: 10px; border-top: 1px solid red"},
                {"section", "margin-top: 30px"}});
        EXPECT_EQ(Top(p, "div"), 10);
        EXPECT_EQ(Top(p, "section"), 30);
    }
    {  // and so does a block formatting context
        Page p("<main><p>a</p><div><section>b</section></div></main>",
               {{"main", "border: 1px solid red"},
                {"div", "margin-top: 10px; overflow: hidden"},
                {"section", "margin-top: 30px"}});
        EXPECT_EQ(Top(p, "div"), 10);
        EXPECT_EQ(Top(p, "section"), 30);
    }
    {  // a flex container's children keep their margins
        Page p("<main><p>a</p><div><section>b</section></div></main>",
               {{"main", "border: 1px solid red"},
                {"div", "margin-top: 10px; display: flex"},
                {"section", "margin-top: 30px"}});
        EXPECT_EQ(Top(p, "div"), 10);
        EXPECT_EQ(Top(p, "section"), 30);
    }
}

TEST(MarginCollapse, RunsThatStayAsTheyAre) {
    {  // a percentage margin anywhere in the run
        Page p("<main><p>a</p><div></div><p>b</p></main>",
               {{"main", "border: 1px solid red; width: 500px"},
                {"p", "margin: 20px 0"},
                {"div", "margin: 10% 0 20px"},
                {"p", "margin: 20px 0"}});
        EXPECT_EQ(Bottom(p, "p", 0), 20);
        EXPECT_EQ(Top(p, "p", 1), 20);
        EXPECT_EQ(Bottom(p, "div"), 20);
    }
    {  // an empty list item is not self-collapsing
        Page p("<main><p>a</p><li></li><p>b</p></main>",
               {{"main", "border: 1px solid red"},
                {"p", "margin: 20px 0"},
                {"li", "display: list-item; margin: 20px 0"},
                {"p", "margin: 20px 0"}});
        EXPECT_EQ(p.t->_selfCollapsing[p.E("li")], 0);
        EXPECT_EQ(Bottom(p, "p", 0), 20);
        EXPECT_EQ(Top(p, "li"), 20);
        EXPECT_EQ(Top(p, "p", 1), 20);
    }
}

TEST(MarginCollapse, ClosedDetailsOnlyWithItsSummary) {
    Page p("<main><p>a</p><details><summary>s</summary><p>x</p></details><p>b</p></main>",
           {{"main", "border: 1px solid red"},
            {"p", "margin: 0"},
            {"summary", "margin-top: 15px"},
            {"p", "margin-bottom: 25px"}});
    ASSERT_EQ(p.t->_detailsFlag[p.E("details")], 1);
    EXPECT_EQ(Top(p, "details"), 15);
    EXPECT_EQ(Top(p, "summary"), 0);
    EXPECT_EQ(Bottom(p, "details"), 0);
    EXPECT_EQ(Bottom(p, "p", 1), 25);
}

TEST(MarginCollapse, RandomRunsAddUpToTheCollapsedMargin) {
    // Between two paragraphs with pure px margins, one or two empty blocks: every margin of
    // the run adjoins. A run the engine's own collapsing reproduces is left as it is; a run
    // that is rewritten must write margins that add up to max(0, largest) + min(0, smallest),
    // and the outer margins of the paragraphs never change.
    std::mt19937 rng(91);
    std::uniform_int_distribution<int> margin(-40, 40), empties(1, 2);
    int rewritten = 0;
    for (int round = 0; round < 150; ++round) {
        const int n = empties(rng);
        std::string html = "<main><p>a</p>";
        std::vector<std::pair<const char*, std::string>> styles{{"main", "border: 1px solid red"}};
        std::vector<int> values;
        const auto pair = [&] {
            const int a = margin(rng), b = margin(rng);
            values.push_back(a);
            values.push_back(b);
            return "margin: " + std::to_string(a) + "px 0 " + std::to_string(b) + "px";
        };
        styles.push_back({"p", pair()});
        for (int i = 0; i < n; ++i) {
            html += "<div></div>";
            styles.push_back({"div", pair()});
        }
        html += "<p>b</p></main>";
        styles.push_back({"p", pair()});
        Page p(html.c_str(), styles);
        const std::vector<int> run(values.begin() + 1, values.end() - 1);
        std::vector<double> written{Bottom(p, "p", 0)};
        for (int i = 0; i < n; ++i) {
            written.push_back(Top(p, "div", std::size_t(i)));
            written.push_back(Bottom(p, "div", std::size_t(i)));
        }
        written.push_back(Top(p, "p", 1));
        EXPECT_EQ(Top(p, "p", 0), values.front());
        EXPECT_EQ(Bottom(p, "p", 1), values.back());
        if (std::equal(run.begin(), run.end(), written.begin())) continue;
        ++rewritten;
        const int largest = *std::max_element(run.begin(), run.end());
        const int smallest = *std::min_element(run.begin(), run.end());
        double sum = 0;
        for (double w : written) sum += w;
        EXPECT_EQ(sum, std::max(0, largest) + std::min(0, smallest)) << html << " round " << round;
        EXPECT_EQ(written.front(), 0) << round;
        EXPECT_EQ(written.back(), 0) << round;
    }
    EXPECT_GT(rewritten, 0);  // the rewriting was reached
}
