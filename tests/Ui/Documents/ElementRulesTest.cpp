// The rules that join several keys of one element line, and a document that uses every
// element key.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "DocTestSupport.h"

using namespace UiDocTest;

namespace {

// The element goes under a text element after `fillers` plain panels, so that inline
// items find their paragraph and the refusal's line moves with the row.
std::string UnderParagraph(const std::string& line, int fillers) {
    std::string doc = "canvas c space=screen\n  text host\n";
    for (int i = 0; i < fillers; ++i) doc += "    panel f" + std::to_string(i) + "\n";
    return doc + "    " + line + "\n";
}

}  // namespace

TEST(ElementRules, EachRuleWithItsMessageAndLine) {
    struct Case {
        int rule;
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {1, "text a pl=4", "'a' holds text, and a text element takes no padding or border -- wrap it in a panel"},
        {2, "panel a inline=box float=left",
         "'a' is an inline item; float= takes a block of a layout=flow parent out of its flow"},
        {3, "panel a colcount=2", "'a' has colcount= or colw=; columns divide the flow of a layout=flow box"},
        {4, "panel a inline=box left=0",
         "'a' is an inline box, laid out by its paragraph; give its edges with imargin=, iedge= and bedge=, and no box "
         "keys but its borders (it takes position=relative)"},
        {5, "panel a bgsize=cover", "a background tile key needs bg= with a gradient on the same line"},
        {6, "button a src=x.png", "src= belongs on an image element, and 'a' is a button"},
        {7, "image a fit=cover", "fit= and fitpos= place an image file; give 'a' a src= or drop them"},
        {8, "image a src=x.png sprite=3", "src= and sprite= both name the picture of 'a'; give one of them"},
        {9, "panel a viewbox=garbage", "viewbox=, vfit= and q= describe vector paths, and 'a' is a panel"},
        {10, "image a src=x.png loop=1", "stage=, autoplay= and loop= describe a 3D model, and 'a' is a image"},
        {11, "model a", "'a' is a model, and a model names its file with src="},
        {12, "model a src=m.glb sprite=3", "'a' is a model; its picture is its own render, not sprite="},
        {13, "text a color=0,0,0,1",
         "value=, placeholder=, selectonfocus=, mask=, color= and pcolor= describe a text field, and 'a' is a text"},
        {14, "input a text=hi", "'a' is an input; its text is value=, not text="},
        {15, "text a font=2 family=Serif", "font= and family= both name the face of 'a'; give one of them"},
        {16, "text a italic=1", "italic= picks a face of a family=; give 'a' a family"},
        {17, "panel a imargin=1,1", "imargin= lays out an inline item; give 'a' an inline=box|atomic"},
        {18, "panel a inline=anchor ivalign=top imargin=1,1",
         "'a' is anchored in its line and laid out out of flow; it takes no imargin="},
        {19, "panel a inline=anchor",
         "inline=anchor keeps an out-of-flow box's place in its line; give 'a' position=absolute|fixed"},
        {20, "image a inline=atomic ioffset=1,1",
         "ioffset= moves an inline box's fragments; an atomic item takes position=relative and its insets"},
        {21, "image a inline=atomic iws=nowrap",
         "iedge= and bedge= are an inline box's border and padding; an atomic item takes bmargin="},
        {22, "panel a inline=box ibaseline=auto", "bmargin= and ibaseline= place an atomic item; an inline box takes bedge="},
    };
    for (const Case& c : cases) {
        const Refusal got = Refuse(UnderParagraph(c.line, c.rule));
        EXPECT_EQ(got, (Refusal{static_cast<uint32_t>(3 + c.rule), c.message})) << "rule " << c.rule;
    }
}

