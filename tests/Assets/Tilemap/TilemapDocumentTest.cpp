// The tile-map reader over texts (every fault with its line where it has one), the cell
// tokens and rules, and files read through the engine's asset file access.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "Assets/Tilemap/TilemapDocument.h"

using namespace Oskeldar::Quorvane;

namespace {

// A 4 x 2 map with tiles 0 (any), 1 (mirrorx) and 2 (fixed); `layers` follows the table.
std::string Map(const std::string& layers, const std::string& tileset = "tileset 3\n0 AB any\n1 CD mirrorx\n2 EF fixed\n") {
    return "tilemap 1\nsize 4 2\ncell 1\n" + tileset + layers;
}

}  // namespace

TEST(TilemapParse, TextsAndTheirFaults) {
    std::string row512;
    // One filled cell and 511 empty ones, so 512 such rows hold 512 filled cells out of 262144.
    for (int c = 0; c < 512; ++c) row512 += c ? " ." : "0";
    std::string rows512;
    for (int i = 0; i < 512; ++i) rows512 += row512 + "\n";
    std::string layers33;
    // Three lines per layer, so the 33rd layer line is 8 + 32 * 3 = 104, the line named in the
    // error.
    for (int i = 0; i < 33; ++i) layers33 += "layer L" + std::to_string(i) + " 0 1\n. . . .\n. . . .\n";
    // Comment and blank lines are skipped between statements but still count in the line numbers.
    // Inside a layer's rows they are not skipped: a blank line is a row of 0 cells, and "# no" is
    // a row of 2. A text that ends too early gives an error without a line number.
    const struct {
        const char* name;
        std::string text;
        const char* error;  // "" parses
        // Runs after a successful parse, and is null where the error text says enough.
        std::function<void(const TilemapDocument&)> check;
    } cases[] = {
        {"comments and blank lines only", "# a\n\n   \n#b c\n", "empty document", nullptr},
        {"nothing at all", "", "empty document", nullptr},
        {"version 2 on line 3", "# one\n# two\ntilemap 2\n", "line 3: unsupported version '2'", nullptr},
        {"a header of three tokens", "tilemap 1 x\n", "line 1: expected `tilemap <version>`", nullptr},
        {"another header word", "tilemaps 1\n", "line 1: expected `tilemap <version>`", nullptr},
        {"ends after the header", "tilemap 1\n# more\n", "missing `size`", nullptr},
        {"size of two tokens", "tilemap 1\nsize 4\n", "line 2: expected `size <width> <height>`", nullptr},
        {"size 0 x 4", "tilemap 1\n\nsize 0 4\n", "line 3: size out of range", nullptr},
        {"size 513 x 1", "tilemap 1\nsize 513 1\n", "line 2: size out of range", nullptr},
        {"size -1 x 1", "tilemap 1\nsize -1 1\n", "line 2: size out of range", nullptr},
        {"size x x 1 reads 0", "tilemap 1\nsize x 1\n", "line 2: size out of range", nullptr},
        {"no cell line", "tilemap 1\nsize 2 2\n", "missing `cell`", nullptr},
        {"cell 0", "tilemap 1\nsize 2 2\ncell 0\n", "line 3: cell size must be positive", nullptr},
        {"cell -1", "tilemap 1\nsize 2 2\ncell -1\n", "line 3: cell size must be positive", nullptr},
        {"cell nan", "tilemap 1\nsize 2 2\ncell nan\n", "line 3: cell size must be positive", nullptr},
        {"cell of three tokens", "tilemap 1\nsize 2 2\ncell 1 2\n", "line 3: expected `cell <worldUnits>`", nullptr},
        {"no tileset line", "tilemap 1\nsize 2 2\ncell 0.5\n", "missing `tileset`", nullptr},
        {"cell 0.5 and an empty tileset", "tilemap 1\nsize 2 2\ncell 0.5\ntileset 0\n", "",
         [](const TilemapDocument& d) {
             EXPECT_EQ(d.cellSize, 0.5f);
             // A text without layer lines still gets one layer, named Ground, with all 2 * 2 cells
             // empty.
             ASSERT_EQ(d.layers.size(), 1u);
             EXPECT_EQ(d.layers[0].name, "Ground");
             EXPECT_EQ(d.layers[0].cells, std::vector<uint32_t>(4, 0xFFFF));
             // A freshly parsed map counts as unmodified. Its revision is nonzero, unlike that of
             // a map made by Create, which starts at 0.
             EXPECT_EQ(d.savedRevision, d.revision);
             EXPECT_NE(d.revision, 0u);
         }},
        {"512 x 512", "tilemap 1\nsize 512 512\ncell 1\ntileset 1\n0 A any\nlayer Big 1 1\n" + rows512, "",
         [](const TilemapDocument& d) {
             EXPECT_EQ(d.width, 512u);
             EXPECT_EQ(d.layers.at(0).cells.size(), 512u * 512u);
             // Counts the single 0 token that opens each of the 512 rows.
             EXPECT_EQ(TilemapDocument::CountFilledCells(d), 512u);
         }},
        {"tileset 4097", "tilemap 1\nsize 2 2\ncell 1\ntileset 4097\n", "line 4: tileset count out of range", nullptr},
        {"tileset -1", "tilemap 1\nsize 2 2\ncell 1\ntileset -1\n", "line 4: tileset count out of range", nullptr},
        {"tileset ends early", "tilemap 1\nsize 2 2\ncell 1\ntileset 2\n0 AB any\n", "truncated tileset", nullptr},
        {"entries 0, 2", Map("", "tileset 2\n0 AB any\n# gap\n2 CD any\n"),
         "line 7: tileset entries must be in index order", nullptr},
        {"an entry of two tokens", Map("", "tileset 1\n0 AB\n"), "line 5: expected `<index> <uuid> <policy>`", nullptr},
        {"an unknown policy", Map("", "tileset 1\n0 AB Any\n"), "line 5: unknown rotation policy 'Any'", nullptr},
        {"tileset of 0: any tile is past the table", Map("layer G 0 1\n. 0 . .\n. . . .\n", "tileset 0\n"),
         "line 6: cell token '0' names tileset index past the table", nullptr},
        {"tile 3 of 3", Map("layer G 0 1\n. . . .\n3 . . .\n"),
         "line 10: cell token '3' names tileset index past the table", nullptr},
        {"33 layers", Map(layers33), "line 104: too many layers", nullptr},
        {"z 32768", Map("layer G 32768 1\n"), "line 8: layer z out of range", nullptr},
        {"z -32769", Map("layer G -32769 1\n"), "line 8: layer z out of range", nullptr},
        {"a layer line of three tokens", Map("layer G 0\n"), "line 8: expected `layer <name> <z> <visible>`", nullptr},
        {"a blank line in the rows", Map("layer G 0 1\n. . . .\n\n"), "line 10: row has 0 cells, expected 4", nullptr},
        {"a comment line in the rows", Map("layer G 0 1\n# no\n. . . .\n"), "line 9: row has 2 cells, expected 4",
         nullptr},
        {"ends inside the rows", Map("layer Ground 0 1\n. . . .\n"), "truncated layer 'Ground'", nullptr},
        {"a bad token", Map("layer G 0 1\n. . . .\n. 7x . .\n"), "line 10: bad cell token '7x'", nullptr},
        {"fixed refuses 2m", Map("layer G 0 1\n2m . . .\n. . . .\n"),
         "line 9: cell token '2m' is an orientation its tile forbids", nullptr},
        {"fixed refuses 2r1", Map("layer G 0 1\n2r1 . . .\n. . . .\n"),
         "line 9: cell token '2r1' is an orientation its tile forbids", nullptr},
        {"mirrorx refuses 1r1", Map("layer G 0 1\n1r1 . . .\n. . . .\n"),
         "line 9: cell token '1r1' is an orientation its tile forbids", nullptr},
        {"content after the layers", Map("layer G 0 1\n. . . .\n. . . .\nsize 1 1\n"),
         "line 11: expected `layer <name> <z> <visible>`", nullptr},
        {"a full map", Map("# ground\nlayer Floor -3 1\n0 1m 2 0r3m\n. . 2r0 .\n\nlayer Top 7 0 extra-is-not-taken\n"),
         "line 13: expected `layer <name> <z> <visible>`", nullptr},
        {"two layers, the first renamed, a hidden one",
         Map("# ground\nlayer Floor -3 1\n0 1m 2 0r3m\n. . 2r0 .\n\nlayer Top 7 0\n. . . .\n0r2 . . .\n"), "",
         [](const TilemapDocument& d) {
             // The first layer line takes the place of the default Ground layer and is not added
             // after it, so two lines give two layers.
             ASSERT_EQ(d.layers.size(), 2u);
             EXPECT_EQ(d.layers[0].name, "Floor");
             EXPECT_EQ(d.layers[0].z, -3);
             EXPECT_TRUE(d.layers[0].visible);
             // 1m sets the top byte to 1, and 0r3m also puts 3 turns in bits 16 and 17. The fixed
             // tile 2 accepts 2r0 because zero turns is the plain orientation, and it is stored as
             // plain 2.
             EXPECT_EQ(d.layers[0].cells,
                       (std::vector<uint32_t>{0, 0x01000001, 2, 0x01030000, 0xFFFF, 0xFFFF, 2, 0xFFFF}));
             EXPECT_EQ(d.layers[1].name, "Top");
             EXPECT_EQ(d.layers[1].z, 7);
             EXPECT_FALSE(d.layers[1].visible);
             // Index 4 is row 1, column 0 in a map 4 wide. 0r2 puts 2 turns above tile 0.
             EXPECT_EQ(d.layers[1].cells[4], 0x00020000u);
             ASSERT_EQ(d.tileset.size(), 3u);
             EXPECT_EQ(d.tileset[1].uuid, "CD");
             EXPECT_EQ(d.tileset[1].policy, TileRotationPolicy::MirrorX);
             EXPECT_EQ(d.savedRevision, d.revision);
         }},
        {"visible 5 is visible, CRLF lines", "tilemap 1\r\nsize 1 1\r\ncell 2\r\ntileset 0\r\nlayer A 0 5\r\n.\r\n", "",
         [](const TilemapDocument& d) { EXPECT_TRUE(d.layers.at(0).visible); }},
    };
    for (const auto& c : cases) {
        // A recognisable document, so that a failed parse that wrote even part of its result would
        // show.
        TilemapDocument doc = TilemapDocument::Create(3, 3);
        doc.layers[0].name = "kept";
        // Left over on purpose: success must clear the message and failure must replace it.
        std::string error = "stale";
        const bool ok = TilemapDocument::Parse(c.text, doc, error);
        // An empty expected error means that the text must parse.
        EXPECT_EQ(ok, *c.error == 0) << c.name << ": " << error;
        if (!ok) {
            EXPECT_EQ(error, c.error) << c.name;
            EXPECT_EQ(doc.width, 3u) << c.name;  // the caller's document is unchanged
            EXPECT_EQ(doc.layers.at(0).name, "kept") << c.name;
        } else {
            EXPECT_EQ(error, "") << c.name;
            if (c.check) c.check(doc);
        }
    }
}

