#include <algorithm>
#include <random>
#include <string>

#include "DocTestSupport.h"

using namespace UiDocTest;

namespace {

const char* kBlankPage =
    "canvas document space=screen scroll=none blend=display\n"
    "  panel blank position=fixed left=0 top=0 right=0 bottom=0 w=auto h=auto tint=0.12549,0.129412,0.141176,1";

std::string Chain(int depth) {
    std::string doc = "canvas c space=screen\n";
    for (int i = 1; i <= depth; ++i) doc += std::string(static_cast<size_t>(2 * i), ' ') + "panel p" + std::to_string(i) + "\n";
    return doc;
}

}  // namespace

TEST(UiDocParser, BlankPage) {
    UiDocParse p = ParseOk(kBlankPage);
    ASSERT_EQ(p.declarations.size(), 2u);
    const UiDocDecl& c = p.declarations[0];
    EXPECT_EQ(c.is_canvas, 1);
    EXPECT_EQ(c.name, "document");
    EXPECT_EQ(c.parent, 0xFFFFFFFFu);
    EXPECT_EQ(c.line, 1u);
    EXPECT_EQ(c.canvas.space, 0);
    EXPECT_EQ(c.canvas.scale_mode, 1);
    EXPECT_EQ(c.canvas.pixel_snap, 1);
    EXPECT_EQ(c.canvas.ppm, 1000.0f);
    EXPECT_EQ(c.canvas.ref_w, 1920);
    EXPECT_EQ(c.canvas.ref_h, 1080);
    EXPECT_EQ(c.canvas.blend, 1);
    EXPECT_EQ(c.canvas.scroll, 0);

    const UiDocDecl& b = p.declarations[1];
    EXPECT_EQ(b.name, "blank");
    EXPECT_EQ(b.kind, 0);
    EXPECT_EQ(b.parent, 0u);
    EXPECT_EQ(b.line, 2u);
    EXPECT_EQ(b.preset, 15);
    EXPECT_EQ(b.anchor_min[0], 0.0f);
    EXPECT_EQ(b.anchor_max[0], 1.0f);
    EXPECT_EQ(b.anchor_max[1], 1.0f);
    EXPECT_EQ(b.pivot[0], 0.5f);
    EXPECT_EQ((b.box.box_flags >> 8) & 7, 3);  // fixed
    for (int i = UiBoxLen::kInsetL; i <= UiBoxLen::kInsetB; ++i) EXPECT_EQ(b.box.len[i], 0) << i;
    EXPECT_EQ(b.box_given, 1);
    EXPECT_EQ(b.size_keywords, 3);  // both axes auto, no content keyword
    EXPECT_EQ(b.size[0], 0.0f);
    EXPECT_EQ(b.size[1], 0.0f);
    EXPECT_EQ(b.place_flags & 12, 0);
    EXPECT_EQ(b.box.len[UiBoxLen::kWidth], UiBoxLen::kAuto);
    EXPECT_FLOAT_EQ(b.tint[0], 0.12549f);
    EXPECT_FLOAT_EQ(b.tint[1], 0.129412f);
    EXPECT_FLOAT_EQ(b.tint[2], 0.141176f);
    EXPECT_FLOAT_EQ(b.tint[3], 1.0f);
    EXPECT_EQ(b.flags, 2);
}

TEST(UiDocParser, WholeDocumentRefusals) {
    const std::string cr = "UIDOC is LF-only and this text carries a carriage return -- write it in binary mode";
    const std::string none = "the document declares no canvas";
    EXPECT_EQ(Refuse(""), (Refusal{0, none}));
    EXPECT_EQ(Refuse("\n   \n# comment\n    # indented comment\n"), (Refusal{0, none}));
    EXPECT_EQ(Refuse("canvas c space=screen\r\n  panel p\r\n"), (Refusal{0, cr}));
    // Even when the only CR ends a comment, and even after a later scanning fault.
    EXPECT_EQ(Refuse("canvas c space=screen\n# note\r\n\tpanel p\n"), (Refusal{0, cr}));
}

