#include <string>

#include "DocTestSupport.h"
#include "Ui/Documents/VectorLines.h"

using namespace UiDocTest;

namespace {

// A vector element with the given inline lines; returns its store.
std::shared_ptr<UiVectorData> Vector(const std::string& lines) {
    UiDocParse p = ParseOk("canvas c space=screen\n  vector v\n" + lines);
    if (p.declarations.size() < 2) return nullptr;
    return p.declarations[1].vector;
}

Refusal VectorRefusal(const std::string& lines) { return Refuse("canvas c space=screen\n  vector v\n" + lines); }

struct FileResult {
    bool ok;
    std::string message;
    uint32_t line;
    UiVectorData store;
};

FileResult File(const std::string& text) {
    FileResult r;
    r.ok = UiDoc::ParseVectorFile(text, r.store, r.message, r.line);
    return r;
}

}  // namespace

TEST(VectorLines, Placement) {
    EXPECT_EQ(Refuse("canvas c space=screen\n  panel p\n    path d=M0,0\n"),
              (Refusal{3, "a path line sits directly under a vector element, and 'p' is not one"}));
    EXPECT_EQ(Refuse("canvas c space=screen\n  path d=M0,0\n"),
              (Refusal{2, "a path line sits directly under a vector element, and 'c' is not one"}));
    EXPECT_EQ(Refuse("canvas c space=screen\npath d=M0,0\n"), (Refusal{2, "a path line sits directly under a vector element"}));
    EXPECT_EQ(Refuse("path d=M0,0\ncanvas c space=screen\n"), (Refusal{1, "a path line sits directly under a vector element"}));
    EXPECT_EQ(Refuse("canvas c space=screen\n  vector v\n      clip k d=M0,0\n"),
              (Refusal{3, "a clip line sits directly under a vector element"}));
    // Lines go to the vector element they stand under, and add no declaration.
    UiDocParse p = ParseOk("canvas c space=screen\n  vector a\n    path d=M0,0\n  vector b\n    path d=M1,1\n    path d=M2,2\n");
    ASSERT_EQ(p.declarations.size(), 3u);
    EXPECT_EQ(p.declarations[1].vector->PathCount(), 1u);
    EXPECT_EQ(p.declarations[2].vector->PathCount(), 2u);
}

