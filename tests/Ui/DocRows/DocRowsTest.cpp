#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Ui/Tables/UiEncode.h"
#include "Ui/DocRows/UiDocRows.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Layout/GridTrackTable.h"
#include "Ui/NodeRows/NodeRowsSupport.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using noderowstest::CellOf;
using noderowstest::DirtyBitOf;
using noderowstest::FloatOf;
using noderowstest::Int16Of;

namespace {

using noderowstest::Notices;

// A canvas and one element under it with every component row, dirty bits cleared.
class DocRows : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        UiGridTrackTable::Clear();
        const std::vector<uint64_t> ids = uirowstest::NewEntities(2);
        canvas = ids[0];
        element = ids[1];
        ASSERT_GE(UiStore::SpawnCanvasRow(canvas, UiCanvasValues{}, 0), 0);
        UiElementValues v;
        v.parent = canvas;
        ASSERT_GE(UiStore::SpawnElementRow(element, v, 0), 0);
        ASSERT_TRUE(UiStore::AddUiBox(element, UiBoxValues{}));
        ASSERT_TRUE(UiStore::AddUiFlex(element, UiFlexValues{}));
        ASSERT_TRUE(UiStore::AddUiText(element, UiTextValues{}));
        ASSERT_TRUE(UiStore::AddUiImage(element, UiImageValues{}));
        ASSERT_TRUE(UiStore::AddUiVector(element, UiVectorValues{}));
        ASSERT_TRUE(UiStore::AddUiPaint(element, UiPaintValues{}));
        ASSERT_TRUE(UiStore::AddUiModel(element, UiModelValues{}));
        ASSERT_TRUE(UiStore::AddUiTextInput(element, UiTextInputValues{}));
        ASSERT_TRUE(UiStore::AddUiViewport(element, UiViewportValues{}));
        UiHierarchy::Update();
        ClearDirty();
        Notices().clear();
        UiStore::SetAuthoredWriteNotice(&noderowstest::RecordNotice);
    }
    void TearDown() override {
        UiStore::SetAuthoredWriteNotice(nullptr);
        UiGridTrackTable::Clear();
        ClearDirty();
    }
    static void ClearDirty() {
        UiDirtyCanvases::Clear();
        noderowstest::TakeScrolled();
        for (const std::string& table : uirowstest::UiTableNames()) noderowstest::ClearDirtyBits(table);
    }
    uint64_t canvas = 0;
    uint64_t element = 0;
};

UiDocDecl Placement() {
    UiDocDecl d;
    d.anchor_min[0] = 0.25f; d.anchor_min[1] = 0.5f;
    d.anchor_max[0] = 0.75f; d.anchor_max[1] = 1.0f;
    d.pos[0] = 12.5f; d.pos[1] = -4.0f;
    d.vel[0] = 1.0f; d.vel[1] = 2.0f;
    d.size[0] = 1.5f; d.size[1] = 40.0f;
    d.place_flags = 0x04;
    d.size_keywords = 0x03;
    d.min_max_px[0] = 10; d.min_max_px[1] = 20; d.min_max_px[2] = 30; d.min_max_px[3] = 40;
    d.pivot[0] = 0.2f; d.pivot[1] = 1.0f;
    d.rot = 90.0f;
    d.z = -3;
    d.grow = 1.5f;
    d.sprite = 7;
    d.tint[0] = 1; d.tint[1] = 0; d.tint[2] = 0; d.tint[3] = 1;
    d.flags = 0x0102;
    d.slice = 0x04030201;
    d.corner = 6;
    d.shortcut = 0x1234;
    d.script = 55;
    d.scroll = 0x03;
    d.scroll_pos[0] = 8.0f; d.scroll_pos[1] = 9.0f;
    return d;
}