TEST(UiDocParser, ScanningRefusals) {
    struct Case {
        const char* text;
        Refusal want;
    };
    const Case cases[] = {
        {"canvas c space=screen\n\t# tab comment\n", {2, "indentation is spaces, never tabs"}},
        {"canvas c space=screen\n  \tpanel p\n", {2, "indentation is spaces, never tabs"}},
        {"canvas c space=screen\n   panel p\n", {2, "indentation must be a multiple of two spaces"}},
        {"canvas\n", {1, "'canvas' needs a name, which is its reconcile key"}},
        {"canvas c space=screen\n  vector v\n    grad\n", {3, "'grad' needs a name, which is its reconcile key"}},
        {"canvas c space=screen\n  panel p x\n", {2, "'x' is not a key=value pair"}},
        {"canvas c space=screen\n  panel p =1\n", {2, "'=1' is not a key=value pair"}},
        {"canvas c space=screen\n  panel p w=1 w=2\n", {2, "'w' is given twice on one line"}},
        {"canvas c space=screen\n  panel p tint=\"1,1\n", {2, "a quoted value is not closed"}},
        {"canvas \"c space=screen\n", {1, "a quoted value is not closed"}},
        {"\"canvas c\n", {1, "a quoted value is not closed"}},
        // The first pass wins over an earlier tree fault.
        {"canvas c space=screen\n  panel a\n      panel b\n\n\n\n\n\n\tpanel c\n", {9, "indentation is spaces, never tabs"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Refuse(c.text), c.want) << c.text;
    // Three spaces and a # make a comment; a line of spaces is blank; a path line needs no name.
    ParseOk("canvas c space=screen\n   # note\n      \n  vector v\n    path d=M0,0\n");
}

TEST(UiDocParser, Tokens) {
    UiDocParse p = ParseOk(
        "canvas c space=screen\n"
        "  panel p \"layout=flex\" gap=\"8\" ml=\"1\"0\n"
        "  panel \"a b\"\n"
        "  panel \"\"\n"
        "  panel q\tx=1\n");
    ASSERT_EQ(p.declarations.size(), 5u);
    const UiDocDecl& a = p.declarations[1];
    EXPECT_EQ(a.container.layout, 5);
    EXPECT_EQ(a.container.gap_px[0], 8);
    EXPECT_EQ(a.box.len[UiBoxLen::kMarginL], 10 * 64);
    EXPECT_EQ(p.declarations[2].name, "a b");
    EXPECT_EQ(p.declarations[3].name, "");
    // A TAB after the first token belongs to the token.
    EXPECT_EQ(p.declarations[4].name, "q\tx=1");

    // Escapes inside quotes reach the validator unquoted; the refusal quotes them as read.
    EXPECT_EQ(ElementRefusal("panel p tint=\"a\\\"b\\\\c\\nd\""), "tint= does not accept 'a\"b\\c\nd'");
    // Outside quotes a backslash is literal; as the last character of a quoted run too.
    EXPECT_EQ(ElementRefusal("panel p tint=a\\nb"), "tint= does not accept 'a\\nb'");
    // Keys and values: the first '=' splits, values may hold more and may be empty.
    UiDocLine line;
    size_t pos = 0;
    std::string token, msg;
    ASSERT_TRUE(UiDoc::ReadName("  text=\"a=b\" rest", pos, token, msg));
    UiDocKeyValue kv;
    ASSERT_TRUE(UiDoc::SplitKeyValue(token, kv));
    EXPECT_EQ(kv.key, "text");
    EXPECT_EQ(kv.value, "a=b");
    ASSERT_TRUE(UiDoc::SplitKeyValue("text=", kv));
    EXPECT_EQ(kv.value, "");
    ASSERT_TRUE(UiDoc::ReadName("  text=\"a=b\" rest", pos, token, msg));
    EXPECT_EQ(token, "rest");
    EXPECT_FALSE(UiDoc::ReadName("  text=\"a=b\" rest   ", pos, token, msg));
    EXPECT_TRUE(msg.empty());
    pos = 0;
    ASSERT_TRUE(UiDoc::ReadName("\"text=a b\"", pos, token, msg));
    EXPECT_EQ(token, "text=a b");
}

TEST(UiDocParser, DeclarationLimit) {
    std::string doc;
    doc.reserve(65540 * 12);
    doc += "canvas c space=screen\n";
    doc += "  fontface f family=A src=/x.ttf\n";
    doc += "  text t\n";
    doc += "    span s\n";
    for (int i = 5; i < 65535; ++i) doc += "  panel p" + std::to_string(i) + "\n";
    doc += "  vector v\n";  // declaration 65535
    doc += "    path d=M0,0\n    grad g stops=0:#000,1:#fff\n    clip k d=M0,0\n";
    UiDocParse ok = UiDoc::Parse(doc);
    ASSERT_TRUE(ok.ok) << ok.line << ": " << ok.message;
    EXPECT_EQ(ok.declarations.size() + ok.font_faces.size(), 65535u);
    const uint32_t lines = static_cast<uint32_t>(std::count(doc.begin(), doc.end(), '\n'));
    doc += "  panel extra\n";
    EXPECT_EQ(Refuse(doc),
              (Refusal{lines + 1,
                       "a UIDOC holds at most 65535 declarations, canvas included, and this is one more -- split the UI "
                       "across several canvases"}));
}

TEST(UiDocParser, DepthLimit) {
    UiDocParse p = ParseOk(Chain(64));
    EXPECT_EQ(p.declarations.size(), 65u);
    EXPECT_EQ(p.declarations[64].parent, 63u);
    EXPECT_EQ(Refuse(Chain(65)),
              (Refusal{66, "this line nests deeper than the UI hierarchy allows, which is 64 levels under the canvas"}));
    EXPECT_EQ(Refuse("canvas c space=screen\n  panel a\n      panel b\n"),
              (Refusal{3, "this line is indented past its parent -- a child goes exactly two spaces deeper"}));
}

TEST(UiDocParser, TreeRules) {
    struct Case {
        const char* text;
        Refusal want;
    };
    const std::string past = "this line is indented past its parent -- a child goes exactly two spaces deeper";
    const Case cases[] = {
        {"  panel p\n", {1, "an element needs a canvas above it"}},
        {"canvas c space=screen\n    fontface f family=A src=/a\n", {2, "a `fontface` line sits directly under the canvas"}},
        {"fontface f family=A src=/a\n", {1, "a `fontface` line sits directly under the canvas"}},
        {"canvas c space=screen\n  fontface f family=A src=/a\n    panel p\n", {3, past}},
        {"canvas c space=screen\ncanvas d space=world\n", {2, "a UIDOC describes ONE canvas; move 'd' into its own document"}},
        {"panel p\n", {1, "the first level of a UIDOC is one `canvas` line, not 'panel'"}},
        {"canvas c space=screen\n  canvas d space=screen\n",
         {2, "'canvas' is not an element type; expected panel|button|text|image|vector|input|model|span"}},
        {"canvas c space=screen\n  input i\n    span s\n", {3, "'i' is an input, and an input holds no children"}},
        {"canvas c space=screen\n  text t\n    span s\n      panel p\n", {4, "'s' is a span, and a span holds no children"}},
        {"canvas c space=screen\n  panel p\n    span s\n",
         {3, "a span lives under a text element or an inline box, and 'p' is neither"}},
        {"canvas c space=screen\n  fontface x family=A src=/a\n  panel x\n",
         {3, "'x' is declared twice; names are the reconcile keys and must be unique"}},
        {"canvas c space=screen\n  panel c\n", {2, "'c' is declared twice; names are the reconcile keys and must be unique"}},
        {"canvas c space=screen\n  text t\n    span s\n  panel s\n",
         {4, "'s' is declared twice; names are the reconcile keys and must be unique"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Refuse(c.text), c.want) << c.text;

    // A span under a text element is accepted; a grad named like an element too.
    UiDocParse p = ParseOk("canvas c space=screen\n  text t\n    span s text=hi\n  vector t2\n    grad t stops=0:#000,1:#fff\n");
    ASSERT_EQ(p.declarations.size(), 4u);
    EXPECT_EQ(p.declarations[2].is_span, 1);
    EXPECT_EQ(p.declarations[2].parent, 1u);
    EXPECT_EQ(p.declarations[2].text, "hi");
    // Siblings after a deeper chain take the right parent.
    p = ParseOk("canvas c space=screen\n  panel a\n    panel b\n      panel x\n    panel d\n  panel e\n");
    ASSERT_EQ(p.declarations.size(), 6u);
    EXPECT_EQ(p.declarations[4].parent, 1u);
    EXPECT_EQ(p.declarations[5].parent, 0u);
    // Font faces go to their own list.
    p = ParseOk("canvas c space=screen\n  fontface f family=Serif src=fonts/a.ttf weight=+700 italic=true\n  panel x\n");
    ASSERT_EQ(p.font_faces.size(), 1u);
    EXPECT_EQ(p.font_faces[0].name, "f");
    EXPECT_EQ(p.font_faces[0].weight, 700);
    EXPECT_EQ(p.font_faces[0].italic, 1);
    EXPECT_EQ(p.font_faces[0].line, 2u);
    EXPECT_EQ(p.declarations.size(), 2u);
}

TEST(UiDocParser, SpanAndFontFaceKeys) {
    const std::string base = "canvas c space=screen\n  text t\n    span s ";
    auto span = [&](const std::string& keys) {
        UiDocParse p = ParseOk(base + keys + "\n");
        return p.declarations.size() == 3 ? p.declarations[2] : UiDocDecl{};
    };
    auto spanRefusal = [&](const std::string& keys) {
        UiDocParse p = UiDoc::Parse(base + keys + "\n");
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.line, 3u);
        return p.message;
    };
    UiDocDecl s = span("");
    EXPECT_EQ(s.size[0], 0.0f);
    EXPECT_EQ(s.pivot[0], 0.0f);
    EXPECT_EQ(s.tint[0], 1.0f);
    EXPECT_EQ(s.flags, 0);
    EXPECT_EQ(span("weight=449").span.weight, 400);
    EXPECT_EQ(span("weight=450").span.weight, 500);
    EXPECT_EQ(span("weight=1").span.weight, 100);
    EXPECT_EQ(span("weight=1000").span.weight, 900);
    EXPECT_EQ(span("size=0").span.size_frac, 1);
    EXPECT_EQ(span("size=12.5").span.size_px, 12);
    EXPECT_EQ(span("size=12.5").span.size_frac, 128);
    EXPECT_EQ(span("deco=underline+strike").span.deco, 3);
    EXPECT_EQ(span("text=@@title").text, "@@title");
    EXPECT_EQ(span("text=").has_text, 1);
    EXPECT_EQ(span("family=Serif italic=1").italic, 1);
    // synth= names what may be synthesised; the span keeps what may not, and that it said so.
    struct SynthCase {
        const char* token;
        uint8_t noSynth, given;
    };
    for (const SynthCase& c : {SynthCase{"", 0, 0}, SynthCase{"synth=none", 3, 32}, SynthCase{"synth=weight", 2, 32},
                               SynthCase{"synth=style", 1, 32}, SynthCase{"synth=weight+style", 0, 32}}) {
        const UiDocDecl d = span(c.token);
        EXPECT_EQ(d.span.no_synth, c.noSynth) << c.token;
        EXPECT_EQ(d.span.given, c.given) << c.token;
    }
    EXPECT_EQ(spanRefusal("synth=bold"), "synth= does not accept 'bold'");
    const std::string literal = "a span's text is literal; localize the paragraph instead, or write @@ for a leading @";
    EXPECT_EQ(spanRefusal("text=@title"), literal);
    EXPECT_EQ(spanRefusal("text=@"), literal);
    EXPECT_EQ(spanRefusal("weight=0"), "weight= does not accept '0'");
    EXPECT_EQ(spanRefusal("size=65535"), "size= does not accept '65535'");
    EXPECT_EQ(spanRefusal("size=10%"), "size= does not accept '10%'");
    EXPECT_EQ(spanRefusal("deco=overline"), "deco= does not accept 'overline'");
    EXPECT_EQ(spanRefusal("target=\"\""), "target= does not accept ''");
    EXPECT_EQ(spanRefusal("font=3 family=Serif"), "font= and family= both name the face of 's'; give one of them");
    EXPECT_EQ(spanRefusal("italic=1"), "italic= picks a face of a family=; give 's' a family");
    EXPECT_EQ(spanRefusal("w=4"),
              "unknown span key 'w'; expected one of text|font|size|tint|tracking|weight|deco|target|family|italic|ivalign|synth");

    auto faceRefusal = [](const std::string& keys) {
        UiDocParse p = UiDoc::Parse("canvas c space=screen\n  fontface f " + keys + "\n");
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.line, 2u);
        return p.message;
    };
    EXPECT_EQ(faceRefusal("family=A src=/a weight=0"), "weight= does not accept '0'");
    EXPECT_EQ(faceRefusal("family=A src=/a weight=bold"), "weight= does not accept 'bold'");
    EXPECT_EQ(faceRefusal("family=A src=/a italic=yes"), "italic= does not accept 'yes'");
    EXPECT_EQ(faceRefusal("family=\"\" src=/a"), "family= does not accept ''");
    EXPECT_EQ(faceRefusal("family=A"), "fontface needs family= and src=");
    EXPECT_EQ(faceRefusal("style=italic"), "fontface does not take 'style'; expected family|src|weight|italic");
}

TEST(UiDocParser, SplitTextValue) {
    EXPECT_EQ(UiDoc::SplitTextValue("@@x").text, "@x");
    EXPECT_FALSE(UiDoc::SplitTextValue("@@x").is_key);
    EXPECT_TRUE(UiDoc::SplitTextValue("@").is_key);
    EXPECT_EQ(UiDoc::SplitTextValue("@").text, "");
    EXPECT_TRUE(UiDoc::SplitTextValue("@title").is_key);
    EXPECT_EQ(UiDoc::SplitTextValue("plain").text, "plain");
}

// Inline items reach the tree check through keys that later groups decode; the check
// itself is tested on records shaped as those keys leave them.
TEST(UiDocParser, InlinePlacement) {
    auto decl = [](const char* name, uint8_t kind, uint32_t parent) {
        UiDocDecl d;
        d.name = name;
        d.kind = kind;
        d.parent = parent;
        d.line = 5;
        return d;
    };
    std::vector<UiDocDecl> decls;
    UiDocDecl canvas = decl("c", 0, 0xFFFFFFFFu);
    canvas.is_canvas = 1;
    decls.push_back(canvas);
    decls.push_back(decl("t", 2, 0));        // 1: text element
    UiDocDecl box = decl("b", 0, 1);         // 2: inline box inside the text
    box.is_inline = 1;
    box.inline_kind = 0;
    decls.push_back(box);
    decls.push_back(decl("p", 0, 0));        // 3: plain panel
    UiDocDecl styled = decl("s", 0, 0);      // 4: panel with a text-style key
    styled.style_given = 1;
    decls.push_back(styled);
    UiDocDecl carrying = decl("ct", 2, 0);   // 5: text element with text=
    carrying.has_text = 1;
    decls.push_back(carrying);
    UiDocDecl atomic = decl("a", 0, 3);      // 6: atomic item under the plain panel
    atomic.is_inline = 1;
    atomic.inline_kind = 1;
    decls.push_back(atomic);

    UiDocError e;
    UiDocDecl span = decl("x", 0, 2);
    span.is_span = 1;
    EXPECT_TRUE(UiDoc::CheckInlinePlacement(decls, span, e));  // through the box to the text
    span.parent = 4;
    EXPECT_TRUE(UiDoc::CheckInlinePlacement(decls, span, e));
    span.parent = 3;
    ASSERT_FALSE(UiDoc::CheckInlinePlacement(decls, span, e));
    EXPECT_EQ(e.message, "a span lives under a text element or an inline box, and 'p' is neither");
    EXPECT_EQ(e.line, 5u);
    span.parent = 5;
    ASSERT_FALSE(UiDoc::CheckInlinePlacement(decls, span, e));
    EXPECT_EQ(e.message,
              "'ct' carries text= and inline lines; a paragraph's text is its spans' text, so drop one of them");
    span.parent = 6;  // an atomic item stops the walk and is no paragraph here
    ASSERT_FALSE(UiDoc::CheckInlinePlacement(decls, span, e));
    EXPECT_EQ(e.message, "a span lives under a text element or an inline box, and 'a' is neither");

    UiDocDecl item = decl("i", 0, 3);
    item.is_inline = 1;
    item.inline_kind = 1;
    ASSERT_FALSE(UiDoc::CheckInlinePlacement(decls, item, e));
    EXPECT_EQ(e.message, "an inline item lives under a text element or an inline box, and 'p' is neither");
    item.parent = 2;
    EXPECT_TRUE(UiDoc::CheckInlinePlacement(decls, item, e));

    UiDocDecl panel = decl("q", 0, 2);
    ASSERT_FALSE(UiDoc::CheckInlinePlacement(decls, panel, e));
    EXPECT_EQ(e.message, "'b' is an inline box; it holds spans and inline items, and 'q' is neither");
    panel.parent = 3;
    EXPECT_TRUE(UiDoc::CheckInlinePlacement(decls, panel, e));
}

// Random trees written with blank lines, comments and quoted names: every declaration's
// parent must be the one a plain recursive model assigns.
TEST(UiDocParser, RandomTreesMatchModel) {
    std::mt19937 rng(5);
    for (int iter = 0; iter < 200; ++iter) {
        std::string doc = "# generated\ncanvas \"root c\" space=world\n";
        std::vector<uint32_t> modelParent = {0xFFFFFFFFu};
        std::vector<uint32_t> modelLine = {2};
        std::vector<uint32_t> chain = {0};  // declaration index at each level
        uint32_t line = 2;
        const int count = 1 + static_cast<int>(rng() % 60);
        for (int i = 0; i < count; ++i) {
            if (rng() % 5 == 0) {
                doc += (rng() % 2) ? "\n" : "      # note\n";
                ++line;
            }
            const uint32_t level = 1 + static_cast<uint32_t>(rng() % chain.size());
            chain.resize(level);
            const uint32_t index = static_cast<uint32_t>(modelParent.size());
            modelParent.push_back(chain[level - 1]);
            chain.push_back(index);
            doc += std::string(2 * level, ' ') + "panel \"n " + std::to_string(i) + "\" z=" + std::to_string(i) + "\n";
            modelLine.push_back(++line);
        }
        UiDocParse p = ParseOk(doc);
        ASSERT_EQ(p.declarations.size(), modelParent.size());
        for (size_t i = 0; i < modelParent.size(); ++i) {
            EXPECT_EQ(p.declarations[i].parent, modelParent[i]) << i << "\n" << doc;
            EXPECT_EQ(p.declarations[i].line, modelLine[i]) << i;
            if (i > 0) {
                EXPECT_EQ(p.declarations[i].name, "n " + std::to_string(i - 1));
                EXPECT_EQ(p.declarations[i].z, static_cast<int16_t>(i - 1));
            }
        }
    }
}

TEST(UiDocParser, FontFaceDefaultsAndSpanPlacementBlock) {
    UiDocParse p = ParseOk("canvas c space=screen\n  fontface f family=A src=a.ttf\n");
    ASSERT_EQ(p.font_faces.size(), 1u);
    EXPECT_EQ(p.font_faces[0].family, "A");
    EXPECT_EQ(p.font_faces[0].src, "a.ttf");  // relative: the apply step checks the path
    EXPECT_EQ(p.font_faces[0].weight, 400);
    EXPECT_EQ(p.font_faces[0].italic, 0);
    EXPECT_EQ(UiDoc::Parse("canvas c space=screen\n  fontface f family=A src=/a weight=1001\n").message,
              "weight= does not accept '1001'");

    // A span under an element with every placement key set keeps none of them.
    p = ParseOk("canvas c space=screen\n  text t preset=top-left x=5 w=7 rot=3 z=2 sprite=1 flags=9 scroll=y\n"
                "    span s text=hi size=0\n");
    ASSERT_EQ(p.declarations.size(), 3u);
    const UiDocDecl& s = p.declarations[2];
    EXPECT_EQ(s.span.size_px, 0);
    EXPECT_EQ(s.span.size_frac, 1);
    EXPECT_EQ(s.span.given, 2);
    const float* floats[] = {s.anchor_min, s.anchor_max, s.pos, s.vel, s.size, s.pivot, s.scroll_pos};
    for (const float* pair : floats) {
        EXPECT_EQ(pair[0], 0.0f);
        EXPECT_EQ(pair[1], 0.0f);
    }
    for (uint16_t m : s.min_max_px) EXPECT_EQ(m, 0);
    EXPECT_EQ(s.place_flags | s.size_keywords | s.corner | s.scroll, 0);
    EXPECT_EQ(s.rot, 0.0f);
    EXPECT_EQ(s.grow, 0.0f);
    EXPECT_EQ(s.z, 0);
    EXPECT_EQ(s.sprite | s.slice | s.shortcut | s.script, 0u);
    EXPECT_EQ(s.flags, 0);
    for (float t : s.tint) EXPECT_EQ(t, 1.0f);

    const std::string base = "canvas c space=screen\n  text t\n    span s ";
    EXPECT_EQ(UiDoc::Parse(base + "size=-1\n").message, "size= does not accept '-1'");
    EXPECT_EQ(UiDoc::Parse(base + "pad=1,1,1,1\n").message,
              "unknown span key 'pad'; expected one of text|font|size|tint|tracking|weight|deco|target|family|italic|ivalign|synth");
    EXPECT_EQ(UiDoc::Parse(base + "tint=1,1,1\n").message, "tint= does not accept '1,1,1'");
    const UiDocDecl styled = ParseOk(base + "font=2 tint=0,0,0,1 tracking=-1 weight=600 ivalign=super target=t\n").declarations[2];
    EXPECT_EQ(styled.span.given, 1 | 4 | 8 | 16);
    EXPECT_EQ(styled.span.valign, 5);
    EXPECT_EQ(styled.span.target, "t");
    EXPECT_EQ(ParseOk(base + "family=Serif\n").declarations[2].span.given, 1);
}
