// The AVIF container reader over hand-built box trees: the structure rules, the property
// rules, grids, alpha, crop and orientation, and one past each table limit.
#include "AvifTrees.h"

#include "Ui/Media/Decode/AvifContainer.h"
#include "Ui/Media/Decode/AvifDecoder.h"
#include "Ui/Media/Decode/Backends.h"
#include "Ui/Media/Decode/SourceBytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Oskeldar::Quorvane::Ui;
using namespace QvAvifTrees;
using S = DecodeStatus;

namespace {

// Builds small AVIF files in memory as editable box trees, serialises them with Build and checks
// what ReadAvifContainer makes of them: either a status code or the tables it fills. Tests start
// from SingleItem or Grid, change a few fields and read the result back, so an outcome can be tied
// to the change. Table-driven cases carry the expected status beside the edit. The later tests
// leave the container and check what the backend derives from it: the packed private header value,
// the AV1 layer count and the stage plan. Tree associations count properties from one, and item
// offsets are relative to mdat or idat until Build writes the file.
struct Read {
    DecodeResult result;
    std::unique_ptr<AvifContainer> c = std::make_unique<AvifContainer>();
};

// Callers often pass a temporary, which is gone once the call's full expression ends. The tests
// therefore use only the values and offsets held in the container afterwards, and build the file
// again when they need its bytes.
Read ReadBytes(const Bytes& b) {
    Read r;
    r.result = ReadAvifContainer({b.data(), b.size()}, *r.c);
    return r;
}

// The status code is turned into text only for a failed result; a passing one prints "ok" whatever
// its code holds.
std::string Describe(const DecodeResult& r) { return r.ok ? "ok" : DecodeStatusText(r.code); }

// An alpha auxiliary (item 9) of the single item, optionally premultiplied.
Tree WithAlpha(Tree t, bool prem) {
    t.items.push_back({9, "av01"});
    // Taken before the two pushes, so base + 1 names the auxC and base + 2 the av1C in one-based
    // association indices. On SingleItem, which has two properties, these are 3 and 4.
    const uint16_t base = uint16_t(t.properties.size());
    t.properties.push_back(AuxAlpha());
    t.properties.push_back(Av1c(8, 0));
    // Index 1 shares the colour item's ispe, so both items declare the same size. The bool of each
    // pair is the essential flag, set here for av1C alone.
    t.assocs.push_back({9, {{false, 1}, {true, uint16_t(base + 2)}, {false, uint16_t(base + 1)}}});
    // The two references run in opposite directions: auxl goes from the alpha item to the colour
    // item, prem from the colour item to its alpha.
    t.refs.push_back({"auxl", 9, {1}});
    if (prem) t.refs.push_back({"prem", 1, {9}});
    // The alpha takes the first 8 bytes of the mdat data that the colour item also uses. The
    // overlap is harmless to the reader, and the length 8 against 16 lets a test tell the two
    // extents apart.
    t.locs.push_back({9, 0, {{0, 8}}});
    return t;
}

}  // namespace

TEST(AvifContainer, BoxHeaders) {
    struct Case {
        Bytes bytes;
        bool ok;
        S status;
        uint64_t payload;
    };
    // A 32-bit size of 1 means that a 64-bit size follows the type. Here it is 20: 8 bytes of
    // plain header, 8 of large size and 4 of payload.
    Bytes large = {0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 20, 1, 2, 3, 4};
    // Sizes count the header, so 15 with a 16-byte header and 7 with an 8-byte one are Corrupt,
    // while a header or payload cut off by the end of the data is Truncated. Size 0 runs to the
    // end: 11 bytes less the 8-byte header leave 3. The status of a passing row is not compared.
    const Case cases[] = {
        {{0, 0, 0, 12, 'f', 'r', 'e', 'e', 1, 2, 3, 4}, true, S::NotImplemented, 4},
        {large, true, S::NotImplemented, 4},
        {{0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 15}, false, S::Corrupt, 0},
        {{0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 0}, false, S::Truncated, 0},
        {{0, 0, 0, 0, 'f', 'r', 'e', 'e', 9, 9, 9}, true, S::NotImplemented, 3},
        {{0, 0, 0, 7, 'f', 'r', 'e', 'e'}, false, S::Corrupt, 0},
        {{0, 0, 0, 40, 'f', 'r', 'e', 'e', 1}, false, S::Truncated, 0},
        {{0, 0, 0, 9, 'f', 'r', 'e'}, false, S::Truncated, 0},
    };
    for (const Case& c : cases) {
        AvifBoxHeader h;
        DecodeResult r = ReadBoxHeader({c.bytes.data(), c.bytes.size()}, 0, h);
        ASSERT_EQ(r.ok, c.ok) << c.bytes.size();
        if (c.ok) {
            EXPECT_EQ(h.Type, AvifFourCc("free"));
            EXPECT_EQ(h.PayloadLength, c.payload);
            // Checks the header length for both forms: 8 + 4 = 12 for the short one and 16 + 4 =
            // 20 for the large one.
            EXPECT_EQ(h.PayloadOffset + h.PayloadLength, c.bytes.size());
        } else {
            EXPECT_EQ(r.code, c.status) << c.bytes.size();
        }
    }
}

