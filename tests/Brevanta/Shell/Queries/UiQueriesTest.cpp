#include "Shell/Queries/UiQueries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Ecs/CameraQueries.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/EntityRegistry.h"
#include "graphics/FrameBuffer.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/TextStore/UiContextTable.h"
#include "UiTablesFixture.h"

namespace {

using namespace Oskeldar::Brevanta::Browser;
namespace QUi = Oskeldar::Quorvane::Ui;
using Oskeldar::Quorvane::EntityRegistry;
using uirowstest::AppendRows;
using uirowstest::NewEntities;

uint16_t Enc(float v, float size) { return static_cast<uint16_t>(std::lround(v / size * 65535.0 / 3.0 + 21845)); }

class UiQueries : public uirowstest::UiTablesTest {
protected:
    void TearDown() override {
        for (uint64_t e : named_) EntityRegistry::Instance().Remove(e);
        QUi::UiContextTable::Instance().Clear();
    }
    uint64_t Canvas(uint16_t w, uint16_t h) {
        const uint64_t id = NewEntities(1)[0];
        AppendRows("UiCanvas", {id});
        EXPECT_TRUE(QUi::UiStore::WriteCell(QUi::UiTables::kCanvas, id, "ui_cw", &w, 2));
        EXPECT_TRUE(QUi::UiStore::WriteCell(QUi::UiTables::kCanvas, id, "ui_ch", &h, 2));
        return id;
    }
    // An element drawn at (x, y, w, h) on the canvas and laid out at (dx, dy, w, h).
    uint64_t Element(const std::string& name, uint64_t canvas, float cw, float ch, float x, float y, float w, float h,
                     uint64_t parent = 0, float dx = NAN, float dy = NAN) {
        const uint64_t id = NewEntities(1)[0];
        AppendRows("UiElement", {id});
        Write(id, "ui_canvas", canvas);
        Write(id, "ui_parent", parent);
        SetRect(id, cw, ch, x, y, w, h);
        const float doc[4] = {std::isnan(dx) ? x : dx, std::isnan(dy) ? y : dy, w, h};
        const char* cols[4] = {"ui_dx", "ui_dy", "ui_dw", "ui_dh"};
        for (int i = 0; i < 4; ++i) Write(id, cols[i], doc[i]);
        EntityRegistry::Instance().SetName(id, name);
        named_.push_back(id);
        return id;
    }
    void SetRect(uint64_t id, float cw, float ch, float x, float y, float w, float h) {
        Write(id, "ui_rx", Enc(x, cw));
        Write(id, "ui_ry", Enc(y, ch));
        Write(id, "ui_rw", Enc(w, cw) );
        Write(id, "ui_rh", Enc(h, ch));
    }
    template <typename T>
    void Write(uint64_t id, const char* column, T v) {
        ASSERT_TRUE(QUi::UiStore::WriteCell(QUi::UiTables::kElement, id, column, &v, sizeof v)) << column;
    }
    std::vector<uint64_t> named_;
};

TEST(UiQueryDecode, FieldsCoverMinusOneToTwoCanvasSizes) {
    EXPECT_EQ(DecodeRectField(21845, 800), 0.0f);
    EXPECT_NEAR(DecodeRectField(43690, 800), 800.0f, 0.001f);
    EXPECT_NEAR(DecodeRectField(0, 800), -800.0f, 0.001f);
    EXPECT_NEAR(DecodeRectField(65535, 800), 1600.0f, 0.01f);
}

TEST(UiQueryBoxes, TransformsOfElementsAndAncestors) {
    ShownBoxInput rotated{0, 0, 100, 20, kNoParent, {}};
    rotated.transform.a = 0;  // 90 degrees: x' = -y, y' = x
    rotated.transform.b = 1;
    rotated.transform.c = -1;
    rotated.transform.d = 0;
    const ShownBox r = ComputeShownBoxes(std::vector<ShownBoxInput>{rotated})[0];
    EXPECT_NEAR(r.x, 40, 1e-9);
    EXPECT_NEAR(r.y, -40, 1e-9);
    EXPECT_NEAR(r.w, 20, 1e-9);
    EXPECT_NEAR(r.h, 100, 1e-9);

    // A parent scaled 2 about its top-left corner doubles its child's box and offset; the
    // child comes first in the list, so the parent is finished before it.
    ShownBoxInput parent{50, 50, 100, 100, kNoParent, {}};
    parent.transform.a = parent.transform.d = 2;
    parent.transform.ox_pct = parent.transform.oy_pct = 0;
    ShownBoxInput child{60, 70, 20, 10, 2, {}};
    ShownBoxInput grandchild{60, 70, 20, 10, 0, {}};
    grandchild.transform.tx = 5;
    grandchild.transform.ty_h = 100;  // 100% of its height
    const std::vector<ShownBox> b = ComputeShownBoxes(std::vector<ShownBoxInput>{child, grandchild, parent});
    EXPECT_NEAR(b[0].x, 70, 1e-9);
    EXPECT_NEAR(b[0].y, 90, 1e-9);
    EXPECT_NEAR(b[0].w, 40, 1e-9);
    EXPECT_NEAR(b[0].h, 20, 1e-9);
    EXPECT_NEAR(b[1].x, 80, 1e-9);   // its own 5 doubled
    EXPECT_NEAR(b[1].y, 110, 1e-9);  // 10 doubled
    EXPECT_NEAR(b[2].w, 200, 1e-9);
    // A cycle in the parents ends without a hang.
    ShownBoxInput a{0, 0, 1, 1, 1, {}}, c{0, 0, 1, 1, 0, {}};
    EXPECT_EQ(ComputeShownBoxes(std::vector<ShownBoxInput>{a, c}).size(), 2u);
}

TEST_F(UiQueries, ElementRectanglesFromRows) {
    const uint64_t canvas = Canvas(800, 600);
    const uint64_t e = Element("q#1", canvas, 800, 600, 100, 50, 200, 30);
    UiQueryCounters& counters = UiQueryCounters::Instance();
    const uint64_t boxes = counters.shown_boxes;
    ElementRect r = ElementScreenRect(e);
    ASSERT_TRUE(r.valid);
    EXPECT_NEAR(r.x, 100, 0.02);
    EXPECT_NEAR(r.y, 50, 0.02);
    EXPECT_NEAR(r.width, 200, 0.02);
    EXPECT_NEAR(r.height, 30, 0.02);
    EXPECT_EQ(counters.shown_boxes, boxes + 1);
    EXPECT_FALSE(ElementScreenRect(0).valid);
    EXPECT_EQ(counters.shown_boxes, boxes + 1);
    EXPECT_FALSE(ElementScreenRect(NewEntities(1)[0]).valid);  // no row

    const auto all = ElementScreenRects();
    ASSERT_EQ(all.count(e), 1u);
    EXPECT_EQ(all.at(e).x, r.x);
    for (uint8_t state : {uint8_t{0x10}, uint8_t{0x20}, uint8_t{0x31}}) {
        Write(e, "ui_state", state);
        EXPECT_FALSE(ElementScreenRect(e).valid) << int(state);
        EXPECT_EQ(ElementScreenRects().count(e), 0u);
    }
    // A cut rectangle is read from the context table.
    Write(e, "ui_state", uint8_t{0x40});
    QUi::UiContextTable::Instance().Update(e, 0, 0x40, {-5000, 1, 2, 3});
    r = ElementScreenRect(e);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.x, -5000.0f);
    EXPECT_EQ(ElementScreenRects().at(e).x, -5000.0f);
    QUi::UiContextTable::Instance().Clear();
    EXPECT_NEAR(ElementScreenRect(e).x, 100, 0.02);  // bit set, no entry: the row's fields

