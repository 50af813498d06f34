#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "NodeRowsSupport.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Hierarchy/UiHierarchy.h"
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

// A canvas, an element under it (resolved) and a second element row before it, so the
// element under test does not sit in row 0.
class Setters : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        const std::vector<uint64_t> ids = uirowstest::NewEntities(3);
        canvas = ids[0];
        other = ids[1];
        element = ids[2];
        ASSERT_GE(UiStore::SpawnCanvasRow(canvas, UiCanvasValues{}, 0), 0);
        UiElementValues v;
        v.parent = canvas;
        ASSERT_GE(UiStore::SpawnElementRow(other, v, 0), 0);
        ASSERT_GE(UiStore::SpawnElementRow(element, v, 0), 0);
        UiHierarchy::Update();
        ASSERT_EQ(CellOf("UiElement", element, "ui_canvas"), canvas);
        ClearLists();
        ClearElementDirtyBits();
        Notices().clear();
        UiStore::SetAuthoredWriteNotice(&noderowstest::RecordNotice);
    }
    void TearDown() override {
        UiStore::SetAuthoredWriteNotice(nullptr);
        ClearLists();
    }
    static void ClearLists() {
        UiDirtyCanvases::Clear();
        noderowstest::TakeScrolled();
    }
    static void ClearElementDirtyBits() { noderowstest::ClearDirtyBits("UiElement"); }
    static std::vector<uint64_t> Dirty() { return noderowstest::TakeDirty(); }
    static std::vector<uint64_t> Scrolled() { return noderowstest::TakeScrolled(); }
    uint64_t canvas = 0;
    uint64_t other = 0;
    uint64_t element = 0;
};

TEST_F(Setters, ConvertedCellsWithDirtyBitsAndOneNoticePerColumn) {
    const float min[2] = {-1.0f, 0.25f};
    const float max[2] = {0.75f, 2.0f};
    ASSERT_TRUE(UiStore::SetElementAnchors(element, min, max));
    EXPECT_EQ(CellOf("UiElement", element, "ui_anx0"), 0u);
    EXPECT_EQ(CellOf("UiElement", element, "ui_any0"), 16384u);
    EXPECT_EQ(CellOf("UiElement", element, "ui_anx1"), 49151u);
    EXPECT_EQ(CellOf("UiElement", element, "ui_any1"), 65535u);
    for (const char* c : {"ui_anx0", "ui_any0", "ui_anx1", "ui_any1"}) {
        EXPECT_TRUE(DirtyBitOf("UiElement", element, c)) << c;
        EXPECT_FALSE(DirtyBitOf("UiElement", other, c)) << c;
    }
    EXPECT_EQ(Notices(), std::vector<uint64_t>(4, element));
    Notices().clear();

    const float delta[2] = {3.25f, -4.5f};
    ASSERT_TRUE(UiStore::SetElementSizeDelta(element, delta, 0x0C));
    EXPECT_EQ(Int16Of("UiElement", element, "ui_sdx"), 832);
    EXPECT_EQ(Int16Of("UiElement", element, "ui_sdy"), -1152);
    EXPECT_EQ(CellOf("UiElement", element, "ui_units"), 12u);
    ASSERT_TRUE(UiStore::SetElementSizeDelta(element, delta, 0));
    EXPECT_EQ(Int16Of("UiElement", element, "ui_sdx"), 3);
    EXPECT_EQ(Int16Of("UiElement", element, "ui_sdy"), -5);
    EXPECT_EQ(CellOf("UiElement", element, "ui_units"), 0u);
    EXPECT_EQ(Notices().size(), 6u);

    const uint8_t units = 0x0D;
    ASSERT_TRUE(UiStore::WriteElementColumn(element, "ui_units", &units, 1));
    UiStore::SetElementSizeDeltaPx(element, delta);
    EXPECT_EQ(Int16Of("UiElement", element, "ui_sdx"), 3);
    EXPECT_EQ(Int16Of("UiElement", element, "ui_sdy"), -5);
    EXPECT_EQ(CellOf("UiElement", element, "ui_units"), 0x01u);

    const struct {
        const char* what;
        std::function<bool()> set;
        const char* column;
        uint64_t expected;
    } singles[] = {
        {"scroll axes 0x13", [&] { return UiStore::SetElementScrollAxes(element, 0x13); }, "ui_scroll", 3},
        {"size mode 0x41", [&] { return UiStore::SetElementSizeMode(element, 0x41); }, "ui_szm", 1},
        {"grow 1.5", [&] { return UiStore::SetElementGrow(element, 1.5f); }, "ui_grow", 384},
        {"z -3", [&] { return UiStore::SetElementZ(element, -3); }, "ui_z", 0xFFFD},
        {"pivot x 0.5", [&] { const float p[2] = {0.5f, 1.0f}; return UiStore::SetElementPivot(element, p); }, "ui_pvx", 128},
        {"pivot y 1", [&] { const float p[2] = {0.5f, 1.0f}; return UiStore::SetElementPivot(element, p); }, "ui_pvy", 255},
        {"max height", [&] { const uint16_t l[4] = {1, 2, 3, 4}; return UiStore::SetElementSizeLimits(element, l); }, "ui_maxh", 4},
        {"min width", [&] { const uint16_t l[4] = {1, 2, 3, 4}; return UiStore::SetElementSizeLimits(element, l); }, "ui_minw", 1},
    };
    for (const auto& s : singles) {
        EXPECT_TRUE(s.set()) << s.what;
        EXPECT_EQ(CellOf("UiElement", element, s.column), s.expected) << s.what;
    }
    const float xy[2] = {7.5f, -2.25f};
    ASSERT_TRUE(UiStore::SetElementPosition(element, xy));
    EXPECT_EQ(FloatOf("UiElement", element, "pos_0"), 7.5f);
    EXPECT_EQ(FloatOf("UiElement", element, "pos_1"), -2.25f);
    EXPECT_TRUE(DirtyBitOf("UiElement", element, "pos_1"));
    ASSERT_TRUE(UiStore::SetElementScroll(element, xy));
    EXPECT_EQ(FloatOf("UiElement", element, "ui_scx"), 7.5f);
    EXPECT_EQ(FloatOf("UiElement", element, "ui_scy"), -2.25f);
    EXPECT_EQ(Dirty(), std::vector<uint64_t>{canvas});  // grow and z queue the canvas
    EXPECT_TRUE(Scrolled().empty());
}

