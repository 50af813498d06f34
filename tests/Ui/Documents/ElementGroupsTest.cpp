// Text, inline, media, viewport, input, model and style keys of element lines.
#include <string>

#include "DocTestSupport.h"

using namespace UiDocTest;

namespace {

std::string DoesNotAccept(const std::string& token) {
    const size_t eq = token.find('=');
    return token.substr(0, eq) + "= does not accept '" + token.substr(eq + 1) + "'";
}

// An inline item under a paragraph; returns its declaration.
UiDocDecl InlineItem(const std::string& line) {
    UiDocParse p = ParseOk("canvas c space=screen\n  text host\n    " + line + "\n");
    return p.declarations.size() == 3 ? p.declarations[2] : UiDocDecl{};
}

}  // namespace

TEST(ElementGroups, TextAndInlineValues) {
    UiDocDecl d = Element("text t weight=449");
    EXPECT_EQ(d.weight, 400);
    EXPECT_EQ(Element("text t weight=450").weight, 500);
    EXPECT_EQ(Element("text t weight=50").weight, 100);
    EXPECT_EQ(Element("text t weight=1000").weight, 900);
    EXPECT_EQ(Element("text t").no_synth, 0);
    EXPECT_EQ(Element("text t synth=none").no_synth, 3);
    EXPECT_EQ(Element("text t synth=style").no_synth, 1);
    EXPECT_EQ(Element("text t synth=weight").no_synth, 2);
    EXPECT_EQ(Element("text t synth=weight+style").no_synth, 0);

    d = Element("text t size=12.5");
    EXPECT_EQ(d.size_px_int, 12);
    EXPECT_EQ(d.size_px_frac, 128);
    EXPECT_EQ(d.size_px, 12.5f);
    d = Element("text t size=0");
    EXPECT_EQ(d.size_px_int, 0);
    EXPECT_EQ(d.size_px_frac, 1);
    // Above the signed 16-bit range the whole px stay as written.
    EXPECT_EQ(Element("text t size=40000").size_px_int, 40000);

    d = Element("text t lineheight=normal");
    EXPECT_EQ(d.line_height_kind, 1);
    EXPECT_EQ(d.line_height, 0.0f);
    d = Element("text t lineheight=1.5");
    EXPECT_EQ(d.line_height_kind, 2);
    EXPECT_EQ(d.line_height, 1.5f);
    d = Element("text t lineheight=24px");
    EXPECT_EQ(d.line_height_kind, 3);
    EXPECT_EQ(d.line_height, 24.0f);

    d = Element("text t text=\"\"");
    EXPECT_EQ(d.has_text, 1);
    EXPECT_EQ(d.text, "");
    EXPECT_EQ(d.style_given, 0);
    EXPECT_EQ(d.style_mask, 0u);
    EXPECT_EQ(Element("text t text=@title").text, "@title");  // split when applied
    EXPECT_EQ(Element("text t ws=normal").ws, 1);
    EXPECT_EQ(Element("text t family=Serif italic=true").italic, 1);

    d = InlineItem("text t inline=box itcase=none");
    EXPECT_EQ(d.is_inline, 1);
    EXPECT_EQ(d.inline_kind, 0);
    EXPECT_EQ(d.itcase, 1);
    EXPECT_EQ(InlineItem("text t inline=box itcase=capitalize").itcase, 4);
    EXPECT_EQ(InlineItem("text t inline=box").itcase, 0);
    EXPECT_EQ(Element("text t").ibaseline, -1.0f);
    EXPECT_EQ(InlineItem("text t inline=atomic ibaseline=bottom").ibaseline, -2.0f);
    EXPECT_EQ(InlineItem("text t inline=atomic ibaseline=auto").ibaseline, -1.0f);
    EXPECT_EQ(InlineItem("text t inline=atomic ibaseline=3.01").ibaseline, 3.015625f);  // to 1/64 px
    d = InlineItem("text t inline=box imargin=4,0.01");
    EXPECT_EQ(d.imargin[0], 4.0f);
    EXPECT_EQ(d.imargin[1], 0.015625f);
    d = InlineItem("text t inline=box iedge=1,2 bedge=3,-4 iws=nowrap ilineheight=2 ivalign=6px iface=parent ioffset=5,6");
    EXPECT_EQ(d.iedge[1], 2.0f);
    EXPECT_EQ(d.bedge[0], 3.0f);
    EXPECT_EQ(d.bedge[1], -4.0f);
    EXPECT_EQ(d.iws, 2);
    EXPECT_EQ(d.iline_height_kind, 2);
    EXPECT_EQ(d.iline_height, 2.0f);
    EXPECT_EQ(d.ivalign, 8);
    EXPECT_EQ(d.ivalign_len, 6.0f);
    EXPECT_EQ(d.iface, 1);
    EXPECT_EQ(d.ioffset[1], 6.0f);
    d = InlineItem("image i inline=atomic bmargin=2,3 ivalign=text-bottom");
    EXPECT_EQ(d.inline_kind, 1);
    EXPECT_EQ(d.bedge[0], 2.0f);  // the block pair bedge= writes too
    EXPECT_EQ(d.ivalign, 7);
    EXPECT_EQ(InlineItem("panel p inline=anchor-block position=absolute").inline_kind, 3);

    for (const char* bad : {"weight=0", "weight=1001", "size=-1", "size=50%", "lineheight=150%", "family=\"\"",
                            "wrap=Wrap", "align=start", "valign=center", "ws=pre-wrapped", "tcase=upper",
                            "wbreak=word", "owrap=break-all", "synth=bold", "synth=style+weight", "lbreak=relaxed", "smooth=grey", "clamp=256", "font=-1", "tracking=5%", "italic=yes",
                            "inline=block", "ibaseline=top", "ibaseline=-1", "imargin=4", "imargin=4,5,6",
                            "ivalign=5", "iws=pre", "itcase=Upper", "iface=child", "ilineheight=10%",
                            "lang=ja_JP", "lang=ja/JP", "lang=zh-Hant-TW-x-0123456789abcdef0123456"}) {
        std::string token(bad);
        std::string shown = token;
        if (token == "family=\"\"") shown = "family=";
        EXPECT_EQ(ElementRefusal("text t " + token), DoesNotAccept(shown)) << bad;
    }
}

