// The placeholder panel and text line of text fields, byte for byte, on pages translated
// by the real phases: centred on the control's own metrics when its height is known, the
// text of the attribute with or without its line breaks, and the reports of what cannot
// be aligned. Every document parses. The page draws the placeholders of fields that take
// no typing (read-only, disabled, passwords) and of textareas; an editable field is the
// engine's text input, which draws its own.
#include "ElementLinePage.h"

using namespace TranslateTesting;

namespace {

// A text field of `tag` whose placeholder is generated with `placeholderStyle`.
struct Field {
    Field(const char* html, const char* tag, std::string fieldStyle, std::string placeholderStyle)
        : page(html, {{tag, std::move(fieldStyle)}}, {}, [&, tag](PageHarness& h) {
              const std::uint32_t control = h.All(Id(tag)).at(0);
              row = h.Generate(control, 3, "");
              h.Style(row, placeholderStyle);
          }) {}
    std::string Number() const { return std::to_string(page.h.page.nodes.treeOrder[row]); }
    std::string Line(const std::string& head) const {
        std::istringstream in(page.out.text);
        for (std::string l; std::getline(in, l);) {
            const std::size_t start = l.find_first_not_of(' ');
            if (start != std::string::npos && l.compare(start, head.size(), head) == 0) return l.substr(start);
        }
        return {};
    }
    std::string Text() const { return Line("text placeholder-text#" + Number() + " "); }
    std::string Panel() const { return Line("panel placeholder#" + Number() + " "); }
    const Ui::UiDocDecl* Decl() const {
        for (const auto& d : page.parsed.declarations)
            if (d.name == "placeholder-text#" + Number()) return &d;
        return nullptr;
    }

    std::uint32_t row = 0;
    Page page;
};

const std::string kArial = "font-family: Arial; font-size: 16px; color: black; ";

}  // namespace

TEST(PlaceholderPanel, SitsInsideTheControlsHorizontalPaddings) {
    struct Case {
        const char* html;
        const char* tag;
        const char* left;
        const char* right;
    } cases[] = {
        {"<input readonly placeholder=\"p\">", "input", "4", "4"},
        {"<textarea placeholder=\"p\"></textarea>", "textarea", "0", "0"},
    };
    for (const Case& c : cases) {
        Field f(c.html, c.tag, "display: inline-block; padding: 0 4px; " + kArial, kArial);
        EXPECT_EQ(f.Panel(), "panel placeholder#" + f.Number() + " position=absolute left=" + c.left + " top=0 right=" +
                                 c.right + " bottom=0 w=auto h=auto flags=32")
            << f.page.out.text;
    }
}

TEST(PlaceholderText, CentredOnTheControlsOwnMetrics) {
    // Arial 16 px: a = 14, ad = 14 + 3, l = 17 + 1; (30 - 18) / 2 = 6
    Field f("<input readonly placeholder=\"type here\">", "input", "display: inline-block; height: 30px; " + kArial, kArial);
    const std::string line = f.Text();
    const std::string head = "text placeholder-text#" + f.Number() + " position=absolute left=0 top=6 right=0 w=auto h=auto ";
    EXPECT_TRUE(line.starts_with(head)) << line << "\n" << f.page.out.text;
    EXPECT_NE(line.find(" family=Arial"), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(" wrap=clip text=\"type here\"")) << line;
    EXPECT_EQ(line.find("valign"), std::string::npos) << line;
    EXPECT_EQ(line.find("lineheight"), std::string::npos) << line;  // the control's own line box
    EXPECT_EQ(f.page.Reports("font-family"), 0);
    const Ui::UiDocDecl* d = f.Decl();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->text, "type here");
}

TEST(PlaceholderText, PlacementCases) {
    struct Case {
        const char* html;
        const char* tag;
        std::string field;
        std::string placeholder;
        const char* place;  // the keys between "position=absolute" and "w=auto"
        const char* tail;   // how the line ends
        int familyReports;
    } cases[] = {
        // without a height the control's default box holds its own line box exactly
        {"<input readonly placeholder=\"p\">", "input", "display: inline-block; " + kArial, kArial, " left=0 top=0 right=0",
         " wrap=clip text=p", 0},
        // a height with a percentage is not known: stretched over the padding box, centred by the engine
        {"<input readonly placeholder=\"p\">", "input", "display: inline-block; height: 30px; max-height: 50%; " + kArial, kArial,
         " left=0 top=0 right=0 bottom=0", " valign=middle wrap=clip text=p", 0},
        // the control's top padding moves the line; the offset is the same
        {"<input readonly placeholder=\"p\">", "input", "display: inline-block; height: 30px; padding: 3px 0; " + kArial, kArial,
         " left=0 top=9 right=0", " wrap=clip text=p", 0},
        // a smaller placeholder in the same face: its own line box, set on the control's baseline
        // (l = 18; a = 14, ad = 17; ap = 11, apd = 14: K = floor(0.5) + 14 - (floor(2) + 11) = 1)
        {"<input readonly placeholder=\"p\">", "input", "display: inline-block; height: 30px; " + kArial,
         "font-family: Arial; font-size: 12px; color: black", " left=0 top=7 right=0", " wrap=clip text=p", 0},
        // a textarea: its paddings, the breaks kept, no wrap or valign
        {"<textarea placeholder=\"a&#10;b\"></textarea>", "textarea", "display: inline-block; padding: 2px 5px; " + kArial,
         kArial + "padding-left: 1px", " left=6 top=2 right=5 bottom=2", " text=\"a\\nb\"", 0},
        // an input loses them
        {"<input readonly placeholder=\"a&#10;b\">", "input", "display: inline-block; height: 30px; " + kArial, kArial,
         " left=0 top=6 right=0", " wrap=clip text=ab", 0},
    };
    for (const Case& c : cases) {
        Field f(c.html, c.tag, c.field, c.placeholder);
        const std::string line = f.Text();
        const std::string head = "text placeholder-text#" + f.Number() + " position=absolute" + c.place + " w=auto h=auto ";
        EXPECT_TRUE(line.starts_with(head)) << c.field << " | " << c.placeholder << "\n" << line;
        EXPECT_TRUE(line.ends_with(c.tail)) << c.field << "\n" << line;
        EXPECT_EQ(f.page.Reports("font-family"), c.familyReports) << c.field;
    }
}

TEST(PlaceholderText, OpacityScalesTheTint) {
    Field f("<input readonly placeholder=\"p\">", "input", "display: inline-block; height: 30px; " + kArial, kArial + "opacity: 0.5");
    const std::string line = f.Text();
    // 255 x 0.5 rounds to 128
    EXPECT_NE(line.find(" tint=0,0,0,0.501961 "), std::string::npos) << line;
    const Ui::UiDocDecl* d = f.Decl();
    ASSERT_NE(d, nullptr);
    EXPECT_NEAR(d->tint[3], 128.0 / 255.0, 1e-5);
}