TEST(TilemapParse, CellTokens) {
    // A token is a single dot, or digits, then an optional r with 0 to 3 turns, then an optional
    // m, in that order and with nothing left over. So 7r3m is 7 + (3 << 16) + (1 << 24) =
    // 0x1030007, while 7mr1 is refused. 65534 is the largest tile, because 65535 is the value of
    // an empty cell.
    const struct {
        const char* token;
        bool ok;
        uint32_t value;
    } cases[] = {
        {".", true, 0xFFFF},   {"7", true, 7},          {"7r2", true, 0x20007}, {"7m", true, 0x1000007},
        {"7r3m", true, 0x1030007}, {"0r0", true, 0},    {"65534", true, 65534}, {"007", true, 7},
        {"65535", false, 0},   {"99999", false, 0},     {"7mr1", false, 0},     {"r1", false, 0},
        {"7r4", false, 0},     {"7r", false, 0},        {"7mm", false, 0},      {"", false, 0},
        {"..", false, 0},      {"-1", false, 0},        {"7 ", false, 0},       {"m", false, 0},
    };
    for (const auto& c : cases) {
        // No case expects this value, so a success that leaves the output unwritten fails.
        uint32_t v = 0xDEAD;
        EXPECT_EQ(TilemapDocument::ParseCellToken(c.token, v), c.ok) << c.token;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.token;
        }
    }
    TileRotationPolicy p{};
    EXPECT_TRUE(TilemapDocument::ParseRotationPolicy("fixed", p));
    EXPECT_EQ(p, TileRotationPolicy::Fixed);
    // Policy names are case-sensitive, and the accepted spelling is mirrorx.
    EXPECT_FALSE(TilemapDocument::ParseRotationPolicy("mirrorX", p));
}

