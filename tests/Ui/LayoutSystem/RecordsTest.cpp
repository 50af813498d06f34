// Layout nodes and records through the system: parents outside the canvas, when box arrays
// reach the solver, text padding, container fields between full gathers, and incremental
// frames on a large canvas.
#include "LayoutSystemSupport.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "../TextLayout/TextFixture.h"
#include "Ui/RichText/UiRichText.h"
#include "Ui/TextLayout/TextLayout.h"
#include "Ui/TextLayout/TextMeasure.h"

using namespace layoutsystemtest;

namespace {

std::string kFreeTwo() {
    return "canvas cv space=screen\n"
           "  panel a anchors=0,0,0,0 pivot=0,0 x=10 y=10 w=50 h=20\n"
           "    text t text=Hi w=40 h=10\n"
           "  panel b anchors=0,0,0,0 pivot=0,0 x=100 y=10 w=50 h=20\n"
           "  panel c anchors=0,0,0,0 pivot=0,0 x=200 y=10 w=50 h=20\n";
}

uint32_t NodeOf(const CanvasLayout& L, uint64_t entity) {
    for (uint32_t i = 0; i < L.Count(); ++i)
        if (L.nodeEntities[i] == entity) return i;
    return kNoNode;
}

TEST_F(LayoutSystemTest, BoxArraysReachTheSolverOnlyWhenSomeBoxIsNotDefault) {
    struct Case {
        const char* name;
        const char* doc;
        uint8_t boxPresent;
    } cases[] = {
        {"sizes only", "canvas c space=screen\n  panel s layout=hstack w=300 h=40\n    panel a w=50 h=20 ml=0\n"
                       "    panel b w=50.5 h=20 mr=0\n", 0},
        {"a 1/64 px margin", "canvas c space=screen\n  panel s layout=hstack w=300 h=40\n    panel a w=50 h=20\n"
                             "    panel b w=50 h=20 ml=0.015625\n", 1},
        {"a margin elsewhere", "canvas c space=screen\n  panel s layout=hstack w=300 h=40\n    panel a w=50 h=20 mt=1\n"
                               "    panel b w=50 h=20 ml=0\n", 1},
        {"a flow container", "canvas c space=screen\n  panel s layout=flow w=300 h=40\n    panel a w=50 h=20 ml=0\n", 1},
        {"a whole-pixel maximum width", "canvas c space=screen\n  panel s layout=hstack w=300 h=40\n"
                                        "    panel a w=50 h=20 maxw=40\n    panel b w=50.5 h=20\n", 0},
        {"a percentage maximum width", "canvas c space=screen\n  panel s layout=hstack w=300 h=40\n"
                                       "    panel a w=50 h=20 maxw=10%\n    panel b w=50 h=20\n", 1},
        {"a part-pixel minimum width", "canvas c space=screen\n  panel s layout=hstack w=300 h=40\n"
                                       "    panel a w=50 h=20 minw=60.5\n    panel b w=50 h=20\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const uint64_t canvas = Apply(c.doc, 800, 600);
        Frame();
        const CanvasLayout* L = system_->Find(canvas);
        ASSERT_NE(L, nullptr);
        EXPECT_TRUE(L->hasBoxRows);
        EXPECT_EQ(L->NodeArrays().box_present, c.boxPresent);
        EXPECT_EQ(L->NodeArrays().box[UiLayoutLen::kMgl] != nullptr, c.boxPresent == 1);
        if (c.boxPresent == 0) {
            // The precise sizes carry the exact box widths instead.
            const uint32_t b = NodeOf(*L, Id("b"));
            ASSERT_NE(b, kNoNode);
            EXPECT_EQ(L->preciseFlags[b] & 1, 1);
            EXPECT_EQ(L->preciseW[b], 50.5f);
            EXPECT_EQ(Cell<float>("b", "ui_dw"), 50.5f);
        }
        TearDown();
    }
}

// Width limits of no compact form (percentages, parts of a pixel) hold in the containers
// that take the box arrays.
TEST_F(LayoutSystemTest, PercentageAndPartPixelWidthLimitsHoldInEveryContainer) {
    struct Case {
        const char* name;
        const char* doc;
        float width;
    } cases[] = {
        {"a percentage maximum in a flow", "canvas c space=screen\n  panel s anchors=0,0,0,0 pivot=0,0 layout=flow w=300 h=100\n"
                                           "    panel a w=auto h=20 maxw=40%\n", 120.0f},
        {"a part-pixel maximum in a flow", "canvas c space=screen\n  panel s anchors=0,0,0,0 pivot=0,0 layout=flow w=300 h=100\n"
                                           "    panel a w=auto h=20 maxw=50.5\n", 50.5f},
        {"a percentage minimum in a flow", "canvas c space=screen\n  panel s anchors=0,0,0,0 pivot=0,0 layout=flow w=300 h=100\n"
                                           "    panel a w=20 h=20 minw=25%\n", 75.0f},
        {"a percentage maximum in a flex row", "canvas c space=screen\n  panel s anchors=0,0,0,0 pivot=0,0 layout=flex w=300 h=40\n"
                                               "    panel a w=auto h=20 grow=1 maxw=10%\n", 30.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Apply(c.doc, 800, 600);
        Frame();
        EXPECT_NEAR(Cell<float>("a", "ui_dw"), c.width, 1.0f / 32);
        TearDown();
    }
}

TEST_F(LayoutSystemTest, TextPaddingStaysOutOfTheBoxArraysAndContainerFieldsWaitForAFullGather) {
    const uint64_t canvas = Apply("canvas c space=screen\n  panel s layout=flow w=300 h=100\n"
                                  "    text t text=Hello ml=0 w=auto h=20\n    panel p w=50 h=20 pl=6\n",
                                  800, 600);
    // The document refuses padding on text; a row writer may still put it there.
    const int32_t padding = 10 * 64;
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kBox, Id("t"), "ui_pdl", &padding, 4));
    Frame();
    const CanvasLayout* L = system_->Find(canvas);
    ASSERT_NE(L, nullptr);
    ASSERT_EQ(L->NodeArrays().box_present, 1);
    const uint32_t t = NodeOf(*L, Id("t")), p = NodeOf(*L, Id("p")), s = NodeOf(*L, Id("s"));
    ASSERT_NE(t, kNoNode);
    int32_t stored = 0;
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kBox, Id("t"), "ui_pdl", &stored, 4));
    EXPECT_NE(stored, 0);
    EXPECT_EQ(L->len[UiLayoutLen::kPdl][t], 0);
    EXPECT_EQ(L->len[UiLayoutLen::kPdl][p], 6 * 64);

    // ui_fmode written without a dirty mark: an incremental frame keeps the gathered mode.
    const uint8_t hstack = 1;
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kFlex, Id("s"), "ui_fmode", &hstack, 1));
    PutDirty("p", "pos_0", 3.0f);
    Frame();
    EXPECT_EQ(Stats().incrementalSolves + Stats().fullSolves, 1u);
    EXPECT_EQ(L->fmode[s], 4);
    UiDirtyCanvases::Mark(canvas);
    Frame();
    EXPECT_EQ(Stats().fullSolves, 1u);
    EXPECT_EQ(L->fmode[s], 1);
}