TEST_F(DocRows, ElementCellsAreDirtyWithOneNoticeEachAndTheCanvasIsQueued) {
    const UiDocDecl d = Placement();
    ASSERT_TRUE(UiStore::WriteElementRow(element, d));
    EXPECT_EQ(Notices(), std::vector<uint64_t>(31, element));
    EXPECT_EQ(CellOf("UiElement", element, "ui_anx0"), 16384u);
    EXPECT_EQ(Int16Of("UiElement", element, "ui_sdx"), 384);  // 1.5 in 1/256 with bit 2
    EXPECT_EQ(Int16Of("UiElement", element, "ui_sdy"), 40);
    EXPECT_EQ(CellOf("UiElement", element, "rot"), 16384u);
    EXPECT_EQ(CellOf("UiElement", element, "tint"), 0xFF0000FFu);
    EXPECT_EQ(CellOf("UiElement", element, "ui_grow"), 384u);
    EXPECT_EQ(CellOf("UiElement", element, "ui_parent"), canvas);  // not written
    EXPECT_EQ(noderowstest::TakeDirty(), std::vector<uint64_t>{canvas});
    // The same values again: dirty mode writes and marks every time.
    ClearDirty();
    Notices().clear();
    ASSERT_TRUE(UiStore::WriteElementRow(element, d));
    EXPECT_EQ(Notices().size(), 31u);
    for (const char* c : {"ui_anx0", "pos_1", "ui_sdx", "ui_units", "ui_szm", "ui_maxh", "ui_pvy", "ui_scroll", "ui_scy"})
        EXPECT_TRUE(DirtyBitOf("UiElement", element, c)) << c;
}

TEST_F(DocRows, SizeDeltasSaturateInBothForms) {
    UiDocDecl d = Placement();
    d.size[0] = 40000.0f;
    d.place_flags = 0;
    ASSERT_TRUE(UiStore::WriteElementRow(element, d));
    EXPECT_EQ(Int16Of("UiElement", element, "ui_sdx"), 32767);
    d.size[0] = 200.0f;
    d.place_flags = 0x04;
    ASSERT_TRUE(UiStore::WriteElementRow(element, d));
    EXPECT_EQ(Int16Of("UiElement", element, "ui_sdx"), 32767);
}

TEST_F(DocRows, ImageFitIsChangedAndMarkedWhenOnlyThePositionMoves) {
    UiPosition p;
    p.x = {4.0f, 25.0f};
    ASSERT_TRUE(UiStore::WriteImageRow(element, 2, p));
    EXPECT_EQ(CellOf("UiImage", element, "ui_img_fit"), 2u);
    EXPECT_TRUE(DirtyBitOf("UiImage", element, "ui_img_fit"));
    ClearDirty();
    ASSERT_TRUE(UiStore::WriteImageRow(element, 2, p));  // same fit, same position: clean
    EXPECT_FALSE(DirtyBitOf("UiImage", element, "ui_img_fit"));
    p.y = {1.0f, 75.0f};
    ASSERT_TRUE(UiStore::WriteImageRow(element, 2, p));  // same fit, new position: marked
    EXPECT_EQ(CellOf("UiImage", element, "ui_img_fit"), 2u);
    EXPECT_TRUE(DirtyBitOf("UiImage", element, "ui_img_fit"));
    EXPECT_EQ(FloatOf("UiImage", element, "ui_img_oyp"), 75.0f);
    ClearDirty();
    p.x.px = NAN;
    ASSERT_TRUE(UiStore::WriteImageRow(element, 2, p));
    EXPECT_TRUE(DirtyBitOf("UiImage", element, "ui_img_fit"));
    ClearDirty();
    ASSERT_TRUE(UiStore::WriteImageRow(element, 2, p));  // NaN against NaN still counts
    EXPECT_TRUE(DirtyBitOf("UiImage", element, "ui_img_fit"));
    EXPECT_FALSE(DirtyBitOf("UiImage", element, "ui_img_ox"));  // plain cells set none
}