TEST(AvifContainer, AcceptedSingleItem) {
    Read r = ReadBytes(Build(SingleItem(100, 60)));
    ASSERT_TRUE(r.result.ok) << Describe(r.result);
    const ImageHeaderInfo& i = r.c->Info;
    EXPECT_EQ(i.Width, 100u);
    EXPECT_EQ(i.Height, 60u);
    // The tree has only ispe and av1C, so matrix 6 and orientation 1 are what the reader reports
    // when no colr, irot or imir is present.
    EXPECT_STREQ(TargetLayoutName(i.NativeLayout), "yuv420p8");
    EXPECT_EQ(i.MatrixCoefficients, 6);
    EXPECT_EQ(i.Orientation, 1);
    EXPECT_EQ(i.HasAlpha, 0);
    ASSERT_EQ(r.c->TileCount, 1u);
    ASSERT_EQ(r.c->ExtentCount, 1u);
    EXPECT_EQ(r.c->Extents[0].Length, 16u);
    // Relies on Build giving the same bytes for the same tree, since the file read above was a
    // temporary.
    const Bytes file = Build(SingleItem(100, 60));
    // Extents hold absolute file offsets, not offsets into mdat: the item's first byte is found by
    // indexing the file directly, and its 16 bytes end exactly where the file ends.
    EXPECT_EQ(file[r.c->Extents[0].Offset], 0x12);
    EXPECT_EQ(r.c->Extents[0].Offset + 16, file.size());
}

// The sniffer and the reader take the same brands: major or compatible.
TEST(AvifContainer, BrandsAgreeWithTheSniffer) {
    struct Case {
        std::string major;
        std::vector<std::string> compatible;
        bool avif;
    };
    // A row passes through its major brand alone ("miaf" with no others) or through one compatible
    // brand ("avis" behind "mp41"). "heic" appears with both outcomes, so it neither admits nor
    // rules out a file by itself.
    const Case cases[] = {
        {"heic", {"mif1", "heic"}, true}, {"miaf", {}, true},          {"heic", {"heic"}, false},
        {"msf1", {}, true},               {"mp41", {"isom", "avis"}, true}, {"mp41", {"isom"}, false},
    };
    for (const Case& c : cases) {
        Tree t = SingleItem();
        t.major = c.major;
        t.compatible = c.compatible;
        const Bytes b = Build(t);
        Read r = ReadBytes(b);
        EXPECT_EQ(r.result.ok, c.avif) << c.major;
        if (!c.avif) {
            EXPECT_EQ(r.result.code, S::NotThisFormat);
        }
        // The sniffer answers 6 for AVIF and 0 for no known format. The two must agree, or a file
        // could be sent to this reader and then refused by it, or never reach it.
        EXPECT_EQ(SniffImageFormat(b.data(), b.size()), c.avif ? 6 : 0) << c.major;
    }
}