TEST_F(LayoutSystemTest, AParentOffTheCanvasOrWithoutARowIsNoParentNode) {
    const uint64_t canvas = Apply(kFreeTwo(), 800, 600);
    const uint64_t other = Apply("canvas d space=screen\n  panel o anchors=0,0,0,0 pivot=0,0 w=10 h=10\n", 800, 600);
    Frame();
    ASSERT_NE(other, canvas);
    Put<uint64_t>("b", "ui_parent", Id("o"));
    Put<uint64_t>("c", "ui_parent", 424242);
    // A text change renews the text store revision, so the node list is built again.
    ASSERT_TRUE(UiTextStore::SetText(Id("t"), "changed"));
    PutDirty("a", "pos_0", 1.0f);
    system_->Tick();
    const CanvasLayout* L = system_->Find(canvas);
    ASSERT_NE(L, nullptr);
    const uint32_t a = NodeOf(*L, Id("a")), b = NodeOf(*L, Id("b")), c = NodeOf(*L, Id("c"));
    ASSERT_NE(b, kNoNode);
    ASSERT_NE(c, kNoNode);
    EXPECT_EQ(L->parents[b], kNoNode);
    EXPECT_EQ(L->parents[c], kNoNode);
    EXPECT_EQ(L->parents[NodeOf(*L, Id("t"))], a);
}