TEST(ElementRules, EdgeCases) {
    struct Case {
        const char* line;
        const char* message;  // empty: accepted
    };
    const std::string rule1 = "'a' holds text, and a text element takes no padding or border -- wrap it in a panel";
    const std::string rule4 =
        "'a' is an inline box, laid out by its paragraph; give its edges with imargin=, iedge= and bedge=, and no box "
        "keys but its borders (it takes position=relative)";
    const std::string rule7 = "fit= and fitpos= place an image file; give 'a' a src= or drop them";
    const Case cases[] = {
        {"panel a pl=4", ""},
        {"panel a size=14 bw=1", rule1.c_str()},
        {"input a pl=4", ""},
        {"text a ml=4", ""},
        {"text a bb=1", rule1.c_str()},
        {"panel a layout=flow colcount=2", ""},
        {"panel a layout=grid colw=100", "'a' has colcount= or colw=; columns divide the flow of a layout=flow box"},
        {"panel a colfill=auto break=whole", ""},
        {"panel a inline=box position=relative", ""},
        {"panel a inline=box position=absolute", rule4.c_str()},
        {"panel a inline=box bw=1", ""},
        {"panel a inline=box bb=1 bbc=0,0,1,1 position=relative", ""},
        {"panel a inline=box bw=1 pl=4", rule4.c_str()},
        {"panel a inline=atomic left=0 float=none", ""},
        {"image a fit=cover", rule7.c_str()},
        {"vector a src=v.uivec fit=cover", rule7.c_str()},
        {"image a src=x.png fit=cover fitpos=center", ""},
        {"image a tile=repeat", rule7.c_str()},
        {"image a src=x.png fit=none tile=\"space round\" tilesize=\"auto 50%\"", ""},
        {"vector a viewbox=0,0,1,1 vfit=none q=1", ""},
        {"model a src=m.glb stage=none autoplay=0", ""},
        {"input a value=\"\" selectonfocus=0", ""},
        {"text a family=Serif italic=1", ""},
        {"panel a inline=anchor position=fixed", ""},
        {"panel a inline=anchor-block position=absolute", ""},
        {"panel a inline=anchor position=relative",
         "inline=anchor keeps an out-of-flow box's place in its line; give 'a' position=absolute|fixed"},
        {"image a inline=atomic bmargin=1,1 ibaseline=4 imargin=1,1 ioffset=", "ioffset= does not accept ''"},
        {"image a inline=atomic bmargin=1,1 ibaseline=4 imargin=1,1", ""},
        {"panel a inline=box iedge=1,1 bedge=1,1 ioffset=2,2 itcase=none", ""},
        // The first rule that fails is the one reported.
        {"button a src=x fit=cover sprite=1 stage=orbit", "src= belongs on an image element, and 'a' is a button"},
        {"text a pl=4 float=left inline=box", rule1.c_str()},
        {"model a value=1", "'a' is a model, and a model names its file with src="},
        {"panel a colcount=2 bgsize=cover", "'a' has colcount= or colw=; columns divide the flow of a layout=flow box"},
        {"image a inline=atomic ioffset=1,1 iws=nowrap",
         "ioffset= moves an inline box's fragments; an atomic item takes position=relative and its insets"},
        {"panel a inline=anchor imargin=1,1 position=absolute",
         "'a' is anchored in its line and laid out out of flow; it takes no imargin="},
    };
    for (const Case& c : cases) {
        const std::string doc = UnderParagraph(c.line, 0);
        if (*c.message == '\0') {
            ParseOk(doc);
        } else {
            EXPECT_EQ(Refuse(doc), (Refusal{3, c.message})) << c.line;
        }
    }
    // A button's message ends with its kind's word.
    const std::string button = Refuse(UnderParagraph("button a src=x.png", 0)).message;
    EXPECT_EQ(button.substr(button.size() - 6), "button");
    // The inline rule names the last inline key as written.
    EXPECT_EQ(Refuse(UnderParagraph("panel a imargin=1,1 iws=nowrap", 0)).message,
              "iws= lays out an inline item; give 'a' an inline=box|atomic");
}

