#include <string>

#include "DocTestSupport.h"

using namespace UiDocTest;

TEST(ElementKeys, KindDefaults) {
    UiDocDecl p = Element("panel p");
    EXPECT_EQ(p.preset, 15);
    EXPECT_EQ(p.anchor_min[0], 0.0f);
    EXPECT_EQ(p.anchor_max[0], 1.0f);
    EXPECT_EQ(p.anchor_min[1], 0.0f);
    EXPECT_EQ(p.anchor_max[1], 1.0f);
    EXPECT_EQ(p.pivot[0], 0.5f);
    EXPECT_EQ(p.size[0], -0.1f);
    EXPECT_EQ(p.size[1], -0.1f);
    EXPECT_EQ(p.place_flags, 12);
    EXPECT_EQ(p.tint[0], 0.16f);
    EXPECT_EQ(p.tint[3], 0.9f);
    EXPECT_EQ(p.flags, 2);

    struct Case {
        const char* line;
        int32_t preset;
        float w, h;
        uint8_t fractionBits;
        uint16_t flags;
        float tint0;
    };
    const Case cases[] = {
        {"button b", 5, 160, 48, 0, 0x42, 0.26f},
        {"button b preset=top-left", 0, 160, 48, 0, 0x42, 0.26f},
        {"text t", 5, 240, 32, 0, 0, 1.0f},
        {"input i", 5, 240, 32, 0, 0x62, 1.0f},
        {"image i", 5, 128, 128, 0, 0, 1.0f},
        {"vector v", 5, 128, 128, 0, 0, 1.0f},
        {"panel p preset=center", 5, 0.9f, 0.9f, 12, 2, 0.16f},
        {"image i preset=stretch-h", 7, -0.1f, 128, 4, 0, 1.0f},
        {"panel p preset=stretch-v-right", 14, 0.9f, -0.1f, 12, 2, 0.16f},
    };
    for (const Case& c : cases) {
        UiDocDecl d = Element(c.line);
        EXPECT_EQ(d.preset, c.preset) << c.line;
        EXPECT_FLOAT_EQ(d.size[0], c.w) << c.line;
        EXPECT_FLOAT_EQ(d.size[1], c.h) << c.line;
        EXPECT_EQ(d.place_flags & 12, c.fractionBits) << c.line;
        EXPECT_EQ(d.flags, c.flags) << c.line;
        EXPECT_FLOAT_EQ(d.tint[0], c.tint0) << c.line;
    }
    UiDocDecl tl = Element("button b preset=top-left");
    EXPECT_EQ(tl.anchor_max[0], 0.0f);
    EXPECT_EQ(tl.pivot[0], 0.0f);
    EXPECT_EQ(tl.pivot[1], 0.0f);
    // The preset is read before every other key, wherever it stands.
    UiDocDecl late = Element("panel p x=5 preset=bottom-right");
    EXPECT_EQ(late.preset, 10);
    EXPECT_EQ(late.pos[0], 5.0f);
    EXPECT_EQ(late.anchor_min[0], 1.0f);
    // Inputs get their text style before any key.
    UiDocDecl in = Element("input i");
    EXPECT_EQ(in.is_input, 1);
    EXPECT_EQ(in.valign, 1);
    EXPECT_EQ(in.wrap, 0);
    EXPECT_EQ(in.ws, 3);
    EXPECT_EQ(Element("panel p").wrap, 1);
    // A vector gets its own path store.
    UiDocDecl v = Element("vector v");
    EXPECT_EQ(v.is_vector, 1);
    ASSERT_TRUE(v.vector);
    EXPECT_EQ(v.vector->scale, 256u);
    EXPECT_FALSE(Element("panel p").vector);
}

TEST(ElementKeys, PresetAndAnchors) {
    EXPECT_EQ(ElementRefusal("panel p preset=Center"), "preset= names no anchor preset: 'Center'");
    EXPECT_EQ(ElementRefusal("panel p Preset=center").substr(0, 29), "unknown element key 'Preset';");
    UiDocDecl a = Element("panel p anchors=0,0,1,1");
    EXPECT_EQ(a.preset, 15);
    UiDocDecl b = Element("panel p preset=top-left anchors=0,0,0.5,1");
    EXPECT_EQ(b.preset, -1);
    EXPECT_EQ(b.anchor_max[0], 0.5f);
    EXPECT_EQ(b.pivot[0], 0.0f);  // the preset's pivot stays
    EXPECT_EQ(Element("panel p anchors=0.50005,0,0.5,0").preset, 1);
}