TEST(VectorLines, PathKeys) {
    auto s = Vector("    path d=M0,0 fill=#0f08 stroke=none sw=0 rule=evenodd cap=square join=bevel miter=1 dash=4,2 "
                    "dashoff=-3 opacity=0.5\n");
    ASSERT_TRUE(s);
    VectorPathStyle st = s->ReadPathStyle(0);
    EXPECT_EQ(st.fill_kind, 1);
    EXPECT_EQ(st.fill, 0u | (255u << 8) | (0u << 16) | (136u << 24));
    EXPECT_EQ(st.stroke_kind, 0);
    EXPECT_EQ(st.stroke_width, 0.0f);
    EXPECT_EQ(st.rule, 1);
    EXPECT_EQ(st.cap, 2);
    EXPECT_EQ(st.join, 2);
    EXPECT_EQ(st.dash, (std::vector<float>{4, 2}));
    EXPECT_EQ(st.dash_offset, -3.0f);
    EXPECT_EQ(st.opacity, 128);
    // Defaults.
    st = Vector("    path d=M0,0\n")->ReadPathStyle(0);
    EXPECT_EQ(st, VectorPathStyle{});

    struct Case {
        const char* keys;
        const char* message;
    };
    const Case cases[] = {
        {"fill=#12345", "fill= does not accept '#12345'"},
        {"fill=red", "fill= does not accept 'red'"},
        {"opacity=1.5", "opacity= does not accept '1.5'"},
        {"opacity=-0.1", "opacity= does not accept '-0.1'"},
        {"sw=-1", "sw= does not accept '-1'"},
        {"miter=0.5", "miter= does not accept '0.5'"},
        {"dash=4,,2", "dash= does not accept '4,,2'"},
        {"dash=4,2,", "dash= does not accept '4,2,'"},
        {"fill=url(g)", "url(g) names no grad line above it"},
        {"clip=k", "clip=k names no clip line above it"},
        {"colour=1", "unknown path key 'colour'; expected d fill rule stroke sw cap join miter dash dashoff opacity clip"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VectorRefusal(std::string("    path d=M0,0 ") + c.keys + "\n"), (Refusal{3, c.message})) << c.keys;
    std::string dash65 = "0";
    for (int i = 0; i < 64; ++i) dash65 += ",1";
    EXPECT_EQ(VectorRefusal("    path d=M0,0 dash=" + dash65 + "\n").message, "dash= does not accept '" + dash65 + "'");
    EXPECT_EQ(VectorRefusal("    path fill=none\n"), (Refusal{3, "a path line needs d= path data"}));
    EXPECT_EQ(VectorRefusal("    path d=\n"), (Refusal{3, "path data draws nothing; it needs at least an M"}));
    EXPECT_EQ(VectorRefusal("    clip k\n"), (Refusal{3, "a clip line needs d= path data"}));
    EXPECT_EQ(VectorRefusal("    clip k d=M0,0 fill=#fff\n"), (Refusal{3, "unknown clip key 'fill'; expected d rule"}));
}

TEST(VectorLines, GradientsAndClips) {
    auto s = Vector("    grad g stops=0:#000,1:#fff\n    path d=M0,0 fill=url(g) stroke=url(g)\n");
    ASSERT_TRUE(s);
    VectorGradient g = s->ReadGradient(0);
    EXPECT_EQ(g.type, 0);
    EXPECT_EQ(g.coords[2], 1.0f);
    EXPECT_EQ(g.xf[0], 1.0f);
    ASSERT_EQ(g.stops.size(), 2u);
    EXPECT_EQ(g.stops[1].colour, 0xFFFFFFFFu);
    EXPECT_EQ(s->ReadPathStyle(0).fill_kind, 2);
    EXPECT_EQ(s->ReadPathStyle(0).fill, 0u);

    s = Vector("    clip k d=M0,0\n    clip k d=M1,1 rule=evenodd\n    path d=M0,0 clip=k\n");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->PathCount(), 3u);
    EXPECT_EQ(s->clip_names.size(), 1u);
    EXPECT_EQ(s->kind, (std::vector<uint8_t>{1, 1, 0}));
    EXPECT_EQ(s->clip_ref, (std::vector<uint16_t>{1, 1, 1}));
    EXPECT_EQ(s->rule[1], 1);

    s = Vector("    grad r type=radial cx=0.2 units=user spread=reflect xf=1,0,0,1,5,6 stops=0.5:#f00,0.2:#00f\n");
    ASSERT_TRUE(s);
    g = s->ReadGradient(0);
    EXPECT_EQ(g.type, 1);
    EXPECT_FLOAT_EQ(g.coords[0], 0.2f);
    EXPECT_FLOAT_EQ(g.coords[3], 0.2f);  // fx follows cx
    EXPECT_FLOAT_EQ(g.coords[4], 0.5f);
    EXPECT_EQ(g.units, 1);
    EXPECT_EQ(g.spread, 1);
    EXPECT_EQ(g.xf[4], 5.0f);
    EXPECT_EQ(g.stops[1].offset, 0.5f);  // offsets never decrease
    s = Vector("    grad r cx=0.5 type=radial fx=0.1 stops=-1:#f00,2:#00f\n");
    ASSERT_TRUE(s);
    g = s->ReadGradient(0);
    EXPECT_FLOAT_EQ(g.coords[3], 0.1f);
    EXPECT_EQ(g.stops[0].offset, 0.0f);
    EXPECT_EQ(g.stops[1].offset, 1.0f);
    ASSERT_TRUE(Vector("    grad g x1=0.1 type=linear stops=0:#000,1:#fff\n"));
    std::string stops256 = "0:#000";
    for (int i = 1; i < 256; ++i) stops256 += ",1:#fff";
    ASSERT_TRUE(Vector("    grad g stops=" + stops256 + "\n"));
    // The same name in another vector is another store.
    ParseOk("canvas c space=screen\n  vector a\n    grad g stops=0:#000,1:#fff\n  vector b\n    grad g stops=0:#000,1:#fff\n");

    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"grad g type=radial r=-1 stops=0:#000,1:#fff", "r= does not accept '-1' on a radial grad"},
        {"grad g x1=abc stops=0:#000,1:#fff", "x1= does not accept 'abc' on a linear grad"},
        {"grad g cx=0.5 stops=0:#000,1:#fff", "cx= does not accept '0.5' on a linear grad"},
        {"grad g type=conic", "type= does not accept 'conic'"},
        {"grad g stops=0:#f00,", "stops= does not accept '0:#f00,'"},
        {"grad g stops=0:red", "stops= does not accept '0:red'"},
        {"grad g stops=0%:#f00", "stops= does not accept '0%:#f00'"},
        {"grad g units=px stops=0:#000", "units= does not accept 'px'"},
        {"grad g xf=1,0,0,1,0 stops=0:#000", "xf= does not accept '1,0,0,1,0'"},
        {"grad g units=user", "grad g needs stops=<offset>:<#colour>,..."},
        {"grad g angle=3",
         "unknown grad key 'angle'; expected type units spread xf stops and x1 y1 x2 y2 (linear) or cx cy r fx fy fr (radial)"},
    };
    for (const Case& c : cases) EXPECT_EQ(VectorRefusal(std::string("    ") + c.line + "\n"), (Refusal{3, c.message})) << c.line;
    EXPECT_EQ(VectorRefusal("    grad g stops=" + stops256 + ",1:#fff\n").line, 3u);
    EXPECT_EQ(VectorRefusal("    grad g stops=0:#000\n    grad g stops=0:#000\n"),
              (Refusal{4, "grad g is declared twice in this vector"}));
}

