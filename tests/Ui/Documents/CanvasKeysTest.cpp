#include <string>

#include "DocTestSupport.h"

using namespace UiDocTest;

namespace {

UiDocCanvas Canvas(const std::string& keys) {
    UiDocParse p = ParseOk("canvas c " + keys + "\n");
    return p.declarations.empty() ? UiDocCanvas{} : p.declarations[0].canvas;
}

std::string CanvasRefusal(const std::string& keys) {
    UiDocParse p = UiDoc::Parse("canvas c " + keys + "\n  panel p\n");
    EXPECT_FALSE(p.ok) << keys;
    EXPECT_EQ(p.line, 1u) << keys;
    return p.message;
}

}  // namespace

TEST(CanvasKeys, SpaceDefaults) {
    UiDocCanvas w = Canvas("space=world");
    EXPECT_EQ(w.space, 1);
    EXPECT_EQ(w.size_x, 1024);
    EXPECT_EQ(w.size_y, 768);
    EXPECT_EQ(w.ref_w, 1920);
    EXPECT_EQ(w.ref_h, 1080);
    EXPECT_EQ(w.scale_mode, 0);
    EXPECT_EQ(w.pixel_snap, 0);
    EXPECT_EQ(w.blend, 0);
    EXPECT_EQ(w.ppm, 1024.0f);
    EXPECT_EQ(w.rot[3], 1.0f);
    UiDocCanvas s = Canvas("space=screen");
    EXPECT_EQ(s.space, 0);
    EXPECT_EQ(s.scale_mode, 1);
    EXPECT_EQ(s.pixel_snap, 1);
    EXPECT_EQ(s.ppm, 1000.0f);
    EXPECT_EQ(s.tint[0], 1.0f);
}

TEST(CanvasKeys, Values) {
    UiDocCanvas c = Canvas("w=800 h=600 space=world");
    EXPECT_EQ(c.size_x, 800);
    EXPECT_EQ(c.ref_w, 800);
    EXPECT_EQ(c.ref_h, 600);
    c = Canvas("refw=1920 w=800 h=600 space=world");
    EXPECT_EQ(c.ref_w, 1920);
    EXPECT_EQ(c.ref_h, 600);
    c = Canvas("space=world w=100.9 h=70000");
    EXPECT_EQ(c.size_x, 100);
    EXPECT_EQ(c.size_y, 65535);
    EXPECT_EQ(c.ref_h, 65535);
    EXPECT_EQ(Canvas("space=screen refw=+640").ref_w, 640);
    c = Canvas("space=screen scale=pixel snap=false blend=display layer=-32768 x=1.5 y=-2 z=3 tint=2,0,0,1 "
               "scroll=both scrolldrag=1 scrollbar=overlay scrollx=3 scrolly=4 ppm=250");
    EXPECT_EQ(c.scale_mode, 0);
    EXPECT_EQ(c.pixel_snap, 0);
    EXPECT_EQ(c.blend, 1);
    EXPECT_EQ(c.sort_layer, -32768);
    EXPECT_EQ(c.pos[0], 1.5f);
    EXPECT_EQ(c.pos[1], -2.0f);
    EXPECT_EQ(c.pos[2], 3.0f);
    EXPECT_EQ(c.tint[0], 2.0f);
    EXPECT_EQ(c.scroll, 3 | 4 | 8);
    EXPECT_EQ(c.scroll_pos[1], 4.0f);
    EXPECT_EQ(c.ppm, 250.0f);
}

TEST(CanvasKeys, Refusals) {
    struct Case {
        const char* keys;
        const char* message;
    };
    const Case cases[] = {
        {"", "a canvas needs space=screen|world"},
        {"colour=1", "a canvas needs space=screen|world"},
        {"space=Screen", "space= must be screen|world, not 'Screen'"},
        {"space=screen colour=1",
         "unknown canvas key 'colour'; expected one of "
         "space|w|h|refw|refh|ppm|scale|snap|blend|layer|x|y|z|tint|scroll|scrollbar|scrolldrag|scrollx|scrolly"},
        {"space=screen w=800", "w= and h= describe one size and must be given together"},
        {"space=screen h=800 colour=1",
         "unknown canvas key 'colour'; expected one of "
         "space|w|h|refw|refh|ppm|scale|snap|blend|layer|x|y|z|tint|scroll|scrollbar|scrolldrag|scrollx|scrolly"},
        {"space=screen w=0.5 h=1", "w= does not accept '0.5'"},
        {"space=screen w=50% h=1", "w= does not accept '50%'"},
        {"space=screen refw=0", "refw= does not accept '0'"},
        {"space=screen refw=65536", "refw= does not accept '65536'"},
        {"space=screen ppm=0", "ppm= does not accept '0'"},
        {"space=screen ppm=-1", "ppm= does not accept '-1'"},
        {"space=screen ppm=50%", "ppm= does not accept '50%'"},
        {"space=screen tint=1,1,1", "tint= does not accept '1,1,1'"},
        {"space=screen tint=1,1,1,1,1", "tint= does not accept '1,1,1,1,1'"},
        {"space=screen scrollx=-5", "scrollx= does not accept '-5'"},
        {"space=screen layer=32768", "layer= does not accept '32768'"},
        {"space=screen scale=Pixel", "scale= does not accept 'Pixel'"},
        {"space=screen x=5%", "x= does not accept '5%'"},
    };
    for (const Case& c : cases) EXPECT_EQ(CanvasRefusal(c.keys), c.message) << c.keys;
}
