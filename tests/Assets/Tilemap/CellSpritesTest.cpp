// The sprites of a tile map's filled cells: hand-worked placements, the capacity and
// truncation rules, and counting against filling over seeded random maps.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Assets/Tilemap/TilemapDocument.h"

using namespace Oskeldar::Quorvane;

namespace {

// Create gives the map one visible layer with no filled cells, so the tests write straight into
// layers[0].cells. That bypasses SetCell, which refuses a tile past the table, so these maps need
// no tileset.
TilemapDocument Grid(uint32_t w, uint32_t h, float size = 1) {
    TilemapDocument d = TilemapDocument::Create(w, h);
    d.SetCellSize(size);
    return d;
}

}  // namespace

TEST(TilemapCellSprites, PlacementsAndLimits) {
    struct Case {
        const char* name;
        TilemapDocument doc;
        float ox, oy;
        uint32_t capacity;
        bool nullSprites;
        // Filled cells on visible layers whatever the capacity, so it exceeds want.size() in the
        // cases that are cut short.
        uint32_t count;  // CountFilledCells
        // Rows read x, y, rotation, scaleX, scaleY, z, tile, in the order the sprites must come
        // out.
        std::vector<TilemapCellSprite> want;
        bool truncated;
    };
    std::vector<Case> cases;
    {
        TilemapDocument d = Grid(2, 2);
        // Positions are cell centres and row 0 is the top row, so y counts down from the height: x
        // = 10 + 1.5 = 11.5 and y = 20 + (2 - 0 - 0.5) = 21.5.
        d.layers[0].cells[1] = 5;  // column 1, row 0
        cases.push_back({"top row", d, 10, 20, 4, false, 1, {{11.5f, 21.5f, 0, 1, 1, 0, 5}}, false});
        // The case above holds its own copy of the map, so emptying this cell changes just the
        // next one, where y = 20 + (2 - 1 - 0.5) = 20.5.
        d.layers[0].cells[1] = 0xFFFF;
        d.layers[0].cells[3] = 5;  // column 1, row 1
        cases.push_back({"bottom row", d, 10, 20, 4, false, 1, {{11.5f, 20.5f, 0, 1, 1, 0, 5}}, false});
    }
    {
        TilemapDocument d = Grid(1, 1, 2.5f);
        // The low 16 bits give tile 9. Bits 16 and 17 hold 3 turns, and a quarter turn is 16384,
        // so the rotation is 3 * 16384 = 49152. The top byte 0x80 mirrors the cell, which makes
        // scaleX -2.5 and leaves scaleY positive.
        d.layers[0].cells[0] = 0x80030009;  // three quarter turns, a nonzero top byte
        cases.push_back({"turned and mirrored", d, 0, 0, 1, false, 1, {{1.25f, 1.25f, 49152, -2.5f, 2.5f, 0, 9}}, false});
        // One below the empty marker 0xFFFF, so this value must still count as filled.
        d.layers[0].cells[0] = 0xFFFE;
        cases.push_back({"the largest tile", d, 0, 0, 1, false, 1, {{1.25f, 1.25f, 0, 2.5f, 2.5f, 0, 0xFFFE}}, false});
    }
    {
        TilemapDocument d = Grid(3, 1);
        d.layers[0].z = 3;
        d.layers[0].cells = {1, 2, 0xFFFF};
        d.AddLayer("hidden", 8);
        d.layers[1].visible = false;
        d.layers[1].cells = {4, 4, 4};
        d.AddLayer("under", -2);
        d.layers[2].cells = {0xFFFF, 0xFFFF, 7};
        // Sprites follow layer order and are not sorted by z: the layer at -2 comes last, after
        // the one at 3.
        const std::vector<TilemapCellSprite> all = {
            {0.5f, 0.5f, 0, 1, 1, 3, 1}, {1.5f, 0.5f, 0, 1, 1, 3, 2}, {2.5f, 0.5f, 0, 1, 1, -2, 7}};
        cases.push_back({"layers in order, the hidden one skipped", d, 0, 0, 3, false, 3, all, false});
        // Truncation keeps the first sprites and drops the rest, while the count stays at 3.
        cases.push_back({"capacity 2 of 3", d, 0, 0, 2, false, 3, {all[0], all[1]}, true});
        cases.push_back({"capacity 0", d, 0, 0, 0, false, 3, {}, true});
        // A null array takes no sprites even though the capacity is 5, and that counts as
        // truncated because there were cells to place.
        cases.push_back({"no sprite array", d, 0, 0, 5, true, 3, {}, true});
        // With the visible layers emptied there is nothing left to place, so neither the null
        // array nor the zero capacity sets the flag.
        d.layers[0].cells = {0xFFFF, 0xFFFF, 0xFFFF};
        d.layers[2].cells = {0xFFFF, 0xFFFF, 0xFFFF};
        cases.push_back({"only hidden cells, no array", d, 0, 0, 0, true, 0, {}, false});
    }
    {
        TilemapDocument d = Grid(2, 2);
        d.layers.clear();
        cases.push_back({"no layers", d, 0, 0, 4, false, 0, {}, false});
        TilemapDocument zero;
        zero.layers.push_back({"x", 0, true, {1}});  // no size: nothing is read
        cases.push_back({"width 0", zero, 0, 0, 4, false, 0, {}, false});
        cases.push_back({"width 0, no array", zero, 0, 0, 0, true, 0, {}, false});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(TilemapDocument::CountFilledCells(c.doc), c.count) << c.name;
        // The spare elements keep data() non-null at capacity 0, so that case differs from the one
        // without an array.
        std::vector<TilemapCellSprite> out(c.capacity + 2);
        // Starts as the opposite of the expected value, so a call that leaves the flag unwritten
        // fails.
        bool truncated = !c.truncated;
        const uint32_t n = TilemapDocument::BuildCellSprites(c.doc, c.ox, c.oy, c.nullSprites ? nullptr : out.data(),
                                                             c.capacity, &truncated);
        EXPECT_EQ(truncated, c.truncated) << c.name;
        // Must stop the test on a mismatch, since the loop below indexes want by n.
        ASSERT_EQ(n, c.want.size()) << c.name;
        for (uint32_t i = 0; i < n; ++i) {
            const TilemapCellSprite &g = out[i], &w = c.want[i];
            EXPECT_EQ(g.x, w.x) << c.name << " " << i;
            EXPECT_EQ(g.y, w.y) << c.name << " " << i;
            EXPECT_EQ(g.rotation, w.rotation) << c.name << " " << i;
            EXPECT_EQ(g.scaleX, w.scaleX) << c.name << " " << i;
            EXPECT_EQ(g.scaleY, w.scaleY) << c.name << " " << i;
            EXPECT_EQ(g.z, w.z) << c.name << " " << i;
            EXPECT_EQ(g.tile, w.tile) << c.name << " " << i;
        }
        EXPECT_EQ(TilemapDocument::BuildCellSprites(c.doc, c.ox, c.oy, c.nullSprites ? nullptr : out.data(), c.capacity,
                                                    nullptr),
                  n)
            << c.name;  // without a flag
    }
}