TEST(ElementKeys, PlacementValues) {
    UiDocDecl d = Element("panel p x=50% y=-20 pivot=0.25,1 vel=1,-2 rot=45 z=-32768 grow=0 sprite=4294967295 "
                          "tint=2,0,0,1 slice=16909060 corner=255 shortcut=7 script=9");
    EXPECT_EQ(d.pos[0], 0.5f);
    EXPECT_EQ(d.place_flags & 3, 1);
    EXPECT_EQ(d.pos[1], -20.0f);
    EXPECT_EQ(d.pivot[0], 0.25f);
    EXPECT_EQ(d.vel[1], -2.0f);
    EXPECT_EQ(d.rot, 45.0f);
    EXPECT_EQ(d.z, -32768);
    EXPECT_EQ(d.sprite, 4294967295u);
    EXPECT_EQ(d.tint[0], 2.0f);
    EXPECT_EQ(d.slice, 16909060u);
    EXPECT_EQ(d.corner, 255);
    EXPECT_EQ(d.shortcut, 7u);
    EXPECT_EQ(d.script, 9u);
    for (const char* bad : {"z=32768", "corner=256", "flags=-1", "rot=45%", "grow=-1", "hidden=yes", "sprite=4294967296",
                            "pivot=1", "tint=1,1,1", "x=5px", "w=10em", "interactive=2"}) {
        const std::string text(bad);
        const size_t eq = text.find('=');
        EXPECT_EQ(ElementRefusal("panel p " + text), text.substr(0, eq) + "= does not accept '" + text.substr(eq + 1) + "'");
    }
}

TEST(ElementKeys, FlagsHiddenInteractive) {
    EXPECT_EQ(Element("panel p flags=0 hidden=1").flags, 1);
    EXPECT_EQ(Element("panel p hidden=1 flags=0").flags, 1);
    EXPECT_EQ(Element("button b interactive=false").flags, 0x02);
    EXPECT_EQ(Element("text t interactive=true hidden=true").flags, 0x41);
    EXPECT_EQ(Element("panel p flags=65535 hidden=0 interactive=0").flags, 0xFFBE);
}

TEST(ElementKeys, Sizes) {
    UiDocDecl d = Element("panel p w=100 h=50%");
    EXPECT_EQ(d.size[0], 100.0f);
    EXPECT_EQ(d.place_flags & 12, 8);
    EXPECT_EQ(d.size[1], 0.5f);
    EXPECT_EQ(d.box.len[UiBoxLen::kWidth], UiBoxLen::kAuto);
    EXPECT_EQ(d.box.len[UiBoxLen::kHeight], UiBoxLen::kAuto);
    EXPECT_EQ(d.box_given, 0);

    d = Element("panel p w=100.5 h=33.3%");
    EXPECT_EQ(d.size[0], 100.5f);
    EXPECT_EQ(d.box.len[UiBoxLen::kWidth], 6432);
    EXPECT_EQ(d.box.len[UiBoxLen::kHeight], 5586813);  // floor(0.333 * 2^24 + 0.5)
    EXPECT_TRUE(d.box.box_pct & (1u << UiBoxLen::kHeight));
    EXPECT_FALSE(d.box.box_pct & (1u << UiBoxLen::kWidth));
    EXPECT_EQ(d.box_given, 1);

    d = Element("panel p w=40000");
    EXPECT_EQ(d.size[0], 40000.0f);
    EXPECT_EQ(d.box.len[UiBoxLen::kWidth], 40000 * 64);

    // Saturated: only the compact form.
    d = Element("panel p w=99999999999");
    EXPECT_EQ(d.box.len[UiBoxLen::kWidth], UiBoxLen::kAuto);
    EXPECT_EQ(d.size[0], 99999999999.0f);

    d = Element("panel p w=fit-content h=min-content");
    EXPECT_EQ(d.size_keywords, 1 | 2 | (3 << 2) | (1 << 4));
    EXPECT_EQ(d.size[0], 0.0f);
    EXPECT_EQ(d.place_flags & 12, 0);
}