// A text's language tag is kept as written; it is no style, so it sets no style bit.
TEST(ElementGroups, TheLanguageTagIsKeptAsWritten) {
    for (const char* tag : {"ja", "zh-TW", "sr-Latn-RS", "x-klingon", ""}) {
        const UiDocDecl d = Element(std::string("text t lang=\"") + tag + "\" text=a");
        EXPECT_EQ(d.lang, tag);
        EXPECT_EQ(d.style_mask, 0u) << tag;
    }
    EXPECT_EQ(Element("text t text=a").lang, "");
}

TEST(ElementGroups, EachTextStyleKeySetsItsOwnBit) {
    struct Case {
        const char* token;
        uint32_t bit;
    };
    const Case cases[] = {
        {"font=2", 0x1},          {"size=14", 0x2},          {"align=justify", 0x4},  {"valign=bottom", 0x8},
        {"wrap=ellipsis", 0x10},  {"tracking=-0.5", 0x20},   {"leading=3", 0x40},     {"weight=700", 0x80},
        {"lineheight=2", 0x100},  {"ws=pre-line", 0x200},    {"family=Serif", 0x400}, {"tcase=uppercase", 0x800},
        {"wbreak=anywhere", 0x1000}, {"wspacing=2", 0x2000}, {"indent=-8", 0x4000},   {"clamp=3", 0x8000},
        {"smooth=gray", 0x10000}, {"owrap=break-word", 0x1000}, {"lbreak=strict", 0x1000},
        {"synth=none", 0x40000},
    };
    for (const Case& c : cases) {
        const UiDocDecl d = Element(std::string("panel p ") + c.token);
        EXPECT_EQ(d.style_mask, c.bit) << c.token;
        EXPECT_EQ(d.style_given, 1) << c.token;
    }
    // italic shares the family bit; it needs the family to pass the face rule.
    EXPECT_EQ(Element("text t family=Serif italic=0").style_mask, 0x400u);
    const UiDocDecl both = Element("text t align=right clamp=0 smooth=auto");
    EXPECT_EQ(both.style_mask, 0x4u | 0x8000u | 0x10000u);
    EXPECT_EQ(both.align, 2);
    EXPECT_EQ(both.clamp, 0);
    EXPECT_EQ(Element("text t").style_mask, 0u);
    // The three line breaking keys share one byte, each its own bits, in any order.
    EXPECT_EQ(Element("text t lbreak=anywhere wbreak=keep-all owrap=break-word").wbreak, 2 | 2 << 3 | 4 << 5);
    EXPECT_EQ(Element("text t owrap=anywhere lbreak=loose wbreak=break-all").wbreak, 1 | 1 << 3 | 1 << 5);
    EXPECT_EQ(Element("text t lbreak=strict").wbreak, 3 << 5);
}