TEST(TilemapCellSprites, CountingAgreesWithFillingOnRandomMaps) {
    std::mt19937 g(4112026);
    for (int n = 0; n < 300; ++n) {
        auto in = [&g](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(g); };
        TilemapDocument d = Grid(in(1, 64), in(1, 64), std::uniform_real_distribution<float>(0.1f, 3.7f)(g));
        const float ox = std::uniform_real_distribution<float>(-100, 100)(g);
        const float oy = std::uniform_real_distribution<float>(-100, 100)(g);
        // emptyShare is a percentage: at 0 no cell is empty, at 100 all of them are.
        const uint32_t layers = in(1, 32), emptyShare = in(0, 100);
        // Starts at 1 because Create has already made the first layer. The cast wraps the upper
        // half of the range to negative values, so z covers all of int16_t.
        for (uint32_t l = 1; l < layers; ++l) d.AddLayer("L", int16_t(in(0, 65535)));
        uint32_t expected = 0;
        for (TilemapLayer& layer : d.layers) {
            layer.visible = in(0, 3) != 0;
            for (uint32_t& cell : layer.cells) {
                // The tile stops at 0xFFFE so that a filled cell cannot turn into the empty marker
                // by chance. Turns go to bits 16 and 17, the mirror flag to the top byte.
                cell = in(1, 100) <= emptyShare ? 0xFFFF : (in(0, 0xFFFE) | in(0, 3) << 16 | (in(0, 1) ? 0x01000000u : 0));
                expected += layer.visible && cell != 0xFFFF;
            }
        }
        const uint32_t count = TilemapDocument::CountFilledCells(d);
        ASSERT_EQ(count, expected) << n;
        // The extra element keeps the pointer non-null when a map has no filled cell.
        std::vector<TilemapCellSprite> sprites(count + 1);
        bool truncated = true;
        ASSERT_EQ(TilemapDocument::BuildCellSprites(d, ox, oy, sprites.data(), count, &truncated), count) << n;
        EXPECT_FALSE(truncated) << n;
        // Centres lie half a cell inside the map, at least 0.05 units here, so the strict
        // comparisons leave room for float rounding.
        const float right = ox + float(d.width) * d.cellSize, top = oy + float(d.height) * d.cellSize;
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_GT(sprites[i].x, ox) << n;
            ASSERT_LT(sprites[i].x, right) << n;
            ASSERT_GT(sprites[i].y, oy) << n;
            ASSERT_LT(sprites[i].y, top) << n;
            ASSERT_EQ(std::abs(sprites[i].scaleX), d.cellSize) << n;
        }
        // With no cells, count - 1 would wrap to 4294967295 and overstate the size of the array.
        if (count == 0) continue;
        ASSERT_EQ(TilemapDocument::BuildCellSprites(d, ox, oy, sprites.data(), count - 1, &truncated), count - 1) << n;
        EXPECT_TRUE(truncated) << n;
    }
}