TEST(TilemapEdit, CreateLayersTilesetAndCellRules) {
    // A size outside 1 to 512 in either direction gives a document with zero width and no layers,
    // not a clamped one.
    EXPECT_TRUE(TilemapDocument::Create(0, 4).layers.empty());
    EXPECT_EQ(TilemapDocument::Create(513, 4).width, 0u);
    TilemapDocument empty;
    // 32 is the layer limit, one past the last index, and doubles as the refusal value. A map
    // without a size takes no layers.
    EXPECT_EQ(empty.AddLayer("x", 0), 32u);
    TilemapDocument d = TilemapDocument::Create(2, 3);
    ASSERT_EQ(d.layers.size(), 1u);
    EXPECT_EQ(d.revision, 0u);
    // An empty uuid is refused. 4096 is the refusal value, since the indices end at 4095.
    EXPECT_EQ(d.AddTilesetEntry("", TileRotationPolicy::Any), 4096u);
    EXPECT_EQ(d.AddTilesetEntry("AA", TileRotationPolicy::Any), 0u);
    EXPECT_EQ(d.AddTilesetEntry("BB", TileRotationPolicy::MirrorX), 1u);
    EXPECT_EQ(d.AddTilesetEntry("CC", TileRotationPolicy::Fixed), 2u);
    // Create made layer 0, so 31 additions reach the limit and the next one is refused.
    for (uint32_t i = 1; i < 32; ++i) EXPECT_EQ(d.AddLayer("L", int16_t(i)), i);
    EXPECT_EQ(d.AddLayer("L", 0), 32u);
    // A refused cell size must not count as an edit, so the revision has to stay as it was.
    const uint64_t before = d.revision;
    d.SetCellSize(0);
    d.SetCellSize(-2);
    EXPECT_EQ(d.revision, before);
    d.SetCellSize(0.25f);
    EXPECT_EQ(d.cellSize, 0.25f);

    // The cases run in order on one map that is 2 wide and 3 high, where tile 0 turns freely, tile
    // 1 may be mirrored and tile 2 is fixed. In the first, 0x01FF0000 keeps turns 3 from bits 16
    // and 17 and the top byte, giving 0x01030000.
    const struct {
        uint32_t layer, column, row, cell;
        bool ok;
        uint32_t stored;
    } cases[] = {
        {0, 1, 2, 0x01FF0000, true, 0x01030000},  // bits 18 to 23 cleared
        {0, 0, 0, 0x0103FFFF, true, 0xFFFF},      // an empty cell is stored as exactly 0xFFFF
        {0, 1, 0, 0x00010001, false, 0},          // mirrorx: no turns
        {0, 1, 0, 0x01000001, true, 0x01000001},  // mirrorx: mirroring
        {0, 1, 1, 0x01000002, false, 0},          // fixed: no mirroring
        {0, 1, 1, 0x80000002, false, 0},          // any top byte counts as mirroring
        {0, 1, 1, 0x00000002, true, 2},
        {0, 0, 1, 3, false, 0},                   // past the table
        {0, 2, 0, 0, false, 0},                   // column past the width
        {0, 0, 3, 0, false, 0},                   // row past the height
        {32, 0, 0, 0, false, 0},                  // no such layer
    };
    for (const auto& c : cases) {
        const bool ok = d.SetCell(c.layer, c.column, c.row, c.cell);
        EXPECT_EQ(ok, c.ok) << std::hex << c.cell;
        if (ok) {
            // Cells are stored row by row, so column 1 of row 2 is at 2 * 2 + 1 = 5.
            EXPECT_EQ(d.layers[c.layer].cells[c.row * 2 + c.column], c.stored) << std::hex << c.cell;
        }
    }
    // Pushed directly to get a policy value outside the named ones. It becomes entry 3, and even
    // its plain orientation must be refused.
    d.tileset.push_back({"DD", TileRotationPolicy(7)});
    EXPECT_FALSE(d.CellAllowed(3));  // an unknown policy allows nothing
}