TEST(AvifContainer, RefusedTrees) {
    struct Case {
        const char* name;
        // Each row holds a function rather than finished bytes, so its tree is built only when the
        // loop reaches it.
        std::function<Bytes()> make;
        bool ok;
        S status;
    };
    // Wraps an edit into a maker that starts from a fresh SingleItem, so rows can't affect one
    // another. The edit is captured by value because the maker runs in the loop below, after this
    // parameter is gone.
    auto single = [](std::function<void(Tree&)> edit) {
        return [edit] {
            Tree t = SingleItem();
            edit(t);
            return Build(t);
        };
    };
    // The same for grids. Rows come before columns and the sizes are those of one tile; the copy
    // capture keeps them alive until the maker runs.
    auto grid = [](uint32_t rows, uint32_t cols, uint32_t tw, uint32_t th, std::function<void(Tree&)> edit) {
        return [=] {
            Tree t = Grid(rows, cols, tw, th);
            edit(t);
            return Build(t);
        };
    };
    // For grids whose dimensions alone decide. With tiles 65 wide, a second column would start at
    // luma x = 65, between two 4:2:0 chroma samples, so 2x2 is refused; 2x1 has one column
    // starting at 0 and passes.
    auto none = [](Tree&) {};
    // Despite the test's name, some rows must pass: they pin the accepted side of a rule, such as
    // 256 items beside 257. The status of those rows is not compared.
    const Case cases[] = {
        {"meta first", [] {
             // Moves ftyp behind the rest. The cut at 24 fits an ftyp with two compatible brands
             // (8 header, 4 major, 4 minor, 2 x 4), so a change to the default brands has to
             // change it too.
             Bytes b = Build(SingleItem());
             Bytes ftyp(b.begin(), b.begin() + 24);
             Bytes rest(b.begin() + 24, b.end());
             return Cat({rest, ftyp});
         }, false, S::NotThisFormat},
        {"ftyp of 7 bytes", [] { return Cat({Box("ftyp", {'a', 'v', 'i', 'f', 0, 0, 0}), Build(SingleItem())}); }, false,
         S::NotThisFormat},
        {"64-bit size below 16", [] {
             // The bad box follows a complete, valid file, so the refusal shows that top-level
             // boxes are checked even after the ones the image needs.
             return Cat({Build(SingleItem()), Bytes{0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 12}});
         }, false, S::Corrupt},
        {"size 0 runs to the end", [] { return Cat({Build(SingleItem()), Bytes{0, 0, 0, 0, 'f', 'r', 'e', 'e', 7, 7}}); },
         true, S::NotImplemented},
        {"payload past the data", [] { return Cat({Build(SingleItem()), Bytes{0, 0, 1, 0, 'f', 'r', 'e', 'e', 7}}); },
         false, S::Truncated},
        {"hdlr vide", single([](Tree& t) { t.handler = "vide"; }), false, S::UnsupportedFeature},
        {"infe version 0", single([](Tree& t) { t.infeVersion = 0; }), false, S::UnsupportedFeature},
        {"infe version 1", single([](Tree& t) { t.infeVersion = 1; }), false, S::UnsupportedFeature},
        {"infe version 3", single([](Tree& t) { t.infeVersion = 3; }), true, S::NotImplemented},
        {"iloc version 3", single([](Tree& t) { t.ilocVersion = 3; }), false, S::UnsupportedFeature},
        {"iloc version 0", single([](Tree& t) { t.ilocVersion = 0; }), true, S::NotImplemented},
        {"iloc version 2", single([](Tree& t) { t.ilocVersion = 2; }), true, S::NotImplemented},
        {"no pitm", single([](Tree& t) { t.withPitm = false; }), false, S::Corrupt},
        {"primary not an item", single([](Tree& t) { t.primary = 5; }), false, S::Corrupt},
        {"extent count 0", single([](Tree& t) { t.locs[0].extents.clear(); }), false, S::Corrupt},
        {"base plus offset overflows", single([](Tree& t) {
             // The base is 2^64 - 5, so adding the extent offset 8 would wrap to 3 and look like a
             // valid position near the start of the file. The sum has to be checked for overflow
             // before it is compared with the file size, and the result is Corrupt, not the
             // Truncated of an extent that merely runs too far.
             t.wideIloc = true;
             t.locs[0].rawBase = true;
             t.locs[0].base = ~uint64_t(0) - 4;
             t.locs[0].extents = {{8, 16}};
         }), false, S::Corrupt},
        {"extent past the file", single([](Tree& t) { t.locs[0].extents = {{0, 17}}; }), false, S::Truncated},
        {"extent of length 0", single([](Tree& t) { t.locs[0].extents = {{0, 0}}; }), false, S::Corrupt},
        {"construction method 2", single([](Tree& t) { t.locs[0].method = 2; }), false, S::UnsupportedFeature},
        {"no ispe", single([](Tree& t) { t.assocs[0].props = {{true, 2}}; }), false, S::Corrupt},
        {"no av1C", single([](Tree& t) { t.assocs[0].props = {{false, 1}}; }), false, S::Corrupt},
        {"av1C version 2", single([](Tree& t) { t.properties[1] = Box("av1C", {0x82, 0, 0x0C, 0}); }), false, S::Corrupt},
        {"ispe of 8 bytes", single([](Tree& t) { t.properties[0] = Box("ispe", Bytes(8, 0)); }), false, S::Corrupt},
        {"non-essential irot", single([](Tree& t) {
             // The new property is the third, hence index 3 here and in the rows below. A rotation
             // marked non-essential is refused, since a reader that skipped it would show the
             // image wrongly.
             t.properties.push_back(Irot(1));
             t.assocs[0].props.push_back({false, 3});
         }), false, S::Corrupt},
        {"essential pixi", single([](Tree& t) {
             // The essential flag on a property the reader knows does no harm, unlike on the
             // unknown "zzzz" in the next row.
             t.properties.push_back(Box("pixi", {0, 0, 0, 0, 3, 8, 8, 8}));
             t.assocs[0].props.push_back({true, 3});
         }), true, S::NotImplemented},
        {"essential unknown", single([](Tree& t) {
             t.properties.push_back(Box("zzzz", {1}));
             t.assocs[0].props.push_back({true, 3});
         }), false, S::UnsupportedFeature},
        {"essential unknown, then essential index 0", single([](Tree& t) {
             // Two faults on one item, the unsupported one first. Corrupt has to win, so the
             // reader can't return at the first unknown essential property but must finish
             // checking the associations.
             t.properties.push_back(Box("zzzz", {1}));
             t.assocs[0].props.push_back({true, 3});
             t.assocs[0].props.push_back({true, 0});
         }), false, S::Corrupt},
        {"non-essential index 0", single([](Tree& t) { t.assocs[0].props.push_back({false, 0}); }), true,
         S::NotImplemented},
        {"essential a1lx", single([](Tree& t) {
             // The reverse of the irot rule: a1lx must not be marked essential.
             t.properties.push_back(Box("a1lx", {0, 0, 0, 0}));
             t.assocs[0].props.push_back({true, 3});
         }), false, S::Corrupt},
        {"index past the properties", single([](Tree& t) { t.assocs[0].props.push_back({true, 9}); }), false, S::Corrupt},
        {"a1op above 31", single([](Tree& t) { t.properties.push_back(Box("a1op", {32})); }), false, S::Corrupt},
        {"side above 16384", single([](Tree& t) { t.properties[0] = Ispe(16385, 10); }), false,
         S::DimensionsOverBudget},
        {"subsampled in y only", single([](Tree& t) { t.properties[1] = Av1c(8, 4); }), false, S::Corrupt},
        {"clap 99/1 of 100", single([](Tree& t) {
             // The crop's left edge is (100 - 99) / 2 = 0.5, which is not a whole pixel.
             t.properties.push_back(Clap(99, 1, 100, 1, 0, 1, 0, 1));
             t.assocs[0].props.push_back({true, 3});
         }), false, S::Corrupt},
        {"clap with odd x on 4:2:0", single([](Tree& t) {
             // The left edge is (100 - 98) / 2 = 1: a whole luma pixel, but halfway into a 4:2:0
             // chroma sample. The file is valid and only this reader can't crop it, hence
             // UnsupportedFeature instead of Corrupt.
             t.properties.push_back(Clap(98, 1, 100, 1, 0, 1, 0, 1));
             t.assocs[0].props.push_back({true, 3});
         }), false, S::UnsupportedFeature},
        {"clap past the image", single([](Tree& t) {
             // The left edge is (100 - 50) / 2 + 40 = 65, so the crop would end at 115 in an image
             // 100 wide.
             t.properties.push_back(Clap(50, 1, 100, 1, 40, 1, 0, 1));
             t.assocs[0].props.push_back({true, 3});
         }), false, S::Corrupt},
        {"clap with a zero denominator", single([](Tree& t) {
             t.properties.push_back(Clap(50, 1, 100, 0, 0, 1, 0, 1));
             t.assocs[0].props.push_back({true, 3});
         }), false, S::Corrupt},
        {"2x2 grid of 65-wide 4:2:0 tiles", grid(2, 2, 65, 64, none), false, S::UnsupportedFeature},
        {"2x1 grid of 65-wide 4:2:0 tiles", grid(2, 1, 65, 64, none), true, S::NotImplemented},
        {"grid naming a tile twice", grid(2, 2, 64, 64, [](Tree& t) { t.refs[0].to[3] = t.refs[0].to[0]; }), false,
         S::Corrupt},
        {"grid with more references", grid(2, 2, 64, 64, [](Tree& t) { t.refs[0].to.push_back(2); }), false, S::Corrupt},
        {"grid with fewer references", grid(2, 2, 64, 64, [](Tree& t) { t.refs[0].to.pop_back(); }), false, S::Corrupt},
        {"grid output differs from the image", grid(2, 2, 64, 64, [](Tree& t) {
             // The tiles would still cover 120 columns, so the only fault is the disagreement with
             // the 128 that ispe declares.
             t.idat = GridDescription(2, 2, 120, 128);
         }), false, S::Corrupt},
        {"grid tiles that do not cover", grid(2, 2, 64, 64, [](Tree& t) {
             // The ispe and the description are both changed to 200, so they agree and only
             // coverage can fail: two tiles of 64 reach 128.
             t.properties[0] = Ispe(200, 128);
             t.idat = GridDescription(2, 2, 200, 128);
         }), false, S::Corrupt},
        {"grid version 1", grid(1, 2, 64, 64, [](Tree& t) { t.idat[0] = 1; }), false, S::UnsupportedFeature},
        {"grid description short", grid(1, 2, 64, 64, [](Tree& t) {
             // The extent is shortened together with idat. It still lies inside the box, and the
             // refusal comes from a description too short to parse.
             t.idat.resize(6);
             t.locs[0].extents = {{0, 6}};
         }), false, S::Truncated},
        {"grid idat extent past idat", grid(1, 2, 64, 64, [](Tree& t) { t.locs[0].extents = {{9, 4}}; }), false,
         S::Corrupt},
        // 257 tiles cannot be declared (at most 256 columns), so one past the limit is 2 x 129.
        {"grid of 258 tiles", grid(1, 2, 64, 64, [](Tree& t) {
             // The tree still references two tiles, which would be Corrupt as a count mismatch.
             // UnsupportedFeature shows that the tile limit is tested first.
             t.idat = GridDescription(2, 129, 128, 64);
         }), false, S::UnsupportedFeature},
        {"grid tile of another size", grid(1, 2, 64, 64, [](Tree& t) {
             // Read after the push, size() is the one-based index of the new ispe, and one tile is
             // pointed at it.
             t.properties.push_back(Ispe(64, 32));
             t.assocs[2].props[0].second = uint16_t(t.properties.size());
         }), false, S::Corrupt},
        {"grid tile not av01", grid(1, 2, 64, 64, [](Tree& t) { t.items[2].type = "hvc1"; }), false,
         S::UnsupportedFeature},
        {"grid tile not an item", grid(1, 2, 64, 64, [](Tree& t) { t.refs[0].to[1] = 77; }), false, S::Corrupt},
        {"primary of another type", single([](Tree& t) { t.items[0].type = "hvc1"; }), false, S::UnsupportedFeature},
        {"tile without iloc", grid(1, 2, 64, 64, [](Tree& t) { t.locs.pop_back(); }), false, S::Corrupt},
        {"alpha on some grid tiles", grid(1, 2, 64, 64, [](Tree& t) {
             // Alpha is given to tile 2 and not to tile 3. The alpha item has no ispe, but that is
             // not the fault: AlphaAuxiliaries accepts the same shape when both tiles have it.
             t.items.push_back({20, "av01"});
             t.properties.push_back(AuxAlpha());
             t.properties.push_back(Av1c(8, 0));
             const uint16_t n = uint16_t(t.properties.size());
             t.assocs.push_back({20, {{false, uint16_t(n - 1)}, {true, n}}});
             t.refs.push_back({"auxl", 20, {2}});
             t.locs.push_back({20, 0, {{0, 4}}});
         }), false, S::Corrupt},
        {"grid alpha that is not a grid", grid(1, 2, 64, 64, [](Tree& t) {
             // Here the alpha refers to the grid item itself while being a plain av01 item, a
             // pairing the reader doesn't support.
             t.items.push_back({20, "av01"});
             t.properties.push_back(AuxAlpha());
             t.properties.push_back(Av1c(8, 0));
             const uint16_t n = uint16_t(t.properties.size());
             t.assocs.push_back({20, {{false, uint16_t(n - 1)}, {true, n}}});
             t.refs.push_back({"auxl", 20, {1}});
             t.locs.push_back({20, 0, {{0, 4}}});
         }), false, S::UnsupportedFeature},
        {"alpha of another depth", [] {
             Tree t = WithAlpha(SingleItem(), false);
             // WithAlpha pushes the alpha's av1C last, so back() replaces that one and leaves the
             // colour item at 8 bits.
             t.properties.back() = Av1c(10, 0);
             return Build(t);
         }, false, S::UnsupportedFeature},
        {"257 items", single([](Tree& t) {
             // With the one item of SingleItem this makes 257. The row below adds 255 and passes,
             // which also shows that items without a location are accepted while nothing needs
             // their data.
             for (uint32_t i = 0; i < 256; ++i) t.items.push_back({100 + i, "Exif"});
         }), false, S::UnsupportedFeature},
        {"256 items", single([](Tree& t) {
             for (uint32_t i = 0; i < 255; ++i) t.items.push_back({100 + i, "Exif"});
         }), true, S::NotImplemented},
        {"257 located items", single([](Tree& t) {
             for (uint32_t i = 0; i < 256; ++i) t.locs.push_back({100 + i, 0, {{0, 1}}});
         }), false, S::UnsupportedFeature},
        {"1025 extents", single([](Tree& t) {
             // The extent limit covers the whole file, not one item: 1 extent of the image and
             // 1024 here make 1025. Item 2 has a location but no item entry, which the passing row
             // below shows is no fault.
             t.locs.push_back({2, 0, {}});
             for (uint32_t i = 0; i < 1024; ++i) t.locs.back().extents.push_back({0, 1});
         }), false, S::UnsupportedFeature},
        {"1024 extents", single([](Tree& t) {
             t.locs.push_back({2, 0, {}});
             for (uint32_t i = 0; i < 1023; ++i) t.locs.back().extents.push_back({0, 1});
         }), true, S::NotImplemented},
        {"129 properties", single([](Tree& t) {
             // SingleItem has 2 properties, so 127 more make 129. None of them is associated, so
             // the limit counts what is declared, not what is used.
             for (uint32_t i = 0; i < 127; ++i) t.properties.push_back(Box("pasp", Bytes(8, 1)));
         }), false, S::UnsupportedFeature},
        {"128 properties", single([](Tree& t) {
             for (uint32_t i = 0; i < 126; ++i) t.properties.push_back(Box("pasp", Bytes(8, 1)));
         }), true, S::NotImplemented},
        {"1025 associations", single([](Tree& t) {
             // Two associations exist already, so 1023 more make 1025. They are split into entries
             // of at most 200 because ipma stores an entry's association count in one byte.
             for (uint32_t i = 0; i < 1023; ++i) {
                 if (i % 200 == 0) t.assocs.push_back({50, {}});
                 t.assocs.back().props.push_back({false, 1});
             }
         }), false, S::UnsupportedFeature},
        {"1024 associations", single([](Tree& t) {
             for (uint32_t i = 0; i < 1022; ++i) {
                 if (i % 200 == 0) t.assocs.push_back({50, {}});
                 t.assocs.back().props.push_back({false, 1});
             }
         }), true, S::NotImplemented},
        {"513 references", single([](Tree& t) {
             // A single reference box with 513 targets: the limit counts targets, not boxes.
             t.refs.push_back({"cdsc", 1, std::vector<uint32_t>(513, 1)});
         }), false, S::UnsupportedFeature},
        {"512 references", single([](Tree& t) {
             t.refs.push_back({"cdsc", 1, std::vector<uint32_t>(512, 1)});
         }), true, S::NotImplemented},
    };
    for (const Case& c : cases) {
        Read r = ReadBytes(c.make());
        EXPECT_EQ(r.result.ok, c.ok) << c.name << ": " << Describe(r.result);
        // The codes are compared only when both sides failed, so a wrong outcome is reported once
        // and not followed by a meaningless code mismatch.
        if (!c.ok && !r.result.ok) {
            EXPECT_EQ(r.result.code, c.status) << c.name << ": " << Describe(r.result);
        }
    }
}