TEST_F(DocRows, ModelPlaybackFollowsOnlyAChangeOfAutoplay) {
    ASSERT_TRUE(UiStore::WriteModelRow(element, 1, 0x01));
    EXPECT_EQ(CellOf("UiModel", element, "ui_mdl_play"), 1u);
    ASSERT_TRUE(UiStore::WriteModelRow(element, 1, 0x02));  // autoplay off over on
    EXPECT_EQ(CellOf("UiModel", element, "ui_mdl_play"), 0u);
    EXPECT_EQ(CellOf("UiModel", element, "ui_mdl_flags"), 2u);
    const uint8_t playing = 1;  // the clip was started by hand
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kModel, element, "ui_mdl_play", &playing, 1));
    ASSERT_TRUE(UiStore::WriteModelRow(element, 1, 0x02));  // again: playback left alone
    EXPECT_EQ(CellOf("UiModel", element, "ui_mdl_play"), 1u);
    ASSERT_TRUE(UiStore::WriteModelRow(element, 1, 0x07));
    EXPECT_EQ(CellOf("UiModel", element, "ui_mdl_flags"), 3u);
}

TEST_F(DocRows, TextBoxFlexAndTheRestEncodeAsTheTablesDo) {
    UiDocDecl t;
    t.weight = 650;
    t.line_height_kind = 2;
    t.line_height = 0.0f;
    t.align = 2;
    t.valign = 1;
    t.tracking = -0.5f;
    ASSERT_TRUE(UiStore::WriteTextRow(element, t));
    EXPECT_EQ(CellOf("UiText", element, "ui_fweight"), 7u);
    t.no_synth = kNoStyleSynthesis;
    ASSERT_TRUE(UiStore::WriteTextRow(element, t));
    EXPECT_EQ(CellOf("UiText", element, "ui_fweight"), 0x87u);
    t.no_synth = 0;
    ASSERT_TRUE(UiStore::WriteTextRow(element, t));
    EXPECT_EQ(CellOf("UiText", element, "ui_lh"), 0u);
    EXPECT_EQ(CellOf("UiText", element, "ui_talign"), 6u);
    EXPECT_EQ(Int16Of("UiText", element, "ui_tspace"), -128);

    UiDocBox box;
    box.len[UiBoxLen::kWidth] = UiBoxLen::kContent;
    box.border_c[2] = 0x11223344;
    ASSERT_TRUE(UiStore::WriteBoxRow(element, box));
    EXPECT_EQ(CellOf("UiBox", element, "ui_bw"), 0x80000001u);
    EXPECT_EQ(CellOf("UiBox", element, "ui_bcr"), 0x11223344u);

    ASSERT_TRUE(UiStore::WriteVectorRow(element, 0x1C));  // low nibble 12: xMidYMid
    EXPECT_EQ(CellOf("UiVector", element, "ui_vec_aspect"), 0x15u);

    UiTransform2D x;
    x.e = 3;
    x.fh = 9;
    UiPosition origin;
    origin.y.pct = 10;
    ASSERT_TRUE(UiStore::WritePaintRow(element, x, origin));
    EXPECT_EQ(FloatOf("UiPaint", element, "ui_xe"), 3.0f);
    EXPECT_EQ(FloatOf("UiPaint", element, "ui_xfh"), 9.0f);
    EXPECT_EQ(FloatOf("UiPaint", element, "ui_xoyp"), 10.0f);

    const float colour[4] = {0, 0, 1, 1}, placeholder[4] = {1, 1, 1, 0};
    ASSERT_TRUE(UiStore::WriteTextInputRow(element, 5, colour, placeholder));
    EXPECT_EQ(CellOf("UiTextInput", element, "ui_in_color"), 0xFFFF0000u);
    EXPECT_EQ(CellOf("UiTextInput", element, "ui_in_pcolor"), 0x00FFFFFFu);
    ASSERT_TRUE(UiStore::WriteViewportRow(element, 4242, 3));
    EXPECT_EQ(CellOf("UiViewport", element, "ui_cam"), 4242u);
    EXPECT_EQ(CellOf("UiViewport", element, "ui_rate"), 3u);
}

