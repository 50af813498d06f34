// Reading every row of a canvas back and writing it again, as the restore path of an
// apply does, leaves the tables as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Ui/DocRows/UiDocRows.h"
#include "Ui/DocRows/UiRelease.h"
#include "Ui/Layout/GridTrackTable.h"
#include "Ui/NodeRows/NodeRowsSupport.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

class Restore : public uirowstest::UiTablesTest {
protected:
    void TearDown() override { UiGridTrackTable::Clear(); }
};

float Pick(std::mt19937& rng, float step, int range) { return float(int(rng() % (2 * range + 1)) - range) * step; }

TEST_F(Restore, ReadingEveryRowAndWritingItBackChangesNoCell) {
    std::mt19937 rng(1000);
    constexpr uint32_t kElements = 1000;
    const std::vector<uint64_t> ids = uirowstest::NewEntities(kElements + 1);
    const uint64_t canvas = ids[0];
    ASSERT_GE(UiStore::SpawnCanvasRow(canvas, UiCanvasValues{}, 0), 0);
    UiDocCanvas c;
    c.space = 1; c.sort_layer = -5; c.ppm = 640; c.pos[1] = 2.5f; c.follow = 3; c.tint[2] = 0; c.scroll = 2;
    ASSERT_TRUE(UiStore::WriteCanvasRow(canvas, c));
    for (uint32_t i = 1; i <= kElements; ++i) {
        const uint64_t e = ids[i];
        UiElementValues parent;
        // Parents among the first 40: no chain reaches the hierarchy's depth limit.
        parent.parent = i == 1 ? canvas : ids[1 + rng() % std::min<uint32_t>(i - 1, 40)];
        ASSERT_GE(UiStore::SpawnElementRow(e, parent, 0), 0);
        for (bool ok : {UiStore::AddUiBox(e, UiBoxValues{}), UiStore::AddUiFlex(e, UiFlexValues{}),
                        UiStore::AddUiText(e, UiTextValues{}), UiStore::AddUiImage(e, UiImageValues{}),
                        UiStore::AddUiVector(e, UiVectorValues{}), UiStore::AddUiPaint(e, UiPaintValues{}),
                        UiStore::AddUiModel(e, UiModelValues{}), UiStore::AddUiTextInput(e, UiTextInputValues{}),
                        UiStore::AddUiViewport(e, UiViewportValues{})})
            ASSERT_TRUE(ok);
        UiDocDecl d;
        d.anchor_min[0] = Pick(rng, 0.125f, 8);
        d.anchor_max[1] = Pick(rng, 0.1f, 12);
        d.pos[0] = Pick(rng, 0.5f, 400);
        d.vel[1] = Pick(rng, 1.0f, 9);
        d.place_flags = uint8_t(rng() % 16);
        d.size[0] = Pick(rng, 0.25f, 900);
        d.size[1] = Pick(rng, 1.0f, 300);
        d.size_keywords = uint8_t(rng() % 64);
        d.min_max_px[3] = uint16_t(rng() % 1000);
        d.pivot[0] = Pick(rng, 0.2f, 5);
        d.rot = Pick(rng, 7.5f, 100);
        d.z = int16_t(Pick(rng, 1, 50));
        d.grow = Pick(rng, 0.5f, 10);
        d.tint[1] = float(rng() % 256) / 255.0f;
        d.flags = uint16_t(rng());
        d.scroll = uint8_t(rng() % 16);
        d.scroll_pos[0] = Pick(rng, 0.5f, 100);
        ASSERT_TRUE(UiStore::WriteElementRow(e, d));
        UiDocBox box;
        for (int k = 0; k < 24; ++k) box.len[k] = int32_t(rng() % 100000) - 50000;
        box.len[UiBoxLen::kWidth] = UiBoxLen::kAuto;
        box.box_pct = rng() & 0xFFFFFF;
        box.aspect = Pick(rng, 0.25f, 8);
        ASSERT_TRUE(UiStore::WriteBoxRow(e, box));
        UiDocContainer f;
        f.layout = uint8_t(rng() % 8);
        f.pad[1] = uint8_t(rng());
        f.cols = uint16_t(1 + rng() % 9);
        if (rng() % 3 == 0) f.tracks.lists[2].tracks.push_back(UiGridTrack{});
        ASSERT_TRUE(UiStore::WriteFlexRow(e, f));
        UiDocDecl t;
        t.font = uint8_t(rng() % 4);
        t.align = uint8_t(rng() % 4);
        t.valign = uint8_t(rng() % 3);
        t.wrap = uint8_t(rng() % 3);
        t.tracking = Pick(rng, 1.0f / 256, 2000);
        t.weight = uint16_t(100 * (1 + rng() % 9));
        t.line_height_kind = uint8_t(rng() % 4);
        t.line_height = t.line_height_kind == 2 ? float(rng() % 3000) / 1000.0f : float(rng() % 4000) / 64.0f;
        t.ws = uint8_t(rng() % 6);
        t.tcase = uint8_t(rng() % 4);
        t.wbreak = uint8_t(rng() % 5);
        ASSERT_TRUE(UiStore::WriteTextRow(e, t));
        UiPosition p;
        p.x.px = Pick(rng, 0.5f, 50);
        ASSERT_TRUE(UiStore::WriteImageRow(e, uint8_t(rng() % 5), p));
        ASSERT_TRUE(UiStore::WriteVectorRow(e, uint8_t(rng() % 64)));
        UiTransform2D x;
        x.c = Pick(rng, 0.25f, 8);
        ASSERT_TRUE(UiStore::WritePaintRow(e, x, p));
        ASSERT_TRUE(UiStore::WriteModelRow(e, uint8_t(rng() % 2), uint8_t(rng() % 4)));
        const float colour[4] = {float(rng() % 256) / 255.0f, 0, 1, 1}, placeholder[4] = {0, 0, 0, 0.5f};
        ASSERT_TRUE(UiStore::WriteTextInputRow(e, uint8_t(rng()), colour, placeholder));
        ASSERT_TRUE(UiStore::WriteViewportRow(e, rng() % 10, uint8_t(1 + rng() % 4)));
    }
    // The collection resolves the hierarchy (ui_depth, ui_canvas) first.
    std::vector<uint64_t> elements;
    UiStore::CollectCanvasElements(canvas, elements);
    ASSERT_EQ(elements.size(), kElements);
    std::vector<std::vector<uint8_t>> before;
    for (const std::string& table : uirowstest::UiTableNames()) before.push_back(noderowstest::TableCells(table.c_str()));
    const uint32_t trackRevision = UiGridTrackTable::Revision();
    UiDocCanvas cr;
    ASSERT_TRUE(UiStore::ReadCanvasRow(canvas, cr));
    ASSERT_TRUE(UiStore::WriteCanvasRow(canvas, cr));
    for (uint64_t e : elements) {
        UiDocDecl d;
        uint64_t parent = 0;
        ASSERT_TRUE(UiStore::ReadElementRow(e, d, parent));
        ASSERT_TRUE(UiStore::WriteElementRow(e, d));
        UiDocBox box;
        ASSERT_TRUE(UiStore::ReadBoxRow(e, box));
        ASSERT_TRUE(UiStore::WriteBoxRow(e, box));
        UiDocContainer f;
        ASSERT_TRUE(UiStore::ReadFlexRow(e, f));
        ASSERT_TRUE(UiStore::WriteFlexRow(e, f));
        ASSERT_TRUE(UiStore::ReadTextRow(e, d));
        ASSERT_TRUE(UiStore::WriteTextRow(e, d));
        uint8_t fit = 0, vfit = 0, stage = 0, playback = 0, bits = 0, rate = 0;
        UiPosition p, origin;
        ASSERT_TRUE(UiStore::ReadImageRow(e, fit, p));
        ASSERT_TRUE(UiStore::WriteImageRow(e, fit, p));
        ASSERT_TRUE(UiStore::ReadVectorRow(e, vfit));
        ASSERT_TRUE(UiStore::WriteVectorRow(e, vfit));
        UiTransform2D x;
        ASSERT_TRUE(UiStore::ReadPaintRow(e, x, origin));
        ASSERT_TRUE(UiStore::WritePaintRow(e, x, origin));
        ASSERT_TRUE(UiStore::ReadModelRow(e, stage, playback));
        ASSERT_TRUE(UiStore::WriteModelRow(e, stage, playback));
        float colour[4], placeholder[4];
        ASSERT_TRUE(UiStore::ReadTextInputRow(e, bits, colour, placeholder));
        ASSERT_TRUE(UiStore::WriteTextInputRow(e, bits, colour, placeholder));
        uint64_t camera = 0;
        ASSERT_TRUE(UiStore::ReadViewportRow(e, camera, rate));
        ASSERT_TRUE(UiStore::WriteViewportRow(e, camera, rate));
    }
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_TRUE(noderowstest::TableCells(uirowstest::UiTableNames()[i].c_str()) == before[i])
            << uirowstest::UiTableNames()[i];
    EXPECT_EQ(UiGridTrackTable::Revision(), trackRevision);
}

}  // namespace