TEST(VectorFiles, Lines) {
    FileResult r = File("# icon\n\ngrad g stops=0:#000,1:#fff\npath d=\"M0 0 L10 0 L10 10 Z\" fill=url(g)\nclip c d=M0,0\n"
                        "path d=M0,0 d=M5,5 clip=c");
    ASSERT_TRUE(r.ok) << r.line << ": " << r.message;
    EXPECT_EQ(r.line, 0u);
    EXPECT_EQ(r.store.PathCount(), 3u);
    // A repeated d= uses the first.
    std::vector<double> pts;
    VectorSubpathView view;
    ASSERT_TRUE(r.store.DecodeSubpath(r.store.SubpathCount() - 1, pts, view));
    EXPECT_EQ(pts, (std::vector<double>{0, 0}));

    r = File("");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.store.PathCount(), 0u);
    r = File("# only\n\n   \n");
    EXPECT_TRUE(r.ok);

    struct Case {
        const char* text;
        uint32_t line;
        const char* message;
    };
    const Case cases[] = {
        {"path d=M0,0\r\n", 0, "a vector file is LF-only and this one carries a carriage return"},
        {"# a\n  path d=M0,0\n", 2, "a vector file holds path, grad and clip lines at column 0"},
        {"\n\n  # indented comment\n", 3, "a vector file holds path, grad and clip lines at column 0"},
        {"\xEF\xBB\xBFpath d=M0,0\n", 1, "a vector file holds path, grad and clip lines at column 0"},
        {"#\"open comment\n", 1, "a quoted value is not closed"},
        {"grad g1 units=user\n", 1, "grad g1 needs stops=<offset>:<#colour>,..."},
        {"path d=M0 0\n", 1, "'0' is not a key=value pair"},
        {"path fill=url(g) d=M0,0\ngrad g stops=0:#000,1:#fff\n", 1, "url(g) names no grad line above it"},
        {"grad\n", 1, "'grad' needs a name"},
        {"clip \"k d=M0\n", 1, "a quoted value is not closed"},
        {"panel p\n", 1, "a vector file holds path, grad and clip lines at column 0"},
    };
    for (const Case& c : cases) {
        r = File(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(r.line, c.line) << c.text;
        EXPECT_EQ(r.message, c.message) << c.text;
    }
}