TEST_F(DocRows, FlexTracksAreStoredOnceForTheSameDeclaration) {
    UiDocContainer f;
    f.layout = 3;
    f.pad[0] = 1; f.pad[1] = 2; f.pad[2] = 3; f.pad[3] = 4;
    UiGridTrack track;
    track.min = {0, 50};
    track.max = {2, 1};
    f.tracks.lists[0].tracks = {track, track};
    ASSERT_TRUE(UiStore::WriteFlexRow(element, f));
    EXPECT_EQ(CellOf("UiFlex", element, "ui_fpad"), 0x04030201u);
    ASSERT_NE(UiGridTrackTable::Find(element), nullptr);
    const uint32_t revision = UiGridTrackTable::Revision();
    ASSERT_TRUE(UiStore::WriteFlexRow(element, f));
    EXPECT_EQ(UiGridTrackTable::Revision(), revision);
    // Without a row every cell fails and the tracks stay.
    const uint64_t stranger = uirowstest::NewEntities(1)[0];
    UiGridTrackTable::Set(stranger, f.tracks);
    UiDocContainer other;
    EXPECT_FALSE(UiStore::WriteFlexRow(stranger, other));
    EXPECT_NE(UiGridTrackTable::Find(stranger), nullptr);
}

TEST_F(DocRows, WritersWithoutARowWriteNothingAndSayFalse) {
    const uint64_t stranger = uirowstest::NewEntities(1)[0];
    const auto before = noderowstest::TableCells("UiElement");
    ClearDirty();
    EXPECT_FALSE(UiStore::WriteCanvasRow(element, UiDocCanvas{}));  // an element has no UiCanvas row
    EXPECT_FALSE(UiStore::WriteElementRow(canvas, Placement()));
    EXPECT_FALSE(UiStore::WriteModelRow(stranger, 1, 1));
    EXPECT_FALSE(UiStore::WriteViewportRow(stranger, 1, 1));
    EXPECT_FALSE(UiStore::WriteTextRow(stranger, UiDocDecl{}));
    EXPECT_FALSE(UiStore::WriteImageRow(stranger, 1, UiPosition{}));
    EXPECT_TRUE(Notices().empty());
    EXPECT_TRUE(noderowstest::TakeDirty().empty());
    EXPECT_TRUE(noderowstest::TakeScrolled().empty());
    EXPECT_TRUE(noderowstest::TableCells("UiElement") == before);
}

TEST_F(DocRows, CanvasCellsAndTheScrolledList) {
    UiDocCanvas c;
    c.space = 3;
    c.ref_w = 800;
    c.blend = 1;
    c.pos[2] = 5;
    c.follow_offset[1] = -1;
    c.tint[0] = 0;
    c.scroll = 0x1F;
    c.scroll_pos[0] = 30;
    c.rot[0] = 0.5f;
    ASSERT_TRUE(UiStore::WriteCanvasRow(canvas, c));
    EXPECT_EQ(CellOf("UiCanvas", canvas, "ui_space"), 1u);
    EXPECT_EQ(CellOf("UiCanvas", canvas, "ui_ref_w"), 800u);
    EXPECT_EQ(CellOf("UiCanvas", canvas, "ui_scroll"), 0x0Fu);
    EXPECT_EQ(CellOf("UiCanvas", canvas, "ui_tint"), 0xFFFFFF00u);
    EXPECT_EQ(FloatOf("UiCanvas", canvas, "rot_0"), 0.0f);  // rotation is not written
    EXPECT_EQ(noderowstest::TakeScrolled(), std::vector<uint64_t>{canvas});
    EXPECT_EQ(noderowstest::TakeDirty(), std::vector<uint64_t>{canvas});
}