    // A canvas of width 0 gives no rectangle.
    const uint64_t flat = Canvas(0, 600);
    const uint64_t f = Element("q#2", flat, 800, 600, 1, 1, 1, 1);
    EXPECT_FALSE(ElementScreenRect(f).valid);
    EXPECT_EQ(ElementScreenRects().count(f), 0u);
    const auto sizes = CanvasSizes();
    EXPECT_EQ(sizes.at(canvas), (std::pair<float, float>(800, 600)));
    EXPECT_EQ(ElementParents().at(f), 0u);
}

TEST_F(UiQueries, ListsShownBoxesAndScreenPositions) {
    const uint64_t canvas = Canvas(1000, 1000);
    const uint64_t root = Element("document", canvas, 1000, 1000, 0, 0, 1000, 1000);
    // Laid out at y 400, drawn 300 higher: scrolled.
    const uint64_t child = Element("a#7", canvas, 1000, 1000, 10, 100, 50, 20, root, 10, 400);
    const uint64_t hidden = Element("b#8", canvas, 1000, 1000, 0, 0, 5, 5, root);
    Write(hidden, "ui_state", uint8_t{0x20});
    const uint64_t names = UiQueryCounters::Instance().entity_names;
    const std::vector<UiElementBox> doc = ListUiElements(false);
    ASSERT_EQ(doc.size(), 3u);
    EXPECT_EQ(UiQueryCounters::Instance().entity_names, names + 3);
    EXPECT_EQ(doc[1].name, "a#7");
    EXPECT_NEAR(doc[1].y, 400, 1e-3);
    const std::vector<UiElementBox> screen = ListUiElements(true);
    ASSERT_EQ(screen.size(), 2u);
    EXPECT_EQ(screen[1].name, "a#7");
    EXPECT_NEAR(screen[1].y, 100, 0.03);  // one step of the encoding is 3000 / 65535
    EXPECT_NEAR(screen[1].x, 10, 0.03);
    EXPECT_NEAR(screen[1].width, 50, 1e-3);
    (void)child;

    // Page roots are looked up once until marked dirty.
    PageRootCache roots;
    const uint64_t found = UiQueryCounters::Instance().entities_found;
    EXPECT_EQ(roots.Document(), root);
    EXPECT_EQ(roots.PageFrame(), 0u);
    EXPECT_EQ(UiQueryCounters::Instance().entities_found, found + 2);
    roots.Document();
    EXPECT_EQ(UiQueryCounters::Instance().entities_found, found + 2);
    roots.MarkDirty();
    roots.PageFrame();
    EXPECT_EQ(UiQueryCounters::Instance().entities_found, found + 4);
    EXPECT_EQ(LookupEntityName(root), "document");
}