TEST_F(Setters, FailedWritesSendNoNoticeAndQueueNothing) {
    const uint64_t stranger = uirowstest::NewEntities(1)[0];
    EXPECT_FALSE(UiStore::SetElementZ(stranger, 4));
    EXPECT_FALSE(UiStore::SetElementGrow(stranger, 1.0f));
    EXPECT_FALSE(UiStore::SetElementZ(canvas, 4));
    EXPECT_FALSE(UiStore::SetElementZ(0, 4));
    EXPECT_TRUE(Dirty().empty());
    EXPECT_TRUE(Notices().empty());

    uint32_t generation = UiHierarchy::Generation();
    const uint64_t parent = other;
    EXPECT_FALSE(UiStore::WriteElementColumn(element, "ui_parent", &parent, 4));
    EXPECT_EQ(UiHierarchy::Generation(), generation);
    EXPECT_NE(CellOf("UiElement", element, "ui_parent"), other);
    EXPECT_TRUE(Notices().empty());
    ASSERT_TRUE(UiStore::WriteElementColumn(element, "ui_parent", &parent, 8));
    EXPECT_EQ(UiHierarchy::Generation(), generation + 1);
    EXPECT_EQ(CellOf("UiElement", element, "ui_parent"), other);
    EXPECT_EQ(Notices(), std::vector<uint64_t>{element});

    // Another column bumps nothing.
    generation = UiHierarchy::Generation();
    const uint32_t sprite = 5;
    ASSERT_TRUE(UiStore::WriteElementColumn(element, "ui_sprite", &sprite, 4));
    EXPECT_EQ(UiHierarchy::Generation(), generation);
    EXPECT_EQ(Notices().size(), 2u);
}