TEST(TilemapParse, CapsHoldOnHugeTexts) {
    std::string entries = "tilemap 1\nsize 1 1\ncell 1\ntileset 2000000\n";
    for (int i = 0; i < 2000000; ++i) entries += std::to_string(i) + " AB any\n";
    TilemapDocument doc;
    std::string error;
    EXPECT_FALSE(TilemapDocument::Parse(entries, doc, error));
    EXPECT_EQ(error, "line 4: tileset count out of range");
    std::string layers = "tilemap 1\nsize 1 1\ncell 1\ntileset 0\n";
    layers.reserve(layers.size() + 2000000 * 14);
    for (int i = 0; i < 1000000; ++i) layers += "layer L 0 1\n.\n";
    EXPECT_FALSE(TilemapDocument::Parse(layers, doc, error));
    EXPECT_EQ(error, "line 69: too many layers");
    // Neither failed parse touched the document, which still has no layers.
    EXPECT_TRUE(doc.layers.empty());
}

TEST(TilemapFile, LoadsThroughTheAssetFileAccess) {
    // The process id keeps test runs that overlap on one machine out of each other's directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tilemap-file-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "m.qvtilemap").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before LoadFile opens it.
    std::ofstream(path, std::ios::binary) << Map("layer G 0 1\n0 . . .\n. . . 1m\n");
    TilemapDocument doc;
    std::string error = "stale";
    ASSERT_TRUE(TilemapDocument::LoadFile(path, doc, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(TilemapDocument::CountFilledCells(doc), 2u);
    const std::string missing = (dir / "none").string();
    EXPECT_FALSE(TilemapDocument::LoadFile(missing, doc, error));
    // The path is part of the message, which has no line number because no text was read.
    EXPECT_EQ(error, "cannot read '" + missing + "'");
    // The map loaded above survives the failed load.
    EXPECT_EQ(doc.width, 4u);
    std::filesystem::remove_all(dir);
}