TEST_F(UiQueries, RectangleOfEntityAndItsCache) {
    const uint64_t canvas = Canvas(2000, 2000);
    const uint64_t e = Element("PageFrame", canvas, 2000, 2000, 20, 40, 400, 300);
    // Scale 2: (10, 20, 200, 150), the top raised to 76.
    std::optional<ElementRect> r = ElementRectOfEntity(e, 2);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->x, 10, 0.05);
    EXPECT_EQ(r->y, 76.0f);
    EXPECT_NEAR(r->width, 200, 0.05);
    EXPECT_NEAR(r->height, 170 - 76, 0.05);
    // Wholly under the toolbar.
    SetRect(e, 2000, 2000, 20, 0, 400, 150);
    EXPECT_FALSE(ElementRectOfEntity(e, 2));
    SetRect(e, 2000, 2000, 20, 60, 400, 90);  // bottom at 150 / 2 = 75
    EXPECT_FALSE(ElementRectOfEntity(e, 2));
    EXPECT_TRUE(ElementRectOfEntity(e, 1));
    EXPECT_FALSE(ElementRectOfEntity(0, 1));

    ElementRectCache cache;
    SetRect(e, 2000, 2000, 0, 200, 100, 100);
    ElementRectKey key{e, 1, {}};
    for (int call = 0; call < 8; ++call) {
        SetRect(e, 2000, 2000, 0, 200 + float(call) * 10, 100, 100);
        const std::optional<ElementRect> got = cache.Get(key, false);
        ASSERT_TRUE(got);
        const float want = 200 + float(std::min(call, ElementRectCache::kRefreshes - 1)) * 10;
        EXPECT_NEAR(got->y, want, 0.05) << call;
    }
    key.extra[0] = NAN;  // never equal: every call refreshes
    for (int call = 0; call < 8; ++call) {
        SetRect(e, 2000, 2000, 0, 500 + float(call), 100, 100);
        EXPECT_NEAR(cache.Get(key, false)->y, 500 + float(call), 0.05) << call;
    }
    key.extra[0] = 1;
    cache.Get(key, false);
    for (int i = 0; i < 10; ++i) cache.Get(key, false);
    SetRect(e, 2000, 2000, 0, 900, 100, 100);
    EXPECT_NEAR(cache.Get(key, false)->y, 507, 0.05);
    EXPECT_NEAR(cache.Get(key, true)->y, 900, 0.05);
}