TEST(AvifContainer, ColourCropAndOrientation) {
    struct Case {
        const char* name;
        std::vector<Bytes> extra;  // essential unless colr
        uint8_t orientation, matrix;
        uint32_t w, h, cropX, cropY;
    };
    // Orientation uses the EXIF values, with rotation applied before mirroring. The order shows in
    // "irot 3 imir 1": turning first gives 7, mirroring first would give 5. For the crops, 80x60
    // in 100x100 starts at (100 - 80) / 2 = 10 and (100 - 60) / 2 = 20, and an offset of -10 moves
    // the left edge from 10 to 0. An ICC profile leaves the matrix at 6, while nclx sets it.
    const Case cases[] = {
        {"ICC colr", {Box("colr", {'p', 'r', 'o', 'f', 1, 2, 3})}, 1, 6, 100, 100, 0, 0},
        {"nclx", {Nclx(9, 16, 9, false)}, 1, 9, 100, 100, 0, 0},
        {"irot 1", {Irot(1)}, 8, 6, 100, 100, 0, 0},
        {"irot 2 imir 0", {Irot(2), Imir(0)}, 4, 6, 100, 100, 0, 0},
        {"imir 1", {Imir(1)}, 4, 6, 100, 100, 0, 0},
        {"irot 3 imir 1", {Irot(3), Imir(1)}, 7, 6, 100, 100, 0, 0},
        {"clap 80x60 centred", {Clap(80, 1, 60, 1, 0, 1, 0, 1)}, 1, 6, 80, 60, 10, 20},
        {"clap 80x100 at the left", {Clap(80, 1, 100, 1, -10, 1, 0, 1)}, 1, 6, 80, 100, 0, 0},
    };
    for (const Case& c : cases) {
        Tree t = SingleItem();
        for (const Bytes& p : c.extra) {
            t.properties.push_back(p);
            // The box type starts at byte 4, after the size. The second letter is needed because
            // clap also begins with 'c'.
            const bool colr = p[4] == 'c' && p[5] == 'o';
            t.assocs[0].props.push_back({!colr, uint16_t(t.properties.size())});
        }
        Read r = ReadBytes(Build(t));
        ASSERT_TRUE(r.result.ok) << c.name << ": " << Describe(r.result);
        EXPECT_EQ(r.c->Info.Orientation, c.orientation) << c.name;
        EXPECT_EQ(r.c->Info.MatrixCoefficients, c.matrix) << c.name;
        EXPECT_EQ(r.c->Info.Width, c.w) << c.name;
        EXPECT_EQ(r.c->Info.Height, c.h) << c.name;
        EXPECT_EQ(r.c->CropX, c.cropX) << c.name;
        EXPECT_EQ(r.c->CropY, c.cropY) << c.name;
    }
}