TEST_F(DocRows, EveryBlockReadsBackAsWritten) {
    UiDocDecl placement = Placement();
    ASSERT_TRUE(UiStore::WriteElementRow(element, placement));
    UiDocDecl read;
    uint64_t parent = 0;
    ASSERT_TRUE(UiStore::ReadElementRow(element, read, parent));
    EXPECT_EQ(parent, canvas);
    // Read and write again: the cells are the same.
    const auto cells = noderowstest::TableCells("UiElement");
    ASSERT_TRUE(UiStore::WriteElementRow(element, read));
    EXPECT_TRUE(noderowstest::TableCells("UiElement") == cells);
    EXPECT_FLOAT_EQ(read.size[0], 1.5f);
    EXPECT_EQ(read.size[1], 40.0f);
    EXPECT_EQ(read.rot, 90.0f);
    EXPECT_EQ(read.grow, 1.5f);
    EXPECT_EQ(read.z, -3);
    EXPECT_EQ(read.place_flags, 0x04);

    UiDocDecl t;
    t.font = 2; t.size_px_int = 18; t.size_px_frac = 128; t.size_px = 18.5f;
    t.align = 3; t.valign = 2; t.wrap = 2;
    t.tracking = -1.25f; t.leading = 3.5f; t.wspacing = 0.00390625f;
    t.weight = 700; t.line_height_kind = 3; t.line_height = 20.5f;
    t.ws = 5; t.tcase = 3; t.wbreak = 4; t.indent = 12.0f; t.clamp = 3; t.smooth = 1;
    ASSERT_TRUE(UiStore::WriteTextRow(element, t));
    UiDocDecl tr;
    ASSERT_TRUE(UiStore::ReadTextRow(element, tr));
    EXPECT_EQ(std::vector<float>({float(tr.font), float(tr.size_px_int), float(tr.size_px_frac), tr.size_px, float(tr.align),
                                  float(tr.valign), float(tr.wrap), tr.tracking, tr.leading, tr.wspacing, float(tr.weight),
                                  float(tr.line_height_kind), tr.line_height, float(tr.ws), float(tr.tcase),
                                  float(tr.wbreak), tr.indent, float(tr.clamp), float(tr.smooth)}),
              std::vector<float>({2, 18, 128, 18.5f, 3, 2, 2, -1.25f, 3.5f, 0.00390625f, 700, 3, 20.5f, 5, 3, 4, 12, 3, 1}));
    t.line_height_kind = 2;
    t.line_height = 1.25f;
    ASSERT_TRUE(UiStore::WriteTextRow(element, t));
    ASSERT_TRUE(UiStore::ReadTextRow(element, tr));
    EXPECT_EQ(tr.line_height, 1.25f);

    UiDocBox box;
    for (int i = 0; i < 24; ++i) box.len[i] = i * 100 - 700;
    box.box_pct = 0x00F0F0F0;
    box.border_w[1] = 3;
    box.border_c[3] = 0x80808080;
    box.shrink = 0;
    box.order = -4;
    box.grid_row[1] = 9;
    box.aspect = 1.75f;
    box.columns = 3;
    ASSERT_TRUE(UiStore::WriteBoxRow(element, box));
    UiDocBox boxRead;
    ASSERT_TRUE(UiStore::ReadBoxRow(element, boxRead));
    EXPECT_TRUE(boxRead.Equals(box));

    UiDocContainer f;
    f.layout = 6; f.pad[2] = 9; f.gap_px[1] = 7; f.cols = 4; f.cellw = 30; f.flex_bits = 5; f.jitems = 2;
    f.tracks.lists[1].tracks.push_back(UiGridTrack{});
    ASSERT_TRUE(UiStore::WriteFlexRow(element, f));
    UiDocContainer fr;
    ASSERT_TRUE(UiStore::ReadFlexRow(element, fr));
    EXPECT_EQ(fr.layout, 6);
    EXPECT_EQ(fr.pad[2], 9);
    EXPECT_EQ(fr.gap_px[1], 7);
    EXPECT_EQ(fr.cols, 4);
    EXPECT_EQ(fr.cellw, 30);
    EXPECT_EQ(fr.flex_bits, 5);
    EXPECT_EQ(fr.jitems, 2);
    EXPECT_TRUE(fr.tracks == f.tracks);

    UiPosition p;
    p.x = {3, 40};
    p.y = {-2, 60};
    ASSERT_TRUE(UiStore::WriteImageRow(element, 4, p));
    uint8_t fit = 0;
    UiPosition pr;
    ASSERT_TRUE(UiStore::ReadImageRow(element, fit, pr));
    EXPECT_EQ(fit, 4);
    EXPECT_TRUE(pr == p);

    UiTransform2D x{2, 0.5f, -0.5f, 3, 4, 5, 6, 7, 8, 9};
    UiPosition o;
    o.x = {1, 2};
    ASSERT_TRUE(UiStore::WritePaintRow(element, x, o));
    UiTransform2D xr;
    UiPosition orr;
    ASSERT_TRUE(UiStore::ReadPaintRow(element, xr, orr));
    EXPECT_TRUE(xr == x);
    EXPECT_TRUE(orr == o);

    ASSERT_TRUE(UiStore::WriteModelRow(element, 1, 3));
    uint8_t stage = 0, playback = 0;
    ASSERT_TRUE(UiStore::ReadModelRow(element, stage, playback));
    EXPECT_EQ(stage, 1);
    EXPECT_EQ(playback, 3);

    const float colour[4] = {0, 1, 0, 1}, placeholder[4] = {1, 0, 0, 1};
    ASSERT_TRUE(UiStore::WriteTextInputRow(element, 6, colour, placeholder));
    uint8_t bits = 0;
    float cr[4], pcr[4];
    ASSERT_TRUE(UiStore::ReadTextInputRow(element, bits, cr, pcr));
    EXPECT_EQ(bits, 6);
    EXPECT_EQ(std::vector<float>(cr, cr + 4), std::vector<float>(colour, colour + 4));
    EXPECT_EQ(std::vector<float>(pcr, pcr + 4), std::vector<float>(placeholder, placeholder + 4));

    ASSERT_TRUE(UiStore::WriteVectorRow(element, 0x23));
    uint8_t vfit = 0;
    ASSERT_TRUE(UiStore::ReadVectorRow(element, vfit));
    EXPECT_EQ(vfit, 0x23);
    ASSERT_TRUE(UiStore::WriteViewportRow(element, 77, 2));
    uint64_t camera = 0;
    uint8_t rate = 0;
    ASSERT_TRUE(UiStore::ReadViewportRow(element, camera, rate));
    EXPECT_EQ(camera, 77u);
    EXPECT_EQ(rate, 2);

    UiDocCanvas c;
    c.space = 1; c.sort_layer = -2; c.ref_w = 640; c.ref_h = 360; c.scale_mode = 0; c.pixel_snap = 0; c.blend = 1;
    c.size_x = 10; c.size_y = 20; c.ppm = 250; c.pos[1] = 3; c.follow = 9; c.follow_offset[2] = 4;
    c.tint[0] = 0; c.tint[1] = 1; c.tint[2] = 0; c.tint[3] = 1; c.scroll = 5; c.scroll_pos[1] = 11;
    ASSERT_TRUE(UiStore::WriteCanvasRow(canvas, c));
    UiDocCanvas cr2;
    ASSERT_TRUE(UiStore::ReadCanvasRow(canvas, cr2));
    const auto fields = [](const UiDocCanvas& v) {
        return std::vector<float>{float(v.space), float(v.sort_layer), float(v.ref_w), float(v.ref_h), float(v.scale_mode),
                                  float(v.pixel_snap), float(v.blend), float(v.size_x), float(v.size_y), v.ppm, v.pos[0],
                                  v.pos[1], v.pos[2], v.rot[0], v.rot[1], v.rot[2], v.rot[3], float(v.follow),
                                  v.follow_offset[0], v.follow_offset[1], v.follow_offset[2], v.tint[0], v.tint[1],
                                  v.tint[2], v.tint[3], float(v.scroll), v.scroll_pos[0], v.scroll_pos[1]};
    };
    EXPECT_EQ(fields(cr2), fields(c));
    EXPECT_EQ(UiStore::ReadTags(UiTables::kCanvas, canvas), 0u);
}