TEST_F(UiQueries, ChromeElementCacheFollowsNames) {
    const uint64_t canvas = Canvas(100, 100);
    const uint64_t back = Element("ChromeBack", canvas, 100, 100, 0, 0, 1, 1);
    const uint64_t fwd = Element("ChromeForward", canvas, 100, 100, 0, 0, 1, 1);
    ChromeElementCache cache;
    cache.SetItems({ChromeItem{"ChromeBack"}, ChromeItem{"ChromeForward"}});
    EXPECT_EQ(cache.Generation(), 1u);
    cache.RefreshEntities();
    EXPECT_EQ(cache.Entities(), (std::vector<uint64_t>{back, fwd}));
    EXPECT_EQ(cache.Generation(), 2u);
    EXPECT_EQ(cache.ItemOfEntity(fwd)->name, "ChromeForward");
    EXPECT_EQ(cache.ItemOfEntity(0), nullptr);

    ChromeItem moved{"ChromeBack"};
    moved.x = 99;
    cache.SetItems({moved, ChromeItem{"ChromeForward"}});
    EXPECT_EQ(cache.Generation(), 2u);
    EXPECT_EQ(cache.Entities(), (std::vector<uint64_t>{back, fwd}));
    EXPECT_EQ(cache.Items()[0].x, 99.0f);

    cache.SetItems({ChromeItem{"ChromeForward"}, ChromeItem{"ChromeRenamed"}});
    EXPECT_EQ(cache.Generation(), 3u);
    EXPECT_EQ(cache.Entities(), (std::vector<uint64_t>{fwd, 0}));

    const std::vector<std::string> removed = {"ChromeForward"};
    cache.UpdateEntities({}, removed);
    EXPECT_EQ(cache.Entities(), (std::vector<uint64_t>{0, 0}));
    EXPECT_EQ(cache.Generation(), 4u);
    cache.UpdateEntities({}, removed);
    EXPECT_EQ(cache.Generation(), 4u);  // nothing changed
    const uint64_t renamed = Element("ChromeRenamed", canvas, 100, 100, 0, 0, 1, 1);
    const std::vector<ChromeItem> added = {ChromeItem{"ChromeRenamed"}};
    cache.UpdateEntities(added, {});
    EXPECT_EQ(cache.Entities(), (std::vector<uint64_t>{0, renamed}));
    EXPECT_EQ(cache.Generation(), 5u);
}

}  // namespace

namespace {

// Camera2D rows written into the manifest's table, with frame buffers the test owns (no
// render device: a frame buffer then only takes the new size).
class CameraTargets : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        ASSERT_GE(dodb_table_clear("Camera2D", 8), 0) << "no Camera2D table";
    }
    void TearDown() override { dodb_table_clear("Camera2D", 8); }
    void Camera(std::uint64_t handle) {
        const std::uint64_t row = AppendRows("Camera2D", NewEntities(1));
        ASSERT_GE(dodb_column_write_cell("Camera2D", 8, "framebuffer_handle", 18, row, &handle, 8), 0);
        const float old = 100;
        ASSERT_GE(dodb_column_write_cell("Camera2D", 8, "viewport_w", 10, row, &old, 4), 0);
        ASSERT_GE(dodb_column_write_cell("Camera2D", 8, "viewport_h", 10, row, &old, 4), 0);
    }
    // What the scene loader writes into a camera row: the frame buffer's handle.
    static std::uint64_t Handle(Oskeldar::Quorvane::Graphics::FrameBuffer& fb) { return fb.Handle(); }
    static std::vector<std::pair<float, float>> Viewports() {
        std::vector<std::pair<float, float>> out;
        for (const auto& c : Oskeldar::Quorvane::Ecs::CameraQueries::AllCameras2D())
            out.emplace_back(c.viewportW, c.viewportH);
        return out;
    }
};

TEST_F(CameraTargets, NoCameraIsFalse) { EXPECT_FALSE(ResizeCamera2DTargets(800, 600)); }

TEST_F(CameraTargets, EveryLiveCameraFollowsTheWindow) {
    Oskeldar::Quorvane::Graphics::FrameBuffer a, b;
    Camera(Handle(a));
    Camera(Handle(b));
    EXPECT_TRUE(ResizeCamera2DTargets(800, 600));
    EXPECT_EQ(a.width, 800u);
    EXPECT_EQ(b.height, 600u);
    EXPECT_EQ(Viewports(), (std::vector<std::pair<float, float>>{{800, 600}, {800, 600}}));
}

TEST_F(CameraTargets, ACameraWithoutFrameBufferFirstStillLetsTheOthersResize) {
    Oskeldar::Quorvane::Graphics::FrameBuffer a, b;
    std::uint64_t gone = 0;
    {
        Oskeldar::Quorvane::Graphics::FrameBuffer released;
        gone = Handle(released);
    }
    Camera(0);
    Camera(Handle(a));
    Camera(gone);  // a frame buffer that no longer exists is never touched
    Camera(Handle(b));
    EXPECT_FALSE(ResizeCamera2DTargets(1280, 724));
    EXPECT_EQ(a.width, 1280u);
    EXPECT_EQ(a.height, 724u);
    EXPECT_EQ(b.width, 1280u);
    EXPECT_EQ(Viewports(),
              (std::vector<std::pair<float, float>>{{100, 100}, {1280, 724}, {100, 100}, {1280, 724}}));
}

}  // namespace