TEST(AvifContainer, AlphaAuxiliaries) {
    for (bool prem : {false, true}) {
        Read r = ReadBytes(Build(WithAlpha(SingleItem(), prem)));
        ASSERT_TRUE(r.result.ok) << Describe(r.result);
        EXPECT_EQ(r.c->Info.HasAlpha, 1);
        EXPECT_EQ(r.c->Info.AlphaPremultiplied, prem ? 1 : 0);
        EXPECT_STREQ(TargetLayoutName(r.c->Info.NativeLayout), "yuva420p8");
        EXPECT_EQ(r.c->AlphaChroma, 0);
        EXPECT_EQ(r.c->Alpha[0].Count, 1u);
        // Colour and alpha share one extent table; First is where the alpha's run starts. Length 8
        // proves that it is not the colour item's 16-byte extent.
        EXPECT_EQ(r.c->Extents[r.c->Alpha[0].First].Length, 8u);
    }
    // An auxiliary without the alpha URN is no alpha.
    Tree t = WithAlpha(SingleItem(), false);
    // Property 2 is the auxC that WithAlpha put behind SingleItem's two. The auxl reference stays,
    // so only the type string decides.
    t.properties[2] = Box("auxC", Cat({Full(0, 0), Bytes{'u', 'r', 'n', 0}}));
    Read r = ReadBytes(Build(t));
    ASSERT_TRUE(r.result.ok);
    EXPECT_EQ(r.c->Info.HasAlpha, 0);
    // Per-tile alpha on every grid tile, premultiplied from the first tile.
    Tree g = Grid(1, 2, 64, 64);
    g.properties.push_back(AuxAlpha());
    g.properties.push_back(Av1c(8, 0));
    const uint16_t n = uint16_t(g.properties.size());
    for (uint32_t i = 0; i < 2; ++i) {
        g.items.push_back({20 + i, "av01"});
        g.assocs.push_back({20 + i, {{false, uint16_t(n - 1)}, {true, n}}});
        // Alpha items 20 and 21 belong to tiles 2 and 3, one each.
        g.refs.push_back({"auxl", 20 + i, {2 + i}});
        g.locs.push_back({20 + i, 0, {{0, 4}}});
    }
    // A prem reference on the first tile alone marks the whole image as premultiplied.
    g.refs.push_back({"prem", 2, {20}});
    Read gr = ReadBytes(Build(g));
    ASSERT_TRUE(gr.result.ok) << Describe(gr.result);
    EXPECT_EQ(gr.c->Info.HasAlpha, 1);
    EXPECT_EQ(gr.c->Info.AlphaPremultiplied, 1);
    // Two colour tiles and two alpha tiles. The grid item's own extent in idat is not counted.
    EXPECT_EQ(gr.c->ExtentCount, 4u);
}

