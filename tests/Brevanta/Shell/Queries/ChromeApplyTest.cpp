// The chrome document and a framed page applied to the real UI tables: no refusal, no
// warning, and the chrome items and the address input found by name afterwards.
#include <gtest/gtest.h>

#include <string>

#include "Ecs/EntityRegistry.h"
#include "Shell/Chrome/ChromeDocument.h"
#include "Shell/Fields/AddressFields.h"
#include "Shell/Frame/PageFrame.h"
#include "Shell/Queries/UiQueries.h"
#include "Ui/DocApply/UiDocApply.h"
#include "Ui/Input/UiInputRows.h"
#include "Ui/TextInput/UiTextInputState.h"
#include "UiTablesFixture.h"

namespace {

using namespace Oskeldar::Brevanta::Browser;
namespace QUi = Oskeldar::Quorvane::Ui;

// Names registered by other tests of the process would stand in the way of the canvases.
class ChromeApply : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        Oskeldar::Quorvane::EntityRegistry::Instance().Clear();
    }
    void TearDown() override { Oskeldar::Quorvane::EntityRegistry::Instance().Clear(); }
};

void ExpectApplied(const std::string& doc, bool fresh = true) {
    const QUi::UiDocApplyResult r = QUi::UiDoc::Apply(doc, false, fresh);
    ASSERT_TRUE(r.ok) << r.line << ": " << r.message;
    for (const QUi::UiDocWarning& w : r.warnings) ADD_FAILURE() << "warning: " << w.message;
}

TEST_F(ChromeApply, ChromeItemsMapToEntitiesByName) {
    ChromeModel m;
    m.width = 1280;
    m.height = 800;
    m.tabs = {{"One \"quoted\" = title", 0}, {"@two", 1}};
    m.engine_address = 1;
    m.address = {"https://a.test/", 3, 3, true};
    m.menu = MenuState::Device;
    m.picker = 1;
    m.log = {"picked"};
    m.status = "status";
    const std::vector<ChromeItem> items = LayOutChrome(m);
    ExpectApplied(WriteChromeDocument(m, items));

    ChromeElementCache cache;
    cache.SetItems(items);
    cache.RefreshEntities();
    for (size_t i = 0; i < items.size(); ++i) {
        // The close button of a tab neither current nor hovered is not drawn.
        const bool drawn = items[i].name != "ChromeTabClose1";
        EXPECT_EQ(cache.Entities()[i] != 0, drawn) << items[i].name;
    }
    EXPECT_EQ(cache.ItemOfEntity(LookupEntity("ChromeDevice2"))->kind, ChromeItemKind::DevicePreset);

    // The engine-drawn field attaches to the applied input.
    const uint64_t input = LookupEntity("ChromeAddressInput");
    ASSERT_NE(input, 0u);
    QUi::UiTextInputState::Clear();
    QUi::UiTextInputNotices::Clear();
    QUi::UiTextInputState::FindOrCreate(input);
    auto field = MakeQuorvaneAddressField();
    field->SetUrl("https://a.test/");
    field->FindElement();
    field->Focus();
    uint64_t canvas = 0, focused = 0;
    ASSERT_TRUE(QUi::UiElements::CanvasOf(input, canvas));
    ASSERT_TRUE(QUi::UiFocus::Get(canvas, focused));
    EXPECT_EQ(focused, input);
    // Typed over the selection and submitted, as the text input system does it.
    QUi::UiTextInputRecord* record = QUi::UiTextInputState::Find(input);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->Edit().Insert("b.test"));
    QUi::UiTextInputNotices::Push({input, QUi::UiTextInputNoticeKind::Submitted, ++record->revision});
    field->SyncFromEngine();
    EXPECT_EQ(field->TakeSubmitted(), std::optional<std::string>("b.test"));
    QUi::UiTextInputState::Clear();

    // The browser-drawn address with a selection applies too.
    m.engine_address = 0;
    m.address = {"https://a.test/path", 2, 12, true};
    m.menu = MenuState::Main;
    ExpectApplied(WriteChromeDocument(m, LayOutChrome(m)));
    EXPECT_NE(LookupEntity("ChromeAddressSelected"), 0u);
}

TEST_F(ChromeApply, FramedPageApplies) {
    const std::string page =
        "canvas document space=screen refw=1280 refh=720 scale=pixel scroll=y\n"
        "  panel viewport w=100% h=auto\n"
        "    text t#1 text=\"hello\"\n"
        "    panel f#2 position=fixed left=10 top=0 w=20 h=20\n";
    const PageFrameGeometry g = ComputePageFrameGeometry({1280, 800, 76, 0}, {1, 390, 844}, ParsePageCanvasHeader(page));
    uint32_t dropped = 0;
    ExpectApplied(FramePageDocument(page, g, 40, dropped));
    PageRootCache roots;
    EXPECT_NE(roots.PageFrame(), 0u);
    EXPECT_EQ(LookupEntityName(roots.PageFrame()), "PageFrame");
    // The blank page, framed without a counter, alone on empty tables, in both modes.
    const std::string blank =
        "canvas document space=screen scroll=none blend=display\n  panel blank position=fixed left=0 top=0 right=0 "
        "bottom=0 w=auto h=auto tint=0.12549,0.129412,0.141176,1\n";
    ASSERT_EQ(blank.size(), 161u);
    for (uint8_t device : {0, 1}) {
        SetUp();
        const PageFrameGeometry bg =
            ComputePageFrameGeometry({1280, 800, 76, 0}, {device, 390, 844}, ParsePageCanvasHeader(blank));
        const std::string framed = FramePageDocument(blank, bg);
        ExpectApplied(framed);
        EXPECT_NE(LookupEntity("PageFrame"), 0u);
        EXPECT_NE(LookupEntity("blank"), 0u);
        EXPECT_EQ(LookupEntity("t#1"), 0u);
        if (!device) {
            EXPECT_NE(framed.find("    panel blank position=fixed left=0 top=76 right=0 bottom=0 w=auto"), std::string::npos)
                << framed;
        }
    }
}

}  // namespace