TEST(ElementKeys, Clamps) {
    UiDocDecl d = Element("panel p minw=0 maxw=0 minh=auto maxh=50%");
    EXPECT_EQ(d.min_max_px[0], 0);
    EXPECT_EQ(d.box.len[UiBoxLen::kMinW], UiBoxLen::kAuto);
    EXPECT_EQ(d.box.len[UiBoxLen::kMaxW], 0);  // an exact 0: a compact 0 means no maximum
    EXPECT_TRUE(d.box.box_flags & 4);
    EXPECT_EQ(d.min_max_px[3], 0);
    EXPECT_EQ(d.box.len[UiBoxLen::kMaxH], 8388608);
    d = Element("panel p minw=12 maxw=300.4 maxh=70000");
    EXPECT_EQ(d.min_max_px[0], 12);
    EXPECT_EQ(d.box.len[UiBoxLen::kMinW], UiBoxLen::kAuto);
    EXPECT_EQ(d.min_max_px[1], 300);
    EXPECT_EQ(d.box.len[UiBoxLen::kMaxW], UiLength::FromPx(300.4));
    EXPECT_EQ(d.min_max_px[3], 65535);
    EXPECT_EQ(d.box.len[UiBoxLen::kMaxH], 70000 * 64);
    EXPECT_EQ(ElementRefusal("panel p minw=-1"), "minw= does not accept '-1'");
    EXPECT_EQ(ElementRefusal("panel p maxh=99999999999"), "maxh= does not accept '99999999999'");
}

TEST(ElementKeys, BoxModel) {
    UiDocDecl d = Element("panel p ml=auto mr=-4 pl=10% pt=2 left=99999999999 basis=content bw=2.5 bc=0,0,0,0.5");
    EXPECT_EQ(d.box.len[UiBoxLen::kMarginL], UiBoxLen::kAuto);
    EXPECT_EQ(d.box.len[UiBoxLen::kMarginR], -256);
    EXPECT_EQ(d.box.len[UiBoxLen::kPadL], 1677722);
    EXPECT_TRUE(d.box.box_pct & (1u << 4));
    EXPECT_EQ(d.box.len[UiBoxLen::kPadT], 128);
    EXPECT_EQ(d.box.len[UiBoxLen::kInsetL], UiBoxLen::kSatHigh);
    EXPECT_EQ(d.box.len[UiBoxLen::kBasis], UiBoxLen::kContent);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(d.box.border_w[s], 160);
        EXPECT_EQ(d.box.border_c[s], 128u << 24);
    }
    d = Element("panel p bw=2 bl=4");
    EXPECT_EQ(d.box.border_w[0], 256);
    EXPECT_EQ(d.box.border_w[1], 128);
    d = Element("panel p bl=4 btc=1,0,0,1");
    EXPECT_EQ(d.box.border_w[0], 256);
    EXPECT_EQ(d.box.border_w[2], 0);
    EXPECT_EQ(d.box.border_c[1], 0xFF0000FFu);
    EXPECT_EQ(d.box.border_c[0], 0xFF000000u);

    d = Element("panel p shrink=300 order=-5 position=absolute float=right clear=both tpart=caption-bottom sizing=border "
                "flowroot=1 aself=flex-end jself=baseline gc=2/span3 gr=-1 aspect=16/9 translate=10,50% natw=120.5 "
                "contain=inline-size layout=flow colcount=3 colw=32767.984375 colfill=auto break=avoid");
    EXPECT_EQ(d.box.shrink, 65535);
    EXPECT_EQ(d.box.order, -5);
    EXPECT_EQ((d.box.box_flags >> 8) & 7, 2);
    EXPECT_EQ((d.box.box_flags >> 5) & 3, 2);
    EXPECT_EQ((d.box.box_flags >> 14) & 3, 3);
    EXPECT_EQ((d.box.box_flags >> 11) & 7, 4);
    EXPECT_EQ(d.box.box_flags & 1, 1);
    EXPECT_EQ((d.box.box_flags >> 3) & 1, 1);
    EXPECT_EQ((d.box.box_flags >> 7) & 1, 1);
    EXPECT_EQ(d.box.aself, 10);
    EXPECT_EQ(d.box.jself, 8);
    EXPECT_EQ(d.box.grid_col[0], 2);
    EXPECT_EQ(d.box.grid_col[1], 0x4003);
    EXPECT_EQ(d.box.grid_row[0], -1);
    EXPECT_EQ(d.box.grid_row[1], 0);
    EXPECT_FLOAT_EQ(d.box.aspect, 1.7777778f);
    EXPECT_EQ(d.box.len[UiBoxLen::kTranslateX], 640);
    EXPECT_EQ(d.box.len[UiBoxLen::kTranslateY], 8388608);
    EXPECT_EQ(d.box.box_pct & (3u << 19), 1u << 20);
    EXPECT_EQ(d.box.len[UiBoxLen::kNaturalW], 7712);
    EXPECT_EQ(d.box.contain, 1);
    EXPECT_EQ((d.box.columns >> 21) & 511, 3u);
    EXPECT_EQ(d.box.columns & 0x1FFFFF, 2097151u);
    EXPECT_EQ(d.box.columns >> 31, 1u);
    EXPECT_EQ(d.box_given, 1);

    EXPECT_EQ(Element("panel p shrink=0.5").box.shrink, 128);
    d = Element("panel p break=whole aspect=auto,4/3");
    EXPECT_EQ((d.box.box_flags >> 7) & 1, 0);
    EXPECT_EQ((d.box.columns >> 30) & 1, 1u);
    EXPECT_TRUE(d.box.box_flags & (1u << 4));
    EXPECT_FLOAT_EQ(d.box.aspect, 4.0f / 3.0f);
    EXPECT_EQ(Element("panel p translate=5").box.len[UiBoxLen::kTranslateY], 0);

    for (const char* bad : {"pl=auto", "pl=-4", "basis=-1", "bw=10%", "bw=-1", "position=Absolute", "colcount=512",
                            "colcount=0", "colw=0", "colw=32768", "aspect=0", "aspect=1/0", "gc=0", "gc=span0",
                            "gc=span10001", "natw=-1", "natw=10%", "order=40000", "shrink=-1", "aself=normal"}) {
        const std::string text(bad);
        const size_t eq = text.find('=');
        EXPECT_EQ(ElementRefusal("panel p " + text), text.substr(0, eq) + "= does not accept '" + text.substr(eq + 1) + "'");
    }
}