TEST_F(DocRows, StoredCodesReadWithTheirRules) {
    const struct {
        uint8_t stored;
        uint16_t weight;
        uint8_t noSynth;
    } weights[] = {{12, 900, 0}, {0, 400, 0}, {1, 100, 0}, {9, 900, 0}, {10, 900, 0},
                   {0x47, 700, 1}, {0x80, 400, 2}, {0xC9, 900, 3}};
    for (const auto& w : weights) {
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kText, element, "ui_fweight", &w.stored, 1));
        UiDocDecl t;
        ASSERT_TRUE(UiStore::ReadTextRow(element, t));
        EXPECT_EQ(t.weight, w.weight) << int(w.stored);
        EXPECT_EQ(t.no_synth, w.noSynth) << int(w.stored);
    }
    const int16_t sdx = 384;
    const uint8_t bit2 = 0x04, none = 0;
    ASSERT_TRUE(UiStore::WriteElementColumn(element, "ui_sdx", &sdx, 2));
    ASSERT_TRUE(UiStore::WriteElementColumn(element, "ui_units", &bit2, 1));
    UiDocDecl d;
    uint64_t parent = 0;
    ASSERT_TRUE(UiStore::ReadElementRow(element, d, parent));
    EXPECT_EQ(d.size[0], 1.5f);
    ASSERT_TRUE(UiStore::WriteElementColumn(element, "ui_units", &none, 1));
    ASSERT_TRUE(UiStore::ReadElementRow(element, d, parent));
    EXPECT_EQ(d.size[0], 384.0f);
    const uint8_t oddTalign = 0x0F, oddWrap = 7;
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kText, element, "ui_talign", &oddTalign, 1));
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kText, element, "ui_twrap", &oddWrap, 1));
    UiDocDecl t;
    ASSERT_TRUE(UiStore::ReadTextRow(element, t));
    EXPECT_EQ(t.align, 3);
    EXPECT_EQ(t.valign, 0);
    EXPECT_EQ(t.wrap, 0);

    const uint64_t stranger = uirowstest::NewEntities(1)[0];
    UiDocCanvas untouched;
    untouched.ref_w = 1;
    EXPECT_FALSE(UiStore::ReadCanvasRow(stranger, untouched));
    EXPECT_EQ(untouched.ref_w, 1);
}