TEST_F(LayoutSystemTest, MovingOneOfTenThousandElementsSolvesAndWritesOnlyWhatChanged) {
    std::string doc = "canvas big space=screen\n";
    for (int i = 0; i < 10000; ++i) {
        const std::string n = std::to_string(i);
        if (i % 200 == 0)
            doc += "  text e" + n + " text=wwx" + n + " anchors=0,0,0,0 pivot=0,0 x=" + std::to_string(i % 97) +
                   " y=" + std::to_string(i / 10) + " w=80 h=20\n";
        else
            doc += "  panel e" + n + " anchors=0,0,0,0 pivot=0,0 x=" + std::to_string(i % 97) + " y=" +
                   std::to_string(i / 10) + " w=8 h=8\n";
    }
    const uint64_t canvas = Apply(doc, 1280, 720);
    // The text elements measure with a registered face.
    const uint32_t face = TextTest::RegisterFace(TextTest::MakeFace());
    ASSERT_LT(face, 256u);
    for (int i = 0; i < 10000; i += 200)
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kText, Id("e" + std::to_string(i)), "ui_font", &face, 1));
    Frame();
    ASSERT_EQ(Stats().fullSolves, 1u);
    uint16_t tmw = 0;
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kText, Id("e200"), "ui_tmw", &tmw, 2));
    EXPECT_GT(tmw, 0);
    ASSERT_EQ(Stats().nodesWritten, 10000u);
    EXPECT_GT(Stats().textLayouts, 0u);
    PutDirty("e5001", "pos_0", 300.0f);
    Frame();
    EXPECT_EQ(Stats().incrementalSolves, 1u);
    EXPECT_EQ(Stats().fullSolves, 0u);
    EXPECT_EQ(Stats().nodesWritten, 1u);
    EXPECT_EQ(Stats().textLayouts, 0u);
    EXPECT_EQ(Cell<float>("e5001", "ui_dx"), 300.0f);
    ASSERT_NE(system_->Find(canvas), nullptr);
    Frame();
    EXPECT_EQ(Stats().canvases, 0u);
}

}  // namespace

namespace {

TEST_F(LayoutSystemTest, InlineItemsTakeTheirParagraphAndKeepTheNeutralRecord) {
    const uint64_t canvas = Apply("canvas c space=screen\n"
                                  "  text p w=200 h=auto\n"
                                  "    span a text=www\n"
                                  "    panel b1 inline=box\n"
                                  "      span x text=xx\n"
                                  "    image pic inline=atomic w=10 h=10\n",
                                  800, 600);
    const uint32_t face = TextTest::RegisterFace(TextTest::MakeFace());
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kText, Id("p"), "ui_font", &face, 1));
    UiHierarchy::Update();
    ASSERT_GT(UiRichText::Resolve(), 0u);  // the paragraph gathers its items, as each frame before layout
    Frame();
    const CanvasLayout* L = system_->Find(canvas);
    ASSERT_NE(L, nullptr);
    const uint32_t p = NodeOf(*L, Id("p")), b1 = NodeOf(*L, Id("b1")), pic = NodeOf(*L, Id("pic"));
    ASSERT_NE(b1, kNoNode);
    ASSERT_NE(pic, kNoNode);
    EXPECT_EQ(L->neutral[b1], 1);
    EXPECT_EQ(L->neutral[pic], 0);
    EXPECT_EQ(L->inlineHosts[pic], p);
    EXPECT_EQ(L->inlineHosts[b1], kNoNode);
    uint16_t tmw = 0;
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kText, Id("p"), "ui_tmw", &tmw, 2));
    EXPECT_GT(tmw, 0);

    // Its own row changes; the node keeps the neutral record.
    PutDirty("b1", "pos_0", 77.0f);
    PutDirty<uint16_t>("b1", "ui_anx1", 0);
    Frame();
    EXPECT_EQ(Stats().canvases, 1u);
    EXPECT_EQ(L->pos0[b1], 0.0f);
    EXPECT_EQ(L->anx1[b1], 65535);
    EXPECT_EQ(L->any1[b1], 65535);
}

}  // namespace