TEST(ElementGroups, InputTextDefaults) {
    const UiDocDecl in = Element("input i");
    EXPECT_EQ(in.size_px_int, 16);
    EXPECT_EQ(in.size_px_frac, 0);
    EXPECT_EQ(in.valign, 1);
    EXPECT_EQ(in.wrap, 0);
    EXPECT_EQ(in.ws, 3);
    EXPECT_EQ(in.style_given, 0);
    const UiDocDecl set = Element("input i ws=normal valign=top size=20 value=abc placeholder=\"type here\" "
                                  "selectonfocus=1 color=2,0,0,1 pcolor=0.5,0.5,0.5,0.5");
    EXPECT_EQ(set.ws, 1);
    EXPECT_EQ(set.valign, 0);
    EXPECT_EQ(set.size_px_int, 20);
    EXPECT_EQ(set.wrap, 0);
    EXPECT_EQ(set.value, "abc");
    EXPECT_EQ(set.placeholder, "type here");
    EXPECT_EQ(set.input_bits, 1);
    EXPECT_EQ(set.color[0], 2.0f);  // stored as written, not clamped
    EXPECT_EQ(set.color[3], 1.0f);
    EXPECT_EQ(set.pcolor[3], 0.5f);
    const UiDocDecl plain = Element("input i");
    EXPECT_EQ(plain.pcolor[0], 0.4588f);
    EXPECT_EQ(plain.color[3], 1.0f);
    EXPECT_EQ(Element("input i value=\"\"").value, "");
    EXPECT_EQ(ElementRefusal("input i placeholder=\"a\\nb\""), "placeholder= does not accept 'a\nb'");
    EXPECT_EQ(ElementRefusal("input i value=\"a\\rb\""), "value= does not accept 'a\rb'");
    EXPECT_EQ(ElementRefusal("input i color=0,0,0"), "color= does not accept '0,0,0'");
    EXPECT_EQ(ElementRefusal("input i pcolor=0,0,0,50%"), "pcolor= does not accept '0,0,0,50%'");
    EXPECT_EQ(ElementRefusal("input i selectonfocus=yes"), "selectonfocus= does not accept 'yes'");
    // mask= is bit 1 beside selectonfocus='s bit 0, and takes a boolean too.
    EXPECT_EQ(Element("input i mask=1").input_bits, 2);
    EXPECT_EQ(Element("input i selectonfocus=1 mask=true").input_bits, 3);
    EXPECT_EQ(Element("input i selectonfocus=1 mask=0").input_bits, 1);
    EXPECT_EQ(ElementRefusal("input i mask=2"), "mask= does not accept '2'");
    EXPECT_EQ(ElementRefusal("panel p mask=1"),
              "value=, placeholder=, selectonfocus=, mask=, color= and pcolor= describe a text field, and 'p' is a panel");
}

