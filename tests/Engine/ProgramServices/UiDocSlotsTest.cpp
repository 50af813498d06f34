// Documents applied through UiDoc::Apply after InstallUiDocStateSlots, over the UI tables
// of the real manifest: an input's value and placeholder reach its record, its style the
// record's text child, and a removed or re-declared input takes its record and children
// with it; a model's src= reaches the model state (and an unusable one warns), a vector's
// document the vector state, paint the paint state; released elements leave every state.
#include <gtest/gtest.h>

#include "Ui/DocApply/ApplyTestSupport.h"
#include "Ui/DocApply/UiDocStates.h"
#include "Ui/DocRows/UiRelease.h"
#include "Ui/DocText/WantedCodePoints.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/Media/Model/UiModelState.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "Ui/Media/Vector/UiVectorState.h"
#include "Engine/ProgramServices/UiDocSlots.h"
#include "Ui/TextInput/UiTextInputState.h"

using namespace docapplytest;
using noderowstest::CellOf;

namespace {

class DocSlots : public DocStoreTest {
protected:
    void SetUp() override {
        DocStoreTest::SetUp();
        EntityHandles::Instance().Clear();
        UiTextInputState::Clear();
        InstallUiDocStateSlots();
    }
    void TearDown() override {
        UiDoc::SetStateSlots(UiDocStateSlots{});
        UiStore::SetReleaseSlots(UiReleaseSlots{});
        UiDoc::SetLiveInputCaseLookup(nullptr);
        UiTextInputState::Clear();
        UiModelState::Instance().ReleaseAll();
        UiVectorState::Instance().ReleaseAll();
        UiPaintState::Instance().ReleaseAll();
        UiImageState::Instance().ReleaseAll();
        DocStoreTest::TearDown();
    }
    static uint64_t Id(const std::string& name) { return EntityRegistry::Instance().FindByName(name); }
    UiDocApplyResult Apply(const std::string& text) {
        UiDocApplyResult r = UiDoc::Apply(text, false, false);
        EXPECT_TRUE(r.ok) << r.message;
        return r;
    }
    static std::string Warnings(const UiDocApplyResult& r) {
        std::string out;
        for (const UiDocWarning& w : r.warnings) out += w.name + ": " + w.message + "\n";
        return out;
    }
    static std::vector<uint64_t> Children(const UiTextInputRecord& r) {
        return {r.selectionChild, r.textChild, r.caretChild};
    }
};

TEST_F(DocSlots, AnInputsValueAndPlaceholderReachItsRecord) {
    UiDocApplyResult r = Apply(
        "canvas page space=screen\n"
        "  input name value=\"Ada\\tL\" placeholder=\"your name\" size=20\n"
        "  input note placeholder=later\n");
    const uint64_t name = Id("name"), note = Id("note");
    ASSERT_NE(name, 0u);
    const UiTextInputRecord* rec = UiTextInputState::Find(name);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->text, "AdaL") << "the field drops the tab";
    EXPECT_EQ(rec->placeholder, "your name");
    EXPECT_EQ(CellOf("UiTextInput", name, "ui_in_rev"), rec->revision);
    EXPECT_EQ(Warnings(r), "name: value= keeps 4 of 5 bytes: a field holds 4096 at most, without controls\n");
    // The style went to the record's text child, which the document runtime reads back.
    ASSERT_NE(rec->textChild, 0u);
    EXPECT_EQ(CellOf("UiText", rec->textChild, "ui_fpx"), 20u);
    UiDocDecl style;
    ASSERT_TRUE(UiTextInputState::ReadTextStyle(name, style));
    EXPECT_EQ(style.size_px_int, 20);
    for (uint64_t c : Children(*rec)) EXPECT_TRUE(UiStore::HasUiElement(c)) << c;
    std::string text, placeholder;
    ASSERT_TRUE(UiTextInputState::GetPlaceholder(note, placeholder));
    EXPECT_EQ(placeholder, "later");
    ASSERT_TRUE(UiTextInputState::GetText(note, text));
    EXPECT_EQ(text, "");