namespace {

// Text nodes measured by the system against the text shape step at their solved widths.
TEST_F(LayoutSystemTest, TextNodesCarryTheTextLayoutsMeasureAtTheirSolvedWidths) {
    Apply("canvas c space=screen\n"
          "  panel col layout=vstack w=75 h=auto anchors=0,0,0,0 pivot=0,0\n"
          "    text a text=\"wwx wwx wwx wwx\" w=auto h=auto\n"
          "    text b text=\"x w x\" w=auto h=auto\n"
          "    text n text=wx w=40 h=auto\n",
          800, 600);
    const uint32_t face = TextTest::RegisterFace(TextTest::MakeFace());
    for (const char* name : {"a", "b", "n"})
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kText, Id(name), "ui_font", &face, 1));
    Frame();
    const Ecs::DoDB::TableHandle handle("UiText", 6);
    const UiTextColumns columns = UiText::BindColumns(handle, nullptr);
    for (const char* name : {"a", "b", "n"}) {
        SCOPED_TRACE(name);
        uint16_t tmw = 0, tmh = 0;
        ASSERT_TRUE(UiStore::ReadCell(UiTables::kText, Id(name), "ui_tmw", &tmw, 2));
        ASSERT_TRUE(UiStore::ReadCell(UiTables::kText, Id(name), "ui_tmh", &tmh, 2));
        EXPECT_GT(tmw, 0);
        EXPECT_GT(tmh, 0);
        uint64_t row = 0;
        ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kText, Id(name), row));
        const float width = UiTextLayout::QuantisedWidth(Cell<float>(name, "ui_dw"), 800, false);
        EXPECT_FALSE(UiTextLayout::ShapeRow(columns, row, width));  // nothing to change
        uint16_t again = 0;
        ASSERT_TRUE(UiStore::ReadCell(UiTables::kText, Id(name), "ui_tmw", &again, 2));
        EXPECT_EQ(again, tmw);
    }
    // The wrapped paragraph is taller than the one-line one.
    uint16_t ha = 0, hn = 0;
    UiStore::ReadCell(UiTables::kText, Id("a"), "ui_tmh", &ha, 2);
    UiStore::ReadCell(UiTables::kText, Id("n"), "ui_tmh", &hn, 2);
    EXPECT_GT(ha, hn);
}

}  // namespace

namespace {

// A page whose heights follow their content: a flow root, two flow sections, a paragraph
// in the first and boxes after it.
const char* const kTextPage =
    "canvas tp space=screen\n"
    "  panel root layout=flow flowroot=1 anchors=0,0,0,0 pivot=0,0 w=300 h=auto\n"
    "    panel s1 layout=flow w=auto h=auto pt=4\n"
    "      panel above w=50 h=10\n"
    "      text para text=short w=auto h=auto\n"
    "      panel below w=60 h=12\n"
    "    panel s2 layout=flow w=auto h=auto\n"
    "      panel last w=70 h=14\n";

}  // namespace