TEST(ElementGroups, MediaViewportAndModelKeys) {
    for (const char* kind : {"panel", "button", "text", "image", "vector", "input", "model"})
        EXPECT_EQ(ElementRefusal(std::string(kind) + " e src=\"\""), "src= does not accept ''") << kind;

    UiDocDecl d = Element("image i src=pic.png fit=scale-down fitpos=\"left 10px\"");
    EXPECT_EQ(d.has_src, 1);
    EXPECT_EQ(d.src, "pic.png");
    EXPECT_EQ(d.fit, 4);
    EXPECT_EQ(d.fitpos.x, (UiLengthPct{0.0f, 0.0f}));
    EXPECT_EQ(d.fitpos.y, (UiLengthPct{10.0f, 0.0f}));
    EXPECT_EQ(Element("image i").fitpos.x, (UiLengthPct{0.0f, 50.0f}));
    EXPECT_EQ(ElementRefusal("image i src=a fit=Cover"), "fit= does not accept 'Cover'");
    EXPECT_EQ(ElementRefusal("image i src=a fitpos=sideways"), "fitpos= does not accept 'sideways'");
    // A background tile: each axis's repeat (x in bits 0-1, y in 2-3) and its own size.
    const struct {
        const char* tile;
        uint8_t bits;
    } tiles[] = {{"repeat", 5}, {"repeat-x", 1}, {"repeat-y", 4}, {"\"space round\"", 14}, {"no-repeat", 0}, {"round", 15}};
    for (const auto& t : tiles) EXPECT_EQ(Element(std::string("image i src=a tile=") + t.tile).tile, t.bits) << t.tile;
    d = Element("image i src=a tilesize=\"12px 50%\"");
    EXPECT_EQ(d.tilesize, (ImageTileSize{12, 0, 0, 50, 3}));
    EXPECT_EQ(Element("image i src=a tilesize=\"auto 8px\"").tilesize, (ImageTileSize{0, 0, 8, 0, 2}));
    EXPECT_EQ(ElementRefusal("image i src=a tile=\"repeat-x repeat\""), "tile= does not accept 'repeat-x repeat'");
    EXPECT_EQ(ElementRefusal("image i src=a tilesize=cover"), "tilesize= does not accept 'cover'");

    // A vector's src is its file, a model's its model; neither is an image source.
    d = Element("vector v src=icon.uivec viewbox=0,0,24,12 vfit=\"xMinYMax slice\" q=65536");
    EXPECT_EQ(d.has_src, 0);
    EXPECT_EQ(d.vector_src, "icon.uivec");
    ASSERT_TRUE(d.vector);
    EXPECT_EQ(d.vector->viewbox[2], 24.0f);
    EXPECT_EQ(d.vector->viewbox[3], 12.0f);
    EXPECT_EQ(d.vfit, 7 + 16);
    EXPECT_EQ(d.vector->scale, 65536u);
    EXPECT_EQ(Element("vector v").vfit, 5);
    for (const char* bad : {"q=0", "q=65537", "viewbox=0,0,0,1", "vfit=middle"}) {
        const std::string token(bad);
        EXPECT_EQ(ElementRefusal("vector v " + token), DoesNotAccept(token)) << bad;
    }

    d = Element("model m src=ship.glb stage=orbit autoplay=1 loop=true");
    EXPECT_EQ(d.has_model_src, 1);
    EXPECT_EQ(d.model_src, "ship.glb");
    EXPECT_EQ(d.has_src, 0);
    EXPECT_EQ(d.stage, 1);
    EXPECT_EQ(d.playback, 3);
    EXPECT_EQ(d.flags & (1u << 6), 1u << 6);  // an orbit stage takes pointer input
    EXPECT_EQ(Element("model m src=a stage=orbit flags=0").flags, 0);
    EXPECT_EQ(Element("model m src=a loop=1").playback, 2);
    EXPECT_EQ(ElementRefusal("model m src=a stage=spin"), "stage= does not accept 'spin'");

    d = Element("panel p rate=0");
    EXPECT_EQ(d.is_viewport, 1);
    EXPECT_EQ(d.rate, 0);
    d = Element("panel p cam=main viewport=0");
    EXPECT_EQ(d.cam, "main");
    EXPECT_EQ(d.is_viewport, 0);
    // viewport= is applied after the loop, whatever its place.
    EXPECT_EQ(Element("panel p viewport=0 cam=main").is_viewport, 0);
    EXPECT_EQ(Element("panel p viewport=1").is_viewport, 1);
    EXPECT_EQ(Element("panel p").rate, 1);
    EXPECT_EQ(ElementRefusal("panel p rate=256"), "rate= does not accept '256'");
    EXPECT_EQ(ElementRefusal("panel p viewport=on"), "viewport= does not accept 'on'");
}