TEST(ElementKeys, NaturalWidth) {
    EXPECT_EQ(Element("image i w=50%").box.len[UiBoxLen::kNaturalW], UiBoxLen::kContent);
    EXPECT_EQ(Element("vector v maxw=50%").box.len[UiBoxLen::kNaturalW], UiBoxLen::kContent);
    EXPECT_EQ(Element("image i w=50").box.len[UiBoxLen::kNaturalW], UiBoxLen::kAuto);
    EXPECT_EQ(Element("image i w=50% natw=10").box.len[UiBoxLen::kNaturalW], 640);
    EXPECT_EQ(Element("panel p w=50%").box.len[UiBoxLen::kNaturalW], UiBoxLen::kAuto);
    // The stretched default size of an image is a fraction too.
    EXPECT_EQ(Element("image i preset=stretch").box.len[UiBoxLen::kNaturalW], UiBoxLen::kContent);
}

TEST(ElementKeys, Containers) {
    UiDocDecl d = Element("panel p layout=flex gap=8.5 pad=4,8,4,8 main=space-between cross=end cols=3 cellw=0 cellh=9 "
                          "dir=column fwrap=wrap-reverse tlayout=fixed collapse=true jcontent=space-evenly "
                          "aitems=space-evenly acontent=baseline jitems=flex-start");
    EXPECT_EQ(d.container_given, 1);
    EXPECT_EQ(d.container.layout, 5);
    EXPECT_EQ(d.container.gap_px[0], 9);  // halves away from zero
    EXPECT_EQ(d.container.gap_px[1], 9);
    EXPECT_EQ(d.box.len[UiBoxLen::kGapX], 544);
    EXPECT_EQ(d.box.len[UiBoxLen::kGapY], 544);
    EXPECT_EQ(d.container.pad[1], 8);
    EXPECT_EQ(d.container.main, 4);
    EXPECT_EQ(d.container.cross, 2);
    EXPECT_EQ(d.container.cols, 3);
    EXPECT_EQ(d.container.cellh, 9);
    EXPECT_EQ(d.container.flex_bits, 2 | (2 << 2) | (1 << 6) | (1 << 7));
    EXPECT_EQ(d.container.jcontent, 7);
    EXPECT_EQ(d.container.aitems, 7);
    EXPECT_EQ(d.container.acontent, 8);
    EXPECT_EQ(d.container.jitems, 9);
    d = Element("panel p gap=8");
    EXPECT_EQ(d.container.gap_px[0], 8);
    EXPECT_EQ(d.box.len[UiBoxLen::kGapX], UiBoxLen::kAuto);
    EXPECT_EQ(Element("panel p dir=row-reverse flow=column-dense").container.flex_bits, 1 | (3 << 4));
    d = Element("panel p scroll=y scrollbar=overlay scrolldrag=1 scrollx=4 scrolly=0.5");
    EXPECT_EQ(d.scroll, 6 | 8);
    EXPECT_EQ(d.scroll_pos[0], 4.0f);
    EXPECT_EQ(d.container_given, 0);
    for (const char* bad : {"layout=Flex", "gap=-1", "gap=10%", "gap=70000", "pad=4,8,4", "pad=1.5,0,0,0", "pad=256,0,0,0",
                            "cols=0", "scrollx=-5", "scroll=xy", "dir=up", "collapse=2"}) {
        const std::string text(bad);
        const size_t eq = text.find('=');
        EXPECT_EQ(ElementRefusal("panel p " + text), text.substr(0, eq) + "= does not accept '" + text.substr(eq + 1) + "'");
    }
}