    // Applied again with a new value: the same record and children, the new text, a new
    // revision; the earlier size is kept where the document gives none.
    const std::vector<uint64_t> children = Children(*rec);
    const uint32_t revision = rec->revision;
    r = Apply(
        "canvas page space=screen\n"
        "  input name value=Bob placeholder=\"your name\"\n"
        "  input note placeholder=later\n");
    EXPECT_EQ(Warnings(r), "");
    EXPECT_EQ(r.deletedCount, 0u);
    rec = UiTextInputState::Find(name);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->text, "Bob");
    EXPECT_EQ(rec->revision, revision + 1);
    EXPECT_EQ(Children(*rec), children);
    EXPECT_EQ(CellOf("UiText", rec->textChild, "ui_fpx"), 20u);
    for (uint64_t c : children) EXPECT_TRUE(UiStore::HasUiElement(c)) << c;

    // A field holds 4,096 bytes: the rest is cut and said.
    r = Apply("canvas page space=screen\n  input name value=" + std::string(4100, 'z') + "\n  input note\n");
    EXPECT_EQ(UiTextInputState::Find(name)->text, std::string(4096, 'z'));
    EXPECT_EQ(Warnings(r), "name: value= keeps 4096 of 4100 bytes: a field holds 4096 at most, without controls\n");
}

TEST_F(DocSlots, ARedeclaredInputWantsTheGlyphsOfItsLiveTextTransform) {
    Apply("canvas page space=screen\n  input name value=ab tcase=uppercase\n");
    UiDocDecl style;
    ASSERT_TRUE(UiTextInputState::ReadTextStyle(Id("name"), style));
    EXPECT_EQ(style.tcase, 1);
    const auto wanted = [](const std::string& text) {
        const UiDocParse doc = UiDoc::Parse(text);
        EXPECT_TRUE(doc.ok) << doc.message;
        return UiDoc::WantedCodePoints(doc);
    };
    // Without tcase= the live input's upper case applies; a new input has none.
    EXPECT_EQ(wanted("canvas page space=screen\n  input name value=cd\n"),
              (std::vector<uint32_t>{'C', 'D', 'c', 'd'}));
    EXPECT_EQ(wanted("canvas page space=screen\n  input other value=cd\n"), (std::vector<uint32_t>{'c', 'd'}));
    EXPECT_EQ(wanted("canvas page space=screen\n  input name value=cd tcase=none\n"),
              (std::vector<uint32_t>{'c', 'd'}));
}

TEST_F(DocSlots, ARemovedOrRedeclaredInputTakesItsRecordAndChildren) {
    Apply("canvas page space=screen\n  input name value=Ada\n  input note value=n\n");
    const uint64_t name = Id("name"), note = Id("note");
    ASSERT_NE(UiTextInputState::Find(note), nullptr);
    const std::vector<uint64_t> noteChildren = Children(*UiTextInputState::Find(note));
    const std::vector<uint64_t> nameChildren = Children(*UiTextInputState::Find(name));

    // note leaves the document: its entity, record, row and children go.
    UiDocApplyResult r = Apply("canvas page space=screen\n  input name value=Ada\n");
    EXPECT_EQ(r.deletedNames, (std::vector<std::string>{"note"}));
    EXPECT_EQ(UiTextInputState::Find(note), nullptr);
    EXPECT_FALSE(HasRow("UiTextInput", note));
    for (uint64_t c : noteChildren) {
        EXPECT_FALSE(UiStore::HasUiElement(c)) << c;
        EXPECT_FALSE(HasRow("UiText", c)) << c;
    }
    EXPECT_EQ(UiTextInputState::Count(), 1u);

    // name becomes a panel: the same entity keeps no record, row or children.
    Apply("canvas page space=screen\n  panel name\n");
    EXPECT_EQ(Id("name"), name);
    EXPECT_TRUE(UiStore::HasUiElement(name));
    EXPECT_EQ(UiTextInputState::Find(name), nullptr);
    EXPECT_FALSE(HasRow("UiTextInput", name));
    for (uint64_t c : nameChildren) EXPECT_FALSE(UiStore::HasUiElement(c)) << c;
    EXPECT_EQ(UiTextInputState::Count(), 0u);
}