// A text content change measures its element again in an incremental solve (the canvas is
// not solved in full), and every rectangle equals a full layout's of the same text.
TEST_F(LayoutSystemTest, ATextChangeSolvesIncrementally) {
    const uint64_t canvas = Apply(kTextPage, 800, 600);
    const uint32_t face = TextTest::RegisterFace(TextTest::MakeFace());
    ASSERT_LT(face, 256u);
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kText, Id("para"), "ui_font", &face, 1));
    Frame();
    ASSERT_EQ(Stats().fullSolves, 1u);
    const std::vector<const char*> names = {"root", "s1", "above", "para", "below", "s2", "last"};
    auto Rects = [&](const std::vector<const char*>& list) {
        std::vector<float> out;
        for (const char* n : list)
            for (const char* c : {"ui_dx", "ui_dy", "ui_dw", "ui_dh"}) out.push_back(Cell<float>(n, c));
        return out;
    };
    const float before = Cell<float>("para", "ui_dh");
    ASSERT_TRUE(UiTextStore::SetText(Id("para"), std::string(400, 'w')));
    Frame();
    EXPECT_EQ(Stats().incrementalSolves, 1u);
    EXPECT_EQ(Stats().fullSolves, 0u);
    EXPECT_GT(Cell<float>("para", "ui_dh"), before) << "the longer text wraps to more lines";
    const std::vector<float> incremental = Rects(names);
    UiDirtyCanvases::Mark(canvas);
    Frame();
    ASSERT_EQ(Stats().fullSolves, 1u);
    EXPECT_EQ(Rects(names), incremental);
}

namespace {

// An inline-block of words in a float, and one in a flex container inside a float: each
// float is as wide as the words on one line, as a shrink-to-fit box takes its content's
// max-content width.
TEST_F(LayoutSystemTest, AnAtomicInlineInAShrinkToFitBoxKeepsItsWordsOnOneLine) {
    Apply("canvas c space=screen\n"
          "  panel root layout=flow anchors=0,0,0,0 pivot=0,0 w=400 h=auto\n"
          "    text one text=wwx w=auto h=auto\n"
          "    panel f float=left layout=flow w=auto h=auto\n"
          "      text p w=auto h=auto\n"
          "        panel ib inline=atomic preset=top-left layout=flow w=auto h=auto\n"
          "          text words text=\"wwx wwx wwx\" w=auto h=auto\n"
          "    panel g float=left layout=flow w=auto h=auto\n"
          "      text q w=auto h=auto\n"
          "        panel fx inline=atomic preset=top-left layout=flex gap=3 w=auto h=auto\n"
          "          text first text=\"wwx wwx\" w=auto h=auto\n"
          "          text second text=\"wwx wwx\" w=auto h=auto\n",
          800, 600);
    const uint32_t face = TextTest::RegisterFace(TextTest::MakeFace());
    for (const char* name : {"one", "p", "words", "q", "first", "second"})
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kText, Id(name), "ui_font", &face, 1));
    UiHierarchy::Update();
    ASSERT_GT(UiRichText::Resolve(), 0u);
    Frame();
    const float line = Cell<float>("one", "ui_dh");
    ASSERT_GT(line, 0.0f);
    for (const char* name : {"words", "first", "second"}) EXPECT_FLOAT_EQ(Cell<float>(name, "ui_dh"), line) << name;
    EXPECT_GE(Cell<float>("ib", "ui_dw"), Cell<float>("words", "ui_dw"));
    EXPECT_NEAR(Cell<float>("fx", "ui_dw"), Cell<float>("first", "ui_dw") + 3 + Cell<float>("second", "ui_dw"), 0.5f);
    EXPECT_GE(Cell<float>("f", "ui_dw"), Cell<float>("ib", "ui_dw"));
    EXPECT_GE(Cell<float>("g", "ui_dw"), Cell<float>("fx", "ui_dw"));
}

}  // namespace