TEST(AvifContainer, MultiExtentItemsAndIdat) {
    Tree t = SingleItem();
    t.locs[0].extents = {{0, 6}, {6, 10}};
    Read r = ReadBytes(Build(t));
    ASSERT_TRUE(r.result.ok) << Describe(r.result);
    ASSERT_EQ(r.c->Colour[0].Count, 2u);
    // The pieces stay two entries in item order, even though they touch in the file and could be
    // merged.
    EXPECT_EQ(r.c->Extents[1].Offset, r.c->Extents[0].Offset + 6);
    // Construction method 1 places the item inside idat.
    Tree i = SingleItem();
    i.idat = Bytes(20, 0x55);
    // Bytes 4 to 19 end exactly at the end of the 20-byte idat. The fill value 0x55 differs from
    // the first byte of mdat, so the check below fails if the offset is resolved against the wrong
    // box.
    i.locs[0] = {1, 1, {{4, 16}}};
    const Bytes file = Build(i);
    Read ri = ReadBytes(file);
    ASSERT_TRUE(ri.result.ok) << Describe(ri.result);
    EXPECT_EQ(file[ri.c->Extents[0].Offset], 0x55);
    // An extent that starts inside idat and runs over its end (4 + 17 = 21 of 20) is Truncated;
    // one that starts beyond the end, at 21, is Corrupt.
    i.locs[0] = {1, 1, {{4, 17}}};
    EXPECT_EQ(ReadBytes(Build(i)).result.code, S::Truncated);
    i.locs[0] = {1, 1, {{21, 1}}};
    EXPECT_EQ(ReadBytes(Build(i)).result.code, S::Corrupt);
}