TEST(ElementGroups, StyleValues) {
    UiDocDecl d = Element("panel p transform=\"rotate(90deg)\" bg=\"linear-gradient(red, blue), radial-gradient(red, "
                          "blue)\" bgsize=\"10px, 20px\" bgrepeat=no-repeat bgclip=content-box shadow=\"2px 3px 4px red\" "
                          "tshadow=\"1px 1px\" clip=\"circle(40%)\" origin=\"left top\"");
    ASSERT_TRUE(d.paint);
    EXPECT_EQ(d.has_paint, 1);
    ASSERT_EQ(d.paint->layers.size(), 2u);
    EXPECT_EQ(d.paint->layers[1].width.px, 20.0f);
    EXPECT_EQ(d.paint->layers[0].repeat_x, 1);
    EXPECT_EQ(d.paint->layers[1].clip, 2);
    ASSERT_EQ(d.paint->shadows.size(), 1u);
    EXPECT_EQ(d.paint->shadows[0].blur, 4.0f);
    EXPECT_EQ(d.paint->text_shadows.size(), 1u);
    EXPECT_EQ(d.paint->clip.kind, 2);
    EXPECT_NEAR(d.transform.b, 1.0f, 1e-6f);
    EXPECT_EQ(d.origin.x, (UiLengthPct{0.0f, 0.0f}));
    EXPECT_EQ(d.origin.y, (UiLengthPct{0.0f, 0.0f}));

    d = Element("panel p");
    EXPECT_FALSE(d.paint);
    EXPECT_EQ(d.has_paint, 0);
    EXPECT_EQ(d.origin.x, (UiLengthPct{0.0f, 50.0f}));
    // Border styles: one for every side, or one a side from the left.
    d = Element("panel p bw=1 bstyle=dotted");
    ASSERT_TRUE(d.paint);
    EXPECT_EQ(std::vector<uint8_t>(d.paint->border_style, d.paint->border_style + 4), (std::vector<uint8_t>{1, 1, 1, 1}));
    d = Element("panel p bw=1 bstyle=solid,dashed,solid,dotted");
    ASSERT_TRUE(d.paint);
    EXPECT_EQ(std::vector<uint8_t>(d.paint->border_style, d.paint->border_style + 4), (std::vector<uint8_t>{0, 2, 0, 1}));
    d = Element("panel p bw=4 bstyle=double,groove,ridge,solid bshade=1,0,0,1");
    ASSERT_TRUE(d.paint);
    EXPECT_EQ(std::vector<uint8_t>(d.paint->border_style, d.paint->border_style + 4), (std::vector<uint8_t>{3, 4, 5, 0}));
    EXPECT_EQ(d.paint->border_shade[2], 0xFF0000FFu);
    d = Element("panel p bw=4 bstyle=groove bshade=1,0,0,1,0,1,0,1,0,0,1,1,0,0,0,0");
    ASSERT_TRUE(d.paint);
    EXPECT_EQ(std::vector<uint32_t>(d.paint->border_shade, d.paint->border_shade + 4),
              (std::vector<uint32_t>{0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0u}));
    UiPaintData dotted, dashed;
    dotted.border_style[3] = 1, dashed.border_style[3] = 2;
    EXPECT_FALSE(dotted.Equals(dashed));
    EXPECT_TRUE(dotted.Equals(dotted));
    UiPaintData shaded = dotted;
    shaded.border_shade[0] = 0xFF0000FFu;
    EXPECT_FALSE(shaded.Equals(dotted));
    d = Element("panel p origin=right");
    ASSERT_TRUE(d.paint);  // any style key makes a paint record, even without layers
    EXPECT_TRUE(d.paint->layers.empty());
    EXPECT_EQ(d.origin.x, (UiLengthPct{0.0f, 100.0f}));

    struct Case {
        const char* keys;
        const char* message;
    };
    const Case cases[] = {
        // bg is read first whatever stands before it on the line.
        {"transform=bogus bg=bogus", "bg= 'bogus' is not a gradient function"},
        {"bgsize=cover", "a background tile key needs bg= with a gradient on the same line"},
        {"bg=none bgpos=left", "a background tile key needs bg= with a gradient on the same line"},
        {"bgclip=border-box shadow=bogus", "a background tile key needs bg= with a gradient on the same line"},
        {"bg=\"linear-gradient(red, blue)\" bgrepeat=repeat-z", "bgrepeat= cannot read 'repeat-z'"},
        {"bg=\"linear-gradient(red, blue)\" bgorigin=\"content-box, bogus\"", "bgorigin= cannot read 'bogus'"},
        {"clip=bogus shadow=\"1px\"", "shadow= is '[inset] <x> <y> [<blur> [<spread>]] [<colour>]': '1px'"},
        {"tshadow=\"1px 1px -2px\"", "tshadow= is '<x> <y> [<blur>] [<colour>]': '1px 1px -2px'"},
        {"origin=bogus transform=\"spin(1)\" clip=\"\"", "clip= names no shape"},
        {"origin=bogus transform=\"spin(1)\"", "transform= cannot read 'spin(1)'"},
        {"origin=sideways", "origin= does not accept 'sideways'"},
        {"bstyle=wavy",
         "bstyle= takes solid, dotted, dashed, double, groove or ridge, once or for each side (left, top, right, bottom), not 'wavy'"},
        {"bstyle=dotted,dashed",
         "bstyle= takes solid, dotted, dashed, double, groove or ridge, once or for each side (left, top, right, bottom), not "
         "'dotted,dashed'"},
        {"bshade=1,0,0", "bshade= takes a colour, once or for each side (left, top, right, bottom), not '1,0,0'"},
    };
    for (const Case& c : cases) EXPECT_EQ(ElementRefusal(std::string("panel p ") + c.keys), c.message) << c.keys;
}