TEST_F(Setters, ACanvasScrollQueuesTheCanvasOnceAndAnElementIsNoCanvas) {
    const float xy[2] = {10.0f, 20.0f};
    EXPECT_FALSE(UiStore::SetCanvasScroll(element, xy));
    EXPECT_FALSE(UiStore::SetCanvasScrollAxes(element, 3));
    EXPECT_TRUE(Scrolled().empty());
    ASSERT_TRUE(UiStore::SetCanvasScroll(canvas, xy));
    ASSERT_TRUE(UiStore::SetCanvasScroll(canvas, xy));
    ASSERT_TRUE(UiStore::SetCanvasScrollAxes(canvas, 0x1F));
    EXPECT_EQ(FloatOf("UiCanvas", canvas, "ui_scx"), 10.0f);
    EXPECT_EQ(FloatOf("UiCanvas", canvas, "ui_scy"), 20.0f);
    EXPECT_EQ(CellOf("UiCanvas", canvas, "ui_scroll"), 0x0Fu);
    EXPECT_EQ(Scrolled(), std::vector<uint64_t>{canvas});
    EXPECT_TRUE(Notices().empty());  // canvas cells send no notice
    EXPECT_TRUE(Dirty().empty());

    const uint16_t width = 300;
    EXPECT_TRUE(UiStore::WriteCanvasCell(canvas, "ui_ref_w", &width, 2));
    EXPECT_EQ(CellOf("UiCanvas", canvas, "ui_ref_w"), 300u);
    EXPECT_FALSE(UiStore::WriteCanvasCell(canvas, "ui_ref_w", &width, 4));
    EXPECT_FALSE(UiStore::WriteCanvasCell(0, "ui_ref_w", &width, 2));
    EXPECT_TRUE(Scrolled().empty());
}

TEST_F(Setters, BadInputWritesNothing) {
    const std::vector<uint8_t> before = noderowstest::TableCells("UiElement");
    const std::vector<uint8_t> canvasBefore = noderowstest::TableCells("UiCanvas");
    const float xy[2] = {1.0f, 2.0f};
    const uint16_t limits[4] = {1, 2, 3, 4};
    const uint64_t value = 1;
    const struct {
        const char* what;
        std::function<bool()> call;
    } calls[] = {
        {"position null", [&] { return UiStore::SetElementPosition(element, nullptr); }},
        {"anchors null min", [&] { return UiStore::SetElementAnchors(element, nullptr, xy); }},
        {"anchors null max", [&] { return UiStore::SetElementAnchors(element, xy, nullptr); }},
        {"pivot null", [&] { return UiStore::SetElementPivot(element, nullptr); }},
        {"scroll null", [&] { return UiStore::SetElementScroll(element, nullptr); }},
        {"limits null", [&] { return UiStore::SetElementSizeLimits(element, nullptr); }},
        {"size delta null", [&] { return UiStore::SetElementSizeDelta(element, nullptr, 4); }},
        {"position entity 0", [&] { return UiStore::SetElementPosition(0, xy); }},
        {"limits entity 0", [&] { return UiStore::SetElementSizeLimits(0, limits); }},
        {"column null name", [&] { return UiStore::WriteElementColumn(element, nullptr, &value, 8); }},
        {"column null value", [&] { return UiStore::WriteElementColumn(element, "ui_parent", nullptr, 8); }},
        {"column width 0", [&] { return UiStore::WriteElementColumn(element, "ui_parent", &value, 0); }},
        {"column missing", [&] { return UiStore::WriteElementColumn(element, "ui_nothing", &value, 8); }},
        {"column width 7", [&] { return UiStore::WriteElementColumn(element, "tags", &value, 7); }},
        {"canvas cell null", [&] { return UiStore::WriteCanvasCell(canvas, "ui_scx", nullptr, 4); }},
        {"canvas cell missing", [&] { return UiStore::WriteCanvasCell(canvas, "ui_nothing", &value, 4); }},
        {"canvas scroll null", [&] { return UiStore::SetCanvasScroll(canvas, nullptr); }},
        {"canvas scroll entity 0", [&] { return UiStore::SetCanvasScroll(0, xy); }},
    };
    ::testing::internal::CaptureStderr();
    for (const auto& c : calls) EXPECT_FALSE(c.call()) << c.what;
    UiStore::SetElementSizeDeltaPx(element, nullptr);
    UiStore::SetElementSizeDeltaPx(0, xy);
    uint8_t units = 0;
    EXPECT_FALSE(UiStore::ReadElementUnits(0, units));
    EXPECT_FALSE(UiStore::ReadElementUnits(canvas, units));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_TRUE(noderowstest::TableCells("UiElement") == before);
    EXPECT_TRUE(noderowstest::TableCells("UiCanvas") == canvasBefore);
    EXPECT_TRUE(Notices().empty());
    EXPECT_TRUE(Dirty().empty());
    EXPECT_TRUE(Scrolled().empty());
}

TEST_F(Setters, WithoutANoticeInstalledWritesStillLand) {
    UiStore::SetAuthoredWriteNotice(nullptr);
    ASSERT_TRUE(UiStore::SetElementZ(element, 9));
    EXPECT_EQ(CellOf("UiElement", element, "ui_z"), 9u);
    EXPECT_TRUE(Notices().empty());
}

}  // namespace