// The packed header value of the adapter, checked by unpacking.
TEST(AvifProbe, PackedPrivate) {
    AvifPrivateFields f{300, 200, 9, 2, 3, 0};
    uint64_t v = 0;
    // The data size is kept in units of 64 KiB, rounded up: 5 units and 1 byte become 6.
    ASSERT_TRUE(PackAvifPrivate(f, (uint64_t(5) << 16) + 1, v).ok);
    // The fields fill the 64 bits exactly: 14 for width, 14 for height, 8 for tiles, 2 for layers,
    // 2 for alpha chroma and 24 for data units. The first four are stored less one, so that 16384,
    // 256 and 4 still fit.
    EXPECT_EQ(v & 0x3FFF, 299u);
    EXPECT_EQ((v >> 14) & 0x3FFF, 199u);
    EXPECT_EQ((v >> 28) & 0xFF, 8u);
    EXPECT_EQ((v >> 36) & 3, 1u);
    EXPECT_EQ((v >> 38) & 3, 3u);
    EXPECT_EQ(v >> 40, 6u);
    AvifPrivateFields u = UnpackAvifPrivate(v);
    EXPECT_EQ(u.TileWidth, 300u);
    EXPECT_EQ(u.TileHeight, 200u);
    EXPECT_EQ(u.TileCount, 9u);
    EXPECT_EQ(u.Layers, 2u);
    EXPECT_EQ(u.AlphaChroma, 3);
    EXPECT_EQ(u.DataUnits, 6u);
    // The largest value of each size and count at once, to show that no field spills into its
    // neighbour.
    AvifPrivateFields big{16384, 16384, 256, 4, 0, 0};
    ASSERT_TRUE(PackAvifPrivate(big, ((uint64_t(1) << 24) - 1) << 16, v).ok);
    EXPECT_EQ(UnpackAvifPrivate(v).TileWidth, 16384u);
    EXPECT_EQ(UnpackAvifPrivate(v).TileCount, 256u);
    EXPECT_EQ(UnpackAvifPrivate(v).Layers, 4u);
    EXPECT_EQ(UnpackAvifPrivate(v).DataUnits, (uint64_t(1) << 24) - 1);
    EXPECT_EQ(PackAvifPrivate(big, uint64_t(1) << 40, v).code, S::UnsupportedFeature);
    // This is one byte more than 2^24 - 1 units. Rounding up gives 2^24, which no longer fits, so
    // the range check has to follow the rounding.
    EXPECT_EQ(PackAvifPrivate(big, (uint64_t(1) << 40) - 0xFFFF, v).code, S::UnsupportedFeature);
}

namespace {

// An AV1 sequence header OBU with two operating points: 0 spans spatial layers 0 and 1,
// 1 only layer 0 (reduced-free still-picture-less header, 64 x 64, 8-bit 4:2:0).
Bytes LayeredSequenceHeader() {
    std::vector<int> bits;
    // Appends the low n bits of v, highest first, as AV1 reads its fixed-width fields.
    auto put = [&](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bits.push_back((v >> i) & 1);
    };
    put(0, 3);  // profile
    put(0, 1);  // still_picture
    put(0, 1);  // reduced_still_picture_header
    put(0, 1);  // timing_info_present
    put(0, 1);  // initial_display_delay_present
    put(1, 5);  // operating_points_cnt_minus_1
    put(0x301, 12);  // spatial layers 0, 1; temporal layer 0
    // A level above 7 is what makes the tier bit follow. With a lower level that bit would be
    // absent, and every field after it would be read one place off.
    put(8, 5);       // seq_level_idx
    put(0, 1);       // seq_tier
    put(0x101, 12);
    put(8, 5);
    put(0, 1);
    // A value of 5 means 6 bits, so each size below is written in 6 bits: 63 for 64 pixels.
    put(5, 4);   // frame_width_bits_minus_1
    put(5, 4);   // frame_height_bits_minus_1
    put(63, 6);  // max_frame_width_minus_1
    put(63, 6);
    put(0, 1);  // frame_id_numbers_present
    put(0, 1);  // use_128x128_superblock
    put(0, 1);  // enable_filter_intra
    put(0, 1);  // enable_intra_edge_filter
    put(0, 1);  // enable_interintra_compound
    put(0, 1);  // enable_masked_compound
    put(0, 1);  // enable_warped_motion
    put(0, 1);  // enable_dual_filter
    // Zero here means that the fields which depend on order hints are absent, so the next bit is
    // already the screen content choice.
    put(0, 1);  // enable_order_hint
    put(0, 1);  // seq_choose_screen_content_tools
    put(0, 1);  // seq_force_screen_content_tools
    put(0, 1);  // enable_superres
    put(0, 1);  // enable_cdef
    put(0, 1);  // enable_restoration
    put(0, 1);  // high_bitdepth
    put(0, 1);  // mono_chrome
    put(0, 1);  // color_description_present
    put(0, 1);  // color_range
    put(0, 2);  // chroma_sample_position
    put(0, 1);  // separate_uv_delta_q
    put(0, 1);  // film_grain_params_present
    put(1, 1);  // trailing one bit
    while (bits.size() % 8) bits.push_back(0);
    Bytes payload;
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t b = 0;
        for (int k = 0; k < 8; ++k) b = uint8_t(b << 1 | bits[i + k]);
        payload.push_back(b);
    }
    // The header byte holds OBU type 1 and the flag saying that a size follows. The size is
    // written as one byte, which is valid leb128 only below 128; the 91 bits above pad to 12
    // bytes.
    return Cat({Bytes{uint8_t(1 << 3 | 1 << 1), uint8_t(payload.size())}, payload});
}

}  // namespace