TEST_F(DocRows, RectanglesAndScrollState) {
    const float rect[4] = {10, 20, 300, 40};
    const char* const columns[4] = {"ui_dx", "ui_dy", "ui_dw", "ui_dh"};
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(UiStore::WriteCell(UiTables::kElement, element, columns[i], &rect[i], 4));
    const uint8_t state = 0x20;
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kElement, element, "ui_state", &state, 1));
    std::vector<UiStore::UiElementRect> rects(3);
    ASSERT_EQ(UiStore::ListElementRects(rects), 1u);
    EXPECT_EQ(rects[0].entity, element);
    EXPECT_EQ(rects[0].canvas, canvas);
    EXPECT_EQ(rects[0].width, 300.0f);
    EXPECT_EQ(rects[0].culled, 1);
    UiStore::UiDocumentRect doc;
    ASSERT_TRUE(UiStore::GetElementDocumentRect(element, doc));
    EXPECT_EQ(doc.y, 20.0f);
    EXPECT_EQ(doc.height, 40.0f);
    EXPECT_FALSE(UiStore::GetElementDocumentRect(canvas, doc));

    UiDocCanvas c;
    c.scroll = 3;
    c.scroll_pos[0] = 15;
    ASSERT_TRUE(UiStore::WriteCanvasRow(canvas, c));
    const float extent = 900;
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kCanvas, canvas, "ui_cey", &extent, 4));
    UiStore::UiScrollState s;
    ASSERT_TRUE(UiStore::ReadElementScroll(UiTables::kCanvas, canvas, s));
    EXPECT_EQ(s.axes, 3);
    EXPECT_EQ(s.x, 15.0f);
    EXPECT_EQ(s.extentY, 900.0f);
    EXPECT_FALSE(UiStore::GetElementScroll(canvas, s));
    ASSERT_TRUE(UiStore::GetElementScroll(element, s));
    EXPECT_EQ(s.axes, 0);
}

}  // namespace