// A refused style step leaves the record's paint fields as they were.
TEST(ElementGroups, RefusedStyleStepKeepsPaintFields) {
    UiDocLine line;
    line.line = 4;
    line.pairs = {{"transform", "scale(2)"}, {"shadow", "1px 1px"}};
    UiDocDecl d;
    d.name = "p";
    d.line = 4;
    UiDocError e;
    ASSERT_TRUE(UiDoc::ValidateElement(line, d, e)) << e.message;
    const std::shared_ptr<UiPaintData> first = d.paint;
    ASSERT_TRUE(first);
    EXPECT_EQ(d.transform.a, 2.0f);

    line.pairs = {{"transform", "scale(3)"}, {"origin", "left"}, {"shadow", "bogus"}};
    EXPECT_FALSE(UiDoc::ValidateElement(line, d, e));
    EXPECT_EQ(e.line, 4u);
    EXPECT_EQ(d.paint, first);
    EXPECT_EQ(d.transform.a, 2.0f);
    EXPECT_EQ(d.origin.x, (UiLengthPct{0.0f, 50.0f}));

    // Accepted again: the new record replaces the old one.
    line.pairs = {{"clip", "inset(1px)"}};
    ASSERT_TRUE(UiDoc::ValidateElement(line, d, e)) << e.message;
    ASSERT_TRUE(d.paint);
    EXPECT_NE(d.paint, first);
    EXPECT_TRUE(d.paint->shadows.empty());
}