TEST_F(DocSlots, MediaSourcesReachTheirStatesAndLeaveWithTheirElements) {
    const std::string icon = File("icon.uivec", "path d=\"M0 0 L10 0 L10 10 Z\"\n");
    const std::string model = File("m.glb", "not a model yet");
    const std::string page =
        "canvas page space=screen\n"
        "  model m src=" + model + "\n"
        "  model far src=/nowhere/far.glb\n"
        "  model rel src=rel.glb\n"
        "  vector v src=" + icon + " viewbox=0,0,10,10\n"
        "  panel p shadow=\"2px 3px 4px red\"\n"
        "  image i src=/nowhere/i.png\n";
    UiDocApplyResult r = Apply(page);
    const uint64_t m = Id("m"), far = Id("far"), rel = Id("rel"), v = Id("v"), p = Id("p"), i = Id("i");
    std::string source;
    ASSERT_TRUE(UiModelState::Instance().GetSource(m, source));
    EXPECT_EQ(source, model);
    ASSERT_TRUE(UiModelState::Instance().GetSource(far, source));
    EXPECT_EQ(source, "/nowhere/far.glb");
    EXPECT_TRUE(UiModelState::Instance().GetSource(rel, source)) << "a source that warns is still the element's";
    EXPECT_EQ(CellOf("UiModel", m, "ui_mdl_rev"), 1u);
    // The model state's own check names what is wrong with a source, at apply time.
    const std::string w = Warnings(r);
    EXPECT_NE(w.find("far: no file at '/nowhere/far.glb', so this model draws nothing\n"), std::string::npos) << w;
    EXPECT_NE(w.find("rel: src='rel.glb' is not an absolute path, so this model draws nothing\n"), std::string::npos)
        << w;
    EXPECT_EQ(w.find("m: "), std::string::npos) << w;
    std::shared_ptr<const UiVectorData> vector;
    ASSERT_TRUE(UiVectorState::Instance().GetDocument(v, vector, source));
    ASSERT_TRUE(vector);
    EXPECT_EQ(vector->viewbox[2], 10.0f);
    EXPECT_EQ(source, icon);
    std::shared_ptr<const UiPaintData> paint;
    ASSERT_TRUE(UiPaintState::Instance().GetData(p, paint));
    EXPECT_TRUE(paint);
    ASSERT_TRUE(UiImageState::Instance().GetSource(i, source));

    // The same page again hands nothing new: the model's revision stays.
    Apply(page);
    EXPECT_EQ(CellOf("UiModel", m, "ui_mdl_rev"), 1u);
    // A new source bumps it.
    Apply("canvas page space=screen\n  model m src=/nowhere/other.glb\n  vector v src=" + icon +
          "\n  panel p shadow=\"2px 3px 4px red\"\n  image i src=/nowhere/i.png\n");
    ASSERT_TRUE(UiModelState::Instance().GetSource(m, source));
    EXPECT_EQ(source, "/nowhere/other.glb");
    EXPECT_EQ(CellOf("UiModel", m, "ui_mdl_rev"), 2u);
    EXPECT_FALSE(UiModelState::Instance().GetSource(far, source)) << "a released model element is forgotten";

    // Re-declared as plain panels, each element keeps nothing in the states; then released.
    Apply("canvas page space=screen\n  panel m\n  panel v\n  panel p\n  panel i\n");
    EXPECT_FALSE(UiModelState::Instance().GetSource(m, source));
    EXPECT_FALSE(UiVectorState::Instance().GetDocument(v, vector, source));
    EXPECT_FALSE(UiPaintState::Instance().GetData(p, paint));
    EXPECT_FALSE(UiImageState::Instance().GetSource(i, source));
    // Declared again on the same entities, then left out: released with their states' entries.
    Apply(page);
    ASSERT_TRUE(UiModelState::Instance().GetSource(m, source));
    ASSERT_TRUE(UiPaintState::Instance().GetData(p, paint));
    r = Apply("canvas page space=screen\n");
    EXPECT_EQ(r.deletedCount, 6u);
    for (uint64_t e : {m, v, p, i}) EXPECT_FALSE(UiStore::HasUiElement(e)) << e;
    EXPECT_FALSE(UiModelState::Instance().GetSource(m, source));
    EXPECT_FALSE(UiVectorState::Instance().GetDocument(v, vector, source));
    EXPECT_FALSE(UiPaintState::Instance().GetData(p, paint));
    EXPECT_FALSE(UiImageState::Instance().GetSource(i, source));
}

}  // namespace