TEST(AvifProbe, LayerCountFromTheSequenceHeader) {
    const Bytes seq = LayeredSequenceHeader();
    // The third argument picks the operating point and the fourth the selected layer, with 0xFFFF
    // for no selection. Layer n needs layers 0 to n, so layer 1 gives 2 and layer 0 gives 1.
    EXPECT_EQ(AvifLayerCount(seq.data(), seq.size(), 0, 0xFFFF), 2u);
    EXPECT_EQ(AvifLayerCount(seq.data(), seq.size(), 0, 1), 2u);
    EXPECT_EQ(AvifLayerCount(seq.data(), seq.size(), 0, 0), 1u);
    EXPECT_EQ(AvifLayerCount(seq.data(), seq.size(), 1, 0xFFFF), 1u);
    EXPECT_EQ(AvifLayerCount(seq.data(), seq.size(), 7, 0xFFFF), 2u);  // out of range: point 0
    // Bytes that can't be parsed count as one layer instead of failing.
    const Bytes junk(10, 0xFF);
    EXPECT_EQ(AvifLayerCount(junk.data(), junk.size(), 0, 0xFFFF), 1u);

    // Through the header slot: "lsel" of layer 1 counts the layers up to it.
    Tree t = SingleItem(64, 64);
    // The item's payload is the sequence header alone, with no frame behind it: ReadHeader needs
    // nothing more to count layers.
    t.mdat = seq;
    t.locs[0].extents = {{0, seq.size()}};
    t.properties.push_back(Box("lsel", {0, 1}));
    t.assocs[0].props.push_back({true, 3});
    ImageHeaderInfo info;
    const Bytes file = Build(t);
    ASSERT_TRUE(AvifBackend().ReadHeader({file.data(), file.size()}, info).ok);
    EXPECT_EQ(UnpackAvifPrivate(info.BackendPrivate).Layers, 2u);
    EXPECT_EQ(UnpackAvifPrivate(info.BackendPrivate).TileWidth, 64u);
    t.properties.back() = Box("lsel", {0, 0});
    const Bytes layer0 = Build(t);
    ASSERT_TRUE(AvifBackend().ReadHeader({layer0.data(), layer0.size()}, info).ok);
    EXPECT_EQ(UnpackAvifPrivate(info.BackendPrivate).Layers, 1u);
}

TEST(AvifProbe, PlansOfTheWholeItemShape) {
    struct Case {
        const char* name;
        Tree tree;
        uint32_t units;
    };
    Tree withAlpha = WithAlpha(SingleItem(300, 200), false);
    // Nine colour tiles and nine alpha tiles make 18 items to decode, more than the 8 units the
    // plan is expected to have.
    Tree grid = Grid(3, 3, 100, 100);
    grid.properties.push_back(AuxAlpha());
    grid.properties.push_back(Av1c(8, 0));
    const uint16_t n = uint16_t(grid.properties.size());
    for (uint32_t i = 0; i < 9; ++i) {
        grid.items.push_back({30 + i, "av01"});
        grid.assocs.push_back({30 + i, {{false, uint16_t(n - 1)}, {true, n}}});
        grid.refs.push_back({"auxl", 30 + i, {2 + i}});
        grid.locs.push_back({30 + i, 0, {{0, 4}}});
    }
    const Case cases[] = {{"300x200", SingleItem(300, 200), 1}, {"300x200 with alpha", withAlpha, 2},
                          {"3x3 grid with alpha", grid, 8}};
    for (const Case& c : cases) {
        const Bytes file = Build(c.tree);
        ImageHeaderInfo info;
        ASSERT_TRUE(AvifBackend().ReadHeader({file.data(), file.size()}, info).ok) << c.name;
        StagePlan plan;
        ASSERT_TRUE(AvifBackend().PlanStages(info, DecodeTarget{}, plan).ok);
        ASSERT_TRUE(ValidateStagePlan(plan).ok);
        ASSERT_EQ(plan.StageCount, 3u) << c.name;
        EXPECT_EQ(plan.Stages[0].Units, 1u);
        EXPECT_EQ(plan.Stages[1].Units, c.units) << c.name;
        EXPECT_EQ(plan.Stages[1].DependsOn, 0);
        EXPECT_EQ(plan.Stages[2].Units, 1u);
        EXPECT_EQ(plan.Stages[2].DependsOn, 1);
        // The last stage's Step has to follow the unit count of the stage it depends on.
        EXPECT_EQ(plan.Stages[2].Step, c.units);
    }
    uint32_t items[512];
    // Unit u takes items u, u + 8, u + 16 and so on below 18, so unit 0 gets three and unit 7 gets
    // only 7 and 15. Together the units reach each item exactly once.
    ASSERT_EQ(AvifUnitItems(18, 8, 0, items), 3u);
    EXPECT_EQ(items[0], 0u);
    EXPECT_EQ(items[1], 8u);
    EXPECT_EQ(items[2], 16u);
    ASSERT_EQ(AvifUnitItems(18, 8, 7, items), 2u);
    EXPECT_EQ(items[1], 15u);
}