TEST(ElementKeys, TrackListKeys) {
    UiDocDecl d = Element("panel p layout=grid tcols=\"repeat(auto-fill, 100px)\" trows=\"1fr 2fr\" autorows=40px");
    EXPECT_EQ(d.container.tracks.lists[0].auto_position, 0);
    EXPECT_EQ(d.container.tracks.lists[1].tracks.size(), 2u);
    EXPECT_EQ(d.container.tracks.lists[3].tracks.size(), 1u);
    EXPECT_TRUE(d.container.tracks.lists[2].tracks.empty());
    EXPECT_EQ(ElementRefusal("panel p tcols=\"\""), "tcols= the track list is empty");
    EXPECT_EQ(ElementRefusal("panel p autocols=\"repeat(auto-fit, 10px)\""),
              "autocols= a track list holds at most one auto-fill or auto-fit repeat");
}

TEST(ElementKeys, UnknownKeyListsAllNames) {
    const std::string m = ElementRefusal("panel p colour=1");
    const std::string prefix = "unknown element key 'colour'; expected one of ";
    ASSERT_EQ(m.substr(0, prefix.size()), prefix);
    const std::string list = m.substr(prefix.size());
    EXPECT_EQ(std::count(list.begin(), list.end(), '|'), 163);
    EXPECT_EQ(list.find(' '), std::string::npos);
    EXPECT_EQ(list.substr(0, 19), "src|fit|fitpos|view");
    EXPECT_EQ(list.substr(list.size() - 26), "color|pcolor|tile|tilesize");
    EXPECT_EQ(list, UiDoc::JoinKeyNames(UiDoc::kElementKeys));
    EXPECT_EQ(UiDoc::kElementKeys.size(), 164u);
    // Every name in the list is known: none of them gives the unknown-key message.
    for (std::string_view key : UiDoc::kElementKeys) {
        UiDocParse p = UiDoc::Parse("canvas c space=screen\n  panel p " + std::string(key) + "=\x01\n");
        EXPECT_EQ(p.message.find("unknown element key"), std::string::npos) << key;
    }
}

// The parser refuses a key given twice on one line; the element validator itself decodes
// every token in order, so the later of two wins and a second preset has no effect.
TEST(ElementKeys, ValidatorDecodesRepeatedKeysInOrder) {
    auto validate = [](std::vector<UiDocKeyValue> pairs, uint8_t kind = 0) {
        UiDocLine line;
        line.level = 1;
        line.line = 7;
        line.type = UiDoc::ElementKindName(kind);
        line.name = "p";
        line.pairs = std::move(pairs);
        UiDocDecl d;
        d.name = "p";
        d.kind = kind;
        d.line = 7;
        UiDocError e;
        EXPECT_TRUE(UiDoc::ValidateElement(line, d, e)) << e.message;
        return d;
    };
    UiDocDecl d = validate({{"w", "max-content"}, {"w", "20"}});
    EXPECT_EQ(d.size_keywords, 0);
    EXPECT_EQ(d.size[0], 20.0f);
    EXPECT_EQ(validate({{"w", "10"}, {"w", "20"}}).size[0], 20.0f);
    EXPECT_EQ(validate({{"minw", "auto"}, {"minw", "5"}}).box.box_flags & 2, 0);
    EXPECT_EQ(validate({{"preset", "top-left"}, {"preset", "center"}}).preset, 0);
    UiDocLine bad;
    bad.line = 9;
    bad.pairs = {{"z", "1"}, {"z", "x"}};
    UiDocDecl d2;
    UiDocError e;
    EXPECT_FALSE(UiDoc::ValidateElement(bad, d2, e));
    EXPECT_EQ(e.line, 9u);
    EXPECT_EQ(e.message, "z= does not accept 'x'");
}