// One element line per key group, each valid on its kind; together they use all 157 keys.
TEST(ElementRules, DocumentUsingEveryElementKey) {
    const std::vector<std::pair<int, std::string>> lines = {
        {1, "panel place preset=top-left anchors=0,0,0.5,0.5 pivot=0,0 x=1 y=2 w=10 h=20 minw=1 maxw=100 minh=1 maxh=100 "
            "vel=1,0 rot=5 z=2 grow=1 sprite=3 tint=1,1,1,1 flags=2 slice=1 corner=4 shortcut=65 hidden=0 "
            "interactive=1 script=7"},
        {1, "panel box layout=flow gap=2 gapx=2 gapy=3 pad=1,2,3,4 main=center cross=end cols=2 cellw=8 cellh=8 "
            "scroll=both scrollbar=overlay scrolldrag=1 scrollx=0 scrolly=4 dir=column fwrap=wrap flow=row-dense "
            "tlayout=fixed collapse=1 jcontent=center aitems=start acontent=end jitems=stretch tcols=\"1fr 2fr\" "
            "trows=40px autocols=10px autorows=auto ml=1 mt=2 mr=3 mb=4 pl=1 pt=1 pr=1 pb=1 bw=1 bl=2 bt=2 br=2 bb=2 "
            "bc=0,0,0,1 blc=1,0,0,1 btc=0,1,0,1 brc=0,0,1,1 bbc=1,1,1,1 sizing=border position=relative flowroot=1 "
            "float=left clear=both left=1 top=2 right=3 bottom=4 basis=50% shrink=2 order=1 aself=center jself=end "
            "tpart=cell gc=1/3 gr=span2 aspect=16/9 translate=1,2 natw=30 contain=size colcount=2 colw=100 colfill=auto "
            "break=avoid"},
        {1, "text para text=hello wrap=ellipsis font=1 size=18 align=center valign=middle tracking=0.5 leading=2 "
            "weight=700 lineheight=1.2 ws=pre-wrap tcase=lowercase wbreak=break-word owrap=anywhere lbreak=strict wspacing=1 "
            "indent=8 clamp=2 "
            "smooth=gray tdir=rtl synth=none"},
        {1, "text host family=Serif italic=1 lang=ja"},
        {2, "panel ibox inline=box imargin=1,1 iedge=1,2 bedge=3,4 ivalign=middle iws=nowrap ilineheight=normal "
            "ioffset=0,1 itcase=uppercase iface=parent"},
        {2, "image atom inline=atomic bmargin=1,1 ibaseline=bottom src=a.png"},
        {1, "image pic src=pic.png fit=contain fitpos=\"right 10%\" tile=\"repeat no-repeat\" tilesize=\"12px 50%\""},
        {1, "vector vec src=icon.uivec viewbox=0,0,24,24 vfit=\"xMidYMid meet\" q=512"},
        {1, "model mdl src=ship.glb stage=orbit autoplay=1 loop=1"},
        {1, "panel view viewport=1 cam=main rate=2"},
        {1, "panel paint bg=\"linear-gradient(to right, red, blue)\" bgsize=cover bgpos=center bgrepeat=no-repeat "
            "bgorigin=border-box bgclip=padding-box shadow=\"0 2px 4px black\" tshadow=\"1px 1px red\" "
            "clip=\"inset(2px)\" transform=\"translate(4px, 0)\" origin=\"left top\" bw=2 bstyle=groove bshade=1,1,1,1"},
        {1, "input field value=abc placeholder=type selectonfocus=1 mask=1 color=0,0,0,1 pcolor=0.5,0.5,0.5,1"},
    };
    std::string doc = "canvas c space=screen\n";
    std::set<std::string> used;
    for (const auto& [level, line] : lines) {
        doc += std::string(2 * static_cast<size_t>(level), ' ') + line + "\n";
        // Keys are the words before '=' that follow a space outside quotes.
        bool quoted = false;
        size_t start = 0;
        for (size_t i = 0; i <= line.size(); ++i) {
            if (i < line.size() && line[i] == '"') quoted = !quoted;
            if (i == line.size() || (!quoted && line[i] == ' ')) {
                const std::string token = line.substr(start, i - start);
                const size_t eq = token.find('=');
                if (eq != std::string::npos) used.insert(token.substr(0, eq));
                start = i + 1;
            }
        }
    }
    for (std::string_view key : UiDoc::kElementKeys) EXPECT_TRUE(used.count(std::string(key))) << key << " is not used";
    const UiDocParse p = ParseOk(doc);
    ASSERT_EQ(p.declarations.size(), lines.size() + 1);
    EXPECT_EQ(p.declarations[3].weight, 700);
    EXPECT_EQ(p.declarations[5].itcase, 2);
    EXPECT_EQ(p.declarations[6].ibaseline, -2.0f);
    EXPECT_EQ(p.declarations[9].playback, 3);
    EXPECT_EQ(p.declarations[10].is_viewport, 1);
    ASSERT_TRUE(p.declarations[11].paint);
    EXPECT_EQ(p.declarations[11].paint->layers.size(), 1u);
    EXPECT_EQ(p.declarations[12].value, "abc");
    EXPECT_EQ(p.declarations[12].input_bits, 3) << "selectonfocus and mask";
}
